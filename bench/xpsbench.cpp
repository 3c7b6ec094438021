// xpsbench: a full stream of one package through the filter module with a
// null host, whose output routines only count their calls.
//
//   xpsbench [--repeat N] FILE
//
// One pass by default, so timing the whole process times one pass. With
// --repeat it runs N passes and reports the median time per pass, pages/s,
// MB/s of inflated XML (the sequence, document and page parts) and the peak
// resident memory.
#include <sys/resource.h>
#include <zip.h>

#include "bench_common.h"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "host/pkg.h"
#include "host/so.h"
#include "host/vw.h"

extern "C" void VwGetRtns(VWRTN* table, uint16_t version);

namespace {

struct Counts {
    long calls = 0;
    long chars = 0;
    long drawItems = 0;
    long objects = 0;   // breaks 10
    long pageEnds = 0;  // breaks 3 and 2
    long fonts = 0;
    long failures = 0;
    bool pageEnded = false;
    bool reachedEnd = false;
};

Counts& Of(SOUSER user1) { return *reinterpret_cast<Counts*>(user1); }

int32_t OnEmitChar(uint16_t, SOUSER u1, SOUSER) { Of(u1).calls++, Of(u1).chars++; return 0; }
int32_t OnEmitSpecialChar(uint16_t, SOUSER u1, SOUSER) { Of(u1).calls++; return 0; }
int32_t OnEmitBreak(uint16_t kind, uint32_t, SOUSER u1, SOUSER) {
    Counts& c = Of(u1);
    c.calls++;
    if (kind == SO_BREAK_OBJECT) c.objects++;
    if (kind == SO_BREAK_SECTION || kind == SO_BREAK_EOF) c.pageEnds++, c.pageEnded = true;
    if (kind == SO_BREAK_EOF) c.reachedEnd = true;
    return 0;
}
int32_t OnEmitSectionKind(uint32_t, uint32_t, uint32_t, SOUSER u1, SOUSER) { Of(u1).calls++; return 0; }
int32_t OnReportFailure(uint16_t, SOUSER u1, SOUSER) { Of(u1).calls++, Of(u1).failures++; return 0; }
int32_t OnSelectFont(uint32_t, SOUSER u1, SOUSER) { Of(u1).calls++; return 0; }
int32_t OnEmitDrawingHeader(const void*, SOUSER u1, SOUSER) { Of(u1).calls++; return 0; }
int32_t OnEmitDrawItem(uint16_t, uint16_t, const void*, SOUSER u1, SOUSER) {
    Of(u1).calls++, Of(u1).drawItems++;
    return 0;
}
int32_t OnEmitDrawControl(uint16_t, uint32_t, uint32_t, SOUSER u1, SOUSER) { Of(u1).calls++; return 0; }
int32_t OnSetTextColor(uint32_t, uint32_t, SOUSER u1, SOUSER) { Of(u1).calls++; return 0; }
int32_t OnSetCharSet(uint32_t, SOUSER u1, SOUSER) { Of(u1).calls++; return 0; }
int32_t OnSetCharAttr(uint32_t, uint32_t, uint32_t, uint32_t, SOUSER u1, SOUSER) { Of(u1).calls++; return 0; }
int32_t OnDefineFont(uint32_t, uint16_t, const char16_t*, uint32_t, uint32_t, SOUSER u1, SOUSER) {
    Of(u1).calls++, Of(u1).fonts++;
    return 0;
}
int32_t OnPutDocProperty(uint32_t, const char16_t*, uint32_t, SOUSER u1, SOUSER) { Of(u1).calls++; return 0; }

struct Routine {
    int16_t id;
    SORTN routine;
};

const Routine kRoutines[] = {
    {SO_EMITCHAR, reinterpret_cast<SORTN>(OnEmitChar)},
    {SO_EMITSPECIALCHAR, reinterpret_cast<SORTN>(OnEmitSpecialChar)},
    {SO_EMITBREAK, reinterpret_cast<SORTN>(OnEmitBreak)},
    {SO_EMITSECTIONKIND, reinterpret_cast<SORTN>(OnEmitSectionKind)},
    {SO_REPORTFAILURE, reinterpret_cast<SORTN>(OnReportFailure)},
    {SO_SELECTFONT, reinterpret_cast<SORTN>(OnSelectFont)},
    {SO_EMITDRAWINGHEADER, reinterpret_cast<SORTN>(OnEmitDrawingHeader)},
    {SO_EMITDRAWITEM, reinterpret_cast<SORTN>(OnEmitDrawItem)},
    {SO_EMITDRAWCONTROL, reinterpret_cast<SORTN>(OnEmitDrawControl)},
    {SO_SETTEXTCOLOR, reinterpret_cast<SORTN>(OnSetTextColor)},
    {SO_SETCHARSET, reinterpret_cast<SORTN>(OnSetCharSet)},
    {SO_SETCHARATTR, reinterpret_cast<SORTN>(OnSetCharAttr)},
    {SO_DEFINEFONT, reinterpret_cast<SORTN>(OnDefineFont)},
    {SO_PUTDOCPROPERTY, reinterpret_cast<SORTN>(OnPutDocProperty)},
};

template <typename Fn>
Fn Entry(VWRTN* table, int slot) {
    return reinterpret_cast<Fn>(table[slot]);
}

struct Pass {
    Counts counts;
    long sections = 0;
    long failedSections = 0;
    std::string error;  // empty when the stream ran to break 2
};

// A module that never sends break 2 is stopped after this many sections.
constexpr long kMaxSections = 1L << 22;

// One whole stream, in the order a conversion host drives it.
Pass RunPass(VWRTN* table, const char* path) {
    Pass pass;
    HIOFILE file = PKGOpenFileIO(path);
    if (file == nullptr) {
        pass.error = "cannot open the file";
        return pass;
    }
    VWHANDLE instance = Entry<VwAllocProcFn>(table, VW_SLOT_ALLOCPROC)();
    if (instance == nullptr) {
        file->Close(file);
        pass.error = "VwAllocProc returned null";
        return pass;
    }
    uintptr_t location = 0;
    Entry<VwLocalUpFn>(table, VW_SLOT_LOCALUP)(1, &location, instance);
    auto setSoRtn = Entry<VwSetSoRtnFn>(table, VW_SLOT_SETSORTN);
    for (const Routine& r : kRoutines) setSoRtn(r.id, r.routine, instance);
    Entry<VwSetUserFn>(table, VW_SLOT_SETUSER)(reinterpret_cast<SOUSER>(&pass.counts), 0, instance);

    SOFILTERINFO info;
    std::memset(&info, 0, sizeof info);
    int16_t opened = Entry<VwStreamOpenFn>(table, VW_SLOT_STREAMOPEN)(file, 0, 0, &info, instance);
    if (opened != 0) {
        pass.error = "VwStreamOpen returned " + std::to_string(opened);
    } else {
        auto section = Entry<VwStreamSectionFn>(table, VW_SLOT_STREAMSECTION);
        auto read = Entry<VwStreamReadFn>(table, VW_SLOT_STREAMREAD);
        Counts& c = pass.counts;
        while (!c.reachedEnd && pass.error.empty()) {
            if (pass.sections == kMaxSections) {
                pass.error = "no break 2 after " + std::to_string(kMaxSections) + " sections";
                break;
            }
            pass.sections++;
            if (section(file, instance) != 0) pass.failedSections++;
            // The host answers 0 to every break, so each read runs to the
            // page end; a read that sends no break at all makes no progress.
            c.pageEnded = false;
            while (!c.pageEnded) {
                long before = c.objects + c.pageEnds;
                read(file, instance);
                if (c.objects + c.pageEnds == before) {
                    pass.error = "VwStreamRead sent no break in section " + std::to_string(pass.sections);
                    break;
                }
            }
        }
        Entry<VwStreamCloseFn>(table, VW_SLOT_STREAMCLOSE)(file, instance);
    }
    Entry<VwLocalDownFn>(table, VW_SLOT_LOCALDOWN)(0, &location);
    Entry<VwFreeProcFn>(table, VW_SLOT_FREEPROC)(instance);
    file->Close(file);
    return pass;
}

// The inflated size of every sequence, document and page item of the ZIP,
// interleaved pieces counted with their part; -1 when the ZIP cannot be read.
long long InflatedXmlSize(const char* path) {
    int error = 0;
    zip_t* zip = zip_open(path, ZIP_RDONLY, &error);
    if (zip == nullptr) return -1;
    long long total = 0;
    zip_int64_t entries = zip_get_num_entries(zip, 0);
    for (zip_int64_t i = 0; i < entries; i++) {
        zip_stat_t st;
        if (zip_stat_index(zip, static_cast<zip_uint64_t>(i), 0, &st) != 0 || !(st.valid & ZIP_STAT_SIZE) ||
            st.name == nullptr)
            continue;
        std::string name = st.name;
        if (bench::EndsWithNoCase(name, ".piece")) {
            size_t slash = name.rfind('/');
            if (slash == std::string::npos) continue;
            name.resize(slash);
        }
        if (bench::EndsWithNoCase(name, ".fdseq") || bench::EndsWithNoCase(name, ".fdoc") || bench::EndsWithNoCase(name, ".fpage"))
            total += static_cast<long long>(st.size);
    }
    zip_discard(zip);
    return total;
}

}  // namespace

