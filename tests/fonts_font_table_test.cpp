// The font table over synthetic TrueType fonts in real packages: which fonts
// are accepted, which family name each defines, and what the table keeps.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "filter/instance.h"
#include "filter/output.h"
#include "fonts/font_table.h"
#include "host/pkg.h"
#include "support/package_writer.h"
#include "support/recording_host.h"
#include "support/ttf_builder.h"
#include "winheap/heap_control.h"

namespace {

using xpstest::FontName;
using xpstest::FontOptions;
using xpstest::MakeTrueType;
using xpstest::ObfuscateFont;
using xpstest::Utf16BE;

constexpr const char* kGuid = "0E4C5A6B-91D2-4F3E-8A7B-C1D2E3F40516";

struct Definition {
    uint32_t fontId;
    std::u16string name;
    bool operator==(const Definition&) const = default;
};

void PrintTo(const Definition& d, std::ostream* out) {
    *out << std::hex << "0x" << d.fontId << " \"";
    for (char16_t unit : d.name) {
        if (unit >= 0x20 && unit < 0x7F)
            *out << static_cast<char>(unit);
        else
            *out << "\\u" << static_cast<unsigned>(unit);
    }
    *out << "\"";
}

// One package with the given font parts, its first page part open as the
// page being parsed, and an instance whose SoDefineFont records.
class FontTableTest : public ::testing::Test {
protected:
    void Open(const std::vector<xpstest::ZipEntry>& fonts) {
        package_ = xpstest::MakeXps({{xpstest::FixedPage("")}}, fonts);
        file_ = PKGOpenMemoryIO(reinterpret_cast<const uint8_t*>(package_.data()), package_.size());
        ASSERT_NE(file_, nullptr);
        ASSERT_EQ(PKGInit(file_, &pkg_), 0);
        ASSERT_EQ(PKGOpenFileByType(&sequence_, 0, PKG_RELTYPE_FIXEDREPRESENTATION, pkg_), 0);
        ASSERT_EQ(PKGOpenFileByTarget(&page_.pagePart, u"/Documents/1/Pages/1.fpage", sequence_), 0);
        inst_.reset(new XpsInstance());
        inst_->position.nextFontId = FIRST_FONT_ID;
        inst_->routines[SLOT_DEFINEFONT] = reinterpret_cast<SORTN>(&RecordDefinition);
        inst_->user1 = reinterpret_cast<SOUSER>(this);
        inst_->user2 = 77;
    }

    // Ends the package and the instance; Open may be called again after it.
    void Close() {
        XpsHeapFailAt(0, 0);
        if (inst_) ReleaseFontTable(inst_.get());
        inst_.reset();
        if (page_.pagePart) PKGCloseFile(page_.pagePart);
        page_ = PageRecord{};
        if (sequence_) PKGCloseFile(sequence_);
        sequence_ = nullptr;
        if (pkg_) PKGDeinit(pkg_);
        pkg_ = nullptr;
        if (file_) file_->Close(file_);
        file_ = nullptr;
        definitions_.clear();
    }
    void TearDown() override { Close(); }

    static int32_t RecordDefinition(uint32_t fontId, uint16_t one, const char16_t* name, uint32_t length,
                                    uint32_t charSet, SOUSER user1, SOUSER user2) {
        auto* self = reinterpret_cast<FontTableTest*>(user1);
        EXPECT_EQ(one, 1);
        EXPECT_EQ(charSet, SO_CHARSET_UNICODE);
        EXPECT_EQ(user2, 77u);
        EXPECT_NE(name, nullptr);
        self->definitions_.push_back({fontId, std::u16string(name, length)});
        return 1;  // the result is not read
    }

    int32_t Find(const std::u16string& value) {
        return FindOrDefineFont(value.c_str(), value.size() + 1, &page_, inst_.get());
    }

