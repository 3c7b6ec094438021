#include "brush.h"

#include <math.h>

#include "../document/element_reader.h"

/* One linear-light scRGB component as an 8-bit sRGB value. */
static uint32_t EncodeScRgbComponent(double linear) {
    if (!(linear > 0.0)) return 0; /* negative and NaN */
    if (linear >= 1.0) return 255;
    double encoded = linear <= 0.0031308 ? 12.92 * linear : 1.055 * pow(linear, 1.0 / 2.4) - 0.055;
    return (uint32_t)(encoded * 255.0 + 0.5);
}

uint32_t ParseScRgbText(const char16_t* text, uint32_t length) {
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

uint32_t ParseHexColorByUnits(const char16_t* text, uint32_t length) {
    const char16_t* digits = text + length - 7;
    uint32_t red = HexDigitValue(digits[0]) << 4 | HexDigitValue(digits[1]);
    uint32_t green = HexDigitValue(digits[2]) << 4 | HexDigitValue(digits[3]);
    uint32_t blue = HexDigitValue(digits[4]) << 4 | HexDigitValue(digits[5]);
    return blue << 16 | green << 8 | red;
}
#endif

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
