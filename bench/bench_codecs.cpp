// Loads a file, compresses it in memory at the given levels and decompresses
// it, printing ratio and speeds (best of several runs) for vexa and, in the
// same run, for the peers that were found at build time.
//
//   bench_codecs FILE [-r RUNS] [-p PEERS] [vexa levels...]   e.g. bench_codecs data.tar -p lz4,zlib -1 1 3
//
// PEERS: comma-separated peer names (lz4, lz4hc, zlib, libdeflate, brotli,
// xz), or "none"; all peers that were built by default.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "vexa.h"

#ifdef VEXA_BENCH_LZ4
#include <lz4.h>
#include <lz4hc.h>
#endif
#ifdef VEXA_BENCH_ZLIB
#include <zlib.h>
#endif
#ifdef VEXA_BENCH_LIBDEFLATE
#include <libdeflate.h>
#endif
#ifdef VEXA_BENCH_BROTLI
#include <brotli/decode.h>
#include <brotli/encode.h>
#endif
#ifdef VEXA_BENCH_LZMA
#include <lzma.h>
#endif

namespace {

using Buffer = std::vector<unsigned char>;

struct Codec {
    std::string name;
    // Compresses src into dst (sized by the caller); the size or 0 on failure.
    std::function<size_t(const Buffer& src, Buffer& dst)> compress;
    // Decompresses src into dst (dst.size() = original size); the size or 0.
    std::function<size_t(const Buffer& src, size_t srcSize, Buffer& dst)> decompress;
};

double now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Best time of `runs` runs, each at least 0.2 s worth of repetitions.
template <typename F>
double bestSeconds(int runs, F&& f) {
    double best = 1e30;
    for (int r = 0; r < runs; r++) {
        int reps = 0;
        double const start = now();
        double elapsed;
        do {
            f();
            reps++;
            elapsed = now() - start;
        } while (elapsed < 0.2);
        best = std::min(best, elapsed / reps);
    }
    return best;
}

Codec vexaCodec(int level) {
    Codec c;
    c.name = "vexa " + std::to_string(level);
    c.compress = [level](const Buffer& src, Buffer& dst) -> size_t {
        static VEXA_CCtx* cctx = VEXA_createCCtx(VEXA_Allocator{nullptr, nullptr, nullptr});
        VEXA_CCtx_setParameter(cctx, VEXA_c_compressionLevel, level);
        VEXA_InBuff in = {src.data(), src.size(), 0};
        VEXA_OutBuff out = {dst.data(), dst.size(), 0};
        size_t const r = VEXA_compressStream2(cctx, &out, &in, VEXA_directive_end);
        if (VEXA_isError(r) || r != 0) {
            fprintf(stderr, "vexa: %s\n", VEXA_errorMessage(r));
            return 0;
        }
        return out.pos;
    };
    c.decompress = [](const Buffer& src, size_t srcSize, Buffer& dst) -> size_t {
        static VEXA_DCtx* dctx = VEXA_createDStream();
        size_t const r = VEXA_decodeFrameAtOnce(dctx, dst.data(), dst.size(), src.data(), srcSize, nullptr);
        return VEXA_isError(r) ? 0 : r;
    };
    return c;
}

std::vector<Codec> peerCodecs() {
    std::vector<Codec> peers;
#ifdef VEXA_BENCH_LZ4
    peers.push_back({"lz4 1", [](const Buffer& s, Buffer& d) -> size_t {
                         return (size_t)LZ4_compress_default((const char*)s.data(), (char*)d.data(), (int)s.size(),
                                                             (int)d.size());
                     },
                     [](const Buffer& s, size_t n, Buffer& d) -> size_t {
                         int const r = LZ4_decompress_safe((const char*)s.data(), (char*)d.data(), (int)n, (int)d.size());
                         return r < 0 ? 0 : (size_t)r;
                     }});
    peers.push_back({"lz4hc 9", [](const Buffer& s, Buffer& d) -> size_t {
                         return (size_t)LZ4_compress_HC((const char*)s.data(), (char*)d.data(), (int)s.size(),
                                                        (int)d.size(), 9);
                     },
                     [](const Buffer& s, size_t n, Buffer& d) -> size_t {
                         int const r = LZ4_decompress_safe((const char*)s.data(), (char*)d.data(), (int)n, (int)d.size());
                         return r < 0 ? 0 : (size_t)r;
                     }});
#endif
#ifdef VEXA_BENCH_ZLIB
    for (int level : {1, 6}) {
        peers.push_back({"zlib " + std::to_string(level),
                         [level](const Buffer& s, Buffer& d) -> size_t {
                             uLongf n = d.size();
                             return compress2(d.data(), &n, s.data(), s.size(), level) == Z_OK ? n : 0;
                         },
                         [](const Buffer& s, size_t n, Buffer& d) -> size_t {
                             uLongf out = d.size();
                             return uncompress(d.data(), &out, s.data(), n) == Z_OK ? out : 0;
                         }});
    }
#endif
#ifdef VEXA_BENCH_LIBDEFLATE
    for (int level : {1, 6}) {
        peers.push_back({"libdeflate " + std::to_string(level),
                         [level](const Buffer& s, Buffer& d) -> size_t {
                             libdeflate_compressor* c = libdeflate_alloc_compressor(level);
                             size_t const r = libdeflate_deflate_compress(c, s.data(), s.size(), d.data(), d.size());
                             libdeflate_free_compressor(c);
                             return r;
                         },
                         [](const Buffer& s, size_t n, Buffer& d) -> size_t {
                             static libdeflate_decompressor* dd = libdeflate_alloc_decompressor();
                             size_t out = 0;
                             return libdeflate_deflate_decompress(dd, s.data(), n, d.data(), d.size(), &out) ==
                                            LIBDEFLATE_SUCCESS
                                        ? out
                                        : 0;
                         }});
    }
#endif
#ifdef VEXA_BENCH_BROTLI
    for (int quality : {1, 5}) {
        peers.push_back({"brotli " + std::to_string(quality),
                         [quality](const Buffer& s, Buffer& d) -> size_t {
                             size_t n = d.size();
                             return BrotliEncoderCompress(quality, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, s.size(),
                                                          s.data(), &n, d.data())
                                        ? n
                                        : 0;
                         },
                         [](const Buffer& s, size_t n, Buffer& d) -> size_t {
                             size_t out = d.size();
                             return BrotliDecoderDecompress(n, s.data(), &out, d.data()) == BROTLI_DECODER_RESULT_SUCCESS
                                        ? out
                                        : 0;
                         }});
    }
#endif
#ifdef VEXA_BENCH_LZMA
    peers.push_back({"xz 1", [](const Buffer& s, Buffer& d) -> size_t {
                         size_t pos = 0;
                         return lzma_easy_buffer_encode(1, LZMA_CHECK_NONE, nullptr, s.data(), s.size(), d.data(), &pos,
                                                        d.size()) == LZMA_OK
                                    ? pos
                                    : 0;
                     },
                     [](const Buffer& s, size_t n, Buffer& d) -> size_t {
                         uint64_t memlimit = UINT64_MAX;
                         size_t inPos = 0, outPos = 0;
                         return lzma_stream_buffer_decode(&memlimit, 0, nullptr, s.data(), &inPos, n, d.data(), &outPos,
                                                          d.size()) == LZMA_OK
                                    ? outPos
                                    : 0;
                     }});
#endif
    return peers;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: %s FILE [-r RUNS] [-p PEERS] [vexa levels...]\n", argv[0]);
        return 1;
    }
    FILE* f = fopen(argv[1], "rb");
    if (!f) {
        perror(argv[1]);
        return 1;
    }
    Buffer src;
    {
        unsigned char chunk[1 << 16];
        size_t n;
        while ((n = fread(chunk, 1, sizeof chunk, f)) > 0) src.insert(src.end(), chunk, chunk + n);
        fclose(f);
    }
    int runs = 3;
    std::vector<int> levels;
    std::string peerList;  // empty: every peer
    for (int i = 2; i < argc; i++) {
        if (!strcmp(argv[i], "-r") && i + 1 < argc) {
            runs = atoi(argv[++i]);
            continue;
        }
        if (!strcmp(argv[i], "-p") && i + 1 < argc) {
            peerList = std::string(",").append(argv[++i]).append(",");
            continue;
        }
        levels.push_back(atoi(argv[i]));
    }
    if (levels.empty()) levels = {-5, -1, 1, 2, 3};

