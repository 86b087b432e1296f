// The body of one compressed block: literals section, sequences section,
// the choice of each code stream's table, and the block-to-block entropy state.
#pragma once

#include "compress/compress_internal.h"
#include "compress/fse_encode.h"

extern const u32 VEXA_inverseProbabilityLog256[256];

typedef struct {
    VEXA_EncodingType LLtype;
    VEXA_EncodingType OFtype;
    VEXA_EncodingType MLtype;
    size_t size;           // description bytes written, or an error
    size_t lastCountSize;  // size of the last count header written, 0 when none
} VEXA_SequenceTablesResult;

// Body size; 0 to store the block raw; 1 for a run (dst[0] holds the byte); or an error.
size_t VEXA_compressBlockBody(VEXA_CCtx* cctx, void* dst, size_t dstCapacity, const void* src, size_t srcSize,
                              int frame);

// The literals and sequences sections of a store (the context's own or a
// view into it) as a block body: its size, 0 to store the block raw, or an error.
size_t VEXA_compressSeqStoreBody(VEXA_CCtx* cctx, const VEXA_SequenceStore* seqStore, void* dst, size_t dstCapacity,
                                 size_t srcSize);
// The cost in bits of a histogram coded with a predefined distribution.
size_t VEXA_crossEntropyCost(const i16* norm, u32 normLog, const u32* count, u32 max);

void VEXA_chooseSequenceTables(VEXA_SequenceTablesResult* result, const VEXA_SequenceStore* seqStore, size_t nbSeq,
                               const VEXA_EntropyTables* prev, VEXA_EntropyTables* next, byte* dst,
                               const byte* dstEnd, VEXA_Strategy strategy, u32* countWorkspace, void* workspace,
                               size_t workspaceSize);
VEXA_EncodingType VEXA_pickStreamEncoding(VEXA_TableRepeatMode* repeatMode, const u32* count, u32 max,
                                          size_t mostFrequent, size_t nbSeq, u32 maxLog, const FSE_CTable* prevCTable,
                                          const i16* defaultNorm, u32 defaultNormLog, int defaultAllowed,
                                          VEXA_Strategy strategy);
size_t VEXA_buildSequenceCTable(void* dst, size_t dstCapacity, FSE_CTable* nextCTable, u32 maxLog,
                                VEXA_EncodingType type, u32* count, u32 max, const byte* codes, size_t nbSeq,
                                const i16* defaultNorm, u32 defaultNormLog, u32 defaultMax,
                                const FSE_CTable* prevCTable, size_t prevCTableSize, void* workspace,
                                size_t workspaceSize);
size_t VEXA_writeSequenceBitstream_default(void* dst, size_t dstCapacity, const FSE_CTable* mlCTable,
                                           const byte* mlCodes, const FSE_CTable* ofCTable, const byte* ofCodes,
                                           const FSE_CTable* llCTable, const byte* llCodes,
                                           const VEXA_StoredSequence* sequences, size_t nbSeq, int longOffsets);
size_t VEXA_writeSequenceBitstream_bmi2(void* dst, size_t dstCapacity, const FSE_CTable* mlCTable,
                                        const byte* mlCodes, const FSE_CTable* ofCTable, const byte* ofCodes,
                                        const FSE_CTable* llCTable, const byte* llCodes,
                                        const VEXA_StoredSequence* sequences, size_t nbSeq, int longOffsets);

// The sequence count of a sequences section (1 to 3 bytes, room checked by
// the caller); counts below oneByteLimit (at most 128) take one byte.
static inline size_t VEXA_writeSequenceCount(byte* op, size_t nbSeq, size_t oneByteLimit) {
    if (nbSeq < oneByteLimit) {
        op[0] = (byte)nbSeq;
        return 1;
    }
    if (nbSeq < 0x7F00) {
        op[0] = (byte)((nbSeq >> 8) + 0x80);
        op[1] = (byte)nbSeq;
        return 2;
    }
    op[0] = 0xFF;
    MEM_write16(op + 1, (u16)(nbSeq - 0x7F00));
    return 3;
}

// Bytes of the smallest acceptable saving on a block (raw otherwise).
static inline size_t VEXA_minGain(size_t srcSize, u32 strategy) {
    u32 const minlog = strategy >= VEXA_btultra ? strategy - 1 : 6;
    return (srcSize >> minlog) + 2;
}
