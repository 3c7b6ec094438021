// The package library's I/O objects: over memory, over a file, and over an
// open part's bytes all behave as one read-only file.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "host/pkg.h"
#include "support/package_writer.h"

namespace {

// Runs one set of checks over three kinds of I/O object, so that a user of such an object need not
// know what lies behind it. IoObject builds the object with everything beneath it, and the
// parameterized tests read, seek, query and duplicate through its function table. Only the memory
// query may tell the kinds apart. The plain tests at the end deal with lifetimes: what still reads
// after a part, its package and its file are closed, and what happens to buffers between large
// parts. Each byte of this string is the digit of its own offset, so expected positions can be
// read off the text.
const std::string kBytes = "0123456789";

// Returns the path of a new file holding the bytes; the caller has to unlink it. mkstemp writes
// the unique name over the X characters, so the path must be a writable array.
std::string TempFile(const std::string& bytes) {
    char path[] = "/tmp/pkg_io_testXXXXXX";
    int fd = mkstemp(path);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(write(fd, bytes.data(), bytes.size()), ssize_t(bytes.size()));
    close(fd);
    return path;
}

// With Part the same ten bytes sit inside a package, and the object comes from PKGGetHIOFILE
// instead of an opening function.
enum class Kind { Memory, File, Part };

// One I/O object of a kind over kBytes, and whatever it needs to live.
class IoObject {
public:
    // Fills just the members its kind needs. The others stay null or empty, and that is how the
    // destructor knows what to release.
    explicit IoObject(Kind kind) {
        switch (kind) {
            case Kind::Memory:
                io_ = PKGOpenMemoryIO(reinterpret_cast<const uint8_t*>(kBytes.data()), kBytes.size());
                break;
            case Kind::File:
                path_ = TempFile(kBytes);
                io_ = PKGOpenFileIO(path_.c_str());
                break;
            case Kind::Part: {
                // Kept in a member, because file_ is opened over these bytes and has to find them
                // in place as long as it lives.
                package_ = xpstest::MakeXps({}, {{"part.bin", kBytes, true}});
                file_ = PKGOpenMemoryIO(reinterpret_cast<const uint8_t*>(package_.data()), package_.size());
                EXPECT_EQ(PKGInit(file_, &handle_), 0);
                EXPECT_EQ(PKGOpenFileByType(&root_, 0, PKG_RELTYPE_FIXEDREPRESENTATION, handle_), 0);
                EXPECT_EQ(PKGOpenFileByTarget(&part_, u"/part.bin", root_), 0);
                io_ = PKGGetHIOFILE(part_);
                break;
            }
        }
        // A part's object is not closed by the destructor; it goes with part_.
        owned_ = kind != Kind::Part;
    }
    // Releases in the reverse order of building: the part before the root, both before the
    // package, and the package before the file object it was opened from.
    ~IoObject() {
        if (owned_ && io_) {
            EXPECT_EQ(io_->Close(io_), IOERR_OK);
        }
        if (part_) PKGCloseFile(part_);
        if (root_) PKGCloseFile(root_);
        if (handle_) PKGDeinit(handle_);
        if (file_) file_->Close(file_);
        if (!path_.empty()) unlink(path_.c_str());
    }
    HIOFILE io() const { return io_; }

private:
    HIOFILE io_ = nullptr;
    bool owned_ = true;
    std::string path_, package_;
    HIOFILE file_ = nullptr;
    PKGHANDLE handle_ = nullptr;
    PKGFILE root_ = nullptr, part_ = nullptr;
};

// Returns exactly the bytes the object claims to have delivered. The count starts at 12345, so
// with a small request an object that never sets it fails the check.
std::string Read(HIOFILE io, uint32_t count, IOERR* rc) {
    std::string out(count, '\0');
    uint32_t got = 12345;
    *rc = io->Read(io, reinterpret_cast<uint8_t*>(out.data()), count, &got);
    EXPECT_LE(got, count);
    out.resize(got);
    return out;
}

// Starts from -1, so a Tell64 that answers without storing anything cannot pass for position 0.
int64_t Position(HIOFILE io) {
    int64_t position = -1;
    EXPECT_EQ(io->Tell64(io, &position), IOERR_OK);
    return position;
}

class IoObjectTest : public testing::TestWithParam<Kind> {};

TEST_P(IoObjectTest, ReadsLikeAFile) {
    IoObject object(GetParam());
    HIOFILE io = object.io();
    ASSERT_NE(io, nullptr);
    IOERR rc;
    EXPECT_EQ(Read(io, 4, &rc), "0123");
    EXPECT_EQ(rc, IOERR_OK);
    EXPECT_EQ(Read(io, 0, &rc), "");  // nothing asked, nothing wrong
    EXPECT_EQ(rc, IOERR_OK);
    EXPECT_EQ(Read(io, 100, &rc), "456789");  // fewer at the end
    EXPECT_EQ(rc, IOERR_OK);
    EXPECT_EQ(Read(io, 1, &rc), "");  // at the end: count 0 and IOERR_EOF, every time
    EXPECT_EQ(rc, IOERR_EOF);
    EXPECT_EQ(Read(io, 1, &rc), "");
    EXPECT_EQ(rc, IOERR_EOF);
    // 4 + 6 bytes were delivered; neither the empty read nor the two at the end moved the
    // position.
    EXPECT_EQ(Position(io), 10);
}

TEST_P(IoObjectTest, SeeksAndTells) {
    IoObject object(GetParam());
    HIOFILE io = object.io();
    ASSERT_NE(io, nullptr);
    // Each step starts where the one before it ended, so the rows cannot be reordered.
    struct Step {
        // Chooses Seek64 when true and the 32-bit Seek when false.
        bool wide;
        uint16_t origin;
        int64_t offset;
        IOERR rc;
        int64_t position;  // after the step
    };
    // With ten bytes, -3 from the end is 7 and 5 from the end is 15. From there -16 would land on
    // -1, so it is refused, and a refused step has to leave the position at 15.
    const Step steps[] = {
        {true, IOSEEK_SET, 2, IOERR_OK, 2},
        {true, IOSEEK_CUR, -1, IOERR_OK, 1},
        {true, IOSEEK_END, -3, IOERR_OK, 7},
        {true, IOSEEK_END, 5, IOERR_OK, 15},  // past the end, as in a file
        {true, IOSEEK_SET, -1, IOERR_BADPARAM, 15},
        {true, IOSEEK_CUR, -16, IOERR_BADPARAM, 15},
        {true, 7, 0, IOERR_BADPARAM, 15},
        {false, IOSEEK_SET, 3, IOERR_OK, 3},
        {false, IOSEEK_CUR, -2, IOERR_OK, 1},  // 32-bit offsets from CUR and END are signed
        {false, IOSEEK_END, 0, IOERR_OK, 10},
        {false, IOSEEK_SET, 0xFFFFFFFF, IOERR_OK, 0xFFFFFFFF},  // from SET unsigned
    };
    for (const Step& step : steps) {
        // The cast turns -2 into 0xFFFFFFFE, which a seek from CUR has to take as -2 again: from 3
        // to 1.
        IOERR rc =
            step.wide ? io->Seek64(io, step.origin, step.offset) : io->Seek(io, step.origin, uint32_t(step.offset));
        EXPECT_EQ(rc, step.rc) << step.origin << " " << step.offset;
        EXPECT_EQ(Position(io), step.position) << step.origin << " " << step.offset;
        // 0xFFFFFFFF still fits 32 bits, so Tell has to answer there too.
        if (step.position <= 0xFFFFFFFF) {
            uint32_t narrow = 0;
            EXPECT_EQ(io->Tell(io, &narrow), IOERR_OK);
            EXPECT_EQ(narrow, uint32_t(step.position));
        }
    }
    IOERR rc;
    EXPECT_EQ(Read(io, 1, &rc), "");  // past the end
    EXPECT_EQ(rc, IOERR_EOF);
    // The low 32 bits of 1 << 33 are zero, so a Tell that merely cut the position would answer 0
    // here instead of refusing.
    ASSERT_EQ(io->Seek64(io, IOSEEK_SET, int64_t(1) << 33), IOERR_OK);
    uint32_t narrow = 77;
    EXPECT_EQ(io->Tell(io, &narrow), IOERR_BADPARAM);  // does not fit 32 bits
    EXPECT_EQ(narrow, 77u);
    // Seeking back from beyond the 32-bit range works with the narrow Seek; from 8 only two of the
    // five bytes asked for are left.
    ASSERT_EQ(io->Seek(io, IOSEEK_SET, 8), IOERR_OK);
    EXPECT_EQ(Read(io, 5, &rc), "89");
}

TEST_P(IoObjectTest, QueriesWriteAndBadArguments) {
    IoObject object(GetParam());
    HIOFILE io = object.io();
    ASSERT_NE(io, nullptr);
    // This query takes no buffer: the return code is the whole answer.
    EXPECT_EQ(io->Query(io, IOQUERY_64BIT, nullptr), IOERR_OK);
    EXPECT_EQ(io->Query(io, 12345, nullptr), IOERR_UNKNOWN);
    IOMEMORY memory{};
    IOERR rc = io->Query(io, IOQUERY_MEMORY, &memory);
    // A file object does not know the memory query, so its user has to fall back on Read.
    if (GetParam() == Kind::File) {
        EXPECT_EQ(rc, IOERR_UNKNOWN);
    } else {
        ASSERT_EQ(rc, IOERR_OK);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(memory.data), memory.size), kBytes);
        EXPECT_EQ(io->Query(io, IOQUERY_MEMORY, nullptr), IOERR_BADPARAM);
    }

    // Starts at 99 to show that a refused Write still stores a count of 0; the call after it shows
    // that the count pointer may also be null.
    uint32_t put = 99;
    EXPECT_EQ(io->Write(io, reinterpret_cast<const uint8_t*>("x"), 1, &put), IOERR_IO);
    EXPECT_EQ(put, 0u);
    EXPECT_EQ(io->Write(io, nullptr, 0, nullptr), IOERR_IO);

    uint8_t byte;
    EXPECT_EQ(io->Read(io, &byte, 1, nullptr), IOERR_BADPARAM);
    uint32_t got = 0;
    EXPECT_EQ(io->Read(io, nullptr, 1, &got), IOERR_BADPARAM);
    EXPECT_EQ(io->Tell64(io, nullptr), IOERR_BADPARAM);
    EXPECT_EQ(io->Tell(io, nullptr), IOERR_BADPARAM);
    EXPECT_EQ(io->Duplicate(io, nullptr), IOERR_BADPARAM);
    // Nothing was read successfully before, so any other position would come from one of the
    // refused calls.
    EXPECT_EQ(Position(io), 0);
}

