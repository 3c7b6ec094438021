#include "driver.h"

#if !defined(_WIN32)
#include <dlfcn.h>
#include <unistd.h>
#endif

#include <climits>
#include <cstdlib>
#include <string>

namespace xpshost {
namespace {

// What the output routines need of the stream they serve. Routines find it
// through a thread-local pointer rather than through the user values, so
// wrong user values are reported instead of followed.
struct ActiveStream {
    StreamSink* sink;
    SOUSER user1;
    SOUSER user2;
    bool pause;
    bool pageEnded = false;  // break 3 or 2 since the last check
    bool reachedEnd = false;
    bool paused = false;     // the last break was answered non-zero
    long wrongUserValues = 0;
};

thread_local ActiveStream* active = nullptr;

// The stream a routine call belongs to, after checking its user values.
ActiveStream* Check(const char* routine, SOUSER user1, SOUSER user2) {
    ActiveStream* stream = active;
    if (stream == nullptr) return nullptr;  // a call outside any stream: nothing to tell
    if (user1 != stream->user1 || user2 != stream->user2) {
        stream->wrongUserValues++;
        stream->sink->WrongUserValues(routine, user1, user2);
    }
    return stream;
}

int32_t OnEmitChar(uint16_t ch, SOUSER u1, SOUSER u2) {
    if (ActiveStream* s = Check("SoEmitChar", u1, u2)) s->sink->EmitChar(ch);
    return 0;
}
int32_t OnEmitSpecialChar(uint16_t code, SOUSER u1, SOUSER u2) {
    if (ActiveStream* s = Check("SoEmitSpecialChar", u1, u2)) s->sink->EmitSpecialChar(code);
    return 0;
}
int32_t OnEmitBreak(uint16_t kind, uint32_t zero, SOUSER u1, SOUSER u2) {
    ActiveStream* s = Check("SoEmitBreak", u1, u2);
    if (s == nullptr) return 0;
    s->sink->EmitBreak(kind, zero);
    if (kind == SO_BREAK_SECTION || kind == SO_BREAK_EOF) s->pageEnded = true;
    if (kind == SO_BREAK_EOF) s->reachedEnd = true;
    s->paused = kind == SO_BREAK_OBJECT && s->pause;
    return s->paused ? 1 : 0;
}
int32_t OnEmitSectionKind(uint32_t kind, uint32_t zero1, uint32_t zero2, SOUSER u1, SOUSER u2) {
    if (ActiveStream* s = Check("SoEmitSectionKind", u1, u2)) s->sink->EmitSectionKind(kind, zero1, zero2);
    return 0;
}
int32_t OnReportFailure(uint16_t code, SOUSER u1, SOUSER u2) {
    if (ActiveStream* s = Check("SoReportFailure", u1, u2)) s->sink->ReportFailure(code);
    return 0;
}
int32_t OnSelectFont(uint32_t fontId, SOUSER u1, SOUSER u2) {
    if (ActiveStream* s = Check("SoSelectFont", u1, u2)) s->sink->SelectFont(fontId);
    return 0;
}
int32_t OnEmitDrawingHeader(const void* header, SOUSER u1, SOUSER u2) {
    if (ActiveStream* s = Check("SoEmitDrawingHeader", u1, u2))
        s->sink->EmitDrawingHeader(static_cast<const SODRAWINGHEADER*>(header));
    return 0;
}
int32_t OnEmitDrawItem(uint16_t code, uint16_t size, const void* data, SOUSER u1, SOUSER u2) {
    if (ActiveStream* s = Check("SoEmitDrawItem", u1, u2)) s->sink->EmitDrawItem(code, size, data);
    return 0;
}
int32_t OnEmitDrawControl(uint16_t code, uint32_t zero1, uint32_t zero2, SOUSER u1, SOUSER u2) {
    if (ActiveStream* s = Check("SoEmitDrawControl", u1, u2)) s->sink->EmitDrawControl(code, zero1, zero2);
    return 0;
}
int32_t OnSetTextColor(uint32_t zero, uint32_t colour, SOUSER u1, SOUSER u2) {
    if (ActiveStream* s = Check("SoSetTextColor", u1, u2)) s->sink->SetTextColor(zero, colour);
    return 0;
}
int32_t OnSetCharSet(uint32_t charSet, SOUSER u1, SOUSER u2) {
    if (ActiveStream* s = Check("SoSetCharSet", u1, u2)) s->sink->SetCharSet(charSet);
    return 0;
}
int32_t OnSetCharAttr(uint32_t attribute, uint32_t value, uint32_t onOff, uint32_t zero, SOUSER u1, SOUSER u2) {
    if (ActiveStream* s = Check("SoSetCharAttr", u1, u2)) s->sink->SetCharAttr(attribute, value, onOff, zero);
    return 0;
}
int32_t OnDefineFont(uint32_t fontId, uint16_t one, const char16_t* name, uint32_t length, uint32_t charSet,
                     SOUSER u1, SOUSER u2) {
    if (ActiveStream* s = Check("SoDefineFont", u1, u2)) s->sink->DefineFont(fontId, one, name, length, charSet);
    return 0;
}
int32_t OnPutDocProperty(uint32_t propertyId, const char16_t* value, uint32_t length, SOUSER u1, SOUSER u2) {
    if (ActiveStream* s = Check("SoPutDocProperty", u1, u2)) s->sink->PutDocProperty(propertyId, value, length);
    return 0;
}

template <typename Routine>
SORTN AsRoutine(Routine routine) {
    return reinterpret_cast<SORTN>(routine);
}

struct Installed {
    int16_t id;
    SORTN routine;
};

const Installed kRoutines[] = {
    {SO_EMITCHAR, AsRoutine<SoEmitCharRtn>(OnEmitChar)},
    {SO_EMITSPECIALCHAR, AsRoutine<SoEmitSpecialCharRtn>(OnEmitSpecialChar)},
    {SO_EMITBREAK, AsRoutine<SoEmitBreakRtn>(OnEmitBreak)},
    {SO_EMITSECTIONKIND, AsRoutine<SoEmitSectionKindRtn>(OnEmitSectionKind)},
    {SO_REPORTFAILURE, AsRoutine<SoReportFailureRtn>(OnReportFailure)},
    {SO_SELECTFONT, AsRoutine<SoSelectFontRtn>(OnSelectFont)},
    {SO_EMITDRAWINGHEADER, AsRoutine<SoEmitDrawingHeaderRtn>(OnEmitDrawingHeader)},
    {SO_EMITDRAWITEM, AsRoutine<SoEmitDrawItemRtn>(OnEmitDrawItem)},
    {SO_EMITDRAWCONTROL, AsRoutine<SoEmitDrawControlRtn>(OnEmitDrawControl)},
    {SO_SETTEXTCOLOR, AsRoutine<SoSetTextColorRtn>(OnSetTextColor)},
    {SO_SETCHARSET, AsRoutine<SoSetCharSetRtn>(OnSetCharSet)},
    {SO_SETCHARATTR, AsRoutine<SoSetCharAttrRtn>(OnSetCharAttr)},
    {SO_DEFINEFONT, AsRoutine<SoDefineFontRtn>(OnDefineFont)},
    {SO_PUTDOCPROPERTY, AsRoutine<SoPutDocPropertyRtn>(OnPutDocProperty)},
};

// Makes a stream the thread's active one for as long as it runs.
class Activation {
public:
    explicit Activation(ActiveStream* stream) : previous_(active) { active = stream; }
    ~Activation() { active = previous_; }
    Activation(const Activation&) = delete;
    Activation& operator=(const Activation&) = delete;

private:
    ActiveStream* previous_;
};

template <typename Fn>
Fn Entry(VWRTN* table, int slot) {
    return reinterpret_cast<Fn>(table[slot]);
}

}  // namespace

StreamResult RunStream(VwGetRtnsFn getRtns, HIOFILE file, StreamSink& sink, const StreamOptions& options) {
    StreamResult result;
    VWRTN table[VW_TABLE_SLOTS] = {};
    getRtns(table, VW_RTNS_VERSION);
    auto streamOpen = Entry<VwStreamOpenFn>(table, VW_SLOT_STREAMOPEN);
    auto streamSection = Entry<VwStreamSectionFn>(table, VW_SLOT_STREAMSECTION);
    auto streamRead = Entry<VwStreamReadFn>(table, VW_SLOT_STREAMREAD);
    auto streamClose = Entry<VwStreamCloseFn>(table, VW_SLOT_STREAMCLOSE);
    auto localUp = Entry<VwLocalUpFn>(table, VW_SLOT_LOCALUP);
    auto localDown = Entry<VwLocalDownFn>(table, VW_SLOT_LOCALDOWN);
    auto allocProc = Entry<VwAllocProcFn>(table, VW_SLOT_ALLOCPROC);
    auto freeProc = Entry<VwFreeProcFn>(table, VW_SLOT_FREEPROC);
    auto setUser = Entry<VwSetUserFn>(table, VW_SLOT_SETUSER);
    auto setSoRtn = Entry<VwSetSoRtnFn>(table, VW_SLOT_SETSORTN);
    auto getData = Entry<VwGetDataFn>(table, VW_SLOT_GETDATA);  // optional
    if (!streamOpen || !streamSection || !streamRead || !streamClose || !localUp || !localDown || !allocProc ||
        !freeProc || !setUser || !setSoRtn) {
        result.error = "the module's entry-point table lacks stream entry points";
        return result;
    }

    ActiveStream stream{&sink, 0, 0, options.pause};
    // Two values that differ from each other and from anything the module
    // might pass by accident.
    stream.user1 = reinterpret_cast<SOUSER>(&stream);
    stream.user2 = stream.user1 ^ static_cast<SOUSER>(0x5EC0DE5EC0DE5EC0ull);
    Activation activation(&stream);

    VWHANDLE instance = allocProc();
    if (instance == nullptr) {
        result.error = "VwAllocProc gave no instance";
        return result;
    }
    uintptr_t location = 0;
    localUp(1, &location, instance);
    for (const Installed& routine : kRoutines) setSoRtn(routine.id, routine.routine, instance);
    setUser(stream.user1, stream.user2, instance);

    SOFILTERINFO info = {};
    result.openResult = streamOpen(file, 0, 0, &info, instance);
    sink.StreamOpenReturned(result.openResult, info);
    if (result.openResult == 0) {
        while (!stream.reachedEnd) {
            if (!sink.ContinueStream()) {
                result.stopped = true;
                break;
            }
            if (result.sections == options.maxSections) {
                result.error = "the module sent no end break after " + std::to_string(result.sections) + " sections";
                break;
            }
            stream.pageEnded = false;
            int16_t sectionResult = streamSection(file, instance);
            sink.StreamSectionReturned(sectionResult);
            result.sections++;
            if (sectionResult != 0) result.failedSections++;
            if (getData != nullptr) {
                StreamPosition position = {};
                getData(&position, instance);
                sink.SectionPosition(position);
            }
            // Read also after a failed section: the page keeps what was read
            // before the failure, and the stream moves on to the next page.
            long reads = 0;
            while (!stream.pageEnded) {
                if (reads == options.maxReadsPerSection) {
                    result.error = "section " + std::to_string(result.sections) + " did not end after " +
                                   std::to_string(reads) + " reads";
                    break;
                }
                stream.paused = false;
                sink.StreamReadReturned(streamRead(file, instance));
                reads++;
                // A read goes on to the page end unless the host paused it.
                if (!stream.pageEnded && !stream.paused) {
                    result.error = "VwStreamRead of section " + std::to_string(result.sections) +
                                   " returned before the page ended, unpaused";
                    break;
                }
            }
            if (!result.error.empty()) break;
        }
        streamClose(file, instance);
        sink.StreamCloseReturned();
    }
    localDown(0, &location);
    freeProc(instance);
    result.reachedEnd = stream.reachedEnd;
    result.wrongUserValues = stream.wrongUserValues;
    return result;
}

// Windows loads the module in module_win.cpp.
#if !defined(_WIN32)
Module::~Module() {
    if (handle_ != nullptr) dlclose(handle_);
}

bool Module::Load(const std::string& path, std::string& error) {
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* why = dlerror();
        error = why != nullptr ? why : "cannot load " + path;
        return false;
    }
    void* symbol = dlsym(handle, "VwGetRtns");
    if (symbol == nullptr) {
        error = path + ": no VwGetRtns";
        dlclose(handle);
        return false;
    }
    if (handle_ != nullptr) dlclose(handle_);
    handle_ = handle;
    getRtns_ = reinterpret_cast<VwGetRtnsFn>(symbol);
    return true;
}

std::string DefaultModulePath(const char* relativeLibDir) {
    if (const char* fromEnvironment = std::getenv("XPSFILTER_MODULE"); fromEnvironment && *fromEnvironment)
        return fromEnvironment;
    char self[PATH_MAX];
    ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0) return "libxpsfilter.so";
    std::string directory(self, static_cast<size_t>(length));
    directory.erase(directory.rfind('/') + 1);
    std::string beside = directory + "libxpsfilter.so";
    if (relativeLibDir != nullptr && *relativeLibDir != '\0' && access(beside.c_str(), F_OK) != 0) {
        std::string installed = directory + relativeLibDir + "/libxpsfilter.so";
        if (access(installed.c_str(), F_OK) == 0) return installed;
    }
    return beside;
}

#endif

}  // namespace xpshost
