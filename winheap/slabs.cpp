// Small blocks from slabs. The slabs lie in one reserved range of address
// space, so a block's slab, and from it the block's size, follow from its
// address: the blocks themselves carry nothing. Each slab hands out blocks
// of one size, first from its untouched end, then from the blocks released
// to it. A slab whose blocks are all released serves any size again; beyond
// a few kept for reuse, its pages go back to the system.
//
// One lock guards the slabs. In front of them each thread keeps a cache of
// its own, so that the lock is taken once per batch of blocks: per size
// class, the untouched rest of a slab, and blocks released on the thread,
// up to kCacheBytes of them, all given back to their slabs beyond that,
// and all of it when the thread ends. A block may be released on any
// thread; it goes to that thread's cache.
#include "slabs.h"

#include <sys/mman.h>

#include <atomic>
#include <cstdint>
#include <thread>

#include "own_ranges.h"

namespace xpsheap {
namespace {

constexpr size_t kCommitStep = kHugePageBytes;        // the slabs of a huge page
constexpr uint32_t kKeptEmpty = 16;                   // emptied slabs that keep their pages
// Slabs of one huge page. Its pages go back to the system only all at once:
// giving back one slab's would split the huge page, and the document that
// uses the slabs next would fault on every four kilobytes of it.
constexpr uint32_t kGroupSlabs = kCommitStep / kSlabBytes;

struct Slab {
    void* released;   // blocks released to the slab, linked through their first bytes
    uint32_t next;    // in its size's list of slabs with room, or in the list of empty slabs
    uint32_t previous;
    uint32_t live;    // blocks handed out (a thread's cache holds some) and not released
    uint32_t carved;  // blocks taken from the untouched end, a thread's run among them
    bool listed;      // in its size's list
    bool zero;        // the untouched end reads as zero
};

struct Slabs {
    std::atomic_flag lock = ATOMIC_FLAG_INIT;
    bool tried = false;
    uint8_t* base = nullptr;
    size_t committed = 0;  // bytes of the range made usable
    uint32_t used = 0;     // slabs taken from the range so far
    uint32_t withRoom[kSlabClasses] = {};
    uint32_t empty = 0;  // kNoSlab from the reservation on
    uint32_t emptyWithPages = 0;
    Slab slab[kSlabs] = {};
};

// Constant-initialised: usable by allocations made before any constructor runs.
constinit Slabs state;

class Locked {
public:
    Locked() {
        while (state.lock.test_and_set(std::memory_order_acquire)) std::this_thread::yield();
    }
    ~Locked() { state.lock.clear(std::memory_order_release); }
};

bool Reserve() {
    if (state.tried) return state.base != nullptr;
    state.tried = true;
    state.base = ReserveRange(kSlabRangeBytes);
    if (state.base == nullptr) return false;
    static_assert(kCommitStep % kSlabBytes == 0, "the slabs are aligned to their size");
    for (uint32_t& first : state.withRoom) first = kNoSlab;
    state.empty = kNoSlab;
    slabBase.store(reinterpret_cast<uintptr_t>(state.base), std::memory_order_release);
    return true;
}

void Link(unsigned size, uint32_t s) {
    Slab& slab = state.slab[s];
    slab.previous = kNoSlab;
    slab.next = state.withRoom[size];
    if (slab.next != kNoSlab) state.slab[slab.next].previous = s;
    state.withRoom[size] = s;
    slab.listed = true;
}

void Unlink(unsigned size, uint32_t s) {
    Slab& slab = state.slab[s];
    if (slab.previous != kNoSlab)
        state.slab[slab.previous].next = slab.next;
    else
        state.withRoom[size] = slab.next;
    if (slab.next != kNoSlab) state.slab[slab.next].previous = slab.previous;
    slab.listed = false;
}

// An empty slab for blocks of the size class, or kNoSlab.
uint32_t TakeSlab(unsigned size) {
    uint32_t s = state.empty;
    if (s != kNoSlab) {
        state.empty = state.slab[s].next;
        if (!state.slab[s].zero) state.emptyWithPages--;
    } else {
        if (state.used == kSlabs) return kNoSlab;
        s = state.used;
        if (!CommitRange(state.base, &state.committed, size_t(s + 1) * kSlabBytes, kSlabRangeBytes)) return kNoSlab;
        state.used++;
        state.slab[s].zero = true;
    }
    Slab& slab = state.slab[s];
    slab.released = nullptr;
    slab.live = 0;
    slab.carved = 0;
    slab.listed = false;
    slabSizeClass[s] = static_cast<uint8_t>(size);
    return s;
}

// The pages of count slabs from first, all empty, back to the system.
void ReturnPages(uint32_t first, uint32_t count) {
    // Private anonymous pages read as zero after this.
    if (madvise(state.base + size_t(first) * kSlabBytes, size_t(count) * kSlabBytes, MADV_DONTNEED) != 0) return;
    for (uint32_t s = first; s < first + count; s++) {
        if (!state.slab[s].zero) state.emptyWithPages--;
        state.slab[s].zero = true;
    }
}

// A slab whose last block came back. Beyond kKeptEmpty slabs with pages,
// the slabs of its huge page give theirs back once every slab of the group
// taken so far is empty.
void GiveBack(uint32_t s) {
    Slab& slab = state.slab[s];
    slab.zero = slab.zero && slab.carved == 0;
    if (!slab.zero) state.emptyWithPages++;
    slab.next = state.empty;
    state.empty = s;
    if (state.emptyWithPages <= kKeptEmpty) return;
    uint32_t first = s / kGroupSlabs * kGroupSlabs;
    // A slab taken from the range holds live blocks or lies among the empty ones.
    uint32_t taken = state.used - first < kGroupSlabs ? state.used - first : kGroupSlabs;
    for (uint32_t t = first; t < first + taken; t++)
        if (state.slab[t].live != 0) return;
    ReturnPages(first, taken);
}

uint8_t* SlabStart(uint32_t s) { return state.base + size_t(s) * kSlabBytes; }

// The slab of a block known to come from the slabs. With the lock held.
uint32_t SlabIndex(const void* block) {
    return static_cast<uint32_t>((static_cast<const uint8_t*>(block) - state.base) / kSlabBytes);
}

uint32_t BlocksPerSlab(size_t blockSize) { return static_cast<uint32_t>(kSlabBytes / blockSize); }

// A slab with room for the size class, taken from the empty ones when
// none has; kNoSlab when the slabs cannot serve. With the lock held.
uint32_t SlabWithRoom(unsigned size) {
    if (!Reserve()) return kNoSlab;
    uint32_t s = state.withRoom[size];
    if (s == kNoSlab) {
        s = TakeSlab(size);
        if (s != kNoSlab) Link(size, s);
    }
    return s;
}

// Moves a slab that has just handed out blocks off its size's list when it
// has no more.
void UnlinkWhenFull(unsigned size, uint32_t s) {
    const Slab& slab = state.slab[s];
    if (slab.released == nullptr && slab.carved == BlocksPerSlab(kSizeClasses.blockSize[size])) Unlink(size, s);
}

// A slab whose blocks came back: empty again, or with room for its size.
void Settle(unsigned size, uint32_t s) {
    Slab& slab = state.slab[s];
    if (slab.live == 0) {
        if (slab.listed) Unlink(size, s);
        GiveBack(s);
    } else if (!slab.listed) {
        Link(size, s);
    }
}

// Blocks from first to last, linked, all of the slab s of size class size.
// With the lock held.
void ReleaseRunLocked(unsigned size, uint32_t s, void* first, void* last, uint32_t blocks) {
    Slab& slab = state.slab[s];
    SetNext(last, slab.released);
    slab.released = first;
    slab.live -= blocks;
    Settle(size, s);
}

// Whether a block lies in the same slab as one known to be a slab's. The
// range starts on a slab boundary, so slabs are aligned to their size; no
// slab holds address 0, so a null link is in none.
bool InSlabOf(const void* block, const void* known) {
    return (reinterpret_cast<uintptr_t>(block) ^ reinterpret_cast<uintptr_t>(known)) < kSlabBytes;
}

// Blocks released one after another mostly lie in the same slab: each
// slab takes its run of them at once. With the lock held.
void FlushLocked(unsigned size, SlabCache::Class& mine) {
    for (void* first = mine.released; first != nullptr;) {
        uint32_t s = SlabIndex(first), blocks = 1;
        void *last = first, *next;
        while (InSlabOf(next = NextOf(last), first)) {
            last = next;
            blocks++;
        }
        ReleaseRunLocked(size, s, first, last, blocks);
        first = next;
    }
    mine.released = nullptr;
    mine.releasedBytes = 0;
}

void* AllocateShared(unsigned size, size_t* dirty) {
    Locked locked;
    uint32_t s = SlabWithRoom(size);
    if (s == kNoSlab) return nullptr;
    Slab& slab = state.slab[s];
    uint32_t blockSize = kSizeClasses.blockSize[size];
    void* block;
    if (slab.released != nullptr) {
        block = slab.released;
        slab.released = NextOf(block);
        *dirty = blockSize;
    } else {
        block = SlabStart(s) + size_t(slab.carved) * blockSize;
        slab.carved++;
        *dirty = slab.zero ? 0 : blockSize;
    }
    slab.live++;
    UnlinkWhenFull(size, s);
    return block;
}

// Fills a cache's empty class from a slab with room: with blocks released
// to it, up to half the cache's limit (kCacheBytes), so that a thread going
// back and forth across the limit takes the lock once per many blocks;
// else with the slab's untouched rest.
bool Refill(unsigned size, SlabCache::Class& mine) {
    Locked locked;
    uint32_t s = SlabWithRoom(size);
    if (s == kNoSlab) return false;
    Slab& slab = state.slab[s];
    uint32_t blockSize = kSizeClasses.blockSize[size];
    if (slab.released != nullptr) {
        void* last = slab.released;
        uint32_t taken = 1;
        while (taken * blockSize < kCacheBytes / 2 && NextOf(last) != nullptr) {
            last = NextOf(last);
            taken++;
        }
        mine.released = slab.released;
        mine.releasedBytes = taken * blockSize;
        slab.released = NextOf(last);
        SetNext(last, nullptr);
        slab.live += taken;
    } else {
        uint32_t blocks = BlocksPerSlab(blockSize);
        mine.run = SlabStart(s) + size_t(slab.carved) * blockSize;
        mine.runEnd = SlabStart(s) + size_t(blocks) * blockSize;
        mine.runZero = slab.zero;
        slab.live += blocks - slab.carved;
        slab.carved = blocks;
    }
    UnlinkWhenFull(size, s);
    return true;
}

}  // namespace

constinit std::atomic<uintptr_t> slabBase{uintptr_t(0) - kSlabRangeBytes};
constinit uint8_t slabSizeClass[kSlabs] = {};

void* AllocateFromSlabs(SlabCache* cache, unsigned size, size_t* dirty) {
    if (!kOwnRangesOn) return nullptr;
    if (cache == nullptr) return AllocateShared(size, dirty);
    SlabCache::Class& mine = cache->classes[size];
    return Refill(size, mine) ? TakeCached(mine, dirty) : nullptr;
}

void ReleaseToSlab(uint32_t s, void* block) {
    Locked locked;
    ReleaseRunLocked(slabSizeClass[s], s, block, block, 1);
}

void FlushCached(unsigned size, SlabCache::Class& mine) {
    Locked locked;
    FlushLocked(size, mine);
}

void EmptySlabCache(SlabCache* cache) {
    if (!kOwnRangesOn) return;
    Locked locked;
    for (unsigned size = 0; size < kSlabClasses; size++) {
        SlabCache::Class& mine = cache->classes[size];
        FlushLocked(size, mine);
        if (mine.run == mine.runEnd) continue;
        // The run is the end of its slab, so it goes back untouched.
        uint32_t s = SlabIndex(mine.run);
        Slab& slab = state.slab[s];
        uint32_t left = static_cast<uint32_t>((mine.runEnd - mine.run) / kSizeClasses.blockSize[size]);
        slab.carved -= left;
        slab.live -= left;
        mine.run = mine.runEnd = nullptr;
        Settle(size, s);
    }
}

}  // namespace xpsheap
