// Glyph runs as the host receives them: the calls of one run in order, and
// the characters decoded from UnicodeString or taken from Indices.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "filter/instance.h"
#include "filter/output.h"
#include "glyphs/glyph_text.h"
#include "glyphs/glyphs.h"
#include "support/package_writer.h"
#include "support/recording_host.h"
#include "support/ttf_builder.h"

namespace {

using Calls = std::vector<std::string>;

// An instance whose output routines log their calls as the trace does.
class Output {
public:
    // The routines are static and find their object through user1, so the instance holds this
    // object's address. The value 99 in user2 lets Of check that both user values are passed on
    // unchanged.
    Output() : inst_(new XpsInstance()) {
        inst_->user1 = reinterpret_cast<SOUSER>(this);
        inst_->user2 = 99;
        Set(SLOT_EMITCHAR, &Char);
        Set(SLOT_EMITSPECIALCHAR, &SpecialChar);
        Set(SLOT_SELECTFONT, &SelectFont);
        Set(SLOT_EMITDRAWITEM, &DrawItem);
        Set(SLOT_EMITDRAWCONTROL, &DrawControl);
        Set(SLOT_SETTEXTCOLOR, &TextColor);
        Set(SLOT_SETCHARATTR, &CharAttr);
    }
    // The table was made with new[] in SetFonts, so it is deleted here, before the member inst_ is
    // destroyed.
    ~Output() { delete[] inst_->fonts; }

    // A font table of the given ids (the uri texts are not read here).
    void SetFonts(std::vector<uint32_t> ids) {
        // A font's position in ids is the fontIndex a run uses to name it: after {0x10004,
        // 0x10005}, index 1 selects 0x10005. An earlier table is replaced.
        delete[] inst_->fonts;
        inst_->fonts = new FontEntry[ids.size()]();
        for (size_t i = 0; i < ids.size(); i++) inst_->fonts[i].fontId = ids[i];
        inst_->fontCount = static_cast<int32_t>(ids.size());
    }
    XpsInstance* inst() { return inst_.get(); }
    // Hands over the calls logged so far and leaves the log empty, so a second Take returns only
    // what came later.
    Calls Take() { return std::exchange(calls_, {}); }

private:
    template <typename Routine>
    void Set(int slot, Routine routine) {
        // The cast drops the routine's signature, so the compiler cannot check it. The parameters
        // of the static functions below must match those the output code uses when it calls
        // through the slot.
        inst_->routines[slot] = reinterpret_cast<SORTN>(routine);
    }
    static Output* Of(SOUSER user1, SOUSER user2) {
        EXPECT_EQ(user2, 99u);
        return reinterpret_cast<Output*>(user1);
    }
    static int32_t Char(uint16_t ch, SOUSER u1, SOUSER u2) {
        Of(u1, u2)->calls_.push_back("SoEmitChar " + std::to_string(ch));
        return 0;
    }
    static int32_t SpecialChar(uint16_t code, SOUSER u1, SOUSER u2) {
        Of(u1, u2)->calls_.push_back("SoEmitSpecialChar " + std::to_string(code));
        return 0;
    }
    static int32_t SelectFont(uint32_t id, SOUSER u1, SOUSER u2) {
        char text[32];
        snprintf(text, sizeof text, "SoSelectFont 0x%X", id);
        Of(u1, u2)->calls_.push_back(text);
        return 0;
    }
    static int32_t DrawItem(uint16_t code, uint16_t size, const void* data, SOUSER u1, SOUSER u2) {
        EXPECT_EQ(code, SO_TEXTORIGIN);
        std::string line = "SoEmitDrawItem SoTextOrigin " + std::to_string(size);
        // Logs the item as 32-bit numbers, so a size of 16 gives four of them. Each is copied out
        // with memcpy, which needs no particular alignment of data.
        for (uint16_t at = 0; at + 4 <= size; at += 4) {
            int32_t field;
            std::memcpy(&field, static_cast<const char*>(data) + at, 4);
            line += " " + std::to_string(field);
        }
        Of(u1, u2)->calls_.push_back(line);
        return 0;
    }
    static int32_t DrawControl(uint16_t code, uint32_t z1, uint32_t z2, SOUSER u1, SOUSER u2) {
        // A code other than these two is logged as its number, so an unexpected call shows up in
        // the compared list.
        std::string name = code == SO_TEXTBEGIN ? "SoTextBegin"
                           : code == SO_TEXTEND ? "SoTextEnd"
                                                : std::to_string(code);
        Of(u1, u2)->calls_.push_back("SoEmitDrawControl " + name + " " + std::to_string(z1) + " " + std::to_string(z2));
        return 0;
    }
    static int32_t TextColor(uint32_t zero, uint32_t colour, SOUSER u1, SOUSER u2) {
        char text[48];
        snprintf(text, sizeof text, "SoSetTextColor %u 0x%08X", zero, colour);
        Of(u1, u2)->calls_.push_back(text);
        return 0;
    }
    static int32_t CharAttr(uint32_t attribute, uint32_t value, uint32_t onOff, uint32_t zero, SOUSER u1, SOUSER u2) {
        Of(u1, u2)->calls_.push_back("SoSetCharAttr " + std::to_string(attribute) + " " + std::to_string(value) + " " +
                                     std::to_string(onOff) + " " + std::to_string(zero));
        return 0;
    }

