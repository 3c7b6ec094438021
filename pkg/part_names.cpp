#include "part_names.h"

#include <algorithm>
#include <vector>

#include "host/pkg.h"

namespace xpspkg {

namespace {

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

bool IsUnreserved(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || c == '~';
}

// %XX escapes decoded, either all of them or only those of unreserved
// characters (which mean the same as the characters themselves).
std::string DecodeEscapes(std::string_view text, bool unreservedOnly) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size()) {
            int high = HexValue(text[i + 1]), low = HexValue(text[i + 2]);
            if (high >= 0 && low >= 0) {
                char c = char(high * 16 + low);
                if (!unreservedOnly || IsUnreserved(c)) {
                    out += c;
                    i += 2;
                    continue;
                }
            }
        }
        out += text[i];
    }
    return out;
}

bool StartsWithScheme(std::string_view target) {
    if (target.empty() || !((target[0] >= 'a' && target[0] <= 'z') || (target[0] >= 'A' && target[0] <= 'Z')))
        return false;
    for (char c : target.substr(1)) {
        if (c == ':') return true;
        bool schemeChar = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' ||
                          c == '-' || c == '.';
        if (!schemeChar) return false;
    }
    return false;
}

bool EndsWithIgnoringCase(std::string_view text, std::string_view suffix) {
    if (text.size() < suffix.size()) return false;
    text = text.substr(text.size() - suffix.size());
    for (size_t i = 0; i < suffix.size(); ++i)
        if (LowerAscii(text[i]) != suffix[i]) return false;
    return true;
}

void AppendUtf16(std::u16string& out, uint32_t code) {
    if (code < 0x10000) {
        out += char16_t(code);
    } else {
        code -= 0x10000;
        out += char16_t(0xD800 + (code >> 10));
        out += char16_t(0xDC00 + (code & 0x3FF));
    }
}

// The character a reference's name stands for, or 0 when it is none.
uint32_t ReferenceValue(std::u16string_view name) {
    static const struct {
        const char* name;
        char16_t value;
    } kEntities[] = {{"amp", u'&'}, {"lt", u'<'}, {"gt", u'>'}, {"quot", u'"'}, {"apos", u'\''}};
    if (name.empty()) return 0;
    if (name[0] != u'#') {
        for (const auto& entity : kEntities) {
            std::string_view entityName(entity.name);
            if (name.size() == entityName.size() && std::equal(name.begin(), name.end(), entityName.begin()))
                return entity.value;
        }
        return 0;
    }
    bool hex = name.size() > 1 && name[1] == u'x';
    std::u16string_view digits = name.substr(hex ? 2 : 1);
    if (digits.empty()) return 0;
    uint32_t value = 0;
    for (char16_t c : digits) {
        int digit = c < 128 ? HexValue(char(c)) : -1;
        if (digit < 0 || (!hex && digit > 9)) return 0;
        value = value * (hex ? 16 : 10) + uint32_t(digit);
        if (value > 0x10FFFF) return 0;
    }
    if (value >= 0xD800 && value <= 0xDFFF) return 0;
    return value;
}

}  // namespace

std::string PartKey(std::string_view name) {
    if (!name.empty() && name[0] == '/') name.remove_prefix(1);
    std::string key = DecodeEscapes(name, false);
    for (char& c : key) c = LowerAscii(c);
    return key;
}

bool ParsePieceName(std::string_view itemName, PieceName* piece) {
    bool last = EndsWithIgnoringCase(itemName, "].last.piece");
    if (!last && !EndsWithIgnoringCase(itemName, "].piece")) return false;
    std::string_view head = itemName.substr(0, itemName.size() - (last ? 12 : 7));
    size_t open = head.rfind("/[");
    if (open == std::string_view::npos || open == 0 || open + 2 == head.size()) return false;
    uint32_t index = 0;
    for (char c : head.substr(open + 2)) {
        if (c < '0' || c > '9') return false;
        if (index > 100000000) return false;
        index = index * 10 + uint32_t(c - '0');
    }
    piece->base = itemName.substr(0, open);
    piece->index = index;
    piece->last = last;
    return true;
}

