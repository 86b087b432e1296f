// Huffman table descriptions: the weight reader (direct 4-bit weights or
// FSE-coded weights) and the builders of the single-symbol and the
// double-symbol decoding tables.
#include "format/bitreader.h"
#include "format/error.h"
#include "format/fse_decode.h"
#include "format/huf_decode.h"

namespace {

typedef size_t (*FSE_WeightsDecoder)(u8* dst, const void* src, size_t srcSize, void* workspace);

// Scratch areas carved from the caller's workspace.  The FSE part is only
// live while the weights are read; the table needs are small enough that
// nothing has to overlap it.
struct HUF_SingleBuildWorkspace {
    u32 rankCounts[HUF_TABLELOG_MAX + 1];
    u32 rankStart[HUF_TABLELOG_MAX + 2];
    byte weights[HUF_SYMBOLVALUE_MAX + 1];
    byte sorted[HUF_SYMBOLVALUE_MAX + 1];
    alignas(8) byte fse[FSE_DECODE_WEIGHTS_WORKSPACE_SIZE];
};

struct HUF_DoubleBuildWorkspace {
    u32 rankCounts[HUF_TABLELOG_MAX + 1];
    u32 rankStart[HUF_TABLELOG_MAX + 2];  // first code position of each weight (tableLog space)
    u32 rankIndex[HUF_TABLELOG_MAX + 2];  // first index of each weight in sortedSymbol
    byte weights[HUF_SYMBOLVALUE_MAX + 1];
    byte sortedSymbol[HUF_SYMBOLVALUE_MAX + 1];
    alignas(8) byte fse[FSE_DECODE_WEIGHTS_WORKSPACE_SIZE];
};

// The caller's workspace may be of any alignment; 8 bytes of the budget are
// kept for rounding it up.
VEXA_STATIC_ASSERT(sizeof(HUF_SingleBuildWorkspace) + 8 <= HUF_DECODE_WORKSPACE_SIZE);
VEXA_STATIC_ASSERT(sizeof(HUF_DoubleBuildWorkspace) + 8 <= HUF_DECODE_WORKSPACE_SIZE);

template <typename T>
T* HUF_carve(void* workspace, size_t workspaceSize) {
    uintptr_t const p = (uintptr_t)workspace;
    uintptr_t const aligned = (p + 7) & ~(uintptr_t)7;
    size_t const slack = (size_t)(aligned - p);
    if (workspace == nullptr || workspaceSize < slack || workspaceSize - slack < sizeof(T)) return nullptr;
    return (T*)aligned;
}

VEXA_FORCE_INLINE size_t HUF_readWeights_body(byte weights[256], u32 rankCounts[13], u32* nbSymbolsPtr,
                                              u32* tableLogPtr, const byte* src, size_t srcSize,
                                              void* workspace, size_t workspaceSize,
                                              FSE_WeightsDecoder decodeWeights) {
    if (srcSize == 0) return VEXA_ERROR(srcSizeWrong);
    u32 const header = src[0];
    size_t nbWeights;
    size_t descriptionSize;
    if (header >= 128) {
        nbWeights = header - 127;
        descriptionSize = (nbWeights + 1) / 2 + 1;
        if (descriptionSize > srcSize) return VEXA_ERROR(srcSizeWrong);
        for (size_t n = 0; n < nbWeights; n += 2) {
            byte const pair = src[1 + n / 2];
            weights[n] = pair >> 4;
            weights[n + 1] = pair & 15;  // the ignored nibble of an odd count is overwritten below
        }
    } else {
        descriptionSize = (size_t)header + 1;
        if (descriptionSize > srcSize) return VEXA_ERROR(srcSizeWrong);
        uintptr_t const p = (uintptr_t)workspace;
        size_t const slack = (size_t)(((p + 7) & ~(uintptr_t)7) - p);
        if (workspace == nullptr || workspaceSize < slack ||
            workspaceSize - slack < FSE_DECODE_WEIGHTS_WORKSPACE_SIZE)
            return VEXA_ERROR(workSpaceTooSmall);
        size_t const decoded = decodeWeights(weights, src + 1, header, (byte*)workspace + slack);
        if (VEXA_isError(decoded)) return decoded;
        if (decoded == 0 || decoded > 255) return VEXA_ERROR(corruptionDetected);
        nbWeights = decoded;
    }

    // Four sets of counts, so that runs of one weight do not wait on each
    // other's increments; the checks are gathered and made once.
    u32 counts[4][16] = {};
    u32 total = 0;
    u32 tooLarge = 0;
    size_t n = 0;
    for (; n + 4 <= nbWeights; n += 4) {
        for (int k = 0; k < 4; k++) {
            u32 const w = weights[n + k];
            tooLarge |= w > HUF_TABLELOG_MAX;
            counts[k][w & 15]++;
            total += (1u << (w & 15)) >> 1;
        }
    }
    for (; n < nbWeights; n++) {
        u32 const w = weights[n];
        tooLarge |= w > HUF_TABLELOG_MAX;
        counts[0][w & 15]++;
        total += (1u << (w & 15)) >> 1;
    }
    if (tooLarge) return VEXA_ERROR(corruptionDetected);
    for (u32 w = 0; w <= HUF_TABLELOG_MAX; w++)
        rankCounts[w] = counts[0][w] + counts[1][w] + counts[2][w] + counts[3][w];
    if (total == 0) return VEXA_ERROR(corruptionDetected);

    u32 const tableLog = VEXA_highbit32(total) + 1;
    if (tableLog > HUF_TABLELOG_MAX) return VEXA_ERROR(corruptionDetected);
    u32 const rest = (1u << tableLog) - total;
    if ((rest & (rest - 1)) != 0) return VEXA_ERROR(corruptionDetected);
    u32 const lastWeight = VEXA_highbit32(rest) + 1;
    weights[nbWeights] = (byte)lastWeight;
    rankCounts[lastWeight]++;
    if (rankCounts[1] < 2 || (rankCounts[1] & 1) != 0) return VEXA_ERROR(corruptionDetected);

    *nbSymbolsPtr = (u32)(nbWeights + 1);
    *tableLogPtr = tableLog;
    return descriptionSize;
}

// Counting sort of the symbols by weight, weight-0 symbols dropped; symbol
// order is kept within a weight.  rankIndex[w] receives the first index of
// weight w (rankIndex[maxW + 1] the number of sorted symbols).
VEXA_FORCE_INLINE void HUF_sortByWeight(byte* sorted, u32* rankIndex, const byte* weights, u32 nbSymbols,
                                        const u32* rankCounts) {
    u32 next[HUF_TABLELOG_MAX + 1];
    u32 index = 0;
    next[0] = 0;
    for (u32 w = 1; w <= HUF_TABLELOG_MAX; w++) {
        rankIndex[w] = index;
        next[w] = index;
        index += rankCounts[w];
    }
    rankIndex[HUF_TABLELOG_MAX + 1] = index;
    for (u32 s = 0; s < nbSymbols; s++) {
        u32 const w = weights[s];
        if (w != 0) sorted[next[w]++] = (byte)s;
    }
}

inline HUF_DTableHeader HUF_getHeader(const HUF_DTable* table) {
    HUF_DTableHeader h;
    memcpy(&h, table, sizeof(h));
    return h;
}

inline void HUF_setHeader(HUF_DTable* table, u8 tableType, u8 tableLog) {
    HUF_DTableHeader h = HUF_getHeader(table);
    h.tableType = tableType;
    h.tableLog = tableLog;
    memcpy(table, &h, sizeof(h));
}

/* ---------- single-symbol cells: {nbBits, symbol}, 16 bits ---------- */

VEXA_FORCE_INLINE u64 HUF_singleCellPattern(u32 symbol, u32 nbBits) {
    u64 const cell = (u64)(nbBits | (symbol << 8));
    return cell * 0x0001000100010001ULL;  // four copies for one 64-bit store
}

// Writes every symbol of one weight: `count` runs of `runLength` cells.
VEXA_FORCE_INLINE byte* HUF_fillSingleRuns(byte* cells, const byte* symbols, u32 count, u32 runLength,
                                           u32 nbBits) {
    switch (runLength) {
    case 1:
        for (u32 i = 0; i < count; i++) {
            MEM_write16(cells, (u16)(nbBits | ((u32)symbols[i] << 8)));
            cells += 2;
        }
        break;
    case 2:
        for (u32 i = 0; i < count; i++) {
            MEM_write32(cells, (u32)HUF_singleCellPattern(symbols[i], nbBits));
            cells += 4;
        }
        break;
    case 4:
        for (u32 i = 0; i < count; i++) {
            MEM_write64(cells, HUF_singleCellPattern(symbols[i], nbBits));
            cells += 8;
        }
        break;
    case 8:
        for (u32 i = 0; i < count; i++) {
            u64 const v = HUF_singleCellPattern(symbols[i], nbBits);
            MEM_write64(cells, v);
            MEM_write64(cells + 8, v);
            cells += 16;
        }
        break;
    default:  // 16 and more
        for (u32 i = 0; i < count; i++) {
            u64 const v = HUF_singleCellPattern(symbols[i], nbBits);
            byte* const end = cells + 2 * (size_t)runLength;
            for (; cells < end; cells += 32) {
                MEM_write64(cells, v);
                MEM_write64(cells + 8, v);
                MEM_write64(cells + 16, v);
                MEM_write64(cells + 24, v);
            }
        }
        break;
    }
    return cells;
}

/* ---------- double-symbol cells: {sequence, nbBits, length}, 32 bits ---------- */

VEXA_FORCE_INLINE u32 HUF_doubleCell(u32 sequence, u32 nbBits, u32 length) {
    return sequence | (nbBits << 16) | (length << 24);
}

VEXA_FORCE_INLINE byte* HUF_fillDoubleRun(byte* cells, u32 cell, u32 runLength) {
    u64 const v = (u64)cell * 0x0000000100000001ULL;  // two copies per 64-bit store
    switch (runLength) {
    case 0:
        break;
    case 1:
        MEM_write32(cells, cell);
        break;
    case 2:
        MEM_write64(cells, v);
        break;
    case 4:
        MEM_write64(cells, v);
        MEM_write64(cells + 8, v);
        break;
    default:
        if (runLength & 7) {  // the leading single-symbol part of a range need not be a power of two
            for (u32 i = 0; i < runLength; i++) MEM_write32(cells + 4 * (size_t)i, cell);
        } else {
            byte* const end = cells + 4 * (size_t)runLength;
            for (byte* c = cells; c < end; c += 32) {
                MEM_write64(c, v);
                MEM_write64(c + 8, v);
                MEM_write64(c + 16, v);
                MEM_write64(c + 24, v);
            }
        }
        break;
    }
    return cells + 4 * (size_t)runLength;
}

// Every second symbol of weight w2 (from its first index) after a first
// symbol; `secondCount` symbols, each covering 2^(r - L2) cells.
VEXA_FORCE_INLINE byte* HUF_fillSecondSymbols(byte* cells, const byte* symbols, u32 secondCount, u32 runLength,
                                              u32 first, u32 nbBits) {
    switch (runLength) {
    case 1:
        for (u32 i = 0; i < secondCount; i++) {
            MEM_write32(cells, HUF_doubleCell(first | ((u32)symbols[i] << 8), nbBits, 2));
            cells += 4;
        }
        break;
    case 2:
        for (u32 i = 0; i < secondCount; i++) {
            u32 const c = HUF_doubleCell(first | ((u32)symbols[i] << 8), nbBits, 2);
            MEM_write64(cells, (u64)c * 0x0000000100000001ULL);
            cells += 8;
        }
        break;
    case 4:
        for (u32 i = 0; i < secondCount; i++) {
            u64 const v = (u64)HUF_doubleCell(first | ((u32)symbols[i] << 8), nbBits, 2) * 0x0000000100000001ULL;
            MEM_write64(cells, v);
            MEM_write64(cells + 8, v);
            cells += 16;
        }
        break;
    default:  // 8 and more
        for (u32 i = 0; i < secondCount; i++) {
            u64 const v = (u64)HUF_doubleCell(first | ((u32)symbols[i] << 8), nbBits, 2) * 0x0000000100000001ULL;
            byte* const end = cells + 4 * (size_t)runLength;
            for (; cells < end; cells += 32) {
                MEM_write64(cells, v);
                MEM_write64(cells + 8, v);
                MEM_write64(cells + 16, v);
                MEM_write64(cells + 24, v);
            }
        }
        break;
    }
    return cells;
}

}  // namespace

