/*
 * Turns one block of input into a compressed body by collecting its sequences, coding the
 * literals, picking an FSE table for each of the three code streams and writing the interleaved
 * bitstream. Entropy state lives in two slots of the context: the previous slot is read, the next
 * one is filled, and they trade places only when a real compressed body results. Table choice must
 * come before the bitstream, which codes from the next slot whatever encoding type was picked. A
 * result of 0 travels up as the request to store the block raw, apart from errors.
 */
#include "compress/block_compress.h"

#include "compress/block_dispatch.h"
#include "compress/huf_encode.h"
#include "format/decompress_internal.h"

// Entry i is -log2(i / 256) in units of 1/256 bit, rounded down: entry 64 is 512, or 2 bits, and
// entry 128 is 256, or 1 bit. Entry 0 is 0, so an absent symbol adds no cost. The last index is
// 255, so a probability of a full 256/256 must not be looked up.
const u32 VEXA_inverseProbabilityLog256[256] = {
    0, 2048, 1792, 1642, 1536, 1453, 1386, 1329, 1280, 1236, 1197, 1162, 1130, 1100, 1073, 1047,
    1024, 1001, 980, 960, 941, 923, 906, 889, 874, 859, 844, 830, 817, 804, 791, 779,
    768, 756, 745, 734, 724, 714, 704, 694, 685, 676, 667, 658, 650, 642, 633, 626,
    618, 610, 603, 595, 588, 581, 574, 567, 561, 554, 548, 542, 535, 529, 523, 517,
    512, 506, 500, 495, 489, 484, 478, 473, 468, 463, 458, 453, 448, 443, 438, 434,
    429, 424, 420, 415, 411, 407, 402, 398, 394, 390, 386, 382, 377, 373, 370, 366,
    362, 358, 354, 350, 347, 343, 339, 336, 332, 329, 325, 322, 318, 315, 311, 308,
    305, 302, 298, 295, 292, 289, 286, 282, 279, 276, 273, 270, 267, 264, 261, 258,
    256, 253, 250, 247, 244, 241, 239, 236, 233, 230, 228, 225, 222, 220, 217, 215,
    212, 209, 207, 204, 202, 199, 197, 194, 192, 190, 187, 185, 182, 180, 178, 175,
    173, 171, 168, 166, 164, 162, 159, 157, 155, 153, 151, 149, 146, 144, 142, 140,
    138, 136, 134, 132, 130, 128, 126, 123, 121, 119, 117, 115, 114, 112, 110, 108,
    106, 104, 102, 100, 98, 96, 94, 93, 91, 89, 87, 85, 83, 82, 80, 78,
    76, 74, 73, 71, 69, 67, 66, 64, 62, 61, 59, 57, 55, 54, 52, 50,
    49, 47, 46, 44, 42, 41, 39, 37, 36, 34, 33, 31, 30, 28, 26, 25,
    23, 22, 20, 19, 17, 16, 14, 13, 11, 10, 8, 7, 5, 4, 2, 1,
};

