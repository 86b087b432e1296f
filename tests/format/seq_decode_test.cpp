// Sequence decoding and execution: hand-built sequence bitstreams run
// through the standard, prefetching and split-literal decoders in both
// forms, compared with exact outputs and with a byte-by-byte reference.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "format/cpu.h"
#include "format/decompress_internal.h"
#include "format/seq_execute.h"
#include "support/bitwriter.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Reps = std::array<u32, 3>;

constexpr size_t kExtra = VEXA_LITERAL_EXTRA_BUFFER_SIZE;

size_t errorOf(size_t code) { return (size_t)0 - code; }
const size_t kCorruption = errorOf(VEXA_error_corruptionDetected);
const size_t kDstTooSmall = errorOf(VEXA_error_dstSizeTooSmall);

Bytes str(const std::string& s) { return Bytes(s.begin(), s.end()); }
Bytes cat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

/* ---------- tables and fields ---------- */

VEXA_SeqDTable rleCell(u32 base, u8 extraBits) {
    VEXA_SeqDTable t;
    memset(&t, 0, sizeof t);
    t.header.tableLog = 0;
    t.cells[0].nextState = 0;
    t.cells[0].nbAdditionalBits = extraBits;
    t.cells[0].nbBits = 0;
    t.cells[0].baseValue = base;
    return t;
}
VEXA_SeqDTable rleLL(unsigned code) { return rleCell(VEXA_litLengthBaseline[code], VEXA_litLengthExtraBits[code]); }
VEXA_SeqDTable rleML(unsigned code) {
    return rleCell(VEXA_matchLengthBaseline[code], VEXA_matchLengthExtraBits[code]);
}
VEXA_SeqDTable rleOF(unsigned code) { return rleCell(VEXA_offsetBaseline[code], VEXA_offsetExtraBits[code]); }

struct Tables {
    const VEXA_SeqDTable* ll;
    const VEXA_SeqDTable* of;
    const VEXA_SeqDTable* ml;
};
const Tables kPredefined = {&VEXA_litLengthDefaultDTable, &VEXA_offsetDefaultDTable, &VEXA_matchLengthDefaultDTable};

// One field of a sequence as coded: the cell's baseline and extra-bit count
// (which identify its code) and the extra-bit value.
struct Field {
    u32 base;
    u8 bits;
    u32 extra;
};

Field fromCode(const u32* baseline, const u8* extraBits, unsigned code, u32 extra) {
    return {baseline[code], extraBits[code], extra};
}
Field llValue(u32 v) {
    unsigned c = 0;
    while (c < VEXA_LL_MAX_SYMBOL && VEXA_litLengthBaseline[c + 1] <= v) c++;
    return fromCode(VEXA_litLengthBaseline, VEXA_litLengthExtraBits, c, v - VEXA_litLengthBaseline[c]);
}
Field mlValue(u32 v) {
    unsigned c = 0;
    while (c < VEXA_ML_MAX_SYMBOL && VEXA_matchLengthBaseline[c + 1] <= v) c++;
    return fromCode(VEXA_matchLengthBaseline, VEXA_matchLengthExtraBits, c, v - VEXA_matchLengthBaseline[c]);
}
unsigned distanceCode(u64 d) {
    unsigned c = 0;
    while ((2ull << c) <= d + 3) c++;
    return c;
}
Field ofDistance(u64 d) {
    unsigned const c = distanceCode(d);
    return {VEXA_offsetBaseline[c], VEXA_offsetExtraBits[c], (u32)(d + 3 - (1ull << c))};
}
Field ofRepeat(unsigned code, u32 bit) { return fromCode(VEXA_offsetBaseline, VEXA_offsetExtraBits, code, bit); }

struct SeqFields {
    Field ll, ml, of;
};

/* ---------- test-side encoder ---------- */

bool cellIs(const VEXA_SeqDCell& c, const Field& f) { return c.baseValue == f.base && c.nbAdditionalBits == f.bits; }

// States for each sequence, chosen backwards: the last one is any cell of
// its code, every earlier one the cell of its code whose next-state range
// holds the following state.
std::vector<u32> chooseStates(const VEXA_SeqDTable* dt, const std::vector<SeqFields>& seqs,
                              Field SeqFields::*which, bool* ok) {
    size_t const n = seqs.size();
    u32 const size = 1u << dt->header.tableLog;
    std::vector<u32> st(n, 0);
    *ok = false;
    bool found = false;
    for (u32 s = 0; s < size && !found; s++)
        if (cellIs(dt->cells[s], seqs[n - 1].*which)) st[n - 1] = s, found = true;
    if (!found) return st;
    for (size_t i = n - 1; i-- > 0;) {
        found = false;
        for (u32 s = 0; s < size && !found; s++) {
            VEXA_SeqDCell const& c = dt->cells[s];
            if (cellIs(c, seqs[i].*which) && st[i + 1] >= c.nextState && st[i + 1] < c.nextState + (1u << c.nbBits))
                st[i] = s, found = true;
        }
        if (!found) return st;
    }
    *ok = true;
    return st;
}

// The sequences bitstream exactly as the decoders read it; surplusBits of
// surplusValue sit in front (read last).
Bytes encodeStream(const Tables& t, const std::vector<SeqFields>& seqs, unsigned surplusBits = 0,
                   u64 surplusValue = 0) {
    bool okL, okO, okM;
    std::vector<u32> const sl = chooseStates(t.ll, seqs, &SeqFields::ll, &okL);
    std::vector<u32> const so = chooseStates(t.of, seqs, &SeqFields::of, &okO);
    std::vector<u32> const sm = chooseStates(t.ml, seqs, &SeqFields::ml, &okM);
    if (!okL || !okO || !okM) {
        ADD_FAILURE() << "a field has no cell in its table";
        return {};
    }
    std::vector<std::pair<u64, unsigned>> fields;  // in reading order
    fields.push_back({sl[0], t.ll->header.tableLog});
    fields.push_back({so[0], t.of->header.tableLog});
    fields.push_back({sm[0], t.ml->header.tableLog});
    for (size_t i = 0; i < seqs.size(); i++) {
        fields.push_back({seqs[i].of.extra, seqs[i].of.bits});
        fields.push_back({seqs[i].ml.extra, seqs[i].ml.bits});
        fields.push_back({seqs[i].ll.extra, seqs[i].ll.bits});
        if (i + 1 < seqs.size()) {
            VEXA_SeqDCell const& cl = t.ll->cells[sl[i]];
            VEXA_SeqDCell const& cm = t.ml->cells[sm[i]];
            VEXA_SeqDCell const& co = t.of->cells[so[i]];
            fields.push_back({sl[i + 1] - cl.nextState, cl.nbBits});
            fields.push_back({sm[i + 1] - cm.nextState, cm.nbBits});
            fields.push_back({so[i + 1] - co.nextState, co.nbBits});
        }
    }
    vexatest::BackwardStreamWriter w;
    if (surplusBits) w.add(surplusValue, surplusBits);
    for (auto it = fields.rbegin(); it != fields.rend(); ++it) w.add(it->first, it->second);
    return w.close();
}

