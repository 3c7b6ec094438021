// Characters only: a run without UnicodeString sends no glyph indices in
// place of its characters when the host asks for text alone.
#include <gtest/gtest.h>

#include "fidelity_test_page.h"

namespace {

std::vector<std::string> Characters(const std::string& content, int64_t flags) {
    return xpstest::Grep(fidelity::Trace(content, flags), "SoEmitChar ");
}

TEST(FidelityTextOnly, IndexRunsSendNoCharacters) {
    const std::string indicesOnly = "<Glyphs OriginX=\"1\" OriginY=\"2\" Indices=\"932;3415\"/>";
    const std::string both = "<Glyphs OriginX=\"1\" OriginY=\"2\" UnicodeString=\"ab\" Indices=\"68;69\"/>";
    EXPECT_EQ(Characters(indicesOnly, 0), (std::vector<std::string>{"SoEmitChar 932", "SoEmitChar 3415"}));
    EXPECT_TRUE(Characters(indicesOnly, fidelity::kTextOnly).empty());
    EXPECT_EQ(Characters(both, fidelity::kTextOnly), (std::vector<std::string>{"SoEmitChar 97", "SoEmitChar 98"}));
    // The run itself still goes out, framed as every run is.
    EXPECT_EQ(xpstest::Grep(fidelity::Trace(indicesOnly, fidelity::kTextOnly), "SoEmitSpecialChar 14").size(), 1u);
}

}  // namespace