int main(int argc, char** argv) {
    long repeat = 0;
    const char* path = nullptr;
    if (!bench::ParseArguments(argc, argv, "xpsbench", repeat, path)) return 2;

    VWRTN table[VW_TABLE_SLOTS] = {};
    VwGetRtns(table, VW_RTNS_VERSION);

    long passes = repeat > 0 ? repeat : 1;
    std::vector<double> seconds;
    Pass last;
    for (long i = 0; i < passes; i++) {
        auto start = std::chrono::steady_clock::now();
        last = RunPass(table, path);
        seconds.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        if (!last.error.empty()) break;
    }
    const Counts& c = last.counts;
    std::printf("file: %s\n", path);
    std::printf("sections: %ld (failed %ld)  objects: %ld  draw items: %ld  chars: %ld  fonts: %ld  calls: %ld\n",
                last.sections, last.failedSections, c.objects, c.drawItems, c.chars, c.fonts, c.calls);
    if (!last.error.empty()) {
        std::printf("error: %s\n", last.error.c_str());
        return 1;
    }
    if (repeat > 0) {
        size_t n = seconds.size();
        double median = bench::Median(seconds);
        long long xml = InflatedXmlSize(path);
        struct rusage usage;
        getrusage(RUSAGE_SELF, &usage);
        std::printf("passes: %zu  median: %.6f s/pass  pages/s: %.1f  inflated XML: %.3f MB  MB/s: %.1f\n", n,
                    median, median > 0 ? static_cast<double>(last.sections) / median : 0.0,
                    static_cast<double>(xml) / 1e6, median > 0 ? static_cast<double>(xml) / 1e6 / median : 0.0);
        std::printf("peak RSS: %ld KiB\n", usage.ru_maxrss);
    }
    return 0;
}
