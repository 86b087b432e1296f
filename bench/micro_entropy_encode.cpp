// Entropy-encoding speed on 128 KiB inputs: the two byte histograms on
// English-like text, and two-state FSE byte encoding of skewed symbols.
// Further encoder cases go at the end of this file.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "compress/block_compress.h"
#include "compress/fse_encode.h"
#include "compress/hist.h"
#include "compress/huf_encode.h"
#include "format/cpu.h"

namespace {

using Bytes = std::vector<uint8_t>;

// 131072 bytes. The text and the skewed symbols share this size, so the throughput figures of the
// benchmarks refer to equally long inputs.
constexpr size_t kInputSize = 128 * 1024;

// Appends words and separators until at least size bytes exist, then cuts the excess. The seed is
// fixed, so repeated runs of one build encode the same bytes and their timings can be compared.
Bytes englishLikeText(size_t size) {
    static const char* const words[] = {
        "the", "of", "and", "to", "in", "a", "is", "that", "for", "it", "as", "was", "with", "be", "by", "on",
        "not", "he", "this", "are", "or", "his", "from", "at", "which", "but", "have", "an", "had", "they", "you",
        "were", "their", "one", "all", "we", "can", "her", "has", "there", "been", "if", "more", "when", "will",
        "would", "who", "so", "no", "compression", "literal", "stream", "table", "encoder", "frequency", "quick",
        "brown", "fox", "jumps", "over", "lazy", "dog", "Huffman", "entropy", "symbol", "weight", "length"};
    std::mt19937 rng(42);
    std::vector<double> p(sizeof(words) / sizeof(words[0]));
    for (size_t i = 0; i < p.size(); i++) p[i] = 1.0 / (double)(i + 1);  // Zipf-like word choice
    // The weights need not add up to 1, because discrete_distribution scales them: "the" with
    // weight 1 comes up twice as often as "of" with 1/2.
    std::discrete_distribution<int> pick(p.begin(), p.end());
    std::string text;
    int sentence = 0;
    while (text.size() < size) {
        std::string w = words[pick(rng)];
        if (sentence == 0) w[0] = (char)toupper(w[0]);
        text += w;
        // The limit is drawn anew after each word, from 6 to 15. A sentence can end at its 7th
        // word (one chance in ten) and ends at the 16th at the latest, as 16 exceeds the largest
        // limit.
        if (++sentence > 6 + (int)(rng() % 10)) {
            text += (rng() % 4 == 0) ? ".\n" : ". ";
            sentence = 0;
        } else {
            text += (rng() % 12 == 0) ? ", " : " ";
        }
    }
    // The loop stops only after a whole word and its separator, so the text can be some bytes too
    // long. The cut may fall inside the last word.
    text.resize(size);
    return Bytes(text.begin(), text.end());
}

// Symbols 0..35 with geometric-like frequencies, like literal-length codes.
Bytes skewedSymbols(size_t size) {
    std::mt19937 rng(7);
    std::vector<double> p(36);
    // The weight falls with the square of the rank, and the added 0.001 keeps rare symbols
    // present: symbol 0 weighs 1.001 and gets about 60% of the output, symbol 35 weighs about
    // 0.0018 and gets about 0.1%.
    for (size_t i = 0; i < p.size(); i++) p[i] = 1.0 / ((double)(i + 1) * (double)(i + 1)) + 0.001;
    std::discrete_distribution<int> pick(p.begin(), p.end());
    Bytes out(size);
    for (auto& b : out) b = (uint8_t)pick(rng);
    return out;
}

// The static local is filled on the first call and then shared by reference. Callers fetch it
// before their loop, so generating the text is not timed.
const Bytes& text() {
    static const Bytes t = englishLikeText(kInputSize);
    return t;
}

/* ---------- histograms and FSE encoding ---------- */

void histogramSimple(benchmark::State& state) {
    const Bytes& src = text();
    u32 count[256];
    for (auto _ : state) {
        // The call receives the address of maxSymbol and can change it, so it returns to 255 each
        // time; without this, later iterations could start from another bound than the first.
        unsigned maxSymbol = 255;
        size_t const largest = VEXA_histogramSimple(count, &maxSymbol, src.data(), src.size());
        benchmark::DoNotOptimize(largest);
        // Makes the compiler treat the counts in memory as read, so that the writes to them cannot
        // be dropped as unused.
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)src.size());
}

