// The double-fast strategy: a long table keyed by 8 bytes finds long
// matches first, a short table keyed by minMatch bytes catches the rest.
#include "compress/block_parsers.h"
#include "compress/match_utils.h"
#include "compress/seq_store.h"

namespace {

constexpr size_t kStepIncrement = 256;
constexpr size_t kHashReadSize = 8;

constexpr u32 hashLength(u32 minMatch) { return (minMatch >= 5 && minMatch <= 7) ? minMatch : 4; }

template <u32 n>
VEXA_FORCE_INLINE size_t parseNoDict(VEXA_MatchFinderState* ms, VEXA_SequenceStore* seqStore, u32 rep[3],
                                     const void* src, size_t srcSize) {
    const VEXA_CompressionParameters* const cParams = &ms->cParams;
    u32* const hashLong = ms->hashTable;
    u32 const hBitsL = cParams->hashLog;
    u32* const hashSmall = ms->chainTable;
    u32 const hBitsS = cParams->chainLog;
    const byte* const base = ms->window.base;
    const byte* const istart = (const byte*)src;
    const byte* ip = istart;
    const byte* anchor = istart;
    u32 const endIndex = (u32)((size_t)(istart - base) + srcSize);
    u32 const prefixLowestIndex = VEXA_windowLowestPrefix(ms, endIndex, cParams->windowLog);
    const byte* const prefixLowest = base + prefixLowestIndex;
    const byte* const iend = istart + srcSize;
    const byte* const ilimit = iend - kHashReadSize;
    u32 rep1 = rep[0], rep2 = rep[1];
    u32 saved = 0;

    ip += (ip == prefixLowest);
    {
        u32 const curr = (u32)(ip - base);
        u32 const maxRep = curr - VEXA_windowLowestPrefix(ms, curr, cParams->windowLog);
        if (rep2 > maxRep) { saved = rep2; rep2 = 0; }
        if (rep1 > maxRep) { saved = rep1; rep1 = 0; }
    }

    for (;;) {  // one search from ip to the next stored match
        size_t step = 1;
        const byte* nextStep = ip + kStepIncrement;
        const byte* ip1 = ip + step;
        if (ip1 > ilimit) break;
        size_t hl0 = VEXA_hashPtr(ip, hBitsL, 8);
        u32 idxl0 = hashLong[hl0];
        const byte* matchl0 = base + idxl0;
        size_t hl1;
        u32 idxl1;
        const byte* matchl1;
        const byte* matchs0;
        u32 curr;
        size_t mLength;
        u32 offset;
        do {
            size_t const hs0 = VEXA_hashPtr(ip, hBitsS, n);
            u32 const idxs0 = hashSmall[hs0];
            curr = (u32)(ip - base);
            matchs0 = base + idxs0;
            hashLong[hl0] = hashSmall[hs0] = curr;

            if ((rep1 > 0) & (MEM_read32(ip + 1 - rep1) == MEM_read32(ip + 1))) {
                mLength = VEXA_countMatch(ip + 1 + 4, ip + 1 + 4 - rep1, iend) + 4;
                ip++;
                VEXA_storeSequence(seqStore, (size_t)(ip - anchor), anchor, iend, 1, mLength - VEXA_MINMATCH);
                goto matchStored;
            }

            hl1 = VEXA_hashPtr(ip1, hBitsL, 8);
            if (idxl0 > prefixLowestIndex && MEM_read64(matchl0) == MEM_read64(ip)) {
                mLength = VEXA_countMatch(ip + 8, matchl0 + 8, iend) + 8;
                offset = (u32)(ip - matchl0);
                while (((ip > anchor) & (matchl0 > prefixLowest)) && (ip[-1] == matchl0[-1])) {
                    ip--;
                    matchl0--;
                    mLength++;
                }
                goto matchFound;
            }

            idxl1 = hashLong[hl1];
            matchl1 = base + idxl1;
            if (idxs0 > prefixLowestIndex && MEM_read32(matchs0) == MEM_read32(ip)) goto searchNextLong;

            if (ip1 >= nextStep) {
                VEXA_PREFETCH_L1(ip1 + 64);
                VEXA_PREFETCH_L1(ip1 + 128);
                step++;
                nextStep += kStepIncrement;
            }
            ip = ip1;
            ip1 += step;
            hl0 = hl1;
            idxl0 = idxl1;
            matchl0 = matchl1;
        } while (ip1 <= ilimit);
        break;

    searchNextLong:
        if (idxl1 > prefixLowestIndex && MEM_read64(matchl1) == MEM_read64(ip1)) {
            ip = ip1;
            mLength = VEXA_countMatch(ip + 8, matchl1 + 8, iend) + 8;
            offset = (u32)(ip - matchl1);
            while (((ip > anchor) & (matchl1 > prefixLowest)) && (ip[-1] == matchl1[-1])) {
                ip--;
                matchl1--;
                mLength++;
            }
            goto matchFound;
        }
        mLength = VEXA_countMatch(ip + 4, matchs0 + 4, iend) + 4;
        offset = (u32)(ip - matchs0);
        while (((ip > anchor) & (matchs0 > prefixLowest)) && (ip[-1] == matchs0[-1])) {
            ip--;
            matchs0--;
            mLength++;
        }

    matchFound:
        rep2 = rep1;
        rep1 = offset;
        // With a small step the next position lies inside the match: index it.
        if (step < 4) hashLong[hl1] = (u32)(ip1 - base);
        VEXA_storeSequence(seqStore, (size_t)(ip - anchor), anchor, iend, VEXA_OFFSET_FIELD(offset),
                           mLength - VEXA_MINMATCH);

    matchStored:
        ip += mLength;
        anchor = ip;
        if (ip <= ilimit) {
            u32 const indexToInsert = curr + 2;
            hashLong[VEXA_hashPtr(base + indexToInsert, hBitsL, 8)] = indexToInsert;
            hashLong[VEXA_hashPtr(ip - 2, hBitsL, 8)] = (u32)(ip - 2 - base);
            hashSmall[VEXA_hashPtr(base + indexToInsert, hBitsS, n)] = indexToInsert;
            hashSmall[VEXA_hashPtr(ip - 1, hBitsS, n)] = (u32)(ip - 1 - base);
            while (ip <= ilimit && rep2 > 0 && MEM_read32(ip) == MEM_read32(ip - rep2)) {
                size_t const rLength = VEXA_countMatch(ip + 4, ip + 4 - rep2, iend) + 4;
                u32 const tmp = rep2;
                rep2 = rep1;
                rep1 = tmp;
                hashSmall[VEXA_hashPtr(ip, hBitsS, n)] = (u32)(ip - base);
                hashLong[VEXA_hashPtr(ip, hBitsL, 8)] = (u32)(ip - base);
                VEXA_storeSequence(seqStore, 0, anchor, iend, 1, rLength - VEXA_MINMATCH);
                ip += rLength;
                anchor = ip;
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
    u32* const hashLong = ms->hashTable;
    u32 const hBitsL = cParams->hashLog;
    u32* const hashSmall = ms->chainTable;
    u32 const hBitsS = cParams->chainLog;
    const byte* const base = ms->window.base;
    const byte* const istart = (const byte*)src;
    const byte* ip = istart;
    const byte* anchor = istart;
    u32 const endIndex = (u32)((size_t)(istart - base) + srcSize);
    u32 const prefixLowestIndex = VEXA_windowLowestPrefix(ms, endIndex, cParams->windowLog);
    const byte* const prefixLowest = base + prefixLowestIndex;
    const byte* const iend = istart + srcSize;
    const byte* const ilimit = iend - kHashReadSize;
    u32 rep1 = rep[0], rep2 = rep[1];

    const VEXA_MatchFinderState* const dms = ms->dictMatchState;
    const u32* const dictHashLong = dms->hashTable;
    const u32* const dictHashSmall = dms->chainTable;
    u32 const dictHBitsL = dms->cParams.hashLog;
    u32 const dictHBitsS = dms->cParams.chainLog;
    const byte* const dictBase = dms->window.base;
    u32 const dictStartIndex = dms->window.dictLimit;
    const byte* const dictStart = dictBase + dictStartIndex;
    const byte* const dictEnd = dms->window.nextSrc;
    u32 const dictIndexDelta = prefixLowestIndex - (u32)(dictEnd - dictBase);
    u32 const dictAndPrefixLength = (u32)((ip - prefixLowest) + (dictEnd - dictStart));

    ip += (dictAndPrefixLength == 0);

    while (ip < ilimit) {
        size_t mLength;
        u32 offset;
        size_t const h2 = VEXA_hashPtr(ip, hBitsL, 8);
        size_t const h = VEXA_hashPtr(ip, hBitsS, n);
        u32 const curr = (u32)(ip - base);
        u32 const matchIndexL = hashLong[h2];
        u32 matchIndexS = hashSmall[h];
        const byte* matchLong = base + matchIndexL;
        const byte* match = base + matchIndexS;
        u32 const repIndex = curr + 1 - rep1;
        const byte* const repMatch =
            repIndex < prefixLowestIndex ? dictBase + (repIndex - dictIndexDelta) : base + repIndex;
        hashLong[h2] = hashSmall[h] = curr;

        if ((u32)((prefixLowestIndex - 1) - repIndex) >= 3 && MEM_read32(repMatch) == MEM_read32(ip + 1)) {
            const byte* const repMatchEnd = repIndex < prefixLowestIndex ? dictEnd : iend;
            mLength = VEXA_countMatch2Segments(ip + 1 + 4, repMatch + 4, iend, repMatchEnd, prefixLowest) + 4;
            ip++;
            VEXA_storeSequence(seqStore, (size_t)(ip - anchor), anchor, iend, 1, mLength - VEXA_MINMATCH);
            goto matchStored;
        }

        if (matchIndexL > prefixLowestIndex) {
            if (MEM_read64(matchLong) == MEM_read64(ip)) {
                mLength = VEXA_countMatch(ip + 8, matchLong + 8, iend) + 8;
                offset = (u32)(ip - matchLong);
                while (((ip > anchor) & (matchLong > prefixLowest)) && (ip[-1] == matchLong[-1])) {
                    ip--;
                    matchLong--;
                    mLength++;
                }
                goto matchFound;
            }
        } else {
            u32 const dictMatchIndexL = dictHashLong[VEXA_hashPtr(ip, dictHBitsL, 8)];
            const byte* dictMatchL = dictBase + dictMatchIndexL;
            if (dictMatchL > dictStart && MEM_read64(dictMatchL) == MEM_read64(ip)) {
                mLength = VEXA_countMatch2Segments(ip + 8, dictMatchL + 8, iend, dictEnd, prefixLowest) + 8;
                offset = curr - dictMatchIndexL - dictIndexDelta;
                while (((ip > anchor) & (dictMatchL > dictStart)) && (ip[-1] == dictMatchL[-1])) {
                    ip--;
                    dictMatchL--;
                    mLength++;
                }
                goto matchFound;
            }
        }

        if (matchIndexS > prefixLowestIndex) {
            if (MEM_read32(match) == MEM_read32(ip)) goto searchNextLong;
        } else {
            u32 const dictMatchIndexS = dictHashSmall[VEXA_hashPtr(ip, dictHBitsS, n)];
            match = dictBase + dictMatchIndexS;
            matchIndexS = dictMatchIndexS + dictIndexDelta;
            if (match > dictStart && MEM_read32(match) == MEM_read32(ip)) goto searchNextLong;
        }

        ip += ((ip - anchor) >> 8) + 1;
        continue;

    searchNextLong : {
        size_t const hl3 = VEXA_hashPtr(ip + 1, hBitsL, 8);
        u32 const matchIndexL3 = hashLong[hl3];
        const byte* matchL3 = base + matchIndexL3;
        hashLong[hl3] = curr + 1;

        if (matchIndexL3 > prefixLowestIndex) {
            if (MEM_read64(matchL3) == MEM_read64(ip + 1)) {
                mLength = VEXA_countMatch(ip + 9, matchL3 + 8, iend) + 8;
                ip++;
                offset = (u32)(ip - matchL3);
                while (((ip > anchor) & (matchL3 > prefixLowest)) && (ip[-1] == matchL3[-1])) {
                    ip--;
                    matchL3--;
                    mLength++;
                }
                goto matchFound;
            }
        } else {
            u32 const dictMatchIndexL3 = dictHashLong[VEXA_hashPtr(ip + 1, dictHBitsL, 8)];
            const byte* dictMatchL3 = dictBase + dictMatchIndexL3;
            if (dictMatchL3 > dictStart && MEM_read64(dictMatchL3) == MEM_read64(ip + 1)) {
                mLength = VEXA_countMatch2Segments(ip + 1 + 8, dictMatchL3 + 8, iend, dictEnd, prefixLowest) + 8;
                ip++;
                offset = curr + 1 - dictMatchIndexL3 - dictIndexDelta;
                while (((ip > anchor) & (dictMatchL3 > dictStart)) && (ip[-1] == dictMatchL3[-1])) {
                    ip--;
                    dictMatchL3--;
                    mLength++;
                }
                goto matchFound;
            }
        }

        if (matchIndexS < prefixLowestIndex) {
            mLength = VEXA_countMatch2Segments(ip + 4, match + 4, iend, dictEnd, prefixLowest) + 4;
            offset = curr - matchIndexS;
            while (((ip > anchor) & (match > dictStart)) && (ip[-1] == match[-1])) {
                ip--;
                match--;
                mLength++;
            }
        } else {
            mLength = VEXA_countMatch(ip + 4, match + 4, iend) + 4;
            offset = (u32)(ip - match);
            while (((ip > anchor) & (match > prefixLowest)) && (ip[-1] == match[-1])) {
                ip--;
                match--;
                mLength++;
            }
        }
    }

    matchFound:
        rep2 = rep1;
        rep1 = offset;
        VEXA_storeSequence(seqStore, (size_t)(ip - anchor), anchor, iend, VEXA_OFFSET_FIELD(offset),
                           mLength - VEXA_MINMATCH);

    matchStored:
        ip += mLength;
        anchor = ip;
        if (ip <= ilimit) {
            u32 const indexToInsert = curr + 2;
            hashLong[VEXA_hashPtr(base + indexToInsert, hBitsL, 8)] = indexToInsert;
            hashLong[VEXA_hashPtr(ip - 2, hBitsL, 8)] = (u32)(ip - 2 - base);
            hashSmall[VEXA_hashPtr(base + indexToInsert, hBitsS, n)] = indexToInsert;
            hashSmall[VEXA_hashPtr(ip - 1, hBitsS, n)] = (u32)(ip - 1 - base);
            while (ip <= ilimit) {
                u32 const current2 = (u32)(ip - base);
                u32 const repIndex2 = current2 - rep2;
                const byte* const repMatch2 =
                    repIndex2 < prefixLowestIndex ? dictBase + (repIndex2 - dictIndexDelta) : base + repIndex2;
                if ((u32)((prefixLowestIndex - 1) - repIndex2) >= 3 && MEM_read32(repMatch2) == MEM_read32(ip)) {
                    const byte* const repEnd2 = repIndex2 < prefixLowestIndex ? dictEnd : iend;
                    size_t const repLength2 =
                        VEXA_countMatch2Segments(ip + 4, repMatch2 + 4, iend, repEnd2, prefixLowest) + 4;
                    u32 const tmp = rep2;
                    rep2 = rep1;
                    rep1 = tmp;
                    VEXA_storeSequence(seqStore, 0, anchor, iend, 1, repLength2 - VEXA_MINMATCH);
                    hashSmall[VEXA_hashPtr(ip, hBitsS, n)] = current2;
                    hashLong[VEXA_hashPtr(ip, hBitsL, 8)] = current2;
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

size_t VEXA_parseBlock_dfast_extSegment_generic(VEXA_MatchFinderState* ms, VEXA_SequenceStore* seqStore,
                                                u32 rep[3], const void* src, size_t srcSize, u32 n) {
    const VEXA_CompressionParameters* const cParams = &ms->cParams;
    u32* const hashLong = ms->hashTable;
    u32 const hBitsL = cParams->hashLog;
    u32* const hashSmall = ms->chainTable;
    u32 const hBitsS = cParams->chainLog;
    const byte* const istart = (const byte*)src;
    const byte* ip = istart;
    const byte* anchor = istart;
    const byte* const iend = istart + srcSize;
    const byte* const ilimit = iend - kHashReadSize;
    const byte* const base = ms->window.base;
    u32 const endIndex = (u32)((size_t)(istart - base) + srcSize);
    u32 const lowLimit = VEXA_windowLowestMatch(ms, endIndex, cParams->windowLog);
    u32 const dictStartIndex = lowLimit;
    u32 const dictLimit = ms->window.dictLimit;
    u32 const prefixStartIndex = dictLimit > lowLimit ? dictLimit : lowLimit;
    const byte* const prefixStart = base + prefixStartIndex;
    const byte* const dictBase = ms->window.dictBase;
    const byte* const dictStart = dictBase + dictStartIndex;
    const byte* const dictEnd = dictBase + prefixStartIndex;
    u32 rep1 = rep[0], rep2 = rep[1];

    // An older segment wholly out of the window leaves one segment.
    if (prefixStartIndex == dictStartIndex) return VEXA_parseBlock_dfast(ms, seqStore, rep, src, srcSize);

    while (ip < ilimit) {
        size_t const hSmall = VEXA_hashPtr(ip, hBitsS, n);
        u32 const matchIndex = hashSmall[hSmall];
        const byte* const matchBase = matchIndex < prefixStartIndex ? dictBase : base;
        const byte* match = matchBase + matchIndex;

        size_t const hLong = VEXA_hashPtr(ip, hBitsL, 8);
        u32 const matchLongIndex = hashLong[hLong];
        const byte* const matchLongBase = matchLongIndex < prefixStartIndex ? dictBase : base;
        const byte* matchLong = matchLongBase + matchLongIndex;

        u32 const curr = (u32)(ip - base);
        u32 const repIndex = curr + 1 - rep1;
        const byte* const repBase = repIndex < prefixStartIndex ? dictBase : base;
        const byte* const repMatch = repBase + repIndex;
        size_t mLength;
        hashSmall[hSmall] = hashLong[hLong] = curr;

        if (((u32)((prefixStartIndex - 1) - repIndex) >= 3) & (rep1 <= curr + 1 - dictStartIndex) &&
            MEM_read32(repMatch) == MEM_read32(ip + 1)) {
            const byte* const repMatchEnd = repIndex < prefixStartIndex ? dictEnd : iend;
            mLength = VEXA_countMatch2Segments(ip + 1 + 4, repMatch + 4, iend, repMatchEnd, prefixStart) + 4;
            ip++;
            VEXA_storeSequence(seqStore, (size_t)(ip - anchor), anchor, iend, 1, mLength - VEXA_MINMATCH);
        } else if (matchLongIndex > dictStartIndex && MEM_read64(matchLong) == MEM_read64(ip)) {
            const byte* const matchEnd = matchLongIndex < prefixStartIndex ? dictEnd : iend;
            const byte* const lowMatchPtr = matchLongIndex < prefixStartIndex ? dictStart : prefixStart;
            mLength = VEXA_countMatch2Segments(ip + 8, matchLong + 8, iend, matchEnd, prefixStart) + 8;
            u32 const offset = curr - matchLongIndex;
            while (((ip > anchor) & (matchLong > lowMatchPtr)) && (ip[-1] == matchLong[-1])) {
                ip--;
                matchLong--;
                mLength++;
            }
            rep2 = rep1;
            rep1 = offset;
            VEXA_storeSequence(seqStore, (size_t)(ip - anchor), anchor, iend, VEXA_OFFSET_FIELD(offset),
                               mLength - VEXA_MINMATCH);
        } else if (matchIndex > dictStartIndex && MEM_read32(match) == MEM_read32(ip)) {
            size_t const h3 = VEXA_hashPtr(ip + 1, hBitsL, 8);
            u32 const matchIndex3 = hashLong[h3];
            const byte* const match3Base = matchIndex3 < prefixStartIndex ? dictBase : base;
            const byte* match3 = match3Base + matchIndex3;
            u32 offset;
            hashLong[h3] = curr + 1;
            if (matchIndex3 > dictStartIndex && MEM_read64(match3) == MEM_read64(ip + 1)) {
                const byte* const matchEnd = matchIndex3 < prefixStartIndex ? dictEnd : iend;
                const byte* const lowMatchPtr = matchIndex3 < prefixStartIndex ? dictStart : prefixStart;
                mLength = VEXA_countMatch2Segments(ip + 9, match3 + 8, iend, matchEnd, prefixStart) + 8;
                ip++;
                offset = curr + 1 - matchIndex3;
                while (((ip > anchor) & (match3 > lowMatchPtr)) && (ip[-1] == match3[-1])) {
                    ip--;
                    match3--;
                    mLength++;
                }
            } else {
                const byte* const matchEnd = matchIndex < prefixStartIndex ? dictEnd : iend;
                const byte* const lowMatchPtr = matchIndex < prefixStartIndex ? dictStart : prefixStart;
                mLength = VEXA_countMatch2Segments(ip + 4, match + 4, iend, matchEnd, prefixStart) + 4;
                offset = curr - matchIndex;
                while (((ip > anchor) & (match > lowMatchPtr)) && (ip[-1] == match[-1])) {
                    ip--;
                    match--;
                    mLength++;
                }
            }
            rep2 = rep1;
            rep1 = offset;
            VEXA_storeSequence(seqStore, (size_t)(ip - anchor), anchor, iend, VEXA_OFFSET_FIELD(offset),
                               mLength - VEXA_MINMATCH);
        } else {
            ip += ((ip - anchor) >> 8) + 1;
            continue;
        }

        ip += mLength;
        anchor = ip;
        if (ip <= ilimit) {
            u32 const indexToInsert = curr + 2;
            hashLong[VEXA_hashPtr(base + indexToInsert, hBitsL, 8)] = indexToInsert;
            hashLong[VEXA_hashPtr(ip - 2, hBitsL, 8)] = (u32)(ip - 2 - base);
            hashSmall[VEXA_hashPtr(base + indexToInsert, hBitsS, n)] = indexToInsert;
            hashSmall[VEXA_hashPtr(ip - 1, hBitsS, n)] = (u32)(ip - 1 - base);
            while (ip <= ilimit) {
                u32 const current2 = (u32)(ip - base);
                u32 const repIndex2 = current2 - rep2;
                const byte* const repMatch2 = (repIndex2 < prefixStartIndex ? dictBase : base) + repIndex2;
                if (((u32)((prefixStartIndex - 1) - repIndex2) >= 3) & (rep2 <= current2 - dictStartIndex) &&
                    MEM_read32(repMatch2) == MEM_read32(ip)) {
                    const byte* const repEnd2 = repIndex2 < prefixStartIndex ? dictEnd : iend;
                    size_t const repLength2 =
                        VEXA_countMatch2Segments(ip + 4, repMatch2 + 4, iend, repEnd2, prefixStart) + 4;
                    u32 const tmp = rep2;
                    rep2 = rep1;
                    rep1 = tmp;
                    VEXA_storeSequence(seqStore, 0, anchor, iend, 1, repLength2 - VEXA_MINMATCH);
                    hashSmall[VEXA_hashPtr(ip, hBitsS, n)] = current2;
                    hashLong[VEXA_hashPtr(ip, hBitsL, 8)] = current2;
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

size_t VEXA_parseBlock_dfast(VEXA_MatchFinderState* ms, VEXA_SequenceStore* seqStore, u32 rep[3], const void* src,
                             size_t srcSize) {
    switch (hashLength(ms->cParams.minMatch)) {
        case 5: return parseNoDict<5>(ms, seqStore, rep, src, srcSize);
        case 6: return parseNoDict<6>(ms, seqStore, rep, src, srcSize);
        case 7: return parseNoDict<7>(ms, seqStore, rep, src, srcSize);
        default: return parseNoDict<4>(ms, seqStore, rep, src, srcSize);
    }
}

size_t VEXA_parseBlock_dfast_attached(VEXA_MatchFinderState* ms, VEXA_SequenceStore* seqStore, u32 rep[3],
                                      const void* src, size_t srcSize) {
    switch (hashLength(ms->cParams.minMatch)) {
        case 5: return parseAttached<5>(ms, seqStore, rep, src, srcSize);
        case 6: return parseAttached<6>(ms, seqStore, rep, src, srcSize);
        case 7: return parseAttached<7>(ms, seqStore, rep, src, srcSize);
        default: return parseAttached<4>(ms, seqStore, rep, src, srcSize);
    }
}

size_t VEXA_parseBlock_dfast_extSegment(VEXA_MatchFinderState* ms, VEXA_SequenceStore* seqStore, u32 rep[3],
                                        const void* src, size_t srcSize) {
    return VEXA_parseBlock_dfast_extSegment_generic(ms, seqStore, rep, src, srcSize,
                                                    hashLength(ms->cParams.minMatch));
}

void VEXA_fillDoubleHashTable(VEXA_MatchFinderState* ms, const void* end, VEXA_TableFillMode mode) {
    u32* const hashLarge = ms->hashTable;
    u32 const hBitsL = ms->cParams.hashLog;
    u32* const hashSmall = ms->chainTable;
    u32 const hBitsS = ms->cParams.chainLog;
    u32 const m = ms->cParams.minMatch;
    u32 const n = (m >= 5 && m <= 8) ? m : 4;
    const byte* const base = ms->window.base;
    const byte* ip = base + ms->nextToUpdate;
    const byte* const iend = (const byte*)end;
    const u32 fastHashFillStep = 3;
    for (; ip + fastHashFillStep - 1 <= iend - kHashReadSize; ip += fastHashFillStep) {
        u32 const curr = (u32)(ip - base);
        hashSmall[VEXA_hashPtr(ip, hBitsS, n)] = curr;
        hashLarge[VEXA_hashPtr(ip, hBitsL, 8)] = curr;
        if (mode == VEXA_tableFill_fast) continue;
        // The positions between fill only empty long slots; the short table
        // keeps one position in three.
        for (u32 i = 1; i < fastHashFillStep; ++i) {
            size_t const lgHash = VEXA_hashPtr(ip + i, hBitsL, 8);
            if (hashLarge[lgHash] == 0) hashLarge[lgHash] = curr + i;
        }
    }
}
