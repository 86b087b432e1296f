// Huffman descriptions, decoding tables and stream decoders.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "format/cpu.h"
#include "format/error.h"
#include "format/fse_decode.h"
#include "format/huf_decode.h"
#include "support/huf_encoder.h"

using namespace vexatest;

namespace {

using Bytes = std::vector<uint8_t>;

unsigned errorOf(size_t r) { return VEXA_getErrorCode(r); }

bool haveBmi2() { return VEXA_cpuHasBmi2() != 0; }

struct Table {
    std::vector<HUF_DTable> words = std::vector<HUF_DTable>(HUF_DTABLE_SIZE_U32, 0);
    Table() { HUF_DTable_reset(words.data()); }
    HUF_DTable* get() { return words.data(); }
    HUF_DTableHeader header() const {
        HUF_DTableHeader h;
        memcpy(&h, words.data(), sizeof h);
        return h;
    }
    HUF_SingleCell single(size_t i) const {
        HUF_SingleCell c;
        memcpy(&c, (const uint8_t*)(words.data() + 1) + 2 * i, sizeof c);
        return c;
    }
    HUF_DoubleCell dbl(size_t i) const {
        HUF_DoubleCell c;
        memcpy(&c, (const uint8_t*)(words.data() + 1) + 4 * i, sizeof c);
        return c;
    }
};

// Exactly the largest workspace a caller passes.
struct Workspace {
    std::vector<uint32_t> words = std::vector<uint32_t>(HUF_DECODE_WORKSPACE_SIZE / 4);
    void* get() { return words.data(); }
};

size_t buildSingle(Table& t, const Bytes& d, int bmi2 = 0) {
    Workspace ws;
    return HUF_readSingleSymbolTable(t.get(), d.data(), d.size(), ws.get(), HUF_DECODE_WORKSPACE_SIZE, bmi2);
}
size_t buildDouble(Table& t, const Bytes& d) {
    Workspace ws;
    return HUF_readDoubleSymbolTable(t.get(), d.data(), d.size(), ws.get(), HUF_DECODE_WORKSPACE_SIZE);
}

struct Decoder {
    const char* name;
    HUF_StreamDecoder fn;
    bool four;
    bool dbl;
    bool bmi2;
};

const Decoder kDecoders[] = {
    {"OneStreamSingle_default", HUF_decodeOneStreamSingle_default, false, false, false},
    {"OneStreamSingle_bmi2", HUF_decodeOneStreamSingle_bmi2, false, false, true},
    {"OneStreamDouble_default", HUF_decodeOneStreamDouble_default, false, true, false},
    {"OneStreamDouble_bmi2", HUF_decodeOneStreamDouble_bmi2, false, true, true},
    {"FourStreamsSingle_default", HUF_decodeFourStreamsSingle_default, true, false, false},
    {"FourStreamsSingle_bmi2", HUF_decodeFourStreamsSingle_bmi2, true, false, true},
    {"FourStreamsDouble_default", HUF_decodeFourStreamsDouble_default, true, true, false},
    {"FourStreamsDouble_bmi2", HUF_decodeFourStreamsDouble_bmi2, true, true, true},
};

// Both tables of one description.
struct Tables {
    Table single, dbl;
    explicit Tables(const Bytes& description) {
        size_t const a = buildSingle(single, description);
        size_t const b = buildDouble(dbl, description);
        EXPECT_EQ(a, description.size()) << "single build error " << errorOf(a);
        EXPECT_EQ(b, description.size()) << "double build error " << errorOf(b);
    }
    const HUF_DTable* of(const Decoder& d) const { return d.dbl ? dbl.words.data() : single.words.data(); }
};

// Runs a decoder into an output of exactly dstSize bytes (so that the
// sanitizer sees any store past it).
size_t run(const Decoder& d, const Tables& t, const Bytes& payload, size_t dstSize, Bytes* out) {
    out->assign(dstSize, 0xA5);
    return d.fn(out->data(), dstSize, payload.data(), payload.size(), t.of(d));
}

// Every matching decoder (and the dispatchers) must give back `data`.
void expectDecodes(const Tables& t, const Bytes& payload, bool four, const Bytes& data) {
    for (const Decoder& d : kDecoders) {
        if (d.four != four || (d.bmi2 && !haveBmi2())) continue;
        Bytes out;
        size_t const r = run(d, t, payload, data.size(), &out);
        ASSERT_EQ(r, data.size()) << d.name << " error " << errorOf(r);
        ASSERT_EQ(out, data) << d.name;
    }
    for (int bmi2 = 0; bmi2 <= (haveBmi2() ? 1 : 0); bmi2++) {
        for (const Table* table : {&t.single, &t.dbl}) {
            Bytes out(data.size());
            size_t const r = four ? HUF_decodeFourStreams(out.data(), out.size(), payload.data(), payload.size(),
                                                          table->words.data(), bmi2)
                                  : HUF_decodeOneStream(out.data(), out.size(), payload.data(), payload.size(),
                                                        table->words.data(), bmi2);
            ASSERT_EQ(r, data.size());
            ASSERT_EQ(out, data);
        }
    }
}

// Every matching decoder must refuse with `error`.
void expectRefused(const Tables& t, const Bytes& payload, bool four, size_t dstSize, unsigned error) {
    for (const Decoder& d : kDecoders) {
        if (d.four != four || (d.bmi2 && !haveBmi2())) continue;
        Bytes out;
        EXPECT_EQ(errorOf(run(d, t, payload, dstSize, &out)), error) << d.name;
    }
}

unsigned singleBits(unsigned tableLog) { return std::max(tableLog, 11u); }
unsigned doubleBits(unsigned tableLog) { return tableLog <= 11 ? 11 : 12; }

void expectTablesMatchReference(const Tables& t, const HufWeights& hw) {
    unsigned const sb = singleBits(hw.tableLog);
    unsigned const db = doubleBits(hw.tableLog);
    ASSERT_EQ(t.single.header().tableType, 0);
    ASSERT_EQ(t.single.header().tableLog, sb);
    ASSERT_EQ(t.dbl.header().tableType, 1);
    ASSERT_EQ(t.dbl.header().tableLog, db);
    for (const Table* table : {&t.single, &t.dbl}) {
        EXPECT_EQ(table->header().maxTableLog, 12);
        EXPECT_EQ(table->header().reserved, 12);
    }
    std::vector<HufRefSingle> const rs = hufReferenceSingle(hw, sb);
    for (size_t i = 0; i < rs.size(); i++) {
        HUF_SingleCell const c = t.single.single(i);
        ASSERT_EQ(c.nbBits, rs[i].nbBits) << "single cell " << i;
        ASSERT_EQ(c.symbol, rs[i].symbol) << "single cell " << i;
    }
    std::vector<HufRefDouble> const rd = hufReferenceDouble(hw, db);
    for (size_t i = 0; i < rd.size(); i++) {
        HUF_DoubleCell const c = t.dbl.dbl(i);
        ASSERT_EQ(c.sequence, rd[i].sequence) << "double cell " << i;
        ASSERT_EQ(c.nbBits, rd[i].nbBits) << "double cell " << i;
        ASSERT_EQ(c.length, rd[i].length) << "double cell " << i;
    }
}

struct Weights {
    Bytes weights;  // symbol 0 .. n-1; the last entry is the implied one
    u32 rankCounts[13];
    u32 nbSymbols = 0;
    u32 tableLog = 0;
};

size_t readWeights(const Bytes& d, Weights* w, int bmi2 = 0) {
    w->weights.assign(256, 0xEE);
    Workspace ws;
    auto fn = bmi2 ? HUF_readWeights_bmi2 : HUF_readWeights_default;
    return fn(w->weights.data(), w->rankCounts, &w->nbSymbols, &w->tableLog, d.data(), d.size(), ws.get(),
              HUF_DECODE_WORKSPACE_SIZE);
}

HufWeights fromLengths(std::initializer_list<uint8_t> lengths) { return hufWeightsFromLengths(Bytes(lengths)); }

// 256 symbols: one of 7 bits, 253 of 8 bits, two of 9 bits.  (A flat code
// of 256 8-bit symbols has no FSE description: all its sent weights are
// equal, and a one-symbol FSE table reads no bits, so its end cannot show.)
HufWeights nearFlat256() {
    Bytes lengths(256, 8);
    lengths[17] = 7;
    lengths[200] = 9;
    lengths[255] = 9;
    return hufWeightsFromLengths(lengths);
}

}  // namespace

