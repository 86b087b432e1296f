// Execution of decoded sequences: the copy primitives and the fast and
// careful executors shared by every sequence decoder.  Everything here is
// inline so that the ordinary and BMI2 decoders each get their own copy;
// only the careful executors, which run near buffer ends, stay out of line.
//
// Fast copies move 8, 16 or 32 bytes at a time and may write up to 31 bytes
// past the end of what they copy; callers keep that slack before their limit.
#pragma once

#include <cstdint>

#include "format/common.h"
#include "format/decompress_internal.h"
#include "format/error.h"

typedef enum {
    VEXA_noOverlap = 0,       // source and destination apart
    VEXA_overlapSrcBefore = 1 // source before destination, distance >= 1
} VEXA_Overlap;

// Source adjustments for distances 1 to 7: after four single bytes, four
// more come from match + add; the source then moves by add - sub so that
// the distance becomes at least 8 and a multiple of the pattern.
static const u32 VEXA_overlapCopyAdd[8] = {0, 1, 2, 1, 4, 4, 4, 4};
static const u32 VEXA_overlapCopySub[8] = {8, 8, 8, 7, 8, 9, 10, 11};

static VEXA_FORCE_INLINE void VEXA_copy4(void* d, const void* s) { memcpy(d, s, 4); }
static VEXA_FORCE_INLINE void VEXA_copy8(void* d, const void* s) { memcpy(d, s, 8); }
static VEXA_FORCE_INLINE void VEXA_copy16(void* d, const void* s) { memcpy(d, s, 16); }

// Copies from ip to op in 32-byte steps (two 16-byte moves) until op reaches
// oend; writes up to 31 bytes past oend.  Needs a distance of 16 or more
// when the ranges overlap.
static VEXA_FORCE_INLINE void VEXA_copy32Until(byte* op, const byte* ip, const byte* oend) {
    do {
        VEXA_copy16(op, ip);
        VEXA_copy16(op + 16, ip + 16);
        op += 32;
        ip += 32;
    } while (op < oend);
}

// Copies length bytes (length > 0); may write up to 31 bytes past op + length.
// Overlap mode with a distance below 16 moves 8 bytes at a time (the distance
// must then be at least 8).
static VEXA_FORCE_INLINE void VEXA_wildcopy(byte* op, const byte* ip, size_t length, VEXA_Overlap ovtype) {
    byte* const oend = op + length;
    if (ovtype == VEXA_overlapSrcBefore && (size_t)(op - ip) < 16) {
        do {
            VEXA_copy8(op, ip);
            op += 8;
            ip += 8;
        } while (op < oend);
        return;
    }
    VEXA_copy16(op, ip);
    if (length <= 16) return;
    VEXA_copy32Until(op + 16, ip + 16, oend);
}

// The first 8 bytes of an overlapping match at distance offset (1 to 15):
// afterwards op and *ip have advanced by 8 and lie at least 8 bytes apart.
static VEXA_FORCE_INLINE void VEXA_overlapCopy8(byte** op, const byte** ip, size_t offset) {
    if (offset < 8) {
        const byte* m = *ip;
        (*op)[0] = m[0];
        (*op)[1] = m[1];
        (*op)[2] = m[2];
        (*op)[3] = m[3];
        m += VEXA_overlapCopyAdd[offset];
        VEXA_copy4(*op + 4, m);
        m -= VEXA_overlapCopySub[offset];
        *ip = m;
    } else {
        VEXA_copy8(*op, *ip);
    }
    *op += 8;
    *ip += 8;
}

// Upper limit for wide copies of a sequence starting at op whose writes must
// stay below end: end - 32, or op itself (no wide copy) when end is closer.
static VEXA_FORCE_INLINE byte* VEXA_wildLimit(byte* op, const byte* end) {
    if (end - op >= (ptrdiff_t)VEXA_WILDCOPY_OVERLENGTH) return op + (end - op) - VEXA_WILDCOPY_OVERLENGTH;
    return op;
}

