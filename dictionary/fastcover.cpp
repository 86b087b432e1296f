/*
 * Selects dictionary content greedily: the training samples' dmers are counted by hash, and the
 * window whose distinct hashes have the highest total count is taken from each range searched. A
 * taken window has its counts set to zero, so later windows are scored on what is still uncovered.
 * Training checks the parameters, builds the context, fills dictBuffer from its end and hands that
 * tail to finalisation, which moves it behind the header. The frequency table is used up by a
 * build, so another build needs a fresh copy.
 */
#include "dictionary/fastcover.h"

#include <cstdlib>

#include "dictionary/finalize.h"
#include "format/error.h"

// Indexed by accel, with slot 0 equal to slot 1. For example accel 3 gives {34, 2}: every third
// position is counted and 34 percent of the training samples go to finalisation.
const FASTCOVER_AccelParams FASTCOVER_accelTable[11] = {
    {100, 0}, {100, 0}, {50, 1}, {34, 2}, {25, 3}, {20, 4}, {17, 5}, {14, 6}, {13, 7}, {11, 8}, {10, 9}};

DICT_DisplayState g_fastCoverDisplay;

namespace {

#define DISPLAYLEVEL(l, ...) DICT_DISPLAYLEVEL(g_fastCoverDisplay, l, __VA_ARGS__)

// Windows hold at most k - d + 1 dmers; the score counts each distinct hash
// value of the window once, at its current frequency.
COVER_Segment selectSegment(const FASTCOVER_Ctx* ctx, u32* freqs, u32 begin, u32 end, u32 k, u32 d,
                            u32* segmentFreqs) {
    // For k = 200 and d = 8 a window has 193 start positions, whose dmers together span exactly
    // 200 bytes.
    u32 const dmersInK = k - d + 1;
    u32 const f = ctx->f;
    COVER_Segment best{0, 0, 0};
    COVER_Segment active{begin, begin, 0};
    while (active.end < end) {
        size_t const idx = FASTCOVER_hashDmer(ctx->samples + active.end, f, d);
        if (segmentFreqs[idx] == 0) active.score += freqs[idx];
        segmentFreqs[idx] += 1;
        active.end += 1;
        // The window is one dmer too long here, so its first is dropped. Its frequency leaves the
        // score only when no other copy of that hash remains inside, mirroring how it was added.
        if (active.end - active.begin == dmersInK + 1) {
            size_t const delIdx = FASTCOVER_hashDmer(ctx->samples + active.begin, f, d);
            segmentFreqs[delIdx] -= 1;
            if (segmentFreqs[delIdx] == 0) active.score -= freqs[delIdx];
            active.begin += 1;
        }
        // The strict comparison keeps the earliest of equal windows. If nothing scores above 0,
        // best stays empty and no frequency is cleared below.
        if (active.score > best.score) best = active;
    }
    // Takes the last window back out of segmentFreqs, which must be all zero again for the next
    // call; clearing 2^f counters each time would cost far more.
    while (active.begin < end) {
        segmentFreqs[FASTCOVER_hashDmer(ctx->samples + active.begin, f, d)] -= 1;
        active.begin += 1;
    }
    for (u32 pos = best.begin; pos != best.end; pos++) freqs[FASTCOVER_hashDmer(ctx->samples + pos, f, d)] = 0;
    return best;
}

// Guards later arithmetic: f = 0 would make the hash shift by 64 bits, accel indexes an 11-entry
// table, and the hash has multipliers just for d of 6 and 8.
bool paramsValid(u32 k, u32 d, u32 f, u32 accel, size_t capacity) {
    if (d == 0 || k == 0) return false;
    if (d != 6 && d != 8) return false;
    if (d > k || k > capacity) return false;
    if (f > FASTCOVER_MAX_F || f == 0) return false;
    if (accel > FASTCOVER_MAX_ACCEL || accel == 0) return false;
    return true;
}

}  // namespace

size_t FASTCOVER_initContext(FASTCOVER_Ctx* ctx, const void* samplesBuffer, const size_t* samplesSizes, u32 nbSamples,
                             u32 d, u32 f, double splitPoint, FASTCOVER_AccelParams accelParams) {
    // The hash reads 8 bytes even when d is 6, so a position counts only if 8 bytes follow.
    u32 const minBytes = VEXA_MAX(d, 8u);
    DICT_SampleSplit split;
    VEXA_FORWARD_IF_ERROR(
        DICT_splitSamples(&split, samplesSizes, nbSamples, splitPoint, minBytes, g_fastCoverDisplay, true));

    *ctx = FASTCOVER_Ctx{};
    ctx->samples = (const byte*)samplesBuffer;
    ctx->samplesSizes = samplesSizes;
    ctx->nbSamples = nbSamples;
    ctx->nbTrainSamples = split.nbTrainSamples;
    ctx->nbTestSamples = split.nbTestSamples;
    ctx->nbDmers = split.trainingBytes - minBytes + 1;
    ctx->d = d;
    ctx->f = f;
    ctx->accelParams = accelParams;

    ctx->offsets = (u64*)calloc((size_t)nbSamples + 1, sizeof(u64));
    if (ctx->offsets == nullptr) {
        DISPLAYLEVEL(1, "Failed to allocate scratch buffers \n");
        // Works on a half-built context because the struct was zeroed first and free accepts null.
        FASTCOVER_freeContext(ctx);
        return VEXA_ERROR(memoryAllocation);
    }
    // Prefix sums: sizes 100 and 50 give offsets 0, 100, 150.
    for (u32 i = 1; i <= nbSamples; i++) ctx->offsets[i] = ctx->offsets[i - 1] + samplesSizes[i - 1];

    ctx->freqs = (u32*)calloc((size_t)1 << f, sizeof(u32));
    if (ctx->freqs == nullptr) {
        DISPLAYLEVEL(1, "Failed to allocate frequency table \n");
        FASTCOVER_freeContext(ctx);
        return VEXA_ERROR(memoryAllocation);
    }

    DISPLAYLEVEL(2, "Computing frequencies\n");
    u32 const step = accelParams.skip + 1;
    for (u64 i = 0; i < ctx->nbTrainSamples; i++) {
        u64 const sampleEnd = ctx->offsets[i + 1];
        // Stays inside one sample, so no dmer spans two of them. A 20-byte sample with step 2 is
        // counted at 0, 2, up to 12; one under 8 bytes adds nothing.
        for (u64 start = ctx->offsets[i]; start + minBytes <= sampleEnd; start += step)
            ctx->freqs[FASTCOVER_hashDmer(ctx->samples + start, f, d)]++;
    }
    return 0;
}

