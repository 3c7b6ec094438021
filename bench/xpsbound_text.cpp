// xpstextbound: a reader made for the bench set's text package alone
// (text-synthetic.xps), as xpsbound is for the paths package: what the
// module's generality costs there, and how far the module/floor goal is
// from any reader. Its pages hold Glyphs elements written one way
// (<Glyphs Fill="#aarrggbb" FontUri="..." FontRenderingEmSize="..."
// OriginX="..." OriginY="..." [StyleSimulations="..."] [Indices="..."]
// UnicodeString="..."/>, one space between attributes, no references), a
// Canvas and two Path elements a page. For each run it does only what the
// module's interfaces ask of any reader: the page part read (or inflated)
// and checked as the package library does; its bytes checked as UTF-8 XML
// text by the XML reader's own check (a reader that hands out UTF-16 must
// know the bytes it converts; XPS_BOUND_UNCHECKED=1 leaves it out, for what
// it costs); every attribute value in UTF-16 with its terminating zero, as
// the XML reader hands values out (the UnicodeString and Indices texts in
// heap copies, the others in a scratch buffer reused from value to value);
// the colour and the three numbers read from their UTF-16; the font looked
// up by its URI among those met, and a font met for the first time read
// whole from the package and defined to the host; a heap copy of a 136-byte
// run record; the page's object list growing by one entry per append; at
// output, through a table of routines, the host calls the module makes for
// a run (its origin, text begin and end, colour, font, size, the style
// where given, a call per character, the run's end and a break) and for a
// page; every page's objects kept to the end, then every block freed. It
// knows nothing else of XML and checks nothing else: other packages give
// wrong counts, though it stays inside its buffers on any bytes.
//
//   xpstextbound FILE
//   xpstextbound-calls FILE
//
// Prints the runs, the characters and the host calls. xpstextbound-calls,
// built from this file with XPS_BOUND_CALLS, adds what the interfaces
// between the module and the XML reader oblige any module to do (below).
#include <string>

#include "bound_check.h"
#include "bound_common.h"

#if defined(XPS_BOUND_CALLS)
#include "bound_tags.h"
#endif

struct Counts {
    long runs = 0, paths = 0, chars = 0, calls = 0;
};

// The host's side, as in xpsbound: a table the compiler cannot see into.
struct Routines {
    int32_t (*drawItem)(uint16_t code, uint32_t size, const void* data, Counts* counts);
    int32_t (*drawControl)(uint16_t code, Counts* counts);
    int32_t (*textColour)(uint32_t colour, Counts* counts);
    int32_t (*selectFont)(uint32_t font, Counts* counts);
    int32_t (*defineFont)(uint32_t font, const char16_t* name, uint32_t length, Counts* counts);
    int32_t (*charAttribute)(uint32_t attribute, uint32_t value, uint32_t on, Counts* counts);
    int32_t (*emitChar)(uint16_t ch, Counts* counts);
    int32_t (*specialChar)(uint16_t code, Counts* counts);
    int32_t (*emitBreak)(uint16_t kind, Counts* counts);
};
[[gnu::noinline]] static int32_t OnDrawItem(uint16_t, uint32_t, const void*, Counts* counts) { return counts->calls++, 0; }
[[gnu::noinline]] static int32_t OnCode(uint16_t, Counts* counts) { return counts->calls++, 0; }
[[gnu::noinline]] static int32_t OnValue(uint32_t, Counts* counts) { return counts->calls++, 0; }
[[gnu::noinline]] static int32_t OnDefineFont(uint32_t, const char16_t*, uint32_t, Counts* counts) {
    return counts->calls++, 0;
}
[[gnu::noinline]] static int32_t OnCharAttribute(uint32_t, uint32_t, uint32_t, Counts* counts) {
    return counts->calls++, 0;
}
[[gnu::noinline]] static int32_t OnChar(uint16_t, Counts* counts) { return counts->calls++, counts->chars++, 0; }
Routines gRoutines = {OnDrawItem, OnCode, OnValue, OnValue, OnDefineFont, OnCharAttribute, OnChar, OnCode, OnCode};

