/*
 * Searches for the segment length k and dmer length d whose dictionary compresses the samples
 * best, for two trainers that share one search template. For each d the search builds one context,
 * then hands a trial for each valid k to a runner that executes it on a worker pool or at once. A
 * trial builds content from the shared context, finalises it, measures the compressed samples and
 * reports to a mutex-guarded best record, which keeps a copy of the smallest result. Contexts and
 * the record live on the search's stack, so it waits for the live trials before it releases
 * either.
 */
#include "dictionary/param_search.h"

#include <cstdlib>

#include "compress/cctx.h"
#include "compress/cdict.h"
#include "compress/compress_frame.h"
#include "compress/worker_pool.h"
#include "dictionary/cover.h"
#include "dictionary/fastcover.h"
#include "dictionary/finalize.h"

namespace {

constexpr VEXA_Allocator kDefaultAllocator{nullptr, nullptr, nullptr};
// The largest size_t, so every other total compares below it and the first successful trial
// replaces it.
constexpr size_t kNoResult = (size_t)-1;

// Where the trials of a search run: on a pool with a queue of one job when
// more than one worker is asked for, else at once on the calling thread.
// False when the pool cannot be had.
struct TrialRunner {
    // Null means that trials run on the calling thread.
    WorkerPool* pool;
};

// One thread or none needs no pool and still counts as success; only a pool that was asked for and
// not created gives false.
bool createTrialRunner(TrialRunner* runner, u32 nbThreads) {
    runner->pool = nullptr;
    if (nbThreads <= 1) return true;
    runner->pool = WorkerPool_create(nbThreads, 1, kDefaultAllocator);
    return runner->pool != nullptr;
}
void freeTrialRunner(TrialRunner* runner) {
    WorkerPool_free(runner->pool);
    runner->pool = nullptr;
}
// Waits while the queue is full, which bounds the trials holding buffers.
void runTrial(TrialRunner* runner, WorkerPool_JobFn trial, void* args) {
    if (runner->pool != nullptr) WorkerPool_add(runner->pool, trial, args);
    else trial(args);
}

// One heap record per trial, owned by the trial once it is handed to the runner and freed in
// finishTrial. ctx and best are borrowed from searchParameters, which outlasts the trials.
struct TrialArgs {
    const void* ctx;  // the search's COVER_Ctx or FASTCOVER_Ctx
    COVER_Best* best;
    size_t dictBufferCapacity;
    COVER_Params parameters;
};

// The null content marks the failure, and total carries the reason: an error code or kNoResult.
COVER_Selection failedSelection(size_t total) { return COVER_Selection{nullptr, 0, total}; }

// The trial's end: report to the best record, then release what it owns.
void finishTrial(TrialArgs* args, COVER_Selection selection) {
    // The report must come after the trial's last use of ctx. It may bring liveJobs to 0, and the
    // waiting search then frees the context. The record copies the dictionary bytes, so the
    // selection can be released right after.
    COVER_bestFinish(args->best, args->parameters, selection);
    COVER_selectionFree(selection);
    free(args);
}

void COVER_runTrial(void* opaque) {
    TrialArgs* const args = (TrialArgs*)opaque;
    const COVER_Ctx* const ctx = (const COVER_Ctx*)args->ctx;
    COVER_Params const p = args->parameters;
    size_t const capacity = args->dictBufferCapacity;
    byte* const dict = (byte*)malloc(capacity);
    // Each trial has its own counts to work on, because ctx is shared with trials that may be
    // running on other workers.
    u32* const freqs = (u32*)malloc((size_t)ctx->suffixSize * sizeof(u32));
    COVER_DmerMap activeDmers;
    // A segment of k bytes holds k - d + 1 substrings of d bytes: 43 for k = 50 and d = 8.
    // trialValid has made sure that d <= k, so the subtraction cannot wrap.
    COVER_createDmerMap(&activeDmers, p.k - p.d + 1);
    // Starts out as a failure, so each path that skips the work below still reports through
    // finishTrial. A started trial that did not report would leave COVER_bestWait waiting for
    // ever.
    COVER_Selection selection = failedSelection(kNoResult);
    if (activeDmers.data == nullptr) {
        DICT_DISPLAYLEVEL(g_coverDisplay, 1, "Failed to allocate dmer map: out of memory\n");
    } else if (dict == nullptr || freqs == nullptr) {
        DICT_DISPLAYLEVEL(g_coverDisplay, 1, "Failed to allocate buffers: out of memory\n");
    } else {
        memcpy(freqs, ctx->freqs, (size_t)ctx->suffixSize * sizeof(u32));
        size_t const tail = COVER_buildDictionary(ctx, freqs, &activeDmers, dict, capacity, p.k, p.d);
        // The content sits at the end of dict, with tail as the offset of its first byte: a
        // capacity of 1000 and a tail of 300 pass 700 bytes. The training sample count is given
        // twice, as the samples to finalise with and as the first index to measure.
        selection = COVER_chooseDictionary(dict + tail, capacity, capacity - tail, ctx->samples, ctx->samplesSizes,
                                           (u32)ctx->nbTrainSamples, ctx->nbTrainSamples, ctx->nbSamples, p,
                                           ctx->offsets);
        if (selection.dictContent == nullptr)
            DICT_DISPLAYLEVEL(g_coverDisplay, 1, "Failed to select dictionary\n");
    }
    free(dict);
    free(freqs);
    COVER_freeDmerMap(&activeDmers);
    finishTrial(args, selection);
}

void FASTCOVER_runTrial(void* opaque) {
    TrialArgs* const args = (TrialArgs*)opaque;
    const FASTCOVER_Ctx* const ctx = (const FASTCOVER_Ctx*)args->ctx;
    COVER_Params const p = args->parameters;
    size_t const capacity = args->dictBufferCapacity;
    // f is the base-2 logarithm of the table size: f = 20 gives 1048576 counters, or 4 MiB for
    // each of the two tables of this trial.
    size_t const nbCounters = (size_t)1 << ctx->f;
    byte* const dict = (byte*)malloc(capacity);
    u32* const freqs = (u32*)malloc(nbCounters * sizeof(u32));
    // Zeroed here, whereas freqs can come from plain malloc because the copy from ctx overwrites
    // all of it.
    u32* const segmentFreqs = (u32*)calloc(nbCounters, sizeof(u32));
    COVER_Selection selection = failedSelection(kNoResult);
    if (dict == nullptr || freqs == nullptr || segmentFreqs == nullptr) {
        DICT_DISPLAYLEVEL(g_fastCoverDisplay, 1, "Failed to allocate buffers: out of memory\n");
    } else {
        memcpy(freqs, ctx->freqs, nbCounters * sizeof(u32));
        size_t const tail = FASTCOVER_buildDictionary(ctx, freqs, dict, capacity, p.k, p.d, segmentFreqs);
        // finalize is a percentage of the training samples: 200 samples at 50 give 100.
        // Multiplying before dividing keeps the precision. Measuring still starts after all the
        // training samples.
        u32 const nbFinalizeSamples = (u32)(ctx->nbTrainSamples * ctx->accelParams.finalize / 100);
        selection = COVER_chooseDictionary(dict + tail, capacity, capacity - tail, ctx->samples, ctx->samplesSizes,
                                           nbFinalizeSamples, ctx->nbTrainSamples, ctx->nbSamples, p, ctx->offsets);
        if (selection.dictContent == nullptr)
            DICT_DISPLAYLEVEL(g_fastCoverDisplay, 1, "Failed to select dictionary\n");
    }
    free(dict);
    free(freqs);
    free(segmentFreqs);
    finishTrial(args, selection);
}

// What differs between the two searches once their parameters are resolved.
struct CoverSearch {
    using Ctx = COVER_Ctx;
    static constexpr const char* kBadTrial = "Cover parameters incorrect\n";
    static DICT_DisplayState& display() { return g_coverDisplay; }
    size_t initContext(Ctx* ctx, const void* samples, const size_t* sizes, u32 nbSamples, u32 d,
                       double splitPoint) const {
        return COVER_initContext(ctx, samples, sizes, nbSamples, d, splitPoint);
    }
    static void freeContext(Ctx* ctx) { COVER_freeContext(ctx); }
    static u64 nbDmers(const Ctx& ctx) { return ctx.suffixSize; }
    // The unnamed context parameter is not used here; it keeps the signature equal to that of
    // FastCoverSearch so that searchParameters can call either.
    bool trialValid(u32 k, u32 d, size_t capacity, const Ctx&) const {
        return k != 0 && d != 0 && d <= k && k <= capacity;
    }
    static constexpr void (*kTrial)(void*) = COVER_runTrial;
};

struct FastCoverSearch {
    using Ctx = FASTCOVER_Ctx;
    static constexpr const char* kBadTrial = "FASTCOVER parameters incorrect\n";
    u32 f;
    u32 accel;
    static DICT_DisplayState& display() { return g_fastCoverDisplay; }
    size_t initContext(Ctx* ctx, const void* samples, const size_t* sizes, u32 nbSamples, u32 d,
                       double splitPoint) const {
        // accel indexes the table directly, so its bound has to be checked before this call. The
        // test in trialValid runs only after a context exists.
        return FASTCOVER_initContext(ctx, samples, sizes, nbSamples, d, f, splitPoint, FASTCOVER_accelTable[accel]);
    }
    static void freeContext(Ctx* ctx) { FASTCOVER_freeContext(ctx); }
    static u64 nbDmers(const Ctx& ctx) { return ctx.nbDmers; }
    // Accepts only d of 6 or 8, and a k that fits the dictionary: with a capacity of 1024 and k
    // going 50, 98, 146 and so on, 1010 is accepted and 1058 is not.
    bool trialValid(u32 k, u32 d, size_t capacity, const Ctx& ctx) const {
        return k != 0 && d != 0 && (d == 6 || d == 8) && d <= k && k <= capacity && ctx.f >= 1 &&
               ctx.f <= FASTCOVER_MAX_F && accel <= FASTCOVER_MAX_ACCEL;
    }
    static constexpr void (*kTrial)(void*) = FASTCOVER_runTrial;
};

// The ranges of a search, resolved from the caller's record.
struct SearchRange {
    u32 dMin, dMax, kMin, kMax, kStep, steps;
    double splitPoint;
};

// Zero means "search this one" for k and d, and "use the default" for steps. A given k or d
// collapses its range to a single value.
SearchRange resolveRange(u32 k, u32 d, u32 steps, double splitPoint, double defaultSplit) {
    SearchRange r;
    r.dMin = d == 0 ? 6 : d;
    r.dMax = d == 0 ? 8 : d;
    r.kMin = k == 0 ? 50 : k;
    r.kMax = k == 0 ? 2000 : k;
    r.steps = steps == 0 ? 40 : steps;
    // The default range gives 1950 / 40 = 48, so k runs 50, 98, up to 1970. The floor of 1 covers
    // a fixed k and a step count above 1950, where a step of 0 would keep the k loop from ending.
    r.kStep = VEXA_MAX((r.kMax - r.kMin) / r.steps, 1u);
    r.splitPoint = splitPoint <= 0.0 ? defaultSplit : splitPoint;
    return r;
}

// Runs every valid (k, d) trial of the range and leaves the best dictionary
// at the start of dictBuffer, its parameters in *bestParameters.  The checks
// of the caller's record are done; L is the caller's display level.
template <typename Search>
size_t searchParameters(const Search& search, void* dictBuffer, size_t dictBufferCapacity, const void* samplesBuffer,
                        const size_t* samplesSizes, u32 nbSamples, const SearchRange& range, COVER_Params trialBase,
                        u32 nbThreads, int L, COVER_Params* bestParameters) {
    DICT_DisplayState& display = Search::display();
    TrialRunner runner;
    if (!createTrialRunner(&runner, nbThreads)) return VEXA_ERROR(memoryAllocation);

    COVER_Best best;
    COVER_bestInit(&best);
    // The trials print one level below the caller's, through the trainer's global display state;
    // the search's own messages test L directly.
    display.set(L > 0 ? L - 1 : 0);
    // The number of (k, d) pairs, used for display only. With the defaults it is (1 + 2 / 2) * (1
    // + 1950 / 48) = 2 * 41 = 82.
    u32 const nbTrials = (1 + (range.dMax - range.dMin) / 2) * (1 + (range.kMax - range.kMin) / range.kStep);
    if (L >= 2) fprintf(stderr, "Trying %u different sets of parameters\n", nbTrials);
    // The resolved values go into each trial's parameters, so the winner hands them back to the
    // caller in place of the zeros that asked for defaults.
    trialBase.steps = range.steps;
    trialBase.splitPoint = range.splitPoint;
    trialBase.shrinkDict = 0;
    trialBase.zParams.notificationLevel = (u32)display.get();

    u32 iteration = 1;
    // 64-bit steps: a k or d near the top of the 32-bit range must not wrap.
    for (u64 d = range.dMin; d <= range.dMax; d += 2) {
        if (L >= 3) fprintf(stderr, "d=%u\n", (unsigned)d);
        typename Search::Ctx ctx;
        size_t const initResult =
            search.initContext(&ctx, samplesBuffer, samplesSizes, nbSamples, (u32)d, range.splitPoint);
        if (VEXA_isError(initResult)) {
            if (L >= 1) fprintf(stderr, "Failed to initialize context\n");
            // No trial is live here, since each pass over d ends with a wait, and the context that
            // failed to initialise is not freed by this function.
            COVER_bestFree(&best);
            freeTrialRunner(&runner);
            return initResult;
        }
        // Only the first context is looked at, so the corpus check is made once and not again for
        // each d.
        if (d == range.dMin) COVER_warnSmallCorpus(dictBufferCapacity, Search::nbDmers(ctx), L);
        for (u64 k = range.kMin; k <= range.kMax; k += range.kStep) {
            TrialArgs* const args = (TrialArgs*)malloc(sizeof(TrialArgs));
            if (L >= 3) fprintf(stderr, "k=%u\n", (unsigned)k);
            if (args == nullptr) {
                if (L >= 1) fprintf(stderr, "Failed to allocate parameters\n");
                // COVER_bestFree waits for the trials already started, and these read ctx. It
                // therefore has to come before the context is freed.
                COVER_bestFree(&best);
                Search::freeContext(&ctx);
                freeTrialRunner(&runner);
                return VEXA_ERROR(memoryAllocation);
            }
            args->ctx = &ctx;
            args->best = &best;
            args->dictBufferCapacity = dictBufferCapacity;
            args->parameters = trialBase;
            args->parameters.k = (u32)k;
            args->parameters.d = (u32)d;
            // A rejected trial was never counted by COVER_bestStart, so its record is freed here
            // and not by finishTrial. It does not advance iteration either, and the percentage can
            // then end below 100.
            if (!search.trialValid((u32)k, (u32)d, dictBufferCapacity, ctx)) {
                DICT_DISPLAYLEVEL(display, 1, "%s", Search::kBadTrial);
                free(args);
                continue;
            }
            // Counted before the hand-over, so that a trial still in the queue already holds back
            // COVER_bestWait.
            COVER_bestStart(&best);
            // args belongs to the trial from here on and may already be freed when this returns.
            runTrial(&runner, Search::kTrial, args);
            if (L >= 2 && display.progressDue(L)) {
                // Counts trials handed over, not trials finished: the 41st of 82 shows 50%.
                fprintf(stderr, "\r%u%%       ", (unsigned)(iteration * 100u / nbTrials));
                fflush(stderr);
            }
            iteration++;
        }
        // The trials hold a pointer to this pass's ctx, so all of them must have reported before
        // it is freed and goes out of scope.
        COVER_bestWait(&best);
        Search::freeContext(&ctx);
    }
    if (L >= 2) fprintf(stderr, "\r%79s\r", "");
    size_t const result = best.compressedSize;
    // If no trial succeeded, dict is null or the total is still kNoResult, and the caller gets an
    // error while dictBuffer and *bestParameters stay untouched.
    if (VEXA_isError(result) || best.dict == nullptr) {
        COVER_bestFree(&best);
        freeTrialRunner(&runner);
        return VEXA_isError(result) ? result : VEXA_ERROR(generic);
    }
    *bestParameters = best.parameters;
    memcpy(dictBuffer, best.dict, best.dictSize);
    size_t const dictSize = best.dictSize;
    COVER_bestFree(&best);
    freeTrialRunner(&runner);
    return dictSize;
}

}  // namespace

