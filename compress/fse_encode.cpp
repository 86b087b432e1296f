// FSE encoding: table-log choice, normalisation of a histogram to a power of
// two, the count-header writer, compression tables, two-state byte
// encoding and cost estimates.
#include "compress/fse_encode.h"

#include "format/fse_decode.h"

namespace {

// highbit with 0 mapped to 0, for the table-log bounds of tiny inputs.
VEXA_FORCE_INLINE u32 FSE_highbitOr0(u64 v) { return v ? VEXA_highbit64(v) : 0; }

// The smallest table log that still gives every present symbol a cell.
VEXA_FORCE_INLINE u32 FSE_minTableLog(size_t total, unsigned maxSymbolValue) {
    u32 const minBitsSrc = FSE_highbitOr0(total) + 1;
    u32 const minBitsSymbols = FSE_highbitOr0(maxSymbolValue) + 2;
    return VEXA_MIN(minBitsSrc, minBitsSymbols);
}

const u32 FSE_normalizationRoundingTable[8] = {0, 473195, 504333, 520860, 550000, 700000, 750000, 830000};

// Second pass, for histograms where rounding in the first pass handed out
// too many cells: fix the small symbols first, share the rest by weight.
size_t FSE_normalizeSecondary(i16* norm, u32 tableLog, const u32* count, size_t total, u32 maxSymbolValue,
                              i16 lowProbCount) {
    i16 const notYetAssigned = -2;
    u32 distributed = 0;
    u32 const lowThreshold = (u32)(total >> tableLog);
    u32 lowOne = (u32)((total * 3) >> (tableLog + 1));

    for (u32 s = 0; s <= maxSymbolValue; s++) {
        if (count[s] == 0) {
            norm[s] = 0;
        } else if (count[s] <= lowThreshold) {
            norm[s] = lowProbCount;
            distributed++;
            total -= count[s];
        } else if (count[s] <= lowOne) {
            norm[s] = 1;
            distributed++;
            total -= count[s];
        } else {
            norm[s] = notYetAssigned;
        }
    }
    u32 toDistribute = (1u << tableLog) - distributed;
    if (toDistribute == 0) return 0;

    if (total / toDistribute > lowOne) {
        lowOne = (u32)((total * 3) / ((u64)toDistribute * 2));
        for (u32 s = 0; s <= maxSymbolValue; s++) {
            if (norm[s] == notYetAssigned && count[s] <= lowOne) {
                norm[s] = 1;
                distributed++;
                total -= count[s];
            }
        }
        toDistribute = (1u << tableLog) - distributed;
    }

    if (distributed == maxSymbolValue + 1) {
        // Every symbol got a fixed share: the most frequent takes the rest.
        u32 maxV = 0;
        u32 maxC = 0;
        for (u32 s = 0; s <= maxSymbolValue; s++)
            if (count[s] > maxC) {
                maxV = s;
                maxC = count[s];
            }
        norm[maxV] = (i16)(norm[maxV] + (i32)toDistribute);
        return 0;
    }

    if (total == 0) {
        // Only tiny symbols: hand the cells out one by one.
        bool anyPositive = false;
        for (u32 s = 0; s <= maxSymbolValue; s++) anyPositive |= norm[s] > 0;
        if (!anyPositive) return VEXA_ERROR(generic);
        for (u32 s = 0; toDistribute > 0; s = s == maxSymbolValue ? 0 : s + 1)
            if (norm[s] > 0) {
                toDistribute--;
                norm[s]++;
            }
        return 0;
    }
    if ((u32)total == 0) return VEXA_ERROR(generic);

    u32 const vStepLog = 62 - tableLog;
    u64 const mid = (1ULL << (vStepLog - 1)) - 1;
    u64 const rStep = (((u64)toDistribute << vStepLog) + mid) / (u32)total;
    u64 tmpTotal = mid;
    for (u32 s = 0; s <= maxSymbolValue; s++) {
        if (norm[s] != notYetAssigned) continue;
        u64 const end = tmpTotal + (u64)count[s] * rStep;
        u32 const weight = (u32)(end >> vStepLog) - (u32)(tmpTotal >> vStepLog);
        if (weight < 1) return VEXA_ERROR(generic);
        norm[s] = (i16)weight;
        tmpTotal = end;
    }
    return 0;
}

// Stores the low 16 bits of the accumulator; false when a checked write
// would leave the buffer.
template <bool safe>
VEXA_FORCE_INLINE bool FSE_NCount_store16(byte** out, const byte* oend, u32 bitStream) {
    if (!safe && (size_t)(oend - *out) < 2) return false;
    (*out)[0] = (byte)bitStream;
    (*out)[1] = (byte)(bitStream >> 8);
    *out += 2;
    return true;
}

template <bool safe>
VEXA_FORCE_INLINE size_t FSE_writeNCount_body(byte* ostart, size_t dstCapacity, const i16* norm,
                                              unsigned maxSymbolValue, unsigned tableLog) {
    byte* out = ostart;
    const byte* const oend = ostart + dstCapacity;
    i32 const tableSize = 1 << tableLog;
    i32 remaining = tableSize + 1;
    i32 threshold = tableSize;
    u32 nbBits = tableLog + 1;
    u32 bitStream = tableLog - FSE_MIN_TABLELOG;
    u32 bitCount = 4;
    u32 const alphabetSize = maxSymbolValue + 1;
    u32 symbol = 0;
    bool previousIs0 = false;

    while (symbol < alphabetSize && remaining > 1) {
        if (previousIs0) {
            u32 start = symbol;
            while (symbol < alphabetSize && !norm[symbol]) symbol++;
            if (symbol == alphabetSize) return VEXA_ERROR(generic);  // a run to the end is never written
            while (symbol >= start + 24) {
                start += 24;
                bitStream += 0xFFFFu << bitCount;
                if (!FSE_NCount_store16<safe>(&out, oend, bitStream)) return VEXA_ERROR(dstSizeTooSmall);
                bitStream >>= 16;
            }
            while (symbol >= start + 3) {
                start += 3;
                bitStream += 3u << bitCount;
                bitCount += 2;
            }
            bitStream += (symbol - start) << bitCount;
            bitCount += 2;
            if (bitCount > 16) {
                if (!FSE_NCount_store16<safe>(&out, oend, bitStream)) return VEXA_ERROR(dstSizeTooSmall);
                bitStream >>= 16;
                bitCount -= 16;
            }
        }
        {
            i32 count = norm[symbol++];
            if (count < -1) return VEXA_ERROR(generic);
            i32 const max = (2 * threshold - 1) - remaining;
            remaining -= count < 0 ? -count : count;
            if (remaining < 1) return VEXA_ERROR(generic);
            count++;  // -1 is written as 0
            if (count >= threshold) count += max;
            bitStream += (u32)count << bitCount;
            bitCount += nbBits;
            bitCount -= (count < max);
            previousIs0 = count == 1;
            while (remaining < threshold) {
                nbBits--;
                threshold >>= 1;
            }
        }
        if (bitCount > 16) {
            if (!FSE_NCount_store16<safe>(&out, oend, bitStream)) return VEXA_ERROR(dstSizeTooSmall);
            bitStream >>= 16;
            bitCount -= 16;
        }
    }
    if (remaining != 1) return VEXA_ERROR(generic);
    // The last store is whole even when fewer of its bytes count.
    if (!FSE_NCount_store16<safe>(&out, oend, bitStream)) return VEXA_ERROR(dstSizeTooSmall);
    out -= 2;
    out += (bitCount + 7) / 8;
    return (size_t)(out - ostart);
}

template <bool fast>
VEXA_FORCE_INLINE void FSE_flushBits(VEXA_BitWriter* w) {
    if (fast) VEXA_BitWriter_flushFast(w);
    else VEXA_BitWriter_flush(w);
}

// Even positions go to state 1, odd ones to state 2, coded from the end so
// that the decoder meets position 0 first.  srcSize >= 3.
template <bool fast>
VEXA_FORCE_INLINE size_t FSE_encodeBytes(void* dst, size_t dstCapacity, const byte* src, size_t srcSize,
                                         const FSE_CTable* ct) {
    VEXA_BitWriter w;
    if (VEXA_isError(VEXA_BitWriter_init(&w, dst, dstCapacity))) return 0;
    FSE_CState state1;
    FSE_CState state2;
    size_t i = srcSize;
    if (srcSize & 1) {
        FSE_initCState2(&state1, ct, src[srcSize - 1]);
        FSE_initCState2(&state2, ct, src[srcSize - 2]);
    } else {
        FSE_initCState2(&state2, ct, src[srcSize - 1]);
        FSE_initCState2(&state1, ct, src[srcSize - 2]);
    }
    i -= 2;
    if (i & 1) {
        // Index i - 1 is even.
        FSE_encodeSymbol(&w, &state1, src[--i]);
        FSE_flushBits<fast>(&w);
    }
    // From here index i - 1 is odd; four symbols of at most 12 bits each fit
    // beside the 7 bits a flush may leave.
    while (i >= 4) {
        FSE_encodeSymbol(&w, &state2, src[i - 1]);
        FSE_encodeSymbol(&w, &state1, src[i - 2]);
        FSE_encodeSymbol(&w, &state2, src[i - 3]);
        FSE_encodeSymbol(&w, &state1, src[i - 4]);
        i -= 4;
        FSE_flushBits<fast>(&w);
    }
    if (i) {
        FSE_encodeSymbol(&w, &state2, src[1]);
        FSE_encodeSymbol(&w, &state1, src[0]);
        FSE_flushBits<fast>(&w);
    }
    FSE_flushCState(&w, &state2);
    FSE_flushCState(&w, &state1);
    return VEXA_BitWriter_close(&w);
}

}  // namespace

