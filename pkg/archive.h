// The ZIP container of a package: read through the host's I/O object, an
// index of its parts by name, and the inflating of one part into memory.
#pragma once
#include <zip.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "host/io.h"

namespace xpspkg {

struct PartEntry {
    std::string name;                 // absolute part name as the item names give it
    std::vector<zip_uint64_t> items;  // ZIP items in order: one, or the interleaved pieces
    bool broken = false;              // pieces missing, repeated or without a last one
    // Set once the data proved corrupt or longer than its header says: the
    // part is not inflated again, however many names reach it.
    mutable int16_t dataError = 0;
};

struct HostSource;

class Archive {
public:
    // 0, or PKGERR_NOTZIP, PKGERR_IO, PKGERR_NOMEMORY.
    static int16_t Open(HIOFILE file, std::unique_ptr<Archive>* archive);
    ~Archive();
    Archive(const Archive&) = delete;
    Archive& operator=(const Archive&) = delete;

    // The part of that absolute name, or null.
    const PartEntry* Find(std::string_view partName) const;
    // The part's bytes, inflated and checked. 0, or PKGERR_TOOLARGE,
    // PKGERR_BOMB, PKGERR_CORRUPT, PKGERR_IO, PKGERR_NOMEMORY.
    int16_t Inflate(const PartEntry& part, std::shared_ptr<uint8_t[]>* bytes, uint64_t* size) const;

private:
    Archive() = default;
    std::unique_ptr<HostSource> source_;
    zip_t* zip_ = nullptr;
    std::unordered_map<std::string, PartEntry> parts_;  // by PartKey
};

// The largest inflated size of one part.
uint64_t PartSizeLimit();

}  // namespace xpspkg
