// The package library on real ZIP variants: containers, part names,
// relationships, limits, damaged archives and document properties.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "host/pkg.h"
#include "host/so.h"
#include "support/package_writer.h"
#include "support/raw_zip.h"

namespace {

using xpstest::RawZipEntry;
using xpstest::ZipEntry;

// Builds archives in memory, opens them through the library and checks return codes and bytes.
// Package owns the archive, the I/O object over it and the handle; its Read opens a first part by
// relationship type and resolves the target from there. The tests go from the ZIP container and
// damage in it to part names, package relationships and document properties, which arrive through
// a routine table in gSent. The size settings take no handle, so a test that changes one has to
// put it back with 0, or it would leak into the next.
const uint8_t* Bytes(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }

// The input has to be well-formed UTF-8. The leading byte tells how many bytes follow and gives
// its own low bits, and each following byte adds six more: F0 9F 98 80 comes out as 0x1F600.
std::u16string Utf16(const std::string& utf8) {
    std::u16string out;
    for (size_t i = 0; i < utf8.size();) {
        unsigned char c = utf8[i];
        uint32_t code;
        int extra = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
        code = extra == 3 ? c & 7 : extra == 2 ? c & 15 : extra == 1 ? c & 31 : c;
        for (int k = 1; k <= extra; ++k) code = code << 6 | (utf8[i + k] & 0x3F);
        i += extra + 1;
        // Beyond 16 bits a pair is needed: 0x1F600 less 0x10000 is 0xF600, whose upper bits 0x3D
        // give D83D and whose lower ten bits 0x200 give DE00.
        if (code >= 0x10000) {
            out += char16_t(0xD800 + ((code - 0x10000) >> 10));
            out += char16_t(0xDC00 + ((code - 0x10000) & 0x3FF));
        } else {
            out += char16_t(code);
        }
    }
    return out;
}

std::string Utf16Le(const std::string& utf8) {
    // Begins with the byte order mark FF FE, which announces the low byte first; the letter A then
    // becomes 41 00.
    std::string out = "\xFF\xFE";
    for (char16_t c : Utf16(utf8)) {
        out += char(c & 0xFF);
        out += char(c >> 8);
    }
    return out;
}

// One relationship for Rels, which puts the strings into the XML as they are, so an ampersand in a
// target has to be written as an entity already.
struct Rel {
    std::string id, type, target;
    bool external = false;
};

std::string Rels(const std::vector<Rel>& relationships) {
    std::string xml =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">\n";
    for (const Rel& r : relationships) {
        xml += "  <Relationship Id=\"" + r.id + "\" Type=\"" + r.type + "\" Target=\"" + r.target + "\"";
        if (r.external) xml += " TargetMode=\"External\"";
        xml += "/>\n";
    }
    return xml + "</Relationships>\n";
}

// An archive with these relationships must hold a root.xml, or Package::Read fails with
// PKGERR_NOTFOUND before it gets to the target.
const std::string kRootRels = Rels({{"R1", PKG_RELTYPE_FIXEDREPRESENTATION, "/root.xml"}});

// How the package reaches PKGInit.
enum class Source {
    Memory,  // answers IOQUERY_MEMORY: read in place
    File,    // a file object: read through Read and Seek64
    Narrow,  // answers neither query: read through Read and the 32-bit Seek
};

// Forwards to a memory object, but admits neither memory nor 64-bit seeks.
struct NarrowIo {
    // Has to stay the first member: the library gets only the address of this table, and every
    // function casts that address back to the whole object.
    IOFILE ops;
    // Owned by the wrapper and closed together with it.
    HIOFILE inner;
    static HIOFILE Inner(HIOFILE io) { return reinterpret_cast<NarrowIo*>(io)->inner; }
    static IOERR Close(HIOFILE io) {
        // The inner object goes first, since its pointer is read from the wrapper that is deleted
        // next.
        Inner(io)->Close(Inner(io));
        delete reinterpret_cast<NarrowIo*>(io);
        return IOERR_OK;
    }
    static IOERR Read(HIOFILE io, uint8_t* d, uint32_t n, uint32_t* got) {
        return Inner(io)->Read(Inner(io), d, n, got);
    }
    static IOERR Write(HIOFILE, const uint8_t*, uint32_t, uint32_t*) { return IOERR_IO; }
    static IOERR Seek(HIOFILE io, uint16_t o, uint32_t p) { return Inner(io)->Seek(Inner(io), o, p); }
    static IOERR Tell(HIOFILE io, uint32_t* p) { return Inner(io)->Tell(Inner(io), p); }
    // Refusing every query, IOQUERY_64BIT among them, is what obliges the library to do with Read
    // and the 32-bit Seek.
    static IOERR Query(HIOFILE, uint32_t, void*) { return IOERR_UNKNOWN; }
    static IOERR Duplicate(HIOFILE, HIOFILE*) { return IOERR_UNKNOWN; }
    // The table has a slot for it, so it cannot be left out; a call here means that the answer to
    // the query was ignored.
    static IOERR Seek64(HIOFILE, uint16_t, int64_t) {
        ADD_FAILURE() << "Seek64 on an object that said it has none";
        return IOERR_BADPARAM;
    }
    static IOERR Tell64(HIOFILE, int64_t*) {
        ADD_FAILURE() << "Tell64 on an object that said it has none";
        return IOERR_BADPARAM;
    }
    // The functions stand in the order of the table's slots. The result is freed by its own Close.
    static HIOFILE Make(const std::string& bytes) {
        auto* io = new NarrowIo{{Close, Read, Write, Seek, Tell, Query, Duplicate, Seek64, Tell64},
                                PKGOpenMemoryIO(Bytes(bytes), bytes.size())};
        return &io->ops;
    }
};

// A package open over its bytes, and the parts read from it.
class Package {
public:
    // Keeps the archive in a member because the file object is opened over it; the parameter is
    // empty of use once it has been moved from. The result of PKGInit stays in rc, which a test
    // has to check before it uses the handle.
    explicit Package(std::string bytes, Source source = Source::Memory) : bytes_(std::move(bytes)) {
        switch (source) {
            case Source::Memory: file_ = PKGOpenMemoryIO(Bytes(bytes_), bytes_.size()); break;
            case Source::File: {
                char path[] = "/tmp/pkg_package_testXXXXXX";
                int fd = mkstemp(path);
                EXPECT_EQ(write(fd, bytes_.data(), bytes_.size()), ssize_t(bytes_.size()));
                close(fd);
                file_ = PKGOpenFileIO(path);
                unlink(path);  // the open descriptor keeps it
                break;
            }
            case Source::Narrow: file_ = NarrowIo::Make(bytes_); break;
        }
        rc = PKGInit(file_, &handle);
        // A refusal must leave the handle null, and the destructor relies on that to skip
        // PKGDeinit.
        if (rc) {
            EXPECT_EQ(handle, nullptr);
        }
    }
    // The package goes before the file object it was opened from.
    ~Package() {
        if (handle) {
            EXPECT_EQ(PKGDeinit(handle), 0);
        }
        if (file_) file_->Close(file_);
    }

