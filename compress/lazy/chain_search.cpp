// Hash-chain search: every position links to the previous one with the
// same hash; a search walks the links from the newest candidate back.
// Also the builder of a dedicated dictionary's bucket tables, which hashes
// like the chain.
#include "compress/lazy/dedicated_search.h"
#include "compress/lazy/lazy_search.h"

namespace {

// Finds the longest earlier match for a position by first linking the positions before it into the
// tables, then testing candidates from newest to oldest. The window and an attached dictionary
// draw on one shared budget of attempts. The tables and nextToUpdate carry over between calls, so
// insertion and search have to hash with the same width. A separate builder rearranges a
// dictionary's tables into buckets, which no longer hold chain links and need the bucket search.
template <u32 mls>
VEXA_FORCE_INLINE u32 insertUpTo(VEXA_MatchFinderState* ms, const byte* ip) {
    u32* const hashTable = ms->hashTable;
    u32 const hashLog = ms->cParams.hashLog;
    u32* const chainTable = ms->chainTable;
    u32 const chainMask = (1u << ms->cParams.chainLog) - 1;
    const byte* const base = ms->window.base;
    u32 const target = (u32)(ip - base);
    for (u32 idx = ms->nextToUpdate; idx < target; idx++) {
        size_t const h = VEXA_hashPtr(base + idx, hashLog, mls);
        chainTable[idx & chainMask] = hashTable[h];
        hashTable[h] = idx;
    }
    // The mark only moves forward; inserting a position a second time could link it to itself.
    if (ms->nextToUpdate < target) ms->nextToUpdate = target;
    return hashTable[VEXA_hashPtr(ip, hashLog, mls)];
}

// Lengths start at 3, so only matches of 4 bytes or more count. On success offCode holds the
// distance plus 2; otherwise it stays untouched and 3 is returned.
template <u32 mls, VEXA_DictMode mode>
size_t chainFindBestMatch(VEXA_MatchFinderState* ms, const byte* ip, const byte* iLimit, size_t* offCode) {
    const VEXA_CompressionParameters* const cp = &ms->cParams;
    u32* const chainTable = ms->chainTable;
    u32 const chainSize = 1u << cp->chainLog;
    u32 const chainMask = chainSize - 1;
    const byte* const base = ms->window.base;
    const byte* const dictBase = ms->window.dictBase;
    u32 const dictLimit = ms->window.dictLimit;
    const byte* const prefixStart = base + dictLimit;
    const byte* const dictEnd = dictBase + dictLimit;
    u32 const curr = (u32)(ip - base);
    u32 const lowestValid = VEXA_windowLowestMatch(ms, curr, cp->windowLog);
    // The chain table is a ring, so links this far back are no longer reliable. With chainLog 16
    // and curr 100000 the floor is 34464; a candidate there is still compared, but its link is not
    // followed.
    u32 const minChain = curr > chainSize ? curr - chainSize : 0;
    u32 attempts = 1u << cp->searchLog;
    size_t ml = 3;

    size_t dedicatedIdx = 0;
    if (mode == VEXA_dictMode_attachedDedicated) dedicatedIdx = vexa_lazy::dedicatedBucket<mls>(ms->dictMatchState, ip);

    u32 matchIndex = insertUpTo<mls>(ms, ip);
    for (; matchIndex >= lowestValid && attempts > 0; attempts--) {
        size_t currentMl = 0;
        if (mode != VEXA_dictMode_extSegment || matchIndex >= dictLimit) {
            const byte* const match = base + matchIndex;
            if (match[ml] == ip[ml]) currentMl = VEXA_countMatch(ip, match, iLimit);
        } else {
            const byte* const match = dictBase + matchIndex;
            if (MEM_read32(match) == MEM_read32(ip))
                currentMl = 4 + VEXA_countMatch2Segments(ip + 4, match + 4, iLimit, dictEnd, prefixStart);
        }
        if (currentMl > ml) {
            ml = currentMl;
            *offCode = curr - matchIndex + 2;
            // Nothing longer is possible, and the next candidate's test would read ip[ml] at
            // iLimit.
            if (ip + currentMl == iLimit) return ml;
        }
        if (matchIndex <= minChain) break;
        matchIndex = chainTable[matchIndex & chainMask];
    }

    if (mode == VEXA_dictMode_attachedDedicated)
        return vexa_lazy::dedicatedSearchBucket(ms, ip, iLimit, dedicatedIdx, ml, attempts, offCode);

    if (mode == VEXA_dictMode_attached) {
        const VEXA_MatchFinderState* const dms = ms->dictMatchState;
        u32 const dChainSize = 1u << dms->cParams.chainLog;
        u32 const dChainMask = dChainSize - 1;
        u32 const dLowest = dms->window.dictLimit;
        const byte* const dBase = dms->window.base;
        const byte* const dEnd = dms->window.nextSrc;
        u32 const dSize = (u32)(dEnd - dBase);
        // Puts the dictionary's end at dictLimit. With dictLimit 70000 and dSize 20000 the delta
        // is 50000, so dictionary index 19990 is 20 bytes behind curr 70010 and offCode becomes
        // 22.
        u32 const indexDelta = dictLimit - dSize;
        u32 const dMinChain = dSize > dChainSize ? dSize - dChainSize : 0;
        matchIndex = dms->hashTable[VEXA_hashPtr(ip, dms->cParams.hashLog, mls)];
        for (; matchIndex >= dLowest && attempts > 0; attempts--) {
            const byte* const match = dBase + matchIndex;
            if (MEM_read32(match) == MEM_read32(ip)) {
                size_t const currentMl = 4 + VEXA_countMatch2Segments(ip + 4, match + 4, iLimit, dEnd, prefixStart);
                if (currentMl > ml) {
                    ml = currentMl;
                    *offCode = curr - (matchIndex + indexDelta) + 2;
                    if (ip + currentMl == iLimit) return ml;
                }
            }
            if (matchIndex <= dMinChain) break;
            matchIndex = dms->chainTable[matchIndex & dChainMask];
        }
    }
    return ml;
}

#define VEXA_CHAIN_MEMBERS(mode)                                                                                   \
    const VEXA_MatchSearchEntry VEXA_chainFindBestMatch_##mode##_m4 = {chainFindBestMatch<4, VEXA_dictMode_##mode>}; \
    const VEXA_MatchSearchEntry VEXA_chainFindBestMatch_##mode##_m5 = {chainFindBestMatch<5, VEXA_dictMode_##mode>}; \
    const VEXA_MatchSearchEntry VEXA_chainFindBestMatch_##mode##_m6 = {chainFindBestMatch<6, VEXA_dictMode_##mode>};
VEXA_CHAIN_MEMBERS(none)
VEXA_CHAIN_MEMBERS(extSegment)
VEXA_CHAIN_MEMBERS(attached)
VEXA_CHAIN_MEMBERS(attachedDedicated)
#undef VEXA_CHAIN_MEMBERS

}  // namespace

