// What the readers made for one package alone share: the page parts read
// whole into one padded buffer, their '<' and '"' found a block at a time,
// values widened to UTF-16 as the XML reader hands them out, the page model
// as the module keeps it, and the paths' drawing items.
#pragma once
#include <emmintrin.h>
#include <zip.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "bench_common.h"
#include "buffers/spare_block.h"
#include "host/heap.h"
#include "item_reader.h"

// Each reader is one source file: the unnamed namespace gives these its own
// copies, which the compiler inlines as it did when they were its own.
namespace bound {
namespace {

// The page buffer holds a '<' and zero bytes past the page: the '<' ends
// the page's last element as the next tag would, and a scan block or a
// 16-byte load starting inside the page stays in the buffer.
constexpr size_t kPagePadding = 64;

// Widens a text of at least 16 bytes 16 at a time, the last 16 overlapping
// the ones before.
void Widen(char16_t* to, const char* from, size_t length) {
    const __m128i zero = _mm_setzero_si128();
    auto step = [&](size_t at) {
        __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + at));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(to + at), _mm_unpacklo_epi8(bytes, zero));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(to + at + 8), _mm_unpackhi_epi8(bytes, zero));
    };
    size_t at = 0;
    for (; at + 16 < length; at += 16) step(at);
    step(length - 16);
}

// The text as UTF-16 with its terminating zero in a heap block of just that
// size. (xpstextbound-calls copies the XML reader's UTF-16 instead.)
[[maybe_unused]] char16_t* WidenCopy(HANDLE heap, const char* from, size_t length) {
    auto* text = static_cast<char16_t*>(HeapAlloc(heap, 0, 2 * (length + 1)));
    if (length >= 16) {
        Widen(text, from, length);
    } else {
        for (size_t i = 0; i < length; i++) text[i] = uint8_t(from[i]);
    }
    text[length] = 0;
    return text;
}

// A value handed out in a reused buffer: as large as the longest value so
// far, and never smaller than one widening step.
struct Scratch {
    std::vector<char16_t> units = std::vector<char16_t>(64);
    const char16_t* Widened(const char* from, size_t length) {
        if (length >= 16) {
            if (length + 1 > units.size()) units.resize(length + 1);
            Widen(units.data(), from, length);
            units[length] = 0;
            return units.data();
        }
        // A short value and its terminating zero in the same two stores,
        // the units from the length on cleared. A store of the zero alone
        // would lie inside the first of them, and a load of the first eight
        // units (the colour's) could not be served from the stores but
        // would wait until both had reached the cache.
        const __m128i zero = _mm_setzero_si128();
        const __m128i kOffsets = _mm_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
        __m128i keep = _mm_cmplt_epi8(kOffsets, _mm_set1_epi8(char(length)));
        __m128i bytes = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(from)), keep);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(units.data()), _mm_unpacklo_epi8(bytes, zero));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(units.data() + 8), _mm_unpackhi_epi8(bytes, zero));
        return units.data();
    }
};

// The '<' and '"' of 64 bytes of the page, one bit a byte.
uint64_t Marks(const char* block) {
    const __m128i angle = _mm_set1_epi8('<'), quote = _mm_set1_epi8('"');
    uint64_t marks = 0;
    for (int i = 0; i < 4; i++) {
        __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 16 * i));
        __m128i found = _mm_or_si128(_mm_cmpeq_epi8(bytes, angle), _mm_cmpeq_epi8(bytes, quote));
        marks |= uint64_t(uint32_t(_mm_movemask_epi8(found))) << (16 * i);
    }
    return marks;
}

// The page's '<' and '"' in order, in one pass over its bytes: a mask of a
// block's marks at a time. bytes holds a '<' and zeros past size
// (kPagePadding), so the last block read is whole and the '<' is a mark.
class MarkScan {
  public:
    MarkScan(const char* bytes, size_t size) : bytes_(bytes), size_(size), marks_(Marks(bytes)) {}

