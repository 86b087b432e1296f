/*
 * Checks the tables that decode literal lengths, offsets and match lengths: the code tables under
 * them, the builders, the section header that selects them and the state read from the bitstream.
 * Expected tables come from a test-side reference and are compared with what the builders and the
 * header reader produce. The header tests share one zeroed decoding context, so the tables,
 * pointers and valid flag left by one read are the starting point of the next. The last tests
 * gather tables from different owners into one set, measure the share of long offsets and read a
 * start state.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "format/cpu.h"
#include "format/decompress_internal.h"
#include "format/fse_decode.h"
#include "format/seq_state.h"
#include "support/bitwriter.h"
#include "support/fse_encoder.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The result argument is expanded twice, the second time only when the check fails and the message
// is built. A call passed in directly therefore runs again on failure, so the printed value is
// that of the second run.
#define EXPECT_VEXA_ERROR(result, name) \
    EXPECT_EQ(VEXA_getErrorCode(result), (unsigned)VEXA_error_##name) << "result " << (result)

Bytes cat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// A table log of 0 gives one cell, the form that RLE tables take.
size_t cellCount(const VEXA_SeqDTable& t) { return (size_t)1 << t.header.tableLog; }

// Only the cells that the table log covers are compared, because the rest of the storage differs
// by design: zeros in a reference table, 0xCD bytes in a built one. The logs are compared first,
// so the cell count taken from a holds for b too.
bool sameTable(const VEXA_SeqDTable& a, const VEXA_SeqDTable& b) {
    return a.header.tableLog == b.header.tableLog && a.header.fastMode == b.header.fastMode &&
           memcmp(a.cells, b.cells, cellCount(a) * sizeof(VEXA_SeqDCell)) == 0;
}

using BuildFn = void (*)(VEXA_SeqDTable*, const i16*, u32, const u32*, const u8*, u32, void*);

// The bmi2 form is listed only where the CPU has those instructions, since running it elsewhere
// would fault. Tests loop over this list, so both forms are held to the same expected table.
std::vector<std::pair<const char*, BuildFn>> builders() {
    std::vector<std::pair<const char*, BuildFn>> b{{"default", VEXA_buildSeqDTable_default}};
    if (VEXA_cpuHasBmi2()) b.push_back({"bmi2", VEXA_buildSeqDTable_bmi2});
    return b;
}

// The table the format defines, from the plain stepping spread of the
// test-side reference and the code tables.
std::unique_ptr<VEXA_SeqDTable> referenceTable(const std::vector<int16_t>& norm, unsigned tableLog,
                                               const u32* baseline, const u8* extraBits) {
    auto t = std::make_unique<VEXA_SeqDTable>();
    memset((void*)t.get(), 0, sizeof *t);
    t->header.tableLog = tableLog;
    t->header.fastMode = 1;
    // A count of exactly half the table already clears fast mode: with table log 5, a count of 16
    // clears it and 15 does not. Counts of -1 never do.
    for (int16_t c : norm)
        if (c >= (1 << (tableLog - 1))) t->header.fastMode = 0;
    auto const cells = vexatest::fseReferenceTable(norm, tableLog);
    // The reference's base is the next state of the cell, not its base value. The base value and
    // the extra bits come from the code tables, looked up by the symbol that owns the cell.
    for (size_t u = 0; u < cells.size(); u++)
        t->cells[u] = {cells[u].base, extraBits[cells[u].symbol], cells[u].nbBits, baseline[cells[u].symbol]};
    return t;
}

// The norm must not be empty, because the builder is given the largest code, which is the size
// minus one.
std::unique_ptr<VEXA_SeqDTable> built(BuildFn fn, const std::vector<int16_t>& norm, unsigned tableLog,
                                      const u32* baseline, const u8* extraBits) {
    auto t = std::make_unique<VEXA_SeqDTable>();
    // The fill pattern makes a header field or cell that the builder forgets to write show up as a
    // mismatch rather than as a plausible zero.
    memset((void*)t.get(), 0xCD, sizeof *t);
    // The builder must do with the dictionary's 157-word workspace.
    std::vector<u32> wksp(VEXA_SEQ_FSE_WORKSPACE_U32);
    fn(t.get(), norm.data(), (u32)norm.size() - 1, baseline, extraBits, tableLog, wksp.data());
    return t;
}

/* ---------- code tables and predefined tables ---------- */

// Each code's values follow on from the previous code's: no gaps, no overlaps.
TEST(SeqCodeTables, ValueRangesAreContiguous) {
    // The loop stops one short of the last code because each step looks at the baseline of the
    // next one. The last code's upper end is checked on its own below.
    for (int c = 0; c < VEXA_LL_MAX_SYMBOL; c++)
        EXPECT_EQ(VEXA_litLengthBaseline[c] + (1u << VEXA_litLengthExtraBits[c]), VEXA_litLengthBaseline[c + 1])
            << "literal length code " << c;
    EXPECT_EQ(VEXA_litLengthBaseline[0], 0u);
    // Code 35 starts at 65536 and has 16 extra bits, so its largest value is 65536 + 65536 - 1 =
    // 131071.
    EXPECT_EQ(VEXA_litLengthBaseline[35] + (1u << VEXA_litLengthExtraBits[35]) - 1, 131071u);
    for (int c = 0; c < VEXA_ML_MAX_SYMBOL; c++)
        EXPECT_EQ(VEXA_matchLengthBaseline[c] + (1u << VEXA_matchLengthExtraBits[c]),
                  VEXA_matchLengthBaseline[c + 1])
            << "match length code " << c;
    EXPECT_EQ(VEXA_matchLengthBaseline[0], (u32)VEXA_MINMATCH);
    EXPECT_EQ(VEXA_matchLengthBaseline[52], 65539u);
    // Codes 0 and 1 are checked apart, since 2^c - 3 would be negative for them.
    EXPECT_EQ(VEXA_offsetBaseline[0], 0u);
    EXPECT_EQ(VEXA_offsetBaseline[1], 1u);
    for (int c = 0; c <= VEXA_OF_MAX_SYMBOL; c++) {
        EXPECT_EQ(VEXA_offsetExtraBits[c], c);
        // Code 2 starts at 1, code 3 at 5 and code 31 at 2147483645. The shift is done in 64 bits
        // so that the top code does not overflow a signed int.
        if (c >= 2) { EXPECT_EQ(VEXA_offsetBaseline[c], (u32)((1ull << c) - 3)) << "offset code " << c; }
    }
}

