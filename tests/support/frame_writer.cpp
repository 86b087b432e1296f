/*
 * Builds compressed frames field by field for decoder tests and runs byte strings through the
 * library's one-shot and streaming decoders. FrameBuilder gathers encoded blocks next to the
 * content they should decode to, and finish puts the header in front and the optional checksum
 * behind. Its history, repeat offsets, Huffman weights and sequence tables carry over from block
 * to block, so blocks must be added in the order a decoder meets them. The free functions below
 * supply the entropy coding. Requests that cannot be encoded throw through fail, while some
 * deliberately corrupt ones are still written and clear valid_.
 */
#include "support/frame_writer.h"

#include <algorithm>
#include <queue>
#include <stdexcept>

#include "format/xxhash.h"
#include "vexa.h"

namespace vexatest {

namespace {

// Being noreturn lets functions such as llCode end in a call to it without a return value.
[[noreturn]] void fail(const std::string& what) { throw std::logic_error("frame writer: " + what); }

// Gives the index of the top set bit, so 10 gives 3. v must not be 0, for which __builtin_clz is
// undefined.
unsigned highbit(uint32_t v) { return 31u - (unsigned)__builtin_clz(v); }

// Smallest literal length of each code; kLLBits gives the extra bits added to it. The ranges join
// without gaps: code 24 starts at 48 with 4 bits and covers 48 to 63, and code 25 starts at 64.
const uint32_t kLLBase[36] = {0,  1,  2,   3,   4,   5,    6,    7,    8,    9,     10,    11,
                              12, 13, 14,  15,  16,  18,   20,   22,   24,   28,    32,    40,
                              48, 64, 128, 256, 512, 1024, 2048, 4096, 8192, 16384, 32768, 65536};
const uint8_t kLLBits[36] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  0,  0,  1,  1,
                             1, 1, 2, 2, 3, 3, 4, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
// Same scheme for match lengths, which start at 3. Code 42 has base 99 and 5 bits, so it covers 99
// to 130, and code 43 starts at 131.
const uint32_t kMLBase[53] = {3,  4,  5,  6,  7,  8,  9,  10,  11,  12,  13,   14,   15,   16,
                              17, 18, 19, 20, 21, 22, 23, 24,  25,  26,  27,   28,   29,   30,
                              31, 32, 33, 34, 35, 37, 39, 41,  43,  47,  51,   59,   67,   83,
                              99, 131, 259, 515, 1027, 2051, 4099, 8195, 16387, 32771, 65539};
const uint8_t kMLBits[53] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                             0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1,
                             2, 2, 3, 3, 4, 4, 5, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};

// Predefined table shares. A count of -1 still takes one cell, so these add up to 64 and the
// offset counts below to 32, matching predefinedLog.
const int16_t kLLNorm[36] = {4, 3, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 1, 1, 1, 2, 2,
                             2, 2, 2, 2, 2, 2, 2, 3, 2, 1, 1, 1, 1, 1, -1, -1, -1, -1};
const int16_t kOFNorm[29] = {1, 1, 1, 1, 1, 1, 2, 2, 2, 1, 1, 1, 1, 1, 1,
                             1, 1, 1, 1, 1, 1, 1, 1, 1, -1, -1, -1, -1, -1};

}  // namespace

/* ---------- small helpers ---------- */

void putLE(Bytes& out, uint64_t value, unsigned nbBytes) {
    // The lowest byte goes first, and a width of 0 writes nothing, which frameHeader uses for an
    // absent dictionary identifier. Higher bytes that do not fit are dropped.
    for (unsigned i = 0; i < nbBytes; i++) out.push_back((uint8_t)(value >> (8 * i)));
}

void append(Bytes& out, const Bytes& more) { out.insert(out.end(), more.begin(), more.end()); }

Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) append(out, p);
    return out;
}

Bytes toBytes(const std::string& s) { return Bytes(s.begin(), s.end()); }

Bytes randomBytes(size_t n, uint32_t seed, unsigned alphabet) {
    Bytes out(n);
    // The 32-bit seed changes only the low half of the constant, so x is never 0, a value this
    // xorshift generator could not leave.
    uint64_t x = 0x9E3779B97F4A7C15ull ^ seed;
    for (size_t i = 0; i < n; i++) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        uint32_t v = (uint32_t)(x >> 24);
        // An alphabet of 0 or of 256 and more means full bytes; otherwise values stay below
        // alphabet, which makes the data compressible.
        out[i] = (uint8_t)(alphabet && alphabet < 256 ? v % alphabet : v);
    }
    return out;
}

uint32_t checksumOf(const Bytes& content) {
    // The frame stores just the low 32 bits of the 64-bit hash.
    return (uint32_t)XXH64(content.data(), content.size());
}

/* ---------- code tables ---------- */

unsigned maxCode(CodeType t) { return t == kLL ? 35 : t == kML ? 52 : 31; }

uint32_t codeBaseline(CodeType t, unsigned code) {
    if (code > maxCode(t)) fail("code out of range");
    if (t == kLL) return kLLBase[code];
    if (t == kML) return kMLBase[code];
    // Offset codes from 2 up start at 2^code - 3 and read code extra bits: code 2 covers distances
    // 1 to 4, code 3 covers 5 to 12. Codes 0 and 1 are kept for repeat offsets.
    return code < 2 ? code : (1u << code) - 3;
}

unsigned codeExtraBits(CodeType t, unsigned code) {
    if (code > maxCode(t)) fail("code out of range");
    if (t == kLL) return kLLBits[code];
    if (t == kML) return kMLBits[code];
    return code;
}

unsigned llCode(uint32_t litLength) {
    // Scanning from the top finds the largest base that fits, so a length of 50 gives code 24 with
    // 2 left for the extra bits. The range check can fail only at code 35, from length 131072 on.
    // Base 0 matches every length, so the loop always returns or throws.
    for (int c = 35; c >= 0; c--)
        if (kLLBase[c] <= litLength) {
            if (litLength - kLLBase[c] >= (1u << kLLBits[c])) fail("literal length too large");
            return (unsigned)c;
        }
    fail("unreachable");
}

unsigned mlCode(uint32_t matchLength) {
    // Base 3 is the lowest in the table, so this check makes sure the scan below finds a code.
    if (matchLength < 3) fail("match length below 3");
    for (int c = 52; c >= 0; c--)
        if (kMLBase[c] <= matchLength) {
            if (matchLength - kMLBase[c] >= (1u << kMLBits[c])) fail("match length too large");
            return (unsigned)c;
        }
    fail("unreachable");
}

