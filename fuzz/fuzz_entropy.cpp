// Fuzz target for the entropy layer's readers: frame headers, the backward
// bit reader, FSE count headers and tables, FSE-coded Huffman weights,
// Huffman tables and all eight Huffman stream decoders.
//
// Input: byte 0 and byte 1 choose the output size of the Huffman decoders
// (14 bits) and the symbol limit of the count reader; the rest is the
// payload.  Every buffer handed to the code under test is a heap block of
// exactly the size it is entitled to, so ASan sees any overrun.  The
// ordinary and BMI2 forms must agree; a difference aborts.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "format/bitreader.h"
#include "format/cpu.h"
#include "format/error.h"
#include "format/fse_decode.h"
#include "format/huf_decode.h"
#include "vexa.h"

namespace {

[[noreturn]] void fail(const char* what) {
    fprintf(stderr, "fuzz_entropy: %s\n", what);
    abort();
}

#define CHECK(cond)                               \
    do {                                          \
        if (!(cond)) fail("check failed: " #cond); \
    } while (0)

// Heap copy of exactly n bytes (n may be 0: still a distinct allocation).
struct Exact {
    std::unique_ptr<uint8_t[]> p;
    size_t n;
    Exact(const uint8_t* src, size_t size) : p(new uint8_t[size]), n(size) {
        if (size) memcpy(p.get(), src, size);
    }
    explicit Exact(size_t size) : p(new uint8_t[size]), n(size) {}
    uint8_t* get() const { return p.get(); }
};

bool hasBmi2() {
    static const bool b = VEXA_cpuHasBmi2();
    return b;
}

void fuzzFrameHeader(const uint8_t* data, size_t size) {
    Exact in(data, size);
    for (VEXA_Format f : {VEXA_format_magic, VEXA_format_magicless}) {
        VEXA_FrameHeader h;
        const size_t r = VEXA_parseFrameHeader(&h, in.get(), size, f);
        if (!VEXA_isError(r) && r != 0) CHECK(r > size && r <= VEXA_FRAME_HEADER_SIZE_MAX);
        if (r == 0 && h.frameType == VEXA_frameType_normal) {
            CHECK(h.headerSize <= size);
            CHECK(h.headerSize == VEXA_frameHeaderLength(in.get(), size, f));
            CHECK(h.blockSizeMax <= VEXA_BLOCK_SIZE_MAX);
            CHECK(h.blockSizeMax == (h.windowSize < VEXA_BLOCK_SIZE_MAX ? h.windowSize : VEXA_BLOCK_SIZE_MAX));
        }
    }
    (void)VEXA_frameContentSize(in.get(), size);
    if (size >= 3) (void)VEXA_readBlockHeader(in.get() + size - 3);
}

// Reads the payload as one backward stream with field widths taken from the
// payload itself, checking the reader's invariants at every reload.
void fuzzBitReader(const uint8_t* data, size_t size) {
    Exact in(data, size);
    VEXA_BitReader r;
    if (VEXA_isError(VEXA_BitReader_init(&r, in.get(), size))) return;
    size_t k = 0;
    VEXA_BitReaderStatus st = VEXA_BitReader_reload(&r);
    for (int steps = 0; steps < 100000; steps++) {
        if (st == VEXA_bitReader_overflow) {
            // Meaningless values, but no undefined behaviour.
            (void)VEXA_BitReader_peekBits(&r, 57);
            (void)VEXA_BitReader_peekBitsFast(&r, 57);
            break;
        }
        CHECK(r.bitsConsumed <= 64);
        CHECK(r.ptr >= r.start);
        if (st == VEXA_bitReader_unfinished) CHECK(r.bitsConsumed <= 7);
        if (st == VEXA_bitReader_endOfBuffer || st == VEXA_bitReader_completed) CHECK(r.ptr == r.start);
        CHECK((st == VEXA_bitReader_completed) == VEXA_BitReader_endedExactly(&r));
        if (st == VEXA_bitReader_completed) {
            VEXA_BitReader_skipBits(&r, 1);
            CHECK(VEXA_BitReader_reload(&r) == VEXA_bitReader_overflow);
            break;
        }
        const unsigned budget = 64 - r.bitsConsumed;
        unsigned n = size ? in.get()[k++ % size] % 58 : 1;
        if (n > budget && st != VEXA_bitReader_endOfBuffer) n = budget;  // only a final read may run past
        if (n > 57) n = 57;
        if (n > 0 && r.bitsConsumed + n <= 64)
            CHECK(VEXA_BitReader_peekBits(&r, n) == VEXA_BitReader_peekBitsFast(&r, n));
        (void)VEXA_BitReader_readBits(&r, n);
        st = VEXA_BitReader_reload(&r);
    }
}

void checkByteTable(const FSE_DTable* dt, u32 tableLog, u32 maxSymbolValue) {
    FSE_DTableHeader h;
    memcpy(&h, dt, sizeof h);
    CHECK(h.tableLog == tableLog);
    const FSE_DecodeCell* cells = (const FSE_DecodeCell*)(dt + 1);
    const u32 tableSize = 1u << tableLog;
    for (u32 u = 0; u < tableSize; u++) {
        CHECK(cells[u].symbol <= maxSymbolValue);
        CHECK(cells[u].nbBits <= tableLog);
        if (h.fastMode) CHECK(cells[u].nbBits >= 1 || tableLog == 0);
        // The next state stays inside the table for every value of its bits.
        CHECK((u64)cells[u].newState + ((1ull << cells[u].nbBits) - 1) < tableSize);
    }
}

void fuzzFse(const uint8_t* data, size_t size, u32 maxSymbolLimit) {
    Exact in(data, size);
    const u32 limit = maxSymbolLimit;
    std::unique_ptr<i16[]> norm(new i16[limit + 1]);
    std::unique_ptr<i16[]> norm2(new i16[limit + 1]);
    u32 msv = limit, msv2 = limit, tl = 0, tl2 = 0;
    const size_t r = FSE_readNCount(norm.get(), &msv, &tl, in.get(), size);
    const size_t r2 = FSE_readNCount_bmi2(norm2.get(), &msv2, &tl2, in.get(), size);
    if (hasBmi2()) {
        CHECK(r == r2);
        if (!VEXA_isError(r)) {
            CHECK(msv == msv2 && tl == tl2);
            CHECK(memcmp(norm.get(), norm2.get(), (msv + 1) * sizeof(i16)) == 0);
        }
    }
    if (!VEXA_isError(r)) {
        CHECK(r <= size);
        CHECK(msv <= limit);
        CHECK(tl >= 5 && tl <= 15);
        u32 total = 0;
        for (u32 s = 0; s <= msv; s++) {
            // A lone symbol owning all 2^15 cells of a log-15 table does not
            // fit in 16 signed bits and reads back as -32768; every caller
            // refuses log 15 before using the counts.
            if (norm[s] == -32768 && tl == 15) {
                total += 32768;
                continue;
            }
            CHECK(norm[s] >= -1);
            total += norm[s] == -1 ? 1u : (u32)norm[s];
        }
        CHECK(total == (1u << tl));
        const size_t wsSize = (1u << tl) + 2 * (msv + 1) + 8;
        Exact ws(wsSize);
        std::unique_ptr<FSE_DTable[]> dt(new FSE_DTable[FSE_DTABLE_SIZE_U32(tl)]);
        const size_t b = FSE_buildByteDTable(dt.get(), norm.get(), msv, tl, ws.get(), wsSize);
        if (tl > 12) CHECK(VEXA_isError(b));
        if (!VEXA_isError(b)) checkByteTable(dt.get(), tl, msv);
    }

    // The weight decoder on the same payload, in both forms.
    Exact w1(255), w2(255), ws1(FSE_DECODE_WEIGHTS_WORKSPACE_SIZE), ws2(FSE_DECODE_WEIGHTS_WORKSPACE_SIZE);
    const size_t d1 = FSE_decodeWeights_default(w1.get(), in.get(), size, ws1.get());
    if (!VEXA_isError(d1)) CHECK(d1 <= 255);
    if (hasBmi2()) {
        const size_t d2 = FSE_decodeWeights_bmi2(w2.get(), in.get(), size, ws2.get());
        CHECK(d1 == d2);
        if (!VEXA_isError(d1)) CHECK(memcmp(w1.get(), w2.get(), d1) == 0);
    }
}

struct Decoders {
    HUF_StreamDecoder def;
    HUF_StreamDecoder bmi2;
};

// Runs one decoder pair into exact-size outputs; returns the result and
// leaves the output in out.
size_t decodeBoth(const Decoders& d, const HUF_DTable* table, const uint8_t* src, size_t srcSize, size_t dstSize,
                  Exact& out) {
    Exact in(src, srcSize);
    const size_t r = d.def(out.get(), dstSize, in.get(), srcSize, table);
    if (!VEXA_isError(r)) CHECK(r == dstSize);
    if (hasBmi2()) {
        Exact out2(dstSize);
        const size_t r2 = d.bmi2(out2.get(), dstSize, in.get(), srcSize, table);
        if (r != r2) fail("ordinary and BMI2 Huffman decoders disagree on the result");
        if (!VEXA_isError(r) && dstSize && memcmp(out.get(), out2.get(), dstSize) != 0)
            fail("ordinary and BMI2 Huffman decoders disagree on the output");
    }
    return r;
}

void fuzzHuffman(const uint8_t* data, size_t size, size_t dstSize) {
    Exact in(data, size);
    std::unique_ptr<HUF_DTable[]> single(new HUF_DTable[HUF_DTABLE_SIZE_U32]);
    std::unique_ptr<HUF_DTable[]> single2(new HUF_DTable[HUF_DTABLE_SIZE_U32]);
    std::unique_ptr<HUF_DTable[]> dbl(new HUF_DTable[HUF_DTABLE_SIZE_U32]);
    memset(single.get(), 0, HUF_DTABLE_SIZE_U32 * sizeof(HUF_DTable));
    memset(single2.get(), 0, HUF_DTABLE_SIZE_U32 * sizeof(HUF_DTable));
    memset(dbl.get(), 0, HUF_DTABLE_SIZE_U32 * sizeof(HUF_DTable));
    HUF_DTable_reset(single.get());
    HUF_DTable_reset(single2.get());
    HUF_DTable_reset(dbl.get());
    Exact ws(HUF_DECODE_WORKSPACE_SIZE);

    const uint8_t* src = in.get();
    const size_t rs = HUF_readSingleSymbolTable(single.get(), src, size, ws.get(), HUF_DECODE_WORKSPACE_SIZE, 0);
    if (hasBmi2()) {
        const size_t rs2 =
            HUF_readSingleSymbolTable(single2.get(), src, size, ws.get(), HUF_DECODE_WORKSPACE_SIZE, 1);
        CHECK(rs == rs2);
        if (!VEXA_isError(rs)) {
            HUF_DTableHeader h;
            memcpy(&h, single.get(), sizeof h);
            const size_t bytes = sizeof(HUF_DTable) + ((size_t)1 << h.tableLog) * sizeof(HUF_SingleCell);
            CHECK(memcmp(single.get(), single2.get(), bytes) == 0);
        }
    }
    const size_t rd = HUF_readDoubleSymbolTable(dbl.get(), src, size, ws.get(), HUF_DECODE_WORKSPACE_SIZE);
    // Both builders read the same description.
    if (!VEXA_isError(rs) && !VEXA_isError(rd)) CHECK(rs == rd);

    static const Decoders oneSingle = {HUF_decodeOneStreamSingle_default, HUF_decodeOneStreamSingle_bmi2};
    static const Decoders oneDouble = {HUF_decodeOneStreamDouble_default, HUF_decodeOneStreamDouble_bmi2};
    static const Decoders fourSingle = {HUF_decodeFourStreamsSingle_default, HUF_decodeFourStreamsSingle_bmi2};
    static const Decoders fourDouble = {HUF_decodeFourStreamsDouble_default, HUF_decodeFourStreamsDouble_bmi2};

    for (int four = 0; four < 2; four++) {
        size_t resSingle = VEXA_ERROR(generic), resDouble = VEXA_ERROR(generic);
        Exact outSingle(dstSize), outDouble(dstSize);
        if (!VEXA_isError(rs) && rs <= size) {
            resSingle = decodeBoth(four ? fourSingle : oneSingle, single.get(), data + rs, size - rs, dstSize,
                                   outSingle);
        }
        if (!VEXA_isError(rd) && rd <= size) {
            resDouble = decodeBoth(four ? fourDouble : oneDouble, dbl.get(), data + rd, size - rd, dstSize,
                                   outDouble);
        }
        // A stream the single-symbol decoder accepts is valid: the
        // double-symbol decoder must give the same bytes.
        if (!VEXA_isError(resSingle) && !VEXA_isError(rd)) {
            if (VEXA_isError(resDouble)) fail("double-symbol decoder refuses a stream the single-symbol one accepts");
            if (dstSize && memcmp(outSingle.get(), outDouble.get(), dstSize) != 0)
                fail("single- and double-symbol decoders disagree on a valid stream");
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzzFrameHeader(data, size);
    if (size < 2) return 0;
    const size_t dstSize = ((size_t)(data[0] & 0x3F) << 8) | data[1];
    const u32 maxSymbolLimit = data[1];
    const uint8_t* payload = data + 2;
    const size_t payloadSize = size - 2;
    fuzzBitReader(payload, payloadSize);
    fuzzFse(payload, payloadSize, maxSymbolLimit);
    fuzzHuffman(payload, payloadSize, dstSize);
    return 0;
}
