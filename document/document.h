/* The document sequence and the page list of each document. */
#ifndef XPS_DOCUMENT_DOCUMENT_H
#define XPS_DOCUMENT_DOCUMENT_H

#include "../filter/instance.h"

int16_t OpenSequence(XpsInstance* inst);
int16_t AddDocument(XpsInstance* inst, const char16_t* value, uint32_t length);
int16_t LoadPageList(DocumentRecord* document, XpsInstance* inst);
int16_t AddPage(DocumentRecord* document, XpsInstance* inst);
int16_t ReadPageContent(PageRecord* page, XpsInstance* inst);

#endif
