/* All memory of the filter module comes from the process heap. */
#ifndef XPS_FILTER_MEMORY_H
#define XPS_FILTER_MEMORY_H

#include <stddef.h>
#include "../host/heap.h"

/* Through a handle of the process heap that the caller got once for a run
   of calls: the handle each call would get, one library call fewer each. */
static inline void* AllocateZeroedIn(void* heap, size_t bytes) { return HeapAlloc(heap, HEAP_ZERO_MEMORY, bytes); }
static inline void* ReallocateIn(void* heap, void* block, size_t bytes) {
    if (block == NULL) return AllocateZeroedIn(heap, bytes);
    return HeapReAlloc(heap, HEAP_ZERO_MEMORY, block, bytes);
}
static inline void ReleaseIn(void* heap, void* block) {
    if (block != NULL) HeapFree(heap, 0, block);
}

/* A zero-filled block, or null. */
static inline void* AllocateZeroed(size_t bytes) { return AllocateZeroedIn(GetProcessHeap(), bytes); }

/* Resizes a block (allocates when block is null); bytes added are zero. Null
   on failure, the old block kept. */
static inline void* Reallocate(void* block, size_t bytes) { return ReallocateIn(GetProcessHeap(), block, bytes); }

static inline void Release(void* block) {
    if (block != NULL) HeapFree(GetProcessHeap(), 0, block);
}

#endif
