#include "path.h"

#include "../document/element_reader.h"
#include "../filter/fidelity.h"
#include "../glyphs/brush.h"
#include "../page/page.h"
#include "../page/resources.h"
#include "../page/transform.h"

/* The path's own render transform, while the path is read. */
typedef struct RenderTransform {
    uint32_t given;
    TransformMatrix matrix;
} RenderTransform;

static uint32_t LineCapCode(const char16_t* value, uint32_t current) {
    if (UTwsstrcmp(value, "Flat") == 0) return 1;
    if (UTwsstrcmp(value, "Round") == 0) return 2;
    if (UTwsstrcmp(value, "Square") == 0) return 3;
    if (UTwsstrcmp(value, "Triangle") == 0) return 4;
    return current;
}

static uint32_t LineJoinCode(const char16_t* value, uint32_t current) {
    if (UTwsstrcmp(value, "Miter") == 0) return 2;
    if (UTwsstrcmp(value, "Round") == 0) return 3;
    if (UTwsstrcmp(value, "Bevel") == 0) return 1;
    return current;
}

/* A Fill or Stroke attribute: a solid brush, black unless the text is a colour. */
static void SetBrushFromText(BrushRecord* brush, const char16_t* value, uint32_t length) {
    brush->kind = BRUSH_SOLID;
    brush->colour = ParseColorText(value, length);
}

/* A resource brush for Fill or Stroke; an unknown key leaves the brush as not given. */
static void SetBrushFromResource(BrushRecord* brush, uint32_t* flags, uint32_t givenBit, const ResourceEntry* entry) {
    if (entry == NULL) return;
    *brush = entry->brush;
    *flags |= givenBit;
}

/* Data naming a geometry resource: its text, fill rule and transform. */
static int16_t SetDataFromResource(PathRecord* path, const ResourceEntry* entry, XpsInstance* inst) {
    if (entry == NULL || entry->geometry.length == 0) return 0;
    int16_t result = CopyAttributeString(&path->data, entry->geometry.text, entry->geometry.length, inst);
    if (result != 0) return result;
    if (entry->geometry.fillRule != 0) path->fillRule = entry->geometry.fillRule;
    path->transformGiven = entry->geometry.transformGiven;
    path->transform = entry->geometry.transform;
    return 0;
}

/* Attributes that exist only with the fidelity options; 1 when the attribute was one of them. */
static int ReadFidelityAttribute(PathRecord* path, RenderTransform* own, const char16_t* name, const char16_t* value,
                                 uint32_t length, XpsInstance* inst, int16_t* result) {
    *result = 0;
    if (UTwsstrcmp(name, "RenderTransform") == 0) {
        if (!FidelityOn(inst, FIDELITY_TRANSFORMS)) return 0;
        if (ReadTransformValue(inst, value, length, &own->matrix)) own->given = 1;
        return 1;
    }
    if (!FidelityOn(inst, FIDELITY_RESOURCES) || !IsResourceReference(value, length)) return 0;
    if (UTwsstrcmp(name, "Data") == 0)
        *result = SetDataFromResource(path, FindResource(inst, value, length, RESOURCE_GEOMETRY), inst);
    else if (UTwsstrcmp(name, "Fill") == 0)
        SetBrushFromResource(&path->fill, &path->flags, PATH_FILL_GIVEN,
                             FindResource(inst, value, length, RESOURCE_BRUSH));
    else if (UTwsstrcmp(name, "Stroke") == 0)
        SetBrushFromResource(&path->stroke, &path->flags, PATH_STROKE_GIVEN,
                             FindResource(inst, value, length, RESOURCE_BRUSH));
    else
        return 0;
    return 1;
}

static int16_t ReadPathAttribute(PathRecord* path, RenderTransform* own, const char16_t* name, const char16_t* value,
                                 uint32_t length, XpsInstance* inst) {
    int16_t result = 0;
    if (inst->fidelity != 0 && value != NULL && ReadFidelityAttribute(path, own, name, value, length, inst, &result))
        return result;
    if (UTwsstrcmp(name, "Data") == 0) return CopyAttributeString(&path->data, value, length, inst);
    if (UTwsstrcmp(name, "Name") == 0) return CopyAttributeString(&path->name, value, length, inst);
    if (UTwsstrcmp(name, "FixedPage.NavigateUri") == 0)
        return CopyAttributeString(&path->navigateUri, value, length, inst);
    if (value == NULL) return 0; /* nothing else of the path is read without a text */
    if (UTwsstrcmp(name, "Fill") == 0) {
        SetBrushFromText(&path->fill, value, length);
        path->flags |= PATH_FILL_GIVEN;
    } else if (UTwsstrcmp(name, "Stroke") == 0) {
        SetBrushFromText(&path->stroke, value, length);
        path->flags |= PATH_STROKE_GIVEN;
    } else if (UTwsstrcmp(name, "StrokeThickness") == 0) {
        return UTXMLGetDouble(value, &path->strokeThickness, NULL);
    } else if (UTwsstrcmp(name, "StrokeEndLineCap") == 0) {
        path->endLineCap = LineCapCode(value, path->endLineCap);
    } else if (UTwsstrcmp(name, "StrokeStartLineCap") == 0) {
        path->startLineCap = LineCapCode(value, path->startLineCap);
    } else if (UTwsstrcmp(name, "StrokeLineJoin") == 0) {
        path->lineJoin = LineJoinCode(value, path->lineJoin);
    }
    return 0;
}

