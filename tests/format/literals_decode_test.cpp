#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "format/cpu.h"
#include "format/decompress_internal.h"
#include "support/huf_encoder.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr size_t kInDst = 131104;


// A Huffman code for the tests, built with the test-side encoder.
struct Code {
    vexatest::HufWeights hw;
    vexatest::HufCode c;

    explicit Code(const std::vector<uint8_t>& lengths)
        : hw(vexatest::hufWeightsFromLengths(lengths)), c(vexatest::hufCanonicalCode(hw)) {}

    Bytes describe() const { return vexatest::hufDescription(hw); }
    // Bytes drawn with the code's own probabilities, so they compress well.
    Bytes sample(std::mt19937& rng, size_t n) const { return vexatest::hufRandomSymbols(rng, c, n); }
    Bytes stream(const Bytes& data) const { return vexatest::hufEncodeStream(c, data.data(), data.size()); }
    Bytes fourStreams(const Bytes& data) const { return vexatest::hufEncodeFourStreams(c, data); }
};

// 15 symbols 'a'..'o' with code lengths 2, 3, 3, 4 x 4, 5 x 8 (table log 5).
Code codeA() {
    std::vector<uint8_t> len(112, 0);
    len['a'] = 2;
    len['b'] = len['c'] = 3;
    for (int s = 'd'; s <= 'g'; s++) len[s] = 4;
    for (int s = 'h'; s <= 'o'; s++) len[s] = 5;
    return Code(len);
}

// 13 symbols 0..12 with code lengths 1, 2, ..., 11, 12, 12 (table log 12).
Code codeSkewed() {
    std::vector<uint8_t> len(13);
    for (unsigned s = 0; s < 12; s++) len[s] = (uint8_t)(s + 1);
    len[12] = 12;
    return Code(len);
}

Bytes le(uint64_t v, size_t n) {
    Bytes out(n);
    for (size_t i = 0; i < n; i++) out[i] = (uint8_t)(v >> (8 * i));
    return out;
}

// Header of a Huffman-coded section: type 2 (compressed) or 3 (repeat).
Bytes hufHeader(unsigned type, unsigned sizeFormat, uint64_t litSize, uint64_t litCSize) {
    unsigned const fieldBits[4] = {10, 10, 14, 18};
    EXPECT_LT(std::max(litSize, litCSize), 1u << fieldBits[sizeFormat]) << "sizes do not fit the header";
    switch (sizeFormat) {
    case 0:
    case 1: return le(type | (sizeFormat << 2) | (litSize << 4) | (litCSize << 14), 3);
    case 2: return le(type | (2u << 2) | (litSize << 4) | (litCSize << 18), 4);
    default: return le(type | (3u << 2) | (litSize << 4) | (litCSize << 22), 5);
    }
}

// Header of a raw (type 0) or RLE (type 1) section, shortest size format.
Bytes plainHeader(unsigned type, size_t litSize) {
    if (litSize < 32) return {(uint8_t)(type | (litSize << 3))};
    if (litSize < 4096) return le(type | (1u << 2) | (litSize << 4), 2);
    return le(type | (3u << 2) | (litSize << 4), 3);
}

Bytes cat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// A compressed (type 2) or repeat (type 3) section of the given data.
Bytes hufSection(const Code& code, const Bytes& data, unsigned sizeFormat, bool repeat = false) {
    Bytes payload = repeat ? Bytes{} : code.describe();
    payload = cat(payload, sizeFormat == 0 ? code.stream(data) : code.fourStreams(data));
    return cat(hufHeader(repeat ? 3 : 2, sizeFormat, data.size(), payload.size()), payload);
}

unsigned tableType(const HUF_DTable* t) {
    HUF_DTableHeader h;
    memcpy(&h, t, sizeof h);
    return h.tableType;
}

// The literals the context now designates, split layout included.
Bytes literalsOf(const VEXA_DCtx* d) {
    if (d->litBufferLocation != VEXA_litBuffer_split) return Bytes(d->litPtr, d->litPtr + d->litSize);
    Bytes out(d->litPtr, d->litBufferEnd);
    out.insert(out.end(), d->litExtraBuffer,
               d->litExtraBuffer + (d->litSize - (size_t)(d->litBufferEnd - d->litPtr)));
    return out;
}

