// Builds small synthetic TrueType files for tests: an offset table, a table
// directory and a naming table, with the other tables as empty stand-ins.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace xpstest {

struct FontName {
    uint16_t platform = 1;
    uint16_t encoding = 0;
    uint16_t language = 0;
    uint16_t nameId = 1;
    std::string bytes;  // the string as stored
};

struct FontOptions {
    uint32_t version = 0x00010000;
    uint16_t tables = 8;    // directory records, the name table's included
    int namePosition = -1;  // the name table's record in the directory; -1: last; no name table past the end
    std::vector<FontName> names = {FontName{1, 0, 0, 1, "Arial"}};
    bool zeroNameOffset = false;   // the directory gives the name table offset 0
    bool zeroNameLength = false;   // ... or length 0
    uint16_t nameStringShift = 0;  // added to every name record's offset (past the end when large)
};

std::string MakeTrueType(const FontOptions& options);

// The font obfuscated as XPS packages store it: the first 32 bytes XOR-ed
// with the 16 bytes of the GUID text ("0123ABCD-...") in reverse text order.
std::string ObfuscateFont(std::string font, const std::string& guid);

// UTF-16BE bytes of a text.
std::string Utf16BE(const std::u16string& text);

}  // namespace xpstest
