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
   does and releases them. */
int16_t AppendPageObject(PageRecord* page, uint32_t kind, const void* record, size_t recordSize) {
    if (page->objectCount == INT32_MAX) return XPS_NOMEMORY;
    void* copy = AllocateZeroed(recordSize);
    if (copy == NULL) return XPS_NOMEMORY;
    int32_t count = page->objectCount + 1;
    PageObject* objects = (PageObject*)Reallocate(page->objects, (size_t)count * sizeof(PageObject));
    if (objects == NULL) {
        Release(copy);
        return XPS_NOMEMORY;
    }
    memcpy(copy, record, recordSize);
    objects[count - 1].kind = kind;
    objects[count - 1].record = copy;
    page->objects = objects;
    page->objectCount = count;
    return XPS_OK;
}

void ReleaseGlyphRun(GlyphRunRecord* run, XpsInstance* inst) {
    (void)inst;
    ReleaseAttributeString(&run->name);
    ReleaseAttributeString(&run->deviceFontName);
    ReleaseAttributeString(&run->unicodeString);
    ReleaseAttributeString(&run->indices);
    ReleaseAttributeString(&run->navigateUri);
    Release(run->transform);
    memset(run, 0, sizeof *run);
}

void ReleasePath(PathRecord* path, XpsInstance* inst) {
    (void)inst;
    ReleaseAttributeString(&path->name);
    ReleaseAttributeString(&path->navigateUri);
    ReleaseAttributeString(&path->data);
    Release(path->transform);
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
    for (int32_t i = 0; i < page->objectCount; i++) {
        PageObject* object = &page->objects[i];
        if (object->record != NULL) {
            if (object->kind == OBJECT_GLYPHRUN)
                ReleaseGlyphRun((GlyphRunRecord*)object->record, inst);
            else if (object->kind == OBJECT_PATH)
                ReleasePath((PathRecord*)object->record, inst);
            Release(object->record);
            object->record = NULL;
        }
        object->kind = 0;
    }
    Release(page->objects);
    page->objects = NULL;
    page->objectCount = 0;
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
