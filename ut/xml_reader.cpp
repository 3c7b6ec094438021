// The streaming XML reader: one tag at a time from a part held in memory as
// UTF-8, namespaces resolved through registered tag maps, markup
// compatibility applied, attribute values turned into UTF-16 on request.
//
// The caller's state block holds only a check value and a pointer to the
// reader; everything else lives behind that pointer. Buffers keep their
// capacity, so once a part's deepest nesting and largest tag have been seen,
// reading allocates nothing.
#include <cstring>
#include <deque>
#include <memory>
#include <new>
#include <string>
#include <vector>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "host/ut.h"
#include "xml_input.h"

namespace ut {
namespace {

constexpr uint64_t kStateMagic = 0x5554584D4C524452ull;  // "UTXMLRDR"
constexpr size_t kMaxMaps = 16;
constexpr size_t kUriArena = 4096;
constexpr uint32_t kMaxDepth = 100000;
constexpr uint32_t kMaxAttributes = 256;
constexpr uint32_t kMaxNameLength = 1024;
constexpr uint32_t kMaxBindings = 256;  // namespace declarations in scope at once
constexpr size_t kMaxDirectives = 256;   // ProcessContent names in scope at once

constexpr const char kXmlUri[] = "http://www.w3.org/XML/1998/namespace";
constexpr const char kXmlnsUri[] = "http://www.w3.org/2000/xmlns/";
constexpr const char kMcUri[] = "http://schemas.openxmlformats.org/markup-compatibility/2006";

struct Span {
    const char* p = nullptr;
    uint32_t n = 0;
    bool Is(const char* text, size_t len) const { return n == len && std::memcmp(p, text, len) == 0; }
    template <size_t N>
    bool Is(const char (&text)[N]) const { return Is(text, N - 1); }
    bool operator==(const Span& o) const { return n == o.n && std::memcmp(p, o.p, n) == 0; }
};

enum NsKind : uint8_t { kNsOther, kNsMc, kNsXml };

struct Binding {
    Span prefix;   // empty for the default namespace
    Span uri;      // empty: no namespace (xmlns="")
    int32_t map;   // registered tag map, or -1
    NsKind kind;
};

struct TagMapSlot {
    const char* uri;
    uint32_t uriLength;
    uint32_t elementNamespaceId;
    uint32_t attributeNamespaceId;
    const UTXMLTAGMAP* map;
    uint16_t count;
};

enum AttrKind : uint8_t { kAttrPlain, kAttrDeclaration, kAttrMc, kAttrIgnored };

struct Attribute {
    Span qname;
    Span prefix;
    Span local;
    Span value;          // raw, between the quotes
    uint32_t namespaceId;
    int32_t binding;     // the prefix's binding, -1 for none
    AttrKind kind;
    uint32_t nameAt;     // offset of the converted name in the text area, or kNone
    uint32_t valueAt;
    uint32_t valueUnits; // units of the converted value, the zero included
};
constexpr uint32_t kNone = 0xFFFFFFFFu;

// How an open element takes part in what the caller sees.
enum Role : uint8_t {
    kDelivered,    // its start tag was handed out; its end tag will be
    kTransparent,  // not handed out, its children are (mc elements, processed content)
    kSkipped,      // neither it nor anything inside it is handed out
};

struct OpenElement {
    Span qname;
    uint32_t match;
    uint32_t tagId;
    uint32_t namespaceId;
    uint32_t bindingBase;
    uint32_t ignorableBase;
    uint32_t processBase;
    int32_t defaultBinding;
    Role role;
    bool alternateContent;  // an mc:AlternateContent
    bool branchTaken;       // AlternateContent: a Choice or the Fallback has been chosen
    bool fallbackSeen;
    bool choiceSeen;
};

struct ProcessContent {
    Span uri;
    Span local;  // "*" for every element of the namespace
};

enum Phase : uint8_t { kProlog, kContent, kEpilog, kFinished };

struct Reader {
    XmlInput input;
    const char* cursor = nullptr;
    Phase phase = kProlog;
    int16_t sticky = 0;        // an error once met is given again
    bool pendingEnd = false;   // the top element was empty: its end comes next
    uint32_t serial = 0;
    uint32_t skipDepth = 0;    // elements open at or above this depth (1-based) are hidden; 0: none

    TagMapSlot maps[kMaxMaps];
    size_t mapCount = 0;
    char uriArena[kUriArena];
    size_t uriUsed = 0;

    std::vector<OpenElement> stack;
    std::vector<Binding> bindings;
    std::vector<Span> ignorable;  // namespace URIs declared ignorable, in scope
    std::vector<Span> ownIgnorable;  // those the element being read declares itself
    std::vector<ProcessContent> processContent;
    std::deque<std::string> decodedUris;  // namespace names written with references

    // Attributes of the tag being parsed, and of the last start tag handed out.
    std::vector<Attribute> scratch;
    std::vector<Attribute> current;
    uint32_t nextAttribute = 0;

