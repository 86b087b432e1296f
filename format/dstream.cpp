// The streaming decoder, the frame measurer and the single-pass decoder.
#include "format/decompress_internal.h"

namespace {

// Decodes compressed frames either in one pass over complete input or piecemeal, across calls that
// may cut input and output anywhere. The streaming entry point runs a state machine kept in the
// context: it collects the header, then feeds one chunk at a time to the block stages, gathering
// partial input in inBuff and flushing pending output from outBuff. When a call holds a whole
// frame and has room for its declared content, the frame is measured and handed to the single-pass
// decoder instead. Both paths share the window check, which in streaming must come before the
// buffers are sized.
constexpr u32 kNoProgressLimit = 16;
constexpr size_t kOversizedFactor = 3;
constexpr size_t kOversizedFramesMax = 128;
constexpr size_t kOutBufferSlack = VEXA_BLOCK_SIZE_MAX + 64;

bool isSkippableMagic(u32 magic) {
    return (magic & VEXA_MAGIC_SKIPPABLE_MASK) == VEXA_MAGIC_SKIPPABLE_FIRST;
}

size_t framePrefixSize(VEXA_Format format) {
    return format == VEXA_format_magic ? VEXA_FRAME_HEADER_SIZE_PREFIX : 1;
}

// The window every path allows; the same verdict whichever path decodes a frame.
size_t checkWindow(VEXA_DCtx* dctx) {
    // Small windows are raised before the comparison, and the raised value stays in frameHeader,
    // where sizeStreamBuffers reads it.
    if (dctx->frameHeader.windowSize < (1u << VEXA_WINDOWLOG_MIN))
        dctx->frameHeader.windowSize = 1u << VEXA_WINDOWLOG_MIN;
    if (dctx->frameHeader.windowSize > dctx->maxWindowSize) return VEXA_ERROR(windowTooLarge);
    return 0;
}

// Sizes (or reuses) the one allocation that holds the input and output buffers.
size_t sizeStreamBuffers(VEXA_DCtx* dctx) {
    const VEXA_FrameHeader* const fh = &dctx->frameHeader;
    // The floor of 4 leaves room to gather small chunks such as the 4-byte checksum even when the
    // block limit is lower.
    size_t const neededIn = VEXA_MAX((size_t)fh->blockSizeMax, (size_t)4);
    u64 const windowSize = fh->windowSize;
    // A window, up to one more block and some slack let writing restart at the buffer's beginning
    // while earlier output is still needed for matches. A frame that declares less content than
    // that needs room only for its content.
    u64 const neededOut64 =
        VEXA_MIN(windowSize + VEXA_MIN(windowSize, (u64)VEXA_BLOCK_SIZE_MAX) + kOutBufferSlack, fh->frameContentSize);
    size_t const neededOut = (size_t)neededOut64;
    // Shrinking is delayed: with 100 KB needed, buffers totalling 300 KB or more count as
    // oversized, and only the 128th such frame in a row reallocates them. One better-fitting frame
    // restarts the count.
    if (dctx->inBuffSize + dctx->outBuffSize >= kOversizedFactor * (neededIn + neededOut))
        dctx->oversizedDuration++;
    else
        dctx->oversizedDuration = 0;
    if (dctx->inBuffSize < neededIn || dctx->outBuffSize < neededOut ||
        dctx->oversizedDuration >= kOversizedFramesMax) {
        // Only inBuff is freed, since outBuff points into the same allocation. Pointers and sizes
        // are cleared before allocating, so a failure leaves the context with no buffers instead
        // of stale ones.
        VEXA_Allocator_free(dctx->inBuff, &dctx->allocator);
        dctx->inBuff = nullptr;
        dctx->outBuff = nullptr;
        dctx->inBuffSize = 0;
        dctx->outBuffSize = 0;
        // Slack after the output buffer: copies from the older segment may
        // read past its end once the buffer has wrapped.
        dctx->inBuff = (byte*)VEXA_Allocator_alloc(neededIn + neededOut + VEXA_WILDCOPY_OVERLENGTH, &dctx->allocator);
        if (dctx->inBuff == nullptr) return VEXA_ERROR(memoryAllocation);
        dctx->inBuffSize = neededIn;
        dctx->outBuffSize = neededOut;
        dctx->outBuff = dctx->inBuff + neededIn;
        dctx->oversizedDuration = 0;
    }
    return 0;
}

}  // namespace

