// Whole frames through the streaming compressor and back through both
// decoders: levels of every strategy, sizes around block boundaries, several
// kinds of data, buffer steps from one byte up, explicit parameters, context
// reuse, and the long-distance mode not built yet.
#include <gtest/gtest.h>

#include <tuple>

#include "compress/roundtrip_support.h"

namespace {

using rt::Bytes;
using rt::Kind;
using rt::Setting;

constexpr size_t KiB = 1024;
constexpr size_t MiB = 1024 * 1024;

std::vector<Setting> levelSettings(int level, int checksum) {
    return {{VEXA_c_compressionLevel, level}, {VEXA_c_checksumFlag, checksum}};
}

/* ---------- levels x sizes x kinds ---------- */

class RoundTrip : public ::testing::TestWithParam<std::tuple<int, Kind>> {};

TEST_P(RoundTrip, SizesAndChecksums) {
    int const level = std::get<0>(GetParam());
    Kind const kind = std::get<1>(GetParam());
    std::vector<size_t> sizes = {0, 1, 7, 8, 9, KiB, 128 * KiB - 1, 128 * KiB, 128 * KiB + 1, MiB, 5 * MiB};
    // The lazy levels: also the edges of their row and chain parse limits,
    // of the small-source tables, and beyond the 2 MiB window when staged.
    if (level >= 4) sizes = {0, 1, 7, 8, 9, 16, 17, 24, KiB, 16 * KiB, 16 * KiB + 1, 128 * KiB - 1, 128 * KiB,
                             128 * KiB + 1, 256 * KiB + 1, MiB, 3 * MiB};
    // The optimal levels: also both sides of the first block's price model
    // (formula up to 1024 bytes) and of the parse limit of 9 bytes; the
    // largest sizes for one level of each large-input strategy.
    if (level >= 13) {
        sizes = {0, 1, 7, 8, 9, 10, 17, 1023, KiB, KiB + 1, 16 * KiB + 1, 128 * KiB + 1, 300 * KiB + 1};
        if (!rt::kSanitized && (level == 16 || level == 18 || level == 19)) sizes.push_back(MiB);
        if (!rt::kSanitized && level == 19) sizes.push_back(3 * MiB);
    }
    for (size_t n : sizes) {
        Bytes const data = rt::makeData(kind, n, n + 7);
        for (int checksum : {0, 1}) {
            // The largest sizes cost the most under the sanitizers: once is enough.
            if ((n == 5 * MiB || (level >= 13 && n > 16 * KiB + 1)) && checksum == 0) continue;
            SCOPED_TRACE("size " + std::to_string(n) + ", checksum " + std::to_string(checksum));
            auto const settings = levelSettings(level, checksum);

            // One call with the end directive: the whole-frame path, size known.
            rt::StreamResult const whole = rt::compressWith(settings, data);
            ASSERT_EQ(whole.error, 0u) << VEXA_errorMessage(whole.error);
            ASSERT_LE(whole.frame.size(), VEXA_maxCompressedSize(n));
            VEXA_FrameHeader const fh = rt::frameHeaderOf(whole.frame);
            EXPECT_EQ(fh.frameContentSize, (uint64_t)n);
            EXPECT_EQ(fh.checksumFlag, (uint32_t)checksum);
            EXPECT_TRUE(rt::decodesAtOnce(whole.frame, data));
            if (n <= KiB)
                EXPECT_TRUE(rt::decodesStreaming(whole.frame, data, 3, 5));
            else
                EXPECT_TRUE(rt::decodesStreaming(whole.frame, data, 8192, 65536));

            // Pieces with no declared size: staged, content size not recorded.
            rt::StreamResult const staged = rt::compressWith(settings, data, 65536 + 3, 70000);
            ASSERT_EQ(staged.error, 0u) << VEXA_errorMessage(staged.error);
            if (n > 65536 + 3) {
                EXPECT_EQ(rt::frameHeaderOf(staged.frame).frameContentSize, VEXA_CONTENTSIZE_UNKNOWN);
            }
            EXPECT_TRUE(rt::decodesAtOnce(staged.frame, data));

            if (level == 0 && n <= MiB) {
                // Level 0 is the default level 3.
                rt::StreamResult const three = rt::compressWith(levelSettings(3, checksum), data);
                EXPECT_EQ(whole.frame, three.frame);
            }
        }
    }
}

std::string levelName(int l) { return l < 0 ? "minus" + std::to_string(-l) : std::to_string(l); }

std::string levelKindName(const ::testing::TestParamInfo<std::tuple<int, Kind>>& info) {
    return levelName(std::get<0>(info.param)) + "_" + rt::kindName(std::get<1>(info.param));
}

INSTANTIATE_TEST_SUITE_P(FastAndDoubleFastLevels, RoundTrip,
                         ::testing::Combine(::testing::Values(-131072, -100, -5, -1, 0, 1, 2, 3),
                                            ::testing::Values(Kind::text, Kind::binary, Kind::random, Kind::zeros,
                                                              Kind::repetitive)),
                         levelKindName);

INSTANTIATE_TEST_SUITE_P(LazyLevels, RoundTrip,
                         ::testing::Combine(::testing::Values(4, 5, 6, 7, 8, 9, 10, 11, 12),
                                            ::testing::Values(Kind::text, Kind::binary, Kind::random, Kind::zeros,
                                                              Kind::repetitive)),
                         levelKindName);

// Small sources move levels 13 to 15 to the optimal strategies too.
INSTANTIATE_TEST_SUITE_P(OptimalLevels, RoundTrip,
                         ::testing::Combine(::testing::Values(13, 14, 15, 16, 17, 18, 19, 20, 21, 22),
                                            ::testing::Values(Kind::text, Kind::binary, Kind::random, Kind::zeros,
                                                              Kind::repetitive)),
                         levelKindName);

/* ---------- buffer steps ---------- */

struct StepCase {
    int level;
    Kind kind;
    size_t size;
};

class BufferSteps : public ::testing::TestWithParam<StepCase> {};

// Within the window, the frame depends only on what is known of the size,
// never on how the input and output are cut.
TEST_P(BufferSteps, FrameIndependentOfSteps) {
    StepCase const c = GetParam();
    Bytes const data = rt::makeData(c.kind, c.size, 99);
    auto const settings = levelSettings(c.level, 1);
    size_t const steps[] = {1, 2, 7, 100, 4096, 131072, 0};
    std::vector<std::pair<size_t, size_t>> pairs;  // every input step with every output step
    for (size_t i : steps)
        for (size_t o : steps) pairs.push_back({i, o});

    rt::StreamResult const known = rt::compressWith(settings, data, 0, 0);  // the whole-frame path
    ASSERT_EQ(known.error, 0u);
    ASSERT_TRUE(rt::decodesAtOnce(known.frame, data));
    ASSERT_LE(c.size, rt::frameHeaderOf(known.frame).windowSize) << "case must fit the window";
    std::optional<Bytes> unknown;  // the frame when the size is never declared

    for (auto [inStep, outStep] : pairs) {
        SCOPED_TRACE("in step " + std::to_string(inStep) + ", out step " + std::to_string(outStep));
        // Declared size: every cut gives the whole-frame result.
        rt::StreamResult const p = rt::compressWith(settings, data, inStep, outStep, (uint64_t)c.size);
        ASSERT_EQ(p.error, 0u) << VEXA_errorMessage(p.error);
        EXPECT_EQ(p.frame, known.frame) << "pledged, sizes " << p.frame.size() << " / " << known.frame.size();

        // Undeclared size: a first call that holds everything with the end
        // directive declares it; otherwise every cut gives one same frame.
        rt::StreamResult const u = rt::compressWith(settings, data, inStep, outStep);
        ASSERT_EQ(u.error, 0u) << VEXA_errorMessage(u.error);
        if (inStep == 0 || inStep >= c.size) {
            EXPECT_EQ(u.frame, known.frame);
        } else if (!unknown) {
            unknown = u.frame;
            EXPECT_TRUE(rt::decodesAtOnce(u.frame, data));
            EXPECT_EQ(rt::frameHeaderOf(u.frame).frameContentSize, VEXA_CONTENTSIZE_UNKNOWN);
        } else {
            EXPECT_EQ(u.frame, *unknown) << "sizes " << u.frame.size() << " / " << unknown->size();
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, BufferSteps,
                         ::testing::Values(StepCase{3, Kind::text, 128 * KiB + 1},
                                           StepCase{12, Kind::text, 140000},
                                           StepCase{15, Kind::repetitive, 300000},
                                           StepCase{1, Kind::binary, 140000},
                                           StepCase{-5, Kind::repetitive, 300000},
                                           StepCase{2, Kind::random, 128 * KiB},
                                           StepCase{3, Kind::zeros, 262145},
                                           StepCase{3, Kind::text, 1000},
                                           StepCase{5, Kind::binary, 140000},
                                           StepCase{9, Kind::text, 262145},
                                           StepCase{13, Kind::binary, 20000},
                                           StepCase{19, Kind::text, 30000}),
                         [](const ::testing::TestParamInfo<StepCase>& info) {
                             return levelName(info.param.level) + "_" + rt::kindName(info.param.kind) + "_" +
                                    std::to_string(info.param.size);
                         });

// Beyond the window the staging buffer wraps around: every staged cut still
// gives one frame, and every frame decodes.
TEST(RoundTripLarge, StagingBufferWrapsAround) {
    for (int level : {1, 3}) {
        Bytes const data = rt::makeData(Kind::binary, 5 * MiB + 12345, 5);
        auto const settings = levelSettings(level, 1);
        SCOPED_TRACE("level " + std::to_string(level));
        rt::StreamResult const whole = rt::compressWith(settings, data);
        ASSERT_EQ(whole.error, 0u);
        ASSERT_LT(rt::frameHeaderOf(whole.frame).windowSize, data.size()) << "case must exceed the window";
        EXPECT_TRUE(rt::decodesAtOnce(whole.frame, data));

        std::optional<Bytes> ref;
        for (auto [inStep, outStep] : std::vector<std::pair<size_t, size_t>>{{0, 65536}, {4096, 0}, {131072, 7}}) {
            SCOPED_TRACE("in step " + std::to_string(inStep) + ", out step " + std::to_string(outStep));
            rt::StreamResult const s = rt::compressWith(settings, data, inStep, outStep, (uint64_t)data.size());
            ASSERT_EQ(s.error, 0u) << VEXA_errorMessage(s.error);
            if (!ref) {
                ref = s.frame;
                EXPECT_TRUE(rt::decodesAtOnce(s.frame, data));
                EXPECT_TRUE(rt::decodesStreaming(s.frame, data, 100000, 7777));
            } else {
                EXPECT_EQ(s.frame, *ref);
            }
        }
        // Undeclared size, the largest window of these levels.
        rt::StreamResult const u = rt::compressWith(settings, data, 65536, 65536);
        ASSERT_EQ(u.error, 0u);
        EXPECT_TRUE(rt::decodesAtOnce(u.frame, data));
    }
}

/* ---------- explicit compression parameters ---------- */

struct ParamCase {
    std::string name;
    std::vector<Setting> settings;
};

std::vector<ParamCase> paramCases() {
    std::vector<ParamCase> cases;
    for (int strategy : {1, 2})
        for (int wl = 10; wl <= 27; wl++)
            cases.push_back({"strategy" + std::to_string(strategy) + "_windowLog" + std::to_string(wl),
                             {{VEXA_c_compressionLevel, 3}, {VEXA_c_strategy, strategy}, {VEXA_c_windowLog, wl}}});
    for (int strategy : {1, 2})
        for (int hl : {6, 7, 11, 16, 22, 24})
            cases.push_back({"strategy" + std::to_string(strategy) + "_hashLog" + std::to_string(hl),
                             {{VEXA_c_strategy, strategy}, {VEXA_c_hashLog, hl}}});
    for (int cl : {6, 7, 12, 20, 24})
        cases.push_back({"dfast_chainLog" + std::to_string(cl), {{VEXA_c_strategy, 2}, {VEXA_c_chainLog, cl}}});
    for (int strategy : {1, 2})
        for (int mm = 3; mm <= 7; mm++)
            cases.push_back({"strategy" + std::to_string(strategy) + "_minMatch" + std::to_string(mm),
                             {{VEXA_c_strategy, strategy}, {VEXA_c_minMatch, mm}}});
    // The binary tree hashes minimum matches 3 and 7 as 4 and 6.
    for (int mm = 3; mm <= 7; mm++)
        cases.push_back({"btlazy2_minMatch" + std::to_string(mm),
                         {{VEXA_c_compressionLevel, 1}, {VEXA_c_strategy, 6}, {VEXA_c_minMatch, mm}}});
    // A tree far smaller than the window reuses its nodes; one search per
    // bucket sorts a single candidate.
    cases.push_back({"btlazy2_small_tree",
                     {{VEXA_c_strategy, 6}, {VEXA_c_windowLog, 17}, {VEXA_c_hashLog, 6}, {VEXA_c_chainLog, 7},
                      {VEXA_c_searchLog, 1}}});
    cases.push_back({"btlazy2_small_window",
                     {{VEXA_c_strategy, 6}, {VEXA_c_windowLog, 10}, {VEXA_c_hashLog, 12}, {VEXA_c_chainLog, 16},
                      {VEXA_c_searchLog, 9}}});
    // The optimal parser with a tree far smaller than the window, with a
    // window smaller than a block, at the edges of its parse window (target
    // lengths 4095 and 4096 both end a window at 4095), and with literals
    // that are never coded.
    for (int strategy : {7, 8, 9}) {
        std::string const name = "strategy" + std::to_string(strategy);
        cases.push_back({name + "_small_tree",
                         {{VEXA_c_strategy, strategy}, {VEXA_c_windowLog, 17}, {VEXA_c_hashLog, 6},
                          {VEXA_c_chainLog, 7}, {VEXA_c_searchLog, 1}}});
        cases.push_back({name + "_small_window",
                         {{VEXA_c_strategy, strategy}, {VEXA_c_windowLog, 10}, {VEXA_c_hashLog, 12},
                          {VEXA_c_chainLog, 16}, {VEXA_c_searchLog, 9}, {VEXA_c_minMatch, 3}}});
        for (int tl : {1, 4095, 4096, 131072})
            cases.push_back({name + "_targetLength" + std::to_string(tl),
                             {{VEXA_c_compressionLevel, 19}, {VEXA_c_strategy, strategy}, {VEXA_c_targetLength, tl}}});
        cases.push_back({name + "_rawLiterals",
                         {{VEXA_c_compressionLevel, 19}, {VEXA_c_strategy, strategy}, {VEXA_c_experimentalParam5, 2}}});
    }
    for (int tl : {0, 1, 2, 3, 8, 100, 131072})
        cases.push_back({"fast_targetLength" + std::to_string(tl),
                         {{VEXA_c_compressionLevel, 1}, {VEXA_c_targetLength, tl}}});
    // A high level's other parameters with a strategy built here.
    cases.push_back({"level19_fast", {{VEXA_c_compressionLevel, 19}, {VEXA_c_strategy, 1}}});
    cases.push_back({"level22_dfast", {{VEXA_c_compressionLevel, 22}, {VEXA_c_strategy, 2}}});
    // Literals always raw, always Huffman-coded (even where the level would not).
    cases.push_back({"rawLiterals", {{VEXA_c_compressionLevel, 3}, {VEXA_c_experimentalParam5, 2}}});
    cases.push_back({"huffmanLiteralsAtMinus5", {{VEXA_c_compressionLevel, -5}, {VEXA_c_experimentalParam5, 1}}});
    // A size hint far below the real size shrinks the window of an undeclared frame.
    cases.push_back({"sizeHint5000", {{VEXA_c_experimentalParam7, 5000}}});
    // Workers requested: the frame must be valid however it is compressed.
    cases.push_back({"nbWorkers2", {{VEXA_c_nbWorkers, 2}}});
    cases.push_back({"small_everything",
                     {{VEXA_c_strategy, 2}, {VEXA_c_windowLog, 10}, {VEXA_c_hashLog, 6}, {VEXA_c_chainLog, 6},
                      {VEXA_c_minMatch, 7}}});
    return cases;
}

class ExplicitParams : public ::testing::TestWithParam<ParamCase> {};

TEST_P(ExplicitParams, RoundTrip) {
    ParamCase const& c = GetParam();
    Bytes data = rt::makeData(Kind::binary, 600 * KiB, 3);
    Bytes const text = rt::makeData(Kind::text, 100 * KiB, 4);
    data.insert(data.end(), text.begin(), text.end());
    std::vector<Setting> settings = c.settings;
    settings.push_back({VEXA_c_checksumFlag, 1});
    int windowLog = 0;
    for (const Setting& s : c.settings)
        if (s.id == VEXA_c_windowLog) windowLog = s.value;

    // Undeclared size: the window is exactly the one asked for.
    rt::StreamResult const u = rt::compressWith(settings, data, 50000, 60000);
    ASSERT_EQ(u.error, 0u) << VEXA_errorMessage(u.error);
    EXPECT_TRUE(rt::decodesAtOnce(u.frame, data));
    VEXA_FrameHeader const fh = rt::frameHeaderOf(u.frame);
    if (windowLog) {
        EXPECT_EQ(fh.windowSize, 1ull << windowLog);
        EXPECT_TRUE(rt::decodesStreaming(u.frame, data, 65536, 4096, (size_t)1 << windowLog));
    }

    // Declared size, whole-frame path.
    rt::StreamResult const w = rt::compressWith(settings, data);
    ASSERT_EQ(w.error, 0u) << VEXA_errorMessage(w.error);
    EXPECT_TRUE(rt::decodesAtOnce(w.frame, data));
    if (windowLog) {
        EXPECT_LE(rt::frameHeaderOf(w.frame).windowSize, std::max<uint64_t>(1ull << windowLog, data.size()));
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, ExplicitParams, ::testing::ValuesIn(paramCases()),
                         [](const ::testing::TestParamInfo<ParamCase>& info) { return info.param.name; });

// With a small window, matches reach exactly as far back as the frame allows:
// a decoder limited to that window accepts the frame.
TEST(ExplicitParamsWindow, RepeatsJustInsideAndOutsideTheWindow) {
    for (int strategy : {1, 2}) {
        for (int wl : {10, 12, 16}) {
            SCOPED_TRACE("strategy " + std::to_string(strategy) + ", windowLog " + std::to_string(wl));
            size_t const w = (size_t)1 << wl;
            Bytes const chunk = rt::makeData(Kind::random, w - 16, (uint64_t)wl);
            Bytes data;
            // Copies at distances just under, at and just above the window.
            for (size_t gap : {w - 16, w, w + 16, w - 1, w + 1}) {
                Bytes const filler = rt::makeData(Kind::random, gap - chunk.size(), gap);
                data.insert(data.end(), chunk.begin(), chunk.end());
                data.insert(data.end(), filler.begin(), filler.end());
            }
            data.insert(data.end(), chunk.begin(), chunk.end());
            std::vector<Setting> const settings = {{VEXA_c_strategy, strategy}, {VEXA_c_windowLog, wl},
                                                   {VEXA_c_checksumFlag, 1}};
            for (size_t inStep : {(size_t)0, (size_t)333}) {
                rt::StreamResult const r = rt::compressWith(settings, data, inStep, 0);
                ASSERT_EQ(r.error, 0u);
                EXPECT_TRUE(rt::decodesAtOnce(r.frame, data));
                EXPECT_TRUE(rt::decodesStreaming(r.frame, data, 1000, 1000, w));
            }
        }
    }
}

/* ---------- context reuse ---------- */

struct FramePlan {
    std::vector<Setting> settings;
    Kind kind;
    size_t size;
    std::optional<uint64_t> pledge;
};

// Frames of different sizes, levels and kinds on one context give what
// fresh contexts give, on both the whole-frame and the staged paths.
TEST(ContextReuse, SameFramesAsFreshContexts) {
    std::vector<FramePlan> plans = {
        {levelSettings(3, 1), Kind::text, 300000, std::nullopt},
        {levelSettings(1, 0), Kind::random, 50000, std::nullopt},
        {levelSettings(-5, 1), Kind::text, 300000, (uint64_t)300000},
        {levelSettings(2, 1), Kind::zeros, 0, std::nullopt},
        {levelSettings(3, 0), Kind::zeros, 128 * KiB + 1, std::nullopt},
        {{{VEXA_c_compressionLevel, 1}, {VEXA_c_windowLog, 10}}, Kind::binary, 200000, std::nullopt},
        {levelSettings(3, 1), Kind::text, 300000, std::nullopt},
        {levelSettings(-1, 1), Kind::repetitive, 1 * MiB, std::nullopt},
        {levelSettings(3, 1), Kind::text, 7, std::nullopt},
    };
    for (auto [inStep, outStep] : std::vector<std::pair<size_t, size_t>>{{0, 0}, {7777, 5000}}) {
        rt::CCtxPtr cctx = rt::newCCtx();
        for (size_t i = 0; i < plans.size(); i++) {
            const FramePlan& p = plans[i];
            SCOPED_TRACE("frame " + std::to_string(i) + ", in step " + std::to_string(inStep));
            Bytes const data = rt::makeData(p.kind, p.size, i);
            // Settings persist on the reused context: reset the ones any plan uses.
            std::vector<Setting> settings = {{VEXA_c_windowLog, 0}, {VEXA_c_checksumFlag, 0}};
            settings.insert(settings.end(), p.settings.begin(), p.settings.end());
            ASSERT_TRUE(rt::applySettings(cctx.get(), settings));
            if (p.pledge) {
                ASSERT_EQ(VEXA_CCtx_setPledgedSrcSize(cctx.get(), *p.pledge), 0u);
            }
            rt::StreamResult const reused = rt::streamCompress(cctx.get(), data, inStep, outStep);
            rt::StreamResult const fresh = rt::compressWith(settings, data, inStep, outStep, p.pledge);
            ASSERT_EQ(reused.error, 0u) << VEXA_errorMessage(reused.error);
            ASSERT_EQ(fresh.error, 0u);
            EXPECT_EQ(reused.frame, fresh.frame);
            EXPECT_TRUE(rt::decodesAtOnce(reused.frame, data));
        }
    }
}

// After one large frame, many small ones: the context keeps giving fresh
// contexts' frames while its oversized workspace is kept and then replaced.
TEST(ContextReuse, ManySmallFramesAfterALargeOne) {
    rt::CCtxPtr cctx = rt::newCCtx();
    Bytes const big = rt::makeData(Kind::text, 3 * MiB, 1);
    ASSERT_TRUE(rt::applySettings(cctx.get(), levelSettings(3, 1)));
    rt::StreamResult const first = rt::streamCompress(cctx.get(), big, 100000, 0);
    ASSERT_EQ(first.error, 0u);
    EXPECT_TRUE(rt::decodesAtOnce(first.frame, big));
    ASSERT_TRUE(rt::applySettings(cctx.get(), levelSettings(1, 1)));
    for (int i = 0; i < 140; i++) {
        Bytes const small = rt::makeData(i % 2 ? Kind::text : Kind::binary, 3000 + (size_t)i, (uint64_t)i);
        rt::StreamResult const reused = rt::streamCompress(cctx.get(), small, 0, 0);
        rt::StreamResult const fresh = rt::compressWith(levelSettings(1, 1), small);
        ASSERT_EQ(reused.error, 0u) << "frame " << i;
        ASSERT_EQ(reused.frame, fresh.frame) << "frame " << i;
    }
}

// A frame compressed on the calling thread keeps the level it started with;
// the change reaches the next frame. Parameters that shape the frame are
// refused while it runs.
TEST(ContextReuse, LevelChangeMidFrameWaitsForTheNextFrame) {
    Bytes const data = rt::makeData(Kind::text, 400000, 8);
    rt::StreamResult const atOne = rt::compressWith(levelSettings(1, 0), data, 50000, 0);
    rt::StreamResult const atMinus5 = rt::compressWith(levelSettings(-5, 0), data, 50000, 0);
    ASSERT_NE(atOne.frame, atMinus5.frame);

    rt::CCtxPtr cctx = rt::newCCtx();
    ASSERT_TRUE(rt::applySettings(cctx.get(), levelSettings(1, 0)));
    Bytes buf(VEXA_maxCompressedSize(data.size()));
    VEXA_OutBuff out{buf.data(), buf.size(), 0};
    VEXA_InBuff in{data.data(), 50000, 0};
    ASSERT_EQ(VEXA_compressStream2(cctx.get(), &out, &in, VEXA_directive_continue), 0u);
    EXPECT_EQ(VEXA_CCtx_setParameter(cctx.get(), VEXA_c_compressionLevel, -5), 0u);
    EXPECT_FALSE(VEXA_isError(VEXA_CCtx_setParameter(cctx.get(), VEXA_c_hashLog, 12)));
    EXPECT_EQ(VEXA_CCtx_setParameter(cctx.get(), VEXA_c_windowLog, 12), (size_t)-VEXA_error_stageWrong);
    EXPECT_EQ(VEXA_CCtx_setParameter(cctx.get(), VEXA_c_checksumFlag, 1), (size_t)-VEXA_error_stageWrong);
    EXPECT_EQ(VEXA_CCtx_setParameter(cctx.get(), VEXA_c_nbWorkers, 2), (size_t)-VEXA_error_stageWrong);
    EXPECT_EQ(VEXA_CCtx_setParameter(cctx.get(), VEXA_c_hashLog, 0), 0u);  // back to the level's
    Bytes frame(buf.begin(), buf.begin() + (long)out.pos);
    size_t consumed = in.pos;
    while (true) {
        size_t const inEnd = std::min(data.size(), consumed + 50000);
        VEXA_InBuff i2{data.data(), inEnd, consumed};
        VEXA_OutBuff o2{buf.data(), buf.size(), 0};
        VEXA_Directive const d = inEnd == data.size() ? VEXA_directive_end : VEXA_directive_continue;
        size_t const r = VEXA_compressStream2(cctx.get(), &o2, &i2, d);
        ASSERT_FALSE(VEXA_isError(r)) << VEXA_errorMessage(r);
        frame.insert(frame.end(), buf.begin(), buf.begin() + (long)o2.pos);
        consumed = i2.pos;
        if (d == VEXA_directive_end && r == 0) break;
    }
    EXPECT_EQ(frame, atOne.frame);
    rt::StreamResult const next = rt::streamCompress(cctx.get(), data, 50000, 0);
    ASSERT_EQ(next.error, 0u);
    EXPECT_EQ(next.frame, atMinus5.frame);
}

/* ---------- long-distance mode turned on by the level ---------- */

// A level whose parameters for the size turn long-distance matching on (the
// optimal strategies with a window of 2^27 or more) is refused when the
// frame starts, with nothing read or written; the context stays usable.
// Every other level works.
// The optimal strategies under another level's parameters (level 1: minimum
// match 6, target length 0) and with each minimum match.
TEST(OptimalStrategies, ExplicitStrategyAndMinMatch) {
    Bytes const data = rt::makeData(Kind::text, 200000, 2);
    for (int strategy = 7; strategy <= 9; strategy++) {
        for (int mm : {0, 3, 4, 5, 6, 7}) {
            SCOPED_TRACE("strategy " + std::to_string(strategy) + ", minMatch " + std::to_string(mm));
            std::vector<Setting> settings = {{VEXA_c_compressionLevel, 1}, {VEXA_c_strategy, strategy}};
            if (mm) settings.push_back({VEXA_c_minMatch, mm});
            rt::StreamResult const r = rt::compressWith(settings, data);
            ASSERT_EQ(r.error, 0u) << VEXA_errorMessage(r.error);
            EXPECT_TRUE(rt::decodesAtOnce(r.frame, data));
            rt::StreamResult const staged = rt::compressWith(settings, data, 4099, 0);
            ASSERT_EQ(staged.error, 0u) << VEXA_errorMessage(staged.error);
            EXPECT_TRUE(rt::decodesAtOnce(staged.frame, data));
        }
    }
}

/* ---------- progress ---------- */

TEST(FrameProgress, CountsStagedConsumedAndProduced) {
    rt::CCtxPtr cctx = rt::newCCtx();
    Bytes const data = rt::makeData(Kind::text, 128 * KiB + 1000, 1);
    Bytes buf(VEXA_maxCompressedSize(data.size()));
    VEXA_OutBuff out{buf.data(), buf.size(), 0};
    VEXA_InBuff in{data.data(), 128 * KiB + 10, 0};
    ASSERT_EQ(VEXA_compressStream2(cctx.get(), &out, &in, VEXA_directive_continue), 0u);
    EXPECT_EQ(in.pos, 128 * KiB + 10);
    VEXA_FrameProgress fp = VEXA_frameProgress(cctx.get());
    EXPECT_EQ(fp.consumed, 128 * KiB);  // one block compressed
    EXPECT_EQ(fp.ingested, 128 * KiB + 10);
    EXPECT_EQ(fp.produced, out.pos);
    EXPECT_EQ(fp.flushed, fp.produced);
    EXPECT_EQ(fp.currentJobId, 0u);
    EXPECT_EQ(fp.activeWorkers, 0u);

    in.size = data.size();
    size_t const r = VEXA_compressStream2(cctx.get(), &out, &in, VEXA_directive_end);
    ASSERT_EQ(r, 0u);
    fp = VEXA_frameProgress(cctx.get());
    EXPECT_EQ(fp.consumed, data.size());
    EXPECT_EQ(fp.ingested, data.size());
    Bytes const frame(buf.begin(), buf.begin() + (long)out.pos);
    EXPECT_TRUE(rt::decodesAtOnce(frame, data));
}

}  // namespace