    std::unique_ptr<char16_t[]> text;  // converted names and values of the current tag
    size_t textCapacity = 0;
    size_t textUsed = 0;
};

// ---- state block ----

struct StateBlock {
    uint64_t magic;
    Reader* reader;
};
static_assert(sizeof(StateBlock) <= UTXML_STATE_SIZE, "the reader's state must fit the caller's block");

Reader* ReaderOf(void* state) {
    if (!state) return nullptr;
    StateBlock block;
    std::memcpy(&block, state, sizeof block);
    return block.magic == kStateMagic ? block.reader : nullptr;
}

void StoreReader(void* state, Reader* reader) {
    StateBlock block{reader ? kStateMagic : 0, reader};
    std::memcpy(state, &block, sizeof block);
}

// ---- characters ----

enum : uint8_t { kNameStart = 1, kNameChar = 2, kSpace = 4 };

struct CharTable {
    uint8_t c[256];
    constexpr CharTable() : c() {
        for (int i = 0; i < 256; ++i) {
            uint8_t v = 0;
            bool start = (i >= 'A' && i <= 'Z') || (i >= 'a' && i <= 'z') || i == '_' || i == ':' || i >= 0x80;
            if (start) v |= kNameStart | kNameChar;
            if ((i >= '0' && i <= '9') || i == '-' || i == '.') v |= kNameChar;
            if (i == ' ' || i == '\t' || i == '\r' || i == '\n') v |= kSpace;
            c[i] = v;
        }
    }
};
constexpr CharTable kChars;

inline uint8_t Class(char c) { return kChars.c[static_cast<uint8_t>(c)]; }
inline bool IsSpace(char c) { return Class(c) & kSpace; }

// ---- namespaces ----

bool UriMatches(const TagMapSlot& slot, Span uri) {
    if (uri.Is(slot.uri, slot.uriLength)) return true;
    // A map of the XPS namespace also serves OpenXPS markup.
    return slot.uriLength == sizeof(UTXML_NS_XPS_URI) - 1 &&
           std::memcmp(slot.uri, UTXML_NS_XPS_URI, slot.uriLength) == 0 && uri.Is(UTXML_NS_OXPS_URI);
}

int32_t FindMap(const Reader& r, Span uri) {
    if (uri.n == 0) return -1;
    for (size_t i = 0; i < r.mapCount; ++i)
        if (uri.Is(r.maps[i].uri, r.maps[i].uriLength)) return static_cast<int32_t>(i);
    for (size_t i = 0; i < r.mapCount; ++i)
        if (UriMatches(r.maps[i], uri)) return static_cast<int32_t>(i);
    return -1;
}

// -1 when the prefix is not bound. The xml prefix is always bound.
int32_t FindBinding(const Reader& r, Span prefix, uint32_t from) {
    for (uint32_t i = from; i-- > 0;)
        if (r.bindings[i].prefix == prefix) return static_cast<int32_t>(i);
    return -1;
}

bool Understood(const Reader& r, const Binding& b) {
    if (b.kind == kNsMc) return true;
    // A map registered after the declaration was read still counts.
    return b.map >= 0 || FindMap(r, b.uri) >= 0;
}

bool IsIgnorable(const Reader& r, Span uri) {
    for (size_t i = r.ignorable.size(); i-- > 0;)
        if (r.ignorable[i] == uri) return true;
    return false;
}

bool ContentIsProcessed(const Reader& r, Span uri, Span local) {
    for (size_t i = r.processContent.size(); i-- > 0;) {
        const ProcessContent& pc = r.processContent[i];
        if (pc.uri == uri && (pc.local.Is("*") || pc.local == local)) return true;
    }
    return false;
}

uint32_t MapLookup(const TagMapSlot& slot, Span local) {
    size_t lo = 0, hi = slot.count;
    while (lo < hi) {
        size_t mid = lo + (hi - lo) / 2;
        const char* name = slot.map[mid].name;
        int cmp = 0;
        uint32_t i = 0;
        for (; i < local.n; ++i) {
            unsigned char a = static_cast<unsigned char>(local.p[i]);
            unsigned char b = static_cast<unsigned char>(name[i]);
            if (a != b) {
                cmp = a < b ? -1 : 1;
                break;
            }
        }
        if (cmp == 0 && i == local.n) cmp = name[i] ? -1 : 0;
        if (cmp == 0) return static_cast<uint32_t>(slot.map[mid].id);
        if (cmp < 0)
            hi = mid;
        else
            lo = mid + 1;
    }
    return 0;
}

// ---- lexical pieces ----

// Splits a qualified name; false when it is not namespace-well-formed.
bool SplitName(Span qname, Span* prefix, Span* local) {
    const char* colon = static_cast<const char*>(std::memchr(qname.p, ':', qname.n));
    if (!colon) {
        *prefix = Span{qname.p, 0};
        *local = qname;
        return true;
    }
    uint32_t at = static_cast<uint32_t>(colon - qname.p);
    *prefix = Span{qname.p, at};
    *local = Span{colon + 1, qname.n - at - 1};
    if (prefix->n == 0 || local->n == 0) return false;
    if (std::memchr(local->p, ':', local->n)) return false;
    return (Class(local->p[0]) & kNameStart) != 0;
}

// A reference after '&' at p (p points past the '&'): the end of it past ';', or null.
const char* CheckReference(const char* p, const char* end) {
    if (p < end && *p == '#') {
        ++p;
        bool hex = p < end && *p == 'x';
        if (hex) ++p;
        const char* digits = p;
        uint32_t value = 0;
        while (p < end) {
            char c = *p;
            uint32_t d;
            if (c >= '0' && c <= '9')
                d = c - '0';
            else if (hex && c >= 'a' && c <= 'f')
                d = c - 'a' + 10;
            else if (hex && c >= 'A' && c <= 'F')
                d = c - 'A' + 10;
            else
                break;
            value = value * (hex ? 16 : 10) + d;
            if (value > 0x10FFFF) return nullptr;
            ++p;
        }
        if (p == digits || p >= end || *p != ';') return nullptr;
        bool ok = value == 0x9 || value == 0xA || value == 0xD || (value >= 0x20 && value < 0xD800) ||
                  (value >= 0xE000 && value < 0xFFFE) || value >= 0x10000;
        return ok ? p + 1 : nullptr;
    }
    const char* name = p;
    while (p < end && (Class(*p) & kNameChar) && *p != ':') ++p;
    Span n{name, static_cast<uint32_t>(p - name)};
    if (p >= end || *p != ';') return nullptr;
    // Without a DTD only the predefined entities exist.
    if (n.Is("lt") || n.Is("gt") || n.Is("amp") || n.Is("apos") || n.Is("quot")) return p + 1;
    return nullptr;
}

// Every '&' in [p, end) starts a well-formed reference.
bool ReferencesValid(const char* p, const char* end) {
    while ((p = static_cast<const char*>(std::memchr(p, '&', end - p))) != nullptr) {
        p = CheckReference(p + 1, end);
        if (!p) return false;
    }
    return true;
}

// Decodes references and normalises white space of an attribute value (UTF-8 out).
std::string DecodeValue(Span v) {
    std::string out;
    const char* p = v.p;
    const char* end = v.p + v.n;
    while (p < end) {
        char c = *p;
        if (c == '\r') {
            out.push_back(' ');
            p += (p + 1 < end && p[1] == '\n') ? 2 : 1;
            continue;
        }
        if (c == '\t' || c == '\n') {
            out.push_back(' ');
            ++p;
            continue;
        }
        if (c != '&') {
            out.push_back(c);
            ++p;
            continue;
        }
        const char* after = CheckReference(p + 1, end);  // checked when the tag was read
        Span ref{p + 1, static_cast<uint32_t>(after - p - 2)};
        uint32_t value;
        if (ref.Is("lt"))
            value = '<';
        else if (ref.Is("gt"))
            value = '>';
        else if (ref.Is("amp"))
            value = '&';
        else if (ref.Is("apos"))
            value = '\'';
        else if (ref.Is("quot"))
            value = '"';
        else {
            bool hex = ref.p[1] == 'x';
            value = 0;
            for (uint32_t i = hex ? 2 : 1; i < ref.n; ++i) {
                char d = ref.p[i];
                uint32_t digit = d <= '9' ? d - '0' : (d | 0x20) - 'a' + 10;
                value = value * (hex ? 16 : 10) + digit;
            }
        }
        char buf[4];
        size_t len;
        if (value < 0x80) {
            buf[0] = static_cast<char>(value);
            len = 1;
        } else if (value < 0x800) {
            buf[0] = static_cast<char>(0xC0 | (value >> 6));
            buf[1] = static_cast<char>(0x80 | (value & 0x3F));
            len = 2;
        } else if (value < 0x10000) {
            buf[0] = static_cast<char>(0xE0 | (value >> 12));
            buf[1] = static_cast<char>(0x80 | ((value >> 6) & 0x3F));
            buf[2] = static_cast<char>(0x80 | (value & 0x3F));
            len = 3;
        } else {
            buf[0] = static_cast<char>(0xF0 | (value >> 18));
            buf[1] = static_cast<char>(0x80 | ((value >> 12) & 0x3F));
            buf[2] = static_cast<char>(0x80 | ((value >> 6) & 0x3F));
            buf[3] = static_cast<char>(0x80 | (value & 0x3F));
            len = 4;
        }
        out.append(buf, len);
        p = after;
    }
    return out;
}

// ---- UTF-16 out ----

#if !defined(__SSE2__)
// Any byte of the word below 0x20 or above 0x7F.
inline bool NeedsCare(uint64_t w) {
    constexpr uint64_t kHigh = 0x8080808080808080ull;
    constexpr uint64_t kSpaces = 0x2020202020202020ull;
    return ((w | ((w - kSpaces) & ~w)) & kHigh) != 0;
}
#endif

// Converts checked UTF-8 to UTF-16 at out, turning tab, CR, LF and CR LF into
// one space each when normalise is set. Returns the units written (no zero).
size_t ToUtf16(Span s, char16_t* out, bool normalise) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(s.p);
    const unsigned char* end = p + s.n;
    char16_t* w = out;
    while (p < end) {
        // Runs of printable ASCII widen sixteen bytes at a time.
#if defined(__SSE2__)
        while (end - p >= 16) {
            __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
            int mask = _mm_movemask_epi8(_mm_cmplt_epi8(v, _mm_set1_epi8(0x20)));
            __m128i zero = _mm_setzero_si128();
            // All sixteen are stored; only those before the first special byte count.
            _mm_storeu_si128(reinterpret_cast<__m128i*>(w), _mm_unpacklo_epi8(v, zero));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(w + 8), _mm_unpackhi_epi8(v, zero));
            int plain = mask ? __builtin_ctz(static_cast<unsigned>(mask)) : 16;
            p += plain;
            w += plain;
            if (mask) break;
        }
#else
        while (end - p >= 16) {
            uint64_t a, c;
            std::memcpy(&a, p, 8);
            std::memcpy(&c, p + 8, 8);
            if (NeedsCare(a) || NeedsCare(c)) break;
            for (int k = 0; k < 16; ++k) w[k] = p[k];
            p += 16;
            w += 16;
        }
#endif
        if (p >= end) break;
        unsigned char b = *p;
        if (b >= 0x20 && b < 0x80) {
            *w++ = b;
            ++p;
        } else if (b < 0x80) {
            if (normalise && b == '\r' && p + 1 < end && p[1] == '\n') ++p;
            *w++ = normalise ? u' ' : b;
            ++p;
        } else if (b < 0xE0) {
            *w++ = static_cast<char16_t>(((b & 0x1F) << 6) | (p[1] & 0x3F));
            p += 2;
        } else if (b < 0xF0) {
            *w++ = static_cast<char16_t>(((b & 0x0F) << 12) | ((p[1] & 0x3F) << 6) | (p[2] & 0x3F));
            p += 3;
        } else {
            uint32_t c = ((b & 0x07) << 18) | ((p[1] & 0x3F) << 12) | ((p[2] & 0x3F) << 6) | (p[3] & 0x3F);
            c -= 0x10000;
            *w++ = static_cast<char16_t>(0xD800 + (c >> 10));
            *w++ = static_cast<char16_t>(0xDC00 + (c & 0x3FF));
            p += 4;
        }
    }
    return static_cast<size_t>(w - out);
}