size_t VEXA_DStream_olderSlack(const VEXA_DCtx* dctx) {
    // Compared as integers, because C++ does not define an order for pointers into unrelated
    // objects. The upper bound is inclusive: a segment may end exactly at the buffer's end, where
    // the allocation still has 32 bytes.
    uintptr_t const end = (uintptr_t)dctx->dictEnd;
    uintptr_t const buffer = (uintptr_t)dctx->outBuff;
    bool const inBuffer = dctx->outBuff != nullptr && end >= buffer && end <= buffer + dctx->outBuffSize;
    return inBuffer ? VEXA_WILDCOPY_OVERLENGTH : 0;
}

// Abandons the current frame only. Header, input and output positions are cleared later, when the
// idle stage runs; dictionary and buffers stay.
void VEXA_DCtx_resetSession(VEXA_DCtx* dctx) {
    dctx->streamStage = VEXA_streamStage_idle;
    dctx->noForwardProgress = 0;
}

// Finds a frame's length by hopping from block header to block header without decoding. A
// skippable frame's length comes straight from its header and is not compared with srcSize, so a
// caller must do that itself.
size_t VEXA_measureCompressedFrame(const void* src, size_t srcSize) {
    const byte* const istart = (const byte*)src;
    if (srcSize >= VEXA_SKIPPABLE_HEADER_SIZE && isSkippableMagic(MEM_read32(istart))) {
        u32 const n = MEM_read32(istart + 4);
        // With the 8 header bytes added, 0xFFFFFFF7 gives 0xFFFFFFFF, the largest total that still
        // fits 32 bits.
        if (n > 0xFFFFFFF7u) return VEXA_ERROR(frameParameterUnsupported);
        return VEXA_SKIPPABLE_HEADER_SIZE + (size_t)n;
    }
    VEXA_FrameHeader fh;
    size_t const r = VEXA_parseFrameHeader(&fh, src, srcSize, VEXA_format_magic);
    if (VEXA_isError(r)) return r;
    if (r > 0) return VEXA_ERROR(srcSizeWrong);
    if (fh.frameType == VEXA_frameType_skippable) return VEXA_ERROR(srcSizeWrong);
    const byte* ip = istart + fh.headerSize;
    size_t left = srcSize - fh.headerSize;
    for (;;) {
        if (left < VEXA_BLOCK_HEADER_SIZE) return VEXA_ERROR(srcSizeWrong);
        VEXA_BlockHeader const bh = VEXA_readBlockHeader(ip);
        if (bh.blockType == VEXA_block_reserved) return VEXA_ERROR(corruptionDetected);
        // An RLE block stores one byte whatever its blockSize, which counts output: a run of 1000
        // takes the block header plus 1 byte.
        size_t const total = VEXA_BLOCK_HEADER_SIZE + (bh.blockType == VEXA_block_rle ? 1 : bh.blockSize);
        if (left < total) return VEXA_ERROR(srcSizeWrong);
        ip += total;
        left -= total;
        if (bh.lastBlock) break;
    }
    if (fh.checksumFlag) {
        if (left < VEXA_CHECKSUM_SIZE) return VEXA_ERROR(srcSizeWrong);
        ip += VEXA_CHECKSUM_SIZE;
    }
    return (size_t)(ip - istart);
}

