// The long-distance matcher and block compression with raw sequences: split
// points of the gear hash, the raw sequences found (replayed against the
// source they describe), the window limit, overflow correction, a full
// store, table reuse across frames, the two ways of advancing a store, and
// whole frames with long-distance matching at every strategy.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "compress/block_dispatch.h"
#include "compress/cctx.h"
#include "compress/compress_frame.h"
#include "compress/optimal/ldm.h"
#include "compress/optimal/opt_ldm.h"
#include "compress/optimal/raw_seq_block.h"
#include "compress/roundtrip_support.h"

namespace {

using rt::Bytes;

// Seeds are spaced apart: nearby seeds give overlapping random streams.

VEXA_LdmParams ldmParams(u32 hashLog, u32 bucketSizeLog, u32 minMatch, u32 hashRateLog, u32 windowLog) {
    // The struct is filled by position, so these arguments have to stay in the order of its
    // fields: the switch, hashLog, bucketSizeLog, minMatch, hashRateLog, windowLog. They are all
    // plain u32 values, so a swapped pair would still compile.
    return VEXA_LdmParams{VEXA_switch_on, hashLog, bucketSizeLog, minMatch, hashRateLog, windowLog};
}

/* ---------- gear hash ---------- */

TEST(LdmGear, TableHasItsPinnedRowsAndNoTwoEqualValues) {
    EXPECT_EQ(VEXA_ldmGearTable[0], 0xf5b8f72c5f77775cULL);
    EXPECT_EQ(VEXA_ldmGearTable[5], 0x4e97e17c6ae26b05ULL);
    EXPECT_EQ(VEXA_ldmGearTable[255], 0x2b4da14f2613d8f4ULL);
    // Sorting a copy puts equal values side by side, so one pass over neighbours compares the 256
    // entries against each other.
    std::vector<u64> v(VEXA_ldmGearTable, VEXA_ldmGearTable + 256);
    std::sort(v.begin(), v.end());
    EXPECT_EQ(std::adjacent_find(v.begin(), v.end()), v.end());
}

// The mask has hashRateLog bits that end just below the width min(minMatch, 64). For minMatch 32
// and rate 4 that is bits 28 to 31, for minMatch 100 and rate 7 bits 57 to 63. When the rate
// exceeds the width there is no room to shift, and the plain low bits are used instead.
TEST(LdmGear, StopMaskCoversTheBitsBelowTheFingerprintWidth) {
    struct Case {
        u32 minMatch, rateLog;
        u64 mask;
    } const cases[] = {
        {64, 7, 0x7FULL << 57},   // the rate's bits just below bit 64
        {32, 4, 0xFULL << 28},    // below bit minMatch
        {100, 7, 0x7FULL << 57},  // the width is at most 64
        {4, 7, 0x7F},             // a rate above the width keeps the low bits
        {64, 0, 0},               // every byte is a split point
    };
    for (const Case& c : cases) {
        VEXA_LdmParams const p = ldmParams(16, 3, c.minMatch, c.rateLog, 20);
        VEXA_LdmGearState const g = VEXA_ldm_gearInit(&p);
        EXPECT_EQ(g.stopMask, c.mask) << c.minMatch << " " << c.rateLog;
        EXPECT_EQ(g.rolling, 0xFFFFFFFFULL);
    }
}

TEST(LdmGear, SplitOffsetsStopAtABatchAndCarryTheRollingValue) {
    Bytes const data = rt::randomData(1000, 3000009);
    // A rate of 0 gives an empty mask, which makes the expected results exact: each byte read
    // yields one split point.
    VEXA_LdmParams const every = ldmParams(16, 3, 64, 0, 20);
    VEXA_LdmGearState g = VEXA_ldm_gearInit(&every);
    u64 splits[VEXA_LDM_BATCH_SIZE];
    u32 n = 0;
    EXPECT_EQ(VEXA_ldm_gearSplitPoints(&g, data.data(), 10, splits, &n), 10u);
    ASSERT_EQ(n, 10u);
    // A split offset names the position just after the byte that caused it, counted from the start
    // of that call's input, so the first byte yields 1 and not 0.
    for (u32 i = 0; i < n; i++) EXPECT_EQ(splits[i], i + 1);
    n = 0;
    // Plenty of input is left, but the call returns once the batch array is full. It reports the
    // 64 bytes consumed, and the caller has to resume from there.
    EXPECT_EQ(VEXA_ldm_gearSplitPoints(&g, data.data(), data.size(), splits, &n), 64u);
    EXPECT_EQ(n, 64u);

    // Fed in two calls or in one, the same split points come out.
    VEXA_LdmParams const sparse = ldmParams(16, 3, 64, 4, 20);
    std::vector<u64> whole, parts;
    // Both states are copied before any byte is read, so the two runs start from the same rolling
    // value and can differ only in how the input is cut.
    VEXA_LdmGearState a = VEXA_ldm_gearInit(&sparse), b = a;
    for (size_t pos = 0; pos < data.size();) {
        n = 0;
        size_t const used = VEXA_ldm_gearSplitPoints(&a, data.data() + pos, data.size() - pos, splits, &n);
        // Offsets are relative to this call's input, so they are turned into absolute positions
        // before pos moves on.
        for (u32 i = 0; i < n; i++) whole.push_back(pos + splits[i]);
        pos += used;
    }
    for (size_t pos = 0; pos < data.size();) {
        // Pieces of 37 bytes are shorter than a batch, so a piece is never cut short by a full
        // array. The 1000 bytes make 27 such pieces and a last one of a single byte, which also
        // tests a minimal call.
        size_t const len = std::min<size_t>(37, data.size() - pos);
        n = 0;
        size_t const used = VEXA_ldm_gearSplitPoints(&b, data.data() + pos, len, splits, &n);
        for (u32 i = 0; i < n; i++) parts.push_back(pos + splits[i]);
        pos += used;
    }
    EXPECT_EQ(whole, parts);
    // Two empty lists would compare equal as well, so a real number of split points is required.
    // With four mask bits about one byte in 16 splits, roughly 60 over 1000 bytes.
    EXPECT_GT(whole.size(), 20u);
}

TEST(LdmGear, ASplitPointDependsOnlyOnTheBytesOfTheFingerprintWidth) {
    VEXA_LdmParams const p = ldmParams(16, 3, 32, 3, 20);
    Bytes const tail = rt::randomData(2000, 9000027);
    std::vector<std::vector<u64>> found;
    // The two inputs have different heads of 500 bytes and share the same tail, so the rolling
    // value arrives at the tail in two different states.
    for (uint64_t seed : {1, 1000003}) {
        Bytes data = rt::randomData(500, seed);
        data.insert(data.end(), tail.begin(), tail.end());
        VEXA_LdmGearState g = VEXA_ldm_gearInit(&p);
        std::vector<u64> inTail;
        for (size_t pos = 0; pos < data.size();) {
            u64 splits[VEXA_LDM_BATCH_SIZE];
            u32 n = 0;
            size_t const used = VEXA_ldm_gearSplitPoints(&g, data.data() + pos, data.size() - pos, splits, &n);
            // A split at offset 532 looks back on bytes 500 to 531, the first 32 bytes of the
            // tail. Any earlier split still has head bytes within its fingerprint width and may
            // differ between the two inputs, so it is left out.
            for (u32 i = 0; i < n; i++)
                if (pos + splits[i] >= 500 + 32) inTail.push_back(pos + splits[i]);
            pos += used;
        }
        found.push_back(inTail);
    }
    EXPECT_EQ(found[0], found[1]);
    EXPECT_FALSE(found[0].empty());
}

/* ---------- the matcher ---------- */

// A matcher with its own tables and window, fed the way the engine feeds it.
struct Matcher {
    VEXA_LdmParams params;
    std::vector<VEXA_LdmBucketEntry> table;
    std::vector<byte> cursors;
    // The state keeps pointers into table and cursors, and the store one into seqs. A copied
    // Matcher would go on using the buffers of the original, and resizing one of the vectors would
    // leave its pointer dangling.
    VEXA_LdmMatcherState state;
    std::vector<VEXA_RawSequence> seqs;
    VEXA_RawSequenceStore store;