    std::vector<Codec> codecs;
    for (int l : levels) codecs.push_back(vexaCodec(l));
    for (Codec& p : peerCodecs()) {
        std::string const family = p.name.substr(0, p.name.find(' '));
        std::string const key = std::string(",").append(family).append(",");
        if (peerList.empty() || peerList.find(key) != std::string::npos) codecs.push_back(std::move(p));
    }

    printf("%s: %zu bytes, best of %d runs\n", argv[1], src.size(), runs);
    printf("%-14s %12s %8s %12s %12s\n", "codec", "compressed", "ratio", "comp MB/s", "decomp MB/s");
    Buffer comp(src.size() + src.size() / 2 + (1 << 20));
    Buffer back(src.size());
    for (Codec& c : codecs) {
        size_t cSize = c.compress(src, comp);
        if (cSize == 0 && !src.empty()) {
            printf("%-14s failed to compress\n", c.name.c_str());
            continue;
        }
        double const ct = bestSeconds(runs, [&] { cSize = c.compress(src, comp); });
        size_t const dSize = c.decompress(comp, cSize, back);
        if (dSize != src.size() || memcmp(back.data(), src.data(), src.size()) != 0) {
            printf("%-14s ROUND TRIP FAILED\n", c.name.c_str());
            continue;
        }
        double const dt = bestSeconds(runs, [&] { c.decompress(comp, cSize, back); });
        double const mb = (double)src.size() / 1e6;
        printf("%-14s %12zu %8.3f %12.1f %12.1f\n", c.name.c_str(), cSize, (double)src.size() / (double)cSize, mb / ct,
               mb / dt);
    }
    return 0;
}
