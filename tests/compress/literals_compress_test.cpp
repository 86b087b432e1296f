// Literals sections as the block compressor writes them, read back by the
// decoder's literals reader, block after block with the entropy states
// handed on as the block compressor hands them.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "compress/huf_encode.h"
#include "format/decompress_internal.h"
#include "format/error.h"
#include "support/literal_samples.h"
#include "vexa.h"

namespace {

using namespace vexatest;

unsigned errorOf(size_t r) { return VEXA_getErrorCode(r); }
#define EXPECT_VEXA_ERROR(result, name) EXPECT_EQ(errorOf(result), (unsigned)VEXA_error_##name) << "result " << (result)

Bytes le(uint64_t v, size_t n) {
    Bytes out(n);
    for (size_t i = 0; i < n; i++) out[i] = (uint8_t)(v >> (8 * i));
    return out;
}

Bytes cat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Raw section by the header rows: 1, 2 or 3 header bytes.
Bytes rawSection(const Bytes& lits) {
    size_t const n = lits.size();
    Bytes h = n <= 31 ? Bytes{(uint8_t)(n << 3)} : n <= 4095 ? le((n << 4) + 4, 2) : le((n << 4) + 12, 3);
    return cat(h, lits);
}

Bytes rleSection(size_t n, uint8_t v) {
    Bytes h = n <= 31 ? Bytes{(uint8_t)((n << 3) + 1)} : n <= 4095 ? le((n << 4) + 5, 2) : le((n << 4) + 13, 3);
    h.push_back(v);
    return h;
}

size_t minGain(size_t n, VEXA_Strategy s) { return (n >> (s >= VEXA_btultra ? s - 1 : 6)) + 2; }

// The header fields of a Huffman-coded section.
struct HufHeader {
    unsigned type, sizeFormat;
    size_t lhSize, litSize, cSize;
};

HufHeader parseHuf(const Bytes& s) {
    HufHeader h{};
    h.type = s[0] & 3;
    h.sizeFormat = (s[0] >> 2) & 3;
    Bytes v(s.begin(), s.begin() + (ptrdiff_t)std::min<size_t>(5, s.size()));
    v.resize(5, 0);
    uint32_t const w = (uint32_t)v[0] | (uint32_t)v[1] << 8 | (uint32_t)v[2] << 16 | (uint32_t)v[3] << 24;
    switch (h.sizeFormat) {
    case 0:
    case 1: h.lhSize = 3, h.litSize = (w >> 4) & 0x3FF, h.cSize = (w >> 14) & 0x3FF; break;
    case 2: h.lhSize = 4, h.litSize = (w >> 4) & 0x3FFF, h.cSize = w >> 18; break;
    default: h.lhSize = 5, h.litSize = (w >> 4) & 0x3FFFF, h.cSize = (w >> 22) + ((size_t)v[4] << 10); break;
    }
    return h;
}

struct Section {
    size_t result;
    Bytes bytes;
};

class LitSection : public ::testing::TestWithParam<int> {
protected:
    void SetUp() override {
        if (GetParam() && !VEXA_cpuHasBmi2()) GTEST_SKIP() << "no BMI2";
        prev = std::make_unique<VEXA_EntropyTables>();
        next = std::make_unique<VEXA_EntropyTables>();
        memset((void*)prev.get(), 0, sizeof *prev);
        memset((void*)next.get(), 0x5A, sizeof *next);  // whatever the last block left
        newFrame();
    }

    // A decoder at the begin of a frame without a dictionary.
    void newFrame() {
        d = std::make_unique<VEXA_DCtx>();
        memset((void*)d.get(), 0, sizeof *d);
        d->bmi2 = (u32)GetParam();
        HUF_DTable_reset(d->entropy.hufTable);
        d->hufTablePtr = d->entropy.hufTable;
        d->litTableValid = 0;
    }

    // The block compressor's workspace starts 4-aligned, not 8-aligned.
    Section compress(const Bytes& lits, VEXA_Strategy strategy, size_t cap, int suspect = 0, int disable = 0,
                     int bmi2 = -1) {
        HeapBuffer in(lits);
        HeapBuffer dst(cap);
        Section s;
        s.result = VEXA_compressLiterals(prev.get(), next.get(), strategy, disable, dst.data(), cap, in.data(),
                                         lits.size(), (byte*)ws.data() + 4, HUF_COMPRESS_LITERALS_WORKSPACE_SIZE,
                                         bmi2 < 0 ? GetParam() : bmi2, suspect);
        if (!VEXA_isError(s.result) && s.result <= cap) s.bytes = dst.bytes(s.result);
        return s;
    }