TEST_P(IoObjectTest, DuplicateHasItsOwnPosition) {
    IoObject object(GetParam());
    HIOFILE io = object.io();
    ASSERT_NE(io, nullptr);
    // The duplicate has to start at 3 like its original, not at 0. Then they part: the copy goes
    // to 5 and 7, the original to 6 and, after the copy is closed, to 7.
    ASSERT_EQ(io->Seek64(io, IOSEEK_SET, 3), IOERR_OK);
    HIOFILE copy = nullptr;
    ASSERT_EQ(io->Duplicate(io, &copy), IOERR_OK);
    ASSERT_NE(copy, nullptr);
    IOERR rc;
    EXPECT_EQ(Read(copy, 2, &rc), "34");
    EXPECT_EQ(Read(io, 3, &rc), "345");
    EXPECT_EQ(Read(copy, 2, &rc), "56");
    EXPECT_EQ(copy->Close(copy), IOERR_OK);
    EXPECT_EQ(Read(io, 1, &rc), "6");
}

// The returned word ends the test name, as in Kinds/IoObjectTest.ReadsLikeAFile/Memory.
INSTANTIATE_TEST_SUITE_P(Kinds, IoObjectTest, testing::Values(Kind::Memory, Kind::File, Kind::Part),
                         [](const testing::TestParamInfo<Kind>& info) {
                             return info.param == Kind::Memory ? "Memory" : info.param == Kind::File ? "File" : "Part";
                         });