namespace {

constexpr size_t kNoCost = (size_t)-1 >> 1;  // beats nothing
constexpr u32 kMaxCodes = VEXA_ML_MAX_SYMBOL + 1;  // the largest code alphabet

// The cost in bits of the histogram with its own ideal distribution.
size_t entropyCost(const u32* count, u32 max, size_t total) {
    // The sum is kept in 1/256 bit and shifted down once at the end, so rounding does not pile up
    // per symbol. Counts of 3 and 1 give norms 192 and 64, hence 3 * 106 + 512 = 830, or 3 bits.
    // No symbol may hold the whole total, since its norm of 256 would index past the table.
    u32 cost = 0;
    for (u32 s = 0; s <= max; s++) {
        u32 norm = (u32)((256 * count[s]) / total);
        // A rare symbol rounds down to 0, which the table prices as free; raising it to 1 charges
        // 8 bits per occurrence instead. With 1 occurrence in 1000, 256 / 1000 gives 0 and becomes
        // 1.
        if (count[s] != 0 && norm == 0) norm = 1;
        cost += count[s] * VEXA_inverseProbabilityLog256[norm];
    }
    return cost >> 8;
}

// A one-state table coding symbol with no bits.
void buildRleCTable(FSE_CTable* ct, u32 symbol) {
    ct[0] = symbol << 16;  // tableLog 0, maxSymbolValue symbol
    ct[1] = 0;             // the single state-table entry
    // The transforms follow the header word and the state-table word. Just the entry of the one
    // symbol is written, so no other symbol may be encoded with this table.
    FSE_SymbolTransform* const symbolTT = (FSE_SymbolTransform*)(ct + 2);
    symbolTT[symbol].deltaFindState = 0;
    symbolTT[symbol].deltaNbBits = 0;
}

// Every sequence but the last (which opens the stream), in reverse order.
// kRoomy: the output holds the longest possible sequences, so flushes need
// no clamping to its end. No flush meets 64 pending bits: 7 left over, at
// most 26 state bits, and the conditional flushes keep the rest within 56.
constexpr size_t kMaxSequenceBytes = 12;  // 26 state bits, 16 + 16 + 31 extra bits

// Each round writes the state transitions first and the extra bits after them, offset last. The
// decoder reads backward, so it meets a sequence's offset, match and literal extra bits before the
// state bits that lead it to the following sequence. Changing the order of any field changes the
// format.
template <bool kLongOffsets, bool kRoomy>
VEXA_FORCE_INLINE void encodeSequences(VEXA_BitWriter* w, FSE_CState* stateML, FSE_CState* stateOF,
                                       FSE_CState* stateLL, const byte* mlCodes, const byte* ofCodes,
                                       const byte* llCodes, const VEXA_StoredSequence* sequences, size_t nbSeq) {
    auto const flush = [](VEXA_BitWriter* bw) {
        if constexpr (kRoomy)
            VEXA_BitWriter_flushFast(bw);
        else
            VEXA_BitWriter_flush(bw);
    };
    // The test runs before the body sees n, so the first round handles nbSeq - 2 and a single
    // sequence gives no rounds at all.
    for (size_t n = nbSeq - 1; n-- > 0;) {
        byte const llCode = llCodes[n];
        byte const ofCode = ofCodes[n];
        byte const mlCode = mlCodes[n];
        u32 const llBits = VEXA_litLengthExtraBits[llCode];
        // An offset code is its own count of extra bits. The writer masks the stored offset to
        // that many low bits: code 3 with offset 11 (binary 1011) writes 011.
        u32 const ofBits = ofCode;
        u32 const mlBits = VEXA_matchLengthExtraBits[mlCode];
        FSE_encodeSymbol(w, stateOF, ofCode);
        FSE_encodeSymbol(w, stateML, mlCode);
        FSE_encodeSymbol(w, stateLL, llCode);
        // The state bits take at most 26; keep the container from overflowing.
        if (ofBits + mlBits + llBits >= 64 - 7 - (VEXA_LL_MAX_TABLELOG + VEXA_ML_MAX_TABLELOG + VEXA_OF_MAX_TABLELOG))
            flush(w);
        // The threshold above works out at 64 - 7 - 26 = 31 extra bits. With 30 and no flush, 7 +
        // 26 + 30 = 63 bits are pending at most, which still fits; 31 could fill the container.
        VEXA_BitWriter_addFewBits(w, sequences[n].litLength, llBits);
        VEXA_BitWriter_addFewBits(w, sequences[n].matchLength, mlBits);
        // Past 56 extra bits the offset would not fit beside the lengths and up to 7 left-over
        // bits, so the lengths go out first. At exactly 56 the total is at most 63.
        if (ofBits + mlBits + llBits > 56) flush(w);
        if constexpr (kLongOffsets) {
            // An offset field over 56 bits is cut in two, low part first. For 60 bits, extraBits
            // is 4: the low 4 bits are written and flushed, then the upper 56 join at most 7
            // left-over bits.
            u32 const extraBits = ofBits - VEXA_MIN(ofBits, 56u);
            if (extraBits) {
                VEXA_BitWriter_addFewBits(w, sequences[n].offset, extraBits);
                flush(w);
            }
            VEXA_BitWriter_addFewBits(w, sequences[n].offset >> extraBits, ofBits - extraBits);
        } else {
            VEXA_BitWriter_addFewBits(w, sequences[n].offset, ofBits);
        }
        // This flush leaves at most 7 bits pending, the starting condition that the bit budget of
        // the next round counts on.
        flush(w);
    }
}

VEXA_FORCE_INLINE size_t VEXA_writeSequenceBitstream_body(void* dst, size_t dstCapacity, const FSE_CTable* mlCTable,
                                                    const byte* mlCodes, const FSE_CTable* ofCTable,
                                                    const byte* ofCodes, const FSE_CTable* llCTable,
                                                    const byte* llCodes, const VEXA_StoredSequence* sequences,
                                                    size_t nbSeq, int longOffsets) {
    // nbSeq must be at least 1, because the last sequence is read straight away; the caller
    // returns early for an empty store.
    VEXA_BitWriter w;
    if (VEXA_isError(VEXA_BitWriter_init(&w, dst, dstCapacity))) return VEXA_ERROR(dstSizeTooSmall);
    FSE_CState stateML, stateOF, stateLL;
    // The last codes are put into the starting states and so cost no transition bits. The decoder
    // arrives at these states at the very end of its backward read.
    FSE_initCState2(&stateML, mlCTable, mlCodes[nbSeq - 1]);
    FSE_initCState2(&stateOF, ofCTable, ofCodes[nbSeq - 1]);
    FSE_initCState2(&stateLL, llCTable, llCodes[nbSeq - 1]);
    VEXA_BitWriter_addBits(&w, sequences[nbSeq - 1].litLength, VEXA_litLengthExtraBits[llCodes[nbSeq - 1]]);
    VEXA_BitWriter_addBits(&w, sequences[nbSeq - 1].matchLength, VEXA_matchLengthExtraBits[mlCodes[nbSeq - 1]]);
    if (longOffsets) {
        u32 const ofBits = ofCodes[nbSeq - 1];
        u32 const extraBits = ofBits - VEXA_MIN(ofBits, 56u);
        if (extraBits) {
            VEXA_BitWriter_addBits(&w, sequences[nbSeq - 1].offset, extraBits);
            VEXA_BitWriter_flush(&w);
        }
        VEXA_BitWriter_addBits(&w, sequences[nbSeq - 1].offset >> extraBits, ofBits - extraBits);
    } else {
        // No flush is needed before this field: the container began empty, and 16 + 16 + 31 extra
        // bits come to 63.
        VEXA_BitWriter_addBits(&w, sequences[nbSeq - 1].offset, ofCodes[nbSeq - 1]);
    }
    VEXA_BitWriter_flush(&w);

    // With room for the longest sequences the flushes need no clamping.
    size_t const roomNeeded = nbSeq * kMaxSequenceBytes + 2 * sizeof(w.container);
    if (longOffsets)
        encodeSequences<true, false>(&w, &stateML, &stateOF, &stateLL, mlCodes, ofCodes, llCodes, sequences, nbSeq);
    else if (dstCapacity >= roomNeeded)
        encodeSequences<false, true>(&w, &stateML, &stateOF, &stateLL, mlCodes, ofCodes, llCodes, sequences, nbSeq);
    else
        encodeSequences<false, false>(&w, &stateML, &stateOF, &stateLL, mlCodes, ofCodes, llCodes, sequences, nbSeq);

    // The final states go out last and are therefore the first thing the decoder reads, in the
    // order literal length, offset, match length. They start its decoding at the first sequence.
    FSE_flushCState(&w, &stateML);
    FSE_flushCState(&w, &stateOF);
    FSE_flushCState(&w, &stateLL);
    // Clamped flushes do not report an overrun where it happens. It shows here as a size of 0,
    // which becomes the error.
    size_t const streamSize = VEXA_BitWriter_close(&w);
    if (streamSize == 0) return VEXA_ERROR(dstSizeTooSmall);
    return streamSize;
}

// The block's literals and sequences sections; 0 when the block should be
// stored raw, or an error.
size_t compressSequencesSections(VEXA_CCtx* cctx, const VEXA_SequenceStore* seqStore, byte* dst,
                                 size_t dstCapacity) {
    // prev is only read and next is filled. Nothing in prev changes here, so a block that ends up
    // raw leaves the earlier tables usable.
    const VEXA_EntropyTables* const prev = &cctx->prevCBlock->entropy;
    VEXA_EntropyTables* const next = &cctx->nextCBlock->entropy;
    const VEXA_CCtxParams* const params = &cctx->appliedParams;
    VEXA_Strategy const strategy = (VEXA_Strategy)params->cParams.strategy;
    // One workspace serves two uses: its first kMaxCodes words hold the histogram of the current
    // stream and the rest is scratch for the entropy coders. The size passed on is reduced to
    // match, and the two parts must not overlap.
    u32* const countWorkspace = cctx->entropyWorkspace;
    void* const workspace = cctx->entropyWorkspace + kMaxCodes;
    size_t const workspaceSize = VEXA_ENTROPY_WORKSPACE_SIZE - kMaxCodes * sizeof(u32);
    byte* const ostart = dst;
    byte* const oend = ostart + dstCapacity;
    byte* op = ostart;
    size_t const nbSeq = (size_t)(seqStore->sequences - seqStore->sequencesStart);
    const byte* const literals = seqStore->litStart;
    size_t const litSize = (size_t)(seqStore->lit - seqStore->litStart);
    // The test for zero sequences also guards the division. 2000 literals over 100 sequences give
    // 20 per sequence and set the hint; 1999 give 19 and do not.
    int const suspectUncompressible = (nbSeq == 0) || (litSize / nbSeq >= 20);
    int const disableLiterals = VEXA_literalsCompressionDisabled(params, strategy);

    size_t const litCSize = VEXA_compressLiterals(prev, next, strategy, disableLiterals, op, dstCapacity, literals,
                                                  litSize, workspace, workspaceSize, cctx->bmi2,
                                                  suspectUncompressible);
    if (VEXA_isError(litCSize)) return litCSize;
    op += litCSize;

    // Four bytes cover the longest sequence count, 3 bytes, and the byte of encoding types after
    // it. VEXA_writeSequenceCount makes no check of its own.
    if (oend - op < 4) return VEXA_ERROR(dstSizeTooSmall);
    op += VEXA_writeSequenceCount(op, nbSeq, 128);
    if (nbSeq == 0) {
        // Without sequences the section ends after its count, with no type byte and no tables. The
        // old tables and their modes are carried into next because the slots may be swapped
        // afterwards, and a later block may still want to repeat them.
        memcpy(next->offcodeCTable, prev->offcodeCTable, sizeof(prev->offcodeCTable));
        memcpy(next->matchlengthCTable, prev->matchlengthCTable, sizeof(prev->matchlengthCTable));
        memcpy(next->litlengthCTable, prev->litlengthCTable, sizeof(prev->litlengthCTable));
        next->offcodeRepeatMode = prev->offcodeRepeatMode;
        next->matchlengthRepeatMode = prev->matchlengthRepeatMode;
        next->litlengthRepeatMode = prev->litlengthRepeatMode;
        return (size_t)(op - ostart);
    }

    // The type byte precedes the table descriptions but is known only after they are written, so
    // its place is reserved here. Literal lengths take bits 6 and 7, offsets 4 and 5, match
    // lengths 2 and 3; the low two bits stay 0.
    byte* const seqHead = op++;
    VEXA_SequenceTablesResult tables;
    VEXA_chooseSequenceTables(&tables, seqStore, nbSeq, prev, next, op, oend, strategy, countWorkspace, workspace,
                              workspaceSize);
    if (VEXA_isError(tables.size)) return tables.size;
    *seqHead = (byte)((tables.LLtype << 6) + (tables.OFtype << 4) + (tables.MLtype << 2));
    op += tables.size;

    int const longOffsets = params->cParams.windowLog > 57;
    // The tables come from next even when a stream repeats its old one, since building a repeat
    // copies the old table there.
    size_t const bitstreamSize = VEXA_PICK_FORM(cctx->bmi2, VEXA_writeSequenceBitstream)(
        op, (size_t)(oend - op), next->matchlengthCTable, seqStore->mlCode, next->offcodeCTable, seqStore->ofCode,
        next->litlengthCTable, seqStore->llCode, seqStore->sequencesStart, nbSeq, longOffsets);
    if (VEXA_isError(bitstreamSize)) return bitstreamSize;
    op += bitstreamSize;
    // A new table's count header and the bitstream together take at least
    // 4 bytes; a block that would break that rule is stored raw.
    if (tables.lastCountSize && tables.lastCountSize + bitstreamSize < 4) return 0;
    return (size_t)(op - ostart);
}

}  // namespace

