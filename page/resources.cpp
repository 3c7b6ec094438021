#include "resources.h"

#include <string.h>

#include "../document/element_reader.h"
#include "../filter/fidelity.h"
#include "../filter/memory.h"
#include "../glyphs/brush.h"
#include "transform.h"

#define FRAME_GROWTH 8
#define RESOURCE_GROWTH 16

int16_t AddFidelityTagMaps(void* readerState) {
    int16_t result =
        UTXMLAddTagMap(readerState, UTXML_NS_XPS_URI, UTXML_NS_XPS, UTXML_NS_XPS, FidelityPageTagMap, 30);
    if (result == 0) result = UTXMLAddTagMap(readerState, RESOURCE_KEY_URI, NS_RESOURCE_KEY, NS_RESOURCE_KEY, NULL, 0);
    if (result == 0)
        result = UTXMLAddTagMap(readerState, OXPS_RESOURCE_KEY_URI, NS_RESOURCE_KEY, NS_RESOURCE_KEY, NULL, 0);
    return result;
}

/* ---- The scope ---- */

static void ReleaseResource(ResourceEntry* entry) {
    ReleaseAttributeString(&entry->key);
    ReleaseGeometryText(&entry->geometry);
    memset(entry, 0, sizeof *entry);
}

static void DropResourcesFrom(PageScope* scope, int32_t first) {
    while (scope->resourceCount > first) ReleaseResource(&scope->resources[--scope->resourceCount]);
}

static int16_t PushFrame(PageScope* scope, const TransformMatrix* transform) {
    if (scope->frameCount == scope->frameCapacity) {
        if (scope->frameCapacity > INT32_MAX - FRAME_GROWTH) return XPS_NOMEMORY;
        int32_t capacity = scope->frameCapacity + FRAME_GROWTH;
        CanvasFrame* frames = (CanvasFrame*)Reallocate(scope->frames, (size_t)capacity * sizeof(CanvasFrame));
        if (frames == NULL) return XPS_NOMEMORY;
        scope->frames = frames;
        scope->frameCapacity = capacity;
    }
    CanvasFrame* frame = &scope->frames[scope->frameCount++];
    memset(frame, 0, sizeof *frame);
    frame->transform = *transform;
    frame->settled = 1;
    frame->firstResource = scope->resourceCount;
    return 0;
}

int16_t OpenPageScope(XpsInstance* inst) {
    PageScope* scope = (PageScope*)AllocateZeroed(sizeof(PageScope));
    if (scope == NULL) return XPS_NOMEMORY;
    TransformMatrix identity = IdentityMatrix();
    if (PushFrame(scope, &identity) != 0) {
        Release(scope);
        return XPS_NOMEMORY;
    }
    inst->pageScope = scope;
    return 0;
}

void ClosePageScope(XpsInstance* inst) {
    PageScope* scope = inst->pageScope;
    if (scope == NULL) return;
    for (int32_t i = 0; i < scope->frameCount; i++) ReleaseAttributeString(&scope->frames[i].pendingTransform);
    DropResourcesFrom(scope, 0);
    Release(scope->frames);
    Release(scope->resources);
    Release(scope);
    inst->pageScope = NULL;
}

static CanvasFrame* TopFrame(const XpsInstance* inst) {
    PageScope* scope = inst->pageScope;
    return scope != NULL && scope->frameCount > 0 ? &scope->frames[scope->frameCount - 1] : NULL;
}

int16_t EnterCanvasScope(XpsInstance* inst) {
    PageScope* scope = inst->pageScope;
    if (scope == NULL) return 0;
    TransformMatrix inherited = TopFrame(inst)->transform;
    int16_t result = PushFrame(scope, &inherited);
    if (result != 0 || !FidelityOn(inst, FIDELITY_TRANSFORMS)) return result;
    const char16_t* value = NULL;
    uint32_t length = 0;
    if (UTXMLGetAttribute(inst->readerState, UTXML_NS_XPS, "RenderTransform", &value, &length) != 0 || length <= 1)
        return 0;
    CanvasFrame* frame = TopFrame(inst);
    frame->settled = 0;
    return CopyAttributeString(&frame->pendingTransform, value, length, inst);
}

void LeaveCanvasScope(XpsInstance* inst) {
    PageScope* scope = inst->pageScope;
    if (scope == NULL || scope->frameCount <= 1) return;
    CanvasFrame* frame = &scope->frames[scope->frameCount - 1];
    ReleaseAttributeString(&frame->pendingTransform);
    DropResourcesFrom(scope, frame->firstResource);
    scope->frameCount--;
}

/* The canvas's own transform applies before those of the canvases around it. */
static void ComposeCanvasTransform(PageScope* scope, const TransformMatrix* own) {
    CanvasFrame* frame = &scope->frames[scope->frameCount - 1];
    frame->transform = ComposeMatrices(own, &scope->frames[scope->frameCount - 2].transform);
}

