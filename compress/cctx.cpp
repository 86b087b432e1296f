/*
 * Creates a compression context, lays out its workspace for one frame at a time, and rebases table
 * indices before they overflow. A reset fills the long-distance defaults, computes the space the
 * frame needs, replaces or clears the workspace, and then reserves the literal, sequence and
 * staging buffers ahead of the match-finder tables. The sizes come from one calculation shared
 * with the public estimate, so a reservation added to the reset must be counted there too. Window
 * indices normally run on from frame to frame: raised limits put old table entries out of reach,
 * and the indices start over when the reset forces it.
 */
#include "compress/cctx.h"

#include "compress/optimal/ldm.h"

#include <cstring>

#include "compress/mt_compress.h"
#include "format/allocator.h"
#include "format/cpu.h"

/* ---------- window ---------- */

// Index 0 and 1 of a fresh window name these bytes, never real content.
static const byte VEXA_emptyWindowArea[VEXA_WINDOW_START_INDEX] = {0, 0};

void VEXA_window_init(VEXA_Window* window) {
    window->base = VEXA_emptyWindowArea;
    window->dictBase = VEXA_emptyWindowArea;
    window->nextSrc = VEXA_emptyWindowArea + VEXA_WINDOW_START_INDEX;
    window->dictLimit = VEXA_WINDOW_START_INDEX;
    window->lowLimit = VEXA_WINDOW_START_INDEX;
    window->nbOverflowCorrections = 0;
}

/* ---------- creation and release ---------- */

VEXA_CCtx* VEXA_createCCtx(VEXA_Allocator allocator) {
    if (VEXA_Allocator_isHalfSet(allocator)) return nullptr;
    VEXA_CCtx* const cctx = (VEXA_CCtx*)VEXA_Allocator_alloc(sizeof(VEXA_CCtx), &allocator);
    if (cctx == nullptr) return nullptr;
    // Zeroed before the parameter reset, because that call frees the dictionary buffer and CDict
    // it finds in the record. The zeroes also leave initialized at 0, which makes the first
    // frame's reset start the indices over.
    memset(cctx, 0, sizeof(*cctx));
    cctx->allocator = allocator;
    cctx->bmi2 = VEXA_cpuHasBmi2();
    VEXA_resetCCtxParameters(cctx);
    return cctx;
}

// The buffer and the CDict in localDict belong to the context, so both are freed; a prefix is the
// caller's memory and is merely forgotten. The buffer may go before the CDict, since
// VEXA_freeCDict does not read the content. The cleared records keep a second call from freeing
// anything twice.
void VEXA_dropDictionaries(VEXA_CCtx* cctx) {
    VEXA_Allocator_free(cctx->localDict.dictBuffer, &cctx->allocator);
    VEXA_freeCDict(cctx->localDict.cdict);
    memset(&cctx->localDict, 0, sizeof(cctx->localDict));
    memset(&cctx->prefixDict, 0, sizeof(cctx->prefixDict));
    cctx->cdict = nullptr;  // only referenced: its owner frees it
}

void VEXA_resetCCtxParameters(VEXA_CCtx* cctx) {
    if (cctx->streamStage != VEXA_cstage_init) return;
    VEXA_dropDictionaries(cctx);
    memset(&cctx->requestedParams, 0, sizeof(cctx->requestedParams));
    cctx->requestedParams.compressionLevel = VEXA_CLEVEL_DEFAULT;
    cctx->requestedParams.fParams.contentSizeFlag = 1;
}

size_t VEXA_freeCCtx(VEXA_CCtx* cctx) {
    if (cctx == nullptr) return 0;
    VEXA_dropDictionaries(cctx);
    VEXAMT_freeContext(cctx->mtctx);
    cctx->mtctx = nullptr;
    // Asked before the workspace is released, because the answer depends on where that memory
    // lies. A record inside the workspace goes with it, and freeing it again would be a double
    // free.
    bool const inWorkspace = VEXA_ws_owns(&cctx->workspace, cctx);
    VEXA_ws_free(&cctx->workspace, cctx->allocator);
    if (!inWorkspace) {
        VEXA_Allocator const allocator = cctx->allocator;
        VEXA_Allocator_free(cctx, &allocator);
    }
    return 0;
}