class LiteralsTest : public ::testing::TestWithParam<int> {
protected:
    void SetUp() override {
        if (GetParam() && !VEXA_cpuHasBmi2()) GTEST_SKIP() << "no BMI2";
        d = std::make_unique<VEXA_DCtx>();
        memset((void*)d.get(), 0, sizeof *d);
        d->bmi2 = (u32)GetParam();
        HUF_DTable_reset(d->entropy.hufTable);
        d->hufTablePtr = d->entropy.hufTable;
    }

    // Decodes a section held in an exact-size heap copy into an exact-size
    // output, so ASan sees any access past either.
    size_t decode(const Bytes& section, size_t dstCapacity, int streaming = 1, bool nullDst = false) {
        src = section;
        dst.assign(dstCapacity, 0xEE);
        return VEXA_decodeLiterals(d.get(), src.empty() ? nullptr : src.data(), src.size(),
                                   nullDst ? nullptr : dst.data(), dstCapacity, streaming);
    }

    std::unique_ptr<VEXA_DCtx> d;
    Bytes src, dst;
};

INSTANTIATE_TEST_SUITE_P(Forms, LiteralsTest, ::testing::Values(0, 1),
                         [](const auto& info) { return info.param ? "bmi2" : "default"; });

const size_t kErr = 0;  // marker: expect an error instead of a size
#define EXPECT_VEXA_ERROR(result, name) \
    EXPECT_EQ(VEXA_getErrorCode(result), (unsigned)VEXA_error_##name) << "result " << (result)

/* ---------- raw ---------- */

struct RawCase {
    Bytes header;
    size_t litSize;
};

TEST_P(LiteralsTest, RawHeadersUsedInPlaceWithSlackCopiedWithout) {
    const RawCase cases[] = {
        {{0xF8}, 31},              // size format 2: 5-bit size
        {{0x00}, 0},               // size format 0, nothing
        {{0x10}, 2},               // size format 0
        {{0x04, 0x10}, 256},       // size format 1: 12-bit size
        {{0x0C, 0x00, 0x01}, 4096} // size format 3: 20-bit size
    };
    std::mt19937 rng(1);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.litSize);
        Bytes lits(c.litSize);
        for (auto& b : lits) b = (uint8_t)rng();
        size_t const lh = c.header.size();

        // 32 bytes of the block follow: used where they lie.
        Bytes block = cat(cat(c.header, lits), Bytes(32, 0x55));
        ASSERT_EQ(decode(block, 10000), lh + c.litSize);
        EXPECT_EQ(d->litPtr, src.data() + lh);
        EXPECT_EQ(d->litBufferEnd, src.data() + lh + c.litSize);
        EXPECT_EQ(d->litBufferLocation, VEXA_litBuffer_internal);
        EXPECT_EQ(d->litSize, c.litSize);

        // Ending at the block's end, or 31 bytes before it: copied into the
        // extra buffer.
        for (size_t slack : {0, 31}) {
            block = cat(cat(c.header, lits), Bytes(slack, 0x66));
            while (block.size() < 3) block.push_back(0x77);  // a block has at least 3 bytes
            ASSERT_EQ(decode(block, 10000), lh + c.litSize);
            EXPECT_EQ(d->litPtr, d->litExtraBuffer);
            EXPECT_EQ(d->litBufferEnd, d->litExtraBuffer + c.litSize);
            EXPECT_EQ(d->litBufferLocation, VEXA_litBuffer_internal);
            EXPECT_EQ(literalsOf(d.get()), lits);
        }

        // One literal missing.
        if (c.litSize > 0 && lh + c.litSize - 1 >= 3) {
            block = cat(c.header, Bytes(lits.begin(), lits.end() - 1));
            EXPECT_VEXA_ERROR(decode(block, 10000), corruptionDetected);
        }
    }
}

