// Compression context life cycle: creation, parameter and dictionary
// resets, the per-frame layout of the workspace, the match-finder state
// reset, and the rebasing of window indices before they overflow.
#pragma once

#include "compress/compress_internal.h"
#include "compress/workspace.h"

// The first index of a fresh window. Index 0 marks an empty table slot and
// 1 is the binary tree's unsorted mark, so neither names a position.
#define VEXA_WINDOW_START_INDEX 2
// Indices beyond this are rebased before the next input is added.
#define VEXA_CURRENT_MAX 0xE0000000u
// A context reset starts the indices over beyond this current index...
#define VEXA_INDEXOVERFLOW_MARGIN_RESET 0xDF000000u
// ...or when the loaded dictionary is larger than this.
#define VEXA_LOADED_DICT_RESET_LIMIT 0x1FFFFFFFu
// The binary tree's mark of a not yet sorted candidate.
#define VEXA_DUBT_UNSORTED_MARK 1

// Space of the optimal parser's six arrays, each 64-byte aligned.
#define VEXA_OPT_LITFREQ_SIZE (256 * sizeof(u32))
#define VEXA_OPT_LLFREQ_SIZE (36 * sizeof(u32))
#define VEXA_OPT_MLFREQ_SIZE (53 * sizeof(u32))
#define VEXA_OPT_OFFREQ_SIZE (32 * sizeof(u32))
#define VEXA_OPT_CANDIDATES_SIZE ((VEXA_OPT_WINDOW + 1) * sizeof(VEXA_MatchCandidate))
#define VEXA_OPT_NODES_SIZE ((VEXA_OPT_WINDOW + 1) * VEXA_OPTIMAL_NODE_SIZE)
#define VEXA_OPT_SPACE 149184

// A fresh window: base and dictBase point two bytes before the end of a
// constant area, so the window starts at index 2 with nothing in it.
void VEXA_window_init(VEXA_Window* window);

// The row search serves greedy, lazy and lazy2 when the switch is exactly on.
static inline bool VEXA_rowMatchFinderUsed(u32 strategy, VEXA_AutoSwitch rowSwitch) {
    return rowSwitch == VEXA_switch_on && strategy >= VEXA_greedy && strategy <= VEXA_lazy2;
}

// Whether a finder state with these parameters keeps a chain table.
static inline bool VEXA_hasChainTable(u32 strategy, VEXA_AutoSwitch rowSwitch, bool dedicatedDictSearch) {
    if (dedicatedDictSearch) return true;
    return strategy != VEXA_fast && !VEXA_rowMatchFinderUsed(strategy, rowSwitch);
}

// log2 of the rows' slot count: searchLog clamped to 4..6.
static inline u32 VEXA_rowLog(u32 searchLog) { return VEXA_MIN(VEXA_MAX(searchLog, 4u), 6u); }

// Workspace bytes VEXA_resetCCtx needs for a frame with these parameters
// (ldm defaults already filled when long-distance matching is on).
size_t VEXA_estimateCCtxWorkspaceSize(const VEXA_CCtxParams* params, u64 pledgedSrcSize,
                                      VEXA_BufferPolicy bufferPolicy);

// NULL on a half-set allocator or a failed allocation.
VEXA_CCtx* VEXA_createCCtx(VEXA_Allocator allocator);
size_t VEXA_freeCCtx(VEXA_CCtx* cctx);

// Back to creation's parameters; ignored while a frame is being streamed.
void VEXA_resetCCtxParameters(VEXA_CCtx* cctx);
// Frees the owned dictionary and its CDict, forgets a referenced one.
void VEXA_dropDictionaries(VEXA_CCtx* cctx);

// No table in force, repeat offsets {1, 4, 8}: the state of a frame's start.
void VEXA_resetBlockState(VEXA_BlockEntropyState* bs);

// Prepares the context for a frame: 0 or VEXA_error_memoryAllocation.
// pledgedSrcSize is VEXA_CONTENTSIZE_UNKNOWN when not declared.
size_t VEXA_resetCCtx(VEXA_CCtx* cctx, const VEXA_CCtxParams* params, u64 pledgedSrcSize, size_t loadedDictSize,
                      VEXA_TablePolicy tablePolicy, VEXA_BufferPolicy bufferPolicy);

// Lays out the finder state's tables in ws: 0 or VEXA_error_memoryAllocation.
size_t VEXA_resetMatchFinderState(VEXA_MatchFinderState* ms, VEXA_Workspace* ws,
                                  const VEXA_CompressionParameters* cParams, VEXA_AutoSwitch rowSwitch,
                                  VEXA_TablePolicy tablePolicy, int forceResetIndex, VEXA_ResetTarget target);

// True when adding [.., srcEnd) would take indices beyond VEXA_CURRENT_MAX.
static inline bool VEXA_window_needsCorrection(const VEXA_Window* window, const void* srcEnd) {
    u32 const end = (u32)((const byte*)srcEnd - window->base);
    return end > VEXA_CURRENT_MAX;
}

// Rebases the window and every table entry when the next input [src, srcEnd)
// would overflow the indices. Table geometry comes from ms->cParams (what the
// tables were laid out for); the window reach from params.
void VEXA_correctOverflow(VEXA_MatchFinderState* ms, VEXA_Workspace* ws, const VEXA_CCtxParams* params,
                          const void* src, const void* srcEnd);

// The rebasing itself, for a known correction; exposed for the tests.
void VEXA_reduceIndex(VEXA_MatchFinderState* ms, u32 correction);

size_t VEXA_freeCDict(VEXA_CDict* cdict);
