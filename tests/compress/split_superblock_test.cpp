// Blocks written in parts: the block splitter (partitions with tables of
// their own, repeat codes kept right across raw partitions) and superblocks
// (sub-blocks of a target compressed size sharing one set of tables). Every
// frame must decode to its content and not depend on the buffer sizes.
#include <gtest/gtest.h>

#include "compress/block_split.h"
#include "compress/roundtrip_support.h"

namespace {

using rt::Bytes;
using rt::Kind;

// Segments of different statistics (prose, structured binary, noise, runs)
// inside each block, so that splitting pays and some partitions stay raw.
Bytes mixedData(size_t n, uint64_t seed) {
    Bytes out;
    Kind const kinds[] = {Kind::text, Kind::random, Kind::binary, Kind::repetitive, Kind::text, Kind::zeros};
    size_t const segment[] = {24000, 9000, 30000, 12000, 15000, 3000};
    for (size_t i = 0; out.size() < n; i++) {
        Bytes const part = rt::makeData(kinds[i % 6], segment[i % 6], seed + i);
        out.insert(out.end(), part.begin(), part.end());
    }
    out.resize(n);
    return out;
}

// A literal run longer than 65535 bytes between compressible stretches.
Bytes longLiteralData(uint64_t seed) {
    return rt::concat({rt::makeData(Kind::text, 30000, seed), rt::makeData(Kind::random, 70000, seed + 1),
                       rt::makeData(Kind::binary, 28000, seed + 2), rt::makeData(Kind::text, 40000, seed + 3)});
}

const int kBuiltLevels[] = {-7, -1, 1, 2, 3, 5, 7, 8};

struct Steps {
    size_t in, out;
};
const std::vector<Steps> kSteps = {{0, 0}, {1000, 37}, {131072 + 5, 4096}, {70001, 0}};
const std::vector<Steps> kFewSteps = {{0, 0}, {3001, 301}};

// Compresses with the settings under every buffer step: each frame decodes,
// and all are the same bytes. Returns the frame.
Bytes checkRoundTrip(const std::vector<rt::Setting>& settings, const Bytes& data,
                     const std::vector<Steps>& steps = kSteps) {
    Bytes first;
    for (const Steps& s : steps) {
        SCOPED_TRACE("in step " + std::to_string(s.in) + ", out step " + std::to_string(s.out));
        rt::StreamResult const r = rt::compressWith(settings, data, s.in, s.out, (uint64_t)data.size());
        EXPECT_EQ(r.error, 0u) << VEXA_errorMessage(r.error);
        if (r.error) return {};
        EXPECT_LE(r.frame.size(), VEXA_maxCompressedSize(data.size()) + 32);
        EXPECT_TRUE(rt::decodesAtOnce(r.frame, data));
        if (first.empty())
            first = r.frame;
        else
            EXPECT_EQ(r.frame, first) << "output depends on the buffer sizes";
    }
    EXPECT_TRUE(rt::decodesStreaming(first, data, 777, 1000));
    return first;
}

TEST(BlockSplitter, RoundTripsAtEveryBuiltLevel) {
    struct Input {
        const char* name;
        Bytes data;
    };
    const std::vector<Input> inputs = {
        {"mixed", mixedData(600000, 1)},       {"long literals", longLiteralData(5)},
        {"text", rt::makeData(Kind::text, 300000, 2)}, {"random", rt::makeData(Kind::random, 140000, 3)},
        {"zeros", rt::makeData(Kind::zeros, 200000)},  {"small", rt::makeData(Kind::binary, 700, 4)},
    };
    for (int level : kBuiltLevels) {
        for (const Input& in : inputs) {
            SCOPED_TRACE(std::string(in.name) + " at level " + std::to_string(level));
            checkRoundTrip({{VEXA_c_compressionLevel, level}, {VEXA_c_blockSplitter, VEXA_switch_on}}, in.data);
        }
    }
}

TEST(BlockSplitter, SplitsMixedBlocksAndGains) {
    Bytes const data = mixedData(600000, 7);
    for (int level : {1, 3}) {
        SCOPED_TRACE("level " + std::to_string(level));
        Bytes const split =
            checkRoundTrip({{VEXA_c_compressionLevel, level}, {VEXA_c_blockSplitter, VEXA_switch_on}}, data);
        Bytes const whole =
            checkRoundTrip({{VEXA_c_compressionLevel, level}, {VEXA_c_blockSplitter, VEXA_switch_off}}, data);
        std::vector<rt::BlockInfo> const blocks = rt::blocksOf(split);
        size_t const fullBlocks = (data.size() + 131071) / 131072;
        EXPECT_GT(blocks.size(), fullBlocks) << "no block was split";
        EXPECT_LT(split.size(), whole.size());
    }
}

TEST(BlockSplitter, AutomaticSettingStaysOffForTheBuiltStrategies) {
    Bytes const data = mixedData(300000, 9);
    for (int level : kBuiltLevels) {
        rt::StreamResult const a = rt::compressWith({{VEXA_c_compressionLevel, level}}, data);
        rt::StreamResult const off =
            rt::compressWith({{VEXA_c_compressionLevel, level}, {VEXA_c_blockSplitter, VEXA_switch_off}}, data);
        ASSERT_EQ(a.error, 0u);
        EXPECT_EQ(a.frame, off.frame) << "level " << level;
    }
}

// A hand-made store of six sequences with one long length, sliced.
struct SliceCase {
    VEXA_LongLengthType type;
    size_t s, e;
    size_t litBefore;  // literal bytes before the view
    size_t litBytes;   // literal bytes of the view (trailing ones included for the last)
    VEXA_LongLengthType viewType;
    u32 viewPos;
};

TEST(BlockSplitter, SlicingKeepsTheLongLengthOnlyInsideItsView) {
    u16 const litLengths[6] = {3, 4, 5, 2, 7, 1};  // sequence 1 with a long mark has 65540 literals
    const size_t trailing = 9;
    const SliceCase cases[] = {
        // The view ending right before the long sequence gains nothing from it.
        {VEXA_longLength_literal, 0, 1, 0, 3, VEXA_longLength_none, 0},
        {VEXA_longLength_literal, 1, 2, 3, 65540, VEXA_longLength_literal, 0},
        {VEXA_longLength_literal, 0, 3, 0, 3 + 65540 + 5, VEXA_longLength_literal, 1},
        {VEXA_longLength_literal, 2, 6, 3 + 65540, 5 + 2 + 7 + 1 + trailing, VEXA_longLength_none, 0},
        {VEXA_longLength_match, 0, 1, 0, 3, VEXA_longLength_none, 0},
        {VEXA_longLength_match, 1, 4, 3, 4 + 5 + 2, VEXA_longLength_match, 0},
        {VEXA_longLength_match, 2, 6, 7, 5 + 2 + 7 + 1 + trailing, VEXA_longLength_none, 0},
    };
    for (const SliceCase& c : cases) {
        SCOPED_TRACE("[" + std::to_string(c.s) + ", " + std::to_string(c.e) + ") type " + std::to_string(c.type));
        VEXA_StoredSequence seqs[6];
        byte codes[3][6] = {};
        size_t totalLit = trailing;
        for (int i = 0; i < 6; i++) {
            seqs[i] = {10u + i, litLengths[i], (u16)i};
            totalLit += litLengths[i];
        }
        if (c.type == VEXA_longLength_literal) totalLit += 65536;
        std::vector<byte> lit(totalLit);
        VEXA_SequenceStore store{};
        store.sequencesStart = seqs;
        store.sequences = seqs + 6;
        store.litStart = lit.data();
        store.lit = lit.data() + lit.size();
        store.llCode = codes[0];
        store.mlCode = codes[1];
        store.ofCode = codes[2];
        store.longLengthType = c.type;
        store.longLengthPos = 1;
        VEXA_SequenceStore view;
        VEXA_sliceSequenceStore(&view, &store, c.s, c.e);
        EXPECT_EQ(view.sequencesStart, seqs + c.s);
        EXPECT_EQ(view.sequences, seqs + c.e);
        EXPECT_EQ((size_t)(view.litStart - store.litStart), c.litBefore);
        EXPECT_EQ((size_t)(view.lit - view.litStart), c.litBytes);
        EXPECT_EQ(view.longLengthType, c.viewType);
        if (c.viewType != VEXA_longLength_none) {
            EXPECT_EQ(view.longLengthPos, c.viewPos);
        }
        EXPECT_EQ(view.llCode, codes[0] + c.s);
    }
}

TEST(BlockSplitter, RepeatOffsetHistoryFollowsTheFormatsRule) {
    struct Case {
        u32 field, ll0;
        VEXA_RepOffsets after;
    };
    const Case cases[] = {
        {103, 0, {{100, 1, 4}}},  // a new distance
        {1, 0, {{1, 4, 8}}},      // repeat 1 changes nothing
        {2, 0, {{4, 1, 8}}},      {3, 0, {{8, 1, 4}}},
        {1, 1, {{4, 1, 8}}},      // with no literals every code moves one up
        {2, 1, {{8, 1, 4}}},      {3, 1, {{0, 1, 4}}},  // repeat 1 minus one
    };
    for (const Case& c : cases) {
        VEXA_RepOffsets h = {{1, 4, 8}};
        VEXA_updateRepOffsets(&h, c.field, c.ll0);
        for (int k = 0; k < 3; k++) EXPECT_EQ(h.rep[k], c.after.rep[k]) << "field " << c.field << " ll0 " << c.ll0;
    }
}

// After a partition stored raw the decoder's offsets lag behind the
// parser's: repeat codes that would mean another distance become explicit.
TEST(BlockSplitter, RepeatCodesRewrittenWhereTheHistoriesDisagree) {
    struct Seq {
        u32 offset;
        u16 litLength;
        u32 expected;  // the field after rewriting
    };
    // Decoder {1, 4, 8}, parser {5, 4, 8}.
    const Seq seqs[] = {
        {1, 2, 5 + 3},  // repeat 1: 1 for the decoder, 5 for the parser
        {2, 3, 3 + 1 + 3},  // decoder {5, 1, 4} (explicit 5 moved in), parser {5, 4, 8}: 1 against 4
        {1, 1, 1},      // both histories start with 4 now
        {3, 0, 3},      // no literals: repeat 1 minus one, the same for both
        {50, 4, 50},    // explicit distances stay
    };
    VEXA_StoredSequence stored[5];
    for (int i = 0; i < 5; i++) stored[i] = {seqs[i].offset, seqs[i].litLength, 1};
    byte codes[3][5] = {};
    VEXA_SequenceStore store{};
    store.sequencesStart = stored;
    store.sequences = stored + 5;
    store.llCode = codes[0];
    store.mlCode = codes[1];
    store.ofCode = codes[2];
    VEXA_RepOffsets dRep = {{1, 4, 8}};
    VEXA_RepOffsets cRep = {{5, 4, 8}};
    VEXA_resolveRepeatCodes(&store, &dRep, &cRep);
    for (int i = 0; i < 5; i++) EXPECT_EQ(stored[i].offset, seqs[i].expected) << "sequence " << i;
    for (int k = 0; k < 3; k++) EXPECT_EQ(dRep.rep[k], cRep.rep[k]);
}

TEST(Superblocks, RoundTripForTargetsUpToAWholeBlock) {
    const std::vector<std::pair<const char*, Bytes>> inputs = {
        {"mixed", mixedData(270000, 11)},          {"long literals", longLiteralData(12)},
        {"text", rt::makeData(Kind::text, 140000, 13)}, {"random", rt::makeData(Kind::random, 30000, 14)},
        {"zeros", rt::makeData(Kind::zeros, 150000)},   {"small", rt::makeData(Kind::text, 900, 15)},
        {"empty", Bytes()},
    };
    for (int target : {64, 200, 1024, 16384, 65536, 131072}) {
        // Each estimate covers the whole pending sub-block, so large targets
        // are slow: they get one level.
        for (int level : target > 16384 ? std::vector<int>{1} : std::vector<int>{-3, 1, 3, 6}) {
            for (const auto& in : inputs) {
                SCOPED_TRACE(std::string(in.first) + ", target " + std::to_string(target) + ", level " +
                             std::to_string(level));
                checkRoundTrip({{VEXA_c_compressionLevel, level}, {VEXA_c_experimentalParam6, target}}, in.second,
                               kFewSteps);
            }
        }
    }
}

TEST(Superblocks, CompressedBlocksStayNearTheTarget) {
    Bytes const data = rt::makeData(Kind::text, 270000, 21);
    for (int target : {1024, 16384}) {
        Bytes const frame =
            checkRoundTrip({{VEXA_c_compressionLevel, 1}, {VEXA_c_experimentalParam6, target}}, data, kFewSteps);
        std::vector<rt::BlockInfo> const blocks = rt::blocksOf(frame);
        size_t compressed = 0;
        for (const rt::BlockInfo& b : blocks) {
            if (b.type != VEXA_block_compressed) continue;
            compressed++;
            // A sub-block closes once its estimate passes the target, so it
            // may pass it by about one sequence.
            EXPECT_LE(b.size, (uint32_t)target + 300) << "target " << target;
        }
        EXPECT_GT(compressed, data.size() / 131072 * 2) << "target " << target;
    }
}

// With the splitter on too, the target size decides how blocks are cut.
TEST(Superblocks, TakePrecedenceOverTheSplitter) {
    Bytes const data = mixedData(300000, 31);
    std::vector<rt::Setting> const target = {{VEXA_c_compressionLevel, 3}, {VEXA_c_experimentalParam6, 2000}};
    std::vector<rt::Setting> both = target;
    both.push_back({VEXA_c_blockSplitter, VEXA_switch_on});
    EXPECT_EQ(checkRoundTrip(both, data), checkRoundTrip(target, data));
}

}  // namespace
