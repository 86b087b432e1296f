/*
 * Decides whether a parsed block is cheaper as several smaller blocks, and writes the result. A
 * search halves the sequence range again and again, comparing the estimated size of the whole with
 * that of its halves; the estimates build real entropy statistics against the previous block's
 * tables. Each chosen range is then viewed as a store of its own and compressed in order. Two
 * offset histories run alongside, one for the decoder and one for the parser, because a partition
 * stored raw or as a run advances only the second. The estimates overwrite nextCBlock's entropy
 * tables and the shared workspace, so nothing may be kept there across them.
 */
#include "compress/block_split.h"

#include "compress/block_compress.h"
#include "compress/block_dispatch.h"
#include "compress/fse_encode.h"
#include "compress/hist.h"
#include "compress/huf_encode.h"
#include "format/decompress_internal.h"

namespace {

// Counts of one code stream take the first kMaxCodes words of the workspace, and scratch space
// follows them.
constexpr u32 kMaxCodes = VEXA_ML_MAX_SYMBOL + 1;
constexpr size_t kMinRangeSeqs = 300;  // ranges below this are not searched

// Histogram of the literals in workspace; the largest count or an error.
size_t literalHistogram(u32* count, unsigned* maxSymbol, const byte* lit, size_t litSize, u32* histWorkspace) {
    *maxSymbol = 255;
    return litSize < 1500 ? VEXA_histogramSimple(count, maxSymbol, lit, litSize)
                          : VEXA_histogram4Tables(count, maxSymbol, lit, litSize, 0, histWorkspace);
}

// Laid over the context's entropy workspace. The counts must outlive each step, whereas the
// scratch areas are needed one after another and can share memory.
struct LiteralWorkspace {
    u32 count[256];
    union {
        u32 histogram[VEXA_HISTOGRAM_WORKSPACE_U32];
        byte build[HUF_BUILD_CTABLE_WORKSPACE_SIZE];
        byte write[HUF_WRITE_CTABLE_WORKSPACE_SIZE];
    } shared;
};
VEXA_STATIC_ASSERT(sizeof(LiteralWorkspace) <= VEXA_ENTROPY_WORKSPACE_SIZE);

// Carries the old table forward, so that a block without a new table still leaves the following
// one something to reuse.
void keepPreviousHuffman(const VEXA_EntropyTables* prev, VEXA_EntropyTables* next) {
    memcpy(next->hufCTable, prev->hufCTable, sizeof(prev->hufCTable));
    next->hufRepeatMode = prev->hufRepeatMode;
}

size_t buildLiteralStatistics(const byte* lit, size_t litSize, const VEXA_EntropyTables* prev,
                              VEXA_EntropyTables* next, const VEXA_CCtxParams* params,
                              VEXA_EntropyStatistics* stats, LiteralWorkspace* ws) {
    VEXA_Strategy const strategy = (VEXA_Strategy)params->cParams.strategy;
    keepPreviousHuffman(prev, next);
    // Predefined stands for literals stored as they are; each early return below that sets no
    // other type means this.
    stats->literalsType = VEXA_encoding_predefined;
    stats->huffmanDescriptionSize = 0;
    if (VEXA_literalsCompressionDisabled(params, strategy)) return 0;
    // A table already known to be valid costs no description, so far fewer literals are worth
    // trying.
    size_t const minLitSize = prev->hufRepeatMode == VEXA_repeat_valid ? 6 : 63;
    if (litSize <= minLitSize) return 0;

    unsigned maxSymbol;
    size_t const largest = literalHistogram(ws->count, &maxSymbol, lit, litSize, ws->shared.histogram);
    if (VEXA_isError(largest)) return largest;
    if (largest == litSize) {
        stats->literalsType = VEXA_encoding_rle;
        return 0;
    }
    // A nearly flat histogram will not shrink. For 1280 literals the limit is 10 + 4, so a most
    // frequent byte seen 14 times or less ends the attempt.
    if (largest <= (litSize >> 7) + 4) return 0;

    VEXA_TableRepeatMode repeat = prev->hufRepeatMode;
    // A table marked for checking may have no code for some byte present here, and is then ruled
    // out for reuse.
    if (repeat == VEXA_repeat_check && !HUF_validateCTable(prev->hufCTable, ws->count, maxSymbol))
        repeat = VEXA_repeat_none;

    // The previous table was copied in above; its entries beyond maxSymbol must not survive in the
    // new one.
    memset(next->hufCTable, 0, sizeof(next->hufCTable));
    unsigned const tableLog = HUF_optimalTableLog(HUF_TABLELOG_DEFAULT, litSize, maxSymbol);
    size_t const maxBits =
        HUF_buildCTable(next->hufCTable, ws->count, maxSymbol, tableLog, ws->shared.build, sizeof(ws->shared.build));
    if (VEXA_isError(maxBits)) return maxBits;
    size_t const newSize = HUF_estimateCompressedSize(next->hufCTable, ws->count, maxSymbol);
    size_t const descSize = HUF_writeCTable(stats->huffmanDescription, sizeof(stats->huffmanDescription),
                                            next->hufCTable, maxSymbol, (unsigned)maxBits, ws->shared.write,
                                            sizeof(ws->shared.write));
    if (repeat != VEXA_repeat_none) {
        size_t const oldSize = HUF_estimateCompressedSize(prev->hufCTable, ws->count, maxSymbol);
        // Reuse wins ties, and also wins if the new description failed or nearly fills the
        // literals' own size. With old size 500, new size 460 and a 50-byte description, 500 <=
        // 510 keeps the old table. Building has overwritten next by now, hence the copy back.
        if (oldSize < litSize &&
            (VEXA_isError(descSize) || oldSize <= newSize + descSize || descSize + 12 >= litSize)) {
            stats->literalsType = VEXA_encoding_repeat;
            keepPreviousHuffman(prev, next);
            return 0;
        }
    }
    if (VEXA_isError(descSize)) return descSize;
    // No gain, so the literals stay raw and the unused new table must not pass to the next block.
    if (newSize + descSize >= litSize) {
        keepPreviousHuffman(prev, next);
        return 0;
    }
    stats->literalsType = VEXA_encoding_compressed;
    // The table was built from this block's bytes only, so a later block has to check it before
    // reuse.
    next->hufRepeatMode = VEXA_repeat_check;
    stats->huffmanDescriptionSize = descSize;
    return 0;
}

size_t literalBytes(const VEXA_SequenceStore* seqStore, size_t s, size_t e) {
    size_t total = 0;
    for (size_t i = s; i < e; i++) total += seqStore->sequencesStart[i].litLength;
    // Lengths are stored in 16 bits and one sequence per store may exceed them. A literal length
    // of 65540 is stored as 4, and the 65536 is added back here.
    if (seqStore->longLengthType == VEXA_longLength_literal && seqStore->longLengthPos >= s &&
        seqStore->longLengthPos < e)
        total += 65536;
    return total;
}

size_t storeNbSeq(const VEXA_SequenceStore* seqStore) {
    return (size_t)(seqStore->sequences - seqStore->sequencesStart);
}

// Estimated bytes of a block made of the store, header included, or an error.
size_t estimateChunkSize(VEXA_CCtx* cctx, const VEXA_SequenceStore* seqStore) {
    VEXA_EntropyStatistics* const stats = &cctx->blockSplitState.entropyStats;
    size_t const r = VEXA_buildEntropyStatistics(seqStore, cctx->prevCBlock, cctx->nextCBlock, &cctx->appliedParams,
                                                 stats, cctx->entropyWorkspace, VEXA_ENTROPY_WORKSPACE_SIZE);
    if (VEXA_isError(r)) return r;
    const VEXA_EntropyTables* const next = &cctx->nextCBlock->entropy;
    size_t const litSize = (size_t)(seqStore->lit - seqStore->litStart);
    size_t total = 0;
    switch (stats->literalsType) {
        case VEXA_encoding_predefined: total += litSize; break;
        case VEXA_encoding_rle: total += 1; break;
        default: {
            // Choosing the sequence tables has used this workspace since the literals were
            // counted, so they are counted again.
            LiteralWorkspace* const ws = (LiteralWorkspace*)cctx->entropyWorkspace;
            unsigned maxSymbol;
            size_t const largest =
                literalHistogram(ws->count, &maxSymbol, seqStore->litStart, litSize, ws->shared.histogram);
            // For a repeat, next holds a copy of the previous table, so one expression serves both
            // types.
            total += VEXA_isError(largest) ? litSize : HUF_estimateCompressedSize(next->hufCTable, ws->count, maxSymbol);
            if (stats->literalsType == VEXA_encoding_compressed) total += stats->huffmanDescriptionSize;
            if (litSize >= 256) total += 6;
            // With the line above, 1000 literals add 6 + 3 bytes and 20000 add 6 + 5.
            total += 3 + (litSize >= 1024) + (litSize >= 16384);
            break;
        }
    }
    size_t const nbSeq = storeNbSeq(seqStore);
    u32* const ws = cctx->entropyWorkspace;
    // Offsets pass no extra-bits table, because an offset code is itself its number of extra bits.
    total += VEXA_estimateSymbolStreamSize(stats->ofType, seqStore->ofCode, nbSeq, VEXA_OF_MAX_SYMBOL,
                                           next->offcodeCTable, nullptr, VEXA_offsetDefaultNorm,
                                           VEXA_OF_DEFAULT_TABLELOG, VEXA_OF_MAX_SYMBOL, ws);
    total += VEXA_estimateSymbolStreamSize(stats->llType, seqStore->llCode, nbSeq, VEXA_LL_MAX_SYMBOL,
                                           next->litlengthCTable, VEXA_litLengthExtraBits, VEXA_litLengthDefaultNorm,
                                           VEXA_LL_DEFAULT_TABLELOG, VEXA_LL_MAX_SYMBOL, ws);
    total += VEXA_estimateSymbolStreamSize(stats->mlType, seqStore->mlCode, nbSeq, VEXA_ML_MAX_SYMBOL,
                                           next->matchlengthCTable, VEXA_matchLengthExtraBits,
                                           VEXA_matchLengthDefaultNorm, VEXA_ML_DEFAULT_TABLELOG, VEXA_ML_MAX_SYMBOL,
                                           ws);
    total += stats->tableDescriptionsSize;
    total += 2 + (nbSeq >= 128) + (nbSeq >= 32512);
    return total + VEXA_BLOCK_HEADER_SIZE;
}

// points is borrowed from the split state and needs one slot beyond the split limit for the
// closing sequence count.
struct SplitList {
    u32* points;
    size_t count;
};

// Records split points of [a, b) in increasing order. Points beyond the
// list's capacity are dropped (their neighbours merge), so the block's
// sequence count always finds its slot.
// An estimate depends only on the range and the previous block's state, so
// a half's estimate serves again when that half is examined as a whole
// (known; kUnknown at the top).
constexpr size_t kUnknown = (size_t)-1;

// Recurses into the left half and loops on the right one. The views in the split state are
// overwritten by the recursion; only the sizes held in locals survive it.
void searchBlockSplits(SplitList* list, size_t a, size_t b, VEXA_CCtx* cctx, const VEXA_SequenceStore* seqStore,
                       size_t known) {
    VEXA_BlockSplitState* const bs = &cctx->blockSplitState;
    while (b - a >= kMinRangeSeqs && list->count < VEXA_MAX_SPLIT_POINTS) {
        size_t const mid = (a + b) / 2;
        size_t whole = known;
        if (whole == kUnknown) {
            VEXA_sliceSequenceStore(&bs->rangeStore, seqStore, a, b);
            whole = estimateChunkSize(cctx, &bs->rangeStore);
        }
        VEXA_sliceSequenceStore(&bs->firstHalfStore, seqStore, a, mid);
        VEXA_sliceSequenceStore(&bs->secondHalfStore, seqStore, mid, b);
        size_t const first = estimateChunkSize(cctx, &bs->firstHalfStore);
        size_t const second = estimateChunkSize(cctx, &bs->secondHalfStore);
        // A failed estimate only ends the search of this range. Points already recorded stay, and
        // the range is written unsplit.
        if (VEXA_isError(whole) || VEXA_isError(first) || VEXA_isError(second)) return;
        // A split must save bytes: halves of 400 and 600 against a whole of 1000 stay together.
        if (first + second >= whole) return;
        searchBlockSplits(list, a, mid, cctx, seqStore, first);
        // The left half may have filled the list in the meantime, so the count is tested again.
        if (list->count < VEXA_MAX_SPLIT_POINTS) list->points[list->count++] = (u32)mid;
        a = mid;
        known = second;
    }
}

// One partition (or the whole block) with its 3-byte header.
size_t compressSeqStorePartition(VEXA_CCtx* cctx, VEXA_SequenceStore* seqStore, VEXA_RepOffsets* dRep,
                                 VEXA_RepOffsets* cRep, byte* dst, size_t dstCapacity, const byte* src,
                                 size_t srcSize, u32 lastBlock, int isPartition) {
    // Raw and run blocks carry no sequences, so the decoder's history does not move on them and is
    // put back to this value.
    VEXA_RepOffsets const dRepOriginal = *dRep;
    // Must come before the body is compressed, since it rewrites the offsets about to be coded.
    if (isPartition) VEXA_resolveRepeatCodes(seqStore, dRep, cRep);
    if (dstCapacity < VEXA_BLOCK_HEADER_SIZE) return VEXA_ERROR(dstSizeTooSmall);
    size_t b = VEXA_compressSeqStoreBody(cctx, seqStore, dst + VEXA_BLOCK_HEADER_SIZE,
                                         dstCapacity - VEXA_BLOCK_HEADER_SIZE, srcSize);
    if (VEXA_isError(b)) return b;
    // Only a very small result can come from a run, so the scan of the source is skipped for the
    // rest. The body already written is then overwritten.
    if (!cctx->isFirstBlock && b <= 24 && VEXA_isSingleByteRun(src, srcSize)) b = 1;
    size_t written;
    if (b == 0) {
        if (dstCapacity < srcSize + VEXA_BLOCK_HEADER_SIZE) return VEXA_ERROR(dstSizeTooSmall);
        // The header holds the last-block flag in bit 0, the type from bit 1 and the size from bit
        // 3, so 1000 bytes add 8000. Raw and run blocks give the source size, compressed ones the
        // body size.
        MEM_write24(dst, lastBlock + ((u32)VEXA_block_raw << 1) + (u32)(srcSize << 3));
        memcpy(dst + VEXA_BLOCK_HEADER_SIZE, src, srcSize);
        *dRep = dRepOriginal;
        written = srcSize + VEXA_BLOCK_HEADER_SIZE;
    } else if (b == 1) {
        if (dstCapacity <= VEXA_BLOCK_HEADER_SIZE) return VEXA_ERROR(dstSizeTooSmall);
        MEM_write24(dst, lastBlock + ((u32)VEXA_block_rle << 1) + (u32)(srcSize << 3));
        dst[VEXA_BLOCK_HEADER_SIZE] = src[0];
        *dRep = dRepOriginal;
        written = VEXA_BLOCK_HEADER_SIZE + 1;
    } else {
        // Only a compressed block makes its tables the new reference. After a raw or run block the
        // old state stays, and the next partition overwrites nextCBlock.
        VEXA_BlockEntropyState* const tmp = cctx->prevCBlock;
        cctx->prevCBlock = cctx->nextCBlock;
        cctx->nextCBlock = tmp;
        MEM_write24(dst, lastBlock + ((u32)VEXA_block_compressed << 1) + (u32)(b << 3));
        written = b + VEXA_BLOCK_HEADER_SIZE;
    }
    // Follows the swap, so it acts on the state the next block will read. That block may hold
    // offset codes this table lacks and must check it first.
    if (cctx->prevCBlock->entropy.offcodeRepeatMode == VEXA_repeat_valid)
        cctx->prevCBlock->entropy.offcodeRepeatMode = VEXA_repeat_check;
    return written;
}

}  // namespace

