/*
 * The pieces every part walk shares: the tag maps, the stack of open
 * elements, skipping an element with its subtree, and attribute copies.
 */
#include <limits.h>
#include <string.h>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__SSE2__) && defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define XPS_COPY_AVX2 1
#endif

#include "../filter/memory.h"
#include "element_reader.h"

/* Names sorted by byte value, ids from 1 in table order. */
const UTXMLTAGMAP DocumentSequenceTagMap[2] = {
    {TAG_DOCUMENTREFERENCE, "DocumentReference"},
    {TAG_FIXEDDOCUMENTSEQUENCE, "FixedDocumentSequence"},
};

const UTXMLTAGMAP DocumentTagMap[3] = {
    {TAG_FIXEDDOCUMENT, "FixedDocument"},
    {TAG_LINKTARGET, "LinkTarget"},
    {TAG_PAGECONTENT, "PageContent"},
};

const UTXMLTAGMAP PageTagMap[26] = {
    {TAG_ARCSEGMENT, "ArcSegment"},
    {TAG_CANVAS, "Canvas"},
    {TAG_CANVAS_CLIP, "Canvas.Clip"},
    {TAG_CANVAS_RENDERTRANSFORM, "Canvas.RenderTransform"},
    {TAG_FIXEDPAGE, "FixedPage"},
    {TAG_GLYPHS, "Glyphs"},
    {TAG_GLYPHS_CLIP, "Glyphs.Clip"},
    {TAG_GLYPHS_FILL, "Glyphs.Fill"},
    {TAG_GLYPHS_RENDERTRANSFORM, "Glyphs.RenderTransform"},
    {TAG_IMAGEBRUSH, "ImageBrush"},
    {TAG_LINEARGRADIENTBRUSH, "LinearGradientBrush"},
    {TAG_PATH, "Path"},
    {TAG_PATH_CLIP, "Path.Clip"},
    {TAG_PATH_DATA, "Path.Data"},
    {TAG_PATH_FILL, "Path.Fill"},
    {TAG_PATH_RENDERTRANSFORM, "Path.RenderTransform"},
    {TAG_PATH_STROKE, "Path.Stroke"},
    {TAG_PATHFIGURE, "PathFigure"},
    {TAG_PATHGEOMETRY, "PathGeometry"},
    {TAG_PATHGEOMETRY_TRANSFORM, "PathGeometry.Transform"},
    {TAG_POLYBEZIERSEGMENT, "PolyBezierSegment"},
    {TAG_POLYLINESEGMENT, "PolyLineSegment"},
    {TAG_POLYQUADRATICBEZIERSEGMENT, "PolyQuadraticBezierSegment"},
    {TAG_RADIALGRADIENTBRUSH, "RadialGradientBrush"},
    {TAG_SOLIDCOLORBRUSH, "SolidColorBrush"},
    {TAG_VISUALBRUSH, "VisualBrush"},
};

