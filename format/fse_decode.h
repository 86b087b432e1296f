// FSE count headers, the symbol spread shared by every FSE table, byte
// decoding tables and the decoder of FSE-compressed Huffman weights.
#pragma once

#include "format/common.h"

#define FSE_MAX_TABLELOG_READ 15        // largest accuracy log a count header may carry
#define FSE_MAX_SYMBOL_VALUE 255
#define FSE_WEIGHTS_MAX_TABLELOG 6
#define FSE_DECODE_WEIGHTS_WORKSPACE_SIZE 872  // bytes

// Byte decoding table: one header word {u16 tableLog; u16 fastMode} then
// 2^tableLog cells {u16 newState; u8 symbol; u8 nbBits}.
typedef u32 FSE_DTable;
#define FSE_DTABLE_SIZE_U32(tableLog) (1 + (1u << (tableLog)))

typedef struct {
    u16 tableLog;
    u16 fastMode;
} FSE_DTableHeader;

typedef struct {
    u16 newState;
    u8 symbol;
    u8 nbBits;
} FSE_DecodeCell;

// Shared spread and state rule of every FSE table (byte, sequence and
// encoder tables).  tableLog is 0 to 15; the counts must be -1 or more and
// add up (with -1 taken as 1) to 2^tableLog.
//
// FSE_spreadSymbols(spread[2^tableLog + 8], norm, maxSymbolValue, tableLog, setCell):
// calls setCell(cell, symbol) once for every cell; false when the counts do
// not fill the table or the step cannot reach every cell (tableLog 1 or 3).
static VEXA_FORCE_INLINE u32 FSE_tableStep(u32 tableSize) { return (tableSize >> 1) + (tableSize >> 3) + 3; }

template <typename SetCell>
static VEXA_FORCE_INLINE bool FSE_spreadSymbols(byte* spread, const i16* norm, u32 maxSymbolValue, u32 tableLog,
                                                SetCell&& setCell) {
    if (tableLog > 15) return false;
    u32 const tableSize = 1u << tableLog;
    u32 const mask = tableSize - 1;
    u32 const step = FSE_tableStep(tableSize);
    if (tableSize > 1 && (step & 1) == 0) return false;
    u32 total = 0;
    u32 highThreshold = tableSize - 1;
    for (u32 s = 0; s <= maxSymbolValue; s++) {
        i32 const c = norm[s];
        if (c < -1) return false;
        total += c == -1 ? 1u : (u32)c;
        if (total > tableSize) return false;
    }
    if (total != tableSize) return false;
    for (u32 s = 0; s <= maxSymbolValue; s++)
        if (norm[s] == -1) setCell(highThreshold--, s);

    if (highThreshold == tableSize - 1) {
        // Byte list in symbol order (8 bytes per store), then element k goes
        // to cell k * step.
        u64 const add = 0x0101010101010101ull;
        u64 sv = 0;
        size_t pos = 0;
        for (u32 s = 0; s <= maxSymbolValue; s++, sv += add) {
            i32 const n = norm[s];
            MEM_write64(spread + pos, sv);
            for (i32 i = 8; i < n; i += 8) MEM_write64(spread + pos + i, sv);
            pos += (size_t)n;
        }
        size_t position = 0;
        size_t k = 0;
        for (; k + 1 < tableSize; k += 2) {
            setCell((u32)position, (u32)spread[k]);
            setCell((u32)((position + step) & mask), (u32)spread[k + 1]);
            position = (position + 2 * step) & mask;
        }
        if (k < tableSize) setCell((u32)position, (u32)spread[k]);  // tableLog 0: the one cell
        return true;
    }

    u32 position = 0;
    for (u32 s = 0; s <= maxSymbolValue; s++) {
        for (i32 i = 0; i < norm[s]; i++) {
            setCell(position, s);
            do position = (position + step) & mask;
            while (position > highThreshold);
        }
    }
    return position == 0;
}

// State rule: the cells of symbol s, in cell order, take x = FSE_firstState(norm[s]),
// then x + 1, ...; each reads FSE_stateNbBits(x) bits added to FSE_stateBase(x).
static VEXA_FORCE_INLINE u32 FSE_firstState(i16 count) { return count == -1 ? 1u : (u32)count; }
static VEXA_FORCE_INLINE u32 FSE_stateNbBits(u32 x, u32 tableLog) { return tableLog - VEXA_highbit32(x); }
static VEXA_FORCE_INLINE u32 FSE_stateBase(u32 x, u32 nbBits, u32 tableLog) {
    return (x << nbBits) - (1u << tableLog);
}

size_t FSE_readNCount(i16* normalizedCounter, u32* maxSymbolValuePtr, u32* tableLogPtr,
                      const void* src, size_t srcSize);
size_t FSE_readNCount_bmi2(i16* normalizedCounter, u32* maxSymbolValuePtr, u32* tableLogPtr,
                           const void* src, size_t srcSize);

// workspace: 2^tableLog + 2 * (maxSymbolValue + 1) + 8 bytes, aligned to 2.
size_t FSE_buildByteDTable(FSE_DTable* dt, const i16* normalizedCounter, u32 maxSymbolValue,
                           u32 tableLog, void* workspace, size_t workspaceSize);

// Decodes FSE-compressed Huffman weights (count header then bitstream) into
// dst (255 bytes); returns the number of weights or an error.  workspace:
// FSE_DECODE_WEIGHTS_WORKSPACE_SIZE bytes aligned to 4.
size_t FSE_decodeWeights_default(u8* dst, const void* src, size_t srcSize, void* workspace);
size_t FSE_decodeWeights_bmi2(u8* dst, const void* src, size_t srcSize, void* workspace);
