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

// The prices of one parse window: the statistics do not move while it is
// parsed, so what they depend on is read once.
template <bool frac>
struct VEXA_OptPrices {
    const u32* literalFreq;
    const u32* litLengthCodeFreq;
    const u32* matchLengthCodeFreq;
    const u32* offsetCodeFreq;
    u32 literalBasePrice, litLengthBasePrice, matchLengthBasePrice, offsetCodeBasePrice;
    bool rawLiterals, fixed;

    explicit VEXA_FORCE_INLINE VEXA_OptPrices(const VEXA_OptimalState* s)
        : literalFreq(s->literalFreq),
          litLengthCodeFreq(s->litLengthCodeFreq),
          matchLengthCodeFreq(s->matchLengthCodeFreq),
          offsetCodeFreq(s->offsetCodeFreq),
          literalBasePrice(s->literalBasePrice),
          litLengthBasePrice(s->litLengthBasePrice),
          matchLengthBasePrice(s->matchLengthBasePrice),
          offsetCodeBasePrice(s->offsetCodeBasePrice),
          rawLiterals(s->literalCompressionMode == 2),
          fixed(s->priceModel == VEXA_priceModel_fixed) {}

    VEXA_FORCE_INLINE u32 literal(u32 b) const {
        if (rawLiterals) return 2048;
        if (fixed) return 1536;
        return literalBasePrice - VEXA_opt_weight<frac>(literalFreq[b]);
    }
    VEXA_FORCE_INLINE u32 litLength(u32 n) const {
        if (fixed) return VEXA_opt_weight<frac>(n);
        u32 const c = VEXA_litLengthToCode(n);
        return VEXA_litLengthExtraBits[c] * 256u + litLengthBasePrice - VEXA_opt_weight<frac>(litLengthCodeFreq[c]);
    }
    // A match's price is the part of its offset code (0..2 a repeat code,
    // otherwise distance + 2) plus the part of its length.
    VEXA_FORCE_INLINE u32 offsetPart(u32 offCode) const {
        u32 const oc = VEXA_highbit32(offCode + 1);
        if (fixed) return (16 + oc) * 256;
        u32 price = oc * 256 + offsetCodeBasePrice - VEXA_opt_weight<frac>(offsetCodeFreq[oc]);
        // Whole bits undercount long distances: they cost memory and speed too.
        if (!frac && oc >= 20) price += (oc - 19) * 512;
        return price;
    }
    VEXA_FORCE_INLINE u32 lengthPart(u32 length) const {
        u32 const mlBase = length - 3;
        if (fixed) return VEXA_opt_weight<frac>(mlBase);
        u32 const mc = VEXA_matchLengthToCode(mlBase);
        // A fifth of a bit per sequence favours fewer, longer matches.
        return VEXA_matchLengthExtraBits[mc] * 256u + matchLengthBasePrice -
               VEXA_opt_weight<frac>(matchLengthCodeFreq[mc]) + 51;
    }
};

template <bool frac>
static VEXA_FORCE_INLINE u32 VEXA_opt_litPrice(const VEXA_OptimalState* s, u32 b) {
    return VEXA_OptPrices<frac>(s).literal(b);
}

template <bool frac>
static VEXA_FORCE_INLINE u32 VEXA_opt_litLengthPrice(const VEXA_OptimalState* s, u32 n) {
    return VEXA_OptPrices<frac>(s).litLength(n);
}

template <bool frac>
static VEXA_FORCE_INLINE u32 VEXA_opt_matchPrice(const VEXA_OptimalState* s, u32 offCode, u32 length) {
    VEXA_OptPrices<frac> const p(s);
    return p.offsetPart(offCode) + p.lengthPart(length);
}

// level 0: whole-bit weights, any other level fractional ones.
void VEXA_opt_prepareBlockStats(VEXA_OptimalState* state, const byte* src, size_t srcSize, int level);
void VEXA_opt_recordSequenceStats(VEXA_OptimalState* state, u32 litLength, const byte* literals, u32 offCode,
                                  u32 matchLength);
void VEXA_opt_updateBasePrices(VEXA_OptimalState* state, int level);
