// vexa: the public interface of the Vexaform compression library.
//
// Every operation reports through one size-typed result: a byte count, or
// an error code folded into the top of the unsigned range (see VEXA_isError).
#pragma once

#include <cstddef>
#include <cstdint>

#define VEXA_VERSION_STRING "1.5.1"

/* ---------- errors ---------- */

typedef enum {
    VEXA_error_no_error = 0,
    VEXA_error_generic = 1,
    VEXA_error_unknownFrameDescriptor = 10,
    VEXA_error_versionUnsupported = 12,
    VEXA_error_frameParameterUnsupported = 14,
    VEXA_error_windowTooLarge = 16,
    VEXA_error_corruptionDetected = 20,
    VEXA_error_checksumWrong = 22,
    VEXA_error_dictionaryCorrupted = 30,
    VEXA_error_dictionaryWrong = 32,
    VEXA_error_dictionaryCreationFailed = 34,
    VEXA_error_parameterUnsupported = 40,
    VEXA_error_parameterOutOfBound = 42,
    VEXA_error_tableLogTooLarge = 44,
    VEXA_error_maxSymbolValueTooLarge = 46,
    VEXA_error_maxSymbolValueTooSmall = 48,
    VEXA_error_stageWrong = 60,
    VEXA_error_initMissing = 62,
    VEXA_error_memoryAllocation = 64,
    VEXA_error_workSpaceTooSmall = 66,
    VEXA_error_dstSizeTooSmall = 70,
    VEXA_error_srcSizeWrong = 72,
    VEXA_error_dstBufferNull = 74,
    VEXA_error_frameIndexTooLarge = 100,
    VEXA_error_seekableIO = 102,
    VEXA_error_dstBufferWrong = 104,
    VEXA_error_srcBufferWrong = 105,
    VEXA_ERROR_MAX_CODE = 119
} VEXA_ErrorCode;

// True when result is (size_t)-code for a code from 1 to 119.
static inline bool VEXA_isError(size_t result) { return result > (size_t)-120; }

// Text of a result; never NULL, never to be freed.
const char* VEXA_errorMessage(size_t result);

/* ---------- memory ---------- */

typedef void* (*VEXA_AllocFunction)(void* opaque, size_t size);
typedef void (*VEXA_FreeFunction)(void* opaque, void* address);
typedef struct {
    VEXA_AllocFunction allocFn;  // NULL: the standard heap
    VEXA_FreeFunction freeFn;    // NULL: the standard heap
    void* opaque;
} VEXA_Allocator;

void* VEXA_Allocator_alloc(size_t size, const VEXA_Allocator* allocator);
void VEXA_Allocator_free(void* address, const VEXA_Allocator* allocator);

/* ---------- frame format ---------- */

#define VEXA_MAGIC_FRAME 0xFD2FB528u
#define VEXA_MAGIC_SKIPPABLE_FIRST 0x184D2A50u
#define VEXA_MAGIC_SKIPPABLE_MASK 0xFFFFFFF0u
#define VEXA_MAGIC_DICTIONARY 0xEC30A437u
#define VEXA_FRAME_HEADER_SIZE_PREFIX 5
#define VEXA_FRAME_HEADER_SIZE_MIN 6
#define VEXA_FRAME_HEADER_SIZE_MAX 18
#define VEXA_SKIPPABLE_HEADER_SIZE 8
#define VEXA_BLOCK_HEADER_SIZE 3
#define VEXA_CHECKSUM_SIZE 4
#define VEXA_BLOCK_SIZE_MAX 131072
#define VEXA_WINDOWLOG_MIN 10
#define VEXA_WINDOWLOG_MAX 31
#define VEXA_CONTENTSIZE_UNKNOWN (~0ULL)
#define VEXA_CONTENTSIZE_ERROR (~0ULL - 1)

