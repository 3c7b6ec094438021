// xpsbound: a reader made for one package alone, to show what the module's
// generality costs there and how far a goal is from any reader. It reads a
// paths-only package such as the bench set's paths-libtasn1.xps, whose pages
// hold nothing but <Path Fill="#rrggbb" Data="..."/> elements with absolute
// M, L, H, V and Z commands and whole numbers, and does for each path only
// what the module's interfaces ask of any reader: the page part inflated and
// checked as the package library does, a heap copy of a 96-byte path record and of the Data
// text in UTF-16, an object list growing by one entry per append, one host
// call per drawing item and per break through a table of routines, and every
// block freed at the end. It knows nothing else of XML and checks nothing:
// other packages give wrong counts, though it stays inside their bytes. It
// is written plainly, not tuned: a tuned one would be faster still.
//
//   xpsbound FILE
//
// Prints the paths, the drawing items and the host calls.
#include <emmintrin.h>
#include <zip.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "bench_common.h"
#include "host/heap.h"
#include "item_reader.h"

namespace {

struct Counts {
    long paths = 0, items = 0, calls = 0;
};

// The host's side: routines reached through a table, as the module reaches
// them; the table is a global so that the calls stay calls.
struct Routines {
    int32_t (*drawItem)(uint16_t code, uint32_t size, const void* data, Counts* counts);
    int32_t (*emitBreak)(uint16_t kind, Counts* counts);
};
[[gnu::noinline]] int32_t OnDrawItem(uint16_t, uint32_t, const void*, Counts* counts) {
    counts->calls++, counts->items++;
    return 0;
}
[[gnu::noinline]] int32_t OnBreak(uint16_t, Counts* counts) {
    counts->calls++;
    return 0;
}
Routines gRoutines = {OnDrawItem, OnBreak};

enum : uint16_t { kPathBegin = 1, kMoveTo, kLineTo, kCloseFigure, kPathEnd };

struct PathRecord {
    uint32_t fields[6];
    double thickness;
    uint32_t nameLength;
    char16_t* name;
    uint32_t uriLength;
    char16_t* uri;
    uint32_t dataLength;  // with the terminating zero
    char16_t* data;
    uint32_t fillKind, fillColour, strokeKind, strokeColour;
};
static_assert(sizeof(PathRecord) == 96, "the module's record size");

struct PageObject {
    uint32_t kind;
    PathRecord* record;
};
struct Page {
    PageObject* objects = nullptr;
    uint32_t count = 0;
};
struct Point {
    int32_t x, y;
};

uint8_t HexDigit(char c) { return uint8_t(c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10); }

const char16_t* ReadWhole(const char16_t* at, int32_t* value) {
    while (*at == u' ' || *at == u',') at++;
    bool negative = *at == u'-';
    at += negative;
    int32_t whole = 0;
    for (unsigned digit; (digit = unsigned(*at) - u'0') <= 9; at++) whole = whole * 10 + int32_t(digit);
    *value = negative ? -whole : whole;
    return at;
}

void EmitPath(const PathRecord* path, Counts* counts) {
    static const Point kPageSize = {816, 1056};
    gRoutines.drawItem(kPathBegin, sizeof kPageSize, &kPageSize, counts);
    Point point = {0, 0};
    for (const char16_t* at = path->data;;) {
        while (*at == u' ') at++;
        char16_t command = *at++;
        switch (command) {
            case u'M':
            case u'L': at = ReadWhole(ReadWhole(at, &point.x), &point.y); break;
            case u'H': at = ReadWhole(at, &point.x); break;
            case u'V': at = ReadWhole(at, &point.y); break;
            case u'Z': gRoutines.drawItem(kCloseFigure, 0, nullptr, counts); continue;
            default: gRoutines.drawItem(kPathEnd, 0, nullptr, counts); gRoutines.emitBreak(10, counts); return;
        }
        gRoutines.drawItem(command == u'M' ? kMoveTo : kLineTo, sizeof point, &point, counts);
    }
}

// The text as UTF-16 in a heap block, 16 bytes at a time, the last 16
// overlapping the ones before.
char16_t* WidenCopy(HANDLE heap, const char* from, size_t length) {
    auto* text = static_cast<char16_t*>(HeapAlloc(heap, 0, 2 * (length + 1)));
    if (length < 16) {
        for (size_t i = 0; i < length; i++) text[i] = uint8_t(from[i]);
        text[length] = 0;
        return text;
    }
    const __m128i zero = _mm_setzero_si128();
    for (size_t i = 0; i < length; i += 16) {
        size_t at = i + 16 <= length ? i : length - 16;
        __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + at));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(text + at), _mm_unpacklo_epi8(bytes, zero));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(text + at + 8), _mm_unpackhi_epi8(bytes, zero));
    }
    text[length] = 0;
    return text;
}

