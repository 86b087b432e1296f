// Arbitrary bytes as a compression dictionary, both as they come and behind
// the dictionary magic number (so the entropy section is parsed): digesting
// must either refuse or give a dictionary whose frames the decoder, given
// the same bytes, restores exactly.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "vexa.h"

namespace {

using Bytes = std::vector<unsigned char>;

[[noreturn]] void fail(const char* what, size_t r) {
    fprintf(stderr, "fuzz_dictionary: %s (%s)\n", what, VEXA_isError(r) ? VEXA_errorMessage(r) : "no error");
    abort();
}

// A sample that shares bytes with the dictionary, so matches reach into it.
Bytes sampleFrom(const Bytes& dict, unsigned seed) {
    Bytes s;
    for (size_t i = 0; i < 3000; i++) {
        if (!dict.empty() && (i / 64) % 3 != 0)
            s.push_back(dict[(i * 7 + seed) % dict.size()]);
        else
            s.push_back((unsigned char)(i * 31 + seed));
    }
    return s;
}

void checkDictionary(const Bytes& dict, int level, unsigned seed) {
    VEXA_CDict* const cdict = VEXA_createCDict(dict.data(), dict.size(), level);
    VEXA_CCtx* const cctx = VEXA_createCCtx(VEXA_Allocator{nullptr, nullptr, nullptr});
    if (cctx == nullptr) fail("no context", 0);
    size_t r = VEXA_CCtx_setParameter(cctx, VEXA_c_compressionLevel, level);
    if (VEXA_isError(r)) fail("level refused", r);
    r = VEXA_CCtx_loadDictionary(cctx, dict.data(), dict.size());
    if (VEXA_isError(r)) fail("loadDictionary", r);

    Bytes const sample = sampleFrom(dict, seed);
    Bytes frame(VEXA_maxCompressedSize(sample.size()) + 64);
    VEXA_InBuff in{sample.data(), sample.size(), 0};
    VEXA_OutBuff out{frame.data(), frame.size(), 0};
    r = VEXA_compressStream2(cctx, &out, &in, VEXA_directive_end);
    // The context and the CDict judge a dictionary alike.
    if (VEXA_isError(r) != (cdict == nullptr)) fail("context and CDict disagree", r);
    if (!VEXA_isError(r)) {
        if (r != 0) fail("frame not complete", r);
        VEXA_DDict* const ddict = VEXA_createDDict(dict.data(), dict.size(), VEXA_Allocator{nullptr, nullptr, nullptr});
        if (ddict == nullptr) fail("decoder refuses a dictionary the compressor took", 0);
        VEXA_DCtx* const dctx = VEXA_createDStream();
        Bytes back(sample.size() + 1);
        size_t const d =
            VEXA_decodeFrameAtOnce(dctx, back.data(), back.size(), frame.data(), out.pos, ddict);
        if (VEXA_isError(d)) fail("frame does not decode", d);
        if (d != sample.size() || memcmp(back.data(), sample.data(), d) != 0) fail("frame decodes differently", d);
        VEXA_freeDStream(dctx);
        VEXA_DDict_free(ddict);
    } else if (r != (size_t)-VEXA_error_dictionaryCorrupted && r != (size_t)-VEXA_error_dictionaryWrong &&
               r != (size_t)-VEXA_error_memoryAllocation) {
        fail("unexpected refusal", r);
    }
    VEXA_freeCCtx(cctx);
    VEXA_freeCDict(cdict);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    int const levels[] = {-3, 1, 3};
    int const level = levels[data[0] % 3];
    Bytes const raw(data + 1, data + size);
    checkDictionary(raw, level, data[0]);

    Bytes formatted = {0x37, 0xA4, 0x30, 0xEC, 0x01, 0x02, 0x03, 0x04};
    formatted.insert(formatted.end(), raw.begin(), raw.end());
    checkDictionary(formatted, level, data[0]);
    return 0;
}
