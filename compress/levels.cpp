// Level tables and the choice of compression parameters for a frame or a
// dictionary: table and row from the level and the sizes, then the shrink
// of window and tables to what the source can use.
#include "compress/compress_internal.h"

// One table per class of reference size, so that a small input never pays
// for a large window or large tables.  Row 0 is the base of the negative
// levels; level 0 means the default level and is never looked up as such.
// Columns: windowLog, chainLog, hashLog, searchLog, minMatch, targetLength,
// strategy.
const VEXA_CompressionParameters VEXA_defaultCParameters[4][VEXA_CLEVEL_MAX + 1] = {
    {
        // Reference size above 256 KiB, or unknown.
        {19, 12, 13, 1, 6, 1, VEXA_fast},  // level 0
        {19, 13, 14, 1, 7, 0, VEXA_fast},  // level 1
        {20, 15, 16, 1, 6, 0, VEXA_fast},  // level 2
        {21, 16, 17, 1, 5, 0, VEXA_dfast},  // level 3
        {21, 18, 18, 1, 5, 0, VEXA_dfast},  // level 4
        {21, 18, 19, 3, 5, 2, VEXA_greedy},  // level 5
        {21, 18, 19, 3, 5, 4, VEXA_lazy},  // level 6
        {21, 19, 20, 4, 5, 8, VEXA_lazy},  // level 7
        {21, 19, 20, 4, 5, 16, VEXA_lazy2},  // level 8
        {22, 20, 21, 4, 5, 16, VEXA_lazy2},  // level 9
        {22, 21, 22, 5, 5, 16, VEXA_lazy2},  // level 10
        {22, 21, 22, 6, 5, 16, VEXA_lazy2},  // level 11
        {22, 22, 23, 6, 5, 32, VEXA_lazy2},  // level 12
        {22, 22, 22, 4, 5, 32, VEXA_btlazy2},  // level 13
        {22, 22, 23, 5, 5, 32, VEXA_btlazy2},  // level 14
        {22, 23, 23, 6, 5, 32, VEXA_btlazy2},  // level 15
        {22, 22, 22, 5, 5, 48, VEXA_btopt},  // level 16
        {23, 23, 22, 5, 4, 64, VEXA_btopt},  // level 17
        {23, 23, 22, 6, 3, 64, VEXA_btultra},  // level 18
        {23, 24, 22, 7, 3, 256, VEXA_btultra2},  // level 19
        {25, 25, 23, 7, 3, 256, VEXA_btultra2},  // level 20
        {26, 26, 24, 7, 3, 512, VEXA_btultra2},  // level 21
        {27, 27, 25, 9, 3, 999, VEXA_btultra2},  // level 22
    },
    {
        // Reference size above 128 KiB, at most 256 KiB.
        {18, 12, 13, 1, 5, 1, VEXA_fast},  // level 0
        {18, 13, 14, 1, 6, 0, VEXA_fast},  // level 1
        {18, 14, 14, 1, 5, 0, VEXA_dfast},  // level 2
        {18, 16, 16, 1, 4, 0, VEXA_dfast},  // level 3
        {18, 16, 17, 3, 5, 2, VEXA_greedy},  // level 4
        {18, 17, 18, 5, 5, 2, VEXA_greedy},  // level 5
        {18, 18, 19, 3, 5, 4, VEXA_lazy},  // level 6
        {18, 18, 19, 4, 4, 4, VEXA_lazy},  // level 7
        {18, 18, 19, 4, 4, 8, VEXA_lazy2},  // level 8
        {18, 18, 19, 5, 4, 8, VEXA_lazy2},  // level 9
        {18, 18, 19, 6, 4, 8, VEXA_lazy2},  // level 10
        {18, 18, 19, 5, 4, 12, VEXA_btlazy2},  // level 11
        {18, 19, 19, 7, 4, 12, VEXA_btlazy2},  // level 12
        {18, 18, 19, 4, 4, 16, VEXA_btopt},  // level 13
        {18, 18, 19, 4, 3, 32, VEXA_btopt},  // level 14
        {18, 18, 19, 6, 3, 128, VEXA_btopt},  // level 15
        {18, 19, 19, 6, 3, 128, VEXA_btultra},  // level 16
        {18, 19, 19, 8, 3, 256, VEXA_btultra},  // level 17
        {18, 19, 19, 6, 3, 128, VEXA_btultra2},  // level 18
        {18, 19, 19, 8, 3, 256, VEXA_btultra2},  // level 19
        {18, 19, 19, 10, 3, 512, VEXA_btultra2},  // level 20
        {18, 19, 19, 12, 3, 512, VEXA_btultra2},  // level 21
        {18, 19, 19, 13, 3, 999, VEXA_btultra2},  // level 22
    },
    {
        // Reference size above 16 KiB, at most 128 KiB.
        {17, 12, 12, 1, 5, 1, VEXA_fast},  // level 0
        {17, 12, 13, 1, 6, 0, VEXA_fast},  // level 1
        {17, 13, 15, 1, 5, 0, VEXA_fast},  // level 2
        {17, 15, 16, 2, 5, 0, VEXA_dfast},  // level 3
        {17, 17, 17, 2, 4, 0, VEXA_dfast},  // level 4
        {17, 16, 17, 3, 4, 2, VEXA_greedy},  // level 5
        {17, 16, 17, 3, 4, 4, VEXA_lazy},  // level 6
        {17, 16, 17, 3, 4, 8, VEXA_lazy2},  // level 7
        {17, 16, 17, 4, 4, 8, VEXA_lazy2},  // level 8
        {17, 16, 17, 5, 4, 8, VEXA_lazy2},  // level 9
        {17, 16, 17, 6, 4, 8, VEXA_lazy2},  // level 10
        {17, 17, 17, 5, 4, 8, VEXA_btlazy2},  // level 11
        {17, 18, 17, 7, 4, 12, VEXA_btlazy2},  // level 12
        {17, 18, 17, 3, 4, 12, VEXA_btopt},  // level 13
        {17, 18, 17, 4, 3, 32, VEXA_btopt},  // level 14
        {17, 18, 17, 6, 3, 256, VEXA_btopt},  // level 15
        {17, 18, 17, 6, 3, 128, VEXA_btultra},  // level 16
        {17, 18, 17, 8, 3, 256, VEXA_btultra},  // level 17
        {17, 18, 17, 10, 3, 512, VEXA_btultra},  // level 18
        {17, 18, 17, 5, 3, 256, VEXA_btultra2},  // level 19
        {17, 18, 17, 7, 3, 512, VEXA_btultra2},  // level 20
        {17, 18, 17, 9, 3, 512, VEXA_btultra2},  // level 21
        {17, 18, 17, 11, 3, 999, VEXA_btultra2},  // level 22
    },
    {
        // Reference size at most 16 KiB.
        {14, 12, 13, 1, 5, 1, VEXA_fast},  // level 0
        {14, 14, 15, 1, 5, 0, VEXA_fast},  // level 1
        {14, 14, 15, 1, 4, 0, VEXA_fast},  // level 2
        {14, 14, 15, 2, 4, 0, VEXA_dfast},  // level 3
        {14, 14, 14, 4, 4, 2, VEXA_greedy},  // level 4
        {14, 14, 14, 3, 4, 4, VEXA_lazy},  // level 5
        {14, 14, 14, 4, 4, 8, VEXA_lazy2},  // level 6
        {14, 14, 14, 6, 4, 8, VEXA_lazy2},  // level 7
        {14, 14, 14, 8, 4, 8, VEXA_lazy2},  // level 8
        {14, 15, 14, 5, 4, 8, VEXA_btlazy2},  // level 9
        {14, 15, 14, 9, 4, 8, VEXA_btlazy2},  // level 10
        {14, 15, 14, 3, 4, 12, VEXA_btopt},  // level 11
        {14, 15, 14, 4, 3, 24, VEXA_btopt},  // level 12
        {14, 15, 14, 5, 3, 32, VEXA_btultra},  // level 13
        {14, 15, 15, 6, 3, 64, VEXA_btultra},  // level 14
        {14, 15, 15, 7, 3, 256, VEXA_btultra},  // level 15
        {14, 15, 15, 5, 3, 48, VEXA_btultra2},  // level 16
        {14, 15, 15, 6, 3, 128, VEXA_btultra2},  // level 17
        {14, 15, 15, 7, 3, 256, VEXA_btultra2},  // level 18
        {14, 15, 15, 8, 3, 256, VEXA_btultra2},  // level 19
        {14, 15, 15, 8, 3, 512, VEXA_btultra2},  // level 20
        {14, 15, 15, 9, 3, 512, VEXA_btultra2},  // level 21
        {14, 15, 15, 10, 3, 999, VEXA_btultra2},  // level 22
    },
};