// Text area room for every name and value of the tag: a UTF-8 byte never
// gives more than one UTF-16 unit.
int16_t ReserveText(Reader& r, const std::vector<Attribute>& attrs) {
    // The widening loop may store up to sixteen units beyond what it keeps.
    size_t need = 16;
    for (const Attribute& a : attrs) need += a.local.n + a.value.n + 2;
    r.textUsed = 0;
    if (need <= r.textCapacity) return 0;
    size_t capacity = need < 256 ? 256 : need + need / 2;
    std::unique_ptr<char16_t[]> bigger(new (std::nothrow) char16_t[capacity]);
    if (!bigger) return UTXML_NOMEMORY;
    r.text = std::move(bigger);
    r.textCapacity = capacity;
    return 0;
}

const char16_t* ConvertName(Reader& r, Attribute& a) {
    if (a.nameAt == kNone) {
        a.nameAt = static_cast<uint32_t>(r.textUsed);
        char16_t* out = r.text.get() + r.textUsed;
        size_t n = ToUtf16(a.local, out, false);
        out[n] = 0;
        r.textUsed += n + 1;
    }
    return r.text.get() + a.nameAt;
}

const char16_t* ConvertValue(Reader& r, Attribute& a) {
    if (a.valueAt == kNone) {
        a.valueAt = static_cast<uint32_t>(r.textUsed);
        char16_t* out = r.text.get() + r.textUsed;
        size_t n = ToUtf16(a.value, out, true);
        out[n] = 0;
        a.valueUnits = static_cast<uint32_t>(n + 1);
        r.textUsed += n + 1;
    }
    return r.text.get() + a.valueAt;
}

// ---- the scanner ----

// The code for running out of input where more was needed.
int16_t Truncated(const Reader& r) { return r.input.errorAtEnd ? r.input.errorAtEnd : UTXML_MALFORMED; }

const char* Find(const char* p, const char* end, char c) {
    return static_cast<const char*>(std::memchr(p, c, end - p));
}

