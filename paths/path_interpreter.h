/* The interpreter of the abbreviated geometry text of a path's Data. */
#ifndef XPS_PATHS_PATH_INTERPRETER_H
#define XPS_PATHS_PATH_INTERPRETER_H

#include "../filter/instance.h"
#include "../filter/units.h"

/* Sends the moves, lines, curves and figure closes of the text (length units,
   counting its terminating zero) through SoEmitDrawItem, ending with a
   SoCloseFigure when the last figure is still open. Interpretation stops at
   the first syntax error, keeping what was sent before it; a text whose last
   unit is not the zero is not read. The work is bounded by the length of the
   text; nothing is allocated. */
void SendPathFigures(const char16_t* text, uint32_t length, XpsInstance* inst);
/* The same with every point put through the transform (null: none) before
   it is truncated. */
void SendTransformedPathFigures(const char16_t* text, uint32_t length, const TransformMatrix* transform,
                                XpsInstance* inst);

#endif