void FASTCOVER_freeContext(FASTCOVER_Ctx* ctx) {
    free(ctx->freqs);
    ctx->freqs = nullptr;
    free(ctx->offsets);
    ctx->offsets = nullptr;
}

size_t FASTCOVER_buildDictionary(const FASTCOVER_Ctx* ctx, u32* freqs, void* dictBuffer, size_t dictBufferCapacity,
                                 u32 k, u32 d, u32* segmentFreqs) {
    u32 const capacity = (u32)dictBufferCapacity;
    DICT_Epochs const epochs =
        DICT_computeEpochs(capacity >= k ? capacity / k : 1, (u32)ctx->nbDmers, k, g_fastCoverDisplay);
    return DICT_fillDictionary((byte*)dictBuffer, dictBufferCapacity, ctx->samples, epochs, d, 10,
                               g_fastCoverDisplay, [&](u32 begin, u32 end) {
                                   return selectSegment(ctx, freqs, begin, end, k, d, segmentFreqs);
                               });
}

size_t FASTCOVER_train(void* dictBuffer, size_t dictBufferCapacity, const void* samplesBuffer,
                       const size_t* samplesSizes, u32 nbSamples, FASTCOVER_Params parameters) {
    g_fastCoverDisplay.set((int)parameters.zParams.notificationLevel);
    if (parameters.f == 0) parameters.f = FASTCOVER_DEFAULT_F;
    if (parameters.accel == 0) parameters.accel = 1;
    if (!paramsValid(parameters.k, parameters.d, parameters.f, parameters.accel, dictBufferCapacity)) {
        DISPLAYLEVEL(1, "FASTCOVER parameters incorrect\n");
        return VEXA_ERROR(parameterOutOfBound);
    }
    if (nbSamples == 0) {
        DISPLAYLEVEL(1, "FASTCOVER must have at least one input file\n");
        return VEXA_ERROR(srcSizeWrong);
    }
    if (dictBufferCapacity < DICT_HEADER_MAX) {
        DISPLAYLEVEL(1, "dictBufferCapacity must be at least %u\n", DICT_HEADER_MAX);
        return VEXA_ERROR(dstSizeTooSmall);
    }
    FASTCOVER_Ctx ctx;
    FASTCOVER_AccelParams const accelParams = FASTCOVER_accelTable[parameters.accel];
    // The split point is fixed at 1.0 here; parameters.splitPoint is not consulted.
    size_t const initResult = FASTCOVER_initContext(&ctx, samplesBuffer, samplesSizes, nbSamples, parameters.d,
                                                    parameters.f, 1.0, accelParams);
    if (VEXA_isError(initResult)) {
        DISPLAYLEVEL(1, "Failed to initialize context\n");
        return initResult;
    }
    COVER_warnSmallCorpus(dictBufferCapacity, ctx.nbDmers, g_fastCoverDisplay.get());
    DISPLAYLEVEL(2, "Building dictionary\n");

    // Must start zeroed, since selectSegment treats a zero counter as a hash not yet in the
    // window. With f = 20 this takes 4 MiB.
    u32* const segmentFreqs = (u32*)calloc((size_t)1 << parameters.f, sizeof(u32));
    if (segmentFreqs == nullptr) {
        FASTCOVER_freeContext(&ctx);
        return VEXA_ERROR(memoryAllocation);
    }
    size_t const tail = FASTCOVER_buildDictionary(&ctx, ctx.freqs, dictBuffer, dictBufferCapacity, parameters.k,
                                                  parameters.d, segmentFreqs);
    // Rounds down: 9 samples at 10 percent give 0, and the entropy tables then rest on their
    // starting counts alone.
    u32 const nbFinalizeSamples = (u32)(ctx.nbTrainSamples * accelParams.finalize / 100);
    size_t const dictSize =
        DICT_finalizeDictionary(dictBuffer, dictBufferCapacity, (byte*)dictBuffer + tail, dictBufferCapacity - tail,
                                samplesBuffer, samplesSizes, nbFinalizeSamples, parameters.zParams);
    if (!VEXA_isError(dictSize)) DISPLAYLEVEL(2, "Constructed dictionary of size %u\n", (unsigned)dictSize);
    FASTCOVER_freeContext(&ctx);
    free(segmentFreqs);
    return dictSize;
}
