// Large blocks of the heap layer: runs of whole pages in a range of address
// space of its own, on huge pages. A page model's object and canvas lists
// grow to tens or hundreds of kilobytes each and live until the document
// closes; from the C heap every four kilobytes of them cost a page fault,
// and every growth step a copy. Here a run grows in place where the pages
// after it are free, and the pages runs give up serve the next runs before
// any fresh ones.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace xpsheap {

// Blocks of this many bytes and more are runs, while the range has room.
constexpr size_t kRunFrom = 16 * 1024;
constexpr size_t kRunPage = 4096;
constexpr uint32_t kRunPages = 1u << 18;  // 1 GiB of address space
constexpr size_t kRunRangeBytes = size_t(kRunPages) * kRunPage;

// Where the range lies; until it is reserved, and when it cannot be, so
// high that no block's offset from it falls within the range.
extern std::atomic<uintptr_t> runsBase;

inline bool InRuns(const void* block) {
    return reinterpret_cast<uintptr_t>(block) - runsBase.load(std::memory_order_acquire) < kRunRangeBytes;
}

// A run of at least bytes, all of it zero, and in *usable the bytes it
// holds (whole pages); null when the runs cannot serve it.
void* RunAllocate(size_t bytes, size_t* usable);
// The bytes a run holds.
size_t RunUsable(const void* block);
// A run resized to hold at least bytes, as realloc does it: in place where
// it can, else moved with all it held. Whatever a growth adds is zero. Null,
// with the run left as it was, when the range has no room for it.
void* RunResize(void* block, size_t bytes, size_t* usable);
void RunFree(void* block);

}  // namespace xpsheap
