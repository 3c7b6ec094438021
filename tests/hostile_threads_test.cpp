// Instances are independent: eight threads convert different packages at
// once, each with its own instance, again and again, and every stream sends
// exactly what the same package sends on one thread alone. Run it under
// ThreadSanitizer too (fuzz/README.md). Global options are process-wide and
// are left alone here.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "fuzz/harness.cpp"
#include "support/files.h"
#include "support/package_writer.h"
#include "support/ttf_builder.h"

// Under ThreadSanitizer: libzip converts the ZIP's DOS times with mktime,
// whose time zone state glibc guards with a lock the sanitizer cannot see.
extern "C" const char* __tsan_default_suppressions() { return "race:tzset_internal\n"; }

namespace {

using xpstest::CorpusDir;
using xpstest::ReadFile;

namespace fs = std::filesystem;

std::vector<std::string> Packages() {
    std::vector<std::string> packages = {ReadFile(fs::path(XPS_SOURCE_DIR) / "samples" / "sample.xps")};
    xpstest::FontOptions font;
    font.names = {xpstest::FontName{3, 1, 0x409, 1, xpstest::Utf16BE(u"Thread Sans")}};
    const std::string guid = "00112233-4455-6677-8899-AABBCCDDEEFF";
    std::vector<xpstest::ZipEntry> fonts = {
        {"Resources/a.ttf", xpstest::MakeTrueType(font), false},
        {"Resources/" + guid + ".odttf", xpstest::ObfuscateFont(xpstest::MakeTrueType(font), guid), false}};
    for (int n = 0; n < 4; n++) {
        std::string content;
        for (int i = 0; i < 40 * (n + 1); i++) {
            content += "<Path Data=\"M " + std::to_string(i) + ",0 C 1,2 3,4 5," + std::to_string(n) +
                       " A 5,5 0 1 1 9,9 Z\" Fill=\"#" + std::to_string(100000 + i) + "\"/>";
            content += "<Glyphs FontUri=\"/Resources/" + std::string(i % 2 ? "a.ttf" : guid + ".odttf") +
                       "\" FontRenderingEmSize=\"" + std::to_string(8 + i) + "\" UnicodeString=\"text " +
                       std::to_string(i) + " &#x263A;\" OriginX=\"1\" OriginY=\"" + std::to_string(i) + "\"/>";
        }
        std::vector<std::string> pages(size_t(n + 1), xpstest::FixedPage(content));
        packages.push_back(xpstest::MakeXps({pages, {xpstest::FixedPage("<Path Data=\"M 1,1 L 2,2\"/>")}}, fonts));
    }
    for (const char* name : {"hhpdfs__QRCodeStretcher.xps", "pdfsxps__FontSpace.xps", "eventmsg__test.xps",
                             "tika__testPPT.xps", "printerlabs__1.oxps"}) {
        fs::path path = CorpusDir() / name;
        if (fs::exists(path)) packages.push_back(ReadFile(path));
    }
    return packages;
}

xpsfuzz::StreamRun Convert(const std::string& package, uint32_t pauseMask) {
    xpsfuzz::StreamChoices choices;
    choices.pauseMask = pauseMask;
    choices.checkHeap = false;  // the live block count is the whole process's
    return xpsfuzz::RunStream(reinterpret_cast<const uint8_t*>(package.data()), package.size(), choices, true);
}

TEST(HostileThreads, EightThreadsSendWhatOneThreadSends) {
    const std::vector<std::string> packages = Packages();
    std::vector<std::vector<std::string>> expected;
    for (const std::string& package : packages) {
        xpsfuzz::StreamRun run = Convert(package, 0);
        ASSERT_EQ(run.openResult, 0);
        ASSERT_TRUE(run.reachedEnd);
        expected.push_back(xpsfuzz::Flatten(run));
    }

    constexpr int kThreads = 8;
    constexpr int kRounds = 24;
    std::vector<int> mismatches(kThreads, 0);
    std::vector<std::thread> threads;
    long liveBefore = XpsHeapLiveBlocks();
    for (int t = 0; t < kThreads; t++) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < kRounds; round++) {
                size_t which = size_t(t + round) % packages.size();
                // Pausing changes how the output is cut into reads, not what it is.
                xpsfuzz::StreamRun run = Convert(packages[which], round % 2 ? 0xFFFFFFFFu : 0x12345678u);
                if (xpsfuzz::Flatten(run) != expected[which]) mismatches[size_t(t)]++;
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    for (int t = 0; t < kThreads; t++) EXPECT_EQ(mismatches[size_t(t)], 0) << "thread " << t;
    EXPECT_EQ(XpsHeapLiveBlocks(), liveBefore);
}

}  // namespace
