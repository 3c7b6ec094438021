// I/O objects over bytes in memory: the host's PKGOpenMemoryIO objects and
// the object of every open part.
#pragma once
#include <cstdint>
#include <memory>
#include <type_traits>

#include "host/io.h"

namespace xpspkg {

class Inflation;

struct MemoryIo {
    IOFILE ops;  // first, so that an HIOFILE is the object itself
    const uint8_t* data;
    uint64_t size;
    int64_t position;
    std::shared_ptr<const uint8_t[]> owner;  // keeps a part's bytes alive for duplicates
    // A part whose bytes are inflated as they are read, shared with the
    // duplicates; null when all of them are there.
    std::shared_ptr<Inflation> inflation;
    bool embedded;  // part of a larger record: Close leaves it alone
};
static_assert(std::is_standard_layout_v<MemoryIo>);

// Makes io an object over the bytes, positioned at 0. An embedded object's
// Close does nothing; a free-standing one (from NewMemoryIo) frees itself.
void InitMemoryIo(MemoryIo& io, const uint8_t* data, uint64_t size, std::shared_ptr<const uint8_t[]> owner,
                  bool embedded);
// A free-standing object, null when memory runs out.
MemoryIo* NewMemoryIo(const uint8_t* data, uint64_t size, std::shared_ptr<const uint8_t[]> owner);

// The new position of a seek, or IOERR_BADPARAM for an unknown origin or a
// position before the start. Positions past the end are allowed, as in a file.
IOERR SeekTarget(int64_t current, int64_t end, uint16_t origin, int64_t offset, int64_t* result);
// The offset a 32-bit Seek means: unsigned from the start, signed otherwise.
inline int64_t Seek32Offset(uint16_t origin, uint32_t position) {
    return origin == IOSEEK_SET ? int64_t(position) : int64_t(int32_t(position));
}

}  // namespace xpspkg
