// The literals section of a block: raw, one repeated byte, or Huffman-coded
// with a new or the previous block's table.
#include "compress/block_compress.h"
#include "compress/huf_encode.h"

// Encodes a block's literals and decides which form pays off. Each attempt starts from the
// previous block's entropy tables, writes the payload behind a reserved header, and falls back to
// a plain copy when the gain is too small. The fallback also puts the old table back, so the next
// block starts from consistent state.
size_t VEXA_writeRawLiterals(void* dst, size_t dstCapacity, const void* src, size_t srcSize) {
    byte* const ostart = (byte*)dst;
    u32 const flSize = 1 + (srcSize > 31) + (srcSize > 4095);
    if (srcSize + flSize > dstCapacity) return VEXA_ERROR(dstSizeTooSmall);
    switch (flSize) {
        // Bit 2 stays clear to mark the one-byte form, leaving five bits for the size, hence the
        // limit of 31.
        case 1: ostart[0] = (byte)(VEXA_encoding_predefined + (srcSize << 3)); break;
        // The size gets 12 bits from bit 4: 100 literals give 1600 + 4 plus the type.
        case 2: MEM_write16(ostart, (u16)(VEXA_encoding_predefined + (1 << 2) + (srcSize << 4))); break;
        default: MEM_write24(ostart, (u32)(VEXA_encoding_predefined + (3 << 2) + (srcSize << 4))); break;
    }
    if (srcSize) memcpy(ostart + flSize, src, srcSize);
    return srcSize + flSize;
}

// Has no capacity test: the caller has already ensured at least 4 bytes, the most this writes (3
// of header, 1 of data).
static size_t writeRleLiterals(void* dst, const void* src, size_t srcSize) {
    byte* const ostart = (byte*)dst;
    u32 const flSize = 1 + (srcSize > 31) + (srcSize > 4095);
    switch (flSize) {
        case 1: ostart[0] = (byte)(VEXA_encoding_rle + (srcSize << 3)); break;
        case 2: MEM_write16(ostart, (u16)(VEXA_encoding_rle + (1 << 2) + (srcSize << 4))); break;
        default: MEM_write24(ostart, (u32)(VEXA_encoding_rle + (3 << 2) + (srcSize << 4))); break;
    }
    ostart[flSize] = *(const byte*)src;
    return flSize + 1;
}

size_t VEXA_compressLiterals(const VEXA_EntropyTables* prev, VEXA_EntropyTables* next, VEXA_Strategy strategy,
                             int disableLiteralCompression, void* dst, size_t dstCapacity, const void* literals,
                             size_t litSize, void* workspace, size_t workspaceSize, int bmi2,
                             int suspectUncompressible) {
    size_t const minGain = VEXA_minGain(litSize, strategy);
    size_t const lhSize = 3 + (litSize >= 1024) + (litSize >= 16384);
    byte* const ostart = (byte*)dst;
    int fourStreams = litSize >= 256;
    VEXA_EncodingType hType = VEXA_encoding_compressed;

    // Done before any early return, so a raw section still passes the old table on.
    memcpy(next->hufCTable, prev->hufCTable, sizeof(prev->hufCTable));
    next->hufRepeatMode = prev->hufRepeatMode;
    if (disableLiteralCompression) return VEXA_writeRawLiterals(dst, dstCapacity, literals, litSize);
    {
        // A valid old table needs no new description, so 40 literals are tried with one but stored
        // raw without.
        size_t const minLitSize = prev->hufRepeatMode == VEXA_repeat_valid ? 6 : 63;
        if (litSize <= minLitSize) return VEXA_writeRawLiterals(dst, dstCapacity, literals, litSize);
    }
    // Also keeps dstCapacity - lhSize below from wrapping.
    if (dstCapacity < lhSize + 1) return VEXA_ERROR(dstSizeTooSmall);

    size_t cLitSize;
    {
        VEXA_TableRepeatMode repeat = prev->hufRepeatMode;
        int const preferRepeat = strategy < VEXA_lazy ? litSize <= 1024 : 0;
        if (repeat == VEXA_repeat_valid && lhSize == 3) fourStreams = 0;
        cLitSize = HUF_compressLiterals(ostart + lhSize, dstCapacity - lhSize, literals, litSize, fourStreams,
                                        workspace, workspaceSize, next->hufCTable, &repeat, preferRepeat, bmi2,
                                        suspectUncompressible);
        if (repeat != VEXA_repeat_none) hType = VEXA_encoding_repeat;
    }
    // Errors end here too, and are not passed on; the raw writer checks capacity itself.
    if (cLitSize == 0 || VEXA_isError(cLitSize) || cLitSize >= litSize - minGain) {
        memcpy(next->hufCTable, prev->hufCTable, sizeof(prev->hufCTable));
        next->hufRepeatMode = prev->hufRepeatMode;
        return VEXA_writeRawLiterals(dst, dstCapacity, literals, litSize);
    }
    if (cLitSize == 1) {
        memcpy(next->hufCTable, prev->hufCTable, sizeof(prev->hufCTable));
        next->hufRepeatMode = prev->hufRepeatMode;
        return writeRleLiterals(dst, literals, litSize);
    }
    // Not marked valid, so the next block gets neither the lower size threshold nor the forced
    // single stream.
    if (hType == VEXA_encoding_compressed) next->hufRepeatMode = VEXA_repeat_check;

    switch (lhSize) {
        case 3: {
            // Two 10-bit sizes, at bits 4 and 14; both fit as litSize < 1024 and cLitSize is
            // smaller.
            u32 const lhc = hType + ((u32)fourStreams << 2) + ((u32)litSize << 4) + ((u32)cLitSize << 14);
            MEM_write24(ostart, lhc);
            break;
        }
        case 4: {
            u32 const lhc = hType + (2 << 2) + ((u32)litSize << 4) + ((u32)cLitSize << 18);
            MEM_write32(ostart, lhc);
            break;
        }
        default: {
            u32 const lhc = hType + (3 << 2) + ((u32)litSize << 4) + ((u32)cLitSize << 22);
            MEM_write32(ostart, lhc);
            // Only the low 10 bits of cLitSize fit above bit 22: for 15000, 664 goes there and 14
            // here.
            ostart[4] = (byte)(cLitSize >> 10);
            break;
        }
    }
    return lhSize + cLitSize;
}
