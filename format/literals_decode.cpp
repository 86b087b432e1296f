// The literals section of a compressed block: raw, RLE or Huffman-coded
// literals, and where they are kept until the block's sequences use them.
#include "format/decompress_internal.h"

namespace {

// Bytes of the split layout that live in the context's extra buffer.
constexpr size_t kExtra = VEXA_LITERAL_EXTRA_BUFFER_SIZE;
// inDst literals start past the largest block output plus its copy margin.
constexpr size_t kInDstOffset = VEXA_BLOCK_SIZE_MAX + VEXA_WILDCOPY_OVERLENGTH;

// Whether [begin, end) misses the older segment.  Block-by-block decoding
// writes into a buffer that, once it has wrapped, holds the older segment
// after the block's output; anywhere else the output's spare room is free.
bool missesOlderSegment(const VEXA_DCtx* dctx, const byte* begin, const byte* end) {
    // Integer arithmetic: the pointers need not point into one object.
    uintptr_t const olderEnd = (uintptr_t)dctx->dictEnd;
    uintptr_t const olderStart = olderEnd - ((uintptr_t)dctx->prefixStart - (uintptr_t)dctx->virtualStart);
    return (uintptr_t)end <= olderStart || (uintptr_t)begin >= olderEnd;
}

// Chooses the literal buffer for litSize literals.  For the split layout
// the whole set first goes to the tail of the output region
// (dst + room - litSize .. dst + room) when decodeFirst is set (Huffman
// output), or directly to its final place otherwise.
void allocateLiteralsBuffer(VEXA_DCtx* dctx, byte* dst, size_t dstCapacity, size_t litSize,
                            int streaming, size_t room, bool decodeFirst) {
    // Block-by-block decoding keeps sets that fit the extra buffer there, in
    // cache; larger ones go to the output rather than being split when its
    // room holds no older data.
    bool const roomInDst = dst != nullptr && litSize + kInDstOffset + VEXA_WILDCOPY_OVERLENGTH < dstCapacity;
    if (roomInDst && (!streaming || (litSize > kExtra && missesOlderSegment(dctx, dst + kInDstOffset,
                                                                             dst + kInDstOffset + litSize)))) {
        dctx->litBuffer = dst + kInDstOffset;
        dctx->litBufferEnd = dctx->litBuffer + litSize;
        dctx->litBufferLocation = VEXA_litBuffer_inDst;
    } else if (litSize <= kExtra) {
        dctx->litBuffer = dctx->litExtraBuffer;
        dctx->litBufferEnd = dctx->litBuffer + litSize;
        dctx->litBufferLocation = VEXA_litBuffer_internal;
    } else {
        if (decodeFirst) {
            dctx->litBuffer = dst + room - litSize;
            dctx->litBufferEnd = dst + room;
        } else {
            dctx->litBuffer = dst + room - litSize + kExtra - VEXA_WILDCOPY_OVERLENGTH;
            dctx->litBufferEnd = dst + room - VEXA_WILDCOPY_OVERLENGTH;
        }
        dctx->litBufferLocation = VEXA_litBuffer_split;
    }
}

// The Huffman table sits in a dictionary that the previous frame did not use.
void prefetchHufTable(const HUF_DTable* table) {
    const byte* const p = (const byte*)table;
    for (size_t pos = 0; pos < sizeof(HUF_DTable) * HUF_DTABLE_SIZE_U32; pos += 64)
        VEXA_PREFETCH_L1(p + pos);
}

size_t decodeRawLiterals(VEXA_DCtx* dctx, const byte* src, size_t srcSize, byte* dst,
                         size_t dstCapacity, int streaming, size_t room) {
    u32 const sizeFormat = (src[0] >> 2) & 3;
    size_t litSize, lhSize;
    switch (sizeFormat) {
    case 1: lhSize = 2; litSize = MEM_read16(src) >> 4; break;
    case 3: lhSize = 3; litSize = MEM_read24(src) >> 4; break;
    default: lhSize = 1; litSize = src[0] >> 3; break;
    }
    if (litSize > 0) VEXA_RETURN_ERROR_IF(dst == nullptr || litSize > room, dstSizeTooSmall);

    if (lhSize + litSize + VEXA_WILDCOPY_OVERLENGTH <= srcSize) {
        // Enough of the block follows for the wide literal copies: no copy.
        dctx->litPtr = src + lhSize;
        dctx->litSize = litSize;
        dctx->litBuffer = const_cast<byte*>(src + lhSize);
        dctx->litBufferEnd = dctx->litBuffer + litSize;
        dctx->litBufferLocation = VEXA_litBuffer_internal;
        return lhSize + litSize;
    }
    VEXA_RETURN_ERROR_IF(lhSize + litSize > srcSize, corruptionDetected);
    allocateLiteralsBuffer(dctx, dst, dstCapacity, litSize, streaming, room, false);
    if (dctx->litBufferLocation == VEXA_litBuffer_split) {
        memcpy(dctx->litBuffer, src + lhSize, litSize - kExtra);
        memcpy(dctx->litExtraBuffer, src + lhSize + litSize - kExtra, kExtra);
    } else if (litSize > 0) {
        memcpy(dctx->litBuffer, src + lhSize, litSize);
    }
    dctx->litPtr = dctx->litBuffer;
    dctx->litSize = litSize;
    return lhSize + litSize;
}

size_t decodeRleLiterals(VEXA_DCtx* dctx, const byte* src, size_t srcSize, byte* dst,
                         size_t dstCapacity, int streaming, size_t room) {
    u32 const sizeFormat = (src[0] >> 2) & 3;
    size_t litSize, lhSize;
    switch (sizeFormat) {
    case 1: lhSize = 2; litSize = MEM_read16(src) >> 4; break;
    case 3:
        lhSize = 3;
        VEXA_RETURN_ERROR_IF(srcSize < 4, corruptionDetected);
        litSize = MEM_read24(src) >> 4;
        break;
    default: lhSize = 1; litSize = src[0] >> 3; break;
    }
    if (litSize > 0) {
        VEXA_RETURN_ERROR_IF(dst == nullptr, dstSizeTooSmall);
        VEXA_RETURN_ERROR_IF(litSize > VEXA_BLOCK_SIZE_MAX, corruptionDetected);
        VEXA_RETURN_ERROR_IF(litSize > room, dstSizeTooSmall);
    }
    allocateLiteralsBuffer(dctx, dst, dstCapacity, litSize, streaming, room, false);
    byte const value = src[lhSize];
    if (dctx->litBufferLocation == VEXA_litBuffer_split) {
        memset(dctx->litBuffer, value, litSize - kExtra);
        memset(dctx->litExtraBuffer, value, kExtra);
    } else if (litSize > 0) {
        memset(dctx->litBuffer, value, litSize);
    }
    dctx->litPtr = dctx->litBuffer;
    dctx->litSize = litSize;
    return lhSize + 1;
}

size_t decodeHuffmanLiterals(VEXA_DCtx* dctx, const byte* src, size_t srcSize, byte* dst,
                             size_t dstCapacity, int streaming, size_t room, bool repeat) {
    VEXA_RETURN_ERROR_IF(repeat && !dctx->litTableValid, dictionaryCorrupted);
    VEXA_RETURN_ERROR_IF(srcSize < 5, corruptionDetected);

    u32 const sizeFormat = (src[0] >> 2) & 3;
    u32 const lhc = MEM_read32(src);
    size_t lhSize, litSize, litCSize;
    bool singleStream = false;
    switch (sizeFormat) {
    case 0:
    case 1:
        singleStream = sizeFormat == 0;
        lhSize = 3;
        litSize = (lhc >> 4) & 0x3FF;
        litCSize = (lhc >> 14) & 0x3FF;
        break;
    case 2:
        lhSize = 4;
        litSize = (lhc >> 4) & 0x3FFF;
        litCSize = lhc >> 18;
        break;
    default:
        lhSize = 5;
        litSize = (lhc >> 4) & 0x3FFFF;
        litCSize = (lhc >> 22) + ((size_t)src[4] << 10);
        break;
    }
    VEXA_RETURN_ERROR_IF(litSize > 0 && dst == nullptr, dstSizeTooSmall);
    VEXA_RETURN_ERROR_IF(sizeFormat == 3 && litSize > VEXA_BLOCK_SIZE_MAX, corruptionDetected);
    VEXA_RETURN_ERROR_IF(lhSize + litCSize > srcSize, corruptionDetected);
    VEXA_RETURN_ERROR_IF(litSize > room, dstSizeTooSmall);
    allocateLiteralsBuffer(dctx, dst, dstCapacity, litSize, streaming, room, true);

    if (dctx->dictTablesCold && litSize > 768) prefetchHufTable(dctx->hufTablePtr);

    const byte* const payload = src + lhSize;
    int const bmi2 = (int)dctx->bmi2;
    byte* const out = dctx->litBuffer;
    HUF_DTable* const ownTable = dctx->entropy.hufTable;
    size_t result;
    if (repeat) {
        result = singleStream ? HUF_decodeOneStream(out, litSize, payload, litCSize, dctx->hufTablePtr, bmi2)
                              : HUF_decodeFourStreams(out, litSize, payload, litCSize, dctx->hufTablePtr, bmi2);
    } else if (singleStream) {
        size_t const hSize = HUF_readSingleSymbolTable(ownTable, payload, litCSize, dctx->tableWorkspace,
                                                       sizeof(dctx->tableWorkspace), bmi2);
        if (VEXA_isError(hSize)) result = hSize;
        else if (hSize >= litCSize) result = VEXA_ERROR(srcSizeWrong);
        else result = HUF_decodeOneStream(out, litSize, payload + hSize, litCSize - hSize, ownTable, bmi2);
    } else if (litSize == 0 || litCSize == 0) {
        result = VEXA_ERROR(corruptionDetected);
    } else {
        size_t const hSize =
            HUF_preferDoubleSymbol(litSize, litCSize)
                ? HUF_readDoubleSymbolTable(ownTable, payload, litCSize, dctx->tableWorkspace,
                                            sizeof(dctx->tableWorkspace))
                : HUF_readSingleSymbolTable(ownTable, payload, litCSize, dctx->tableWorkspace,
                                            sizeof(dctx->tableWorkspace), bmi2);
        if (VEXA_isError(hSize)) result = hSize;
        else if (hSize >= litCSize) result = VEXA_ERROR(srcSizeWrong);
        else result = HUF_decodeFourStreams(out, litSize, payload + hSize, litCSize - hSize, ownTable, bmi2);
    }

    if (dctx->litBufferLocation == VEXA_litBuffer_split) {
        // The tail of the set goes to the extra buffer; the head moves up so
        // that it ends one copy margin before the end of the output region.
        memcpy(dctx->litExtraBuffer, dctx->litBufferEnd - kExtra, kExtra);
        memmove(dctx->litBuffer + kExtra - VEXA_WILDCOPY_OVERLENGTH, dctx->litBuffer, litSize - kExtra);
        dctx->litBuffer += kExtra - VEXA_WILDCOPY_OVERLENGTH;
        dctx->litBufferEnd -= VEXA_WILDCOPY_OVERLENGTH;
    }
    VEXA_RETURN_ERROR_IF(VEXA_isError(result), corruptionDetected);

    dctx->litPtr = dctx->litBuffer;
    dctx->litSize = litSize;
    dctx->litTableValid = 1;
    if (!repeat) dctx->hufTablePtr = ownTable;
    return lhSize + litCSize;
}

}  // namespace

size_t VEXA_decodeLiterals(VEXA_DCtx* dctx, const byte* src, size_t srcSize, byte* dst,
                           size_t dstCapacity, int streaming) {
    VEXA_RETURN_ERROR_IF(srcSize < VEXA_BLOCK_HEADER_SIZE, corruptionDetected);
    size_t const room = VEXA_MIN(dstCapacity, (size_t)VEXA_BLOCK_SIZE_MAX);
    switch ((VEXA_EncodingType)(src[0] & 3)) {
    case VEXA_encoding_predefined: return decodeRawLiterals(dctx, src, srcSize, dst, dstCapacity, streaming, room);
    case VEXA_encoding_rle: return decodeRleLiterals(dctx, src, srcSize, dst, dstCapacity, streaming, room);
    case VEXA_encoding_compressed:
        return decodeHuffmanLiterals(dctx, src, srcSize, dst, dstCapacity, streaming, room, false);
    default: return decodeHuffmanLiterals(dctx, src, srcSize, dst, dstCapacity, streaming, room, true);
    }
}