/* ---------- frame sizing ---------- */

typedef struct {
    size_t blockSize;
    size_t maxNbSeq;
    size_t inBuffSize;
    size_t outBuffSize;
    size_t maxNbLdmSeq;
    size_t neededSpace;
} VEXA_FrameSizes;

// Counts the bytes VEXA_resetMatchFinderState will reserve for a context, so the conditions here
// must follow the ones there. Table entries take 4 bytes, and the row search adds 2 bytes of tags
// per hash entry: hashLog 17 gives 131072 entries, 524288 table bytes and 262144 tag bytes.
static size_t VEXA_matchStateSpace(const VEXA_CompressionParameters* cp, VEXA_AutoSwitch rowSwitch) {
    u64 const hashEntries = 1ULL << cp->hashLog;
    u64 const chainEntries = VEXA_hasChainTable(cp->strategy, rowSwitch, false) ? 1ULL << cp->chainLog : 0;
    u64 const hash3Entries = cp->minMatch == 3 ? 1ULL << VEXA_MIN(cp->windowLog, 17u) : 0;
    u64 space = 4 * (hashEntries + chainEntries + hash3Entries);
    if (cp->strategy >= VEXA_btopt) space += VEXA_OPT_SPACE;
    if (VEXA_rowMatchFinderUsed(cp->strategy, rowSwitch)) space += VEXA_ws_alignedSize((size_t)(2 * hashEntries));
    return (size_t)(space + VEXA_WS_SLACK);
}

// params: the applied record, ldm defaults filled.
static VEXA_FrameSizes VEXA_frameSizes(const VEXA_CCtxParams* params, u64 pledgedSrcSize,
                                       VEXA_BufferPolicy bufferPolicy) {
    VEXA_FrameSizes s;
    const VEXA_CompressionParameters* const cp = &params->cParams;
    u64 const windowSize = 1ULL << cp->windowLog;
    u64 const block = VEXA_MAX(VEXA_MIN(VEXA_MIN((u64)VEXA_BLOCK_SIZE_MAX, windowSize), pledgedSrcSize), 1ULL);
    s.blockSize = (size_t)block;
    // A match covers at least 3 or 4 bytes, so the block size divided by that bounds the number of
    // sequences: a 1024-byte block holds at most 256 at minMatch 4 and 341 at minMatch 3.
    size_t const divider = cp->minMatch == 3 ? 3 : 4;
    s.maxNbSeq = s.blockSize / divider;
    u64 const tokenSpace =
        (block + 32) + VEXA_ws_alignedSize(8 * s.maxNbSeq) + 3 * (u64)s.maxNbSeq;

    s.inBuffSize = 0;
    s.outBuffSize = 0;
    if (bufferPolicy == VEXA_buffers_streaming) {
        // A stable buffer promise would remove the staging buffer; never made here.
        if (!params->stableInput)
            s.inBuffSize = (size_t)(VEXA_MAX(VEXA_MIN(windowSize, pledgedSrcSize), 1ULL) + block);
        if (!params->stableOutput) s.outBuffSize = VEXA_maxCompressedSize(s.blockSize) + 1;
    }

    u64 ldmSpace = 0;
    s.maxNbLdmSeq = 0;
    // The terms are one cursor byte per bucket, 8 bytes per table entry, and the sequences. The
    // division needs a nonzero minMatch, so the defaults must be filled in before this runs. With
    // hashLog 20 and bucketSizeLog 3 there are 131072 cursors and 8388608 table bytes.
    if (params->ldmParams.enable == VEXA_switch_on) {
        const VEXA_LdmParams* const ldm = &params->ldmParams;
        s.maxNbLdmSeq = s.blockSize / ldm->minMatch;
        ldmSpace = (1ULL << (ldm->hashLog - ldm->bucketSizeLog)) + 8 * (1ULL << ldm->hashLog) +
                   VEXA_ws_alignedSize(s.maxNbLdmSeq * sizeof(VEXA_RawSequence));
    }

    u64 const objects = 2 * VEXA_ws_alignUp(sizeof(VEXA_BlockEntropyState), VEXA_WS_OBJECT_ALIGNMENT) +
                        VEXA_ws_alignUp(VEXA_ENTROPY_WORKSPACE_SIZE, VEXA_WS_OBJECT_ALIGNMENT);
    u64 const needed = (u64)VEXA_matchStateSpace(cp, params->useRowMatchFinder) + tokenSpace + s.inBuffSize +
                       s.outBuffSize + ldmSpace + objects;
    s.neededSpace = (size_t)needed;
    return s;
}

