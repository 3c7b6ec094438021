// Number readers, UTF-16 string helpers and global options.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "host/ut.h"

namespace {

TEST(GetDouble, Forms) {
    struct Case {
        const char16_t* text;
        int result;
        double value;
        int count;
    } cases[] = {
        {u"12", 0, 12, 2},
        {u"-3.5", 0, -3.5, 4},
        {u"+.25", 0, 0.25, 4},
        {u".5,1", 0, 0.5, 2},
        {u"  7 8", 0, 7, 3},  // leading spaces count
        {u"1e3", 0, 1000, 3},
        {u"2.5E-2x", 0, 0.025, 6},
        {u"1e+2", 0, 100, 4},
        {u"1e", 0, 1, 1},      // no exponent digits: the 'e' is not taken
        {u"1e+", 0, 1, 1},
        {u"3.", 0, 3, 1},      // a point needs digits after it
        {u"10-5", 0, 10, 2},   // a sign starts the next number
        {u"0.1", 0, 0.1, 3},
        {u"1234567890123456789", 0, 1234567890123456789.0, 19},
        {u"1e400", 0, HUGE_VAL, 5},
        {u"-1e400", 0, -HUGE_VAL, 6},
        {u"1e-400", 0, 0, 6},
        {u"0e99999", 0, 0, 7},
        {u"", 1, 0, 0},
        {u"   ", 1, 0, 0},
        {u"-", 1, 0, 0},
        {u".", 1, 0, 0},
        {u"+.e1", 1, 0, 0},
        {u"x1", 1, 0, 0},
        {u"e5", 1, 0, 0},
    };
    for (const Case& c : cases) {
        double value = -99;
        uint16_t count = 99;
        std::u16string t(c.text);
        std::string shown(t.begin(), t.end());
        EXPECT_EQ(c.result, UTXMLGetDouble(c.text, &value, &count) != 0) << shown;
        EXPECT_EQ(c.value, value) << shown;
        EXPECT_EQ(c.count, count) << shown;
    }
}

TEST(GetDouble, ExactAndBounded) {
    double value;
    // Correctly rounded, like the C library's strtod.
    EXPECT_EQ(0, UTXMLGetDouble(u"0.30000000000000004", &value, nullptr));
    EXPECT_EQ(0.30000000000000004, value);
    EXPECT_EQ(0, UTXMLGetDouble(u"816.0000000001", &value, nullptr));
    EXPECT_EQ(816.0000000001, value);
    // A long run of digits is read in full, and nothing past the zero.
    std::u16string longNumber = u"1" + std::u16string(300, u'0') + u".5";
    uint16_t count;
    EXPECT_EQ(0, UTXMLGetDouble(longNumber.c_str(), &value, &count));
    EXPECT_EQ(1e300, value);
    EXPECT_EQ(longNumber.size(), count);
    char16_t exact[3] = {u'4', u'2', 0};
    EXPECT_EQ(0, UTXMLGetDouble(exact, &value, &count));
    EXPECT_EQ(42, value);
    EXPECT_EQ(2, count);
    EXPECT_NE(0, UTXMLGetDouble(nullptr, &value, &count));
}

// Short decimals take a quicker route than long ones; both must round as
// strtod does, bit for bit, signed zeros included.
TEST(GetDouble, RoundsLikeStrtod) {
    uint64_t seed = 0x9E3779B97F4A7C15ull;
    auto next = [&seed](uint32_t bound) {
        seed = seed * 6364136223846793005ull + 1442695040888963407ull;
        return static_cast<uint32_t>((seed >> 33) % bound);
    };
    for (int n = 0; n < 200000; ++n) {
        std::string text;
        if (next(3) == 0) text += next(2) ? '-' : '+';
        uint32_t digits = 1 + next(24);
        uint32_t point = next(digits + 2);  // past the end: no point
        for (uint32_t d = 0; d < digits; ++d) {
            if (d == point && d > 0) text += '.';
            text += static_cast<char>('0' + (next(4) == 0 ? 0 : next(10)));
        }
        if (next(3) == 0) {
            text += next(2) ? 'e' : 'E';
            int exponent = static_cast<int>(next(70)) - 35;
            text += std::to_string(exponent);
        }
        std::u16string wide(text.begin(), text.end());
        double value = 0;
        uint16_t count = 0;
        ASSERT_EQ(0, UTXMLGetDouble(wide.c_str(), &value, &count)) << text;
        double expected = std::strtod(text.c_str(), nullptr);
        uint64_t a, b;
        std::memcpy(&a, &value, 8);
        std::memcpy(&b, &expected, 8);
        ASSERT_EQ(b, a) << text;
        ASSERT_EQ(text.size(), count) << text;
    }
}

TEST(DecimalAndHex, DigitsCountAndSaturation) {
    struct Case {
        const char16_t* text;
        bool hex;
        uint32_t value;
        int count;
    } cases[] = {
        {u"65;", false, 65, 2},
        {u"0", false, 0, 1},
        {u"4294967295", false, 0xFFFFFFFFu, 10},
        {u"4294967296", false, 0xFFFFFFFFu, 10},
        {u"99999999999999999999999", false, 0xFFFFFFFFu, 23},
        {u";", false, 0, 0},
        {u"", false, 0, 0},
        {u"-1", false, 0, 0},
        {u" 1", false, 0, 0},
        {u"41;", true, 0x41, 2},
        {u"aBcD", true, 0xABCD, 4},
        {u"FFFFFFFF", true, 0xFFFFFFFFu, 8},
        {u"123456789", true, 0xFFFFFFFFu, 9},
        {u"g", true, 0, 0},
        {u"1F600;", true, 0x1F600, 5},
    };
    for (const Case& c : cases) {
        uint32_t value = 7;
        uint16_t count = 7;
        std::u16string t(c.text);
        std::string shown(t.begin(), t.end());
        int16_t rc = c.hex ? UTXMLHexToDW(c.text, &value, &count) : UTXMLGetDecDWord(c.text, &value, &count);
        EXPECT_EQ(0, rc) << shown;
        EXPECT_EQ(c.value, value) << shown;
        EXPECT_EQ(c.count, count) << shown;
    }
}

TEST(Strings, Compare) {
    EXPECT_EQ(0, UTwsstrcmp(u"Width", "Width"));
    EXPECT_NE(0, UTwsstrcmp(u"Width", "Widt"));
    EXPECT_NE(0, UTwsstrcmp(u"Widt", "Width"));
    EXPECT_NE(0, UTwsstrcmp(u"width", "Width"));
    EXPECT_EQ(0, UTwsstrcmp(u"", ""));
    EXPECT_NE(0, UTwsstrcmp(u"\u00E9", "\xC3\xA9"));  // units against bytes, no decoding
    EXPECT_EQ(0, UTwsstrcmp(u"\u00E9", "\xE9"));
    EXPECT_NE(0, UTwsstrcmp(u"\u0157", "W"));          // no truncation to a byte

    EXPECT_EQ(0, UTwstrncmp(u"abcdef", u"abcxyz", 3));
    EXPECT_NE(0, UTwstrncmp(u"abcdef", u"abcxyz", 4));
    EXPECT_EQ(0, UTwstrncmp(u"ab", u"ab", 10));  // stops at the zero
    EXPECT_NE(0, UTwstrncmp(u"ab", u"abc", 10));
    EXPECT_EQ(0, UTwstrncmp(u"x", u"y", 0));
}

TEST(Strings, CopyStopsAfterTheZero) {
    char16_t buffer[8];
    std::fill(std::begin(buffer), std::end(buffer), u'#');
    EXPECT_EQ(buffer, UTwstrncpy(buffer, u"abc", 8));
    EXPECT_EQ(std::u16string(u"abc"), std::u16string(buffer));
    EXPECT_EQ(u'#', buffer[4]);  // nothing written after the zero
    std::fill(std::begin(buffer), std::end(buffer), u'#');
    UTwstrncpy(buffer, u"abcdef", 3);
    EXPECT_EQ(std::u16string(u"abc###"), std::u16string(buffer, 6));
}

TEST(GlobalOptions, SetGetRemove) {
    unsigned char area[16] = {};
    uint32_t size = sizeof area;
    EXPECT_NE(0, UTGetGlobalOption(UT_OPTION_PARTBUFFER, area, &size));

    uint32_t sixteen = 16;
    ASSERT_EQ(0, UTSetGlobalOption(UT_OPTION_PARTBUFFER, &sixteen, sizeof sixteen));
    size = sizeof area;
    ASSERT_EQ(0, UTGetGlobalOption(UT_OPTION_PARTBUFFER, area, &size));
    EXPECT_EQ(4u, size);
    uint32_t got;
    std::memcpy(&got, area, 4);
    EXPECT_EQ(16u, got);

    // A smaller area gets what fits and learns the full size.
    unsigned char big[16];
    for (int i = 0; i < 16; ++i) big[i] = static_cast<unsigned char>(i + 1);
    ASSERT_EQ(0, UTSetGlobalOption(0x7001, big, 16));
    unsigned char two[4] = {0, 0, 0xEE, 0xEE};
    size = 2;
    ASSERT_EQ(0, UTGetGlobalOption(0x7001, two, &size));
    EXPECT_EQ(16u, size);
    EXPECT_EQ(1, two[0]);
    EXPECT_EQ(2, two[1]);
    EXPECT_EQ(0xEE, two[2]);

    EXPECT_NE(0, UTSetGlobalOption(0x7002, big, 17));  // too large
    EXPECT_EQ(0, UTSetGlobalOption(UT_OPTION_PARTBUFFER, nullptr, 0));
    size = sizeof area;
    EXPECT_NE(0, UTGetGlobalOption(UT_OPTION_PARTBUFFER, area, &size));
    EXPECT_EQ(0, UTSetGlobalOption(0x7001, nullptr, 0));
}

TEST(GlobalOptions, ConcurrentUse) {
    std::vector<std::thread> threads;
    for (uint32_t t = 0; t < 4; ++t) {
        threads.emplace_back([t] {
            for (uint32_t i = 0; i < 2000; ++i) {
                uint32_t value = t * 100000 + i;
                ASSERT_EQ(0, UTSetGlobalOption(1000 + t, &value, sizeof value));
                uint32_t back = 0, size = sizeof back;
                ASSERT_EQ(0, UTGetGlobalOption(1000 + t, &back, &size));
                ASSERT_EQ(value, back);
            }
            UTSetGlobalOption(1000 + t, nullptr, 0);
        });
    }
    for (auto& th : threads) th.join();
}

}  // namespace
