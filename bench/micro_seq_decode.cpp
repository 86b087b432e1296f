// Sequence decoding and execution speed: a hand-built block of many short
// matches (lengths 3 to 20, distances 1 to 1000, about 128 KiB of output)
// coded with the predefined tables, decoded again and again; once with new
// distances only, once with a quarter of repeat-offset codes mixed in, once
// with distances of 1 to 15 only.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "format/cpu.h"
#include "format/decompress_internal.h"
#include "tests/support/bitwriter.h"

namespace {

// A value split as the format codes it: base comes from the code's table cell, and extra is
// written to the stream in the given number of bits. The decoder adds the two.
struct Field {
    u32 base;
    u8 bits;
    u32 extra;
};
struct SeqFields {
    Field ll, ml, of;
};

// Takes the last code whose baseline is not above v; maxCode stops the search before it reads past
// the table. With neighbouring baselines 16 and 18, a v of 17 gives base 16 and extra 1. v must
// not be below the first baseline.
Field byValue(const u32* baseline, const u8* extraBits, unsigned maxCode, u32 v) {
    unsigned c = 0;
    while (c < maxCode && baseline[c + 1] <= v) c++;
    return {baseline[c], extraBits[c], v - baseline[c]};
}
// Distances are coded as d + 3, and the code is the position of the highest set bit: d = 10 gives
// 13, so code 3 and extra 13 - 8 = 5. The smallest distance, 1, gives code 2, leaving codes 0 and
// 1 to repeat offsets.
Field ofDistance(u32 d) {
    unsigned c = 0;
    while ((2ull << c) <= (u64)d + 3) c++;
    return {VEXA_offsetBaseline[c], VEXA_offsetExtraBits[c], (u32)(d + 3 - (1u << c))};
}

// A cell does not name its code here, so the code is recognized by its base and number of extra
// bits together.
bool cellIs(const VEXA_SeqDCell& c, const Field& f) { return c.baseValue == f.base && c.nbAdditionalBits == f.bits; }

// States chosen backwards: each earlier state is the cell of its code whose
// next-state range holds the following state.
std::vector<u32> chooseStates(const VEXA_SeqDTable& dt, const std::vector<SeqFields>& seqs, Field SeqFields::*which) {
    size_t const n = seqs.size();
    u32 const size = 1u << dt.header.tableLog;
    std::vector<u32> st(n, 0);
    // Nothing follows the last sequence, so the first cell with the right code will do. seqs must
    // not be empty, as n - 1 would wrap around.
    for (u32 s = 0; s < size; s++)
        if (cellIs(dt.cells[s], seqs[n - 1].*which)) {
            st[n - 1] = s;
            break;
        }
    for (size_t i = n - 1; i-- > 0;) {
        for (u32 s = 0; s < size; s++) {
            VEXA_SeqDCell const& c = dt.cells[s];
            // From a cell the decoder can reach nextState up to nextState + (1 << nbBits) - 1. A
            // cell with nextState 16 and 4 bits reaches 16 to 31, so it fits a following state of
            // 21. The ranges of one code's cells do not overlap, so the first fit is the only one.
            if (cellIs(c, seqs[i].*which) && st[i + 1] >= c.nextState &&
                st[i + 1] < c.nextState + (1u << c.nbBits)) {
                st[i] = s;
                break;
            }
        }
    }
    return st;
}

std::vector<uint8_t> encodeStream(const std::vector<SeqFields>& seqs) {
    const VEXA_SeqDTable& tl = VEXA_litLengthDefaultDTable;
    const VEXA_SeqDTable& to = VEXA_offsetDefaultDTable;
    const VEXA_SeqDTable& tm = VEXA_matchLengthDefaultDTable;
    std::vector<u32> const sl = chooseStates(tl, seqs, &SeqFields::ll);
    std::vector<u32> const so = chooseStates(to, seqs, &SeqFields::of);
    std::vector<u32> const sm = chooseStates(tm, seqs, &SeqFields::ml);
    std::vector<std::pair<u64, unsigned>> fields;  // in reading order
    // The decoder first reads three whole states, in the order literal length, offset, match
    // length.
    fields.push_back({sl[0], tl.header.tableLog});
    fields.push_back({so[0], to.header.tableLog});
    fields.push_back({sm[0], tm.header.tableLog});
    for (size_t i = 0; i < seqs.size(); i++) {
        // The order is fixed by the decoder: extra bits for offset, match length and literal
        // length, then state updates for literal length, match length and offset.
        fields.push_back({seqs[i].of.extra, seqs[i].of.bits});
        fields.push_back({seqs[i].ml.extra, seqs[i].ml.bits});
        fields.push_back({seqs[i].ll.extra, seqs[i].ll.bits});
        // No updates follow the last sequence, as there is no further state to move to.
        if (i + 1 < seqs.size()) {
            // Only the distance from the cell's nextState is stored: to reach state 21 from
            // nextState 16 with 4 bits, the stream holds 5.
            fields.push_back({sl[i + 1] - tl.cells[sl[i]].nextState, tl.cells[sl[i]].nbBits});
            fields.push_back({sm[i + 1] - tm.cells[sm[i]].nextState, tm.cells[sm[i]].nbBits});
            fields.push_back({so[i + 1] - to.cells[so[i]].nextState, to.cells[so[i]].nbBits});
        }
    }
    vexatest::BackwardStreamWriter w;
    // The stream is read from its end, so the field to be read first has to be written last.
    for (auto it = fields.rbegin(); it != fields.rend(); ++it) w.add(it->first, it->second);
    return w.close();
}

// Bytes in front of the output. The largest distance is 1000, so even the first match finds its
// source inside the buffer.
constexpr size_t kPrefix = 1024;
constexpr size_t kRoom = VEXA_BLOCK_SIZE_MAX;

struct Fixture {
    std::unique_ptr<VEXA_DCtx> dctx;
    std::vector<uint8_t> buffer;  // prefix then the block's output room
    std::vector<uint8_t> literals;
    std::vector<uint8_t> stream;
    int nbSeq = 0;
    size_t outSize = 0;

