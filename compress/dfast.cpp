// The double-fast strategy: a long table keyed by 8 bytes finds long
// matches first, a short table keyed by minMatch bytes catches the rest.
#include "compress/block_parsers.h"
#include "compress/match_utils.h"
#include "compress/seq_store.h"

namespace {

constexpr size_t kStepIncrement = 256;
constexpr size_t kHashReadSize = 8;

// After a stored match that ends at ip, searched from index curr: two
// positions into it and those just before its end join both tables, then
// the matches at the second repeat offset are stored. Returns the new anchor.
template <class View>
VEXA_FORCE_INLINE const byte* afterMatch(const View& v, VEXA_SequenceStore* seqStore, const byte* ip,
                                         const byte* ilimit, u32 curr, u32& rep1, u32& rep2, u32* hashLong,
                                         u32 hBitsL, u32* hashSmall, u32 hBitsS, u32 n) {
    const byte* const base = v.base;
    u32 const indexToInsert = curr + 2;
    hashLong[VEXA_hashPtr(base + indexToInsert, hBitsL, 8)] = indexToInsert;
    hashLong[VEXA_hashPtr(ip - 2, hBitsL, 8)] = (u32)(ip - 2 - base);
    hashSmall[VEXA_hashPtr(base + indexToInsert, hBitsS, n)] = indexToInsert;
    hashSmall[VEXA_hashPtr(ip - 1, hBitsS, n)] = (u32)(ip - 1 - base);
    // An older segment's reach is measured from each repeat match's start.
    return VEXA_storeRepeatMatches<false>(v, seqStore, ip, ilimit, rep1, rep2, curr, [&](const byte* p, u32 i) {
        hashSmall[VEXA_hashPtr(p, hBitsS, n)] = i;
        hashLong[VEXA_hashPtr(p, hBitsL, 8)] = i;
    });
}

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
    VEXA_PrefixView const v{base, prefixLowest, iend};

    u32 rep1 = rep[0], rep2 = rep[1];
    ip += (ip == prefixLowest);
    u32 const saved = VEXA_setAsideFarRepeats(ms, ip, rep1, rep2);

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
                mLength += VEXA_extendBackward(ip, matchl0, anchor, prefixLowest);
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
            mLength += VEXA_extendBackward(ip, matchl1, anchor, prefixLowest);
            goto matchFound;
        }
        mLength = VEXA_countMatch(ip + 4, matchs0 + 4, iend) + 4;
        offset = (u32)(ip - matchs0);
        mLength += VEXA_extendBackward(ip, matchs0, anchor, prefixLowest);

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
            ip = afterMatch(v, seqStore, ip, ilimit, curr, rep1, rep2, hashLong, hBitsL, hashSmall, hBitsS, n);
            anchor = ip;
        }
    }

    VEXA_restoreRepeats(rep, rep1, rep2, saved);
    return (size_t)(iend - anchor);
}