TEST_P(LiteralsTest, RawErrors) {
    Bytes const lits31 = cat({0xF8}, Bytes(31, 'x'));
    EXPECT_VEXA_ERROR(decode(lits31, 30), dstSizeTooSmall);
    EXPECT_VEXA_ERROR(decode(lits31, 100, 1, /*nullDst=*/true), dstSizeTooSmall);
    EXPECT_EQ(decode(lits31, 31), 32u);
    // No literals: no output buffer needed.
    EXPECT_EQ(decode({0x00, 0x12, 0x34}, 0, 1, true), 1u);
    EXPECT_EQ(d->litSize, 0u);
    // A block of fewer than 3 bytes, whatever its type.
    for (uint8_t b : {0x00, 0x01, 0x02, 0x03}) {
        EXPECT_VEXA_ERROR(decode({b}, 100), corruptionDetected);
        EXPECT_VEXA_ERROR(decode({b, 0}, 100), corruptionDetected);
    }
    // The room is capped at one block even when the output is larger.
    Bytes big = cat(plainHeader(0, 131073), Bytes(131073, 1));
    EXPECT_VEXA_ERROR(decode(big, 300000), dstSizeTooSmall);
}

/* ---------- RLE ---------- */

struct RleCase {
    Bytes section;
    size_t dstCapacity;
    size_t result;  // kErr: expect the error
    size_t litSize;
    VEXA_ErrorCode error;
};

TEST_P(LiteralsTest, RleSections) {
    const RleCase cases[] = {
        {{0x01, 0xAB, 0x00}, 100, 2, 0, VEXA_error_no_error},           // litSize 0: 2 bytes
        {{0xF9, 0x5A, 0x00}, 100, 2, 31, VEXA_error_no_error},          // 5-bit size
        {{0x05, 0x10, 0x5A}, 300, 3, 256, VEXA_error_no_error},         // 12-bit size
        {{0x0D, 0x00, 0x20, 0x77}, 131072, 4, 131072, VEXA_error_no_error},  // 20-bit size, maximum
        {{0x0D, 0x00, 0x20}, 131072, kErr, 0, VEXA_error_corruptionDetected},   // no byte after a 3-byte header
        {{0x1D, 0x00, 0x20, 0x77}, 300000, kErr, 0, VEXA_error_corruptionDetected},  // 131073
        {{0x05, 0x10, 0x5A}, 255, kErr, 0, VEXA_error_dstSizeTooSmall},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.section));
        size_t const r = decode(c.section, c.dstCapacity);
        if (c.result == kErr) {
            EXPECT_EQ(VEXA_getErrorCode(r), (unsigned)c.error);
            continue;
        }
        ASSERT_EQ(r, c.result);
        EXPECT_EQ(d->litSize, c.litSize);
        Bytes const lits = literalsOf(d.get());
        EXPECT_EQ(lits, Bytes(c.litSize, c.section[c.result - 1]));
    }
    EXPECT_VEXA_ERROR(decode({0xF9, 0x5A, 0x00}, 100, 1, true), dstSizeTooSmall);
    EXPECT_EQ(decode({0x01, 0x5A, 0x00}, 0, 1, true), 2u);
}

/* ---------- placement ---------- */

