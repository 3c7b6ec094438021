/*
 * The page model's storage: appending page objects, and the release pass
 * that frees everything a stream built, each piece exactly once.
 */
#include <limits.h>
#include <string.h>

#include "../document/element_reader.h"
#include "../filter/memory.h"
#include "page.h"

/* On success the copy owns the record's texts; on failure the caller still
   does and releases them. Inline here so that a path's record is copied
   with its size known. */
static inline int16_t AppendObject(PageRecord* page, uint32_t kind, const void* record, size_t recordSize) {
    if (page->objectCount == INT32_MAX) return XPS_NOMEMORY;
    void* heap = GetProcessHeap();
    void* copy = AllocateZeroedIn(heap, recordSize);
    if (copy == NULL) return XPS_NOMEMORY;
    int32_t count = page->objectCount + 1;
    PageObject* objects = (PageObject*)ReallocateIn(heap, page->objects, (size_t)count * sizeof(PageObject));
    if (objects == NULL) {
        ReleaseIn(heap, copy);
        return XPS_NOMEMORY;
    }
    memcpy(copy, record, recordSize);
    objects[count - 1].kind = kind;
    objects[count - 1].record = copy;
    page->objects = objects;
    page->objectCount = count;
    return XPS_OK;
}

int16_t AppendPageObject(PageRecord* page, uint32_t kind, const void* record, size_t recordSize) {
    return AppendObject(page, kind, record, recordSize);
}

int16_t AppendPathObject(PageRecord* page, PathRecord* path, const TransformMatrix* transform) {
    int32_t count = page->transformCount;
    path->transformIndex = 0;
    if (transform != NULL) {
        /* The paths of one canvas mostly share one transform: the last
           entry serves again when it is the same to the bit. */
        if (count > 0 && memcmp(&page->transforms[count - 1], transform, sizeof *transform) == 0) {
            path->transformIndex = (uint32_t)count;
        } else {
            if (count == INT32_MAX) return XPS_NOMEMORY;
            TransformMatrix* transforms =
                (TransformMatrix*)Reallocate(page->transforms, (size_t)(count + 1) * sizeof(TransformMatrix));
            if (transforms == NULL) return XPS_NOMEMORY;
            transforms[count] = *transform;
            page->transforms = transforms;
            page->transformCount = count + 1;
            path->transformIndex = (uint32_t)count + 1;
        }
    }
    int16_t result = AppendObject(page, OBJECT_PATH, path, sizeof *path);
    /* An entry that no path refers to is dropped; ReleasePage frees the
       block, whatever count it holds. */
    if (result != XPS_OK) page->transformCount = count;
    return result;
}

/* A list cut to count entries of size bytes; the list as it is when the
   heap cannot do it, which changes nothing else. */
static void* TrimList(void* list, int32_t count, size_t size) {
    if (list == NULL || count <= 0) return list;
    void* trimmed = Reallocate(list, (size_t)count * size);
    return trimmed != NULL ? trimmed : list;
}

void TrimPageLists(PageRecord* page) {
    page->objects = (PageObject*)TrimList(page->objects, page->objectCount, sizeof(PageObject));
    page->canvases = (CanvasRecord*)TrimList(page->canvases, page->canvasCount, sizeof(CanvasRecord));
    page->transforms = (TransformMatrix*)TrimList(page->transforms, page->transformCount, sizeof(TransformMatrix));
}

/* The blocks a record owns. ReleaseGlyphRun and ReleasePath then clear the
   record, which sets its strings to zero; ReleasePage frees it instead. */
static void ReleaseGlyphRunTexts(void* heap, GlyphRunRecord* run) {
    ReleaseIn(heap, run->name.text);
    ReleaseIn(heap, run->deviceFontName.text);
    ReleaseIn(heap, run->unicodeString.text);
    ReleaseIn(heap, run->indices.text);
    ReleaseIn(heap, run->navigateUri.text);
    ReleaseIn(heap, run->transform);
}

static void ReleasePathTexts(void* heap, PathRecord* path) {
    ReleaseIn(heap, path->name.text);
    ReleaseIn(heap, path->navigateUri.text);
    ReleaseIn(heap, path->data.text);
}

void ReleaseGlyphRun(GlyphRunRecord* run, XpsInstance* inst) {
    (void)inst;
    ReleaseGlyphRunTexts(GetProcessHeap(), run);
    memset(run, 0, sizeof *run);
}

void ReleasePath(PathRecord* path, XpsInstance* inst) {
    (void)inst;
    ReleasePathTexts(GetProcessHeap(), path);
    memset(path, 0, sizeof *path);
}

void ReleaseCanvasList(PageRecord* page, XpsInstance* inst) {
    (void)inst;
    for (int32_t i = 0; i < page->canvasCount; i++) {
        CanvasRecord* canvas = &page->canvases[i];
        ReleaseAttributeString(&canvas->name);
        ReleaseAttributeString(&canvas->navigateUri);
        memset(canvas, 0, sizeof *canvas);
    }
    Release(page->canvases);
    page->canvases = NULL;
    page->canvasCount = 0;
}

void ReleasePage(PageRecord* page, XpsInstance* inst) {
    ReleaseCanvasList(page, inst);
    /* The list goes right after its records: its entries are not cleared. */
    PageObject* objects = page->objects;
    int32_t objectCount = page->objectCount;
    void* heap = GetProcessHeap();
    for (int32_t i = 0; i < objectCount; i++) {
        void* record = objects[i].record;
        if (record == NULL) continue;
        if (objects[i].kind == OBJECT_PATH)
            ReleasePathTexts(heap, (PathRecord*)record);
        else if (objects[i].kind == OBJECT_GLYPHRUN)
            ReleaseGlyphRunTexts(heap, (GlyphRunRecord*)record);
        ReleaseIn(heap, record);
    }
    ReleaseIn(heap, objects);
    page->objects = NULL;
    page->objectCount = 0;
    Release(page->transforms);
    page->transforms = NULL;
    page->transformCount = 0;
    ReleaseAttributeString(&page->source);
    ReleaseAttributeString(&page->name);
    /* The page parser closes its part before it returns; a handle still
       held here would otherwise be lost with the record. */
    if (page->pagePart != NULL) PKGCloseFile(page->pagePart);
    memset(page, 0, sizeof *page);
}

void ReleaseDocuments(XpsInstance* inst) {
    for (int32_t d = 0; d < inst->documentCount; d++) {
        DocumentRecord* document = &inst->documents[d];
        for (int32_t p = 0; p < document->pageCount; p++) ReleasePage(&document->pages[p], inst);
        Release(document->pages);
        document->pages = NULL;
        document->pageCount = 0;
        ReleaseAttributeString(&document->source);
        if (document->documentPart != NULL) PKGCloseFile(document->documentPart);
        memset(document, 0, sizeof *document);
    }
    Release(inst->documents);
    inst->documents = NULL;
    inst->documentCount = 0;
}
