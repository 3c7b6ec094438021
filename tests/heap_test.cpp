// The heap layer: its failure switch, its counts, zero-fill and growth.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "buffers/under_asan.h"
#include "host/heap.h"
#include "winheap/heap_control.h"

namespace {

class HeapTest : public ::testing::Test {
protected:
    void TearDown() override { XpsHeapFailAt(0, 0); }
    HANDLE heap = GetProcessHeap();
};

// The process's resident memory, from /proc/self/statm.
size_t ResidentBytes() {
    FILE* statm = std::fopen("/proc/self/statm", "r");
    unsigned long size = 0, resident = 0;
    if (statm != nullptr) {
        if (std::fscanf(statm, "%lu %lu", &size, &resident) != 2) resident = 0;
        std::fclose(statm);
    }
    return resident * static_cast<size_t>(sysconf(_SC_PAGESIZE));
}

bool AllBytesAre(const void* block, size_t from, size_t to, uint8_t value) {
    const auto* bytes = static_cast<const uint8_t*>(block);
    for (size_t i = from; i < to; i++)
        if (bytes[i] != value) return false;
    return true;
}

// count blocks of size bytes asked for zeroed: each checked, then dirtied.
void TakeZeroedBlocks(HANDLE heap, int count, size_t size, std::vector<uint8_t*>* blocks) {
    for (int i = 0; i < count; i++) {
        auto* block = static_cast<uint8_t*>(HeapAlloc(heap, HEAP_ZERO_MEMORY, size));
        ASSERT_NE(block, nullptr);
        ASSERT_TRUE(AllBytesAre(block, 0, size, 0)) << "block " << i;
        std::memset(block, 0x77, size);
        blocks->push_back(block);
    }
}

// Which of the next calls fail (1-based), alternating HeapAlloc and HeapReAlloc.
std::vector<int> FailingCalls(HANDLE heap, long n, int everyAfter, int calls) {
    std::vector<int> failed;
    void* kept = HeapAlloc(heap, 0, 8);  // made before the switch counts
    XpsHeapFailAt(n, everyAfter);
    for (int call = 1; call <= calls; call++) {
        if (call % 2) {
            void* block = HeapAlloc(heap, 0, 32);
            if (block == nullptr) failed.push_back(call);
            HeapFree(heap, 0, block);
        } else {
            void* grown = HeapReAlloc(heap, 0, kept, 8 + static_cast<size_t>(call) * 64);
            if (grown == nullptr) failed.push_back(call);
            else kept = grown;
        }
    }
    XpsHeapFailAt(0, 0);
    HeapFree(heap, 0, kept);
    return failed;
}

TEST_F(HeapTest, FailureSwitchCountsBothAllocationCalls) {
    struct Case {
        long n;
        int everyAfter;
        std::vector<int> failed;
    } cases[] = {
        {1, 0, {1}},
        {2, 0, {2}},  // a reallocation counts
        {4, 0, {4}},
        {3, 1, {3, 4, 5, 6}},
        {1, 1, {1, 2, 3, 4, 5, 6}},
        {0, 1, {}},  // 0 turns failing off
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FailingCalls(heap, c.n, c.everyAfter, 6), c.failed) << "n=" << c.n << " everyAfter=" << c.everyAfter;
    }
}

TEST_F(HeapTest, FailedReallocationLeavesTheBlock) {
    auto* block = static_cast<uint8_t*>(HeapAlloc(heap, 0, 16));
    ASSERT_NE(block, nullptr);
    std::memset(block, 0x5A, 16);
    XpsHeapFailAt(1, 0);
    EXPECT_EQ(HeapReAlloc(heap, HEAP_ZERO_MEMORY, block, 1 << 20), nullptr);
    EXPECT_TRUE(AllBytesAre(block, 0, 16, 0x5A));
    EXPECT_EQ(HeapFree(heap, 0, block), 1);
}