/* ---------- descriptions ---------- */

TEST(HufWeights, SmallDirectListsAndImpliedWeights) {
    struct Case {
        Bytes description;
        Bytes weights;  // with the implied one
        u32 tableLog;
    };
    const Case cases[] = {
        {{0x80, 0x10}, {1, 1}, 1},            // {1}: total 1, implied weight 1
        {{0x81, 0x21}, {2, 1, 1}, 2},         // {2, 1}: total 3, rest 1
        {{0x81, 0x11}, {1, 1, 2}, 2},         // {1, 1}: total 2, rest 2, implied 2
        {{0x83, 0x11, 0x23}, {1, 1, 2, 3, 4}, 4},  // odd count: the last low nibble is ignored
    };
    for (const Case& c : cases) {
        for (int bmi2 = 0; bmi2 <= (haveBmi2() ? 1 : 0); bmi2++) {
            Weights w;
            ASSERT_EQ(readWeights(c.description, &w, bmi2), c.description.size());
            EXPECT_EQ(w.nbSymbols, c.weights.size());
            EXPECT_EQ(w.tableLog, c.tableLog);
            EXPECT_EQ(Bytes(w.weights.begin(), w.weights.begin() + w.nbSymbols), c.weights);
            u32 counts[13] = {};
            for (uint8_t x : c.weights) counts[x]++;
            for (int k = 0; k < 13; k++) EXPECT_EQ(w.rankCounts[k], counts[k]) << "weight " << k;
        }
    }
}

TEST(HufWeights, HeaderBytesGiveDescriptionSizes) {
    // 0x80: one weight in 2 bytes.  0xFF: 128 weights of 1 in 65 bytes,
    // total 128 so tableLog 8 and an implied weight of 8.
    Weights w;
    EXPECT_EQ(readWeights({0x80, 0x10, 0x99}, &w), 2u);
    EXPECT_EQ(errorOf(readWeights({0x80}, &w)), VEXA_error_srcSizeWrong);
    Bytes big(65, 0x11);
    big[0] = 0xFF;
    ASSERT_EQ(readWeights(big, &w), 65u);
    EXPECT_EQ(w.nbSymbols, 129u);
    EXPECT_EQ(w.tableLog, 8u);
    EXPECT_EQ(w.weights[128], 8);
    EXPECT_EQ(w.rankCounts[1], 128u);
    big.pop_back();
    EXPECT_EQ(errorOf(readWeights(big, &w)), VEXA_error_srcSizeWrong);
    EXPECT_EQ(errorOf(readWeights({}, &w)), VEXA_error_srcSizeWrong);
    // FSE form: header byte 5 needs 6 bytes.
    EXPECT_EQ(errorOf(readWeights({0x05, 0x10, 0x3F}, &w)), VEXA_error_srcSizeWrong);
}

