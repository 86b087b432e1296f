// The sequence store of a block: preparing it, the parser tables that
// reach every strategy, codes for the entropy stage, and the run test.
#pragma once

#include "compress/compress_internal.h"
#include "format/decompress_internal.h"

extern const VEXA_BlockParser VEXA_blockParserTable[4][VEXA_STRATEGY_MAX + 1];
extern const VEXA_BlockParser VEXA_rowBlockParserTable[4][3];

VEXA_DictMode VEXA_matchFinderDictMode(const VEXA_MatchFinderState* ms);
// NULL when the strategy's parser is not part of this build.
VEXA_BlockParser VEXA_selectBlockParser(u32 strategy, VEXA_AutoSwitch useRowMatchFinder, VEXA_DictMode dictMode);

// 0 when the store holds the block, 1 when the block is too small to be
// parsed (the caller stores it raw), or an error.
size_t VEXA_buildSequenceStore(VEXA_CCtx* cctx, const void* src, size_t srcSize);
void VEXA_resetSequenceStore(VEXA_SequenceStore* seqStore);
// Each code stream's counts over a store, kept in two sets (even and odd
// sequences) so that runs of one code do not chain their increments.
struct VEXA_SequenceCodeCounts {
    u32 ll[2][VEXA_LL_MAX_SYMBOL + 1];
    u32 of[2][VEXA_OF_MAX_SYMBOL + 1];
    u32 ml[2][VEXA_ML_MAX_SYMBOL + 1];
};
// Makes the store's three code streams (a length past 16 bits gets its
// escape code) and counts them as they are made.
void VEXA_sequencesToCodes(const VEXA_SequenceStore* seqStore, VEXA_SequenceCodeCounts* counts);
int VEXA_isSingleByteRun(const byte* src, size_t size);

static inline u32 VEXA_litLengthToCode(u32 litLength) {
    static const byte kLLCode[64] = {0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15,
                                     16, 16, 17, 17, 18, 18, 19, 19, 20, 20, 20, 20, 21, 21, 21, 21,
                                     22, 22, 22, 22, 22, 22, 22, 22, 23, 23, 23, 23, 23, 23, 23, 23,
                                     24, 24, 24, 24, 24, 24, 24, 24, 24, 24, 24, 24, 24, 24, 24, 24};
    return litLength > 63 ? VEXA_highbit32(litLength) + 19 : kLLCode[litLength];
}

// mlBase = match length - 3.
static inline u32 VEXA_matchLengthToCode(u32 mlBase) {
    static const byte kMLCode[128] = {
        0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21,
        22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32, 32, 33, 33, 34, 34, 35, 35, 36, 36, 36, 36,
        37, 37, 37, 37, 38, 38, 38, 38, 38, 38, 38, 38, 39, 39, 39, 39, 39, 39, 39, 39, 40, 40,
        40, 40, 40, 40, 40, 40, 40, 40, 40, 40, 40, 40, 40, 40, 41, 41, 41, 41, 41, 41, 41, 41,
        41, 41, 41, 41, 41, 41, 41, 41, 42, 42, 42, 42, 42, 42, 42, 42, 42, 42, 42, 42, 42, 42,
        42, 42, 42, 42, 42, 42, 42, 42, 42, 42, 42, 42, 42, 42, 42, 42, 42, 42};
    return mlBase > 127 ? VEXA_highbit32(mlBase) + 36 : kMLCode[mlBase];
}
