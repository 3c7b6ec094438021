// xpsbound: a reader made for one package alone, to show what the module's
// generality costs there and how far a goal is from any reader. It reads a
// paths-only package such as the bench set's paths-libtasn1.xps, whose pages
// hold nothing but <Path Fill="#rrggbb" Data="..."/> elements with absolute
// M, L, H, V and Z commands and whole numbers, and does for each path only
// what the module's interfaces ask of any reader: the page part read (or
// inflated) and checked as the package library does; every attribute value
// of a path in UTF-16 with its terminating zero, as the XML reader hands
// values out (the Data text in a heap copy, the others in a scratch buffer
// reused from value to value); the colour parsed from the Fill value; a heap
// copy of a 96-byte path record; the page's object list growing by one entry
// per append; the Data parsed at output time from its UTF-16 copy; one host
// call per drawing item and per break through a table of routines; every
// page's objects kept to the end, then every block freed. It knows nothing
// else of XML and checks nothing: other packages give wrong counts, though
// it stays inside its buffers on any bytes.
//
// It is tuned, so that what it costs is close to those obligations alone.
// Each page's bytes are scanned once, 64 at a time (SSE2), for a mask of
// their '<' and '"', and the marks are taken in order: a path element runs
// from its "<Path " to the next '<', and its values are the spans between
// pairs of quotes. Values are widened 16 bytes at a time, a short one with
// its terminating zero in the same stores, so that the colour's single load
// of the Fill units is served from them; the record is written field by
// field. The Data interpreter reads the UTF-16 copy in one pass, tests the
// commands in the order of their frequency and calls nothing but the host.
// What it costs beyond reading the parts is then mostly the obligations
// themselves: the heap layer's calls, the host's calls (the output takes
// hardly longer than its calls alone) and the model written into fresh
// memory.
//
//   xpsbound FILE
//   xpsbound-calls FILE
//
// Prints the paths, the drawing items and the host calls. xpsbound-calls,
// built from this file with XPS_BOUND_CALLS, adds what the interfaces
// between the module and the XML reader oblige any module to do, as
// xpstextbound-calls does, and checks each page as UTF-8 XML text with the
// XML reader's own check, as xpstextbound does (XPS_BOUND_UNCHECKED=1
// leaves the check out, for what it costs).
#include "bound_common.h"

#if defined(XPS_BOUND_CALLS)
#include "bound_check.h"
#include "bound_tags.h"
#endif

struct Counts {
    long paths = 0, items = 0, calls = 0;
};

// The host's side: routines reached through a table, as the module reaches
// them. The table has external linkage, so that the compiler cannot know
// what it holds and every call stays a call through it.
struct Routines {
    int32_t (*drawItem)(uint16_t code, uint32_t size, const void* data, Counts* counts);
    int32_t (*emitBreak)(uint16_t kind, Counts* counts);
};
[[gnu::noinline]] static int32_t OnDrawItem(uint16_t, uint32_t, const void*, Counts* counts) {
    counts->calls++, counts->items++;
    return 0;
}
[[gnu::noinline]] static int32_t OnBreak(uint16_t, Counts* counts) {
    counts->calls++;
    return 0;
}
Routines gRoutines = {OnDrawItem, OnBreak};

namespace {

using bound::MarkScan;
using bound::Page;
using bound::PathRecord;
using bound::Scratch;
using bound::WidenCopy;

// The colour of "#rrggbb" in UTF-16, as the record holds it (red in the
// low byte), from one load of the text's first eight units: a digit's
// value is its low four bits, plus 9 for a letter (bit 6 set); pairs of
// digits join as 16 times the first plus the second, and the three bytes
// are packed. text has room for eight units.
uint32_t ReadColour(const char16_t* text) {
    __m128i units = _mm_srli_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(text)), 2);
    __m128i low = _mm_and_si128(units, _mm_set1_epi16(0xF));
    __m128i letter = _mm_and_si128(_mm_srli_epi16(units, 6), _mm_set1_epi16(1));
    __m128i digits = _mm_add_epi16(low, _mm_add_epi16(letter, _mm_slli_epi16(letter, 3)));
    __m128i bytes = _mm_madd_epi16(digits, _mm_set_epi16(0, 0, 1, 16, 1, 16, 1, 16));
    bytes = _mm_packus_epi16(_mm_packs_epi32(bytes, bytes), bytes);
    return uint32_t(_mm_cvtsi128_si32(bytes)) & 0xFFFFFF;
}

// What the scan has gathered of a path element.
struct PathFound {
#if defined(XPS_BOUND_CALLS)
    const char16_t* data = nullptr;
    uint32_t dataLength = 0;  // with its zero
#else
    const char* data = nullptr;
    size_t dataLength = 0;
#endif
    uint32_t fillKind = 0, fillColour = 0;
};