// Copies length bytes from ip to op, the result being that of a byte-by-byte
// forward copy in overlap mode.  Writes never pass oend_w + 32; bytes between
// op + length and that limit may be overwritten.  oend_w must not lie beyond
// the start of the copy unless 32 bytes of room follow it.
static VEXA_FORCE_INLINE void VEXA_copyNearEnd(byte* op, const byte* oend_w, const byte* ip, size_t length,
                                               VEXA_Overlap ovtype) {
    byte* const oend = op + length;
    if (length < 8) {
        while (op < oend) *op++ = *ip++;
        return;
    }
    if (ovtype == VEXA_overlapSrcBefore) VEXA_overlapCopy8(&op, &ip, (size_t)(op - ip));
    if (oend <= oend_w) {
        if (op < oend) VEXA_wildcopy(op, ip, (size_t)(oend - op), ovtype);
        return;
    }
    if (op < oend_w) {
        size_t const n = (size_t)(oend_w - op);
        VEXA_wildcopy(op, ip, n, ovtype);
        ip += n;
        op += n;
    }
    while (op < oend) *op++ = *ip++;
}

// Forward copy for a destination before its source (op <= ip), with the
// result of a byte-by-byte forward copy even when the ranges overlap; never
// writes past op + length.  A wide copy may run up to 31 bytes ahead of its
// end, so it is used only when the source is at least 32 bytes ahead:
// closer, those early writes would land on source bytes still to be read.
static VEXA_FORCE_INLINE void VEXA_copyForwardSafe(byte* op, const byte* ip, size_t length) {
    byte* const oend = op + length;
    size_t const diff = (size_t)(ip - op);
    if (length < 8 || diff < 8) {
        while (op < oend) *op++ = *ip++;
        return;
    }
    if (length > VEXA_WILDCOPY_OVERLENGTH && diff >= VEXA_WILDCOPY_OVERLENGTH) {
        size_t const n = length - VEXA_WILDCOPY_OVERLENGTH;
        VEXA_wildcopy(op, ip, n, VEXA_noOverlap);
        op += n;
        ip += n;
    }
    if (diff >= 16) {
        while (oend - op >= 16) {
            VEXA_copy16(op, ip);
            op += 16;
            ip += 16;
        }
    } else {
        while (oend - op >= 8) {
            VEXA_copy8(op, ip);
            op += 8;
            ip += 8;
        }
    }
    while (op < oend) *op++ = *ip++;
}

// Copies n bytes between ranges that do not overlap, touching no byte outside
// them: the older segment may end where its memory ends.  The same result as
// memmove there, without the call.
static VEXA_FORCE_INLINE void VEXA_copyApart(byte* op, const byte* ip, size_t n) {
    if (n >= 16) {
        size_t i = 0;
        for (; i + 16 <= n; i += 16) VEXA_copy16(op + i, ip + i);
        if (i < n) VEXA_copy16(op + n - 16, ip + n - 16);
    } else if (n >= 8) {
        VEXA_copy8(op, ip);
        VEXA_copy8(op + n - 8, ip + n - 8);
    } else if (n >= 4) {
        VEXA_copy4(op, ip);
        VEXA_copy4(op + n - 4, ip + n - 4);
    } else {
        for (size_t i = 0; i < n; i++) op[i] = ip[i];
    }
}

// Moves n bytes of a match from the older segment.
static VEXA_FORCE_INLINE void VEXA_copyFromOlder(byte* op, const byte* ip, size_t n) {
    uintptr_t const d = (uintptr_t)op, m = (uintptr_t)ip;
    if (VEXA_LIKELY(d + n <= m || m + n <= d)) VEXA_copyApart(op, ip, n);
    else memmove(op, ip, n);
}

// Where the match of a sequence whose literals end at oLitEnd begins.
// 0: in the current segment at *match.  1: in the older segment at *match,
// with *inOlder bytes there before the join.  An error for a distance of 0
// or one reaching before the older segment (offset - 1 wraps for 0, so a
// zero distance falls in with the far ones at no cost).
static VEXA_FORCE_INLINE size_t VEXA_locateMatch(const byte* oLitEnd, size_t offset, const byte* prefixStart,
                                                 const byte* virtualStart, const byte* dictEnd,
                                                 const byte** match, size_t* inOlder) {
    size_t const inPrefix = (size_t)(oLitEnd - prefixStart);
    if (VEXA_LIKELY(offset - 1 < inPrefix)) {
        *match = oLitEnd - offset;
        return 0;
    }
    // Integer arithmetic: virtualStart need not point into any object.
    size_t const inWindow = (size_t)((uintptr_t)oLitEnd - (uintptr_t)virtualStart);
    if (offset - 1 >= inWindow) return VEXA_ERROR(corruptionDetected);
    size_t const back = offset - inPrefix;
    *match = dictEnd - back;
    *inOlder = back;
    return 1;
}

