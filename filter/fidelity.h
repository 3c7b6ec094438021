/* The fidelity flags of global option UT_OPTION_FIDELITY (their meaning is
   told in host/ut.h): drawing the page the way it looks instead of the plain
   model, each part switched on alone. */
#ifndef XPS_FILTER_FIDELITY_H
#define XPS_FILTER_FIDELITY_H

#include "instance.h"

#define FIDELITY_TRANSFORMS UT_FIDELITY_TRANSFORMS
#define FIDELITY_GEOMETRY UT_FIDELITY_GEOMETRY
#define FIDELITY_RESOURCES UT_FIDELITY_RESOURCES
#define FIDELITY_OPENFIGURES UT_FIDELITY_OPENFIGURES
#define FIDELITY_TEXTONLY UT_FIDELITY_TEXTONLY
#define FIDELITY_ALL \
    (FIDELITY_TRANSFORMS | FIDELITY_GEOMETRY | FIDELITY_RESOURCES | FIDELITY_OPENFIGURES | FIDELITY_TEXTONLY)

static inline int FidelityOn(const XpsInstance* inst, uint32_t flag) { return (inst->fidelity & flag) != 0; }

#endif
