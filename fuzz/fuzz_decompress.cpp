// Whole frames through the single-pass and the streaming decoders, with
// and without a small dictionary: no crash, no hang, no out-of-bounds
// access, and one verdict whichever path decodes the input.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "vexa.h"

namespace {

// A formatted-looking dictionary is not needed: raw content exercises the
// older-segment paths, and the fuzzer can reach the dictionary format by
// choosing the first bytes of the input as the dictionary.
const unsigned char kRawDict[] =
    "the quick brown fox jumps over the lazy dog; THE QUICK BROWN FOX JUMPS OVER THE LAZY DOG. 0123456789";

struct Result {
    bool ok;
    std::vector<unsigned char> out;
};

Result decodeAtOnce(VEXA_DCtx* dctx, const VEXA_DDict* ddict, const unsigned char* src, size_t size,
                    size_t capacity) {
    // One buffer for every run: zeroing megabytes per input would dominate.
    static unsigned char* const out = new unsigned char[capacity];
    size_t const r = VEXA_decodeFrameAtOnce(dctx, out, capacity, src, size, ddict);
    if (VEXA_isError(r)) return {false, {}};
    return {true, std::vector<unsigned char>(out, out + r)};
}

// Streams with tiny buffers: every frame must end with a 0 result and all
// input consumed, otherwise the input is refused.
Result decodeStreaming(VEXA_DCtx* dctx, const unsigned char* src, size_t size, size_t inStep, size_t outStep,
                       size_t limit) {
    Result res{true, {}};
    VEXA_DCtx_resetSession(dctx);
    std::vector<unsigned char> buf(outStep);
    size_t pos = 0;
    size_t last = 0;  // nothing pending before the first call
    size_t calls = 0;
    while (pos < size || last != 0) {
        if (++calls > 4 * (size + limit) + 64) abort();  // must not spin
        size_t const avail = size - pos < inStep ? size - pos : inStep;
        VEXA_InBuff in = {src + pos, avail, 0};
        VEXA_OutBuff out = {buf.data(), buf.size(), 0};
        last = VEXA_decompressStream(dctx, &out, &in);
        if (VEXA_isError(last)) return {false, {}};
        pos += in.pos;
        res.out.insert(res.out.end(), buf.data(), buf.data() + out.pos);
        if (res.out.size() > limit) return {false, {}};
        if (last == 0 && pos < size) VEXA_DCtx_resetSession(dctx);
        if (in.pos == 0 && out.pos == 0 && pos == size && last != 0) return {false, {}};
    }
    return res;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, size_t size) {
    if (size < 2) return 0;
    unsigned const mode = data[0];
    data++;
    size--;
    static VEXA_DCtx* dctx = VEXA_createDStream();
    static VEXA_DCtx* sctx = VEXA_createDStream();
    VEXA_DCtx_setMaxWindowSize(dctx, 1u << 23);
    VEXA_DCtx_setMaxWindowSize(sctx, 1u << 23);
    VEXA_DCtx_setIgnoreChecksum(dctx, mode & 1);
    VEXA_DCtx_setIgnoreChecksum(sctx, mode & 1);

    const unsigned char* dict = nullptr;
    size_t dictSize = 0;
    if (mode & 2) {
        dict = kRawDict;
        dictSize = sizeof(kRawDict) - 1;
    } else if ((mode & 4) && size > 1) {
        // The first bytes of the input serve as the dictionary (often the
        // dictionary format's magic after a few runs).
        dictSize = (size_t)data[0] * 4 + 8;
        if (dictSize >= size) dictSize = size - 1;
        dict = data + 1;
        data += 1 + dictSize;
        size -= 1 + dictSize;
    }
    VEXA_DDict* ddict = nullptr;
    if (dict) {
        ddict = VEXA_createDDict(dict, dictSize, VEXA_Allocator{nullptr, nullptr, nullptr});
        if (!ddict) return 0;
    }
    if (VEXA_isError(VEXA_initDStream_usingDict(sctx, dict, dictSize))) abort();

    size_t const limit = 1u << 22;
    Result const once = decodeAtOnce(dctx, ddict, data, size, limit);
    static const size_t steps[] = {1, 3, 64, 1u << 20};
    size_t const inStep = steps[(mode >> 3) & 3];
    size_t const outStep = steps[(mode >> 5) & 3];
    Result const streamed = decodeStreaming(sctx, data, size, inStep, outStep, limit);
    if (once.ok && (!streamed.ok || streamed.out != once.out)) abort();
    if (streamed.ok && !once.ok && streamed.out.size() < limit) abort();
    if (ddict) VEXA_DDict_free(ddict);
    return 0;
}
