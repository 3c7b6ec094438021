// Allocation failure everywhere: each fixture is converted once to count the
// heap calls N of a whole stream, then again for every k in 1..N with the
// heap layer failing call k alone, and once more failing call k and every
// call after it. The fuzz harness checks each stream's protocol (frames,
// sizes, result codes, the stream state cleared by VwStreamClose) and that
// the heap's live blocks come back to their count after the instance is
// freed; a crash or a sanitizer report ends the test.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "fuzz/harness.cpp"
#include "support/files.h"
#include "support/package_writer.h"
#include "support/ttf_builder.h"

namespace {

using xpstest::CorpusDir;
using xpstest::ReadFile;

namespace fs = std::filesystem;

// Larger fixtures are swept at every step-th k; 1500 runs of each kind at most.
constexpr long kMostRuns = 1500;

struct Fixture {
    std::string name;
    std::string bytes;
};

std::string Fonts(std::vector<xpstest::ZipEntry>& parts) {
    xpstest::FontOptions sans;
    sans.names = {xpstest::FontName{3, 1, 0x409, 1, xpstest::Utf16BE(u"Sweep Sans")}};
    xpstest::FontOptions serif;
    serif.tables = 10;
    serif.names = {xpstest::FontName{1, 0, 0, 2, "Regular"}, xpstest::FontName{1, 0, 0, 1, "Sweep Serif"}};
    const std::string guid = "6C6F7265-6D69-7073-756D-646F6C6F7273";
    parts.push_back({"Resources/sans.ttf", xpstest::MakeTrueType(sans), false});
    parts.push_back({"Resources/" + guid + ".odttf", xpstest::ObfuscateFont(xpstest::MakeTrueType(serif), guid)});
    return "/Resources/" + guid + ".odttf";
}

std::vector<Fixture> Fixtures() {
    std::vector<Fixture> fixtures;
    fixtures.push_back({"sample.xps", ReadFile(fs::path(XPS_SOURCE_DIR) / "samples" / "sample.xps")});

    fixtures.push_back({"paths", xpstest::MakeXps({{xpstest::FixedPage(
                                     "<Path Data=\"M 0,0 L 100,0 L 100,100 Z\" Fill=\"#FF0000\"/>"
                                     "<Canvas Name=\"c\"><Path Data=\"M 10,10 C 20,0 30,0 40,10 Q 1,2 3,4\" "
                                     "Stroke=\"sc#1,0.5,0.5,0.5\" StrokeThickness=\"2\"/></Canvas>"
                                     "<Path><Path.Data><PathGeometry FillRule=\"EvenOdd\"><PathFigure "
                                     "StartPoint=\"0,0\"/></PathGeometry></Path.Data></Path>"
                                     "<Path Data=\"M 1,1 A 5,5 0 1 1 9,9\"><Path.Fill><SolidColorBrush "
                                     "Color=\"#00FF00\"/></Path.Fill></Path>")}})});

    std::vector<xpstest::ZipEntry> parts = {
        {"docProps/core.xml",
         "<cp:coreProperties xmlns:cp=\"http://schemas.openxmlformats.org/package/2006/metadata/core-properties\" "
         "xmlns:dc=\"http://purl.org/dc/elements/1.1/\"><dc:title>Sweep</dc:title><dc:creator>Tests</dc:creator>"
         "</cp:coreProperties>"}};
    std::string obfuscated = Fonts(parts);
    std::string glyphs =
        "<Glyphs FontUri=\"/Resources/sans.ttf\" FontRenderingEmSize=\"12\" OriginX=\"10\" OriginY=\"20\" "
        "UnicodeString=\"Hello &amp; bye\" Fill=\"#0000FF\" StyleSimulations=\"BoldSimulation\"/>"
        "<Glyphs FontUri=\"" + obfuscated + "\" FontRenderingEmSize=\"9\" Indices=\"43;72;79\" Name=\"g2\">"
        "<Glyphs.Fill><SolidColorBrush Color=\"#102030\"/></Glyphs.Fill></Glyphs>"
        "<Glyphs FontUri=\"/Resources/missing.ttf\" UnicodeString=\"x\"/>";
    fixtures.push_back({"glyphs and fonts, two documents",
                        xpstest::MakeXps({{xpstest::FixedPage(glyphs), xpstest::FixedPage("<Path Data=\"M 1,1 L 2,2\"/>")},
                                          {xpstest::FixedPage(glyphs)}},
                                         parts)});

    for (const char* name : {"wpftest__PrintingDrt.xps", "hhpdfs__QRCodeStretcher.xps", "pdfsxps__FontSpace.xps", "printerlabs__1.oxps",
                             "eventmsg__test.xps", "tika__testPPT.xps", "hartani__Struk.xps"}) {
        fs::path path = CorpusDir() / name;
        if (fs::exists(path)) fixtures.push_back({name, ReadFile(path)});
    }
    return fixtures;
}

TEST(HostileAllocSweep, EveryAllocationMayFail) {
    for (const Fixture& fixture : Fixtures()) {
        SCOPED_TRACE(fixture.name);
        xpsfuzz::SetInputName(fixture.name);
        const uint8_t* bytes = reinterpret_cast<const uint8_t*>(fixture.bytes.data());
        ASSERT_FALSE(fixture.bytes.empty());

        xpsfuzz::StreamChoices counting;
        XpsHeapResetCounts();
        xpsfuzz::StreamRun whole = xpsfuzz::RunStream(bytes, fixture.bytes.size(), counting, false);
        long calls = XpsHeapAllocationCount();
        ASSERT_EQ(whole.openResult, 0);
        ASSERT_TRUE(whole.reachedEnd);
        ASSERT_GT(calls, 0);

        long step = (calls + kMostRuns - 1) / kMostRuns;
        if (step > 1) std::printf("%s: %ld heap calls, every %ldth one failed\n", fixture.name.c_str(), calls, step);
        for (int everyAfter = 0; everyAfter <= 1; everyAfter++) {
            for (long k = 1; k <= calls; k += step) {
                xpsfuzz::StreamChoices failing;
                failing.failAt = k;
                failing.failEveryAfter = everyAfter != 0;
                xpsfuzz::RunStream(bytes, fixture.bytes.size(), failing, false);
            }
        }
        // Failing past the last call: the whole stream as before.
        xpsfuzz::StreamChoices late;
        late.failAt = calls + 1;
        late.failEveryAfter = true;
        xpsfuzz::StreamRun after = xpsfuzz::RunStream(bytes, fixture.bytes.size(), late, false);
        EXPECT_TRUE(after.reachedEnd);
        EXPECT_EQ(after.drawItems, whole.drawItems);
        EXPECT_EQ(after.characters, whole.characters);
        EXPECT_EQ(after.fontsDefined, whole.fontsDefined);
    }
    xpsfuzz::SetInputName("");
}

// What a failing heap leaves of a page: the objects parsed before the
// failure are drawn, and every run sends a prefix of what the whole page has.
TEST(HostileAllocSweep, AFailedPageKeepsWhatWasReadBeforeTheFailure) {
    std::string page;
    for (int i = 0; i < 20; i++) page += "<Path Data=\"M " + std::to_string(i) + ",0 L 5,5\"/>";
    std::string package = xpstest::MakeXps({{xpstest::FixedPage(page)}});
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(package.data());

    xpsfuzz::StreamChoices plain;
    XpsHeapResetCounts();
    xpsfuzz::StreamRun whole = xpsfuzz::RunStream(bytes, package.size(), plain, true);
    long calls = XpsHeapAllocationCount();
    std::vector<std::string> all = xpsfuzz::Flatten(whole);
    std::vector<std::string> wholeItems;
    for (const std::string& line : all)
        if (line.rfind("Item", 0) == 0) wholeItems.push_back(line);

    long kept = 0;
    for (long k = 1; k <= calls; k++) {
        xpsfuzz::StreamChoices failing;
        failing.failAt = k;
        xpsfuzz::StreamRun run = xpsfuzz::RunStream(bytes, package.size(), failing, true);
        std::vector<std::string> items;
        for (const std::string& line : xpsfuzz::Flatten(run))
            if (line.rfind("Item", 0) == 0) items.push_back(line);
        ASSERT_LE(items.size(), wholeItems.size()) << "k = " << k;
        EXPECT_TRUE(std::equal(items.begin(), items.end(), wholeItems.begin())) << "k = " << k;
        if (!items.empty() && items.size() < wholeItems.size()) kept++;
    }
    EXPECT_GT(kept, 0) << "no failure left part of the page drawn";
}

}  // namespace
