#include "path_interpreter.h"

#include <float.h>
#include <math.h>
#include <stddef.h>

#include "../filter/fidelity.h"
#include "../filter/output.h"

/*
 * The abbreviated geometry syntax: an optional fill rule (F0 or F1), then
 * commands M L H V C Q S A Z, upper case absolute, lower case relative to the
 * current point. A command repeats while numbers follow it; pairs after a
 * move are lines. Numbers are separated by white space, one comma, or
 * nothing where a sign starts the next one.
 *
 * Points are kept as doubles and truncated only when an item is sent, so
 * relative commands do not pile up rounding error.
 */

#define HALF_PI 1.57079632679489661923

typedef struct PathInterpreter {
    XpsInstance* inst;
    const TransformMatrix* transform; /* null: points go out as the text gives them */
    double x, y;              /* the current point */
    double startX, startY;    /* where the figure began */
    double controlX, controlY; /* second control point of the last C or S curve */
    /* The current point and the figure's start as they were sent: a curve
       starts at the one, a figure closed by Z goes on from the other, and
       without a transform an H or V line keeps the coordinate it does not
       change, none of them truncated again. */
    SOPOINT point, startPoint;
    int figureOpen;
    int moveOwed;             /* after Z: the next segment starts with a move to the figure's start */
} PathInterpreter;

typedef struct PathPoint {
    double x, y;
} PathPoint;

/* ---- Items ---- */

/* Truncation of the value the text means: binary rounding may leave a sum
   of decimals or an arc point a hair below an integer (0.1 added ten times),
   and such a value counts as the integer. */
static int32_t PointCoordinate(double value) {
    /* Inside the 32-bit range the distances from the truncated value and to
       the next integer away from zero are exact, and only a value within
       1e-7 short of that integer moves. */
    if (fabs(value) < 2147483647.0) {
        int32_t whole = (int32_t)value;
        double rest = value - whole;
        if (fabs(rest) > 0.5 && 1.0 - fabs(rest) < 1e-7) return rest > 0.0 ? whole + 1 : whole - 1;
        return whole;
    }
    /* Out there a double is an integer or at least 2^-22 from one, so the
       plain truncation, saturating, stands; NaN gives 0. */
    return TruncateCoordinate(value);
}

static inline SOPOINT ToSoPoint(const PathInterpreter* p, double x, double y) {
    if (p->transform != NULL) {
        const TransformMatrix* m = p->transform;
        double tx = m->m11 * x + m->m21 * y + m->dx;
        double ty = m->m12 * x + m->m22 * y + m->dy;
        x = tx;
        y = ty;
    }
    SOPOINT point = {PointCoordinate(x), PointCoordinate(y)};
    return point;
}

static inline void SendPoint(PathInterpreter* p, uint16_t code, SOPOINT point) {
    p->point = point;
    EmitDrawItem(p->inst, code, sizeof point, &point);
}

static void MoveTo(PathInterpreter* p, double x, double y) {
    p->x = p->startX = x;
    p->y = p->startY = y;
    p->figureOpen = 1;
    p->moveOwed = 0;
    p->startPoint = ToSoPoint(p, x, y);
    SendPoint(p, SO_MOVETO, p->startPoint);
}

/* Every segment: a figure closed by Z goes on from its start, which is
   the current point again. */
static inline void BeginSegment(PathInterpreter* p) {
    if (p->moveOwed) {
        p->moveOwed = 0;
        SendPoint(p, SO_MOVETO, p->startPoint);
    }
    p->figureOpen = 1;
}

static void LineTo(PathInterpreter* p, double x, double y) {
    BeginSegment(p);
    SendPoint(p, SO_LINETO, ToSoPoint(p, x, y));
    p->x = x;
    p->y = y;
}

/* H and V: a line along one axis from the current point. */
static void HorizontalLineTo(PathInterpreter* p, double x) {
    if (p->transform != NULL) {
        LineTo(p, x, p->y);
        return;
    }
    BeginSegment(p);
    SOPOINT point = {PointCoordinate(x), p->point.y};
    SendPoint(p, SO_LINETO, point);
    p->x = x;
}