namespace {

using bound::MarkScan;
using bound::Page;
using bound::PathRecord;
using bound::ReadValues;
using bound::Text;
using bound::Scratch;
using bound::WidenCopy;

enum : uint16_t { kTextOrigin = 10, kTextBegin, kTextEnd, kRunEnd, kSectionKind, kDrawingHeader };
constexpr uint32_t kAttributeSize = 1, kAttributeStyle = 2, kBold = 1, kItalic = 2;

struct RunRecord {
    uint32_t flags;  // kBold, kItalic; 4: style given
    int32_t emSize;
    int32_t font;
    double originX, originY;
    Text name, deviceFontName, unicodeString, indices, navigateUri;
    uint32_t fillKind, fillColour;
    double renderingEmSize;
    void* transform;
};
static_assert(sizeof(RunRecord) == 136, "the module's record size");

struct Origin {
    int32_t x, y;
    uint16_t alignment, reserved;
};

// The fonts met, by URI, the last one found first.
struct Fonts {
    std::vector<std::u16string> met;
    size_t last = 0;
    std::vector<uint8_t> bytes;  // the part of a font met for the first time
};

// "#aarrggbb" in UTF-16 as the module holds a colour, 0x00bbggrr, from one
// load of the eight digits, as xpsbound reads "#rrggbb": a digit's value is
// its low four bits, plus 9 for a letter (bit 6 set), and pairs of digits
// join as 16 times the first plus the second. text has room for nine units.
uint32_t ReadColour(const char16_t* text) {
    __m128i units = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + 1));
    __m128i low = _mm_and_si128(units, _mm_set1_epi16(0xF));
    __m128i letter = _mm_and_si128(_mm_srli_epi16(units, 6), _mm_set1_epi16(1));
    __m128i digits = _mm_add_epi16(low, _mm_add_epi16(letter, _mm_slli_epi16(letter, 3)));
    __m128i bytes = _mm_madd_epi16(digits, _mm_set_epi16(1, 16, 1, 16, 1, 16, 1, 16));  // aa, rr, gg, bb
    bytes = _mm_packus_epi16(_mm_packs_epi32(bytes, bytes), bytes);
    return uint32_t(_mm_cvtsi128_si32(bytes)) >> 8;  // rr, gg, bb from the low byte up
}

