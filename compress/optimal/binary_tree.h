// The two-link binary tree kept in hashTable (roots) and chainTable (nodes),
// shared by btlazy2 and the optimal parser: the node layout, the walk that
// inserts a position at its bucket's root, and the sorted insertion.
#pragma once

#include "compress/compress_internal.h"
#include "compress/match_utils.h"

namespace vexa_tree {

VEXA_FORCE_INLINE u32 treeMask(const VEXA_MatchFinderState* ms) { return (1u << (ms->cParams.chainLog - 1)) - 1; }

// minMatch clamped to 4..6: a minimum match of 3 hashes 4 bytes (its short
// matches have a table of their own), 7 hashes 6.
constexpr u32 treeHashLength(u32 minMatch) { return minMatch > 6 ? 6 : minMatch < 4 ? 4 : minMatch; }

// The length ip shares with candidate t, counting on from the known bytes
// and, with an older segment (ext), across its join with the prefix; *match
// is where t's bytes lie for the byte at that length.
template <bool ext>
VEXA_FORCE_INLINE size_t measure(const VEXA_Window& w, const byte* ip, const byte* iend, u32 t, size_t known,
                                 const byte** match) {
    if (ext && t + known < w.dictLimit) {
        const byte* const m = w.dictBase + t;
        size_t const length = known + VEXA_countMatch2Segments(ip + known, m + known, iend, w.dictBase + w.dictLimit,
                                                               w.base + w.dictLimit);
        *match = t + length >= w.dictLimit ? w.base + t : m;
        return length;
    }
    *match = w.base + t;
    return known + VEXA_countMatch(ip + known, *match + known, iend);
}

// One walk down a tree that inserts a position at its root: the two open
// link slots and the lengths shared with each side.
struct TreeWalk {
    u32* smallerPtr;
    u32* largerPtr;
    size_t commonSmaller = 0, commonLarger = 0;
    u32 scratch = 0;  // where a side closed at the floor writes its final 0

    explicit TreeWalk(u32* node) : smallerPtr(node), largerPtr(node + 1) {}
    // Every position of the subtree being walked shares this many bytes.
    size_t known() const { return VEXA_MIN(commonSmaller, commonLarger); }
    // Hangs t on the side its byte at length decides; false when t is at or
    // below the floor, where the walk stops, else *next is the following
    // candidate.
    VEXA_FORCE_INLINE bool place(u32* tNode, u32 t, bool smaller, size_t length, u32 floor, u32* next) {
        if (smaller) {
            *smallerPtr = t;
            commonSmaller = length;
            if (t <= floor) { smallerPtr = &scratch; return false; }
            smallerPtr = tNode + 1;
            *next = tNode[1];
        } else {
            *largerPtr = t;
            commonLarger = length;
            if (t <= floor) { largerPtr = &scratch; return false; }
            largerPtr = tNode;
            *next = tNode[0];
        }
        return true;
    }
    void close() { *smallerPtr = 0; *largerPtr = 0; }
};

}  // namespace vexa_tree