    // The part the target names relative to the part the relationship type
    // points to: 0 and its bytes, or the first failure.
    int16_t Read(const std::u16string& target, std::string* bytes = nullptr,
                 const char* type = PKG_RELTYPE_FIXEDREPRESENTATION) {
        PKGFILE root = nullptr, part = nullptr;
        int16_t result = PKGOpenFileByType(&root, 0, type, handle);
        if (result) return result;
        result = PKGOpenFileByTarget(&part, target.c_str(), root);
        if (result == 0) {
            // A result of 0 means only that the part opened. ReadAll stops without complaint at a
            // failing read, so whoever needs to know that the bytes are complete has to look at
            // readEnd.
            std::string content = ReadAll(part, &readEnd);
            if (bytes) *bytes = content;
            PKGCloseFile(part);
        } else {
            // A failed opening has to hand back a null part, so there is nothing to close on this
            // path.
            EXPECT_EQ(part, nullptr);
        }
        PKGCloseFile(root);
        return result;
    }

    // The part of the relationship type: 0 and its bytes.
    int16_t ReadByType(const char* type, std::string* bytes) {
        PKGFILE part = nullptr;
        int16_t result = PKGOpenFileByType(&part, 0, type, handle);
        if (result == 0) {
            *bytes = ReadAll(part);
            PKGCloseFile(part);
        }
        return result;
    }

    // The bytes up to the end or to a failing read; *end, when asked for,
    // gets what the last read answered.
    static std::string ReadAll(PKGFILE part, IOERR* end = nullptr) {
        // Starts at the object's current position and does not rewind, so after an earlier read it
        // returns the rest.
        HIOFILE io = PKGGetHIOFILE(part);
        std::string out;
        uint8_t buffer[4096];
        while (true) {
            uint32_t got = 0;
            IOERR rc = io->Read(io, buffer, sizeof buffer, &got);
            // A read that answers OK with no bytes ends the loop too, so such an object cannot
            // keep the test running for ever.
            if (rc || !got) {
                if (end) *end = rc;
                break;
            }
            out.append(reinterpret_cast<char*>(buffer), got);
        }
        return out;
    }

