// Exact frame bytes worked out from the format for small cases (headers of
// every content-size width, empty and tiny frames, raw, run and compressed
// blocks), and the refusals of bad streaming use.
#include <gtest/gtest.h>

#include "compress/roundtrip_support.h"

namespace {

using rt::Bytes;
using rt::Kind;
using rt::Setting;

const Bytes kMagic = {0x28, 0xB5, 0x2F, 0xFD};

Bytes bytes(std::initializer_list<int> v) {
    Bytes b;
    for (int x : v) b.push_back((uint8_t)x);
    return b;
}

Bytes str(const char* s) { return Bytes(s, s + strlen(s)); }

// Compresses with the given cuts and checks every output step gives the same bytes.
Bytes compressAllSteps(const std::vector<Setting>& settings, const Bytes& data, size_t inStep,
                       std::optional<uint64_t> pledge = std::nullopt, bool openWithContinue = false) {
    rt::StreamResult const r = rt::compressWith(settings, data, inStep, 0, pledge, openWithContinue);
    EXPECT_EQ(r.error, 0u) << VEXA_errorMessage(r.error);
    for (size_t outStep : {1, 2, 7}) {
        rt::StreamResult const s = rt::compressWith(settings, data, inStep, outStep, pledge, openWithContinue);
        EXPECT_EQ(s.error, 0u) << VEXA_errorMessage(s.error);
        EXPECT_EQ(rt::hex(s.frame), rt::hex(r.frame)) << "output step " << outStep;
    }
    return r.frame;
}

/* ---------- empty and tiny frames ---------- */

struct ExactCase {
    const char* name;
    std::vector<Setting> settings;
    Bytes content;
    size_t inStep;  // 0: one call with the end directive (size known); else continue calls first
    std::optional<uint64_t> pledge;
    bool openWithContinue;  // a first continue call without input
    Bytes expected;
};

// Content sizes and checksums: the empty content's XXH64 is 0xEF46DB3751D8E999,
// "a" gives 0xD24EC4F1A98C6E5B and "abc" 0x44BC2CF5AD770999; the frame keeps
// the low 32 bits, little-endian.
std::vector<ExactCase> exactCases() {
    Bytes const abcdef = str("abcdef");
    return {
        {"EmptyDefault", {}, {}, 0, std::nullopt, false, rt::concat({kMagic, bytes({0x20, 0x00, 0x01, 0x00, 0x00})})},
        {"EmptyChecksum", {{VEXA_c_checksumFlag, 1}}, {}, 0, std::nullopt, false,
         rt::concat({kMagic, bytes({0x24, 0x00, 0x01, 0x00, 0x00, 0x99, 0xE9, 0xD8, 0x51})})},
        // Without the content size: a window byte for the smallest window.
        {"EmptyNoContentSize", {{VEXA_c_contentSizeFlag, 0}}, {}, 0, std::nullopt, false,
         rt::concat({kMagic, bytes({0x00, 0x00, 0x01, 0x00, 0x00})})},
        {"EmptyNoContentSizeChecksum", {{VEXA_c_contentSizeFlag, 0}, {VEXA_c_checksumFlag, 1}}, {}, 0, std::nullopt, false,
         rt::concat({kMagic, bytes({0x04, 0x00, 0x01, 0x00, 0x00, 0x99, 0xE9, 0xD8, 0x51})})},
        // A pledged 0 on a first call that continues: still one byte of content size.
        {"EmptyPledgedZero", {}, {}, 0, (uint64_t)0, true, rt::concat({kMagic, bytes({0x20, 0x00, 0x01, 0x00, 0x00})})},
        // Undeclared size: window descriptor of the level's window, not single segment.
        {"EmptyUnknownLevel3", {}, {}, 0, std::nullopt, true, rt::concat({kMagic, bytes({0x00, 0x58, 0x01, 0x00, 0x00})})},
        {"EmptyUnknownLevel1", {{VEXA_c_compressionLevel, 1}}, {}, 0, std::nullopt, true,
         rt::concat({kMagic, bytes({0x00, 0x48, 0x01, 0x00, 0x00})})},
        {"EmptyUnknownWindowLog27", {{VEXA_c_windowLog, 27}, {VEXA_c_checksumFlag, 1}}, {}, 0, std::nullopt, true,
         rt::concat({kMagic, bytes({0x04, 0x88, 0x01, 0x00, 0x00, 0x99, 0xE9, 0xD8, 0x51})})},
        // Blocks under 7 bytes are never parsed: stored raw.
        {"OneByteChecksum", {{VEXA_c_checksumFlag, 1}}, str("a"), 0, std::nullopt, false,
         rt::concat({kMagic, bytes({0x24, 0x01, 0x09, 0x00, 0x00, 'a', 0x5B, 0x6E, 0x8C, 0xA9})})},
        {"AbcChecksum", {{VEXA_c_checksumFlag, 1}}, str("abc"), 0, std::nullopt, false,
         rt::concat({kMagic, bytes({0x24, 0x03, 0x19, 0x00, 0x00, 'a', 'b', 'c', 0x99, 0x09, 0x77, 0xAD})})},
        {"AbcUnknownSize", {}, str("abc"), 2, std::nullopt, false,
         rt::concat({kMagic, bytes({0x00, 0x58, 0x19, 0x00, 0x00, 'a', 'b', 'c'})})},
        {"SixBytes", {{VEXA_c_compressionLevel, -5}}, abcdef, 0, std::nullopt, false,
         rt::concat({kMagic, bytes({0x20, 0x06, 0x31, 0x00, 0x00}), abcdef})},
        {"AbcNoContentSize", {{VEXA_c_contentSizeFlag, 0}, {VEXA_c_checksumFlag, 1}}, str("abc"), 0, std::nullopt, false,
         rt::concat({kMagic, bytes({0x04, 0x00, 0x19, 0x00, 0x00, 'a', 'b', 'c', 0x99, 0x09, 0x77, 0xAD})})},
    };
}

class ExactFrames : public ::testing::TestWithParam<ExactCase> {};

TEST_P(ExactFrames, Bytes) {
    ExactCase const& c = GetParam();
    Bytes const frame = compressAllSteps(c.settings, c.content, c.inStep, c.pledge, c.openWithContinue);
    EXPECT_EQ(rt::hex(frame), rt::hex(c.expected));
    EXPECT_TRUE(rt::decodesAtOnce(frame, c.content));
    EXPECT_TRUE(rt::decodesStreaming(frame, c.content, 1, 1));
}

INSTANTIATE_TEST_SUITE_P(Cases, ExactFrames, ::testing::ValuesIn(exactCases()),
                         [](const ::testing::TestParamInfo<ExactCase>& info) { return info.param.name; });

/* ---------- content-size widths ---------- */

struct HeaderCase {
    uint64_t size;
    std::vector<Setting> settings;
    Bytes header;
    size_t blockSize = 131072;  // the window's, when smaller
};

// Random content is stored raw, so the whole frame is known: the header,
// then raw blocks holding the content.
TEST(FrameHeader, ContentSizeWidths) {
    std::vector<HeaderCase> const cases = {
        {255, {}, rt::concat({kMagic, bytes({0x20, 0xFF})})},
        {256, {}, rt::concat({kMagic, bytes({0x60, 0x00, 0x00})})},
        {1000, {{VEXA_c_compressionLevel, 1}}, rt::concat({kMagic, bytes({0x60, 0xE8, 0x02})})},
        {65791, {}, rt::concat({kMagic, bytes({0x60, 0xFF, 0xFF})})},
        {65792, {}, rt::concat({kMagic, bytes({0xA0, 0x00, 0x01, 0x01, 0x00})})},
        // A window exactly the content's size is single-segment...
        {1024, {{VEXA_c_windowLog, 10}}, rt::concat({kMagic, bytes({0x60, 0x00, 0x03})})},
        // ...a smaller one needs the window byte next to the content size.
        {2000, {{VEXA_c_windowLog, 10}}, rt::concat({kMagic, bytes({0x40, 0x00, 0xD0, 0x06})}), 1024},
        // Pledged but not recorded.
        {1000, {{VEXA_c_contentSizeFlag, 0}}, rt::concat({kMagic, bytes({0x00, 0x00})})},
        {5000, {{VEXA_c_contentSizeFlag, 0}, {VEXA_c_compressionLevel, -1}}, rt::concat({kMagic, bytes({0x00, 0x18})})},
    };
    for (const HeaderCase& c : cases) {
        SCOPED_TRACE("size " + std::to_string(c.size));
        Bytes const data = rt::makeData(Kind::random, (size_t)c.size, c.size);
        Bytes expected = c.header;
        for (size_t pos = 0; pos < data.size(); pos += c.blockSize) {
            size_t const n = std::min(c.blockSize, data.size() - pos);
            uint32_t const bh = (pos + n == data.size() ? 1u : 0u) + ((uint32_t)n << 3);
            expected = rt::concat({expected, bytes({(int)(bh & 0xFF), (int)((bh >> 8) & 0xFF), (int)(bh >> 16)}),
                                   Bytes(data.begin() + (long)pos, data.begin() + (long)(pos + n))});
        }
        // Declared with the end directive on the only call, and pledged then streamed.
        rt::StreamResult const one = rt::compressWith(c.settings, data);
        ASSERT_EQ(one.error, 0u);
        EXPECT_EQ(rt::hex(one.frame, 16), rt::hex(expected, 16));
        EXPECT_EQ(one.frame, expected);
        rt::StreamResult const pledged = rt::compressWith(c.settings, data, 100, 33, c.size);
        ASSERT_EQ(pledged.error, 0u);
        EXPECT_EQ(pledged.frame, expected);
        EXPECT_TRUE(rt::decodesAtOnce(one.frame, data));
    }
}

// Sizes of four bytes and more: only the header is checked, from the output
// of the first block (the frame is never finished).
TEST(FrameHeader, LargePledgedSizes) {
    struct Case {
        uint64_t pledge;
        Bytes header;
    };
    std::vector<Case> const cases = {
        {0xFFFFFFFEull, rt::concat({kMagic, bytes({0x80, 0x58, 0xFE, 0xFF, 0xFF, 0xFF})})},
        {0xFFFFFFFFull, rt::concat({kMagic, bytes({0xC0, 0x58, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00})})},
        {0x100000005ull, rt::concat({kMagic, bytes({0xC0, 0x58, 0x05, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00})})},
    };
    Bytes const data = rt::makeData(Kind::text, 131072, 1);
    for (const Case& c : cases) {
        rt::CCtxPtr cctx = rt::newCCtx();
        ASSERT_EQ(VEXA_CCtx_setPledgedSrcSize(cctx.get(), c.pledge), 0u);
        Bytes buf(VEXA_maxCompressedSize(data.size()) + 32);
        VEXA_OutBuff out{buf.data(), buf.size(), 0};
        VEXA_InBuff in{data.data(), data.size(), 0};
        size_t const r = VEXA_compressStream2(cctx.get(), &out, &in, VEXA_directive_continue);
        ASSERT_FALSE(VEXA_isError(r)) << VEXA_errorMessage(r);
        ASSERT_GE(out.pos, c.header.size());
        EXPECT_EQ(rt::hex(Bytes(buf.begin(), buf.begin() + (long)c.header.size())), rt::hex(c.header));
        VEXA_BlockHeader const bh = VEXA_readBlockHeader(buf.data() + c.header.size());
        EXPECT_EQ(bh.lastBlock, 0u);
        EXPECT_EQ(bh.blockType, (uint32_t)VEXA_block_compressed);
    }
}

/* ---------- blocks ---------- */

Bytes blockHeader(bool last, VEXA_BlockType type, uint32_t size) {
    uint32_t const v = (last ? 1u : 0u) + ((uint32_t)type << 1) + (size << 3);
    return bytes({(int)(v & 0xFF), (int)((v >> 8) & 0xFF), (int)(v >> 16)});
}

// An input of exactly one block with its size pledged stays whole until the
// end directive: one last block, no empty one. Undeclared, the full block is
// compressed as soon as it is staged and an empty last block closes the frame.
TEST(Blocks, ExactlyOneBlockGivenInTwoCalls) {
    Bytes const data = rt::makeData(Kind::random, 131072, 5);
    auto twoCalls = [&](std::optional<uint64_t> pledge) {
        rt::CCtxPtr cctx = rt::newCCtx();
        if (pledge) {
            EXPECT_EQ(VEXA_CCtx_setPledgedSrcSize(cctx.get(), *pledge), 0u);
        }
        Bytes buf(VEXA_maxCompressedSize(data.size()) + 16);
        VEXA_OutBuff out{buf.data(), buf.size(), 0};
        VEXA_InBuff in{data.data(), data.size(), 0};
        EXPECT_EQ(VEXA_compressStream2(cctx.get(), &out, &in, VEXA_directive_continue), 0u);
        EXPECT_EQ(in.pos, data.size());
        EXPECT_EQ(VEXA_compressStream2(cctx.get(), &out, &in, VEXA_directive_end), 0u);
        return Bytes(buf.begin(), buf.begin() + (long)out.pos);
    };
    Bytes const pledged = twoCalls((uint64_t)data.size());
    EXPECT_EQ(pledged,
              rt::concat({kMagic, bytes({0xA0, 0x00, 0x00, 0x02, 0x00}), blockHeader(true, VEXA_block_raw, 131072),
                          data}));
    EXPECT_EQ(pledged, rt::compressWith({}, data).frame);

    Bytes const unknown = twoCalls(std::nullopt);
    EXPECT_EQ(unknown, rt::concat({kMagic, bytes({0x00, 0x58}), blockHeader(false, VEXA_block_raw, 131072), data,
                                   blockHeader(true, VEXA_block_raw, 0)}));
    EXPECT_TRUE(rt::decodesAtOnce(unknown, data));
}

TEST(Blocks, OneByteMoreThanABlock) {
    Bytes const data = rt::makeData(Kind::random, 131073, 6);
    Bytes const frame = compressAllSteps({}, data, 0);
    Bytes const tail(data.end() - 1, data.end());
    EXPECT_EQ(frame, rt::concat({kMagic, bytes({0xA0, 0x01, 0x00, 0x02, 0x00}),
                                 blockHeader(false, VEXA_block_raw, 131072), Bytes(data.begin(), data.end() - 1),
                                 blockHeader(true, VEXA_block_raw, 1), tail}));
}

TEST(Blocks, IncompressibleBlockIsStoredRaw) {
    Bytes const data = rt::makeData(Kind::random, 1000, 7);
    for (int level : {-131072, -1, 1, 3}) {
        Bytes const frame = compressAllSteps({{VEXA_c_compressionLevel, level}}, data, 0);
        EXPECT_EQ(frame, rt::concat({kMagic, bytes({0x60, 0xE8, 0x02, 0x41, 0x1F, 0x00}), data})) << "level " << level;
    }
}

// A block of one repeated byte is a 4-byte run block, except as the first
// block of its frame.
TEST(Blocks, RunBlocksAfterTheFirst) {
    for (int level : {-5, 1, 3}) {
        for (int checksum : {0, 1}) {
            SCOPED_TRACE("level " + std::to_string(level) + ", checksum " + std::to_string(checksum));
            Bytes data(600000, 0x61);
            Bytes const frame = compressAllSteps({{VEXA_c_compressionLevel, level}, {VEXA_c_checksumFlag, checksum}},
                                                 data, 0);
            std::vector<rt::BlockInfo> const blocks = rt::blocksOf(frame);
            ASSERT_EQ(blocks.size(), 5u);
            EXPECT_EQ(blocks[0].type, (uint32_t)VEXA_block_compressed);
            EXPECT_LT(blocks[0].size, 40u);
            for (size_t i = 1; i < 5; i++) {
                EXPECT_EQ(blocks[i].type, (uint32_t)VEXA_block_rle) << "block " << i;
                EXPECT_EQ(blocks[i].size, i < 4 ? 131072u : 600000u - 4 * 131072u);
                EXPECT_EQ(blocks[i].last, i == 4);
                EXPECT_EQ(frame[blocks[i].offset + 3], 0x61);
            }
            // The last block, written out: a 3-byte header and the byte.
            Bytes const last(frame.begin() + (long)blocks[4].offset, frame.begin() + (long)blocks[4].offset + 4);
            EXPECT_EQ(last, rt::concat({blockHeader(true, VEXA_block_rle, 75712), bytes({0x61})}));
            EXPECT_TRUE(rt::decodesAtOnce(frame, data));

            // A single block of a run is compressed, not a run block.
            Bytes const one(1000, 0);
            std::vector<rt::BlockInfo> const single =
                rt::blocksOf(compressAllSteps({{VEXA_c_compressionLevel, level}}, one, 0));
            ASSERT_EQ(single.size(), 1u);
            EXPECT_EQ(single[0].type, (uint32_t)VEXA_block_compressed);
        }
    }
}

TEST(Blocks, TextCompressesInEveryBlock) {
    Bytes const data = rt::makeData(Kind::text, 400000, 2);
    for (int level : {-1, 1, 2, 3}) {
        Bytes const frame = rt::compressWith({{VEXA_c_compressionLevel, level}}, data).frame;
        for (const rt::BlockInfo& b : rt::blocksOf(frame))
            EXPECT_EQ(b.type, (uint32_t)VEXA_block_compressed) << "level " << level << ", block at " << b.offset;
        EXPECT_LT(frame.size(), data.size() / 2);
    }
}

/* ---------- flush ---------- */

// A flush compresses what is staged and hands it over; with nothing new
// staged it returns at once.
TEST(Flush, HandsOverStagedInput) {
    Bytes const data = rt::makeData(Kind::text, 3000, 3);
    rt::CCtxPtr cctx = rt::newCCtx();
    Bytes buf(20000);
    VEXA_OutBuff out{buf.data(), buf.size(), 0};
    VEXA_InBuff in{data.data(), 1000, 0};
    ASSERT_EQ(VEXA_compressStream2(cctx.get(), &out, &in, VEXA_directive_continue), 0u);
    EXPECT_EQ(out.pos, 0u);  // staged only
    ASSERT_EQ(VEXA_compressStream2(cctx.get(), &out, &in, VEXA_directive_flush), 0u);
    size_t const afterFlush = out.pos;
    EXPECT_GT(afterFlush, 6u);
    VEXA_BlockHeader const bh = VEXA_readBlockHeader(buf.data() + 6);  // after magic, descriptor, window byte
    EXPECT_EQ(bh.lastBlock, 0u);
    ASSERT_EQ(VEXA_compressStream2(cctx.get(), &out, &in, VEXA_directive_flush), 0u);
    EXPECT_EQ(out.pos, afterFlush);

    // A flush into one byte of room reports what is still waiting.
    in.size = 2000;
    VEXA_OutBuff tiny{buf.data() + out.pos, 1, 0};
    size_t const pending = VEXA_compressStream2(cctx.get(), &tiny, &in, VEXA_directive_flush);
    ASSERT_FALSE(VEXA_isError(pending));
    EXPECT_GT(pending, 0u);
    EXPECT_EQ(tiny.pos, 1u);
    out.pos += 1;
    in.size = data.size();
    for (;;) {
        size_t const r = VEXA_compressStream2(cctx.get(), &out, &in, VEXA_directive_end);
        ASSERT_FALSE(VEXA_isError(r));
        if (r == 0) break;
    }
    EXPECT_TRUE(rt::decodesAtOnce(Bytes(buf.begin(), buf.begin() + (long)out.pos), data));
}

/* ---------- bad use ---------- */

struct Stream {
    rt::CCtxPtr cctx = rt::newCCtx();
    Bytes data;
    Bytes buf = Bytes(1 << 20, 0xEE);
    size_t written = 0;

