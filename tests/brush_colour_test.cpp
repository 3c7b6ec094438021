// Colour text as 0x00BBGGRR values.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "glyphs/brush.h"

namespace {

// The text with the length the XML reader reports: its terminating zero counted.
uint32_t Colour(const std::u16string& text) {
    return ParseColorText(text.c_str(), static_cast<uint32_t>(text.size() + 1));
}

std::string Narrow(const std::u16string& text) {
    std::string out;
    for (char16_t ch : text) out += ch < 0x80 ? char(ch) : '?';
    return out;
}

TEST(ColourText, HexForms) {
    struct Case {
        std::u16string text;
        uint32_t colour;
    } cases[] = {
        {u"#FF0000", 0x000000FF},
        {u"#80FF0000", 0x000000FF},
        {u"#ff8000", 0x000080FF},
        {u"#0000FF", 0x00FF0000},
        {u"#123456", 0x00563412},
        {u"#FFFFFF", 0x00FFFFFF},
        {u"#ffffff", 0x00FFFFFF},
        {u"#00000000", 0},
        {u"#FF123456", 0x00563412},
        // Characters that are no digits take their place as 0.
        {u"#1g2h3i", 0x00302010},
        {u"#@1`2G3", 0x00030201},
        {u"#/A:B[C", 0x000C0B0A},
        {u"#\u0141a\uFF21b\u0661c", 0x000C0B0A},
        // The first character is not examined.
        {u"x123456", 0x00563412},
        // Other lengths and forms are black.
        {u"#FFF", 0},
        {u"#FFFFFFF", 0},
        {u"#FFFFFFFFF", 0},
        {u"", 0},
        {u"{StaticResource Brush1}", 0},
        {u"ContextColor /Resources/profile.icc 1.0,0.5,0.5,0.5", 0},
    };
    for (const auto& c : cases) EXPECT_EQ(Colour(c.text), c.colour) << Narrow(c.text);
    EXPECT_EQ(ParseColorText(nullptr, 8), 0u);
}

// scRGB: linear-light floats, clamped to 0..1, gamma-encoded to sRGB.
TEST(ColourText, ScRgbForms) {
    struct Case {
        std::u16string text;
        uint32_t colour;
    } cases[] = {
        {u"sc#1,1,0,0", 0x000000FF},
        {u"sc#1,0,1,0", 0x0000FF00},
        {u"sc#0.5,0,0,1", 0x00FF0000},
        {u"sc#1,0,0", 0x000000FF},
        {u"sc#1,1,1", 0x00FFFFFF},
        {u"sc#0,0,0", 0},
        // 0.5 linear is 188 (0xBC) in sRGB; 0.2 is 124 (0x7C); below the knee the curve is linear.
        {u"sc#1,0.5,0.2,0.001", 0x00037CBC},
        {u"sc# 1, 0.5 ,0.2 , 0.001", 0x00037CBC},
        {u"sc#1,5E-1,2e-1,1e-3", 0x00037CBC},
        // Out-of-range components are clamped.
        {u"sc#1,2,-1,1.5", 0x00FF00FF},
        {u"sc#1,1e400,-1e400,0", 0x000000FF},
        // Malformed texts are black like every unknown form.
        {u"sc#1,1", 0},
        {u"sc#1,1,1,1,1", 0},
        {u"sc#1,1,,1", 0},
        {u"sc#1,1,1,", 0},
        {u"sc#1,1,1x", 0},
        {u"sc#", 0},
        {u"sc#a,b,c", 0},
        {u"SC#1,1,1", 0},
    };
    for (const auto& c : cases) EXPECT_EQ(Colour(c.text), c.colour) << Narrow(c.text);
}

// Every 8-bit value read back from its own linear value gives itself.
TEST(ColourText, ScRgbRoundTripsEverySrgbValue) {
    for (int v = 0; v <= 255; v++) {
        double s = v / 255.0;
        double linear = s <= 0.04045 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
        std::u16string text = u"sc#";
        for (char ch : std::to_string(linear) + "," + std::to_string(linear) + "," + std::to_string(linear))
            text += char16_t(ch);
        EXPECT_EQ(Colour(text), uint32_t(v) * 0x010101u) << Narrow(text);
    }
}

}  // namespace
