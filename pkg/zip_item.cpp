#include "zip_item.h"

#include <libdeflate.h>

#include <memory>
#include <new>

#include "host/pkg.h"

namespace xpspkg {

namespace {

constexpr zip_uint64_t kKnown = ZIP_STAT_SIZE | ZIP_STAT_COMP_SIZE | ZIP_STAT_COMP_METHOD | ZIP_STAT_CRC;

// Reads length bytes of the item from offset, through a window of libzip's:
// a window that does not cover the whole item has no CRC layer, the check
// being the caller's. 0 or an error.
int16_t ReadWindow(zip_t* zip, zip_uint64_t index, zip_uint64_t offset, zip_uint64_t length, uint8_t* out) {
    zip_source_t* window = zip_source_zip(zip, zip, index, 0, offset, zip_int64_t(length));
    if (!window) return PartError(zip_error_code_zip(zip_get_error(zip)));
    int16_t rc = 0;
    if (zip_source_open(window) != 0) {
        rc = PartError(zip_error_code_zip(zip_source_error(window)));
    } else {
        zip_uint64_t done = 0;
        while (done < length) {
            zip_int64_t n = zip_source_read(window, out + done, length - done);
            if (n < 0) rc = PartError(zip_error_code_zip(zip_source_error(window)));
            if (n <= 0) break;
            done += zip_uint64_t(n);
        }
        if (!rc && done < length) rc = PKGERR_CORRUPT;
        zip_source_close(window);
    }
    zip_source_free(window);
    return rc;
}

// A stored item in two windows, neither of them the whole item.
int16_t ReadStored(zip_t* zip, zip_uint64_t index, zip_uint64_t size, uint8_t* out) {
    if (int16_t rc = ReadWindow(zip, index, 0, size - 1, out)) return rc;
    return ReadWindow(zip, index, size - 1, 1, out + size - 1);
}

int16_t ReadDeflated(zip_t* zip, zip_uint64_t index, const zip_stat_t& stat, uint8_t* out, Inflater* inflater) {
    std::unique_ptr<uint8_t[]> packed(new (std::nothrow) uint8_t[stat.comp_size ? stat.comp_size : 1]);
    if (!packed) return PKGERR_NOMEMORY;
    zip_file_t* item = zip_fopen_index(zip, index, ZIP_FL_COMPRESSED);
    if (!item) return PartError(zip_error_code_zip(zip_get_error(zip)));
    int16_t rc = 0;
    zip_uint64_t done = 0;
    while (done < stat.comp_size) {
        zip_int64_t n = zip_fread(item, packed.get() + done, stat.comp_size - done);
        if (n < 0) rc = PartError(zip_error_code_zip(zip_file_get_error(item)));
        if (n <= 0) break;
        done += zip_uint64_t(n);
    }
    zip_fclose(item);
    if (rc) return rc;
    if (done < stat.comp_size) return PKGERR_CORRUPT;

    if (!*inflater) inflater->reset(libdeflate_alloc_decompressor());
    if (!*inflater) return PKGERR_NOMEMORY;
    // Asked for exactly the size, libdeflate tells data that ends short of
    // it from data that goes on past it.
    libdeflate_result result = libdeflate_deflate_decompress(inflater->get(), packed.get(), done, out, stat.size, nullptr);
    switch (result) {
        case LIBDEFLATE_SUCCESS: return 0;
        case LIBDEFLATE_INSUFFICIENT_SPACE: return PKGERR_BOMB;
        default: return PKGERR_CORRUPT;
    }
}

}  // namespace

bool ReadsWhole(const zip_stat_t& stat, uint64_t archiveSize) {
    if ((stat.valid & kKnown) != kKnown || stat.comp_size > archiveSize) return false;
    if ((stat.valid & ZIP_STAT_ENCRYPTION_METHOD) && stat.encryption_method != ZIP_EM_NONE) return false;
    if (stat.comp_method == ZIP_CM_STORE) return stat.comp_size == stat.size && stat.size >= 2;
    return stat.comp_method == ZIP_CM_DEFLATE && stat.size > 0;
}

void InflaterFree::operator()(libdeflate_decompressor* inflater) const { libdeflate_free_decompressor(inflater); }

int16_t ReadWholeItem(zip_t* zip, zip_uint64_t index, const zip_stat_t& stat, uint8_t* out, Inflater* inflater) {
    int16_t rc = stat.comp_method == ZIP_CM_STORE ? ReadStored(zip, index, stat.size, out)
                                                  : ReadDeflated(zip, index, stat, out, inflater);
    if (rc) return rc;
    return libdeflate_crc32(0, out, stat.size) == stat.crc ? 0 : PKGERR_CORRUPT;
}

int16_t PartError(int zipError) {
    switch (zipError) {
        case ZIP_ER_MEMORY: return PKGERR_NOMEMORY;
        case ZIP_ER_READ:
        case ZIP_ER_SEEK:
        case ZIP_ER_TELL: return PKGERR_IO;
        default: return PKGERR_CORRUPT;
    }
}

}  // namespace xpspkg
