#include "brush.h"

#include <math.h>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "../document/element_reader.h"

/* One linear-light scRGB component as an 8-bit sRGB value. */
static uint32_t EncodeScRgbComponent(double linear) {
    if (!(linear > 0.0)) return 0; /* negative and NaN */
    if (linear >= 1.0) return 255;
    double encoded = linear <= 0.0031308 ? 12.92 * linear : 1.055 * pow(linear, 1.0 / 2.4) - 0.055;
    return (uint32_t)(encoded * 255.0 + 0.5);
}

/* sc#A,R,G,B or sc#R,G,B: three or four numbers separated by commas, spaces
   allowed around them. Anything else gives black, like every unknown form.
   Out of line, so that the common #RRGGBB keeps ParseColorText short. */
__attribute__((noinline)) static uint32_t ParseScRgbText(const char16_t* text, uint32_t length) {
    double components[4];
    int count = 0;
    uint32_t at = 3;
    for (;;) {
        double value;
        uint16_t taken;
        if (count == 4 || UTXMLGetDouble(text + at, &value, &taken) != 0 || taken == 0) return 0;
        components[count++] = value;
        at += taken;
        while (at < length && text[at] == u' ') at++;
        if (at >= length || text[at] != u',') break;
        at++;
    }
    if (count < 3 || at + 1 != length || text[at] != 0) return 0;
    const double* rgb = count == 4 ? components + 1 : components; /* alpha is not kept */
    return EncodeScRgbComponent(rgb[0]) | EncodeScRgbComponent(rgb[1]) << 8 | EncodeScRgbComponent(rgb[2]) << 16;
}

#if !defined(__SSE2__)
/* Unsigned differences keep each range test to one comparison; a unit that
   is no hex digit is 0 and still takes its place. */
static uint32_t HexDigitValue(char16_t ch) {
    uint32_t digit = (uint32_t)ch - u'0';
    if (digit <= 9) return digit;
    uint32_t letter = ((uint32_t)ch | 0x20) - u'a'; /* 0x20 turns A-F into a-f, and nothing else into them */
    return letter <= 5 ? letter + 10 : 0;
}
#endif

/* #RRGGBB or #AARRGGBB, the first unit not examined: the colour is in the
   six units before the terminating zero, and alpha is not kept. Other
   lengths give black. */
static uint32_t ParseHexText(const char16_t* text, uint32_t length) {
    if (length != 8 && length != 10) return 0;
#if defined(__SSE2__)
    /* The last eight units at once (the unit before the digits, the six
       digits, the zero), each lane given the value of its hex digit, 0 for
       a unit that is none. Moved up a lane, the digits pair off in 32-bit
       lanes 1 to 3, each pair multiplied and added into its byte; packed,
       those are the second to fourth bytes. */
    __m128i units = _mm_loadu_si128((const __m128i*)(text + length - 8));
    __m128i digit = _mm_sub_epi16(units, _mm_set1_epi16(u'0'));
    __m128i letter = _mm_sub_epi16(_mm_or_si128(units, _mm_set1_epi16(0x20)), _mm_set1_epi16(u'a'));
    __m128i isDigit = _mm_cmpeq_epi16(_mm_subs_epu16(digit, _mm_set1_epi16(9)), _mm_setzero_si128());
    __m128i isLetter = _mm_cmpeq_epi16(_mm_subs_epu16(letter, _mm_set1_epi16(5)), _mm_setzero_si128());
    __m128i values = _mm_or_si128(_mm_and_si128(isDigit, digit),
                                  _mm_and_si128(isLetter, _mm_add_epi16(letter, _mm_set1_epi16(10))));
    __m128i bytes = _mm_madd_epi16(_mm_slli_si128(values, 2), _mm_set1_epi32(16 | 1 << 16));
    bytes = _mm_packs_epi32(bytes, bytes);
    return (uint32_t)_mm_cvtsi128_si32(_mm_packus_epi16(bytes, bytes)) >> 8;
#else
    const char16_t* digits = text + length - 7;
    uint32_t red = HexDigitValue(digits[0]) << 4 | HexDigitValue(digits[1]);
    uint32_t green = HexDigitValue(digits[2]) << 4 | HexDigitValue(digits[3]);
    uint32_t blue = HexDigitValue(digits[4]) << 4 | HexDigitValue(digits[5]);
    return blue << 16 | green << 8 | red;
#endif
}

uint32_t ParseColorText(const char16_t* text, uint32_t length) {
    if (text == NULL || length == 0) return 0;
    if (length > 4 && text[0] == u's' && text[1] == u'c' && text[2] == u'#') return ParseScRgbText(text, length);
    return ParseHexText(text, length);
}

int16_t ReadSolidColorBrush(BrushRecord* brush, XpsInstance* inst) {
    const char16_t* value = NULL;
    uint32_t length = 0;
    brush->kind = BRUSH_SOLID;
    /* Missing or empty: the colour stays as it was. */
    if (UTXMLGetAttribute(inst->readerState, UTXML_NS_XPS, "Color", &value, &length) != 0 || length <= 1) return 0;
    brush->colour = ParseColorText(value, length);
    return 0;
}

static int IsBrushPropertyTag(const UTXMLTAG* tag) {
    return tag->namespaceId == UTXML_NS_XPS &&
           (tag->tagId == TAG_GLYPHS_FILL || tag->tagId == TAG_PATH_FILL || tag->tagId == TAG_PATH_STROKE);
}

int16_t ParseBrushProperty(BrushRecord* brush, XpsInstance* inst) {
    for (;;) {
        UTXMLTAG tag;
        int16_t result = UTXMLReadNextTag(inst->readerState, &tag, 0);
        if (result == UTXML_AGAIN) continue;
        if (result != 0) return result;

        if (IsEndTag(&tag)) {
            int ended = IsBrushPropertyTag(&tag);
            result = PopElement(&inst->stack, &tag);
            if (result != 0) return result;
            if (ended) return 0;
            continue;
        }

        result = PushElement(&inst->stack, &tag);
        if (result != 0) return result;
        if (IsBrushPropertyTag(&tag)) return XPS_UNUSABLE;
        if (IsXpsTag(&tag, TAG_SOLIDCOLORBRUSH)) {
            /* The first solid brush decides; its end tag comes through this loop. */
            if (brush->kind == BRUSH_NONE) ReadSolidColorBrush(brush, inst);
            continue;
        }
        result = SkipElement(inst->readerState, &inst->stack);
        if (result != 0) return result;
    }
}