static void VerticalLineTo(PathInterpreter* p, double y) {
    if (p->transform != NULL) {
        LineTo(p, p->x, y);
        return;
    }
    BeginSegment(p);
    SOPOINT point = {p->point.x, PointCoordinate(y)};
    SendPoint(p, SO_LINETO, point);
    p->y = y;
}

static void CurveTo(PathInterpreter* p, PathPoint first, PathPoint second, PathPoint end) {
    BeginSegment(p);
    SOPOLYBEGIN begin = {SO_POLYBEZIER, 4};
    SOPOINT points[4] = {p->point, ToSoPoint(p, first.x, first.y), ToSoPoint(p, second.x, second.y),
                         ToSoPoint(p, end.x, end.y)};
    EmitDrawItem(p->inst, SO_POLYBEGIN, sizeof begin, &begin);
    EmitDrawItem(p->inst, SO_POLYPOINTS, sizeof points, points);
    EmitDrawItem(p->inst, SO_POLYEND, 0, NULL);
    p->point = points[3];
    p->x = end.x;
    p->y = end.y;
}

static void CloseFigure(PathInterpreter* p) {
    EmitDrawItem(p->inst, SO_CLOSEFIGURE, 0, NULL);
    p->figureOpen = 0;
    p->moveOwed = 1;
    p->x = p->startX;
    p->y = p->startY;
    p->point = p->startPoint;
}

/* ---- Arcs ---- */

static PathPoint EllipsePoint(double cx, double cy, double rx, double ry, double cosPhi, double sinPhi,
                              double ux, double uy) {
    PathPoint point = {cx + rx * cosPhi * ux - ry * sinPhi * uy, cy + rx * sinPhi * ux + ry * cosPhi * uy};
    return point;
}

/* An elliptical arc from the current point, as cubic curves of at most 90
   degrees each (endpoint to centre form as in SVG 1.1, F.6.5 and F.6.6).
   Out of line: inline, the rare arc crowds the code of the common
   commands. */
__attribute__((noinline)) static void ArcTo(PathInterpreter* p, double rx, double ry, double angle, int largeArc,
                                            int sweep, double x2, double y2) {
    double x1 = p->x, y1 = p->y;
    if (x1 == x2 && y1 == y2) return;
    rx = fabs(rx);
    ry = fabs(ry);
    if (rx == 0.0 || ry == 0.0) {
        LineTo(p, x2, y2);
        return;
    }
    double phi = angle * (HALF_PI / 90.0);
    double cosPhi = cos(phi), sinPhi = sin(phi);
    double dx = (x1 - x2) / 2.0, dy = (y1 - y2) / 2.0;
    double x1p = cosPhi * dx + sinPhi * dy;
    double y1p = -sinPhi * dx + cosPhi * dy;

    /* Radii too small to reach the end point grow until they just do; the
       centre is then the chord's midpoint. */
    double lambda = x1p * x1p / (rx * rx) + y1p * y1p / (ry * ry);
    double coefficient = 0.0;
    if (lambda > 1.0) {
        double scale = sqrt(lambda);
        rx *= scale;
        ry *= scale;
    } else {
        coefficient = sqrt(1.0 / lambda - 1.0);
    }
    if ((largeArc != 0) == (sweep != 0)) coefficient = -coefficient;
    double cxp = coefficient * rx * y1p / ry;
    double cyp = -coefficient * ry * x1p / rx;
    double cx = cosPhi * cxp - sinPhi * cyp + (x1 + x2) / 2.0;
    double cy = sinPhi * cxp + cosPhi * cyp + (y1 + y2) / 2.0;

    double theta = atan2((y1p - cyp) / ry, (x1p - cxp) / rx);
    double sweepAngle = atan2((-y1p - cyp) / ry, (-x1p - cxp) / rx) - theta;
    if (sweep && sweepAngle < 0.0) sweepAngle += 4.0 * HALF_PI;
    if (!sweep && sweepAngle > 0.0) sweepAngle -= 4.0 * HALF_PI;

    /* Numbers too large for the geometry: the end point is still reached. */
    if (!isfinite(cx) || !isfinite(cy) || !isfinite(rx) || !isfinite(ry) || !isfinite(sweepAngle) ||
        !isfinite(cosPhi) || !isfinite(sinPhi)) {
        LineTo(p, x2, y2);
        return;
    }

    int segments = (int)ceil(fabs(sweepAngle) / HALF_PI - 1e-9);
    if (segments < 1) segments = 1;
    if (segments > 4) segments = 4;
    double step = sweepAngle / segments;
    double handle = 4.0 / 3.0 * tan(step / 4.0);
    for (int i = 0; i < segments; i++) {
        double a0 = theta + step * i, a1 = a0 + step;
        double cos0 = cos(a0), sin0 = sin(a0), cos1 = cos(a1), sin1 = sin(a1);
        PathPoint first = EllipsePoint(cx, cy, rx, ry, cosPhi, sinPhi, cos0 - handle * sin0, sin0 + handle * cos0);
        PathPoint second = EllipsePoint(cx, cy, rx, ry, cosPhi, sinPhi, cos1 + handle * sin1, sin1 - handle * cos1);
        PathPoint end = EllipsePoint(cx, cy, rx, ry, cosPhi, sinPhi, cos1, sin1);
        if (i == segments - 1) end.x = x2, end.y = y2;
        CurveTo(p, first, second, end);
    }
}

