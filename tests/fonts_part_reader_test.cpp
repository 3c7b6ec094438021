// The buffered part reader over an I/O object that logs every call.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "fonts/part_reader.h"
#include "host/ut.h"
#include "winheap/heap_control.h"

namespace {

// An I/O object over bytes in memory that logs the calls made on it.
struct LoggingIo {
    IOFILE ops;
    std::string data;
    int64_t position = 0;
    IOERR queryAnswer = 1;  // non-zero: the 32-bit Seek and Tell
    int failReads = 0;      // that many next Reads fail
    std::vector<std::string> calls;

    static LoggingIo* Of(HIOFILE io) { return reinterpret_cast<LoggingIo*>(io); }

    static IOERR Read(HIOFILE io, uint8_t* destination, uint32_t count, uint32_t* got) {
        LoggingIo* self = Of(io);
        self->calls.push_back("Read " + std::to_string(count));
        if (self->failReads > 0) {
            self->failReads--;
            *got = 7;  // whatever a failing object leaves there is not used
            return IOERR_IO;
        }
        int64_t size = static_cast<int64_t>(self->data.size());
        if (self->position >= size) {
            *got = 0;
            return IOERR_EOF;
        }
        uint32_t n = static_cast<uint32_t>(std::min<int64_t>(count, size - self->position));
        std::memcpy(destination, self->data.data() + self->position, n);
        self->position += n;
        *got = n;
        return IOERR_OK;
    }
    static IOERR Seek(HIOFILE io, uint16_t origin, uint32_t position) {
        Of(io)->calls.push_back("Seek " + std::to_string(origin) + " " + std::to_string(position));
        Of(io)->position = position;
        return IOERR_OK;
    }
    static IOERR Tell(HIOFILE io, uint32_t* position) {
        Of(io)->calls.push_back("Tell");
        *position = static_cast<uint32_t>(Of(io)->position);
        return IOERR_OK;
    }
    static IOERR Query(HIOFILE io, uint32_t selector, void* value) {
        Of(io)->calls.push_back("Query " + std::to_string(selector) + (value ? " value" : " null"));
        return Of(io)->queryAnswer;
    }
    static IOERR Seek64(HIOFILE io, uint16_t origin, int64_t position) {
        Of(io)->calls.push_back("Seek64 " + std::to_string(origin) + " " + std::to_string(position));
        Of(io)->position = position;
        return IOERR_OK;
    }
    static IOERR Tell64(HIOFILE io, int64_t* position) {
        Of(io)->calls.push_back("Tell64");
        *position = Of(io)->position;
        return IOERR_OK;
    }
    static IOERR Unused(HIOFILE) {
        ADD_FAILURE() << "Close is not the reader's to call";
        return IOERR_OK;
    }
    static IOERR UnusedWrite(HIOFILE, const uint8_t*, uint32_t, uint32_t*) {
        ADD_FAILURE() << "Write called";
        return IOERR_IO;
    }
    static IOERR UnusedDuplicate(HIOFILE, HIOFILE*) {
        ADD_FAILURE() << "Duplicate called";
        return IOERR_IO;
    }

    explicit LoggingIo(std::string bytes) : data(std::move(bytes)) {
        ops = IOFILE{Unused, Read, UnusedWrite, Seek, Tell, Query, UnusedDuplicate, Seek64, Tell64};
    }
    HIOFILE io() { return &ops; }
    std::vector<std::string> TakeCalls() { return std::exchange(calls, {}); }
};
static_assert(offsetof(LoggingIo, ops) == 0);

using Calls = std::vector<std::string>;

std::string Pattern(size_t size) {
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; i++) bytes[i] = static_cast<char>((i * 7 + i / 256) & 0xFF);
    return bytes;
}

uint16_t ByteAt(const std::string& bytes, size_t i) { return static_cast<uint8_t>(bytes[i]); }

class PartReaderTest : public ::testing::Test {
protected:
    void TearDown() override {
        UTSetGlobalOption(UT_OPTION_PARTBUFFER, nullptr, 0);
        XpsHeapFailAt(0, 0);
    }
    static void SetBufferOption(uint32_t kilobytes) {
        ASSERT_EQ(UTSetGlobalOption(UT_OPTION_PARTBUFFER, &kilobytes, sizeof kilobytes), 0);
    }
};

