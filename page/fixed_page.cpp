#include "page.h"

#include <string.h>

#include "../document/element_reader.h"
#include "../filter/fidelity.h"
#include "../filter/memory.h"
#include "../glyphs/glyphs.h"
#include "../paths/path.h"
#include "../paths/path_interpreter.h"
#include "resources.h"

int16_t AddCanvas(PageRecord* page, int32_t parent, int32_t firstObject, XpsInstance* inst) {
    (void)inst;
    if (page->canvasCount == INT32_MAX) return XPS_NOMEMORY;
    CanvasRecord* grown =
        (CanvasRecord*)Reallocate(page->canvases, (size_t)(page->canvasCount + 1) * sizeof(CanvasRecord));
    if (grown == NULL) return XPS_NOMEMORY;
    page->canvases = grown;
    CanvasRecord* canvas = &grown[page->canvasCount++];
    memset(canvas, 0, sizeof *canvas);
    canvas->parent = parent;
    canvas->firstObject = firstObject;
    canvas->lastObject = -1;
    return 0;
}

/* A page size that does not read as a number keeps the size the page list gave. */
static int16_t ReadPageSize(double* size, const char16_t* value) {
    double read;
    int16_t result = UTXMLGetDouble(value, &read, NULL);
    if (result == 0) *size = read;
    return result;
}

static int16_t ReadPageAttributes(PageRecord* page, XpsInstance* inst) {
    uint32_t namespaceId, length;
    const char16_t* name;
    const char16_t* value;
    uint64_t reserved;
    while (UTXMLGetNextAttribute(inst->readerState, &namespaceId, &name, &value, &reserved, &length) == 0) {
        /* An empty value (a length that counts only the terminating zero) changes nothing. */
        if (namespaceId != UTXML_NS_XPS || length <= 1 || name == NULL) continue;
        int16_t result = 0;
        if (TEXT_IS(name, "Name", 0))
            result = CopyAttributeString(&page->name, value, length, inst);
        else if (value == NULL)
            continue;
        else if (TEXT_IS(name, "Width", 0))
            result = ReadPageSize(&page->width, value);
        else if (TEXT_IS(name, "Height", 0))
            result = ReadPageSize(&page->height, value);
        if (result != 0) return result;
    }
    return 0;
}

static int16_t ReadCanvasAttributes(CanvasRecord* canvas, XpsInstance* inst) {
    uint32_t namespaceId, length;
    const char16_t* name;
    const char16_t* value;
    uint64_t reserved;
    while (UTXMLGetNextAttribute(inst->readerState, &namespaceId, &name, &value, &reserved, &length) == 0) {
        if (namespaceId != UTXML_NS_XPS || length <= 1 || name == NULL) continue;
        int16_t result = 0;
        if (TEXT_IS(name, "Name", 0))
            result = CopyAttributeString(&canvas->name, value, length, inst);
        else if (TEXT_IS(name, "FixedPage.NavigateUri", 0))
            result = CopyAttributeString(&canvas->navigateUri, value, length, inst);
        if (result != 0) return result;
    }
    return 0;
}

static int16_t StartCanvas(PageRecord* page, int32_t* currentCanvas, XpsInstance* inst) {
    int16_t result = AddCanvas(page, *currentCanvas, page->objectCount, inst);
    if (result != 0) return result;
    *currentCanvas = page->canvasCount - 1;
    CanvasRecord* canvas = &page->canvases[*currentCanvas];
    canvas->right = TruncateCoordinate(page->width);
    canvas->bottom = TruncateCoordinate(page->height);
    return ReadCanvasAttributes(canvas, inst);
}

static void EndCanvas(PageRecord* page, int32_t* currentCanvas) {
    if (*currentCanvas < 0 || *currentCanvas >= page->canvasCount) return;
    CanvasRecord* canvas = &page->canvases[*currentCanvas];
    if (page->objectCount > canvas->firstObject)
        canvas->lastObject = page->objectCount - 1;
    else
        canvas->firstObject = -1;
    *currentCanvas = canvas->parent;
}