typedef enum { VEXA_frameType_normal = 0, VEXA_frameType_skippable = 1 } VEXA_FrameType;
typedef enum { VEXA_format_magic = 0, VEXA_format_magicless = 1 } VEXA_Format;
typedef enum {
    VEXA_block_raw = 0,
    VEXA_block_rle = 1,
    VEXA_block_compressed = 2,
    VEXA_block_reserved = 3
} VEXA_BlockType;
typedef enum {
    VEXA_encoding_predefined = 0,  // literals: raw
    VEXA_encoding_rle = 1,
    VEXA_encoding_compressed = 2,
    VEXA_encoding_repeat = 3
} VEXA_EncodingType;

typedef struct {
    uint64_t frameContentSize;  // VEXA_CONTENTSIZE_UNKNOWN when not recorded
    uint64_t windowSize;
    uint32_t blockSizeMax;
    uint32_t frameType;  // VEXA_FrameType
    uint32_t headerSize;
    uint32_t dictID;
    uint32_t checksumFlag;
} VEXA_FrameHeader;

// 0 when header was filled, 1..18 when that many bytes are needed, or an error.
size_t VEXA_parseFrameHeader(VEXA_FrameHeader* header, const void* src, size_t srcSize,
                             VEXA_Format format);
// Header length from the descriptor byte alone, or VEXA_error_srcSizeWrong.
size_t VEXA_frameHeaderLength(const void* src, size_t srcSize, VEXA_Format format);
// VEXA_CONTENTSIZE_ERROR, 0 for a skippable frame, or the recorded size.
uint64_t VEXA_frameContentSize(const void* src, size_t srcSize);

typedef struct {
    uint32_t lastBlock;
    uint32_t blockType;  // VEXA_BlockType
    uint32_t blockSize;
} VEXA_BlockHeader;
// Reads the 3-byte block header at src (which must hold 3 bytes).
VEXA_BlockHeader VEXA_readBlockHeader(const void* src);

/* ---------- decompression ---------- */

typedef struct {
    const void* src;
    size_t size;
    size_t pos;
} VEXA_InBuff;

typedef struct {
    void* dst;
    size_t size;
    size_t pos;
} VEXA_OutBuff;

typedef struct VEXA_DCtx_s VEXA_DCtx;
typedef VEXA_DCtx VEXA_DStream;
typedef struct VEXA_DDict_s VEXA_DDict;

#define VEXA_WINDOWSIZE_DEFAULT_LIMIT ((1u << 27) + 1)

// A context on the standard heap, or through the given allocator (NULL
// when exactly one of its two functions is set, or on allocation failure).
VEXA_DCtx* VEXA_createDStream(void);
VEXA_DCtx* VEXA_createDStream_advanced(VEXA_Allocator allocator);
size_t VEXA_freeDStream(VEXA_DCtx* dctx);

// Largest window a frame may ask for: 1024 to 2^31 bytes.
size_t VEXA_DCtx_setMaxWindowSize(VEXA_DCtx* dctx, size_t maxWindowSize);
void VEXA_DCtx_setIgnoreChecksum(VEXA_DCtx* dctx, int ignore);
// Replaces the context's dictionary by a copy of dict (NULL or 0: none).
size_t VEXA_initDStream_usingDict(VEXA_DCtx* dctx, const void* dict, size_t dictSize);
// Puts the streaming decoder back to the start of a frame.
void VEXA_DCtx_resetSession(VEXA_DCtx* dctx);

// 0 once the current frame is decoded and flushed, else a hint of how many
// input bytes are wanted next, or an error.
size_t VEXA_decompressStream(VEXA_DCtx* dctx, VEXA_OutBuff* output, VEXA_InBuff* input);

// Decodes every frame filling src[0..srcSize) into dst; the decoded size or an error.
size_t VEXA_decodeFrameAtOnce(VEXA_DCtx* dctx, void* dst, size_t dstCapacity, const void* src,
                              size_t srcSize, const VEXA_DDict* ddict);
// Compressed size of the frame (or skippable frame) at src, or an error.
size_t VEXA_measureCompressedFrame(const void* src, size_t srcSize);

