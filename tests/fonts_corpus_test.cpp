// Real packages with embedded fonts: every font their pages name is defined
// once, under the family name the font file itself carries. The fonts are
// decoded here on their own, from the ZIP, without the module's code.
#include <gtest/gtest.h>
#include <zip.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/files.h"
#include "support/recording_host.h"

namespace {

using xpstest::CorpusDir;

std::string Lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

bool EndsWith(const std::string& text, const std::string& end) {
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// The parts of a ZIP package by lower-case name, interleaved pieces joined.
std::map<std::string, std::string> ReadParts(const std::string& bytes) {
    std::map<std::string, std::string> parts;
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
    zip_t* archive = source ? zip_open_from_source(source, ZIP_RDONLY, &error) : nullptr;
    zip_error_fini(&error);
    if (archive == nullptr) {
        if (source) zip_source_free(source);
        return parts;
    }
    std::map<std::string, std::map<int, std::string>> pieces;
    for (zip_int64_t i = 0; i < zip_get_num_entries(archive, 0); i++) {
        zip_stat_t status;
        if (zip_stat_index(archive, i, 0, &status) != 0 || !(status.valid & ZIP_STAT_SIZE)) continue;
        zip_file_t* file = zip_fopen_index(archive, i, 0);
        if (file == nullptr) continue;
        std::string data(status.size, '\0');
        zip_int64_t got = zip_fread(file, data.data(), data.size());
        zip_fclose(file);
        if (got < 0) continue;
        data.resize(static_cast<size_t>(got));
        std::string name = Lower(status.name);
        size_t open = name.rfind("/[");
        if (open != std::string::npos && EndsWith(name, ".piece")) {
            pieces[name.substr(0, open)][std::atoi(name.c_str() + open + 2)] = data;
        } else {
            parts[name] = data;
        }
    }
    for (auto& [name, list] : pieces) {
        std::string joined;
        for (auto& [index, data] : list) joined += data;
        parts[name] = joined;
    }
    zip_close(archive);
    return parts;
}

// Markup as ASCII: UTF-16 by its byte order mark, other units as '?'.
std::string Narrow(const std::string& bytes) {
    bool little = bytes.size() >= 2 && bytes[0] == '\xFF' && bytes[1] == '\xFE';
    bool big = bytes.size() >= 2 && bytes[0] == '\xFE' && bytes[1] == '\xFF';
    if (!little && !big) return bytes;
    std::string out;
    for (size_t i = 2; i + 1 < bytes.size(); i += 2) {
        unsigned unit = little ? static_cast<uint8_t>(bytes[i]) | static_cast<uint8_t>(bytes[i + 1]) << 8
                               : static_cast<uint8_t>(bytes[i]) << 8 | static_cast<uint8_t>(bytes[i + 1]);
        out.push_back(unit < 0x80 ? static_cast<char>(unit) : '?');
    }
    return out;
}

// The FontUri values of a page's Glyphs start tags.
std::vector<std::string> FontUris(const std::string& markup) {
    std::vector<std::string> values;
    for (size_t at = markup.find("<Glyphs"); at != std::string::npos; at = markup.find("<Glyphs", at + 1)) {
        char after = markup[at + 7];
        if (after != ' ' && after != '\t' && after != '\r' && after != '\n') continue;
        size_t end = markup.find('>', at);
        std::string tag = markup.substr(at, end - at);
        size_t attribute = tag.find(" FontUri");
        if (attribute == std::string::npos) attribute = tag.find("\nFontUri");
        if (attribute == std::string::npos) continue;
        size_t quote = tag.find_first_of("\"'", attribute);
        size_t close = tag.find(tag[quote], quote + 1);
        values.push_back(tag.substr(quote + 1, close - quote - 1));
    }
    return values;
}

// The part a value names, relative to the page part's folder.
std::string Resolve(const std::string& page, const std::string& value) {
    std::string path = value[0] == '/' ? value : "/" + page.substr(0, page.rfind('/') + 1) + value;
    std::vector<std::string> segments;
    std::stringstream stream(path);
    for (std::string segment; std::getline(stream, segment, '/');) {
        if (segment.empty() || segment == ".") continue;
        if (segment == "..") {
            if (!segments.empty()) segments.pop_back();
        } else {
            segments.push_back(segment);
        }
    }
    std::string name;
    for (const std::string& segment : segments) name += (name.empty() ? "" : "/") + segment;
    std::string decoded;
    for (size_t i = 0; i < name.size(); i++) {
        if (name[i] == '%' && i + 2 < name.size()) {
            decoded.push_back(static_cast<char>(std::stoi(name.substr(i + 1, 2), nullptr, 16)));
            i += 2;
        } else {
            decoded.push_back(name[i]);
        }
    }
    return Lower(decoded);
}

uint32_t Big(const std::string& bytes, size_t at, int count) {
    uint32_t value = 0;
    for (int i = 0; i < count; i++) value = value << 8 | static_cast<uint8_t>(bytes.at(at + i));
    return value;
}

// The family name of a font part as the module should find it: none for
// what it does not take (no TrueType, an obfuscated font whose naming table
// is listed among the scrambled first records).
std::optional<std::u16string> FamilyName(const std::string& part, std::string font) {
    try {
        bool obfuscated = false;
        if (Big(font, 0, 4) != 0x00010000) {
            std::string base = part.substr(part.rfind('/') + 1);
            base = base.substr(0, base.find('.'));
            std::string hex;
            for (char c : base)
                if (c != '-') hex.push_back(c);
            if (hex.size() != 32) return std::nullopt;
            uint8_t key[16];
            for (int i = 0; i < 16; i++) key[i] = static_cast<uint8_t>(std::stoi(hex.substr(2 * i, 2), nullptr, 16));
            for (size_t i = 0; i < 32 && i < font.size(); i++) font[i] = static_cast<char>(font[i] ^ key[15 - i % 16]);
            if (Big(font, 0, 4) != 0x00010000) return std::nullopt;
            obfuscated = true;
        }
        uint32_t tables = Big(font, 4, 2);
        if (tables < 8) return std::nullopt;
        for (uint32_t t = 0; t < tables; t++) {
            size_t record = 12 + 16 * t;
            if (font.compare(record, 4, "name") != 0) continue;
            if (obfuscated && t < 2) return std::nullopt;
            uint32_t table = Big(font, record + 8, 4);
            uint32_t count = Big(font, table + 2, 2);
            uint32_t strings = table + Big(font, table + 4, 2);
            for (uint32_t n = 0; n < count; n++) {
                size_t name = table + 6 + 12 * n;
                if (Big(font, name + 6, 2) != 1) continue;
                uint32_t platform = Big(font, name, 2);
                uint32_t length = Big(font, name + 8, 2);
                size_t at = strings + Big(font, name + 10, 2);
                std::u16string family;
                if (platform == 0 || platform == 3) {
                    for (uint32_t u = 0; u < length / 2; u++)
                        family.push_back(static_cast<char16_t>(Big(font, at + 2 * u, 2)));
                } else {
                    for (uint32_t u = 0; u < length; u++) family.push_back(static_cast<uint8_t>(font.at(at + u)));
                }
                return family;
            }
            return std::nullopt;
        }
    } catch (const std::out_of_range&) {
    }
    return std::nullopt;
}

// The name of a "SoDefineFont id 1 "name" length charset" line.
std::u16string DefinedName(const std::string& line) {
    size_t open = line.find('"');
    std::u16string name;
    for (size_t i = open + 1; i < line.size() && line[i] != '"'; i++) {
        if (line[i] != '\\') {
            name.push_back(static_cast<unsigned char>(line[i]));
        } else if (line[++i] == 'u') {
            name.push_back(static_cast<char16_t>(std::stoul(line.substr(i + 1, 4), nullptr, 16)));
            i += 4;
        } else {
            name.push_back(line[i] == 'n' ? u'\n' : line[i] == 'r' ? u'\r' : line[i] == 't' ? u'\t' : line[i]);
        }
    }
    return name;
}

std::string Show(const std::u16string& text) {
    std::string out;
    for (char16_t unit : text) out.push_back(unit < 0x80 ? static_cast<char>(unit) : '?');
    return out;
}

// The catalogue's rows of the curated set whose packages hold fonts.
std::vector<std::string> PackagesWithFonts() {
    std::vector<std::string> files;
    std::ifstream catalog(CorpusDir() / "CATALOG.tsv");
    std::string line;
    std::getline(catalog, line);
    std::vector<std::string> header;
    for (std::stringstream s(line); std::getline(s, line, '\t');) header.push_back(line);
    size_t fileColumn = std::find(header.begin(), header.end(), "file") - header.begin();
    size_t setColumn = std::find(header.begin(), header.end(), "set") - header.begin();
    size_t fontsColumn = std::find(header.begin(), header.end(), "fonts") - header.begin();
    while (std::getline(catalog, line)) {
        std::vector<std::string> cells;
        for (std::stringstream s(line); std::getline(s, line, '\t');) cells.push_back(line);
        if (cells.size() <= std::max({fileColumn, setColumn, fontsColumn}) || cells[setColumn] != "main") continue;
        const std::string& fonts = cells[fontsColumn];  // "<odttf>o/<ttf>t"
        if (fonts.size() > 2 && (std::atoi(fonts.c_str()) > 0 || std::atoi(fonts.c_str() + fonts.find('/') + 1) > 0))
            files.push_back(cells[fileColumn]);
    }
    return files;
}

TEST(FontsCorpusTest, EveryFontUsedIsDefinedByItsOwnFamilyName) {
    std::vector<std::string> files = PackagesWithFonts();
    if (files.empty()) GTEST_SKIP() << "no corpus at " << CorpusDir();
    size_t checkedFonts = 0;
    for (const std::string& file : files) {
        SCOPED_TRACE(file);
        std::string bytes = xpstest::ReadFile(CorpusDir() / file);
        std::map<std::string, std::string> parts = ReadParts(bytes);

        // What the pages use: each distinct value, with the family name of its part.
        std::map<std::string, std::optional<std::u16string>> used;
        for (const auto& [name, data] : parts) {
            if (!EndsWith(name, ".fpage")) continue;
            for (const std::string& value : FontUris(Narrow(data))) {
                std::string font = Resolve(name, value);
                auto part = parts.find(font);
                used[value] = part == parts.end() ? std::nullopt : FamilyName(font, part->second);
            }
        }

        std::vector<std::string> lines = xpstest::TraceStream(bytes);
        std::multiset<std::u16string> defined;
        for (const std::string& line : xpstest::Grep(lines, "SoDefineFont ")) defined.insert(DefinedName(line));

        std::multiset<std::u16string> expected;
        for (const auto& [value, family] : used) {
            if (family) expected.insert(*family);
        }
        EXPECT_EQ(defined.size(), expected.size()) << "one definition per value naming a TrueType font";
        for (const std::u16string& name : expected)
            EXPECT_TRUE(defined.count(name) > 0) << "not defined: \"" << Show(name) << "\"";
        for (const std::u16string& name : defined)
            EXPECT_TRUE(expected.count(name) > 0) << "defined but no font's own name: \"" << Show(name) << "\"";
        // Every run selects a font when all the fonts of the package are defined.
        if (!expected.empty() && expected.size() == used.size()) {
            EXPECT_EQ(xpstest::Grep(lines, "SoSelectFont ").size(),
                      xpstest::Grep(lines, "SoEmitDrawControl SoTextBegin").size());
        }
        checkedFonts += expected.size();
    }
    EXPECT_GT(checkedFonts, 100u);
}

}  // namespace