    int16_t rc = -1;
    IOERR readEnd = IOERR_OK;  // of the last part Read read
    PKGHANDLE handle = nullptr;

private:
    std::string bytes_;
    HIOFILE file_ = nullptr;
};

// A little over 300,000 bytes of text that starts as XML does. The index runs 0, 919, 838 and so
// on, and repeats only after a thousand lines.
std::string Payload() {
    std::string text;
    for (int i = 0; text.size() < 300000; ++i) text += "<Glyphs Index=\"" + std::to_string(i * 7919 % 1000) + "\"/>\n";
    return text;
}
// Has to stand before kBinary further down, which is made from it: constants of one file are
// initialised in the order they are written.
const std::string kPayload = Payload();

// A raw archive: package relationships, the root part, then the entries.
std::string RawPackage(std::vector<RawZipEntry> entries, bool zip64End = false) {
    // Put in front, so the caller's last entry is also the last one of the archive; the variant
    // that patches a directory header counts on this.
    entries.insert(entries.begin(), {{"_rels/.rels", kRootRels}, {"root.xml", "root"}});
    return xpstest::MakeRawZip(entries, zip64End);
}

// Cuts the data into count equal pieces, the last one taking the remainder: 10 bytes in 3 pieces
// give 3, 3 and 4. The order lists the numbers to write, and may leave some out or repeat them to
// build a broken set. Pieces with an even number are deflated and the others stored, so one part
// mixes both.
std::vector<RawZipEntry> Pieces(const std::string& base, const std::string& data, int count,
                                const std::vector<int>& order) {
    std::vector<RawZipEntry> pieces;
    size_t step = data.size() / count;
    for (int i : order) {
        std::string part = data.substr(i * step, i + 1 == count ? std::string::npos : step);
        // The mark for the last piece follows the number and not the place in the archive, so an
        // order that leaves out the highest number gives a set without a last piece.
        std::string suffix = i + 1 == count ? "].last.piece" : "].piece";
        pieces.push_back({base + "/[" + std::to_string(i) + suffix, part, i % 2 == 0});
    }
    return pieces;
}

// One archive and what opening its part has to answer. The archive comes from a function, so each
// is built when its turn comes and they are not all held at once.
struct Variant {
    const char* name;
    std::function<std::string()> build;
    int16_t rc;  // of opening /part.bin
    // Compared only where rc is 0; the failing rows leave it empty.
    std::string expected = kPayload;
};

// Together the pieces hold 32 MiB of zeros, so the excess shows only when they are judged as one
// part.
std::string BombInPieces() {
    std::vector<RawZipEntry> pieces;
    const std::string zeros(1 << 20, '\0');  // each piece is no bomb on its own
    for (int i = 0; i < 32; ++i)
        pieces.push_back({"part.bin/[" + std::to_string(i) + (i == 31 ? "].last.piece" : "].piece"), zeros});
    return RawPackage(pieces);
}

// The rows down to the one on pieces in mixed case have to read; from the gap on, each has to fail
// with its own code. After name and data, the values of a raw entry are, in order: deflated, with
// descriptor, ZIP64, declared size and checksum. Empty braces leave the declared size to the
// archive writer.
std::vector<Variant> Variants() {
    return {
        {"stored",
         [] {
             return xpstest::MakeZip(
                 {{"_rels/.rels", kRootRels, false}, {"root.xml", "r", false}, {"part.bin", kPayload, false}});
         },
         0},
        {"deflated",
         [] {
             return xpstest::MakeZip({{"_rels/.rels", kRootRels}, {"root.xml", "r"}, {"part.bin", kPayload}});
         },
         0},
        {"descriptor deflated",
         [] {
             return RawPackage({{"part.bin", kPayload, true, true}});
         },
         0},
        {"descriptor stored",
         [] {
             return RawPackage({{"part.bin", kPayload, false, true}});
         },
         0},
        {"zip64",
         [] {
             return RawPackage({{"part.bin", kPayload, true, false, true}}, true);
         },
         0},
        {"zip64 descriptor",
         [] {
             return RawPackage({{"part.bin", kPayload, true, true, true}}, true);
         },
         0},
        {"zip64 end only",
         [] {
             return RawPackage({{"part.bin", kPayload}}, true);
         },
         0},
        {"directory entries",
         [] {
             // One directory item has the part's own name plus a slash; it must neither hide the
             // part nor count as a second one.
             return RawPackage({{"_rels/", "", false}, {"part.bin/", "", false}, {"part.bin", kPayload}});
         },
         0},
        {"empty part",
         [] {
             return RawPackage({{"part.bin", "", true}});
         },
         0, ""},
        {"pieces",
         [] {
             return RawPackage(Pieces("part.bin", kPayload, 3, {0, 1, 2}));
         },
         0},
        {"pieces out of order",
         [] {
             auto entries = Pieces("part.bin", kPayload, 5, {3, 0, 4, 2, 1});
             // Lands after pieces 3 and 0, so the pieces are neither in order nor next to each
             // other.
             entries.insert(entries.begin() + 2, {"other.xml", "between the pieces"});
             return RawPackage(entries);
         },
         0},
        {"pieces, the first of one byte",
         [] {
             // Whatever looks at the first few bytes of this part has to go on into the second
             // piece to find them.
             return RawPackage({{"part.bin/[0].piece", kPayload.substr(0, 1), false},
                                {"part.bin/[1].last.piece", kPayload.substr(1)}});
         },
         0},
        {"stored, one byte",
         [] {
             return RawPackage({{"part.bin", "<", false}});
         },
         0, "<"},
        {"deflated, one byte",
         [] {
             return RawPackage({{"part.bin", "<"}});
         },
         0, "<"},
        {"pieces with empty last",
         [] {
             auto entries = Pieces("part.bin", kPayload, 1, {0});
             // Asked for one piece, Pieces marks it as the last. It is renamed so that the empty
             // item added next is the last one.
             entries[0].name = "part.bin/[0].piece";
             entries.push_back({"part.bin/[1].last.piece", ""});
             return RawPackage(entries);
         },
         0},
        {"pieces case",
         [] {
             // The two items spell both the part name and the suffix in different case, yet they
             // make one part, and the lower-case target finds it.
             return RawPackage({{"Part.BIN/[0].PIECE", kPayload.substr(0, 1000)},
                                {"part.bin/[1].Last.Piece", kPayload.substr(1000)}});
         },
         0},
        {"pieces gap",
         [] {
             // Piece 2 carries the last mark, so only the missing number 1 gives the gap away.
             return RawPackage(Pieces("part.bin", kPayload, 3, {0, 2}));
         },
         PKGERR_CORRUPT, ""},
        {"pieces without last",
         [] {
             // The numbers 0 and 1 have no gap; only the missing last mark tells that the part is
             // cut.
             return RawPackage(Pieces("part.bin", kPayload, 3, {0, 1}));
         },
         PKGERR_CORRUPT, ""},
        {"pieces repeated",
         [] {
             return RawPackage(Pieces("part.bin", kPayload, 3, {0, 1, 1, 2}));
         },
         PKGERR_CORRUPT, ""},
        {"pieces two last",
         [] {
             return RawPackage({{"part.bin/[0].last.piece", "a"}, {"part.bin/[1].last.piece", "b"}});
         },
         PKGERR_CORRUPT, ""},
        {"missing",
         [] {
             return RawPackage({{"other.bin", kPayload}});
         },
         PKGERR_NOTFOUND, ""},
        {"crc deflated",
         [] {
             // The data itself is intact and only the recorded checksum disagrees, so the refusal
             // has to come from comparing it.
             return RawPackage({{"part.bin", kPayload, true, false, false, {}, 0x12345678}});
         },
         PKGERR_CORRUPT, ""},
        {"crc stored",
         [] {
             return RawPackage({{"part.bin", kPayload, false, false, false, {}, 0x12345678}});
         },
         PKGERR_CORRUPT, ""},
        {"longer than declared",
         [] {
             // The part inflates to over 300,000 bytes but declares 1000. Too much output counts
             // as a bomb, while too little, as in the rows with ten bytes more declared than
             // present, counts as damage.
             return RawPackage({{"part.bin", kPayload, true, false, false, 1000}});
         },
         PKGERR_BOMB, ""},
        {"deflated data damaged",
         [] {
             // The part's deflated bytes fill most of the archive.
             std::string bytes = RawPackage({{"part.bin", kPayload}});
             // Overwrites without changing the length, so the directory behind the data is still
             // found at its offset and the package opens.
             std::fill_n(bytes.begin() + bytes.size() / 2, 64, '\xFF');
             return bytes;
         },
         PKGERR_CORRUPT, ""},
        {"packed size beyond the file",
         [] {
             // Central directory sizes of 300 MB, packed and inflated alike.
             std::string bytes = RawPackage({{"part.bin", kPayload}});
             // The last central header is that of part.bin, since RawPackage puts its own two
             // entries in front.
             size_t header = bytes.rfind(std::string("PK\1\2", 4));
             // At 20 and 24 a central header holds the packed and the inflated size, four bytes
             // each with the low byte first. 300 << 20 is 0x12C00000 and is written as 00 00 C0
             // 12. Setting both keeps their ratio at one, so the row is not taken for a bomb.
             for (size_t field : {20, 24}) {
                 for (int i = 0; i < 4; ++i) bytes[header + field + i] = char((300u << 20) >> (8 * i));
             }
             return bytes;
         },
         PKGERR_CORRUPT, ""},
        {"stored, shorter than declared",
         [] {
             return RawPackage({{"part.bin", kPayload, false, false, false, kPayload.size() + 10}});
         },
         PKGERR_CORRUPT, ""},
        {"shorter than declared",
         [] {
             return RawPackage({{"part.bin", kPayload, true, false, false, kPayload.size() + 10}});
         },
         PKGERR_CORRUPT, ""},
        {"bomb",
         [] {
             return RawPackage({{"part.bin", std::string(16 << 20, '\0')}});
         },
         PKGERR_BOMB, ""},
        {"bomb by its header",
         [] {
             // The four real bytes are harmless; it is the declared 100 MiB against so little
             // packed data that has to be refused.
             return RawPackage({{"part.bin", "tiny", true, false, false, uint64_t(100) << 20}});
         },
         PKGERR_BOMB, ""},
        {"bomb in pieces", BombInPieces, PKGERR_BOMB, ""},
        {"too large by its header",
         [] {
             // Stored instead of deflated and declared as 600 MiB, this has to be answered by the
             // size limit, not as a bomb or as damage like the rows before it.
             return RawPackage({{"part.bin", "tiny", false, false, false, uint64_t(600) << 20}});
         },
         PKGERR_TOOLARGE, ""},
    };
}

// Takes every variant through all three sources, since the answer may not depend on how the
// library reaches the bytes.
TEST(PackageArchive, Variants) {
    for (const Variant& variant : Variants()) {
        std::string bytes = variant.build();
        for (Source source : {Source::Memory, Source::File, Source::Narrow}) {
            SCOPED_TRACE(std::string(variant.name) + " source " + std::to_string(int(source)));
            Package package(bytes, source);
            // The damaged variants open as packages too; their failure belongs to the part and
            // shows only when that is opened.
            ASSERT_EQ(package.rc, 0);
            std::string content;
            EXPECT_EQ(package.Read(u"/part.bin", &content), variant.rc);
            if (variant.rc == 0) {
                // Compared inside EXPECT_TRUE, so a mismatch prints the size and not two texts of
                // 300,000 bytes.
                EXPECT_TRUE(content == variant.expected) << content.size();
            }
        }
    }
}

// A part that does not begin as XML does (a font) is inflated only as far
// as it is read: any place of it reads as written, in any order, through
// the part's object and its duplicates, also while another such part is
// read in turn, and the memory query gives it whole.
const std::string kBinary = std::string("\0\1\0\0", 4) + kPayload;
// The same bytes backwards, so a mix-up between two parts read in turn shows in the text.
const std::string kOtherBinary(kBinary.rbegin(), kBinary.rend());

TEST(PackageArchive, BinaryPartsInflatedAsRead) {
    const RawZipEntry other{"other.bin", kOtherBinary};
    // The same part in four forms, the last one in pieces out of order with stored and deflated
    // ones mixed, each beside a second binary part.
    const std::pair<const char*, std::string> variants[] = {
        {"deflated", RawPackage({{"part.bin", kBinary}, other})},
        {"stored", RawPackage({{"part.bin", kBinary, false}, other})},
        {"descriptor", RawPackage({{"part.bin", kBinary, true, true}, other})},
        {"pieces", RawPackage([&] {
             auto entries = Pieces("part.bin", kBinary, 5, {3, 0, 4, 2, 1});
             entries.push_back(other);
             return entries;
         }())},
    };
    for (const auto& [name, bytes] : variants) {
        SCOPED_TRACE(name);
        Package package(bytes);
        ASSERT_EQ(package.rc, 0);
        PKGFILE root = nullptr, part = nullptr, second = nullptr;
        ASSERT_EQ(PKGOpenFileByType(&root, 0, PKG_RELTYPE_FIXEDREPRESENTATION, package.handle), 0);
        ASSERT_EQ(PKGOpenFileByTarget(&part, u"/part.bin", root), 0);
        ASSERT_EQ(PKGOpenFileByTarget(&second, u"/other.bin", root), 0);
        HIOFILE io = PKGGetHIOFILE(part);
        HIOFILE copy = nullptr;
        ASSERT_EQ(io->Duplicate(io, &copy), IOERR_OK);
        // The first two readers share one part but each has its own position; the third reads the
        // other part in between.
        const std::pair<HIOFILE, const std::string*> readers[] = {
            {io, &kBinary}, {copy, &kBinary}, {PKGGetHIOFILE(second), &kOtherBinary}};
        // The places jump back and forth: 10 after 250000 asks for bytes long passed. Near the end
        // only 100 bytes are left, and the expected text is cut to the same length because substr
        // stops at the end of the string.
        for (uint32_t at : {250000u, 10u, 100000u, uint32_t(kBinary.size() - 100), 0u, 180000u}) {
            for (const auto& [reader, expected] : readers) {
                ASSERT_EQ(reader->Seek(reader, IOSEEK_SET, at), IOERR_OK);
                uint8_t buffer[5000];
                uint32_t got = 0;
                ASSERT_EQ(reader->Read(reader, buffer, sizeof buffer, &got), IOERR_OK) << at;
                EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), got), expected->substr(at, sizeof buffer)) << at;
            }
        }
        IOMEMORY memory{};
        // Asked after reads all over the part, the query still has to give it from its first byte,
        // wherever the position stands.
        ASSERT_EQ(copy->Query(copy, IOQUERY_MEMORY, &memory), IOERR_OK);
        EXPECT_TRUE(std::string(reinterpret_cast<const char*>(memory.data), memory.size) == kBinary);
        EXPECT_EQ(copy->Close(copy), IOERR_OK);
        PKGCloseFile(second);
        PKGCloseFile(part);
        PKGCloseFile(root);
    }
}

