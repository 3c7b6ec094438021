// Whether the heap layer serves blocks from address ranges of its own (the
// slabs, the runs) or leaves every block to the C heap.
#pragma once

#include <cstddef>
#include <cstdint>

#include "buffers/huge_pages.h"
#include "buffers/under_asan.h"

// Under AddressSanitizer every block comes from the sanitizer's own
// allocator; a build that checks the heap layer itself sets XPS_OWN_RANGES
// to 1.
#ifndef XPS_OWN_RANGES
#define XPS_OWN_RANGES (!XPS_UNDER_ASAN)
#endif

namespace xpsheap {

constexpr bool kOwnRangesOn = XPS_OWN_RANGES != 0;

// Whether this process lets the ranges be used, asked once per range as it
// is reserved: memory checkers see blocks only when each one is the C
// heap's own, so not under Valgrind, nor with XPS_HEAP_PLAIN set;
// XPS_HEAP_SLABS keeps the ranges under Valgrind, for tools that count
// instructions rather than check memory.
bool OwnRangesAllowed();

// Huge pages, and the step in which a range is made usable.
using xpsbuffers::kHugePageBytes;

// A range of bytes of address space, reserved and not yet usable, on huge
// pages (buffers/huge_pages.h). Null when the ranges may not be used or the
// space cannot be had.
uint8_t* ReserveRange(size_t bytes);

// Makes a range usable up to end, from *committed, whole huge pages at a
// time (the last of them no further than limit); false when it cannot be.
bool CommitRange(uint8_t* base, size_t* committed, size_t end, size_t limit);

}  // namespace xpsheap
