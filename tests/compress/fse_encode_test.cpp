#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "compress/fse_encode.h"
#include "format/bitreader.h"
#include "format/cpu.h"
#include "format/error.h"
#include "format/fse_decode.h"
#include "support/bitwriter.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Norm = std::vector<i16>;
using Counts = std::vector<u32>;

struct Rng {
    uint64_t s;
    explicit Rng(uint64_t seed) : s(seed) {}
    uint64_t next() {
        uint64_t z = (s += 0x9E3779B97F4A7C15ULL);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        return z ^ (z >> 31);
    }
    unsigned below(unsigned n) { return (unsigned)(next() % n); }
};

unsigned errorOf(size_t r) { return VEXA_getErrorCode(r); }

// Exact-size heap block: ASan reports any access outside it.
struct HeapBuffer {
    std::unique_ptr<uint8_t[]> p;
    size_t size;
    explicit HeapBuffer(size_t n) : p(new uint8_t[n ? n : 1]), size(n) { memset(p.get(), 0xCD, size); }
    uint8_t* data() { return p.get(); }
    Bytes bytes(size_t n) const { return Bytes(p.get(), p.get() + n); }
};

size_t total(const Counts& c) {
    size_t t = 0;
    for (u32 v : c) t += v;
    return t;
}

unsigned lastPresent(const Counts& c) {
    unsigned m = 0;
    for (unsigned s = 0; s < c.size(); s++)
        if (c[s]) m = s;
    return m;
}

struct Normalized {
    size_t result;
    Norm norm;
};

Normalized normalize(const Counts& count, unsigned tableLog, unsigned useLowProb) {
    Normalized n{0, Norm(count.size(), 0x7777)};
    n.result = FSE_normalizeCount(n.norm.data(), tableLog, count.data(), total(count), (unsigned)count.size() - 1,
                                  useLowProb);
    return n;
}

struct Written {
    size_t result;
    Bytes bytes;
};

Written writeNCount(const Norm& norm, unsigned tableLog, size_t capacity) {
    HeapBuffer out(capacity);
    size_t const r = FSE_writeNCount(out.data(), capacity, norm.data(), (unsigned)norm.size() - 1, tableLog);
    return {r, VEXA_isError(r) ? Bytes() : out.bytes(r)};
}

size_t ncountBound(const Norm& norm, unsigned tableLog) {
    return FSE_NCOUNTBOUND((size_t)norm.size() - 1, (size_t)tableLog);
}

struct ReadBack {
    size_t result;
    u32 maxSymbol;
    u32 tableLog;
    Norm norm;
};

ReadBack readNCount(const Bytes& header, u32 limit) {
    HeapBuffer in(header.size());
    if (!header.empty()) memcpy(in.data(), header.data(), header.size());
    ReadBack r{0, limit, 0, Norm(limit + 1, 0x5A5A)};
    r.result = FSE_readNCount(r.norm.data(), &r.maxSymbol, &r.tableLog, in.data(), header.size());
    return r;
}

std::vector<u32> buildCTable(const Norm& norm, unsigned tableLog) {
    unsigned const msv = (unsigned)norm.size() - 1;
    std::vector<u32> ct(FSE_CTABLE_SIZE_U32(tableLog, msv), 0xDEADBEEF);
    HeapBuffer ws(FSE_BUILD_CTABLE_WORKSPACE_NEED(msv, tableLog));
    size_t const r = FSE_buildCTable(ct.data(), norm.data(), msv, tableLog, ws.data(), ws.size);
    EXPECT_EQ(r, 0u) << VEXA_errorMessage(r);
    return ct;
}

Written encode(const Bytes& src, const std::vector<u32>& ct, size_t capacity, unsigned fast) {
    HeapBuffer in(src.size());
    if (!src.empty()) memcpy(in.data(), src.data(), src.size());
    HeapBuffer out(capacity);
    size_t const r = FSE_encodeWithCTable(out.data(), capacity, in.data(), src.size(), ct.data(), fast);
    return {r, out.bytes(VEXA_isError(r) ? 0 : r)};
}

size_t generousCapacity(size_t n) { return n * 2 + 16; }

// The test's own two-state byte decoder over the format's byte table and
// bit reader: state 1 is read first and decodes position 0, the states
// alternate, and the last two symbols come from the states without a read.
struct Decoded {
    Bytes out;
    bool endedExactly;
};