TEST_F(HeapTest, CountsLiveBlocksAndAllocationCalls) {
    long live = XpsHeapLiveBlocks();
    XpsHeapResetCounts();
    void* a = HeapAlloc(heap, 0, 10);
    void* b = HeapAlloc(heap, 0, 0);  // an empty block is still a block
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(XpsHeapLiveBlocks(), live + 2);
    a = HeapReAlloc(heap, 0, a, 1000);  // moves, still one block
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(XpsHeapLiveBlocks(), live + 2);
    XpsHeapFailAt(1, 0);
    EXPECT_EQ(HeapAlloc(heap, 0, 10), nullptr);
    EXPECT_EQ(XpsHeapLiveBlocks(), live + 2);
    EXPECT_EQ(XpsHeapAllocationCount(), 4);
    EXPECT_EQ(HeapFree(heap, 0, nullptr), 1);
    HeapFree(heap, 0, a);
    HeapFree(heap, 0, b);
    EXPECT_EQ(XpsHeapLiveBlocks(), live);
    XpsHeapResetCounts();
    EXPECT_EQ(XpsHeapAllocationCount(), 0);
    EXPECT_EQ(XpsHeapLiveBlocks(), live);  // resetting never forgets held blocks
}

TEST_F(HeapTest, ZeroFillsNewBytes) {
    // A freed, dirtied block of the same size is the likeliest to come back.
    void* dirty = HeapAlloc(heap, 0, 256);
    ASSERT_NE(dirty, nullptr);
    std::memset(dirty, 0xAB, 256);
    HeapFree(heap, 0, dirty);
    auto* block = static_cast<uint8_t*>(HeapAlloc(heap, HEAP_ZERO_MEMORY, 256));
    ASSERT_NE(block, nullptr);
    EXPECT_TRUE(AllBytesAre(block, 0, 256, 0));

    std::memset(block, 0xCD, 256);
    block = static_cast<uint8_t*>(HeapReAlloc(heap, HEAP_ZERO_MEMORY, block, 5000));  // moves
    ASSERT_NE(block, nullptr);
    EXPECT_TRUE(AllBytesAre(block, 0, 256, 0xCD));
    EXPECT_TRUE(AllBytesAre(block, 256, 5000, 0));

    // Shrunk in place and grown back: the bytes given up must not come back.
    std::memset(block, 0xEE, 5000);
    block = static_cast<uint8_t*>(HeapReAlloc(heap, 0, block, 8));
    ASSERT_NE(block, nullptr);
    block = static_cast<uint8_t*>(HeapReAlloc(heap, HEAP_ZERO_MEMORY, block, 5000));
    ASSERT_NE(block, nullptr);
    EXPECT_TRUE(AllBytesAre(block, 0, 8, 0xEE));
    EXPECT_TRUE(AllBytesAre(block, 8, 5000, 0));
    HeapFree(heap, 0, block);
}

