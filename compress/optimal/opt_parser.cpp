// The forward search for the cheapest parse: from a position with matches,
// every length of every candidate is priced, then a window of up to 4096
// positions is relaxed by literal steps and the matches found on the way,
// and the cheapest path back from its end is stored.
#include "compress/optimal/opt_parser.h"

#include "compress/block_dispatch.h"
#include "compress/optimal/match_collect.h"
#include "compress/optimal/opt_ldm.h"
#include "compress/optimal/opt_prices.h"
#include "compress/seq_store.h"

namespace {

// In 1/256 bit this is about four million bits, so a literal step replaces it. It also leaves room
// in an i32 for adding a price.
constexpr i32 kUnreached = 1 << 30;

// The repeat offsets after a sequence with offCode whose literal run is
// empty when ll0.
VEXA_FORCE_INLINE void updateRep(u32 out[3], const u32 r[3], u32 offCode, u32 ll0) {
    // A new distance goes to the front and the oldest repeat drops out: offCode 102 on {10, 20,
    // 30} gives {100, 10, 20}.
    if (offCode >= 3) {
        u32 const r0 = r[0], r1 = r[1];
        out[0] = offCode - 2;
        out[1] = r0;
        out[2] = r1;
        return;
    }
    // Undoes the shift made when the repeats were collected. With ll0 of 1 and {10, 20, 30},
    // offCode 0 picks 20 and gives {20, 10, 30}, while offCode 2 becomes 3 and gives {9, 10, 20}.
    u32 const c = offCode + ll0;
    u32 const r0 = r[0], r1 = r[1], r2 = r[2];
    switch (c) {
        case 0: out[0] = r0; out[1] = r1; out[2] = r2; break;
        case 1: out[0] = r1; out[1] = r0; out[2] = r2; break;
        case 2: out[0] = r2; out[1] = r0; out[2] = r1; break;
        default: out[0] = r0 - 1; out[1] = r0; out[2] = r1; break;
    }
}

// frac: fractional prices (btultra, btultra2), else whole bits (btopt).
template <bool frac, VEXA_DictMode mode>
size_t parseOptimal(VEXA_MatchFinderState* ms, VEXA_SequenceStore* seqStore, u32 rep[3], const void* src,
                    size_t srcSize) {
    VEXA_OptimalState* const opt = &ms->opt;
    VEXA_OptimalNode* const nodes = opt->nodeTable;
    VEXA_MatchCandidate* const matches = opt->candidateList;
    const byte* const istart = (const byte*)src;
    const byte* ip = istart;
    const byte* anchor = istart;
    const byte* const iend = istart + srcSize;
    // No search starts in the last 8 bytes. For a block of 8 bytes or fewer the main loop does not
    // run, and the whole block is returned as literals.
    const byte* const ilimit = srcSize > 8 ? iend - 8 : istart;
    const byte* const prefixStart = ms->window.base + ms->window.dictLimit;
    const VEXA_CompressionParameters* const cp = &ms->cParams;
    u32 const sufficientLen = VEXA_MIN(cp->targetLength, VEXA_OPT_WINDOW - 1);
    // For a cp->minMatch of 5 or 6 pricing still starts at 4, because the collector accepts
    // repeats of that length.
    u32 const minMatch = cp->minMatch == 3 ? 3 : 4;
    VEXA_CollectMatchesFn const collect =
        VEXA_collectMatchesTable[mode][cp->minMatch < 3 ? 0 : VEXA_MIN(cp->minMatch, 6u) - 3];
    u32 nextToUpdate3 = ms->nextToUpdate;
    // Long-distance matches found ahead of the block join the candidates.
    VEXA_OptLdmCursor ldm = VEXA_opt_ldmCursorInit(ms->ldmSeqStore, (u32)srcSize);
    int const level = frac ? 2 : 0;

    // Must come before the first prices are built, as they are read from these statistics.
    VEXA_opt_prepareBlockStats(opt, istart, srcSize, level);
    ip += (ip == prefixStart);  // the prefix's first byte has nothing behind it

    while (ip < ilimit) {
        u32 cur, last;
        VEXA_OptimalNode lastSeq;
        // Built anew for each window, since the sequences stored by the previous one changed the
        // statistics.
        VEXA_OptPrices<frac> const prices(opt);
        auto const litPrice = [&prices](u32 b) { return (i32)prices.literal(b); };
        auto const llPrice = [&prices](u32 n) { return (i32)prices.litLength(n); };
        auto const matchPrice = [&prices](u32 off, u32 len) {
            return (i32)(prices.offsetPart(off) + prices.lengthPart(len));
        };
        {
            u32 const litlen = (u32)(ip - anchor);
            u32 const ll0 = !litlen;
            u32 n = collect(matches, ms, &nextToUpdate3, ip, iend, rep, ll0, minMatch);
            if (VEXA_opt_ldmHasUnread(&ldm))
                VEXA_opt_addLdmCandidate(&ldm, matches, &n, (u32)(ip - istart), (u32)(iend - ip));
            // anchor stays behind, so the byte stepped over joins the pending literal run.
            if (n == 0) {
                ip++;
                continue;
            }
            nodes[0].rep[0] = rep[0];
            nodes[0].rep[1] = rep[1];
            nodes[0].rep[2] = rep[2];
            nodes[0].matchLength = 0;
            nodes[0].litLength = litlen;
            // The pending literals' own cost is left out: it is the same for every path through
            // the window.
            nodes[0].price = llPrice(litlen);

            u32 const maxLen = matches[n - 1].length;
            u32 const maxOff = matches[n - 1].offCode;
            // The longest match is taken without pricing anything. Node 0 has to be filled in
            // already, because the closing part reads its repeats.
            if (maxLen > sufficientLen) {
                lastSeq.matchLength = maxLen;
                lastSeq.offCode = maxOff;
                lastSeq.litLength = litlen;
                cur = 0;
                goto closing;
            }
            for (u32 p = 1; p < minMatch; p++) nodes[p].price = kUnreached;
            // A match is charged at once for an empty literal run after it. If a literal follows,
            // the literal step swaps that charge for the price of a run of 1.
            i32 const startPrice = nodes[0].price + llPrice(0);
            u32 pos = minMatch;
            // pos is not reset between candidates, so each length goes to the first candidate long
            // enough for it. With minMatch 4 and candidates of 5 and 9, lengths 4 and 5 use the
            // first, 6 to 9 the second, and last becomes 9.
            for (u32 k = 0; k < n; k++) {
                u32 const off = matches[k].offCode;
                for (; pos <= matches[k].length; pos++) {
                    nodes[pos].matchLength = pos;
                    nodes[pos].offCode = off;
                    nodes[pos].litLength = litlen;
                    nodes[pos].price = startPrice + matchPrice(off, pos);
                }
            }
            last = pos - 1;
        }

        // Steps only lead forward, so a node's price is final once its literal step is done. last
        // may grow while the loop runs.
        for (cur = 1; cur <= last; cur++) {
            const byte* const inr = ip + cur;
            VEXA_OptimalNode* const node = &nodes[cur];
            {
                const VEXA_OptimalNode* const prev = &nodes[cur - 1];
                // After a match, litLength counts the literals before that match, so a new run
                // starts at 1.
                u32 const newLit = prev->matchLength == 0 ? prev->litLength + 1 : 1;
                // Only the change in the run's length price is added, and it can be negative,
                // hence the signed prices.
                i32 const price = prev->price + litPrice(inr[-1]) + llPrice(newLit) - llPrice(newLit - 1);
                if (price <= node->price) {  // ties go to the literal
                    node->price = price;
                    node->offCode = 0;
                    node->matchLength = 0;
                    node->litLength = newLit;
                }
            }
            // Repeats are worked out only now that the way into this node is settled. The node
            // where the match starts lies behind cur and already has its own.
            if (node->matchLength != 0) {
                updateRep(node->rep, nodes[cur - node->matchLength].rep, node->offCode, node->litLength == 0);
            } else {
                node->rep[0] = nodes[cur - 1].rep[0];
                node->rep[1] = nodes[cur - 1].rep[1];
                node->rep[2] = nodes[cur - 1].rep[2];
            }
            // Too close to the end for a search, but the remaining nodes still need their literal
            // steps and repeats.
            if (inr > ilimit) continue;
            // Nothing reaches beyond this node, so the window ends here and the next one searches
            // from this position with fresh prices.
            if (cur == last) break;
            // Whole bits: a next position at most half a bit dearer is left alone.
            if (!frac && nodes[cur + 1].price <= node->price + 128) continue;

            u32 const ll0 = node->matchLength != 0;
            u32 const lit = node->matchLength == 0 ? node->litLength : 0;
            i32 const basePrice = node->price + llPrice(0);
            u32 n = collect(matches, ms, &nextToUpdate3, inr, iend, node->rep, ll0, minMatch);
            if (VEXA_opt_ldmHasUnread(&ldm))
                VEXA_opt_addLdmCandidate(&ldm, matches, &n, (u32)(inr - istart), (u32)(iend - inr));
            if (n == 0) continue;

            u32 const maxLen = matches[n - 1].length;
            // The second test keeps node indexes below VEXA_OPT_WINDOW. In both cases the longest
            // match is taken and the window closed.
            if (maxLen > sufficientLen || cur + maxLen >= VEXA_OPT_WINDOW) {
                lastSeq.matchLength = maxLen;
                lastSeq.offCode = matches[n - 1].offCode;
                lastSeq.litLength = lit;
                // The literals leading here belong to lastSeq, so cur goes back to where their run
                // began. At 50 with a run of 7 that is 43; a run that began before the window
                // gives 0.
                if (node->matchLength == 0) cur = cur > node->litLength ? cur - node->litLength : 0;
                goto closing;
            }
            for (u32 k = 0; k < n; k++) {
                u32 const off = matches[k].offCode;
                // Lengths an earlier candidate can cover are left to it: after one of length 4, a
                // candidate of 9 is priced for 9 down to 5.
                u32 const startLen = k == 0 ? minMatch : matches[k - 1].length + 1;
                u32 const offPart = prices.offsetPart(off);
                for (u32 len = matches[k].length; len >= startLen; len--) {
                    u32 const pos = cur + len;
                    i32 const price = basePrice + (i32)(offPart + prices.lengthPart(len));
                    // Nodes beyond last may hold data from an earlier window, so pos > last is
                    // tested before their price is read.
                    if (pos > last || price < nodes[pos].price) {
                        while (last < pos) nodes[++last].price = kUnreached;
                        nodes[pos].matchLength = len;
                        nodes[pos].offCode = off;
                        nodes[pos].litLength = lit;
                        nodes[pos].price = price;
                    } else if (!frac) {
                        break;  // shorter lengths of this candidate would not do better
                    }
                }
            }
        }
        // The window ran to its furthest node.
        lastSeq = nodes[last];
        {
            u32 const total = lastSeq.litLength + lastSeq.matchLength;
            // Where the last sequence starts, its literals included: last 40 with 5 literals and a
            // match of 12 gives 23. A run begun before the window makes total exceed last, which
            // gives 0.
            cur = last > total ? last - total : 0;
        }

    // Each way here leaves the final step in lastSeq and, in cur, the node where that step's
    // literals begin.
    closing:
        if (lastSeq.matchLength != 0) {
            updateRep(rep, nodes[cur].rep, lastSeq.offCode, lastSeq.litLength == 0);
        } else {
            rep[0] = nodes[cur].rep[0];
            rep[1] = nodes[cur].rep[1];
            rep[2] = nodes[cur].rep[2];
        }
        {
            // Gather the path back from cur in order, in place.
            u32 const storeEnd = cur + 1;
            u32 storeStart = storeEnd;
            u32 seqPos = cur;
            nodes[storeEnd] = lastSeq;
            // Each step back covers at least one position but fills just one slot, so a copy never
            // overwrites a node still to be read.
            while (seqPos > 0) {
                u32 const back = nodes[seqPos].litLength + nodes[seqPos].matchLength;
                storeStart--;
                nodes[storeStart] = nodes[seqPos];
                seqPos = seqPos > back ? seqPos - back : 0;
            }
            for (u32 i = storeStart; i <= storeEnd; i++) {
                u32 const lit = nodes[i].litLength;
                u32 const len = nodes[i].matchLength;
                u32 const off = nodes[i].offCode;
                if (len == 0) {  // a bare literal run: its bytes stay pending
                    // Counted from anchor because lit includes literals pending from before the
                    // window. The next window derives its litlen from this distance.
                    ip = anchor + lit;
                    continue;
                }
                // Has to run before anchor moves, since it reads the literals there.
                VEXA_opt_recordSequenceStats(opt, lit, anchor, off, len);
                VEXA_storeSequence(seqStore, lit, anchor, iend, off + 1, len - VEXA_MINMATCH);
                anchor += lit + len;
                ip = anchor;
            }
        }
        // The recorded sequences changed the sums, so the base prices must follow before the next
        // window is priced.
        VEXA_opt_updateBasePrices(opt, level);
    }
    // The trailing bytes that no stored sequence covers, left for the caller as literals.
    return (size_t)(iend - anchor);
}

}  // namespace

