/* A buffered byte reader over a part's I/O object. */
#ifndef XPS_FONTS_PART_READER_H
#define XPS_FONTS_PART_READER_H

#include "../filter/instance.h"

#define PART_END 0xFFFF

typedef struct PartReader {
    int32_t remaining;
    uint32_t filled;
    int64_t base;
    const uint8_t* cursor;
    HIOFILE io;
    void* block;
    uint8_t* buffer;
    uint32_t bufferSize;
} PartReader;

PartReader* OpenPartReader(HIOFILE io);
uint16_t FillPartReader(PartReader* reader);
static inline uint16_t ReadPartByte(PartReader* reader) {
    if (--reader->remaining >= 0) return *reader->cursor++;
    return FillPartReader(reader);
}
uint32_t PartReaderPosition(const PartReader* reader);
IOERR SeekPartReader(PartReader* reader, uint32_t position);
int32_t ReadBigEndian16(PartReader* reader);
int32_t ReadBigEndian32(PartReader* reader);
void ClosePartReader(PartReader* reader);

#endif
