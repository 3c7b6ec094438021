// Small blocks of the heap layer: carved from slabs of 64 KiB, each slab
// holding blocks of one size class, with no bookkeeping inside the blocks.
#pragma once

#include <cstddef>

namespace xpsheap {

// The largest block the slabs hand out.
constexpr size_t kSlabBlockMax = 8192;
// The largest block of the small classes, which step by 16 bytes and change
// size in place.
constexpr size_t kSlabResizeMax = 512;

// A block of at least bytes (at most kSlabBlockMax), or null when the slabs
// cannot serve it (then the C heap does). *fresh is set when the block's
// bytes are known to be zero.
void* SlabAllocate(size_t bytes, bool* fresh);
// Whether the block came from SlabAllocate.
bool IsSlabBlock(const void* block);
// The bytes a slab block holds: its size class.
size_t SlabCapacity(const void* block);
void SlabRelease(void* block);

}  // namespace xpsheap
