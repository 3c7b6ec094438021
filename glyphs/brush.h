/* Brushes and colour text. */
#ifndef XPS_GLYPHS_BRUSH_H
#define XPS_GLYPHS_BRUSH_H

#include "../filter/instance.h"

uint32_t ParseColorText(const char16_t* text, uint32_t length);
int16_t ReadSolidColorBrush(BrushRecord* brush, XpsInstance* inst);
int16_t ParseBrushProperty(BrushRecord* brush, XpsInstance* inst);

#endif
