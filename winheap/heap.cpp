// The Windows process heap. Blocks of up to kSlabBlockMax bytes come from
// the slabs (slabs.cpp), those of kRunFrom bytes and more from runs of
// pages (runs.cpp), the others from the C heap; none carries a header. A
// block's capacity is its size class or the usable size the C heap or its
// run gives it, and every byte past the size asked for is kept zero, so a
// growth within the capacity needs no copy and no zero fill. Runs are
// treated as the C heap's large blocks are, with their own calls.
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
//
// Each thread counts its own calls and blocks and keeps its own cache of
// slab blocks, so that the common allocation and release write nothing
// another thread writes and take no lock; the process's counts are the
// sums over the threads and what ended threads left. Each thread also
// remembers the two C-heap blocks it resized last and their capacities, so
// that lists growing one entry at a time within their capacity (a page
// grows its objects and its canvases in turn) are resized without asking
// the C heap what the block holds.
#include "host/heap.h"

#include <malloc.h>
#include <pthread.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

#include "heap_control.h"
#include "runs.h"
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

// A C-heap block a thread resized and the capacity it had then, valid
// while cHeapChanges still reads changes: no C-heap block has been
// freed or resized since, so the address cannot have been given up, taken
// again or changed its usable size.
struct LastResized {
    void* block = nullptr;
    size_t capacity = 0;  // a block that keeps its size: its size field lies here
    uint64_t changes = ~uint64_t(0);  // none yet: a count never reached
};

// A thread's own part of the heap. Only the thread writes its counts; a
// query reads them. A HeapAlloc that makes a block is one call and one
// block, so the common allocation adds to one count only.
struct ThreadHeap {
    std::atomic<long> made{0};   // blocks HeapAlloc made here
    std::atomic<long> calls{0};  // the other allocation calls: HeapReAlloc's, and HeapAlloc's that failed
    std::atomic<long> freed{0};  // blocks freed here
    LastResized last[2]{};  // the later first
    xpsheap::SlabCache cache{};
    ThreadHeap* next = nullptr;
    ThreadHeap* previous = nullptr;
};

// Initial-exec: reaching them is a read through the thread pointer, not a
// call; they are small enough for the room kept for libraries opened late.
[[gnu::tls_model("initial-exec")]] thread_local ThreadHeap* current = nullptr;
// Set once the thread has ended its ThreadHeap or could not make one.
[[gnu::tls_model("initial-exec")]] thread_local bool goesWithout = false;

std::mutex threadsLock;  // guards the list and callsAtReset
ThreadHeap* threads = nullptr;
// What ended threads counted, and what threads without a ThreadHeap count.
std::atomic<long> sharedLive{0};
std::atomic<long> sharedCalls{0};
long callsAtReset = 0;

std::atomic<long> callsSinceArmed{0};
std::atomic<long> failAt{0};
std::atomic<bool> failEveryAfter{false};

int processHeap;  // its address is the heap handle

// The frees and resizes of C-heap blocks on all threads, each counted
// before the C heap sees it: whoever is handed a freed block's address
// again, or a resized block, sees the count past what it was before.
std::atomic<uint64_t> cHeapChanges{0};

void CountCHeapChange() { cHeapChanges.fetch_add(1, std::memory_order_relaxed); }

long LiveBlocks(const ThreadHeap& thread) {
    return thread.made.load(std::memory_order_relaxed) - thread.freed.load(std::memory_order_relaxed);
}

long Calls(const ThreadHeap& thread) {
    return thread.made.load(std::memory_order_relaxed) + thread.calls.load(std::memory_order_relaxed);
}

// A thread's counts, kept in the shared ones from then on.
void EndThread(void* record) {
    auto* thread = static_cast<ThreadHeap*>(record);
    current = nullptr;
    goesWithout = true;
    xpsheap::EmptySlabCache(&thread->cache);
    {
        std::lock_guard<std::mutex> held(threadsLock);
        sharedLive.fetch_add(LiveBlocks(*thread), std::memory_order_relaxed);
        sharedCalls.fetch_add(Calls(*thread), std::memory_order_relaxed);
        (thread->previous != nullptr ? thread->previous->next : threads) = thread->next;
        if (thread->next != nullptr) thread->next->previous = thread->previous;
    }
    delete thread;
}