/* ---- Text ---- */

/* The text is scanned with a pointer to the next unit; every reader returns
   where it stopped. The text ends with a zero unit, which no reader takes,
   so every scan stops there without a bound of its own, as it stops at any
   other unit it does not take. */

/* Space, tab, LF and CR as bits of one mask. */
static int IsWhiteSpace(char16_t ch) { return ch <= u' ' && ((0x100002600ull >> ch) & 1) != 0; }
static int IsDigit(char16_t ch) { return ch >= u'0' && ch <= u'9'; }
static int StartsNumber(char16_t ch) { return IsDigit(ch) || ch == u'+' || ch == u'-' || ch == u'.'; }
/* After the whole digits of a number: a fraction or an exponent may follow. */
static int ContinuesNumber(char16_t ch) { return ch == u'.' || ch == u'e' || ch == u'E'; }

/* The space, by far the most common, is tested first. */
static const char16_t* SkipWhiteSpace(const char16_t* at) {
    while (*at == u' ' || IsWhiteSpace(*at)) at++;
    return at;
}

static const char16_t* SkipDigits(const char16_t* at) {
    while (IsDigit(*at)) at++;
    return at;
}

/* Before a number other than a command's first: white space with at most one
   comma in it. */
static const char16_t* SkipSeparator(const char16_t* at) {
    at = SkipWhiteSpace(at);
    if (*at == u',') at = SkipWhiteSpace(at + 1);
    return at;
}

/* Powers of ten that are exact doubles. */
static const double PowersOfTen[23] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                       1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

/* The digits at the cursor appended to the mantissa; it wraps around beyond
   19 digits. */
static const char16_t* GatherDigits(const char16_t* at, uint64_t* mantissa) {
    uint64_t value = *mantissa;
    for (;; at++) {
        unsigned digit = (unsigned)*at - u'0';
        if (digit > 9) break;
        value = value * 10 + digit;
    }
    *mantissa = value;
    return at;
}

/* The digits of a number longer than 19 digits (the point among them
   skipped) as one integer; 0 when more than 19 places follow its leading
   zeros, so that it does not fit. */
static int GatherLongMantissa(const char16_t* at, const char16_t* end, uint64_t* mantissa) {
    uint64_t value = 0;
    int places = 0;
    for (; at < end; at++) {
        if (*at == u'.') continue;
        if (places == 19) return 0;
        value = value * 10 + (uint64_t)(*at - u'0');
        if (value != 0) places++;
    }
    *mantissa = value;
    return 1;
}

/* [+-]?(digits[.digits]|.digits)([eE][+-]?digits)? at the cursor: the end of
   it, or null when there is none (a syntax error). A number without exponent
   whose digits make an integer of at most 53 bits, scaled by at most 10^-22,
   is worked out here: both are exact doubles, so the one division rounds
   correctly, as the number reader does; any other goes to the number reader. */
