/* The fonts defined to the host in one stream. */
#ifndef XPS_FONTS_FONT_TABLE_H
#define XPS_FONTS_FONT_TABLE_H

#include <string.h>

#include "../filter/instance.h"

/* Whether the value's units agree with the entry's up to the entry's zero,
   or, for a value shorter than that, through all of the value's: a value
   without its zero names the entries it begins. The entry's text holds no
   zero before its last unit, so comparing the two blocks decides. A value
   and an entry of different lengths differ in the last unit compared (the
   shorter one's zero), which is looked at first. */
static inline int EntryMatches(const FontEntry* entry, const char16_t* value, uint32_t length) {
    uint32_t units = length < entry->uri.length ? length : entry->uri.length;
    if (value[units - 1] != entry->uri.text[units - 1]) return 0;
    return memcmp(value, entry->uri.text, (size_t)units * sizeof(char16_t)) == 0;
}

/* FindOrDefineFont past the entry tried first (-1 for none): the other
   entries, then the value's part. */
int32_t FindOtherFont(const char16_t* value, uint32_t length, int32_t tried, PageRecord* page, XpsInstance* inst);

/* The font's index in the font table, or -1. The table's texts all differ,
   so a value that ends in its zero matches at most one entry: the one found
   last is tried first, inline (runs mostly repeat the font before them),
   and not again. */
static inline int32_t FindOrDefineFont(const char16_t* value, uint32_t length, PageRecord* page, XpsInstance* inst) {
    if (value == NULL || length == 0) return -1;
    int32_t tried = -1;
    if (inst->lastFont < inst->fontCount && value[length - 1] == 0) {
        tried = inst->lastFont;
        if (EntryMatches(&inst->fonts[tried], value, length)) return tried;
    }
    return FindOtherFont(value, length, tried, page, inst);
}

void ReleaseFontTable(XpsInstance* inst);

#endif
