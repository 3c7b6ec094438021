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

/* The keywords' first units tell them apart but for the two that begin
   with "Bold", which differ in the unit after it. */
static void ReadStyleSimulations(GlyphRunRecord* run, const char16_t* value) {
    run->flags |= GLYPHS_STYLE_GIVEN;
    uint32_t style = 0;
    if (value != NULL && TEXT_BEGINS(value, "Bold", 0)) {
        if (TEXT_IS(value, "BoldSimulation", 4))
            style = GLYPHS_BOLD;
        else if (TEXT_IS(value, "BoldItalicSimulation", 4))
            style = GLYPHS_BOLD | GLYPHS_ITALIC;
    } else if (value != NULL && value[0] == u'I' && TEXT_IS(value, "ItalicSimulation", 1)) {
        style = GLYPHS_ITALIC;
    }
    if (style != 0)
        run->flags |= style;
    else
        run->flags &= ~(uint32_t)(GLYPHS_BOLD | GLYPHS_ITALIC);
}

/* The attributes of a glyph run that are read. */
typedef enum GlyphsAttribute {
    GLYPHS_ATTR_OTHER,
    GLYPHS_ATTR_NAME,
    GLYPHS_ATTR_DEVICE_FONT_NAME,
    GLYPHS_ATTR_FONT_URI,
    GLYPHS_ATTR_UNICODE_STRING,
    GLYPHS_ATTR_INDICES,
    GLYPHS_ATTR_ORIGIN_X,
    GLYPHS_ATTR_ORIGIN_Y,
    GLYPHS_ATTR_FILL,
    GLYPHS_ATTR_EM_SIZE,
    GLYPHS_ATTR_STYLE_SIMULATIONS,
    GLYPHS_ATTR_NAVIGATE_URI,
    GLYPHS_ATTR_RENDER_TRANSFORM
} GlyphsAttribute;

/* The attribute when the name is exactly the known one, its first units
   already found to agree. */
#define CONFIRM(name, known, agreed, attribute) (TEXT_IS(name, known, agreed) ? (attribute) : GLYPHS_ATTR_OTHER)

/* The names beginning with "F": FontUri and FontRenderingEmSize differ after
   "Font", Fill and FixedPage.NavigateUri in their third unit. */
static GlyphsAttribute FAttribute(const char16_t* name) {
    if (TEXT_BEGINS(name, "Font", 1))
        return name[4] == u'U' ? CONFIRM(name, "FontUri", 4, GLYPHS_ATTR_FONT_URI)
                               : CONFIRM(name, "FontRenderingEmSize", 4, GLYPHS_ATTR_EM_SIZE);
    return TEXT_BEGINS(name, "Fil", 1) ? CONFIRM(name, "Fill", 3, GLYPHS_ATTR_FILL)
                                       : CONFIRM(name, "FixedPage.NavigateUri", 1, GLYPHS_ATTR_NAVIGATE_URI);
}

/* OriginX and OriginY differ only in their last unit. */
static GlyphsAttribute OriginAttribute(const char16_t* name) {
    if (!TEXT_BEGINS(name, "Origin", 1)) return GLYPHS_ATTR_OTHER;
    return name[6] == u'X' ? CONFIRM(name, "OriginX", 6, GLYPHS_ATTR_ORIGIN_X)
                           : CONFIRM(name, "OriginY", 6, GLYPHS_ATTR_ORIGIN_Y);
}

/* The first unit of the name, and where names share it the first unit that
   differs, leave at most one known name; the rest of the name must then be
   the rest of that one, so only an exact match counts. */
static GlyphsAttribute FindGlyphsAttribute(const char16_t* name) {
    if (name == NULL) return GLYPHS_ATTR_OTHER;
    switch (name[0]) {
    case u'F': return FAttribute(name);
    case u'O': return OriginAttribute(name);
    case u'U': return CONFIRM(name, "UnicodeString", 1, GLYPHS_ATTR_UNICODE_STRING);
    case u'I': return CONFIRM(name, "Indices", 1, GLYPHS_ATTR_INDICES);
    case u'S': return CONFIRM(name, "StyleSimulations", 1, GLYPHS_ATTR_STYLE_SIMULATIONS);
    case u'N': return CONFIRM(name, "Name", 1, GLYPHS_ATTR_NAME);
    case u'D': return CONFIRM(name, "DeviceFontName", 1, GLYPHS_ATTR_DEVICE_FONT_NAME);
    case u'R': return CONFIRM(name, "RenderTransform", 1, GLYPHS_ATTR_RENDER_TRANSFORM);
    default: return GLYPHS_ATTR_OTHER;
    }
}

/* Attributes that exist only with the fidelity options: the run's own
   transform (kept aside until the canvases' are added) and a fill
   named by key. 1 when the attribute was one of them. */
static int ReadFidelityAttribute(GlyphRunRecord* run, RenderTransform* own, GlyphsAttribute attribute,
                                 const char16_t* value, uint32_t length, XpsInstance* inst) {
    if (attribute == GLYPHS_ATTR_RENDER_TRANSFORM) {
        if (!FidelityOn(inst, FIDELITY_TRANSFORMS)) return 0;
        if (ReadTransformValue(inst, value, length, &own->matrix)) own->given = 1;
        return 1;
    }
    if (attribute != GLYPHS_ATTR_FILL || !FidelityOn(inst, FIDELITY_RESOURCES) || !IsResourceReference(value, length))
        return 0;
    const ResourceEntry* entry = FindResource(inst, value, length, RESOURCE_BRUSH);
    if (entry != NULL) { /* an unknown key: no fill */
        run->fill = entry->brush;
        run->flags |= GLYPHS_FILL_GIVEN;
    }
    return 1;
}

