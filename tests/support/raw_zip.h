// Writes ZIP archives byte by byte, for the variants libzip does not write:
// data descriptors, ZIP64 records, and headers that lie.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace xpstest {

struct RawZipEntry {
    std::string name;
    std::string data;  // the bytes the item inflates to
    bool deflate = true;
    bool dataDescriptor = false;                // CRC and sizes after the data, zero in the local header
    bool zip64 = false;                         // sizes and offset in ZIP64 extra fields
    std::optional<uint64_t> declaredSize = {};  // the uncompressed size both headers give instead
    std::optional<uint32_t> declaredCrc = {};   // the CRC both headers give instead
};

// The archive of the entries in order; zip64End adds the ZIP64 end of
// central directory record and its locator and marks the classic record's
// fields as given there.
std::string MakeRawZip(const std::vector<RawZipEntry>& entries, bool zip64End = false);

// Raw deflate data of the bytes.
std::string Deflate(const std::string& data);

uint32_t Crc32(const std::string& data);

}  // namespace xpstest