unsigned ofCodeForDistance(uint32_t distance) {
    if (distance == 0) fail("distance 0");
    // Adding 3 undoes the bias in codeBaseline: distance 10 becomes 13, whose top bit is 3, so
    // code 3. The sum is formed in 64 bits and capped so that it cannot wrap round to a small
    // code.
    return highbit((uint32_t)std::min<uint64_t>((uint64_t)distance + 3, 0xFFFFFFFFu));
}

std::vector<int16_t> predefinedNorm(CodeType t) {
    if (t == kLL) return std::vector<int16_t>(kLLNorm, kLLNorm + 36);
    if (t == kOF) return std::vector<int16_t>(kOFNorm, kOFNorm + 29);
    // 20 cells for codes 0 to 8, 37 for codes 9 to 45 and 7 for the low-probability codes make up
    // the 64 cells.
    std::vector<int16_t> ml = {1, 4, 3, 2, 2, 2, 2, 2, 2};
    for (int c = 9; c <= 45; c++) ml.push_back(1);
    for (int c = 46; c <= 52; c++) ml.push_back(-1);
    return ml;
}

unsigned predefinedLog(CodeType t) { return t == kOF ? 5 : 6; }

/* ---------- FSE ---------- */

int FseTable::findPredecessor(unsigned s, uint32_t target, uint32_t* bits) const {
    // Finds the cell for symbol s from which the decoder can step to state target, and the bits it
    // must read to get there. In a table from buildFseTable the ranges of one symbol's cells
    // divide up all states, so a symbol that is present has exactly one match; -1 means it is
    // absent.
    for (size_t u = 0; u < symbol.size(); u++) {
        if (symbol[u] != s) continue;
        if (base[u] <= target && target < base[u] + (1u << nbBits[u])) {
            *bits = target - base[u];
            return (int)u;
        }
    }
    return -1;
}

int FseTable::anyCell(unsigned s, bool needBits) const {
    // Used for the last state of a chain, where no later state limits the choice. With needBits
    // set, cells that read nothing are passed over.
    for (size_t u = 0; u < symbol.size(); u++)
        if (symbol[u] == s && (!needBits || nbBits[u] > 0)) return (int)u;
    return -1;
}

FseTable buildFseTable(const std::vector<int16_t>& norm, unsigned tableLog) {
    const uint32_t size = 1u << tableLog;
    FseTable t;
    t.tableLog = tableLog;
    t.symbol.assign(size, 0);
    t.nbBits.assign(size, 0);
    t.base.assign(size, 0);
    uint32_t total = 0;
    for (int16_t c : norm) total += c < 0 ? 1 : (uint32_t)c;
    if (total != size) fail("normalized counts do not add up to the table size");
    // Symbols with count -1 take the top cells, from the end downwards; high ends up as the last
    // cell left for the others.
    uint32_t high = size - 1;
    for (size_t s = 0; s < norm.size(); s++)
        if (norm[s] == -1) t.symbol[high--] = (uint8_t)s;
    // For 32 cells the step is 16 + 4 + 3 = 23. It is odd for sizes from 16 up, so it shares no
    // factor with the power-of-two size and the walk visits every cell once before it returns to
    // 0.
    const uint32_t step = (size >> 1) + (size >> 3) + 3, mask = size - 1;
    uint32_t pos = 0;
    for (size_t s = 0; s < norm.size(); s++)
        for (int k = 0; k < norm[s]; k++) {
            t.symbol[pos] = (uint8_t)s;
            // Cells above high already belong to low-probability symbols, so the walk steps over
            // them.
            do pos = (pos + step) & mask;
            while (pos > high);
        }
    if (pos != 0) fail("symbol spread did not close");
    std::vector<uint32_t> next(norm.size());
    for (size_t s = 0; s < norm.size(); s++) next[s] = norm[s] == -1 ? 1 : (uint32_t)norm[s];
    for (uint32_t u = 0; u < size; u++) {
        // For a symbol with count n, x runs from n to 2n - 1 over its cells. With 64 cells and
        // count 3, x = 3 reads 5 bits from base 32, x = 4 reads 4 bits from base 0 and x = 5 reads
        // 4 bits from base 16, which together reach states 0 to 63 once each.
        uint32_t x = next[t.symbol[u]]++;
        unsigned nb = tableLog - highbit(x);
        t.nbBits[u] = (uint8_t)nb;
        t.base[u] = (x << nb) - size;
    }
    return t;
}

FseTable rleFseTable(unsigned symbol) {
    // One cell that reads no bits and leads back to itself, so encodeSequences can treat a single
    // repeated code like any other table.
    FseTable t;
    t.tableLog = 0;
    t.symbol = {(uint8_t)symbol};
    t.nbBits = {0};
    t.base = {0};
    return t;
}

Bytes writeNCount(const std::vector<int16_t>& normIn, unsigned tableLog) {
    if (tableLog < 5 || tableLog > 15) fail("count header table log out of range");
    // Trailing zero counts are not written: the header ends once the counts fill the table.
    size_t last = normIn.size();
    while (last > 0 && normIn[last - 1] == 0) last--;
    if (last == 0) fail("empty distribution");
    ForwardBitWriter w;
    w.add(tableLog - 5, 4);
    // remaining is the number of cells still to hand out plus 1, so the loop stops at 1. threshold
    // and nbBits follow it down, as later counts can only be smaller.
    int remaining = (1 << tableLog) + 1;
    int threshold = 1 << tableLog;
    unsigned nbBits = tableLog + 1;
    size_t s = 0;
    bool previous0 = false;
    while (remaining > 1) {
        if (s >= last) fail("counts do not fill the table");
        // After a zero count come 2-bit flags for further zeros, where 3 means three more and
        // another flag. Seven more zeros are written as 3, 3, 1, and exactly three as 3, 0.
        if (previous0) {
            size_t start = s;
            while (normIn[s] == 0) s++;
            size_t run = s - start;
            while (run >= 3) {
                w.add(3, 2);
                run -= 3;
            }
            w.add(run, 2);
        }
        int count = normIn[s++];
        // Some values get by with one bit less. At table log 5 the first count has remaining 33
        // and threshold 32, so small is 30: values 0 to 29 take 5 bits, 30 and 31 take 6, and 32
        // and 33 are moved up to 62 and 63 so that their low 5 bits cannot be taken for a short
        // value.
        const int small = 2 * threshold - 1 - remaining;
        remaining -= count < 0 ? -count : count;
        // The shift by 1 makes room for count -1, which is written as 0.
        int value = count + 1;
        if (value >= threshold) value += small;
        if (value < small)
            w.add((uint64_t)value, nbBits - 1);
        else
            w.add((uint64_t)value, nbBits);
        previous0 = (count == 0);
        // Must come before the loop below, which would never end with a negative remaining.
        if (remaining < 1) fail("counts exceed the table");
        // A first count of 20 at table log 5 leaves remaining at 13, which brings threshold down
        // to 8 and nbBits to 4 for the next count.
        while (remaining < threshold) {
            nbBits--;
            threshold >>= 1;
        }
    }
    if (s != last) fail("counts beyond a full table");
    return w.bytes();
}

