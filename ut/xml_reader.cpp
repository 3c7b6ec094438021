// The streaming XML reader: one tag at a time from a part held in memory as
// UTF-8, namespaces resolved through registered tag maps, markup
// compatibility applied, attribute values turned into UTF-16 on request.
//
// The caller's state block holds only a check value and a pointer to the
// reader; everything else lives behind that pointer. Buffers keep their
// capacity, so once a part's deepest nesting and largest tag have been seen,
// reading allocates nothing.
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "host/ut.h"
#include "xml_reader.h"

#if defined(XPS_HAVE_AVX2)
#include <immintrin.h>
#endif

namespace ut {
namespace {

bool UriMatches(const TagMapSlot& slot, Span uri) {
    if (uri.Is(slot.uri, slot.uriLength)) return true;
    // A map of the XPS namespace also serves OpenXPS markup.
    return slot.uriLength == sizeof(UTXML_NS_XPS_URI) - 1 &&
           std::memcmp(slot.uri, UTXML_NS_XPS_URI, slot.uriLength) == 0 && uri.Is(UTXML_NS_OXPS_URI);
}

}  // namespace

int32_t FindMap(const Reader& r, Span uri) {
    if (uri.n == 0) return -1;
    for (size_t i = 0; i < r.mapCount; ++i)
        if (uri.Is(r.maps[i].uri, r.maps[i].uriLength)) return static_cast<int32_t>(i);
    for (size_t i = 0; i < r.mapCount; ++i)
        if (UriMatches(r.maps[i], uri)) return static_cast<int32_t>(i);
    return -1;
}

// The innermost declaration of the prefix. The xml prefix is never declared
// here: callers treat it on their own.
int32_t FindBinding(const Reader& r, Span prefix, uint32_t from) {
    for (uint32_t i = from; i-- > 0;)
        if (r.bindings[i].prefix == prefix) return static_cast<int32_t>(i);
    return -1;
}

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

// SplitName for a name ReadName has read: without a colon it is all local.
inline bool SplitRead(Span qname, bool colon, Span* prefix, Span* local) {
    if (colon) return SplitName(qname, prefix, local);
    *prefix = Span{qname.p, 0};
    *local = qname;
    return true;
}

const char* SkipSpace(const char* p, const char* end) {
    while (p < end && IsSpace(*p)) ++p;
    return p;
}

namespace {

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

// ---- tag maps ----

uint32_t MapSearch(const TagMapSlot& slot, Span local) {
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

// Whether the name is the recent one. A name of up to sixteen bytes is
// compared from one load where the input goes on that far (end).
bool IsRecent(const TagMapSlot::Recent& recent, Span local, const char* end) {
    if (local.n != recent.length) return false;
#if defined(__SSE2__)
    if (local.n <= 16 && end - local.p >= 16) {
        __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(local.p));
        __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(recent.name));
        unsigned same = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(a, b)));
        unsigned keep = (1u << local.n) - 1;
        return (same & keep) == keep;
    }
#endif
    return std::memcmp(local.p, recent.name, local.n) == 0;
}

uint32_t MapLookup(TagMapSlot& slot, Span local, const char* end) {
    if (IsRecent(slot.recent[0], local, end)) return slot.recent[0].id;
    if (IsRecent(slot.recent[1], local, end)) {
        std::swap(slot.recent[0], slot.recent[1]);
        return slot.recent[0].id;
    }
    uint32_t id = MapSearch(slot, local);
    if (local.n <= kLookupNameMax) {
        slot.recent[1] = slot.recent[0];
        std::memcpy(slot.recent[0].name, local.p, local.n);
        slot.recent[0].length = static_cast<uint8_t>(local.n);
        slot.recent[0].id = id;
    }
    return id;
}

// ---- converted text ----

// Text area room for every name and value of the tag (r.scratchText).
int16_t ReserveText(Reader& r) {
    size_t need = r.scratchText;
    r.textUsed = 0;
    if (need <= r.textCapacity) return 0;
    size_t capacity = need < 256 ? 256 : need + need / 2;
    std::unique_ptr<char16_t[]> bigger(new (std::nothrow) char16_t[capacity]);
    if (!bigger) return UTXML_NOMEMORY;
    r.text = std::move(bigger);
    r.textCapacity = capacity;
    return 0;
}

// Whether n bytes at p hold a control character or a byte from 0x80 (a
// signed compare with 0x20 finds both). limit: the end of the input.
bool AnySpecial(const char* p, size_t n, const char* limit) {
#if defined(__SSE2__)
    for (; n >= 16; p += 16, n -= 16) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        if (_mm_movemask_epi8(_mm_cmplt_epi8(v, _mm_set1_epi8(0x20)))) return true;
    }
    if (n != 0 && limit - p >= 16) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        return (static_cast<unsigned>(_mm_movemask_epi8(_mm_cmplt_epi8(v, _mm_set1_epi8(0x20)))) & ((1u << n) - 1)) != 0;
    }
#endif
    for (; n != 0; ++p, --n)
        if (static_cast<unsigned char>(*p) < 0x20 || static_cast<unsigned char>(*p) >= 0x80) return true;
    return false;
}

#if defined(XPS_HAVE_AVX2)
// Widens from p towards to thirty-two bytes a step while thirty-two may be
// read before limit, storing up to thirty-one units past to; the bytes done.
[[gnu::target("avx2")]] size_t WidenAvx2(const unsigned char* p, const unsigned char* to, const unsigned char* limit,
                                         char16_t* out) {
    const unsigned char* from = p;
    for (; p < to && limit - p >= 32; p += 32, out += 32) {
        __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), _mm256_cvtepu8_epi16(low));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 16), _mm256_cvtepu8_epi16(high));
    }
    return static_cast<size_t>((p < to ? p : to) - from);
}
#endif

