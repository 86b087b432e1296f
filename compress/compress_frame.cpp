/*
 * Turns input into a compressed frame: header, blocks, then an optional checksum. A streaming call
 * enters at VEXA_compressStream2, which begins a frame when none is open and then either steps the
 * workers or stages input in the context's own buffers. Staged input goes through
 * VEXA_compressFrameChunk, which extends the match window and has it cut into blocks;
 * VEXA_compressAndEndFrame adds the closing part. Two states run side by side in the context:
 * streamStage follows the buffering, while stage follows the frame format. A begin call must come
 * before a chunk, and ending the frame makes another begin necessary.
 */
#include "compress/compress_frame.h"

#include "compress/block_compress.h"
#include "compress/block_dispatch.h"
#include "compress/block_split.h"
#include "compress/cctx.h"
#include "compress/cdict.h"
#include "compress/dict_load.h"
#include "compress/mt_compress.h"
#include "compress/superblock.h"

namespace {

// With streamStage back at init, the next VEXA_compressStream2 call begins a new frame and
// VEXA_CCtx_setPledgedSrcSize is accepted again. The declared size is dropped too, so it can't
// carry over to that frame.
void resetSession(VEXA_CCtx* cctx) {
    cctx->streamStage = VEXA_cstage_init;
    cctx->pledgedSrcSizePlusOne = 0;
}

// The size is stored plus one so that zero can mean "not declared": a declared size of 0 is stored
// as 1. An undeclared size wraps here to the largest u64, which callers compare with
// VEXA_CONTENTSIZE_UNKNOWN.
u64 pledgedSize(const VEXA_CCtx* cctx) { return cctx->pledgedSrcSizePlusOne - 1; }

// A matcher state's attached or loaded dictionary is dropped once the
// block's end lies beyond its reach.
void checkDictValidity(VEXA_MatchFinderState* ms, const byte* blockEnd, u32 maxDist) {
    // Measured from the block's end, so a dictionary that is kept stays in reach for the whole
    // block. With loadedDictEnd 1000 and maxDist 1024, a block ending at index 2024 keeps it and
    // one ending at 2025 drops it.
    u32 const blockEndIdx = (u32)(blockEnd - ms->window.base);
    if (blockEndIdx > ms->loadedDictEnd + maxDist) {
        ms->loadedDictEnd = 0;
        ms->dictMatchState = nullptr;
    }
}

// Raises the window's lower limit so that matches reach back at most maxDist from the block's
// start; a dictionary still loaded extends that reach by loadedDictEnd. With no dictionary, a
// start index of 5000 and maxDist 1024, lowLimit becomes at least 3976.
void enforceMaxDist(VEXA_MatchFinderState* ms, const byte* blockStart, u32 maxDist) {
    VEXA_Window* const window = &ms->window;
    u32 const blockStartIdx = (u32)(blockStart - window->base);
    if (blockStartIdx > ms->loadedDictEnd + maxDist) {
        u32 const newLowLimit = blockStartIdx - maxDist;
        if (window->lowLimit < newLowLimit) window->lowLimit = newLowLimit;
        // Keeps lowLimit <= dictLimit. When the new limit passes the whole older segment, that
        // segment becomes empty.
        if (window->dictLimit < window->lowLimit) window->dictLimit = window->lowLimit;
        ms->loadedDictEnd = 0;
        ms->dictMatchState = nullptr;
    }
}

// The 24-bit header holds the last-block flag in bit 0, the type in bits 1 and 2, and the size
// from bit 3 up, so 100 bytes add 800 to it. Nothing is written when header and data don't both
// fit.
size_t writeRawBlock(byte* dst, size_t dstCapacity, const byte* src, size_t srcSize, u32 lastBlock) {
    u32 const header = lastBlock + ((u32)VEXA_block_raw << 1) + (u32)(srcSize << 3);
    if (srcSize + VEXA_BLOCK_HEADER_SIZE > dstCapacity) return VEXA_ERROR(dstSizeTooSmall);
    MEM_write24(dst, header);
    memcpy(dst + VEXA_BLOCK_HEADER_SIZE, src, srcSize);
    return VEXA_BLOCK_HEADER_SIZE + srcSize;
}

// Makes the entropy state produced by the block just written the one the next block starts from.
// Only the pointers trade places, so no tables are copied. A block stored raw must not come
// through here, as its tables never reached the output.
void swapBlockStates(VEXA_CCtx* cctx) {
    VEXA_BlockEntropyState* const tmp = cctx->prevCBlock;
    cctx->prevCBlock = cctx->nextCBlock;
    cctx->nextCBlock = tmp;
}

// A block written as sub-blocks of a target size or as partitions of the
// splitter, headers included; raw when that does not pay.
size_t compressBlockInParts(VEXA_CCtx* cctx, byte* dst, size_t dstCapacity, const byte* src, size_t blockSize,
                            u32 lastBlock) {
    // Zero means the sequences are ready to be encoded. Another value that is no error skips both
    // branches below, leaves cSize at 0 and so stores the block raw.
    size_t const built = VEXA_buildSequenceStore(cctx, src, blockSize);
    if (VEXA_isError(built)) return built;
    size_t cSize = 0;
    if (built == 0 && cctx->appliedParams.targetCBlockSize != 0) {
        const VEXA_SequenceStore* const store = &cctx->seqStore;
        // The cheap counts come first, so the scan over the whole block runs just when few
        // sequences and literals hint at a single repeated byte. A frame's first block is not
        // tried this way.
        if (!cctx->isFirstBlock && store->sequences - store->sequencesStart < 4 && store->lit - store->litStart <= 9 &&
            VEXA_isSingleByteRun(src, blockSize)) {
            if (dstCapacity < VEXA_BLOCK_HEADER_SIZE + 1) return VEXA_ERROR(dstSizeTooSmall);
            // An RLE header carries the size the block expands to, not the single byte stored
            // after it.
            MEM_write24(dst, lastBlock + ((u32)VEXA_block_rle << 1) + (u32)(blockSize << 3));
            dst[VEXA_BLOCK_HEADER_SIZE] = src[0];
            cSize = VEXA_BLOCK_HEADER_SIZE + 1;
        } else {
            size_t const r = VEXA_compressInSubBlocks(cctx, dst, dstCapacity, src, blockSize, lastBlock);
            u32 const strategy = cctx->appliedParams.cParams.strategy;
            // Sets the least gain worth having. Below btultra the shift is 6, so a block of 131072
            // bytes must save 2048 and the sub-blocks may take at most 129024; otherwise the block
            // is stored raw.
            u32 const m = strategy >= VEXA_btultra ? strategy - 1 : 6;
            // Running out of room is not final here: the raw fallback below makes its own capacity
            // check and may still fit. Other errors end the block.
            if (VEXA_isError(r) && VEXA_getErrorCode(r) != VEXA_error_dstSizeTooSmall) return r;
            if (!VEXA_isError(r) && r != 0 && r <= blockSize - (blockSize >> m)) {
                cSize = r;
                // The swap waits until the result is accepted. A rejected attempt leaves
                // prevCBlock in place for the next block.
                swapBlockStates(cctx);
            }
        }
    } else if (built == 0) {
        // Each partition may add a header to what it stores raw: partitions
        // that together outgrow the room or the raw block leave the block to
        // be stored raw, with the entropy state it started from.
        VEXA_BlockEntropyState const before = *cctx->prevCBlock;
        // The state is saved first because the splitter may advance prevCBlock from one partition
        // to the next. An accepted result returns with those changes; a rejected one puts the
        // saved state back before the raw block is written.
        size_t const r = VEXA_compressSplitBlock(cctx, dst, dstCapacity, src, blockSize, lastBlock);
        if (VEXA_isError(r) && VEXA_getErrorCode(r) != VEXA_error_dstSizeTooSmall) return r;
        if (!VEXA_isError(r) && r <= blockSize + VEXA_BLOCK_HEADER_SIZE) return r;
        *cctx->prevCBlock = before;
    }
    if (cSize == 0) {
        cSize = writeRawBlock(dst, dstCapacity, src, blockSize, lastBlock);
        if (VEXA_isError(cSize)) return cSize;
    }
    // An offset-code table marked valid keeps that mark for one block. It is then lowered to
    // "check", since later blocks may hold offsets the table has no code for.
    if (cctx->prevCBlock->entropy.offcodeRepeatMode == VEXA_repeat_valid)
        cctx->prevCBlock->entropy.offcodeRepeatMode = VEXA_repeat_check;
    return cSize;
}

// Cuts [src, src + srcSize) into blocks and writes each with its header.
size_t compressFrameBlocks(VEXA_CCtx* cctx, byte* dst, size_t dstCapacity, const byte* src, size_t srcSize,
                           u32 lastChunk) {
    size_t blockSize = cctx->blockSize;
    size_t remaining = srcSize;
    const byte* ip = src;
    byte* const ostart = dst;
    byte* op = ostart;
    // The farthest a match may reach back: windowLog 17 gives 131072 bytes.
    u32 const maxDist = 1u << cctx->appliedParams.cParams.windowLog;
    bool const inParts =
        cctx->appliedParams.targetCBlockSize != 0 || cctx->appliedParams.useBlockSplitter == VEXA_switch_on;

    // The checksum covers the uncompressed input and takes the whole chunk at once, before blocks
    // are cut. The digest is read in writeEpilogue.
    if (cctx->appliedParams.fParams.checksumFlag && srcSize) XXH64_update(&cctx->xxhState, src, srcSize);

    while (remaining) {
        VEXA_MatchFinderState* const ms = &cctx->matchState;
        // lastChunk must be 0 or 1, because the AND looks at bit 0 alone. With a block size of
        // 131072 and 300000 bytes in the last chunk, the blocks are 131072, 131072 and 37856
        // bytes, and the third one carries the flag.
        u32 const lastBlock = lastChunk & (blockSize >= remaining);
        if (dstCapacity < VEXA_BLOCK_HEADER_SIZE + 3) return VEXA_ERROR(dstSizeTooSmall);
        if (remaining < blockSize) blockSize = remaining;

        // The order matters. Index correction comes before the two checks, as they work out their
        // indices from window.base. checkDictValidity then comes before enforceMaxDist: once it
        // has zeroed loadedDictEnd, the lower limit can rise for this same block without the
        // dictionary's extra reach.
        VEXA_correctOverflow(ms, &cctx->workspace, &cctx->appliedParams, ip, ip + blockSize);
        checkDictValidity(ms, ip + blockSize, maxDist);
        enforceMaxDist(ms, ip, maxDist);
        // Positions below lowLimit are no longer valid match sources, so the match finder must not
        // go back to index them.
        if (ms->nextToUpdate < ms->window.lowLimit) ms->nextToUpdate = ms->window.lowLimit;

        size_t cSize;
        if (inParts) {
            cSize = compressBlockInParts(cctx, op, dstCapacity, ip, blockSize, lastBlock);
            if (VEXA_isError(cSize)) return cSize;
        } else {
            // The body goes in behind a gap left for the block header, which can be filled in only
            // once the compressed size is known.
            cSize = VEXA_compressBlockBody(cctx, op + VEXA_BLOCK_HEADER_SIZE, dstCapacity - VEXA_BLOCK_HEADER_SIZE, ip,
                                           blockSize, 1);
            if (VEXA_isError(cSize)) return cSize;
            // A body size of 0 means compression did not pay. The raw block then overwrites
            // whatever was left at op.
            if (cSize == 0) {
                cSize = writeRawBlock(op, dstCapacity, ip, blockSize, lastBlock);
                if (VEXA_isError(cSize)) return cSize;
            } else {
                // A body of exactly one byte stands for an RLE block, whose header gives the
                // expanded blockSize. A compressed block's header gives the size of its body
                // instead.
                u32 const header = cSize == 1 ? lastBlock + ((u32)VEXA_block_rle << 1) + (u32)(blockSize << 3)
                                              : lastBlock + ((u32)VEXA_block_compressed << 1) + (u32)(cSize << 3);
                MEM_write24(op, header);
                cSize += VEXA_BLOCK_HEADER_SIZE;
            }
        }
        ip += blockSize;
        remaining -= blockSize;
        op += cSize;
        dstCapacity -= cSize;
        cctx->isFirstBlock = 0;
    }
    // Tells writeEpilogue that a block with the last flag is already out. An empty last chunk
    // never gets this far, so its frame is closed there with an empty block.
    if (lastChunk && op > ostart) cctx->stage = VEXA_cs_ending;
    return (size_t)(op - ostart);
}

// Closes the frame and sets stage back to created, after which VEXA_compressFrameChunk refuses
// further data until a new frame is begun. A second call without a begin is refused in the same
// way.
size_t writeEpilogue(VEXA_CCtx* cctx, byte* dst, size_t dstCapacity) {
    byte* op = dst;
    if (cctx->stage == VEXA_cs_created) return VEXA_ERROR(stageWrong);
    if (cctx->stage != VEXA_cs_ending) {
        // The data ended with the previous chunk: close with an empty last block.
        if (dstCapacity < 4) return VEXA_ERROR(dstSizeTooSmall);
        MEM_write24(op, 1u + ((u32)VEXA_block_raw << 1));
        op += VEXA_BLOCK_HEADER_SIZE;
        dstCapacity -= VEXA_BLOCK_HEADER_SIZE;
    }
    if (cctx->appliedParams.fParams.checksumFlag) {
        if (dstCapacity < 4) return VEXA_ERROR(dstSizeTooSmall);
        // The frame stores the low 32 bits of the 64-bit digest.
        MEM_write32(op, (u32)XXH64_digest(&cctx->xxhState));
        op += VEXA_CHECKSUM_SIZE;
    }
    cctx->stage = VEXA_cs_created;
    return (size_t)(op - dst);
}

// The frame goes to the workers; the multi-threaded context is made on the
// first such frame and kept for later ones.
size_t startMultiThreadedFrame(VEXA_CCtx* cctx, const VEXA_PrefixDict& prefixDict, const VEXA_CDict* cdict,
                               const VEXA_CCtxParams* params, u64 pledged) {
    // The context is created with this first frame's worker count. Later frames reuse it and pass
    // their own parameters to VEXAMT_prepareFrame.
    if (cctx->mtctx == nullptr) {
        cctx->mtctx = VEXAMT_createContext((u32)params->nbWorkers, cctx->allocator);
        if (cctx->mtctx == nullptr) return VEXA_ERROR(memoryAllocation);
    }
    size_t const r = VEXAMT_prepareFrame(cctx->mtctx, prefixDict.dict, prefixDict.dictSize,
                                         prefixDict.dictContentType, cdict, params, pledged);
    if (VEXA_isError(r)) return r;
    // A prefix takes precedence over the CDict in what is recorded here, and it has no ID, so
    // dictID is 0 with one.
    cctx->dictID = prefixDict.dict ? 0 : (cdict ? cdict->dictID : 0);
    cctx->dictContentSize = prefixDict.dict ? prefixDict.dictSize : (cdict ? cdict->dictContentSize : 0);
    cctx->consumedSrcSize = 0;
    cctx->producedCSize = 0;
    cctx->streamStage = VEXA_cstage_load;
    // Storing nbWorkers > 0 here is what sends the frame's later calls, and VEXA_frameProgress, to
    // the workers. The pending-change flag can be cleared because params was copied from the
    // requested parameters when this frame started.
    cctx->appliedParams = *params;
    cctx->cParamsUpdated = 0;
    return 0;
}

// Every call of a frame the workers compress: steps until the directive is
// met, the output is full, or (continuing) something moved.
size_t compressStreamMultiThreaded(VEXA_CCtx* cctx, VEXA_OutBuff* output, VEXA_InBuff* input,
                                   VEXA_Directive endOp) {
    // A parameter change made during the frame is passed to the workers once, ahead of the next
    // step.
    if (cctx->cParamsUpdated) {
        VEXAMT_applyLevelChange(cctx->mtctx, &cctx->requestedParams);
        cctx->cParamsUpdated = 0;
    }
    for (;;) {
        size_t const inPos = input->pos;
        size_t const outPos = output->pos;
        size_t const r = VEXAMT_streamStep(cctx->mtctx, output, input, endOp);
        cctx->consumedSrcSize += input->pos - inPos;
        cctx->producedCSize += output->pos - outPos;
        // The session is reset on an error as well as on a finished frame, so the next call starts
        // a new frame in either case.
        if (VEXA_isError(r) || (endOp == VEXA_directive_end && r == 0)) {
            resetSession(cctx);
            return r;
        }
        bool const outputFull = output->pos == output->size;
        // With "continue", one step that moves input or output is enough, and having no input left
        // or no room also ends the call. The other directives keep stepping until the workers
        // report nothing left (r == 0) or the output is full.
        if (endOp == VEXA_directive_continue) {
            if (input->pos != inPos || output->pos != outPos || input->pos == input->size || outputFull) return r;
        } else if (r == 0 || outputFull) {
            return r;
        }
    }
}

// First call of a frame: resolve the parameters, take the dictionary,
// resolve the switches, begin the frame.
size_t startStreamFrame(VEXA_CCtx* cctx, VEXA_Directive endOp, size_t inSize) {
    // Works on a copy, so switches resolved for this frame leave requestedParams at "auto" and the
    // next frame decides afresh.
    VEXA_CCtxParams params = cctx->requestedParams;
    // A prefix serves one frame. It is cleared as soon as it is read, so it is used up even if
    // starting the frame fails further down.
    VEXA_PrefixDict const prefixDict = cctx->prefixDict;
    memset(&cctx->prefixDict, 0, sizeof(cctx->prefixDict));
    // The owned dictionary is digested once, on its first frame, and serves every later one.
    if (cctx->localDict.dict != nullptr && cctx->localDict.cdict == nullptr) {
        size_t error = 0;
        // The CDict refers to localDict.dict instead of copying it, so that buffer must live at
        // least as long as the CDict.
        cctx->localDict.cdict =
            VEXA_createCDict_reporting(cctx->localDict.dict, cctx->localDict.dictSize, VEXA_dictReferenced,
                                       cctx->localDict.dictContentType, &params, cctx->allocator, &error);
        if (cctx->localDict.cdict == nullptr) return error;
        cctx->cdict = cctx->localDict.cdict;
    }

    // When the first call already ends the frame, its input is the whole content, so the size is
    // known without being declared. This replaces a size set earlier.
    if (endOp == VEXA_directive_end) cctx->pledgedSrcSizePlusOne = (u64)inSize + 1;
    const VEXA_CDict* const cdict = cctx->cdict;
    size_t const dictSize = prefixDict.dict ? prefixDict.dictSize : (cdict ? cdict->dictContentSize : 0);
    u64 const pledged = pledgedSize(cctx);
    VEXA_CParamMode mode = VEXA_cpMode_default;
    // The attach-or-copy choice is made before the parameters are resolved, because the resolution
    // depends on it.
    if (cdict != nullptr && !VEXA_cdictCopiedForFrame(cdict, &params, pledged)) mode = VEXA_cpMode_attach;
    params.cParams = VEXA_resolveCParams(&params, pledged, dictSize, mode);

    u32 const strategy = params.cParams.strategy;
    u32 const windowLog = params.cParams.windowLog;
    // Only "auto" is decided here; an explicit on or off stands. The thresholds use the resolved
    // strategy and window: 17 is a 128 KiB window, 27 is 128 MiB.
    if (params.useBlockSplitter == VEXA_switch_auto)
        params.useBlockSplitter = (strategy >= VEXA_btopt && windowLog >= 17) ? VEXA_switch_on : VEXA_switch_off;
    if (params.ldmParams.enable == VEXA_switch_auto)
        params.ldmParams.enable = (strategy >= VEXA_btopt && windowLog >= 27) ? VEXA_switch_on : VEXA_switch_off;
    if (params.useRowMatchFinder == VEXA_switch_auto)
        params.useRowMatchFinder =
            (strategy >= VEXA_greedy && strategy <= VEXA_lazy2 && windowLog >= 15) ? VEXA_switch_on : VEXA_switch_off;

    // Features whose engines are not part of this build are refused before
    // anything is written, never silently ignored.
    // A dictionary whose tables serve the frame brings its own strategy.
    bool const cdictServes = VEXA_cdictTablesServeFrame(cdict, &params, pledged);
    // The parser is looked up just to learn whether one exists. Returning here leaves streamStage
    // at init, so the next call tries to start a frame again.
    if (VEXA_selectBlockParser(cdictServes ? cdict->matchState.cParams.strategy : strategy,
                               cdictServes ? cdict->useRowMatchFinder : params.useRowMatchFinder,
                               VEXA_dictMode_none) == nullptr)
        return VEXA_ERROR(parameterUnsupported);

    // Frames known to be no larger than VEXAMT_MIN_FRAME_SIZE stay on this thread. Setting
    // nbWorkers to 0 for them matters beyond this function, since later calls choose their path by
    // the applied value.
    if (params.nbWorkers > 0 && (pledged == VEXA_CONTENTSIZE_UNKNOWN || pledged > VEXAMT_MIN_FRAME_SIZE))
        return startMultiThreadedFrame(cctx, prefixDict, cdict, &params, pledged);
    params.nbWorkers = 0;
    size_t const r = VEXA_beginCompression(cctx, prefixDict.dict, prefixDict.dictSize, prefixDict.dictContentType,
                                           cdict, &params, pledged, VEXA_buffers_streaming);
    if (VEXA_isError(r)) return r;

    cctx->inToCompress = 0;
    cctx->inBuffPos = 0;
    // When the content is exactly one block, the target is one byte higher. For a pledged 1000
    // bytes and a block size of 1000 it is 1001, so a full block fed with "continue" stays staged
    // until "end" arrives and can be written as the last block, with no empty one after it.
    cctx->inBuffTarget = cctx->blockSize + (cctx->blockSize == pledged);
    cctx->outBuffContentSize = 0;
    cctx->outBuffFlushedSize = 0;
    cctx->streamStage = VEXA_cstage_load;
    cctx->frameEnded = 0;
    return 0;
}

// Alternates between loading a block into inBuff and flushing outBuff until the directive is met
// or the output is full. Progress is kept in local pointers, so on an error the positions in input
// and output stay as the caller passed them.
size_t compressStreamBuffered(VEXA_CCtx* cctx, VEXA_OutBuff* output, VEXA_InBuff* input, VEXA_Directive flushMode) {
    const byte* const istart = (const byte*)input->src;
    const byte* const iend = istart + input->size;
    const byte* ip = istart + input->pos;
    byte* const ostart = (byte*)output->dst;
    byte* const oend = ostart + output->size;
    byte* op = ostart + output->pos;
    bool someMoreWork = true;

    while (someMoreWork) {
        switch (cctx->streamStage) {
            case VEXA_cstage_init:
                return VEXA_ERROR(initMissing);
            case VEXA_cstage_load: {
                // With nothing staged and room for the worst case, the rest of the input is
                // compressed straight from the caller's memory, skipping both buffers, and the
                // frame is finished in one go.
                if (flushMode == VEXA_directive_end && cctx->inBuffPos == 0 &&
                    (size_t)(oend - op) >= VEXA_maxCompressedSize((size_t)(iend - ip))) {
                    size_t const cSize = VEXA_compressAndEndFrame(cctx, op, (size_t)(oend - op), ip, (size_t)(iend - ip));
                    if (VEXA_isError(cSize)) return cSize;
                    ip = iend;
                    op += cSize;
                    cctx->frameEnded = 1;
                    resetSession(cctx);
                    someMoreWork = false;
                    break;
                }
                size_t const toLoad = cctx->inBuffTarget - cctx->inBuffPos;
                size_t const loaded = VEXA_MIN(toLoad, (size_t)(iend - ip));
                if (loaded) memcpy(cctx->inBuff + cctx->inBuffPos, ip, loaded);
                cctx->inBuffPos += loaded;
                ip += loaded;
                // "Continue" waits for a full block to gather. "Flush" and "end" go on with a
                // partial one.
                if (flushMode == VEXA_directive_continue && cctx->inBuffPos < cctx->inBuffTarget) {
                    someMoreWork = false;
                    break;
                }
                if (flushMode == VEXA_directive_flush && cctx->inBuffPos == cctx->inToCompress) {
                    someMoreWork = false;  // nothing new staged
                    break;
                }
                {
                    size_t const iSize = cctx->inBuffPos - cctx->inToCompress;
                    byte* cDst;
                    size_t oSize = (size_t)(oend - op);
                    // Output goes directly to the caller when even the worst case fits. Otherwise
                    // it goes to outBuff and is handed over in as many calls as it takes.
                    if (oSize >= VEXA_maxCompressedSize(iSize)) {
                        cDst = op;
                    } else {
                        cDst = cctx->outBuff;
                        oSize = cctx->outBuffSize;
                    }
                    // "End" alone does not make this the last block: if the input did not fit in
                    // the staging space, the loop comes back for the rest.
                    bool const lastBlock = flushMode == VEXA_directive_end && ip == iend;
                    size_t const cSize =
                        lastBlock ? VEXA_compressAndEndFrame(cctx, cDst, oSize, cctx->inBuff + cctx->inToCompress, iSize)
                                  : VEXA_compressFrameChunk(cctx, cDst, oSize, cctx->inBuff + cctx->inToCompress,
                                                            iSize, 1, 0);
                    if (VEXA_isError(cSize)) return cSize;
                    cctx->frameEnded = lastBlock;
                    // The next block is staged right behind this one, so earlier input remains in
                    // the buffer as match history. When another full block would not fit, staging
                    // wraps to the start: with blocks of 100 and a buffer of 350, the targets are
                    // 100, 200, 300 and then 100 again. VEXA_window_update cuts off the history
                    // that gets overwritten.
                    cctx->inBuffTarget = cctx->inBuffPos + cctx->blockSize;
                    if (cctx->inBuffTarget > cctx->inBuffSize) {
                        cctx->inBuffPos = 0;
                        cctx->inBuffTarget = cctx->blockSize;
                    }
                    cctx->inToCompress = cctx->inBuffPos;
                    // Nothing is waiting in outBuff in this case, so the flush stage is skipped.
                    if (cDst == op) {
                        op += cSize;
                        if (cctx->frameEnded) {
                            someMoreWork = false;
                            resetSession(cctx);
                        }
                        break;
                    }
                    cctx->outBuffContentSize = cSize;
                    cctx->outBuffFlushedSize = 0;
                    cctx->streamStage = VEXA_cstage_flush;
                }
            }
                [[fallthrough]];
            case VEXA_cstage_flush: {
                size_t const toFlush = cctx->outBuffContentSize - cctx->outBuffFlushedSize;
                size_t const flushed = VEXA_MIN(toFlush, (size_t)(oend - op));
                if (flushed) memcpy(op, cctx->outBuff + cctx->outBuffFlushedSize, flushed);
                op += flushed;
                cctx->outBuffFlushedSize += flushed;
                // streamStage stays at flush, so the next call hands over the remaining bytes
                // before it takes more input.
                if (toFlush != flushed) {
                    someMoreWork = false;
                    break;
                }
                cctx->outBuffContentSize = 0;
                cctx->outBuffFlushedSize = 0;
                // A frame that ended in outBuff resets the session only after its last byte has
                // been handed over.
                if (cctx->frameEnded) {
                    someMoreWork = false;
                    resetSession(cctx);
                    break;
                }
                cctx->streamStage = VEXA_cstage_load;
                break;
            }
            default:
                return VEXA_ERROR(generic);
        }
    }
    input->pos = (size_t)(ip - istart);
    output->pos = (size_t)(op - ostart);
    return 0;
}

}  // namespace

