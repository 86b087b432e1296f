// Test-side Huffman encoder: weights from a histogram or a random code
// shape, the canonical code, table descriptions (direct 4-bit weights or
// FSE-coded), one- and four-stream payloads, and a plain reference of both
// decoding tables.  Written for clarity, not speed.
#pragma once

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "support/bitwriter.h"
#include "support/fse_encoder.h"

namespace vexatest {

// weights[s] for every symbol (0 = absent); tableLog = longest code length.
struct HufWeights {
    std::vector<uint8_t> weights;
    unsigned tableLog = 0;
};

struct HufCode {
    std::vector<uint32_t> code;    // per symbol, read most significant bit first
    std::vector<uint8_t> length;  // 0 for absent symbols
    unsigned tableLog = 0;
};

// Canonical code: symbols ranked by weight, then by value; each symbol of
// weight w owns 2^(w-1) consecutive positions of 2^tableLog, starting at 0;
// its code is its first position cut to tableLog + 1 - w bits.
inline HufCode hufCanonicalCode(const HufWeights& hw) {
    HufCode c;
    c.tableLog = hw.tableLog;
    c.code.assign(hw.weights.size(), 0);
    c.length.assign(hw.weights.size(), 0);
    uint32_t pos = 0;
    for (unsigned w = 1; w <= 12; w++) {
        for (size_t s = 0; s < hw.weights.size(); s++) {
            if (hw.weights[s] != w) continue;
            unsigned const len = hw.tableLog + 1 - w;
            c.code[s] = pos >> (w - 1);
            c.length[s] = (uint8_t)len;
            pos += 1u << (w - 1);
        }
    }
    return c;
}

// Weights from code lengths of a complete prefix code.
inline HufWeights hufWeightsFromLengths(const std::vector<uint8_t>& lengths) {
    HufWeights hw;
    for (uint8_t l : lengths) hw.tableLog = std::max<unsigned>(hw.tableLog, l);
    hw.weights.assign(lengths.size(), 0);
    for (size_t s = 0; s < lengths.size(); s++)
        if (lengths[s]) hw.weights[s] = (uint8_t)(hw.tableLog + 1 - lengths[s]);
    return hw;
}

// Huffman code lengths of a histogram (at least 2 symbols present), limited
// to maxLength by halving the counts until the tree is shallow enough.
inline std::vector<uint8_t> hufLengthsFromHistogram(std::vector<uint64_t> hist, unsigned maxLength) {
    for (;;) {
        struct Node {
            uint64_t count;
            int left, right, symbol;
        };
        std::vector<Node> nodes;
        std::vector<int> heap;
        for (size_t s = 0; s < hist.size(); s++)
            if (hist[s]) {
                nodes.push_back({hist[s], -1, -1, (int)s});
                heap.push_back((int)nodes.size() - 1);
            }
        auto cmp = [&](int a, int b) {
            return nodes[a].count != nodes[b].count ? nodes[a].count > nodes[b].count : a > b;
        };
        std::make_heap(heap.begin(), heap.end(), cmp);
        while (heap.size() > 1) {
            std::pop_heap(heap.begin(), heap.end(), cmp);
            int const a = heap.back();
            heap.pop_back();
            std::pop_heap(heap.begin(), heap.end(), cmp);
            int const b = heap.back();
            heap.pop_back();
            nodes.push_back({nodes[a].count + nodes[b].count, a, b, -1});
            heap.push_back((int)nodes.size() - 1);
            std::push_heap(heap.begin(), heap.end(), cmp);
        }
        std::vector<uint8_t> lengths(hist.size(), 0);
        unsigned deepest = 0;
        std::vector<std::pair<int, unsigned>> stack{{heap[0], 0}};
        while (!stack.empty()) {
            auto [n, depth] = stack.back();
            stack.pop_back();
            if (nodes[n].symbol >= 0) {
                lengths[nodes[n].symbol] = (uint8_t)depth;
                deepest = std::max(deepest, depth);
            } else {
                stack.push_back({nodes[n].left, depth + 1});
                stack.push_back({nodes[n].right, depth + 1});
            }
        }
        if (deepest <= maxLength) return lengths;
        for (auto& h : hist)
            if (h) h = (h + 1) / 2;
    }
}

// A random complete code of nbSymbols leaves (at least 2) no deeper than
// maxLength, placed on random symbols among 0 .. alphabet-1.
inline std::vector<uint8_t> hufRandomLengths(std::mt19937& rng, unsigned nbSymbols, unsigned maxLength,
                                             unsigned alphabet = 256) {
    std::vector<uint8_t> leaves{1, 1};
    while (leaves.size() < nbSymbols) {
        std::vector<size_t> splittable;
        for (size_t i = 0; i < leaves.size(); i++)
            if (leaves[i] < maxLength) splittable.push_back(i);
        if (splittable.empty()) break;
        size_t const i = splittable[rng() % splittable.size()];
        leaves[i]++;
        leaves.push_back(leaves[i]);
    }
    std::vector<unsigned> symbols(alphabet);
    for (unsigned s = 0; s < alphabet; s++) symbols[s] = s;
    std::shuffle(symbols.begin(), symbols.end(), rng);
    std::vector<uint8_t> lengths(alphabet, 0);
    for (size_t i = 0; i < leaves.size(); i++) lengths[symbols[i]] = leaves[i];
    return lengths;
}

// The weights a description sends: symbols 0 .. last-1, where last is the
// highest symbol present (its weight is implied).
inline std::vector<uint8_t> hufSentWeights(const HufWeights& hw) {
    size_t last = hw.weights.size();
    while (last > 0 && hw.weights[last - 1] == 0) last--;
    return std::vector<uint8_t>(hw.weights.begin(), hw.weights.begin() + (last ? last - 1 : 0));
}

// Direct form: header byte 127 + n, then the weights two per byte, high
// nibble first.  n from 1 to 128.
inline std::vector<uint8_t> hufDirectDescription(const std::vector<uint8_t>& sent) {
    std::vector<uint8_t> out{(uint8_t)(127 + sent.size())};
    for (size_t i = 0; i < sent.size(); i += 2) {
        uint8_t const hi = sent[i];
        uint8_t const lo = i + 1 < sent.size() ? sent[i + 1] : 0;
        out.push_back((uint8_t)((hi << 4) | lo));
    }
    return out;
}

// FSE form: header byte = payload size (below 128), then count header and
// stream.  Empty when the weights cannot be coded that way.
inline std::vector<uint8_t> hufFseDescription(const std::vector<uint8_t>& sent) {
    for (unsigned log = 5; log <= 6; log++) {
        for (int low = 1; low >= 0; low--) {
            std::vector<uint8_t> const payload = fseEncodeWeights(sent, log, low != 0);
            if (payload.empty() || payload.size() >= 128) continue;
            std::vector<uint8_t> out{(uint8_t)payload.size()};
            out.insert(out.end(), payload.begin(), payload.end());
            return out;
        }
    }
    return {};
}

// The direct form when it can hold the weights, else the FSE form.
inline std::vector<uint8_t> hufDescription(const HufWeights& hw, bool preferFse = false) {
    std::vector<uint8_t> const sent = hufSentWeights(hw);
    if (preferFse || sent.size() > 128) {
        std::vector<uint8_t> d = hufFseDescription(sent);
        if (!d.empty() || sent.size() > 128) return d;
    }
    return hufDirectDescription(sent);
}

// One stream: symbols written last to first, so the first symbol is the
// first field read.  extraBits/extraCount: unused bits left below the last
// symbol (read after it).
inline std::vector<uint8_t> hufEncodeStream(const HufCode& c, const uint8_t* symbols, size_t n,
                                            uint64_t extraBits = 0, unsigned extraCount = 0) {
    BackwardStreamWriter w;
    if (extraCount) w.add(extraBits, extraCount);
    for (size_t i = n; i-- > 0;) w.add(c.code[symbols[i]], c.length[symbols[i]]);
    return w.close();
}

// Four streams behind the 6-byte jump table; segment = (n + 3) / 4.
inline std::vector<uint8_t> hufEncodeFourStreams(const HufCode& c, const std::vector<uint8_t>& symbols) {
    size_t const n = symbols.size();
    size_t const segment = (n + 3) / 4;
    std::vector<uint8_t> out(6, 0);
    for (int k = 0; k < 4; k++) {
        size_t const begin = std::min(n, k * segment);
        size_t const end = k == 3 ? n : std::min(n, (k + 1) * segment);
        std::vector<uint8_t> const s = hufEncodeStream(c, symbols.data() + begin, end - begin);
        if (k < 3) {
            out[2 * k] = (uint8_t)s.size();
            out[2 * k + 1] = (uint8_t)(s.size() >> 8);
        }
        out.insert(out.end(), s.begin(), s.end());
    }
    return out;
}

// Symbols drawn with probability about 2^-length, so that the code fits.
inline std::vector<uint8_t> hufRandomSymbols(std::mt19937& rng, const HufCode& c, size_t n) {
    std::vector<double> p(c.length.size(), 0.0);
    for (size_t s = 0; s < c.length.size(); s++)
        if (c.length[s]) p[s] = 1.0 / (double)(1u << c.length[s]);
    std::discrete_distribution<int> pick(p.begin(), p.end());
    std::vector<uint8_t> out(n);
    for (auto& b : out) b = (uint8_t)pick(rng);
    return out;
}

/* ---------- plain reference of the decoding tables ---------- */

struct HufRefSingle {
    uint8_t nbBits, symbol;
};
struct HufRefDouble {
    uint16_t sequence;
    uint8_t nbBits, length;
};

// Symbol owning each of the 2^tableLog positions.
inline std::vector<int> hufPositionOwners(const HufWeights& hw) {
    std::vector<int> owner(1u << hw.tableLog, -1);
    uint32_t pos = 0;
    for (unsigned w = 1; w <= 12; w++)
        for (size_t s = 0; s < hw.weights.size(); s++)
            if (hw.weights[s] == w)
                for (uint32_t k = 0; k < (1u << (w - 1)); k++) owner[pos++] = (int)s;
    return owner;
}

inline std::vector<HufRefSingle> hufReferenceSingle(const HufWeights& hw, unsigned tableBits) {
    std::vector<int> const owner = hufPositionOwners(hw);
    HufCode const c = hufCanonicalCode(hw);
    std::vector<HufRefSingle> cells(1u << tableBits);
    for (uint32_t i = 0; i < cells.size(); i++) {
        int const s = owner[i >> (tableBits - hw.tableLog)];
        cells[i] = {c.length[s], (uint8_t)s};
    }
    return cells;
}

// Each cell: the first symbol whose code prefixes the index, then a second
// one if its whole code fits in the bits left.
inline std::vector<HufRefDouble> hufReferenceDouble(const HufWeights& hw, unsigned tableBits) {
    std::vector<int> const owner = hufPositionOwners(hw);
    HufCode const c = hufCanonicalCode(hw);
    unsigned const L = hw.tableLog;
    std::vector<HufRefDouble> cells(1u << tableBits);
    for (uint32_t i = 0; i < cells.size(); i++) {
        int const s1 = owner[i >> (tableBits - L)];
        unsigned const l1 = c.length[s1];
        unsigned const r = tableBits - l1;
        uint32_t const rest = i & ((1u << r) - 1);
        uint32_t const pos2 = r >= L ? rest >> (r - L) : rest << (L - r);
        int const s2 = owner[pos2];
        if (c.length[s2] <= r)
            cells[i] = {(uint16_t)(s1 | (s2 << 8)), (uint8_t)(l1 + c.length[s2]), 2};
        else
            cells[i] = {(uint16_t)s1, (uint8_t)l1, 1};
    }
    return cells;
}

}  // namespace vexatest