// Widens the bytes from p to to into out, a unit each. The last step may
// read on past to where the input goes on (limit) and store up to 31 units
// past the stretch: the text area has room for them (ReadAttributes).
void WidenStretch(const char* from, const char* to, const char* limit, char16_t* out) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(from);
    const unsigned char* stop = reinterpret_cast<const unsigned char*>(to);
#if defined(XPS_HAVE_AVX2)
    if (kHasAvx2) {
        size_t done = WidenAvx2(p, stop, reinterpret_cast<const unsigned char*>(limit), out);
        p += done;
        out += done;
    }
#endif
#if defined(__SSE2__)
    for (; p < stop && limit - reinterpret_cast<const char*>(p) >= 16; p += 16, out += 16) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_unpacklo_epi8(v, _mm_setzero_si128()));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 8), _mm_unpackhi_epi8(v, _mm_setzero_si128()));
    }
#endif
    for (; p < stop; ++p, ++out) *out = *p;
}

// Widens the delivered tag's attributes, from the first name through the
// last closing quote, in one pass: a name or value in plain ASCII then lies
// in the UTF-16 text as in the tag, and the unit after it (a '=', white space
// or the quote) becomes its zero when it is handed out. The others
// (non-ASCII, or a value with a tab, CR or LF, which it turns into spaces:
// ReadAttributes marks them) are converted when asked for. The unprefixed
// attributes take namespaceId.
void WidenAttributes(Reader& r, Attribute* first, Attribute* last, uint32_t namespaceId) {
    r.unprefixedNamespace = namespaceId;
    if (first == last) return;
    const char* from = first->prefix.p;
    const char* to = last[-1].value.p + last[-1].value.n + 1;
    WidenStretch(from, to, r.input.end, r.text.get());
    r.widenedFrom = from;
    r.textUsed = static_cast<size_t>(to - from);
}

inline uint32_t NamespaceOf(const Reader& r, const Attribute& a) {
    return a.prefix.n == 0 ? r.unprefixedNamespace : a.namespaceId;
}

// A text of the tag as the widening left it, its zero placed on the unit
// after it, which no other text holds.
inline char16_t* WidenedText(const Reader& r, Span s) {
    char16_t* text = r.text.get() + (s.p - r.widenedFrom);
    text[s.n] = 0;
    return text;
}

// The name and value of an attribute that the widening could not give as
// they stand, in UTF-16, after the tag's widened stretch; the other of the
// two where the widening put it. Marked converted then, with the places
// kept. Out of line: the attribute handout then calls nothing for the others.
[[gnu::noinline]] void ConvertAttribute(Reader& r, Attribute& a) {
    char16_t* text = r.text.get();
    if (a.convert & kConvertName) {
        a.nameAt = static_cast<uint32_t>(r.textUsed);
        char16_t* out = text + r.textUsed;
        size_t n = ToUtf16(a.local, r.input.end, out, false);
        out[n] = 0;
        r.textUsed += n + 1;
    } else {
        a.nameAt = static_cast<uint32_t>(WidenedText(r, a.local) - text);
    }
    if (a.convert & kConvertValue) {
        a.valueAt = static_cast<uint32_t>(r.textUsed);
        char16_t* out = text + r.textUsed;
        size_t n = ToUtf16(a.value, r.input.end, out, true);
        out[n] = 0;
        a.valueUnits = static_cast<uint32_t>(n + 1);
        r.textUsed += n + 1;
    } else {
        a.valueAt = static_cast<uint32_t>(WidenedText(r, a.value) - text);
        a.valueUnits = a.value.n + 1;
    }
    a.convert = kConverted;
}

// Hands out the name, value and length of an attribute with convert flags.
[[gnu::noinline]] int16_t HandOutConverted(Reader& r, Attribute& a, const char16_t** name, const char16_t** value,
                                           uint32_t* length) {
    if (a.convert != kConverted) ConvertAttribute(r, a);
    const char16_t* text = r.text.get();
    if (name) *name = text + a.nameAt;
    if (value) *value = text + a.valueAt;
    if (length) *length = a.valueUnits;
    return UTXML_OK;
}

// Hands out the name, value and length of an attribute of the current tag.
inline int16_t HandOut(Reader& r, Attribute& a, const char16_t** name, const char16_t** value, uint32_t* length) {
    // The conversion out of line and last: the common path then keeps
    // nothing across a call.
    if (a.convert != 0) return HandOutConverted(r, a, name, value, length);
    char16_t* n = WidenedText(r, a.local);
    char16_t* v = WidenedText(r, a.value);
    if (name) *name = n;
    if (value) *value = v;
    if (length) *length = a.value.n + 1;
    return UTXML_OK;
}

// ---- the scanner ----

// The code for running out of input where more was needed.
int16_t Truncated(const Reader& r) { return r.input.errorAtEnd ? r.input.errorAtEnd : UTXML_MALFORMED; }

const char* Find(const char* p, const char* end, char c) {
    return static_cast<const char*>(std::memchr(p, c, end - p));
}

// The first byte at or after p that is a, b or c, or end. Sixteen bytes at
// a time while they fit before end.
const char* FindAny(const char* p, const char* end, char a, char b, char c) {
#if defined(__SSE2__)
    const __m128i va = _mm_set1_epi8(a), vb = _mm_set1_epi8(b), vc = _mm_set1_epi8(c);
    for (; end - p >= 16; p += 16) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        __m128i hit = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, va), _mm_cmpeq_epi8(v, vb)), _mm_cmpeq_epi8(v, vc));
        int mask = _mm_movemask_epi8(hit);
        if (mask) return p + __builtin_ctz(static_cast<unsigned>(mask));
    }