VEXA_DDict* VEXA_createDDict(const void* dict, size_t dictSize, VEXA_Allocator allocator);
void VEXA_DDict_free(VEXA_DDict* ddict);

/* ---------- compression ---------- */

#define VEXA_CLEVEL_MIN (-131072)
#define VEXA_CLEVEL_MAX 22
#define VEXA_CLEVEL_DEFAULT 3

typedef enum {
    VEXA_fast = 1,
    VEXA_dfast = 2,
    VEXA_greedy = 3,
    VEXA_lazy = 4,
    VEXA_lazy2 = 5,
    VEXA_btlazy2 = 6,
    VEXA_btopt = 7,
    VEXA_btultra = 8,
    VEXA_btultra2 = 9
} VEXA_Strategy;

typedef enum { VEXA_switch_auto = 0, VEXA_switch_on = 1, VEXA_switch_off = 2 } VEXA_AutoSwitch;

typedef enum {
    VEXA_c_magicless = 10,
    VEXA_c_compressionLevel = 100,
    VEXA_c_windowLog = 101,
    VEXA_c_hashLog = 102,
    VEXA_c_chainLog = 103,
    VEXA_c_searchLog = 104,
    VEXA_c_minMatch = 105,
    VEXA_c_targetLength = 106,
    VEXA_c_strategy = 107,
    VEXA_c_enableLongDistanceMatching = 160,
    VEXA_c_ldmHashLog = 161,
    VEXA_c_ldmMinMatch = 162,
    VEXA_c_ldmBucketSizeLog = 163,
    VEXA_c_ldmHashRateLog = 164,
    VEXA_c_contentSizeFlag = 200,
    VEXA_c_checksumFlag = 201,
    VEXA_c_dictIDFlag = 202,
    VEXA_c_nbWorkers = 400,
    VEXA_c_jobSize = 401,
    VEXA_c_overlapLog = 402,
    VEXA_c_experimentalParam1 = 500,  // rsyncable
    VEXA_c_forceWindow = 1000,
    VEXA_c_dictAttachMode = 1001,
    VEXA_c_experimentalParam5 = 1002,   // literal compression mode
    VEXA_c_experimentalParam6 = 1003,   // target compressed block size
    VEXA_c_experimentalParam7 = 1004,   // source size hint
    VEXA_c_experimentalParam8 = 1005,   // dedicated dictionary search
    VEXA_c_stableInput = 1006,
    VEXA_c_stableOutput = 1007,
    VEXA_c_sequenceDelimiters = 1008,
    VEXA_c_validateSequences = 1009,
    VEXA_c_blockSplitter = 1010,
    VEXA_c_experimentalParam14 = 1011,  // row match finder
    VEXA_c_prefixOwnSegment = 1012
} VEXA_ParameterId;

typedef enum {
    VEXA_directive_continue = 0,
    VEXA_directive_flush = 1,
    VEXA_directive_end = 2
} VEXA_Directive;

// 0 in a field of a request lets the level decide it.
typedef struct {
    uint32_t windowLog;
    uint32_t chainLog;
    uint32_t hashLog;
    uint32_t searchLog;
    uint32_t minMatch;
    uint32_t targetLength;
    uint32_t strategy;  // VEXA_Strategy
} VEXA_CompressionParameters;

typedef struct {
    size_t error;
    int lowerBound;
    int upperBound;
} VEXA_ParameterBounds;

typedef enum {
    VEXA_cpMode_default = 0,
    VEXA_cpMode_attach = 1,
    VEXA_cpMode_makeCDict = 2,
    VEXA_cpMode_unspecified = 3
} VEXA_CParamMode;

typedef struct {
    unsigned long long ingested;
    unsigned long long consumed;
    unsigned long long produced;
    unsigned long long flushed;
    unsigned currentJobId;
    unsigned activeWorkers;
} VEXA_FrameProgress;

typedef struct VEXA_CCtx_s VEXA_CCtx;
typedef struct VEXA_CDict_s VEXA_CDict;

