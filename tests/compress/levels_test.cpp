/*
 * Pins down how a compression level, source size, dictionary size and mode turn into a set of
 * compression parameters. The checks build up in layers: the library's level tables are compared
 * with a hand-kept copy, then level lookup, size-based adjustment and the merging of a caller's
 * requests with a level are tested on rows of inputs and literal results. Results pass through one
 * small comparable and printable struct, so a mismatch shows the seven numbers side by side. The
 * hand-kept tables also feed a grid test that predicts which table and row a lookup should use.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstring>

#include "compress/compress_internal.h"

namespace {

// Marks a source size as not known. The rows also use kUnknown - 1, the value right beside this
// marker, as an enormous size that still counts as known.
constexpr unsigned long long kUnknown = VEXA_CONTENTSIZE_UNKNOWN;

// Mirrors the library's parameter struct so that equality and printing can be defined here. The
// order of the members matters: table rows, test rows and fromCP fill them by position, as
// windowLog, chainLog, hashLog, searchLog, minMatch, targetLength, strategy.
struct CP {
    unsigned w, c, h, s, m, tl, st;
};

// Reads the library struct by field name, so this direction fixes which number lands in which
// position of CP.
CP toCP(const VEXA_CompressionParameters& p) {
    return {p.windowLog, p.chainLog, p.hashLog, p.searchLog, p.minMatch, p.targetLength, p.strategy};
}
// Fills the library struct by position, unlike toCP. It is right only while the library declares
// its fields in the same order as CP; a reordering there would have to be followed here.
VEXA_CompressionParameters fromCP(const CP& c) { return {c.w, c.c, c.h, c.s, c.m, c.tl, c.st}; }

// EXPECT_EQ finds this through argument-dependent lookup, which is why it sits in the same
// namespace as CP. A member added to CP must be added here too, or differences in it would go
// unnoticed.
bool operator==(const CP& a, const CP& b) {
    return a.w == b.w && a.c == b.c && a.h == b.h && a.s == b.s && a.m == b.m && a.tl == b.tl && a.st == b.st;
}
// Lets a failed EXPECT_EQ print the values in the brace layout of the test rows, so a reported
// result can be compared with its row directly.
std::ostream& operator<<(std::ostream& os, const CP& p) {
    return os << "{" << p.w << "," << p.c << "," << p.h << "," << p.s << "," << p.m << "," << p.tl << ","
              << p.st << "}";
}

// An independent copy of the level tables: windowLog, chainLog, hashLog,
// searchLog, minMatch, targetLength, strategy number.
const CP kExpectedTables[4][23] = {
    {
        {19, 12, 13, 1, 6, 1, 1},
        {19, 13, 14, 1, 7, 0, 1},
        {20, 15, 16, 1, 6, 0, 1},
        {21, 16, 17, 1, 5, 0, 2},
        {21, 18, 18, 1, 5, 0, 2},
        {21, 18, 19, 3, 5, 2, 3},
        {21, 18, 19, 3, 5, 4, 4},
        {21, 19, 20, 4, 5, 8, 4},
        {21, 19, 20, 4, 5, 16, 5},
        {22, 20, 21, 4, 5, 16, 5},
        {22, 21, 22, 5, 5, 16, 5},
        {22, 21, 22, 6, 5, 16, 5},
        {22, 22, 23, 6, 5, 32, 5},
        {22, 22, 22, 4, 5, 32, 6},
        {22, 22, 23, 5, 5, 32, 6},
        {22, 23, 23, 6, 5, 32, 6},
        {22, 22, 22, 5, 5, 48, 7},
        {23, 23, 22, 5, 4, 64, 7},
        {23, 23, 22, 6, 3, 64, 8},
        {23, 24, 22, 7, 3, 256, 9},
        {25, 25, 23, 7, 3, 256, 9},
        {26, 26, 24, 7, 3, 512, 9},
        {27, 27, 25, 9, 3, 999, 9},
    },
    {
        {18, 12, 13, 1, 5, 1, 1},
        {18, 13, 14, 1, 6, 0, 1},
        {18, 14, 14, 1, 5, 0, 2},
        {18, 16, 16, 1, 4, 0, 2},
        {18, 16, 17, 3, 5, 2, 3},
        {18, 17, 18, 5, 5, 2, 3},
        {18, 18, 19, 3, 5, 4, 4},
        {18, 18, 19, 4, 4, 4, 4},
        {18, 18, 19, 4, 4, 8, 5},
        {18, 18, 19, 5, 4, 8, 5},
        {18, 18, 19, 6, 4, 8, 5},
        {18, 18, 19, 5, 4, 12, 6},
        {18, 19, 19, 7, 4, 12, 6},
        {18, 18, 19, 4, 4, 16, 7},
        {18, 18, 19, 4, 3, 32, 7},
        {18, 18, 19, 6, 3, 128, 7},
        {18, 19, 19, 6, 3, 128, 8},
        {18, 19, 19, 8, 3, 256, 8},
        {18, 19, 19, 6, 3, 128, 9},
        {18, 19, 19, 8, 3, 256, 9},
        {18, 19, 19, 10, 3, 512, 9},
        {18, 19, 19, 12, 3, 512, 9},
        {18, 19, 19, 13, 3, 999, 9},
    },
    {
        {17, 12, 12, 1, 5, 1, 1},
        {17, 12, 13, 1, 6, 0, 1},
        {17, 13, 15, 1, 5, 0, 1},
        {17, 15, 16, 2, 5, 0, 2},
        {17, 17, 17, 2, 4, 0, 2},
        {17, 16, 17, 3, 4, 2, 3},
        {17, 16, 17, 3, 4, 4, 4},
        {17, 16, 17, 3, 4, 8, 5},
        {17, 16, 17, 4, 4, 8, 5},
        {17, 16, 17, 5, 4, 8, 5},
        {17, 16, 17, 6, 4, 8, 5},
        {17, 17, 17, 5, 4, 8, 6},
        {17, 18, 17, 7, 4, 12, 6},
        {17, 18, 17, 3, 4, 12, 7},
        {17, 18, 17, 4, 3, 32, 7},
        {17, 18, 17, 6, 3, 256, 7},
        {17, 18, 17, 6, 3, 128, 8},
        {17, 18, 17, 8, 3, 256, 8},
        {17, 18, 17, 10, 3, 512, 8},
        {17, 18, 17, 5, 3, 256, 9},
        {17, 18, 17, 7, 3, 512, 9},
        {17, 18, 17, 9, 3, 512, 9},
        {17, 18, 17, 11, 3, 999, 9},
    },
    {
        {14, 12, 13, 1, 5, 1, 1},
        {14, 14, 15, 1, 5, 0, 1},
        {14, 14, 15, 1, 4, 0, 1},
        {14, 14, 15, 2, 4, 0, 2},
        {14, 14, 14, 4, 4, 2, 3},
        {14, 14, 14, 3, 4, 4, 4},
        {14, 14, 14, 4, 4, 8, 5},
        {14, 14, 14, 6, 4, 8, 5},
        {14, 14, 14, 8, 4, 8, 5},
        {14, 15, 14, 5, 4, 8, 6},
        {14, 15, 14, 9, 4, 8, 6},
        {14, 15, 14, 3, 4, 12, 7},
        {14, 15, 14, 4, 3, 24, 7},
        {14, 15, 14, 5, 3, 32, 8},
        {14, 15, 15, 6, 3, 64, 8},
        {14, 15, 15, 7, 3, 256, 8},
        {14, 15, 15, 5, 3, 48, 9},
        {14, 15, 15, 6, 3, 128, 9},
        {14, 15, 15, 7, 3, 256, 9},
        {14, 15, 15, 8, 3, 256, 9},
        {14, 15, 15, 8, 3, 512, 9},
        {14, 15, 15, 9, 3, 512, 9},
        {14, 15, 15, 10, 3, 999, 9},
    },
};

// Checks the raw rows before any size adjustment. The first index follows the source size: 0 for
// more than 256 KiB or unknown, 1 for up to 256 KiB, 2 for up to 128 KiB and 3 for up to 16 KiB.
// The second is the level, with row 0 serving the negative levels.
TEST(LevelTables, EveryRowMatchesTheIndependentCopy) {
    for (int t = 0; t < 4; ++t) {
        // The bound comes from the library while the copy has a fixed 23 rows, so the two must
        // agree: raising VEXA_CLEVEL_MAX beyond 22 means adding a row to each of the four tables
        // above.
        for (int level = 0; level <= VEXA_CLEVEL_MAX; ++level) {
            SCOPED_TRACE(testing::Message() << "table " << t << " level " << level);
            EXPECT_EQ(toCP(VEXA_defaultCParameters[t][level]), kExpectedTables[t][level]);
        }
    }
}

// One lookup and its literal result. A src of kUnknown means the size is not given, and a dict of
// 0 means there is no dictionary.
struct LevelCase {
    int level;
    unsigned long long src;
    unsigned long long dict;
    VEXA_CParamMode mode;
    CP expected;
};

TEST(GetCParams, LevelsSizesAndModes) {
    // Expected values are a table row after shrinking. Take level 3 with 1000 bytes: the size
    // selects table 3, whose row 3 is {14,14,15,2,4,0,2}. Since 1000 fits in 2^10, the window
    // drops to 10, the chain log is capped at 10 and the hash log at 11, giving {10,10,11,2,4,0}.
    // With 50 bytes at level 1 the caps come from 2^6, so chain and hash end at 6 and 7, and only
    // then is the window raised to 10.
    const LevelCase cases[] = {
        // Default level and its alias.
        {3, kUnknown, 0, VEXA_cpMode_default, {21, 16, 17, 1, 5, 0, VEXA_dfast}},
        {0, kUnknown, 0, VEXA_cpMode_default, {21, 16, 17, 1, 5, 0, VEXA_dfast}},
        {3, 1000, 0, VEXA_cpMode_default, {10, 10, 11, 2, 4, 0, VEXA_dfast}},
        {3, 100000, 0, VEXA_cpMode_default, {17, 15, 16, 2, 5, 0, VEXA_dfast}},
        {19, kUnknown, 0, VEXA_cpMode_default, {23, 24, 22, 7, 3, 256, VEXA_btultra2}},
        {19, 1 << 20, 0, VEXA_cpMode_default, {20, 21, 21, 7, 3, 256, VEXA_btultra2}},
        {19, 10000, 0, VEXA_cpMode_default, {14, 15, 15, 8, 3, 256, VEXA_btultra2}},
        // Levels above the table take its last row.
        {22, kUnknown, 0, VEXA_cpMode_default, {27, 27, 25, 9, 3, 999, VEXA_btultra2}},
        {23, kUnknown, 0, VEXA_cpMode_default, {27, 27, 25, 9, 3, 999, VEXA_btultra2}},
        {30, kUnknown, 0, VEXA_cpMode_default, {27, 27, 25, 9, 3, 999, VEXA_btultra2}},
        {INT_MAX, kUnknown, 0, VEXA_cpMode_default, {27, 27, 25, 9, 3, 999, VEXA_btultra2}},
        // Negative levels: row 0 with minus the level as target length, capped.
        {-1, kUnknown, 0, VEXA_cpMode_default, {19, 12, 13, 1, 6, 1, VEXA_fast}},
        {-5, kUnknown, 0, VEXA_cpMode_default, {19, 12, 13, 1, 6, 5, VEXA_fast}},
        {-131072, kUnknown, 0, VEXA_cpMode_default, {19, 12, 13, 1, 6, 131072, VEXA_fast}},
        {-200000, kUnknown, 0, VEXA_cpMode_default, {19, 12, 13, 1, 6, 131072, VEXA_fast}},
        {INT_MIN, kUnknown, 0, VEXA_cpMode_default, {19, 12, 13, 1, 6, 131072, VEXA_fast}},
        {-5, 1000, 0, VEXA_cpMode_default, {10, 10, 11, 1, 5, 5, VEXA_fast}},
        // Tiny sources: the window floor comes after the table caps.
        {1, 50, 0, VEXA_cpMode_default, {10, 6, 7, 1, 5, 0, VEXA_fast}},
        {1, 0, 0, VEXA_cpMode_default, {10, 6, 7, 1, 5, 0, VEXA_fast}},
        {1, 63, 0, VEXA_cpMode_default, {10, 6, 7, 1, 5, 0, VEXA_fast}},
        {1, 64, 0, VEXA_cpMode_default, {10, 6, 7, 1, 5, 0, VEXA_fast}},
        {1, 65, 0, VEXA_cpMode_default, {10, 7, 8, 1, 5, 0, VEXA_fast}},
        // Binary-tree strategies keep one more chain bit.
        {13, 1000, 0, VEXA_cpMode_default, {10, 11, 11, 5, 3, 32, VEXA_btultra}},
        // Table boundaries by source size: the boundary belongs to the smaller table.
        {3, 16384, 0, VEXA_cpMode_default, {14, 14, 15, 2, 4, 0, VEXA_dfast}},
        {3, 16385, 0, VEXA_cpMode_default, {15, 15, 16, 2, 5, 0, VEXA_dfast}},
        {3, 131072, 0, VEXA_cpMode_default, {17, 15, 16, 2, 5, 0, VEXA_dfast}},
        {3, 131073, 0, VEXA_cpMode_default, {18, 16, 16, 1, 4, 0, VEXA_dfast}},
        {3, 262144, 0, VEXA_cpMode_default, {18, 16, 16, 1, 4, 0, VEXA_dfast}},
        {3, 262145, 0, VEXA_cpMode_default, {19, 16, 17, 1, 5, 0, VEXA_dfast}},
        // Boundaries by source plus dictionary; attaching ignores the dictionary.
        {3, 10000, 6384, VEXA_cpMode_default, {14, 14, 15, 2, 4, 0, VEXA_dfast}},
        {3, 10000, 6385, VEXA_cpMode_default, {15, 15, 16, 2, 5, 0, VEXA_dfast}},
        {3, 10000, 6385, VEXA_cpMode_unspecified, {15, 15, 16, 2, 5, 0, VEXA_dfast}},
        {3, 10000, 6385, VEXA_cpMode_attach, {14, 14, 15, 2, 4, 0, VEXA_dfast}},
        {1, 100, 20000, VEXA_cpMode_default, {15, 12, 13, 1, 6, 0, VEXA_fast}},
        {1, 100, 20000, VEXA_cpMode_attach, {10, 7, 8, 1, 5, 0, VEXA_fast}},
        // Unknown source with a dictionary: the dictionary plus 499 picks the table.
        {3, kUnknown, 15885, VEXA_cpMode_default, {14, 14, 15, 2, 4, 0, VEXA_dfast}},
        {3, kUnknown, 15886, VEXA_cpMode_default, {17, 15, 16, 2, 5, 0, VEXA_dfast}},
        {3, kUnknown, 130573, VEXA_cpMode_default, {17, 15, 16, 2, 5, 0, VEXA_dfast}},
        {3, kUnknown, 130574, VEXA_cpMode_default, {18, 16, 16, 1, 4, 0, VEXA_dfast}},
        {3, kUnknown, 261645, VEXA_cpMode_default, {18, 16, 16, 1, 4, 0, VEXA_dfast}},
        {3, kUnknown, 261646, VEXA_cpMode_default, {21, 16, 17, 1, 5, 0, VEXA_dfast}},
        {3, kUnknown, 110000, VEXA_cpMode_default, {17, 15, 16, 2, 5, 0, VEXA_dfast}},
        {3, kUnknown, 110000, VEXA_cpMode_unspecified, {17, 15, 16, 2, 5, 0, VEXA_dfast}},
        {3, kUnknown, 110000, VEXA_cpMode_makeCDict, {17, 15, 16, 2, 5, 0, VEXA_dfast}},
        {3, kUnknown, 110000, VEXA_cpMode_attach, {21, 16, 17, 1, 5, 0, VEXA_dfast}},
        // A dictionary's own parameters assume a 513-byte source.
        {3, kUnknown, 1000, VEXA_cpMode_default, {14, 14, 15, 2, 4, 0, VEXA_dfast}},
        {3, kUnknown, 1000, VEXA_cpMode_makeCDict, {11, 11, 12, 2, 4, 0, VEXA_dfast}},
        {3, kUnknown, 0, VEXA_cpMode_makeCDict, {21, 16, 17, 1, 5, 0, VEXA_dfast}},
        // Sizes near the top of the range must not wrap round into a small table.
        {3, kUnknown - 1, 10, VEXA_cpMode_default, {21, 16, 17, 1, 5, 0, VEXA_dfast}},
        {3, kUnknown, kUnknown - 100, VEXA_cpMode_default, {21, 16, 17, 1, 5, 0, VEXA_dfast}},
        {3, kUnknown - 1, 0, VEXA_cpMode_attach, {21, 16, 17, 1, 5, 0, VEXA_dfast}},
    };
    for (const LevelCase& c : cases) {
        // EXPECT_EQ does not stop the loop, so one run can report several bad rows; the trace
        // tells which inputs each failure belongs to.
        SCOPED_TRACE(testing::Message() << "level " << c.level << " src " << c.src << " dict " << c.dict
                                        << " mode " << c.mode);
        EXPECT_EQ(toCP(VEXA_getCParams(c.level, c.src, c.dict, c.mode)), c.expected);
    }
}

// Every level at sizes on both sides of each table boundary gets the row of
// the named table, then the same adjustment as a hand-given set.
TEST(GetCParams, TableAndRowSelectionGrid) {
    // Pairs a source size with the index of the table that it must select when there is no
    // dictionary.
    struct SizeTable {
        unsigned long long src;
        int table;
    };
    // The sizes come in neighbours around 16384, 131072 and 262144, because an off-by-one in a
    // comparison shows only there. Size 0 is a known, empty source and goes to table 3, whereas
    // kUnknown goes to table 0.
    const SizeTable sizes[] = {{kUnknown, 0}, {0, 3},      {1, 3},      {16384, 3},  {16385, 2},
                               {131072, 2},   {131073, 1}, {262144, 1}, {262145, 0}, {1u << 20, 0}};
    for (const SizeTable& s : sizes) {
        for (int level = -3; level <= 25; ++level) {
            SCOPED_TRACE(testing::Message() << "level " << level << " src " << s.src);
            // Restates the level rule independently: 0 is an alias for 3, negatives share row 0,
            // and anything above 22 uses row 22. The loop runs from -3 to 25 so that each branch
            // is taken.
            int const row = level == 0 ? 3 : level < 0 ? 0 : level > 22 ? 22 : level;
            VEXA_CompressionParameters expected = fromCP(kExpectedTables[s.table][row]);
            // Row 0 stores a target length of 1, which a negative level replaces with its
            // magnitude, so -3 gives 3. The grid stays far from the cap of 131072 and from
            // INT_MIN, so plain negation is enough here.
            if (level < 0) expected.targetLength = (unsigned)-level;
            // The prediction goes through the library's own adjustment, so a mismatch here points
            // to the choice of table or row. The adjustment's arithmetic is checked against
            // literal numbers in the AdjustCParams test.
            VEXA_adjustCParams(&expected, s.src, 0, VEXA_cpMode_default);
            EXPECT_EQ(toCP(VEXA_getCParams(level, s.src, 0, VEXA_cpMode_default)), toCP(expected));
        }
    }
}

// The text in what becomes the failure trace. Both in and expected are complete parameter sets, as
// no level is involved at this stage.
struct AdjustCase {
    const char* what;
    CP in;
    unsigned long long src;
    unsigned long long dict;
    VEXA_CParamMode mode;
    CP expected;
};

TEST(AdjustCParams, WindowAndTableCaps) {
    // The first row shows the arithmetic: a window log of 10 covers 1024 bytes, and adding the
    // 5000-byte dictionary gives 6024, which needs 13 bits. The chain log is therefore capped at
    // 13 and the hash log at 14, while the window itself stays at 10. With a binary-tree strategy
    // the chain cap becomes 14. Some inputs, such as logs of 40, are deliberately larger than the
    // caps so that the clamping is visible.
    const AdjustCase cases[] = {
        {"window smaller than source plus dictionary widens the table cap", {10, 20, 20, 1, 4, 0, VEXA_fast}, 1000,
         5000, VEXA_cpMode_default, {10, 13, 14, 1, 4, 0, VEXA_fast}},
        {"binary tree keeps one more chain bit", {10, 20, 20, 1, 4, 0, VEXA_btlazy2}, 1000, 5000,
         VEXA_cpMode_default, {10, 14, 14, 1, 4, 0, VEXA_btlazy2}},
        {"attached dictionary is ignored", {10, 20, 20, 1, 4, 0, VEXA_fast}, 1000, 5000, VEXA_cpMode_attach,
         {10, 10, 11, 1, 4, 0, VEXA_fast}},
        {"window plus dictionary beyond 2^31 caps the log at 31", {30, 40, 40, 1, 4, 0, VEXA_fast}, 1ull << 30,
         1ull << 31, VEXA_cpMode_default, {30, 31, 32, 1, 4, 0, VEXA_fast}},
        {"source plus dictionary saturates instead of wrapping", {20, 30, 30, 1, 4, 0, VEXA_fast}, kUnknown - 1,
         100, VEXA_cpMode_default, {20, 21, 22, 1, 4, 0, VEXA_fast}},
        {"unknown size only gets the window floor", {5, 30, 30, 9, 7, 999, VEXA_btultra2}, kUnknown, 0,
         VEXA_cpMode_default, {10, 30, 30, 9, 7, 999, VEXA_btultra2}},
        {"unknown size with a dictionary is not shrunk by default", {22, 30, 30, 1, 4, 0, VEXA_fast}, kUnknown,
         100, VEXA_cpMode_default, {22, 30, 30, 1, 4, 0, VEXA_fast}},
        {"dictionary parameters assume 513 bytes", {22, 30, 30, 1, 4, 0, VEXA_fast}, kUnknown, 100,
         VEXA_cpMode_makeCDict, {10, 10, 11, 1, 4, 0, VEXA_fast}},
        {"largest shrinkable source", {31, 30, 30, 1, 4, 0, VEXA_fast}, (1ull << 30) - 1, 0,
         VEXA_cpMode_default, {30, 30, 30, 1, 4, 0, VEXA_fast}},
        {"first source too large to shrink the window", {31, 30, 30, 1, 4, 0, VEXA_fast}, 1ull << 30, 0,
         VEXA_cpMode_default, {31, 30, 30, 1, 4, 0, VEXA_fast}},
        {"window never grows", {12, 8, 8, 1, 4, 0, VEXA_fast}, 1 << 20, 0, VEXA_cpMode_default,
         {12, 8, 8, 1, 4, 0, VEXA_fast}},
    };
    for (const AdjustCase& c : cases) {
        SCOPED_TRACE(c.what);
        VEXA_CompressionParameters p = fromCP(c.in);
        // The function edits its argument in place and also returns the result, so both are
        // compared; callers may rely on either one.
        VEXA_CompressionParameters const returned = VEXA_adjustCParams(&p, c.src, c.dict, c.mode);
        EXPECT_EQ(toCP(p), c.expected);
        EXPECT_EQ(toCP(returned), c.expected);
    }
    // A null pointer must yield an all-zero set instead of being dereferenced.
    EXPECT_EQ(toCP(VEXA_adjustCParams(nullptr, 1000, 0, VEXA_cpMode_default)), (CP{0, 0, 0, 0, 0, 0, 0}));
}

// A record as context creation leaves it: zeroed, level 3, content size on.
VEXA_CCtxParams freshRecord() {
    VEXA_CCtxParams p;
    // Clearing matters beyond tidiness: a zero in cParams means that the caller asked for nothing
    // in that field, so leftover stack bytes would look like explicit requests.
    memset(&p, 0, sizeof p);
    p.compressionLevel = 3;
    p.fParams.contentSizeFlag = 1;
    return p;
}

// Holds the parts of a parameter record that affect resolution, followed by the call's own
// arguments. In requested, a zero leaves that field to the level. A srcSizeHint of zero or less
// has no effect.
struct ResolveCase {
    const char* what;
    int level;
    CP requested;
    u32 ldmEnable;
    int srcSizeHint;
    u64 src;
    size_t dict;
    VEXA_CParamMode mode;
    CP expected;
};

TEST(ResolveCParams, MergesRequestWithLevel) {
    const CP none = {0, 0, 0, 0, 0, 0, 0};
    // The rows fix an order of steps: look up the level, apply long-distance matching, overlay
    // explicit fields, then adjust to the size. Long-distance matching raises the window to 27,
    // yet an explicit 24 wins over it, and a 1000-byte source still brings it down to 10. Likewise
    // an explicit hash log of 25 ends at 11 for that source. An explicit binary-tree strategy must
    // be in place before the caps are worked out, since it lets the chain log be 11 rather than
    // 10.
    const ResolveCase cases[] = {
        {"level alone", 3, none, 0, 0, kUnknown, 0, VEXA_cpMode_default, {21, 16, 17, 1, 5, 0, VEXA_dfast}},
        {"zeroed level means the default", 0, none, 0, 0, kUnknown, 0, VEXA_cpMode_default,
         {21, 16, 17, 1, 5, 0, VEXA_dfast}},
        {"size hint stands in for an unknown size", 3, none, 0, 1000, kUnknown, 0, VEXA_cpMode_default,
         {10, 10, 11, 2, 4, 0, VEXA_dfast}},
        {"size hint ignored for a known size", 3, none, 0, 1000, 100000, 0, VEXA_cpMode_default,
         {17, 15, 16, 2, 5, 0, VEXA_dfast}},
        {"negative size hint ignored", 3, none, 0, -5, kUnknown, 0, VEXA_cpMode_default,
         {21, 16, 17, 1, 5, 0, VEXA_dfast}},
        {"long-distance matching widens the window", 3, none, VEXA_switch_on, 0, kUnknown, 0,
         VEXA_cpMode_default, {27, 16, 17, 1, 5, 0, VEXA_dfast}},
        {"explicit window wins over long-distance matching", 3, {24, 0, 0, 0, 0, 0, 0}, VEXA_switch_on, 0,
         kUnknown, 0, VEXA_cpMode_default, {24, 16, 17, 1, 5, 0, VEXA_dfast}},
        {"long-distance window still shrinks for a small source", 3, none, VEXA_switch_on, 0, 1000, 0,
         VEXA_cpMode_default, {10, 10, 11, 2, 4, 0, VEXA_dfast}},
        {"long-distance switch off keeps the level's window", 3, none, VEXA_switch_off, 0, kUnknown, 0,
         VEXA_cpMode_default, {21, 16, 17, 1, 5, 0, VEXA_dfast}},
        {"every explicit field replaces the level's", 3, {25, 24, 23, 9, 6, 77, VEXA_btlazy2}, 0, 0, kUnknown, 0,
         VEXA_cpMode_default, {25, 24, 23, 9, 6, 77, VEXA_btlazy2}},
        {"explicit values shrink for small sources", 3, {0, 0, 25, 0, 0, 0, 0}, 0, 0, 1000, 0,
         VEXA_cpMode_default, {10, 10, 11, 2, 4, 0, VEXA_dfast}},
        {"explicit strategy decides the chain cap", 3, {0, 20, 0, 0, 0, 0, VEXA_btlazy2}, 0, 0, 1000, 0,
         VEXA_cpMode_default, {10, 11, 11, 2, 4, 0, VEXA_btlazy2}},
        {"negative level", -5, none, 0, 0, kUnknown, 0, VEXA_cpMode_default, {19, 12, 13, 1, 6, 5, VEXA_fast}},
        {"negative level with explicit target length", -5, {0, 0, 0, 0, 0, 100, 0}, 0, 0, kUnknown, 0,
         VEXA_cpMode_default, {19, 12, 13, 1, 6, 100, VEXA_fast}},
        {"attached dictionary", 3, none, 0, 0, kUnknown, 110000, VEXA_cpMode_attach,
         {21, 16, 17, 1, 5, 0, VEXA_dfast}},
        {"dictionary counts by default", 3, none, 0, 0, kUnknown, 110000, VEXA_cpMode_default,
         {17, 15, 16, 2, 5, 0, VEXA_dfast}},
        {"dictionary being made", 3, none, 0, 0, kUnknown, 1000, VEXA_cpMode_makeCDict,
         {11, 11, 12, 2, 4, 0, VEXA_dfast}},
    };
    for (const ResolveCase& c : cases) {
        SCOPED_TRACE(c.what);
        // A new record for each row keeps one case's requests from leaking into the next.
        VEXA_CCtxParams p = freshRecord();
        p.compressionLevel = c.level;
        p.cParams = fromCP(c.requested);
        p.ldmParams.enable = c.ldmEnable;
        p.srcSizeHint = c.srcSizeHint;
        EXPECT_EQ(toCP(VEXA_resolveCParams(&p, c.src, c.dict, c.mode)), c.expected);
    }
}

// One record is carried through the whole sequence, so the order of the calls is part of the test.
// Each setter call is followed by a resolve, which shows what the record really holds and not just
// what the setter returned.
TEST(ResolveCParams, RefusedOrClearedWindowLeavesTheLevelsWindow) {
    VEXA_CCtxParams p = freshRecord();
    EXPECT_EQ(VEXA_CCtxParams_setParameter(&p, VEXA_c_windowLog, 9), VEXA_ERROR(parameterOutOfBound));
    EXPECT_EQ(VEXA_resolveCParams(&p, kUnknown, 0, VEXA_cpMode_default).windowLog, 21u);
    // A successful call returns the value now stored, here 24, which then overrides the 21 that
    // level 3 would give.
    EXPECT_EQ(VEXA_CCtxParams_setParameter(&p, VEXA_c_windowLog, 24), 24u);
    EXPECT_EQ(VEXA_resolveCParams(&p, kUnknown, 0, VEXA_cpMode_default).windowLog, 24u);
    // Repeats the refusal with a request already in place: the failed call must keep the earlier
    // 24, neither storing 9 nor clearing the field.
    EXPECT_EQ(VEXA_CCtxParams_setParameter(&p, VEXA_c_windowLog, 9), VEXA_ERROR(parameterOutOfBound));
    EXPECT_EQ(VEXA_resolveCParams(&p, kUnknown, 0, VEXA_cpMode_default).windowLog, 24u);
    // Zero is accepted although it is smaller than the refused 9, because it withdraws the
    // request; the window then returns to the level's 21.
    EXPECT_EQ(VEXA_CCtxParams_setParameter(&p, VEXA_c_windowLog, 0), 0u);
    EXPECT_EQ(VEXA_resolveCParams(&p, kUnknown, 0, VEXA_cpMode_default).windowLog, 21u);
}

}  // namespace
