// Prices of the optimal parser, in 1/256 bit, and the symbol statistics
// behind them, which adapt from block to block of a frame.
#pragma once

#include "compress/block_dispatch.h"
#include "compress/compress_internal.h"
#include "format/decompress_internal.h"

#define VEXA_OPT_SMALL_BLOCK 1024  // a first block up to this size is priced by formula

// Weight of a count x: about 256 * (log2(x + 1) + 1) in fractions of a bit,
// or on whole bits (256 * hb(x + 1)).
template <bool frac>
static VEXA_FORCE_INLINE u32 VEXA_opt_weight(u32 x) {
    u32 const s = x + 1;
    u32 const h = VEXA_highbit32(s);
    if constexpr (frac) return h * 256 + ((s << 8) >> h);
    return h * 256;
}

template <bool frac>
static VEXA_FORCE_INLINE u32 VEXA_opt_litPrice(const VEXA_OptimalState* s, u32 b) {
    if (s->literalCompressionMode == 2) return 2048;
    if (s->priceModel == VEXA_priceModel_fixed) return 1536;
    return s->literalBasePrice - VEXA_opt_weight<frac>(s->literalFreq[b]);
}

template <bool frac>
static VEXA_FORCE_INLINE u32 VEXA_opt_litLengthPrice(const VEXA_OptimalState* s, u32 n) {
    if (s->priceModel == VEXA_priceModel_fixed) return VEXA_opt_weight<frac>(n);
    u32 const c = VEXA_litLengthToCode(n);
    return VEXA_litLengthExtraBits[c] * 256u + s->litLengthBasePrice - VEXA_opt_weight<frac>(s->litLengthCodeFreq[c]);
}

// offCode: 0..2 a repeat code, otherwise distance + 2.
template <bool frac>
static VEXA_FORCE_INLINE u32 VEXA_opt_matchPrice(const VEXA_OptimalState* s, u32 offCode, u32 length) {
    u32 const oc = VEXA_highbit32(offCode + 1);
    u32 const mlBase = length - 3;
    if (s->priceModel == VEXA_priceModel_fixed) return VEXA_opt_weight<frac>(mlBase) + (16 + oc) * 256;
    u32 price = oc * 256 + s->offsetCodeBasePrice - VEXA_opt_weight<frac>(s->offsetCodeFreq[oc]);
    // Whole bits undercount long distances: they cost memory and speed too.
    if (!frac && oc >= 20) price += (oc - 19) * 512;
    u32 const mc = VEXA_matchLengthToCode(mlBase);
    price += VEXA_matchLengthExtraBits[mc] * 256u + s->matchLengthBasePrice -
             VEXA_opt_weight<frac>(s->matchLengthCodeFreq[mc]);
    return price + 51;  // a fifth of a bit per sequence favours fewer, longer matches
}

// level 0: whole-bit weights, any other level fractional ones.
void VEXA_opt_prepareBlockStats(VEXA_OptimalState* state, const byte* src, size_t srcSize, int level);
void VEXA_opt_recordSequenceStats(VEXA_OptimalState* state, u32 litLength, const byte* literals, u32 offCode,
                                  u32 matchLength);
void VEXA_opt_updateBasePrices(VEXA_OptimalState* state, int level);
