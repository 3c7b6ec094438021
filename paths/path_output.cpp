#include "path.h"

/* Placeholder until path output lands. */
void EmitPath(const PathRecord* path, const PageRecord* page, XpsInstance* inst) {
    (void)path;
    (void)page;
    (void)inst;
}