size_t VEXA_estimateCCtxWorkspaceSize(const VEXA_CCtxParams* params, u64 pledgedSrcSize,
                                      VEXA_BufferPolicy bufferPolicy) {
    return VEXA_frameSizes(params, pledgedSrcSize, bufferPolicy).neededSpace;
}


/* ---------- match-finder state ---------- */

size_t VEXA_resetMatchFinderState(VEXA_MatchFinderState* ms, VEXA_Workspace* ws,
                                  const VEXA_CompressionParameters* cParams, VEXA_AutoSwitch rowSwitch,
                                  VEXA_TablePolicy tablePolicy, int forceResetIndex, VEXA_ResetTarget target) {
    size_t const hSize = (size_t)1 << cParams->hashLog;
    size_t const chainSize =
        VEXA_hasChainTable(cParams->strategy, rowSwitch, ms->dedicatedDictSearch != 0) ? (size_t)1 << cParams->chainLog
                                                                                         : 0;
    u32 const hashLog3 = (target == VEXA_resetTarget_cctx && cParams->minMatch == 3 && cParams->windowLog != 0)
                             ? VEXA_MIN(cParams->windowLog, 17u)
                             : 0;
    size_t const h3Size = hashLog3 ? (size_t)1 << hashLog3 : 0;

    // The indices are about to restart at 2, where leftover entries could pass for positions of
    // the new frame, so the tables lose their clean mark together with the window.
    if (forceResetIndex) {
        VEXA_window_init(&ms->window);
        VEXA_ws_markTablesDirty(ws);
    }

    ms->hashLog3 = hashLog3;
    ms->dictMatchState = nullptr;
    ms->loadedDictEnd = 0;
    ms->opt.litLengthCodeSum = 0;  // no statistics yet
    {
        // Without a forced reset the window goes on from its current end. Raising both limits to
        // that point puts older indices out of reach: if the last frame ended at index 5000, a
        // leftover entry of 4200 lies below lowLimit.
        u32 const curr = (u32)(ms->window.nextSrc - ms->window.base);
        ms->window.dictLimit = curr;
        ms->window.lowLimit = curr;
        ms->nextToUpdate = curr;
    }

    VEXA_ws_clearTables(ws);
    ms->hashTable = (u32*)VEXA_ws_reserveTable(ws, hSize * sizeof(u32));
    ms->chainTable = chainSize ? (u32*)VEXA_ws_reserveTable(ws, chainSize * sizeof(u32)) : nullptr;
    ms->hashTable3 = h3Size ? (u32*)VEXA_ws_reserveTable(ws, h3Size * sizeof(u32)) : nullptr;
    if (VEXA_ws_reserveFailed(ws)) return VEXA_ERROR(memoryAllocation);
    // Under VEXA_tables_leaveDirty this is left to the caller: VEXA_startFromCDict overwrites the
    // tables with the dictionary's and marks them clean itself.
    if (tablePolicy == VEXA_tables_zero) VEXA_ws_cleanTables(ws);

    if (target == VEXA_resetTarget_cctx && cParams->strategy >= VEXA_btopt) {
        VEXA_OptimalState* const opt = &ms->opt;
        opt->literalFreq = (u32*)VEXA_ws_reserveAligned(ws, VEXA_OPT_LITFREQ_SIZE);
        opt->litLengthCodeFreq = (u32*)VEXA_ws_reserveAligned(ws, VEXA_OPT_LLFREQ_SIZE);
        opt->matchLengthCodeFreq = (u32*)VEXA_ws_reserveAligned(ws, VEXA_OPT_MLFREQ_SIZE);
        opt->offsetCodeFreq = (u32*)VEXA_ws_reserveAligned(ws, VEXA_OPT_OFFREQ_SIZE);
        opt->candidateList = (VEXA_MatchCandidate*)VEXA_ws_reserveAligned(ws, VEXA_OPT_CANDIDATES_SIZE);
        opt->nodeTable = (VEXA_OptimalNode*)VEXA_ws_reserveAligned(ws, VEXA_OPT_NODES_SIZE);
    } else {
        ms->opt.literalFreq = ms->opt.litLengthCodeFreq = ms->opt.matchLengthCodeFreq = ms->opt.offsetCodeFreq = nullptr;
        ms->opt.candidateList = nullptr;
        ms->opt.nodeTable = nullptr;
    }

    // A dictionary digested for dedicated search keeps buckets, never rows.
    if (VEXA_rowMatchFinderUsed(cParams->strategy, rowSwitch) && !ms->dedicatedDictSearch) {
        size_t const tagSize = VEXA_ws_alignedSize(2 * hSize);
        ms->tagTable = (byte*)VEXA_ws_reserveAligned(ws, tagSize);
        // A failed reservation is skipped here and reported by the check at the end. The tags are
        // zeroed whatever the table policy, since they are not reserved as a table.
        if (ms->tagTable) memset(ms->tagTable, 0, tagSize);
        // The row hash is at most 32 bits: 8 of tag, at most 24 of row.
        ms->rowHashLog = VEXA_MIN(cParams->hashLog - VEXA_rowLog(cParams->searchLog), 24u);
        memset(ms->hashCache, 0, sizeof(ms->hashCache));
    } else {
        ms->tagTable = nullptr;
        ms->rowHashLog = 0;
    }

    // Kept as the record of the layout: VEXA_reduceIndex and the copy from a CDict take table
    // sizes from here, so these must be the values the tables were reserved with.
    ms->cParams = *cParams;
    return VEXA_ws_reserveFailed(ws) ? VEXA_ERROR(memoryAllocation) : 0;
}

