// Huffman stream decoders: one stream or four streams behind a jump table,
// with single-symbol or double-symbol tables, each in an ordinary and a
// BMI2 form compiled from one body.
#include "format/bitreader.h"
#include "format/error.h"
#include "format/huf_decode.h"

// Estimated cost of building a table and of decoding 256 bytes with it, by
// compression ratio bucket: {single build, single per 256, double build,
// double per 256}.
static const u32 HUF_decoderTimingTable[16][4] = {
    {0, 0, 1, 1},          {0, 0, 1, 1},          {150, 216, 381, 119},   {170, 205, 514, 112},
    {177, 199, 539, 110},  {197, 194, 644, 107},  {221, 192, 735, 107},   {256, 189, 881, 106},
    {359, 188, 1167, 109}, {582, 187, 1570, 114}, {688, 187, 1712, 122},  {825, 186, 1965, 136},
    {976, 185, 2131, 150}, {1180, 186, 2070, 175}, {1377, 185, 1731, 202}, {1412, 185, 1695, 202},
};

namespace {

VEXA_FORCE_INLINE HUF_DTableHeader HUF_header(const HUF_DTable* table) {
    HUF_DTableHeader h;
    memcpy(&h, table, sizeof(h));
    return h;
}

/* ---------- lookups ---------- */

// Cells are read through byte pointers: the table's storage is an array of
// u32 words.
VEXA_FORCE_INLINE byte HUF_lookupSingle(VEXA_BitReader* d, const byte* cells, u32 tableLog) {
    size_t const index = (size_t)VEXA_BitReader_peekBitsFast(d, tableLog);
    // Two byte loads: the bit count feeds the next lookup straight from
    // memory, with no extraction step on the critical path.
    VEXA_BitReader_skipBits(d, cells[2 * index]);
    return cells[2 * index + 1];
}

VEXA_FORCE_INLINE byte* HUF_lookupDouble(byte* p, VEXA_BitReader* d, const byte* cells, u32 tableLog) {
    size_t const index = (size_t)VEXA_BitReader_peekBitsFast(d, tableLog);
    const byte* const cell = cells + 4 * index;
    MEM_write16(p, MEM_read16(cell));
    VEXA_BitReader_skipBits(d, cell[2]);
    return p + cell[3];
}

// The last byte of a segment with a double-symbol table.  Only the cell's
// first symbol is written, yet a two-symbol cell consumes all of its bits,
// never past the end of the stream: a last symbol followed by a few unused
// bits that begin a complete code still ends the stream exactly.
VEXA_FORCE_INLINE void HUF_decodeLastDouble(byte* p, VEXA_BitReader* d, const byte* cells, u32 tableLog) {
    size_t const index = (size_t)VEXA_BitReader_peekBitsFast(d, tableLog);
    u32 const cell = MEM_read32(cells + 4 * index);
    *p = (byte)cell;
    u32 const nbBits = (cell >> 16) & 0xFF;
    if ((cell >> 24) == 1) {
        VEXA_BitReader_skipBits(d, nbBits);
    } else if (d->bitsConsumed < 64) {
        d->bitsConsumed = VEXA_MIN(d->bitsConsumed + nbBits, 64u);
    }
}

/* ---------- one segment (a whole stream, or the rest of one of four) ---------- */

VEXA_FORCE_INLINE byte* HUF_decodeSegmentSingle(byte* p, byte* const end, VEXA_BitReader* d, const byte* cells,
                                                u32 tableLog) {
    if ((size_t)(end - p) >= 4) {
        byte* const limit = end - 3;
        // 4 lookups of at most 12 bits fit in the 57 bits a reload guarantees.
        while (VEXA_BitReader_reload(d) == VEXA_bitReader_unfinished && p < limit) {
            p[0] = HUF_lookupSingle(d, cells, tableLog);
            p[1] = HUF_lookupSingle(d, cells, tableLog);
            p[2] = HUF_lookupSingle(d, cells, tableLog);
            p[3] = HUF_lookupSingle(d, cells, tableLog);
            p += 4;
        }
    } else {
        VEXA_BitReader_reload(d);
    }
    // Near the end of the stream the container already holds every bit left.
    while (p < end) *p++ = HUF_lookupSingle(d, cells, tableLog);
    return p;
}

VEXA_FORCE_INLINE void HUF_decodeSegmentDouble(byte* p, byte* const end, VEXA_BitReader* d, const byte* cells,
                                               u32 tableLog) {
    if ((size_t)(end - p) >= 8) {
        if (tableLog <= 11) {
            byte* const limit = end - 9;  // 5 lookups write at most 10 bytes
            while (VEXA_BitReader_reload(d) == VEXA_bitReader_unfinished && p < limit) {
                p = HUF_lookupDouble(p, d, cells, tableLog);
                p = HUF_lookupDouble(p, d, cells, tableLog);
                p = HUF_lookupDouble(p, d, cells, tableLog);
                p = HUF_lookupDouble(p, d, cells, tableLog);
                p = HUF_lookupDouble(p, d, cells, tableLog);
            }
        } else {
            byte* const limit = end - 7;
            while (VEXA_BitReader_reload(d) == VEXA_bitReader_unfinished && p < limit) {
                p = HUF_lookupDouble(p, d, cells, tableLog);
                p = HUF_lookupDouble(p, d, cells, tableLog);
                p = HUF_lookupDouble(p, d, cells, tableLog);
                p = HUF_lookupDouble(p, d, cells, tableLog);
            }
        }
    } else {
        VEXA_BitReader_reload(d);
    }
    if ((size_t)(end - p) >= 2) {
        byte* const limit = end - 2;
        while (VEXA_BitReader_reload(d) == VEXA_bitReader_unfinished && p <= limit)
            p = HUF_lookupDouble(p, d, cells, tableLog);
        while (p <= limit) p = HUF_lookupDouble(p, d, cells, tableLog);
    }
    if (p < end) HUF_decodeLastDouble(p, d, cells, tableLog);
}

template <bool Double>
VEXA_FORCE_INLINE void HUF_decodeSegment(byte* p, byte* const end, VEXA_BitReader* d, const byte* cells,
                                         u32 tableLog) {
    if constexpr (Double)
        HUF_decodeSegmentDouble(p, end, d, cells, tableLog);
    else
        HUF_decodeSegmentSingle(p, end, d, cells, tableLog);
}

/* ---------- one stream ---------- */

template <bool Double>
VEXA_FORCE_INLINE size_t HUF_decodeOneStream_body(byte* dst, size_t dstSize, const byte* src, size_t srcSize,
                                                  const HUF_DTable* table) {
    VEXA_BitReader d;
    VEXA_FORWARD_IF_ERROR(VEXA_BitReader_init(&d, src, srcSize));
    HUF_decodeSegment<Double>(dst, dst + dstSize, &d, (const byte*)(table + 1), HUF_header(table).tableLog);
    if (!VEXA_BitReader_endedExactly(&d)) return VEXA_ERROR(corruptionDetected);
    return dstSize;
}

VEXA_FORCE_INLINE size_t HUF_decodeOneStreamSingle_body(byte* dst, size_t dstSize, const byte* src, size_t srcSize,
                                                        const HUF_DTable* table) {
    return HUF_decodeOneStream_body<false>(dst, dstSize, src, srcSize, table);
}

VEXA_FORCE_INLINE size_t HUF_decodeOneStreamDouble_body(byte* dst, size_t dstSize, const byte* src, size_t srcSize,
                                                        const HUF_DTable* table) {
    return HUF_decodeOneStream_body<true>(dst, dstSize, src, srcSize, table);
}

/* ---------- four streams ---------- */

struct HUF_FourStreams {
    VEXA_BitReader d[4];
    byte* start[5];  // segment starts, start[4] = end of output
};

// Jump table, segment split and the four readers.
VEXA_FORCE_INLINE size_t HUF_initFourStreams(HUF_FourStreams* s, byte* dst, size_t dstSize, const byte* src,
                                             size_t srcSize) {
    if (srcSize < 10) return VEXA_ERROR(corruptionDetected);
    size_t const length1 = MEM_read16(src);
    size_t const length2 = MEM_read16(src + 2);
    size_t const length3 = MEM_read16(src + 4);
    if (6 + length1 + length2 + length3 > srcSize) return VEXA_ERROR(corruptionDetected);
    size_t const length4 = srcSize - 6 - length1 - length2 - length3;
    size_t const segment = (dstSize + 3) / 4;
    if (3 * segment > dstSize) return VEXA_ERROR(corruptionDetected);  // 1, 2 and 5 bytes cannot be split
    const byte* const istart1 = src + 6;
    const byte* const istart2 = istart1 + length1;
    const byte* const istart3 = istart2 + length2;
    const byte* const istart4 = istart3 + length3;
    VEXA_FORWARD_IF_ERROR(VEXA_BitReader_init(&s->d[0], istart1, length1));
    VEXA_FORWARD_IF_ERROR(VEXA_BitReader_init(&s->d[1], istart2, length2));
    VEXA_FORWARD_IF_ERROR(VEXA_BitReader_init(&s->d[2], istart3, length3));
    VEXA_FORWARD_IF_ERROR(VEXA_BitReader_init(&s->d[3], istart4, length4));
    s->start[0] = dst;
    s->start[1] = dst + segment;
    s->start[2] = dst + 2 * segment;
    s->start[3] = dst + 3 * segment;
    s->start[4] = dst + dstSize;
    return 0;
}

VEXA_FORCE_INLINE bool HUF_fourEndedExactly(const VEXA_BitReader* d1, const VEXA_BitReader* d2,
                                            const VEXA_BitReader* d3, const VEXA_BitReader* d4) {
    return VEXA_BitReader_endedExactly(d1) && VEXA_BitReader_endedExactly(d2) && VEXA_BitReader_endedExactly(d3) &&
           VEXA_BitReader_endedExactly(d4);
}

template <bool Double>
VEXA_FORCE_INLINE byte* HUF_lookup(byte* p, VEXA_BitReader* d, const byte* cells, u32 tableLog) {
    if constexpr (Double) {
        return HUF_lookupDouble(p, d, cells, tableLog);
    } else {
        *p = HUF_lookupSingle(d, cells, tableLog);
        return p + 1;
    }
}

// The interleaved phase with every reader in two registers: a container
// that holds the next bits at its top and, below the unread ones, a marker
// bit whose position counts the bits consumed since the container was
// loaded.  Each round ends with a refill that is loaded from the bits
// consumed before its second-to-last lookup and shifted past the last two
// as their bit counts come, so the refill's load is off the chain of
// dependent lookups.  Rounds run in batches whose length is fixed in
// advance: no bound is checked inside.  The symbols a stream decodes do not
// depend on where reloads fall, so this ends the phase at another point
// than passes of the checked loop would, with the same output and verdict.

// A container is loaded with at most 8 bits consumed (7 for a refill) and
// must hold every bit up to the end of the code its last lookup peeks at:
// the two lookups of the round that loaded it and the whole next round.
constexpr int HUF_registerRoundLength(u32 tableBits) { return (int)((63 - 7) / tableBits) - 2; }

// One lookup; returns the bit count to shift by (mod 64: single-symbol
// cells keep the symbol above the count, which the shift ignores).  Single
// outputs are written at o[j], double ones at o, which advances.
template <bool Double, u32 T>
VEXA_FORCE_INLINE u32 HUF_registerCell(u64 b, byte*& o, int j, const byte* cells) {
    size_t const index = (size_t)(b >> (64 - T));
    if constexpr (Double) {
        MEM_write16(o, MEM_read16(cells + 4 * index));
        o += cells[4 * index + 3];
        return cells[4 * index + 2];  // loaded beside the symbols, off the chain
    } else {
        u32 const cell = MEM_read16(cells + 2 * index);
        o[j] = (byte)(cell >> 8);
        return cell & 63;
    }
}

template <bool Double, u32 T>
VEXA_FORCE_INLINE void HUF_registerRound(u64& b, const byte*& ip, byte*& o, const byte* cells) {
    constexpr int K = HUF_registerRoundLength(T);
#pragma GCC unroll 8
    for (int j = 0; j < K - 2; j++) b <<= HUF_registerCell<Double, T>(b, o, j, cells);
    u32 const consumed = VEXA_ctz64(b);
    ip -= consumed >> 3;
    u64 next = (MEM_read64(ip) | 1) << (consumed & 7);
    u32 const n1 = HUF_registerCell<Double, T>(b, o, K - 2, cells);
    b <<= n1;
    next <<= n1;
    b = next << HUF_registerCell<Double, T>(b, o, K - 1, cells);
}

template <bool Double, u32 T>
VEXA_FORCE_INLINE void HUF_fourRegisterRounds(byte* op[4], byte* const limit4, VEXA_BitReader* d1,
                                              VEXA_BitReader* d2, VEXA_BitReader* d3, VEXA_BitReader* d4,
                                              const byte* cells) {
    constexpr int K = HUF_registerRoundLength(T);
    static_assert(K >= 2, "table too wide");
    constexpr size_t maxOut = (Double ? 2 : 1) * K;  // bytes a stream writes per round
    constexpr size_t maxIn = 7;                      // bytes a round steps back: 63 bits at most
    // The limit keeps 8 readable bytes for the handover reload below.
    const byte* const lim[4] = {d1->limitPtr + 8, d2->limitPtr + 8, d3->limitPtr + 8, d4->limitPtr + 8};
    if (d1->ptr < lim[0] || d2->ptr < lim[1] || d3->ptr < lim[2] || d4->ptr < lim[3] || op[3] >= limit4) return;
    const byte* ip1 = d1->ptr;
    const byte* ip2 = d2->ptr;
    const byte* ip3 = d3->ptr;
    const byte* ip4 = d4->ptr;
    u64 b1 = (MEM_read64(ip1) | 1) << d1->bitsConsumed;
    u64 b2 = (MEM_read64(ip2) | 1) << d2->bitsConsumed;
    u64 b3 = (MEM_read64(ip3) | 1) << d3->bitsConsumed;
    u64 b4 = (MEM_read64(ip4) | 1) << d4->bitsConsumed;
    byte* o1 = op[0];
    byte* o2 = op[1];
    byte* o3 = op[2];
    byte* o4 = op[3];
    // Single-symbol outputs advance in step: one pointer and the segment
    // length address all four, which keeps the readers in registers.
    size_t const seg = (size_t)(o2 - o1);
    for (;;) {
        size_t rounds = o4 < limit4 ? (size_t)(limit4 - o4 - 1) / maxOut : 0;
        const byte* const ips[4] = {ip1, ip2, ip3, ip4};
        for (int k = 0; k < 4; k++)
            rounds = ips[k] < lim[k] ? 0 : VEXA_MIN(rounds, (size_t)(ips[k] - lim[k]) / maxIn + 1);
        if (rounds == 0) break;
        if constexpr (Double) {
            do {
                HUF_registerRound<true, T>(b1, ip1, o1, cells);
                HUF_registerRound<true, T>(b2, ip2, o2, cells);
                HUF_registerRound<true, T>(b3, ip3, o3, cells);
                HUF_registerRound<true, T>(b4, ip4, o4, cells);
            } while (--rounds != 0);
        } else {
            byte* const stop = o1 + rounds * K;
            do {
                byte* s1 = o1;
                byte* s2 = o1 + seg;
                byte* s3 = o1 + 2 * seg;
                byte* s4 = o1 + 3 * seg;
                HUF_registerRound<false, T>(b1, ip1, s1, cells);
                HUF_registerRound<false, T>(b2, ip2, s2, cells);
                HUF_registerRound<false, T>(b3, ip3, s3, cells);
                HUF_registerRound<false, T>(b4, ip4, s4, cells);
                o1 += K;
            } while (o1 != stop);
            o2 = o1 + seg;
            o3 = o1 + 2 * seg;
            o4 = o1 + 3 * seg;
        }
    }
    // Back to the readers' form, as a fast reload leaves it.
    VEXA_BitReader* const ds[4] = {d1, d2, d3, d4};
    const byte* const ipsEnd[4] = {ip1, ip2, ip3, ip4};
    u64 const bs[4] = {b1, b2, b3, b4};
    for (int k = 0; k < 4; k++) {
        u32 const consumed = VEXA_ctz64(bs[k]);
        ds[k]->ptr = ipsEnd[k] - (consumed >> 3);
        ds[k]->container = MEM_read64(ds[k]->ptr);
        ds[k]->bitsConsumed = consumed & 7;
    }
    op[0] = o1;
    op[1] = o2;
    op[2] = o3;
    op[3] = o4;
}

// The interleaved phase: passes of K lookups per stream, each followed by a
// fast reload of every reader, while all four reloads succeed and the
// fourth output is below its limit.  A pass writes at most W * K bytes per
// stream (W = 2 for double-symbol cells).  Only the fourth stream, the
// shortest, is bounded: a stream advances at most twice as fast as another,
// which keeps every store inside the output; a stream that ran into the
// next segment is caught after the phase.
template <bool Double, int K>
VEXA_FORCE_INLINE void HUF_fourInterleaved(byte* op[4], byte* const oend, VEXA_BitReader* d1, VEXA_BitReader* d2,
                                           VEXA_BitReader* d3, VEXA_BitReader* d4, const byte* cells,
                                           u32 tableLog) {
    byte* const limit4 = oend - ((Double ? 2 : 1) * K - 1);
    // The tables of the system are 11 or 12 bits wide.
    if (tableLog == 11) HUF_fourRegisterRounds<Double, 11>(op, limit4, d1, d2, d3, d4, cells);
    if (tableLog == 12) HUF_fourRegisterRounds<Double, 12>(op, limit4, d1, d2, d3, d4, cells);
    byte* op1 = op[0];
    byte* op2 = op[1];
    byte* op3 = op[2];
    byte* op4 = op[3];
    u32 status;
    do {
#pragma GCC unroll 8
        for (int k = 0; k < K; k++) {
            op1 = HUF_lookup<Double>(op1, d1, cells, tableLog);
            op2 = HUF_lookup<Double>(op2, d2, cells, tableLog);
            op3 = HUF_lookup<Double>(op3, d3, cells, tableLog);
            op4 = HUF_lookup<Double>(op4, d4, cells, tableLog);
        }
        status = (u32)VEXA_BitReader_reloadFast(d1) | (u32)VEXA_BitReader_reloadFast(d2) |
                 (u32)VEXA_BitReader_reloadFast(d3) | (u32)VEXA_BitReader_reloadFast(d4);
    } while (status == VEXA_bitReader_unfinished && op4 < limit4);
    op[0] = op1;
    op[1] = op2;
    op[2] = op3;
    op[3] = op4;
}

template <bool Double>
VEXA_FORCE_INLINE size_t HUF_decodeFourStreams_body(byte* dst, size_t dstSize, const byte* src, size_t srcSize,
                                                    const HUF_DTable* table) {
    HUF_FourStreams s;
    VEXA_FORWARD_IF_ERROR(HUF_initFourStreams(&s, dst, dstSize, src, srcSize));
    VEXA_BitReader d1 = s.d[0], d2 = s.d[1], d3 = s.d[2], d4 = s.d[3];
    const byte* const cells = (const byte*)(table + 1);
    u32 const tableLog = HUF_header(table).tableLog;
    byte* op[4] = {s.start[0], s.start[1], s.start[2], s.start[3]};

    // 4 single-symbol lookups of at most 12 bits, 5 double-symbol lookups of
    // 11 bits or 4 of 12 bits fit in the 57 bits a reload guarantees; the
    // fourth segment is the shortest.
    size_t const segment4 = (size_t)(s.start[4] - s.start[3]);
    if (!Double) {
        if (segment4 >= 8) HUF_fourInterleaved<false, 4>(op, s.start[4], &d1, &d2, &d3, &d4, cells, tableLog);
    } else if (tableLog <= 11) {
        if (segment4 >= 10) HUF_fourInterleaved<true, 5>(op, s.start[4], &d1, &d2, &d3, &d4, cells, tableLog);
    } else {
        if (segment4 >= 8) HUF_fourInterleaved<true, 4>(op, s.start[4], &d1, &d2, &d3, &d4, cells, tableLog);
    }
    if (op[0] > s.start[1] || op[1] > s.start[2] || op[2] > s.start[3]) return VEXA_ERROR(corruptionDetected);

    HUF_decodeSegment<Double>(op[0], s.start[1], &d1, cells, tableLog);
    HUF_decodeSegment<Double>(op[1], s.start[2], &d2, cells, tableLog);
    HUF_decodeSegment<Double>(op[2], s.start[3], &d3, cells, tableLog);
    HUF_decodeSegment<Double>(op[3], s.start[4], &d4, cells, tableLog);
    if (!HUF_fourEndedExactly(&d1, &d2, &d3, &d4)) return VEXA_ERROR(corruptionDetected);
    return dstSize;
}

VEXA_FORCE_INLINE size_t HUF_decodeFourStreamsSingle_body(byte* dst, size_t dstSize, const byte* src,
                                                          size_t srcSize, const HUF_DTable* table) {
    return HUF_decodeFourStreams_body<false>(dst, dstSize, src, srcSize, table);
}

VEXA_FORCE_INLINE size_t HUF_decodeFourStreamsDouble_body(byte* dst, size_t dstSize, const byte* src,
                                                          size_t srcSize, const HUF_DTable* table) {
    return HUF_decodeFourStreams_body<true>(dst, dstSize, src, srcSize, table);
}

}  // namespace

