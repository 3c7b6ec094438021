#include "geometry_text.h"

#include "../document/element_reader.h"
#include "../filter/memory.h"
#include "../page/resources.h"
#include "../page/transform.h"

void ReleaseGeometryText(GeometryText* geometry) {
    Release(geometry->text);
    geometry->text = NULL;
    geometry->length = 0;
    geometry->capacity = 0;
}

/* Room for count more units and the terminating zero. */
static int16_t Reserve(GeometryText* geometry, uint32_t count) {
    uint32_t used = geometry->length == 0 ? 0 : geometry->length - 1;
    if (count > UINT32_MAX / 4 - used) return XPS_NOMEMORY;
    uint32_t need = used + count + 1;
    if (need <= geometry->capacity) return 0;
    uint32_t capacity = geometry->capacity < 64 ? 64 : geometry->capacity;
    while (capacity < need) capacity *= 2;
    char16_t* grown = (char16_t*)Reallocate(geometry->text, (size_t)capacity * sizeof(char16_t));
    if (grown == NULL) return XPS_NOMEMORY;
    geometry->text = grown;
    geometry->capacity = capacity;
    return 0;
}

static int16_t AppendUnits(GeometryText* geometry, const char16_t* units, uint32_t count) {
    int16_t result = Reserve(geometry, count);
    if (result != 0) return result;
    uint32_t used = geometry->length == 0 ? 0 : geometry->length - 1;
    for (uint32_t i = 0; i < count; i++) geometry->text[used + i] = units[i];
    geometry->text[used + count] = 0;
    geometry->length = used + count + 1;
    return 0;
}

static int16_t AppendAscii(GeometryText* geometry, const char* ascii) {
    char16_t units[8];
    uint32_t count = 0;
    while (ascii[count] != 0 && count < 8) {
        units[count] = (char16_t)ascii[count];
        count++;
    }
    return AppendUnits(geometry, units, count);
}

/* Numbers, signs, exponents, commas and spaces only: a value that could
   bring a command letter of its own into the text is not copied. */
static int IsNumberText(const char16_t* value, uint32_t length) {
    if (value == NULL || length <= 1) return 0;
    for (uint32_t i = 0; i + 1 < length; i++) {
        char16_t ch = value[i];
        if (!((ch >= u'0' && ch <= u'9') || ch == u'.' || ch == u'+' || ch == u'-' || ch == u'e' || ch == u'E' ||
              ch == u',' || ch == u' '))
            return 0;
    }
    return 1;
}

/* " <command> <value>" when the value is number text. 1 when appended. */
static int16_t AppendCommand(GeometryText* geometry, const char* command, const char16_t* value, uint32_t length,
                             int* appended) {
    *appended = 0;
    if (!IsNumberText(value, length)) return 0;
    int16_t result = AppendAscii(geometry, command);
    if (result == 0) result = AppendUnits(geometry, value, length - 1);
    if (result == 0) *appended = 1;
    return result;
}

static int IsTrue(const char16_t* value) { return UTwsstrcmp(value, "true") == 0 || UTwsstrcmp(value, "1") == 0; }

static int16_t ReadGeometryAttributes(GeometryText* geometry, void* readerState, XpsInstance* inst) {
    uint32_t namespaceId, length;
    const char16_t* name;
    const char16_t* value;
    uint64_t reserved;
    while (UTXMLGetNextAttribute(readerState, &namespaceId, &name, &value, &reserved, &length) == 0) {
        if (namespaceId != UTXML_NS_XPS || length <= 1 || name == NULL || value == NULL) continue;
        if (UTwsstrcmp(name, "FillRule") == 0) {
            if (UTwsstrcmp(value, "EvenOdd") == 0)
                geometry->fillRule = 1;
            else if (UTwsstrcmp(value, "NonZero") == 0)
                geometry->fillRule = 2;
        } else if (UTwsstrcmp(name, "Figures") == 0) {
            /* The figures text comes first: a leading fill rule must stay at the start. */
            int16_t result = geometry->length == 0 ? AppendUnits(geometry, value, length - 1) : 0;
            if (result != 0) return result;
        } else if (UTwsstrcmp(name, "Transform") == 0) {
            if (ReadTransformValue(inst, value, length, &geometry->transform)) geometry->transformGiven = 1;
        }
    }
    return 0;
}

/* The start point, and the closing Z kept for the figure's end tag. */
static int16_t StartFigure(GeometryText* geometry, void* readerState, int* closed) {
    const char16_t* value = NULL;
    uint32_t length = 0;
    *closed = UTXMLGetAttribute(readerState, UTXML_NS_XPS, "IsClosed", &value, &length) == 0 && value != NULL &&
              IsTrue(value);
    int appended = 0;
    int16_t result = 0;
    if (UTXMLGetAttribute(readerState, UTXML_NS_XPS, "StartPoint", &value, &length) == 0)
        result = AppendCommand(geometry, " M ", value, length, &appended);
    if (result == 0 && !appended) result = AppendAscii(geometry, " M 0,0");
    return result;
}

