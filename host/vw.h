/*
 * The filter module's exported entry points, as a host calls them. A host
 * looks up VwGetRtns by name and reaches everything else through the table
 * it fills (VW_SLOT_ numbers).
 */
#ifndef XPS_HOST_VW_H
#define XPS_HOST_VW_H

#include <stdint.h>
#include "io.h"
#include "so.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct XpsInstance* VWHANDLE;
typedef void (*VWRTN)(void);

#define VW_RTNS_VERSION 30
#define VW_TABLE_SLOTS 36

#define VW_SLOT_STREAMOPEN 0
#define VW_SLOT_STREAMSECTION 1
#define VW_SLOT_STREAMREAD 2
#define VW_SLOT_STREAMTELL 3
#define VW_SLOT_STREAMSEEK 4
#define VW_SLOT_GETINFO 5
#define VW_SLOT_GETDATA 6
#define VW_SLOT_SETDATA 7
#define VW_SLOT_LOCALUP 8
#define VW_SLOT_LOCALDOWN 9
#define VW_SLOT_ALLOCPROC 10
#define VW_SLOT_FREEPROC 11
#define VW_SLOT_SETUSER 12
#define VW_SLOT_SETSORTN 13
#define VW_SLOT_STREAMCLOSE 14
#define VW_SLOT_STREAMREADRECORD 17
#define VW_SLOT_DOSPECIAL 18

#define VW_POSITION_SIZE 24

typedef void (*VwGetRtnsFn)(VWRTN* table, uint16_t version);
typedef int16_t (*VwStreamOpenFn)(HIOFILE file, uint16_t fileId, uintptr_t ignored, SOFILTERINFO* info,
                                  VWHANDLE instance);
typedef int16_t (*VwStreamSectionFn)(HIOFILE file, VWHANDLE instance);
typedef int16_t (*VwStreamReadFn)(HIOFILE file, VWHANDLE instance);
typedef void (*VwStreamCloseFn)(HIOFILE file, VWHANDLE instance);
typedef int16_t (*VwStreamTellFn)(HIOFILE file, VWHANDLE instance);
typedef int16_t (*VwStreamSeekFn)(HIOFILE file, VWHANDLE instance);
typedef uint32_t (*VwGetInfoFn)(void* area, uint16_t id);
typedef void (*VwGetDataFn)(void* area, VWHANDLE instance);
typedef void (*VwSetDataFn)(const void* area, VWHANDLE instance);
typedef void (*VwLocalUpFn)(uintptr_t value, uintptr_t* location, VWHANDLE instance);
typedef void (*VwLocalDownFn)(uintptr_t value, uintptr_t* location);
typedef VWHANDLE (*VwAllocProcFn)(void);
typedef void (*VwFreeProcFn)(VWHANDLE instance);
typedef void (*VwSetUserFn)(SOUSER user1, SOUSER user2, VWHANDLE instance);
typedef void (*VwSetSoRtnFn)(int16_t id, SORTN routine, VWHANDLE instance);
typedef int16_t (*VwDoSpecialFn)(void);
typedef void (*VwStreamReadRecordFn)(void);
typedef void (*VwGetSectionDataFn)(void);
typedef void (*VwSetSectionDataFn)(void);

#ifdef __cplusplus
}
#endif

#endif