size_t VEXA_crossEntropyCost(const i16* norm, u32 normLog, const u32* count, u32 max) {
    // Scales the distribution to the 256 steps of the cost table, so normLog may be at most 8.
    // With normLog 6, a norm of 4 becomes 4 << 2 = 16, which costs 1024 / 256 = 4 bits per
    // occurrence.
    u32 const shift = 8 - normLog;
    size_t cost = 0;
    for (u32 s = 0; s <= max; s++) {
        // A norm of -1 marks a low-probability symbol that still owns one cell, so it is priced as
        // 1. A symbol that occurs must not have norm 0, or it would count as free.
        u32 const normAcc = norm[s] != -1 ? (u32)norm[s] : 1;
        cost += count[s] * VEXA_inverseProbabilityLog256[normAcc << shift];
    }
    return cost >> 8;
}

size_t VEXA_compressSeqStoreBody(VEXA_CCtx* cctx, const VEXA_SequenceStore* seqStore, void* dst, size_t dstCapacity,
                                 size_t srcSize) {
    size_t const cSize = compressSequencesSections(cctx, seqStore, (byte*)dst, dstCapacity);
    if (VEXA_isError(cSize)) {
        // Running out of room is no failure when the source itself fits the destination: the block
        // can still go out raw. Other errors, and a destination too small even for that, are
        // passed on.
        if (VEXA_getErrorCode(cSize) == VEXA_error_dstSizeTooSmall && srcSize <= dstCapacity) return 0;
        return cSize;
    }
    // For 131072 source bytes and a strategy below btultra, the required gain is 2048 + 2 = 2050,
    // so a body of 129022 bytes or more is dropped in favour of raw storage.
    if (cSize != 0 && cSize >= srcSize - VEXA_minGain(srcSize, cctx->appliedParams.cParams.strategy)) return 0;
    return cSize;
}

