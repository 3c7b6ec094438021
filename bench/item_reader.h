// A ZIP item read whole the way the package library reads a part it wants
// whole: through its item reader (stored bytes as they lie, deflated ones
// inflated by libdeflate, the CRC checked), or through libzip for an item
// that reader leaves to it.
#pragma once
#include <zip.h>

#include <cstdint>

namespace bench {

// True when all stat.size bytes are in out and the item checked.
bool ReadItem(zip_t* zip, const zip_stat_t& stat, uint8_t* out);

}  // namespace bench
