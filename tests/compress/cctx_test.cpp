/*
 * Checks how a compression context is created, reset for a frame and freed, and how its single
 * workspace is carved, reused, replaced and cleaned. Tests on CCtxFixture get a context on a
 * counting heap, build parameters with cp and makeParams, call reset and then read the context's
 * fields directly; TearDown frees it and fails on leaked blocks. Several tests write window
 * positions and table contents by hand between resets, to reach states that real input would need
 * gigabytes for. The later groups call overflow correction and the workspace functions directly,
 * without compressing anything.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "compress/cctx.h"
#include "format/cpu.h"
#include "support/counting_heap.h"

namespace {

using vexatest::CountingHeap;

// Arguments are passed on by position, so their order has to follow the struct's. The log values
// are powers of two: a hashLog of 17 means 131072 hash entries.
VEXA_CompressionParameters cp(u32 windowLog, u32 chainLog, u32 hashLog, u32 searchLog, u32 minMatch, u32 targetLength,
                              u32 strategy) {
    return VEXA_CompressionParameters{windowLog, chainLog, hashLog, searchLog, minMatch, targetLength, strategy};
}

// Clears the whole struct first, so fields a test does not set, such as the long-distance ones,
// are zero. contentSizeFlag is on, which lets a test see the reset turn it off for an unknown
// size.
VEXA_CCtxParams makeParams(VEXA_CompressionParameters c, VEXA_AutoSwitch row = VEXA_switch_off) {
    VEXA_CCtxParams p;
    memset(&p, 0, sizeof p);
    p.compressionLevel = 3;
    p.fParams.contentSizeFlag = 1;
    p.cParams = c;
    p.useRowMatchFinder = row;
    return p;
}

const u64 kUnknown = VEXA_CONTENTSIZE_UNKNOWN;

// A context on a counting heap; the heap must be empty after it is freed.
class CCtxFixture : public ::testing::Test {
protected:
    CountingHeap heap;
    VEXA_CCtx* cctx = nullptr;

    void SetUp() override {
        cctx = VEXA_createCCtx(heap.allocator());
        ASSERT_NE(cctx, nullptr);
    }
    // Also runs when SetUp failed; freeing a null context returns 0, so that case adds no second
    // error here. A test that takes extra blocks from this heap must return them before it ends.
    void TearDown() override {
        EXPECT_EQ(VEXA_freeCCtx(cctx), 0u);
        EXPECT_TRUE(heap.live.empty()) << heap.live.size() << " blocks leaked";
        EXPECT_EQ(heap.badFrees, 0u);
    }
    // The defaults ask for an unknown size, no stream buffers, zeroed tables and no dictionary.
    // VEXA_resetCCtx takes the last arguments in a different order, so the call rearranges them.
    // Returns 0 on success, otherwise an error code.
    size_t reset(const VEXA_CCtxParams& p, u64 pledged = kUnknown, VEXA_BufferPolicy buffers = VEXA_buffers_none,
                 VEXA_TablePolicy tables = VEXA_tables_zero, size_t loadedDict = 0) {
        return VEXA_resetCCtx(cctx, &p, pledged, loadedDict, tables, buffers);
    }
    const byte* wsStart() const { return (const byte*)cctx->workspace.workspace; }
    size_t capacity() const { return VEXA_ws_capacity(&cctx->workspace); }
    // Tables store positions as 32-bit offsets from window.base, so this is the index the next
    // input byte will get. A window that starts over gives 2.
    u32 currentIndex() const { return (u32)(cctx->matchState.window.nextSrc - cctx->matchState.window.base); }
};

/* ---------- creation and release ---------- */

TEST(CCtxCreate, RefusesHalfSetAllocators) {
    CountingHeap heap;
    // An allocator needs both functions or neither. With one missing, creation must return null
    // before it touches the heap, hence the zero allocations below; both null, used further down,
    // selects the default heap.
    VEXA_Allocator onlyAlloc{&CountingHeap::alloc, nullptr, &heap};
    VEXA_Allocator onlyFree{nullptr, &CountingHeap::release, &heap};
    EXPECT_EQ(VEXA_createCCtx(onlyAlloc), nullptr);
    EXPECT_EQ(VEXA_createCCtx(onlyFree), nullptr);
    EXPECT_EQ(heap.allocations, 0u);
}

TEST(CCtxCreate, FailedAllocationGivesNull) {
    CountingHeap heap;
    // The heap fails once it has served failAfter allocations, so 0 refuses the very first one,
    // the context record.
    heap.failAfter = 0;
    EXPECT_EQ(VEXA_createCCtx(heap.allocator()), nullptr);
    EXPECT_TRUE(heap.live.empty());
}

// Covers the path the fixture does not take, with both callbacks null. The streaming reset makes
// sure a workspace is obtained and released this way too, and the last lines show that both free
// functions accept null and return 0.
TEST(CCtxCreate, DefaultHeapAndNullRelease) {
    VEXA_CCtx* const c = VEXA_createCCtx(VEXA_Allocator{nullptr, nullptr, nullptr});
    ASSERT_NE(c, nullptr);
    VEXA_CCtxParams p = makeParams(cp(17, 16, 17, 1, 5, 0, VEXA_dfast));
    EXPECT_EQ(VEXA_resetCCtx(c, &p, kUnknown, 0, VEXA_tables_zero, VEXA_buffers_streaming), 0u);
    EXPECT_EQ(VEXA_freeCCtx(c), 0u);
    EXPECT_EQ(VEXA_freeCCtx(nullptr), 0u);
    EXPECT_EQ(VEXA_freeCDict(nullptr), 0u);
}

// A new context consists of just its record, so there is one allocation; the workspace is obtained
// by the first reset.
TEST_F(CCtxFixture, CreationState) {
    EXPECT_EQ(heap.allocations, 1u);
    EXPECT_EQ(cctx->stage, VEXA_cs_created);
    EXPECT_EQ(cctx->streamStage, VEXA_cstage_init);
    EXPECT_EQ(cctx->bmi2, VEXA_cpuHasBmi2());
    EXPECT_EQ(cctx->allocator.opaque, &heap);
    EXPECT_EQ(cctx->initialized, 0);
    EXPECT_EQ(cctx->mtctx, nullptr);

    VEXA_CCtxParams expected;
    memset(&expected, 0, sizeof expected);
    expected.compressionLevel = 3;
    expected.fParams.contentSizeFlag = 1;
    // Compares raw bytes, so whatever is not set above must be zero in the context, padding
    // included. That is why expected is cleared with memset and not field by field.
    EXPECT_EQ(memcmp(&cctx->requestedParams, &expected, sizeof expected), 0);
}

TEST_F(CCtxFixture, EverythingGoesThroughTheAllocator) {
    VEXA_CCtxParams p = makeParams(cp(20, 20, 20, 4, 3, 64, VEXA_btultra2));
    p.ldmParams.enable = VEXA_switch_on;
    ASSERT_EQ(reset(p, kUnknown, VEXA_buffers_streaming), 0u);
    EXPECT_EQ(heap.allocations, 2u);  // the record and one workspace
    EXPECT_EQ(heap.live.count(cctx->workspace.workspace), 1u);
    // The heap keeps the size of each live block, so this shows that the context asked for exactly
    // the capacity it reports.
    EXPECT_EQ(heap.live[cctx->workspace.workspace], capacity());
    // A bigger frame replaces the workspace: the old one goes back to the heap.
    VEXA_CCtxParams big = makeParams(cp(22, 22, 22, 4, 3, 64, VEXA_btultra2));
    ASSERT_EQ(reset(big, kUnknown, VEXA_buffers_streaming), 0u);
    EXPECT_EQ(heap.allocations, 3u);
    EXPECT_EQ(heap.live.size(), 2u);
}

TEST_F(CCtxFixture, FailedWorkspaceAllocationAndRecovery) {
    VEXA_CCtxParams p = makeParams(cp(17, 16, 17, 1, 5, 0, VEXA_dfast));
    // Counts the allocations made so far as served, so the next one, the workspace, is the one
    // that fails. Setting -1 further down turns failures off again.
    heap.failAfter = (long)heap.allocations;
    EXPECT_EQ(reset(p), VEXA_ERROR(memoryAllocation));
    // After a failed reset no stale workspace pointer may remain, because the context must stay
    // usable for a retry and for the final free.
    EXPECT_EQ(cctx->workspace.workspace, nullptr);
    heap.failAfter = -1;
    ASSERT_EQ(reset(p), 0u);
    EXPECT_EQ(currentIndex(), 2u);
    EXPECT_EQ(cctx->initialized, 1);
}

// A CDict whose record lives inside its own workspace, as the creator lays it out.
VEXA_CDict* fakeCDict(VEXA_Allocator allocator, size_t size) {
    // The record is reserved first and ws is copied into it afterwards, so the stored copy already
    // accounts for the object. The copy also has to follow the memset, which would wipe it.
    VEXA_Workspace ws;
    if (VEXA_isError(VEXA_ws_create(&ws, size + 64, allocator))) return nullptr;
    VEXA_CDict* const cdict = (VEXA_CDict*)VEXA_ws_reserveObject(&ws, sizeof(VEXA_CDict));
    memset(cdict, 0, sizeof *cdict);
    cdict->workspace = ws;
    cdict->allocator = allocator;
    return cdict;
}

