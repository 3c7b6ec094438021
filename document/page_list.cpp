/*
 * The page list of one document: its FixedDocument part is walked when the
 * document's first section comes, and each PageContent becomes a page record
 * with its Source and, when given, its Width and Height. The pages are read
 * later, one section at a time.
 */
#include <limits.h>
#include <string.h>

#include "../filter/memory.h"
#include "document.h"
#include "element_reader.h"

int16_t AddPage(DocumentRecord* document, XpsInstance* inst) {
    (void)inst;
    if (document->pageCount == INT32_MAX) return XPS_NOMEMORY;
    int32_t count = document->pageCount + 1;
    PageRecord* pages = (PageRecord*)Reallocate(document->pages, (size_t)count * sizeof(PageRecord));
    if (pages == NULL) return XPS_NOMEMORY;
    document->pages = pages;
    document->pageCount = count;
    memset(&pages[count - 1], 0, sizeof(PageRecord));
    return XPS_OK;
}

int16_t ReadPageContent(PageRecord* page, XpsInstance* inst) {
    for (;;) {
        uint32_t namespaceId;
        const char16_t* name;
        const char16_t* value;
        uint64_t reserved;
        uint32_t length;
        if (UTXMLGetNextAttribute(inst->readerState, &namespaceId, &name, &value, &reserved, &length) != UTXML_OK)
            return XPS_OK;
        if (namespaceId != UTXML_NS_XPS || length == 0) continue;
        int16_t result = XPS_OK;
        if (UTwsstrcmp(name, "Source") == 0)
            result = CopyAttributeString(&page->source, value, length, inst);
        else if (UTwsstrcmp(name, "Width") == 0)
            result = UTXMLGetDouble(value, &page->width, NULL);
        else if (UTwsstrcmp(name, "Height") == 0)
            result = UTXMLGetDouble(value, &page->height, NULL);
        if (result != XPS_OK) return result;
    }
}

/* Walks the document part. Stops at the root's end tag or at the first
   failure; the pages added before a failure are kept. */
static void ReadPageContents(DocumentRecord* document, XpsInstance* inst) {
    ElementStack* stack = &inst->stack;
    int rootSeen = 0;
    stack->depth = -1;
    for (;;) {
        UTXMLTAG tag;
        int16_t result = UTXMLReadNextTag(inst->readerState, &tag, 0);
        if (result == UTXML_AGAIN) continue;
        if (result != UTXML_OK) return;
        if (IsEndTag(&tag)) {
            int rootEnds = IsXpsTag(&tag, TAG_FIXEDDOCUMENT);
            if (PopElement(stack, &tag) != XPS_OK || rootEnds) return;
            continue;
        }
        if (PushElement(stack, &tag) != XPS_OK) return;
        if (IsXpsTag(&tag, TAG_FIXEDDOCUMENT)) {
            if (rootSeen) return;
            rootSeen = 1;
        } else if (IsXpsTag(&tag, TAG_PAGECONTENT)) {
            /* Its children (LinkTarget among them) and its end tag are passed over. */
            if (AddPage(document, inst) != XPS_OK) return;
            if (ReadPageContent(&document->pages[document->pageCount - 1], inst) != XPS_OK) return;
            if (SkipElement(inst->readerState, stack) != XPS_OK) return;
        } else if (SkipElement(inst->readerState, stack) != XPS_OK) {
            return;
        }
    }
}

int16_t LoadPageList(DocumentRecord* document, XpsInstance* inst) {
    int usable = 0;
    memset(inst->readerState, 0, sizeof inst->readerState);
    if (PKGOpenFileByTarget(&document->documentPart, document->source.text, inst->sequencePart) == 0 &&
        UTXMLInit(inst->readerState, PKGGetHIOFILE(document->documentPart)) == UTXML_OK) {
        /* Once started, the reader is closed whatever happens next. */
        if (AddXpsTagMap(inst, DocumentTagMap, 3) == UTXML_OK) {
            ReadPageContents(document, inst);
            usable = 1;
        }
        if (UTXMLDeInit(inst->readerState) != UTXML_OK) usable = 0;
    }
    document->loaded = 1;
    return usable && document->pageCount > 0 ? XPS_OK : XPS_UNUSABLE;
}
