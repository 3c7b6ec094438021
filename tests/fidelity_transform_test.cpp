// Render transforms with the transforms option: matrices compose down the
// element tree (the innermost applies first), path points and text origins
// go out transformed before truncation, em sizes scaled.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fidelity_test_page.h"
#include "page/transform.h"

namespace {

using fidelity::Drawing;
using Items = std::vector<std::string>;

TEST(FidelityTransform, MatrixText) {
    struct Case {
        std::u16string text;
        bool read;
        TransformMatrix matrix;
    };
    const Case cases[] = {
        {u"1,0,0,1,0,0", true, {1, 0, 0, 1, 0, 0}},
        {u"0.126447,0,0,0.126447,0,0", true, {0.126447, 0, 0, 0.126447, 0, 0}},
        {u" 2 , 0.5,-1,3, 10.5 ,-7 ", true, {2, 0.5, -1, 3, 10.5, -7}},
        {u"1 0 0 1 5 6", true, {1, 0, 0, 1, 5, 6}},
        {u"1e1,0,0,1E-1,0,0", true, {10, 0, 0, 0.1, 0, 0}},
        {u"1,0,0,1,0", false, {}},
        {u"1,0,0,1,0,0,0", false, {}},
        {u"1,,0,0,1,0,0", false, {}},
        {u"{StaticResource t}", false, {}},
        {u"", false, {}},
        {u"1,0,0,1,0,1e999", false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.text.begin(), c.text.end()));
        TransformMatrix m = {9, 9, 9, 9, 9, 9};
        int read = ParseMatrixText(c.text.c_str(), static_cast<uint32_t>(c.text.size() + 1), &m);
        ASSERT_EQ(read != 0, c.read);
        if (!c.read) {
            EXPECT_EQ(m.m11, 9);  // untouched
            continue;
        }
        EXPECT_DOUBLE_EQ(m.m11, c.matrix.m11);
        EXPECT_DOUBLE_EQ(m.m12, c.matrix.m12);
        EXPECT_DOUBLE_EQ(m.m21, c.matrix.m21);
        EXPECT_DOUBLE_EQ(m.m22, c.matrix.m22);
        EXPECT_DOUBLE_EQ(m.dx, c.matrix.dx);
        EXPECT_DOUBLE_EQ(m.dy, c.matrix.dy);
    }
}

