// Glyphs elements read into glyph run records: the attributes and children
// of a run, which runs are kept, and how a failing run ends its page.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "document/element_reader.h"
#include "filter/instance.h"
#include "filter/memory.h"
#include "filter/output.h"
#include "fonts/font_table.h"
#include "glyphs/glyphs.h"
#include "host/pkg.h"
#include "host/ut.h"
#include "page/page.h"
#include "support/package_writer.h"
#include "support/recording_host.h"
#include "support/ttf_builder.h"
#include "winheap/heap_control.h"

namespace {

// The length of an AttributeString counts its closing zero, so "Hello" is stored with length 6 and
// comes back from here as five units. The check for length 0 keeps the unsigned subtraction from
// wrapping round, and a null text reads as an empty string.
std::u16string Str(const AttributeString& s) {
    return s.text ? std::u16string(s.text, s.length ? s.length - 1 : 0) : std::u16string();
}

// One page of a package, read either by the page parser or, to see the
// result code of the Glyphs parser itself, up to its first Glyphs element.
class GlyphsElementTest : public ::testing::Test {
protected:
    // Opens a package of one page and one font down to its document part; the page part is left to
    // the caller. It overwrites the handles without closing them, so the fixture must be new or
    // have been through Close. The ASSERTs end only this method, which is why ParseFirstGlyphs
    // looks at HasFatalFailure before it goes on.
    void Open(const std::string& content) {
        package_ = xpstest::MakeXps({{xpstest::FixedPage(content)}},
                                    {{"Fonts/a.ttf", xpstest::MakeTrueType(xpstest::FontOptions())}});
        // The bytes are held in a member, so the pointer passed here stays valid for as long as
        // file_ is open.
        file_ = PKGOpenMemoryIO(reinterpret_cast<const uint8_t*>(package_.data()), package_.size());
        ASSERT_NE(file_, nullptr);
        ASSERT_EQ(PKGInit(file_, &pkg_), 0);
        ASSERT_EQ(PKGOpenFileByType(&sequence_, 0, PKG_RELTYPE_FIXEDREPRESENTATION, pkg_), 0);
        ASSERT_EQ(PKGOpenFileByTarget(&document_.documentPart, u"/Documents/1/FixedDocument.fdoc", sequence_), 0);
        inst_.reset(new XpsInstance());
        // Two starting values the parsers count from: the id for the next font, and depth -1 for a
        // stack with no element open. Depth 0 already means one open element, as ResultCodes
        // checks for FixedPage.
        inst_->position.nextFontId = FIRST_FONT_ID;
        inst_->stack.depth = -1;
    }

    // The whole page through the page parser.
    void ParsePage(const std::string& content) {
        Open(content);
        // The length is 14 because "Pages/1.fpage" has 13 characters and the closing zero is
        // counted too.
        ASSERT_EQ(CopyAttributeString(&page_.source, u"Pages/1.fpage", 14, inst_.get()), 0);
        // The page parser returns 0 even if a run on the page fails, which
        // NumbersThatDoNotReadFailTheRun relies on. What was kept or lost shows only in page_.
        ASSERT_EQ(ParseFixedPage(&page_, &document_, inst_.get()), 0);
    }

