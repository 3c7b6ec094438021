/*
 * The stream driver: open, one section per page, reads that send the page's
 * objects until the host pauses or the page ends, and close.
 */
#include <string.h>

#include "../document/document.h"
#include "../fonts/font_table.h"
#include "../glyphs/glyphs.h"
#include "../host/vw.h"
#include "../host/xps_export.h"
#include "../page/page.h"
#include "../page/resources.h"
#include "../paths/path.h"
#include "fidelity.h"
#include "instance.h"
#include "memory.h"
#include "output.h"
#include "units.h"

static const char formatName[] = "Microsoft XML Paper Spec";

/* The host's fidelity flags for this stream; bits this module does not know are dropped. */
static uint32_t ReadFidelityOption(void) {
    uint32_t area[4] = {0, 0, 0, 0};
    uint32_t size = sizeof area;
    if (UTGetGlobalOption(UT_OPTION_FIDELITY, area, &size) != 0) return 0;
    return area[0] & FIDELITY_ALL;
}

static void SendDrawingHeader(XpsInstance* inst, const PageRecord* page) {
    SODRAWINGHEADER header;
    memset(&header, 0, sizeof header);
    header.size = sizeof header;
    header.width = TruncateCoordinate(page->width);
    header.height = TruncateCoordinate(page->height);
    header.unitsPerInchX = 96;
    header.unitsPerInchY = 96;
    header.background = 0x00FFFFFF;
    header.one = 1;
    EmitDrawingHeader(inst, &header);
}

/* The document at the stream position, or null when the position (as the
   host may have put it back) lies outside the document list. */
static DocumentRecord* CurrentDocument(XpsInstance* inst) {
    int32_t index = inst->position.documentIndex;
    if (index < 0 || index >= inst->documentCount) return NULL;
    return &inst->documents[index];
}

static PageRecord* CurrentPage(XpsInstance* inst, DocumentRecord* document) {
    int32_t index = inst->position.pageIndex;
    if (index < 0 || index >= document->pageCount) return NULL;
    return &document->pages[index];
}

/* Leaves the current document: the next section shows the first page of
   the next one. The break tells the host whether there is one. */
static void EndDocument(XpsInstance* inst) {
    StreamPosition* position = &inst->position;
    position->documentIndex++;
    position->pageIndex = 0;
    position->spare = 0xFFFFFFFFu;
    position->objectIndex = 0;
    EmitBreak(inst, position->documentIndex < inst->documentCount ? SO_BREAK_SECTION : SO_BREAK_EOF);
}

static void EndPage(XpsInstance* inst, DocumentRecord* document) {
    StreamPosition* position = &inst->position;
    position->pageIndex++;
    position->spare = 0xFFFFFFFFu;
    position->objectIndex = 0;
    if (position->pageIndex < document->pageCount)
        EmitBreak(inst, SO_BREAK_SECTION);
    else
        EndDocument(inst);
}

static void EmitPageObjects(XpsInstance* inst) {
    DocumentRecord* document = CurrentDocument(inst);
    if (document == NULL) {
        /* Past the last document (or nowhere): nothing follows. */
        EmitBreak(inst, SO_BREAK_EOF);
        return;
    }
    PageRecord* page = CurrentPage(inst, document);
    if (page == NULL) {
        /* A document without a usable page list, or a page index past it:
           the other documents still get their turn. */
        EndDocument(inst);
        return;
    }
    StreamPosition* position = &inst->position;
    /* The page's size, truncated once for all its paths. */
    const SOPATHBEGIN pathBegin = PathBeginItem(page);
    while (position->objectIndex >= 0 && position->objectIndex < page->objectCount) {
        const PageObject* object = &page->objects[position->objectIndex];
        if (object->record != NULL) {
            if (object->kind == OBJECT_GLYPHRUN)
                EmitGlyphRun((const GlyphRunRecord*)object->record, inst);
            else if (object->kind == OBJECT_PATH)
                EmitPagePath((const PathRecord*)object->record, page, &pathBegin, inst);
        }
        uint16_t answer = EmitBreak(inst, SO_BREAK_OBJECT);
        position->objectIndex++;
        if (answer != 0) return;
    }
    EndPage(inst, document);
}

extern "C" {

XPS_EXPORT void VwStreamClose(HIOFILE file, VWHANDLE inst) {
    (void)file;
    ReleaseFontTable(inst);
    ReleaseDocuments(inst);
    Release(inst->stack.entries);
    if (inst->sequencePart != NULL) PKGCloseFile(inst->sequencePart);
    if (inst->package != NULL) PKGDeinit(inst->package);
    memset(inst, 0, STREAM_STATE_SIZE);
    ClosePageScope(inst); /* none outside a page parse; nothing of it may outlive the stream */
    inst->fidelity = 0;
}

XPS_EXPORT int16_t VwStreamOpen(HIOFILE file, uint16_t fileId, uintptr_t ignored, SOFILTERINFO* info,
                                VWHANDLE inst) {
    (void)ignored;
    memset(inst, 0, STREAM_STATE_SIZE);
    inst->fidelity = ReadFidelityOption();
    inst->hostFile = file;
    inst->fileId = fileId;
    info->sectionKind = SO_SECTIONKIND_DRAWING;
    info->charSet = SO_CHARSET_UNICODE;
    memcpy(info->formatName, formatName, sizeof formatName);
    int16_t result = OpenSequence(inst);
    if (result != 0) VwStreamClose(file, inst);
    return result;
}

XPS_EXPORT int16_t VwStreamSection(HIOFILE file, VWHANDLE inst) {
    (void)file;
    EmitSectionKind(inst, SO_SECTIONKIND_DRAWING);
    if (inst->position.propertiesSent == 0) {
        MSOXPutDocPropsImp(inst->package, 0, inst, &inst->routines[0], inst->user1, inst->user2);
        SetCharSet(inst, SO_CHARSET_UNICODE);
        inst->position.propertiesSent = 1;
    }

    DocumentRecord* document = CurrentDocument(inst);
    if (document == NULL) {
        ReportFailure(inst, SO_FAILURE_SECTION);
        return XPS_UNUSABLE;
    }
    if (document->loaded == 0) {
        int16_t result = LoadPageList(document, inst);
        if (result != 0) {
            ReportFailure(inst, SO_FAILURE_SECTION);
            return result;
        }
    }
    PageRecord* page = CurrentPage(inst, document);
    if (page == NULL) {
        ReportFailure(inst, SO_FAILURE_SECTION);
        return XPS_UNUSABLE;
    }

    int16_t result = 0;
    if (page->loaded == 0) {
        result = ParseFixedPage(page, document, inst);
        if (result != 0) ReportFailure(inst, SO_FAILURE_SECTION);
    }
    SendDrawingHeader(inst, page);
    return result;
}

XPS_EXPORT int16_t VwStreamRead(HIOFILE file, VWHANDLE inst) {
    (void)file;
    EmitPageObjects(inst);
    return 0;
}

} /* extern "C" */
