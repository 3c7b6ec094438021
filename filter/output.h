/*
 * Calls of the host's output routines. Each slot holds the routine of one id;
 * the call passes the routine's own arguments, then the two user values.
 */
#ifndef XPS_FILTER_OUTPUT_H
#define XPS_FILTER_OUTPUT_H

#include "instance.h"

/* Slots of the routines the filter module calls. */
#define SLOT_EMITCHAR 0
#define SLOT_EMITSPECIALCHAR 1
#define SLOT_EMITBREAK 4
#define SLOT_EMITSECTIONKIND 17
#define SLOT_REPORTFAILURE 19
#define SLOT_SELECTFONT 35
#define SLOT_DEFINEFONT 40
#define SLOT_EMITDRAWINGHEADER 42
#define SLOT_EMITDRAWITEM 43
#define SLOT_EMITDRAWCONTROL 44
#define SLOT_SETTEXTCOLOR 95
#define SLOT_SETCHARSET 97
#define SLOT_SETCHARATTR 106

/* The routine of a slot cast to its own type. A slot the host never filled
   (before VwLocalUp) holds null and is not called. */
#define ROUTINE(inst, slot, type) ((type)(inst)->routines[slot])

static inline void EmitChar(XpsInstance* inst, uint16_t ch) {
    SoEmitCharRtn r = ROUTINE(inst, SLOT_EMITCHAR, SoEmitCharRtn);
    if (r) r(ch, inst->user1, inst->user2);
}
static inline void EmitSpecialChar(XpsInstance* inst, uint16_t code) {
    SoEmitSpecialCharRtn r = ROUTINE(inst, SLOT_EMITSPECIALCHAR, SoEmitSpecialCharRtn);
    if (r) r(code, inst->user1, inst->user2);
}
/* The host's answer, its low 16 bits; 0 when there is no routine. */
static inline uint16_t EmitBreak(XpsInstance* inst, uint16_t kind) {
    SoEmitBreakRtn r = ROUTINE(inst, SLOT_EMITBREAK, SoEmitBreakRtn);
    return r ? (uint16_t)r(kind, 0, inst->user1, inst->user2) : 0;
}
static inline void EmitSectionKind(XpsInstance* inst, uint32_t kind) {
    SoEmitSectionKindRtn r = ROUTINE(inst, SLOT_EMITSECTIONKIND, SoEmitSectionKindRtn);
    if (r) r(kind, 0, 0, inst->user1, inst->user2);
}
static inline void ReportFailure(XpsInstance* inst, uint16_t code) {
    SoReportFailureRtn r = ROUTINE(inst, SLOT_REPORTFAILURE, SoReportFailureRtn);
    if (r) r(code, inst->user1, inst->user2);
}
static inline void SelectFont(XpsInstance* inst, uint32_t fontId) {
    SoSelectFontRtn r = ROUTINE(inst, SLOT_SELECTFONT, SoSelectFontRtn);
    if (r) r(fontId, inst->user1, inst->user2);
}
static inline void DefineFont(XpsInstance* inst, uint32_t fontId, const char16_t* name, uint32_t length) {
    SoDefineFontRtn r = ROUTINE(inst, SLOT_DEFINEFONT, SoDefineFontRtn);
    if (r) r(fontId, 1, name, length, SO_CHARSET_UNICODE, inst->user1, inst->user2);
}
static inline void EmitDrawingHeader(XpsInstance* inst, const SODRAWINGHEADER* header) {
    SoEmitDrawingHeaderRtn r = ROUTINE(inst, SLOT_EMITDRAWINGHEADER, SoEmitDrawingHeaderRtn);
    if (r) r(header, inst->user1, inst->user2);
}
static inline void EmitDrawItem(XpsInstance* inst, uint16_t code, uint16_t size, const void* data) {
    SoEmitDrawItemRtn r = ROUTINE(inst, SLOT_EMITDRAWITEM, SoEmitDrawItemRtn);
    if (r) r(code, size, data, inst->user1, inst->user2);
}
static inline void EmitDrawControl(XpsInstance* inst, uint16_t code) {
    SoEmitDrawControlRtn r = ROUTINE(inst, SLOT_EMITDRAWCONTROL, SoEmitDrawControlRtn);
    if (r) r(code, 0, 0, inst->user1, inst->user2);
}
static inline void SetTextColor(XpsInstance* inst, uint32_t colour) {
    SoSetTextColorRtn r = ROUTINE(inst, SLOT_SETTEXTCOLOR, SoSetTextColorRtn);
    if (r) r(0, colour, inst->user1, inst->user2);
}
static inline void SetCharSet(XpsInstance* inst, uint32_t charSet) {
    SoSetCharSetRtn r = ROUTINE(inst, SLOT_SETCHARSET, SoSetCharSetRtn);
    if (r) r(charSet, inst->user1, inst->user2);
}
static inline void SetCharAttr(XpsInstance* inst, uint32_t attribute, uint32_t value, uint32_t onOff) {
    SoSetCharAttrRtn r = ROUTINE(inst, SLOT_SETCHARATTR, SoSetCharAttrRtn);
    if (r) r(attribute, value, onOff, 0, inst->user1, inst->user2);
}

#endif