TEST_P(LiteralsTest, PlacementInDstWhenTheRoomToSpareHoldsNoOlderData) {
    Bytes const rle100 = cat(plainHeader(1, 100), {0x3C});
    Bytes raw100 = cat(plainHeader(0, 100), Bytes(100, 0));
    for (size_t i = 0; i < 100; i++) raw100[2 + i] = (uint8_t)i;

    for (const Bytes* section : std::vector<const Bytes*>{&rle100, &raw100}) {
        Bytes const expected = section == &rle100 ? Bytes(100, 0x3C) : Bytes(raw100.begin() + 2, raw100.end());
        ASSERT_EQ(decode(*section, 300000, /*streaming=*/0), section->size());
        EXPECT_EQ(d->litBufferLocation, VEXA_litBuffer_inDst);
        EXPECT_EQ(d->litPtr, dst.data() + kInDst);
        EXPECT_EQ(d->litBufferEnd, dst.data() + kInDst + 100);
        EXPECT_EQ(literalsOf(d.get()), expected);

        // litSize + 131136 == dstCapacity: not below it, so the extra buffer.
        ASSERT_EQ(decode(*section, 131236, 0), section->size());
        EXPECT_EQ(d->litBufferLocation, VEXA_litBuffer_internal);
        EXPECT_EQ(d->litPtr, d->litExtraBuffer);
        EXPECT_EQ(literalsOf(d.get()), expected);

        ASSERT_EQ(decode(*section, 131237, 0), section->size());
        EXPECT_EQ(d->litBufferLocation, VEXA_litBuffer_inDst);

        // Block-by-block decoding keeps sets that fit the extra buffer there.
        ASSERT_EQ(decode(*section, 300000, 1), section->size());
        EXPECT_EQ(d->litBufferLocation, VEXA_litBuffer_internal);
        EXPECT_EQ(literalsOf(d.get()), expected);
    }

    // Larger sets go into the output instead of being split, unless the
    // older segment (in a buffer that has wrapped) lies where they would go:
    // dst + 131104 .. dst + 201104.
    Bytes const rle70k = cat(plainHeader(1, 70000), {0x3C});
    Bytes raw70k = cat(plainHeader(0, 70000), Bytes(70000, 0));
    for (size_t i = 0; i < 70000; i++) raw70k[3 + i] = (uint8_t)(i * 7);
    for (const Bytes* section : std::vector<const Bytes*>{&rle70k, &raw70k}) {
        Bytes const expected = section == &rle70k ? Bytes(70000, 0x3C) : Bytes(raw70k.begin() + 3, raw70k.end());
        struct Older {
            size_t begin, end;  // offsets from dst; equal: no older segment
            bool inDst;
        };
        const Older olders[] = {
            {0, 0, true},
            {250000, 290000, true},   // beyond the literals
            {201104, 250000, true},   // begins just after them
            {1000, 131104, true},     // ends just before them
            {201103, 250000, false},  // takes their last byte
            {1000, 131105, false},    // takes their first byte
            {100000, 290000, false},
        };
        for (const Older& o : olders) {
            uintptr_t const base = (uintptr_t)dst.data();
            d->dictEnd = (const byte*)(base + o.end);
            d->prefixStart = dst.data();
            d->virtualStart = (const byte*)(base - (o.end - o.begin));
            ASSERT_EQ(decode(*section, 300000, 1), section->size());
            EXPECT_EQ(d->litBufferLocation, o.inDst ? VEXA_litBuffer_inDst : VEXA_litBuffer_split)
                << "older segment " << o.begin << ".." << o.end;
            EXPECT_EQ(literalsOf(d.get()), expected);
            // The single pass keeps its rule whatever the older segment.
            ASSERT_EQ(decode(*section, 300000, 0), section->size());
            EXPECT_EQ(d->litBufferLocation, VEXA_litBuffer_inDst);
            EXPECT_EQ(literalsOf(d.get()), expected);
        }
        d->dictEnd = d->prefixStart = d->virtualStart = nullptr;
    }
}

// litSize 100000 with room 131072: the first 34464 literals end 32 bytes
// before the end of the room, the last 65536 are in the extra buffer.
void expectSplit(const VEXA_DCtx* d, const byte* dst, const Bytes& expected) {
    ASSERT_EQ(d->litBufferLocation, VEXA_litBuffer_split);
    EXPECT_EQ(d->litPtr, dst + 96576);
    EXPECT_EQ(d->litBuffer, dst + 96576);
    EXPECT_EQ(d->litBufferEnd, dst + 131040);
    EXPECT_EQ(d->litSize, 100000u);
    ASSERT_EQ(expected.size(), 100000u);
    EXPECT_EQ(0, memcmp(dst + 96576, expected.data(), 34464));
    EXPECT_EQ(0, memcmp(d->litExtraBuffer, expected.data() + 34464, 65536));
}

