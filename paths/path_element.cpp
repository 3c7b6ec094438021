#include "path.h"

#include <string.h>

#include "../document/element_reader.h"
#include "../filter/fidelity.h"
#include "../glyphs/brush.h"
#include "../page/page.h"
#include "../page/resources.h"
#include "../page/transform.h"

/* Keywords are told apart by their first unit; the rest must be the rest of
   the one it leaves. */
static uint32_t LineCapCode(const char16_t* value, uint32_t current) {
    switch (value[0]) {
    case u'F': return TEXT_IS(value, "Flat", 1) ? 1 : current;
    case u'R': return TEXT_IS(value, "Round", 1) ? 2 : current;
    case u'S': return TEXT_IS(value, "Square", 1) ? 3 : current;
    case u'T': return TEXT_IS(value, "Triangle", 1) ? 4 : current;
    default: return current;
    }
}

static uint32_t LineJoinCode(const char16_t* value, uint32_t current) {
    switch (value[0]) {
    case u'M': return TEXT_IS(value, "Miter", 1) ? 2 : current;
    case u'R': return TEXT_IS(value, "Round", 1) ? 3 : current;
    case u'B': return TEXT_IS(value, "Bevel", 1) ? 1 : current;
    default: return current;
    }
}

/* The attributes of a path that are read. */
typedef enum PathAttribute {
    PATH_ATTR_OTHER,
    PATH_ATTR_DATA,
    PATH_ATTR_NAME,
    PATH_ATTR_NAVIGATE_URI,
    PATH_ATTR_FILL,
    PATH_ATTR_STROKE,
    PATH_ATTR_STROKE_THICKNESS,
    PATH_ATTR_END_LINE_CAP,
    PATH_ATTR_START_LINE_CAP,
    PATH_ATTR_LINE_JOIN,
    PATH_ATTR_RENDER_TRANSFORM
} PathAttribute;

/* The attribute when the name is exactly the known one, its first units
   already found to agree. */
#define CONFIRM(name, known, agreed, attribute) (TEXT_IS(name, known, agreed) ? (attribute) : PATH_ATTR_OTHER)

/* The names beginning with "Stroke" differ in the unit after it. */
static PathAttribute StrokeAttribute(const char16_t* name) {
    if (!TEXT_BEGINS(name, "Stroke", 1)) return PATH_ATTR_OTHER;
    switch (name[6]) {
    case 0: return PATH_ATTR_STROKE;
    case u'T': return CONFIRM(name, "StrokeThickness", 7, PATH_ATTR_STROKE_THICKNESS);
    case u'E': return CONFIRM(name, "StrokeEndLineCap", 7, PATH_ATTR_END_LINE_CAP);
    case u'S': return CONFIRM(name, "StrokeStartLineCap", 7, PATH_ATTR_START_LINE_CAP);
    case u'L': return CONFIRM(name, "StrokeLineJoin", 7, PATH_ATTR_LINE_JOIN);
    default: return PATH_ATTR_OTHER;
    }
}

/* The first unit of the name, and where names share it the first unit that
   differs, leave at most one known name; the rest of the name must then be
   the rest of that one, so only an exact match counts. Data and Fill, the
   most frequent by far, are tested first. */
