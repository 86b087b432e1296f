/*
 * GoogleTest cases that check an FSE decoder in three stages: reading the count header, spreading
 * symbols into a decode table, and decoding streams of weights. Inputs are either bytes written
 * out by hand, whose results are listed beside them, or output of the test encoder in vexatest, so
 * that a decode can be compared with what went in. Small helpers run one function on heap buffers,
 * prefill the output and return the result code together with the contents. Where an ordinary and
 * a BMI2 form exist, the helpers list the ordinary one first and the tests use it as the baseline.
 * Random cases come from seeded generators, so a reported iteration number leads back to the same
 * input.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "format/cpu.h"
#include "format/error.h"
#include "format/fse_decode.h"
#include "support/fse_encoder.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Counts = std::vector<int16_t>;

// Deterministic generator: the sequence depends on the seed alone. Adding, removing or reordering
// draws inside a test changes the cases that follow, so a known failing iteration then no longer
// shows the same input.
struct Rng {
    uint64_t s;
    explicit Rng(uint64_t seed) : s(seed) {}
    uint64_t next() {
        uint64_t z = (s += 0x9E3779B97F4A7C15ULL);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        return z ^ (z >> 31);
    }
    // Gives 0 to n - 1. n must not be 0, since it is the divisor.
    unsigned below(unsigned n) { return (unsigned)(next() % n); }
};

unsigned errorOf(size_t r) { return VEXA_getErrorCode(r); }

typedef size_t (*ReadNCountFn)(i16*, u32*, u32*, const void*, size_t);
typedef size_t (*DecodeWeightsFn)(u8*, const void*, size_t, void*);

// Both forms where the processor has BMI2, the ordinary one otherwise.
std::vector<ReadNCountFn> readers() {
    // The processor check has to come first, because running BMI2 instructions on a processor
    // without them stops the program. The ordinary form stays at index 0, where
    // RandomInputsAreSafe takes its baseline.
    if (VEXA_cpuHasBmi2()) return {FSE_readNCount, FSE_readNCount_bmi2};
    return {FSE_readNCount};
}

// The header read from an exact-size heap copy (so ASan sees any load past
// the input) into an exact-size count array.
struct NCount {
    size_t result;
    // Goes in as the highest symbol allowed and comes back as the last symbol the header
    // describes.
    u32 maxSymbol;
    u32 tableLog = 0;
    // Spans the whole limit passed in, not just the symbols found, so the tests can also look at
    // the places after the last symbol.
    Counts counts;
};

NCount readNCount(ReadNCountFn fn, const Bytes& in, u32 maxSymbol) {
    std::unique_ptr<uint8_t[]> copy(new uint8_t[in.size() + 1]);
    if (!in.empty()) memcpy(copy.get(), in.data(), in.size());
    std::unique_ptr<i16[]> counts(new i16[maxSymbol + 1]);
    // A nonzero fill makes a place the reader never wrote differ from a count of 0. Without it, a
    // missing clear of the unused tail could pass unnoticed.
    for (u32 s = 0; s <= maxSymbol; s++) counts[s] = 0x5A5A;
    NCount r;
    r.maxSymbol = maxSymbol;
    // Empty input is passed as a null pointer with size 0, so the reader has to check the size
    // before it loads anything.
    r.result = fn(counts.get(), &r.maxSymbol, &r.tableLog, in.empty() ? nullptr : copy.get(), in.size());
    // Uses the parameter and not r.maxSymbol, which the call may have lowered by now.
    r.counts.assign(counts.get(), counts.get() + maxSymbol + 1);
    return r;
}

// ---------- count headers ----------

struct HeaderCase {
    const char* name;
    Bytes in;
    u32 limit;
    // On success, the number of header bytes consumed, with a partly used last byte counted whole.
    size_t size;  // 0: an error is expected
    unsigned error;
    u32 tableLog;
    Counts counts;  // leading counts; the rest up to the limit must be 0
};

TEST(FseReadNCount, HandBuiltHeaders) {
    // The low four bits of the first byte are the accuracy log minus 5. In {0x10, 0x3F} they are
    // 0, giving log 5 and 32 cells; two 5-bit fields then give 16 and 16, and 4 + 5 + 5 = 14 bits
    // round up to 2 bytes. In the zero run cases symbol 0 has count 0 and the fields 3 and 1 add
    // four more zeros, so symbol 5 holds all 32. That is why limit 5 works while 4 and 3 are
    // refused.
    const std::vector<HeaderCase> cases = {
        {"two halves", {0x10, 0x3F}, 255, 2, 0, 5, {16, 16}},
        {"less than one then 31", {0x00, 0x7E}, 255, 2, 0, 5, {-1, 31}},
        {"zero run of 3+1", {0x10, 0xEE, 0x07}, 255, 3, 0, 5, {0, 0, 0, 0, 0, 32}},
        {"zero run exactly at limit", {0x10, 0xEE, 0x07}, 5, 3, 0, 5, {0, 0, 0, 0, 0, 32}},
        {"trailing bytes ignored", {0x10, 0x3F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, 255, 2, 0, 5,
         {16, 16}},
        {"one symbol, log 14", {0xF9, 0xFF, 0x07}, 255, 3, 0, 14, {16384}},
        {"one symbol, log 15: count beyond 16 bits", {0xFA, 0xFF, 0x0F}, 255, 0, VEXA_error_corruptionDetected, 0,
         {}},
        {"empty input", {}, 255, 0, VEXA_error_corruptionDetected, 0, {}},
        {"accuracy log 16", {0x0B, 0x3F}, 255, 0, VEXA_error_tableLogTooLarge, 0, {}},
        {"accuracy log 20", {0x0F}, 255, 0, VEXA_error_tableLogTooLarge, 0, {}},
        {"accuracy log 16, long input", {0x0B, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 255, 0, VEXA_error_tableLogTooLarge, 0,
         {}},
        {"header longer than input", {0x10}, 255, 0, VEXA_error_corruptionDetected, 0, {}},
        {"limit reached before table filled", {0x10, 0x3F}, 0, 0, VEXA_error_corruptionDetected, 0, {}},
        {"zero run past limit", {0x10, 0xEE, 0x07}, 3, 0, VEXA_error_corruptionDetected, 0, {}},
        {"zero run reaching limit", {0x10, 0xEE, 0x07}, 4, 0, VEXA_error_corruptionDetected, 0, {}},
    };
    for (ReadNCountFn fn : readers()) {
        for (const HeaderCase& c : cases) {
            SCOPED_TRACE(c.name);
            NCount r = readNCount(fn, c.in, c.limit);
            if (c.size == 0) {
                EXPECT_EQ(errorOf(r.result), c.error);
                continue;
            }
            ASSERT_EQ(r.result, c.size) << VEXA_errorMessage(r.result);
            EXPECT_EQ(r.tableLog, c.tableLog);
            // The limit is often 255 here, so this shows that the reader lowered the value to the
            // last symbol that has a count.
            EXPECT_EQ(r.maxSymbol, c.counts.size() - 1);
            // Runs to the limit and not to the last symbol, so the zeroed tail is checked too.
            for (u32 s = 0; s <= c.limit; s++)
                EXPECT_EQ(r.counts[s], s < c.counts.size() ? c.counts[s] : 0) << "symbol " << s;
        }
    }
}

// Random tables, dense and sparse (long zero runs cross the 36-symbol
// skip), every accuracy log; the header alone, then with trailing bytes.
TEST(FseReadNCount, RoundTripsWrittenHeaders) {
    Rng rng(7);
    for (int iter = 0; iter < 3000; iter++) {
        unsigned const tableLog = 5 + rng.below(11);
        // At log 15 there must be a symbol besides 0, because a lone symbol would need the count
        // 32768, which int16_t cannot hold. Starting from 1 leaves symbol 0 free to be added as
        // the second one below.
        u32 const maxSymbol = tableLog == 15 ? 1 + rng.below(255) : rng.below(256);
        int const size = 1 << tableLog;
        Counts norm(maxSymbol + 1, 0);
        unsigned const density = 1 + rng.below(100);
        int left = size;
        // Pick present symbols, then share the cells out among them.
        std::vector<u32> present;
        for (u32 s = 0; s <= maxSymbol; s++)
            if (rng.below(100) < density) present.push_back(s);
        // A header ends at its last nonzero count, so the highest symbol must be present for
        // maxSymbol to come back unchanged. The thinning loop below draws its index from all
        // entries but the last and therefore keeps it.
        if (present.empty() || present.back() != maxSymbol) present.push_back(maxSymbol);
        if (present.size() == 1 && tableLog == 15) present.insert(present.begin(), 0);  // 2^15 fits no count
        while ((int)present.size() > size) present.erase(present.begin() + rng.below((unsigned)present.size() - 1));
        for (size_t k = 0; k < present.size(); k++) {
            // One cell is held back for each symbol still to come, so none of them runs out. With
            // 32 cells and three symbols, the first has others = 2 and room = 30, and draws either
            // -1 or a count from 1 to 16. The last symbol takes whatever is left, which makes the
            // sum exact.
            int const others = (int)(present.size() - k - 1);
            int c;
            if (others == 0) {
                c = left;
            } else {
                int const room = left - others;
                c = rng.below(4) == 0 ? -1 : 1 + (int)rng.below((unsigned)(room < 1 ? 1 : (room + 1) / 2 + 1));
                // Needed when little room is left: with room = 1 the draw above can give 2, which
                // would take a cell reserved for a later symbol.
                if (c > room) c = room;
            }
            norm[present[k]] = (int16_t)c;
            // A count of -1 still occupies one cell, so it lowers the remainder by 1 and not by
            // its own value.
            left -= c < 0 ? 1 : c;
        }
        // Receives the exact header length in bits, from which the expected byte count is rounded
        // up below.
        size_t bits = 0;
        Bytes header = vexatest::fseWriteCountHeader(norm, tableLog, &bits);
        ASSERT_EQ(left, 0);
        for (int trailing = 0; trailing < 2; trailing++) {
            Bytes in = header;
            if (trailing)
                for (int k = 0; k < 9; k++) in.push_back((uint8_t)rng.next());
            for (ReadNCountFn fn : readers()) {
                // Reads with limit 255 and not maxSymbol, so the last symbol has to be found from
                // the header itself.
                NCount r = readNCount(fn, in, 255);
                ASSERT_EQ(r.result, (bits + 7) / 8)
                    << "iter " << iter << " log " << tableLog << " " << VEXA_errorMessage(r.result);
                ASSERT_EQ(r.tableLog, tableLog);
                ASSERT_EQ(r.maxSymbol, maxSymbol);
                for (u32 s = 0; s <= maxSymbol; s++) ASSERT_EQ(r.counts[s], norm[s]) << "iter " << iter;
                for (u32 s = maxSymbol + 1; s <= 255; s++) ASSERT_EQ(r.counts[s], 0);
            }
        }
        // Every truncation of the header needs bits it does not have.
        for (size_t cut = 0; cut < header.size(); cut++) {
            Bytes in(header.begin(), header.begin() + cut);
            NCount r = readNCount(FSE_readNCount, in, 255);
            ASSERT_EQ(errorOf(r.result), (unsigned)VEXA_error_corruptionDetected) << "iter " << iter << " cut " << cut;
        }
    }
}

// Run lengths around the 12-field skip, at the start, middle and end of a
// long input (the window stops 4 bytes before the end).
TEST(FseReadNCount, LongZeroRuns) {
    // Symbols 0 to gap have count 0 and symbol gap + 1 owns all 32 cells. The first zero is a
    // count of its own and the other gap zeros are coded in 2-bit fields worth up to 3 each. A gap
    // of 36 is thus twelve full fields and a closing 0, while 35 is eleven full fields and a 2.
    for (u32 gap : {1u, 11u, 35u, 36u, 37u, 38u, 72u, 100u, 200u, 253u}) {
        // Moves the end of the input 0, 4 or 8 bytes away from the end of the header, so the same
        // run is read at different distances from the place where the window stops.
        for (int tail = 0; tail <= 8; tail += 4) {
            Counts norm(gap + 2, 0);
            norm[gap + 1] = 32;
            Bytes in = vexatest::fseWriteCountHeader(norm, 5);
            size_t const size = in.size();
            in.resize(size + (size_t)tail, 0xFF);
            for (ReadNCountFn fn : readers()) {
                NCount r = readNCount(fn, in, 255);
                ASSERT_EQ(r.result, size) << "gap " << gap << " " << VEXA_errorMessage(r.result);
                EXPECT_EQ(r.maxSymbol, gap + 1);
                EXPECT_EQ(r.counts[gap + 1], 32);
                // With the limit one below the symbol, the run goes past it.
                NCount l = readNCount(fn, in, gap);
                EXPECT_EQ(errorOf(l.result), (unsigned)VEXA_error_corruptionDetected) << "gap " << gap;
            }
        }
    }
}

// Random inputs: never a read or write outside the input and the counts;
// on success a consistent table; both forms agree.
TEST(FseReadNCount, RandomInputsAreSafe) {
    Rng rng(11);
    for (int iter = 0; iter < 20000; iter++) {
        Bytes in(rng.below(24));
        int const fill = (int)rng.below(3);
        // Three kinds of input: random bytes, all ones, and bytes in which only bits 0 and 4 can
        // be set, so that small field values are common.
        for (auto& b : in) b = fill == 0 ? (uint8_t)rng.next() : fill == 1 ? (uint8_t)0xFF : (uint8_t)(rng.next() & 0x11);
        // Without this an input of 0xFF bytes would begin with log 15 + 5 = 20 and be refused
        // before any count is read. Clearing the low four bits in about half the inputs lets more
        // of them reach the count loop.
        if (!in.empty() && rng.below(2)) in[0] &= 0xF0;  // accuracy log 5
        u32 const limit = rng.below(4) == 0 ? rng.below(256) : 255;
        std::vector<NCount> results;
        for (ReadNCountFn fn : readers()) results.push_back(readNCount(fn, in, limit));
        const NCount& r = results[0];
        for (const NCount& o : results) {
            ASSERT_EQ(o.result, r.result);
            // The result code must agree on errors too, but the counts are compared only after
            // success; what a failed read leaves in the array is not part of the check.
            if (!VEXA_isError(r.result)) {
                ASSERT_EQ(o.counts, r.counts);
            }
        }
        if (VEXA_isError(r.result)) continue;
        ASSERT_LE(r.result, in.size());
        ASSERT_LE(r.maxSymbol, limit);
        // The reported last symbol must really have a count; trailing zeros may not be included.
        ASSERT_NE(r.counts[r.maxSymbol], 0);
        int sum = 0;
        for (u32 s = 0; s <= r.maxSymbol; s++) {
            ASSERT_GE(r.counts[s], -1);
            // Each -1 stands for one cell, so the cells add up to exactly the table size.
            sum += r.counts[s] == -1 ? 1 : r.counts[s];
        }
        ASSERT_EQ(sum, 1 << r.tableLog);
    }
}

// ---------- spread and byte tables ----------

Counts randomCounts(Rng& rng, unsigned tableLog, u32 maxSymbol, bool allowLow) {
    // Shares out the cells as RoundTripsWrittenHeaders does, keeping one for each later symbol.
    // Here the highest symbol may be absent, so the returned counts can end in zeros.
    int const size = 1 << tableLog;
    Counts norm(maxSymbol + 1, 0);
    int left = size;
    std::vector<u32> present;
    for (u32 s = 0; s <= maxSymbol; s++)
        if (rng.below(3) != 0) present.push_back(s);
    if (present.empty()) present.push_back(maxSymbol);
    while ((int)present.size() > size) present.pop_back();
    for (size_t k = 0; k < present.size(); k++) {
        int const others = (int)(present.size() - k - 1);
        int c = others == 0 ? left : 1 + (int)rng.below((unsigned)((left - others + 1) / 2 + 1));
        // The last symbol is left out because it must absorb the remaining cells, which a count of
        // -1 could not do.
        if (allowLow && others > 0 && rng.below(3) == 0) c = -1;
        if (c > left - others) c = left - others;
        norm[present[k]] = (int16_t)c;
        left -= c < 0 ? 1 : c;
    }
    return norm;
}

// The table as raw 32-bit words: word 0 holds the header and cell u sits in word 1 + u. Header and
// cells are copied out with memcpy, since reading the words through another struct type would
// break the aliasing rules.
struct ByteTable {
    size_t result;
    std::vector<u32> dt;
    FSE_DTableHeader header() const {
        FSE_DTableHeader h;
        memcpy(&h, dt.data(), sizeof h);
        return h;
    }
    FSE_DecodeCell cell(size_t u) const {
        FSE_DecodeCell c;
        memcpy(&c, &dt[1 + u], sizeof c);
        return c;
    }
};

ByteTable buildTable(const Counts& norm, u32 maxSymbol, unsigned tableLog, size_t workspaceSize) {
    ByteTable t;
    // Logs from 13 up are expected to be refused, so they get only the space of a log 0 table. A
    // builder that wrote cells before checking the log would run off this buffer. The fill value
    // makes unwritten cells stand out.
    t.dt.assign(FSE_DTABLE_SIZE_U32(tableLog < 13 ? tableLog : 0), 0xDEADBEEF);
    // Rounds up to whole 16-bit units, while the builder is told the exact byte size, which may be
    // odd: 43 bytes are backed by 22 units.
    std::vector<u16> ws((workspaceSize + 1) / 2);
    t.result = FSE_buildByteDTable(t.dt.data(), norm.data(), maxSymbol, tableLog, ws.data(), workspaceSize);
    return t;
}

// One byte per cell, two per symbol and 8 more. For log 5 and symbols 0 to 1 that is 32 + 4 + 8 =
// 44. Refusals expects an error at one byte less, so this is the exact minimum and not a generous
// estimate.
size_t needWorkspace(unsigned tableLog, u32 maxSymbol) { return (1u << tableLog) + 2 * (maxSymbol + 1) + 8; }

// Compares a built table with the reference cell by cell, and works out the expected fastMode from
// the counts alone.
void expectMatchesReference(const ByteTable& t, const Counts& norm, unsigned tableLog) {
    std::vector<vexatest::FseRefCell> const ref = vexatest::fseReferenceTable(norm, tableLog);
    bool fast = true;
    for (int16_t c : norm)
        if (2 * c >= (1 << tableLog)) fast = false;
    EXPECT_EQ(t.header().tableLog, tableLog);
    EXPECT_EQ(t.header().fastMode, fast ? 1 : 0);
    for (size_t u = 0; u < ref.size(); u++) {
        FSE_DecodeCell const c = t.cell(u);
        ASSERT_EQ(c.symbol, ref[u].symbol) << "cell " << u;
        ASSERT_EQ(c.nbBits, ref[u].nbBits) << "cell " << u;
        ASSERT_EQ(c.newState, ref[u].base) << "cell " << u;
        // The promise behind fastMode: no cell reads 0 bits.
        if (fast) {
            ASSERT_GE(c.nbBits, 1);
        }
    }
}

TEST(FseByteDTable, HandBuiltTables) {
    {
        // -1 then 31: symbol 0 alone at the top cell, read with all 5 bits.
        Counts norm = {-1, 31};
        ByteTable t = buildTable(norm, 1, 5, needWorkspace(5, 1));
        ASSERT_EQ(t.result, 0u);
        // Symbol 1 owns 31 of 32 cells, more than half.
        EXPECT_EQ(t.header().fastMode, 0);
        EXPECT_EQ(t.cell(31).symbol, 0);
        EXPECT_EQ(t.cell(31).nbBits, 5);
        EXPECT_EQ(t.cell(31).newState, 0);
        for (int u = 0; u < 31; u++) EXPECT_EQ(t.cell(u).symbol, 1) << u;
        expectMatchesReference(t, norm, 5);
    }
    {
        // Two halves: fastMode off although every cell reads one bit.
        Counts norm = {16, 16};
        ByteTable t = buildTable(norm, 1, 5, needWorkspace(5, 1));
        ASSERT_EQ(t.result, 0u);
        EXPECT_EQ(t.header().fastMode, 0);
        for (int u = 0; u < 32; u++) EXPECT_EQ(t.cell(u).nbBits, 1) << u;
        expectMatchesReference(t, norm, 5);
    }
    {
        // The spread of 4 symbols over 32 cells, step 23, written out.
        Counts norm = {8, 8, 8, 8};
        ByteTable t = buildTable(norm, 3, 5, needWorkspace(5, 3));
        ASSERT_EQ(t.result, 0u);
        EXPECT_EQ(t.header().fastMode, 1);
        // The step is 16 + 4 + 3 = 23 and positions wrap at 32. Visits 0 to 7 belong to symbol 0;
        // visit 8 lands on 8 * 23 = 184, which is cell 24 after wrapping, and is the first of
        // symbol 1.
        for (u32 k = 0; k < 32; k++) EXPECT_EQ(t.cell((k * 23) & 31).symbol, k / 8) << k;
        expectMatchesReference(t, norm, 5);
    }
}

TEST(FseByteDTable, MatchesReferenceOnRandomCounts) {
    Rng rng(3);
    for (int iter = 0; iter < 1500; iter++) {
        unsigned const tableLog = 5 + rng.below(8);
        // Draws a small alphabet of up to 12 symbols about half the time. Small alphabets make a
        // count of half the table or more likelier, so both values of fastMode come up.
        u32 const maxSymbol = rng.below(rng.below(2) ? 12 : 256);
        bool const low = rng.below(2);
        Counts norm = randomCounts(rng, tableLog, maxSymbol, low);
        ByteTable t = buildTable(norm, maxSymbol, tableLog, needWorkspace(tableLog, maxSymbol));
        ASSERT_EQ(t.result, 0u) << VEXA_errorMessage(t.result);
        SCOPED_TRACE(iter);
        expectMatchesReference(t, norm, tableLog);
    }
}

TEST(FseByteDTable, Refusals) {
    Counts const ok = {16, 16};
    // 257 counts that add up to 32, so the only thing wrong is the symbol limit.
    Counts big(257, 0);
    big[0] = 32;
    struct Case {
        const char* name;
        Counts norm;
        u32 maxSymbol;
        unsigned tableLog;
        size_t workspace;
        unsigned error;
    };
    // 4096 + 4096 fills the 8192 cells of log 13 exactly, which leaves the log as the only reason
    // to refuse.
    Counts large(2, 0);
    large[0] = 4096;
    large[1] = 4096;
    // A short workspace is reported with the symbol error code, and that check comes before the
    // one on the log: log 13 needs 8204 bytes, so with 100 the symbol error wins. The bad sums are
    // 31 for {16, 15} and 33 for both {16, 17} and {-1, 32}.
    const std::vector<Case> cases = {
        {"symbol above 255", big, 256, 5, needWorkspace(5, 256), VEXA_error_maxSymbolValueTooLarge},
        {"workspace one byte short", ok, 1, 5, needWorkspace(5, 1) - 1, VEXA_error_maxSymbolValueTooLarge},
        {"table log 13", large, 1, 13, needWorkspace(13, 1), VEXA_error_tableLogTooLarge},
        {"table log 13, small workspace", large, 1, 13, 100, VEXA_error_maxSymbolValueTooLarge},
        {"counts short of the table", {16, 15}, 1, 5, needWorkspace(5, 1), VEXA_error_generic},
        {"counts beyond the table", {16, 17}, 1, 5, needWorkspace(5, 1), VEXA_error_generic},
        {"counts beyond, with -1", {-1, 32}, 1, 5, needWorkspace(5, 1), VEXA_error_generic},
        {"count below -1", {-2, 33}, 1, 5, needWorkspace(5, 1), VEXA_error_generic},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ByteTable t = buildTable(c.norm, c.maxSymbol, c.tableLog, c.workspace);
        EXPECT_EQ(errorOf(t.result), c.error);
    }
}

TEST(FseSpreadSymbols, EveryCellOnceAndRefusals) {
    Rng rng(5);
    for (int iter = 0; iter < 300; iter++) {
        unsigned const tableLog = 5 + rng.below(11);
        u32 const maxSymbol = rng.below(64);
        Counts norm = randomCounts(rng, tableLog, maxSymbol, rng.below(2));
        std::vector<uint8_t> spread((1u << tableLog) + 8);
        std::vector<int> seen(1u << tableLog, 0);
        std::vector<int> perSymbol(maxSymbol + 1, 0);
        std::vector<int> symbolOf(1u << tableLog, -1);
        // Cells come in cell order: the table builders finish each as it comes.
        u32 nextCell = 0;
        ASSERT_TRUE(FSE_spreadSymbols(spread.data(), norm.data(), maxSymbol, tableLog, [&](u32 cell, u32 s) {
            // The running number checks the order; the tallies below check that no cell is skipped
            // or repeated.
            EXPECT_EQ(cell, nextCell++);
            seen[cell]++;
            perSymbol[s]++;
            symbolOf[cell] = (int)s;
        }));
        for (int n : seen) ASSERT_EQ(n, 1);
        for (u32 s = 0; s <= maxSymbol; s++) ASSERT_EQ(perSymbol[s], norm[s] == -1 ? 1 : norm[s]);
        std::vector<vexatest::FseRefCell> const ref = vexatest::fseReferenceTable(norm, tableLog);
        for (size_t u = 0; u < ref.size(); u++) ASSERT_EQ(symbolOf[u], ref[u].symbol);
    }
    // A step that is even for 8 cells cannot visit all of them.
    Counts eight = {4, 4};
    std::vector<uint8_t> spread(16);
    // By the same rule as above the step for 8 cells is 4 + 1 + 3 = 8, which wraps to 0, so the
    // walk would never leave its first cell. The counts themselves are correct, and the refusal is
    // due to the table size alone.
    EXPECT_FALSE(FSE_spreadSymbols(spread.data(), eight.data(), 1, 3, [](u32, u32) {}));
    // The one cell of a 0-bit table, owned by a count of 1 or of -1.
    for (int16_t c : {1, -1}) {
        Counts one = {c};
        int calls = 0;
        EXPECT_TRUE(FSE_spreadSymbols(spread.data(), one.data(), 0, 0, [&](u32 cell, u32 s) {
            EXPECT_EQ(cell, 0u);
            EXPECT_EQ(s, 0u);
            calls++;
        }));
        EXPECT_EQ(calls, 1) << c;
    }
}

// Counts of -1 at the extremes: every cell (no step visit at all), all but
// one, and the largest table, whose visits reach the last cell index.
TEST(FseSpreadSymbols, TablesOfMostlyLowCounts) {
    struct Case {
        const char* name;
        unsigned tableLog;
        Counts norm;
    };
    // In the last case 16000 + 16765 + 3 = 32768, the full table for log 15. The next two
    // statements turn one -1 into a 1 in the second and third cases. Low counts take cells from
    // the top down, so that single 1 ends up in cell 0.
    std::vector<Case> cases = {
        {"32 counts of -1", 5, Counts(32, -1)},
        {"31 of -1 and a 1", 5, Counts(32, -1)},
        {"a 1 between counts of -1", 6, Counts(64, -1)},
        {"largest table, three of -1", 15, {-1, 16000, -1, 16765, -1}},
    };
    cases[1].norm[31] = 1;
    cases[2].norm[20] = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        u32 const maxSymbol = (u32)c.norm.size() - 1;
        std::vector<uint8_t> spread((1u << c.tableLog) + 8);
        std::vector<int> symbolOf;
        ASSERT_TRUE(FSE_spreadSymbols(spread.data(), c.norm.data(), maxSymbol, c.tableLog,
                                      [&](u32 cell, u32 s) {
                                          // A failed ASSERT leaves only the lambda, not the test.
                                          // The cell is then not recorded, and the size comparison
                                          // after the call reports the gap.
                                          ASSERT_EQ(cell, symbolOf.size());
                                          symbolOf.push_back((int)s);
                                      }));
        std::vector<vexatest::FseRefCell> const ref = vexatest::fseReferenceTable(c.norm, c.tableLog);
        ASSERT_EQ(symbolOf.size(), ref.size());
        for (size_t u = 0; u < ref.size(); u++) ASSERT_EQ(symbolOf[u], ref[u].symbol) << "cell " << u;
    }
}

// ---------- weights ----------

std::vector<DecodeWeightsFn> weightDecoders() {
    if (VEXA_cpuHasBmi2()) return {FSE_decodeWeights_default, FSE_decodeWeights_bmi2};
    return {FSE_decodeWeights_default};
}

struct Decoded {
    size_t result;
    Bytes weights;
};

// Exact-size heap copies of input, the 255 weight places and the workspace.
Decoded decodeWeights(DecodeWeightsFn fn, const Bytes& in) {
    std::unique_ptr<uint8_t[]> copy(new uint8_t[in.size() + 1]);
    if (!in.empty()) memcpy(copy.get(), in.data(), in.size());
    std::unique_ptr<uint8_t[]> dst(new uint8_t[255]);
    // 0xEE is far above any weight these tests encode, so a place that was counted but never
    // written shows up in the comparison.
    memset(dst.get(), 0xEE, 255);
    std::unique_ptr<u32[]> ws(new u32[FSE_DECODE_WEIGHTS_WORKSPACE_SIZE / 4]);
    Decoded d;
    d.result = fn(dst.get(), in.empty() ? nullptr : copy.get(), in.size(), ws.get());
    // The bound of 255 keeps a wrong result from causing a read past dst. After an error the
    // weights stay empty, so comparing them between forms still works.
    if (!VEXA_isError(d.result) && d.result <= 255) d.weights.assign(dst.get(), dst.get() + d.result);
    return d;
}

// Every form decodes the same; returns the ordinary form's result.
Decoded decodeAllForms(const Bytes& in) {
    std::vector<Decoded> all;
    for (DecodeWeightsFn fn : weightDecoders()) all.push_back(decodeWeights(fn, in));
    for (const Decoded& d : all) {
        EXPECT_EQ(d.result, all[0].result);
        EXPECT_EQ(d.weights, all[0].weights);
    }
    return all[0];
}

Bytes randomWeights(Rng& rng, size_t n, unsigned maxWeight) {
    Bytes w(n);
    // Skewed so that some tables have a dominant weight.
    unsigned const dominant = rng.below(maxWeight + 1);
    unsigned const skew = rng.below(90);
    for (auto& x : w) x = rng.below(100) < skew ? (uint8_t)dominant : (uint8_t)rng.below(maxWeight + 1);
    // Puts the neighbour of the dominant weight at one random place, wrapping from maxWeight to 0:
    // with a maximum of 11, a dominant 11 gives 0. n must be at least 1.
    w[rng.below((unsigned)n)] = (uint8_t)((dominant + 1) % (maxWeight + 1));  // never a single weight
    return w;
}

TEST(FseDecodeWeights, RoundTrips) {
    Rng rng(17);
    int built = 0;
    bool sawSlow = false;
    bool sawFast = false;
    for (int iter = 0; iter < 4000; iter++) {
        unsigned const tableLog = 5 + rng.below(2);
        size_t const n = 2 + rng.below(254);
        Bytes const w = randomWeights(rng, n, 11);
        Counts norm;
        Bytes const in = vexatest::fseEncodeWeights(w, tableLog, rng.below(2), &norm);
        // The encoder returns nothing for some weight lists. These are skipped, and the count of
        // built inputs at the end keeps the test from passing with too few of them.
        if (in.empty()) continue;
        built++;
        bool fast = true;
        for (int16_t c : norm)
            if (2 * c >= (1 << tableLog)) fast = false;
        (fast ? sawFast : sawSlow) = true;
        Decoded d = decodeAllForms(in);
        ASSERT_EQ(d.result, n) << "iter " << iter << " " << VEXA_errorMessage(d.result);
        ASSERT_EQ(d.weights, w) << "iter " << iter;
    }
    EXPECT_GT(built, 3000);
    // Both table kinds must have come up, or one of the decoding paths would have gone untested.
    EXPECT_TRUE(sawFast);
    EXPECT_TRUE(sawSlow);
}

Bytes weightsOfLength(size_t n) {
    Bytes w(n);
    // A fixed pattern of values 0 to 8 that begins 0, 7, 5, 3, 1, 0, so even two weights differ
    // from each other.
    for (size_t i = 0; i < n; i++) w[i] = (uint8_t)((i * 7 + i / 5) % 9);
    return w;
}

TEST(FseDecodeWeights, CountLimits) {
    // The shortest lists and those just below the limit of 255, in consecutive lengths, so that
    // the end of the decoding loop is met at different offsets.
    for (size_t n : {2u, 3u, 4u, 5u, 6u, 7u, 250u, 251u, 252u, 253u, 254u, 255u}) {
        Bytes const w = weightsOfLength(n);
        Bytes const in = vexatest::fseEncodeWeights(w, 6, false);
        ASSERT_FALSE(in.empty());
        Decoded d = decodeAllForms(in);
        ASSERT_EQ(d.result, n) << VEXA_errorMessage(d.result);
        EXPECT_EQ(d.weights, w);
    }
    // 256 is the first length that cannot fit, and it must give an error and not a shortened list.
    for (size_t n : {256u, 257u, 258u, 300u, 1000u}) {
        Bytes const in = vexatest::fseEncodeWeights(weightsOfLength(n), 6, false);
        ASSERT_FALSE(in.empty());
        EXPECT_EQ(errorOf(decodeAllForms(in).result), (unsigned)VEXA_error_dstSizeTooSmall) << n;
    }
}

// A count header for the given counts followed by a valid-looking stream.
Bytes headerThenStream(const Counts& norm, unsigned tableLog) {
    Bytes in = vexatest::fseWriteCountHeader(norm, tableLog);
    Bytes w;
    // Uses each symbol that has a count once; the first is then repeated. Two symbols with counts
    // therefore give three weights, which is the 3 expected by the table test. At least one count
    // must be nonzero.
    for (size_t s = 0; s < norm.size(); s++)
        if (norm[s] != 0) w.push_back((uint8_t)s);
    w.push_back(w[0]);
    Bytes const stream = vexatest::fseEncodeInterleaved(w, norm, tableLog);
    in.insert(in.end(), stream.begin(), stream.end());
    return in;
}

TEST(FseDecodeWeights, TableLimitsAndStreamErrors) {
    // Symbol 0 gets all cells but one and the last symbol gets that one, so the sum fits any log:
    // 63 + 1 for log 6. maxSymbol must not be 0, or the second store would overwrite the first.
    auto counts = [](unsigned tableLog, u32 maxSymbol) {
        Counts norm(maxSymbol + 1, 0);
        norm[0] = (int16_t)((1 << tableLog) - 1);
        norm[maxSymbol] = 1;
        return norm;
    };
    struct Case {
        const char* name;
        Bytes in;
        size_t result;  // expected weights, or 0 with an error
        unsigned error;
    };
    Bytes const good = headerThenStream(counts(6, 11), 6);
    Bytes zeroLast = good;
    // The highest set bit of the last byte marks where the backward-read stream begins, so a last
    // byte of 0 has no marker.
    zeroLast.push_back(0);
    Bytes headerOnly = vexatest::fseWriteCountHeader(counts(6, 11), 6);
    Bytes longZeroLast = headerOnly;
    // Exactly 8 stream bytes. The missing marker is reported as a generic error at this length and
    // as corruption for the shorter stream.
    longZeroLast.insert(longZeroLast.end(), {1, 2, 3, 4, 5, 6, 7, 0});
    // The highest symbol allowed depends on the log: 11 for log 6 but 91 for log 5. One symbol
    // more gives tableLogTooLarge although the log itself is accepted, so that code covers both
    // limits.
    const std::vector<Case> cases = {
        {"log 6, symbol 11", good, 3, 0},
        {"log 5, symbol 91", headerThenStream(counts(5, 91), 5), 3, 0},
        {"log 7", headerThenStream(counts(7, 3), 7), 0, VEXA_error_tableLogTooLarge},
        {"log 6, symbol 12", headerThenStream(counts(6, 12), 6), 0, VEXA_error_tableLogTooLarge},
        {"log 5, symbol 92", headerThenStream(counts(5, 92), 5), 0, VEXA_error_tableLogTooLarge},
        {"log 16", {0x0B, 0x3F, 0x01}, 0, VEXA_error_tableLogTooLarge},
        {"bad count header", {0x10}, 0, VEXA_error_corruptionDetected},
        {"no stream", headerOnly, 0, VEXA_error_srcSizeWrong},
        {"stream ends in 0, short", zeroLast, 0, VEXA_error_corruptionDetected},
        {"stream ends in 0, 8 bytes", longZeroLast, 0, VEXA_error_generic},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Decoded d = decodeAllForms(c.in);
        if (c.result) {
            EXPECT_EQ(d.result, c.result) << VEXA_errorMessage(d.result);
        } else {
            EXPECT_EQ(errorOf(d.result), c.error) << VEXA_errorMessage(d.result);
        }
    }
}

// Cutting or flipping bits of valid inputs gives an error or at most 255
// weights, never a fault; both forms agree on every input.
TEST(FseDecodeWeights, DamagedInputsAreSafe) {
    Rng rng(23);
    std::vector<Bytes> inputs;
    for (size_t n : {2u, 9u, 40u, 130u, 255u}) {
        for (unsigned tableLog : {5u, 6u}) {
            Bytes const w = randomWeights(rng, n, 11);
            Bytes const in = vexatest::fseEncodeWeights(w, tableLog, tableLog == 5);
            if (!in.empty()) inputs.push_back(in);
        }
    }
    // At most ten inputs can be built; this guards against the encoder declining so many that
    // little is left to damage.
    ASSERT_GE(inputs.size(), 8u);
    for (const Bytes& in : inputs) {
        for (size_t cut = 0; cut < in.size(); cut++) {
            Bytes t(in.begin(), in.begin() + cut);
            Decoded d = decodeAllForms(t);
            ASSERT_TRUE(VEXA_isError(d.result) || d.result <= 255u) << d.result;
        }
        for (int k = 0; k < 1500; k++) {
            Bytes t = in;
            unsigned const flips = 1 + rng.below(4);
            // Flips are drawn independently, so two may hit the same bit and cancel out. A
            // successful decode is therefore a valid outcome, and only the range of the result is
            // checked.
            for (unsigned f = 0; f < flips; f++) t[rng.below((unsigned)t.size())] ^= (uint8_t)(1u << rng.below(8));
            Decoded d = decodeAllForms(t);
            ASSERT_TRUE(VEXA_isError(d.result) || d.result <= 255u) << d.result;
        }
    }
}

}  // namespace
