// Arbitrary bytes as training samples: the trainers either refuse them with
// an error or write a dictionary that the decoder and the compressor load,
// and a sample compressed with it is restored exactly.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "dictionary/cover.h"
#include "dictionary/fastcover.h"
#include "dictionary/param_search.h"
#include "vexa.h"

namespace {

[[noreturn]] void fail(const char* what, size_t r) {
    fprintf(stderr, "fuzz_train: %s (%s)\n", what, VEXA_isError(r) ? VEXA_errorMessage(r) : "no error");
    abort();
}

void checkDictionary(const std::vector<unsigned char>& dict, const unsigned char* sample, size_t sampleSize) {
    VEXA_DDict* const ddict = VEXA_createDDict(dict.data(), dict.size(), VEXA_Allocator{});
    if (ddict == nullptr) fail("the decoder refuses the dictionary", 0);
    VEXA_DDict_free(ddict);
    VEXA_CCtx* const cctx = VEXA_createCCtx(VEXA_Allocator{});
    size_t r = VEXA_CCtx_loadDictionary(cctx, dict.data(), dict.size());
    if (VEXA_isError(r)) fail("the compressor refuses the dictionary", r);
    std::vector<unsigned char> frame(VEXA_maxCompressedSize(sampleSize) + 64);
    VEXA_OutBuff out{frame.data(), frame.size(), 0};
    VEXA_InBuff in{sample, sampleSize, 0};
    r = VEXA_compressStream2(cctx, &out, &in, VEXA_directive_end);
    // One end call with worst-case room must finish the frame, so anything but 0 fails here: an
    // error code as well as bytes still waiting to be flushed.
    if (r != 0) fail("compression with the dictionary", r);
    VEXA_freeCCtx(cctx);
    VEXA_DCtx* const dctx = VEXA_createDStream();
    r = VEXA_initDStream_usingDict(dctx, dict.data(), dict.size());
    if (VEXA_isError(r)) fail("decoder start with the dictionary", r);
    // The spare byte keeps the buffer non-empty for an empty sample and lets a result that is too
    // long show up in bout.pos.
    std::vector<unsigned char> back(sampleSize + 1);
    VEXA_OutBuff bout{back.data(), back.size(), 0};
    VEXA_InBuff bin{frame.data(), out.pos, 0};
    r = VEXA_decompressStream(dctx, &bout, &bin);
    if (VEXA_isError(r) || bout.pos != sampleSize || memcmp(back.data(), sample, sampleSize) != 0)
        fail("restoring with the dictionary", r);
    VEXA_freeDStream(dctx);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 4) return 0;
    unsigned const sel = data[0];
    unsigned const mode = sel % 3;
    u32 const k = 16 + data[1] % 200;
    u32 const d = (data[2] & 1) ? 8 : 6;
    size_t const capacity = 256 + (size_t)data[3] * 8;
    data += 4;
    size -= 4;
    // Samples: each starts with its length byte (0 to 255), then its bytes.
    std::vector<unsigned char> buffer;
    std::vector<size_t> sizes;
    for (size_t pos = 0; pos < size;) {
        // A length byte that promises more than is left is cut to the remainder: 200 with 10 bytes
        // after it gives a sample of 10. A length byte at the very end gives an empty sample.
        size_t const n = VEXA_MIN((size_t)data[pos], size - pos - 1);
        buffer.insert(buffer.end(), data + pos + 1, data + pos + 1 + n);
        sizes.push_back(n);
        pos += 1 + n;
    }
    buffer.resize(buffer.size() + 32);
    std::vector<unsigned char> dict(capacity);
    u32 const nb = (u32)sizes.size();
    size_t r;
    if (mode == 0) {
        FASTCOVER_Params p{};
        // sel % 3 has picked the trainer, and sel / 3 varies its parameter: sel 33 gives mode 0,
        // 11 % 6 = 5 and f = 17, the top of the range 12 to 17.
        p.k = k, p.d = d, p.f = 12 + sel / 3 % 6;
        r = FASTCOVER_train(dict.data(), capacity, buffer.data(), sizes.data(), nb, p);
    } else if (mode == 1) {
        COVER_Params p{};
        p.k = k, p.d = 1 + sel / 3 % 12;
        p.d = VEXA_MIN(p.d, k);
        r = COVER_train(dict.data(), capacity, buffer.data(), sizes.data(), nb, p);
    } else {
        FASTCOVER_Params p{};
        // d stays 0 here, and the split point runs from 0.5 to 0.9: sel 200 gives mode 2, 66 % 5 =
        // 1 and so 0.6.
        p.k = k, p.f = 14, p.steps = 2, p.nbThreads = 1, p.splitPoint = 0.5 + (sel / 3 % 5) / 10.0;
        r = FASTCOVER_optimizeTrain(dict.data(), capacity, buffer.data(), sizes.data(), nb, &p);
    }
    // A refusal is a valid outcome for arbitrary samples; only a reported success is held to the
    // checks below.
    if (VEXA_isError(r)) return 0;
    if (r > capacity || r < 8) fail("dictionary size out of range", r);
    dict.resize(r);
    // The first sample starts at the buffer's first byte, so its length alone selects it; with no
    // samples an empty input is compressed.
    size_t const sampleSize = nb ? sizes[0] : 0;
    checkDictionary(dict, buffer.data(), sampleSize);
    return 0;
}