// Workspace and record share one block, so the free must return exactly one block to the heap.
// Freeing the record separately would be a second free of memory that is already gone.
TEST(CDictFree, ReleasesTheWorkspaceHoldingTheRecord) {
    CountingHeap heap;
    VEXA_CDict* const cdict = fakeCDict(heap.allocator(), sizeof(VEXA_CDict) + 4096);
    ASSERT_NE(cdict, nullptr);
    EXPECT_EQ(heap.live.size(), 1u);
    EXPECT_EQ(VEXA_freeCDict(cdict), 0u);
    EXPECT_TRUE(heap.live.empty());
    EXPECT_EQ(heap.badFrees, 0u);
}

TEST_F(CCtxFixture, DropDictionariesFreesOwnedForgetsReferenced) {
    static const byte prefix[16] = {1};
    VEXA_CDict* const referenced = fakeCDict(heap.allocator(), sizeof(VEXA_CDict));
    cctx->localDict.dictBuffer = VEXA_Allocator_alloc(100, &cctx->allocator);
    // A second pointer to the same block, which must therefore be freed once, through dictBuffer.
    cctx->localDict.dict = cctx->localDict.dictBuffer;
    cctx->localDict.dictSize = 100;
    cctx->localDict.cdict = fakeCDict(heap.allocator(), sizeof(VEXA_CDict) + 256);
    cctx->cdict = referenced;
    cctx->prefixDict = VEXA_PrefixDict{prefix, sizeof prefix, VEXA_dictContent_raw};
    // The four blocks are the context record, the referenced CDict, the dictionary buffer and the
    // local CDict. There is no workspace, as nothing has been reset yet, and the static prefix is
    // not on the heap.
    EXPECT_EQ(heap.live.size(), 4u);

    VEXA_dropDictionaries(cctx);
    EXPECT_EQ(heap.live.size(), 2u);  // the record and the referenced CDict
    EXPECT_EQ(heap.live.count(referenced), 1u);
    EXPECT_EQ(cctx->cdict, nullptr);
    EXPECT_EQ(cctx->localDict.dictBuffer, nullptr);
    EXPECT_EQ(cctx->localDict.cdict, nullptr);
    EXPECT_EQ(cctx->localDict.dictSize, 0u);
    EXPECT_EQ(cctx->prefixDict.dict, nullptr);
    // The referenced CDict still belongs to the test, which has to free it before TearDown looks
    // for live blocks.
    VEXA_freeCDict(referenced);
}

// The reset adds a workspace, so the context ends up responsible for four blocks: its record, the
// workspace, the dictionary buffer and the local CDict.
TEST_F(CCtxFixture, FreeReleasesOwnedDictionaries) {
    cctx->localDict.dictBuffer = VEXA_Allocator_alloc(64, &cctx->allocator);
    cctx->localDict.cdict = fakeCDict(heap.allocator(), sizeof(VEXA_CDict));
    VEXA_CCtxParams p = makeParams(cp(10, 6, 6, 1, 4, 0, VEXA_fast));
    ASSERT_EQ(reset(p), 0u);
    // TearDown checks that every block went back to the heap.
}

// Outside the init stage the call changes nothing: level 19 and the dictionary buffer survive. At
// the init stage the parameters return to their creation values, level 3 and contentSizeFlag 1,
// and the owned dictionary is dropped with them.
TEST_F(CCtxFixture, ParameterResetOnlyAtInitStage) {
    cctx->requestedParams.compressionLevel = 19;
    cctx->requestedParams.cParams.windowLog = 23;
    cctx->requestedParams.fParams.checksumFlag = 1;
    cctx->localDict.dictBuffer = VEXA_Allocator_alloc(64, &cctx->allocator);

    cctx->streamStage = VEXA_cstage_load;
    VEXA_resetCCtxParameters(cctx);
    EXPECT_EQ(cctx->requestedParams.compressionLevel, 19);
    EXPECT_NE(cctx->localDict.dictBuffer, nullptr);

    cctx->streamStage = VEXA_cstage_init;
    VEXA_resetCCtxParameters(cctx);
    EXPECT_EQ(cctx->requestedParams.compressionLevel, 3);
    EXPECT_EQ(cctx->requestedParams.cParams.windowLog, 0u);
    EXPECT_EQ(cctx->requestedParams.fParams.checksumFlag, 0);
    EXPECT_EQ(cctx->requestedParams.fParams.contentSizeFlag, 1);
    EXPECT_EQ(cctx->localDict.dictBuffer, nullptr);
}

/* ---------- sizes ---------- */

struct BlockCase {
    u32 windowLog;
    u64 pledged;
    size_t blockSize;
    size_t inBuffSize;
};

// The block size is the smallest of 128 KiB, the window size and the pledged size, but at least 1.
// The input buffer holds the window, itself cut to the pledged size, plus one block: windowLog 20
// with 200000 pledged gives 200000 + 131072, while windowLog 16 with 100000 pledged gives 65536 +
// 65536.
TEST_F(CCtxFixture, BlockAndStreamingBufferSizes) {
    const BlockCase cases[] = {
        {10, kUnknown, 1024, 1024 + 1024},
        {20, 0, 1, 1 + 1},
        {20, 5000, 5000, 5000 + 5000},
        {17, kUnknown, 131072, 131072 + 131072},
        {20, 200000, 131072, 200000 + 131072},
        {20, kUnknown, 131072, (1u << 20) + 131072},
        {16, 100000, 65536, 65536 + 65536},
    };
    for (const BlockCase& c : cases) {
        SCOPED_TRACE("windowLog " + std::to_string(c.windowLog) + " pledged " + std::to_string(c.pledged));
        VEXA_CCtxParams p = makeParams(cp(c.windowLog, 6, 6, 1, 4, 0, VEXA_fast));
        ASSERT_EQ(reset(p, c.pledged, VEXA_buffers_streaming), 0u);
        EXPECT_EQ(cctx->blockSize, c.blockSize);
        EXPECT_EQ(cctx->seqStore.maxNbLit, c.blockSize);
        EXPECT_EQ(cctx->inBuffSize, c.inBuffSize);
        EXPECT_EQ(cctx->outBuffSize, VEXA_maxCompressedSize(c.blockSize) + 1);
        EXPECT_EQ(cctx->pledgedSrcSizePlusOne, c.pledged + 1);
        // An unknown size cannot be stored in a frame, so the flag set by makeParams is cleared in
        // the applied copy. A pledged size of 0 is a known size and keeps the flag.
        EXPECT_EQ(cctx->appliedParams.fParams.contentSizeFlag, c.pledged == kUnknown ? 0 : 1);
        EXPECT_EQ(cctx->bufferedPolicy, VEXA_buffers_streaming);

        // Going from streaming to no buffers must clear pointers and sizes alike, since stale ones
        // would refer to memory the new layout uses for other parts.
        ASSERT_EQ(reset(p, c.pledged, VEXA_buffers_none), 0u);
        EXPECT_EQ(cctx->inBuff, nullptr);
        EXPECT_EQ(cctx->outBuff, nullptr);
        EXPECT_EQ(cctx->inBuffSize, 0u);
        EXPECT_EQ(cctx->outBuffSize, 0u);
    }
}

// The capacity is the block size divided by the shortest match, counted as 3 for minMatch 3 and as
// 4 for the larger values: 131072 / 3 = 43690 and 131072 / 4 = 32768, also for minMatch 5 and 7.
TEST_F(CCtxFixture, SequenceCapacityByMinMatch) {
    const struct {
        u32 minMatch;
        size_t maxNbSeq;
    } cases[] = {{3, 43690}, {4, 32768}, {5, 32768}, {7, 32768}};
    for (const auto& c : cases) {
        VEXA_CCtxParams p = makeParams(cp(20, 16, 17, 1, c.minMatch, 0, VEXA_dfast));
        ASSERT_EQ(reset(p), 0u);
        EXPECT_EQ(cctx->seqStore.maxNbSeq, c.maxNbSeq) << "minMatch " << c.minMatch;
        EXPECT_EQ(cctx->seqStore.sequences, cctx->seqStore.sequencesStart);
        EXPECT_EQ(cctx->seqStore.lit, cctx->seqStore.litStart);
    }
}

