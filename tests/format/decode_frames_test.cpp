// End-to-end decoding of hand-built frames: every block type, literals form
// and sequence-table mode, repeat offsets, dictionaries, long offsets,
// concatenated and skippable frames, the error table, truncation, and the
// streaming decoder's buffer-size independence and edge cases.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "support/frame_writer.h"
#include "vexa.h"

namespace {

using namespace vexatest;

// Stands for "everything at once". It is a marker, not a size: each caller replaces it with the
// frame size or an output capacity before decoding.
constexpr size_t kWhole = SIZE_MAX;
const size_t kSteps[] = {1, 2, 3, 7, 64, 4096, kWhole};

// If one buffer is a prefix of the other, the reported index is the shorter length, so a truncated
// output reads as "first difference at" its own end.
std::string firstDifference(const Bytes& got, const Bytes& want) {
    size_t i = 0;
    while (i < got.size() && i < want.size() && got[i] == want[i]) i++;
    return "got " + std::to_string(got.size()) + " bytes, want " + std::to_string(want.size()) +
           ", first difference at " + std::to_string(i);
}

std::string pathName(size_t in, size_t out) {
    auto s = [](size_t v) { return v == kWhole ? std::string("whole") : std::to_string(v); };
    return "streaming in=" + s(in) + " out=" + s(out);
}

// Every (input step, output step) pair the streaming checks use.
std::vector<std::pair<size_t, size_t>> streamingPairs(bool smallSteps) {
    // Each finite step s appears three times: as input step, as output step and as both. The whole
    // step adds one pair. All seven steps therefore give 6 * 3 + 1 = 19 pairs, and without the
    // steps below 64 there are 2 * 3 + 1 = 7.
    std::vector<std::pair<size_t, size_t>> pairs;
    for (size_t s : kSteps) {
        if (!smallSteps && s < 64) continue;
        pairs.push_back({s, kWhole});
        if (s != kWhole) {
            pairs.push_back({kWhole, s});
            pairs.push_back({s, s});
        }
    }
    return pairs;
}

// The frame decodes to expected through the one-shot path (exact and roomy
// destination) and through the streaming path with every buffer size.
::testing::AssertionResult decodesTo(const Bytes& frame, const Bytes& expected, const DecodeOptions& o = {},
                                     bool smallSteps = true) {
    // The exact capacity shows that decoding needs no spare room behind the content. The roomy one
    // leaves plenty of space, so that output written with room to spare is compared as well.
    for (size_t cap : {expected.size(), expected.size() + 300000}) {
        DecodeResult r = decodeOneShot(frame, cap, o);
        if (!r.ok()) return ::testing::AssertionFailure() << "one-shot cap=" << cap << ": " << describe(r);
        if (r.out != expected)
            return ::testing::AssertionFailure() << "one-shot cap=" << cap << ": " << firstDifference(r.out, expected);
    }
    for (auto [in, out] : streamingPairs(smallSteps)) {
        size_t inStep = in == kWhole ? frame.size() : in;
        // Empty content would give an output step of 0, with which a streaming loop could not
        // advance, so the step is at least 1.
        size_t outStep = out == kWhole ? std::max<size_t>(expected.size(), 1) : out;
        DecodeResult r = decodeStreaming(frame, inStep, outStep, o);
        if (!r.ok()) return ::testing::AssertionFailure() << pathName(in, out) << ": " << describe(r);
        if (r.out != expected)
            return ::testing::AssertionFailure() << pathName(in, out) << ": " << firstDifference(r.out, expected);
    }
    return ::testing::AssertionSuccess();
}

// Every path reports exactly `error`.
::testing::AssertionResult failsWith(const Bytes& frame, int error, const DecodeOptions& o = {},
                                     size_t capacity = 1 << 20, bool smallSteps = true) {
    DecodeResult r = decodeOneShot(frame, capacity, o);
    // The code itself is compared, so an input that merely fails, but for another reason, does not
    // pass. The same holds for each streaming pair below.
    if (r.error != error)
        return ::testing::AssertionFailure() << "one-shot: " << describe(r) << ", want error " << error;
    for (auto [in, out] : streamingPairs(smallSteps)) {
        size_t inStep = in == kWhole ? frame.size() : in;
        size_t outStep = out == kWhole ? capacity : out;
        r = decodeStreaming(frame, inStep, outStep, o);
        if (r.error != error)
            return ::testing::AssertionFailure() << pathName(in, out) << ": " << describe(r) << ", want error "
                                                 << error;
    }
    return ::testing::AssertionSuccess();
}

// The length test has to come first: std::equal reads as many bytes from whole as part holds.
bool isPrefix(const Bytes& part, const Bytes& whole) {
    return part.size() <= whole.size() && std::equal(part.begin(), part.end(), whole.begin());
}

// Every strict prefix of a single frame: the one-shot path fails, the
// streaming path fails or asks for more, and never delivers wrong bytes.
::testing::AssertionResult truncationsNeverSucceed(const Bytes& frame, const Bytes& content,
                                                   const DecodeOptions& o = {}) {
    // Cuts run from one byte to one short of the frame. The full frame is left out because it does
    // decode.
    for (size_t cut = 1; cut < frame.size(); cut++) {
        Bytes part(frame.begin(), frame.begin() + (ptrdiff_t)cut);
        // The spare 1024 bytes rule out a lack of room as the reason for the failure.
        DecodeResult r = decodeOneShot(part, content.size() + 1024, o);
        if (!r.error) return ::testing::AssertionFailure() << "one-shot cut=" << cut << ": " << describe(r);
        // The prefix is offered whole, then in single bytes with room for 7, then in 64-byte steps
        // with room for 3, so the cut meets both a starved input and a backed-up output.
        for (auto [in, out] : {std::pair<size_t, size_t>{cut, content.size() + 1}, {1, 7}, {64, 3}}) {
            r = decodeStreaming(part, in, out, o);
            // An error and a request for more input are both fine. Success is not, and neither is
            // a decoder that stops making progress.
            if (r.ok() || r.stuck)
                return ::testing::AssertionFailure() << pathName(in, out) << " cut=" << cut << ": " << describe(r);
            if (!isPrefix(r.out, content))
                return ::testing::AssertionFailure() << pathName(in, out) << " cut=" << cut << ": wrong bytes";
        }
    }
    return ::testing::AssertionSuccess();
}

Bytes text(size_t n, uint32_t seed = 1) {
    static const char* words[] = {"the ", "quick ", "brown ", "fox ", "jumps ", "over ", "lazy ", "dog ",
                                  "and ", "then ", "some ", "more ", "text, ", "again. ", "Vexa ", "frames\n"};
    Bytes out;
    // The picks index the 16 words, so the bound passed here has to match the array's length. With
    // n = 0 the loop below never runs and i % n is not evaluated.
    Bytes pick = randomBytes(n, seed, 16);
    for (size_t i = 0; out.size() < n; i++) {
        const char* w = words[pick[i % n]];
        out.insert(out.end(), w, w + strlen(w));
    }
    // The loop stops after the word that reaches n, so the last word may stick out and is cut off.
    out.resize(n);
    return out;
}

// Copies the range; from + n must not exceed the size of b.
Bytes slice(const Bytes& b, size_t from, size_t n) {
    return Bytes(b.begin() + (ptrdiff_t)from, b.begin() + (ptrdiff_t)(from + n));
}

CompressedBlock litsOnly(const Bytes& lits, LiteralsLayout layout = {}) {
    CompressedBlock b;
    b.literals = lits;
    b.lit = layout;
    return b;
}

// headerBytes 0 asks for no particular width. A caller passes a width to force a header longer
// than the literal count needs.
LiteralsLayout huf(int streams, HufDesc desc = HufDesc::Auto, int headerBytes = 0, unsigned fseLog = 6) {
    LiteralsLayout s;
    s.mode = LitMode::Huffman;
    s.streams = streams;
    s.desc = desc;
    s.headerBytes = headerBytes;
    s.descFseLog = fseLog;
    return s;
}

// Carries no Huffman table. The block is decodable only if an earlier block of the frame or the
// dictionary has set one, and its literals must use symbols of that table.
LiteralsLayout treeless(int streams) {
    LiteralsLayout s;
    s.mode = LitMode::Treeless;
    s.streams = streams;
    return s;
}

LiteralsLayout rawLits(int headerBytes = 0) {
    LiteralsLayout s;
    s.headerBytes = headerBytes;
    return s;
}

// The byte is given separately because a block with no literals still stores one; other callers
// take it from their literals.
LiteralsLayout rleLits(int headerBytes = 0, uint8_t byte = 0) {
    LiteralsLayout s;
    s.mode = LitMode::Rle;
    s.headerBytes = headerBytes;
    s.rleByte = byte;
    return s;
}

// Literals for a list of sequences (plus trailing ones), drawn from `alphabet`.
CompressedBlock withSeqs(std::vector<Sequence> seqs, size_t trailing, uint32_t seed, SequencesLayout seq = {},
                         LiteralsLayout lit = {}) {
    CompressedBlock b;
    size_t n = trailing;
    // The count has to be taken before seqs is moved from below. Example: literal lengths 3 and 0
    // with 4 trailing make 7 literals, 3 for the first sequence and 4 copied after the last match.
    for (const Sequence& s : seqs) n += s.litLength;
    b.literals = text(n, seed);
    b.seqs = std::move(seqs);
    b.seq = seq;
    b.lit = lit;
    return b;
}

struct FrameCase {
    std::string name;
    Bytes frame;
    Bytes expected;
};

/* ---------- the writer against the format's own examples ---------- */

TEST(FrameWriter, CountHeadersMatchTheFormatExamples) {
    // The low four bits hold the table log minus 5, here 0. Then come the counts plus one in
    // variable-width form: 17 in 5 bits and 31 in 5 bits. 17 << 4 | 31 << 9 is 0x3F10, stored low
    // byte first.
    EXPECT_EQ(writeNCount({16, 16}, 5), (Bytes{0x10, 0x3F}));
    // A count of -1 is written as 0 and takes one cell, leaving 31. That is stored as 63 in 6
    // bits: 63 << 9 is 0x7E00.
    EXPECT_EQ(writeNCount({-1, 31}, 5), (Bytes{0x00, 0x7E}));
    // The first zero count is written as 1 and is followed by two-bit repeat flags: 3 for three
    // more zeros and then 1 for the last. The count 32 follows as 63 in 6 bits: 1 << 4 | 3 << 9 |
    // 1 << 11 | 63 << 13 is 0x7EE10.
    EXPECT_EQ(writeNCount({0, 0, 0, 0, 0, 32}, 5), (Bytes{0x10, 0xEE, 0x07}));
}

TEST(FrameWriter, SequencesSectionMatchesTheFormatExample) {
    FrameBuilder fb;
    CompressedBlock b;
    b.literals = toBytes("abcde");
    b.seqs = {{5, dist(3), 6}};
    b.seq.ll = b.seq.of = b.seq.ml = rleTable();
    Bytes decoded;
    Bytes body = fb.encodeBody(b, &decoded);
    // 0x28 is 5 << 3, five raw literals. 0x01 counts the sequences, 0x54 selects RLE for three
    // tables, and 5, 2 and 3 are their codes. Offset 3 is stored as 3 + 3 = 6, code 2 with two
    // extra bits of value 2; the end mark above them makes binary 110, the final 0x06.
    EXPECT_EQ(body, (Bytes{0x28, 'a', 'b', 'c', 'd', 'e', 0x01, 0x54, 0x05, 0x02, 0x03, 0x06}));
    EXPECT_EQ(decoded, toBytes("abcdecdecde"));
    // A new distance goes to the front and drops the oldest entry, so the starting {1, 4, 8}
    // becomes {3, 1, 4}.
    EXPECT_EQ(fb.reps()[0], 3u);
    EXPECT_EQ(fb.reps()[1], 1u);
    EXPECT_EQ(fb.reps()[2], 4u);
}

TEST(FrameWriter, CodesFollowTheBaselineTables) {
    // Lengths up to 15 have their own code; from 16 on a code covers a range, as 16 and 17 share
    // code 16. Code 35 spans 65536 to 131071 with 16 extra bits. Match lengths start at 3, hence
    // mlCode(3) is 0.
    EXPECT_EQ(llCode(15), 15u);
    EXPECT_EQ(llCode(16), 16u);
    EXPECT_EQ(llCode(17), 16u);
    EXPECT_EQ(llCode(65536), 35u);
    EXPECT_EQ(llCode(131071), 35u);
    EXPECT_EQ(mlCode(3), 0u);
    EXPECT_EQ(mlCode(34), 31u);
    EXPECT_EQ(mlCode(35), 32u);
    EXPECT_EQ(mlCode(65539), 52u);
    // The code is the position of the top bit of distance + 3: 1 + 3 = 4 and 4 + 3 = 7 give 2, 5 +
    // 3 = 8 gives 3, and 2^24 - 3 gives exactly 24.
    EXPECT_EQ(ofCodeForDistance(1), 2u);
    EXPECT_EQ(ofCodeForDistance(4), 2u);
    EXPECT_EQ(ofCodeForDistance(5), 3u);
    EXPECT_EQ(ofCodeForDistance((1u << 24) - 3), 24u);
}

/* ---------- valid frames ---------- */

// Frames whose expected content is written out by hand, not taken from the writer's model.
TEST(DecodeFrames, ExactOutputs) {
    // One sequence, all tables RLE: literals abcde, offset 3, match 6.
    Bytes example = {0x28, 0xB5, 0x2F, 0xFD, 0x00, 0x00};
    append(example, blockHeader(true, kCompressedBlock, 12));
    append(example, {0x28, 'a', 'b', 'c', 'd', 'e', 0x01, 0x54, 0x05, 0x02, 0x03, 0x06});
    EXPECT_TRUE(decodesTo(example, toBytes("abcdecdecde")));

    FrameBuilder overlap3;
    CompressedBlock abc;
    abc.literals = toBytes("abc");
    // The match is longer than its distance, so it reads bytes it has itself just written. Three
    // literals and eleven copied bytes make 14.
    abc.seqs = {{3, dist(3), 11}};
    overlap3.compressed(abc, true);
    EXPECT_TRUE(decodesTo(overlap3.finish(), toBytes("abcabcabcabcab")));

    FrameBuilder run;
    CompressedBlock x;
    x.literals = toBytes("XY");
    // One literal and 20 copies of it make 21 X; the second literal belongs to no sequence and
    // follows the match.
    x.seqs = {{1, dist(1), 20}};
    run.compressed(x, true);
    EXPECT_TRUE(decodesTo(run.finish(), toBytes("XXXXXXXXXXXXXXXXXXXXXY")));

    // From the dictionary's last four bytes on into the output just written.
    Dictionary digits = Dictionary::raw(toBytes("0123456789"));
    FrameBuilder join({}, &digits);
    CompressedBlock j;
    // At output position 0 a distance of 4 starts at the dictionary's 6 and after four bytes
    // continues in the output, giving 67896789. The second sequence has no literals, so code 0
    // means the second repeat offset, still 1, and adds 999.
    j.seqs = {{0, dist(4), 8}, {0, repCode0(), 3}};  // then rep1, which is 1
    j.literals = toBytes("!");
    join.compressed(j, true);
    DecodeOptions o;
    o.dict = &digits.bytes;
    EXPECT_TRUE(decodesTo(join.finish(), toBytes("67896789999!"), o));
}

TEST(DecodeFrames, EmptyFrames) {
    Bytes plain = {0x28, 0xB5, 0x2F, 0xFD, 0x00, 0x00, 0x01, 0x00, 0x00};
    // Descriptor 0x04 sets the checksum flag. The checksum of no bytes must still be present and
    // correct, so it is appended after the empty last block.
    Bytes withChecksum = {0x28, 0xB5, 0x2F, 0xFD, 0x04, 0x00, 0x01, 0x00, 0x00};
    putLE(withChecksum, checksumOf({}), 4);
    Bytes singleSegment = {0x28, 0xB5, 0x2F, 0xFD, 0x20, 0x00, 0x01, 0x00, 0x00};
    FrameBuilder compressedEmpty(FrameHeaderLayout{.fcsBytes = 4, .checksum = true});
    // With zero literals the body is the literals header, the repeated byte and a zero sequence
    // count: three bytes. A two-byte compressed body is among the error cases further down, which
    // is also why the other frame uses a 2-byte raw header.
    compressedEmpty.compressed(litsOnly({}, rleLits(0, 'q')), true);
    FrameBuilder emptyBlocks(FrameHeaderLayout{.windowLog = 10});
    emptyBlocks.raw({}).compressed(litsOnly({}, rawLits(2))).raw({}).emptyLast();
    for (const Bytes& f : {plain, withChecksum, singleSegment, compressedEmpty.finish(), emptyBlocks.finish()})
        EXPECT_TRUE(decodesTo(f, {}));
}

TEST(DecodeFrames, BlockTypes) {
    const Bytes data = randomBytes(131072, 7);
    std::vector<FrameCase> cases;
    {
        FrameBuilder fb;
        fb.raw(toBytes("hello, frame"), true);
        cases.push_back({"one raw block", fb.finish(), fb.content()});
    }
    {
        FrameBuilder fb(FrameHeaderLayout{.checksum = true});
        fb.rle('x', 1000, true);
        cases.push_back({"one RLE block", fb.finish(), fb.content()});
    }
    {
        FrameBuilder fb(FrameHeaderLayout{.fcsBytes = 4, .checksum = true});
        // 131072 bytes is the largest block. The raw block holds that much, while the RLE block
        // reaches it from one stored byte, and the compressed block below from a few, so output
        // size and stored size are tested apart.
        fb.raw(data, false).rle(0xAB, 131072, false).compressed(litsOnly({}, rleLits(3, 'z')), false);
        CompressedBlock full = litsOnly(Bytes(131072, 'z'), rleLits());
        fb.compressed(full, true);
        cases.push_back({"blocks of the largest size", fb.finish(), fb.content()});
    }
    {
        FrameBuilder fb(FrameHeaderLayout{.windowLog = 10});
        // Forty one-byte blocks make the decoder go through its header and body states again and
        // again within one small window.
        for (int i = 0; i < 40; i++) fb.raw({(uint8_t)i});
        fb.raw({}).rle('r', 1).compressed(litsOnly(toBytes("lit"))).emptyLast();
        cases.push_back({"many tiny blocks then an empty last block", fb.finish(), fb.content()});
    }
    {
        FrameBuilder fb(FrameHeaderLayout{.checksum = true});
        // The first match reaches back 400 bytes into the raw block. The second has no literals,
        // so its code 0 picks the second repeat offset, 1, and repeats the last byte 20 times.
        fb.raw(slice(data, 0, 500)).compressed(withSeqs({{3, dist(400), 50}, {0, repCode0(), 20}}, 4, 3))
            .rle(0, 3).raw(slice(data, 500, 9), true);
        cases.push_back({"raw, compressed, RLE and raw", fb.finish(), fb.content()});
    }
    for (const FrameCase& c : cases) EXPECT_TRUE(decodesTo(c.frame, c.expected)) << c.name;
}

TEST(DecodeFrames, FrameHeaderFieldWidths) {
    const Bytes data = randomBytes(70000, 11);
    struct HeaderCase {
        std::string name;
        FrameHeaderLayout layout;
        size_t size;
        // Content bytes per raw block, no larger than the window allows. For window log 10 with
        // mantissa 7 that is 1024 + 7 * 128 = 1920, and for log 11 with mantissa 3 it is 2048 + 3
        // * 256 = 2816.
        size_t blockSize;
    };
    // The sizes sit on the limits of the size field: one byte ends at 255, and the two-byte form
    // stores the size minus 256, so 256 is its smallest value and 65791 its largest.
    const HeaderCase cases[] = {
        {"no content size, window 1 KiB", {.windowLog = 10}, 3000, 1024},
        {"single segment, 1-byte size", {.singleSegment = true, .checksum = true}, 200, 200},
        {"single segment, 1-byte size 255", {.singleSegment = true}, 255, 255},
        {"single segment, 2-byte size 256", {.singleSegment = true, .fcsBytes = 2}, 256, 256},
        {"single segment, 2-byte size 65791", {.singleSegment = true, .fcsBytes = 2, .checksum = true}, 65791, 65791},
        {"single segment, 4-byte size", {.singleSegment = true, .fcsBytes = 4}, 70000, 70000},
        {"single segment, 8-byte size", {.singleSegment = true, .fcsBytes = 8, .checksum = true}, 70000, 70000},
        {"window and 2-byte size", {.windowLog = 12, .fcsBytes = 2}, 9000, 4096},
        {"window and 4-byte size", {.windowLog = 16, .fcsBytes = 4, .checksum = true}, 70000, 65536},
        {"window and 8-byte size", {.fcsBytes = 8}, 70000, 70000},
        {"window mantissa 7", {.windowLog = 10, .windowMantissa = 7, .fcsBytes = 4}, 5000, 1920},
        {"window mantissa 3 at log 11", {.windowLog = 11, .windowMantissa = 3, .checksum = true}, 5000, 2816},
        {"unused descriptor bit", {.fcsBytes = 2, .checksum = true, .unusedBit = true}, 1000, 1000},
        {"single segment with unused bit", {.singleSegment = true, .unusedBit = true}, 10, 10},
    };
    for (const HeaderCase& c : cases) {
        FrameBuilder fb(c.layout);
        // The block that reaches the end is flagged as last. With 3000 bytes in blocks of 1024
        // that is the one at 2048, which holds 952 bytes.
        for (size_t pos = 0; pos < c.size; pos += c.blockSize)
            fb.raw(slice(data, pos, std::min(c.blockSize, c.size - pos)), pos + c.blockSize >= c.size);
        EXPECT_TRUE(decodesTo(fb.finish(), slice(data, 0, c.size), {}, c.size < 20000)) << c.name;
    }
}

TEST(DecodeFrames, LiteralsForms) {
    const Bytes prose = text(100000, 5);
    const Bytes binary = randomBytes(100000, 6);
    // Weights of a 12-bit code: symbol k has weight 12 - k (k < 11), symbols 11 and 12 weight 1.
    std::vector<uint8_t> w12 = {12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 1};
    // Each of the 13 symbols occurs three times so that the 12-bit codes are really decoded; 200
    // more literals with codes of 1 to 3 bits follow. The weights fill the code exactly: 2048 +
    // 1024 + ... + 1 + 1 = 4096.
    Bytes lits12;
    for (int r = 0; r < 3; r++)
        for (uint8_t s = 0; s <= 12; s++) lits12.push_back(s);
    for (int i = 0; i < 200; i++) lits12.push_back((uint8_t)(i % 3));
    // The weights are given explicitly, so the code lengths do not depend on how often the symbols
    // occur in these literals.
    LiteralsLayout huf12 = huf(4);
    huf12.weights = w12;
    LiteralsLayout huf12one = huf(1);
    huf12one.weights = w12;

    struct LitCase {
        std::string name;
        Bytes lits;
        LiteralsLayout layout;
    };
    // Raw and RLE headers hold 5, 12 or 20 bits of size, hence the cases at 31, 32, 4095 and 4096.
    // Four streams split the literals into three parts of (n + 3) / 4 and a rest: 3 and 6 leave
    // the fourth stream empty, and 13 splits into 4, 4, 4 and 1.
    const LitCase cases[] = {
        {"raw, 1-byte header, 31", slice(binary, 0, 31), rawLits()},
        {"raw, 2-byte header, 32", slice(binary, 0, 32), rawLits()},
        {"raw, 2-byte header, 4095", slice(binary, 0, 4095), rawLits()},
        {"raw, 3-byte header, 4096", slice(binary, 0, 4096), rawLits()},
        {"raw, 3-byte header for 5", slice(binary, 0, 5), rawLits(3)},
        {"raw, 2-byte header for 0", {}, rawLits(2)},
        {"raw, over 64 KiB", slice(binary, 0, 100000), rawLits()},
        {"RLE, 1-byte header", Bytes(31, 'a'), rleLits()},
        {"RLE, 2-byte header", Bytes(4095, 'b'), rleLits()},
        {"RLE, 3-byte header", Bytes(100000, 'c'), rleLits()},
        {"RLE, 3-byte header for 1", Bytes(1, 'd'), rleLits(3)},
        {"Huffman, 1 stream, direct weights", slice(prose, 0, 700), huf(1, HufDesc::Direct)},
        {"Huffman, 1 stream, FSE weights", slice(prose, 0, 900), huf(1, HufDesc::Fse)},
        {"Huffman, 1 stream, two symbols", Bytes{'a', 'b', 'b', 'a', 'a', 'a', 'b'}, huf(1)},
        {"Huffman, 1 stream, one literal", Bytes{'z'}, huf(1)},
        {"Huffman, 1 stream, 12-bit code", lits12, huf12one},
        {"Huffman, 4 streams, direct weights", slice(prose, 0, 1000), huf(4, HufDesc::Direct)},
        {"Huffman, 4 streams, FSE weights log 6", slice(prose, 0, 1000), huf(4, HufDesc::Fse, 0, 6)},
        {"Huffman, 4 streams, FSE weights log 5", slice(prose, 0, 1000), huf(4, HufDesc::Fse, 0, 5)},
        {"Huffman, 4 streams, 256 symbols", slice(binary, 0, 1000), huf(4)},
        {"Huffman, 4 streams, 4-byte header", slice(prose, 0, 12000), huf(4)},
        {"Huffman, 4 streams, 5-byte header", slice(prose, 0, 40000), huf(4)},
        {"Huffman, 4 streams, 5-byte header for 100", slice(prose, 0, 100), huf(4, HufDesc::Auto, 5)},
        {"Huffman, 4 streams, 4-byte header for 100", slice(prose, 0, 100), huf(4, HufDesc::Auto, 4)},
        {"Huffman, 4 streams, over 64 KiB of 256 symbols", slice(binary, 0, 100000), huf(4)},
        {"Huffman, 4 streams, 12-bit code", lits12, huf12},
        {"Huffman, 4 streams, 3 literals", slice(prose, 0, 3), huf(4)},
        {"Huffman, 4 streams, 4 literals", slice(prose, 0, 4), huf(4)},
        {"Huffman, 4 streams, 6 literals", slice(prose, 0, 6), huf(4)},
        {"Huffman, 4 streams, 7 literals", slice(prose, 0, 7), huf(4)},
        {"Huffman, 4 streams, 13 literals", slice(prose, 0, 13), huf(4)},
    };
    for (const LitCase& c : cases) {
        FrameBuilder fb(FrameHeaderLayout{.fcsBytes = 4, .checksum = true});
        fb.compressed(litsOnly(c.lits, c.layout), true);
        EXPECT_TRUE(decodesTo(fb.finish(), c.lits, {}, c.lits.size() < 20000)) << c.name;
    }
}

TEST(DecodeFrames, TreelessLiteralsReuseTheTableInUse) {
    const Bytes prose = text(30000, 9);
    // Both stream counts are used with one table: 5 - streams turns 1 into 4 and 4 into 1. The raw
    // block must not drop the table. The later huf(4) block replaces it, so the final treeless
    // block has to use the new one.
    for (int streams : {1, 4}) {
        FrameBuilder fb(FrameHeaderLayout{.checksum = true});
        fb.compressed(litsOnly(slice(prose, 0, 900), huf(4)))
            .compressed(litsOnly(slice(prose, 1000, 800), treeless(streams)))
            .raw(toBytes("raw in between"))
            .compressed(withSeqs({{10, dist(30), 40}, {5, repCode1(0), 9}}, 20, 4, {}, treeless(streams)))
            .compressed(litsOnly(slice(prose, 2000, 1000), treeless(5 - streams)))
            .compressed(litsOnly(slice(prose, 3000, 20000), huf(4, HufDesc::Fse)))
            .compressed(litsOnly(slice(prose, 5000, 700), treeless(streams)), true);
        ASSERT_TRUE(fb.valid());
        EXPECT_TRUE(decodesTo(fb.finish(), fb.content())) << streams << " streams";
    }
}

// Sequences cycling through fixed value lists, so that any 20 of them use
// every code of the lists (a table built from one block serves the next);
// codes of type `fixedType` stay on one code so that an RLE table carries them.
// Distances reach up to 1400 bytes back.
std::vector<Sequence> planSequences(uint32_t seed, int n, int fixedType) {
    // The three lists are walked with different strides. 2 shares no factor with the 9 match
    // lengths and 3 none with the 10 offsets, so each list is visited completely before it repeats
    // within a group of ten.
    static const uint32_t lls[] = {0, 1, 2, 3, 5, 8, 13, 17, 20, 30};
    static const uint32_t mls[] = {3, 4, 5, 6, 9, 17, 40, 200, 259};
    static const Offset offs[] = {dist(1),   dist(2),   dist(7),    dist(20),   dist(100),
                                  dist(700), dist(1400), repCode0(), repCode1(0), repCode1(1)};
    std::vector<Sequence> seqs;
    for (int i = 0; i < n; i++) {
        const size_t k = (size_t)i + seed;
        // The fixed values stay on one code: literal length 3, match length 4, and distances 5 to
        // 12, which plus 3 give 8 to 15 and so offset code 3.
        uint32_t ll = fixedType == kLL ? 3 : lls[k % 10];
        uint32_t ml = fixedType == kML ? 4 : mls[(2 * k) % 9];
        // k / 10 shifts the offsets by one after each ten sequences. Without it an offset would
        // meet the same literal length each time, since both lists have ten entries.
        Offset off = fixedType == kOF ? dist(5 + (uint32_t)(k % 8)) : offs[(3 * k + k / 10) % 10];
        seqs.push_back({ll, off, ml});
    }
    return seqs;
}

TEST(DecodeFrames, EverySequenceTableModeForEveryCode) {
    // Long enough for the 1400-byte distance from the first compressed block on.
    const Bytes history = randomBytes(2000, 21);
    const TableMode modes[] = {TableMode::Predefined, TableMode::Rle, TableMode::Fse, TableMode::Repeat};
    const char* typeNames[] = {"literal lengths", "offsets", "match lengths"};
    const char* modeNames[] = {"predefined", "RLE", "FSE", "repeat"};
    for (int t = 0; t < 3; t++)
        for (TableMode m : modes) {
            // An RLE table carries a single code, so the tested type is held on one code in all
            // three blocks. -1 matches no type and leaves every list in use.
            const int fixed = m == TableMode::Rle ? t : -1;
            FrameBuilder fb(FrameHeaderLayout{.fcsBytes = 4, .checksum = true});
            fb.raw(history);
            SequencesLayout first;
            // The first block writes FSE tables for all three types, so that Repeat in the second
            // block has a table to refer to.
            first.ll = first.of = first.ml = fseTable();
            fb.compressed(withSeqs(planSequences(100 + t, 30, fixed), 5, 1, first));
            SequencesLayout second;  // the others predefined
            // Lets t pick the field to change. The order has to agree with typeNames and with the
            // values planSequences compares fixedType with.
            TableLayout* mine[3] = {&second.ll, &second.of, &second.ml};
            mine[t]->mode = m;
            fb.compressed(withSeqs(planSequences(200 + t, 25, fixed), 0, 2, second, huf(4)));
            SequencesLayout third;  // everything repeated
            // Repeats whatever the second block left in use, so a predefined, RLE, FSE or already
            // repeated table must each be kept for the following block.
            third.ll = third.of = third.ml = repeatTable();
            fb.compressed(withSeqs(planSequences(300 + t, 40, fixed), 7, 3, third), true);
            ASSERT_TRUE(fb.valid());
            EXPECT_TRUE(decodesTo(fb.finish(), fb.content(), {}, false))
                << typeNames[t] << " " << modeNames[(int)m];
        }
}

TEST(DecodeFrames, SequenceTableShapes) {
    const Bytes history = randomBytes(3000, 22);
    struct ShapeCase {
        std::string name;
        SequencesLayout layout;
        std::vector<Sequence> seqs;
    };
    std::vector<ShapeCase> cases;
    {
        SequencesLayout s;
        s.ll = s.of = s.ml = rleTable();
        // Plus 3 the distances are 103, 104 and 127, all within 64 to 127, so one offset code, 6,
        // serves the three and they differ in their extra bits alone.
        cases.push_back({"all RLE", s, {{4, dist(100), 7}, {4, dist(101), 7}, {4, dist(124), 7}}});
    }
    {
        SequencesLayout s;
        // 9 for both length tables and 8 for offsets are the largest logs the format allows, which
        // fills the decoding tables completely.
        s.ll = fseTable(9);
        s.of = fseTable(8);
        s.ml = fseTable(9);
        cases.push_back({"largest table logs", s, planSequences(5, 120, -1)});
    }
    {
        SequencesLayout s;
        s.ll = fseTable(7, true);
        s.of = fseTable(6, true);
        s.ml = fseTable(8, true);
        std::vector<Sequence> seqs = planSequences(6, 300, -1);
        seqs.push_back({2000, dist(2900), 3000});  // rare codes get count -1
        cases.push_back({"low-probability counts", s, seqs});
    }
    {
        SequencesLayout s;
        s.ll = s.of = s.ml = fseTable(5);
        std::vector<Sequence> seqs;
        // Even turns use 2500 literals and a match of 70, odd turns 0 and 3. Literal length codes
        // are then 0 and 30 with 29 zero counts between them, and match length codes 0 and 40 with
        // 39 between.
        for (int i = 0; i < 60; i++) seqs.push_back({i % 2 ? 0u : 2500u, dist(7), i % 2 ? 3u : 70u});
        cases.push_back({"zero runs of 24 and more in the count headers", s, seqs});
    }
    {
        SequencesLayout s;
        s.ll = s.of = s.ml = fseTable(6);
        // Identical sequences under FSE mode put the whole table on one code, a shape usually
        // written as RLE but still decodable.
        std::vector<Sequence> seqs(20, Sequence{1, dist(9), 5});
        cases.push_back({"one code per table", s, seqs});
    }
    {
        SequencesLayout s;
        s.ll = rleTable();
        s.of = predefinedTable();
        s.ml = fseTable(5);
        cases.push_back({"short tail", s, {{1, dist(3), 3}, {1, dist(600), 4}}});
    }
    {
        SequencesLayout s;
        // Sets the two low bits of the mode byte. The frame must decode as if they were clear.
        s.reservedModeBits = 3;
        cases.push_back({"reserved mode bits", s, planSequences(7, 10, -1)});
    }
    {
        SequencesLayout s;
        // The counts add up to the table size: 20 * 1 + 12 = 32, then 16 + 16 + 32 = 64, and 1 +
        // 62 + 1 = 64 with -1 taking one cell. The sequences below stay on codes with a count:
        // lengths 24 to 27 share code 20, and distances from 5000 have code 12.
        s.ll = fseTableWith({1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 12}, 5);
        s.of = fseTableWith({16, 16, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 32}, 6);
        s.ml = fseTableWith({-1, 62, -1}, 6);
        std::vector<Sequence> seqs;
        for (int i = 0; i < 50; i++)
            seqs.push_back({(uint32_t)(i % 21 == 20 ? 24 + i % 4 : i % 20), i % 3 ? dist(5000 + i) : repCode0(),
                            (uint32_t)(3 + (i % 5 == 0 ? 0 : i % 7 == 0 ? 2 : 1))});
        cases.push_back({"given distributions", s, seqs});
    }
    for (const ShapeCase& c : cases) {
        FrameBuilder fb(FrameHeaderLayout{.checksum = true});
        // Together 11000 bytes of history, enough for the given distributions' distances of up to
        // 5049.
        fb.raw(history).raw(randomBytes(8000, 23));
        fb.compressed(withSeqs(c.seqs, 3, 4, c.layout), true);
        ASSERT_TRUE(fb.valid()) << c.name;
        EXPECT_TRUE(decodesTo(fb.finish(), fb.content(), {}, false)) << c.name;
    }
}

TEST(DecodeFrames, SequenceCountForms) {
    struct CountCase {
        size_t count;
        int bytes;
    };
    // One byte counts up to 127 and two bytes up to 0x7EFF; from 0x7F00 on three are needed. The
    // pair {5, 2} forces a longer form than the count requires.
    const CountCase cases[] = {{1, 1}, {127, 1}, {128, 2}, {5, 2}, {0x7EFF, 2}, {0x7F00, 3}, {0x7F00 + 300, 3}};
    for (const CountCase& c : cases) {
        std::vector<Sequence> seqs;
        // One literal in total and matches of 3 keep even 32812 sequences at about 98 KiB, below
        // the 128 KiB a block may produce.
        for (size_t i = 0; i < c.count; i++)
            seqs.push_back({i == 0 ? 1u : 0u, i % 2 ? repCode0() : dist(1 + i % 3), 3});
        SequencesLayout s;
        s.countBytes = c.bytes;
        s.ll = fseTable();
        s.of = fseTable();
        // All match lengths are 3, so a single code is enough for this table.
        s.ml = rleTable();
        FrameBuilder fb(FrameHeaderLayout{.fcsBytes = 4});
        fb.raw(toBytes("0123456789")).compressed(withSeqs(seqs, 2, 5, s), true);
        ASSERT_TRUE(fb.valid());
        EXPECT_TRUE(decodesTo(fb.finish(), fb.content(), {}, c.count < 1000)) << c.count;
    }
}

// Each case: the first sequence's offset form, the offset it must use and
// the repeat offsets after it, checked through three later sequences that
// read rep0, rep1 and rep2 back.
TEST(DecodeFrames, RepeatOffsetRules) {
    struct RepCase {
        const char* name;
        bool primed;  // reps {2, 11, 6} instead of {1, 4, 8}
        uint32_t litLength;
        Offset offset;
        uint32_t used;
        uint32_t after[3];
    };
    // After a literal, code 0 means rep0 and code 1 means rep1 or rep2 by its bit. With no literal
    // the choice moves on by one, to rep1, rep2 and rep0 - 1. The offset used goes to the front.
    // For {2, 11, 6} the last form gives 2 - 1 = 1 and {1, 2, 11}; for rep0 = 1 the result 0 is
    // replaced by 1.
    const RepCase cases[] = {
        {"code 0", false, 1, repCode0(), 1, {1, 4, 8}},
        {"code 0 after no literal", false, 0, repCode0(), 4, {4, 1, 8}},
        {"code 1 bit 0", false, 1, repCode1(0), 4, {4, 1, 8}},
        {"code 1 bit 1", false, 1, repCode1(1), 8, {8, 1, 4}},
        {"code 1 bit 0 after no literal", false, 0, repCode1(0), 8, {8, 1, 4}},
        {"code 1 bit 1 after no literal, rep0 1", false, 0, repCode1(1), 1, {1, 1, 4}},
        {"distance", false, 1, dist(5), 5, {5, 1, 4}},
        {"primed code 1 bit 1 after no literal", true, 0, repCode1(1), 1, {1, 2, 11}},
        {"primed code 0 after no literal", true, 0, repCode0(), 11, {11, 2, 6}},
        {"primed code 1 bit 1", true, 1, repCode1(1), 6, {6, 2, 11}},
        {"primed code 1 bit 0 after no literal", true, 0, repCode1(0), 6, {6, 2, 11}},
        {"primed code 0", true, 2, repCode0(), 2, {2, 11, 6}},
        {"primed distance equal to rep0", true, 1, dist(2), 2, {2, 2, 11}},
    };
    const Bytes history = toBytes("ABCDEFGHIJKLMNOPQRSTUVWXYZ012345");
    for (const RepCase& c : cases) {
        std::vector<Sequence> seqs;
        std::vector<uint32_t> offsets;
        if (c.primed) {
            // The newest distance ends up in front, so 6, 11, 2 leave {2, 11, 6}.
            seqs = {{1, dist(6), 3}, {1, dist(11), 3}, {1, dist(2), 3}};
            offsets = {6, 11, 2};
        }
        seqs.push_back({c.litLength, c.offset, 4});
        offsets.push_back(c.used);
        seqs.push_back({1, repCode0(), 3});  // uses rep0, changes nothing
        seqs.push_back({1, repCode1(0), 3});  // uses rep1: {rep1, rep0, rep2}
        // The sequence before has swapped the first two entries and left the third alone, so bit 1
        // still reads the original rep2. One literal in each of the three probes keeps the shifted
        // meaning out.
        seqs.push_back({1, repCode1(1), 3});  // uses rep2
        offsets.insert(offsets.end(), {c.after[0], c.after[1], c.after[2]});
        CompressedBlock b;
        // The literals are a, b, c and so on, distinct from each other and from the history, so a
        // wrong offset shows up as a wrong letter.
        for (const Sequence& s : seqs)
            for (uint32_t k = 0; k < s.litLength; k++) b.literals.push_back((uint8_t)('a' + b.literals.size()));
        b.literals.push_back('!');
        b.seqs = seqs;
        // The expected content, copied byte by byte with the offsets above.
        Bytes want = history;
        size_t lp = 0;
        for (size_t i = 0; i < seqs.size(); i++) {
            for (uint32_t k = 0; k < seqs[i].litLength; k++) want.push_back(b.literals[lp++]);
            // want grows with each byte, so the source index moves along and overlapping matches
            // repeat as they should.
            for (uint32_t k = 0; k < seqs[i].matchLength; k++) want.push_back(want[want.size() - offsets[i]]);
        }
        want.push_back('!');
        FrameBuilder fb(FrameHeaderLayout{.checksum = true});
        fb.raw(history).compressed(b, true);
        // Checks the writer's own prediction against the hand copy. Other tests trust that
        // prediction as the expected output.
        EXPECT_EQ(fb.content(), want) << c.name << " (writer model)";
        EXPECT_TRUE(decodesTo(fb.finish(), want)) << c.name;
    }
}

TEST(DecodeFrames, RepeatOffsetsCarryAcrossBlocks) {
    // The first block leaves {140, 77, 300}, and raw and RLE blocks must not change it. The second
    // then uses 77, 300, 77 and 77 - 1 = 76, so the single sequence of the third block copies from
    // 76 bytes back. An entry lost at any block border changes the output.
    FrameBuilder fb(FrameHeaderLayout{.fcsBytes = 2});
    fb.raw(randomBytes(500, 1))
        .compressed(withSeqs({{2, dist(300), 10}, {2, dist(77), 10}, {3, dist(140), 5}}, 0, 1))
        .raw(toBytes("between"))
        .rle('-', 4)
        .compressed(withSeqs({{0, repCode0(), 6}, {1, repCode1(1), 6}, {2, repCode1(0), 8}, {0, repCode1(1), 5}}, 1, 2))
        .compressed(withSeqs({{4, repCode0(), 7}}, 0, 3), true);
    ASSERT_TRUE(fb.valid());
    EXPECT_TRUE(decodesTo(fb.finish(), fb.content()));
}

TEST(DecodeFrames, MatchesAndLongLengths) {
    const Bytes data = randomBytes(60000, 31);
    std::vector<FrameCase> cases;
    {
        FrameBuilder fb;
        // Six of the seven matches are longer than their distance, so the source runs into bytes
        // the same match writes. The third, 3 bytes at distance 5, does not overlap.
        fb.compressed(withSeqs({{1, dist(1), 20}, {3, dist(3), 11}, {5, dist(5), 3}, {8, dist(8), 17},
                                {15, dist(15), 40}, {16, dist(16), 33}, {2, dist(40), 64}},
                               2, 7),
                      true);
        cases.push_back({"overlapping short distances", fb.finish(), fb.content()});
    }
    {
        FrameBuilder fb(FrameHeaderLayout{.fcsBytes = 4});
        // 70536 is 65536 + 5000: code 35 with 5000 in its extra bits. The distance 70000 lies just
        // inside the literals copied before it, and the block produces 130536 bytes, under the
        // limit of 131072.
        fb.compressed(withSeqs({{70536, dist(70000), 60000}}, 0, 8), true);
        cases.push_back({"literal length code 35, over 64 KiB of literals", fb.finish(), fb.content()});
    }
    {
        FrameBuilder fb(FrameHeaderLayout{.windowLog = 18, .checksum = true});
        // A match of 100000 lies above 65539 and so takes code 52 with 16 extra bits. Distance
        // 40000 needs 15 more, which makes 31 bits for one sequence. The last block totals 131071
        // bytes, one below the limit.
        fb.raw(data).compressed(withSeqs({{10, dist(1), 100000}}, 0, 9))
            .compressed(withSeqs({{0, dist(40000), 100000}, {1, repCode0(), 131071 - 100001 - 1}}, 1, 10), true);
        cases.push_back({"match length code 52 and extra bits over 30", fb.finish(), fb.content()});
    }
    {
        FrameBuilder fb(FrameHeaderLayout{.fcsBytes = 4, .checksum = true});
        std::vector<Sequence> seqs;
        // 100 * 700 literals plus 100 trailing ones exceed 64 KiB, and the distances climb to
        // 49501 within the 60000 bytes of raw history.
        for (int i = 0; i < 100; i++) seqs.push_back({700, dist(1 + (uint32_t)i * 500), 40});
        CompressedBlock b = withSeqs(seqs, 100, 11, {}, huf(4));
        fb.raw(data).compressed(b, true);
        cases.push_back({"Huffman literals over 64 KiB with sequences", fb.finish(), fb.content()});
    }
    {
        FrameBuilder fb(FrameHeaderLayout{.fcsBytes = 4});
        std::vector<Sequence> seqs;
        for (int i = 0; i < 20; i++) seqs.push_back({5000, dist(3 + (uint32_t)i), 10});
        fb.compressed(withSeqs(seqs, 100, 12), true);
        cases.push_back({"raw literals over 64 KiB with short sequences", fb.finish(), fb.content()});
    }
    for (const FrameCase& c : cases) EXPECT_TRUE(decodesTo(c.frame, c.expected, {}, c.expected.size() < 1000)) << c.name;
}

/* ---------- dictionaries ---------- */

struct DictFixture {
    Dictionary dict;
    std::vector<Sequence> firstSeqs;
};

// A formatted dictionary whose sequence tables fit the first block's codes.
DictFixture makeFormattedDict(uint32_t id, const uint32_t reps[3]) {
    DictFixture f;
    const Bytes content = text(3000, 77);
    // Distances: into the content, across the join, into the header.
    f.firstSeqs = {{6, repCode0(), 8},       {4, dist(3000), 20},  {2, dist(40), 60},
                   {3, repCode1(0), 5},      {0, repCode1(1), 9},  {5, dist(2990), 30},
                   {1, dist(3100), 12},      {7, dist(25), 4}};
    // The lengths are the numbers of codes: 36 literal length, 32 offset and 53 match length
    // codes.
    std::vector<uint32_t> hist[3] = {std::vector<uint32_t>(36), std::vector<uint32_t>(32), std::vector<uint32_t>(53)};
    for (const Sequence& s : f.firstSeqs) {
        hist[kLL][llCode(s.litLength)]++;
        hist[kML][mlCode(s.matchLength)]++;
        // Repeat offsets occupy codes 0 and 1. They have to be counted along with real distances,
        // or the table would have no cell for them and the block could not be encoded with it.
        unsigned oc = s.offset.kind == OffKind::Distance ? ofCodeForDistance(s.offset.distance)
                      : s.offset.kind == OffKind::Code0  ? 0
                                                         : 1;
        hist[kOF][oc]++;
    }
    NormTable ll{normalizeCounts(hist[kLL], 7, true), 7};
    NormTable of{normalizeCounts(hist[kOF], 6), 6};
    NormTable ml{normalizeCounts(hist[kML], 8), 8};
    // Offsets, match lengths and literal lengths are passed in this order, unlike the order used
    // for SequencesLayout.
    f.dict = Dictionary::formattedWith(id, content, {}, of, ml, ll, reps);
    return f;
}

TEST(DecodeDictionaries, FormattedDictionaryTablesRepsAndContent) {
    // Different from the starting values {1, 4, 8}, so a decoder that ignores the dictionary's
    // repeat offsets produces other bytes.
    const uint32_t reps[3] = {5, 17, 100};
    struct IdCase {
        unsigned bytes;
        uint32_t id;
    };
    for (IdCase idc : {IdCase{1, 200}, IdCase{2, 0x1234}, IdCase{4, 0x12345678}, IdCase{4, 0}, IdCase{0, 0}}) {
        // An id of 0 in the frame means that it names no dictionary. The dictionary then keeps a
        // real id and must still be used, both with a 4-byte field of zero and with no field.
        DictFixture f = makeFormattedDict(idc.id ? idc.id : 0x12345678, reps);
        FrameBuilder fb(FrameHeaderLayout{.dictIdBytes = idc.bytes, .dictId = idc.id, .fcsBytes = 4, .checksum = true},
                        &f.dict);
        SequencesLayout rep;
        rep.ll = rep.of = rep.ml = repeatTable();
        // The very first block writes no table of its own: Huffman and all three sequence tables
        // come from the dictionary. The next block goes on with the Huffman table but predefined
        // sequence tables, and the third brings new ones.
        CompressedBlock first = withSeqs(f.firstSeqs, 3, 40, rep, treeless(4));
        fb.compressed(first);
        fb.compressed(withSeqs({{3, dist(3000), 40}, {2, repCode0(), 10}}, 5, 41, {}, treeless(1)));
        fb.compressed(withSeqs(planSequences(9, 30, -1), 10, 42, SequencesLayout{fseTable(), fseTable(), fseTable()}, huf(4)),
                      true);
        ASSERT_TRUE(fb.valid());
        DecodeOptions o;
        o.dict = &f.dict.bytes;
        EXPECT_TRUE(decodesTo(fb.finish(), fb.content(), o)) << "id field " << idc.bytes << " id " << idc.id;
    }
}

TEST(DecodeDictionaries, MatchesReachEveryPartOfTheDictionary) {
    const uint32_t reps[3] = {1, 4, 8};
    DictFixture f = makeFormattedDict(9, reps);
    const size_t total = f.dict.bytes.size();  // header and content
    // The third match starts at output position 1 + 4 + 2 + 30 = 37. Its distance 3040 goes 3003
    // bytes back from the end of the dictionary, three more than the content has, so it begins in
    // the header and runs on into the content.
    FrameBuilder fb(FrameHeaderLayout{.dictIdBytes = 1, .dictId = 9, .fcsBytes = 4}, &f.dict);
    // The first match reaches the dictionary's first byte (the magic), the
    // second runs from the content's last bytes into this frame's output.
    fb.compressed(withSeqs({{1, dist((uint32_t)total + 1), 4}, {2, dist(10), 30}, {0, dist(3040), 60}}, 0, 50), true);
    ASSERT_TRUE(fb.valid());
    EXPECT_EQ(slice(fb.content(), 1, 4), slice(f.dict.bytes, 0, 4));
    DecodeOptions o;
    o.dict = &f.dict.bytes;
    EXPECT_TRUE(decodesTo(fb.finish(), fb.content(), o));
}

TEST(DecodeDictionaries, RawContentDictionary) {
    const Bytes content = randomBytes(5000, 61);
    Dictionary dict = Dictionary::raw(content);
    FrameBuilder fb(FrameHeaderLayout{.fcsBytes = 2, .checksum = true}, &dict);
    // The first match begins at the dictionary's first byte. The one in the third block starts at
    // output position 463, so 5400 still reaches 4937 bytes into the dictionary, after two other
    // blocks.
    fb.compressed(withSeqs({{0, dist(5000), 100}, {3, dist(200), 300}, {2, dist(4000), 50}}, 4, 60))
        .raw(toBytes("raw"))
        .compressed(withSeqs({{1, dist(5400), 20}}, 0, 61), true);
    ASSERT_TRUE(fb.valid());
    DecodeOptions o;
    o.dict = &dict.bytes;
    EXPECT_TRUE(decodesTo(fb.finish(), fb.content(), o));
    // A 7-byte buffer beginning with the dictionary magic is raw content too.
    Dictionary shortDict = Dictionary::raw({0x37, 0xA4, 0x30, 0xEC, 1, 2, 3});
    // Magic and id take 8 bytes, so 7 cannot be a formatted dictionary. The match repeats these
    // seven bytes until 300 are written.
    FrameBuilder fs(FrameHeaderLayout{.fcsBytes = 2}, &shortDict);
    fs.compressed(withSeqs({{0, dist(7), 300}}, 0, 62), true);
    DecodeOptions os;
    os.dict = &shortDict.bytes;
    EXPECT_TRUE(decodesTo(fs.finish(), fs.content(), os));
}

TEST(DecodeDictionaries, FseWeightsInTheDictionaryAndSeveralFrames) {
    const Bytes content = randomBytes(4000, 71);  // every byte value: FSE-compressed weights
    Dictionary dict = Dictionary::formattedWith(0xABCDEF01, content);
    Bytes stream;
    Bytes all;
    for (int i = 0; i < 3; i++) {
        FrameBuilder fb(FrameHeaderLayout{.dictIdBytes = 4, .dictId = 0xABCDEF01, .fcsBytes = 4, .checksum = i != 1},
                        &dict);
        SequencesLayout rep;
        // Each frame opens by repeating the dictionary's tables, so they and the repeat offsets
        // must be restored at the start of each frame and not carried over from the one before.
        rep.ll = rep.of = rep.ml = repeatTable();
        CompressedBlock b;
        b.literals = slice(content, 100 * i, 500);
        b.lit = treeless(4);
        b.seqs = {{100, dist(3000), 50}, {200, repCode0(), 20}, {0, repCode1(0), 30}};
        b.seq = rep;
        fb.compressed(b, true);
        ASSERT_TRUE(fb.valid());
        append(stream, fb.finish());
        append(all, fb.content());
    }
    DecodeOptions o;
    o.dict = &dict.bytes;
    EXPECT_TRUE(decodesTo(stream, all, o));
}

/* ---------- long offsets ---------- */

TEST(DecodeFrames, LongOffsetsInA32MiBWindow) {
    // A little over 17 MiB, so that distances plus 3 can pass 2^24 and need offset code 24, while
    // the 32 MiB window still covers them.
    const size_t historySize = (17u << 20) + 12345;
    FrameBuilder fb(FrameHeaderLayout{.windowLog = 25, .fcsBytes = 4, .checksum = true});
    Bytes chunk;
    for (size_t pos = 0; pos < historySize; pos += 131072) {
        chunk = randomBytes(std::min<size_t>(131072, historySize - pos), (uint32_t)pos);
        fb.raw(chunk);
    }
    std::vector<Sequence> seqs;
    for (uint32_t i = 0; i < 24; i++) {
        // Two of three distances start near the whole history and shrink with i; they use code 24
        // up to i = 10 and code 23 from 12 on. Every third one is about 1000, which mixes small
        // codes in between.
        uint32_t d = i % 3 == 2 ? 1000 + i : (uint32_t)historySize - i * 100000;
        seqs.push_back({i % 4, dist(d), 40 + i * 7});
    }
    seqs.push_back({0, dist((uint32_t)historySize + 500), 70000});  // extra bits: 24 + 16
    fb.compressed(withSeqs(seqs, 9, 90));
    SequencesLayout fse;
    // The first block codes offsets with the predefined table, the second with an FSE table, so
    // both meet the long extra bits.
    fse.of = fseTable(6);
    fb.compressed(withSeqs(seqs, 3, 91, fse), true);
    ASSERT_TRUE(fb.valid());
    const Bytes frame = fb.finish();
    const Bytes& want = fb.content();
    // The decoder is called directly because decodesTo would go through this frame seven times or
    // more. Three pairs of steps cover whole buffers, small input and small output.
    DecodeResult r = decodeOneShot(frame, want.size());
    EXPECT_TRUE(r.ok()) << describe(r);
    // Comparing inside EXPECT_TRUE keeps gtest from printing megabytes of bytes on a mismatch.
    EXPECT_TRUE(r.out == want) << firstDifference(r.out, want);
    for (auto [in, out] : {std::pair<size_t, size_t>{frame.size(), want.size()}, {4096, 65536}, {100000, 3000}}) {
        r = decodeStreaming(frame, in, out);
        EXPECT_TRUE(r.ok()) << pathName(in, out) << ": " << describe(r);
        EXPECT_TRUE(r.out == want) << pathName(in, out) << ": " << firstDifference(r.out, want);
    }
}

/* ---------- several frames ---------- */

TEST(DecodeFrames, ConcatenatedAndSkippableFrames) {
    Bytes stream, want;
    // Runs through all 16 skippable variants with contents of 0 to 45 bytes before the first real
    // frame.
    for (unsigned v = 0; v < 16; v++) append(stream, skippableFrame(randomBytes(v * 3, v), v));
    for (int i = 0; i < 4; i++) {
        // Window, size field and checksum change from frame to frame, so a setting kept from the
        // previous header would break the next one.
        FrameBuilder fb(FrameHeaderLayout{.windowLog = 10 + (unsigned)i, .fcsBytes = i % 2 ? 2u : 0u, .checksum = i != 2});
        fb.raw(text(300 + i, i))
            .compressed(withSeqs({{5, dist(100), 20}, {3, repCode0(), 30}, {0, dist(250), 8}}, 4, i, {}, huf(4)), true);
        ASSERT_TRUE(fb.valid());
        append(stream, fb.finish());
        append(want, fb.content());
        append(stream, skippableFrame({}, (unsigned)i));
    }
    append(stream, skippableFrame(toBytes("trailing skippable content"), 15));
    EXPECT_TRUE(decodesTo(stream, want));
    // A stream of nothing but a skippable frame succeeds with empty output.
    EXPECT_TRUE(decodesTo(skippableFrame(toBytes("only this")), {}));
}

/* ---------- errors ---------- */

// A small valid frame with a checksum: raw block, compressed block.
FrameBuilder sampleFrame(FrameHeaderLayout layout = {.fcsBytes = 2, .checksum = true}) {
    FrameBuilder fb(layout);
    fb.raw(text(300, 3)).compressed(withSeqs({{4, dist(200), 30}, {2, repCode0(), 12}, {0, repCode1(0), 9}}, 6, 4, {},
                                             huf(4)),
                                    true);
    return fb;
}

Bytes withBlocks(FrameHeaderLayout layout, uint64_t contentSize, std::initializer_list<Bytes> blocks) {
    // Header and blocks are joined as given. Nothing compares contentSize with what the blocks
    // hold, which is what lets callers build contradictory frames.
    Bytes out = frameHeader(layout, contentSize);
    for (const Bytes& b : blocks) append(out, b);
    return out;
}

struct ErrorCase {
    std::string name;
    Bytes frame;
    int error;
    DecodeOptions options = {};
};

TEST(DecodeErrors, EveryPathReportsTheSameError) {
    const Bytes good = sampleFrame().finish();
    const Bytes nine = toBytes("123456789");
    // The header promises 10 bytes; the blocks of the cases below yield 9.
    const FrameHeaderLayout fcs10{.fcsBytes = 4, .contentSize = 10};
    const FrameHeaderLayout fcs10sum{.fcsBytes = 4, .contentSize = 10, .checksum = true};
    std::vector<ErrorCase> cases;

    Bytes badMagic = good;
    badMagic[0] ^= 1;
    cases.push_back({"bad magic", badMagic, VEXA_error_unknownFrameDescriptor});
    cases.push_back({"zero first word", Bytes(20, 0), VEXA_error_unknownFrameDescriptor});
    cases.push_back({"reserved descriptor bit", sampleFrame({.fcsBytes = 2, .checksum = true, .reservedBit = true}).finish(),
                     VEXA_error_frameParameterUnsupported});
    // 176 is 22 << 3: exponent 22 over the base of 10 means a window of 2^32 bytes.
    cases.push_back({"window descriptor 176", sampleFrame({.windowDescriptor = 176}).finish(),
                     VEXA_error_windowTooLarge});
    cases.push_back({"reserved block type",
                     withBlocks({}, 0, {blockHeader(false, kRawBlock, 3), toBytes("abc"), blockHeader(true, kReservedBlock, 0)}),
                     VEXA_error_corruptionDetected});
    cases.push_back({"last reserved block", withBlocks({}, 0, {blockHeader(true, kReservedBlock, 4), nine}),
                     VEXA_error_corruptionDetected});

    cases.push_back({"content size above the data",
                     withBlocks(fcs10, 10, {blockHeader(true, kRawBlock, 9), nine}), VEXA_error_corruptionDetected});
    cases.push_back({"content size above the data, empty last raw block",
                     withBlocks(fcs10, 10, {blockHeader(false, kRawBlock, 9), nine, blockHeader(true, kRawBlock, 0)}),
                     VEXA_error_corruptionDetected});
    cases.push_back({"content size above the data, empty last compressed block",
                     withBlocks(fcs10, 10,
                                {blockHeader(false, kRawBlock, 9), nine, blockHeader(true, kCompressedBlock, 0)}),
                     VEXA_error_corruptionDetected});
    {
        Bytes f = withBlocks(fcs10sum, 10, {blockHeader(false, kRawBlock, 9), nine, blockHeader(true, kRawBlock, 0)});
        // The checksum is right for the nine bytes present, so the content size is the one thing
        // left to object to.
        putLE(f, checksumOf(nine), 4);
        cases.push_back({"content size above the data, empty last block, checksum", f, VEXA_error_corruptionDetected});
    }
    cases.push_back({"content size above the data, empty last block after RLE",
                     withBlocks(fcs10, 10, {blockHeader(false, kRleBlock, 9), {'r'}, blockHeader(true, kRawBlock, 0)}),
                     VEXA_error_corruptionDetected});
    cases.push_back({"content size 0 with a raw block of 1",
                     withBlocks({.singleSegment = true, .contentSize = 0}, 0, {blockHeader(true, kRawBlock, 1), {'x'}}),
                     VEXA_error_corruptionDetected});

    {
        FrameBuilder fb = sampleFrame();
        // The right checksum with one bit flipped; all else in the frame is valid.
        cases.push_back({"checksum mismatch", fb.finish(checksumOf(fb.content()) ^ 0x100), VEXA_error_checksumWrong});
    }
    {
        FrameBuilder fb(FrameHeaderLayout{.checksum = true});
        // Ten raw bytes and two literals are out when the match starts, so a distance of 13 is one
        // too far.
        fb.raw(toBytes("0123456789")).compressed(withSeqs({{2, dist(13), 5}}, 0, 1), true);
        cases.push_back({"offset beyond the output", fb.finish(), VEXA_error_corruptionDetected});
        FrameBuilder first;
        first.compressed(withSeqs({{1, dist(2), 3}}, 0, 1), true);
        cases.push_back({"offset beyond the output in the first block", first.finish(), VEXA_error_corruptionDetected});
        // The 1 MiB window would allow a distance of 200000, so the refusal must come from the
        // amount of output.
        FrameBuilder big(FrameHeaderLayout{.windowLog = 20});
        big.raw(randomBytes(1000, 3)).compressed(withSeqs({{0, dist(200000), 5}}, 0, 1), true);
        cases.push_back({"offset far beyond the output", big.finish(), VEXA_error_corruptionDetected});
    }
    {
        // Static because the case stores a pointer to it, and that case is decoded after this
        // block's scope has ended.
        static Bytes rawDict = randomBytes(100, 9);
        Dictionary d = Dictionary::raw(rawDict);
        FrameBuilder fb({}, &d);
        // The first match is valid and reads from the dictionary. The second starts at output
        // position 5, where output and dictionary together offer 105 bytes, fewer than 155.
        fb.compressed(withSeqs({{1, dist(50), 4}, {0, dist(155), 4}}, 0, 1), true);
        ErrorCase c{"offset beyond the output and the dictionary", fb.finish(), VEXA_error_corruptionDetected};
        c.options.dict = &rawDict;
        cases.push_back(c);
    }

    {
        LiteralsLayout tl = treeless(4);
        // No earlier block has set a table, so the writer gets explicit weights to encode with;
        // the frame itself does not carry them.
        tl.weights = hufWeightsFor(toBytes("some literals"));
        FrameBuilder fb;
        fb.compressed(litsOnly(toBytes("some literals"), tl), true);
        cases.push_back({"treeless literals without a table", fb.finish(), VEXA_error_dictionaryCorrupted});
    }
    {
        SequencesLayout s;
        s.ml = repeatTable();
        FrameBuilder fb;
        fb.raw(toBytes("abcdef")).compressed(withSeqs({{1, dist(3), 4}}, 0, 1, s), true);
        cases.push_back({"repeated sequence table without one", fb.finish(), VEXA_error_corruptionDetected});
    }
    {
        SequencesLayout s;
        s.ll = s.of = s.ml = rleTable();
        // The bit stream must be used up exactly when the last sequence is decoded, so extra bits
        // count as corruption even though both sequences decode.
        s.surplusBits = 8;
        FrameBuilder fb;
        fb.raw(toBytes("abcdef")).compressed(withSeqs({{1, dist(3), 4}, {1, dist(3), 4}}, 0, 1, s), true);
        cases.push_back({"surplus byte before RLE-coded sequences", fb.finish(), VEXA_error_corruptionDetected});
        SequencesLayout p;
        p.surplusBits = 24;
        FrameBuilder fp;
        fp.raw(toBytes("abcdef")).compressed(withSeqs({{1, dist(3), 4}, {2, dist(5), 9}}, 0, 1, p), true);
        cases.push_back({"surplus bits before predefined-coded sequences", fp.finish(), VEXA_error_corruptionDetected});
    }
    {
        CompressedBlock b = withSeqs({{10, dist(3), 4}}, 0, 1);
        // The sequence asks for 10 literals and the block now stores 5.
        b.literals.resize(5);
        FrameBuilder fb;
        fb.raw(toBytes("abcdef")).compressed(b, true);
        cases.push_back({"sequence needing more literals than the block has", fb.finish(), VEXA_error_corruptionDetected});
    }
    {
        FrameBuilder fb;
        // With n = 1 the first three streams would each have to yield (1 + 3) / 4 = 1 literal,
        // more than there are.
        fb.compressed(litsOnly({'x'}, huf(4)), true);
        cases.push_back({"four Huffman streams for one literal", fb.finish(), VEXA_error_corruptionDetected});
    }
    cases.push_back({"compressed block of 2 bytes", withBlocks({}, 0, {blockHeader(true, kCompressedBlock, 2), {0x00, 0x00}}),
                     VEXA_error_corruptionDetected});
    {
        Bytes body;
        // Type 1 in the low bits, size format 3 above it and the count from bit 4 on. The value
        // fits the three header bytes but lies above the 131072 a block may produce.
        putLE(body, 1 | (3 << 2) | (200000 << 4), 3);  // RLE, 3-byte header, 200000 literals
        append(body, {'a', 0x00});
        cases.push_back({"RLE literals above 128 KiB",
                         withBlocks({}, 0, {blockHeader(true, kCompressedBlock, 5), body}), VEXA_error_corruptionDetected});
    }
    // 0x10 is 2 << 3, two raw literals. The zero after a and b says there are no sequences, so the
    // block should end there, yet one byte follows.
    cases.push_back({"no-sequence byte followed by more",
                     withBlocks({}, 0, {blockHeader(true, kCompressedBlock, 5), {0x10, 'a', 'b', 0x00, 0x00}}),
                     VEXA_error_srcSizeWrong});
    {
        Bytes body(131072, 0);
        body[0] = 0x01;  // RLE literals, then garbage never decoded
        cases.push_back({"compressed block of 128 KiB",
                         withBlocks({}, 0, {blockHeader(true, kCompressedBlock, 131072), body}), VEXA_error_srcSizeWrong});
    }

    for (const ErrorCase& c : cases)
        EXPECT_TRUE(failsWith(c.frame, c.error, c.options, 1 << 20, c.frame.size() < 5000)) << c.name;
}

TEST(DecodeErrors, NoBytesMarkedAsBlockFitInTheBlock) {
    // A frame that claims 10 bytes and holds 11 fails, by corruption or lack of room.
    Bytes f = withBlocks({.fcsBytes = 4}, 10, {blockHeader(true, kRawBlock, 11), toBytes("01234567890")});
    // At capacity 10 the surplus byte breaks both the promised size and the room, so either error
    // is accepted; at the larger ones the same two are allowed.
    for (size_t cap : {10, 11, 1000}) {
        DecodeResult r = decodeOneShot(f, cap);
        EXPECT_TRUE(r.error == VEXA_error_corruptionDetected || r.error == VEXA_error_dstSizeTooSmall)
            << cap << ": " << describe(r);
    }
    for (auto [in, out] : streamingPairs(true)) {
        DecodeResult r = decodeStreaming(f, in == kWhole ? f.size() : in, out == kWhole ? 64 : out);
        EXPECT_TRUE(r.error == VEXA_error_corruptionDetected || r.error == VEXA_error_dstSizeTooSmall)
            << pathName(in, out) << ": " << describe(r);
    }
}

TEST(DecodeErrors, ChecksumIgnoredOnRequest) {
    FrameBuilder fb = sampleFrame();
    // The checksum is present but off by one, so ignoring it has to mean that it is read over, not
    // that it is absent.
    Bytes bad = fb.finish(checksumOf(fb.content()) + 1);
    DecodeOptions ignore;
    ignore.ignoreChecksum = true;
    EXPECT_TRUE(decodesTo(bad, fb.content(), ignore));
    EXPECT_TRUE(failsWith(bad, VEXA_error_checksumWrong));
    // A frame cut before its checksum is still an error when checksums are ignored.
    Bytes cut(bad.begin(), bad.end() - 4);
    EXPECT_TRUE(decodeOneShot(cut, 4096, ignore).error);
    // Streaming may simply ask for the last four bytes, so this checks for lack of success and not
    // for an error.
    EXPECT_FALSE(decodeStreaming(cut, 7, 64, ignore).ok());
}

TEST(DecodeErrors, WindowLimit) {
    // Window 2 MiB, no content size: refused under a 1 MiB limit.
    FrameBuilder fb(FrameHeaderLayout{.windowLog = 21});
    // The content is 13 bytes. The window announced in the header decides, not the amount of data.
    fb.raw(toBytes("small content"), true);
    const Bytes frame = fb.finish();
    DecodeOptions limit;
    limit.maxWindowSize = 1 << 20;
    EXPECT_TRUE(failsWith(frame, VEXA_error_windowTooLarge, limit));
    EXPECT_TRUE(decodesTo(frame, fb.content()));  // the default limit admits it
    // Window 256 MiB is above the default limit.
    FrameBuilder huge(FrameHeaderLayout{.windowLog = 28});
    huge.raw(toBytes("x"), true);
    EXPECT_TRUE(failsWith(huge.finish(), VEXA_error_windowTooLarge));

    // With a known content size the limit holds as well, on the single pass
    // and on the one-shot path: one verdict for one input.
    FrameBuilder known(FrameHeaderLayout{.windowLog = 26, .fcsBytes = 4});
    // A 64 MiB window passes the default limit and fails the 1 MiB one, although just ten bytes
    // are announced.
    known.raw(toBytes("known size"), true);
    EXPECT_TRUE(failsWith(known.finish(), VEXA_error_windowTooLarge, limit));
    EXPECT_TRUE(decodesTo(known.finish(), known.content()));

    VEXA_DCtx* d = VEXA_createDStream();
    // The setting accepts 1024 to 2^31, both ends included; one below and one above are refused.
    EXPECT_EQ(errorCodeOf(VEXA_DCtx_setMaxWindowSize(d, 1023)), VEXA_error_parameterOutOfBound);
    EXPECT_EQ(errorCodeOf(VEXA_DCtx_setMaxWindowSize(d, (1ull << 31) + 1)), VEXA_error_parameterOutOfBound);
    EXPECT_FALSE(VEXA_isError(VEXA_DCtx_setMaxWindowSize(d, 1024)));
    EXPECT_FALSE(VEXA_isError(VEXA_DCtx_setMaxWindowSize(d, 1ull << 31)));
    VEXA_freeDStream(d);
}

TEST(DecodeErrors, SurplusBytesAfterAFrame) {
    FrameBuilder fb = sampleFrame();
    for (size_t extra = 1; extra <= 13; extra++) {
        Bytes f = fb.finish();
        append(f, Bytes(extra, 0x55));
        DecodeResult r = decodeOneShot(f, 4096);
        // 0x55 as a descriptor announces a 9-byte header: with its first block
        // header that needs 12 bytes, so fewer are "too short" rather than "not a frame".
        if (extra < 12)
            EXPECT_EQ(r.error, VEXA_error_srcSizeWrong) << extra << ": " << describe(r);
        else
            EXPECT_EQ(r.error, VEXA_error_unknownFrameDescriptor) << extra << ": " << describe(r);
        for (auto [in, out] : streamingPairs(true)) {
            r = decodeStreaming(f, in == kWhole ? f.size() : in, out == kWhole ? 4096 : out);
            EXPECT_FALSE(r.ok()) << extra << " " << pathName(in, out) << ": " << describe(r);
            // Prefix and equal size together mean full equality: the frame's content has been
            // delivered completely before the surplus causes trouble.
            EXPECT_TRUE(isPrefix(fb.content(), r.out) && r.out.size() == fb.content().size())
                << extra << " " << pathName(in, out);
            // Up to four surplus bytes may leave the decoder waiting for the rest of a header.
            // From the fifth on it must say that this is no frame.
            if (extra >= 5) {
                EXPECT_EQ(r.error, VEXA_error_unknownFrameDescriptor) << extra << " " << pathName(in, out);
            }
        }
    }
}

TEST(DecodeErrors, SkippableFrameLimits) {
    // With the 8 header bytes the total is exactly 2^32, which would wrap to 0 in 32 bits and look
    // like a frame of no length.
    Bytes tooBig = skippableFrameRaw(0xFFFFFFF8u, Bytes(16, 0));
    EXPECT_EQ(decodeOneShot(tooBig, 64).error, VEXA_error_frameParameterUnsupported);
    EXPECT_EQ(errorCodeOf(VEXA_measureCompressedFrame(tooBig.data(), tooBig.size())),
              VEXA_error_frameParameterUnsupported);
    EXPECT_FALSE(decodeStreaming(tooBig, 1000, 64).ok());
    // The header promises 100 bytes and 10 follow. One call on the whole input reports an error,
    // while streaming treats it as input still to come.
    Bytes shortContent = skippableFrameRaw(100, Bytes(10, 0));
    EXPECT_EQ(decodeOneShot(shortContent, 64).error, VEXA_error_srcSizeWrong);
    EXPECT_TRUE(decodeStreaming(shortContent, 1000, 64).incomplete);
    EXPECT_EQ(VEXA_measureCompressedFrame(skippableFrame(Bytes(5, 1)).data(), 13), 13u);
}

TEST(DecodeErrors, TruncatedFramesNeverSucceed) {
    std::vector<FrameCase> frames;
    {
        FrameBuilder fb = sampleFrame();
        frames.push_back({"sample with checksum", fb.finish(), fb.content()});
    }
    {
        FrameBuilder fb(FrameHeaderLayout{.windowLog = 10});
        // Without a checksum or content size the last block flag is all that tells a complete
        // frame from a cut one.
        fb.rle('a', 50).raw(toBytes("raw")).compressed(litsOnly(text(200, 2), huf(1)), true);
        frames.push_back({"no content size, no checksum", fb.finish(), fb.content()});
    }
    {
        FrameBuilder fb(FrameHeaderLayout{.singleSegment = true, .checksum = true});
        fb.compressed(withSeqs({{5, dist(3), 40}}, 2, 5, {rleTable(), rleTable(), rleTable()}), true);
        frames.push_back({"single segment", fb.finish(), fb.content()});
    }
    {
        FrameBuilder fb(FrameHeaderLayout{.windowLog = 12});
        fb.raw(toBytes("abc")).emptyLast();
        frames.push_back({"empty last block", fb.finish(), fb.content()});
    }
    frames.push_back({"skippable", skippableFrame(toBytes("skipped")), {}});
    for (const FrameCase& f : frames) EXPECT_TRUE(truncationsNeverSucceed(f.frame, f.expected)) << f.name;

    const uint32_t reps[3] = {1, 4, 8};
    DictFixture df = makeFormattedDict(5, reps);
    // The prefixes also end inside blocks that take their tables from the dictionary.
    FrameBuilder fb(FrameHeaderLayout{.dictIdBytes = 1, .dictId = 5, .checksum = true}, &df.dict);
    SequencesLayout rep;
    rep.ll = rep.of = rep.ml = repeatTable();
    fb.compressed(withSeqs(df.firstSeqs, 3, 40, rep, treeless(4)), true);
    DecodeOptions o;
    o.dict = &df.dict.bytes;
    EXPECT_TRUE(truncationsNeverSucceed(fb.finish(), fb.content(), o)) << "with a dictionary";
}

/* ---------- one verdict per input ---------- */

// The one-shot path and the streaming path with every buffer size must
// agree on success, output and error for one input.
::testing::AssertionResult oneVerdict(const Bytes& frame, size_t capacity) {
    // The one-shot result is the reference. Error codes are compared in each case, output only if
    // decoding succeeds, because after a failure the paths may have delivered different amounts.
    DecodeResult ref = decodeOneShot(frame, capacity);
    for (auto [in, out] : streamingPairs(true)) {
        DecodeResult r = decodeStreaming(frame, in == kWhole ? frame.size() : in, out == kWhole ? capacity : out);
        if (r.ok() != ref.ok() || r.error != ref.error || (r.ok() && r.out != ref.out))
            return ::testing::AssertionFailure() << "one-shot: " << describe(ref) << "; " << pathName(in, out) << ": "
                                                 << describe(r);
    }
    return ::testing::AssertionSuccess();
}

TEST(DecodeErrors, BlockLimitsGiveOneVerdict) {
    // blockSizeMax is 1 KiB here: a 1500-byte raw block exceeds it.
    Bytes overWindow = withBlocks({.windowLog = 10, .fcsBytes = 2}, 1500,
                                  {blockHeader(true, kRawBlock, 1500), randomBytes(1500, 4)});
    EXPECT_TRUE(oneVerdict(overWindow, 4096)) << "raw block above the window";
    Bytes rleOverWindow = withBlocks({.windowLog = 10, .fcsBytes = 2}, 1500, {blockHeader(true, kRleBlock, 1500), {'q'}});
    EXPECT_TRUE(oneVerdict(rleOverWindow, 4096)) << "RLE block above the window";
    FrameBuilder compressedOver(FrameHeaderLayout{.windowLog = 10, .fcsBytes = 2});
    // The block is a few bytes long but expands to 1500, so the limit can be noticed on the
    // decoded size alone.
    compressedOver.compressed(litsOnly(Bytes(1500, 'c'), rleLits()), true);
    EXPECT_TRUE(oneVerdict(compressedOver.finish(), 4096)) << "compressed block decoding above the window";
    // Single segment of size 0: blockSizeMax 0, and an RLE block of 0 bytes.
    Bytes rleInEmpty = withBlocks({.singleSegment = true, .contentSize = 0}, 0, {blockHeader(true, kRleBlock, 0), {'q'}});
    EXPECT_TRUE(oneVerdict(rleInEmpty, 64)) << "RLE block in a frame of blockSizeMax 0";
}

/* ---------- streaming behaviour ---------- */

struct Stream {
    // Owned by this struct and freed in its destructor, so a Stream must not be copied.
    VEXA_DCtx* d = VEXA_createDStream();
    ~Stream() { VEXA_freeDStream(d); }
    // Makes one decoder call with fresh output room and appends what it wrote. in keeps pos
    // between calls, while callers raise in.size to release more of src. A room of 0 still gets a
    // one-byte buffer, so the pointer is valid but the size says 0.
    size_t call(const Bytes& src, VEXA_InBuff& in, Bytes& out, size_t room) {
        std::vector<uint8_t> buf(std::max<size_t>(room, 1));
        VEXA_OutBuff o{buf.data(), room, 0};
        in.src = src.data();
        size_t r = VEXA_decompressStream(d, &o, &in);
        out.insert(out.end(), buf.begin(), buf.begin() + (ptrdiff_t)o.pos);
        return r;
    }
};

TEST(DecodeStreaming, HeaderHints) {
    FrameBuilder fb(FrameHeaderLayout{.fcsBytes = 8});  // 14-byte header
    fb.raw(toBytes("hello"), true);
    const Bytes frame = fb.finish();
    Bytes out;
    {
        Stream s;
        VEXA_InBuff in{nullptr, 0, 0};
        // With nothing read the hint is 9, the smallest header of 6 bytes and a 3-byte block
        // header. Three bytes later it is 6.
        EXPECT_EQ(s.call(frame, in, out, 64), 9u);
        EXPECT_EQ(in.pos, 0u);
        in.size = 3;
        EXPECT_EQ(s.call(frame, in, out, 64), 6u);
        EXPECT_EQ(in.pos, 3u);
    }
    {
        Stream s;
        VEXA_InBuff in{nullptr, 5, 0};
        // Five bytes include the descriptor, so the header's true length is known: 14 + 3 - 5 =
        // 12.
        EXPECT_EQ(s.call(frame, in, out, 64), 12u);
        EXPECT_EQ(in.pos, 5u);
        in.size = frame.size();
        EXPECT_EQ(s.call(frame, in, out, 64), 0u);
        EXPECT_EQ(out, toBytes("hello"));
    }
}

TEST(DecodeStreaming, RawBodyHintsCountDown) {
    const Bytes body = randomBytes(1000, 8);
    FrameBuilder fb(FrameHeaderLayout{.windowLog = 10});
    fb.raw(body).emptyLast();
    const Bytes frame = fb.finish();
    Stream s;
    VEXA_InBuff in{nullptr, 0, 0};
    Bytes out;
    for (size_t p = 0; p < frame.size(); p++) {
        in.size = p + 1;
        size_t r = s.call(frame, in, out, 1);
        ASSERT_FALSE(VEXA_isError(r)) << p;
        // Header and block header take 9 bytes, so the body starts at index 9. The hint is the
        // rest of the body and the next block header: after the first body byte 999 + 3 = 1002.
        if (p >= 9 && p < 9 + 1000) {
            EXPECT_EQ(r, 1000 - (p - 9 + 1) + 3) << p;
        }
        // All released input has to be taken before the next byte is offered, or the hint would no
        // longer match p.
        while (in.pos < in.size) {  // output room of 1 may leave input unread
            r = s.call(frame, in, out, 1);
            ASSERT_FALSE(VEXA_isError(r));
        }
    }
    EXPECT_EQ(out, body);
}

TEST(DecodeStreaming, HostageByteKeepsTheCallerCalling) {
    const Bytes data = randomBytes(100, 3);
    FrameBuilder fb(FrameHeaderLayout{.windowLog = 10});  // no content size: no single pass
    fb.raw(data, true);
    const Bytes frame = fb.finish();
    Stream s;
    VEXA_InBuff in{nullptr, frame.size(), 0};
    Bytes out;
    EXPECT_EQ(s.call(frame, in, out, 10), 1u);
    // The decoder has seen the whole frame but leaves its last byte unconsumed while output is
    // pending. A caller that loops until its input is used up therefore keeps calling.
    EXPECT_EQ(in.pos, frame.size() - 1);
    EXPECT_EQ(out.size(), 10u);
    int calls = 1;
    size_t r = 1;
    while (r != 0 && calls < 40) {
        r = s.call(frame, in, out, 10);
        ASSERT_FALSE(VEXA_isError(r));
        calls++;
        if (r) {
            EXPECT_EQ(in.pos, frame.size() - 1);
        }
    }
    EXPECT_EQ(r, 0u);
    // 100 bytes in portions of 10 take ten calls; the tenth empties the buffer, releases the held
    // byte and returns 0.
    EXPECT_EQ(calls, 10);
    EXPECT_EQ(in.pos, frame.size());
    EXPECT_EQ(out, data);
}

TEST(DecodeStreaming, SixteenCallsWithoutProgress) {
    FrameBuilder fb(FrameHeaderLayout{.windowLog = 10});
    fb.raw(randomBytes(100, 3), true);
    const Bytes frame = fb.finish();
    Stream s;
    VEXA_InBuff in{nullptr, frame.size(), 0};
    Bytes out;
    EXPECT_EQ(s.call(frame, in, out, 10), 1u);
    // The call before made progress. Fifteen calls without room are tolerated after it and the
    // sixteenth fails, which ends the loop of a caller that never makes room.
    for (int i = 1; i <= 15; i++) EXPECT_FALSE(VEXA_isError(s.call(frame, in, out, 0))) << i;
    EXPECT_EQ(errorCodeOf(s.call(frame, in, out, 0)), VEXA_error_dstSizeTooSmall);

    // Input used up in the middle of a frame: srcSizeWrong after 16 idle calls.
    Stream t;
    VEXA_InBuff half{nullptr, frame.size() / 2, 0};
    Bytes out2;
    EXPECT_FALSE(VEXA_isError(t.call(frame, half, out2, 1000)));
    for (int i = 1; i <= 15; i++) EXPECT_FALSE(VEXA_isError(t.call(frame, half, out2, 1000))) << i;
    EXPECT_EQ(errorCodeOf(t.call(frame, half, out2, 1000)), VEXA_error_srcSizeWrong);
}

TEST(DecodeStreaming, SkippableFrameReturnsZero) {
    const Bytes frame = skippableFrame(toBytes("ignored content"), 3);
    Stream s;
    VEXA_InBuff in{nullptr, frame.size(), 0};
    Bytes out;
    EXPECT_EQ(s.call(frame, in, out, 16), 0u);
    EXPECT_EQ(in.pos, frame.size());
    EXPECT_TRUE(out.empty());
    const Bytes empty = skippableFrame({}, 0);
    Stream e;
    VEXA_InBuff ein{nullptr, empty.size(), 0};
    // Even with no content to skip, the end must be reported in this same call, as there is no
    // further input to trigger another.
    EXPECT_EQ(e.call(empty, ein, out, 16), 0u);
    EXPECT_EQ(ein.pos, empty.size());
}

struct CountingAllocator {
    // Each requested size in order; the test searches it for one value, since the decoder
    // allocates other things as well.
    std::vector<size_t> sizes;
    size_t live = 0;
    static void* alloc(void* opaque, size_t size) {
        auto* self = (CountingAllocator*)opaque;
        self->sizes.push_back(size);
        self->live++;
        return malloc(size);
    }
    static void release(void* opaque, void* p) {
        // A null pointer is passed on to free but not counted, because no allocation stands behind
        // it.
        if (p) ((CountingAllocator*)opaque)->live--;
        free(p);
    }
};

TEST(DecodeStreaming, StreamBuffersAreSizedFromTheFrame) {
    struct SizeCase {
        FrameHeaderLayout layout;
        size_t expected;
    };
    size_t const slack = 32;  // readable after the output buffer
    // The sums add one input block, window, block and margin. For log 20 this is 1441888. A known
    // content size of 5000 replaces the window part, giving 136104. At log 10 blocks are limited
    // to the 1024-byte window, giving 134240.
    const SizeCase cases[] = {
        {{.windowLog = 20}, 131072 + 1048576 + 131072 + 131136 + slack},
        {{.windowLog = 20, .fcsBytes = 4, .contentSize = 5000}, 131072 + 5000 + slack},
        {{.windowLog = 10}, 1024 + 1024 + 1024 + 131136 + slack},
    };
    for (const SizeCase& c : cases) {
        CountingAllocator counter;
        {
            VEXA_DCtx* d = VEXA_createDStream_advanced(
                VEXA_Allocator{&CountingAllocator::alloc, &CountingAllocator::release, &counter});
            ASSERT_NE(d, nullptr);
            FrameBuilder fb(c.layout);
            // Five blocks of 1000 make the 5000 bytes the second case announces, and each fits the
            // 1 KiB block limit of the third.
            fb.raw(Bytes(1000, 'a')).rle('b', 1000).rle('c', 1000).rle('d', 1000).rle('e', 1000, true);
            Bytes frame = fb.finish();
            // Fed a few bytes at a time so that the single pass is not taken.
            DecodeResult r;
            VEXA_InBuff in{frame.data(), 0, 0};
            std::vector<uint8_t> buf(256);
            size_t ret = 1;
            Bytes out;
            while (ret != 0 && !VEXA_isError(ret)) {
                // Offers at most seven bytes beyond those already consumed. If the decoder stopped
                // advancing, its error for repeated idle calls would end the loop.
                in.size = std::min(frame.size(), in.pos + 7);
                VEXA_OutBuff o{buf.data(), buf.size(), 0};
                ret = VEXA_decompressStream(d, &o, &in);
                out.insert(out.end(), buf.begin(), buf.begin() + (ptrdiff_t)o.pos);
            }
            EXPECT_EQ(ret, 0u) << VEXA_errorMessage(ret);
            EXPECT_EQ(out, fb.content());
            VEXA_freeDStream(d);
        }
        bool seen = false;
        for (size_t sz : counter.sizes) seen |= sz == c.expected;
        EXPECT_TRUE(seen) << "no allocation of " << c.expected << " bytes";
        // Checked after the decoder is freed: each block it obtained must have been given back.
        EXPECT_EQ(counter.live, 0u);
    }
}

/* ---------- dictionary identity ---------- */

TEST(DecodeDictionaries, IdentityRules) {
    const uint32_t reps[3] = {1, 4, 8};
    // The two dictionaries and the raw one share the same content, so the id alone decides whether
    // the frame is accepted.
    Dictionary d7 = Dictionary::formattedWith(7, text(500, 1), {}, {}, {}, {}, reps);
    Dictionary d8 = Dictionary::formattedWith(8, text(500, 1), {}, {}, {}, {}, reps);
    Dictionary raw = Dictionary::raw(text(500, 1));
    FrameBuilder named(FrameHeaderLayout{.dictIdBytes = 1, .dictId = 7, .checksum = true}, &d7);
    named.raw(toBytes("named")).compressed(withSeqs({{1, dist(100), 10}}, 0, 1), true);
    FrameBuilder unnamed(FrameHeaderLayout{.checksum = true});
    unnamed.raw(toBytes("unnamed frame"), true);
    DecodeOptions o7, o8, oRaw, oEmpty;
    o7.dict = &d7.bytes;
    o8.dict = &d8.bytes;
    oRaw.dict = &raw.bytes;
    Bytes none;
    oEmpty.dict = &none;
    EXPECT_TRUE(decodesTo(named.finish(), named.content(), o7));
    EXPECT_TRUE(failsWith(named.finish(), VEXA_error_dictionaryWrong));
    EXPECT_TRUE(failsWith(named.finish(), VEXA_error_dictionaryWrong, o8));
    EXPECT_TRUE(failsWith(named.finish(), VEXA_error_dictionaryWrong, oRaw));
    EXPECT_TRUE(failsWith(named.finish(), VEXA_error_dictionaryWrong, oEmpty));
    // A frame that names no dictionary accepts whatever is loaded, including an empty one.
    for (const DecodeOptions* o : {&o7, &o8, &oRaw, &oEmpty}) EXPECT_TRUE(decodesTo(unnamed.finish(), unnamed.content(), *o));

    // Digestible and refused dictionaries.
    auto loads = [](const Bytes& dict) {
        VEXA_DCtx* d = VEXA_createDStream();
        size_t r = VEXA_initDStream_usingDict(d, dict.data(), dict.size());
        VEXA_freeDStream(d);
        VEXA_DDict* dd = VEXA_createDDict(dict.data(), dict.size(), VEXA_Allocator{nullptr, nullptr, nullptr});
        bool made = dd != nullptr;
        if (dd) VEXA_DDict_free(dd);
        EXPECT_EQ(VEXA_isError(r), !made);
        return errorCodeOf(r);
    };
    Bytes magicOnly;
    putLE(magicOnly, 0xEC30A437u, 4);
    putLE(magicOnly, 7, 4);
    EXPECT_EQ(loads(magicOnly), VEXA_error_memoryAllocation);
    // Content of 8 bytes is accepted and 7 is refused: the third repeat offset is 8 and has to lie
    // within the content. An offset of 0 is refused below as well.
    EXPECT_EQ(loads(Dictionary::formattedWith(3, Bytes(8, 'a'), {}, {}, {}, {}, reps).bytes), 0);
    EXPECT_EQ(loads(Dictionary::formattedWith(3, Bytes(7, 'a'), {}, {}, {}, {}, reps).bytes), VEXA_error_memoryAllocation);
    const uint32_t zeroRep[3] = {1, 0, 8};
    EXPECT_EQ(loads(Dictionary::formattedWith(3, Bytes(100, 'a'), {}, {}, {}, {}, zeroRep).bytes),
              VEXA_error_memoryAllocation);
    Bytes badHuffman = d7.bytes;
    // Byte 8 follows magic and id and opens the Huffman description. 228 announces 228 - 127 = 101
    // weights at four bits each, 51 bytes, while the dictionary is cut to 20.
    badHuffman[8] = 0x80 + 100;  // more direct weights than the dictionary holds bytes for... then garbage
    badHuffman.resize(20);
    EXPECT_EQ(loads(badHuffman), VEXA_error_memoryAllocation);
    // Too short for magic and id, so it is taken as raw content and accepted despite its first
    // four bytes.
    Bytes sevenBytes = {0x37, 0xA4, 0x30, 0xEC, 7, 0, 0};
    EXPECT_EQ(loads(sevenBytes), 0);

    // A second dictionary replaces the first.
    VEXA_DCtx* d = VEXA_createDStream();
    // The wrong dictionary goes in first, so the frame decodes only if the second call really
    // takes its place.
    ASSERT_FALSE(VEXA_isError(VEXA_initDStream_usingDict(d, d8.bytes.data(), d8.bytes.size())));
    ASSERT_FALSE(VEXA_isError(VEXA_initDStream_usingDict(d, d7.bytes.data(), d7.bytes.size())));
    Bytes frame = named.finish();
    std::vector<uint8_t> buf(4096);
    VEXA_InBuff in{frame.data(), frame.size(), 0};
    VEXA_OutBuff out{buf.data(), buf.size(), 0};
    EXPECT_EQ(VEXA_decompressStream(d, &out, &in), 0u);
    EXPECT_EQ(Bytes(buf.begin(), buf.begin() + (ptrdiff_t)out.pos), named.content());
    // ... and an empty one removes it.
    ASSERT_FALSE(VEXA_isError(VEXA_initDStream_usingDict(d, nullptr, 0)));
    // Both positions go back to the start so that the same frame is decoded again; with the
    // dictionary gone, its id can no longer be matched.
    in.pos = 0;
    out.pos = 0;
    EXPECT_EQ(errorCodeOf(VEXA_decompressStream(d, &out, &in)), VEXA_error_dictionaryWrong);
    VEXA_freeDStream(d);
}

}  // namespace