namespace {

constexpr u64 kUnknownSize = VEXA_CONTENTSIZE_UNKNOWN;
// Sizes up to this keep source + dictionary below 2^31 in the window shrink.
constexpr u64 kMaxShrinkableSize = (1ull << 30) - 1;
// Smallest source log: tables below 2^6 entries are not worth the bookkeeping.
constexpr u32 kMinSourceLog = 6;
// An unknown source with a dictionary is assumed to be small: the
// dictionary plus 500 bytes selects the table ...
constexpr u64 kUnknownWithDictExtra = 499;
// ... and a dictionary's own parameters are shrunk as if for 513 bytes.
constexpr u64 kCDictAssumedSrcSize = 513;

u64 addSaturated(u64 a, u64 b) { return a > ~0ull - b ? ~0ull : a + b; }

// Smallest n with 2^n >= x.
u32 ceilLog2(u64 x) { return x <= 1 ? 0 : VEXA_highbit64(x - 1) + 1; }

// The log of the history a match finder can reach: the window, widened by a
// dictionary that lies in front of it unless the window already covers
// source and dictionary together.
u32 dictAndWindowLog(u32 windowLog, u64 srcSize, u64 dictSize) {
    if (dictSize == 0) return windowLog;
    if (windowLog >= 64) return windowLog;
    u64 const windowSize = 1ull << windowLog;
    if (windowSize >= addSaturated(srcSize, dictSize)) return windowLog;
    u64 const windowAndDict = addSaturated(windowSize, dictSize);
    if (windowAndDict > 2147483647ull) return VEXA_WINDOWLOG_MAX;
    return ceilLog2(windowAndDict);
}

VEXA_CompressionParameters adjust(VEXA_CompressionParameters cp, u64 srcSize, u64 dictSize, VEXA_CParamMode mode) {
    if (mode == VEXA_cpMode_attach) dictSize = 0;
    if (mode == VEXA_cpMode_makeCDict && dictSize != 0 && srcSize == kUnknownSize) srcSize = kCDictAssumedSrcSize;

    if (srcSize <= kMaxShrinkableSize && dictSize <= kMaxShrinkableSize) {
        u64 const total = srcSize + dictSize;
        u32 const srcLog = total <= 63 ? kMinSourceLog : ceilLog2(total);
        if (cp.windowLog > srcLog) cp.windowLog = srcLog;
    }
    if (srcSize != kUnknownSize) {
        u32 const log = dictAndWindowLog(cp.windowLog, srcSize, dictSize);
        if (cp.hashLog > log + 1) cp.hashLog = log + 1;
        // A binary tree stores two entries per position.
        u32 const btScale = cp.strategy >= VEXA_btlazy2;
        if (cp.chainLog > log + btScale) cp.chainLog = log + btScale;
    }
    // The floor comes last, so the table caps above follow the shrunken window.
    if (cp.windowLog < VEXA_WINDOWLOG_MIN) cp.windowLog = VEXA_WINDOWLOG_MIN;
    return cp;
}

}  // namespace

