// Number readers over UTF-16 text.
#include <cfloat>
#include <charconv>
#include <cmath>
#include <string>
#include <system_error>

#include "host/ut.h"

namespace {

inline bool IsDigit(char16_t c) { return c >= u'0' && c <= u'9'; }

inline uint16_t CountOf(size_t n) { return n > 0xFFFF ? 0xFFFF : static_cast<uint16_t>(n); }

constexpr double kPowersOfTen[23] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                     1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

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

// Any number the quick path of UTXMLGetDouble leaves: long digit strings,
// exponents, out of range values; text[start] is the sign or first digit.
// Out of line, so that the quick path needs no large stack frame.
[[gnu::noinline]] int16_t ReadAnyDouble(const char16_t* text, size_t start, double* value, uint16_t* count) {
    size_t i = start;
    bool negative = text[i] == u'-';
    if (text[i] == u'+' || text[i] == u'-') ++i;
    // The digits are gathered as an integer on the way; leading zeros do not
    // count against its nineteen places.
    uint64_t mantissa = 0;
    int places = 0;
    bool exact = true;
    int scale = 0;  // the power of ten the mantissa is to be multiplied by
    size_t intDigits = 0;
    for (; IsDigit(text[i]); ++i, ++intDigits) {
        if (places < 19) {
            mantissa = mantissa * 10 + (text[i] - u'0');
            if (mantissa) ++places;
        } else {
            exact = false;
        }
    }
    size_t fracDigits = 0;
    if (text[i] == u'.' && IsDigit(text[i + 1])) {
        ++i;
        for (; IsDigit(text[i]); ++i, ++fracDigits) {
            if (places < 19) {
                mantissa = mantissa * 10 + (text[i] - u'0');
                if (mantissa) ++places;
                --scale;
            } else {
                exact = false;
            }
        }
    }
    if (intDigits == 0 && fracDigits == 0) return 1;
    if (text[i] == u'e' || text[i] == u'E') {
        size_t j = i + 1;
        bool expNegative = text[j] == u'-';
        if (text[j] == u'+' || text[j] == u'-') ++j;
        if (IsDigit(text[j])) {
            int exponent = 0;
            for (; IsDigit(text[j]); ++j) {
                if (exponent < 100000) exponent = exponent * 10 + (text[j] - u'0');
            }
            scale += expNegative ? -exponent : exponent;
            i = j;
        }
    }
    if (count) *count = CountOf(i);
    // An integer of at most 53 bits and a power of ten up to 10^22 are both
    // exact doubles, so one multiplication or division rounds correctly.
    if (exact && FLT_EVAL_METHOD == 0 && mantissa <= (uint64_t(1) << 53) && scale >= -22 && scale <= 22) {
        double result = static_cast<double>(mantissa);
        if (scale < 0)
            result /= kPowersOfTen[-scale];
        else
            result *= kPowersOfTen[scale];
        *value = negative ? -result : result;
        return 0;
    }
    if (exact && mantissa == 0) {
        *value = negative ? -0.0 : 0.0;
        return 0;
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
            if (count) *count = 0;
            return 1;
        }
        ascii = large.data();
    }
    for (size_t k = 0; k < length; ++k) ascii[k] = static_cast<char>(text[start + k]);
    const char* first = ascii;
    const char* last = ascii + length;
    if (*first == '+' || *first == '-') ++first;
    double result = 0;
    auto parsed = std::from_chars(first, last, result, std::chars_format::general);
    if (parsed.ec == std::errc::result_out_of_range)
        result = OutOfRange(ascii, length);
    else if (negative)
        result = -result;
    *value = result;
    return 0;
}

}  // namespace

UT_API int16_t UTXMLGetDouble(const char16_t* text, double* value, uint16_t* count) {
    if (!text || !value) {
        if (value) *value = 0;
        if (count) *count = 0;
        return 1;
    }
    const char16_t* p = text;
    while (*p == u' ' || *p == u'\t' || *p == u'\r' || *p == u'\n') ++p;
    const char16_t* start = p;
    p += *p == u'+' || *p == u'-';
    // Most numbers are a few digits with or without a fraction: at most
    // fifteen digits in all give an exact integer below 2^53 and an exact
    // power of ten, so one division rounds correctly. The unit that ends the
    // digits is tested through its digit value, which keeps the loops short.
    const char16_t* digits = p;
    uint64_t whole = 0;
    uint32_t digit;
    for (; (digit = uint32_t(*p) - u'0') <= 9; ++p) whole = whole * 10 + digit;
    size_t taken = static_cast<size_t>(p - digits), fraction = 0;
    if (digit == uint32_t(u'.' - u'0') && IsDigit(p[1])) {
        const char16_t* fractionDigits = ++p;
        for (; (digit = uint32_t(*p) - u'0') <= 9; ++p) whole = whole * 10 + digit;
        fraction = static_cast<size_t>(p - fractionDigits);
        taken += fraction;
    }
    if (taken - 1 < 15 && (*p | 0x20) != u'e' && FLT_EVAL_METHOD == 0) {
        // Below 10^15 the signed conversion is exact.
        double result = static_cast<double>(static_cast<int64_t>(whole));
        if (fraction) result /= kPowersOfTen[fraction];
        *value = *start == u'-' ? -result : result;
        if (count) *count = CountOf(static_cast<size_t>(p - text));
        return 0;
    }
    *value = 0;
    if (count) *count = 0;
    return ReadAnyDouble(text, static_cast<size_t>(start - text), value, count);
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