TEST_F(CCtxFixture, FrameStateAfterReset) {
    VEXA_CCtxParams p = makeParams(cp(17, 16, 17, 1, 5, 0, VEXA_dfast));
    p.fParams.checksumFlag = 1;
    // Plants leftovers of an earlier frame, so the zeros checked below have to come from the reset
    // and not from a newly created context.
    cctx->consumedSrcSize = 77;
    cctx->producedCSize = 99;
    cctx->dictID = 5;
    cctx->dictContentSize = 5;
    cctx->externSeqStore.size = 3;
    ASSERT_EQ(reset(p, 1000), 0u);
    EXPECT_EQ(cctx->stage, VEXA_cs_init);
    EXPECT_EQ(cctx->isFirstBlock, 1);
    EXPECT_EQ(cctx->consumedSrcSize, 0u);
    EXPECT_EQ(cctx->producedCSize, 0u);
    EXPECT_EQ(cctx->dictID, 0u);
    EXPECT_EQ(cctx->dictContentSize, 0u);
    EXPECT_EQ(cctx->externSeqStore.size, 0u);
    EXPECT_EQ(cctx->appliedParams.fParams.checksumFlag, 1);
    // The match finder holds its own copy of the compression parameters. Table sizes are worked
    // out from that copy, so it must equal the applied ones.
    EXPECT_EQ(memcmp(&cctx->matchState.cParams, &cctx->appliedParams.cParams, sizeof p.cParams), 0);
    const VEXA_BlockEntropyState* const prev = cctx->prevCBlock;
    // The repeat offsets start at 1, 4 and 8. With the repeat modes at none, the first block
    // cannot reuse entropy tables left by the previous frame.
    EXPECT_EQ(prev->rep.rep[0], 1u);
    EXPECT_EQ(prev->rep.rep[1], 4u);
    EXPECT_EQ(prev->rep.rep[2], 8u);
    EXPECT_EQ(prev->entropy.hufRepeatMode, VEXA_repeat_none);
    EXPECT_EQ(prev->entropy.offcodeRepeatMode, VEXA_repeat_none);
    EXPECT_EQ(prev->entropy.matchlengthRepeatMode, VEXA_repeat_none);
    EXPECT_EQ(prev->entropy.litlengthRepeatMode, VEXA_repeat_none);
    EXPECT_NE(cctx->nextCBlock, cctx->prevCBlock);
    // The checksum state starts from an empty input.
    EXPECT_EQ(XXH64_digest(&cctx->xxhState), XXH64("", 0));
}

// Both parameter sets list enable, hashLog, bucketSizeLog, minMatch, hashRateLog and windowLog, in
// that order. A zero in the input asks for the default.
struct LdmCase {
    VEXA_LdmParams in;
    u32 windowLog;
    VEXA_LdmParams out;
};

// By default hashLog is windowLog - 7 but at least 6, hashRateLog is windowLog - hashLog but not
// below 0, bucketSizeLog is 3 and minMatch is 64. Window 20 gives hashLog 13 and rate 7; window 10
// gives 6 and 4; a given hashLog 14 with window 12 gives rate 0. In the last case bucketSizeLog 8
// is cut to the hashLog of 6, while minMatch 100 and rate 2 are kept.
TEST_F(CCtxFixture, LongDistanceDefaults) {
    const LdmCase cases[] = {
        {{1, 0, 0, 0, 0, 0}, 20, {1, 13, 3, 64, 7, 20}},
        {{1, 0, 0, 0, 0, 0}, 10, {1, 6, 3, 64, 4, 10}},
        {{1, 14, 0, 0, 0, 0}, 12, {1, 14, 3, 64, 0, 12}},
        {{1, 6, 8, 100, 2, 0}, 27, {1, 6, 6, 100, 2, 27}},
    };
    for (const LdmCase& c : cases) {
        VEXA_CCtxParams p = makeParams(cp(c.windowLog, 12, 12, 1, 4, 0, VEXA_dfast));
        p.ldmParams = c.in;
        ASSERT_EQ(reset(p), 0u);
        const VEXA_LdmParams& got = cctx->appliedParams.ldmParams;
        EXPECT_EQ(memcmp(&got, &c.out, sizeof got), 0)
            << got.hashLog << " " << got.bucketSizeLog << " " << got.minMatch << " " << got.hashRateLog << " "
            << got.windowLog;
        // Matches do not overlap and have at least minMatch bytes, which bounds their number in a
        // block: 1024 / 64 = 16 for windowLog 10, and 131072 / 100 = 1310 in the last case.
        size_t const maxSeq = cctx->blockSize / c.out.minMatch;
        EXPECT_EQ(cctx->maxNbLdmSequences, maxSeq);
        // The matcher's window starts over at every reset.
        EXPECT_EQ(cctx->ldmState.window.nextSrc - cctx->ldmState.window.base, 2);
        EXPECT_EQ(cctx->ldmState.window.dictLimit, 2u);
        EXPECT_EQ(cctx->ldmState.loadedDictEnd, 0u);
    }
    // Off: nothing of the matcher is laid out, nothing in the record filled.
    VEXA_CCtxParams off = makeParams(cp(20, 12, 12, 1, 4, 0, VEXA_dfast));
    ASSERT_EQ(reset(off), 0u);
    EXPECT_EQ(cctx->ldmState.bucketTable, nullptr);
    EXPECT_EQ(cctx->ldmSequences, nullptr);
    EXPECT_EQ(cctx->appliedParams.ldmParams.hashLog, 0u);
}

/* ---------- layout ---------- */

struct Region {
    const void* p;
    size_t size;
    const char* name;
    bool aligned;
};

// Rebuilds the list of carved parts from the context's own parameters, with their sizes before
// rounding. It has to follow what the reset reserves: a part added there but not here would escape
// the overlap check.
std::vector<Region> carvedRegions(const VEXA_CCtx* c) {
    const VEXA_MatchFinderState& ms = c->matchState;
    const VEXA_CompressionParameters& cpar = ms.cParams;
    std::vector<Region> r;
    auto add = [&](const void* p, size_t size, const char* name, bool aligned) {
        // Drops a part that is absent, meaning null with size 0, such as inBuff without streaming.
        // Null with a non-zero size stays in the list, so the caller reports it.
        if (p != nullptr || size != 0) r.push_back(Region{p, size, name, aligned});
    };
    add(c->prevCBlock, sizeof(VEXA_BlockEntropyState), "prevCBlock", false);
    add(c->nextCBlock, sizeof(VEXA_BlockEntropyState), "nextCBlock", false);
    add(c->entropyWorkspace, VEXA_ENTROPY_WORKSPACE_SIZE, "entropyWorkspace", false);
    // The literals are expected to have 32 bytes beyond the block size. Leaving those out here
    // would hide an overlap with them.
    add(c->seqStore.litStart, c->blockSize + 32, "literals", false);
    add(c->inBuff, c->inBuffSize, "inBuff", false);
    add(c->outBuff, c->outBuffSize, "outBuff", false);
    add(c->seqStore.llCode, c->seqStore.maxNbSeq, "llCode", false);
    add(c->seqStore.mlCode, c->seqStore.maxNbSeq, "mlCode", false);
    add(c->seqStore.ofCode, c->seqStore.maxNbSeq, "ofCode", false);
    add(c->seqStore.sequencesStart, c->seqStore.maxNbSeq * sizeof(VEXA_StoredSequence), "sequences", true);
    add(ms.hashTable, sizeof(u32) << cpar.hashLog, "hashTable", true);
    if (ms.chainTable) add(ms.chainTable, sizeof(u32) << cpar.chainLog, "chainTable", true);
    if (ms.hashTable3) add(ms.hashTable3, sizeof(u32) << ms.hashLog3, "hashTable3", true);
    // Two tag bytes per hash entry, so hashLog 16 gives 131072 bytes.
    if (ms.tagTable) add(ms.tagTable, (size_t)2 << cpar.hashLog, "tagTable", true);
    // literalFreq stands for the whole group, which is carved together or not at all. The sizes
    // are in bytes and not rounded: the 144 bytes of litLengthFreq take up 192 in the workspace.
    if (ms.opt.literalFreq) {
        add(ms.opt.literalFreq, 1024, "literalFreq", true);
        add(ms.opt.litLengthCodeFreq, 144, "litLengthFreq", true);
        add(ms.opt.matchLengthCodeFreq, 212, "matchLengthFreq", true);
        add(ms.opt.offsetCodeFreq, 128, "offsetFreq", true);
        add(ms.opt.candidateList, 4097 * sizeof(VEXA_MatchCandidate), "candidates", true);
        add(ms.opt.nodeTable, 4097 * VEXA_OPTIMAL_NODE_SIZE, "nodes", true);
    }
    if (c->ldmState.bucketTable) {
        const VEXA_LdmParams& l = c->appliedParams.ldmParams;
        add(c->ldmState.bucketTable, sizeof(VEXA_LdmBucketEntry) << l.hashLog, "ldmTable", true);
        // One cursor byte per bucket: hashLog 13 with bucketSizeLog 3 makes 1024 buckets. Bytes
        // need no alignment, unlike the tables around them.
        add(c->ldmState.bucketCursors, (size_t)1 << (l.hashLog - l.bucketSizeLog), "ldmCursors", false);
        add(c->ldmSequences, c->maxNbLdmSequences * sizeof(VEXA_RawSequence), "ldmSequences", true);
    }
    return r;
}