    // Hands input up to inEnd over with directive d.
    size_t call(size_t inEnd, VEXA_Directive d, size_t* inPos) {
        VEXA_InBuff in{data.data(), inEnd, *inPos};
        VEXA_OutBuff out{buf.data() + written, buf.size() - written, 0};
        size_t const r = VEXA_compressStream2(cctx.get(), &out, &in, d);
        *inPos = in.pos;
        written += out.pos;
        return r;
    }
};

size_t const kSrcSizeWrong = (size_t)-VEXA_error_srcSizeWrong;

// More input than pledged fails as soon as a compressed chunk runs past the
// pledge; every later call of the frame fails too.
TEST(BadUse, MoreInputThanPledged) {
    {
        Stream s;
        s.data = rt::makeData(Kind::text, 1001, 1);
        ASSERT_EQ(VEXA_CCtx_setPledgedSrcSize(s.cctx.get(), 1000), 0u);
        size_t pos = 0;
        size_t r = 0;
        for (size_t end = 100; end <= 1000; end += 100) {
            r = s.call(end, VEXA_directive_continue, &pos);
            ASSERT_FALSE(VEXA_isError(r)) << "at " << end;
        }
        r = s.call(1001, VEXA_directive_continue, &pos);
        EXPECT_EQ(r, kSrcSizeWrong);
        EXPECT_TRUE(VEXA_isError(s.call(1001, VEXA_directive_continue, &pos)));
        EXPECT_TRUE(VEXA_isError(s.call(1001, VEXA_directive_flush, &pos)));
        EXPECT_TRUE(VEXA_isError(s.call(1001, VEXA_directive_end, &pos)));
    }
    {
        // A larger pledge, overrun with continue calls only.
        Stream s;
        s.data = rt::makeData(Kind::text, 400000, 2);
        ASSERT_EQ(VEXA_CCtx_setPledgedSrcSize(s.cctx.get(), 200000), 0u);
        size_t pos = 0;
        size_t r = 0;
        size_t end = 0;
        while (end < s.data.size()) {
            end = std::min(s.data.size(), end + 10000);
            r = s.call(end, VEXA_directive_continue, &pos);
            if (VEXA_isError(r)) break;
        }
        EXPECT_EQ(r, kSrcSizeWrong);
        EXPECT_LE(end, 262144u + 10000u) << "the overrun is found with the second block";
        EXPECT_TRUE(VEXA_isError(s.call(end, VEXA_directive_end, &pos)));
    }
    {
        // A pledge overrun inside one end call.
        Stream s;
        s.data = rt::makeData(Kind::text, 300000, 3);
        ASSERT_EQ(VEXA_CCtx_setPledgedSrcSize(s.cctx.get(), 200000), 0u);
        size_t pos = 0;
        ASSERT_FALSE(VEXA_isError(s.call(150000, VEXA_directive_continue, &pos)));
        EXPECT_EQ(s.call(300000, VEXA_directive_end, &pos), kSrcSizeWrong);
        EXPECT_TRUE(VEXA_isError(s.call(300000, VEXA_directive_end, &pos)));
    }
}

// Less input than pledged fails when the frame ends, and the frame stays
// failed: a later call must not report success.
TEST(BadUse, LessInputThanPledged) {
    struct Case {
        size_t pledge, given, firstCall;
    };
    for (Case c : {Case{1000, 999, 999}, Case{1000, 999, 500}, Case{200000, 150000, 150000}, Case{200000, 0, 0}}) {
        SCOPED_TRACE("pledge " + std::to_string(c.pledge) + ", given " + std::to_string(c.given));
        Stream s;
        s.data = rt::makeData(Kind::text, c.pledge, 4);
        ASSERT_EQ(VEXA_CCtx_setPledgedSrcSize(s.cctx.get(), c.pledge), 0u);
        size_t pos = 0;
        ASSERT_FALSE(VEXA_isError(s.call(c.firstCall, VEXA_directive_continue, &pos)));
        EXPECT_EQ(s.call(c.given, VEXA_directive_end, &pos), kSrcSizeWrong);
        EXPECT_TRUE(VEXA_isError(s.call(c.given, VEXA_directive_end, &pos)));
        // Handing over the missing bytes does not revive the frame.
        size_t r = s.call(c.given + 1, VEXA_directive_continue, &pos);
        EXPECT_TRUE(VEXA_isError(r)) << "result " << r;
        r = s.call(c.pledge, VEXA_directive_end, &pos);
        EXPECT_TRUE(VEXA_isError(r)) << "result " << r;
    }
}

// Cursors beyond their buffers are refused before anything is read or written.
TEST(BadUse, CursorsBeyondTheirBuffers) {
    Bytes const data = rt::makeData(Kind::text, 5000, 5);
    for (VEXA_Directive d : {VEXA_directive_continue, VEXA_directive_flush, VEXA_directive_end}) {
        SCOPED_TRACE("directive " + std::to_string(d));
        rt::CCtxPtr cctx = rt::newCCtx();
        Bytes buf(20000, 0xEE);
        {
            VEXA_OutBuff out{buf.data(), 100, 101};
            VEXA_InBuff in{data.data(), data.size(), 0};
            size_t const r = VEXA_compressStream2(cctx.get(), &out, &in, d);
            EXPECT_TRUE(VEXA_isError(r));
            EXPECT_EQ(out.pos, 101u);
            EXPECT_EQ(in.pos, 0u);
        }
        {
            VEXA_OutBuff out{buf.data(), buf.size(), 0};
            VEXA_InBuff in{data.data(), 100, 101};
            EXPECT_EQ(VEXA_compressStream2(cctx.get(), &out, &in, d), kSrcSizeWrong);
            EXPECT_EQ(out.pos, 0u);
            EXPECT_EQ(in.pos, 101u);
        }
        EXPECT_TRUE(std::all_of(buf.begin(), buf.end(), [](uint8_t b) { return b == 0xEE; }));
        // Nothing was started: the context still takes a pledge and compresses.
        EXPECT_EQ(VEXA_CCtx_setPledgedSrcSize(cctx.get(), data.size()), 0u);
        rt::StreamResult const ok = rt::streamCompress(cctx.get(), data, 0, 0);
        ASSERT_EQ(ok.error, 0u);
        EXPECT_TRUE(rt::decodesAtOnce(ok.frame, data));
    }

    // In the middle of a frame, too: refused, nothing written.
    Stream s;
    s.data = rt::makeData(Kind::text, 300000, 6);
    size_t pos = 0;
    ASSERT_FALSE(VEXA_isError(s.call(200000, VEXA_directive_continue, &pos)));
    size_t const written = s.written;
    Bytes const snapshot = s.buf;
    VEXA_OutBuff out{s.buf.data(), 10, 11};
    VEXA_InBuff in{s.data.data(), 300000, pos};
    EXPECT_TRUE(VEXA_isError(VEXA_compressStream2(s.cctx.get(), &out, &in, VEXA_directive_end)));
    EXPECT_EQ(in.pos, pos);
    VEXA_OutBuff out2{s.buf.data() + written, s.buf.size() - written, 0};
    VEXA_InBuff in2{s.data.data(), 1000, 1001};
    EXPECT_EQ(VEXA_compressStream2(s.cctx.get(), &out2, &in2, VEXA_directive_end), kSrcSizeWrong);
    EXPECT_EQ(out2.pos, 0u);
    EXPECT_EQ(s.buf, snapshot);
}

// A pledge is taken only between frames.
TEST(BadUse, PledgeInTheMiddleOfAFrame) {
    Stream s;
    s.data = rt::makeData(Kind::text, 300000, 7);
    size_t pos = 0;
    ASSERT_FALSE(VEXA_isError(s.call(1000, VEXA_directive_continue, &pos)));
    EXPECT_EQ(VEXA_CCtx_setPledgedSrcSize(s.cctx.get(), 300000), (size_t)-VEXA_error_stageWrong);
    ASSERT_FALSE(VEXA_isError(s.call(200000, VEXA_directive_continue, &pos)));
    EXPECT_EQ(VEXA_CCtx_setPledgedSrcSize(s.cctx.get(), 300000), (size_t)-VEXA_error_stageWrong);

    // With output still waiting in the context (one byte of room per call).
    VEXA_OutBuff tiny{s.buf.data() + s.written, 1, 0};
    VEXA_InBuff in{s.data.data(), 300000, pos};
    size_t r = VEXA_compressStream2(s.cctx.get(), &tiny, &in, VEXA_directive_end);
    ASSERT_FALSE(VEXA_isError(r));
    ASSERT_GT(r, 0u);
    s.written += tiny.pos;
    pos = in.pos;
    EXPECT_EQ(VEXA_CCtx_setPledgedSrcSize(s.cctx.get(), 5), (size_t)-VEXA_error_stageWrong);
    do {
        r = s.call(300000, VEXA_directive_end, &pos);
        ASSERT_FALSE(VEXA_isError(r));
    } while (r != 0);
    EXPECT_TRUE(rt::decodesAtOnce(Bytes(s.buf.begin(), s.buf.begin() + (long)s.written), s.data));

    // Between frames it is accepted, and consumed by the next frame.
    EXPECT_EQ(VEXA_CCtx_setPledgedSrcSize(s.cctx.get(), 300000), 0u);
    rt::StreamResult const next = rt::streamCompress(s.cctx.get(), s.data, 4096, 0);
    ASSERT_EQ(next.error, 0u);
    EXPECT_EQ(rt::frameHeaderOf(next.frame).frameContentSize, 300000u);
    rt::StreamResult const after = rt::streamCompress(s.cctx.get(), s.data, 4096, 0);
    ASSERT_EQ(after.error, 0u);
    EXPECT_EQ(rt::frameHeaderOf(after.frame).frameContentSize, VEXA_CONTENTSIZE_UNKNOWN);
}

}  // namespace
