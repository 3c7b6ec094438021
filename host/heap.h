/*
 * The Windows process heap, as the filter module calls it. On Windows these
 * are the system's own; elsewhere the heap layer (winheap/) supplies them
 * under the same names over the C heap.
 */
#ifndef XPS_HOST_HEAP_H
#define XPS_HOST_HEAP_H

#if defined(_WIN32)
/* Declared as windows.h declares them (both may be seen in one file), but
   without the rest of windows.h, whose macros (FindResource, CreateFont,
   DrawText, ...) would rename the module's own operations. */
#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

#ifndef HEAP_ZERO_MEMORY
#define HEAP_ZERO_MEMORY 0x00000008
#endif

__declspec(dllimport) void* __stdcall GetProcessHeap(void);
__declspec(dllimport) void* __stdcall HeapAlloc(void* heap, unsigned long flags, size_t bytes);
__declspec(dllimport) void* __stdcall HeapReAlloc(void* heap, unsigned long flags, void* block, size_t bytes);
__declspec(dllimport) int __stdcall HeapFree(void* heap, unsigned long flags, void* block);

#ifdef __cplusplus
}
#endif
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