    // Walks the page to its first Glyphs start tag, pushes it and hands it to
    // the Glyphs parser; its result.
    int16_t ParseFirstGlyphs(const std::string& content, long failAllocation = 0) {
        // The method returns a value, so gtest's ASSERT macros cannot be used in it; it reports
        // through EXPECT and ADD_FAILURE instead. With failAllocation n, the nth allocation inside
        // the Glyphs parser fails; 0 lets them all succeed.
        Open(content);
        if (HasFatalFailure()) return 0;
        EXPECT_EQ(PKGOpenFileByTarget(&page_.pagePart, u"/Documents/1/Pages/1.fpage", sequence_), 0);
        EXPECT_EQ(UTXMLInit(inst_->readerState, PKGGetHIOFILE(page_.pagePart)), 0);
        EXPECT_EQ(AddXpsTagMap(inst_.get(), PageTagMap, 26), 0);
        // Tells Close that there is a reader to end. ParsePage leaves this false because it starts
        // no reader here.
        readerOpen_ = true;
        for (;;) {
            UTXMLTAG tag;
            int16_t result = UTXMLReadNextTag(inst_->readerState, &tag, 0);
            if (result == UTXML_AGAIN) continue;
            if (result != 0) {
                ADD_FAILURE() << "no Glyphs element: " << result;
                return 0;
            }
            // Elements that end before the run is reached are popped, so that the stack then holds
            // only the elements the run stands in.
            if (IsEndTag(&tag)) {
                EXPECT_EQ(PopElement(&inst_->stack, &tag), 0);
                continue;
            }
            // The Glyphs tag has to be on the stack before its parser is called: the parser reads
            // the end tag and pops the element itself, so a good run leaves the depth at that of
            // its parent.
            EXPECT_EQ(PushElement(&inst_->stack, &tag), 0);
            if (!IsXpsTag(&tag, TAG_GLYPHS)) continue;
            // Counted only now, with the package, the reader and the stack already set up, so that
            // a later comparison sees just the blocks taken by the Glyphs parser.
            liveBefore_ = XpsHeapLiveBlocks();
            XpsHeapFailAt(failAllocation, 0);
            result = ParseGlyphsElement(&page_, inst_.get());
            // Switched off at once, so that a failure not yet reached cannot strike the checks or
            // the clean-up that follow.
            XpsHeapFailAt(0, 0);
            return result;
        }
    }

    // The tag after the Glyphs element: the parser stopped right after it.
    UTXMLTAG NextTag() {
        // Works only while the reader opened by ParseFirstGlyphs is still open. The tag is not
        // pushed, so the stack stays as the Glyphs parser left it.
        UTXMLTAG tag{};
        int16_t result;
        while ((result = UTXMLReadNextTag(inst_->readerState, &tag, 0)) == UTXML_AGAIN) {
        }
        EXPECT_EQ(result, 0);
        return tag;
    }

    // Hides the page part from ReleasePage and then puts it back, because the reader may still be
    // open on it; Close ends the reader first and closes the part afterwards.
    // AllocationFailuresLoseNothing calls this and then Close, which calls it again, so releasing
    // the same page and font table twice must do no harm.
    void ReleasePageAndFonts() {
        PKGFILE part = page_.pagePart;
        page_.pagePart = nullptr;
        ReleasePage(&page_, inst_.get());
        page_.pagePart = part;
        ReleaseFontTable(inst_.get());
    }

    // Ends the page, the package and the instance; Open may follow again.
    void Close() {
        // Goes from the inside out: the reader before the instance that holds its state and the
        // part it reads, the records before the instance, the parts before the package, and the
        // package before its file. Each handle is cleared once closed, so TearDown can call this
        // again after a test has closed the page itself.
        XpsHeapFailAt(0, 0);
        if (readerOpen_) UTXMLDeInit(inst_->readerState);
        readerOpen_ = false;
        if (inst_) {
            ReleasePageAndFonts();
            Release(inst_->stack.entries);
            inst_.reset();
        }
        if (page_.pagePart) PKGCloseFile(page_.pagePart);
        page_ = PageRecord{};
        if (document_.documentPart) PKGCloseFile(document_.documentPart);
        document_ = DocumentRecord{};
        if (sequence_) PKGCloseFile(sequence_);
        sequence_ = nullptr;
        if (pkg_) PKGDeinit(pkg_);
        pkg_ = nullptr;
        if (file_) file_->Close(file_);
        file_ = nullptr;
    }
    void TearDown() override { Close(); }

    // The EXPECTs report a bad index or kind but do not stop the access that follows, so tests
    // assert objectCount before calling this. The reference is good only until the page is
    // released.
    const GlyphRunRecord& RunAt(int32_t index) {
        EXPECT_LT(index, page_.objectCount);
        EXPECT_EQ(page_.objects[index].kind, static_cast<uint32_t>(OBJECT_GLYPHRUN));
        return *static_cast<const GlyphRunRecord*>(page_.objects[index].record);
    }