// Decodes the frames in src back to back into dst, passing over skippable ones, and returns the
// total written. The same ddict serves each frame. Empty input yields 0; a tail too short for a
// frame prefix is an error.
size_t VEXA_decodeFrameAtOnce(VEXA_DCtx* dctx, void* dst, size_t dstCapacity, const void* src,
                              size_t srcSize, const VEXA_DDict* ddict) {
    byte* const ostart = (byte*)dst;
    byte* const oend = ostart + dstCapacity;
    byte* op = ostart;
    const byte* ip = (const byte*)src;
    size_t const prefix = framePrefixSize(dctx->format);

    while (srcSize >= prefix) {
        if (dctx->format == VEXA_format_magic && isSkippableMagic(MEM_read32(ip))) {
            if (srcSize < VEXA_SKIPPABLE_HEADER_SIZE) return VEXA_ERROR(srcSizeWrong);
            u32 const n = MEM_read32(ip + 4);
            if (n > 0xFFFFFFF7u) return VEXA_ERROR(frameParameterUnsupported);
            if ((size_t)VEXA_SKIPPABLE_HEADER_SIZE + n > srcSize) return VEXA_ERROR(srcSizeWrong);
            ip += VEXA_SKIPPABLE_HEADER_SIZE + (size_t)n;
            srcSize -= VEXA_SKIPPABLE_HEADER_SIZE + (size_t)n;
            continue;
        }
        VEXA_DCtx_beginFrame(dctx, ddict);
        VEXA_DCtx_trackContinuity(dctx, op, (size_t)(oend - op));
        // The sum is the shortest header the current format allows plus one block header.
        if (srcSize < prefix + VEXA_FRAME_HEADER_SIZE_MIN - VEXA_FRAME_HEADER_SIZE_PREFIX + VEXA_BLOCK_HEADER_SIZE)
            return VEXA_ERROR(srcSizeWrong);
        size_t const hs = VEXA_frameHeaderLength(ip, srcSize, dctx->format);
        if (VEXA_isError(hs)) return hs;
        if (hs + VEXA_BLOCK_HEADER_SIZE > srcSize) return VEXA_ERROR(srcSizeWrong);
        size_t r = VEXA_DCtx_acceptFrameHeader(dctx, ip, hs);
        if (VEXA_isError(r)) return r;
        r = checkWindow(dctx);
        if (VEXA_isError(r)) return r;
        ip += hs;
        srcSize -= hs;

        byte* const frameStart = op;
        u32 const blockSizeMax = dctx->frameHeader.blockSizeMax;
        for (;;) {
            if (srcSize < VEXA_BLOCK_HEADER_SIZE) return VEXA_ERROR(srcSizeWrong);
            VEXA_BlockHeader const bh = VEXA_readBlockHeader(ip);
            ip += VEXA_BLOCK_HEADER_SIZE;
            srcSize -= VEXA_BLOCK_HEADER_SIZE;
            if (bh.blockType == VEXA_block_reserved) return VEXA_ERROR(corruptionDetected);
            // The block limits of the stage machine hold here too, so that a
            // frame gets one verdict however its input was cut.
            if (bh.blockType == VEXA_block_rle ? blockSizeMax == 0 : bh.blockSize > blockSizeMax)
                return VEXA_ERROR(corruptionDetected);
            size_t const need = bh.blockType == VEXA_block_rle ? 1 : bh.blockSize;
            if (need > srcSize) return VEXA_ERROR(srcSizeWrong);
            size_t written = 0;
            switch (bh.blockType) {
                case VEXA_block_compressed:
                    if (bh.blockSize >= VEXA_BLOCK_SIZE_MAX) return VEXA_ERROR(srcSizeWrong);
                    if (bh.blockSize == 0) break;  // decodes to nothing, as in the stage machine
                    written = VEXA_decodeCompressedBlock(dctx, op, (size_t)(oend - op), ip, bh.blockSize, 0);
                    if (VEXA_isError(written)) return written;
                    break;
                case VEXA_block_raw:
                    if (bh.blockSize > (size_t)(oend - op)) return VEXA_ERROR(dstSizeTooSmall);
                    if (op == nullptr && bh.blockSize > 0) return VEXA_ERROR(dstBufferNull);
                    if (bh.blockSize) memcpy(op, ip, bh.blockSize);
                    written = bh.blockSize;
                    break;
                default:  // RLE
                    if (bh.blockSize > (size_t)(oend - op)) return VEXA_ERROR(dstSizeTooSmall);
                    if (op == nullptr && bh.blockSize > 0) return VEXA_ERROR(dstBufferNull);
                    if (bh.blockSize) memset(op, ip[0], bh.blockSize);
                    written = bh.blockSize;
                    break;
            }
            // The earlier check saw only the stored size of a compressed block and, for RLE, only
            // a zero limit; this one holds their output to the limit too.
            if (written > blockSizeMax) return VEXA_ERROR(corruptionDetected);
            if (dctx->validateChecksum) XXH64_update(&dctx->xxhState, op, written);
            op += written;
            dctx->previousDstEnd = op;
            ip += need;
            srcSize -= need;
            if (bh.lastBlock) break;
        }
        u64 const produced = (u64)(op - frameStart);
        dctx->decodedSize = produced;
        if (dctx->frameHeader.frameContentSize != VEXA_CONTENTSIZE_UNKNOWN &&
            dctx->frameHeader.frameContentSize != produced)
            return VEXA_ERROR(corruptionDetected);
        if (dctx->frameHeader.checksumFlag) {
            if (srcSize < VEXA_CHECKSUM_SIZE) return VEXA_ERROR(checksumWrong);
            // The stored checksum is the low 32 bits of the 64-bit hash. Its bytes are consumed
            // even when validation is off, or the next frame would be read from the wrong place.
            if (dctx->validateChecksum && MEM_read32(ip) != (u32)XXH64_digest(&dctx->xxhState))
                return VEXA_ERROR(checksumWrong);
            ip += VEXA_CHECKSUM_SIZE;
            srcSize -= VEXA_CHECKSUM_SIZE;
        }
    }
    if (srcSize > 0) return VEXA_ERROR(srcSizeWrong);
    return (size_t)(op - ostart);
}