// The calling thread's ThreadHeap, made at its first call and ended by
// EndThread as the thread ends. Null once it has ended (frees from other
// threads' exit work come after) or when none can be made: then the shared
// counts and the slabs themselves serve.
ThreadHeap* StartThread() {
    static pthread_key_t endKey;
    static const bool keyMade = pthread_key_create(&endKey, EndThread) == 0;
    if (goesWithout) return nullptr;
    goesWithout = true;  // until the ThreadHeap is in place
    auto* thread = keyMade ? new (std::nothrow) ThreadHeap : nullptr;
    if (thread == nullptr || pthread_setspecific(endKey, thread) != 0) {
        delete thread;
        return nullptr;
    }
    {
        std::lock_guard<std::mutex> held(threadsLock);
        thread->next = threads;
        if (threads != nullptr) threads->previous = thread;
        threads = thread;
    }
    goesWithout = false;
    current = thread;
    return thread;
}

ThreadHeap* Thread() {
    ThreadHeap* thread = current;
    return thread != nullptr ? thread : StartThread();
}

xpsheap::SlabCache* CacheOf(ThreadHeap* thread) { return thread != nullptr ? &thread->cache : nullptr; }

// A count only its own thread writes needs no locked instruction.
void Add(std::atomic<long>& own, long n) {
    own.store(own.load(std::memory_order_relaxed) + n, std::memory_order_relaxed);
}

// The allocation calls made so far, with threadsLock held.
long CallsLocked() {
    long calls = sharedCalls.load(std::memory_order_relaxed);
    for (ThreadHeap* thread = threads; thread != nullptr; thread = thread->next)
        calls += Calls(*thread);
    return calls;
}

// While a failure is armed, the calls are counted across all threads at once.
[[gnu::noinline]] bool ArmedCallFails() {
    long target = failAt.load(std::memory_order_acquire);
    if (target <= 0) return false;
    long call = callsSinceArmed.fetch_add(1, std::memory_order_acq_rel) + 1;
    return call == target || (call > target && failEveryAfter.load(std::memory_order_relaxed));
}

// Counts one allocation call that makes no block.
void CountCall(ThreadHeap* thread) {
    if (thread != nullptr)
        Add(thread->calls, 1);
    else
        sharedCalls.fetch_add(1, std::memory_order_relaxed);
}

bool CallFails() { return failAt.load(std::memory_order_relaxed) > 0 && ArmedCallFails(); }

uint8_t* Bytes(void* block) { return static_cast<uint8_t*>(block); }

void Clear(void* block, size_t from, size_t to) {
    if (to > from) std::memset(Bytes(block) + from, 0, to - from);
}

// The bytes the caller may use: the usable size, less the size field of a
// large block.
size_t CapacityOf(size_t usable) { return usable >= kTrackedFrom ? usable - kSizeField : usable; }

// The size a block that keeps it has, and its record of a new one: the
// field lies right after the capacity.
size_t SizeAt(void* block, size_t capacity) {
    uint64_t size;
    std::memcpy(&size, Bytes(block) + capacity, sizeof size);
    return static_cast<size_t>(size);
}

void StoreSizeAt(void* block, size_t capacity, size_t bytes) {
    uint64_t size = bytes;
    std::memcpy(Bytes(block) + capacity, &size, sizeof size);
}

size_t SizeOf(void* block, size_t usable) { return SizeAt(block, usable - kSizeField); }

// Records the size a block now has; small blocks have nowhere to keep it.
void SetSize(void* block, size_t usable, size_t bytes) {
    if (usable >= kTrackedFrom) StoreSizeAt(block, usable - kSizeField, bytes);
}

// Before the thread resizes a block, or makes a C-heap block from it: the
// first entry is made free for what comes of it, taking the block's own
// entry or else moving the first one over the one resized longer ago.
void MakeRoomFor(ThreadHeap* thread, const void* block) {
    if (thread == nullptr) return;
    LastResized* last = thread->last;
    if (last[0].block != block) last[1] = last[0];
}

// Remembers a block of the C heap the thread has just made or resized, one
// that keeps its size, in the entry MakeRoomFor made free.
void Remember(ThreadHeap* thread, void* block, size_t usable) {
    if (thread == nullptr || usable < kTrackedFrom) return;
    thread->last[0] = {block, CapacityOf(usable), cHeapChanges.load(std::memory_order_relaxed)};
}

// What to ask the C heap for so that the block holds bytes: a small request
// stays small; a large one leaves room for the size field.
size_t RequestFor(size_t bytes) {
    if (bytes <= kSmallest) return bytes ? bytes : 1;
    return bytes + kSizeField;
}

// The usable size of a block past the slabs: a run's pages, or what the
// C heap holds for it.
size_t UsableSize(void* block) {
    return xpsheap::InRuns(block) ? xpsheap::RunUsable(block) : malloc_usable_size(block);
}