// Damage in such a part shows where the reading reaches it: the bytes
// before it read as written, the read that reaches it fails, and so does
// the memory query; the part is not opened again.
TEST(PackageArchive, BinaryPartDamageFoundWhenReached) {
    // Each case damages the same large binary part in one way. The first three have to end as
    // PKGERR_CORRUPT and the last, which holds more than it declares, as PKGERR_BOMB.
    const struct {
        const char* name;
        RawZipEntry entry;
        // What a second opening has to answer once the damage has been met.
        int16_t reopened;
    } cases[] = {
        {"crc", {"part.bin", kBinary, true, false, false, {}, 0x12345678}, PKGERR_CORRUPT},
        {"crc stored", {"part.bin", kBinary, false, false, false, {}, 0x12345678}, PKGERR_CORRUPT},
        {"shorter than declared", {"part.bin", kBinary, true, false, false, kBinary.size() + 10}, PKGERR_CORRUPT},
        {"longer than declared", {"part.bin", kBinary, true, false, false, 280000}, PKGERR_BOMB},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Package package(RawPackage({c.entry}));
        ASSERT_EQ(package.rc, 0);
        PKGFILE root = nullptr, part = nullptr;
        ASSERT_EQ(PKGOpenFileByType(&root, 0, PKG_RELTYPE_FIXEDREPRESENTATION, package.handle), 0);
        // Opens in spite of the damage, which the library has not reached yet; kPayload with the
        // same damage is refused at this point.
        ASSERT_EQ(PKGOpenFileByTarget(&part, u"/part.bin", root), 0);
        HIOFILE io = PKGGetHIOFILE(part);
        uint8_t buffer[1000];
        uint32_t got = 0;
        ASSERT_EQ(io->Read(io, buffer, sizeof buffer, &got), IOERR_OK);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), got), kBinary.substr(0, sizeof buffer));
        // Goes on from byte 1000, where the read above stopped, up to the failing read.
        std::string rest = Package::ReadAll(part);
        // The reading has to stop short of both the real and the declared size. Where no size is
        // declared, the huge default drops out of the minimum; in the last case 280000 is the
        // smaller one and sets the bound.
        EXPECT_LT(rest.size() + sizeof buffer, std::min<size_t>(kBinary.size(), c.entry.declaredSize.value_or(~0ull)));
        EXPECT_TRUE(rest == kBinary.substr(sizeof buffer, rest.size()));
        IOMEMORY memory{};
        // The query promises the whole part, which cannot be had, so it fails even though the
        // first bytes did read well.
        EXPECT_EQ(io->Query(io, IOQUERY_MEMORY, &memory), IOERR_IO);
        PKGCloseFile(part);
        EXPECT_EQ(PKGOpenFileByTarget(&part, u"/part.bin", root), c.reopened);
        PKGCloseFile(root);
    }
}

// A small part is inflated whole at opening, whatever it holds: it reads as
// written, and damage in it is found there.
TEST(PackageArchive, SmallBinaryPartsWholeAtOpening) {
    // Taken from the same binary content as the large parts, so that size alone makes the
    // difference.
    const std::string small = kBinary.substr(0, 20000);
    const struct {
        const char* name;
        RawZipEntry entry;
        int16_t rc;
    } cases[] = {
        {"deflated", {"part.bin", small}, 0},
        {"stored", {"part.bin", small, false}, 0},
        {"crc", {"part.bin", small, true, false, false, {}, 0x12345678}, PKGERR_CORRUPT},
        {"longer than declared", {"part.bin", small, true, false, false, 10000}, PKGERR_BOMB},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Package package(RawPackage({c.entry}));
        ASSERT_EQ(package.rc, 0);
        std::string content;
        // The code comes from the opening itself: the same kind of damage in a large part lets it
        // open and shows only later.
        EXPECT_EQ(package.Read(u"/part.bin", &content), c.rc);
        if (c.rc == 0) {
            EXPECT_TRUE(content == small);
        }
    }
}