/* ---------- reference ---------- */

struct Seq {
    size_t ll, ml, off;
};

// The repeat-offset rules, row by row.
size_t refOffset(const SeqFields& f, std::array<size_t, 3>& rep) {
    if (f.of.bits >= 2) {
        size_t const o = (size_t)f.of.base + f.of.extra;
        rep = {o, rep[0], rep[1]};
        return o;
    }
    bool const ll0 = f.ll.base == 0;
    if (f.of.bits == 0) {
        if (!ll0) return rep[0];
        size_t const o = rep[1];
        rep = {rep[1], rep[0], rep[2]};
        return o;
    }
    u32 const bit = f.of.extra;
    size_t sel;
    std::array<size_t, 3> next;
    if (!ll0 && bit == 0) {
        sel = rep[1];
        next = {0, rep[0], rep[2]};
    } else if (!ll0 || bit == 0) {
        sel = rep[2];
        next = {0, rep[0], rep[1]};
    } else {
        sel = rep[0] - 1;
        next = {0, rep[0], rep[1]};
    }
    if (sel == 0) sel = 1;
    next[0] = sel;
    rep = next;
    return sel;
}

std::vector<Seq> refSequences(const std::vector<SeqFields>& fs, const Reps& reps, Reps* after) {
    std::array<size_t, 3> rep = {reps[0], reps[1], reps[2]};
    std::vector<Seq> out;
    for (const SeqFields& f : fs) {
        size_t const off = refOffset(f, rep);
        out.push_back({(size_t)f.ll.base + f.ll.extra, (size_t)f.ml.base + f.ml.extra, off});
    }
    if (after) *after = {(u32)rep[0], (u32)rep[1], (u32)rep[2]};
    return out;
}

struct Outcome {
    size_t result = 0;
    Bytes out;
    Reps reps{};
};

// Byte-by-byte execution; checks in the executors' order (room, literals,
// distance).
Outcome refExecute(const Bytes& older, const Bytes& prefix, const Bytes& lits, const std::vector<Seq>& seqs,
                   size_t room) {
    Outcome r;
    Bytes h = cat(older, prefix);
    size_t const base = h.size();
    size_t lp = 0;
    for (const Seq& s : seqs) {
        if (h.size() - base + s.ll + s.ml > room) return r.result = kDstTooSmall, r;
        if (lits.size() - lp < s.ll) return r.result = kCorruption, r;
        h.insert(h.end(), lits.begin() + lp, lits.begin() + lp + s.ll);
        lp += s.ll;
        if (s.off == 0 || s.off > h.size()) return r.result = kCorruption, r;
        for (size_t k = 0; k < s.ml; k++) h.push_back(h[h.size() - s.off]);
    }
    if (h.size() - base + lits.size() - lp > room) return r.result = kDstTooSmall, r;
    h.insert(h.end(), lits.begin() + lp, lits.end());
    r.out.assign(h.begin() + base, h.end());
    r.result = r.out.size();
    return r;
}

/* ---------- running the decoders ---------- */

enum class Placement { internal, inDst, split };

struct Block {
    Bytes older;   // the older segment, in a buffer of its own
    Bytes prefix;  // earlier output of the current segment, just before dst
    Bytes literals;  // split: the first part then the 65536 of the extra buffer
    Bytes stream;
    int nbSeq = 0;
    Tables tables = kPredefined;
    Reps reps = {1, 4, 8};
    size_t room = 0;  // output room after the prefix
    Placement placement = Placement::internal;
    size_t splitFirst = 0;  // split: literals at the destination's tail
    bool nullDst = false;
};

enum class Kind { standard, prefetch, split };
struct Form {
    const char* name;
    VEXA_SequenceDecoder fn;
    Kind kind;
    bool bmi2;
};
const Form kForms[] = {
    {"standard", VEXA_decodeSequences_default, Kind::standard, false},
    {"standard_bmi2", VEXA_decodeSequences_bmi2, Kind::standard, true},
    {"prefetch", VEXA_decodeSequencesPrefetch_default, Kind::prefetch, false},
    {"prefetch_bmi2", VEXA_decodeSequencesPrefetch_bmi2, Kind::prefetch, true},
    {"split", VEXA_decodeSequencesSplitLiterals_default, Kind::split, false},
    {"split_bmi2", VEXA_decodeSequencesSplitLiterals_bmi2, Kind::split, true},
};

struct DecodeRun {
    Outcome o;
    u32 seqTablesValid = 0;
    int location = -1;
};

void put(void* dst, const void* src, size_t n) {
    if (n) memcpy(dst, src, n);
}