std::vector<int16_t> normalizeCounts(const std::vector<uint32_t>& counts, unsigned tableLog,
                                     bool lowProb) {
    const int size = 1 << tableLog;
    uint64_t total = 0;
    size_t last = 0;
    int present = 0;
    for (size_t s = 0; s < counts.size(); s++)
        if (counts[s]) {
            total += counts[s];
            last = s + 1;
            present++;
        }
    if (present == 0) fail("nothing to normalize");
    // Each symbol that occurs needs at least one cell, so this bound is what lets the correction
    // loop below reach the exact size.
    if (present > size) fail("more symbols than table cells");
    std::vector<int16_t> norm(last, 0);
    int sum = 0;
    for (size_t s = 0; s < last; s++) {
        if (!counts[s]) continue;
        double share = (double)counts[s] * size / (double)total;
        if (lowProb && share < 0.5) {
            norm[s] = -1;
            sum += 1;
        } else {
            // Shares are rounded down but never to 0, since a symbol without a cell could not be
            // coded.
            int n = std::max(1, (int)share);
            norm[s] = (int16_t)n;
            sum += n;
        }
    }
    // Rounding errors go to the largest count, where they distort least. Counts 5, 3, 1 at table
    // log 5 first give 17, 10, 3, and the missing 2 make it 19, 10, 3. Counts 1000, 1, 1 give 31,
    // 1, 1, one too many, so the first drops to 30.
    while (sum != size) {
        size_t best = 0;
        for (size_t s = 0; s < last; s++)
            if (norm[s] > norm[best]) best = s;
        if (sum < size) {
            norm[best] += (int16_t)(size - sum);
            sum = size;
        } else {
            if (norm[best] <= 1) fail("cannot normalize");
            norm[best]--;
            sum--;
        }
    }
    return norm;
}

/* ---------- Huffman ---------- */

HufCodeBook hufCodeFromWeights(const std::vector<uint8_t>& weights) {
    // Turns weights into codes. A symbol of weight w fills 2^(w-1) cells of the decoding table,
    // and cells are given out by rising weight, then by symbol. Weights 2, 1, 1 fill 4 cells: the
    // two light symbols get the 2-bit codes 00 and 01, and the heavy one gets the 1-bit code 1.
    HufCodeBook h;
    h.weights = weights;
    h.weights.resize(256, 0);
    uint32_t total = 0;
    for (uint8_t w : h.weights) {
        if (w > 12) fail("weight above 12");
        if (w) total += 1u << (w - 1);
    }
    // The cells must fill a power of two exactly. This needs the last symbol's weight too,
    // although the written descriptions leave it out.
    if (total == 0 || (total & (total - 1))) fail("weights do not describe a complete code");
    h.tableLog = highbit(total);
    h.code.assign(256, 0);
    h.length.assign(256, 0);
    uint32_t pos = 0;
    for (unsigned w = 1; w <= 12; w++)
        for (unsigned s = 0; s < 256; s++) {
            if (h.weights[s] != w) continue;
            // pos counts table cells; dropping w - 1 low bits leaves the prefix shared by all
            // cells of this symbol.
            h.code[s] = pos >> (w - 1);
            h.length[s] = (uint8_t)(h.tableLog + 1 - w);
            pos += 1u << (w - 1);
        }
    return h;
}

std::vector<uint8_t> hufWeightsFor(const Bytes& data, unsigned maxBits) {
    // Builds a Huffman tree, and while it is deeper than maxBits, flattens the counts and tries
    // again. maxBits must leave room for the distinct bytes, that is 2^maxBits codes or more, or
    // the retries would not end.
    std::vector<uint64_t> count(256, 0);
    for (uint8_t b : data) count[b]++;
    int distinct = 0;
    unsigned only = 0;
    for (unsigned s = 0; s < 256; s++)
        if (count[s]) {
            distinct++;
            only = s;
        }
    // A complete code needs two symbols, so empty or one-valued data gets made-up companions.
    if (distinct == 0) {
        count[0] = count[1] = 1;
    } else if (distinct == 1) {
        count[only ^ 1] = 1;
    }
    for (;;) {
        // Plain Huffman tree; node ids 0..255 are leaves.
        typedef std::pair<uint64_t, int> Item;
        // Equal counts are ordered by node id, which keeps the result the same on every run.
        std::priority_queue<Item, std::vector<Item>, std::greater<Item>> q;
        // 256 leaves and at most 255 inner nodes fit in 512 entries.
        std::vector<int> parent(512, -1);
        int next = 256;
        for (int s = 0; s < 256; s++)
            if (count[s]) q.push({count[s], s});
        while (q.size() > 1) {
            Item a = q.top();
            q.pop();
            Item b = q.top();
            q.pop();
            parent[a.second] = parent[b.second] = next;
            q.push({a.first + b.first, next++});
        }
        std::vector<unsigned> len(256, 0);
        unsigned maxLen = 0;
        for (int s = 0; s < 256; s++) {
            if (!count[s]) continue;
            unsigned l = 0;
            // The root keeps parent -1, so the number of steps up to it is the code length.
            for (int n = s; parent[n] >= 0; n = parent[n]) l++;
            len[s] = l;
            maxLen = std::max(maxLen, l);
        }
        if (maxLen <= maxBits) {
            // A code of one length throughout has constant weights, which an
            // FSE weight description cannot carry: lengthen two codes and
            // shorten one, keeping the code complete.
            unsigned minLen = maxLen;
            std::vector<int> present;
            for (int s = 0; s < 256; s++)
                if (count[s]) {
                    minLen = std::min(minLen, len[s]);
                    present.push_back(s);
                }
            // Four codes of 2 bits become 1, 2, 3 and 3 bits, and 1/2 + 1/4 + 1/8 + 1/8 is still
            // 1. Two symbols are left out because their 1-bit codes cannot be shortened.
            if (minLen == maxLen && present.size() >= 4 && maxLen + 1 <= maxBits) {
                len[present[0]]--;
                len[present[present.size() - 1]]++;
                len[present[present.size() - 2]]++;
                maxLen++;
            }
            std::vector<uint8_t> w(256, 0);
            // The longest codes get weight 1 and absent symbols keep 0. maxLen must already
            // include the lengthening above.
            for (int s = 0; s < 256; s++)
                if (count[s]) w[s] = (uint8_t)(maxLen + 1 - len[s]);
            size_t last = 256;
            while (w[last - 1] == 0) last--;
            w.resize(last);
            return w;
        }
        // Halving with rounding up never drops a symbol to 0, but it narrows the gaps between
        // counts and so makes the next tree flatter.
        for (auto& c : count)
            if (c) c = (c + 1) / 2;
    }
}