static const char16_t* ReadNumber(const char16_t* at, double* value) {
    const char16_t* start = at;
    int negative = 0;
    if (*at == u'+' || *at == u'-') negative = *at++ == u'-';
    /* At most 19 digits cannot wrap around; longer ones are gathered again. */
    uint64_t mantissa = 0;
    const char16_t* digits = at;
    at = GatherDigits(at, &mantissa);
    ptrdiff_t places = at - digits, fraction = 0;
    /* The common whole number of at most 15 digits is an exact double. */
    if (places > 0 && places <= 15 && FLT_EVAL_METHOD == 0 && !ContinuesNumber(*at)) {
        double result = (double)(int64_t)mantissa;
        *value = negative ? -result : result;
        return at;
    }
    if (*at == u'.' && IsDigit(at[1])) {
        const char16_t* fractionDigits = ++at;
        at = GatherDigits(at, &mantissa);
        fraction = at - fractionDigits;
    } else if (places == 0) {
        return NULL;
    }
    int exact = places + fraction <= 19 || GatherLongMantissa(digits, at, &mantissa);
    if (*at == u'e' || *at == u'E') {
        const char16_t* exponent = at + 1;
        if (*exponent == u'+' || *exponent == u'-') exponent++;
        const char16_t* exponentEnd = SkipDigits(exponent);
        if (exponentEnd > exponent) {
            at = exponentEnd;
            exact = 0;
        }
    }
    if (exact && FLT_EVAL_METHOD == 0 && mantissa <= ((uint64_t)1 << 53) && fraction <= 22) {
        double result = (double)mantissa / PowersOfTen[fraction];
        *value = negative ? -result : result;
    } else if (UTXMLGetDouble(start, value, NULL) != 0) {
        /* The number reader takes the same form; the extent found here stands. */
        return NULL;
    }
    return at;
}

/* The count numbers of one segment from a unit that is no white space: the
   end of the last, or null on a syntax error. */
static const char16_t* ReadArguments(const char16_t* at, double* numbers, int count) {
    for (int i = 0; i < count; i++) {
        if (i > 0) at = SkipSeparator(at);
        at = ReadNumber(at, numbers + i);
        if (at == NULL) break;
    }
    return at;
}

static int ArgumentCount(char16_t command) {
    switch (command) {
        case u'M': case u'm': case u'L': case u'l': return 2;
        case u'H': case u'h': case u'V': case u'v': return 1;
        case u'C': case u'c': return 6;
        case u'Q': case u'q': case u'S': case u's': return 4;
        case u'A': case u'a': return 7;
        case u'Z': case u'z': return 0;
        default: return -1;
    }
}

/* One segment of a command with its numbers; previous is the command of
   the segment before, for S. */
static void DrawSegment(PathInterpreter* p, char16_t command, char16_t previous, const double* n) {
    int relative = command >= u'a';
    double baseX = relative ? p->x : 0.0, baseY = relative ? p->y : 0.0;
    switch (command) {
        case u'M': case u'm':
            MoveTo(p, baseX + n[0], baseY + n[1]);
            break;
        case u'L': case u'l':
            LineTo(p, baseX + n[0], baseY + n[1]);
            break;
        case u'H': case u'h':
            HorizontalLineTo(p, baseX + n[0]);
            break;
        case u'V': case u'v':
            VerticalLineTo(p, baseY + n[0]);
            break;
        case u'C': case u'c': {
            PathPoint first = {baseX + n[0], baseY + n[1]}, second = {baseX + n[2], baseY + n[3]};
            PathPoint end = {baseX + n[4], baseY + n[5]};
            CurveTo(p, first, second, end);
            p->controlX = second.x;
            p->controlY = second.y;
            break;
        }
        case u'S': case u's': {
            PathPoint first = {p->x, p->y};
            if (previous == u'C' || previous == u'c' || previous == u'S' || previous == u's') {
                first.x = 2.0 * p->x - p->controlX;
                first.y = 2.0 * p->y - p->controlY;
            }
            PathPoint second = {baseX + n[0], baseY + n[1]}, end = {baseX + n[2], baseY + n[3]};
            CurveTo(p, first, second, end);
            p->controlX = second.x;
            p->controlY = second.y;
            break;
        }
        case u'Q': case u'q': {
            /* The cubic that draws the same curve. */
            double qx = baseX + n[0], qy = baseY + n[1];
            PathPoint end = {baseX + n[2], baseY + n[3]};
            PathPoint first = {p->x + 2.0 / 3.0 * (qx - p->x), p->y + 2.0 / 3.0 * (qy - p->y)};
            PathPoint second = {end.x + 2.0 / 3.0 * (qx - end.x), end.y + 2.0 / 3.0 * (qy - end.y)};
            CurveTo(p, first, second, end);
            break;
        }
        default: /* A, a */
            ArcTo(p, n[0], n[1], n[2], n[3] != 0.0, n[4] != 0.0, baseX + n[5], baseY + n[6]);
            break;
    }
}