// Rewrites repeat codes whose meaning differs between the decoder's history and the one the parser
// assumed. If the parser meant 100 but the decoder would take 80, the field becomes 103, an
// explicit offset.
void VEXA_resolveRepeatCodes(VEXA_SequenceStore* seqStore, VEXA_RepOffsets* dRep, VEXA_RepOffsets* cRep) {
    size_t const nbSeq = storeNbSeq(seqStore);
    for (size_t i = 0; i < nbSeq; i++) {
        VEXA_StoredSequence* const seq = seqStore->sequencesStart + i;
        u32 const ll0 = VEXA_trueLitLength(seqStore, i) == 0;
        u32 const parsed = seq->offset;
        if (parsed <= 3) {
            u32 const meantD = VEXA_offsetMeant(dRep, parsed, ll0);
            u32 const meantC = VEXA_offsetMeant(cRep, parsed, ll0);
            if (meantD != meantC) seq->offset = meantC + 3;
        }
        // The decoder's history follows the rewritten field, the parser's the original one; the
        // two may differ until enough explicit offsets have passed.
        VEXA_updateRepOffsets(dRep, seq->offset, ll0);
        VEXA_updateRepOffsets(cRep, parsed, ll0);
    }
}

void VEXA_updateRepOffsets(VEXA_RepOffsets* h, u32 offsetField, u32 ll0) {
    // Fields above 3 hold the offset plus 3; 1 to 3 name a recent offset. Zero is not a valid
    // field.
    if (offsetField > 3) {
        h->rep[2] = h->rep[1];
        h->rep[1] = h->rep[0];
        h->rep[0] = offsetField - 3;
        return;
    }
    // Without literals the codes shift by one. From {10, 20, 30}, field 3 with ll0 = 0 gives {30,
    // 10, 20}; with ll0 = 1, k is 3 and the offset is 10 - 1, giving {9, 10, 20}. Field 1 with
    // literals changes nothing.
    u32 const k = offsetField - 1 + ll0;
    if (k == 0) return;
    u32 const meant = k == 3 ? h->rep[0] - 1 : h->rep[k];
    // The slots are filled from the back, so each old value is read before it is overwritten.
    h->rep[2] = k >= 2 ? h->rep[1] : h->rep[2];
    h->rep[1] = h->rep[0];
    h->rep[0] = meant;
}

