// The lazy family's selection tables, the binary tree of btlazy2, the
// bucket tables of a dictionary digested for dedicated search and the rows'
// insertion after long matches,
// checked against their own rules.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "compress/cctx.h"
#include "compress/cdict.h"
#include "compress/lazy/lazy_search.h"
#include "compress/match_utils.h"
#include "compress/roundtrip_support.h"

namespace {

using rt::Bytes;

// Values wrap as unsigned: anything above 6 (a "negative" value included)
// selects 6, anything below 4 selects 4.
TEST(SearchSelection, MinimumMatchAndRowLogAreClamped) {
    struct Case {
        u32 value, index;
    } const cases[] = {{0, 0}, {1, 0}, {3, 0}, {4, 0}, {5, 1}, {6, 2}, {7, 2}, {30, 2}, {0xFFFFFFFFu, 2}};
    for (int mode = 0; mode < 4; mode++) {
        VEXA_DictMode const m = (VEXA_DictMode)mode;
        for (Case c : cases) {
            SCOPED_TRACE("mode " + std::to_string(mode) + " value " + std::to_string(c.value));
            EXPECT_EQ(VEXA_selectChainSearch(9, c.value, m), VEXA_chainSearchTable[mode][c.index]);
            EXPECT_EQ(VEXA_selectChainSearch(c.value, 5, m), VEXA_chainSearchTable[mode][1]);  // searchLog unused
            EXPECT_EQ(VEXA_selectRowSearch(5, c.value, m), VEXA_rowSearchTable[mode][c.index][1]);
            EXPECT_EQ(VEXA_selectRowSearch(c.value, 4, m), VEXA_rowSearchTable[mode][0][c.index]);
            EXPECT_EQ(VEXA_selectMatchSearch(c.value, c.value, VEXA_searchStructure_tree, m),
                      VEXA_treeSearchTable[mode][c.index]);
            EXPECT_EQ(VEXA_selectMatchSearch(5, c.value, VEXA_searchStructure_rows, m),
                      VEXA_rowSearchTable[mode][c.index][1]);
            for (int other : {0, 3, 200})  // anything else is the hash chain
                EXPECT_EQ(VEXA_selectMatchSearch(5, c.value, (VEXA_SearchStructure)other, m),
                          VEXA_chainSearchTable[mode][c.index]);
        }
    }
    // Every cell is its own routine.
    std::vector<VEXA_FindBestMatchFn> seen;
    for (int mode = 0; mode < 4; mode++)
        for (int m = 0; m < 3; m++) {
            seen.push_back(VEXA_chainSearchTable[mode][m]->findBestMatch);
            seen.push_back(VEXA_treeSearchTable[mode][m]->findBestMatch);
            for (int r = 0; r < 3; r++) seen.push_back(VEXA_rowSearchTable[mode][m][r]->findBestMatch);
        }
    for (size_t i = 0; i < seen.size(); i++)
        for (size_t j = i + 1; j < seen.size(); j++) EXPECT_NE(seen[i], seen[j]) << i << " " << j;
}

struct CDictDeleter {
    void operator()(VEXA_CDict* d) const { VEXA_freeCDict(d); }
};

VEXA_CCtxParams dedicatedParams(u32 chainLog, u32 hashLog, u32 searchLog, u32 minMatch) {
    VEXA_CCtxParams p;
    memset(&p, 0, sizeof p);
    p.compressionLevel = 5;
    p.dedicatedDictSearch = 1;
    p.cParams.chainLog = chainLog;
    p.cParams.hashLog = hashLog;
    p.cParams.searchLog = searchLog;
    p.cParams.minMatch = minMatch;
    return p;
}

// Each bucket names its three newest positions, newest first, then one
// stretch of the next older ones; stretches follow each other in bucket
// order, fit the chain table and respect the length limits.
TEST(DedicatedTables, BucketsAndStretchesFollowTheirRules) {
    struct Case {
        rt::Kind kind;
        size_t size;
        u32 chainLog, hashLog, searchLog, minMatch;
    } const cases[] = {
        {rt::Kind::text, 100000, 16, 18, 5, 5},      // every position fits the chain table
        {rt::Kind::repetitive, 200000, 10, 14, 9, 4},  // far more positions than chain entries, long stretches
        {rt::Kind::binary, 50000, 12, 16, 2, 7},     // stretches of one, the 6-byte hash
        {rt::Kind::text, 9, 12, 16, 4, 4},           // one position indexed
        {rt::Kind::text, 8, 12, 16, 4, 4},           // nothing indexed
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("kind " + std::string(rt::kindName(c.kind)) + " size " + std::to_string(c.size));
        Bytes const content = rt::makeData(c.kind, c.size, 5);
        VEXA_CCtxParams const params = dedicatedParams(c.chainLog, c.hashLog, c.searchLog, c.minMatch);
        std::unique_ptr<VEXA_CDict, CDictDeleter> cdict(VEXA_createCDict(content.data(), content.size(), VEXA_dictCopied,
                                                                        VEXA_dictContent_raw, &params,
                                                                        VEXA_Allocator{nullptr, nullptr, nullptr}));
        ASSERT_NE(cdict, nullptr);
        const VEXA_MatchFinderState& ms = cdict->matchState;
        ASSERT_TRUE(ms.dedicatedDictSearch);
        u32 const bucketLog = ms.cParams.hashLog - 2;
        u32 const mls = c.minMatch < 4 ? 4 : c.minMatch > 6 ? 6 : c.minMatch;
        const byte* const base = ms.window.base;
        u32 const first = ms.window.dictLimit;
        u32 const end = (u32)(ms.window.nextSrc - base);
        u32 const last = content.size() > 8 ? end - 8 : first;  // positions [first, last) are indexed

        // Positions of each bucket, newest first.
        std::vector<std::vector<u32>> byBucket((size_t)1 << bucketLog);
        for (u32 p = last; p-- > first;) byBucket[VEXA_hashPtr(base + p, bucketLog, mls)].push_back(p);

        u32 const limit = std::min((1u << c.searchLog) - 3, 255u);
        u32 cursor = 0;
        for (size_t b = 0; b < byBucket.size(); b++) {
            const std::vector<u32>& pos = byBucket[b];
            const u32* const bucket = ms.hashTable + 4 * b;
            for (size_t k = 0; k < 3; k++) EXPECT_EQ(bucket[k], k < pos.size() ? pos[k] : 0u) << "bucket " << b;
            u32 const count = bucket[3] & 0xFF, start = bucket[3] >> 8;
            if (count == 0) {
                EXPECT_EQ(bucket[3], 0u);
                continue;
            }
            ASSERT_GE(pos.size(), 4u);
            EXPECT_EQ(start, cursor) << "bucket " << b;
            EXPECT_LE(count, limit);
            for (u32 k = 0; k < count; k++) EXPECT_EQ(ms.chainTable[start + k], pos[3 + k]) << "bucket " << b;
            cursor = start + count;
        }
        EXPECT_LE(cursor, 1u << c.chainLog);
        if (content.size() > 8 && c.kind == rt::Kind::repetitive) {
            EXPECT_GT(cursor, 0u);
        }
    }
}

// A finder state of its own tables over data alone, its first byte at
// index 2 as in a fresh window.
struct RawFinder {
    std::vector<byte> mem = std::vector<byte>(1 << 20);
    VEXA_Workspace ws;
    VEXA_MatchFinderState ms;
    const byte* base;
    bool ready;
    RawFinder(const Bytes& data, VEXA_CompressionParameters cp, VEXA_AutoSwitch rows) : base(data.data() - 2) {
        VEXA_ws_init(&ws, mem.data(), mem.size());
        memset(&ms, 0, sizeof ms);
        ready = VEXA_resetMatchFinderState(&ms, &ws, &cp, rows, VEXA_tables_zero, 1, VEXA_resetTarget_cctx) == 0;
        ms.window.base = ms.window.dictBase = base;
        ms.window.nextSrc = data.data() + data.size();
        ms.window.dictLimit = ms.window.lowLimit = ms.nextToUpdate = 2;
    }
};

// After a long stretch without searches (a long match), a search inserts
// only the first 96 and the last 32 pending positions before its own; up to
// 384 pending positions are all inserted.
TEST(RowSearch, LongPendingRunsInsertOnlyTheirEnds) {
    Bytes const data = rt::makeData(rt::Kind::random, 4000, 3);
    for (u32 pending : {100u, 384u, 385u, 1500u}) {
        SCOPED_TRACE("pending " + std::to_string(pending));
        RawFinder f(data, {20, 16, 16, 4, 4, 0, VEXA_greedy}, VEXA_switch_on);
        ASSERT_TRUE(f.ready);
        VEXA_MatchFinderState& ms = f.ms;
        const byte* const base = f.base;
        const byte* const iLimit = data.data() + data.size();
        VEXA_row_fillHashCache(&ms, base, 4, 4, 2, iLimit - 16);
        u32 const curr = 2 + pending;
        size_t off = 0;
        EXPECT_EQ(VEXA_selectRowSearch(4, 4, VEXA_dictMode_none)->findBestMatch(&ms, base + curr, iLimit, &off), 3u);
        EXPECT_EQ(ms.nextToUpdate, curr + 1);
        for (u32 q = 2; q <= curr; q++) {
            u32 const row = (u32)VEXA_hashPtr(base + q, ms.rowHashLog + 8, 4) >> 8;
            const u32* const slots = ms.hashTable + ((size_t)row << 4);
            bool const present = std::find(slots, slots + 16, q) != slots + 16;
            bool const expected = pending <= 384 || q < 2 + 96 || q >= curr - 32;
            EXPECT_EQ(present, expected) << "position " << q;
        }
    }
}

// A bucket holding more unsorted positions than a search may sort: the
// newest (1 << searchLog) - 1 enter the tree, the next one loses both links
// and the older ones are no longer reachable; a position the tree has
// skipped is not searched.
TEST(TreeSearch, OverfullBucketKeepsOnlyTheNewest) {
    // Groups of "ABCD", a byte of their own and filler: the group starts
    // share one bucket and match each other for exactly 4 bytes.
    Bytes data;
    for (int k = 0; k < 8; k++) {
        for (char ch : {'A', 'B', 'C', 'D'}) data.push_back((byte)ch);
        data.push_back((byte)('a' + k));
        Bytes const filler = rt::makeData(rt::Kind::random, 11, 40 + k);
        data.insert(data.end(), filler.begin(), filler.end());
    }
    VEXA_CompressionParameters const cp{20, 16, 16, 2, 4, 0, VEXA_btlazy2};
    RawFinder f(data, cp, VEXA_switch_off);
    ASSERT_TRUE(f.ready);
    VEXA_MatchFinderState& ms = f.ms;
    const byte* const base = f.base;
    const byte* const iLimit = data.data() + data.size();
    auto group = [](u32 k) { return 2 + 16 * k; };
    u32 const mask = (1u << (cp.chainLog - 1)) - 1;
    auto node = [&](u32 p) { return ms.chainTable + 2 * (p & mask); };

    u32 const curr = group(6);
    size_t off = 999999999;
    VEXA_FindBestMatchFn const search = VEXA_selectMatchSearch(2, 4, VEXA_searchStructure_tree, VEXA_dictMode_none)->findBestMatch;
    EXPECT_EQ(search(&ms, base + curr, iLimit, &off), 4u);
    EXPECT_EQ(off, 16u + 2);  // the nearest of the equal candidates
    EXPECT_EQ(ms.nextToUpdate, curr + 1);
    size_t const h = VEXA_hashPtr(base + curr, cp.hashLog, 4);
    EXPECT_EQ(ms.hashTable[h], curr);

    // Three sorted, the fourth newest cut off, the two oldest still marked.
    EXPECT_EQ(node(group(2))[0], 0u);
    EXPECT_EQ(node(group(2))[1], 0u);
    EXPECT_EQ(node(group(1))[1], 1u);
    EXPECT_EQ(node(group(0))[1], 1u);
    std::vector<u32> reached, todo = {curr};
    while (!todo.empty()) {
        u32 const p = todo.back();
        todo.pop_back();
        reached.push_back(p);
        for (int side = 0; side < 2; side++) {
            u32 const next = node(p)[side];
            EXPECT_NE(next, 1u) << "a reachable node is still unsorted: " << p;
            if (next > 1) todo.push_back(next);
        }
    }
    std::sort(reached.begin(), reached.end());
    EXPECT_EQ(reached, (std::vector<u32>{group(2), group(3), group(4), group(5), group(6)}));

    // Inside a stretch the tree skipped: nothing pushed, offCode untouched.
    ms.nextToUpdate = group(7) + 3;
    off = 12345;
    EXPECT_EQ(search(&ms, base + group(7), iLimit, &off), 0u);
    EXPECT_EQ(off, 12345u);
    EXPECT_EQ(ms.nextToUpdate, group(7) + 3);
    EXPECT_EQ(ms.hashTable[h], curr);
}

// Dictionary content enters the tree sorted, under the hash of the minimum
// match clamped to 4..6, the key every search of the tree uses.
TEST(TreeSearch, DictionaryContentEntersSortedUnderTheClampedHash) {
    Bytes const content = rt::makeData(rt::Kind::text, 40000, 9);
    auto tables = [&](u32 minMatch) {
        VEXA_CCtxParams p = dedicatedParams(12, 13, 4, minMatch);
        p.dedicatedDictSearch = 0;
        p.cParams.windowLog = 17;
        p.cParams.strategy = VEXA_btlazy2;
        std::unique_ptr<VEXA_CDict, CDictDeleter> cdict(VEXA_createCDict(content.data(), content.size(),
                                                                        VEXA_dictCopied, VEXA_dictContent_raw, &p,
                                                                        VEXA_Allocator{nullptr, nullptr, nullptr}));
        EXPECT_NE(cdict, nullptr);
        if (!cdict) return std::vector<u32>{};
        const VEXA_MatchFinderState& ms = cdict->matchState;
        EXPECT_EQ(ms.cParams.strategy, (u32)VEXA_btlazy2);
        // Every node the tree still holds orders its two links around itself.
        const byte* const base = ms.window.base;
        const byte* const end = ms.window.nextSrc;
        u32 const last = (u32)(end - base) - 8;
        u32 const mask = (1u << (ms.cParams.chainLog - 1)) - 1;
        auto less = [&](u32 x, u32 y) { return std::lexicographical_compare(base + x, end, base + y, end); };
        size_t links = 0;
        for (u32 q = std::max(ms.window.dictLimit, last - mask); q < last; q++) {
            u32 const smaller = ms.chainTable[2 * (q & mask)], larger = ms.chainTable[2 * (q & mask) + 1];
            if (smaller) {
                EXPECT_TRUE(less(smaller, q)) << smaller << " below " << q;
            }
            if (larger) {
                EXPECT_TRUE(less(q, larger)) << larger << " above " << q;
            }
            links += (smaller != 0) + (larger != 0);
        }
        EXPECT_GT(links, 1000u);
        std::vector<u32> t(ms.hashTable, ms.hashTable + ((size_t)1 << ms.cParams.hashLog));
        t.insert(t.end(), ms.chainTable, ms.chainTable + ((size_t)1 << ms.cParams.chainLog));
        return t;
    };
    std::vector<u32> const m3 = tables(3), m4 = tables(4), m5 = tables(5), m6 = tables(6), m7 = tables(7);
    EXPECT_TRUE(m3 == m4);
    EXPECT_TRUE(m7 == m6);
    EXPECT_FALSE(m4 == m5);
    EXPECT_FALSE(m5 == m6);
    for (const std::vector<u32>* t : {&m4, &m5, &m6}) {
        EXPECT_EQ(std::count(t->begin(), t->end(), 1u), 0) << "an unsorted mark in a loaded tree";
    }
}

}  // namespace