size_t HUF_readWeights_default(byte weights[256], u32 rankCounts[13], u32* nbSymbols, u32* tableLog,
                               const byte* src, size_t srcSize, void* workspace, size_t workspaceSize) {
    return HUF_readWeights_body(weights, rankCounts, nbSymbols, tableLog, src, srcSize, workspace,
                                workspaceSize, FSE_decodeWeights_default);
}

VEXA_TARGET_BMI2 size_t HUF_readWeights_bmi2(byte weights[256], u32 rankCounts[13], u32* nbSymbols,
                                             u32* tableLog, const byte* src, size_t srcSize, void* workspace,
                                             size_t workspaceSize) {
    return HUF_readWeights_body(weights, rankCounts, nbSymbols, tableLog, src, srcSize, workspace,
                                workspaceSize, FSE_decodeWeights_bmi2);
}

size_t HUF_readSingleSymbolTable(HUF_DTable* table, const void* src, size_t srcSize, void* workspace,
                                 size_t workspaceSize, int bmi2) {
    HUF_SingleBuildWorkspace* const ws = HUF_carve<HUF_SingleBuildWorkspace>(workspace, workspaceSize);
    if (ws == nullptr) return VEXA_ERROR(workSpaceTooSmall);

    u32 nbSymbols = 0;
    u32 tableLog = 0;
    size_t const descriptionSize = VEXA_PICK_FORM(bmi2, HUF_readWeights)(
        ws->weights, ws->rankCounts, &nbSymbols, &tableLog, (const byte*)src, srcSize, ws->fse, sizeof(ws->fse));
    if (VEXA_isError(descriptionSize)) return descriptionSize;

    HUF_DTableHeader const header = HUF_getHeader(table);
    u32 const maxTableLog = header.maxTableLog;
    // Short codes keep their lengths but each symbol owns more cells, so
    // every table of the system is at least 11 bits wide.
    u32 const target = VEXA_MIN(maxTableLog + 1, 11u);
    u32 const widen = tableLog < target ? target - tableLog : 0;
    u32 const finalLog = tableLog + widen;
    if (finalLog > maxTableLog + 1) return VEXA_ERROR(tableLogTooLarge);
    HUF_setHeader(table, 0, (u8)finalLog);

    u32 rankIndex[HUF_TABLELOG_MAX + 2];
    HUF_sortByWeight(ws->sorted, rankIndex, ws->weights, nbSymbols, ws->rankCounts);

    // Weight-1 cells first (from cell 0), then weight 2, and so on.
    byte* cells = (byte*)(table + 1);
    for (u32 w = 1; w <= HUF_TABLELOG_MAX; w++) {
        u32 const count = ws->rankCounts[w];
        if (count == 0) continue;
        cells = HUF_fillSingleRuns(cells, ws->sorted + rankIndex[w], count, 1u << (w - 1 + widen),
                                   tableLog + 1 - w);
    }
    return descriptionSize;
}

