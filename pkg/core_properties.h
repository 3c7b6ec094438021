// The values of a core properties part.
#pragma once
#include <cstdint>
#include <string>

#include "host/pkg.h"

namespace xpspkg {

constexpr int kPropertyCount = PKG_PROP_LASTPRINTED + 1;  // values indexed by PKG_PROP_ id

// Each property element's text, references decoded, surrounding white space
// trimmed; the first of two elements of one property wins. 0, or
// PKGERR_CORRUPT when the markup breaks off or carries a DTD; the values
// complete before the break are kept.
int16_t ReadCoreProperties(const uint8_t* data, uint64_t size, std::u16string values[kPropertyCount]);

}  // namespace xpspkg
