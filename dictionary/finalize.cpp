/*
 * Turns raw content into a finished dictionary by compressing samples against it and deriving
 * entropy tables from the literals and sequences that result. The header, made of magic,
 * identifier, Huffman table, three FSE tables and repeat offsets, is assembled in a local buffer
 * while the content is still being read. Only then is the content moved into place and the header
 * copied in front of it. This order lets the content lie inside the output buffer, and an error
 * return leaves that buffer unwritten.
 */
#include "dictionary/finalize.h"

#include <cstdio>

#include "compress/block_dispatch.h"
#include "compress/cdict.h"
#include "compress/cctx.h"
#include "compress/compress_frame.h"
#include "compress/fse_encode.h"
#include "compress/huf_encode.h"
#include "format/xxhash.h"

namespace {

// Reads a variable called notificationLevel from the calling scope, so each function that prints
// needs one as a parameter or local.
#define DISPLAYLEVEL(l, ...)                          \
    do {                                              \
        if (notificationLevel >= (l)) {               \
            fprintf(stderr, __VA_ARGS__);             \
            fflush(stderr);                           \
        }                                             \
    } while (0)

constexpr size_t kSampleBlockMax = 131072;
constexpr VEXA_Allocator kDefaultAllocator{nullptr, nullptr, nullptr};
constexpr u32 kOffcodeMax = 30;
constexpr u32 kMatchLengthMax = 52;
constexpr u32 kLitLengthMax = 35;
constexpr u32 kOffcodeLog = 8;
constexpr u32 kMatchLengthLog = 9;
constexpr u32 kLitLengthLog = 9;
constexpr u32 kRepStart[3] = {1, 4, 8};

// The counts gathered from compressing the samples; every symbol starts at
// 1, so each table can code every value the readers accept.
struct EntropyCounts {
    u32 lit[256];
    u32 offcode[32];  // an offset field of 32 bits has codes up to 31
    u32 matchLength[kMatchLengthMax + 1];
    u32 litLength[kLitLengthMax + 1];
};

// Adds one compressed block to the running totals. Literals are counted from the store's literal
// buffer; the three code kinds arrive as two sets of counts each, which are summed.
void countSequences(EntropyCounts* counts, const VEXA_SequenceStore* seqStore) {
    for (const byte* p = seqStore->litStart; p < seqStore->lit; p++) counts->lit[*p]++;
    VEXA_SequenceCodeCounts c;
    VEXA_sequencesToCodes(seqStore, &c);
    for (u32 s = 0; s <= VEXA_OF_MAX_SYMBOL; s++) counts->offcode[s] += c.of[0][s] + c.of[1][s];
    for (u32 s = 0; s <= kMatchLengthMax; s++) counts->matchLength[s] += c.ml[0][s] + c.ml[1][s];
    for (u32 s = 0; s <= kLitLengthMax; s++) counts->litLength[s] += c.ll[0][s] + c.ll[1][s];
}

// Compresses the first block of every sample with content as a raw
// dictionary and counts what the parsers produced.
size_t gatherCounts(EntropyCounts* counts, int level, const byte* samples, const size_t* samplesSizes, u32 nbSamples,
                    const void* content, size_t contentSize, u32 notificationLevel) {
    u64 total = 0;
    for (u32 u = 0; u < nbSamples; u++) total += samplesSizes[u];
    // The divisor is at least 1, so an empty sample list gives an average of 0, which is passed on
    // below as an unknown size. Samples of 100, 200 and 600 bytes give 300.
    u64 const average = total / VEXA_MAX(nbSamples, 1u);
    VEXA_CCtxParams params;
    memset(&params, 0, sizeof(params));
    params.compressionLevel = level;
    params.cParams = VEXA_getCParams(level, average ? average : VEXA_CONTENTSIZE_UNKNOWN, contentSize,
                                     VEXA_cpMode_unspecified);
    // The content is handed over in referenced mode, so it must stay in place and unchanged until
    // the cdict is freed at the end.
    VEXA_CDict* const cdict = VEXA_createCDict(content, contentSize, VEXA_dictReferenced, VEXA_dictContent_raw,
                                               &params, kDefaultAllocator);
    VEXA_CCtx* const cctx = VEXA_createCCtx(kDefaultAllocator);
    void* const out = VEXA_Allocator_alloc(kSampleBlockMax, &kDefaultAllocator);
    size_t result = 0;
    if (cdict == nullptr || cctx == nullptr || out == nullptr) {
        DISPLAYLEVEL(1, "Not enough memory \n");
        result = VEXA_ERROR(memoryAllocation);
    } else {
        // A sample contributes at most one block, limited by the window as well: windowLog 16
        // gives 65536 bytes, windowLog 18 the full 131072.
        size_t const blockLimit = VEXA_MIN((size_t)1 << params.cParams.windowLog, kSampleBlockMax);
        size_t pos = 0;
        // pos advances in the loop header so that a sample skipped with continue still moves it;
        // otherwise all later samples would be read from the wrong place.
        for (u32 u = 0; u < nbSamples; pos += samplesSizes[u], u++) {
            VEXA_FrameParameters const noFlags{0, 0, 0};
            // A failing sample is skipped, not fatal. Even if all of them fail the function
            // returns 0, and the tables are built from the initial counts.
            if (VEXA_isError(VEXA_compressBegin_usingCDict(cctx, cdict, noFlags, VEXA_CONTENTSIZE_UNKNOWN))) {
                DISPLAYLEVEL(1, "warning : VEXA_compressBegin_usingCDict failed \n");
                continue;
            }
            size_t const size = VEXA_MIN(samplesSizes[u], blockLimit);
            // A size above the context's block size is turned into an error without calling the
            // compressor, and the sample is then skipped like any other failure.
            size_t const cSize = size > cctx->blockSize
                                     ? VEXA_ERROR(srcSizeWrong)
                                     : VEXA_compressFrameChunk(cctx, out, kSampleBlockMax, samples + pos, size, 0, 0);
            if (VEXA_isError(cSize)) {
                DISPLAYLEVEL(3, "warning : could not compress sample size %u \n", (unsigned)size);
                continue;
            }
            // The sequence store is counted only after a non-zero compressed size.
            if (cSize == 0) continue;
            countSequences(counts, &cctx->seqStore);
        }
    }
    // Shared exit for success and failed allocation, so whichever of the three was obtained is
    // released.
    VEXA_Allocator_free(out, &kDefaultAllocator);
    VEXA_freeCCtx(cctx);
    VEXA_freeCDict(cdict);
    return result;
}

u32 sum32(const u32* counts, u32 maxSymbol) {
    u32 total = 0;
    for (u32 s = 0; s <= maxSymbol; s++) total += counts[s];
    return total;
}

// Normalises one code table; prints its name on failure.
size_t normalize(i16* norm, u32 tableLog, const u32* counts, u32 maxSymbol, const char* name,
                 u32 notificationLevel) {
    // The total must cover exactly the symbols up to maxSymbol, so it is summed here from the same
    // range. The result is the table log in effect, which the caller later needs to write the
    // table.
    size_t const r = FSE_normalizeCount(norm, tableLog, counts, sum32(counts, maxSymbol), maxSymbol, 1);
    if (VEXA_isError(r)) DISPLAYLEVEL(1, "FSE_normalizeCount error with %s \n", name);
    return r;
}

}  // namespace