TEST(HufWeights, InvalidListsAreRefused) {
    // Each list is sent directly; all are corruption.  (An odd weight-1 count
    // cannot be sent: an odd count makes the total odd, so the rest is 1 and
    // the implied weight 1 evens it out.)
    const Bytes lists[] = {
        {13, 1},          // weight 13
        {1, 1, 13},       // weight 13 after valid ones
        {12, 12},         // total 4096: table log 13
        {2, 2, 1},        // total 5: rest 3
        {3},              // rest 4, implied 3, no weight-1 symbol
        {2, 2},           // rest 4, implied 3, no weight-1 symbol
        {0, 0, 0},        // total 0
    };
    for (const Bytes& l : lists) {
        Weights w;
        Bytes const d = hufDirectDescription(l);
        EXPECT_EQ(errorOf(readWeights(d, &w)), VEXA_error_corruptionDetected) << "list of " << l.size();
        Table t;
        EXPECT_EQ(errorOf(buildSingle(t, d)), VEXA_error_corruptionDetected);
        EXPECT_EQ(errorOf(buildDouble(t, d)), VEXA_error_corruptionDetected);
    }
}

TEST(HufWeights, FseCodedDescriptions) {
    // 200 weights need the FSE form; both forms of the reader agree.
    std::mt19937 rng(7);
    HufWeights const hw = hufWeightsFromLengths(hufRandomLengths(rng, 200, 11));
    Bytes const sent = hufSentWeights(hw);
    ASSERT_GT(sent.size(), 128u);
    Bytes const d = hufFseDescription(sent);
    ASSERT_FALSE(d.empty());
    ASSERT_LT(d[0], 128);
    for (int bmi2 = 0; bmi2 <= (haveBmi2() ? 1 : 0); bmi2++) {
        Weights w;
        ASSERT_EQ(readWeights(d, &w, bmi2), d.size());
        ASSERT_EQ(w.nbSymbols, sent.size() + 1);
        EXPECT_EQ(Bytes(w.weights.begin(), w.weights.begin() + w.nbSymbols),
                  Bytes(hw.weights.begin(), hw.weights.begin() + w.nbSymbols));
        EXPECT_EQ(w.tableLog, hw.tableLog);
    }
    // A small list sent in FSE form reads the same as its direct form.
    Bytes const small{3, 2, 2, 1, 1, 1, 1};  // total 4+2+2+4 = 12: rest 4, implied 3
    Bytes const fse = hufFseDescription(small);
    ASSERT_FALSE(fse.empty());
    Weights a, b;
    ASSERT_EQ(readWeights(fse, &a), fse.size());
    ASSERT_EQ(readWeights(hufDirectDescription(small), &b), 5u);
    EXPECT_EQ(a.nbSymbols, b.nbSymbols);
    EXPECT_EQ(a.tableLog, b.tableLog);
    EXPECT_EQ(Bytes(a.weights.begin(), a.weights.begin() + a.nbSymbols),
              Bytes(b.weights.begin(), b.weights.begin() + b.nbSymbols));
    // Cut descriptions are too short; a header byte made to match the cut
    // payload gives whatever the FSE decoder makes of it, within bounds.
    for (size_t n = 1; n < fse.size(); n++) {
        Bytes cut(fse.begin(), fse.begin() + n);
        EXPECT_EQ(errorOf(readWeights(cut, &a)), VEXA_error_srcSizeWrong) << n;
        cut[0] = (uint8_t)(n - 1);
        size_t const r = readWeights(cut, &a);
        if (!VEXA_isError(r)) {
            EXPECT_EQ(r, n);
            EXPECT_LE(a.nbSymbols, 256u);
        }
    }
}

TEST(HufWeights, WorkspaceTooSmall) {
    Bytes const direct{0x80, 0x10};
    Bytes const fse = hufFseDescription({3, 2, 2, 1, 1, 1, 1});
    std::vector<uint32_t> ws(HUF_DECODE_WORKSPACE_SIZE / 4);
    Table t;
    EXPECT_EQ(errorOf(HUF_readSingleSymbolTable(t.get(), direct.data(), direct.size(), ws.data(), 1000, 0)),
              VEXA_error_workSpaceTooSmall);
    EXPECT_EQ(errorOf(HUF_readDoubleSymbolTable(t.get(), direct.data(), direct.size(), ws.data(), 1000)),
              VEXA_error_workSpaceTooSmall);
    Bytes weights(256);
    u32 ranks[13], n, log;
    EXPECT_EQ(errorOf(HUF_readWeights_default(weights.data(), ranks, &n, &log, fse.data(), fse.size(), ws.data(),
                                              FSE_DECODE_WEIGHTS_WORKSPACE_SIZE - 1)),
              VEXA_error_workSpaceTooSmall);
    // A workspace of any alignment is fine at the full size.
    std::vector<uint8_t> raw(HUF_DECODE_WORKSPACE_SIZE + 8);
    for (size_t off = 0; off < 8; off++) {
        EXPECT_EQ(HUF_readDoubleSymbolTable(t.get(), fse.data(), fse.size(), raw.data() + off,
                                            HUF_DECODE_WORKSPACE_SIZE),
                  fse.size());
        EXPECT_EQ(HUF_readSingleSymbolTable(t.get(), fse.data(), fse.size(), raw.data() + off,
                                            HUF_DECODE_WORKSPACE_SIZE, 0),
                  fse.size());
    }
}

/* ---------- tables ---------- */

