// Path elements: their attributes, their property-element children and
// brushes, and when a path becomes a page object.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "filter/instance.h"
#include "host/pkg.h"
#include "host/vw.h"
#include "support/package_writer.h"

#include "first_section.h"

namespace {

// The paths of a page holding the given content.
struct PagePaths {
    // The content is wrapped into one fixed page of a package and run through the stream member at
    // once, so a test can look at the results straight after construction.
    explicit PagePaths(const std::string& content) : stream(xpstest::MakeXps({{xpstest::FixedPage(content)}})) {}
    int count() const { return stream.page().objectCount; }
    // The index must be below count(), which is why the tests assert the count before reading a
    // record. Use the reference while this object is alive.
    const PathRecord& operator[](int i) const { return stream.path(i); }
    FirstSection stream;
};

// Expected brush values. Kind 0 stands for a brush without a colour and kind 1 for a solid one.
// The colour has red in its lowest byte, so "#123456" is 0x563412; an alpha value is not part of
// it.
struct Brush {
    uint32_t kind, colour;
};

// One row: the attributes added to a Path, and the record expected from them. Caps are 1 Flat, 2
// Round, 3 Square and 4 Triangle; joins are 1 Bevel, 2 Miter and 3 Round. 0 means not given or not
// recognised.
struct AttributeCase {
    const char* attributes;
    uint32_t flags;
    Brush fill, stroke;
    double thickness;
    uint32_t startCap, endCap, join;
};

TEST(PathElement, AttributesFillTheRecord) {
    // The flags are bits, 2 for a fill and 4 for a stroke, so both together give 6. A resource
    // reference sets the bit and kind 1 but leaves the colour 0. The prefixed StrokeThickness has
    // a value that is no number: were it read as the path's own, the path would fail and the count
    // below would be 0.
    const AttributeCase cases[] = {
        {"", 0, {0, 0}, {0, 0}, 0, 0, 0, 0},
        {"Fill=\"#FF0000\"", 2, {1, 0xFF}, {0, 0}, 0, 0, 0, 0},
        {"Fill=\"#80FF0000\"", 2, {1, 0xFF}, {0, 0}, 0, 0, 0, 0},
        {"Fill=\"sc#1,0,1,0\"", 2, {1, 0xFF00}, {0, 0}, 0, 0, 0, 0},
        {"Fill=\"{StaticResource B}\"", 2, {1, 0}, {0, 0}, 0, 0, 0, 0},
        {"Stroke=\"#0000FF\"", 4, {0, 0}, {1, 0xFF0000}, 0, 0, 0, 0},
        {"Fill=\"#123456\" Stroke=\"#ffffff\"", 6, {1, 0x563412}, {1, 0xFFFFFF}, 0, 0, 0, 0},
        {"StrokeThickness=\"2.5\"", 0, {0, 0}, {0, 0}, 2.5, 0, 0, 0},
        {"StrokeStartLineCap=\"Flat\" StrokeEndLineCap=\"Triangle\"", 0, {0, 0}, {0, 0}, 0, 1, 4, 0},
        {"StrokeStartLineCap=\"Round\" StrokeEndLineCap=\"Square\"", 0, {0, 0}, {0, 0}, 0, 2, 3, 0},
        {"StrokeStartLineCap=\"round\" StrokeEndLineCap=\"Butt\"", 0, {0, 0}, {0, 0}, 0, 0, 0, 0},
        {"StrokeLineJoin=\"Bevel\"", 0, {0, 0}, {0, 0}, 0, 0, 0, 1},
        {"StrokeLineJoin=\"Miter\"", 0, {0, 0}, {0, 0}, 0, 0, 0, 2},
        {"StrokeLineJoin=\"Round\"", 0, {0, 0}, {0, 0}, 0, 0, 0, 3},
        {"StrokeLineJoin=\"Mitre\"", 0, {0, 0}, {0, 0}, 0, 0, 0, 0},
        {"StrokeStartLineCap=\"Flats\" StrokeEndLineCap=\"Triangl\" StrokeLineJoin=\"Bevel \"", 0, {0, 0}, {0, 0}, 0, 0,
         0, 0},
        // Only the exact names count: other cases, prefixes and longer names change nothing.
        {"fill=\"#FF0000\" F=\"#FF0000\" Fil=\"#FF0000\" Fills=\"#FF0000\" FixedPage.Fill=\"#FF0000\"", 0, {0, 0}, {0, 0}, 0,
         0, 0, 0},
        {"stroke=\"#0000FF\" Strok=\"#0000FF\" Strokes=\"#0000FF\" StrokeFill=\"#0000FF\" S=\"#0000FF\"", 0, {0, 0}, {0, 0}, 0,
         0, 0, 0},
        {"Strokethickness=\"2\" StrokeThicknes=\"2\" StrokeThickness2=\"2\" StrokeEndLineCaps=\"Flat\" "
         "StrokeStartLinecap=\"Flat\" StrokeStart=\"Flat\" StrokeLine=\"Bevel\" StrokeLineJoint=\"Bevel\"",
         0, {0, 0}, {0, 0}, 0, 0, 0, 0},
        // An empty value, or an attribute of another namespace, changes nothing.
        {"Fill=\"\" Stroke=\"\" StrokeLineJoin=\"\"", 0, {0, 0}, {0, 0}, 0, 0, 0, 0},
        {"o:Fill=\"#FF0000\" o:StrokeThickness=\"x\" xmlns:o=\"urn:other\"", 0, {0, 0}, {0, 0}, 0, 0, 0, 0},
    };
    for (const AttributeCase& c : cases) {
        // Data stands in front in every row, since a path without its text would not be added and
        // there would be no record to compare.
        PagePaths paths(std::string("<Path Data=\"M 10,10 L 20,20\" ") + c.attributes + "/>");
        ASSERT_EQ(paths.count(), 1) << c.attributes;
        const PathRecord& path = paths[0];
        EXPECT_EQ(path.flags, c.flags) << c.attributes;
        EXPECT_EQ(path.fill.kind, c.fill.kind) << c.attributes;
        EXPECT_EQ(path.fill.colour, c.fill.colour) << c.attributes;
        EXPECT_EQ(path.stroke.kind, c.stroke.kind) << c.attributes;
        EXPECT_EQ(path.stroke.colour, c.stroke.colour) << c.attributes;
        // An exact comparison is fine here, because 0 and 2.5 have exact binary forms.
        EXPECT_EQ(path.strokeThickness, c.thickness) << c.attributes;
        EXPECT_EQ(path.startLineCap, c.startCap) << c.attributes;
        EXPECT_EQ(path.endLineCap, c.endCap) << c.attributes;
        EXPECT_EQ(path.lineJoin, c.join) << c.attributes;
        // No row gives a fill rule, neither as an attribute nor as an F at the start of the text,
        // so the field keeps its zero.
        EXPECT_EQ(path.fillRule, 0u) << c.attributes;
        EXPECT_EQ(Text(path.data), "M 10,10 L 20,20") << c.attributes;
        // The text has 15 characters, and the length is one more. A length must not be taken for
        // the character count.
        EXPECT_EQ(path.data.length, 16u) << c.attributes;
    }
}

TEST(PathElement, NameAndLinkAreCopied) {
    PagePaths paths("<Path Name=\"Frame\" FixedPage.NavigateUri=\"http://example.com/\" Data=\"M 1,1\"/>");
    ASSERT_EQ(paths.count(), 1);
    // The record's strings are compared through Text, which turns them into a form that can be set
    // against plain literals.
    EXPECT_EQ(Text(paths[0].name), "Frame");
    EXPECT_EQ(Text(paths[0].navigateUri), "http://example.com/");
}

TEST(PathElement, NearMissesOfTheTextNamesAreIgnored) {
    // The near misses of Data carry another text and stand before the real attribute, so a loose
    // name match would show up as a wrong text or, for Name and the link, as a length other than
    // 0.
    PagePaths paths(
        "<Path name=\"a\" Names=\"b\" N=\"c\" FixedPage.NavigateURI=\"d\" FixedPage=\"e\" data=\"M 9,9\" "
        "Dat=\"M 9,9\" Datum=\"M 9,9\" Data=\"M 1,1\"/>");
    ASSERT_EQ(paths.count(), 1);
    // Length 0 is the state of a string whose attribute was not found.
    EXPECT_EQ(paths[0].name.length, 0u);
    EXPECT_EQ(paths[0].navigateUri.length, 0u);
    EXPECT_EQ(Text(paths[0].data), "M 1,1");
}

// Only a Data attribute with text makes a path a page object; a dropped path
// does not end the page.
TEST(PathElement, OnlyAPathWithDataTextIsAdded) {
    // Five paths go in and two come out. A missing or empty Data attribute, or geometry given just
    // as a child, adds nothing, while a single space already counts as text. The last path has a
    // Path.Data nested in its child, which does no harm beside a Data attribute;
    // FailuresEndThePage has misplaced elements in paths without that attribute, and those fail.
    PagePaths paths(
        "<Path Fill=\"#FF0000\"/>"
        "<Path Data=\"\"/>"
        "<Path><Path.Data><PathGeometry Figures=\"M 0,0 L 5,5 Z\"/></Path.Data></Path>"
        "<Path Data=\" \"/>"
        "<Path Data=\"M 1,1 L 2,2\"><Path.Data><PathGeometry><Path.Data/></PathGeometry></Path.Data></Path>");
    ASSERT_EQ(paths.count(), 2);
    EXPECT_EQ(Text(paths[0].data), " ");
    EXPECT_EQ(Text(paths[1].data), "M 1,1 L 2,2") << "the attribute's text stands over the child";
}

TEST(PathElement, OtherChildrenArePassedOver) {
    // Each skipped child holds something that would change the result if it were read: inner Path
    // elements, which fail a path when they are its direct children, and a solid brush in the
    // opacity mask, which must not become the fill.
    PagePaths paths(
        "<Path Data=\"M 1,1\"><Path.Clip><PathGeometry><Path/></PathGeometry></Path.Clip>"
        "<Path.RenderTransform><MatrixTransform Matrix=\"1,0,0,1,0,0\"/></Path.RenderTransform>"
        "<Path.OpacityMask><SolidColorBrush Color=\"#FF0000\"/></Path.OpacityMask>"
        "<o:Extra xmlns:o=\"urn:other\"><Path/></o:Extra><SolidColorBrush/><PathGeometry/></Path>"
        "<Path Data=\"M 2,2\"/>");
    // The second path shows that skipping ended at the right end tag and that reading went on
    // behind it.
    ASSERT_EQ(paths.count(), 2);
    EXPECT_EQ(paths[0].fill.kind, 0u);
    EXPECT_EQ(paths[0].flags, 0u);
}

// A path that fails is not added and ends the page; the paths before it stay.
TEST(PathElement, FailuresEndThePage) {
    // Each entry fails in its own way: a Path directly inside a Path, a thickness that is no
    // number, and property or geometry elements nested where they do not belong. The last two have
    // no Data attribute, so their Path.Data child is the part under test.
    const char* failing[] = {
        "<Path Data=\"M 5,5\"><Path Data=\"M 6,6\"/></Path>",
        "<Path Data=\"M 5,5\" StrokeThickness=\"thick\"/>",
        "<Path Data=\"M 5,5\"><Path.Fill><Path.Stroke/></Path.Fill></Path>",
        "<Path Data=\"M 5,5\"><Path.Stroke><SolidColorBrush><Path.Fill/></SolidColorBrush></Path.Stroke></Path>",
        "<Path><Path.Data><Path.Data/></Path.Data></Path>",
        "<Path><Path.Data><PathGeometry><PathFigure><PathGeometry/></PathFigure></PathGeometry></Path.Data></Path>",
    };
    for (const char* path : failing) {
        // The failing path stands between two good ones. The first must stay, and the one at 7,7
        // must not appear, since the page ends at the failure.
        PagePaths paths(std::string("<Path Data=\"M 1,1\"/>") + path + "<Path Data=\"M 7,7\"/>");
        // The failure stays inside the page: the result for the section is still 0.
        EXPECT_EQ(paths.stream.sectionResult, 0) << path;
        ASSERT_EQ(paths.count(), 1) << path;
        EXPECT_EQ(Text(paths[0].data), "M 1,1") << path;
    }
}

// One row: the children put into a Path that has no brush attributes, and the flags and brushes
// expected from them.
struct BrushCase {
    const char* children;
    uint32_t flags;
    Brush fill, stroke;
};

TEST(PathElement, BrushPropertyElements) {
    // The flag tells that the property element was there, not that a colour was found: an empty
    // Path.Fill gives flag 2 with kind 0. That is also why a second Path.Stroke is passed over
    // when the first held just an ImageBrush, leaving the stroke without a colour. Inside one
    // property element, by contrast, the search goes on past other brushes to the first solid one,
    // but not into elements of another namespace.
    const BrushCase cases[] = {
        {"<Path.Fill><SolidColorBrush Color=\"#FF0000\"/></Path.Fill>", 2, {1, 0xFF}, {0, 0}},
        {"<Path.Stroke><SolidColorBrush Color=\"#0000FF\"/></Path.Stroke>", 4, {0, 0}, {1, 0xFF0000}},
        // scRGB: linear light 0.5 is sRGB 188.
        {"<Path.Fill><SolidColorBrush Color=\"sc#1,0.5,0.5,0.5\"/></Path.Fill>", 2, {1, 0xBCBCBC}, {0, 0}},
        // A brush other than a solid one leaves the brush without a colour.
        {"<Path.Fill><LinearGradientBrush><LinearGradientBrush.GradientStops><GradientStop Color=\"#FF0000\"/>"
         "</LinearGradientBrush.GradientStops></LinearGradientBrush></Path.Fill>",
         2, {0, 0}, {0, 0}},
        {"<Path.Fill><ImageBrush ImageSource=\"a.png\"/><VisualBrush/><RadialGradientBrush/></Path.Fill>",
         2, {0, 0}, {0, 0}},
        // The first solid brush decides.
        {"<Path.Fill><SolidColorBrush Color=\"#00FF00\"/><SolidColorBrush Color=\"#FF0000\"/></Path.Fill>",
         2, {1, 0xFF00}, {0, 0}},
        {"<Path.Fill><ImageBrush/><SolidColorBrush Color=\"#00FF00\"/></Path.Fill>", 2, {1, 0xFF00}, {0, 0}},
        {"<Path.Fill><SolidColorBrush/></Path.Fill>", 2, {1, 0}, {0, 0}},
        {"<Path.Fill><SolidColorBrush Color=\"\"/></Path.Fill>", 2, {1, 0}, {0, 0}},
        {"<Path.Fill><o:Brush xmlns:o=\"urn:other\"><SolidColorBrush Color=\"#FF0000\"/></o:Brush></Path.Fill>",
         2, {0, 0}, {0, 0}},
        {"<Path.Fill/>", 2, {0, 0}, {0, 0}},
        // A second property element of the same brush is passed over.
        {"<Path.Stroke><SolidColorBrush Color=\"#0000FF\"/></Path.Stroke>"
         "<Path.Stroke><SolidColorBrush Color=\"#00FF00\"/></Path.Stroke>",
         4, {0, 0}, {1, 0xFF0000}},
        {"<Path.Stroke><ImageBrush/></Path.Stroke><Path.Stroke><SolidColorBrush Color=\"#00FF00\"/></Path.Stroke>",
         4, {0, 0}, {0, 0}},
        {"<Path.Fill><SolidColorBrush Color=\"#FF0000\"/></Path.Fill>"
         "<Path.Stroke><SolidColorBrush Color=\"#00FF00\"/></Path.Stroke>",
         6, {1, 0xFF}, {1, 0xFF00}},
    };
    for (const BrushCase& c : cases) {
        // The second path behind the case shows that the children were read to their proper end
        // and did not stop the page.
        PagePaths paths(std::string("<Path Data=\"M 1,1\">") + c.children + "</Path><Path Data=\"M 2,2\"/>");
        ASSERT_EQ(paths.count(), 2) << c.children;
        const PathRecord& path = paths[0];
        EXPECT_EQ(path.flags, c.flags) << c.children;
        EXPECT_EQ(path.fill.kind, c.fill.kind) << c.children;
        EXPECT_EQ(path.fill.colour, c.fill.colour) << c.children;
        EXPECT_EQ(path.stroke.kind, c.stroke.kind) << c.children;
        EXPECT_EQ(path.stroke.colour, c.stroke.colour) << c.children;
    }
}

// A brush given as an attribute stands; the property element after it is
// passed over.
TEST(PathElement, AnAttributeBrushComesFirst) {
    // The stroke is a resource reference, which leaves its colour at 0. Even so it counts as
    // given, and the green child brush must not fill it in.
    PagePaths paths(
        "<Path Data=\"M 1,1\" Fill=\"#FF0000\" Stroke=\"{StaticResource S}\">"
        "<Path.Fill><SolidColorBrush Color=\"#00FF00\"/></Path.Fill>"
        "<Path.Stroke><SolidColorBrush Color=\"#00FF00\"/></Path.Stroke></Path>");
    ASSERT_EQ(paths.count(), 1);
    // Red from the attribute; green from the child would be 0xFF00.
    EXPECT_EQ(paths[0].fill.colour, 0xFFu);
    EXPECT_EQ(paths[0].stroke.kind, 1u);
    // Kind 1 with colour 0 is what the reference alone gives, so the child left no trace.
    EXPECT_EQ(paths[0].stroke.colour, 0u);
    EXPECT_EQ(paths[0].flags, 6u);
}

}  // namespace
