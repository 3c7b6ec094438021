// Small blocks of the heap layer: carved from slabs of 64 KiB, each slab
// holding blocks of one size class, with no bookkeeping inside the blocks.
//
// The common paths, a thread taking a block from its own cache and giving
// one back to it, are inline here: they run in every HeapAlloc and HeapFree
// and take no lock. Whatever takes the lock is in slabs.cpp.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace xpsheap {

// The largest block the slabs hand out.
constexpr size_t kSlabBlockMax = 8192;
// The largest block of the small classes, which step by 16 bytes and change
// size in place.
constexpr size_t kSlabResizeMax = 512;
// Sizes step by 16 bytes up to kSlabResizeMax, then by a quarter of each
// power of two up to kSlabBlockMax: 640, 768, 896, 1024, 1280, ... 8192. A
// block wastes less than a fifth of itself, and every size keeps 16-byte
// alignment.
constexpr size_t kSlabStep = 16;
constexpr unsigned kFineClasses = kSlabResizeMax / kSlabStep;
constexpr unsigned kSlabClasses = kFineClasses + 4 * 4;  // 2^9 to 2^13 in quarters
static_assert(kSlabBlockMax == 8192, "the coarse classes end at 2^13");

constexpr size_t kSlabBytes = 64 * 1024;
constexpr uint32_t kSlabs = 1u << 17;  // 8 GiB of address space
constexpr size_t kSlabRangeBytes = size_t(kSlabs) * kSlabBytes;
constexpr uint32_t kNoSlab = 0xFFFFFFFFu;
// The released blocks a thread's cache holds per size class.
constexpr uint32_t kCacheBytes = 16 * 1024;

// The size class of a block of bytes, at most kSlabBlockMax, worked out.
constexpr unsigned ComputeClassOf(size_t bytes) {
    // A block of 0 bytes is one of the first class, as are those of 1 to 16.
    if (bytes <= kSlabResizeMax) return static_cast<unsigned>((bytes - (bytes != 0)) / kSlabStep);
    unsigned shift = 63u - static_cast<unsigned>(__builtin_clzll(bytes - 1));  // 2^shift <= bytes-1 < 2^(shift+1)
    unsigned quarter = static_cast<unsigned>((bytes - 1) >> (shift - 2)) & 3;
    return kFineClasses + (shift - 9) * 4 + quarter;
}

// The size class of each size and the block size of each class, read from
// tables: the common paths need both at every call. Every class ends on a
// multiple of kSlabStep, so sizes rounded up to one share their class.
struct SizeClasses {
    uint8_t ofSteps[kSlabBlockMax / kSlabStep + 1];  // by the size in steps, rounded up
    uint16_t blockSize[kSlabClasses];
};
constexpr SizeClasses MakeSizeClasses() {
    SizeClasses classes{};
    for (size_t steps = 0; steps <= kSlabBlockMax / kSlabStep; steps++)
        classes.ofSteps[steps] = static_cast<uint8_t>(ComputeClassOf(steps * kSlabStep));
    for (unsigned size = 0; size < kSlabClasses; size++) {
        unsigned coarse = size - kFineClasses;
        classes.blockSize[size] = static_cast<uint16_t>(
            size < kFineClasses ? (size + 1) * kSlabStep : size_t(5 + coarse % 4) << (9 + coarse / 4 - 2));
    }
    return classes;
}
inline constexpr SizeClasses kSizeClasses = MakeSizeClasses();

// The size class of a block of bytes, at most kSlabBlockMax.
constexpr unsigned ClassOf(size_t bytes) { return kSizeClasses.ofSteps[(bytes + kSlabStep - 1) / kSlabStep]; }

constexpr bool ClassesFitTheirSizes() {
    for (size_t bytes = 0; bytes <= kSlabBlockMax; bytes++) {
        unsigned size = ClassOf(bytes);
        if (size != ComputeClassOf(bytes) || kSizeClasses.blockSize[size] < bytes ||
            (size > 0 && kSizeClasses.blockSize[size - 1] >= bytes))
            return false;
    }
    return kSizeClasses.blockSize[kSlabClasses - 1] == kSlabBlockMax;
}
static_assert(ClassesFitTheirSizes(), "each size has the smallest class that holds it, up to kSlabBlockMax");