// Positions are indices from a base pointer. Data from dictLimit up is read through base, and the
// older segment from lowLimit to dictLimit through dictBase. Input that does not continue the last
// one turns the current segment into the older one and drops the previous older one. The result is
// false when a new segment was started; empty input changes nothing.
bool VEXA_window_update(VEXA_Window* window, const void* src, size_t srcSize, bool forceNewSegment) {
    const byte* const ip = (const byte*)src;
    bool contiguous = true;
    if (srcSize == 0) return contiguous;
    if (src != window->nextSrc || forceNewSegment) {
        size_t const distanceFromBase = (size_t)(window->nextSrc - window->base);
        // Each line reads a value that the next ones overwrite, so the order must stay. The new
        // base makes indices run on: if the old data ended at index 5000, dictLimit becomes 5000
        // and ip gets index 5000.
        window->lowLimit = window->dictLimit;
        window->dictLimit = (u32)distanceFromBase;
        window->dictBase = window->base;
        window->base = ip - distanceFromBase;
        // An older segment this small is not worth matching into.
        if (window->dictLimit - window->lowLimit < 8) window->lowLimit = window->dictLimit;
        contiguous = false;
    }
    window->nextSrc = ip + srcSize;
    // Input that overwrites the older segment removes that part of it.
    if ((ip + srcSize > window->dictBase + window->lowLimit) & (ip < window->dictBase + window->dictLimit)) {
        // With an older segment at indices 1000 to 5000, input ending over index 1800 raises
        // lowLimit to 1800. Input ending beyond 5000 raises it to 5000, which empties the segment.
        ptrdiff_t const highInputIdx = (ip + srcSize) - window->dictBase;
        u32 const lowLimitMax =
            (highInputIdx > (ptrdiff_t)window->dictLimit) ? window->dictLimit : (u32)highInputIdx;
        window->lowLimit = lowLimitMax;
    }
    return contiguous;
}