Decoded decodeTwoStates(const Bytes& stream, const Norm& norm, unsigned tableLog, size_t n) {
    unsigned const msv = (unsigned)norm.size() - 1;
    std::vector<u32> dt(FSE_DTABLE_SIZE_U32(tableLog));
    std::vector<u16> ws(((1u << tableLog) + 2 * (msv + 1) + 8) / 2 + 1);
    size_t const built =
        FSE_buildByteDTable(dt.data(), norm.data(), msv, tableLog, ws.data(), ws.size() * sizeof(u16));
    EXPECT_EQ(built, 0u) << VEXA_errorMessage(built);
    FSE_DecodeCell const* cells = (const FSE_DecodeCell*)(const void*)(dt.data() + 1);

    Decoded d{{}, false};
    VEXA_BitReader br;
    size_t const init = VEXA_BitReader_init(&br, stream.data(), stream.size());
    EXPECT_FALSE(VEXA_isError(init));
    if (VEXA_isError(init)) return d;
    u32 state[2];
    state[0] = (u32)VEXA_BitReader_readBits(&br, tableLog);
    VEXA_BitReader_reload(&br);
    state[1] = (u32)VEXA_BitReader_readBits(&br, tableLog);
    VEXA_BitReader_reload(&br);
    for (size_t i = 0; i < n; i++) {
        FSE_DecodeCell const cell = cells[state[i & 1]];
        d.out.push_back(cell.symbol);
        if (i + 2 < n) {
            state[i & 1] = cell.newState + (u32)VEXA_BitReader_readBits(&br, cell.nbBits);
            VEXA_BitReader_reload(&br);
        }
    }
    VEXA_BitReader_reload(&br);
    d.endedExactly = VEXA_BitReader_endedExactly(&br);
    return d;
}

// A message holding exactly the counts of the histogram, shuffled.
Bytes messageOf(const Counts& count, Rng& rng) {
    Bytes m;
    for (unsigned s = 0; s < count.size(); s++) m.insert(m.end(), count[s], (uint8_t)s);
    for (size_t i = m.size(); i > 1; i--) std::swap(m[i - 1], m[rng.below((unsigned)i)]);
    return m;
}

void expectValidNorm(const Counts& count, const Norm& norm, unsigned tableLog, unsigned useLowProb,
                     const std::string& what) {
    i32 sum = 0;
    for (size_t s = 0; s < count.size(); s++) {
        EXPECT_GE(norm[s], -1) << what << " s=" << s;
        sum += norm[s] == -1 ? 1 : norm[s];
        EXPECT_EQ(norm[s] == 0, count[s] == 0) << what << " s=" << s;
        if (!useLowProb) {
            EXPECT_NE(norm[s], -1) << what << " s=" << s;
        }
    }
    EXPECT_EQ(sum, 1 << tableLog) << what;
}

// Histograms of many shapes, all with at least two symbols present.
std::vector<Counts> histogramZoo() {
    Rng rng(2024);
    std::vector<Counts> zoo;
    zoo.push_back({1, 1});
    zoo.push_back({1, 1000});
    zoo.push_back({5000, 3});
    zoo.push_back({600, 300, 100});
    for (unsigned alphabet : {2u, 13u, 36u, 53u, 256u}) {
        for (unsigned totalTarget : {40u, 700u, 5000u}) {
            Counts uniform(alphabet, 0), skewed(alphabet, 0), sparse(alphabet, 0);
            for (unsigned i = 0; i < totalTarget; i++) {
                uniform[rng.below(alphabet)]++;
                unsigned v = rng.below(alphabet);
                skewed[(v * v * v) / (alphabet * alphabet)]++;
                sparse[rng.below(4) == 0 ? rng.below(alphabet) : (rng.below(3) * 7) % alphabet]++;
            }
            for (Counts* c : {&uniform, &skewed, &sparse}) {
                if (std::count_if(c->begin(), c->end(), [](u32 v) { return v != 0; }) < 2) (*c)[alphabet - 1]++;
                if ((*c)[0] == 0 && rng.below(2)) (*c)[0] = 1;
                zoo.push_back(*c);
            }
        }
    }
    // Zero runs of the lengths the header codes specially, and long ones.
    for (unsigned run : {1u, 2u, 3u, 23u, 24u, 25u, 26u, 27u, 35u, 36u, 37u, 48u, 72u, 100u, 200u}) {
        Counts c(run + 3, 0);
        c[0] = 50;
        c[run + 1] = 30;
        c[run + 2] = 1;
        zoo.push_back(c);
        Counts lead(run + 2, 0);  // the run right at the start
        lead[run] = 7;
        lead[run + 1] = 900;
        zoo.push_back(lead);
    }
    // Trailing zero counts are not written at all.
    Counts tail(256, 0);
    tail[3] = 40;
    tail[9] = 2;
    tail[10] = 1;
    zoo.push_back(tail);
    return zoo;
}

