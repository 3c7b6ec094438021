// The trace sink: one line per call of a stream, the module's output routine
// calls and the host's own ("> VwStreamRead 0"), in the order they happen.
#pragma once

#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "driver.h"

namespace xpshost {

// Where trace lines go. Each line comes without its line end.
class LineOutput {
public:
    virtual ~LineOutput() = default;
    virtual void Line(std::string_view line) = 0;
};

// Lines to a C stream, each ended by '\n', written in large blocks.
class FileLineOutput : public LineOutput {
public:
    explicit FileLineOutput(std::FILE* file);
    ~FileLineOutput() override;
    void Line(std::string_view line) override;
    // Writes what is buffered; false when the stream failed.
    bool Flush();

private:
    static constexpr size_t kBufferSize = 1 << 16;
    void Write(const char* bytes, size_t size);

    std::FILE* file_;
    std::unique_ptr<char[]> buffer_;
    size_t used_ = 0;
    bool failed_ = false;
};

class TraceSink : public StreamSink {
public:
    explicit TraceSink(LineOutput& output) : output_(output) {}

    void EmitChar(uint16_t ch) override;
    void EmitSpecialChar(uint16_t code) override;
    void EmitBreak(uint16_t kind, uint32_t zero) override;
    void EmitSectionKind(uint32_t kind, uint32_t zero1, uint32_t zero2) override;
    void ReportFailure(uint16_t code) override;
    void SelectFont(uint32_t fontId) override;
    void EmitDrawingHeader(const SODRAWINGHEADER* header) override;
    void EmitDrawItem(uint16_t code, uint16_t size, const void* data) override;
    void EmitDrawControl(uint16_t code, uint32_t zero1, uint32_t zero2) override;
    void SetTextColor(uint32_t zero, uint32_t colour) override;
    void SetCharSet(uint32_t charSet) override;
    void SetCharAttr(uint32_t attribute, uint32_t value, uint32_t onOff, uint32_t zero) override;
    void DefineFont(uint32_t fontId, uint16_t one, const char16_t* name, uint32_t length, uint32_t charSet) override;
    void PutDocProperty(uint32_t propertyId, const char16_t* value, uint32_t length) override;
    void WrongUserValues(const char* routine, SOUSER user1, SOUSER user2) override;

    void StreamOpenReturned(int16_t result, const SOFILTERINFO& info) override;
    void StreamSectionReturned(int16_t result) override;
    void StreamReadReturned(int16_t result) override;
    void StreamCloseReturned() override;

private:
    // A line is written through a cursor into line_: Begin makes room for
    // the name and any line's fixed fields, Room for what may be longer.
    char* Begin(std::string_view name);
    char* Room(char* at, size_t size);
    void Grow(size_t size);
    char* Text(char* at, const char16_t* units, uint32_t length);
    void End(const char* at);

    LineOutput& output_;
    std::vector<char> line_;  // grows to the longest line, never shrinks
};

// UTF-16 units as a JSON string, quotes included: printable ASCII as it is,
// everything else escaped unit by unit (\uXXXX), so lone surrogates survive.
std::string JsonString(const char16_t* units, size_t length);

}  // namespace xpshost
