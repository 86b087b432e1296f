/*
 * Gathers the matches available at one position for the optimal parser, as a list in which each
 * entry is longer than the one before. A call first brings the binary tree up to ip, then tries
 * the repeat offsets, then, for a minimum match of 3, the three-byte table, and last walks the
 * tree while inserting ip, going on into an attached dictionary's tree. The best length so far is
 * carried through these stages, so a later source adds an entry only by beating the earlier ones.
 * ms->nextToUpdate carries over between calls and decides which positions are searched at all.
 */
#include "compress/optimal/match_collect.h"

#include "compress/match_utils.h"
#include "compress/optimal/binary_tree.h"

namespace {

using namespace vexa_tree;

// The little-endian word at p with only its first three bytes.
VEXA_FORCE_INLINE u32 read3(const byte* p) { return MEM_read32(p) << 8; }

// Enters every position from *nextToUpdate3 below ip into the three-byte
// table, then returns ip's entry.
VEXA_FORCE_INLINE u32 insertAndFind3(VEXA_MatchFinderState* ms, u32* nextToUpdate3, const byte* ip) {
    u32* const hashTable3 = ms->hashTable3;
    u32 const hashLog3 = ms->hashLog3;
    const byte* const base = ms->window.base;
    u32 const target = (u32)(ip - base);
    // ip itself is not entered, so the lookup below cannot return ip as its own match.
    for (u32 idx = *nextToUpdate3; idx < target; idx++) hashTable3[VEXA_hash3Ptr(base + idx, hashLog3)] = idx;
    *nextToUpdate3 = target;
    return hashTable3[VEXA_hash3Ptr(ip, hashLog3)];
}

template <VEXA_DictMode mode, u32 m>
u32 collectMatches(VEXA_MatchCandidate* matches, VEXA_MatchFinderState* ms, u32* nextToUpdate3, const byte* ip,
                   const byte* iHighLimit, const u32 rep[3], u32 ll0, u32 lengthToBeat) {
    constexpr bool ext = mode == VEXA_dictMode_extSegment;
    constexpr u32 k = m == 3 ? 3 : 4;  // leading bytes a repeat must match
    const VEXA_CompressionParameters* const cp = &ms->cParams;
    const byte* const base = ms->window.base;
    if (ip < base + ms->nextToUpdate) return 0;  // inside a stretch a long match skipped
    VEXA_treeUpdateTo<m, ext>(ms, ip, iHighLimit);

    u32* const hashTable = ms->hashTable;
    u32* const bt = ms->chainTable;
    u32 const mask = treeMask(ms);
    u32 const curr = (u32)(ip - base);
    u32 const dictLimit = ms->window.dictLimit;
    const byte* const dictBase = ms->window.dictBase;
    const byte* const prefixStart = base + dictLimit;
    u32 const sufficientLen = VEXA_MIN(cp->targetLength, VEXA_OPT_WINDOW - 1);
    // Tree cells are reused every mask + 1 positions. With mask 15 and curr 100 this is 85:
    // position 84 shares its two cells with 100 and has lost its own children.
    u32 const btLow = curr > mask ? curr - mask : 0;
    u32 const windowLow = VEXA_windowLowestMatch(ms, curr, cp->windowLog);
    // Index 0 is never accepted, so a zero table entry ends the search even when the window starts
    // at 0.
    u32 const matchLow = windowLow ? windowLow : 1;
    size_t const h = VEXA_hashPtr(ip, cp->hashLog, treeHashLength(m));
    // The parser mostly collects at the next position too: its bucket's
    // root is fetched while this walk runs.
    if (ip + 9 <= iHighLimit) __builtin_prefetch(&hashTable[VEXA_hashPtr(ip + 1, cp->hashLog, treeHashLength(m))]);
    u32 matchIndex = hashTable[h];
    u32 nbCompares = 1u << cp->searchLog;
    u32 matchEndIdx = curr + 8 + 1;
    // One less, so that a match of exactly lengthToBeat still counts.
    size_t best = lengthToBeat - 1;
    u32 n = 0;

    // The attached dictionary, seen as lying right below the window.
    const VEXA_MatchFinderState* const dms = mode == VEXA_dictMode_attached ? ms->dictMatchState : nullptr;
    u32 const dHigh = dms ? (u32)(dms->window.nextSrc - dms->window.base) : 0;
    u32 const dSize = dms ? dHigh - dms->window.lowLimit : 0;
    // Turns a dictionary index into a window index. With windowLow 2000 and dHigh 500 the shift is
    // 1500, and the dictionary's last byte, 499, becomes 1999.
    u32 const indexShift = windowLow - dHigh;

    auto const equalHead = [](const byte* a, const byte* b) {
        if constexpr (k == 3) return read3(a) == read3(b);
        return MEM_read32(a) == MEM_read32(b);
    };

    // With ll0 of 1 the codes tried are 1 to 3, where 3 means rep[0] - 1. The list holds repCode -
    // ll0, so 0 to 2 in both cases, and the parser's updateRep adds ll0 back.
    for (u32 repCode = ll0; repCode < ll0 + 3; repCode++) {
        u32 const repOffset = repCode == 3 ? rep[0] - 1 : rep[repCode];
        u32 const repIndex = curr - repOffset;
        size_t length = 0;
        // A repeat offset of 0 wraps to the largest u32 and fails this test, so ip is never
        // matched with itself.
        if (repOffset - 1 < curr - dictLimit) {
            // Inside the prefix.
            if (repIndex >= windowLow && equalHead(ip, ip - repOffset))
                length = k + VEXA_countMatch(ip + k, ip - repOffset + k, iHighLimit);
        } else if constexpr (mode == VEXA_dictMode_extSegment) {
            const byte* const repMatch = dictBase + repIndex;
            // The first test keeps the four-byte read inside the old segment: with dictLimit 1000,
            // repIndex 996 gives 3 and passes, 997 gives 2 and is refused.
            if ((u32)(dictLimit - 1 - repIndex) >= 3 && repOffset - 1 < curr - windowLow && equalHead(ip, repMatch))
                length = k + VEXA_countMatch2Segments(ip + k, repMatch + k, iHighLimit, dictBase + dictLimit,
                                                      prefixStart);
        } else if constexpr (mode == VEXA_dictMode_attached) {
            const byte* const repMatch = dms->window.base + (repIndex - indexShift);
            if ((u32)(dictLimit - 1 - repIndex) >= 3 && repOffset - 1 < curr - windowLow + dSize &&
                equalHead(ip, repMatch))
                length = k + VEXA_countMatch2Segments(ip + k, repMatch + k, iHighLimit, dms->window.nextSrc,
                                                      prefixStart);
        }
        if (length > best) {
            matches[n++] = {repCode - ll0, (u32)length};
            best = length;
            if (length > sufficientLen || ip + length == iHighLimit) return n;
        }
    }

    if constexpr (m == 3) {
        // A repeat recorded above is at least 3 long here, so best < 3 also means the list is
        // still empty and matches[0] is free.
        if (best < 3) {
            u32 const c3 = insertAndFind3(ms, nextToUpdate3, ip);
            if (c3 >= matchLow && curr - c3 < (1u << 18)) {
                size_t length;
                if (ext && c3 < dictLimit)
                    length = VEXA_countMatch2Segments(ip, dictBase + c3, iHighLimit, dictBase + dictLimit,
                                                      prefixStart);
                else
                    length = VEXA_countMatch(ip, base + c3, iHighLimit);
                if (length >= 3) {
                    matches[0] = {curr - c3 + 2, (u32)length};
                    n = 1;
                    best = length;
                    if (length > sufficientLen || ip + length == iHighLimit) {
                        // Moves the cursor past ip, which has not been put into the tree.
                        ms->nextToUpdate = curr + 1;
                        return 1;
                    }
                }
            }
        }
    }

    // The old root must already be in matchIndex: from here on ip is the root of its bucket.
    hashTable[h] = curr;
    TreeWalk w(bt + 2 * (curr & mask));
    bool settled = false;  // no further search: a match long enough, or the budget spent
    if (matchIndex < matchLow) {
        w.close();
    } else {
        while (nbCompares > 0 && matchIndex >= matchLow) {
            const byte* match;
            size_t const length = measure<ext>(ms->window, ip, iHighLimit, matchIndex, w.known(), &match);
            if (length > best) {
                if (length > matchEndIdx - matchIndex) matchEndIdx = matchIndex + (u32)length;
                best = length;
                matches[n++] = {curr + 2 - matchIndex, (u32)length};
                // Longer than the parse window, or the end: the rest of this
                // tree is dropped rather than walked for longer matches.
                if (length > VEXA_OPT_WINDOW || ip + length == iHighLimit) { settled = true; break; }
            }
            // The first differing byte decides on which side of ip the node goes. A match reaching
            // iHighLimit has no such byte, which is why the break above comes first.
            if (!w.place(bt + 2 * (matchIndex & mask), matchIndex, match[length] < ip[length], length, btLow,
                         &matchIndex))
                break;
            nbCompares--;
        }
        w.close();
    }

    if constexpr (mode == VEXA_dictMode_attached) {
        // The dictionary's tree gets the budget the window's walk left.
        if (!settled && nbCompares > 0)
            VEXA_searchDictTree<treeHashLength(m)>(
                dms, ip, iHighLimit, base, windowLow, nbCompares, [&](size_t length, u32 index) {
                    if (length <= best) return false;
                    if (length > matchEndIdx - index) matchEndIdx = index + (u32)length;
                    best = length;
                    matches[n++] = {curr + 2 - index, (u32)length};
                    return length > VEXA_OPT_WINDOW || ip + length == iHighLimit;
                });
    }

    // Without a long match this is curr + 1. With curr 1000 and a match at 900 of length 300,
    // matchEndIdx is 1200 and the cursor 1192, so calls for 1001 to 1191 return 0 at once.
    ms->nextToUpdate = matchEndIdx - 8;
    return n;
}

}  // namespace

#define VEXA_COLLECT_ROW(mode)                                                                          \
    {collectMatches<VEXA_dictMode_##mode, 3>, collectMatches<VEXA_dictMode_##mode, 4>,                   \
     collectMatches<VEXA_dictMode_##mode, 5>, collectMatches<VEXA_dictMode_##mode, 6>}
// The parser indexes the rows with the VEXA_DictMode value itself, so their order must follow that
// enum.
const VEXA_CollectMatchesFn VEXA_collectMatchesTable[3][4] = {VEXA_COLLECT_ROW(none), VEXA_COLLECT_ROW(extSegment),
                                                               VEXA_COLLECT_ROW(attached)};
#undef VEXA_COLLECT_ROW