    Section compress(const Bytes& lits, VEXA_Strategy strategy = VEXA_fast) {
        return compress(lits, strategy, lits.size() + 64);
    }

    // Reads the section as the start of a block (padded to the 3 bytes a
    // block has at least) into an exact-size output of litSize bytes.
    void decodeAndCheck(const Bytes& section, const Bytes& lits) {
        Bytes block = section;
        while (block.size() < 3) block.push_back(0);
        HeapBuffer src(block);
        HeapBuffer dst(lits.size());
        size_t const r = VEXA_decodeLiterals(d.get(), src.data(), block.size(), dst.data(), lits.size(), 1);
        ASSERT_EQ(r, section.size()) << (VEXA_isError(r) ? VEXA_errorMessage(r) : "");
        ASSERT_EQ(d->litSize, lits.size());
        Bytes got;
        if (d->litBufferLocation == VEXA_litBuffer_split) {
            got.assign(d->litPtr, d->litBufferEnd);
            got.insert(got.end(), d->litExtraBuffer, d->litExtraBuffer + (lits.size() - got.size()));
        } else {
            got.assign(d->litPtr, d->litPtr + d->litSize);
        }
        ASSERT_TRUE(got == lits) << "literals differ";
    }

    bool nextEqualsPrev() const {
        return next->hufRepeatMode == prev->hufRepeatMode &&
               memcmp(next->hufCTable, prev->hufCTable, sizeof prev->hufCTable) == 0;
    }

    // Checks a section against the rules of its kind for the state it was
    // written in; returns its type.
    unsigned checkRules(const Section& s, const Bytes& lits, VEXA_Strategy strategy) {
        EXPECT_FALSE(VEXA_isError(s.result)) << VEXA_errorMessage(s.result);
        if (VEXA_isError(s.result)) return 99;
        size_t const n = lits.size();
        bool const valid = prev->hufRepeatMode == VEXA_repeat_valid;
        unsigned const type = s.bytes[0] & 3;
        if (n <= (valid ? 6u : 63u)) { EXPECT_EQ(type, 0u) << "short literals are stored raw"; }
        if (type == 0) {
            EXPECT_EQ(s.bytes, rawSection(lits));
            EXPECT_TRUE(nextEqualsPrev());
        } else if (type == 1) {
            EXPECT_EQ(s.bytes, rleSection(n, lits[0]));
            EXPECT_TRUE(nextEqualsPrev());
        } else {
            HufHeader const h = parseHuf(s.bytes);
            EXPECT_EQ(h.lhSize, 3u + (n >= 1024) + (n >= 16384));
            EXPECT_EQ(h.litSize, n);
            EXPECT_EQ(h.lhSize + h.cSize, s.bytes.size());
            EXPECT_LT(h.cSize, n - minGain(n, strategy));
            if (h.lhSize == 3) { EXPECT_EQ(h.sizeFormat, (n >= 256 && !valid) ? 1u : 0u); }
            if (type == 2) {
                EXPECT_EQ(next->hufRepeatMode, VEXA_repeat_check);
            } else {
                EXPECT_NE(prev->hufRepeatMode, VEXA_repeat_none);
                EXPECT_TRUE(nextEqualsPrev());
            }
        }
        return type;
    }

    // One block: compress, check, decode, hand the state on.
    unsigned block(const Bytes& lits, VEXA_Strategy strategy = VEXA_fast) {
        Section const s = compress(lits, strategy);
        unsigned const type = checkRules(s, lits, strategy);
        if (VEXA_isError(s.result)) return type;
        decodeAndCheck(s.bytes, lits);
        advance();
        return type;
    }

    void advance() { memcpy((void*)prev.get(), next.get(), sizeof *prev); }

    // A text table that codes every byte value, in both encoder and
    // decoder, marked valid as a dictionary's table is.
    void primeValidTable() {
        Bytes lits = makeLiterals(Dist::text, 16384, 77);
        for (unsigned v = 0; v < 256; v++) lits[v * 64] = (uint8_t)v;
        ASSERT_EQ(block(lits), 2u);
        prev->hufRepeatMode = VEXA_repeat_valid;
    }

