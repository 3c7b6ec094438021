// The heap layer alone: nanoseconds per HeapAlloc/HeapFree pair, for a
// block freed at once, for a page's worth of blocks freed together, and for
// blocks freed at once on four threads together; and per entry of lists
// grown one 16-byte entry at a time, as a document's pages grow theirs.
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include "host/heap.h"

namespace {

void AtOnce(HANDLE heap, long pairs) {
    for (long i = 0; i < pairs; i++) HeapFree(heap, 0, HeapAlloc(heap, 0, 16 + size_t(i % 8) * 16));
}

void InPages(HANDLE heap, long pairs) {
    constexpr long kPage = 30000;
    std::vector<void*> blocks(kPage);
    for (long done = 0; done < pairs; done += kPage) {
        for (long i = 0; i < kPage; i++) blocks[size_t(i)] = HeapAlloc(heap, 0, 16 + size_t(i * 7 % 12) * 16);
        for (void* block : blocks) HeapFree(heap, 0, block);
    }
}

void OnFourThreads(HANDLE heap, long pairs) {
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; t++) threads.emplace_back(AtOnce, heap, pairs / 4);
    for (std::thread& thread : threads) thread.join();
}

// Pages of a document: each grows an object list and a canvas list in turn,
// one entry at a time, to 16,800 and 1,200 entries, then trims both; all
// are freed at the end, as a stream's close frees its page model.
void PageLists(HANDLE heap, long entries) {
    constexpr long kObjects = 16800, kCanvases = 1200;
    std::vector<void*> lists;
    for (long done = 0; done < entries; done += kObjects + kCanvases) {
        void* objects = nullptr;
        void* canvases = nullptr;
        for (long i = 1; i <= kObjects; i++) {
            objects = objects ? HeapReAlloc(heap, HEAP_ZERO_MEMORY, objects, size_t(i) * 16)
                              : HeapAlloc(heap, HEAP_ZERO_MEMORY, 16);
            if (i % 14 == 0) {
                long n = i / 14;
                canvases = canvases ? HeapReAlloc(heap, HEAP_ZERO_MEMORY, canvases, size_t(n) * 16)
                                    : HeapAlloc(heap, HEAP_ZERO_MEMORY, 16);
            }
        }
        lists.push_back(HeapReAlloc(heap, HEAP_ZERO_MEMORY, objects, size_t(kObjects) * 16));
        lists.push_back(HeapReAlloc(heap, HEAP_ZERO_MEMORY, canvases, size_t(kCanvases) * 16));
    }
    for (void* list : lists) HeapFree(heap, 0, list);
}

double NanosecondsPerPair(void (*run)(HANDLE, long), long pairs) {
    HANDLE heap = GetProcessHeap();
    run(heap, pairs / 10);  // warm
    auto start = std::chrono::steady_clock::now();
    run(heap, pairs);
    std::chrono::duration<double, std::nano> took = std::chrono::steady_clock::now() - start;
    return took.count() / static_cast<double>(pairs);
}

}  // namespace

int main() {
    std::printf("freed at once:    %6.2f ns per pair\n", NanosecondsPerPair(AtOnce, 20000000));
    std::printf("freed by page:    %6.2f ns per pair\n", NanosecondsPerPair(InPages, 6000000));
    std::printf("on four threads:  %6.2f ns per pair (wall time over all pairs)\n",
                NanosecondsPerPair(OnFourThreads, 400000));
    std::printf("page lists:       %6.2f ns per entry appended (36 pages of 18,000)\n",
                NanosecondsPerPair(PageLists, 36 * 18000));
    return 0;
}
