// The decompression context: creation, settings, frame begin and the
// block-by-block stage machine.
#include <cstdlib>

#include "format/allocator.h"
#include "format/cpu.h"
#include "format/decompress_internal.h"

namespace {

// The number of bytes to read before the length of the whole frame header can be worked out;
// without a magic number one byte is enough.
size_t framePrefixSize(VEXA_Format format) {
    return format == VEXA_format_magic ? VEXA_FRAME_HEADER_SIZE_PREFIX : 1;
}

bool isSkippableMagic(u32 magic) {
    return (magic & VEXA_MAGIC_SKIPPABLE_MASK) == VEXA_MAGIC_SKIPPABLE_FIRST;
}

// After the last block of a frame: the declared content size must match.
size_t checkContentSize(const VEXA_DCtx* dctx) {
    // A frame that declares no size passes with any decoded amount.
    if (dctx->frameHeader.frameContentSize != VEXA_CONTENTSIZE_UNKNOWN &&
        dctx->frameHeader.frameContentSize != dctx->decodedSize)
        return VEXA_ERROR(corruptionDetected);
    return 0;
}

// Moves the stage machine past the end of a frame's last block.
void endOfFrame(VEXA_DCtx* dctx) {
    // The choice rests on checksumFlag and not on validateChecksum: a checksum the caller ignores
    // still occupies bytes in the stream and has to be consumed. Without one, expected becomes 0
    // in the header stage, which marks the frame as finished; VEXA_DCtx_beginFrame sets the prefix
    // size again for the next frame.
    if (dctx->frameHeader.checksumFlag) {
        dctx->expected = VEXA_CHECKSUM_SIZE;
        dctx->stage = VEXA_stage_checksum;
    } else {
        dctx->expected = 0;
        dctx->stage = VEXA_stage_frameHeaderSize;
    }
}

}  // namespace

VEXA_DCtx* VEXA_createDStream_advanced(VEXA_Allocator allocator) {
    // With only one function set, memory could come from the caller's allocator and go back to
    // free, or the other way round.
    if (VEXA_Allocator_isHalfSet(allocator)) return nullptr;
    VEXA_DCtx* const dctx = (VEXA_DCtx*)VEXA_Allocator_alloc(sizeof(VEXA_DCtx), &allocator);
    if (dctx == nullptr) return nullptr;
    // Everything starts at zero, so the assignments below cover the fields that need another value
    // or are spelled out for clarity.
    memset(dctx, 0, sizeof(*dctx));
    dctx->allocator = allocator;
    dctx->dictUses = VEXA_dictUse_none;
    dctx->streamStage = VEXA_streamStage_idle;
    dctx->format = VEXA_format_magic;
    dctx->maxWindowSize = VEXA_WINDOWSIZE_DEFAULT_LIMIT;
    dctx->outBufferMode = VEXA_outBuffer_buffered;
    dctx->bmi2 = (u32)VEXA_cpuHasBmi2();
    dctx->stage = VEXA_stage_frameHeaderSize;
    dctx->blockType = VEXA_block_reserved;
    HUF_DTable_reset(dctx->entropy.hufTable);
    return dctx;
}

VEXA_DCtx* VEXA_createDStream(void) {
    return VEXA_createDStream_advanced(VEXA_Allocator{nullptr, nullptr, nullptr});
}

size_t VEXA_freeDStream(VEXA_DCtx* dctx) {
    if (dctx == nullptr) return 0;
    // A context with staticSize set is refused before anything is released, so it stays usable
    // after the error.
    if (dctx->staticSize) return VEXA_ERROR(memoryAllocation);
    // The allocator is stored inside the block that is freed last, so a copy is needed to outlive
    // it.
    VEXA_Allocator const allocator = dctx->allocator;
    VEXA_DCtx_dropDictionary(dctx);
    VEXA_Allocator_free(dctx->inBuff, &allocator);
    dctx->inBuff = nullptr;
    VEXA_Allocator_free(dctx, &allocator);
    return 0;
}

size_t VEXA_DCtx_setMaxWindowSize(VEXA_DCtx* dctx, size_t maxWindowSize) {
    // Both limits are themselves accepted. The value has to be a size in bytes, not a window log.
    if (maxWindowSize < ((size_t)1 << VEXA_WINDOWLOG_MIN) || maxWindowSize > ((size_t)1 << VEXA_WINDOWLOG_MAX))
        return VEXA_ERROR(parameterOutOfBound);
    dctx->maxWindowSize = maxWindowSize;
    return 0;
}