    // The table has 1 << hashLog entries and there is one cursor per bucket: hashLog 16 with
    // bucketSizeLog 3 gives 65536 entries in 8192 buckets. The state is cleared before its
    // pointers and window are set up, because clearing it later would wipe them.
    explicit Matcher(const VEXA_LdmParams& p, size_t capacity = 100000) : params(p) {
        table.assign((size_t)1 << p.hashLog, VEXA_LdmBucketEntry{0, 0});
        cursors.assign((size_t)1 << (p.hashLog - p.bucketSizeLog), 0);
        memset(&state, 0, sizeof(state));
        state.bucketTable = table.data();
        state.bucketCursors = cursors.data();
        VEXA_window_init(&state.window);
        seqs.assign(capacity + 1, VEXA_RawSequence{0xAAAAAAAA, 0xAAAAAAAA, 0xAAAAAAAA});  // one guard past the end
        // The fields are the array, pos, posInSequence, size and capacity. The capacity leaves out
        // the extra entry, so a write one past the limit destroys the 0xAAAAAAAA pattern there
        // instead of running out of the vector.
        store = VEXA_RawSequenceStore{seqs.data(), 0, 0, 0, capacity};
    }
    // The window has to take in the content first, since that sets the base from which positions
    // are counted. loadedDictEnd is such a position, the index just past the content.
    void loadContent(const Bytes& content) {
        VEXA_window_update(&state.window, content.data(), content.size(), false);
        VEXA_ldm_insertContent(&state, content.data(), content.data() + content.size(), &params);
        state.loadedDictEnd = (u32)(content.data() + content.size() - state.window.base);
    }
    // Sequences are added to whatever the store already holds. A caller that works block by block
    // must set store.size back to 0 between calls. The result is 0 or an error code.
    size_t find(const uint8_t* src, size_t n) {
        VEXA_window_update(&state.window, src, n, false);
        return VEXA_ldm_findSequences(&state, &store, &params, src, n);
    }
    u64 matched() const {
        u64 total = 0;
        for (size_t i = 0; i < store.size; i++) total += seqs[i].matchLength;
        return total;
    }
};

// Rebuilds src from the raw sequences (bytes after the last one are
// literals) with history before it, checking every match against the
// window and the content.
::testing::AssertionResult describes(const Matcher& m, const Bytes& history, const uint8_t* src, size_t n) {
    // History comes first in the output, so an offset can reach into it just as a decoder would
    // see it, even when it lies in a different buffer than src.
    Bytes out = history;
    size_t pos = 0;
    for (size_t i = 0; i < m.store.size; i++) {
        const VEXA_RawSequence& s = m.seqs[i];
        // This check comes before any copying, since the literals are read straight from src and a
        // wrong length would read beyond its end.
        if (pos + s.litLength + s.matchLength > n)
            return ::testing::AssertionFailure() << "sequence " << i << " runs past the source";
        if (s.matchLength < m.params.minMatch)
            return ::testing::AssertionFailure() << "sequence " << i << " is shorter than minMatch";
        out.insert(out.end(), src + pos, src + pos + s.litLength);
        pos += s.litLength;
        // The literals have been appended by now, so out.size() is the position where the match
        // starts and also the largest offset that still reaches existing bytes.
        if (s.offset == 0 || s.offset > out.size())
            return ::testing::AssertionFailure() << "sequence " << i << " reaches before the content";
        if (s.offset > (1ull << m.params.windowLog))
            return ::testing::AssertionFailure() << "sequence " << i << " reaches beyond the window: " << s.offset;
        size_t const from = out.size() - s.offset;
        // Bytes are copied one at a time because a match may be longer than its offset. With
        // offset 3 and length 8, the fourth byte is read from the first one this loop has just
        // appended.
        for (u32 k = 0; k < s.matchLength; k++) out.push_back(out[from + k]);
        pos += s.matchLength;
    }
    out.insert(out.end(), src + pos, src + n);
    if (memcmp(out.data() + history.size(), src, n) != 0) return ::testing::AssertionFailure() << "content differs";
    return ::testing::AssertionSuccess();
}

TEST(LdmMatcher, EmptySourceOrFullStoreWritesNothing) {
    Bytes const data = rt::randomData(100000, 4000012);
    Bytes twice = data;
    twice.insert(twice.end(), data.begin(), data.end());
    // The input holds a repeat of 100000 bytes, so a sequence would be there to store. A store
    // with capacity 0 yields 0 and not an error, unlike the small but non-empty stores tested
    // further down. Entry 0 is then the guard itself.
    Matcher m(ldmParams(16, 3, 64, 4, 22), 0);
    EXPECT_EQ(m.find(twice.data(), 0), 0u);
    EXPECT_EQ(m.find(twice.data(), twice.size()), 0u);
    EXPECT_EQ(m.store.size, 0u);
    EXPECT_EQ(m.seqs[0].offset, 0xAAAAAAAAu);
}

TEST(LdmMatcher, RepeatsAreFoundAndDescribeTheSourceExactly) {
    struct Case {
        const char* what;
        Bytes data;
        VEXA_LdmParams params;
        u64 minMatched;  // matched bytes at least
        u32 offset;      // every sequence's offset, 0 when they vary
    };
    Bytes const r = rt::randomData(300000, 5000015);
    // A chunk without a match before one with: the first sequence's literals
    // start at the source's start, two chunks back.
    Bytes far = rt::randomData(2500000, 6000018);
    far.insert(far.end(), far.begin() + 100000, far.begin() + 400000);
    Bytes const text = rt::textData(600000, 7000021);
    // The floors stay a little below the repeated length, to allow for bytes at the edges that go
    // unmatched. With twelve mask bits only about one byte in 4096 splits, so that case gets a
    // lower floor. The case that splits at every byte takes hashLog 20, because 300000 positions
    // would not fit into 65536 entries. The far repeat starts at 2500000 and copies from 100000,
    // hence the offset 2400000.
    std::vector<Case> cases = {
        {"two copies", rt::concat({r, r}), ldmParams(16, 3, 64, 4, 22), 299000, 300000},
        {"every byte a split point", rt::concat({r, r}), ldmParams(20, 3, 16, 0, 22), 299000, 300000},
        {"rate above the width", rt::concat({r, r}), ldmParams(16, 3, 8, 12, 22), 290000, 300000},
        {"after quiet chunks", far, ldmParams(18, 4, 64, 6, 23), 299000, 2400000},
        {"text", text, ldmParams(16, 3, 32, 4, 22), 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Matcher m(c.params);
        ASSERT_EQ(m.find(c.data.data(), c.data.size()), 0u);
        EXPECT_TRUE(describes(m, {}, c.data.data(), c.data.size()));
        EXPECT_GE(m.matched(), c.minMatched);
        if (c.offset) {
            for (size_t i = 0; i < m.store.size; i++) EXPECT_EQ(m.seqs[i].offset, c.offset) << i;
        }
        EXPECT_EQ(m.seqs[m.store.size].offset, 0xAAAAAAAAu);
    }
}

TEST(LdmMatcher, MatchesStayWithinTheWindow) {
    // The second copy starts at 250000, so its distance to the first is 250000. A window of 2^17 =
    // 131072 bytes cannot reach that far, one of 2^19 = 524288 can.
    Bytes const a = rt::randomData(50000, 8000024);
    Bytes const gap = rt::randomData(200000, 9000027);
    Bytes const data = rt::concat({a, gap, a});
    // The repeat is found only when the window reaches back far enough.
    for (u32 windowLog : {17u, 19u}) {
        SCOPED_TRACE(windowLog);
        Matcher whole(ldmParams(16, 3, 64, 4, windowLog));
        ASSERT_EQ(whole.find(data.data(), data.size()), 0u);
        EXPECT_TRUE(describes(whole, {}, data.data(), data.size()));
        EXPECT_EQ(whole.matched() > 49000, windowLog == 19);

        // Block by block, as the engine calls it.
        Matcher m(ldmParams(16, 3, 64, 4, windowLog));
        // The repeat runs from 250000 to 300000 and crosses the block border at 262144: 12144
        // bytes fall into the second block and 37856 into the third. Only the sum over the blocks
        // can exceed 49000.
        u64 matched = 0;
        for (size_t pos = 0; pos < data.size(); pos += 131072) {
            size_t const n = std::min<size_t>(131072, data.size() - pos);
            ASSERT_EQ(m.find(data.data() + pos, n), 0u);
            EXPECT_TRUE(describes(m, Bytes(data.begin(), data.begin() + (long)pos), data.data() + pos, n));
            matched += m.matched();
            // Without this the next round would replay the old sequences against a new block and
            // count their lengths twice.
            m.store.size = 0;
        }
        EXPECT_EQ(matched > 49000, windowLog == 19);
    }
}

TEST(LdmMatcher, LoadedContentInAnOlderSegmentIsMatched) {
    Bytes const dict = rt::randomData(200000, 10000030);
    Bytes src = rt::randomData(20000, 11000033);
    // After 20000 bytes of noise the source repeats the dictionary from byte 1000 on, 199000 bytes
    // in all. Seen as one stream, the offset is 200000 + 20000 - 1000 = 219000, well inside the
    // window of 2^20.
    src.insert(src.end(), dict.begin() + 1000, dict.end());
    Matcher m(ldmParams(16, 3, 64, 4, 20));
    m.loadContent(dict);
    ASSERT_EQ(m.find(src.data(), src.size()), 0u);
    EXPECT_LT(m.state.window.lowLimit, m.state.window.dictLimit);  // two segments
    EXPECT_TRUE(describes(m, dict, src.data(), src.size()));
    EXPECT_GE(m.matched(), 198000u);
}

TEST(LdmMatcher, AFullStoreIsAnErrorAndNothingIsWrittenPastIt) {
    // Many separate repeats: far more sequences than the store holds.
    Bytes data;
    // The same block returns 40 times with different noise in between. The noise keeps the repeats
    // from joining into one long match, so each return needs a sequence of its own.
    Bytes const block = rt::randomData(4000, 12000036);
    for (int i = 0; i < 40; i++) {
        Bytes const noise = rt::randomData(3000, 104729 * (uint64_t)(i + 1));
        data.insert(data.end(), noise.begin(), noise.end());
        data.insert(data.end(), block.begin(), block.end());
    }
    for (size_t capacity : {1u, 2u, 7u}) {
        SCOPED_TRACE(capacity);
        Matcher m(ldmParams(16, 3, 64, 4, 22), capacity);
        size_t const r = m.find(data.data(), data.size());
        ASSERT_TRUE(VEXA_isError(r));
        EXPECT_EQ(VEXA_getErrorCode(r), VEXA_error_dstSizeTooSmall);
        // The sequences found before the store ran out stay in it, so it ends exactly full, and
        // the entry behind it must still carry its pattern.
        EXPECT_EQ(m.store.size, capacity);
        EXPECT_EQ(m.seqs[capacity].offset, 0xAAAAAAAAu);
        EXPECT_EQ(m.seqs[capacity].litLength, 0xAAAAAAAAu);
    }
}

TEST(LdmMatcher, AFullStoreIsTheBlocksResult) {
    Bytes data;
    Bytes const block = rt::randomData(2000, 13000039);
    for (int i = 0; i < 20; i++) {
        data.insert(data.end(), block.begin(), block.end());
        Bytes const noise = rt::randomData(1000, 104729 * (uint64_t)(i + 1));
        data.insert(data.end(), noise.begin(), noise.end());
    }
    rt::CCtxPtr cctx = rt::newCCtx();
    ASSERT_TRUE(rt::applySettings(cctx.get(), {{VEXA_c_enableLongDistanceMatching, VEXA_switch_on},
                                               {VEXA_c_strategy, VEXA_fast},
                                               {VEXA_c_windowLog, 20}}));
    VEXA_CCtxParams p = cctx->requestedParams;
    p.cParams = VEXA_resolveCParams(&p, VEXA_CONTENTSIZE_UNKNOWN, 0, VEXA_cpMode_default);
    ASSERT_EQ(VEXA_beginCompression(cctx.get(), nullptr, 0, VEXA_dictContent_auto, nullptr, &p,
                                    VEXA_CONTENTSIZE_UNKNOWN, VEXA_buffers_none),
              0u);
    // This shows that the store reserved for the context was larger than the limit set next, so
    // lowering the count only restricts its use and does not promise entries that were never
    // allocated.
    ASSERT_GT(cctx->maxNbLdmSequences, 10u);
    cctx->maxNbLdmSequences = 3;  // a store smaller than the block's sequences
    // The output gets the maximum compressed size, so that a short destination cannot be the cause
    // of the same error code.
    Bytes dst(VEXA_maxCompressedSize(data.size()));
    size_t const r = VEXA_compressFrameChunk(cctx.get(), dst.data(), dst.size(), data.data(), data.size(), 1, 1);
    ASSERT_TRUE(VEXA_isError(r));
    EXPECT_EQ(VEXA_getErrorCode(r), VEXA_error_dstSizeTooSmall);
}

TEST(LdmMatcher, OverflowCorrectionRebasesTheTableAndTheWindow) {
    VEXA_LdmParams const p = ldmParams(12, 2, 64, 4, 20);
    Bytes const r = rt::randomData(100000, 13000039);
    Bytes const data = rt::concat({r, r});
    Matcher m(p);
    // A first piece too short to be hashed whose end crosses the threshold.
    size_t const first = 50;
    // Indices start 20 below 0xE0000000, so the first piece of 50 bytes ends 30 above it and
    // triggers the correction. Those 50 bytes are fewer than minMatch.
    u32 const startIndex = 0xE0000000u - 20;
    VEXA_Window& w = m.state.window;
    w.base = data.data() - startIndex;
    w.dictBase = w.base;
    w.lowLimit = w.dictLimit = startIndex;
    w.nextSrc = data.data();
    m.table[0] = {5, 77};                  // older than the correction: dropped
    m.table[1] = {startIndex - 1000, 78};  // kept, rebased
    m.state.loadedDictEnd = startIndex;
    ASSERT_EQ(m.find(data.data(), first), 0u);
    EXPECT_EQ(m.store.size, 0u);
    // After the correction the current position is the window size plus 2, here 1048578.
    // Everything that stores an index drops by the same difference: table entry 1 goes from
    // startIndex - 1000 to 1047578, while entry 0 with its index 5 would fall below zero and
    // becomes 0. The base moves forward by that amount, so each index still names the same byte.
    u32 const newStart = (1u << 20) + 2;
    u32 const correction = startIndex - newStart;
    EXPECT_EQ(w.base, data.data() - newStart);
    EXPECT_EQ(w.nbOverflowCorrections, 1u);
    EXPECT_EQ(m.table[0].offset, 0u);
    EXPECT_EQ(m.table[0].checksum, 77u);
    EXPECT_EQ(m.table[1].offset, startIndex - 1000 - correction);
    EXPECT_EQ(m.state.loadedDictEnd, 0u);
    EXPECT_EQ(w.lowLimit, newStart);

    // Matching goes on over the rebased window.
    ASSERT_EQ(m.find(data.data() + first, data.size() - first), 0u);
    // The count is still 1, which shows that the rebased indices are low enough for the rest of
    // the data to need no second correction.
    EXPECT_EQ(w.nbOverflowCorrections, 1u);
    EXPECT_TRUE(describes(m, Bytes(data.begin(), data.begin() + first), data.data() + first, data.size() - first));
    EXPECT_GE(m.matched(), 99000u);
}

/* ---------- tables kept across frames ---------- */

struct CountingAllocator {
    std::vector<size_t> sizes;
    static void* alloc(void* opaque, size_t size) {
        static_cast<CountingAllocator*>(opaque)->sizes.push_back(size);
        return malloc(size);
    }
    static void release(void*, void* p) { free(p); }
    // The allocator carries a pointer to this object, so the object must stay in place and outlive
    // all tables allocated through it.
    VEXA_Allocator get() { return VEXA_Allocator{alloc, release, this}; }
};

TEST(LdmTables, ReusedOnlyWhenLargeEnoughForTheNewBucketCount) {
    CountingAllocator counter;
    VEXA_LdmMatcherState ldm;
    memset(&ldm, 0, sizeof(ldm));
    VEXA_window_init(&ldm.window);
    // The sizes describe what ldm holds at the moment, and zero means nothing yet. Both are
    // carried from step to step, since reuse is decided by comparing the new request with them.
    VEXA_LdmTableSizes sizes = {0, 0};
    Bytes const data = rt::randomData(1 << 20, 14000042);
    struct Step {
        u32 hashLog, bucketSizeLog;
        std::vector<size_t> allocations;
    } const steps[] = {
        {20, 8, {8u << 20, 1u << 12}},
        // The table is large enough, the cursors are not: 2^15 buckets now.
        {16, 1, {1u << 15}},
        // Fewer buckets again, both reused.
        {18, 4, {}},
        // Same table, more buckets than ever.
        {20, 2, {1u << 18}},
    };
    // An entry takes 8 bytes and a cursor 1 byte, and there are 2^(hashLog - bucketSizeLog)
    // cursors. The steps ask for 2^12, 2^15, 2^14 and 2^18 cursors, so only the third can keep the
    // array it finds. The table never needs more than the 2^20 entries of the first step. When
    // both are allocated, the table comes first.
    for (const Step& s : steps) {
        SCOPED_TRACE(s.hashLog);
        counter.sizes.clear();
        VEXA_LdmParams const p = ldmParams(s.hashLog, s.bucketSizeLog, 64, 0, 22);
        ASSERT_EQ(VEXA_ldm_reserveTables(&ldm, &sizes, &p, counter.get()), 0u);
        EXPECT_EQ(counter.sizes, s.allocations);
        // Every bucket's cursor is used: every byte is a split point.
        VEXA_window_init(&ldm.window);
        VEXA_window_update(&ldm.window, data.data(), data.size(), false);
        VEXA_ldm_insertContent(&ldm, data.data(), data.data() + data.size(), &p);
    }
    VEXA_ldm_freeTables(&ldm, &sizes, counter.get());
    EXPECT_EQ(ldm.bucketTable, nullptr);
}

/* ---------- advancing a store ---------- */

struct StoreCase {
    const char* what;
    // The two ways of advancing record progress differently. skipBytes leaves the sequences alone
    // and moves pos and posInSequence, while skipSequences shortens the entries themselves. This
    // is why only the latter has an expected list.
    std::vector<VEXA_RawSequence> seqs;
    size_t pos, posInSequence, n;
    std::vector<VEXA_RawSequence> after;  // skipSequences only
    size_t posAfter, posInSequenceAfter;  // skipBytes; skipSequences leaves posInSequence alone
    size_t posAfterSequences;
};

bool sameSequences(const std::vector<VEXA_RawSequence>& a, const std::vector<VEXA_RawSequence>& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); i++)
        if (a[i].offset != b[i].offset || a[i].litLength != b[i].litLength || a[i].matchLength != b[i].matchLength)
            return false;
    return true;
}