const UTXMLTAGMAP FidelityPageTagMap[30] = {
    {TAG_ARCSEGMENT, "ArcSegment"},
    {TAG_CANVAS, "Canvas"},
    {TAG_CANVAS_CLIP, "Canvas.Clip"},
    {TAG_CANVAS_RENDERTRANSFORM, "Canvas.RenderTransform"},
    {TAG_CANVAS_RESOURCES, "Canvas.Resources"},
    {TAG_FIXEDPAGE, "FixedPage"},
    {TAG_FIXEDPAGE_RESOURCES, "FixedPage.Resources"},
    {TAG_GLYPHS, "Glyphs"},
    {TAG_GLYPHS_CLIP, "Glyphs.Clip"},
    {TAG_GLYPHS_FILL, "Glyphs.Fill"},
    {TAG_GLYPHS_RENDERTRANSFORM, "Glyphs.RenderTransform"},
    {TAG_IMAGEBRUSH, "ImageBrush"},
    {TAG_LINEARGRADIENTBRUSH, "LinearGradientBrush"},
    {TAG_MATRIXTRANSFORM, "MatrixTransform"},
    {TAG_PATH, "Path"},
    {TAG_PATH_CLIP, "Path.Clip"},
    {TAG_PATH_DATA, "Path.Data"},
    {TAG_PATH_FILL, "Path.Fill"},
    {TAG_PATH_RENDERTRANSFORM, "Path.RenderTransform"},
    {TAG_PATH_STROKE, "Path.Stroke"},
    {TAG_PATHFIGURE, "PathFigure"},
    {TAG_PATHGEOMETRY, "PathGeometry"},
    {TAG_PATHGEOMETRY_TRANSFORM, "PathGeometry.Transform"},
    {TAG_POLYBEZIERSEGMENT, "PolyBezierSegment"},
    {TAG_POLYLINESEGMENT, "PolyLineSegment"},
    {TAG_POLYQUADRATICBEZIERSEGMENT, "PolyQuadraticBezierSegment"},
    {TAG_RADIALGRADIENTBRUSH, "RadialGradientBrush"},
    {TAG_RESOURCEDICTIONARY, "ResourceDictionary"},
    {TAG_SOLIDCOLORBRUSH, "SolidColorBrush"},
    {TAG_VISUALBRUSH, "VisualBrush"},
};

int16_t AddXpsTagMap(XpsInstance* inst, const UTXMLTAGMAP* map, uint16_t count) {
    return UTXMLAddTagMap(inst->readerState, UTXML_NS_XPS_URI, UTXML_NS_XPS, UTXML_NS_XPS, map, count);
}

#define STACK_GROWTH 10

int16_t GrowElementStack(ElementStack* stack) {
    if (stack->capacity > INT32_MAX - STACK_GROWTH) return XPS_NOMEMORY;
    int32_t capacity = stack->capacity + STACK_GROWTH;
    UTXMLTAG* entries = (UTXMLTAG*)Reallocate(stack->entries, (size_t)capacity * sizeof(UTXMLTAG));
    if (entries == NULL) return XPS_NOMEMORY;
    stack->entries = entries;
    stack->capacity = capacity;
    return XPS_OK;
}

/* The reader may hand over a record with the result 0xFFFF; skipping treats
   it like a plain tag. */
#define READ_TAG_ALSO 0xFFFF

int16_t SkipElement(void* readerState, ElementStack* stack) {
    int32_t depth = stack->depth;
    for (;;) {
        UTXMLTAG tag;
        int16_t result = UTXMLReadNextTag(readerState, &tag, 0);
        if (result == UTXML_AGAIN) continue;
        if (result != UTXML_OK && (uint16_t)result != READ_TAG_ALSO) return result;
        if (!IsEndTag(&tag)) {
            result = PushElement(stack, &tag);
            if (result != XPS_OK) return result;
            continue;
        }
        result = PopElement(stack, &tag);
        if (stack->depth < depth || result != XPS_OK) return result;
    }
}

#if defined(__SSE2__)
/* The zero units of eight, one bit pair each. */
static inline unsigned ZeroUnits8(__m128i units) {
    return (unsigned)_mm_movemask_epi8(_mm_cmpeq_epi16(units, _mm_setzero_si128()));
}

/* Eight units with those from the first zero on made zero; zeros as from
   ZeroUnits8, not 0. */
static inline __m128i BeforeFirstZero8(__m128i units, unsigned zeros) {
    __m128i first = _mm_set1_epi16((short)(__builtin_ctz(zeros) / 2));
    return _mm_and_si128(units, _mm_cmpgt_epi16(first, _mm_set_epi16(7, 6, 5, 4, 3, 2, 1, 0)));
}

/* The copy from unit n on, the units before n copied and no zeros, count at
   least 8: eight units at a time, then the last eight once more. */