    // maxDistance: new distances are drawn from 1 to it.
    explicit Fixture(unsigned repeatShare, u32 maxDistance = 1000) {
        // With a repeatShare of 0 no number is drawn for the repeat choice. The two fixtures
        // without repeats thus get the same lengths, literals and sequence count, and differ only
        // in their distances.
        std::mt19937 rng(42);
        std::vector<SeqFields> seqs;
        size_t out = 0, nLits = 0;
        for (;;) {
            u32 const ll = rng() % 3;
            // One match in eight has a length of 3 to 20, the others 3 to 7.
            u32 const ml = rng() % 8 == 0 ? 3 + rng() % 18 : 3 + rng() % 5;
            // The 16 bytes held back are for the literals after the last match, so outSize never
            // exceeds kRoom.
            if (out + ll + ml > kRoom - 16) break;
            u32 const d = 1 + rng() % maxDistance;
            // Repeat codes 0 and 1 (one bit): every repeat offset is a
            // distance used before, or 1 to 8 at the start, all in the window.
            bool const repeat = repeatShare > 0 && rng() % 100 < repeatShare;
            // Base 0 without extra bits is one repeat code; base 1 with one bit is the other, and
            // that bit is drawn at random.
            Field const ofCode = !repeat        ? ofDistance(d)
                                 : rng() % 2 == 0 ? Field{0, 0, 0}
                                                  : Field{1, 1, (u32)(rng() % 2)};
            seqs.push_back({byValue(VEXA_litLengthBaseline, VEXA_litLengthExtraBits, VEXA_LL_MAX_SYMBOL, ll),
                            byValue(VEXA_matchLengthBaseline, VEXA_matchLengthExtraBits, VEXA_ML_MAX_SYMBOL, ml),
                            ofCode});
            out += ll + ml;
            nLits += ll;
        }
        nLits += 16;
        outSize = out + 16;
        nbSeq = (int)seqs.size();
        stream = encodeStream(seqs);
        // The decoder copies literals in wide steps that can read beyond the last one. The extra
        // room makes those reads valid, while litSize below still counts only real literals.
        literals.resize(nLits + VEXA_WILDCOPY_OVERLENGTH);
        for (auto& b : literals) b = (uint8_t)(rng() % 26 + 'a');
        buffer.resize(kPrefix + kRoom);
        for (size_t i = 0; i < kPrefix; i++) buffer[i] = (uint8_t)rng();

        dctx = std::make_unique<VEXA_DCtx>();
        memset(dctx.get(), 0, sizeof(VEXA_DCtx));
        // Must be the same predefined tables as in encodeStream, since the states in the stream
        // are positions in them.
        dctx->litLengthTablePtr = &VEXA_litLengthDefaultDTable;
        dctx->offsetTablePtr = &VEXA_offsetDefaultDTable;
        dctx->matchLengthTablePtr = &VEXA_matchLengthDefaultDTable;
        // History starts at the prefix and not at the output, so matches may reach back into those
        // 1024 bytes.
        dctx->prefixStart = buffer.data();
        dctx->virtualStart = buffer.data();
        dctx->dictEnd = buffer.data();
        dctx->litBuffer = literals.data();
        dctx->litPtr = literals.data();
        dctx->litSize = nLits;
        dctx->litBufferEnd = literals.data() + nLits;
        dctx->litBufferLocation = VEXA_litBuffer_internal;
    }

