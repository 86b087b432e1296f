// The fast strategy: one hash table, the previous occupant of a position's
// slot as its only candidate.
#include "compress/block_parsers.h"
#include "compress/match_utils.h"
#include "compress/seq_store.h"

namespace {

constexpr size_t kStepIncrement = 128;  // bytes without a match before the step grows
constexpr size_t kHashReadSize = 8;     // bytes readable at every hashed or compared position

// After a stored match that ends at ip, searched from index curr: two
// positions into it and two before its end join the table, then the matches
// at the second repeat offset are stored. Returns the new anchor.
template <class View>
VEXA_FORCE_INLINE const byte* afterMatch(const View& v, VEXA_SequenceStore* seqStore, const byte* ip,
                                         const byte* ilimit, u32 curr, u32& rep1, u32& rep2, u32* hashTable,
                                         u32 hlog, u32 n) {
    const byte* const base = v.base;
    hashTable[VEXA_hashPtr(base + curr + 2, hlog, n)] = curr + 2;
    hashTable[VEXA_hashPtr(ip - 2, hlog, n)] = (u32)(ip - 2 - base);
    // An older segment's reach is measured from the searched position.
    return VEXA_storeRepeatMatches<true>(v, seqStore, ip, ilimit, rep1, rep2, curr,
                                         [&](const byte* p, u32 i) { hashTable[VEXA_hashPtr(p, hlog, n)] = i; });
}

template <u32 n, bool hasStep>
VEXA_FORCE_INLINE size_t parseNoDict(VEXA_MatchFinderState* ms, VEXA_SequenceStore* seqStore, u32 rep[3],
                                     const void* src, size_t srcSize) {
    const VEXA_CompressionParameters* const cParams = &ms->cParams;
    u32* const hashTable = ms->hashTable;
    u32 const hlog = cParams->hashLog;
    size_t const stepSize = hasStep ? (size_t)cParams->targetLength + 1 : 2;
    const byte* const base = ms->window.base;
    const byte* const istart = (const byte*)src;
    u32 const endIndex = (u32)((size_t)(istart - base) + srcSize);
    u32 const prefixStartIndex = VEXA_windowLowestPrefix(ms, endIndex, cParams->windowLog);
    const byte* const prefixStart = base + prefixStartIndex;
    const byte* const iend = istart + srcSize;
    const byte* const ilimit = iend - kHashReadSize;
    const byte* anchor = istart;
    const byte* ip0 = istart;

    VEXA_PrefixView const v{base, prefixStart, iend};

    u32 rep1 = rep[0], rep2 = rep[1];
    ip0 += (ip0 == prefixStart);
    u32 const saved = VEXA_setAsideFarRepeats(ms, ip0, rep1, rep2);

    // The store's cursors stay in registers: nothing else writes them here.
    VEXA_SequenceStore store = *seqStore;

    for (;;) {  // one search from ip0 to the next stored match
        // Each cycle probes ip0 and ip0 + 1 and the first repeat offset at
        // ip0 + dist; the step grows every 128 bytes without a match and
        // takes effect one cycle later.
        size_t step = stepSize;
        size_t dist = stepSize;
        const byte* nextStep = ip0 + kStepIncrement;
        if (ip0 + dist + 1 >= ilimit) break;
        // One test a cycle for both the step's growth and the end of the
        // input: the nearer of the two.
        const byte* const lastProbe = ilimit - 1;
        const byte* nextEvent = nextStep < lastProbe ? nextStep : lastProbe;
        size_t hash0 = VEXA_hashPtr(ip0, hlog, n);
        size_t hash1 = VEXA_hashPtr(ip0 + 1, hlog, n);
        u32 idx = hashTable[hash0];
        const byte* ip1;  // the position after the probed one, hashed as hash1
        u32 current0;     // the index of the last position written
        const byte* match0;
        u32 offsetField;
        size_t mLength;
        for (;;) {
            const byte* const ip2 = ip0 + dist;
            u32 const rval = MEM_read32(ip2 - rep1);
            hashTable[hash0] = (u32)(ip0 - base);
            if ((MEM_read32(ip2) == rval) & (rep1 > 0)) {
                current0 = (u32)(ip0 - base);
                ip1 = ip0 + 1;
                ip0 = ip2;
                match0 = ip0 - rep1;
                mLength = ip0[-1] == match0[-1];
                ip0 -= mLength;
                match0 -= mLength;
                offsetField = 1;
                mLength += 4;
                goto match;
            }
            if (idx >= prefixStartIndex && MEM_read32(base + idx) == MEM_read32(ip0)) {
                ip1 = ip0 + 1;
                goto offset;
            }

            idx = hashTable[hash1];
            hash0 = hash1;
            hash1 = VEXA_hashPtr(ip2, hlog, n);
            hashTable[hash0] = (u32)(ip0 + 1 - base);
            if (idx >= prefixStartIndex && MEM_read32(base + idx) == MEM_read32(ip0 + 1)) {
                ip0++;
                ip1 = ip2;
                goto offset;
            }

            idx = hashTable[hash1];
            hash0 = hash1;
            hash1 = VEXA_hashPtr(ip2 + 1, hlog, n);
            ip0 = ip2;
            dist = step;
            if (VEXA_UNLIKELY(ip0 + dist >= nextEvent)) {
                if (ip0 + dist >= nextStep) {
                    step++;
                    VEXA_PREFETCH_L1(ip0 + 1 + 64);
                    VEXA_PREFETCH_L1(ip0 + 1 + 128);
                    nextStep += kStepIncrement;
                }
                if (ip0 + dist >= lastProbe) break;
                nextEvent = nextStep < lastProbe ? nextStep : lastProbe;
            }
        }
        break;

    offset:
        current0 = (u32)(ip0 - base);
        match0 = base + idx;
        rep2 = rep1;
        rep1 = (u32)(ip0 - match0);
        offsetField = VEXA_OFFSET_FIELD(rep1);
        mLength = 4 + VEXA_extendBackward(ip0, match0, anchor, prefixStart);

    match:
        mLength += VEXA_countMatch(ip0 + mLength, match0 + mLength, iend);
        VEXA_storeSequence(&store, (size_t)(ip0 - anchor), anchor, iend, offsetField, mLength - VEXA_MINMATCH);
        ip0 += mLength;
        anchor = ip0;
        if (ip1 < ip0) hashTable[hash1] = (u32)(ip1 - base);
        if (ip0 <= ilimit) {
            ip0 = afterMatch(v, &store, ip0, ilimit, current0, rep1, rep2, hashTable, hlog, n);
            anchor = ip0;
        }
    }

    *seqStore = store;
    VEXA_restoreRepeats(rep, rep1, rep2, saved);
    return (size_t)(iend - anchor);
}

// With an attached dictionary (kAttached) or an older segment in the window:
// one position per step, the first repeat offset checked one byte ahead.
// n bytes are hashed.
template <bool kAttached, u32 n>
VEXA_FORCE_INLINE size_t parseTwoSegments(VEXA_MatchFinderState* ms, VEXA_SequenceStore* seqStore, u32 rep[3],
                                          const void* src, size_t srcSize) {
    const VEXA_CompressionParameters* const cParams = &ms->cParams;
    u32* const hashTable = ms->hashTable;
    u32 const hlog = cParams->hashLog;
    u32 const stepSize = cParams->targetLength + !cParams->targetLength;
    const byte* const base = ms->window.base;
    const byte* const istart = (const byte*)src;
    const byte* ip = istart;
    const byte* anchor = istart;
    const byte* const iend = istart + srcSize;
    const byte* const ilimit = iend - kHashReadSize;
    u32 const prefixStartIndex = ms->window.dictLimit;  // an attached dictionary sets no window limit
    const byte* const prefixStart = base + prefixStartIndex;
    u32 rep1 = rep[0], rep2 = rep[1];

    VEXA_TwoSegmentView<!kAttached> v;
    const u32* dictHashTable = nullptr;
    u32 dictHLog = 0;
    if constexpr (kAttached) {
        const VEXA_MatchFinderState* const dms = ms->dictMatchState;
        dictHashTable = dms->hashTable;
        dictHLog = dms->cParams.hashLog;
        v = VEXA_attachedView(ms, prefixStartIndex, iend);
        u32 const dictAndPrefixLength = (u32)((ip - prefixStart) + (v.lowEnd - v.lowStart));
        ip += (dictAndPrefixLength == 0);
    } else {
        u32 const endIndex = (u32)((size_t)(istart - base) + srcSize);
        u32 const dictStartIndex = VEXA_windowLowestMatch(ms, endIndex, cParams->windowLog);
        // An older segment wholly out of the window leaves one segment.
        if (dictStartIndex >= prefixStartIndex) return VEXA_parseBlock_fast(ms, seqStore, rep, src, srcSize);
        v = VEXA_olderSegmentView(ms, dictStartIndex, iend);
    }

    while (ip < ilimit) {
        size_t mLength;
        size_t const h = VEXA_hashPtr(ip, hlog, n);
        u32 const matchIndex = hashTable[h];
        u32 const curr = (u32)(ip - base);
        u32 const repIndex = curr + 1 - rep1;
        const byte* const repMatch = v.at(repIndex);
        hashTable[h] = curr;

        if (v.repeatUsable(repIndex, rep1, curr + 1) && MEM_read32(repMatch) == MEM_read32(ip + 1)) {
            mLength = v.count(ip + 1 + 4, repMatch + 4, repIndex) + 4;
            ip++;
            VEXA_storeSequence(seqStore, (size_t)(ip - anchor), anchor, iend, 1, mLength - VEXA_MINMATCH);
        } else {
            // An attached dictionary stands in for a slot that holds no prefix position.
            u32 candidate = matchIndex;
            bool usable;
            if constexpr (kAttached) {
                usable = true;
                if (matchIndex <= prefixStartIndex) {
                    u32 const dictMatchIndex = dictHashTable[VEXA_hashPtr(ip, dictHLog, n)];
                    usable = dictMatchIndex > v.lowStartIndex;
                    candidate = dictMatchIndex + v.lowDelta;
                }
            } else {
                usable = matchIndex >= v.lowStartIndex;
            }
            const byte* match = v.at(candidate);
            if (!usable || MEM_read32(match) != MEM_read32(ip)) {
                ip += ((ip - anchor) >> 8) + stepSize;
                continue;
            }
            u32 const offset = curr - candidate;
            mLength = v.count(ip + 4, match + 4, candidate) + 4;
            mLength += VEXA_extendBackward(ip, match, anchor, v.lowOf(candidate));
            rep2 = rep1;
            rep1 = offset;
            VEXA_storeSequence(seqStore, (size_t)(ip - anchor), anchor, iend, VEXA_OFFSET_FIELD(offset),
                               mLength - VEXA_MINMATCH);
        }

        ip += mLength;
        anchor = ip;
        if (ip <= ilimit) {
            ip = afterMatch(v, seqStore, ip, ilimit, curr, rep1, rep2, hashTable, hlog, n);
            anchor = ip;
        }
    }

    rep[0] = rep1;
    rep[1] = rep2;
    return (size_t)(iend - anchor);
}

}  // namespace

