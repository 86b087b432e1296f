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
// calls setCell(cell, symbol) once for every cell, in cell order, so that a
// caller can finish each cell as it comes; false, before any call, when the
// counts do not fill the table or the step cannot reach every cell
// (tableLog 1 or 3).
//
// The rule: the counts of -1 take the top cells, the first such symbol the
// last cell; the other symbols, in symbol order, take their counts' worth of
// the cells the step visits from cell 0 (position += step mod tableSize),
// passing over the top cells.  Built here the other way round: the visit
// order as a byte list, and cell u read from visit u * step^-1.
static VEXA_FORCE_INLINE u32 FSE_tableStep(u32 tableSize) { return (tableSize >> 1) + (tableSize >> 3) + 3; }

template <typename SetCell>
static VEXA_FORCE_INLINE bool FSE_spreadSymbols(byte* spread, const i16* norm, u32 maxSymbolValue, u32 tableLog,
                                                SetCell&& setCell) {
    if (tableLog > 15 || maxSymbolValue > FSE_MAX_SYMBOL_VALUE) return false;
    u32 const tableSize = 1u << tableLog;
    u32 const mask = tableSize - 1;
    u32 const step = FSE_tableStep(tableSize);
    if (tableSize > 1 && (step & 1) == 0) return false;
    u32 total = 0;
    u32 lowCount = 0;
    byte lows[FSE_MAX_SYMBOL_VALUE + 1];  // the symbols of count -1, in symbol order
    for (u32 s = 0; s <= maxSymbolValue; s++) {
        i32 const c = norm[s];
        if (c < -1) return false;
        lows[lowCount] = (byte)s;
        lowCount += c == -1;
        total += c == -1 ? 1u : (u32)c;
        if (total > tableSize) return false;
    }
    if (total != tableSize) return false;
    u32 const below = tableSize - lowCount;  // cells of the step's visits

    // The odd step's inverse modulo the table size (each round doubles the
    // low bits that are right; 3 are right to start with).
    u32 inverse = step;
    for (int i = 0; i < 4; i++) inverse *= 2 - step * inverse;
    inverse &= mask;

    // Visits that land on a top cell carry no symbol: sorted, they lengthen
    // the runs of the byte list they fall in, and their bytes are never read.
    // They are few: an insertion sort.
    u16 gaps[FSE_MAX_SYMBOL_VALUE + 2];
    for (u32 i = 0; i < lowCount; i++) {
        u16 const g = (u16)(((below + i) * inverse) & mask);
        u32 j = i;
        for (; j > 0 && gaps[j - 1] > g; j--) gaps[j] = gaps[j - 1];
        gaps[j] = g;
    }
    gaps[lowCount] = 0xFFFF;  // above every run's end

    // Byte list in visit order, 8 bytes per store.
    u64 const add = 0x0101010101010101ull;
    u64 sv = 0;
    size_t pos = 0;
    u32 gap = 0;
    for (u32 s = 0; s <= maxSymbolValue; s++, sv += add) {
        i32 const n = norm[s];
        size_t length = n > 0 ? (size_t)n : 0;
        while (gaps[gap] < pos + length) {
            length++;
            gap++;
        }
        length = VEXA_MIN(length, tableSize - pos);  // no-op: the runs fill the table exactly
        MEM_write64(spread + pos, sv);
        for (size_t i = 8; i < length; i += 8) MEM_write64(spread + pos + i, sv);
        pos += length;
    }

    // Four cells per pass, each read from the pass's first visit, keep the
    // stepping off one long chain.
    size_t visit = 0;
    u32 u = 0;
    for (; u + 4 <= below; u += 4) {
        setCell(u, (u32)spread[visit]);
        setCell(u + 1, (u32)spread[(visit + inverse) & mask]);
        setCell(u + 2, (u32)spread[(visit + 2 * inverse) & mask]);
        setCell(u + 3, (u32)spread[(visit + 3 * inverse) & mask]);
        visit = (visit + 4 * inverse) & mask;
    }
    for (; u < below; u++) {
        setCell(u, (u32)spread[visit]);
        visit = (visit + inverse) & mask;
    }
    for (u32 i = 0; i < lowCount; i++) setCell(below + i, lows[lowCount - 1 - i]);
    return true;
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
