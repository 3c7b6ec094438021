/* Path elements, their geometry elements, and path drawing output. */
#ifndef XPS_PATHS_PATH_H
#define XPS_PATHS_PATH_H

#include "../filter/instance.h"
#include "../page/transform.h"

int16_t ParsePathElement(PageRecord* page, XpsInstance* inst);
/* With the geometry option the geometry that becomes the path's Data sets
   *geometryTransform to its own transform. */
int16_t ParsePathData(PathRecord* path, RenderTransform* geometryTransform, XpsInstance* inst);
int16_t ParsePathGeometry(PathRecord* path, RenderTransform* geometryTransform, XpsInstance* inst);
/* The item that begins each path of the page: the page's size as the host gets it. */
SOPATHBEGIN PathBeginItem(const PageRecord* page);
/* A path of the page, begun with the page's item, made once for all its paths. */
void EmitPagePath(const PathRecord* path, const PageRecord* page, const SOPATHBEGIN* pageBegin, XpsInstance* inst);
/* A path on its own. */
void EmitPath(const PathRecord* path, const PageRecord* page, XpsInstance* inst);

#endif
