// Files the tests read: the real XPS files beside the checkout, and whole files.
#pragma once
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace xpstest {

// The corpus folder: $XPS_CORPUS_DIR when set and not empty, else the one
// beside the checkout. Inline, as XPS_CORPUS_DIR is a compile definition of
// each test program.
inline std::filesystem::path CorpusDir() {
    const char* fromEnvironment = std::getenv("XPS_CORPUS_DIR");
    return fromEnvironment != nullptr && *fromEnvironment != 0 ? std::filesystem::path(fromEnvironment)
                                                               : std::filesystem::path(XPS_CORPUS_DIR);
}

// A whole file's bytes; empty when it cannot be read.
inline std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace xpstest
