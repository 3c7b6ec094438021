#include "glyph_text.h"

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

void EmitUnicodeString(const char16_t* text, uint32_t length, XpsInstance* inst) {
    static const struct {
        const char* name;
        char16_t ch;
    } entities[] = {{"lt;", u'<'}, {"gt;", u'>'}, {"amp;", u'&'}, {"quot;", u'"'}, {"apos;", u'\''}};
    uint32_t i = 0;
    if (length > 1 && text[0] == u'{' && text[1] == u'}') i = 2; /* the escape of a text starting with "{" */
    for (; i < length; i++) {
        char16_t c = text[i];
        if (c != u'&') {
            if (c != 0) EmitChar(inst, c);
            continue;
        }
        if (length - i <= 3) break; /* at most one unit before the zero: no reference */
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
