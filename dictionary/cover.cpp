/*
 * Builds a dictionary by picking stretches of the samples whose dmers, the d-byte strings at each
 * position, have a high total frequency. COVER_initContext sorts the positions by dmer, gives
 * equal dmers one id and stores each frequency at that id, turning the sorted array into the
 * frequency table. COVER_buildDictionary then has selectSegment slide a window over each range it
 * is handed, with a COVER_DmerMap counting the dmers inside. Chosen dmers drop to frequency zero
 * so that later picks favour new content, which means a build uses up its freqs array.
 */
#include "dictionary/cover.h"

#include <algorithm>
#include <cstdlib>

#include "dictionary/finalize.h"
#include "format/error.h"

DICT_DisplayState g_coverDisplay;

namespace {

#define DISPLAYLEVEL(l, ...) DICT_DISPLAYLEVEL(g_coverDisplay, l, __VA_ARGS__)

constexpr u32 kEmpty = 0xFFFFFFFFu;

u32 dmerMapSlot(const COVER_DmerMap* map, u32 key) { return (key * 2654435761u) >> (32 - map->sizeLog); }

// The best window of positions begin .. end - 1, trimmed to its dmers of
// non-zero frequency; those frequencies are then zeroed.
COVER_Segment selectSegment(const COVER_Ctx* ctx, u32* freqs, COVER_DmerMap* activeDmers, u32 begin, u32 end, u32 k,
                            u32 d) {
    u32 const dmersInK = k - d + 1;
    COVER_Segment best{0, 0, 0};
    COVER_Segment active{begin, begin, 0};
    COVER_resetDmerMap(activeDmers);
    while (active.end < end) {
        u32 const newDmer = ctx->dmerAt[active.end];
        u32* const newCount = COVER_findDmerSlot(activeDmers, newDmer);
        // A dmer scores once per window however often it repeats, so only its first occurrence
        // adds and only its last one leaving subtracts.
        if (*newCount == 0) active.score += freqs[newDmer];
        active.end += 1;
        *newCount += 1;
        if (active.end - active.begin == dmersInK + 1) {
            u32 const delDmer = ctx->dmerAt[active.begin];
            u32* const delCount = COVER_findDmerSlot(activeDmers, delDmer);
            active.begin += 1;
            *delCount -= 1;
            if (*delCount == 0) {
                COVER_eraseDmer(activeDmers, delDmer);
                active.score -= freqs[delDmer];
            }
        }
        // The strict comparison keeps the earliest of equal windows, and leaves best at zero
        // length when no dmer scores.
        if (active.score > best.score) best = active;
    }
    // Starting crossed over lets the first non-zero position set both ends: for positions 10 to 15
    // with frequencies left only at 12 and 14, the result is begin 12, end 15.
    u32 newBegin = best.end;
    u32 newEnd = best.begin;
    for (u32 pos = best.begin; pos != best.end; pos++) {
        if (freqs[ctx->dmerAt[pos]] != 0) {
            newBegin = VEXA_MIN(newBegin, pos);
            newEnd = pos + 1;
        }
    }
    best.begin = newBegin;
    best.end = newEnd;
    // Frequencies are held per dmer id, so this also removes the score of the same dmers elsewhere
    // in the corpus.
    for (u32 pos = best.begin; pos < best.end; pos++) freqs[ctx->dmerAt[pos]] = 0;
    return best;
}

// Counts, for the group of equal dmers at suffix[groupBegin .. groupEnd), the
// samples it occurs in, and names every position of it.
void countGroup(COVER_Ctx* ctx, u32* groupBegin, u32* groupEnd) {
    // The id is the group's first index in suffix, which is also where its frequency goes: a group
    // at 5 to 7 gets id 5, and entries 6 and 7 are left as values no id refers to.
    u32 const dmerId = (u32)(groupBegin - ctx->suffix);
    u32 freq = 0;
    const u64* curOffset = ctx->offsets;
    const u64* const offsetsEnd = ctx->offsets + ctx->nbSamples;
    u64 curSampleEnd = ctx->offsets[0];
    for (u32* p = groupBegin; p != groupEnd; p++) {
        ctx->dmerAt[*p] = dmerId;
        if (*p < curSampleEnd) continue;
        freq += 1;
        if (p + 1 != groupEnd) {
            // Positions in a group increase, so the search resumes at curOffset. It may return
            // offsetsEnd, which is readable because offsets has nbSamples + 1 entries; that one is
            // the total size, above every position, so no search follows it.
            const u64* const sampleEnd = std::lower_bound(curOffset, offsetsEnd, (u64)*p);
            curSampleEnd = *sampleEnd;
            curOffset = sampleEnd + 1;
        }
    }
    // The group's first entry is never read again by the scan.
    ctx->suffix[dmerId] = freq;
}

bool paramsValid(u32 k, u32 d, size_t capacity) {
    return k != 0 && d != 0 && d <= k && k <= capacity;
}

}  // namespace