/* ---------- context reset ---------- */

void VEXA_resetBlockState(VEXA_BlockEntropyState* bs) {
    bs->entropy.hufRepeatMode = VEXA_repeat_none;
    bs->entropy.offcodeRepeatMode = VEXA_repeat_none;
    bs->entropy.matchlengthRepeatMode = VEXA_repeat_none;
    bs->entropy.litlengthRepeatMode = VEXA_repeat_none;
    bs->rep.rep[0] = 1;
    bs->rep.rep[1] = 4;
    bs->rep.rep[2] = 8;
}

// Works on the context's own copy of the parameters, since the long-distance defaults and the
// content size flag may change below. A workspace that is large enough and not wasteful is kept,
// which saves an allocation; its objects stay in place while buffers and tables are laid out anew.
size_t VEXA_resetCCtx(VEXA_CCtx* cctx, const VEXA_CCtxParams* params, u64 pledgedSrcSize, size_t loadedDictSize,
                      VEXA_TablePolicy tablePolicy, VEXA_BufferPolicy bufferPolicy) {
    VEXA_Workspace* const ws = &cctx->workspace;

    cctx->isFirstBlock = 1;
    if (params != &cctx->appliedParams) cctx->appliedParams = *params;
    VEXA_CCtxParams* const ap = &cctx->appliedParams;
    bool const ldmOn = ap->ldmParams.enable == VEXA_switch_on;
    if (ldmOn) VEXA_ldm_fillDefaults(&ap->ldmParams, ap->cParams.windowLog);

    VEXA_FrameSizes const sizes = VEXA_frameSizes(ap, pledgedSrcSize, bufferPolicy);
    if (VEXA_isError(sizes.neededSpace)) return sizes.neededSpace;

    // Indices restart when the last frame left them less than 16 MiB below VEXA_CURRENT_MAX
    // (0xE0000000 - 0xDF000000 = 0x1000000) or higher, when the dictionary would use up a large
    // share of them, or when the context is not set up yet.
    bool forceResetIndex = (size_t)(cctx->matchState.window.nextSrc - cctx->matchState.window.base) >
                               VEXA_INDEXOVERFLOW_MARGIN_RESET ||
                           loadedDictSize > VEXA_LOADED_DICT_RESET_LIMIT || !cctx->initialized;

    VEXA_ws_bumpOversizedDuration(ws);
    if (VEXA_ws_capacity(ws) < sizes.neededSpace || VEXA_ws_isWasteful(ws, sizes.neededSpace)) {
        VEXA_ws_free(ws, cctx->allocator);
        // Cleared before the new allocation, which may fail and return at once: the context must
        // not keep pointers into released memory, and the next reset must see that nothing is set
        // up.
        cctx->initialized = 0;  // tables and buffers went with the old workspace
        cctx->prevCBlock = cctx->nextCBlock = nullptr;
        cctx->entropyWorkspace = nullptr;
        VEXA_FORWARD_IF_ERROR(VEXA_ws_create(ws, sizes.neededSpace, cctx->allocator));
        // Objects are reserved first, and just when the workspace is new. The other branch does
        // not reserve them again, so it relies on them surviving VEXA_ws_clear.
        cctx->prevCBlock = (VEXA_BlockEntropyState*)VEXA_ws_reserveObject(ws, sizeof(VEXA_BlockEntropyState));
        cctx->nextCBlock = (VEXA_BlockEntropyState*)VEXA_ws_reserveObject(ws, sizeof(VEXA_BlockEntropyState));
        cctx->entropyWorkspace = (u32*)VEXA_ws_reserveObject(ws, VEXA_ENTROPY_WORKSPACE_SIZE);
        if (VEXA_ws_reserveFailed(ws)) return VEXA_ERROR(memoryAllocation);
        forceResetIndex = true;
    } else {
        VEXA_ws_clear(ws);
    }

    cctx->consumedSrcSize = 0;
    cctx->producedCSize = 0;
    cctx->matchState.cParams = ap->cParams;
    cctx->pledgedSrcSizePlusOne = pledgedSrcSize + 1;
    // A size that is not known cannot be declared in the frame. The flag is cleared in the applied
    // copy, so the requested parameters keep theirs for later frames.
    if (pledgedSrcSize == VEXA_CONTENTSIZE_UNKNOWN) ap->fParams.contentSizeFlag = 0;
    cctx->blockSize = sizes.blockSize;
    XXH64_reset(&cctx->xxhState);
    cctx->stage = VEXA_cs_init;
    cctx->dictID = 0;
    cctx->dictContentSize = 0;
    VEXA_resetBlockState(cctx->prevCBlock);

    // Buffers from the back; the plain ones first, then the aligned ones.
    cctx->seqStore.litStart = (byte*)VEXA_ws_reserveBuffer(ws, sizes.blockSize + 32);
    cctx->seqStore.lit = cctx->seqStore.litStart;
    cctx->inBuffSize = sizes.inBuffSize;
    cctx->inBuff = sizes.inBuffSize ? (byte*)VEXA_ws_reserveBuffer(ws, sizes.inBuffSize) : nullptr;
    cctx->outBuffSize = sizes.outBuffSize;
    cctx->outBuff = sizes.outBuffSize ? (byte*)VEXA_ws_reserveBuffer(ws, sizes.outBuffSize) : nullptr;
    if (ldmOn) {
        size_t const nbBuckets = (size_t)1 << (ap->ldmParams.hashLog - ap->ldmParams.bucketSizeLog);
        cctx->ldmState.bucketCursors = (byte*)VEXA_ws_reserveBuffer(ws, nbBuckets);
        if (cctx->ldmState.bucketCursors) memset(cctx->ldmState.bucketCursors, 0, nbBuckets);
    }
    // Emptied with long-distance matching on too: sequences are only handed in
    // after the reset, and a store left over from an earlier frame may point
    // at memory that is gone.
    memset(&cctx->externSeqStore, 0, sizeof(cctx->externSeqStore));
    cctx->seqStore.llCode = (byte*)VEXA_ws_reserveBuffer(ws, sizes.maxNbSeq);
    cctx->seqStore.mlCode = (byte*)VEXA_ws_reserveBuffer(ws, sizes.maxNbSeq);
    cctx->seqStore.ofCode = (byte*)VEXA_ws_reserveBuffer(ws, sizes.maxNbSeq);
    cctx->seqStore.sequencesStart =
        (VEXA_StoredSequence*)VEXA_ws_reserveAligned(ws, sizes.maxNbSeq * sizeof(VEXA_StoredSequence));
    cctx->seqStore.sequences = cctx->seqStore.sequencesStart;
    cctx->seqStore.longLengthType = VEXA_longLength_none;
    cctx->seqStore.longLengthPos = 0;
    cctx->bufferedPolicy = bufferPolicy;
    cctx->seqStore.maxNbSeq = sizes.maxNbSeq;
    cctx->seqStore.maxNbLit = sizes.blockSize;

    VEXA_FORWARD_IF_ERROR(VEXA_resetMatchFinderState(&cctx->matchState, ws, &ap->cParams, ap->useRowMatchFinder,
                                                     tablePolicy, forceResetIndex, VEXA_resetTarget_cctx));

    if (ldmOn) {
        size_t const tableBytes = ((size_t)1 << ap->ldmParams.hashLog) * sizeof(VEXA_LdmBucketEntry);
        cctx->ldmState.bucketTable = (VEXA_LdmBucketEntry*)VEXA_ws_reserveAligned(ws, tableBytes);
        if (cctx->ldmState.bucketTable) memset(cctx->ldmState.bucketTable, 0, tableBytes);
        cctx->ldmSequences =
            (VEXA_RawSequence*)VEXA_ws_reserveAligned(ws, sizes.maxNbLdmSeq * sizeof(VEXA_RawSequence));
        cctx->maxNbLdmSequences = sizes.maxNbLdmSeq;
        // The long-distance table is zeroed for every frame and its window starts over, unlike the
        // match finder's window, whose indices may continue.
        VEXA_window_init(&cctx->ldmState.window);
        cctx->ldmState.loadedDictEnd = 0;
    } else {
        cctx->ldmState.bucketTable = nullptr;
        cctx->ldmState.bucketCursors = nullptr;
        cctx->ldmSequences = nullptr;
        cctx->maxNbLdmSequences = 0;
    }
    if (VEXA_ws_reserveFailed(ws)) return VEXA_ERROR(memoryAllocation);

    cctx->initialized = 1;
    return 0;
}