TEST(RawStore, SkippingBytesAndSequences) {
    std::vector<VEXA_RawSequence> const two = {{100, 10, 20}, {200, 5, 30}};
    // The sequences cover 30 and 35 bytes. Skipping 25 bytes as sequences takes 10 literals and 15
    // match bytes. The 5 that remain are below the minimum of 8, so they join the next literals, 5
    // + 5 = 10, and pos becomes 1. With 15 left the match stays usable. Starting at byte 25 and
    // skipping 10 gives 35, which is 5 bytes into the second sequence.
    StoreCase const cases[] = {
        {"inside the literals", two, 0, 0, 4, {{100, 6, 20}, {200, 5, 30}}, 0, 4, 0},
        {"exactly one sequence", two, 0, 0, 30, {{100, 0, 0}, {200, 5, 30}}, 1, 0, 1},
        {"inside the match, rest long enough", two, 0, 0, 15, {{100, 0, 15}, {200, 5, 30}}, 0, 15, 0},
        {"inside the match, rest too short", two, 0, 0, 25, {{100, 0, 5}, {200, 10, 30}}, 0, 25, 1},
        {"last match's short rest is dropped", two, 1, 0, 30, {{100, 10, 20}, {200, 0, 5}}, 1, 30, 2},
        {"past the end", two, 0, 0, 1000, {{100, 0, 0}, {200, 0, 0}}, 2, 0, 2},
        {"from inside a sequence", two, 0, 25, 10, {{100, 0, 10}, {200, 5, 30}}, 1, 5, 0},
        {"nothing", two, 0, 0, 0, two, 0, 0, 0},
    };
    for (const StoreCase& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<VEXA_RawSequence> s = c.seqs;
        VEXA_RawSequenceStore bytes = {s.data(), c.pos, c.posInSequence, s.size(), s.size()};
        VEXA_rawStore_skipBytes(&bytes, c.n);
        EXPECT_EQ(bytes.pos, c.posAfter);
        EXPECT_EQ(bytes.posInSequence, c.posInSequenceAfter);
        // The list must come out unchanged, and the second half of the loop relies on that, since
        // it uses the same vector.
        EXPECT_TRUE(sameSequences(s, c.seqs));

        // skipSequences starts at the sequence's (already shortened) start.
        if (c.posInSequence) continue;
        VEXA_RawSequenceStore seqs = {s.data(), c.pos, 0, s.size(), s.size()};
        VEXA_rawStore_skipSequences(&seqs, c.n, 8);
        EXPECT_EQ(seqs.pos, c.posAfterSequences);
        EXPECT_EQ(seqs.posInSequence, 0u);
        EXPECT_TRUE(sameSequences(s, c.after));
    }
}

