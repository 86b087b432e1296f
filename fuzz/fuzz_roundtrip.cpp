// Arbitrary content through the streaming compressor with parameters taken
// from the input (levels -100..3 and explicit parameters of every strategy,
// checksum, pledged size, the block splitter, a target compressed block
// size, long-distance matching, input and output steps),
// then back through the decoder: every frame must decode to its content,
// stay within the worst-case size, and, with the size declared and within
// the window, not depend on how input and output were cut.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "vexa.h"

namespace {

using Bytes = std::vector<unsigned char>;

[[noreturn]] void fail(const char* what, size_t r) {
    fprintf(stderr, "fuzz_roundtrip: %s (%s)\n", what, VEXA_isError(r) ? VEXA_errorMessage(r) : "no error");
    abort();
}

struct Params {
    int level;
    int checksum;
    int contentSizeFlag;
    bool pledge;
    bool splitter;
    int targetCBlockSize;  // 0: whole blocks
    int windowLog, hashLog, chainLog, minMatch, targetLength, strategy;  // 0: the level's
    int ldmMinMatch, ldmHashRateLog;                                     // ldmMinMatch 0: off
    size_t inStep, outStep;                                              // 0: all at once
};

struct Reader {
    const unsigned char* p;
    size_t left;
    unsigned byte() {
        if (!left) return 0;
        left--;
        return *p++;
    }
};

void setParam(VEXA_CCtx* cctx, VEXA_ParameterId id, int value) {
    size_t const r = VEXA_CCtx_setParameter(cctx, id, value);
    if (VEXA_isError(r)) fail("parameter refused", r);
}

// Streams src through a fresh frame of cctx with the given steps.
Bytes compress(VEXA_CCtx* cctx, const Params& p, const Bytes& src, size_t inStep, size_t outStep) {
    setParam(cctx, VEXA_c_compressionLevel, p.level);
    setParam(cctx, VEXA_c_checksumFlag, p.checksum);
    setParam(cctx, VEXA_c_contentSizeFlag, p.contentSizeFlag);
    setParam(cctx, VEXA_c_windowLog, p.windowLog);
    setParam(cctx, VEXA_c_hashLog, p.hashLog);
    setParam(cctx, VEXA_c_chainLog, p.chainLog);
    setParam(cctx, VEXA_c_minMatch, p.minMatch);
    setParam(cctx, VEXA_c_targetLength, p.targetLength);
    setParam(cctx, VEXA_c_strategy, p.strategy);
    setParam(cctx, VEXA_c_blockSplitter, p.splitter ? VEXA_switch_on : VEXA_switch_auto);
    setParam(cctx, VEXA_c_experimentalParam6, p.targetCBlockSize);
    if (p.ldmMinMatch) {
        setParam(cctx, VEXA_c_enableLongDistanceMatching, VEXA_switch_on);
        setParam(cctx, VEXA_c_ldmMinMatch, p.ldmMinMatch);
        setParam(cctx, VEXA_c_ldmHashRateLog, p.ldmHashRateLog);
    }
    if (p.pledge) {
        size_t const r = VEXA_CCtx_setPledgedSrcSize(cctx, src.size());
        if (VEXA_isError(r)) fail("pledge refused", r);
    }
    size_t const n = src.size();
    size_t const outCap = outStep ? outStep : VEXA_maxCompressedSize(n);
    Bytes frame;
    Bytes buf(outCap);
    size_t consumed = 0;
    size_t calls = 0;
    for (;;) {
        size_t const inEnd = inStep ? (n - consumed < inStep ? n : consumed + inStep) : n;
        VEXA_Directive const d = inEnd == n ? VEXA_directive_end : VEXA_directive_continue;
        VEXA_InBuff in = {src.data(), inEnd, consumed};
        VEXA_OutBuff out = {buf.data(), outCap, 0};
        size_t const r = VEXA_compressStream2(cctx, &out, &in, d);
        if (VEXA_isError(r)) fail("compression failed", r);
        if (out.pos > outCap || in.pos < consumed || in.pos > inEnd) fail("cursors out of range", 0);
        if (out.pos == 0 && in.pos == consumed && d == VEXA_directive_end && r != 0) fail("no progress", r);
        frame.insert(frame.end(), buf.data(), buf.data() + out.pos);
        consumed = in.pos;
        if (d == VEXA_directive_end && r == 0) break;
        if (++calls > 4 * (n + frame.size()) + 1000) fail("streaming does not end", r);
    }
    if (consumed != n) fail("frame ended before its input", 0);
    return frame;
}

void checkDecodes(VEXA_DCtx* dctx, const Bytes& frame, const Bytes& src) {
    static unsigned char* const out = new unsigned char[(1 << 20) + 1];
    size_t const r = VEXA_decodeFrameAtOnce(dctx, out, src.size(), frame.data(), frame.size(), nullptr);
    if (VEXA_isError(r)) fail("decoding failed", r);
    if (r != src.size() || (r && memcmp(out, src.data(), r) != 0)) fail("decoded content differs", 0);
}

const int kTargetLengths[] = {0, 1, 2, 3, 7, 16, 100, 1000, 131072};
const size_t kSteps[] = {1, 2, 7, 100, 4096, 65536, 131072};
// Index 0..6 of the flags' high bits: no target.
const int kTargetBlockSizes[16] = {0, 0, 0, 0, 0, 0, 0, 64, 65, 100, 500, 1024, 4096, 16384, 65536, 131072};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, size_t size) {
    // Fresh compression contexts, so that a failure reproduces from its input alone.
    static VEXA_DCtx* const dctx = VEXA_createDStream();
    VEXA_CCtx* const cctx = VEXA_createCCtx(VEXA_Allocator{nullptr, nullptr, nullptr});
    if (!cctx || !dctx) abort();

    Reader rd{data, size};
    Params p;
    p.level = (int)(rd.byte() % 104) - 100;
    unsigned const flags = rd.byte();
    unsigned const sel = rd.byte();
    p.checksum = flags & 1;
    p.contentSizeFlag = (flags >> 1) & 1;
    p.pledge = (flags >> 2) & 1;
    p.splitter = (flags >> 3) & 1;
    p.targetCBlockSize = kTargetBlockSizes[flags >> 4];
    // Explicit parameters, kept to sizes the fuzzer can afford per input.
    p.windowLog = (sel & 1) ? 10 + (int)(rd.byte() % 13) : 0;
    p.hashLog = (sel & 2) ? 6 + (int)(rd.byte() % 15) : 0;
    p.chainLog = (sel & 4) ? 6 + (int)(rd.byte() % 15) : 0;
    p.minMatch = (sel & 8) ? 3 + (int)(rd.byte() % 5) : 0;
    p.targetLength = (sel & 16) ? kTargetLengths[rd.byte() % 9] : 0;
    p.strategy = (sel & 32) ? 1 + (int)(rd.byte() % 9) : 0;
    unsigned const ldm = (sel & 64) ? rd.byte() : 0;
    p.ldmMinMatch = (sel & 64) ? 4 + (int)(ldm & 31) : 0;
    p.ldmHashRateLog = (int)(ldm >> 5);
    unsigned const steps = rd.byte();
    p.inStep = (steps & 8) ? 0 : kSteps[steps % 7];
    p.outStep = (steps & 128) ? 0 : kSteps[(steps >> 4) % 7];
    // The rest is the content, repeated with small changes up to a larger
    // size when asked, to reach block boundaries and long matches.
    unsigned const grow = rd.byte();
    Bytes src(rd.p, rd.p + rd.left);
    if ((grow & 0x80) && !src.empty()) {
        size_t const target = (size_t)(grow & 0x7F) * 8192 + 1;
        size_t i = 0;
        while (src.size() < target) {
            src.push_back((unsigned char)(src[i] + (i % 1021 == 0)));
            i++;
        }
        src.resize(target);
    }
    // The optimal parsers price, at each position, every length up to the
    // one they take at once (the target length, at most 4095). On content
    // with long matches everywhere that costs tens of microseconds a byte
    // under the sanitizers, so their content shrinks as that length grows.
    size_t maxSize = 1u << 20;
    if (p.strategy >= 7) {
        int const targetLength = p.targetLength ? p.targetLength
                                                : (int)VEXA_getCParams(p.level, src.size(), 0, VEXA_cpMode_default)
                                                      .targetLength;
        size_t const taken = (size_t)std::clamp(targetLength, 1, 4095);
        maxSize = std::max<size_t>(8u << 10, ((size_t)1 << 24) / taken);
    }
    if (src.size() > maxSize) src.resize(maxSize);

    Bytes const frame = compress(cctx, p, src, p.inStep, p.outStep);
    if (frame.size() > VEXA_maxCompressedSize(src.size())) fail("frame beyond the worst-case size", 0);
    checkDecodes(dctx, frame, src);

    // With the size declared (pledged, or given whole with the end directive)
    // and within the window, the cut of the buffers does not matter.
    bool const declared = p.pledge || p.inStep == 0 || p.inStep >= src.size();
    if (declared) {
        VEXA_FrameHeader fh;
        if (VEXA_parseFrameHeader(&fh, frame.data(), frame.size(), VEXA_format_magic) != 0)
            fail("frame header does not parse", 0);
        if (src.size() <= fh.windowSize) {
            VEXA_CCtx* const other = VEXA_createCCtx(VEXA_Allocator{nullptr, nullptr, nullptr});
            if (!other) abort();
            Bytes const whole = compress(other, p, src, 0, 0);
            VEXA_freeCCtx(other);
            if (whole != frame) fail("frame depends on the buffer steps", 0);
        }
    }
    VEXA_freeCCtx(cctx);
    return 0;
}