size_t HUF_readDoubleSymbolTable(HUF_DTable* table, const void* src, size_t srcSize, void* workspace,
                                 size_t workspaceSize) {
    HUF_DoubleBuildWorkspace* const ws = HUF_carve<HUF_DoubleBuildWorkspace>(workspace, workspaceSize);
    if (ws == nullptr) return VEXA_ERROR(workSpaceTooSmall);
    HUF_DTableHeader const header = HUF_getHeader(table);
    u32 const maxTableLog = header.maxTableLog;
    if (maxTableLog > HUF_TABLELOG_MAX) return VEXA_ERROR(tableLogTooLarge);

    u32 nbSymbols = 0;
    u32 tableLog = 0;
    size_t const descriptionSize = HUF_readWeights_default(ws->weights, ws->rankCounts, &nbSymbols, &tableLog,
                                                           (const byte*)src, srcSize, ws->fse, sizeof(ws->fse));
    if (VEXA_isError(descriptionSize)) return descriptionSize;
    if (tableLog > maxTableLog) return VEXA_ERROR(tableLogTooLarge);

    // T >= tableLog always; short descriptions are widened to 11 bits.
    u32 const T = (maxTableLog == HUF_TABLELOG_MAX && tableLog <= 11) ? 11 : maxTableLog;

    HUF_sortByWeight(ws->sortedSymbol, ws->rankIndex, ws->weights, nbSymbols, ws->rankCounts);
    u32 maxW = HUF_TABLELOG_MAX;
    while (ws->rankCounts[maxW] == 0) maxW--;  // weight 1 is always present
    {
        u32 pos = 0;
        for (u32 w = 1; w <= HUF_TABLELOG_MAX + 1; w++) {
            ws->rankStart[w] = pos;
            if (w <= HUF_TABLELOG_MAX) pos += ws->rankCounts[w] << (w - 1);
        }
    }
    u32 const minLength = tableLog + 1 - maxW;  // shortest code

    byte* cells = (byte*)(table + 1);
    for (u32 w1 = 1; w1 <= maxW; w1++) {
        u32 const count1 = ws->rankCounts[w1];
        if (count1 == 0) continue;
        u32 const L1 = tableLog + 1 - w1;
        u32 const r = T - L1;  // bits left in a cell after the first code
        const byte* const firsts = ws->sortedSymbol + ws->rankIndex[w1];
        if (r < minLength) {
            // No second code fits: every cell of the range is single.
            for (u32 i = 0; i < count1; i++)
                cells = HUF_fillDoubleRun(cells, HUF_doubleCell(firsts[i], L1, 1), 1u << r);
            continue;
        }
        // Weights whose codes fit in r bits, and the cells at the start of
        // each range whose remaining bits begin a longer code.
        u32 const minW2 = r >= tableLog ? 1 : tableLog + 1 - r;
        u32 const leading = r >= tableLog ? 0 : ws->rankStart[minW2] >> (tableLog - r);
        byte* const block = cells;
        u32 const s1 = firsts[0];
        cells = HUF_fillDoubleRun(cells, HUF_doubleCell(s1, L1, 1), leading);
        for (u32 w2 = minW2; w2 <= maxW; w2++) {
            u32 const count2 = ws->rankCounts[w2];
            if (count2 == 0) continue;
            u32 const L2 = tableLog + 1 - w2;
            cells = HUF_fillSecondSymbols(cells, ws->sortedSymbol + ws->rankIndex[w2], count2, 1u << (r - L2), s1,
                                          L1 + L2);
        }
        // The other first symbols of this weight get the same cells but for
        // the first symbol's byte: a copy of the block with that byte moved.
        size_t const blockCells = (size_t)1 << r;
        for (u32 i = 1; i < count1; i++) {
            u32 const delta = (u32)firsts[i] - s1;  // the low byte becomes firsts[i], never carries
            for (size_t c = 0; c < blockCells; c++) MEM_write32(cells + 4 * c, MEM_read32(block + 4 * c) + delta);
            cells += 4 * blockCells;
        }
    }
    HUF_setHeader(table, 1, (u8)T);
    return descriptionSize;
}
