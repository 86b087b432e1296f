// FSE count headers, byte decoding tables and the decoder of FSE-coded
// Huffman weights.
#include "format/fse_decode.h"

#include "format/bitreader.h"
#include "format/error.h"

namespace {

// Moves the 4-byte window of the count reader forwards by the whole bytes
// consumed, never past the last 4 bytes of the input.  False when the bits
// still to be read would start beyond the input.
VEXA_FORCE_INLINE bool FSE_NCount_refill(const byte* istart, size_t lastWindow, size_t* ip, u32* bitCount,
                                         u32* bitStream) {
    if (VEXA_LIKELY(*ip + (*bitCount >> 3) <= lastWindow)) {
        *ip += *bitCount >> 3;
        *bitCount &= 7;
    } else {
        *bitCount -= (u32)(8 * (lastWindow - *ip));
        *ip = lastWindow;
        if (*bitCount >= 32) return false;
    }
    *bitStream = MEM_read32(istart + *ip) >> *bitCount;
    return true;
}

// srcSize >= 8.
VEXA_FORCE_INLINE size_t FSE_readNCount_window(i16* norm, u32* maxSymbolValuePtr, u32* tableLogPtr,
                                               const byte* istart, size_t srcSize) {
    u32 const maxSV1 = *maxSymbolValuePtr + 1;
    memset(norm, 0, maxSV1 * sizeof(*norm));
    size_t const lastWindow = srcSize - 4;
    size_t ip = 0;
    u32 bitStream = MEM_read32(istart);
    u32 nbBits = (bitStream & 0xF) + 5;
    if (nbBits > FSE_MAX_TABLELOG_READ) return VEXA_ERROR(tableLogTooLarge);
    *tableLogPtr = nbBits;
    bitStream >>= 4;
    u32 bitCount = 4;
    i32 remaining = (1 << nbBits) + 1;
    i32 threshold = 1 << nbBits;
    nbBits++;
    u32 charnum = 0;
    bool previous0 = false;

    for (;;) {
        if (previous0) {
            // Count the "3" fields of the run at once; ~bitStream has ones
            // above the window, and the top bit caps the count.
            u32 repeats = VEXA_ctz32(~bitStream | 0x80000000u) >> 1;
            while (repeats >= 12) {
                charnum += 3 * 12;
                if (charnum >= maxSV1) break;
                bitCount += 24;
                if (!FSE_NCount_refill(istart, lastWindow, &ip, &bitCount, &bitStream))
                    return VEXA_ERROR(corruptionDetected);
                repeats = VEXA_ctz32(~bitStream | 0x80000000u) >> 1;
            }
            if (charnum >= maxSV1) break;
            charnum += 3 * repeats;
            bitStream >>= 2 * repeats;
            bitCount += 2 * repeats;
            charnum += bitStream & 3;
            bitCount += 2;
            // Counts of the run are already 0; a run reaching the limit
            // leaves the table unfilled and is refused below.
            if (charnum >= maxSV1) break;
            if (!FSE_NCount_refill(istart, lastWindow, &ip, &bitCount, &bitStream))
                return VEXA_ERROR(corruptionDetected);
        }
        {
            i32 const small = (2 * threshold - 1) - remaining;
            i32 count;
            if ((i32)(bitStream & (u32)(threshold - 1)) < small) {
                count = (i32)(bitStream & (u32)(threshold - 1));
                bitCount += nbBits - 1;
            } else {
                count = (i32)(bitStream & (u32)(2 * threshold - 1));
                if (count >= threshold) count -= small;
                bitCount += nbBits;
            }
            count--;
            remaining -= count < 0 ? -count : count;
            norm[charnum++] = (i16)count;
            previous0 = count == 0;
            if (remaining < threshold) {
                if (remaining <= 1) break;
                nbBits = VEXA_highbit32((u32)remaining) + 1;
                threshold = 1 << (nbBits - 1);
            }
            if (charnum >= maxSV1) break;
            if (!FSE_NCount_refill(istart, lastWindow, &ip, &bitCount, &bitStream))
                return VEXA_ERROR(corruptionDetected);
        }
    }

    if (remaining != 1) return VEXA_ERROR(corruptionDetected);
    // A lone symbol owning all 2^15 cells has no 16-bit count.
    if (norm[charnum - 1] < -1) return VEXA_ERROR(corruptionDetected);
    size_t const bitsUsed = 8 * ip + bitCount;
    if (bitsUsed > 8 * srcSize) return VEXA_ERROR(corruptionDetected);
    *maxSymbolValuePtr = charnum - 1;
    return (bitsUsed + 7) >> 3;
}

VEXA_FORCE_INLINE size_t FSE_readNCount_body(i16* norm, u32* maxSymbolValuePtr, u32* tableLogPtr, const void* src,
                                             size_t srcSize) {
    if (srcSize < 8) {
        // Short headers are read from a zero-padded copy so that the window
        // never leaves the input.
        byte buffer[8] = {0};
        if (srcSize) memcpy(buffer, src, srcSize);
        size_t const r = FSE_readNCount_window(norm, maxSymbolValuePtr, tableLogPtr, buffer, sizeof buffer);
        if (VEXA_isError(r)) return r;
        if (r > srcSize) return VEXA_ERROR(corruptionDetected);
        return r;
    }
    return FSE_readNCount_window(norm, maxSymbolValuePtr, tableLogPtr, (const byte*)src, srcSize);
}

template <bool fast>
VEXA_FORCE_INLINE u8 FSE_decodeSymbol(const FSE_DecodeCell* cells, u32* state, VEXA_BitReader* br) {
    FSE_DecodeCell const cell = cells[*state];
    u32 const lowBits = fast ? (u32)VEXA_BitReader_readBitsFast(br, cell.nbBits)
                             : (u32)VEXA_BitReader_readBits(br, cell.nbBits);
    *state = cell.newState + lowBits;
    return cell.symbol;
}

// The weight stream: two interleaved states, state1 decoding the even
// positions.  Without the end of the stream marked otherwise, the last two
// weights are those of the states left when a read runs past its start.
template <bool fast>
VEXA_FORCE_INLINE size_t FSE_decodeWeights_stream(u8* dst, const void* src, size_t srcSize, const FSE_DTable* dt) {
    FSE_DTableHeader header;
    memcpy(&header, dt, sizeof header);
    const FSE_DecodeCell* const cells = (const FSE_DecodeCell*)(const void*)(dt + 1);
    u32 const tableLog = header.tableLog;

    VEXA_BitReader br;
    VEXA_FORWARD_IF_ERROR(VEXA_BitReader_init(&br, src, srcSize));
    u32 state1 = (u32)VEXA_BitReader_readBits(&br, tableLog);
    (void)VEXA_BitReader_reload(&br);
    u32 state2 = (u32)VEXA_BitReader_readBits(&br, tableLog);
    (void)VEXA_BitReader_reload(&br);

    u8* op = dst;
    u8* const omax = dst + 255;
    u8* const olimit = omax - 3;

    // Four weights read at most 24 bits, well within one reload.
    while ((VEXA_BitReader_reload(&br) == VEXA_bitReader_unfinished) & (op < olimit)) {
        op[0] = FSE_decodeSymbol<fast>(cells, &state1, &br);
        op[1] = FSE_decodeSymbol<fast>(cells, &state2, &br);
        op[2] = FSE_decodeSymbol<fast>(cells, &state1, &br);
        op[3] = FSE_decodeSymbol<fast>(cells, &state2, &br);
        op += 4;
    }

    for (;;) {
        if (omax - op < 2) return VEXA_ERROR(dstSizeTooSmall);
        *op++ = FSE_decodeSymbol<fast>(cells, &state1, &br);
        if (VEXA_BitReader_reload(&br) == VEXA_bitReader_overflow) {
            *op++ = cells[state2].symbol;
            break;
        }
        if (omax - op < 2) return VEXA_ERROR(dstSizeTooSmall);
        *op++ = FSE_decodeSymbol<fast>(cells, &state2, &br);
        if (VEXA_BitReader_reload(&br) == VEXA_bitReader_overflow) {
            *op++ = cells[state1].symbol;
            break;
        }
    }
    return (size_t)(op - dst);
}

// Workspace: the counts (256 x i16), then the table, then its build space.
#define FSE_WEIGHTS_COUNTS_BYTES (2 * (FSE_MAX_SYMBOL_VALUE + 1))

// The count reader's body is inlined, so each form reads the header with
// the count reader of its own form.
VEXA_FORCE_INLINE size_t FSE_decodeWeights_body(u8* dst, const void* src, size_t srcSize, void* workspace) {
    i16* const norm = (i16*)workspace;
    u32 maxSymbolValue = FSE_MAX_SYMBOL_VALUE;
    u32 tableLog = 0;
    size_t const hSize = FSE_readNCount_body(norm, &maxSymbolValue, &tableLog, src, srcSize);
    if (VEXA_isError(hSize)) return hSize;
    if (tableLog > FSE_WEIGHTS_MAX_TABLELOG) return VEXA_ERROR(tableLogTooLarge);
    size_t const tableSize = (size_t)1 << tableLog;
    size_t const need = 4 * ((tableSize + 1) + (tableSize + 2 * (maxSymbolValue + 1) + 11) / 4 + 129);
    if (need > FSE_DECODE_WEIGHTS_WORKSPACE_SIZE) return VEXA_ERROR(tableLogTooLarge);

    FSE_DTable* const dt = (FSE_DTable*)(void*)((byte*)workspace + FSE_WEIGHTS_COUNTS_BYTES);
    byte* const buildSpace = (byte*)(dt + FSE_DTABLE_SIZE_U32(tableLog));
    size_t const buildSize =
        FSE_DECODE_WEIGHTS_WORKSPACE_SIZE - FSE_WEIGHTS_COUNTS_BYTES - 4 * FSE_DTABLE_SIZE_U32(tableLog);
    VEXA_FORWARD_IF_ERROR(FSE_buildByteDTable(dt, norm, maxSymbolValue, tableLog, buildSpace, buildSize));

    const byte* const ip = (const byte*)src + hSize;
    size_t const remaining = srcSize - hSize;
    FSE_DTableHeader header;
    memcpy(&header, dt, sizeof header);
    if (header.fastMode) return FSE_decodeWeights_stream<true>(dst, ip, remaining, dt);
    return FSE_decodeWeights_stream<false>(dst, ip, remaining, dt);
}

}  // namespace