unsigned FSE_optimalTableLog(unsigned maxTableLog, size_t total, unsigned maxSymbolValue) {
    // Wraps to a huge value (no limit) for totals below 4.
    u32 const maxBitsSrc = total >= 2 ? VEXA_highbit64(total - 1) - 2 : ~0u;
    u32 const minBits = FSE_minTableLog(total, maxSymbolValue);
    u32 tableLog = maxTableLog;
    if (maxBitsSrc < tableLog) tableLog = maxBitsSrc;
    if (minBits > tableLog) tableLog = minBits;
    if (tableLog < FSE_MIN_TABLELOG) tableLog = FSE_MIN_TABLELOG;
    if (tableLog > FSE_MAX_TABLELOG) tableLog = FSE_MAX_TABLELOG;
    return tableLog;
}

size_t FSE_normalizeCount(i16* norm, unsigned tableLog, const u32* count, size_t total, unsigned maxSymbolValue,
                          unsigned useLowProbCount) {
    if (tableLog == 0) tableLog = FSE_DEFAULT_TABLELOG;
    if (tableLog < FSE_MIN_TABLELOG) return VEXA_ERROR(generic);
    if (tableLog > FSE_MAX_TABLELOG) return VEXA_ERROR(tableLogTooLarge);
    if ((u32)total == 0) return VEXA_ERROR(generic);  // the step below divides by it
    if (tableLog < FSE_minTableLog(total, maxSymbolValue)) return VEXA_ERROR(generic);

    i16 const lowProbCount = useLowProbCount ? -1 : 1;
    u32 const scale = 62 - tableLog;
    u64 const step = (1ULL << 62) / (u32)total;
    u64 const vStep = 1ULL << (scale - 20);
    u32 const lowThreshold = (u32)(total >> tableLog);
    i32 stillToDistribute = 1 << tableLog;
    u32 largest = 0;
    i16 largestP = 0;

    for (u32 s = 0; s <= maxSymbolValue; s++) {
        if (count[s] == total) return 0;  // a single symbol: coded as a run
        if (count[s] == 0) {
            norm[s] = 0;
            continue;
        }
        if (count[s] <= lowThreshold) {
            norm[s] = lowProbCount;
            stillToDistribute--;
            continue;
        }
        u64 const scaled = (u64)count[s] * step;
        u64 proba = scaled >> scale;
        if (proba < 8) {
            u64 const restToBeat = vStep * FSE_normalizationRoundingTable[proba];
            proba += (scaled - (proba << scale)) > restToBeat;
        }
        if ((i16)proba > largestP) {
            largestP = (i16)proba;
            largest = s;
        }
        norm[s] = (i16)proba;
        stillToDistribute -= (i32)proba;
    }

    if (-stillToDistribute >= (norm[largest] >> 1)) {
        VEXA_FORWARD_IF_ERROR(
            FSE_normalizeSecondary(norm, tableLog, count, total, maxSymbolValue, lowProbCount));
    } else {
        norm[largest] = (i16)(norm[largest] + stillToDistribute);
    }
    return tableLog;
}