    std::string package_;
    HIOFILE file_ = nullptr;
    PKGHANDLE pkg_ = nullptr;
    PKGFILE sequence_ = nullptr;
    PageRecord page_{};
    std::unique_ptr<XpsInstance> inst_;
    std::vector<Definition> definitions_;
};

std::u16string Widen(const std::string& ascii) { return std::u16string(ascii.begin(), ascii.end()); }

FontOptions Named(std::vector<FontName> names, uint16_t tables = 8) {
    FontOptions options;
    options.tables = tables;
    options.names = std::move(names);
    return options;
}

FontOptions With(FontOptions options, void (*change)(FontOptions&)) {
    change(options);
    return options;
}

struct FontCase {
    const char* what;
    std::string font;
    std::optional<std::u16string> name;  // none: refused
};

std::vector<FontCase> PlainFonts() {
    const FontOptions arial;
    return {
        {"8 tables", MakeTrueType(arial), u"Arial"},
        {"7 tables", MakeTrueType(Named(arial.names, 7)), std::nullopt},
        {"20 tables, name first",
         MakeTrueType(With(Named(arial.names, 20), [](FontOptions& s) { s.namePosition = 0; })), u"Arial"},
        {"platform 0, 11 bytes: 5 units big-endian", MakeTrueType(Named({{0, 3, 0, 1, Utf16BE(u"Hello") + "X"}})),
         u"Hello"},
        {"platform 0 beyond Latin", MakeTrueType(Named({{0, 3, 0, 1, Utf16BE(u"\u6587\u5b57")}})), u"\u6587\u5b57"},
        {"platform 1 bytes as units", MakeTrueType(Named({{1, 0, 0, 1, "Caf\xE9"}})), u"Caf\u00E9"},
        {"platform 3 read as UTF-16BE", MakeTrueType(Named({{3, 1, 0x409, 1, Utf16BE(u"Segoe UI")}})), u"Segoe UI"},
        {"platform 2 one unit per byte", MakeTrueType(Named({{2, 0, 0, 1, "Old"}})), u"Old"},
        {"two family names: the first listed",
         MakeTrueType(Named({{1, 0, 0, 1, "First"}, {3, 1, 0x409, 1, Utf16BE(u"Second")}})), u"First"},
        {"two family names, Windows first",
         MakeTrueType(Named({{3, 1, 0x407, 1, Utf16BE(u"Zweite")}, {1, 0, 0, 1, "Mac"}})), u"Zweite"},
        {"family after other names",
         MakeTrueType(Named({{1, 0, 0, 0, "(c)"}, {3, 1, 0x409, 2, Utf16BE(u"Bold")}, {1, 0, 0, 1, "Fam"}})), u"Fam"},
        {"zero-length name", MakeTrueType(Named({{1, 0, 0, 1, ""}})), u""},
        {"no family name", MakeTrueType(Named({{1, 0, 0, 2, "Regular"}, {3, 1, 0x409, 4, Utf16BE(u"Full")}})),
         std::nullopt},
        {"no name records", MakeTrueType(Named({})), std::nullopt},
        {"no name table", MakeTrueType(With(arial, [](FontOptions& s) { s.namePosition = 99; })), std::nullopt},
        {"name table offset 0", MakeTrueType(With(arial, [](FontOptions& s) { s.zeroNameOffset = true; })),
         std::nullopt},
        {"name table length 0", MakeTrueType(With(arial, [](FontOptions& s) { s.zeroNameLength = true; })),
         std::nullopt},
        {"name string past the end: end markers",
         MakeTrueType(With(Named({{1, 0, 0, 1, "Abc"}}), [](FontOptions& s) { s.nameStringShift = 5000; })),
         u"\uFFFF\uFFFF\uFFFF"},
        {"CFF OpenType", MakeTrueType(With(arial, [](FontOptions& s) { s.version = 0x4F54544F; })), std::nullopt},
        {"Macintosh 'true'", MakeTrueType(With(arial, [](FontOptions& s) { s.version = 0x74727565; })), std::nullopt},
        {"collection", MakeTrueType(With(arial, [](FontOptions& s) { s.version = 0x74746366; })), std::nullopt},
        {"cut off in the directory", MakeTrueType(arial).substr(0, 40), std::nullopt},
        {"empty part", "", std::nullopt},
    };
}

TEST_F(FontTableTest, PlainFonts) {
    for (const FontCase& c : PlainFonts()) {
        SCOPED_TRACE(c.what);
        Open({{"Resources/Fonts/font.ttf", c.font}});
        long live = XpsHeapLiveBlocks();
        int32_t index = Find(u"/Resources/Fonts/font.ttf");
        if (c.name) {
            EXPECT_EQ(index, 0);
            EXPECT_EQ(definitions_, (std::vector<Definition>{{FIRST_FONT_ID, *c.name}}));
            EXPECT_EQ(inst_->fontCount, 1);
        } else {
            EXPECT_EQ(index, -1);
            EXPECT_EQ(definitions_, std::vector<Definition>{});
            EXPECT_EQ(inst_->fontCount, 0);
            EXPECT_EQ(inst_->position.nextFontId, FIRST_FONT_ID) << "no id spent";
            EXPECT_EQ(inst_->refused.count, 1);
            EXPECT_EQ(XpsHeapLiveBlocks(), live + 2) << "only the refused value and its array kept";
        }
        Close();
    }
}

TEST_F(FontTableTest, ObfuscatedFontsNeedTheGuidOfTheirPartName) {
    const std::string guidName = std::string("Resources/Fonts/") + kGuid + ".odttf";
    for (const FontCase& c : PlainFonts()) {
        if (c.font.size() < 32) continue;
        // The obfuscated walk starts at the third record: a font whose name
        // table is listed first is refused.
        bool nameFirst = std::string(c.what).find("name first") != std::string::npos;
        struct Place {
            std::string part;
            bool accepted;
        };
        const Place places[] = {
            {guidName, c.name.has_value() && !nameFirst},
            {std::string("Resources/Fonts/") + kGuid, c.name.has_value() && !nameFirst},  // no extension
            {"Resources/Fonts/font.odttf", false},
            {std::string("Resources/Fonts/") + kGuid + "-x.odttf", false},  // too little after the last "-"
        };
        for (const Place& place : places) {
            SCOPED_TRACE(std::string(c.what) + " as " + place.part);
            Open({{place.part, ObfuscateFont(c.font, kGuid)}});
            int32_t index = Find(u"/" + Widen(place.part));
            if (place.accepted) {
                EXPECT_EQ(index, 0);
                EXPECT_EQ(definitions_, (std::vector<Definition>{{FIRST_FONT_ID, *c.name}}));
            } else {
                EXPECT_EQ(index, -1);
                EXPECT_EQ(definitions_, std::vector<Definition>{});
            }
            Close();
        }
    }
}

TEST_F(FontTableTest, ObfuscatedDirectoryWalkStartsAtTheThirdRecord) {
    struct Case {
        uint16_t tables;
        int namePosition;
        bool accepted;
    };
    const Case cases[] = {
        {8, 0, false}, {8, 1, false}, {8, 2, true}, {8, 7, true}, {7, 6, false}, {30, 29, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.tables << " tables, name at " << c.namePosition);
        FontOptions options;
        options.tables = c.tables;
        options.namePosition = c.namePosition;
        Open({{std::string("Resources/") + kGuid + ".odttf", ObfuscateFont(MakeTrueType(options), kGuid)}});
        EXPECT_EQ(Find(u"/Resources/" + Widen(kGuid) + u".odttf"), c.accepted ? 0 : -1);
        EXPECT_EQ(definitions_.size(), c.accepted ? 1u : 0u);
        Close();
    }
}

TEST_F(FontTableTest, KeyTextForms) {
    const std::string font = ObfuscateFont(MakeTrueType(FontOptions()), kGuid);
    struct Case {
        std::string part;
        bool accepted;
    };
    const Case cases[] = {
        {"f/0e4c5a6b-91d2-4f3e-8a7b-c1d2e3f40516.odttf", true},    // lower-case digits
        {"f/0E4C5A6B-91D2-4F3E-8A7B-C1D2E3F40516AB.odttf", true},  // surplus digits have no room and are ignored
        {"f/0E4C5A6B-91D2-4F3E-8A7B-C1D2E3F40516AB12345678.odttf", true},
        {"f/X-C1D2E3F40516.odttf", true},                         // only the last group matters
        {"f/C1D2E3F40516.odttf", false},                          // no "-" at all
        {"f/0E4C5A6B-91D2-4F3E-8A7B-C1D2E3F40517.odttf", false},  // another GUID
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.part);
        Open({{c.part, font}});
        EXPECT_EQ(Find(u"/" + Widen(c.part)), c.accepted ? 0 : -1);
        Close();
    }
}