int16_t ResolveTarget(std::string_view target, std::string_view sourceName, std::string* partName) {
    size_t end = target.find_first_of("#?");
    if (end != std::string_view::npos) target = target.substr(0, end);
    if (target.empty()) return PKGERR_BADNAME;
    if (target.starts_with("//") || target.starts_with("\\\\") || StartsWithScheme(target)) return PKGERR_EXTERNAL;

    std::string path;
    if (target[0] != '/') {
        size_t slash = sourceName.rfind('/');
        path = slash == std::string_view::npos ? "/" : std::string(sourceName.substr(0, slash + 1));
    }
    path += DecodeEscapes(target, true);

    // Dot segments removed; ".." may not climb above the root.
    std::vector<std::string_view> segments;
    std::string_view rest(path);
    rest.remove_prefix(1);  // path starts with '/'
    while (true) {
        size_t slash = rest.find('/');
        std::string_view segment = rest.substr(0, slash);
        bool final = slash == std::string_view::npos;
        if (segment == "..") {
            if (segments.empty()) return PKGERR_BADNAME;
            segments.pop_back();
            if (final) segments.push_back({});
        } else if (segment == ".") {
            if (final) segments.push_back({});
        } else {
            segments.push_back(segment);
        }
        if (final) break;
        rest.remove_prefix(slash + 1);
    }
    std::string result;
    for (std::string_view segment : segments) {
        result += '/';
        result += segment;
    }
    if (result.empty() || result == "/") return PKGERR_BADNAME;
    *partName = std::move(result);
    return 0;
}

std::string RelationshipsPartName(std::string_view partName) {
    size_t slash = partName.rfind('/');
    if (slash == std::string_view::npos) return "/_rels/" + std::string(partName) + ".rels";
    return std::string(partName.substr(0, slash + 1)) + "_rels/" + std::string(partName.substr(slash + 1)) + ".rels";
}

bool Utf16ToUtf8(std::u16string_view text, std::string* utf8) {
    utf8->clear();
    utf8->reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        uint32_t code = text[i];
        if (code >= 0xD800 && code <= 0xDBFF) {
            if (i + 1 >= text.size() || text[i + 1] < 0xDC00 || text[i + 1] > 0xDFFF) return false;
            code = 0x10000 + ((code - 0xD800) << 10) + (text[++i] - 0xDC00);
        } else if (code >= 0xDC00 && code <= 0xDFFF) {
            return false;
        }
        if (code < 0x80) {
            *utf8 += char(code);
        } else if (code < 0x800) {
            *utf8 += char(0xC0 | (code >> 6));
            *utf8 += char(0x80 | (code & 0x3F));
        } else if (code < 0x10000) {
            *utf8 += char(0xE0 | (code >> 12));
            *utf8 += char(0x80 | ((code >> 6) & 0x3F));
            *utf8 += char(0x80 | (code & 0x3F));
        } else {
            *utf8 += char(0xF0 | (code >> 18));
            *utf8 += char(0x80 | ((code >> 12) & 0x3F));
            *utf8 += char(0x80 | ((code >> 6) & 0x3F));
            *utf8 += char(0x80 | (code & 0x3F));
        }
    }
    return true;
}

std::u16string DecodeReferences(std::u16string_view text) {
    std::u16string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == u'&') {
            size_t semicolon = text.find(u';', i + 1);
            if (semicolon != std::u16string_view::npos && semicolon - i <= 12) {
                uint32_t value = ReferenceValue(text.substr(i + 1, semicolon - i - 1));
                if (value) {
                    AppendUtf16(out, value);
                    i = semicolon;
                    continue;
                }
            }
        }
        out += text[i];
    }
    return out;
}

bool EqualsIgnoringCase(std::u16string_view text, std::string_view ascii) {
    if (text.size() != ascii.size()) return false;
    for (size_t i = 0; i < text.size(); ++i) {
        char16_t a = text[i];
        if (a >= u'A' && a <= u'Z') a = char16_t(a - u'A' + u'a');
        if (a != char16_t(LowerAscii(ascii[i]))) return false;
    }
    return true;
}

}  // namespace xpspkg