// Finds the terminator text (first character repeated search); null when absent.
const char* FindText(const char* p, const char* end, const char* text, size_t len) {
    while ((p = Find(p, end, text[0])) != nullptr) {
        if (static_cast<size_t>(end - p) < len) return nullptr;
        if (std::memcmp(p, text, len) == 0) return p;
        ++p;
    }
    return nullptr;
}

// Reads a name at *p: 0 and the span, or an error code.
int16_t ReadName(const Reader& r, const char** p, Span* name) {
    const char* s = *p;
    const char* end = r.input.end;
    if (s >= end) return Truncated(r);
    if (!(Class(*s) & kNameStart)) return UTXML_MALFORMED;
    const char* q = s + 1;
    while (q < end && (Class(*q) & kNameChar)) ++q;
    if (static_cast<size_t>(q - s) > kMaxNameLength) return UTXML_LIMIT;
    name->p = s;
    name->n = static_cast<uint32_t>(q - s);
    *p = q;
    return 0;
}

const char* SkipSpace(const char* p, const char* end) {
    while (p < end && IsSpace(*p)) ++p;
    return p;
}

bool AsciiEqualNoCase(Span s, const char* text) {
    size_t len = std::strlen(text);
    if (s.n != len) return false;
    for (size_t i = 0; i < len; ++i) {
        char a = s.p[i];
        if (a >= 'A' && a <= 'Z') a = static_cast<char>(a + 32);
        if (a != text[i]) return false;
    }
    return true;
}

// The XML declaration at the document's start, if any: version, encoding and
// standalone, in that order. The cursor is left after it.
int16_t ReadDeclaration(Reader& r) {
    const char* p = r.cursor;
    const char* end = r.input.end;
    if (end - p < 6 || std::memcmp(p, "<?xml", 5) != 0 || !IsSpace(p[5])) {
        // Without a declaration a document is UTF-8 unless its marks said otherwise.
        return 0;
    }
    const char* close = FindText(p, end, "?>", 2);
    if (!close) return Truncated(r);
    p += 5;
    int index = 0;
    static const char* const kNames[] = {"version", "encoding", "standalone"};
    for (;;) {
        const char* before = p;
        p = SkipSpace(p, close);
        if (p == close) break;
        if (p == before) return UTXML_MALFORMED;
        Span name;
        int16_t rc = ReadName(r, &p, &name);
        if (rc) return rc == UTXML_LIMIT ? UTXML_MALFORMED : rc;
        p = SkipSpace(p, close);
        if (p >= close || *p != '=') return UTXML_MALFORMED;
        p = SkipSpace(p + 1, close);
        if (p >= close || (*p != '"' && *p != '\'')) return UTXML_MALFORMED;
        const char* q = Find(p + 1, close, *p);
        if (!q) return UTXML_MALFORMED;
        Span value{p + 1, static_cast<uint32_t>(q - p - 1)};
        p = q + 1;
        while (index < 3 && !name.Is(kNames[index], std::strlen(kNames[index]))) ++index;
        if (index == 3) return UTXML_MALFORMED;
        if (index == 0) {
            if (value.n < 3 || value.p[0] != '1' || value.p[1] != '.') return UTXML_MALFORMED;
        } else if (index == 1) {
            bool utf8 = AsciiEqualNoCase(value, "utf-8");
            bool utf16 = AsciiEqualNoCase(value, "utf-16") || AsciiEqualNoCase(value, "utf-16le") ||
                         AsciiEqualNoCase(value, "utf-16be");
            if (!utf8 && !utf16) return UTXML_ENCODING;
            // The declaration must agree with the bytes.
            if (utf16 != r.input.utf16) return UTXML_ENCODING;
        } else {
            if (!value.Is("yes") && !value.Is("no")) return UTXML_MALFORMED;
        }
        ++index;
    }
    r.cursor = close + 2;
    return 0;
}

// Markup that is not an element: comments, processing instructions, CDATA
// and the forbidden declarations. p is at '<' followed by '!' or '?'.
int16_t SkipOther(Reader& r, const char** at) {
    const char* p = *at;
    const char* end = r.input.end;
    if (p[1] == '?') {
        p += 2;
        Span target;
        int16_t rc = ReadName(r, &p, &target);
        if (rc) return rc;
        if (AsciiEqualNoCase(target, "xml")) return UTXML_MALFORMED;  // a declaration out of place
        const char* close = FindText(p, end, "?>", 2);
        if (!close) return Truncated(r);
        if (close != p && !IsSpace(*p)) return UTXML_MALFORMED;
        *at = close + 2;
        return 0;
    }
    // "<!"
    size_t left = static_cast<size_t>(end - p);
    if (left >= 4 && p[2] == '-' && p[3] == '-') {
        const char* q = p + 4;
        const char* dashes = FindText(q, end, "--", 2);
        if (!dashes) return Truncated(r);
        if (dashes + 2 >= end) return Truncated(r);
        if (dashes[2] != '>') return UTXML_MALFORMED;  // "--" inside a comment
        *at = dashes + 3;
        return 0;
    }
    if (left >= 9 && std::memcmp(p + 2, "[CDATA[", 7) == 0) {
        if (r.phase != kContent) return UTXML_MALFORMED;
        const char* close = FindText(p + 9, end, "]]>", 3);
        if (!close) return Truncated(r);
        *at = close + 3;
        return 0;
    }
    static const char* const kDeclarations[] = {"DOCTYPE", "ENTITY", "ELEMENT", "ATTLIST", "NOTATION"};
    for (const char* d : kDeclarations) {
        size_t n = std::strlen(d);
        if (left >= n + 2 && std::memcmp(p + 2, d, n) == 0) return UTXML_FORBIDDEN;
    }
    if (left < 9) return Truncated(r);
    return UTXML_MALFORMED;
}

// ---- markup compatibility ----

// Calls visit(prefixSpan) for each space-separated token of a value.
bool IsNcNameText(Span s) {
    if (s.n == 0 || !(Class(s.p[0]) & kNameStart) || s.p[0] == ':') return false;
    for (uint32_t i = 1; i < s.n; ++i)
        if (!(Class(s.p[i]) & kNameChar) || s.p[i] == ':') return false;
    return true;
}

// A name in ProcessContent or Preserve*: prefix:local or prefix:*.
bool SplitDirectiveName(Span qname, Span* prefix, Span* local) {
    if (qname.n >= 3 && qname.p[qname.n - 1] == '*' && qname.p[qname.n - 2] == ':') {
        *prefix = Span{qname.p, qname.n - 2};
        *local = Span{qname.p + qname.n - 1, 1};
        return IsNcNameText(*prefix);
    }
    return SplitName(qname, prefix, local) && prefix->n != 0;
}

