#include "item_reader.h"

#include "pkg/zip_item.h"

namespace bench {

bool ReadItem(zip_t* zip, const zip_stat_t& stat, uint8_t* out) {
    static xpspkg::Inflater inflater;
    if (xpspkg::ReadsWhole(stat, UINT64_MAX)) return xpspkg::ReadWholeItem(zip, stat.index, stat, out, &inflater) == 0;
    zip_file_t* item = zip_fopen_index(zip, stat.index, 0);
    if (item == nullptr) return false;
    zip_uint64_t got = 0;
    while (got < stat.size) {
        zip_int64_t n = zip_fread(item, out + got, stat.size - got);
        if (n <= 0) break;
        got += zip_uint64_t(n);
    }
    uint8_t extra;
    bool whole = got == stat.size && zip_fread(item, &extra, 1) == 0;
    zip_fclose(item);
    return whole;
}

}  // namespace bench
