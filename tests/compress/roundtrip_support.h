// Shared by the whole-frame compression tests: sample data of several
// kinds, a streaming driver with chosen input and output steps, and the two
// decoders used to check what the compressor wrote.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "vexa.h"

namespace rt {

// Under the sanitizers the slowest levels keep to small inputs.
#ifdef VEXA_TEST_SANITIZED
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif


using Bytes = std::vector<uint8_t>;

/* ---------- sample data ---------- */

enum class Kind { text, binary, random, zeros, repetitive };

inline const char* kindName(Kind k) {
    switch (k) {
        case Kind::text: return "text";
        case Kind::binary: return "binary";
        case Kind::random: return "random";
        case Kind::zeros: return "zeros";
        case Kind::repetitive: return "repetitive";
    }
    return "?";
}

struct Rng {
    uint64_t s;
    explicit Rng(uint64_t seed) : s(seed * 0x9E3779B97F4A7C15ull + 0x1234567) {}
    uint64_t next() {  // splitmix64
        uint64_t z = (s += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    uint32_t below(uint32_t n) { return (uint32_t)(next() % n); }
};

// Words of a small made-up vocabulary with a skewed choice, punctuation and
// line breaks: literal statistics and match lengths like prose.
inline Bytes textData(size_t n, uint64_t seed) {
    Rng r(seed);
    std::vector<std::string> vocab;
    for (int i = 0; i < 300; i++) {
        std::string w;
        unsigned const len = 2 + r.below(9);
        for (unsigned j = 0; j < len; j++) w += (char)('a' + r.below(26));
        vocab.push_back(w);
    }
    Bytes out;
    out.reserve(n + 16);
    size_t lineLen = 0;
    while (out.size() < n) {
        // Small indices are much more frequent.
        uint32_t const a = r.below(300), b = r.below(300);
        const std::string& w = vocab[std::min(a, b) * std::min(a, b) / 300];
        out.insert(out.end(), w.begin(), w.end());
        lineLen += w.size();
        uint32_t const p = r.below(20);
        if (p == 0) out.push_back(',');
        if (p == 1) out.push_back('.');
        if (lineLen > 70) {
            out.push_back('\n');
            lineLen = 0;
        } else {
            out.push_back(' ');
            lineLen++;
        }
    }
    out.resize(n);
    return out;
}

// Segments of fixed-width records, of noise (long literal runs), and copies
// of earlier content from near and far.
inline Bytes binaryData(size_t n, uint64_t seed) {
    Rng r(seed);
    Bytes out;
    out.reserve(n + 70000);
    uint32_t counter = r.below(1000);
    int segment = 0;
    while (out.size() < n) {
        switch (segment++ % 4) {
            case 0: {
                size_t const records = 500 + r.below(2000);
                for (size_t i = 0; i < records; i++) {
                    counter += 1 + r.below(3);
                    for (int b = 0; b < 4; b++) out.push_back((uint8_t)(counter >> (8 * b)));
                    uint32_t const small = r.below(64);
                    for (int b = 0; b < 4; b++) out.push_back((uint8_t)(small >> (8 * b)));
                    out.push_back((uint8_t)(r.below(8) * 17));
                    out.push_back(0);
                    for (int b = 0; b < 6; b++) out.push_back((uint8_t)("ABCD"[r.below(4)]));
                }
                break;
            }
            case 1: {
                size_t const len = 70000 + r.below(1000);  // beyond 16 bits of literal length
                for (size_t i = 0; i < len; i++) out.push_back((uint8_t)r.next());
                break;
            }
            default: {
                if (out.size() < 64) break;
                size_t const len = 16 + r.below(40000);
                size_t const from = r.below((uint32_t)(out.size() - 8));
                for (size_t i = 0; i < len; i++) out.push_back(out[from + i % (out.size() - from)]);
                break;
            }
        }
    }
    out.resize(n);
    return out;
}

// Short patterns repeated many times with rare changes, and long runs.
inline Bytes repetitiveData(size_t n, uint64_t seed) {
    Rng r(seed);
    Bytes out;
    out.reserve(n + 200000);
    while (out.size() < n) {
        if (r.below(4) == 0) {
            size_t const len = 1 + r.below(150000);
            out.insert(out.end(), len, (uint8_t)r.next());
            continue;
        }
        Bytes pattern(1 + r.below(40));
        for (auto& b : pattern) b = (uint8_t)r.next();
        size_t const reps = 1 + r.below(5000);
        for (size_t i = 0; i < reps; i++) {
            out.insert(out.end(), pattern.begin(), pattern.end());
            if (r.below(500) == 0) out.back() ^= 0x5A;
        }
    }
    out.resize(n);
    return out;
}

inline Bytes randomData(size_t n, uint64_t seed) {
    Rng r(seed);
    Bytes out(n);
    for (auto& b : out) b = (uint8_t)(r.next() >> 17);
    return out;
}

inline Bytes makeData(Kind k, size_t n, uint64_t seed = 1) {
    switch (k) {
        case Kind::text: return textData(n, seed);
        case Kind::binary: return binaryData(n, seed);
        case Kind::random: return randomData(n, seed);
        case Kind::zeros: return Bytes(n, 0);
        case Kind::repetitive: return repetitiveData(n, seed);
    }
    return {};
}

/* ---------- contexts ---------- */

struct CCtxDeleter {
    void operator()(VEXA_CCtx* c) const { VEXA_freeCCtx(c); }
};
using CCtxPtr = std::unique_ptr<VEXA_CCtx, CCtxDeleter>;
inline CCtxPtr newCCtx() { return CCtxPtr(VEXA_createCCtx(VEXA_Allocator{nullptr, nullptr, nullptr})); }

struct DCtxDeleter {
    void operator()(VEXA_DCtx* d) const { VEXA_freeDStream(d); }
};
using DCtxPtr = std::unique_ptr<VEXA_DCtx, DCtxDeleter>;

// Parameter settings applied before a frame, in order.
struct Setting {
    VEXA_ParameterId id;
    int value;
};

inline ::testing::AssertionResult applySettings(VEXA_CCtx* cctx, const std::vector<Setting>& settings) {
    for (const Setting& s : settings) {
        size_t const r = VEXA_CCtx_setParameter(cctx, s.id, s.value);
        if (VEXA_isError(r))
            return ::testing::AssertionFailure()
                   << "setParameter(" << s.id << ", " << s.value << "): " << VEXA_errorMessage(r);
    }
    return ::testing::AssertionSuccess();
}

/* ---------- streaming compression ---------- */

struct StreamResult {
    size_t error = 0;  // the first error result, 0 when none
    Bytes frame;
    size_t calls = 0;
};

// Streams src through cctx: at most inStep new input bytes and outStep output
// bytes per call (0 = all of it, and room for the worst case). The last call
// that hands over input carries the end directive; calls with the end
// directive repeat until the frame is complete.
// openWithContinue: the first call is a continue call without input, so the
// size stays undeclared even for an empty input.
inline StreamResult streamCompress(VEXA_CCtx* cctx, const Bytes& src, size_t inStep, size_t outStep,
                                   bool openWithContinue = false) {
    StreamResult res;
    size_t const n = src.size();
    size_t const outCap = outStep ? outStep : VEXA_maxCompressedSize(n);
    Bytes buf(outCap + 1);
    size_t consumed = 0;
    for (;;) {
        bool const opening = openWithContinue && res.calls == 0;
        size_t const inEnd = opening ? 0 : inStep ? std::min(n, consumed + inStep) : n;
        VEXA_Directive const d = !opening && inEnd == n ? VEXA_directive_end : VEXA_directive_continue;
        VEXA_InBuff in{src.data(), inEnd, consumed};
        VEXA_OutBuff out{buf.data(), outCap, 0};
        size_t const r = VEXA_compressStream2(cctx, &out, &in, d);
        res.calls++;
        if (VEXA_isError(r)) {
            res.error = r;
            return res;
        }
        if (out.pos > outCap || in.pos < consumed || in.pos > inEnd) {
            ADD_FAILURE() << "cursors out of range: out " << out.pos << "/" << outCap << ", in " << in.pos;
            res.error = (size_t)-1;
            return res;
        }
        res.frame.insert(res.frame.end(), buf.begin(), buf.begin() + (long)out.pos);
        // Progress: a call with room for output and input to take must do something.
        bool const progressed = out.pos > 0 || in.pos > consumed;
        consumed = in.pos;
        if (d == VEXA_directive_end && r == 0) {
            if (consumed != n) {
                ADD_FAILURE() << "frame complete with " << n - consumed << " input bytes left";
                res.error = (size_t)-1;
            }
            return res;
        }
        if (!progressed && d == VEXA_directive_end) {
            ADD_FAILURE() << "an end call made no progress (result " << r << ")";
            res.error = (size_t)-1;
            return res;
        }
        if (res.calls > 50 * (n + 100) + 10000000) {
            ADD_FAILURE() << "streaming does not end";
            res.error = (size_t)-1;
            return res;
        }
    }
}

// A fresh context with the settings (and an optional pledged size) streams src.
inline StreamResult compressWith(const std::vector<Setting>& settings, const Bytes& src, size_t inStep = 0,
                                 size_t outStep = 0, std::optional<uint64_t> pledge = std::nullopt,
                                 bool openWithContinue = false) {
    CCtxPtr cctx = newCCtx();
    StreamResult res;
    if (!cctx) {
        ADD_FAILURE() << "no context";
        res.error = (size_t)-1;
        return res;
    }
    if (!applySettings(cctx.get(), settings)) {
        ADD_FAILURE() << "settings refused";
        res.error = (size_t)-1;
        return res;
    }
    if (pledge) {
        size_t const r = VEXA_CCtx_setPledgedSrcSize(cctx.get(), *pledge);
        if (VEXA_isError(r)) {
            res.error = r;
            return res;
        }
    }
    return streamCompress(cctx.get(), src, inStep, outStep, openWithContinue);
}

/* ---------- decoding ---------- */

inline ::testing::AssertionResult decodesAtOnce(const Bytes& frame, const Bytes& expected) {
    DCtxPtr dctx(VEXA_createDStream());
    if (!dctx) return ::testing::AssertionFailure() << "no decoder";
    Bytes out(expected.size() + 1);
    // Exactly the content's size: a frame that claims more must fail here.
    size_t const r =
        VEXA_decodeFrameAtOnce(dctx.get(), out.data(), expected.size(), frame.data(), frame.size(), nullptr);
    if (VEXA_isError(r)) return ::testing::AssertionFailure() << "decodeFrameAtOnce: " << VEXA_errorMessage(r);
    if (r != expected.size())
        return ::testing::AssertionFailure() << "decoded " << r << " bytes, expected " << expected.size();
    out.resize(r);
    if (out != expected) {
        size_t i = 0;
        while (out[i] == expected[i]) i++;
        return ::testing::AssertionFailure() << "content differs from byte " << i;
    }
    return ::testing::AssertionSuccess();
}

// The streaming decoder with the given steps; maxWindow 0 keeps its default limit.
inline ::testing::AssertionResult decodesStreaming(const Bytes& frame, const Bytes& expected, size_t inStep,
                                                   size_t outStep, size_t maxWindow = 0) {
    DCtxPtr dctx(VEXA_createDStream());
    if (!dctx) return ::testing::AssertionFailure() << "no decoder";
    if (maxWindow) {
        size_t const r = VEXA_DCtx_setMaxWindowSize(dctx.get(), maxWindow);
        if (VEXA_isError(r)) return ::testing::AssertionFailure() << "setMaxWindowSize: " << VEXA_errorMessage(r);
    }
    Bytes out;
    out.reserve(expected.size());
    Bytes buf(outStep);
    size_t consumed = 0;
    size_t r = 1;
    size_t guard = 0;
    while (consumed < frame.size() || r != 0) {
        size_t const inEnd = std::min(frame.size(), consumed + inStep);
        VEXA_InBuff in{frame.data(), inEnd, consumed};
        VEXA_OutBuff o{buf.data(), buf.size(), 0};
        r = VEXA_decompressStream(dctx.get(), &o, &in);
        if (VEXA_isError(r)) return ::testing::AssertionFailure() << "decompressStream: " << VEXA_errorMessage(r);
        out.insert(out.end(), buf.begin(), buf.begin() + (long)o.pos);
        bool const stuck = o.pos == 0 && in.pos == consumed;
        consumed = in.pos;
        if (stuck && consumed == frame.size() && r != 0)
            return ::testing::AssertionFailure() << "frame incomplete: decoder wants " << r << " more bytes";
        if (++guard > 4 * (frame.size() + expected.size()) + 1000)
            return ::testing::AssertionFailure() << "decoder makes no progress";
        if (out.size() > expected.size()) return ::testing::AssertionFailure() << "decoder produced too much";
    }
    if (out != expected) {
        size_t i = 0;
        while (i < out.size() && i < expected.size() && out[i] == expected[i]) i++;
        return ::testing::AssertionFailure() << "content differs from byte " << i << " (sizes " << out.size()
                                             << " / " << expected.size() << ")";
    }
    return ::testing::AssertionSuccess();
}

/* ---------- reading frames ---------- */

inline VEXA_FrameHeader frameHeaderOf(const Bytes& frame) {
    VEXA_FrameHeader fh{};
    size_t const r = VEXA_parseFrameHeader(&fh, frame.data(), frame.size(), VEXA_format_magic);
    EXPECT_EQ(r, 0u) << "frame header does not parse";
    return fh;
}

struct BlockInfo {
    uint32_t type;
    uint32_t size;  // the header's size field
    bool last;
    size_t offset;  // of the block header in the frame
};

// Walks the blocks of a single frame; the checksum must be all that follows.
inline std::vector<BlockInfo> blocksOf(const Bytes& frame) {
    std::vector<BlockInfo> blocks;
    VEXA_FrameHeader const fh = frameHeaderOf(frame);
    size_t pos = fh.headerSize;
    for (;;) {
        if (pos + 3 > frame.size()) {
            ADD_FAILURE() << "frame ends inside a block header";
            return blocks;
        }
        VEXA_BlockHeader const bh = VEXA_readBlockHeader(frame.data() + pos);
        blocks.push_back({bh.blockType, bh.blockSize, bh.lastBlock != 0, pos});
        size_t const body = bh.blockType == VEXA_block_rle ? 1 : bh.blockSize;
        pos += 3 + body;
        if (bh.lastBlock) break;
    }
    EXPECT_EQ(frame.size() - pos, fh.checksumFlag ? 4u : 0u) << "bytes after the last block";
    return blocks;
}

inline std::string hex(const Bytes& b, size_t max = 64) {
    static const char* digits = "0123456789ABCDEF";
    std::string s;
    for (size_t i = 0; i < b.size() && i < max; i++) {
        if (i) s += ' ';
        s += digits[b[i] >> 4];
        s += digits[b[i] & 15];
    }
    if (b.size() > max) s += " ...";
    return s;
}

inline Bytes strBytes(const char* s) { return Bytes(s, s + strlen(s)); }

inline Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

}  // namespace rt
