/* Numbers of the markup as the host receives them. */
#ifndef XPS_FILTER_UNITS_H
#define XPS_FILTER_UNITS_H

#include <stdint.h>

/* A page coordinate or size as a 32-bit integer: truncated toward zero,
   saturated to the 32-bit range, NaN as 0 (markup may hold any double). */
static inline int32_t TruncateCoordinate(double value) {
    /* Every value of this range truncates into the 32-bit range; NaN is
       not in it. */
    if (value > -2147483649.0 && value < 2147483648.0) return (int32_t)value;
    if (!(value == value)) return 0;
    return value > 0.0 ? INT32_MAX : INT32_MIN;
}

#endif
