/*
 * Output routines: the host's callbacks that receive everything the filter
 * module produces. The host installs them by id with VwSetSoRtn; every call
 * passes the routine's own arguments first, then user value 1 and user value
 * 2 (from VwSetUser). Only SoEmitBreak's result is read (its low 16 bits).
 */
#ifndef XPS_HOST_SO_H
#define XPS_HOST_SO_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef uintptr_t SOUSER;
/* A routine as stored in the table; each is called through its own type below. */
typedef void (*SORTN)(void);

/* Routine ids. */
#define SO_EMITCHAR 1
#define SO_EMITSPECIALCHAR 2
#define SO_EMITBREAK 5
#define SO_EMITSECTIONKIND 18
#define SO_REPORTFAILURE 20
#define SO_SELECTFONT 31
#define SO_EMITDRAWINGHEADER 37
#define SO_EMITDRAWITEM 38
#define SO_EMITDRAWCONTROL 39
#define SO_SETTEXTCOLOR 88
#define SO_SETCHARSET 90
#define SO_SETCHARATTR 99
#define SO_DEFINEFONT 104
#define SO_PUTDOCPROPERTY 123 /* sent by the package library's MSOXPutDocPropsImp, never by the module */

#define SO_ROUTINE_SLOTS 123

typedef int32_t (*SoEmitCharRtn)(uint16_t ch, SOUSER user1, SOUSER user2);
typedef int32_t (*SoEmitSpecialCharRtn)(uint16_t code, SOUSER user1, SOUSER user2);
typedef int32_t (*SoEmitBreakRtn)(uint16_t kind, uint32_t zero, SOUSER user1, SOUSER user2);
typedef int32_t (*SoEmitSectionKindRtn)(uint32_t kind, uint32_t zero1, uint32_t zero2, SOUSER user1, SOUSER user2);
typedef int32_t (*SoReportFailureRtn)(uint16_t code, SOUSER user1, SOUSER user2);
typedef int32_t (*SoSelectFontRtn)(uint32_t fontId, SOUSER user1, SOUSER user2);
typedef int32_t (*SoEmitDrawingHeaderRtn)(const void* header, SOUSER user1, SOUSER user2);
typedef int32_t (*SoEmitDrawItemRtn)(uint16_t code, uint16_t size, const void* data, SOUSER user1, SOUSER user2);
typedef int32_t (*SoEmitDrawControlRtn)(uint16_t code, uint32_t zero1, uint32_t zero2, SOUSER user1, SOUSER user2);
typedef int32_t (*SoSetTextColorRtn)(uint32_t zero, uint32_t colour, SOUSER user1, SOUSER user2);
typedef int32_t (*SoSetCharSetRtn)(uint32_t charSet, SOUSER user1, SOUSER user2);
typedef int32_t (*SoSetCharAttrRtn)(uint32_t attribute, uint32_t value, uint32_t onOff, uint32_t zero, SOUSER user1,
                                    SOUSER user2);
typedef int32_t (*SoDefineFontRtn)(uint32_t fontId, uint16_t one, const char16_t* name, uint32_t length,
                                   uint32_t charSet, SOUSER user1, SOUSER user2);
typedef int32_t (*SoPutDocPropertyRtn)(uint32_t propertyId, const char16_t* value, uint32_t length, SOUSER user1,
                                       SOUSER user2);

/* Values. */
#define SO_SECTIONKIND_DRAWING 6
#define SO_CHARSET_UNICODE 0x14B00000u
#define SO_FAILURE_SECTION 9

#define SO_BREAK_SECTION 3  /* the page ended, another section follows */
#define SO_BREAK_EOF 2      /* the last section ended */
#define SO_BREAK_OBJECT 10  /* after each page object; a non-zero answer pauses the read */

#define SO_SPECIALCHAR_RUNEND 14

/* Drawing items (SoEmitDrawItem). */
#define SO_PATHBEGIN 0x30A   /* SOPATHBEGIN, 24 bytes */
#define SO_PATHEND 0x30B     /* no data */
#define SO_CLOSEFIGURE 0x30C /* no data */
#define SO_POLYBEGIN 0x307   /* SOPOLYBEGIN, 8 bytes */
#define SO_POLYEND 0x308     /* no data */
#define SO_POLYPOINTS 0x313  /* four SOPOINTs, 32 bytes */
#define SO_MOVETO 0x317      /* SOPOINT */
#define SO_LINETO 0x318      /* SOPOINT */
#define SO_TEXTORIGIN 0x312  /* SOTEXTORIGIN, 16 bytes */

/* Drawing controls (SoEmitDrawControl). */
#define SO_TEXTBEGIN 0x400
#define SO_TEXTEND 0x401

/* Character attributes (SoSetCharAttr). */
#define SO_ATTR_STYLE 8
#define SO_ATTR_SIZE 9
#define SO_STYLE_BOLD 2
#define SO_STYLE_ITALIC 3

#define SO_POLYBEZIER 3

typedef struct SOPOINT {
    int32_t x;
    int32_t y;
} SOPOINT;

typedef struct SOPATHBEGIN {
    uint32_t size; /* 24 */
    int32_t left;
    int32_t top;
    int32_t right;
    int32_t bottom;
    uint32_t reserved;
} SOPATHBEGIN;

typedef struct SOPOLYBEGIN {
    uint32_t kind;  /* SO_POLYBEZIER */
    uint32_t count; /* 4 */
} SOPOLYBEGIN;

typedef struct SOTEXTORIGIN {
    int32_t x;
    int32_t y;
    uint32_t alignment; /* 24: on the baseline */
    uint32_t reserved;
} SOTEXTORIGIN;

/* The drawing header, one per section. */
typedef struct SODRAWINGHEADER {
    uint32_t size; /* 48 */
    int32_t left;
    int32_t top;
    int32_t width;
    int32_t height;
    uint32_t unitsPerInchX; /* 96 */
    uint32_t unitsPerInchY; /* 96 */
    uint32_t reserved1;
    uint32_t background; /* 0x00FFFFFF */
    uint32_t one;
    uint32_t reserved2;
    uint32_t reserved3;
} SODRAWINGHEADER;

/* The filter-information record that VwStreamOpen fills. */
typedef struct SOFILTERINFO {
    uint32_t sectionKind; /* 6 */
    uint32_t charSet;     /* 0x14B00000 */
    uint32_t notWritten;
    char formatName[52];  /* "Microsoft XML Paper Spec" */
} SOFILTERINFO;

#ifdef __cplusplus
}
#endif

#endif