    std::unique_ptr<VEXA_EntropyTables> prev, next;
    std::vector<u64> ws = std::vector<u64>(HUF_COMPRESS_LITERALS_WORKSPACE_SIZE / 8 + 1);
    std::unique_ptr<VEXA_DCtx> d;
};

INSTANTIATE_TEST_SUITE_P(Forms, LitSection, ::testing::Values(0, 1),
                         [](const auto& info) { return info.param ? "bmi2" : "default"; });

/* ---------- round trips ---------- */

TEST_P(LitSection, EveryDistributionAndSizeRoundTripsAcrossBlocks) {
    size_t const sizes[] = {0, 1, 6, 7, 63, 64, 255, 256, 1023, 1024, 16383, 16384, 40959, 40960, 131072};
    int seen[4] = {0, 0, 0, 0};
    for (Dist dist : {Dist::random, Dist::skewed, Dist::one, Dist::two, Dist::all256, Dist::text, Dist::fibonacci}) {
        for (size_t n : sizes) {
            for (VEXA_Strategy strategy : {VEXA_fast, VEXA_lazy2, VEXA_btultra2}) {
                SCOPED_TRACE(std::string(distName(dist)) + " " + std::to_string(n) + " strategy " +
                             std::to_string(strategy));
                memset((void*)prev.get(), 0, sizeof *prev);
                newFrame();
                // Two blocks of the same kind (the second may repeat the
                // table), then text.
                for (uint64_t seed : {1, 2, 3}) {
                    Bytes const lits = makeLiterals(seed == 3 ? Dist::text : dist, n, seed);
                    unsigned const type = block(lits, strategy);
                    ASSERT_LT(type, 4u);
                    seen[type]++;
                    if (dist == Dist::one && seed < 3 && n >= 64) { EXPECT_EQ(type, 1u); }
                    if (dist == Dist::random && seed < 3) { EXPECT_EQ(type, 0u); }
                }
            }
        }
    }
    for (int t = 0; t < 4; t++) EXPECT_GT(seen[t], 10) << "type " << t;
}

TEST_P(LitSection, DepthLimitedCodesRoundTrip) {
    // Fibonacci counts over 24 symbols want codes 23 bits long.
    Bytes const lits = makeLiterals(Dist::fibonacci, 121392, 1);
    Section const s = compress(lits);
    ASSERT_EQ(checkRules(s, lits, VEXA_fast), 2u);
    decodeAndCheck(s.bytes, lits);
    // The description is that of an 11-bit code.
    HufHeader const h = parseHuf(s.bytes);
    Bytes weights(256);
    u32 ranks[13], nbSymbols = 0, log = 0;
    std::vector<u8> wsd(HUF_DECODE_WORKSPACE_SIZE);
    HeapBuffer in(Bytes(s.bytes.begin() + (ptrdiff_t)h.lhSize, s.bytes.end()));
    ASSERT_FALSE(VEXA_isError(HUF_readWeights_default(weights.data(), ranks, &nbSymbols, &log, in.data(),
                                                      s.bytes.size() - h.lhSize, wsd.data(), wsd.size())));
    EXPECT_EQ(log, 11u);
    EXPECT_EQ(nbSymbols, 'A' + 24u);
}

TEST(LitSectionForms, DefaultAndBmi2WriteIdenticalSections) {
    if (!VEXA_cpuHasBmi2()) GTEST_SKIP() << "no BMI2";
    std::vector<u64> ws(HUF_COMPRESS_LITERALS_WORKSPACE_SIZE / 8);
    Bytes results[2];
    for (int bmi2 : {0, 1}) {
        auto prev = std::make_unique<VEXA_EntropyTables>();
        auto next = std::make_unique<VEXA_EntropyTables>();
        memset((void*)prev.get(), 0, sizeof *prev);
        for (Dist dist : {Dist::text, Dist::skewed, Dist::all256, Dist::fibonacci})
            for (size_t n : {100, 300, 1000, 5000, 20000, 131072})
                for (uint64_t seed : {1, 2}) {
                    Bytes const lits = makeLiterals(dist, n, seed);
                    Bytes dst(n + 64);
                    size_t const r = VEXA_compressLiterals(prev.get(), next.get(), VEXA_fast, 0, dst.data(),
                                                           dst.size(), lits.data(), n, ws.data(),
                                                           HUF_COMPRESS_LITERALS_WORKSPACE_SIZE, bmi2, 0);
                    ASSERT_FALSE(VEXA_isError(r));
                    results[bmi2].insert(results[bmi2].end(), dst.begin(), dst.begin() + (ptrdiff_t)r);
                    memcpy((void*)prev.get(), next.get(), sizeof *prev);
                }
    }
    EXPECT_TRUE(results[0] == results[1]);
}

/* ---------- choice of section ---------- */

TEST_P(LitSection, RunsAndShortLiterals) {
    Section s = compress(Bytes(64, 'q'));
    EXPECT_EQ(s.bytes, (Bytes{0x05, 0x04, 'q'}));  // (64 << 4) + 5
    EXPECT_TRUE(nextEqualsPrev());
    decodeAndCheck(s.bytes, Bytes(64, 'q'));

    s = compress(Bytes(63, 'q'));
    EXPECT_EQ(s.bytes, cat({0xF4, 0x03}, Bytes(63, 'q')));  // (63 << 4) + 4
    decodeAndCheck(s.bytes, Bytes(63, 'q'));

    s = compress(Bytes(5000, 'q'));
    EXPECT_EQ(s.bytes, (Bytes{0x8D, 0x38, 0x01, 'q'}));  // (5000 << 4) + 13
    decodeAndCheck(s.bytes, Bytes(5000, 'q'));

    // With a valid previous table only 6 literals or fewer stay raw.
    prev->hufRepeatMode = VEXA_repeat_valid;
    s = compress(Bytes(7, 'q'));
    EXPECT_EQ(s.bytes, (Bytes{0x39, 'q'}));  // (7 << 3) + 1
    EXPECT_TRUE(nextEqualsPrev());
    s = compress(Bytes(6, 'q'));
    EXPECT_EQ(s.bytes, cat({0x30}, Bytes(6, 'q')));
    EXPECT_TRUE(nextEqualsPrev());
}

TEST_P(LitSection, DisabledCompressionIsRaw) {
    Bytes const lits = makeLiterals(Dist::text, 2000, 1);
    Section const s = compress(lits, VEXA_fast, 4000, 0, 1);
    EXPECT_EQ(s.bytes, rawSection(lits));
    EXPECT_TRUE(nextEqualsPrev());
    decodeAndCheck(s.bytes, lits);
}

TEST_P(LitSection, OneStreamWithAValidTableFourWithout) {
    Bytes const lits = makeLiterals(Dist::text, 300, 5);
    // No previous table: a new one, four streams, 3-byte header.
    Section s = compress(lits);
    HufHeader h = parseHuf(s.bytes);
    EXPECT_EQ(h.type, 2u);
    EXPECT_EQ(h.sizeFormat, 1u);
    EXPECT_EQ(h.lhSize, 3u);
    decodeAndCheck(s.bytes, lits);

    newFrame();
    memset((void*)prev.get(), 0, sizeof *prev);
    primeValidTable();
    for (VEXA_Strategy strategy : {VEXA_fast, VEXA_lazy2}) {
        SCOPED_TRACE(strategy);
        s = compress(lits, strategy);
        h = parseHuf(s.bytes);
        EXPECT_EQ(h.sizeFormat, 0u);  // one stream
        EXPECT_EQ(h.lhSize, 3u);
        // The fast strategies take the valid table without a look at the
        // histogram.
        if (strategy == VEXA_fast) { EXPECT_EQ(h.type, 3u); }
        checkRules(s, lits, strategy);
        decodeAndCheck(s.bytes, lits);
        memcpy((void*)next.get(), prev.get(), sizeof *prev);  // the next block starts from the same state
    }
}

TEST_P(LitSection, CheckedTableIsReusedOnlyWhenItCodesEverySymbol) {
    Bytes const first = makeLiterals(Dist::text, 4000, 1);
    ASSERT_EQ(block(first), 2u);
    ASSERT_EQ(prev->hufRepeatMode, VEXA_repeat_check);
    // Same symbols, fast strategy, at most 1024 literals: the previous table.
    Bytes const sub(first.begin() + 100, first.begin() + 1100);
    EXPECT_EQ(block(Bytes(sub.begin(), sub.begin() + 1000)), 3u);
    // One byte value the table lacks: a new table.
    Bytes withNew(sub.begin(), sub.begin() + 1000);
    withNew[500] = 0xC3;
    EXPECT_EQ(block(withNew), 2u);
    // And the one after may use that table.
    Bytes again = withNew;
    std::reverse(again.begin(), again.end());
    EXPECT_EQ(block(again), 3u);
}

TEST_P(LitSection, FastStrategiesPreferTheTableUpTo1024Literals) {
    // A text table, then literals of two of its letters: a new table would
    // pay for itself, but the fast strategies reuse the old one blindly up
    // to 1024 literals.
    ASSERT_EQ(block(makeLiterals(Dist::text, 4000, 1)), 2u);
    auto const saved = std::make_unique<VEXA_EntropyTables>(*prev);
    SampleRng rng(3);
    struct Case {
        size_t n;
        VEXA_Strategy strategy;
        unsigned type;
    } const cases[] = {{1024, VEXA_fast, 3}, {1024, VEXA_greedy, 3}, {1025, VEXA_fast, 2},
                       {1024, VEXA_lazy, 2}, {300, VEXA_dfast, 3}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.n) + " strategy " + std::to_string(c.strategy));
        Bytes lits(c.n);
        for (auto& b : lits) b = rng.below(16) ? 'e' : 't';
        memcpy((void*)prev.get(), saved.get(), sizeof *prev);
        Section const s = compress(lits, c.strategy);
        EXPECT_EQ(checkRules(s, lits, c.strategy), c.type);
        decodeAndCheck(s.bytes, lits);
        if (c.type == 2) {  // the decoder now holds the new table: start over
            newFrame();
            memcpy((void*)prev.get(), saved.get(), sizeof *prev);
            prev->hufRepeatMode = VEXA_repeat_none;
            Section const again = compress(makeLiterals(Dist::text, 4000, 1), VEXA_fast);
            decodeAndCheck(again.bytes, makeLiterals(Dist::text, 4000, 1));
            ASSERT_EQ(memcmp(next->hufCTable, saved->hufCTable, sizeof saved->hufCTable), 0);
        }
    }
}

