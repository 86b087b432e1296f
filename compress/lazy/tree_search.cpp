// Binary-tree search of btlazy2: positions are pushed onto their bucket
// unsorted in constant time and sorted into the bucket's tree only when a
// search reaches that bucket.
#include "compress/lazy/lazy_search.h"
#include "compress/match_utils.h"
#include "compress/optimal/binary_tree.h"

namespace {

using namespace vexa_tree;

// A larger link of 1 marks a position pushed but not yet sorted; index 1
// is never a position.
constexpr u32 kUnsortedMark = 1;

template <u32 mls>
void insertUnsorted(VEXA_MatchFinderState* ms, const byte* ip) {
    u32* const hashTable = ms->hashTable;
    u32* const bt = ms->chainTable;
    u32 const hashLog = ms->cParams.hashLog;
    u32 const mask = treeMask(ms);
    const byte* const base = ms->window.base;
    u32 const target = (u32)(ip - base);
    for (u32 idx = ms->nextToUpdate; idx < target; idx++) {
        size_t const h = VEXA_hashPtr(base + idx, hashLog, mls);
        u32* const node = bt + 2 * (idx & mask);
        node[0] = hashTable[h];
        node[1] = kUnsortedMark;
        hashTable[h] = idx;
    }
    ms->nextToUpdate = target;
}

// Sorts collected candidate c into the tree below it (its smaller link is
// the bucket's old sorted root), within nbCompares comparisons.
template <VEXA_DictMode mode>
void sortCandidate(VEXA_MatchFinderState* ms, u32 c, const byte* iLimit, u32 nbCompares, u32 sortFloor) {
    u32* const bt = ms->chainTable;
    u32 const mask = treeMask(ms);
    const byte* const base = ms->window.base;
    const byte* const dictBase = ms->window.dictBase;
    u32 const dictLimit = ms->window.dictLimit;
    // A candidate in the older segment compares up to that segment's end.
    const byte* const ip = c >= dictLimit ? base + c : dictBase + c;
    const byte* const iend = c >= dictLimit ? iLimit : dictBase + dictLimit;
    u32 const maxDistance = 1u << ms->cParams.windowLog;
    u32 const lowLimit = ms->window.lowLimit;
    u32 const windowLow = c - lowLimit > maxDistance ? c - maxDistance : lowLimit;
    TreeWalk w(bt + 2 * (c & mask));
    u32 t = *w.smallerPtr;

    while (nbCompares > 0 && t > windowLow) {
        const byte* match;
        size_t const length =
            measure<mode == VEXA_dictMode_extSegment>(ms->window, ip, iend, t, w.known(), &match);
        if (ip + length == iend) break;  // the order cannot be decided
        if (!w.place(bt + 2 * (t & mask), t, match[length] < ip[length], length, sortFloor, &t)) break;
        nbCompares--;
    }
    w.close();
}

// The acceptance rule: a longer candidate replaces the best only when its
// extra length outweighs a quarter of the extra offset bits it costs.
VEXA_FORCE_INLINE bool accepts(size_t length, size_t best, u32 distance, size_t offCode) {
    return (int)(4 * (length - best)) > (int)(VEXA_highbit32(distance + 1) - VEXA_highbit32((u32)offCode + 1));
}

template <u32 mls, VEXA_DictMode mode>
size_t sortAndSearch(VEXA_MatchFinderState* ms, const byte* ip, const byte* iLimit, size_t* offCode) {
    const VEXA_CompressionParameters* const cp = &ms->cParams;
    u32* const hashTable = ms->hashTable;
    u32* const bt = ms->chainTable;
    u32 const mask = treeMask(ms);
    const byte* const base = ms->window.base;
    u32 const curr = (u32)(ip - base);
    size_t const h = VEXA_hashPtr(ip, cp->hashLog, mls);
    u32 const windowLow = VEXA_windowLowestMatch(ms, curr, cp->windowLog);
    u32 const btLow = curr > mask ? curr - mask : 0;
    u32 const sortFloor = VEXA_MAX(windowLow, btLow);
    u32 nbCompares = 1u << cp->searchLog;
    u32 nbCandidates = nbCompares;

    // Collect the bucket's unsorted positions, linking each to the next
    // newer one through its larger link.
    u32 previous = 0;
    u32 c = hashTable[h];
    while (c > sortFloor && bt[2 * (c & mask) + 1] == kUnsortedMark && nbCandidates > 1) {
        bt[2 * (c & mask) + 1] = previous;
        previous = c;
        c = bt[2 * (c & mask)];
        nbCandidates--;
    }
    // Out of budget: what lies behind leaves the bucket.
    if (c > sortFloor && bt[2 * (c & mask) + 1] == kUnsortedMark) {
        bt[2 * (c & mask)] = 0;
        bt[2 * (c & mask) + 1] = 0;
    }
    // Oldest first, each newer one with one compare more.
    for (c = previous; c != 0;) {
        u32 const next = bt[2 * (c & mask) + 1];
        sortCandidate<mode>(ms, c, iLimit, nbCandidates, sortFloor);
        c = next;
        nbCandidates++;
    }

    // Search the sorted tree while inserting curr at its root.
    TreeWalk w(bt + 2 * (curr & mask));
    u32 matchEndIdx = curr + 8 + 1;
    size_t best = 0;
    u32 matchIndex = hashTable[h];
    hashTable[h] = curr;
    bool reachedEnd = false;
    while (matchIndex > windowLow) {
        const byte* match;
        size_t const length =
            measure<mode == VEXA_dictMode_extSegment>(ms->window, ip, iLimit, matchIndex, w.known(), &match);
        if (length > best) {
            if (length > matchEndIdx - matchIndex) matchEndIdx = matchIndex + (u32)length;
            if (accepts(length, best, curr - matchIndex, *offCode)) {
                best = length;
                *offCode = curr - matchIndex + 2;
            }
            if (ip + length == iLimit) { reachedEnd = true; break; }
        }
        if (!w.place(bt + 2 * (matchIndex & mask), matchIndex, match[length] < ip[length], length, btLow,
                     &matchIndex))
            break;
        if (--nbCompares == 0) { reachedEnd = true; break; }
    }
    w.close();

    if constexpr (mode == VEXA_dictMode_attached) {
        // The dictionary's tree, sorted when it was loaded, is only read.
        if (!reachedEnd)
            VEXA_searchDictTree<mls>(ms->dictMatchState, ip, iLimit, base, ms->window.lowLimit, nbCompares,
                                     [&](size_t length, u32 index) {
                                         if (length <= best) return false;
                                         if (accepts(length, best, curr - index, *offCode)) {
                                             best = length;
                                             *offCode = curr - index + 2;
                                         }
                                         return ip + length == iLimit;
                                     });
    }

    ms->nextToUpdate = matchEndIdx - 8;
    return best;
}

template <u32 mls, VEXA_DictMode mode>
size_t treeFindBestMatch(VEXA_MatchFinderState* ms, const byte* ip, const byte* iLimit, size_t* offCode) {
    // Inside a stretch a long match let the tree skip.
    if (ip < ms->window.base + ms->nextToUpdate) return 0;
    insertUnsorted<mls>(ms, ip);
    // A dedicated dictionary has no tree: that mode searches as none.
    constexpr VEXA_DictMode core = mode == VEXA_dictMode_attachedDedicated ? VEXA_dictMode_none : mode;
    return sortAndSearch<mls, core>(ms, ip, iLimit, offCode);
}

#define VEXA_TREE_MEMBERS(mode)                                                                                  \
    const VEXA_MatchSearchEntry VEXA_treeFindBestMatch_##mode##_m4 = {treeFindBestMatch<4, VEXA_dictMode_##mode>}; \
    const VEXA_MatchSearchEntry VEXA_treeFindBestMatch_##mode##_m5 = {treeFindBestMatch<5, VEXA_dictMode_##mode>}; \
    const VEXA_MatchSearchEntry VEXA_treeFindBestMatch_##mode##_m6 = {treeFindBestMatch<6, VEXA_dictMode_##mode>};
VEXA_TREE_MEMBERS(none)
VEXA_TREE_MEMBERS(extSegment)
VEXA_TREE_MEMBERS(attached)
VEXA_TREE_MEMBERS(attachedDedicated)
#undef VEXA_TREE_MEMBERS

}  // namespace

#define VEXA_TREE_ROW(mode) \
    {&VEXA_treeFindBestMatch_##mode##_m4, &VEXA_treeFindBestMatch_##mode##_m5, &VEXA_treeFindBestMatch_##mode##_m6}
const VEXA_MatchSearchEntry* const VEXA_treeSearchTable[4][3] = {
    VEXA_TREE_ROW(none), VEXA_TREE_ROW(extSegment), VEXA_TREE_ROW(attached), VEXA_TREE_ROW(attachedDedicated)};
#undef VEXA_TREE_ROW

const VEXA_MatchSearchEntry* VEXA_selectMatchSearch(u32 searchLog, u32 minMatch, VEXA_SearchStructure structure,
                                                    VEXA_DictMode mode) {
    switch (structure) {
        case VEXA_searchStructure_tree: return VEXA_treeSearchTable[mode][VEXA_lazyClamp(minMatch) - 4];
        case VEXA_searchStructure_rows: return VEXA_selectRowSearch(searchLog, minMatch, mode);
        default: return VEXA_selectChainSearch(searchLog, minMatch, mode);
    }
}