/* ---------- overflow correction ---------- */

// One pass over a table, 16 entries at a time; plain enough to vectorise.
template <bool preserveMark>
static void VEXA_reduceTable(u32* table, size_t size, u32 correction) {
    // Entries below correction + 2 become 0, the empty slot, so that no rebased index lands on the
    // reserved 1. With a correction of 1000, entry 1001 becomes 0 and entry 1002 becomes 2.
    u32 const threshold = correction + VEXA_WINDOW_START_INDEX;
    size_t i = 0;
    for (; i + 16 <= size; i += 16) {
        for (size_t j = 0; j < 16; j++) {
            u32 const v = table[i + j];
            u32 r = v < threshold ? 0 : v - correction;
            // The mark is 1 and so lies below the threshold; the line above has turned it into 0,
            // and this puts it back.
            if (preserveMark) r = v == VEXA_DUBT_UNSORTED_MARK ? VEXA_DUBT_UNSORTED_MARK : r;
            table[i + j] = r;
        }
    }
    // The tables have power-of-two sizes, so this loop has work only when a table is smaller than
    // 16 entries.
    for (; i < size; i++) {
        u32 const v = table[i];
        u32 r = v < threshold ? 0 : v - correction;
        if (preserveMark && v == VEXA_DUBT_UNSORTED_MARK) r = VEXA_DUBT_UNSORTED_MARK;
        table[i] = r;
    }
}

