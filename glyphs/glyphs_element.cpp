#include <string.h>

#include "../document/element_reader.h"
#include "../filter/fidelity.h"
#include "../fonts/font_table.h"
#include "../page/page.h"
#include "../page/resources.h"
#include "../page/transform.h"
#include "../paths/path_interpreter.h"
#include "brush.h"
#include "glyphs.h"

static void ReadStyleSimulations(GlyphRunRecord* run, const char16_t* value) {
    run->flags |= GLYPHS_STYLE_GIVEN;
    if (UTwsstrcmp(value, "BoldSimulation") == 0)
        run->flags |= GLYPHS_BOLD;
    else if (UTwsstrcmp(value, "ItalicSimulation") == 0)
        run->flags |= GLYPHS_ITALIC;
    else if (UTwsstrcmp(value, "BoldItalicSimulation") == 0)
        run->flags |= GLYPHS_BOLD | GLYPHS_ITALIC;
    else
        run->flags &= ~(uint32_t)(GLYPHS_BOLD | GLYPHS_ITALIC);
}

/* Attributes that exist only with the fidelity options: the run's own
   transform (kept in the record until the canvases' are added) and a fill
   named by key. 1 when the attribute was one of them. */
static int ReadFidelityAttribute(GlyphRunRecord* run, const char16_t* name, const char16_t* value, uint32_t length,
                                 XpsInstance* inst) {
    if (UTwsstrcmp(name, "RenderTransform") == 0) {
        if (!FidelityOn(inst, FIDELITY_TRANSFORMS)) return 0;
        if (ReadTransformValue(inst, value, length, &run->transform)) run->transformGiven = 1;
        return 1;
    }
    if (UTwsstrcmp(name, "Fill") != 0 || !FidelityOn(inst, FIDELITY_RESOURCES) || !IsResourceReference(value, length))
        return 0;
    const ResourceEntry* entry = FindResource(inst, value, length, RESOURCE_BRUSH);
    if (entry != NULL) { /* an unknown key: no fill */
        run->fill = entry->brush;
        run->flags |= GLYPHS_FILL_GIVEN;
    }
    return 1;
}

/* One attribute of the XPS namespace; attributes not named here are ignored. */
static int16_t ReadGlyphsAttribute(GlyphRunRecord* run, const char16_t* name, const char16_t* value, uint32_t length,
                                   PageRecord* page, XpsInstance* inst) {
    if (inst->fidelity != 0 && value != NULL && ReadFidelityAttribute(run, name, value, length, inst)) return 0;
    if (UTwsstrcmp(name, "Name") == 0) return CopyAttributeString(&run->name, value, length, inst);
    if (UTwsstrcmp(name, "DeviceFontName") == 0) return CopyAttributeString(&run->deviceFontName, value, length, inst);
    if (UTwsstrcmp(name, "FontUri") == 0) {
        run->fontIndex = FindOrDefineFont(value, length, page, inst); /* a font that fails is no failure of the run */
        return 0;
    }
    if (UTwsstrcmp(name, "UnicodeString") == 0) return CopyAttributeString(&run->unicodeString, value, length, inst);
    if (UTwsstrcmp(name, "Indices") == 0) return CopyAttributeString(&run->indices, value, length, inst);
    if (UTwsstrcmp(name, "OriginX") == 0) return UTXMLGetDouble(value, &run->originX, NULL);
    if (UTwsstrcmp(name, "OriginY") == 0) return UTXMLGetDouble(value, &run->originY, NULL);
    if (UTwsstrcmp(name, "Fill") == 0) {
        run->fill.kind = BRUSH_SOLID;
        run->fill.colour = ParseColorText(value, length);
        run->flags |= GLYPHS_FILL_GIVEN;
        return 0;
    }
    if (UTwsstrcmp(name, "FontRenderingEmSize") == 0) {
        double size = 0.0;
        int16_t result = UTXMLGetDouble(value, &size, NULL);
        if (result == 0) {
            run->emSize = TruncateCoordinate(size);
            run->renderingEmSize = size;
        }
        return result;
    }
    if (UTwsstrcmp(name, "StyleSimulations") == 0) {
        ReadStyleSimulations(run, value);
        return 0;
    }
    if (UTwsstrcmp(name, "FixedPage.NavigateUri") == 0)
        return CopyAttributeString(&run->navigateUri, value, length, inst);
    return 0;
}

