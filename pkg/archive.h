// The ZIP container of a package: read through the host's I/O object, an
// index of its parts by name, and the inflating of a part into memory, whole
// or as far as it is needed.
#pragma once
#include <zip.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "host/io.h"
#include "zip_item.h"

namespace xpsbuffers {
struct Spare;
}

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
class Archive;

// A part's bytes, inflated as far as they have been asked for: what is
// inflated stays, and Reach goes on from there.
class Inflation {
public:
    ~Inflation();
    Inflation(const Inflation&) = delete;
    Inflation& operator=(const Inflation&) = delete;

    uint64_t Size() const { return size_; }
    const std::shared_ptr<uint8_t[]>& Bytes() const { return bytes_; }
    // 0 once the bytes before end (at most the size) are inflated; reaching
    // the size also checks the data to its end, as Inflate does. Otherwise
    // the error that stopped the inflation, from then on. Short of the size,
    // up to ahead bytes more are inflated while at it.
    int16_t Reach(uint64_t end, uint64_t ahead = 32 * 1024);
    // On an inflation that has inflated nothing yet: the first n bytes in the
    // buffer (at most the size) for a look at them, not counted as inflated,
    // so that a Reach after it still starts from the beginning, reading an
    // item it wants whole in one go. 0 or an error, as Reach.
    int16_t Peek(uint64_t n);

private:
    friend class Archive;
    Inflation() = default;
    int16_t Fail(int16_t rc);
    void CloseItem();

    const Archive* archive_ = nullptr;
    const PartEntry* part_ = nullptr;
    std::vector<zip_stat_t> items_;  // from the central directory
    std::shared_ptr<uint8_t[]> bytes_;
    uint64_t size_ = 0;
    uint64_t done_ = 0;    // bytes inflated
    size_t item_ = 0;      // the item being read
    zip_file_t* file_ = nullptr;
    uint64_t itemEnd_ = 0;  // where the open item's bytes end
    int16_t error_ = 0;
};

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
    // An inflation of the part that has inflated nothing yet; its sizes are
    // checked. The errors of Inflate that come before any inflating.
    int16_t StartInflation(const PartEntry& part, std::shared_ptr<Inflation>* inflation) const;
    // Has the inflation, when it lives on that long, inflate the rest of its
    // part before the archive closes.
    void FinishAtClose(const std::shared_ptr<Inflation>& inflation) const;

private:
    friend class Inflation;
    Archive() = default;
    std::unique_ptr<HostSource> source_;
    zip_t* zip_ = nullptr;
    uint64_t fileSize_ = 0;  // the whole archive's bytes
    mutable Inflater inflater_;  // for the items read whole; like zip_, one reader at a time
    std::unordered_map<std::string, PartEntry> parts_;  // by PartKey
    std::shared_ptr<xpsbuffers::Spare> spare_;  // shared with the buffers it lends
    mutable std::vector<std::weak_ptr<Inflation>> unfinished_;  // from FinishAtClose
};

// The largest inflated size of one part.
uint64_t PartSizeLimit();

}  // namespace xpspkg
