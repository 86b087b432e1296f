// Frames: beginning one, its header, cutting input into blocks, its end,
// and single-threaded streaming compression.
#pragma once

#include "compress/compress_internal.h"





// Whether a frame of this size starts from the dictionary's own tables.
bool VEXA_cdictTablesServeFrame(const VEXA_CDict* cdict, const VEXA_CCtxParams* params, u64 pledgedSrcSize);
size_t VEXA_beginCompression(VEXA_CCtx* cctx, const void* dict, size_t dictSize, VEXA_DictContent dictContentType,
                             const VEXA_CDict* cdict, const VEXA_CCtxParams* params, u64 pledgedSrcSize,
                             VEXA_BufferPolicy bufferPolicy);
size_t VEXA_checkCParamsAndBegin(VEXA_CCtx* cctx, const void* dict, size_t dictSize, VEXA_DictContent dictContentType,
                                 const VEXA_CDict* cdict, const VEXA_CCtxParams* params, u64 pledgedSrcSize);
size_t VEXA_writeFrameHeader(void* dst, size_t dstCapacity, const VEXA_CCtxParams* params, u64 pledgedSrcSize,
                             u32 dictID);
size_t VEXA_compressFrameChunk(VEXA_CCtx* cctx, void* dst, size_t dstCapacity, const void* src, size_t srcSize,
                               int frame, int lastChunk);
size_t VEXA_compressAndEndFrame(VEXA_CCtx* cctx, void* dst, size_t dstCapacity, const void* src, size_t srcSize);

// Adds [src, src + srcSize) to the window; false when it opened a new segment.
bool VEXA_window_update(VEXA_Window* window, const void* src, size_t srcSize, bool forceNewSegment);