void histogram4Tables(benchmark::State& state) {
    const Bytes& src = text();
    u32 count[256];
    // Allocated once before the loop, which keeps the allocation out of the measured time.
    std::vector<u32> workspace(VEXA_HISTOGRAM_WORKSPACE_U32);
    for (auto _ : state) {
        unsigned maxSymbol = 255;
        size_t const largest = VEXA_histogram4Tables(count, &maxSymbol, src.data(), src.size(), 0, workspace.data());
        benchmark::DoNotOptimize(largest);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)src.size());
}

// Input and finished coding table for the FSE benchmark. The constructor runs the preparation in
// its required order: histogram, tableLog, normalized counts, table. Each step uses results of the
// ones before it.
struct FseFixture {
    Bytes src;
    std::vector<u32> ct;
    unsigned tableLog = 0;

    FseFixture() : src(skewedSymbols(kInputSize)) {
        u32 count[256];
        unsigned maxSymbol = 255;
        // Only count and maxSymbol are needed, so the returned value is dropped. The maxSymbol
        // left here sizes norm, the table and the workspace below.
        VEXA_histogramSimple(count, &maxSymbol, src.data(), src.size());
        // Normalizing, sizing the table and building it must all use this one tableLog, since the
        // normalized counts are shares of 1 << tableLog table states.
        tableLog = FSE_optimalTableLog(9, src.size(), maxSymbol);
        std::vector<i16> norm(maxSymbol + 1);
        FSE_normalizeCount(norm.data(), tableLog, count, src.size(), maxSymbol, 1);
        ct.assign(FSE_CTABLE_SIZE_U32(tableLog, maxSymbol), 0);
        // The macro's byte size becomes a number of u32, and the + 1 makes up for the division
        // rounding down: 10 bytes would give 3 words, or 12 bytes. The build call below takes the
        // size in bytes again.
        std::vector<u32> ws(FSE_BUILD_CTABLE_WORKSPACE_SIZE(maxSymbol, tableLog) / 4 + 1);
        FSE_buildCTable(ct.data(), norm.data(), maxSymbol, tableLog, ws.data(), ws.size() * 4);
    }
};

void fseEncodeWithCTable(benchmark::State& state, unsigned fast) {
    // Built when the first of the two captured cases runs and reused by the other, so both encode
    // the same symbols with the same table.
    static const FseFixture f;
    Bytes dst(f.src.size() * 2 + 16);
    size_t size = 0;
    for (auto _ : state) {
        size = FSE_encodeWithCTable(dst.data(), dst.size(), f.src.data(), f.src.size(), f.ct.data(), fast);
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
    // Zero is the encoder's failure result. It is tested once after the loop, which adds no work
    // to the timed part.
    if (size == 0) state.SkipWithError("encoding failed");
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)f.src.size());
    // Encoded size divided by input size, so smaller is better and 0.5 means half the bytes.
    state.counters["ratio"] = (double)size / (double)f.src.size();
    state.counters["tableLog"] = f.tableLog;
}

}  // namespace

BENCHMARK(histogramSimple);
BENCHMARK(histogram4Tables);
// The last argument reaches the function as fast, and the middle one becomes part of the
// benchmark's name.
BENCHMARK_CAPTURE(fseEncodeWithCTable, checked, 0u);
BENCHMARK_CAPTURE(fseEncodeWithCTable, fast, 1u);

/* ---------- Huffman encoding ---------- */

namespace {

// A 128 KiB literal block of English-like text with its table.
struct HufFixture {
    Bytes src;
    std::vector<HUF_CTable> ct = std::vector<HUF_CTable>(HUF_CTABLE_SIZE_U64, 0);