TEST_F(FontTableTest, OneEntryPerValue) {
    Open({{"Resources/Fonts/a.ttf", MakeTrueType(Named({{1, 0, 0, 1, "Alpha"}}))},
          {"Resources/Fonts/b.ttf", MakeTrueType(Named({{1, 0, 0, 1, "Beta"}}))}});
    EXPECT_EQ(Find(u"/Resources/Fonts/a.ttf"), 0);
    EXPECT_EQ(Find(u"/Resources/Fonts/a.ttf"), 0);
    EXPECT_EQ(Find(u"/Resources/Fonts/b.ttf"), 1);
    EXPECT_EQ(Find(u"/Resources/Fonts/a.ttf"), 0);
    // Another spelling of the same part is another value, resolved against the page part.
    EXPECT_EQ(Find(u"../../../Resources/Fonts/a.ttf"), 2);
    EXPECT_EQ(Find(u"/Resources/Fonts/a.tt"), -1) << "a prefix is no match";
    EXPECT_EQ(Find(u"/Resources/Fonts/a.ttfx"), -1) << "nor is a longer value";
    EXPECT_EQ(FindOrDefineFont(u"/Resources/Fonts/a.ttf\0x", 24, &page_, inst_.get()), 0)
        << "a value ends at its first zero";
    EXPECT_EQ(definitions_,
              (std::vector<Definition>{
                  {FIRST_FONT_ID, u"Alpha"}, {FIRST_FONT_ID + 1, u"Beta"}, {FIRST_FONT_ID + 2, u"Alpha"}}));
    ASSERT_EQ(inst_->fontCount, 3);
    EXPECT_EQ(inst_->fonts[2].uri.length, 31u);
    EXPECT_EQ(std::u16string(inst_->fonts[2].uri.text), u"../../../Resources/Fonts/a.ttf");
    EXPECT_EQ(inst_->fonts[2].fontId, FIRST_FONT_ID + 2);
    EXPECT_EQ(inst_->position.nextFontId, FIRST_FONT_ID + 3);

    long live = XpsHeapLiveBlocks();
    ReleaseFontTable(inst_.get());
    EXPECT_EQ(inst_->fontCount, 0);
    EXPECT_EQ(inst_->fonts, nullptr);
    EXPECT_EQ(XpsHeapLiveBlocks(), live - 4) << "three texts and the array";
}

