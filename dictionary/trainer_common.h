// What the COVER and FASTCOVER trainers and their parameter searches share:
// the segment record, the display state of a trainer module, progress pacing
// and the small-corpus warning.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdio>

#include "format/common.h"

// A segment covers the dmers starting at begin .. end - 1, that is
// end - begin + d - 1 bytes.
struct COVER_Segment {
    u32 begin;
    u32 end;
    u32 score;
};

// The display level and the time of the last progress line of one trainer
// module.  Search trials on worker threads read and write both, so they are
// atomics; only the pacing of messages depends on them, hence relaxed order.
struct DICT_DisplayState {
    std::atomic<int> level{0};
    std::atomic<u64> lastProgressNanos{0};

    int get() const { return level.load(std::memory_order_relaxed); }
    void set(int l) { level.store(l, std::memory_order_relaxed); }
    // True (and the time noted) when a progress line is due: more than
    // DICT_PROGRESS_REFRESH_NANOS after the last one, or always from
    // displayLevel 4 on.
    bool progressDue(int displayLevel);
};

// Progress lines of the trainers and searches are at least this far apart.
#define DICT_PROGRESS_REFRESH_NANOS 150000000ull

// Monotonic wall clock in nanoseconds.
u64 DICT_clockNanos();

#define DICT_DISPLAYLEVEL(state, l, ...)          \
    do {                                          \
        if ((state).get() >= (l)) {               \
            fprintf(stderr, __VA_ARGS__);         \
            fflush(stderr);                       \
        }                                         \
    } while (0)

// The progress line "\r%u%%" rewritten in place, paced as above.
#define DICT_DISPLAYUPDATE(state, l, ...)                                                  \
    do {                                                                                   \
        if ((state).get() >= (l) && (state).progressDue((state).get())) {                  \
            fprintf(stderr, __VA_ARGS__);                                                  \
            fflush(stderr);                                                                \
        }                                                                                  \
    } while (0)

// The training dmers cut into epochs of at least 10 k dmers, wanted of
// them when that allows; positions past num * size are never examined.
struct DICT_Epochs {
    u32 num;
    u32 size;
};
DICT_Epochs DICT_computeEpochs(u32 wanted, u32 nbDmers, u32 k, const DICT_DisplayState& display);

// Fills dict from its end with the best segment of each epoch in turn,
// select(begin, end) choosing it, until the dictionary is full, a run of
// maxZeroScoreRun epochs scores nothing, or a segment cut to the room left
// is shorter than d.  Returns the offset of the first content byte.
template <typename SelectSegment>
size_t DICT_fillDictionary(byte* dict, size_t capacity, const byte* samples, DICT_Epochs epochs, u32 d,
                           u32 maxZeroScoreRun, DICT_DisplayState& display, SelectSegment select) {
    size_t tail = capacity;
    u32 zeroScoreRun = 0;
    for (u32 epoch = 0; tail > 0; epoch = (epoch + 1) % epochs.num) {
        u32 const epochBegin = epoch * epochs.size;
        COVER_Segment const segment = select(epochBegin, epochBegin + epochs.size);
        if (segment.score == 0) {
            if (++zeroScoreRun >= maxZeroScoreRun) break;
            continue;
        }
        zeroScoreRun = 0;
        size_t const segmentSize = VEXA_MIN((size_t)(segment.end - segment.begin) + d - 1, tail);
        if (segmentSize < d) break;
        tail -= segmentSize;
        memcpy(dict + tail, samples + segment.begin, segmentSize);
        DICT_DISPLAYUPDATE(display, 2, "\r%u%%       ", (unsigned)(((u64)(capacity - tail) * 100) / capacity));
    }
    DICT_DISPLAYLEVEL(display, 2, "\r%79s\r", "");
    return tail;
}

// Warns at displayLevel 1 and above when the training content holds fewer
// than 10 dmers per byte of the dictionary.
void COVER_warnSmallCorpus(size_t maxDictSize, size_t nbDmers, int displayLevel);

// Sample offsets: offsets[0] = 0, offsets[i] = the sizes of samples 0..i-1.
// Training and testing shares of a sample set, as both trainers split it.
struct DICT_SampleSplit {
    u64 nbTrainSamples;
    u64 nbTestSamples;
    u64 trainingBytes;
    u64 testBytes;
    u64 totalBytes;
};

// The split and its checks, the same for both trainers; 0 or
// VEXA_error_srcSizeWrong after the matching message.  minBytes is the
// larger of d and 8: the training share must hold at least one dmer.
// lineEnds: the FASTCOVER form of the count messages (with line ends).
size_t DICT_splitSamples(DICT_SampleSplit* split, const size_t* samplesSizes, u32 nbSamples, double splitPoint,
                         u32 minBytes, const DICT_DisplayState& display, bool lineEnds);
