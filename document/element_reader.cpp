/*
 * The pieces every part walk shares: the tag maps, the stack of open
 * elements, skipping an element with its subtree, and attribute copies.
 */
#include <limits.h>
#include <string.h>
#if defined(__SSE2__)
#include <emmintrin.h>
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

int16_t PushElement(ElementStack* stack, const UTXMLTAG* tag) {
    stack->depth++;
    if (stack->depth >= stack->capacity) {
        if (stack->capacity > INT32_MAX - STACK_GROWTH) {
            stack->depth--;
            return XPS_NOMEMORY;
        }
        int32_t capacity = stack->capacity + STACK_GROWTH;
        UTXMLTAG* entries = (UTXMLTAG*)Reallocate(stack->entries, (size_t)capacity * sizeof(UTXMLTAG));
        if (entries == NULL) {
            stack->depth--;
            return XPS_NOMEMORY;
        }
        stack->entries = entries;
        stack->capacity = capacity;
    }
    stack->entries[stack->depth] = *tag;
    return XPS_OK;
}

int16_t PopElement(ElementStack* stack, const UTXMLTAG* tag) {
    if (stack->depth < 0) return XPS_UNDERFLOW;
    const UTXMLTAG* top = &stack->entries[stack->depth];
    if (top->match != tag->match || top->tagId != tag->tagId) return XPS_MISMATCH;
    stack->depth--;
    return XPS_OK;
}

int16_t ReadChildTag(void* readerState, ElementStack* stack, int32_t depth, UTXMLTAG* tag, int* ended) {
    *ended = 0;
    for (;;) {
        int16_t result = UTXMLReadNextTag(readerState, tag, 0);
        if (result == UTXML_AGAIN) continue;
        if (result != 0) return result;
        if (!IsEndTag(tag)) return PushElement(stack, tag);
        result = PopElement(stack, tag);
        if (result != 0) return result;
        if (stack->depth < depth) {
            *ended = 1;
            return 0;
        }
    }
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

/* The units of the text before its first zero, at most count: eight at a
   time while they fit (four without SSE2). */
static uint32_t UnitsBeforeZero(const char16_t* text, uint32_t count) {
    uint32_t n = 0;
#if defined(__SSE2__)
    for (; count - n >= 8; n += 8) {
        __m128i units = _mm_loadu_si128((const __m128i*)(text + n));
        int zeros = _mm_movemask_epi8(_mm_cmpeq_epi16(units, _mm_setzero_si128()));
        if (zeros != 0) return n + (uint32_t)__builtin_ctz((unsigned)zeros) / 2;
    }
#else
    const uint64_t low = 0x0001000100010001ull, high = 0x8000800080008000ull;
    for (; count - n >= 4; n += 4) {
        uint64_t word;
        memcpy(&word, text + n, sizeof word);
        if ((word - low) & ~word & high) break;
    }
#endif
    while (n < count && text[n] != 0) n++;
    return n;
}

int16_t CopyAttributeString(AttributeString* target, const char16_t* value, uint32_t length, XpsInstance* inst) {
    (void)inst;
    if (target == NULL || value == NULL) return XPS_NOTEXT;
    ReleaseAttributeString(target);
    char16_t* text = (char16_t*)AllocateZeroed((size_t)length * sizeof(char16_t));
    if (text == NULL) return XPS_NOMEMORY;
    /* What UTwstrncpy would copy into the zeroed buffer, in one block. */
    memcpy(text, value, (size_t)UnitsBeforeZero(value, length) * sizeof(char16_t));
    target->text = text;
    target->length = length;
    return XPS_OK;
}

void ReleaseAttributeString(AttributeString* string) {
    Release(string->text);
    string->text = NULL;
    string->length = 0;
}
