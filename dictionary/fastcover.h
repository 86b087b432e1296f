// FASTCOVER: dictionary content chosen by hashed dmer frequencies.
#pragma once

#include <cstddef>

#include "dictionary/dict_params.h"
#include "dictionary/trainer_common.h"

struct FASTCOVER_AccelParams {
    u32 finalize;  // percent of the training samples that finalisation compresses
    u32 skip;      // positions passed over after each counted one
};

extern const FASTCOVER_AccelParams FASTCOVER_accelTable[11];

#define FASTCOVER_DEFAULT_F 20
#define FASTCOVER_MAX_F 31
#define FASTCOVER_MAX_ACCEL 10

struct FASTCOVER_Ctx {
    const byte* samples;
    u64* offsets;  // nbSamples + 1 entries
    const size_t* samplesSizes;
    u64 nbSamples;
    u64 nbTrainSamples;
    u64 nbTestSamples;
    u64 nbDmers;
    u32* freqs;  // 2^f counters, one per hash value
    u32 d;
    u32 f;
    FASTCOVER_AccelParams accelParams;
};

// The display level and progress clock of the module; a search lowers the
// level for its trials.
extern DICT_DisplayState g_fastCoverDisplay;

static inline size_t FASTCOVER_hashDmer(const void* p, u32 f, u32 d) {
    u64 const prime = d == 6 ? 0xCF1BBCDCBF9B0000ULL : 0xCF1BBCDCB7A56463ULL;
    return (size_t)((MEM_read64(p) * prime) >> (64 - f));
}

// 0 or an error; on error nothing stays allocated.
size_t FASTCOVER_initContext(FASTCOVER_Ctx* ctx, const void* samplesBuffer, const size_t* samplesSizes, u32 nbSamples,
                             u32 d, u32 f, double splitPoint, FASTCOVER_AccelParams accelParams);
void FASTCOVER_freeContext(FASTCOVER_Ctx* ctx);

// Fills dictBuffer from its end; returns where the content starts.
// segmentFreqs: 2^f zeroed counters, left zeroed.  Wider than the
// frequencies need in most windows, so that a run of one byte longer than
// 65535 dmers still scores right.
size_t FASTCOVER_buildDictionary(const FASTCOVER_Ctx* ctx, u32* freqs, void* dictBuffer, size_t dictBufferCapacity,
                                 u32 k, u32 d, u32* segmentFreqs);

size_t FASTCOVER_train(void* dictBuffer, size_t dictBufferCapacity, const void* samplesBuffer,
                       const size_t* samplesSizes, u32 nbSamples, FASTCOVER_Params parameters);
