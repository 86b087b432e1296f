// The dictionary phase of a search against a dictionary digested for
// dedicated search: three direct slots per bucket, then one contiguous
// stretch of older positions. Shared by the chain and row searches.
#pragma once

#include "compress/match_utils.h"

namespace vexa_lazy {

// Entry index of the bucket of ip in the dictionary's hash table.
template <u32 mls>
VEXA_FORCE_INLINE size_t dedicatedBucket(const VEXA_MatchFinderState* dms, const byte* ip) {
    size_t const b = VEXA_hashPtr(ip, dms->cParams.hashLog - 2, mls);
    size_t const idx = b << 2;
    VEXA_PREFETCH_L1(dms->hashTable + idx);
    return idx;
}

VEXA_FORCE_INLINE size_t dedicatedMeasure(const VEXA_MatchFinderState* ms, const VEXA_MatchFinderState* dms,
                                          const byte* ip, const byte* iLimit, u32 p, size_t* best, size_t* offCode,
                                          bool* reachedEnd) {
    const byte* const dBase = dms->window.base;
    const byte* const match = dBase + p;
    if (MEM_read32(match) != MEM_read32(ip)) return 0;
    size_t const len =
        4 + VEXA_countMatch2Segments(ip + 4, match + 4, iLimit, dms->window.nextSrc, ms->window.base + ms->window.dictLimit);
    if (len > *best) {
        u32 const dictIndexDelta = ms->window.dictLimit - (u32)(dms->window.nextSrc - dBase);
        u32 const curr = (u32)(ip - ms->window.base);
        *best = len;
        *offCode = (size_t)(curr - (p + dictIndexDelta)) + 2;
        if (ip + len == iLimit) *reachedEnd = true;
    }
    return len;
}

// The best length, the one given or a longer one found in the dictionary.
VEXA_FORCE_INLINE size_t dedicatedSearchBucket(const VEXA_MatchFinderState* ms, const byte* ip, const byte* iLimit,
                                               size_t bucketIdx, size_t best, u32 attempts, size_t* offCode) {
    const VEXA_MatchFinderState* const dms = ms->dictMatchState;
    const u32* const bucket = dms->hashTable + bucketIdx;
    const byte* const dBase = dms->window.base;
    VEXA_PREFETCH_L1(dBase + bucket[0]);
    VEXA_PREFETCH_L1(dBase + bucket[1]);
    VEXA_PREFETCH_L1(dBase + bucket[2]);
    VEXA_PREFETCH_L1(dms->chainTable + (bucket[3] >> 8));
    if (attempts == 0) return best;
    bool reachedEnd = false;
    u32 const direct = attempts < 3 ? attempts : 3;
    for (u32 k = 0; k < direct; k++) {
        u32 const p = bucket[k];
        if (p == 0) return best;
        dedicatedMeasure(ms, dms, ip, iLimit, p, &best, offCode, &reachedEnd);
        if (reachedEnd) return best;
    }
    u32 const chainEntry = bucket[3];
    u32 const length = chainEntry & 0xFF;
    u32 const start = chainEntry >> 8;
    u32 const left = attempts - direct;
    u32 const n = length < left ? length : left;
    for (u32 k = 0; k < n; k++) VEXA_PREFETCH_L1(dBase + dms->chainTable[start + k]);
    for (u32 k = 0; k < n; k++) {
        dedicatedMeasure(ms, dms, ip, iLimit, dms->chainTable[start + k], &best, offCode, &reachedEnd);
        if (reachedEnd) return best;
    }
    return best;
}

}  // namespace vexa_lazy
