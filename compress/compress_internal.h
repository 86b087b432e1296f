// Records shared by the compression engine and every match finder: the
// parameter record, window and finder state, sequence store, entropy
// tables, workspace and the context itself.
#pragma once

#include "format/common.h"
#include "format/error.h"
#include "format/xxhash.h"
#include "vexa.h"

/* ---------- parameters ---------- */

#define VEXA_WINDOWLOG_LIMIT_DEFAULT 27
// dfast.cpp subtracts this before storing a match length, so 3 is stored as 0 and 10 as 7. A
// length below 3 would wrap around in that unsigned subtraction.
#define VEXA_MINMATCH 3  // shortest match the format can code
#define VEXA_HASHLOG_MIN 6
#define VEXA_HASHLOG_MAX 30
#define VEXA_CHAINLOG_MIN 6
#define VEXA_CHAINLOG_MAX 30
#define VEXA_SEARCHLOG_MIN 1
#define VEXA_SEARCHLOG_MAX 30
#define VEXA_MINMATCH_MIN 3
#define VEXA_MINMATCH_MAX 7
#define VEXA_TARGETLENGTH_MIN 0
#define VEXA_TARGETLENGTH_MAX 131072
#define VEXA_STRATEGY_MIN 1
#define VEXA_STRATEGY_MAX 9
#define VEXA_JOBSIZE_MIN 524288
#define VEXA_JOBSIZE_MAX 1073741824
#define VEXA_NBWORKERS_MAX 256
#define VEXA_OVERLAPLOG_MAX 9
#define VEXA_LDM_HASHLOG_MIN 6
#define VEXA_LDM_HASHLOG_MAX 30
#define VEXA_LDM_MINMATCH_MIN 4
#define VEXA_LDM_MINMATCH_MAX 4096
#define VEXA_LDM_BUCKETSIZELOG_MIN 1
#define VEXA_LDM_BUCKETSIZELOG_MAX 8
#define VEXA_LDM_HASHRATELOG_MIN 0
#define VEXA_LDM_HASHRATELOG_MAX 25
#define VEXA_TARGETCBLOCKSIZE_MIN 64
#define VEXA_TARGETCBLOCKSIZE_MAX 131072
#define VEXA_SRCSIZEHINT_MAX 2147483647

typedef struct {
    u32 enable;  // VEXA_AutoSwitch
    u32 hashLog;
    u32 bucketSizeLog;
    u32 minMatch;
    u32 hashRateLog;
    u32 windowLog;
} VEXA_LdmParams;

// The cutoff choice has value 0, so a zero-filled parameter record selects it.
typedef enum {
    VEXA_attach_byCutoff = 0,
    VEXA_attach_always = 1,
    VEXA_attach_copy = 2,
    VEXA_attach_reload = 3
} VEXA_DictAttachMode;

typedef enum { VEXA_dictContent_auto = 0, VEXA_dictContent_raw = 1, VEXA_dictContent_full = 2 } VEXA_DictContent;
typedef enum { VEXA_dictCopied = 0, VEXA_dictReferenced = 1 } VEXA_DictOwnership;

typedef struct {
    VEXA_Format format;
    VEXA_CompressionParameters cParams;
    VEXA_FrameParameters fParams;
    i32 compressionLevel;
    i32 forceWindow;
    size_t targetCBlockSize;
    i32 srcSizeHint;
    VEXA_DictAttachMode dictAttachMode;
    i32 literalCompressionMode;  // 0 automatic, 1 Huffman, 2 raw
    i32 nbWorkers;
    size_t jobSize;
    i32 overlapLog;
    i32 rsyncable;
    VEXA_LdmParams ldmParams;
    i32 dedicatedDictSearch;
    i32 stableInput;
    i32 stableOutput;
    i32 sequenceDelimiters;
    i32 validateSequences;
    VEXA_AutoSwitch useBlockSplitter;
    VEXA_AutoSwitch useRowMatchFinder;
    i32 prefixOwnSegment;
    VEXA_Allocator allocator;
} VEXA_CCtxParams;

