#include "../filter/fidelity.h"
#include "../filter/output.h"
#include "../page/transform.h"
#include "../paths/path_interpreter.h"
#include "glyph_text.h"
#include "glyphs.h"

#define TEXT_ALIGN_BASELINE 24

void EmitGlyphRun(const GlyphRunRecord* run, XpsInstance* inst) {
    SOTEXTORIGIN origin;
    int32_t emSize = run->emSize;
    if (run->transform != NULL) {
        /* The origin where the transform puts it; the size of the em as the
           transform stretches it vertically. Rotation and skew are not sent. */
        double x, y;
        TransformPoint(run->transform, run->originX, run->originY, &x, &y);
        origin.x = TruncateCoordinate(x);
        origin.y = TruncateCoordinate(y);
        emSize = TruncateCoordinate(run->renderingEmSize * VerticalScale(run->transform));
    } else {
        origin.x = TruncateCoordinate(run->originX);
        origin.y = TruncateCoordinate(run->originY);
    }
    origin.alignment = TEXT_ALIGN_BASELINE; /* the XPS origin lies on the baseline */
    origin.reserved = 0;
    EmitDrawItem(inst, SO_TEXTORIGIN, sizeof origin, &origin);
    EmitDrawControl(inst, SO_TEXTBEGIN);

    if (run->flags & GLYPHS_FILL_GIVEN) SetTextColor(inst, run->fill.colour);
    if (run->fontIndex >= 0 && run->fontIndex < inst->fontCount) SelectFont(inst, inst->fonts[run->fontIndex].fontId);
    if (emSize != 0) SetCharAttr(inst, SO_ATTR_SIZE, (uint32_t)emSize, 0);
    if (run->flags & GLYPHS_STYLE_GIVEN) {
        SetCharAttr(inst, SO_ATTR_STYLE, SO_STYLE_BOLD, (run->flags & GLYPHS_BOLD) ? 1 : 0);
        SetCharAttr(inst, SO_ATTR_STYLE, SO_STYLE_ITALIC, (run->flags & GLYPHS_ITALIC) ? 1 : 0);
    }

    /* Glyph indices stand in for the characters only when there are none,
       and not for a host that asked for characters only. */
    const AttributeString* unicodeString = &run->unicodeString;
    const AttributeString* indices = &run->indices;
    if (unicodeString->length != 0) {
        if (unicodeString->text != NULL) EmitUnicodeString(unicodeString->text, unicodeString->length, inst);
    } else if (indices->length != 0 && indices->text != NULL && !FidelityOn(inst, FIDELITY_TEXTONLY)) {
        EmitGlyphIndices(indices->text, indices->length, inst);
    }

    EmitDrawControl(inst, SO_TEXTEND);
    EmitSpecialChar(inst, SO_SPECIALCHAR_RUNEND);
}