TEST(HufTables, TwoSymbolTableWidensTo11Bits) {
    Table single, dbl;
    ASSERT_EQ(buildSingle(single, {0x80, 0x10}), 2u);
    ASSERT_EQ(buildDouble(dbl, {0x80, 0x10}), 2u);
    EXPECT_EQ(single.words[0], 0x0C0B000Cu);  // maxTableLog and reserved kept, type 0, log 11
    EXPECT_EQ(dbl.words[0], 0x0C0B010Cu);
    for (size_t i = 0; i < 2048; i++) {
        HUF_SingleCell const c = single.single(i);
        ASSERT_EQ(c.symbol, i < 1024 ? 0 : 1) << i;
        ASSERT_EQ(c.nbBits, 1) << i;
        // Every 11-bit index holds two 1-bit codes: its two top bits.
        HUF_DoubleCell const d = dbl.dbl(i);
        ASSERT_EQ(d.sequence, (i >> 10) | (((i >> 9) & 1) << 8)) << i;
        ASSERT_EQ(d.nbBits, 2) << i;
        ASSERT_EQ(d.length, 2) << i;
    }
}

TEST(HufTables, ThreeSymbolDoubleTable) {
    // {2, 1}: codes s1 = 00, s2 = 01, s0 = 1.
    Table dbl;
    ASSERT_EQ(buildDouble(dbl, {0x81, 0x21}), 2u);
    struct Expect {
        size_t cell;
        u16 sequence;
        u8 nbBits;
    };
    const Expect cells[] = {
        {0x000, 0x0101, 4},  // 00 00
        {0x080, 0x0201, 4},  // 00 01
        {0x100, 0x0001, 3},  // 00 1
        {0x1FF, 0x0001, 3},
        {0x200, 0x0102, 4},  // 01 00
        {0x300, 0x0002, 3},  // 01 1
        {0x400, 0x0100, 3},  // 1 00
        {0x500, 0x0200, 3},  // 1 01
        {0x600, 0x0000, 2},  // 1 1
        {0x7FF, 0x0000, 2},
    };
    for (const Expect& e : cells) {
        HUF_DoubleCell const c = dbl.dbl(e.cell);
        EXPECT_EQ(c.sequence, e.sequence) << "cell " << e.cell;
        EXPECT_EQ(c.nbBits, e.nbBits) << "cell " << e.cell;
        EXPECT_EQ(c.length, 2) << "cell " << e.cell;
    }
    expectTablesMatchReference(Tables({0x81, 0x21}), fromLengths({1, 2, 2}));
}

TEST(HufTables, MatchPlainDefinitions) {
    // Shapes that exercise every run length of both builders: shallow and
    // deep codes, 11- and 12-bit descriptions, up to 256 symbols.
    std::mt19937 rng(12345);
    std::vector<HufWeights> shapes = {
        fromLengths({1, 1}),
        fromLengths({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 12}),
        fromLengths({12, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1}),
        fromLengths({2, 2, 2, 3, 4, 5, 5}),
    };
    shapes.push_back(nearFlat256());
    for (int i = 0; i < 40; i++) {
        unsigned const maxLength = 2 + rng() % 11;
        unsigned const n = 2 + rng() % 255;
        shapes.push_back(hufWeightsFromLengths(hufRandomLengths(rng, n, maxLength)));
    }
    for (const HufWeights& hw : shapes) {
        SCOPED_TRACE(testing::Message() << "tableLog " << hw.tableLog);
        Bytes const d = hufDescription(hw);
        ASSERT_FALSE(d.empty());
        Tables const t(d);
        expectTablesMatchReference(t, hw);
        if (HasFatalFailure()) return;
    }
}

TEST(HufTables, BuildRefusals) {
    // A 12-bit description is too large for a table that admits only 11.
    Bytes const d12 = hufDescription(fromLengths({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 12}));
    Table t;
    t.words[0] = 0x0B00000Bu;  // maxTableLog 11
    EXPECT_EQ(errorOf(buildDouble(t, d12)), VEXA_error_tableLogTooLarge);
    EXPECT_EQ(buildSingle(t, d12), d12.size());  // single tables admit maxTableLog + 1
    t.words[0] = 0x0D00000Du;  // a double table above 12 bits is refused outright
    EXPECT_EQ(errorOf(buildDouble(t, {0x80, 0x10})), VEXA_error_tableLogTooLarge);
}

/* ---------- decoding: hand-made streams ---------- */

TEST(HufDecode, HandMadeStreams) {
    // {2, 1}: s0 = 1, s1 = 00, s2 = 01.  0 1 2 0 reads 1 00 01 1, below the
    // end mark of 0x63.
    Tables const t({0x81, 0x21});
    HufCode const code = hufCanonicalCode(fromLengths({1, 2, 2}));
    Bytes const data{0, 1, 2, 0};
    EXPECT_EQ(hufEncodeStream(code, data.data(), data.size()), Bytes{0x63});
    expectDecodes(t, {0x63}, false, data);
    expectRefused(t, {0x63, 0x00}, false, 4, VEXA_error_corruptionDetected);

    // The end mark alone holds 0 bytes; 0x80 leaves 7 unused bits.
    expectDecodes(t, {0x01}, false, {});
    expectRefused(t, {0x80}, false, 0, VEXA_error_corruptionDetected);
    expectRefused(t, {}, false, 0, VEXA_error_srcSizeWrong);
    expectRefused(t, Bytes(8, 0), false, 4, VEXA_error_generic);
}

// The bits of a one-stream payload in reading order (the end mark and the
// zeros above it dropped).
std::vector<int> streamBits(const Bytes& s) {
    std::vector<int> bits;
    for (size_t i = s.size(); i-- > 0;)
        for (int k = 7; k >= 0; k--) bits.push_back((s[i] >> k) & 1);
    size_t const mark = std::find(bits.begin(), bits.end(), 1) - bits.begin();
    return std::vector<int>(bits.begin() + (std::ptrdiff_t)mark + 1, bits.end());
}