size_t VEXA_CCtxParams_setParameter(VEXA_CCtxParams* params, VEXA_ParameterId param, int value);
// The parameters a frame or dictionary will use.
VEXA_CompressionParameters VEXA_resolveCParams(const VEXA_CCtxParams* params, u64 srcSize, size_t dictSize,
                                               VEXA_CParamMode mode);
// Every non-zero field of requested replaces the one in cp.
void VEXA_overrideCParams(VEXA_CompressionParameters* cp, const VEXA_CompressionParameters* requested);
// The second index runs from 0 to VEXA_CLEVEL_MAX inclusive, hence the added one.
extern const VEXA_CompressionParameters VEXA_defaultCParameters[4][VEXA_CLEVEL_MAX + 1];

/* ---------- window and match-finder state ---------- */

typedef struct {
    const byte* nextSrc;
    // Index 0 of the window. Tables store a position as its u32 distance from here: the byte at
    // base + 1000 is stored as 1000. Moving base without adjusting the tables would make their
    // entries point at other bytes.
    const byte* base;
    const byte* dictBase;
    // First index of the current segment. With 5000 here and a lowest usable index of 3000, the
    // older-segment parser in dfast.cpp may also match at indexes below 5000. Once the lowest
    // usable index reaches 5000, it hands the block to the one-segment parser.
    u32 dictLimit;
    u32 lowLimit;
    // Indexes have 32 bits, so one base cannot serve positions 4 GiB or more beyond it without the
    // indexes being brought down again.
    u32 nbOverflowCorrections;
} VEXA_Window;

typedef enum {
    VEXA_dictMode_none = 0,
    VEXA_dictMode_extSegment = 1,
    VEXA_dictMode_attached = 2,
    VEXA_dictMode_attachedDedicated = 3
} VEXA_DictMode;

// The code here is one less than the offset in VEXA_StoredSequence: distance 10 is 12 here and 13
// there. Mixing the two scales shifts every distance by one.
typedef struct {
    u32 offCode;  // 0..2 a repeat code, otherwise distance + 2
    u32 length;
} VEXA_MatchCandidate;

#define VEXA_OPT_WINDOW 4096

typedef struct VEXA_OptimalNode_s VEXA_OptimalNode;  // laid out by the optimal parser (28 bytes)
// Lets code that sees only the incomplete type reserve node space, so it must follow any change to
// the struct's fields. At this size 4096 nodes take 114688 bytes.
#define VEXA_OPTIMAL_NODE_SIZE 28

typedef enum { VEXA_priceModel_adaptive = 0, VEXA_priceModel_fixed = 1 } VEXA_PriceModel;

// Declared ahead because VEXA_OptimalState points to the tables, which are defined further down.
struct VEXA_EntropyTables_s;

typedef struct {
    u32* literalFreq;
    u32* litLengthCodeFreq;
    u32* matchLengthCodeFreq;
    u32* offsetCodeFreq;
    VEXA_MatchCandidate* candidateList;
    VEXA_OptimalNode* nodeTable;
    u32 literalSum;
    u32 litLengthCodeSum;
    u32 matchLengthCodeSum;
    u32 offsetCodeSum;
    u32 literalBasePrice;
    u32 litLengthBasePrice;
    u32 matchLengthBasePrice;
    u32 offsetCodeBasePrice;
    VEXA_PriceModel priceModel;
    const struct VEXA_EntropyTables_s* entropyTables;
    u32 literalCompressionMode;
} VEXA_OptimalState;

// The offset is a plain distance with no repeat codes, unlike those of VEXA_MatchCandidate and
// VEXA_StoredSequence, so it must be converted before it is stored as either.
typedef struct {
    u32 offset;  // distance, at least 1
    u32 litLength;
    u32 matchLength;
} VEXA_RawSequence;

typedef struct {
    VEXA_RawSequence* seq;
    size_t pos;
    size_t posInSequence;
    size_t size;
    size_t capacity;
} VEXA_RawSequenceStore;

