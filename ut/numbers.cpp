// Number readers over UTF-16 text.
#include <charconv>
#include <cmath>
#include <string>
#include <system_error>

#include "host/ut.h"

namespace {

inline bool IsDigit(char16_t c) { return c >= u'0' && c <= u'9'; }

inline uint16_t CountOf(size_t n) { return n > 0xFFFF ? 0xFFFF : static_cast<uint16_t>(n); }

// The value of a number whose digits std::from_chars found out of range:
// an overflow gives infinity, an underflow zero.
double OutOfRange(const char* text, size_t n) {
    size_t i = 0;
    bool negative = false;
    if (text[i] == '+' || text[i] == '-') negative = text[i++] == '-';
    // Decimal magnitude: position of the first significant digit plus the exponent.
    long long position = 0;
    bool seenSignificant = false;
    bool fraction = false;
    for (; i < n && text[i] != 'e' && text[i] != 'E'; ++i) {
        if (text[i] == '.') {
            fraction = true;
            continue;
        }
        if (!seenSignificant) {
            if (text[i] != '0') {
                seenSignificant = true;
                if (!fraction) ++position;
            } else if (fraction) {
                --position;
            }
        } else if (!fraction) {
            ++position;
        }
    }
    long long exponent = 0;
    if (i < n) {
        ++i;
        bool expNegative = false;
        if (text[i] == '+' || text[i] == '-') expNegative = text[i++] == '-';
        for (; i < n; ++i) {
            if (exponent < 1000000000LL) exponent = exponent * 10 + (text[i] - '0');
        }
        if (expNegative) exponent = -exponent;
    }
    double magnitude = (position + exponent > 0) ? HUGE_VAL : 0.0;
    return negative ? -magnitude : magnitude;
}

}  // namespace

UT_API int16_t UTXMLGetDouble(const char16_t* text, double* value, uint16_t* count) {
    if (value) *value = 0;
    if (count) *count = 0;
    if (!text || !value) return 1;
    size_t i = 0;
    while (text[i] == u' ' || text[i] == u'\t' || text[i] == u'\r' || text[i] == u'\n') ++i;
    size_t start = i;
    if (text[i] == u'+' || text[i] == u'-') ++i;
    size_t intDigits = 0;
    while (IsDigit(text[i])) ++i, ++intDigits;
    size_t fracDigits = 0;
    if (text[i] == u'.' && IsDigit(text[i + 1])) {
        ++i;
        while (IsDigit(text[i])) ++i, ++fracDigits;
    }
    if (intDigits == 0 && fracDigits == 0) return 1;
    if (text[i] == u'e' || text[i] == u'E') {
        size_t j = i + 1;
        if (text[j] == u'+' || text[j] == u'-') ++j;
        if (IsDigit(text[j])) {
            while (IsDigit(text[j])) ++j;
            i = j;
        }
    }
    // The characters taken are ASCII; from_chars wants no leading '+'.
    size_t length = i - start;
    char small[128];
    std::string large;
    char* ascii = small;
    if (length > sizeof small) {
        try {
            large.resize(length);
        } catch (...) {
            return 1;
        }
        ascii = large.data();
    }
    for (size_t k = 0; k < length; ++k) ascii[k] = static_cast<char>(text[start + k]);
    const char* first = ascii;
    const char* last = ascii + length;
    bool negative = false;
    if (*first == '+' || *first == '-') negative = *first++ == '-';
    double result = 0;
    auto parsed = std::from_chars(first, last, result, std::chars_format::general);
    if (parsed.ec == std::errc::result_out_of_range)
        result = OutOfRange(ascii, length);
    else if (negative)
        result = -result;
    *value = result;
    if (count) *count = CountOf(i);
    return 0;
}

UT_API int16_t UTXMLGetDecDWord(const char16_t* text, uint32_t* value, uint16_t* count) {
    if (value) *value = 0;
    if (count) *count = 0;
    if (!text || !value) return 0;
    uint64_t v = 0;
    size_t i = 0;
    for (; IsDigit(text[i]); ++i) {
        v = v * 10 + (text[i] - u'0');
        if (v > 0xFFFFFFFFu) v = 0xFFFFFFFFu + 1ull;  // stays saturated
    }
    *value = v > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(v);
    if (count) *count = CountOf(i);
    return 0;
}

UT_API int16_t UTXMLHexToDW(const char16_t* text, uint32_t* value, uint16_t* count) {
    if (value) *value = 0;
    if (count) *count = 0;
    if (!text || !value) return 0;
    uint64_t v = 0;
    size_t i = 0;
    for (;; ++i) {
        char16_t c = text[i];
        uint32_t d;
        if (IsDigit(c))
            d = c - u'0';
        else if (c >= u'a' && c <= u'f')
            d = c - u'a' + 10;
        else if (c >= u'A' && c <= u'F')
            d = c - u'A' + 10;
        else
            break;
        v = v * 16 + d;
        if (v > 0xFFFFFFFFu) v = 0xFFFFFFFFu + 1ull;
    }
    *value = v > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(v);
    if (count) *count = CountOf(i);
    return 0;
}
