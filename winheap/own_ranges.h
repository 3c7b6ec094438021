// Whether the heap layer serves blocks from address ranges of its own (the
// slabs, the runs) or leaves every block to the C heap.
#pragma once

// Under AddressSanitizer every block comes from the sanitizer's own
// allocator, which sees each one's bounds; a build that checks the heap
// layer itself sets XPS_OWN_RANGES to 1.
#ifndef XPS_OWN_RANGES
#if defined(__SANITIZE_ADDRESS__)
#define XPS_OWN_RANGES 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define XPS_OWN_RANGES 0
#endif
#endif
#endif
#ifndef XPS_OWN_RANGES
#define XPS_OWN_RANGES 1
#endif

namespace xpsheap {

constexpr bool kOwnRangesOn = XPS_OWN_RANGES != 0;

// Whether this process lets the ranges be used, asked once per range as it
// is reserved: memory checkers see blocks only when each one is the C
// heap's own, so not under Valgrind, nor with XPS_HEAP_PLAIN set;
// XPS_HEAP_SLABS keeps the ranges under Valgrind, for tools that count
// instructions rather than check memory.
bool OwnRangesAllowed();

}  // namespace xpsheap