    std::unique_ptr<XpsInstance> inst_;
    Calls calls_;
};

// A record's attribute string over a test's text; the record is never released.
AttributeString Text(const std::u16string& text) {
    // Only the pointer is stored, so the string must outlive the record; the tests keep theirs in
    // named variables. The length counts the closing zero, as in records read from a page.
    return AttributeString{static_cast<uint32_t>(text.size() + 1), const_cast<char16_t*>(text.c_str())};
}

GlyphRunRecord NewRun() {
    GlyphRunRecord run{};
    // Zero would select the first font of the table, so a run without a font needs -1.
    run.fontIndex = -1;
    return run;
}

// The origin comes before SoTextBegin, then colour, font and em size, then the characters 72 and
// 105 for "Hi". The order matters, since the tests compare the lists call by call.
const Calls kExampleRun = {
    "SoEmitDrawItem SoTextOrigin 16 10 -3 24 0",
    "SoEmitDrawControl SoTextBegin 0 0",
    "SoSetTextColor 0 0x000000FF",
    "SoSelectFont 0x10000",
    "SoSetCharAttr 9 12 0 0",
    "SoEmitChar 72",
    "SoEmitChar 105",
    "SoEmitDrawControl SoTextEnd 0 0",
    "SoEmitSpecialChar 14",
};

TEST(GlyphOutputTest, ExampleRunCallByCall) {
    Output out;
    out.SetFonts({0x10000});
    std::u16string hi = u"Hi";
    GlyphRunRecord run = NewRun();
    run.flags = GLYPHS_FILL_GIVEN;
    run.fill = BrushRecord{BRUSH_SOLID, 0x000000FF};
    run.fontIndex = 0;
    run.emSize = 12;
    run.originX = 10.7;
    run.originY = -3.2;
    run.unicodeString = Text(hi);
    EmitGlyphRun(&run, out.inst());
    EXPECT_EQ(out.Take(), kExampleRun);
}

TEST(GlyphOutputTest, ExampleRunThroughAStream) {
    // The values differ from the record in the test above but must give the same calls: the em
    // size 12.9 is cut to 12, "#FF0000" is stored as 0x000000FF, and the page's first font gets
    // the id 0x10000.
    std::string page = xpstest::FixedPage(
        "<Glyphs FontUri=\"/Fonts/a.ttf\" UnicodeString=\"Hi\" Fill=\"#FF0000\" FontRenderingEmSize=\"12.9\" "
        "OriginX=\"10.7\" OriginY=\"-3.2\"/>");
    std::vector<std::string> lines = xpstest::TraceStream(
        xpstest::MakeXps({{page}}, {{"Fonts/a.ttf", xpstest::MakeTrueType(xpstest::FontOptions())}}));
    // The stream also logs calls from outside the run, so the comparison starts at the run's
    // origin call.
    auto begin = std::find(lines.begin(), lines.end(), kExampleRun[0]);
    ASSERT_NE(begin, lines.end());
    // Takes one line more than the run has, to pin down the call that follows it. The minimum
    // keeps the range inside the trace if that ends early.
    Calls run(begin, begin + std::min<ptrdiff_t>(lines.end() - begin, kExampleRun.size() + 1));
    Calls expected = kExampleRun;
    expected.push_back("SoEmitBreak 10 0");
    EXPECT_EQ(run, expected);
}

TEST(GlyphOutputTest, OnlyWhatTheRunGives) {
    struct Case {
        const char* what;
        void (*change)(GlyphRunRecord&);
        Calls between;  // the calls after SoTextBegin, before the characters
    };
    // Most cases change one thing in an empty run, which shows that each call depends on its own
    // field or flag. The flags decide: a colour or a bold bit without its flag sends nothing. Once
    // a style is given, two calls go out, value 2 for bold and 3 for italic, each with its on or
    // off, so that "None" turns both off.
    const Case cases[] = {
        {"nothing given", [](GlyphRunRecord&) {}, {}},
        {"fill without a colour is black",
         [](GlyphRunRecord& r) { r.flags = GLYPHS_FILL_GIVEN; },
         {"SoSetTextColor 0 0x00000000"}},
        {"colour without the fill flag",
         [](GlyphRunRecord& r) {
             r.fill = {BRUSH_SOLID, 0xFF};
         },
         {}},
        {"font index of the table", [](GlyphRunRecord& r) { r.fontIndex = 1; }, {"SoSelectFont 0x10005"}},
        {"font index -1", [](GlyphRunRecord& r) { r.fontIndex = -1; }, {}},
        {"font index past the table", [](GlyphRunRecord& r) { r.fontIndex = 2; }, {}},
        {"em size", [](GlyphRunRecord& r) { r.emSize = 7; }, {"SoSetCharAttr 9 7 0 0"}},
        {"style None",
         [](GlyphRunRecord& r) { r.flags = GLYPHS_STYLE_GIVEN; },
         {"SoSetCharAttr 8 2 0 0", "SoSetCharAttr 8 3 0 0"}},
        {"bold",
         [](GlyphRunRecord& r) { r.flags = GLYPHS_STYLE_GIVEN | GLYPHS_BOLD; },
         {"SoSetCharAttr 8 2 1 0", "SoSetCharAttr 8 3 0 0"}},
        {"bold italic",
         [](GlyphRunRecord& r) { r.flags = GLYPHS_STYLE_GIVEN | GLYPHS_BOLD | GLYPHS_ITALIC; },
         {"SoSetCharAttr 8 2 1 0", "SoSetCharAttr 8 3 1 0"}},
        {"bold bit without the style flag", [](GlyphRunRecord& r) { r.flags = GLYPHS_BOLD; }, {}},
        {"everything in order",
         [](GlyphRunRecord& r) {
             r.flags = GLYPHS_FILL_GIVEN | GLYPHS_STYLE_GIVEN | GLYPHS_ITALIC;
             r.fill = {BRUSH_SOLID, 0x00563412};
             r.fontIndex = 0;
             // The attribute's value is logged as an unsigned 32-bit number, so -4 appears as
             // 4294967296 - 4 = 4294967292.
             r.emSize = -4;
         },
         {"SoSetTextColor 0 0x00563412", "SoSelectFont 0x10004", "SoSetCharAttr 9 4294967292 0 0",
          "SoSetCharAttr 8 2 0 0", "SoSetCharAttr 8 3 1 0"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Output out;
        out.SetFonts({0x10004, 0x10005});
        GlyphRunRecord run = NewRun();
        c.change(run);
        // With no text, the opening and closing calls are still sent, so they can be the same for
        // all the cases.
        EmitGlyphRun(&run, out.inst());  // no text at all
        Calls expected = {"SoEmitDrawItem SoTextOrigin 16 0 0 24 0", "SoEmitDrawControl SoTextBegin 0 0"};
        expected.insert(expected.end(), c.between.begin(), c.between.end());
        expected.push_back("SoEmitDrawControl SoTextEnd 0 0");
        expected.push_back("SoEmitSpecialChar 14");
        EXPECT_EQ(out.Take(), expected);
    }
}

TEST(GlyphOutputTest, OriginIsTruncatedTowardZero) {
    struct Case {
        double x, y;
        const char* origin;
    };
    // Rounding down would turn -0.9 into -1, and rounding to nearest would turn 10.7 into 11. 1e20
    // does not fit in 32 bits, and converting it directly would be undefined in C++, so the
    // nearest end of the range is expected.
    const Case cases[] = {
        {10.7, -3.2, "10 -3"}, {-0.9, 0.9, "0 0"}, {1e20, -1e20, "2147483647 -2147483648"},  // the 32-bit range's ends
    };
    for (const Case& c : cases) {
        Output out;
        GlyphRunRecord run = NewRun();
        run.originX = c.x;
        run.originY = c.y;
        EmitGlyphRun(&run, out.inst());
        EXPECT_EQ(out.Take().front(), std::string("SoEmitDrawItem SoTextOrigin 16 ") + c.origin + " 24 0");
    }
}

// Keeps the calls that begin with "SoEmitChar " and reads the number after those 11 characters.
// SoEmitSpecialChar does not match, so the call that closes a run is left out.
std::vector<uint32_t> CharsOf(const Calls& calls) {
    std::vector<uint32_t> chars;
    for (const std::string& call : calls)
        if (call.rfind("SoEmitChar ", 0) == 0) chars.push_back(static_cast<uint32_t>(std::stoul(call.substr(11))));
    return chars;
}

// Gives one number for each UTF-16 unit, so U+1F600 counts as two: 0xD83D and 0xDE00.
std::vector<uint32_t> Units(const std::u16string& text) { return std::vector<uint32_t>(text.begin(), text.end()); }

TEST(GlyphOutputTest, UnicodeStringDecoding) {
    struct Case {
        std::u16string text;  // as written in the markup
        std::u16string sent;
    };
    // A reference runs from "&" to the next ";", so "&&lt;" is a single unknown one and is dropped
    // whole. Without a ";" the rest of the text goes with it, as in "a&bc". A leading "{}" is
    // removed, but only at the very start. In "&#38;lt;" the decoded "&" is not looked at again,
    // so "&lt;" is sent as text.
    const Case cases[] = {
        {u"A&lt;B&amp;C", u"A<B&C"},
        {u"&gt;&amp;", u">&"},
        {u"&#x41;&#66;", u"AB"},
        {u"&#x1F600;", u"\U0001F600"},  // two surrogate units
        {u"&#128512;", u"\U0001F600"},
        {u"&#x10FFFF;", u"\U0010FFFF"},
        {u"&#x110000;z", u"z"},  // no such character
        {u"&#0;", u""},
        {u"&#x;", u""},
        {u"&#65", u""},          // no ";"
        {u"&#X41;", u"41;"},     // the "x" is lower case only
        {u"&#38;lt;", u"&lt;"},  // decoded once
        {u"&quot;x", u"\"x"},
        {u"&apos;s", u"'s"},
        {u"&nbsp;x", u"x"},  // other entities are dropped
        {u"&LT;x", u"x"},
        {u"a&lt", u"a"},
        {u"&amp", u""},
        {u"&&lt;b", u"b"},
        {u"{}{abc}", u"{abc}"},
        {u"{}", u""},
        {u"{x}", u"{x}"},
        {u"a{}b", u"a{}b"},
        {u"x&y", u"x"},
        {u"a&bc", u"a"},
        {u"&", u""},
        {u"\U0001F600!", u"\U0001F600!"},  // units as they are
        {u"", u""},
    };
    for (const Case& c : cases) {
        // Narrowing the units loses their high bits, which is harmless because this string is used
        // only in the trace message.
        std::string shown(c.text.begin(), c.text.end());
        SCOPED_TRACE(shown);
        Output out;
        EmitUnicodeString(c.text.c_str(), static_cast<uint32_t>(c.text.size() + 1), out.inst());
        EXPECT_EQ(CharsOf(out.Take()), Units(c.sent));
    }
}

// Long texts are looked through several units at a time: a reference or a
// zero unit must be found wherever it stands, every other unit sent once.
TEST(GlyphOutputTest, UnicodeStringReferencesAtEveryPosition) {
    struct Insert {
        std::u16string written;
        std::u16string sent;
    };
    // The zero unit needs the count constructor, because a literal would end at the zero and give
    // an empty string. The text after it is still expected, so it is the length passed in, not a
    // zero, that ends the text.
    const Insert inserts[] = {{u"&lt;", u"<"}, {u"&#x42;", u"B"}, {std::u16string(1, u'\0'), u""}, {u"&x;", u""}};
    for (const Insert& insert : inserts) {
        for (size_t size = 0; size <= 40; size++) {
            for (size_t at = 0; at <= size; at++) {
                std::u16string plain;
                // The letters follow the alphabet and start again after 26, so a unit lost,
                // doubled or moved changes the result. None of them can be taken for part of a
                // reference.
                for (size_t i = 0; i < size; i++) plain += static_cast<char16_t>(u'a' + i % 26);
                std::u16string text = plain.substr(0, at) + insert.written + plain.substr(at);
                SCOPED_TRACE(testing::Message() << "size " << size << " at " << at);
                Output out;
                EmitUnicodeString(text.c_str(), static_cast<uint32_t>(text.size() + 1), out.inst());
                EXPECT_EQ(CharsOf(out.Take()), Units(plain.substr(0, at) + insert.sent + plain.substr(at)));
            }
        }
    }
}

TEST(GlyphOutputTest, IndicesAsGlyphCodes) {
    struct Case {
        std::u16string text;
        std::vector<uint32_t> sent;
    };
    // Entries are parted by ";", and the code is the number before the first comma, after a part
    // in parentheses that is skipped: "(1:2)12,34;56" gives 12 and 56. An entry with no number
    // there sends nothing. 65601 is 65536 + 65 and so gives 65. The low 16 bits of 99999999999
    // would be 0xE7FF; expecting 0xFFFF means the number is capped while it is read.
    const Case cases[] = {
        {u"(1:2)12,34;56", {12, 56}},   {u";;7", {7}},  {u",50;3", {3}}, {u"0", {0}},
        {u"12,34,5,6;43,,1", {12, 43}}, {u"(2:1)", {}}, {u"(2:1", {}},   {u"65601", {65}},  // the low 16 bits
        {u"99999999999", {0xFFFF}},     {u"x;5", {5}},  {u"", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.text.begin(), c.text.end()));
        Output out;
        EmitGlyphIndices(c.text.c_str(), static_cast<uint32_t>(c.text.size() + 1), out.inst());
        EXPECT_EQ(CharsOf(out.Take()), c.sent);
    }
}

TEST(GlyphOutputTest, IndicesOnlyWithoutUnicodeString) {
    std::u16string text = u"ab";
    std::u16string indices = u"7;8";
    struct Case {
        bool unicode, glyphs;
        std::vector<uint32_t> sent;
    };
    // With both texts present only UnicodeString is sent, and Indices serves when it is absent.
    const Case cases[] = {
        {true, true, {'a', 'b'}}, {false, true, {7, 8}}, {true, false, {'a', 'b'}}, {false, false, {}}};
    for (const Case& c : cases) {
        Output out;
        GlyphRunRecord run = NewRun();
        if (c.unicode) run.unicodeString = Text(text);
        if (c.glyphs) run.indices = Text(indices);
        EmitGlyphRun(&run, out.inst());
        Calls calls = out.Take();
        EXPECT_EQ(CharsOf(calls), c.sent);
        // The closing call is expected in all four cases, even when there are no characters to
        // send.
        EXPECT_EQ(calls.back(), "SoEmitSpecialChar 14");
    }
}

}  // namespace
