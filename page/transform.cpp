#include "transform.h"

#include <math.h>

#include "../document/element_reader.h"
#include "../filter/memory.h"

TransformMatrix IdentityMatrix(void) {
    TransformMatrix identity = {1.0, 0.0, 0.0, 1.0, 0.0, 0.0};
    return identity;
}

int IsIdentityMatrix(const TransformMatrix* m) {
    return m->m11 == 1.0 && m->m12 == 0.0 && m->m21 == 0.0 && m->m22 == 1.0 && m->dx == 0.0 && m->dy == 0.0;
}

int16_t KeepTransform(TransformMatrix** slot, const TransformMatrix* matrix) {
    if (matrix == NULL || IsIdentityMatrix(matrix)) {
        Release(*slot);
        *slot = NULL;
        return XPS_OK;
    }
    if (*slot == NULL) *slot = (TransformMatrix*)AllocateZeroed(sizeof **slot);
    if (*slot == NULL) return XPS_NOMEMORY;
    **slot = *matrix;
    return XPS_OK;
}

TransformMatrix ComposeMatrices(const TransformMatrix* a, const TransformMatrix* b) {
    TransformMatrix c;
    c.m11 = a->m11 * b->m11 + a->m12 * b->m21;
    c.m12 = a->m11 * b->m12 + a->m12 * b->m22;
    c.m21 = a->m21 * b->m11 + a->m22 * b->m21;
    c.m22 = a->m21 * b->m12 + a->m22 * b->m22;
    c.dx = a->dx * b->m11 + a->dy * b->m21 + b->dx;
    c.dy = a->dx * b->m12 + a->dy * b->m22 + b->dy;
    return c;
}

void TransformPoint(const TransformMatrix* m, double x, double y, double* outX, double* outY) {
    *outX = m->m11 * x + m->m21 * y + m->dx;
    *outY = m->m12 * x + m->m22 * y + m->dy;
}

double VerticalScale(const TransformMatrix* m) { return sqrt(m->m21 * m->m21 + m->m22 * m->m22); }

/* Attribute values reach here with tabs and line breaks already made spaces. */
static uint32_t SkipSpaces(const char16_t* text, uint32_t at, uint32_t end) {
    while (at < end && text[at] == u' ') at++;
    return at;
}

int ParseMatrixText(const char16_t* text, uint32_t length, TransformMatrix* matrix) {
    if (text == NULL || length == 0) return 0;
    uint32_t end = length - 1, at = 0;
    double numbers[6];
    for (int i = 0; i < 6; i++) {
        /* Spaces around the numbers, at most one comma between them. */
        at = SkipSpaces(text, at, end);
        if (i > 0 && at < end && text[at] == u',') at = SkipSpaces(text, at + 1, end);
        uint16_t count = 0;
        if (at >= end || UTXMLGetDouble(text + at, &numbers[i], &count) != 0 || count == 0) return 0;
        if (!isfinite(numbers[i])) return 0;
        at += count;
    }
    if (SkipSpaces(text, at, end) != end) return 0;
    matrix->m11 = numbers[0];
    matrix->m12 = numbers[1];
    matrix->m21 = numbers[2];
    matrix->m22 = numbers[3];
    matrix->dx = numbers[4];
    matrix->dy = numbers[5];
    return 1;
}

int16_t ReadTransformProperty(void* readerState, ElementStack* stack, TransformMatrix* matrix, uint32_t* given) {
    int32_t depth = stack->depth;
    for (;;) {
        UTXMLTAG tag;
        int ended;
        int16_t result = ReadChildTag(readerState, stack, depth, &tag, &ended);
        if (result != 0 || ended) return result;
        if (IsXpsTag(&tag, TAG_MATRIXTRANSFORM)) {
            const char16_t* value = NULL;
            uint32_t length = 0;
            if (*given == 0 && UTXMLGetAttribute(readerState, UTXML_NS_XPS, "Matrix", &value, &length) == 0 &&
                ParseMatrixText(value, length, matrix))
                *given = 1;
        }
        result = SkipElement(readerState, stack);
        if (result != 0) return result;
    }
}