// A run moved to the C heap, with all it holds that fits.
void* RunToHeap(void* run, size_t request, size_t* usable) {
    void* moved = std::malloc(request);
    if (moved == nullptr) return nullptr;
    size_t had = xpsheap::RunUsable(run);
    std::memcpy(moved, run, had < request ? had : request);
    xpsheap::RunFree(run);
    *usable = malloc_usable_size(moved);
    return moved;
}

// realloc for the blocks past the slabs, *usable set to the new block's
// usable size: a run is resized by the runs (moved to the C heap when they
// have no room left), and a block of the C heap that grows to a run's size
// becomes one while they have. What a run gains is zero.
void* ReallocBlock(void* block, size_t request, size_t* usable) {
    if (xpsheap::InRuns(block)) {
        void* run = xpsheap::RunResize(block, request, usable);
        return run != nullptr ? run : RunToHeap(block, request, usable);
    }
    if (request >= xpsheap::kRunFrom) {
        size_t had = malloc_usable_size(block);
        if (void* run = xpsheap::RunAllocate(request, usable)) {
            std::memcpy(run, block, had < request ? had : request);
            std::free(block);
            return run;
        }
    }
    void* moved = std::realloc(block, request);
    if (moved != nullptr) *usable = malloc_usable_size(moved);
    return moved;
}

// The block of bytes past the slabs, as NewBlock gives it: a run, all
// zero, from kRunFrom bytes on, else the C heap's.
void* NewHeapBlock(size_t bytes, bool zero) {
    size_t request = RequestFor(bytes);
    size_t usable;
    if (request >= xpsheap::kRunFrom) {
        if (void* run = xpsheap::RunAllocate(request, &usable)) {
            SetSize(run, usable, bytes);
            return run;
        }
    }
    void* block = zero && request >= kCallocFrom ? std::calloc(1, request) : std::malloc(request);
    if (block == nullptr) return nullptr;
    // A request may come back larger than asked; whatever the usable size,
    // the bytes past the size are zero and a large block knows its size.
    usable = malloc_usable_size(block);
    Clear(block, zero && request < kCallocFrom ? 0 : bytes, CapacityOf(usable));
    SetSize(block, usable, bytes);
    return block;
}

// A block of bytes whose bytes past the size are zero (all of them when
// zero is set); null when memory runs out.
void* NewBlock(size_t bytes, bool zero, xpsheap::SlabCache* cache) {
    if (bytes <= xpsheap::kSlabBlockMax) {
        size_t dirty;
        void* block = xpsheap::SlabAllocate(cache, bytes, &dirty);
        if (block != nullptr) {
            Clear(block, zero ? 0 : bytes, dirty);
            return block;
        }
    }
    return NewHeapBlock(bytes, zero);
}

// A C-heap block that keeps its size, cut down to bytes, which stay as
// they are; the bytes past them are zero. The block as it was (its size
// already set to bytes) when the C heap cannot do it.
void* ShrinkBlock(ThreadHeap* thread, void* block, size_t bytes) {
    MakeRoomFor(thread, block);
    CountCHeapChange();
    size_t usable;
    void* shrunk = ReallocBlock(block, RequestFor(bytes), &usable);
    if (shrunk == nullptr) return block;
    // A block the C heap moved holds only the bytes asked for.
    Clear(shrunk, bytes, CapacityOf(usable));
    SetSize(shrunk, usable, bytes);
    Remember(thread, shrunk, usable);
    return shrunk;
}

// A slab block of the given capacity, resized to bytes beyond what it can
// do in place: a copy in a new block, or null with the block left as it was.
// The small classes double, the larger ones go to the C heap.
[[gnu::noinline]] void* MoveSlabBlock(ThreadHeap* thread, void* block, size_t capacity, size_t bytes) {
    xpsheap::SlabCache* cache = CacheOf(thread);
    bool small = capacity <= xpsheap::kSlabResizeMax;
    size_t doubled = capacity * 2;
    size_t wanted = doubled > bytes && small ? doubled : bytes;
    void* grown = wanted > xpsheap::kSlabResizeMax ? NewHeapBlock(wanted, true) : NewBlock(wanted, true, cache);
    if (grown == nullptr && wanted > bytes) grown = NewBlock(bytes, true, cache);
    if (grown == nullptr) return nullptr;
    std::memcpy(grown, block, bytes < capacity ? bytes : capacity);
    if (xpsheap::SlabOf(grown) == xpsheap::kNoSlab) {
        size_t usable = UsableSize(grown);
        SetSize(grown, usable, bytes);
        MakeRoomFor(thread, block);
        Remember(thread, grown, usable);
    }
    xpsheap::SlabRelease(cache, block);
    return grown;
}

