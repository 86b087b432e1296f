// The fast strategy: one hash table, the previous occupant of a position's
// slot as its only candidate.
#include "compress/block_parsers.h"
#include "compress/match_utils.h"
#include "compress/seq_store.h"

namespace {

constexpr size_t kStepIncrement = 128;  // bytes without a match before the step grows
constexpr size_t kHashReadSize = 8;     // bytes readable at every hashed or compared position

// n of the hash: 5, 6 and 7 hash that many bytes, anything else 4.
constexpr u32 hashLength(u32 minMatch) { return (minMatch >= 5 && minMatch <= 7) ? minMatch : 4; }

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

    u32 rep1 = rep[0], rep2 = rep[1];
    u32 saved = 0;
    ip0 += (ip0 == prefixStart);
    {
        u32 const curr = (u32)(ip0 - base);
        u32 const maxRep = curr - VEXA_windowLowestPrefix(ms, curr, cParams->windowLog);
        if (rep2 > maxRep) { saved = rep2; rep2 = 0; }
        if (rep1 > maxRep) { saved = rep1; rep1 = 0; }
    }

    for (;;) {  // one search from ip0 to the next stored match
        size_t step = stepSize;
        const byte* nextStep = ip0 + kStepIncrement;
        const byte* ip1 = ip0 + 1;
        const byte* ip2 = ip0 + step;
        const byte* ip3 = ip2 + 1;
        if (ip3 >= ilimit) break;
        size_t hash0 = VEXA_hashPtr(ip0, hlog, n);
        size_t hash1 = VEXA_hashPtr(ip1, hlog, n);
        u32 idx = hashTable[hash0];
        u32 current0;
        const byte* match0;
        u32 offsetField;
        size_t mLength;
        do {
            u32 const rval = MEM_read32(ip2 - rep1);
            current0 = (u32)(ip0 - base);
            hashTable[hash0] = current0;
            if ((MEM_read32(ip2) == rval) & (rep1 > 0)) {
                ip0 = ip2;
                match0 = ip0 - rep1;
                mLength = ip0[-1] == match0[-1];
                ip0 -= mLength;
                match0 -= mLength;
                offsetField = 1;
                mLength += 4;
                goto match;
            }
            if (idx >= prefixStartIndex && MEM_read32(base + idx) == MEM_read32(ip0)) goto offset;

            idx = hashTable[hash1];
            hash0 = hash1;
            hash1 = VEXA_hashPtr(ip2, hlog, n);
            ip0 = ip1;
            ip1 = ip2;
            ip2 = ip3;
            current0 = (u32)(ip0 - base);
            hashTable[hash0] = current0;
            if (idx >= prefixStartIndex && MEM_read32(base + idx) == MEM_read32(ip0)) goto offset;

            idx = hashTable[hash1];
            hash0 = hash1;
            hash1 = VEXA_hashPtr(ip2, hlog, n);
            ip0 = ip1;
            ip1 = ip2;
            ip2 = ip0 + step;
            ip3 = ip1 + step;
            if (ip2 >= nextStep) {
                step++;
                VEXA_PREFETCH_L1(ip1 + 64);
                VEXA_PREFETCH_L1(ip1 + 128);
                nextStep += kStepIncrement;
            }
        } while (ip3 < ilimit);
        break;

    offset:
        match0 = base + idx;
        rep2 = rep1;
        rep1 = (u32)(ip0 - match0);
        offsetField = VEXA_OFFSET_FIELD(rep1);
        mLength = 4;
        while (((ip0 > anchor) & (match0 > prefixStart)) && (ip0[-1] == match0[-1])) {
            ip0--;
            match0--;
            mLength++;
        }

    match:
        mLength += VEXA_countMatch(ip0 + mLength, match0 + mLength, iend);
        VEXA_storeSequence(seqStore, (size_t)(ip0 - anchor), anchor, iend, offsetField, mLength - VEXA_MINMATCH);
        ip0 += mLength;
        anchor = ip0;
        if (ip1 < ip0) hashTable[hash1] = (u32)(ip1 - base);
        if (ip0 <= ilimit) {
            hashTable[VEXA_hashPtr(base + current0 + 2, hlog, n)] = current0 + 2;
            hashTable[VEXA_hashPtr(ip0 - 2, hlog, n)] = (u32)(ip0 - 2 - base);
            if (rep2 > 0) {
                while (ip0 <= ilimit && MEM_read32(ip0) == MEM_read32(ip0 - rep2)) {
                    size_t const rLength = VEXA_countMatch(ip0 + 4, ip0 + 4 - rep2, iend) + 4;
                    u32 const tmp = rep2;
                    rep2 = rep1;
                    rep1 = tmp;
                    hashTable[VEXA_hashPtr(ip0, hlog, n)] = (u32)(ip0 - base);
                    ip0 += rLength;
                    VEXA_storeSequence(seqStore, 0, anchor, iend, 1, rLength - VEXA_MINMATCH);
                    anchor = ip0;
                }
            }
        }
    }