/* ---------- the two forms ---------- */

#define HUF_STREAM_PARAMS (byte* dst, size_t dstSize, const byte* src, size_t srcSize, const HUF_DTable* table)
#define HUF_STREAM_ARGS (dst, dstSize, src, srcSize, table)
VEXA_TWIN_FORMS(size_t, HUF_decodeOneStreamSingle, HUF_STREAM_PARAMS, HUF_STREAM_ARGS)
VEXA_TWIN_FORMS(size_t, HUF_decodeOneStreamDouble, HUF_STREAM_PARAMS, HUF_STREAM_ARGS)
VEXA_TWIN_FORMS(size_t, HUF_decodeFourStreamsSingle, HUF_STREAM_PARAMS, HUF_STREAM_ARGS)
VEXA_TWIN_FORMS(size_t, HUF_decodeFourStreamsDouble, HUF_STREAM_PARAMS, HUF_STREAM_ARGS)

/* ---------- dispatch ---------- */

size_t HUF_decodeOneStream(byte* dst, size_t dstSize, const byte* src, size_t srcSize, const HUF_DTable* table,
                           int bmi2) {
    return HUF_header(table).tableType != 0 ? VEXA_PICK_FORM(bmi2, HUF_decodeOneStreamDouble) HUF_STREAM_ARGS
                                            : VEXA_PICK_FORM(bmi2, HUF_decodeOneStreamSingle) HUF_STREAM_ARGS;
}

size_t HUF_decodeFourStreams(byte* dst, size_t dstSize, const byte* src, size_t srcSize, const HUF_DTable* table,
                             int bmi2) {
    return HUF_header(table).tableType != 0 ? VEXA_PICK_FORM(bmi2, HUF_decodeFourStreamsDouble) HUF_STREAM_ARGS
                                            : VEXA_PICK_FORM(bmi2, HUF_decodeFourStreamsSingle) HUF_STREAM_ARGS;
}

bool HUF_preferDoubleSymbol(size_t dstSize, size_t srcSize) {
    if (dstSize == 0 || srcSize == 0) return false;  // refused by the caller before it asks
    u32 const row = srcSize >= dstSize ? 15 : (u32)(srcSize * 16 / dstSize);
    u32 const blocks = (u32)(dstSize >> 8);
    const u32* const t = HUF_decoderTimingTable[row];
    u32 const single = t[0] + t[1] * blocks;
    u32 doubleTime = t[2] + t[3] * blocks;
    doubleTime += doubleTime >> 5;  // a small bias towards the cheaper-to-build table
    return doubleTime < single;
}