static int16_t ReadGlyphsAttributes(GlyphRunRecord* run, PageRecord* page, XpsInstance* inst) {
    uint32_t namespaceId = 0;
    const char16_t* name = NULL;
    const char16_t* value = NULL;
    uint64_t reserved = 0;
    uint32_t length = 0;
    while (UTXMLGetNextAttribute(inst->readerState, &namespaceId, &name, &value, &reserved, &length) == 0) {
        if (namespaceId != UTXML_NS_XPS || length == 0) continue;
        int16_t result = ReadGlyphsAttribute(run, name, value, length, page, inst);
        if (result != 0) return result;
    }
    return 0;
}

/* The children, up to and including the Glyphs end tag. Only the first
   Glyphs.Fill, and only without a Fill attribute, is read as the fill; a
   later one stays open so that its children come here and are skipped. */
static int16_t ReadGlyphsChildren(GlyphRunRecord* run, XpsInstance* inst) {
    int32_t depth = inst->stack.depth;
    for (;;) {
        UTXMLTAG tag;
        int ended;
        int16_t result = ReadChildTag(inst->readerState, &inst->stack, depth, &tag, &ended);
        if (result != 0 || ended) return result;
        if (tag.namespaceId != UTXML_NS_XPS) {
            result = SkipElement(inst->readerState, &inst->stack);
        } else if (tag.tagId == TAG_GLYPHS) {
            result = XPS_UNUSABLE; /* a glyph run inside a glyph run */
        } else if (tag.tagId == TAG_GLYPHS_RENDERTRANSFORM && FidelityOn(inst, FIDELITY_TRANSFORMS)) {
            result = ReadTransformProperty(inst->readerState, &inst->stack, &run->transform, &run->transformGiven);
        } else if (tag.tagId == TAG_GLYPHS_FILL) {
            if ((run->flags & GLYPHS_FILL_GIVEN) == 0) {
                result = ParseBrushProperty(&run->fill, inst);
                run->flags |= GLYPHS_FILL_GIVEN;
            }
        } else {
            result = SkipElement(inst->readerState, &inst->stack);
        }
        if (result != 0) return result;
    }
}

/* The run's own transform, then those of the canvases around it. */
static void ComposeGlyphsTransform(GlyphRunRecord* run, const XpsInstance* inst) {
    TransformMatrix total = run->transformGiven ? run->transform : IdentityMatrix();
    const TransformMatrix* canvas = CanvasTransform(inst);
    if (canvas != NULL) total = ComposeMatrices(&total, canvas);
    run->transformGiven = !IsIdentityMatrix(&total);
    run->transform = run->transformGiven ? total : TransformMatrix{};
}

int16_t ParseGlyphsElement(PageRecord* page, XpsInstance* inst) {
    GlyphRunRecord run;
    memset(&run, 0, sizeof run);
    run.fontIndex = -1;
    int16_t result = ReadGlyphsAttributes(&run, page, inst);
    if (result == 0) result = ReadGlyphsChildren(&run, inst);
    if (result == 0 && inst->fidelity != 0) ComposeGlyphsTransform(&run, inst);
    /* A run without text is dropped; the font it named stays defined. */
    if (result == 0 && (run.unicodeString.length != 0 || run.indices.length != 0)) {
        result = AppendPageObject(page, OBJECT_GLYPHRUN, &run, sizeof run);
        if (result == 0) return 0; /* the page's copy owns the texts now */
    }
    ReleaseGlyphRun(&run, inst);
    return result;
}