// Every buffer is allocated at its exact size, so that the sanitizer sees
// any read or write beyond the limits the decoders are given.
DecodeRun runOnce(const Form& f, const Block& b) {
    auto dctx = std::make_unique<VEXA_DCtx>();
    memset(dctx.get(), 0, sizeof(VEXA_DCtx));
    dctx->bmi2 = f.bmi2;
    dctx->litLengthTablePtr = b.tables.ll;
    dctx->offsetTablePtr = b.tables.of;
    dctx->matchLengthTablePtr = b.tables.ml;
    for (int i = 0; i < 3; i++) dctx->entropy.rep[i] = b.reps[i];

    std::unique_ptr<byte[]> older(new byte[b.older.size() + 1]);
    put(older.get(), b.older.data(), b.older.size());
    size_t const litSize = b.literals.size();
    size_t bufSize = b.prefix.size() + b.room;
    if (b.placement == Placement::inDst) bufSize += litSize + VEXA_WILDCOPY_OVERLENGTH;
    std::unique_ptr<byte[]> buf(new byte[bufSize]);
    memset(buf.get(), 0xEE, bufSize);
    put(buf.get(), b.prefix.data(), b.prefix.size());
    byte* const dst = buf.get() + b.prefix.size();
    dctx->prefixStart = buf.get();
    dctx->virtualStart = (const byte*)((uintptr_t)buf.get() - b.older.size());
    dctx->dictEnd = older.get() + b.older.size();

    std::unique_ptr<byte[]> lits;
    size_t dstCapacity = b.room;
    switch (b.placement) {
        case Placement::internal:
            lits.reset(new byte[litSize + VEXA_WILDCOPY_OVERLENGTH]);
            memset(lits.get(), 0xAA, litSize + VEXA_WILDCOPY_OVERLENGTH);
            put(lits.get(), b.literals.data(), litSize);
            dctx->litBuffer = lits.get();
            dctx->litBufferLocation = VEXA_litBuffer_internal;
            break;
        case Placement::inDst:
            dctx->litBuffer = dst + b.room;
            put(dctx->litBuffer, b.literals.data(), litSize);
            dctx->litBufferLocation = VEXA_litBuffer_inDst;
            dstCapacity = b.room + litSize + VEXA_WILDCOPY_OVERLENGTH;
            break;
        case Placement::split:
            EXPECT_EQ(litSize, b.splitFirst + kExtra);
            EXPECT_GE(b.room, b.splitFirst + VEXA_WILDCOPY_OVERLENGTH);
            dctx->litBuffer = dst + b.room - VEXA_WILDCOPY_OVERLENGTH - b.splitFirst;
            put(dctx->litBuffer, b.literals.data(), b.splitFirst);
            memcpy(dctx->litExtraBuffer, b.literals.data() + b.splitFirst, kExtra);
            dctx->litBufferLocation = VEXA_litBuffer_split;
            break;
    }
    dctx->litPtr = dctx->litBuffer;
    dctx->litSize = litSize;
    dctx->litBufferEnd = dctx->litBuffer + (b.placement == Placement::split ? b.splitFirst : litSize);

    std::unique_ptr<byte[]> stream(new byte[b.stream.size() + (b.stream.empty() ? 1 : 0)]);
    put(stream.get(), b.stream.data(), b.stream.size());

    DecodeRun r;
    r.o.result = f.fn(dctx.get(), b.nullDst ? nullptr : dst, b.nullDst ? 0 : dstCapacity, stream.get(),
                      b.stream.size(), b.nbSeq);
    if (!VEXA_isError(r.o.result) && !b.nullDst) r.o.out.assign(dst, dst + r.o.result);
    for (int i = 0; i < 3; i++) r.o.reps[i] = dctx->entropy.rep[i];
    r.seqTablesValid = dctx->seqTablesValid;
    r.location = dctx->litBufferLocation;
    return r;
}

std::string describe(size_t result) {
    return VEXA_isError(result) ? std::string("error: ") + VEXA_errorMessage(result) : std::to_string(result);
}

bool formApplies(const Form& f, const Block& b) {
    if (f.bmi2 && !VEXA_cpuHasBmi2()) return false;
    // The standard decoder is only for literals in one place.
    return !(b.placement == Placement::split && f.kind == Kind::standard);
}

// Runs the block through every applicable decoder; each must give exactly
// the expected result, output and repeat offsets (unchanged on error).
void expectAll(const Block& b, const Outcome& want, const std::string& what = "") {
    for (const Form& f : kForms) {
        if (!formApplies(f, b)) continue;
        SCOPED_TRACE(std::string(f.name) + (what.empty() ? "" : " / " + what));
        DecodeRun const r = runOnce(f, b);
        ASSERT_EQ(describe(r.o.result), describe(want.result));
        if (!VEXA_isError(want.result)) {
            EXPECT_EQ(r.o.out, want.out);
            EXPECT_EQ(r.o.reps, want.reps);
            if (b.placement == Placement::split) {
                EXPECT_EQ(r.location, VEXA_litBuffer_internal);
            }
        } else {
            EXPECT_EQ(r.o.reps, b.reps);
        }
        EXPECT_EQ(r.seqTablesValid, b.nbSeq > 0 ? 1u : 0u);
    }
}

Outcome success(const Bytes& out, const Reps& reps) {
    Outcome o;
    o.result = out.size();
    o.out = out;
    o.reps = reps;
    return o;
}
Outcome failure(size_t err) {
    Outcome o;
    o.result = err;
    return o;
}

// A block from fields, with its expected outcome from the reference.
struct Case {
    Block b;
    Outcome want;
};
Case makeCase(const Tables& t, const std::vector<SeqFields>& fs, const Bytes& literals, const Bytes& prefix,
              const Bytes& older, size_t extraRoom, const Reps& reps = {1, 4, 8}) {
    Case c;
    c.b.tables = t;
    c.b.older = older;
    c.b.prefix = prefix;
    c.b.literals = literals;
    c.b.reps = reps;
    c.b.nbSeq = (int)fs.size();
    c.b.stream = encodeStream(t, fs);
    Reps after;
    std::vector<Seq> const seqs = refSequences(fs, reps, &after);
    size_t total = literals.size();
    for (const Seq& s : seqs) total += s.ml;
    c.b.room = total + extraRoom;
    c.want = refExecute(older, prefix, literals, seqs, c.b.room);
    c.want.reps = VEXA_isError(c.want.result) ? reps : after;
    return c;
}

// Output rooms: exact (the last sequences take the careful path) and with
// slack (everything on the fast path).
const size_t kRooms[] = {0, 1, 31, 32, 100};

/* ---------- copy primitives ---------- */

TEST(SeqExecute, CopyForwardSafeMatchesByteByByteForEveryDistance) {
    // Destination before source, overlapping: the result must be that of a
    // forward byte copy, and nothing past op + length may change.  Distances
    // from 17 to 31 catch a wide copy whose early writes would land on source
    // bytes still to be read.
    for (size_t length = 0; length <= 140; length++) {
        for (size_t dist = 0; dist <= 70; dist++) {
            size_t const total = length + dist + 8;
            Bytes init(total);
            for (size_t i = 0; i < total; i++) init[i] = (uint8_t)(i * 7 + 3);
            Bytes want = init;
            for (size_t i = 0; i < length; i++) want[i] = want[i + dist];
            std::unique_ptr<byte[]> got(new byte[total]);
            memcpy(got.get(), init.data(), total);
            VEXA_copyForwardSafe(got.get(), got.get() + dist, length);
            ASSERT_EQ(Bytes(got.get(), got.get() + total), want) << "length " << length << " distance " << dist;
        }
    }
}

