#include "part_reader.h"

#include "../filter/memory.h"

#define DEFAULT_BUFFER_SIZE 2048u

/* The host's option counts kilobytes. A value of 0 would give a buffer that
   never holds a byte, and one past 32 bits would wrap: both take the default. */
static uint32_t PartBufferSize(void) {
    uint32_t area[4] = {0, 0, 0, 0};
    uint32_t size = sizeof area;
    if (UTGetGlobalOption(UT_OPTION_PARTBUFFER, area, &size) != 0) return DEFAULT_BUFFER_SIZE;
    uint64_t bytes = (uint64_t)area[0] * 1024u;
    if (bytes == 0 || bytes > UINT32_MAX) return DEFAULT_BUFFER_SIZE;
    return (uint32_t)bytes;
}

PartReader* OpenPartReader(HIOFILE io) {
    uint32_t bufferSize = PartBufferSize();
    PartReader* reader = (PartReader*)AllocateZeroed(sizeof *reader);
    if (reader == NULL) return NULL;
    reader->block = reader;
    reader->buffer = (uint8_t*)AllocateZeroed(bufferSize);
    if (reader->buffer == NULL) {
        Release(reader->block);
        return NULL;
    }
    reader->io = io;
    reader->bufferSize = bufferSize;
    reader->base = 0;
    reader->filled = 0;
    reader->remaining = 0;
    return reader;
}

uint16_t FillPartReader(PartReader* reader) {
    HIOFILE io = reader->io;
    IOERR narrow = io->Query(io, IOQUERY_64BIT, NULL);
    reader->base += reader->filled;
    /* Someone else may have moved the I/O object since the last fill. */
    if (narrow == 0) {
        int64_t at = 0;
        io->Tell64(io, &at);
        if (at != reader->base) io->Seek64(io, IOSEEK_SET, reader->base);
    } else {
        uint32_t at = 0;
        io->Tell(io, &at);
        if ((int64_t)at != reader->base) io->Seek(io, IOSEEK_SET, (uint32_t)reader->base);
    }
    if (io->Read(io, reader->buffer, reader->bufferSize, &reader->filled) != 0) reader->filled = 0;
    reader->cursor = reader->buffer + 1;
    if (reader->filled == 0) {
        reader->remaining = -1;
        return PART_END;
    }
    reader->remaining = (int32_t)(reader->filled - 1);
    return reader->buffer[0];
}

uint32_t PartReaderPosition(const PartReader* reader) {
    return (uint32_t)(reader->base + reader->filled - reader->remaining);
}

IOERR SeekPartReader(PartReader* reader, uint32_t position) {
    int64_t target = (int64_t)position;
    if (reader->base <= target && target < reader->base + (int64_t)reader->filled) {
        reader->remaining = (int32_t)(reader->base + reader->filled - target);
        reader->cursor = reader->buffer + (target - reader->base);
        return 0;
    }
    reader->filled = 0;
    reader->remaining = 0;
    IOERR result = reader->io->Seek(reader->io, IOSEEK_SET, position);
    reader->base = (int32_t)position;
    return result;
}

/* Fetched values are widened with sign, so the end marker counts as -1. The
   sums are formed unsigned to keep them defined; the bits are those of the
   signed arithmetic. */
int32_t ReadBigEndian16(PartReader* reader) {
    int32_t b0 = (int16_t)ReadPartByte(reader);
    int32_t b1 = (int16_t)ReadPartByte(reader);
    return (int32_t)((uint32_t)b0 * 256u + (uint32_t)b1);
}

int32_t ReadBigEndian32(PartReader* reader) {
    uint32_t value = (uint32_t)(int32_t)(int16_t)ReadPartByte(reader);
    for (int i = 0; i < 3; i++) value = value * 256u + (uint32_t)(int32_t)(int16_t)ReadPartByte(reader);
    return (int32_t)value;
}

void ClosePartReader(PartReader* reader) {
    if (reader == NULL) return;
    Release(reader->buffer);
    Release(reader->block);
}