// Takes no lock, so it must run before any trial can reach the record.
void COVER_bestInit(COVER_Best* best) {
    best->liveJobs = 0;
    best->dict = nullptr;
    best->dictSize = 0;
    best->parameters = COVER_Params{};
    best->compressedSize = kNoResult;
}

void COVER_bestStart(COVER_Best* best) {
    std::lock_guard<std::mutex> lock(best->mutex);
    best->liveJobs++;
}

void COVER_bestFinish(COVER_Best* best, COVER_Params parameters, COVER_Selection selection) {
    if (best == nullptr) return;
    std::lock_guard<std::mutex> lock(best->mutex);
    // Lowered under the same lock that guards the result, so a waiter that sees 0 also sees the
    // outcome of every trial.
    best->liveJobs--;
    // Equal totals keep the earlier finisher; an error total is a huge
    // value, and a failed trial has no dictionary, so neither becomes best.
    if (selection.totalCompressedSize < best->compressedSize) {
        // The buffer holds at least dictSize bytes, and only dictSize is remembered. After results
        // of 900 and then 700 bytes the 900-byte buffer stays, yet an 800-byte one is allocated
        // anew.
        if (best->dict == nullptr || best->dictSize < selection.dictSize) {
            free(best->dict);
            // Cleared at once: a failed allocation below must not leave a
            // freed pointer for COVER_bestFree.
            best->dict = nullptr;
            best->dict = malloc(VEXA_MAX(selection.dictSize, (size_t)1));
            if (best->dict == nullptr) {
                // The previous best went with its buffer, so the record returns to its initial
                // state and a later trial can still win.
                best->compressedSize = kNoResult;
                best->dictSize = 0;
                best->cond.notify_one();
                return;
            }
        }
        // While the record still holds kNoResult, any other total passes the comparison above,
        // error codes included. This test is what keeps a selection without content from being
        // recorded.
        if (selection.dictContent != nullptr) {
            memcpy(best->dict, selection.dictContent, selection.dictSize);
            best->dictSize = selection.dictSize;
            best->parameters = parameters;
            best->compressedSize = selection.totalCompressedSize;
        }
    }
    if (best->liveJobs == 0) best->cond.notify_all();
}