size_t VEXA_estimateSymbolStreamSize(VEXA_EncodingType type, const byte* codes, size_t nbSeq, u32 maxCode,
                                     const FSE_CTable* fseCTable, const u8* extraBits, const i16* defaultNorm,
                                     u32 defaultNormLog, u32 defaultMax, u32* workspace) {
    if (nbSeq == 0) return 0;
    u32* const count = workspace;
    unsigned max = maxCode;
    if (nbSeq < 1500)
        VEXA_histogramSimple(count, &max, codes, nbSeq);
    else
        VEXA_histogram4Tables(count, &max, codes, nbSeq, 0, workspace + kMaxCodes);
    size_t extra = 0;
    // Without a table the code is the bit count: offset codes 3, 5 and 5 add 13 bits.
    for (size_t i = 0; i < nbSeq; i++) extra += extraBits ? extraBits[codes[i]] : codes[i];
    return VEXA_estimateCountedStreamSize(type, count, max, nbSeq, extra, fseCTable, defaultNorm, defaultNormLog,
                                          defaultMax);
}

size_t VEXA_estimateCountedStreamSize(VEXA_EncodingType type, const u32* count, u32 max, size_t nbSeq,
                                      size_t extraBitsTotal, const FSE_CTable* fseCTable, const i16* defaultNorm,
                                      u32 defaultNormLog, u32 defaultMax) {
    size_t bits = 0;
    if (type == VEXA_encoding_predefined) {
        // The default table has no code for such a symbol, so a cost of 10 bytes per sequence
        // makes the choice unattractive instead of failing. The same applies below when the given
        // table cannot price the counts.
        if (max > defaultMax) return nbSeq * 10;
        bits = VEXA_crossEntropyCost(defaultNorm, defaultNormLog, count, max);
    } else if (type != VEXA_encoding_rle) {
        size_t const cost = FSE_estimateBitCost(fseCTable, count, max);
        if (VEXA_isError(cost)) return nbSeq * 10;
        bits = cost;
    }
    // A run's symbols cost nothing here, only their extra bits. The total is rounded down, so 1003
    // bits count as 125 bytes.
    return (bits + extraBitsTotal) >> 3;
}