// Runs mostly repeat the font before them; whichever entry was found last,
// a value finds its own entry, and a value without its terminating zero
// still finds the first entry it begins.
TEST_F(FontTableTest, LookupsAfterAnyEntry) {
    Open({{"Resources/Fonts/a.ttf", MakeTrueType(Named({{1, 0, 0, 1, "Alpha"}}))},
          {"Resources/Fonts/b.ttf", MakeTrueType(Named({{1, 0, 0, 1, "Beta"}}))},
          {"Resources/Fonts/c.ttf", MakeTrueType(Named({{1, 0, 0, 1, "Gamma"}}))}});
    const char16_t* values[] = {u"/Resources/Fonts/a.ttf", u"/Resources/Fonts/b.ttf", u"/Resources/Fonts/c.ttf"};
    for (int32_t i = 0; i < 3; i++) ASSERT_EQ(Find(values[i]), i);
    for (int32_t last = 0; last < 3; last++) {
        for (int32_t i = 0; i < 3; i++) {
            ASSERT_EQ(Find(values[last]), last);
            EXPECT_EQ(Find(values[i]), i) << "after " << last;
            EXPECT_EQ(FindOrDefineFont(u"/Resources/Fonts/", 17, &page_, inst_.get()), 0) << "after " << i;
        }
    }
    EXPECT_EQ(inst_->fontCount, 3);
    EXPECT_EQ(definitions_.size(), 3u);
}