// Accepted only between frames. The size counts from the next frame on, unless that frame's first
// call already ends it, in which case the actual input size is used.
size_t VEXA_CCtx_setPledgedSrcSize(VEXA_CCtx* cctx, unsigned long long pledgedSrcSize) {
    if (cctx->streamStage != VEXA_cstage_init) return VEXA_ERROR(stageWrong);
    cctx->pledgedSrcSizePlusOne = pledgedSrcSize + 1;
    return 0;
}

size_t VEXA_writeFrameHeader(void* dst, size_t dstCapacity, const VEXA_CCtxParams* params, u64 pledgedSrcSize,
                             u32 dictID) {
    byte* const op = (byte*)dst;
    // The code selects a field of 0, 1, 2 or 4 bytes. ID 300 passes the first two tests, giving
    // code 2 and two bytes.
    u32 const dictIDSizeCode = params->fParams.noDictIDFlag ? 0 : (dictID > 0) + (dictID >= 256) + (dictID >= 65536);
    u32 const checksumFlag = params->fParams.checksumFlag > 0;
    u32 const windowLog = params->cParams.windowLog;
    u64 const windowSize = 1ULL << windowLog;
    // If the whole content fits in the window, the content size takes over the window's role and
    // the window byte is left out.
    u32 const singleSegment = params->fParams.contentSizeFlag && windowSize >= pledgedSrcSize;
    // The two-byte form stores the size minus 256, which is why it reaches up to 65791: a size of
    // 300 gets code 1 and is stored as 44.
    u32 const fcsCode = params->fParams.contentSizeFlag
                            ? (pledgedSrcSize >= 256) + (pledgedSrcSize >= 65536 + 256) + (pledgedSrcSize >= 0xFFFFFFFFu)
                            : 0;
    // A dictionary ID of 300, a checksum, a single segment and a size of 1000 give 2 + 4 + 32 + 64
    // = 102.
    byte const descriptor = (byte)(dictIDSizeCode + (checksumFlag << 2) + (singleSegment << 5) + (fcsCode << 6));
    // Room for the longest header is required even when this one is shorter, so the writes below
    // need no checks of their own.
    if (dstCapacity < VEXA_FRAME_HEADER_SIZE_MAX) return VEXA_ERROR(dstSizeTooSmall);
    MEM_write32(op, VEXA_MAGIC_FRAME);
    op[4] = descriptor;
    size_t pos = 5;
    if (!singleSegment) op[pos++] = (byte)((windowLog - VEXA_WINDOWLOG_MIN) << 3);
    switch (dictIDSizeCode) {
        case 1: op[pos] = (byte)dictID; pos += 1; break;
        case 2: MEM_write16(op + pos, (u16)dictID); pos += 2; break;
        case 3: MEM_write32(op + pos, dictID); pos += 4; break;
        default: break;
    }
    switch (fcsCode) {
        // Code 0 is ambiguous by itself: a one-byte size follows in a single segment, and no size
        // field otherwise.
        case 0: if (singleSegment) op[pos++] = (byte)pledgedSrcSize; break;
        case 1: MEM_write16(op + pos, (u16)(pledgedSrcSize - 256)); pos += 2; break;
        case 2: MEM_write32(op + pos, (u32)pledgedSrcSize); pos += 4; break;
        default: MEM_write64(op + pos, pledgedSrcSize); pos += 8; break;
    }
    return pos;
}