size_t VEXA_buildEntropyStatistics(const VEXA_SequenceStore* seqStore, const VEXA_BlockEntropyState* prev,
                                   VEXA_BlockEntropyState* next, const VEXA_CCtxParams* params,
                                   VEXA_EntropyStatistics* stats, u32* workspace, size_t workspaceSize) {
    size_t const litSize = (size_t)(seqStore->lit - seqStore->litStart);
    // Literals and sequence tables use the same workspace in turn, so the literal counts are gone
    // by the time this returns.
    size_t const litResult = buildLiteralStatistics(seqStore->litStart, litSize, &prev->entropy, &next->entropy,
                                                    params, stats, (LiteralWorkspace*)workspace);
    if (VEXA_isError(litResult)) return litResult;

    size_t const nbSeq = storeNbSeq(seqStore);
    VEXA_EntropyTables* const nextTables = &next->entropy;
    if (nbSeq == 0) {
        stats->llType = stats->ofType = stats->mlType = VEXA_encoding_predefined;
        stats->tableDescriptionsSize = 0;
        stats->lastCountSize = 0;
        // No tables are built for an empty sequence section, so the following block must not reuse
        // what next holds.
        nextTables->offcodeRepeatMode = VEXA_repeat_none;
        nextTables->matchlengthRepeatMode = VEXA_repeat_none;
        nextTables->litlengthRepeatMode = VEXA_repeat_none;
        return 0;
    }
    VEXA_SequenceTablesResult tables;
    VEXA_chooseSequenceTables(&tables, seqStore, nbSeq, &prev->entropy, nextTables, stats->tableDescriptions,
                              stats->tableDescriptions + sizeof(stats->tableDescriptions),
                              (VEXA_Strategy)params->cParams.strategy, workspace, workspace + kMaxCodes,
                              workspaceSize - kMaxCodes * sizeof(u32));
    if (VEXA_isError(tables.size)) return tables.size;
    stats->llType = tables.LLtype;
    stats->ofType = tables.OFtype;
    stats->mlType = tables.MLtype;
    stats->tableDescriptionsSize = tables.size;
    stats->lastCountSize = tables.lastCountSize;
    return tables.size;
}

