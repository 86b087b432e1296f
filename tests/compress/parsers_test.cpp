// The fast, double-fast and lazy block parsers seen through the sequences they
// store: exact sequences for small hand-made blocks, and, for whole frames
// laid out in one buffer, in a wrapping staging buffer or in separate
// buffers, a replay of every block's sequences under the format's rules
// (repeat codes included) that must give back the block, with no match
// reaching beyond the window or before the frame.
#include <gtest/gtest.h>

#include <algorithm>
#include <list>

#include "compress/block_compress.h"
#include "compress/block_dispatch.h"
#include "compress/block_parsers.h"
#include "compress/cctx.h"
#include "compress/compress_frame.h"
#include "compress/match_utils.h"
#include "compress/roundtrip_support.h"

namespace {

using rt::Bytes;
using rt::Kind;
using rt::Setting;

// A context with a begun frame whose parameters are resolved for an
// undeclared size, so an explicit window stays as asked.
struct Harness {
    // Owned by the harness: the constructor creates it and the destructor frees it. The tests read
    // the sequence store, the window and the applied parameters straight out of it.
    VEXA_CCtx* cctx = nullptr;
    // Failures here are recorded with EXPECT because a constructor cannot use the fatal ASSERT
    // macros, so a test goes on running after a failed setup. A test that depends on the frame
    // having begun must check that itself, as the replay test does with the context's stage.
    Harness(const std::vector<Setting>& settings) {
        cctx = VEXA_createCCtx(VEXA_Allocator{nullptr, nullptr, nullptr});
        EXPECT_TRUE(rt::applySettings(cctx, settings));
        // A copy, so the resolved compression parameters and the forced switches below reach only
        // the frame begun here, while the context's requested parameters stay as the settings left
        // them.
        VEXA_CCtxParams p = cctx->requestedParams;
        p.cParams = VEXA_resolveCParams(&p, VEXA_CONTENTSIZE_UNKNOWN, 0, VEXA_cpMode_default);
        p.useBlockSplitter = VEXA_switch_off;
        // Rows only when asked for: the automatic choice is the engine's business.
        if (p.useRowMatchFinder != VEXA_switch_on) p.useRowMatchFinder = VEXA_switch_off;
        // Anything but an explicit "on" becomes "off", so that long-distance matches cannot mix
        // into the sequences of a test that did not ask for them.
        if (p.ldmParams.enable != VEXA_switch_on) p.ldmParams.enable = VEXA_switch_off;
        // Begins the frame with no dictionary, with an unknown content size and with no buffering
        // mode. A result of exactly 0 is expected, since nothing is written yet.
        size_t const r = VEXA_beginCompression(cctx, nullptr, 0, VEXA_dictContent_auto, nullptr, &p,
                                               VEXA_CONTENTSIZE_UNKNOWN, VEXA_buffers_none);
        EXPECT_EQ(r, 0u) << VEXA_errorMessage(r);
    }
    ~Harness() { VEXA_freeCCtx(cctx); }
    VEXA_MatchFinderState* ms() { return &cctx->matchState; }
    const VEXA_CompressionParameters& cParams() { return cctx->appliedParams.cParams; }