TEST_P(LitSection, CodesOfAnEarlierTableAboveTheLastSymbolAreNotReused) {
    // Every byte value, then text (largest symbol 'z'), then text with one
    // byte above 'z': the text table has no code for it, whatever an
    // earlier table left in the workspace.
    ASSERT_EQ(block(makeLiterals(Dist::all256, 8000, 1)), 2u);
    ASSERT_EQ(block(makeLiterals(Dist::text, 8000, 2)), 2u);
    Bytes lits = makeLiterals(Dist::text, 1000, 3);
    lits[400] = 0xF0;
    EXPECT_EQ(block(lits), 2u);
}

TEST_P(LitSection, SampledEndsDecideForLargeSuspectLiterals) {
    // Two symbols in the middle; the first and last 4096 bytes spread over
    // every byte value, with the given largest counts.
    auto make = [](size_t n, unsigned largestBegin, unsigned largestEnd) {
        SampleRng rng(21);
        Bytes src(n);
        for (auto& b : src) b = rng.below(8) ? 'e' : 't';
        auto fillEnd = [&](size_t at, unsigned largest) {
            Bytes part(largest, 0);
            for (unsigned v = 1; part.size() < 4096; v = v % 255 + 1) part.push_back((uint8_t)v);
            for (size_t i = part.size(); i > 1; i--) std::swap(part[i - 1], part[rng.next() % i]);
            std::copy(part.begin(), part.end(), src.begin() + (ptrdiff_t)at);
        };
        fillEnd(0, largestBegin);
        fillEnd(n - 4096, largestEnd);
        return src;
    };
    struct Case {
        size_t n;
        unsigned a, b;
        int suspect;
        unsigned type;
    } const cases[] = {
        {40960, 34, 34, 1, 0},  // 68: raw without a full histogram
        {40960, 16, 52, 1, 0},
        {40960, 35, 34, 1, 2},  // 69: the full histogram finds the middle
        {40960, 34, 34, 0, 2},  // not suspected: no sampling
        {40959, 34, 34, 1, 2},  // too short for sampling
        {131072, 20, 20, 1, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.n) + " " + std::to_string(c.a) + "+" + std::to_string(c.b));
        Bytes const lits = make(c.n, c.a, c.b);
        Section const s = compress(lits, VEXA_fast, c.n + 64, c.suspect);
        ASSERT_EQ(checkRules(s, lits, VEXA_fast), c.type);
        decodeAndCheck(s.bytes, lits);
    }
}

