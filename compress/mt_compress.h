// Multi-threaded compression, the calling thread's side: it copies input
// into sections of an input ring, cuts them into jobs for the worker pool,
// never blocks in the pool, and hands the jobs' output over in job order.
#pragma once

#include "compress/compress_internal.h"

// Frames larger than this (or of undeclared size) go to the workers.
#define VEXAMT_MIN_FRAME_SIZE 524288

// A context with workers (1 or more, at most 256), or NULL.
VEXAMT_Context* VEXAMT_createContext(u32 workers, VEXA_Allocator allocator);
size_t VEXAMT_freeContext(VEXAMT_Context* mtctx);

// Starts a frame: 0 or an error. An earlier frame left unfinished is waited
// for and released first. params: the frame's resolved parameters.
size_t VEXAMT_prepareFrame(VEXAMT_Context* mtctx, const void* prefix, size_t prefixSize,
                           VEXA_DictContent prefixType, const VEXA_CDict* cdict, const VEXA_CCtxParams* params,
                           u64 pledgedSrcSize);

// Bytes still to flush (0: done for this directive), or an error.
size_t VEXAMT_streamStep(VEXAMT_Context* mtctx, VEXA_OutBuff* output, VEXA_InBuff* input, VEXA_Directive endOp);

// A level changed in the middle of a frame reaches the jobs created from now on.
void VEXAMT_applyLevelChange(VEXAMT_Context* mtctx, const VEXA_CCtxParams* requested);

// Compressed bytes of the oldest job not yet handed over; 0 for NULL.
size_t VEXAMT_readyToFlush(const VEXAMT_Context* mtctx);

VEXA_FrameProgress VEXAMT_frameProgress(const VEXAMT_Context* mtctx);

void VEXAMT_waitAllJobs(VEXAMT_Context* mtctx);
void VEXAMT_releaseJobs(VEXAMT_Context* mtctx);

// The section size of the frame being prepared last; exposed for the tests.
size_t VEXAMT_sectionSize(const VEXAMT_Context* mtctx);