TEST(SeqExecute, CopyNearEndOverlapRepeatsThePatternAndRespectsTheLimit) {
    // Overlap mode with every distance from 1 to 40 and lengths around the
    // wide-copy thresholds; the limit sits exactly 32 bytes before the end of
    // an exact-size buffer, so any write past it plus 32 is caught.
    for (size_t dist = 1; dist <= 40; dist++) {
        for (size_t length : {1, 7, 8, 9, 16, 17, 40, 41, 100}) {
            for (size_t tail : {0, 5, 31, 32, 60}) {
                size_t const total = dist + length + tail;
                std::unique_ptr<byte[]> got(new byte[total]);
                for (size_t i = 0; i < total; i++) got[i] = (byte)(i < dist ? 'a' + i : 0);
                Bytes want(got.get(), got.get() + total);
                for (size_t i = 0; i < length; i++) want[dist + i] = want[i];
                byte* const oend = got.get() + total;
                const byte* const oend_w = VEXA_wildLimit(got.get() + dist, oend);
                VEXA_copyNearEnd(got.get() + dist, oend_w, got.get(), length, VEXA_overlapSrcBefore);
                ASSERT_EQ(Bytes(got.get(), got.get() + dist + length), Bytes(want.begin(), want.begin() + dist + length))
                    << "distance " << dist << " length " << length << " tail " << tail;
            }
        }
    }
}

/* ---------- hand-built blocks ---------- */

struct RleTables {
    VEXA_SeqDTable ll, of, ml;
    Tables t() const { return {&ll, &of, &ml}; }
};

TEST(SeqDecode, SectionExampleFromTheFormat) {
    // Sequences section 0x01 0x54 0x05 0x02 0x03 0x06: one sequence, RLE codes
    // LL 5, OF 2, ML 3, bitstream 0x06.
    RleTables const r = {rleLL(5), rleOF(2), rleML(3)};
    SeqFields const f = {llValue(5), mlValue(6), ofDistance(3)};
    EXPECT_EQ(encodeStream(r.t(), {f}), Bytes{0x06});
    for (Placement p : {Placement::internal, Placement::inDst}) {
        for (size_t extra : kRooms) {
            Block b;
            b.tables = r.t();
            b.literals = str("abcde");
            b.stream = {0x06};
            b.nbSeq = 1;
            b.room = 11 + extra;
            b.placement = p;
            expectAll(b, success(str("abcdecdecde"), {3, 1, 4}), "room +" + std::to_string(extra));
        }
    }
}

TEST(SeqDecode, RoomAndLiteralShortfalls) {
    RleTables const r = {rleLL(5), rleOF(2), rleML(3)};
    Block b;
    b.tables = r.t();
    b.literals = str("abcde");
    b.stream = {0x06};
    b.nbSeq = 1;
    b.room = 10;  // one byte short for the sequence
    expectAll(b, failure(kDstTooSmall), "sequence one byte short");
    b.room = 11;
    b.literals = str("abcdef");  // the last literal does not fit
    expectAll(b, failure(kDstTooSmall), "last literal does not fit");
    b.room = 12;
    expectAll(b, success(str("abcdecdecdef"), {3, 1, 4}), "last literal fits");
    b.literals = str("abcd");  // one literal missing
    for (size_t room : {12, 100}) {
        b.room = room;
        expectAll(b, failure(kCorruption), "literal missing");
    }
}

struct RepRow {
    const char* name;
    Reps before;
    bool ll0;
    unsigned ofCode;
    u32 extra;
    size_t wantOffset;  // 0: the block is corrupt
    Reps wantReps;
};

TEST(SeqDecode, RepeatOffsetRules) {
    const RepRow rows[] = {
        {"code 0, literals", {1, 4, 8}, false, 0, 0, 1, {1, 4, 8}},
        {"code 0, no literals", {1, 4, 8}, true, 0, 0, 4, {4, 1, 8}},
        {"code 1 bit 0, literals", {2, 5, 9}, false, 1, 0, 5, {5, 2, 9}},
        {"code 1 bit 1, literals", {2, 5, 9}, false, 1, 1, 9, {9, 2, 5}},
        {"code 1 bit 0, no literals", {2, 5, 9}, true, 1, 0, 9, {9, 2, 5}},
        {"code 1 bit 1, no literals", {3, 5, 9}, true, 1, 1, 2, {2, 3, 5}},
        {"code 1 bit 1, no literals, rep0 1", {1, 4, 8}, true, 1, 1, 1, {1, 1, 4}},
        {"code 1 selecting a zero rep1", {5, 0, 8}, false, 1, 0, 1, {1, 5, 8}},
        {"code 1 selecting a zero rep2", {5, 6, 0}, false, 1, 1, 1, {1, 5, 6}},
        {"code 0 selecting a zero rep0", {0, 4, 8}, false, 0, 0, 0, {}},
        {"code 3 distance", {2, 5, 9}, false, 3, 2, 7, {7, 2, 5}},
        {"code 3 distance, no literals", {2, 5, 9}, true, 3, 2, 7, {7, 2, 5}},
        {"code 0 reaching past the window", {40, 4, 8}, false, 0, 0, 0, {}},
    };
    Bytes const prefix = str("ABCDEFGHIJKLMNOP");
    for (const RepRow& row : rows) {
        RleTables const r = {rleLL(row.ll0 ? 0 : 2), rleOF(row.ofCode), rleML(0)};
        SeqFields const f = {llValue(row.ll0 ? 0 : 2), mlValue(3),
                             ofRepeat(row.ofCode, row.extra)};
        Bytes const lits = row.ll0 ? Bytes{} : str("xy");
        for (size_t extra : kRooms) {
            Block b;
            b.tables = r.t();
            b.prefix = prefix;
            b.literals = lits;
            b.reps = row.before;
            b.nbSeq = 1;
            b.stream = encodeStream(r.t(), {f});
            size_t const n = lits.size() + 3;
            b.room = n + extra;
            if (row.wantOffset == 0) {
                expectAll(b, failure(kCorruption), row.name);
                continue;
            }
            Outcome want = refExecute({}, prefix, lits, {{lits.size(), 3, row.wantOffset}}, b.room);
            want.reps = row.wantReps;
            expectAll(b, want, std::string(row.name) + " room +" + std::to_string(extra));
        }
    }
}

TEST(SeqDecode, ShortDistancesRepeatTheirPattern) {
    RleTables r = {rleLL(1), rleOF(2), rleML(17)};
    // Offset 1, match length 20 after the literal X.
    for (size_t extra : kRooms) {
        Block b;
        b.tables = r.t();
        b.literals = str("X");
        b.nbSeq = 1;
        b.stream = encodeStream(r.t(), {{llValue(1), mlValue(20), ofDistance(1)}});
        b.room = 21 + extra;
        expectAll(b, success(Bytes(21, 'X'), {1, 1, 4}), "offset 1 room +" + std::to_string(extra));
    }
    // Offset 3, match length 11 after a b c.
    r = {rleLL(3), rleOF(2), rleML(8)};
    for (size_t extra : kRooms) {
        Block b;
        b.tables = r.t();
        b.literals = str("abc");
        b.nbSeq = 1;
        b.stream = encodeStream(r.t(), {{llValue(3), mlValue(11), ofDistance(3)}});
        b.room = 14 + extra;
        expectAll(b, success(str("abcabcabcabcab"), {3, 1, 4}), "offset 3 room +" + std::to_string(extra));
    }
}

