/* Glyphs elements and glyph run output. */
#ifndef XPS_GLYPHS_GLYPHS_H
#define XPS_GLYPHS_GLYPHS_H

#include "../filter/instance.h"

int16_t ParseGlyphsElement(PageRecord* page, XpsInstance* inst);
void EmitGlyphRun(const GlyphRunRecord* run, XpsInstance* inst);

#endif
