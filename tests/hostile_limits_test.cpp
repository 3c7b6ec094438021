// Hostile packages that try to exhaust memory or time: parts that inflate
// past the limit or past what their headers say, compression bombs, deep
// nesting, huge attribute values, path texts of millions of commands, and
// fonts whose tables point anywhere. Each must end with a clear failure (or
// plain success) within bounded memory; the fuzz harness checks the stream
// protocol of every conversion.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>

#include "fuzz/harness.cpp"
#include "support/package_writer.h"
#include "support/raw_zip.h"
#include "support/ttf_builder.h"

namespace {

// ---- Memory ----

long ResidentBytes() {
    std::ifstream statm("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return resident * 4096;
}

// The peak growth of the resident set while it lives, sampled every millisecond.
class MemoryWatch {
public:
    MemoryWatch() : baseline_(ResidentBytes()), peak_(baseline_) {
        thread_ = std::thread([this] {
            while (!stop_.load()) {
                long now = ResidentBytes();
                if (now > peak_.load()) peak_.store(now);
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
    }
    ~MemoryWatch() { Stop(); }
    long GrowthMiB() {
        Stop();
        return (peak_.load() - baseline_) >> 20;
    }

private:
    void Stop() {
        if (!thread_.joinable()) return;
        stop_.store(true);
        thread_.join();
        long now = ResidentBytes();
        if (now > peak_.load()) peak_.store(now);
    }
    long baseline_;
    std::atomic<long> peak_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

xpsfuzz::StreamRun Convert(const std::string& package, bool trace = false) {
    return xpsfuzz::RunStream(reinterpret_cast<const uint8_t*>(package.data()), package.size(), {}, trace);
}

// ---- ZIP archives with hand-made item data ----

void Put16(std::string& out, uint32_t v) {
    out += char(v & 0xFF);
    out += char((v >> 8) & 0xFF);
}
void Put32(std::string& out, uint32_t v) {
    Put16(out, v & 0xFFFF);
    Put16(out, v >> 16);
}

struct Item {
    std::string name;
    std::string stored;  // the bytes as stored (deflated when deflated)
    bool deflated;
    uint32_t crc;
    uint32_t size;  // the inflated size the headers give
};

Item Plain(const std::string& name, const std::string& data) {
    return {name, data, false, xpstest::Crc32(data), uint32_t(data.size())};
}

std::string Archive(const std::vector<Item>& items) {
    std::string out, directory;
    for (const Item& item : items) {
        uint32_t offset = uint32_t(out.size());
        auto header = [&](std::string& to, bool central) {
            Put32(to, central ? 0x02014b50 : 0x04034b50);
            if (central) Put16(to, 20);
            Put16(to, 20);
            Put16(to, 0);
            Put16(to, item.deflated ? 8 : 0);
            Put32(to, 0);
            Put32(to, item.crc);
            Put32(to, uint32_t(item.stored.size()));
            Put32(to, item.size);
            Put16(to, uint32_t(item.name.size()));
            Put16(to, 0);
            if (central) {
                Put16(to, 0);
                Put16(to, 0);
                Put16(to, 0);
                Put32(to, 0);
                Put32(to, offset);
            }
            to += item.name;
        };
        header(out, false);
        out += item.stored;
        header(directory, true);
    }
    uint32_t directoryAt = uint32_t(out.size());
    out += directory;
    Put32(out, 0x06054b50);
    Put32(out, 0);
    Put16(out, uint32_t(items.size()));
    Put16(out, uint32_t(items.size()));
    Put32(out, uint32_t(directory.size()));
    Put32(out, directoryAt);
    Put16(out, 0);
    return out;
}

// Raw deflate data that inflates to count copies of one byte, in a block of
// fixed codes: the byte, then copies of 258 at distance 1, 13 bits each.
std::string RepeatedByte(char byte, uint64_t count) {
    std::string out;
    uint32_t bits = 0;
    int used = 0;
    auto put = [&](uint32_t value, int n) {  // n bits, least significant first
        bits |= value << used;
        used += n;
        while (used >= 8) {
            out += char(bits & 0xFF);
            bits >>= 8;
            used -= 8;
        }
    };
    auto code = [&](uint32_t value, int n) {  // a Huffman code, most significant bit first
        for (int i = n - 1; i >= 0; i--) put((value >> i) & 1, 1);
    };
    auto literal = [&](uint8_t v) {
        if (v < 144)
            code(0x30 + v, 8);
        else
            code(0x190 + (v - 144), 9);
    };
    put(1, 1);  // the last block
    put(1, 2);  // fixed codes
    literal(uint8_t(byte));
    uint64_t left = count - 1;
    while (left >= 258 + 3 || left == 258) {
        code(0xC5, 8);  // length 258 (code 285)
        code(0, 5);     // distance 1
        left -= 258;
    }
    while (left-- > 0) literal(uint8_t(byte));
    code(0, 7);  // end of block
    if (used > 0) put(0, 8 - used);
    return out;
}

const char* const kNs = "http://schemas.microsoft.com/xps/2005/06";

// A package of one document whose pages are the given items (named
// Documents/1/Pages/<n>.fpage by the caller), all other parts stored.
std::string PackageOfPages(const std::vector<Item>& pages, const std::vector<Item>& extra = {}) {
    std::string document = std::string("<FixedDocument xmlns=\"") + kNs + "\">";
    for (size_t p = 1; p <= pages.size(); p++)
        document += "<PageContent Source=\"Pages/" + std::to_string(p) + ".fpage\" Width=\"10\" Height=\"20\"/>";
    document += "</FixedDocument>";
    std::vector<Item> items = {
        Plain("[Content_Types].xml",
              xpstest::kContentTypes),
        Plain("_rels/.rels",
              "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
              "<Relationship Id=\"R1\" Type=\"" PKG_RELTYPE_FIXEDREPRESENTATION
              "\" Target=\"/FixedDocumentSequence.fdseq\"/></Relationships>"),
        Plain("FixedDocumentSequence.fdseq",
              std::string("<FixedDocumentSequence xmlns=\"") + kNs +
                  "\"><DocumentReference Source=\"/Documents/1/FixedDocument.fdoc\"/></FixedDocumentSequence>"),
        Plain("Documents/1/FixedDocument.fdoc", document),
    };
    items.insert(items.end(), pages.begin(), pages.end());
    items.insert(items.end(), extra.begin(), extra.end());
    return Archive(items);
}

const std::string kSmallPage =
    xpstest::FixedPage("<Path Data=\"M 0,0 L 1,1\"/>", 10, 20);

// Opens a page part of the package directly, as the package library gives it.
int16_t OpenPagePart(const std::string& package, int page) {
    HIOFILE io = PKGOpenMemoryIO(reinterpret_cast<const uint8_t*>(package.data()), package.size());
    PKGHANDLE handle = nullptr;
    int16_t result = PKGInit(io, &handle);
    if (result == 0) {
        PKGFILE sequence = nullptr;
        result = PKGOpenFileByType(&sequence, 0, PKG_RELTYPE_FIXEDREPRESENTATION, handle);
        if (result == 0) {
            std::u16string name = u"/Documents/1/Pages/" + std::u16string(1, char16_t(u'0' + page)) + u".fpage";
            PKGFILE part = nullptr;
            result = PKGOpenFileByTarget(&part, name.c_str(), sequence);
            if (part != nullptr) PKGCloseFile(part);
            PKGCloseFile(sequence);
        }
        PKGDeinit(handle);
    }
    io->Close(io);
    return result;
}

// Two pages, the second one hostile: the first is drawn, the second fails
// its section, and the stream reaches its end.
void ExpectSecondPageFails(const std::string& package, long memoryMiB) {
    MemoryWatch watch;
    xpsfuzz::StreamRun run = Convert(package);
    EXPECT_LT(watch.GrowthMiB(), memoryMiB);
    EXPECT_EQ(run.openResult, 0);
    EXPECT_TRUE(run.reachedEnd);
    EXPECT_EQ(run.sections, 2);
    EXPECT_EQ(run.failedSections, 1);
    EXPECT_EQ(run.drawItems, 5) << "the first page's path";
}

TEST(HostileLimits, APartPastTheSizeLimitIsRefusedBeforeInflating) {
    const uint64_t size = 600u << 20;  // the default limit is 512 MiB
    std::string package =
        PackageOfPages({Plain("Documents/1/Pages/1.fpage", kSmallPage),
                        Item{"Documents/1/Pages/2.fpage", RepeatedByte(' ', size), true, 0, uint32_t(size)}});
    EXPECT_EQ(OpenPagePart(package, 2), PKGERR_TOOLARGE);
    ExpectSecondPageFails(package, 64);
}

TEST(HostileLimits, ThePartSizeLimitOfTheHostHolds) {
    std::string big = xpstest::FixedPage("<Path Data=\"M 0,0" + std::string(3 << 20, ' ') + "\"/>", 10, 20);
    std::string package = PackageOfPages({Plain("Documents/1/Pages/1.fpage", kSmallPage),
                                          Plain("Documents/1/Pages/2.fpage", big)});
    PKGSetPartSizeLimit(1 << 20);
    EXPECT_EQ(OpenPagePart(package, 2), PKGERR_TOOLARGE);
    ExpectSecondPageFails(package, 64);
    PKGSetPartSizeLimit(0);
    EXPECT_EQ(OpenPagePart(package, 2), 0);
}

TEST(HostileLimits, DataThatRunsPastItsHeaderSizeStopsThere) {
    const uint64_t real = 600u << 20;
    std::string package =
        PackageOfPages({Plain("Documents/1/Pages/1.fpage", kSmallPage),
                        Item{"Documents/1/Pages/2.fpage", RepeatedByte(' ', real), true, 0, 4096}});
    EXPECT_EQ(OpenPagePart(package, 2), PKGERR_BOMB);
    ExpectSecondPageFails(package, 64);
}

TEST(HostileLimits, ACompressionRatioBeyondAnyRealFileIsABomb) {
    std::string spaces(8u << 20, ' ');  // deflates about 1028 to 1
    std::string package = xpstest::MakeRawZip({
        {"[Content_Types].xml", "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\"/>"},
        {"_rels/.rels", "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
                        "<Relationship Id=\"R1\" Type=\"" PKG_RELTYPE_FIXEDREPRESENTATION
                        "\" Target=\"/FixedDocumentSequence.fdseq\"/></Relationships>"},
        {"FixedDocumentSequence.fdseq", std::string("<FixedDocumentSequence xmlns=\"") + kNs +
                                            "\"><DocumentReference Source=\"/Documents/1/FixedDocument.fdoc\"/>" +
                                            spaces + "</FixedDocumentSequence>"},
    });
    HIOFILE io = PKGOpenMemoryIO(reinterpret_cast<const uint8_t*>(package.data()), package.size());
    PKGHANDLE handle = nullptr;
    ASSERT_EQ(PKGInit(io, &handle), 0);
    PKGFILE part = nullptr;
    EXPECT_EQ(PKGOpenFileByType(&part, 0, PKG_RELTYPE_FIXEDREPRESENTATION, handle), PKGERR_BOMB);
    if (part != nullptr) PKGCloseFile(part);
    PKGDeinit(handle);
    io->Close(io);
    EXPECT_EQ(Convert(package).openResult, XPS_UNUSABLE);
}

// ---- Nesting ----

struct Nesting {
    const char* name;
    const char* open;
    const char* close;
};

const Nesting kNestings[] = {
    {"canvases", "<Canvas>", "</Canvas>"},
    {"elements of another namespace", "<x:Box>", "</x:Box>"},
    {"figures of a geometry", "<PathFigure>", "</PathFigure>"},
    {"fallbacks of markup compatibility", "<mc:AlternateContent><mc:Fallback>", "</mc:Fallback></mc:AlternateContent>"},
    {"brushes of a glyph fill", "<VisualBrush>", "</VisualBrush>"},
};

// A page with a path before a million levels of the element.
std::string DeepPage(const Nesting& nesting, int levels) {
    std::string inner, outer;
    if (std::string(nesting.name) == "figures of a geometry") {
        inner = "<Path><Path.Data><PathGeometry>";
        outer = "</PathGeometry></Path.Data></Path>";
    } else if (std::string(nesting.name) == "brushes of a glyph fill") {
        inner = "<Glyphs UnicodeString=\"x\"><Glyphs.Fill>";
        outer = "</Glyphs.Fill></Glyphs>";
    }
    std::string page = std::string("<FixedPage xmlns=\"") + kNs +
                       "\" xmlns:x=\"urn:boxes\" xmlns:mc=\"http://schemas.openxmlformats.org/markup-compatibility/2006\""
                       " Width=\"10\" Height=\"20\"><Path Data=\"M 0,0 L 1,1\"/>" + inner;
    std::string open(nesting.open), close(nesting.close);
    page.reserve(page.size() + size_t(levels) * (open.size() + close.size()) + 100);
    for (int i = 0; i < levels; i++) page += open;
    for (int i = 0; i < levels; i++) page += close;
    return page + outer + "</FixedPage>";
}

TEST(HostileLimits, AMillionLevelsOfNestingEndInBoundedMemory) {
    for (const Nesting& nesting : kNestings) {
        SCOPED_TRACE(nesting.name);
        std::string package = xpstest::MakeXps({{DeepPage(nesting, 1000000)}});
        MemoryWatch watch;
        xpsfuzz::StreamRun run = Convert(package);
        long growth = watch.GrowthMiB();
        std::printf("%s: %ld MiB\n", nesting.name, growth);
        EXPECT_LT(growth, 400) << "MiB";
        EXPECT_EQ(run.openResult, 0);
        EXPECT_TRUE(run.reachedEnd);
        EXPECT_GE(run.drawItems, 5) << "the path before the nesting is kept";
    }
}

TEST(HostileLimits, TheXmlReaderRefusesAMillionLevels) {
    std::string text = "<a>";
    for (int i = 0; i < 1000000; i++) text += "<b>";
    HIOFILE io = PKGOpenMemoryIO(reinterpret_cast<const uint8_t*>(text.data()), text.size());
    alignas(8) uint8_t state[UTXML_STATE_SIZE] = {};
    ASSERT_EQ(UTXMLInit(state, io), UTXML_OK);
    int16_t result = UTXML_OK;
    long tags = 0;
    MemoryWatch watch;
    while (result == UTXML_OK || result == UTXML_AGAIN) {
        UTXMLTAG tag;
        result = UTXMLReadNextTag(state, &tag, 0);
        if (result == UTXML_OK) tags++;
    }
    EXPECT_LT(watch.GrowthMiB(), 200);
    EXPECT_EQ(result, UTXML_LIMIT);
    EXPECT_LT(tags, 1000000);
    UTXMLDeInit(state);
    io->Close(io);
}

// ---- Huge values ----

TEST(HostileLimits, AFiftyMegabyteDataAttributeIsDrawnInLinearMemory) {
    const long lines = 50L * 1000 * 1000 / 6;
    std::string data = "M 0,0";
    data.reserve(size_t(lines) * 6 + 8);
    for (long i = 0; i < lines; i++) data += " L 1,1";
    std::string package = PackageOfPages(
        {Plain("Documents/1/Pages/1.fpage", xpstest::FixedPage("<Path Data=\"" + data + "\"/>"))});
    data.clear();
    data.shrink_to_fit();
    MemoryWatch watch;
    xpsfuzz::StreamRun run = Convert(package);
    // The inflated part, its text in UTF-16 and the path's copy: a few times the 50 MB.
    long growth = watch.GrowthMiB();
    std::printf("50 MB Data: %ld MiB\n", growth);
    EXPECT_LT(growth, 1200);
    EXPECT_TRUE(run.reachedEnd);
    EXPECT_EQ(run.failedSections, 0);
    EXPECT_EQ(run.drawItems, lines + 4);  // begin, move, the lines, close, end
}

TEST(HostileLimits, HugeTextsAndIgnoredValues) {
    // Letters at random: a text of one letter would compress like a bomb.
    const size_t size = 50u << 20;
    std::string text(size, ' ');
    uint32_t random = 1;
    for (char& c : text) {
        random = random * 1664525u + 1013904223u;
        c = char('a' + (random >> 24) % 26);
    }
    std::string page = xpstest::FixedPage("<Glyphs UnicodeString=\"" + text + "\"/><Path Unknown=\"" + text +
                                          "\" Name=\"" + text + "\" Data=\"M 0,0 L 1,1\"/>");
    text.clear();
    text.shrink_to_fit();
    std::string package = PackageOfPages({Plain("Documents/1/Pages/1.fpage", page)});
    page.clear();
    page.shrink_to_fit();
    MemoryWatch watch;
    xpsfuzz::StreamRun run = Convert(package);
    long growth = watch.GrowthMiB();
    std::printf("three 50 MB values: %ld MiB\n", growth);
    EXPECT_LT(growth, 2000);
    EXPECT_TRUE(run.reachedEnd);
    EXPECT_EQ(run.characters, long(size));
    EXPECT_EQ(run.drawItems, 1 + 5);  // the text origin, the path
}

TEST(HostileLimits, PathTextsOfMillionsOfCommands) {
    const char* const pieces[] = {"M1,1", "L2,2", "C1,2 3,4 5,6", "Q1,1 2,2", "S1,2 3,4", "A5,5 30 1 0 9,9", "H3",
                                  "v-4", "Z", "m.5.5", "z"};
    std::string data;
    for (int i = 0; i < 3000000; i++) {
        data += pieces[i % 11];
        data += ' ';
    }
    std::string package = xpstest::MakeXps({{xpstest::FixedPage("<Path Data=\"" + data + "\"/>")}});
    xpsfuzz::StreamRun run = Convert(package);
    EXPECT_TRUE(run.reachedEnd);
    EXPECT_GT(run.drawItems, 3000000);
}

TEST(HostileLimits, APageOfTwoHundredThousandObjects) {
    std::string content;
    for (int i = 0; i < 200000; i++) content += "<Path Data=\"M 0,0 L 1,1\"/>";
    std::string package = xpstest::MakeXps({{xpstest::FixedPage(content)}});
    xpsfuzz::StreamChoices paused;
    paused.pauseMask = 0xFFFFFFFFu;
    xpsfuzz::StreamRun run =
        xpsfuzz::RunStream(reinterpret_cast<const uint8_t*>(package.data()), package.size(), paused, false);
    EXPECT_TRUE(run.reachedEnd);
    EXPECT_EQ(run.drawItems, 200000L * 5);
}

// ---- Fonts ----

// Patches a big-endian 16- or 32-bit value into the font.
std::string Patched(std::string font, size_t at, uint32_t value, int bytes) {
    for (int i = 0; i < bytes && at + i < font.size(); i++)
        font[at + i] = char((value >> (8 * (bytes - 1 - i))) & 0xFF);
    return font;
}

TEST(HostileLimits, FontsWhoseTablesPointAnywhere) {
    xpstest::FontOptions options;
    options.names = {xpstest::FontName{1, 0, 0, 2, "Style"}, xpstest::FontName{1, 0, 0, 1, "Family"}};
    const std::string font = xpstest::MakeTrueType(options);
    const size_t nameRecord = 12 + 16 * 7;  // the directory's last record
    const size_t nameTable = 12 + 16 * 8 + 4 * 8;
    std::vector<std::pair<std::string, std::string>> cases = {
        {"65535 tables", Patched(font, 4, 0xFFFF, 2)},
        {"name table at 0xFFFFFFF0", Patched(font, nameRecord + 8, 0xFFFFFFF0u, 4)},
        {"name table past the end", Patched(font, nameRecord + 8, uint32_t(font.size()) + 100, 4)},
        {"name table at the last byte", Patched(font, nameRecord + 8, uint32_t(font.size()) - 1, 4)},
        {"name table of 4 GiB", Patched(font, nameRecord + 12, 0xFFFFFFFFu, 4)},
        {"65535 name records", Patched(font, nameTable + 2, 0xFFFF, 2)},
        {"string storage at 65535", Patched(font, nameTable + 4, 0xFFFF, 2)},
        {"a name of 65535 bytes", Patched(font, nameTable + 6 + 12 + 8, 0xFFFF, 2)},
        {"a name at offset 65535", Patched(font, nameTable + 6 + 12 + 10, 0xFFFF, 2)},
        {"a name of platform 0 and odd length", Patched(Patched(font, nameTable + 6 + 12, 0, 2),
                                                         nameTable + 6 + 12 + 8, 0xFFFF, 2)},
    };
    xpstest::FontOptions shifted = options;
    shifted.nameStringShift = 0xFFF0;
    cases.push_back({"names past the end", xpstest::MakeTrueType(shifted)});
    for (size_t length = 0; length <= font.size(); length++)
        cases.push_back({"cut after " + std::to_string(length) + " bytes", font.substr(0, length)});

    for (const auto& [name, bytes] : cases) {
        SCOPED_TRACE(name);
        xpsfuzz::SetInputName(name);
        // Plain and obfuscated, read with the default and the smallest part buffer.
        xpsfuzz::FuzzFont(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
        std::string odd = bytes + "#";
        xpsfuzz::FuzzFont(reinterpret_cast<const uint8_t*>(odd.data()), odd.size());
    }
    xpsfuzz::SetInputName("");
}

// A font that fails is read again at each use (and at each spelling of its
// name), so its cost is paid once per Glyphs element: records that run past
// the end of a short part are given up at the end, not fetched 65535 times
// over. (This page took 17 s under the sanitizers when they were, 0.1 s now.)
TEST(HostileLimits, AShortFontDeclaringEndlessRecordsIsGivenUpAtItsEnd) {
    xpstest::FontOptions options;
    options.names = {xpstest::FontName{1, 0, 0, 2, "Style"}};
    const std::string font = xpstest::MakeTrueType(options);
    const std::string endlessNames = Patched(font, 12 + 16 * 8 + 4 * 8 + 2, 0xFFFF, 2);
    const std::string endlessTables = Patched(font.substr(0, 40), 4, 0xFFFF, 2);
    std::string glyphs;
    for (int i = 0; i < 2000; i++)
        glyphs += std::string("<Glyphs FontUri=\"/") + (i % 2 ? "names" : "tables") + ".ttf\" UnicodeString=\"x\"/>";
    std::string package = xpstest::MakeXps(
        {{xpstest::FixedPage(glyphs)}}, {{"names.ttf", endlessNames, false}, {"tables.ttf", endlessTables, false}});
    xpsfuzz::StreamRun run = Convert(package);
    EXPECT_TRUE(run.reachedEnd);
    EXPECT_EQ(run.fontsDefined, 0);
    EXPECT_EQ(run.characters, 2000);
}


// A large font part that fails, named by many spellings of its part name,
// each a value of its own: its cost is bounded, not paid once per spelling.
// (2000 spellings took 6 s when it was.) The part that is no font is read
// until the refused parts reach their bound; the part whose data is corrupt
// is inflated once.
TEST(HostileLimits, AFailingFontNamedByManySpellingsCostsBoundedWork) {
    std::string endless(1 << 20, '\0');
    endless.replace(0, 6, std::string("\x00\x01\x00\x00\xFF\xFF", 6));
    std::string glyphs;
    for (int i = 0; i < 2000; i++)
        glyphs += "<Glyphs FontUri=\"/x" + std::to_string(i) + "/../f.ttf\" UnicodeString=\"x\"/>";
    const std::string page = std::string("<FixedPage xmlns=\"") + kNs + "\" Width=\"10\" Height=\"20\">" + glyphs +
                             "</FixedPage>";
    const std::string packages[] = {
        PackageOfPages({Plain("Documents/1/Pages/1.fpage", page)},
                       {{"f.ttf", xpstest::Deflate(endless), true, xpstest::Crc32(endless), 1u << 20}}),
        PackageOfPages({Plain("Documents/1/Pages/1.fpage", page)},
                       {{"f.ttf", RepeatedByte('\0', 1u << 20), true, 0x12345678, 1u << 20}}),
    };
    for (const std::string& package : packages) {
        EXPECT_LT(package.size(), 128u << 10);
        xpsfuzz::StreamRun run = Convert(package);
        EXPECT_TRUE(run.reachedEnd);
        EXPECT_EQ(run.fontsDefined, 0);
        EXPECT_EQ(run.characters, 2000);
    }
}

}  // namespace
