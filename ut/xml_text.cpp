// Attribute text: checking and decoding references, and UTF-16 out.
#include <string>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "xml_reader.h"

namespace ut {
namespace {

#if !defined(__SSE2__)
// Any byte of the word below 0x20 or above 0x7F.
inline bool NeedsCare(uint64_t w) {
    constexpr uint64_t kHigh = 0x8080808080808080ull;
    constexpr uint64_t kSpaces = 0x2020202020202020ull;
    return ((w | ((w - kSpaces) & ~w)) & kHigh) != 0;
}
#endif

}  // namespace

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

// Converts checked UTF-8 to UTF-16 at out, turning tab, CR, LF and CR LF into
// one space each when normalise is set. Returns the units written (no zero).
// Bytes up to readable (at or past the text's end) may be loaded, and the
// output may be written up to sixteen units beyond what is kept.
size_t ToUtf16(Span s, const char* readable, char16_t* out, bool normalise) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(s.p);
    const unsigned char* end = p + s.n;
    char16_t* w = out;
    while (p < end) {
        // Runs of printable ASCII widen sixteen bytes at a time, reading on
        // past the text's end where the input goes on.
#if defined(__SSE2__)
        const unsigned char* limit = reinterpret_cast<const unsigned char*>(readable);
        while (limit - p >= 16) {
            __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
            int mask = _mm_movemask_epi8(_mm_cmplt_epi8(v, _mm_set1_epi8(0x20)));
            __m128i zero = _mm_setzero_si128();
            // All sixteen are stored; only those before the first special
            // byte and the text's end count.
            _mm_storeu_si128(reinterpret_cast<__m128i*>(w), _mm_unpacklo_epi8(v, zero));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(w + 8), _mm_unpackhi_epi8(v, zero));
            size_t plain = mask ? static_cast<size_t>(__builtin_ctz(static_cast<unsigned>(mask))) : 16;
            size_t left = static_cast<size_t>(end - p);
            if (plain >= left) return static_cast<size_t>(w - out) + left;
            p += plain;
            w += plain;
            if (plain < 16) break;
        }
#else
        (void)readable;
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

}  // namespace ut