// Below the size set for whole parts, a small binary part is inflated as
// far as it is read again: it opens, and its damage shows where the reading
// reaches it.
TEST(PackageArchive, WholePartSizeSetting) {
    const std::string small = kBinary.substr(0, 20000);
    // The wrong checksum is the probe: it is reported at opening if the part is inflated whole,
    // and later if it is not.
    Package package(RawPackage({{"part.bin", small, true, false, false, {}, 0x12345678}}));
    ASSERT_EQ(package.rc, 0);
    PKGFILE root = nullptr, part = nullptr;
    ASSERT_EQ(PKGOpenFileByType(&root, 0, PKG_RELTYPE_FIXEDREPRESENTATION, package.handle), 0);
    PKGSetWholePartSize(1);  // only around the opening, so that no failure leaves it set
    EXPECT_EQ(PKGOpenFileByTarget(&part, u"/part.bin", root), 0);
    PKGSetWholePartSize(0);  // back to the default
    // The check above does not end the test, so the setting is put back even when the opening
    // fails; part may therefore be null here.
    if (part) {
        HIOFILE io = PKGGetHIOFILE(part);
        IOMEMORY memory{};
        // To give the whole part the query has to inflate it to its end, where the checksum
        // disagrees.
        EXPECT_EQ(io->Query(io, IOQUERY_MEMORY, &memory), IOERR_IO);
        PKGCloseFile(part);
    }
    // The same target that opened a moment ago is now refused, with the default size back and the
    // damage already met.
    EXPECT_EQ(PKGOpenFileByTarget(&part, u"/part.bin", root), PKGERR_CORRUPT);
    PKGCloseFile(root);
}

TEST(PackageArchive, SizeLimit) {
    std::string data(1000, 'x');
    // The limit of 1000 is inclusive: 1000 bytes pass and 1001 do not. The part in pieces has 1000
    // + 1 bytes, so neither item is over the limit but their sum is.
    std::string bytes = RawPackage({{"exact.bin", data, false},
                                    {"over.bin", data + "x", true},
                                    {"pieces.bin/[0].piece", data},
                                    {"pieces.bin/[1].last.piece", "x"}});
    Package package(bytes);
    ASSERT_EQ(package.rc, 0);
    // Set with the package already open, so the limit has to act when a part is opened and not
    // only in PKGInit.
    PKGSetPartSizeLimit(1000);
    EXPECT_EQ(package.Read(u"exact.bin"), 0);
    EXPECT_EQ(package.Read(u"over.bin"), PKGERR_TOOLARGE);
    EXPECT_EQ(package.Read(u"pieces.bin"), PKGERR_TOOLARGE);
    PKGSetPartSizeLimit(0);  // back to the default
    // A refusal for size is not remembered: under the default limit the same parts open.
    EXPECT_EQ(package.Read(u"over.bin"), 0);
    EXPECT_EQ(package.Read(u"pieces.bin"), 0);
}

TEST(PackageArchive, NoZip) {
    // Besides nothing, plain text, a lone signature and zeros, there is an archive without its
    // first 30 bytes. Its end record is intact, but every offset in it now points 30 bytes too
    // far.
    const std::string inputs[] = {"", "not a zip at all", "PK\x03\x04", std::string(100, '\0'),
                                  xpstest::MakeRawZip({{"a", "b"}}).substr(30)};
    for (const std::string& input : inputs) {
        for (Source source : {Source::Memory, Source::File, Source::Narrow}) {
            Package package(input, source);
            EXPECT_EQ(package.rc, PKGERR_NOTZIP) << input.size();
        }
    }
}

// Every cut of an archive is refused, never read past its end.
TEST(PackageArchive, Truncated) {
    std::string bytes = xpstest::MakeXps({{xpstest::FixedPage("")}});
    // Stops before the full length, since the whole archive is no cut and would open.
    for (size_t length = 0; length < bytes.size(); ++length) {
        // Lengths 0, 7, 14 and so on go through a real file and the rest through memory, so both
        // readers meet the cuts without a temporary file for each.
        Package package(bytes.substr(0, length), length % 7 ? Source::Memory : Source::File);
        EXPECT_EQ(package.rc, PKGERR_NOTZIP) << length;
    }
}

// Any byte of an archive changed: the package is refused, or a part fails to
// open, or it reads exactly as written, or (a part that is not XML, read as
// it is inflated) it reads as written up to a read that fails.
TEST(PackageArchive, EveryByteDamaged) {
    const std::string page = xpstest::FixedPage("<Path Data=\"M 0,0 L 10,10\"/>");
    // One deflated part, one stored with a descriptor and one in two pieces, so the changed byte
    // falls in turn on every structure these forms use.
    std::string bytes = RawPackage({{"part.bin", kPayload.substr(0, 400), true},
                                    {"stored.bin", kPayload.substr(0, 300), false, true},
                                    {"piece/[0].piece", "ab", false},
                                    {"piece/[1].last.piece", "cd", true}});
    for (size_t at = 0; at < bytes.size(); ++at) {
        std::string damaged = bytes;
        // XOR with a value other than zero changes the byte whatever it was, so no round runs on
        // an intact archive.
        damaged[at] = char(damaged[at] ^ 0x5A);
        Package package(damaged);
        if (package.rc) {
            // Damage that stops the package itself has only one valid answer; any other code is a
            // failure.
            EXPECT_TRUE(package.rc == PKGERR_NOTZIP) << at;
            continue;
        }
        const std::pair<std::u16string, std::string> parts[] = {
            {u"/part.bin", kPayload.substr(0, 400)}, {u"/stored.bin", kPayload.substr(0, 300)}, {u"/piece", "abcd"}};
        for (const auto& [name, expected] : parts) {
            std::string content;
            // A part that does not open is acceptable here with any code; only wrong bytes are
            // not.
            if (package.Read(name, &content) != 0) continue;
            if (package.readEnd == IOERR_EOF) {
                EXPECT_TRUE(content == expected) << at;
            } else {
                EXPECT_EQ(package.readEnd, IOERR_IO) << at;
                // Demands that the content be a beginning of the expected text. Content longer
                // than that fails as well, because compare then has fewer characters on its own
                // side.
                EXPECT_TRUE(expected.compare(0, content.size(), content) == 0) << at;
            }
        }
    }
}

// ---- Names ----

const std::string kNamesRels = Rels({{"R1", PKG_RELTYPE_FIXEDREPRESENTATION, "Documents/1/Pages/1.fpage"}});
// Belongs to the page, so relative targets start in /Documents/1/Pages/. Three steps up reach the
// root, and the fourth in rIdUp leaves the package. The target outside.ttf looks like a part
// beside the page but is marked external.
const std::string kPageRels = Rels({
    {"rIdFont", "http://schemas.microsoft.com/xps/2005/06/required-resource", "../../../Resources/Mixed.PNG"},
    {"rIdAbs", "http://schemas.microsoft.com/xps/2005/06/required-resource", "/Resources/Font%20A.ttf"},
    {"rIdExternal", "http://schemas.microsoft.com/xps/2005/06/required-resource", "http://example.com/f.ttf", true},
    {"rIdOutside", "http://schemas.microsoft.com/xps/2005/06/required-resource", "outside.ttf", true},
    {"rIdMissing", "http://schemas.microsoft.com/xps/2005/06/required-resource", "../../../Resources/none.ttf"},
    {"rIdUp", "http://schemas.microsoft.com/xps/2005/06/required-resource", "../../../../x.ttf"},
});

