// Small blocks of the heap layer: carved from slabs of 64 KiB, each slab
// holding blocks of one size class, with no bookkeeping inside the blocks.
#pragma once

#include <cstddef>
#include <cstdint>

namespace xpsheap {

// The largest block the slabs hand out.
constexpr size_t kSlabBlockMax = 8192;
// The largest block of the small classes, which step by 16 bytes and change
// size in place.
constexpr size_t kSlabResizeMax = 512;
// The small classes, then quarters of each power of two up to kSlabBlockMax.
constexpr unsigned kSlabClasses = kSlabResizeMax / 16 + 4 * 4;

// The blocks one thread keeps for itself, so that most of its allocations
// and releases take no lock: per size class, blocks released on the thread
// and the untouched rest of a slab. Zero-initialised, it is empty.
struct SlabCache {
    struct Class {
        void* released;  // linked through their first bytes
        uint8_t* run;    // the untouched blocks from run to runEnd
        uint8_t* runEnd;
        uint32_t releasedBytes;
        bool runZero;  // the run reads as zero
    } classes[kSlabClasses];
};

// A block of at least bytes (at most kSlabBlockMax), or null when the slabs
// cannot serve it (then the C heap does). *dirty is set to how many of the
// block's first bytes may not be zero: none, or its capacity. cache is the
// calling thread's, or null to go to the slabs directly.
void* SlabAllocate(SlabCache* cache, size_t bytes, size_t* dirty);
// Whether the block came from SlabAllocate.
bool IsSlabBlock(const void* block);
// The bytes a slab block holds: its size class.
size_t SlabCapacity(const void* block);
// Releases a slab block, to the calling thread's cache or (null) to the
// slabs: any thread may. False, doing nothing, for a block of the C heap.
bool SlabRelease(SlabCache* cache, void* block);
// Gives every block of the cache back to the slabs, when its thread ends.
void EmptySlabCache(SlabCache* cache);

}  // namespace xpsheap
