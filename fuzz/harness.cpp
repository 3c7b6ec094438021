#include "harness.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>

#include "document/element_reader.h"
#include "filter/instance.h"
#include "glyphs/glyph_text.h"
#include "host/pkg.h"
#include "host/so.h"
#include "host/ut.h"
#include "host/vw.h"
#include "paths/path.h"
#include "support/package_writer.h"
#include "support/ttf_builder.h"
#include "winheap/heap_control.h"

extern "C" void VwGetRtns(VWRTN* table, uint16_t version);

namespace xpsfuzz {
namespace {

thread_local std::string inputName;

std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Format(const char* format, ...) {
    char buffer[512];
    va_list args;
    va_start(args, format);
    vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    return buffer;
}

// ---- The checking host ----

enum class Call { kNone, kOpen, kSection, kRead };

// Where the output stands inside one page object.
enum class Frame {
    kOutside,      // between objects
    kPath,         // after SoPathBegin
    kPoly,         // after SoPolyBegin
    kPolyPoints,   // after SoPolyPoints
    kTextOrigin,   // after SoTextOrigin
    kText,         // after SoTextBegin
    kTextEnded,    // after SoTextEnd, before special character 14
};

constexpr SOUSER kUserMix = static_cast<SOUSER>(0x5EC0DE5EC0DE5EC0ull);

struct Checker {
    Call call = Call::kNone;
    Frame frame = Frame::kOutside;
    uint32_t pauseMask = 0;
    uint32_t objectBreaks = 0;
    bool pausedThisRead = false;
    bool pageEnded = false;
    bool streamEnded = false;
    bool replayed = false;          // a position was put back: font ids may repeat, headers may be missing
    bool sectionKindSeen = false;   // in this section
    bool headerSent = false;
    bool charSetSent = false;
    bool failureReported = false;
    int32_t headerWidth = 0, headerHeight = 0;
    SOPOINT lastPoint = {0, 0};
    bool havePoint = false;  // a point was sent in this path (before it, the start depends on any transform)
    long charsSent = 0;
    long itemsSent = 0;
    std::set<uint32_t> fonts;
    std::vector<std::string>* trace = nullptr;

};

// A trace line, formatted only when a trace is kept.
#define TRACE(checker, line)                                              \
    do {                                                                  \
        if ((checker)->trace != nullptr) (checker)->trace->push_back(line); \
    } while (0)

Checker* Get(SOUSER user1, SOUSER user2, const char* routine) {
    Checker* c = reinterpret_cast<Checker*>(user1);
    if (c == nullptr || user2 != (user1 ^ kUserMix)) Fail("%s: wrong user values %#zx %#zx", routine, user1, user2);
    return c;
}

void Expect(bool condition, const char* what) {
    if (!condition) Fail("%s", what);
}

// Every output of a read: none may follow its pause or its page end.
void ReadOutput(Checker* c, const char* routine) {
    if (c->call != Call::kRead) Fail("%s outside VwStreamRead", routine);
    if (c->pausedThisRead) Fail("%s after the host paused the read", routine);
    if (c->pageEnded) Fail("%s after the page-end break", routine);
}

void SectionOutput(Checker* c, const char* routine) {
    if (c->call != Call::kSection) Fail("%s outside VwStreamSection", routine);
    if (!c->sectionKindSeen) Fail("%s before SoEmitSectionKind", routine);
    if (c->headerSent) Fail("%s after the drawing header", routine);
}

// Reads every byte the module hands over, so the sanitizers see a bad pointer.
void Touch(const void* data, size_t bytes) {
    if (bytes == 0) return;
    if (data == nullptr) Fail("null data for %zu bytes", bytes);
    volatile uint8_t sum = 0;
    const uint8_t* p = static_cast<const uint8_t*>(data);
    for (size_t i = 0; i < bytes; i++) sum = static_cast<uint8_t>(sum + p[i]);
    (void)sum;
}

std::string Narrow(const char16_t* text, uint32_t length) {
    std::string out;
    for (uint32_t i = 0; i < length; i++) {
        char16_t u = text[i];
        if (u >= 0x20 && u < 0x7F)
            out += static_cast<char>(u);
        else
            out += Format("\\u%04x", u);
    }
    return out;
}

int32_t OnEmitChar(uint16_t ch, SOUSER u1, SOUSER u2) {
    Checker* c = Get(u1, u2, "SoEmitChar");
    ReadOutput(c, "SoEmitChar");
    Expect(c->frame == Frame::kText, "SoEmitChar outside SoTextBegin/SoTextEnd");
    c->charsSent++;
    TRACE(c, Format("Char %u", ch));
    return 0;
}

int32_t OnEmitSpecialChar(uint16_t code, SOUSER u1, SOUSER u2) {
    Checker* c = Get(u1, u2, "SoEmitSpecialChar");
    ReadOutput(c, "SoEmitSpecialChar");
    if (code != SO_SPECIALCHAR_RUNEND) Fail("SoEmitSpecialChar %u", code);
    Expect(c->frame == Frame::kTextEnded, "special character 14 not right after SoTextEnd");
    c->frame = Frame::kOutside;
    TRACE(c, "SpecialChar 14");
    return 0;
}

int32_t OnEmitBreak(uint16_t kind, uint32_t zero, SOUSER u1, SOUSER u2) {
    Checker* c = Get(u1, u2, "SoEmitBreak");
    ReadOutput(c, "SoEmitBreak");
    if (zero != 0) Fail("SoEmitBreak %u with %u", kind, zero);
    if (c->frame != Frame::kOutside) Fail("SoEmitBreak %u inside a page object", kind);
    TRACE(c, Format("Break %u", kind));
    switch (kind) {
        case SO_BREAK_OBJECT: {
            int32_t answer = (c->pauseMask >> (c->objectBreaks++ % 32)) & 1;
            c->pausedThisRead = answer != 0;
            // An answer whose low 16 bits are zero must not pause.
            return answer ? 1 : 0x10000;
        }
        case SO_BREAK_SECTION:
            c->pageEnded = true;
            return 0;
        case SO_BREAK_EOF:
            c->pageEnded = true;
            c->streamEnded = true;
            return 0;
        default:
            Fail("SoEmitBreak kind %u", kind);
    }
}

int32_t OnEmitSectionKind(uint32_t kind, uint32_t zero1, uint32_t zero2, SOUSER u1, SOUSER u2) {
    Checker* c = Get(u1, u2, "SoEmitSectionKind");
    if (c->call != Call::kSection) Fail("SoEmitSectionKind outside VwStreamSection");
    if (c->sectionKindSeen) Fail("SoEmitSectionKind twice in a section");
    if (kind != SO_SECTIONKIND_DRAWING || zero1 != 0 || zero2 != 0)
        Fail("SoEmitSectionKind %u %u %u", kind, zero1, zero2);
    c->sectionKindSeen = true;
    TRACE(c, "SectionKind 6");
    return 0;
}

int32_t OnReportFailure(uint16_t code, SOUSER u1, SOUSER u2) {
    Checker* c = Get(u1, u2, "SoReportFailure");
    SectionOutput(c, "SoReportFailure");
    if (code != SO_FAILURE_SECTION) Fail("SoReportFailure %u", code);
    if (c->failureReported) Fail("SoReportFailure twice in a section");
    c->failureReported = true;
    TRACE(c, "Failure 9");
    return 0;
}

int32_t OnSelectFont(uint32_t fontId, SOUSER u1, SOUSER u2) {
    Checker* c = Get(u1, u2, "SoSelectFont");
    ReadOutput(c, "SoSelectFont");
    Expect(c->frame == Frame::kText, "SoSelectFont outside a text");
    if (!c->fonts.count(fontId)) Fail("SoSelectFont %#x: no such font was defined", fontId);
    TRACE(c, Format("SelectFont %#x", fontId));
    return 0;
}

int32_t OnEmitDrawingHeader(const void* data, SOUSER u1, SOUSER u2) {
    Checker* c = Get(u1, u2, "SoEmitDrawingHeader");
    SectionOutput(c, "SoEmitDrawingHeader");
    Touch(data, sizeof(SODRAWINGHEADER));
    SODRAWINGHEADER h;
    memcpy(&h, data, sizeof h);
    if (h.size != 48 || h.left != 0 || h.top != 0 || h.unitsPerInchX != 96 || h.unitsPerInchY != 96 ||
        h.reserved1 != 0 || h.background != 0x00FFFFFF || h.one != 1 || h.reserved2 != 0 || h.reserved3 != 0)
        Fail("a drawing header with wrong fixed fields");
    c->headerSent = true;
    c->headerWidth = h.width;
    c->headerHeight = h.height;
    TRACE(c, Format("Header %d %d", h.width, h.height));
    return 0;
}

SOPOINT PointAt(const void* data, size_t index) {
    SOPOINT point;
    memcpy(&point, static_cast<const uint8_t*>(data) + index * sizeof point, sizeof point);
    return point;
}

void ExpectSize(uint16_t code, uint16_t size, const void* data, uint16_t wanted) {
    if (size != wanted) Fail("draw item %#x with size %u, not %u", code, size, wanted);
    if (wanted == 0 && data != nullptr) Fail("draw item %#x without data has a pointer", code);
    Touch(data, size);
}

int32_t OnEmitDrawItem(uint16_t code, uint16_t size, const void* data, SOUSER u1, SOUSER u2) {
    Checker* c = Get(u1, u2, "SoEmitDrawItem");
    ReadOutput(c, "SoEmitDrawItem");
    c->itemsSent++;
    const bool tracing = c->trace != nullptr;
    std::string line = tracing ? Format("Item %#x", code) : std::string();
    switch (code) {
        case SO_PATHBEGIN: {
            ExpectSize(code, size, data, sizeof(SOPATHBEGIN));
            Expect(c->frame == Frame::kOutside, "SoPathBegin inside a page object");
            SOPATHBEGIN begin;
            memcpy(&begin, data, sizeof begin);
            if (begin.size != 24 || begin.left != 0 || begin.top != 0 || begin.reserved != 0)
                Fail("SoPathBegin with wrong fixed fields");
            if (c->headerSent && !c->replayed && (begin.right != c->headerWidth || begin.bottom != c->headerHeight))
                Fail("SoPathBegin bounds %d %d, the page is %d %d", begin.right, begin.bottom, c->headerWidth,
                     c->headerHeight);
            c->frame = Frame::kPath;
            c->havePoint = false;
            if (tracing) line += Format(" %d %d", begin.right, begin.bottom);
            break;
        }
        case SO_MOVETO:
        case SO_LINETO:
            ExpectSize(code, size, data, sizeof(SOPOINT));
            Expect(c->frame == Frame::kPath, "a move or line outside a path figure");
            c->lastPoint = PointAt(data, 0);
            c->havePoint = true;
            if (tracing) line += Format(" %d %d", c->lastPoint.x, c->lastPoint.y);
            break;
        case SO_POLYBEGIN: {
            ExpectSize(code, size, data, sizeof(SOPOLYBEGIN));
            Expect(c->frame == Frame::kPath, "SoPolyBegin outside a path");
            SOPOLYBEGIN begin;
            memcpy(&begin, data, sizeof begin);
            if (begin.kind != SO_POLYBEZIER || begin.count != 4) Fail("SoPolyBegin %u %u", begin.kind, begin.count);
            c->frame = Frame::kPoly;
            break;
        }
        case SO_POLYPOINTS: {
            ExpectSize(code, size, data, 4 * sizeof(SOPOINT));
            Expect(c->frame == Frame::kPoly, "SoPolyPoints not right after SoPolyBegin");
            SOPOINT start = PointAt(data, 0);
            if (c->havePoint && (start.x != c->lastPoint.x || start.y != c->lastPoint.y))
                Fail("a curve starts at %d %d, the current point is %d %d", start.x, start.y, c->lastPoint.x,
                     c->lastPoint.y);
            for (int i = 0; tracing && i < 4; i++) line += Format(" %d %d", PointAt(data, i).x, PointAt(data, i).y);
            c->lastPoint = PointAt(data, 3);
            c->havePoint = true;
            c->frame = Frame::kPolyPoints;
            break;
        }
        case SO_POLYEND:
            ExpectSize(code, size, data, 0);
            Expect(c->frame == Frame::kPolyPoints, "SoPolyEnd not right after SoPolyPoints");
            c->frame = Frame::kPath;
            break;
        case SO_CLOSEFIGURE:
            ExpectSize(code, size, data, 0);
            Expect(c->frame == Frame::kPath, "SoCloseFigure outside a path");
            break;
        case SO_PATHEND:
            ExpectSize(code, size, data, 0);
            Expect(c->frame == Frame::kPath, "SoPathEnd without SoPathBegin, or inside a curve");
            c->frame = Frame::kOutside;
            break;
        case SO_TEXTORIGIN: {
            ExpectSize(code, size, data, sizeof(SOTEXTORIGIN));
            Expect(c->frame == Frame::kOutside, "SoTextOrigin inside a page object");
            SOTEXTORIGIN origin;
            memcpy(&origin, data, sizeof origin);
            if (origin.alignment != 24 || origin.reserved != 0) Fail("SoTextOrigin with wrong fixed fields");
            if (tracing) line += Format(" %d %d", origin.x, origin.y);
            c->frame = Frame::kTextOrigin;
            break;
        }
        default:
            Fail("unknown draw item %#x (size %u)", code, size);
    }
    TRACE(c, std::move(line));
    return 0;
}

int32_t OnEmitDrawControl(uint16_t code, uint32_t zero1, uint32_t zero2, SOUSER u1, SOUSER u2) {
    Checker* c = Get(u1, u2, "SoEmitDrawControl");
    ReadOutput(c, "SoEmitDrawControl");
    if (zero1 != 0 || zero2 != 0) Fail("SoEmitDrawControl %#x %u %u", code, zero1, zero2);
    if (code == SO_TEXTBEGIN) {
        Expect(c->frame == Frame::kTextOrigin, "SoTextBegin not right after SoTextOrigin");
        c->frame = Frame::kText;
    } else if (code == SO_TEXTEND) {
        Expect(c->frame == Frame::kText, "SoTextEnd without SoTextBegin");
        c->frame = Frame::kTextEnded;
    } else {
        Fail("unknown draw control %#x", code);
    }
    TRACE(c, Format("Control %#x", code));
    return 0;
}

int32_t OnSetTextColor(uint32_t zero, uint32_t colour, SOUSER u1, SOUSER u2) {
    Checker* c = Get(u1, u2, "SoSetTextColor");
    ReadOutput(c, "SoSetTextColor");
    Expect(c->frame == Frame::kText, "SoSetTextColor outside a text");
    if (zero != 0 || colour > 0x00FFFFFF) Fail("SoSetTextColor %u %#x", zero, colour);
    TRACE(c, Format("TextColor %#x", colour));
    return 0;
}

int32_t OnSetCharSet(uint32_t charSet, SOUSER u1, SOUSER u2) {
    Checker* c = Get(u1, u2, "SoSetCharSet");
    SectionOutput(c, "SoSetCharSet");
    if (charSet != SO_CHARSET_UNICODE) Fail("SoSetCharSet %#x", charSet);
    if (c->charSetSent) Fail("SoSetCharSet twice in a section");
    c->charSetSent = true;
    TRACE(c, "CharSet");
    return 0;
}

int32_t OnSetCharAttr(uint32_t attribute, uint32_t value, uint32_t onOff, uint32_t zero, SOUSER u1, SOUSER u2) {
    Checker* c = Get(u1, u2, "SoSetCharAttr");
    ReadOutput(c, "SoSetCharAttr");
    Expect(c->frame == Frame::kText, "SoSetCharAttr outside a text");
    bool size = attribute == SO_ATTR_SIZE && onOff == 0;
    bool style = attribute == SO_ATTR_STYLE && (value == SO_STYLE_BOLD || value == SO_STYLE_ITALIC) && onOff <= 1;
    if (zero != 0 || !(size || style)) Fail("SoSetCharAttr %u %u %u %u", attribute, value, onOff, zero);
    TRACE(c, Format("CharAttr %u %u %u", attribute, value, onOff));
    return 0;
}

int32_t OnDefineFont(uint32_t fontId, uint16_t one, const char16_t* name, uint32_t length, uint32_t charSet,
                     SOUSER u1, SOUSER u2) {
    Checker* c = Get(u1, u2, "SoDefineFont");
    SectionOutput(c, "SoDefineFont");
    if (one != 1 || charSet != SO_CHARSET_UNICODE) Fail("SoDefineFont with %u and %#x", one, charSet);
    if (fontId < FIRST_FONT_ID) Fail("SoDefineFont id %#x", fontId);
    if (length > 0xFFFF) Fail("SoDefineFont with a name of %u units", length);  // a name record's length is 16-bit
    if (length > 0 && name == nullptr) Fail("SoDefineFont: null name of %u units", length);
    Touch(name, length * sizeof(char16_t));
    if (!c->fonts.insert(fontId).second && !c->replayed) Fail("SoDefineFont id %#x given twice", fontId);
    TRACE(c, Format("DefineFont %#x ", fontId) + (name ? Narrow(name, length) : std::string("null")));
    return 0;
}

int32_t OnPutDocProperty(uint32_t id, const char16_t* value, uint32_t length, SOUSER u1, SOUSER u2) {
    Checker* c = Get(u1, u2, "SoPutDocProperty");
    SectionOutput(c, "SoPutDocProperty");
    if (id < PKG_PROP_TITLE || id > PKG_PROP_LASTPRINTED) Fail("SoPutDocProperty id %u", id);
    if (length > 0 && value == nullptr) Fail("SoPutDocProperty: null value of %u units", length);
    Touch(value, static_cast<size_t>(length) * sizeof(char16_t));
    TRACE(c, Format("Property %u ", id) + (value ? Narrow(value, length) : std::string("null")));
    return 0;
}

template <typename F>
SORTN AsRoutine(F* f) {
    return reinterpret_cast<SORTN>(f);
}

// The module's entry points.
struct Module {
    VWRTN table[VW_TABLE_SLOTS] = {};
    Module() { VwGetRtns(table, VW_RTNS_VERSION); }
    template <typename Fn>
    Fn Entry(int slot) const {
        return reinterpret_cast<Fn>(table[slot]);
    }
};

const Module& TheModule() {
    static const Module module;
    return module;
}

void InstallRoutines(const Module& m, VWHANDLE inst, Checker* checker) {
    uintptr_t location = 0;
    m.Entry<VwLocalUpFn>(VW_SLOT_LOCALUP)(3, &location, inst);
    if (location != 3) Fail("VwLocalUp did not store the value");
    auto set = m.Entry<VwSetSoRtnFn>(VW_SLOT_SETSORTN);
    set(SO_EMITCHAR, AsRoutine(OnEmitChar), inst);
    set(SO_EMITSPECIALCHAR, AsRoutine(OnEmitSpecialChar), inst);
    set(SO_EMITBREAK, AsRoutine(OnEmitBreak), inst);
    set(SO_EMITSECTIONKIND, AsRoutine(OnEmitSectionKind), inst);
    set(SO_REPORTFAILURE, AsRoutine(OnReportFailure), inst);
    set(SO_SELECTFONT, AsRoutine(OnSelectFont), inst);
    set(SO_EMITDRAWINGHEADER, AsRoutine(OnEmitDrawingHeader), inst);
    set(SO_EMITDRAWITEM, AsRoutine(OnEmitDrawItem), inst);
    set(SO_EMITDRAWCONTROL, AsRoutine(OnEmitDrawControl), inst);
    set(SO_SETTEXTCOLOR, AsRoutine(OnSetTextColor), inst);
    set(SO_SETCHARSET, AsRoutine(OnSetCharSet), inst);
    set(SO_SETCHARATTR, AsRoutine(OnSetCharAttr), inst);
    set(SO_DEFINEFONT, AsRoutine(OnDefineFont), inst);
    set(SO_PUTDOCPROPERTY, AsRoutine(OnPutDocProperty), inst);
    SOUSER user1 = reinterpret_cast<SOUSER>(checker);
    m.Entry<VwSetUserFn>(VW_SLOT_SETUSER)(user1, user1 ^ kUserMix, inst);
}

bool StreamStateClear(VWHANDLE inst) {
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(inst);
    for (size_t i = 0; i < STREAM_STATE_SIZE; i++)
        if (bytes[i] != 0) return false;
    return true;
}

// Bounds on the work of one stream: a host that has seen enough closes it.
constexpr long kMaxSections = 4096;
constexpr long kMaxReads = 1L << 20;

// A small random source for the replays, from the seed.
struct Random {
    uint32_t state;
    uint32_t Next() {
        state = state * 1664525u + 1013904223u;
        return state >> 8;
    }
};

void BeginSection(Checker& c) {
    c.call = Call::kSection;
    c.sectionKindSeen = c.headerSent = c.charSetSent = c.failureReported = false;
}

// One stream on an allocated instance, from VwStreamOpen to VwStreamClose.
void OneStream(const Module& m, VWHANDLE inst, HIOFILE file, const StreamChoices& choices, Checker& c,
               StreamRun& run, bool keepTrace) {
    std::vector<std::string> scratch;
    c.trace = keepTrace ? &scratch : nullptr;
    c.pauseMask = choices.pauseMask;
    c.objectBreaks = 0;
    c.replayed = false;
    c.streamEnded = false;
    c.fonts.clear();
    c.itemsSent = c.charsSent = 0;

    SOFILTERINFO info;
    memset(&info, 0xA5, sizeof info);
    c.call = Call::kOpen;
    run.openResult = m.Entry<VwStreamOpenFn>(VW_SLOT_STREAMOPEN)(file, 7, 0, &info, inst);
    c.call = Call::kNone;
    if (info.sectionKind != SO_SECTIONKIND_DRAWING || info.charSet != SO_CHARSET_UNICODE ||
        info.notWritten != 0xA5A5A5A5u || strcmp(info.formatName, "Microsoft XML Paper Spec") != 0)
        Fail("VwStreamOpen filled the filter information wrongly");
    if (!scratch.empty()) Fail("VwStreamOpen called output routines (%s)", scratch[0].c_str());
    if (run.openResult != 0) {
        if (run.openResult != XPS_UNUSABLE) Fail("VwStreamOpen returned %d", run.openResult);
        if (!StreamStateClear(inst) || inst->pageScope != nullptr)
            Fail("a failed VwStreamOpen left stream state behind");
        return;
    }

    auto getData = m.Entry<VwGetDataFn>(VW_SLOT_GETDATA);
    auto setData = m.Entry<VwSetDataFn>(VW_SLOT_SETDATA);
    auto section = m.Entry<VwStreamSectionFn>(VW_SLOT_STREAMSECTION);
    auto read = m.Entry<VwStreamReadFn>(VW_SLOT_STREAMREAD);

    StreamPosition start;
    getData(&start, inst);
    if (start.propertiesSent != 0 || start.documentIndex != 0 || start.pageIndex != 0 || start.spare != 0 ||
        start.objectIndex != 0 || start.nextFontId != FIRST_FONT_ID)
        Fail("the stream position after VwStreamOpen is not 0 0 0 0 0 0x10000");

    Random random{choices.seed};
    StreamPosition saved[4];
    int savedCount = 0;
    unsigned replaysLeft = choices.replays;
    StreamPosition firstSection = {};
    long reads = 0;
    auto save = [&](const StreamPosition& position) {
        if (savedCount < 4)
            saved[savedCount++] = position;
        else
            saved[random.Next() % 4] = position;
    };
    auto replay = [&]() {
        if (replaysLeft == 0 || savedCount == 0 || random.Next() % 4 != 0) return;
        replaysLeft--;
        setData(&saved[random.Next() % savedCount], inst);
        c.replayed = true;
        c.streamEnded = false;
    };

    // Sections, each read to its end, until break 2.
    while (!c.streamEnded || replaysLeft > 0) {
        if (c.streamEnded) {
            // Only a replay can go on after the end.
            replay();
            if (c.streamEnded) break;
        } else {
            replay();
        }
        if (run.sections == kMaxSections || (choices.stopAfter != 0 && run.sections == choices.stopAfter)) break;
        StreamPosition before;
        getData(&before, inst);
        save(before);

        scratch.clear();
        BeginSection(c);
        int16_t result = section(file, inst);
        c.call = Call::kNone;
        run.sections++;
        if (result != 0) run.failedSections++;
        if (!c.sectionKindSeen) Fail("VwStreamSection sent no SoEmitSectionKind");
        if ((result != 0) != c.failureReported) Fail("VwStreamSection returned %d; failure reported: %d", result,
                                                     c.failureReported);
        if (result == 0 && !c.headerSent) Fail("a section without a drawing header returned 0");
        if (run.sections == 1) getData(&firstSection, inst);

        // Read also after a failed section, as a host that goes on does.
        c.pageEnded = false;
        while (!c.pageEnded) {
            if (++reads > kMaxReads) break;
            c.call = Call::kRead;
            c.pausedThisRead = false;
            int16_t readResult = read(file, inst);
            c.call = Call::kNone;
            if (readResult != 0) Fail("VwStreamRead returned %d", readResult);
            if (c.frame != Frame::kOutside) Fail("VwStreamRead returned inside a page object");
            if (!c.pageEnded && !c.pausedThisRead) Fail("VwStreamRead returned before the page end, unpaused");
            if (c.pageEnded) break;
            if (choices.midPageSaves && random.Next() % 2 == 0) {
                StreamPosition now;
                getData(&now, inst);
                save(now);
            }
        }
        if (keepTrace) run.sectionTraces.push_back(scratch);
        if (reads > kMaxReads) break;
    }
    run.reachedEnd = c.streamEnded;
    run.drawItems = c.itemsSent;
    run.characters = c.charsSent;
    run.fontsDefined = long(c.fonts.size());

    // The first page once more: it is sent from the page model as it was.
    if (choices.replayFirstAtEnd && c.streamEnded && run.sections > 0) {
        setData(&firstSection, inst);
        c.replayed = true;
        c.streamEnded = false;
        scratch.clear();
        BeginSection(c);
        section(file, inst);
        c.call = Call::kNone;
        c.pageEnded = false;
        for (long n = 0; !c.pageEnded && n < kMaxReads; n++) {
            c.call = Call::kRead;
            c.pausedThisRead = false;
            read(file, inst);
            c.call = Call::kNone;
        }
        if (keepTrace) run.sectionTraces.push_back(scratch);
    }

    m.Entry<VwStreamCloseFn>(VW_SLOT_STREAMCLOSE)(file, inst);
    if (!StreamStateClear(inst) || inst->pageScope != nullptr) Fail("VwStreamClose left stream state behind");
    c.trace = nullptr;
}

}  // namespace

void SetInputName(const std::string& name) { inputName = name; }

void Fail(const char* format, ...) {
    va_list args;
    va_start(args, format);
    fprintf(stderr, "\n*** xpsfuzz check failed%s%s: ", inputName.empty() ? "" : " on ", inputName.c_str());
    vfprintf(stderr, format, args);
    fprintf(stderr, "\n");
    va_end(args);
    abort();
}

StreamChoices DecodeChoices(const uint8_t* b) {
    StreamChoices choices;
    choices.pauseMask = uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
    choices.replays = b[4] & 7;
    choices.midPageSaves = (b[4] & 8) != 0;
    choices.stopAfter = b[4] >> 4;
    // A whole stream makes a few hundred heap calls: ten bits reach them all.
    choices.failAt = long(b[5]) | long(b[6] & 0x03) << 8;
    choices.fidelity = (b[6] >> 2) & UT_FIDELITY_ALL;
    choices.failEveryAfter = (b[6] & 0x80) != 0;
    choices.twice = (b[7] & 1) != 0;
    choices.partBuffer = (b[7] & 2) ? 1 : 0;
    choices.seed = b[7] >> 2;
    return choices;
}

StreamRun RunStream(const uint8_t* package, size_t size, const StreamChoices& choices, bool keepTrace) {
    const Module& m = TheModule();
    StreamRun run;
    long liveBefore = XpsHeapLiveBlocks();
    if (choices.partBuffer != 0) {
        UTSetGlobalOption(UT_OPTION_PARTBUFFER, &choices.partBuffer, sizeof choices.partBuffer);
        // With the small buffer, every binary part is also inflated as far
        // as it is read, not whole at opening.
        PKGSetWholePartSize(1);
    }
    if (choices.fidelity != 0) UTSetGlobalOption(UT_OPTION_FIDELITY, &choices.fidelity, sizeof choices.fidelity);
    HIOFILE file = PKGOpenMemoryIO(package, size);
    if (file == nullptr) Fail("PKGOpenMemoryIO failed");
    if (choices.failAt > 0) XpsHeapFailAt(choices.failAt, choices.failEveryAfter ? 1 : 0);

    Checker checker;
    VWHANDLE inst = m.Entry<VwAllocProcFn>(VW_SLOT_ALLOCPROC)();
    run.allocated = inst != nullptr;
    if (inst != nullptr) {
        InstallRoutines(m, inst, &checker);
        OneStream(m, inst, file, choices, checker, run, keepTrace);
        if (choices.twice && choices.failAt == 0) {
            // The same stream again on the same instance must send the same.
            StreamRun again;
            OneStream(m, inst, file, choices, checker, again, keepTrace);
            if (again.openResult != run.openResult || again.sections != run.sections ||
                again.failedSections != run.failedSections || again.sectionTraces != run.sectionTraces)
                Fail("a second stream on the same instance sent something else");
        }
        uintptr_t location = 1;
        m.Entry<VwLocalDownFn>(VW_SLOT_LOCALDOWN)(0, &location);
        m.Entry<VwFreeProcFn>(VW_SLOT_FREEPROC)(inst);
    }
    XpsHeapFailAt(0, 0);
    file->Close(file);
    if (choices.partBuffer != 0) {
        UTSetGlobalOption(UT_OPTION_PARTBUFFER, nullptr, 0);
        PKGSetWholePartSize(0);
    }
    if (choices.fidelity != 0) UTSetGlobalOption(UT_OPTION_FIDELITY, nullptr, 0);
    if (choices.checkHeap && XpsHeapLiveBlocks() != liveBefore)
        Fail("%ld heap blocks are left after the stream", XpsHeapLiveBlocks() - liveBefore);
    return run;
}

std::vector<std::string> Flatten(const StreamRun& run) {
    std::vector<std::string> lines;
    for (const auto& section : run.sectionTraces) lines.insert(lines.end(), section.begin(), section.end());
    return lines;
}

std::u16string ToUnits(const uint8_t* data, size_t size) {
    std::u16string units;
    units.reserve(size + 1);
    for (size_t i = 0; i < size; i++) {
        char16_t unit = data[i];
        if (data[i] >= 0x80 && i + 1 < size) {
            unit = char16_t((data[i] & 0x7F) << 8 | data[i + 1]);
            i++;
        }
        if (unit != 0) units.push_back(unit);
    }
    units.push_back(0);
    return units;
}

// ---- Targets over whole streams ----

int FuzzPackage(const uint8_t* data, size_t size) {
    if (size < kControlBytes) return 0;
    StreamChoices choices = DecodeChoices(data);
    RunStream(data + kControlBytes, size - kControlBytes, choices, choices.twice);
    return 0;
}

namespace {

constexpr const char* kFontGuid = "0123ABCD-4567-89EF-0123-456789ABCDEF";

// Fonts the page markup can name: a plain one and an obfuscated one.
const std::vector<xpstest::ZipEntry>& PageResources() {
    static const std::vector<xpstest::ZipEntry> resources = [] {
        xpstest::FontOptions options;
        options.names = {xpstest::FontName{3, 1, 0x409, 1, xpstest::Utf16BE(u"Fuzz Sans")}};
        std::string font = xpstest::MakeTrueType(options);
        return std::vector<xpstest::ZipEntry>{
            {"Resources/Fonts/font.ttf", font, false},
            {std::string("Resources/Fonts/") + kFontGuid + ".odttf", xpstest::ObfuscateFont(font, kFontGuid), false},
        };
    }();
    return resources;
}

// What only the first parse of a page sends: font definitions and its
// failure; and what only the stream's first section sends.
bool IsOutputOfFirstSectionOnly(const std::string& line) {
    return line.rfind("DefineFont", 0) == 0 || line.rfind("Property", 0) == 0 || line == "CharSet" ||
           line == "Failure 9";
}

}  // namespace

int FuzzPage(const uint8_t* data, size_t size) {
    // Pages of one document, separated by the marker.
    static const std::string marker = "<!--page-->";
    std::string markup(reinterpret_cast<const char*>(data), size);
    std::vector<std::string> pages;
    for (size_t at = 0;;) {
        size_t next = markup.find(marker, at);
        pages.push_back(markup.substr(at, next == std::string::npos ? std::string::npos : next - at));
        if (next == std::string::npos || pages.size() == 4) break;
        at = next + marker.size();
    }
    std::string package = xpstest::MakeXps({pages}, PageResources());
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(package.data());

    StreamChoices plain;
    plain.replayFirstAtEnd = true;
    StreamRun a = RunStream(bytes, package.size(), plain, true);
    StreamChoices paused;
    paused.pauseMask = 0xFFFFFFFFu;
    StreamRun b = RunStream(bytes, package.size(), paused, true);

    // Pausing after every object changes how the output is cut into reads, nothing else.
    std::vector<std::string> withoutReplay = Flatten(a);
    if (a.reachedEnd && !a.sectionTraces.empty())
        withoutReplay.resize(withoutReplay.size() - a.sectionTraces.back().size());
    if (a.openResult != b.openResult || withoutReplay != Flatten(b))
        Fail("pausing after every object changed the output");

    // The same pages drawn the way they look: checked, compared with nothing.
    StreamChoices faithful;
    faithful.fidelity = UT_FIDELITY_ALL;
    faithful.pauseMask = 0x0F0F0F0Fu;
    faithful.replays = 2;
    RunStream(bytes, package.size(), faithful, false);

    // The first page shown again looks as it did, without the stream's first-time output.
    if (a.reachedEnd && a.sectionTraces.size() >= 2) {
        std::vector<std::string> first, again;
        for (const std::string& line : a.sectionTraces.front())
            if (!IsOutputOfFirstSectionOnly(line)) first.push_back(line);
        for (const std::string& line : a.sectionTraces.back())
            if (!IsOutputOfFirstSectionOnly(line)) again.push_back(line);
        if (first != again) {
            size_t i = 0;
            while (i < first.size() && i < again.size() && first[i] == again[i]) i++;
            Fail("the first page sent again differs from its first sending at line %zu: \"%s\" / \"%s\"", i,
                 i < first.size() ? first[i].c_str() : "-", i < again.size() ? again[i].c_str() : "-");
        }
    }
    return 0;
}

int FuzzFont(const uint8_t* data, size_t size) {
    std::string font(reinterpret_cast<const char*>(data), size);
    std::string odttf = std::string("/Resources/Fonts/") + kFontGuid + ".odttf";
    std::string page = xpstest::FixedPage(
        "<Glyphs FontUri=\"/Resources/Fonts/font.ttf\" FontRenderingEmSize=\"12\" OriginX=\"1\" OriginY=\"2\" "
        "UnicodeString=\"a\"/>"
        "<Glyphs FontUri=\"" + odttf + "\" FontRenderingEmSize=\"12\" OriginX=\"1\" OriginY=\"2\" UnicodeString=\"b\"/>"
        "<Glyphs FontUri=\"../../../Resources/Fonts/font.ttf\" FontRenderingEmSize=\"9\" UnicodeString=\"c\"/>");
    std::string package = xpstest::MakeXps(
        {{page}}, {{"Resources/Fonts/font.ttf", font, false},
                   {odttf.substr(1), xpstest::ObfuscateFont(font, kFontGuid), false}});
    StreamChoices choices;
    choices.partBuffer = size & 1 ? 1 : 0;  // a 1 KiB part buffer makes the reader refill often
    StreamRun run = RunStream(reinterpret_cast<const uint8_t*>(package.data()), package.size(), choices, true);
    long defined = 0;
    for (const std::string& line : Flatten(run))
        if (line.rfind("DefineFont", 0) == 0) defined++;
    if (defined > 3) Fail("%ld fonts defined for three font references", defined);
    return 0;
}

// ---- The XML reader alone ----

namespace {

// An I/O object over bytes that are not handed out whole: no IOQUERY_MEMORY,
// and each Read gives at most a few bytes.
struct ChunkedIo {
    IOFILE io;
    const uint8_t* data;
    size_t size;
    size_t at;
};

ChunkedIo* Self(HIOFILE io) { return reinterpret_cast<ChunkedIo*>(io); }

IOERR ChunkClose(HIOFILE) { return IOERR_OK; }
IOERR ChunkRead(HIOFILE io, uint8_t* destination, uint32_t count, uint32_t* got) {
    ChunkedIo* s = Self(io);
    size_t n = std::min<size_t>({count, s->size - s->at, 7});
    memcpy(destination, s->data + s->at, n);
    s->at += n;
    *got = static_cast<uint32_t>(n);
    return n == 0 && count != 0 ? IOERR_EOF : IOERR_OK;
}
IOERR ChunkWrite(HIOFILE, const uint8_t*, uint32_t, uint32_t* put) {
    *put = 0;
    return IOERR_IO;
}
IOERR ChunkSeek64(HIOFILE io, uint16_t origin, int64_t position) {
    ChunkedIo* s = Self(io);
    int64_t base = origin == IOSEEK_SET ? 0 : origin == IOSEEK_CUR ? int64_t(s->at) : int64_t(s->size);
    if (origin > IOSEEK_END || base + position < 0) return IOERR_BADPARAM;
    s->at = std::min<size_t>(size_t(base + position), s->size);
    return IOERR_OK;
}
IOERR ChunkSeek(HIOFILE io, uint16_t origin, uint32_t position) {
    return ChunkSeek64(io, origin, origin == IOSEEK_SET ? int64_t(position) : int64_t(int32_t(position)));
}
IOERR ChunkTell64(HIOFILE io, int64_t* position) {
    *position = int64_t(Self(io)->at);
    return IOERR_OK;
}
IOERR ChunkTell(HIOFILE io, uint32_t* position) {
    *position = uint32_t(Self(io)->at);
    return IOERR_OK;
}
IOERR ChunkQuery(HIOFILE, uint32_t selector, void*) { return selector == IOQUERY_64BIT ? IOERR_OK : IOERR_UNKNOWN; }
IOERR ChunkDuplicate(HIOFILE, HIOFILE*) { return IOERR_BADPARAM; }

std::string Units(const char16_t* text, uint32_t length, const char* what) {
    if (length == 0) return "";
    if (text == nullptr) Fail("%s: null text of %u units", what, length);
    if (text[length - 1] != 0) Fail("%s: the last of %u units is not the terminating zero", what, length);
    for (uint32_t i = 0; i + 1 < length; i++)
        if (text[i] == 0) Fail("%s: a zero inside the text", what);
    return Narrow(text, length - 1);
}

const UTXMLTAGMAP kRelationshipMap[] = {{1, "Relationship"}, {2, "Relationships"}};

// Every tag and attribute the reader hands out, one line each.
std::vector<std::string> ReadAll(HIOFILE io, size_t inputSize) {
    std::vector<std::string> out;
    alignas(8) uint8_t state[UTXML_STATE_SIZE];
    memset(state, 0, sizeof state);
    int16_t result = UTXMLInit(state, io);
    out.push_back(Format("Init %d", result));
    if (result == UTXML_OK) {
        if (UTXMLAddTagMap(state, UTXML_NS_XPS_URI, UTXML_NS_XPS, UTXML_NS_XPS, PageTagMap, 26) != UTXML_OK ||
            UTXMLAddTagMap(state, "http://schemas.openxmlformats.org/package/2006/relationships", 2000, 2001,
                           kRelationshipMap, 2) != UTXML_OK)
            Fail("UTXMLAddTagMap refused a map");
        std::vector<UTXMLTAG> open;
        long limit = 4 * long(inputSize) + 64;
        for (long n = 0;; n++) {
            if (n > limit) Fail("the XML reader handed out more records than the input can hold");
            UTXMLTAG tag;
            memset(&tag, 0xCC, sizeof tag);
            result = UTXMLReadNextTag(state, &tag, 0);
            if (result == UTXML_AGAIN) continue;
            if (result != UTXML_OK) {
                out.push_back(Format("Result %d", result));
                if (result == UTXML_END && !open.empty()) Fail("UTXML_END with %zu elements open", open.size());
                if (result < UTXML_END || result > UTXML_FULL) Fail("UTXMLReadNextTag returned %d", result);
                break;
            }
            bool end = (tag.flags & UTXML_ENDTAG) != 0;
            out.push_back(Format("%s %u %u %u", end ? "End" : "Start", tag.match, tag.tagId, tag.namespaceId));
            if (end) {
                if (open.empty()) Fail("an end tag with nothing open");
                const UTXMLTAG& top = open.back();
                if (top.match != tag.match || top.tagId != tag.tagId || top.namespaceId != tag.namespaceId)
                    Fail("an end tag (match %u) that does not close the open element (match %u)", tag.match,
                         top.match);
                open.pop_back();
                continue;
            }
            open.push_back(tag);
            for (const char* name : {"Name", "Data", "Source", "FontUri", "UnicodeString", "Type"}) {
                const char16_t* value = nullptr;
                uint32_t length = 0;
                int16_t got = UTXMLGetAttribute(state, UTXML_NS_XPS, name, &value, &length);
                if (got == UTXML_OK)
                    out.push_back(std::string("Get ") + name + " " + Units(value, length, name));
                else if (got != UTXML_NOATTRIBUTE)
                    out.push_back(Format("Get %s: %d", name, got));
            }
            for (int a = 0;; a++) {
                if (a > 4096) Fail("UTXMLGetNextAttribute does not end");
                uint32_t ns = 0, length = 0;
                const char16_t* name = nullptr;
                const char16_t* value = nullptr;
                uint64_t reserved = 0;
                int16_t got = UTXMLGetNextAttribute(state, &ns, &name, &value, &reserved, &length);
                if (got == UTXML_NOATTRIBUTE) break;
                if (got != UTXML_OK) {
                    out.push_back(Format("Next: %d", got));
                    break;
                }
                if (name == nullptr) Fail("an attribute without a name");
                uint32_t nameLength = 0;
                while (name[nameLength] != 0) nameLength++;
                std::string line = Format("Attr %u ", ns) + Narrow(name, nameLength) + "=";
                out.push_back(line + Units(value, length, "attribute value"));
            }
        }
    }
    int16_t done = UTXMLDeInit(state);
    if (result != UTXML_OK || done != UTXML_OK) out.push_back(Format("DeInit %d", done));
    return out;
}

}  // namespace

int FuzzXml(const uint8_t* data, size_t size) {
    HIOFILE memory = PKGOpenMemoryIO(data, size);
    if (memory == nullptr) Fail("PKGOpenMemoryIO failed");
    std::vector<std::string> whole = ReadAll(memory, size);
    memory->Close(memory);

    ChunkedIo chunked = {{ChunkClose, ChunkRead, ChunkWrite, ChunkSeek, ChunkTell, ChunkQuery, ChunkDuplicate,
                          ChunkSeek64, ChunkTell64},
                         data, size, 0};
    std::vector<std::string> pieces = ReadAll(&chunked.io, size);
    if (whole != pieces) {
        size_t i = 0;
        while (i < whole.size() && i < pieces.size() && whole[i] == pieces[i]) i++;
        Fail("the reader saw other markup through Read than in memory, from record %zu: \"%s\" / \"%s\"", i,
             i < whole.size() ? whole[i].c_str() : "-", i < pieces.size() ? pieces[i].c_str() : "-");
    }
    return 0;
}

// ---- Path data and glyph text alone ----

namespace {

// An instance with the checking routines, set for the output of one page object.
struct LoneInstance {
    Checker checker;
    VWHANDLE inst = nullptr;
    LoneInstance() {
        const Module& m = TheModule();
        inst = m.Entry<VwAllocProcFn>(VW_SLOT_ALLOCPROC)();
        if (inst == nullptr) Fail("VwAllocProc failed");
        InstallRoutines(m, inst, &checker);
        checker.call = Call::kRead;
    }
    ~LoneInstance() { TheModule().Entry<VwFreeProcFn>(VW_SLOT_FREEPROC)(inst); }
};

}  // namespace

int FuzzPathData(const uint8_t* data, size_t size) {
    std::u16string text = ToUnits(data, size);
    PathRecord path = {};
    path.data.length = static_cast<uint32_t>(text.size());
    path.data.text = text.data();
    PageRecord page = {};
    page.width = 816.9;
    page.height = -1056.5;
    LoneInstance lone;
    long liveBefore = XpsHeapLiveBlocks();
    EmitPath(&path, &page, lone.inst);
    if (XpsHeapLiveBlocks() != liveBefore) Fail("EmitPath allocated");
    if (lone.checker.frame != Frame::kOutside) Fail("EmitPath ended inside a path");
    if (lone.checker.itemsSent < 2) Fail("EmitPath sent no SoPathBegin and SoPathEnd");
    // Every item stands for at least one unit of the text, an arc's four curves of three items for its numbers.
    if (lone.checker.itemsSent > 16 * long(text.size()) + 4)
        Fail("%ld items from %zu units", lone.checker.itemsSent, text.size());
    return 0;
}

int FuzzGlyphText(const uint8_t* data, size_t size) {
    std::u16string text = ToUnits(data, size);
    uint32_t length = static_cast<uint32_t>(text.size());
    LoneInstance lone;
    std::vector<std::string> trace;
    lone.checker.trace = &trace;
    lone.checker.frame = Frame::kText;
    EmitUnicodeString(text.data(), length, lone.inst);
    if (lone.checker.charsSent > long(length)) Fail("%ld characters from %u units", lone.checker.charsSent, length);
    // A text without references is sent as it stands.
    if (text.find(u'&') == std::u16string::npos) {
        size_t from = text.size() > 2 && text[0] == u'{' && text[1] == u'}' ? 2 : 0;
        std::vector<std::string> expected;
        for (size_t i = from; i + 1 < text.size(); i++) expected.push_back(Format("Char %u", text[i]));
        if (trace != expected) Fail("a UnicodeString without references was not sent as it stands");
    }
    trace.clear();
    lone.checker.charsSent = 0;
    EmitGlyphIndices(text.data(), length, lone.inst);
    if (lone.checker.charsSent > long(length)) Fail("%ld glyphs from %u units", lone.checker.charsSent, length);
    return 0;
}

FuzzFunction TargetByName(const std::string& name) {
    if (name == "package") return FuzzPackage;
    if (name == "page") return FuzzPage;
    if (name == "xml") return FuzzXml;
    if (name == "path_data") return FuzzPathData;
    if (name == "glyph_text") return FuzzGlyphText;
    if (name == "font") return FuzzFont;
    return nullptr;
}

}  // namespace xpsfuzz