/* ---------- table log ---------- */

TEST(FseOptimalTableLog, FollowsTheBounds) {
    struct Case {
        unsigned maxLog;
        size_t total;
        unsigned maxSymbol;
        unsigned expected;
    } const cases[] = {
        {11, 1000, 255, 9},      // the source limit 7 is lifted to the 9 the symbols need
        {6, 100, 12, 5},         // source limit 4, symbols need 5
        {12, 2, 1, 12},          // totals below 4 impose no source limit
        {12, 3, 1, 12},
        {9, 1u << 20, 52, 9},    // the caller's maximum
        {12, 1u << 20, 255, 12},
        {8, 40, 30, 6},          // source limit 3, symbols need min(6, 6)
        {4, 1u << 20, 1, 5},     // clamped up to 5
        {20, 1u << 20, 255, 12}, // clamped down to 12
    };
    for (const Case& c : cases)
        EXPECT_EQ(FSE_optimalTableLog(c.maxLog, c.total, c.maxSymbol), c.expected)
            << c.maxLog << " " << c.total << " " << c.maxSymbol;
}

/* ---------- normalisation ---------- */

TEST(FseNormalizeCount, HandChecked) {
    struct Case {
        Counts count;
        unsigned tableLog;
        unsigned useLowProb;
        Norm expected;
    } const cases[] = {
        // 19, 9 and 3 (3.2 is not rounded up); the missing cell goes to the largest.
        {{600, 300, 100}, 5, 0, {20, 9, 3}},
        // Small shares round up past a threshold of their own: 7.90 and 1.47
        // round up, 7.68 and 1.44 do not (the largest takes up the slack).
        {{753, 247}, 5, 0, {24, 8}},
        {{760, 240}, 5, 0, {25, 7}},
        {{954, 46}, 5, 0, {30, 2}},
        {{955, 45}, 5, 0, {31, 1}},
        // Rare symbols: one cell each, as -1 or 1.
        {{1000, 1, 1}, 5, 1, {30, -1, -1}},
        {{1000, 1, 1}, 5, 0, {30, 1, 1}},
        // Rounding 1.5 up 31 times overshoots by more than half the largest:
        // the second method gives the 31 one cell and the large symbol the
        // other 33.
        {[] { Counts c(32, 150); c[31] = 1750; return c; }(), 6, 1,
         [] { Norm n(32, 1); n[31] = 33; return n; }()},
        // 23 equal counts round 2.78 up to 3: the second method shares the 64
        // cells by cumulative weight (with its rounded-up step, each symbol
        // advances 2.804 cells from an offset of one half).
        {Counts(23, 100), 6, 1,
         {3, 3, 2, 3, 3, 3, 3, 2, 3, 3, 3, 3, 2, 3, 3, 3, 3, 2, 3, 3, 3, 3, 2}},
    };
    for (const Case& c : cases) {
        Normalized n = normalize(c.count, c.tableLog, c.useLowProb);
        EXPECT_EQ(n.result, c.tableLog);
        EXPECT_EQ(n.norm, c.expected);
    }
}

TEST(FseNormalizeCount, TableLogLimits) {
    Counts const count = {600, 300, 100};
    Normalized n = normalize(count, 0, 1);  // 0 means the default 11
    EXPECT_EQ(n.result, 11u);
    expectValidNorm(count, n.norm, 11, 1, "default log");

    EXPECT_EQ(errorOf(normalize(count, 4, 1).result), (unsigned)VEXA_error_generic);
    EXPECT_EQ(errorOf(normalize(count, 1, 1).result), (unsigned)VEXA_error_generic);
    EXPECT_EQ(errorOf(normalize(count, 13, 1).result), (unsigned)VEXA_error_tableLogTooLarge);
    EXPECT_EQ(normalize(count, 12, 1).result, 12u);

    // 256 symbols need 9 bits here (the total would allow 15).
    Counts const wide(256, 100);
    EXPECT_EQ(errorOf(normalize(wide, 8, 1).result), (unsigned)VEXA_error_generic);
    EXPECT_EQ(normalize(wide, 9, 1).result, 9u);
    // 7 events need 3 bits: at log 5 even 256 symbols are accepted.
    Counts few(256, 0);
    few[0] = 3; few[100] = 2; few[255] = 2;
    EXPECT_EQ(normalize(few, 5, 1).result, 5u);
}

TEST(FseNormalizeCount, OneSymbolHoldingEverythingGivesZero) {
    EXPECT_EQ(normalize({0, 0, 77, 0}, 6, 1).result, 0u);
    EXPECT_EQ(normalize({5}, 5, 0).result, 0u);
}