template <typename Visit>
int16_t ForEachToken(Span value, Visit visit) {
    const char* p = value.p;
    const char* end = value.p + value.n;
    for (;;) {
        p = SkipSpace(p, end);
        if (p >= end) return 0;
        const char* q = p;
        while (q < end && !IsSpace(*q)) ++q;
        int16_t rc = visit(Span{p, static_cast<uint32_t>(q - p)});
        if (rc) return rc;
        p = q;
    }
}


// The namespace directives of the element's mc attributes: Ignorable,
// ProcessContent and MustUnderstand. Bindings of the element are in place.
int16_t ApplyMcAttributes(Reader& r, const std::vector<Attribute>& attrs) {
    uint32_t scope = static_cast<uint32_t>(r.bindings.size());
    // ProcessContent and Preserve* name namespaces made ignorable on the same element.
    r.ownIgnorable.clear();
    auto ignorableHere = [&](Span uri) {
        for (const Span& own : r.ownIgnorable)
            if (own == uri) return true;
        return false;
    };
    auto uriOf = [&](Span prefix, Span* uri) -> int16_t {
        if (!IsNcNameText(prefix)) return UTXML_MALFORMED;
        int32_t b = FindBinding(r, prefix, scope);
        if (b < 0 || r.bindings[b].uri.n == 0) return UTXML_MALFORMED;
        *uri = r.bindings[b].uri;
        return 0;
    };
    // Ignorable first: the other two name ignorable namespaces.
    for (const Attribute& a : attrs) {
        if (a.kind != kAttrMc || !a.local.Is("Ignorable")) continue;
        int16_t rc = ForEachToken(a.value, [&](Span prefix) -> int16_t {
            Span uri;
            int16_t e = uriOf(prefix, &uri);
            if (e) return e;
            // Kept once: the lists stay as short as the namespaces in scope.
            if (!IsIgnorable(r, uri)) r.ignorable.push_back(uri);
            if (!ignorableHere(uri)) r.ownIgnorable.push_back(uri);
            return 0;
        });
        if (rc) return rc;
    }
    for (const Attribute& a : attrs) {
        if (a.kind != kAttrMc) continue;
        if (a.local.Is("ProcessContent")) {
            int16_t rc = ForEachToken(a.value, [&](Span qname) -> int16_t {
                Span prefix, local;
                if (!SplitDirectiveName(qname, &prefix, &local)) return UTXML_MALFORMED;
                Span uri;
                int16_t e = uriOf(prefix, &uri);
                if (e) return e;
                if (!ignorableHere(uri)) return UTXML_MALFORMED;
                if (r.processContent.size() >= kMaxDirectives) return UTXML_LIMIT;
                r.processContent.push_back(ProcessContent{uri, local});
                return 0;
            });
            if (rc) return rc;
        } else if (a.local.Is("MustUnderstand")) {
            int16_t rc = ForEachToken(a.value, [&](Span prefix) -> int16_t {
                if (!IsNcNameText(prefix)) return UTXML_MALFORMED;
                int32_t b = FindBinding(r, prefix, scope);
                if (b < 0 || r.bindings[b].uri.n == 0) return UTXML_MALFORMED;
                return Understood(r, r.bindings[b]) ? 0 : UTXML_MALFORMED;
            });
            if (rc) return rc;
        } else if (a.local.Is("PreserveElements") || a.local.Is("PreserveAttributes")) {
            // Nothing is preserved here, but the names must be of ignorable namespaces.
            int16_t rc = ForEachToken(a.value, [&](Span qname) -> int16_t {
                Span prefix, local;
                if (!SplitDirectiveName(qname, &prefix, &local)) return UTXML_MALFORMED;
                Span uri;
                int16_t e = uriOf(prefix, &uri);
                if (e) return e;
                return ignorableHere(uri) ? 0 : UTXML_MALFORMED;
            });
            if (rc) return rc;
        } else if (!a.local.Is("Ignorable")) {
            return UTXML_MALFORMED;  // no such compatibility attribute
        }
    }
    return 0;
}

// Whether every prefix of a Choice's Requires names an understood namespace.
int16_t RequiresUnderstood(Reader& r, Span required, bool* understood) {
    uint32_t scope = static_cast<uint32_t>(r.bindings.size());
    *understood = true;
    bool any = false;
    int16_t rc = ForEachToken(required, [&](Span prefix) -> int16_t {
        any = true;
        if (!IsNcNameText(prefix)) return UTXML_MALFORMED;
        int32_t b = FindBinding(r, prefix, scope);
        if (b < 0 || r.bindings[b].uri.n == 0) return UTXML_MALFORMED;
        if (!Understood(r, r.bindings[b])) *understood = false;
        return 0;
    });
    if (rc) return rc;
    return any ? 0 : UTXML_MALFORMED;
}

// ---- tags ----

// Pops the top element, its declarations and directives. Returns its entry.
OpenElement PopElement(Reader& r) {
    OpenElement e = r.stack.back();
    r.stack.pop_back();
    r.bindings.resize(e.bindingBase);
    r.ignorable.resize(e.ignorableBase);
    r.processContent.resize(e.processBase);
    if (r.skipDepth > r.stack.size()) r.skipDepth = 0;
    if (r.stack.empty()) r.phase = kEpilog;
    return e;
}

// Parses the attributes of a start tag into r.scratch. p is after the name;
// on success *p is after '>' and *empty tells whether the tag ended with "/>".
int16_t ReadAttributes(Reader& r, const char** at, bool* empty) {
    const char* p = *at;
    const char* end = r.input.end;
    r.scratch.clear();
    for (;;) {
        const char* before = p;
        p = SkipSpace(p, end);
        if (p >= end) return Truncated(r);
        if (*p == '>') {
            *empty = false;
            *at = p + 1;
            return 0;
        }
        if (*p == '/') {
            if (p + 1 >= end) return Truncated(r);
            if (p[1] != '>') return UTXML_MALFORMED;
            *empty = true;
            *at = p + 2;
            return 0;
        }
        if (p == before) return UTXML_MALFORMED;  // attributes are separated by white space
        Attribute a{};
        int16_t rc = ReadName(r, &p, &a.qname);
        if (rc) return rc;
        p = SkipSpace(p, end);
        if (p >= end) return Truncated(r);
        if (*p != '=') return UTXML_MALFORMED;
        p = SkipSpace(p + 1, end);
        if (p >= end) return Truncated(r);
        char quote = *p;
        if (quote != '"' && quote != '\'') return UTXML_MALFORMED;
        const char* close = Find(p + 1, end, quote);
        if (!close) return Truncated(r);
        a.value = Span{p + 1, static_cast<uint32_t>(close - p - 1)};
        if (Find(a.value.p, close, '<')) return UTXML_MALFORMED;
        if (!ReferencesValid(a.value.p, close)) return UTXML_MALFORMED;
        p = close + 1;
        if (!SplitName(a.qname, &a.prefix, &a.local)) return UTXML_MALFORMED;
        if (r.scratch.size() >= kMaxAttributes) return UTXML_LIMIT;
        for (const Attribute& o : r.scratch)
            if (o.qname == a.qname) return UTXML_MALFORMED;  // the same attribute twice
        a.binding = -1;
        a.nameAt = a.valueAt = kNone;
        r.scratch.push_back(a);
    }
}

