// Huffman literal decoding speed: a 128 KiB buffer of English-like text
// coded as four streams, decoded with single- and double-symbol tables in
// both forms.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "format/cpu.h"
#include "format/huf_decode.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Differs from the encoder benchmark's text only in having "decoder" for "encoder". All words and
// separators are ASCII, which the 128-entry histogram in Fixture relies on.
Bytes englishLikeText(size_t size) {
    static const char* const words[] = {
        "the", "of", "and", "to", "in", "a", "is", "that", "for", "it", "as", "was", "with", "be", "by", "on",
        "not", "he", "this", "are", "or", "his", "from", "at", "which", "but", "have", "an", "had", "they", "you",
        "were", "their", "one", "all", "we", "can", "her", "has", "there", "been", "if", "more", "when", "will",
        "would", "who", "so", "no", "compression", "literal", "stream", "table", "decoder", "frequency", "quick",
        "brown", "fox", "jumps", "over", "lazy", "dog", "Huffman", "entropy", "symbol", "weight", "length"};
    std::mt19937 rng(42);
    // Zipf-like word choice.
    std::vector<double> p(sizeof(words) / sizeof(words[0]));
    for (size_t i = 0; i < p.size(); i++) p[i] = 1.0 / (double)(i + 1);
    std::discrete_distribution<int> pick(p.begin(), p.end());
    std::string text;
    int sentence = 0;
    while (text.size() < size) {
        std::string w = words[pick(rng)];
        if (sentence == 0) w[0] = (char)toupper(w[0]);
        text += w;
        if (++sentence > 6 + (int)(rng() % 10)) {
            text += (rng() % 4 == 0) ? ".\n" : ". ";
            sentence = 0;
        } else {
            text += (rng() % 12 == 0) ? ", " : " ";
        }
    }
    // Gives exactly size bytes, whatever the length of the last word and separator.
    text.resize(size);
    return Bytes(text.begin(), text.end());
}

// Huffman code lengths limited to maxLength by halving the counts.
std::vector<unsigned> codeLengths(std::vector<uint64_t> hist, unsigned maxLength) {
    // Each round builds a full Huffman tree and measures its depth. If a code is too long, the
    // counts are flattened and the tree is built again. At least two different symbols are needed:
    // a lone one would be the root and get length 0, like an absent symbol.
    for (;;) {
        std::vector<std::pair<uint64_t, int>> heap;  // (count, node)
        std::vector<int> parent;
        for (size_t s = 0; s < hist.size(); s++) {
            // Absent symbols get an entry too, so that a symbol's value is also its node number.
            // Inner nodes are numbered after all symbols.
            parent.push_back(-1);
            if (hist[s]) heap.push_back({hist[s], (int)s});
        }
        // The standard heap puts the largest element first; the reversed comparison brings the
        // smallest count to the front.
        auto cmp = [](const auto& a, const auto& b) { return a.first > b.first; };
        std::make_heap(heap.begin(), heap.end(), cmp);
        // Joins the two rarest nodes until one root is left. Counts 1, 1 and 2 become nodes 0 to
        // 2: 0 and 1 join as node 3 with count 2, then 2 and 3 join as node 4, giving lengths 2, 2
        // and 1.
        while (heap.size() > 1) {
            std::pop_heap(heap.begin(), heap.end(), cmp);
            auto a = heap.back();
            heap.pop_back();
            std::pop_heap(heap.begin(), heap.end(), cmp);
            auto b = heap.back();
            heap.pop_back();
            int const node = (int)parent.size();
            parent.push_back(-1);
            parent[a.second] = node;
            parent[b.second] = node;
            heap.push_back({a.first + b.first, node});
            std::push_heap(heap.begin(), heap.end(), cmp);
        }
        std::vector<unsigned> lengths(hist.size(), 0);
        unsigned deepest = 0;
        for (size_t s = 0; s < hist.size(); s++) {
            if (!hist[s]) continue;
            unsigned d = 0;
            // The code length is the number of steps up to the root, the only node in the tree
            // whose parent is still -1.
            for (int n = (int)s; parent[n] >= 0; n = parent[n]) d++;
            lengths[s] = d;
            deepest = std::max(deepest, d);
        }
        if (deepest <= maxLength) return lengths;
        // Rounding up keeps a present symbol at 1 or more, so it never loses its code. Counts 1
        // and 1000 become 1 and 500: the ratio shrinks, and with it the depth. Once all are 1 the
        // tree is balanced, so the loop ends if maxLength leaves enough codes for the symbols.
        for (auto& h : hist)
            if (h) h = (h + 1) / 2;
    }
}