// Whether the one-stream double-symbol decoder accepts `s` for n bytes:
// lookups while two bytes remain; the last byte's cell consumes all of its
// bits but never past the stream's end; the stream must then be used up.
bool doubleAccepts(const HufWeights& hw, const Bytes& s, size_t n) {
    unsigned const T = doubleBits(hw.tableLog);
    std::vector<HufRefDouble> const cells = hufReferenceDouble(hw, T);
    std::vector<int> const bits = streamBits(s);
    auto peek = [&](size_t pos) {
        uint32_t v = 0;
        for (unsigned k = 0; k < T; k++) v = 2 * v + (pos + k < bits.size() ? bits[pos + k] : 0);
        return cells[v];
    };
    size_t pos = 0, out = 0;
    while (out + 2 <= n) {
        HufRefDouble const c = peek(pos);
        pos += c.nbBits;
        out += c.length;
    }
    if (out < n) {
        HufRefDouble const c = peek(pos);
        if (c.length == 1)
            pos += c.nbBits;
        else if (pos < bits.size())
            pos = std::min(pos + c.nbBits, bits.size());
    }
    return pos == bits.size();
}

TEST(HufDecode, LastByteOfADoubleTableTakesTheWholeCell) {
    // {1}: codes 0 and 1, every cell a pair.  A last symbol followed by one
    // unused bit ends the stream with a double table (the pair's second
    // code covers it) and is refused with a single table; two unused bits
    // are refused by both.
    Bytes const codes01{0x80, 0x10};
    struct Case {
        Bytes description, payload;
        size_t dstSize;
        Bytes doubleDecodes;  // empty: refused
        bool singleAccepts;
    };
    const Case cases[] = {
        {codes01, {0x03}, 1, {1}, true},  // exact end: the pair's second code lies below the start
        {codes01, {0x02}, 1, {0}, true},
        {codes01, {0x06}, 1, {1}, false},  // "1" then an unused 0
        {codes01, {0x04}, 1, {0}, false},  // "0" then an unused 0
        {codes01, {0x05}, 1, {0}, false},  // "0" then an unused 1
        {codes01, {0x01}, 1, {0}, false},  // end mark only: no bit left to consume
        {codes01, {0x0C}, 1, {}, false},   // "1" then two unused bits
        {codes01, {0x0B}, 2, {}, false},   // "0 1" then an unused 1: the pair ends the output
        // {2, 1}: s0 = 1, s1 = 00, s2 = 01; "1 00 01" then the unused "1",
        // which the last cell's pair "01 1" covers.
        {{0x81, 0x21}, {0x63}, 3, {0, 1, 2}, false},
        // A byte more than the stream holds: every bit is consumed before
        // the last byte, whose pair cell (zeros: "00 00") then takes none.
        {{0x81, 0x21}, {0x63}, 5, {0, 1, 2, 0, 1}, false},
    };
    for (const Case& c : cases) {
        Tables const t(c.description);
        for (const Decoder& d : kDecoders) {
            if (d.four || (d.bmi2 && !haveBmi2())) continue;
            Bytes out;
            size_t const r = run(d, t, c.payload, c.dstSize, &out);
            if (d.dbl ? !c.doubleDecodes.empty() : c.singleAccepts) {
                ASSERT_EQ(r, c.dstSize) << d.name << " payload " << (int)c.payload[0];
                if (d.dbl) {
                    EXPECT_EQ(out, c.doubleDecodes) << d.name;
                }
            } else {
                EXPECT_EQ(errorOf(r), VEXA_error_corruptionDetected) << d.name << " payload " << (int)c.payload[0];
            }
        }
    }
    Tables const t(codes01);
    // The same at the end of each of four streams: dstSize 10 gives segments
    // of 3, 3, 3 and 1; each stream ends with a symbol and an unused bit.
    Bytes const four{1, 0, 1, 0, 1, 0, 0x15, 0x15, 0x15, 0x06};
    for (const Decoder& d : kDecoders) {
        if (!d.four || (d.bmi2 && !haveBmi2())) continue;
        Bytes out;
        size_t const r = run(d, t, four, 10, &out);
        if (d.dbl) {
            ASSERT_EQ(r, 10u) << d.name;
            EXPECT_EQ(out, (Bytes{0, 1, 0, 0, 1, 0, 0, 1, 0, 1})) << d.name;
        } else {
            EXPECT_EQ(errorOf(r), VEXA_error_corruptionDetected) << d.name;
        }
    }
}

TEST(HufDecode, UnusedBitsBelowTheLastSymbol) {
    // Random payloads with 1 to 7 unused bits (random, or zeros) below their
    // last symbol, for shallow and deep codes, at every output size near
    // the loop bounds: single tables refuse them all, double tables accept
    // exactly those whose last cell covers the unused bits.
    std::mt19937 rng(99);
    int accepted = 0;
    for (int round = 0; round < 60; round++) {
        HufWeights const hw = hufWeightsFromLengths(hufRandomLengths(rng, 2 + rng() % 60, 1 + rng() % 12, 128));
        if (hw.tableLog == 0) continue;
        Bytes const d = hufDescription(hw);
        Tables const tt(d);
        HufCode const code = hufCanonicalCode(hw);
        size_t const n = round % 20;
        Bytes const data = hufRandomSymbols(rng, code, n);
        unsigned const extra = 1 + rng() % 7;
        for (uint64_t extraBits : {(uint64_t)rng(), (uint64_t)0}) {
            Bytes const s = hufEncodeStream(code, data.data(), n, extraBits, extra);
            bool const ok = doubleAccepts(hw, s, n);
            accepted += ok;
            for (const Decoder& dec : kDecoders) {
                if (dec.four || (dec.bmi2 && !haveBmi2())) continue;
                Bytes out;
                size_t const r = run(dec, tt, s, n, &out);
                if (dec.dbl && ok) {
                    ASSERT_EQ(r, n) << dec.name << " round " << round;
                    EXPECT_EQ(out, data) << dec.name << " round " << round;
                } else {
                    EXPECT_EQ(errorOf(r), VEXA_error_corruptionDetected) << dec.name << " round " << round;
                }
            }
        }
        expectDecodes(tt, hufEncodeStream(code, data.data(), n), false, data);
    }
    EXPECT_GT(accepted, 0);  // the rounds do reach the accepting case
}