TEST(FseNormalizeCount, EveryLogGivesAValidTable) {
    std::vector<Counts> const zoo = histogramZoo();
    for (size_t z = 0; z < zoo.size(); z++) {
        const Counts& count = zoo[z];
        for (unsigned tableLog = 5; tableLog <= 12; tableLog++) {
            for (unsigned useLowProb : {0u, 1u}) {
                std::string const what = "zoo " + std::to_string(z) + " log " + std::to_string(tableLog);
                Normalized n = normalize(count, tableLog, useLowProb);
                unsigned const msv = (unsigned)count.size() - 1;
                unsigned const need = std::min(VEXA_highbit64(total(count)) + 1, VEXA_highbit32(msv) + 2);
                if (tableLog < need) {
                    EXPECT_EQ(errorOf(n.result), (unsigned)VEXA_error_generic) << what;
                    continue;
                }
                ASSERT_EQ(n.result, tableLog) << what << " " << VEXA_errorMessage(n.result);
                expectValidNorm(count, n.norm, tableLog, useLowProb, what);
            }
        }
    }
}

/* ---------- count headers ---------- */

TEST(FseWriteNCount, HandBuiltHeaders) {
    struct Case {
        Norm norm;
        unsigned tableLog;
        Bytes expected;
    } const cases[] = {
        {{16, 16}, 5, {0x10, 0x3F}},
        {{-1, 31}, 5, {0x00, 0x7E}},
        {{0, 0, 0, 0, 0, 32}, 5, {0x10, 0xEE, 0x07}},  // a zero, a run of 3 + 1, then 32
    };
    for (const Case& c : cases) {
        Written w = writeNCount(c.norm, c.tableLog, ncountBound(c.norm, c.tableLog));
        EXPECT_EQ(w.result, c.expected.size());
        EXPECT_EQ(w.bytes, c.expected);
    }
}

// Fields of a header "count 0, a run of n zeros, then the remaining 32".
Bytes zeroRunHeader(unsigned run) {
    vexatest::ForwardBitWriter bw;
    bw.add(0, 4);  // log 5
    bw.add(1, 5);  // value 1 (< 30, so 5 bits)
    unsigned left = run;
    for (; left >= 24; left -= 24) bw.add(0xFFFF, 16);
    for (; left >= 3; left -= 3) bw.add(3, 2);
    bw.add(left, 2);
    bw.add(63, 6);  // 32 + 1 + 30
    return bw.bytes();
}

TEST(FseWriteNCount, ZeroRunsAreCodedByTwentyFoursThenThrees) {
    for (unsigned run : {0u, 2u, 3u, 5u, 23u, 24u, 26u, 27u, 48u, 50u, 100u}) {
        Norm norm(run + 2 + 4, 0);  // four trailing zeros, not written
        norm[run + 1] = 32;
        Bytes const expected = zeroRunHeader(run);
        Written w = writeNCount(norm, 5, ncountBound(norm, 5));
        EXPECT_EQ(w.result, expected.size()) << "run " << run;
        EXPECT_EQ(w.bytes, expected) << "run " << run;
        ReadBack r = readNCount(w.bytes, (u32)norm.size() - 1);
        ASSERT_EQ(r.result, expected.size()) << "run " << run;
        EXPECT_EQ(r.maxSymbol, run + 1);
        EXPECT_EQ(Norm(r.norm.begin(), r.norm.begin() + run + 2), Norm(norm.begin(), norm.begin() + run + 2));
    }
}

TEST(FseWriteNCount, RefusesBadTables) {
    struct Case {
        Norm norm;
        unsigned tableLog;
        unsigned error;
    } const cases[] = {
        {{16, 16}, 13, VEXA_error_tableLogTooLarge},
        {{8, 8}, 4, VEXA_error_generic},
        {{20, 20}, 5, VEXA_error_generic},    // more than the table
        {{16, 0}, 5, VEXA_error_generic},     // less than the table
        {{0, 0, 0}, 5, VEXA_error_generic},   // a zero run to the end of the alphabet
        {{16, 0, 0}, 5, VEXA_error_generic},
        {{-2, 34}, 5, VEXA_error_generic},    // no count below -1
    };
    for (const Case& c : cases) {
        for (size_t capacity : {ncountBound(c.norm, c.tableLog), (size_t)1}) {
            Written w = writeNCount(c.norm, c.tableLog, capacity);
            EXPECT_EQ(errorOf(w.result), c.error) << c.tableLog << " capacity " << capacity;
        }
    }
}

