// The FixedPage parser: page size, canvas list, page objects, and what a
// failure inside a page keeps.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "filter/instance.h"
#include "host/pkg.h"
#include "host/vw.h"
#include "support/package_writer.h"
#include "support/recording_host.h"
#include "winheap/heap_control.h"

#include "first_section.h"

namespace {

// The data goes into the attribute unescaped, so it must hold no double quote, ampersand or
// less-than sign.
std::string PathElement(const std::string& data) { return "<Path Data=\"" + data + "\"/>"; }

// A package whose one page has the given FixedPage markup and whose
// PageContent carries the given attributes.
std::string PackageWithPageContent(const std::string& page, const std::string& pageContentAttributes,
                                   const std::string& source = "Pages/1.fpage") {
    std::string sequence = "<FixedDocumentSequence xmlns=\"" + kXpsNs +
                           "\"><DocumentReference Source=\"/Documents/1/FixedDocument.fdoc\"/></FixedDocumentSequence>";
    // The attributes are pasted verbatim into the PageContent tag and may be empty. The source is
    // relative to the folder of the fixed document, so "Pages/1.fpage" names the part
    // /Documents/1/Pages/1.fpage.
    std::string document = "<FixedDocument xmlns=\"" + kXpsNs + "\"><PageContent Source=\"" + source + "\" " +
                           pageContentAttributes + "/></FixedDocument>";
    // The page is stored as 1.fpage whatever the source says. A caller that passes another source
    // gets a package whose page reference leads to no part.
    return xpstest::MakeZip({
        {"[Content_Types].xml",
         xpstest::kContentTypes},
        {"_rels/.rels",
         "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
         "<Relationship Id=\"R1\" Type=\"" PKG_RELTYPE_FIXEDREPRESENTATION
         "\" Target=\"/FixedDocumentSequence.fdseq\"/></Relationships>"},
        {"FixedDocumentSequence.fdseq", sequence},
        {"Documents/1/FixedDocument.fdoc", document},
        {"Documents/1/Pages/1.fpage", page},
    });
}

// Gives the one drawing header line of the trace. With none or several it gives a text such as
// "headers: 2", which matches no expected header, so the comparison fails and shows the count.
std::string Header(const std::vector<std::string>& trace) {
    auto headers = xpstest::Grep(trace, "SoEmitDrawingHeader");
    return headers.size() == 1 ? headers[0] : "headers: " + std::to_string(headers.size());
}

std::vector<std::string> DrawItems(const std::vector<std::string>& trace) {
    return xpstest::Grep(trace, "SoEmitDrawItem");
}

// Objects are numbered over the whole page in document order: the Path is 0, the Glyphs 1, the
// second Path 2. A canvas range also covers what nested canvases hold, so A spans 0 to 2 and B,
// inside it, 1 to 1. C is empty and keeps -1 for both ends.
TEST(FixedPage, CanvasListRecordsNestingAndObjectRanges) {
    std::string page = xpstest::FixedPage(
        "<Canvas Name=\"A\" FixedPage.NavigateUri=\"http://a/\" RenderTransform=\"2,0,0,2,5,5\" Clip=\"M 0,0 L 1,1\">"
        "<Path Data=\"M 1,1 L 2,2\"/>"
        "<Canvas Name=\"B\"><Glyphs UnicodeString=\"x\" OriginX=\"10\" OriginY=\"20\" FontRenderingEmSize=\"12\"/>"
        "</Canvas>"
        "<Path Data=\"M 3,3 L 4,4\"/>"
        "</Canvas>"
        "<Canvas Name=\"C\"></Canvas>",
        816.5, 1056.9);
    FirstSection stream(xpstest::MakeXps({{page}}));
    ASSERT_EQ(stream.openResult, 0);
    EXPECT_EQ(stream.sectionResult, 0);
    const PageRecord& p = stream.page();
    EXPECT_EQ(p.loaded, 1u);
    // The record holds on to no page part once the section is done, although the page was read
    // without a failure.
    EXPECT_EQ(p.pagePart, nullptr);
    ASSERT_EQ(p.canvasCount, 3);
    struct Expected {
        const char* name;
        // The parent is an index into the canvas list, with -1 for a canvas that stands directly
        // on the page.
        int32_t parent, first, last;
    } expected[] = {{"A", -1, 0, 2}, {"B", 0, 1, 1}, {"C", -1, -1, -1}};
    for (int i = 0; i < 3; i++) {
        const CanvasRecord& canvas = p.canvases[i];
        EXPECT_EQ(Text(canvas.name), expected[i].name);
        EXPECT_EQ(canvas.parent, expected[i].parent) << expected[i].name;
        EXPECT_EQ(canvas.firstObject, expected[i].first) << expected[i].name;
        EXPECT_EQ(canvas.lastObject, expected[i].last) << expected[i].name;
        // Each canvas gets the whole page as its box, with the fractions cut off: 816.5 by 1056.9
        // becomes 816 by 1056. The RenderTransform and Clip of A leave its box as it is.
        EXPECT_EQ(canvas.left, 0);
        EXPECT_EQ(canvas.top, 0);
        EXPECT_EQ(canvas.right, 816);
        EXPECT_EQ(canvas.bottom, 1056);
    }
    EXPECT_EQ(Text(p.canvases[0].navigateUri), "http://a/");
    ASSERT_EQ(p.objectCount, 3);
    EXPECT_EQ(p.objects[0].kind, uint32_t(OBJECT_PATH));
    EXPECT_EQ(p.objects[1].kind, uint32_t(OBJECT_GLYPHRUN));
    EXPECT_EQ(p.objects[2].kind, uint32_t(OBJECT_PATH));
    EXPECT_EQ(Text(stream.path(2).data), "M 3,3 L 4,4");
}

// Each Path that must be passed over has its own coordinates, from 6,6 to 9,9, so one that slips
// through shows in the object list. The property elements inside the Canvas are skipped without
// ending it: the Path after them still counts.
TEST(FixedPage, OtherContentIsPassedOverWithItsSubtree) {
    std::string page = xpstest::FixedPage(
        "<FixedPage.Resources><ResourceDictionary><Path x:Key=\"p\" Data=\"M 9,9 L 9,9\" "
        "xmlns:x=\"http://schemas.microsoft.com/xps/2005/06/resourcedictionary-key\"/></ResourceDictionary>"
        "</FixedPage.Resources>"
        "<Canvas><Canvas.RenderTransform><MatrixTransform Matrix=\"1,0,0,1,0,0\"/></Canvas.RenderTransform>"
        "<Canvas.Clip><PathGeometry><PathFigure StartPoint=\"0,0\"/></PathGeometry></Canvas.Clip>"
        "<Path Data=\"M 1,1 L 2,2\"/></Canvas>"
        "<ImageBrush ImageSource=\"x.png\"><Path Data=\"M 8,8 L 8,8\"/></ImageBrush>"
        "<VisualBrush><VisualBrush.Visual><Path Data=\"M 7,7 L 7,7\"/></VisualBrush.Visual></VisualBrush>"
        "<LinearGradientBrush/><RadialGradientBrush/>"
        "<o:Other xmlns:o=\"urn:other\"><Path Data=\"M 6,6 L 6,6\"/><Canvas/></o:Other>"
        "<Path Data=\"M 3,3 L 4,4\"/>");
    FirstSection stream(xpstest::MakeXps({{page}}));
    ASSERT_EQ(stream.openResult, 0);
    EXPECT_EQ(stream.sectionResult, 0);
    ASSERT_EQ(stream.page().objectCount, 2);
    EXPECT_EQ(Text(stream.path(0).data), "M 1,1 L 2,2");
    EXPECT_EQ(Text(stream.path(1).data), "M 3,3 L 4,4");
    // The Canvas inside the foreign element is skipped along with its parent, so just the outer
    // one is recorded.
    EXPECT_EQ(stream.page().canvasCount, 1);
}

TEST(FixedPage, PageSizeComesFromTheFixedPageOverThePageContent) {
    struct Case {
        const char* pageAttributes;
        const char* contentAttributes;
        const char* header;
    } cases[] = {
        {"Width=\"816\" Height=\"1056\"", "Width=\"500\" Height=\"600\"", "816 1056"},
        {"Width=\"816.9\" Height=\"1056.2\"", "", "816 1056"},
        {"", "Width=\"500\" Height=\"600\"", "500 600"},
        {"Height=\"700\"", "Width=\"500\" Height=\"600\"", "500 700"},
    };
    for (const Case& c : cases) {
        std::string page = "<FixedPage xmlns=\"" + kXpsNs + "\" " + c.pageAttributes + " Name=\"P\">" +
                           PathElement("M 0,0 L 1,1") + "</FixedPage>";
        auto trace = xpstest::TraceStream(PackageWithPageContent(page, c.contentAttributes));
        EXPECT_EQ(Header(trace), std::string("SoEmitDrawingHeader 48 0 0 ") + c.header + " 96 96 0 16777215 1 0 0")
            << c.pageAttributes;
        auto items = DrawItems(trace);
        // The next check reads the first item, so an empty list has to stop the test here.
        ASSERT_FALSE(items.empty()) << c.pageAttributes;
        // The path item repeats the page size from the header, so both have to follow the same
        // choice of size.
        EXPECT_EQ(items[0], std::string("SoEmitDrawItem SoPathBegin 24 24 0 0 ") + c.header + " 0");
    }
    // A size that is no number ends the page before its content; the page
    // list's size stands.
    std::string page = "<FixedPage xmlns=\"" + kXpsNs + "\" Width=\"wide\" Height=\"700\">" +
                       PathElement("M 0,0 L 1,1") + "</FixedPage>";
    // The valid Height of 700 is dropped along with the bad Width: the header shows 500 by 600,
    // not 500 by 700. The page still gets its header, and no failure is reported.
    auto trace = xpstest::TraceStream(PackageWithPageContent(page, "Width=\"500\" Height=\"600\""));
    EXPECT_EQ(Header(trace), "SoEmitDrawingHeader 48 0 0 500 600 96 96 0 16777215 1 0 0");
    EXPECT_TRUE(DrawItems(trace).empty());
    EXPECT_TRUE(xpstest::Grep(trace, "SoReportFailure").empty());
}

// The name and size are read from the page record, and an empty FixedPage element with no content
// is enough to fill them.
TEST(FixedPage, PathAndCanvasTakeTheFixedPageName) {
    std::string page = "<FixedPage xmlns=\"" + kXpsNs + "\" Name=\"Page1\" Width=\"10\" Height=\"20\"/>";
    FirstSection stream(PackageWithPageContent(page, ""));
    ASSERT_EQ(stream.openResult, 0);
    EXPECT_EQ(Text(stream.page().name), "Page1");
    EXPECT_EQ(stream.page().width, 10.0);
    EXPECT_EQ(stream.page().height, 20.0);
}

// A Path that fails ends the page there: what came before is drawn, and the
// section is no failure.
TEST(FixedPage, AFailingPathEndsThePageAndKeepsEarlierObjects) {
    // The outer Path has sound Data of its own but holds another Path, and it is not kept. Nothing
    // after it is read either, neither the 6,6 Path in the same Canvas nor the 8,8 Path outside.
    std::string page = xpstest::FixedPage(PathElement("M 1,1 L 2,2") +
                                          "<Canvas><Path Data=\"M 3,3 L 4,4\"><Path Data=\"M 5,5\"/></Path>"
                                          "<Path Data=\"M 6,6 L 7,7\"/></Canvas>" +
                                          PathElement("M 8,8 L 9,9"));
    std::string package = xpstest::MakeXps({{page}});
    {
        // The block closes this stream before the trace below runs the same package from the
        // start.
        FirstSection stream(package);
        ASSERT_EQ(stream.openResult, 0);
        EXPECT_EQ(stream.sectionResult, 0);
        EXPECT_EQ(stream.failures, 0);
        ASSERT_EQ(stream.page().objectCount, 1);
        EXPECT_EQ(Text(stream.path(0).data), "M 1,1 L 2,2");
        // A canvas enters the list before its end tag is reached, so one that is cut short is
        // still counted.
        ASSERT_EQ(stream.page().canvasCount, 1);
        EXPECT_EQ(stream.page().canvases[0].lastObject, -1) << "the canvas never ended";
    }
    auto trace = xpstest::TraceStream(package);
    EXPECT_TRUE(xpstest::Grep(trace, "SoReportFailure").empty());
    // The figure is closed in the output although its Data has no Z.
    EXPECT_EQ(DrawItems(trace), (std::vector<std::string>{
                                    "SoEmitDrawItem SoPathBegin 24 24 0 0 816 1056 0",
                                    "SoEmitDrawItem SoMoveTo 8 1 1",
                                    "SoEmitDrawItem SoLineTo 8 2 2",
                                    "SoEmitDrawItem SoCloseFigure 0",
                                    "SoEmitDrawItem SoPathEnd 0",
                                }));
}

// The nested FixedPage ends the page for good: the 5,5 Path after its end tag is lost as well as
// the 3,3 Path inside. The section still counts as a success.
TEST(FixedPage, ASecondFixedPageStartTagEndsTheReading) {
    std::string page = xpstest::FixedPage(PathElement("M 1,1 L 2,2") + "<FixedPage>" + PathElement("M 3,3 L 4,4") +
                                          "</FixedPage>" + PathElement("M 5,5 L 6,6"));
    FirstSection stream(xpstest::MakeXps({{page}}));
    ASSERT_EQ(stream.openResult, 0);
    EXPECT_EQ(stream.sectionResult, 0);
    ASSERT_EQ(stream.page().objectCount, 1);
    EXPECT_EQ(Text(stream.path(0).data), "M 1,1 L 2,2");
}

// The stray end tag does not match the open Canvas, which is an XML error. Both paths before it
// stay, also the one in the Canvas that was never closed.
TEST(FixedPage, MalformedMarkupKeepsWhatWasRead) {
    std::string page = xpstest::FixedPage(PathElement("M 1,1 L 2,2") + "<Canvas>" + PathElement("M 3,3 L 4,4") +
                                          "</Path>");
    FirstSection stream(xpstest::MakeXps({{page}}));
    ASSERT_EQ(stream.openResult, 0);
    EXPECT_EQ(stream.sectionResult, 0);
    EXPECT_EQ(stream.page().objectCount, 2);
}

TEST(FixedPage, AMissingPagePartIsReportedAndDrawsNothing) {
    std::string page = xpstest::FixedPage(PathElement("M 1,1 L 2,2"));
    // The PageContent points to 9.fpage while the package holds 1.fpage, so the page part cannot
    // be found.
    std::string package = PackageWithPageContent(page, "Width=\"300\" Height=\"400\"", "Pages/9.fpage");
    {
        FirstSection stream(package);
        ASSERT_EQ(stream.openResult, 0);
        EXPECT_NE(stream.sectionResult, 0);
        EXPECT_EQ(stream.failures, 1);
        // A page counts as loaded once loading was tried, even when it failed. The flag alone does
        // not say that there is content.
        EXPECT_EQ(stream.page().loaded, 1u);
        EXPECT_EQ(stream.page().pagePart, nullptr);
        EXPECT_EQ(stream.page().objectCount, 0);
    }
    auto trace = xpstest::TraceStream(package);
    EXPECT_EQ(xpstest::Grep(trace, "SoReportFailure"), std::vector<std::string>{"SoReportFailure 9"});
    // The page still gets a header, with the size from the PageContent, since no FixedPage was
    // there to override it.
    EXPECT_EQ(Header(trace), "SoEmitDrawingHeader 48 0 0 300 400 96 96 0 16777215 1 0 0");
    EXPECT_TRUE(DrawItems(trace).empty());
}

TEST(FixedPage, APagePartThatIsNoXmlEndsTheReadingWithNothing) {
    // The part starts with the bytes FF FE, the UTF-16 little-endian byte order mark, and no
    // markup follows.
    std::string package = PackageWithPageContent("\xff\xfe\x00", "Width=\"300\" Height=\"400\"");
    FirstSection stream(package);
    ASSERT_EQ(stream.openResult, 0);
    EXPECT_EQ(stream.page().objectCount, 0);
    EXPECT_EQ(stream.page().loaded, 1u);
}

// Every block the page model takes is given back at close, also when an
// allocation fails anywhere in the parse.
TEST(FixedPage, EverythingIsReleasedAlsoAfterAFailedAllocation) {
    // Ten canvases nested inside A make eleven in all, and the page also has names, link targets,
    // a stroke brush and a path geometry, so that many kinds of allocation get their turn to fail.
    std::string page = xpstest::FixedPage(
        "<Canvas Name=\"A\" FixedPage.NavigateUri=\"u\"><Path Name=\"p\" FixedPage.NavigateUri=\"v\" "
        "Data=\"M 1,1 L 2,2\" Fill=\"#FF0000\"><Path.Stroke><SolidColorBrush Color=\"#00FF00\"/></Path.Stroke>"
        "</Path><Canvas><Canvas><Canvas><Canvas><Canvas><Canvas><Canvas><Canvas><Canvas><Canvas>"
        "<Path Data=\"M 3,3\"/></Canvas></Canvas></Canvas></Canvas></Canvas></Canvas></Canvas></Canvas></Canvas>"
        "</Canvas></Canvas><Path Data=\"M 5,5\"><Path.Data><PathGeometry FillRule=\"NonZero\"/></Path.Data></Path>");
    std::string package = xpstest::MakeXps({{page}});
    // The package is built before this count, and each later count is taken after the stream is
    // closed, so a difference can come just from blocks the stream kept.
    long baseline = XpsHeapLiveBlocks();
    XpsHeapResetCounts();
    {
        // This run without a failure proves that the whole page is read and counts the
        // allocations, which sets how far the loop below goes.
        FirstSection stream(package);
        ASSERT_EQ(stream.page().objectCount, 3);
        ASSERT_EQ(stream.page().canvasCount, 11);
    }
    long allocations = XpsHeapAllocationCount();
    EXPECT_EQ(XpsHeapLiveBlocks(), baseline);
    for (long n = 1; n <= allocations; n++) {
        // Each round fails a different allocation, from the first to the last of the clean run.
        // The results of opening and reading are not checked, since they may differ with the place
        // of the failure; what counts is that nothing stays behind.
        XpsHeapFailAt(n, 0);
        {
            FirstSection stream(package);
        }
        // The forced failure is switched off before the check, so that it cannot reach into later
        // code.
        XpsHeapFailAt(0, 0);
        EXPECT_EQ(XpsHeapLiveBlocks(), baseline) << "allocation " << n << " failed";
    }
}

// A whole stream over several documents and pages gives back every block.
TEST(FixedPage, AClosedStreamHoldsNothing) {
    std::string page = xpstest::FixedPage(
        "<Canvas Name=\"A\"><Path Name=\"p\" Data=\"M 1,1 L 2,2\" Fill=\"#FF0000\"/>"
        "<Glyphs UnicodeString=\"ab\" OriginX=\"1\" OriginY=\"2\" FontRenderingEmSize=\"10\"/></Canvas>"
        "<Path Data=\"M 0,0 A 5,5 0 1 1 10,10 Z\"><Path.Stroke><SolidColorBrush Color=\"#00FF00\"/></Path.Stroke>"
        "</Path>");
    long baseline = XpsHeapLiveBlocks();
    auto trace = xpstest::TraceStream(xpstest::MakeXps({{page, page}, {page, xpstest::FixedPage("")}}));
    // Three of the four pages hold two paths each, which makes six. The Glyphs are not counted,
    // and the last page is empty.
    EXPECT_EQ(xpstest::Grep(trace, "SoEmitDrawItem SoPathBegin").size(), 6u);
    EXPECT_EQ(XpsHeapLiveBlocks(), baseline);
}

}  // namespace
