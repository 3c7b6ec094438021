/*
 * The I/O object: how the host hands a file to the package library, and how
 * the package library hands out each open part.
 *
 * The host file handle given to VwStreamOpen (and on to PKGInit) is a pointer
 * to one of these records over the whole package file; PKGGetHIOFILE gives one
 * over the inflated bytes of an open part. The first nine members are the
 * operations; each takes the I/O object itself first. Results are IOERR
 * values, 0 for success. Whatever follows the nine members belongs to whoever
 * made the object.
 */
#ifndef XPS_HOST_IO_H
#define XPS_HOST_IO_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef int32_t IOERR;
typedef struct IOFILE IOFILE;
typedef IOFILE* HIOFILE;

#define IOERR_OK 0
#define IOERR_EOF 1          /* a read at or past the end (only from Read with no bytes) */
#define IOERR_BADPARAM 2     /* an origin, position or selector that makes no sense */
#define IOERR_UNKNOWN 3      /* Query: a selector the object does not answer */
#define IOERR_IO 4           /* the underlying file failed */

/* Seek origins. */
#define IOSEEK_SET 0
#define IOSEEK_CUR 1
#define IOSEEK_END 2

/* Query selectors. */
#define IOQUERY_64BIT 24     /* answers 0 when Seek64 and Tell64 are the ones to use */
#define IOQUERY_MEMORY 0x100 /* value: IOMEMORY*; answers 0 and fills it when the bytes are in memory */

typedef struct IOMEMORY {
    const uint8_t* data;     /* every byte of the object, valid while the object is open */
    uint64_t size;
} IOMEMORY;

struct IOFILE {
    IOERR (*Close)(HIOFILE io);
    IOERR (*Read)(HIOFILE io, uint8_t* destination, uint32_t count, uint32_t* got);
    IOERR (*Write)(HIOFILE io, const uint8_t* source, uint32_t count, uint32_t* put);
    IOERR (*Seek)(HIOFILE io, uint16_t origin, uint32_t position);
    IOERR (*Tell)(HIOFILE io, uint32_t* position);
    IOERR (*Query)(HIOFILE io, uint32_t selector, void* value);
    IOERR (*Duplicate)(HIOFILE io, HIOFILE* copy);
    IOERR (*Seek64)(HIOFILE io, uint16_t origin, int64_t position);
    IOERR (*Tell64)(HIOFILE io, int64_t* position);
};

#ifdef __cplusplus
}
#endif

#endif