// A C-heap block of the given capacity, grown to bytes beyond it; null,
// with the block left as it was, when memory runs out.
[[gnu::noinline]] void* GrowHeapBlock(ThreadHeap* thread, void* block, size_t capacity, size_t bytes) {
    // Large blocks grow by half: still geometric, so appends stay linear,
    // with a third of the slack that doubling leaves on a long list.
    size_t step = capacity < (kLargestBlock - capacity) * 2 ? capacity + capacity / 2 : kLargestBlock;
    size_t wanted = RequestFor(step > bytes ? step : bytes);
    // The C heap moves the whole usable size, zero tail included; only the
    // bytes past the old capacity (a large block's old size field among
    // them) are new.
    // When the step cannot be had, the size asked for is tried; a failed
    // realloc leaves the block as it was.
    MakeRoomFor(thread, block);
    CountCHeapChange();
    void* grown = nullptr;
    size_t grownUsable = 0;
    for (size_t request = wanted;; request = RequestFor(bytes)) {
        grown = ReallocBlock(block, request, &grownUsable);
        if (grown != nullptr || request == RequestFor(bytes)) break;
    }
    if (grown == nullptr) return nullptr;
    // A run's new bytes are zero already, but for the old size field.
    Clear(grown, capacity, xpsheap::InRuns(grown) ? capacity + kSizeField : CapacityOf(grownUsable));
    SetSize(grown, grownUsable, bytes);
    Remember(thread, grown, grownUsable);
    return grown;
}

// A C-heap block resized to bytes, at most kLargestBlock; the block as it
// was, or null, when memory runs out.
void* ResizeHeapBlock(ThreadHeap* thread, void* block, size_t bytes) {
    size_t usable = UsableSize(block);
    size_t capacity = CapacityOf(usable);
    if (bytes > capacity) return GrowHeapBlock(thread, block, capacity, bytes);
    // The bytes a growth adds are zero already; those a shrink gives up are
    // cleared.
    if (usable < kTrackedFrom) {
        Clear(block, bytes, capacity);
        return block;
    }
    MakeRoomFor(thread, block);
    Remember(thread, block, usable);
    size_t size = SizeOf(block, usable);
    Clear(block, bytes, size);
    SetSize(block, usable, bytes);
    // A growth within the capacity keeps its room to grow on. The size the
    // block has already asks for a fit: the room goes back when it is an
    // eighth or more. A real shrink gives back only when it leaves half or
    // more unused, so that a block going up and down across a growth step
    // does not move each time.
    bool giveBack = bytes == size ? capacity - bytes >= capacity / 8 : bytes < size && bytes <= capacity / 2;
    if (giveBack && capacity >= kShrinkFrom) return ShrinkBlock(thread, block, bytes);
    return block;
}

// HeapReAlloc once the call is counted and has not failed, bar a C-heap
// block growing within the capacity the thread remembers.
[[gnu::noinline]] void* Resize(ThreadHeap* thread, void* block, size_t bytes) {
    if (block == nullptr || bytes > kLargestBlock) return nullptr;
    if (size_t capacity = xpsheap::SlabCapacity(block)) {
        // A slab block does not know its size, so a change within its
        // capacity clears all the capacity past the new size: cheap for the
        // small classes. A block of the larger classes, which would clear
        // kilobytes at every step of a growing list, moves to the C heap at
        // its first change, as does any block growing beyond the small ones.
        if (bytes <= capacity && capacity <= xpsheap::kSlabResizeMax) {
            Clear(block, bytes, capacity);
            return block;
        }
        return MoveSlabBlock(thread, block, capacity, bytes);
    }
    return ResizeHeapBlock(thread, block, bytes);
}

// HeapReAlloc the whole way: the thread's first call, or a failure armed.
[[gnu::noinline]] void* ReAllocate(void* block, size_t bytes) {
    ThreadHeap* thread = Thread();
    CountCall(thread);
    if (CallFails()) return nullptr;
    return Resize(thread, block, bytes);
}

// A block just taken, whose first dirty bytes may not be zero, cleared from
// from on; out of line, so that a block that needs no clearing is handed out
// without saving a register.
[[gnu::noinline]] void* Cleared(void* block, size_t from, size_t dirty) {
    std::memset(Bytes(block) + from, 0, dirty - from);
    return block;
}