// Small frames, and frames not much larger than the dictionary, start from
// its digested tables (and its parameters); large ones load its content
// afresh with parameters of their own.
bool VEXA_cdictTablesServeFrame(const VEXA_CDict* cdict, const VEXA_CCtxParams* params, u64 pledgedSrcSize) {
    if (cdict == nullptr || cdict->dictContentSize == 0 || params->dictAttachMode == VEXA_attach_reload) return false;
    // For 50000 bytes of dictionary content the limit is 300000: a frame of 200000 bytes uses the
    // tables, one of 400000 does not. Below 131072 bytes the dictionary's size plays no part, and
    // a CDict with compressionLevel 0 serves any frame size.
    return pledgedSrcSize == VEXA_CONTENTSIZE_UNKNOWN || pledgedSrcSize < 131072 ||
           pledgedSrcSize < 6 * (u64)cdict->dictContentSize || cdict->compressionLevel == 0;
}

size_t VEXA_beginCompression(VEXA_CCtx* cctx, const void* dict, size_t dictSize, VEXA_DictContent dictContentType,
                             const VEXA_CDict* cdict, const VEXA_CCtxParams* params, u64 pledgedSrcSize,
                             VEXA_BufferPolicy bufferPolicy) {
    if (VEXA_cdictTablesServeFrame(cdict, params, pledgedSrcSize))
        return VEXA_startFromCDict(cctx, cdict, params, pledgedSrcSize, bufferPolicy);
    // The tables are not used in this case, but the CDict's content still is: it takes the place
    // of the dict argument and is indexed again with the frame's own parameters.
    if (cdict != nullptr) {
        dict = cdict->dictContent;
        dictSize = cdict->dictContentSize;
        dictContentType = cdict->dictContentType;
    }
    // The reset must come before the dictionary is inserted, since the insertion fills the
    // context's tables and reads its applied parameters.
    size_t const r = VEXA_resetCCtx(cctx, params, pledgedSrcSize, dictSize, VEXA_tables_zero, bufferPolicy);
    if (VEXA_isError(r)) return r;
    // Content of 7 bytes or less is not loaded and the frame starts without it. That is an error
    // just when the caller insisted on a full dictionary.
    if (dict == nullptr || dictSize <= 7) {
        if (dictContentType == VEXA_dictContent_full) return VEXA_ERROR(dictionaryWrong);
        cctx->dictID = 0;
        cctx->dictContentSize = dictSize;
        return 0;
    }
    // One return value carries either the dictionary's ID or an error code, so it must be tested
    // before it is narrowed to 32 bits.
    size_t const dictID =
        VEXA_insertDictionary(cctx->prevCBlock, &cctx->matchState, &cctx->ldmState, &cctx->workspace,
                              &cctx->appliedParams, dict, dictSize, dictContentType, VEXA_tableFill_fast,
                              cctx->entropyWorkspace);
    if (VEXA_isError(dictID)) return dictID;
    cctx->dictID = (u32)dictID;
    cctx->dictContentSize = dictSize;
    return 0;
}

