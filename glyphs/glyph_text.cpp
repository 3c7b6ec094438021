#include "glyph_text.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "../filter/output.h"

/* The position of the first unit at or after i that is the given one, or length. */
static uint32_t FindUnit(const char16_t* text, uint32_t length, uint32_t i, char16_t unit) {
    while (i < length && text[i] != unit) i++;
    return i;
}

/* Whether the entity name and its ";" stand right after the "&" at i, before
   the terminating zero. */
static int EntityAt(const char16_t* text, uint32_t length, uint32_t i, const char* entity) {
    uint32_t at = i + 1;
    for (; *entity != '\0'; entity++, at++) {
        if (at >= length || text[at] != (char16_t)*entity) return 0;
    }
    return 1;
}

static void EmitCodePoint(XpsInstance* inst, uint32_t value) {
    if (value == 0) return;
    if (value < 0x10000) {
        EmitChar(inst, (uint16_t)value);
    } else if (value <= 0x10FFFF) {
        value -= 0x10000;
        EmitChar(inst, (uint16_t)(0xD800 + (value >> 10)));
        EmitChar(inst, (uint16_t)(0xDC00 + (value & 0x3FF)));
    }
}

/* A character reference, the "&" at i: returns the position of the unit that
   ends it, consumed whether it is the ";" or not. */
static uint32_t EmitCharacterReference(const char16_t* text, uint32_t i, XpsInstance* inst) {
    uint32_t value = 0;
    uint16_t count = 0;
    if (text[i + 2] == u'x') {
        i += 3;
        UTXMLHexToDW(text + i, &value, &count);
    } else {
        i += 2;
        UTXMLGetDecDWord(text + i, &value, &count);
    }
    i += count;
    if (text[i] == u';') EmitCodePoint(inst, value);
    return i;
}

#if defined(__SSE2__)
/* The "&" and zero units of eight, one bit pair each. */
static inline unsigned StopUnits8(__m128i units) {
    __m128i amp = _mm_set1_epi16(u'&'), zero = _mm_setzero_si128();
    return (unsigned)_mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi16(units, amp), _mm_cmpeq_epi16(units, zero)));
}

/* The first "&" or zero at or after i, or length, in a text of at least
   eight units: sixteen units at a time while they fit, then eight, then the
   last eight once more for what is left. */
static uint32_t PlainUnitsEnd(const char16_t* text, uint32_t i, uint32_t length) {
    for (; length - i >= 16; i += 16) {
        unsigned low = StopUnits8(_mm_loadu_si128((const __m128i*)(text + i)));
        unsigned high = StopUnits8(_mm_loadu_si128((const __m128i*)(text + i + 8)));
        if ((low | high) != 0) return i + (uint32_t)__builtin_ctz(low | high << 16) / 2;
    }
    for (; length - i >= 8; i += 8) {
        unsigned stops = StopUnits8(_mm_loadu_si128((const __m128i*)(text + i)));
        if (stops != 0) return i + (uint32_t)__builtin_ctz(stops) / 2;
    }
    if (i == length) return length;
    uint32_t window = length - 8;
    unsigned stops = StopUnits8(_mm_loadu_si128((const __m128i*)(text + window)));
    stops &= ~0u << (2 * (i - window)); /* the units before i are done */
    return stops != 0 ? window + (uint32_t)__builtin_ctz(stops) / 2 : length;
}

/* Sends the units [unit, end), eight to a step and then four, two and one:
   the loop's own count and test fall to one in eight characters, each
   character still calling the routine that the table holds at that moment. */
static void EmitUnitRange(const char16_t* unit, const char16_t* end, XpsInstance* inst) {
    for (; end - unit >= 8; unit += 8) {
        EmitChar(inst, unit[0]);
        EmitChar(inst, unit[1]);
        EmitChar(inst, unit[2]);
        EmitChar(inst, unit[3]);
        EmitChar(inst, unit[4]);
        EmitChar(inst, unit[5]);
        EmitChar(inst, unit[6]);
        EmitChar(inst, unit[7]);
    }
    if (end - unit >= 4) {
        EmitChar(inst, unit[0]);
        EmitChar(inst, unit[1]);
        EmitChar(inst, unit[2]);
        EmitChar(inst, unit[3]);
        unit += 4;
    }
    if (end - unit >= 2) {
        EmitChar(inst, unit[0]);
        EmitChar(inst, unit[1]);
        unit += 2;
    }
    if (unit < end) EmitChar(inst, *unit);
}
#endif

/* Sends the units from i on that go out as they are, up to the first "&" or
   zero or to length; returns where it stopped. A longer text is looked
   through before its units are sent, a short one taken unit by unit. */
static uint32_t EmitPlainUnits(const char16_t* text, uint32_t i, uint32_t length, XpsInstance* inst) {
#if defined(__SSE2__)
    if (length >= 8) {
        uint32_t end = PlainUnitsEnd(text, i, length);
        EmitUnitRange(text + i, text + end, inst);
        return end;
    }
#endif
    for (char16_t c; i < length && (c = text[i]) != u'&' && c != 0; i++) EmitChar(inst, c);
    return i;
}

void EmitUnicodeString(const char16_t* text, uint32_t length, XpsInstance* inst) {
    static const struct {
        const char* name;
        char16_t ch;
    } entities[] = {{"lt;", u'<'}, {"gt;", u'>'}, {"amp;", u'&'}, {"quot;", u'"'}, {"apos;", u'\''}};
    uint32_t i = 0;
    if (length > 1 && text[0] == u'{' && text[1] == u'}') i = 2; /* the escape of a text starting with "{" */
    for (; i < length; i++) {
        i = EmitPlainUnits(text, i, length, inst);
        if (i == length) break;
        if (text[i] == 0) continue; /* not sent */
        if (length - i <= 3) break; /* an "&" at most one unit before the zero: no reference */
        if (text[i + 1] == u'#') {
            i = EmitCharacterReference(text, i, inst);
            continue;
        }
        size_t e = 0;
        while (e < sizeof entities / sizeof entities[0] && !EntityAt(text, length, i, entities[e].name)) e++;
        if (e < sizeof entities / sizeof entities[0]) EmitChar(inst, entities[e].ch); /* others are dropped */
        i = FindUnit(text, length, i, u';');
    }
}

void EmitGlyphIndices(const char16_t* text, uint32_t length, XpsInstance* inst) {
    uint32_t i = 0;
    while (i < length) {
        char16_t c = text[i];
        if (c == u'(') {
            i = FindUnit(text, length, i, u')') + 1; /* a cluster mapping */
            continue;
        }
        if (c == u',') {
            i = FindUnit(text, length, i, u';'); /* an entry without a glyph index */
        } else if (c != u';') {
            uint32_t value = 0;
            uint16_t count = 0;
            UTXMLGetDecDWord(text + i, &value, &count);
            if (count > 0) EmitChar(inst, (uint16_t)value);
            i = FindUnit(text, length, i + count, u';'); /* past advance and offsets */
        }
        i++;
    }
}
