// The entry points around the stream: the entry-point table per version,
// instance allocation, information ids, stored values, and the library's
// exported names.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>

#include "filter_test_host.h"

extern "C" {
int16_t VwStreamOpen(HIOFILE, uint16_t, uintptr_t, SOFILTERINFO*, VWHANDLE);
int16_t VwStreamSection(HIOFILE, VWHANDLE);
int16_t VwStreamRead(HIOFILE, VWHANDLE);
int16_t VwStreamTell(HIOFILE, VWHANDLE);
int16_t VwStreamSeek(HIOFILE, VWHANDLE);
uint32_t VwGetInfo(void*, uint16_t);
void VwGetData(void*, VWHANDLE);
void VwSetData(const void*, VWHANDLE);
void VwLocalUp(uintptr_t, uintptr_t*, VWHANDLE);
void VwLocalDown(uintptr_t, uintptr_t*);
VWHANDLE VwAllocProc(void);
void VwFreeProc(VWHANDLE);
void VwSetUser(SOUSER, SOUSER, VWHANDLE);
void VwSetSoRtn(int16_t, SORTN, VWHANDLE);
void VwStreamClose(HIOFILE, VWHANDLE);
void VwStreamReadRecord(void);
int16_t VwDoSpecial(void);
}

namespace {

template <typename F>
VWRTN R(F* f) {
    return reinterpret_cast<VWRTN>(f);
}

const VWRTN kSentinel = reinterpret_cast<VWRTN>(uintptr_t(0x1234));

// What each slot holds after VwGetRtns with every slot set to the sentinel.
std::array<VWRTN, VW_TABLE_SLOTS> Expected(uint16_t version) {
    std::array<VWRTN, VW_TABLE_SLOTS> t;
    t.fill(kSentinel);
    if (version != 0) {
        VWRTN first[] = {R(VwStreamOpen), R(VwStreamSection), R(VwStreamRead), R(VwStreamTell),
                         R(VwStreamSeek), R(VwGetInfo),       R(VwGetData),    R(VwSetData),
                         R(VwLocalUp),    R(VwLocalDown),     R(VwAllocProc),  R(VwFreeProc),
                         R(VwSetUser),    R(VwSetSoRtn),      R(VwStreamClose), nullptr,
                         nullptr,         R(VwStreamReadRecord)};
        for (int i = 0; i < 18; i++) t[i] = first[i];
    }
    if (version >= 19) t[18] = R(VwDoSpecial);
    if (version >= 23)
        for (int i = 19; i <= 22; i++) t[i] = nullptr;
    if (version >= 30)
        for (int i = 23; i <= 33; i++) t[i] = nullptr;
    t[34] = t[35] = nullptr;
    return t;
}

TEST(EntryPointTable, FillsTheSlotsEachVersionKnows) {
    for (uint16_t version : {0, 1, 18, 19, 22, 23, 29, 30, 31}) {
        SCOPED_TRACE("version " + std::to_string(version));
        std::array<VWRTN, VW_TABLE_SLOTS> table;
        table.fill(kSentinel);
        VwGetRtns(table.data(), version);
        auto expected = Expected(version);
        for (int slot = 0; slot < VW_TABLE_SLOTS; slot++)
            EXPECT_EQ(table[slot], expected[slot]) << "slot " << slot;
    }
}

TEST(EntryPointTable, Version0WritesOnlyTheLastTwoSlots) {
    std::array<VWRTN, VW_TABLE_SLOTS> table;
    table.fill(kSentinel);
    VwGetRtns(table.data(), 0);
    for (int slot = 0; slot < 34; slot++) EXPECT_EQ(table[slot], kSentinel);
    EXPECT_EQ(table[34], nullptr);
    EXPECT_EQ(table[35], nullptr);
}

struct InfoCase {
    uint16_t id;
    size_t width;
    uint32_t value;
};

TEST(GetInfo, AnswersEveryIdAtItsWidth) {
    const InfoCase cases[] = {
        {1, 2, 24}, {2, 2, 352}, {3, 2, 496},  {4, 2, 400}, {5, 2, 440},         {6, 2, 1},
        {7, 2, 1636}, {10, 2, 24}, {11, 2, 0}, {12, 4, 0x12345678u}, {13, 4, 0},
    };
    for (const InfoCase& c : cases) {
        SCOPED_TRACE("id " + std::to_string(c.id));
        uint8_t area[32];
        memset(area, 0xCC, sizeof area);
        EXPECT_EQ(VwGetInfo(area, c.id), 1u);
        uint32_t value = 0;
        memcpy(&value, area, c.width);
        EXPECT_EQ(value, c.value);
        for (size_t i = c.width; i < sizeof area; i++) ASSERT_EQ(area[i], 0xCC) << "byte " << i;
    }
}

TEST(GetInfo, BuildDateAndTime) {
    uint8_t area[32];
    memset(area, 0xCC, sizeof area);
    EXPECT_EQ(VwGetInfo(area, 8), 1u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(area)), __DATE__);  // "Mar 11 2013"
    EXPECT_EQ(area[11], 0);
    EXPECT_EQ(area[12], 0xCC);

