// The optimal parser's pieces against their own rules: the binary tree's
// hash and skips, the match collectors' repeats, three-byte matches and
// skipped stretches, the price weights and the statistics of first, later
// and dictionary-primed blocks, and the smallest blocks.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "compress/block_dispatch.h"
#include "compress/fse_encode.h"
#include "compress/optimal/binary_tree.h"
#include "compress/optimal/match_collect.h"
#include "compress/optimal/opt_parser.h"
#include "compress/optimal/opt_prices.h"
#include "compress/roundtrip_support.h"

namespace {

using rt::Bytes;

// A finder state over content that starts at index 2 (a reset window's
// first index), with tables and scratch of its own.
struct Finder {
    Bytes buf;
    std::vector<u32> hash, chain, hash3;
    std::vector<u32> lit = std::vector<u32>(256), ll = std::vector<u32>(36), ml = std::vector<u32>(53),
                     of = std::vector<u32>(32);
    std::vector<VEXA_MatchCandidate> candidates = std::vector<VEXA_MatchCandidate>(VEXA_OPT_WINDOW + 1);
    std::vector<VEXA_OptimalNode> nodes = std::vector<VEXA_OptimalNode>(VEXA_OPT_WINDOW + 1);
    VEXA_EntropyTables entropy{};
    VEXA_MatchFinderState ms;

