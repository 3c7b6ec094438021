/* All memory of the filter module comes from the process heap. */
#ifndef XPS_FILTER_MEMORY_H
#define XPS_FILTER_MEMORY_H

#include <stddef.h>
#include "../host/heap.h"

/* A zero-filled block, or null. */
static inline void* AllocateZeroed(size_t bytes) { return HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, bytes); }

/* Resizes a block (allocates when block is null); bytes added are zero. Null
   on failure, the old block kept. */
static inline void* Reallocate(void* block, size_t bytes) {
    if (block == NULL) return AllocateZeroed(bytes);
    return HeapReAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, block, bytes);
}

static inline void Release(void* block) {
    if (block != NULL) HeapFree(GetProcessHeap(), 0, block);
}

#endif
