/*
 * The scope of the page being parsed when fidelity options are on: the
 * transform of each open canvas, composed down the element tree, and the
 * resource dictionaries in force with their keyed brushes, geometries and
 * transforms. It lives from the start of the page parse to its end.
 */
#ifndef XPS_PAGE_RESOURCES_H
#define XPS_PAGE_RESOURCES_H

#include "../filter/instance.h"
#include "../paths/geometry_text.h"

/* The namespaces of x:Key (XPS, OpenXPS); attributes of both arrive with this id. */
#define RESOURCE_KEY_URI "http://schemas.microsoft.com/xps/2005/06/resourcedictionary-key"
#define OXPS_RESOURCE_KEY_URI "http://schemas.openxps.org/oxps/v1.0/resourcedictionary-key"
#define NS_RESOURCE_KEY 1025

#define RESOURCE_BRUSH 1
#define RESOURCE_GEOMETRY 2
#define RESOURCE_TRANSFORM 3

typedef struct ResourceEntry {
    uint32_t kind;
    uint32_t keyHash;
    AttributeString key;
    BrushRecord brush;     /* kind 0 for a brush of another kind than solid */
    GeometryText geometry;
    TransformMatrix transform;
} ResourceEntry;

typedef struct CanvasFrame {
    TransformMatrix transform;        /* everything that applies to the canvas's content */
    uint32_t settled;                 /* the canvas's own transform has been composed in */
    AttributeString pendingTransform; /* its RenderTransform attribute, read once its own resources are */
    int32_t firstResource;            /* the resource count when the canvas started */
} CanvasFrame;

typedef struct PageScope {
    int32_t frameCount; /* frame 0 is the page itself */
    int32_t frameCapacity;
    CanvasFrame* frames;
    int32_t resourceCount;
    int32_t resourceCapacity;
    ResourceEntry* resources;
} PageScope;

/* Registers the maps the fidelity options read with: the page map with its
   resource and transform elements, and the x:Key namespace. */
int16_t AddFidelityTagMaps(void* readerState);

/* 0 or -102. */
int16_t OpenPageScope(XpsInstance* inst);
void ClosePageScope(XpsInstance* inst);

/* Canvas start (its attributes still at hand), end, the first child that is
   not its resources, and its Canvas.RenderTransform element. */
int16_t EnterCanvasScope(XpsInstance* inst);
void LeaveCanvasScope(XpsInstance* inst);
void SettleCanvasTransform(XpsInstance* inst);
int16_t ReadCanvasRenderTransform(XpsInstance* inst);

/* The transform of the innermost canvas; null when there is none to apply. */
const TransformMatrix* CanvasTransform(const XpsInstance* inst);

/* A FixedPage.Resources or Canvas.Resources element, just pushed; reads
   through its end tag. Its entries join the innermost scope. */
int16_t ParseResourcesElement(PageRecord* page, XpsInstance* inst);

/* 1 when the value is a "{StaticResource key}" reference. */
int IsResourceReference(const char16_t* value, uint32_t length);
/* The entry the reference names, innermost dictionary first, among the
   entries read so far; null for an unknown key, one of another kind, or no
   scope. */
const ResourceEntry* FindResource(const XpsInstance* inst, const char16_t* value, uint32_t length, uint32_t kind);
/* A transform value: matrix text, or a reference to a transform resource
   when resources are on. 1 and the matrix when it gives one. */
int ReadTransformValue(const XpsInstance* inst, const char16_t* value, uint32_t length, TransformMatrix* matrix);

#endif