static PathAttribute FindPathAttribute(const char16_t* name) {
    if (name[0] == u'D') return CONFIRM(name, "Data", 1, PATH_ATTR_DATA);
    if (name[0] == u'F') /* Fill and FixedPage.NavigateUri */
        return name[1] == u'i' && name[2] == u'l' ? CONFIRM(name, "Fill", 3, PATH_ATTR_FILL)
                                                  : CONFIRM(name, "FixedPage.NavigateUri", 1, PATH_ATTR_NAVIGATE_URI);
    switch (name[0]) {
    case u'S': return StrokeAttribute(name);
    case u'N': return CONFIRM(name, "Name", 1, PATH_ATTR_NAME);
    case u'R': return CONFIRM(name, "RenderTransform", 1, PATH_ATTR_RENDER_TRANSFORM);
    default: return PATH_ATTR_OTHER;
    }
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

/* The transforms read with a path, composed once it has been read. */
typedef struct PathTransforms {
    RenderTransform geometry; /* the transform of the geometry that became the Data */
    RenderTransform own;      /* the path's RenderTransform */
} PathTransforms;

/* Data naming a geometry resource: its text, fill rule and transform. */
static int16_t SetDataFromResource(PathRecord* path, RenderTransform* geometryTransform, const ResourceEntry* entry,
                                   XpsInstance* inst) {
    if (entry == NULL || entry->geometry.length == 0) return 0;
    int16_t result = CopyAttributeString(&path->data, entry->geometry.text, entry->geometry.length, inst);
    if (result != 0) return result;
    if (entry->geometry.fillRule != 0) path->fillRule = entry->geometry.fillRule;
    geometryTransform->given = entry->geometry.transformGiven;
    geometryTransform->matrix = entry->geometry.transform;
    return 0;
}

/* Attributes that exist only with the fidelity options; 1 when the attribute was one of them. */
static int ReadFidelityAttribute(PathRecord* path, PathTransforms* transforms, PathAttribute attribute,
                                 const char16_t* value, uint32_t length, XpsInstance* inst, int16_t* result) {
    *result = 0;
    if (attribute == PATH_ATTR_RENDER_TRANSFORM) {
        if (!FidelityOn(inst, FIDELITY_TRANSFORMS)) return 0;
        if (ReadTransformValue(inst, value, length, &transforms->own.matrix)) transforms->own.given = 1;
        return 1;
    }
    if (!FidelityOn(inst, FIDELITY_RESOURCES) || !IsResourceReference(value, length)) return 0;
    if (attribute == PATH_ATTR_DATA)
        *result = SetDataFromResource(path, &transforms->geometry,
                                      FindResource(inst, value, length, RESOURCE_GEOMETRY), inst);
    else if (attribute == PATH_ATTR_FILL)
        SetBrushFromResource(&path->fill, &path->flags, PATH_FILL_GIVEN,
                             FindResource(inst, value, length, RESOURCE_BRUSH));
    else if (attribute == PATH_ATTR_STROKE)
        SetBrushFromResource(&path->stroke, &path->flags, PATH_STROKE_GIVEN,
                             FindResource(inst, value, length, RESOURCE_BRUSH));
    else
        return 0;
    return 1;
}

static int16_t ReadPathAttribute(PathRecord* path, PathTransforms* transforms, const char16_t* name,
                                 const char16_t* value, uint32_t length, XpsInstance* inst) {
    int16_t result = 0;
    PathAttribute attribute = FindPathAttribute(name);
    if (attribute == PATH_ATTR_OTHER) return 0;
    if (inst->fidelity != 0 && value != NULL &&
        ReadFidelityAttribute(path, transforms, attribute, value, length, inst, &result))
        return result;
    switch (attribute) {
    case PATH_ATTR_DATA: return CopyAttributeString(&path->data, value, length, inst);
    case PATH_ATTR_NAME: return CopyAttributeString(&path->name, value, length, inst);
    case PATH_ATTR_NAVIGATE_URI: return CopyAttributeString(&path->navigateUri, value, length, inst);
    default: break;
    }
    if (value == NULL) return 0; /* nothing else of the path is read without a text */
    switch (attribute) {
    case PATH_ATTR_FILL:
        SetBrushFromText(&path->fill, value, length);
        path->flags |= PATH_FILL_GIVEN;
        break;
    case PATH_ATTR_STROKE:
        SetBrushFromText(&path->stroke, value, length);
        path->flags |= PATH_STROKE_GIVEN;
        break;
    case PATH_ATTR_STROKE_THICKNESS: return UTXMLGetDouble(value, &path->strokeThickness, NULL);
    case PATH_ATTR_END_LINE_CAP: path->endLineCap = LineCapCode(value, path->endLineCap); break;
    case PATH_ATTR_START_LINE_CAP: path->startLineCap = LineCapCode(value, path->startLineCap); break;
    case PATH_ATTR_LINE_JOIN: path->lineJoin = LineJoinCode(value, path->lineJoin); break;
    default: break;
    }
    return 0;
}

static int16_t ReadPathAttributes(PathRecord* path, PathTransforms* transforms, XpsInstance* inst) {
    uint32_t namespaceId, length;
    const char16_t* name;
    const char16_t* value;
    uint64_t reserved;
    while (UTXMLGetNextAttribute(inst->readerState, &namespaceId, &name, &value, &reserved, &length) == 0) {
        /* An empty value (a length that counts only the terminating zero) changes nothing. */
        if (namespaceId != UTXML_NS_XPS || length <= 1 || name == NULL) continue;
        int16_t result = ReadPathAttribute(path, transforms, name, value, length, inst);
        if (result != 0) return result;
    }
    return 0;
}

/* The children up to and including the Path end tag. */
static int16_t ReadPathChildren(PathRecord* path, PathTransforms* transforms, XpsInstance* inst) {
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
            if (path->data.length == 0) result = ParsePathData(path, &transforms->geometry, inst);
        } else if (tag.tagId == TAG_PATH_FILL) {
            if (!(path->flags & PATH_FILL_GIVEN)) {
                result = ParseBrushProperty(&path->fill, inst);
                path->flags |= PATH_FILL_GIVEN;
            }
        } else if (tag.tagId == TAG_PATH_RENDERTRANSFORM && FidelityOn(inst, FIDELITY_TRANSFORMS)) {
            result = ReadTransformProperty(inst->readerState, &inst->stack, &transforms->own.matrix,
                                           &transforms->own.given);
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

/* The geometry's own transform, then the path's, then those of the
   canvases around it; 0 when together they change nothing. */
static int ComposePathTransform(const PathTransforms* transforms, const XpsInstance* inst, TransformMatrix* total) {
    *total = transforms->geometry.given ? transforms->geometry.matrix : IdentityMatrix();
    if (transforms->own.given) *total = ComposeMatrices(total, &transforms->own.matrix);
    const TransformMatrix* canvas = CanvasTransform(inst);
    if (canvas != NULL) *total = ComposeMatrices(total, canvas);
    return !IsIdentityMatrix(total);
}

int16_t ParsePathElement(PageRecord* page, XpsInstance* inst) {
    /* Cleared in two pieces, which the compiler stores 16 bytes at a time;
       the record as one piece it clears with a string instruction, a step
       per 8 bytes. */
    PathRecord path;
    memset(&path, 0, 64);
    memset((char*)&path + 64, 0, sizeof path - 64);
    /* A matrix is read only once its flag is set: clearing the flags is enough. */
    PathTransforms transforms;
    transforms.geometry.given = 0;
    transforms.own.given = 0;
    int16_t result = ReadPathAttributes(&path, &transforms, inst);
    if (result == 0) result = ReadPathChildren(&path, &transforms, inst);
    if (result == 0 && path.data.length != 0) {
        TransformMatrix total;
        int transformed = inst->fidelity != 0 && ComposePathTransform(&transforms, inst, &total);
        result = AppendPathObject(page, &path, transformed ? &total : NULL);
        if (result == 0) return 0; /* the page object owns the texts now */
    }
    ReleasePath(&path, inst);
    return result;
}
