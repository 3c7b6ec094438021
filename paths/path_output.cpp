#include "path.h"

#include "../filter/output.h"
#include "../filter/units.h"
#include "../page/page.h"
#include "path_interpreter.h"

SOPATHBEGIN PathBeginItem(const PageRecord* page) {
    SOPATHBEGIN begin = {sizeof(SOPATHBEGIN), 0, 0, TruncateCoordinate(page->width),
                         TruncateCoordinate(page->height), 0};
    return begin;
}

void EmitPagePath(const PathRecord* path, const PageRecord* page, const SOPATHBEGIN* pageBegin, XpsInstance* inst) {
    /* The host gets a copy of its own for each path. */
    SOPATHBEGIN begin = *pageBegin;
    EmitDrawItem(inst, SO_PATHBEGIN, sizeof begin, &begin);
    SendTransformedPathFigures(path->data.text, path->data.length, FindPathTransform(path, page), inst);
    EmitDrawItem(inst, SO_PATHEND, 0, NULL);
}

void EmitPath(const PathRecord* path, const PageRecord* page, XpsInstance* inst) {
    SOPATHBEGIN begin = PathBeginItem(page);
    EmitPagePath(path, page, &begin, inst);
}