    rep[0] = rep1 ? rep1 : saved;
    rep[1] = rep2 ? rep2 : saved;
    return (size_t)(iend - anchor);
}

template <u32 n>
VEXA_FORCE_INLINE size_t parseAttached(VEXA_MatchFinderState* ms, VEXA_SequenceStore* seqStore, u32 rep[3],
                                       const void* src, size_t srcSize) {
    const VEXA_CompressionParameters* const cParams = &ms->cParams;
    u32* const hashTable = ms->hashTable;
    u32 const hlog = cParams->hashLog;
    u32 const stepSize = cParams->targetLength + !cParams->targetLength;
    const byte* const base = ms->window.base;
    const byte* const istart = (const byte*)src;
    const byte* ip = istart;
    const byte* anchor = istart;
    u32 const prefixStartIndex = ms->window.dictLimit;
    const byte* const prefixStart = base + prefixStartIndex;
    const byte* const iend = istart + srcSize;
    const byte* const ilimit = iend - kHashReadSize;
    u32 rep1 = rep[0], rep2 = rep[1];

    const VEXA_MatchFinderState* const dms = ms->dictMatchState;
    const u32* const dictHashTable = dms->hashTable;
    u32 const dictHLog = dms->cParams.hashLog;
    const byte* const dictBase = dms->window.base;
    u32 const dictStartIndex = dms->window.dictLimit;
    const byte* const dictStart = dictBase + dictStartIndex;
    const byte* const dictEnd = dms->window.nextSrc;
    u32 const dictIndexDelta = prefixStartIndex - (u32)(dictEnd - dictBase);
    u32 const dictAndPrefixLength = (u32)((ip - prefixStart) + (dictEnd - dictStart));

    ip += (dictAndPrefixLength == 0);

    while (ip < ilimit) {
        size_t mLength;
        size_t const h = VEXA_hashPtr(ip, hlog, n);
        u32 const curr = (u32)(ip - base);
        u32 const matchIndex = hashTable[h];
        const byte* match = base + matchIndex;
        u32 const repIndex = curr + 1 - rep1;
        const byte* const repMatch =
            repIndex < prefixStartIndex ? dictBase + (repIndex - dictIndexDelta) : base + repIndex;
        hashTable[h] = curr;

        if ((u32)((prefixStartIndex - 1) - repIndex) >= 3 && MEM_read32(repMatch) == MEM_read32(ip + 1)) {
            const byte* const repMatchEnd = repIndex < prefixStartIndex ? dictEnd : iend;
            mLength = VEXA_countMatch2Segments(ip + 1 + 4, repMatch + 4, iend, repMatchEnd, prefixStart) + 4;
            ip++;
            VEXA_storeSequence(seqStore, (size_t)(ip - anchor), anchor, iend, 1, mLength - VEXA_MINMATCH);
        } else if (matchIndex <= prefixStartIndex) {
            size_t const dictHash = VEXA_hashPtr(ip, dictHLog, n);
            u32 const dictMatchIndex = dictHashTable[dictHash];
            const byte* dictMatch = dictBase + dictMatchIndex;
            if (dictMatchIndex <= dictStartIndex || MEM_read32(dictMatch) != MEM_read32(ip)) {
                ip += ((ip - anchor) >> 8) + stepSize;
                continue;
            }
            u32 const offset = curr - dictMatchIndex - dictIndexDelta;
            mLength = VEXA_countMatch2Segments(ip + 4, dictMatch + 4, iend, dictEnd, prefixStart) + 4;
            while (((ip > anchor) & (dictMatch > dictStart)) && (ip[-1] == dictMatch[-1])) {
                ip--;
                dictMatch--;
                mLength++;
            }
            rep2 = rep1;
            rep1 = offset;
            VEXA_storeSequence(seqStore, (size_t)(ip - anchor), anchor, iend, VEXA_OFFSET_FIELD(offset),
                               mLength - VEXA_MINMATCH);
        } else if (MEM_read32(match) != MEM_read32(ip)) {
            ip += ((ip - anchor) >> 8) + stepSize;
            continue;
        } else {
            u32 const offset = (u32)(ip - match);
            mLength = VEXA_countMatch(ip + 4, match + 4, iend) + 4;
            while (((ip > anchor) & (match > prefixStart)) && (ip[-1] == match[-1])) {
                ip--;
                match--;
                mLength++;
            }
            rep2 = rep1;
            rep1 = offset;
            VEXA_storeSequence(seqStore, (size_t)(ip - anchor), anchor, iend, VEXA_OFFSET_FIELD(offset),
                               mLength - VEXA_MINMATCH);
        }

        ip += mLength;
        anchor = ip;
        if (ip <= ilimit) {
            hashTable[VEXA_hashPtr(base + curr + 2, hlog, n)] = curr + 2;
            hashTable[VEXA_hashPtr(ip - 2, hlog, n)] = (u32)(ip - 2 - base);
            while (ip <= ilimit) {
                u32 const current2 = (u32)(ip - base);
                u32 const repIndex2 = current2 - rep2;
                const byte* const repMatch2 =
                    repIndex2 < prefixStartIndex ? dictBase + (repIndex2 - dictIndexDelta) : base + repIndex2;
                if ((u32)((prefixStartIndex - 1) - repIndex2) >= 3 && MEM_read32(repMatch2) == MEM_read32(ip)) {
                    const byte* const repEnd2 = repIndex2 < prefixStartIndex ? dictEnd : iend;
                    size_t const repLength2 =
                        VEXA_countMatch2Segments(ip + 4, repMatch2 + 4, iend, repEnd2, prefixStart) + 4;
                    u32 const tmp = rep2;
                    rep2 = rep1;
                    rep1 = tmp;
                    VEXA_storeSequence(seqStore, 0, anchor, iend, 1, repLength2 - VEXA_MINMATCH);
                    hashTable[VEXA_hashPtr(ip, hlog, n)] = current2;
                    ip += repLength2;
                    anchor = ip;
                    continue;
                }
                break;
            }
        }
    }

    rep[0] = rep1;
    rep[1] = rep2;
    return (size_t)(iend - anchor);
}

}  // namespace

