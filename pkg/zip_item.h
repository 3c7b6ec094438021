// A whole ZIP item read in one go, faster than libzip's own reading of it:
// stored bytes are taken as they lie and deflated ones inflated by
// libdeflate, either checked against the CRC the central directory gives.
// libzip would check with zlib's crc32 and inflate with zlib, both some
// three times slower.
#pragma once
#include <zip.h>

#include <cstdint>
#include <memory>

struct libdeflate_decompressor;

namespace xpspkg {

// Kept from one item to the next: making one costs as much as inflating
// some ten kilobytes.
struct InflaterFree {
    void operator()(libdeflate_decompressor* inflater) const;
};
using Inflater = std::unique_ptr<libdeflate_decompressor, InflaterFree>;

// Whether ReadWholeItem can read an item of that description in an archive
// of archiveSize bytes: stored or deflated, not encrypted, sizes and CRC
// known, its packed bytes no more than the archive holds (they are read
// into memory first).
bool ReadsWhole(const zip_stat_t& stat, uint64_t archiveSize);

// The item's stat.size bytes into out. 0, or PKGERR_CORRUPT (damaged data, a
// wrong CRC, fewer bytes than the size), PKGERR_BOMB (more bytes than the
// size), PKGERR_IO, PKGERR_NOMEMORY. A deflated item is inflated by
// *inflater, made first if there is none.
int16_t ReadWholeItem(zip_t* zip, zip_uint64_t index, const zip_stat_t& stat, uint8_t* out, Inflater* inflater);

// The package library's error for one of libzip's.
int16_t PartError(int zipError);

}  // namespace xpspkg
