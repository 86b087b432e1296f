// Block splitting: a parsed block's sequences cut into partitions by
// estimated size, each written as a block with tables of its own; and the
// entropy statistics it shares with the superblock writer.
#pragma once

#include "compress/compress_internal.h"

// Size of the FSE table descriptions, or an error; fills the statistics and
// the next state's tables from the previous state's, writing no block.
size_t VEXA_buildEntropyStatistics(const VEXA_SequenceStore* seqStore, const VEXA_BlockEntropyState* prev,
                                   VEXA_BlockEntropyState* next, const VEXA_CCtxParams* params,
                                   VEXA_EntropyStatistics* stats, u32* workspace, size_t workspaceSize);

// Estimated bytes of one code stream coded as type. A predefined type whose
// codes exceed defaultMax costs nbSeq * 10 (pass maxCode for no check).
size_t VEXA_estimateSymbolStreamSize(VEXA_EncodingType type, const byte* codes, size_t nbSeq, u32 maxCode,
                                     const FSE_CTable* fseCTable, const u8* extraBits, const i16* defaultNorm,
                                     u32 defaultNormLog, u32 defaultMax, u32* workspace);

// The same from the codes' histogram (max: the largest code present) and
// the sum of their extra bits.
size_t VEXA_estimateCountedStreamSize(VEXA_EncodingType type, const u32* count, u32 max, size_t nbSeq,
                                      size_t extraBitsTotal, const FSE_CTable* fseCTable, const i16* defaultNorm,
                                      u32 defaultNormLog, u32 defaultMax);

// The view [s, e) of a block's store; the last view keeps the trailing literals.
void VEXA_sliceSequenceStore(VEXA_SequenceStore* view, const VEXA_SequenceStore* seqStore, size_t s, size_t e);

// True literal length of sequence i (its field plus a long-length mark).
static inline u32 VEXA_trueLitLength(const VEXA_SequenceStore* seqStore, size_t i) {
    u32 const field = seqStore->sequencesStart[i].litLength;
    return seqStore->longLengthType == VEXA_longLength_literal && seqStore->longLengthPos == i ? field + 65536 : field;
}
static inline u32 VEXA_trueMatchLength(const VEXA_SequenceStore* seqStore, size_t i) {
    u32 const field = seqStore->sequencesStart[i].matchLength + 3u;
    return seqStore->longLengthType == VEXA_longLength_match && seqStore->longLengthPos == i ? field + 65536 : field;
}

// The distance an offset field means under history h (ll0: literal length 0).
static inline u32 VEXA_offsetMeant(const VEXA_RepOffsets* h, u32 offsetField, u32 ll0) {
    if (offsetField > 3) return offsetField - 3;
    u32 const k = offsetField - 1 + ll0;
    return k == 3 ? h->rep[0] - 1 : h->rep[k];
}
void VEXA_updateRepOffsets(VEXA_RepOffsets* h, u32 offsetField, u32 ll0);
// Rewrites a repeat code as an explicit distance wherever the decoder's
// history (dRep) and the parser's (cRep) mean different offsets; both
// histories advance over the store.
void VEXA_resolveRepeatCodes(VEXA_SequenceStore* seqStore, VEXA_RepOffsets* dRep, VEXA_RepOffsets* cRep);

// The block in the context's store as one or more blocks with headers:
// bytes written or an error.
size_t VEXA_compressSplitBlock(VEXA_CCtx* cctx, void* dst, size_t dstCapacity, const void* src, size_t blockSize,
                               u32 lastBlock);
