// The Windows process heap over the C heap, with no bookkeeping of its own
// in the blocks: the C heap's usable size of a block is its capacity, and
// every byte past the size asked for is kept zero. Growing within the
// capacity then needs no copy and no zero fill, and a growth beyond it at
// least doubles the capacity, so a list that grows one entry per append
// costs linear time overall.
#include "host/heap.h"

#include <malloc.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "heap_control.h"

namespace {

// No real block comes near this; refusing larger requests keeps a size
// overflow a plain failure (the sanitizers' allocator aborts above 1 TiB).
constexpr size_t kLargestBlock = size_t(1) << 40;
constexpr size_t kCallocFrom = 64 * 1024;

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

// Zeroes the block's bytes from 'from' to the end of its capacity.
void ClearTail(void* block, size_t from) {
    size_t capacity = malloc_usable_size(block);
    if (capacity > from) std::memset(static_cast<uint8_t*>(block) + from, 0, capacity - from);
}

}  // namespace

extern "C" {

HANDLE GetProcessHeap(void) { return &processHeap; }

LPVOID HeapAlloc(HANDLE, DWORD flags, SIZE_T bytes) {
    if (CountCallAndCheckFailure() || bytes > kLargestBlock) return nullptr;
    // An empty block is still a distinct block. Large zeroed blocks come
    // from calloc, which knows when fresh pages are zero already; small ones
    // from malloc's quicker per-thread cache.
    bool zero = (flags & HEAP_ZERO_MEMORY) != 0;
    void* block = zero && bytes >= kCallocFrom ? std::calloc(1, bytes) : std::malloc(bytes ? bytes : 1);
    if (block == nullptr) return nullptr;
    ClearTail(block, zero && bytes < kCallocFrom ? 0 : bytes);
    liveBlocks.fetch_add(1, std::memory_order_relaxed);
    return block;
}

LPVOID HeapReAlloc(HANDLE, DWORD, LPVOID block, SIZE_T bytes) {
    if (CountCallAndCheckFailure() || block == nullptr || bytes > kLargestBlock) return nullptr;
    size_t capacity = malloc_usable_size(block);
    if (bytes <= capacity) {
        // The bytes a growth adds are zero already; those a shrink gives up
        // are cleared, or given back when they are most of the block.
        if (bytes < capacity / 2) {
            void* smaller = std::realloc(block, bytes ? bytes : 1);
            if (smaller != nullptr) block = smaller;
        }
        ClearTail(block, bytes);
        return block;
    }
    size_t wanted = capacity < kLargestBlock / 2 ? capacity * 2 : kLargestBlock;
    if (wanted < bytes) wanted = bytes;
    // The C heap moves the whole capacity, zero tail included.
    void* grown = std::realloc(block, wanted);
    if (grown == nullptr && wanted > bytes) grown = std::realloc(block, bytes);
    if (grown == nullptr) return nullptr;
    ClearTail(grown, capacity);
    return grown;
}

BOOL HeapFree(HANDLE, DWORD, LPVOID block) {
    if (block == nullptr) return 1;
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