void AddPath(const PathFound& found, Page* page, HANDLE heap, Counts* counts) {
    PathRecord* record = bound::NewPathRecord(heap);
#if defined(XPS_BOUND_CALLS)
    record->data = bound::CopyValue(heap, found.data, found.dataLength);
#else
    record->data = {uint32_t(found.dataLength + 1), WidenCopy(heap, found.data, found.dataLength)};
#endif
    record->fillKind = found.fillKind, record->fillColour = found.fillColour;
    bound::Append(page, heap, bound::kPathObject, record);
    counts->paths++;
}

#if !defined(XPS_BOUND_CALLS)
// The path element at at: it runs from its "<Path " to the next '<'; in it
// each value lies between a quote and the next quote, and its name before
// the '=' ahead of the first. Returns the mark after the element, or null
// at the page's end; a path whose value is still open there is not kept.
// Both builds' ReadPath are inlined into the page's loop: left to the
// compiler, the loop ran up to 0.8% more instructions.
[[gnu::always_inline]] inline const char* ReadPath(MarkScan& scan, const char* at, Scratch* scratch, PathFound* found) {
    while ((at = scan.Next()) != nullptr && *at == '"') {
        // Only a quote closes a value.
        const char* close = scan.Next();
        while (close != nullptr && *close != '"') close = scan.Next();
        if (close == nullptr) {
            *found = PathFound();
            return nullptr;
        }
        // The name and '=' before the quote lie inside the element: no
        // mark falls in its "<Path ".
        const char* value = at + 1;
        size_t length = size_t(close - value);
        if (std::memcmp(at - 6, " Data=", 6) == 0) {
            found->data = value, found->dataLength = length;
            continue;
        }
        const char16_t* text = scratch->Widened(value, length);
        if (std::memcmp(at - 6, " Fill=", 6) == 0 && text[0] == u'#') {
            found->fillKind = 1, found->fillColour = ReadColour(text);
        }
    }
    return at;
}

#else
// xpsbound-calls: the same path through the calls between the module and
// its XML reader (bound_tags.h), the page checked as UTF-8 XML text first as
// the XML reader checks it (in main). The scratch is not used, as the
// reader widens into its own text.
[[gnu::always_inline]] inline const char* ReadPath(MarkScan& scan, const char* at, Scratch*, PathFound* found) {
    using bound::NameIs;
    at = bound::ReadStartTag(scan, at, 6, 2);
    bound::PushStartTag();
    uint32_t namespaceId, length;
    const char16_t *name, *value;
    uint64_t reserved;
    while (BoundGetNextAttribute(&bound::gCalls.reader, &namespaceId, &name, &value, &reserved, &length) == 0) {
        if (namespaceId != bound::kXpsNamespace || length == 0) continue;
        if (name[0] == u'D' && NameIs(name, "Data", 1)) {
            found->data = value, found->dataLength = length;
        } else if (name[0] == u'F' && NameIs(name, "Fill", 1) && value[0] == u'#') {
            found->fillKind = 1, found->fillColour = ReadColour(value);
        }
    }
    bound::PopEndTag();
    return at;
}
#endif

// The page's paths into its object list; a path is kept if it has Data.
void ReadPage(const char* bytes, size_t size, Page* page, Scratch* scratch, HANDLE heap, Counts* counts) {
    MarkScan scan(bytes, size);
    const char* at = scan.Next();
    while (at != nullptr) {
        if (*at != '<' || std::memcmp(at + 1, "Path ", 5) != 0) {
            at = scan.Next();
            continue;
        }
        PathFound found;
        at = ReadPath(scan, at, scratch, &found);
        if (found.data != nullptr) AddPath(found, page, heap, counts);
    }
}

}  // namespace

int main(int argc, char** argv) {
    zip_t* zip = nullptr;
    if (int failed = bound::OpenPackage(argc, argv, "xpsbound", &zip)) return failed;
    HANDLE heap = GetProcessHeap();
    Counts counts;
    std::vector<Page> pages;
    Scratch scratch;
    bound::PageReader reader(zip);
    const char* bytes;
    size_t size;
    while (reader.Next("xpsbound", &bytes, &size)) {
#if defined(XPS_BOUND_CALLS)
        if (!bound::PageIsXmlText("xpsbound", bytes, size)) return 1;
#endif
        Page page;
        ReadPage(bytes, size, &page, &scratch, heap, &counts);
        for (uint32_t k = 0; k < page.count; k++)
            bound::EmitPath(gRoutines, static_cast<const PathRecord*>(page.objects[k].record), &counts);
        gRoutines.emitBreak(3, &counts);
        pages.push_back(page);
    }
    if (reader.Failed()) return 1;
    for (Page& page : pages) {
        for (uint32_t k = 0; k < page.count; k++) {
            HeapFree(heap, 0, static_cast<PathRecord*>(page.objects[k].record)->data.units);
            HeapFree(heap, 0, page.objects[k].record);
        }
        if (page.objects) HeapFree(heap, 0, page.objects);
    }
    zip_discard(zip);
    std::printf("paths: %ld  draw items: %ld  calls: %ld\n", counts.paths, counts.items, counts.calls);
    return 0;
}
