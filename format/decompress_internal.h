// The decompression context and the pieces of block decoding that share it:
// literals, sequence tables, sequence execution, dictionaries, streaming.
#pragma once

#include "format/common.h"
#include "format/error.h"
#include "format/huf_decode.h"
#include "format/xxhash.h"

#define VEXA_WILDCOPY_OVERLENGTH 32
#define VEXA_LITERAL_EXTRA_BUFFER_SIZE 65536

#define VEXA_LL_MAX_SYMBOL 35
#define VEXA_ML_MAX_SYMBOL 52
#define VEXA_OF_MAX_SYMBOL 31
#define VEXA_LL_MAX_TABLELOG 9
#define VEXA_ML_MAX_TABLELOG 9
#define VEXA_OF_MAX_TABLELOG 8
#define VEXA_LL_DEFAULT_TABLELOG 6
#define VEXA_ML_DEFAULT_TABLELOG 6
#define VEXA_OF_DEFAULT_TABLELOG 5
#define VEXA_MINMATCH 3
#define VEXA_TABLE_WORKSPACE_SIZE 2560
#define VEXA_SEQ_FSE_WORKSPACE_U32 157
#define VEXA_PREFETCH_QUEUE_SIZE 8

/* ---------- sequence decoding tables ---------- */

typedef struct {
    u32 fastMode;
    u32 tableLog;
} VEXA_SeqDTableHeader;

typedef struct {
    u16 nextState;
    u8 nbAdditionalBits;
    u8 nbBits;
    u32 baseValue;
} VEXA_SeqDCell;

// Header then 2^tableLog cells; every table has room for the largest (9-bit) one.
typedef struct {
    VEXA_SeqDTableHeader header;
    VEXA_SeqDCell cells[1 << VEXA_LL_MAX_TABLELOG];
} VEXA_SeqDTable;

// The three tables side by side, so that the decoder reaches every cell
// from one base at fixed distances.
typedef struct {
    VEXA_SeqDTable litLengthTable;
    VEXA_SeqDTable offsetTable;
    VEXA_SeqDTable matchLengthTable;
} VEXA_SeqDTableSet;

extern const u32 VEXA_litLengthBaseline[VEXA_LL_MAX_SYMBOL + 1];
extern const u8 VEXA_litLengthExtraBits[VEXA_LL_MAX_SYMBOL + 1];
extern const u32 VEXA_matchLengthBaseline[VEXA_ML_MAX_SYMBOL + 1];
extern const u8 VEXA_matchLengthExtraBits[VEXA_ML_MAX_SYMBOL + 1];
extern const u32 VEXA_offsetBaseline[VEXA_OF_MAX_SYMBOL + 1];
extern const u8 VEXA_offsetExtraBits[VEXA_OF_MAX_SYMBOL + 1];
extern const i16 VEXA_litLengthDefaultNorm[VEXA_LL_MAX_SYMBOL + 1];
extern const i16 VEXA_matchLengthDefaultNorm[VEXA_ML_MAX_SYMBOL + 1];
extern const i16 VEXA_offsetDefaultNorm[29];
extern const VEXA_SeqDTableSet VEXA_defaultSeqDTables;
inline const VEXA_SeqDTable& VEXA_litLengthDefaultDTable = VEXA_defaultSeqDTables.litLengthTable;
inline const VEXA_SeqDTable& VEXA_matchLengthDefaultDTable = VEXA_defaultSeqDTables.matchLengthTable;
inline const VEXA_SeqDTable& VEXA_offsetDefaultDTable = VEXA_defaultSeqDTables.offsetTable;

typedef struct {
    VEXA_SeqDTableSet seq;
    HUF_DTable hufTable[HUF_DTABLE_SIZE_U32];
    u32 rep[3];
    u32 fseWorkspace[VEXA_SEQ_FSE_WORKSPACE_U32];
} VEXA_EntropyDTables;

/* ---------- the context ---------- */

typedef enum {
    VEXA_stage_frameHeaderSize = 0,
    VEXA_stage_frameHeader = 1,
    VEXA_stage_blockHeader = 2,
    VEXA_stage_block = 3,
    VEXA_stage_lastBlock = 4,
    VEXA_stage_checksum = 5,
    VEXA_stage_skippableHeader = 6,
    VEXA_stage_skipContent = 7
} VEXA_DecodeStage;