Bytes hufDescriptionDirect(const std::vector<uint8_t>& weights) {
    size_t n = weights.size();
    while (n > 0 && weights[n - 1] == 0) n--;
    if (n == 0) fail("no weights");
    // A decoder derives the last weight as the one that completes the power of two.
    n--;  // the last symbol's weight is implied
    if (n == 0 || n > 128) fail("direct weights need 1 to 128 given weights");
    Bytes out;
    // Values from 128 up mark direct weights, packed two to a byte with the first in the high
    // half. Weights 3, 2, 1, 1 give 130, 0x32, 0x10.
    out.push_back((uint8_t)(127 + n));
    for (size_t i = 0; i < n; i += 2)
        out.push_back((uint8_t)((weights[i] << 4) | (i + 1 < n ? weights[i + 1] : 0)));
    return out;
}

Bytes hufDescriptionFse(const std::vector<uint8_t>& weights, unsigned tableLog) {
    size_t n = weights.size();
    while (n > 0 && weights[n - 1] == 0) n--;
    if (n == 0) fail("no weights");
    n--;
    if (n < 2) fail("FSE weights need at least 2 given weights");
    std::vector<uint32_t> hist(13, 0);
    // Counts only the n weights that are written, since the implied last one never passes through
    // the FSE table.
    for (size_t i = 0; i < n; i++) hist[weights[i]]++;
    if (std::count(hist.begin(), hist.end(), 0u) == 12) fail("constant weights cannot be FSE-coded");
    std::vector<int16_t> norm = normalizeCounts(hist, tableLog);
    FseTable t = buildFseTable(norm, tableLog);
    // Two interleaved chains: weight j comes from state j of chain j%2; the
    // update after weight n-2 must read past the stream's start.
    std::vector<int> cell(n);
    std::vector<uint32_t> bits(n, 0);
    cell[n - 1] = t.anyCell(weights[n - 1]);
    // A cell that reads no bits would let the decoder go on past weight n-2 without noticing that
    // the stream has ended.
    cell[n - 2] = t.anyCell(weights[n - 2], true);
    if (cell[n - 2] < 0) fail("no cell reading bits for the last update");
    // Works from the end because each cell must be able to step to the one already picked two
    // places later in its own chain.
    for (size_t j = n - 2; j-- > 0;) {
        cell[j] = t.findPredecessor(weights[j], (uint32_t)cell[j + 2], &bits[j]);
        if (cell[j] < 0) fail("no FSE predecessor");
    }
    std::vector<std::pair<uint64_t, unsigned>> fields;  // in reading order
    fields.push_back({(uint64_t)cell[0], tableLog});
    fields.push_back({(uint64_t)cell[1], tableLog});
    for (size_t j = 0; j + 2 < n; j++) fields.push_back({bits[j], t.nbBits[cell[j]]});
    BackwardStreamWriter w;
    // The decoder reads from the end of the stream, so the field it reads first is written last.
    for (size_t i = fields.size(); i-- > 0;) w.add(fields[i].first, fields[i].second);
    Bytes payload = writeNCount(norm, tableLog);
    append(payload, w.close());
    // From 128 up the size byte would be read as the count of a direct description.
    if (payload.size() >= 128) fail("FSE weight payload too long");
    Bytes out = {(uint8_t)payload.size()};
    append(out, payload);
    return out;
}

Bytes hufStream(const HufCodeBook& code, const uint8_t* data, size_t n) {
    BackwardStreamWriter w;
    // Symbols go in last to first, because the stream is read backwards. No data gives a single
    // byte that holds just the end mark.
    for (size_t i = n; i-- > 0;) {
        if (!code.length[data[i]]) fail("literal without a Huffman code");
        w.add(code.code[data[i]], code.length[data[i]]);
    }
    return w.close();
}

Bytes hufFourStreams(const HufCodeBook& code, const Bytes& data) {
    // The first three segments hold a quarter rounded up and the last takes the rest: 10 bytes
    // split into 3, 3, 3, 1. The min keeps cuts inside short data, so 5 bytes split into 2, 2, 1,
    // 0.
    size_t n = data.size(), seg = (n + 3) / 4;
    size_t cut[5];
    for (int i = 0; i < 4; i++) cut[i] = std::min(n, seg * i);
    cut[4] = n;
    Bytes streams[4];
    for (int i = 0; i < 4; i++) streams[i] = hufStream(code, data.data() + cut[i], cut[i + 1] - cut[i]);
    Bytes out;
    // Only three sizes are stored; the fourth follows from the total payload size.
    for (int i = 0; i < 3; i++) {
        if (streams[i].size() > 0xFFFF) fail("stream too long for the jump table");
        putLE(out, streams[i].size(), 2);
    }
    for (int i = 0; i < 4; i++) append(out, streams[i]);
    return out;
}

/* ---------- frames and blocks ---------- */

uint8_t windowDescriptor(unsigned windowLog, unsigned mantissa) {
    // windowLog must be at least 10. The exponent sits above three mantissa bits, so log 20 with
    // mantissa 1 gives 81.
    return (uint8_t)(((windowLog - 10) << 3) | (mantissa & 7));
}