void COVER_createDmerMap(COVER_DmerMap* map, u32 nbDmers) {
    // Gives more than twice nbDmers slots, which leaves empty ones for probing to stop at: 43
    // dmers have highest bit 5, hence 2^7 = 128 slots. nbDmers must not be 0.
    map->sizeLog = VEXA_highbit32(nbDmers) + 2;
    map->size = 1u << map->sizeLog;
    map->sizeMask = map->size - 1;
    map->data = (COVER_DmerMapEntry*)malloc((size_t)map->size * sizeof(COVER_DmerMapEntry));
    if (map->data == nullptr) {
        map->sizeLog = map->size = map->sizeMask = 0;
        return;
    }
    COVER_resetDmerMap(map);
}

void COVER_resetDmerMap(COVER_DmerMap* map) {
    memset(map->data, 0xFF, (size_t)map->size * sizeof(COVER_DmerMapEntry));
}

void COVER_freeDmerMap(COVER_DmerMap* map) {
    free(map->data);
    map->data = nullptr;
    map->size = 0;
}

// Finds or inserts by linear probing: a missing key takes the first empty slot with count 0. The
// pointer holds only until the next erase or reset, as erasing moves entries.
u32* COVER_findDmerSlot(COVER_DmerMap* map, u32 key) {
    for (u32 i = dmerMapSlot(map, key);; i = (i + 1) & map->sizeMask) {
        COVER_DmerMapEntry* const e = &map->data[i];
        if (e->value == kEmpty) {
            e->key = key;
            e->value = 0;
            return &e->value;
        }
        if (e->key == key) return &e->value;
    }
}

void COVER_eraseDmer(COVER_DmerMap* map, u32 key) {
    u32 i = dmerMapSlot(map, key);
    for (;; i = (i + 1) & map->sizeMask) {
        COVER_DmerMapEntry* const e = &map->data[i];
        if (e->value == kEmpty) return;
        if (e->key == key) break;
    }
    // Shift later entries back so that every key stays reachable without
    // tombstones.
    COVER_DmerMapEntry* del = &map->data[i];
    u32 shift = 1;
    for (i = (i + 1) & map->sizeMask;; i = (i + 1) & map->sizeMask) {
        COVER_DmerMapEntry* const pos = &map->data[i];
        if (pos->value == kEmpty) {
            del->value = kEmpty;
            return;
        }
        // An entry may fill the hole only if it sits at least shift slots past its home; otherwise
        // a probe from home would miss it. With homes 3, 4, 3 stored in slots 3, 4, 5, erasing
        // slot 3 passes over slot 4, moves slot 5 into 3, then empties 5. The mask makes distances
        // wrap round the table.
        if (((i - dmerMapSlot(map, pos->key)) & map->sizeMask) >= shift) {
            *del = *pos;
            del = pos;
            shift = 1;
        } else {
            shift++;
        }
    }
}