// Named before its body because the struct holds a pointer to its own type, dictMatchState.
typedef struct VEXA_MatchFinderState_s VEXA_MatchFinderState;
struct VEXA_MatchFinderState_s {
    VEXA_Window window;
    u32 loadedDictEnd;
    u32 nextToUpdate;
    u32 hashLog3;
    u32 rowHashLog;
    byte* tagTable;
    u32 hashCache[8];
    // Slots hold window indexes. The dfast strategy hashes 8 bytes into hashLog bits here. It
    // accepts only indexes strictly above a floor, so a slot of 0 is never a match, and the full
    // table fill takes 0 as empty.
    u32* hashTable;
    u32* hashTable3;
    // Not a chain under dfast: there it is a second hash table of chainLog bits, keyed by the
    // shorter minMatch-based hash.
    u32* chainTable;
    i32 prefixOwnSegment;
    i32 dedicatedDictSearch;
    VEXA_OptimalState opt;
    // The attached dictionary's own state. When a slot in the local table holds no index above the
    // prefix start, dfast looks in this state's tables, hashing with this state's hashLog and
    // chainLog, which may differ from the local ones. The search only reads it.
    const VEXA_MatchFinderState* dictMatchState;
    // The logs and minMatch decide which slot a position hashes to, so changing them while the
    // tables hold entries makes those entries unfindable.
    VEXA_CompressionParameters cParams;
    const VEXA_RawSequenceStore* ldmSeqStore;
};

/* ---------- long-distance matcher ---------- */

typedef struct {
    u32 offset;
    u32 checksum;
} VEXA_LdmBucketEntry;

typedef struct {
    const byte* split;
    u32 hash;
    u32 checksum;
    VEXA_LdmBucketEntry* bucket;
} VEXA_LdmSplitCandidate;

#define VEXA_LDM_BATCH_SIZE 64

typedef struct {
    VEXA_Window window;
    VEXA_LdmBucketEntry* bucketTable;
    u32 loadedDictEnd;
    byte* bucketCursors;
    u64 splitScratch[VEXA_LDM_BATCH_SIZE];
    VEXA_LdmSplitCandidate candidateScratch[VEXA_LDM_BATCH_SIZE];
} VEXA_LdmMatcherState;

/* ---------- sequence store ---------- */

typedef struct {
    // Distance 1 is stored as 4, which keeps 1 to 3 free. The dfast parsers store 1 for a match at
    // the first repeat offset.
    u32 offset;  // 1..3 a repeat code, otherwise distance + 3
    u16 litLength;
    u16 matchLength;  // match length - 3
} VEXA_StoredSequence;

// The length fields of a stored sequence have 16 bits, so 70000 literals would leave only 4464
// there. This tells which of the two lengths is the long one, and longLengthPos tells in which
// sequence; a store has room for one such mark.
typedef enum {
    VEXA_longLength_none = 0,
    VEXA_longLength_literal = 1,
    VEXA_longLength_match = 2
} VEXA_LongLengthType;

typedef struct {
    VEXA_StoredSequence* sequencesStart;
    VEXA_StoredSequence* sequences;
    byte* litStart;
    byte* lit;
    byte* llCode;
    byte* mlCode;
    byte* ofCode;
    size_t maxNbSeq;
    size_t maxNbLit;
    VEXA_LongLengthType longLengthType;
    u32 longLengthPos;
} VEXA_SequenceStore;

// The dfast parsers show the contract: they append sequences to seqStore, update rep in place and
// return the number of literals after the last match. If that match ends at byte 90 of 100, the
// result is 10, and those 10 bytes are left for the caller to handle. They stop searching 8 bytes
// before the end, since they hash 8 bytes at a time.
typedef size_t (*VEXA_BlockParser)(VEXA_MatchFinderState* ms, VEXA_SequenceStore* seqStore, u32 rep[3],
                                   const void* src, size_t srcSize);

/* ---------- entropy tables ---------- */

typedef enum { VEXA_repeat_none = 0, VEXA_repeat_check = 1, VEXA_repeat_valid = 2 } VEXA_TableRepeatMode;

