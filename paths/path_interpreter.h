/* The interpreter of the abbreviated geometry text of a path's Data. */
#ifndef XPS_PATHS_PATH_INTERPRETER_H
#define XPS_PATHS_PATH_INTERPRETER_H

#include "../filter/instance.h"

/* A page coordinate as the host takes it: truncated toward zero, saturated to
   the 32-bit range, NaN as 0. */
static inline int32_t TruncateCoordinate(double value) {
    if (!(value == value)) return 0;
    if (value >= 2147483647.0) return INT32_MAX;
    if (value <= -2147483648.0) return INT32_MIN;
    return (int32_t)value;
}

/* Sends the moves, lines, curves and figure closes of the text (length units,
   counting its terminating zero) through SoEmitDrawItem, ending with a
   SoCloseFigure when the last figure is still open. Interpretation stops at
   the first syntax error, keeping what was sent before it. The work is
   bounded by the length of the text; nothing is allocated. */
void SendPathFigures(const char16_t* text, uint32_t length, XpsInstance* inst);

#endif
