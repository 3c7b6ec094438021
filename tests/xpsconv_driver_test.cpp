// The reference host's stream driver and trace, against a scripted stand-in
// for the module: the calling order, the guards against a module that breaks
// the protocol, and the trace line format.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "driver.h"
#include "trace.h"

namespace {

// What the stand-in does; one script per test.
struct Script {
    int pages = 2;
    int objects = 2;        // per page
    int failingPage = -1;   // its section returns -2
    int16_t openResult = 0;
    bool endPages = true;   // false: reads never send a page-end break
    bool wrongUser = false; // SoEmitChar gets a changed user value 2
    bool getData = false;   // the table has VwGetData
    std::vector<std::string>* calls = nullptr;
};
Script script;

struct Instance {
    SORTN routines[SO_ROUTINE_SLOTS];
    SOUSER user1, user2;
    int page, object;
};

int Slot(int16_t id) {
    switch (id) {
        case SO_EMITCHAR: return 0;
        case SO_EMITBREAK: return 4;
        case SO_EMITSECTIONKIND: return 17;
        case SO_REPORTFAILURE: return 19;
        case SO_EMITDRAWITEM: return 43;
        case SO_DEFINEFONT: return 40;
        default: return -1;
    }
}
template <typename T>
T Routine(Instance* i, int16_t id) {
    return reinterpret_cast<T>(i->routines[Slot(id)]);
}
void Called(const char* name) { script.calls->push_back(name); }

VWHANDLE AllocProc() {
    Called("VwAllocProc");
    return reinterpret_cast<VWHANDLE>(new Instance{});
}
void FreeProc(VWHANDLE h) {
    Called("VwFreeProc");
    delete reinterpret_cast<Instance*>(h);
}
void LocalUp(uintptr_t value, uintptr_t* location, VWHANDLE) {
    Called("VwLocalUp");
    *location = value;
}
void LocalDown(uintptr_t value, uintptr_t* location) {
    Called("VwLocalDown");
    *location = value;
}
void SetUser(SOUSER user1, SOUSER user2, VWHANDLE h) {
    Called("VwSetUser");
    auto* i = reinterpret_cast<Instance*>(h);
    EXPECT_NE(user1, user2);
    i->user1 = user1;
    i->user2 = user2;
}
void SetSoRtn(int16_t id, SORTN routine, VWHANDLE h) {
    if (int slot = Slot(id); slot >= 0) reinterpret_cast<Instance*>(h)->routines[slot] = routine;
}
int16_t StreamOpen(HIOFILE, uint16_t, uintptr_t, SOFILTERINFO*, VWHANDLE) {
    Called("VwStreamOpen");
    return script.openResult;
}
int16_t StreamSection(HIOFILE, VWHANDLE h) {
    auto* i = reinterpret_cast<Instance*>(h);
    Routine<SoEmitSectionKindRtn>(i, SO_EMITSECTIONKIND)(6, 0, 0, i->user1, i->user2);
    if (i->page != script.failingPage) return 0;
    Routine<SoReportFailureRtn>(i, SO_REPORTFAILURE)(9, i->user1, i->user2);
    return -2;
}
int16_t StreamRead(HIOFILE, VWHANDLE h) {
    auto* i = reinterpret_cast<Instance*>(h);
    auto emitBreak = Routine<SoEmitBreakRtn>(i, SO_EMITBREAK);
    while (i->object < script.objects) {
        Routine<SoEmitCharRtn>(i, SO_EMITCHAR)('a' + i->object, i->user1, i->user2 + script.wrongUser);
        i->object++;
        if (emitBreak(SO_BREAK_OBJECT, 0, i->user1, i->user2) & 0xFFFF) return 0;
    }
    i->object = 0;
    i->page++;
    if (script.endPages) emitBreak(i->page < script.pages ? SO_BREAK_SECTION : SO_BREAK_EOF, 0, i->user1, i->user2);
    return 0;
}
void StreamClose(HIOFILE, VWHANDLE) { Called("VwStreamClose"); }
void GetData(void* area, VWHANDLE h) {
    auto* i = reinterpret_cast<Instance*>(h);
    xpshost::StreamPosition position = {1, 0, i->page, 0, i->object, 0x10000};
    std::memcpy(area, &position, sizeof position);
}

void GetRtns(VWRTN* table, uint16_t version) {
    EXPECT_EQ(version, VW_RTNS_VERSION);
    table[VW_SLOT_STREAMOPEN] = reinterpret_cast<VWRTN>(StreamOpen);
    table[VW_SLOT_STREAMSECTION] = reinterpret_cast<VWRTN>(StreamSection);
    table[VW_SLOT_STREAMREAD] = reinterpret_cast<VWRTN>(StreamRead);
    table[VW_SLOT_STREAMCLOSE] = reinterpret_cast<VWRTN>(StreamClose);
    table[VW_SLOT_LOCALUP] = reinterpret_cast<VWRTN>(LocalUp);
    table[VW_SLOT_LOCALDOWN] = reinterpret_cast<VWRTN>(LocalDown);
    table[VW_SLOT_ALLOCPROC] = reinterpret_cast<VWRTN>(AllocProc);
    table[VW_SLOT_FREEPROC] = reinterpret_cast<VWRTN>(FreeProc);
    table[VW_SLOT_SETUSER] = reinterpret_cast<VWRTN>(SetUser);
    table[VW_SLOT_SETSORTN] = reinterpret_cast<VWRTN>(SetSoRtn);
    if (script.getData) table[VW_SLOT_GETDATA] = reinterpret_cast<VWRTN>(GetData);
}

class Lines : public xpshost::LineOutput {
public:
    void Line(std::string_view line) override { lines.emplace_back(line); }
    std::vector<std::string> lines;
};

class DriverTest : public ::testing::Test {
protected:
    void SetUp() override {
        script = Script();
        script.calls = &calls;
    }
    xpshost::StreamResult Run(bool pause = false) {
        xpshost::TraceSink sink(output);
        xpshost::StreamOptions options;
        options.pause = pause;
        options.maxSections = 50;
        options.maxReadsPerSection = 50;
        return xpshost::RunStream(GetRtns, nullptr, sink, options);
    }
    std::vector<std::string> calls;
    Lines output;
};

TEST_F(DriverTest, DrivesEveryPageInOrder) {
    xpshost::StreamResult result = Run();
    EXPECT_TRUE(result.ok());
    EXPECT_TRUE(result.reachedEnd);
    EXPECT_EQ(result.sections, 2);
    EXPECT_EQ(calls, (std::vector<std::string>{"VwAllocProc", "VwLocalUp", "VwSetUser", "VwStreamOpen",
                                                "VwStreamClose", "VwLocalDown", "VwFreeProc"}));
    EXPECT_EQ(output.lines,
              (std::vector<std::string>{"> VwStreamOpen 0", "SoEmitSectionKind 6 0 0", "> VwStreamSection 0",
                                        "SoEmitChar 97", "SoEmitBreak 10 0", "SoEmitChar 98", "SoEmitBreak 10 0",
                                        "SoEmitBreak 3 0", "> VwStreamRead 0", "SoEmitSectionKind 6 0 0",
                                        "> VwStreamSection 0", "SoEmitChar 97", "SoEmitBreak 10 0", "SoEmitChar 98",
                                        "SoEmitBreak 10 0", "SoEmitBreak 2 0", "> VwStreamRead 0", "> VwStreamClose"}));
}

TEST_F(DriverTest, PauseSendsOneObjectPerRead) {
    script.pages = 1;
    EXPECT_TRUE(Run(true).ok());
    std::vector<std::string> reads;
    for (const std::string& line : output.lines)
        if (line == "> VwStreamRead 0") reads.push_back(line);
    EXPECT_EQ(reads.size(), 3u);  // two objects, then the page end alone
}

TEST_F(DriverTest, ReadsOnAfterAFailedSection) {
    script.pages = 3;
    script.failingPage = 1;
    xpshost::StreamResult result = Run();
    EXPECT_EQ(result.sections, 3);
    EXPECT_EQ(result.failedSections, 1);
    EXPECT_TRUE(result.reachedEnd);
    EXPECT_FALSE(result.ok());
}

TEST_F(DriverTest, FailedOpenRunsNoSectionAndNoClose) {
    script.openResult = -2;
    xpshost::StreamResult result = Run();
    EXPECT_EQ(result.openResult, -2);
    EXPECT_EQ(result.sections, 0);
    EXPECT_EQ(calls, (std::vector<std::string>{"VwAllocProc", "VwLocalUp", "VwSetUser", "VwStreamOpen",
                                                "VwLocalDown", "VwFreeProc"}));
}

TEST_F(DriverTest, StopsAModuleThatNeverEndsAPage) {
    script.endPages = false;
    for (bool pause : {false, true}) {
        calls.clear();
        xpshost::StreamResult result = Run(pause);
        EXPECT_NE(result.error, "") << "pause " << pause;
        EXPECT_FALSE(result.reachedEnd);
        EXPECT_EQ(calls.back(), "VwFreeProc");  // and still closes and frees
    }
}

TEST_F(DriverTest, StopsAModuleThatNeverSendsTheEnd) {
    script.pages = 1000;
    xpshost::StreamResult result = Run();
    EXPECT_EQ(result.sections, 50);
    EXPECT_NE(result.error, "");
}

TEST_F(DriverTest, ReportsWrongUserValues) {
    script.pages = 1;
    script.wrongUser = true;
    xpshost::StreamResult result = Run();
    EXPECT_EQ(result.wrongUserValues, 2);
    EXPECT_FALSE(result.ok());
    EXPECT_EQ(output.lines[3].rfind("! wrong user values in SoEmitChar ", 0), 0u) << output.lines[3];
}

// Records where each section stands and stops after a given count.
class PositionSink : public xpshost::StreamSink {
public:
    void SectionPosition(const xpshost::StreamPosition& position) override { pages.push_back(position.pageIndex); }
    bool ContinueStream() override { return static_cast<long>(pages.size()) < stopAfter; }
    std::vector<int32_t> pages;
    long stopAfter = 1000;
};

TEST_F(DriverTest, GivesThePositionAfterEachSectionAndStopsWhenAsked) {
    script.pages = 3;
    script.getData = true;
    PositionSink sink;
    xpshost::StreamResult result = xpshost::RunStream(GetRtns, nullptr, sink);
    EXPECT_TRUE(result.ok());
    EXPECT_EQ(sink.pages, (std::vector<int32_t>{0, 1, 2}));

    calls.clear();
    sink = PositionSink();
    sink.stopAfter = 2;
    result = xpshost::RunStream(GetRtns, nullptr, sink);
    EXPECT_TRUE(result.stopped);
    EXPECT_FALSE(result.reachedEnd);
    EXPECT_EQ(result.sections, 2);
    EXPECT_EQ(calls.back(), "VwFreeProc");  // closed and freed as usual
    EXPECT_NE(std::find(calls.begin(), calls.end(), "VwStreamClose"), calls.end());

    script.getData = false;  // a module without VwGetData: no positions, the stream runs on
    sink = PositionSink();
    EXPECT_TRUE(xpshost::RunStream(GetRtns, nullptr, sink).ok());
    EXPECT_TRUE(sink.pages.empty());
}

TEST(TraceFormat, LinesOfEachRoutine) {
    Lines output;
    xpshost::TraceSink sink(output);
    SOPATHBEGIN begin = {24, 1, -2, 3, 4, 0};
    SOPOINT point = {-5, 7};
    SODRAWINGHEADER header = {48, 0, 0, 816, 1056, 96, 96, 0, 0x00FFFFFF, 1, 0, 0};
    const char16_t name[] = u"A\"\\\u00e9\U0001F600\n";
    sink.EmitDrawItem(SO_PATHBEGIN, sizeof begin, &begin);
    sink.EmitDrawItem(SO_LINETO, sizeof point, &point);
    sink.EmitDrawItem(SO_PATHEND, 0, nullptr);
    sink.EmitDrawItem(0x999, sizeof point, &point);
    sink.EmitDrawControl(SO_TEXTEND, 0, 0);
    sink.EmitDrawingHeader(&header);
    sink.DefineFont(0x10000, 1, name, 7, SO_CHARSET_UNICODE);
    sink.PutDocProperty(1, u"Title", 5);
    sink.SetTextColor(0, 0x0000FF);
    sink.SetCharSet(SO_CHARSET_UNICODE);
    sink.SetCharAttr(SO_ATTR_STYLE, SO_STYLE_BOLD, 1, 0);
    sink.SelectFont(0x10001);
    sink.EmitSpecialChar(SO_SPECIALCHAR_RUNEND);
    sink.StreamCloseReturned();
    EXPECT_EQ(output.lines, (std::vector<std::string>{
                                "SoEmitDrawItem SoPathBegin 24 24 1 -2 3 4 0",
                                "SoEmitDrawItem SoLineTo 8 -5 7",
                                "SoEmitDrawItem SoPathEnd 0",
                                "SoEmitDrawItem 0x999 8 -5 7",
                                "SoEmitDrawControl SoTextEnd 0 0",
                                "SoEmitDrawingHeader 48 0 0 816 1056 96 96 0 16777215 1 0 0",
                                "SoDefineFont 0x10000 1 \"A\\\"\\\\\\u00e9\\ud83d\\ude00\\n\" 7 0x14B00000",
                                "SoPutDocProperty 1 \"Title\"",
                                "SoSetTextColor 0 0x000000FF",
                                "SoSetCharSet 0x14B00000",
                                "SoSetCharAttr 8 2 1 0",
                                "SoSelectFont 0x10001",
                                "SoEmitSpecialChar 14",
                                "> VwStreamClose",
                            }));
}

}  // namespace
