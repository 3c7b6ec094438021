// The text sink's layout of runs into lines, fed the calls a module makes
// for each run, and its conversion of UTF-16 to UTF-8.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "text_sink.h"

namespace {

struct RunCall {
    int x, y;
    uint32_t em;  // 0: no size sent
    std::u16string units;
};

// One page of runs through a TextSink, as the module sends them.
std::string Layout(const std::vector<RunCall>& runs) {
    char* buffer = nullptr;
    size_t size = 0;
    std::FILE* out = open_memstream(&buffer, &size);
    {
        xpshost::TextSink sink(out);
        SODRAWINGHEADER header = {48, 0, 0, 816, 1056, 96, 96, 0, 0x00FFFFFF, 1, 0, 0};
        sink.EmitSectionKind(SO_SECTIONKIND_DRAWING, 0, 0);
        sink.EmitDrawingHeader(&header);
        sink.StreamSectionReturned(0);
        for (const RunCall& run : runs) {
            SOTEXTORIGIN origin = {run.x, run.y, 24, 0};
            sink.EmitDrawItem(SO_TEXTORIGIN, sizeof origin, &origin);
            sink.EmitDrawControl(SO_TEXTBEGIN, 0, 0);
            if (run.em != 0) sink.SetCharAttr(SO_ATTR_SIZE, run.em, 0, 0);
            for (char16_t unit : run.units) sink.EmitChar(unit);
            sink.EmitDrawControl(SO_TEXTEND, 0, 0);
            sink.EmitSpecialChar(SO_SPECIALCHAR_RUNEND);
            sink.EmitBreak(SO_BREAK_OBJECT, 0);
        }
        sink.EmitBreak(SO_BREAK_EOF, 0);
    }
    std::fclose(out);
    std::string text(buffer, size);
    std::free(buffer);
    return text;
}

TEST(TextLayout, RunsIntoLines) {
    struct Case {
        const char* what;
        std::vector<RunCall> runs;
        std::string text;
    } cases[] = {
        {"a word split over two runs stays one word",
         {{100, 50, 20, u"Hel"}, {133, 50, 20, u"lo"}}, "Hello\n"},
        {"a run well to the right gets a space",
         {{100, 50, 20, u"Hello"}, {200, 50, 20, u"world"}}, "Hello world\n"},
        {"no second space after a run's own",
         {{100, 50, 20, u"Hello "}, {200, 50, 20, u"world"}}, "Hello world\n"},
        {"a run left of the previous one on the same baseline",
         {{400, 50, 20, u"right"}, {100, 50, 20, u"left"}}, "right left\n"},
        {"a new baseline starts a new line",
         {{100, 50, 20, u"one"}, {100, 80, 20, u"two"}}, "one\ntwo\n"},
        {"raised text stays on its line",
         {{100, 50, 20, u"3"}, {113, 42, 12, u"rd"}, {124, 50, 20, u" floor"}}, "3rd floor\n"},
        {"runs of glyph indices are left out",
         {{100, 50, 20, u"text"}, {100, 80, 20, std::u16string{0x0003, 0x0024}}, {100, 110, 20, u"more"}},
         "text\nmore\n"},
        {"a glyph index 0 marks a run of indices too",
         {{100, 50, 20, std::u16string{0x0041, 0x0000}}}, ""},
        {"a lone surrogate marks a run of indices",
         {{100, 50, 20, std::u16string(1, u'\xD800')}}, ""},
        {"tabs and line breaks in a run become spaces, trailing spaces go",
         {{100, 50, 20, u"a\tb\nc  "}}, "a b c\n"},
        {"UTF-16 to UTF-8, pairs of surrogates joined",
         {{100, 50, 20, u"caf\u00e9 \u20ac \U0001F600"}}, "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80\n"},
        {"a run without a size", {{100, 50, 0, u"x"}, {300, 50, 0, u"y"}}, "x y\n"},
        {"an empty run adds nothing", {{100, 50, 20, u""}, {100, 80, 20, u"z"}}, "z\n"},
    };
    for (const Case& c : cases) EXPECT_EQ(Layout(c.runs), c.text) << c.what;
}

TEST(TextLayout, Utf8FromUtf16) {
    EXPECT_EQ(xpshost::Utf8FromUtf16(u"A\u00e9\u4e2d"), "A\xC3\xA9\xE4\xB8\xAD");
    EXPECT_EQ(xpshost::Utf8FromUtf16(u"\U00010348"), "\xF0\x90\x8D\x88");
    // Lone halves, in either order, each become U+FFFD.
    EXPECT_EQ(xpshost::Utf8FromUtf16(std::u16string(u"\xDC00\xD800", 2)), "\xEF\xBF\xBD\xEF\xBF\xBD");
    EXPECT_EQ(xpshost::Utf8FromUtf16(std::u16string(u"a\xD83D", 2)), "a\xEF\xBF\xBD");
}

}  // namespace