/* After a segment: the next number when one follows (the segment repeats),
   else the next command; null for a comma that no number follows. */
static inline const char16_t* SkipSegmentEnd(const char16_t* at, int* repeats) {
    at = SkipWhiteSpace(at);
    if (*at == u',') {
        at = SkipWhiteSpace(at + 1);
        *repeats = StartsNumber(*at);
        return *repeats ? at : NULL;
    }
    *repeats = StartsNumber(*at);
    return at;
}

/* Every command until the text ends or a syntax error stops it, from a
   unit that is no white space. Each turn consumes at least one unit, so
   this ends within the text's length. White space is skipped after each
   token, so every turn starts at the end or at a unit that is none. */
static void InterpretCommands(PathInterpreter* p, const char16_t* at) {
    char16_t previous = 0;
    for (;;) {
        char16_t command = *at;
        int count = ArgumentCount(command);
        if (count < 0) return; /* the end, too */
        at = SkipWhiteSpace(at + 1);
        if (count == 0) {
            CloseFigure(p);
            previous = command;
            continue;
        }
        for (;;) {
            double numbers[7];
            at = ReadArguments(at, numbers, count);
            if (at == NULL) return;
            DrawSegment(p, command, previous, numbers);
            previous = command;
            if (command == u'M') command = u'L';
            if (command == u'm') command = u'l';
            /* Another segment of the same command follows when a number
               does; a comma that no number follows is an error. */
            int repeats;
            at = SkipSegmentEnd(at, &repeats);
            if (at == NULL) return;
            if (!repeats) break;
        }
    }
}

/* ---- The common text ---- */

/* Most texts are absolute moves, lines and closes, drawn without a
   transform, and most of their numbers are whole. Such a number is its own
   coordinate, with nothing to truncate; while all of them are, the current
   point and the figure's start, as doubles, are the points sent. So one
   loop takes these commands keeping its state in locals: first keeping
   only the points, and from the first number that is not whole on (its
   segment read again) the doubles too. At a command it does not take it
   hands over to InterpretCommands with the state that loop would have;
   none of these commands is a curve that an S reflects. */

/* The readers below keep the unit at the cursor beside it (in *unit), so
   that the unit that ends a number or a run of white space is tested as it
   was read, not loaded again. */

static inline const char16_t* SkipWhiteSpaceAt(const char16_t* at, char16_t* unit) {
    if (*unit != u' ' && !IsWhiteSpace(*unit)) return at;
    at = SkipWhiteSpace(at + 1);
    *unit = *at;
    return at;
}

static inline const char16_t* SkipSeparatorAt(const char16_t* at, char16_t* unit) {
    at = SkipWhiteSpaceAt(at, unit);
    if (*unit == u',') {
        *unit = at[1];
        at = SkipWhiteSpaceAt(at + 1, unit);
    }
    return at;
}

/* The digits at the cursor as a whole number of at most nine digits: the
   end of them, or null for none, more, or a fraction or exponent after
   them (which ReadCoordinate then takes). The first three come from fixed
   places, which the common short numbers end within. */
static inline const char16_t* ReadWholeDigits(const char16_t* at, uint32_t* value, char16_t* unit) {
    unsigned digit = (unsigned)at[0] - u'0';
    if (digit > 9) return NULL;
    uint32_t whole = digit;
    ptrdiff_t places = 1;
    digit = (unsigned)at[1] - u'0';
    if (digit <= 9) {
        whole = whole * 10 + digit;
        places = 2;
        digit = (unsigned)at[2] - u'0';
        if (digit <= 9) {
            whole = whole * 10 + digit; /* wraps beyond nine digits, which are not taken */
            for (places = 3; (digit = (unsigned)at[places] - u'0') <= 9; places++) whole = whole * 10 + digit;
            if (places > 9) return NULL;
        }
    }
    /* The unit after the digits, as digit holds it: the separators first,
       then '.', 'e' or 'E'. */
    char16_t after = (char16_t)(digit + u'0');
    if (after != u' ' && after != u',' && (after == u'.' || (after | 0x20) == u'e')) return NULL;
    *unit = after;
    *value = whole;
    return at + places;
}

