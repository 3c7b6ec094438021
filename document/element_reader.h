/* Walking XML parts: the element stack, skipping, tag maps, attribute copies. */
#ifndef XPS_DOCUMENT_ELEMENT_READER_H
#define XPS_DOCUMENT_ELEMENT_READER_H

#include <float.h>

#include "../filter/instance.h"
#include "../filter/memory.h"

/* Tag ids of the document-sequence map. */
#define TAG_DOCUMENTREFERENCE 1
#define TAG_FIXEDDOCUMENTSEQUENCE 2
/* Tag ids of the document map. */
#define TAG_FIXEDDOCUMENT 1
#define TAG_LINKTARGET 2
#define TAG_PAGECONTENT 3
/* Tag ids of the page map. */
#define TAG_ARCSEGMENT 1
#define TAG_CANVAS 2
#define TAG_CANVAS_CLIP 3
#define TAG_CANVAS_RENDERTRANSFORM 4
#define TAG_FIXEDPAGE 5
#define TAG_GLYPHS 6
#define TAG_GLYPHS_CLIP 7
#define TAG_GLYPHS_FILL 8
#define TAG_GLYPHS_RENDERTRANSFORM 9
#define TAG_IMAGEBRUSH 10
#define TAG_LINEARGRADIENTBRUSH 11
#define TAG_PATH 12
#define TAG_PATH_CLIP 13
#define TAG_PATH_DATA 14
#define TAG_PATH_FILL 15
#define TAG_PATH_RENDERTRANSFORM 16
#define TAG_PATH_STROKE 17
#define TAG_PATHFIGURE 18
#define TAG_PATHGEOMETRY 19
#define TAG_PATHGEOMETRY_TRANSFORM 20
#define TAG_POLYBEZIERSEGMENT 21
#define TAG_POLYLINESEGMENT 22
#define TAG_POLYQUADRATICBEZIERSEGMENT 23
#define TAG_RADIALGRADIENTBRUSH 24
#define TAG_SOLIDCOLORBRUSH 25
#define TAG_VISUALBRUSH 26
/* Further ids of the page map that the fidelity options use. */
#define TAG_CANVAS_RESOURCES 27
#define TAG_FIXEDPAGE_RESOURCES 28
#define TAG_MATRIXTRANSFORM 29
#define TAG_RESOURCEDICTIONARY 30

extern const UTXMLTAGMAP DocumentSequenceTagMap[2];
extern const UTXMLTAGMAP DocumentTagMap[3];
extern const UTXMLTAGMAP PageTagMap[26];
/* The page map with the resource and transform elements added. */
extern const UTXMLTAGMAP FidelityPageTagMap[30];

/* Registers a tag map under the XPS namespace (ids 1024). */
int16_t AddXpsTagMap(XpsInstance* inst, const UTXMLTAGMAP* map, uint16_t count);

static inline int IsEndTag(const UTXMLTAG* tag) { return ((uint16_t)tag->flags & UTXML_ENDTAG) != 0; }
static inline int IsXpsTag(const UTXMLTAG* tag, uint32_t tagId) {
    return tag->namespaceId == UTXML_NS_XPS && tag->tagId == tagId;
}

/* Whether units [agreed, count) of the text are those of the known text,
   the units before them already found to agree; reads no unit past the
   first that differs. Attribute names and keywords are matched this way:
   with the known text a literal and the count a constant (TEXT_IS,
   TEXT_BEGINS), each match becomes a few comparisons with constants, where
   a library call would walk both texts unit by unit. */
static inline int TextAgrees(const char16_t* text, const char* known, uint32_t count, uint32_t agreed) {
    for (uint32_t i = agreed; i < count; i++) {
        if (text[i] != (unsigned char)known[i]) return 0;
    }
    return 1;
}
/* The whole text, through the known text's zero; or only its beginning. */
#define TEXT_IS(text, known, agreed) TextAgrees(text, known, sizeof known, agreed)
#define TEXT_BEGINS(text, known, agreed) TextAgrees(text, known, sizeof known - 1, agreed)

/* An attribute's number as UTXMLGetDouble reads it, with its result. The
   common plain decimal that is the whole value, one to fifteen digits with
   or without a fraction, is worked out here as the reader's own quick path
   works it out: an integer below 2^53 divided by an exact power of ten, one
   correctly rounded division. Any other text goes to the reader. Glyph runs
   have three such numbers, so the call and the reader's setup are missed. */
static inline int16_t ReadAttributeNumber(const char16_t* value, double* number) {
    static const double powersOfTen[16] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                           1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
    if (value != NULL && FLT_EVAL_METHOD == 0) {
        const char16_t* at = value;
        uint32_t digit = (uint32_t)*at - u'0';
        if (digit > 9 && (*at == u'-' || *at == u'+')) digit = (uint32_t)*++at - u'0';
        const char16_t* digits = at;
        uint64_t whole = 0;
        for (; digit <= 9; digit = (uint32_t)*++at - u'0') whole = whole * 10 + digit;
        ptrdiff_t places = at - digits, fraction = 0;
        /* The unit after the digits is told by its digit value, which the
           loops leave behind. */
        if (digit == (uint32_t)(u'.' - u'0')) {
            const char16_t* fractionDigits = ++at;
            for (; (digit = (uint32_t)*at - u'0') <= 9; at++) whole = whole * 10 + digit;
            fraction = at - fractionDigits;
            places += fraction;
        }
        if (digit == (uint32_t)-u'0' && places >= 1 && places <= 15) {
            double result = (double)(int64_t)whole / powersOfTen[fraction];
            *number = *value == u'-' ? -result : result;
            return 0;
        }
    }
    return UTXMLGetDouble(value, number, NULL);
}

/* Room for one more entry on a full stack: 0 or -102, the stack unchanged
   then. The stack grows by 10 entries. */
int16_t GrowElementStack(ElementStack* stack);
/* 0 or -102. Inline, as are pops: every tag of a part is one or the other. */
static inline int16_t PushElement(ElementStack* stack, const UTXMLTAG* tag) {
    if (stack->depth + 1 >= stack->capacity) {
        int16_t result = GrowElementStack(stack);
        if (result != XPS_OK) return result;
    }
    stack->entries[++stack->depth] = *tag;
    return XPS_OK;
}
/* 0, 9 (mismatch, stack unchanged) or 15 (nothing open). */
static inline int16_t PopElement(ElementStack* stack, const UTXMLTAG* tag) {
    if (stack->depth < 0) return XPS_UNDERFLOW;
    const UTXMLTAG* top = &stack->entries[stack->depth];
    if (top->match != tag->match || top->tagId != tag->tagId) return XPS_MISMATCH;
    stack->depth--;
    return XPS_OK;
}
/* Called right after the element's start tag was pushed; returns once its end
   tag has been read and popped. */
int16_t SkipElement(void* readerState, ElementStack* stack);

/* The next tag inside the element whose start tag lies at the given stack
   depth: an end tag is popped, a start tag pushed. *ended is set once the
   element's own end tag has been read and popped; otherwise tag holds the
   start tag just pushed, for the caller to handle. Inline, as nearly every
   element of a page is read through it. */
static inline int16_t ReadChildTag(void* readerState, ElementStack* stack, int32_t depth, UTXMLTAG* tag, int* ended) {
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

/* 0, 18 or -102. */
int16_t CopyAttributeString(AttributeString* target, const char16_t* value, uint32_t length, XpsInstance* inst);
/* Inline: a page model's canvases release two each at close. */
static inline void ReleaseAttributeString(AttributeString* string) {
    Release(string->text);
    string->text = NULL;
    string->length = 0;
}

#endif
