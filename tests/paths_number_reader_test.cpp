// The path interpreter's own number reader against the utility library's:
// for every number form the same double to the bit, and the extent the
// geometry syntax gives it. The interpreter's source is built into this
// program so that its reader can be called directly.
#include <float.h>
#include <math.h>
#include <stddef.h>

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>

#include "filter/fidelity.h"
#include "filter/output.h"
#include "host/ut.h"
#include "paths/path_interpreter.h"

namespace reader {
#include "paths/path_interpreter.cpp"
}

namespace {

std::string Printable(const std::u16string& text) {
    std::string out;
    for (char16_t ch : text) out += ch < 0x80 && ch >= 0x20 ? char(ch) : '?';
    return out;
}

// The units the interpreter takes (-1: none), and its value equal to the
// utility reader's for the same text.
void ExpectNumber(const std::u16string& text, ptrdiff_t taken) {
    double value = 0;
    const char16_t* end = reader::ReadNumber(text.c_str(), &value);
    ASSERT_EQ(end == nullptr ? -1 : end - text.c_str(), taken) << Printable(text);
    if (end == nullptr) return;
    double expected = 0;
    ASSERT_EQ(UTXMLGetDouble(text.c_str(), &expected, nullptr), 0) << Printable(text);
    EXPECT_EQ(std::memcmp(&value, &expected, sizeof value), 0)
        << Printable(text) << ": " << value << " against " << expected;
}

// The readers of the loop for absolute commands against the interpreter's:
// where they take a number, the same extent and the same value 0 plus it,
// as an absolute command adds it, to the bit, and its truncation as the
// point; the whole-number reader takes only what is its own point, and
// hands back the unit after it.
void ExpectCoordinateReaders(const std::u16string& text) {
    double number = 0;
    const char16_t* end = reader::ReadNumber(text.c_str(), &number);
    double expected = 0.0 + number;
    int32_t whole = 0;
    char16_t unit = u'?';
    const char16_t* wholeEnd = reader::ReadWholeNumber(text.c_str(), &whole, &unit);
    if (wholeEnd != nullptr) {
        ASSERT_EQ(wholeEnd, end) << Printable(text);
        ASSERT_EQ(unit, *wholeEnd) << Printable(text);
        double value = whole;
        ASSERT_EQ(std::memcmp(&value, &expected, sizeof value), 0) << Printable(text);
    }
    int32_t point = 0;
    double exact = 0;
    const char16_t* coordinateEnd = reader::ReadCoordinate(text.c_str(), &point, &exact);
    ASSERT_EQ(coordinateEnd, end) << Printable(text);
    if (end == nullptr) return;
    ASSERT_EQ(std::memcmp(&exact, &expected, sizeof exact), 0) << Printable(text) << ": " << exact << " against "
                                                                 << expected;
    ASSERT_EQ(point, reader::PointCoordinate(expected)) << Printable(text);
}

TEST(PathNumberReader, TrickyForms) {
    const struct {
        std::u16string text;
        ptrdiff_t taken;
    } cases[] = {
        // Signs, zeros and points.
        {u"0", 1}, {u"-0", 2}, {u"+0", 2}, {u"007", 3}, {u"-.5", 3}, {u"+.5e1", 5}, {u"1.5", 3}, {u".5", 2},
        {u"0.0", 3}, {u"-0.0", 4},
        // A point or an exponent with no digits after it is not taken.
        {u"1.", 1}, {u"5.e3", 1}, {u"1e", 1}, {u"1e+", 1}, {u"1E-x", 1}, {u"1.5.5", 3}, {u"1e5e5", 3},
        // Whole numbers at 15 and 16 digits and at the 53-bit edge.
        {u"123456789012345", 15}, {u"1234567890123456", 16}, {u"9007199254740992", 16},
        {u"9007199254740993", 16}, {u"9007199254740993.0", 18}, {u"-9007199254740995", 17},
        // Nine and ten whole digits, and 15 and 16 digits with a point among them.
        {u"999999999", 9}, {u"-999999999,", 10}, {u"1234567890", 10}, {u"12345678.1234567", 16},
        {u"12345678.12345678", 17}, {u"-0.5e", 4}, {u"7.25E", 4},
        // 19 and 20 digits, where the gathered integer would wrap.
        {u"9999999999999999999", 19}, {u"18446744073709551616", 20}, {u"18446744073709551617.5", 22},
        {u"0000000000000000000000012.5", 27}, {u"12.00000000000000000000000000001", 32},
        // Fractions that round, and the 22 places an exact power of ten allows.
        {u"0.1", 3}, {u"0.3", 3}, {u"2.675", 5}, {u"1.0000000000000002", 18}, {u"0.1234567890123456789", 21},
        {u"0.0000000000000000000001", 24}, {u"0.00000000000000000000001", 25}, {u"4503599627370495.5", 18},
        {u"9007199254740991.9", 18},
        // Exponents, down to the subnormals and past the largest double.
        {u"1e5", 3}, {u"1E-5", 4}, {u"2.5e+10", 7}, {u"1e308", 5}, {u"1e309", 5}, {u"-1e400", 6},
        {u"4.9e-324", 8}, {u"2.4703282292062327e-324", 23}, {u"1e-400", 6}, {u"1e0000000000000000000005", 24},
        // What follows a number ends it.
        {u"12,5", 2}, {u"12-5", 2}, {u"12 5", 2}, {u"3L4", 1}, {u"0x10", 1}, {u"7\t", 1},
        // No number at all.
        {u"", -1}, {u"-", -1}, {u".", -1}, {u"+-1", -1}, {u"e5", -1}, {u" 1", -1}, {u"-.e1", -1}, {u"M", -1},
    };
    for (const auto& c : cases) {
        ExpectNumber(c.text, c.taken);
        ExpectCoordinateReaders(c.text);
    }

    // Long digit strings.
    ExpectNumber(u"1" + std::u16string(400, u'0'), 401);
    ExpectNumber(u"0." + std::u16string(400, u'0') + u"1", 403);
    ExpectNumber(std::u16string(300, u'9') + u".5", 302);
    ExpectNumber(u"0." + std::u16string(30, u'3'), 32);
}

// Generated numbers of every form, with and without something after them.
TEST(PathNumberReader, GeneratedFormsAgree) {
    std::mt19937 random(20261223);
    auto pick = [&](int n) { return static_cast<int>(random() % n); };
    auto digits = [&](std::u16string& text, int n) {
        for (int i = 0; i < n; i++) text += char16_t(u'0' + pick(10));
    };
    auto length = [&]() { return pick(10) < 6 ? pick(4) : pick(30); };
    const std::u16string after = u" ,-+.eE5xM";
    for (int i = 0; i < 200000; i++) {
        std::u16string text;
        if (pick(4) == 0) text += pick(2) ? u'-' : u'+';
        if (pick(8) == 0) text.append(pick(25), u'0');
        digits(text, length());
        if (pick(2)) {
            text += u'.';
            if (pick(8) == 0) text.append(pick(25), u'0');
            digits(text, length());
        }
        if (pick(5) == 0) {
            text += pick(2) ? u'e' : u'E';
            if (pick(2)) text += pick(2) ? u'-' : u'+';
            digits(text, pick(5));
        }
        if (pick(2)) text += after[pick(static_cast<int>(after.size()))];
        ExpectCoordinateReaders(text);
        if (HasFatalFailure()) return;
        double value = 0;
        const char16_t* end = reader::ReadNumber(text.c_str(), &value);
        if (end == nullptr) continue;
        double expected = 0;
        ASSERT_EQ(UTXMLGetDouble(text.c_str(), &expected, nullptr), 0) << Printable(text);
        ASSERT_EQ(std::memcmp(&value, &expected, sizeof value), 0) << Printable(text);
    }
}

}  // namespace