typedef enum {
    VEXA_streamStage_idle = 0,
    VEXA_streamStage_header = 1,
    VEXA_streamStage_decode = 2,
    VEXA_streamStage_gather = 3,
    VEXA_streamStage_flush = 4
} VEXA_StreamStage;

typedef enum { VEXA_dictUse_always = -1, VEXA_dictUse_none = 0, VEXA_dictUse_once = 1 } VEXA_DictUse;
typedef enum { VEXA_outBuffer_buffered = 0, VEXA_outBuffer_stable = 1 } VEXA_OutBufferMode;
typedef enum {
    VEXA_litBuffer_internal = 0,
    VEXA_litBuffer_inDst = 1,
    VEXA_litBuffer_split = 2
} VEXA_LitBufferLocation;

typedef struct VEXA_DDictSet_s VEXA_DDictSet;

struct VEXA_DCtx_s {
    const VEXA_SeqDTable* litLengthTablePtr;
    const VEXA_SeqDTable* matchLengthTablePtr;
    const VEXA_SeqDTable* offsetTablePtr;
    const HUF_DTable* hufTablePtr;
    VEXA_EntropyDTables entropy;
    u32 tableWorkspace[VEXA_TABLE_WORKSPACE_SIZE / sizeof(u32)];
    byte* previousDstEnd;
    const byte* prefixStart;
    const byte* virtualStart;
    const byte* dictEnd;
    size_t olderSlack;  // readable bytes after dictEnd, for copies that read past a match's end
    size_t expected;
    VEXA_FrameHeader frameHeader;
    u64 processedCSize;
    u64 decodedSize;
    VEXA_BlockType blockType;
    VEXA_DecodeStage stage;
    u32 litTableValid;
    u32 seqTablesValid;
    XXH64_State xxhState;
    size_t frameHeaderSize;
    VEXA_Format format;
    u32 ignoreChecksum;
    u32 validateChecksum;
    const byte* litPtr;
    VEXA_Allocator allocator;
    size_t litSize;
    size_t rleSize;
    size_t staticSize;
    u32 bmi2;
    VEXA_DDict* ddictLocal;
    const VEXA_DDict* ddict;
    u32 dictID;
    u32 dictTablesCold;
    VEXA_DictUse dictUses;
    VEXA_DDictSet* ddictSet;
    u32 selectDDictByID;
    VEXA_StreamStage streamStage;
    byte* inBuff;
    size_t inBuffSize;
    size_t inPos;
    size_t maxWindowSize;
    byte* outBuff;
    size_t outBuffSize;
    size_t outStart;
    size_t outEnd;
    size_t lhSize;
    u32 hostageByte;
    u32 noForwardProgress;
    VEXA_OutBufferMode outBufferMode;
    VEXA_OutBuff expectedOutBuffer;
    byte* litBuffer;
    const byte* litBufferEnd;
    VEXA_LitBufferLocation litBufferLocation;
    byte litExtraBuffer[VEXA_LITERAL_EXTRA_BUFFER_SIZE + VEXA_WILDCOPY_OVERLENGTH];
    byte headerBuffer[VEXA_FRAME_HEADER_SIZE_MAX];
    size_t oversizedDuration;
};

struct VEXA_DDict_s {
    byte* dictBuffer;
    const byte* dictContent;
    size_t dictSize;
    VEXA_EntropyDTables entropy;
    u32 dictID;
    u32 entropyPresent;
    VEXA_Allocator allocator;
};

/* ---------- literals section ---------- */

// Reads the literals section at the start of a compressed block; its size or an error.
size_t VEXA_decodeLiterals(VEXA_DCtx* dctx, const byte* src, size_t srcSize, byte* dst,
                           size_t dstCapacity, int streaming);

/* ---------- sequences section header and tables ---------- */

size_t VEXA_readSequencesHeader(VEXA_DCtx* dctx, int* nbSeq, const void* src, size_t srcSize);
size_t VEXA_prepareSeqDTable(VEXA_SeqDTable* storage, const VEXA_SeqDTable** tableInUse,
                             VEXA_EncodingType type, u32 maxCode, u32 maxTableLog, const void* src,
                             size_t srcSize, const u32* baseline, const u8* extraBits,
                             const VEXA_SeqDTable* predefinedTable, int tablesValid,
                             int dictTablesCold, int nbSeq, void* workspace, int bmi2);
