#include "archive.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <new>
#include <utility>

#include "buffers/spare_block.h"
#include "host/pkg.h"
#include "part_names.h"

namespace xpspkg {

namespace {

constexpr uint64_t kDefaultPartSizeLimit = uint64_t(512) << 20;
std::atomic<uint64_t> gPartSizeLimit{kDefaultPartSizeLimit};

// Deflate cannot pack much more than 1000:1; a large part claiming more is
// built to exhaust memory.
constexpr uint64_t kBombMinimumSize = uint64_t(1) << 20;
constexpr uint64_t kBombRatio = 1000;

// A buffer of at least size bytes for a part, null when there is no memory
// for one: large ones are lent from the archive's spare and given back to it.
std::shared_ptr<uint8_t[]> LendBuffer(const std::shared_ptr<xpsbuffers::Spare>& spare, size_t size) {
    xpsbuffers::Block block = xpsbuffers::TakeBlock(*spare, size);
    if (!block.bytes) return nullptr;
    auto giveBack = [spare, block](uint8_t*) { xpsbuffers::GiveBack(*spare, block); };
    return std::shared_ptr<uint8_t[]>(block.bytes, giveBack);
}

// The part name of a ZIP item name: the same text behind a leading "/".
static std::string PartName(std::string_view itemName) {
    std::string name;
    name.reserve(itemName.size() + 1);
    name.push_back('/');
    name.append(itemName);
    return name;
}

}  // namespace

// A libzip source over the host's I/O object. It keeps its own offset and
// moves the object only when a read does not continue where the last one
// ended.
struct HostSource {
    HIOFILE io = nullptr;
    bool use64 = true;
    int64_t size = 0;
    int64_t offset = 0;
    int64_t ioPosition = -1;  // where the object is, -1 when unknown
    zip_error_t error;

    HostSource() { zip_error_init(&error); }
    ~HostSource() { zip_error_fini(&error); }

    bool MoveTo(int64_t position) {
        if (ioPosition == position) return true;
        IOERR rc;
        if (use64) {
            rc = io->Seek64(io, IOSEEK_SET, position);
        } else {
            if (position > int64_t(UINT32_MAX)) return false;
            rc = io->Seek(io, IOSEEK_SET, uint32_t(position));
        }
        ioPosition = rc == IOERR_OK ? position : -1;
        return rc == IOERR_OK;
    }

    // The file's size from a seek to its end.
    bool MeasureSize() {
        IOERR rc;
        if (use64) {
            rc = io->Seek64(io, IOSEEK_END, 0);
            if (rc == IOERR_OK) rc = io->Tell64(io, &size);
        } else {
            uint32_t size32 = 0;
            rc = io->Seek(io, IOSEEK_END, 0);
            if (rc == IOERR_OK) rc = io->Tell(io, &size32);
            size = size32;
        }
        ioPosition = rc == IOERR_OK ? size : -1;
        return rc == IOERR_OK && size >= 0;
    }

    zip_int64_t Read(uint8_t* data, zip_uint64_t length) {
        if (offset >= size) return 0;
        if (length > uint64_t(size - offset)) length = uint64_t(size - offset);
        if (!MoveTo(offset)) {
            zip_error_set(&error, ZIP_ER_SEEK, 0);
            return -1;
        }
        zip_uint64_t done = 0;
        while (done < length) {
            uint32_t want = uint32_t(std::min<zip_uint64_t>(length - done, 1u << 30));
            uint32_t got = 0;
            IOERR rc = io->Read(io, data + done, want, &got);
            if (rc == IOERR_EOF || (rc == IOERR_OK && got == 0)) break;
            if (rc != IOERR_OK || got > want) {
                ioPosition = -1;
                zip_error_set(&error, ZIP_ER_READ, 0);
                return -1;
            }
            done += got;
            offset += got;
            ioPosition = offset;
        }
        return zip_int64_t(done);
    }