TEST(IoObjects, FileThatCannotBeOpened) {
    EXPECT_EQ(PKGOpenFileIO(nullptr), nullptr);
    EXPECT_EQ(PKGOpenFileIO("/nonexistent/package.xps"), nullptr);
    EXPECT_EQ(PKGOpenFileIO("/tmp"), nullptr);  // a directory is no file
}

// Null is accepted with size 0 and gives a working object that is at its end from the start; null
// with a size gives no object.
TEST(IoObjects, EmptyMemory) {
    HIOFILE io = PKGOpenMemoryIO(nullptr, 0);
    ASSERT_NE(io, nullptr);
    IOERR rc;
    EXPECT_EQ(Read(io, 4, &rc), "");
    EXPECT_EQ(rc, IOERR_EOF);
    IOMEMORY memory{};
    EXPECT_EQ(io->Query(io, IOQUERY_MEMORY, &memory), IOERR_OK);
    EXPECT_EQ(memory.size, 0u);
    EXPECT_EQ(io->Close(io), IOERR_OK);
    EXPECT_EQ(PKGOpenMemoryIO(nullptr, 4), nullptr);
}

// A part's object belongs to the part: closing it is harmless, and a
// duplicate keeps the bytes after the part and the package are gone.
TEST(IoObjects, PartObjectLifetime) {
    std::string package = xpstest::MakeXps({}, {{"part.bin", kBytes, false}});
    HIOFILE file = PKGOpenMemoryIO(reinterpret_cast<const uint8_t*>(package.data()), package.size());
    PKGHANDLE handle = nullptr;
    ASSERT_EQ(PKGInit(file, &handle), 0);
    PKGFILE root = nullptr, part = nullptr;
    ASSERT_EQ(PKGOpenFileByType(&root, 0, PKG_RELTYPE_FIXEDREPRESENTATION, handle), 0);
    ASSERT_EQ(PKGOpenFileByTarget(&part, u"part.bin", root), 0);
    HIOFILE io = PKGGetHIOFILE(part);
    // Asking twice gives the same object, not a new one.
    EXPECT_EQ(io, PKGGetHIOFILE(part));
    EXPECT_EQ(io->Close(io), IOERR_OK);  // does nothing
    HIOFILE copy = nullptr;
    ASSERT_EQ(io->Duplicate(io, &copy), IOERR_OK);
    EXPECT_EQ(PKGCloseFile(part), 0);
    EXPECT_EQ(PKGCloseFile(root), 0);
    EXPECT_EQ(PKGDeinit(handle), 0);
    EXPECT_EQ(file->Close(file), IOERR_OK);
    IOERR rc;
    EXPECT_EQ(Read(copy, 20, &rc), kBytes);
    EXPECT_EQ(copy->Close(copy), IOERR_OK);
}