void VEXA_buildSeqDTable_default(VEXA_SeqDTable* dt, const i16* normalizedCounter, u32 maxSymbolValue,
                                 const u32* baseline, const u8* extraBits, u32 tableLog,
                                 void* workspace);
void VEXA_buildSeqDTable_bmi2(VEXA_SeqDTable* dt, const i16* normalizedCounter, u32 maxSymbolValue,
                              const u32* baseline, const u8* extraBits, u32 tableLog,
                              void* workspace);
// The set of the three tables in use: the one they already form (the
// context's, a dictionary's or the predefined), else the context's own, into
// which each table from elsewhere is copied (its pointer then points there).
const VEXA_SeqDTableSet* VEXA_gatherSeqDTables(VEXA_DCtx* dctx);
// Number of offset-table cells with more than 22 extra bits, scaled to a 256-cell table.
u32 VEXA_longOffsetShare(const VEXA_SeqDTable* offsetTable);

/* ---------- sequence decoding and execution ---------- */

typedef struct {
    size_t litLength;
    size_t matchLength;
    size_t offset;
} VEXA_DecodedSequence;

typedef size_t (*VEXA_SequenceDecoder)(VEXA_DCtx* dctx, void* dst, size_t dstCapacity,
                                       const void* seqStart, size_t seqSize, int nbSeq);

size_t VEXA_decodeSequences_default(VEXA_DCtx*, void*, size_t, const void*, size_t, int);
size_t VEXA_decodeSequences_bmi2(VEXA_DCtx*, void*, size_t, const void*, size_t, int);
size_t VEXA_decodeSequencesPrefetch_default(VEXA_DCtx*, void*, size_t, const void*, size_t, int);
size_t VEXA_decodeSequencesPrefetch_bmi2(VEXA_DCtx*, void*, size_t, const void*, size_t, int);
size_t VEXA_decodeSequencesSplitLiterals_default(VEXA_DCtx*, void*, size_t, const void*, size_t, int);
size_t VEXA_decodeSequencesSplitLiterals_bmi2(VEXA_DCtx*, void*, size_t, const void*, size_t, int);

// Form chosen by the context's flag (always BMI2 in the BMI2 build).
size_t VEXA_decodeSequences(VEXA_DCtx*, void*, size_t, const void*, size_t, int);
size_t VEXA_decodeSequencesPrefetch(VEXA_DCtx*, void*, size_t, const void*, size_t, int);
size_t VEXA_decodeSequencesSplitLiterals(VEXA_DCtx*, void*, size_t, const void*, size_t, int);

/* ---------- block decoding, dictionaries, streaming ---------- */

size_t VEXA_DCtx_acceptFrameHeader(VEXA_DCtx* dctx, const void* src, size_t headerSize);
size_t VEXA_DCtx_beginFrame(VEXA_DCtx* dctx, const VEXA_DDict* ddict);
// Readable bytes after dictEnd when the older segment lies in the stream's
// output buffer (which keeps VEXA_WILDCOPY_OVERLENGTH after its end), else 0.
size_t VEXA_DStream_olderSlack(const VEXA_DCtx* dctx);
void VEXA_DCtx_trackContinuity(VEXA_DCtx* dctx, const void* dst, size_t dstCapacity);
size_t VEXA_DCtx_consumeChunk(VEXA_DCtx* dctx, void* dst, size_t dstCapacity, const void* src,
                              size_t srcSize);
size_t VEXA_DCtx_nextChunkSize(VEXA_DCtx* dctx, size_t available);
size_t VEXA_decodeCompressedBlock(VEXA_DCtx* dctx, void* dst, size_t dstCapacity, const void* src,
                                  size_t srcSize, int streaming);
size_t VEXA_DStream_consumeChunk(VEXA_DCtx* dctx, byte** op, byte* oend, const byte* src,
                                 size_t srcSize);

size_t VEXA_loadDEntropyFromDict(VEXA_EntropyDTables* entropy, const void* dict, size_t dictSize);
void VEXA_DCtx_dropDictionary(VEXA_DCtx* dctx);
const VEXA_DDict* VEXA_DCtx_frameDDict(VEXA_DCtx* dctx);
