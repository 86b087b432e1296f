/*
 * Turns one block of input into stored sequences and literals, and then into the symbol codes and
 * counts that the entropy stage works from. VEXA_buildSequenceStore empties the store, derives the
 * dictionary mode from the match state, looks up a parser in the two tables and appends the
 * literals the parser leaves over. Supplied raw sequences win over long-distance matching, and
 * that wins over the plain parser. VEXA_sequencesToCodes needs a filled store, because it reads
 * the stored lengths and offsets and the long-length mark.
 */
#include "compress/block_dispatch.h"

#include "compress/block_parsers.h"
#include "compress/lazy/lazy_search.h"
#include "compress/optimal/ldm.h"
#include "compress/optimal/opt_parser.h"
#include "compress/optimal/raw_seq_block.h"

// An empty slot is refused when a frame starts: a dictionary digested for
// dedicated search serves only the lazy family.
#define VEXA_LAZY_ROW(suffix) \
    VEXA_parseBlock_greedy##suffix, VEXA_parseBlock_lazy##suffix, VEXA_parseBlock_lazy2##suffix
// Indexed by dictionary mode, then by strategy, so the row order must match the values of
// VEXA_DictMode. Strategies 0 and 1 share the fast parser. The last strategy has a parser of its
// own only in the first row; with an external segment or an attached dictionary it uses the
// btultra one.
const VEXA_BlockParser VEXA_blockParserTable[4][VEXA_STRATEGY_MAX + 1] = {
    {VEXA_parseBlock_fast, VEXA_parseBlock_fast, VEXA_parseBlock_dfast, VEXA_LAZY_ROW(), VEXA_parseBlock_btlazy2,
     VEXA_parseBlock_btopt, VEXA_parseBlock_btultra, VEXA_parseBlock_btultra2},
    {VEXA_parseBlock_fast_extSegment, VEXA_parseBlock_fast_extSegment, VEXA_parseBlock_dfast_extSegment,
     VEXA_LAZY_ROW(_extSegment), VEXA_parseBlock_btlazy2_extSegment, VEXA_parseBlock_btopt_extSegment,
     VEXA_parseBlock_btultra_extSegment, VEXA_parseBlock_btultra_extSegment},
    {VEXA_parseBlock_fast_attached, VEXA_parseBlock_fast_attached, VEXA_parseBlock_dfast_attached,
     VEXA_LAZY_ROW(_attached), VEXA_parseBlock_btlazy2_attached, VEXA_parseBlock_btopt_attached,
     VEXA_parseBlock_btultra_attached, VEXA_parseBlock_btultra_attached},
    {nullptr, nullptr, nullptr, VEXA_LAZY_ROW(_attachedDedicated), nullptr, nullptr, nullptr, nullptr},
};

// Columns start at VEXA_greedy, so an index here is the strategy minus VEXA_greedy.
const VEXA_BlockParser VEXA_rowBlockParserTable[4][3] = {
    {VEXA_LAZY_ROW(_rows)},
    {VEXA_LAZY_ROW(_rows_extSegment)},
    {VEXA_LAZY_ROW(_rows_attached)},
    {VEXA_LAZY_ROW(_rows_attachedDedicated)},
};
#undef VEXA_LAZY_ROW

VEXA_DictMode VEXA_matchFinderDictMode(const VEXA_MatchFinderState* ms) {
    // The external segment is tested first and so wins even when a dictionary match state is
    // attached.
    if (ms->window.lowLimit < ms->window.dictLimit) return VEXA_dictMode_extSegment;
    if (ms->dictMatchState != nullptr)
        return ms->dictMatchState->dedicatedDictSearch ? VEXA_dictMode_attachedDedicated : VEXA_dictMode_attached;
    return VEXA_dictMode_none;
}

VEXA_BlockParser VEXA_selectBlockParser(u32 strategy, VEXA_AutoSwitch useRowMatchFinder, VEXA_DictMode dictMode) {
    if (strategy > VEXA_STRATEGY_MAX) return nullptr;
    // Only greedy to lazy2 have row variants; other strategies ignore the switch and use the main
    // table.
    if (useRowMatchFinder == VEXA_switch_on && strategy >= VEXA_greedy && strategy <= VEXA_lazy2)
        return VEXA_rowBlockParserTable[dictMode][strategy - VEXA_greedy];
    return VEXA_blockParserTable[dictMode][strategy];
}

void VEXA_resetSequenceStore(VEXA_SequenceStore* seqStore) {
    // Rewinds the write positions only. Old contents stay in the buffers, and longLengthPos means
    // nothing while the type is none.
    seqStore->sequences = seqStore->sequencesStart;
    seqStore->lit = seqStore->litStart;
    seqStore->longLengthType = VEXA_longLength_none;
}

