// The host side of one stream: drives the filter module's entry points in
// the order a conversion host uses them and hands every call, the module's
// output routine calls and the host's own, to a sink.
#pragma once

#include <cstdint>
#include <string>

#include "host/io.h"
#include "host/so.h"
#include "host/vw.h"

namespace xpshost {

// The stream position as VwGetData copies it out: six 32-bit values.
struct StreamPosition {
    uint32_t propertiesSent;
    int32_t documentIndex;
    int32_t pageIndex;
    uint32_t spare;
    int32_t objectIndex;
    uint32_t nextFontId;
};
static_assert(sizeof(StreamPosition) == VW_POSITION_SIZE);

// Receives one stream. Each output routine of the module has a method with
// its own arguments (the user values are checked by the driver and left
// out); the host calls are reported when they return, after the routine
// calls the module made during them. The defaults ignore everything.
class StreamSink {
public:
    virtual ~StreamSink() = default;

    virtual void EmitChar(uint16_t ch) { (void)ch; }
    virtual void EmitSpecialChar(uint16_t code) { (void)code; }
    virtual void EmitBreak(uint16_t kind, uint32_t zero) { (void)kind, (void)zero; }
    virtual void EmitSectionKind(uint32_t kind, uint32_t zero1, uint32_t zero2) { (void)kind, (void)zero1, (void)zero2; }
    virtual void ReportFailure(uint16_t code) { (void)code; }
    virtual void SelectFont(uint32_t fontId) { (void)fontId; }
    // header may be null only when the module passed null.
    virtual void EmitDrawingHeader(const SODRAWINGHEADER* header) { (void)header; }
    virtual void EmitDrawItem(uint16_t code, uint16_t size, const void* data) { (void)code, (void)size, (void)data; }
    virtual void EmitDrawControl(uint16_t code, uint32_t zero1, uint32_t zero2) { (void)code, (void)zero1, (void)zero2; }
    virtual void SetTextColor(uint32_t zero, uint32_t colour) { (void)zero, (void)colour; }
    virtual void SetCharSet(uint32_t charSet) { (void)charSet; }
    virtual void SetCharAttr(uint32_t attribute, uint32_t value, uint32_t onOff, uint32_t zero) {
        (void)attribute, (void)value, (void)onOff, (void)zero;
    }
    virtual void DefineFont(uint32_t fontId, uint16_t one, const char16_t* name, uint32_t length, uint32_t charSet) {
        (void)fontId, (void)one, (void)name, (void)length, (void)charSet;
    }
    // Sent by the package library on the module's behalf.
    virtual void PutDocProperty(uint32_t propertyId, const char16_t* value, uint32_t length) {
        (void)propertyId, (void)value, (void)length;
    }
    // A routine was called with user values other than the ones installed.
    virtual void WrongUserValues(const char* routine, SOUSER user1, SOUSER user2) {
        (void)routine, (void)user1, (void)user2;
    }

    virtual void StreamOpenReturned(int16_t result, const SOFILTERINFO& info) { (void)result, (void)info; }
    virtual void StreamSectionReturned(int16_t result) { (void)result; }
    // The stream position right after each VwStreamSection (after
    // StreamSectionReturned, before the section's reads): the document and
    // page the section shows. Not called when the module has no VwGetData.
    virtual void SectionPosition(const StreamPosition& position) { (void)position; }
    // Asked before each section; false ends the stream there (VwStreamClose
    // follows), for a host that needs no more pages.
    virtual bool ContinueStream() { return true; }
    virtual void StreamReadReturned(int16_t result) { (void)result; }
    virtual void StreamCloseReturned() {}
};

struct StreamOptions {
    bool pause = false;               // answer non-zero to every break 10: one object per read
    // A module that never sends break 2 is stopped at these bounds.
    long maxSections = 1L << 20;
    long maxReadsPerSection = 1L << 22;
};

struct StreamResult {
    int16_t openResult = 0;  // VwStreamOpen's result; no sections ran when it is not 0
    long sections = 0;
    long failedSections = 0;     // sections with a non-zero result
    bool reachedEnd = false;     // the module sent break 2
    bool stopped = false;        // the sink ended the stream early (ContinueStream)
    long wrongUserValues = 0;    // routine calls with the wrong user values
    std::string error;           // a failure of the stream protocol itself, empty if none

    bool ok() const { return openResult == 0 && failedSections == 0 && wrongUserValues == 0 && error.empty(); }
};

// One whole stream over the file: VwGetRtns (version 30), VwAllocProc,
// VwLocalUp, VwSetSoRtn for every routine the module calls and for
// SO_PUTDOCPROPERTY, VwSetUser, VwStreamOpen, sections each followed by
// VwGetData (when the module has it) and reads until its page ends (also after a failed section, so the other pages
// still come), until break 2; then VwStreamClose, VwLocalDown, VwFreeProc.
// After a failed VwStreamOpen (which closes the stream itself) no section
// runs and VwStreamClose is not called. The file stays the caller's.
StreamResult RunStream(VwGetRtnsFn getRtns, HIOFILE file, StreamSink& sink, const StreamOptions& options = {});

// A loaded filter module; unloaded when destroyed.
class Module {
public:
    Module() = default;
    Module(const Module&) = delete;
    Module& operator=(const Module&) = delete;
    ~Module();

    // Loads the library and looks up VwGetRtns. False, with a message in
    // error, when either fails.
    bool Load(const std::string& path, std::string& error);
    VwGetRtnsFn getRtns() const { return getRtns_; }

private:
    void* handle_ = nullptr;
    VwGetRtnsFn getRtns_ = nullptr;
};

// Where the module is looked for when the user names none: the environment
// variable XPSFILTER_MODULE, else libxpsfilter.so beside the running program,
// else in the library folder of an installed program (relativeLibDir from
// the program's folder, e.g. "../lib") when it is there.
std::string DefaultModulePath(const char* relativeLibDir = nullptr);

}  // namespace xpshost
