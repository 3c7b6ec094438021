// The Windows process heap. Blocks of up to kSlabBlockMax bytes come from
// the slabs (slabs.cpp), larger ones from the C heap; neither carries a
// header. A block's capacity is its size class or the C heap's usable size
// of it, and every byte past the size asked for is kept zero, so a growth
// within the capacity needs no copy and no zero fill.
//
// C-heap blocks up to kSmallest bytes carry nothing else: what a shrink
// gives up is cleared from the new size to the end of the capacity, which
// is short. Larger ones keep the size asked for in their last eight usable
// bytes, so a shrink clears only what it gives up; the kind of a C-heap
// block follows from its usable size alone. A growth beyond the capacity
// doubles a block of the small slab classes and adds half to a C-heap
// block's, so a list that grows one entry per append costs linear time
// overall; a block of the larger slab classes moves to the C heap when its
// size first changes. A large block asked for the size it already has gives
// its room back to the C heap, so a long list trimmed to its final length
// holds no slack; so does one shrunk to half its capacity or less.
#include "host/heap.h"

#include <malloc.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "heap_control.h"
#include "slabs.h"

namespace {

// No real block comes near this; refusing larger requests keeps a size
// overflow a plain failure (the sanitizers' allocator aborts above 1 TiB).
constexpr size_t kLargestBlock = size_t(1) << 40;
// C-heap requests up to kSmallest are made without a size field; any block
// whose usable size reaches kTrackedFrom keeps its size, larger requests ask
// for their size field too. A request of at most kSmallest that the C heap
// rounds up that far still has room for the field.
constexpr size_t kSizeField = sizeof(uint64_t);
constexpr size_t kSmallest = 1024;
constexpr size_t kTrackedFrom = kSmallest + kSizeField;
// Zeroed blocks from this size come from calloc, which knows when fresh
// pages are zero already; smaller ones from malloc's quicker cache.
constexpr size_t kCallocFrom = 64 * 1024;
// Only blocks of many pages give memory back on a shrink or a fit; smaller
// ones cut down leave pieces the C heap rarely uses again.
constexpr size_t kShrinkFrom = 64 * 1024;

std::atomic<long> liveBlocks{0};
std::atomic<long> allocationCalls{0};
std::atomic<long> callsSinceArmed{0};
std::atomic<long> failAt{0};
std::atomic<bool> failEveryAfter{false};

int processHeap;  // its address is the heap handle

// Counts one allocation call and tells whether it is to fail.
bool CountCallAndCheckFailure() {
    allocationCalls.fetch_add(1, std::memory_order_relaxed);
    long target = failAt.load(std::memory_order_acquire);
    if (target <= 0) return false;
    long call = callsSinceArmed.fetch_add(1, std::memory_order_acq_rel) + 1;
    return call == target || (call > target && failEveryAfter.load(std::memory_order_relaxed));
}

uint8_t* Bytes(void* block) { return static_cast<uint8_t*>(block); }

void Clear(void* block, size_t from, size_t to) {
    if (to > from) std::memset(Bytes(block) + from, 0, to - from);
}

// The bytes the caller may use: the usable size, less the size field of a
// large block.
size_t CapacityOf(size_t usable) { return usable >= kTrackedFrom ? usable - kSizeField : usable; }

size_t SizeOf(void* block, size_t usable) {
    uint64_t size;
    std::memcpy(&size, Bytes(block) + usable - kSizeField, sizeof size);
    return static_cast<size_t>(size);
}

// Records the size a block now has; small blocks have nowhere to keep it.
void SetSize(void* block, size_t usable, size_t bytes) {
    if (usable < kTrackedFrom) return;
    uint64_t size = bytes;
    std::memcpy(Bytes(block) + usable - kSizeField, &size, sizeof size);
}

// What to ask the C heap for so that the block holds bytes: a small request
// stays small; a large one leaves room for the size field.
size_t RequestFor(size_t bytes) {
    if (bytes <= kSmallest) return bytes ? bytes : 1;
    return bytes + kSizeField;
}

// The C heap's block of bytes, as NewBlock gives it.
void* NewHeapBlock(size_t bytes, bool zero) {
    size_t request = RequestFor(bytes);
    void* block = zero && request >= kCallocFrom ? std::calloc(1, request) : std::malloc(request);
    if (block == nullptr) return nullptr;
    // A request may come back larger than asked; whatever the usable size,
    // the bytes past the size are zero and a large block knows its size.
    size_t usable = malloc_usable_size(block);
    Clear(block, zero && request < kCallocFrom ? 0 : bytes, CapacityOf(usable));
    SetSize(block, usable, bytes);
    return block;
}

// A block of bytes whose bytes past the size are zero (all of them when
// zero is set); null when memory runs out.
void* NewBlock(size_t bytes, bool zero) {
    if (bytes <= xpsheap::kSlabBlockMax) {
        bool fresh = false;
        void* block = xpsheap::SlabAllocate(bytes, &fresh);
        if (block != nullptr) {
            if (!fresh) Clear(block, zero ? 0 : bytes, xpsheap::SlabCapacity(block));
            return block;
        }
    }
    return NewHeapBlock(bytes, zero);
}

// A C-heap block that keeps its size, cut down to bytes, which stay as
// they are; the bytes past them are zero. The block as it was (its size
// already set to bytes) when the C heap cannot do it.
void* ShrinkBlock(void* block, size_t bytes) {
    void* shrunk = std::realloc(block, RequestFor(bytes));
    if (shrunk == nullptr) return block;
    // A block the C heap moved holds only the bytes asked for.
    size_t usable = malloc_usable_size(shrunk);
    Clear(shrunk, bytes, CapacityOf(usable));
    SetSize(shrunk, usable, bytes);
    return shrunk;
}

}  // namespace