// Large parts read one after another share their buffers; a reader that still
// holds a part's bytes keeps them, whatever is read after it.
TEST(IoObjects, LargePartsReadInTurn) {
    // The byte at i is seed + i * 7 % 61, so two parts with different seeds differ at every
    // offset, and a buffer holding the wrong part shows at once.
    auto pattern = [](size_t size, char seed) {
        std::string bytes(size, '\0');
        for (size_t i = 0; i < size; i++) bytes[i] = char(seed + i * 7 % 61);
        return bytes;
    };
    const std::string big = pattern(300000, 'a'), smaller = pattern(100000, 'b'), larger = pattern(700000, 'c'),
                      largest = pattern(2500000, 'd');
    std::string package = xpstest::MakeXps({}, {{"big.bin", big, false},
                                                {"smaller.bin", smaller, true},
                                                {"larger.bin", larger, false},
                                                {"largest.bin", largest, true}});
    HIOFILE file = PKGOpenMemoryIO(reinterpret_cast<const uint8_t*>(package.data()), package.size());
    PKGHANDLE handle = nullptr;
    ASSERT_EQ(PKGInit(file, &handle), 0);
    PKGFILE root = nullptr;
    ASSERT_EQ(PKGOpenFileByType(&root, 0, PKG_RELTYPE_FIXEDREPRESENTATION, handle), 0);
    // Reads from the current position. 4 << 20 is 4,194,304, more than the 2,500,000 bytes of the
    // largest part, so one read takes everything and the next has to report the end.
    auto readWhole = [](HIOFILE io) {
        IOERR rc;
        std::string bytes = Read(io, 4 << 20, &rc);
        EXPECT_EQ(rc, IOERR_OK);
        Read(io, 1, &rc);
        EXPECT_EQ(rc, IOERR_EOF);
        return bytes;
    };
    auto open = [&](const char16_t* name) {
        PKGFILE part = nullptr;
        EXPECT_EQ(PKGOpenFileByTarget(&part, name, root), 0);
        return part;
    };

    PKGFILE part = open(u"/big.bin");
    EXPECT_EQ(readWhole(PKGGetHIOFILE(part)), big);
    EXPECT_EQ(PKGCloseFile(part), 0);

    // Read into the buffer the first part gave back: its own bytes and no more.
    part = open(u"/smaller.bin");
    HIOFILE kept = nullptr;
    ASSERT_EQ(PKGGetHIOFILE(part)->Duplicate(PKGGetHIOFILE(part), &kept), IOERR_OK);
    EXPECT_EQ(readWhole(PKGGetHIOFILE(part)), smaller);
    EXPECT_EQ(PKGCloseFile(part), 0);

    // The duplicate still holds that buffer, so the next parts get others.
    for (const char16_t* name : {u"/larger.bin", u"/largest.bin", u"/big.bin", u"/largest.bin"}) {
        part = open(name);
        // Comparing as a string compares the text; comparing the pointers would compare the
        // addresses of literals.
        std::u16string n = name;
        EXPECT_EQ(readWhole(PKGGetHIOFILE(part)), n == u"/big.bin" ? big : n == u"/larger.bin" ? larger : largest);
        EXPECT_EQ(PKGCloseFile(part), 0);
    }
    EXPECT_EQ(PKGCloseFile(root), 0);
    EXPECT_EQ(PKGDeinit(handle), 0);
    EXPECT_EQ(file->Close(file), IOERR_OK);
    // The part, the package and its file are closed by now and four more parts have been read, so
    // the bytes can come only from what the duplicate itself holds.
    ASSERT_EQ(kept->Seek(kept, IOSEEK_SET, 0), IOERR_OK);
    EXPECT_EQ(readWhole(kept), smaller);
    EXPECT_EQ(kept->Close(kept), IOERR_OK);
}

}  // namespace