int COVER_compareDmers(const COVER_Ctx* ctx, u32 lp, u32 rp) {
    u32 const d = ctx->d;
    if (d <= 8) {
        // A shift by 64 is undefined, so d = 8 has its own mask; d = 6 keeps 48 bits. Eight bytes
        // are read whatever d is, so they must be readable from both positions.
        u64 const mask = d == 8 ? ~0ULL : ((1ULL << (8 * d)) - 1);
        u64 const l = MEM_read64(ctx->samples + lp) & mask;
        u64 const r = MEM_read64(ctx->samples + rp) & mask;
        return (l > r) - (l < r);
    }
    return memcmp(ctx->samples + lp, ctx->samples + rp, d);
}

size_t COVER_initContext(COVER_Ctx* ctx, const void* samplesBuffer, const size_t* samplesSizes, u32 nbSamples, u32 d,
                         double splitPoint) {
    u32 const minBytes = VEXA_MAX(d, 8u);
    DICT_SampleSplit split;
    VEXA_FORWARD_IF_ERROR(DICT_splitSamples(&split, samplesSizes, nbSamples, splitPoint, minBytes, g_coverDisplay,
                                            false));
    *ctx = COVER_Ctx{};
    ctx->samples = (const byte*)samplesBuffer;
    ctx->samplesSizes = samplesSizes;
    ctx->nbSamples = nbSamples;
    ctx->nbTrainSamples = split.nbTrainSamples;
    ctx->nbTestSamples = split.nbTestSamples;
    // Every position needs max(d, 8) bytes for COVER_compareDmers: 100 training bytes with d = 6
    // give 93 positions, the last reading bytes 92 to 99.
    ctx->suffixSize = split.trainingBytes - minBytes + 1;
    ctx->suffix = (u32*)malloc((size_t)ctx->suffixSize * sizeof(u32));
    ctx->dmerAt = (u32*)malloc((size_t)ctx->suffixSize * sizeof(u32));
    ctx->offsets = (u64*)malloc(((size_t)nbSamples + 1) * sizeof(u64));
    if (ctx->suffix == nullptr || ctx->dmerAt == nullptr || ctx->offsets == nullptr) {
        DISPLAYLEVEL(1, "Failed to allocate scratch buffers\n");
        COVER_freeContext(ctx);
        return VEXA_ERROR(memoryAllocation);
    }
    ctx->offsets[0] = 0;
    for (u32 i = 1; i <= nbSamples; i++) ctx->offsets[i] = ctx->offsets[i - 1] + samplesSizes[i - 1];
    ctx->d = d;

    DISPLAYLEVEL(2, "Constructing partial suffix array\n");
    u32 const nbPositions = (u32)ctx->suffixSize;
    for (u32 i = 0; i < nbPositions; i++) ctx->suffix[i] = i;
    // Equal dmers keep their positions in increasing order, so the
    // frequencies do not depend on the sort.
    std::sort(ctx->suffix, ctx->suffix + nbPositions, [ctx](u32 l, u32 r) {
        int const c = COVER_compareDmers(ctx, l, r);
        return c < 0 || (c == 0 && l < r);
    });

    DISPLAYLEVEL(2, "Computing frequencies\n");
    u32* const end = ctx->suffix + nbPositions;
    for (u32* groupBegin = ctx->suffix; groupBegin != end;) {
        u32* groupEnd = groupBegin + 1;
        while (groupEnd != end && COVER_compareDmers(ctx, *groupBegin, *groupEnd) == 0) groupEnd++;
        countGroup(ctx, groupBegin, groupEnd);
        groupBegin = groupEnd;
    }
    // The array changes hands; clearing suffix keeps COVER_freeContext from freeing it twice.
    ctx->freqs = ctx->suffix;
    ctx->suffix = nullptr;
    return 0;
}