TEST(SeqDecode, EveryDistanceUpTo40OnBothPaths) {
    // One match at each distance right behind a prefix of distinct bytes:
    // covers the overlap tables for 1 to 7, the 8-byte steps up to 15 and
    // the wide copies beyond, whose first moves depend on both the distance
    // (below 32 or not) and the length (to 16, to 32, beyond).
    Bytes prefix;
    for (int i = 0; i < 40; i++) prefix.push_back((uint8_t)('0' + i));
    for (u32 ml : {3u, 16u, 17u, 32u, 33u, 40u}) {
        for (u64 d = 1; d <= 40; d++) {
            std::vector<SeqFields> const fs = {{llValue(0), mlValue(ml), ofDistance(d)}};
            for (size_t extra : kRooms) {
                Case const c = makeCase(kPredefined, fs, {}, prefix, {}, extra);
                expectAll(c.b, c.want, "distance " + std::to_string(d) + " ml " + std::to_string(ml));
            }
        }
    }
}

TEST(SeqDecode, MatchesIntoTheOlderSegment) {
    Bytes const older = str("0123456789");
    struct Row {
        const char* name;
        Bytes prefix;
        u32 ml;
        u64 offset;
        bool corrupt;
    };
    const Row rows[] = {
        {"across the join", {}, 10, 5, false},
        {"wholly in the older segment", {}, 5, 12, false},
        {"ending exactly at the join", {}, 3, 5, false},
        {"from the older segment's first byte", {}, 14, 12, false},
        {"one byte beyond the older segment", {}, 3, 13, true},
        {"across the join with a prefix", str("PQ"), 20, 7, false},
        {"far beyond", str("PQ"), 3, 100000, true},
    };
    for (const Row& row : rows) {
        std::vector<SeqFields> const fs = {{llValue(2), mlValue(row.ml), ofDistance(row.offset)}};
        for (size_t extra : kRooms) {
            Case const c = makeCase(kPredefined, fs, str("ab"), row.prefix, older, extra);
            ASSERT_EQ(VEXA_isError(c.want.result), row.corrupt) << row.name;
            expectAll(c.b, c.want, row.name);
        }
    }
    // The exact bytes of the first row: "ab" then 7 8 9 a b 7 8 9 a b.
    Case const c = makeCase(kPredefined, {{llValue(2), mlValue(10), ofDistance(5)}}, str("ab"), {}, older, 0);
    EXPECT_EQ(c.want.out, str("ab789ab789ab"));
}

TEST(SeqDecode, OffsetsBeyondTheWindowAreCorruption) {
    // A valid sequence, then one reaching one byte too far.
    std::vector<SeqFields> const fs = {{llValue(4), mlValue(6), ofDistance(2)},
                                       {llValue(1), mlValue(4), ofDistance(17)}};
    for (size_t extra : kRooms) {
        Case const c = makeCase(kPredefined, fs, str("wxyzq"), str("ABCDE"), {}, extra);
        ASSERT_EQ(c.want.result, kCorruption);
        expectAll(c.b, c.want);
    }
    std::vector<SeqFields> const ok = {{llValue(4), mlValue(6), ofDistance(2)},
                                       {llValue(1), mlValue(4), ofDistance(16)}};
    Case const c = makeCase(kPredefined, ok, str("wxyzq"), str("ABCDE"), {}, 0);
    ASSERT_FALSE(VEXA_isError(c.want.result));
    expectAll(c.b, c.want);
}

// A block of n sequences with the predefined tables and a mix of codes.
std::vector<SeqFields> mixedFields(std::mt19937& rng, int n, size_t window) {
    std::vector<SeqFields> fs;
    for (int i = 0; i < n; i++) {
        u32 const ll = rng() % 4 == 0 ? 0 : rng() % 40;
        u32 const ml = 3 + rng() % 60;
        window += ll;
        fs.push_back({llValue(ll), mlValue(ml), ofDistance(1 + rng() % window)});
        window += ml;
    }
    return fs;
}
size_t literalCount(const std::vector<SeqFields>& fs) {
    size_t n = 0;
    for (const SeqFields& f : fs) n += f.ll.base + f.ll.extra;
    return n;
}
Bytes randomBytes(std::mt19937& rng, size_t n, int alphabet = 256) {
    Bytes b(n);
    for (auto& x : b) x = (uint8_t)(rng() % alphabet);
    return b;
}

TEST(SeqDecode, OlderSegmentBehindALongCurrentOne) {
    // With a current segment of 256 KiB or more the decoder runs matches in
    // place even though an older segment exists; those reaching back into
    // it, or past it, must still be told apart from the ones that do not.
    std::mt19937 rng(11);
    Bytes const older = str("0123456789");
    for (size_t const prefixSize : {(size_t)256 << 10, (size_t)300000}) {
        Bytes const prefix = randomBytes(rng, prefixSize, 4);
        u64 const join = prefixSize + 2;  // the first match starts after "ab"
        struct Row {
            const char* name;
            std::vector<SeqFields> fs;
            bool corrupt;
        };
        const Row rows[] = {
            {"in the current segment", {{llValue(2), mlValue(20), ofDistance(1000)}}, false},
            {"into the older segment", {{llValue(2), mlValue(8), ofDistance(join + 5)}}, false},
            {"at the older segment's first byte", {{llValue(2), mlValue(14), ofDistance(join + 10)}}, false},
            {"one byte beyond the older segment", {{llValue(2), mlValue(3), ofDistance(join + 11)}}, true},
            {"current, older, current",
             {{llValue(2), mlValue(20), ofDistance(77)},
              {llValue(0), mlValue(6), ofDistance(join + 20 + 7)},
              {llValue(0), mlValue(30), ofDistance(9)}},
             false},
            {"current, then beyond",
             {{llValue(2), mlValue(20), ofDistance(77)}, {llValue(0), mlValue(4), ofDistance(join + 20 + 11)}},
             true},
        };
        for (const Row& row : rows) {
            for (size_t extra : kRooms) {
                Case const c = makeCase(kPredefined, row.fs, str("ab"), prefix, older, extra);
                ASSERT_EQ(VEXA_isError(c.want.result), row.corrupt) << row.name;
                expectAll(c.b, c.want, row.name);
            }
        }
    }
}