// With an attached dictionary (kAttached) or an older segment in the window:
// one position per step, the first repeat offset checked one byte ahead; a
// short candidate is passed over for a long one at the next position. n bytes
// are hashed for the short table.
template <bool kAttached, u32 n>
VEXA_FORCE_INLINE size_t parseTwoSegments(VEXA_MatchFinderState* ms, VEXA_SequenceStore* seqStore, u32 rep[3],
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
    const byte* const iend = istart + srcSize;
    const byte* const ilimit = iend - kHashReadSize;
    u32 const endIndex = (u32)((size_t)(istart - base) + srcSize);
    u32 rep1 = rep[0], rep2 = rep[1];

    VEXA_TwoSegmentView<!kAttached> v;
    const u32* dictHashLong = nullptr;
    const u32* dictHashSmall = nullptr;
    u32 dictHBitsL = 0, dictHBitsS = 0;
    if constexpr (kAttached) {
        u32 const prefixLowestIndex = VEXA_windowLowestPrefix(ms, endIndex, cParams->windowLog);
        const VEXA_MatchFinderState* const dms = ms->dictMatchState;
        dictHashLong = dms->hashTable;
        dictHashSmall = dms->chainTable;
        dictHBitsL = dms->cParams.hashLog;
        dictHBitsS = dms->cParams.chainLog;
        v = VEXA_attachedView(ms, prefixLowestIndex, iend);
        u32 const dictAndPrefixLength = (u32)((ip - v.prefixStart) + (v.lowEnd - v.lowStart));
        ip += (dictAndPrefixLength == 0);
    } else {
        u32 const dictStartIndex = VEXA_windowLowestMatch(ms, endIndex, cParams->windowLog);
        u32 const prefixStartIndex = ms->window.dictLimit;
        // An older segment wholly out of the window leaves one segment.
        if (dictStartIndex >= prefixStartIndex) return VEXA_parseBlock_dfast(ms, seqStore, rep, src, srcSize);
        v = VEXA_olderSegmentView(ms, dictStartIndex, iend);
    }
    u32 const prefixStartIndex = v.prefixStartIndex;

    // Whether the candidate of a table slot that holds index is usable, and
    // its index: below the prefix an attached dictionary's own table at p
    // stands in; an older segment's position must lie strictly above the
    // window's floor. (Index and verdict kept apart stay in registers.)
    auto const resolve = [&](u32& index, const byte* p, const u32* dictTable, u32 dictHBits, u32 hashBytes) {
        if constexpr (kAttached) {
            if (index > prefixStartIndex) return true;
            u32 const dictIndex = dictTable[VEXA_hashPtr(p, dictHBits, hashBytes)];
            index = dictIndex + v.lowDelta;
            return dictIndex > v.lowStartIndex;
        } else {
            (void)p, (void)dictTable, (void)dictHBits, (void)hashBytes;
            return index > v.lowStartIndex;
        }
    };
    auto const longAt = [&](u32& index, const byte* p) { return resolve(index, p, dictHashLong, dictHBitsL, 8); };

    while (ip < ilimit) {
        size_t mLength;
        u32 offset;
        size_t const hl = VEXA_hashPtr(ip, hBitsL, 8);
        size_t const hs = VEXA_hashPtr(ip, hBitsS, n);
        u32 const curr = (u32)(ip - base);
        u32 matchIndexL = hashLong[hl];
        u32 matchIndexS = hashSmall[hs];
        u32 const repIndex = curr + 1 - rep1;
        const byte* const repMatch = v.at(repIndex);
        hashLong[hl] = hashSmall[hs] = curr;

        if (v.repeatUsable(repIndex, rep1, curr + 1) && MEM_read32(repMatch) == MEM_read32(ip + 1)) {
            mLength = v.count(ip + 1 + 4, repMatch + 4, repIndex) + 4;
            ip++;
            VEXA_storeSequence(seqStore, (size_t)(ip - anchor), anchor, iend, 1, mLength - VEXA_MINMATCH);
            goto matchStored;
        }
        {
            // The match found starts at ip, at match, and agrees on
            // minLength bytes from there: the bytes before it that agree
            // join it first, at a branch of each kind of candidate (one
            // shared branch foresees less), then one count runs on.
            const byte* match;
            u32 matchIndex;
            size_t minLength;
            {
                bool const usable = longAt(matchIndexL, ip);
                match = v.at(matchIndexL);
                matchIndex = matchIndexL;
                if (usable && MEM_read64(match) == MEM_read64(ip)) {
                    offset = curr - matchIndex;
                    minLength = 8 + VEXA_extendBackward(ip, match, anchor, v.lowOf(matchIndex));
                    goto countOn;
                }
            }
            {
                bool const usable = resolve(matchIndexS, ip, dictHashSmall, dictHBitsS, n);
                match = v.at(matchIndexS);
                matchIndex = matchIndexS;
                if (!usable || MEM_read32(match) != MEM_read32(ip)) {
                    ip += ((ip - anchor) >> 8) + 1;
                    continue;
                }
                // A long match one byte on beats the short one.
                size_t const hl3 = VEXA_hashPtr(ip + 1, hBitsL, 8);
                u32 matchIndexL3 = hashLong[hl3];
                hashLong[hl3] = curr + 1;
                bool const usable3 = longAt(matchIndexL3, ip + 1);
                const byte* matchL3 = v.at(matchIndexL3);
                if (usable3 && MEM_read64(matchL3) == MEM_read64(ip + 1)) {
                    ip++;
                    match = matchL3;
                    matchIndex = matchIndexL3;
                    offset = curr + 1 - matchIndex;
                    minLength = 8 + VEXA_extendBackward(ip, match, anchor, v.lowOf(matchIndex));
                } else {
                    offset = curr - matchIndex;
                    minLength = 4 + VEXA_extendBackward(ip, match, anchor, v.lowOf(matchIndex));
                }
            }
        countOn:
            mLength = v.count(ip + minLength, match + minLength, matchIndex) + minLength;
        }

        rep2 = rep1;
        rep1 = offset;
        VEXA_storeSequence(seqStore, (size_t)(ip - anchor), anchor, iend, VEXA_OFFSET_FIELD(offset),
                           mLength - VEXA_MINMATCH);

    matchStored:
        ip += mLength;
        anchor = ip;
        if (ip <= ilimit) {
            ip = afterMatch(v, seqStore, ip, ilimit, curr, rep1, rep2, hashLong, hBitsL, hashSmall, hBitsS, n);
            anchor = ip;
        }
    }

    rep[0] = rep1;
    rep[1] = rep2;
    return (size_t)(iend - anchor);
}

}  // namespace