TEST(HufDecode, FourStreamLayout) {
    Tables const t({0x80, 0x10});  // codes 0 and 1
    // dstSize 3: segment 1, the fourth segment empty; stream 4 must be the
    // end mark alone.
    Bytes const ok{1, 0, 1, 0, 1, 0, 0x03, 0x02, 0x03, 0x01};
    expectDecodes(t, ok, true, {1, 0, 1});
    Bytes bad = ok;
    bad[9] = 0x02;  // an unused 0 bit
    expectRefused(t, bad, true, 3, VEXA_error_corruptionDetected);
    bad[9] = 0x80;
    expectRefused(t, bad, true, 3, VEXA_error_corruptionDetected);

    // 1, 2 and 5 bytes cannot be split into four segments.
    for (size_t n : {1, 2, 5}) expectRefused(t, ok, true, n, VEXA_error_corruptionDetected);
    // Fewer than 10 bytes, a jump table beyond the payload, an empty fourth
    // stream, a stream ending in 0.
    expectRefused(t, Bytes(ok.begin(), ok.begin() + 9), true, 3, VEXA_error_corruptionDetected);
    Bytes jump = ok;
    jump[4] = 3;  // 6 + 1 + 1 + 3 = 11 > 10
    expectRefused(t, jump, true, 3, VEXA_error_corruptionDetected);
    jump[4] = 2;  // stream 4 empty
    expectRefused(t, jump, true, 3, VEXA_error_srcSizeWrong);
    jump = ok;
    jump[1] = 0xFF;  // a huge first stream
    expectRefused(t, jump, true, 3, VEXA_error_corruptionDetected);
    jump = ok;
    jump[7] = 0;  // stream 2 ends in a zero byte
    expectRefused(t, jump, true, 3, VEXA_error_corruptionDetected);
    // dstSize 0: four end marks.
    expectDecodes(t, {1, 0, 1, 0, 1, 0, 1, 1, 1, 1}, true, {});
}

TEST(HufDecode, StreamOverrunningItsSegmentIsRefused) {
    // A 1-bit symbol decodes two per lookup with the double table while
    // 11-bit ones decode one; stream 1 holds far more symbols than its
    // segment, so in the interleaved phase it runs into segment 2.  The
    // output buffer is exact: any store past it would be caught.
    HufWeights const hw = fromLengths({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 11});
    Bytes const d = hufDescription(hw);
    Tables const t(d);
    HufCode const code = hufCanonicalCode(hw);
    size_t const segment = 400;
    Bytes const many(2 * segment, 0), slow(segment, 11), fill(segment, 0);
    std::vector<Bytes> streams = {hufEncodeStream(code, many.data(), many.size()),
                                  hufEncodeStream(code, fill.data(), fill.size()),
                                  hufEncodeStream(code, fill.data(), fill.size()),
                                  hufEncodeStream(code, slow.data(), slow.size())};
    for (int victim = 0; victim < 3; victim++) {
        Bytes payload(6, 0);
        for (int k = 0; k < 4; k++) {
            Bytes const& s = streams[k == victim ? 0 : (k == 3 ? 3 : 1)];
            if (k < 3) {
                payload[2 * k] = (uint8_t)s.size();
                payload[2 * k + 1] = (uint8_t)(s.size() >> 8);
            }
            payload.insert(payload.end(), s.begin(), s.end());
        }
        expectRefused(t, payload, true, 4 * segment, VEXA_error_corruptionDetected);
    }
}