/* ---------- the optimal parser's cursor ---------- */

TEST(OptLdmCursor, TheCurrentMatchAndWhereTheCopyStands) {
    struct Case {
        const char* what;
        std::vector<VEXA_RawSequence> seqs;
        u32 blockSize;
        u32 start, end;  // the first match made current
        size_t pos, posInSequence;
    } const cases[] = {
        {"no store", {}, 1000, VEXA_OPT_LDM_NONE, VEXA_OPT_LDM_NONE, 0, 0},
        {"literals reach the block end", {{100, 50, 70}}, 40, VEXA_OPT_LDM_NONE, VEXA_OPT_LDM_NONE, 0, 40},
        {"literals end with the block", {{100, 40, 70}}, 40, VEXA_OPT_LDM_NONE, VEXA_OPT_LDM_NONE, 0, 40},
        {"match clipped at the block end", {{100, 10, 200}}, 100, 10, 100, 0, 100},
        {"wholly inside: consumed at once", {{100, 10, 20}, {7, 5, 9}}, 1000, 10, 30, 1, 0},
    };
    // A match of 200 after 10 literals in a block of 100 becomes 10 to 100, and the cursor's copy
    // stands 100 bytes into the sequence so that the rest is kept. A match from 10 to 30 fits
    // entirely, so the copy already points at the next sequence while start and end still describe
    // this one.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<VEXA_RawSequence> seqs = c.seqs;
        VEXA_RawSequenceStore store = {seqs.data(), 0, 0, seqs.size(), seqs.size()};
        VEXA_OptLdmCursor const cursor = VEXA_opt_ldmCursorInit(seqs.empty() ? nullptr : &store, c.blockSize);
        EXPECT_EQ(cursor.startPosInBlock, c.start);
        EXPECT_EQ(cursor.endPosInBlock, c.end);
        EXPECT_EQ(cursor.store.pos, c.pos);
        EXPECT_EQ(cursor.store.posInSequence, c.posInSequence);
        EXPECT_EQ(store.pos, 0u);  // the real store is the caller's to advance
        EXPECT_EQ(store.posInSequence, 0u);
    }
    // The last sequence ending inside the block is never offered.
    VEXA_RawSequence one = {100, 10, 20};
    VEXA_RawSequenceStore store = {&one, 0, 0, 1, 1};
    VEXA_OptLdmCursor const cursor = VEXA_opt_ldmCursorInit(&store, 1000);
    // The match from 10 to 30 was consumed when the cursor was set up, so the copy's pos equals
    // its size and nothing counts as unread, although a current match is set.
    EXPECT_FALSE(VEXA_opt_ldmHasUnread(&cursor));
}

