// A small host for the filter module's own tests: it reaches the module only
// through VwGetRtns and the table it fills, installs recording output
// routines, and keeps one line per routine call. The instance data is also
// open to the tests, since the module's handle is its instance block.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "filter/instance.h"
#include "host/pkg.h"
#include "host/so.h"
#include "host/vw.h"
#include "support/package_writer.h"
#include "winheap/heap_control.h"

extern "C" void VwGetRtns(VWRTN* table, uint16_t version);

namespace spine {

constexpr SOUSER kUser2 = 0x5eed5eedu;

struct Recorder {
    std::vector<std::string> log;
    // The answer to each break; by default 0, so no read pauses.
    std::function<int32_t(uint16_t kind)> breakAnswer;

    void Add(const std::string& line) { log.push_back(line); }
};

inline std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
inline std::string Format(const char* format, ...) {
    char buffer[256];
    va_list args;
    va_start(args, format);
    vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    return buffer;
}

inline std::string Narrow(const char16_t* text, uint32_t length) {
    std::string out;
    for (uint32_t i = 0; i < length; i++) out += text[i] < 0x80 ? char(text[i]) : '?';
    return out;
}

// Every routine checks that the user values come last and unchanged.
inline Recorder* Check(SOUSER user1, SOUSER user2) {
    Recorder* recorder = reinterpret_cast<Recorder*>(user1);
    if (user2 != kUser2) recorder->Add("WRONG USER VALUES");
    return recorder;
}

namespace routines {
inline int32_t EmitChar(uint16_t ch, SOUSER u1, SOUSER u2) {
    Check(u1, u2)->Add(Format("Char %u", ch));
    return 0;
}
inline int32_t EmitSpecialChar(uint16_t code, SOUSER u1, SOUSER u2) {
    Check(u1, u2)->Add(Format("SpecialChar %u", code));
    return 0;
}
inline int32_t EmitBreak(uint16_t kind, uint32_t zero, SOUSER u1, SOUSER u2) {
    Recorder* r = Check(u1, u2);
    r->Add(Format("Break %u %u", kind, zero));
    return r->breakAnswer ? r->breakAnswer(kind) : 0;
}
inline int32_t EmitSectionKind(uint32_t kind, uint32_t z1, uint32_t z2, SOUSER u1, SOUSER u2) {
    Check(u1, u2)->Add(Format("SectionKind %u %u %u", kind, z1, z2));
    return 0;
}
inline int32_t ReportFailure(uint16_t code, SOUSER u1, SOUSER u2) {
    Check(u1, u2)->Add(Format("Failure %u", code));
    return 0;
}
inline int32_t SelectFont(uint32_t id, SOUSER u1, SOUSER u2) {
    Check(u1, u2)->Add(Format("SelectFont 0x%x", id));
    return 0;
}
inline int32_t EmitDrawingHeader(const void* data, SOUSER u1, SOUSER u2) {
    const SODRAWINGHEADER* h = static_cast<const SODRAWINGHEADER*>(data);
    Check(u1, u2)->Add(Format("Header %u %d %d %d %d %u %u %u 0x%x %u %u %u", h->size, h->left, h->top, h->width,
                              h->height, h->unitsPerInchX, h->unitsPerInchY, h->reserved1, h->background, h->one,
                              h->reserved2, h->reserved3));
    return 0;
}
inline int32_t EmitDrawItem(uint16_t code, uint16_t size, const void*, SOUSER u1, SOUSER u2) {
    Check(u1, u2)->Add(Format("DrawItem 0x%x %u", code, size));
    return 0;
}
inline int32_t EmitDrawControl(uint16_t code, uint32_t, uint32_t, SOUSER u1, SOUSER u2) {
    Check(u1, u2)->Add(Format("DrawControl 0x%x", code));
    return 0;
}
inline int32_t SetTextColor(uint32_t, uint32_t colour, SOUSER u1, SOUSER u2) {
    Check(u1, u2)->Add(Format("TextColor 0x%x", colour));
    return 0;
}
inline int32_t SetCharSet(uint32_t charSet, SOUSER u1, SOUSER u2) {
    Check(u1, u2)->Add(Format("CharSet 0x%x", charSet));
    return 0;
}
inline int32_t SetCharAttr(uint32_t attribute, uint32_t value, uint32_t onOff, uint32_t, SOUSER u1, SOUSER u2) {
    Check(u1, u2)->Add(Format("CharAttr %u %u %u", attribute, value, onOff));
    return 0;
}
inline int32_t DefineFont(uint32_t id, uint16_t, const char16_t* name, uint32_t length, uint32_t, SOUSER u1,
                          SOUSER u2) {
    Check(u1, u2)->Add(Format("DefineFont 0x%x ", id) + Narrow(name, length));
    return 0;
}
inline int32_t PutDocProperty(uint32_t id, const char16_t* value, uint32_t length, SOUSER u1, SOUSER u2) {
    Check(u1, u2)->Add(Format("Property %u ", id) + Narrow(value, length));
    return 0;
}
}  // namespace routines

template <typename F>
SORTN AsRoutine(F* f) {
    return reinterpret_cast<SORTN>(f);
}

// Drives one instance through the entry-point table.
class Host {
public:
    Host() { VwGetRtns(table_, VW_RTNS_VERSION); }
    Host(const Host&) = delete;
    Host& operator=(const Host&) = delete;
    ~Host() {
        if (open_) Close();
        Free();
        ReleaseFile();
    }