    HufFixture() : src(text()) {
        u32 count[256];
        unsigned maxSymbol = 255;
        VEXA_histogramSimple(count, &maxSymbol, src.data(), src.size());
        // Static storage keeps the workspace off the stack. Sharing it is no problem as long as
        // hufFixture() builds the only instance.
        alignas(8) static byte ws[HUF_BUILD_CTABLE_WORKSPACE_SIZE];
        HUF_buildCTable(ct.data(), count, maxSymbol, HUF_optimalTableLog(11, src.size(), maxSymbol), ws, sizeof ws);
    }
};

const HufFixture& hufFixture() {
    static const HufFixture f;
    return f;
}

// The whole literal compression: histogram, tree, description and streams.
void hufCompressLiterals(benchmark::State& state, int bmi2) {
    // Must come before the loop: running BMI2 instructions on a processor that lacks them would
    // end the whole program.
    if (bmi2 && !VEXA_cpuHasBmi2()) return state.SkipWithError("no BMI2");
    const Bytes& src = hufFixture().src;
    Bytes dst(src.size() + 512);
    std::vector<byte> ws(HUF_COMPRESS_LITERALS_WORKSPACE_SIZE);
    std::vector<HUF_CTable> table(HUF_CTABLE_SIZE_U64);
    size_t size = 0;
    for (auto _ : state) {
        // repeat is passed by address and table still holds the previous iteration's codes.
        // Starting from none each time keeps an iteration from depending on the one before.
        VEXA_TableRepeatMode repeat = VEXA_repeat_none;
        size = HUF_compressLiterals(dst.data(), dst.size(), src.data(), src.size(), 1, ws.data(), ws.size(),
                                    table.data(), &repeat, 0, bmi2, 0);
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
    // Results 0 and 1 are not counted as compressed streams, so they are reported as failures
    // along with error codes.
    if (size <= 1 || VEXA_isError(size)) state.SkipWithError("compression failed");
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)src.size());
    state.counters["ratio"] = (double)size / (double)src.size();
}

// Four streams with a table already built.
void hufEncodeFourStreams(benchmark::State& state, int bmi2) {
    if (bmi2 && !VEXA_cpuHasBmi2()) return state.SkipWithError("no BMI2");
    const HufFixture& f = hufFixture();
    Bytes dst(f.src.size() + 512);
    size_t size = 0;
    for (auto _ : state) {
        // Input and table come from the fixture, so neither counting symbols nor building codes is
        // part of this measurement, unlike in hufCompressLiterals.
        size = HUF_compressStreams(dst.data(), dst.data(), dst.data() + dst.size(), f.src.data(), f.src.size(), 1,
                                   f.ct.data(), bmi2);
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
    if (size == 0) state.SkipWithError("encoding failed");
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)f.src.size());
    state.counters["ratio"] = (double)size / (double)f.src.size();
    // The first element of the table holds its tableLog, not the code of a symbol.
    state.counters["tableLog"] = (double)f.ct[0];
}

}  // namespace

BENCHMARK_CAPTURE(hufCompressLiterals, default, 0);
BENCHMARK_CAPTURE(hufCompressLiterals, bmi2, 1);
BENCHMARK_CAPTURE(hufEncodeFourStreams, default, 0);
BENCHMARK_CAPTURE(hufEncodeFourStreams, bmi2, 1);


/* ---------- the sequences section ---------- */

namespace {

// A block's worth of sequences shaped like a fast level's on mixed data:
// short literal runs and matches, a third of them repeat codes, the rest
// at distances spread over a 128 KiB window.
struct SequenceFixture {
    std::vector<VEXA_StoredSequence> sequences;
    Bytes llCode, mlCode, ofCode;
    // Holds raw pointers into the vectors above. They must not be resized after the constructor,
    // and the fixture must not be copied, or the pointers would refer to the wrong storage.
    VEXA_SequenceStore store{};
    VEXA_EntropyTables prev{};
    VEXA_EntropyTables next{};
    Bytes descriptions = Bytes(1024);
    std::vector<u32> workspace = std::vector<u32>(VEXA_ENTROPY_WORKSPACE_SIZE / 4);
    VEXA_SequenceTablesResult tables{};