// The result lies between 32768 and 2147483647. It is therefore never 0, the value that requests a
// derived identifier, and equal content gives an equal identifier.
u32 DICT_deriveDictID(const void* content, size_t contentSize) {
    return (u32)(XXH64(content, contentSize) % 0x7FFF8000u) + 32768u;
}

size_t DICT_buildEntropyTables(void* dst, size_t dstCapacity, int compressionLevel, const void* samplesBuffer,
                               const size_t* samplesSizes, u32 nbSamples, const void* content, size_t contentSize,
                               u32 notificationLevel) {
    // Offsets reach at most the content plus one block; measured in 64 bits
    // so that no content size can wrap the code range.
    u32 const offcodeMax = VEXA_highbit64((u64)contentSize + kSampleBlockMax);
    // Content of 112640 bytes plus one block is 243712, whose highest bit is 17, so codes 0 to 17
    // are covered. The error is reached once the sum is 2^31 or more.
    if (offcodeMax > kOffcodeMax) return VEXA_ERROR(dictionaryCreationFailed);

    EntropyCounts counts;
    for (u32& c : counts.lit) c = 1;
    memset(counts.offcode, 0, sizeof(counts.offcode));
    // Codes above offcodeMax start at 0, unlike the other tables, where each symbol starts at 1.
    // Normalisation stops at offcodeMax and does not look at them.
    for (u32 s = 0; s <= offcodeMax; s++) counts.offcode[s] = 1;
    for (u32& c : counts.matchLength) c = 1;
    for (u32& c : counts.litLength) c = 1;
    int const level = compressionLevel ? compressionLevel : VEXA_CLEVEL_DEFAULT;

    size_t const gathered = gatherCounts(&counts, level, (const byte*)samplesBuffer, samplesSizes, nbSamples, content,
                                         contentSize, notificationLevel);
    if (VEXA_isError(gathered)) return gathered;

    if (notificationLevel >= 4) {
        DISPLAYLEVEL(4, "Offset Code Frequencies : \n");
        for (u32 s = 0; s <= offcodeMax; s++) DISPLAYLEVEL(4, "%2u :%7u \n", s, counts.offcode[s]);
    }

    HUF_CTable hufTable[HUF_CTABLE_SIZE_U64];
    alignas(8) byte hufWorkspace[HUF_BUILD_CTABLE_WORKSPACE_SIZE];
    size_t maxNbBits = HUF_buildCTable(hufTable, counts.lit, 255, HUF_TABLELOG_DEFAULT, hufWorkspace,
                                       sizeof(hufWorkspace));
    if (VEXA_isError(maxNbBits)) {
        DISPLAYLEVEL(1, " HUF_buildCTable error \n");
        return maxNbBits;
    }
    // All 256 literals have a non-zero count, so a longest code of 8 bits means each code is
    // exactly 8 bits and the table saves nothing over raw bytes.
    if (maxNbBits == 8) {
        DISPLAYLEVEL(2, "warning : pathological dataset : literals are not compressible : samples are noisy or too "
                        "regular \n");
        // Replaces the counts with a nearly flat set that adds up to 512: 4 of 512 gives symbol 0
        // a 7-bit code, a count of 2 gives 8 bits and a count of 1 gives 9. The lengths now
        // differ, and the longest is 9.
        counts.lit[0] = 4;
        for (u32 s = 1; s < 253; s++) counts.lit[s] = 2;
        counts.lit[253] = counts.lit[254] = 1;
        counts.lit[255] = 2;
        maxNbBits = HUF_buildCTable(hufTable, counts.lit, 255, HUF_TABLELOG_DEFAULT, hufWorkspace,
                                    sizeof(hufWorkspace));
        if (VEXA_isError(maxNbBits)) {
            DISPLAYLEVEL(1, " HUF_buildCTable error \n");
            return maxNbBits;
        }
    }
    u32 const huffLog = (u32)maxNbBits;

    // Zero-filled because only entries up to offcodeMax are set by normalisation, while the table
    // is written out to kOffcodeMax.
    i16 offcodeNCount[kOffcodeMax + 1] = {};
    i16 matchLengthNCount[kMatchLengthMax + 1] = {};
    i16 litLengthNCount[kLitLengthMax + 1] = {};
    size_t const ofLog =
        normalize(offcodeNCount, kOffcodeLog, counts.offcode, offcodeMax, "offcodeCount", notificationLevel);
    if (VEXA_isError(ofLog)) return ofLog;
    size_t const mlLog = normalize(matchLengthNCount, kMatchLengthLog, counts.matchLength, kMatchLengthMax,
                                   "matchLengthCount", notificationLevel);
    if (VEXA_isError(mlLog)) return mlLog;
    size_t const llLog = normalize(litLengthNCount, kLitLengthLog, counts.litLength, kLitLengthMax, "litLengthCount",
                                   notificationLevel);
    if (VEXA_isError(llLog)) return llLog;

    // Only now is dst written: it may overlap the content read above.
    byte* const ostart = (byte*)dst;
    byte* op = ostart;
    byte* const oend = ostart + dstCapacity;
    alignas(8) byte writeWorkspace[HUF_WRITE_CTABLE_WORKSPACE_SIZE];
    size_t const hufSize = HUF_writeCTable(op, dstCapacity, hufTable, 255, huffLog, writeWorkspace,
                                           sizeof(writeWorkspace));
    if (VEXA_isError(hufSize)) {
        DISPLAYLEVEL(1, "HUF_writeCTable error \n");
        return hufSize;
    }
    op += hufSize;

    struct CountHeader {
        const i16* norm;
        u32 maxSymbol;
        size_t tableLog;
        const char* name;
    };
    CountHeader const headers[3] = {{offcodeNCount, kOffcodeMax, ofLog, "offcodeNCount"},
                                    {matchLengthNCount, kMatchLengthMax, mlLog, "matchLengthNCount"},
                                    {litLengthNCount, kLitLengthMax, llLog, "litlengthNCount"}};
    // The order of offset, match length and literal length is part of the dictionary layout, so
    // the array must not be rearranged.
    for (const CountHeader& h : headers) {
        size_t const size = FSE_writeNCount(op, (size_t)(oend - op), h.norm, h.maxSymbol, (unsigned)h.tableLog);
        if (VEXA_isError(size)) {
            DISPLAYLEVEL(1, "FSE_writeNCount error with %s \n", h.name);
            return size;
        }
        op += size;
    }

    // Three repeat offsets of 4 bytes each.
    if ((size_t)(oend - op) < 12) {
        DISPLAYLEVEL(1, "not enough space to write RepOffsets \n");
        return VEXA_ERROR(dstSizeTooSmall);
    }
    for (u32 r : kRepStart) {
        MEM_write32(op, r);
        op += 4;
    }
    return (size_t)(op - ostart);
}

