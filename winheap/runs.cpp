// Runs of pages in a reserved range. A run starts on a page boundary and
// carries nothing; tables beside the range give each run's length at its
// first page, and a free run's length at its last page as well, so that a
// run freed joins the free runs on either side of it. Free runs are listed
// by the power of two of their length. The range is in runs up to its top;
// a run freed at the top lowers the top instead of being listed, so that
// the lists of a document, grown one after another at the top, each grow
// in place.
//
// Fresh pages read as zero; pages that held a run may not, so taking them
// clears them. Pages above the top beyond kKeptPages of them go back to
// the system, whole huge pages at a time.
#include "runs.h"

#include <sys/mman.h>

#include <cstring>
#include <mutex>

#include "own_ranges.h"

namespace xpsheap {
namespace {

constexpr uint32_t kHugePages = kHugePageBytes / kRunPage;  // pages of a huge page
constexpr uint32_t kKeptPages = (8u << 20) / kRunPage;   // dirty pages kept above the top
constexpr uint32_t kBuckets = 19;                        // lengths 2^0 to 2^18 pages
constexpr uint32_t kFree = 0x80000000u;                  // in a head: the run is free
constexpr uint32_t kNoRun = 0xFFFFFFFFu;                 // no run's first page
// How many too-short runs of a length's own list are looked at before the
// longer lists: a bound on the search, whatever the lists hold.
constexpr int kLooks = 16;

struct Runs {
    std::mutex lock;
    bool tried = false;
    uint8_t* base = nullptr;
    size_t committed = 0;    // bytes made usable
    uint32_t top = 0;        // the pages below are in runs
    uint32_t dirtyEnd = 0;   // the pages from the top up to here may not read as zero
    // The free lists, by the power of two of the length, link runs by
    // their first page plus one: 0 ends a list.
    uint32_t firstFree[kBuckets] = {};
    uint32_t head[kRunPages] = {};  // at a run's first page: its length, with kFree when free
    uint32_t foot[kRunPages] = {};  // at a free run's last page: its length
    uint32_t next[kRunPages] = {};  // at a free run's first page: its links in its list
    uint32_t previous[kRunPages] = {};
};

constinit Runs runs;

uint8_t* PageAt(uint32_t page) { return runs.base + size_t(page) * kRunPage; }

uint32_t PageOf(const void* block) {
    return static_cast<uint32_t>((static_cast<const uint8_t*>(block) - runs.base) / kRunPage);
}

uint32_t BucketOf(uint32_t length) { return 31u - static_cast<uint32_t>(__builtin_clz(length)); }

uint32_t LengthAt(uint32_t first) { return runs.head[first] & ~kFree; }

bool Reserve() {
    if (runs.tried) return runs.base != nullptr;
    runs.tried = true;
    runs.base = ReserveRange(kRunRangeBytes);
    if (runs.base == nullptr) return false;
    runsBase.store(reinterpret_cast<uintptr_t>(runs.base), std::memory_order_release);
    return true;
}

void List(uint32_t first, uint32_t length) {
    runs.head[first] = length | kFree;
    runs.foot[first + length - 1] = length;
    uint32_t& firstInBucket = runs.firstFree[BucketOf(length)];
    runs.previous[first] = 0;
    runs.next[first] = firstInBucket;
    if (firstInBucket != 0) runs.previous[firstInBucket - 1] = first + 1;
    firstInBucket = first + 1;
}

void Unlist(uint32_t first) {
    uint32_t length = LengthAt(first);
    uint32_t before = runs.previous[first], after = runs.next[first];
    if (before != 0)
        runs.next[before - 1] = after;
    else
        runs.firstFree[BucketOf(length)] = after;
    if (after != 0) runs.previous[after - 1] = before;
    runs.head[first] = 0;
    runs.foot[first + length - 1] = 0;
}

// Pages above the top beyond the kept ones, from a huge page's start, go
// back to the system and read as zero again.
void GiveBackAboveTop() {
    if (runs.dirtyEnd - runs.top <= kKeptPages) return;
    uint32_t from = (runs.top + kKeptPages + kHugePages - 1) / kHugePages * kHugePages;
    if (from >= runs.dirtyEnd) return;
    if (madvise(PageAt(from), size_t(runs.dirtyEnd - from) * kRunPage, MADV_DONTNEED) == 0) runs.dirtyEnd = from;
}

// The pages from first, count of them, no longer in a run: joined with the
// free runs beside them, listed, or the top lowered to them.
void FreePages(uint32_t first, uint32_t count) {
    uint32_t end = first + count;
    if (end < runs.top && (runs.head[end] & kFree) != 0) {
        end += LengthAt(end);
        Unlist(first + count);
    }
    if (first > 0 && runs.foot[first - 1] != 0) {
        uint32_t before = first - runs.foot[first - 1];
        Unlist(before);
        first = before;
    }
    if (end == runs.top) {
        runs.top = first;
        GiveBackAboveTop();
    } else {
        List(first, end - first);
    }
}

// Pages from first, count of them, that may have held a run, cleared.
void ClearPages(uint32_t first, uint32_t count) { std::memset(PageAt(first), 0, size_t(count) * kRunPage); }

// Makes the top's next count pages part of the run below it or of a new
// one: false when the range has no room.
bool RaiseTop(uint32_t count) {
    uint32_t first = runs.top;
    if (count > kRunPages - first) return false;
    uint32_t end = first + count;
    if (!CommitRange(runs.base, &runs.committed, size_t(end) * kRunPage, kRunRangeBytes)) return false;
    if (runs.dirtyEnd > first) ClearPages(first, (runs.dirtyEnd < end ? runs.dirtyEnd : end) - first);
    runs.top = end;
    if (runs.dirtyEnd < end) runs.dirtyEnd = end;
    return true;
}

// A free run of at least length pages, cut to length and cleared; kNoRun
// when none is listed. The first long enough among a few of the length's
// own list, else the first of a longer list.
uint32_t TakeListed(uint32_t length) {
    uint32_t bucket = BucketOf(length);
    uint32_t link = runs.firstFree[bucket];
    for (int looks = 0; link != 0 && LengthAt(link - 1) < length; looks++)
        link = looks < kLooks ? runs.next[link - 1] : 0;
    for (uint32_t longer = bucket + 1; link == 0 && longer < kBuckets; longer++) link = runs.firstFree[longer];
    if (link == 0) return kNoRun;
    uint32_t first = link - 1, have = LengthAt(first);
    Unlist(first);
    if (have > length) List(first + length, have - length);
    ClearPages(first, length);
    return first;
}

// A new run of length pages, all zero; kNoRun when the range has no room.
uint32_t TakeRun(uint32_t length) {
    uint32_t first = TakeListed(length);
    if (first == kNoRun) {
        first = runs.top;
        if (!RaiseTop(length)) return kNoRun;
    }
    runs.head[first] = length;
    return first;
}

// Whether the run from first, of have pages, grows to want pages where it is.
bool GrowInPlace(uint32_t first, uint32_t have, uint32_t want) {
    uint32_t end = first + have, added = want - have;
    if (end == runs.top) return RaiseTop(added);
    if ((runs.head[end] & kFree) == 0) return false;
    uint32_t free = LengthAt(end);
    if (free < added) return false;
    Unlist(end);
    if (free > added) List(end + added, free - added);
    ClearPages(end, added);
    return true;
}

// The pages that hold bytes, or 0 when the range could never hold them.
uint32_t PagesFor(size_t bytes) {
    if (bytes == 0 || bytes > kRunRangeBytes) return 0;
    return static_cast<uint32_t>((bytes + kRunPage - 1) / kRunPage);
}

// The first page of a live run, or kNoRun for an address that is none.
uint32_t LiveRunAt(const void* block) {
    if (reinterpret_cast<uintptr_t>(block) % kRunPage != 0) return kNoRun;
    uint32_t first = PageOf(block);
    uint32_t head = runs.head[first];
    return head != 0 && (head & kFree) == 0 ? first : kNoRun;
}

}  // namespace

constinit std::atomic<uintptr_t> runsBase{uintptr_t(0) - kRunRangeBytes};

void* RunAllocate(size_t bytes, size_t* usable) {
    if (!kOwnRangesOn) return nullptr;
    uint32_t length = PagesFor(bytes);
    if (length == 0) return nullptr;
    std::lock_guard<std::mutex> held(runs.lock);
    if (!Reserve()) return nullptr;
    uint32_t first = TakeRun(length);
    if (first == kNoRun) return nullptr;
    *usable = size_t(length) * kRunPage;
    return PageAt(first);
}

size_t RunUsable(const void* block) {
    std::lock_guard<std::mutex> held(runs.lock);
    uint32_t first = LiveRunAt(block);
    return first == kNoRun ? 0 : size_t(LengthAt(first)) * kRunPage;
}

void* RunResize(void* block, size_t bytes, size_t* usable) {
    uint32_t want = PagesFor(bytes);
    if (want == 0) return nullptr;
    std::lock_guard<std::mutex> held(runs.lock);
    uint32_t first = LiveRunAt(block);
    if (first == kNoRun) return nullptr;
    uint32_t have = LengthAt(first);
    if (want <= have || GrowInPlace(first, have, want)) {
        runs.head[first] = want;
        if (want < have) FreePages(first + want, have - want);
        *usable = size_t(want) * kRunPage;
        return block;
    }
    uint32_t moved = TakeRun(want);
    if (moved == kNoRun) return nullptr;
    std::memcpy(PageAt(moved), block, size_t(have) * kRunPage);
    runs.head[first] = 0;
    FreePages(first, have);
    *usable = size_t(want) * kRunPage;
    return PageAt(moved);
}

void RunFree(void* block) {
    std::lock_guard<std::mutex> held(runs.lock);
    uint32_t first = LiveRunAt(block);
    if (first == kNoRun) return;
    uint32_t have = LengthAt(first);
    runs.head[first] = 0;
    FreePages(first, have);
}

}  // namespace xpsheap
