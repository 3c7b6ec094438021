// The heap layer's own ranges of address space: whether they may be used,
// reserving one, making it usable.
#include "own_ranges.h"

#include <sys/mman.h>

#include <cstdlib>

#if __has_include(<valgrind/valgrind.h>)
#include <valgrind/valgrind.h>
#define XPS_UNDER_VALGRIND() (RUNNING_ON_VALGRIND != 0)
#else
#define XPS_UNDER_VALGRIND() false
#endif

namespace xpsheap {

bool OwnRangesAllowed() {
    bool counting = std::getenv("XPS_HEAP_SLABS") != nullptr;
    return !(XPS_UNDER_VALGRIND() && !counting) && std::getenv("XPS_HEAP_PLAIN") == nullptr;
}

uint8_t* ReserveRange(size_t bytes) {
    if (!kOwnRangesOn || !OwnRangesAllowed()) return nullptr;
    return xpsbuffers::MapOnHugePages(bytes, true);
}

bool CommitRange(uint8_t* base, size_t* committed, size_t end, size_t limit) {
    if (end <= *committed) return true;
    size_t to = (end + kHugePageBytes - 1) / kHugePageBytes * kHugePageBytes;
    if (to > limit) to = limit;
    if (mprotect(base + *committed, to - *committed, PROT_READ | PROT_WRITE) != 0) return false;
    *committed = to;
    return true;
}

}  // namespace xpsheap