#endif
    for (; p < end; ++p)
        if (*p == a || *p == b || *p == c) return p;
    return end;
}

#if defined(__SSE2__)
// A bit for each of sixteen bytes that may stand inside a name: letters,
// digits, '-', '.', ':', '_' and every byte from 0x80, as kNameChar says.
inline unsigned NameBytes(__m128i v) {
    // Letters with the case bit set fall in 'a'..'z'; a range test is an
    // offset that moves the range's start to -128 and one signed compare.
    __m128i lower = _mm_or_si128(v, _mm_set1_epi8(0x20));
    __m128i letter = _mm_cmplt_epi8(_mm_add_epi8(lower, _mm_set1_epi8(static_cast<char>(0x80 - 'a'))),
                                    _mm_set1_epi8(static_cast<char>(-128 + 26)));
    // '-' through ':', that is "-./0123456789:", without the '/'.
    __m128i punct = _mm_cmplt_epi8(_mm_add_epi8(v, _mm_set1_epi8(static_cast<char>(0x80 - '-'))),
                                   _mm_set1_epi8(static_cast<char>(-128 + 14)));
    punct = _mm_andnot_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('/')), punct);
    __m128i other = _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('_')), _mm_cmplt_epi8(v, _mm_setzero_si128()));
    return static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(_mm_or_si128(letter, punct), other)));
}
#endif

// A name of fewer than thirty-two bytes, the common case, read from one or
// two loads: false when it is not that (ReadName then reads it). It ends
// where ReadName ends it; *classes as ReadName gives them.
inline bool ReadShortName(const char* p, const char* end, Span* name, uint8_t* classes) {
#if defined(__SSE2__)
    if (end - p < 32) return false;
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    unsigned inName = NameBytes(v);
    unsigned colons = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8(':'))));
    unsigned wide = static_cast<unsigned>(_mm_movemask_epi8(v));
    if (inName == 0xFFFF) {
        __m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16));
        inName |= NameBytes(w) << 16;
        if (inName == 0xFFFFFFFFu) return false;
        colons |= static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(w, _mm_set1_epi8(':')))) << 16;
        wide |= static_cast<unsigned>(_mm_movemask_epi8(w)) << 16;
    }
    unsigned n = static_cast<unsigned>(__builtin_ctz(~inName));
    if (n == 0 || !(Class(*p) & kNameStart)) return false;
    unsigned keep = (1u << n) - 1;
    *name = Span{p, n};
    *classes = static_cast<uint8_t>((colons & keep ? kColon : 0) | (wide & keep ? kWide : 0));
    return true;
#else
    (void)p, (void)end, (void)name, (void)classes;
    return false;
#endif
}

// The end of an attribute value at p: the first quote, '<' or '&', or end.
// *special tells whether a byte before it is a control character or from
// 0x80 (a signed compare with 0x20 finds both).
[[gnu::always_inline]] inline const char* FindValueEnd(const char* p, const char* end, char quote, bool* special) {
    unsigned seen = 0;
#if defined(__SSE2__)
    const __m128i vq = _mm_set1_epi8(quote), vlt = _mm_set1_epi8('<'), vamp = _mm_set1_epi8('&');
    for (; end - p >= 16; p += 16) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        __m128i hit = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, vq), _mm_cmpeq_epi8(v, vlt)), _mm_cmpeq_epi8(v, vamp));
        unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(hit));
        unsigned odd = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmplt_epi8(v, _mm_set1_epi8(0x20))));
        if (mask) {
            // The bytes up to the first hit: the hit itself is none of odd's.
            *special = (seen | (odd & (mask ^ (mask - 1)))) != 0;
            return p + __builtin_ctz(mask);
        }
        seen |= odd;
    }
#endif
    for (; p < end; ++p) {
        unsigned char c = static_cast<unsigned char>(*p);
        if (c == static_cast<unsigned char>(quote) || c == '<' || c == '&') break;
        seen |= c < 0x20 || c >= 0x80;
    }
    *special = seen != 0;
    return p;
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

