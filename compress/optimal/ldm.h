// The long-distance matcher: content-defined split points from a rolling
// gear hash, a bucketed table of fingerprints of the bytes before them, and
// the raw sequences that fingerprint hits turn into.
#pragma once

#include "compress/compress_internal.h"

typedef struct {
    u64 rolling;
    u64 stopMask;
} VEXA_LdmGearState;

#define VEXA_LDM_CHUNK_SIZE ((size_t)1 << 20)

extern const u64 VEXA_ldmGearTable[256];

// A gear state at the start of a run: split points then depend only on the
// last min(minMatch, 64) bytes fed.
// Fills the parameters left at 0 from the frame's window log.
void VEXA_ldm_fillDefaults(VEXA_LdmParams* ldm, u32 windowLog);

VEXA_LdmGearState VEXA_ldm_gearInit(const VEXA_LdmParams* params);

// Appends split offsets to splits from *numSplits on; stops once it holds 64.
// Returns the bytes of data consumed.
size_t VEXA_ldm_gearSplitPoints(VEXA_LdmGearState* state, const byte* data, size_t size,
                                u64 splits[VEXA_LDM_BATCH_SIZE], u32* numSplits);

// Indexes [ip, iend) without matching; the window must already cover it.
void VEXA_ldm_insertContent(VEXA_LdmMatcherState* ldm, const byte* ip, const byte* iend,
                            const VEXA_LdmParams* params);

// Indexes and matches [src, src + srcSize), appending to store. 0, or
// VEXA_error_dstSizeTooSmall when a match is found while the store is full.
size_t VEXA_ldm_findSequences(VEXA_LdmMatcherState* ldm, VEXA_RawSequenceStore* store, const VEXA_LdmParams* params,
                              const void* src, size_t srcSize);

// Table and cursor space kept across frames by an owner that allocates them
// itself. Each array is reused only when it is at least as large as the new
// parameters need, judged by the sizes it was made for: the table by
// hashLog, the cursors by hashLog - bucketSizeLog (the number of buckets).
typedef struct {
    u32 tableLog;   // entries of the table allocated, as a log; 0 when none
    u32 bucketLog;  // cursors allocated, as a log; 0 when none
} VEXA_LdmTableSizes;

// Makes ldm's table and cursors fit params, reusing what fits, and clears
// both. sizes describes the arrays on entry and is updated. 0 or
// VEXA_error_memoryAllocation (the arrays that could not be made are NULL).
size_t VEXA_ldm_reserveTables(VEXA_LdmMatcherState* ldm, VEXA_LdmTableSizes* sizes, const VEXA_LdmParams* params,
                              VEXA_Allocator alloc);
void VEXA_ldm_freeTables(VEXA_LdmMatcherState* ldm, VEXA_LdmTableSizes* sizes, VEXA_Allocator alloc);