// Each case differs between applying the matrices inside out (right) and
// outside in, or between truncating before and after the transform.
TEST(FidelityTransform, NestedTransformsCompose) {
    struct Case {
        const char* what;
        std::string content;
        Items items;
    };
    const Case cases[] = {
        {"path attribute", "<Path RenderTransform=\"2,0,0,2,10,20\" Data=\"M 1,1 L 3,4\"/>",
         {"MoveTo 12 22", "LineTo 16 28", "Close", "PathEnd"}},
        {"path inside a translated canvas",
         "<Canvas RenderTransform=\"1,0,0,1,100,0\"><Path RenderTransform=\"2,0,0,2,0,0\" Data=\"M 1,1\"/></Canvas>",
         {"MoveTo 102 2", "Close", "PathEnd"}},
        {"rotating Canvas.RenderTransform around a translating canvas attribute",
         "<Canvas><Canvas.RenderTransform><MatrixTransform Matrix=\"0,1,-1,0,0,0\"/></Canvas.RenderTransform>"
         "<Canvas RenderTransform=\"1,0,0,1,10,0\"><Path Data=\"M 5,0\"/></Canvas></Canvas>",
         {"MoveTo 0 15", "Close", "PathEnd"}},
        {"three canvases",
         "<Canvas RenderTransform=\"1,0,0,1,1000,0\"><Canvas RenderTransform=\"3,0,0,3,0,0\">"
         "<Canvas RenderTransform=\"1,0,0,1,0,10\"><Path Data=\"M 1,1\"/></Canvas></Canvas></Canvas>",
         {"MoveTo 1003 33", "Close", "PathEnd"}},
        {"Path.RenderTransform child",
         "<Path Data=\"M 1,2\"><Path.RenderTransform><MatrixTransform Matrix=\"1,0,0,-1,0,100\"/>"
         "</Path.RenderTransform></Path>",
         {"MoveTo 1 98", "Close", "PathEnd"}},
        {"truncated after the transform", "<Path RenderTransform=\"2,0,0,2,0,0\" Data=\"M 3.9,-3.9\"/>",
         {"MoveTo 7 -7", "Close", "PathEnd"}},
        {"relative commands and curves",
         "<Path RenderTransform=\"1,0,0,1,10,10\" Data=\"M 0,0 c 1,1 2,2 3,3 h 2\"/>",
         {"MoveTo 10 10", "PolyPoints 10 10 11 11 12 12 13 13", "LineTo 15 13", "Close", "PathEnd"}},
        {"a canvas's transform ends with it",
         "<Canvas RenderTransform=\"1,0,0,1,50,50\"><Path Data=\"M 1,1\"/></Canvas><Path Data=\"M 1,1\"/>",
         {"MoveTo 51 51", "Close", "PathEnd", "MoveTo 1 1", "Close", "PathEnd"}},
        {"paths of one canvas share its transform, one with its own between them",
         "<Canvas RenderTransform=\"1,0,0,1,100,0\"><Path Data=\"M 1,1\"/>"
         "<Path RenderTransform=\"2,0,0,2,0,0\" Data=\"M 1,1\"/><Path Data=\"M 4,4\"/><Path Data=\"M 3,3\"/></Canvas>",
         {"MoveTo 101 1", "Close", "PathEnd", "MoveTo 102 2", "Close", "PathEnd", "MoveTo 104 4", "Close", "PathEnd",
          "MoveTo 103 3", "Close", "PathEnd"}},
        {"an unreadable matrix counts as none", "<Path RenderTransform=\"2,0,0\" Data=\"M 1,1\"/>",
         {"MoveTo 1 1", "Close", "PathEnd"}},
        {"glyph run in a scaled canvas",
         "<Canvas RenderTransform=\"2,0,0,2,5,0\"><Glyphs OriginX=\"10\" OriginY=\"20\" FontRenderingEmSize=\"12\" "
         "UnicodeString=\"A\" RenderTransform=\"1,0,0,1,1,1\"/></Canvas>",
         {"TextOrigin 27 42", "Size 24"}},
        {"rotated glyph run: origin turned, upright size",
         "<Glyphs OriginX=\"10\" OriginY=\"0\" FontRenderingEmSize=\"12\" UnicodeString=\"A\">"
         "<Glyphs.RenderTransform><MatrixTransform Matrix=\"0,2,-2,0,100,100\"/></Glyphs.RenderTransform></Glyphs>",
         {"TextOrigin 100 120", "Size 24"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Drawing(c.content, fidelity::kTransforms), c.items);
    }
}

TEST(FidelityTransform, WindowsSevenGlyphRun) {
    const std::string run =
        "<Glyphs RenderTransform=\"0.126447,0,0,0.126447,0,0\" Fill=\"#ff3891a7\" FontRenderingEmSize=\"327.68\" "
        "StyleSimulations=\"None\" OriginX=\"1205.92\" OriginY=\"1278.08\" UnicodeString=\"BUSINESS\"/>";
    // 1205.92 * 0.126447 = 152.48..., 327.68 * 0.126447 = 41.43...
    EXPECT_EQ(Drawing(run, fidelity::kTransforms), (Items{"TextOrigin 152 161", "Colour 0x00A79138", "Size 41"}));
    EXPECT_EQ(Drawing(run, 0), (Items{"TextOrigin 1205 1278", "Colour 0x00A79138", "Size 327"}));
}

TEST(FidelityTransform, OffLeavesEveryTransformUnapplied) {
    const std::string content =
        "<Canvas RenderTransform=\"2,0,0,2,0,0\"><Canvas.RenderTransform><MatrixTransform Matrix=\"3,0,0,3,0,0\"/>"
        "</Canvas.RenderTransform><Path RenderTransform=\"1,0,0,1,9,9\" Data=\"M 1,1\"/>"
        "<Glyphs RenderTransform=\"0.5,0,0,0.5,0,0\" OriginX=\"10\" OriginY=\"10\" FontRenderingEmSize=\"12\" "
        "UnicodeString=\"A\"/></Canvas>";
    const Items plain = {"MoveTo 1 1", "Close", "PathEnd", "TextOrigin 10 10", "Size 12"};
    EXPECT_EQ(Drawing(content, -1), plain);
    // The other options do not apply transforms either.
    EXPECT_EQ(Drawing(content, fidelity::kGeometry | fidelity::kResources), plain);
}

}  // namespace