TEST(SeqDecode, OlderSegmentCopiesOfEverySizeClass) {
    // The older part of a match is copied in 16-byte moves with a last
    // overlapping one, or in two 8- or 4-byte moves, or bytewise; none may
    // read past the older segment's end, which is where its memory ends.
    std::mt19937 rng(5);
    Bytes const older = randomBytes(rng, 100);
    struct Row {
        const char* name;
        u32 ml;
        u64 offset;  // from the match's start; the literals end at the join
    };
    const Row rows[] = {
        {"16 bytes ending at the join", 16, 16},
        {"17 bytes", 17, 40},
        {"32 bytes ending at the join", 32, 32},
        {"47 bytes", 47, 90},
        {"100 bytes: the whole segment", 100, 100},
        {"1 byte, then the current segment", 20, 1},
        {"2 bytes, then the current segment", 20, 2},
        {"7 bytes, then the current segment", 30, 7},
        {"12 bytes, then the current segment", 30, 12},
        {"16 bytes, then the current segment", 40, 16},
        {"21 bytes, then the current segment", 60, 21},
    };
    for (const Row& row : rows) {
        std::vector<SeqFields> const fs = {{llValue(0), mlValue(row.ml), ofDistance(row.offset)},
                                           {llValue(3), mlValue(row.ml), ofDistance(row.offset + 3 + row.ml)}};
        for (size_t extra : kRooms) {
            Case const c = makeCase(kPredefined, fs, str("xyz"), {}, older, extra);
            ASSERT_FALSE(VEXA_isError(c.want.result)) << row.name;
            expectAll(c.b, c.want, row.name);
        }
    }
}

TEST(SeqDecode, BitstreamMustEndExactlyAfterTheLastSequence) {
    std::mt19937 rng(7);
    Bytes const prefix = randomBytes(rng, 300);
    std::vector<SeqFields> const fs = mixedFields(rng, 20, prefix.size());
    Bytes const lits = randomBytes(rng, literalCount(fs) + 9);
    Case const valid = makeCase(kPredefined, fs, lits, prefix, {}, 40);
    ASSERT_FALSE(VEXA_isError(valid.want.result));
    expectAll(valid.b, valid.want, "valid");

    // Surplus bits in front of the stream (read last): one bit, seven, a byte, a word.
    for (unsigned bits : {1u, 7u, 8u, 32u}) {
        Block b = valid.b;
        b.stream = encodeStream(kPredefined, fs, bits, 0x5A5A5A5Au);
        expectAll(b, failure(kCorruption), "surplus " + std::to_string(bits) + " bits");
    }
    // Fewer sequences announced than coded: bits left over.
    {
        Block b = valid.b;
        b.nbSeq = 19;
        expectAll(b, failure(kCorruption), "one sequence not announced");
    }
    // More announced than coded: the stream runs out one or several sequences early.
    for (int nb : {21, 25, 300}) {
        Block b = valid.b;
        b.nbSeq = nb;
        expectAll(b, failure(kCorruption), "announced " + std::to_string(nb));
    }
    // Only 5 of 20 coded.
    {
        std::vector<SeqFields> const five(fs.begin(), fs.begin() + 5);
        Block b = valid.b;
        b.stream = encodeStream(kPredefined, five);
        expectAll(b, failure(kCorruption), "5 of 20");
    }
    // The first bytes of the stream cut away.
    for (size_t cut : {1, 2, 8}) {
        Block b = valid.b;
        b.stream.erase(b.stream.begin(), b.stream.begin() + cut);
        expectAll(b, failure(kCorruption), "cut " + std::to_string(cut));
    }
}

TEST(SeqDecode, RleTablesSurplusByteRefusedEverywhere) {
    // All three tables RLE: no state update reads a bit, so the valid stream
    // is only the offset bits; one surplus byte in front is left unread.
    RleTables const r = {rleLL(5), rleOF(2), rleML(3)};
    Block b;
    b.tables = r.t();
    b.literals = str("abcde");
    b.nbSeq = 1;
    b.room = 64;
    b.stream = {0x00, 0x06};
    expectAll(b, failure(kCorruption), "byte 0 in front");
    b.stream = {0xFF, 0x06};
    expectAll(b, failure(kCorruption), "byte FF in front");
}

TEST(SeqDecode, UnusableBitstreams) {
    RleTables const r = {rleLL(5), rleOF(2), rleML(3)};
    Block b;
    b.tables = r.t();
    b.literals = str("abcde");
    b.nbSeq = 1;
    b.room = 64;
    b.stream = {};
    expectAll(b, failure(kCorruption), "no bytes");
    b.stream = {0x06, 0x00};
    expectAll(b, failure(kCorruption), "last byte 0, short");
    b.stream = Bytes(9, 0x11);
    b.stream.back() = 0;
    expectAll(b, failure(kCorruption), "last byte 0, long");
}

TEST(SeqDecode, ErrorBeforeTheStreamRunsOutIsReportedFirstByEveryDecoder) {
    // Sequence 2 of 10 overflows the output; the stream is announced with 15
    // sequences, so it also runs out.  The prefetching decoder has decoded
    // ahead, but must still report the output overflow like the others.
    std::mt19937 rng(11);
    Bytes const prefix = randomBytes(rng, 100);
    std::vector<SeqFields> const fs = mixedFields(rng, 10, prefix.size());
    Bytes const lits = randomBytes(rng, literalCount(fs));
    Case c = makeCase(kPredefined, fs, lits, prefix, {}, 0);
    Reps after;
    std::vector<Seq> const seqs = refSequences(fs, {1, 4, 8}, &after);
    c.b.room = seqs[0].ll + seqs[0].ml + seqs[1].ll + seqs[1].ml + 1;
    c.b.nbSeq = 15;
    expectAll(c.b, failure(kDstTooSmall));
    // The same block with room enough: the stream's end is the error.
    c.b.room = 100000;
    expectAll(c.b, failure(kCorruption));
}