// A part that opens but is no accepted font does not change while the stream
// is open: its value is not read again. Any number of spellings reach one
// part, so the refused parts' bytes are bounded too; past the bound only the
// values already in the table are found.
TEST_F(FontTableTest, RefusedFontsAreReadOnceAndBounded) {
    std::string endless(1 << 20, '\0');
    endless.replace(0, 6, std::string("\x00\x01\x00\x00\xFF\xFF", 6));
    Open({{"Resources/Fonts/a.ttf", MakeTrueType(Named({{1, 0, 0, 1, "Alpha"}}))},
          {"Resources/Fonts/z.ttf", endless}});
    EXPECT_EQ(Find(u"/Resources/Fonts/a.ttf"), 0);
    for (int i = 0; i < 1000; i++) ASSERT_EQ(Find(u"/Resources/Fonts/z.ttf"), -1);
    EXPECT_EQ(inst_->refused.count, 1);
    EXPECT_EQ(inst_->refused.bytes, uint64_t(1) << 20) << "read once";

    for (int i = 1; i < 256; i++) ASSERT_EQ(Find(u"/Resources/x" + Widen(std::to_string(i)) + u"/../Fonts/z.ttf"), -1);
    EXPECT_EQ(inst_->refused.count, 256);
    EXPECT_EQ(Find(u"/Resources/Fonts/a.ttf"), 0) << "still in the table";
    EXPECT_EQ(Find(u"../../../Resources/Fonts/a.ttf"), -1) << "past the bound, not opened";
    EXPECT_EQ(definitions_, (std::vector<Definition>{{FIRST_FONT_ID, u"Alpha"}}));

    long live = XpsHeapLiveBlocks();
    ReleaseFontTable(inst_.get());
    EXPECT_EQ(inst_->refused.count, 0);
    EXPECT_EQ(inst_->refused.values, nullptr);
    EXPECT_EQ(inst_->refused.bytes, 0u);
    EXPECT_EQ(XpsHeapLiveBlocks(), live - 2 - 257) << "the table's text and array, the refused texts and array";
}

TEST_F(FontTableTest, MissingPartsAreTriedAgain) {
    Open({{"Resources/Fonts/a.ttf", MakeTrueType(FontOptions())}});
    EXPECT_EQ(FindOrDefineFont(nullptr, 5, &page_, inst_.get()), -1);
    EXPECT_EQ(FindOrDefineFont(u"", 0, &page_, inst_.get()), -1);
    EXPECT_EQ(FindOrDefineFont(u"/Resources/Fonts/a.ttf", 22, nullptr, inst_.get()), -1);
    PageRecord closed{};
    EXPECT_EQ(FindOrDefineFont(u"/Resources/Fonts/a.ttf", 22, &closed, inst_.get()), -1);
    for (int i = 0; i < 2; i++) EXPECT_EQ(Find(u"/Resources/Fonts/missing.ttf"), -1);
    EXPECT_EQ(Find(u"http://example.com/a.ttf"), -1);
    EXPECT_EQ(inst_->fontCount, 0);
    EXPECT_EQ(definitions_, std::vector<Definition>{});
    // The page part found the font all along.
    EXPECT_EQ(Find(u"/Resources/Fonts/a.ttf"), 0);
}

