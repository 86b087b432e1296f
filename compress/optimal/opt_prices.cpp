#include "compress/optimal/opt_prices.h"

#include "compress/hist.h"

namespace {

constexpr u32 kLitSymbols = 256, kLLCodes = 36, kMLCodes = 53, kOffCodes = 32;

const u32 kBaseLitLengthFreqs[kLLCodes] = {4, 2, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
                                           1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
const u32 kBaseOffCodeFreqs[kOffCodes] = {6, 2, 1, 1, 2, 3, 4, 4, 4, 3, 2, 1, 1, 1, 1, 1,
                                          1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};

u32 sumOf(const u32* table, u32 count) {
    u32 sum = 0;
    for (u32 i = 0; i < count; i++) sum += table[i];
    return sum;
}

// Keeps old statistics from outweighing the block at hand: a table summing
// to 2^target or more is divided down, every entry kept at least 1.
u32 scaleStats(u32* table, u32 count, u32 target) {
    u32 const sum = sumOf(table, count);
    u32 const factor = sum >> target;
    if (factor <= 1) return sum;
    u32 const shift = VEXA_highbit32(factor);
    for (u32 i = 0; i < count; i++) table[i] = (table[i] >> shift) + 1;
    return sumOf(table, count);
}

// A code spending nbBits of limitBits counts 2^(limitBits - nbBits); codes
// that long or longer, and codes without bits, count 1 (a shift of 0 or
// less would be meaningless).
u32 countFromBits(u32 nbBits, u32 limitBits) { return nbBits > 0 && nbBits < limitBits ? 1u << (limitBits - nbBits) : 1; }

// The most bits the table spends on symbol c; a symbol beyond the table's
// own symbols is absent from it, as a symbol without count is.
u32 fseMaxBits(const FSE_CTable* ct, u32 c) {
    u32 const tableLog = ct[0] & 0xFFFF;
    u32 const maxSymbol = ct[0] >> 16;
    if (c > maxSymbol) return tableLog + 1;
    u32 const tableSize = 1u << tableLog;
    const u32* const symbolTT = ct + 1 + (tableLog ? tableSize >> 1 : 1);
    u32 const deltaNbBits = symbolTT[2 * c + 1];
    return (deltaNbBits + ((1u << 16) - 1)) >> 16;
}

void seedFromTable(u32* freq, u32* sum, u32 count, const FSE_CTable* ct) {
    for (u32 c = 0; c < count; c++) freq[c] = countFromBits(fseMaxBits(ct, c), 10);
    *sum = sumOf(freq, count);
}

}  // namespace

void VEXA_opt_updateBasePrices(VEXA_OptimalState* s, int level) {
    auto const w = level == 0 ? VEXA_opt_weight<false> : VEXA_opt_weight<true>;
    if (s->literalCompressionMode != 2) s->literalBasePrice = w(s->literalSum);
    s->litLengthBasePrice = w(s->litLengthCodeSum);
    s->matchLengthBasePrice = w(s->matchLengthCodeSum);
    s->offsetCodeBasePrice = w(s->offsetCodeSum);
}

void VEXA_opt_prepareBlockStats(VEXA_OptimalState* s, const byte* src, size_t srcSize, int level) {
    bool const literalsCoded = s->literalCompressionMode != 2;
    s->priceModel = VEXA_priceModel_adaptive;
    if (s->litLengthCodeSum != 0) {
        if (literalsCoded) s->literalSum = scaleStats(s->literalFreq, kLitSymbols, 12);
        s->litLengthCodeSum = scaleStats(s->litLengthCodeFreq, kLLCodes, 11);
        s->matchLengthCodeSum = scaleStats(s->matchLengthCodeFreq, kMLCodes, 11);
        s->offsetCodeSum = scaleStats(s->offsetCodeFreq, kOffCodes, 11);
    } else {
        if (srcSize <= VEXA_OPT_SMALL_BLOCK) s->priceModel = VEXA_priceModel_fixed;
        const VEXA_EntropyTables* const e = s->entropyTables;
        if (e != nullptr && e->hufRepeatMode == VEXA_repeat_valid) {
            // A dictionary's tables: their code lengths say how frequent each symbol is.
            s->priceModel = VEXA_priceModel_adaptive;
            if (literalsCoded) {
                for (u32 b = 0; b < kLitSymbols; b++)
                    s->literalFreq[b] = countFromBits((u32)(e->hufCTable[1 + b] & 0xFF), 11);
                s->literalSum = sumOf(s->literalFreq, kLitSymbols);
            }
            seedFromTable(s->litLengthCodeFreq, &s->litLengthCodeSum, kLLCodes, e->litlengthCTable);
            seedFromTable(s->matchLengthCodeFreq, &s->matchLengthCodeSum, kMLCodes, e->matchlengthCTable);
            seedFromTable(s->offsetCodeFreq, &s->offsetCodeSum, kOffCodes, e->offcodeCTable);
        } else {
            if (literalsCoded) {
                unsigned maxSymbol = kLitSymbols - 1;
                VEXA_histogramSimple(s->literalFreq, &maxSymbol, src, srcSize);
                for (u32 b = 0; b < kLitSymbols; b++) s->literalFreq[b] = (s->literalFreq[b] >> 8) + 1;
                s->literalSum = sumOf(s->literalFreq, kLitSymbols);
            }
            memcpy(s->litLengthCodeFreq, kBaseLitLengthFreqs, sizeof(kBaseLitLengthFreqs));
            s->litLengthCodeSum = sumOf(kBaseLitLengthFreqs, kLLCodes);
            for (u32 c = 0; c < kMLCodes; c++) s->matchLengthCodeFreq[c] = 1;
            s->matchLengthCodeSum = kMLCodes;
            memcpy(s->offsetCodeFreq, kBaseOffCodeFreqs, sizeof(kBaseOffCodeFreqs));
            s->offsetCodeSum = sumOf(kBaseOffCodeFreqs, kOffCodes);
        }
    }
    VEXA_opt_updateBasePrices(s, level);
}

void VEXA_opt_recordSequenceStats(VEXA_OptimalState* s, u32 litLength, const byte* literals, u32 offCode,
                                  u32 matchLength) {
    if (s->literalCompressionMode != 2) {
        // Literals count double: each one costs more than a sequence code.
        for (u32 i = 0; i < litLength; i++) s->literalFreq[literals[i]] += 2;
        s->literalSum += 2 * litLength;
    }
    s->litLengthCodeFreq[VEXA_litLengthToCode(litLength)]++;
    s->litLengthCodeSum++;
    s->offsetCodeFreq[VEXA_highbit32(offCode + 1)]++;
    s->offsetCodeSum++;
    s->matchLengthCodeFreq[VEXA_matchLengthToCode(matchLength - 3)]++;
    s->matchLengthCodeSum++;
}
