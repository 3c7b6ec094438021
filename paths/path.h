/* Path elements, their geometry elements, and path drawing output. */
#ifndef XPS_PATHS_PATH_H
#define XPS_PATHS_PATH_H

#include "../filter/instance.h"

int16_t ParsePathElement(PageRecord* page, XpsInstance* inst);
int16_t ParsePathData(PathRecord* path, XpsInstance* inst);
int16_t ParsePathGeometry(PathRecord* path, XpsInstance* inst);
void EmitPath(const PathRecord* path, const PageRecord* page, XpsInstance* inst);

#endif
