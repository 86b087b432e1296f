/*
 * Prepares and reports on a training run: it divides the samples into training and testing shares,
 * rejects shares that cannot be trained on, and cuts the training dmers into epochs. Results go
 * back through the split pointer or by value, so the one piece of state that lasts between calls
 * is the display state with its level and last progress time. The level decides which messages
 * reach stderr and never changes a computed result.
 */
#include "dictionary/trainer_common.h"

#include <chrono>

#include "format/error.h"

u64 DICT_clockNanos() {
    return (u64)std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

bool DICT_DisplayState::progressDue(int displayLevel) {
    u64 const now = DICT_clockNanos();
    // From level 4 on the test stops before the stored time is read, so the call reports a line as
    // due however recent the last one was.
    if (displayLevel < 4 && now - lastProgressNanos.load(std::memory_order_relaxed) <= DICT_PROGRESS_REFRESH_NANOS)
        return false;
    lastProgressNanos.store(now, std::memory_order_relaxed);
    return true;
}

DICT_Epochs DICT_computeEpochs(u32 wanted, u32 nbDmers, u32 k, const DICT_DisplayState& display) {
    // Both divisions need a non-zero divisor: wanted must be at least 1, and so must nbDmers,
    // because the size chosen below is capped by it.
    DICT_Epochs e{wanted, nbDmers / wanted};
    u64 const minEpochSize = 10 * (u64)k;
    // Epochs that are too short are lengthened and their number drops. With k = 200, 100 wanted
    // and 50000 dmers, 500 is below 2000, so the result is 25 epochs of 2000; with 1500 dmers it
    // is one epoch of 1500.
    if (e.size < minEpochSize) {
        e.size = (u32)VEXA_MIN(minEpochSize, (u64)nbDmers);
        e.num = nbDmers / e.size;
    }
    DICT_DISPLAYLEVEL(display, 2, "Breaking content into %u epochs of size %u\n", e.num, e.size);
    return e;
}

void COVER_warnSmallCorpus(size_t maxDictSize, size_t nbDmers, int displayLevel) {
    double const ratio = (double)nbDmers / (double)maxDictSize;
    if (ratio >= 10) return;
    if (displayLevel >= 1) {
        fprintf(stderr,
                "WARNING: The maximum dictionary size %u is too large compared to the source size %u! "
                "size(source)/size(dictionary) = %f, but it should be >= 10! This may lead to a subpar dictionary! "
                "We recommend training on sources at least 10x, and preferably 100x the size of the dictionary! \n",
                (unsigned)maxDictSize, (unsigned)nbDmers, ratio);
        fflush(stderr);
    }
}

size_t DICT_splitSamples(DICT_SampleSplit* split, const size_t* samplesSizes, u32 nbSamples, double splitPoint,
                         u32 minBytes, const DICT_DisplayState& display, bool lineEnds) {
    u64 total = 0;
    for (u32 u = 0; u < nbSamples; u++) total += samplesSizes[u];
    split->totalBytes = total;
    // The training count is rounded down and testing takes the samples after it: 10 samples at
    // 0.75 give 7 and 3. From 1.0 on, both shares are the whole set.
    if (splitPoint < 1.0) {
        split->nbTrainSamples = (u64)((double)nbSamples * splitPoint);
        split->nbTestSamples = nbSamples - split->nbTrainSamples;
        split->trainingBytes = 0;
        for (u64 u = 0; u < split->nbTrainSamples; u++) split->trainingBytes += samplesSizes[u];
        split->testBytes = total - split->trainingBytes;
    } else {
        split->nbTrainSamples = split->nbTestSamples = nbSamples;
        split->trainingBytes = split->testBytes = total;
    }
    // The upper bound keeps byte counts within 32 bits, which the unsigned casts in the messages
    // below rely on.
    if (total < minBytes || total >= 0xFFFFFFFFu) {
        if (total >= 0xFFFFFFFFu)
            DICT_DISPLAYLEVEL(display, 1, "Total samples size is too large (%u MB), maximum size is %u MB\n",
                              (unsigned)(total >> 20), 4095u);
        return VEXA_ERROR(srcSizeWrong);
    }
    if (split->nbTrainSamples < 5) {
        DICT_DISPLAYLEVEL(display, 1, "Total number of training samples is %u and is invalid%s",
                          (unsigned)split->nbTrainSamples, lineEnds ? "\n" : ".");
        return VEXA_ERROR(srcSizeWrong);
    }
    if (split->nbTestSamples < 1) {
        DICT_DISPLAYLEVEL(display, 1, "Total number of testing samples is %u and is invalid.%s", 0u,
                          lineEnds ? "\n" : "");
        return VEXA_ERROR(srcSizeWrong);
    }
    // With a split below 1 the training share can be shorter than one dmer;
    // the dmer count would then wrap.
    if (split->trainingBytes < minBytes) {
        DICT_DISPLAYLEVEL(display, 1, "Training samples hold %u bytes, fewer than the %u one dmer needs\n",
                          (unsigned)split->trainingBytes, minBytes);
        return VEXA_ERROR(srcSizeWrong);
    }
    DICT_DISPLAYLEVEL(display, 2, "Training on %u samples of total size %u\n", (unsigned)split->nbTrainSamples,
                      (unsigned)split->trainingBytes);
    DICT_DISPLAYLEVEL(display, 2, "Testing on %u samples of total size %u\n", (unsigned)split->nbTestSamples,
                      (unsigned)split->testBytes);
    return 0;
}
