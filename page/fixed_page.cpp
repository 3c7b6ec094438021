#include "page.h"

/* Placeholder until the FixedPage parser lands. */
int16_t ParseFixedPage(PageRecord* page, DocumentRecord* document, XpsInstance* inst) {
    (void)document;
    (void)inst;
    page->loaded = 1;
    return 0;
}
