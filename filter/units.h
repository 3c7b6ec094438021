/* Numbers of the markup as the host receives them. */
#ifndef XPS_FILTER_UNITS_H
#define XPS_FILTER_UNITS_H

#include <stdint.h>

/* A page coordinate or size as a 32-bit integer: truncated toward zero,
   saturated to the 32-bit range, NaN as 0 (markup may hold any double). */
static inline int32_t TruncateCoordinate(double value) {
    if (!(value == value)) return 0;
    if (value >= 2147483647.0) return INT32_MAX;
    if (value <= -2147483648.0) return INT32_MIN;
    return (int32_t)value;
}

#endif
