/*
 * The exported entry points that do not drive the conversion: the
 * entry-point table, instance allocation, information queries, user values,
 * the stream position copy and the stubs.
 */
#include <string.h>

#include "../host/vw.h"
#include "../host/xps_export.h"
#include "instance.h"
#include "memory.h"

#if defined(_WIN32)
#include <windows.h>
#endif

extern "C" {

/* Defined with the stream driver and the output routine table. */
XPS_EXPORT int16_t VwStreamOpen(HIOFILE file, uint16_t fileId, uintptr_t ignored, SOFILTERINFO* info,
                                VWHANDLE instance);
XPS_EXPORT int16_t VwStreamSection(HIOFILE file, VWHANDLE instance);
XPS_EXPORT int16_t VwStreamRead(HIOFILE file, VWHANDLE instance);
XPS_EXPORT void VwStreamClose(HIOFILE file, VWHANDLE instance);
XPS_EXPORT void VwLocalUp(uintptr_t value, uintptr_t* location, VWHANDLE instance);
XPS_EXPORT void VwSetSoRtn(int16_t id, SORTN routine, VWHANDLE instance);

XPS_EXPORT int16_t VwStreamTell(HIOFILE file, VWHANDLE instance) {
    (void)file;
    (void)instance;
    return 0;
}
XPS_EXPORT int16_t VwStreamSeek(HIOFILE file, VWHANDLE instance) {
    (void)file;
    (void)instance;
    return 0;
}
XPS_EXPORT int16_t VwDoSpecial(void) { return 0; }
XPS_EXPORT void VwStreamReadRecord(void) {}
XPS_EXPORT void VwGetSectionData(void) {}
XPS_EXPORT void VwSetSectionData(void) {}

XPS_EXPORT VWHANDLE VwAllocProc(void) {
    XpsInstance* inst = (XpsInstance*)AllocateZeroed(sizeof(XpsInstance));
    if (inst != NULL) inst->self = inst;
    return inst;
}

/* Frees through the self pointer, so a copy of the instance data frees the
   block the host was given. */
XPS_EXPORT void VwFreeProc(VWHANDLE instance) {
    if (instance != NULL && instance->self != NULL) Release(instance->self);
}

XPS_EXPORT void VwSetUser(SOUSER user1, SOUSER user2, VWHANDLE instance) {
    instance->user1 = user1;
    instance->user2 = user2;
}

XPS_EXPORT void VwLocalDown(uintptr_t value, uintptr_t* location) { *location = value; }

XPS_EXPORT void VwGetData(void* area, VWHANDLE instance) {
    memcpy(area, &instance->position, VW_POSITION_SIZE);
}

XPS_EXPORT void VwSetData(const void* area, VWHANDLE instance) {
    memcpy(&instance->position, area, VW_POSITION_SIZE);
}

static void WriteUint16(void* area, uint16_t value) { memcpy(area, &value, sizeof value); }
static void WriteUint32(void* area, uint32_t value) { memcpy(area, &value, sizeof value); }

XPS_EXPORT uint32_t VwGetInfo(void* area, uint16_t id) {
    static const char buildDate[] = __DATE__; /* "Mmm dd yyyy" and its zero: 12 bytes */
    static const char buildTime[] = __TIME__; /* "hh:mm:ss" and its zero: 9 bytes */
    switch (id) {
        case 1: WriteUint16(area, VW_POSITION_SIZE); break;
        case 2: WriteUint16(area, 352); break;
        case 3: WriteUint16(area, 496); break;
        case 4: WriteUint16(area, 400); break;
        case 5: WriteUint16(area, 440); break;
        case 6: WriteUint16(area, 1); break;
        case 7: WriteUint16(area, 0x0664); break;
        case 8: memcpy(area, buildDate, sizeof buildDate); break;
        case 9: memcpy(area, buildTime, sizeof buildTime); break;
        case 10: WriteUint16(area, 24); break;
        case 11: WriteUint16(area, 0); break;
        case 12: WriteUint32(area, 0x12345678u); break;
        case 13: WriteUint32(area, 0); break;
        default: return 0;
    }
    return 1;
}

#define ENTRY(function) reinterpret_cast<VWRTN>(&function)

/* Each version of the host's table knows a number of slots; slots the
   version does not know are left as the host had them. */
XPS_EXPORT void VwGetRtns(VWRTN* table, uint16_t version) {
    if (version != 0) {
        table[VW_SLOT_STREAMOPEN] = ENTRY(VwStreamOpen);
        table[VW_SLOT_STREAMSECTION] = ENTRY(VwStreamSection);
        table[VW_SLOT_STREAMREAD] = ENTRY(VwStreamRead);
        table[VW_SLOT_STREAMTELL] = ENTRY(VwStreamTell);
        table[VW_SLOT_STREAMSEEK] = ENTRY(VwStreamSeek);
        table[VW_SLOT_GETINFO] = ENTRY(VwGetInfo);
        table[VW_SLOT_GETDATA] = ENTRY(VwGetData);
        table[VW_SLOT_SETDATA] = ENTRY(VwSetData);
        table[VW_SLOT_LOCALUP] = ENTRY(VwLocalUp);
        table[VW_SLOT_LOCALDOWN] = ENTRY(VwLocalDown);
        table[VW_SLOT_ALLOCPROC] = ENTRY(VwAllocProc);
        table[VW_SLOT_FREEPROC] = ENTRY(VwFreeProc);
        table[VW_SLOT_SETUSER] = ENTRY(VwSetUser);
        table[VW_SLOT_SETSORTN] = ENTRY(VwSetSoRtn);
        table[VW_SLOT_STREAMCLOSE] = ENTRY(VwStreamClose);
        table[15] = NULL;
        table[16] = NULL;
        table[VW_SLOT_STREAMREADRECORD] = ENTRY(VwStreamReadRecord);
    }
    if (version >= 19) table[VW_SLOT_DOSPECIAL] = ENTRY(VwDoSpecial);
    if (version >= 23)
        for (int slot = 19; slot <= 22; slot++) table[slot] = NULL;
    if (version >= 30)
        for (int slot = 23; slot <= 33; slot++) table[slot] = NULL;
    table[34] = NULL;
    table[35] = NULL;
}

} /* extern "C" */

#if defined(_WIN32)
BOOL WINAPI DllMain(HINSTANCE module, DWORD reason, LPVOID reserved) {
    (void)module;
    (void)reason;
    (void)reserved;
    return TRUE;
}
#endif