// One font carries %20 literally in its item name and the other a real blank, and targets have to
// find both. The page lies three folders deep, which gives the relative targets room to climb.
std::string NamesPackage() {
    return xpstest::MakeZip({
        {"_rels/.rels", kNamesRels},
        {"Documents/1/FixedDocument.fdoc", "doc"},
        {"Documents/1/Pages/1.fpage", "page"},
        {"Documents/1/Pages/_rels/1.fpage.rels", kPageRels},
        {"Resources/Mixed.PNG", "mixed"},
        {"Resources/Font%20A.ttf", "fontA"},
        {"Resources/Font B.ttf", "fontB"},
        {"Resources/caf\xC3\xA9.png", "cafe"},
        {"Resources/a&b.xml", "amp"},
    });
}

// Resolves every target from the page 1.fpage. A target may be a path or the Id of one of the
// page's relationships, which then supplies the path: rIdFont leads to Mixed.PNG, while rIdfont is
// taken for a part name and not found.
TEST(PackageNames, TargetsRelativeToAPage) {
    struct Case {
        std::u16string target;
        int16_t rc;
        std::string content;
    };
    // Escapes are undone before dot segments are resolved, so %2E%2E climbs one folder. An anchor
    // is cut off and outer blanks are dropped, but if nothing is left, as with an anchor alone,
    // the name is bad. Case does not matter in part names, even for an escaped letter beyond ASCII
    // in its hex digits. Schemes, host names and drive letters count as external without any
    // lookup. The lone surrogate D800 is a bad name, and a folder such as /Documents/1/Pages is no
    // part.
    const Case cases[] = {
        {u"../FixedDocument.fdoc", 0, "doc"},
        {u"/Documents/1/FixedDocument.fdoc", 0, "doc"},
        {u"./1.fpage", 0, "page"},
        {u"1.fpage", 0, "page"},
        {u"../FIXEDDOCUMENT.FDOC", 0, "doc"},
        {u"/documents/1/pages/1.fpage#Anchor", 0, "page"},
        {u"%2E%2E/FixedDocument.fdoc", 0, "doc"},
        {u"../%46ixedDocument.fdoc", 0, "doc"},
        {u"  ../FixedDocument.fdoc ", 0, "doc"},
        {u"../../../Resources/Mixed.PNG", 0, "mixed"},
        {u"../../../Resources/mixed.png", 0, "mixed"},
        {u"../../../Resources/Font A.ttf", 0, "fontA"},
        {u"/Resources/Font%20A.ttf", 0, "fontA"},
        {u"/Resources/Font%20B.ttf", 0, "fontB"},
        {u"/Resources/caf%C3%A9.png", 0, "cafe"},
        {u"/RESOURCES/CAF%c3%a9.PNG", 0, "cafe"},
        {u"/Resources/caf\u00E9.png", 0, "cafe"},
        {u"/Resources/a&amp;b.xml", 0, "amp"},
        {u"/Resources/a%26b.xml", 0, "amp"},
        {u"rIdFont", 0, "mixed"},
        {u"rIdAbs", 0, "fontA"},
        {u"rIdExternal", PKGERR_EXTERNAL, ""},
        {u"outside.ttf", PKGERR_EXTERNAL, ""},
        {u"rIdMissing", PKGERR_NOTFOUND, ""},
        {u"rIdUp", PKGERR_BADNAME, ""},
        {u"http://example.com/f.ttf", PKGERR_EXTERNAL, ""},
        {u"file:///etc/passwd", PKGERR_EXTERNAL, ""},
        {u"//host/share/f.ttf", PKGERR_EXTERNAL, ""},
        {u"\\\\host\\share\\f.ttf", PKGERR_EXTERNAL, ""},
        {u"C:\\Windows\\Fonts\\arial.ttf", PKGERR_EXTERNAL, ""},
        {u"mailto:someone", PKGERR_EXTERNAL, ""},
        {u"../../../../Resources/Mixed.PNG", PKGERR_BADNAME, ""},
        {u"/..", PKGERR_BADNAME, ""},
        {u"", PKGERR_BADNAME, ""},
        {u"#Anchor", PKGERR_BADNAME, ""},
        {u"/", PKGERR_BADNAME, ""},
        {u"\xD800x", PKGERR_BADNAME, ""},
        {u"missing.fpage", PKGERR_NOTFOUND, ""},
        {u"/Documents/1/Pages", PKGERR_NOTFOUND, ""},
        {u"../", PKGERR_NOTFOUND, ""},
        {u"rIdfont", PKGERR_NOTFOUND, ""},  // Ids are compared exactly
    };
    Package package(NamesPackage());
    ASSERT_EQ(package.rc, 0);
    for (const Case& c : cases) {
        std::string content;
        // Only for the message: each code unit is cut to one char, so letters beyond ASCII print
        // wrongly.
        std::string shown(c.target.begin(), c.target.end());
        EXPECT_EQ(package.Read(c.target, &content), c.rc) << shown;
        if (c.rc == 0) {
            EXPECT_EQ(content, c.content) << shown;
        }
    }
}

TEST(PackageNames, BadArguments) {
    Package package(NamesPackage());
    ASSERT_EQ(package.rc, 0);
    // Deliberately not null, to show that a refused call clears the caller's pointer; handle below
    // is set up the same way.
    PKGFILE part = reinterpret_cast<PKGFILE>(1);
    EXPECT_EQ(PKGOpenFileByTarget(&part, u"x", nullptr), PKGERR_BADARG);
    EXPECT_EQ(part, nullptr);
    EXPECT_EQ(PKGOpenFileByTarget(nullptr, u"x", nullptr), PKGERR_BADARG);
    EXPECT_EQ(PKGOpenFileByType(&part, 0, nullptr, package.handle), PKGERR_BADARG);
    EXPECT_EQ(PKGOpenFileByType(&part, 0, PKG_RELTYPE_FIXEDREPRESENTATION, nullptr), PKGERR_BADARG);
    EXPECT_EQ(PKGInit(nullptr, nullptr), PKGERR_BADARG);
    PKGHANDLE handle = reinterpret_cast<PKGHANDLE>(1);
    EXPECT_EQ(PKGInit(nullptr, &handle), PKGERR_BADARG);
    EXPECT_EQ(handle, nullptr);
    EXPECT_EQ(PKGGetHIOFILE(nullptr), nullptr);
    EXPECT_EQ(PKGCloseFile(nullptr), PKGERR_BADARG);
    EXPECT_EQ(PKGDeinit(nullptr), PKGERR_BADARG);
    // With a valid root open, the next refusal can be due only to the null target.
    PKGFILE root = nullptr;
    ASSERT_EQ(PKGOpenFileByType(&root, 0, PKG_RELTYPE_FIXEDREPRESENTATION, package.handle), 0);
    EXPECT_EQ(PKGOpenFileByTarget(&part, nullptr, root), PKGERR_BADARG);
    PKGCloseFile(root);
}