// Packs bit fields into bytes from the lowest bit up. A reader starts at the end of the stream and
// meets the last field added first.
class StreamWriter {
public:
    // value must have no bits set above nbBits, or they would mix with the next field. Fewer than
    // 8 bits are pending on entry, so up to 57 more fit into the accumulator.
    void add(uint64_t value, unsigned nbBits) {
        acc_ |= value << fill_;
        fill_ += nbBits;
        while (fill_ >= 8) {
            out_.push_back((uint8_t)acc_);
            acc_ >>= 8;
            fill_ -= 8;
        }
    }
    Bytes close() {
        // The closing 1 bit shows the reader where the data ends, since it is the highest bit set
        // in the last byte. After the three bits 101 the last byte is 1101 in binary, or 13. If
        // the mark completes a byte, add() has already stored it.
        add(1, 1);
        if (fill_) out_.push_back((uint8_t)acc_);
        return std::move(out_);
    }

private:
    Bytes out_;
    uint64_t acc_ = 0;
    unsigned fill_ = 0;
};

struct Fixture {
    Bytes text, description, payload;
    std::vector<HUF_DTable> single, dbl;

    // Plays the encoder: it derives codes from the text, writes the table description and four
    // streams by hand, then has the library read the description into both kinds of table.
    explicit Fixture(unsigned maxLength) : single(HUF_DTABLE_SIZE_U32), dbl(HUF_DTABLE_SIZE_U32) {
        text = englishLikeText(128 * 1024);
        std::vector<uint64_t> hist(128, 0);
        for (uint8_t c : text) hist[c]++;
        std::vector<unsigned> const len = codeLengths(hist, maxLength);
        unsigned tableLog = 0;
        // The longest length in use, which can be below maxLength. The weights and the code
        // positions depend on this value, not on the limit.
        for (unsigned l : len) tableLog = std::max(tableLog, l);
        std::vector<unsigned> weight(len.size(), 0);
        // Weights run opposite to lengths: with tableLog 11, an 11-bit code has weight 1 and a
        // 3-bit code weight 9. Weight 0 is left for absent symbols.
        for (size_t s = 0; s < len.size(); s++)
            if (len[s]) weight[s] = tableLog + 1 - len[s];
        // Canonical code: by weight, then symbol.
        std::vector<uint32_t> code(len.size(), 0);
        // Counts cells of a table with 1 << tableLog entries, of which weight w takes 1 << (w -
        // 1). For tableLog 3 and weights 1, 1, 2, 3 the positions are 0, 1, 2, 4 and the codes
        // 000, 001, 01 and 1.
        uint32_t pos = 0;
        for (unsigned w = 1; w <= 12; w++)
            for (size_t s = 0; s < len.size(); s++)
                if (weight[s] == w) {
                    code[s] = pos >> (w - 1);
                    pos += 1u << (w - 1);
                }
        size_t last = len.size();
        while (weight[last - 1] == 0) last--;
        // The weight of the last present symbol is left out, because the reader can work it out:
        // all shares must add up to a power of two. With 'z' (122) as that symbol, 122 weights are
        // sent and the first byte is 127 + 122 = 249.
        size_t const sent = last - 1;
        description.push_back((uint8_t)(127 + sent));
        // Two weights share a byte, the earlier one in the high half. Weights are at most 12 and
        // so fit in 4 bits; an odd count leaves the last low half 0.
        for (size_t i = 0; i < sent; i += 2)
            description.push_back((uint8_t)((weight[i] << 4) | (i + 1 < sent ? weight[i + 1] : 0)));

        size_t const segment = (text.size() + 3) / 4;
        // Room for the sizes of the first three streams, two bytes each. The fourth size follows
        // from the payload's total length.
        payload.assign(6, 0);
        for (int k = 0; k < 4; k++) {
            size_t const b = k * segment;
            size_t const e = k == 3 ? text.size() : b + segment;
            StreamWriter w;
            // Symbols go in from last to first, so that a decoder reading backwards produces them
            // in text order.
            for (size_t i = e; i-- > b;) w.add(code[text[i]], len[text[i]]);
            Bytes const s = w.close();
            if (k < 3) {
                // Low byte first. Two bytes are enough: 32768 symbols of at most 12 bits take
                // 49152 bytes, plus the closing mark.
                payload[2 * k] = (uint8_t)s.size();
                payload[2 * k + 1] = (uint8_t)(s.size() >> 8);
            }
            payload.insert(payload.end(), s.begin(), s.end());
        }
        std::vector<uint32_t> ws(HUF_DECODE_WORKSPACE_SIZE / 4);
        // The reset must come before the read, which relies on the header it sets up. buildTable
        // follows the same order.
        HUF_DTable_reset(single.data());
        HUF_DTable_reset(dbl.data());
        HUF_readSingleSymbolTable(single.data(), description.data(), description.size(), ws.data(),
                                  HUF_DECODE_WORKSPACE_SIZE, 0);
        HUF_readDoubleSymbolTable(dbl.data(), description.data(), description.size(), ws.data(),
                                  HUF_DECODE_WORKSPACE_SIZE);
    }
};