TEST_P(LiteralsTest, SplitLayoutForEveryKind) {
    std::mt19937 rng(7);
    Code const code = codeA();
    Bytes data = code.sample(rng, 100000);
    // Distinct neighbours around both ends of the moved part, so that a
    // byte off anywhere there shows.
    for (size_t i = 0; i < 100000; i++)
        if (i < 64 || (i > 34400 && i < 34530) || i > 99900) data[i] = (uint8_t)('a' + i % 15);

    Bytes const raw = cat(plainHeader(0, 100000), data);  // no slack: copied
    ASSERT_EQ(decode(raw, 131072), raw.size());
    expectSplit(d.get(), dst.data(), data);
    // The single-pass decoder splits too when the output has no spare room.
    ASSERT_EQ(decode(raw, 200000, 0), raw.size());
    expectSplit(d.get(), dst.data(), data);

    ASSERT_EQ(decode(cat(plainHeader(1, 100000), {0x42}), 131072), 4u);
    expectSplit(d.get(), dst.data(), Bytes(100000, 0x42));

    Bytes const huf = hufSection(code, data, 3);
    ASSERT_EQ(decode(huf, 131072), huf.size());
    expectSplit(d.get(), dst.data(), data);
    EXPECT_EQ(tableType(d->entropy.hufTable), 1u) << "100000 literals in ~44 KB take the double-symbol table";

    // Boundary: 65536 literals still fit the extra buffer.
    ASSERT_EQ(decode(cat(plainHeader(1, 65536), {0x42}), 131072), 4u);
    EXPECT_EQ(d->litBufferLocation, VEXA_litBuffer_internal);
    ASSERT_EQ(decode(cat(plainHeader(1, 65537), {0x42}), 131072), 4u);
    EXPECT_EQ(d->litBufferLocation, VEXA_litBuffer_split);
    EXPECT_EQ(literalsOf(d.get()), Bytes(65537, 0x42));
}

/* ---------- Huffman ---------- */

struct HufCase {
    const char* name;
    bool skewed;
    size_t litSize;
    unsigned sizeFormat;
    int streaming;
    size_t dstCapacity;
};

TEST_P(LiteralsTest, CompressedThenRepeat) {
    const HufCase cases[] = {
        {"one stream", false, 600, 0, 1, 1000},
        {"one stream, 12-bit code", true, 900, 0, 1, 1000},
        {"one stream, no literal", false, 0, 0, 1, 1000},
        {"four streams, 10-bit sizes", false, 800, 1, 1, 1000},
        {"four streams, 3 literals", false, 3, 1, 1, 1000},
        {"four streams, 14-bit sizes", false, 10000, 2, 1, 10000},
        {"four streams, 12-bit code", true, 16000, 2, 1, 20000},
        {"four streams, in dst", false, 50000, 3, 0, 200000},
    };
    std::mt19937 rng(3);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Code const code = c.skewed ? codeSkewed() : codeA();
        Bytes const data = code.sample(rng, c.litSize);
        Bytes const section = hufSection(code, data, c.sizeFormat);
        d->litTableValid = 0;
        d->hufTablePtr = nullptr;
        ASSERT_EQ(decode(cat(section, {0, 0, 0}), c.dstCapacity, c.streaming), section.size());
        EXPECT_EQ(literalsOf(d.get()), data);
        EXPECT_EQ(d->litTableValid, 1u);
        EXPECT_EQ(d->hufTablePtr, d->entropy.hufTable);
        size_t const payload = section.size() - hufHeader(2, c.sizeFormat, 0, 0).size();
        unsigned const expectType =
            c.sizeFormat != 0 && HUF_preferDoubleSymbol(c.litSize, payload) ? 1u : 0u;
        EXPECT_EQ(tableType(d->entropy.hufTable), expectType);
        if (c.streaming == 0) {
            EXPECT_EQ(d->litBufferLocation, VEXA_litBuffer_inDst);
        }

        // New data with the table in use.
        Bytes const data2 = code.sample(rng, c.litSize);
        Bytes const again = hufSection(code, data2, c.sizeFormat, /*repeat=*/true);
        ASSERT_EQ(decode(cat(again, {0, 0, 0}), c.dstCapacity, c.streaming), again.size());
        EXPECT_EQ(literalsOf(d.get()), data2);
        EXPECT_EQ(d->hufTablePtr, d->entropy.hufTable);
    }
}

TEST_P(LiteralsTest, RepeatNeedsAValidTable) {
    Code const code = codeA();
    std::mt19937 rng(4);
    Bytes const data = code.sample(rng, 100);
    for (unsigned sf : {0u, 1u, 3u}) {
        EXPECT_VEXA_ERROR(decode(hufSection(code, data, sf, true), 1000), dictionaryCorrupted);
    }
    // Checked before the size of the block.
    EXPECT_VEXA_ERROR(decode({0x03, 0x00, 0x00}, 1000), dictionaryCorrupted);
}