TEST(OptLdmCursor, TheRemainderIsOfferedWhenLongerThanEveryCandidate) {
    struct Case {
        const char* what;
        u32 pos;
        std::vector<VEXA_MatchCandidate> before;
        std::vector<VEXA_MatchCandidate> after;
    } const cases[] = {
        {"no candidate yet", 20, {}, {{102, 80}}},
        {"longer than the longest", 20, {{0, 4}, {5000, 50}}, {{0, 4}, {5000, 50}, {102, 80}}},
        {"no longer than the longest", 20, {{5000, 80}}, {{5000, 80}}},
        {"before the match", 5, {}, {}},
        {"three bytes left", 97, {}, {{102, 3}}},
        {"two bytes left", 98, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The first match is clipped to 10 to 100. At position 20 that leaves 80 bytes, offered
        // with offCode 100 + 2 = 102. A remainder has to be at least 3 bytes long and strictly
        // longer than the last candidate, so 80 against 80 adds nothing.
        VEXA_RawSequence seqs[] = {{100, 10, 200}, {300, 5, 5}};
        VEXA_RawSequenceStore store = {seqs, 0, 0, 2, 2};
        VEXA_OptLdmCursor cursor = VEXA_opt_ldmCursorInit(&store, 100);
        std::vector<VEXA_MatchCandidate> list = c.before;
        // A candidate is written through a raw pointer behind the existing ones, so the list needs
        // spare room before the call. It is cut back to the reported count afterwards.
        list.resize(8);
        u32 n = (u32)c.before.size();
        VEXA_opt_addLdmCandidate(&cursor, list.data(), &n, c.pos, 100 - c.pos);
        list.resize(n);
        ASSERT_EQ(list.size(), c.after.size());
        for (size_t i = 0; i < n; i++) {
            EXPECT_EQ(list[i].offCode, c.after[i].offCode) << i;
            EXPECT_EQ(list[i].length, c.after[i].length) << i;
        }
    }
    // A full list takes nothing more.
    VEXA_RawSequence seq = {100, 10, 200};
    VEXA_RawSequenceStore store = {&seq, 0, 0, 1, 1};
    VEXA_OptLdmCursor cursor = VEXA_opt_ldmCursorInit(&store, 1000);
    // At position 20 the match has 190 bytes left, far more than the 4 of the last candidate, so
    // only the full list can be the reason for refusing it. The spare entry keeps a wrong write
    // inside the vector.
    std::vector<VEXA_MatchCandidate> full(VEXA_OPT_WINDOW + 1, VEXA_MatchCandidate{0, 4});
    u32 n = VEXA_OPT_WINDOW;
    VEXA_opt_addLdmCandidate(&cursor, full.data(), &n, 20, 980);
    EXPECT_EQ(n, (u32)VEXA_OPT_WINDOW);
}

TEST(OptLdmCursor, APositionPastTheMatchEndIsCaughtUpFirst) {
    // The second match also ends inside the block and is consumed as soon as it becomes current.
    // The third sequence keeps the store from running empty at that point, as the last sequence
    // would not be offered.
    VEXA_RawSequence seqs[] = {{100, 10, 20}, {200, 30, 40}, {300, 5, 5}};
    VEXA_RawSequenceStore store = {seqs, 0, 0, 3, 3};
    VEXA_OptLdmCursor cursor = VEXA_opt_ldmCursorInit(&store, 1000);
    EXPECT_EQ(cursor.endPosInBlock, 30u);
    // The parser jumped from inside the first match to 5 bytes past its end:
    // the second match starts 25 bytes later, at 60.
    std::vector<VEXA_MatchCandidate> list(4);
    u32 n = 0;
    VEXA_opt_addLdmCandidate(&cursor, list.data(), &n, 35, 965);
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(cursor.startPosInBlock, 60u);
    EXPECT_EQ(cursor.endPosInBlock, 100u);
    // Position 70 lies inside the match from 60 to 100, which leaves 30 bytes. The offCode is
    // again the offset plus 2.
    VEXA_opt_addLdmCandidate(&cursor, list.data(), &n, 70, 930);
    ASSERT_EQ(n, 1u);
    EXPECT_EQ(list[0].offCode, 202u);
    EXPECT_EQ(list[0].length, 30u);
}

/* ---------- blocks with raw sequences ---------- */

// A fast-strategy context with its window over buf: random content, so
// the fast parser itself finds nothing and only raw matches are stored.
struct RawBlock {
    VEXA_CCtx* cctx;
    // The window points into this buffer, so it must not be resized while the context is in use.
    // The context is owned through a raw pointer and freed by the destructor, so a RawBlock must
    // not be copied either.
    Bytes buf;
    explicit RawBlock(int strategy) : buf(rt::randomData(4000, 15000045)) {
        memcpy(buf.data() + 1000, buf.data(), 1000);  // the raw match's bytes
        cctx = VEXA_createCCtx(VEXA_Allocator{nullptr, nullptr, nullptr});
        EXPECT_TRUE(rt::applySettings(cctx, {{VEXA_c_strategy, strategy}, {VEXA_c_windowLog, 17}}));
        VEXA_CCtxParams p = cctx->requestedParams;
        p.cParams = VEXA_resolveCParams(&p, VEXA_CONTENTSIZE_UNKNOWN, 0, VEXA_cpMode_default);
        p.useRowMatchFinder = VEXA_switch_off;
        EXPECT_EQ(VEXA_beginCompression(cctx, nullptr, 0, VEXA_dictContent_auto, nullptr, &p,
                                        VEXA_CONTENTSIZE_UNKNOWN, VEXA_buffers_none),
                  0u);
        // The test calls the block parser directly, so it has to do what would otherwise come
        // first: make the buffer known to the window and empty the sequence store.
        VEXA_window_update(&cctx->matchState.window, buf.data(), buf.size(), false);
        VEXA_resetSequenceStore(&cctx->seqStore);
    }
    ~RawBlock() { VEXA_freeCCtx(cctx); }
};

TEST(RawSequenceBlocks, RawMatchesAreStoredAndCutAtTheBlockEnd) {
    struct Case {
        const char* what;
        size_t blockSize;
        std::vector<u32> stored;  // {litLength, offset field, mlBase} of each sequence
        u32 rep0;               // 0: the parser's business
        VEXA_RawSequence left;  // the raw sequence at pos afterwards
        size_t pos;
    } const cases[] = {
        {"wholly in the block", 2500, {1000, 1003, 997}, 1000, {}, 1},
        {"block ends in the match", 1500, {1000, 1003, 497}, 1000, {1000, 0, 500}, 0},
        {"too little of the match", 1002, {}, 0, {1000, 0, 998}, 0},
        {"block ends in the literals", 800, {}, 0, {1000, 200, 1000}, 0},
    };
    // A stored offset is the raw offset plus 3 and a stored length is the match length minus 3, so
    // a match of 1000 at distance 1000 reads 1003 and 997. A block of 1500 takes 500 match bytes
    // and leaves 500. One of 1002 would take only 2, too few for a sequence, so they become
    // literals and 998 remain.
    for (int strategy : {1, 2, 3, 6}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + " strategy " + std::to_string(strategy));
            RawBlock b(strategy);
            VEXA_RawSequence seq = {1000, 1000, 1000};
            VEXA_RawSequenceStore store = {&seq, 0, 0, 1, 1};
            u32 rep[3] = {1, 4, 8};
            size_t const last = VEXA_parseBlock_withRawSequences(&store, &b.cctx->matchState, &b.cctx->seqStore,
                                                                 rep, VEXA_switch_off, b.buf.data(), c.blockSize);
            const VEXA_SequenceStore& ss = b.cctx->seqStore;
            size_t const nb = (size_t)(ss.sequences - ss.sequencesStart);
            std::vector<u32> got;
            size_t covered = last;
            for (size_t i = 0; i < nb; i++) {
                got.insert(got.end(), {ss.sequencesStart[i].litLength, ss.sequencesStart[i].offset,
                                       ss.sequencesStart[i].matchLength});
                // Adding the 3 back gives real lengths. Together with the trailing literals they
                // must fill the block: 500 + 1000 + 997 + 3 = 2500 in the first case.
                covered += ss.sequencesStart[i].litLength + ss.sequencesStart[i].matchLength + 3u;
            }
            EXPECT_EQ(got, c.stored);
            EXPECT_EQ(covered, c.blockSize);
            if (c.rep0) {
                EXPECT_EQ(rep[0], c.rep0);
            }
            EXPECT_EQ(store.pos, c.pos);
            // Once pos has moved past the sequence its contents no longer matter, so they are
            // compared only while it is still current.
            if (c.pos == 0) {
                EXPECT_EQ(seq.litLength, c.left.litLength);
                EXPECT_EQ(seq.matchLength, c.left.matchLength);
            }
        }
    }
}