// Produces the default and bmi2 forms of the body above, both with the same arguments; the caller
// picks one by the context's bmi2 flag.
VEXA_TWIN_FORMS(size_t, VEXA_writeSequenceBitstream,
                (void* dst, size_t dstCapacity, const FSE_CTable* mlCTable, const byte* mlCodes,
                 const FSE_CTable* ofCTable, const byte* ofCodes, const FSE_CTable* llCTable, const byte* llCodes,
                 const VEXA_StoredSequence* sequences, size_t nbSeq, int longOffsets),
                (dst, dstCapacity, mlCTable, mlCodes, ofCTable, ofCodes, llCTable, llCodes, sequences, nbSeq,
                 longOffsets))

VEXA_EncodingType VEXA_pickStreamEncoding(VEXA_TableRepeatMode* repeatMode, const u32* count, u32 max,
                                          size_t mostFrequent, size_t nbSeq, u32 maxLog, const FSE_CTable* prevCTable,
                                          const i16* defaultNorm, u32 defaultNormLog, int defaultAllowed,
                                          VEXA_Strategy strategy) {
    // Strategies below lazy decide from simple counts, while the others compare estimated sizes in
    // bits. On entry repeatMode describes the old table; on return it describes what the next
    // block may do with the table chosen now.
    if (strategy < VEXA_lazy) {
        if (defaultAllowed) {
            size_t const staticFseNbSeqMax = 1000;
            size_t const mult = 10 - (size_t)strategy;
            // The fewest sequences that justify a new table, falling as the strategy rises. With a
            // default log of 6, strategy value 1 gives 64 * 9 / 8 = 72 and value 3 gives 56.
            size_t const dynamicFseNbSeqMin = (((size_t)1 << defaultNormLog) * mult) >> 3;
            if (*repeatMode == VEXA_repeat_valid && nbSeq < staticFseNbSeqMax) return VEXA_encoding_repeat;
            // The second test finds a nearly flat histogram, where a new table would gain little.
            // With log 6 and 640 sequences, the most frequent code must occur at least 640 >> 5 =
            // 20 times to go on.
            if (nbSeq < dynamicFseNbSeqMin || mostFrequent < (nbSeq >> (defaultNormLog - 1))) {
                *repeatMode = VEXA_repeat_none;
                return VEXA_encoding_predefined;
            }
        }
    } else {
        size_t const basicCost = defaultAllowed ? VEXA_crossEntropyCost(defaultNorm, defaultNormLog, count, max) : kNoCost;
        size_t repeatCost = kNoCost;
        if (*repeatMode != VEXA_repeat_none) {
            // The old table may be unable to code this histogram. An error then leaves the cost at
            // kNoCost, which loses to any real estimate.
            size_t const bits = FSE_estimateBitCost(prevCTable, count, max);
            if (!VEXA_isError(bits)) repeatCost = bits;
        }
        size_t compressedCost = kNoCost;
        size_t const nCountCost = VEXA_estimateNCountHeaderSize(count, max, nbSeq, maxLog);
        // The header size is in bytes and is turned into bits before the coding cost is added: a
        // 12-byte header counts as 96.
        if (!VEXA_isError(nCountCost)) compressedCost = (nCountCost << 3) + entropyCost(count, max, nbSeq);
        // Ties go to the option with less to transmit or build anew: predefined wins over repeat,
        // and repeat over a new table.
        if (basicCost <= repeatCost && basicCost <= compressedCost) {
            *repeatMode = VEXA_repeat_none;
            return VEXA_encoding_predefined;
        }
        if (repeatCost <= compressedCost) return VEXA_encoding_repeat;
    }
    *repeatMode = VEXA_repeat_check;
    // A new table is marked for checking, not valid. The quick path above repeats only valid
    // tables, so it will not reuse this one; the cost path may, after estimating it.
    return VEXA_encoding_compressed;
}

