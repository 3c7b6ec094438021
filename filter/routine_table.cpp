/*
 * The output routine table: the host installs its routines by id, each id
 * lands in a fixed slot, and every slot without a host routine holds the
 * default routine.
 */
#include "../host/vw.h"
#include "../host/xps_export.h"
#include "instance.h"

/* Stands in for every routine type: it ignores whatever it is given and
   answers 0, so an unset SoEmitBreak never pauses a read. */
static int32_t DefaultRoutine(void) { return 0; }

#define DEFAULT_ROUTINE reinterpret_cast<SORTN>(&DefaultRoutine)

/* Ids firstId..lastId go to the slots from firstSlot on. */
typedef struct SlotRange {
    int16_t firstId;
    int16_t lastId;
    int16_t firstSlot;
} SlotRange;

static const SlotRange slotRanges[] = {
    {1, 30, 0},     {113, 113, 30}, {109, 112, 31}, {31, 35, 35},    {104, 104, 40},  {36, 36, 41},
    {37, 69, 42},   {122, 122, 75}, {70, 75, 76},   {114, 114, 82},  {76, 103, 83},   {105, 108, 111},
    {115, 118, 115}, {121, 121, 121}, {123, 123, 122},
};

/* The id of the routine whose slot this id also fills. */
#define SHARED_SLOT_ID 121
#define SHARED_SLOT 3

static int SlotOfRoutineId(int16_t id) {
    for (size_t i = 0; i < sizeof slotRanges / sizeof slotRanges[0]; i++) {
        const SlotRange* range = &slotRanges[i];
        if (id >= range->firstId && id <= range->lastId) return range->firstSlot + (id - range->firstId);
    }
    return -1; /* ids 119, 120 and those outside 1..123 have no slot */
}

extern "C" {

XPS_EXPORT void VwLocalUp(uintptr_t value, uintptr_t* location, VWHANDLE instance) {
    *location = value;
    for (int slot = 0; slot <= 118; slot++) instance->routines[slot] = DEFAULT_ROUTINE;
    instance->routines[121] = DEFAULT_ROUTINE;
    instance->routines[122] = DEFAULT_ROUTINE;
}

XPS_EXPORT void VwSetSoRtn(int16_t id, SORTN routine, VWHANDLE instance) {
    int slot = SlotOfRoutineId(id);
    if (slot < 0) return;
    if (routine == NULL) routine = DEFAULT_ROUTINE;
    instance->routines[slot] = routine;
    if (id == SHARED_SLOT_ID) instance->routines[SHARED_SLOT] = routine;
}

} /* extern "C" */
