// The backward bit reader of every entropy-coded stream: the stream is
// written forwards and read from its last byte towards its first, with up
// to 64 bits held in a container.  Everything is inline so that each hot
// decoder (and its BMI2 twin) gets its own copy.
#pragma once

#include "format/common.h"
#include "format/error.h"

typedef struct {
    u64 container;
    u32 bitsConsumed;
    const byte* ptr;
    const byte* start;
    const byte* limitPtr;
} VEXA_BitReader;

typedef enum {
    VEXA_bitReader_unfinished = 0,
    VEXA_bitReader_endOfBuffer = 1,
    VEXA_bitReader_completed = 2,
    VEXA_bitReader_overflow = 3
} VEXA_BitReaderStatus;

static VEXA_FORCE_INLINE size_t VEXA_BitReader_init(VEXA_BitReader* r, const void* src, size_t srcSize) {
    if (srcSize == 0) {
        memset(r, 0, sizeof(*r));
        return VEXA_ERROR(srcSizeWrong);
    }
    const byte* s = (const byte*)src;
    r->start = s;
    r->limitPtr = s + 8;
    byte const last = s[srcSize - 1];
    if (srcSize >= 8) {
        r->ptr = s + srcSize - 8;
        r->container = MEM_read64(r->ptr);
        if (last == 0) { r->bitsConsumed = 0; return VEXA_ERROR(generic); }
        r->bitsConsumed = 8 - VEXA_highbit32(last);
    } else {
        r->ptr = s;
        u64 c = 0;
        for (size_t k = 0; k < srcSize; k++) c |= (u64)s[k] << (8 * k);
        r->container = c;
        if (last == 0) { r->bitsConsumed = 0; return VEXA_ERROR(corruptionDetected); }
        r->bitsConsumed = (8 - VEXA_highbit32(last)) + 8 * (u32)(8 - srcSize);
    }
    return srcSize;
}

// n from 0 to 57; shift counts are taken mod 64 so that a corrupt stream
// (bitsConsumed past 64) yields garbage values, never undefined behaviour.
static VEXA_FORCE_INLINE u64 VEXA_BitReader_peekBits(const VEXA_BitReader* r, u32 n) {
    u64 const shifted = r->container >> ((64u - r->bitsConsumed - n) & 63u);
    return shifted & ((1ULL << n) - 1);
}

// n from 1 to 57: one shift pair, no mask.
static VEXA_FORCE_INLINE u64 VEXA_BitReader_peekBitsFast(const VEXA_BitReader* r, u32 n) {
    return (r->container << (r->bitsConsumed & 63u)) >> ((64u - n) & 63u);
}

static VEXA_FORCE_INLINE void VEXA_BitReader_skipBits(VEXA_BitReader* r, u32 n) { r->bitsConsumed += n; }

static VEXA_FORCE_INLINE u64 VEXA_BitReader_readBits(VEXA_BitReader* r, u32 n) {
    u64 const v = VEXA_BitReader_peekBits(r, n);
    VEXA_BitReader_skipBits(r, n);
    return v;
}

static VEXA_FORCE_INLINE u64 VEXA_BitReader_readBitsFast(VEXA_BitReader* r, u32 n) {
    u64 const v = VEXA_BitReader_peekBitsFast(r, n);
    VEXA_BitReader_skipBits(r, n);
    return v;
}

// The common case of a reload, when at least 8 bytes lie before ptr.
static VEXA_FORCE_INLINE VEXA_BitReaderStatus VEXA_BitReader_reloadFast(VEXA_BitReader* r) {
    if (VEXA_UNLIKELY(r->ptr < r->limitPtr)) return VEXA_bitReader_overflow;
    r->ptr -= r->bitsConsumed >> 3;
    r->bitsConsumed &= 7;
    r->container = MEM_read64(r->ptr);
    return VEXA_bitReader_unfinished;
}

static VEXA_FORCE_INLINE VEXA_BitReaderStatus VEXA_BitReader_reload(VEXA_BitReader* r) {
    if (VEXA_UNLIKELY(r->bitsConsumed > 64)) return VEXA_bitReader_overflow;
    if (VEXA_LIKELY(r->ptr >= r->limitPtr)) {
        r->ptr -= r->bitsConsumed >> 3;
        r->bitsConsumed &= 7;
        r->container = MEM_read64(r->ptr);
        return VEXA_bitReader_unfinished;
    }
    if (r->ptr == r->start) {
        return r->bitsConsumed == 64 ? VEXA_bitReader_completed : VEXA_bitReader_endOfBuffer;
    }
    u32 nbBytes = r->bitsConsumed >> 3;
    VEXA_BitReaderStatus status = VEXA_bitReader_unfinished;
    if (r->ptr - nbBytes < r->start) {
        nbBytes = (u32)(r->ptr - r->start);
        status = VEXA_bitReader_endOfBuffer;
    }
    r->ptr -= nbBytes;
    r->bitsConsumed -= nbBytes * 8;
    r->container = MEM_read64(r->ptr);
    return status;
}

// True when every bit of the stream was read, no more and no less.
static VEXA_FORCE_INLINE bool VEXA_BitReader_endedExactly(const VEXA_BitReader* r) {
    return r->ptr == r->start && r->bitsConsumed == 64;
}