size_t VEXA_buildSequenceCTable(void* dst, size_t dstCapacity, FSE_CTable* nextCTable, u32 maxLog,
                                VEXA_EncodingType type, u32* count, u32 max, const byte* codes, size_t nbSeq,
                                const i16* defaultNorm, u32 defaultNormLog, u32 defaultMax,
                                const FSE_CTable* prevCTable, size_t prevCTableSize, void* workspace,
                                size_t workspaceSize) {
    // Returns the number of description bytes written: 1 for RLE, 0 for repeat and predefined, the
    // count header's size for a new table. The compressed case also alters count, so the histogram
    // is spent afterwards.
    byte* const op = (byte*)dst;
    switch (type) {
        case VEXA_encoding_rle:
            // With one code present, the largest code max is that code, the same value as
            // codes[0].
            buildRleCTable(nextCTable, max);
            if (dstCapacity == 0) return VEXA_ERROR(dstSizeTooSmall);
            *op = codes[0];
            return 1;
        case VEXA_encoding_repeat:
            // A full copy keeps next complete by itself, as the bitstream writer reads it now and
            // it may serve as the previous state of the following block.
            memcpy(nextCTable, prevCTable, prevCTableSize);
            return 0;
        case VEXA_encoding_predefined: {
            size_t const r = FSE_buildCTable(nextCTable, defaultNorm, defaultMax, defaultNormLog, workspace,
                                             workspaceSize);
            return VEXA_isError(r) ? r : 0;
        }
        case VEXA_encoding_compressed: {
            i16 norm[kMaxCodes];
            size_t nbSeq1 = nbSeq;
            // The table log is taken from the full number of sequences, before the last one is
            // discounted below.
            u32 const tableLog = FSE_optimalTableLog(maxLog, nbSeq, max);
            // The last code is coded by the initial state, without a cell of its own.
            if (count[codes[nbSeq - 1]] > 1) {
                // A code seen once keeps its count, because at 0 it would lose its cell and could
                // not provide the initial state. A last code seen 5 times in 40 sequences is
                // normalized as 4 in 39.
                count[codes[nbSeq - 1]]--;
                nbSeq1--;
            }
            size_t const r = FSE_normalizeCount(norm, tableLog, count, nbSeq1, max, nbSeq1 > 2047);
            if (VEXA_isError(r)) return r;
            // The header and the table are made from the same norm and tableLog; the decoder
            // rebuilds its table from the header, so the two must not diverge.
            size_t const nCountSize = FSE_writeNCount(op, dstCapacity, norm, max, tableLog);
            if (VEXA_isError(nCountSize)) return nCountSize;
            size_t const b = FSE_buildCTable(nextCTable, norm, max, tableLog, workspace, workspaceSize);
            if (VEXA_isError(b)) return b;
            return nCountSize;
        }
        default:
            return VEXA_ERROR(generic);
    }
}