// Makes a view of sequences s to e - 1 that shares the original's buffers, so a rewrite of its
// offsets also changes the source store.
void VEXA_sliceSequenceStore(VEXA_SequenceStore* view, const VEXA_SequenceStore* seqStore, size_t s, size_t e) {
    *view = *seqStore;
    size_t const before = s > 0 ? literalBytes(seqStore, 0, s) : 0;
    // The long-length mark belongs to the view only when its sequence does.
    if (seqStore->longLengthType != VEXA_longLength_none) {
        if (seqStore->longLengthPos < s || seqStore->longLengthPos >= e)
            view->longLengthType = VEXA_longLength_none;
        else
            view->longLengthPos = seqStore->longLengthPos - (u32)s;
    }
    view->sequencesStart = seqStore->sequencesStart + s;
    view->sequences = seqStore->sequencesStart + e;
    // Runs after the start pointer and the long-length mark are set for the view, because
    // literalBytes reads both.
    size_t const own = literalBytes(view, 0, e - s);
    view->litStart = seqStore->litStart + before;
    // The last slice also takes the literals after the final match, which no sequence length
    // counts.
    view->lit = e == storeNbSeq(seqStore) ? seqStore->lit : view->litStart + own;
    view->llCode += s;
    view->mlCode += s;
    view->ofCode += s;
}

