// The heap layer on its own: allocations, resizes and frees of up to 16
// blocks, each against a copy of what it must hold. Built with the heap's
// own sources and its slabs and runs on, which the other targets' sanitizer
// builds leave to the sanitizer's allocator.
//
// The input is a list of steps of four bytes: what to do (its low bits) and
// on which block (its high bits), then the size in two bytes, little-endian,
// and a byte that scales it: sizes reach from the smallest slab blocks past
// the start of the runs to 4 MB.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "host/heap.h"
#include "winheap/heap_control.h"

namespace {

constexpr int kBlocks = 16;

[[noreturn]] void Fail(const char* what, size_t step) {
    std::fprintf(stderr, "fuzz_heap: %s at step %zu\n", what, step);
    std::abort();
}

struct Held {
    uint8_t* block = nullptr;
    std::vector<uint8_t> bytes;  // what the block must hold
};

size_t SizeOf(uint16_t n, uint8_t scale) {
    switch (scale % 4) {
        case 0: return n % 1024;                 // the slabs' fine classes and the C heap's small blocks
        case 1: return 8000 + n % 24000;         // around the largest slab block and the runs' start
        case 2: return n * size_t(16);           // up to 1 MB: a page's lists
        default: return n * size_t(64);          // up to 4 MB
    }
}

constexpr size_t kLargest = 65535 * size_t(64);
constexpr size_t kPeriod = 251;

// Bytes 1 to 251 over and over, and zeros, as long as the largest block:
// blocks are filled and checked with memcpy and memcmp, which the fuzzer's
// instrumentation leaves alone.
const uint8_t* Pattern() {
    static const std::vector<uint8_t> pattern = [] {
        std::vector<uint8_t> bytes(kLargest + kPeriod);
        for (size_t i = 0; i < bytes.size(); i++) bytes[i] = static_cast<uint8_t>(i % kPeriod + 1);
        return bytes;
    }();
    return pattern.data();
}

bool AllZero(const uint8_t* block, size_t bytes) {
    static const std::vector<uint8_t> zeros(kLargest);
    return std::memcmp(block, zeros.data(), bytes) == 0;
}

// The bytes from `from` on filled with values of the step, in the block and
// in what it must hold, so that a later step sees whether they stayed.
void Fill(Held& held, size_t from, size_t step) {
    if (from >= held.bytes.size()) return;
    const uint8_t* source = Pattern() + (from + step) % kPeriod;
    std::memcpy(held.block + from, source, held.bytes.size() - from);
    std::memcpy(held.bytes.data() + from, source, held.bytes.size() - from);
}

void Check(const Held& held, size_t step) {
    if (!held.bytes.empty() && std::memcmp(held.block, held.bytes.data(), held.bytes.size()) != 0)
        Fail("a block does not hold what was written", step);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    HANDLE heap = GetProcessHeap();
    long live = XpsHeapLiveBlocks();
    Held held[kBlocks];
    for (size_t at = 0, step = 0; at + 4 <= size; at += 4, step++) {
        uint8_t what = data[at] & 7;
        Held& h = held[data[at] >> 4];
        size_t bytes = SizeOf(static_cast<uint16_t>(data[at + 1] | data[at + 2] << 8), data[at + 3]);
        bool zero = (data[at + 3] & 4) != 0;
        switch (what) {
            case 0:
            case 1: {  // a new block in place of the one there
                if (h.block != nullptr) HeapFree(heap, 0, h.block);
                h.block = static_cast<uint8_t*>(HeapAlloc(heap, zero ? HEAP_ZERO_MEMORY : 0, bytes));
                if (h.block == nullptr) Fail("an allocation failed", step);
                h.bytes.assign(bytes, 0);
                if (zero && !AllZero(h.block, bytes)) Fail("a zeroed block is not zero", step);
                Fill(h, 0, step);
                break;
            }
            case 2:
            case 3:
            case 4: {  // resized, the bytes added zero
                if (h.block == nullptr) break;
                auto* grown = static_cast<uint8_t*>(HeapReAlloc(heap, HEAP_ZERO_MEMORY, h.block, bytes));
                if (grown == nullptr) Fail("a resize failed", step);
                h.block = grown;
                size_t old = h.bytes.size();
                h.bytes.resize(bytes, 0);
                Check(h, step);
                Fill(h, old < bytes ? old : bytes, step);
                break;
            }
            case 5: {  // resized to the size it has: the room it holds may go back
                if (h.block == nullptr) break;
                auto* fitted = static_cast<uint8_t*>(HeapReAlloc(heap, HEAP_ZERO_MEMORY, h.block, h.bytes.size()));
                if (fitted == nullptr) Fail("a fit failed", step);
                h.block = fitted;
                Check(h, step);
                break;
            }
            case 6: {  // a failure armed: the next call fails and changes nothing
                if (h.block == nullptr) break;
                XpsHeapFailAt(1, 0);
                void* refused = HeapReAlloc(heap, HEAP_ZERO_MEMORY, h.block, bytes + 1);
                XpsHeapFailAt(0, 0);
                if (refused != nullptr) Fail("an armed failure did not fail", step);
                Check(h, step);
                break;
            }
            default:  // freed
                if (h.block != nullptr) HeapFree(heap, 0, h.block);
                h.block = nullptr;
                h.bytes.clear();
                break;
        }
    }
    for (Held& h : held) {
        Check(h, size);
        if (h.block != nullptr) HeapFree(heap, 0, h.block);
    }
    if (XpsHeapLiveBlocks() != live) Fail("blocks are left", size);
    return 0;
}
