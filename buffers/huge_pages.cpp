#include "huge_pages.h"

#if !defined(_WIN32)
#include <sys/mman.h>

namespace xpsbuffers {

uint8_t* MapOnHugePages(size_t bytes, bool reserveOnly) {
    // A huge page more than asked for, so that a boundary lies within its
    // first huge page; what lies before and after the bytes is given back.
    size_t span = bytes + kHugePageBytes;
    int access = reserveOnly ? PROT_NONE : PROT_READ | PROT_WRITE;
    int flags = MAP_PRIVATE | MAP_ANONYMOUS | (reserveOnly ? MAP_NORESERVE : 0);
    void* at = mmap(nullptr, span, access, flags, -1, 0);
    if (at == MAP_FAILED) return nullptr;
    uintptr_t mapped = reinterpret_cast<uintptr_t>(at);
    uintptr_t start = (mapped + kHugePageBytes - 1) / kHugePageBytes * kHugePageBytes;
    size_t head = size_t(start - mapped), tail = span - head - bytes;
    if (head) munmap(at, head);
    if (tail) munmap(reinterpret_cast<void*>(start + bytes), tail);
#if defined(MADV_HUGEPAGE)
    madvise(reinterpret_cast<void*>(start), bytes, MADV_HUGEPAGE);  // a hint; failure changes nothing
#endif
    return reinterpret_cast<uint8_t*>(start);
}

}  // namespace xpsbuffers
#endif