static inline void CopyLastUnits(char16_t* target, const char16_t* text, uint32_t n, uint32_t count) {
    for (; count - n >= 8; n += 8) {
        __m128i units = _mm_loadu_si128((const __m128i*)(text + n));
        unsigned zeros = ZeroUnits8(units);
        if (zeros != 0) {
            _mm_storeu_si128((__m128i*)(target + n), BeforeFirstZero8(units, zeros));
            return;
        }
        _mm_storeu_si128((__m128i*)(target + n), units);
    }
    if (n < count) {
        /* The last eight: those before n are no zeros and are stored again. */
        __m128i units = _mm_loadu_si128((const __m128i*)(text + count - 8));
        unsigned zeros = ZeroUnits8(units);
        _mm_storeu_si128((__m128i*)(target + count - 8), zeros != 0 ? BeforeFirstZero8(units, zeros) : units);
    }
}

/* A text of 8 to 32 units with no zero before its last unit, the common
   case (a path's data, most glyph texts), in two or four windows of eight,
   overlapping where the count is no multiple of eight, each read once. 0
   when a zero lies before the last unit; nothing is stored then. */
static inline int CopyUnitsWithoutZero(char16_t* target, const char16_t* text, uint32_t count) {
    __m128i first = _mm_loadu_si128((const __m128i*)text);
    __m128i last = _mm_loadu_si128((const __m128i*)(text + count - 8));
    __m128i zero = _mm_setzero_si128();
    unsigned beforeLast = ZeroUnits8(last) & 0x3FFF; /* the last unit may be a zero */
    if (count <= 16) {
        if ((ZeroUnits8(first) | beforeLast) != 0) return 0;
    } else {
        __m128i second = _mm_loadu_si128((const __m128i*)(text + 8));
        __m128i third = _mm_loadu_si128((const __m128i*)(text + count - 16));
        __m128i zeros = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi16(first, zero), _mm_cmpeq_epi16(second, zero)),
                                     _mm_cmpeq_epi16(third, zero));
        if (((unsigned)_mm_movemask_epi8(zeros) | beforeLast) != 0) return 0;
        _mm_storeu_si128((__m128i*)(target + 8), second);
        _mm_storeu_si128((__m128i*)(target + count - 16), third);
    }
    _mm_storeu_si128((__m128i*)target, first);
    _mm_storeu_si128((__m128i*)(target + count - 8), last);
    return 1;
}
#endif

#if defined(XPS_COPY_AVX2)
/* Where the processor has AVX2, texts of thirty-two units and more are
   copied with it. The runtime's record of the processor is asked at each
   copy (a load and a test): the module keeps nothing of its own outside
   its instance and reads no setting but the host's. */
static inline int CopyAvx2(void) { return __builtin_cpu_supports("avx2"); }

/* CopyUnitsBeforeZero for count of at least 32: sixty-four units at a time
   (whether any is zero read from their least), then thirty-two, while they
   fit and hold no zero, then the last units. */
__attribute__((target("avx2"))) static void CopyUnitsAvx2(char16_t* target, const char16_t* text, uint32_t count) {
    uint32_t n = 0;
    __m256i zero = _mm256_setzero_si256();
    for (; count - n >= 64; n += 64) {
        __m256i a = _mm256_loadu_si256((const __m256i*)(text + n));
        __m256i b = _mm256_loadu_si256((const __m256i*)(text + n + 16));
        __m256i c = _mm256_loadu_si256((const __m256i*)(text + n + 32));
        __m256i d = _mm256_loadu_si256((const __m256i*)(text + n + 48));
        __m256i least = _mm256_min_epu16(_mm256_min_epu16(a, b), _mm256_min_epu16(c, d));
        if (_mm256_movemask_epi8(_mm256_cmpeq_epi16(least, zero)) != 0) break;
        _mm256_storeu_si256((__m256i*)(target + n), a);
        _mm256_storeu_si256((__m256i*)(target + n + 16), b);
        _mm256_storeu_si256((__m256i*)(target + n + 32), c);
        _mm256_storeu_si256((__m256i*)(target + n + 48), d);
    }
    for (; count - n >= 32; n += 32) {
        __m256i low = _mm256_loadu_si256((const __m256i*)(text + n));
        __m256i high = _mm256_loadu_si256((const __m256i*)(text + n + 16));
        if (_mm256_movemask_epi8(_mm256_cmpeq_epi16(_mm256_min_epu16(low, high), zero)) != 0) break;
        _mm256_storeu_si256((__m256i*)(target + n), low);
        _mm256_storeu_si256((__m256i*)(target + n + 16), high);
    }
    CopyLastUnits(target, text, n, count);
}
#endif