static int16_t ReadPathAttributes(PathRecord* path, RenderTransform* own, XpsInstance* inst) {
    uint32_t namespaceId, length;
    const char16_t* name;
    const char16_t* value;
    uint64_t reserved;
    while (UTXMLGetNextAttribute(inst->readerState, &namespaceId, &name, &value, &reserved, &length) == 0) {
        /* An empty value (a length that counts only the terminating zero) changes nothing. */
        if (namespaceId != UTXML_NS_XPS || length <= 1 || name == NULL) continue;
        int16_t result = ReadPathAttribute(path, own, name, value, length, inst);
        if (result != 0) return result;
    }
    return 0;
}

/* The children up to and including the Path end tag. */
static int16_t ReadPathChildren(PathRecord* path, RenderTransform* own, XpsInstance* inst) {
    int32_t depth = inst->stack.depth;
    for (;;) {
        UTXMLTAG tag;
        int ended;
        int16_t result = ReadChildTag(inst->readerState, &inst->stack, depth, &tag, &ended);
        if (result != 0 || ended) return result;
        if (tag.namespaceId != UTXML_NS_XPS) {
            result = SkipElement(inst->readerState, &inst->stack);
        } else if (tag.tagId == TAG_PATH) {
            return XPS_UNUSABLE;
        } else if (tag.tagId == TAG_PATH_DATA) {
            /* Geometry already given: the element's children are skipped one by one. */
            if (path->data.length == 0) result = ParsePathData(path, inst);
        } else if (tag.tagId == TAG_PATH_FILL) {
            if (!(path->flags & PATH_FILL_GIVEN)) {
                result = ParseBrushProperty(&path->fill, inst);
                path->flags |= PATH_FILL_GIVEN;
            }
        } else if (tag.tagId == TAG_PATH_RENDERTRANSFORM && FidelityOn(inst, FIDELITY_TRANSFORMS)) {
            result = ReadTransformProperty(inst->readerState, &inst->stack, &own->matrix, &own->given);
        } else if (tag.tagId == TAG_PATH_STROKE) {
            if (!(path->flags & PATH_STROKE_GIVEN)) {
                result = ParseBrushProperty(&path->stroke, inst);
                path->flags |= PATH_STROKE_GIVEN;
            }
        } else {
            result = SkipElement(inst->readerState, &inst->stack);
        }
        if (result != 0) return result;
    }
}

/* The geometry's own transform (already in the record), then the path's,
   then those of the canvases around it. */
static void ComposePathTransform(PathRecord* path, const RenderTransform* own, const XpsInstance* inst) {
    TransformMatrix total = path->transformGiven ? path->transform : IdentityMatrix();
    if (own->given) total = ComposeMatrices(&total, &own->matrix);
    const TransformMatrix* canvas = CanvasTransform(inst);
    if (canvas != NULL) total = ComposeMatrices(&total, canvas);
    path->transformGiven = !IsIdentityMatrix(&total);
    path->transform = path->transformGiven ? total : TransformMatrix{};
}

int16_t ParsePathElement(PageRecord* page, XpsInstance* inst) {
    PathRecord path = {};
    RenderTransform own = {};
    int16_t result = ReadPathAttributes(&path, &own, inst);
    if (result == 0) result = ReadPathChildren(&path, &own, inst);
    if (result == 0 && inst->fidelity != 0) ComposePathTransform(&path, &own, inst);
    if (result == 0 && path.data.length != 0) {
        result = AppendPageObject(page, OBJECT_PATH, &path, sizeof path);
        if (result == 0) return 0; /* the page object owns the texts now */
    }
    ReleaseAttributeString(&path.name);
    ReleaseAttributeString(&path.navigateUri);
    ReleaseAttributeString(&path.data);
    return result;
}