TEST(SeqDecode, LongFieldsAndTheReloadInTheMiddle) {
    // Hand-built one-cell tables with 31 offset bits (read at once), 16 match
    // length bits and 16 literal length bits: 63 extra bits per sequence,
    // more than one reload provides.
    VEXA_SeqDTable const of = rleCell(0, 31), ml = rleCell(3, 16), ll = rleCell(1, 16);
    Tables const t = {&ll, &of, &ml};
    std::vector<SeqFields> fs;
    std::mt19937 rng(3);
    size_t window = 50;
    for (int i = 0; i < 12; i++) {
        u32 const llx = rng() % 8, mlx = rng() % 300;
        window += 1 + llx;
        u32 const off = (u32)(1 + rng() % window);
        fs.push_back({{1, 16, llx}, {3, 16, mlx}, {0, 31, off}});
        window += 3 + mlx;
    }
    Bytes const prefix = randomBytes(rng, 50);
    Bytes const lits = randomBytes(rng, literalCount(fs) + 3);
    for (size_t extra : kRooms) {
        Case const c = makeCase(t, fs, lits, prefix, {}, extra);
        ASSERT_FALSE(VEXA_isError(c.want.result));
        expectAll(c.b, c.want);
    }
    // A 31-bit distance far beyond the window.
    fs[5].of.extra = 0x7FFFFFF0u;
    Case const bad = makeCase(t, fs, lits, prefix, {}, 0);
    ASSERT_EQ(bad.want.result, kCorruption);
    expectAll(bad.b, bad.want);
}

TEST(SeqDecode, NoSequences) {
    Block b;
    b.literals = str("hello");
    b.nbSeq = 0;
    b.room = 5;
    expectAll(b, success(str("hello"), {1, 4, 8}), "literals fit exactly");
    b.room = 4;
    expectAll(b, failure(kDstTooSmall), "literals do not fit");
    b.literals = {};
    b.nullDst = true;
    expectAll(b, success({}, {1, 4, 8}), "no output, no literals");
    b.literals = str("x");
    expectAll(b, failure(kDstTooSmall), "no output, one literal");
}

TEST(SeqDecode, SequencesWithoutAnOutputBuffer) {
    RleTables const r = {rleLL(5), rleOF(2), rleML(3)};
    Block b;
    b.tables = r.t();
    b.literals = str("abcde");
    b.stream = {0x06};
    b.nbSeq = 1;
    b.nullDst = true;
    expectAll(b, failure(kDstTooSmall));
}

/* ---------- split literals ---------- */

// A split block and the same block with its literals in one place.
void expectSplitMatchesUnsplit(const std::vector<SeqFields>& fs, const Bytes& lits, size_t first, const Bytes& prefix,
                               size_t extraRoom, const std::string& what) {
    Case c = makeCase(kPredefined, fs, lits, prefix, {}, extraRoom);
    ASSERT_FALSE(VEXA_isError(c.want.result)) << what;
    expectAll(c.b, c.want, what + " unsplit");
    c.b.placement = Placement::split;
    c.b.splitFirst = first;
    expectAll(c.b, c.want, what + " split");
}

TEST(SeqDecode, SplitLiterals) {
    std::mt19937 rng(5);
    size_t const first = 100;
    Bytes const lits = randomBytes(rng, first + kExtra);
    Bytes const prefix = randomBytes(rng, 64);
    auto seq = [](u32 ll, u32 ml, u64 off) { return SeqFields{llValue(ll), mlValue(ml), ofDistance(off)}; };
    for (size_t extra : {0, 7, 40}) {
        // No sequence crosses: the last literals are the first part's rest
        // followed by the whole extra buffer.
        expectSplitMatchesUnsplit({seq(30, 10, 20), seq(30, 50, 3), seq(0, 4, 60)}, lits, first, prefix, extra,
                                  "not crossing");
        // The first part used up exactly by a sequence; the next one starts
        // in the extra buffer.
        expectSplitMatchesUnsplit({seq(60, 10, 20), seq(40, 5, 1), seq(7, 9, 30)}, lits, first, prefix, extra,
                                  "ending at the join");
        // One sequence straddles the end of the first part.
        expectSplitMatchesUnsplit({seq(80, 10, 20), seq(50, 40, 7), seq(1000, 300, 900), seq(0, 20, 2)}, lits,
                                  first, prefix, extra, "straddling");
        // The first sequence takes literals from both parts.
        expectSplitMatchesUnsplit({seq(5000, 3, 1), seq(60000, 16, 5)}, lits, first, prefix, extra,
                                  "all at once");
        // Every literal taken by sequences.
        expectSplitMatchesUnsplit({seq(100, 20, 64), seq(kExtra, 3, 100)}, lits, first, prefix, extra,
                                  "nothing left");
    }
}

TEST(SeqDecode, SplitLiteralsWithoutSequences) {
    std::mt19937 rng(6);
    Block b;
    b.placement = Placement::split;
    b.splitFirst = 40;
    b.literals = randomBytes(rng, 40 + kExtra);
    b.nbSeq = 0;
    b.room = b.literals.size();
    expectAll(b, success(b.literals, {1, 4, 8}));
    b.room = b.literals.size() + 50;
    expectAll(b, success(b.literals, {1, 4, 8}));
    b.room = b.literals.size() - 1;
    expectAll(b, failure(kDstTooSmall));
}

TEST(SeqDecode, OutputOvertakingSplitLiterals) {
    // The first part lies at [118, 168) of a 200-byte room; a long match
    // pushes the output into (or past) the literals the next sequence reads.
    std::mt19937 rng(8);
    Bytes const prefix = randomBytes(rng, 8);
    Block b;
    b.placement = Placement::split;
    b.splitFirst = 50;
    b.literals = randomBytes(rng, 50 + kExtra);
    b.prefix = prefix;
    b.room = 200;
    b.nbSeq = 2;
    for (u32 ml : {120u, 130u, 190u}) {
        for (u32 ll : {5u, 40u}) {
            // After the first sequence the output is at 1 + ml; the next
            // literal is at 119, and the second sequence reads ll of them.
            b.stream = encodeStream(kPredefined, {{llValue(1), mlValue(ml), ofDistance(1)},
                                                  {llValue(ll), mlValue(3), ofDistance(2)}});
            expectAll(b, failure(kDstTooSmall), "match " + std::to_string(ml) + " literals " + std::to_string(ll));
        }
    }
    // The output stopping right at the next literal is still fine for
    // reading it (the block then fails for room at its last literals).
    b.stream = encodeStream(kPredefined, {{llValue(1), mlValue(117), ofDistance(1)},
                                          {llValue(5), mlValue(3), ofDistance(2)}});
    expectAll(b, failure(kDstTooSmall), "room for the last literals");
}

/* ---------- random blocks against the reference ---------- */

