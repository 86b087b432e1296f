// COVER: dictionary content chosen by exact dmer frequencies, with dmers
// identified by sorting every position of the training content.
#pragma once

#include <cstddef>

#include "dictionary/dict_params.h"
#include "dictionary/trainer_common.h"

struct COVER_Ctx {
    const byte* samples;
    u64* offsets;  // nbSamples + 1 entries
    const size_t* samplesSizes;
    u64 nbSamples;
    u64 nbTrainSamples;
    u64 nbTestSamples;
    u32* suffix;  // only while the context is built
    u64 suffixSize;  // number of dmer positions
    u32* freqs;      // by dmer identifier
    u32* dmerAt;     // identifier of the dmer at each position
    u32 d;
};

// Open-addressing map from dmer identifier to its count in the window.
struct COVER_DmerMapEntry {
    u32 key;
    u32 value;  // 0xFFFFFFFF: empty
};
struct COVER_DmerMap {
    COVER_DmerMapEntry* data;
    u32 sizeLog;
    u32 size;
    u32 sizeMask;
};

extern DICT_DisplayState g_coverDisplay;

// Sized for a window of nbDmers; data is NULL when allocation failed.
void COVER_createDmerMap(COVER_DmerMap* map, u32 nbDmers);
void COVER_resetDmerMap(COVER_DmerMap* map);
void COVER_freeDmerMap(COVER_DmerMap* map);
// The count of key, inserted with 0 when absent.
u32* COVER_findDmerSlot(COVER_DmerMap* map, u32 key);
void COVER_eraseDmer(COVER_DmerMap* map, u32 key);

// Orders of the dmers at two positions: masked 64-bit words for d up to 8,
// bytes otherwise; 0 when equal.
int COVER_compareDmers(const COVER_Ctx* ctx, u32 lp, u32 rp);

// 0 or an error; on error nothing stays allocated.
size_t COVER_initContext(COVER_Ctx* ctx, const void* samplesBuffer, const size_t* samplesSizes, u32 nbSamples, u32 d,
                         double splitPoint);
void COVER_freeContext(COVER_Ctx* ctx);

// Fills dictBuffer from its end; returns where the content starts.
size_t COVER_buildDictionary(const COVER_Ctx* ctx, u32* freqs, COVER_DmerMap* activeDmers, void* dictBuffer,
                             size_t dictBufferCapacity, u32 k, u32 d);

size_t COVER_train(void* dictBuffer, size_t dictBufferCapacity, const void* samplesBuffer,
                   const size_t* samplesSizes, u32 nbSamples, COVER_Params parameters);
