#include "spare_block.h"

#include "huge_pages.h"
#include "under_asan.h"

#include <bit>
#include <new>
#include <utility>

#if !defined(_WIN32)
#include <sys/mman.h>
#endif

// Blocks from kMappedMinimum are mapped on their own, on huge pages
// (huge_pages.h). Not under AddressSanitizer, nor on Windows.
#if !XPS_UNDER_ASAN && !defined(_WIN32) && defined(MADV_HUGEPAGE)
#define XPS_MAPPED_BLOCKS 1
#else
#define XPS_MAPPED_BLOCKS 0
#endif

namespace xpsbuffers {

namespace {

static_assert(std::has_single_bit(kSpareMaximum), "kept blocks are powers of two");

constexpr size_t kMappedMinimum = size_t(512) << 10;
static_assert(kSpareMaximum % kHugePageBytes == 0, "mapped blocks are whole huge pages");

// The capacity a new block for size bytes gets: room for parts a little
// larger than this one, as the pages of a document tend to be (pages beyond
// what is written are never touched); a mapped block is a huge page at least.
size_t CapacityFor(size_t size) {
    if (size < kSpareMinimum || size > kSpareMaximum) return size;
    size_t capacity = std::bit_ceil(size);
    if (XPS_MAPPED_BLOCKS && capacity >= kMappedMinimum && capacity < kHugePageBytes) capacity = kHugePageBytes;
    return capacity;
}

#if XPS_MAPPED_BLOCKS
bool IsMapped(size_t capacity) { return capacity >= kMappedMinimum && capacity <= kSpareMaximum; }
#endif

uint8_t* NewBytes(size_t capacity) {
#if XPS_MAPPED_BLOCKS
    if (IsMapped(capacity)) return MapOnHugePages(capacity, false);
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