void COVER_freeContext(COVER_Ctx* ctx) {
    free(ctx->suffix);
    ctx->suffix = nullptr;
    free(ctx->freqs);
    ctx->freqs = nullptr;
    free(ctx->dmerAt);
    ctx->dmerAt = nullptr;
    free(ctx->offsets);
    ctx->offsets = nullptr;
}

size_t COVER_buildDictionary(const COVER_Ctx* ctx, u32* freqs, COVER_DmerMap* activeDmers, void* dictBuffer,
                             size_t dictBufferCapacity, u32 k, u32 d) {
    u32 const capacity = (u32)dictBufferCapacity;
    DICT_Epochs const epochs =
        DICT_computeEpochs(VEXA_MAX(1u, (capacity / k) / 4), (u32)ctx->suffixSize, k, g_coverDisplay);
    // An eighth of the epochs, held between 10 and 100: 40 epochs give 10, 400 give 50, 2000 give
    // 100.
    u32 const maxZeroScoreRun = VEXA_MAX(10u, VEXA_MIN(100u, epochs.num >> 3));
    return DICT_fillDictionary((byte*)dictBuffer, dictBufferCapacity, ctx->samples, epochs, d, maxZeroScoreRun,
                               g_coverDisplay, [&](u32 begin, u32 end) {
                                   return selectSegment(ctx, freqs, activeDmers, begin, end, k, d);
                               });
}

size_t COVER_train(void* dictBuffer, size_t dictBufferCapacity, const void* samplesBuffer,
                   const size_t* samplesSizes, u32 nbSamples, COVER_Params parameters) {
    g_coverDisplay.set((int)parameters.zParams.notificationLevel);
    // Checked first because d <= k keeps k - d + 1 from wrapping, and k is a divisor later.
    if (!paramsValid(parameters.k, parameters.d, dictBufferCapacity)) {
        DISPLAYLEVEL(1, "Cover parameters incorrect\n");
        return VEXA_ERROR(parameterOutOfBound);
    }
    if (nbSamples == 0) {
        DISPLAYLEVEL(1, "Cover must have at least one input file\n");
        return VEXA_ERROR(srcSizeWrong);
    }
    if (dictBufferCapacity < DICT_HEADER_MAX) {
        DISPLAYLEVEL(1, "dictBufferCapacity must be at least %u\n", DICT_HEADER_MAX);
        return VEXA_ERROR(dstSizeTooSmall);
    }
    COVER_Ctx ctx;
    VEXA_FORWARD_IF_ERROR(COVER_initContext(&ctx, samplesBuffer, samplesSizes, nbSamples, parameters.d, 1.0));
    COVER_warnSmallCorpus(dictBufferCapacity, ctx.suffixSize, g_coverDisplay.get());
    COVER_DmerMap activeDmers;
    COVER_createDmerMap(&activeDmers, parameters.k - parameters.d + 1);
    if (activeDmers.data == nullptr) {
        DISPLAYLEVEL(1, "Failed to allocate dmer map: out of memory\n");
        COVER_freeContext(&ctx);
        return VEXA_ERROR(memoryAllocation);
    }
    DISPLAYLEVEL(2, "Building dictionary\n");
    // The build may consume ctx.freqs directly, as it runs only once here. The content lies at the
    // back of the buffer, from tail to the end, and is finalized within that same buffer.
    size_t const tail = COVER_buildDictionary(&ctx, ctx.freqs, &activeDmers, dictBuffer, dictBufferCapacity,
                                              parameters.k, parameters.d);
    size_t const dictSize =
        DICT_finalizeDictionary(dictBuffer, dictBufferCapacity, (byte*)dictBuffer + tail, dictBufferCapacity - tail,
                                samplesBuffer, samplesSizes, nbSamples, parameters.zParams);
    if (!VEXA_isError(dictSize)) DISPLAYLEVEL(2, "Constructed dictionary of size %u\n", (unsigned)dictSize);
    // Reached on a failed finalize too; dictSize then carries the error out.
    COVER_freeContext(&ctx);
    COVER_freeDmerMap(&activeDmers);
    return dictSize;
}