/* [-]digits at the cursor, as ReadWholeDigits takes them; the sign is
   looked for only where no digit starts the number. The value is the one
   ReadNumber gives, and 0 plus it, as an absolute command adds it, is
   never -0. */
static inline const char16_t* ReadWholeNumber(const char16_t* at, int32_t* value, char16_t* unit) {
    uint32_t whole = 0;
    const char16_t* end = ReadWholeDigits(at, &whole, unit);
    if (__builtin_expect(end == NULL, 0)) {
        if (*at != u'-') return NULL;
        end = ReadWholeDigits(at + 1, &whole, unit);
        whole = 0u - whole;
    }
    *value = (int32_t)whole;
    return end;
}

/* A coordinate of an absolute command in a form the reader below does not
   take: its double as DrawSegment works it out and its truncation, or null
   on a syntax error. Out of line, as the rarer case. */
__attribute__((noinline)) static const char16_t* ReadOtherCoordinate(const char16_t* at, int32_t* point,
                                                                     double* exact) {
    double value;
    at = ReadNumber(at, &value);
    if (at == NULL) return NULL;
    *exact = 0.0 + value;
    *point = PointCoordinate(*exact);
    return at;
}

/* A coordinate of an absolute command at the cursor, its double too, as
   DrawSegment works them out. [-]digits[.digits] of at most 15 digits in
   all and no exponent after them are taken here: the digits make an exact
   double and so does the power of ten, and the one division is the one
   ReadNumber does; a whole number of at most nine digits is its own
   point. Any other number goes to ReadNumber. */
static inline const char16_t* ReadCoordinate(const char16_t* at, int32_t* point, double* exact) {
    const char16_t* start = at;
    int negative = *at == u'-';
    at += negative;
    uint64_t mantissa = 0; /* wraps beyond 19 digits, which are not taken */
    ptrdiff_t places = 0, fraction = 0;
    /* The first two whole digits come from fixed places. */
    unsigned digit = (unsigned)at[0] - u'0';
    if (digit <= 9) {
        mantissa = digit;
        places = 1;
        digit = (unsigned)at[1] - u'0';
        if (digit <= 9) {
            mantissa = mantissa * 10 + digit;
            for (places = 2; (digit = (unsigned)at[places] - u'0') <= 9; places++) mantissa = mantissa * 10 + digit;
        }
    }
    at += places;
    if (digit == (unsigned)(u'.' - u'0') && IsDigit(at[1])) {
        const char16_t* fractionDigits = ++at;
        for (; (digit = (unsigned)*at - u'0') <= 9; at++) mantissa = mantissa * 10 + digit;
        fraction = at - fractionDigits;
    }
    if ((size_t)(places + fraction) - 1 > 14 || (digit | 0x20) == u'e' - u'0')
        return ReadOtherCoordinate(start, point, exact);
    if (fraction == 0 && places <= 9) {
        *point = (int32_t)(negative ? 0u - (uint32_t)mantissa : (uint32_t)mantissa);
        *exact = *point;
        return at;
    }
    double value = (double)mantissa / PowersOfTen[fraction];
    *exact = 0.0 + (negative ? -value : value);
    *point = PointCoordinate(*exact);
    return at;
}

/* SkipSegmentEnd with the unit at the cursor in *unit. */
static inline const char16_t* SkipSegmentEndAt(const char16_t* at, char16_t* unit, int* repeats) {
    at = SkipWhiteSpaceAt(at, unit);
    if (*unit == u',') {
        *unit = at[1];
        at = SkipWhiteSpaceAt(at + 1, unit);
        *repeats = StartsNumber(*unit);
        return *repeats ? at : NULL;
    }
    *repeats = StartsNumber(*unit);
    return at;
}

/* Past a command and the white space after it; the unit there in *unit
   unless keepsDoubles. */
static inline const char16_t* SkipCommandSpace(const char16_t* at, char16_t* unit, const int keepsDoubles) {
    at = SkipWhiteSpace(at + 1);
    if (!keepsDoubles) *unit = *at;
    return at;
}