namespace {

// The histogram of one stream from its two sets, as the byte histograms
// give it: count[0..maxCode] filled, *max the largest code present; returns
// the largest count.
size_t sumCounts(u32* count, u32* max, const u32* even, const u32* odd, u32 maxCode) {
    // Even counts {2, 0, 1} and odd counts {1, 0, 0} give {3, 0, 1}, with 3 returned and max set
    // to 2. If all counts are zero, both results are 0.
    u32 largest = 0;
    u32 present = 0;
    for (u32 s = 0; s <= maxCode; s++) {
        count[s] = even[s] + odd[s];
        if (count[s] > largest) largest = count[s];
        if (count[s]) present = s;
    }
    *max = present;
    return largest;
}

}  // namespace

void VEXA_chooseSequenceTables(VEXA_SequenceTablesResult* result, const VEXA_SequenceStore* seqStore, size_t nbSeq,
                               const VEXA_EntropyTables* prev, VEXA_EntropyTables* next, byte* dst,
                               const byte* dstEnd, VEXA_Strategy strategy, u32* countWorkspace, void* workspace,
                               size_t workspaceSize) {
    byte* const ostart = dst;
    byte* op = ostart;
    // Clearing the result leaves lastCountSize at 0 unless some stream writes a count header,
    // which the caller tests for.
    memset(result, 0, sizeof(*result));
    VEXA_SequenceCodeCounts counts;
    VEXA_sequencesToCodes(seqStore, &counts);

    // One row holds everything that differs between the three streams, so a single loop can treat
    // them alike.
    struct Stream {
        const byte* codes;
        const u32* even;
        const u32* odd;
        u32 maxCode;
        u32 maxLog;
        const i16* defaultNorm;
        u32 defaultNormLog;
        u32 defaultMax;
        const FSE_CTable* prevCTable;
        FSE_CTable* nextCTable;
        size_t ctableSize;
        VEXA_TableRepeatMode prevMode;
        VEXA_TableRepeatMode* nextMode;
        VEXA_EncodingType* type;
        bool isOffset;
    };
    // The row order is the order of the descriptions in the output: literal lengths, offsets,
    // match lengths. It is part of the format.
    Stream const streams[3] = {
        {seqStore->llCode, counts.ll[0], counts.ll[1], VEXA_LL_MAX_SYMBOL, VEXA_LL_MAX_TABLELOG,
         VEXA_litLengthDefaultNorm, VEXA_LL_DEFAULT_TABLELOG, VEXA_LL_MAX_SYMBOL, prev->litlengthCTable,
         next->litlengthCTable, sizeof(prev->litlengthCTable), prev->litlengthRepeatMode, &next->litlengthRepeatMode,
         &result->LLtype, false},
        {seqStore->ofCode, counts.of[0], counts.of[1], VEXA_OF_MAX_SYMBOL, VEXA_OF_MAX_TABLELOG, VEXA_offsetDefaultNorm,
         VEXA_OF_DEFAULT_TABLELOG, 28, prev->offcodeCTable, next->offcodeCTable, sizeof(prev->offcodeCTable),
         prev->offcodeRepeatMode, &next->offcodeRepeatMode, &result->OFtype, true},
        {seqStore->mlCode, counts.ml[0], counts.ml[1], VEXA_ML_MAX_SYMBOL, VEXA_ML_MAX_TABLELOG,
         VEXA_matchLengthDefaultNorm, VEXA_ML_DEFAULT_TABLELOG, VEXA_ML_MAX_SYMBOL, prev->matchlengthCTable,
         next->matchlengthCTable, sizeof(prev->matchlengthCTable), prev->matchlengthRepeatMode,
         &next->matchlengthRepeatMode, &result->MLtype, false},
    };
    for (const Stream& s : streams) {
        u32 max = s.maxCode;
        // The histogram buffer is reused for each stream. That works because a stream's table is
        // finished before the next round overwrites the counts.
        size_t const mostFrequent = sumCounts(countWorkspace, &max, s.even, s.odd, s.maxCode);
        // The predefined offset distribution ends at code 28. A block whose largest offset code is
        // 30 cannot use it, while the two length distributions cover their whole alphabets.
        int const defaultAllowed = !s.isOffset || max <= s.defaultMax;
        *s.nextMode = s.prevMode;
        VEXA_EncodingType type;
        if (mostFrequent == nbSeq) {
            *s.nextMode = VEXA_repeat_none;
            // For one or two sequences the predefined table saves the byte that RLE would spend on
            // its description. Handling a lone code here also keeps it out of the cost estimate,
            // whose table has no entry for a full share.
            type = (nbSeq > 2 || !defaultAllowed) ? VEXA_encoding_rle : VEXA_encoding_predefined;
        } else {
            type = VEXA_pickStreamEncoding(s.nextMode, countWorkspace, max, mostFrequent, nbSeq, s.maxLog,
                                           s.prevCTable, s.defaultNorm, s.defaultNormLog, defaultAllowed, strategy);
        }
        *s.type = type;
        size_t const descSize = VEXA_buildSequenceCTable(
            op, (size_t)(dstEnd - op), s.nextCTable, s.maxLog, type, countWorkspace, max, s.codes, nbSeq,
            s.defaultNorm, s.defaultNormLog, s.defaultMax, s.prevCTable, s.ctableSize, workspace, workspaceSize);
        if (VEXA_isError(descSize)) {
            result->size = descSize;
            return;
        }
        // Each new header replaces the size of an earlier one, so the value left is that of the
        // last stream with a new table.
        if (type == VEXA_encoding_compressed) result->lastCountSize = descSize;
        op += descSize;
    }
    result->size = (size_t)(op - ostart);
}

