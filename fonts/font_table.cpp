#include "font_table.h"

/* Placeholder until the font table lands. */
int32_t FindOrDefineFont(const char16_t* value, uint32_t length, PageRecord* page, XpsInstance* inst) {
    (void)value;
    (void)length;
    (void)page;
    (void)inst;
    return -1;
}

void ReleaseFontTable(XpsInstance* inst) { (void)inst; }