// Every header must read back to the same counts, and a short buffer must
// be refused without a byte written outside it.
TEST(FseWriteNCount, RoundTripsThroughTheReader) {
    std::vector<Counts> const zoo = histogramZoo();
    for (size_t z = 0; z < zoo.size(); z++) {
        const Counts& count = zoo[z];
        for (unsigned tableLog = 5; tableLog <= 12; tableLog++) {
            for (unsigned useLowProb : {0u, 1u}) {
                std::string const what = "zoo " + std::to_string(z) + " log " + std::to_string(tableLog);
                Normalized n = normalize(count, tableLog, useLowProb);
                if (VEXA_isError(n.result)) continue;
                size_t const bound = ncountBound(n.norm, tableLog);
                Written w = writeNCount(n.norm, tableLog, bound);
                ASSERT_FALSE(VEXA_isError(w.result)) << what << " " << VEXA_errorMessage(w.result);
                ASSERT_LE(w.result, bound) << what;

                ReadBack r = readNCount(w.bytes, (u32)count.size() - 1);
                ASSERT_EQ(r.result, w.result) << what << " " << VEXA_errorMessage(r.result);
                EXPECT_EQ(r.tableLog, tableLog) << what;
                EXPECT_EQ(r.maxSymbol, lastPresent(count)) << what;
                EXPECT_EQ(r.norm, n.norm) << what;

                // Checked writes (below the bound): one byte short is refused,
                // one byte more is enough; the exact size may go either way.
                Written shortBy1 = writeNCount(n.norm, tableLog, w.result - 1);
                EXPECT_EQ(errorOf(shortBy1.result), (unsigned)VEXA_error_dstSizeTooSmall) << what;
                Written exact = writeNCount(n.norm, tableLog, w.result);
                if (!VEXA_isError(exact.result)) EXPECT_EQ(exact.bytes, w.bytes) << what;
                else EXPECT_EQ(errorOf(exact.result), (unsigned)VEXA_error_dstSizeTooSmall) << what;
                Written roomy = writeNCount(n.norm, tableLog, w.result + 1);
                EXPECT_EQ(roomy.bytes, w.bytes) << what;
            }
        }
    }
}

TEST(FseWriteNCount, EveryCapacityIsSafe) {
    Counts count(200, 0);
    for (unsigned s = 0; s < 200; s += 3) count[s] = 1 + s % 17;
    Normalized n = normalize(count, 9, 1);
    ASSERT_EQ(n.result, 9u);
    Written full = writeNCount(n.norm, 9, ncountBound(n.norm, 9));
    ASSERT_FALSE(VEXA_isError(full.result));
    for (size_t capacity = 0; capacity <= full.result + 2; capacity++) {
        Written w = writeNCount(n.norm, 9, capacity);
        if (VEXA_isError(w.result)) {
            EXPECT_EQ(errorOf(w.result), (unsigned)VEXA_error_dstSizeTooSmall) << capacity;
            EXPECT_LE(capacity, full.result) << capacity;
        } else {
            EXPECT_EQ(w.bytes, full.bytes) << capacity;
        }
    }
}

TEST(FseEstimateNCountHeaderSize, MatchesTheWrittenHeader) {
    std::vector<Counts> const zoo = histogramZoo();
    for (size_t z = 0; z < zoo.size(); z++) {
        const Counts& count = zoo[z];
        unsigned const max = (unsigned)count.size() - 1;
        size_t const nbSeq = total(count);
        for (unsigned maxLog : {6u, 8u, 9u}) {
            unsigned const tableLog = FSE_optimalTableLog(maxLog, nbSeq, max);
            Normalized n = normalize(count, tableLog, nbSeq > 2047);
            ASSERT_EQ(n.result, tableLog);
            Written w = writeNCount(n.norm, tableLog, ncountBound(n.norm, tableLog));
            EXPECT_EQ(VEXA_estimateNCountHeaderSize(count.data(), max, nbSeq, maxLog), w.result) << "zoo " << z;
        }
    }
    // A lone symbol has no table to describe.
    Counts const lone = {0, 40};
    EXPECT_TRUE(VEXA_isError(VEXA_estimateNCountHeaderSize(lone.data(), 1, 40, 8)));
}

/* ---------- compression tables ---------- */