void VEXA_DCtx_setIgnoreChecksum(VEXA_DCtx* dctx, int ignore) { dctx->ignoreChecksum = ignore ? 1 : 0; }

size_t VEXA_DCtx_beginFrame(VEXA_DCtx* dctx, const VEXA_DDict* ddict) {
    // This compares against the dictEnd left by the previous frame, so it must run before the
    // resets below. A different end address means the dictionary was probably not used just now
    // and may be out of the cache; the first compressed block then takes the prefetching decoder.
    if (ddict) dctx->dictTablesCold = (ddict->dictContent + ddict->dictSize) != dctx->dictEnd;
    dctx->expected = framePrefixSize(dctx->format);
    dctx->previousDstEnd = nullptr;
    dctx->prefixStart = nullptr;
    dctx->virtualStart = nullptr;
    dctx->dictEnd = nullptr;
    dctx->olderSlack = 0;
    HUF_DTable_reset(dctx->entropy.hufTable);
    dctx->dictID = 0;
    dctx->processedCSize = 0;
    dctx->decodedSize = 0;
    dctx->blockType = VEXA_block_reserved;
    dctx->stage = VEXA_stage_frameHeaderSize;
    dctx->litTableValid = 0;
    dctx->seqTablesValid = 0;
    // These are the repeat offsets a frame starts with when no dictionary supplies its own.
    dctx->entropy.rep[0] = 1;
    dctx->entropy.rep[1] = 4;
    dctx->entropy.rep[2] = 8;
    // The table pointers return to the context's own tables, since the previous frame may have
    // left them aimed at a dictionary's.
    dctx->litLengthTablePtr = &dctx->entropy.seq.litLengthTable;
    dctx->matchLengthTablePtr = &dctx->entropy.seq.matchLengthTable;
    dctx->offsetTablePtr = &dctx->entropy.seq.offsetTable;
    dctx->hufTablePtr = dctx->entropy.hufTable;
    if (ddict) {
        dctx->dictID = ddict->dictID;
        // The dictionary is presented as output that was just written, ending at previousDstEnd.
        // When the first block goes elsewhere, VEXA_DCtx_trackContinuity turns it into the older
        // segment, and matches can reach back into it.
        dctx->prefixStart = ddict->dictContent;
        dctx->virtualStart = ddict->dictContent;
        dctx->dictEnd = ddict->dictContent + ddict->dictSize;
        dctx->previousDstEnd = (byte*)dctx->dictEnd;
        if (ddict->entropyPresent) {
            // The dictionary's tables are used in place, so the ddict must stay alive while the
            // frame is decoded. The repeat offsets are copied instead, because they belong to the
            // context's changing state.
            dctx->litTableValid = 1;
            dctx->seqTablesValid = 1;
            dctx->litLengthTablePtr = &ddict->entropy.seq.litLengthTable;
            dctx->matchLengthTablePtr = &ddict->entropy.seq.matchLengthTable;
            dctx->offsetTablePtr = &ddict->entropy.seq.offsetTable;
            dctx->hufTablePtr = ddict->entropy.hufTable;
            memcpy(dctx->entropy.rep, ddict->entropy.rep, sizeof(dctx->entropy.rep));
        }
    }
    return 0;
}

size_t VEXA_DCtx_acceptFrameHeader(VEXA_DCtx* dctx, const void* src, size_t headerSize) {
    size_t const r = VEXA_parseFrameHeader(&dctx->frameHeader, src, headerSize, dctx->format);
    if (VEXA_isError(r)) return r;
    // A positive result means the parser wants more bytes than headerSize, so the header is
    // incomplete and not merely invalid.
    if (r > 0) return VEXA_ERROR(srcSizeWrong);
    // A frame that names no dictionary is accepted whichever one is loaded; a named one must match
    // the ID set by VEXA_DCtx_beginFrame.
    if (dctx->frameHeader.dictID != 0 && dctx->frameHeader.dictID != dctx->dictID)
        return VEXA_ERROR(dictionaryWrong);
    dctx->validateChecksum = dctx->frameHeader.checksumFlag && !dctx->ignoreChecksum;
    // The hash state has to be fresh before the first block is added to it.
    if (dctx->validateChecksum) XXH64_reset(&dctx->xxhState);
    dctx->processedCSize += headerSize;
    return 0;
}

