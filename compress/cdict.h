// Digested compression dictionaries: creating one, starting a frame from
// one (attaching it or copying its tables), and the context's own
// dictionary and one-frame prefix.
#pragma once

#include "compress/compress_internal.h"

// Frames up to this size (by the dictionary's strategy) attach a CDict;
// larger ones copy its tables, which then search as fast as without one.
extern const size_t VEXA_attachDictSizeCutoffs[VEXA_STRATEGY_MAX + 1];

// NULL on a half-set allocator, a failed allocation, or content the engine
// refuses; *error (when given) then tells which: VEXA_error_memoryAllocation,
// or the loader's error (a corrupt or wrong dictionary, a strategy whose
// finder is not built).
VEXA_CDict* VEXA_createCDict_reporting(const void* dict, size_t dictSize, VEXA_DictOwnership ownership,
                                       VEXA_DictContent contentType, const VEXA_CCtxParams* params,
                                       VEXA_Allocator allocator, size_t* error);
VEXA_CDict* VEXA_createCDict(const void* dict, size_t dictSize, VEXA_DictOwnership ownership,
                             VEXA_DictContent contentType, const VEXA_CCtxParams* params, VEXA_Allocator allocator);

// Whether a frame of pledgedSrcSize with these parameters starts by copying
// the CDict's tables (true) or by attaching it (false).
bool VEXA_cdictCopiedForFrame(const VEXA_CDict* cdict, const VEXA_CCtxParams* params, u64 pledgedSrcSize);

// Starts a frame from a CDict holding content; 0 or an error.
size_t VEXA_startFromCDict(VEXA_CCtx* cctx, const VEXA_CDict* cdict, const VEXA_CCtxParams* params,
                           u64 pledgedSrcSize, VEXA_BufferPolicy bufferPolicy);

// Begins a frame (no streaming buffers) for VEXA_compressFrameChunk and
// VEXA_compressAndEndFrame; pledgedSrcSize VEXA_CONTENTSIZE_UNKNOWN when not declared.
size_t VEXA_compressBegin_usingCDict(VEXA_CCtx* cctx, const VEXA_CDict* cdict, VEXA_FrameParameters fParams,
                                     unsigned long long pledgedSrcSize);