// Once the parts are sorted by address, comparing neighbours is enough to show that no two
// overlap. A failed ASSERT leaves this helper but not the calling test, which then goes on with
// its next layout.
void expectInsideAndDisjoint(const VEXA_CCtx* c) {
    std::vector<Region> r = carvedRegions(c);
    const byte* const lo = (const byte*)c->workspace.workspace;
    const byte* const hi = (const byte*)c->workspace.workspaceEnd;
    for (const Region& x : r) {
        ASSERT_NE(x.p, nullptr) << x.name;
        const byte* const p = (const byte*)x.p;
        EXPECT_TRUE(p >= lo && p + x.size <= hi) << x.name << " lies outside the workspace";
        if (x.aligned) {
            EXPECT_EQ((uintptr_t)p % 64, 0u) << x.name << " is not 64-byte aligned";
        }
    }
    // At equal addresses the smaller part comes first. An empty part, such as a code array when a
    // block of 1 byte leaves 1 / 4 = 0 sequences, would otherwise count as overlapped by the part
    // that starts at the same place.
    std::sort(r.begin(), r.end(), [](const Region& a, const Region& b) {
        return a.p != b.p ? a.p < b.p : a.size < b.size;
    });
    for (size_t i = 1; i < r.size(); i++)
        EXPECT_LE((const byte*)r[i - 1].p + r[i - 1].size, (const byte*)r[i].p)
            << r[i - 1].name << " overlaps " << r[i].name;
}

// Describes one reset: the compression parameters, the row switch, whether long-distance matching
// is on, the buffer policy and the pledged size. The name shows up in failure traces.
struct LayoutCase {
    const char* name;
    VEXA_CompressionParameters c;
    VEXA_AutoSwitch row;
    bool ldm;
    VEXA_BufferPolicy buffers;
    u64 pledged;
};

// The entries cover the optional parts: chain table, rows, 3-byte hash, optimal parser arrays,
// long-distance tables and stream buffers. The btlazy2 entry asks for rows although that strategy
// does not use them, and the pledged sizes 1 and 0 shrink the block to one byte, where some arrays
// become empty.
const LayoutCase kLayouts[] = {
    {"fast", {19, 12, 13, 1, 6, 1, VEXA_fast}, VEXA_switch_off, false, VEXA_buffers_streaming, kUnknown},
    {"dfast small", {10, 10, 11, 2, 4, 0, VEXA_dfast}, VEXA_switch_off, false, VEXA_buffers_streaming, 1000},
    {"greedy rows", {21, 18, 19, 3, 5, 2, VEXA_greedy}, VEXA_switch_on, false, VEXA_buffers_none, kUnknown},
    {"lazy2 chain", {14, 14, 14, 8, 4, 8, VEXA_lazy2}, VEXA_switch_off, false, VEXA_buffers_streaming, 10000},
    {"lazy rows tiny", {10, 6, 6, 6, 4, 4, VEXA_lazy}, VEXA_switch_on, false, VEXA_buffers_none, 1},
    {"btlazy2", {18, 18, 19, 4, 4, 12, VEXA_btlazy2}, VEXA_switch_on, false, VEXA_buffers_streaming, kUnknown},
    {"btopt", {17, 18, 17, 3, 4, 12, VEXA_btopt}, VEXA_switch_off, false, VEXA_buffers_none, 100000},
    {"btultra2 mm3 ldm", {20, 21, 21, 7, 3, 256, VEXA_btultra2}, VEXA_switch_off, true, VEXA_buffers_streaming,
     kUnknown},
    {"dfast ldm pledged 0", {10, 6, 6, 1, 4, 0, VEXA_dfast}, VEXA_switch_off, true, VEXA_buffers_streaming, 0},
};

// On the shared context a workspace that is large enough is kept from one layout to the next, so
// the first loop also tests carving in a block bigger than the frame needs.
TEST_F(CCtxFixture, CarvedRegionsLieInsideTheWorkspace) {
    for (const LayoutCase& l : kLayouts) {
        SCOPED_TRACE(l.name);
        VEXA_CCtxParams p = makeParams(l.c, l.row);
        if (l.ldm) p.ldmParams.enable = VEXA_switch_on;
        ASSERT_EQ(reset(p, l.pledged, l.buffers), 0u);
        expectInsideAndDisjoint(cctx);
    }
    // The same layouts on a fresh context each: the workspace is sized exactly,
    // so the slack alone must absorb the alignment padding.
    for (const LayoutCase& l : kLayouts) {
        SCOPED_TRACE(std::string("fresh ") + l.name);
        VEXA_CCtx* const c = VEXA_createCCtx(heap.allocator());
        ASSERT_NE(c, nullptr);
        VEXA_CCtxParams p = makeParams(l.c, l.row);
        if (l.ldm) p.ldmParams.enable = VEXA_switch_on;
        ASSERT_EQ(VEXA_resetCCtx(c, &p, l.pledged, 0, VEXA_tables_zero, l.buffers), 0u);
        // The estimate takes appliedParams and not p. With long-distance matching on, the reset
        // fills in the zero fields there, and those values decide the table sizes.
        EXPECT_EQ(VEXA_ws_capacity(&c->workspace),
                  VEXA_estimateCCtxWorkspaceSize(&c->appliedParams, l.pledged, l.buffers));
        expectInsideAndDisjoint(c);
        VEXA_freeCCtx(c);
    }
}

TEST_F(CCtxFixture, OptimalArraysOnlyForOptimalStrategies) {
    for (u32 strategy = VEXA_fast; strategy <= VEXA_btultra2; strategy++) {
        VEXA_CCtxParams p = makeParams(cp(20, 16, 16, 4, 4, 16, strategy));
        ASSERT_EQ(reset(p), 0u);
        const VEXA_OptimalState& opt = cctx->matchState.opt;
        bool const expected = strategy >= VEXA_btopt;
        EXPECT_EQ(opt.literalFreq != nullptr, expected) << "strategy " << strategy;
        EXPECT_EQ(opt.nodeTable != nullptr, expected) << "strategy " << strategy;
        EXPECT_EQ(opt.candidateList != nullptr, expected) << "strategy " << strategy;
    }
    // The arrays account for exactly 149184 bytes of the workspace.
    VEXA_CCtxParams bt = makeParams(cp(20, 16, 16, 4, 4, 16, VEXA_btlazy2));
    // Differs from bt in the strategy alone, and both strategies have a chain table, so everything
    // but the optimal parser's arrays cancels out in the subtraction.
    VEXA_CCtxParams opt = makeParams(cp(20, 16, 16, 4, 4, 16, VEXA_btopt));
    EXPECT_EQ(VEXA_estimateCCtxWorkspaceSize(&opt, kUnknown, VEXA_buffers_none) -
                  VEXA_estimateCCtxWorkspaceSize(&bt, kUnknown, VEXA_buffers_none),
              149184u);
    // Each array is rounded up to 64 bytes by itself: 1024 + 192 + 256 + 128 + 32832 + 114752 =
    // 149184. Rounding the plain total once would give too little room.
    EXPECT_EQ(VEXA_ws_alignedSize(VEXA_OPT_LITFREQ_SIZE) + VEXA_ws_alignedSize(VEXA_OPT_LLFREQ_SIZE) +
                  VEXA_ws_alignedSize(VEXA_OPT_MLFREQ_SIZE) + VEXA_ws_alignedSize(VEXA_OPT_OFFREQ_SIZE) +
                  VEXA_ws_alignedSize(VEXA_OPT_CANDIDATES_SIZE) + VEXA_ws_alignedSize(VEXA_OPT_NODES_SIZE),
              (size_t)VEXA_OPT_SPACE);
    // Laid out back to back from the end, each on its own boundary.
    ASSERT_EQ(reset(opt), 0u);
    const VEXA_OptimalState& o = cctx->matchState.opt;
    // Parts are taken downwards, so each gap is the rounded size of the array at the lower
    // address: 144 becomes 192, 212 becomes 256, and 128 needs no rounding.
    EXPECT_EQ((const byte*)o.literalFreq - (const byte*)o.litLengthCodeFreq, 192);
    EXPECT_EQ((const byte*)o.litLengthCodeFreq - (const byte*)o.matchLengthCodeFreq, 256);
    EXPECT_EQ((const byte*)o.matchLengthCodeFreq - (const byte*)o.offsetCodeFreq, 128);
    EXPECT_EQ((const byte*)o.offsetCodeFreq - (const byte*)o.candidateList, 32832);
    EXPECT_EQ((const byte*)o.candidateList - (const byte*)o.nodeTable, 114752);
}