// Keeps history reachable when output moves to a new address. If 500 bytes were written at 1000 to
// 1500 and dst is now 3000, dictEnd becomes 1500, prefixStart 3000 and virtualStart 2500, as if
// the old bytes lay directly before the new ones. Contiguous output or a zero capacity changes
// nothing.
void VEXA_DCtx_trackContinuity(VEXA_DCtx* dctx, const void* dst, size_t dstCapacity) {
    if (dstCapacity == 0 || dst == dctx->previousDstEnd) return;
    dctx->dictEnd = dctx->previousDstEnd;
    dctx->olderSlack = VEXA_DStream_olderSlack(dctx);
    // The length of the old segment is taken from prefixStart and previousDstEnd, so this must
    // come before both are overwritten.
    dctx->virtualStart = (const byte*)dst - (dctx->previousDstEnd - dctx->prefixStart);
    dctx->prefixStart = (const byte*)dst;
    dctx->previousDstEnd = (byte*)dst;
}

size_t VEXA_DCtx_nextChunkSize(VEXA_DCtx* dctx, size_t available) {
    // Raw content can be copied in pieces, so whatever is available will do: with 5000 bytes
    // expected and 1200 at hand the answer is 1200, and with none at hand it is 1. Other chunks
    // must arrive whole.
    if ((dctx->stage == VEXA_stage_block || dctx->stage == VEXA_stage_lastBlock) &&
        dctx->blockType == VEXA_block_raw)
        return VEXA_MAX((size_t)1, VEXA_MIN(available, dctx->expected));
    return dctx->expected;
}

// Decodes the three parts of a block in stream order: literals, sequences header, sequences. Each
// step returns the bytes it consumed, which is the only way to find where the next part begins.
// The result is the size written or an error.
size_t VEXA_decodeCompressedBlock(VEXA_DCtx* dctx, void* dst, size_t dstCapacity, const void* src,
                                  size_t srcSize, int streaming) {
    const byte* ip = (const byte*)src;
    size_t const litCSize = VEXA_decodeLiterals(dctx, ip, srcSize, (byte*)dst, dstCapacity, streaming);
    if (VEXA_isError(litCSize)) return litCSize;
    ip += litCSize;
    srcSize -= litCSize;

    u32 const tablesWereCold = dctx->dictTablesCold;
    int nbSeq = 0;
    size_t const seqHSize = VEXA_readSequencesHeader(dctx, &nbSeq, ip, srcSize);
    if (VEXA_isError(seqHSize)) return seqHSize;
    ip += seqHSize;
    srcSize -= seqHSize;
    // Without a destination, only a block with no sequences can go on.
    if (dst == nullptr && nbSeq > 0) return VEXA_ERROR(dstSizeTooSmall);

    // Far match sources (large windows full of long offsets, or a dictionary
    // that is not in the cache) are worth fetching ahead of execution.
    bool usePrefetch = false;
    // A cold dictionary decides at once. Otherwise the window must exceed 16 MiB and the block
    // hold more than 8 sequences before the offset table is examined, as a short block would not
    // repay that scan.
    if (tablesWereCold) {
        usePrefetch = true;
    } else if (dctx->frameHeader.windowSize > (1u << 24) && nbSeq > 8) {
        usePrefetch = VEXA_longOffsetShare(dctx->offsetTablePtr) >= 7;
    }
    // Cleared once the choice is made, so a cold dictionary affects one block and later ones are
    // judged by their offsets.
    dctx->dictTablesCold = 0;
    // This comes before the test of litBufferLocation, so the prefetching decoder also receives
    // blocks whose literals are split.
    if (usePrefetch) return VEXA_decodeSequencesPrefetch(dctx, dst, dstCapacity, ip, srcSize, nbSeq);
    if (dctx->litBufferLocation == VEXA_litBuffer_split)
        return VEXA_decodeSequencesSplitLiterals(dctx, dst, dstCapacity, ip, srcSize, nbSeq);
    return VEXA_decodeSequences(dctx, dst, dstCapacity, ip, srcSize, nbSeq);
}

