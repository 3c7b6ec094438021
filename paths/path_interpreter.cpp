#include "path_interpreter.h"

#include <float.h>
#include <math.h>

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
    const char16_t* text;
    uint32_t at;
    uint32_t end;             /* units before the terminating zero */
    double x, y;              /* the current point */
    double startX, startY;    /* where the figure began */
    double controlX, controlY; /* second control point of the last C or S curve */
    char16_t previous;        /* the command of the last segment, for S */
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
    /* Inside the 32-bit range a truncation finds the nearest integer more
       cheaply than round(); it differs only at halves, far from any integer. */
    double nearest = fabs(value) < 2147483647.0 ? (double)(int64_t)(value + (value < 0.0 ? -0.5 : 0.5)) : round(value);
    return TruncateCoordinate(fabs(value - nearest) < 1e-7 ? nearest : value);
}

static SOPOINT ToSoPoint(const PathInterpreter* p, double x, double y) {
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

static void SendPoint(PathInterpreter* p, uint16_t code, double x, double y) {
    SOPOINT point = ToSoPoint(p, x, y);
    EmitDrawItem(p->inst, code, sizeof point, &point);
}

static void MoveTo(PathInterpreter* p, double x, double y) {
    p->x = p->startX = x;
    p->y = p->startY = y;
    p->figureOpen = 1;
    p->moveOwed = 0;
    SendPoint(p, SO_MOVETO, x, y);
}

/* Every segment: a figure closed by Z goes on from its start. */
static void BeginSegment(PathInterpreter* p) {
    if (p->moveOwed) MoveTo(p, p->startX, p->startY);
    p->figureOpen = 1;
}

static void LineTo(PathInterpreter* p, double x, double y) {
    BeginSegment(p);
    SendPoint(p, SO_LINETO, x, y);
    p->x = x;
    p->y = y;
}

static void CurveTo(PathInterpreter* p, PathPoint first, PathPoint second, PathPoint end) {
    BeginSegment(p);
    SOPOLYBEGIN begin = {SO_POLYBEZIER, 4};
    SOPOINT points[4] = {ToSoPoint(p, p->x, p->y), ToSoPoint(p, first.x, first.y),
                         ToSoPoint(p, second.x, second.y), ToSoPoint(p, end.x, end.y)};
    EmitDrawItem(p->inst, SO_POLYBEGIN, sizeof begin, &begin);
    EmitDrawItem(p->inst, SO_POLYPOINTS, sizeof points, points);
    EmitDrawItem(p->inst, SO_POLYEND, 0, NULL);
    p->x = end.x;
    p->y = end.y;
}

static void CloseFigure(PathInterpreter* p) {
    EmitDrawItem(p->inst, SO_CLOSEFIGURE, 0, NULL);
    p->figureOpen = 0;
    p->moveOwed = 1;
    p->x = p->startX;
    p->y = p->startY;
}

/* ---- Arcs ---- */

static PathPoint EllipsePoint(double cx, double cy, double rx, double ry, double cosPhi, double sinPhi,
                              double ux, double uy) {
    PathPoint point = {cx + rx * cosPhi * ux - ry * sinPhi * uy, cy + rx * sinPhi * ux + ry * cosPhi * uy};
    return point;
}

/* An elliptical arc from the current point, as cubic curves of at most 90
   degrees each (endpoint to centre form as in SVG 1.1, F.6.5 and F.6.6). */
static void ArcTo(PathInterpreter* p, double rx, double ry, double angle, int largeArc, int sweep, double x2,
                  double y2) {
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

/* Space, tab, LF and CR as bits of one mask. */
static int IsWhiteSpace(char16_t ch) { return ch <= u' ' && ((0x100002600ull >> ch) & 1) != 0; }
static int IsDigit(char16_t ch) { return ch >= u'0' && ch <= u'9'; }
static int StartsNumber(char16_t ch) { return IsDigit(ch) || ch == u'+' || ch == u'-' || ch == u'.'; }

static void SkipWhiteSpace(PathInterpreter* p) {
    uint32_t at = p->at;
    while (at < p->end && IsWhiteSpace(p->text[at])) at++;
    p->at = at;
}

static uint32_t SkipDigits(const PathInterpreter* p, uint32_t at) {
    while (at < p->end && IsDigit(p->text[at])) at++;
    return at;
}

/* Before a number other than a command's first: white space with at most one
   comma in it. */
static void SkipSeparator(PathInterpreter* p) {
    SkipWhiteSpace(p);
    if (p->at < p->end && p->text[p->at] == u',') {
        p->at++;
        SkipWhiteSpace(p);
    }
}

/* Powers of ten that are exact doubles. */
static const double PowersOfTen[23] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                       1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

/* Digits at the cursor into an integer of at most 19 significant places;
   *exact is cleared when more follow. */
static uint32_t GatherDigits(const PathInterpreter* p, uint32_t at, uint64_t* mantissa, int* places, int* scale,
                             int fraction, int* exact) {
    for (; at < p->end && IsDigit(p->text[at]); at++) {
        if (*places == 19) {
            *exact = 0;
            continue;
        }
        *mantissa = *mantissa * 10 + (uint64_t)(p->text[at] - u'0');
        if (*mantissa != 0) ++*places;
        *scale -= fraction;
    }
    return at;
}

/* [+-]?(digits[.digits]|.digits)([eE][+-]?digits)? at the cursor. 0 when
   there is none (a syntax error). A number without exponent whose digits
   make an integer of at most 53 bits, scaled by at most 10^-22, is worked out
   here: both are exact doubles, so the one division rounds correctly, as the
   number reader does; any other goes to the number reader. */
static int ReadNumber(PathInterpreter* p, double* value) {
    uint32_t at = p->at;
    int negative = 0;
    if (at < p->end && (p->text[at] == u'+' || p->text[at] == u'-')) negative = p->text[at++] == u'-';
    uint64_t mantissa = 0;
    int places = 0, scale = 0, exact = 1;
    uint32_t digitsEnd = GatherDigits(p, at, &mantissa, &places, &scale, 0, &exact);
    int whole = digitsEnd > at;
    at = digitsEnd;
    if (at + 1 < p->end && p->text[at] == u'.' && IsDigit(p->text[at + 1])) {
        at = GatherDigits(p, at + 1, &mantissa, &places, &scale, 1, &exact);
    } else if (!whole) {
        return 0;
    }
    if (at < p->end && (p->text[at] == u'e' || p->text[at] == u'E')) {
        uint32_t exponent = at + 1;
        if (exponent < p->end && (p->text[exponent] == u'+' || p->text[exponent] == u'-')) exponent++;
        uint32_t exponentEnd = SkipDigits(p, exponent);
        if (exponentEnd > exponent) {
            at = exponentEnd;
            exact = 0;
        }
    }
    if (exact && FLT_EVAL_METHOD == 0 && mantissa <= ((uint64_t)1 << 53) && scale >= -22) {
        double result = (double)mantissa / PowersOfTen[-scale];
        *value = negative ? -result : result;
    } else if (UTXMLGetDouble(p->text + p->at, value, NULL) != 0) {
        /* The number reader takes the same form; the extent found here stands. */
        return 0;
    }
    p->at = at;
    return 1;
}

/* The count numbers of one segment; 0 on a syntax error. */
static int ReadArguments(PathInterpreter* p, double* numbers, int count) {
    for (int i = 0; i < count; i++) {
        if (i == 0)
            SkipWhiteSpace(p);
        else
            SkipSeparator(p);
        if (!ReadNumber(p, numbers + i)) return 0;
    }
    return 1;
}

/* After a segment: 1 when another one of the same command follows, 0 when
   the next command may come, -1 on a comma that no number follows. */
static int MoreArguments(PathInterpreter* p) {
    SkipWhiteSpace(p);
    if (p->at < p->end && p->text[p->at] == u',') {
        p->at++;
        SkipWhiteSpace(p);
        return p->at < p->end && StartsNumber(p->text[p->at]) ? 1 : -1;
    }
    return p->at < p->end && StartsNumber(p->text[p->at]) ? 1 : 0;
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

/* One segment of a command with its numbers. */
static void DrawSegment(PathInterpreter* p, char16_t command, const double* n) {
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
            LineTo(p, baseX + n[0], p->y);
            break;
        case u'V': case u'v':
            LineTo(p, p->x, baseY + n[0]);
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
            char16_t last = p->previous;
            if (last == u'C' || last == u'c' || last == u'S' || last == u's') {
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
        case u'A': case u'a':
            ArcTo(p, n[0], n[1], n[2], n[3] != 0.0, n[4] != 0.0, baseX + n[5], baseY + n[6]);
            break;
        default: /* Z, z */
            CloseFigure(p);
            break;
    }
    p->previous = command;
}

/* Every command until the text ends or a syntax error stops it. Each turn
   consumes at least one unit, so this ends within the text's length. */
static void InterpretCommands(PathInterpreter* p) {
    SkipWhiteSpace(p);
    if (p->at < p->end && p->text[p->at] == u'F') {
        p->at++;
        SkipWhiteSpace(p);
        if (p->at >= p->end || (p->text[p->at] != u'0' && p->text[p->at] != u'1')) return;
        p->at++;
    }
    for (;;) {
        SkipWhiteSpace(p);
        if (p->at >= p->end) return;
        char16_t command = p->text[p->at];
        int count = ArgumentCount(command);
        if (count < 0) return;
        p->at++;
        if (count == 0) {
            DrawSegment(p, command, NULL);
            continue;
        }
        for (;;) {
            double numbers[7];
            if (!ReadArguments(p, numbers, count)) return;
            DrawSegment(p, command, numbers);
            if (command == u'M') command = u'L';
            if (command == u'm') command = u'l';
            int more = MoreArguments(p);
            if (more < 0) return;
            if (more == 0) break;
        }
    }
}

void SendPathFigures(const char16_t* text, uint32_t length, XpsInstance* inst) {
    SendTransformedPathFigures(text, length, NULL, inst);
}

void SendTransformedPathFigures(const char16_t* text, uint32_t length, const TransformMatrix* transform,
                                XpsInstance* inst) {
    PathInterpreter p = {};
    p.inst = inst;
    p.transform = transform;
    p.text = text;
    p.end = text != NULL && length > 0 ? length - 1 : 0;
    InterpretCommands(&p);
    if (p.figureOpen && !FidelityOn(inst, FIDELITY_OPENFIGURES)) EmitDrawItem(inst, SO_CLOSEFIGURE, 0, NULL);
}