// The match copy of the fast path, from op to oMatchEnd at distance offset
// (match = op - offset); writes up to 31 bytes past oMatchEnd.
static VEXA_FORCE_INLINE void VEXA_copyMatchFast(byte* op, const byte* match, byte* const oMatchEnd, size_t offset) {
    if (VEXA_LIKELY(offset >= 32)) {
        // 32 bytes before the length is tested: a sixth of matches pass 16
        // bytes, too many for a branch to predict, and a twentieth pass 32.
        VEXA_copy16(op, match);
        VEXA_copy16(op + 16, match + 16);
        if (VEXA_UNLIKELY(oMatchEnd - op > 32)) VEXA_copy32Until(op + 32, match + 32, oMatchEnd);
        return;
    }
    if (offset >= 16) {
        // Closer, a second move before the test would read what the first
        // just wrote, a load that waits for the store to complete.
        VEXA_copy16(op, match);
        if (oMatchEnd - op > 16) VEXA_copy32Until(op + 16, match + 16, oMatchEnd);
        return;
    }
    VEXA_overlapCopy8(&op, &match, offset);
    while (op < oMatchEnd) {
        VEXA_copy8(op, match);
        op += 8;
        match += 8;
    }
}

// A fast-path match that begins in the older segment, inOlder bytes before
// its end: the part there, then the rest as an ordinary match (same
// distance) from the start of the current segment.  Out of line, so that
// the common path keeps its registers.
static VEXA_NOINLINE void VEXA_copyMatchFromOlderFast(byte* op, const byte* match, size_t inOlder, byte* const oMatchEnd,
                                                      size_t offset, const byte* prefixStart) {
    size_t const matchLength = (size_t)(oMatchEnd - op);
    if (matchLength <= inOlder) {
        VEXA_copyFromOlder(op, match, matchLength);
        return;
    }
    VEXA_copyFromOlder(op, match, inOlder);
    VEXA_copyMatchFast(op + inOlder, prefixStart, oMatchEnd, offset);
}

// The literals of the fast path, from lit to op .. oLitEnd; writes up to 31
// bytes past oLitEnd.  Returns the literal pointer after them.
static VEXA_FORCE_INLINE const byte* VEXA_copyLiteralsFast(byte* op, byte* const oLitEnd, const byte* lit,
                                                          size_t litLength) {
    // 16 bytes always, then bytes 16 to 31, then 32 at a time.
    VEXA_copy16(op, lit);
    if (VEXA_UNLIKELY(litLength > 16)) {
        VEXA_copy16(op + 16, lit + 16);
        if (litLength > 32) VEXA_copy32Until(op + 32, lit + 32, oLitEnd);
    }
    return lit + litLength;
}

// True when the sequence can run in place: its literals are available, it
// ends 32 bytes or more before oend, and its match lies in the current
// segment (a distance of 0 wraps and fails the test).
static VEXA_FORCE_INLINE bool VEXA_sequenceFitsInPlace(const byte* op, const byte* oend, VEXA_DecodedSequence seq,
                                                       const byte* litPtr, const byte* litLimit,
                                                       const byte* prefixStart) {
    size_t const sequenceLength = seq.litLength + seq.matchLength;
    return seq.litLength <= (size_t)(litLimit - litPtr) &&
           sequenceLength + VEXA_WILDCOPY_OVERLENGTH <= (size_t)(oend - op) &&
           seq.offset - 1 < (size_t)(op + seq.litLength - prefixStart);
}

// Executes a sequence that fits in place; returns the literal pointer after
// its literals.  No calls, so that a loop around it keeps its registers.
static VEXA_FORCE_INLINE const byte* VEXA_executeInPlace(byte* op, VEXA_DecodedSequence seq, const byte* litPtr) {
    byte* const oLitEnd = op + seq.litLength;
    litPtr = VEXA_copyLiteralsFast(op, oLitEnd, litPtr, seq.litLength);
    VEXA_copyMatchFast(oLitEnd, oLitEnd - seq.offset, oLitEnd + seq.matchLength, seq.offset);
    return litPtr;
}