extern "C" {

HANDLE GetProcessHeap(void) { return &processHeap; }

LPVOID HeapAlloc(HANDLE, DWORD flags, SIZE_T bytes) {
    if (CountCallAndCheckFailure() || bytes > kLargestBlock) return nullptr;
    void* block = NewBlock(bytes, (flags & HEAP_ZERO_MEMORY) != 0);
    if (block == nullptr) return nullptr;
    liveBlocks.fetch_add(1, std::memory_order_relaxed);
    return block;
}

LPVOID HeapReAlloc(HANDLE, DWORD, LPVOID block, SIZE_T bytes) {
    if (CountCallAndCheckFailure() || block == nullptr || bytes > kLargestBlock) return nullptr;
    if (xpsheap::IsSlabBlock(block)) {
        // A slab block does not know its size, so a change within its
        // capacity clears all the capacity past the new size: cheap for the
        // small classes. A block of the larger classes, which would clear
        // kilobytes at every step of a growing list, moves to the C heap at
        // its first change, as does any block growing beyond the small ones.
        size_t capacity = xpsheap::SlabCapacity(block);
        bool small = capacity <= xpsheap::kSlabResizeMax;
        if (bytes <= capacity && small) {
            Clear(block, bytes, capacity);
            return block;
        }
        size_t doubled = capacity * 2;
        size_t wanted = doubled > bytes && small ? doubled : bytes;
        void* grown = wanted > xpsheap::kSlabResizeMax ? NewHeapBlock(wanted, true) : NewBlock(wanted, true);
        if (grown == nullptr && wanted > bytes) grown = NewBlock(bytes, true);
        if (grown == nullptr) return nullptr;
        std::memcpy(grown, block, bytes < capacity ? bytes : capacity);
        if (!xpsheap::IsSlabBlock(grown)) SetSize(grown, malloc_usable_size(grown), bytes);
        xpsheap::SlabRelease(block);
        return grown;
    }
    size_t usable = malloc_usable_size(block);
    size_t capacity = CapacityOf(usable);
    if (bytes <= capacity) {
        // The bytes a growth adds are zero already; those a shrink gives up
        // are cleared.
        if (usable >= kTrackedFrom) {
            size_t size = SizeOf(block, usable);
            Clear(block, bytes, size);
            SetSize(block, usable, bytes);
            // A growth within the capacity keeps its room to grow on. The
            // size the block has already asks for a fit: the room goes back
            // when it is an eighth or more. A real shrink gives back only
            // when it leaves half or more unused, so that a block going up
            // and down across a growth step does not move each time.
            bool giveBack = bytes == size ? capacity - bytes >= capacity / 8 : bytes < size && bytes <= capacity / 2;
            if (giveBack && capacity >= kShrinkFrom) return ShrinkBlock(block, bytes);
        } else {
            Clear(block, bytes, capacity);
        }
        return block;
    }
    // Large blocks grow by half: still geometric, so appends stay linear,
    // with a third of the slack that doubling leaves on a long list.
    size_t step = capacity < (kLargestBlock - capacity) * 2 ? capacity + capacity / 2 : kLargestBlock;
    size_t wanted = RequestFor(step > bytes ? step : bytes);
    // The C heap moves the whole usable size, zero tail included; only the
    // bytes past the old capacity (a large block's old size field among
    // them) are new.
    // When the step cannot be had, the size asked for is tried; a failed
    // realloc leaves the block as it was.
    void* grown = nullptr;
    for (size_t request = wanted;; request = RequestFor(bytes)) {
        grown = std::realloc(block, request);
        if (grown != nullptr || request == RequestFor(bytes)) break;
    }
    if (grown == nullptr) return nullptr;
    size_t grownUsable = malloc_usable_size(grown);
    Clear(grown, capacity, CapacityOf(grownUsable));
    SetSize(grown, grownUsable, bytes);
    return grown;
}

BOOL HeapFree(HANDLE, DWORD, LPVOID block) {
    if (block == nullptr) return 1;
    if (xpsheap::IsSlabBlock(block))
        xpsheap::SlabRelease(block);
    else
        std::free(block);
    liveBlocks.fetch_sub(1, std::memory_order_relaxed);
    return 1;
}

void XpsHeapFailAt(long n, int everyAfter) {
    failAt.store(0, std::memory_order_release);
    callsSinceArmed.store(0, std::memory_order_relaxed);
    failEveryAfter.store(everyAfter != 0, std::memory_order_relaxed);
    if (n > 0) failAt.store(n, std::memory_order_release);
}

long XpsHeapLiveBlocks(void) { return liveBlocks.load(std::memory_order_relaxed); }

long XpsHeapAllocationCount(void) { return allocationCalls.load(std::memory_order_relaxed); }

void XpsHeapResetCounts(void) { allocationCalls.store(0, std::memory_order_relaxed); }

}  // extern "C"