TEST_F(PartReaderTest, BufferSizeComesFromOption112) {
    struct Case {
        bool set;
        uint32_t kilobytes;
        uint32_t bytes;
    };
    const Case cases[] = {
        {false, 0, 2048},                                            // no option: the default
        {true, 16, 16 * 1024},    {true, 1, 1024}, {true, 0, 2048},  // a buffer of 0 bytes would never hold anything
        {true, 0x400000, 2048},                                      // 4 GiB does not fit 32 bits
        {true, 0xFFFFFFFF, 2048},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kilobytes);
        UTSetGlobalOption(UT_OPTION_PARTBUFFER, nullptr, 0);
        if (c.set) SetBufferOption(c.kilobytes);
        LoggingIo file(Pattern(40000));
        PartReader* reader = OpenPartReader(file.io());
        ASSERT_NE(reader, nullptr);
        EXPECT_EQ(reader->bufferSize, c.bytes);
        EXPECT_EQ(file.TakeCalls(), Calls{}) << "opening does not touch the I/O object";
        SeekPartReader(reader, 0);
        EXPECT_EQ(ReadPartByte(reader), ByteAt(file.data, 0));
        EXPECT_EQ(file.TakeCalls(), (Calls{"Seek 0 0", "Query 24 null", "Tell", "Read " + std::to_string(c.bytes)}));
        ClosePartReader(reader);
    }
}

TEST_F(PartReaderTest, ThreeBytePartThenTheEndMarkerEveryTime) {
    LoggingIo file("\x01\x80\xFF");
    PartReader* reader = OpenPartReader(file.io());
    ASSERT_NE(reader, nullptr);
    EXPECT_EQ(reader->remaining, 0);
    EXPECT_EQ(reader->filled, 0u);
    EXPECT_EQ(reader->base, 0);
    EXPECT_EQ(SeekPartReader(reader, 0), 0);
    EXPECT_EQ(file.TakeCalls(), Calls{"Seek 0 0"});

    EXPECT_EQ(ReadPartByte(reader), 0x01);
    EXPECT_EQ(file.TakeCalls(), (Calls{"Query 24 null", "Tell", "Read 2048"}));
    EXPECT_EQ(ReadPartByte(reader), 0x80);
    EXPECT_EQ(ReadPartByte(reader), 0xFF);  // a real 0xFF byte, not the marker
    EXPECT_EQ(file.TakeCalls(), Calls{}) << "one Read per buffer";
    EXPECT_EQ(PartReaderPosition(reader), 3u);

    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(ReadPartByte(reader), PART_END);
        EXPECT_EQ(file.TakeCalls(), (Calls{"Query 24 null", "Tell", "Read 2048"})) << "fetch " << i;
        EXPECT_EQ(reader->remaining, -1);
        EXPECT_EQ(reader->filled, 0u);
        EXPECT_EQ(PartReaderPosition(reader), 4u) << "the part's size plus one";
    }
    ClosePartReader(reader);
}

TEST_F(PartReaderTest, BigEndianReadsWidenTheEndMarkerWithSign) {
    struct Case {
        std::string bytes;
        bool wide;
        int32_t value;
    };
    const Case cases[] = {
        {std::string("\x12\x34", 2), false, 0x1234},
        {std::string("\xFF\xFE", 2), false, 0xFFFE},
        {std::string("\x00\x01\x00\x00", 4), true, 0x00010000},
        {std::string("\x6E\x61\x6D\x65", 4), true, 0x6E616D65},
        {std::string("\xFF\xFF\xFF\xFF", 4), true, -1},
        {std::string("\x12", 1), false, 0x12 * 256 - 1},
        {std::string(), false, -256 - 1},
        {std::string("\x00\x01", 2), true, (0x0001 * 256 - 1) * 256 - 1},
        {std::string(), true, static_cast<int32_t>(0xFEFEFEFFu)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.bytes));
        LoggingIo file(c.bytes);
        PartReader* reader = OpenPartReader(file.io());
        ASSERT_NE(reader, nullptr);
        SeekPartReader(reader, 0);
        EXPECT_EQ(c.wide ? ReadBigEndian32(reader) : ReadBigEndian16(reader), c.value);
        ClosePartReader(reader);
    }
}