// Consumes one chunk and sets stage and expected for the next one. The caller passes the size
// given by VEXA_DCtx_nextChunkSize; it is not checked again here. The result is the number of
// bytes written, which is 0 for headers, checksums and skipped content, or an error.
size_t VEXA_DCtx_consumeChunk(VEXA_DCtx* dctx, void* dst, size_t dstCapacity, const void* src,
                              size_t srcSize) {
    VEXA_DCtx_trackContinuity(dctx, dst, dstCapacity);
    dctx->processedCSize += srcSize;
    const byte* const ip = (const byte*)src;

    switch (dctx->stage) {
        case VEXA_stage_frameHeaderSize: {
            if (dctx->format == VEXA_format_magic && srcSize >= 4 && isSkippableMagic(MEM_read32(ip))) {
                // The bytes read so far are kept in headerBuffer and only the remainder of the
                // skippable header is requested.
                memcpy(dctx->headerBuffer, ip, srcSize);
                dctx->expected = VEXA_SKIPPABLE_HEADER_SIZE - srcSize;
                dctx->stage = VEXA_stage_skippableHeader;
                return 0;
            }
            size_t const hs = VEXA_frameHeaderLength(ip, srcSize, dctx->format);
            dctx->frameHeaderSize = hs;
            if (VEXA_isError(hs)) return hs;
            memcpy(dctx->headerBuffer, ip, srcSize);
            dctx->expected = hs - srcSize;
            dctx->stage = VEXA_stage_frameHeader;
            return 0;
        }
        case VEXA_stage_frameHeader: {
            // The first part of the header is already in the buffer, so this chunk goes right
            // behind it and the whole is parsed in one go.
            memcpy(dctx->headerBuffer + (dctx->frameHeaderSize - srcSize), ip, srcSize);
            size_t const r = VEXA_DCtx_acceptFrameHeader(dctx, dctx->headerBuffer, dctx->frameHeaderSize);
            if (VEXA_isError(r)) return r;
            dctx->expected = VEXA_BLOCK_HEADER_SIZE;
            dctx->stage = VEXA_stage_blockHeader;
            return 0;
        }
        case VEXA_stage_blockHeader: {
            VEXA_BlockHeader const bh = VEXA_readBlockHeader(ip);
            // For an rle block the header's size is the repeat count while the stream holds a
            // single byte: a size of 1000 gives expected 1 and rleSize 1000. Its limit is applied
            // to the written size after the fill.
            if (bh.blockType == VEXA_block_rle) {
                if (dctx->frameHeader.blockSizeMax == 0) return VEXA_ERROR(corruptionDetected);
                dctx->expected = 1;
            } else {
                if (bh.blockType == VEXA_block_reserved || bh.blockSize > dctx->frameHeader.blockSizeMax)
                    return VEXA_ERROR(corruptionDetected);
                dctx->expected = bh.blockSize;
            }
            dctx->blockType = (VEXA_BlockType)bh.blockType;
            dctx->rleSize = bh.blockSize;
            // No content chunk will follow to move the stage on, so the step to the next block or
            // to the end of the frame is taken here.
            if (dctx->expected == 0) {  // an empty raw or compressed block
                if (!bh.lastBlock) {
                    dctx->expected = VEXA_BLOCK_HEADER_SIZE;
                    dctx->stage = VEXA_stage_blockHeader;
                    return 0;
                }
                size_t const r = checkContentSize(dctx);
                if (VEXA_isError(r)) return r;
                endOfFrame(dctx);
                return 0;
            }
            dctx->stage = bh.lastBlock ? VEXA_stage_lastBlock : VEXA_stage_block;
            return 0;
        }
        case VEXA_stage_block:
        case VEXA_stage_lastBlock: {
            size_t written = 0;
            switch (dctx->blockType) {
                case VEXA_block_raw:
                    if (srcSize > dstCapacity) return VEXA_ERROR(dstSizeTooSmall);
                    if (dst == nullptr && srcSize > 0) return VEXA_ERROR(dstBufferNull);
                    if (srcSize) memcpy(dst, ip, srcSize);
                    written = srcSize;
                    // A raw block may take several calls; expected counts down and the stage stays
                    // until it reaches 0.
                    dctx->expected -= srcSize;
                    break;
                case VEXA_block_rle:
                    if (dctx->rleSize > dstCapacity) {
                        dctx->expected = 0;
                        return VEXA_ERROR(dstSizeTooSmall);
                    }
                    if (dst == nullptr && dctx->rleSize > 0) return VEXA_ERROR(dstBufferNull);
                    if (dctx->rleSize) memset(dst, ip[0], dctx->rleSize);
                    written = dctx->rleSize;
                    dctx->expected = 0;
                    break;
                case VEXA_block_compressed:
                    if (srcSize >= VEXA_BLOCK_SIZE_MAX) return VEXA_ERROR(srcSizeWrong);
                    written = VEXA_decodeCompressedBlock(dctx, dst, dstCapacity, ip, srcSize, 1);
                    dctx->expected = 0;
                    if (VEXA_isError(written)) return written;
                    break;
                default:
                    return VEXA_ERROR(corruptionDetected);
            }
            if (written > dctx->frameHeader.blockSizeMax) return VEXA_ERROR(corruptionDetected);
            // The totals, the hash and previousDstEnd advance for partial raw chunks too, so the
            // next piece is seen as contiguous output. After 1200 of 5000 bytes, 3800 remain
            // expected and the function returns before any stage change.
            dctx->decodedSize += written;
            if (dctx->validateChecksum) XXH64_update(&dctx->xxhState, dst, written);
            dctx->previousDstEnd = (byte*)dst + written;
            if (dctx->expected > 0) return written;
            if (dctx->stage == VEXA_stage_lastBlock) {
                // decodedSize already includes this block, so the comparison covers the complete
                // frame.
                size_t const r = checkContentSize(dctx);
                if (VEXA_isError(r)) return r;
                endOfFrame(dctx);
            } else {
                dctx->stage = VEXA_stage_blockHeader;
                dctx->expected = VEXA_BLOCK_HEADER_SIZE;
            }
            return written;
        }
        case VEXA_stage_checksum: {
            if (dctx->validateChecksum) {
                // The frame stores only the low 32 bits of the 64-bit hash.
                u32 const expectedHash = (u32)XXH64_digest(&dctx->xxhState);
                if (MEM_read32(ip) != expectedHash) return VEXA_ERROR(checksumWrong);
            }
            dctx->expected = 0;
            dctx->stage = VEXA_stage_frameHeaderSize;
            return 0;
        }
        case VEXA_stage_skippableHeader: {
            memcpy(dctx->headerBuffer + (VEXA_SKIPPABLE_HEADER_SIZE - srcSize), ip, srcSize);
            // The content length follows the four magic bytes, and the whole content is then
            // expected as one chunk.
            dctx->expected = MEM_read32(dctx->headerBuffer + 4);
            dctx->stage = VEXA_stage_skipContent;
            return 0;
        }
        // The content is passed over unread; expected 0 marks the skippable frame as finished.
        case VEXA_stage_skipContent:
            dctx->expected = 0;
            dctx->stage = VEXA_stage_frameHeaderSize;
            return 0;
        default:
            return VEXA_ERROR(generic);
    }
}