size_t VEXA_parseBlock_fast_extSegment_generic(VEXA_MatchFinderState* ms, VEXA_SequenceStore* seqStore, u32 rep[3],
                                               const void* src, size_t srcSize, u32 n) {
    const VEXA_CompressionParameters* const cParams = &ms->cParams;
    u32* const hashTable = ms->hashTable;
    u32 const hlog = cParams->hashLog;
    u32 const stepSize = cParams->targetLength + !cParams->targetLength;
    const byte* const base = ms->window.base;
    const byte* const dictBase = ms->window.dictBase;
    const byte* const istart = (const byte*)src;
    const byte* ip = istart;
    const byte* anchor = istart;
    u32 const endIndex = (u32)((size_t)(istart - base) + srcSize);
    u32 const lowLimit = VEXA_windowLowestMatch(ms, endIndex, cParams->windowLog);
    u32 const dictStartIndex = lowLimit;
    const byte* const dictStart = dictBase + dictStartIndex;
    u32 const dictLimit = ms->window.dictLimit;
    u32 const prefixStartIndex = dictLimit < lowLimit ? lowLimit : dictLimit;
    const byte* const prefixStart = base + prefixStartIndex;
    const byte* const dictEnd = dictBase + prefixStartIndex;
    const byte* const iend = istart + srcSize;
    const byte* const ilimit = iend - kHashReadSize;
    u32 rep1 = rep[0], rep2 = rep[1];

    // An older segment wholly out of the window leaves one segment.
    if (prefixStartIndex == dictStartIndex) return VEXA_parseBlock_fast(ms, seqStore, rep, src, srcSize);

    while (ip < ilimit) {
        size_t const h = VEXA_hashPtr(ip, hlog, n);
        u32 const matchIndex = hashTable[h];
        const byte* const matchBase = matchIndex < prefixStartIndex ? dictBase : base;
        const byte* match = matchBase + matchIndex;
        u32 const curr = (u32)(ip - base);
        u32 const repIndex = curr + 1 - rep1;
        const byte* const repBase = repIndex < prefixStartIndex ? dictBase : base;
        const byte* const repMatch = repBase + repIndex;
        hashTable[h] = curr;

        if (((u32)((prefixStartIndex - 1) - repIndex) >= 3) & (rep1 <= curr + 1 - dictStartIndex) &&
            MEM_read32(repMatch) == MEM_read32(ip + 1)) {
            const byte* const repMatchEnd = repIndex < prefixStartIndex ? dictEnd : iend;
            size_t const rLength =
                VEXA_countMatch2Segments(ip + 1 + 4, repMatch + 4, iend, repMatchEnd, prefixStart) + 4;
            ip++;
            VEXA_storeSequence(seqStore, (size_t)(ip - anchor), anchor, iend, 1, rLength - VEXA_MINMATCH);
            ip += rLength;
            anchor = ip;
        } else {
            if (matchIndex < dictStartIndex || MEM_read32(match) != MEM_read32(ip)) {
                ip += ((ip - anchor) >> 8) + stepSize;
                continue;
            }
            const byte* const matchEnd = matchIndex < prefixStartIndex ? dictEnd : iend;
            const byte* const lowMatchPtr = matchIndex < prefixStartIndex ? dictStart : prefixStart;
            u32 const offset = curr - matchIndex;
            size_t mLength = VEXA_countMatch2Segments(ip + 4, match + 4, iend, matchEnd, prefixStart) + 4;
            while (((ip > anchor) & (match > lowMatchPtr)) && (ip[-1] == match[-1])) {
                ip--;
                match--;
                mLength++;
            }
            rep2 = rep1;
            rep1 = offset;
            VEXA_storeSequence(seqStore, (size_t)(ip - anchor), anchor, iend, VEXA_OFFSET_FIELD(offset),
                               mLength - VEXA_MINMATCH);
            ip += mLength;
            anchor = ip;
        }

        if (ip <= ilimit) {
            hashTable[VEXA_hashPtr(base + curr + 2, hlog, n)] = curr + 2;
            hashTable[VEXA_hashPtr(ip - 2, hlog, n)] = (u32)(ip - 2 - base);
            while (ip <= ilimit) {
                u32 const current2 = (u32)(ip - base);
                u32 const repIndex2 = current2 - rep2;
                const byte* const repMatch2 = (repIndex2 < prefixStartIndex ? dictBase : base) + repIndex2;
                if (((u32)((prefixStartIndex - 1) - repIndex2) >= 3) & (rep2 <= curr - dictStartIndex) &&
                    MEM_read32(repMatch2) == MEM_read32(ip)) {
                    const byte* const repEnd2 = repIndex2 < prefixStartIndex ? dictEnd : iend;
                    size_t const repLength2 =
                        VEXA_countMatch2Segments(ip + 4, repMatch2 + 4, iend, repEnd2, prefixStart) + 4;
                    u32 const tmp = rep2;
                    rep2 = rep1;
                    rep1 = tmp;
                    VEXA_storeSequence(seqStore, 0, anchor, iend, 1, repLength2 - VEXA_MINMATCH);
                    hashTable[VEXA_hashPtr(ip, hlog, n)] = current2;
                    ip += repLength2;
                    anchor = ip;
                    continue;
                }
                break;
            }
        }
    }

    rep[0] = rep1;
    rep[1] = rep2;
    return (size_t)(iend - anchor);
}