// Returns 0 once a frame is decoded and fully flushed, an error, or else a positive hint of how
// much input to offer next; 1 can also mean that output is still waiting. A call runs until input
// or output is exhausted or a frame ends, and the context remembers where it stopped. Errors
// raised inside the loop leave input->pos and output->pos as they were.
size_t VEXA_decompressStream(VEXA_DCtx* dctx, VEXA_OutBuff* output, VEXA_InBuff* input) {
    const byte* const src = (const byte*)input->src;
    const byte* const istart = src + input->pos;
    const byte* const iend = src + input->size;
    const byte* ip = istart;
    byte* const dst = (byte*)output->dst;
    byte* const ostart = dst + output->pos;
    byte* const oend = dst + output->size;
    byte* op = ostart;
    if (input->pos > input->size) return VEXA_ERROR(srcSizeWrong);
    if (output->pos > output->size) return VEXA_ERROR(dstSizeTooSmall);
    // The single pass reads the frame from istart, so it needs the whole
    // header to have arrived in this call.
    bool const headerFromThisCall = dctx->streamStage == VEXA_streamStage_idle ||
                                    (dctx->streamStage == VEXA_streamStage_header && dctx->lhSize == 0);

    bool more = true;
    while (more) {
        switch (dctx->streamStage) {
            case VEXA_streamStage_idle:
                dctx->streamStage = VEXA_streamStage_header;
                dctx->lhSize = 0;
                dctx->inPos = 0;
                dctx->outStart = 0;
                dctx->outEnd = 0;
                dctx->hostageByte = 0;
                dctx->expectedOutBuffer = *output;
                [[fallthrough]];
            case VEXA_streamStage_header: {
                size_t const h = VEXA_parseFrameHeader(&dctx->frameHeader, dctx->headerBuffer, dctx->lhSize,
                                                       dctx->format);
                if (VEXA_isError(h)) return h;
                if (h > 0) {
                    // h is the total header length wanted, not the missing part: with h at 5 and 3
                    // bytes already held, 2 more are copied.
                    size_t const toLoad = h - dctx->lhSize;
                    size_t const left = (size_t)(iend - ip);
                    if (toLoad > left) {
                        if (left > 0) memcpy(dctx->headerBuffer + dctx->lhSize, ip, left);
                        dctx->lhSize += left;
                        input->pos = input->size;
                        size_t const minHeader = dctx->format == VEXA_format_magic ? VEXA_FRAME_HEADER_SIZE_MIN : 2;
                        // The hint reaches past the header to the first block header. Outside the
                        // magic format, an h of 1 with nothing loaded gives 2 plus the block
                        // header size.
                        return VEXA_MAX(h, minHeader) - dctx->lhSize + VEXA_BLOCK_HEADER_SIZE;
                    }
                    memcpy(dctx->headerBuffer + dctx->lhSize, ip, toLoad);
                    dctx->lhSize = h;
                    ip += toLoad;
                    break;  // parse again
                }
                const VEXA_FrameHeader* const fh = &dctx->frameHeader;
                if (headerFromThisCall && fh->frameContentSize != VEXA_CONTENTSIZE_UNKNOWN &&
                    fh->frameType != VEXA_frameType_skippable && (u64)(oend - op) >= fh->frameContentSize) {
                    size_t const c = VEXA_measureCompressedFrame(istart, (size_t)(iend - istart));
                    // A failed measurement is not reported, since the frame may simply be
                    // incomplete; the staged path below then takes what has arrived.
                    if (!VEXA_isError(c) && c <= (size_t)(iend - istart)) {
                        // Passing c instead of all the remaining input makes the single pass stop
                        // after this one frame.
                        size_t const d = VEXA_decodeFrameAtOnce(dctx, op, (size_t)(oend - op), istart, c,
                                                                VEXA_DCtx_frameDDict(dctx));
                        if (VEXA_isError(d)) return d;
                        // Counts from istart, because ip may already have moved over the header
                        // bytes.
                        ip = istart + c;
                        op += d;
                        // Lets the end of this function see a finished frame and return 0.
                        dctx->expected = 0;
                        dctx->streamStage = VEXA_streamStage_idle;
                        more = false;
                        break;
                    }
                }
                VEXA_DCtx_beginFrame(dctx, VEXA_DCtx_frameDDict(dctx));
                if (dctx->format == VEXA_format_magic && isSkippableMagic(MEM_read32(dctx->headerBuffer))) {
                    dctx->expected = MEM_read32(dctx->headerBuffer + 4);
                    dctx->stage = VEXA_stage_skipContent;
                } else {
                    size_t const r = VEXA_DCtx_acceptFrameHeader(dctx, dctx->headerBuffer, dctx->lhSize);
                    if (VEXA_isError(r)) return r;
                    dctx->expected = VEXA_BLOCK_HEADER_SIZE;
                    dctx->stage = VEXA_stage_blockHeader;
                }
                // Rejects a window that is too large before any memory is requested for it.
                size_t r = checkWindow(dctx);
                if (VEXA_isError(r)) return r;
                r = sizeStreamBuffers(dctx);
                if (VEXA_isError(r)) return r;
                dctx->streamStage = VEXA_streamStage_decode;
                break;
            }
            case VEXA_streamStage_decode: {
                size_t const left = (size_t)(iend - ip);
                size_t const n = VEXA_DCtx_nextChunkSize(dctx, left);
                // No chunk left means the frame is over; the idle stage makes the next call start
                // a new one.
                if (n == 0) {
                    dctx->streamStage = VEXA_streamStage_idle;
                    more = false;
                    break;
                }
                if (left >= n) {
                    // A chunk that is wholly present is decoded from the caller's memory, without
                    // a copy through inBuff.
                    size_t const r = VEXA_DStream_consumeChunk(dctx, &op, oend, ip, n);
                    if (VEXA_isError(r)) return r;
                    ip += n;
                    break;
                }
                if (left == 0) {
                    more = false;
                    break;
                }
                dctx->streamStage = VEXA_streamStage_gather;
                [[fallthrough]];
            }
            case VEXA_streamStage_gather: {
                size_t const n = dctx->expected;
                size_t const toLoad = n - dctx->inPos;
                size_t const left = (size_t)(iend - ip);
                size_t loaded;
                // Skipped content is counted but not stored, since its length may exceed inBuff.
                if (dctx->stage == VEXA_stage_skipContent) {
                    loaded = VEXA_MIN(toLoad, left);
                } else {
                    if (toLoad > dctx->inBuffSize - dctx->inPos) return VEXA_ERROR(corruptionDetected);
                    loaded = VEXA_MIN(toLoad, left);
                    if (loaded) memcpy(dctx->inBuff + dctx->inPos, ip, loaded);
                }
                ip += loaded;
                dctx->inPos += loaded;
                // inPos survives the call: if 40 bytes of a 100-byte chunk are here, the next call
                // resumes at 40 and wants 60.
                if (loaded < toLoad) {
                    more = false;
                    break;
                }
                dctx->inPos = 0;
                size_t const r = VEXA_DStream_consumeChunk(dctx, &op, oend, dctx->inBuff, n);
                if (VEXA_isError(r)) return r;
                break;
            }
            case VEXA_streamStage_flush: {
                size_t const toFlush = dctx->outEnd - dctx->outStart;
                size_t const flushed = VEXA_MIN(toFlush, (size_t)(oend - op));
                if (flushed) memcpy(op, dctx->outBuff + dctx->outStart, flushed);
                op += flushed;
                dctx->outStart += flushed;
                if (flushed == toFlush) {
                    dctx->streamStage = VEXA_streamStage_decode;
                    // Restart at the buffer's beginning when the next block may not
                    // fit; the earlier output stays reachable as the older segment.
                    if (dctx->outBuffSize < dctx->frameHeader.frameContentSize &&
                        dctx->outStart + dctx->frameHeader.blockSizeMax > dctx->outBuffSize) {
                        // With a 300-byte buffer, outStart at 200 and blocks of up to 128, 328
                        // exceeds 300 and writing restarts at 0. A buffer that holds the whole
                        // frame does not wrap.
                        dctx->outStart = 0;
                        dctx->outEnd = 0;
                    }
                    break;
                }
                // The caller's output is full; staying in the flush stage lets the next call
                // continue from outStart.
                more = false;
                break;
            }
            default:
                return VEXA_ERROR(generic);
        }
    }

    input->pos = (size_t)(ip - src);
    output->pos = (size_t)(op - dst);
    dctx->expectedOutBuffer = *output;
    // Stops a caller from looping forever. Fifteen calls in a row without progress are tolerated;
    // from the 16th on, full output or else exhausted input becomes an error. Any progress
    // restarts the count.
    if (ip == istart && op == ostart) {
        dctx->noForwardProgress++;
        if (dctx->noForwardProgress >= kNoProgressLimit) {
            if (op == oend) return VEXA_ERROR(dstSizeTooSmall);
            if (ip == iend) return VEXA_ERROR(srcSizeWrong);
        }
    } else {
        dctx->noForwardProgress = 0;
    }
    if (dctx->expected == 0) {
        if (dctx->outStart == dctx->outEnd) {
            // While decoded output is waiting, one input byte is held back so the caller still has
            // input to offer and calls again. If 100 bytes were consumed, pos is reported as 99
            // with a result of 1; once the output is flushed, pos becomes 100 and the result is 0.
            if (dctx->hostageByte) {
                if (input->pos < input->size) {
                    input->pos++;
                    return 0;
                }
                // The held byte was not offered, so the stage leaves idle again; otherwise the
                // next call would begin a new frame and clear hostageByte. The 1 asks for that
                // byte.
                dctx->streamStage = VEXA_streamStage_decode;
                return 1;
            }
            return 0;
        }
        if (!dctx->hostageByte && input->pos > 0) {
            input->pos--;
            dctx->hostageByte = 1;
        }
        return 1;
    }
    size_t hint = dctx->expected - dctx->inPos;
    // Another block header follows a block that is not the last, so the hint covers both: with 100
    // expected and 40 gathered, it is 60 plus the block header size.
    if (dctx->stage == VEXA_stage_block) hint += VEXA_BLOCK_HEADER_SIZE;
    return hint;
}