size_t VEXA_compressSplitBlock(VEXA_CCtx* cctx, void* dst, size_t dstCapacity, const void* src, size_t blockSize,
                               u32 lastBlock) {
    VEXA_BlockSplitState* const bs = &cctx->blockSplitState;
    VEXA_SequenceStore* const seqStore = &cctx->seqStore;
    size_t const nbSeq = storeNbSeq(seqStore);
    // Both histories start from the same offsets and separate only once a partition is stored raw
    // or as a run.
    VEXA_RepOffsets dRep = cctx->prevCBlock->rep;
    VEXA_RepOffsets cRep = cctx->prevCBlock->rep;
    SplitList list = {bs->partitions, 0};
    if (nbSeq > 4) searchBlockSplits(&list, 0, nbSeq, cctx, seqStore, kUnknown);
    // An unsplit block needs no offset rewriting. If it is compressed, the swap brings in the
    // history the parser left in nextCBlock, so dRep is not written back.
    if (list.count == 0)
        return compressSeqStorePartition(cctx, seqStore, &dRep, &cRep, (byte*)dst, dstCapacity, (const byte*)src,
                                         blockSize, lastBlock, 0);
    // Closes the list, so the final partition finds its end at points[i + 1] like the others.
    list.points[list.count] = (u32)nbSeq;

    const byte* ip = (const byte*)src;
    byte* const ostart = (byte*)dst;
    byte* op = ostart;
    size_t consumed = 0;
    VEXA_sliceSequenceStore(&bs->currentStore, seqStore, 0, list.points[0]);
    for (size_t i = 0; i <= list.count; i++) {
        bool const last = i == list.count;
        size_t srcBytes;
        if (last) {
            // The block's trailing literals are in no sequence, so the last partition takes
            // whatever remains of the source.
            srcBytes = blockSize - consumed;
        } else {
            // A partition covers the literals and matches of its sequences, with true lengths used
            // for the match that may exceed 16 bits.
            srcBytes = literalBytes(&bs->currentStore, 0, storeNbSeq(&bs->currentStore));
            for (size_t k = 0; k < storeNbSeq(&bs->currentStore); k++)
                srcBytes += VEXA_trueMatchLength(&bs->currentStore, k);
            VEXA_sliceSequenceStore(&bs->nextStore, seqStore, list.points[i], list.points[i + 1]);
        }
        consumed += srcBytes;
        // Only the final partition may carry the caller's last-block flag; on an earlier one it
        // would end the frame too soon.
        size_t const cSize = compressSeqStorePartition(cctx, &bs->currentStore, &dRep, &cRep, op,
                                                       dstCapacity - (size_t)(op - ostart), ip, srcBytes,
                                                       last ? lastBlock : 0, 1);
        if (VEXA_isError(cSize)) return cSize;
        ip += srcBytes;
        op += cSize;
        // After the last partition this copies a stale view, which is harmless because the loop
        // ends there.
        bs->currentStore = bs->nextStore;
    }
    // The swaps may have brought in the parser's offsets for the whole block; the next block must
    // start from those the decoder really holds.
    cctx->prevCBlock->rep = dRep;
    return (size_t)(op - ostart);
}
