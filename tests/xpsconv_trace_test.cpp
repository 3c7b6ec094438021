// The trace writer's edges: numbers of every length and sign, lines longer
// than the sink's and the file output's buffers, and lines that cross the
// file output's block boundary.
#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <string>
#include <vector>

#include "trace.h"

namespace {

class Lines : public xpshost::LineOutput {
public:
    void Line(std::string_view line) override { lines.emplace_back(line); }
    std::vector<std::string> lines;
};

TEST(TraceWriter, NumbersOfEveryLength) {
    const int32_t values[] = {0,     7,      9,      10,      99,       100,      999,     1000,
                              9999,  10000,  65535,  123456,  -1,       -9,       -10,     -9999,
                              -10000, INT32_MAX, INT32_MIN, 1000000000, -999999999};
    Lines output;
    xpshost::TraceSink sink(output);
    for (int32_t value : values) {
        SOPOINT point = {value, -7};
        sink.EmitDrawItem(SO_MOVETO, sizeof point, &point);
        EXPECT_EQ(output.lines.back(), "SoEmitDrawItem SoMoveTo 8 " + std::to_string(value) + " -7");
    }
    sink.EmitSectionKind(UINT32_MAX, 10000, 4294967);
    EXPECT_EQ(output.lines.back(), "SoEmitSectionKind 4294967295 10000 4294967");
    sink.SelectFont(0);
    EXPECT_EQ(output.lines.back(), "SoSelectFont 0x0");
    sink.SetTextColor(0, 0xFFFFFFFF);
    EXPECT_EQ(output.lines.back(), "SoSetTextColor 0 0xFFFFFFFF");
    sink.WrongUserValues("SoEmitChar", 0, UINTPTR_MAX);
    EXPECT_EQ(output.lines.back(),
              "! wrong user values in SoEmitChar 0x0 0x" + std::string(2 * sizeof(SOUSER), 'F'));
}

TEST(TraceWriter, LinesLongerThanAnyBuffer) {
    Lines output;
    xpshost::TraceSink sink(output);
    std::u16string name(100000, u'\u00e9');
    sink.DefineFont(0x10000, 1, name.data(), static_cast<uint32_t>(name.size()), SO_CHARSET_UNICODE);
    std::string escaped;
    for (size_t i = 0; i < name.size(); i++) escaped += "\\u00e9";
    ASSERT_EQ(output.lines.size(), 1u);
    EXPECT_EQ(output.lines[0], "SoDefineFont 0x10000 1 \"" + escaped + "\" 100000 0x14B00000");

    // The largest draw item: 16383 fields, each the longest number.
    std::vector<int32_t> fields(65532 / 4, INT32_MIN);
    sink.EmitDrawItem(SO_POLYPOINTS, 65532, fields.data());
    std::string expected = "SoEmitDrawItem SoPolyPoints 65532";
    for (size_t i = 0; i < fields.size(); i++) expected += " -2147483648";
    EXPECT_EQ(output.lines.back(), expected);
    sink.EmitBreak(SO_BREAK_OBJECT, 0);
    EXPECT_EQ(output.lines.back(), "SoEmitBreak 10 0");
}

TEST(TraceWriter, FileOutputKeepsEveryByteAcrossBlocks) {
    std::FILE* file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    std::string expected;
    {
        xpshost::FileLineOutput output(file);
        // Short lines of varying length, so that some end exactly at a block
        // boundary and some cross it, then lines as long as a block and longer.
        for (int i = 0; i < 20000; i++) {
            std::string line(static_cast<size_t>(i % 13), static_cast<char>('a' + i % 26));
            output.Line(line);
            expected += line + '\n';
        }
        for (size_t size : {size_t{65535}, size_t{65536}, size_t{65537}, size_t{300000}, size_t{0}}) {
            std::string line(size, 'x');
            output.Line(line);
            expected += line + '\n';
        }
        output.Line("last");
        expected += "last\n";
        EXPECT_TRUE(output.Flush());
    }
    std::rewind(file);
    std::string written;
    char block[4096];
    for (size_t got; (got = std::fread(block, 1, sizeof block, file)) > 0;) written.append(block, got);
    std::fclose(file);
    EXPECT_EQ(written.size(), expected.size());
    EXPECT_TRUE(written == expected);
}

}  // namespace
