// Resource dictionaries with the resources option: keyed brushes,
// geometries and transforms, inline and in parts of their own, found
// innermost dictionary first; an unknown key counts as no attribute.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fidelity_test_page.h"
#include "filter_test_host.h"
#include "winheap/heap_control.h"

namespace {

using fidelity::Drawing;
using Items = std::vector<std::string>;

const std::string kDictionaryHead =
    "<ResourceDictionary xmlns=\"http://schemas.microsoft.com/xps/2005/06\" "
    "xmlns:x=\"http://schemas.microsoft.com/xps/2005/06/resourcedictionary-key\">";

std::string Resources(const std::string& owner, const std::string& entries) {
    return "<" + owner + ".Resources><ResourceDictionary>" + entries + "</ResourceDictionary></" + owner +
           ".Resources>";
}

std::string GlyphRun(const std::string& attributes) {
    return "<Glyphs OriginX=\"1\" OriginY=\"2\" UnicodeString=\"A\" " + attributes + "/>";
}

TEST(FidelityResources, InlineEntriesOfEachKind) {
    const std::string content =
        Resources("FixedPage",
                  "<SolidColorBrush x:Key=\"red\" Color=\"#FF0000\"/>"
                  "<LinearGradientBrush x:Key=\"gradient\"/>"
                  "<MatrixTransform x:Key=\"up\" Matrix=\"1,0,0,1,0,-1\"/>"
                  "<PathGeometry x:Key=\"box\" Transform=\"{StaticResource up}\" Figures=\"M 10,10 L 20,10\"/>") +
        GlyphRun("Fill=\"{StaticResource red}\"") + GlyphRun("Fill=\"{StaticResource gradient}\"") +
        "<Path Data=\"{StaticResource box}\" Fill=\"{StaticResource red}\"/>" +
        "<Path Data=\"M 5,5\" RenderTransform=\"{StaticResource  up }\"/>";
    EXPECT_EQ(Drawing(content, fidelity::kAll), (Items{"TextOrigin 1 2", "Colour 0x000000FF",
                                                       // a brush of another kind: given, without a colour
                                                       "TextOrigin 1 2", "Colour 0x00000000",
                                                       "MoveTo 10 9", "LineTo 20 9", "Close", "PathEnd",
                                                       "MoveTo 5 4", "Close", "PathEnd"}));
    // Off, the references are plain attribute text: black fills, a Data
    // text that draws nothing, no transform.
    EXPECT_EQ(Drawing(content, 0), (Items{"TextOrigin 1 2", "Colour 0x00000000", "TextOrigin 1 2",
                                          "Colour 0x00000000", "PathEnd", "MoveTo 5 5", "Close", "PathEnd"}));
}

TEST(FidelityResources, RemoteDictionary) {
    const std::string dictionary = kDictionaryHead +
                                   "<SolidColorBrush x:Key=\"blue\" Color=\"#0000FF\"/>"
                                   "<PathGeometry x:Key=\"g\"><PathFigure StartPoint=\"1,2\" IsClosed=\"true\">"
                                   "<PolyLineSegment Points=\"3,4\"/></PathFigure></PathGeometry>"
                                   "</ResourceDictionary>";
    const std::vector<xpstest::ZipEntry> extra = {{"Resources/shared.dict", dictionary}};
    const Items drawn = {"TextOrigin 1 2", "Colour 0x00FF0000", "MoveTo 1 2", "LineTo 3 4", "Close", "PathEnd"};
    for (const char* source : {"/Resources/shared.dict", "../../../Resources/shared.dict"}) {
        SCOPED_TRACE(source);
        const std::string content = "<FixedPage.Resources><ResourceDictionary Source=\"" + std::string(source) +
                                    "\"/></FixedPage.Resources>" + GlyphRun("Fill=\"{StaticResource blue}\"") +
                                    "<Path Data=\"{StaticResource g}\"/>";
        EXPECT_EQ(Drawing(content, fidelity::kResources, extra), drawn);
    }
    // A dictionary part that is missing gives no keys; the page goes on.
    EXPECT_EQ(Drawing("<FixedPage.Resources><ResourceDictionary Source=\"/Resources/none.dict\"/>"
                      "</FixedPage.Resources>" +
                          GlyphRun("Fill=\"{StaticResource blue}\"") + "<Path Data=\"M 1,1\"/>",
                      fidelity::kResources, extra),
              (Items{"TextOrigin 1 2", "MoveTo 1 1", "Close", "PathEnd"}));
}

TEST(FidelityResources, Scoping) {
    const std::string content =
        Resources("FixedPage",
                  "<SolidColorBrush x:Key=\"k\" Color=\"#FF0000\"/>"
                  "<MatrixTransform x:Key=\"t\" Matrix=\"1,0,0,1,100,0\"/>") +
        "<Canvas RenderTransform=\"{StaticResource own}\">" +
        Resources("Canvas",
                  // "t" here is still the page's: the canvas's own comes later.
                  "<PathGeometry x:Key=\"g\" Transform=\"{StaticResource t}\" Figures=\"M 1,1\"/>"
                  "<MatrixTransform x:Key=\"t\" Matrix=\"1,0,0,1,0,100\"/>"
                  "<MatrixTransform x:Key=\"own\" Matrix=\"2,0,0,2,0,0\"/>"
                  "<SolidColorBrush x:Key=\"k\" Color=\"#00FF00\"/>") +
        GlyphRun("Fill=\"{StaticResource k}\"") + "<Path Data=\"{StaticResource g}\"/>" +
        "<Path Data=\"M 1,1\" RenderTransform=\"{StaticResource t}\"/>" + "</Canvas>" +
        // Outside the canvas its keys are gone again.
        GlyphRun("Fill=\"{StaticResource k}\"") + "<Path Data=\"M 1,1\" RenderTransform=\"{StaticResource t}\"/>" +
        "<Path Data=\"{StaticResource g}\"/>";
    EXPECT_EQ(Drawing(content, fidelity::kAll),
              (Items{// inside: the canvas's transform (its own key) doubles everything
                     "TextOrigin 2 4", "Colour 0x0000FF00", "MoveTo 202 2", "Close", "PathEnd", "MoveTo 2 202",
                     "Close", "PathEnd",
                     // outside
                     "TextOrigin 1 2", "Colour 0x000000FF", "MoveTo 101 1", "Close", "PathEnd"}));
}

TEST(FidelityResources, UnknownKeysCountAsAbsent) {
    const std::string content =
        Resources("FixedPage", "<SolidColorBrush x:Key=\"k\" Color=\"#FF0000\"/><SolidColorBrush Color=\"#00FF00\"/>") +
        GlyphRun("Fill=\"{StaticResource nothing}\"") +
        // No fill from the attribute: the property element gives it.
        "<Glyphs OriginX=\"3\" OriginY=\"4\" UnicodeString=\"B\" Fill=\"{StaticResource K}\"><Glyphs.Fill>"
        "<SolidColorBrush Color=\"#0000FF\"/></Glyphs.Fill></Glyphs>" +
        // A key of another kind is no geometry: no Data, the path is not drawn.
        "<Path Data=\"{StaticResource k}\"/>" + "<Path Data=\"M 1,1\" RenderTransform=\"{StaticResource k}\"/>" +
        // Not a reference: an ordinary colour text.
        GlyphRun("Fill=\"{StaticResource}\"");
    EXPECT_EQ(Drawing(content, fidelity::kAll), (Items{"TextOrigin 1 2", "TextOrigin 3 4", "Colour 0x00FF0000",
                                                       "MoveTo 1 1", "Close", "PathEnd", "TextOrigin 1 2",
                                                       "Colour 0x00000000"}));
}

// The option is the stream's from its open to its close: changes while it
// is open do not reach it, and the next stream of the instance reads it anew.
TEST(FidelityResources, OptionIsReadOncePerStream) {
    const std::string package = xpstest::MakeXps({{fidelity::Page(GlyphRun(""))}});
    auto set = [](uint32_t value) { ASSERT_EQ(UTSetGlobalOption(UT_OPTION_FIDELITY, &value, sizeof value), 0); };
    spine::Host host;
    ASSERT_TRUE(host.Alloc());
    set(fidelity::kTransforms | fidelity::kResources);
    ASSERT_EQ(host.Open(package), 0);
    EXPECT_EQ(host.inst()->fidelity, fidelity::kTransforms | fidelity::kResources);
    set(fidelity::kGeometry);
    host.RunToEnd(5);
    EXPECT_EQ(host.inst()->fidelity, fidelity::kTransforms | fidelity::kResources);
    EXPECT_EQ(host.inst()->pageScope, nullptr);  // only while a page is parsed
    host.Close();
    EXPECT_EQ(host.inst()->fidelity, 0u);
    EXPECT_TRUE(host.StreamStateClear());
    set(0xFFu);  // bits without a meaning are dropped
    ASSERT_EQ(host.Open(package), 0);
    EXPECT_EQ(host.inst()->fidelity, fidelity::kAll | fidelity::kOpenFigures | fidelity::kTextOnly);
    host.Close();
    UTSetGlobalOption(UT_OPTION_FIDELITY, nullptr, 0);
    ASSERT_EQ(host.Open(package), 0);
    EXPECT_EQ(host.inst()->fidelity, 0u);
    host.Close();
}

// Memory running out at each allocation in turn, with every option on and a
// dictionary part: no crash, nothing left allocated, and a clean run at the end.
TEST(FidelityResources, EveryAllocationFailingInTurn) {
    const std::string dictionary = kDictionaryHead +
                                   "<MatrixTransform x:Key=\"t\" Matrix=\"1,0,0,1,5,5\"/>"
                                   "<PathGeometry x:Key=\"g\" Figures=\"M 0,0 L 1,1\"/></ResourceDictionary>";
    const std::string content =
        "<FixedPage.Resources><ResourceDictionary Source=\"/Resources/d.dict\"/></FixedPage.Resources>"
        "<Canvas RenderTransform=\"{StaticResource t}\">" +
        Resources("Canvas", "<SolidColorBrush x:Key=\"c\" Color=\"#123456\"/>") +
        "<Path Data=\"{StaticResource g}\" Fill=\"{StaticResource c}\"/>" +
        "<Path><Path.Data><PathGeometry><PathFigure StartPoint=\"1,1\"><ArcSegment Size=\"2,2\" Point=\"3,3\"/>"
        "</PathFigure></PathGeometry></Path.Data></Path>" +
        GlyphRun("Fill=\"{StaticResource c}\" RenderTransform=\"2,0,0,2,0,0\"") + "</Canvas>";
    const std::string package =
        xpstest::MakeXps({{fidelity::Page(content)}}, {{"Resources/d.dict", dictionary}});
    const uint32_t flags = fidelity::kAll;
    ASSERT_EQ(UTSetGlobalOption(UT_OPTION_FIDELITY, &flags, sizeof flags), 0);
    long reached = 0;
    for (long k = 1;; k++) {
        ASSERT_LT(k, 100000);
        long start = XpsHeapLiveBlocks();
        XpsHeapResetCounts();
        XpsHeapFailAt(k, 0);
        {
            spine::Host host;
            if (host.Alloc() && host.Open(package) == 0) {
                host.RunToEnd(20);
                host.Close();
            }
        }
        XpsHeapFailAt(0, 0);
        long allocations = XpsHeapAllocationCount();
        ASSERT_EQ(XpsHeapLiveBlocks(), start) << "allocation " << k << " failing";
        if (allocations < k) break;  // the failure was never reached: a clean run
        reached = k;
    }
    UTSetGlobalOption(UT_OPTION_FIDELITY, nullptr, 0);
    EXPECT_GT(reached, 20);
}

}  // namespace