// Adds the element's namespace declarations to the bindings.
int16_t DeclareNamespaces(Reader& r) {
    for (Attribute& a : r.scratch) {
        bool isDefault = a.prefix.n == 0 && a.local.Is("xmlns");
        bool isPrefixed = a.prefix.Is("xmlns");
        if (!isDefault && !isPrefixed) continue;
        a.kind = kAttrDeclaration;
        Span uri = a.value;
        if (Find(uri.p, uri.p + uri.n, '&') || Find(uri.p, uri.p + uri.n, '\t') ||
            Find(uri.p, uri.p + uri.n, '\r') || Find(uri.p, uri.p + uri.n, '\n')) {
            r.decodedUris.push_back(DecodeValue(uri));
            const std::string& d = r.decodedUris.back();
            uri = Span{d.data(), static_cast<uint32_t>(d.size())};
        }
        Binding b{isDefault ? Span{a.local.p, 0} : a.local, uri, -1, kNsOther};
        if (isPrefixed) {
            if (a.local.Is("xmlns")) return UTXML_MALFORMED;
            if (uri.n == 0) return UTXML_MALFORMED;  // a prefix cannot be undeclared
            if (a.local.Is("xml") != uri.Is(kXmlUri)) return UTXML_MALFORMED;
        } else if (uri.Is(kXmlUri)) {
            return UTXML_MALFORMED;
        }
        if (uri.Is(kXmlnsUri)) return UTXML_MALFORMED;
        if (uri.Is(kMcUri)) b.kind = kNsMc;
        if (uri.Is(kXmlUri)) b.kind = kNsXml;
        b.map = FindMap(r, uri);
        if (r.bindings.size() >= kMaxBindings) return UTXML_LIMIT;
        r.bindings.push_back(b);
    }
    return 0;
}

// Finds each prefixed attribute's binding; marks the compatibility ones.
int16_t BindAttributes(Reader& r) {
    for (Attribute& a : r.scratch) {
        if (a.kind == kAttrDeclaration || a.prefix.n == 0 || a.prefix.Is("xml")) continue;
        int32_t b = FindBinding(r, a.prefix, static_cast<uint32_t>(r.bindings.size()));
        if (b < 0) return UTXML_MALFORMED;  // unbound prefix
        a.binding = b;
        if (r.bindings[b].kind == kNsMc) a.kind = kAttrMc;
    }
    // Two prefixes of one namespace may not name the same attribute.
    for (size_t i = 0; i < r.scratch.size(); ++i) {
        const Attribute& a = r.scratch[i];
        if (a.binding < 0) continue;
        for (size_t j = i + 1; j < r.scratch.size(); ++j) {
            const Attribute& o = r.scratch[j];
            if (o.binding >= 0 && o.local == a.local && r.bindings[o.binding].uri == r.bindings[a.binding].uri)
                return UTXML_MALFORMED;
        }
    }
    return 0;
}

// Gives each attribute its namespace id, and passes over those of ignorable
// namespaces that are not understood.
void ResolveAttributes(Reader& r, uint32_t elementNamespaceId) {
    for (Attribute& a : r.scratch) {
        if (a.kind != kAttrPlain) continue;
        if (a.prefix.n == 0) {
            a.namespaceId = elementNamespaceId;
            continue;
        }
        if (a.binding < 0) continue;  // xml:
        const Binding& binding = r.bindings[a.binding];
        int32_t map = binding.map >= 0 ? binding.map : FindMap(r, binding.uri);
        if (map < 0 && IsIgnorable(r, binding.uri)) {
            a.kind = kAttrIgnored;
            continue;
        }
        a.namespaceId = map >= 0 ? r.maps[map].attributeNamespaceId : 0;
    }
}

// AlternateContent, Choice and Fallback carry only namespace declarations,
// compatibility attributes and (Choice) Requires; not even xml:lang.
bool McElementAttributesValid(const Reader& r, bool choice) {
    for (const Attribute& a : r.scratch) {
        if (a.kind != kAttrPlain) continue;
        if (choice && a.prefix.n == 0 && a.local.Is("Requires")) continue;
        return false;
    }
    return true;
}

bool HasXmlLangOrSpace(const Reader& r) {
    for (const Attribute& a : r.scratch)
        if (a.prefix.Is("xml") && (a.local.Is("lang") || a.local.Is("space"))) return true;
    return false;
}