size_t FSE_writeNCountTable(void* dst, size_t dstCapacity, const i16* norm, unsigned maxSymbolValue,
                            unsigned tableLog, unsigned writeIsSafe) {
    if (tableLog > FSE_MAX_TABLELOG) return VEXA_ERROR(tableLogTooLarge);
    if (tableLog < FSE_MIN_TABLELOG) return VEXA_ERROR(generic);
    if (writeIsSafe) return FSE_writeNCount_body<true>((byte*)dst, dstCapacity, norm, maxSymbolValue, tableLog);
    return FSE_writeNCount_body<false>((byte*)dst, dstCapacity, norm, maxSymbolValue, tableLog);
}

size_t FSE_writeNCount(void* dst, size_t dstCapacity, const i16* norm, unsigned maxSymbolValue, unsigned tableLog) {
    if (tableLog > FSE_MAX_TABLELOG) return VEXA_ERROR(tableLogTooLarge);
    if (tableLog < FSE_MIN_TABLELOG) return VEXA_ERROR(generic);
    size_t const bound = FSE_NCOUNTBOUND((size_t)maxSymbolValue, (size_t)tableLog);
    return FSE_writeNCountTable(dst, dstCapacity, norm, maxSymbolValue, tableLog, dstCapacity >= bound);
}

