#include "spare_block.h"

#include "under_asan.h"

#include <bit>
#include <new>
#include <utility>

#if !defined(_WIN32)
#include <sys/mman.h>
#endif

// Blocks from kMappedMinimum are mapped on their own, aligned to two
// megabytes and asking for huge pages: filling one then costs a page fault
// per two megabytes instead of one per four kilobytes, which on a virtual
// machine costs more than the clearing. Not under AddressSanitizer, nor on
// Windows.
#if !XPS_UNDER_ASAN && !defined(_WIN32) && defined(MADV_HUGEPAGE)
#define XPS_MAPPED_BLOCKS 1
#else
#define XPS_MAPPED_BLOCKS 0
#endif

namespace xpsbuffers {

namespace {

static_assert(std::has_single_bit(kSpareMaximum), "kept blocks are powers of two");

constexpr size_t kHugeBytes = size_t(2) << 20;
constexpr size_t kMappedMinimum = size_t(512) << 10;
static_assert(kSpareMaximum % kHugeBytes == 0, "mapped blocks are whole huge pages");

// The capacity a new block for size bytes gets: room for parts a little
// larger than this one, as the pages of a document tend to be (pages beyond
// what is written are never touched); a mapped block is a huge page at least.
size_t CapacityFor(size_t size) {
    if (size < kSpareMinimum || size > kSpareMaximum) return size;
    size_t capacity = std::bit_ceil(size);
    if (XPS_MAPPED_BLOCKS && capacity >= kMappedMinimum && capacity < kHugeBytes) capacity = kHugeBytes;
    return capacity;
}

#if XPS_MAPPED_BLOCKS
bool IsMapped(size_t capacity) { return capacity >= kMappedMinimum && capacity <= kSpareMaximum; }
#endif

uint8_t* NewBytes(size_t capacity) {
#if XPS_MAPPED_BLOCKS
    if (IsMapped(capacity)) {
        size_t span = capacity + kHugeBytes;
        void* at = mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (at == MAP_FAILED) return nullptr;
        uintptr_t mapped = reinterpret_cast<uintptr_t>(at);
        uintptr_t start = (mapped + kHugeBytes - 1) / kHugeBytes * kHugeBytes;
        size_t head = size_t(start - mapped), tail = span - head - capacity;
        if (head) munmap(at, head);
        if (tail) munmap(reinterpret_cast<void*>(start + capacity), tail);
        madvise(reinterpret_cast<void*>(start), capacity, MADV_HUGEPAGE);  // a hint
        return reinterpret_cast<uint8_t*>(start);
    }
#endif
    return new (std::nothrow) uint8_t[capacity];
}

void DeleteBytes(Block block) {
    if (!block.bytes) return;
#if XPS_MAPPED_BLOCKS
    if (IsMapped(block.capacity)) {
        munmap(block.bytes, block.capacity);
        return;
    }
#endif
    delete[] block.bytes;
}

}  // namespace

Spare::~Spare() { DeleteBytes(kept); }

Block TakeBlock(Spare& spare, size_t size) {
    if (size >= kSpareMinimum && size <= kSpareMaximum) {
        std::lock_guard<std::mutex> hold(spare.lock);
        if (spare.kept.bytes && spare.kept.capacity >= size) return std::exchange(spare.kept, Block{});
    }
    size_t capacity = CapacityFor(size);
    uint8_t* bytes = NewBytes(capacity);
    return bytes ? Block{bytes, capacity} : Block{};
}

void GiveBack(Spare& spare, Block block) {
    if (block.capacity >= kSpareMinimum && block.capacity <= kSpareMaximum) {
        std::lock_guard<std::mutex> hold(spare.lock);
        if (block.capacity > spare.kept.capacity) std::swap(block, spare.kept);
    }
    DeleteBytes(block);
}

}  // namespace xpsbuffers