// Random valid sequences (distances always inside the window), the rest of
// the block laid out at random.
void randomBlock(std::mt19937& rng, bool split, Case* out) {
    Bytes const older = rng() % 3 == 0 ? randomBytes(rng, 1 + rng() % 5000, 4) : Bytes{};
    Bytes prefix = randomBytes(rng, (split ? 64 : 1) + rng() % 3000, 4);
    int const tableMode = (int)(rng() % 3);  // 0 predefined, 1 RLE lengths, 2 all RLE
    static thread_local RleTables r;
    Tables t = kPredefined;
    unsigned llCode = 0, mlCode = 0, ofCode = 0;
    if (tableMode >= 1) {
        llCode = rng() % 26;
        mlCode = rng() % 44;
        r.ll = rleLL(llCode);
        r.ml = rleML(mlCode);
        t.ll = &r.ll;
        t.ml = &r.ml;
    }
    if (tableMode == 2) {
        ofCode = rng() % 6;  // repeat codes or short distances
        r.of = rleOF(ofCode);
        t.of = &r.of;
        if (prefix.size() < 64) prefix = cat(prefix, randomBytes(rng, 64, 4));
    }
    int const nbSeq = (int)(1 + (rng() % 4 == 0 ? rng() % 2000 : rng() % 100));
    size_t window = older.size() + prefix.size();
    std::array<size_t, 3> rep = {1, 4, 8};
    std::vector<SeqFields> fs;
    size_t litTotal = 0;
    for (int i = 0; i < nbSeq; i++) {
        SeqFields f;
        if (tableMode >= 1) {
            f.ll = fromCode(VEXA_litLengthBaseline, VEXA_litLengthExtraBits, llCode,
                            (u32)(rng() & ((1u << VEXA_litLengthExtraBits[llCode]) - 1)));
            f.ml = fromCode(VEXA_matchLengthBaseline, VEXA_matchLengthExtraBits, mlCode,
                            (u32)(rng() & ((1u << VEXA_matchLengthExtraBits[mlCode]) - 1)));
        } else {
            u32 const k = rng() % 100;
            u32 const ll = k < 30 ? 0 : k < 85 ? rng() % 16 : k < 97 ? rng() % 300 : rng() % (split ? 20000 : 3000);
            u32 const m = rng() % 100;
            u32 const ml = m < 70 ? 3 + rng() % 20 : m < 95 ? 3 + rng() % 300 : 3 + rng() % 70000;
            f.ll = llValue(ll);
            f.ml = mlValue(ml);
        }
        size_t const ll = f.ll.base + f.ll.extra;
        window += ll;
        litTotal += ll;
        bool done = false;
        if (tableMode == 2) {
            if (ofCode <= 1) {
                f.of = ofRepeat(ofCode, ofCode == 1 ? (u32)(rng() & 1) : 0);
            } else {
                u64 const lo = (1ull << ofCode) - 3, span = 1ull << ofCode;
                f.of = ofDistance(lo + rng() % span);
            }
            done = true;
        } else if (rng() % 3 == 0) {
            f.of = ofRepeat(rng() % 2, rng() & 1);
            std::array<size_t, 3> trial = rep;
            size_t const o = refOffset(f, trial);
            done = o >= 1 && o <= window;
        }
        if (!done) {
            u32 const k = rng() % 10;
            u64 const d = k < 5 ? 1 + rng() % 32 : k < 8 ? 1 + rng() % 1000 : 1 + rng() % window;
            f.of = ofDistance(d < window ? d : window);
        }
        refOffset(f, rep);
        window += f.ml.base + f.ml.extra;
        fs.push_back(f);
        if (window > 600000) break;
    }
    size_t const lastLits = rng() % 3 == 0 ? 0 : rng() % 200;
    size_t first = 0;
    size_t nLits = litTotal + lastLits;
    if (split) {
        first = rng() % 3000;
        if (nLits < first + kExtra) nLits = first + kExtra;
    }
    Bytes const lits = randomBytes(rng, nLits);
    size_t const slack = rng() % 3 == 0 ? 0 : rng() % 100;
    *out = makeCase(t, fs, lits, prefix, older, slack);
    if (split) {
        // Split literals are only made when they fill 65536 + first bytes;
        // take exactly that many.
        out->b.placement = Placement::split;
        out->b.splitFirst = nLits - kExtra;
    } else if (rng() % 3 == 0) {
        out->b.placement = Placement::inDst;
    }
}

TEST(SeqDecodeRandom, AgreesWithTheReference) {
    for (unsigned seed = 0; seed < 250; seed++) {
        std::mt19937 rng(seed);
        Case c;
        randomBlock(rng, false, &c);
        ASSERT_FALSE(VEXA_isError(c.want.result)) << "seed " << seed;
        expectAll(c.b, c.want, "seed " + std::to_string(seed));
        if (HasFatalFailure()) return;
    }
}

TEST(SeqDecodeRandom, SplitLiteralsAgreeWithTheReference) {
    for (unsigned seed = 0; seed < 40; seed++) {
        std::mt19937 rng(1000 + seed);
        Case c;
        randomBlock(rng, true, &c);
        ASSERT_FALSE(VEXA_isError(c.want.result)) << "seed " << seed;
        expectAll(c.b, c.want, "seed " + std::to_string(seed));
        if (HasFatalFailure()) return;
    }
}

TEST(SeqDecodeRandom, DamagedStreamsGiveTheSameResultEverywhere) {
    // Flipped bits, cut or grown streams and wrong counts: never a crash or
    // an access outside the buffers, and every decoder agrees on the result
    // and the output.
    for (unsigned seed = 0; seed < 300; seed++) {
        std::mt19937 rng(5000 + seed);
        bool const split = seed % 5 == 0;
        Case c;
        randomBlock(rng, split, &c);
        Block b = c.b;
        switch (rng() % 4) {
            case 0:
                for (int k = 0; k < 1 + (int)(rng() % 3); k++) b.stream[rng() % b.stream.size()] ^= (uint8_t)(1u << (rng() % 8));
                break;
            case 1:
                b.stream.erase(b.stream.begin(), b.stream.begin() + (long)(rng() % b.stream.size()));
                break;
            case 2:
                b.stream.insert(b.stream.begin(), (uint8_t)rng());
                break;
            case 3:
                b.nbSeq = (int)(rng() % (2 * (size_t)b.nbSeq + 2));
                break;
        }
        if (b.stream.empty()) b.stream = {0x01};
        if (!split && rng() % 2) b.room = b.room / 2 + 1;
        DecodeRun first;
        bool have = false;
        for (const Form& f : kForms) {
            if (!formApplies(f, b)) continue;
            SCOPED_TRACE(std::string(f.name) + " seed " + std::to_string(seed));
            DecodeRun const r = runOnce(f, b);
            if (!have) {
                first = r;
                have = true;
                continue;
            }
            ASSERT_EQ(describe(r.o.result), describe(first.o.result));
            EXPECT_EQ(r.o.out, first.o.out);
            EXPECT_EQ(r.o.reps, first.o.reps);
        }
    }
}

}  // namespace