// The spread stores 8 bytes at a time: with an odd maxSymbolValue + 2^tableLog
// the old size rule admitted a workspace 2 bytes short of what it touches.
TEST(FseBuildCTable, WorkspaceIsNeverOverrun) {
    struct Case {
        unsigned maxSymbol;
        unsigned tableLog;
    } const cases[] = {{35, 6}, {52, 9}, {31, 5}, {12, 6}, {255, 12}, {1, 5}, {30, 8}};
    for (const Case& c : cases) {
        // Counts on the lower symbols only, so that the zero counts at the end
        // make the spread store right up to its last byte; no -1 counts, so
        // the 8-byte form is the one used.
        Norm norm(c.maxSymbol + 1, 0);
        unsigned const present = std::max(1u, (c.maxSymbol + 1) * 2 / 3);
        i32 left = 1 << c.tableLog;
        for (unsigned s = 0; s < present; s++) {
            norm[s] = (i16)std::max(1, (1 << c.tableLog) / (i32)(2 * present));
            left -= norm[s];
        }
        norm[0] = (i16)(norm[0] + left);

        size_t const need = FSE_BUILD_CTABLE_WORKSPACE_NEED(c.maxSymbol, c.tableLog);
        EXPECT_EQ(need, 2 * (c.maxSymbol + 2) + 2 * (1u << c.tableLog) + 8u);
        EXPECT_LE(need, (size_t)FSE_BUILD_CTABLE_WORKSPACE_SIZE(c.maxSymbol, c.tableLog));
        size_t const oldRule = (((c.maxSymbol + 2 + (1u << c.tableLog)) / 2) + 2) * 4;

        std::vector<u32> ct(FSE_CTABLE_SIZE_U32(c.tableLog, c.maxSymbol));
        for (size_t size : {need, need - 1, oldRule}) {
            HeapBuffer ws(size);
            size_t const r = FSE_buildCTable(ct.data(), norm.data(), c.maxSymbol, c.tableLog, ws.data(), size);
            if (size >= need) EXPECT_EQ(r, 0u) << c.maxSymbol << "/" << c.tableLog << " " << VEXA_errorMessage(r);
            else EXPECT_EQ(errorOf(r), (unsigned)VEXA_error_tableLogTooLarge) << c.maxSymbol << "/" << c.tableLog;
        }
    }
}

TEST(FseBuildCTable, RefusesBadArguments) {
    Norm const good = {16, 16};
    Norm const over = {20, 20};
    Norm const under = {16, 8};
    std::vector<u32> ct(FSE_CTABLE_SIZE_U32(12, 255));
    std::vector<u32> ws(4096);
    size_t const wsSize = ws.size() * 4;
    EXPECT_EQ(FSE_buildCTable(ct.data(), good.data(), 1, 5, ws.data(), wsSize), 0u);
    EXPECT_EQ(errorOf(FSE_buildCTable(ct.data(), good.data(), 1, 13, ws.data(), wsSize)),
              (unsigned)VEXA_error_tableLogTooLarge);
    EXPECT_EQ(errorOf(FSE_buildCTable(ct.data(), over.data(), 1, 5, ws.data(), wsSize)),
              (unsigned)VEXA_error_generic);
    EXPECT_EQ(errorOf(FSE_buildCTable(ct.data(), under.data(), 1, 5, ws.data(), wsSize)),
              (unsigned)VEXA_error_generic);
}

TEST(FseBuildCTable, HeaderWordAndTransforms) {
    // {-1, 31} at log 5: symbol 0 owns the top cell.
    Norm const norm = {-1, 31, 0};
    std::vector<u32> ct = buildCTable(norm, 5);
    EXPECT_EQ(ct[0], 5u | (2u << 16));
    FSE_SymbolTransform const* tt = (const FSE_SymbolTransform*)(const void*)(ct.data() + 1 + 16);
    EXPECT_EQ(tt[0].deltaNbBits, (5u << 16) - 32);
    EXPECT_EQ(tt[0].deltaFindState, -1);
    EXPECT_EQ(tt[1].deltaNbBits, (1u << 16) - (31u << 1));
    EXPECT_EQ(tt[1].deltaFindState, 1 - 31);
    EXPECT_EQ(tt[2].deltaNbBits, (6u << 16) - 32);
    u16 const* stateTable = (const u16*)(const void*)(ct.data() + 1);
    EXPECT_EQ(stateTable[0], 32 + 31);  // symbol 0's one state is cell 31
    for (unsigned k = 1; k < 32; k++) EXPECT_EQ(stateTable[k], 32 + k - 1) << k;
}

/* ---------- byte encoding ---------- */

TEST(FseEncodeWithCTable, TooShortInputOrOutputGivesZero) {
    std::vector<u32> ct = buildCTable({16, 16}, 5);
    for (size_t n : {0u, 1u, 2u}) EXPECT_EQ(encode(Bytes(n, 1), ct, 64, 0).result, 0u) << n;
    for (size_t capacity : {0u, 1u, 8u}) {
        EXPECT_EQ(encode(Bytes(10, 1), ct, capacity, 0).result, 0u) << capacity;
        EXPECT_EQ(encode(Bytes(10, 1), ct, capacity, 1).result, 0u) << capacity;
    }
    EXPECT_EQ(encode(Bytes(3, 1), ct, 9, 0).result, 0u);  // 2 bytes reach the last 8 of 9
    EXPECT_EQ(encode(Bytes(3, 1), ct, 10, 0).result, 2u);
}

