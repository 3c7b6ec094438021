// What the two bench programs share: their command line, file names and the
// median of the timed passes.
#pragma once
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace bench {

inline bool EndsWithNoCase(const std::string& s, const char* suffix) {
    size_t n = std::strlen(suffix);
    if (s.size() < n) return false;
    for (size_t i = 0; i < n; i++) {
        char a = s[s.size() - n + i];
        if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
        if (a != suffix[i]) return false;
    }
    return true;
}

inline bool Usage(const char* program) {
    std::fprintf(stderr, "usage: %s [--repeat N] FILE\n", program);
    return false;
}

// `PROGRAM [--repeat N] FILE`: true with the file and the repeat count (0
// when not given); false after printing the usage.
inline bool ParseArguments(int argc, char** argv, const char* program, long& repeat, const char*& path) {
    repeat = 0;
    path = nullptr;
    for (int i = 1; i < argc; i++) {
        if (std::strcmp(argv[i], "--repeat") == 0 && i + 1 < argc) {
            char* end = nullptr;
            repeat = std::strtol(argv[++i], &end, 10);
            if (*end != '\0' || repeat < 1) return Usage(program);
        } else if (argv[i][0] == '-' || path != nullptr) {
            return Usage(program);
        } else {
            path = argv[i];
        }
    }
    return path != nullptr || Usage(program);
}

inline double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

}  // namespace bench