TEST_P(LiteralsTest, RepeatWithADictionaryTable) {
    // A dictionary's table (always double-symbol) stands in for the own one.
    Code const code = codeA();
    auto dict = std::make_unique<HUF_DTable[]>(HUF_DTABLE_SIZE_U32);
    HUF_DTable_reset(dict.get());
    Bytes const desc = code.describe();
    std::vector<u32> wksp(HUF_DECODE_WORKSPACE_SIZE / 4);
    ASSERT_EQ(HUF_readDoubleSymbolTable(dict.get(), desc.data(), desc.size(), wksp.data(),
                                        HUF_DECODE_WORKSPACE_SIZE),
              desc.size());
    d->hufTablePtr = dict.get();
    d->litTableValid = 1;
    d->dictTablesCold = 1;  // also takes the table prefetch (litSize > 768)

    std::mt19937 rng(5);
    for (unsigned sf : {0u, 2u}) {
        Bytes const data = code.sample(rng, 1000);
        Bytes const section = hufSection(code, data, sf, true);
        ASSERT_EQ(decode(section, 5000), section.size());
        EXPECT_EQ(literalsOf(d.get()), data);
        EXPECT_EQ(d->hufTablePtr, dict.get());
    }
    // A new description moves the context to its own table.
    Bytes const data = code.sample(rng, 900);
    Bytes const section = hufSection(code, data, 1);
    ASSERT_EQ(decode(section, 5000), section.size());
    EXPECT_EQ(literalsOf(d.get()), data);
    EXPECT_EQ(d->hufTablePtr, d->entropy.hufTable);
}

TEST_P(LiteralsTest, CompressedErrors) {
    Code const code = codeA();
    std::mt19937 rng(6);
    Bytes const data = code.sample(rng, 300);
    Bytes const one = hufSection(code, data, 0);
    Bytes const four = hufSection(code, data, 1);
    Bytes const desc = code.describe();

    struct Case {
        const char* name;
        Bytes section;
        size_t dstCapacity;
        VEXA_ErrorCode error;
        bool nullDst = false;
    };
    Bytes badStream = one;
    badStream.back() = 0;  // no end mark
    Bytes badDesc = one;
    badDesc[4] = 0xD0;  // first weight 13 (after the 3-byte header and the description byte)
    Bytes wrongSize = one;
    // Announce one literal more than the stream codes.
    {
        Bytes h = hufHeader(2, 0, data.size() + 1, one.size() - 3);
        std::copy(h.begin(), h.end(), wrongSize.begin());
    }
    const Case cases[] = {
        {"block of 4 bytes", {0x02, 0x00, 0x00, 0x00}, 1000, VEXA_error_corruptionDetected},
        {"payload beyond the block", Bytes(one.begin(), one.end() - 1), 1000, VEXA_error_corruptionDetected},
        {"more literals than room", one, 299, VEXA_error_dstSizeTooSmall},
        {"no output buffer", one, 1000, VEXA_error_dstSizeTooSmall, true},
        {"18-bit size above a block", cat(hufHeader(2, 3, 131073, 1), {0, 0, 0}), 300000,
         VEXA_error_corruptionDetected},
        {"four streams, no literal", cat(hufHeader(2, 1, 0, four.size() - 3), Bytes(four.begin() + 3, four.end())),
         1000, VEXA_error_corruptionDetected},
        {"four streams, empty payload", cat(hufHeader(2, 1, 10, 0), {0, 0}), 1000, VEXA_error_corruptionDetected},
        {"description is the whole payload", cat(hufHeader(2, 0, 10, desc.size()), desc), 1000,
         VEXA_error_corruptionDetected},
        {"description is the whole payload, four streams", cat(hufHeader(2, 1, 10, desc.size()), desc), 1000,
         VEXA_error_corruptionDetected},
        {"description longer than the payload", cat(hufHeader(2, 0, 10, desc.size() - 1), desc), 1000,
         VEXA_error_corruptionDetected},
        {"stream without end mark", badStream, 1000, VEXA_error_corruptionDetected},
        {"weight 13", badDesc, 1000, VEXA_error_corruptionDetected},
        {"stream one literal short", wrongSize, 1000, VEXA_error_corruptionDetected},
        {"four-stream jump table beyond payload",
         cat(hufHeader(2, 1, 12, desc.size() + 10), cat(desc, {0xFF, 0xFF, 1, 0, 1, 0, 1, 1, 1, 1})), 1000,
         VEXA_error_corruptionDetected},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        d->litTableValid = 0;
        EXPECT_EQ(VEXA_getErrorCode(decode(c.section, c.dstCapacity, 1, c.nullDst)), (unsigned)c.error);
        EXPECT_EQ(d->litTableValid, 0u);
    }
}