    // Adds the block to the window as the frame writer does.
    void addToWindow(const uint8_t* src, size_t n) {
        // Tests that call a parser directly must do this first, because they bypass the frame
        // writer that would otherwise register the block. When the update returns 0, indexing
        // restarts at dictLimit, so that the match finder does not try to index positions below
        // the current segment.
        VEXA_MatchFinderState* const m = ms();
        if (!VEXA_window_update(&m->window, src, n, m->prefixOwnSegment != 0)) {
            m->prefixOwnSegment = 0;
            m->nextToUpdate = m->window.dictLimit;
        }
    }
};

// One sequence with its full lengths, in the units of the store. An offsetField of 1 to 3 is a
// repeat code and a larger one is the distance plus 3; mlBase is the match length minus 3. So {16,
// 19, 13} means 16 literals, then 16 bytes copied from 16 bytes back.
struct Seq {
    uint32_t litLength, offsetField, mlBase;
    bool operator==(const Seq& o) const {
        return litLength == o.litLength && offsetField == o.offsetField && mlBase == o.mlBase;
    }
};

// Lets the test framework print sequences in readable form when a comparison of two lists fails.
std::ostream& operator<<(std::ostream& os, const Seq& s) {
    return os << "{ll " << s.litLength << ", of " << s.offsetField << ", ml-3 " << s.mlBase << "}";
}

// Turns the store into full-length sequences. The store can mark only one length, by type and
// position, as being 65536 larger than its field says, and that amount is added back here. A
// literal run of 70000, for instance, is stored as 4464 with a literal mark at its position.
std::vector<Seq> storedSequences(const VEXA_SequenceStore& ss) {
    std::vector<Seq> out;
    size_t const nb = (size_t)(ss.sequences - ss.sequencesStart);
    for (size_t i = 0; i < nb; i++) {
        const VEXA_StoredSequence& s = ss.sequencesStart[i];
        Seq q{s.litLength, s.offset, s.matchLength};
        if (ss.longLengthType == VEXA_longLength_literal && ss.longLengthPos == i) q.litLength += 65536;
        if (ss.longLengthType == VEXA_longLength_match && ss.longLengthPos == i) q.mlBase += 65536;
        out.push_back(q);
    }
    return out;
}

/* ---------- exact sequences of small blocks ---------- */

struct ExactParse {
    // A hand-made block and what a parser must make of it when it starts from the repeat offsets
    // 1, 4 and 8. lastLiterals is the parser's return value, the count of bytes after the last
    // sequence; rep0 and rep1 are the first two offsets afterwards.
    const char* name;
    Bytes block;
    std::vector<Seq> seqs;
    size_t lastLiterals;
    uint32_t rep0, rep1;
};

Bytes repeatByte(size_t n, char c) { return Bytes(n, (uint8_t)c); }

std::vector<ExactParse> exactParses() {
    Bytes const half = rt::strBytes("0123456789ABCDEF");
    Bytes twice = half;
    twice.insert(twice.end(), half.begin(), half.end());
    Bytes tailRepeat = half;  // the repeat lies in the last 8 bytes: never searched
    tailRepeat.insert(tailRepeat.end(), half.begin(), half.begin() + 8);
    // In each case the literals, matches and last literals add up to the block. PatternTwice has
    // 16 literals and a match of 13 + 3 = 16, which gives 32 bytes, and its new offset 16 pushes
    // the old 1 into second place. Run40 has 2 literals and a match of 35 + 3 = 38, which gives
    // 40, and using the first repeat offset leaves the offsets as they were.
    // RepeatInLastEightBytes keeps all 24 bytes as literals.
    return {
        // Position 0 is never indexed: the match is found at 17 and extended back to 16.
        {"PatternTwice", twice, {{16, 16 + 3, 13}}, 0, 16, 1},
        // A run: the first repeat offset (1) from the second byte on.
        {"Run40", repeatByte(40, 'a'), {{2, 1, 35}}, 0, 1, 4},
        {"RepeatInLastEightBytes", tailRepeat, {}, 24, 1, 4},
    };
}

class ExactParseFast : public ::testing::TestWithParam<ExactParse> {};

// Runs one parser directly, without the frame writer: strategy 1 picks the fast parser and any
// other value the double-fast one. Both must give the same result, so one table of cases serves
// both suites.
void checkExactParse(const ExactParse& c, int strategy) {
    Harness h({{VEXA_c_strategy, strategy}, {VEXA_c_windowLog, 17}, {VEXA_c_hashLog, 12}, {VEXA_c_chainLog, 12},
               {VEXA_c_minMatch, 4}, {VEXA_c_targetLength, 0}});
    h.addToWindow(c.block.data(), c.block.size());
    // The parser appends to the store, and the checks below count from its start, so it has to be
    // empty before the call.
    VEXA_resetSequenceStore(&h.cctx->seqStore);
    uint32_t rep[3] = {1, 4, 8};
    size_t const last = strategy == 1
                            ? VEXA_parseBlock_fast(h.ms(), &h.cctx->seqStore, rep, c.block.data(), c.block.size())
                            : VEXA_parseBlock_dfast(h.ms(), &h.cctx->seqStore, rep, c.block.data(), c.block.size());
    EXPECT_EQ(storedSequences(h.cctx->seqStore), c.seqs);
    EXPECT_EQ(last, c.lastLiterals);
    EXPECT_EQ(rep[0], c.rep0);
    EXPECT_EQ(rep[1], c.rep1);
    EXPECT_EQ(rep[2], 8u);  // never touched
    // The literals of the sequences, in block order.
    size_t lits = 0;
    for (const Seq& s : c.seqs) lits += s.litLength;
    // The parser only returns the number of trailing literals and does not copy them, so the
    // literal buffer holds exactly those of the sequences. This check is fatal because the
    // comparison after it reads that many bytes. Comparing with the start of the block works
    // because no case has more than one sequence, whose literals are therefore the first bytes of
    // the block.
    ASSERT_EQ((size_t)(h.cctx->seqStore.lit - h.cctx->seqStore.litStart), lits);
    EXPECT_EQ(memcmp(h.cctx->seqStore.litStart, c.block.data(), lits), 0);
}

TEST_P(ExactParseFast, Sequences) { checkExactParse(GetParam(), 1); }

class ExactParseDoubleFast : public ::testing::TestWithParam<ExactParse> {};
TEST_P(ExactParseDoubleFast, Sequences) { checkExactParse(GetParam(), 2); }

INSTANTIATE_TEST_SUITE_P(Blocks, ExactParseFast, ::testing::ValuesIn(exactParses()),
                         [](const ::testing::TestParamInfo<ExactParse>& i) { return i.param.name; });
INSTANTIATE_TEST_SUITE_P(Blocks, ExactParseDoubleFast, ::testing::ValuesIn(exactParses()),
                         [](const ::testing::TestParamInfo<ExactParse>& i) { return i.param.name; });

// At a block that starts the window only offset 1 is in reach: offsets beyond
// it are set aside while parsing, and the last one set aside fills the places
// still empty at the end.
TEST(RepeatOffsets, SetAsideAtTheWindowStart) {
    Bytes const noMatch = rt::makeData(Kind::random, 100, 9);
    Bytes twice = rt::strBytes("0123456789ABCDEF");
    twice.insert(twice.end(), twice.begin(), twice.end());
    struct Case {
        const Bytes* block;
        uint32_t in0, in1, out0, out1;
    };
    // With 5 and 9 both out of reach and no match, 5 is the value that fills both places. In the
    // block with a match, the new offset 16 takes first place and moves the previous first one
    // down: for 5 and 9 that place was empty, so 5 fills it and the result is 16, 5; for 1 and 9
    // the usable 1 moves down, no place is left empty and 9 is dropped.
    for (Case c : {Case{&noMatch, 1, 9, 1, 9}, Case{&noMatch, 5, 1, 5, 1}, Case{&noMatch, 5, 9, 5, 5},
                   Case{&twice, 5, 9, 16, 5}, Case{&twice, 1, 9, 16, 1}}) {
        for (int strategy : {1, 2}) {
            SCOPED_TRACE("strategy " + std::to_string(strategy) + ", reps " + std::to_string(c.in0) + " " +
                         std::to_string(c.in1));
            Harness h({{VEXA_c_strategy, strategy}, {VEXA_c_minMatch, 4}, {VEXA_c_targetLength, 0}});
            const Bytes& b = *c.block;
            h.addToWindow(b.data(), b.size());
            VEXA_resetSequenceStore(&h.cctx->seqStore);
            // The third offset gets a value found nowhere else in the cases, so a parser that
            // shifted or rewrote it would show up below.
            uint32_t rep[3] = {c.in0, c.in1, 77};
            if (strategy == 1)
                VEXA_parseBlock_fast(h.ms(), &h.cctx->seqStore, rep, b.data(), b.size());
            else
                VEXA_parseBlock_dfast(h.ms(), &h.cctx->seqStore, rep, b.data(), b.size());
            EXPECT_EQ(rep[0], c.out0);
            EXPECT_EQ(rep[1], c.out1);
            EXPECT_EQ(rep[2], 77u);
        }
    }
}

// Blocks too short to search store nothing and leave everything as literals.
TEST(ShortBlocks, NoSearch) {
    for (int strategy : {1, 2}) {
        for (size_t n : {8, 9, 10}) {
            if (strategy == 2 && n == 10) continue;  // ten bytes probe the first position
            SCOPED_TRACE("strategy " + std::to_string(strategy) + ", " + std::to_string(n) + " bytes");
            Harness h({{VEXA_c_strategy, strategy}, {VEXA_c_minMatch, 4}, {VEXA_c_targetLength, 0}});
            // A run of one byte would match at the first repeat offset, 1, as soon as a position
            // were probed. An empty store therefore shows that no search took place, not merely
            // that nothing was found.
            Bytes const run = repeatByte(n, 'z');
            h.addToWindow(run.data(), n);
            VEXA_resetSequenceStore(&h.cctx->seqStore);
            uint32_t rep[3] = {1, 4, 8};
            size_t const last = strategy == 1 ? VEXA_parseBlock_fast(h.ms(), &h.cctx->seqStore, rep, run.data(), n)
                                              : VEXA_parseBlock_dfast(h.ms(), &h.cctx->seqStore, rep, run.data(), n);
            EXPECT_EQ(last, n);
            EXPECT_TRUE(storedSequences(h.cctx->seqStore).empty());
            EXPECT_EQ(rep[0], 1u);
            EXPECT_EQ(rep[1], 4u);
        }
    }
}

// Six bytes are not parsed (the caller stores them raw); seven are.
TEST(ShortBlocks, SevenBytesAreParsed) {
    Harness h({{VEXA_c_compressionLevel, 1}});
    Bytes const block = rt::strBytes("abcdefg");
    h.addToWindow(block.data(), 7);
    // The return value tells whether the block was parsed: 1 means it was left alone, 0 that the
    // store now describes it.
    EXPECT_EQ(VEXA_buildSequenceStore(h.cctx, block.data(), 6), 1u);
    EXPECT_EQ(VEXA_buildSequenceStore(h.cctx, block.data(), 7), 0u);
    EXPECT_EQ(h.cctx->seqStore.sequences, h.cctx->seqStore.sequencesStart);
    // Unlike a direct call to a parser, this function also puts the literals after the last
    // sequence into the store. With no sequence at all, the buffer holds the whole block.
    ASSERT_EQ((size_t)(h.cctx->seqStore.lit - h.cctx->seqStore.litStart), 7u);
    EXPECT_EQ(memcmp(h.cctx->seqStore.litStart, block.data(), 7), 0);
}

/* ---------- replay of whole frames ---------- */

// Decodes stored sequences as a decoder would, against the frame's content so far.
struct Replayer {
    Bytes history;                // the frame's content up to the current block
    uint32_t rep[3] = {1, 4, 8};  // the decoder's repeat offsets
    // Totals over all the blocks replayed so far. A sequence is added to the first one only after
    // its length and distance have passed the checks.
    size_t sequences = 0, repeatSequences = 0, longMatches = 0;