// The first call builds both fixtures, whichever is asked for. A maxLength other than 12 gets the
// 11-bit one.
const Fixture& fixture(unsigned maxLength) {
    static const Fixture f11(11);
    static const Fixture f12(12);
    return maxLength == 12 ? f12 : f11;
}

void decodeFour(benchmark::State& state, HUF_StreamDecoder fn, bool dbl, bool bmi2, unsigned maxLength) {
    if (bmi2 && !VEXA_cpuHasBmi2()) {
        state.SkipWithError("no BMI2");
        return;
    }
    const Fixture& f = fixture(maxLength);
    Bytes out(f.text.size());
    // fn must be a decoder for the kind of table picked here; the registrations below keep the two
    // in step.
    const HUF_DTable* table = dbl ? f.dbl.data() : f.single.data();
    for (auto _ : state) {
        size_t const r = fn(out.data(), out.size(), f.payload.data(), f.payload.size(), table);
        if (r != out.size()) {
            state.SkipWithError("decoding failed");
            return;
        }
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    // Comparing the text once after the loop keeps the check out of the timing. Within the loop
    // only the returned size is tested.
    if (out != f.text) state.SkipWithError("wrong output");
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)out.size());
    state.counters["ratio"] = (double)f.payload.size() / (double)f.text.size();
    HUF_DTableHeader h;
    // The header lies at the start of the table's memory; copying it out avoids reading table
    // entries through a pointer of another type.
    memcpy(&h, table, sizeof h);
    state.counters["tableLog"] = h.tableLog;
}


// Building the tables of the benchmark's description, as every block with a
// new description does.
void buildTable(benchmark::State& state, bool dbl, unsigned maxLength) {
    const Fixture& f = fixture(maxLength);
    std::vector<HUF_DTable> table(HUF_DTABLE_SIZE_U32);
    std::vector<uint32_t> ws(HUF_DECODE_WORKSPACE_SIZE / 4);
    for (auto _ : state) {
        // Part of the timed work, since the previous iteration has left a filled table and its
        // header behind.
        HUF_DTable_reset(table.data());
        size_t const r = dbl ? HUF_readDoubleSymbolTable(table.data(), f.description.data(), f.description.size(),
                                                         ws.data(), HUF_DECODE_WORKSPACE_SIZE)
                             : HUF_readSingleSymbolTable(table.data(), f.description.data(), f.description.size(),
                                                         ws.data(), HUF_DECODE_WORKSPACE_SIZE, 0);
        // Success means that the whole description was consumed, so a shorter count is a failure
        // as well as an error code.
        if (r != f.description.size()) {
            state.SkipWithError("build failed");
            return;
        }
        benchmark::DoNotOptimize(table.data());
        benchmark::ClobberMemory();
    }
    if (table != (dbl ? f.dbl : f.single)) state.SkipWithError("wrong table");
}

}  // namespace

// The arguments after the decoder are dbl, bmi2 and maxLength.
BENCHMARK_CAPTURE(decodeFour, single_default, HUF_decodeFourStreamsSingle_default, false, false, 11);
BENCHMARK_CAPTURE(decodeFour, single_bmi2, HUF_decodeFourStreamsSingle_bmi2, false, true, 11);
BENCHMARK_CAPTURE(decodeFour, double_default, HUF_decodeFourStreamsDouble_default, true, false, 11);
BENCHMARK_CAPTURE(decodeFour, double_bmi2, HUF_decodeFourStreamsDouble_bmi2, true, true, 11);
// Codes limited to 12 bits: 12-bit tables of both kinds.
BENCHMARK_CAPTURE(decodeFour, single_default_12bit, HUF_decodeFourStreamsSingle_default, false, false, 12);
BENCHMARK_CAPTURE(decodeFour, single_bmi2_12bit, HUF_decodeFourStreamsSingle_bmi2, false, true, 12);
BENCHMARK_CAPTURE(decodeFour, double_default_12bit, HUF_decodeFourStreamsDouble_default, true, false, 12);
BENCHMARK_CAPTURE(decodeFour, double_bmi2_12bit, HUF_decodeFourStreamsDouble_bmi2, true, true, 12);

BENCHMARK_CAPTURE(buildTable, single, false, 11);
BENCHMARK_CAPTURE(buildTable, double, true, 11);
BENCHMARK_CAPTURE(buildTable, single_12bit, false, 12);
BENCHMARK_CAPTURE(buildTable, double_12bit, true, 12);

BENCHMARK_MAIN();