// A long list asked for its own size (a trim after its last append) gives
// its growth room back to the C heap, as does a shrink to half or less; the
// entries stay, and growing again adds zeros, also where the list once
// reached. A small shrink leaves the block as it is.
TEST_F(HeapTest, LargeTrimAndShrinkGiveMemoryBack) {
    constexpr size_t kLong = 1 << 20, kTrimmed = 400 * 1024;
    size_t size = 16384;  // past the slabs: a block of the C heap
    auto* block = static_cast<uint8_t*>(HeapAlloc(heap, HEAP_ZERO_MEMORY, size));
    ASSERT_NE(block, nullptr);
    // One entry at a time until a growth step has just been taken: the
    // capacity runs well ahead of the size.
    size_t before = XpsHeapBlockRoom(block);
    for (;;) {
        size += 16;
        block = static_cast<uint8_t*>(HeapReAlloc(heap, HEAP_ZERO_MEMORY, block, size));
        ASSERT_NE(block, nullptr);
        size_t usable = XpsHeapBlockRoom(block);
        bool stepped = usable != before;
        before = usable;
        if (stepped && size >= kLong) break;
    }
    std::memset(block, 0x5A, size);
    block = static_cast<uint8_t*>(HeapReAlloc(heap, 0, block, size));
    ASSERT_NE(block, nullptr);
    EXPECT_LT(XpsHeapBlockRoom(block), before) << "no room given back";
    EXPECT_LE(XpsHeapBlockRoom(block), size + 8192);
    EXPECT_TRUE(AllBytesAre(block, 0, size, 0x5A));

    EXPECT_EQ(HeapReAlloc(heap, 0, block, size - size / 16), block);
    block = static_cast<uint8_t*>(HeapReAlloc(heap, 0, block, kTrimmed));
    ASSERT_NE(block, nullptr);
    EXPECT_LE(XpsHeapBlockRoom(block), kTrimmed + 8192);
    EXPECT_TRUE(AllBytesAre(block, 0, kTrimmed, 0x5A));
    block = static_cast<uint8_t*>(HeapReAlloc(heap, HEAP_ZERO_MEMORY, block, kLong));
    ASSERT_NE(block, nullptr);
    EXPECT_TRUE(AllBytesAre(block, 0, kTrimmed, 0x5A));
    EXPECT_TRUE(AllBytesAre(block, kTrimmed, kLong, 0));
    HeapFree(heap, 0, block);
}

// A thread keeps the capacity of the C-heap blocks it resized lately. What
// happened to such a block since, on this thread or another, must not be
// missed: a block trimmed to its size, or freed and its address given to a
// smaller block, grows only into room it really has, with zeros.
TEST_F(HeapTest, BlocksChangedSinceTheirLastResizeGrowIntoRealRoom) {
    enum Change { kTrimmed, kFreedAndTakenAgain };
    struct Case {
        Change change;
        bool onAnotherThread;
    } cases[] = {
        {kTrimmed, false},
        {kTrimmed, true},
        {kFreedAndTakenAgain, false},
        {kFreedAndTakenAgain, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "change " << c.change << ", on another thread " << c.onAnotherThread);
        // Past the slabs, grown once past all the room it had: its capacity
        // now runs well ahead.
        constexpr size_t kSize = 100000;
        auto* block = static_cast<uint8_t*>(HeapAlloc(heap, HEAP_ZERO_MEMORY, kSize));
        ASSERT_NE(block, nullptr);
        const size_t grownSize = XpsHeapBlockRoom(block) + 16;
        block = static_cast<uint8_t*>(HeapReAlloc(heap, HEAP_ZERO_MEMORY, block, grownSize));
        ASSERT_NE(block, nullptr);
        size_t capacity = XpsHeapBlockRoom(block) - 8;
        ASSERT_GT(capacity, grownSize + 4096);
        std::memset(block, 0x3C, grownSize);

        uint8_t* changed = nullptr;
        size_t held = 0;
        auto change = [&] {
            if (c.change == kTrimmed) {
                changed = static_cast<uint8_t*>(HeapReAlloc(heap, 0, block, grownSize));
                held = grownSize;
            } else {
                HeapFree(heap, 0, block);
                // Likely at the freed block's address, holding less.
                changed = static_cast<uint8_t*>(HeapAlloc(heap, HEAP_ZERO_MEMORY, kSize / 4));
                held = kSize / 4;
                if (changed != nullptr) std::memset(changed, 0x3C, held);
            }
        };
        if (c.onAnotherThread)
            std::thread(change).join();
        else
            change();
        ASSERT_NE(changed, nullptr);
        ASSERT_LT(XpsHeapBlockRoom(changed), capacity) << "the change gave nothing back";

        // Beyond what the block now holds, within what it held.
        size_t wanted = capacity - 64;
        auto* grown = static_cast<uint8_t*>(HeapReAlloc(heap, HEAP_ZERO_MEMORY, changed, wanted));
        ASSERT_NE(grown, nullptr);
        EXPECT_GE(XpsHeapBlockRoom(grown), wanted);
        EXPECT_TRUE(AllBytesAre(grown, 0, held, 0x3C));
        EXPECT_TRUE(AllBytesAre(grown, held, wanted, 0));
        HeapFree(heap, 0, grown);
    }
}