TEST(SeqCodeTables, DefaultDistributionsFillTheirTables) {
    auto sum = [](const i16* n, int count) {
        int s = 0;
        // A count of -1 still takes one cell, so it adds 1 to the sum rather than subtracting.
        for (int i = 0; i < count; i++) s += n[i] == -1 ? 1 : n[i];
        return s;
    };
    // The sums must equal the table sizes: 64 cells for table log 6 and 32 for table log 5.
    EXPECT_EQ(sum(VEXA_litLengthDefaultNorm, 36), 64);
    EXPECT_EQ(sum(VEXA_matchLengthDefaultNorm, 53), 64);
    EXPECT_EQ(sum(VEXA_offsetDefaultNorm, 29), 32);
}

TEST(SeqPredefinedTables, BuilderReproducesThemCellForCell) {
    struct Case {
        const char* name;
        const VEXA_SeqDTable* table;
        const i16* norm;
        // Number of codes, one more than the largest code.
        int count;
        unsigned log;
        const u32* baseline;
        const u8* extra;
    };
    const Case cases[] = {
        {"literal lengths", &VEXA_litLengthDefaultDTable, VEXA_litLengthDefaultNorm, 36, 6, VEXA_litLengthBaseline,
         VEXA_litLengthExtraBits},
        {"match lengths", &VEXA_matchLengthDefaultDTable, VEXA_matchLengthDefaultNorm, 53, 6,
         VEXA_matchLengthBaseline, VEXA_matchLengthExtraBits},
        {"offsets", &VEXA_offsetDefaultDTable, VEXA_offsetDefaultNorm, 29, 5, VEXA_offsetBaseline,
         VEXA_offsetExtraBits},
    };
    for (const auto& c : cases) {
        std::vector<int16_t> const norm(c.norm, c.norm + c.count);
        auto const ref = referenceTable(norm, c.log, c.baseline, c.extra);
        // The ready-made table is checked against the reference first, so a mismatch in the loop
        // below can be told apart: either the constant table is wrong or the builder is.
        EXPECT_TRUE(sameTable(*c.table, *ref)) << c.name << " differs from the format's definition";
        for (auto [form, fn] : builders()) {
            auto const t = built(fn, norm, c.log, c.baseline, c.extra);
            EXPECT_EQ(t->header.tableLog, c.log);
            // No code in the predefined distributions reaches half its table, so fast mode stays
            // on.
            EXPECT_EQ(t->header.fastMode, 1u);
            // Fields are compared one at a time here, so that a failure names the cell instead of
            // only the table.
            for (size_t u = 0; u < cellCount(*t); u++) {
                const VEXA_SeqDCell &a = t->cells[u], &b = c.table->cells[u];
                EXPECT_TRUE(a.nextState == b.nextState && a.nbAdditionalBits == b.nbAdditionalBits &&
                            a.nbBits == b.nbBits && a.baseValue == b.baseValue)
                    << c.name << " " << form << " cell " << u;
            }
        }
    }
    // A few cells are also pinned as literal numbers, which do not depend on the reference code.
    const VEXA_SeqDCell& ll0 = VEXA_litLengthDefaultDTable.cells[0];
    EXPECT_EQ(ll0.nextState, 0);
    EXPECT_EQ(ll0.nbAdditionalBits, 0);
    EXPECT_EQ(ll0.nbBits, 4);
    EXPECT_EQ(ll0.baseValue, 0u);
    // The top cell belongs to code 32, the first code of count -1.
    const VEXA_SeqDCell& ll63 = VEXA_litLengthDefaultDTable.cells[63];
    EXPECT_EQ(ll63.nextState, 0);
    EXPECT_EQ(ll63.nbAdditionalBits, 13);
    // A code with a single cell must be able to lead to any state, so it reads all 6 bits and adds
    // them to a next state of 0, reaching 0 to 63.
    EXPECT_EQ(ll63.nbBits, 6);
    EXPECT_EQ(ll63.baseValue, 8192u);
    const VEXA_SeqDCell& of31 = VEXA_offsetDefaultDTable.cells[31];
    // This cell belongs to code 24: 24 extra bits and a base value of 2^24 - 3 = 16777213.
    EXPECT_EQ(of31.nbAdditionalBits, 24);
    EXPECT_EQ(of31.baseValue, 16777213u);
}

/* ---------- builder ---------- */

