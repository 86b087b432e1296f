// Huffman encoder: code construction and depth limiting, table
// descriptions, streams and the literal compression decisions, checked
// against the decoder's tables and stream decoders.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <queue>
#include <string>
#include <vector>

#include "compress/hist.h"
#include "vexa.h"
#include "compress/huf_encode.h"
#include "format/error.h"
#include "format/fse_decode.h"
#include "format/huf_decode.h"
#include "support/literal_samples.h"

namespace {

using namespace vexatest;
using Counts = std::vector<u32>;
using CTable = std::vector<HUF_CTable>;

unsigned errorOf(size_t r) { return VEXA_getErrorCode(r); }
#define EXPECT_VEXA_ERROR(result, name) EXPECT_EQ(errorOf(result), (unsigned)VEXA_error_##name) << "result " << (result)

unsigned nbBitsOf(HUF_CTable e) { return (unsigned)(e & 0xFF); }

Counts histogram(const Bytes& b) {
    Counts c(256, 0);
    for (uint8_t v : b) c[v]++;
    return c;
}

unsigned lastPresent(const Counts& c) {
    unsigned m = 0;
    for (unsigned s = 0; s < c.size(); s++)
        if (c[s]) m = s;
    return m;
}

unsigned nbPresent(const Counts& c) {
    unsigned n = 0;
    for (u32 v : c) n += v != 0;
    return n;
}

struct Built {
    size_t result;
    CTable ct;
};

// Builds into a table prefilled with a marker, with an exact-size workspace.
Built build(const Counts& count, unsigned maxSymbolValue, unsigned maxNbBits) {
    Built b{0, CTable(HUF_CTABLE_SIZE_U64, 0xDEADBEEFDEADBEEFull)};
    std::vector<u32> ws(HUF_BUILD_CTABLE_WORKSPACE_SIZE / 4);
    b.result = HUF_buildCTable(b.ct.data(), count.data(), maxSymbolValue, maxNbBits, ws.data(), ws.size() * 4);
    return b;
}

// Cost sum(count * length) of an optimal (unlimited) Huffman code.
uint64_t optimalCost(const Counts& count) {
    std::priority_queue<uint64_t, std::vector<uint64_t>, std::greater<uint64_t>> q;
    for (u32 c : count)
        if (c) q.push(c);
    uint64_t cost = 0;
    while (q.size() > 1) {
        uint64_t const a = q.top();
        q.pop();
        uint64_t const b = q.top();
        q.pop();
        cost += a + b;
        q.push(a + b);
    }
    return cost;
}

// The canonical code as the decoder derives it from the lengths: symbols
// ranked by weight (longest codes first), then by value; each owns
// 2^(w-1) positions of 2^tableLog from 0; its code is its first position
// cut to its length.  Entries are (code << (64 - length)) | length.
CTable canonicalEntries(const std::vector<unsigned>& length, unsigned tableLog) {
    CTable e(length.size(), 0);
    uint64_t pos = 0;
    for (unsigned L = tableLog; L >= 1; L--) {
        for (size_t s = 0; s < length.size(); s++) {
            if (length[s] != L) continue;
            unsigned const w = tableLog + 1 - L;
            uint64_t const code = pos >> (w - 1);
            e[s] = (code << (64 - L)) | L;
            pos += 1ull << (w - 1);
        }
    }
    return e;
}

// Every property a built table must have whatever the histogram.
void checkTable(const Built& b, const Counts& count, unsigned maxSymbolValue, unsigned limit) {
    ASSERT_FALSE(VEXA_isError(b.result)) << VEXA_errorMessage(b.result);
    unsigned const tableLog = (unsigned)b.result;
    EXPECT_EQ(b.ct[0], tableLog);
    EXPECT_LE(tableLog, limit);
    std::vector<unsigned> length(maxSymbolValue + 1);
    unsigned deepest = 0;
    uint64_t kraft = 0, cost = 0;
    for (unsigned s = 0; s <= maxSymbolValue; s++) {
        length[s] = nbBitsOf(b.ct[1 + s]);
        ASSERT_EQ(length[s] != 0, count[s] != 0) << "symbol " << s;
        if (!length[s]) continue;
        ASSERT_LE(length[s], tableLog);
        deepest = std::max(deepest, length[s]);
        kraft += 1ull << (tableLog - length[s]);
        cost += (uint64_t)count[s] * length[s];
    }
    EXPECT_EQ(deepest, tableLog);
    EXPECT_EQ(kraft, 1ull << tableLog) << "not a complete prefix code";
    uint64_t const best = optimalCost(count);
    EXPECT_GE(cost, best);
    // Without limiting the code is optimal.
    if (b.result < limit) { EXPECT_EQ(cost, best); }
    // A more frequent symbol never has a longer code.
    for (unsigned a = 0; a <= maxSymbolValue; a++)
        for (unsigned c = 0; c <= maxSymbolValue; c++)
            if (count[a] > count[c] && count[c]) { ASSERT_LE(length[a], length[c]) << a << " vs " << c; }
    CTable const expect = canonicalEntries(length, tableLog);
    for (unsigned s = 0; s <= maxSymbolValue; s++) ASSERT_EQ(b.ct[1 + s], expect[s]) << "symbol " << s;
}

/* ---------- code lengths and canonical codes ---------- */

TEST(HufEncoderBuild, SmallHistogramsGiveExactCodes) {
    // {5, 3, 1, 1}: lengths 1, 2, 3, 3; the longest codes start at 0 and
    // codes of one length rise with the symbol.
    Counts c = {5, 3, 1, 1, 0, 0};
    Built b = build(c, 5, 11);
    ASSERT_EQ(b.result, 3u);
    EXPECT_EQ(b.ct[0], 3u);
    EXPECT_EQ(b.ct[1], (1ull << 63) | 1);  // "1"
    EXPECT_EQ(b.ct[2], (1ull << 62) | 2);  // "01"
    EXPECT_EQ(b.ct[3], 3u);                // "000"
    EXPECT_EQ(b.ct[4], (1ull << 61) | 3);  // "001"
    EXPECT_EQ(b.ct[5], 0u);                // absent symbols have no code
    EXPECT_EQ(b.ct[6], 0u);
    EXPECT_EQ(b.ct[7], 0xDEADBEEFDEADBEEFull);  // beyond maxSymbolValue: untouched

    // Two symbols: one bit each, symbol 0 takes 0.
    b = build({7, 0, 2}, 2, 0);
    ASSERT_EQ(b.result, 1u);
    EXPECT_EQ(b.ct[1], 1u);
    EXPECT_EQ(b.ct[2], 0u);
    EXPECT_EQ(b.ct[3], (1ull << 63) | 1);
}

struct HistCase {
    std::string name;
    Counts count;
};

std::vector<HistCase> histogramCases() {
    std::vector<HistCase> cases;
    for (Dist d : {Dist::random, Dist::skewed, Dist::two, Dist::all256, Dist::text, Dist::fibonacci})
        for (size_t n : {100, 5000, 131072})
            cases.push_back({std::string(distName(d)) + std::to_string(n), histogram(makeLiterals(d, n, 1))});
    // Counts of every magnitude, many in the shared buckets from 165 on
    // (and so through the node sort), with absent symbols in between.
    SampleRng rng(5);
    for (unsigned bits : {1u, 4u, 8u, 12u, 17u, 24u}) {
        Counts c(256);
        for (auto& v : c) v = rng.below(5) == 0 ? 0 : 1 + rng.below(1u << bits);
        c[3] = c[200] = 1;
        cases.push_back({"magnitude" + std::to_string(bits), c});
    }
    {
        // Text with every other byte value once: limiting with many rare
        // symbols overshoots and has to give bits back.
        Bytes b = makeLiterals(Dist::text, 16384, 77);
        for (unsigned v = 0; v < 256; v++) b[v * 64] = (uint8_t)v;
        cases.push_back({"textAll256", histogram(b)});
    }
    cases.push_back({"flat256", Counts(256, 1000)});
    cases.push_back({"flat255", Counts(255, 77)});
    cases.push_back({"flat3", Counts(3, 5)});
    {
        Counts c(256, 1);
        c[0] = 100000;  // one dominant symbol among 255 rare ones
        cases.push_back({"oneDominant", c});
    }
    {
        Counts c(30);  // Fibonacci counts: the natural code is 29 bits deep
        c[0] = c[1] = 1;
        for (size_t i = 2; i < c.size(); i++) c[i] = c[i - 1] + c[i - 2];
        cases.push_back({"fibonacci30", c});
    }
    {
        Counts c(256, 0);  // 200 rare symbols below 40 Fibonacci counts
        for (unsigned s = 0; s < 200; s++) c[s] = 1;
        c[200] = c[201] = 1;
        for (unsigned s = 202; s < 240; s++) c[s] = c[s - 1] + c[s - 2];
        cases.push_back({"fibonacciWide", c});
    }
    {
        Counts c(256, 0);  // ties everywhere below and above the bucket cut
        for (unsigned s = 0; s < 256; s++) c[s] = (s % 3 == 0) ? 164 : (s % 3 == 1) ? 165 : 4000;
        cases.push_back({"ties", c});
    }
    return cases;
}

TEST(HufEncoderBuild, CompleteCanonicalCodesWithinEveryLimit) {
    for (const auto& hc : histogramCases()) {
        SCOPED_TRACE(hc.name);
        unsigned const maxSym = lastPresent(hc.count);
        unsigned const present = nbPresent(hc.count);
        ASSERT_GE(present, 2u);
        unsigned minLimit = 1;
        while ((1u << minLimit) < present) minLimit++;
        std::vector<unsigned> limits = {0, 11, 12, minLimit, minLimit + 1};
        for (unsigned limit : limits) {
            if (limit > 12) continue;
            SCOPED_TRACE("limit " + std::to_string(limit));
            Counts count(hc.count.begin(), hc.count.begin() + maxSym + 1);
            Built const b = build(count, maxSym, limit);
            checkTable(b, count, maxSym, limit ? limit : 11);
        }
        // Trailing absent symbols get no code.
        if (maxSym < 255) {
            Counts padded = hc.count;
            padded.resize(256, 0);
            Built const b = build(padded, 255, 11);
            checkTable(b, padded, 255, 11);
        }
    }
}

TEST(HufEncoderBuild, DepthBeyondElevenIsLimited) {
    Counts c(24);
    c[0] = c[1] = 1;
    for (size_t i = 2; i < c.size(); i++) c[i] = c[i - 1] + c[i - 2];
    // The natural code is 23 bits deep, beyond any table log: the limit
    // always applies.
    for (unsigned limit : {0u, 5u, 8u, 11u, 12u}) {
        SCOPED_TRACE(limit);
        Built const b = build(c, 23, limit);
        unsigned const target = limit ? limit : 11;
        ASSERT_EQ(b.result, target);
        checkTable(b, c, 23, target);
    }
}

TEST(HufEncoderBuild, Errors) {
    Counts const c = {3, 2, 1};
    CTable ct(HUF_CTABLE_SIZE_U64);
    std::vector<u32> ws(HUF_BUILD_CTABLE_WORKSPACE_SIZE / 4 + 2);
    byte* const base = (byte*)ws.data();
    EXPECT_VEXA_ERROR(HUF_buildCTable(ct.data(), c.data(), 2, 11, base, HUF_BUILD_CTABLE_WORKSPACE_SIZE - 1),
                      workSpaceTooSmall);
    // The start is aligned to 4 first: 4864 bytes from an odd address are short.
    EXPECT_VEXA_ERROR(HUF_buildCTable(ct.data(), c.data(), 2, 11, base + 1, HUF_BUILD_CTABLE_WORKSPACE_SIZE),
                      workSpaceTooSmall);
    EXPECT_EQ(HUF_buildCTable(ct.data(), c.data(), 2, 11, base + 1, HUF_BUILD_CTABLE_WORKSPACE_SIZE + 3), 2u);
    EXPECT_EQ(HUF_buildCTable(ct.data(), c.data(), 2, 11, base, HUF_BUILD_CTABLE_WORKSPACE_SIZE), 2u);
    Counts const big(257, 1);
    EXPECT_VEXA_ERROR(HUF_buildCTable(ct.data(), big.data(), 256, 11, base, HUF_BUILD_CTABLE_WORKSPACE_SIZE),
                      maxSymbolValueTooLarge);
}

TEST(HufEncoderTableLog, SourceSizeAndAlphabetBounds) {
    struct Case {
        size_t srcSize;
        unsigned maxSymbol;
        unsigned expect;
    } const cases[] = {
        {131072, 255, 11},  // capped by the maximum
        {100, 255, 7},      // highbit(99) - 1 = 5, raised to min(7, 9)
        {64, 2, 5},         // 4, raised to the floor of 5
        {2000, 1, 9},       // highbit(1999) - 1
        {300, 40, 7},
    };
    for (const auto& c : cases)
        EXPECT_EQ(HUF_optimalTableLog(11, c.srcSize, c.maxSymbol), c.expect) << c.srcSize << "/" << c.maxSymbol;
}

TEST(HufEncoderSortNodes, SortsOnlyTheRangeDescending) {
    SampleRng rng(9);
    for (int size = 1; size <= 60; size++) {
        for (u32 spread : {3u, 1000u}) {
            std::vector<HUF_Node> nodes(size + 4);
            for (size_t i = 0; i < nodes.size(); i++)
                nodes[i] = HUF_Node{rng.below(spread), 0, (byte)i, 0};
            std::vector<HUF_Node> const before = nodes;
            HUF_sortNodes(nodes.data(), 2, size + 1);
            SCOPED_TRACE(std::to_string(size) + "/" + std::to_string(spread));
            for (int i : {0, 1, size + 2, size + 3}) EXPECT_EQ(nodes[i].symbol, before[i].symbol);
            std::vector<int> seen(nodes.size(), 0);
            for (int i = 2; i <= size + 1; i++) {
                seen[nodes[i].symbol]++;
                EXPECT_EQ(nodes[i].count, before[nodes[i].symbol].count);
                if (i > 2) { EXPECT_GE(nodes[i - 1].count, nodes[i].count); }
            }
            for (int i = 2; i <= size + 1; i++) EXPECT_EQ(seen[i], 1);
            // Insertion sort for fewer than 9 nodes keeps equal counts in order.
            if (size < 9)
                for (int i = 3; i <= size + 1; i++)
                    if (nodes[i - 1].count == nodes[i].count) { EXPECT_LT(nodes[i - 1].symbol, nodes[i].symbol); }
        }
    }
}

/* ---------- table descriptions ---------- */

struct Description {
    size_t result;
    Bytes bytes;
};

Description write(const CTable& ct, unsigned maxSymbolValue, unsigned tableLog, size_t capacity) {
    HeapBuffer dst(capacity);
    std::vector<u32> ws(HUF_WRITE_CTABLE_WORKSPACE_SIZE / 4);
    Description d;
    d.result = HUF_writeCTable(dst.data(), capacity, ct.data(), maxSymbolValue, tableLog, ws.data(), ws.size() * 4);
    if (!VEXA_isError(d.result) && d.result <= capacity) d.bytes = dst.bytes(d.result);
    return d;
}

// The description must read back, through both weight readers and both
// table kinds, as exactly the table's code lengths.
void checkDescriptionReads(const Bytes& desc, const CTable& ct, unsigned maxSymbolValue) {
    unsigned const tableLog = (unsigned)ct[0];
    for (int bmi2 : bmi2Forms()) {
        SCOPED_TRACE(bmi2);
        Bytes weights(256, 0xEE);
        u32 ranks[13], nbSymbols = 0, log = 0;
        std::vector<u8> ws(HUF_DECODE_WORKSPACE_SIZE);
        HeapBuffer in(desc);
        auto fn = bmi2 ? HUF_readWeights_bmi2 : HUF_readWeights_default;
        ASSERT_EQ(fn(weights.data(), ranks, &nbSymbols, &log, in.data(), desc.size(), ws.data(), ws.size()),
                  desc.size());
        EXPECT_EQ(nbSymbols, maxSymbolValue + 1);
        EXPECT_EQ(log, tableLog);
        for (unsigned s = 0; s <= maxSymbolValue; s++) {
            unsigned const nb = nbBitsOf(ct[1 + s]);
            ASSERT_EQ(weights[s], nb ? tableLog + 1 - nb : 0) << "symbol " << s;
        }
        DTable single, dbl;
        EXPECT_EQ(readDescription(single, desc.data(), desc.size(), false, bmi2), desc.size());
        EXPECT_EQ(single.tableLog(), std::max(tableLog, 11u));
        EXPECT_EQ(readDescription(dbl, desc.data(), desc.size(), true, bmi2), desc.size());
        EXPECT_EQ(dbl.tableLog(), std::max(tableLog, 11u));
    }
}

TEST(HufEncoderDescription, ExactNibbleDescriptions) {
    // Three distinct weights compress to nothing useful: stored as nibbles.
    Built b = build({5, 3, 1, 1}, 3, 11);
    Description d = write(b.ct, 3, 3, 64);
    EXPECT_EQ(d.bytes, (Bytes{0x82, 0x32, 0x10}));
    checkDescriptionReads(d.bytes, b.ct, 3);

    // Two symbols: one weight, header 0x80.
    b = build({9, 4}, 1, 11);
    d = write(b.ct, 1, 1, 2);
    EXPECT_EQ(d.bytes, (Bytes{0x80, 0x10}));
    checkDescriptionReads(d.bytes, b.ct, 1);
}

TEST(HufEncoderDescription, EqualWeightsAreNibblesUpTo128Symbols) {
    // Symbols 0..127 of 8 bits and symbol 128 of 1 bit: 128 equal sent
    // weights, the most a nibble description holds (header 0xFF, 65 bytes).
    CTable ct(HUF_CTABLE_SIZE_U64, 0);
    std::vector<unsigned> len(129, 8);
    len[128] = 1;
    CTable e = canonicalEntries(len, 8);
    ct[0] = 8;
    for (unsigned s = 0; s < 129; s++) ct[1 + s] = e[s];
    Description d = write(ct, 128, 8, 65);
    ASSERT_EQ(d.result, 65u);
    EXPECT_EQ(d.bytes[0], 0xFF);
    for (size_t i = 1; i < 65; i++) ASSERT_EQ(d.bytes[i], 0x11);
    checkDescriptionReads(d.bytes, ct, 128);
    EXPECT_VEXA_ERROR(write(ct, 128, 8, 64).result, dstSizeTooSmall);

    // 192 symbols of 8 bits and one of 2 bits: equal sent weights again, but
    // too many for nibbles.
    len.assign(193, 8);
    len[192] = 2;
    e = canonicalEntries(len, 8);
    for (unsigned s = 0; s < 193; s++) ct[1 + s] = e[s];
    EXPECT_VEXA_ERROR(write(ct, 192, 8, 4096).result, generic);
    // A flat 256-symbol code likewise.
    Built const flat = build(Counts(256, 3), 255, 11);
    ASSERT_EQ(flat.result, 8u);
    EXPECT_VEXA_ERROR(write(flat.ct, 255, 8, 4096).result, generic);
}

TEST(HufEncoderDescription, EveryBuiltTableReadsBack) {
    int fseForms = 0, nibbleForms = 0;
    for (const auto& hc : histogramCases()) {
        unsigned const maxSym = lastPresent(hc.count);
        Counts count(hc.count.begin(), hc.count.begin() + maxSym + 1);
        for (unsigned limit : {11u, 12u}) {
            SCOPED_TRACE(hc.name + " limit " + std::to_string(limit));
            Built const b = build(count, maxSym, limit);
            ASSERT_FALSE(VEXA_isError(b.result));
            Description const full = write(b.ct, maxSym, (unsigned)b.result, 4096);
            if (VEXA_isError(full.result)) {
                // Only an all-equal or incompressible weight list beyond
                // 128 symbols has no description.
                EXPECT_VEXA_ERROR(full.result, generic);
                EXPECT_GT(maxSym, 128u);
                continue;
            }
            ASSERT_FALSE(full.bytes.empty());
            if (full.bytes[0] < 128) {
                fseForms++;
                EXPECT_EQ(full.bytes.size(), full.bytes[0] + 1u);
                EXPECT_LT(full.bytes[0], maxSym / 2);
            } else {
                nibbleForms++;
                EXPECT_EQ(full.bytes[0], 127 + maxSym);
                EXPECT_EQ(full.bytes.size(), (maxSym + 1) / 2 + 1);
            }
            checkDescriptionReads(full.bytes, b.ct, maxSym);
            // Every smaller room gives a clean error or a description that fits.
            for (size_t cap = 0; cap < full.bytes.size(); cap++) {
                Description const d = write(b.ct, maxSym, (unsigned)b.result, cap);
                if (cap == 0) { EXPECT_VEXA_ERROR(d.result, dstSizeTooSmall); }
                if (VEXA_isError(d.result)) continue;
                ASSERT_LE(d.result, cap);
                checkDescriptionReads(d.bytes, b.ct, maxSym);
            }
        }
    }
    EXPECT_GT(fseForms, 10);
    EXPECT_GT(nibbleForms, 1);
}

TEST(HufEncoderDescription, Errors) {
    Built const b = build({5, 3, 1, 1}, 3, 11);
    std::vector<u32> ws(HUF_WRITE_CTABLE_WORKSPACE_SIZE / 4 + 1);
    Bytes dst(64);
    EXPECT_VEXA_ERROR(HUF_writeCTable(dst.data(), dst.size(), b.ct.data(), 3, 3, ws.data(),
                                      HUF_WRITE_CTABLE_WORKSPACE_SIZE - 1),
                      generic);
    EXPECT_VEXA_ERROR(HUF_writeCTable(dst.data(), dst.size(), b.ct.data(), 3, 3, (byte*)ws.data() + 1,
                                      HUF_WRITE_CTABLE_WORKSPACE_SIZE),
                      generic);
    EXPECT_EQ(HUF_writeCTable(dst.data(), dst.size(), b.ct.data(), 3, 3, (byte*)ws.data() + 1,
                              HUF_WRITE_CTABLE_WORKSPACE_SIZE + 3),
              3u);
    EXPECT_VEXA_ERROR(HUF_writeCTable(dst.data(), dst.size(), b.ct.data(), 256, 3, ws.data(),
                                      HUF_WRITE_CTABLE_WORKSPACE_SIZE),
                      maxSymbolValueTooLarge);
}

TEST(HufEncoderWeights, SpecialResultsAndRoundTrip) {
    std::vector<u32> ws(HUF_WRITE_CTABLE_WORKSPACE_SIZE / 4 + 1);
    Bytes dst(256);
    Bytes const one = {4};
    EXPECT_EQ(HUF_fseEncodeWeights(dst.data(), dst.size(), one.data(), 1, ws.data()), 0u);
    Bytes const equal(100, 3);
    EXPECT_EQ(HUF_fseEncodeWeights(dst.data(), dst.size(), equal.data(), equal.size(), ws.data()), 1u);
    Bytes const distinct = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
    EXPECT_EQ(HUF_fseEncodeWeights(dst.data(), dst.size(), distinct.data(), distinct.size(), ws.data()), 0u);
    EXPECT_VEXA_ERROR(HUF_fseEncodeWeights(dst.data(), dst.size(), equal.data(), equal.size(), (byte*)ws.data() + 2),
                      generic);

    // Skewed weights up to 12 over 255 symbols decode back exactly.
    SampleRng rng(3);
    Bytes weights(255);
    for (auto& w : weights) w = (byte)(rng.below(3) ? rng.below(3) : rng.below(13));
    size_t const r = HUF_fseEncodeWeights(dst.data(), dst.size(), weights.data(), weights.size(), ws.data());
    ASSERT_FALSE(VEXA_isError(r));
    ASSERT_GT(r, 1u);
    Bytes decoded(255, 0xEE);
    std::vector<u32> dws(FSE_DECODE_WEIGHTS_WORKSPACE_SIZE / 4);
    HeapBuffer in(Bytes(dst.begin(), dst.begin() + (ptrdiff_t)r));
    ASSERT_EQ(FSE_decodeWeights_default(decoded.data(), in.data(), r, dws.data()), weights.size());
    EXPECT_EQ(decoded, weights);
    // Too little room: 0 or an error, never more than the room.
    for (size_t cap = 0; cap < r; cap++) {
        HeapBuffer out(cap);
        size_t const c = HUF_fseEncodeWeights(out.data(), cap, weights.data(), weights.size(), ws.data());
        EXPECT_TRUE(VEXA_isError(c) || c == 0) << cap << ": " << c;
    }
}

/* ---------- streams ---------- */

struct Code {
    Counts count;
    unsigned maxSym;
    Built b;
    Bytes desc;
};

// A code for the data (or for the given histogram) with its description.
Code codeFor(const Counts& count, unsigned limit = 11) {
    Code c;
    c.maxSym = lastPresent(count);
    c.count.assign(count.begin(), count.begin() + c.maxSym + 1);
    c.b = build(c.count, c.maxSym, limit);
    EXPECT_FALSE(VEXA_isError(c.b.result));
    c.desc = write(c.b.ct, c.maxSym, (unsigned)c.b.result, 4096).bytes;
    return c;
}

Bytes cat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

size_t encode(int bmi2, uint8_t* dst, size_t cap, const uint8_t* src, size_t n, const CTable& ct) {
    return bmi2 ? HUF_encodeStream_bmi2(dst, cap, src, n, ct.data()) : HUF_encodeStream_default(dst, cap, src, n, ct.data());
}

// Decodes a payload with both table kinds built from the description.
void checkDecodes(const Bytes& desc, const uint8_t* payload, size_t size, const Bytes& expect, bool four) {
    for (int bmi2 : bmi2Forms())
        for (bool dbl : {false, true}) {
            SCOPED_TRACE(std::string(dbl ? "double" : "single") + (bmi2 ? " bmi2" : ""));
            DTable t;
            ASSERT_EQ(readDescription(t, desc.data(), desc.size(), dbl, bmi2), desc.size());
            Bytes out;
            ASSERT_TRUE(decodeStreams(t, payload, size, expect.size(), four, bmi2, &out));
            ASSERT_EQ(out, expect);
        }
}

TEST(HufEncoderStream, ExactBitsOfASmallStream) {
    // Codes 0:"1" 1:"01" 2:"000" 3:"001"; the last literal is written first,
    // then an end mark: fields 001 000 01 1 1 from bit 0 up.
    Built const b = build({5, 3, 1, 1}, 3, 11);
    Bytes const src = {0, 1, 2, 3};
    for (int bmi2 : bmi2Forms()) {
        for (size_t cap = 0; cap <= 12; cap++) {
            HeapBuffer dst(cap);
            size_t const r = encode(bmi2, dst.data(), cap, src.data(), src.size(), b.ct);
            // The stream may not reach the last 8 bytes of the room.
            if (cap < 10) {
                EXPECT_EQ(r, 0u) << cap;
                continue;
            }
            ASSERT_EQ(r, 2u) << cap;
            EXPECT_EQ(dst.bytes(2), (Bytes{0x41, 0x03}));
        }
    }
    Description const d = write(b.ct, 3, 3, 16);
    Bytes const stream = {0x41, 0x03};
    checkDecodes(d.bytes, stream.data(), stream.size(), src, false);
}

TEST(HufEncoderStream, FormsAgreeAtEveryRoomAndDecode) {
    for (Dist dist : {Dist::text, Dist::skewed, Dist::all256, Dist::two, Dist::fibonacci}) {
        for (unsigned limit : {11u, 12u}) {
            for (size_t n : {0, 1, 7, 64, 1000, 40000}) {
                SCOPED_TRACE(std::string(distName(dist)) + " " + std::to_string(n) + " limit " + std::to_string(limit));
                Bytes const src = makeLiterals(dist, n, 2);
                // Code from a larger sample, so every symbol has one.
                Code const c = codeFor(histogram(makeLiterals(dist, 131072, 2)), limit);
                bool covered = true;
                for (uint8_t v : src) covered &= v <= c.maxSym && nbBitsOf(c.b.ct[1 + v]) != 0;
                if (!covered) continue;
                HeapBuffer in(src);
                size_t const big = n * 2 + 64;
                HeapBuffer ref(big);
                size_t const size = encode(0, ref.data(), big, in.data(), n, c.b.ct);
                ASSERT_GT(size, 0u);
                Bytes const stream = ref.bytes(size);
                checkDecodes(c.desc, stream.data(), stream.size(), src, false);
                // From no room to plenty: 0 while the stream would reach the
                // last 8 bytes, then the same bytes (checked and fast stores).
                size_t const maxCap = n <= 1000 ? big : size + 64;
                size_t const minCap = n <= 1000 ? 0 : size;
                for (size_t cap = minCap; cap <= maxCap; cap++) {
                    for (int bmi2 : bmi2Forms()) {
                        HeapBuffer dst(cap);
                        size_t const r = encode(bmi2, dst.data(), cap, in.data(), n, c.b.ct);
                        if (cap < size + 8) { ASSERT_EQ(r, 0u) << cap; }
                        if (cap >= size + 9) { ASSERT_EQ(r, size) << cap; }
                        if (r) { ASSERT_EQ(dst.bytes(r), stream) << cap; }
                    }
                }
            }
        }
    }
}

TEST(HufEncoderStream, FlatCodeAtEveryRoom) {
    // 8-bit codes for every byte: the stream is as long as the input, the
    // case where unchecked word stores come closest to the end of the room.
    std::vector<unsigned> len(256, 8);
    CTable ct(HUF_CTABLE_SIZE_U64, 0);
    ct[0] = 8;
    CTable const e = canonicalEntries(len, 8);
    for (unsigned s = 0; s < 256; s++) ct[1 + s] = e[s];
    for (size_t n : {1u, 8u, 100u, 1000u}) {
        Bytes const src = makeLiterals(Dist::random, n, 12);
        HeapBuffer in(src);
        for (int bmi2 : bmi2Forms()) {
            for (size_t cap = 0; cap <= n + 32; cap++) {
                HeapBuffer dst(cap);
                size_t const r = encode(bmi2, dst.data(), cap, in.data(), n, ct);
                // n bytes of codes, then the end mark alone in one more byte.
                ASSERT_EQ(r, cap >= n + 9 ? n + 1 : 0) << n << " in " << cap;
                // Each code is its byte, written from the last literal on.
                if (r) { ASSERT_EQ(dst.bytes(n + 1), cat(Bytes(src.rbegin(), src.rend()), {0x01})); }
            }
        }
    }
}

TEST(HufEncoderStreams, FourStreamLayoutAfterADescription) {
    Bytes const src = makeLiterals(Dist::text, 5001, 4);
    Code const c = codeFor(histogram(src));
    size_t const seg = (src.size() + 3) / 4;
    size_t const sizes[4] = {seg, seg, seg, src.size() - 3 * seg};
    // The streams one by one.
    Bytes expect = c.desc;
    expect.resize(expect.size() + 6);
    size_t off = 0;
    for (int s = 0; s < 4; s++) {
        Bytes tmp(sizes[s] * 2 + 16);
        size_t const r = HUF_encodeStream_default(tmp.data(), tmp.size(), src.data() + off, sizes[s], c.b.ct.data());
        ASSERT_GT(r, 0u);
        if (s < 3) {
            expect[c.desc.size() + 2 * s] = (uint8_t)r;
            expect[c.desc.size() + 2 * s + 1] = (uint8_t)(r >> 8);
        }
        expect.insert(expect.end(), tmp.begin(), tmp.begin() + r);
        off += sizes[s];
    }
    for (int bmi2 : bmi2Forms()) {
        size_t const cap = expect.size() + 9;
        HeapBuffer dst(cap);
        memcpy(dst.data(), c.desc.data(), c.desc.size());
        HeapBuffer in(src);
        size_t const r = HUF_compressStreams(dst.data(), dst.data() + c.desc.size(), dst.data() + cap, in.data(),
                                             src.size(), 1, c.b.ct.data(), bmi2);
        ASSERT_EQ(r, expect.size());
        EXPECT_EQ(dst.bytes(r), expect);
        checkDecodes(c.desc, dst.data() + c.desc.size(), r - c.desc.size(), src, true);
        // Two bytes less and the fourth stream reaches the last 8 bytes.
        HeapBuffer small(cap - 2);
        EXPECT_EQ(HUF_compressStreams(small.data(), small.data() + c.desc.size(), small.data() + cap - 2, in.data(),
                                      src.size(), 1, c.b.ct.data(), bmi2),
                  0u);
    }
}

TEST(HufEncoderStreams, RefusalsGiveZero) {
    Bytes const src = makeLiterals(Dist::two, 4000, 1);
    Code const c = codeFor(histogram(src));
    Bytes dst(8192);
    byte* const d = dst.data();
    // Fewer than 12 literals, or less than 17 bytes of room, for four streams.
    EXPECT_EQ(HUF_compressStreams(d, d, d + 8192, src.data(), 11, 1, c.b.ct.data(), 0), 0u);
    EXPECT_GT(HUF_compressStreams(d, d, d + 8192, src.data(), 12, 1, c.b.ct.data(), 0), 0u);
    EXPECT_EQ(HUF_compressStreams(d, d, d + 16, src.data(), 12, 1, c.b.ct.data(), 0), 0u);
    // Not smaller than srcSize - 1 with what lies before op counted.
    size_t const alone = HUF_compressStreams(d, d, d + 8192, src.data(), 4000, 0, c.b.ct.data(), 0);
    ASSERT_GT(alone, 0u);
    EXPECT_EQ(HUF_compressStreams(d, d + 3999 - alone, d + 8192, src.data(), 4000, 0, c.b.ct.data(), 0), 0u);
    EXPECT_EQ(HUF_compressStreams(d, d + 3998 - alone, d + 8192, src.data(), 4000, 0, c.b.ct.data(), 0), 3998u);
}

TEST(HufEncoderStreams, StreamsOverTheJumpTableLimitGiveZero) {
    // 7-bit codes for 128 symbols: a segment above 74897 literals codes to
    // more than 65535 bytes, which a jump table entry cannot hold.
    std::vector<unsigned> len(128, 7);
    CTable ct(HUF_CTABLE_SIZE_U64, 0);
    ct[0] = 7;
    CTable const e = canonicalEntries(len, 7);
    for (unsigned s = 0; s < 128; s++) ct[1 + s] = e[s];
    SampleRng rng(8);
    Bytes src(300000);
    for (auto& b : src) b = (uint8_t)rng.below(128);
    std::vector<uint8_t> dst(400000);
    byte* const d = dst.data();
    for (size_t n : {299000u, 299600u, 300000u}) {
        size_t const seg = (n + 3) / 4;
        bool const fits = (seg * 7 + 1 + 7) / 8 <= 65535;
        size_t const r = HUF_compressStreams(d, d, d + dst.size(), src.data(), n, 1, ct.data(), 0);
        EXPECT_EQ(r != 0, fits) << n;
    }
    EXPECT_GT(HUF_compressStreams(d, d, d + dst.size(), src.data(), 300000, 0, ct.data(), 0), 0u);
}

/* ---------- literal compression decisions ---------- */

struct LitCall {
    size_t result;
    Bytes out;
};

struct HufEncoderLiterals : ::testing::Test {
    CTable table = CTable(HUF_CTABLE_SIZE_U64, 0);
    VEXA_TableRepeatMode repeat = VEXA_repeat_none;
    std::vector<u64> ws = std::vector<u64>(HUF_COMPRESS_LITERALS_WORKSPACE_SIZE / 8);