    memset(area, 0xCC, sizeof area);
    EXPECT_EQ(VwGetInfo(area, 9), 1u);
    std::string time(reinterpret_cast<char*>(area));
    ASSERT_EQ(time.size(), 8u);  // "14:47:44"
    EXPECT_EQ(time[2], ':');
    EXPECT_EQ(time[5], ':');
    EXPECT_EQ(area[9], 0xCC);
}

TEST(GetInfo, UnknownIdsWriteNothing) {
    for (uint16_t id : {0, 14, 15, 100, 0xFFFF}) {
        uint8_t area[16];
        memset(area, 0xCC, sizeof area);
        EXPECT_EQ(VwGetInfo(area, id), 0u) << id;
        for (uint8_t b : area) ASSERT_EQ(b, 0xCC) << id;
    }
}

TEST(Instance, AllocatedZeroWithItsSelfPointer) {
    long live = XpsHeapLiveBlocks();
    XpsInstance* inst = VwAllocProc();
    ASSERT_NE(inst, nullptr);
    EXPECT_EQ(inst->self, inst);
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(inst);
    for (size_t i = 0; i < offsetof(XpsInstance, self); i++) ASSERT_EQ(bytes[i], 0) << "byte " << i;
    EXPECT_EQ(XpsHeapLiveBlocks(), live + 1);

    // Freed through the self pointer: a copy frees the original block.
    XpsInstance copy;
    memcpy(&copy, inst, sizeof copy);
    VwFreeProc(&copy);
    EXPECT_EQ(XpsHeapLiveBlocks(), live);

    copy.self = nullptr;
    VwFreeProc(&copy);  // nothing to free
    EXPECT_EQ(XpsHeapLiveBlocks(), live);
}

TEST(Instance, NullWhenTheHeapFails) {
    long live = XpsHeapLiveBlocks();
    XpsHeapFailAt(1, 0);
    EXPECT_EQ(VwAllocProc(), nullptr);
    XpsHeapFailAt(0, 0);
    EXPECT_EQ(XpsHeapLiveBlocks(), live);
}

TEST(Instance, StoresValuesAndUserValues) {
    XpsInstance* inst = VwAllocProc();
    ASSERT_NE(inst, nullptr);
    uintptr_t location = 0;
    VwLocalUp(0xABCDu, &location, inst);
    EXPECT_EQ(location, 0xABCDu);
    VwLocalDown(0x1234u, &location);
    EXPECT_EQ(location, 0x1234u);
    VwSetUser(11, 22, inst);
    EXPECT_EQ(inst->user1, 11u);
    EXPECT_EQ(inst->user2, 22u);
    VwFreeProc(inst);
}

TEST(Instance, StreamPositionCopiesOutAndIn) {
    XpsInstance* inst = VwAllocProc();
    ASSERT_NE(inst, nullptr);
    const uint32_t values[6] = {1, 0x80000000u, 7, 0xFFFFFFFFu, 3, 0x10005};
    uint8_t area[32];
    memset(area, 0xCC, sizeof area);
    VwSetData(values, inst);
    VwGetData(area, inst);
    EXPECT_EQ(memcmp(area, values, 24), 0);
    EXPECT_EQ(area[24], 0xCC);
    EXPECT_EQ(inst->position.documentIndex, INT32_MIN);
    EXPECT_EQ(inst->position.nextFontId, 0x10005u);
    VwFreeProc(inst);
}

TEST(Instance, StubsAnswerZero) {
    EXPECT_EQ(VwStreamTell(nullptr, nullptr), 0);
    EXPECT_EQ(VwStreamSeek(nullptr, nullptr), 0);
    EXPECT_EQ(VwDoSpecial(), 0);
    VwStreamReadRecord();
}

TEST(Library, ExportsExactlyTheTwentyEntryPoints) {
    std::string library = std::string(XPS_BUILD_DIR) + "/libxpsfilter.so";
    if (FILE* f = fopen(library.c_str(), "rb"))
        fclose(f);
    else
        GTEST_SKIP() << library << " is not built";
    if (system("command -v nm >/dev/null 2>&1") != 0) GTEST_SKIP() << "nm is missing";
    std::string command = "nm -D --defined-only '" + library + "'";
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::set<std::string> names;
    char line[1024];
    while (fgets(line, sizeof line, pipe)) {
        char address[64], type[8], name[512];
        if (sscanf(line, "%63s %7s %511s", address, type, name) == 3) names.insert(name);
    }
    ASSERT_EQ(pclose(pipe), 0);
    const std::set<std::string> expected = {
        "VwGetRtns",     "VwAllocProc",     "VwFreeProc",      "VwGetInfo",       "VwGetData",
        "VwSetData",     "VwLocalUp",       "VwLocalDown",     "VwSetUser",       "VwSetSoRtn",
        "VwStreamOpen",  "VwStreamSection", "VwStreamRead",    "VwStreamClose",   "VwStreamTell",
        "VwStreamSeek",  "VwDoSpecial",     "VwStreamReadRecord", "VwGetSectionData", "VwSetSectionData",
    };
    EXPECT_EQ(names, expected);
}

}  // namespace
