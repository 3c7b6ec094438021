// xpsfloor: the least work a reader of the package can do. Opens the ZIP
// with libzip, inflates every item a stream reads (the sequence, document and
// page parts with their interleaved pieces, and the font parts) as the
// package library does, scans each one's bytes once counting '<', and
// prints the count.
//
//   xpsfloor [--repeat N] FILE
//
// Same reporting as xpsbench: one pass by default; with --repeat the median
// time per pass, MB/s of inflated XML and the peak resident memory.
#include <sys/resource.h>
#include <zip.h>

#include "bench_common.h"
#include "item_reader.h"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

enum class Kind { None, Xml, Font };

// What a ZIP item is to the stream; a piece counts as the part it belongs to.
Kind KindOf(std::string name) {
    if (bench::EndsWithNoCase(name, ".piece")) {
        size_t slash = name.rfind('/');
        if (slash == std::string::npos) return Kind::None;
        name.resize(slash);
    }
    if (bench::EndsWithNoCase(name, ".fdseq") || bench::EndsWithNoCase(name, ".fdoc") || bench::EndsWithNoCase(name, ".fpage"))
        return Kind::Xml;
    if (bench::EndsWithNoCase(name, ".odttf") || bench::EndsWithNoCase(name, ".ttf") || bench::EndsWithNoCase(name, ".otf"))
        return Kind::Font;
    return Kind::None;
}

struct Pass {
    long long angles = 0;
    long long xmlBytes = 0;
    long long fontBytes = 0;
    long parts = 0;
    std::string error;
};

Pass RunPass(const char* path, std::vector<uint8_t>& buffer) {
    Pass pass;
    int code = 0;
    zip_t* zip = zip_open(path, ZIP_RDONLY, &code);
    if (zip == nullptr) {
        pass.error = "not a readable ZIP (libzip error " + std::to_string(code) + ")";
        return pass;
    }
    zip_int64_t entries = zip_get_num_entries(zip, 0);
    for (zip_int64_t i = 0; i < entries && pass.error.empty(); i++) {
        auto index = static_cast<zip_uint64_t>(i);
        zip_stat_t st;
        if (zip_stat_index(zip, index, 0, &st) != 0 || st.name == nullptr || !(st.valid & ZIP_STAT_SIZE)) continue;
        Kind kind = KindOf(st.name);
        if (kind == Kind::None) continue;
        // The whole part in memory, as the package library holds an open part.
        if (buffer.size() < st.size) buffer.resize(st.size);
        if (!bench::ReadItem(zip, st, buffer.data())) {
            pass.error = std::string("cannot inflate item ") + st.name;
            break;
        }
        long long angles = 0;
        const uint8_t* bytes = buffer.data();
        for (zip_uint64_t k = 0; k < st.size; k++) angles += bytes[k] == '<';
        pass.angles += angles;
        (kind == Kind::Xml ? pass.xmlBytes : pass.fontBytes) += static_cast<long long>(st.size);
        pass.parts++;
    }
    zip_discard(zip);
    return pass;
}

}  // namespace

int main(int argc, char** argv) {
    long repeat = 0;
    const char* path = nullptr;
    if (!bench::ParseArguments(argc, argv, "xpsfloor", repeat, path)) return 2;

    long passes = repeat > 0 ? repeat : 1;
    std::vector<uint8_t> buffer;
    std::vector<double> seconds;
    Pass last;
    for (long i = 0; i < passes; i++) {
        auto start = std::chrono::steady_clock::now();
        last = RunPass(path, buffer);
        seconds.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        if (!last.error.empty()) break;
    }
    std::printf("file: %s\n", path);
    if (!last.error.empty()) {
        std::printf("error: %s\n", last.error.c_str());
        return 1;
    }
    std::printf("'<': %lld  parts: %ld  inflated XML: %lld bytes  fonts: %lld bytes\n", last.angles, last.parts,
                last.xmlBytes, last.fontBytes);
    if (repeat > 0) {
        size_t n = seconds.size();
        double median = bench::Median(seconds);
        double mb = static_cast<double>(last.xmlBytes) / 1e6;
        struct rusage usage;
        getrusage(RUSAGE_SELF, &usage);
        std::printf("passes: %zu  median: %.6f s/pass  inflated XML: %.3f MB  MB/s: %.1f\n", n, median, mb,
                    median > 0 ? mb / median : 0.0);
        std::printf("peak RSS: %ld KiB\n", usage.ru_maxrss);
    }
    return 0;
}