/* One attribute of the XPS namespace; attributes not named here are ignored. */
static int16_t ReadGlyphsAttribute(GlyphRunRecord* run, RenderTransform* own, const char16_t* name, const char16_t* value, uint32_t length,
                                   PageRecord* page, XpsInstance* inst) {
    GlyphsAttribute attribute = FindGlyphsAttribute(name);
    if (attribute == GLYPHS_ATTR_OTHER) return 0;
    if (inst->fidelity != 0 && value != NULL && ReadFidelityAttribute(run, own, attribute, value, length, inst)) return 0;
    switch (attribute) {
    case GLYPHS_ATTR_NAME: return CopyAttributeString(&run->name, value, length, inst);
    case GLYPHS_ATTR_DEVICE_FONT_NAME: return CopyAttributeString(&run->deviceFontName, value, length, inst);
    case GLYPHS_ATTR_FONT_URI:
        run->fontIndex = FindOrDefineFont(value, length, page, inst); /* a font that fails is no failure of the run */
        return 0;
    case GLYPHS_ATTR_UNICODE_STRING: return CopyAttributeString(&run->unicodeString, value, length, inst);
    case GLYPHS_ATTR_INDICES: return CopyAttributeString(&run->indices, value, length, inst);
    case GLYPHS_ATTR_ORIGIN_X: return ReadAttributeNumber(value, &run->originX);
    case GLYPHS_ATTR_ORIGIN_Y: return ReadAttributeNumber(value, &run->originY);
    case GLYPHS_ATTR_FILL:
        run->fill.kind = BRUSH_SOLID;
        run->fill.colour = ParseColorText(value, length);
        run->flags |= GLYPHS_FILL_GIVEN;
        return 0;
    case GLYPHS_ATTR_EM_SIZE: {
        double size = 0.0;
        int16_t result = ReadAttributeNumber(value, &size);
        if (result == 0) {
            run->emSize = TruncateCoordinate(size);
            run->renderingEmSize = size;
        }
        return result;
    }
    case GLYPHS_ATTR_STYLE_SIMULATIONS: ReadStyleSimulations(run, value); return 0;
    case GLYPHS_ATTR_NAVIGATE_URI: return CopyAttributeString(&run->navigateUri, value, length, inst);
    default: return 0;
    }
}

static int16_t ReadGlyphsAttributes(GlyphRunRecord* run, RenderTransform* own, PageRecord* page, XpsInstance* inst) {
    uint32_t namespaceId = 0;
    const char16_t* name = NULL;
    const char16_t* value = NULL;
    uint64_t reserved = 0;
    uint32_t length = 0;
    while (UTXMLGetNextAttribute(inst->readerState, &namespaceId, &name, &value, &reserved, &length) == 0) {
        if (namespaceId != UTXML_NS_XPS || length == 0) continue;
        int16_t result = ReadGlyphsAttribute(run, own, name, value, length, page, inst);
        if (result != 0) return result;
    }
    return 0;
}

/* The children, up to and including the Glyphs end tag. Only the first
   Glyphs.Fill, and only without a Fill attribute, is read as the fill; a
   later one stays open so that its children come here and are skipped. */
static int16_t ReadGlyphsChildren(GlyphRunRecord* run, RenderTransform* own, XpsInstance* inst) {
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
            result = ReadTransformProperty(inst->readerState, &inst->stack, &own->matrix, &own->given);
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
static int16_t ComposeGlyphsTransform(GlyphRunRecord* run, const RenderTransform* own, const XpsInstance* inst) {
    TransformMatrix total = own->given ? own->matrix : IdentityMatrix();
    const TransformMatrix* canvas = CanvasTransform(inst);
    if (canvas != NULL) total = ComposeMatrices(&total, canvas);
    return KeepTransform(&run->transform, &total);
}

int16_t ParseGlyphsElement(PageRecord* page, XpsInstance* inst) {
    /* Cleared in two pieces, which the compiler stores 16 bytes at a time;
       the record as one piece it clears with a string instruction, whose
       start is slow beside the few stores. */
    GlyphRunRecord run;
    memset(&run, 0, 64);
    memset((char*)&run + 64, 0, sizeof run - 64);
    RenderTransform own = {};
    run.fontIndex = -1;
    int16_t result = ReadGlyphsAttributes(&run, &own, page, inst);
    if (result == 0) result = ReadGlyphsChildren(&run, &own, inst);
    if (result == 0 && inst->fidelity != 0) result = ComposeGlyphsTransform(&run, &own, inst);
    /* A run without text is dropped; the font it named stays defined. */
    if (result == 0 && (run.unicodeString.length != 0 || run.indices.length != 0)) {
        result = AppendPageObject(page, OBJECT_GLYPHRUN, &run, sizeof run);
        if (result == 0) return 0; /* the page's copy owns the texts now */
    }
    ReleaseGlyphRun(&run, inst);
    return result;
}