size_t VEXA_checkCParamsAndBegin(VEXA_CCtx* cctx, const void* dict, size_t dictSize, VEXA_DictContent dictContentType,
                                 const VEXA_CDict* cdict, const VEXA_CCtxParams* params, u64 pledgedSrcSize) {
    const VEXA_CompressionParameters* const c = &params->cParams;
    struct Check {
        VEXA_ParameterId id;
        u32 value;
    };
    Check const checks[] = {{VEXA_c_windowLog, c->windowLog}, {VEXA_c_chainLog, c->chainLog},
                            {VEXA_c_hashLog, c->hashLog},     {VEXA_c_searchLog, c->searchLog},
                            {VEXA_c_minMatch, c->minMatch},   {VEXA_c_targetLength, c->targetLength},
                            {VEXA_c_strategy, c->strategy}};
    // The upper test comes before the cast: a value such as 0x80000000 does not fit in an int and
    // would reach the bounds check as a negative number.
    for (const Check& k : checks)
        if (k.value > 0x7FFFFFFFu || !VEXA_isParameterInBounds(k.id, (int)k.value))
            return VEXA_ERROR(parameterOutOfBound);
    return VEXA_beginCompression(cctx, dict, dictSize, dictContentType, cdict, params, pledgedSrcSize,
                                 VEXA_buffers_none);
}