Bytes frameHeader(const FrameHeaderLayout& layout, uint64_t contentSize) {
    Bytes out;
    putLE(out, 0xFD2FB528u, 4);
    unsigned dictCode = layout.dictIdBytes == 0 ? 0 : layout.dictIdBytes == 1 ? 1 : layout.dictIdBytes == 2 ? 2 : 3;
    if (layout.dictIdBytes == 3 || layout.dictIdBytes > 4) fail("dictionary identifier width");
    unsigned fcs = layout.fcsBytes;
    // A single-segment frame carries no window descriptor, so it must state its content size.
    // Width 1 shares its code 0 with an absent field, and the single-segment bit tells the two
    // apart, hence the check that follows.
    if (layout.singleSegment && fcs == 0) fcs = 1;
    if (fcs == 1 && !layout.singleSegment) fail("1-byte content size needs single segment");
    unsigned fcsCode = fcs == 0 || fcs == 1 ? 0 : fcs == 2 ? 1 : fcs == 4 ? 2 : 3;
    if (fcs != 0 && fcs != 1 && fcs != 2 && fcs != 4 && fcs != 8) fail("content size width");
    uint8_t desc = (uint8_t)(dictCode | (layout.checksum << 2) | (layout.reservedBit << 3) |
                             (layout.unusedBit << 4) | (layout.singleSegment << 5) | (fcsCode << 6));
    out.push_back(desc);
    // A windowDescriptor of 0 or more is written as it stands, so a test can set any byte.
    if (!layout.singleSegment)
        out.push_back(layout.windowDescriptor >= 0 ? (uint8_t)layout.windowDescriptor
                                                 : windowDescriptor(layout.windowLog, layout.windowMantissa));
    putLE(out, layout.dictId, layout.dictIdBytes);
    switch (fcs) {
        case 1:
            if (contentSize > 255) fail("content size does not fit 1 byte");
            putLE(out, contentSize, 1);
            break;
        case 2:
            // The 2-byte form stores the size less 256, which moves its range to 256 up to 65791.
            if (contentSize < 256 || contentSize > 65791) fail("content size does not fit 2 bytes");
            putLE(out, contentSize - 256, 2);
            break;
        case 4:
            if (contentSize > 0xFFFFFFFFu) fail("content size does not fit 4 bytes");
            putLE(out, contentSize, 4);
            break;
        case 8:
            putLE(out, contentSize, 8);
            break;
        default:
            break;
    }
    return out;
}

Bytes blockHeader(bool last, unsigned type, uint32_t size) {
    Bytes out;
    // Bit 0 is the last flag, bits 1 and 2 the type, and the size starts at bit 3. A last block of
    // type 2 with size 100 gives 805, stored as 25 03 00 in hex. Sizes must stay below 2^21 to
    // fit.
    putLE(out, (uint32_t)last | (type << 1) | (size << 3), 3);
    return out;
}

Bytes skippableFrameRaw(uint32_t declared, const Bytes& content, unsigned magicVariant) {
    // The declared size is written as given and may differ from the content, which allows
    // truncated or overlong frames.
    Bytes out;
    putLE(out, 0x184D2A50u + (magicVariant & 15), 4);
    putLE(out, declared, 4);
    append(out, content);
    return out;
}

Bytes skippableFrame(const Bytes& content, unsigned magicVariant) {
    return skippableFrameRaw((uint32_t)content.size(), content, magicVariant);
}

/* ---------- dictionaries ---------- */

Dictionary Dictionary::raw(const Bytes& content) {
    // Only the bytes are set, so FrameBuilder takes nothing but history from such a dictionary.
    Dictionary d;
    d.bytes = content;
    return d;
}

Dictionary Dictionary::formattedWith(uint32_t id, const Bytes& content, std::vector<uint8_t> hufWeights,
                                     NormTable of, NormTable ml, NormTable ll, const uint32_t reps[3]) {
    Dictionary d;
    d.formatted = true;
    d.id = id;
    // Empty weights and tables are replaced here by defaults, and the chosen values are kept in
    // the object so that FrameBuilder can start from the same tables the bytes describe.
    d.hufWeights = hufWeights.empty() ? hufWeightsFor(content) : hufWeights;
    d.of = of.norm.empty() ? NormTable{predefinedNorm(kOF), predefinedLog(kOF)} : of;
    d.ml = ml.norm.empty() ? NormTable{predefinedNorm(kML), predefinedLog(kML)} : ml;
    d.ll = ll.norm.empty() ? NormTable{predefinedNorm(kLL), predefinedLog(kLL)} : ll;
    if (reps)
        for (int i = 0; i < 3; i++) d.reps[i] = reps[i];
    putLE(d.bytes, 0xEC30A437u, 4);
    putLE(d.bytes, id, 4);
    size_t last = d.hufWeights.size();
    while (last > 0 && d.hufWeights[last - 1] == 0) last--;
    // Direct weights hold at most 128 entries plus the implied last one, hence 129; beyond that
    // only the FSE form works.
    append(d.bytes, last <= 129 ? hufDescriptionDirect(d.hufWeights) : hufDescriptionFse(d.hufWeights, 6));
    // The order offsets, match lengths, literal lengths is that of the dictionary format and
    // differs from the order used for sequence tables in a block.
    append(d.bytes, writeNCount(d.of.norm, d.of.tableLog));
    append(d.bytes, writeNCount(d.ml.norm, d.ml.tableLog));
    append(d.bytes, writeNCount(d.ll.norm, d.ll.tableLog));
    for (int i = 0; i < 3; i++) putLE(d.bytes, d.reps[i], 4);
    append(d.bytes, content);
    return d;
}

/* ---------- the frame builder ---------- */

FrameBuilder::FrameBuilder(FrameHeaderLayout header, const Dictionary* dict) : spec_(header) {
    if (!dict) return;
    history_ = dict->bytes;
    if (dict->formatted) {
        // A formatted dictionary puts tables in use before the first block, so that block may
        // already ask for treeless literals or Repeat tables.
        for (int i = 0; i < 3; i++) reps_[i] = dict->reps[i];
        hufWeights_ = dict->hufWeights;
        // The order must match the CodeType values, because encodeSequences casts the same index
        // to CodeType.
        const NormTable* nt[3] = {&dict->ll, &dict->of, &dict->ml};
        for (int t = 0; t < 3; t++) {
            tables_[t].valid = true;
            tables_[t].norm = nt[t]->norm;
            tables_[t].tableLog = nt[t]->tableLog;
        }
    }
}

FrameBuilder& FrameBuilder::raw(const Bytes& content, bool last) {
    append(blocks_, blockHeader(last, kRawBlock, (uint32_t)content.size()));
    append(blocks_, content);
    append(content_, content);
    append(history_, content);
    return *this;
}

FrameBuilder& FrameBuilder::rle(uint8_t value, uint32_t count, bool last) {
    // The size field holds the count of bytes produced, although just one byte follows the header.
    append(blocks_, blockHeader(last, kRleBlock, count));
    blocks_.push_back(value);
    content_.insert(content_.end(), count, value);
    history_.insert(history_.end(), count, value);
    return *this;
}

FrameBuilder& FrameBuilder::compressed(const CompressedBlock& block, bool last) {
    Bytes decoded;
    // encodeBody already extends content_ and history_, so only the encoded bytes are added here;
    // adding the decoded ones again would double them.
    Bytes body = encodeBody(block, &decoded);
    append(blocks_, blockHeader(last, kCompressedBlock, (uint32_t)body.size()));
    append(blocks_, body);
    return *this;
}

