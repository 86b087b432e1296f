// Appending to the sequence store: the one way every block parser records a
// match and the literals before it.
#pragma once

#include "compress/compress_internal.h"

#define VEXA_STORE_OVERLENGTH 32  // the literal buffer's slack past maxNbLit
#define VEXA_REP_MOVE 3           // offset field of a new match: distance + 3
#define VEXA_OFFSET_FIELD(distance) ((u32)(distance) + VEXA_REP_MOVE)

static VEXA_FORCE_INLINE void VEXA_copy16(void* dst, const void* src) { memcpy(dst, src, 16); }

// Copies 16 bytes, then 32 at a time; may store up to 32 bytes past length.
static VEXA_FORCE_INLINE void VEXA_wildcopyLiterals(byte* op, const byte* ip, size_t length) {
    byte* const oend = op + length;
    VEXA_copy16(op, ip);
    if (length <= 16) return;
    op += 16;
    ip += 16;
    do {
        VEXA_copy16(op, ip);
        VEXA_copy16(op + 16, ip + 16);
        op += 32;
        ip += 32;
    } while (op < oend);
}

// Copies [ip, iend) to op, reading nothing at or beyond iend: over-storing
// moves below the boundary (the source end minus 32), exact bytes after it.
static inline void VEXA_safeLiteralCopy(byte* op, const byte* ip, const byte* iend, const byte* ilimitW) {
    if (ip <= ilimitW) {
        VEXA_wildcopyLiterals(op, ip, (size_t)(ilimitW - ip));
        op += ilimitW - ip;
        ip = ilimitW;
    }
    while (ip < iend) *op++ = *ip++;
}

// offsetField: 1..3 a repeat code, otherwise VEXA_OFFSET_FIELD(distance).
// mlBase: match length - 3. literalsEnd is the end of the parser's input.
static VEXA_FORCE_INLINE void VEXA_storeSequence(VEXA_SequenceStore* seqStore, size_t litLength, const byte* literals,
                                                 const byte* literalsEnd, u32 offsetField, size_t mlBase) {
    const byte* const litLimitW = literalsEnd - VEXA_STORE_OVERLENGTH;
    const byte* const litEnd = literals + litLength;
    if (litEnd <= litLimitW) {
        VEXA_copy16(seqStore->lit, literals);
        if (litLength > 16) VEXA_wildcopyLiterals(seqStore->lit + 16, literals + 16, litLength - 16);
    } else {
        VEXA_safeLiteralCopy(seqStore->lit, literals, litEnd, litLimitW);
    }
    seqStore->lit += litLength;
    // One test for both lengths keeps the rare long-length marks off the
    // common path; a long match length wins over a long literal length.
    if (VEXA_UNLIKELY((litLength | mlBase) > 0xFFFF)) {
        u32 const index = (u32)(seqStore->sequences - seqStore->sequencesStart);
        if (litLength > 0xFFFF) {
            seqStore->longLengthType = VEXA_longLength_literal;
            seqStore->longLengthPos = index;
        }
        if (mlBase > 0xFFFF) {
            seqStore->longLengthType = VEXA_longLength_match;
            seqStore->longLengthPos = index;
        }
    }
    seqStore->sequences->litLength = (u16)litLength;
    seqStore->sequences->offset = offsetField;
    seqStore->sequences->matchLength = (u16)mlBase;
    seqStore->sequences++;
}