    LitCall run(const Bytes& src, size_t cap, int four, int preferRepeat = 0, int suspect = 0, int bmi2 = 0) {
        HeapBuffer in(src);
        HeapBuffer dst(cap);
        LitCall c;
        c.result = HUF_compressLiterals(dst.data(), cap, in.data(), src.size(), four, ws.data(),
                                        HUF_COMPRESS_LITERALS_WORKSPACE_SIZE, table.data(), &repeat, preferRepeat,
                                        bmi2, suspect);
        if (!VEXA_isError(c.result) && c.result <= cap) c.out = dst.bytes(c.result);
        return c;
    }
};

TEST_F(HufEncoderLiterals, RunsIncompressibleAndLimits) {
    EXPECT_EQ(run({}, 100, 0).result, 0u);
    EXPECT_EQ(run(Bytes(100, 'a'), 0, 0).result, 0u);
    LitCall const rle = run(Bytes(100, 'a'), 100, 1);
    ASSERT_EQ(rle.result, 1u);
    EXPECT_EQ(rle.out[0], 'a');
    EXPECT_EQ(run(makeLiterals(Dist::random, 20000, 1), 30000, 1).result, 0u);
    EXPECT_VEXA_ERROR(run(Bytes(131073, 'a'), 200000, 1).result, srcSizeWrong);
    HeapBuffer dst(100);
    Bytes const src(100, 'a');
    EXPECT_VEXA_ERROR(HUF_compressLiterals(dst.data(), 100, src.data(), src.size(), 1, ws.data(),
                                           HUF_COMPRESS_LITERALS_WORKSPACE_SIZE / 2, table.data(), &repeat, 0, 0, 0),
                      workSpaceTooSmall);
    // More than 128 symbols whose sent weights are all equal have no
    // description: the error comes back and the caller stores them raw.
    Bytes many;
    for (unsigned s = 0; s < 192; s++) many.insert(many.end(), 4, (uint8_t)s);
    many.insert(many.end(), 256, (uint8_t)192);
    SampleRng rng(1);
    for (size_t i = many.size(); i > 1; i--) std::swap(many[i - 1], many[rng.next() % i]);
    EXPECT_VEXA_ERROR(run(many, 2000, 1).result, generic);
}

TEST_F(HufEncoderLiterals, LargestCountThresholdForNearlyFlatLiterals) {
    // 1280 literals: coded only when the largest count exceeds 1280/128 + 4.
    auto make = [](unsigned largest) {
        Bytes b;
        unsigned v = 0;
        while (b.size() + largest <= 1280) b.insert(b.end(), largest, (uint8_t)v++);
        while (b.size() < 1280) b.push_back((uint8_t)v++);
        SampleRng rng(2);
        for (size_t i = b.size(); i > 1; i--) std::swap(b[i - 1], b[rng.next() % i]);
        return b;
    };
    EXPECT_EQ(run(make(14), 2000, 1).result, 0u);
    LitCall const c = run(make(15), 2000, 1);
    EXPECT_GT(c.result, 1u);
    EXPECT_LT(c.result, 1279u);
}

TEST_F(HufEncoderLiterals, NewTableIsDescribedAndKept) {
    Bytes const src = makeLiterals(Dist::text, 3000, 1);
    // A table of every byte value first, so the workspace holds codes
    // above the text's largest symbol.
    ASSERT_GT(run(makeLiterals(Dist::all256, 3000, 1), 4000, 1).result, 1u);
    for (int four : {0, 1}) {
        repeat = VEXA_repeat_check;
        table.assign(HUF_CTABLE_SIZE_U64, 0);  // codes nothing: must be replaced
        LitCall const c = run(src, 4000, four);
        ASSERT_GT(c.result, 1u);
        EXPECT_EQ(repeat, VEXA_repeat_none);
        // The kept table is the one built for the histogram, cleared above it.
        Counts const h = histogram(src);
        unsigned const maxSym = lastPresent(h);
        Built const b = build(Counts(h.begin(), h.begin() + maxSym + 1), maxSym,
                              HUF_optimalTableLog(11, src.size(), maxSym));
        for (unsigned s = 0; s <= maxSym; s++) ASSERT_EQ(table[1 + s], b.ct[1 + s]);
        for (unsigned s = maxSym + 1; s < 256; s++) ASSERT_EQ(table[1 + s], 0u);
        EXPECT_EQ(table[0], b.ct[0]);
        DTable t;
        size_t const dSize = readDescription(t, c.out.data(), c.out.size(), false, 0);
        ASSERT_FALSE(VEXA_isError(dSize));
        checkDecodes(Bytes(c.out.begin(), c.out.begin() + dSize), c.out.data() + dSize, c.out.size() - dSize, src,
                     four != 0);
    }
}

TEST_F(HufEncoderLiterals, PreviousTableReuse) {
    Bytes const first = makeLiterals(Dist::text, 3000, 1);
    LitCall const c1 = run(first, 4000, 1);
    ASSERT_GT(c1.result, 1u);
    CTable const kept = table;
    DTable t;
    size_t const dSize = readDescription(t, c1.out.data(), c1.out.size(), false, 0);
    ASSERT_FALSE(VEXA_isError(dSize));

    // Valid and preferred: coded at once with the previous table, no description.
    Bytes const second(first.begin() + 1000, first.begin() + 1900);  // no symbol the table lacks
    repeat = VEXA_repeat_valid;
    LitCall c2 = run(second, 2000, 0, 1);
    ASSERT_GT(c2.result, 1u);
    EXPECT_EQ(repeat, VEXA_repeat_valid);
    EXPECT_EQ(table, kept);
    Bytes out;
    ASSERT_TRUE(decodeStreams(t, c2.out.data(), c2.out.size(), second.size(), false, 0, &out));
    EXPECT_EQ(out, second);

    // Checked and preferred: reused once every present symbol has a code.
    repeat = VEXA_repeat_check;
    c2 = run(second, 2000, 1, 1);
    ASSERT_GT(c2.result, 1u);
    EXPECT_EQ(repeat, VEXA_repeat_check);
    EXPECT_EQ(table, kept);
    ASSERT_TRUE(decodeStreams(t, c2.out.data(), c2.out.size(), second.size(), true, 0, &out));
    EXPECT_EQ(out, second);

    // A symbol the previous table lacks: a new table whatever the preference.
    Bytes third = second;
    third[17] = 0xF7;
    repeat = VEXA_repeat_check;
    c2 = run(third, 2000, 1, 1);
    ASSERT_GT(c2.result, 1u);
    EXPECT_EQ(repeat, VEXA_repeat_none);
    EXPECT_NE(nbBitsOf(table[1 + 0xF7]), 0u);
}

TEST_F(HufEncoderLiterals, SamplingRejectsUniformEndsOnly) {
    // 40960 literals: the middle is two symbols, both 4096-byte ends spread
    // over all byte values with largest counts chosen per case.
    auto make = [](size_t n, unsigned largestBegin, unsigned largestEnd) {
        SampleRng rng(11);
        Bytes src(n);
        for (size_t i = 0; i < n; i++) src[i] = rng.below(8) ? 'e' : 't';
        auto fillEnd = [&](size_t at, unsigned largest) {
            Bytes part;
            part.insert(part.end(), largest, (uint8_t)0);
            for (unsigned v = 1; part.size() < 4096; v = v % 255 + 1) part.push_back((uint8_t)v);
            for (size_t i = part.size(); i > 1; i--) std::swap(part[i - 1], part[rng.next() % i]);
            std::copy(part.begin(), part.end(), src.begin() + (ptrdiff_t)at);
        };
        fillEnd(0, largestBegin);
        fillEnd(n - 4096, largestEnd);
        return src;
    };
    EXPECT_EQ(run(make(40960, 34, 34), 50000, 1, 0, 1).result, 0u);
    EXPECT_GT(run(make(40960, 35, 34), 50000, 1, 0, 1).result, 1u);
    EXPECT_GT(run(make(40960, 34, 34), 50000, 1, 0, 0).result, 1u);
    EXPECT_GT(run(make(40959, 34, 34), 50000, 1, 0, 1).result, 1u);
}

TEST_F(HufEncoderLiterals, EveryRoomGivesAResultOrZero) {
    struct Case {
        Dist d;
        size_t n;
    } const cases[] = {{Dist::text, 300}, {Dist::skewed, 300}, {Dist::text, 2000}, {Dist::all256, 2000}};
    for (const auto& [d, n] : cases) {
        {
            SCOPED_TRACE(std::string(distName(d)) + std::to_string(n));
            Bytes const src = makeLiterals(d, n, 6);
            for (int four : {0, 1}) {
                repeat = VEXA_repeat_none;
                LitCall const full = run(src, n * 2, four);
                ASSERT_GT(full.result, 1u);
                for (size_t cap = 0; cap <= full.result + 9; cap++) {
                    repeat = VEXA_repeat_none;
                    LitCall const c = run(src, cap, four);
                    // Too little room for FSE-coded weights falls back to
                    // nibbles, which more than 128 symbols cannot use.
                    if (VEXA_isError(c.result)) {
                        ASSERT_TRUE(errorOf(c.result) == VEXA_error_dstSizeTooSmall ||
                                    errorOf(c.result) == VEXA_error_generic)
                            << VEXA_errorMessage(c.result);
                    }
                    if (VEXA_isError(c.result) || c.result == 0) continue;
                    ASSERT_LE(c.result, cap);
                    DTable t;
                    size_t const dSize = readDescription(t, c.out.data(), c.out.size(), false, 0);
                    ASSERT_FALSE(VEXA_isError(dSize)) << cap;
                    Bytes out;
                    ASSERT_TRUE(decodeStreams(t, c.out.data() + dSize, c.out.size() - dSize, n, four, 0, &out));
                    ASSERT_EQ(out, src);
                }
                repeat = VEXA_repeat_none;
                EXPECT_EQ(run(src, full.result + 9, four).out, full.out);
            }
        }
    }
}

}  // namespace