    // The next mark, or null past the '<' after the page.
    const char* Next() {
        while (marks_ == 0) {
            block_ += 64;
            if (block_ > size_) return nullptr;
            marks_ = Marks(bytes_ + block_);
        }
        const char* at = bytes_ + block_ + __builtin_ctzll(marks_);
        marks_ &= marks_ - 1;
        return at;
    }

  private:
    const char* bytes_;
    size_t size_;
    size_t block_ = 0;
    uint64_t marks_;
};

// The values of the element at tag, each with the name before its '=': one
// space before every name, the first after the element's own name (skip
// bytes from tag). Calls value(name, nameLength, value, valueLength) and
// returns the mark after the element, or null at the page's end.
template <typename OnValue>
const char* ReadValues(MarkScan& scan, const char* tag, size_t skip, OnValue value) {
    const char* name = tag + skip;
    const char* at;
    while ((at = scan.Next()) != nullptr && *at == '"') {
        const char* close = scan.Next();
        while (close != nullptr && *close != '"') close = scan.Next();
        if (close == nullptr) return nullptr;
        value(name, size_t(at - 1 - name), at + 1, size_t(close - at - 1));
        name = close + 2;
    }
    return at;
}

// The page model as the module keeps it: an attribute text in UTF-16 (its
// length with the terminating zero), the module's path record, and a page's
// objects in a list that grows by one entry per append.
struct Text {
    uint32_t length;
    char16_t* units;
};
struct PathRecord {
    uint32_t fields[6];
    double thickness;
    Text name, uri, data;
    uint32_t fillKind, fillColour, strokeKind, strokeColour;
};
static_assert(sizeof(PathRecord) == 96, "the module's record size");

enum : uint32_t { kGlyphRunObject = 1, kPathObject = 2 };
struct PageObject {
    uint32_t kind;
    void* record;
};
struct Page {
    PageObject* objects = nullptr;
    uint32_t count = 0;
};

// A path record from the heap with every field cleared, field by field: a
// 96-byte memset or {} becomes a rep stos, slow to start for so few bytes.
PathRecord* NewPathRecord(HANDLE heap) {
    auto* record = static_cast<PathRecord*>(HeapAlloc(heap, 0, sizeof(PathRecord)));
    for (uint32_t& field : record->fields) field = 0;
    record->thickness = 0;
    record->name = record->uri = record->data = {0, nullptr};
    record->fillKind = record->fillColour = record->strokeKind = record->strokeColour = 0;
    return record;
}

void Append(Page* page, HANDLE heap, uint32_t kind, void* record) {
    size_t grown = (page->count + 1) * sizeof(PageObject);
    page->objects = static_cast<PageObject*>(page->objects ? HeapReAlloc(heap, 0, page->objects, grown)
                                                           : HeapAlloc(heap, 0, grown));
    page->objects[page->count++] = {kind, record};
}

// The drawing items of a path, as the readers send them.
enum : uint16_t { kPathBegin = 1, kMoveTo, kLineTo, kCloseFigure, kPathEnd };

struct Point {
    int32_t x, y;
};

// A number: the spaces and commas before it, a sign, digits, and the spaces
// after it, so that the next unit is a command or a separator.
inline const char16_t* ReadWhole(const char16_t* at, int32_t* value) {
    while (*at == u' ' || *at == u',') at++;
    uint32_t sign = 0;  // all ones for a negative number
    if (*at == u'-') sign = ~0u, at++;
    uint32_t whole = 0;
    for (uint32_t digit; (digit = uint32_t(*at) - u'0') <= 9; at++) whole = whole * 10 + digit;
    while (*at == u' ') at++;
    *value = int32_t((whole ^ sign) - sign);
    return at;
}