VEXA_CCtx* VEXA_createCCtx(VEXA_Allocator allocator);
size_t VEXA_freeCCtx(VEXA_CCtx* cctx);

size_t VEXA_CCtx_setParameter(VEXA_CCtx* cctx, VEXA_ParameterId param, int value);
// What was last requested for param (before the level fills in the zeros):
// 0 with *value set, or an error for an identifier a context does not take.
size_t VEXA_CCtx_getParameter(const VEXA_CCtx* cctx, VEXA_ParameterId param, int* value);
VEXA_ParameterBounds VEXA_getParameterBounds(VEXA_ParameterId param);
int VEXA_isParameterInBounds(VEXA_ParameterId param, int value);
size_t VEXA_clampParameter(VEXA_ParameterId param, int* value);

// The level's table row for these sizes, adjusted to them (sizes: all ones = unknown).
VEXA_CompressionParameters VEXA_getCParams(int compressionLevel, unsigned long long srcSize,
                                           unsigned long long dictSize, VEXA_CParamMode mode);
VEXA_CompressionParameters VEXA_adjustCParams(VEXA_CompressionParameters* cParams, unsigned long long srcSize,
                                              unsigned long long dictSize, VEXA_CParamMode mode);

// Worst case of the compressed size of n input bytes.
static inline size_t VEXA_maxCompressedSize(size_t n) {
    return n + (n >> 8) + (n < 131072 ? (131072 - n) >> 11 : 0);
}

// Declares the size of the next frame (all ones: unknown); only between frames.
size_t VEXA_CCtx_setPledgedSrcSize(VEXA_CCtx* cctx, unsigned long long pledgedSrcSize);
// Takes input, writes what is ready; with VEXA_directive_end the call's
// input ends the frame. Returns the bytes still staged (0 after the end
// directive: frame complete), or an error.
size_t VEXA_compressStream2(VEXA_CCtx* cctx, VEXA_OutBuff* output, VEXA_InBuff* input, VEXA_Directive endOp);
VEXA_FrameProgress VEXA_frameProgress(const VEXA_CCtx* cctx);

/* ---------- compression dictionaries ---------- */

// A dictionary digested once for many frames: a copy of dict, read as the
// dictionary format when it starts with VEXA_MAGIC_DICTIONARY and as raw
// content otherwise. NULL on failure (a corrupt dictionary included). It
// must outlive every frame begun with it.
VEXA_CDict* VEXA_createCDict(const void* dict, size_t dictSize, int compressionLevel);
size_t VEXA_freeCDict(VEXA_CDict* cdict);

// The context keeps a copy of dict for all its next frames (NULL or 0:
// none); only between frames.
size_t VEXA_CCtx_loadDictionary(VEXA_CCtx* cctx, const void* dict, size_t dictSize);
// The next frame only may reference prefix, which the caller keeps alive
// until that frame ends; only between frames.
size_t VEXA_CCtx_refPrefix(VEXA_CCtx* cctx, const void* prefix, size_t prefixSize);

typedef struct {
    int32_t contentSizeFlag;
    int32_t checksumFlag;
    int32_t noDictIDFlag;
} VEXA_FrameParameters;

// Begins a frame with a CDict for the calls below (pledgedSrcSize: all ones
// when unknown).
size_t VEXA_compressBegin_usingCDict(VEXA_CCtx* cctx, const VEXA_CDict* cdict, VEXA_FrameParameters fParams,
                                     unsigned long long pledgedSrcSize);
// Compresses the next chunk of a begun frame (frame 1: with the frame and
// block headers; 0: one bare block body); the bytes written or an error.
size_t VEXA_compressFrameChunk(VEXA_CCtx* cctx, void* dst, size_t dstCapacity, const void* src, size_t srcSize,
                               int frame, int lastChunk);
// Compresses the last chunk and ends the frame.
size_t VEXA_compressAndEndFrame(VEXA_CCtx* cctx, void* dst, size_t dstCapacity, const void* src, size_t srcSize);
