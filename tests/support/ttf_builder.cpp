#include "ttf_builder.h"

#include <stdexcept>

namespace xpstest {
namespace {

void Put16(std::string& out, uint32_t value) {
    out.push_back(static_cast<char>((value >> 8) & 0xFF));
    out.push_back(static_cast<char>(value & 0xFF));
}

void Put32(std::string& out, uint32_t value) {
    Put16(out, value >> 16);
    Put16(out, value & 0xFFFF);
}

std::string NamingTable(const FontOptions& options) {
    std::string records;
    std::string storage;
    for (const FontName& name : options.names) {
        Put16(records, name.platform);
        Put16(records, name.encoding);
        Put16(records, name.language);
        Put16(records, name.nameId);
        Put16(records, static_cast<uint32_t>(name.bytes.size()));
        Put16(records, static_cast<uint32_t>(storage.size()) + options.nameStringShift);
        storage += name.bytes;
    }
    std::string table;
    Put16(table, 0);
    Put16(table, static_cast<uint32_t>(options.names.size()));
    Put16(table, 6 + 12 * static_cast<uint32_t>(options.names.size()));
    return table + records + storage;
}

}  // namespace

std::string MakeTrueType(const FontOptions& options) {
    static const char* const fillers[] = {"OS/2", "cmap", "cvt ", "fpgm", "glyf", "head", "hhea", "hmtx",
                                          "loca", "maxp", "post", "prep", "gasp", "kern", "DSIG", "LTSH"};
    int namePosition = options.namePosition < 0 ? options.tables - 1 : options.namePosition;
    std::string naming = NamingTable(options);
    uint32_t directoryEnd = 12 + 16 * static_cast<uint32_t>(options.tables);

    std::string font;
    Put32(font, options.version);
    Put16(font, options.tables);
    Put16(font, 0);  // searchRange, entrySelector and rangeShift are not read
    Put16(font, 0);
    Put16(font, 0);
    // Every stand-in table is four zero bytes after the directory; the
    // naming table follows them.
    uint32_t filler = 0;
    for (int t = 0; t < options.tables; t++) {
        if (t == namePosition) {
            font += "name";
            Put32(font, 0);
            Put32(font, options.zeroNameOffset ? 0 : directoryEnd + 4u * options.tables);
            Put32(font, options.zeroNameLength ? 0 : static_cast<uint32_t>(naming.size()));
        } else {
            font += fillers[filler++ % (sizeof fillers / sizeof fillers[0])];
            Put32(font, 0);
            Put32(font, directoryEnd + 4u * static_cast<uint32_t>(t));
            Put32(font, 4);
        }
    }
    font.append(4u * options.tables, '\0');
    return font + naming;
}

std::string ObfuscateFont(std::string font, const std::string& guid) {
    std::vector<uint8_t> key;
    for (size_t i = 0; i < guid.size(); i++) {
        if (guid[i] == '-') continue;
        if (i + 1 >= guid.size()) throw std::invalid_argument("odd GUID text");
        key.push_back(static_cast<uint8_t>(std::stoi(guid.substr(i, 2), nullptr, 16)));
        i++;
    }
    if (key.size() != 16) throw std::invalid_argument("a GUID has 16 bytes");
    for (size_t i = 0; i < 32 && i < font.size(); i++) font[i] = static_cast<char>(font[i] ^ key[15 - i % 16]);
    return font;
}

std::string Utf16BE(const std::u16string& text) {
    std::string out;
    for (char16_t unit : text) Put16(out, unit);
    return out;
}

}  // namespace xpstest
