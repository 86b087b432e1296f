/*
 * Computes a 64-bit XXH64 hash, either in one call or from pieces fed through a state. Whole
 * 32-byte stripes run through four lanes that are then merged; the total length and the remaining
 * bytes are mixed in last. The state carries the lanes, the bytes of an incomplete stripe and the
 * total length, and must be reset before the first update. Taking a digest does not change it, so
 * more data may follow.
 */
#include "format/xxhash.h"

namespace {

constexpr u64 P1 = 0x9E3779B185EBCA87ULL;
constexpr u64 P2 = 0xC2B2AE3D27D4EB4FULL;
constexpr u64 P3 = 0x165667B19E3779F9ULL;
constexpr u64 P4 = 0x85EBCA77C2B2AE63ULL;
constexpr u64 P5 = 0x27D4EB2F165667C5ULL;

// r must be 1 to 63, since a shift by 64 is undefined.
VEXA_FORCE_INLINE u64 rotl(u64 x, int r) { return (x << r) | (x >> (64 - r)); }

VEXA_FORCE_INLINE u64 round(u64 acc, u64 input) {
    acc += input * P2;
    acc = rotl(acc, 31);
    return acc * P1;
}

VEXA_FORCE_INLINE u64 mergeRound(u64 h, u64 acc) {
    h ^= round(0, acc);
    return h * P1 + P4;
}

// Four independent lanes over whole 32-byte stripes; returns the end of
// the last stripe consumed.
VEXA_FORCE_INLINE const byte* stripes(u64 acc[4], const byte* p, const byte* limit) {
    u64 a1 = acc[0], a2 = acc[1], a3 = acc[2], a4 = acc[3];
    while (p + 32 <= limit) {
        a1 = round(a1, MEM_read64(p));
        a2 = round(a2, MEM_read64(p + 8));
        a3 = round(a3, MEM_read64(p + 16));
        a4 = round(a4, MEM_read64(p + 24));
        p += 32;
    }
    acc[0] = a1; acc[1] = a2; acc[2] = a3; acc[3] = a4;
    return p;
}

VEXA_FORCE_INLINE u64 mergeAccumulators(const u64 acc[4]) {
    u64 h = rotl(acc[0], 1) + rotl(acc[1], 7) + rotl(acc[2], 12) + rotl(acc[3], 18);
    for (int i = 0; i < 4; i++) h = mergeRound(h, acc[i]);
    return h;
}

u64 finalize(u64 h, const byte* p, size_t len) {
    // Callers pass the full length; only what the stripes left over counts here, so 70 becomes 6.
    len &= 31;
    while (len >= 8) {
        h ^= round(0, MEM_read64(p));
        h = rotl(h, 27) * P1 + P4;
        p += 8;
        len -= 8;
    }
    if (len >= 4) {
        h ^= (u64)MEM_read32(p) * P1;
        h = rotl(h, 23) * P2 + P3;
        p += 4;
        len -= 4;
    }
    while (len > 0) {
        h ^= (*p) * P5;
        h = rotl(h, 11) * P1;
        p++;
        len--;
    }
    h ^= h >> 33;
    h *= P2;
    h ^= h >> 29;
    h *= P3;
    h ^= h >> 32;
    return h;
}

// The starting lanes for seed 0; the last one wraps around to 2^64 - P1.
void initAccumulators(u64 acc[4]) {
    acc[0] = P1 + P2;
    acc[1] = P2;
    acc[2] = 0;
    acc[3] = 0 - P1;
}

}  // namespace

u64 XXH64(const void* data, size_t length) {
    const byte* p = (const byte*)data;
    u64 h;
    if (length >= 32) {
        u64 acc[4];
        initAccumulators(acc);
        p = stripes(acc, p, p + length);
        h = mergeAccumulators(acc);
    } else {
        h = P5;
    }
    h += (u64)length;
    return finalize(h, p, length);
}

void XXH64_reset(XXH64_State* state) {
    memset(state, 0, sizeof(*state));
    initAccumulators(state->acc);
}

size_t XXH64_update(XXH64_State* state, const void* data, size_t length) {
    if (data == nullptr) return 0;
    const byte* p = (const byte*)data;
    const byte* const end = p + length;
    state->totalLength += length;
    byte* const buf = (byte*)state->buffer;
    // Still short of a stripe, so the bytes are only stored. This keeps bufferedSize below 32
    // between calls.
    if (state->bufferedSize + length < 32) {
        memcpy(buf + state->bufferedSize, p, length);
        state->bufferedSize += (u32)length;
        return 0;
    }
    if (state->bufferedSize) {
        size_t const fill = 32 - state->bufferedSize;
        memcpy(buf + state->bufferedSize, p, fill);
        // The stored bytes must go through the lanes before the new ones, as stripes depend on
        // order.
        stripes(state->acc, buf, buf + 32);
        p += fill;
        state->bufferedSize = 0;
    }
    p = stripes(state->acc, p, end);
    if (p < end) {
        memcpy(buf, p, (size_t)(end - p));
        state->bufferedSize = (u32)(end - p);
    }
    return 0;
}

u64 XXH64_digest(const XXH64_State* state) {
    u64 h;
    // Tests the total, as the buffer is also empty after exactly 32 bytes. Below 32 the lanes have
    // not run, so acc[2] is still 0 and the result matches XXH64.
    if (state->totalLength >= 32)
        h = mergeAccumulators(state->acc);
    else
        h = state->acc[2] + P5;
    h += state->totalLength;
    return finalize(h, (const byte*)state->buffer, (size_t)state->totalLength);
}
