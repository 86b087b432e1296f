// The training operation: sample files in a fixed shuffled order, counted,
// loaded within the memory the trainer can have, handed to one trainer, and
// the result written as the dictionary file.
#include <errno.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cli/timefn.h"
#include "cli/util.h"
#include "dictionary/cover.h"
#include "dictionary/dict_params.h"
#include "dictionary/fastcover.h"
#include "dictionary/legacy.h"
#include "dictionary/param_search.h"
#include "format/error.h"

namespace {

#define DISPLAY(...) fprintf(stderr, __VA_ARGS__)
// The macro reads a variable called displayLevel from the calling scope, so a function that uses
// it needs a parameter or local of that name. The do/while wrapper makes it a single statement,
// usable in an unbraced if.
#define DISPLAYLEVEL(l, ...)                      \
    do {                                          \
        if (displayLevel >= (l)) DISPLAY(__VA_ARGS__); \
    } while (0)

// 128 KiB. The cap applies only when no chunk size is given; otherwise the chunk size bounds each
// sample.
constexpr size_t kSampleSizeMax = 131072;       // bytes of a file taken as one sample
constexpr u64 kSampleSizeWarn = 262144;         // larger files draw the "very large" warning
constexpr size_t kMemoryGranule = 8u << 20;     // step of the memory probe
constexpr u64 kProbeMax = 128ull << 30;         // first request at most
// 2 GiB, applied even when the memory probe would allow more.
constexpr size_t kLoadMax = 0x80000000u;        // sample bytes loaded in any case
constexpr size_t kSpareBytes = 32;              // behind the loaded samples
// About six lines a second.
constexpr u64 kProgressMicros = 166666;         // between two loading lines
constexpr u64 kMinSamples = 5;
constexpr u32 kShuffleSeed = 0xFD2FB528u;

// Ends the process with code: "Error %i : " and the message.
[[noreturn]] __attribute__((format(printf, 2, 3))) void DiB_fatalError(int code, const char* format, ...) {
    // Exit codes used in this file: 3, 4 and 5 for opening, writing and closing the dictionary, 10
    // and 11 for opening and reading a sample file, 12 for memory or too many samples, 14 for too
    // few samples.
    fprintf(stderr, "Error %i : ", code);
    va_list ap;
    va_start(ap, format);
    vfprintf(stderr, format, ap);
    va_end(ap);
    fprintf(stderr, "\n");
    fflush(stderr);
    exit(code);
}

// Multiply, xor and rotate left by 13, all in wrapping 32-bit arithmetic. The full word is kept as
// the next state, while the caller gets it without its low five bits, so results stay below 2^27.
u32 DiB_rand(u32* state) {
    u32 s = *state * 0x9E3779B1u;
    s ^= 0x85EBCA77u;
    s = (s << 13) | (s >> 19);
    *state = s;
    return s >> 5;
}

// The same names in the same order always give the same order.
void DiB_shuffleFiles(const char** fileNames, i32 nbFiles, int displayLevel) {
    DISPLAYLEVEL(3, "Shuffling input files\n");
    u32 seed = kShuffleSeed;
    // Fisher-Yates from the end: slot i swaps with a slot from 0 to i, itself included, and is
    // then final. With zero or one name the loop doesn't run. The pointers move within the
    // caller's own array, so counting and loading later see the same order.
    for (i32 i = nbFiles - 1; i > 0; i--) {
        u32 const j = DiB_rand(&seed) % (u32)(i + 1);
        const char* const tmp = fileNames[j];
        fileNames[j] = fileNames[i];
        fileNames[i] = tmp;
    }
}

// Totals over the usable files, taken before loading. totalSizeToLoad counts bytes after the
// per-file cap, so it can be less than the sum of the file sizes.
struct DiB_FileStats {
    u64 totalSizeToLoad;
    u64 nbSamples;  // 64 bits: a small -B over large files counts many
    // Set only when files are taken whole; with a chunk size it stays 0, since large files are
    // then split instead of cut.
    int oneSampleTooLarge;
};

DiB_FileStats DiB_collectFileStats(const char** fileNames, i32 nbFiles, u64 chunkSize, int displayLevel) {
    DiB_FileStats fs{0, 0, 0};
    for (i32 n = 0; n < nbFiles; n++) {
        u64 size = UTIL_getFileSize(fileNames[n]);
        if (size == UTIL_FILESIZE_UNKNOWN) continue;
        if (size == 0) {
            DISPLAYLEVEL(3, "Sample file '%s' has zero size, skipping...\n", fileNames[n]);
            continue;
        }
        if (chunkSize > 0) {
            // Rounds up so that a short tail counts as a sample: 10000 bytes in chunks of 4096
            // give (10000 + 4095) / 4096 = 3, of 4096, 4096 and 1808 bytes.
            fs.nbSamples += (size + chunkSize - 1) / chunkSize;
            fs.totalSizeToLoad += size;
            continue;
        }
        // The cap and the warning have separate thresholds: a 200000-byte file is cut to 131072
        // bytes without setting the flag, while a 300000-byte file also sets it.
        if (size > kSampleSizeMax) {
            fs.oneSampleTooLarge |= size > kSampleSizeWarn;
            DISPLAYLEVEL(3, "Sample file '%s' is too large, limiting to %d KB", fileNames[n],
                         (int)(kSampleSizeMax / 1024));
            size = kSampleSizeMax;
        }
        fs.nbSamples += 1;
        fs.totalSizeToLoad += size;
    }
    DISPLAYLEVEL(4, "Found training data %d files, %d KB, %d samples\n", nbFiles, (int)(fs.totalSizeToLoad / 1024),
                 (int)fs.nbSamples);
    return fs;
}

// The bytes of samples a trainer needing memoryMultiplier working bytes per
// sample byte can have: found by asking the heap, 8 MiB less each time.
size_t DiB_probeMaxMemory(u64 totalSizeToLoad, u32 memoryMultiplier) {
    u64 const wanted = totalSizeToLoad * memoryMultiplier;
    // Rounding down and adding two granules leaves room for the one subtracted at the end. For 100
    // MiB of samples and a multiplier of 9, wanted is 900 MiB and the first request 896 + 16 = 912
    // MiB; if granted, (912 - 8) / 9 still covers the 100 MiB.
    u64 request = VEXA_MIN(wanted / kMemoryGranule * kMemoryGranule + 2 * kMemoryGranule, kProbeMax);
    void* block = nullptr;
    while ((block = malloc((size_t)request)) == nullptr) {
        // Stop at the granule rather than wrap below it.
        if (request <= kMemoryGranule) DiB_fatalError(12, "not enough memory for DiB_trainFiles");
        request -= kMemoryGranule;
    }
    // The block only tests what the heap grants; it is released so that the sample buffer and the
    // trainer can use that memory.
    free(block);
    return (size_t)((request - kMemoryGranule) / memoryMultiplier);
}

// What was really loaded. nbSamples can be lower than the count in DiB_FileStats when the byte
// limit stops loading early, so the trainers are given this one.
struct LoadedSamples {
    size_t totalBytes;
    u32 nbSamples;
};

// Time of the last loading line, kept across files so that levels 2 and 3 are paced; level 4
// prints a line for each file opened.
UTIL_time_t g_loadingLineTime = UTIL_TIME_INITIALIZER;

// Reads one piece of f into the buffer; a short read is fatal.
void readPiece(FILE* f, const char* name, void* dst, size_t size) {
    if (fread(dst, 1, size, f) != size) DiB_fatalError(11, "Pb reading %s", name);
}

// Packs the samples back to back in buffer. Their boundaries are recorded only in sampleSizes, so
// both arrays must be filled in step. loadedSize bounds the bytes and nbSamplesMax the entries of
// sampleSizes.
LoadedSamples DiB_loadSamples(byte* buffer, size_t loadedSize, size_t* sampleSizes, u64 nbSamplesMax,
                              const char** fileNames, i32 nbFiles, u64 chunkSize, int displayLevel) {
    u64 s = 0;
    size_t o = 0;
    // The sample limit matters even though the files were counted before: a file that has grown
    // since then could yield more chunks than sampleSizes has room for.
    for (i32 n = 0; s < nbSamplesMax && n < nbFiles; n++) {
        const char* const name = fileNames[n];
        u64 const size = UTIL_getFileSize(name);
        // The same files are skipped as in DiB_collectFileStats, which keeps the two passes
        // consistent.
        if (size == UTIL_FILESIZE_UNKNOWN || size == 0) continue;
        FILE* const f = fopen(name, "rb");
        if (f == nullptr) DiB_fatalError(10, "vexa: dictBuilder: %s %s ", name, strerror(errno));
        if (displayLevel >= 2 &&
            (displayLevel >= 4 || UTIL_clockSpanMicro(g_loadingLineTime) > kProgressMicros)) {
            g_loadingLineTime = UTIL_getTime();
            DISPLAY("Loading %s...       \r", name);
            if (displayLevel >= 4) fflush(stderr);
        }
        u64 const pieceMax = chunkSize ? chunkSize : kSampleSizeMax;
        size_t piece = (size_t)VEXA_MIN(size, pieceMax);
        // A first piece that doesn't fit ends the whole loading; later files aren't tried, even
        // smaller ones. A sample is never cut to fill the remaining room.
        if (o + piece > loadedSize) {
            fclose(f);
            break;
        }
        readPiece(f, name, buffer + o, piece);
        sampleSizes[s++] = piece;
        o += piece;
        if (chunkSize) {
            // Continues from the file position left by the first piece. For 10000 bytes in chunks
            // of 4096, taken is 4096, then 8192, where the piece shrinks to 1808, and then 10000,
            // which ends the loop.
            for (u64 taken = piece; taken < size && s < nbSamplesMax; taken += piece) {
                piece = (size_t)VEXA_MIN(size - taken, chunkSize);
                // This leaves only the chunk loop: the file is closed as usual and the next one is
                // tried, whose first piece may be short enough to fit.
                if (o + piece > loadedSize) break;
                readPiece(f, name, buffer + o, piece);
                sampleSizes[s++] = piece;
                o += piece;
            }
        }
        fclose(f);
    }
    // Overwrites the last loading line with blanks and returns the cursor to the start of the
    // line.
    DISPLAYLEVEL(2, "\r%79s\r", "");
    DISPLAYLEVEL(4, "Loaded %d KB total training data, %d nb samples \n", (int)(o / 1024), (int)s);
    return LoadedSamples{o, (u32)s};
}

void DiB_saveDictionary(const char* dictFileName, const void* buffer, size_t bufferSize) {
    FILE* const f = fopen(dictFileName, "wb");
    if (f == nullptr) DiB_fatalError(3, "cannot open %s ", dictFileName);
    if (fwrite(buffer, 1, bufferSize, f) != bufferSize) DiB_fatalError(4, "%s : write error", dictFileName);
    // Buffered bytes may reach the disk only on closing, so a full disk can show up here after
    // fwrite has succeeded.
    if (fclose(f) != 0) DiB_fatalError(5, "%s : flush error", dictFileName);
}

}  // namespace