TEST(HufDecode, FourStreamsDecideAsTheirStreamsAlone) {
    // The interleaved phase may stop anywhere: four streams are accepted
    // exactly when each, decoded alone into its segment, is accepted, with
    // the same bytes.  Damaged streams (bit flips, unused bits below the
    // last symbol, symbols dropped or added) long enough for the phase, for
    // 11- and 12-bit tables of both kinds.
    std::mt19937 rng(1234);
    int accepted = 0, refused = 0;
    for (int round = 0; round < 48; round++) {
        unsigned const maxLength = round % 2 ? 12 : 11;
        HufWeights const hw = hufWeightsFromLengths(hufRandomLengths(rng, 3 + rng() % 100, maxLength, 256));
        if (hw.tableLog == 0) continue;
        Tables const t(hufDescription(hw));
        HufCode const code = hufCanonicalCode(hw);
        size_t const n = 200 + rng() % 3000;
        size_t const segment = (n + 3) / 4;
        Bytes const data = hufRandomSymbols(rng, code, n);
        std::vector<Bytes> streams;
        for (int k = 0; k < 4; k++) {
            size_t const b = k * segment, e = k == 3 ? n : b + segment;
            int const damage = (int)(rng() % 5);
            size_t const len = damage == 3 ? e - b - 1 : damage == 4 ? e - b + 1 + rng() % 40 : e - b;
            Bytes sym(data.begin() + (std::ptrdiff_t)b, data.begin() + (std::ptrdiff_t)e);
            sym.resize(len, (uint8_t)(rng() % 2 ? data[0] : data[n - 1]));
            Bytes st = hufEncodeStream(code, sym.data(), sym.size(), rng(), damage == 2 ? 1 + rng() % 30 : 0);
            if (damage == 1) st[rng() % st.size()] ^= (uint8_t)(1u << (rng() % 8));
            streams.push_back(st);
        }
        Bytes payload(6, 0);
        for (int k = 0; k < 4; k++) {
            if (k < 3) {
                payload[2 * k] = (uint8_t)streams[k].size();
                payload[2 * k + 1] = (uint8_t)(streams[k].size() >> 8);
            }
            payload.insert(payload.end(), streams[k].begin(), streams[k].end());
        }
        for (const Decoder& d : kDecoders) {
            if (!d.four || (d.bmi2 && !haveBmi2())) continue;
            const Decoder& alone = *std::find_if(std::begin(kDecoders), std::end(kDecoders), [&](const Decoder& o) {
                return !o.four && o.dbl == d.dbl && o.bmi2 == d.bmi2;
            });
            Bytes expected;
            bool allAccepted = true;
            for (int k = 0; k < 4; k++) {
                size_t const size = k == 3 ? n - 3 * segment : segment;
                Bytes out;
                allAccepted &= run(alone, t, streams[k], size, &out) == size;
                expected.insert(expected.end(), out.begin(), out.end());
            }
            Bytes out;
            size_t const r = run(d, t, payload, n, &out);
            ASSERT_EQ(!VEXA_isError(r), allAccepted) << d.name << " round " << round;
            if (allAccepted) {
                EXPECT_EQ(out, expected) << d.name << " round " << round;
                accepted++;
            } else {
                refused++;
            }
        }
    }
    EXPECT_GT(accepted, 0);
    EXPECT_GT(refused, 0);
}

/* ---------- decoding: round trips ---------- */

namespace {

struct RoundTripCase {
    const char* name;
    HufWeights weights;
};

void roundTrip(const HufWeights& hw, const Bytes& data, bool fseForm = false) {
    Bytes const d = hufDescription(hw, fseForm);
    ASSERT_FALSE(d.empty());
    Tables const t(d);
    HufCode const code = hufCanonicalCode(hw);
    expectDecodes(t, hufEncodeStream(code, data.data(), data.size()), false, data);
    size_t const n = data.size();
    if (n != 1 && n != 2 && n != 5) expectDecodes(t, hufEncodeFourStreams(code, data), true, data);
}

std::vector<uint64_t> englishLikeHistogram() {
    // Rough letter frequencies of English text with spaces and punctuation.
    static const char* text =
        "it was the best of times, it was the worst of times, it was the age of wisdom, it was the age of "
        "foolishness, it was the epoch of belief, it was the epoch of incredulity. The Season of Light; "
        "the season of Darkness! \"Spring of hope\" -- winter of despair (1859).\n";
    std::vector<uint64_t> hist(256, 0);
    for (const char* p = text; *p; p++) hist[(uint8_t)*p] += 10;
    for (int c = 32; c < 127; c++) hist[c] += 1;
    return hist;
}

}  // namespace

TEST(HufRoundTrip, Distributions) {
    std::mt19937 rng(2024);
    std::vector<RoundTripCase> cases;
    cases.push_back({"two symbols", fromLengths({1, 1})});
    cases.push_back({"12-bit chain", fromLengths({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 12})});
    cases.push_back({"english", hufWeightsFromLengths(hufLengthsFromHistogram(englishLikeHistogram(), 11))});
    std::vector<uint64_t> dominant(256, 1);
    dominant['e'] = 1u << 20;
    cases.push_back({"dominant", hufWeightsFromLengths(hufLengthsFromHistogram(dominant, 12))});
    cases.push_back({"256 near flat", nearFlat256()});
    std::vector<uint64_t> all(256);
    for (auto& h : all) h = 1 + rng() % 5000;
    cases.push_back({"256 random", hufWeightsFromLengths(hufLengthsFromHistogram(all, 12))});
    for (int i = 0; i < 12; i++)
        cases.push_back({"random shape", hufWeightsFromLengths(hufRandomLengths(rng, 2 + rng() % 255, 2 + rng() % 11))});

    const size_t sizes[] = {0, 1, 3, 4, 7, 8, 9, 10, 15, 16, 17, 31, 40, 41, 100, 1000, 4097, 30000};
    for (const RoundTripCase& c : cases) {
        HufCode const code = hufCanonicalCode(c.weights);
        for (size_t n : sizes) {
            SCOPED_TRACE(testing::Message() << c.name << " tableLog " << c.weights.tableLog << " size " << n);
            roundTrip(c.weights, hufRandomSymbols(rng, code, n));
            if (HasFatalFailure()) return;
        }
    }
}

TEST(HufRoundTrip, DirectAndFseFormsAgree) {
    std::mt19937 rng(31);
    for (int i = 0; i < 10; i++) {
        HufWeights const hw = hufWeightsFromLengths(hufRandomLengths(rng, 3 + rng() % 100, 3 + rng() % 10, 120));
        if (hufFseDescription(hufSentWeights(hw)).empty()) continue;
        Bytes const data = hufRandomSymbols(rng, hufCanonicalCode(hw), 500 + rng() % 3000);
        roundTrip(hw, data, false);
        roundTrip(hw, data, true);
        if (HasFatalFailure()) return;
    }
}

TEST(HufRoundTrip, LargeLiteralBuffers) {
    std::mt19937 rng(5);
    HufWeights const hw = hufWeightsFromLengths(hufLengthsFromHistogram(englishLikeHistogram(), 11));
    HufWeights const deep = fromLengths({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 12});
    for (const HufWeights* w : {&hw, &deep}) {
        HufCode const code = hufCanonicalCode(*w);
        for (size_t n : {65536, 128 * 1024}) {
            roundTrip(*w, hufRandomSymbols(rng, code, n));
            if (HasFatalFailure()) return;
        }
    }
}