void SettleCanvasTransform(XpsInstance* inst) {
    PageScope* scope = inst->pageScope;
    if (scope == NULL || scope->frameCount <= 1) return;
    CanvasFrame* frame = &scope->frames[scope->frameCount - 1];
    if (frame->settled) return;
    TransformMatrix own;
    if (ReadTransformValue(inst, frame->pendingTransform.text, frame->pendingTransform.length, &own))
        ComposeCanvasTransform(scope, &own);
    ReleaseAttributeString(&frame->pendingTransform);
    frame->settled = 1;
}

int16_t ReadCanvasRenderTransform(XpsInstance* inst) {
    TransformMatrix own = IdentityMatrix();
    uint32_t given = 0;
    int16_t result = ReadTransformProperty(inst->readerState, &inst->stack, &own, &given);
    PageScope* scope = inst->pageScope;
    if (result != 0 || !given || scope == NULL || scope->frameCount <= 1) return result;
    CanvasFrame* frame = &scope->frames[scope->frameCount - 1];
    ComposeCanvasTransform(scope, &own);
    ReleaseAttributeString(&frame->pendingTransform);
    frame->settled = 1;
    return 0;
}

const TransformMatrix* CanvasTransform(const XpsInstance* inst) {
    const CanvasFrame* frame = TopFrame(inst);
    if (frame == NULL || !FidelityOn(inst, FIDELITY_TRANSFORMS) || IsIdentityMatrix(&frame->transform)) return NULL;
    return &frame->transform;
}

/* ---- Keys ---- */

static uint32_t HashKey(const char16_t* key, uint32_t count) {
    uint32_t hash = 2166136261u;
    for (uint32_t i = 0; i < count; i++) hash = (hash ^ key[i]) * 16777619u;
    return hash;
}

/* The key of "{StaticResource key}", spaces allowed around its parts. */
static int ReferenceKey(const char16_t* value, uint32_t length, const char16_t** key, uint32_t* count) {
    static const char prefix[] = "{StaticResource";
    if (value == NULL || length <= 1) return 0;
    uint32_t end = length - 1, at = 0;
    while (at < end && value[at] == u' ') at++;
    for (uint32_t i = 0; prefix[i] != 0; i++, at++)
        if (at >= end || value[at] != (char16_t)prefix[i]) return 0;
    if (at >= end || value[at] != u' ') return 0;
    while (at < end && value[at] == u' ') at++;
    uint32_t start = at;
    while (at < end && value[at] != u' ' && value[at] != u'}') at++;
    if (at == start) return 0;
    *key = value + start;
    *count = at - start;
    while (at < end && value[at] == u' ') at++;
    if (at >= end || value[at] != u'}') return 0;
    at++;
    while (at < end && value[at] == u' ') at++;
    return at == end;
}

int IsResourceReference(const char16_t* value, uint32_t length) {
    const char16_t* key;
    uint32_t count;
    return ReferenceKey(value, length, &key, &count);
}

const ResourceEntry* FindResource(const XpsInstance* inst, const char16_t* value, uint32_t length, uint32_t kind) {
    const PageScope* scope = inst->pageScope;
    const char16_t* key;
    uint32_t count;
    if (scope == NULL || !FidelityOn(inst, FIDELITY_RESOURCES) || !ReferenceKey(value, length, &key, &count))
        return NULL;
    uint32_t hash = HashKey(key, count);
    /* Later entries belong to inner dictionaries: the first match from the end decides. */
    for (int32_t i = scope->resourceCount; i-- > 0;) {
        const ResourceEntry* entry = &scope->resources[i];
        if (entry->keyHash != hash || entry->key.length != count + 1) continue;
        if (memcmp(entry->key.text, key, (size_t)count * sizeof(char16_t)) != 0) continue;
        return entry->kind == kind ? entry : NULL;
    }
    return NULL;
}

int ReadTransformValue(const XpsInstance* inst, const char16_t* value, uint32_t length, TransformMatrix* matrix) {
    if (!IsResourceReference(value, length)) return ParseMatrixText(value, length, matrix);
    const ResourceEntry* entry = FindResource(inst, value, length, RESOURCE_TRANSFORM);
    if (entry == NULL) return 0;
    *matrix = entry->transform;
    return 1;
}

/* ---- Dictionaries ---- */

static int16_t AppendResource(PageScope* scope, const ResourceEntry* entry) {
    if (scope->resourceCount == scope->resourceCapacity) {
        if (scope->resourceCapacity > INT32_MAX - RESOURCE_GROWTH) return XPS_NOMEMORY;
        int32_t capacity = scope->resourceCapacity + RESOURCE_GROWTH;
        ResourceEntry* grown =
            (ResourceEntry*)Reallocate(scope->resources, (size_t)capacity * sizeof(ResourceEntry));
        if (grown == NULL) return XPS_NOMEMORY;
        scope->resources = grown;
        scope->resourceCapacity = capacity;
    }
    scope->resources[scope->resourceCount++] = *entry;
    return 0;
}

static int IsOtherBrushTag(const UTXMLTAG* tag) {
    return tag->namespaceId == UTXML_NS_XPS &&
           (tag->tagId == TAG_IMAGEBRUSH || tag->tagId == TAG_LINEARGRADIENTBRUSH ||
            tag->tagId == TAG_RADIALGRADIENTBRUSH || tag->tagId == TAG_VISUALBRUSH);
}