// Runs one chunk with the context's output buffer as destination, writing from outStart, and then
// picks the next stream stage.
size_t VEXA_DStream_consumeChunk(VEXA_DCtx* dctx, byte** op, byte* oend, const byte* src, size_t srcSize) {
    (void)op;
    (void)oend;  // the buffered mode decodes into the context's own output buffer
    VEXA_DecodeStage const s = dctx->stage;
    byte* const dst = dctx->outBuff + dctx->outStart;
    // Skipped content produces no output. A room of 0 also makes VEXA_DCtx_trackContinuity leave
    // the history pointers alone.
    size_t const room = s == VEXA_stage_skipContent ? 0 : dctx->outBuffSize - dctx->outStart;
    if (srcSize != VEXA_DCtx_nextChunkSize(dctx, srcSize)) return VEXA_ERROR(srcSizeWrong);
    size_t const written = VEXA_DCtx_consumeChunk(dctx, dst, room, src, srcSize);
    if (VEXA_isError(written)) return written;
    // A header, a checksum or an empty block leaves nothing to flush, so decoding goes on at once.
    // Skipped content takes the flush path instead, with outEnd equal to outStart.
    if (written == 0 && s != VEXA_stage_skipContent) {
        dctx->streamStage = VEXA_streamStage_decode;
        return 0;
    }
    // The bytes from outStart to outEnd are the ones waiting to be handed to the caller.
    dctx->outEnd = dctx->outStart + written;
    dctx->streamStage = VEXA_streamStage_flush;
    return 0;
}
