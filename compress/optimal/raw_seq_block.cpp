/*
 * Compresses a block with the help of matches found beforehand, which wait in a raw sequence
 * store. Below btopt the store is walked one sequence at a time: the gap before a match goes to
 * the block parser, then the match is appended and its distance pushed onto the repeat offsets.
 * From btopt on the parser gets the whole store, and afterwards only the read position moves.
 * Either way the read position must correspond to the first byte of src, and an unfinished
 * sequence carries over to the next block.
 */
#include "compress/optimal/raw_seq_block.h"

#include "compress/block_dispatch.h"
#include "compress/block_parsers.h"
#include "compress/seq_store.h"

namespace {

constexpr u32 kAllowedLag = 1024;
constexpr u32 kLagKept = 512;

// Positions the next gap's searches would insert first are skipped when ip
// runs far ahead of the tables; the fast strategies get their tables filled
// up to ip instead.
void catchUpTables(VEXA_MatchFinderState* ms, const byte* ip) {
    u32 const curr = (u32)(ip - ms->window.base);
    // With nextToUpdate at 1000, an ip at 2100 is 76 past the allowed lag and moves it to 2024; an
    // ip at 5000 moves it to 4488, so a long jump leaves 512 positions to insert.
    if (curr > ms->nextToUpdate + kAllowedLag)
        ms->nextToUpdate = curr - VEXA_MIN(kLagKept, curr - ms->nextToUpdate - kAllowedLag);
    switch (ms->cParams.strategy) {
        case VEXA_fast: VEXA_fillFastHashTable(ms, ip, VEXA_tableFill_fast); break;
        case VEXA_dfast: VEXA_fillDoubleHashTable(ms, ip, VEXA_tableFill_fast); break;
        default: break;
    }
}

}  // namespace

void VEXA_rawStore_skipBytes(VEXA_RawSequenceStore* store, size_t n) {
    // posInSequence counts from the start of the current sequence's literals. At 5 in a sequence
    // of 10 + 20 bytes, n = 40 gives 45, passes 30 and stops at 15 in the next one.
    u32 cur = (u32)(store->posInSequence + n);
    while (cur > 0 && store->pos < store->size) {
        const VEXA_RawSequence& s = store->seq[store->pos];
        u32 const total = s.litLength + s.matchLength;
        if (cur < total) {
            store->posInSequence = cur;
            return;
        }
        cur -= total;
        store->pos++;
    }
    store->posInSequence = 0;
}

void VEXA_rawStore_skipSequences(VEXA_RawSequenceStore* store, size_t n, u32 minMatch) {
    while (n > 0 && store->pos < store->size) {
        VEXA_RawSequence* const q = store->seq + store->pos;
        if (n <= q->litLength) {
            q->litLength -= (u32)n;
            return;
        }
        n -= q->litLength;
        q->litLength = 0;
        if (n < q->matchLength) {
            q->matchLength -= (u32)n;
            // With 3 bytes left and a minMatch of 5 the match is given up; after the last sequence
            // no literals can take the bytes, and they drop out of the store.
            if (q->matchLength < minMatch) {
                if (store->pos + 1 < store->size) store->seq[store->pos + 1].litLength += q->matchLength;
                store->pos++;
            }
            return;
        }
        n -= q->matchLength;
        q->matchLength = 0;
        store->pos++;
    }
}

size_t VEXA_parseBlock_withRawSequences(VEXA_RawSequenceStore* store, VEXA_MatchFinderState* ms,
                                        VEXA_SequenceStore* seqStore, u32 rep[3], VEXA_AutoSwitch useRowMatchFinder,
                                        const void* src, size_t srcSize) {
    u32 const strategy = ms->cParams.strategy;
    VEXA_BlockParser const parser =
        VEXA_selectBlockParser(strategy, useRowMatchFinder, VEXA_matchFinderDictMode(ms));

    if (strategy >= VEXA_btopt) {
        ms->ldmSeqStore = store;
        size_t const lastLiterals = parser(ms, seqStore, rep, src, srcSize);
        VEXA_rawStore_skipBytes(store, srcSize);
        return lastLiterals;
    }

    u32 const minMatch = ms->cParams.minMatch;
    const byte* ip = (const byte*)src;
    const byte* const iend = ip + srcSize;
    while (store->pos < store->size && ip < iend) {
        // A copy, because VEXA_rawStore_skipSequences shortens the stored sequence while this
        // block still needs the full literal length.
        VEXA_RawSequence s = store->seq[store->pos];
        size_t const remaining = (size_t)(iend - ip);
        if (remaining >= (size_t)s.litLength + s.matchLength) {
            store->pos++;
        } else {
            // The block ends inside this sequence: keep the part of its match
            // that is long enough, and leave the rest for the next block.
            if (remaining <= s.litLength || remaining - s.litLength < minMatch) s.offset = 0;
            else s.matchLength = (u32)(remaining - s.litLength);
            VEXA_rawStore_skipSequences(store, remaining, minMatch);
        }
        if (s.offset == 0) break;

        catchUpTables(ms, ip);
        size_t const newLit = parser(ms, seqStore, rep, ip, s.litLength);
        rep[2] = rep[1];
        rep[1] = rep[0];
        rep[0] = s.offset;
        ip += s.litLength;
        // Stored as a distance, never as a repeat code.
        VEXA_storeSequence(seqStore, newLit, ip - newLit, iend, VEXA_OFFSET_FIELD(s.offset),
                           s.matchLength - VEXA_MINMATCH);
        ip += s.matchLength;
    }
    catchUpTables(ms, ip);
    return parser(ms, seqStore, rep, ip, (size_t)(iend - ip));
}
