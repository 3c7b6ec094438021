#include "trace.h"

#include <charconv>
#include <cstring>

namespace xpshost {

FileLineOutput::FileLineOutput(std::FILE* file) : file_(file) { buffer_.reserve(1 << 16); }

FileLineOutput::~FileLineOutput() { Flush(); }

void FileLineOutput::Line(std::string_view line) {
    buffer_.append(line);
    buffer_.push_back('\n');
    if (buffer_.size() >= (1 << 16)) Flush();
}

bool FileLineOutput::Flush() {
    if (!buffer_.empty() && !failed_) {
        if (std::fwrite(buffer_.data(), 1, buffer_.size(), file_) != buffer_.size()) failed_ = true;
    }
    buffer_.clear();
    if (std::fflush(file_) != 0) failed_ = true;
    return !failed_;
}

namespace {

const char* DrawItemName(uint16_t code) {
    switch (code) {
        case SO_PATHBEGIN: return "SoPathBegin";
        case SO_MOVETO: return "SoMoveTo";
        case SO_LINETO: return "SoLineTo";
        case SO_POLYBEGIN: return "SoPolyBegin";
        case SO_POLYPOINTS: return "SoPolyPoints";
        case SO_POLYEND: return "SoPolyEnd";
        case SO_CLOSEFIGURE: return "SoCloseFigure";
        case SO_PATHEND: return "SoPathEnd";
        case SO_TEXTORIGIN: return "SoTextOrigin";
        default: return nullptr;
    }
}

const char* DrawControlName(uint16_t code) {
    switch (code) {
        case SO_TEXTBEGIN: return "SoTextBegin";
        case SO_TEXTEND: return "SoTextEnd";
        default: return nullptr;
    }
}

void AppendHex(std::string& out, uint64_t value, int digits) {
    char text[24];
    auto end = std::to_chars(text, text + sizeof text, value, 16).ptr;
    out += "0x";
    for (int pad = digits - static_cast<int>(end - text); pad > 0; pad--) out.push_back('0');
    for (char* c = text; c < end; c++) out.push_back(*c >= 'a' ? static_cast<char>(*c - 'a' + 'A') : *c);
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

void TraceSink::Begin(std::string_view name) {
    line_.clear();
    line_.append(name);
}

void TraceSink::Number(int64_t value) {
    // The space and the digits in one append: numbers are most of a trace.
    char text[24];
    text[0] = ' ';
    auto end = std::to_chars(text + 1, text + sizeof text, value).ptr;
    line_.append(text, end);
}

void TraceSink::Hex(uint32_t value, int digits) {
    line_.push_back(' ');
    AppendHex(line_, value, digits);
}

void TraceSink::Text(const char16_t* units, uint32_t length) {
    line_.push_back(' ');
    if (units == nullptr) {
        line_ += "null";
        return;
    }
    line_ += JsonString(units, length);
}

void TraceSink::End() { output_.Line(line_); }

void TraceSink::EmitChar(uint16_t ch) {
    Begin("SoEmitChar");
    Number(ch);
    End();
}

void TraceSink::EmitSpecialChar(uint16_t code) {
    Begin("SoEmitSpecialChar");
    Number(code);
    End();
}

void TraceSink::EmitBreak(uint16_t kind, uint32_t zero) {
    Begin("SoEmitBreak");
    Number(kind);
    Number(zero);
    End();
}

void TraceSink::EmitSectionKind(uint32_t kind, uint32_t zero1, uint32_t zero2) {
    Begin("SoEmitSectionKind");
    Number(kind);
    Number(zero1);
    Number(zero2);
    End();
}

void TraceSink::ReportFailure(uint16_t code) {
    Begin("SoReportFailure");
    Number(code);
    End();
}

void TraceSink::SelectFont(uint32_t fontId) {
    Begin("SoSelectFont");
    Hex(fontId);
    End();
}

void TraceSink::EmitDrawingHeader(const SODRAWINGHEADER* header) {
    Begin("SoEmitDrawingHeader");
    if (header == nullptr) {
        line_ += " null";
    } else {
        Number(header->size);
        Number(header->left);
        Number(header->top);
        Number(header->width);
        Number(header->height);
        Number(header->unitsPerInchX);
        Number(header->unitsPerInchY);
        Number(header->reserved1);
        Number(header->background);
        Number(header->one);
        Number(header->reserved2);
        Number(header->reserved3);
    }
    End();
}

void TraceSink::EmitDrawItem(uint16_t code, uint16_t size, const void* data) {
    Begin("SoEmitDrawItem ");
    if (const char* name = DrawItemName(code)) {
        line_ += name;
    } else {
        AppendHex(line_, code, 0);
    }
    Number(size);
    if (data == nullptr) {
        if (size != 0) line_ += " null";
    } else {
        const auto* bytes = static_cast<const unsigned char*>(data);
        for (uint16_t offset = 0; offset + 4 <= size; offset += 4) {
            int32_t field;
            std::memcpy(&field, bytes + offset, sizeof field);
            Number(field);
        }
    }
    End();
}

void TraceSink::EmitDrawControl(uint16_t code, uint32_t zero1, uint32_t zero2) {
    Begin("SoEmitDrawControl ");
    if (const char* name = DrawControlName(code)) {
        line_ += name;
    } else {
        AppendHex(line_, code, 0);
    }
    Number(zero1);
    Number(zero2);
    End();
}

void TraceSink::SetTextColor(uint32_t zero, uint32_t colour) {
    Begin("SoSetTextColor");
    Number(zero);
    Hex(colour, 8);
    End();
}

void TraceSink::SetCharSet(uint32_t charSet) {
    Begin("SoSetCharSet");
    Hex(charSet);
    End();
}

void TraceSink::SetCharAttr(uint32_t attribute, uint32_t value, uint32_t onOff, uint32_t zero) {
    Begin("SoSetCharAttr");
    Number(attribute);
    Number(value);
    Number(onOff);
    Number(zero);
    End();
}

void TraceSink::DefineFont(uint32_t fontId, uint16_t one, const char16_t* name, uint32_t length, uint32_t charSet) {
    Begin("SoDefineFont");
    Hex(fontId);
    Number(one);
    Text(name, length);
    Number(length);
    Hex(charSet);
    End();
}

void TraceSink::PutDocProperty(uint32_t propertyId, const char16_t* value, uint32_t length) {
    Begin("SoPutDocProperty");
    Number(propertyId);
    Text(value, length);
    End();
}

void TraceSink::WrongUserValues(const char* routine, SOUSER user1, SOUSER user2) {
    Begin("! wrong user values in ");
    line_ += routine;
    line_.push_back(' ');
    AppendHex(line_, user1, 0);
    line_.push_back(' ');
    AppendHex(line_, user2, 0);
    End();
}

void TraceSink::StreamOpenReturned(int16_t result, const SOFILTERINFO&) {
    Begin("> VwStreamOpen");
    Number(result);
    End();
}

void TraceSink::StreamSectionReturned(int16_t result) {
    Begin("> VwStreamSection");
    Number(result);
    End();
}

void TraceSink::StreamReadReturned(int16_t result) {
    Begin("> VwStreamRead");
    Number(result);
    End();
}

void TraceSink::StreamCloseReturned() {
    Begin("> VwStreamClose");
    End();
}

}  // namespace xpshost