// With frame set, the first call also writes the frame header and each block gets a header of its
// own. With frame 0 the input is compressed as one bare block body, with no headers.
size_t VEXA_compressFrameChunk(VEXA_CCtx* cctx, void* dst, size_t dstCapacity, const void* src, size_t srcSize,
                               int frame, int lastChunk) {
    size_t fhSize = 0;
    if (cctx->stage == VEXA_cs_created) return VEXA_ERROR(stageWrong);
    if (frame && cctx->stage == VEXA_cs_init) {
        fhSize = VEXA_writeFrameHeader(dst, dstCapacity, &cctx->appliedParams, pledgedSize(cctx), cctx->dictID);
        if (VEXA_isError(fhSize)) return fhSize;
        dstCapacity -= fhSize;
        dst = (byte*)dst + fhSize;
        cctx->stage = VEXA_cs_ongoing;
    }
    // An empty first chunk still produces the frame header, and the stage has already moved on, so
    // the header is not written twice.
    if (!srcSize) return fhSize;

    VEXA_MatchFinderState* const ms = &cctx->matchState;
    // prefixOwnSegment forces a new segment even when the input directly follows the earlier data
    // in memory, and is cleared once that has happened. Indexing then resumes at the new segment's
    // first position.
    if (!VEXA_window_update(&ms->window, src, srcSize, ms->prefixOwnSegment != 0)) {
        ms->prefixOwnSegment = 0;
        ms->nextToUpdate = ms->window.dictLimit;
    }
    // Long-distance matching keeps a window of its own, which has to see the same input to stay in
    // step.
    if (cctx->appliedParams.ldmParams.enable == VEXA_switch_on)
        VEXA_window_update(&cctx->ldmState.window, src, srcSize, false);

    size_t cSize;
    if (frame) {
        cSize = compressFrameBlocks(cctx, (byte*)dst, dstCapacity, (const byte*)src, srcSize, (u32)lastChunk);
    } else {
        // Framed data gets its index correction block by block in compressFrameBlocks; a bare
        // block needs it here.
        VEXA_correctOverflow(ms, &cctx->workspace, &cctx->appliedParams, src, (const byte*)src + srcSize);
        cSize = VEXA_compressBlockBody(cctx, dst, dstCapacity, src, srcSize, 0);
    }
    if (VEXA_isError(cSize)) return cSize;
    cctx->consumedSrcSize += srcSize;
    cctx->producedCSize += cSize + fhSize;
    // Both sides carry the extra one: 100 declared bytes are stored as 101, so consuming 101 bytes
    // gives 102 and fails. Too little input can't be judged until the frame ends.
    if (cctx->pledgedSrcSizePlusOne != 0 && cctx->consumedSrcSize + 1 > cctx->pledgedSrcSizePlusOne)
        return VEXA_ERROR(srcSizeWrong);
    return cSize + fhSize;
}