TEST_F(CCtxFixture, ChainTableAndRowLayout) {
    // The fast strategy has no chain table. For greedy, lazy and lazy2 the rows replace it when
    // the switch is on, while dfast and the tree strategies ignore the switch and keep it. Auto
    // acts like off here, so a caller that wants rows has to pass on.
    const struct {
        u32 strategy;
        VEXA_AutoSwitch row;
        bool chain;
        bool rows;
    } cases[] = {
        {VEXA_fast, VEXA_switch_off, false, false},   {VEXA_fast, VEXA_switch_on, false, false},
        {VEXA_dfast, VEXA_switch_on, true, false},    {VEXA_greedy, VEXA_switch_on, false, true},
        {VEXA_lazy, VEXA_switch_on, false, true},     {VEXA_lazy2, VEXA_switch_on, false, true},
        {VEXA_lazy2, VEXA_switch_auto, true, false},  {VEXA_lazy2, VEXA_switch_off, true, false},
        {VEXA_btlazy2, VEXA_switch_on, true, false},  {VEXA_btultra, VEXA_switch_on, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("strategy " + std::to_string(c.strategy) + " row " + std::to_string(c.row));
        VEXA_CCtxParams p = makeParams(cp(18, 15, 16, 5, 4, 8, c.strategy), c.row);
        ASSERT_EQ(reset(p), 0u);
        EXPECT_EQ(cctx->matchState.chainTable != nullptr, c.chain);
        EXPECT_EQ(cctx->matchState.tagTable != nullptr, c.rows);
        // The workspace only pays for a chain table that exists.
        VEXA_CCtxParams small = p, large = p;
        // Varying chainLog alone makes the difference of the two estimates the cost of the chain
        // table: 4 * (2^24 - 2^6) = 67108608 bytes where one exists and 0 where none does.
        small.cParams.chainLog = 6;
        large.cParams.chainLog = 24;
        size_t const diff = VEXA_estimateCCtxWorkspaceSize(&large, kUnknown, VEXA_buffers_none) -
                            VEXA_estimateCCtxWorkspaceSize(&small, kUnknown, VEXA_buffers_none);
        EXPECT_EQ(diff, c.chain ? 4 * ((1u << 24) - (1u << 6)) : 0u);
    }
}

TEST_F(CCtxFixture, RowHashLogAndTagTable) {
    // rowHashLog is hashLog minus searchLog, with searchLog first held between 4 and 6: hashLog 16
    // with searchLog 1 gives 12, with 5 gives 11 and with 9 gives 10, while hashLog 6 with
    // searchLog 9 gives 0.
    const struct {
        u32 hashLog;
        u32 searchLog;
        u32 rowHashLog;
    } cases[] = {{16, 1, 12}, {16, 4, 12}, {16, 5, 11}, {16, 6, 10}, {16, 9, 10}, {6, 9, 0}, {17, 3, 13}};
    for (const auto& c : cases) {
        SCOPED_TRACE("hashLog " + std::to_string(c.hashLog) + " searchLog " + std::to_string(c.searchLog));
        VEXA_CCtxParams p = makeParams(cp(18, 16, c.hashLog, c.searchLog, 5, 8, VEXA_lazy), VEXA_switch_on);
        ASSERT_EQ(reset(p), 0u);
        EXPECT_EQ(cctx->matchState.rowHashLog, c.rowHashLog);
        const byte* const tags = cctx->matchState.tagTable;
        ASSERT_NE(tags, nullptr);
        size_t const tagBytes = (size_t)2 << c.hashLog;
        EXPECT_EQ((uintptr_t)tags % 64, 0u);
        EXPECT_LE(tags + tagBytes, (const byte*)cctx->workspace.workspaceEnd);
        // The tags must be zero after each of these resets, even when the workspace is reused. The
        // hash table is treated differently: its old entries may stay while the index keeps
        // rising.
        for (size_t i = 0; i < tagBytes; i++) ASSERT_EQ(tags[i], 0) << "tag byte " << i;
        // Dirty it for the next case: the reset must clear it again.
        memset((void*)tags, 0x5A, tagBytes);
    }
}

TEST_F(CCtxFixture, ThreeByteHashOnlyForMinMatch3) {
    // With minMatch 3 the table's log is windowLog, capped at 17: windowLog 20 gives 17 and
    // windowLog 12 gives 12. With minMatch 4 the log is 0 and there is no table.
    const struct {
        u32 windowLog;
        u32 minMatch;
        u32 hashLog3;
    } cases[] = {{20, 3, 17}, {12, 3, 12}, {17, 3, 17}, {20, 4, 0}};
    for (const auto& c : cases) {
        VEXA_CCtxParams p = makeParams(cp(c.windowLog, 16, 16, 4, c.minMatch, 16, VEXA_btopt));
        ASSERT_EQ(reset(p), 0u);
        EXPECT_EQ(cctx->matchState.hashLog3, c.hashLog3);
        EXPECT_EQ(cctx->matchState.hashTable3 != nullptr, c.hashLog3 != 0);
    }
    // A dictionary's finder state never gets one.
    VEXA_Workspace ws;
    ASSERT_EQ(VEXA_ws_create(&ws, 1 << 20, heap.allocator()), 0u);
    VEXA_MatchFinderState ms;
    memset(&ms, 0, sizeof ms);
    VEXA_CompressionParameters const c = cp(20, 16, 16, 4, 3, 16, VEXA_btopt);
    // In a context these parameters would bring both the 3-byte table and the optimal parser's
    // arrays, so their absence below comes from the cdict target alone.
    ASSERT_EQ(VEXA_resetMatchFinderState(&ms, &ws, &c, VEXA_switch_off, VEXA_tables_zero, 1, VEXA_resetTarget_cdict),
              0u);
    EXPECT_EQ(ms.hashLog3, 0u);
    EXPECT_EQ(ms.hashTable3, nullptr);
    EXPECT_EQ(ms.opt.nodeTable, nullptr);  // nor optimal-parser arrays
    EXPECT_NE(ms.chainTable, nullptr);
    EXPECT_EQ(ms.window.dictLimit, 2u);
    VEXA_ws_free(&ws, heap.allocator());
}

TEST(MatchFinderReset, DedicatedSearchKeepsChainTableInRowMode) {
    // VEXA_ws_init works on memory the caller owns, so the vector releases it and the test has no
    // workspace to free.
    std::vector<byte> mem(1 << 20);
    VEXA_Workspace ws;
    VEXA_ws_init(&ws, mem.data(), mem.size());
    VEXA_MatchFinderState ms;
    memset(&ms, 0, sizeof ms);
    // Has to be set after the memset and before the reset, which reads it to choose the tables.
    // Without it, lazy in row mode would get a tag table and no chain table.
    ms.dedicatedDictSearch = 1;
    VEXA_CompressionParameters const c = cp(17, 14, 16, 4, 4, 8, VEXA_lazy);
    ASSERT_EQ(VEXA_resetMatchFinderState(&ms, &ws, &c, VEXA_switch_on, VEXA_tables_zero, 1, VEXA_resetTarget_cdict),
              0u);
    EXPECT_NE(ms.chainTable, nullptr);
    EXPECT_EQ(ms.tagTable, nullptr);  // its buckets replace the rows
    // Too small a workspace: the carve fails cleanly.
    VEXA_Workspace tiny;
    VEXA_ws_init(&tiny, mem.data(), 4096);
    // The hash table alone takes 4 << 16 = 262144 bytes, far more than 4096. The reset must return
    // the error and not leave the caller with tables that run past the end.
    EXPECT_EQ(VEXA_resetMatchFinderState(&ms, &tiny, &c, VEXA_switch_off, VEXA_tables_zero, 1, VEXA_resetTarget_cdict),
              VEXA_ERROR(memoryAllocation));
}

/* ---------- table zeroing ---------- */

void fillTables(VEXA_MatchFinderState& ms, u32 value) {
    const VEXA_CompressionParameters& c = ms.cParams;
    // Lengths are counted in u32 entries, not bytes. Optional tables are skipped when null, and
    // the tag table is left alone.
    std::fill(ms.hashTable, ms.hashTable + ((size_t)1 << c.hashLog), value);
    if (ms.chainTable) std::fill(ms.chainTable, ms.chainTable + ((size_t)1 << c.chainLog), value);
    if (ms.hashTable3) std::fill(ms.hashTable3, ms.hashTable3 + ((size_t)1 << ms.hashLog3), value);
}

// Number of non-zero entries in the carved tables.
size_t nonZeroEntries(const VEXA_MatchFinderState& ms) {
    const VEXA_CompressionParameters& c = ms.cParams;
    size_t n = 0;
    for (size_t i = 0; i < ((size_t)1 << c.hashLog); i++) n += ms.hashTable[i] != 0;
    if (ms.chainTable)
        for (size_t i = 0; i < ((size_t)1 << c.chainLog); i++) n += ms.chainTable[i] != 0;
    if (ms.hashTable3)
        for (size_t i = 0; i < ((size_t)1 << ms.hashLog3); i++) n += ms.hashTable3[i] != 0;
    return n;
}

// Old entries do no harm while the next frame starts above them. Once the index goes back to 2
// they could pass for valid positions, so they must be zeroed, unless the caller asked to leave
// the tables dirty. The steps below depend on each other, as each starts from the tables and index
// the previous one left.
TEST_F(CCtxFixture, TablesZeroedOnForcedIndexReset) {
    VEXA_CCtxParams p = makeParams(cp(18, 16, 16, 4, 3, 16, VEXA_btopt));
    ASSERT_EQ(reset(p), 0u);
    EXPECT_EQ(nonZeroEntries(cctx->matchState), 0u);

    // Live content of an earlier frame stays: its indices are all out of reach.
    fillTables(cctx->matchState, 1234);
    // Pretends that the earlier frame consumed input up to index 5000. The reset goes on from
    // there and raises both window limits to 5000, so a leftover 1234 lies below the window.
    cctx->matchState.window.nextSrc = cctx->matchState.window.base + 5000;
    ASSERT_EQ(reset(p), 0u);
    EXPECT_EQ(cctx->matchState.hashTable[0], 1234u);
    EXPECT_EQ(currentIndex(), 5000u);
    EXPECT_EQ(cctx->matchState.window.dictLimit, 5000u);
    EXPECT_EQ(cctx->matchState.window.lowLimit, 5000u);
    EXPECT_EQ(cctx->matchState.nextToUpdate, 5000u);

    // A forced index reset: garbage must go.
    fillTables(cctx->matchState, 0xDEADBEEF);
    // The index is still 5000 here; it is the dictionary size of 0x20000000 that forces the
    // restart.
    ASSERT_EQ(reset(p, kUnknown, VEXA_buffers_none, VEXA_tables_zero, (size_t)0x20000000), 0u);
    EXPECT_EQ(nonZeroEntries(cctx->matchState), 0u);
    EXPECT_EQ(currentIndex(), 2u);

    // The same with tables the caller will overwrite: left as they are.
    fillTables(cctx->matchState, 0xDEADBEEF);
    // One above 0xDF000000, so this time the index itself forces the restart.
    cctx->matchState.window.nextSrc = cctx->matchState.window.base + 0xDF000001u;
    ASSERT_EQ(reset(p, kUnknown, VEXA_buffers_none, VEXA_tables_leaveDirty), 0u);
    EXPECT_EQ(cctx->matchState.hashTable[7], 0xDEADBEEFu);
    EXPECT_EQ(currentIndex(), 2u);
    // ...and zeroed by the next reset that asks for zero tables.
    ASSERT_EQ(reset(p), 0u);
    // The index was already back at 2, so no restart asks for this zeroing. The workspace has to
    // remember that its tables were left dirty.
    EXPECT_EQ(nonZeroEntries(cctx->matchState), 0u);
}

TEST_F(CCtxFixture, IndexResetThresholds) {
    VEXA_CCtxParams p = makeParams(cp(17, 16, 17, 1, 5, 0, VEXA_dfast));
    ASSERT_EQ(reset(p), 0u);
    // Both limits are exact. Index 0xDF000000 is kept and 0xDF000001 restarts at 2; a dictionary
    // of 0x1FFFFFFF bytes leaves index 100000 alone and one byte more restarts it. The correction
    // counter goes back to 0 with a restart and keeps its value otherwise.
    const struct {
        u32 index;
        size_t loadedDict;
        u32 after;
    } cases[] = {
        {0xDF000000u, 0, 0xDF000000u},
        {0xDF000001u, 0, 2},
        {100000, 0x1FFFFFFF, 100000},
        {100000, 0x20000000, 2},
    };
    for (const auto& c : cases) {
        cctx->matchState.window.nextSrc = cctx->matchState.window.base + c.index;
        cctx->matchState.window.nbOverflowCorrections = 3;
        ASSERT_EQ(reset(p, kUnknown, VEXA_buffers_none, VEXA_tables_zero, c.loadedDict), 0u);
        EXPECT_EQ(currentIndex(), c.after) << std::hex << c.index;
        EXPECT_EQ(cctx->matchState.nextToUpdate, c.after);
        EXPECT_EQ(cctx->matchState.window.nbOverflowCorrections, c.after == 2 ? 0u : 3u);
    }
}

// Shows that zeroing does not depend on an index restart: the workspace itself must track which
// bytes have been handed out as buffers since the tables were last clean.
TEST_F(CCtxFixture, TablesOverFormerBuffersAreZeroed) {
    // Frame 1: small tables, large streaming buffers full of data.
    VEXA_CCtxParams p1 = makeParams(cp(20, 6, 12, 1, 4, 0, VEXA_fast));
    ASSERT_EQ(reset(p1, kUnknown, VEXA_buffers_streaming), 0u);
    memset(cctx->inBuff, 0xA5, cctx->inBuffSize);
    memset(cctx->outBuff, 0x3C, cctx->outBuffSize);
    void* const ws = cctx->workspace.workspace;

    // Frame 2: bigger tables reaching into those buffers, no index reset.
    VEXA_CCtxParams p2 = makeParams(cp(20, 6, 18, 1, 4, 0, VEXA_fast));
    // hashLog went from 12 to 18, so the hash table grows from 16 KiB to 1 MiB and covers bytes
    // that held 0xA5 or 0x3C. Index 100000 is far below the restart limit, which rules out a
    // restart as the cause of the zeros.
    cctx->matchState.window.nextSrc = cctx->matchState.window.base + 100000;
    ASSERT_EQ(reset(p2), 0u);
    ASSERT_EQ(cctx->workspace.workspace, ws);  // kept
    ASSERT_EQ(currentIndex(), 100000u);
    EXPECT_EQ(nonZeroEntries(cctx->matchState), 0u);
}

/* ---------- workspace reuse ---------- */

TEST_F(CCtxFixture, WorkspaceReusedForSimilarFramesGrownForBigger) {
    VEXA_CCtxParams p = makeParams(cp(17, 16, 17, 1, 5, 0, VEXA_dfast));
    ASSERT_EQ(reset(p, 100000, VEXA_buffers_streaming), 0u);
    void* const first = cctx->workspace.workspace;
    size_t const firstCap = capacity();
    size_t const allocs = heap.allocations;
    // Sizes from 90000 to 90199 need less room than the first 100000, so one block has to serve
    // all the resets. Their number is above 128, which shows that a workspace that nearly fits
    // does not count as oversized.
    for (int i = 0; i < 200; i++) {
        ASSERT_EQ(reset(p, 90000 + i, VEXA_buffers_streaming), 0u);
        ASSERT_EQ(cctx->workspace.workspace, first) << "reset " << i;
    }
    EXPECT_EQ(heap.allocations, allocs);
    EXPECT_EQ(capacity(), firstCap);

    VEXA_CCtxParams bigger = makeParams(cp(17, 17, 18, 1, 5, 0, VEXA_dfast));
    ASSERT_EQ(reset(bigger, 100000, VEXA_buffers_streaming), 0u);
    EXPECT_EQ(heap.allocations, allocs + 1);
    EXPECT_GT(capacity(), firstCap);
    EXPECT_EQ(capacity(), VEXA_estimateCCtxWorkspaceSize(&cctx->appliedParams, 100000, VEXA_buffers_streaming));
    EXPECT_EQ(currentIndex(), 2u);  // a new workspace starts the indices over
}

TEST_F(CCtxFixture, OversizedWorkspaceReplacedAfter128Resets) {
    VEXA_CCtxParams big = makeParams(cp(20, 20, 20, 4, 4, 16, VEXA_btultra2));
    VEXA_CCtxParams small = makeParams(cp(10, 6, 10, 1, 4, 0, VEXA_fast));
    ASSERT_EQ(reset(big), 0u);
    size_t const bigCap = capacity();
    size_t const smallNeed = VEXA_estimateCCtxWorkspaceSize(&small, kUnknown, VEXA_buffers_none);
    // Guards the premise of the test: the first workspace must be large enough, compared with the
    // small frame, to count as oversized.
    ASSERT_GT(bigCap, 4 * smallNeed);
    // An oversized workspace is tolerated for 128 resets in a row, and the 129th replaces it with
    // one of exactly the needed size. A few small frames therefore do not cost a reallocation.
    for (int i = 1; i <= 128; i++) {
        ASSERT_EQ(reset(small), 0u);
        ASSERT_EQ(capacity(), bigCap) << "replaced after " << i << " resets";
    }
    ASSERT_EQ(reset(small), 0u);
    EXPECT_EQ(capacity(), smallNeed);
    // The count starts again with the new workspace.
    EXPECT_EQ(cctx->workspace.oversizedDuration, 0);
    EXPECT_EQ(heap.live.size(), 2u);
}

TEST_F(CCtxFixture, SlightlyLargeWorkspaceIsKept) {
    // Free middle just under three times the need: never replaced.
    VEXA_CCtxParams big = makeParams(cp(17, 16, 17, 1, 4, 0, VEXA_dfast));
    // Differs from big in hashLog alone, 16 against 17, so 65536 entries or 262144 bytes go
    // unused.
    VEXA_CCtxParams small = makeParams(cp(17, 16, 16, 1, 4, 0, VEXA_dfast));
    ASSERT_EQ(reset(big), 0u);
    size_t const cap = capacity();
    // Well beyond the 128 resets after which an oversized workspace is replaced.
    for (int i = 0; i < 300; i++) ASSERT_EQ(reset(small), 0u);
    EXPECT_EQ(capacity(), cap);
}

/* ---------- overflow correction ---------- */

// Puts the window so that src has index curr; lowLimit and dictLimit as given.
void placeWindow(VEXA_MatchFinderState& ms, const byte* src, u32 curr, u32 lowLimit, u32 dictLimit) {
    // Derives base from src by subtraction, so a buffer of a few bytes can stand at an index such
    // as 0xE0001234. dictBase is set equal to base, and a correction has to move both by the same
    // amount.
    ms.window.base = src - curr;
    ms.window.dictBase = ms.window.base;
    ms.window.nextSrc = src;
    ms.window.lowLimit = lowLimit;
    ms.window.dictLimit = dictLimit;
}

TEST_F(CCtxFixture, OverflowCorrectionExample) {
    VEXA_CCtxParams p = makeParams(cp(17, 16, 16, 1, 5, 0, VEXA_dfast));
    ASSERT_EQ(reset(p), 0u);
    VEXA_MatchFinderState& ms = cctx->matchState;
    std::vector<byte> input(256);
    const byte* const src = input.data();
    u32 const curr = 0xE0001234u;
    // chainLog 16 makes a cycle of 0x10000 and windowLog 17 a window of 0x20000. The new index
    // keeps the low 16 bits and adds the window size, 0x1234 + 0x20000 = 0x21234, which makes the
    // correction 0xE0001234 - 0x21234 = 0xDFFE0000.
    u32 const newCurrent = 0x1234u + 0x20000u;
    u32 const correction = curr - newCurrent;
    placeWindow(ms, src, curr, 0xE0000000u, 0xE0000010u);
    ms.nextToUpdate = 0xE0001000u;
    ms.loadedDictEnd = 0xE0000010u;
    // Any non-null pointer will do, since the test just checks that the correction clears it.
    ms.dictMatchState = &ms;

    // Entries below correction + 2 become 0, because the shift would put them under the start
    // index 2. The others are simply shifted: correction + 2 becomes 2, and 0xE0001233 becomes
    // 0x21233.
    const u32 in[] = {0, 1, 2, correction, correction + 1, correction + 2, correction + 3, 0xE0001233u, curr};
    const u32 out[] = {0, 0, 0, 0, 0, 2, 3, 0xE0001233u - correction, newCurrent};
    size_t const n = sizeof in / sizeof in[0];
    fillTables(ms, 0xE0000abcu);
    for (size_t i = 0; i < n; i++) {
        // Hash samples go to slots 0, 37, 74 and so on, chain samples to the last slots, so a pass
        // that stops before the end of the chain table is noticed. Hash slot 1 and chain slot 5
        // keep the filler, which is checked at the end.
        ms.hashTable[i * 37] = in[i];
        ms.chainTable[(1u << 16) - 1 - i] = in[i];
    }
    const byte* const base = ms.window.base;
    VEXA_correctOverflow(&ms, &cctx->workspace, &cctx->appliedParams, src, src + 200);

    EXPECT_EQ(ms.window.base, base + correction);
    EXPECT_EQ(ms.window.dictBase, base + correction);
    EXPECT_EQ((u32)(src - ms.window.base), newCurrent);
    // 0xE0000000 becomes 0x20000 and 0xE0000010 becomes 0x20010, so distances inside the window
    // stay as they were.
    EXPECT_EQ(ms.window.lowLimit, 0xE0000000u - correction);
    EXPECT_EQ(ms.window.dictLimit, 0xE0000010u - correction);
    EXPECT_EQ(ms.window.nbOverflowCorrections, 1u);
    EXPECT_EQ(ms.nextToUpdate, 0xE0001000u - correction);
    EXPECT_EQ(ms.loadedDictEnd, 0u);
    EXPECT_EQ(ms.dictMatchState, nullptr);
    for (size_t i = 0; i < n; i++) {
        EXPECT_EQ(ms.hashTable[i * 37], out[i]) << "hash entry " << std::hex << in[i];
        EXPECT_EQ(ms.chainTable[(1u << 16) - 1 - i], out[i]) << "chain entry " << std::hex << in[i];
    }
    EXPECT_EQ(ms.hashTable[1], 0xE0000abcu - correction);
    EXPECT_EQ(ms.chainTable[5], 0xE0000abcu - correction);

    // Below the threshold nothing moves.
    VEXA_correctOverflow(&ms, &cctx->workspace, &cctx->appliedParams, src, src + 200);
    // The end of the input now has index 0x21234 + 200 = 0x212FC, far below the limit of
    // 0xE0000000.
    EXPECT_EQ(ms.window.nbOverflowCorrections, 1u);
    EXPECT_EQ(ms.window.base, base + correction);
}

TEST_F(CCtxFixture, OverflowCorrectionThreshold) {
    VEXA_CCtxParams p = makeParams(cp(17, 16, 16, 1, 5, 0, VEXA_dfast));
    ASSERT_EQ(reset(p), 0u);
    VEXA_MatchFinderState& ms = cctx->matchState;
    std::vector<byte> input(64);
    // What counts is the index of the input's end, not of its start: 16 bytes from here end at
    // 0xE0000000 exactly, which is still allowed, and 17 bytes end one past it.
    placeWindow(ms, input.data(), 0xE0000000u - 16, 2, 2);
    VEXA_correctOverflow(&ms, &cctx->workspace, &cctx->appliedParams, input.data(), input.data() + 16);
    EXPECT_EQ(ms.window.nbOverflowCorrections, 0u);  // end exactly at the limit
    VEXA_correctOverflow(&ms, &cctx->workspace, &cctx->appliedParams, input.data(), input.data() + 17);
    EXPECT_EQ(ms.window.nbOverflowCorrections, 1u);
    EXPECT_EQ(ms.window.lowLimit, 2u);  // below correction + 2: back to the start index
    EXPECT_EQ(ms.window.dictLimit, 2u);
}

// newCurrent is the index expected after the correction: the low cycle bits of curr, plus the
// larger of window and cycle, plus one more cycle when those low bits are 0 or 1.
struct CycleCase {
    const char* name;
    VEXA_CompressionParameters c;
    VEXA_AutoSwitch row;
    u32 curr;
    u32 newCurrent;
};

// The low bits of an index select its slot in the chain table, so they must survive the correction
// or the chains would no longer match their positions. The tree strategies use two entries per
// position, which halves the cycle: with chainLog 16, 0x9234 keeps 0x1234. With windowLog 10 the
// cycle of 0x10000 is added, as it is larger than the window of 0x400.
TEST_F(CCtxFixture, OverflowCorrectionKeepsHashCycle) {
    const CycleCase cases[] = {
        {"dfast", {17, 16, 16, 1, 5, 0, VEXA_dfast}, VEXA_switch_off, 0xE0009234u, 0x9234u + 0x20000u},
        {"btlazy2 half cycle", {17, 16, 16, 4, 5, 8, VEXA_btlazy2}, VEXA_switch_off, 0xE0009234u, 0x1234u + 0x20000u},
        {"cycle 0", {17, 16, 16, 1, 5, 0, VEXA_fast}, VEXA_switch_off, 0xE0010000u, 0x20000u + 0x10000u},
        {"cycle 1", {17, 16, 16, 1, 5, 0, VEXA_dfast}, VEXA_switch_off, 0xE0010001u, 1 + 0x20000u + 0x10000u},
        {"window below cycle", {10, 16, 16, 1, 5, 0, VEXA_dfast}, VEXA_switch_off, 0xE0005678u, 0x5678u + 0x10000u},
        {"rows, no chain", {20, 16, 16, 4, 5, 8, VEXA_lazy}, VEXA_switch_on, 0xF0000077u, 0x77u + 0x100000u},
        {"mm3 table", {17, 16, 16, 4, 3, 8, VEXA_btopt}, VEXA_switch_off, 0xE0001234u, 0x1234u + 0x20000u},
    };
    std::vector<byte> input(64);
    for (const CycleCase& c : cases) {
        SCOPED_TRACE(c.name);
        VEXA_CCtxParams p = makeParams(c.c, c.row);
        ASSERT_EQ(reset(p), 0u);
        VEXA_MatchFinderState& ms = cctx->matchState;
        fillTables(ms, c.curr - 5);
        placeWindow(ms, input.data(), c.curr, 2, 2);
        ms.nextToUpdate = 100;  // smaller than the correction
        VEXA_correctOverflow(&ms, &cctx->workspace, &cctx->appliedParams, input.data(), input.data() + 32);
        EXPECT_EQ((u32)(input.data() - ms.window.base), c.newCurrent);
        // A plain subtraction from 100 would wrap to a huge unsigned index, so the result has to
        // stop at 0.
        EXPECT_EQ(ms.nextToUpdate, 0u);
        u32 const correction = c.curr - c.newCurrent;
        EXPECT_EQ(ms.hashTable[3], c.curr - 5 - correction);
        if (ms.chainTable) {
            // Looks at the last slot, so a pass that ends too early is caught. The fast and row
            // cases have no chain table and skip this.
            EXPECT_EQ(ms.chainTable[(1u << c.c.chainLog) - 1], c.curr - 5 - correction);
        }
        if (ms.hashTable3) {
            EXPECT_EQ(ms.hashTable3[(1u << ms.hashLog3) - 1], c.curr - 5 - correction);
        }
    }
}

TEST_F(CCtxFixture, BinaryTreeKeepsUnsortedMark) {
    const u32 strategies[] = {VEXA_btlazy2, VEXA_btopt, VEXA_lazy2};
    std::vector<byte> input(64);
    for (u32 strategy : strategies) {
        VEXA_CCtxParams p = makeParams(cp(17, 16, 16, 4, 4, 8, strategy));
        ASSERT_EQ(reset(p), 0u);
        VEXA_MatchFinderState& ms = cctx->matchState;
        // In the btlazy2 table the value 1 is a marker and not a position, so the correction must
        // leave it. For the other two strategies it is an ordinary index below correction + 2 and
        // becomes 0, although btopt also keeps a tree.
        ms.chainTable[10] = 1;
        ms.chainTable[11] = 0;
        ms.hashTable[10] = 1;
        placeWindow(ms, input.data(), 0xE0001234u, 2, 2);
        VEXA_correctOverflow(&ms, &cctx->workspace, &cctx->appliedParams, input.data(), input.data() + 32);
        EXPECT_EQ(ms.chainTable[10], strategy == VEXA_btlazy2 ? 1u : 0u) << "strategy " << strategy;
        EXPECT_EQ(ms.chainTable[11], 0u);
        EXPECT_EQ(ms.hashTable[10], 0u);  // the mark lives only in the tree
    }
}

// A correction shifts the entries of the current layout. Whatever an earlier, larger layout left
// beyond them keeps its old high indices, so the workspace must stop treating that part as valid
// and clear it when a later layout covers it again.
TEST_F(CCtxFixture, CorrectionDistrustsTablesBeyondTheLayout) {
    // Frame 1 leaves large tables full of high indices.
    VEXA_CCtxParams large = makeParams(cp(17, 17, 17, 1, 5, 0, VEXA_dfast));
    VEXA_CCtxParams smaller = makeParams(cp(17, 12, 12, 1, 5, 0, VEXA_dfast));
    ASSERT_EQ(reset(large), 0u);
    fillTables(cctx->matchState, 0xDFFF0000u);
    // Frame 2: small tables; the window reaches the correction point.
    cctx->matchState.window.nextSrc = cctx->matchState.window.base + 0xD0000000u;
    // Index 0xD0000000 is below the restart limit of 0xDF000000, so this reset keeps both the
    // index and the old table contents.
    ASSERT_EQ(reset(smaller), 0u);
    std::vector<byte> input(64);
    placeWindow(cctx->matchState, input.data(), 0xE0001234u, 0xD0000000u, 0xD0000000u);
    VEXA_correctOverflow(&cctx->matchState, &cctx->workspace, &cctx->appliedParams, input.data(), input.data() + 32);
    // With chainLog 12 the correction keeps 0x234 and adds the window of 0x20000, so src now has
    // index 0x20234 and frame 3 starts at 0x20254.
    cctx->matchState.window.nextSrc = input.data() + 32;
    // Frame 3: large tables again, no index reset. The part frame 2 did not
    // rebase holds indices far beyond the window and must be cleared.
    ASSERT_EQ(reset(large), 0u);
    ASSERT_LT(currentIndex(), 0x30000u);
    u32 const limit = currentIndex();
    size_t beyond = 0;
    // Counts entries pointing past the current index. An untouched 0xDFFF0000 would count, while a
    // corrected one is 0xDFFF0000 - 0xDFFE1000 = 0xF000 and does not.
    for (size_t i = 0; i < (1u << 17); i++) beyond += cctx->matchState.hashTable[i] > limit;
    for (size_t i = 0; i < (1u << 17); i++) beyond += cctx->matchState.chainTable[i] > limit;
    EXPECT_EQ(beyond, 0u);
}

/* ---------- workspace ---------- */

TEST(Workspace, SlackAbsorbsAlignmentForAnyStart) {
    // Objects, plain buffers and aligned parts of sizes as the reset uses them:
    // capacity = their sum + 64 must always fit, wherever the memory starts.
    std::vector<byte> mem(1 << 16);
    const size_t objectSizes[] = {8, 5624, 20168};
    const size_t bufferSizes[] = {0, 1, 63, 64, 1057, 4095};
    const size_t alignedSizes[] = {64, 256, 4096 + 192};
    for (size_t offset = 0; offset < 64; offset++)
        for (size_t o : objectSizes)
            for (size_t b : bufferSizes)
                for (size_t a : alignedSizes) {
                    for (size_t extra = 0; extra < 3; extra++) {
                        // The aligned sizes are multiples of 64. With less than 64 bytes of
                        // padding at either end, the two paddings add up to extra or 64 + extra
                        // bytes, so the slack still leaves at least 2 * a bytes for the table and
                        // the aligned part.
                        size_t const cap = o + b + 2 * a + VEXA_WS_SLACK + extra;
                        VEXA_Workspace ws;
                        VEXA_ws_init(&ws, mem.data() + offset, cap);
                        ASSERT_NE(VEXA_ws_reserveObject(&ws, o), nullptr);
                        if (b) {
                            ASSERT_NE(VEXA_ws_reserveBuffer(&ws, b), nullptr);
                        }
                        void* const t = VEXA_ws_reserveTable(&ws, a);
                        void* const al = VEXA_ws_reserveAligned(&ws, a);
                        ASSERT_FALSE(VEXA_ws_reserveFailed(&ws))
                            << "offset " << offset << " objects " << o << " buffers " << b << " aligned " << a;
                        EXPECT_EQ((uintptr_t)t % 64, 0u);
                        EXPECT_EQ((uintptr_t)al % 64, 0u);
                        // Tables lie towards the front and aligned parts towards the end. The two
                        // may touch but must not cross.
                        EXPECT_LE((byte*)t + a, (byte*)al);
                    }
                }
}

TEST(Workspace, RefusalsSetAllocFailed) {
    std::vector<byte> mem(4096);
    VEXA_Workspace ws;
    VEXA_ws_init(&ws, mem.data(), mem.size());
    EXPECT_EQ(VEXA_ws_reserveObject(&ws, 5000), nullptr);
    EXPECT_TRUE(VEXA_ws_reserveFailed(&ws));

    VEXA_ws_init(&ws, mem.data(), mem.size());
    ASSERT_NE(VEXA_ws_reserveObject(&ws, 100), nullptr);
    ASSERT_NE(VEXA_ws_reserveAligned(&ws, 64), nullptr);
    EXPECT_FALSE(VEXA_ws_reserveFailed(&ws));
    // Buffers have to be reserved before aligned parts, so this is refused although plenty of the
    // 4096 bytes are free.
    EXPECT_EQ(VEXA_ws_reserveBuffer(&ws, 8), nullptr);  // phases never go back
    EXPECT_TRUE(VEXA_ws_reserveFailed(&ws));
    // Eight bytes would fit, but objects belong to the first phase, and the workspace has already
    // recorded a failure.
    EXPECT_EQ(VEXA_ws_reserveObject(&ws, 8), nullptr);

    // Clearing keeps the objects and allows a new layout.
    void* const objectEnd = ws.objectEnd;
    VEXA_ws_clear(&ws);
    EXPECT_FALSE(VEXA_ws_reserveFailed(&ws));
    EXPECT_EQ(ws.objectEnd, objectEnd);
    EXPECT_NE(VEXA_ws_reserveBuffer(&ws, 8), nullptr);
    // 8192 bytes cannot fit into 4096, so the flag that the clear removed has to be raised again.
    EXPECT_EQ(VEXA_ws_reserveTable(&ws, 8192), nullptr);
    EXPECT_TRUE(VEXA_ws_reserveFailed(&ws));
}

TEST(Workspace, CleanTablesZeroesOnlyWhatIsDirty) {
    std::vector<byte> mem(8192, 0xEE);
    VEXA_Workspace ws;
    VEXA_ws_init(&ws, mem.data(), mem.size());
    ASSERT_NE(VEXA_ws_reserveObject(&ws, 64), nullptr);
    // The size is in bytes, so the table has 256 entries. The 0xEE fill of the memory makes an
    // entry that was not zeroed show up.
    u32* const t = (u32*)VEXA_ws_reserveTable(&ws, 1024);
    VEXA_ws_cleanTables(&ws);
    for (size_t i = 0; i < 256; i++) ASSERT_EQ(t[i], 0u);

    // Still valid after a new layout: kept as it is.
    t[5] = 77;
    VEXA_ws_clear(&ws);
    // Clearing keeps the object, so the new table begins at the same address. The check on t2[5]
    // relies on this.
    u32* const t2 = (u32*)VEXA_ws_reserveTable(&ws, 1024);
    ASSERT_EQ(t2, t);
    VEXA_ws_cleanTables(&ws);
    EXPECT_EQ(t2[5], 77u);

    // A buffer carved over the tables region makes that part dirty.
    VEXA_ws_clear(&ws);
    // Buffers are taken from the end, so this size makes the buffer begin 512 bytes into the
    // former table. Entries 0 to 127 stay valid, the 77 in slot 5 among them, and those from 128
    // on become dirty.
    byte* const buf = (byte*)VEXA_ws_reserveBuffer(&ws, (size_t)((byte*)ws.workspaceEnd - (byte*)t) - 512);
    ASSERT_NE(buf, nullptr);
    // Puts non-zero bytes into what will be entries 128 to 131 of the next table, which the
    // cleaning must then zero.
    memset(buf, 0x11, 16);
    VEXA_ws_clear(&ws);
    u32* const t3 = (u32*)VEXA_ws_reserveTable(&ws, 1024);
    VEXA_ws_cleanTables(&ws);
    for (size_t i = 0; i < 256; i++) ASSERT_EQ(t3[i], i == 5 ? 77u : 0u) << i;

    // Gives up the valid part as well, so the next cleaning also removes the 77 that survived so
    // far.
    VEXA_ws_markTablesDirty(&ws);
    VEXA_ws_cleanTables(&ws);
    EXPECT_EQ(t3[5], 0u);
}

}  // namespace