/* ---------- whole frames ---------- */

// Incompressible content repeated far apart: found, it saves its whole size.
Bytes farRepeats() {
    // The second copy of a starts 1348576 bytes after the first and the third 350000 after the
    // second. The window logs used below, 21 and 22, cover both distances.
    Bytes const a = rt::randomData(300000, 16000048);
    Bytes const gap = rt::randomData(1 << 20, 17000051);
    return rt::concat({a, gap, a, rt::binaryData(50000, 18000054), a});
}

TEST(LongDistanceFrames, EveryStrategyRoundTripsAndKeepsTheFarRepeats) {
    Bytes const data = farRepeats();
    for (int level = 1; level <= 19; level++) {
        SCOPED_TRACE(level);
        std::vector<rt::Setting> const base = {{VEXA_c_compressionLevel, level}, {VEXA_c_windowLog, 22}};
        std::vector<rt::Setting> withLong = base;
        withLong.push_back({VEXA_c_enableLongDistanceMatching, VEXA_switch_on});
        withLong.push_back({VEXA_c_ldmMinMatch, 32});
        rt::StreamResult const on = rt::compressWith(withLong, data);
        ASSERT_EQ(on.error, 0u) << VEXA_errorMessage(on.error);
        EXPECT_TRUE(rt::decodesAtOnce(on.frame, data));
        rt::StreamResult const off = rt::compressWith(base, data);
        ASSERT_EQ(off.error, 0u);
        // Two of the three copies are redundant, 600000 bytes in total. The bound asks for 590000
        // and leaves the rest for sequences, headers and unmatched edges.
        EXPECT_LT(on.frame.size() + 590000, data.size());
        // Compression with the same settings but no long-distance matching is the yardstick:
        // turning it on may cost at most 64 bytes.
        EXPECT_LE(on.frame.size(), off.frame.size() + 64);
    }
}