// Fast execution: the caller has checked that the literals are available
// and that the sequence ends at least 32 bytes before every limit.
static VEXA_FORCE_INLINE size_t VEXA_executeSequenceFast(byte* op, VEXA_DecodedSequence seq, const byte** litPtr,
                                                         const byte* prefixStart, const byte* virtualStart,
                                                         const byte* dictEnd) {
    byte* const oLitEnd = op + seq.litLength;
    size_t const sequenceLength = seq.litLength + seq.matchLength;
    byte* const oMatchEnd = op + sequenceLength;
    *litPtr = VEXA_copyLiteralsFast(op, oLitEnd, *litPtr, seq.litLength);

    const byte* match;
    size_t inOlder = 0;
    size_t const where = VEXA_locateMatch(oLitEnd, seq.offset, prefixStart, virtualStart, dictEnd, &match, &inOlder);
    if (VEXA_UNLIKELY(where != 0)) {
        if (VEXA_isError(where)) return where;
        VEXA_copyMatchFromOlderFast(oLitEnd, match, inOlder, oMatchEnd, seq.offset, prefixStart);
        return sequenceLength;
    }
    VEXA_copyMatchFast(oLitEnd, match, oMatchEnd, seq.offset);
    return sequenceLength;
}

// The match part of the careful executors, starting at oLitEnd.
static VEXA_FORCE_INLINE size_t VEXA_copyMatchCareful(byte* oLitEnd, const byte* oend_w, size_t matchLength,
                                                      size_t offset, const byte* prefixStart,
                                                      const byte* virtualStart, const byte* dictEnd) {
    const byte* match;
    size_t inOlder = 0;
    byte* op = oLitEnd;
    size_t const where = VEXA_locateMatch(oLitEnd, offset, prefixStart, virtualStart, dictEnd, &match, &inOlder);
    if (where != 0) {
        if (VEXA_isError(where)) return where;
        if (matchLength <= inOlder) {
            VEXA_copyFromOlder(op, match, matchLength);
            return 0;
        }
        VEXA_copyFromOlder(op, match, inOlder);
        op += inOlder;
        matchLength -= inOlder;
        match = prefixStart;
    }
    VEXA_copyNearEnd(op, oend_w, match, matchLength, VEXA_overlapSrcBefore);
    return 0;
}

// Executes one sequence with every write bounded by oend; reads no literal
// beyond litLimit + 31.  Returns litLength + matchLength or an error.
static VEXA_NOINLINE size_t VEXA_executeSequenceCareful(byte* op, byte* const oend, VEXA_DecodedSequence seq,
                                                        const byte** litPtr, const byte* const litLimit,
                                                        const byte* prefixStart, const byte* virtualStart,
                                                        const byte* dictEnd) {
    size_t const sequenceLength = seq.litLength + seq.matchLength;
    if ((size_t)(oend - op) < sequenceLength) return VEXA_ERROR(dstSizeTooSmall);
    if ((size_t)(litLimit - *litPtr) < seq.litLength) return VEXA_ERROR(corruptionDetected);
    byte* const oend_w = VEXA_wildLimit(op, oend);
    VEXA_copyNearEnd(op, oend_w, *litPtr, seq.litLength, VEXA_noOverlap);
    *litPtr += seq.litLength;
    size_t const r = VEXA_copyMatchCareful(op + seq.litLength, oend_w, seq.matchLength, seq.offset, prefixStart,
                                           virtualStart, dictEnd);
    if (VEXA_isError(r)) return r;
    return sequenceLength;
}

// Executes one sequence whose literals may lie ahead of op in the same
// buffer; oend_w bounds the wide copies (the literal end minus 32, or less).
static VEXA_NOINLINE size_t VEXA_executeSequenceCarefulSplit(byte* op, byte* const oend, const byte* oend_w,
                                                             VEXA_DecodedSequence seq, const byte** litPtr,
                                                             const byte* const litLimit, const byte* prefixStart,
                                                             const byte* virtualStart, const byte* dictEnd) {
    size_t const sequenceLength = seq.litLength + seq.matchLength;
    if ((size_t)(oend - op) < sequenceLength) return VEXA_ERROR(dstSizeTooSmall);
    if ((size_t)(litLimit - *litPtr) < seq.litLength) return VEXA_ERROR(corruptionDetected);
    // The output has caught up with the literals it is about to read (inside
    // their range, or already past them): their bytes are gone.
    if (seq.litLength > 0 && op > *litPtr) return VEXA_ERROR(dstSizeTooSmall);
    VEXA_copyForwardSafe(op, *litPtr, seq.litLength);
    *litPtr += seq.litLength;
    size_t const r = VEXA_copyMatchCareful(op + seq.litLength, oend_w, seq.matchLength, seq.offset, prefixStart,
                                           virtualStart, dictEnd);
    if (VEXA_isError(r)) return r;
    return sequenceLength;
}