// A part left open at PKGDeinit stays readable until it is closed; nothing
// can be opened relative to it any more.
TEST(PackageNames, PartOutlivesPackage) {
    std::string bytes = NamesPackage();
    HIOFILE file = PKGOpenMemoryIO(Bytes(bytes), bytes.size());
    PKGHANDLE handle = nullptr;
    ASSERT_EQ(PKGInit(file, &handle), 0);
    PKGFILE page = nullptr, document = nullptr;
    ASSERT_EQ(PKGOpenFileByType(&page, 0, PKG_RELTYPE_FIXEDREPRESENTATION, handle), 0);
    ASSERT_EQ(PKGOpenFileByTarget(&document, u"../FixedDocument.fdoc", page), 0);
    EXPECT_EQ(PKGDeinit(handle), 0);
    EXPECT_EQ(file->Close(file), IOERR_OK);
    // The package and its file are closed, so these bytes have to come from the part itself.
    EXPECT_EQ(Package::ReadAll(page), "page");
    PKGFILE other = nullptr;
    // The same target opened a few lines above, so the refusal concerns the page, which no longer
    // has a package to search, and not the name.
    EXPECT_EQ(PKGOpenFileByTarget(&other, u"../FixedDocument.fdoc", page), PKGERR_BADARG);
    EXPECT_EQ(Package::ReadAll(document), "doc");
    EXPECT_EQ(PKGCloseFile(document), 0);
    EXPECT_EQ(PKGCloseFile(page), 0);
}

// ---- Package relationships ----

std::string AsUtf16Declared(std::string xml) { return xml.replace(xml.find("UTF-8"), 5, "UTF-16"); }

// Keeps everything through the end of the first relationship, whose closing slash is the first one
// directly before a bracket, and adds the beginning of a second that never ends.
std::string CutAfterFirst(const std::string& rels) { return rels.substr(0, rels.find("/>") + 2) + "<Relationship Id="; }

