/* Render transforms: matrix arithmetic, the matrix text, and transform
   property elements (Canvas.RenderTransform, PathGeometry.Transform, ...). */
#ifndef XPS_PAGE_TRANSFORM_H
#define XPS_PAGE_TRANSFORM_H

#include "../filter/instance.h"

TransformMatrix IdentityMatrix(void);
int IsIdentityMatrix(const TransformMatrix* matrix);
/* The transform that applies first, then second. */
TransformMatrix ComposeMatrices(const TransformMatrix* first, const TransformMatrix* second);
void TransformPoint(const TransformMatrix* matrix, double x, double y, double* outX, double* outY);
/* How much the transform stretches a vertical unit: the size of upright text. */
double VerticalScale(const TransformMatrix* matrix);

/* An element's own render transform, while the element is read. */
typedef struct RenderTransform {
    uint32_t given;
    TransformMatrix matrix;
} RenderTransform;

/* Keeps the matrix in *slot, a heap copy made on first use; a null or an
   identity matrix releases it and leaves null. 0 or XPS_NOMEMORY. */
int16_t KeepTransform(TransformMatrix** slot, const TransformMatrix* matrix);

/* "m11,m12,m21,m22,dx,dy": 1 and the matrix when the text holds exactly six
   numbers, 0 (matrix untouched) otherwise. */
int ParseMatrixText(const char16_t* text, uint32_t length, TransformMatrix* matrix);

/* Called right after a transform property element's start tag was pushed;
   reads through its end tag. The first MatrixTransform with a readable
   Matrix sets *matrix and *given. 0 or the walk's failure code. */
int16_t ReadTransformProperty(void* readerState, ElementStack* stack, TransformMatrix* matrix, uint32_t* given);

#endif