// [-]digits[.digits] as a double: the digits as one whole number, divided
// once by the power of ten of the places after the point.
double ReadNumber(const char16_t* at) {
    static const double kTens[] = {1, 10, 100, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
    bool negative = *at == u'-';
    at += negative;
    uint64_t digits = 0;
    uint32_t digit;
    for (; (digit = uint32_t(*at) - u'0') <= 9; at++) digits = digits * 10 + digit;
    const char16_t* point = at;
    if (*at == u'.')
        for (at++; (digit = uint32_t(*at) - u'0') <= 9 && at - point <= 15; at++) digits = digits * 10 + digit;
    double value = at == point ? double(digits) : double(digits) / kTens[at - point - 1];
    return negative ? -value : value;
}

// The index of the font at the URI, read and defined to the host when it is
// new; -1 for one the package does not hold.
int32_t FindFont(const char16_t* uri, size_t length, Fonts* fonts, zip_t* zip, Counts* counts) {
    std::u16string_view wanted(uri, length);
    if (fonts->last < fonts->met.size() && fonts->met[fonts->last] == wanted) return int32_t(fonts->last);
    for (size_t i = 0; i < fonts->met.size(); i++)
        if (fonts->met[i] == wanted) return int32_t(fonts->last = i);
    std::string name;
    for (size_t i = uri[0] == u'/' ? 1 : 0; i < length; i++) name += char(uri[i]);
    zip_stat_t st;
    zip_int64_t index = zip_name_locate(zip, name.c_str(), 0);
    if (index < 0 || zip_stat_index(zip, zip_uint64_t(index), 0, &st) != 0) return -1;
    fonts->bytes.resize(st.size);
    if (!bench::ReadItem(zip, st, fonts->bytes.data())) return -1;
    fonts->met.emplace_back(wanted);
    fonts->last = fonts->met.size() - 1;
    gRoutines.defineFont(uint32_t(fonts->last + 1), uri, uint32_t(length), counts);
    return int32_t(fonts->last);
}

// A run record on the heap, its fields set one by one, as NewPathRecord
// clears a path record: {} becomes a rep stos.
RunRecord* NewRunRecord(HANDLE heap) {
    auto* run = static_cast<RunRecord*>(HeapAlloc(heap, 0, sizeof(RunRecord)));
    run->flags = 0, run->emSize = 0, run->font = -1;
    run->originX = 0, run->originY = 0;
    for (Text* text : {&run->name, &run->deviceFontName, &run->unicodeString, &run->indices, &run->navigateUri})
        *text = {0, nullptr};
    run->fillKind = 0, run->fillColour = 0;
    run->renderingEmSize = 0;
    run->transform = nullptr;
    return run;
}

enum GlyphsName { kOtherName, kFill, kFontUri, kEmSize, kOriginX, kOriginY, kStyle, kIndices, kUnicodeString };

// One of the run's values but its two texts, from its UTF-16 (length units
// before the zero).
void ReadRunValue(RunRecord* run, GlyphsName name, const char16_t* text, size_t length, Fonts* fonts, zip_t* zip,
                  Counts* counts) {
    switch (name) {
        case kFill: run->fillKind = 1, run->fillColour = ReadColour(text); break;
        case kFontUri: run->font = FindFont(text, length, fonts, zip, counts); break;
        case kEmSize: {
            double size = ReadNumber(text);
            run->renderingEmSize = size, run->emSize = int32_t(size);
            break;
        }
        case kOriginX: run->originX = ReadNumber(text); break;
        case kOriginY: run->originY = ReadNumber(text); break;
        case kStyle:  // "BoldItalicSimulation" is the only one of 20 units
            run->flags |= 4 | (text[0] == u'B' ? kBold : 0) | (text[0] == u'I' || length == 20 ? kItalic : 0);
            break;
        default: break;
    }
}

#if !defined(XPS_BOUND_CALLS)
// The name told by its length in bytes, and by a byte where two lengths meet.
void ReadGlyphs(MarkScan& scan, const char*& at, Page* page, Scratch* scratch, Fonts* fonts, zip_t* zip, HANDLE heap,
                Counts* counts) {
    RunRecord* run = NewRunRecord(heap);
    at = ReadValues(scan, at, 8, [&](const char* name, size_t nameLength, const char* value, size_t length) {
        if (nameLength == 13) {  // UnicodeString
            run->unicodeString = {uint32_t(length + 1), WidenCopy(heap, value, length)};
            return;
        }
        if (nameLength == 7 && name[0] == 'I') {  // Indices
            run->indices = {uint32_t(length + 1), WidenCopy(heap, value, length)};
            return;
        }
        GlyphsName known = nameLength == 4    ? kFill
                           : nameLength == 7  ? (name[0] == 'F' ? kFontUri : name[6] == 'X' ? kOriginX : kOriginY)
                           : nameLength == 19 ? kEmSize
                           : nameLength == 16 ? kStyle
                                              : kOtherName;
        if (known != kOtherName) ReadRunValue(run, known, scratch->Widened(value, length), length, fonts, zip, counts);
    });
    bound::Append(page, heap, bound::kGlyphRunObject, run);
    counts->runs++;
}

void ReadPath(MarkScan& scan, const char*& at, Page* page, HANDLE heap, Counts* counts) {
    PathRecord* path = bound::NewPathRecord(heap);
    at = ReadValues(scan, at, 6, [&](const char* name, size_t nameLength, const char* value, size_t length) {
        if (nameLength == 4 && name[0] == 'D') path->data = {uint32_t(length + 1), WidenCopy(heap, value, length)};
    });
    if (path->data.units == nullptr) {  // nothing to draw: not kept, as in xpsbound
        HeapFree(heap, 0, path);
        return;
    }
    bound::Append(page, heap, bound::kPathObject, path);
    counts->paths++;
}

#else
// xpstextbound-calls: the same work with what the interfaces between the
// module and its XML reader ask on top (bound_tags.h).
using bound::CopyValue;
using bound::gCalls;
using bound::kXpsNamespace;
using bound::NameIs;
using bound::PopEndTag;
using bound::PushStartTag;
using bound::ReadStartTag;

// By the first unit, then the unit where names that share it differ (read
// only once the units before it are known not to be the zero), then the
// rest of the name.
GlyphsName NameOf(const char16_t* n) {
    switch (n[0]) {
        case u'F':
            if (n[1] == u'i') return NameIs(n, "Fill", 2) ? kFill : kOtherName;
            if (!(n[1] == u'o' && n[2] == u'n' && n[3] == u't')) return kOtherName;
            if (n[4] == u'U') return NameIs(n, "FontUri", 5) ? kFontUri : kOtherName;
            return NameIs(n, "FontRenderingEmSize", 4) ? kEmSize : kOtherName;
        case u'O':
            if (!(n[1] == u'r' && n[2] == u'i' && n[3] == u'g' && n[4] == u'i' && n[5] == u'n')) return kOtherName;
            return NameIs(n, "OriginX", 6) ? kOriginX : NameIs(n, "OriginY", 6) ? kOriginY : kOtherName;
        case u'S': return NameIs(n, "StyleSimulations", 1) ? kStyle : kOtherName;
        case u'I': return NameIs(n, "Indices", 1) ? kIndices : kOtherName;
        case u'U': return NameIs(n, "UnicodeString", 1) ? kUnicodeString : kOtherName;
        default: return kOtherName;
    }
}

// The name told by its units up to the zero; the scratch is not used, as the
// reader widens into its own text.
void ReadGlyphs(MarkScan& scan, const char*& at, Page* page, Scratch*, Fonts* fonts, zip_t* zip, HANDLE heap,
                Counts* counts) {
    at = ReadStartTag(scan, at, 8, 1);
    PushStartTag();
    RunRecord* run = NewRunRecord(heap);
    uint32_t namespaceId, length;
    const char16_t *name, *value;
    uint64_t reserved;
    while (BoundGetNextAttribute(&gCalls.reader, &namespaceId, &name, &value, &reserved, &length) == 0) {
        if (namespaceId != kXpsNamespace || length == 0) continue;
        GlyphsName known = NameOf(name);
        if (known == kIndices)
            run->indices = CopyValue(heap, value, length);
        else if (known == kUnicodeString)
            run->unicodeString = CopyValue(heap, value, length);
        else if (known != kOtherName)
            ReadRunValue(run, known, value, length - 1, fonts, zip, counts);
    }
    PopEndTag();
    bound::Append(page, heap, bound::kGlyphRunObject, run);
    counts->runs++;
}

void ReadPath(MarkScan& scan, const char*& at, Page* page, HANDLE heap, Counts* counts) {
    at = ReadStartTag(scan, at, 6, 2);
    PushStartTag();
    PathRecord* path = bound::NewPathRecord(heap);
    uint32_t namespaceId, length;
    const char16_t *name, *value;
    uint64_t reserved;
    while (BoundGetNextAttribute(&gCalls.reader, &namespaceId, &name, &value, &reserved, &length) == 0) {
        if (namespaceId == kXpsNamespace && length != 0 && name[0] == u'D' && NameIs(name, "Data", 1))
            path->data = CopyValue(heap, value, length);
    }
    PopEndTag();
    if (path->data.units == nullptr) {
        HeapFree(heap, 0, path);
        return;
    }
    bound::Append(page, heap, bound::kPathObject, path);
    counts->paths++;
}
#endif

void ReadPage(const char* bytes, size_t size, Page* page, Scratch* scratch, Fonts* fonts, zip_t* zip, HANDLE heap,
              Counts* counts) {
    MarkScan scan(bytes, size);
    const char* at = scan.Next();
    while (at != nullptr) {
        if (*at == '<' && std::memcmp(at + 1, "Glyphs ", 7) == 0) {
            ReadGlyphs(scan, at, page, scratch, fonts, zip, heap, counts);
        } else if (*at == '<' && std::memcmp(at + 1, "Path ", 5) == 0) {
            ReadPath(scan, at, page, heap, counts);
        } else {
            at = scan.Next();
        }
    }
}

void EmitRun(const RunRecord* run, const Fonts& fonts, Counts* counts) {
    Origin origin = {int32_t(run->originX), int32_t(run->originY), 24, 0};
    gRoutines.drawItem(kTextOrigin, sizeof origin, &origin, counts);
    gRoutines.drawControl(kTextBegin, counts);
    if (run->fillKind) gRoutines.textColour(run->fillColour, counts);
    if (run->font >= 0 && size_t(run->font) < fonts.met.size()) gRoutines.selectFont(uint32_t(run->font + 1), counts);
    if (run->emSize != 0) gRoutines.charAttribute(kAttributeSize, uint32_t(run->emSize), 0, counts);
    if (run->flags & 4) {
        gRoutines.charAttribute(kAttributeStyle, kBold, run->flags & kBold ? 1 : 0, counts);
        gRoutines.charAttribute(kAttributeStyle, kItalic, run->flags & kItalic ? 1 : 0, counts);
    }
    const char16_t* unit = run->unicodeString.units;
    if (unit != nullptr)
        for (; *unit != 0; unit++) gRoutines.emitChar(*unit, counts);
    gRoutines.drawControl(kTextEnd, counts);
    gRoutines.specialChar(kRunEnd, counts);
    gRoutines.emitBreak(10, counts);
}

void Release(Page& page, HANDLE heap) {
    for (uint32_t k = 0; k < page.count; k++) {
        if (page.objects[k].kind == bound::kGlyphRunObject) {
            auto* run = static_cast<RunRecord*>(page.objects[k].record);
            HeapFree(heap, 0, run->unicodeString.units);
            HeapFree(heap, 0, run->indices.units);
        } else {
            HeapFree(heap, 0, static_cast<PathRecord*>(page.objects[k].record)->data.units);
        }
        HeapFree(heap, 0, page.objects[k].record);
    }
    if (page.objects) HeapFree(heap, 0, page.objects);
}

}  // namespace