    static zip_int64_t Callback(void* user, void* data, zip_uint64_t length, zip_source_cmd_t command) {
        auto* self = static_cast<HostSource*>(user);
        switch (command) {
            case ZIP_SOURCE_OPEN: self->offset = 0; return 0;
            case ZIP_SOURCE_READ: return self->Read(static_cast<uint8_t*>(data), length);
            case ZIP_SOURCE_CLOSE: return 0;
            case ZIP_SOURCE_STAT: {
                zip_stat_t* stat = ZIP_SOURCE_GET_ARGS(zip_stat_t, data, length, &self->error);
                if (!stat) return -1;
                zip_stat_init(stat);
                stat->size = zip_uint64_t(self->size);
                stat->valid |= ZIP_STAT_SIZE;
                return sizeof(zip_stat_t);
            }
            case ZIP_SOURCE_ERROR: return zip_error_to_data(&self->error, data, length);
            case ZIP_SOURCE_SEEK: {
                zip_int64_t target = zip_source_seek_compute_offset(
                    zip_uint64_t(self->offset), zip_uint64_t(self->size), data, length, &self->error);
                if (target < 0) return -1;
                self->offset = target;
                return 0;
            }
            case ZIP_SOURCE_TELL: return self->offset;
            case ZIP_SOURCE_ACCEPT_EMPTY: return 0;  // an empty file is no package
            case ZIP_SOURCE_FREE: return 0;          // the archive owns this record
            case ZIP_SOURCE_SUPPORTS:
                return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE,
                                                      ZIP_SOURCE_STAT, ZIP_SOURCE_ERROR, ZIP_SOURCE_SEEK,
                                                      ZIP_SOURCE_TELL, ZIP_SOURCE_ACCEPT_EMPTY, ZIP_SOURCE_FREE,
                                                      ZIP_SOURCE_SUPPORTS, -1);
            default: zip_error_set(&self->error, ZIP_ER_OPNOTSUPP, 0); return -1;
        }
    }
};

namespace {

struct ZipError {
    zip_error_t error;
    ZipError() { zip_error_init(&error); }
    ~ZipError() { zip_error_fini(&error); }
};

}  // namespace

int16_t Archive::Open(HIOFILE file, std::unique_ptr<Archive>* result) {
    std::unique_ptr<Archive> archive(new Archive);
    archive->spare_ = std::make_shared<xpsbuffers::Spare>();
    ZipError error;
    zip_source_t* source = nullptr;

    // Bytes already in memory are read in place; anything else through the
    // object's Read and Seek.
    IOMEMORY memory{};
    if (file->Query(file, IOQUERY_MEMORY, &memory) == IOERR_OK && (memory.data || !memory.size)) {
        if (memory.size == 0) return PKGERR_NOTZIP;
        source = zip_source_buffer_create(memory.data, memory.size, 0, &error.error);
        archive->fileSize_ = memory.size;
    } else {
        archive->source_ = std::make_unique<HostSource>();
        HostSource& host = *archive->source_;
        host.io = file;
        host.use64 = file->Query(file, IOQUERY_64BIT, nullptr) == IOERR_OK;
        if (!host.MeasureSize()) return PKGERR_IO;
        if (host.size == 0) return PKGERR_NOTZIP;
        source = zip_source_function_create(HostSource::Callback, &host, &error.error);
        archive->fileSize_ = uint64_t(host.size);
    }
    if (!source) return PKGERR_NOMEMORY;
    archive->zip_ = zip_open_from_source(source, ZIP_RDONLY, &error.error);
    if (!archive->zip_) {
        zip_source_free(source);
        int code = zip_error_code_zip(&error.error);
        if (code == ZIP_ER_MEMORY) return PKGERR_NOMEMORY;
        if (code == ZIP_ER_READ || code == ZIP_ER_SEEK || code == ZIP_ER_TELL) return PKGERR_IO;
        return PKGERR_NOTZIP;
    }

    // The index: plain items by name, interleaved pieces gathered under the
    // name of the part they make. A plain item wins over pieces of the same
    // name, the first of two items of the same name over the second.
    struct Piece {
        uint32_t index;
        bool last;
        zip_uint64_t item;
    };
    std::unordered_map<std::string, std::pair<std::string, std::vector<Piece>>> pieces;
    zip_int64_t count = zip_get_num_entries(archive->zip_, 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        const char* rawName = zip_get_name(archive->zip_, zip_uint64_t(i), 0);
        if (!rawName) continue;
        std::string_view name(rawName);
        if (!name.empty() && name[0] == '/') name.remove_prefix(1);
        if (name.empty() || name.back() == '/') continue;  // directory entries
        PieceName piece;
        if (ParsePieceName(name, &piece)) {
            auto& group = pieces[PartKey(piece.base)];
            if (group.second.empty()) group.first = PartName(piece.base);
            group.second.push_back({piece.index, piece.last, zip_uint64_t(i)});
            continue;
        }
        archive->parts_.try_emplace(PartKey(name), PartEntry{PartName(name), {zip_uint64_t(i)}, false});
    }
    for (auto& [key, group] : pieces) {
        auto& list = group.second;
        std::sort(list.begin(), list.end(), [](const Piece& a, const Piece& b) { return a.index < b.index; });
        PartEntry entry{std::move(group.first), {}, false};
        for (size_t i = 0; i < list.size(); ++i) {
            bool inPlace = list[i].index == i && list[i].last == (i + 1 == list.size());
            if (!inPlace) entry.broken = true;
            entry.items.push_back(list[i].item);
        }
        archive->parts_.try_emplace(key, std::move(entry));
    }
    *result = std::move(archive);
    return 0;
}

