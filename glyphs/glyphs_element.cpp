#include "glyphs.h"

#include "../document/element_reader.h"

/* Placeholder until the Glyphs parser lands: the element is passed over. */
int16_t ParseGlyphsElement(PageRecord* page, XpsInstance* inst) {
    (void)page;
    return SkipElement(inst->readerState, &inst->stack);
}