typedef u32 FSE_CTable;
typedef u64 HUF_CTable;  // entry 0: table log; entry 1 + s: code of s (nbBits in the low 8 bits)

// One entry for the table log and one for each of the 256 byte values.
#define HUF_CTABLE_SIZE_U64 257
#define VEXA_OFFCODE_CTABLE_SIZE_U32 193
#define VEXA_MATCHLENGTH_CTABLE_SIZE_U32 363
#define VEXA_LITLENGTH_CTABLE_SIZE_U32 329

typedef struct VEXA_EntropyTables_s {
    HUF_CTable hufCTable[HUF_CTABLE_SIZE_U64];
    VEXA_TableRepeatMode hufRepeatMode;
    FSE_CTable offcodeCTable[VEXA_OFFCODE_CTABLE_SIZE_U32];
    FSE_CTable matchlengthCTable[VEXA_MATCHLENGTH_CTABLE_SIZE_U32];
    FSE_CTable litlengthCTable[VEXA_LITLENGTH_CTABLE_SIZE_U32];
    VEXA_TableRepeatMode offcodeRepeatMode;
    VEXA_TableRepeatMode matchlengthRepeatMode;
    VEXA_TableRepeatMode litlengthRepeatMode;
} VEXA_EntropyTables;

typedef struct {
    // Recent match distances, latest first. In dfast, a match at distance 40 after {8, 16} makes
    // the first two {40, 8}. Its one-segment parser uses the first only when it is above 0, as
    // distance 0 would compare a position with itself.
    u32 rep[3];
} VEXA_RepOffsets;

typedef struct {
    VEXA_EntropyTables entropy;
    VEXA_RepOffsets rep;
} VEXA_BlockEntropyState;

#define VEXA_ENTROPY_WORKSPACE_SIZE 8920

/* ---------- workspace ---------- */

typedef struct {
    void* workspace;
    void* workspaceEnd;
    void* objectEnd;
    void* tableEnd;
    void* tableValidEnd;
    void* allocStart;
    u8 allocFailed;
    i32 oversizedDuration;
    i32 phase;  // 0 objects, 1 buffers, 2 aligned buffers and tables
} VEXA_Workspace;

/* ---------- the context ---------- */

typedef enum { VEXA_cs_created = 0, VEXA_cs_init = 1, VEXA_cs_ongoing = 2, VEXA_cs_ending = 3 } VEXA_CompressionStage;
typedef enum { VEXA_cstage_init = 0, VEXA_cstage_load = 1, VEXA_cstage_flush = 2 } VEXA_CStreamStage;
typedef enum { VEXA_resetTarget_cdict = 0, VEXA_resetTarget_cctx = 1 } VEXA_ResetTarget;
// Dirty tables keep old indexes, and dfast reads the bytes at any index above its floor. Old
// entries must therefore be overwritten or lie at or below that floor before a search.
typedef enum { VEXA_tables_zero = 0, VEXA_tables_leaveDirty = 1 } VEXA_TablePolicy;
typedef enum { VEXA_buffers_none = 0, VEXA_buffers_streaming = 1 } VEXA_BufferPolicy;
// For dfast, both modes put every third position in both tables. The full mode also offers the two
// between to the long table, where they take only empty slots: after 30, positions 31 and 32 never
// displace an earlier entry.
typedef enum { VEXA_tableFill_fast = 0, VEXA_tableFill_full = 1 } VEXA_TableFillMode;

typedef struct {
    void* dictBuffer;
    const void* dict;
    size_t dictSize;
    VEXA_DictContent dictContentType;
    VEXA_CDict* cdict;
} VEXA_LocalDict;

typedef struct {
    const void* dict;
    size_t dictSize;
    VEXA_DictContent dictContentType;
} VEXA_PrefixDict;

