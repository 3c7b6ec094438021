#include "path.h"

#include "../document/element_reader.h"
#include "../glyphs/brush.h"
#include "../page/page.h"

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

static int16_t ReadPathAttribute(PathRecord* path, const char16_t* name, const char16_t* value, uint32_t length,
                                 XpsInstance* inst) {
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

static int16_t ReadPathAttributes(PathRecord* path, XpsInstance* inst) {
    uint32_t namespaceId, length;
    const char16_t* name;
    const char16_t* value;
    uint64_t reserved;
    while (UTXMLGetNextAttribute(inst->readerState, &namespaceId, &name, &value, &reserved, &length) == 0) {
        /* An empty value (a length that counts only the terminating zero) changes nothing. */
        if (namespaceId != UTXML_NS_XPS || length <= 1 || name == NULL) continue;
        int16_t result = ReadPathAttribute(path, name, value, length, inst);
        if (result != 0) return result;
    }
    return 0;
}

/* The children up to and including the Path end tag. */
static int16_t ReadPathChildren(PathRecord* path, XpsInstance* inst) {
    for (;;) {
        UTXMLTAG tag;
        int16_t result = UTXMLReadNextTag(inst->readerState, &tag, 0);
        if (result == UTXML_AGAIN) continue;
        if (result != 0) return result;

        if (IsEndTag(&tag)) {
            int ended = IsXpsTag(&tag, TAG_PATH);
            result = PopElement(&inst->stack, &tag);
            if (result != 0) return result;
            if (ended) return 0;
            continue;
        }

        result = PushElement(&inst->stack, &tag);
        if (result != 0) return result;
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

int16_t ParsePathElement(PageRecord* page, XpsInstance* inst) {
    PathRecord path = {};
    int16_t result = ReadPathAttributes(&path, inst);
    if (result == 0) result = ReadPathChildren(&path, inst);
    if (result == 0 && path.data.length != 0) {
        result = AppendPageObject(page, OBJECT_PATH, &path, sizeof path);
        if (result == 0) return 0; /* the page object owns the texts now */
    }
    ReleaseAttributeString(&path.name);
    ReleaseAttributeString(&path.navigateUri);
    ReleaseAttributeString(&path.data);
    return result;
}
