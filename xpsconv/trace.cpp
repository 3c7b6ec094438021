#include "trace.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>

namespace xpshost {

FileLineOutput::FileLineOutput(std::FILE* file) : file_(file), buffer_(std::make_unique<char[]>(kBufferSize)) {}

FileLineOutput::~FileLineOutput() { Flush(); }

void FileLineOutput::Line(std::string_view line) {
    if (kBufferSize - used_ <= line.size()) {
        Write(buffer_.get(), used_);
        used_ = 0;
        if (line.size() >= kBufferSize) {
            Write(line.data(), line.size());
            Write("\n", 1);
            return;
        }
    }
    std::memcpy(buffer_.get() + used_, line.data(), line.size());
    used_ += line.size();
    buffer_[used_++] = '\n';
}

void FileLineOutput::Write(const char* bytes, size_t size) {
    if (size != 0 && !failed_ && std::fwrite(bytes, 1, size, file_) != size) failed_ = true;
}

bool FileLineOutput::Flush() {
    Write(buffer_.get(), used_);
    used_ = 0;
    if (std::fflush(file_) != 0) failed_ = true;
    return !failed_;
}

namespace {

// The most a number takes with its space ("-9223372036854775808"), and room
// for the fixed fields of any line: twelve numbers at most.
constexpr size_t kNumberRoom = 21;
constexpr size_t kLineRoom = 16 * kNumberRoom;

std::string_view DrawControlName(uint16_t code) {
    switch (code) {
        case SO_TEXTBEGIN: return "SoTextBegin";
        case SO_TEXTEND: return "SoTextEnd";
        default: return {};
    }
}

// "00" to "99": numbers are written two digits at a time.
constexpr auto kDigitPairs = [] {
    std::array<char, 200> pairs{};
    for (int i = 0; i < 100; i++) {
        pairs[2 * i] = static_cast<char>('0' + i / 10);
        pairs[2 * i + 1] = static_cast<char>('0' + i % 10);
    }
    return pairs;
}();

inline char* Pair(char* at, uint64_t value) {
    std::memcpy(at, &kDigitPairs[2 * value], 2);
    return at + 2;
}

// Most numbers of a trace have up to four digits (pixels, sizes, zeros):
// those without a loop. The caller has made room for twenty.
inline char* Digits(char* at, uint64_t value) {
    if (value < 10) {
        *at = static_cast<char>('0' + value);
        return at + 1;
    }
    if (value < 100) return Pair(at, value);
    if (value < 1000) {
        *at = static_cast<char>('0' + value / 100);
        return Pair(at + 1, value % 100);
    }
    if (value < 10000) return Pair(Pair(at, value / 100), value % 100);
    return std::to_chars(at, at + 20, value).ptr;
}

// The field writers put a space and the field at the cursor and return
// the cursor after it; the caller has made room.
inline char* Number(char* at, int64_t value) {
    *at++ = ' ';
    uint64_t magnitude = static_cast<uint64_t>(value);
    if (value < 0) {
        *at++ = '-';
        magnitude = 0 - magnitude;
    }
    return Digits(at, magnitude);
}

// "0x" and upper-case digits, at least digits of them.
char* Hex(char* at, uint64_t value, int digits = 0) {
    int count = 1;
    while (count < 16 && (value >> (4 * count)) != 0) count++;
    *at++ = ' ';
    *at++ = '0';
    *at++ = 'x';
    for (int pad = digits - count; pad > 0; pad--) *at++ = '0';
    for (int shift = 4 * (count - 1); shift >= 0; shift -= 4) *at++ = "0123456789ABCDEF"[(value >> shift) & 0xF];
    return at;
}

char* Word(char* at, std::string_view text) {
    *at++ = ' ';
    std::memcpy(at, text.data(), text.size());
    return at + text.size();
}

}  // namespace

std::string JsonString(const char16_t* units, size_t length) {
    std::string out;
    out.reserve(length + 2);
    out.push_back('"');
    for (size_t i = 0; i < length; i++) {
        char16_t unit = units[i];
        switch (unit) {
            case u'"': out += "\\\""; break;
            case u'\\': out += "\\\\"; break;
            case u'\n': out += "\\n"; break;
            case u'\r': out += "\\r"; break;
            case u'\t': out += "\\t"; break;
            default:
                if (unit >= 0x20 && unit < 0x7F) {
                    out.push_back(static_cast<char>(unit));
                } else {
                    static const char digits[] = "0123456789abcdef";
                    out += "\\u";
                    for (int shift = 12; shift >= 0; shift -= 4) out.push_back(digits[(unit >> shift) & 0xF]);
                }
        }
    }
    out.push_back('"');
    return out;
}

inline char* TraceSink::Room(char* at, size_t size) {
    size_t used = static_cast<size_t>(at - line_.data());
    if (line_.size() - used < size) Grow(used + size);
    return line_.data() + used;
}

void TraceSink::Grow(size_t size) { line_.resize(std::max(2 * line_.size(), size)); }

inline char* TraceSink::Begin(std::string_view name) {
    char* at = Room(line_.data(), name.size() + kLineRoom);
    std::memcpy(at, name.data(), name.size());
    return at + name.size();
}

char* TraceSink::Text(char* at, const char16_t* units, uint32_t length) {
    if (units == nullptr) return Word(at, "null");
    std::string text = JsonString(units, length);
    return Word(Room(at, 1 + text.size()), text);
}

inline void TraceSink::End(const char* at) { output_.Line(std::string_view(line_.data(), at - line_.data())); }

void TraceSink::EmitChar(uint16_t ch) { End(Number(Begin("SoEmitChar"), ch)); }

void TraceSink::EmitSpecialChar(uint16_t code) { End(Number(Begin("SoEmitSpecialChar"), code)); }

void TraceSink::EmitBreak(uint16_t kind, uint32_t zero) {
    char* at = Begin("SoEmitBreak");
    at = Number(at, kind);
    End(Number(at, zero));
}

void TraceSink::EmitSectionKind(uint32_t kind, uint32_t zero1, uint32_t zero2) {
    char* at = Begin("SoEmitSectionKind");
    at = Number(at, kind);
    at = Number(at, zero1);
    End(Number(at, zero2));
}

void TraceSink::ReportFailure(uint16_t code) { End(Number(Begin("SoReportFailure"), code)); }

void TraceSink::SelectFont(uint32_t fontId) { End(Hex(Begin("SoSelectFont"), fontId)); }

void TraceSink::EmitDrawingHeader(const SODRAWINGHEADER* header) {
    char* at = Begin("SoEmitDrawingHeader");
    if (header == nullptr) {
        at = Word(at, "null");
    } else {
        for (int64_t field : {int64_t{header->size}, int64_t{header->left}, int64_t{header->top},
                              int64_t{header->width}, int64_t{header->height}, int64_t{header->unitsPerInchX},
                              int64_t{header->unitsPerInchY}, int64_t{header->reserved1},
                              int64_t{header->background}, int64_t{header->one}, int64_t{header->reserved2},
                              int64_t{header->reserved3}})
            at = Number(at, field);
    }
    End(at);
}

void TraceSink::EmitDrawItem(uint16_t code, uint16_t size, const void* data) {
    // Each known item's name in the line's fixed start: copied without a
    // lookup, as draw items are most of a trace.
    char* at;
    switch (code) {
        case SO_PATHBEGIN: at = Begin("SoEmitDrawItem SoPathBegin"); break;
        case SO_MOVETO: at = Begin("SoEmitDrawItem SoMoveTo"); break;
        case SO_LINETO: at = Begin("SoEmitDrawItem SoLineTo"); break;
        case SO_POLYBEGIN: at = Begin("SoEmitDrawItem SoPolyBegin"); break;
        case SO_POLYPOINTS: at = Begin("SoEmitDrawItem SoPolyPoints"); break;
        case SO_POLYEND: at = Begin("SoEmitDrawItem SoPolyEnd"); break;
        case SO_CLOSEFIGURE: at = Begin("SoEmitDrawItem SoCloseFigure"); break;
        case SO_PATHEND: at = Begin("SoEmitDrawItem SoPathEnd"); break;
        case SO_TEXTORIGIN: at = Begin("SoEmitDrawItem SoTextOrigin"); break;
        default: at = Hex(Begin("SoEmitDrawItem"), code);
    }
    at = Number(at, size);
    if (data == nullptr) {
        if (size != 0) at = Word(at, "null");
    } else {
        size_t fields = size / 4;
        at = Room(at, fields * kNumberRoom);
        const auto* bytes = static_cast<const unsigned char*>(data);
        for (size_t i = 0; i < fields; i++) {
            int32_t field;
            std::memcpy(&field, bytes + 4 * i, sizeof field);
            at = Number(at, field);
        }
    }
    End(at);
}

void TraceSink::EmitDrawControl(uint16_t code, uint32_t zero1, uint32_t zero2) {
    char* at = Begin("SoEmitDrawControl");
    std::string_view name = DrawControlName(code);
    at = name.empty() ? Hex(at, code) : Word(at, name);
    at = Number(at, zero1);
    End(Number(at, zero2));
}

void TraceSink::SetTextColor(uint32_t zero, uint32_t colour) {
    char* at = Begin("SoSetTextColor");
    at = Number(at, zero);
    End(Hex(at, colour, 8));
}

void TraceSink::SetCharSet(uint32_t charSet) { End(Hex(Begin("SoSetCharSet"), charSet)); }

void TraceSink::SetCharAttr(uint32_t attribute, uint32_t value, uint32_t onOff, uint32_t zero) {
    char* at = Begin("SoSetCharAttr");
    at = Number(at, attribute);
    at = Number(at, value);
    at = Number(at, onOff);
    End(Number(at, zero));
}

void TraceSink::DefineFont(uint32_t fontId, uint16_t one, const char16_t* name, uint32_t length, uint32_t charSet) {
    char* at = Begin("SoDefineFont");
    at = Hex(at, fontId);
    at = Number(at, one);
    at = Text(at, name, length);
    // The name may have used up the room Begin made.
    at = Room(at, 2 * kNumberRoom);
    at = Number(at, length);
    End(Hex(at, charSet));
}

void TraceSink::PutDocProperty(uint32_t propertyId, const char16_t* value, uint32_t length) {
    char* at = Begin("SoPutDocProperty");
    at = Number(at, propertyId);
    End(Text(at, value, length));
}

void TraceSink::WrongUserValues(const char* routine, SOUSER user1, SOUSER user2) {
    char* at = Begin("! wrong user values in");
    at = Room(at, std::strlen(routine) + kLineRoom);
    at = Word(at, routine);
    at = Hex(at, user1);
    End(Hex(at, user2));
}

void TraceSink::StreamOpenReturned(int16_t result, const SOFILTERINFO&) {
    End(Number(Begin("> VwStreamOpen"), result));
}

void TraceSink::StreamSectionReturned(int16_t result) { End(Number(Begin("> VwStreamSection"), result)); }

void TraceSink::StreamReadReturned(int16_t result) { End(Number(Begin("> VwStreamRead"), result)); }

void TraceSink::StreamCloseReturned() { End(Begin("> VwStreamClose")); }

}  // namespace xpshost
