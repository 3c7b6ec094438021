/*
 * The utility library: a streaming XML reader with tag maps, number readers,
 * UTF-16 string helpers and global options.
 *
 * Texts handed out are zero-terminated UTF-16; a value length counts the
 * terminating zero (a seven-character colour value has length 8).
 */
#ifndef XPS_HOST_UT_H
#define XPS_HOST_UT_H

#include <stdint.h>
#include "io.h"
#include "xps_export.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- XML reader ---- */

/* The caller's block for the reader's state, zeroed before UTXMLInit. */
#define UTXML_STATE_SIZE 248

/* Result codes. */
#define UTXML_OK 0
#define UTXML_AGAIN 101          /* nothing to hand over this time: read again */
#define UTXML_END 200            /* the document has ended (after the root's end tag, or the input ran out cleanly) */
#define UTXML_MALFORMED 201      /* not well-formed: bad syntax, mismatched or unclosed tags, text after the end */
#define UTXML_ENCODING 202       /* bytes that are not valid in the document's encoding, or an unknown encoding */
#define UTXML_FORBIDDEN 203      /* a DTD or entity declaration, which XPS markup may not carry */
#define UTXML_LIMIT 204          /* nesting, attribute count, name or value beyond the reader's bounds */
#define UTXML_NOMEMORY 205
#define UTXML_IO 206             /* the I/O object failed */
#define UTXML_BADSTATE 207       /* a null or uninitialised state, or a bad argument */
#define UTXML_NOATTRIBUTE 208    /* UTXMLGetAttribute: no such attribute; UTXMLGetNextAttribute: none left */
#define UTXML_FULL 209           /* UTXMLAddTagMap: no room for another map */

/* The namespace ids the filter module uses. */
#define UTXML_NS_XPS 1024
#define UTXML_NS_XPS_URI "http://schemas.microsoft.com/xps/2005/06"
#define UTXML_NS_OXPS_URI "http://schemas.openxps.org/oxps/v1.0"

/* The record of one tag. A start tag and its end tag carry the same match
   value; every empty element is followed by its end tag. Elements of a
   namespace without a tag map, or names missing from their map, have tag id
   0; namespace id 0 means no registered namespace. */
typedef struct UTXMLTAG {
    uint32_t match;
    uint32_t tagId;
    uint32_t flags;
    uint32_t namespaceId;
} UTXMLTAG;

#define UTXML_ENDTAG 0x1000

/* A tag map entry: the id, then the element name. A map's names are sorted by
   byte value; ids normally run from 1 in table order. */
typedef struct UTXMLTAGMAP {
    uint64_t id;
    const char* name;
} UTXMLTAGMAP;

/* Reads from the I/O object's start. Works on the bytes in memory when the
   object answers IOQUERY_MEMORY; otherwise reads them once through Read.
   UTF-8 and UTF-16 (LE, BE) by BOM or declaration. */
UT_API int16_t UTXMLInit(void* state, HIOFILE io);
/* Registers a tag map for a namespace URI: its elements come with
   elementNamespaceId, its prefixed attributes with attributeNamespaceId. The
   map is the caller's and must stay valid while the reader is in use.
   Registering never allocates. A map for the XPS namespace also matches the
   OpenXPS namespace. */
UT_API int16_t UTXMLAddTagMap(void* state, const char* namespaceUri, uint32_t elementNamespaceId,
                              uint32_t attributeNamespaceId, const UTXMLTAGMAP* map, uint16_t count);
UT_API int16_t UTXMLReadNextTag(void* state, UTXMLTAG* tag, uint32_t reserved);
/* The attributes of the last start tag. An unprefixed attribute has its
   element's namespace id. Values are zero-terminated UTF-16 as written:
   references are left undecoded, but tab, CR and LF are turned into spaces
   (attribute-value normalisation). The texts handed out stay valid until the
   next call on the same state. */
UT_API int16_t UTXMLGetAttribute(void* state, uint32_t namespaceId, const char* name, const char16_t** value,
                                 uint32_t* length);
UT_API int16_t UTXMLGetNextAttribute(void* state, uint32_t* namespaceId, const char16_t** name,
                                     const char16_t** value, uint64_t* reserved, uint32_t* length);
