/* The page model, its release, and the FixedPage parser. */
#ifndef XPS_PAGE_PAGE_H
#define XPS_PAGE_PAGE_H

#include "../filter/instance.h"

int16_t ParseFixedPage(PageRecord* page, DocumentRecord* document, XpsInstance* inst);
int16_t AddCanvas(PageRecord* page, int32_t parent, int32_t firstObject, XpsInstance* inst);
/* Appends a page object owning a heap copy of the record (recordSize bytes):
   the object list grows by exactly one entry. 0, or -102 with the list as it was. */
int16_t AppendPageObject(PageRecord* page, uint32_t kind, const void* record, size_t recordSize);

void ReleaseDocuments(XpsInstance* inst);
void ReleasePage(PageRecord* page, XpsInstance* inst);
void ReleaseCanvasList(PageRecord* page, XpsInstance* inst);
void ReleaseGlyphRun(GlyphRunRecord* run, XpsInstance* inst);
void ReleasePath(PathRecord* path, XpsInstance* inst);

#endif