// Opens a part straight from the package relationships. Their targets start at the package root,
// so a.xml and /a.xml name the same part.
TEST(PackageRelationships, ByType) {
    const char* oxps = PKG_RELTYPE_OXPS_FIXEDREPRESENTATION;
    const char* xps = PKG_RELTYPE_FIXEDREPRESENTATION;
    struct Case {
        const char* name;
        std::string rels;  // empty: no _rels/.rels at all
        const char* type;
        int16_t rc;
        std::string content;
    };
    // A request for the XPS type also accepts the OpenXPS one, but a real XPS relationship wins
    // even when it stands second; the reverse request gets no such substitute. An external
    // relationship is passed over when an internal one follows and reported only when there is no
    // other. Broken markup is forgiven once a fitting relationship has been read before the break,
    // otherwise the answer is PKGERR_CORRUPT.
    const Case cases[] = {
        {"xps", Rels({{"A", xps, "/a.xml"}}), xps, 0, "a"},
        {"openxps answers for xps", Rels({{"A", oxps, "/b.xml"}}), xps, 0, "b"},
        {"openxps asked", Rels({{"A", oxps, "/b.xml"}}), oxps, 0, "b"},
        {"xps preferred", Rels({{"A", oxps, "/b.xml"}, {"B", xps, "/a.xml"}}), xps, 0, "a"},
        {"no xps for openxps", Rels({{"A", xps, "/a.xml"}}), oxps, PKGERR_NORELATIONSHIP, ""},
        {"relative target", Rels({{"A", xps, "a.xml"}}), xps, 0, "a"},
        {"entity in target", Rels({{"A", xps, "/a&amp;b.xml"}}), xps, 0, "a&b"},
        {"first of two", Rels({{"A", xps, "/a.xml"}, {"B", xps, "/b.xml"}}), xps, 0, "a"},
        {"internal after external", Rels({{"A", xps, "http://x/a.xml", true}, {"B", xps, "/b.xml"}}), xps, 0, "b"},
        {"external", Rels({{"A", xps, "http://x/a.xml", true}}), xps, PKGERR_EXTERNAL, ""},
        {"scheme without mode", Rels({{"A", xps, "file:///a.xml"}}), xps, PKGERR_EXTERNAL, ""},
        {"dangling", Rels({{"A", xps, "/none.xml"}}), xps, PKGERR_NOTFOUND, ""},
        {"other types only", Rels({{"A", PKG_RELTYPE_CORE_PROPERTIES, "/a.xml"}}), xps, PKGERR_NORELATIONSHIP, ""},
        {"no relationships part", "", xps, PKGERR_NORELATIONSHIP, ""},
        {"utf-16", Utf16Le(AsUtf16Declared(Rels({{"A", xps, "/a.xml"}}))), xps, 0, "a"},
        {"broken after the first", CutAfterFirst(Rels({{"A", xps, "/a.xml"}})), xps, 0, "a"},
        {"broken before any", "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\"><",
         xps, PKGERR_CORRUPT, ""},
        {"no xml", "\x01\x02\x03 garbage", xps, PKGERR_CORRUPT, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each part contains its own name without the extension, so the content tells which target
        // was followed.
        std::vector<ZipEntry> entries = {{"a.xml", "a"}, {"b.xml", "b"}, {"a&b.xml", "a&b"}};
        // An empty string leaves the item out, which is a different case from an item with broken
        // content.
        if (!c.rels.empty()) entries.push_back({"_rels/.rels", c.rels});
        Package package(xpstest::MakeZip(entries));
        // A package with missing or unreadable relationships still opens; the failure has to come
        // from the request by type.
        ASSERT_EQ(package.rc, 0);
        std::string content;
        EXPECT_EQ(package.ReadByType(c.type, &content), c.rc);
        if (c.rc == 0) {
            EXPECT_EQ(content, c.content);
        }
    }
}

// ---- Document properties ----

std::vector<std::pair<uint32_t, std::u16string>> gSent;

// Receives the properties in place of a real host. 11 and 22 are the values SendProperties hands
// in, and they have to come through unchanged. The text is taken by its length, not up to a
// terminator.
int32_t RecordProperty(uint32_t id, const char16_t* value, uint32_t length, SOUSER user1, SOUSER user2) {
    EXPECT_EQ(user1, SOUSER(11));
    EXPECT_EQ(user2, SOUSER(22));
    gSent.emplace_back(id, std::u16string(value, length));
    return 0;
}

// Leaves the root element open for the caller to fill and close, or to break. The terms namespace
// is bound to the prefix t, so a reader that went by customary prefixes instead of namespaces
// would miss the dates.
const char kCoreStart[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n"
    "<!-- written by hand -->\r\n"
    "<cp:coreProperties xmlns:cp=\"http://schemas.openxmlformats.org/package/2006/metadata/core-properties\" "
    "xmlns:dc=\"http://purl.org/dc/elements/1.1/\" xmlns:t=\"http://purl.org/dc/terms/\" "
    "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\">\r\n";

// Opens the package, asks for its properties and returns the library's code. Clearing the list
// first means gSent holds the result of this call alone, also when nothing is sent.
int16_t SendProperties(const std::string& package, SORTN routine = reinterpret_cast<SORTN>(RecordProperty)) {
    gSent.clear();
    Package opened(package);
    EXPECT_EQ(opened.rc, 0);
    SORTN table[SO_ROUTINE_SLOTS] = {};
    // Routine numbers start at 1 and the array at 0. All other slots stay null.
    table[SO_PUTDOCPROPERTY - 1] = routine;
    return MSOXPutDocPropsImp(opened.handle, 0, nullptr, table, 11, 22);
}

std::string WithCore(const std::string& core) { return xpstest::MakeXps({}, {{"docProps/core.xml", core}}); }

// Entities, character references and CDATA are decoded, and blanks around a value are dropped.
// Elements that are empty, blank or unknown send nothing. The title inside another element does
// not count, since it is no direct child of the root, and of two real titles the first one holds.
TEST(PackageProperties, ValuesDecodedAndTrimmed) {
    std::string core =
        std::string(kCoreStart) +
        "  <dc:creator>  Jane &amp; John\t </dc:creator>\r\n"
        "  <dc:title>T&#233;st &#x1F600; &lt;x&gt;</dc:title>\n"
        "  <cp:keywords><![CDATA[a<b & c]]></cp:keywords>\n"
        "  <t:modified xsi:type=\"dcterms:W3CDTF\">2024-01-02T03:04:05Z</t:modified>\n"
        "  <dc:subject/>\n"
        "  <dc:description></dc:description>\n"
        "  <cp:lastModifiedBy>\r\n  </cp:lastModifiedBy>\n"
        "  <dc:unknown>x</dc:unknown>\n"
        "  <other xmlns=\"http://purl.org/dc/elements/1.1/\"><title>nested: no property</title></other>\n"
        "  <title xmlns=\"http://purl.org/dc/elements/1.1/\">a second title</title>\n"
        "  <cp:revision>3</cp:revision>\n"
        "  <cp:category>line 1\r\nline 2<!-- c --></cp:category>\n"
        "</cp:coreProperties>\n";
    // Sorted by property and not by place in the XML: the title comes second there and first here.
    // In the category the CR LF pair has become a single line feed, and the comment inside the
    // element has vanished.
    const std::vector<std::pair<uint32_t, std::u16string>> expected = {
        {PKG_PROP_TITLE, u"T\u00E9st \U0001F600 <x>"},
        {PKG_PROP_CREATOR, u"Jane & John"},
        {PKG_PROP_KEYWORDS, u"a<b & c"},
        {PKG_PROP_REVISION, u"3"},
        {PKG_PROP_MODIFIED, u"2024-01-02T03:04:05Z"},
        {PKG_PROP_CATEGORY, u"line 1\nline 2"},
    };
    EXPECT_EQ(SendProperties(WithCore(core)), 0);
    EXPECT_EQ(gSent, expected);
    // The same text as UTF-16 has to give the same values, so nothing may depend on the encoding.
    EXPECT_EQ(SendProperties(WithCore(Utf16Le(AsUtf16Declared(core)))), 0);
    EXPECT_EQ(gSent, expected);
}

TEST(PackageProperties, EveryPropertyInIdOrder) {
    // The index is the property's number. Slot 0 is empty because the numbers start at 1.
    const char* names[] = {nullptr,       "dc:title",       "dc:subject",        "dc:creator",
                           "cp:keywords", "dc:description", "cp:lastModifiedBy", "cp:revision",
                           "t:created",   "t:modified",     "cp:category",       "cp:contentStatus",
                           "dc:language", "dc:identifier",  "cp:version",        "cp:lastPrinted"};
    std::string core = kCoreStart;
    // Written from the highest number down, so an ascending result cannot come from the order of
    // the document.
    for (int id = PKG_PROP_LASTPRINTED; id >= PKG_PROP_TITLE; --id)
        core += std::string("<") + names[id] + ">v" + std::to_string(id) + "</" + names[id] + ">";
    core += "</cp:coreProperties>";
    EXPECT_EQ(SendProperties(WithCore(core)), 0);
    // Ends the test on a wrong count, because the loop below indexes up to 14.
    ASSERT_EQ(gSent.size(), 15u);
    for (uint32_t id = 1; id <= 15; ++id) {
        EXPECT_EQ(gSent[id - 1].first, id);
        EXPECT_EQ(gSent[id - 1].second, Utf16("v" + std::to_string(id)));
    }
}

TEST(PackageProperties, NothingToSend) {
    std::string core = std::string(kCoreStart) + "<dc:title>A</dc:title></cp:coreProperties>";
    EXPECT_EQ(SendProperties(xpstest::MakeXps({})), 0);  // no core properties
    EXPECT_TRUE(gSent.empty());
    // A missing receiver is no error: the answer is 0, the same as for a package without
    // properties.
    EXPECT_EQ(SendProperties(WithCore(core), nullptr), 0);  // no routine in the slot
    EXPECT_TRUE(gSent.empty());
    // Here the relationship exists but its part does not. That is reported, unlike a package that
    // names no properties at all.
    std::string dangling =
        xpstest::MakeZip({{"_rels/.rels", Rels({{"A", PKG_RELTYPE_CORE_PROPERTIES, "/docProps/core.xml"}})}});
    EXPECT_EQ(SendProperties(dangling), PKGERR_NOTFOUND);
    EXPECT_TRUE(gSent.empty());
    // Cuts off the XML declaration of the core text, since the new beginning brings its own, and
    // the DOCTYPE then stands before the root element. The entity is never used; declaring it is
    // enough for the refusal.
    std::string doctype = "<?xml version=\"1.0\"?><!DOCTYPE x [<!ENTITY e \"boom\">]>" + core.substr(core.find("<!--"));
    EXPECT_EQ(SendProperties(WithCore(doctype)), PKGERR_CORRUPT);
    EXPECT_TRUE(gSent.empty());
    EXPECT_EQ(MSOXPutDocPropsImp(nullptr, 0, nullptr, nullptr, 0, 0), PKGERR_BADARG);
}

// An error code does not mean that nothing was sent, so a host has to be ready for values followed
// by a failure.
TEST(PackageProperties, BrokenMarkupKeepsWhatCameBefore) {
    // The creator is closed before the text breaks off and is sent; the title never ends, and its
    // half value is held back.
    std::string core = std::string(kCoreStart) + "<dc:creator>Ann</dc:creator><dc:title>cut off";
    EXPECT_EQ(SendProperties(WithCore(core)), PKGERR_CORRUPT);
    const std::vector<std::pair<uint32_t, std::u16string>> expected = {{PKG_PROP_CREATOR, u"Ann"}};
    EXPECT_EQ(gSent, expected);
    // Now the creator itself is closed by the wrong end tag. It never became complete, so not even
    // this value may be sent.
    core = std::string(kCoreStart) + "<dc:creator>Ann</dc:title></cp:coreProperties>";
    EXPECT_EQ(SendProperties(WithCore(core)), PKGERR_CORRUPT);
    EXPECT_TRUE(gSent.empty());
}

}  // namespace
