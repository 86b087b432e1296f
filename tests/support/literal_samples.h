// Literal byte sets for the Huffman and literals-section tests, exact-size
// heap buffers, and decoding of Huffman table descriptions and streams with
// the decoder's own tables.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "format/cpu.h"
#include "format/error.h"
#include "format/huf_decode.h"

namespace vexatest {

using Bytes = std::vector<uint8_t>;

// Splitmix64: the same sequence on every platform and library.
struct SampleRng {
    uint64_t s;
    explicit SampleRng(uint64_t seed) : s(seed) {}
    uint64_t next() {
        uint64_t z = (s += 0x9E3779B97F4A7C15ULL);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        return z ^ (z >> 31);
    }
    unsigned below(unsigned n) { return (unsigned)(next() % n); }
};

// Exact-size heap block: ASan reports any access outside it.
struct HeapBuffer {
    std::unique_ptr<uint8_t[]> p;
    size_t size;
    explicit HeapBuffer(size_t n, uint8_t fill = 0xCD) : p(new uint8_t[n ? n : 1]), size(n) {
        memset(p.get(), fill, n ? n : 1);
    }
    explicit HeapBuffer(const Bytes& b) : HeapBuffer(b.size()) {
        if (!b.empty()) memcpy(p.get(), b.data(), b.size());
    }
    uint8_t* data() { return p.get(); }
    Bytes bytes(size_t n) const { return Bytes(p.get(), p.get() + n); }
};

enum class Dist { random, skewed, one, two, all256, text, fibonacci };

inline const char* distName(Dist d) {
    switch (d) {
    case Dist::random: return "random";
    case Dist::skewed: return "skewed";
    case Dist::one: return "one";
    case Dist::two: return "two";
    case Dist::all256: return "all256";
    case Dist::text: return "text";
    default: return "fibonacci";
    }
}

// Symbol drawn from a cumulative weight table.
inline unsigned pickWeighted(SampleRng& rng, const std::vector<uint64_t>& cumul) {
    uint64_t const r = rng.next() % cumul.back();
    return (unsigned)(std::upper_bound(cumul.begin(), cumul.end(), r) - cumul.begin());
}

inline std::vector<uint64_t> cumulative(const std::vector<uint64_t>& w) {
    std::vector<uint64_t> c(w.size());
    uint64_t t = 0;
    for (size_t i = 0; i < w.size(); i++) c[i] = (t += w[i]);
    return c;
}

inline Bytes textLike(SampleRng& rng, size_t n) {
    static const char* const words[] = {"the", "of", "and", "to", "in", "a", "is", "that", "for", "it",
                                        "was", "with", "be", "by", "on", "not", "this", "are", "or",
                                        "from", "which", "literal", "Huffman", "stream", "table", "quick",
                                        "brown", "fox", "jumps", "over", "lazy", "dog", "weight", "zebra"};
    size_t const nbWords = sizeof(words) / sizeof(words[0]);
    std::vector<uint64_t> w(nbWords);
    for (size_t i = 0; i < nbWords; i++) w[i] = 1000000 / (i + 1);
    auto const cumul = cumulative(w);
    std::string s;
    while (s.size() < n) {
        s += words[pickWeighted(rng, cumul)];
        unsigned const p = rng.below(16);
        s += p == 0 ? ". " : p == 1 ? ", " : p == 2 ? "\n" : " ";
    }
    s.resize(n);
    return Bytes(s.begin(), s.end());
}

// Exact Fibonacci counts over symbols 'A'.. (the longest natural code is
// nbSymbols - 1 bits), shuffled, cut or padded with the last symbol to n.
inline Bytes fibonacciLiterals(SampleRng& rng, size_t n, unsigned nbSymbols = 24) {
    Bytes out;
    uint64_t a = 1, b = 1;
    for (unsigned s = 0; s < nbSymbols && out.size() < n; s++) {
        for (uint64_t i = 0; i < a && out.size() < n; i++) out.push_back((uint8_t)('A' + s));
        uint64_t const c = a + b;
        a = b;
        b = c;
    }
    while (out.size() < n) out.push_back((uint8_t)('A' + nbSymbols - 1));
    for (size_t i = out.size(); i > 1; i--) std::swap(out[i - 1], out[rng.next() % i]);
    return out;
}

inline Bytes makeLiterals(Dist d, size_t n, uint64_t seed) {
    SampleRng rng(seed * 1000003 + n * 7 + (uint64_t)d);
    Bytes out(n);
    switch (d) {
    case Dist::random:
        for (auto& b : out) b = (uint8_t)rng.next();
        break;
    case Dist::skewed: {
        std::vector<uint64_t> w(40);
        for (size_t i = 0; i < w.size(); i++) w[i] = (uint64_t)(1e9 * std::pow(0.8, (double)i)) + 1;
        auto const cumul = cumulative(w);
        for (auto& b : out) b = (uint8_t)(0x30 + pickWeighted(rng, cumul));
        break;
    }
    case Dist::one:
        std::fill(out.begin(), out.end(), (uint8_t)0x7A);
        break;
    case Dist::two:
        for (auto& b : out) b = rng.below(4) ? 'a' : 'b';
        break;
    case Dist::all256: {
        // Every byte value once (when room allows), then a skewed mix of all.
        std::vector<uint64_t> w(256);
        for (size_t i = 0; i < 256; i++) w[i] = 100000 / (i + 1) + 10;
        auto const cumul = cumulative(w);
        for (size_t i = 0; i < n; i++) out[i] = i < 256 ? (uint8_t)i : (uint8_t)pickWeighted(rng, cumul);
        for (size_t i = n; i > 1; i--) std::swap(out[i - 1], out[rng.next() % i]);
        break;
    }
    case Dist::text:
        out = textLike(rng, n);
        break;
    case Dist::fibonacci:
        out = fibonacciLiterals(rng, n);
        break;
    }
    return out;
}

inline std::vector<int> bmi2Forms() {
    if (VEXA_cpuHasBmi2()) return {0, 1};
    return {0};
}

// A decoding table with the decoder's own reset header.
struct DTable {
    std::vector<HUF_DTable> t;
    DTable() : t(HUF_DTABLE_SIZE_U32, 0) { HUF_DTable_reset(t.data()); }
    HUF_DTable* data() { return t.data(); }
    unsigned tableLog() const {
        HUF_DTableHeader h;
        memcpy(&h, t.data(), sizeof h);
        return h.tableLog;
    }
};

// Reads a description into a single- or double-symbol table; its size or an
// error.
inline size_t readDescription(DTable& table, const uint8_t* src, size_t srcSize, bool doubleSymbol, int bmi2) {
    std::vector<uint8_t> ws(HUF_DECODE_WORKSPACE_SIZE);
    HeapBuffer copy(srcSize);
    if (srcSize) memcpy(copy.data(), src, srcSize);
    return doubleSymbol ? HUF_readDoubleSymbolTable(table.data(), copy.data(), srcSize, ws.data(), ws.size())
                        : HUF_readSingleSymbolTable(table.data(), copy.data(), srcSize, ws.data(), ws.size(), bmi2);
}

// Decodes one stream or a four-stream payload (held in an exact-size copy)
// into exactly dstSize bytes; empty on failure.
inline bool decodeStreams(const DTable& table, const uint8_t* src, size_t srcSize, size_t dstSize, bool fourStreams,
                          int bmi2, Bytes* out) {
    HeapBuffer in(srcSize);
    if (srcSize) memcpy(in.data(), src, srcSize);
    HeapBuffer dst(dstSize);
    size_t const r = fourStreams ? HUF_decodeFourStreams(dst.data(), dstSize, in.data(), srcSize, table.t.data(), bmi2)
                                 : HUF_decodeOneStream(dst.data(), dstSize, in.data(), srcSize, table.t.data(), bmi2);
    if (VEXA_isError(r) || r != dstSize) return false;
    *out = dst.bytes(dstSize);
    return true;
}

}  // namespace vexatest
