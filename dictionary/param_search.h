// The parameter searches of COVER and FASTCOVER: every (k, d) pair of a
// range is a trial that builds, finalises and measures a dictionary; the
// smallest total wins.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <mutex>

#include "dictionary/dict_params.h"

// The best result of one search, shared by its trials.
struct COVER_Best {
    std::mutex mutex;
    std::condition_variable cond;
    u64 liveJobs;
    void* dict;
    size_t dictSize;
    COVER_Params parameters;
    size_t compressedSize;  // all ones: no result yet
};

// The outcome of one trial; without a dictionary it counts as failed.
struct COVER_Selection {
    byte* dictContent;
    size_t dictSize;
    size_t totalCompressedSize;  // or an error
};

void COVER_bestInit(COVER_Best* best);
void COVER_bestStart(COVER_Best* best);
// Takes the trial's result when it is the smallest so far.
void COVER_bestFinish(COVER_Best* best, COVER_Params parameters, COVER_Selection selection);
void COVER_bestWait(COVER_Best* best);
void COVER_bestFree(COVER_Best* best);

void COVER_selectionFree(COVER_Selection selection);

// Finalises content into a fresh buffer and measures it on the samples from
// measureStart on (all samples when the split is 1 or more).
COVER_Selection COVER_chooseDictionary(const byte* content, size_t dictBufferCapacity, size_t contentSize,
                                       const byte* samplesBuffer, const size_t* samplesSizes, u32 nbFinalizeSamples,
                                       u64 measureStart, u64 nbSamples, COVER_Params params, const u64* offsets);

// Dictionary size plus the frames of the measured samples, or an error.
size_t COVER_measureDictionary(COVER_Params params, const size_t* samplesSizes, const byte* samples,
                               const u64* offsets, u64 nbTrainSamples, u64 nbSamples, const byte* dict,
                               size_t dictSize);

size_t COVER_optimizeTrain(void* dictBuffer, size_t dictBufferCapacity, const void* samplesBuffer,
                           const size_t* samplesSizes, u32 nbSamples, COVER_Params* parameters);
size_t FASTCOVER_optimizeTrain(void* dictBuffer, size_t dictBufferCapacity, const void* samplesBuffer,
                               const size_t* samplesSizes, u32 nbSamples, FASTCOVER_Params* parameters);