TEST_P(LitSection, WeightsStoredAsNibblesOrRawBeyond128Symbols) {
    // Three symbols 0, 1, 2 with distinct weights: nibbles, header 127 + 2.
    SampleRng rng(4);
    Bytes lits(200);
    for (auto& b : lits) b = rng.below(4) == 0 ? (uint8_t)(1 + rng.below(2)) : 0;
    Section s = compress(lits);
    ASSERT_EQ(checkRules(s, lits, VEXA_fast), 2u);
    EXPECT_EQ(s.bytes[3], 0x81);
    decodeAndCheck(s.bytes, lits);

    // Symbols 0..191 four times and 192 256 times: 8-bit codes for all but
    // the last, so the sent weights are all equal and too many for nibbles.
    lits.clear();
    for (unsigned v = 0; v < 192; v++) lits.insert(lits.end(), 4, (uint8_t)v);
    lits.insert(lits.end(), 256, (uint8_t)192);
    for (size_t i = lits.size(); i > 1; i--) std::swap(lits[i - 1], lits[rng.next() % i]);
    s = compress(lits);
    EXPECT_EQ(s.bytes, rawSection(lits));
    EXPECT_TRUE(nextEqualsPrev());
    decodeAndCheck(s.bytes, lits);
}

// Literals of n bytes whose new-table Huffman payload is between lo and hi
// bytes, from a mix of four letters and random bytes; other seeds are tried
// only near the random share that comes close.
Bytes findPayloadSize(size_t n, size_t lo, size_t hi) {
    std::vector<u64> ws(HUF_COMPRESS_LITERALS_WORKSPACE_SIZE / 8);
    std::vector<HUF_CTable> table(HUF_CTABLE_SIZE_U64);
    auto sample = [&](unsigned permille, uint64_t seed, size_t* size) {
        SampleRng rng(seed);
        Bytes b(n);
        for (auto& v : b) v = rng.below(1000) < permille ? (uint8_t)rng.next() : (uint8_t)('a' + rng.below(4));
        Bytes dst(2 * n);
        VEXA_TableRepeatMode repeat = VEXA_repeat_none;
        size_t const r = HUF_compressLiterals(dst.data(), dst.size(), b.data(), n, n >= 256, ws.data(),
                                              HUF_COMPRESS_LITERALS_WORKSPACE_SIZE, table.data(), &repeat, 0, 0, 0);
        *size = VEXA_isError(r) ? 0 : r;
        return b;
    };
    for (unsigned permille = 500; permille < 1000; permille++) {
        size_t size;
        Bytes b = sample(permille, 1, &size);
        if (size >= lo && size <= hi) return b;
        if (size + 3 * (hi - lo) + 16 < lo || size > hi + 3 * (hi - lo) + 16) continue;
        for (uint64_t seed = 2; seed < 30; seed++) {
            b = sample(permille, seed, &size);
            if (size >= lo && size <= hi) return b;
        }
    }
    return {};
}

