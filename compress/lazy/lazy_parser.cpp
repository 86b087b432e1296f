// The lazy parse behind greedy, lazy, lazy2 and btlazy2: at each position a repeat
// one byte ahead and the best match; at depth 1 and 2 the next positions
// are weighed by a rough estimate of the bits saved before a match is
// stored. One body over depth, search structure and dictionary mode.
#include <cassert>

#include "compress/lazy/lazy_search.h"
#include "compress/match_utils.h"
#include "compress/seq_store.h"

namespace {

// Turns a block into stored sequences and returns the count of trailing literals, which it does
// not store. Each round picks a candidate from a repeat check and a search, may replace it with
// one further on, extends a searched match backwards and stores it; repeats that follow directly
// are then taken without a search. The two latest offsets come in through rep and go back out
// through it, so blocks must be parsed in order. Within the parse, offset code 0 means the latest
// offset and other codes are a distance plus 2.
constexpr u32 kSkipShift = 8;
// Stands in until a search reports an offset. A search without a match returns less than 4, and
// the length tests then discard this value.
constexpr size_t kOffsetPlaceholder = 999999999;

template <VEXA_DictMode mode>
struct Frame {
    const byte* base;
    const byte* prefixStart;
    const byte* iend;
    u32 P;  // index of the prefix start
    // attached: the dictionary as if it ended right below the prefix start
    const byte* dictBase = nullptr;
    const byte* dictEnd = nullptr;
    const byte* dictLowest = nullptr;
    // Subtracted from a window index below P to get a dictionary index. With P 5000 and a
    // dictionary ending at index 3000 it is 2000, so index 4990 maps to 2990.
    u32 dictIndexDelta = 0;
    // extSegment: the older segment
    const byte* segBase = nullptr;
    const byte* segStart = nullptr;
    const byte* segEnd = nullptr;
    const VEXA_MatchFinderState* ms;
};

// Length of a repeat of offset r at q, 0 when it cannot be taken.
template <VEXA_DictMode mode>
VEXA_FORCE_INLINE size_t repeatLength(const Frame<mode>& f, const byte* q, u32 r) {
    if (mode == VEXA_dictMode_none) {
        if (r == 0 || MEM_read32(q) != MEM_read32(q - r)) return 0;
        return 4 + VEXA_countMatch(q + 4, q + 4 - r, f.iend);
    }
    u32 const x = (u32)(q - f.base);
    u32 const i = x - r;
    // With P 1000, i = 998 gives 1 and is refused, while 996 gives 3 and passes. For i at or above
    // P the subtraction wraps to a huge value and passes too.
    if ((u32)(f.P - 1 - i) < 3) return 0;  // its 4 bytes would run past the segment's end
    const byte* ref;
    const byte* refEnd;
    if (mode == VEXA_dictMode_extSegment) {
        assert(r != 0);
        // Has to come before ref is read, since an offset from an earlier block may reach below
        // the window.
        if (r > x - VEXA_windowLowestMatch(f.ms, x, f.ms->cParams.windowLog)) return 0;
        ref = i < f.P ? f.segBase + i : f.base + i;
        refEnd = i < f.P ? f.segEnd : f.iend;
    } else {
        // The engine keeps the offsets inside the dictionary and the prefix.
        assert(r != 0);
        assert(i >= f.P || f.dictBase + (i - f.dictIndexDelta) >= f.dictLowest);
        ref = i < f.P ? f.dictBase + (i - f.dictIndexDelta) : f.base + i;
        refEnd = i < f.P ? f.dictEnd : f.iend;
    }
    if (MEM_read32(q) != MEM_read32(ref)) return 0;
    return 4 + VEXA_countMatch2Segments(q + 4, ref + 4, f.iend, refEnd, f.prefixStart);
}

// Rough cost of an offset in bits: 0 for a repeat, 4 for offCode 22. Adding 1 keeps the argument
// above zero.
VEXA_FORCE_INLINE int gainBits(u32 offCode) { return (int)VEXA_highbit32(offCode + 1); }

template <VEXA_SearchStructure structure, u32 depth, VEXA_DictMode mode>
size_t lazyParse(VEXA_MatchFinderState* ms, VEXA_SequenceStore* seqStore, u32 rep[3], const void* src,
                 size_t srcSize) {
    constexpr bool rows = structure == VEXA_searchStructure_rows;
    constexpr bool attachedMode = mode == VEXA_dictMode_attached || mode == VEXA_dictMode_attachedDedicated;
    constexpr size_t margin = rows ? 16 : 8;
    const VEXA_CompressionParameters* const cp = &ms->cParams;
    VEXA_FindBestMatchFn const findBestMatch =
        VEXA_selectMatchSearch(cp->searchLog, cp->minMatch, structure, mode)->findBestMatch;

    const byte* const istart = (const byte*)src;
    const byte* const iend = istart + srcSize;
    // A block no longer than the margin gets ilimit equal to istart, so the main loop never runs
    // and the whole block is returned as literals.
    const byte* const ilimit = srcSize > margin ? iend - margin : istart;
    const byte* ip = istart;
    const byte* anchor = istart;

    Frame<mode> f;
    f.ms = ms;
    f.base = ms->window.base;
    f.P = ms->window.dictLimit;
    f.prefixStart = f.base + f.P;
    f.iend = iend;
    u32 dictContent = 0;
    if (attachedMode) {
        const VEXA_MatchFinderState* const dms = ms->dictMatchState;
        f.dictBase = dms->window.base;
        f.dictEnd = dms->window.nextSrc;
        f.dictLowest = f.dictBase + dms->window.dictLimit;
        f.dictIndexDelta = f.P - (u32)(f.dictEnd - f.dictBase);
        dictContent = (u32)(f.dictEnd - f.dictLowest);
    }
    if (mode == VEXA_dictMode_extSegment) {
        f.segBase = ms->window.dictBase;
        f.segStart = f.segBase + ms->window.lowLimit;
        f.segEnd = f.segBase + f.P;
    }

    u32 rep1 = rep[0], rep2 = rep[1];
    u32 saved = 0;
    // The very first byte has nothing before it to match, so it is passed over. With an attached
    // dictionary this happens only if that is empty.
    if (mode == VEXA_dictMode_extSegment)
        ip += ip == f.prefixStart;
    else
        ip += ((u32)(ip - f.prefixStart) + dictContent) == 0;
    if (mode == VEXA_dictMode_none) {
        u32 const curr = (u32)(ip - f.base);
        u32 const maxRep = curr - VEXA_windowLowestPrefix(ms, curr, cp->windowLog);
        if (rep2 > maxRep) { saved = rep2; rep2 = 0; }
        // Checked after rep2 so that saved ends up with rep1 if both are out of reach. From 8000
        // and 9000, one new match at distance 70 then leaves 70 and 8000, the correct history.
        if (rep1 > maxRep) { saved = rep1; rep1 = 0; }
    }
    if (rows && srcSize > margin)
        VEXA_row_fillHashCache(ms, f.base, VEXA_lazyClamp(cp->searchLog), cp->minMatch, ms->nextToUpdate, ilimit);

    while (ip < ilimit) {
        size_t matchLength = 0;
        u32 offCode = 0;
        const byte* start = ip + 1;

        {
            size_t const r = repeatLength(f, ip + 1, rep1);
            if (r) {
                matchLength = r;
                // Greedy takes the repeat without searching; offCode is still 0, so the catch-up
                // is skipped as well.
                if (depth == 0) goto store;
            }
        }
        {
            size_t off = kOffsetPlaceholder;
            size_t const ml2 = findBestMatch(ms, ip, iend, &off);
            if (ml2 > matchLength) {
                matchLength = ml2;
                start = ip;
                offCode = (u32)off;
            }
        }
        if (matchLength < 4) {
            // The step grows with the pending literals: 1 below 256 of them, 3 at 600. This speeds
            // up data that does not match.
            ip += ((size_t)(ip - anchor) >> kSkipShift) + 1;
            continue;
        }

        if (depth >= 1) {
            // One refinement step at ip: a repeat weighed against the
            // candidate with repScale, then a search with searchBonus; true
            // when the search's match became the candidate.
            auto refineAt = [&](int repScale, int searchBonus) {
                if (attachedMode || offCode != 0) {
                    size_t const r = repeatLength(f, ip, rep1);
                    int const gain2 = (int)r * repScale;
                    // A repeat costs almost no offset bits, so a shorter one can win. Against
                    // length 6 with offCode 1000, scale 3 gives 18 - 9 + 1 = 10, and a repeat of 4
                    // scores 12.
                    int const gain1 = (int)matchLength * repScale - gainBits(offCode) + 1;
                    if (r >= 4 && gain2 > gain1) {
                        matchLength = r;
                        offCode = 0;
                        start = ip;
                    }
                }
                size_t off = kOffsetPlaceholder;
                size_t const ml2 = findBestMatch(ms, ip, iend, &off);
                int const gain2 = (int)ml2 * 4 - gainBits((u32)off);
                // The bonus makes a later start prove its worth. Length 6 with offCode 22 scores
                // 24 - 4 + 4 = 24; at offCode 4000 a length of 8 scores only 21, but 9 scores 25
                // and wins.
                int const gain1 = (int)matchLength * 4 - gainBits(offCode) + searchBonus;
                if (ml2 < 4 || gain2 <= gain1) return false;
                matchLength = ml2;
                offCode = (u32)off;
                start = ip;
                return true;
            };
            while (ip < ilimit) {
                ip++;
                if (refineAt(3, 4)) continue;
                // Depth 2 looks one position further before giving up, with a higher bonus to
                // beat. Any success restarts the loop from the new position.
                if (depth == 2 && ip < ilimit) {
                    ip++;
                    if (refineAt(4, 7)) continue;
                }
                break;
            }
        }

        if (offCode != 0) {
            // Catch-up: extend the match backwards over pending literals,
            // within the segment it lies in.
            u32 const distance = offCode - 2;
            const byte* match;
            const byte* mStart;
            if (mode == VEXA_dictMode_none) {
                match = start - distance;
                mStart = f.prefixStart;
            } else {
                u32 const m = (u32)(start - f.base) - distance;
                bool const older = m < f.P;
                if (mode == VEXA_dictMode_extSegment) {
                    match = older ? f.segBase + m : f.base + m;
                    mStart = older ? f.segStart : f.prefixStart;
                } else {
                    match = older ? f.dictBase + (m - f.dictIndexDelta) : f.base + m;
                    mStart = older ? f.dictLowest : f.prefixStart;
                }
            }
            // Both pointers move together, so the distance stays valid for rep1. Stopping at
            // anchor keeps the literal count from going negative.
            while (start > anchor && match > mStart && start[-1] == match[-1]) {
                start--;
                match--;
                matchLength++;
            }
            rep2 = rep1;
            rep1 = distance;
        }

    store:
        // The stored code is 1 for a repeat and distance plus 3 otherwise, so distance 20 is
        // stored as 23. A repeat stored here has at least one literal before it, because it starts
        // beyond anchor.
        VEXA_storeSequence(seqStore, (size_t)(start - anchor), anchor, iend, offCode + 1, matchLength - VEXA_MINMATCH);
        anchor = ip = start + matchLength;

        // With no literals in between, code 1 stands for the second offset instead of the first,
        // hence the test of rep2 and the swap. The zero literal count is what tells the two cases
        // apart.
        while (ip <= ilimit) {
            size_t const r = repeatLength(f, ip, rep2);
            if (r == 0) break;
            u32 const tmp = rep2;
            rep2 = rep1;
            rep1 = tmp;
            VEXA_storeSequence(seqStore, 0, anchor, iend, 1, r - VEXA_MINMATCH);
            ip += r;
            anchor = ip;
        }
    }

    if (mode == VEXA_dictMode_none) {
        // An offset that was set aside and not replaced returns to the history for the next block.
        rep[0] = rep1 ? rep1 : saved;
        rep[1] = rep2 ? rep2 : saved;
    } else {
        rep[0] = rep1;
        rep[1] = rep2;
    }
    return (size_t)(iend - anchor);
}

}  // namespace