// Searches an attached dictionary's tree, which is only read, for ip within
// nbCompares comparisons. Its indices are seen shifted by indexShift, so
// that the dictionary lies right below the window's prefix at base.
// visit(length, index) sees every candidate with its window index and ends
// the search by returning true.
template <u32 hashLength, class Visit>
VEXA_FORCE_INLINE void VEXA_searchDictTree(const VEXA_MatchFinderState* dms, const byte* ip, const byte* iLimit,
                                           const byte* base, u32 prefixStartIndex, u32 nbCompares, Visit&& visit) {
    const byte* const dBase = dms->window.base;
    const byte* const dEnd = dms->window.nextSrc;
    const byte* const prefixStart = base + prefixStartIndex;
    u32 const dHigh = (u32)(dEnd - dBase);
    u32 const dLow = dms->window.lowLimit;
    u32 const indexShift = prefixStartIndex - dHigh;
    u32 const dMask = (1u << (dms->cParams.chainLog - 1)) - 1;
    u32 const dTreeLow = dMask < dHigh - dLow ? dHigh - dMask : dLow;
    const u32* const dbt = dms->chainTable;
    u32 dIndex = dms->hashTable[VEXA_hashPtr(ip, dms->cParams.hashLog, hashLength)];
    size_t commonSmaller = 0, commonLarger = 0;
    while (nbCompares > 0 && dIndex > dLow) {
        const u32* const node = dbt + 2 * (dIndex & dMask);
        size_t length = VEXA_MIN(commonSmaller, commonLarger);
        const byte* match = dBase + dIndex;
        length += VEXA_countMatch2Segments(ip + length, match + length, iLimit, dEnd, prefixStart);
        if (dIndex + length >= dHigh) match = base + dIndex + indexShift;
        if (visit(length, dIndex + indexShift)) break;
        if (dIndex <= dTreeLow) break;
        if (match[length] < ip[length]) {
            commonSmaller = length;
            dIndex = node[1];
        } else {
            commonLarger = length;
            dIndex = node[0];
        }
        nbCompares--;
    }
}

// Inserts ip at the root of its bucket's tree, the window floor taken for
// target; returns how many positions the caller may advance (a long earlier
// match covers the ones between). m is the minimum match (3 to 6).
template <u32 m, bool ext>
u32 VEXA_treeInsertPosition(VEXA_MatchFinderState* ms, const byte* ip, const byte* iend, u32 target) {
    using namespace vexa_tree;
    const VEXA_CompressionParameters* const cp = &ms->cParams;
    u32* const hashTable = ms->hashTable;
    u32* const bt = ms->chainTable;
    u32 const mask = treeMask(ms);
    const byte* const base = ms->window.base;
    u32 const curr = (u32)(ip - base);
    size_t const h = VEXA_hashPtr(ip, cp->hashLog, treeHashLength(m));
    u32 matchIndex = hashTable[h];
    hashTable[h] = curr;
    u32 const btLow = curr > mask ? curr - mask : 0;
    u32 const windowLow = VEXA_windowLowestMatch(ms, target, cp->windowLog);
    TreeWalk w(bt + 2 * (curr & mask));
    if (matchIndex < windowLow) {
        w.close();
        return 1;
    }
    u32 matchEndIdx = curr + 8 + 1;
    size_t best = 8;
    u32 nbCompares = 1u << cp->searchLog;
    for (;;) {
        const byte* match;
        size_t const length = measure<ext>(ms->window, ip, iend, matchIndex, w.known(), &match);
        if (length > best) {
            best = length;
            if (length > matchEndIdx - matchIndex) matchEndIdx = matchIndex + (u32)length;
        }
        if (ip + length == iend) break;
        if (!w.place(bt + 2 * (matchIndex & mask), matchIndex, match[length] < ip[length], length, btLow,
                     &matchIndex))
            break;
        if (--nbCompares == 0 || matchIndex < windowLow) break;
    }
    w.close();
    u32 const skip = matchEndIdx - (curr + 8);
    if (best > 384) return VEXA_MAX(skip, (u32)VEXA_MIN(192, best - 384));
    return skip;
}

// Brings the trees up to ip (excluded) with the insertion of minimum match m.
template <u32 m, bool ext>
VEXA_FORCE_INLINE void VEXA_treeUpdateTo(VEXA_MatchFinderState* ms, const byte* ip, const byte* iend) {
    const byte* const base = ms->window.base;
    u32 const target = (u32)(ip - base);
    for (u32 idx = ms->nextToUpdate; idx < target;)
        idx += VEXA_treeInsertPosition<m, ext>(ms, base + idx, iend, target);
    ms->nextToUpdate = target;
}

// The same with the finder state's minimum match.
void VEXA_tree_update(VEXA_MatchFinderState* ms, const byte* ip, const byte* iend, int extSegment);