size_t VEXA_parseBlock_dfast_extSegment_generic(VEXA_MatchFinderState* ms, VEXA_SequenceStore* seqStore,
                                                u32 rep[3], const void* src, size_t srcSize, u32 n) {
    // One instance per hash length keeps the choice out of the search loop.
    return VEXA_withHashLength(n, [&](auto hashBytes) {
        return parseTwoSegments<false, hashBytes>(ms, seqStore, rep, src, srcSize);
    });
}

size_t VEXA_parseBlock_dfast(VEXA_MatchFinderState* ms, VEXA_SequenceStore* seqStore, u32 rep[3], const void* src,
                             size_t srcSize) {
    return VEXA_withHashLength(ms->cParams.minMatch,
                               [&](auto n) { return parseNoDict<n>(ms, seqStore, rep, src, srcSize); });
}

size_t VEXA_parseBlock_dfast_attached(VEXA_MatchFinderState* ms, VEXA_SequenceStore* seqStore, u32 rep[3],
                                      const void* src, size_t srcSize) {
    return VEXA_withHashLength(ms->cParams.minMatch,
                               [&](auto n) { return parseTwoSegments<true, n>(ms, seqStore, rep, src, srcSize); });
}

size_t VEXA_parseBlock_dfast_extSegment(VEXA_MatchFinderState* ms, VEXA_SequenceStore* seqStore, u32 rep[3],
                                        const void* src, size_t srcSize) {
    return VEXA_parseBlock_dfast_extSegment_generic(ms, seqStore, rep, src, srcSize,
                                                    VEXA_hashLength(ms->cParams.minMatch));
}

void VEXA_fillDoubleHashTable(VEXA_MatchFinderState* ms, const void* end, VEXA_TableFillMode mode) {
    u32* const hashLarge = ms->hashTable;
    u32 const hBitsL = ms->cParams.hashLog;
    u32* const hashSmall = ms->chainTable;
    u32 const hBitsS = ms->cParams.chainLog;
    u32 const n = VEXA_hashLength(ms->cParams.minMatch);
    VEXA_forEveryThirdPosition(ms, end, [&](const byte* ip, u32 curr) {
        hashSmall[VEXA_hashPtr(ip, hBitsS, n)] = curr;
        hashLarge[VEXA_hashPtr(ip, hBitsL, 8)] = curr;
        if (mode == VEXA_tableFill_fast) return;
        // The positions between fill only empty long slots; the short table
        // keeps one position in three.
        for (u32 i = 1; i < 3; ++i) {
            size_t const lgHash = VEXA_hashPtr(ip + i, hBitsL, 8);
            if (hashLarge[lgHash] == 0) hashLarge[lgHash] = curr + i;
        }
    });
}