size_t VEXA_parseBlock_fast(VEXA_MatchFinderState* ms, VEXA_SequenceStore* seqStore, u32 rep[3], const void* src,
                            size_t srcSize) {
    bool const hasStep = ms->cParams.targetLength > 1;
    switch (hashLength(ms->cParams.minMatch)) {
        case 5: return hasStep ? parseNoDict<5, true>(ms, seqStore, rep, src, srcSize)
                               : parseNoDict<5, false>(ms, seqStore, rep, src, srcSize);
        case 6: return hasStep ? parseNoDict<6, true>(ms, seqStore, rep, src, srcSize)
                               : parseNoDict<6, false>(ms, seqStore, rep, src, srcSize);
        case 7: return hasStep ? parseNoDict<7, true>(ms, seqStore, rep, src, srcSize)
                               : parseNoDict<7, false>(ms, seqStore, rep, src, srcSize);
        default: return hasStep ? parseNoDict<4, true>(ms, seqStore, rep, src, srcSize)
                                : parseNoDict<4, false>(ms, seqStore, rep, src, srcSize);
    }
}

size_t VEXA_parseBlock_fast_attached(VEXA_MatchFinderState* ms, VEXA_SequenceStore* seqStore, u32 rep[3],
                                     const void* src, size_t srcSize) {
    switch (hashLength(ms->cParams.minMatch)) {
        case 5: return parseAttached<5>(ms, seqStore, rep, src, srcSize);
        case 6: return parseAttached<6>(ms, seqStore, rep, src, srcSize);
        case 7: return parseAttached<7>(ms, seqStore, rep, src, srcSize);
        default: return parseAttached<4>(ms, seqStore, rep, src, srcSize);
    }
}

