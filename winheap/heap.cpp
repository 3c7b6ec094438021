// The Windows process heap over the C heap. Each block carries a 16-byte
// header with its size and capacity in front of the bytes handed out, so a
// reallocation within the capacity stays in place and a growth beyond it
// doubles the capacity: a list that grows one entry per append costs linear
// time overall.
#include "host/heap.h"

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "heap_control.h"

namespace {

struct alignas(16) BlockHeader {
    size_t size;      // bytes the caller asked for
    size_t capacity;  // bytes usable behind the header
};
static_assert(sizeof(BlockHeader) == 16, "the header keeps blocks 16-byte aligned");

// No real block comes near this; refusing larger requests keeps a size
// overflow a plain failure (the sanitizers' allocator aborts above 1 TiB).
constexpr size_t kLargestBlock = (size_t(1) << 40) - sizeof(BlockHeader);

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

BlockHeader* HeaderOf(void* block) { return static_cast<BlockHeader*>(block) - 1; }

}  // namespace

extern "C" {

HANDLE GetProcessHeap(void) { return &processHeap; }

LPVOID HeapAlloc(HANDLE, DWORD flags, SIZE_T bytes) {
    if (CountCallAndCheckFailure() || bytes > kLargestBlock) return nullptr;
    auto* header = static_cast<BlockHeader*>(std::malloc(sizeof(BlockHeader) + bytes));
    if (header == nullptr) return nullptr;
    header->size = bytes;
    header->capacity = bytes;
    void* block = header + 1;
    if (flags & HEAP_ZERO_MEMORY) std::memset(block, 0, bytes);
    liveBlocks.fetch_add(1, std::memory_order_relaxed);
    return block;
}

LPVOID HeapReAlloc(HANDLE, DWORD flags, LPVOID block, SIZE_T bytes) {
    if (CountCallAndCheckFailure() || block == nullptr || bytes > kLargestBlock) return nullptr;
    BlockHeader* header = HeaderOf(block);
    size_t oldSize = header->size;
    if (bytes > header->capacity) {
        size_t capacity = header->capacity < kLargestBlock / 2 ? header->capacity * 2 : kLargestBlock;
        if (capacity < bytes) capacity = bytes;
        void* grown = std::realloc(header, sizeof(BlockHeader) + capacity);
        if (grown == nullptr && capacity > bytes) {
            capacity = bytes;
            grown = std::realloc(header, sizeof(BlockHeader) + capacity);
        }
        if (grown == nullptr) return nullptr;
        header = static_cast<BlockHeader*>(grown);
        header->capacity = capacity;
    }
    header->size = bytes;
    block = header + 1;
    if ((flags & HEAP_ZERO_MEMORY) && bytes > oldSize)
        std::memset(static_cast<uint8_t*>(block) + oldSize, 0, bytes - oldSize);
    return block;
}

BOOL HeapFree(HANDLE, DWORD, LPVOID block) {
    if (block == nullptr) return 1;
    std::free(HeaderOf(block));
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