// Random distributions over every table log a description may carry and
// every number of codes, with and without counts of -1 (whose cells the
// spread passes over), including a code owning half the table or more (no
// fast mode) and tables all of counts of -1.
TEST(SeqBuildTable, MatchesTheSteppingReference) {
    // The fixed seed makes each run use the same distributions, so a reported log, code count and
    // variant can be reproduced.
    std::mt19937 rng(42);
    for (unsigned log = 5; log <= 9; log++) {
        int const size = 1 << log;
        for (unsigned maxSymbol = 0; maxSymbol <= VEXA_ML_MAX_SYMBOL; maxSymbol++) {
            // Variants 0 and 1 are random, the second with counts of -1. Variants 2 and 3 replace
            // the random counts with a special shape when the number of codes allows it, and
            // otherwise keep them.
            for (int variant = 0; variant < 4; variant++) {
                bool const lowProb = variant & 1;
                std::vector<int16_t> norm(maxSymbol + 1, 0);
                int left = size;
                // The left variable holds the cells not yet given out. Once it reaches 0 the
                // remaining codes stay absent.
                for (unsigned s = 0; s <= maxSymbol && left > 0; s++) {
                    unsigned const r = rng() % 8;
                    if (r == 0) continue;  // absent
                    if (lowProb && r <= 2) {
                        norm[s] = -1;
                        left--;
                        continue;
                    }
                    // One code takes at most a third of what is left, so that several codes get a
                    // share: with 32 cells left the count is 1 to 10. The lower bound of 1 keeps
                    // the modulus from being zero when fewer than 3 cells remain.
                    int const c = 1 + (int)(rng() % (unsigned)std::max(1, left / 3));
                    norm[s] = (int16_t)std::min(c, left);
                    left -= norm[s];
                }
                // The last code takes the remaining cells so that the table is exactly full. If it
                // held -1, that one cell is already counted, so it becomes an ordinary count: -1
                // with 5 cells left turns into 6.
                if (left > 0) norm[maxSymbol] = (int16_t)((norm[maxSymbol] == -1 ? 1 : norm[maxSymbol]) + left);
                if (variant == 2 && maxSymbol > 0) {  // half the table or more: no fast mode
                    std::fill(norm.begin(), norm.end(), 0);
                    // The first count lies between half the table and one less than all of it, so
                    // the last code gets at least one cell. With table log 5 that is 16 to 31
                    // against 16 to 1.
                    norm[0] = (int16_t)(size / 2 + rng() % (size / 2));
                    norm[maxSymbol] = (int16_t)(size - norm[0]);
                }
                // The codes must be numerous enough to cover half the table but not outnumber its
                // cells. With 53 match length codes at most, this happens for table logs 5 and 6
                // only.
                if (variant == 3 && maxSymbol + 1 >= (unsigned)size / 2 && maxSymbol < (unsigned)size) {
                    std::fill(norm.begin(), norm.end(), -1);  // -1 for all codes but one
                    // The other codes take one cell each, maxSymbol in all, so this one gets the
                    // rest. With table log 5 and 32 codes it gets 32 - 31 = 1 cell.
                    norm[maxSymbol / 2] = (int16_t)(size - (int)maxSymbol);
                }
                auto const ref = referenceTable(norm, log, VEXA_matchLengthBaseline, VEXA_matchLengthExtraBits);
                for (auto [form, fn] : builders()) {
                    auto const t = built(fn, norm, log, VEXA_matchLengthBaseline, VEXA_matchLengthExtraBits);
                    // Stops at the first mismatch, since a broken builder would otherwise report
                    // thousands of combinations.
                    ASSERT_TRUE(sameTable(*t, *ref))
                        << form << " log " << log << " codes " << maxSymbol + 1 << " variant " << variant;
                }
            }
        }
    }
}

// Counts that do not fill the table never come from a count header; should
// they reach the builder, every cell must still keep the states in bounds.
TEST(SeqBuildTable, CountsThatDoNotFillLeaveABoundedTable) {
    // A table log of 5 needs 32 cells. These counts claim 31, 33, 33 and, in the last case, 42,
    // while the fourth adds up to 32 only if -2 is taken as a plain number.
    const std::vector<std::vector<int16_t>> cases = {{16, 15}, {16, 17}, {-1, 32}, {-2, 34}, {40, -1, -1}};
    for (const auto& norm : cases) {
        for (auto [form, fn] : builders()) {
            auto const t = built(fn, norm, 5, VEXA_matchLengthBaseline, VEXA_matchLengthExtraBits);
            EXPECT_EQ(t->header.tableLog, 5u);
            EXPECT_EQ(t->header.fastMode, 0u) << form;
            for (size_t u = 0; u < 32; u++) {
                const VEXA_SeqDCell& c = t->cells[u];
                // The highest state a cell can lead to is its next state plus the largest value of
                // its bits. It must be exactly 31, the last cell: a next state of 0 with 5 bits
                // gives 0 + 31.
                ASSERT_EQ(c.nextState + ((1u << c.nbBits) - 1), 31u) << form << " cell " << u;
                // Every cell decodes as code 0, whatever the counts were.
                ASSERT_EQ(c.baseValue, VEXA_matchLengthBaseline[0]);
                ASSERT_EQ(c.nbAdditionalBits, VEXA_matchLengthExtraBits[0]);
            }
        }
    }
}

/* ---------- sequences section header ---------- */

class SeqHeaderTest : public ::testing::Test {
protected:
    // Zeroing the context also clears seqTablesValid, so repeat modes are refused until a test
    // sets that flag.
    void SetUp() override {
        d = std::make_unique<VEXA_DCtx>();
        memset((void*)d.get(), 0, sizeof *d);
        d->bmi2 = (u32)VEXA_cpuHasBmi2();
        // As at a frame begin without dictionary.
        d->litLengthTablePtr = &d->entropy.seq.litLengthTable;
        // The three pointers say which tables are in use. They may point into the context, at the
        // predefined tables or into a dictionary, and the tests below tell these apart by address.
        d->offsetTablePtr = &d->entropy.seq.offsetTable;
        d->matchLengthTablePtr = &d->entropy.seq.matchLengthTable;
    }