// Reads a name at *p: 0 and the span, or an error code. *classes, when
// asked for, gets the classes of its bytes together (kColon, kWide).
int16_t ReadName(const Reader& r, const char** p, Span* name, uint8_t* classes = nullptr) {
    const char* s = *p;
    const char* end = r.input.end;
    if (s >= end) return Truncated(r);
    uint8_t seen = Class(*s);
    if (!(seen & kNameStart)) return UTXML_MALFORMED;
    const char* q = s + 1;
    for (; q < end; ++q) {
        uint8_t c = Class(*q);
        if (!(c & kNameChar)) break;
        seen |= c;
    }
    if (static_cast<size_t>(q - s) > kMaxNameLength) return UTXML_LIMIT;
    name->p = s;
    name->n = static_cast<uint32_t>(q - s);
    *p = q;
    if (classes) *classes = seen;
    return 0;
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

// ---- tags ----

// Notes where the scoped lists end before the element adds to them.
void BeginScope(Reader& r, OpenElement& e) {
    if (e.scoped) return;
    e.scoped = true;
    e.bindingBase = static_cast<uint32_t>(r.bindings.size());
    e.ignorableBase = static_cast<uint32_t>(r.ignorable.size());
    e.processBase = static_cast<uint32_t>(r.processContent.size());
}

void EndScope(Reader& r, const OpenElement& e) {
    r.bindings.resize(e.bindingBase);
    r.ignorable.resize(e.ignorableBase);
    r.processContent.resize(e.processBase);
}

// Pops the top element, its declarations and directives. Inline: the end
// of an empty element then needs no call.
[[gnu::always_inline]] inline void PopElement(Reader& r) {
    const OpenElement& e = r.stack.back();
    // Most elements declare nothing: the lists are left alone then.
    if (e.scoped) EndScope(r, e);
    r.stack.pop_back();
    if (r.skipDepth != 0 && r.skipDepth > r.stack.size()) r.skipDepth = 0;
    if (r.stack.empty()) r.phase = kEpilog;
}

// The bit of an attribute name in ReadAttributes' mask of names: only names
// that share a bit, of this mix of lengths and end characters, are compared.
inline uint64_t NameBit(Span local) {
    return uint64_t(1) << ((local.n * 7 + static_cast<uint8_t>(local.p[0]) + static_cast<uint8_t>(local.p[local.n - 1])) & 63);
}

// Empties r.scratch and what is noted of its attributes.
void ClearScratch(Reader& r) {
    r.scratch.clear();
    r.scratchDeclares = false;
    r.scratchPrefixed = false;
    r.scratchText = 0;
}

// Parses the attributes of a start tag into r.scratch, after those already
// there (unprefixed ones that ReadShapedTag read). p is after the name or
// the last of those; on success *p is after '>' and *empty tells whether
// the tag ended with "/>".
int16_t ReadAttributes(Reader& r, const char** at, bool* empty) {
    const char* p = *at;
    const char* end = r.input.end;
    uint64_t names = 0;
    for (const Attribute& a : r.scratch) names |= NameBit(a.local);
    for (;;) {
        const char* before = p;
        // Mostly one space and the next name; anything else is looked at
        // in full.
        if (end - p >= 2 && p[0] == ' ' && (Class(p[1]) & kNameStart)) {
            ++p;
        } else {
            p = SkipSpace(p, end);
            if (p >= end) return Truncated(r);
            if (*p == '>' || *p == '/') {
                if (*p == '/') {
                    if (p + 1 >= end) return Truncated(r);
                    if (p[1] != '>') return UTXML_MALFORMED;
                }
                *empty = *p == '/';
                *at = p + (*empty ? 2 : 1);
                // The attributes are widened as one stretch, from the first
                // name to the last closing quote, which may store 31 units
                // more; each name and value converted on its own then needs
                // its bytes and a zero at most, which the stretch, holding a
                // '=' and two quotes for each, holds again.
                if (!r.scratch.empty()) r.scratchText = 2 * static_cast<size_t>(before - r.scratch.front().prefix.p) + 32;
                return 0;
            }
            if (p == before) return UTXML_MALFORMED;  // attributes are separated by white space
        }
        Span qname;
        uint8_t classes;
        if (!ReadShortName(p, end, &qname, &classes)) {
            int16_t rc = ReadName(r, &p, &qname, &classes);
            if (rc) return rc;
        }
        p = qname.p + qname.n;
        // Mostly name="value": white space around '=' is looked for only when
        // the '=' does not follow the name or the quote the '='.
        if (p >= end || *p != '=') {
            p = SkipSpace(p, end);
            if (p >= end) return Truncated(r);
            if (*p != '=') return UTXML_MALFORMED;
        }
        ++p;
        if (p >= end || (*p != '"' && *p != '\'')) {
            p = SkipSpace(p, end);
            if (p >= end) return Truncated(r);
        }
        char quote = *p;
        if (quote != '"' && quote != '\'') return UTXML_MALFORMED;
        // Most values hold neither '<' nor a reference: their first mark is
        // the closing quote. Any other value is looked at piece by piece.
        const char* close = NextMark(r.input, p + 1);
        bool special = false;
        if (close < end && *close != quote) close = FindValueEnd(close, end, quote, &special);
        if (close >= end || *close != quote) {
            close = Find(p + 1, end, quote);
            if (!close) return Truncated(r);
            if (Find(p + 1, close, '<')) return UTXML_MALFORMED;
            if (!ReferencesValid(p + 1, close)) return UTXML_MALFORMED;
            special = AnySpecial(p + 1, static_cast<size_t>(close - p - 1), end);
        }
        Span value{p + 1, static_cast<uint32_t>(close - p - 1)};
        p = close + 1;
        Span prefix, local;
        if (!SplitRead(qname, classes & kColon, &prefix, &local)) return UTXML_MALFORMED;
        if (r.scratch.size() >= kMaxAttributes) return UTXML_LIMIT;
        // The same attribute twice: only names that share a bit are compared.
        uint64_t bit = NameBit(local);
        if (names & bit) {
            for (const Attribute& o : r.scratch)
                if (o.local == local && o.prefix == prefix) return UTXML_MALFORMED;
        }
        names |= bit;
        if (prefix.n == 0 ? local.Is("xmlns") : prefix.Is("xmlns"))
            r.scratchDeclares = true;
        else if (prefix.n != 0 && !prefix.Is("xml"))
            r.scratchPrefixed = true;
        uint8_t convert = (classes & kWide ? kConvertName : 0) | (special ? kConvertValue : 0);
        r.scratch.push_back(Attribute{prefix, local, value, 0, -1, kAttrPlain, convert, 0, 0, 0});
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

// Gives each prefixed attribute its namespace id, and passes over those of
// ignorable namespaces that are not understood. The unprefixed ones take
// their element's id as they are widened.
void ResolveAttributes(Reader& r) {
    for (Attribute& a : r.scratch) {
        if (a.kind != kAttrPlain || a.prefix.n == 0) continue;
        if (a.binding < 0) continue;  // xml:
        const Binding& binding = r.bindings[a.binding];
        int32_t map = binding.map;
        if (map < 0 && IsIgnorable(r, binding.uri)) {
            a.kind = kAttrIgnored;
            continue;
        }
        a.namespaceId = map >= 0 ? r.maps[map].attributeNamespaceId : 0;
    }
}

// A bit for each of the first sixteen bytes at p that equals the one at q,
// an earlier stretch of the input, as far as the input goes.
inline unsigned SameMask(const char* p, const char* q, const char* end) {
#if defined(__SSE2__)
    if (end - p >= 16) {
        __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
        return static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(a, b)));
    }
#endif
    unsigned same = 0;
    for (unsigned i = 0; i < 16 && i < static_cast<size_t>(end - p); ++i) same |= unsigned(p[i] == q[i]) << i;
    return same;
}

// The bits of the first n of sixteen bytes.
inline uint16_t KeepMask(uint32_t n) { return static_cast<uint16_t>((1u << (n < 16 ? n : 16)) - 1); }

// Whether the n bytes at p equal those at q; same: SameMask(p, q, end),
// keep: KeepMask(n). Beyond sixteen bytes, sixteen are compared at a time,
// the last sixteen of them last.
inline bool SameBytes(const char* p, const char* q, uint32_t n, uint16_t keep, const char* end, unsigned same) {
    if ((same & keep) != keep) return false;
    if (n <= 16) return true;
    for (uint32_t i = 16; i + 16 < n; i += 16)
        if (SameMask(p + i, q + i, end) != 0xFFFF) return false;
    return SameMask(p + n - 16, q + n - 16, end) == 0xFFFF;
}

inline bool SameBytes(const char* p, const char* q, uint32_t n, uint16_t keep, const char* end) {
    return SameBytes(p, q, n, keep, end, SameMask(p, q, end));
}

// Remembers the start tag at tag, just read by the general path and handed
// out by the plain rule in the default namespace of binding b, as the shape
// of the tags after it. end: after its '>'.
static_assert(kMaxNameLength <= UINT16_MAX, "a shape keeps name lengths in 16 bits");

void RememberShape(Reader& r, const char* tag, const char* end, const OpenElement& e, int32_t b) {
    size_t count = r.scratch.size();
    if (count == 0 || count > kShapeAttributes) return;
    for (const Attribute& a : r.scratch)
        if ((a.prefix.n != 0 && !a.prefix.Is("xml")) || a.convert & kConvertName) return;
    Shape& s = r.shapes[r.shapeSlot];
    const char* from = tag;
    for (size_t i = 0; i < count; ++i) {
        const Attribute& a = r.scratch[i];
        const char* open = a.value.p;  // after the opening quote
        Shape::Piece& k = s.pieces[i];
        k.p = from;
        k.n = static_cast<uint32_t>(open - from);
        k.nameAt = static_cast<uint32_t>(a.prefix.p - from);
        k.nameLength = static_cast<uint16_t>(a.local.n);
        k.prefixLength = static_cast<uint16_t>(a.prefix.n);
        k.localAt = static_cast<uint16_t>(a.local.p - a.prefix.p);
        k.keep = KeepMask(k.n);
        from = open + a.value.n;
    }
    s.tail = Span{from, static_cast<uint32_t>(end - from)};
    s.tailKeep = KeepMask(s.tail.n);
    s.count = static_cast<uint32_t>(count);
    s.uri = r.bindings[b].uri;
    s.nameLength = e.qname.n;
    s.headKeep = KeepMask(s.nameLength + 2);
    s.tagId = e.tagId;
    s.namespaceId = e.namespaceId;
    s.parentMatch = 0;
    s.tag = tag;
}

// Passes over the white space at p, mostly one space; null where the input
// ends first.
inline const char* PassSpace(const char* p, const char* end) {
    if (end - p >= 2 && p[0] == ' ' && !IsSpace(p[1])) return p + 1;
    while (p < end && IsSpace(*p)) ++p;
    return p < end ? p : nullptr;
}

// A start tag at *at read as the remembered shape: true, the element in *e
// and its *count attributes in *attrs, when it has the shape's element name
// and some of its attribute names (one at least) in the shape's order, each
// written the same from the name through its opening quote, every value
// plain, white space between them and an end. Mostly the white space is the
// same too, and each piece from a closing quote through the next opening
// quote is compared at once. The tag then means what the remembered one
// meant: the same names, distinct, in the same default namespace (an element
// of it under one that is neither hidden nor an AlternateContent, with no
// processed content in scope, is handed out by the plain rule). Optional
// attributes left out (Glyphs runs with and without Indices or
// StyleSimulations) thus keep the shape of a tag that has them. The
// attributes go to the one of r.shaped not handed out last. False leaves
// the tag to the general path, from its start (*resume null) or, when the
// element's name and maybe some first attributes matched, from *resume
// after those (in r.scratch).
bool ReadShapedTag(Reader& r, const char** at, OpenElement* e, bool* empty, const char** resume, Attribute** attrs,
                   uint32_t* count) {
    *resume = nullptr;
    const char* tag = *at;
    const char* end = r.input.end;
    // The shape of the same name, followed by white space; a tag of neither
    // is remembered in place of the one not used last.
    uint32_t slot = r.shapeSlot;
    const Shape* shape = &r.shapes[slot];
    unsigned same = shape->tag ? SameMask(tag, shape->tag, end) : 0;
    if (!shape->tag || !SameBytes(tag, shape->tag, shape->nameLength + 2, shape->headKeep, end, same)) {
        slot ^= 1;
        shape = &r.shapes[slot];
        if (shape->tag) same = SameMask(tag, shape->tag, end);
        if (!shape->tag || !SameBytes(tag, shape->tag, shape->nameLength + 2, shape->headKeep, end, same)) {
            r.shapeSlot = slot;
            return false;
        }
    }
    r.shapeSlot = slot;
    const Shape& s = *shape;
    if (r.stack.empty()) return false;
    const OpenElement& parent = r.stack.back();
    int32_t b = parent.defaultBinding;
    // What is checked of the parent holds while it is the open element.
    if (parent.match != s.parentMatch) {
        if (b < 0 || parent.alternateContent || r.skipDepth != 0 || !r.processContent.empty() ||
            r.stack.size() >= kMaxDepth)
            return false;
        const Span& uri = r.bindings[b].uri;
        if (uri.p != s.uri.p && !(uri == s.uri)) return false;
        r.shapes[slot].parentMatch = parent.match;
    }
    Attribute* out = r.shaped[r.shapedNext];
    // piece: where the next piece starts (the '<' or a closing quote);
    // after: past it, the general path's place to go on from.
    // i: the shape's attribute to look for next; m: the tag's attributes
    // read so far.
    const char* piece = tag;
    const char* after = tag + 1 + s.nameLength;
    const Shape::Piece* k = s.pieces;
    const Shape::Piece* const last = s.pieces + s.count;
    Attribute* a = out;
    for (; k != last; ++k) {
        const char* name;
        const char* value;
        if (SameBytes(piece, k->p, k->n, k->keep, end, k == s.pieces ? same : SameMask(piece, k->p, end))) {
            name = piece + k->nameAt;
            value = piece + k->n;
        } else {
            // Other white space before the name, or attributes of the shape
            // that the tag leaves out.
            name = PassSpace(after, end);
            if (!name || name == after) break;
            while (!SameBytes(name, k->p + k->nameAt, k->n - k->nameAt, KeepMask(k->n - k->nameAt), end)) {
                if (++k == last) break;
            }
            if (k == last) break;
            value = name + (k->n - k->nameAt);
        }
        char quote = value[-1];
        // Mostly the value's first mark is its closing quote.
        const char* close = NextMark(r.input, value);
        bool special = false;
        if (close < end && *close != quote) close = FindValueEnd(close, end, quote, &special);
        if (close >= end || *close != quote) return false;  // malformed or cut short: the general path says which
        a->prefix = Span{name, k->prefixLength};
        a->local = Span{name + k->localAt, k->nameLength};
        a->value = Span{value, static_cast<uint32_t>(close - value)};
        a->convert = static_cast<uint8_t>(special ? kConvertValue : 0);
        ++a;
        piece = close;
        after = close + 1;
    }
    uint32_t m = static_cast<uint32_t>(a - out);
    const char* stop = nullptr;
    if (m != 0) {
        // The tag ends, after white space or none.
        if (SameBytes(piece, s.tail.p, s.tail.n, s.tailKeep, end)) {
            stop = piece + s.tail.n - (s.tail.p[s.tail.n - 2] == '/' ? 2 : 1);
        } else {
            stop = PassSpace(after, end);
            if (stop && !(*stop == '>' || (*stop == '/' && stop + 1 < end && stop[1] == '>'))) stop = nullptr;
        }
    }
    if (!stop) {
        // The general path goes on after the attributes that matched.
        ClearScratch(r);
        r.scratch.assign(out, out + m);
        *resume = after;
        return false;
    }
    r.scratchText = 2 * static_cast<size_t>(after - out[0].prefix.p) + 32;
    *attrs = out;
    *count = m;
    *empty = *stop == '/';
    *at = stop + (*empty ? 2 : 1);
    e->qname = Span{tag + 1, s.nameLength};
    e->match = ++r.serial;
    e->tagId = s.tagId;
    e->namespaceId = s.namespaceId;
    e->defaultBinding = b;
    e->role = kDelivered;
    return true;
}

// A start tag at *at by the general path: the attributes in r.scratch, the
// element in *e with its role. resume: null, or where ReadShapedTag left
// off, the element's name and r.scratch's attributes read as the shape's.
int16_t ReadElement(Reader& r, const char** at, OpenElement* element, bool* empty, const char* resume) {
    const char* tag = *at;
    const char* p = tag + 1;
    Span qname;
    bool colon = false;
    int16_t rc;
    if (resume) {
        qname = Span{p, r.shapes[r.shapeSlot].nameLength};
        p = resume;
    } else {
        uint8_t classes;
        rc = ReadName(r, &p, &qname, &classes);
        if (rc) return rc;
        colon = classes & kColon;
        ClearScratch(r);
    }
    rc = ReadAttributes(r, &p, empty);
    if (rc) return rc;
    *at = p;
    if (r.stack.size() >= kMaxDepth) return UTXML_LIMIT;

    OpenElement& e = *element;
    e.qname = qname;
    e.match = ++r.serial;
    e.defaultBinding = r.stack.empty() ? -1 : r.stack.back().defaultBinding;

    if (r.scratchDeclares) {
        BeginScope(r, e);
        rc = DeclareNamespaces(r);
        if (rc) return rc;
        for (uint32_t i = e.bindingBase; i < r.bindings.size(); ++i)
            if (r.bindings[i].prefix.n == 0) e.defaultBinding = static_cast<int32_t>(i);
    }

    Span prefix, local;
    if (!SplitRead(qname, colon, &prefix, &local)) return UTXML_MALFORMED;
    int32_t b;
    if (prefix.n == 0) {
        b = e.defaultBinding;
        if (b >= 0 && r.bindings[b].uri.n == 0) b = -1;  // xmlns="" undeclares
    } else {
        if (prefix.Is("xmlns") || prefix.Is("xml")) return UTXML_MALFORMED;
        b = FindBinding(r, prefix, static_cast<uint32_t>(r.bindings.size()));
        if (b < 0) return UTXML_MALFORMED;  // unbound prefix
    }
    int32_t map = b >= 0 ? r.bindings[b].map : -1;
    if (map >= 0) {
        e.namespaceId = r.maps[map].elementNamespaceId;
        e.tagId = MapLookup(r.maps[map], local, r.input.end);
    }

    // Hidden content is still checked for bound prefixes.
    if (r.scratchPrefixed) {
        rc = BindAttributes(r);
        if (rc) return rc;
    }
    if (r.skipDepth != 0) {
        e.role = kSkipped;
        return 0;
    }
    OpenElement* parent = r.stack.empty() ? nullptr : &r.stack.back();
    // Compatibility attributes are prefixed.
    bool compatibility = false;
    if (r.scratchPrefixed)
        for (const Attribute& a : r.scratch) compatibility |= a.kind == kAttrMc;
    if (compatibility) {
        BeginScope(r, e);
        rc = ApplyMcAttributes(r, r.scratch);
        if (rc) return rc;
    }
    if (r.scratchPrefixed) ResolveAttributes(r);
    const Binding* ns = b >= 0 ? &r.bindings[b] : nullptr;
    // An element of a mapped namespace outside AlternateContent and
    // processed content is simply handed out.
    if (map >= 0 && ns->kind != kNsMc && !(parent && parent->alternateContent) && r.processContent.empty()) {
        e.role = kDelivered;
        if (parent && !colon && !r.scratchDeclares && !r.scratchPrefixed) RememberShape(r, tag, p, e, b);
        return 0;
    }
    return ChooseRole(r, e, parent, ns, map, local);
}

// A start tag at p ('<' and a name start) by the general path, from resume
// as ReadElement takes it. Pushes the element; *deliver tells whether the
// caller sees it.
[[gnu::always_inline]] inline int16_t ReadStartTag(Reader& r, const char** at, UTXMLTAG* tag, bool* deliver,
                                                  const char* resume = nullptr) {
    OpenElement e{};
    bool empty = false;
    int16_t rc = ReadElement(r, at, &e, &empty, resume);
    if (rc) return rc;
    r.stack.push_back(e);
    if (e.role == kSkipped && r.skipDepth == 0) r.skipDepth = static_cast<uint32_t>(r.stack.size());
    r.pendingEnd = empty;
    *deliver = e.role == kDelivered;
    if (*deliver) {
        rc = ReserveText(r);
        if (rc) return rc;
        std::swap(r.scratch, r.current);
        r.currentBegin = r.current.data();
        r.currentEnd = r.currentBegin + r.current.size();
        r.nextAttribute = r.currentBegin;
        WidenAttributes(r, r.currentBegin, r.currentEnd, e.namespaceId);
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
    const OpenElement& e = r.stack.back();
    // An AlternateContent needs a Choice.
    bool malformed = e.alternateContent && !e.choiceSeen;
    *deliver = !malformed && e.role == kDelivered;
    if (*deliver) FillEnd(e, tag);
    PopElement(r);
    return malformed ? UTXML_MALFORMED : 0;
}

// Passes over character data up to the next '<'. Outside the root element
// only white space may stand there.
int16_t SkipText(Reader& r) {
    const char* p = r.cursor;
    const char* end = r.input.end;
    if (r.phase == kContent) {
        // Mostly a line break or nothing: no reference to check.
        const char* stop = FindAny(p, end, '<', '&', '<');
        if (stop < end && *stop == '<') {
            r.cursor = stop;
            return 0;
        }
    }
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
            const OpenElement& e = r.stack.back();
            bool malformed = e.alternateContent;  // an empty AlternateContent has no Choice
            bool delivered = !malformed && e.role == kDelivered;
            if (delivered) FillEnd(e, tag);
            PopElement(r);
            if (malformed) return UTXML_MALFORMED;
            if (delivered) return 0;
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

// Whether an element's end needs nothing but handing out and popping: it
// was handed out and declared nothing, and is no AlternateContent.
inline bool EndsPlainly(const OpenElement& e) { return e.role == kDelivered && !e.alternateContent && !e.scoped; }

// The end tag of an empty element that was handed out and declared
// nothing, the common case: nothing to read, nothing that may fail, so
// none of ReadTag's setup. False when ReadTag must go on.
bool TakeSimpleEnd(Reader& r, UTXMLTAG* tag) {
    if (!r.pendingEnd) return false;
    const OpenElement& e = r.stack.back();
    if (!EndsPlainly(e)) return false;
    r.pendingEnd = false;
    FillEnd(e, tag);
    PopElement(r);
    return true;
}

// A step of reading, errors kept for the calls that follow.
template <typename Step>
int16_t KeepingErrors(Reader& r, Step step) {
    try {
        int16_t rc = step();
        if (rc != UTXML_OK && rc != UTXML_END) r.sticky = rc;
        return rc;
    } catch (const std::bad_alloc&) {
        r.sticky = UTXML_NOMEMORY;
        return UTXML_NOMEMORY;
    } catch (...) {
        r.sticky = UTXML_BADSTATE;
        return UTXML_BADSTATE;
    }
}

[[gnu::noinline]] int16_t ReadTagKeepingErrors(Reader& r, UTXMLTAG* tag) {
    return KeepingErrors(r, [&] { return ReadTag(r, tag); });
}

// The start tag at at, whose name and first attributes ReadShapedTag read,
// by the general path from resume; the tags after it where it is not
// handed out.
[[gnu::noinline]] int16_t FinishStartTag(Reader& r, UTXMLTAG* tag, const char* at, const char* resume) {
    return KeepingErrors(r, [&] {
        bool deliver = false;
        int16_t rc = ReadStartTag(r, &at, tag, &deliver, resume);
        if (rc) return rc;
        r.cursor = at;
        return deliver ? int16_t(UTXML_OK) : ReadTag(r, tag);
    });
}

// What ReadShapedStart gives where the general path is to read the tag.
constexpr int16_t kGeneralPath = -1;

// The end tag at p where it closes an element that was handed out and
// declared nothing, written with its name and '>' alone: the common end
// tag, with nothing to read or check but the name. kGeneralPath otherwise.
[[gnu::noinline]] int16_t ReadPlainEnd(Reader& r, UTXMLTAG* tag, const char* p) {
    if (r.stack.empty()) return kGeneralPath;
    const OpenElement& e = r.stack.back();
    uint32_t n = e.qname.n;
    const char* end = r.input.end;
    if (end - p < static_cast<ptrdiff_t>(n) + 3 || p[n + 2] != '>' || !SameBytes(p + 2, e.qname.p, n, KeepMask(n), end) ||
        !EndsPlainly(e))
        return kGeneralPath;
    FillEnd(e, tag);
    PopElement(r);
    r.cursor = p + n + 3;
    return UTXML_OK;
}

// The next tag where it is a plain end tag or a start tag of a remembered
// shape and nothing about it may fail or allocate: after character data
// without references, with room on the element stack. A tag that matches
// the shape in part goes on in the general path after what matched. Out of
// line: the ends of empty elements then take none of its setup.
[[gnu::noinline]] int16_t ReadShapedStart(Reader& r, UTXMLTAG* tag) {
    const char* p = r.cursor;
    const char* end = r.input.end;
    if (end - p < 2) return kGeneralPath;
    if (*p != '<') {
        // Mostly a line break, as SkipText passes over it.
        if (p[0] == '\n' && p[1] == '<')
            ++p;
        else if ((p = FindAny(p, end, '<', '&', '<')) >= end || *p != '<')
            return kGeneralPath;
        r.cursor = p;
    }
    if (end - p >= 2 && p[1] == '/') return ReadPlainEnd(r, tag, p);
    if (end - p < 2 || !(Class(p[1]) & kNameStart) || r.stack.size() == r.stack.capacity()) return kGeneralPath;
    OpenElement e{};
    bool empty;
    const char* at = p;
    const char* resume;
    Attribute* attrs;
    uint32_t count;
    if (!ReadShapedTag(r, &at, &e, &empty, &resume, &attrs, &count))
        return resume ? FinishStartTag(r, tag, p, resume) : kGeneralPath;
    r.stack.push_back(e);
    r.pendingEnd = empty;
    int16_t rc = ReserveText(r);
    if (rc) {
        r.sticky = rc;
        return rc;
    }
    r.shapedNext ^= 1;
    r.currentBegin = attrs;
    r.nextAttribute = attrs;
    r.currentEnd = attrs + count;
    WidenAttributes(r, attrs, r.currentEnd, e.namespaceId);
    r.cursor = at;
    tag->match = e.match;
    tag->tagId = e.tagId;
    tag->flags = 0;
    tag->namespaceId = e.namespaceId;
    return UTXML_OK;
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
    for (ut::TagMapSlot::Recent& recent : slot->recent) recent.length = 0;
    for (ut::Shape& shape : r->shapes) shape.tag = nullptr;  // their ids may have changed
    // Declarations already read learn of the map (each binding's map is always current).
    for (ut::Binding& b : r->bindings)
        if (b.map < 0) b.map = ut::FindMap(*r, b.uri);
    return UTXML_OK;
}

UT_API int16_t UTXMLReadNextTag(void* state, UTXMLTAG* tag, uint32_t reserved) {
    (void)reserved;
    Reader* r = ut::ReaderOf(state);
    if (!r || !tag) return UTXML_BADSTATE;
    if (r->sticky) return r->sticky;
    if (ut::TakeSimpleEnd(*r, tag)) return UTXML_OK;
    if (!r->pendingEnd && r->phase == ut::kContent) {
        int16_t rc = ut::ReadShapedStart(*r, tag);
        if (rc != ut::kGeneralPath) return rc;
    }
    return ut::ReadTagKeepingErrors(*r, tag);
}

UT_API int16_t UTXMLGetAttribute(void* state, uint32_t namespaceId, const char* name, const char16_t** value,
                                 uint32_t* length) {
    Reader* r = ut::ReaderOf(state);
    if (!r || !name) return UTXML_BADSTATE;
    size_t n = std::strlen(name);
    for (ut::Attribute* at = r->currentBegin; at != r->currentEnd; ++at) {
        ut::Attribute& a = *at;
        if (a.kind != ut::kAttrPlain || ut::NamespaceOf(*r, a) != namespaceId || !a.local.Is(name, n)) continue;
        return ut::HandOut(*r, a, nullptr, value, length);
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
    while (r->nextAttribute != r->currentEnd) {
        ut::Attribute& a = *r->nextAttribute++;
        if (a.kind != ut::kAttrPlain) continue;
        if (namespaceId) *namespaceId = ut::NamespaceOf(*r, a);
        return ut::HandOut(*r, a, name, value, length);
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