void ReadPage(const char* bytes, size_t size, Page* page, HANDLE heap, Counts* counts) {
    const char* end = bytes + size;
    for (const char* at = bytes; (at = static_cast<const char*>(std::memchr(at, '<', size_t(end - at))));) {
        at++;
        if (end - at < 16 || std::memcmp(at, "Path ", 5) != 0) continue;
        PathRecord path = {};
        const char* data = nullptr;
        size_t dataLength = 0;
        for (at += 5;;) {
            while (*at == ' ') at++;
            if (*at == '/' || *at == '>') break;
            const char* equals = static_cast<const char*>(std::memchr(at, '=', size_t(end - at)));
            if (equals == nullptr || end - equals < 8) return;
            const char* value = equals + 2;
            const char* close = static_cast<const char*>(std::memchr(value, '"', size_t(end - value)));
            if (close == nullptr) return;
            if (equals - at == 4 && std::memcmp(at, "Fill", 4) == 0 && *value == '#') {
                uint32_t rgb = 0;
                for (int i = 1; i <= 6; i++) rgb = rgb << 4 | HexDigit(value[i]);
                path.fillKind = 1;
                path.fillColour = (rgb & 0xFF) << 16 | (rgb & 0xFF00) | rgb >> 16;
            } else if (equals - at == 4 && std::memcmp(at, "Data", 4) == 0) {
                data = value;
                dataLength = size_t(close - value);
            }
            at = close + 1;
        }
        if (data == nullptr) continue;
        path.dataLength = uint32_t(dataLength + 1);
        path.data = WidenCopy(heap, data, dataLength);
        auto* record = static_cast<PathRecord*>(HeapAlloc(heap, 0, sizeof path));
        std::memcpy(record, &path, sizeof path);
        size_t grown = (page->count + 1) * sizeof(PageObject);
        page->objects = static_cast<PageObject*>(page->objects ? HeapReAlloc(heap, 0, page->objects, grown)
                                                               : HeapAlloc(heap, 0, grown));
        page->objects[page->count++] = {2, record};
        counts->paths++;
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: xpsbound FILE\n");
        return 2;
    }
    int code = 0;
    zip_t* zip = zip_open(argv[1], ZIP_RDONLY, &code);
    if (zip == nullptr) {
        std::fprintf(stderr, "xpsbound: not a readable ZIP (libzip error %d)\n", code);
        return 1;
    }
    HANDLE heap = GetProcessHeap();
    Counts counts;
    std::vector<Page> pages;
    std::vector<char> buffer;
    // One buffer for every page, as large as the largest: no page faults
    // after the first page that fills it.
    zip_int64_t entries = zip_get_num_entries(zip, 0);
    std::vector<zip_stat_t> items;
    for (zip_int64_t i = 0; i < entries; i++) {
        zip_stat_t st;
        if (zip_stat_index(zip, zip_uint64_t(i), 0, &st) != 0 || !bench::EndsWithNoCase(st.name, ".fpage")) continue;
        items.push_back(st);
        if (buffer.size() < st.size + 16) buffer.resize(st.size + 16);
    }
    for (const zip_stat_t& st : items) {
        if (!bench::ReadItem(zip, st, reinterpret_cast<uint8_t*>(buffer.data()))) {
            std::fprintf(stderr, "xpsbound: cannot inflate %s\n", st.name);
            return 1;
        }
        std::memset(buffer.data() + st.size, 0, 16);
        Page page;
        ReadPage(buffer.data(), size_t(st.size), &page, heap, &counts);
        for (uint32_t k = 0; k < page.count; k++) EmitPath(page.objects[k].record, &counts);
        gRoutines.emitBreak(3, &counts);
        pages.push_back(page);
    }
    for (Page& page : pages) {
        for (uint32_t k = 0; k < page.count; k++) {
            HeapFree(heap, 0, page.objects[k].record->data);
            HeapFree(heap, 0, page.objects[k].record);
        }
        if (page.objects) HeapFree(heap, 0, page.objects);
    }
    zip_discard(zip);
    std::printf("paths: %ld  draw items: %ld  calls: %ld\n", counts.paths, counts.items, counts.calls);
    return 0;
}
