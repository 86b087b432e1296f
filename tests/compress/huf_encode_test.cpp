// Huffman code construction, table descriptions and stream encoding, checked
// against the decoder: every description must be read back by both table
// builders and every stream decoded to exactly its input.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "compress/hist.h"
#include "compress/huf_encode.h"
#include "format/cpu.h"
#include "format/huf_decode.h"

namespace {

using Bytes = std::vector<uint8_t>;

#define EXPECT_VEXA_ERROR(result, name) \
    EXPECT_EQ(VEXA_getErrorCode(result), (unsigned)VEXA_error_##name) << "result " << (result)

enum class Dist { random, skewed, oneSymbol, twoSymbols, allSymbols, text };

const char* distName(Dist d) {
    switch (d) {
        case Dist::random: return "random";
        case Dist::skewed: return "skewed";
        case Dist::oneSymbol: return "oneSymbol";
        case Dist::twoSymbols: return "twoSymbols";
        case Dist::allSymbols: return "allSymbols";
        default: return "text";
    }
}

Bytes makeData(Dist d, size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    Bytes out(n);
    switch (d) {
        case Dist::random:
            for (auto& b : out) b = (uint8_t)rng();
            break;
        case Dist::skewed: {
            std::geometric_distribution<int> g(0.15);
            for (auto& b : out) b = (uint8_t)(40 + std::min(g(rng), 200));
            break;
        }
        case Dist::oneSymbol:
            std::fill(out.begin(), out.end(), (uint8_t)0xA7);
            break;
        case Dist::twoSymbols:
            for (auto& b : out) b = (rng() % 4) ? 'a' : 'z';
            break;
        case Dist::allSymbols: {
            // Every byte value present (when there is room), most of them rare.
            std::geometric_distribution<int> g(0.03);
            for (size_t i = 0; i < n; i++) out[i] = i < 256 ? (uint8_t)(255 - i) : (uint8_t)std::min(g(rng), 255);
            std::shuffle(out.begin(), out.end(), rng);
            break;
        }
        case Dist::text: {
            static const char* const words[] = {"the ",   "of ",     "and ",  "literal ", "stream ", "Huffman ",
                                                "table, ", "weight ", "code. ", "a ",        "is ",     "symbol\n"};
            std::string s;
            while (s.size() < n) s += words[rng() % 12];
            std::copy(s.begin(), s.begin() + (long)n, out.begin());
            break;
        }
    }
    return out;
}

const Dist kDists[] = {Dist::random, Dist::skewed, Dist::oneSymbol, Dist::twoSymbols, Dist::allSymbols, Dist::text};
const size_t kSizes[] = {0, 1, 6, 7, 63, 64, 255, 256, 1023, 1024, 16383, 16384, 40959, 40960, 131072};

std::vector<int> forms() {
    std::vector<int> f{0};
    if (VEXA_cpuHasBmi2()) f.push_back(1);
    return f;
}

u32 nbBitsOf(const HUF_CTable* ct, unsigned s) { return (u32)(ct[1 + s] & 0xFF); }

struct Hist {
    std::vector<u32> count = std::vector<u32>(256, 0);
    unsigned maxSymbolValue = 255;
};

Hist histogram(const Bytes& data) {
    Hist h;
    VEXA_histogramSimple(h.count.data(), &h.maxSymbolValue, data.data(), data.size());
    return h;
}

struct Built {
    std::vector<HUF_CTable> ct = std::vector<HUF_CTable>(HUF_CTABLE_SIZE_U64, 0);
    size_t log = 0;
};

Built build(const std::vector<u32>& count, unsigned maxSymbolValue, unsigned maxNbBits) {
    Built b;
    alignas(8) byte wk[HUF_BUILD_CTABLE_WORKSPACE_SIZE];
    b.log = HUF_buildCTable(b.ct.data(), count.data(), maxSymbolValue, maxNbBits, wk, sizeof wk);
    return b;
}

// Code lengths form a complete prefix code of the given log: every present
// symbol has a code, no absent one does, and the Kraft sum is exactly 1;
// each entry holds its code in its top bits and nothing in between.
void expectCompleteCode(const HUF_CTable* ct, const std::vector<u32>& count, unsigned maxSymbolValue, u32 log) {
    ASSERT_LE(log, 12u);
    EXPECT_EQ(ct[0], log);
    u64 kraft = 0;
    u32 deepest = 0;
    for (unsigned s = 0; s <= maxSymbolValue; s++) {
        u32 const nb = nbBitsOf(ct, s);
        EXPECT_EQ(nb != 0, count[s] != 0) << "symbol " << s;
        if (!nb) {
            EXPECT_EQ(ct[1 + s], 0u) << "symbol " << s;
            continue;
        }
        ASSERT_LE(nb, log) << "symbol " << s;
        EXPECT_EQ((ct[1 + s] & ~0xFFull) << nb, 0u) << "bits between code and length, symbol " << s;
        kraft += 1ull << (log - nb);
        deepest = std::max(deepest, nb);
    }
    EXPECT_EQ(kraft, 1ull << log);
    EXPECT_EQ(deepest, log);
}

Bytes describe(const HUF_CTable* ct, unsigned maxSymbolValue, u32 log, size_t capacity = 300,
               size_t* result = nullptr) {
    alignas(8) byte wk[HUF_WRITE_CTABLE_WORKSPACE_SIZE];
    Bytes out(capacity);
    size_t const r = HUF_writeCTable(out.data(), out.size(), ct, maxSymbolValue, log, wk, sizeof wk);
    if (result) *result = r;
    if (VEXA_isError(r)) return {};
    out.resize(r);
    return out;
}

struct DTables {
    std::vector<HUF_DTable> single = std::vector<HUF_DTable>(HUF_DTABLE_SIZE_U32);
    std::vector<HUF_DTable> dbl = std::vector<HUF_DTable>(HUF_DTABLE_SIZE_U32);
};

// Reads a description with both builders (and both weight-reader forms);
// each must consume exactly the description.
void readDescription(const byte* desc, size_t size, DTables* t) {
    alignas(8) byte wk[HUF_DECODE_WORKSPACE_SIZE];
    for (int bmi2 : forms()) {
        HUF_DTable_reset(t->single.data());
        EXPECT_EQ(HUF_readSingleSymbolTable(t->single.data(), desc, size, wk, sizeof wk, bmi2), size);
    }
    HUF_DTable_reset(t->dbl.data());
    EXPECT_EQ(HUF_readDoubleSymbolTable(t->dbl.data(), desc, size, wk, sizeof wk), size);
}

// The weights as the decoder reads them are those of the table's lengths.
void expectWeightsMatch(const Bytes& desc, const HUF_CTable* ct, unsigned maxSymbolValue, u32 log) {
    byte weights[256];
    u32 rank[13], nbSymbols = 0, tableLog = 0;
    alignas(8) byte wk[HUF_DECODE_WORKSPACE_SIZE];
    ASSERT_EQ(HUF_readWeights_default(weights, rank, &nbSymbols, &tableLog, desc.data(), desc.size(), wk, sizeof wk),
              desc.size());
    EXPECT_EQ(tableLog, log);
    ASSERT_EQ(nbSymbols, maxSymbolValue + 1);
    for (unsigned s = 0; s <= maxSymbolValue; s++) {
        u32 const nb = nbBitsOf(ct, s);
        EXPECT_EQ(weights[s], nb ? log + 1 - nb : 0) << "symbol " << s;
    }
}

// Decodes a one- or four-stream payload with both table kinds and both forms.
void expectStreamsDecode(const DTables& t, const byte* payload, size_t size, const Bytes& expected, bool four) {
    for (const auto* table : {t.single.data(), t.dbl.data()}) {
        for (int bmi2 : forms()) {
            Bytes out(expected.size() + 1, 0xEE);
            size_t const r = four ? HUF_decodeFourStreams(out.data(), expected.size(), payload, size, table, bmi2)
                                  : HUF_decodeOneStream(out.data(), expected.size(), payload, size, table, bmi2);
            ASSERT_EQ(r, expected.size()) << (table == t.single.data() ? "single" : "double") << " bmi2 " << bmi2;
            out.resize(expected.size());
            ASSERT_TRUE(out == expected) << "decoded literals differ";
        }
    }
}

/* ---------- code construction ---------- */

TEST(HufBuildCTable, SmallHistogramsGiveExactCanonicalCodes) {
    // counts {5, 2, 1, 1}: lengths 1, 2, 3, 3; the longest codes start at 0
    // and codes of one length rise with the symbol.
    std::vector<u32> count{5, 2, 1, 1};
    Built b = build(count, 3, 11);
    ASSERT_EQ(b.log, 3u);
    EXPECT_EQ(b.ct[1], (1ull << 63) | 1);  // "1"
    EXPECT_EQ(b.ct[2], (1ull << 62) | 2);  // "01"
    EXPECT_EQ(b.ct[3], 3u);                // "000"
    EXPECT_EQ(b.ct[4], (1ull << 61) | 3);  // "001"

    // Equal counts keep symbol order: the first symbol gets the short code.
    count = {7, 7, 7};
    b = build(count, 2, 11);
    ASSERT_EQ(b.log, 2u);
    EXPECT_EQ(nbBitsOf(b.ct.data(), 0), 1u);
    EXPECT_EQ(nbBitsOf(b.ct.data(), 1), 2u);
    EXPECT_EQ(nbBitsOf(b.ct.data(), 2), 2u);

    // Two symbols, whatever their counts: one bit each, "1" for the first.
    count = {0, 0, 1, 0, 1000};
    b = build(count, 4, 0);
    ASSERT_EQ(b.log, 1u);
    EXPECT_EQ(b.ct[3], 1u);                // symbol 2 (rarer): "0"
    EXPECT_EQ(b.ct[5], (1ull << 63) | 1);  // symbol 4: "1"
    EXPECT_EQ(b.ct[1], 0u);
}

TEST(HufBuildCTable, DepthLimitKeepsCompletePrefixCodes) {
    // Fibonacci counts make the unlimited tree as deep as it gets: 24 leaves
    // would need 23 bits.
    std::vector<u32> fib(24);
    fib[0] = fib[1] = 1;
    for (size_t i = 2; i < fib.size(); i++) fib[i] = fib[i - 1] + fib[i - 2];
    for (unsigned limit : {0u, 5u, 8u, 11u, 12u}) {
        SCOPED_TRACE(limit);
        Built const b = build(fib, 23, limit);
        ASSERT_FALSE(VEXA_isError(b.log));
        EXPECT_EQ(b.log, limit ? limit : 11u);
        expectCompleteCode(b.ct.data(), fib, 23, (u32)b.log);
        // The most frequent symbol keeps the shortest code.
        for (unsigned s = 0; s < 23; s++) EXPECT_GE(nbBitsOf(b.ct.data(), s), nbBitsOf(b.ct.data(), 23));
    }
    // Random histograms with wide count ranges, limited to every log that
    // can hold their symbols.
    std::mt19937 rng(7);
    for (int trial = 0; trial < 300; trial++) {
        unsigned const maxSymbolValue = 1 + rng() % 255;
        std::vector<u32> count(256, 0);
        unsigned present = 0;
        for (unsigned s = 0; s <= maxSymbolValue; s++) {
            if (rng() % 3 == 0) continue;
            count[s] = 1 + (u32)(std::exp2((rng() % 1700) / 100.0));  // 1 .. 2^17
            present++;
        }
        if (present < 2) {
            count[0] = count[maxSymbolValue] = 1;
            present = (unsigned)std::count_if(count.begin(), count.end(), [](u32 c) { return c != 0; });
        }
        unsigned minLog = 1;
        while ((1u << minLog) < present) minLog++;
        for (unsigned limit = std::max(minLog, 1u); limit <= 12; limit++) {
            SCOPED_TRACE(testing::Message() << "trial " << trial << " limit " << limit);
            Built const b = build(count, maxSymbolValue, limit);
            ASSERT_FALSE(VEXA_isError(b.log));
            ASSERT_LE(b.log, limit);
            expectCompleteCode(b.ct.data(), count, maxSymbolValue, (u32)b.log);
            if (HasFatalFailure()) return;
        }
    }
}

TEST(HufBuildCTable, Errors) {
    alignas(8) byte wk[HUF_BUILD_CTABLE_WORKSPACE_SIZE + 8];
    std::vector<HUF_CTable> ct(HUF_CTABLE_SIZE_U64);
    std::vector<u32> count(257, 3);
    EXPECT_VEXA_ERROR(HUF_buildCTable(ct.data(), count.data(), 255, 11, wk, HUF_BUILD_CTABLE_WORKSPACE_SIZE - 1),
                      workSpaceTooSmall);
    // The workspace is aligned first: a misaligned start needs more room.
    EXPECT_VEXA_ERROR(HUF_buildCTable(ct.data(), count.data(), 255, 11, wk + 1, HUF_BUILD_CTABLE_WORKSPACE_SIZE),
                      workSpaceTooSmall);
    EXPECT_EQ(HUF_buildCTable(ct.data(), count.data(), 255, 11, wk + 1, HUF_BUILD_CTABLE_WORKSPACE_SIZE + 3), 8u);
    EXPECT_VEXA_ERROR(HUF_buildCTable(ct.data(), count.data(), 256, 11, wk, sizeof wk), maxSymbolValueTooLarge);
    // Fewer than two symbols, or more symbols than the limit has codes:
    // refused instead of walking off the node arrays.
    std::vector<u32> none(256, 0), one(256, 0);
    one[9] = 40;
    EXPECT_VEXA_ERROR(HUF_buildCTable(ct.data(), none.data(), 255, 11, wk, sizeof wk), generic);
    EXPECT_VEXA_ERROR(HUF_buildCTable(ct.data(), one.data(), 255, 11, wk, sizeof wk), generic);
    EXPECT_VEXA_ERROR(HUF_buildCTable(ct.data(), count.data(), 255, 7, wk, sizeof wk), generic);
    EXPECT_EQ(HUF_buildCTable(ct.data(), count.data(), 127, 7, wk, sizeof wk), 7u);
    // A tree deeper than 12 with a limit above 12 ends above 12.
    std::vector<u32> fib(20);
    fib[0] = fib[1] = 1;
    for (size_t i = 2; i < fib.size(); i++) fib[i] = fib[i - 1] + fib[i - 2];
    EXPECT_VEXA_ERROR(HUF_buildCTable(ct.data(), fib.data(), 19, 16, wk, sizeof wk), generic);
    EXPECT_VEXA_ERROR(HUF_buildCTable(ct.data(), fib.data(), 19, 30, wk, sizeof wk), generic);
    // ... but a shallow tree under such a limit is fine.
    EXPECT_EQ(HUF_buildCTable(ct.data(), count.data(), 255, 16, wk, sizeof wk), 8u);
}

TEST(HufSortNodes, SortsDescendingAroundTheInsertionCutoff) {
    std::mt19937 rng(3);
    for (int size : {0, 1, 2, 8, 9, 10, 31, 200, 256}) {
        for (int trial = 0; trial < 20; trial++) {
            std::vector<HUF_Node> nodes(size + 2);
            for (int i = 0; i < size + 2; i++) nodes[i] = {(u32)(trial % 2 ? rng() % 5 : rng()), 0, (byte)i, 0};
            std::vector<HUF_Node> before = nodes;
            // Sorts nodes[1 .. size]; the guards at both ends stay put.
            if (size) HUF_sortNodes(nodes.data(), 1, size);
            EXPECT_EQ(nodes.front().symbol, 0);
            EXPECT_EQ(nodes.back().symbol, (byte)(size + 1));
            for (int i = 2; i <= size; i++) ASSERT_GE(nodes[i - 1].count, nodes[i].count) << size;
            auto key = [](const HUF_Node& n) { return ((u64)n.count << 8) | n.symbol; };
            std::vector<u64> a, b;
            for (int i = 1; i <= size; i++) a.push_back(key(before[i])), b.push_back(key(nodes[i]));
            std::sort(a.begin(), a.end());
            std::sort(b.begin(), b.end());
            EXPECT_EQ(a, b) << "not a permutation";
        }
    }
}

/* ---------- table descriptions ---------- */

// Every built table's description is read by both builders, carries the
// table's lengths as weights, and is one of the two forms.
TEST(HufWriteCTable, DescriptionsOfBuiltTablesReadBack) {
    int fseForms = 0, directForms = 0;
    std::vector<Hist> hists;
    for (Dist d : kDists)
        for (size_t n : {2, 7, 64, 300, 5000, 131072}) hists.push_back(histogram(makeData(d, n, (uint32_t)n)));
    // Small alphabets, whose few weights are not worth FSE coding.
    for (std::vector<u32> c : {std::vector<u32>{5, 2, 1, 1}, {9, 8, 7, 1, 1, 1, 1, 30, 2, 4},
                               {1, 2, 4, 8, 16, 32, 64, 128, 256, 512, 1, 3, 9, 27, 81, 243, 729, 3, 3, 3}}) {
        Hist h;
        std::copy(c.begin(), c.end(), h.count.begin());
        h.maxSymbolValue = (unsigned)c.size() - 1;
        hists.push_back(h);
    }
    for (const Hist& h : hists) {
        {
            SCOPED_TRACE(testing::Message() << "maxSymbolValue " << h.maxSymbolValue);
            if (std::count_if(h.count.begin(), h.count.end(), [](u32 c) { return c; }) < 2) continue;
            for (unsigned limit : {6u, 9u, 11u}) {
                Built const b = build(h.count, h.maxSymbolValue, limit);
                if (VEXA_isError(b.log)) {  // only when the limit cannot hold the symbols
                    EXPECT_GT((size_t)std::count_if(h.count.begin(), h.count.end(), [](u32 c) { return c; }),
                              (size_t)1 << limit);
                    continue;
                }
                size_t r;
                Bytes const desc = describe(b.ct.data(), h.maxSymbolValue, (u32)b.log, 300, &r);
                bool allEqual = true;
                for (unsigned s = 1; s < h.maxSymbolValue; s++)
                    allEqual &= nbBitsOf(b.ct.data(), s) == nbBitsOf(b.ct.data(), 0);
                if (allEqual && h.maxSymbolValue > 128) {
                    // Equal weights are not FSE-coded, and nibbles hold at
                    // most 128 weights (flat literals never get this far).
                    EXPECT_VEXA_ERROR(r, generic);
                    continue;
                }
                ASSERT_FALSE(VEXA_isError(r)) << VEXA_errorMessage(r);
                if (desc[0] < 128) {
                    fseForms++;
                    EXPECT_LT(desc[0], h.maxSymbolValue / 2);
                    EXPECT_EQ(desc.size(), desc[0] + 1u);
                } else {
                    directForms++;
                    EXPECT_EQ(desc[0], 127 + h.maxSymbolValue);
                    EXPECT_EQ(desc.size(), (h.maxSymbolValue + 1) / 2 + 1u);
                }
                expectWeightsMatch(desc, b.ct.data(), h.maxSymbolValue, (u32)b.log);
                DTables t;
                readDescription(desc.data(), desc.size(), &t);
            }
        }
    }
    EXPECT_GT(fseForms, 10);
    EXPECT_GT(directForms, 3);
}

// A table with the given lengths per symbol (not necessarily complete).
std::vector<HUF_CTable> tableOfLengths(const std::vector<u32>& lengths, u32 log) {
    std::vector<HUF_CTable> ct(HUF_CTABLE_SIZE_U64, 0);
    ct[0] = log;
    for (size_t s = 0; s < lengths.size(); s++) ct[1 + s] = lengths[s];
    return ct;
}

TEST(HufWriteCTable, DirectWeightsAndFallbacks) {
    alignas(8) byte wk[HUF_WRITE_CTABLE_WORKSPACE_SIZE + 8];
    Bytes out(300);
    // Four 2-bit codes: the three written weights are all 1, which the weight
    // encoder reports as a run (1): stored as nibbles.
    {
        auto ct = tableOfLengths({2, 2, 2, 2}, 2);
        ASSERT_EQ(HUF_fseEncodeWeights(out.data(), out.size(), Bytes{1, 1, 1}.data(), 3, wk), 1u);
        EXPECT_EQ(describe(ct.data(), 3, 2), (Bytes{0x82, 0x11, 0x10}));
    }
    // Lengths 1, 2, 3, 3 (weights 3, 2, 1; the last implied).
    {
        auto ct = tableOfLengths({1, 2, 3, 3}, 3);
        EXPECT_EQ(describe(ct.data(), 3, 3), (Bytes{0x82, 0x32, 0x10}));
        // Exactly (3 + 1) / 2 + 1 bytes of room are enough, one less is not.
        EXPECT_EQ(HUF_writeCTable(out.data(), 3, ct.data(), 3, 3, wk, HUF_WRITE_CTABLE_WORKSPACE_SIZE), 3u);
        EXPECT_VEXA_ERROR(HUF_writeCTable(out.data(), 2, ct.data(), 3, 3, wk, HUF_WRITE_CTABLE_WORKSPACE_SIZE),
                          dstSizeTooSmall);
        EXPECT_VEXA_ERROR(HUF_writeCTable(out.data(), 0, ct.data(), 3, 3, wk, HUF_WRITE_CTABLE_WORKSPACE_SIZE),
                          dstSizeTooSmall);
        // The workspace bound, at an aligned start and a misaligned one.
        EXPECT_VEXA_ERROR(HUF_writeCTable(out.data(), 300, ct.data(), 3, 3, wk, HUF_WRITE_CTABLE_WORKSPACE_SIZE - 1),
                          generic);
        EXPECT_VEXA_ERROR(HUF_writeCTable(out.data(), 300, ct.data(), 3, 3, wk + 2, HUF_WRITE_CTABLE_WORKSPACE_SIZE),
                          generic);
        EXPECT_EQ(HUF_writeCTable(out.data(), 300, ct.data(), 3, 3, wk + 2, HUF_WRITE_CTABLE_WORKSPACE_SIZE + 2), 3u);
        EXPECT_VEXA_ERROR(HUF_writeCTable(out.data(), 300, ct.data(), 256, 3, wk, sizeof wk),
                          maxSymbolValueTooLarge);
        // Lengths beyond the stated log, or a log above 12: not a table.
        EXPECT_VEXA_ERROR(HUF_writeCTable(out.data(), 300, ct.data(), 3, 2, wk, sizeof wk), generic);
        EXPECT_VEXA_ERROR(HUF_writeCTable(out.data(), 300, ct.data(), 3, 13, wk, sizeof wk), generic);
    }
    // Weights spread evenly over 0..12 compress badly: with 100 symbols they
    // are stored as nibbles; with 130 symbols nibbles cannot describe them.
    std::mt19937 rng(11);
    for (unsigned maxSymbolValue : {100u, 130u}) {
        SCOPED_TRACE(maxSymbolValue);
        std::vector<u32> lengths(maxSymbolValue + 1);
        for (auto& l : lengths) l = rng() % 13;  // length 0 (absent) .. 12
        auto ct = tableOfLengths(lengths, 12);
        Bytes weights(maxSymbolValue);
        for (unsigned s = 0; s < maxSymbolValue; s++) weights[s] = (byte)(lengths[s] ? 13 - lengths[s] : 0);
        size_t const fse = HUF_fseEncodeWeights(out.data(), out.size(), weights.data(), weights.size(), wk);
        ASSERT_FALSE(VEXA_isError(fse));
        ASSERT_TRUE(fse == 0 || fse >= maxSymbolValue / 2) << "sample compresses too well: " << fse;
        size_t r;
        Bytes const desc = describe(ct.data(), maxSymbolValue, 12, 300, &r);
        if (maxSymbolValue > 128) {
            EXPECT_VEXA_ERROR(r, generic);
            continue;
        }
        ASSERT_EQ(r, (maxSymbolValue + 1) / 2 + 1);
        EXPECT_EQ(desc[0], 127 + maxSymbolValue);
        for (unsigned s = 0; s < maxSymbolValue; s++)
            EXPECT_EQ(s % 2 ? desc[1 + s / 2] & 15 : desc[1 + s / 2] >> 4, weights[s]) << s;
    }
}

TEST(HufFseEncodeWeights, ReturnValues) {
    alignas(8) byte wk[HUF_WRITE_CTABLE_WORKSPACE_SIZE + 4];
    Bytes out(300);
    EXPECT_EQ(HUF_fseEncodeWeights(out.data(), out.size(), Bytes{4}.data(), 1, wk), 0u);
    EXPECT_EQ(HUF_fseEncodeWeights(out.data(), out.size(), Bytes{2, 2, 2, 2, 2}.data(), 5, wk), 1u);
    EXPECT_EQ(HUF_fseEncodeWeights(out.data(), out.size(), Bytes{1, 2, 3, 4, 5}.data(), 5, wk), 0u);  // all distinct
    EXPECT_VEXA_ERROR(HUF_fseEncodeWeights(out.data(), out.size(), Bytes{1, 1, 2}.data(), 3, wk + 1), generic);
}

/* ---------- streams ---------- */

// Fills the table of a data set with one code per byte value present.
Built tableFor(const Bytes& data, unsigned limit = 11) {
    Hist h = histogram(data);
    Built b = build(h.count, h.maxSymbolValue, limit);
    for (unsigned s = h.maxSymbolValue + 1; s < 256; s++) b.ct[1 + s] = 0;
    return b;
}

TEST(HufEncodeStream, HandCodedStream) {
    auto ct = tableOfLengths({1, 2, 3, 3}, 3);
    ct[1] |= 1ull << 63;  // "1"
    ct[2] |= 1ull << 62;  // "01"
    ct[4] |= 1ull << 61;  // "001" ("000" for symbol 2)
    Bytes const src{0, 1, 2, 3};
    for (int bmi2 : forms()) {
        Bytes out(16, 0xEE);
        auto enc = bmi2 ? HUF_encodeStream_bmi2 : HUF_encodeStream_default;
        // The first literal is coded last, right below the end mark.
        ASSERT_EQ(enc(out.data(), out.size(), src.data(), src.size(), ct.data()), 2u);
        EXPECT_EQ(out[0], 0x41);
        EXPECT_EQ(out[1], 0x03);
        // No literal: the end mark alone.
        ASSERT_EQ(enc(out.data(), out.size(), src.data(), 0, ct.data()), 1u);
        EXPECT_EQ(out[0], 0x01);
        // Eight bytes of room or less: nothing.
        EXPECT_EQ(enc(out.data(), 8, src.data(), src.size(), ct.data()), 0u);
    }
}

// The two forms give the same bytes and results at every capacity, in the
// unchecked (room for the worst case) and the clamped regime, and never
// write past the capacity (the buffers are exact-size heap copies).
TEST(HufEncodeStream, FormsAgreeAtEveryCapacity) {
    if (!VEXA_cpuHasBmi2()) GTEST_SKIP() << "no BMI2";
    std::mt19937 rng(5);
    for (Dist d : {Dist::skewed, Dist::text, Dist::allSymbols, Dist::twoSymbols}) {
        for (unsigned limit : {5u, 6u, 7u, 8u, 9u, 10u, 11u, 12u}) {
            for (size_t n : {1, 2, 3, 4, 5, 17, 100, 1001}) {
                SCOPED_TRACE(testing::Message() << distName(d) << " limit " << limit << " n " << n);
                Bytes const data = makeData(d, n, (uint32_t)(n * 31 + limit));
                Hist h = histogram(data);
                if (std::count_if(h.count.begin(), h.count.end(), [](u32 c) { return c; }) < 2) continue;
                Built b = tableFor(data, limit);
                if (VEXA_isError(b.log)) continue;
                size_t const full = n * b.log / 8 + 24;
                size_t fitted = 0;
                for (size_t cap = 0; cap <= full; cap += (cap < 40 || cap + 40 > full) ? 1 : 7) {
                    auto a = std::make_unique<byte[]>(cap + 1);
                    auto c = std::make_unique<byte[]>(cap + 1);
                    memset(a.get(), 0, cap + 1);
                    memset(c.get(), 0, cap + 1);
                    size_t const ra = HUF_encodeStream_default(a.get(), cap, data.data(), n, b.ct.data());
                    size_t const rc = HUF_encodeStream_bmi2(c.get(), cap, data.data(), n, b.ct.data());
                    ASSERT_EQ(ra, rc) << "cap " << cap;
                    ASSERT_EQ(memcmp(a.get(), c.get(), ra), 0) << "cap " << cap;
                    EXPECT_EQ(a[cap], 0) << "wrote past the capacity " << cap;
                    if (ra && !fitted) fitted = ra;
                    if (ra) {
                        EXPECT_EQ(ra, fitted) << "size changes with the room";
                    }
                    EXPECT_TRUE(ra == 0 || ra + 8 <= cap) << "a stream must stop short of the last 8 bytes";
                }
                ASSERT_GT(fitted, 0u);
                // And the stream decodes.
                Bytes stream(full);
                ASSERT_EQ(HUF_encodeStream_bmi2(stream.data(), full, data.data(), n, b.ct.data()), fitted);
                Bytes const desc = describe(b.ct.data(), h.maxSymbolValue, (u32)b.log);
                if (desc.empty() && b.log == 8 && h.maxSymbolValue == 255) continue;  // 256 equal lengths
                ASSERT_FALSE(desc.empty());
                DTables t;
                readDescription(desc.data(), desc.size(), &t);
                expectStreamsDecode(t, stream.data(), fitted, data, false);
            }
        }
    }
}

// Streams of nothing but the table's longest codes fill every group between
// stores to the brim: at every log, and with every count of codes left over
// before the first whole group, they must decode to their input.
TEST(HufEncodeStream, LongestCodesBackToBack) {
    std::vector<u32> fib(24);
    fib[0] = fib[1] = 1;
    for (size_t i = 2; i < fib.size(); i++) fib[i] = fib[i - 1] + fib[i - 2];
    for (unsigned limit = 5; limit <= 12; limit++) {
        Built const b = build(fib, 23, limit);
        ASSERT_EQ(b.log, limit);
        Bytes deepest;
        for (unsigned s = 0; s <= 23; s++)
            if (nbBitsOf(b.ct.data(), s) == limit) deepest.push_back((uint8_t)s);
        ASSERT_GE(deepest.size(), 2u);
        Bytes const desc = describe(b.ct.data(), 23, limit);
        ASSERT_FALSE(desc.empty());
        DTables t;
        readDescription(desc.data(), desc.size(), &t);
        for (size_t n = 1; n <= 40; n++) {
            SCOPED_TRACE(testing::Message() << "limit " << limit << " n " << n);
            Bytes data(n);
            for (size_t i = 0; i < n; i++) data[i] = deepest[i % deepest.size()];
            for (int bmi2 : forms()) {
                // Room for the worst case: the unclamped loop.
                Bytes stream(n * limit / 8 + 24);
                auto enc = bmi2 ? HUF_encodeStream_bmi2 : HUF_encodeStream_default;
                size_t const r = enc(stream.data(), stream.size(), data.data(), n, b.ct.data());
                ASSERT_EQ(r, (n * limit + 1 + 7) / 8);
                expectStreamsDecode(t, stream.data(), r, data, false);
            }
        }
    }
}

/* ---------- literal compression ---------- */

struct LitResult {
    size_t r = 0;
    Bytes out;
    std::vector<HUF_CTable> table = std::vector<HUF_CTable>(HUF_CTABLE_SIZE_U64, 0);
    VEXA_TableRepeatMode repeat = VEXA_repeat_none;
};

struct LitArgs {
    bool four = true;
    int preferRepeat = 0;
    int suspect = 0;
    int bmi2 = 0;
    size_t capacity = (size_t)-1;  // default: literals + 512
    const std::vector<HUF_CTable>* prevTable = nullptr;
    VEXA_TableRepeatMode prevRepeat = VEXA_repeat_none;
};

LitResult compressLiterals(const Bytes& data, const LitArgs& a) {
    LitResult res;
    if (a.prevTable) res.table = *a.prevTable;
    res.repeat = a.prevRepeat;
    size_t const cap = a.capacity == (size_t)-1 ? data.size() + 512 : a.capacity;
    res.out.assign(cap, 0);
    alignas(8) static byte wk[HUF_COMPRESS_LITERALS_WORKSPACE_SIZE];
    res.r = HUF_compressLiterals(res.out.data(), cap, data.data(), data.size(), a.four, wk, sizeof wk,
                                 res.table.data(), &res.repeat, a.preferRepeat, a.bmi2, a.suspect);
    if (!VEXA_isError(res.r) && res.r <= cap) res.out.resize(res.r);
    return res;
}

// Decodes a result of HUF_compressLiterals: a description (when a new
// table was made) and the streams; with the previous table's description
// when the previous table was used.
void expectLiteralsDecode(const LitResult& res, const Bytes& data, bool four, const Bytes& prevDesc = {}) {
    ASSERT_GT(res.r, 1u);
    DTables t;
    size_t descSize = 0;
    if (res.repeat == VEXA_repeat_none) {
        alignas(8) byte wk[HUF_DECODE_WORKSPACE_SIZE];
        HUF_DTable_reset(t.single.data());
        descSize = HUF_readSingleSymbolTable(t.single.data(), res.out.data(), res.out.size(), wk, sizeof wk, 0);
        ASSERT_FALSE(VEXA_isError(descSize));
        ASSERT_LT(descSize, res.out.size());
        readDescription(res.out.data(), descSize, &t);
    } else {
        ASSERT_FALSE(prevDesc.empty()) << "the previous table was used";
        readDescription(prevDesc.data(), prevDesc.size(), &t);
    }
    expectStreamsDecode(t, res.out.data() + descSize, res.out.size() - descSize, data, four);
}

TEST(HufCompressLiterals, RoundTripsThroughTheDecoder) {
    for (Dist d : kDists) {
        for (size_t n : kSizes) {
            for (bool four : {false, true}) {
                for (int bmi2 : forms()) {
                    SCOPED_TRACE(testing::Message() << distName(d) << " " << n << (four ? " four" : " one") << " bmi2 "
                                                    << bmi2);
                    Bytes const data = makeData(d, n, (uint32_t)n + 1);
                    LitArgs a;
                    a.four = four;
                    a.bmi2 = bmi2;
                    LitResult const res = compressLiterals(data, a);
                    ASSERT_FALSE(VEXA_isError(res.r)) << VEXA_errorMessage(res.r);
                    if (n == 0) {
                        EXPECT_EQ(res.r, 0u);
                        continue;
                    }
                    if (d == Dist::oneSymbol || n == 1) {
                        EXPECT_EQ(res.r, 1u);
                        EXPECT_EQ(res.out[0], data[0]);
                        continue;
                    }
                    // Big enough to pay for a description (all distinct
                    // below 257 for allSymbols).
                    bool const shouldCompress =
                        d != Dist::random && n >= 255 && !(d == Dist::allSymbols && n <= 256);
                    if (!shouldCompress) {
                        if (d == Dist::random && n >= 1024) {
                            EXPECT_EQ(res.r, 0u);
                        }
                        if (res.r <= 1) continue;
                    }
                    ASSERT_GT(res.r, 1u) << "compressible literals left raw";
                    EXPECT_LT(res.r, n - 1);
                    EXPECT_EQ(res.repeat, VEXA_repeat_none);
                    // The table handed back is the one used, and codes nothing
                    // beyond the largest symbol present.
                    Hist h = histogram(data);
                    expectCompleteCode(res.table.data(), h.count, h.maxSymbolValue, (u32)res.table[0]);
                    EXPECT_LE(res.table[0], 11u);
                    for (unsigned s = h.maxSymbolValue + 1; s < 256; s++) EXPECT_EQ(res.table[1 + s], 0u);
                    expectLiteralsDecode(res, data, four);
                    if (HasFatalFailure()) return;
                }
            }
        }
    }
}

TEST(HufCompressLiterals, TrivialResultsAndErrors) {
    Bytes const data = makeData(Dist::text, 1000, 1);
    LitArgs a;
    a.capacity = 0;
    EXPECT_EQ(compressLiterals(data, a).r, 0u);
    EXPECT_EQ(compressLiterals(Bytes{}, LitArgs{}).r, 0u);
    EXPECT_VEXA_ERROR(compressLiterals(Bytes(131073, 'a'), LitArgs{}).r, srcSizeWrong);
    // Nearly flat: largest count at most n / 128 + 4.
    Bytes flat(2560);
    for (size_t i = 0; i < flat.size(); i++) flat[i] = (uint8_t)(i * 7);
    flat[0] = flat[1] = 0;  // symbol 0: 12 of 2560, above nothing else, below 2560/128 + 4 = 24
    EXPECT_EQ(compressLiterals(flat, LitArgs{}).r, 0u);
    // The workspace bound.
    alignas(8) byte wk[HUF_COMPRESS_LITERALS_WORKSPACE_SIZE];
    std::vector<HUF_CTable> table(HUF_CTABLE_SIZE_U64);
    VEXA_TableRepeatMode repeat = VEXA_repeat_none;
    Bytes out(2000);
    EXPECT_VEXA_ERROR(HUF_compressLiterals(out.data(), out.size(), data.data(), data.size(), 1, wk, 1000,
                                           table.data(), &repeat, 0, 0, 0),
                      workSpaceTooSmall);
}

// Too little room: a description that does not fit is an error (the
// section then goes raw), streams that do not fit give 0; 8 bytes of room
// beyond the last stream are needed.
TEST(HufCompressLiterals, RoomTooSmall) {
    Bytes const data = makeData(Dist::text, 5000, 2);
    for (bool four : {false, true}) {
        SCOPED_TRACE(four);
        LitArgs a;
        a.four = four;
        size_t const full = compressLiterals(data, a).r;
        ASSERT_GT(full, 1u);
        for (size_t cap : {size_t(1), size_t(16), size_t(17)}) {
            a.capacity = cap;
            size_t const r = compressLiterals(data, a).r;
            EXPECT_TRUE(r == 0 || VEXA_getErrorCode(r) == VEXA_error_dstSizeTooSmall) << cap << ": " << r;
        }
        for (size_t cap : {full / 2, full + 7}) {
            a.capacity = cap;
            EXPECT_EQ(compressLiterals(data, a).r, 0u) << cap;
        }
        a.capacity = full + 8;
        EXPECT_EQ(compressLiterals(data, a).r, full);
    }
}

TEST(HufCompressStreams, FourStreamLimits) {
    // One bit per literal: each stream of 3 literals is one byte.
    auto ct = tableOfLengths({1, 1}, 1);
    ct[2] |= 1ull << 63;
    Bytes const lits12{0, 1, 1, 0, 0, 0, 1, 1, 1, 0, 1, 0};
    for (int bmi2 : forms()) {
        Bytes out(40, 0xEE);
        // 6 + 4 bytes, below 12 - 1.
        ASSERT_EQ(HUF_compressStreams(out.data(), out.data(), out.data() + 40, lits12.data(), 12, 1, ct.data(), bmi2),
                  10u);
        EXPECT_EQ(Bytes(out.begin(), out.begin() + 6), (Bytes{1, 0, 1, 0, 1, 0}));
        DTables t;
        Bytes const desc{0x80, 0x10};  // weights {1}, the second implied
        readDescription(desc.data(), desc.size(), &t);
        expectStreamsDecode(t, out.data(), 10, lits12, true);
        // 11 literals: not cut into four.
        EXPECT_EQ(HUF_compressStreams(out.data(), out.data(), out.data() + 40, lits12.data(), 11, 1, ct.data(), bmi2),
                  0u);
        // 17 bytes of room at least.
        EXPECT_EQ(HUF_compressStreams(out.data(), out.data(), out.data() + 16, lits12.data(), 12, 1, ct.data(), bmi2),
                  0u);
        // What was written before counts toward the total, which must stay
        // below the literal count less one.
        EXPECT_EQ(HUF_compressStreams(out.data(), out.data() + 1, out.data() + 40, lits12.data(), 12, 1, ct.data(),
                                      bmi2),
                  0u);
        // One stream: the end mark after 12 bits.
        ASSERT_EQ(HUF_compressStreams(out.data(), out.data(), out.data() + 40, lits12.data(), 12, 0, ct.data(), bmi2),
                  2u);
        expectStreamsDecode(t, out.data(), 2, lits12, false);
    }
}

// 40960 literals whose two 4096-byte samples hold largest counts summing to
// 68 are taken as incompressible without a full histogram; 69 is enough to
// look further, and the compressible middle is then coded.
TEST(HufCompressLiterals, SamplingOfSuspectedIncompressibleLiterals) {
    auto sample = [](uint32_t largest, uint32_t seed) {
        Bytes s(4096);
        for (size_t i = 0; i < s.size(); i++) s[i] = (uint8_t)(1 + i % 255);  // 16 or 17 of each
        // Symbol 1 (17 times) reaches `largest`, taken from the others.
        for (uint32_t i = 0, k = 0; k < largest - 17; i++)
            if (s[i] > 1 && s[i] < 100) s[i] = 1, k++;
        std::shuffle(s.begin(), s.end(), std::mt19937(seed));
        return s;
    };
    for (uint32_t second : {34u, 35u}) {
        Bytes data = sample(34, 1);
        Bytes const middle = makeData(Dist::twoSymbols, 40960 - 8192, 2);
        data.insert(data.end(), middle.begin(), middle.end());
        Bytes const tail = sample(second, 3);
        data.insert(data.end(), tail.begin(), tail.end());
        ASSERT_EQ(data.size(), 40960u);
        {
            unsigned m = 255;
            std::vector<u32> c(256);
            ASSERT_EQ(VEXA_histogramSimple(c.data(), &m, data.data(), 4096), 34u);
            ASSERT_EQ(VEXA_histogramSimple(c.data(), &m, data.data() + 40960 - 4096, 4096), second);
        }
        LitArgs a;
        a.suspect = 1;
        LitResult const res = compressLiterals(data, a);
        if (second == 34) {
            EXPECT_EQ(res.r, 0u);
            // Unsuspected, or one byte shorter: the full histogram is taken.
            a.suspect = 0;
            EXPECT_GT(compressLiterals(data, a).r, 1u);
            a.suspect = 1;
            Bytes shorter(data.begin() + 1, data.end());
            EXPECT_GT(compressLiterals(shorter, a).r, 1u);
        } else {
            expectLiteralsDecode(res, data, true);
        }
    }
}

// Table reuse: a previous table that lacks a present symbol is dropped; one
// that codes everything is reused when preferred or when it is about as
// good as a new table with its description.
TEST(HufCompressLiterals, PreviousTableReuse) {
    Bytes const first = makeData(Dist::text, 3000, 1);
    LitResult const base = compressLiterals(first, LitArgs{});
    ASSERT_GT(base.r, 1u);
    Bytes const prevDesc = describe(base.table.data(), histogram(first).maxSymbolValue, (u32)base.table[0]);
    ASSERT_FALSE(prevDesc.empty());

    // The same distribution again: the previous table is at least as good.
    Bytes const second = makeData(Dist::text, 3000, 2);
    LitArgs a;
    a.prevTable = &base.table;
    a.prevRepeat = VEXA_repeat_check;
    LitResult res = compressLiterals(second, a);
    EXPECT_EQ(res.repeat, VEXA_repeat_check);
    EXPECT_EQ(res.table, base.table);
    expectLiteralsDecode(res, second, true, prevDesc);

    // A symbol the previous table cannot code: a new table.
    Bytes third = second;
    third[100] = 0x01;
    res = compressLiterals(third, a);
    EXPECT_EQ(res.repeat, VEXA_repeat_none);
    EXPECT_NE(nbBitsOf(res.table.data(), 0x01), 0u);
    expectLiteralsDecode(res, third, true);
    // ... even when reuse is preferred.
    a.preferRepeat = 1;
    res = compressLiterals(third, a);
    EXPECT_EQ(res.repeat, VEXA_repeat_none);
    expectLiteralsDecode(res, third, true);

    // A table coding every byte value (as a dictionary's is), in mode valid.
    Bytes textAndAll = makeData(Dist::text, 20000, 4);
    for (int v = 0; v < 256; v++) textAndAll.push_back((uint8_t)v);
    Built const all = tableFor(textAndAll);
    ASSERT_EQ(all.log, 11u);
    Bytes const allDesc = describe(all.ct.data(), 255, 11);
    a = LitArgs{};
    a.prevTable = &all.ct;
    a.prevRepeat = VEXA_repeat_valid;
    // A very different distribution: a new table pays for its description.
    Bytes const skewed = makeData(Dist::skewed, 3000, 3);
    res = compressLiterals(skewed, a);
    EXPECT_EQ(res.repeat, VEXA_repeat_none);
    expectLiteralsDecode(res, skewed, true);
    // Preferred and valid: coded at once with it, without even looking at the
    // literals (one repeated byte is not noticed).
    a.preferRepeat = 1;
    for (const Bytes& lits : {second, Bytes(100, 'e')}) {
        res = compressLiterals(lits, a);
        EXPECT_EQ(res.repeat, VEXA_repeat_valid);
        EXPECT_EQ(res.table, all.ct);
        expectLiteralsDecode(res, lits, true, allDesc);
    }

    // So few literals that a description and 12 bytes outweigh them: without
    // a previous table nothing is gained, with one it is used.
    Bytes few(30);
    for (size_t i = 0; i < few.size(); i++) few[i] = (uint8_t)(i < 8 ? 'e' : 'a' + i % 26);
    {
        Built const b = tableFor(few);
        size_t const hSize = describe(b.ct.data(), histogram(few).maxSymbolValue, (u32)b.log).size();
        ASSERT_GE(hSize + 12, few.size());
    }
    a = LitArgs{};
    a.four = false;
    EXPECT_EQ(compressLiterals(few, a).r, 0u);
    a.prevTable = &all.ct;
    a.prevRepeat = VEXA_repeat_check;
    res = compressLiterals(few, a);
    EXPECT_EQ(res.repeat, VEXA_repeat_check);
    expectLiteralsDecode(res, few, false, allDesc);
}

}  // namespace