Archive::~Archive() {
    // An inflation that outlives the archive has all its bytes, or its error.
    for (const auto& unfinished : unfinished_) {
        if (auto inflation = unfinished.lock()) {
            inflation->Reach(inflation->Size());
        }
    }
    if (zip_) zip_discard(zip_);
}

const PartEntry* Archive::Find(std::string_view partName) const {
    auto found = parts_.find(PartKey(partName));
    return found == parts_.end() ? nullptr : &found->second;
}

int16_t Archive::StartInflation(const PartEntry& part, std::shared_ptr<Inflation>* inflation) const {
    if (part.broken) return PKGERR_CORRUPT;
    if (part.dataError) return part.dataError;

    // Sizes from the central directory, checked before anything is inflated.
    std::shared_ptr<Inflation> started(new (std::nothrow) Inflation);
    if (!started) return PKGERR_NOMEMORY;
    started->items_.reserve(part.items.size());
    uint64_t total = 0, packed = 0;
    for (zip_uint64_t item : part.items) {
        zip_stat_t stat;
        if (zip_stat_index(zip_, item, 0, &stat) != 0) return PKGERR_CORRUPT;
        if (!(stat.valid & ZIP_STAT_SIZE) || !(stat.valid & ZIP_STAT_COMP_SIZE)) return PKGERR_CORRUPT;
        if ((stat.valid & ZIP_STAT_ENCRYPTION_METHOD) && stat.encryption_method != ZIP_EM_NONE) return PKGERR_CORRUPT;
        if (__builtin_add_overflow(total, stat.size, &total)) return PKGERR_TOOLARGE;
        if (__builtin_add_overflow(packed, stat.comp_size, &packed)) return PKGERR_CORRUPT;
        started->items_.push_back(stat);
    }
    if (total > PartSizeLimit() || total > uint64_t(SIZE_MAX) - 1) return PKGERR_TOOLARGE;
    if (total > kBombMinimumSize && (packed == 0 || total / packed > kBombRatio)) return PKGERR_BOMB;

    // Pages the inflation never reaches are never touched.
    started->bytes_ = LendBuffer(spare_, total ? total : 1);
    if (!started->bytes_) return PKGERR_NOMEMORY;
    started->archive_ = this;
    started->part_ = &part;
    started->size_ = total;
    *inflation = std::move(started);
    return 0;
}