// Lists that grow one 16-byte entry at a time, alone or several in turn as
// a page grows its objects and canvases, each keeping its entries.
TEST_F(HeapTest, GrowthOneStepAtATimeMovesRarely) {
    constexpr size_t kEntries = 100000;
    for (int lists : {1, 2, 3}) {
        SCOPED_TRACE(testing::Message() << lists << " lists in turn");
        std::vector<uint64_t*> blocks(lists);
        std::vector<int> moves(lists, 0);
        for (uint64_t*& block : blocks) {
            block = static_cast<uint64_t*>(HeapAlloc(heap, 0, 16));
            ASSERT_NE(block, nullptr);
            block[0] = 0, block[1] = 0;
        }
        for (size_t entries = 2; entries <= kEntries; entries++) {
            for (int i = 0; i < lists; i++) {
                auto* grown = static_cast<uint64_t*>(HeapReAlloc(heap, HEAP_ZERO_MEMORY, blocks[i], entries * 16));
                ASSERT_NE(grown, nullptr);
                ASSERT_EQ(reinterpret_cast<uintptr_t>(grown) % 16, 0u);
                if (grown != blocks[i]) moves[i]++;
                ASSERT_EQ(grown[2 * entries - 2], 0u);
                grown[2 * entries - 2] = entries - 1;
                grown[2 * entries - 1] = static_cast<uint64_t>(i);
                blocks[i] = grown;
            }
        }
        for (int i = 0; i < lists; i++) {
            // Capacity doubles in the slabs and grows by half beyond: about
            // 5 + log1.5(100000 / 32) moves.
            EXPECT_LE(moves[i], 30) << "list " << i;
            for (size_t e = 0; e < kEntries; e++)
                ASSERT_TRUE(blocks[i][2 * e] == e && blocks[i][2 * e + 1] == static_cast<uint64_t>(e ? i : 0))
                    << "list " << i << ", entry " << e;
            HeapFree(heap, 0, blocks[i]);
        }
    }
}

// Random allocations, growths, shrinks and frees over small and large
// sizes, against a copy of what each block must hold: the bytes kept, and
// zeros for the bytes every zero-filling growth adds.
TEST_F(HeapTest, KeepsContentAndZerosThroughResizes) {
    struct Shadow {
        uint8_t* block;
        std::vector<uint8_t> bytes;
    };
    uint64_t seed = 0x243F6A8885A308D3ull;
    auto next = [&seed](uint32_t bound) {
        seed = seed * 6364136223846793005ull + 1442695040888963407ull;
        return static_cast<uint32_t>((seed >> 33) % bound);
    };
    // Mostly around the sizes where the kind of block changes, and runs of
    // pages up to 600 KB.
    auto size = [&next]() -> size_t {
        switch (next(8)) {
            case 0: return next(64);
            case 1: return 480 + next(64);
            case 2: return 900 + next(300);
            case 3: return 1900 + next(300);
            case 4: return 8100 + next(200);
            case 5: return 65400 + next(300);
            case 6: return next(600000);
            default: return next(70000);
        }
    };
    long live = XpsHeapLiveBlocks();
    std::vector<Shadow> blocks;
    for (int step = 0; step < 40000; step++) {
        // Allocations and releases balance, so that freed memory is used again.
        uint32_t action = blocks.empty() ? 0 : next(10);
        if (action < 3) {
            size_t n = size();
            bool zero = next(2) != 0;
            auto* block = static_cast<uint8_t*>(HeapAlloc(heap, zero ? HEAP_ZERO_MEMORY : 0, n));
            ASSERT_NE(block, nullptr);
            if (zero) {
                ASSERT_TRUE(AllBytesAre(block, 0, n, 0)) << n;
            }
            Shadow shadow{block, std::vector<uint8_t>(n)};
            for (size_t i = 0; i < n; i++) block[i] = shadow.bytes[i] = static_cast<uint8_t>(next(255) + 1);
            blocks.push_back(std::move(shadow));
        } else if (action < 7) {
            Shadow& shadow = blocks[next(static_cast<uint32_t>(blocks.size()))];
            size_t old = shadow.bytes.size();
            size_t n = next(3) == 0 ? old + 1 + next(64) : size();
            auto* grown = static_cast<uint8_t*>(HeapReAlloc(heap, HEAP_ZERO_MEMORY, shadow.block, n));
            ASSERT_NE(grown, nullptr);
            shadow.block = grown;
            shadow.bytes.resize(n, 0);
            ASSERT_EQ(0, std::memcmp(grown, shadow.bytes.data(), n)) << old << " -> " << n;
            // Fill what was added, so a later shrink has something to clear.
            for (size_t i = old; i < n; i++) grown[i] = shadow.bytes[i] = static_cast<uint8_t>(next(255) + 1);
        } else {
            size_t at = next(static_cast<uint32_t>(blocks.size()));
            HeapFree(heap, 0, blocks[at].block);
            blocks.erase(blocks.begin() + static_cast<long>(at));
        }
    }
    for (Shadow& shadow : blocks) HeapFree(heap, 0, shadow.block);
    EXPECT_EQ(XpsHeapLiveBlocks(), live);
}