    SequenceFixture() {
        constexpr size_t kNbSeq = 6000;
        std::mt19937 rng(11);
        // Means are (1 - p) / p: about 4 literals and 5.7 for the match length. The cap of 1000
        // below bounds the rare long draws and keeps them within u16.
        std::geometric_distribution<int> litLength(0.2), matchLength(0.15);
        std::uniform_real_distribution<double> logDistance(0.0, 17.0);
        for (size_t i = 0; i < kNbSeq; i++) {
            VEXA_StoredSequence s;
            s.litLength = (u16)std::min(litLength(rng), 1000);
            s.matchLength = (u16)std::min(matchLength(rng), 1000);
            // Values 1 to 3 are the repeat codes; a real distance is stored plus 3. A draw of 10.0
            // gives 1024 + 3 = 1027. Drawing the logarithm evenly makes each power-of-two range of
            // distances equally likely.
            s.offset = rng() % 3 == 0 ? 1 + rng() % 3 : (u32)std::exp2(logDistance(rng)) + 3;
            sequences.push_back(s);
        }
        llCode.resize(kNbSeq);
        mlCode.resize(kNbSeq);
        ofCode.resize(kNbSeq);
        store.sequencesStart = sequences.data();
        store.sequences = sequences.data() + kNbSeq;
        store.llCode = llCode.data();
        store.mlCode = mlCode.data();
        store.ofCode = ofCode.data();
        store.maxNbSeq = kNbSeq;
        // Fills the codes and the tables in next right away, so writeSequenceBitstream works even
        // if a filter leaves out chooseSequenceTables.
        choose();
    }

    void choose() {
        // One buffer serves two purposes: the first 53 words go in as one workspace and the rest
        // as another, whose size is given in bytes, hence the 53 * 4.
        VEXA_chooseSequenceTables(&tables, &store, sequences.size(), &prev, &next, descriptions.data(),
                                  descriptions.data() + descriptions.size(), VEXA_fast, workspace.data(),
                                  workspace.data() + 53, workspace.size() * 4 - 53 * 4);
    }
};

// Not const, because choose() rewrites the codes, tables and descriptions on each call. The input
// sequences stay the same, so repeated calls do the same work.
SequenceFixture& sequenceFixture() {
    static SequenceFixture f;
    return f;
}

// Codes, their histograms and the three tables, as at levels 1 and 2.
void chooseSequenceTables(benchmark::State& state) {
    SequenceFixture& f = sequenceFixture();
    for (auto _ : state) {
        f.choose();
        benchmark::DoNotOptimize(f.tables);
        benchmark::ClobberMemory();
    }
    if (VEXA_isError(f.tables.size)) state.SkipWithError("table choice failed");
    state.SetItemsProcessed((int64_t)state.iterations() * (int64_t)f.sequences.size());
}

void writeSequenceBitstream(benchmark::State& state, int bmi2) {
    if (bmi2 && !VEXA_cpuHasBmi2()) return state.SkipWithError("no BMI2");
    SequenceFixture& f = sequenceFixture();
    Bytes dst(f.sequences.size() * 16 + 64);
    size_t size = 0;
    for (auto _ : state) {
        // Codes and tables must come from the same choose() call, as a table need only cover the
        // codes it was built for.
        size = VEXA_PICK_FORM(bmi2, VEXA_writeSequenceBitstream)(
            dst.data(), dst.size(), f.next.matchlengthCTable, f.store.mlCode, f.next.offcodeCTable, f.store.ofCode,
            f.next.litlengthCTable, f.store.llCode, f.store.sequencesStart, f.sequences.size(), 0);
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
    if (size == 0 || VEXA_isError(size)) state.SkipWithError("encoding failed");
    state.SetItemsProcessed((int64_t)state.iterations() * (int64_t)f.sequences.size());
    state.counters["bytes"] = (double)size;
}

}  // namespace

BENCHMARK(chooseSequenceTables);
BENCHMARK_CAPTURE(writeSequenceBitstream, default, 0);
BENCHMARK_CAPTURE(writeSequenceBitstream, bmi2, 1);

BENCHMARK_MAIN();
