// The forward bit writer of every entropy encoder: fields are appended from
// bit 0 upward and stored little-endian; the backward reader of the decoder
// meets the last field first.
#pragma once

#include "format/common.h"
#include "format/error.h"

typedef struct {
    u64 container;
    u32 bitPos;
    byte* start;
    byte* ptr;
    byte* endPtr;
} VEXA_BitWriter;

// Fails (returns an error) when the capacity is 8 bytes or less.
static VEXA_FORCE_INLINE size_t VEXA_BitWriter_init(VEXA_BitWriter* w, void* dst, size_t capacity) {
    w->container = 0;
    w->bitPos = 0;
    w->start = (byte*)dst;
    w->ptr = w->start;
    if (capacity <= sizeof(w->container)) {
        w->endPtr = w->start;
        return VEXA_ERROR(dstSizeTooSmall);
    }
    w->endPtr = w->start + capacity - sizeof(w->container);
    return 0;
}

// n from 0 to 64 - bitPos; bits of value above n are ignored.
static VEXA_FORCE_INLINE void VEXA_BitWriter_addBits(VEXA_BitWriter* w, u64 value, u32 n) {
    u64 const mask = n >= 64 ? ~0ULL : ((1ULL << n) - 1);
    w->container |= (value & mask) << (w->bitPos & 63);
    w->bitPos += n;
}

// n below 64, and fewer than 64 bits pending (a flush comes first): no test
// for a whole-container field, no mask on the shift.
static VEXA_FORCE_INLINE void VEXA_BitWriter_addFewBits(VEXA_BitWriter* w, u64 value, u32 n) {
    w->container |= (value & ((1ULL << n) - 1)) << w->bitPos;
    w->bitPos += n;
}

// value must have no bits set above n.
static VEXA_FORCE_INLINE void VEXA_BitWriter_addBitsFast(VEXA_BitWriter* w, u64 value, u32 n) {
    w->container |= value << (w->bitPos & 63);
    w->bitPos += n;
}

// Only where the caller has proved the output large enough and fewer than
// 64 bits pending (so the shift stays below the container's width).
static VEXA_FORCE_INLINE void VEXA_BitWriter_flushFast(VEXA_BitWriter* w) {
    size_t const nbBytes = w->bitPos >> 3;
    MEM_write64(w->ptr, w->container);
    w->ptr += nbBytes;
    w->bitPos &= 7;
    w->container >>= nbBytes * 8;
}

// Clamps the write position to the end: an overrun shows at close.
static VEXA_FORCE_INLINE void VEXA_BitWriter_flush(VEXA_BitWriter* w) {
    size_t const nbBytes = w->bitPos >> 3;
    MEM_write64(w->ptr, w->container);
    w->ptr += nbBytes;
    if (w->ptr > w->endPtr) w->ptr = w->endPtr;
    w->bitPos &= 7;
    w->container = nbBytes >= 8 ? 0 : w->container >> (nbBytes * 8);
}

// Adds the end mark; 0 when the stream reached the last 8 bytes of the
// room, else the stream size in bytes.
static VEXA_FORCE_INLINE size_t VEXA_BitWriter_close(VEXA_BitWriter* w) {
    VEXA_BitWriter_addBitsFast(w, 1, 1);
    VEXA_BitWriter_flush(w);
    if (w->ptr >= w->endPtr) return 0;
    return (size_t)(w->ptr - w->start) + (w->bitPos > 0);
}