/* The walk of the page part; a failure ends it and keeps what was read. */
static void WalkPage(PageRecord* page, XpsInstance* inst) {
    int32_t currentCanvas = -1;
    int pageSeen = 0;
    inst->stack.depth = -1;
    for (;;) {
        UTXMLTAG tag;
        int16_t result = UTXMLReadNextTag(inst->readerState, &tag, 0);
        if (result == UTXML_AGAIN) continue;
        if (result != 0) return;

        if (IsEndTag(&tag)) {
            if (IsXpsTag(&tag, TAG_CANVAS)) {
                EndCanvas(page, &currentCanvas);
                LeaveCanvasScope(inst);
            }
            int ended = IsXpsTag(&tag, TAG_FIXEDPAGE);
            if (PopElement(&inst->stack, &tag) != 0 || ended) return;
            continue;
        }

        if (PushElement(&inst->stack, &tag) != 0) return;
        /* A canvas's transform attribute may name a key of its own resources,
           which come first among its children. Only the fidelity options
           open the page scope that keeps such a transform. */
        if (inst->pageScope != NULL && !IsXpsTag(&tag, TAG_CANVAS_RESOURCES) &&
            !IsXpsTag(&tag, TAG_CANVAS_RENDERTRANSFORM))
            SettleCanvasTransform(inst);
        /* The elements that come by the thousand are tested first. */
        if (IsXpsTag(&tag, TAG_PATH)) {
            result = ParsePathElement(page, inst);
        } else if (IsXpsTag(&tag, TAG_GLYPHS)) {
            result = ParseGlyphsElement(page, inst);
        } else if (IsXpsTag(&tag, TAG_CANVAS)) {
            result = StartCanvas(page, &currentCanvas, inst);
            if (result == 0) result = EnterCanvasScope(inst);
        } else if (IsXpsTag(&tag, TAG_FIXEDPAGE)) {
            if (pageSeen) return; /* a second page in one part */
            pageSeen = 1;
            result = ReadPageAttributes(page, inst);
        } else if ((IsXpsTag(&tag, TAG_FIXEDPAGE_RESOURCES) || IsXpsTag(&tag, TAG_CANVAS_RESOURCES)) &&
                   FidelityOn(inst, FIDELITY_RESOURCES)) {
            result = ParseResourcesElement(page, inst);
        } else if (IsXpsTag(&tag, TAG_CANVAS_RENDERTRANSFORM) && FidelityOn(inst, FIDELITY_TRANSFORMS)) {
            result = ReadCanvasRenderTransform(inst);
        } else {
            result = SkipElement(inst->readerState, &inst->stack);
        }
        if (result != 0) return;
    }
}

int16_t ParseFixedPage(PageRecord* page, DocumentRecord* document, XpsInstance* inst) {
    memset(inst->readerState, 0, sizeof inst->readerState);
    int16_t result = 0;
    if (FidelityOn(inst, FIDELITY_TRANSFORMS | FIDELITY_RESOURCES)) result = OpenPageScope(inst);
    if (result == 0) result = PKGOpenFileByTarget(&page->pagePart, page->source.text, document->documentPart);
    if (result == 0) result = UTXMLInit(inst->readerState, PKGGetHIOFILE(page->pagePart));
    if (result == 0) {
        result = inst->fidelity != 0 ? AddFidelityTagMaps(inst->readerState) : AddXpsTagMap(inst, PageTagMap, 26);
        /* The reader is let go also when the map is refused. */
        if (result == 0) {
            WalkPage(page, inst);
            TrimPageLists(page);
            result = UTXMLDeInit(inst->readerState);
        } else {
            UTXMLDeInit(inst->readerState);
        }
    }
    ClosePageScope(inst);
    page->loaded = 1;
    if (page->pagePart != NULL) {
        PKGCloseFile(page->pagePart);
        page->pagePart = NULL;
    }
    return result;
}