FrameBuilder& FrameBuilder::compressedBody(const Bytes& body, const Bytes& decoded, bool last) {
    // The body is taken as given. Weights, tables and repeat offsets stay as the earlier blocks
    // left them, so a later block that repeats them refers to those.
    append(blocks_, blockHeader(last, kCompressedBlock, (uint32_t)body.size()));
    append(blocks_, body);
    append(content_, decoded);
    append(history_, decoded);
    return *this;
}

FrameBuilder& FrameBuilder::emptyLast() {
    append(blocks_, blockHeader(true, kRawBlock, 0));
    return *this;
}

FrameBuilder& FrameBuilder::rawBytes(const Bytes& bytes) {
    // Neither content_ nor history_ changes, so the size and checksum worked out by finish do not
    // count these bytes.
    append(blocks_, bytes);
    return *this;
}

Bytes FrameBuilder::finish(std::optional<uint32_t> checksum) const {
    // A size in the layout or a checksum passed in overrides the true value, which is how a test
    // states a wrong one. The builder itself is not changed.
    Bytes out = frameHeader(spec_, spec_.contentSize.value_or(content_.size()));
    append(out, blocks_);
    if (spec_.checksum) putLE(out, checksum.value_or(checksumOf(content_)), 4);
    return out;
}

Bytes FrameBuilder::encodeBody(const CompressedBlock& block, Bytes* decoded) {
    // Literals come before sequences in the body. The two encoders and execute move the carried
    // state forward, so each must run exactly once per block.
    Bytes body = encodeLiterals(block);
    append(body, encodeSequences(block));
    Bytes out;
    execute(block, &out);
    // If execute stops early on an invalid block, the part produced so far is still added.
    append(content_, out);
    if (decoded) *decoded = out;
    return body;
}

Bytes FrameBuilder::encodeLiterals(const CompressedBlock& b) {
    const LiteralsLayout& L = b.lit;
    const Bytes& lits = b.literals;
    const size_t n = lits.size();
    Bytes out;
    if (L.mode == LitMode::Raw || L.mode == LitMode::Rle) {
        unsigned type = L.mode == LitMode::Raw ? 0 : 1;
        // The shortest header that holds the count is used unless the layout forces one: 5 bits of
        // size in one byte, 12 in two, 20 in three. Raw literals of 100 bytes give 0x644, stored
        // as 44 06.
        int hb = L.headerBytes ? L.headerBytes : n <= 31 ? 1 : n <= 4095 ? 2 : 3;
        if ((hb == 1 && n > 31) || (hb == 2 && n > 4095) || n > 0xFFFFF) fail("literal count too large for header");
        if (hb == 1)
            putLE(out, type | (n << 3), 1);
        else if (hb == 2)
            putLE(out, type | (1u << 2) | (n << 4), 2);
        else
            putLE(out, type | (3u << 2) | (n << 4), 3);
        if (type == 0) {
            append(out, lits);
        } else {
            // With no literals there is no byte to repeat, so the layout supplies it.
            uint8_t v = n ? lits[0] : L.rleByte;
            for (uint8_t c : lits)
                if (c != v) fail("RLE literals are not one repeated byte");
            out.push_back(v);
        }
        return out;
    }
    std::vector<uint8_t> weights;
    Bytes desc;
    unsigned type;
    if (L.mode == LitMode::Huffman) {
        type = 2;
        weights = L.weights.empty() ? hufWeightsFor(lits) : L.weights;
        size_t last = weights.size();
        while (last > 0 && weights[last - 1] == 0) last--;
        HufDesc d = L.desc;
        if (d == HufDesc::Auto) d = last <= 129 ? HufDesc::Direct : HufDesc::Fse;
        desc = d == HufDesc::Direct ? hufDescriptionDirect(weights) : hufDescriptionFse(weights, L.descFseLog);
        // Kept for later treeless blocks, which send no description of their own.
        hufWeights_ = weights;
    } else {
        type = 3;
        if (hufWeights_.empty()) {
            if (L.weights.empty()) fail("treeless literals without a table in use");
            weights = L.weights;  // deliberately invalid frame
            valid_ = false;
        } else {
            weights = hufWeights_;
        }
    }
    HufCodeBook code = hufCodeFromWeights(weights);
    Bytes payload = desc;
    if (L.streams == 1)
        append(payload, hufStream(code, lits.data(), n));
    else
        append(payload, hufFourStreams(code, lits));
    // The compressed size covers the table description and the jump table as well as the streams.
    const size_t cs = payload.size();
    int hb = L.headerBytes;
    // Both sizes share one width: 10, 14 or 18 bits each, which with the 4 leading bits fills
    // exactly 3, 4 or 5 bytes.
    if (!hb) hb = (n <= 1023 && cs <= 1023) ? 3 : (n <= 16383 && cs <= 16383) ? 4 : 5;
    unsigned sf, bits;
    if (hb == 3) {
        sf = L.streams == 1 ? 0 : 1;
        bits = 10;
    } else if (hb == 4) {
        sf = 2;
        bits = 14;
    } else {
        sf = 3;
        bits = 18;
    }
    if (L.streams == 1 && hb != 3) fail("one-stream literals need the 3-byte header");
    if (n >= (1u << bits) || cs >= (1u << bits)) fail("Huffman literal sizes do not fit the header");
    uint64_t v = type | (sf << 2) | ((uint64_t)n << 4) | ((uint64_t)cs << (4 + bits));
    putLE(out, v, (unsigned)hb);
    append(out, payload);
    return out;
}

