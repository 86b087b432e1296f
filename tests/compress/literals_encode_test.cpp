// The literals section writer, checked through the decoder's literals
// section reader: every section must decode to exactly its literals, also
// across consecutive blocks that reuse the previous block's table.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "compress/hist.h"
#include "compress/huf_encode.h"
#include "format/cpu.h"
#include "format/decompress_internal.h"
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

// `drift` changes the text's word frequencies a little from block to block.
Bytes makeData(Dist d, size_t n, uint32_t seed, unsigned drift = 0) {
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
            std::fill(out.begin(), out.end(), (uint8_t)0x3C);
            break;
        case Dist::twoSymbols:
            for (auto& b : out) b = (rng() % 4) ? 'a' : 'z';
            break;
        case Dist::allSymbols: {
            std::geometric_distribution<int> g(0.03);
            for (size_t i = 0; i < n; i++) out[i] = i < 256 ? (uint8_t)i : (uint8_t)std::min(g(rng), 255);
            std::shuffle(out.begin(), out.end(), rng);
            break;
        }
        case Dist::text: {
            static const char* const words[] = {"the ",   "of ",     "and ",  "literal ", "stream ", "Huffman ",
                                                "table, ", "weight ", "code. ", "a ",        "is ",     "symbol\n"};
            std::string s;
            while (s.size() < n) s += words[(rng() % 12 + (rng() % 8 == 0 ? drift : 0)) % 12];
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

Bytes le(uint64_t v, size_t n) {
    Bytes out(n);
    for (size_t i = 0; i < n; i++) out[i] = (uint8_t)(v >> (8 * i));
    return out;
}

Bytes cat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

struct Header {
    unsigned type, sizeFormat, size;  // header bytes
    size_t litSize, compressedSize;
};

Header parseHeader(const Bytes& s) {
    Header h{};
    h.type = s[0] & 3;
    h.sizeFormat = (s[0] >> 2) & 3;
    uint64_t v = 0;
    for (size_t i = 0; i < std::min<size_t>(5, s.size()); i++) v |= (uint64_t)s[i] << (8 * i);
    if (h.type < 2) {
        h.size = h.sizeFormat == 1 ? 2 : h.sizeFormat == 3 ? 3 : 1;
        h.litSize = h.size == 1 ? (s[0] >> 3) : (size_t)((v & ((1ull << (8 * h.size)) - 1)) >> 4);
        return h;
    }
    h.size = h.sizeFormat < 2 ? 3 : h.sizeFormat + 2;
    unsigned const bits = h.sizeFormat < 2 ? 10 : h.sizeFormat == 2 ? 14 : 18;
    h.litSize = (size_t)((v >> 4) & ((1u << bits) - 1));
    h.compressedSize = (size_t)((v >> (4 + bits)) & ((1u << bits) - 1));
    return h;
}

struct Chain {
    std::unique_ptr<VEXA_DCtx> d;
    std::unique_ptr<VEXA_EntropyTables> prev, next;
    std::unique_ptr<byte[]> wk;
    int bmi2 = 0;
    Bytes dst;

    explicit Chain(int bmi2Form) : bmi2(bmi2Form) {
        d = std::make_unique<VEXA_DCtx>();
        memset((void*)d.get(), 0, sizeof *d);
        d->bmi2 = (u32)bmi2;
        // As at a frame begin without a dictionary.
        HUF_DTable_reset(d->entropy.hufTable);
        d->hufTablePtr = d->entropy.hufTable;
        d->litTableValid = 0;
        prev = std::make_unique<VEXA_EntropyTables>();
        next = std::make_unique<VEXA_EntropyTables>();
        memset((void*)prev.get(), 0, sizeof *prev);
        memset((void*)next.get(), 0x5A, sizeof *next);  // written before being read
        prev->hufRepeatMode = VEXA_repeat_none;
        // Past the 53 count entries the block compressor keeps for itself:
        // aligned to 4, not to 8.
        wk = std::make_unique<byte[]>(HUF_COMPRESS_LITERALS_WORKSPACE_SIZE + 4);
        dst.assign(VEXA_BLOCK_SIZE_MAX + 64, 0);
    }

    size_t compress(const Bytes& lits, VEXA_Strategy strategy, Bytes* section, int disable = 0,
                    size_t capacity = (size_t)-1, int suspect = 0) {
        size_t const cap = capacity == (size_t)-1 ? lits.size() + 16 : capacity;
        section->assign(cap, 0);
        size_t const r = VEXA_compressLiterals(prev.get(), next.get(), strategy, disable, section->data(), cap,
                                               lits.data(), lits.size(), wk.get() + 4,
                                               HUF_COMPRESS_LITERALS_WORKSPACE_SIZE, bmi2, suspect);
        if (!VEXA_isError(r) && r <= cap) section->resize(r);
        return r;
    }

    // The literals the decoder designates, split layout included.
    Bytes decodedLiterals() const {
        if (d->litBufferLocation != VEXA_litBuffer_split) return Bytes(d->litPtr, d->litPtr + d->litSize);
        Bytes out(d->litPtr, d->litBufferEnd);
        out.insert(out.end(), d->litExtraBuffer,
                   d->litExtraBuffer + (d->litSize - (size_t)(d->litBufferEnd - d->litPtr)));
        return out;
    }

    // Decodes a section followed by a few bytes of sequences section, as in a
    // block.
    void expectDecodes(const Bytes& section, const Bytes& lits) {
        Bytes const block = cat(section, Bytes(8, 0x11));
        size_t const r = VEXA_decodeLiterals(d.get(), block.data(), block.size(), dst.data(), VEXA_BLOCK_SIZE_MAX, 1);
        ASSERT_EQ(r, section.size()) << (VEXA_isError(r) ? VEXA_errorMessage(r) : "");
        ASSERT_EQ(d->litSize, lits.size());
        ASSERT_TRUE(decodedLiterals() == lits) << "decoded literals differ";
    }

    // What the block compressor does after a block emitted compressed.
    void carry() { memcpy((void*)prev.get(), next.get(), sizeof *prev); }

    // Starts both sides from a table that codes every byte value, as a
    // dictionary's does: mode valid on the encoder, the decoder's table
    // read from its description.
    void startWithFullTable() {
        Bytes lits = makeData(Dist::text, 20000, 77);
        for (int v = 0; v < 256; v++) lits.push_back((uint8_t)v);
        unsigned maxSymbolValue = 255;
        u32 count[256];
        VEXA_histogramSimple(count, &maxSymbolValue, lits.data(), lits.size());
        alignas(8) byte bwk[HUF_BUILD_CTABLE_WORKSPACE_SIZE];
        size_t const log = HUF_buildCTable(prev->hufCTable, count, 255, 11, bwk, sizeof bwk);
        ASSERT_EQ(log, 11u);
        prev->hufRepeatMode = VEXA_repeat_valid;
        Bytes desc(300);
        alignas(8) byte wwk[HUF_WRITE_CTABLE_WORKSPACE_SIZE];
        size_t const dSize = HUF_writeCTable(desc.data(), desc.size(), prev->hufCTable, 255, 11, wwk, sizeof wwk);
        ASSERT_FALSE(VEXA_isError(dSize));
        dictTable.assign(HUF_DTABLE_SIZE_U32, 0);
        HUF_DTable_reset(dictTable.data());
        alignas(8) byte dwk[HUF_DECODE_WORKSPACE_SIZE];
        ASSERT_EQ(HUF_readDoubleSymbolTable(dictTable.data(), desc.data(), dSize, dwk, sizeof dwk), dSize);
        d->hufTablePtr = dictTable.data();
        d->litTableValid = 1;
    }
    std::vector<HUF_DTable> dictTable;

    bool nextEqualsPrev() const {
        return next->hufRepeatMode == prev->hufRepeatMode &&
               memcmp(next->hufCTable, prev->hufCTable, sizeof prev->hufCTable) == 0;
    }
};

/* ---------- round trips ---------- */

TEST(LiteralsEncode, EverySectionDecodes) {
    for (int bmi2 : forms()) {
        for (VEXA_Strategy strategy : {VEXA_fast, VEXA_lazy, VEXA_btultra2}) {
            for (Dist dist : kDists) {
                for (size_t n : kSizes) {
                    SCOPED_TRACE(testing::Message() << distName(dist) << " " << n << " strategy " << strategy
                                                    << " bmi2 " << bmi2);
                    Chain c(bmi2);
                    Bytes const lits = makeData(dist, n, (uint32_t)(n * 3 + strategy));
                    Bytes section;
                    size_t const r = c.compress(lits, strategy, &section);
                    ASSERT_FALSE(VEXA_isError(r)) << VEXA_errorMessage(r);
                    c.expectDecodes(section, lits);
                    if (HasFatalFailure()) return;
                    Header const h = parseHeader(section);
                    EXPECT_EQ(h.litSize, n);
                    if (n <= 63) {
                        EXPECT_EQ(h.type, 0u) << "short literals are stored raw";
                    } else if (dist == Dist::oneSymbol) {
                        EXPECT_EQ(h.type, 1u);
                        EXPECT_EQ(section.size(), h.size + 1u);
                    } else if (dist == Dist::random) {
                        EXPECT_EQ(h.type, 0u);
                    } else if (n >= 1024 || dist == Dist::twoSymbols) {
                        EXPECT_EQ(h.type, 2u) << "compressible literals";
                    }
                    if (h.type == 0) {
                        EXPECT_EQ(section.size(), h.size + n);
                        EXPECT_TRUE(c.nextEqualsPrev());
                    }
                    if (h.type == 2) {
                        size_t const lhSize = 3 + (n >= 1024) + (n >= 16384);
                        EXPECT_EQ(h.size, lhSize);
                        EXPECT_EQ(h.sizeFormat, lhSize == 3 ? (n >= 256 ? 1u : 0u) : lhSize - 2);
                        EXPECT_EQ(h.compressedSize, section.size() - lhSize);
                        EXPECT_LT(section.size(), n);
                        EXPECT_EQ(c.next->hufRepeatMode, VEXA_repeat_check);
                        EXPECT_EQ(c.d->litTableValid, 1u);
                    }
                }
            }
        }
    }
}

// Consecutive blocks of slowly changing literals: each section is decoded
// by the same context in order, the encoder's next state carried into the
// previous one; repeat sections must use exactly the table the decoder
// still holds, across raw and run sections in between.
TEST(LiteralsEncode, ConsecutiveBlocksReuseTables) {
    struct Block {
        Dist dist;
        size_t size;
    };
    const Block blocks[] = {{Dist::text, 5000},     {Dist::text, 700},       {Dist::text, 300},
                            {Dist::oneSymbol, 100}, {Dist::text, 1000},      {Dist::random, 2000},
                            {Dist::text, 900},      {Dist::text, 20000},     {Dist::skewed, 800},
                            {Dist::text, 64},       {Dist::text, 40},        {Dist::text, 1024},
                            {Dist::text, 131072},   {Dist::twoSymbols, 600}, {Dist::text, 16384},
                            {Dist::text, 500}};
    for (int bmi2 : forms()) {
        for (VEXA_Strategy strategy : {VEXA_fast, VEXA_greedy, VEXA_lazy, VEXA_btultra}) {
            for (bool dictionary : {false, true}) {
                SCOPED_TRACE(testing::Message() << "strategy " << strategy << " bmi2 " << bmi2
                                                << (dictionary ? " with full table" : ""));
                Chain c(bmi2);
                if (dictionary) c.startWithFullTable();
                if (HasFatalFailure()) return;
                int seen[4] = {0, 0, 0, 0};
                unsigned i = 0;
                for (const Block& b : blocks) {
                    SCOPED_TRACE(testing::Message() << "block " << i);
                    Bytes const lits = makeData(b.dist, b.size, 1000 + i, i);
                    Bytes section;
                    size_t const r = c.compress(lits, strategy, &section);
                    ASSERT_FALSE(VEXA_isError(r)) << VEXA_errorMessage(r);
                    c.expectDecodes(section, lits);
                    if (HasFatalFailure()) return;
                    Header const h = parseHeader(section);
                    seen[h.type]++;
                    if (h.type != 2) {
                        // Repeat sections keep the table; raw and run
                        // sections restore it.
                        EXPECT_TRUE(c.nextEqualsPrev()) << "section type " << h.type;
                    }
                    c.carry();
                    i++;
                }
                EXPECT_GT(seen[2], 0) << "no new table";
                EXPECT_GT(seen[3], 0) << "no repeat section";
                EXPECT_GT(seen[0], 0);
                EXPECT_GT(seen[1], 0);
            }
        }
    }
}

/* ---------- exact sections ---------- */

TEST(LiteralsEncode, ExactShortSections) {
    Chain c(0);
    Bytes section;
    // 64 equal literals: a run with a 2-byte header; 63: raw, 2-byte header.
    ASSERT_EQ(c.compress(Bytes(64, 0x7E), VEXA_fast, &section), 3u);
    EXPECT_EQ(section, (Bytes{0x05, 0x04, 0x7E}));  // (64 << 4) + 5
    EXPECT_TRUE(c.nextEqualsPrev());
    c.expectDecodes(section, Bytes(64, 0x7E));
    ASSERT_EQ(c.compress(Bytes(63, 0x7E), VEXA_fast, &section), 65u);
    EXPECT_EQ(section, cat({0xF4, 0x03}, Bytes(63, 0x7E)));  // (63 << 4) + 4
    // Raw header sizes.
    ASSERT_EQ(c.compress(Bytes(31, 'q'), VEXA_lazy, &section), 32u);
    EXPECT_EQ(section[0], 31 << 3);
    Bytes const random5000 = makeData(Dist::random, 5000, 1);
    ASSERT_EQ(c.compress(random5000, VEXA_lazy, &section), 5003u);
    EXPECT_EQ(Bytes(section.begin(), section.begin() + 3), le((5000 << 4) + 12, 3));
    // Run header sizes.
    ASSERT_EQ(c.compress(Bytes(5000, 9), VEXA_lazy, &section), 4u);
    EXPECT_EQ(section, cat(le((5000 << 4) + 13, 3), {9}));
    c.expectDecodes(section, Bytes(5000, 9));

    // With a previous table in mode valid, runs from 7 literals: 1-byte header.
    c.startWithFullTable();
    ASSERT_EQ(c.compress(Bytes(7, 0xAB), VEXA_lazy, &section), 2u);
    EXPECT_EQ(section, (Bytes{(7 << 3) + 1, 0xAB}));
    c.expectDecodes(section, Bytes(7, 0xAB));
    ASSERT_EQ(c.compress(Bytes(6, 0xAB), VEXA_lazy, &section), 7u);
    EXPECT_EQ(section, cat({6 << 3}, Bytes(6, 0xAB)));
    // The fast strategies code short literals with a valid table without
    // counting them, so they do not see the run: a rare byte costs more
    // than it saves, and the section is raw.
    ASSERT_EQ(c.compress(Bytes(7, 0xAB), VEXA_fast, &section), 8u);
    EXPECT_EQ(section, cat({7 << 3}, Bytes(7, 0xAB)));
    // ... and even the fastest strategies code 7 varied literals with it.
    Bytes const seven{'t', 'h', 'e', ' ', 'a', 'n', 'd'};
    c.compress(seven, VEXA_fast, &section);
    EXPECT_EQ(parseHeader(section).type, 3u);
    c.expectDecodes(section, seven);
}

TEST(LiteralsEncode, StreamCountAndHeaderSize) {
    Bytes const lits = makeData(Dist::text, 300, 5);
    for (VEXA_Strategy strategy : {VEXA_fast, VEXA_lazy}) {
        SCOPED_TRACE(strategy);
        Bytes section;
        // Without a previous table: four streams, 3-byte header.
        {
            Chain c(0);
            c.compress(lits, strategy, &section);
            Header const h = parseHeader(section);
            EXPECT_EQ(h.type, 2u);
            EXPECT_EQ(h.sizeFormat, 1u);
            c.expectDecodes(section, lits);
        }
        // With a valid previous table: one stream below 1024 literals; the
        // fast strategies reuse the table outright.
        {
            Chain c(0);
            c.startWithFullTable();
            c.compress(lits, strategy, &section);
            Header const h = parseHeader(section);
            EXPECT_EQ(h.sizeFormat, 0u);
            EXPECT_EQ(h.size, 3u);
            if (strategy == VEXA_fast) {
                EXPECT_EQ(h.type, 3u);
            }
            c.expectDecodes(section, lits);
            // From 1024 on, the 4-byte header and four streams.
            Bytes const more = makeData(Dist::text, 1024, 6);
            c.compress(more, strategy, &section);
            EXPECT_EQ(parseHeader(section).sizeFormat, 2u);
            c.expectDecodes(section, more);
        }
    }
}

// Sampling: 40960 literals whose 4096-byte ends look flat are stored raw
// without looking at the middle, when the block hints at it.
TEST(LiteralsEncode, SuspectedIncompressibleLiteralsAreSampled) {
    Bytes lits(4096);
    for (size_t i = 0; i < 4096; i++) lits[i] = (uint8_t)(1 + i % 255);  // 17 of symbols 1..16
    Bytes const middle = makeData(Dist::twoSymbols, 40960 - 8192, 3);
    lits = cat(cat(lits, middle), Bytes(lits.begin(), lits.begin() + 4096));
    ASSERT_EQ(lits.size(), 40960u);
    Chain c(0);
    Bytes section;
    ASSERT_EQ(c.compress(lits, VEXA_fast, &section, 0, (size_t)-1, 1), 40963u);
    EXPECT_EQ(Bytes(section.begin(), section.begin() + 3), (Bytes{0x0C, 0x00, 0x0A}));  // (40960 << 4) + 12
    c.expectDecodes(section, lits);
    c.compress(lits, VEXA_fast, &section, 0, (size_t)-1, 0);
    EXPECT_EQ(parseHeader(section).type, 2u);
    c.expectDecodes(section, lits);
}

// The smallest gain depends on the strategy: (n >> 6) + 2 bytes, or
// (n >> (strategy - 1)) + 2 for the two ultra strategies.
TEST(LiteralsEncode, MinimumGainByStrategy) {
    Bytes lits;
    size_t hufSize = 0;
    for (int extra = 0; extra < 600 && !hufSize; extra += 8) {
        std::mt19937 rng(9);
        lits.assign(4096, 0);
        for (auto& b : lits) b = (uint8_t)rng();
        for (int i = 0; i < extra; i++) lits[(i * 2654435761u) % 4096] = 'A';
        Chain probe(0);
        Bytes section;
        probe.compress(lits, VEXA_btultra2, &section);
        if (parseHeader(section).type == 2 && section.size() - 4 >= 4096 - 66) hufSize = section.size() - 4;
    }
    ASSERT_NE(hufSize, 0u) << "no sample with a gain between the two minimums";
    ASSERT_LT(hufSize, 4096u - 18);
    for (VEXA_Strategy strategy : {VEXA_fast, VEXA_lazy, VEXA_btultra, VEXA_btultra2}) {
        SCOPED_TRACE(strategy);
        Chain c(0);
        Bytes section;
        c.compress(lits, strategy, &section);
        size_t const minGain = (4096 >> (strategy >= VEXA_btultra ? strategy - 1 : 6)) + 2;
        bool const huffman = hufSize < 4096 - minGain;
        EXPECT_EQ(parseHeader(section).type, huffman ? 2u : 0u);
        // A section left raw after a new table was made restores the
        // previous table.
        if (!huffman) {
            EXPECT_TRUE(c.nextEqualsPrev());
        }
        c.expectDecodes(section, lits);
    }
}

TEST(LiteralsEncode, DisabledAndErrors) {
    Bytes const lits = makeData(Dist::text, 2000, 8);
    Chain c(0);
    Bytes section;
    ASSERT_EQ(c.compress(lits, VEXA_lazy, &section, 1), 2002u);
    EXPECT_EQ(parseHeader(section).type, 0u);
    c.expectDecodes(section, lits);
    // A raw section needs its header and all literals.
    EXPECT_VEXA_ERROR(c.compress(lits, VEXA_lazy, &section, 1, 2001), dstSizeTooSmall);
    EXPECT_VEXA_ERROR(c.compress(Bytes(40, 1), VEXA_lazy, &section, 0, 40), dstSizeTooSmall);
    // Room below a Huffman header and one byte.
    EXPECT_VEXA_ERROR(c.compress(lits, VEXA_lazy, &section, 0, 4), dstSizeTooSmall);
    // Room for the header and a little: raw if it fits, else the error.
    EXPECT_VEXA_ERROR(c.compress(lits, VEXA_lazy, &section, 0, 50), dstSizeTooSmall);
    // Room for a run.
    ASSERT_EQ(c.compress(Bytes(2000, 3), VEXA_lazy, &section, 0, 5), 3u);
    EXPECT_EQ(section, cat(le((2000 << 4) + 5, 2), {3}));
}

TEST(LiteralsEncode, CompressionDisabledRule) {
    struct Case {
        int mode;
        VEXA_Strategy strategy;
        unsigned targetLength;
        int disabled;
    };
    const Case cases[] = {
        {2, VEXA_btultra2, 0, 1}, {2, VEXA_fast, 0, 1},  {1, VEXA_fast, 4, 0},   {0, VEXA_fast, 4, 1},
        {0, VEXA_fast, 0, 0},     {0, VEXA_dfast, 4, 0}, {0, VEXA_lazy, 64, 0},
    };
    for (const Case& k : cases) {
        VEXA_CCtxParams p;
        memset(&p, 0, sizeof p);
        p.literalCompressionMode = k.mode;
        p.cParams.strategy = k.strategy;
        p.cParams.targetLength = k.targetLength;
        EXPECT_EQ(VEXA_literalsCompressionDisabled(&p, k.strategy), k.disabled)
            << "mode " << k.mode << " strategy " << k.strategy << " targetLength " << k.targetLength;
    }
}

}  // namespace
