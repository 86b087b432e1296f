// Test-side FSE encoder: count normalization, count headers, a plain
// reference of the decoding table, and two-state interleaved streams laid
// out exactly as the decoders read them.  Written for clarity, not speed.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "support/bitwriter.h"

namespace vexatest {

struct FseRefCell {
    uint8_t symbol;
    uint8_t nbBits;
    uint16_t base;  // next state = base + the nbBits bits read
};

inline unsigned floorLog2(uint32_t v) {
    unsigned r = 0;
    while (v >>= 1) r++;
    return r;
}

// The decoding table built cell by cell with the stepping spread only.
inline std::vector<FseRefCell> fseReferenceTable(const std::vector<int16_t>& norm, unsigned tableLog) {
    uint32_t const size = 1u << tableLog;
    uint32_t const mask = size - 1;
    uint32_t const step = (size >> 1) + (size >> 3) + 3;
    std::vector<int> symbolOf(size, -1);
    uint32_t high = size - 1;
    for (size_t s = 0; s < norm.size(); s++)
        if (norm[s] == -1) symbolOf[high--] = (int)s;
    uint32_t pos = 0;
    for (size_t s = 0; s < norm.size(); s++) {
        for (int i = 0; i < norm[s]; i++) {
            symbolOf[pos] = (int)s;
            do pos = (pos + step) & mask;
            while (pos > high);
        }
    }
    std::vector<uint32_t> next(norm.size());
    for (size_t s = 0; s < norm.size(); s++) next[s] = norm[s] == -1 ? 1 : (uint32_t)norm[s];
    std::vector<FseRefCell> cells(size);
    for (uint32_t u = 0; u < size; u++) {
        int const s = symbolOf[u];
        uint32_t const x = next[s]++;
        unsigned const nb = tableLog - floorLog2(x);
        cells[u] = {(uint8_t)s, (uint8_t)nb, (uint16_t)((x << nb) - size)};
    }
    return cells;
}

// Counts scaled to 2^tableLog.  With lowProbability, symbols below one cell
// get -1.  Empty when the histogram cannot be normalized this simply.
inline std::vector<int16_t> fseNormalize(const std::vector<uint32_t>& hist, unsigned tableLog,
                                         bool lowProbability) {
    uint64_t total = 0;
    for (uint32_t h : hist) total += h;
    int64_t const size = 1 << tableLog;
    std::vector<int16_t> norm(hist.size(), 0);
    if (total == 0) return {};
    int64_t sum = 0;
    size_t largest = 0;
    for (size_t s = 0; s < hist.size(); s++) {
        if (hist[s] == 0) continue;
        if (hist[s] > hist[largest]) largest = s;
        uint64_t const scaled = (uint64_t)hist[s] * (uint64_t)size;
        if (lowProbability && scaled < total) {
            norm[s] = -1;
            sum += 1;
        } else {
            int64_t const c = scaled / total < 1 ? 1 : (int64_t)(scaled / total);
            norm[s] = (int16_t)c;
            sum += c;
        }
    }
    if (norm[largest] == -1) return {};
    int64_t const fixed = norm[largest] + (size - sum);
    if (fixed < 1) return {};
    norm[largest] = (int16_t)fixed;
    while (!norm.empty() && norm.back() == 0) norm.pop_back();
    return norm;
}

// Count header fields for norm[0 .. norm.size()-1], stopping early when the
// table is filled.  A list that does not fill the table gives an incomplete
// header, which is what some tests want.
inline std::vector<uint8_t> fseWriteCountHeader(const std::vector<int16_t>& norm, unsigned tableLog,
                                                size_t* bitCount = nullptr) {
    ForwardBitWriter w;
    w.add(tableLog - 5, 4);
    int remaining = (1 << tableLog) + 1;
    int threshold = 1 << tableLog;
    unsigned nbBits = tableLog + 1;
    size_t s = 0;
    bool previous0 = false;
    while (remaining > 1 && s < norm.size()) {
        if (previous0) {
            size_t z = 0;
            while (s + z < norm.size() && norm[s + z] == 0) z++;
            s += z;
            for (; z >= 3; z -= 3) w.add(3, 2);
            w.add(z, 2);
            if (s >= norm.size()) break;
        }
        int const count = norm[s++];
        int const value = count + 1;
        int const small = 2 * threshold - 1 - remaining;
        if (value < small)
            w.add((uint64_t)value, nbBits - 1);
        else if (value < threshold)
            w.add((uint64_t)value, nbBits);
        else
            w.add((uint64_t)(value + small), nbBits);
        remaining -= std::abs(count);
        previous0 = count == 0;
        if (remaining > 1 && remaining < threshold) {
            nbBits = floorLog2((uint32_t)remaining) + 1;
            threshold = 1 << (nbBits - 1);
        }
    }
    if (bitCount) *bitCount = w.bitCount();
    return w.bytes();
}

// Two interleaved states, the first decoding the even positions; the two
// last symbols are carried by the start states and cost no bits.  The
// second to last gets a cell that reads at least one bit, since the decoder
// notices the end only when that read runs past the stream's start.
// Empty when a symbol has no cells or fewer than 2 symbols are given.
inline std::vector<uint8_t> fseEncodeInterleaved(const std::vector<uint8_t>& symbols,
                                                 const std::vector<int16_t>& norm, unsigned tableLog) {
    size_t const n = symbols.size();
    if (n < 2) return {};
    std::vector<FseRefCell> const table = fseReferenceTable(norm, tableLog);
    uint32_t const size = 1u << tableLog;
    auto cellFor = [&](uint8_t s, bool needBits, bool last) -> int {
        int found = -1;
        for (uint32_t u = 0; u < size; u++) {
            if (table[u].symbol != s || (norm.size() <= s) || norm[s] == 0) continue;
            if (needBits && table[u].nbBits == 0) continue;
            found = (int)u;
            if (!last) break;
        }
        return found;
    };
    int st[2];
    st[(n - 1) & 1] = cellFor(symbols[n - 1], false, true);
    st[(n - 2) & 1] = cellFor(symbols[n - 2], true, false);
    if (st[0] < 0 || st[1] < 0) return {};
    struct Field {
        uint32_t value;
        unsigned nbBits;
    };
    std::vector<Field> fields(n);
    for (size_t i = n - 2; i-- > 0;) {
        uint32_t const y = (uint32_t)st[i & 1];
        int chosen = -1;
        for (uint32_t u = 0; u < size && chosen < 0; u++) {
            FseRefCell const& c = table[u];
            if (c.symbol == symbols[i] && norm.size() > symbols[i] && norm[symbols[i]] != 0 && y >= c.base &&
                y < c.base + (1u << c.nbBits))
                chosen = (int)u;
        }
        if (chosen < 0) return {};
        fields[i] = {y - table[chosen].base, table[chosen].nbBits};
        st[i & 1] = chosen;
    }
    // Read order: state1, state2, then the fields of symbols 0, 1, ...; the
    // writer's last field is the first one read.
    BackwardStreamWriter w;
    for (size_t i = n - 2; i-- > 0;) w.add(fields[i].value, fields[i].nbBits);
    w.add((uint64_t)st[1], tableLog);
    w.add((uint64_t)st[0], tableLog);
    return w.close();
}

// Count header then interleaved stream; empty on failure.
inline std::vector<uint8_t> fseEncodeWeights(const std::vector<uint8_t>& weights, unsigned tableLog,
                                             bool lowProbability, std::vector<int16_t>* normOut = nullptr) {
    std::vector<uint32_t> hist;
    for (uint8_t w : weights) {
        if (hist.size() <= w) hist.resize(w + 1u, 0);
        hist[w]++;
    }
    std::vector<int16_t> const norm = fseNormalize(hist, tableLog, lowProbability);
    if (norm.empty()) return {};
    std::vector<uint8_t> out = fseWriteCountHeader(norm, tableLog);
    std::vector<uint8_t> const stream = fseEncodeInterleaved(weights, norm, tableLog);
    if (stream.empty()) return {};
    out.insert(out.end(), stream.begin(), stream.end());
    if (normOut) *normOut = norm;
    return out;
}

}  // namespace vexatest