size_t FSE_buildCTable(FSE_CTable* ct, const i16* norm, unsigned maxSymbolValue, unsigned tableLog, void* workspace,
                       size_t workspaceSize) {
    if (tableLog > FSE_MAX_TABLELOG) return VEXA_ERROR(tableLogTooLarge);
    u32 const tableSize = 1u << tableLog;
    // The whole extent the spread touches: start positions, the symbol
    // table and the byte list with its 8-byte overhang.
    if (workspaceSize < FSE_BUILD_CTABLE_WORKSPACE_NEED(maxSymbolValue, tableLog)) return VEXA_ERROR(tableLogTooLarge);
    if (maxSymbolValue > FSE_MAX_SYMBOL_VALUE) return VEXA_ERROR(maxSymbolValueTooLarge);
    if (tableLog < FSE_MIN_TABLELOG) return VEXA_ERROR(generic);

    u16* const cumul = (u16*)workspace;
    byte* const symbolTable = (byte*)(cumul + maxSymbolValue + 2);
    byte* const spread = symbolTable + tableSize;
    u16* const stateTable = (u16*)(void*)(ct + 1);
    FSE_SymbolTransform* const symbolTT = (FSE_SymbolTransform*)(void*)(ct + 1 + (tableSize >> 1));

    auto const place = [symbolTable](u32 cell, u32 symbol) __attribute__((always_inline)) {
        symbolTable[cell] = (byte)symbol;
    };
    // Also refuses counts that do not fill the table exactly, which would
    // send the state table below out of bounds.
    if (!FSE_spreadSymbols(spread, norm, maxSymbolValue, tableLog, place)) return VEXA_ERROR(generic);

    ct[0] = tableLog | (maxSymbolValue << 16);
    cumul[0] = 0;
    for (u32 u = 1; u <= maxSymbolValue + 1; u++)
        cumul[u] = (u16)(cumul[u - 1] + (norm[u - 1] == -1 ? 1 : norm[u - 1]));
    cumul[maxSymbolValue + 1] = (u16)(tableSize + 1);

    for (u32 u = 0; u < tableSize; u++) stateTable[cumul[symbolTable[u]]++] = (u16)(tableSize + u);

    i32 total = 0;
    for (u32 s = 0; s <= maxSymbolValue; s++) {
        i32 const n = norm[s];
        if (n == 0) {
            // Never coded; the bit count marks it absent for the estimates.
            symbolTT[s].deltaNbBits = ((tableLog + 1) << 16) - tableSize;
            symbolTT[s].deltaFindState = 0;
        } else if (n == -1 || n == 1) {
            symbolTT[s].deltaNbBits = (tableLog << 16) - tableSize;
            symbolTT[s].deltaFindState = total - 1;
            total++;
        } else {
            u32 const maxBitsOut = tableLog - VEXA_highbit32((u32)n - 1);
            u32 const minStatePlus = (u32)n << maxBitsOut;
            symbolTT[s].deltaNbBits = (maxBitsOut << 16) - minStatePlus;
            symbolTT[s].deltaFindState = total - n;
            total += n;
        }
    }
    return 0;
}