    template <typename Fn>
    Fn Entry(int slot) const {
        return reinterpret_cast<Fn>(table_[slot]);
    }

    // VwAllocProc, VwLocalUp, the recording routines, VwSetUser. False when
    // the instance cannot be had.
    bool Alloc() {
        inst_ = Entry<VwAllocProcFn>(VW_SLOT_ALLOCPROC)();
        if (inst_ == nullptr) return false;
        uintptr_t location = 0;
        Entry<VwLocalUpFn>(VW_SLOT_LOCALUP)(7, &location, inst_);
        Install(SO_EMITCHAR, AsRoutine(routines::EmitChar));
        Install(SO_EMITSPECIALCHAR, AsRoutine(routines::EmitSpecialChar));
        Install(SO_EMITBREAK, AsRoutine(routines::EmitBreak));
        Install(SO_EMITSECTIONKIND, AsRoutine(routines::EmitSectionKind));
        Install(SO_REPORTFAILURE, AsRoutine(routines::ReportFailure));
        Install(SO_SELECTFONT, AsRoutine(routines::SelectFont));
        Install(SO_EMITDRAWINGHEADER, AsRoutine(routines::EmitDrawingHeader));
        Install(SO_EMITDRAWITEM, AsRoutine(routines::EmitDrawItem));
        Install(SO_EMITDRAWCONTROL, AsRoutine(routines::EmitDrawControl));
        Install(SO_SETTEXTCOLOR, AsRoutine(routines::SetTextColor));
        Install(SO_SETCHARSET, AsRoutine(routines::SetCharSet));
        Install(SO_SETCHARATTR, AsRoutine(routines::SetCharAttr));
        Install(SO_DEFINEFONT, AsRoutine(routines::DefineFont));
        Install(SO_PUTDOCPROPERTY, AsRoutine(routines::PutDocProperty));
        Entry<VwSetUserFn>(VW_SLOT_SETUSER)(reinterpret_cast<SOUSER>(&recorder_), kUser2, inst_);
        return true;
    }

    void Install(int16_t id, SORTN routine) { Entry<VwSetSoRtnFn>(VW_SLOT_SETSORTN)(id, routine, inst_); }

    // An I/O object over the package bytes, for OpenStream.
    bool Load(const std::string& package) {
        ReleaseFile();
        bytes_ = package;
        file_ = PKGOpenMemoryIO(reinterpret_cast<const uint8_t*>(bytes_.data()), bytes_.size());
        return file_ != nullptr;
    }
    int16_t OpenStream() {
        info_ = SOFILTERINFO{};
        info_.notWritten = 0xA5A5A5A5u;
        memset(info_.formatName, 0xEE, sizeof info_.formatName);
        int16_t result = Entry<VwStreamOpenFn>(VW_SLOT_STREAMOPEN)(file_, 5, 0, &info_, inst_);
        open_ = result == 0;
        return result;
    }
    // Load and OpenStream (an instance is allocated first if there is none).
    // -1000 when no I/O object or instance could be had.
    int16_t Open(const std::string& package) {
        if (inst_ == nullptr && !Alloc()) return -1000;
        if (!Load(package)) return -1000;
        return OpenStream();
    }
    // Section and Read log their own return after the routine calls they made.
    int16_t Section() {
        int16_t result = Entry<VwStreamSectionFn>(VW_SLOT_STREAMSECTION)(file_, inst_);
        recorder_.Add(Format("> Section %d", result));
        return result;
    }
    int16_t Read() {
        int16_t result = Entry<VwStreamReadFn>(VW_SLOT_STREAMREAD)(file_, inst_);
        recorder_.Add(Format("> Read %d", result));
        return result;
    }
    void Close() {
        Entry<VwStreamCloseFn>(VW_SLOT_STREAMCLOSE)(file_, inst_);
        open_ = false;
    }
    void Free() {
        if (inst_ == nullptr) return;
        uintptr_t location = 0;
        Entry<VwLocalDownFn>(VW_SLOT_LOCALDOWN)(9, &location);
        Entry<VwFreeProcFn>(VW_SLOT_FREEPROC)(inst_);
        inst_ = nullptr;
    }

    StreamPosition GetData() const {
        StreamPosition position;
        Entry<VwGetDataFn>(VW_SLOT_GETDATA)(&position, inst_);
        return position;
    }
    void SetData(const StreamPosition& position) { Entry<VwSetDataFn>(VW_SLOT_SETDATA)(&position, inst_); }

