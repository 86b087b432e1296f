// The lazy family's selection tables, the bucket tables of a dictionary
// digested for dedicated search and the rows' insertion after long matches,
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
        }
    }
    // Every cell is its own routine.
    std::vector<VEXA_FindBestMatchFn> seen;
    for (int mode = 0; mode < 4; mode++)
        for (int m = 0; m < 3; m++) {
            seen.push_back(VEXA_chainSearchTable[mode][m]->findBestMatch);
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

// After a long stretch without searches (a long match), a search inserts
// only the first 96 and the last 32 pending positions before its own; up to
// 384 pending positions are all inserted.
TEST(RowSearch, LongPendingRunsInsertOnlyTheirEnds) {
    Bytes const data = rt::makeData(rt::Kind::random, 4000, 3);
    for (u32 pending : {100u, 384u, 385u, 1500u}) {
        SCOPED_TRACE("pending " + std::to_string(pending));
        std::vector<byte> mem(1 << 20);
        VEXA_Workspace ws;
        VEXA_ws_init(&ws, mem.data(), mem.size());
        VEXA_MatchFinderState ms;
        memset(&ms, 0, sizeof ms);
        VEXA_CompressionParameters const cp{20, 16, 16, 4, 4, 0, VEXA_greedy};
        ASSERT_EQ(VEXA_resetMatchFinderState(&ms, &ws, &cp, VEXA_switch_on, VEXA_tables_zero, 1, VEXA_resetTarget_cctx),
                  0u);
        const byte* const base = data.data() - 2;  // the first byte is index 2
        ms.window.base = ms.window.dictBase = base;
        ms.window.nextSrc = data.data() + data.size();
        ms.window.dictLimit = ms.window.lowLimit = ms.nextToUpdate = 2;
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

}  // namespace
