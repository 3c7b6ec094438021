// The output routine table: every id lands in its slot, the default routine
// fills the rest, and every call passes the user values last.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "filter_test_host.h"

extern "C" {
VWHANDLE VwAllocProc(void);
void VwFreeProc(VWHANDLE);
void VwLocalUp(uintptr_t, uintptr_t*, VWHANDLE);
void VwSetSoRtn(int16_t, SORTN, VWHANDLE);
}

namespace {

int32_t Marker(void) { return 0x77; }
int32_t OtherMarker(void) { return 0x78; }
const SORTN kMarker = reinterpret_cast<SORTN>(&Marker);
const SORTN kOther = reinterpret_cast<SORTN>(&OtherMarker);

struct Instance {
    Instance() {
        inst = VwAllocProc();
        uintptr_t location;
        VwLocalUp(0, &location, inst);
    }
    ~Instance() { VwFreeProc(inst); }
    XpsInstance* inst;
};

// The host's numbering of its routines against the table's slots.
struct Range {
    int firstId, lastId, firstSlot;
};
const Range kMapping[] = {
    {1, 30, 0},    {113, 113, 30}, {109, 112, 31}, {31, 35, 35},    {104, 104, 40},  {36, 36, 41},
    {37, 69, 42},  {122, 122, 75}, {70, 75, 76},   {114, 114, 82},  {76, 103, 83},   {105, 108, 111},
    {115, 118, 115}, {123, 123, 122},
};

std::set<int> SlotsOf(int id) {
    if (id == 121) return {121, 3};
    for (const Range& r : kMapping)
        if (id >= r.firstId && id <= r.lastId) return {r.firstSlot + id - r.firstId};
    return {};
}

TEST(RoutineTable, LocalUpFillsEverySlotButTwoWithTheDefault) {
    Instance i;
    SORTN fallback = i.inst->routines[0];
    ASSERT_NE(fallback, nullptr);
    for (int slot = 0; slot < SO_ROUTINE_SLOTS; slot++) {
        if (slot == 119 || slot == 120)
            EXPECT_EQ(i.inst->routines[slot], nullptr) << slot;
        else
            EXPECT_EQ(i.inst->routines[slot], fallback) << slot;
    }
    // The default answers 0, so an unset break never pauses.
    EXPECT_EQ(reinterpret_cast<SoEmitBreakRtn>(fallback)(SO_BREAK_OBJECT, 0, 1, 2), 0);
}

TEST(RoutineTable, EveryIdLandsInItsSlots) {
    std::vector<int> ids = {0, -1, -32768, 32767, 119, 120, 124, 200};
    for (int id = 1; id <= 123; id++) ids.push_back(id);
    std::set<int> slotsSeen;
    for (int id : ids) {
        SCOPED_TRACE("id " + std::to_string(id));
        Instance i;
        SORTN before[SO_ROUTINE_SLOTS];
        memcpy(before, i.inst->routines, sizeof before);
        VwSetSoRtn(int16_t(id), kMarker, i.inst);
        std::set<int> changed;
        for (int slot = 0; slot < SO_ROUTINE_SLOTS; slot++) {
            if (i.inst->routines[slot] == before[slot]) continue;
            EXPECT_EQ(i.inst->routines[slot], kMarker);
            changed.insert(slot);
        }
        EXPECT_EQ(changed, SlotsOf(id));
        if ((id >= 1 && id <= 118) || id == 122) slotsSeen.insert(changed.begin(), changed.end());
    }
    // Ids 1 to 118 and 122 cover slots 0 to 118, one each.
    EXPECT_EQ(slotsSeen.size(), 119u);
    EXPECT_EQ(*slotsSeen.rbegin(), 118);
}

TEST(RoutineTable, Id121AlsoTakesTheSlotOfId4) {
    Instance i;
    VwSetSoRtn(121, kMarker, i.inst);
    EXPECT_EQ(i.inst->routines[3], kMarker);
    EXPECT_EQ(i.inst->routines[121], kMarker);
    VwSetSoRtn(4, kOther, i.inst);
    EXPECT_EQ(i.inst->routines[3], kOther);
    EXPECT_EQ(i.inst->routines[121], kMarker);
}

TEST(RoutineTable, NullInstallsTheDefaultAndLocalUpDiscards) {
    Instance i;
    SORTN fallback = i.inst->routines[0];
    VwSetSoRtn(SO_DEFINEFONT, kMarker, i.inst);
    EXPECT_EQ(i.inst->routines[40], kMarker);
    VwSetSoRtn(SO_DEFINEFONT, nullptr, i.inst);
    EXPECT_EQ(i.inst->routines[40], fallback);

    VwSetSoRtn(SO_EMITBREAK, kMarker, i.inst);
    uintptr_t location;
    VwLocalUp(0, &location, i.inst);
    EXPECT_EQ(i.inst->routines[4], fallback);
}

TEST(RoutineTable, TableSurvivesStreams) {
    // The routines and user values are outside the stream state.
    spine::Host host;
    ASSERT_TRUE(host.Alloc());
    SORTN breakRoutine = host.inst()->routines[4];
    ASSERT_EQ(host.Open(spine::SizedPackage({{"Width=\"10\" Height=\"20\""}})), 0);
    host.Close();
    EXPECT_EQ(host.inst()->routines[4], breakRoutine);
    EXPECT_EQ(host.inst()->user2, spine::kUser2);
    EXPECT_TRUE(host.StreamStateClear());
}

TEST(RoutineTable, StreamRunsWithOnlyDefaultRoutines) {
    // A host that installs nothing: every read runs its page to the end.
    spine::Host host;
    XpsInstance* inst = host.Entry<VwAllocProcFn>(VW_SLOT_ALLOCPROC)();
    ASSERT_NE(inst, nullptr);
    uintptr_t location;
    host.Entry<VwLocalUpFn>(VW_SLOT_LOCALUP)(0, &location, inst);
    std::string package = spine::SizedPackage({{"Width=\"10\" Height=\"20\"", ""}, {""}});
    HIOFILE file = PKGOpenMemoryIO(reinterpret_cast<const uint8_t*>(package.data()), package.size());
    ASSERT_NE(file, nullptr);
    SOFILTERINFO info;
    ASSERT_EQ(host.Entry<VwStreamOpenFn>(VW_SLOT_STREAMOPEN)(file, 0, 0, &info, inst), 0);
    for (int section = 0; section < 3; section++) {
        EXPECT_EQ(host.Entry<VwStreamSectionFn>(VW_SLOT_STREAMSECTION)(file, inst), 0);
        EXPECT_EQ(host.Entry<VwStreamReadFn>(VW_SLOT_STREAMREAD)(file, inst), 0);
    }
    EXPECT_EQ(inst->position.documentIndex, 2);
    host.Entry<VwStreamCloseFn>(VW_SLOT_STREAMCLOSE)(file, inst);
    host.Entry<VwFreeProcFn>(VW_SLOT_FREEPROC)(inst);
    file->Close(file);
}

TEST(RoutineTable, EveryCallPassesTheUserValuesLast) {
    spine::Host host;
    std::string package = spine::Package(
        spine::Sequence(spine::DocRef("/d.fdoc")),
        {{"d.fdoc", spine::Document(spine::PageContent("p.fpage", "Width=\"5\" Height=\"6\""))},
         {"p.fpage", spine::EmptyPage()},
         {"docProps/core.xml",
          "<cp:coreProperties xmlns:cp=\"http://schemas.openxmlformats.org/package/2006/metadata/core-properties\" "
          "xmlns:dc=\"http://purl.org/dc/elements/1.1/\"><dc:title>T</dc:title></cp:coreProperties>"}},
        "<Relationship Id=\"R1\" Type=\"" PKG_RELTYPE_CORE_PROPERTIES "\" Target=\"/docProps/core.xml\"/>");
    ASSERT_EQ(host.Open(package), 0);
    host.RunToEnd();
    EXPECT_GE(host.log().size(), 6u);
    for (const std::string& line : host.log()) EXPECT_NE(line, "WRONG USER VALUES");
    EXPECT_NE(std::find(host.log().begin(), host.log().end(), "Property 1 T"), host.log().end());
}

}  // namespace
