/*
 * The document sequence: the package is opened, its FixedDocumentSequence
 * part found through the FixedRepresentation relationship, and one document
 * record made per DocumentReference. The documents themselves are read
 * later, by their first section.
 */
#include <limits.h>
#include <string.h>

#include "../filter/memory.h"
#include "document.h"
#include "element_reader.h"

int16_t AddDocument(XpsInstance* inst, const char16_t* value, uint32_t length) {
    if (inst->documentCount == INT32_MAX) return XPS_NOMEMORY;
    int32_t count = inst->documentCount + 1;
    DocumentRecord* documents =
        (DocumentRecord*)Reallocate(inst->documents, (size_t)count * sizeof(DocumentRecord));
    if (documents == NULL) return XPS_NOMEMORY;
    inst->documents = documents;
    inst->documentCount = count;
    DocumentRecord* document = &documents[count - 1];
    memset(document, 0, sizeof *document);
    if (value == NULL || length == 0) return XPS_OK;
    return CopyAttributeString(&document->source, value, length, inst);
}

/* Walks the sequence part. Stops at the root's end tag or at the first
   failure; the documents added before a failure are kept. */
static void ReadDocumentReferences(XpsInstance* inst) {
    ElementStack* stack = &inst->stack;
    int rootSeen = 0;
    stack->depth = -1;
    for (;;) {
        UTXMLTAG tag;
        int16_t result = UTXMLReadNextTag(inst->readerState, &tag, 0);
        if (result == UTXML_AGAIN) continue;
        if (result != UTXML_OK) return;
        if (IsEndTag(&tag)) {
            int rootEnds = IsXpsTag(&tag, TAG_FIXEDDOCUMENTSEQUENCE);
            if (PopElement(stack, &tag) != XPS_OK || rootEnds) return;
            continue;
        }
        if (PushElement(stack, &tag) != XPS_OK) return;
        if (IsXpsTag(&tag, TAG_DOCUMENTREFERENCE)) {
            /* Its end tag comes through this walk. */
            const char16_t* value;
            uint32_t length;
            if (UTXMLGetAttribute(inst->readerState, UTXML_NS_XPS, "Source", &value, &length) != UTXML_OK) return;
            if (AddDocument(inst, value, length) != XPS_OK) return;
        } else if (IsXpsTag(&tag, TAG_FIXEDDOCUMENTSEQUENCE)) {
            if (rootSeen) return;
            rootSeen = 1;
        } else if (SkipElement(inst->readerState, stack) != XPS_OK) {
            return;
        }
    }
}

int16_t OpenSequence(XpsInstance* inst) {
    memset(inst->readerState, 0, sizeof inst->readerState);
    inst->position.nextFontId = FIRST_FONT_ID;
    if (PKGInit(inst->hostFile, &inst->package) != 0) return XPS_UNUSABLE;
    if (PKGOpenFileByType(&inst->sequencePart, 0, PKG_RELTYPE_FIXEDREPRESENTATION, inst->package) != 0)
        return XPS_UNUSABLE;
    if (UTXMLInit(inst->readerState, PKGGetHIOFILE(inst->sequencePart)) != UTXML_OK) return XPS_UNUSABLE;
    if (AddXpsTagMap(inst, DocumentSequenceTagMap, 2) != UTXML_OK) {
        UTXMLDeInit(inst->readerState);
        return XPS_UNUSABLE;
    }
    ReadDocumentReferences(inst);
    if (UTXMLDeInit(inst->readerState) != UTXML_OK || inst->documentCount == 0) return XPS_UNUSABLE;
    return XPS_OK;
}