Bytes FrameBuilder::encodeSequences(const CompressedBlock& b) {
    const std::vector<Sequence>& seqs = b.seqs;
    const size_t n = seqs.size();
    Bytes out;
    // Without sequences the section is a single 0 byte with no modes byte, and the tables in use
    // stay as they were.
    if (n == 0) {
        out.push_back(0);
        return out;
    }
    // 300 sequences are written as 129, 44. The two-byte form ends below 0x7F00, so its first byte
    // reaches 254 at most and 255 is free to mark the three-byte form.
    int cb = b.seq.countBytes ? b.seq.countBytes : n < 128 ? 1 : n < 0x7F00 ? 2 : 3;
    if (cb == 1) {
        if (n >= 128) fail("sequence count too large for 1 byte");
        out.push_back((uint8_t)n);
    } else if (cb == 2) {
        if (n >= 0x7F00) fail("sequence count too large for 2 bytes");
        out.push_back((uint8_t)(128 + (n >> 8)));
        out.push_back((uint8_t)n);
    } else {
        if (n < 0x7F00 || n > 0x7F00 + 0xFFFF) fail("sequence count outside the 3-byte form");
        out.push_back(255);
        putLE(out, n - 0x7F00, 2);
    }

    // Codes and extra bits of every sequence, per code type.
    std::vector<unsigned> code[3];
    std::vector<uint32_t> extra[3];
    for (const Sequence& s : seqs) {
        unsigned c = llCode(s.litLength);
        code[kLL].push_back(c);
        extra[kLL].push_back(s.litLength - kLLBase[c]);
        c = mlCode(s.matchLength);
        code[kML].push_back(c);
        extra[kML].push_back(s.matchLength - kMLBase[c]);
        switch (s.offset.kind) {
            case OffKind::Distance:
                c = ofCodeForDistance(s.offset.distance);
                code[kOF].push_back(c);
                // Distance 10 has code 3 with baseline 5, so the extra value is 5, written in 3
                // bits.
                extra[kOF].push_back((uint32_t)(s.offset.distance - codeBaseline(kOF, c)));
                break;
            case OffKind::Code0:
                code[kOF].push_back(0);
                extra[kOF].push_back(0);
                break;
            case OffKind::Code1Bit0:
            case OffKind::Code1Bit1:
                code[kOF].push_back(1);
                extra[kOF].push_back(s.offset.kind == OffKind::Code1Bit1);
                break;
        }
    }

    const TableLayout* layout[3] = {&b.seq.ll, &b.seq.of, &b.seq.ml};
    FseTable table[3];
    Bytes descs;
    for (int t = 0; t < 3; t++) {
        const CodeType ct = (CodeType)t;
        // A reference into the builder, so whatever mode is chosen here becomes the table that a
        // later Repeat finds.
        TableState& st = tables_[t];
        switch (layout[t]->mode) {
            case TableMode::Predefined:
                st = TableState{true, false, 0, predefinedNorm(ct), predefinedLog(ct)};
                break;
            case TableMode::Rle: {
                // A forced code that differs from the sequences' own is caught below as absent
                // from its table.
                unsigned c = layout[t]->rleCode >= 0 ? (unsigned)layout[t]->rleCode : code[t][0];
                descs.push_back((uint8_t)c);
                st = TableState{true, true, c, {}, 0};
                break;
            }
            case TableMode::Fse: {
                unsigned log = layout[t]->tableLog ? layout[t]->tableLog : (t == kOF ? 5 : 6);
                std::vector<int16_t> norm = layout[t]->norm;
                if (norm.empty()) {
                    std::vector<uint32_t> hist(maxCode(ct) + 1, 0);
                    for (unsigned c : code[t]) hist[c]++;
                    norm = normalizeCounts(hist, log, layout[t]->lowProb);
                }
                append(descs, writeNCount(norm, log));
                st = TableState{true, false, 0, norm, log};
                break;
            }
            case TableMode::Repeat:
                break;
        }
        if (st.valid) {
            table[t] = st.rle ? rleFseTable(st.rleCode) : buildFseTable(st.norm, st.tableLog);
        } else {
            // Repeat with no table in use: a deliberately corrupt block, coded
            // as if the predefined table were in use.
            valid_ = false;
            table[t] = buildFseTable(predefinedNorm(ct), predefinedLog(ct));
        }
    }
    // Literal lengths sit in the top two bits, then offsets, match lengths and the reserved pair.
    // The descriptions follow in that same order.
    out.push_back((uint8_t)(((unsigned)layout[kLL]->mode << 6) | ((unsigned)layout[kOF]->mode << 4) |
                            ((unsigned)layout[kML]->mode << 2) | (b.seq.reservedModeBits & 3)));
    append(out, descs);

    // States, chosen from the last sequence backwards.
    std::vector<int> state[3];
    std::vector<uint32_t> upd[3];
    for (int t = 0; t < 3; t++) {
        state[t].assign(n, 0);
        upd[t].assign(n, 0);
        // No update follows the last sequence, so any cell with its code will do. Each earlier
        // state must then be one that can step to its successor.
        state[t][n - 1] = table[t].anyCell(code[t][n - 1]);
        if (state[t][n - 1] < 0) fail("code absent from its table");
        for (size_t i = n - 1; i-- > 0;) {
            state[t][i] = table[t].findPredecessor(code[t][i], (uint32_t)state[t][i + 1], &upd[t][i]);
            if (state[t][i] < 0) fail("code absent from its table");
        }
    }
    std::vector<std::pair<uint64_t, unsigned>> fields;  // in reading order
    // The three orders differ and are fixed by the format: initial states as lengths, offsets,
    // matches; extra bits as offsets, matches, lengths; updates as lengths, matches, offsets.
    fields.push_back({(uint64_t)state[kLL][0], table[kLL].tableLog});
    fields.push_back({(uint64_t)state[kOF][0], table[kOF].tableLog});
    fields.push_back({(uint64_t)state[kML][0], table[kML].tableLog});
    for (size_t i = 0; i < n; i++) {
        fields.push_back({extra[kOF][i], codeExtraBits(kOF, code[kOF][i])});
        fields.push_back({extra[kML][i], codeExtraBits(kML, code[kML][i])});
        fields.push_back({extra[kLL][i], codeExtraBits(kLL, code[kLL][i])});
        // The last sequence has no update, since there is no next state to reach.
        if (i + 1 < n) {
            fields.push_back({upd[kLL][i], table[kLL].nbBits[state[kLL][i]]});
            fields.push_back({upd[kML][i], table[kML].nbBits[state[kML][i]]});
            fields.push_back({upd[kOF][i], table[kOF].nbBits[state[kOF][i]]});
        }
    }
    BackwardStreamWriter w;
    // Bits written first are read last, so these zeros remain unread after the final sequence.
    w.add(0, b.seq.surplusBits);
    for (size_t i = fields.size(); i-- > 0;) w.add(fields[i].first, fields[i].second);
    append(out, w.close());
    return out;
}