    // Reads a header held in an exact-size heap copy.
    size_t read(const Bytes& section) {
        src = section;
        // The -1 shows that a read failed before it stored a count, as no header can encode a
        // negative one.
        nbSeq = -1;
        return VEXA_readSequencesHeader(d.get(), &nbSeq, src.empty() ? nullptr : src.data(), src.size());
    }

    std::unique_ptr<VEXA_DCtx> d;
    Bytes src;
    int nbSeq = -1;
};

// For a failing header, nbSeq is the count expected to be stored before the error, or -1 where the
// count is not checked.
struct CountCase {
    Bytes bytes;
    size_t result;  // 0: srcSizeWrong expected
    int nbSeq;
};

TEST_F(SeqHeaderTest, SequenceCounts) {
    // A first byte below 0x80 is the count itself. From 0x80 to 0xFE it forms a count with the
    // next byte: 0xFE, 0xFF gives 0x7E * 256 + 255 = 32511. After 0xFF come two bytes, low one
    // first, added to 32512, up to 98047. A modes byte follows unless the count is 0, and then the
    // section must end right after the count.
    const CountCase cases[] = {
        {{0x00}, 1, 0},
        {{0x01, 0x00}, 2, 1},
        {{0x7F, 0x00}, 2, 127},
        {{0x80, 0x80, 0x00}, 3, 128},
        {{0xFE, 0xFF, 0x00}, 3, 32511},
        {{0xFF, 0x00, 0x00, 0x00}, 4, 32512},
        {{0xFF, 0xFF, 0xFF, 0x00}, 4, 98047},
        {{0x7F, 0x03}, 2, 127},  // reserved mode bits are ignored
        {{}, 0, -1},
        {{0x00, 0x00}, 0, 0},
        {{0x00, 0x7F, 0x12}, 0, 0},
        {{0x85}, 0, -1},
        {{0xFF, 0x01}, 0, -1},
        {{0x7F}, 0, 127},  // no modes byte
        {{0x80, 0x80}, 0, 128},
        {{0xFF, 0x00, 0x00}, 0, 32512},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.bytes));
        size_t const r = read(c.bytes);
        // Zero can stand for failure because a valid header takes at least one byte.
        if (c.result == 0) {
            EXPECT_VEXA_ERROR(r, srcSizeWrong);
            // The count is stored before the modes byte is looked for, so it is set even though
            // the read fails.
            if (c.nbSeq >= 0) { EXPECT_EQ(nbSeq, c.nbSeq); }
            continue;
        }
        ASSERT_EQ(r, c.result);
        EXPECT_EQ(nbSeq, c.nbSeq);
        // The modes bytes in the accepted cases select predefined tables for all three kinds. With
        // a count of 0 no modes are read, so the pointers are not checked.
        if (c.nbSeq > 0) {
            EXPECT_EQ(d->litLengthTablePtr, &VEXA_litLengthDefaultDTable);
            EXPECT_EQ(d->offsetTablePtr, &VEXA_offsetDefaultDTable);
            EXPECT_EQ(d->matchLengthTablePtr, &VEXA_matchLengthDefaultDTable);
        }
    }
}

TEST_F(SeqHeaderTest, NoSequencesLeavesTheTablesAlone) {
    // In the modes byte the top two bits are for literal lengths, the next two for offsets and the
    // next two for match lengths. 0x54 is 01 01 01 00, RLE for all three, and one code byte for
    // each follows in that order.
    ASSERT_EQ(read({0x05, 0x54, 1, 2, 3}), 5u);
    d->seqTablesValid = 1;
    auto const ll = d->litLengthTablePtr;
    ASSERT_EQ(read({0x00}), 1u);
    EXPECT_EQ(nbSeq, 0);
    EXPECT_EQ(d->litLengthTablePtr, ll);
    EXPECT_EQ(d->seqTablesValid, 1u);
}

TEST_F(SeqHeaderTest, AllRleWithLargestCodes) {
    // Codes 35, 31 and 52 are the largest allowed for each kind, so one more in any place must
    // fail, as the next test shows.
    ASSERT_EQ(read({0x0A, 0x54, 35, 31, 52}), 5u);
    EXPECT_EQ(nbSeq, 10);
    struct Expect {
        const VEXA_SeqDTable* inUse;
        const VEXA_SeqDTable* storage;
        u8 extra;
        u32 base;
    };
    // The pointers are copied into this array, so it has to be built after the read that sets
    // them.
    const Expect expects[] = {
        {d->litLengthTablePtr, &d->entropy.seq.litLengthTable, 16, 65536},
        {d->offsetTablePtr, &d->entropy.seq.offsetTable, 31, 2147483645u},
        {d->matchLengthTablePtr, &d->entropy.seq.matchLengthTable, 16, 65539},
    };
    for (const auto& e : expects) {
        EXPECT_EQ(e.inUse, e.storage);
        // With one cell, no state bits and a next state of 0, the decoder stays on this cell and
        // yields the same code for each sequence.
        EXPECT_EQ(e.storage->header.tableLog, 0u);
        EXPECT_EQ(e.storage->header.fastMode, 0u);
        EXPECT_EQ(e.storage->cells[0].nextState, 0);
        EXPECT_EQ(e.storage->cells[0].nbBits, 0);
        EXPECT_EQ(e.storage->cells[0].nbAdditionalBits, e.extra);
        EXPECT_EQ(e.storage->cells[0].baseValue, e.base);
    }
    // Three-byte count form: count + 4 bytes as well.
    EXPECT_EQ(read({0xFF, 0x00, 0x00, 0x54, 0, 0, 0}), 7u);
}