#define VEXA_LAZY_INSTANCE(name, structure, depth, mode)                                                      \
    VEXA_LAZY_PARSER(name) {                                                                                  \
        return lazyParse<VEXA_searchStructure_##structure, depth, VEXA_dictMode_##mode>(ms, seqStore, rep, src, \
                                                                                        srcSize);             \
    }
#define VEXA_LAZY_INSTANCES(name, depth)                                                                        \
    VEXA_LAZY_INSTANCE(VEXA_parseBlock_##name, chain, depth, none)                                              \
    VEXA_LAZY_INSTANCE(VEXA_parseBlock_##name##_extSegment, chain, depth, extSegment)                           \
    VEXA_LAZY_INSTANCE(VEXA_parseBlock_##name##_attached, chain, depth, attached)                               \
    VEXA_LAZY_INSTANCE(VEXA_parseBlock_##name##_attachedDedicated, chain, depth, attachedDedicated)             \
    VEXA_LAZY_INSTANCE(VEXA_parseBlock_##name##_rows, rows, depth, none)                                        \
    VEXA_LAZY_INSTANCE(VEXA_parseBlock_##name##_rows_extSegment, rows, depth, extSegment)                       \
    VEXA_LAZY_INSTANCE(VEXA_parseBlock_##name##_rows_attached, rows, depth, attached)                           \
    VEXA_LAZY_INSTANCE(VEXA_parseBlock_##name##_rows_attachedDedicated, rows, depth, attachedDedicated)
// Depth is 0 for greedy, 1 for lazy and 2 for lazy2. The tree search exists only at depth 2 and
// has no attachedDedicated form.
VEXA_LAZY_INSTANCES(greedy, 0)
VEXA_LAZY_INSTANCES(lazy, 1)
VEXA_LAZY_INSTANCES(lazy2, 2)
VEXA_LAZY_INSTANCE(VEXA_parseBlock_btlazy2, tree, 2, none)
VEXA_LAZY_INSTANCE(VEXA_parseBlock_btlazy2_extSegment, tree, 2, extSegment)
VEXA_LAZY_INSTANCE(VEXA_parseBlock_btlazy2_attached, tree, 2, attached)
