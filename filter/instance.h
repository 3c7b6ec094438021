/*
 * The instance data and the records of the page model: one block per open
 * document, holding everything the filter module knows about it.
 */
#ifndef XPS_FILTER_INSTANCE_H
#define XPS_FILTER_INSTANCE_H

#include <stddef.h>
#include <stdint.h>

#include "../host/io.h"
#include "../host/pkg.h"
#include "../host/so.h"
#include "../host/ut.h"

/* Result codes of the filter module itself. */
#define XPS_OK 0
#define XPS_UNUSABLE (-2)  /* a package, document or page list that cannot be used, or a misplaced element */
#define XPS_NOMEMORY (-102)
#define XPS_MISMATCH 9     /* an end tag that does not match the open element */
#define XPS_UNDERFLOW 15   /* an end tag with no element open */
#define XPS_NOTEXT 18      /* an attribute reported with a length but no text */

/* A copy of an attribute value; length counts the terminating zero. */
typedef struct AttributeString {
    uint32_t length;
    char16_t* text;
} AttributeString;

typedef struct ElementStack {
    int32_t depth;    /* index of the top entry; -1 when empty */
    int32_t capacity;
    UTXMLTAG* entries;
} ElementStack;

/* Colour values are 0x00BBGGRR. */
/* An affine transform of page coordinates: x' = m11 x + m21 y + dx,
   y' = m12 x + m22 y + dy. */
typedef struct TransformMatrix {
    double m11, m12, m21, m22, dx, dy;
} TransformMatrix;

#define BRUSH_NONE 0
#define BRUSH_SOLID 1
typedef struct BrushRecord {
    uint32_t kind;
    uint32_t colour;
} BrushRecord;

#define PATH_FILL_GIVEN 2
#define PATH_STROKE_GIVEN 4
typedef struct PathRecord {
    uint32_t flags;
    uint32_t fillRule;     /* 0 not given, 1 EvenOdd, 2 NonZero */
    uint32_t startLineCap; /* 0 not given, 1 Flat, 2 Round, 3 Square, 4 Triangle */
    uint32_t endLineCap;
    uint32_t lineJoin;     /* 0 not given, 1 Bevel, 2 Miter, 3 Round */
    /* Set only by the fidelity options: the geometry is drawn through this
       transform of the page's list (0: none, else 1 + its position). An
       index in what would be padding, so that the many paths without a
       transform do not pay for the few with one. */
    uint32_t transformIndex;
    double strokeThickness;
    AttributeString name;
    AttributeString navigateUri;
    AttributeString data;
    BrushRecord fill;
    BrushRecord stroke;
} PathRecord;
/* A page holds a record per path until the stream closes: 96 bytes fill a
   block of the heap's 16-byte size classes exactly. */
static_assert(sizeof(PathRecord) == 96, "a path record fits a 96-byte block");

#define GLYPHS_FILL_GIVEN 2
#define GLYPHS_STYLE_GIVEN 8
#define GLYPHS_BOLD 16
#define GLYPHS_ITALIC 32
typedef struct GlyphRunRecord {
    uint32_t flags;
    int32_t emSize;
    int32_t fontIndex; /* -1 when there is no font */
    double originX;
    double originY;
    AttributeString name;
    AttributeString deviceFontName;
    AttributeString unicodeString;
    AttributeString indices;
    AttributeString navigateUri;
    BrushRecord fill;
    double renderingEmSize; /* FontRenderingEmSize as written */
    /* Set only by the fidelity options: origin and size go out transformed.
       A heap copy, null where none applies. */
    TransformMatrix* transform;
} GlyphRunRecord;

#define OBJECT_GLYPHRUN 1
#define OBJECT_PATH 2
typedef struct PageObject {
    uint32_t kind;
    void* record;
} PageObject;

typedef struct CanvasRecord {
    int32_t parent;
    int32_t firstObject;
    int32_t lastObject;
    int32_t left, top, right, bottom;
    AttributeString name;
    AttributeString navigateUri;
} CanvasRecord;

typedef struct PageRecord {
    uint32_t loaded;
    PKGFILE pagePart;
    double width;
    double height;
    AttributeString source;
    AttributeString name;
    int32_t canvasCount;
    CanvasRecord* canvases;
    int32_t objectCount;
    PageObject* objects;
    /* The transforms of the page's paths, which refer to them by index. */
    int32_t transformCount;
    TransformMatrix* transforms;
} PageRecord;

typedef struct DocumentRecord {
    uint32_t loaded;
    PKGFILE documentPart;
    AttributeString source;
    int32_t pageCount;
    PageRecord* pages;
} DocumentRecord;

typedef struct FontEntry {
    AttributeString uri;
    uint32_t fontId;
} FontEntry;

/* FontUri values whose part opened but is no font the table accepts, and
   the bytes of those parts: a part does not change while the stream is open,
   so a refused value is not read again, and the bytes bound what hostile
   spellings of one part can cost. */
typedef struct RefusedFonts {
    int32_t count;
    AttributeString* values;
    uint64_t bytes;
} RefusedFonts;

/* The stream position, copied out and in as 24 bytes by VwGetData and VwSetData. */
typedef struct StreamPosition {
    uint32_t propertiesSent;
    int32_t documentIndex;
    int32_t pageIndex;
    uint32_t spare;
    int32_t objectIndex;
    uint32_t nextFontId;
} StreamPosition;

#define FIRST_FONT_ID 0x10000u

typedef struct XpsInstance {
    /* The stream state: cleared by VwStreamOpen and again by VwStreamClose. */
    HIOFILE hostFile;
    uint16_t fileId;
    PKGHANDLE package;
    PKGFILE sequencePart;
    alignas(8) uint8_t readerState[UTXML_STATE_SIZE];
    ElementStack stack;
    int32_t documentCount;
    DocumentRecord* documents;
    int32_t fontCount;
    FontEntry* fonts;
    StreamPosition position;
    /* Kept for the life of the instance. */
    SORTN routines[SO_ROUTINE_SLOTS];
    SOUSER user1;
    SOUSER user2;
    struct XpsInstance* self;
    /* Stream state by meaning, kept out of the documented block: the fidelity
       flags read by VwStreamOpen, the scope of the page being parsed, and
       the fonts refused (released with the font table). */
    uint32_t fidelity;
    struct PageScope* pageScope;
    RefusedFonts refused;
    /* The font table entry FindOrDefineFont found last; runs mostly repeat the font before them. */
    int32_t lastFont;
} XpsInstance;

#define STREAM_STATE_SIZE offsetof(XpsInstance, routines)

#endif