/* Where the figure is: none yet, open, or closed by Z, when the next
   segment starts with a move to its start. */
enum { FIGURE_NONE, FIGURE_OPEN, FIGURE_CLOSED };

/* The points of the loop below: the current point and the figure's start
   as sent, and the doubles they were truncated from. */
typedef struct AbsolutePoints {
    SOPOINT point, start;
    double x, y, startX, startY;
} AbsolutePoints;

/* The points while all numbers have been whole: the doubles are the points. */
static inline AbsolutePoints WholePoints(SOPOINT point, SOPOINT start) {
    AbsolutePoints points = {point, start, (double)point.x, (double)point.y, (double)start.x, (double)start.y};
    return points;
}

/* InterpretCommands at a command, from the state the loop below has; the
   figure open at the end or not. */
__attribute__((noinline)) static int HandOver(XpsInstance* inst, const char16_t* at, const AbsolutePoints* points,
                                              int figure) {
    PathInterpreter p = {};
    p.inst = inst;
    p.x = points->x;
    p.y = points->y;
    p.startX = points->startX;
    p.startY = points->startY;
    p.point = points->point;
    p.startPoint = points->start;
    p.figureOpen = figure == FIGURE_OPEN;
    p.moveOwed = figure == FIGURE_CLOSED;
    InterpretCommands(&p, at);
    return p.figureOpen;
}

/* The same while all numbers have been whole: the doubles are the points. */
__attribute__((noinline)) static int HandOverWhole(XpsInstance* inst, const char16_t* at, SOPOINT point,
                                                   SOPOINT start, int figure) {
    AbsolutePoints points = WholePoints(point, start);
    return HandOver(inst, at, &points, figure);
}

static inline void SendItemPoint(XpsInstance* inst, uint16_t code, SOPOINT point) {
    EmitDrawItem(inst, code, sizeof point, &point);
}

static int SendFractionFigures(XpsInstance* inst, const char16_t* at, char16_t command, SOPOINT point,
                               SOPOINT start, int figure);

/* The figures from a unit that is no white space: a command, or with
   command given the first number of one of its segments. Whole numbers
   only without keepsDoubles, whose doubles are then the points; with it
   any number, the doubles kept in *points. The figure open at the end or
   not. Inlined into the two loops, each with its own keepsDoubles. */