    ::testing::AssertionResult block(const VEXA_SequenceStore& ss, const uint8_t* src, size_t n, uint32_t windowLog,
                                     bool compressed) {
        // Works on copies of the content and the offsets, so that a failed block leaves the
        // replayer as it was. The literals and matches are appended to the copy, whose size is
        // therefore also the current position in the frame.
        Bytes out = history;
        uint32_t r[3] = {rep[0], rep[1], rep[2]};
        const uint8_t* lit = ss.litStart;
        const uint8_t* const litEnd = ss.lit;
        uint64_t const window = 1ull << windowLog;
        std::vector<Seq> const seqs = storedSequences(ss);
        for (size_t i = 0; i < seqs.size(); i++) {
            const Seq& s = seqs[i];
            if ((size_t)(litEnd - lit) < s.litLength)
                return ::testing::AssertionFailure() << "sequence " << i << " takes more literals than stored";
            out.insert(out.end(), lit, lit + s.litLength);
            lit += s.litLength;
            uint32_t dist;
            // A new distance goes to the front and pushes the others back, the oldest falling out.
            // From offsets 1, 4, 8 a field of 19 gives distance 16 and leaves 16, 1, 4.
            if (s.offsetField > 3) {
                dist = s.offsetField - 3;
                r[2] = r[1];
                r[1] = r[0];
                r[0] = dist;
            } else {
                repeatSequences++;
                // Without literals the repeat codes shift by one, because repeating the first
                // offset right after a match would only have continued that match. Field 1 then
                // means the second offset, field 2 the third, and field 3 the first offset minus
                // one.
                unsigned const idx = s.offsetField - 1 + (s.litLength == 0 ? 1 : 0);
                if (idx == 0) {
                    dist = r[0];
                } else {
                    dist = idx == 3 ? r[0] - 1 : r[idx];
                    // Using the second offset only swaps the first two, while the other choices
                    // move everything back. From 16, 1, 4, index 1 leaves 1, 16, 4; index 2 leaves
                    // 4, 16, 1; index 3 uses distance 15 and leaves 15, 16, 1.
                    if (idx != 1) r[2] = r[1];
                    r[1] = r[0];
                    r[0] = dist;
                }
            }
            size_t const ml = (size_t)s.mlBase + 3;
            // At least 4 bytes are demanded even in the cases that set a minimum match of 3.
            if (ml < 4) return ::testing::AssertionFailure() << "sequence " << i << ": match of " << ml << " bytes";
            // 65538 is the longest match whose length minus 3 still fits in 16 bits; anything
            // longer needs the store's long-length mark.
            if (ml > 65538) longMatches++;
            // The size already includes this sequence's literals, so a match may reach back into
            // them. A distance of 0 can arise from the "first offset minus one" code when that
            // offset is 1.
            if (dist == 0 || dist > out.size())
                return ::testing::AssertionFailure() << "sequence " << i << " " << s << ": distance " << dist
                                                     << " before the frame start (" << out.size() << " bytes)";
            if (dist > window)
                return ::testing::AssertionFailure() << "sequence " << i << " " << s << ": distance " << dist
                                                     << " beyond the window " << window;
            size_t const from = out.size() - dist;
            // Copied byte by byte because a match may overlap its own output: at distance 1 the
            // last byte is repeated ml times. Indexing, unlike a kept pointer, stays valid when
            // the vector grows.
            for (size_t k = 0; k < ml; k++) out.push_back(out[from + k]);
            sequences++;
        }
        // What is left in the literal buffer follows the last sequence. This relies on the store
        // having been filled by the frame writer's path, which adds the trailing literals to it.
        out.insert(out.end(), lit, litEnd);
        // The size is compared first, so that the content comparison below stays within both
        // buffers.
        if (out.size() != history.size() + n)
            return ::testing::AssertionFailure() << "block rebuilt with " << out.size() - history.size()
                                                 << " bytes instead of " << n;
        if (memcmp(out.data() + history.size(), src, n) != 0) {
            // The search needs no bound, because the comparison has just shown that some byte
            // differs.
            size_t k = 0;
            while (out[history.size() + k] == src[k]) k++;
            return ::testing::AssertionFailure() << "rebuilt block differs from byte " << k;
        }
        // A block that did not go out compressed carries no sequences to the decoder, so its
        // repeat offsets must not move, even though the parse itself was checked. The content
        // grows in either case.
        if (compressed) memcpy(rep, r, sizeof r);
        history.insert(history.end(), src, src + n);
        return ::testing::AssertionSuccess();
    }
};

// Where the blocks of a frame lie in memory: one after another in a single buffer, copied into a
// buffer that wraps round and overwrites old content, or each in an allocation of its own.
enum class Layout { oneBuffer, stagingRing, separateBuffers };

const char* layoutName(Layout l) {
    switch (l) {
        case Layout::oneBuffer: return "oneBuffer";
        case Layout::stagingRing: return "stagingRing";
        case Layout::separateBuffers: return "separateBuffers";
    }
    return "?";
}

// One parameterized frame test: the name becomes part of the test's name, the settings go to the
// harness, and the kind and layout decide the data and where its blocks are placed.
struct ReplayCase {
    std::string name;
    std::vector<Setting> settings;
    Kind kind;
    Layout layout;
    bool expectMatches = true;  // a huge step may find none
};

class Replay : public ::testing::TestWithParam<ReplayCase> {};

// What one run leaves for the test to check: the complete frame, the replayer with its totals, and
// how many blocks went out compressed.
struct FrameRun {
    Bytes frame;
    Replayer replay;
    size_t compressedBlocks = 0;
};

// Compresses data block by block through the frame writer, with the blocks
// laid out as asked, replaying every parsed block.
::testing::AssertionResult runFrame(Harness& h, const Bytes& data, Layout layout, FrameRun* run) {
    size_t const B = h.cctx->blockSize;
    uint32_t const windowLog = h.cParams().windowLog;
    // A full window plus one block, so that there is room for the incoming block beside a window's
    // worth of earlier content.
    size_t const ringSize = ((size_t)1 << windowLog) + B;
    Bytes ring(layout == Layout::stagingRing ? ringSize : 0);
    size_t ringPos = 0;
    std::list<Bytes> separate;  // every older segment stays readable
    Bytes dst(VEXA_maxCompressedSize(B) + 64);
    for (size_t pos = 0; pos < data.size(); pos += B) {
        size_t const n = std::min(B, data.size() - pos);
        const uint8_t* src = data.data() + pos;
        if (layout == Layout::stagingRing) {
            // Wraps whenever a full block would not fit, even if the current one is shorter, so a
            // block is always contiguous. With a window of 1024 and blocks of 1024, the ring has
            // 2048 bytes and the starts alternate between 0 and 1024.
            if (ringPos + B > ringSize) ringPos = 0;
            memcpy(ring.data() + ringPos, src, n);
            src = ring.data() + ringPos;
            ringPos += n;
        } else if (layout == Layout::separateBuffers) {
            separate.emplace_back(src, src + n);
            src = separate.back().data();
        }
        // The entropy state pointer is noted before the call because a change in it is what tells,
        // afterwards, that the block was emitted compressed.
        const VEXA_BlockEntropyState* const prevBefore = h.cctx->prevCBlock;
        bool const last = pos + n == data.size();
        size_t const r = VEXA_compressFrameChunk(h.cctx, dst.data(), dst.size(), src, n, 1, last);
        if (VEXA_isError(r)) return ::testing::AssertionFailure() << "block at " << pos << ": " << VEXA_errorMessage(r);
        // The output buffer is reused for the next block, so its bytes are appended to the frame
        // right away.
        run->frame.insert(run->frame.end(), dst.begin(), dst.begin() + (long)r);
        bool const compressed = h.cctx->prevCBlock != prevBefore;
        run->compressedBlocks += compressed;
        if (n < 7) {
            // The sequence store does not describe such a block, but its bytes still count as
            // frame content, or the distances of later blocks would be replayed from the wrong
            // place.
            run->replay.history.insert(run->replay.history.end(), src, src + n);  // not parsed, stored raw
            continue;
        }
        ::testing::AssertionResult ok = run->replay.block(h.cctx->seqStore, src, n, windowLog, compressed);
        if (!ok) return ok << " (block at " << pos << ")";
    }
    // Closes the frame with no further input; whatever it writes belongs to the frame and is
    // appended before decoding.
    size_t const endSize = VEXA_compressAndEndFrame(h.cctx, dst.data(), dst.size(), nullptr, 0);
    if (VEXA_isError(endSize)) return ::testing::AssertionFailure() << "end: " << VEXA_errorMessage(endSize);
    run->frame.insert(run->frame.end(), dst.begin(), dst.begin() + (long)endSize);
    // The replay checks the stored sequences, and this checks the encoded bytes: the finished
    // frame has to decode to the original data.
    return rt::decodesAtOnce(run->frame, data);
}

TEST_P(Replay, SequencesRebuildEveryBlockWithinTheWindow) {
    ReplayCase const& c = GetParam();
    // More than twice the 131072 bytes of windowLog 17, so that even there the later blocks have
    // content behind them that is no longer in reach.
    Bytes const data = rt::makeData(c.kind, 300000, 11);
    Harness h(c.settings);
    // Stops here if the harness could not begin the frame, since its own checks do not end the
    // test.
    ASSERT_EQ(h.cctx->stage, VEXA_cs_init);
    bool const rowsAsked = std::any_of(c.settings.begin(), c.settings.end(), [](const Setting& s) {
        return s.id == VEXA_c_experimentalParam14 && s.value == VEXA_switch_on;
    });
    // The tag table must exist exactly when rows were asked for. This guards against a case named
    // for one match finder quietly running with the other.
    EXPECT_EQ(h.ms()->tagTable != nullptr, rowsAsked);
    FrameRun run;
    ASSERT_TRUE(runFrame(h, data, c.layout, &run));
    if (c.expectMatches) {
        EXPECT_GT(run.replay.sequences, 0u);
        EXPECT_GT(run.compressedBlocks, 0u);
    }
}

// Builds the product of strategies, match lengths, windows, data kinds and layouts. The small
// windows of 1024 and 4096 bytes put most of the data out of reach, and the checksum flag adds a
// check of the content to the final decoding.
std::vector<ReplayCase> replayCases() {
    std::vector<ReplayCase> cases;
    struct Variant {
        const char* name;
        int strategy, targetLength;
    };
    for (Variant v : {Variant{"fast", 1, 0}, Variant{"fastStep", 1, 4}, Variant{"dfast", 2, 0}})
        for (int mm : {3, 5, 7})
            for (int wl : {10, 17})
                for (Kind k : {Kind::text, Kind::binary, Kind::repetitive})
                    for (Layout l : {Layout::oneBuffer, Layout::stagingRing, Layout::separateBuffers}) {
                        std::string const name = std::string(v.name) + "_mm" + std::to_string(mm) + "_wl" +
                                                 std::to_string(wl) + "_" + rt::kindName(k) + "_" + layoutName(l);
                        cases.push_back({name,
                                         {{VEXA_c_strategy, v.strategy},
                                          {VEXA_c_targetLength, v.targetLength},
                                          {VEXA_c_minMatch, mm},
                                          {VEXA_c_windowLog, wl},
                                          {VEXA_c_checksumFlag, 1}},
                                         k,
                                         l});
                    }
    // The lazy family over rows (row logs 4 to 6 by searchLog) and chains.
    struct LazyVariant {
        int minMatch, searchLog;
    };
    for (int strategy : {3, 4, 5})
        for (int row : {1, 2})
            for (LazyVariant lv : {LazyVariant{3, 1}, LazyVariant{5, 5}, LazyVariant{7, 7}})
                for (int wl : {10, 17})
                    for (Kind k : {Kind::text, Kind::binary, Kind::repetitive})
                        for (Layout l : {Layout::oneBuffer, Layout::stagingRing, Layout::separateBuffers}) {
                            // The row value is passed on unchanged as the switch, 1 for rows and 2
                            // for chains, and every varied setting appears in the name to keep the
                            // names distinct.
                            std::string const name = std::string("lazy") + std::to_string(strategy) +
                                                     (row == 1 ? "_rows" : "_chain") + "_mm" +
                                                     std::to_string(lv.minMatch) + "_sl" +
                                                     std::to_string(lv.searchLog) + "_wl" + std::to_string(wl) +
                                                     "_" + rt::kindName(k) + "_" + layoutName(l);
                            cases.push_back({name,
                                             {{VEXA_c_strategy, strategy},
                                              {VEXA_c_experimentalParam14, row},
                                              {VEXA_c_minMatch, lv.minMatch},
                                              {VEXA_c_searchLog, lv.searchLog},
                                              {VEXA_c_windowLog, wl},
                                              {VEXA_c_checksumFlag, 1}},
                                             k,
                                             l});
                        }
    // Long-distance matches ahead of every strategy's parser, with windows
    // smaller and larger than the data's repeats.
    for (int strategy = 1; strategy <= 6; strategy++)
        for (int wl : {12, 17})
            for (Kind k : {Kind::text, Kind::repetitive})
                for (Layout l : {Layout::oneBuffer, Layout::stagingRing, Layout::separateBuffers}) {
                    // The switch has to be set explicitly here, because the harness turns
                    // long-distance matching off for anything else.
                    std::string const name = "ldm_strategy" + std::to_string(strategy) + "_wl" + std::to_string(wl) +
                                             "_" + rt::kindName(k) + "_" + layoutName(l);
                    cases.push_back({name,
                                     {{VEXA_c_strategy, strategy},
                                      {VEXA_c_enableLongDistanceMatching, VEXA_switch_on},
                                      {VEXA_c_ldmMinMatch, 16},
                                      {VEXA_c_ldmHashRateLog, 3},
                                      {VEXA_c_windowLog, wl},
                                      {VEXA_c_checksumFlag, 1}},
                                     k,
                                     l});
                }
    // Negative levels: raw literals, long steps.
    for (int level : {-1, -100, -131072})
        cases.push_back({"level_minus" + std::to_string(-level),
                         {{VEXA_c_compressionLevel, level}},
                         Kind::text,
                         Layout::stagingRing,
                         level > -131072});
    return cases;
}

// Test names must be unique and may hold only letters, digits and underscores, which is why the
// negative levels are spelled "level_minus" followed by the positive number.
INSTANTIATE_TEST_SUITE_P(Frames, Replay, ::testing::ValuesIn(replayCases()),
                         [](const ::testing::TestParamInfo<ReplayCase>& i) { return i.param.name; });

/* ---------- indices near their limit ---------- */

// A frame whose window indices start just below the rebasing threshold: the
// rebase happens between blocks and the parsers go on finding only valid
// matches, in every layout.
TEST(IndexRebasing, MidFrame) {
    // Row switch 0: automatic (chains here), 1: rows, 2: chains.
    for (auto [strategy, row] : {std::pair{1, 0}, {2, 0}, {3, 1}, {4, 1}, {5, 2}}) {
        for (Layout layout : {Layout::oneBuffer, Layout::stagingRing, Layout::separateBuffers}) {
            for (int wl : {12, 17, 20}) {
                SCOPED_TRACE(std::string("strategy ") + std::to_string(strategy) + ", row " + std::to_string(row) +
                             ", " + layoutName(layout) + ", windowLog " + std::to_string(wl));
                Harness h({{VEXA_c_strategy, strategy},
                           {VEXA_c_experimentalParam14, row},
                           {VEXA_c_windowLog, wl},
                           {VEXA_c_checksumFlag, 1}});
                VEXA_Window* const w = &h.ms()->window;
                // As if 3.5 GiB minus 300 KB had gone through this context.
                uint32_t const start = VEXA_CURRENT_MAX - 300000;
                // All four values are set to the same index, which describes an empty window: no
                // earlier position counts as valid content, and indexing starts where the first
                // block will. Moving only some of them would make the match finder take positions
                // that were never filled for real data.
                w->nextSrc = w->base + start;
                w->dictLimit = w->lowLimit = start;
                h.ms()->nextToUpdate = start;
                Bytes const data = rt::makeData(Kind::binary, 1 << 20, (uint64_t)wl);
                FrameRun run;
                ASSERT_TRUE(runFrame(h, data, layout, &run));
                // Exactly one correction shows that the threshold was met and that indices did not
                // climb back to it. The end index must then be far below the start value, and the
                // sequence count shows that the parsers still found matches.
                EXPECT_EQ(w->nbOverflowCorrections, 1u);
                EXPECT_LT((uint32_t)(w->nextSrc - w->base), 0x10000000u);
                EXPECT_GT(run.replay.sequences, 100u);
            }
        }
    }
}

/* ---------- the match counter ---------- */

// Every length up to 40 against every limit up to 40, the input ending
// exactly at the limit (so the sanitizers see any read past it): the count
// is the shorter of the agreeing bytes and the room.
TEST(MatchCount, StopsAtTheFirstDifferenceOrTheLimit) {
    Bytes const pattern = rt::makeData(Kind::random, 40, 7);
    for (size_t room = 0; room <= 40; room++) {
        for (size_t same = 0; same <= 40; same++) {
            // Sized exactly, so that the input's limit is the end of the allocation, with the
            // match's bytes directly in front of the input.
            std::vector<uint8_t> buf(2 * room);  // the match's bytes, then the input's
            std::copy(pattern.begin(), pattern.begin() + room, buf.begin());
            std::copy(pattern.begin(), pattern.begin() + room, buf.begin() + room);
            // Changing bits with a nonzero mask guarantees a different byte at this place. When
            // same is not below room nothing is changed and the limit alone stops the count: room
            // 10 with same 4 gives 4, and so does room 4 with same 10.
            if (same < room) buf[room + same] ^= 0x5a;
            const uint8_t* const match = buf.data();
            const uint8_t* const ip = buf.data() + room;
            EXPECT_EQ(VEXA_countMatch(ip, match, ip + room), std::min(same, room))
                << "room " << room << ", same " << same;
        }
    }
}

/* ---------- lengths beyond 16 bits ---------- */

// A literal run of more than 65535 bytes before a match, and a match of more
// than 65538 bytes: one long length per block, marked, with codes 35 and 52.
TEST(LongLengths, MarkedAndCoded) {
    for (int strategy : {1, 2}) {
        SCOPED_TRACE("strategy " + std::to_string(strategy));
        {
            Harness h({{VEXA_c_strategy, strategy}});
            // Random bytes offer no match of their own, so the only repeat is the copy of the
            // first 1000 bytes at position 70000. That makes one sequence with 70000 literals and
            // a distance of 70000.
            Bytes block = rt::makeData(Kind::random, 70000, 3);
            block.insert(block.end(), block.begin(), block.begin() + 1000);
            Bytes dst(VEXA_maxCompressedSize(block.size()) + 64);
            size_t const r = VEXA_compressFrameChunk(h.cctx, dst.data(), dst.size(), block.data(), block.size(), 1, 1);
            ASSERT_FALSE(VEXA_isError(r));
            const VEXA_SequenceStore& ss = h.cctx->seqStore;
            std::vector<Seq> const seqs = storedSequences(ss);
            ASSERT_EQ(seqs.size(), 1u);
            EXPECT_EQ(seqs[0].litLength, 70000u);
            EXPECT_EQ(seqs[0].offsetField, 70000u + 3);
            EXPECT_EQ(ss.longLengthType, VEXA_longLength_literal);
            EXPECT_EQ(ss.longLengthPos, 0u);
            // The field keeps only what is left after the mark's 65536, here 4464.
            EXPECT_EQ(ss.sequencesStart[0].litLength, 70000 - 65536);
            EXPECT_EQ(ss.llCode[0], 35);
            // A fresh replayer fits because the block is the first of its frame: no earlier
            // content, and offsets 1, 4 and 8.
            Replayer replay;
            EXPECT_TRUE(replay.block(ss, block.data(), block.size(), h.cParams().windowLog, true));
        }
        {
            Harness h({{VEXA_c_strategy, strategy}});
            Bytes const block(100000, 0x33);
            Bytes dst(VEXA_maxCompressedSize(block.size()) + 64);
            size_t const r = VEXA_compressFrameChunk(h.cctx, dst.data(), dst.size(), block.data(), block.size(), 1, 1);
            ASSERT_FALSE(VEXA_isError(r));
            const VEXA_SequenceStore& ss = h.cctx->seqStore;
            std::vector<Seq> const seqs = storedSequences(ss);
            ASSERT_EQ(seqs.size(), 1u);
            EXPECT_EQ(seqs[0].offsetField, 1u);  // the first repeat offset, 1
            // Only the sum is fixed, not where the match begins. It equals the block size, so the
            // one match runs to the very end and no literals follow it.
            EXPECT_EQ(seqs[0].litLength + seqs[0].mlBase + 3, 100000u);
            EXPECT_EQ(ss.longLengthType, VEXA_longLength_match);
            EXPECT_EQ(ss.mlCode[0], 52);
            Replayer replay;
            EXPECT_TRUE(replay.block(ss, block.data(), block.size(), h.cParams().windowLog, true));
        }
    }
}

}  // namespace
