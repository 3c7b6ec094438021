/* A PathGeometry element turned into the abbreviated geometry text that the
   path interpreter draws: its Figures first, then each PathFigure as
   "M start", its segments as "L", "C", "Q" and "A" runs, and "Z" when it is
   closed. Number texts are copied as written. */
#ifndef XPS_PATHS_GEOMETRY_TEXT_H
#define XPS_PATHS_GEOMETRY_TEXT_H

#include "../filter/instance.h"

typedef struct GeometryText {
    char16_t* text;   /* zero-terminated; null while empty */
    uint32_t length;  /* units, counting the terminating zero; 0 while empty */
    uint32_t capacity;
    uint32_t fillRule; /* 0 not given, 1 EvenOdd, 2 NonZero */
    uint32_t transformGiven;
    TransformMatrix transform;
} GeometryText;

/* Called right after a PathGeometry start tag was pushed on the stack, the
   reader on its attributes; reads through its end tag. 0, -2 for a
   PathGeometry inside it, -102, 9, 15 or the reader's code. The text may be
   empty; whatever it holds, the caller releases it. */
int16_t BuildPathGeometry(GeometryText* geometry, void* readerState, ElementStack* stack, XpsInstance* inst);
void ReleaseGeometryText(GeometryText* geometry);

#endif