size_t VEXA_compressBlockBody(VEXA_CCtx* cctx, void* dst, size_t dstCapacity, const void* src, size_t srcSize,
                              int frame) {
    size_t cSize = 0;
    size_t const built = VEXA_buildSequenceStore(cctx, src, srcSize);
    if (VEXA_isError(built)) return built;
    // A nonzero result that is no error skips compression, leaving cSize at 0 so that the block is
    // stored raw.
    if (built == 0) {
        cSize = VEXA_compressSeqStoreBody(cctx, &cctx->seqStore, dst, dstCapacity, srcSize);
        if (VEXA_isError(cSize)) return cSize;
        // A run of one byte goes out as an RLE block, but never as a frame's first block.
        if (frame && !cctx->isFirstBlock && cSize < 25 && VEXA_isSingleByteRun((const byte*)src, srcSize)) {
            ((byte*)dst)[0] = ((const byte*)src)[0];
            // This replaces whatever the compressor produced, even a 0 for raw. The value 1 also
            // keeps the block out of the swap below.
            cSize = 1;
        }
    }
    // Raw and RLE blocks carry no tables, so the decoder's entropy state stays as it was and the
    // encoder's must too. Swapping pointers makes next the new previous state without copying, and
    // the old slot is refilled by the next block.
    if (cSize > 1) {
        VEXA_BlockEntropyState* const tmp = cctx->prevCBlock;
        cctx->prevCBlock = cctx->nextCBlock;
        cctx->nextCBlock = tmp;
    }
    // A valid offset table holds that standing for one block only. Later blocks may contain offset
    // codes it does not cover, so it is lowered to needing a check, whether or not the slots were
    // swapped.
    if (cctx->prevCBlock->entropy.offcodeRepeatMode == VEXA_repeat_valid)
        cctx->prevCBlock->entropy.offcodeRepeatMode = VEXA_repeat_check;
    return cSize;
}