/* Whether any of the four units in the word is zero: a zero unit, and only
   a zero, borrows into its top bit as the ones are taken away. */
static inline int AnyZeroUnit4(uint64_t units) {
    return ((units - 0x0001000100010001ull) & ~units & 0x8000800080008000ull) != 0;
}

/* CopyUnitsWithoutZero for 4 to 7 units: two words of four, the second
   ending with the last unit. */
static inline int CopyShortUnitsWithoutZero(char16_t* target, const char16_t* text, uint32_t count) {
    uint64_t first, last;
    memcpy(&first, text, sizeof first);
    memcpy(&last, text + count - 4, sizeof last);
    if (AnyZeroUnit4(first) || AnyZeroUnit4(last | 0xFFFF000000000000ull)) return 0; /* the last unit may be a zero */
    memcpy(target, &first, sizeof first);
    memcpy(target + count - 4, &last, sizeof last);
    return 1;
}

/* What UTwstrncpy copies of count units into a zeroed buffer: the units
   before the first zero. A text of 4 to 32 units without a zero before its
   last unit goes in windows (of four below 8 units, of eight from 8). Any
   other of 8 units or more: sixteen units at a time while they fit and hold
   no zero (glyph indices run to hundreds of units; with AVX2 a text of more
   than 32 units goes 64 and 32 at a time), then eight at a time, then the
   last eight once more; a shorter one (or any, without SSE2) one unit at a
   time. */
static void CopyUnitsBeforeZero(char16_t* target, const char16_t* text, uint32_t count) {
#if defined(__SSE2__)
    if (count - 8 <= 32 - 8 && CopyUnitsWithoutZero(target, text, count)) return;
    if (count >= 16) {
#if defined(XPS_COPY_AVX2)
        if (count >= 32 && CopyAvx2()) {
            CopyUnitsAvx2(target, text, count);
            return;
        }
#endif
        uint32_t n = 0;
        do {
            __m128i low = _mm_loadu_si128((const __m128i*)(text + n));
            __m128i high = _mm_loadu_si128((const __m128i*)(text + n + 8));
            __m128i zero = _mm_setzero_si128();
            if (_mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi16(low, zero), _mm_cmpeq_epi16(high, zero))) != 0) break;
            _mm_storeu_si128((__m128i*)(target + n), low);
            _mm_storeu_si128((__m128i*)(target + n + 8), high);
            n += 16;
        } while (count - n >= 16);
        CopyLastUnits(target, text, n, count);
        return;
    }
    if (count >= 8) {
        CopyLastUnits(target, text, 0, count);
        return;
    }
#endif
    if (count - 4 <= 7 - 4 && CopyShortUnitsWithoutZero(target, text, count)) return;
    for (uint32_t n = 0; n < count && text[n] != 0; n++) target[n] = text[n];
}

int16_t CopyAttributeString(AttributeString* target, const char16_t* value, uint32_t length, XpsInstance* inst) {
    (void)inst;
    if (target == NULL || value == NULL) return XPS_NOTEXT;
    if (target->text != NULL) ReleaseAttributeString(target); /* a text copied before */
    char16_t* text = (char16_t*)AllocateZeroed((size_t)length * sizeof(char16_t));
    if (text == NULL) return XPS_NOMEMORY;
    CopyUnitsBeforeZero(text, value, length);
    target->text = text;
    target->length = length;
    return XPS_OK;
}