VEXA_CompressionParameters VEXA_getCParams(int compressionLevel, unsigned long long srcSize,
                                           unsigned long long dictSize, VEXA_CParamMode mode) {
    u64 reference;
    if (mode == VEXA_cpMode_attach) {
        reference = srcSize;  // an attached dictionary costs nothing per frame
    } else if (srcSize != kUnknownSize) {
        reference = addSaturated(srcSize, dictSize);
    } else if (dictSize != 0) {
        reference = addSaturated(dictSize, kUnknownWithDictExtra);
    } else {
        reference = kUnknownSize;
    }
    unsigned const table = (reference <= 262144) + (reference <= 131072) + (reference <= 16384);

    int row = compressionLevel;
    if (row == 0) row = VEXA_CLEVEL_DEFAULT;
    if (row < 0) row = 0;
    if (row > VEXA_CLEVEL_MAX) row = VEXA_CLEVEL_MAX;
    VEXA_CompressionParameters cp = VEXA_defaultCParameters[table][row];

    if (compressionLevel < 0) {
        // Negative levels speed up the fast strategy through its step acceleration.
        i64 const acceleration = -(i64)compressionLevel;
        cp.targetLength = (u32)VEXA_MIN(acceleration, (i64)VEXA_TARGETLENGTH_MAX);
    }
    return adjust(cp, srcSize, dictSize, mode);
}

VEXA_CompressionParameters VEXA_adjustCParams(VEXA_CompressionParameters* cParams, unsigned long long srcSize,
                                              unsigned long long dictSize, VEXA_CParamMode mode) {
    if (cParams == nullptr) return VEXA_CompressionParameters{};
    *cParams = adjust(*cParams, srcSize, dictSize, mode);
    return *cParams;
}

void VEXA_overrideCParams(VEXA_CompressionParameters* cp, const VEXA_CompressionParameters* requested) {
    const VEXA_CompressionParameters& req = *requested;
    if (req.windowLog) cp->windowLog = req.windowLog;
    if (req.chainLog) cp->chainLog = req.chainLog;
    if (req.hashLog) cp->hashLog = req.hashLog;
    if (req.searchLog) cp->searchLog = req.searchLog;
    if (req.minMatch) cp->minMatch = req.minMatch;
    if (req.targetLength) cp->targetLength = req.targetLength;
    if (req.strategy) cp->strategy = req.strategy;
}

VEXA_CompressionParameters VEXA_resolveCParams(const VEXA_CCtxParams* params, u64 srcSize, size_t dictSize,
                                               VEXA_CParamMode mode) {
    if (srcSize == kUnknownSize && params->srcSizeHint > 0) srcSize = (u64)params->srcSizeHint;

    VEXA_CompressionParameters cp = VEXA_getCParams(params->compressionLevel, srcSize, dictSize, mode);
    // Long-distance matching is only worth it with a long window.
    if (params->ldmParams.enable == VEXA_switch_on) cp.windowLog = VEXA_WINDOWLOG_LIMIT_DEFAULT;

    VEXA_overrideCParams(&cp, &params->cParams);

    // Explicit values are shrunk for small sources too.
    return adjust(cp, srcSize, dictSize, mode);
}
