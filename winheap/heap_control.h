/*
 * Test controls of the heap layer: make allocations fail on purpose and
 * count what is allocated. Every counter is shared by all threads.
 */
#ifndef XPS_WINHEAP_HEAP_CONTROL_H
#define XPS_WINHEAP_HEAP_CONTROL_H

#include <stddef.h>

#include "host/xps_export.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The nth allocation call from now (HeapAlloc and HeapReAlloc both count,
   n = 1 is the very next one) fails; with everyAfter non-zero, that one and
   every one after it fail. n = 0 turns failing off. */
HEAP_API void XpsHeapFailAt(long n, int everyAfter);
/* Blocks allocated and not yet freed, over the whole process. */
HEAP_API long XpsHeapLiveBlocks(void);
/* Allocation calls (HeapAlloc and HeapReAlloc, failed ones included) since
   the start or the last XpsHeapResetCounts. */
HEAP_API long XpsHeapAllocationCount(void);
/* Sets the allocation count back to 0. The live block count is left alone:
   it always counts the blocks really held. */
HEAP_API void XpsHeapResetCounts(void);
/* The bytes a block has room for where it lies: its size class, or all the
   memory that the C heap or a run of pages holds for it. */
HEAP_API size_t XpsHeapBlockRoom(const void* block);

#ifdef __cplusplus
}
#endif

#endif