void COVER_bestWait(COVER_Best* best) {
    std::unique_lock<std::mutex> lock(best->mutex);
    // The predicate is checked again after each wake-up, so a notification that arrives while
    // trials are live does no harm.
    best->cond.wait(lock, [best] { return best->liveJobs == 0; });
}

void COVER_bestFree(COVER_Best* best) {
    // Waiting first lets the error paths of the search call this while trials are still running
    // and may write to the record.
    COVER_bestWait(best);
    free(best->dict);
    best->dict = nullptr;
}

void COVER_selectionFree(COVER_Selection selection) { free(selection.dictContent); }

// Finalises the content into a fresh buffer and scores it. On success the selection owns that
// buffer, to be released with COVER_selectionFree; on failure it is freed here and the error
// becomes the selection's total.
COVER_Selection COVER_chooseDictionary(const byte* content, size_t dictBufferCapacity, size_t contentSize,
                                       const byte* samplesBuffer, const size_t* samplesSizes, u32 nbFinalizeSamples,
                                       u64 measureStart, u64 nbSamples, COVER_Params params, const u64* offsets) {
    byte* const dict = (byte*)malloc(dictBufferCapacity);
    if (dict == nullptr) return failedSelection(kNoResult);
    size_t const dictSize = DICT_finalizeDictionary(dict, dictBufferCapacity, content, contentSize, samplesBuffer,
                                                    samplesSizes, nbFinalizeSamples, params.zParams);
    if (VEXA_isError(dictSize)) {
        free(dict);
        return failedSelection(dictSize);
    }
    size_t const total = COVER_measureDictionary(params, samplesSizes, samplesBuffer, offsets, measureStart,
                                                 nbSamples, dict, dictSize);
    if (VEXA_isError(total)) {
        free(dict);
        return failedSelection(total);
    }
    return COVER_Selection{dict, dictSize, total};
}