static int16_t AppendArc(GeometryText* geometry, void* readerState) {
    const char16_t* value = NULL;
    uint32_t length = 0;
    int appended = 0;
    /* Each value is fetched again right before it is copied: a fetch ends
       the life of the text the one before it gave. */
    if (UTXMLGetAttribute(readerState, UTXML_NS_XPS, "Size", &value, &length) != 0 || !IsNumberText(value, length) ||
        UTXMLGetAttribute(readerState, UTXML_NS_XPS, "Point", &value, &length) != 0 || !IsNumberText(value, length))
        return 0;
    UTXMLGetAttribute(readerState, UTXML_NS_XPS, "Size", &value, &length);
    int16_t result = AppendCommand(geometry, " A ", value, length, &appended);
    if (result == 0) {
        if (UTXMLGetAttribute(readerState, UTXML_NS_XPS, "RotationAngle", &value, &length) == 0 &&
            IsNumberText(value, length))
            result = AppendCommand(geometry, " ", value, length, &appended);
        else
            result = AppendAscii(geometry, " 0");
    }
    if (result == 0) {
        int large = UTXMLGetAttribute(readerState, UTXML_NS_XPS, "IsLargeArc", &value, &length) == 0 &&
                    value != NULL && IsTrue(value);
        result = AppendAscii(geometry, large ? " 1" : " 0");
    }
    if (result == 0) {
        int clockwise = UTXMLGetAttribute(readerState, UTXML_NS_XPS, "SweepDirection", &value, &length) == 0 &&
                        value != NULL && UTwsstrcmp(value, "Clockwise") == 0;
        result = AppendAscii(geometry, clockwise ? " 1" : " 0");
    }
    if (result == 0) {
        UTXMLGetAttribute(readerState, UTXML_NS_XPS, "Point", &value, &length);
        result = AppendCommand(geometry, " ", value, length, &appended);
    }
    return result;
}

static int16_t AppendSegment(GeometryText* geometry, void* readerState, uint32_t tagId) {
    const char16_t* value = NULL;
    uint32_t length = 0;
    int appended = 0;
    if (tagId == TAG_ARCSEGMENT) return AppendArc(geometry, readerState);
    if (UTXMLGetAttribute(readerState, UTXML_NS_XPS, "Points", &value, &length) != 0) return 0;
    if (tagId == TAG_POLYLINESEGMENT) return AppendCommand(geometry, " L ", value, length, &appended);
    if (tagId == TAG_POLYBEZIERSEGMENT) return AppendCommand(geometry, " C ", value, length, &appended);
    return AppendCommand(geometry, " Q ", value, length, &appended);
}

static int IsSegmentTag(const UTXMLTAG* tag) {
    return tag->namespaceId == UTXML_NS_XPS &&
           (tag->tagId == TAG_POLYLINESEGMENT || tag->tagId == TAG_POLYBEZIERSEGMENT ||
            tag->tagId == TAG_POLYQUADRATICBEZIERSEGMENT || tag->tagId == TAG_ARCSEGMENT);
}

int16_t BuildPathGeometry(GeometryText* geometry, void* readerState, ElementStack* stack, XpsInstance* inst) {
    int16_t result = ReadGeometryAttributes(geometry, readerState, inst);
    if (result != 0) return result;
    int32_t depth = stack->depth;
    int32_t figureDepth = -1; /* the open PathFigure's stack depth, -1 outside one */
    int closed = 0;
    for (;;) {
        UTXMLTAG tag;
        result = UTXMLReadNextTag(readerState, &tag, 0);
        if (result == UTXML_AGAIN) continue;
        if (result != 0) return result;

        if (IsEndTag(&tag)) {
            if (stack->depth == figureDepth) {
                if (closed) result = AppendAscii(geometry, " Z");
                if (result != 0) return result;
                figureDepth = -1;
            }
            result = PopElement(stack, &tag);
            if (result != 0 || stack->depth < depth) return result;
            continue;
        }

        result = PushElement(stack, &tag);
        if (result != 0) return result;
        if (IsXpsTag(&tag, TAG_PATHGEOMETRY)) return XPS_UNUSABLE;
        if (IsXpsTag(&tag, TAG_PATHFIGURE) && figureDepth < 0) {
            /* Its segments come through this loop. */
            figureDepth = stack->depth;
            result = StartFigure(geometry, readerState, &closed);
            if (result != 0) return result;
            continue;
        }
        if (IsXpsTag(&tag, TAG_PATHGEOMETRY_TRANSFORM)) {
            result = ReadTransformProperty(readerState, stack, &geometry->transform, &geometry->transformGiven);
            if (result != 0) return result;
            continue;
        }
        if (IsSegmentTag(&tag) && figureDepth >= 0 && stack->depth == figureDepth + 1)
            result = AppendSegment(geometry, readerState, tag.tagId);
        if (result == 0) result = SkipElement(readerState, stack);
        if (result != 0) return result;
    }
}