// A failing preparation leaves its table and pointer as they were; the
// tables before it in the header stay as prepared.
TEST_F(SeqHeaderTest, RleCodeOutOfRangeChangesNothingOfItsTable) {
    struct Case {
        Bytes bytes;
        int failing;  // 0 literal lengths, 1 offsets, 2 match lengths
    };
    const Case cases[] = {
        {{0x0A, 0x54, 36, 31, 52}, 0},
        {{0x0A, 0x54, 35, 32, 52}, 1},
        {{0x0A, 0x54, 35, 31, 53}, 2},
        {{0x0A, 0x54, 35, 31}, 2},  // the code byte is missing
        {{0x0A, 0x54}, 0},
        {{0x0A, 0x40}, 0},  // literal lengths RLE without its byte
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.bytes));
        // Each case starts from a fresh valid read, because an earlier case may have replaced the
        // tables in front of its failing one.
        ASSERT_EQ(read({0x01, 0x54, 7, 7, 7}), 5u);  // known state: one-cell tables of code 7
        auto const before = std::make_unique<VEXA_EntropyDTables>(d->entropy);
        // A missing code byte is reported as corruptionDetected as well, although the preparation
        // itself returns srcSizeWrong, as the direct call at the end shows.
        EXPECT_VEXA_ERROR(read(c.bytes), corruptionDetected);
        const VEXA_SeqDTable* const storage[3] = {&d->entropy.seq.litLengthTable, &d->entropy.seq.offsetTable,
                                                  &d->entropy.seq.matchLengthTable};
        const VEXA_SeqDTable* const was[3] = {&before->seq.litLengthTable, &before->seq.offsetTable,
                                              &before->seq.matchLengthTable};
        const VEXA_SeqDTable* const ptr[3] = {d->litLengthTablePtr, d->offsetTablePtr, d->matchLengthTablePtr};
        for (int k = 0; k < 3; k++) {
            EXPECT_EQ(ptr[k], storage[k]);
            // The tables are prepared in the order literal lengths, offsets, match lengths, so the
            // failing one and those after it must still hold code 7.
            if (k >= c.failing) { EXPECT_EQ(0, memcmp(storage[k], was[k], sizeof(VEXA_SeqDTable))) << k; }
        }
        // Tables ahead of the failing one have already been replaced: code 35 has base value
        // 65536.
        if (c.failing >= 1) { EXPECT_EQ(d->entropy.seq.litLengthTable.cells[0].baseValue, 65536u); }
        if (c.failing >= 2) { EXPECT_EQ(d->entropy.seq.offsetTable.cells[0].baseValue, 2147483645u); }
    }
    // The inner code shows when the preparation is called directly.
    const VEXA_SeqDTable* inUse = nullptr;
    EXPECT_VEXA_ERROR(VEXA_prepareSeqDTable(&d->entropy.seq.litLengthTable, &inUse, VEXA_encoding_rle, 35, 9, nullptr, 0,
                                            VEXA_litLengthBaseline, VEXA_litLengthExtraBits,
                                            &VEXA_litLengthDefaultDTable, 0, 0, 1, d->tableWorkspace, 0),
                      srcSizeWrong);
    // On failure the caller's pointer is not written.
    EXPECT_EQ(inUse, nullptr);
}

// A distribution of the given table log with two counts of -1.
std::vector<int16_t> distribution(unsigned log) {
    // Table log 5 gives 16, 8, 6, -1, -1, which fills 32 cells. The first code holds half the
    // table at any log, so fast mode is off.
    int const size = 1 << log;
    return {(int16_t)(size / 2), (int16_t)(size / 4), (int16_t)(size / 4 - 2), -1, -1};
}

