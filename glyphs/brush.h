/* Brushes and colour text. */
#ifndef XPS_GLYPHS_BRUSH_H
#define XPS_GLYPHS_BRUSH_H

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "../filter/instance.h"

/* sc#A,R,G,B or sc#R,G,B: three or four numbers separated by commas, spaces
   allowed around them. Anything else gives black, like every unknown form. */
uint32_t ParseScRgbText(const char16_t* text, uint32_t length);
#if !defined(__SSE2__)
/* The colour of #RRGGBB or #AARRGGBB (length 8 or 10) unit by unit. */
uint32_t ParseHexColorByUnits(const char16_t* text, uint32_t length);
#endif

/* #RRGGBB or #AARRGGBB, the first unit not examined: the colour is in the
   six units before the terminating zero, and alpha is not kept. Other
   lengths give black. With SSE2 the last eight units are read at once (the
   unit before the digits, the six digits, the zero), each lane given the
   value of its hex digit, 0 for a unit that is none, as unit by unit. Moved
   up a lane, the digits pair off in 32-bit lanes 1 to 3, each pair
   multiplied and added into its byte; packed, those are the second to
   fourth bytes. */
static inline uint32_t ParseHexText(const char16_t* text, uint32_t length) {
    if (length != 8 && length != 10) return 0;
#if defined(__SSE2__)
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
    return ParseHexColorByUnits(text, length);
#endif
}

/* A colour as 0x00BBGGRR, black for a text that is none. Inline: every
   path and glyph run with a fill or stroke reads one. */
static inline uint32_t ParseColorText(const char16_t* text, uint32_t length) {
    if (text == NULL || length == 0) return 0;
    if (length > 4 && text[0] == u's' && text[1] == u'c' && text[2] == u'#') return ParseScRgbText(text, length);
    return ParseHexText(text, length);
}
int16_t ReadSolidColorBrush(BrushRecord* brush, XpsInstance* inst);
int16_t ParseBrushProperty(BrushRecord* brush, XpsInstance* inst);

#endif