size_t VEXA_buildSequenceStore(VEXA_CCtx* cctx, const void* src, size_t srcSize) {
    VEXA_MatchFinderState* const ms = &cctx->matchState;
    VEXA_CCtxParams const* const params = &cctx->appliedParams;
    // Blocks this small are not worth parsing; raw sequences still move past them.
    if (srcSize < 7) {
        if (params->cParams.strategy >= VEXA_btopt) VEXA_rawStore_skipBytes(&cctx->externSeqStore, srcSize);
        else VEXA_rawStore_skipSequences(&cctx->externSeqStore, srcSize, params->cParams.minMatch);
        return 1;
    }

    VEXA_resetSequenceStore(&cctx->seqStore);
    // Set again for every block, since the previous and next states trade places after a
    // compressed block.
    ms->opt.entropyTables = &cctx->prevCBlock->entropy;
    ms->opt.literalCompressionMode = (u32)cctx->appliedParams.literalCompressionMode;

    // Bound the catch-up insertions at the start of a block.
    {
        const byte* const base = ms->window.base;
        u32 const curr = (u32)((const byte*)src - base);
        // With curr 1000 and nextToUpdate 100 the gap exceeds 384, so it moves to 1000 - min(192,
        // 516) = 808. With nextToUpdate 600 it becomes 1000 - min(192, 16) = 984.
        if (curr > ms->nextToUpdate + 384) ms->nextToUpdate = curr - VEXA_MIN(192u, curr - ms->nextToUpdate - 384);
    }

    VEXA_DictMode const dictMode = VEXA_matchFinderDictMode(ms);
    // The parser advances the copy in nextCBlock, which leaves the previous block's offsets intact
    // for a block that ends up stored raw.
    memcpy(cctx->nextCBlock->rep.rep, cctx->prevCBlock->rep.rep, sizeof(cctx->nextCBlock->rep.rep));

    VEXA_BlockParser const parser =
        VEXA_selectBlockParser(params->cParams.strategy, params->useRowMatchFinder, dictMode);
    // Checked before any raw sequence is consumed, even though the two raw sequence paths do not
    // call this parser.
    if (parser == nullptr) return VEXA_ERROR(parameterUnsupported);
    u32* const rep = cctx->nextCBlock->rep.rep;
    size_t lastLLSize;
    if (cctx->externSeqStore.pos < cctx->externSeqStore.size) {
        lastLLSize = VEXA_parseBlock_withRawSequences(&cctx->externSeqStore, ms, &cctx->seqStore, rep,
                                                      params->useRowMatchFinder, src, srcSize);
    } else if (params->ldmParams.enable == VEXA_switch_on) {
        VEXA_RawSequenceStore ldmStore = {cctx->ldmSequences, 0, 0, 0, cctx->maxNbLdmSequences};
        size_t const r = VEXA_ldm_findSequences(&cctx->ldmState, &ldmStore, &params->ldmParams, src, srcSize);
        if (VEXA_isError(r)) return r;
        lastLLSize = VEXA_parseBlock_withRawSequences(&ldmStore, ms, &cctx->seqStore, rep, params->useRowMatchFinder,
                                                      src, srcSize);
    } else {
        ms->ldmSeqStore = nullptr;
        lastLLSize = parser(ms, &cctx->seqStore, rep, src, srcSize);
    }

    // These bytes follow the last match and belong to no sequence. With srcSize 1000 and
    // lastLLSize 40, the copy starts at src + 960.
    const byte* const lastLiterals = (const byte*)src + srcSize - lastLLSize;
    memcpy(cctx->seqStore.lit, lastLiterals, lastLLSize);
    cctx->seqStore.lit += lastLLSize;
    return 0;
}

void VEXA_sequencesToCodes(const VEXA_SequenceStore* seqStore, VEXA_SequenceCodeCounts* c) {
    const VEXA_StoredSequence* const sequences = seqStore->sequencesStart;
    byte* const llCodes = seqStore->llCode;
    byte* const ofCodes = seqStore->ofCode;
    byte* const mlCodes = seqStore->mlCode;
    size_t const nbSeq = (size_t)(seqStore->sequences - seqStore->sequencesStart);
    memset(c, 0, sizeof(*c));
    auto const code = [&](size_t u, int set) {
        u32 const ll = VEXA_litLengthToCode(sequences[u].litLength);
        u32 const of = VEXA_highbit32(sequences[u].offset);
        u32 const ml = VEXA_matchLengthToCode(sequences[u].matchLength);
        llCodes[u] = (byte)ll;
        ofCodes[u] = (byte)of;
        mlCodes[u] = (byte)ml;
        c->ll[set][ll]++;
        c->of[set][of]++;
        c->ml[set][ml]++;
    };
    size_t u = 0;
    for (; u + 1 < nbSeq; u += 2) {
        code(u, 0);
        code(u + 1, 1);
    }
    // An odd count leaves one sequence, whose index is even, so it goes to set 0.
    if (u < nbSeq) code(u, 0);
    // A length past 16 bits is stored truncated; its code is the escape.
    if (seqStore->longLengthType == VEXA_longLength_literal) {
        byte* const llc = &llCodes[seqStore->longLengthPos];
        // The correction goes to set 0 even when the sequence was counted in set 1. An entry may
        // then wrap below zero, but the u32 sum of both sets stays exact.
        c->ll[0][*llc]--;
        *llc = VEXA_LL_MAX_SYMBOL;
        c->ll[0][*llc]++;
    }
    if (seqStore->longLengthType == VEXA_longLength_match) {
        byte* const mlc = &mlCodes[seqStore->longLengthPos];
        c->ml[0][*mlc]--;
        *mlc = VEXA_ML_MAX_SYMBOL;
        c->ml[0][*mlc]++;
    }
}

int VEXA_isSingleByteRun(const byte* src, size_t size) {
    if (size == 1) return 1;
    // The bytes that do not fill a 32-byte step are compared singly, so the wide reads end exactly
    // at size. For 70 bytes the prefix is 6 and the steps start at 6 and 38. A prefix of 0 is
    // fine, as the first step then covers src[0] too. size must be at least 1.
    size_t const prefix = size & 31;
    byte const first = src[0];
    for (size_t i = 1; i < prefix; i++)
        if (src[i] != first) return 0;
    u64 const pattern = 0x0101010101010101ULL * first;
    for (size_t i = prefix; i < size; i += 32) {
        if (MEM_read64(src + i) != pattern || MEM_read64(src + i + 8) != pattern ||
            MEM_read64(src + i + 16) != pattern || MEM_read64(src + i + 24) != pattern)
            return 0;
    }
    return 1;
}
