/* The characters of a glyph run: its UnicodeString decoded, or its Indices
   as glyph codes. */
#ifndef XPS_GLYPHS_GLYPH_TEXT_H
#define XPS_GLYPHS_GLYPH_TEXT_H

#include "../filter/instance.h"

/* Each takes the text as the XML reader gave it: length units, the last of
   them the terminating zero. The characters go out through SoEmitChar. */
void EmitUnicodeString(const char16_t* text, uint32_t length, XpsInstance* inst);
void EmitGlyphIndices(const char16_t* text, uint32_t length, XpsInstance* inst);

#endif
