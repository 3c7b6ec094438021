#include "glyphs.h"

/* Placeholder until glyph output lands. */
void EmitGlyphRun(const GlyphRunRecord* run, XpsInstance* inst) {
    (void)run;
    (void)inst;
}
