/*
 * The Windows process heap, as the filter module calls it. On Windows these
 * are the system's own; elsewhere the heap layer (winheap/) supplies them
 * under the same names over the C heap.
 */
#ifndef XPS_HOST_HEAP_H
#define XPS_HOST_HEAP_H

#if defined(_WIN32)
#include <windows.h>
#else
#include <stddef.h>
#include <stdint.h>
#include "xps_export.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef void* HANDLE;
typedef uint32_t DWORD;
typedef int BOOL;
typedef size_t SIZE_T;
typedef void* LPVOID;

#define HEAP_ZERO_MEMORY 0x00000008

HEAP_API HANDLE GetProcessHeap(void);
/* HEAP_ZERO_MEMORY zero-fills the new block (HeapAlloc) or the bytes a
   reallocation adds (HeapReAlloc). Null on failure; HeapReAlloc then leaves
   the old block as it was. */
HEAP_API LPVOID HeapAlloc(HANDLE heap, DWORD flags, SIZE_T bytes);
HEAP_API LPVOID HeapReAlloc(HANDLE heap, DWORD flags, LPVOID block, SIZE_T bytes);
HEAP_API BOOL HeapFree(HANDLE heap, DWORD flags, LPVOID block);

#ifdef __cplusplus
}
#endif
#endif

#endif