void VEXA_reduceIndex(VEXA_MatchFinderState* ms, u32 correction) {
    const VEXA_CompressionParameters* const cp = &ms->cParams;
    if (ms->hashTable) VEXA_reduceTable<false>(ms->hashTable, (size_t)1 << cp->hashLog, correction);
    if (ms->chainTable) {
        size_t const chainSize = (size_t)1 << cp->chainLog;
        // With btlazy2 a chain entry of 1 is a mark rather than an index, and reducing it would
        // make the candidate look like an empty slot.
        if (cp->strategy == VEXA_btlazy2)
            VEXA_reduceTable<true>(ms->chainTable, chainSize, correction);
        else
            VEXA_reduceTable<false>(ms->chainTable, chainSize, correction);
    }
    if (ms->hashLog3 && ms->hashTable3)
        VEXA_reduceTable<false>(ms->hashTable3, (size_t)1 << ms->hashLog3, correction);
}

// Picks a smaller index for src, moves the bases forward by the difference, and lowers the limits
// and table entries by the same amount. Distances between positions therefore stay as they were,
// and no data is moved.
void VEXA_correctOverflow(VEXA_MatchFinderState* ms, VEXA_Workspace* ws, const VEXA_CCtxParams* params,
                          const void* src, const void* srcEnd) {
    VEXA_Window* const w = &ms->window;
    if (!VEXA_window_needsCorrection(w, srcEnd)) return;

    // From btlazy2 up the chain table holds a binary tree with two entries per position, so
    // positions repeat after half the table: chainLog 17 gives a cycle of 65536.
    u32 const cycleLog = ms->cParams.chainLog - (ms->cParams.strategy >= VEXA_btlazy2 ? 1 : 0);
    u32 const cycleSize = 1u << cycleLog;
    u32 const maxDist = 1u << params->cParams.windowLog;
    u32 const curr = (u32)((const byte*)src - w->base);
    u32 const cycle = curr & (cycleSize - 1);
    // Positions keep their place within the hash cycle; cycles 0 and 1 are
    // moved one cycle up so the new current index never lands on 0 or 1.
    u32 const extra = cycle < 2 ? VEXA_MAX(cycleSize, 2u) : 0;
    // With a cycle of 0x10000 and windowLog 20, src at 0xDFFF8005 has cycle 0x8005, so its new
    // index is 0x108005 and the correction 0xDFEF0000. That is a multiple of the cycle, so
    // positions keep their slots in the chain table, and a full window still fits below the new
    // index.
    u32 const newCurrent = cycle + VEXA_MAX(maxDist, cycleSize) + extra;
    u32 const correction = curr - newCurrent;

    w->base += correction;
    w->dictBase += correction;
    w->lowLimit = w->lowLimit < correction + VEXA_WINDOW_START_INDEX ? VEXA_WINDOW_START_INDEX
                                                                    : w->lowLimit - correction;
    w->dictLimit = w->dictLimit < correction + VEXA_WINDOW_START_INDEX ? VEXA_WINDOW_START_INDEX
                                                                      : w->dictLimit - correction;
    w->nbOverflowCorrections++;

    // Stale tables beyond the current layout hold unrebased indices: only
    // what is rebased here stays trusted.
    VEXA_ws_markTablesDirty(ws);
    VEXA_reduceIndex(ms, correction);
    VEXA_ws_markTablesClean(ws);

    // Both belong to the old numbering: an attached dictionary was lined up with this window's
    // indices, a relation the shift breaks, so the dictionary is given up from here on.
    ms->loadedDictEnd = 0;
    ms->dictMatchState = nullptr;
    // Clamped at 0 so that the unsigned difference cannot wrap.
    ms->nextToUpdate = ms->nextToUpdate < correction ? 0 : ms->nextToUpdate - correction;
}
