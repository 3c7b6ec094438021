// Replays every input the fuzzers found a fault with (fuzz/regressions/<target>/)
// and the saved corpora (fuzz/corpus/<target>/) through the fuzz harness, so
// that a fault once fixed stays fixed in an ordinary test run. The harness
// aborts with a message naming the file when a check fails.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

// The harness is compiled into this test program, as into the fuzz targets.
#include "fuzz/harness.cpp"

#include "support/files.h"

namespace {

using xpstest::ReadFile;

namespace fs = std::filesystem;

const char* const kTargets[] = {"package", "page", "xml", "path_data", "glyph_text", "font"};

std::vector<fs::path> FilesUnder(const fs::path& folder) {
    std::vector<fs::path> files;
    if (!fs::is_directory(folder)) return files;
    for (const auto& entry : fs::directory_iterator(folder))
        if (entry.is_regular_file() && entry.path().filename().string()[0] != '.') files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    return files;
}

// Each file of the folder through its target; the number of files.
size_t Replay(const std::string& target, const fs::path& folder) {
    xpsfuzz::FuzzFunction fuzz = xpsfuzz::TargetByName(target);
    EXPECT_NE(fuzz, nullptr) << target;
    if (fuzz == nullptr) return 0;
    std::vector<fs::path> files = FilesUnder(folder);
    for (const fs::path& file : files) {
        std::string bytes = ReadFile(file);
        xpsfuzz::SetInputName(file.string());
        fuzz(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    }
    xpsfuzz::SetInputName("");
    return files.size();
}

class HostileReplay : public ::testing::TestWithParam<const char*> {};

TEST_P(HostileReplay, RegressionsPassTheHarness) {
    Replay(GetParam(), fs::path(XPS_SOURCE_DIR) / "fuzz" / "regressions" / GetParam());
}

TEST_P(HostileReplay, SavedCorpusPassesTheHarness) {
    size_t files = Replay(GetParam(), fs::path(XPS_SOURCE_DIR) / "fuzz" / "corpus" / GetParam());
    EXPECT_GT(files, 0u) << "no saved corpus for " << GetParam();
}

INSTANTIATE_TEST_SUITE_P(Targets, HostileReplay, ::testing::ValuesIn(kTargets),
                         [](const ::testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

// Inputs that are not XPS at all go through the whole pipeline like any other.
TEST(HostileReplay, InputsThatAreNoPackage) {
    const std::string inputs[] = {"", "PK", std::string(8, '\0'), std::string(8, '\0') + "PK\x05\x06",
                                  std::string(8, '\xFF') + std::string(100, 'x')};
    for (const std::string& input : inputs) {
        for (const char* target : kTargets)
            xpsfuzz::TargetByName(target)(reinterpret_cast<const uint8_t*>(input.data()), input.size());
    }
}

}  // namespace