// HeapAlloc the whole way: the thread's first call, a failure armed, a
// large block, a cache out of blocks of the size.
[[gnu::noinline]] void* Allocate(DWORD flags, size_t bytes) {
    ThreadHeap* thread = Thread();
    void* block = CallFails() || bytes > kLargestBlock
                      ? nullptr
                      : NewBlock(bytes, (flags & HEAP_ZERO_MEMORY) != 0, CacheOf(thread));
    if (block == nullptr) {
        CountCall(thread);
    } else if (thread != nullptr) {
        Add(thread->made, 1);
    } else {
        sharedCalls.fetch_add(1, std::memory_order_relaxed);
        sharedLive.fetch_add(1, std::memory_order_relaxed);
    }
    return block;
}

// A block of the C heap freed.
[[gnu::noinline]] BOOL FreeHeapBlock(void* block) {
    CountCHeapChange();
    if (xpsheap::InRuns(block))
        xpsheap::RunFree(block);
    else
        std::free(block);
    return 1;
}

// HeapFree the whole way, for a thread without its ThreadHeap yet or any more.
[[gnu::noinline]] BOOL Free(void* block) {
    ThreadHeap* thread = Thread();
    if (thread != nullptr)
        Add(thread->freed, 1);
    else
        sharedLive.fetch_sub(1, std::memory_order_relaxed);
    if (!xpsheap::SlabRelease(CacheOf(thread), block)) return FreeHeapBlock(block);
    return 1;
}

}  // namespace

extern "C" {

HANDLE GetProcessHeap(void) { return &processHeap; }

LPVOID HeapAlloc(HANDLE, DWORD flags, SIZE_T bytes) {
    // Most calls take a block the thread's cache holds, with no failure
    // armed: that much is done here, without a call.
    ThreadHeap* thread = current;
    if (thread != nullptr && bytes <= xpsheap::kSlabBlockMax && failAt.load(std::memory_order_relaxed) <= 0) {
        unsigned size = xpsheap::ClassOf(bytes);
        size_t dirty;
        if (void* block = xpsheap::TakeCached(thread->cache.classes[size], &dirty)) {
            Add(thread->made, 1);
            size_t from = (flags & HEAP_ZERO_MEMORY) != 0 ? 0 : bytes;
            return dirty > from ? Cleared(block, from, dirty) : block;
        }
    }
    return Allocate(flags, bytes);
}

LPVOID HeapReAlloc(HANDLE, DWORD, LPVOID block, SIZE_T bytes) {
    ThreadHeap* thread = current;
    if (thread == nullptr || failAt.load(std::memory_order_relaxed) > 0) return ReAllocate(block, bytes);
    Add(thread->calls, 1);
    // Most calls grow a block this thread resized lately by an entry, within
    // its capacity: that much is done here, without a call. The bytes added
    // are zero already.
    for (const LastResized& last : thread->last) {
        if (block != last.block) continue;
        if (last.changes == cHeapChanges.load(std::memory_order_relaxed) && bytes > SizeAt(block, last.capacity) &&
            bytes <= last.capacity) {
            StoreSizeAt(block, last.capacity, bytes);
            return block;
        }
        break;
    }
    return Resize(thread, block, bytes);
}

BOOL HeapFree(HANDLE, DWORD, LPVOID block) {
    if (block == nullptr) return 1;
    // Most calls give a slab block back to the thread's cache: that much is
    // done here, the C heap's blocks and the thread's first call out of line.
    ThreadHeap* thread = current;
    if (thread == nullptr) return Free(block);
    // Counted first, so that nothing is left to do after the release.
    Add(thread->freed, 1);
    if (!xpsheap::SlabRelease(&thread->cache, block)) return FreeHeapBlock(block);
    return 1;
}

void XpsHeapFailAt(long n, int everyAfter) {
    failAt.store(0, std::memory_order_release);
    callsSinceArmed.store(0, std::memory_order_relaxed);
    failEveryAfter.store(everyAfter != 0, std::memory_order_relaxed);
    if (n > 0) failAt.store(n, std::memory_order_release);
}

long XpsHeapLiveBlocks(void) {
    std::lock_guard<std::mutex> held(threadsLock);
    long live = sharedLive.load(std::memory_order_relaxed);
    for (ThreadHeap* thread = threads; thread != nullptr; thread = thread->next)
        live += LiveBlocks(*thread);
    return live;
}

long XpsHeapAllocationCount(void) {
    std::lock_guard<std::mutex> held(threadsLock);
    return CallsLocked() - callsAtReset;
}

void XpsHeapResetCounts(void) {
    std::lock_guard<std::mutex> held(threadsLock);
    callsAtReset = CallsLocked();
}

size_t XpsHeapBlockRoom(const void* block) {
    if (size_t capacity = xpsheap::SlabCapacity(block)) return capacity;
    return UsableSize(const_cast<void*>(block));
}

}  // extern "C"
