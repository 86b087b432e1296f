// Match-length counters, position hashes and window floors shared by every
// match finder, and the steps the fast and double-fast parsers have in
// common. Results must be bit-exact: a dictionary's tables built by one
// routine are searched by another.
#pragma once

#include <type_traits>

#include "compress/compress_internal.h"
#include "compress/seq_store.h"

static VEXA_FORCE_INLINE size_t VEXA_countMatch(const byte* ip, const byte* match, const byte* iLimit) {
    const byte* const pStart = ip;
    if (iLimit - ip > 15) {
        // The first sixteen bytes with a single test: matches end within the
        // first eight about as often as not, which no branch foresees.
        u64 const d0 = MEM_read64(match) ^ MEM_read64(ip);
        u64 const d1 = MEM_read64(match + 8) ^ MEM_read64(ip + 8);
        if (d0 | d1) {
            u64 const first = d0 ? d0 : d1;
            size_t const skipped = d0 ? 0 : 8;
            return skipped + (VEXA_ctz64(first) >> 3);
        }
        ip += 16;
        match += 16;
    }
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

// Bytes hashed for a minimum match: 5, 6 and 7 hash that many, anything else
// (3 and 4) 4 bytes.
constexpr u32 VEXA_hashLength(u32 minMatch) { return (minMatch >= 5 && minMatch <= 7) ? minMatch : 4; }

// Calls f with the hash length of minMatch as a compile-time constant, so
// that a parser's search loop never branches on it.
template <class F>
static VEXA_FORCE_INLINE size_t VEXA_withHashLength(u32 minMatch, F&& f) {
    switch (VEXA_hashLength(minMatch)) {
        case 5: return f(std::integral_constant<u32, 5>{});
        case 6: return f(std::integral_constant<u32, 6>{});
        case 7: return f(std::integral_constant<u32, 7>{});
        default: return f(std::integral_constant<u32, 4>{});
    }
}

// Moves a match found at ip back over the bytes before it that agree, never
// below anchor on the input side nor lowMatch on the match side; returns the
// bytes gained.
static VEXA_FORCE_INLINE size_t VEXA_extendBackward(const byte*& ip, const byte*& match, const byte* anchor,
                                                    const byte* lowMatch) {
    size_t gained = 0;
    while (((ip > anchor) & (match > lowMatch)) && (ip[-1] == match[-1])) {
        ip--;
        match--;
        gained++;
    }
    return gained;
}

// Repeat offsets that reach below the window's floor at the block's first
// position are set aside: their working copy becomes 0 (unusable). Returns
// the last one set aside, which VEXA_restoreRepeats gives back to every
// working copy still 0 at the end.
static VEXA_FORCE_INLINE u32 VEXA_setAsideFarRepeats(const VEXA_MatchFinderState* ms, const byte* ip, u32& rep1,
                                                     u32& rep2) {
    u32 const curr = (u32)(ip - ms->window.base);
    u32 const maxRep = curr - VEXA_windowLowestPrefix(ms, curr, ms->cParams.windowLog);
    u32 saved = 0;
    if (rep2 > maxRep) { saved = rep2; rep2 = 0; }
    if (rep1 > maxRep) { saved = rep1; rep1 = 0; }
    return saved;
}

static VEXA_FORCE_INLINE void VEXA_restoreRepeats(u32 rep[3], u32 rep1, u32 rep2, u32 saved) {
    rep[0] = rep1 ? rep1 : saved;
    rep[1] = rep2 ? rep2 : saved;
}

// Where the content of an index lies, for a parser's whole block.
// One contiguous prefix; a repeat offset of 0 was set aside.
struct VEXA_PrefixView {
    const byte* base;
    const byte* prefixStart;
    const byte* iend;
    const byte* at(u32 index) const { return base + index; }
    const byte* lowOf(u32) const { return prefixStart; }
    size_t count(const byte* ip, const byte* match, u32) const { return VEXA_countMatch(ip, match, iend); }
    bool repeatUsable(u32, u32 rep, u32) const { return rep > 0; }
};

// The prefix at base from prefixStartIndex, and below it older content that
// ends at lowEnd: the window's older segment (kOlderSegment), where index i
// lies at lowBase + i, or an attached dictionary seen as lying just below
// the prefix, where i lies at lowBase + (i - lowDelta). A match that starts
// below the prefix may run on into it.
template <bool kOlderSegment>
struct VEXA_TwoSegmentView {
    const byte* base;
    const byte* lowBase;
    u32 lowDelta;
    u32 prefixStartIndex;
    const byte* prefixStart;
    u32 lowStartIndex;  // the first usable index below the prefix
    const byte* lowStart;
    const byte* lowEnd;
    const byte* iend;
    const byte* at(u32 index) const {
        return index < prefixStartIndex ? lowBase + (u32)(index - lowDelta) : base + index;
    }
    const byte* lowOf(u32 index) const { return index < prefixStartIndex ? lowStart : prefixStart; }
    size_t count(const byte* ip, const byte* match, u32 index) const {
        return index < prefixStartIndex ? VEXA_countMatch2Segments(ip, match, iend, lowEnd, prefixStart)
                                        : VEXA_countMatch(ip, match, iend);
    }
    // The 4 bytes read at a repeat must not straddle the end of the lower
    // content; in an older segment the offset must also stay in the window
    // seen from reachFrom.
    bool repeatUsable(u32 repIndex, u32 rep, u32 reachFrom) const {
        bool const inOneSegment = (u32)((prefixStartIndex - 1) - repIndex) >= 3;
        if constexpr (kOlderSegment) return inOneSegment & (rep <= reachFrom - lowStartIndex);
        return inOneSegment;
    }
};

// An attached dictionary's content seen as lying just below the prefix
// that starts at prefixStartIndex.
static VEXA_FORCE_INLINE VEXA_TwoSegmentView<false> VEXA_attachedView(const VEXA_MatchFinderState* ms,
                                                                     u32 prefixStartIndex, const byte* iend) {
    const VEXA_Window* const dw = &ms->dictMatchState->window;
    const byte* const base = ms->window.base;
    return {.base = base,
            .lowBase = dw->base,
            .lowDelta = prefixStartIndex - (u32)(dw->nextSrc - dw->base),
            .prefixStartIndex = prefixStartIndex,
            .prefixStart = base + prefixStartIndex,
            .lowStartIndex = dw->dictLimit,
            .lowStart = dw->base + dw->dictLimit,
            .lowEnd = dw->nextSrc,
            .iend = iend};
}

// The window's older segment, usable from dictStartIndex, below the prefix.
static VEXA_FORCE_INLINE VEXA_TwoSegmentView<true> VEXA_olderSegmentView(const VEXA_MatchFinderState* ms,
                                                                        u32 dictStartIndex, const byte* iend) {
    const VEXA_Window* const w = &ms->window;
    return {.base = w->base,
            .lowBase = w->dictBase,
            .lowDelta = 0,
            .prefixStartIndex = w->dictLimit,
            .prefixStart = w->base + w->dictLimit,
            .lowStartIndex = dictStartIndex,
            .lowStart = w->dictBase + dictStartIndex,
            .lowEnd = w->dictBase + w->dictLimit,
            .iend = iend};
}

// After a stored match: as long as the input goes on at the second repeat
// offset, that match is stored with no literals (repeat code 1, the two
// offsets swapped) and its start indexed with index(p, curr(p)). Returns the
// position after the last one. The reach of the older segment is measured
// from searchIndex when kReachFromSearch, else from each match's start.
template <bool kReachFromSearch, class View, class Index>
static VEXA_FORCE_INLINE const byte* VEXA_storeRepeatMatches(const View& v, VEXA_SequenceStore* seqStore,
                                                             const byte* ip, const byte* ilimit, u32& rep1,
                                                             u32& rep2, u32 searchIndex, Index&& index) {
    auto const repeats = [&](const byte* p) {
        if (p > ilimit) return false;
        u32 const curr = (u32)(p - v.base);
        u32 const repIndex = curr - rep2;
        return v.repeatUsable(repIndex, rep2, kReachFromSearch ? searchIndex : curr) &&
               MEM_read32(v.at(repIndex)) == MEM_read32(p);
    };
    // Most matches are followed by none: that test alone stays on the
    // common path, the loop's own registers only where one is found.
    if (VEXA_LIKELY(!repeats(ip))) return ip;
    do {
        u32 const current2 = (u32)(ip - v.base);
        u32 const repIndex2 = current2 - rep2;
        const byte* const repMatch2 = v.at(repIndex2);
        size_t const length = v.count(ip + 4, repMatch2 + 4, repIndex2) + 4;
        u32 const tmp = rep2;
        rep2 = rep1;
        rep1 = tmp;
        VEXA_storeSequence(seqStore, 0, ip, v.iend, 1, length - VEXA_MINMATCH);
        index(ip, current2);
        ip += length;
    } while (repeats(ip));
    return ip;
}

// Calls index(p, curr(p)) for every third position from nextToUpdate while
// 10 bytes remain (so that every 8-byte hash read stays before end).
template <class Index>
static VEXA_FORCE_INLINE void VEXA_forEveryThirdPosition(const VEXA_MatchFinderState* ms, const void* end,
                                                         Index&& index) {
    const byte* const base = ms->window.base;
    const byte* const iend = (const byte*)end;
    for (const byte* ip = base + ms->nextToUpdate; iend - ip >= 10; ip += 3) index(ip, (u32)(ip - base));
}