TEST(HufRoundTrip, LongestCodesBackToBack) {
    // Nothing but the longest codes: the most bits a run of lookups can take
    // from one container load, which bounds how many lookups a reload may
    // serve.  Table widths 11 (also widened from 10) and 12.
    const HufWeights cases[] = {
        fromLengths({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 10}),
        fromLengths({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 11}),
        fromLengths({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 12}),
        hufWeightsFromLengths(hufLengthsFromHistogram(englishLikeHistogram(), 12)),
    };
    std::mt19937 rng(17);
    for (const HufWeights& hw : cases) {
        HufCode const code = hufCanonicalCode(hw);
        Bytes deepest;
        for (size_t s = 0; s < code.length.size(); s++)
            if (code.length[s] == hw.tableLog) deepest.push_back((uint8_t)s);
        ASSERT_FALSE(deepest.empty());
        for (size_t n : {64, 1000, 4099}) {
            SCOPED_TRACE(testing::Message() << "tableLog " << hw.tableLog << " size " << n);
            Bytes data(n);
            for (auto& x : data) x = deepest[rng() % deepest.size()];
            roundTrip(hw, data);
            if (HasFatalFailure()) return;
        }
    }
}

/* ---------- corrupted input ---------- */

TEST(HufCorruption, TruncationsAndBitFlipsNeverCrash) {
    // Every form must give the same result and the same bytes on garbage,
    // and never store past dstSize.
    std::mt19937 rng(77);
    for (int round = 0; round < 24; round++) {
        HufWeights const hw = hufWeightsFromLengths(hufRandomLengths(rng, 2 + rng() % 200, 2 + rng() % 11));
        Bytes const d = hufDescription(hw);
        Tables const t(d);
        HufCode const code = hufCanonicalCode(hw);
        Bytes const data = hufRandomSymbols(rng, code, 1 + rng() % 2000);
        bool const four = data.size() > 5 && round % 2 == 0;
        Bytes const payload = four ? hufEncodeFourStreams(code, data) : hufEncodeStream(code, data.data(), data.size());
        std::vector<Bytes> variants;
        for (size_t cut = 0; cut < payload.size(); cut += 1 + payload.size() / 40)
            variants.push_back(Bytes(payload.begin(), payload.begin() + cut));
        for (int f = 0; f < 40; f++) {
            Bytes v = payload;
            size_t const bit = rng() % (8 * v.size());
            v[bit / 8] ^= (uint8_t)(1u << (bit % 8));
            variants.push_back(v);
        }
        for (const Bytes& v : variants) {
            for (size_t dstSize : {data.size(), data.size() + 3, data.size() / 2}) {
                for (const Decoder& dec : kDecoders) {
                    if (dec.four != four || dec.bmi2) continue;
                    Bytes a, b;
                    size_t const ra = run(dec, t, v, dstSize, &a);
                    EXPECT_TRUE(VEXA_isError(ra) || ra == dstSize);
                    if (!haveBmi2()) continue;
                    const Decoder& twin = (&dec)[1];
                    size_t const rb = run(twin, t, v, dstSize, &b);
                    ASSERT_EQ(ra, rb) << dec.name;
                    ASSERT_EQ(a, b) << dec.name;
                }
            }
        }
    }
}

TEST(HufCorruption, DamagedDescriptions) {
    std::mt19937 rng(8);
    for (int round = 0; round < 60; round++) {
        HufWeights const hw = hufWeightsFromLengths(hufRandomLengths(rng, 2 + rng() % 255, 2 + rng() % 11));
        Bytes d = hufDescription(hw, round % 2 == 0);
        if (d.empty()) continue;
        if (round % 3 == 0) {
            d.resize(rng() % d.size());
        } else {
            d[rng() % d.size()] ^= (uint8_t)(1u << (rng() % 8));
        }
        Table s, s2, db;
        size_t const a = buildSingle(s, d, 0);
        size_t const b = haveBmi2() ? buildSingle(s2, d, 1) : a;
        size_t const c = buildDouble(db, d);
        EXPECT_EQ(a, b);
        if (!VEXA_isError(a)) {
            EXPECT_LE(a, d.size());
            EXPECT_EQ(c, a);
            if (haveBmi2()) {
                EXPECT_EQ(s.words, s2.words);
            }
            // A table that was built decodes something without harm.
            Bytes junk(300);
            for (auto& x : junk) x = (uint8_t)rng();
            junk.back() |= 1;
            Bytes out(1000);
            (void)HUF_decodeFourStreams(out.data(), out.size(), junk.data(), junk.size(), s.get(), 0);
            (void)HUF_decodeFourStreams(out.data(), out.size(), junk.data(), junk.size(), db.get(), 0);
            (void)HUF_decodeOneStream(out.data(), out.size(), junk.data(), junk.size(), db.get(), 0);
        }
    }
}

/* ---------- table choice ---------- */

TEST(HufPreferDoubleSymbol, TimingTable) {
    EXPECT_FALSE(HUF_preferDoubleSymbol(1000, 600));     // row 9: 1143 against 1971
    EXPECT_TRUE(HUF_preferDoubleSymbol(100000, 40000));  // row 6: 75101 against 43792
    EXPECT_FALSE(HUF_preferDoubleSymbol(1000, 1000));    // row 15 when nothing is saved
    EXPECT_FALSE(HUF_preferDoubleSymbol(100, 10));       // under 256 bytes only the build counts
}