// The first non-null parameter set, in the order legacy, cover, fast cover, selects the trainer;
// at least one must be given, because the last branch dereferences fastCoverParams. fileNames is
// reordered in place. Returns 0 once the dictionary is saved and 1 when training fails; other
// failures end the process.
int DiB_trainFiles(const char* dictFileName, u32 maxDictSize, const char** fileNames, i32 nbFiles, u64 chunkSize,
                   DICT_LegacyParams* legacyParams, COVER_Params* coverParams, FASTCOVER_Params* fastCoverParams,
                   i32 optimize, u32 memLimit) {
    int displayLevel = 0;
    // Working bytes per sample byte, used to size the memory probe. Fast cover keeps this 1.
    u32 memoryMultiplier = 1;
    if (legacyParams) {
        displayLevel = (int)legacyParams->zParams.notificationLevel;
        memoryMultiplier = 11;
    } else if (coverParams) {
        displayLevel = (int)coverParams->zParams.notificationLevel;
        memoryMultiplier = 9;
    } else if (fastCoverParams) {
        displayLevel = (int)fastCoverParams->zParams.notificationLevel;
    }

    // At least one byte is requested, because malloc(0) may return NULL and would then look like a
    // lack of memory in the check further down.
    void* const dictBuffer = malloc(VEXA_MAX(maxDictSize, 1u));
    // Shuffling has to come before loading: when memory limits the load, the part that fits is
    // then drawn from the mixed order and not just from the first names given.
    DiB_shuffleFiles(fileNames, nbFiles, displayLevel);
    DiB_FileStats const fs = DiB_collectFileStats(fileNames, nbFiles, chunkSize, displayLevel);
    // The smallest of three limits: what the probe found, what the files hold and the fixed
    // ceiling.
    size_t loadedSize = VEXA_MIN(VEXA_MIN(DiB_probeMaxMemory(fs.totalSizeToLoad, memoryMultiplier),
                                          (size_t)fs.totalSizeToLoad),
                                 kLoadMax);
    if (memLimit != 0) {
        DISPLAYLEVEL(2, "!  Warning : setting manual memory limit for dictionary training data at %u MB \n",
                     (unsigned)(memLimit / (1 << 20)));
        // The manual limit can only lower the amount; 0 means that none was set.
        loadedSize = VEXA_MIN(loadedSize, (size_t)memLimit);
    }
    // The trainers count samples in 32 bits.
    if (fs.nbSamples > 0xFFFFFFFFu)
        DiB_fatalError(12, "nb of samples too high (%llu), at most %u are supported",
                       (unsigned long long)fs.nbSamples, 0xFFFFFFFFu);
    byte* const samples = (byte*)malloc(loadedSize + kSpareBytes);
    // One entry per counted sample, the same number that is passed to DiB_loadSamples as its
    // limit.
    size_t* const sampleSizes = (size_t*)malloc(VEXA_MAX((size_t)fs.nbSamples, (size_t)1) * sizeof(size_t));
    if (dictBuffer == nullptr || samples == nullptr || sampleSizes == nullptr)
        DiB_fatalError(12, "not enough memory for DiB_trainFiles");

    if (fs.oneSampleTooLarge) {
        DISPLAYLEVEL(2, "!  Warning : some sample(s) are very large \n");
        DISPLAYLEVEL(2, "!  Note that dictionary is only useful for small samples. \n");
        DISPLAYLEVEL(2, "!  As a consequence, only the first %u bytes of each sample are loaded \n",
                     (unsigned)kSampleSizeMax);
    }
    // The advice needs level 2, but the run ends at any level. The test uses the counted samples,
    // before files are read.
    if (fs.nbSamples < kMinSamples) {
        DISPLAYLEVEL(2, "!  Warning : nb of samples too low for proper processing ! \n");
        DISPLAYLEVEL(2, "!  Please provide _one file per sample_. \n");
        DISPLAYLEVEL(2, "!  Alternatively, split files into fixed-size blocks representative of samples, with -B# \n");
        DiB_fatalError(14, "nb of samples too low");
    }
    // The cast makes the product 64 bits wide, so a large maxDictSize can't wrap. For 112640 the
    // warning appears below 901120 bytes; training goes on regardless.
    if (fs.totalSizeToLoad < (u64)maxDictSize * 8) {
        DISPLAYLEVEL(2, "!  Warning : data size of samples too small for target dictionary size \n");
        DISPLAYLEVEL(2, "!  Samples should be about 100x larger than target dictionary size \n");
    }
    if (loadedSize < fs.totalSizeToLoad)
        DISPLAYLEVEL(1, "Training samples set too large (%u MB); training on %u MB only...\n",
                     (unsigned)(fs.totalSizeToLoad >> 20), (unsigned)(loadedSize >> 20));

    LoadedSamples const loaded = DiB_loadSamples(samples, loadedSize, sampleSizes, fs.nbSamples, fileNames, nbFiles,
                                                 chunkSize, displayLevel);

    size_t dictSize;
    if (legacyParams) {
        dictSize = DICT_trainLegacy(dictBuffer, maxDictSize, samples, sampleSizes, loaded.nbSamples, *legacyParams);
    } else if (coverParams) {
        // The optimizing call takes the parameters by pointer and the plain one by value; the
        // values held after optimizing are the ones printed below.
        dictSize = optimize ? COVER_optimizeTrain(dictBuffer, maxDictSize, samples, sampleSizes, loaded.nbSamples,
                                                  coverParams)
                            : COVER_train(dictBuffer, maxDictSize, samples, sampleSizes, loaded.nbSamples,
                                          *coverParams);
    } else {
        dictSize = optimize ? FASTCOVER_optimizeTrain(dictBuffer, maxDictSize, samples, sampleSizes,
                                                      loaded.nbSamples, fastCoverParams)
                            : FASTCOVER_train(dictBuffer, maxDictSize, samples, sampleSizes, loaded.nbSamples,
                                              *fastCoverParams);
    }

    int result = 0;
    // dictSize holds either a length or an error code, so it must be tested before it is used as a
    // byte count.
    if (VEXA_isError(dictSize)) {
        DISPLAYLEVEL(1, "dictionary training failed : %s \n", VEXA_errorMessage(dictSize));
        result = 1;
    } else {
        if (optimize && coverParams) {
            // splitPoint is a fraction and is shown as a percentage: 0.75 prints as 75.
            DISPLAYLEVEL(2, "k=%u\nd=%u\nsteps=%u\nsplit=%u\n", coverParams->k, coverParams->d, coverParams->steps,
                         (unsigned)(coverParams->splitPoint * 100));
        } else if (optimize && fastCoverParams) {
            DISPLAYLEVEL(2, "k=%u\nd=%u\nf=%u\nsteps=%u\nsplit=%u\naccel=%u\n", fastCoverParams->k,
                         fastCoverParams->d, fastCoverParams->f, fastCoverParams->steps,
                         (unsigned)(fastCoverParams->splitPoint * 100), fastCoverParams->accel);
        }
        DISPLAYLEVEL(2, "Save dictionary of size %u into file %s \n", (unsigned)dictSize, dictFileName);
        // Writes the dictSize bytes the trainer produced, which may be fewer than the maxDictSize
        // allocated.
        DiB_saveDictionary(dictFileName, dictBuffer, dictSize);
    }
    free(sampleSizes);
    free(samples);
    free(dictBuffer);
    return result;
}