size_t VEXA_parseBlock_fast_extSegment_generic(VEXA_MatchFinderState* ms, VEXA_SequenceStore* seqStore, u32 rep[3],
                                               const void* src, size_t srcSize, u32 n) {
    // One instance per hash length keeps the choice out of the search loop.
    return VEXA_withHashLength(n, [&](auto hashBytes) {
        return parseTwoSegments<false, hashBytes>(ms, seqStore, rep, src, srcSize);
    });
}

size_t VEXA_parseBlock_fast(VEXA_MatchFinderState* ms, VEXA_SequenceStore* seqStore, u32 rep[3], const void* src,
                            size_t srcSize) {
    bool const hasStep = ms->cParams.targetLength > 1;
    return VEXA_withHashLength(ms->cParams.minMatch, [&](auto n) {
        return hasStep ? parseNoDict<n, true>(ms, seqStore, rep, src, srcSize)
                       : parseNoDict<n, false>(ms, seqStore, rep, src, srcSize);
    });
}

size_t VEXA_parseBlock_fast_attached(VEXA_MatchFinderState* ms, VEXA_SequenceStore* seqStore, u32 rep[3],
                                     const void* src, size_t srcSize) {
    return VEXA_withHashLength(ms->cParams.minMatch, [&](auto n) {
        return parseTwoSegments<true, n>(ms, seqStore, rep, src, srcSize);
    });
}

size_t VEXA_parseBlock_fast_extSegment(VEXA_MatchFinderState* ms, VEXA_SequenceStore* seqStore, u32 rep[3],
                                       const void* src, size_t srcSize) {
    return VEXA_parseBlock_fast_extSegment_generic(ms, seqStore, rep, src, srcSize,
                                                   VEXA_hashLength(ms->cParams.minMatch));
}

void VEXA_fillFastHashTable(VEXA_MatchFinderState* ms, const void* end, VEXA_TableFillMode mode) {
    u32* const hashTable = ms->hashTable;
    u32 const hBits = ms->cParams.hashLog;
    u32 const n = VEXA_hashLength(ms->cParams.minMatch);
    VEXA_forEveryThirdPosition(ms, end, [&](const byte* ip, u32 curr) {
        hashTable[VEXA_hashPtr(ip, hBits, n)] = curr;
        if (mode == VEXA_tableFill_fast) return;
        // The two positions between fill only empty slots.
        for (u32 p = 1; p < 3; ++p) {
            size_t const hash = VEXA_hashPtr(ip + p, hBits, n);
            if (hashTable[hash] == 0) hashTable[hash] = curr + p;
        }
    });
}