// A start tag at p ('<' and a name start). Pushes the element; *deliver tells
// whether the caller sees it.
int16_t ReadStartTag(Reader& r, const char** at, UTXMLTAG* tag, bool* deliver) {
    const char* p = *at + 1;
    Span qname;
    int16_t rc = ReadName(r, &p, &qname);
    if (rc) return rc;
    bool empty = false;
    rc = ReadAttributes(r, &p, &empty);
    if (rc) return rc;
    *at = p;
    if (r.stack.size() >= kMaxDepth) return UTXML_LIMIT;

    OpenElement e{};
    e.qname = qname;
    e.match = ++r.serial;
    e.bindingBase = static_cast<uint32_t>(r.bindings.size());
    e.ignorableBase = static_cast<uint32_t>(r.ignorable.size());
    e.processBase = static_cast<uint32_t>(r.processContent.size());
    e.defaultBinding = r.stack.empty() ? -1 : r.stack.back().defaultBinding;

    rc = DeclareNamespaces(r);
    if (rc) return rc;
    for (uint32_t i = e.bindingBase; i < r.bindings.size(); ++i)
        if (r.bindings[i].prefix.n == 0) e.defaultBinding = static_cast<int32_t>(i);

    Span prefix, local;
    if (!SplitName(qname, &prefix, &local)) return UTXML_MALFORMED;
    int32_t b;
    if (prefix.n == 0) {
        b = e.defaultBinding;
        if (b >= 0 && r.bindings[b].uri.n == 0) b = -1;  // xmlns="" undeclares
    } else {
        if (prefix.Is("xmlns") || prefix.Is("xml")) return UTXML_MALFORMED;
        b = FindBinding(r, prefix, static_cast<uint32_t>(r.bindings.size()));
        if (b < 0) return UTXML_MALFORMED;  // unbound prefix
    }
    int32_t map = b >= 0 ? (r.bindings[b].map >= 0 ? r.bindings[b].map : FindMap(r, r.bindings[b].uri)) : -1;
    if (map >= 0) {
        e.namespaceId = r.maps[map].elementNamespaceId;
        e.tagId = MapLookup(r.maps[map], local);
    }

    // Hidden content is still checked for bound prefixes.
    rc = BindAttributes(r);
    if (rc) return rc;
    bool hidden = r.skipDepth != 0;
    OpenElement* parent = r.stack.empty() ? nullptr : &r.stack.back();
    if (!hidden) {
        rc = ApplyMcAttributes(r, r.scratch);
        if (rc) return rc;
        ResolveAttributes(r, e.namespaceId);
        const Binding* ns = b >= 0 ? &r.bindings[b] : nullptr;
        bool inAlternate = parent && parent->alternateContent;
        if (ns && ns->kind == kNsMc) {
            if (local.Is("AlternateContent")) {
                if (inAlternate) return UTXML_MALFORMED;  // only Choice and Fallback stand in one
                if (!McElementAttributesValid(r, false)) return UTXML_MALFORMED;
                e.role = kTransparent;
                e.alternateContent = true;
            } else if (local.Is("Choice") || local.Is("Fallback")) {
                if (!inAlternate) return UTXML_MALFORMED;
                bool choice = local.Is("Choice");
                if (!McElementAttributesValid(r, choice)) return UTXML_MALFORMED;
                if (choice) parent->choiceSeen = true;
                if (parent->fallbackSeen) return UTXML_MALFORMED;  // nothing may follow the Fallback
                bool take = !parent->branchTaken;
                if (choice) {
                    const Attribute* required = nullptr;
                    for (const Attribute& a : r.scratch)
                        if (a.prefix.n == 0 && a.local.Is("Requires")) required = &a;
                    if (!required) return UTXML_MALFORMED;
                    bool understood;
                    rc = RequiresUnderstood(r, required->value, &understood);
                    if (rc) return rc;
                    take = take && understood;
                } else {
                    parent->fallbackSeen = true;
                }
                if (take) parent->branchTaken = true;
                e.role = take ? kTransparent : kSkipped;
            } else {
                return UTXML_MALFORMED;  // no such compatibility element
            }
        } else if (inAlternate) {
            // Only Choice and Fallback may stand in an AlternateContent.
            if (!(ns && map < 0 && IsIgnorable(r, ns->uri))) return UTXML_MALFORMED;
            e.role = kSkipped;
        } else if (ns && map < 0 && IsIgnorable(r, ns->uri)) {
            e.role = ContentIsProcessed(r, ns->uri, local) ? kTransparent : kSkipped;
        } else {
            e.role = kDelivered;
        }
        // An element named for processed content carries no xml:lang or xml:space.
        if (ns && !r.processContent.empty() && ContentIsProcessed(r, ns->uri, local) && HasXmlLangOrSpace(r))
            return UTXML_MALFORMED;
    } else {
        e.role = kSkipped;
    }

    r.stack.push_back(e);
    if (e.role == kSkipped && r.skipDepth == 0) r.skipDepth = static_cast<uint32_t>(r.stack.size());
    r.pendingEnd = empty;
    *deliver = e.role == kDelivered;
    if (*deliver) {
        rc = ReserveText(r, r.scratch);
        if (rc) return rc;
        std::swap(r.scratch, r.current);
        r.nextAttribute = 0;
        tag->match = e.match;
        tag->tagId = e.tagId;
        tag->flags = 0;
        tag->namespaceId = e.namespaceId;
    }
    return 0;
}

void FillEnd(const OpenElement& e, UTXMLTAG* tag) {
    tag->match = e.match;
    tag->tagId = e.tagId;
    tag->flags = UTXML_ENDTAG;
    tag->namespaceId = e.namespaceId;
}

int16_t ReadEndTag(Reader& r, const char** at, UTXMLTAG* tag, bool* deliver) {
    const char* p = *at + 2;
    const char* end = r.input.end;
    Span qname;
    int16_t rc = ReadName(r, &p, &qname);
    if (rc) return rc;
    p = SkipSpace(p, end);
    if (p >= end) return Truncated(r);
    if (*p != '>') return UTXML_MALFORMED;
    *at = p + 1;
    if (r.stack.empty() || !(r.stack.back().qname == qname)) return UTXML_MALFORMED;
    OpenElement e = PopElement(r);
    if (e.alternateContent && !e.choiceSeen) return UTXML_MALFORMED;  // an AlternateContent needs a Choice
    *deliver = e.role == kDelivered;
    if (*deliver) FillEnd(e, tag);
    return 0;
}

// Passes over character data up to the next '<'. Outside the root element
// only white space may stand there.
int16_t SkipText(Reader& r) {
    const char* p = r.cursor;
    const char* end = r.input.end;
    const char* lt = Find(p, end, '<');
    const char* stop = lt ? lt : end;
    if (r.phase == kContent) {
        if (!ReferencesValid(p, stop)) return UTXML_MALFORMED;
    } else {
        for (const char* q = p; q < stop; ++q)
            if (!IsSpace(*q)) return UTXML_MALFORMED;
    }
    r.cursor = stop;
    return 0;
}