    std::string package_;
    HIOFILE file_ = nullptr;
    PKGHANDLE pkg_ = nullptr;
    PKGFILE sequence_ = nullptr;
    DocumentRecord document_{};
    PageRecord page_{};
    std::unique_ptr<XpsInstance> inst_;
    bool readerOpen_ = false;
    long liveBefore_ = 0;
};

TEST_F(GlyphsElementTest, EveryAttributeOfTheRecord) {
    ASSERT_NO_FATAL_FAILURE(ParsePage(
        "<Glyphs Name=\"g1\" DeviceFontName=\"Dev\" FontUri=\"/Fonts/a.ttf\" UnicodeString=\"Hello\" Indices=\"1;2\" "
        "OriginX=\"10.7\" OriginY=\"-3.2\" FontRenderingEmSize=\"12.5\" Fill=\"#FF0000\" "
        "StyleSimulations=\"BoldItalicSimulation\" FixedPage.NavigateUri=\"http://example.com/\" IsSideways=\"true\" "
        "BidiLevel=\"1\" CaretStops=\"*\"/>"));
    ASSERT_EQ(page_.objectCount, 1);
    const GlyphRunRecord& run = RunAt(0);
    // Only the fill and the style leave flags. The font, the em size and the texts are told by
    // their own fields, and IsSideways, BidiLevel and CaretStops leave no flag at all.
    EXPECT_EQ(run.flags, static_cast<uint32_t>(GLYPHS_FILL_GIVEN | GLYPHS_STYLE_GIVEN | GLYPHS_BOLD | GLYPHS_ITALIC));
    // The em size is cut to a whole number when it is read, 12.5 to 12, while the origin keeps its
    // fraction in the record and is cut only when the run is sent.
    EXPECT_EQ(run.emSize, 12);
    EXPECT_EQ(run.fontIndex, 0);
    EXPECT_DOUBLE_EQ(run.originX, 10.7);
    EXPECT_DOUBLE_EQ(run.originY, -3.2);
    EXPECT_EQ(Str(run.name), u"g1");
    EXPECT_EQ(Str(run.deviceFontName), u"Dev");
    EXPECT_EQ(Str(run.unicodeString), u"Hello");
    EXPECT_EQ(run.unicodeString.length, 6u);
    EXPECT_EQ(Str(run.indices), u"1;2");
    EXPECT_EQ(Str(run.navigateUri), u"http://example.com/");
    EXPECT_EQ(run.fill.kind, static_cast<uint32_t>(BRUSH_SOLID));
    // Red stands in the lowest byte of a stored colour, so "#FF0000" becomes 0x000000FF and
    // "#0000FF" becomes 0x00FF0000.
    EXPECT_EQ(run.fill.colour, 0x000000FFu);
}

TEST_F(GlyphsElementTest, NothingGivenLeavesTheDefaults) {
    ASSERT_NO_FATAL_FAILURE(
        ParsePage("<Glyphs xmlns:o=\"urn:other\" o:UnicodeString=\"no\" UnicodeString=\"ab\" "
                  "o:OriginX=\"5\" o:Fill=\"#FFFFFF\" o:FontUri=\"/Fonts/a.ttf\"/>"));
    ASSERT_EQ(page_.objectCount, 1);
    const GlyphRunRecord& run = RunAt(0);
    EXPECT_EQ(run.flags, 0u);
    EXPECT_EQ(run.emSize, 0);
    // No font has to be -1, since 0 is the index of the first font in the table.
    EXPECT_EQ(run.fontIndex, -1);
    EXPECT_EQ(run.originX, 0.0);
    EXPECT_EQ(Str(run.unicodeString), u"ab") << "attributes of other namespaces are ignored";
    EXPECT_EQ(run.fill.kind, 0u);
    EXPECT_EQ(inst_->fontCount, 0);
}

// Only the exact names count: other cases, prefixes and longer names are ignored.
TEST_F(GlyphsElementTest, NearMissesOfTheNamesAreIgnored) {
    // UnicodeString="ab" is the one name that matches, and it is needed: a run with no text would
    // be dropped and leave nothing to check. The font uris name a font that is in the package, so
    // a name wrongly accepted would raise fontCount.
    ASSERT_NO_FATAL_FAILURE(ParsePage(
        "<Glyphs UnicodeString=\"ab\" unicodeString=\"x\" UnicodeStrings=\"x\" U=\"x\" Indice=\"1\" Indicesx=\"1\" "
        "F=\"#FFFFFF\" Fo=\"#FFFFFF\" Fil=\"#FFFFFF\" Fills=\"#FFFFFF\" fill=\"#FFFFFF\" Font=\"/Fonts/a.ttf\" "
        "FontUrl=\"/Fonts/a.ttf\" FontUri2=\"/Fonts/a.ttf\" fontUri=\"/Fonts/a.ttf\" FontRenderingEmSizes=\"9\" "
        "FontRendering=\"9\" FixedPage.NavigateURI=\"u\" FixedPage=\"u\" Origin=\"5\" OriginZ=\"5\" OriginXY=\"5\" "
        "Origi=\"5\" originY=\"5\" Names=\"n\" DeviceFontname=\"d\" StyleSimulation=\"BoldSimulation\" "
        "Fon=\"/Fonts/a.ttf\" FontU=\"/Fonts/a.ttf\" Fi=\"#FFFFFF\" FixedPage.NavigateUr=\"u\" Ind=\"1\"/>"));
    ASSERT_EQ(page_.objectCount, 1);
    const GlyphRunRecord& run = RunAt(0);
    EXPECT_EQ(Str(run.unicodeString), u"ab");
    EXPECT_EQ(run.indices.length, 0u);
    EXPECT_EQ(run.flags, 0u);
    EXPECT_EQ(run.fill.kind, 0u);
    EXPECT_EQ(run.fontIndex, -1);
    EXPECT_EQ(inst_->fontCount, 0);
    EXPECT_EQ(run.emSize, 0);
    EXPECT_EQ(run.originX, 0.0);
    EXPECT_EQ(run.originY, 0.0);
    EXPECT_EQ(run.name.length, 0u);
    EXPECT_EQ(run.deviceFontName.length, 0u);
    EXPECT_EQ(run.navigateUri.length, 0u);
}

TEST_F(GlyphsElementTest, StyleSimulations) {
    struct Case {
        const char* value;
        uint32_t flags;
    };
    // A value that is not matched in full still sets GLYPHS_STYLE_GIVEN, with neither style bit,
    // and so counts the same as "None". "Bold" and "BoldItalic" are there to show that the
    // beginning of a known value is not enough.
    const Case cases[] = {
        {"None", GLYPHS_STYLE_GIVEN},
        {"BoldSimulation", GLYPHS_STYLE_GIVEN | GLYPHS_BOLD},
        {"ItalicSimulation", GLYPHS_STYLE_GIVEN | GLYPHS_ITALIC},
        {"BoldItalicSimulation", GLYPHS_STYLE_GIVEN | GLYPHS_BOLD | GLYPHS_ITALIC},
        {"boldsimulation", GLYPHS_STYLE_GIVEN},
        {"Bold", GLYPHS_STYLE_GIVEN},
        {"BoldItalic", GLYPHS_STYLE_GIVEN},
        {"BoldItalicSimulations", GLYPHS_STYLE_GIVEN},
        {"ItalicSimulatio", GLYPHS_STYLE_GIVEN},
        {"Bol", GLYPHS_STYLE_GIVEN},
        {"BoldSimulatio", GLYPHS_STYLE_GIVEN},
        {"BoldItalicSimulatio", GLYPHS_STYLE_GIVEN},
        {"I", GLYPHS_STYLE_GIVEN},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        ASSERT_NO_FATAL_FAILURE(
            ParsePage(std::string("<Glyphs UnicodeString=\"a\" StyleSimulations=\"") + c.value + "\"/>"));
        ASSERT_EQ(page_.objectCount, 1);
        EXPECT_EQ(RunAt(0).flags, c.flags);
        Close();
    }
}

TEST_F(GlyphsElementTest, FillFromAttributeOrChild) {
    struct Case {
        const char* what;
        std::string glyphs;
        uint32_t kind;
        uint32_t colour;
    };
    // The child's brush is blue and the attribute's is red, so the stored colour tells which of
    // them was used: 0xFF0000 for the child, 0xFF for the attribute.
    const std::string solid = "<SolidColorBrush Color=\"#0000FF\"/>";
    const Case cases[] = {
        {"attribute first: the child is passed over",
         "<Glyphs UnicodeString=\"a\" Fill=\"#FF0000\"><Glyphs.Fill>" + solid + "</Glyphs.Fill></Glyphs>", 1, 0xFF},
        {"child", "<Glyphs UnicodeString=\"a\"><Glyphs.Fill>" + solid + "</Glyphs.Fill></Glyphs>", 1, 0xFF0000},
        {"the first of two children",
         "<Glyphs UnicodeString=\"a\"><Glyphs.Fill>" + solid +
             "</Glyphs.Fill><Glyphs.Fill><SolidColorBrush Color=\"#00FF00\"/></Glyphs.Fill></Glyphs>",
         1, 0xFF0000},
        {"gradient",
         "<Glyphs UnicodeString=\"a\"><Glyphs.Fill><LinearGradientBrush StartPoint=\"0,0\" EndPoint=\"1,1\">"
         "<LinearGradientBrush.GradientStops><GradientStop Color=\"#FF0000\" Offset=\"0\"/>"
         "</LinearGradientBrush.GradientStops></LinearGradientBrush></Glyphs.Fill></Glyphs>",
         0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The second run is found only if the parser has consumed the first one's children up to
        // its end tag, including those it passes over.
        ASSERT_NO_FATAL_FAILURE(ParsePage(c.glyphs + "<Glyphs UnicodeString=\"next\"/>"));
        ASSERT_EQ(page_.objectCount, 2) << "the page reads on";
        // The flag is expected for the gradient as well, although its kind and colour stay 0. A
        // run in that state is sent with black text.
        EXPECT_EQ(RunAt(0).flags, static_cast<uint32_t>(GLYPHS_FILL_GIVEN));
        EXPECT_EQ(RunAt(0).fill.kind, c.kind);
        EXPECT_EQ(RunAt(0).fill.colour, c.colour);
        Close();
    }
}

TEST_F(GlyphsElementTest, RunsWithoutTextAreDroppedTheirFontKept) {
    ASSERT_NO_FATAL_FAILURE(ParsePage(
        "<Glyphs FontUri=\"/Fonts/a.ttf\" OriginX=\"5\"/>"
        "<Glyphs Indices=\"3;4\"/>"
        "<Glyphs UnicodeString=\"x\"><Glyphs.RenderTransform><MatrixTransform Matrix=\"1,0,0,1,0,0\"/>"
        "</Glyphs.RenderTransform><Glyphs.Clip><PathGeometry/></Glyphs.Clip><o:x xmlns:o=\"urn:o\"><Glyphs/></o:x>"
        "</Glyphs>"));
    // Two of the three outer runs are kept, as Indices alone counts as text. The Glyphs inside the
    // foreign element is passed over with it, whereas one placed directly in a run makes the
    // result XPS_UNUSABLE.
    ASSERT_EQ(page_.objectCount, 2);
    EXPECT_EQ(Str(RunAt(0).indices), u"3;4");
    EXPECT_EQ(RunAt(0).unicodeString.length, 0u);
    EXPECT_EQ(Str(RunAt(1).unicodeString), u"x");
    EXPECT_EQ(inst_->fontCount, 1) << "the dropped run's font stays defined";
}

TEST_F(GlyphsElementTest, ResultCodes) {
    struct Case {
        const char* what;
        std::string glyphs;
        int16_t result;
    };
    // The fourth case has its fill from the attribute, so its Glyphs.Fill child is not needed, yet
    // a Glyphs inside that child still fails the run.
    const Case cases[] = {
        {"a run", "<Glyphs UnicodeString=\"a\"><Glyphs.Clip/></Glyphs>", 0},
        {"a run without text", "<Glyphs/>", 0},
        {"a run in a run", "<Glyphs UnicodeString=\"a\"><Glyphs UnicodeString=\"b\"/></Glyphs>", XPS_UNUSABLE},
        {"a run in a second Glyphs.Fill",
         "<Glyphs Fill=\"#000000\" UnicodeString=\"a\"><Glyphs.Fill><Glyphs/></Glyphs.Fill></Glyphs>", XPS_UNUSABLE},
        {"a brush property in Glyphs.Fill",
         "<Glyphs UnicodeString=\"a\"><Glyphs.Fill><Path.Fill/></Glyphs.Fill></Glyphs>", XPS_UNUSABLE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The Path after the run gives NextTag something to find, which shows exactly where the
        // parser stopped.
        EXPECT_EQ(ParseFirstGlyphs(c.glyphs + "<Path Data=\"M 0,0\"/>"), c.result);
        if (c.result == 0) {
            UTXMLTAG next = NextTag();
            EXPECT_TRUE(IsXpsTag(&next, TAG_PATH) && !IsEndTag(&next)) << "the run's end tag was read";
            EXPECT_EQ(inst_->stack.depth, 0) << "and popped: only FixedPage is open";
        } else {
            EXPECT_EQ(page_.objectCount, 0);
        }
        Close();
    }
}

TEST_F(GlyphsElementTest, NumbersThatDoNotReadFailTheRun) {
    for (const char* attribute : {"OriginX", "OriginY", "FontRenderingEmSize"}) {
        SCOPED_TRACE(attribute);
        std::string bad = std::string("<Glyphs UnicodeString=\"b\" ") + attribute + "=\"abc\"/>";
        EXPECT_NE(ParseFirstGlyphs(bad), 0);
        EXPECT_EQ(page_.objectCount, 0);
        Close();

        // Within a page: the runs before it stay, nothing after it is read.
        ASSERT_NO_FATAL_FAILURE(ParsePage("<Glyphs UnicodeString=\"a\"/>" + bad + "<Glyphs UnicodeString=\"c\"/>"));
        // One object means that "a" was stored before the failure and that "c", though well
        // formed, was not reached.
        ASSERT_EQ(page_.objectCount, 1);
        EXPECT_EQ(Str(RunAt(0).unicodeString), u"a");
        Close();
    }
}

// Every allocation of a run in turn fails: the run is either kept whole or
// gone with all it held, and the page's list never half grown.
TEST_F(GlyphsElementTest, AllocationFailuresLoseNothing) {
    // Each of these attributes, and the fill child, is here to bring in further allocations that
    // can fail.
    const std::string glyphs =
        "<Glyphs Name=\"n\" FontUri=\"/Fonts/a.ttf\" UnicodeString=\"uv\" Indices=\"1\" "
        "FixedPage.NavigateUri=\"u\" DeviceFontName=\"d\"><Glyphs.Fill><SolidColorBrush Color=\"#123456\"/>"
        "</Glyphs.Fill></Glyphs>";
    // Each turn starts from a fresh package and lets a later allocation fail, until n is larger
    // than the number of allocations the run makes.
    for (long n = 1;; n++) {
        SCOPED_TRACE(n);
        int16_t result = ParseFirstGlyphs(glyphs, n);
        // A result of 0 does not prove that nothing failed, because a run may be kept without its
        // font or its navigate uri. Only when both are present has the loop gone past the last
        // allocation.
        if (result == 0) {
            ASSERT_EQ(page_.objectCount, 1);
            if (RunAt(0).fontIndex == 0 && Str(RunAt(0).navigateUri) == u"u") {
                // No allocation failed: every one has been tried.
                EXPECT_GT(n, 8);
                break;
            }
        } else {
            EXPECT_EQ(result, XPS_NOMEMORY);
            EXPECT_EQ(page_.objectCount, 0);
            EXPECT_EQ(page_.objects, nullptr);
        }
        // The comparison must come before Close: liveBefore_ was counted with the reader and the
        // stack still held, and Close would release those too.
        ReleasePageAndFonts();
        EXPECT_EQ(XpsHeapLiveBlocks(), liveBefore_);
        Close();
    }
}

}  // namespace