// Executes one sequence: fast when its literals are available and it ends
// 32 bytes or more before oend, carefully otherwise.
static VEXA_FORCE_INLINE size_t VEXA_executeSequence(byte* op, byte* const oend, VEXA_DecodedSequence seq,
                                                     const byte** litPtr, const byte* const litLimit,
                                                     const byte* prefixStart, const byte* virtualStart,
                                                     const byte* dictEnd) {
    size_t const sequenceLength = seq.litLength + seq.matchLength;
    if (VEXA_UNLIKELY(seq.litLength > (size_t)(litLimit - *litPtr) ||
                      sequenceLength + VEXA_WILDCOPY_OVERLENGTH > (size_t)(oend - op))) {
        // Through a copy: the caller's literal pointer can stay in a register.
        const byte* lp = *litPtr;
        size_t const r = VEXA_executeSequenceCareful(op, oend, seq, &lp, litLimit, prefixStart, virtualStart, dictEnd);
        *litPtr = lp;
        return r;
    }
    return VEXA_executeSequenceFast(op, seq, litPtr, prefixStart, virtualStart, dictEnd);
}

// Executes one sequence whose literals lie ahead of op in the destination:
// fast when the output, wide-copy slack included, stays below the end of
// this sequence's literals (and below oend), carefully otherwise.
static VEXA_FORCE_INLINE size_t VEXA_executeSequenceSplit(byte* op, byte* const oend, VEXA_DecodedSequence seq,
                                                          const byte** litPtr, const byte* const litLimit,
                                                          const byte* prefixStart, const byte* virtualStart,
                                                          const byte* dictEnd) {
    size_t const sequenceLength = seq.litLength + seq.matchLength;
    byte* oend_w = op;
    if (VEXA_LIKELY(seq.litLength <= (size_t)(litLimit - *litPtr))) {
        ptrdiff_t const ahead = *litPtr - op;  // literals lead the output by this much
        if (VEXA_LIKELY(ahead >= 0 && (size_t)ahead >= seq.matchLength + VEXA_WILDCOPY_OVERLENGTH &&
                        sequenceLength + VEXA_WILDCOPY_OVERLENGTH <= (size_t)(oend - op)))
            return VEXA_executeSequenceFast(op, seq, litPtr, prefixStart, virtualStart, dictEnd);
        const byte* const iLitEnd = *litPtr + seq.litLength;
        oend_w = VEXA_wildLimit(op, iLitEnd < oend ? iLitEnd : oend);
    }
    const byte* lp = *litPtr;
    size_t const r = VEXA_executeSequenceCarefulSplit(op, oend, oend_w, seq, &lp, litLimit, prefixStart,
                                                      virtualStart, dictEnd);
    *litPtr = lp;
    return r;
}

// The general executor out of line, for a loop that runs its common
// sequences in place: there it stays one call on a cold path, which the
// compiler cannot merge with the in-place code.  The literal pointer goes in
// and comes out by value, so the caller's can stay in a register.
typedef struct {
    size_t size;  // litLength + matchLength, or an error
    const byte* litPtr;
} VEXA_ExecutedSequence;

static VEXA_NOINLINE VEXA_ExecutedSequence VEXA_executeSequenceOutOfLine(byte* op, byte* const oend,
                                                                        VEXA_DecodedSequence seq,
                                                                        const byte* litPtr,
                                                                        const byte* const litLimit,
                                                                        const byte* prefixStart,
                                                                        const byte* virtualStart,
                                                                        const byte* dictEnd) {
    VEXA_ExecutedSequence r;
    r.size = VEXA_executeSequence(op, oend, seq, &litPtr, litLimit, prefixStart, virtualStart, dictEnd);
    r.litPtr = litPtr;
    return r;
}