TEST_F(SeqHeaderTest, CompressedTableLogLimits) {
    struct Case {
        const char* name;
        uint8_t modes;
        unsigned log;
        bool accepted;
    };
    // Mode value 2 marks a described table: 0x80 for literal lengths, 0x20 for offsets, 0x08 for
    // match lengths, with the other two kinds predefined. The largest log accepted is 9 for both
    // lengths and 8 for offsets, so each limit is tried on both sides.
    const Case cases[] = {
        {"literal lengths 9", 0x80, 9, true},  {"literal lengths 10", 0x80, 10, false},
        {"offsets 8", 0x20, 8, true},          {"offsets 9", 0x20, 9, false},
        {"match lengths 9", 0x08, 9, true},    {"match lengths 10", 0x08, 10, false},
        {"literal lengths 5", 0x80, 5, true},  {"offsets 5", 0x20, 5, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto const norm = distribution(c.log);
        Bytes const ncount = vexatest::fseWriteCountHeader(norm, c.log);
        // Followed by a few bitstream bytes that the header must not take.
        size_t const r = read(cat(cat({0x23, c.modes}, ncount), {0x11, 0x22, 0x33}));
        if (!c.accepted) {
            EXPECT_VEXA_ERROR(r, corruptionDetected);
            continue;
        }
        // Two bytes for count and modes, then the description. The three bitstream bytes must not
        // be counted, as the returned size tells where the bitstream starts.
        ASSERT_EQ(r, 2 + ncount.size());
        const VEXA_SeqDTable* inUse;
        const u32* baseline;
        const u8* extra;
        if (c.modes == 0x80) {
            inUse = d->litLengthTablePtr, baseline = VEXA_litLengthBaseline, extra = VEXA_litLengthExtraBits;
            EXPECT_EQ(inUse, &d->entropy.seq.litLengthTable);
        } else if (c.modes == 0x20) {
            inUse = d->offsetTablePtr, baseline = VEXA_offsetBaseline, extra = VEXA_offsetExtraBits;
            EXPECT_EQ(inUse, &d->entropy.seq.offsetTable);
        } else {
            inUse = d->matchLengthTablePtr, baseline = VEXA_matchLengthBaseline, extra = VEXA_matchLengthExtraBits;
            EXPECT_EQ(inUse, &d->entropy.seq.matchLengthTable);
        }
        EXPECT_TRUE(sameTable(*inUse, *referenceTable(norm, c.log, baseline, extra)));
        EXPECT_EQ(inUse->header.fastMode, 0u) << "a code holds half the table";
    }
}

TEST_F(SeqHeaderTest, CompressedDescriptionErrors) {
    // Offsets: a count for code 32 is beyond the largest code.
    std::vector<int16_t> wide(33, 0);
    // The two counts fill the 32 cells exactly, so the only thing wrong is the code number.
    wide[0] = 16;
    wide[32] = 16;
    Bytes const tooWide = vexatest::fseWriteCountHeader(wide, 5);
    // Counts that stop before filling the table.
    Bytes const incomplete = vexatest::fseWriteCountHeader({8, 8}, 5);
    Bytes const good = vexatest::fseWriteCountHeader({16, 16}, 5);
    // The truncated case below keeps one of these two bytes, so the size matters. The low four
    // bits of a description hold the table log minus 5: 0 here for log 5, while 0x0B in the cases
    // announces 11 + 5 = 16.
    ASSERT_EQ(good, (Bytes{0x10, 0x3F}));
    struct Case {
        const char* name;
        Bytes bytes;
    };
    const Case cases[] = {
        {"offset code 32", cat({0x04, 0x20}, tooWide)},
        {"incomplete counts", cat({0x04, 0x80}, incomplete)},
        {"accuracy log 16", {0x04, 0x08, 0x0B, 0xFF, 0xFF}},
        {"description missing", {0x04, 0x08}},
        {"second description missing", cat({0x04, 0xA0}, good)},
        {"description truncated", cat({0x04, 0x80}, Bytes(good.begin(), good.begin() + 1))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto const before = std::make_unique<VEXA_EntropyDTables>(d->entropy);
        EXPECT_VEXA_ERROR(read(c.bytes), corruptionDetected);
        // With modes 0xA0 the literal length table is built from the good description before the
        // offset description is found missing, so the context's tables do change in that case.
        if (std::string(c.name) != "second description missing") {
            EXPECT_EQ(0, memcmp(&d->entropy, before.get(), sizeof d->entropy));
        }
    }
}

TEST_F(SeqHeaderTest, RepeatNeedsValidTablesAndKeepsTheTableInUse) {
    // Each value asks for repeat, mode value 3, for one kind only, so each of the three must be
    // refused by itself.
    for (uint8_t modes : {0xC0, 0x30, 0x0C}) {
        EXPECT_VEXA_ERROR(read({0x03, modes}), corruptionDetected) << (int)modes;
    }
    // After a block with one-cell tables (and its sequences decoded), repeat
    // decodes with those tables again.
    ASSERT_EQ(read({0x03, 0x54, 20, 10, 30}), 5u);
    // Reading the header is not enough to permit repeat, so the test sets the flag itself.
    d->seqTablesValid = 1;
    VEXA_SeqDTable const llBefore = d->entropy.seq.litLengthTable;
    // 0xFC asks for repeat in all three fields. No description or code byte follows, so the header
    // is only two bytes.
    ASSERT_EQ(read({0x03, 0xFC}), 2u);
    EXPECT_EQ(d->litLengthTablePtr, &d->entropy.seq.litLengthTable);
    EXPECT_EQ(d->offsetTablePtr, &d->entropy.seq.offsetTable);
    EXPECT_EQ(d->matchLengthTablePtr, &d->entropy.seq.matchLengthTable);
    EXPECT_EQ(0, memcmp(&llBefore, &d->entropy.seq.litLengthTable, sizeof llBefore));
    EXPECT_EQ(d->entropy.seq.litLengthTable.header.tableLog, 0u);
    EXPECT_EQ(d->entropy.seq.litLengthTable.cells[0].baseValue, VEXA_litLengthBaseline[20]);

    // Predefined tables repeat as well; and a cold dictionary's tables are
    // kept (and prefetched) with more than 24 sequences.
    ASSERT_EQ(read({0x03, 0x00}), 2u);
    ASSERT_EQ(read({0x03, 0xFC}), 2u);
    EXPECT_EQ(d->litLengthTablePtr, &VEXA_litLengthDefaultDTable);
    auto dict = std::make_unique<VEXA_EntropyDTables>();
    d->litLengthTablePtr = &dict->seq.litLengthTable;
    d->offsetTablePtr = &dict->seq.offsetTable;
    d->matchLengthTablePtr = &dict->seq.matchLengthTable;
    d->dictTablesCold = 1;
    // 0x19 is 25, the smallest count above 24.
    ASSERT_EQ(read({0x19, 0xFC}), 2u);
    EXPECT_EQ(d->litLengthTablePtr, &dict->seq.litLengthTable);
    EXPECT_EQ(d->offsetTablePtr, &dict->seq.offsetTable);
    EXPECT_EQ(d->matchLengthTablePtr, &dict->seq.matchLengthTable);
}

// Truncated and bit-flipped headers: an error or a size within the
// section, never an access outside it (exact-size heap copies).
TEST_F(SeqHeaderTest, TruncatedAndCorruptedHeadersNeverOverrun) {
    Bytes const ll = vexatest::fseWriteCountHeader(distribution(9), 9);
    // The zero counts inside and between the used codes make the description carry runs of absent
    // codes, which gives the cuts and flips more forms to hit.
    Bytes const of = vexatest::fseWriteCountHeader({4, 4, 4, 4, 0, 0, 0, 0, 0, 8, -1, -1, -1, -1, 0, 4}, 5);
    Bytes const ml = vexatest::fseWriteCountHeader({0, 0, 0, 20, 20, 14, 0, 0, 0, 0, 10}, 6);
    // 0x80, 0x90 is the two-byte count form with the value 0x90 = 144, and 0xA8 asks for a
    // description for all three kinds.
    Bytes const header = cat(cat(cat({0x80, 0x90, 0xA8}, ll), of), ml);
    Bytes const section = cat(header, {0x5A, 0xC3, 0x01});
    ASSERT_EQ(read(section), header.size());
    EXPECT_EQ(nbSeq, 0x90);

    for (size_t len = 0; len < section.size(); len++) {
        size_t const r = read(Bytes(section.begin(), section.begin() + len));
        // A cut inside the header must fail. A cut in the three bytes after it changes nothing,
        // since the header reader does not need them.
        if (len < header.size())
            EXPECT_TRUE(VEXA_isError(r)) << "prefix " << len;
        else
            EXPECT_EQ(r, header.size());
    }
    for (size_t bit = 0; bit < section.size() * 8; bit++) {
        Bytes bad = section;
        bad[bit / 8] ^= (uint8_t)(1u << (bit % 8));
        d->seqTablesValid = bit % 2;
        size_t const r = read(bad);
        // A flipped bit can still leave a valid header, so success is allowed as long as the size
        // stays within the section.
        if (!VEXA_isError(r)) { EXPECT_LE(r, bad.size()); }
    }
}

// The decoder reads all three tables from one base: tables that already lie
// side by side are used where they are; any mix is gathered into the
// context, each table copied whole (a 9-bit table too) and its pointer moved.
TEST_F(SeqHeaderTest, TablesInUseAreGatheredIntoOneSet) {
    auto dict = std::make_unique<VEXA_EntropyDTables>();
    std::vector<i16> ll(36, 14), of(29, 8), ml(53, 9);
    // The first code takes what the others leave, so each table is exactly full: 22 + 35 * 14 =
    // 512, 32 + 28 * 8 = 256 and 44 + 52 * 9 = 512. These are the largest sizes allowed, so a copy
    // that stops early would show.
    ll[0] = 512 - 35 * 14;
    of[0] = 256 - 28 * 8;
    ml[0] = 512 - 52 * 9;
    VEXA_buildSeqDTable_default(&dict->seq.litLengthTable, ll.data(), 35, VEXA_litLengthBaseline,
                                VEXA_litLengthExtraBits, 9, d->tableWorkspace);
    VEXA_buildSeqDTable_default(&dict->seq.offsetTable, of.data(), 28, VEXA_offsetBaseline, VEXA_offsetExtraBits,
                                8, d->tableWorkspace);
    VEXA_buildSeqDTable_default(&dict->seq.matchLengthTable, ml.data(), 52, VEXA_matchLengthBaseline,
                                VEXA_matchLengthExtraBits, 9, d->tableWorkspace);
    // The context's own match-length table: one cell of code 7.
    ASSERT_EQ(read({0x01, 0x54, 7, 7, 7}), 5u);
    auto const dictBefore = std::make_unique<VEXA_EntropyDTables>(*dict);
    // Gathering can overwrite the context's tables, so this copy serves both to restore them
    // before each case and as the expected content where a table was the context's own.
    auto const ownBefore = std::make_unique<VEXA_SeqDTableSet>(d->entropy.seq);

    const VEXA_SeqDTableSet* const own = &d->entropy.seq;
    struct Case {
        const char* name;
        const VEXA_SeqDTableSet* ll;
        const VEXA_SeqDTableSet* of;
        const VEXA_SeqDTableSet* ml;
    } const cases[] = {
        {"predefined", &VEXA_defaultSeqDTables, &VEXA_defaultSeqDTables, &VEXA_defaultSeqDTables},
        {"dictionary", &dict->seq, &dict->seq, &dict->seq},
        {"own", own, own, own},
        {"mixed", &dict->seq, &VEXA_defaultSeqDTables, own},
        {"mixed, own first", own, &dict->seq, &VEXA_defaultSeqDTables},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        d->entropy.seq = *ownBefore;
        d->litLengthTablePtr = &c.ll->litLengthTable;
        d->offsetTablePtr = &c.of->offsetTable;
        d->matchLengthTablePtr = &c.ml->matchLengthTable;
        const VEXA_SeqDTableSet* const set = VEXA_gatherSeqDTables(d.get());
        // When all three pointers lead into the same set, that set is returned as it is. Otherwise
        // the result is the context's own set.
        bool const oneSet = c.ll == c.of && c.of == c.ml;
        EXPECT_EQ(set, oneSet ? c.ll : own);
        EXPECT_EQ(d->litLengthTablePtr, &set->litLengthTable);
        EXPECT_EQ(d->offsetTablePtr, &set->offsetTable);
        EXPECT_EQ(d->matchLengthTablePtr, &set->matchLengthTable);
        // If the source was the context itself, the saved copy is the reference, because comparing
        // the context with itself would pass even if its table had been overwritten.
        EXPECT_TRUE(sameTable(set->litLengthTable, c.ll == own ? ownBefore->litLengthTable : c.ll->litLengthTable));
        EXPECT_TRUE(sameTable(set->offsetTable, c.of == own ? ownBefore->offsetTable : c.of->offsetTable));
        EXPECT_TRUE(sameTable(set->matchLengthTable, c.ml == own ? ownBefore->matchLengthTable : c.ml->matchLengthTable));
        EXPECT_EQ(0, memcmp(dict.get(), dictBefore.get(), sizeof *dict)) << "a dictionary's tables are only read";
    }
}

/* ---------- long offsets and state start ---------- */

TEST(SeqLongOffsetShare, CountsCellsAbove22ExtraBitsPer256) {
    // Predefined: codes 23 to 28 hold one cell each of 32.
    EXPECT_EQ(VEXA_longOffsetShare(&VEXA_offsetDefaultDTable), 6u * 8);
    auto t = std::make_unique<VEXA_SeqDTable>();
    std::vector<u32> wksp(VEXA_SEQ_FSE_WORKSPACE_U32);
    const VEXA_SeqDTable* inUse = nullptr;
    // A single cell stands for the whole 256, so the share is all or nothing. Codes 23 and 22 sit
    // on either side of the limit.
    for (auto [code, share] : {std::pair{23, 256u}, {22, 0u}, {31, 256u}}) {
        uint8_t const b = (uint8_t)code;
        ASSERT_EQ(VEXA_prepareSeqDTable(t.get(), &inUse, VEXA_encoding_rle, 31, 8, &b, 1, VEXA_offsetBaseline,
                                        VEXA_offsetExtraBits, &VEXA_offsetDefaultDTable, 0, 0, 1, wksp.data(), 0),
                  1u);
        EXPECT_EQ(VEXA_longOffsetShare(t.get()), share) << "one-cell table of code " << code;
    }
    // Table log 8: seven cells of code 25, the rest shorter offsets.
    std::vector<int16_t> norm(26, 0);
    // 249 + 7 fills the 256 cells, so the share equals the number of cells without scaling.
    norm[5] = 249;
    norm[25] = 7;
    VEXA_buildSeqDTable_default(t.get(), norm.data(), 25, VEXA_offsetBaseline, VEXA_offsetExtraBits, 8,
                                wksp.data());
    EXPECT_EQ(VEXA_longOffsetShare(t.get()), 7u);
    // Table log 6: each cell counts 4.
    std::vector<int16_t> norm6(26, 0);
    // 61 + 1 + 2 fills 64 cells. The one cell of code 24 and the two of code 25 count, giving 3 *
    // 4 = 12.
    norm6[1] = 61;
    norm6[24] = -1;
    norm6[25] = 2;
    VEXA_buildSeqDTable_default(t.get(), norm6.data(), 25, VEXA_offsetBaseline, VEXA_offsetExtraBits, 6,
                                wksp.data());
    EXPECT_EQ(VEXA_longOffsetShare(t.get()), 3u * 4);
}

TEST(SeqFSEState, InitReadsTableLogBitsThenReloads) {
    // 80 bits of fields, then the 6-bit start state read first.
    vexatest::BackwardStreamWriter w;
    // The stream is read from its end, so the field added last comes out first and the 20-bit
    // field comes out last.
    w.add(0x12345, 20);
    w.add(0x3ABCDEF, 30);
    w.add(0x2F0F0F0F, 30);
    w.add(0x2A, 6);
    Bytes const s = w.close();  // 87 bits: 11 bytes
    ASSERT_EQ(s.size(), 11u);
    VEXA_BitReader r;
    // The reader starts with the last 8 of the 11 bytes, so its pointer begins at offset 3. The
    // one-byte reload checked below moves it to 2.
    ASSERT_EQ(VEXA_BitReader_init(&r, s.data(), s.size()), s.size());
    EXPECT_EQ(VEXA_SeqFSEState_init(&r, &VEXA_litLengthDefaultDTable), 0x2Au);
    // 2 bits of end mark and padding plus 6 read: reloaded by one byte.
    EXPECT_EQ(r.bitsConsumed, 0u);
    EXPECT_EQ(r.ptr, s.data() + 2);
    // Two reads of 30 bits fit in the 64 bits just reloaded, but the 20 bits after them do not, so
    // another reload is needed first.
    EXPECT_EQ(VEXA_BitReader_readBits(&r, 30), 0x2F0F0F0Fu);
    EXPECT_EQ(VEXA_BitReader_readBits(&r, 30), 0x3ABCDEFu);
    VEXA_BitReader_reload(&r);
    EXPECT_EQ(VEXA_BitReader_readBits(&r, 20), 0x12345u);
    VEXA_BitReader_reload(&r);
    // All 86 field bits have been read, so the reader must stand at the very start of the stream
    // with nothing left over.
    EXPECT_TRUE(VEXA_BitReader_endedExactly(&r));

    // A one-cell table reads nothing.
    Bytes const one{0x81};
    ASSERT_EQ(VEXA_BitReader_init(&r, one.data(), one.size()), 1u);
    u32 const consumed = r.bitsConsumed;
    auto rle = std::make_unique<VEXA_SeqDTable>();
    rle->header = {0, 0};
    EXPECT_EQ(VEXA_SeqFSEState_init(&r, rle.get()), 0u);
    EXPECT_EQ(r.bitsConsumed, consumed);
}

}  // namespace