// Plays the block as a decoder would, to obtain the expected output and move repeat offsets and
// history forward. If a sequence asks for too many literals or reaches before the history, it
// clears valid_ and stops with the output so far.
void FrameBuilder::execute(const CompressedBlock& b, Bytes* decoded) {
    const Bytes& lits = b.literals;
    size_t lp = 0;
    for (const Sequence& s : b.seqs) {
        if (lp + s.litLength > lits.size()) {
            valid_ = false;
            return;
        }
        decoded->insert(decoded->end(), lits.begin() + lp, lits.begin() + lp + s.litLength);
        history_.insert(history_.end(), lits.begin() + lp, lits.begin() + lp + s.litLength);
        lp += s.litLength;
        // With no literals before the match, the repeat codes shift by one place. From offsets 5,
        // 7, 9, Code0 normally uses 5 and changes nothing, but here it uses 7 and leaves 7, 5, 9.
        const bool ll0 = s.litLength == 0;
        uint32_t* r = reps_;
        uint32_t off = 0;
        switch (s.offset.kind) {
            case OffKind::Distance:
                off = s.offset.distance;
                r[2] = r[1];
                r[1] = r[0];
                r[0] = off;
                break;
            case OffKind::Code0:
                if (!ll0) {
                    off = r[0];
                } else {
                    off = r[1];
                    r[1] = r[0];
                    r[0] = off;
                }
                break;
            case OffKind::Code1Bit0:
                if (!ll0) {
                    off = r[1];
                    if (!off) off = 1;
                    r[1] = r[0];
                    r[0] = off;
                } else {
                    off = r[2];
                    if (!off) off = 1;
                    r[2] = r[1];
                    r[1] = r[0];
                    r[0] = off;
                }
                break;
            case OffKind::Code1Bit1:
                // From 5, 7, 9 this uses 9 and leaves 9, 5, 7, or after zero literals uses 5 - 1 =
                // 4 and leaves 4, 5, 7. An offset that comes out as 0 is replaced by 1.
                off = ll0 ? r[0] - 1 : r[2];
                if (!off) off = 1;
                r[2] = r[1];
                r[1] = r[0];
                r[0] = off;
                break;
        }
        if (off == 0 || off > history_.size()) {
            valid_ = false;
            return;
        }
        // Copying goes byte by byte because a match may overlap its own output: offset 1 repeats
        // the last byte matchLength times.
        for (uint32_t k = 0; k < s.matchLength; k++) {
            uint8_t c = history_[history_.size() - off];
            history_.push_back(c);
            decoded->push_back(c);
        }
    }
    // Literals that no sequence used end the block.
    decoded->insert(decoded->end(), lits.begin() + lp, lits.end());
    history_.insert(history_.end(), lits.begin() + lp, lits.end());
}

/* ---------- decoding through the library ---------- */

int errorCodeOf(size_t result) { return VEXA_isError(result) ? (int)(0 - result) : 0; }

DecodeResult decodeOneShot(const Bytes& src, size_t dstCapacity, const DecodeOptions& o) {
    DecodeResult r;
    VEXA_DCtx* dctx = VEXA_createDStream();
    if (!dctx) fail("no context");
    if (o.maxWindowSize) VEXA_DCtx_setMaxWindowSize(dctx, o.maxWindowSize);
    VEXA_DCtx_setIgnoreChecksum(dctx, o.ignoreChecksum);
    VEXA_DDict* ddict = nullptr;
    if (o.dict && !o.dict->empty()) {
        ddict = VEXA_createDDict(o.dict->data(), o.dict->size(), VEXA_Allocator{nullptr, nullptr, nullptr});
        if (!ddict) {
            VEXA_freeDStream(dctx);
            r.error = VEXA_error_memoryAllocation;
            return r;
        }
    }
    // The destination is exactly dstCapacity bytes so that overruns show.
    std::vector<uint8_t> dst(dstCapacity);
    // Empty buffers are passed as null pointers, so those cases are exercised as well.
    size_t n = VEXA_decodeFrameAtOnce(dctx, dstCapacity ? dst.data() : nullptr, dstCapacity,
                                      src.empty() ? nullptr : src.data(), src.size(), ddict);
    if (VEXA_isError(n))
        r.error = errorCodeOf(n);
    else if (n > dstCapacity)
        r.stuck = true;
    else
        r.out.assign(dst.begin(), dst.begin() + (ptrdiff_t)n);
    if (ddict) VEXA_DDict_free(ddict);
    VEXA_freeDStream(dctx);
    return r;
}

DecodeResult decodeStreaming(const Bytes& src, size_t inStep, size_t outStep, const DecodeOptions& o) {
    DecodeResult r;
    VEXA_DCtx* dctx = VEXA_createDStream();
    if (!dctx) fail("no context");
    if (o.maxWindowSize) VEXA_DCtx_setMaxWindowSize(dctx, o.maxWindowSize);
    VEXA_DCtx_setIgnoreChecksum(dctx, o.ignoreChecksum);
    if (o.dict) {
        size_t e = VEXA_initDStream_usingDict(dctx, o.dict->data(), o.dict->size());
        if (VEXA_isError(e)) {
            r.error = errorCodeOf(e);
            VEXA_freeDStream(dctx);
            return r;
        }
    }
    // At least one byte is allocated even when outStep is 0, while the decoder is still told the
    // true size.
    std::vector<uint8_t> obuf(std::max<size_t>(outStep, 1));
    VEXA_InBuff in{src.data(), 0, 0};
    int idle = 0;
    for (;;) {
        // Each round offers up to inStep bytes beyond what has been consumed. The inner min keeps
        // the sum from overflowing when a caller passes a huge step to mean everything.
        in.size = std::min(src.size(), in.pos + std::min(inStep, src.size()));
        VEXA_OutBuff out{obuf.data(), outStep, 0};
        const size_t before = in.pos;
        size_t ret = VEXA_decompressStream(dctx, &out, &in);
        // Checked before the output is copied, since a position past the buffer would make the
        // copy read out of bounds.
        if (in.pos > in.size || out.pos > out.size) {
            r.stuck = true;
            break;
        }
        r.out.insert(r.out.end(), obuf.begin(), obuf.begin() + (ptrdiff_t)out.pos);
        if (VEXA_isError(ret)) {
            r.error = errorCodeOf(ret);
            break;
        }
        // A return of 0 ends one frame; the loop goes on while input remains, so frames placed one
        // after another are all decoded.
        if (ret == 0 && in.pos == src.size()) break;
        // A round without progress means a cut-off frame if all input is used up. Otherwise up to
        // 64 such rounds in a row are allowed before the result is called stuck, so a decoder that
        // hangs cannot hang the test.
        if (in.pos == before && out.pos == 0) {
            if (in.pos == src.size()) {
                r.incomplete = true;
                break;
            }
            if (++idle > 64) {
                r.stuck = true;
                break;
            }
        } else {
            idle = 0;
        }
    }
    VEXA_freeDStream(dctx);
    return r;
}

std::string describe(const DecodeResult& r) {
    // The stored code is positive, so it is negated back into the size_t form that errorCodeOf
    // took it from. Errors come first because a streaming result may hold output as well.
    if (r.error) return std::string("error ") + std::to_string(r.error) + " (" + VEXA_errorMessage(0 - (size_t)r.error) + ")";
    if (r.incomplete) return "incomplete after " + std::to_string(r.out.size()) + " bytes";
    if (r.stuck) return "stuck";
    return "ok, " + std::to_string(r.out.size()) + " bytes";
}

}  // namespace vexatest