/* ---------- robustness ---------- */

// Truncated and bit-flipped sections give an error or a result, never an
// access outside the section or the output (exact-size heap buffers).
TEST_P(LiteralsTest, TruncatedAndCorruptedSectionsNeverOverrun) {
    std::mt19937 rng(11);
    Code const a = codeA(), s = codeSkewed();
    struct Sample {
        Bytes section;
        size_t dstCapacity;
        int streaming;
        bool exhaustive;
    };
    std::vector<Sample> samples = {
        {hufSection(a, a.sample(rng, 200), 0), 300, 1, true},
        {hufSection(a, a.sample(rng, 300), 1), 300, 1, true},
        {hufSection(s, s.sample(rng, 1000), 1), 1000, 1, true},
        {hufSection(s, s.sample(rng, 3000), 2), 3000, 1, true},
        {hufSection(s, s.sample(rng, 100000), 3), 131072, 1, false},
        {cat(plainHeader(0, 40), a.sample(rng, 40)), 40, 1, true},
        {hufSection(a, a.sample(rng, 3000), 2), 140000, 0, false},
    };
    for (size_t k = 0; k < samples.size(); k++) {
        SCOPED_TRACE(k);
        const Sample& smp = samples[k];
        ASSERT_EQ(decode(smp.section, smp.dstCapacity, smp.streaming), smp.section.size());
        Bytes const good = literalsOf(d.get());

        for (size_t len = 0; len < smp.section.size(); len += smp.exhaustive ? 1 : 97) {
            size_t const r = decode(Bytes(smp.section.begin(), smp.section.begin() + len), smp.dstCapacity,
                                    smp.streaming);
            EXPECT_TRUE(VEXA_isError(r)) << "prefix " << len;
        }
        size_t const bits = smp.section.size() * 8;
        for (size_t bit = 0; bit < bits; bit += smp.exhaustive || bit < 128 ? 1 : 1013) {
            Bytes bad = smp.section;
            bad[bit / 8] ^= (uint8_t)(1u << (bit % 8));
            d->litTableValid = 1;  // so flipped types reach the repeat path too
            size_t const r = decode(bad, smp.dstCapacity, smp.streaming);
            if (!VEXA_isError(r)) {
                EXPECT_LE(r, bad.size());
                EXPECT_LE(d->litSize, std::min<size_t>(smp.dstCapacity, 131072));
            }
        }
    }
}


