#include "path.h"

#include "../document/element_reader.h"
#include "../filter/fidelity.h"
#include "../page/transform.h"
#include "geometry_text.h"

/*
 * Path.Data and PathGeometry are walked only to stay in step with the markup
 * and to reject misplaced elements: their figures are not drawn, only the
 * fill rule is kept. With the geometry option the first PathGeometry that
 * has figures becomes the path's Data text instead.
 */

int16_t ParsePathData(PathRecord* path, RenderTransform* geometryTransform, XpsInstance* inst) {
    int32_t depth = inst->stack.depth;
    for (;;) {
        UTXMLTAG tag;
        int ended;
        int16_t result = ReadChildTag(inst->readerState, &inst->stack, depth, &tag, &ended);
        if (result != 0 || ended) return result;
        if (IsXpsTag(&tag, TAG_PATH_DATA)) return XPS_UNUSABLE;
        if (IsXpsTag(&tag, TAG_PATHGEOMETRY))
            result = ParsePathGeometry(path, geometryTransform, inst);
        else
            result = SkipElement(inst->readerState, &inst->stack);
        if (result != 0) return result;
    }
}

static void ReadPathGeometryAttributes(PathRecord* path, XpsInstance* inst) {
    uint32_t namespaceId, length;
    const char16_t* name;
    const char16_t* value;
    uint64_t reserved;
    while (UTXMLGetNextAttribute(inst->readerState, &namespaceId, &name, &value, &reserved, &length) == 0) {
        if (namespaceId != UTXML_NS_XPS || length <= 1 || name == NULL || value == NULL) continue;
        if (UTwsstrcmp(name, "FillRule") != 0) continue; /* Figures and Transform are not drawn */
        if (UTwsstrcmp(value, "EvenOdd") == 0)
            path->fillRule = 1;
        else if (UTwsstrcmp(value, "NonZero") == 0)
            path->fillRule = 2;
    }
}

/* The geometry as Data text; the record takes over the text. */
static int16_t TakePathGeometry(PathRecord* path, RenderTransform* geometryTransform, XpsInstance* inst) {
    GeometryText geometry = {};
    int16_t result = BuildPathGeometry(&geometry, inst->readerState, &inst->stack, inst);
    if (result == 0 && geometry.fillRule != 0) path->fillRule = geometry.fillRule;
    if (result == 0 && path->data.length == 0 && geometry.length != 0) {
        path->data.text = geometry.text;
        path->data.length = geometry.length;
        geometryTransform->given = geometry.transformGiven;
        geometryTransform->matrix = geometry.transform;
        return 0;
    }
    ReleaseGeometryText(&geometry);
    return result;
}

int16_t ParsePathGeometry(PathRecord* path, RenderTransform* geometryTransform, XpsInstance* inst) {
    if (FidelityOn(inst, FIDELITY_GEOMETRY)) return TakePathGeometry(path, geometryTransform, inst);
    ReadPathGeometryAttributes(path, inst);
    int32_t depth = inst->stack.depth;
    for (;;) {
        UTXMLTAG tag;
        int ended;
        int16_t result = ReadChildTag(inst->readerState, &inst->stack, depth, &tag, &ended);
        if (result != 0 || ended) return result;
        if (IsXpsTag(&tag, TAG_PATHGEOMETRY)) return XPS_UNUSABLE;
        /* A figure's and a transform's children come through this loop. */
        if (IsXpsTag(&tag, TAG_PATHFIGURE) || IsXpsTag(&tag, TAG_PATHGEOMETRY_TRANSFORM)) continue;
        result = SkipElement(inst->readerState, &inst->stack);
        if (result != 0) return result;
    }
}