/* One element of a dictionary, just pushed; read through its end tag. Keyed
   brushes, geometries and transforms join the scope. */
static int16_t ParseResourceEntry(const UTXMLTAG* tag, void* readerState, ElementStack* stack, XpsInstance* inst) {
    ResourceEntry entry;
    memset(&entry, 0, sizeof entry);
    const char16_t* value = NULL;
    uint32_t length = 0;
    int16_t result = 0;
    if (UTXMLGetAttribute(readerState, NS_RESOURCE_KEY, "Key", &value, &length) == 0 && value != NULL && length > 1)
        result = CopyAttributeString(&entry.key, value, length, inst);
    if (result != 0) return result;

    if (IsXpsTag(tag, TAG_SOLIDCOLORBRUSH)) {
        entry.kind = RESOURCE_BRUSH;
        entry.brush.kind = BRUSH_SOLID;
        if (UTXMLGetAttribute(readerState, UTXML_NS_XPS, "Color", &value, &length) == 0 && length > 1)
            entry.brush.colour = ParseColorText(value, length);
    } else if (IsOtherBrushTag(tag)) {
        entry.kind = RESOURCE_BRUSH;
    } else if (IsXpsTag(tag, TAG_MATRIXTRANSFORM)) {
        if (UTXMLGetAttribute(readerState, UTXML_NS_XPS, "Matrix", &value, &length) == 0 &&
            ParseMatrixText(value, length, &entry.transform))
            entry.kind = RESOURCE_TRANSFORM;
    }
    if (IsXpsTag(tag, TAG_PATHGEOMETRY)) {
        entry.kind = RESOURCE_GEOMETRY;
        result = BuildPathGeometry(&entry.geometry, readerState, stack, inst);
    } else {
        result = SkipElement(readerState, stack);
    }
    if (result == 0 && entry.kind != 0 && entry.key.length != 0) {
        entry.keyHash = HashKey(entry.key.text, entry.key.length - 1);
        result = AppendResource(inst->pageScope, &entry);
        if (result == 0) return 0; /* the scope owns the entry's texts now */
    }
    ReleaseResource(&entry);
    return result;
}

/* The children of a ResourceDictionary, just pushed, through its end tag. */
static int16_t ParseDictionaryEntries(void* readerState, ElementStack* stack, XpsInstance* inst) {
    int32_t depth = stack->depth;
    for (;;) {
        UTXMLTAG tag;
        int ended;
        int16_t result = ReadChildTag(readerState, stack, depth, &tag, &ended);
        if (result != 0 || ended) return result;
        result = ParseResourceEntry(&tag, readerState, stack, inst);
        if (result != 0) return result;
    }
}

/* A dictionary part of its own (Source=), named relative to the page. One
   that cannot be opened or read gives the keys read before the trouble;
   only the module's own memory running out fails the page. */
static int16_t LoadRemoteDictionary(const char16_t* source, PageRecord* page, XpsInstance* inst) {
    PKGFILE part = NULL;
    if (PKGOpenFileByTarget(&part, source, page->pagePart) != 0) return 0;
    alignas(8) uint8_t readerState[UTXML_STATE_SIZE];
    memset(readerState, 0, sizeof readerState);
    ElementStack stack = {-1, 0, NULL};
    int16_t result = 0;
    if (UTXMLInit(readerState, PKGGetHIOFILE(part)) == 0) {
        if (AddFidelityTagMaps(readerState) == 0) {
            UTXMLTAG tag;
            int16_t read;
            do {
                read = UTXMLReadNextTag(readerState, &tag, 0);
            } while (read == UTXML_AGAIN);
            if (read == 0 && !IsEndTag(&tag) && IsXpsTag(&tag, TAG_RESOURCEDICTIONARY)) {
                result = PushElement(&stack, &tag);
                if (result == 0) result = ParseDictionaryEntries(readerState, &stack, inst);
            }
        }
        UTXMLDeInit(readerState);
    }
    Release(stack.entries);
    PKGCloseFile(part);
    return result == XPS_NOMEMORY ? XPS_NOMEMORY : 0;
}

int16_t ParseResourcesElement(PageRecord* page, XpsInstance* inst) {
    int32_t depth = inst->stack.depth;
    for (;;) {
        UTXMLTAG tag;
        int ended;
        int16_t result = ReadChildTag(inst->readerState, &inst->stack, depth, &tag, &ended);
        if (result != 0 || ended) return result;
        const char16_t* source = NULL;
        uint32_t length = 0;
        if (!IsXpsTag(&tag, TAG_RESOURCEDICTIONARY)) {
            result = SkipElement(inst->readerState, &inst->stack);
        } else if (UTXMLGetAttribute(inst->readerState, UTXML_NS_XPS, "Source", &source, &length) == 0 &&
                   source != NULL && length > 1) {
            result = LoadRemoteDictionary(source, page, inst);
            if (result == 0) result = SkipElement(inst->readerState, &inst->stack);
        } else {
            result = ParseDictionaryEntries(inst->readerState, &inst->stack, inst);
        }
        if (result != 0) return result;
    }
}
