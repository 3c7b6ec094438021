#include "path.h"

#include "../document/element_reader.h"

/*
 * Path.Data and PathGeometry are walked only to stay in step with the markup
 * and to reject misplaced elements: their figures are not drawn, only the
 * fill rule is kept.
 */

int16_t ParsePathData(PathRecord* path, XpsInstance* inst) {
    for (;;) {
        UTXMLTAG tag;
        int16_t result = UTXMLReadNextTag(inst->readerState, &tag, 0);
        if (result == UTXML_AGAIN) continue;
        if (result != 0) return result;

        if (IsEndTag(&tag)) {
            int ended = IsXpsTag(&tag, TAG_PATH_DATA);
            result = PopElement(&inst->stack, &tag);
            if (result != 0) return result;
            if (ended) return 0;
            continue;
        }

        result = PushElement(&inst->stack, &tag);
        if (result != 0) return result;
        if (IsXpsTag(&tag, TAG_PATH_DATA)) return XPS_UNUSABLE;
        if (IsXpsTag(&tag, TAG_PATHGEOMETRY))
            result = ParsePathGeometry(path, inst);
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

int16_t ParsePathGeometry(PathRecord* path, XpsInstance* inst) {
    ReadPathGeometryAttributes(path, inst);
    for (;;) {
        UTXMLTAG tag;
        int16_t result = UTXMLReadNextTag(inst->readerState, &tag, 0);
        if (result == UTXML_AGAIN) continue;
        if (result != 0) return result;

        if (IsEndTag(&tag)) {
            int ended = IsXpsTag(&tag, TAG_PATHGEOMETRY);
            result = PopElement(&inst->stack, &tag);
            if (result != 0) return result;
            if (ended) return 0;
            continue;
        }

        result = PushElement(&inst->stack, &tag);
        if (result != 0) return result;
        if (IsXpsTag(&tag, TAG_PATHGEOMETRY)) return XPS_UNUSABLE;
        /* A figure's and a transform's children come through this loop. */
        if (IsXpsTag(&tag, TAG_PATHFIGURE) || IsXpsTag(&tag, TAG_PATHGEOMETRY_TRANSFORM)) continue;
        result = SkipElement(inst->readerState, &inst->stack);
        if (result != 0) return result;
    }
}