    Finder(const Bytes& content, u32 minMatch, u32 hashLog = 16, u32 chainLog = 17, u32 searchLog = 6)
        : buf(2, 0), hash((size_t)1 << hashLog), chain((size_t)1 << chainLog), hash3((size_t)1 << 17) {
        buf.insert(buf.end(), content.begin(), content.end());
        memset(&ms, 0, sizeof ms);
        ms.window.base = ms.window.dictBase = buf.data();
        ms.window.nextSrc = buf.data() + buf.size();
        ms.window.dictLimit = ms.window.lowLimit = 2;
        ms.nextToUpdate = 2;
        ms.hashTable = hash.data();
        ms.chainTable = chain.data();
        ms.hashTable3 = hash3.data();
        ms.hashLog3 = 17;
        ms.cParams = {.windowLog = 24, .chainLog = chainLog, .hashLog = hashLog, .searchLog = searchLog,
                      .minMatch = minMatch, .targetLength = 256, .strategy = VEXA_btultra};
        ms.opt.literalFreq = lit.data();
        ms.opt.litLengthCodeFreq = ll.data();
        ms.opt.matchLengthCodeFreq = ml.data();
        ms.opt.offsetCodeFreq = of.data();
        ms.opt.candidateList = candidates.data();
        ms.opt.nodeTable = nodes.data();
        ms.opt.entropyTables = &entropy;
    }
    const byte* at(u32 index) const { return buf.data() + index; }
    const byte* end() const { return buf.data() + buf.size(); }
    u32 collect(VEXA_DictMode mode, u32 minMatch, u32 index, const byte* limit, const u32 rep[3], u32 ll0,
                u32* nextToUpdate3) {
        return VEXA_collectMatchesTable[mode][minMatch - 3](candidates.data(), &ms, nextToUpdate3, at(index), limit,
                                                            rep, ll0, minMatch == 3 ? 3 : 4);
    }
};

/* ---------- the tree ---------- */

// Minimum match 3 hashes 4 bytes and 7 hashes 6: the same trees.
TEST(OptimalTree, MinimumMatchesShareTheHashOfTheirClamp) {
    Bytes const content = rt::makeData(rt::Kind::text, 30000, 3);
    auto const treeOf = [&](u32 minMatch) {
        Finder f(content, minMatch);
        VEXA_tree_update(&f.ms, f.end() - 8, f.end(), 0);
        EXPECT_EQ(f.ms.nextToUpdate, (u32)(f.end() - 8 - f.buf.data()));
        return std::make_pair(f.hash, f.chain);
    };
    EXPECT_TRUE(treeOf(3) == treeOf(4));
    EXPECT_TRUE(treeOf(7) == treeOf(6));
    EXPECT_FALSE(treeOf(5) == treeOf(4));
    EXPECT_FALSE(treeOf(5) == treeOf(6));
}

// The second position of a run of 1000 equal bytes matches the first over
// 999 bytes: the 990 positions its match covers up to 8 before its end are
// skipped.
TEST(OptimalTree, LongMatchSkipsTheCoveredPositions) {
    Bytes content;
    for (int i = 0; i < 64; i++) content.push_back((byte)i);
    content.insert(content.end(), 1000, 'x');
    for (int i = 0; i < 64; i++) content.push_back((byte)(100 + i));
    Finder f(content, 4);
    u32 const run = 2 + 64;
    EXPECT_EQ((VEXA_treeInsertPosition<4, false>(&f.ms, f.at(run), f.end(), run)), 1u);
    EXPECT_EQ((VEXA_treeInsertPosition<4, false>(&f.ms, f.at(run + 1), f.end(), run + 1)), 990u);
}

/* ---------- match collection ---------- */

// After a match (ll0 1) the repeats tried are rep[1], rep[2] and rep[0] - 1,
// coded 0, 1 and 2; after literals rep[0], rep[1], rep[2]. A repeat reaching
// the limit ends the collection.
TEST(MatchCollection, RepeatCodesFollowTheLiteralRun) {
    Bytes content;
    for (int i = 0; i < 200; i++) content.insert(content.end(), {'a', 'b', 'c', 'd'});
    Bytes const tail = rt::makeData(rt::Kind::random, 64, 5);
    content.insert(content.end(), tail.begin(), tail.end());
    u32 const rep[3] = {1, 4, 8};
    for (u32 ll0 : {0u, 1u}) {
        SCOPED_TRACE("ll0 " + std::to_string(ll0));
        Finder f(content, 4);
        u32 ntu3 = 2;
        u32 const n = f.collect(VEXA_dictMode_none, 4, 2 + 400, f.at(2 + 800), rep, ll0, &ntu3);
        ASSERT_EQ(n, 1u);
        // Offset 4 is rep[1]: code 1 after literals, 0 right after a match.
        EXPECT_EQ(f.candidates[0].offCode, 1 - ll0);
        EXPECT_EQ(f.candidates[0].length, 400u);
        // Ended on the repeat: the position itself is left for the next update.
        EXPECT_EQ(f.ms.nextToUpdate, 2u + 400);
    }
}

// With minimum match 3, a three-byte match is found up to a distance of
// 2^18 - 1; the other members never touch the three-byte table.
TEST(MatchCollection, ThreeByteMatchesReachBelow2Pow18) {
    u32 const rep[3] = {1, 4, 8};
    for (u32 d : {262143u, 262144u}) {
        SCOPED_TRACE("distance " + std::to_string(d));
        Bytes content(d + 100, 0);
        byte const first[] = {0xF1, 0xF2, 0xF3, 0x01}, second[] = {0xF1, 0xF2, 0xF3, 0x02};
        memcpy(content.data() + 10, first, 4);
        memcpy(content.data() + 10 + d, second, 4);
        u32 const ip = 2 + 10 + d;
        for (u32 minMatch : {3u, 4u}) {
            Finder f(content, minMatch);
            f.ms.cParams.windowLog = 20;
            f.ms.nextToUpdate = ip;  // the tree stays empty
            u32 ntu3 = 2;
            u32 const n = f.collect(VEXA_dictMode_none, minMatch, ip, f.end(), rep, 0, &ntu3);
            if (minMatch == 3 && d < (1u << 18)) {
                ASSERT_EQ(n, 1u);
                EXPECT_EQ(f.candidates[0].offCode, d + 2);
                EXPECT_EQ(f.candidates[0].length, 3u);
            } else {
                EXPECT_EQ(n, 0u);
            }
            EXPECT_EQ(ntu3, minMatch == 3 ? ip : 2u);
            if (minMatch == 4) {
                EXPECT_TRUE(std::all_of(f.hash3.begin(), f.hash3.end(), [](u32 v) { return v == 0; }));
            }
        }
    }
}

// A position that a long match let the tree skip gets nothing, not even a
// repeat, and changes nothing.
TEST(MatchCollection, SkippedStretchYieldsNothing) {
    Bytes const content = rt::makeData(rt::Kind::repetitive, 2000, 9);
    u32 const rep[3] = {1, 4, 8};
    for (u32 minMatch : {3u, 4u, 5u, 6u}) {
        for (int mode : {VEXA_dictMode_none, VEXA_dictMode_extSegment}) {
            Finder f(content, minMatch);
            f.ms.nextToUpdate = 500;
            u32 ntu3 = 2;
            EXPECT_EQ(f.collect((VEXA_DictMode)mode, minMatch, 400, f.end(), rep, 0, &ntu3), 0u);
            EXPECT_EQ(f.ms.nextToUpdate, 500u);
            EXPECT_EQ(ntu3, 2u);
            EXPECT_TRUE(std::all_of(f.hash.begin(), f.hash.end(), [](u32 v) { return v == 0; }));
            EXPECT_TRUE(std::all_of(f.chain.begin(), f.chain.end(), [](u32 v) { return v == 0; }));
        }
    }
}

/* ---------- prices and statistics ---------- */

TEST(OptimalPrices, WholeAndFractionalWeights) {
    struct Case {
        u32 count, whole, frac;
    } const cases[] = {{0, 0, 256}, {1, 256, 512}, {2, 256, 640}, {7, 768, 1024}, {1000, 2304, 2804}};
    for (Case c : cases) {
        EXPECT_EQ(VEXA_opt_weight<false>(c.count), c.whole) << c.count;
        EXPECT_EQ(VEXA_opt_weight<true>(c.count), c.frac) << c.count;
    }
}

// The first block of a frame without dictionary tables: up to 1024 bytes
// priced by formula, beyond from its histogram; the code tables start from
// their base counts either way.
TEST(OptimalPrices, FirstBlockFromFormulaOrHistogram) {
    for (size_t n : {size_t(1000), size_t(1025)}) {
        SCOPED_TRACE("size " + std::to_string(n));
        Bytes src(n, 'b');
        for (size_t i = 0; i < 300; i++) src[i] = 'a';
        Finder f(src, 3);
        VEXA_OptimalState* const s = &f.ms.opt;
        VEXA_opt_prepareBlockStats(s, src.data(), n, 0);
        EXPECT_EQ(s->litLengthCodeSum, 40u);
        EXPECT_EQ(s->matchLengthCodeSum, 53u);
        EXPECT_EQ(s->offsetCodeSum, 53u);
        EXPECT_EQ(s->literalFreq['a'], 2u);  // 300 seen
        EXPECT_EQ(s->literalFreq['z'], 1u);  // absent
        if (n <= VEXA_OPT_SMALL_BLOCK) {
            EXPECT_EQ(s->priceModel, VEXA_priceModel_fixed);
            EXPECT_EQ(VEXA_opt_litPrice<false>(s, 'a'), 1536u);
            EXPECT_EQ(VEXA_opt_litLengthPrice<true>(s, 7), 1024u);
            // Distance 4 (offset code 6, hb 2) over 10 bytes, no fifth of a bit added.
            EXPECT_EQ(VEXA_opt_matchPrice<true>(s, 6, 10), 1024u + 18 * 256);
        } else {
            EXPECT_EQ(s->priceModel, VEXA_priceModel_adaptive);
            EXPECT_EQ(VEXA_opt_litPrice<false>(s, 'a'), s->literalBasePrice - 256);
        }
    }
}

// A dictionary's tables: counts from each symbol's code length. Literal
// codes of 11 bits and longer count 1 (a 12-bit code must not shift by a
// negative amount); codes beyond a sequence table's own symbols count as
// absent ones.
TEST(OptimalPrices, DictionaryTablesSeedTheCounts) {
    Bytes const src(100, 'q');
    Finder f(src, 4);
    VEXA_EntropyTables& e = f.entropy;
    e.hufRepeatMode = VEXA_repeat_valid;
    e.hufCTable[0] = 11;
    for (int s = 0; s < 256; s++) e.hufCTable[1 + s] = 8;
    e.hufCTable[1 + 0] = 11;
    e.hufCTable[1 + 1] = 12;
    e.hufCTable[1 + 2] = 5;
    e.hufCTable[1 + 3] = 0;
    std::vector<i16> norm = {30, 30, 1, 1, 1, 1};  // table log 6
    std::vector<byte> ws(FSE_BUILD_CTABLE_WORKSPACE_SIZE(52, 9));
    for (FSE_CTable* ct : {e.litlengthCTable, e.matchlengthCTable, e.offcodeCTable})
        ASSERT_EQ(FSE_buildCTable(ct, norm.data(), 5, 6, ws.data(), ws.size()), 0u);
    VEXA_OptimalState* const s = &f.ms.opt;
    VEXA_opt_prepareBlockStats(s, src.data(), src.size(), 2);
    EXPECT_EQ(s->priceModel, VEXA_priceModel_adaptive);  // even for 100 bytes
    EXPECT_EQ(s->literalFreq[0], 1u);
    EXPECT_EQ(s->literalFreq[1], 1u);
    EXPECT_EQ(s->literalFreq[2], 64u);
    EXPECT_EQ(s->literalFreq[3], 1u);
    EXPECT_EQ(s->literalFreq[4], 8u);
    EXPECT_EQ(s->literalSum, 1u + 1 + 64 + 1 + 252 * 8);
    // Norm 30 spends at most 2 bits, norm 1 six, an absent symbol seven.
    std::vector<u32> const expected = {256, 256, 16, 16, 16, 16};
    for (u32 c = 0; c < 36; c++) EXPECT_EQ(s->litLengthCodeFreq[c], c < 6 ? expected[c] : 8u) << c;
    EXPECT_EQ(s->litLengthCodeSum, 576u + 30 * 8);
    EXPECT_EQ(s->offsetCodeSum, 576u + 26 * 8);
    EXPECT_EQ(s->matchLengthCodeSum, 576u + 47 * 8);
}

// Later blocks divide counts that have grown past 2^12 (literals) or 2^11
// (codes) by the power of two that brings them back, keeping each at least 1.
TEST(OptimalPrices, LaterBlocksScaleTheirCounts) {
    struct Case {
        u32 litSum, llSum, expectedLit, expectedLL;
    } const cases[] = {{8191, 4095, 8191, 4095}, {8192, 4096, 256 * 17, 2031 + 35}};
    for (Case c : cases) {
        SCOPED_TRACE("literal sum " + std::to_string(c.litSum));
        Bytes const src(2000, 'q');
        Finder f(src, 4);
        VEXA_OptimalState* const s = &f.ms.opt;
        for (u32& v : f.lit) v = 32;
        f.lit[0] -= 8192 - c.litSum;
        for (u32& v : f.ll) v = 1;
        f.ll[0] = c.llSum - 35;
        for (u32& v : f.ml) v = 1;
        for (u32& v : f.of) v = 1;
        s->litLengthCodeSum = c.llSum;
        VEXA_opt_prepareBlockStats(s, src.data(), src.size(), 0);
        EXPECT_EQ(s->literalSum, c.expectedLit);
        EXPECT_EQ(s->litLengthCodeSum, c.expectedLL);
        EXPECT_EQ(s->matchLengthCodeSum, 53u);
        EXPECT_EQ(s->literalBasePrice, VEXA_opt_weight<false>(c.expectedLit));
    }
}

// Literals stored raw cost 8 bits in both models and leave the literal
// counts alone; under whole bits offset codes from 20 on cost 2 bits more
// per code than their statistics say.
TEST(OptimalPrices, RawLiteralsAndFarOffsets) {
    Bytes const src(1000, 'q');
    Finder f(src, 4);
    VEXA_OptimalState* const s = &f.ms.opt;
    s->literalCompressionMode = 2;
    for (u32& v : f.lit) v = 7;
    VEXA_opt_prepareBlockStats(s, src.data(), src.size(), 0);
    EXPECT_EQ(VEXA_opt_litPrice<false>(s, 'q'), 2048u);
    VEXA_opt_recordSequenceStats(s, 3, src.data(), 100, 5);
    VEXA_opt_prepareBlockStats(s, src.data(), src.size(), 2);
    EXPECT_EQ(s->priceModel, VEXA_priceModel_adaptive);
    EXPECT_EQ(VEXA_opt_litPrice<true>(s, 'q'), 2048u);
    EXPECT_TRUE(std::all_of(f.lit.begin(), f.lit.end(), [](u32 v) { return v == 7; }));

    for (u32& v : f.of) v = 5;
    // Offset codes 19, 20 and 21: the smallest offCode value of each.
    u32 const off19 = (1u << 19) - 1, off20 = (1u << 20) - 1, off21 = (1u << 21) - 1;
    EXPECT_EQ(VEXA_opt_matchPrice<false>(s, off20, 10) - VEXA_opt_matchPrice<false>(s, off19, 10), 256u + 512);
    EXPECT_EQ(VEXA_opt_matchPrice<false>(s, off21, 10) - VEXA_opt_matchPrice<false>(s, off20, 10), 256u + 512);
    EXPECT_EQ(VEXA_opt_matchPrice<true>(s, off20, 10) - VEXA_opt_matchPrice<true>(s, off19, 10), 256u);
}

/* ---------- the parser ---------- */

// Blocks of 8 bytes or less store nothing; nor does one of 9 that starts at
// the prefix start (its first byte is never a match start).
TEST(OptimalParser, SmallestBlocksStoreNothing) {
    for (size_t n : {size_t(7), size_t(8), size_t(9)}) {
        Bytes const src(n, 'z');
        Finder f(src, 3);
        std::vector<VEXA_StoredSequence> seqs(64);
        Bytes lits(64 + VEXA_STORE_OVERLENGTH);
        VEXA_SequenceStore store{};
        store.sequencesStart = store.sequences = seqs.data();
        store.litStart = store.lit = lits.data();
        u32 rep[3] = {1, 4, 8};
        for (VEXA_BlockParser parser : {VEXA_parseBlock_btopt, VEXA_parseBlock_btultra, VEXA_parseBlock_btultra2}) {
            EXPECT_EQ(parser(&f.ms, &store, rep, f.at(2), n), n);
            EXPECT_EQ(store.sequences, store.sequencesStart);
        }
    }
}

// btultra2 parses a frame's first block twice only when it is larger than
// 1024 bytes and has nothing before it: otherwise its frames are btultra's.
TEST(OptimalParser, Btultra2IsBtultraWithoutItsSeedingPass) {
    Bytes const dict = rt::makeData(rt::Kind::text, 5000, 7);
    for (size_t n : {size_t(1000), size_t(1024), size_t(50000)}) {
        SCOPED_TRACE("size " + std::to_string(n));
        Bytes const src = rt::makeData(rt::Kind::text, n, 8);
        auto const frameOf = [&](int strategy, bool withPrefix) {
            std::vector<rt::Setting> const s = {{VEXA_c_compressionLevel, 19}, {VEXA_c_strategy, strategy}};
            rt::CCtxPtr cctx = rt::newCCtx();
            EXPECT_TRUE(rt::applySettings(cctx.get(), s));
            if (withPrefix) {
                EXPECT_EQ(VEXA_CCtx_refPrefix(cctx.get(), dict.data(), dict.size()), 0u);
            }
            return rt::streamCompress(cctx.get(), src, 0, 0, src.size()).frame;
        };
        if (n <= 1024) {
            EXPECT_EQ(frameOf(8, false), frameOf(9, false));
        }
        EXPECT_EQ(frameOf(8, true), frameOf(9, true));
    }
}

/* ---------- sizes ---------- */

// The engine's own sources, in a fixed order: real text of about 300 KB.
Bytes sourceText() {
    std::vector<std::filesystem::path> files;
    for (const auto& e :
         std::filesystem::recursive_directory_iterator(std::string(VEXA_TEST_DATA_DIR) + "/../../compress"))
        if (e.path().extension() == ".cpp") files.push_back(e.path());
    std::sort(files.begin(), files.end());
    Bytes out;
    for (const auto& f : files) {
        std::ifstream in(f, std::ios::binary);
        out.insert(out.end(), std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    return out;
}

// On source text every level from 12 to 19 is at least as small as the one
// before, level 19 is 15 % or more smaller than level 3, and --ultra 22 is
// no larger than 19 but for a few bytes: the text is this project's own
// source, which changes with every commit, and 22's larger tables and longer
// targets can cost a byte or two here and there against 19's choices.
TEST(OptimalSizes, FallWithTheLevel) {
    Bytes const text = sourceText();
    ASSERT_GT(text.size(), 100000u);
    auto const sizeAt = [&](int level) {
        rt::StreamResult const r = rt::compressWith({{VEXA_c_compressionLevel, level}}, text);
        EXPECT_EQ(r.error, 0u);
        EXPECT_TRUE(rt::decodesAtOnce(r.frame, text));
        return r.frame.size();
    };
    size_t const at3 = sizeAt(3);
    size_t previous = sizeAt(12);
    for (int level = 13; level <= 19; level++) {
        size_t const size = sizeAt(level);
        EXPECT_LE(size, previous) << "level " << level;
        previous = size;
    }
    EXPECT_LE(previous * 100, at3 * 85);
    EXPECT_LE(sizeAt(22), previous + previous / 1000);
}

}  // namespace
