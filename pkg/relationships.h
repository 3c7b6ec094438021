// The relationships of a .rels part.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace xpspkg {

struct Relationship {
    std::u16string id;
    std::u16string type;
    std::u16string target;  // references decoded
    bool external = false;  // TargetMode="External"
};

// The Relationship elements of the markup, in order. 0, or PKGERR_CORRUPT
// when the markup breaks off; the relationships before the break are kept.
int16_t ReadRelationships(const uint8_t* data, uint64_t size, std::vector<Relationship>* relationships);

}  // namespace xpspkg
