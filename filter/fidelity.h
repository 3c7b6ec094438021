/* The fidelity flags of global option UT_OPTION_FIDELITY: drawing the page
   the way it looks instead of the plain model, each part switched on alone. */
#ifndef XPS_FILTER_FIDELITY_H
#define XPS_FILTER_FIDELITY_H

#include "instance.h"

#define FIDELITY_TRANSFORMS 1u /* render transforms of Canvas, Path and Glyphs */
#define FIDELITY_GEOMETRY 2u   /* Path.Data geometry elements */
#define FIDELITY_RESOURCES 4u  /* resource dictionaries and {StaticResource} references */
#define FIDELITY_ALL (FIDELITY_TRANSFORMS | FIDELITY_GEOMETRY | FIDELITY_RESOURCES)

static inline int FidelityOn(const XpsInstance* inst, uint32_t flag) { return (inst->fidelity & flag) != 0; }

#endif