/* Frees whatever the reader holds; the state may then be zeroed and used again. */
UT_API int16_t UTXMLDeInit(void* state);

/* ---- Numbers ---- */

/* The XPS number form [+-]?(digits[.digits]|.digits)([eE][+-]?digits)? at the
   text, after any leading spaces. 0 and the value and the units taken
   (spaces included) when there is a number; non-zero, value 0 and count 0
   when there is none. count may be null. */
UT_API int16_t UTXMLGetDouble(const char16_t* text, double* value, uint16_t* count);
/* The decimal or hexadecimal digits at the text: value and count, 0 and 0 if
   there are none. Saturates at 0xFFFFFFFF instead of overflowing. Result 0. */
UT_API int16_t UTXMLGetDecDWord(const char16_t* text, uint32_t* value, uint16_t* count);
UT_API int16_t UTXMLHexToDW(const char16_t* text, uint32_t* value, uint16_t* count);

/* ---- UTF-16 strings ---- */

/* 0 when the UTF-16 text equals the single-byte text. */
UT_API int16_t UTwsstrcmp(const char16_t* wide, const char* narrow);
/* 0 when the first count units are equal; stops at the first zero. */
UT_API int16_t UTwstrncmp(const char16_t* a, const char16_t* b, uint32_t count);
/* Copies at most count units, stopping after a zero; returns destination. */
UT_API char16_t* UTwstrncpy(char16_t* destination, const char16_t* source, uint32_t count);

/* ---- Global options ---- */

/* Option 112: the part reader's buffer size in units of 1024 bytes. */
#define UT_OPTION_PARTBUFFER 112
/* Option 0x7001: the module's fidelity flags, a 32-bit value read once per
   stream when it opens. Unset or 0, the module draws its plain model: no
   transform, only Data attributes as geometry, no resources. Each flag
   switches on one part of the page as it looks; bits not named here are
   ignored.
     1  render transforms: RenderTransform attributes and *.RenderTransform
        MatrixTransform elements of Canvas, Path and Glyphs, composed down the
        element tree (the innermost applies first). Path points are
        transformed before they are truncated. A glyph run's origin is
        transformed and its em size multiplied by the length the transform
        gives a vertical unit, sqrt(m21^2 + m22^2); a rotated or skewed run
        is sent upright at its transformed origin with that size (rotation
        and skew themselves are not sent).
     2  geometry elements: the first PathGeometry of a Path.Data with
        figures (its Figures text, PathFigure, PolyLineSegment,
        PolyBezierSegment, PolyQuadraticBezierSegment, ArcSegment) is the
        path's geometry, its Transform applied to it.
     4  resources: FixedPage.Resources and Canvas.Resources dictionaries,
        inline or in a part of their own (Source=), whose keyed
        SolidColorBrush, other brushes (no colour), PathGeometry and
        MatrixTransform entries serve "{StaticResource key}" in Fill, Stroke,
        Data and RenderTransform, innermost dictionary first; an unknown key
        counts as no attribute.
     8  open figures: a figure that its text does not close (no Z, or a
        PathFigure without IsClosed) stays open, so no final SoCloseFigure
        is sent for it.
    16  characters only: a glyph run without UnicodeString sends no
        characters, instead of its glyph indices as character codes (a host
        that shows text then never takes glyph numbers for characters). */
#define UT_OPTION_FIDELITY 0x7001
#define UT_FIDELITY_TRANSFORMS 1u
#define UT_FIDELITY_GEOMETRY 2u
#define UT_FIDELITY_RESOURCES 4u
#define UT_FIDELITY_OPENFIGURES 8u
#define UT_FIDELITY_TEXTONLY 16u
#define UT_FIDELITY_ALL 31u

/* Copies the option's value into the area (*size bytes at most; *size is set
   to the value's size). 0 when the option is set, non-zero when it is not. */
UT_API int32_t UTGetGlobalOption(uint32_t id, void* area, uint32_t* size);
/* For hosts: sets (size > 0) or removes (size 0) an option; at most 16 bytes. */
UT_API int32_t UTSetGlobalOption(uint32_t id, const void* value, uint32_t size);

#ifdef __cplusplus
}
#endif

#endif