// Memory given up by many small blocks comes back zeroed when asked for,
// whether it was kept or handed back to the system in between.
TEST_F(HeapTest, ReleasedSmallBlocksComeBackZeroed) {
    constexpr int kBlocks = 40000;
    for (int round = 0; round < 2; round++) {
        std::vector<uint8_t*> blocks;
        ASSERT_NO_FATAL_FAILURE(TakeZeroedBlocks(heap, kBlocks, 64, &blocks)) << "round " << round;
        for (uint8_t* block : blocks) HeapFree(heap, 0, block);
    }
}

// Small blocks freed in bulk give their pages back to the system, and the
// blocks made again from them read as zero.
TEST_F(HeapTest, FreedSmallBlocksGiveTheirPagesBack) {
#if XPS_UNDER_ASAN
    GTEST_SKIP() << "the sanitizer's allocator serves every block";
#endif
    if (std::getenv("XPS_HEAP_PLAIN") != nullptr) GTEST_SKIP() << "every block comes from the C heap";
    constexpr int kBlocks = 128 * 1024;  // 32 MiB of 256-byte blocks
    for (int round = 0; round < 2; round++) {
        size_t before = ResidentBytes();
        std::vector<uint8_t*> blocks;
        ASSERT_NO_FATAL_FAILURE(TakeZeroedBlocks(heap, kBlocks, 256, &blocks)) << "round " << round;
        size_t grown = ResidentBytes();
        EXPECT_GE(grown, before + (kBlocks / 2) * size_t(256)) << "round " << round;
        for (uint8_t* block : blocks) HeapFree(heap, 0, block);
        EXPECT_LE(ResidentBytes(), before + (grown - before) / 4) << "round " << round;
    }
}