// Allocations of one definition, in order: the part reader's block and
// buffer, the name, the uri copy, the entry array.
class FontTableMemoryTest : public FontTableTest {
protected:
    void SetUp() override {
        Open({{"a.ttf", MakeTrueType(Named({{1, 0, 0, 1, "Alpha"}}))},
              {"b.ttf", MakeTrueType(Named({{1, 0, 0, 1, "Beta"}}))}});
        XpsHeapResetCounts();
        ASSERT_EQ(Find(u"/b.ttf"), 0);
        perCall_ = XpsHeapAllocationCount();
        ASSERT_GE(perCall_, 5);
        Close();
        Open({{"a.ttf", MakeTrueType(Named({{1, 0, 0, 1, "Alpha"}}))},
              {"b.ttf", MakeTrueType(Named({{1, 0, 0, 1, "Beta"}}))}});
    }
    // Fails the given allocation of the next definition, counted from its last.
    int32_t FindFailing(const std::u16string& value, long fromLast) {
        XpsHeapFailAt(perCall_ - fromLast, 0);
        int32_t index = Find(value);
        XpsHeapFailAt(0, 0);
        return index;
    }
    long perCall_ = 0;
};

TEST_F(FontTableMemoryTest, FailedUriCopySpendsAnIdButTakesNoIndex) {
    EXPECT_EQ(FindFailing(u"/a.ttf", 1), -1);
    EXPECT_EQ(inst_->fontCount, 0);
    EXPECT_EQ(Find(u"/b.ttf"), 0);
    EXPECT_EQ(Find(u"/a.ttf"), 1) << "tried again in full";
    EXPECT_EQ(definitions_,
              (std::vector<Definition>{
                  {FIRST_FONT_ID, u"Alpha"}, {FIRST_FONT_ID + 1, u"Beta"}, {FIRST_FONT_ID + 2, u"Alpha"}}));
    EXPECT_EQ(inst_->fonts[0].fontId, FIRST_FONT_ID + 1);
    EXPECT_EQ(inst_->fonts[1].fontId, FIRST_FONT_ID + 2);
}

TEST_F(FontTableMemoryTest, FailedGrowthLeavesTheTableAsItWas) {
    ASSERT_EQ(Find(u"/a.ttf"), 0);
    FontEntry* before = inst_->fonts;
    long live = XpsHeapLiveBlocks();
    EXPECT_EQ(FindFailing(u"/b.ttf", 0), -1);
    EXPECT_EQ(XpsHeapLiveBlocks(), live);
    EXPECT_EQ(inst_->fontCount, 1);
    EXPECT_EQ(inst_->fonts, before);
    EXPECT_EQ(std::u16string(inst_->fonts[0].uri.text), u"/a.ttf");
    EXPECT_EQ(inst_->position.nextFontId, FIRST_FONT_ID + 2) << "the id of the failed entry is spent";
    EXPECT_EQ(Find(u"/b.ttf"), 1);
    EXPECT_EQ(inst_->fonts[1].fontId, FIRST_FONT_ID + 2);
}

TEST_F(FontTableMemoryTest, EarlierFailuresDefineNothing) {
    for (long fromLast = 2; fromLast <= 4; fromLast++) {  // the name, the buffer, the reader's block
        SCOPED_TRACE(fromLast);
        long live = XpsHeapLiveBlocks();
        EXPECT_EQ(FindFailing(u"/a.ttf", fromLast), -1);
        EXPECT_EQ(XpsHeapLiveBlocks(), live);
        EXPECT_EQ(definitions_, std::vector<Definition>{});
        EXPECT_EQ(inst_->position.nextFontId, FIRST_FONT_ID);
    }
    EXPECT_EQ(Find(u"/a.ttf"), 0);
}