    size_t decode(VEXA_SequenceDecoder fn) {
        // Decoding changes the repeat offsets kept in the context. Setting them again makes each
        // call start alike; otherwise repeat codes would resolve to other distances in the next
        // iteration.
        const u32 reps[3] = {1, 4, 8};
        memcpy(dctx->entropy.rep, reps, sizeof reps);
        return fn(dctx.get(), buffer.data() + kPrefix, kRoom, stream.data(), stream.size(), nbSeq);
    }
};

enum class Kind { fresh, repeats, short_distances };

// All three fixtures are built on the first call, before any timing starts.
Fixture& fixture(Kind kind) {
    static Fixture fresh(0), mixed(25), shortDistances(0, 15);
    return kind == Kind::fresh ? fresh : kind == Kind::repeats ? mixed : shortDistances;
}

void run(benchmark::State& state, VEXA_SequenceDecoder fn, bool needsBmi2, Kind kind = Kind::fresh) {
    if (needsBmi2 && !VEXA_cpuHasBmi2()) {
        state.SkipWithError("no BMI2 on this processor");
        return;
    }
    Fixture& f = fixture(kind);
    // One untimed decode proves that the stream yields the expected size, so the loop can do
    // without a check. It also brings the data into the caches.
    size_t const r = f.decode(fn);
    if (r != f.outSize) {
        state.SkipWithError("the block does not decode");
        return;
    }
    for (auto _ : state) {
        size_t const n = f.decode(fn);
        benchmark::DoNotOptimize(n);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)f.outSize);
    state.counters["sequences"] = f.nbSeq;
    state.counters["outputBytes"] = (double)f.outSize;
}

// These wrappers tie each decoder to its BMI2 requirement and input kind; without a kind, run()
// uses the fresh distances.
void BM_decodeSequences_default(benchmark::State& s) { run(s, VEXA_decodeSequences_default, false); }
void BM_decodeSequences_bmi2(benchmark::State& s) { run(s, VEXA_decodeSequences_bmi2, true); }
void BM_decodeSequencesPrefetch_default(benchmark::State& s) { run(s, VEXA_decodeSequencesPrefetch_default, false); }
void BM_decodeSequencesPrefetch_bmi2(benchmark::State& s) { run(s, VEXA_decodeSequencesPrefetch_bmi2, true); }

void BM_decodeSequencesRepeats_default(benchmark::State& s) { run(s, VEXA_decodeSequences_default, false, Kind::repeats); }
void BM_decodeSequencesRepeats_bmi2(benchmark::State& s) { run(s, VEXA_decodeSequences_bmi2, true, Kind::repeats); }
// Distances 1 to 15: matches that repeat a short pattern.
void BM_decodeSequencesShort_default(benchmark::State& s) {
    run(s, VEXA_decodeSequences_default, false, Kind::short_distances);
}
void BM_decodeSequencesShort_bmi2(benchmark::State& s) { run(s, VEXA_decodeSequences_bmi2, true, Kind::short_distances); }

BENCHMARK(BM_decodeSequences_default);
BENCHMARK(BM_decodeSequences_bmi2);
BENCHMARK(BM_decodeSequencesPrefetch_default);
BENCHMARK(BM_decodeSequencesPrefetch_bmi2);
BENCHMARK(BM_decodeSequencesRepeats_default);
BENCHMARK(BM_decodeSequencesRepeats_bmi2);
BENCHMARK(BM_decodeSequencesShort_default);
BENCHMARK(BM_decodeSequencesShort_bmi2);

}  // namespace

// Defines main(), so this benchmark is a program of its own and cannot be linked with another that
// does the same.
BENCHMARK_MAIN();