int main(int argc, char** argv) {
    zip_t* zip = nullptr;
    if (int failed = bound::OpenPackage(argc, argv, "xpstextbound", &zip)) return failed;
    HANDLE heap = GetProcessHeap();
    Counts counts;
    std::vector<Page> pages;
    Scratch scratch;
    Fonts fonts;
    bound::PageReader reader(zip);
    const char* bytes;
    size_t size;
    while (reader.Next("xpstextbound", &bytes, &size)) {
        if (!bound::PageIsXmlText("xpstextbound", bytes, size)) return 1;
        Page page;
        ReadPage(bytes, size, &page, &scratch, &fonts, zip, heap, &counts);
        // The section's kind, the drawing's header and the breaks around its
        // objects, as the module sends them for a page.
        gRoutines.specialChar(kSectionKind, &counts);
        gRoutines.drawControl(kDrawingHeader, &counts);
        gRoutines.emitBreak(1, &counts);
        gRoutines.emitBreak(2, &counts);
        for (uint32_t k = 0; k < page.count; k++) {
            if (page.objects[k].kind == bound::kGlyphRunObject)
                EmitRun(static_cast<const RunRecord*>(page.objects[k].record), fonts, &counts);
            else
                bound::EmitPath(gRoutines, static_cast<const PathRecord*>(page.objects[k].record), &counts);
        }
        gRoutines.emitBreak(3, &counts);
        pages.push_back(page);
    }
    if (reader.Failed()) return 1;
    for (Page& page : pages) Release(page, heap);
    zip_discard(zip);
    std::printf("runs: %ld  paths: %ld  chars: %ld  calls: %ld\n", counts.runs, counts.paths, counts.chars,
                counts.calls);
    return 0;
}