size_t VEXA_compressAndEndFrame(VEXA_CCtx* cctx, void* dst, size_t dstCapacity, const void* src, size_t srcSize) {
    size_t const cSize = VEXA_compressFrameChunk(cctx, dst, dstCapacity, src, srcSize, 1, 1);
    if (VEXA_isError(cSize)) return cSize;
    size_t const endResult = writeEpilogue(cctx, (byte*)dst + cSize, dstCapacity - cSize);
    if (VEXA_isError(endResult)) return endResult;
    // Requires an exact match, which catches input that fell short: with 100 bytes declared and 90
    // consumed, 101 is compared with 91.
    if (cctx->pledgedSrcSizePlusOne != 0 && cctx->pledgedSrcSizePlusOne != cctx->consumedSrcSize + 1)
        return VEXA_ERROR(srcSizeWrong);
    return cSize + endResult;
}

// Returns an error or, on the single-threaded path, the number of bytes still waiting in outBuff.
// After "end", 0 means that the frame is complete; after "continue" it says only that nothing is
// waiting.
size_t VEXA_compressStream2(VEXA_CCtx* cctx, VEXA_OutBuff* output, VEXA_InBuff* input, VEXA_Directive endOp) {
    if (input->pos > input->size) return VEXA_ERROR(srcSizeWrong);
    if (output->pos > output->size) return VEXA_ERROR(dstSizeTooSmall);
    if ((unsigned)endOp > (unsigned)VEXA_directive_end) return VEXA_ERROR(parameterOutOfBound);
    // A frame still streaming with its stage back at "created" either ended
    // (its last bytes are being handed over) or failed; a failed one stays failed.
    if (cctx->streamStage != VEXA_cstage_init && cctx->appliedParams.nbWorkers == 0 &&
        cctx->stage == VEXA_cs_created && !cctx->frameEnded)
        return VEXA_ERROR(stageWrong);
    if (cctx->streamStage == VEXA_cstage_init) {
        // The remaining input size is passed along so that a first call that also ends the frame
        // can record the full content size.
        size_t const r = startStreamFrame(cctx, endOp, input->size - input->pos);
        if (VEXA_isError(r)) return r;
    }
    if (cctx->appliedParams.nbWorkers > 0) return compressStreamMultiThreaded(cctx, output, input, endOp);
    size_t const r = compressStreamBuffered(cctx, output, input, endOp);
    if (VEXA_isError(r)) {
        // The frame cannot go on: every later call of it fails too.
        cctx->stage = VEXA_cs_created;
        return r;
    }
    return cctx->outBuffContentSize - cctx->outBuffFlushedSize;
}

VEXA_FrameProgress VEXA_frameProgress(const VEXA_CCtx* cctx) {
    if (cctx->appliedParams.nbWorkers > 0 && cctx->mtctx) return VEXAMT_frameProgress(cctx->mtctx);
    VEXA_FrameProgress fp;
    // Input staged but not yet compressed counts as ingested and not as consumed: 262144 bytes
    // compressed plus 1000 staged give 263144 ingested. A frame begun without streaming buffers
    // has no inBuff and nothing staged.
    size_t const buffered = cctx->inBuff == nullptr ? 0 : cctx->inBuffPos - cctx->inToCompress;
    fp.ingested = cctx->consumedSrcSize + buffered;
    fp.consumed = cctx->consumedSrcSize;
    fp.produced = cctx->producedCSize;
    fp.flushed = cctx->producedCSize;
    fp.currentJobId = 0;
    fp.activeWorkers = 0;
    return fp;
}