void Archive::FinishAtClose(const std::shared_ptr<Inflation>& inflation) const {
    unfinished_.erase(std::remove_if(unfinished_.begin(), unfinished_.end(), [](const auto& i) { return i.expired(); }),
                      unfinished_.end());
    unfinished_.push_back(inflation);
}

int16_t Archive::Inflate(const PartEntry& part, std::shared_ptr<uint8_t[]>* bytes, uint64_t* size) const {
    std::shared_ptr<Inflation> inflation;
    if (int16_t rc = StartInflation(part, &inflation)) return rc;
    if (int16_t rc = inflation->Reach(inflation->Size())) return rc;
    *bytes = inflation->Bytes();
    *size = inflation->Size();
    return 0;
}

Inflation::~Inflation() { CloseItem(); }

void Inflation::CloseItem() {
    if (file_) zip_fclose(file_);
    file_ = nullptr;
}

int16_t Inflation::Fail(int16_t rc) {
    // Marked in the archive's index, the part is not inflated again.
    if (rc == PKGERR_CORRUPT || rc == PKGERR_BOMB) part_->dataError = rc;
    CloseItem();
    error_ = rc;
    return rc;
}

int16_t Inflation::Reach(uint64_t end, uint64_t ahead) {
    if (end > size_) end = size_;
    bool whole = end == size_;
    if (done_ >= end && (!whole || item_ == items_.size())) return 0;
    if (error_) return error_;
    while (item_ < items_.size() && (done_ < end || whole)) {
        const zip_stat_t& stat = items_[item_];
        if (!file_) {
            itemEnd_ = done_ + stat.size;
            // An item wanted to its end is read in one go.
            if ((whole || end >= itemEnd_) && ReadsWhole(stat, archive_->fileSize_)) {
                if (int16_t rc = ReadWholeItem(archive_->zip_, part_->items[item_], stat, bytes_.get() + done_,
                                           &archive_->inflater_))
                    return Fail(rc);
                done_ = itemEnd_;
                item_++;
                continue;
            }
            file_ = zip_fopen_index(archive_->zip_, part_->items[item_], 0);
            if (!file_) return Fail(PartError(zip_error_code_zip(zip_get_error(archive_->zip_))));
        }
        // Each item is read to its declared size, then one byte further: data
        // that goes on past the size the header gives is a bomb in disguise.
        if (done_ < itemEnd_) {
            uint64_t want = itemEnd_ - done_;
            if (!whole && want > end - done_ + ahead) want = end - done_ + ahead;
            zip_int64_t n = zip_fread(file_, bytes_.get() + done_, want);
            if (n < 0) return Fail(PartError(zip_error_code_zip(zip_file_get_error(file_))));
            if (n == 0) return Fail(PKGERR_CORRUPT);  // shorter than its header says
            done_ += uint64_t(n);
            continue;
        }
        uint8_t extra;
        zip_int64_t n = zip_fread(file_, &extra, 1);
        if (n > 0) return Fail(PKGERR_BOMB);
        if (n < 0) return Fail(PartError(zip_error_code_zip(zip_file_get_error(file_))));  // a CRC mismatch
        CloseItem();
        item_++;
    }
    return 0;
}

int16_t Inflation::Peek(uint64_t n) {
    if (int16_t rc = Reach(n, 0)) return rc;
    if (done_ >= size_) return 0;  // all there already: nothing to read again
    CloseItem();
    done_ = 0;
    item_ = 0;
    return 0;
}

uint64_t PartSizeLimit() { return gPartSizeLimit.load(std::memory_order_relaxed); }

}  // namespace xpspkg

extern "C" PKG_API void PKGSetPartSizeLimit(uint64_t bytes) {
    xpspkg::gPartSizeLimit.store(bytes ? bytes : xpspkg::kDefaultPartSizeLimit, std::memory_order_relaxed);
}