// Where the slabs lie, and the size class of each one's blocks: all the
// common paths need to know of a block. A live block's slab keeps its class
// until the block comes back, so it is read without the lock. Until the
// range is reserved, and when it cannot be, the base lies so high that no
// block's offset from it falls within the range. Apart, so that the classes,
// all zero at first, take no room in the library's file.
extern std::atomic<uintptr_t> slabBase;
extern uint8_t slabSizeClass[kSlabs];

// The blocks one thread keeps for itself, so that most of its allocations
// and releases take no lock: per size class, blocks released on the thread
// and the untouched rest of a slab. Each class keeps its block size beside
// them, where the common paths read it with the rest.
struct SlabCache {
    struct Class {
        void* released;  // linked through their first bytes
        uint8_t* run;    // the untouched blocks from run to runEnd
        uint8_t* runEnd;
        uint32_t releasedBytes;
        uint16_t blockSize;
        bool runZero;  // the run reads as zero
    } classes[kSlabClasses];

    // An empty cache.
    constexpr SlabCache() : classes{} {
        for (unsigned size = 0; size < kSlabClasses; size++) classes[size].blockSize = kSizeClasses.blockSize[size];
    }
};

// The slab a block lies in, or kNoSlab for a block of the C heap (below the
// range, the offset wraps past its end).
inline uint32_t SlabOf(const void* block) {
    uintptr_t offset = reinterpret_cast<uintptr_t>(block) - slabBase.load(std::memory_order_acquire);
    return offset < kSlabRangeBytes ? static_cast<uint32_t>(offset / kSlabBytes) : kNoSlab;
}

inline void* NextOf(void* block) {
    void* next;
    std::memcpy(&next, block, sizeof next);
    return next;
}

inline void SetNext(void* block, void* next) { std::memcpy(block, &next, sizeof next); }

// The paths that take the lock, in slabs.cpp: a block of the size class
// when the cache has none of it left (or there is no cache), a release to
// the slab s, and the cache's class given back when it holds too much.
void* AllocateFromSlabs(SlabCache* cache, unsigned size, size_t* dirty);
void ReleaseToSlab(uint32_t s, void* block);
void FlushCached(unsigned size, SlabCache::Class& mine);

// A block from the cache's class, or null when it has none left.
inline void* TakeCached(SlabCache::Class& mine, size_t* dirty) {
    uint32_t blockSize = mine.blockSize;
    if (void* block = mine.released) {
        mine.released = NextOf(block);
        mine.releasedBytes -= blockSize;
        *dirty = blockSize;
        return block;
    }
    uint8_t* block = mine.run;
    if (block == mine.runEnd) return nullptr;
    if (block == nullptr) __builtin_unreachable();  // a run lies in a slab
    mine.run = block + blockSize;
    *dirty = mine.runZero ? 0 : blockSize;
    return block;
}

// A block of at least bytes (at most kSlabBlockMax), or null when the slabs
// cannot serve it (then the C heap does). *dirty is set to how many of the
// block's first bytes may not be zero: none, or its capacity. cache is the
// calling thread's, or null to go to the slabs directly.
inline void* SlabAllocate(SlabCache* cache, size_t bytes, size_t* dirty) {
    unsigned size = ClassOf(bytes);
    if (cache != nullptr)
        if (void* block = TakeCached(cache->classes[size], dirty)) return block;
    return AllocateFromSlabs(cache, size, dirty);
}

// The bytes a block holds, its size class, when it came from SlabAllocate;
// 0 for a block of the C heap.
inline size_t SlabCapacity(const void* block) {
    uint32_t s = SlabOf(block);
    return s != kNoSlab ? kSizeClasses.blockSize[slabSizeClass[s]] : 0;
}

// Releases a slab block, to the calling thread's cache or (null) to the
// slabs: any thread may. False, doing nothing, for a block of the C heap.
inline bool SlabRelease(SlabCache* cache, void* block) {
    uint32_t s = SlabOf(block);
    if (s == kNoSlab) return false;
    if (cache == nullptr) {
        ReleaseToSlab(s, block);
        return true;
    }
    size_t size = slabSizeClass[s];
    SlabCache::Class& mine = cache->classes[size];
    // The count goes through a local: to the compiler, the link written
    // into the block might overwrite it.
    uint32_t held = mine.releasedBytes + mine.blockSize;
    mine.releasedBytes = held;
    SetNext(block, mine.released);
    mine.released = block;
    if (held > kCacheBytes) FlushCached(size, mine);
    return true;
}

// Gives every block of the cache back to the slabs, when its thread ends.
void EmptySlabCache(SlabCache* cache);

}  // namespace xpsheap
