// UTF-16 string helpers.
#include <cstddef>

#include "host/ut.h"

UT_API int16_t UTwsstrcmp(const char16_t* wide, const char* narrow) {
    if (!wide || !narrow) return wide == nullptr && narrow == nullptr ? 0 : 1;
    for (size_t i = 0;; ++i) {
        char16_t a = wide[i];
        char16_t b = static_cast<unsigned char>(narrow[i]);
        if (a != b) return a < b ? -1 : 1;
        if (a == 0) return 0;
    }
}

UT_API int16_t UTwstrncmp(const char16_t* a, const char16_t* b, uint32_t count) {
    if (!a || !b) return a == b ? 0 : 1;
    for (uint32_t i = 0; i < count; ++i) {
        if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
        if (a[i] == 0) return 0;
    }
    return 0;
}

UT_API char16_t* UTwstrncpy(char16_t* destination, const char16_t* source, uint32_t count) {
    if (!destination || !source) return destination;
    for (uint32_t i = 0; i < count; ++i) {
        destination[i] = source[i];
        if (source[i] == 0) break;
    }
    return destination;
}
