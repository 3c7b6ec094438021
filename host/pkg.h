/*
 * The package library: the ZIP-based package, its relationships and parts,
 * an I/O object per open part, and the document properties.
 *
 * Results are 16-bit codes, 0 for success; the PKGERR_ values below are this
 * library's failures.
 *
 * Handles: a package handle (PKGHANDLE) from PKGInit, a part handle
 * (PKGFILE) from PKGOpenFileByType or PKGOpenFileByTarget. A part is
 * inflated into memory when it is opened; its I/O object (PKGGetHIOFILE)
 * reads those bytes, answers IOQUERY_64BIT with 0 and IOQUERY_MEMORY with the
 * bytes themselves, and lives until PKGCloseFile (its own Close does nothing).
 *
 * PKGInit never touches the file system: it reads the ZIP through the host's
 * I/O object, which must stay open until PKGDeinit.
 */
#ifndef XPS_HOST_PKG_H
#define XPS_HOST_PKG_H

#include <stdint.h>
#include <stddef.h>
#include "io.h"
#include "xps_export.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct PKGPACKAGE* PKGHANDLE;
typedef struct PKGPART* PKGFILE;

#define PKGERR_BADARG 1          /* a null handle, name or out-pointer */
#define PKGERR_NOTZIP 2          /* the file is no ZIP archive, or it is damaged */
#define PKGERR_NOMEMORY 3
#define PKGERR_NORELATIONSHIP 4  /* no relationship of the asked type */
#define PKGERR_NOTFOUND 5        /* the named part is not in the package */
#define PKGERR_EXTERNAL 6        /* the target leaves the package (external URI, TargetMode="External") */
#define PKGERR_BADNAME 7         /* a target that is no valid part name */
#define PKGERR_TOOLARGE 8        /* the part inflates past the size limit */
#define PKGERR_BOMB 9            /* the part's compression ratio is beyond any real file, or its data
                                    runs on past the size its header gives */
#define PKGERR_CORRUPT 10        /* the part's data does not inflate, or fails its CRC */
#define PKGERR_IO 11             /* the host's I/O object failed */

/* The relationship types the filter module asks for. */
#define PKG_RELTYPE_FIXEDREPRESENTATION "http://schemas.microsoft.com/xps/2005/06/fixedrepresentation"
#define PKG_RELTYPE_OXPS_FIXEDREPRESENTATION "http://schemas.openxps.org/oxps/v1.0/fixedrepresentation"
#define PKG_RELTYPE_CORE_PROPERTIES "http://schemas.openxmlformats.org/package/2006/relationships/metadata/core-properties"

PKG_API int16_t PKGInit(HIOFILE file, PKGHANDLE* package);
/* The part that the package relationship (/_rels/.rels) of the given type
   points to. Asked for the XPS FixedRepresentation type in an OpenXPS
   package, it answers with the OpenXPS one. */
PKG_API int16_t PKGOpenFileByType(PKGFILE* part, uint32_t reserved, const char* relationshipType, PKGHANDLE package);
/* The part a target names (zero-terminated UTF-16, as written in the markup),
   resolved against the part it is relative to: relative names, "..", absolute
   "/" names, %XX escapes, ASCII case-insensitive matching. A target that
   names a relationship Id of the referring part's .rels goes through it.
   Targets outside the package are refused with PKGERR_EXTERNAL. */
PKG_API int16_t PKGOpenFileByTarget(PKGFILE* part, const char16_t* target, PKGFILE relativeTo);
PKG_API HIOFILE PKGGetHIOFILE(PKGFILE part);
PKG_API int16_t PKGCloseFile(PKGFILE part);
/* Parts still open stay readable until PKGCloseFile, but no name opens
   relative to them any more. */
PKG_API int16_t PKGDeinit(PKGHANDLE package);

/*
 * Document properties. Sends each property of the package's core properties
 * part that has a value through output routine id SO_PUTDOCPROPERTY (123,
 * slot 122 of the table whose slot 0 is given), in the order of the
 * PKG_PROP_ ids:
 *   int32_t SoPutDocProperty(uint32_t propertyId, const char16_t* value,
 *                            uint32_t length, uintptr_t user1, uintptr_t user2)
 * value is UTF-16 without a terminating zero, length its count of units,
 * entity and character references decoded, surrounding white space trimmed.
 * A package without core properties sends nothing. Result 0, or a PKGERR_.
 */
#define PKG_PROP_TITLE 1
#define PKG_PROP_SUBJECT 2
#define PKG_PROP_CREATOR 3
#define PKG_PROP_KEYWORDS 4
#define PKG_PROP_DESCRIPTION 5
#define PKG_PROP_LASTMODIFIEDBY 6
#define PKG_PROP_REVISION 7
#define PKG_PROP_CREATED 8
#define PKG_PROP_MODIFIED 9
#define PKG_PROP_CATEGORY 10
#define PKG_PROP_CONTENTSTATUS 11
#define PKG_PROP_LANGUAGE 12
#define PKG_PROP_IDENTIFIER 13
#define PKG_PROP_VERSION 14
#define PKG_PROP_LASTPRINTED 15
PKG_API int16_t MSOXPutDocPropsImp(PKGHANDLE package, uint32_t reserved, void* instance, void* routineTable,
                                   uintptr_t user1, uintptr_t user2);

/* ---- For hosts: limits and I/O objects over files and memory. ---- */

/* The largest inflated size of one part (default 512 MiB). 0 restores the default. */
PKG_API void PKGSetPartSizeLimit(uint64_t bytes);
/* Parts of up to this inflated size are inflated whole when they are opened
   (default 256 KiB); a larger one that does not begin as XML does (a font)
   is inflated as far as it is read. 0 restores the default. */
PKG_API void PKGSetWholePartSize(uint64_t bytes);
/* An I/O object over a file (read only) or over bytes in memory that the
   caller keeps alive. Null when the file cannot be opened or memory runs
   out. Closed with its own Close operation, which frees it. */
PKG_API HIOFILE PKGOpenFileIO(const char* path);
PKG_API HIOFILE PKGOpenMemoryIO(const uint8_t* data, size_t size);

#ifdef __cplusplus
}
#endif

#endif