// A whole frame whose one literal repeats a dictionary's double-symbol table
// ({1}: codes 0 and 1).  Its stream holds symbol 0 and one unused bit; the
// end mark alone decodes to the same byte, the cell's bits lying below the
// stream's start.  Both the single-pass and the streaming decoder accept it.
TEST(LiteralsFrame, LastLiteralOfADictionaryTable) {
    Bytes const dict{0x37, 0xa4, 0x30, 0xec, 0x01, 0x00, 0x00, 0x00, 0x80, 0x10, 0xf0, 0x03,
                     0xf0, 0x03, 0xf0, 0x03, 0x01, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00,
                     0x08, 0x00, 0x00, 0x00, 0x61, 0x62, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68};
    for (uint8_t stream : {0x04, 0x01}) {
        Bytes const frame{0x28, 0xb5, 0x2f, 0xfd, 0x00, 0x00, 0x2d, 0x00, 0x00, 0x13, 0x40, 0x00, stream, 0x00};
        VEXA_DDict* const ddict = VEXA_createDDict(dict.data(), dict.size(), VEXA_Allocator{});
        ASSERT_NE(ddict, nullptr);
        VEXA_DCtx* const dctx = VEXA_createDStream();
        ASSERT_NE(dctx, nullptr);
        Bytes out(16, 0xA5);
        EXPECT_EQ(VEXA_decodeFrameAtOnce(dctx, out.data(), out.size(), frame.data(), frame.size(), ddict), 1u)
            << "stream byte " << (int)stream;
        EXPECT_EQ(out[0], 0x00);

        ASSERT_EQ(VEXA_initDStream_usingDict(dctx, dict.data(), dict.size()), 0u);
        out.assign(16, 0xA5);
        VEXA_InBuff in{frame.data(), frame.size(), 0};
        VEXA_OutBuff o{out.data(), out.size(), 0};
        EXPECT_EQ(VEXA_decompressStream(dctx, &o, &in), 0u) << "stream byte " << (int)stream;
        EXPECT_EQ(o.pos, 1u);
        EXPECT_EQ(out[0], 0x00);
        VEXA_freeDStream(dctx);
        VEXA_DDict_free(ddict);
    }
}


// A streamed frame with a 128 KiB window wraps the stream's output buffer
// many times.  Before the first wrap its literals go into the output;
// after it the older segment lies there, so they do not, and the buffer
// keeps readable slack after the older segment's end.  The bytes come back.
TEST(LiteralsFrame, StreamedFrameThroughAWrappingBuffer) {
    std::mt19937 rng(5);
    Code const code = codeA();
    Bytes data;
    while (data.size() < 3000000) {  // literal runs between repeats
        Bytes const run = code.sample(rng, 2000 + rng() % 30000);
        data.insert(data.end(), run.begin(), run.end());
        if (data.size() > 100000) {
            size_t const from = data.size() - 1 - rng() % 100000;
            for (size_t k = 0; k < 5000; k++) data.push_back(data[from + k]);
        }
    }
    VEXA_CCtx* const cctx = VEXA_createCCtx(VEXA_Allocator{});
    ASSERT_NE(cctx, nullptr);
    VEXA_CCtx_setParameter(cctx, VEXA_c_compressionLevel, 1);
    VEXA_CCtx_setParameter(cctx, VEXA_c_windowLog, 17);
    VEXA_CCtx_setParameter(cctx, VEXA_c_contentSizeFlag, 0);  // no single pass
    Bytes frame(data.size() + data.size() / 8 + 1024);
    VEXA_InBuff cin{data.data(), data.size(), 0};
    VEXA_OutBuff cout{frame.data(), frame.size(), 0};
    ASSERT_EQ(VEXA_compressStream2(cctx, &cout, &cin, VEXA_directive_end), 0u);
    frame.resize(cout.pos);
    VEXA_freeCCtx(cctx);

    VEXA_DCtx* const d = VEXA_createDStream();
    ASSERT_NE(d, nullptr);
    Bytes out(data.size());
    VEXA_InBuff in{frame.data(), frame.size(), 0};
    VEXA_OutBuff o{out.data(), 0, 0};
    bool inDstSeen = false, wrapped = false;
    size_t r = 1;
    while (r != 0) {
        o.size = std::min(out.size(), o.pos + 50000);
        r = VEXA_decompressStream(d, &o, &in);
        ASSERT_FALSE(VEXA_isError(r)) << VEXA_getErrorCode(r);
        if (d->olderSlack) {
            wrapped = true;
            ASSERT_GE(d->dictEnd, d->outBuff);
            ASSERT_LE(d->dictEnd, d->outBuff + d->outBuffSize);
            volatile byte sink = 0;
            for (size_t k = 0; k < d->olderSlack; k++) sink = sink + d->dictEnd[k];  // stays in the allocation
            EXPECT_NE(d->litBufferLocation, VEXA_litBuffer_inDst);
        } else {
            inDstSeen |= d->litBufferLocation == VEXA_litBuffer_inDst;
        }
    }
    EXPECT_TRUE(inDstSeen);
    EXPECT_TRUE(wrapped);
    EXPECT_EQ(o.pos, data.size());
    EXPECT_TRUE(out == data);
    VEXA_freeDStream(d);
}

}  // namespace