size_t COVER_measureDictionary(COVER_Params params, const size_t* samplesSizes, const byte* samples,
                               const u64* offsets, u64 nbTrainSamples, u64 nbSamples, const byte* dict,
                               size_t dictSize) {
    // With a split below 1.0 only the samples held back from training are measured: 75 training
    // samples out of 100 leave 75 to 99. Otherwise all samples serve for both training and
    // measuring.
    u64 const first = params.splitPoint < 1.0 ? nbTrainSamples : 0;
    size_t largest = 0;
    for (u64 i = first; i < nbSamples; i++) largest = VEXA_MAX(largest, samplesSizes[i]);
    // One output buffer, sized for the largest measured sample, serves every frame, because only
    // the compressed sizes are kept.
    size_t const dstCapacity = VEXA_maxCompressedSize(largest);
    int const level = params.zParams.compressionLevel ? params.zParams.compressionLevel : VEXA_CLEVEL_DEFAULT;

    VEXA_CCtxParams cdictParams;
    memset(&cdictParams, 0, sizeof(cdictParams));
    cdictParams.compressionLevel = level;
    cdictParams.cParams = VEXA_getCParams(level, VEXA_CONTENTSIZE_UNKNOWN, dictSize, VEXA_cpMode_makeCDict);
    VEXA_CCtx* const cctx = VEXA_createCCtx(kDefaultAllocator);
    // Built once and reused for all samples, which spares digesting the dictionary again for each
    // frame.
    VEXA_CDict* const cdict = VEXA_createCDict(dict, dictSize, VEXA_dictCopied, VEXA_dictContent_auto, &cdictParams,
                                               kDefaultAllocator);
    void* const dst = malloc(dstCapacity);
    // The dictionary's own size is part of the score, so a larger dictionary wins only if it saves
    // more than the bytes it adds.
    size_t total = dictSize;
    if (cctx == nullptr || cdict == nullptr || dst == nullptr) {
        total = VEXA_ERROR(generic);
    } else {
        for (u64 i = first; i < nbSamples; i++) {
            VEXA_FrameParameters const fParams{1, 0, 0};
            size_t r = VEXA_compressBegin_usingCDict(cctx, cdict, fParams, samplesSizes[i]);
            if (!VEXA_isError(r))
                r = VEXA_compressAndEndFrame(cctx, dst, dstCapacity, samples + offsets[i], samplesSizes[i]);
            if (VEXA_isError(r)) {
                // The error replaces the sum: a partial total would look smaller, and so better,
                // than a complete one.
                total = r;
                break;
            }
            total += r;
        }
    }
    free(dst);
    VEXA_freeCDict(cdict);
    VEXA_freeCCtx(cctx);
    return total;
}