// Large blocks freed give their pages back to the system, all but a few
// megabytes kept for the next ones, and read as zero when made again.
TEST_F(HeapTest, FreedLargeBlocksGiveTheirPagesBack) {
#if XPS_UNDER_ASAN
    GTEST_SKIP() << "the sanitizer's allocator serves every block";
#endif
    if (std::getenv("XPS_HEAP_PLAIN") != nullptr) GTEST_SKIP() << "every block comes from the C heap";
    constexpr size_t kBlock = 300 * 1024;
    constexpr int kBlocks = 200;  // 60 MB, grown one after another
    for (int round = 0; round < 2; round++) {
        size_t before = ResidentBytes();
        std::vector<uint8_t*> blocks;
        for (int i = 0; i < kBlocks; i++) {
            auto* block = static_cast<uint8_t*>(HeapAlloc(heap, HEAP_ZERO_MEMORY, 70000));
            ASSERT_NE(block, nullptr);
            block = static_cast<uint8_t*>(HeapReAlloc(heap, HEAP_ZERO_MEMORY, block, kBlock));
            ASSERT_NE(block, nullptr);
            ASSERT_TRUE(AllBytesAre(block, 0, kBlock, 0)) << "round " << round << ", block " << i;
            std::memset(block, 0x6B, kBlock);
            blocks.push_back(block);
        }
        size_t grown = ResidentBytes();
        EXPECT_GE(grown, before + kBlocks * kBlock / 2) << "round " << round;
        for (uint8_t* block : blocks) HeapFree(heap, 0, block);
        EXPECT_LE(ResidentBytes(), before + (grown - before) / 4) << "round " << round;
    }
}

// Large blocks beyond what the heap's own range of runs can hold (1 GiB)
// still come from the C heap, and so does a run that grows past the range.
TEST_F(HeapTest, LargeBlocksBeyondTheRangeStillServed) {
    constexpr size_t kBlock = size_t(100) << 20;
    std::vector<uint8_t*> blocks;
    for (int i = 0; i < 11; i++) {
        auto* block = static_cast<uint8_t*>(HeapAlloc(heap, HEAP_ZERO_MEMORY, kBlock));
        ASSERT_NE(block, nullptr) << i;
        EXPECT_EQ(block[0], 0);
        block[0] = static_cast<uint8_t>(i + 1);
        blocks.push_back(block);
    }
    constexpr size_t kSmall = 1 << 20, kGrown = 60 << 20;
    auto* small = static_cast<uint8_t*>(HeapAlloc(heap, 0, kSmall));
    ASSERT_NE(small, nullptr);
    std::memset(small, 0x5A, kSmall);
    auto* grown = static_cast<uint8_t*>(HeapReAlloc(heap, HEAP_ZERO_MEMORY, small, kGrown));
    ASSERT_NE(grown, nullptr);
    EXPECT_TRUE(AllBytesAre(grown, 0, kSmall, 0x5A));
    EXPECT_TRUE(AllBytesAre(grown, kSmall, kGrown, 0));
    HeapFree(heap, 0, grown);
    for (int i = 0; i < 11; i++) {
        EXPECT_EQ(blocks[i][0], i + 1);
        HeapFree(heap, 0, blocks[i]);
    }
}

// Every size up to past the largest slab block: two blocks of it, one
// after the other from the same size class, each holding all its bytes
// without touching the other's, and zeroed when asked for although the
// blocks of the size before were dirtied and freed.
TEST_F(HeapTest, EverySizeHoldsItsBytes) {
    for (size_t n = 0; n <= 8200; n++) {
        auto* first = static_cast<uint8_t*>(HeapAlloc(heap, HEAP_ZERO_MEMORY, n));
        auto* second = static_cast<uint8_t*>(HeapAlloc(heap, HEAP_ZERO_MEMORY, n));
        ASSERT_NE(first, nullptr);
        ASSERT_NE(second, nullptr);
        ASSERT_TRUE(AllBytesAre(first, 0, n, 0)) << n;
        ASSERT_TRUE(AllBytesAre(second, 0, n, 0)) << n;
        std::memset(first, 0xA5, n);
        std::memset(second, 0x5A, n);
        ASSERT_TRUE(AllBytesAre(first, 0, n, 0xA5)) << n;
        ASSERT_TRUE(AllBytesAre(second, 0, n, 0x5A)) << n;
        HeapFree(heap, 0, second);
        HeapFree(heap, 0, first);
    }
}