// The strong test: every normalised histogram, at every log, encodes a
// message that the byte-table decoder reads back exactly.
TEST(FseEncodeWithCTable, RoundTripsThroughTheByteDecoder) {
    Rng rng(99);
    std::vector<Counts> const zoo = histogramZoo();
    for (size_t z = 0; z < zoo.size(); z++) {
        const Counts& count = zoo[z];
        if (total(count) < 3) continue;
        for (unsigned tableLog = 5; tableLog <= 12; tableLog++) {
            for (unsigned useLowProb : {0u, 1u}) {
                std::string const what = "zoo " + std::to_string(z) + " log " + std::to_string(tableLog) +
                                         " low " + std::to_string(useLowProb);
                Normalized n = normalize(count, tableLog, useLowProb);
                if (VEXA_isError(n.result)) continue;
                std::vector<u32> ct = buildCTable(n.norm, tableLog);
                Bytes const msg = messageOf(count, rng);
                for (size_t len : {msg.size(), std::min<size_t>(msg.size(), 3), std::min<size_t>(msg.size(), 4),
                                   std::min<size_t>(msg.size(), 5)}) {
                    Bytes const src(msg.begin(), msg.begin() + len);
                    Written slow = encode(src, ct, generousCapacity(len), 0);
                    ASSERT_GT(slow.result, 0u) << what << " len " << len;
                    Written fast = encode(src, ct, generousCapacity(len), 1);
                    EXPECT_EQ(fast.bytes, slow.bytes) << what;
                    Decoded d = decodeTwoStates(slow.bytes, n.norm, tableLog, len);
                    EXPECT_EQ(d.out, src) << what << " len " << len;
                    EXPECT_TRUE(d.endedExactly) << what << " len " << len;
                }
            }
        }
    }
}

// Every capacity: either 0 or the same stream, never a byte outside the
// buffer, with or without the fast flag.
TEST(FseEncodeWithCTable, EveryCapacityIsSafe) {
    Rng rng(5);
    // A table log 12 table on data it fits badly: symbols cost up to 12 bits.
    Counts count(256, 1);
    count[0] = 20000;
    Normalized n = normalize(count, 12, 1);
    ASSERT_EQ(n.result, 12u);
    std::vector<u32> ct = buildCTable(n.norm, 12);
    Bytes src(300);
    for (auto& b : src) b = (uint8_t)(1 + rng.below(255));
    Written full = encode(src, ct, generousCapacity(src.size()), 0);
    ASSERT_GT(full.result, src.size());  // expands: rare symbols everywhere
    for (size_t capacity = 9; capacity <= full.result + 10; capacity++) {
        for (unsigned fast : {0u, 1u}) {
            Written w = encode(src, ct, capacity, fast);
            if (w.result == 0) EXPECT_LT(capacity, full.result + 9) << capacity;
            else EXPECT_EQ(w.bytes, full.bytes) << capacity << " fast " << fast;
        }
    }
    // The caller's usual proof for the fast form does not hold for this
    // table; the output must still stay inside the buffer.
    size_t const usualProof = src.size() + src.size() / 128 + 12;
    EXPECT_EQ(encode(src, ct, usualProof, 1).result, 0u);
}

/* ---------- weights ---------- */

typedef size_t (*DecodeWeightsFnT)(u8*, const void*, size_t, void*);