__attribute__((always_inline)) static inline int SendAbsoluteFigures(XpsInstance* inst, const char16_t* at,
                                                                     char16_t command, SOPOINT point, SOPOINT start,
                                                                     int figure, AbsolutePoints* points,
                                                                     const int keepsDoubles) {
    int repeats;
    /* The unit at the cursor, kept only by the loop for whole numbers: the
       other one has more to keep in registers. */
    char16_t unit = keepsDoubles ? 0 : *at;
    for (;;) {
        if (command == 0) {
            command = keepsDoubles ? *at : unit;
            switch (command) {
                case 0: /* the end */
                    return figure == FIGURE_OPEN;
                case u'Z':
                    EmitDrawItem(inst, SO_CLOSEFIGURE, 0, NULL);
                    figure = FIGURE_CLOSED;
                    point = start;
                    if (keepsDoubles) {
                        points->x = points->startX;
                        points->y = points->startY;
                    }
                    at = SkipCommandSpace(at, &unit, keepsDoubles);
                    command = 0;
                    continue;
                case u'M': case u'L': case u'H': case u'V':
                    at = SkipCommandSpace(at, &unit, keepsDoubles);
                    break;
                default:
                    if (!keepsDoubles) return HandOverWhole(inst, at, point, start, figure);
                    points->point = point;
                    points->start = start;
                    return HandOver(inst, at, points, figure);
            }
        }
        const char16_t* next;
        if (command == u'M') {
            SOPOINT to;
            if (keepsDoubles) {
                double x, y;
                next = ReadCoordinate(at, &to.x, &x);
                if (next != NULL) next = ReadCoordinate(SkipSeparator(next), &to.y, &y);
                if (next == NULL) return figure == FIGURE_OPEN; /* a syntax error */
                points->x = points->startX = x;
                points->y = points->startY = y;
            } else {
                next = ReadWholeNumber(at, &to.x, &unit);
                if (next != NULL) next = ReadWholeNumber(SkipSeparatorAt(next, &unit), &to.y, &unit);
                if (next == NULL) return SendFractionFigures(inst, at, command, point, start, figure);
            }
            point = start = to;
            figure = FIGURE_OPEN;
            SendItemPoint(inst, SO_MOVETO, to);
            at = keepsDoubles ? SkipSegmentEnd(next, &repeats) : SkipSegmentEndAt(next, &unit, &repeats);
            if (at == NULL) return 1; /* a comma that no number follows */
            command = repeats ? u'L' : 0; /* pairs after a move are lines */
            if (command == 0) continue;
        }
        for (;;) {
            SOPOINT to = point;
            if (keepsDoubles) {
                double x = points->x, y = points->y;
                if (command == u'H') {
                    next = ReadCoordinate(at, &to.x, &x);
                } else if (command == u'V') {
                    next = ReadCoordinate(at, &to.y, &y);
                } else {
                    next = ReadCoordinate(at, &to.x, &x);
                    if (next != NULL) next = ReadCoordinate(SkipSeparator(next), &to.y, &y);
                }
                if (next == NULL) return figure == FIGURE_OPEN; /* a syntax error */
                points->x = x;
                points->y = y;
            } else {
                if (command == u'H') {
                    next = ReadWholeNumber(at, &to.x, &unit);
                } else if (command == u'V') {
                    next = ReadWholeNumber(at, &to.y, &unit);
                } else {
                    next = ReadWholeNumber(at, &to.x, &unit);
                    if (next != NULL) next = ReadWholeNumber(SkipSeparatorAt(next, &unit), &to.y, &unit);
                }
                if (next == NULL) return SendFractionFigures(inst, at, command, point, start, figure);
            }
            if (figure == FIGURE_CLOSED) SendItemPoint(inst, SO_MOVETO, start);
            figure = FIGURE_OPEN;
            point = to;
            SendItemPoint(inst, SO_LINETO, to);
            at = keepsDoubles ? SkipSegmentEnd(next, &repeats) : SkipSegmentEndAt(next, &unit, &repeats);
            if (at == NULL) return 1; /* a comma that no number follows */
            if (!repeats) break;
        }
        command = 0;
    }
}

/* From the segment whose numbers are not all whole on: the doubles, so far
   the points, are kept from here. */
__attribute__((noinline)) static int SendFractionFigures(XpsInstance* inst, const char16_t* at, char16_t command,
                                                         SOPOINT point, SOPOINT start, int figure) {
    AbsolutePoints points = WholePoints(point, start);
    return SendAbsoluteFigures(inst, at, command, point, start, figure, &points, 1);
}

__attribute__((always_inline)) static inline int SendWholeNumberFigures(XpsInstance* inst, const char16_t* at) {
    SOPOINT origin = {0, 0};
    return SendAbsoluteFigures(inst, at, 0, origin, origin, FIGURE_NONE, NULL, 0);
}

/* The figures of the text: the figure open at the end or not. */
__attribute__((always_inline)) static inline int InterpretText(const char16_t* at, const TransformMatrix* transform, XpsInstance* inst) {
    at = SkipWhiteSpace(at);
    if (*at == u'F') {
        at = SkipWhiteSpace(at + 1);
        if (*at != u'0' && *at != u'1') return 0;
        at = SkipWhiteSpace(at + 1);
    }
    if (transform == NULL) return SendWholeNumberFigures(inst, at);
    PathInterpreter p = {};
    p.inst = inst;
    p.transform = transform;
    /* A text that does not begin with a move starts from the origin. */
    p.point = p.startPoint = ToSoPoint(&p, 0.0, 0.0);
    InterpretCommands(&p, at);
    return p.figureOpen;
}

void SendPathFigures(const char16_t* text, uint32_t length, XpsInstance* inst) {
    SendTransformedPathFigures(text, length, NULL, inst);
}

void SendTransformedPathFigures(const char16_t* text, uint32_t length, const TransformMatrix* transform,
                                XpsInstance* inst) {
    int figureOpen = text != NULL && length > 0 && text[length - 1] == 0 && InterpretText(text, transform, inst);
    if (figureOpen && !FidelityOn(inst, FIDELITY_OPENFIGURES)) EmitDrawItem(inst, SO_CLOSEFIGURE, 0, NULL);
}