TEST_P(LitSection, MinimumGainDependsOnTheStrategy) {
    // 16384 literals: the payload must stay below 16384 - 258 for the fast
    // and lazy strategies, 16384 - 130 for btultra, 16384 - 66 for btultra2.
    struct Case {
        size_t lo, hi;
        unsigned fast, btultra, btultra2;
    } const cases[] = {{16126, 16253, 0, 2, 2}, {16254, 16317, 0, 0, 2}, {16000, 16125, 2, 2, 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lo);
        Bytes const lits = findPayloadSize(16384, c.lo, c.hi);
        ASSERT_FALSE(lits.empty()) << "no sample found";
        unsigned const expect[3] = {c.fast, c.btultra, c.btultra2};
        int i = 0;
        for (VEXA_Strategy strategy : {VEXA_fast, VEXA_btultra, VEXA_btultra2}) {
            memset((void*)prev.get(), 0, sizeof *prev);
            newFrame();
            Section const s = compress(lits, strategy);
            EXPECT_EQ(checkRules(s, lits, strategy), expect[i++]) << "strategy " << strategy;
            decodeAndCheck(s.bytes, lits);
        }
    }
}

TEST_P(LitSection, StreamsThatDoNotFitTheRoomMakeTheSectionRaw) {
    // 300 literals whose payload (292 or 293 bytes) passes the minimum gain
    // but cannot keep the stream writer's 8 spare bytes within 302.
    Bytes const lits = findPayloadSize(300, 292, 293);
    ASSERT_FALSE(lits.empty()) << "no sample found";
    Section const full = compress(lits, VEXA_fast, 400);
    ASSERT_EQ(checkRules(full, lits, VEXA_fast), 2u);
    Section const raw = compress(lits, VEXA_fast, 302);
    EXPECT_EQ(raw.bytes, rawSection(lits));
    EXPECT_TRUE(nextEqualsPrev());
    decodeAndCheck(raw.bytes, lits);
    // Below the raw size nothing fits: a clean error.
    EXPECT_VEXA_ERROR(compress(lits, VEXA_fast, 301).result, dstSizeTooSmall);
}

