/* The fonts defined to the host in one stream. */
#ifndef XPS_FONTS_FONT_TABLE_H
#define XPS_FONTS_FONT_TABLE_H

#include "../filter/instance.h"

/* The font's index in the font table, or -1. */
int32_t FindOrDefineFont(const char16_t* value, uint32_t length, PageRecord* page, XpsInstance* inst);
void ReleaseFontTable(XpsInstance* inst);

#endif