TEST(FseEncodeWithCTable, WeightTablesDecodeThroughTheWeightDecoder) {
    std::vector<DecodeWeightsFnT> decoders = {FSE_decodeWeights_default};
    if (VEXA_cpuHasBmi2()) decoders.push_back(FSE_decodeWeights_bmi2);
    Rng rng(12);
    int checked = 0;
    for (int round = 0; round < 400; round++) {
        size_t const nbWeights = 3 + rng.below(253);
        unsigned const maxWeight = 1 + rng.below(12);  // 1..12
        Bytes weights(nbWeights);
        for (auto& w : weights) {
            unsigned const v = rng.below(maxWeight + 1);
            w = (uint8_t)(rng.below(3) ? (v * v) / (maxWeight + 1) : v);
        }
        Counts count(13, 0);
        for (uint8_t w : weights) count[w]++;
        unsigned const max = lastPresent(count);
        count.resize(max + 1);
        if (*std::max_element(count.begin(), count.end()) == nbWeights) continue;  // a run
        unsigned const tableLog = FSE_optimalTableLog(6, nbWeights, max);
        ASSERT_TRUE(tableLog == 5 || tableLog == 6);
        Normalized n = normalize(count, tableLog, 0);
        ASSERT_EQ(n.result, tableLog);
        Written header = writeNCount(n.norm, tableLog, ncountBound(n.norm, tableLog));
        ASSERT_FALSE(VEXA_isError(header.result));
        std::vector<u32> ct = buildCTable(n.norm, tableLog);
        Written stream = encode(weights, ct, generousCapacity(nbWeights), 1);
        ASSERT_GT(stream.result, 0u);

        // The byte decoder takes any table.
        Decoded d = decodeTwoStates(stream.bytes, n.norm, tableLog, nbWeights);
        EXPECT_EQ(d.out, weights) << round;
        // The weight decoder's workspace holds symbols up to 11 at log 6.
        if (tableLog == 6 && max > 11) continue;
        Bytes in = header.bytes;
        in.insert(in.end(), stream.bytes.begin(), stream.bytes.end());
        for (DecodeWeightsFnT fn : decoders) {
            uint8_t dst[255];
            alignas(8) uint8_t ws[FSE_DECODE_WEIGHTS_WORKSPACE_SIZE];
            size_t const r = fn(dst, in.data(), in.size(), ws);
            ASSERT_EQ(r, nbWeights) << round << " " << VEXA_errorMessage(r);
            EXPECT_EQ(Bytes(dst, dst + r), weights) << round;
        }
        checked++;
    }
    EXPECT_GT(checked, 200);
}

/* ---------- cost estimates ---------- */

TEST(FseEstimateBitCost, ExactForPowerOfTwoShares) {
    struct Case {
        Norm norm;
        unsigned tableLog;
        Counts count;
        size_t bits;
    } const cases[] = {
        {{16, 16}, 5, {100, 50}, 150},
        {{8, 8, 8, 8}, 5, {1, 2, 3, 4}, 20},
        {{32, 16, 8, 4, 2, 1, 1}, 6, {1, 1, 1, 1, 1, 1, 1}, 1 + 2 + 3 + 4 + 5 + 6 + 6},
        // A -1 count costs the full log; 31 cells of 32 cost 16/256 bit each.
        {{-1, 31}, 5, {1, 256}, (1280 + 256 * 16) >> 8},
    };
    for (const Case& c : cases) {
        std::vector<u32> ct = buildCTable(c.norm, c.tableLog);
        EXPECT_EQ(FSE_estimateBitCost(ct.data(), c.count.data(), (unsigned)c.count.size() - 1), c.bits);
    }
}

TEST(FseEstimateBitCost, FailsForASymbolTheTableCannotCode) {
    std::vector<u32> ct = buildCTable({16, 0, 16}, 5);
    Counts const withMissing = {5, 1, 5};
    EXPECT_EQ(errorOf(FSE_estimateBitCost(ct.data(), withMissing.data(), 2)), (unsigned)VEXA_error_generic);
    Counts const without = {5, 0, 5};
    EXPECT_EQ(FSE_estimateBitCost(ct.data(), without.data(), 2), 10u);
    Counts const beyond = {5, 0, 5, 1};  // the table stops at symbol 2
    EXPECT_EQ(errorOf(FSE_estimateBitCost(ct.data(), beyond.data(), 3)), (unsigned)VEXA_error_generic);
}

TEST(FseEstimateBitCost, CloseToTheEncodedSize) {
    Rng rng(3);
    std::vector<Counts> const zoo = histogramZoo();
    for (size_t z = 0; z < zoo.size(); z++) {
        const Counts& count = zoo[z];
        size_t const n = total(count);
        if (n < 500) continue;
        unsigned const tableLog = FSE_optimalTableLog(11, n, (unsigned)count.size() - 1);
        Normalized norm = normalize(count, tableLog, 1);
        ASSERT_EQ(norm.result, tableLog);
        std::vector<u32> ct = buildCTable(norm.norm, tableLog);
        size_t const estimate = FSE_estimateBitCost(ct.data(), count.data(), (unsigned)count.size() - 1);
        Written w = encode(messageOf(count, rng), ct, generousCapacity(n), 0);
        ASSERT_GT(w.result, 0u);
        // The estimate interpolates the cost linearly between whole bit
        // counts, which is off by at most about 0.09 bit a symbol.
        double const actual = 8.0 * (double)w.result;
        EXPECT_NEAR((double)estimate, actual, 0.09 * (double)n + 2 * tableLog + 16) << "zoo " << z;
    }
}

}  // namespace