// Through a whole stream: fonts defined once per stream, in the order the
// pages first use them, before the drawing of that page.
TEST(FontTableStreamTest, FontsAcrossPagesAndDocuments) {
    auto glyphs = [](const std::string& font, const std::string& text) {
        return "<Glyphs FontUri=\"" + font +
               "\" FontRenderingEmSize=\"12\" OriginX=\"1\" OriginY=\"2\" UnicodeString=\"" + text + "\"/>";
    };
    std::string package =
        xpstest::MakeXps({{xpstest::FixedPage(glyphs("/Fonts/a.ttf", "a") + glyphs("/Fonts/b.ttf", "b")),
                           xpstest::FixedPage(glyphs("/Fonts/b.ttf", "b") + glyphs("/Fonts/missing.ttf", "m"))},
                          {xpstest::FixedPage(glyphs("../../../Fonts/c.ttf", "c") + glyphs("/Fonts/a.ttf", "a"))}},
                         {{"Fonts/a.ttf", MakeTrueType(Named({{1, 0, 0, 1, "Alpha"}}))},
                          {"Fonts/b.ttf", MakeTrueType(Named({{3, 1, 0x409, 1, Utf16BE(u"Beta")}}))},
                          {"Fonts/c.ttf", MakeTrueType(Named({{0, 3, 0, 1, Utf16BE(u"Gamma")}}))}});
    std::vector<std::string> lines = xpstest::TraceStream(package);
    std::vector<std::string> fonts;
    for (const std::string& line : lines) {
        if (line.rfind("SoDefineFont", 0) == 0 || line.rfind("SoSelectFont", 0) == 0)
            fonts.push_back(line);
        else if (line.rfind("SoEmitDrawingHeader", 0) == 0)
            fonts.push_back("SoEmitDrawingHeader");
        else if (line == "SoEmitDrawControl SoTextBegin 0 0")
            fonts.push_back("SoTextBegin");
    }
    EXPECT_EQ(fonts, (std::vector<std::string>{
                         "SoDefineFont 0x10000 1 \"Alpha\" 5 0x14B00000",
                         "SoDefineFont 0x10001 1 \"Beta\" 4 0x14B00000",
                         "SoEmitDrawingHeader",
                         "SoTextBegin",
                         "SoSelectFont 0x10000",
                         "SoTextBegin",
                         "SoSelectFont 0x10001",
                         "SoEmitDrawingHeader",  // the missing font defines nothing
                         "SoTextBegin",
                         "SoSelectFont 0x10001",
                         "SoTextBegin",  // and its run selects none
                         "SoDefineFont 0x10002 1 \"Gamma\" 5 0x14B00000",
                         "SoEmitDrawingHeader",
                         "SoTextBegin",
                         "SoSelectFont 0x10002",
                         "SoTextBegin",
                         "SoSelectFont 0x10000",
                     }));
}

// A directory and naming table spread over many small buffers read the same.
TEST(FontTableStreamTest, SmallBuffersReadTheSameNames) {
    FontOptions spread;
    spread.tables = 100;  // a directory of 1612 bytes
    spread.namePosition = 70;
    spread.names = {{1, 0, 0, 2, std::string(1000, 'x')}, {3, 1, 0x409, 1, Utf16BE(u"Spread Over Buffers")}};
    std::string font = MakeTrueType(spread);
    std::string page = xpstest::FixedPage("<Glyphs FontUri=\"/f.ttf\" UnicodeString=\"a\"/><Glyphs FontUri=\"/" +
                                          std::string(kGuid) + ".odttf\" UnicodeString=\"b\"/>");
    std::string package =
        xpstest::MakeXps({{page}}, {{"f.ttf", font}, {std::string(kGuid) + ".odttf", ObfuscateFont(font, kGuid)}});
    for (uint32_t kilobytes : {1u, 2u, 64u}) {
        SCOPED_TRACE(kilobytes);
        xpstest::StreamOptions options;
        options.globalOptions[UT_OPTION_PARTBUFFER] = kilobytes;
        EXPECT_EQ(xpstest::Grep(xpstest::TraceStream(package, options), "SoDefineFont"),
                  (std::vector<std::string>{"SoDefineFont 0x10000 1 \"Spread Over Buffers\" 19 0x14B00000",
                                            "SoDefineFont 0x10001 1 \"Spread Over Buffers\" 19 0x14B00000"}));
    }
}

}  // namespace