size_t DICT_finalizeDictionary(void* dictBuffer, size_t dictBufferCapacity, const void* content, size_t contentSize,
                               const void* samplesBuffer, const size_t* samplesSizes, u32 nbSamples,
                               DICT_Params params) {
    u32 const notificationLevel = params.notificationLevel;
    int const level = params.compressionLevel ? params.compressionLevel : VEXA_CLEVEL_DEFAULT;
    // The first test also guarantees room for the largest header, 8 + 248 bytes, so the
    // subtraction that trims the content below cannot wrap.
    if (dictBufferCapacity < DICT_HEADER_MAX || dictBufferCapacity < contentSize) return VEXA_ERROR(dstSizeTooSmall);

    byte header[DICT_HEADER_MAX];
    MEM_write32(header, VEXA_MAGIC_DICTIONARY);
    // Derived from the content as passed in, before any trimming or padding, so it can differ from
    // a hash of the bytes finally stored.
    MEM_write32(header + 4, params.dictID ? params.dictID : DICT_deriveDictID(content, contentSize));

    // Blanks a progress line by overwriting it with 70 spaces.
    DISPLAYLEVEL(2, "\r%70s\r", "");
    DISPLAYLEVEL(2, "statistics ... \n");
    size_t const eSize = DICT_buildEntropyTables(header + 8, DICT_ENTROPY_SECTION_MAX, level, samplesBuffer,
                                                 samplesSizes, nbSamples, content, contentSize, notificationLevel);
    if (VEXA_isError(eSize)) return eSize;
    size_t const hSize = 8 + eSize;

    // The content keeps its first bytes when it does not fit beside the header.
    if (hSize + contentSize > dictBufferCapacity) contentSize = dictBufferCapacity - hSize;
    size_t fill = 0;
    // Short content is padded in front with zeros: 3 bytes get a fill of 5. Trimming can lead here
    // too: with capacity 256 and a 252-byte header, 4 bytes are left, and since 252 + 8 exceeds
    // 256 the call fails.
    if (contentSize < DICT_CONTENT_MIN) {
        fill = DICT_CONTENT_MIN - contentSize;
        if (hSize + DICT_CONTENT_MIN > dictBufferCapacity) return VEXA_ERROR(dstSizeTooSmall);
    }
    byte* const out = (byte*)dictBuffer;
    // Has to come before the header and fill are written, as those could overwrite content lying
    // in the same buffer. Source and target may overlap, hence memmove.
    if (contentSize) memmove(out + hSize + fill, content, contentSize);
    memcpy(out, header, hSize);
    memset(out + hSize, 0, fill);
    return hSize + fill + contentSize;
}
