// Real files: every package of the corpus opens, and every part its ZIP
// lists reads through the package library exactly as libzip reads it.
#include <gtest/gtest.h>
#include <zip.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "host/pkg.h"
#include "support/files.h"

namespace {

using xpstest::CorpusDir;

namespace fs = std::filesystem;

// Checks the package library against a second, independent reader. The test takes each corpus file
// in turn: libzip yields a map from part name to bytes, then the library opens every name of that
// map and has to deliver equal bytes. Item names are UTF-8, while the library is asked by URI
// target in UTF-16, so each name is converted and escaped on the way. Where libzip cannot open a
// file at all, the library has to refuse it with PKGERR_NOTZIP.
std::vector<fs::path> CorpusFiles() {
    std::vector<fs::path> files;
    std::error_code error;
    // With an error_code the iterator over a missing directory is empty instead of throwing, and
    // the test can then skip.
    for (const auto& entry : fs::directory_iterator(CorpusDir(), error)) {
        std::string extension = entry.path().extension().string();
        if (entry.is_regular_file() && (extension == ".xps" || extension == ".oxps")) files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
    return files;
}

// The parts of the archive by name, each the concatenation of its items
// (interleaved pieces in index order), as libzip reads them.
std::map<std::string, std::string> PartsByLibzip(zip_t* archive) {
    // The inner map is keyed by the number and not by its text, so piece 10 comes after piece 2.
    std::map<std::string, std::map<int, std::string>> pieces;
    std::map<std::string, std::string> parts;
    zip_int64_t count = zip_get_num_entries(archive, 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        std::string name = zip_get_name(archive, i, 0);
        if (name.empty() || name.back() == '/') continue;
        zip_stat_t stat;
        zip_stat_index(archive, i, 0, &stat);
        std::string data(stat.size, '\0');
        zip_file_t* file = zip_fopen_index(archive, i, 0);
        EXPECT_NE(file, nullptr) << name;
        if (!file) continue;
        EXPECT_EQ(zip_fread(file, data.data(), data.size()), zip_int64_t(data.size())) << name;
        zip_fclose(file);
        size_t open = name.rfind("/[");
        // An item ending in .last.piece ends in .piece as well, so the last piece is collected
        // here too; atoi reads the digits after the opening bracket and stops at the closing one.
        if (open != std::string::npos && name.ends_with(".piece")) {
            pieces[name.substr(0, open)][std::atoi(name.c_str() + open + 2)] = data;
        } else {
            parts[name] = data;
        }
    }
    // Joined only now, since the pieces may lie in the archive in any order.
    for (auto& [base, list] : pieces)
        for (auto& [index, data] : list) parts[base] += data;
    return parts;
}

// An absolute target naming the item: characters that mean something in a
// URI are escaped.
std::u16string Target(const std::string& name) {
    std::u16string target = u"/";
    for (size_t i = 0; i < name.size();) {
        unsigned char c = name[i];
        // The percent sign is escaped as well: an item spelled Font%20A.ttf becomes
        // Font%2520A.ttf, and one round of unescaping returns the item's own spelling.
        if (c == '%' || c == '#' || c == '?' || c == '&') {
            const char* hex = "0123456789ABCDEF";
            target += u'%';
            target += char16_t(hex[c >> 4]);
            target += char16_t(hex[c & 15]);
            ++i;
            continue;
        }
        // The bytes C3 A9 show the steps: one byte follows, C3 leaves 3, and 3 << 6 | 0x29 is
        // 0xE9.
        int extra = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
        uint32_t code = extra == 3 ? c & 7 : extra == 2 ? c & 15 : extra == 1 ? c & 31 : c;
        for (int k = 1; k <= extra; ++k) code = code << 6 | (name[i + k] & 0x3F);
        i += extra + 1;
        if (code >= 0x10000) {
            target += char16_t(0xD800 + ((code - 0x10000) >> 10));
            target += char16_t(0xDC00 + ((code - 0x10000) & 0x3FF));
        } else {
            target += char16_t(code);
        }
    }
    return target;
}

std::string ReadAll(PKGFILE part) {
    HIOFILE io = PKGGetHIOFILE(part);
    IOMEMORY memory{};
    EXPECT_EQ(io->Query(io, IOQUERY_MEMORY, &memory), IOERR_OK);
    std::string out;
    out.resize(memory.size);
    uint32_t got = 0;
    if (!out.empty()) {
        EXPECT_EQ(io->Read(io, reinterpret_cast<uint8_t*>(out.data()), uint32_t(out.size()), &got), IOERR_OK);
    }
    EXPECT_EQ(got, out.size());
    // The bytes copied by Read and those shown by the memory query have to agree.
    EXPECT_TRUE(std::equal(out.begin(), out.end(), reinterpret_cast<const char*>(memory.data)));
    return out;
}

TEST(PackageCorpus, EveryPartReads) {
    std::vector<fs::path> files = CorpusFiles();
    if (files.empty()) GTEST_SKIP() << "no corpus at " << CorpusDir();
    for (const fs::path& path : files) {
        SCOPED_TRACE(path.filename().string());
        int error = 0;
        zip_t* archive = zip_open(path.c_str(), ZIP_RDONLY, &error);

        HIOFILE file = PKGOpenFileIO(path.c_str());
        ASSERT_NE(file, nullptr);
        PKGHANDLE package = nullptr;
        int16_t rc = PKGInit(file, &package);
        if (!archive) {
            EXPECT_EQ(rc, PKGERR_NOTZIP);  // not every file named .xps is a package
            file->Close(file);
            continue;
        }
        ASSERT_EQ(rc, 0);
        // A target is resolved from an open part, so one is needed even for absolute names.
        PKGFILE root = nullptr;
        ASSERT_EQ(PKGOpenFileByType(&root, 0, PKG_RELTYPE_FIXEDREPRESENTATION, package), 0);
        for (const auto& [name, expected] : PartsByLibzip(archive)) {
            PKGFILE part = nullptr;
            ASSERT_EQ(PKGOpenFileByTarget(&part, Target(name).c_str(), root), 0) << name;
            EXPECT_TRUE(ReadAll(part) == expected) << name;
            PKGCloseFile(part);
        }
        PKGCloseFile(root);
        EXPECT_EQ(PKGDeinit(package), 0);
        file->Close(file);
        // Closes without writing, so the corpus file stays as it is.
        zip_discard(archive);
    }
}

}  // namespace
