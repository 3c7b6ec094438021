#include "path.h"

#include "../filter/output.h"
#include "../page/page.h"
#include "path_interpreter.h"

void EmitPath(const PathRecord* path, const PageRecord* page, XpsInstance* inst) {
    SOPATHBEGIN begin = {sizeof(SOPATHBEGIN), 0, 0, TruncateCoordinate(page->width),
                         TruncateCoordinate(page->height), 0};
    EmitDrawItem(inst, SO_PATHBEGIN, sizeof begin, &begin);
    /* Most paths have no transform: the page's list is looked into only for one that has. */
    const TransformMatrix* transform = path->transformIndex != 0 ? FindPathTransform(path, page) : NULL;
    SendTransformedPathFigures(path->data.text, path->data.length, transform, inst);
    EmitDrawItem(inst, SO_PATHEND, 0, NULL);
}