size_t COVER_optimizeTrain(void* dictBuffer, size_t dictBufferCapacity, const void* samplesBuffer,
                           const size_t* samplesSizes, u32 nbSamples, COVER_Params* parameters) {
    int const L = (int)parameters->zParams.notificationLevel;
    SearchRange const range = resolveRange(parameters->k, parameters->d, parameters->steps, parameters->splitPoint, 1.0);
    // The checks use the resolved range. k = 7 with d = 0 is refused, because d would go up to 8
    // and a segment must hold at least one whole dmer.
    if (range.splitPoint > 1.0 || range.kMin < range.dMax || range.kMax < range.kMin) {
        if (L >= 1) fprintf(stderr, "Incorrect parameters\n");
        return VEXA_ERROR(parameterOutOfBound);
    }
    if (nbSamples == 0) {
        if (L >= 1) fprintf(stderr, "Cover must have at least one input file\n");
        return VEXA_ERROR(srcSizeWrong);
    }
    if (dictBufferCapacity < DICT_HEADER_MAX) {
        if (L >= 1) fprintf(stderr, "dictBufferCapacity must be at least %u\n", DICT_HEADER_MAX);
        return VEXA_ERROR(dstSizeTooSmall);
    }
    COVER_Params best;
    size_t const dictSize = searchParameters(CoverSearch{}, dictBuffer, dictBufferCapacity, samplesBuffer,
                                             samplesSizes, nbSamples, range, *parameters, parameters->nbThreads, L,
                                             &best);
    // best is filled in only by a successful search; after an error the caller's record stays as
    // it was.
    if (!VEXA_isError(dictSize)) *parameters = best;
    return dictSize;
}

