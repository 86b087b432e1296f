// Match-length counters, position hashes and window floors shared by every
// match finder. Results must be bit-exact: a dictionary's tables built by
// one routine are searched by another.
#pragma once

#include "compress/compress_internal.h"

static VEXA_FORCE_INLINE size_t VEXA_countMatch(const byte* ip, const byte* match, const byte* iLimit) {
    const byte* const pStart = ip;
    if (iLimit - ip > 7) {
        const byte* const pLoopLimit = iLimit - 7;
        while (ip < pLoopLimit) {
            u64 const diff = MEM_read64(match) ^ MEM_read64(ip);
            if (diff) return (size_t)(ip - pStart) + (VEXA_ctz64(diff) >> 3);
            ip += 8;
            match += 8;
        }
    }
    if (iLimit - ip > 3 && MEM_read32(match) == MEM_read32(ip)) { ip += 4; match += 4; }
    if (iLimit - ip > 1 && MEM_read16(match) == MEM_read16(ip)) { ip += 2; match += 2; }
    if (ip < iLimit && *match == *ip) ip++;
    return (size_t)(ip - pStart);
}

// A match starting in a segment that ends at mEnd and continues, in the
// window's sense, at iStart.
static VEXA_FORCE_INLINE size_t VEXA_countMatch2Segments(const byte* ip, const byte* match, const byte* iEnd,
                                                         const byte* mEnd, const byte* iStart) {
    const byte* const vEnd = (size_t)(mEnd - match) < (size_t)(iEnd - ip) ? ip + (mEnd - match) : iEnd;
    size_t const head = VEXA_countMatch(ip, match, vEnd);
    if (match + head != mEnd) return head;
    return head + VEXA_countMatch(ip + head, iStart, iEnd);
}

static const u32 VEXA_prime3bytes = 0x35A7BD00u;
static const u32 VEXA_prime4bytes = 0x9E3779B1u;
static const u64 VEXA_prime5bytes = 0xCF1BBCDCBB000000ULL;
static const u64 VEXA_prime6bytes = 0xCF1BBCDCBF9B0000ULL;
static const u64 VEXA_prime7bytes = 0xCF1BBCDCBFA56300ULL;
static const u64 VEXA_prime8bytes = 0xCF1BBCDCB7A56463ULL;

static VEXA_FORCE_INLINE size_t VEXA_hash3Ptr(const void* p, u32 hBits) {
    return (size_t)((MEM_read32(p) * VEXA_prime3bytes) >> (32 - hBits));
}

static VEXA_FORCE_INLINE size_t VEXA_hashPtr(const void* p, u32 hBits, u32 n) {
    switch (n) {
        case 5: return (size_t)((MEM_read64(p) * VEXA_prime5bytes) >> (64 - hBits));
        case 6: return (size_t)((MEM_read64(p) * VEXA_prime6bytes) >> (64 - hBits));
        case 7: return (size_t)((MEM_read64(p) * VEXA_prime7bytes) >> (64 - hBits));
        case 8: return (size_t)((MEM_read64(p) * VEXA_prime8bytes) >> (64 - hBits));
        default: return (size_t)((MEM_read32(p) * VEXA_prime4bytes) >> (32 - hBits));
    }
}

// Lowest index of the current prefix that a match may reference, measured
// back from index i. Loaded dictionary content stays reachable.
static VEXA_FORCE_INLINE u32 VEXA_windowLowestPrefix(const VEXA_MatchFinderState* ms, u32 i, u32 windowLog) {
    u32 const maxDistance = 1u << windowLog;
    u32 const lowest = ms->window.dictLimit;
    u32 const withinWindow = (i - lowest > maxDistance) ? i - maxDistance : lowest;
    return ms->loadedDictEnd != 0 ? lowest : withinWindow;
}

// The same floor over both segments.
static VEXA_FORCE_INLINE u32 VEXA_windowLowestMatch(const VEXA_MatchFinderState* ms, u32 i, u32 windowLog) {
    u32 const maxDistance = 1u << windowLog;
    u32 const lowest = ms->window.lowLimit;
    u32 const withinWindow = (i - lowest > maxDistance) ? i - maxDistance : lowest;
    return ms->loadedDictEnd != 0 ? lowest : withinWindow;
}
