// Sequence decoding-table building, as every block with its own code
// distributions pays it: the builder alone on tables shaped like a fast
// level's (9-bit literal and match lengths, 8-bit offsets, with and without
// counts of -1), and the whole sequences section header (count headers read
// and three tables built) in both forms.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "format/cpu.h"
#include "format/decompress_internal.h"
#include "support/fse_encoder.h"

namespace {

using BuildFn = void (*)(VEXA_SeqDTable*, const i16*, u32, const u32*, const u8*, u32, void*);

struct Kind {
    unsigned maxSymbol, tableLog;
    double decay;  // geometric fall of code frequencies
    const u32* baseline;
    const u8* extraBits;
};

const Kind kKinds[3] = {
    {VEXA_LL_MAX_SYMBOL, 9, 0.78, VEXA_litLengthBaseline, VEXA_litLengthExtraBits},
    {VEXA_OF_MAX_SYMBOL, 8, 0.93, VEXA_offsetBaseline, VEXA_offsetExtraBits},
    {VEXA_ML_MAX_SYMBOL, 9, 0.85, VEXA_matchLengthBaseline, VEXA_matchLengthExtraBits},
};

// Counts of 20000 codes drawn with a geometric fall; rare codes get -1
// when lowProbability is set.
std::vector<int16_t> distribution(const Kind& k, bool lowProbability, unsigned seed) {
    std::mt19937 rng(seed);
    std::vector<double> p(k.maxSymbol + 1);
    for (size_t s = 0; s < p.size(); s++) p[s] = std::pow(k.decay, (double)s) * (0.5 + (rng() % 100) / 100.0);
    std::discrete_distribution<int> pick(p.begin(), p.end());
    std::vector<uint32_t> hist(p.size(), 0);
    for (int i = 0; i < 20000; i++) hist[pick(rng)]++;
    return vexatest::fseNormalize(hist, k.tableLog, lowProbability);
}

void buildTables(benchmark::State& state, BuildFn fn, bool needsBmi2, bool lowProbability) {
    if (needsBmi2 && !VEXA_cpuHasBmi2()) {
        state.SkipWithError("no BMI2");
        return;
    }
    // Many distributions in turn, so that the branch predictors cannot
    // learn one table's loop counts.
    constexpr int kSets = 64;
    std::vector<std::vector<int16_t>> norms[3];
    for (int t = 0; t < 3; t++)
        for (int i = 0; i < kSets; i++) norms[t].push_back(distribution(kKinds[t], lowProbability, 7 + i));
    auto table = std::make_unique<VEXA_SeqDTable>();
    std::vector<u32> wksp(VEXA_SEQ_FSE_WORKSPACE_U32);
    int i = 0;
    for (auto _ : state) {
        for (int t = 0; t < 3; t++) {
            const std::vector<int16_t>& norm = norms[t][i];
            fn(table.get(), norm.data(), (u32)norm.size() - 1, kKinds[t].baseline, kKinds[t].extraBits,
               kKinds[t].tableLog, wksp.data());
        }
        i = (i + 1) % kSets;
        benchmark::DoNotOptimize(table.get());
        benchmark::ClobberMemory();
    }
    state.counters["cells"] = benchmark::Counter((double)state.iterations() * (512 + 256 + 512),
                                                 benchmark::Counter::kIsRate);
}

// A sequences section header with three compressed tables.
void readHeader(benchmark::State& state, bool bmi2) {
    if (bmi2 && !VEXA_cpuHasBmi2()) {
        state.SkipWithError("no BMI2");
        return;
    }
    constexpr int kSets = 64;
    std::vector<std::vector<uint8_t>> sections;
    for (int i = 0; i < kSets; i++) {
        std::vector<uint8_t> section = {0x81, 0x00, 0xA8};  // 256 sequences, all three modes compressed
        for (const Kind& k : kKinds) {
            auto const h = vexatest::fseWriteCountHeader(distribution(k, true, 11 + i), k.tableLog);
            section.insert(section.end(), h.begin(), h.end());
        }
        sections.push_back(section);
    }
    auto d = std::make_unique<VEXA_DCtx>();
    memset((void*)d.get(), 0, sizeof *d);
    d->bmi2 = bmi2;
    int nbSeq = 0;
    int i = 0;
    for (auto _ : state) {
        const std::vector<uint8_t>& section = sections[i];
        i = (i + 1) % kSets;
        size_t const r = VEXA_readSequencesHeader(d.get(), &nbSeq, section.data(), section.size());
        if (VEXA_isError(r)) {
            state.SkipWithError("header refused");
            return;
        }
        benchmark::DoNotOptimize(r);
        benchmark::ClobberMemory();
    }
}

}  // namespace

BENCHMARK_CAPTURE(buildTables, low_default, VEXA_buildSeqDTable_default, false, true);
BENCHMARK_CAPTURE(buildTables, low_bmi2, VEXA_buildSeqDTable_bmi2, true, true);
BENCHMARK_CAPTURE(buildTables, plain_default, VEXA_buildSeqDTable_default, false, false);
BENCHMARK_CAPTURE(buildTables, plain_bmi2, VEXA_buildSeqDTable_bmi2, true, false);
BENCHMARK_CAPTURE(readHeader, default, false);
BENCHMARK_CAPTURE(readHeader, bmi2, true);

BENCHMARK_MAIN();