size_t FASTCOVER_optimizeTrain(void* dictBuffer, size_t dictBufferCapacity, const void* samplesBuffer,
                               const size_t* samplesSizes, u32 nbSamples, FASTCOVER_Params* parameters) {
    int const L = (int)parameters->zParams.notificationLevel;
    // The default split is 0.75 here, so unlike COVER_optimizeTrain this measures on held-out
    // samples unless the caller asks for 1.0.
    SearchRange const range =
        resolveRange(parameters->k, parameters->d, parameters->steps, parameters->splitPoint, 0.75);
    FastCoverSearch search;
    search.f = parameters->f == 0 ? FASTCOVER_DEFAULT_F : parameters->f;
    search.accel = parameters->accel == 0 ? 1 : parameters->accel;
    if (range.splitPoint > 1.0) {
        if (L >= 1) fprintf(stderr, "Incorrect splitPoint\n");
        return VEXA_ERROR(parameterOutOfBound);
    }
    if (search.accel > FASTCOVER_MAX_ACCEL) {
        if (L >= 1) fprintf(stderr, "Incorrect accel\n");
        return VEXA_ERROR(parameterOutOfBound);
    }
    if (range.kMin < range.dMax || range.kMax < range.kMin) {
        if (L >= 1) fprintf(stderr, "Incorrect k\n");
        return VEXA_ERROR(parameterOutOfBound);
    }
    // Checked before any context is built: f sizes its tables and shifts
    // its hash.
    if (search.f > FASTCOVER_MAX_F) {
        if (L >= 1) fprintf(stderr, "Incorrect f\n");
        return VEXA_ERROR(parameterOutOfBound);
    }
    if (nbSamples == 0) {
        if (L >= 1) fprintf(stderr, "FASTCOVER must have at least one input file\n");
        return VEXA_ERROR(srcSizeWrong);
    }
    if (dictBufferCapacity < DICT_HEADER_MAX) {
        if (L >= 1) fprintf(stderr, "dictBufferCapacity must be at least %u\n", DICT_HEADER_MAX);
        return VEXA_ERROR(dstSizeTooSmall);
    }
    // The shared search works on COVER_Params, so only the thread count and zParams are carried
    // over. The search sets k, d, steps and the split itself, while f and accel travel in the
    // search object.
    COVER_Params trialBase{};
    trialBase.nbThreads = parameters->nbThreads;
    trialBase.zParams = parameters->zParams;
    COVER_Params best;
    size_t const dictSize = searchParameters(search, dictBuffer, dictBufferCapacity, samplesBuffer, samplesSizes,
                                             nbSamples, range, trialBase, parameters->nbThreads, L, &best);
    if (VEXA_isError(dictSize)) return dictSize;
    parameters->k = best.k;
    parameters->d = best.d;
    parameters->steps = best.steps;
    parameters->nbThreads = best.nbThreads;
    parameters->splitPoint = best.splitPoint;
    parameters->shrinkDict = best.shrinkDict;
    parameters->zParams = best.zParams;
    // The trials' parameters do not carry these two, so the resolved values come from the search
    // object.
    parameters->f = search.f;
    parameters->accel = search.accel;
    return dictSize;
}
