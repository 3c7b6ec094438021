/* The page model, its release, and the FixedPage parser. */
#ifndef XPS_PAGE_PAGE_H
#define XPS_PAGE_PAGE_H

#include "../filter/instance.h"

int16_t ParseFixedPage(PageRecord* page, DocumentRecord* document, XpsInstance* inst);
int16_t AddCanvas(PageRecord* page, int32_t parent, int32_t firstObject, XpsInstance* inst);
/* Appends a page object owning a heap copy of the record (recordSize bytes):
   the object list grows by exactly one entry. 0, or -102 with the list as it was. */
int16_t AppendPageObject(PageRecord* page, uint32_t kind, const void* record, size_t recordSize);
/* The same for a path, drawn through the transform (null: none), which
   joins the page's transform list; sets the record's transformIndex. 0, or
   -102 with the lists as they were. */
int16_t AppendPathObject(PageRecord* page, PathRecord* path, const TransformMatrix* transform);
/* The transform a path of the page is drawn through; null when none.
   Inline: most paths have none, and their test is then one load. */
static inline const TransformMatrix* FindPathTransform(const PathRecord* path, const PageRecord* page) {
    uint32_t index = path->transformIndex;
    if (index == 0 || index > (uint32_t)page->transformCount) return NULL;
    return &page->transforms[index - 1];
}
/* Gives back what the page's lists hold beyond their entries: a page read
   keeps them until the stream closes and grows them no more. */
void TrimPageLists(PageRecord* page);

void ReleaseDocuments(XpsInstance* inst);
void ReleasePage(PageRecord* page, XpsInstance* inst);
void ReleaseCanvasList(PageRecord* page, XpsInstance* inst);
void ReleaseGlyphRun(GlyphRunRecord* run, XpsInstance* inst);
void ReleasePath(PathRecord* path, XpsInstance* inst);

#endif