TEST_P(LitSection, EveryRoomGivesASectionOrAnError) {
    struct Case {
        Dist d;
        size_t n;
    } const cases[] = {{Dist::text, 100}, {Dist::text, 300}, {Dist::skewed, 1500}, {Dist::all256, 2000},
                       {Dist::one, 5000}, {Dist::random, 400}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(distName(c.d)) + std::to_string(c.n));
        Bytes const lits = makeLiterals(c.d, c.n, 9);
        size_t const rawSize = rawSection(lits).size();
        memset((void*)prev.get(), 0, sizeof *prev);
        Section const best = compress(lits, VEXA_fast, c.n + 64);
        ASSERT_FALSE(VEXA_isError(best.result));
        for (size_t cap = 0; cap <= rawSize + 16; cap++) {
            memset((void*)prev.get(), 0, sizeof *prev);
            newFrame();
            Section const s = compress(lits, VEXA_fast, cap);
            if (VEXA_isError(s.result)) {
                EXPECT_VEXA_ERROR(s.result, dstSizeTooSmall);
                ASSERT_LT(cap, rawSize) << "the raw section fits";
                continue;
            }
            ASSERT_LE(s.result, cap);
            checkRules(s, lits, VEXA_fast);
            decodeAndCheck(s.bytes, lits);
            if (cap >= best.result + 9) { EXPECT_EQ(s.bytes, best.bytes) << cap; }
        }
    }
}

TEST_P(LitSection, LongLiteralsUseTheLargerHeaders) {
    // 16383 and 16384 literals sit on the 4- and 5-byte header boundary,
    // 1023 and 1024 on the 3- and 4-byte one.
    for (size_t n : {1023u, 1024u, 16383u, 16384u, 131072u}) {
        SCOPED_TRACE(n);
        memset((void*)prev.get(), 0, sizeof *prev);
        newFrame();
        Bytes const lits = makeLiterals(Dist::text, n, 3);
        Section const s = compress(lits);
        ASSERT_EQ(checkRules(s, lits, VEXA_fast), 2u);
        HufHeader const h = parseHuf(s.bytes);
        EXPECT_EQ(h.sizeFormat, n < 1024 ? 1u : n < 16384 ? 2u : 3u);
        decodeAndCheck(s.bytes, lits);
    }
}

/* ---------- raw writer ---------- */

TEST(LitSectionRaw, HeadersAndRoom) {
    for (size_t n : {0u, 1u, 31u, 32u, 4095u, 4096u, 131072u}) {
        SCOPED_TRACE(n);
        Bytes const lits = makeLiterals(Dist::random, n, 1);
        Bytes const expect = rawSection(lits);
        HeapBuffer in(lits);
        HeapBuffer exact(expect.size());
        ASSERT_EQ(VEXA_writeRawLiterals(exact.data(), expect.size(), in.data(), n), expect.size());
        EXPECT_EQ(exact.bytes(expect.size()), expect);
        HeapBuffer shortBy1(expect.size() - 1);
        EXPECT_VEXA_ERROR(VEXA_writeRawLiterals(shortBy1.data(), expect.size() - 1, in.data(), n), dstSizeTooSmall);
    }
}

TEST_P(LitSection, TooLittleRoomForAHeader) {
    Bytes const lits = makeLiterals(Dist::text, 100, 1);
    EXPECT_VEXA_ERROR(compress(lits, VEXA_fast, 3).result, dstSizeTooSmall);
    EXPECT_VEXA_ERROR(compress(Bytes(50, 'a'), VEXA_fast, 50).result, dstSizeTooSmall);  // raw, one byte short
    Section const s = compress(Bytes(100, 'a'), VEXA_fast, 4);
    EXPECT_EQ(s.bytes, (Bytes{0x45, 0x06, 'a'}));  // RLE fits where the header check passes
}

}  // namespace