    // Reads until the page-end break: its kind (3 or 2), or 0 if none came
    // within the limit.
    int ReadPage(int limit = 100000) {
        for (int i = 0; i < limit; i++) {
            size_t before = recorder_.log.size();
            Read();
            for (size_t j = before; j < recorder_.log.size(); j++) {
                if (recorder_.log[j] == "Break 3 0") return 3;
                if (recorder_.log[j] == "Break 2 0") return 2;
            }
        }
        return 0;
    }

    // Sections, each read to its end, until break 2 (or the limit).
    int RunToEnd(int limit = 10000) {
        int sections = 0;
        while (sections < limit) {
            Section();
            sections++;
            if (ReadPage() != 3) break;
        }
        return sections;
    }

    bool StreamStateClear() const {
        const uint8_t* bytes = reinterpret_cast<const uint8_t*>(inst_);
        for (size_t i = 0; i < STREAM_STATE_SIZE; i++)
            if (bytes[i] != 0) return false;
        return true;
    }

    XpsInstance* inst() const { return inst_; }
    Recorder& recorder() { return recorder_; }
    std::vector<std::string>& log() { return recorder_.log; }
    const SOFILTERINFO& info() const { return info_; }

private:
    void ReleaseFile() {
        if (file_ != nullptr) file_->Close(file_);
        file_ = nullptr;
    }

    VWRTN table_[VW_TABLE_SLOTS] = {};
    XpsInstance* inst_ = nullptr;
    Recorder recorder_;
    std::string bytes_;
    HIOFILE file_ = nullptr;
    SOFILTERINFO info_ = {};
    bool open_ = false;
};

// ---- Package fixtures with full control of every part's markup ----

inline const char* kXpsNs = "http://schemas.microsoft.com/xps/2005/06";

inline std::string Rels(const std::string& relationships) {
    return "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">" + relationships +
           "</Relationships>";
}

inline std::string SequenceRel(const std::string& target = "/FixedDocumentSequence.fdseq") {
    return "<Relationship Id=\"R0\" Type=\"" PKG_RELTYPE_FIXEDREPRESENTATION "\" Target=\"" + target + "\"/>";
}

inline std::string Sequence(const std::string& content) {
    return std::string("<FixedDocumentSequence xmlns=\"") + kXpsNs + "\">" + content + "</FixedDocumentSequence>";
}
inline std::string DocRef(const std::string& source) { return "<DocumentReference Source=\"" + source + "\"/>"; }

inline std::string Document(const std::string& content) {
    return std::string("<FixedDocument xmlns=\"") + kXpsNs + "\">" + content + "</FixedDocument>";
}
inline std::string PageContent(const std::string& source, const std::string& attributes = "") {
    return "<PageContent Source=\"" + source + "\"" + (attributes.empty() ? "" : " " + attributes) + "/>";
}
// A FixedPage without size: its PageContent's size stands.
inline std::string EmptyPage() { return std::string("<FixedPage xmlns=\"") + kXpsNs + "\" xml:lang=\"en\"/>"; }

// A package from the sequence markup and further parts (name, markup).
inline std::string Package(const std::string& sequence, const std::vector<xpstest::ZipEntry>& parts,
                           const std::string& extraRels = "") {
    std::vector<xpstest::ZipEntry> entries = {
        {"[Content_Types].xml", xpstest::kContentTypes},
        {"_rels/.rels", Rels(SequenceRel() + extraRels)},
        {"FixedDocumentSequence.fdseq", sequence},
    };
    entries.insert(entries.end(), parts.begin(), parts.end());
    return xpstest::MakeZip(entries);
}

// A package of documents, each a list of PageContent attribute texts ("Width=.. Height=..").
inline std::string SizedPackage(const std::vector<std::vector<std::string>>& documents) {
    std::string refs;
    std::vector<xpstest::ZipEntry> parts;
    for (size_t d = 0; d < documents.size(); d++) {
        std::string dir = "Documents/" + std::to_string(d + 1) + "/";
        refs += DocRef("/" + dir + "FixedDocument.fdoc");
        std::string contents;
        for (size_t p = 0; p < documents[d].size(); p++) {
            std::string page = "Pages/" + std::to_string(p + 1) + ".fpage";
            contents += PageContent(page, documents[d][p]);
            parts.push_back({dir + page, EmptyPage()});
        }
        parts.push_back({dir + "FixedDocument.fdoc", Document(contents)});
    }
    return Package(Sequence(refs), parts);
}

inline std::vector<std::string> Without(const std::vector<std::string>& lines, const std::string& prefix) {
    std::vector<std::string> out;
    for (const auto& line : lines)
        if (line.compare(0, prefix.size(), prefix) != 0) out.push_back(line);
    return out;
}

}  // namespace spine