struct VEXA_CDict_s {
    const void* dictContent;
    size_t dictContentSize;
    VEXA_DictContent dictContentType;
    u32* entropyWorkspace;
    VEXA_Workspace workspace;
    VEXA_MatchFinderState matchState;
    VEXA_BlockEntropyState entropyState;
    // Kept with the dictionary because its memory must go back to the allocator that supplied it,
    // whichever context is in use by then.
    VEXA_Allocator allocator;
    u32 dictID;
    i32 compressionLevel;
    VEXA_AutoSwitch useRowMatchFinder;
};

typedef struct VEXAMT_Context_s VEXAMT_Context;

// What the entropy stage would choose for a store, without writing a block:
// the block splitter's estimates and the superblock writer share it.
typedef struct {
    VEXA_EncodingType literalsType;
    byte huffmanDescription[128];
    size_t huffmanDescriptionSize;
    VEXA_EncodingType llType;
    VEXA_EncodingType ofType;
    VEXA_EncodingType mlType;
    byte tableDescriptions[133];
    size_t tableDescriptionsSize;
    size_t lastCountSize;
} VEXA_EntropyStatistics;

// Split points a block may have; the list holds them and the sequence count.
#define VEXA_MAX_SPLIT_POINTS 196
#define VEXA_SPLIT_LIST_CAPACITY (VEXA_MAX_SPLIT_POINTS + 1)

// Scratch of the block splitter: views into the context's store, the split
// points of the block, and the statistics of the last estimate.
typedef struct {
    // Copying a store copies its pointers, not its sequences or literals, so a write through a
    // view changes the context's own arrays.
    VEXA_SequenceStore rangeStore;
    VEXA_SequenceStore firstHalfStore;
    VEXA_SequenceStore secondHalfStore;
    VEXA_SequenceStore currentStore;
    VEXA_SequenceStore nextStore;
    // Each entry ends one part: splits at 40 and 70 in a block of 100 sequences need the three
    // entries 40, 70 and 100.
    u32 partitions[VEXA_SPLIT_LIST_CAPACITY];
    VEXA_EntropyStatistics entropyStats;
} VEXA_BlockSplitState;

struct VEXA_CCtx_s {
    VEXA_CompressionStage stage;
    i32 cParamsUpdated;
    i32 bmi2;
    VEXA_CCtxParams requestedParams;
    VEXA_CCtxParams appliedParams;
    u32 dictID;
    size_t dictContentSize;
    VEXA_Workspace workspace;
    size_t blockSize;
    // Holds the size plus one, so a pledge of 0 bytes is 1 and stays distinct from 0. Subtract one
    // before comparing it with consumedSrcSize.
    u64 pledgedSrcSizePlusOne;
    u64 consumedSrcSize;
    u64 producedCSize;
    XXH64_State xxhState;
    VEXA_Allocator allocator;
    i32 isFirstBlock;
    i32 initialized;
    VEXA_SequenceStore seqStore;
    VEXA_LdmMatcherState ldmState;
    VEXA_RawSequence* ldmSequences;
    size_t maxNbLdmSequences;
    VEXA_RawSequenceStore externSeqStore;
    // Both states are reached by pointer, so the next one can become the previous one by a swap
    // instead of a copy of more than 5 KB.
    VEXA_BlockEntropyState* prevCBlock;
    VEXA_BlockEntropyState* nextCBlock;
    VEXA_MatchFinderState matchState;
    u32* entropyWorkspace;
    VEXA_BufferPolicy bufferedPolicy;
    byte* inBuff;
    size_t inBuffSize;
    size_t inToCompress;
    size_t inBuffPos;
    size_t inBuffTarget;
    byte* outBuff;
    size_t outBuffSize;
    size_t outBuffContentSize;
    size_t outBuffFlushedSize;
    VEXA_CStreamStage streamStage;
    i32 frameEnded;
    VEXA_InBuff expectedInBuffer;
    size_t expectedOutBufferSize;
    VEXA_LocalDict localDict;
    // Held by pointer, so the dictionary must outlive its use here, and const, so nothing is
    // changed through it.
    const VEXA_CDict* cdict;
    VEXA_PrefixDict prefixDict;
    VEXAMT_Context* mtctx;
    VEXA_BlockSplitState blockSplitState;
};