size_t VEXA_parseBlock_fast_extSegment(VEXA_MatchFinderState* ms, VEXA_SequenceStore* seqStore, u32 rep[3],
                                       const void* src, size_t srcSize) {
    return VEXA_parseBlock_fast_extSegment_generic(ms, seqStore, rep, src, srcSize,
                                                   hashLength(ms->cParams.minMatch));
}

void VEXA_fillFastHashTable(VEXA_MatchFinderState* ms, const void* end, VEXA_TableFillMode mode) {
    u32* const hashTable = ms->hashTable;
    u32 const hBits = ms->cParams.hashLog;
    u32 const m = ms->cParams.minMatch;
    u32 const n = (m >= 5 && m <= 8) ? m : 4;
    const byte* const base = ms->window.base;
    const byte* ip = base + ms->nextToUpdate;
    const byte* const iend = (const byte*)end;
    const u32 fastHashFillStep = 3;
    // Every hash reads 8 bytes: stop 10 bytes before the end.
    for (; ip + fastHashFillStep < iend + 2 - kHashReadSize; ip += fastHashFillStep) {
        u32 const curr = (u32)(ip - base);
        hashTable[VEXA_hashPtr(ip, hBits, n)] = curr;
        if (mode == VEXA_tableFill_fast) continue;
        for (u32 p = 1; p < fastHashFillStep; ++p) {
            size_t const hash = VEXA_hashPtr(ip + p, hBits, n);
            if (hashTable[hash] == 0) hashTable[hash] = curr + p;
        }
    }
}