TEST(LongDistanceFrames, SmallStreamingStepsAndAPrefixRoundTrip) {
    Bytes const data = farRepeats();
    for (int level : {1, 2, 3, 5, 7, 13}) {
        SCOPED_TRACE(level);
        std::vector<rt::Setting> const s = {{VEXA_c_compressionLevel, level},
                                            {VEXA_c_enableLongDistanceMatching, VEXA_switch_on},
                                            {VEXA_c_windowLog, 21}};
        rt::StreamResult const small = rt::compressWith(s, data, 777, 333);
        ASSERT_EQ(small.error, 0u) << VEXA_errorMessage(small.error);
        EXPECT_TRUE(rt::decodesAtOnce(small.frame, data));
        EXPECT_TRUE(rt::decodesStreaming(small.frame, data, 1000, 1000));
        EXPECT_LT(small.frame.size() + 590000, data.size());

        // A referenced prefix is indexed for long-distance matching too.
        Bytes const prefix(data.begin(), data.begin() + 300000);
        // The source starts at the second copy of a, so its first 300000 bytes occur earlier only
        // in the prefix.
        Bytes const src(data.begin() + 300000 + (1 << 20), data.end());
        rt::CCtxPtr cctx = rt::newCCtx();
        ASSERT_TRUE(rt::applySettings(cctx.get(), s));
        ASSERT_EQ(VEXA_CCtx_refPrefix(cctx.get(), prefix.data(), prefix.size()), 0u);
        rt::StreamResult const patched = rt::streamCompress(cctx.get(), src, 0, 0);
        ASSERT_EQ(patched.error, 0u) << VEXA_errorMessage(patched.error);
        // The source has 650000 bytes, so the frame must stay below 130000. Storing even one copy
        // of a would take about 300000, so the first copy has to be found in the prefix.
        EXPECT_LT(patched.frame.size() * 5, src.size());
        // The frame refers back to bytes that are not in it, so decoding needs the same prefix,
        // handed over here as a dictionary.
        VEXA_DDict* const ddict = VEXA_createDDict(prefix.data(), prefix.size(), VEXA_Allocator{nullptr, nullptr, nullptr});
        rt::DCtxPtr dctx(VEXA_createDStream());
        Bytes out(src.size());
        size_t const r =
            VEXA_decodeFrameAtOnce(dctx.get(), out.data(), out.size(), patched.frame.data(), patched.frame.size(), ddict);
        // The dictionary is released before the result is checked, because a failing ASSERT leaves
        // the test at once and would skip a later release.
        VEXA_DDict_free(ddict);
        ASSERT_EQ(r, src.size()) << VEXA_errorMessage(r);
        EXPECT_TRUE(out == src);
    }
}

}  // namespace