#define VEXA_CHAIN_ROW(mode) \
    {&VEXA_chainFindBestMatch_##mode##_m4, &VEXA_chainFindBestMatch_##mode##_m5, &VEXA_chainFindBestMatch_##mode##_m6}
// Indexed by the numeric value of the mode, then by hash width minus 4, so the rows must keep the
// order of VEXA_DictMode.
const VEXA_MatchSearchEntry* const VEXA_chainSearchTable[4][3] = {
    VEXA_CHAIN_ROW(none), VEXA_CHAIN_ROW(extSegment), VEXA_CHAIN_ROW(attached), VEXA_CHAIN_ROW(attachedDedicated)};
#undef VEXA_CHAIN_ROW

const VEXA_MatchSearchEntry* VEXA_selectChainSearch(u32 searchLog, u32 minMatch, VEXA_DictMode mode) {
    (void)searchLog;
    return VEXA_chainSearchTable[mode][VEXA_lazyClamp(minMatch) - 4];
}

u32 VEXA_chain_insertUpTo(VEXA_MatchFinderState* ms, const byte* ip) {
    switch (VEXA_lazyClamp(ms->cParams.minMatch)) {
        case 5: return insertUpTo<5>(ms, ip);
        case 6: return insertUpTo<6>(ms, ip);
        default: return insertUpTo<4>(ms, ip);
    }
}

/* ---------- dedicated dictionary tables ---------- */

namespace {

// Works in place: the first quarter of the hash table holds bucket heads and the rest temporary
// links, until both give way to four-entry buckets. Heads are read before they are written, so the
// table must be zeroed on entry.
template <u32 mls>
void buildDedicated(VEXA_MatchFinderState* ms, const byte* end) {
    const VEXA_CompressionParameters* const cp = &ms->cParams;
    u32* const hashTable = ms->hashTable;
    u32* const chainTable = ms->chainTable;
    u32 const bucketLog = cp->hashLog - 2;
    const byte* const base = ms->window.base;
    u32 const target = (u32)(end - 8 - base);
    u32 const i0 = ms->nextToUpdate;
    u32 const chainSize = 1u << cp->chainLog;
    u32 const chainFloor = chainSize < target - i0 ? target - chainSize : i0;
    // Three attempts go to the direct slots, and the count has to fit in 8 bits. searchLog 6 gives
    // 61; searchLog 9 is cut from 509 to 255.
    u32 const chainLimit = VEXA_MIN((1u << cp->searchLog) - 3, 255u);
    u32 const nbBuckets = 1u << bucketLog;
    u32 const links = 3u << bucketLog;
    u32 const linkFloor = links < target ? target - links : i0;
    u32* const heads = hashTable;
    u32* const linkOf = hashTable + nbBuckets;  // the link of q >= linkFloor at q - linkFloor

    for (u32 p = i0; p < target; p++) {
        size_t const h = VEXA_hashPtr(base + p, bucketLog, mls);
        if (p >= linkFloor) linkOf[p - linkFloor] = heads[h];
        heads[h] = p;
    }

    u32 cursor = 0;
    for (u32 h = 0; h < nbBuckets; h++) {
        u32 const q0 = heads[h];
        u32 const q1 = q0 >= linkFloor ? linkOf[q0 - linkFloor] : 0;
        u32 const q2 = (q0 >= linkFloor && q1 >= linkFloor) ? linkOf[q1 - linkFloor] : 0;
        if (q0 < linkFloor || q1 < linkFloor || q2 < linkFloor) {
            heads[h] = 0;
            continue;
        }
        // A bucket may use three positions older than chainFloor, direct slots included. It
        // therefore never chains more entries than it has recent positions, and the total fits in
        // chainSize. With one old direct slot and 12 recent positions, two of them direct, it
        // chains 10 recent and at most 2 old ones.
        u32 old = (q0 < chainFloor) + (q1 < chainFloor) + (q2 < chainFloor);
        u32 q = linkOf[q2 - linkFloor];
        u32 count = 0;
        for (;;) {
            if (q < chainFloor) {
                if (q == 0) break;
                if (++old > 3) break;
            }
            chainTable[cursor++] = q;
            count++;
            if (q < linkFloor) break;
            if (count >= chainLimit) break;
            q = linkOf[q - linkFloor];
        }
        // Packs start and count: five entries ending before cursor 105 give (100 << 8) + 5 =
        // 25605.
        heads[h] = count > 0 ? ((cursor - count) << 8) + count : 0;
    }

    // Bucket h expands to entries 4h to 4h + 3, so going upwards would overwrite heads not yet
    // read. This also destroys linkOf, which the chain pass above still needed.
    for (u32 h = nbBuckets; h-- > 0;) {
        u32 const v = hashTable[h];
        hashTable[4 * h] = 0;
        hashTable[4 * h + 1] = 0;
        hashTable[4 * h + 2] = 0;
        hashTable[4 * h + 3] = v;
    }

    // Shifting in at the front leaves the three newest positions, newest first. Slots left at 0
    // end the bucket search early.
    for (u32 p = i0; p < target; p++) {
        size_t const b = VEXA_hashPtr(base + p, bucketLog, mls) << 2;
        hashTable[b + 2] = hashTable[b + 1];
        hashTable[b + 1] = hashTable[b];
        hashTable[b] = p;
    }
}

}  // namespace

// The dictionary's own minMatch sets the hash width, and a search must use the same width to reach
// the right bucket.
void VEXA_buildDedicatedDictTables(VEXA_MatchFinderState* ms, const void* end) {
    switch (VEXA_lazyClamp(ms->cParams.minMatch)) {
        case 5: buildDedicated<5>(ms, (const byte*)end); break;
        case 6: buildDedicated<6>(ms, (const byte*)end); break;
        default: buildDedicated<4>(ms, (const byte*)end); break;
    }
}