size_t FSE_readNCount(i16* normalizedCounter, u32* maxSymbolValuePtr, u32* tableLogPtr, const void* src,
                      size_t srcSize) {
    return FSE_readNCount_body(normalizedCounter, maxSymbolValuePtr, tableLogPtr, src, srcSize);
}

VEXA_TARGET_BMI2 size_t FSE_readNCount_bmi2(i16* normalizedCounter, u32* maxSymbolValuePtr, u32* tableLogPtr,
                                            const void* src, size_t srcSize) {
    return FSE_readNCount_body(normalizedCounter, maxSymbolValuePtr, tableLogPtr, src, srcSize);
}

size_t FSE_buildByteDTable(FSE_DTable* dt, const i16* normalizedCounter, u32 maxSymbolValue, u32 tableLog,
                           void* workspace, size_t workspaceSize) {
    // A log too large for any workspace is reported as the workspace check would.
    u64 const tableSize64 = tableLog < 40 ? (u64)1 << tableLog : (u64)1 << 40;
    if (maxSymbolValue > FSE_MAX_SYMBOL_VALUE ||
        (u64)workspaceSize < tableSize64 + 2 * ((u64)maxSymbolValue + 1) + 8)
        return VEXA_ERROR(maxSymbolValueTooLarge);
    if (tableLog > 12) return VEXA_ERROR(tableLogTooLarge);
    u32 const tableSize = 1u << tableLog;

    u16* const next = (u16*)workspace;
    byte* const spread = (byte*)(next + maxSymbolValue + 1);
    FSE_DecodeCell* const cells = (FSE_DecodeCell*)(void*)(dt + 1);

    FSE_DTableHeader header;
    header.tableLog = (u16)tableLog;
    header.fastMode = 1;
    for (u32 s = 0; s <= maxSymbolValue; s++) {
        i16 const c = normalizedCounter[s];
        if (2 * (i32)c >= (i32)tableSize) header.fastMode = 0;
        next[s] = (u16)FSE_firstState(c);
    }

    auto const finishCell = [cells, next, tableLog](u32 u, u32 symbol) __attribute__((always_inline)) {
        u32 const x = next[symbol]++;
        u32 const nbBits = FSE_stateNbBits(x, tableLog);
        cells[u].symbol = (u8)symbol;
        cells[u].nbBits = (u8)nbBits;
        cells[u].newState = (u16)FSE_stateBase(x, nbBits, tableLog);
    };
    if (!FSE_spreadSymbols(spread, normalizedCounter, maxSymbolValue, tableLog, finishCell))
        return VEXA_ERROR(generic);
    memcpy(dt, &header, sizeof header);
    return 0;
}

VEXA_TWIN_FORMS(size_t, FSE_decodeWeights, (u8* dst, const void* src, size_t srcSize, void* workspace),
                (dst, src, srcSize, workspace))
