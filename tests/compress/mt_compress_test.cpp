/*
 * Streams prepared data through the compressor with various worker counts, job sizes and buffer
 * steps, then decodes the frame and compares it with the source. The inputs are a few multiples of
 * kJob long, and the job size is mostly set to kJob, so that short data still crosses job
 * boundaries. Contexts get their settings first, then a dictionary or prefix and the pledged size
 * where a test uses them, and only then the data. Some tests also compare frames byte for byte
 * with a one-worker reference, or look at cctx->mtctx to see whether the frame went to the
 * workers. Contexts are made inside each test, so no state passes from one test to another.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <mutex>

#include "compress/mt_compress.h"
#include "roundtrip_support.h"
#include "support/counting_heap.h"

namespace {

using rt::Bytes;
using rt::Setting;

constexpr size_t kJob = 524288;  // the smallest section, and the chunk of a job

// The list is taken by value, so one base list can be reused with several worker counts and stays
// unchanged in the caller.
std::vector<Setting> withWorkers(std::vector<Setting> settings, int workers) {
    settings.push_back({VEXA_c_nbWorkers, workers});
    return settings;
}

// Text with a stretch of random bytes and one of zeros: blocks of every kind,
// and matches that reach back across job boundaries.
Bytes mixedData(size_t n) {
    Bytes data = rt::makeData(rt::Kind::text, n, 7);
    // The random stretch covers n/3 to n/3 + n/8, which is 11n/24 and so ends before the zeros
    // start at n/2. For n = 3 * kJob = 1572864 it is 524288 to 720896, and the zeros run from
    // 786432 to 884736. With n = 0 both stretches are empty.
    Bytes const noise = rt::makeData(rt::Kind::random, n / 8, 3);
    std::copy(noise.begin(), noise.end(), data.begin() + (long)(n / 3));
    std::fill(data.begin() + (long)(n / 2), data.begin() + (long)(n / 2 + n / 16), 0);
    return data;
}

// Feeds everything with continue, then ends with an empty end call: the
// frame ends exactly where the last input ended.
rt::StreamResult compressThenEnd(VEXA_CCtx* cctx, const Bytes& src, size_t inStep) {
    rt::StreamResult res;
    Bytes buf(VEXA_maxCompressedSize(src.size()) + 64);
    size_t consumed = 0;
    VEXA_Directive d = VEXA_directive_continue;
    for (;;) {
        // While continuing, the input view ends at most inStep bytes past what was consumed, so
        // bytes the last call left over are offered again. For the end directive the view ends at
        // src.size(), which equals consumed by then, so the end call has no input to take.
        size_t const inEnd = d == VEXA_directive_end ? src.size() : std::min(src.size(), consumed + inStep);
        VEXA_InBuff in{src.data(), inEnd, consumed};
        VEXA_OutBuff out{buf.data(), buf.size(), 0};
        size_t const r = VEXA_compressStream2(cctx, &out, &in, d);
        if (VEXA_isError(r)) {
            res.error = r;
            return res;
        }
        // Output is kept before the exit test, because the call that returns 0 may still have
        // written the last bytes of the frame.
        res.frame.insert(res.frame.end(), buf.begin(), buf.begin() + (long)out.pos);
        consumed = in.pos;
        // A nonzero result on end means there is more to flush, so the same empty end call is
        // repeated with a fresh output view until it returns 0.
        if (d == VEXA_directive_end && r == 0) return res;
        // The switch comes after a continue call, so even an empty source gets one continue before
        // its end.
        if (consumed == src.size()) d = VEXA_directive_end;
    }
}

// The frame must depend on the settings and the data alone, not on how many workers ran or how the
// caller cut its buffers. The reference frame is decoded once; since the others must equal it byte
// for byte, they need no decoding of their own.
TEST(MultiThreaded, SameBytesWhateverTheWorkersAndBuffers) {
    // That is 1323065 bytes: two times kJob and 274489 more, so the input doesn't end on a
    // multiple of kJob.
    Bytes const data = mixedData(5 * kJob / 2 + 12345);
    struct Variant {
        const char* name;
        std::vector<Setting> settings;
    };
    std::vector<Variant> const variants = {
        {"level 1, smallest jobs",
         {{VEXA_c_compressionLevel, 1}, {VEXA_c_jobSize, (int)kJob}, {VEXA_c_checksumFlag, 1}}},
        {"level 3, full overlap",
         {{VEXA_c_compressionLevel, 3}, {VEXA_c_jobSize, (int)kJob + 1000}, {VEXA_c_overlapLog, 9}}},
        {"level 5 rsyncable",
         {{VEXA_c_compressionLevel, 5}, {VEXA_c_jobSize, (int)kJob}, {VEXA_c_experimentalParam1, 1},
          {VEXA_c_checksumFlag, 1}}},
        // The serial section's matcher runs over the jobs in order, whatever
        // the workers; and the optimal parser takes its matches as candidates.
        {"level 3 long, checksum",
         {{VEXA_c_compressionLevel, 3}, {VEXA_c_jobSize, (int)kJob}, {VEXA_c_enableLongDistanceMatching, 1},
          {VEXA_c_ldmMinMatch, 16}, {VEXA_c_checksumFlag, 1}}},
        {"btopt long",
         {{VEXA_c_compressionLevel, 3}, {VEXA_c_strategy, VEXA_btopt}, {VEXA_c_jobSize, (int)kJob},
          {VEXA_c_enableLongDistanceMatching, 1}, {VEXA_c_ldmMinMatch, 16}}},
    };
    struct Steps {
        size_t in, out;
    };
    // The input steps are deliberately unlike the job size: 4093 and 1021 line up with no power of
    // two, and kJob + 7 hands over slightly more than one smallest job per call, so call
    // boundaries drift away from job boundaries.
    Steps const steps[] = {{0, 0}, {131072, 65536}, {4093, 1021}, {kJob + 7, 100000}};
    for (const Variant& v : variants) {
        rt::StreamResult const ref = rt::compressWith(withWorkers(v.settings, 1), data, 0, 0, data.size());
        ASSERT_EQ(ref.error, 0u) << v.name;
        ASSERT_TRUE(rt::decodesAtOnce(ref.frame, data)) << v.name;
        // One worker is run again here, which checks the buffer steps alone. Three workers take
        // all 4 steps and the other four counts take 3 each: 16 runs per variant, 80 for the five
        // variants.
        for (int workers : {1, 2, 3, 8, 15}) {
            for (const Steps& s : steps) {
                if (workers != 3 && s.in == 4093) continue;  // the slow step once is enough
                rt::StreamResult const r =
                    rt::compressWith(withWorkers(v.settings, workers), data, s.in, s.out, data.size());
                ASSERT_EQ(r.error, 0u) << v.name << ", " << workers << " workers";
                EXPECT_TRUE(r.frame == ref.frame)
                    << v.name << ", " << workers << " workers, steps " << s.in << "/" << s.out;
            }
        }
    }
}

// Content repeated further back than the prefix of a job below the optimal
// strategies reaches: there only the serial section's long-distance matches
// find it.
Bytes farRepeats() {
    // The layout is 700000 random bytes, 300000 of text, then the same random bytes, 1700000 in
    // all. Each repeated byte therefore lies exactly 1000000 bytes behind its second copy, and
    // random content offers nearly nothing else to gain from.
    Bytes const far = rt::makeData(rt::Kind::random, 700000, 41);
    return rt::concat({far, rt::makeData(rt::Kind::text, 300000, 42), far});
}

// A level of each strategy for a source of this size (level 3's row under
// the strategy when no level has it).
std::vector<Setting> levelOfStrategy(int strategy, size_t size) {
    // A level's parameters depend on the source size, so the search needs the size of the data
    // that will really be compressed. It goes upwards and returns the lowest level that uses the
    // strategy.
    for (int level = 1; level <= 19; level++)
        if ((int)VEXA_getCParams(level, size, 0, VEXA_cpMode_default).strategy == strategy)
            return {{VEXA_c_compressionLevel, level}};
    return {{VEXA_c_compressionLevel, 3}, {VEXA_c_strategy, strategy}};
}

// Long-distance matching must work with each strategy both on the calling thread (0 workers) and
// on two workers. The loop counts through the strategy values as integers, so it relies on them
// being consecutive from VEXA_fast to VEXA_btultra2.
TEST(MultiThreaded, LongModeAtEveryStrategyOnAndOffTheWorkers) {
    Bytes const data = farRepeats();
    // Must stay equal to the length of the random part in farRepeats, since the size limit below
    // is computed from it.
    size_t const farSize = 700000;
    for (int strategy = VEXA_fast; strategy <= VEXA_btultra2; strategy++) {
        std::vector<Setting> settings = levelOfStrategy(strategy, data.size());
        settings.push_back({VEXA_c_jobSize, (int)kJob});
        // A window of 2^21 = 2097152 bytes covers the distance of 1000000 to the first copy; with
        // a window below that distance the repeat could not be referenced.
        settings.push_back({VEXA_c_windowLog, 21});
        settings.push_back({VEXA_c_checksumFlag, 1});
        settings.push_back({VEXA_c_enableLongDistanceMatching, 1});
        for (int workers : {0, 2}) {
            SCOPED_TRACE("strategy " + std::to_string(strategy) + ", " + std::to_string(workers) + " workers");
            rt::StreamResult const r = rt::compressWith(withWorkers(settings, workers), data, 0, 0, data.size());
            ASSERT_EQ(r.error, 0u) << VEXA_errorMessage(r.error);
            EXPECT_TRUE(rt::decodesAtOnce(r.frame, data));
            // The second copy must cost almost nothing: the frame has to stay below 1700000 -
            // 680000 = 1020000 bytes, while storing both random parts would already take about
            // 1400000. The terms are added on the left so that no unsigned subtraction can wrap.
            EXPECT_LT(r.frame.size() + farSize - 20000, data.size()) << r.frame.size();
        }
    }
}

// A raw prefix is indexed by the serial section before the first job: content
// of the prefix far behind the jobs is found again, and the frame decodes
// with the prefix as its dictionary.
TEST(MultiThreaded, LongModeMatchesIntoARawPrefix) {
    Bytes const prefix = rt::makeData(rt::Kind::random, 600000, 43);
    // The prefix content returns only at the end of the data, 600000 + 1200000 = 1800000 bytes
    // after its first appearance. The window of 2^22 = 4194304 bytes set below is large enough to
    // span that.
    Bytes const data = rt::concat({rt::makeData(rt::Kind::text, 1200000, 44), prefix});
    for (int strategy : {VEXA_dfast, VEXA_btultra}) {
        SCOPED_TRACE("strategy " + std::to_string(strategy));
        std::vector<Setting> settings = levelOfStrategy(strategy, data.size());
        settings.insert(settings.end(), {{VEXA_c_nbWorkers, 2},
                                         {VEXA_c_jobSize, (int)kJob},
                                         {VEXA_c_windowLog, 22},
                                         {VEXA_c_enableLongDistanceMatching, 1}});
        rt::CCtxPtr cctx = rt::newCCtx();
        ASSERT_TRUE(rt::applySettings(cctx.get(), settings));
        ASSERT_EQ(VEXA_CCtx_refPrefix(cctx.get(), prefix.data(), prefix.size()), 0u);
        ASSERT_EQ(VEXA_CCtx_setPledgedSrcSize(cctx.get(), data.size()), 0u);
        rt::StreamResult const res = rt::streamCompress(cctx.get(), data, 200000, 0);
        ASSERT_EQ(res.error, 0u) << VEXA_errorMessage(res.error);
        // The context is new, so a non-null mtctx shows that this very frame took the
        // multi-threaded path; without this check the test could pass on the calling thread.
        ASSERT_NE(cctx->mtctx, nullptr);
        EXPECT_LT(res.frame.size() + prefix.size() - 20000, data.size()) << res.frame.size();
        std::unique_ptr<VEXA_DDict, void (*)(VEXA_DDict*)> ddict(
            VEXA_createDDict(prefix.data(), prefix.size(), VEXA_Allocator{}), VEXA_DDict_free);
        ASSERT_NE(ddict, nullptr);
        Bytes back(data.size());
        rt::DCtxPtr dctx(VEXA_createDStream());
        // The one-shot decoder returns the decoded size, so a wrong length and an error code both
        // fail this comparison; the bytes themselves are compared next.
        EXPECT_EQ(VEXA_decodeFrameAtOnce(dctx.get(), back.data(), back.size(), res.frame.data(), res.frame.size(),
                                         ddict.get()),
                  data.size());
        EXPECT_TRUE(back == data);
    }
}

// Rsync cuts follow the content: the same content behind a different start
// is cut at the same places, so the frames end in the same bytes.
TEST(MultiThreaded, RsyncCutsFollowTheContent) {
    Bytes const data = rt::makeData(rt::Kind::text, 8 * kJob, 11);
    // The 1000 extra bytes move all the shared content, so cuts at fixed offsets fall at different
    // places in it, while cuts chosen from the content can line up again.
    Bytes const shifted = rt::concat({rt::makeData(rt::Kind::random, 1000, 5), data});
    for (int rsyncable : {0, 1}) {
        // No checksum is requested: it would stand at the very end of the frame and cover the
        // differing start, so the count of common trailing bytes would stop almost at once.
        std::vector<Setting> const settings = {{VEXA_c_compressionLevel, 1},
                                               {VEXA_c_nbWorkers, 3},
                                               {VEXA_c_jobSize, (int)kJob},
                                               {VEXA_c_experimentalParam1, rsyncable}};
        rt::StreamResult const a = rt::compressWith(settings, data, 0, 0, data.size());
        rt::StreamResult const b = rt::compressWith(settings, shifted, 0, 0, shifted.size());
        ASSERT_EQ(a.error, 0u);
        ASSERT_EQ(b.error, 0u);
        EXPECT_TRUE(rt::decodesAtOnce(a.frame, data));
        EXPECT_TRUE(rt::decodesAtOnce(b.frame, shifted));
        size_t common = 0;
        // Counts equal bytes from the back of both frames; the two size tests keep the indexes
        // from running past the front of the shorter one.
        while (common < a.frame.size() && common < b.frame.size() &&
               a.frame[a.frame.size() - 1 - common] == b.frame[b.frame.size() - 1 - common])
            common++;
        // With content-based cuts more than half of the frame must agree, which leaves room for
        // the jobs before the cuts meet. Without them less than an eighth may agree, which shows
        // that the shared tail comes from the setting and not from the data.
        if (rsyncable)
            EXPECT_GT(common, a.frame.size() / 2);
        else
            EXPECT_LT(common, a.frame.size() / 8);
    }
}

// Job 0 begins with the frame's dictionary or prefix; the frame decodes
// with that content as its dictionary, and is smaller for it.
TEST(MultiThreaded, DictionaryAndPrefixServeTheFirstJob) {
    Bytes const data = mixedData(3 * kJob);
    // The dictionary is a copy of the first 100000 bytes of the data, so the start of job 0 can be
    // found in it directly. That is what makes the final comparison with the plain frame's size
    // meaningful.
    Bytes const dict(data.begin(), data.begin() + 100000);
    std::vector<Setting> const settings = {{VEXA_c_nbWorkers, 2}, {VEXA_c_jobSize, (int)kJob}, {VEXA_c_checksumFlag, 1}};
    rt::StreamResult const plain = rt::compressWith(settings, data, 0, 0, data.size());
    ASSERT_EQ(plain.error, 0u);
    std::unique_ptr<VEXA_DDict, void (*)(VEXA_DDict*)> ddict(
        VEXA_createDDict(dict.data(), dict.size(), VEXA_Allocator{}), VEXA_DDict_free);
    ASSERT_NE(ddict, nullptr);
    // Both ways of supplying the content are decoded with the same ddict, because a prefix and a
    // loaded dictionary of plain bytes refer to the same history.
    for (bool prefix : {false, true}) {
        rt::CCtxPtr cctx = rt::newCCtx();
        ASSERT_TRUE(rt::applySettings(cctx.get(), settings));
        size_t const r = prefix ? VEXA_CCtx_refPrefix(cctx.get(), dict.data(), dict.size())
                                : VEXA_CCtx_loadDictionary(cctx.get(), dict.data(), dict.size());
        ASSERT_EQ(r, 0u);
        ASSERT_EQ(VEXA_CCtx_setPledgedSrcSize(cctx.get(), data.size()), 0u);
        rt::StreamResult const res = rt::streamCompress(cctx.get(), data, 131072, 0);
        ASSERT_EQ(res.error, 0u) << prefix;
        ASSERT_NE(cctx->mtctx, nullptr);
        Bytes back(data.size());
        rt::DCtxPtr dctx(VEXA_createDStream());
        EXPECT_EQ(VEXA_decodeFrameAtOnce(dctx.get(), back.data(), back.size(), res.frame.data(), res.frame.size(),
                                         ddict.get()),
                  data.size())
            << prefix;
        EXPECT_TRUE(back == data) << prefix;
        EXPECT_LT(res.frame.size(), plain.frame.size()) << prefix;
    }
}

TEST(MultiThreaded, RoundTripsAroundJobBoundaries) {
    // The sizes sit on a boundary or one byte to either side of it, where a last job is full, one
    // byte short, or holds a single byte.
    size_t const sizes[] = {0, kJob - 1, kJob, kJob + 1, 2 * kJob, 3 * kJob, 3 * kJob + 1};
    for (int level : {-1, 1, 3, 9, 15, 19}) {
        for (size_t size : sizes) {
            // Slow, and the boundaries are covered.
            if (level == 15 && size > 2 * kJob) continue;
            if (level == 19 && size > kJob + 1) continue;
#ifdef VEXA_TEST_SANITIZED
            if (level == 19) continue;  // the release build covers it
#endif
            Bytes const data = mixedData(size);
            std::vector<Setting> const settings = {{VEXA_c_compressionLevel, level},
                                                   {VEXA_c_jobSize, (int)kJob},
                                                   {VEXA_c_checksumFlag, 1},
                                                   {VEXA_c_nbWorkers, 2}};
            for (bool declared : {true, false}) {
                // A declared empty frame stays on the calling thread, where the
                // small-input rows of the highest levels need the optimal parser.
                if (declared && size == 0) continue;
                std::optional<uint64_t> const pledge = declared ? std::optional<uint64_t>(size) : std::nullopt;
                rt::StreamResult const r = rt::compressWith(settings, data, 200000, 0, pledge, !declared);
                ASSERT_EQ(r.error, 0u) << "level " << level << ", " << size << " bytes";
                EXPECT_TRUE(rt::decodesAtOnce(r.frame, data))
                    << "level " << level << ", " << size << " bytes, declared " << declared;
                // An undeclared frame must carry the unknown marker, although its total size is
                // known once it has ended.
                EXPECT_EQ(rt::frameHeaderOf(r.frame).frameContentSize,
                          declared ? (uint64_t)size : VEXA_CONTENTSIZE_UNKNOWN);
            }
        }
    }
}

// For a pledged size the limit is strict: exactly kJob = 524288 bytes stay on the calling thread
// and one byte more goes to the workers, even with a single worker. With 0 workers the size makes
// no difference.
TEST(MultiThreaded, FramesAboveHalfAMebibyteGoToTheWorkers) {
    struct Case {
        int workers;
        size_t size;
        bool multiThreaded;
    };
    Case const cases[] = {{1, kJob, false}, {1, kJob + 1, true}, {2, 600000, true}, {2, 500000, false},
                          {0, 600000, false}};
    for (const Case& c : cases) {
        Bytes const data = mixedData(c.size);
        // Each case needs a new context, as an mtctx left by an earlier frame would make the null
        // check below say nothing about this one.
        rt::CCtxPtr cctx = rt::newCCtx();
        ASSERT_TRUE(rt::applySettings(cctx.get(), {{VEXA_c_nbWorkers, c.workers}}));
        ASSERT_EQ(VEXA_CCtx_setPledgedSrcSize(cctx.get(), c.size), 0u);
        rt::StreamResult const r = rt::streamCompress(cctx.get(), data, 65536, 0);
        ASSERT_EQ(r.error, 0u);
        EXPECT_TRUE(rt::decodesAtOnce(r.frame, data));
        EXPECT_EQ(cctx->mtctx != nullptr, c.multiThreaded) << c.workers << " workers, " << c.size << " bytes";
    }
}

TEST(MultiThreaded, JobSizeRequestsBelowTheSmallestJobGiveHalfAMebibyte) {
    struct Case {
        int jobSize;
        size_t section;
    };
    // Requests of 1 and 524287 are both raised to 524288, while 700000 is above the minimum and is
    // used unchanged.
    Case const cases[] = {{1, kJob}, {kJob - 1, kJob}, {700000, 700000}};
    Bytes const data = mixedData(kJob + 1);
    for (const Case& c : cases) {
        rt::CCtxPtr cctx = rt::newCCtx();
        ASSERT_TRUE(rt::applySettings(cctx.get(), {{VEXA_c_nbWorkers, 1}, {VEXA_c_jobSize, c.jobSize}}));
        rt::StreamResult const r = rt::streamCompress(cctx.get(), data, 0, 0, true);
        ASSERT_EQ(r.error, 0u);
        // The section size is read after the frame has ended, so this relies on the context
        // keeping its mtctx until then.
        EXPECT_EQ(VEXAMT_sectionSize(cctx->mtctx), c.section) << c.jobSize;
        EXPECT_TRUE(rt::decodesAtOnce(r.frame, data));
    }
}

// An empty frame of undeclared size is one job 0 of size 0; a frame that ends
// on a job boundary gets its empty last block from the calling thread.
TEST(MultiThreaded, EmptyLastJobs) {
    for (bool checksum : {false, true}) {
        std::vector<Setting> const settings = {
            {VEXA_c_nbWorkers, 2}, {VEXA_c_jobSize, (int)kJob}, {VEXA_c_checksumFlag, checksum}};
        for (size_t size : {(size_t)0, kJob, 2 * kJob}) {
            Bytes const data = mixedData(size);
            rt::CCtxPtr cctx = rt::newCCtx();
            ASSERT_TRUE(rt::applySettings(cctx.get(), settings));
            // Ending with a separate empty call matters here: if end came together with the last
            // input, the final job could carry data and no empty block would be needed.
            rt::StreamResult const r = compressThenEnd(cctx.get(), data, 100000);
            ASSERT_EQ(r.error, 0u);
            ASSERT_NE(cctx->mtctx, nullptr);
            EXPECT_TRUE(rt::decodesAtOnce(r.frame, data)) << size;
            std::vector<rt::BlockInfo> const blocks = rt::blocksOf(r.frame);
            ASSERT_FALSE(blocks.empty());
            EXPECT_EQ(blocks.back().type, (uint32_t)VEXA_block_raw);
            EXPECT_EQ(blocks.back().size, 0u);
            EXPECT_TRUE(blocks.back().last);
            EXPECT_EQ(rt::frameHeaderOf(r.frame).checksumFlag, (unsigned)checksum);
            // The last block header takes 3 bytes, and a checksum adds 4 behind it. An empty raw
            // block with only the last-block flag set is written as 01 00 00, so those bytes are
            // looked for 7 or 3 bytes before the end.
            size_t const tail = checksum ? 7 : 3;
            ASSERT_GE(r.frame.size(), tail);
            EXPECT_EQ(Bytes(r.frame.end() - (long)tail, r.frame.end() - (long)tail + 3), (Bytes{0x01, 0x00, 0x00}));
            // After the frame is complete, progress must account for the whole input and for every
            // byte of the frame, including header, empty block and checksum.
            VEXA_FrameProgress const fp = VEXA_frameProgress(cctx.get());
            EXPECT_EQ(fp.consumed, size);
            EXPECT_EQ(fp.flushed, r.frame.size());
        }
    }
}

TEST(MultiThreaded, InputThatBreaksThePledgedSizeFails) {
    Bytes const data = mixedData(3 * kJob);
    struct Case {
        uint64_t pledged;
        size_t given;
    };
    // The cases are a whole job too many, most of a job too few, and a single missing byte. In the
    // last one the pledge of kJob + 1 is just enough to choose the workers, though only kJob bytes
    // arrive.
    Case const cases[] = {{2 * kJob, 3 * kJob}, {3 * kJob, 2 * kJob + 5}, {kJob + 1, kJob}};
    for (const Case& c : cases) {
        rt::CCtxPtr cctx = rt::newCCtx();
        ASSERT_TRUE(rt::applySettings(cctx.get(), {{VEXA_c_nbWorkers, 2}, {VEXA_c_jobSize, (int)kJob}}));
        ASSERT_EQ(VEXA_CCtx_setPledgedSrcSize(cctx.get(), c.pledged), 0u);
        Bytes const given(data.begin(), data.begin() + (long)c.given);
        rt::StreamResult const r = rt::streamCompress(cctx.get(), given, 100000, 0);
        EXPECT_EQ(r.error, VEXA_ERROR(srcSizeWrong)) << c.pledged << " pledged, " << c.given << " given";
        // The context starts the next frame afresh.
        rt::StreamResult const again = rt::streamCompress(cctx.get(), data, 100000, 0, true);
        ASSERT_EQ(again.error, 0u);
        EXPECT_TRUE(rt::decodesAtOnce(again.frame, data));
    }
}

// Continue after the ending job was made is refused, and the frame is left
// with jobs running; the next frame, with other worker counts, waits for
// them before it remakes the tables and pools they use.
TEST(MultiThreaded, AnAbandonedFrameIsCleanedUpByTheNext) {
    Bytes const data = mixedData(4 * kJob);
    for (int nextWorkers : {1, 2, 9}) {
        rt::CCtxPtr cctx = rt::newCCtx();
        ASSERT_TRUE(rt::applySettings(cctx.get(), {{VEXA_c_nbWorkers, 2}, {VEXA_c_jobSize, (int)kJob}}));
        // With room for only 16 bytes per call, the input can be taken in full long before the
        // compressed data has been flushed, which leaves the frame unfinished.
        Bytes out(16);
        VEXA_InBuff in{data.data(), data.size(), 0};
        VEXA_OutBuff o{out.data(), out.size(), 0};
        size_t r = VEXA_compressStream2(cctx.get(), &o, &in, VEXA_directive_end);
        ASSERT_FALSE(VEXA_isError(r));
        while (in.pos < in.size) {  // until the ending job exists
            // Resetting the position lets each call overwrite the same 16 bytes; the output of
            // this frame is thrown away, since only its unfinished state is wanted.
            o.pos = 0;
            r = VEXA_compressStream2(cctx.get(), &o, &in, VEXA_directive_end);
            ASSERT_FALSE(VEXA_isError(r));
        }
        o.pos = 0;
        EXPECT_EQ(VEXA_compressStream2(cctx.get(), &o, &in, VEXA_directive_continue), VEXA_ERROR(stageWrong));

        // Starting from 2 workers, the next frame asks for fewer, the same number and more, so the
        // tables and pools are tried when shrinking, staying and growing.
        ASSERT_TRUE(rt::applySettings(cctx.get(), {{VEXA_c_nbWorkers, nextWorkers}}));
        rt::StreamResult const next = rt::streamCompress(cctx.get(), data, 300000, 0, true);
        ASSERT_EQ(next.error, 0u);
        EXPECT_TRUE(rt::decodesAtOnce(next.frame, data)) << nextWorkers;
    }
}

TEST(MultiThreaded, OneContextThroughChangingWorkerCounts) {
    Bytes const data = mixedData(3 * kJob + 99);
    std::vector<Setting> const base = {{VEXA_c_jobSize, (int)kJob}, {VEXA_c_checksumFlag, 1}};
    rt::StreamResult const ref = rt::compressWith(withWorkers(base, 1), data, 0, 0, std::nullopt, true);
    ASSERT_EQ(ref.error, 0u);
    rt::CCtxPtr cctx = rt::newCCtx();
    ASSERT_TRUE(rt::applySettings(cctx.get(), base));
    // The counts go up and down within one context, so tables and pools sized for an earlier count
    // are reused or remade. Each frame must still equal the one a separate context made with a
    // single worker.
    for (int workers : {2, 8, 1, 3, 16}) {
        ASSERT_TRUE(rt::applySettings(cctx.get(), {{VEXA_c_nbWorkers, workers}}));
        rt::StreamResult const r = rt::streamCompress(cctx.get(), data, 150000, 0, true);
        ASSERT_EQ(r.error, 0u);
        EXPECT_TRUE(r.frame == ref.frame) << workers << " workers";
    }
}

// Raises the level from 1 to 9 after the first kJob bytes and expects a valid, smaller frame than
// level 1 gives for the whole input. Neither frame declares its size, so both start from the same
// parameters.
TEST(MultiThreaded, ALevelChangedMidFrameReachesLaterJobs) {
    Bytes const data = mixedData(4 * kJob);
    std::vector<Setting> const settings = {
        {VEXA_c_compressionLevel, 1}, {VEXA_c_nbWorkers, 2}, {VEXA_c_jobSize, (int)kJob}};
    rt::StreamResult const plain = rt::compressWith(settings, data, 0, 0, std::nullopt, true);
    ASSERT_EQ(plain.error, 0u);

    rt::CCtxPtr cctx = rt::newCCtx();
    ASSERT_TRUE(rt::applySettings(cctx.get(), settings));
    Bytes buf(VEXA_maxCompressedSize(data.size()));
    Bytes frame;
    size_t consumed = 0;
    while (true) {
        // The input of 4 * kJob is offered in steps of kJob. Once consumed reaches 3 * kJob the
        // next step touches the end, so that call and its repeats use the end directive.
        bool const last = consumed + kJob >= data.size();
        VEXA_InBuff in{data.data(), std::min(data.size(), consumed + kJob), consumed};
        VEXA_OutBuff out{buf.data(), buf.size(), 0};
        size_t const r =
            VEXA_compressStream2(cctx.get(), &out, &in, last ? VEXA_directive_end : VEXA_directive_continue);
        ASSERT_FALSE(VEXA_isError(r));
        frame.insert(frame.end(), buf.begin(), buf.begin() + (long)out.pos);
        consumed = in.pos;
        if (consumed == kJob) {
            // On success the call returns the value now in force, here 9, rather than 0.
            ASSERT_EQ(VEXA_CCtx_setParameter(cctx.get(), VEXA_c_compressionLevel, 9), 9u);
        }
        if (last && r == 0) break;
    }
    EXPECT_TRUE(rt::decodesAtOnce(frame, data));
    // The window is stated once in the frame header, so the higher level must work within the
    // window chosen at the start.
    EXPECT_EQ(rt::frameHeaderOf(frame).windowSize, rt::frameHeaderOf(plain.frame).windowSize);
    EXPECT_LT(frame.size(), plain.frame.size());
}

// Memory running short at any point of a frame, and of the frame after it
// with more workers: each fails cleanly or writes a correct frame, the
// context works again once memory is back, and nothing leaks.
TEST(MultiThreaded, MemoryShortageAnywhereFailsCleanly) {
    Bytes const data = mixedData(3 * kJob);
    std::vector<Setting> const settings = {{VEXA_c_jobSize, (int)kJob}, {VEXA_c_checksumFlag, 1}};
    // Each n moves the point where allocation begins to fail, and each round starts with a new
    // heap and context so that the points are tested independently.
    for (long n = 0; n < 40; n++) {
        vexatest::CountingHeap heap;
        // A plain pointer is used because the context has to be freed before the heap's list of
        // live blocks is checked, and the heap must outlive the context that allocates from it.
        VEXA_CCtx* const cctx = VEXA_createCCtx(heap.allocator());
        ASSERT_NE(cctx, nullptr);
        ASSERT_TRUE(rt::applySettings(cctx, withWorkers(settings, 2)));
        for (int workers : {2, 6}) {
            ASSERT_TRUE(rt::applySettings(cctx, {{VEXA_c_nbWorkers, workers}}));
            // The second frame reuses the context the first one left, whether that failed or not,
            // and needs more workers. Its failure point is n / 2, so n = 7 gives 3.
            heap.failFromNow(workers == 2 ? n : n / 2);
            rt::StreamResult const r = rt::streamCompress(cctx, data, 200000, 0, true);
            // Allocation is restored before the result is checked, because the next settings and
            // the final frame need working memory.
            heap.failFromNow(-1);
            // Both outcomes are accepted, since a later failure point may lie beyond the last
            // allocation of the frame. What is not accepted is another error code, or a frame
            // reported as good that does not decode.
            if (r.error)
                EXPECT_EQ(r.error, VEXA_ERROR(memoryAllocation)) << n << ": " << VEXA_errorMessage(r.error);
            else
                EXPECT_TRUE(rt::decodesAtOnce(r.frame, data)) << n;
        }
        // This third frame still has six workers set and no shortage, so it must succeed whatever
        // state the two before it left behind.
        rt::StreamResult const again = rt::streamCompress(cctx, data, 200000, 0, true);
        ASSERT_EQ(again.error, 0u) << n;
        EXPECT_TRUE(rt::decodesAtOnce(again.frame, data)) << n;
        VEXA_freeCCtx(cctx);
        EXPECT_TRUE(heap.live.empty()) << n << ": " << heap.live.size() << " blocks left";
        EXPECT_EQ(heap.badFrees, 0u) << n;
    }
}

}  // namespace