TEST_F(PartReaderTest, SeeksInsideTheBufferMakeNoCall) {
    LoggingIo file(Pattern(5000));
    PartReader* reader = OpenPartReader(file.io());
    ASSERT_NE(reader, nullptr);
    SeekPartReader(reader, 0);
    EXPECT_EQ(ReadPartByte(reader), ByteAt(file.data, 0));
    file.TakeCalls();

    EXPECT_EQ(SeekPartReader(reader, 100), 0);
    EXPECT_EQ(PartReaderPosition(reader), 100u);
    EXPECT_EQ(ReadPartByte(reader), ByteAt(file.data, 100));
    EXPECT_EQ(ReadBigEndian16(reader), ByteAt(file.data, 101) * 256 + ByteAt(file.data, 102));
    EXPECT_EQ(SeekPartReader(reader, 2047), 0);  // the buffer's last byte
    EXPECT_EQ(ReadPartByte(reader), ByteAt(file.data, 2047));
    EXPECT_EQ(SeekPartReader(reader, 0), 0);  // back to the buffer's base
    EXPECT_EQ(ReadPartByte(reader), ByteAt(file.data, 0));
    EXPECT_EQ(file.TakeCalls(), Calls{});

    // One past the buffer goes through the I/O object, and the fill after it
    // finds the object in place.
    EXPECT_EQ(SeekPartReader(reader, 2048), 0);
    EXPECT_EQ(file.TakeCalls(), Calls{"Seek 0 2048"});
    EXPECT_EQ(ReadPartByte(reader), ByteAt(file.data, 2048));
    EXPECT_EQ(file.TakeCalls(), (Calls{"Query 24 null", "Tell", "Read 2048"}));
    EXPECT_EQ(reader->base, 2048);

    // Now the first buffer's bytes are out of reach.
    EXPECT_EQ(SeekPartReader(reader, 10), 0);
    EXPECT_EQ(ReadPartByte(reader), ByteAt(file.data, 10));
    EXPECT_EQ(file.TakeCalls(), (Calls{"Seek 0 10", "Query 24 null", "Tell", "Read 2048"}));

    // The buffer now holds 10 to 2057; reading on across its end fills from
    // where it ended.
    EXPECT_EQ(SeekPartReader(reader, 2056), 0);
    EXPECT_EQ(file.TakeCalls(), Calls{});
    for (size_t i = 2056; i < 5000; i++) ASSERT_EQ(ReadPartByte(reader), ByteAt(file.data, i)) << i;
    EXPECT_EQ(reader->base, 4106);
    EXPECT_EQ(ReadPartByte(reader), PART_END);
    EXPECT_EQ(file.TakeCalls(), (Calls{"Query 24 null", "Tell", "Read 2048", "Query 24 null", "Tell", "Read 2048",
                                       "Query 24 null", "Tell", "Read 2048"}));
    ClosePartReader(reader);
}

TEST_F(PartReaderTest, QueryChoosesThePositioningOfTheFill) {
    struct Case {
        IOERR answer;
        Calls fill;
    };
    const Case cases[] = {
        {0, {"Query 24 null", "Tell64", "Seek64 0 2048", "Read 2048"}},
        {IOERR_UNKNOWN, {"Query 24 null", "Tell", "Seek 0 2048", "Read 2048"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer);
        LoggingIo file(Pattern(5000));
        file.queryAnswer = c.answer;
        PartReader* reader = OpenPartReader(file.io());
        ASSERT_NE(reader, nullptr);
        SeekPartReader(reader, 0);
        ReadPartByte(reader);
        SeekPartReader(reader, 2047);
        ReadPartByte(reader);
        file.TakeCalls();
        file.position = 0;  // someone else moved the I/O object meanwhile
        EXPECT_EQ(ReadPartByte(reader), ByteAt(file.data, 2048));
        EXPECT_EQ(file.TakeCalls(), c.fill);
        // The reader's own seek is the 32-bit one either way.
        SeekPartReader(reader, 4500);
        EXPECT_EQ(file.TakeCalls(), Calls{"Seek 0 4500"});
        ClosePartReader(reader);
    }
}

TEST_F(PartReaderTest, FailedReadIsTheEndUntilTheNextFetch) {
    LoggingIo file("\x41\x42");
    PartReader* reader = OpenPartReader(file.io());
    ASSERT_NE(reader, nullptr);
    SeekPartReader(reader, 0);
    file.failReads = 1;
    EXPECT_EQ(ReadPartByte(reader), PART_END);
    EXPECT_EQ(reader->filled, 0u);
    EXPECT_EQ(ReadPartByte(reader), 0x41) << "the next fetch tries again";
    EXPECT_EQ(ReadPartByte(reader), 0x42);
    ClosePartReader(reader);
}

TEST_F(PartReaderTest, OpeningFailsCleanlyWithoutMemory) {
    LoggingIo file("abc");
    XpsHeapResetCounts();
    PartReader* reader = OpenPartReader(file.io());
    ASSERT_NE(reader, nullptr);
    EXPECT_EQ(XpsHeapAllocationCount(), 2) << "the block and the buffer";
    ClosePartReader(reader);

    for (long n = 1; n <= 2; n++) {
        long live = XpsHeapLiveBlocks();
        XpsHeapFailAt(n, 0);
        EXPECT_EQ(OpenPartReader(file.io()), nullptr) << n;
        XpsHeapFailAt(0, 0);
        EXPECT_EQ(XpsHeapLiveBlocks(), live) << "nothing is left allocated";
    }
    EXPECT_EQ(file.TakeCalls(), Calls{});
}

}  // namespace