TEST_F(HeapTest, RefusesImpossibleSizes) {
    EXPECT_EQ(HeapAlloc(heap, 0, SIZE_MAX), nullptr);
    EXPECT_EQ(HeapAlloc(heap, HEAP_ZERO_MEMORY, SIZE_MAX - 8), nullptr);
    auto* block = static_cast<uint8_t*>(HeapAlloc(heap, 0, 4));
    ASSERT_NE(block, nullptr);
    std::memset(block, 7, 4);
    EXPECT_EQ(HeapReAlloc(heap, 0, block, SIZE_MAX), nullptr);
    EXPECT_EQ(HeapReAlloc(heap, 0, block, SIZE_MAX / 2 + 1), nullptr);
    EXPECT_TRUE(AllBytesAre(block, 0, 4, 7));
    HeapFree(heap, 0, block);
}

TEST_F(HeapTest, CountersHoldAcrossThreads) {
    constexpr int kThreads = 8, kCalls = 2000;
    long live = XpsHeapLiveBlocks();
    XpsHeapResetCounts();
    XpsHeapFailAt(kThreads * kCalls / 2, 0);
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; t++) {
        threads.emplace_back([&] {
            for (int i = 0; i < kCalls; i++) {
                void* block = HeapAlloc(heap, HEAP_ZERO_MEMORY, 24);
                if (block == nullptr) failures++;
                HeapFree(heap, 0, block);
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(failures.load(), 1);  // exactly one call is the nth
    EXPECT_EQ(XpsHeapLiveBlocks(), live);
    EXPECT_EQ(XpsHeapAllocationCount(), kThreads * kCalls);
}

// Blocks made on threads that have ended, freed on other threads that end
// in turn with blocks of their own released: every count stays exact, and
// what the ended threads held comes back zeroed when asked for.
TEST_F(HeapTest, BlocksOutliveTheThreadsThatMadeAndFreedThem) {
    constexpr int kThreads = 4, kBlocks = 5000;
    auto sizeOf = [](int i) { return size_t(1 + i * 37 % 700); };
    long live = XpsHeapLiveBlocks();
    XpsHeapResetCounts();
    std::vector<std::vector<uint8_t*>> made(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; t++) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kBlocks; i++) {
                auto* block = static_cast<uint8_t*>(HeapAlloc(heap, 0, sizeOf(i)));
                if (block != nullptr) std::memset(block, t + 1, sizeOf(i));
                made[size_t(t)].push_back(block);
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    threads.clear();
    EXPECT_EQ(XpsHeapLiveBlocks(), live + kThreads * kBlocks);
    std::vector<int> wrong(kThreads, 0);
    for (int t = 0; t < kThreads; t++) {
        threads.emplace_back([&, t] {
            int from = (t + 1) % kThreads;
            for (int i = 0; i < kBlocks; i++) {
                uint8_t* block = made[size_t(from)][size_t(i)];
                if (block == nullptr || !AllBytesAre(block, 0, sizeOf(i), uint8_t(from + 1))) wrong[size_t(t)]++;
                HeapFree(heap, 0, block);
                // A block of this thread's own, dirtied and left in its cache.
                void* own = HeapAlloc(heap, 0, sizeOf(i));
                if (own != nullptr) std::memset(own, 0xEE, sizeOf(i));
                HeapFree(heap, 0, own);
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    for (int t = 0; t < kThreads; t++) EXPECT_EQ(wrong[size_t(t)], 0) << "thread " << t;
    EXPECT_EQ(XpsHeapLiveBlocks(), live);
    EXPECT_EQ(XpsHeapAllocationCount(), 2 * kThreads * kBlocks);

    std::vector<void*> again;
    for (int i = 0; i < 2 * kThreads * kBlocks; i++) {
        auto* block = static_cast<uint8_t*>(HeapAlloc(heap, HEAP_ZERO_MEMORY, sizeOf(i)));
        ASSERT_NE(block, nullptr);
        ASSERT_TRUE(AllBytesAre(block, 0, sizeOf(i), 0)) << "block " << i;
        again.push_back(block);
    }
    for (void* block : again) HeapFree(heap, 0, block);
}

}  // namespace