// The Data text (absolute M, L, H, V and Z with whole numbers) from its
// UTF-16 copy, each figure as the host's drawing items through the reader's
// table of routines; any unit that is not a command or a space ends the
// path.
template <typename Routines, typename Counts>
void EmitPath(const Routines& routines, const PathRecord* path, Counts* counts) {
    static const Point kPageSize = {816, 1056};
    routines.drawItem(kPathBegin, sizeof kPageSize, &kPageSize, counts);
    Point point = {0, 0};
    for (const char16_t* at = path->data.units;;) {
        // The coordinates a command sets, in the order they come. The
        // commands are tested by their frequency (V, H, M, Z, L): measured
        // faster than a switch, whose jump through a table is one more
        // indirect branch to predict beside the host's calls.
        int32_t *first, *second = nullptr;
        uint16_t code = kLineTo;
        char16_t command = *at++;
        if (command == u'V') {
            first = &point.y;
        } else if (command == u'H') {
            first = &point.x;
        } else if (command == u'M') {
            code = kMoveTo, first = &point.x, second = &point.y;
        } else if (command == u'Z') {
            routines.drawItem(kCloseFigure, 0, nullptr, counts);
            continue;
        } else if (command == u'L') {
            first = &point.x, second = &point.y;
        } else if (command == u' ') {
            continue;
        } else {
            routines.drawItem(kPathEnd, 0, nullptr, counts);
            routines.emitBreak(10, counts);
            return;
        }
        at = ReadWhole(at, first);
        if (second != nullptr) at = ReadWhole(at, second);
        routines.drawItem(code, sizeof point, &point, counts);
    }
}

// `PROGRAM FILE`: the package opened in *zip and 0, or the exit code after a
// message.
int OpenPackage(int argc, char** argv, const char* program, zip_t** zip) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s FILE\n", program);
        return 2;
    }
    int code = 0;
    *zip = zip_open(argv[1], ZIP_RDONLY, &code);
    if (*zip == nullptr) {
        std::fprintf(stderr, "%s: not a readable ZIP (libzip error %d)\n", program, code);
        return 1;
    }
    return 0;
}

// The page parts of a package, in the order the archive lists them, read
// one after the other into one buffer as large as the largest, each with a
// '<' and zeros past it (kPagePadding).
class PageReader {
  public:
    explicit PageReader(zip_t* zip) : zip_(zip) {
        zip_int64_t entries = zip_get_num_entries(zip, 0);
        zip_uint64_t largest = 0;
        for (zip_int64_t i = 0; i < entries; i++) {
            zip_stat_t st;
            if (zip_stat_index(zip, zip_uint64_t(i), 0, &st) != 0 || st.name == nullptr ||
                !bench::EndsWithNoCase(st.name, ".fpage"))
                continue;
            items_.push_back(st);
            if (largest < st.size) largest = st.size;
        }
        // From the spare, as the package library takes its large blocks:
        // a large one on huge pages, one fault where 4 KiB pages would take
        // hundreds.
        buffer_ = xpsbuffers::TakeBlock(spare_, size_t(largest) + kPagePadding);
    }
    ~PageReader() { xpsbuffers::GiveBack(spare_, buffer_); }
    PageReader(const PageReader&) = delete;
    PageReader& operator=(const PageReader&) = delete;

    // The next page's bytes and size; false after the last page, or with a
    // message where a page cannot be read.
    bool Next(const char* program, const char** bytes, size_t* size) {
        if (next_ == items_.size()) return false;
        if (buffer_.bytes == nullptr) {
            std::fprintf(stderr, "%s: no memory for the pages\n", program);
            failed_ = true;
            return false;
        }
        const zip_stat_t& st = items_[next_++];
        if (!bench::ReadItem(zip_, st, buffer_.bytes)) {
            std::fprintf(stderr, "%s: cannot inflate %s\n", program, st.name);
            failed_ = true;
            return false;
        }
        std::memset(buffer_.bytes + st.size, 0, kPagePadding);
        buffer_.bytes[st.size] = '<';
        *bytes = reinterpret_cast<const char*>(buffer_.bytes);
        *size = size_t(st.size);
        return true;
    }
    bool Failed() const { return failed_; }

  private:
    zip_t* zip_;
    std::vector<zip_stat_t> items_;
    xpsbuffers::Spare spare_;
    xpsbuffers::Block buffer_;
    size_t next_ = 0;
    bool failed_ = false;
};

}  // namespace
}  // namespace bound