size_t FSE_encodeWithCTable(void* dst, size_t dstCapacity, const void* src, size_t srcSize, const FSE_CTable* ct,
                            unsigned fast) {
    if (srcSize <= 2 || dstCapacity <= 8) return 0;
    // A symbol never takes more than tableLog bits, so the unclamped flush
    // is used only when the whole worst case fits.
    u64 const tableLog = ct[0] & 0xFFFF;
    bool const provedLargeEnough = ((u64)srcSize * tableLog + 1) / 8 + 8 <= (u64)dstCapacity;
    if (fast && provedLargeEnough) return FSE_encodeBytes<true>(dst, dstCapacity, (const byte*)src, srcSize, ct);
    return FSE_encodeBytes<false>(dst, dstCapacity, (const byte*)src, srcSize, ct);
}

size_t FSE_estimateBitCost(const FSE_CTable* ct, const u32* count, unsigned max) {
    u32 const tableLog = ct[0] & 0xFFFF;
    u32 const maxSymbolValue = ct[0] >> 16;
    if (maxSymbolValue < max) return VEXA_ERROR(generic);
    FSE_CState state;
    FSE_initCState(&state, ct);
    u32 const tableSize = 1u << tableLog;
    u32 const badCost = (tableLog + 1) << 8;
    size_t cost = 0;
    for (u32 s = 0; s <= max; s++) {
        if (count[s] == 0) continue;
        u32 const deltaNbBits = state.symbolTT[s].deltaNbBits;
        u32 const minNbBits = deltaNbBits >> 16;
        u32 const threshold = (minNbBits + 1) << 16;
        u32 const deltaFromThreshold = threshold - (deltaNbBits + tableSize);
        u32 const bitCost = ((minNbBits + 1) << 8) - ((deltaFromThreshold << 8) >> tableLog);
        if (bitCost >= badCost) return VEXA_ERROR(generic);  // the symbol has no cell
        cost += (size_t)count[s] * bitCost;
    }
    return cost >> 8;
}

size_t VEXA_estimateNCountHeaderSize(const u32* count, unsigned max, size_t nbSeq, unsigned maxLog) {
    if (max > FSE_MAX_SYMBOL_VALUE) return VEXA_ERROR(maxSymbolValueTooLarge);
    u32 const tableLog = FSE_optimalTableLog(maxLog, nbSeq, max);
    // Zeroed so that a histogram of one symbol (normalisation result 0)
    // gives a clean error from the writer instead of reading stale counts.
    i16 norm[FSE_MAX_SYMBOL_VALUE + 1] = {0};
    VEXA_FORWARD_IF_ERROR(FSE_normalizeCount(norm, tableLog, count, nbSeq, max, nbSeq > 2047));
    byte scratch[512];
    return FSE_writeNCountTable(scratch, sizeof scratch, norm, max, tableLog,
                                FSE_NCOUNTBOUND((size_t)max, (size_t)tableLog) <= sizeof scratch);
}