int16_t ReadTag(Reader& r, UTXMLTAG* tag) {
    const char* end = r.input.end;
    for (;;) {
        if (r.pendingEnd) {
            r.pendingEnd = false;
            OpenElement e = PopElement(r);
            if (e.alternateContent) return UTXML_MALFORMED;  // an empty AlternateContent has no Choice
            if (e.role == kDelivered) {
                FillEnd(e, tag);
                return 0;
            }
            continue;
        }
        if (r.phase == kFinished) return UTXML_END;
        int16_t rc = SkipText(r);
        if (rc) return rc;
        const char* p = r.cursor;
        if (p >= end) {
            if (r.input.errorAtEnd) return r.input.errorAtEnd;
            if (r.phase == kEpilog) {
                r.phase = kFinished;
                return UTXML_END;
            }
            return UTXML_MALFORMED;  // no root, or elements left open
        }
        if (p + 1 >= end) return Truncated(r);
        char c = p[1];
        bool deliver = false;
        if (c == '!' || c == '?') {
            rc = SkipOther(r, &p);
            if (rc) return rc;
            r.cursor = p;
            continue;
        }
        if (c == '/') {
            if (r.phase != kContent) return UTXML_MALFORMED;
            rc = ReadEndTag(r, &p, tag, &deliver);
        } else {
            if (r.phase == kEpilog) return UTXML_MALFORMED;  // a second root
            r.phase = kContent;
            rc = ReadStartTag(r, &p, tag, &deliver);
        }
        if (rc) return rc;
        r.cursor = p;
        if (deliver) return 0;
    }
}

}  // namespace
}  // namespace ut

using ut::Reader;

UT_API int16_t UTXMLInit(void* state, HIOFILE io) {
    if (!state || !io) return UTXML_BADSTATE;
    try {
        if (Reader* old = ut::ReaderOf(state)) delete old;  // initialised twice without DeInit
        ut::StoreReader(state, nullptr);
        std::unique_ptr<Reader> r(new (std::nothrow) Reader);
        if (!r) return UTXML_NOMEMORY;
        int16_t rc = ut::LoadXmlInput(io, r->input);
        if (rc) return rc;
        r->stack.reserve(32);
        r->bindings.reserve(16);
        r->scratch.reserve(16);
        r->current.reserve(16);
        r->cursor = r->input.begin;
        rc = ut::ReadDeclaration(*r);
        if (rc) return rc;
        ut::StoreReader(state, r.release());
        return UTXML_OK;
    } catch (const std::bad_alloc&) {
        return UTXML_NOMEMORY;
    } catch (...) {
        return UTXML_BADSTATE;
    }
}

UT_API int16_t UTXMLAddTagMap(void* state, const char* namespaceUri, uint32_t elementNamespaceId,
                              uint32_t attributeNamespaceId, const UTXMLTAGMAP* map, uint16_t count) {
    Reader* r = ut::ReaderOf(state);
    if (!r || !namespaceUri || (count && !map)) return UTXML_BADSTATE;
    size_t length = std::strlen(namespaceUri);
    if (length == 0) return UTXML_BADSTATE;
    // The lookup is a binary search: a map out of order would give wrong ids.
    for (uint16_t i = 0; i < count; ++i) {
        if (!map[i].name) return UTXML_BADSTATE;
        if (i && std::strcmp(map[i - 1].name, map[i].name) >= 0) return UTXML_BADSTATE;
    }
    ut::TagMapSlot* slot = nullptr;
    for (size_t i = 0; i < r->mapCount; ++i)
        if (r->maps[i].uriLength == length && std::memcmp(r->maps[i].uri, namespaceUri, length) == 0)
            slot = &r->maps[i];  // registering a namespace again replaces its map
    if (!slot) {
        if (r->mapCount == ut::kMaxMaps || ut::kUriArena - r->uriUsed < length + 1) return UTXML_FULL;
        slot = &r->maps[r->mapCount++];
        char* copy = r->uriArena + r->uriUsed;
        std::memcpy(copy, namespaceUri, length + 1);
        r->uriUsed += length + 1;
        slot->uri = copy;
        slot->uriLength = static_cast<uint32_t>(length);
    }
    slot->elementNamespaceId = elementNamespaceId;
    slot->attributeNamespaceId = attributeNamespaceId;
    slot->map = map;
    slot->count = count;
    // Declarations already read learn of the map.
    for (ut::Binding& b : r->bindings)
        if (b.map < 0) b.map = ut::FindMap(*r, b.uri);
    return UTXML_OK;
}

UT_API int16_t UTXMLReadNextTag(void* state, UTXMLTAG* tag, uint32_t reserved) {
    (void)reserved;
    Reader* r = ut::ReaderOf(state);
    if (!r || !tag) return UTXML_BADSTATE;
    if (r->sticky) return r->sticky;
    try {
        int16_t rc = ut::ReadTag(*r, tag);
        if (rc != UTXML_OK && rc != UTXML_END) r->sticky = rc;
        return rc;
    } catch (const std::bad_alloc&) {
        r->sticky = UTXML_NOMEMORY;
        return UTXML_NOMEMORY;
    } catch (...) {
        r->sticky = UTXML_BADSTATE;
        return UTXML_BADSTATE;
    }
}

UT_API int16_t UTXMLGetAttribute(void* state, uint32_t namespaceId, const char* name, const char16_t** value,
                                 uint32_t* length) {
    Reader* r = ut::ReaderOf(state);
    if (!r || !name) return UTXML_BADSTATE;
    size_t n = std::strlen(name);
    for (ut::Attribute& a : r->current) {
        if (a.kind != ut::kAttrPlain || a.namespaceId != namespaceId || !a.local.Is(name, n)) continue;
        const char16_t* v = ut::ConvertValue(*r, a);
        if (value) *value = v;
        if (length) *length = a.valueUnits;
        return UTXML_OK;
    }
    if (value) *value = nullptr;
    if (length) *length = 0;
    return UTXML_NOATTRIBUTE;
}

UT_API int16_t UTXMLGetNextAttribute(void* state, uint32_t* namespaceId, const char16_t** name,
                                     const char16_t** value, uint64_t* reserved, uint32_t* length) {
    Reader* r = ut::ReaderOf(state);
    if (!r) return UTXML_BADSTATE;
    if (reserved) *reserved = 0;
    while (r->nextAttribute < r->current.size()) {
        ut::Attribute& a = r->current[r->nextAttribute++];
        if (a.kind != ut::kAttrPlain) continue;
        if (namespaceId) *namespaceId = a.namespaceId;
        if (name) *name = ut::ConvertName(*r, a);
        const char16_t* v = ut::ConvertValue(*r, a);
        if (value) *value = v;
        if (length) *length = a.valueUnits;
        return UTXML_OK;
    }
    return UTXML_NOATTRIBUTE;
}

UT_API int16_t UTXMLDeInit(void* state) {
    if (!state) return UTXML_BADSTATE;
    Reader* r = ut::ReaderOf(state);
    ut::StoreReader(state, nullptr);
    delete r;
    return UTXML_OK;
}