// Gives each pairing of price precision and dictionary mode a plain function, so both are fixed at
// compile time inside the parser.
#define VEXA_OPT_PARSER_OF(name, frac, mode)                                                                 \
    size_t name(VEXA_MatchFinderState* ms, VEXA_SequenceStore* seqStore, u32 rep[3], const void* src,        \
                size_t srcSize) {                                                                             \
        return parseOptimal<frac, VEXA_dictMode_##mode>(ms, seqStore, rep, src, srcSize);                     \
    }
VEXA_OPT_PARSER_OF(VEXA_parseBlock_btopt, false, none)
VEXA_OPT_PARSER_OF(VEXA_parseBlock_btopt_extSegment, false, extSegment)
VEXA_OPT_PARSER_OF(VEXA_parseBlock_btopt_attached, false, attached)
VEXA_OPT_PARSER_OF(VEXA_parseBlock_btultra, true, none)
VEXA_OPT_PARSER_OF(VEXA_parseBlock_btultra_extSegment, true, extSegment)
VEXA_OPT_PARSER_OF(VEXA_parseBlock_btultra_attached, true, attached)
#undef VEXA_OPT_PARSER_OF

size_t VEXA_parseBlock_btultra2(VEXA_MatchFinderState* ms, VEXA_SequenceStore* seqStore, u32 rep[3], const void* src,
                                size_t srcSize) {
    VEXA_Window* const w = &ms->window;
    u32 const curr = (u32)((const byte*)src - w->base);
    // A frame's first block, with nothing before it, is parsed twice: the
    // first pass only gathers statistics for the second.
    if (ms->opt.litLengthCodeSum == 0 && seqStore->sequences == seqStore->sequencesStart &&
        w->lowLimit == w->dictLimit && srcSize > VEXA_OPT_SMALL_BLOCK && curr == w->dictLimit) {
        // The first pass updates the repeats it is given, and the second must start from the
        // caller's.
        u32 scratchRep[3] = {rep[0], rep[1], rep[2]};
        parseOptimal<true, VEXA_dictMode_none>(ms, seqStore, scratchRep, src, srcSize);
        VEXA_resetSequenceStore(seqStore);
        // Seen afresh: the first pass's insertions now lie below the window.
        w->base -= srcSize;
        // With srcSize 1000 and dictLimit 1, src moves from index 1 to 1001 and so does the limit.
        // Table entries from the first pass, 1 to 1000, are then too low to be accepted.
        w->dictLimit += (u32)srcSize;
        w->lowLimit = w->dictLimit;
        // Left lower, the cursor would have the tree take in positions that now lie in front of
        // src.
        ms->nextToUpdate = w->dictLimit;
    }
    // After a first pass litLengthCodeSum is no longer 0, so the statistics are scaled down and
    // kept rather than seeded again.
    return parseOptimal<true, VEXA_dictMode_none>(ms, seqStore, rep, src, srcSize);
}
