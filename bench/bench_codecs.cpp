// Loads a file, compresses it in memory at the given levels and decompresses
// it, printing ratio and speeds (best of several runs) for vexa and, in the
// same run, for the peers that were found at build time.
//
//   bench_codecs FILE [options] [vexa levels...]   e.g. bench_codecs data.tar -p lz4,zlib -1 1 3
//   bench_codecs -d FRAME                          in-memory decoding of a frame file
// Options are listed by usage(); -t prints tab-separated lines for scripts.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "bench/bench_files.h"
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

// One entry of the result table. The callables own copies of their settings, so an entry stays
// valid after the function that built it returns, and main can move it between vectors.
struct Codec {
    // The text before the first space is the family that -p selects by, so "brotli 5 lgwin30"
    // answers to brotli. A new codec must keep that shape.
    std::string name;
    // Compresses src into dst (sized by the caller); the size or 0 on failure.
    std::function<size_t(const Buffer& src, Buffer& dst)> compress;
    // Decompresses src into dst (dst.size() = original size); the size or 0.
    std::function<size_t(const Buffer& src, size_t srcSize, Buffer& dst)> decompress;
};

bool useCpuClock = false;  // -u: the thread's processor time, which a busy machine disturbs less

// Seconds from an arbitrary start, so only differences between two calls mean anything. Both calls
// must use the same clock, which holds because main sets the flag while parsing, before it times
// anything.
double now() {
    if (useCpuClock) {
        timespec ts;
        // Counts the calling thread alone; work done on other threads would not show up here.
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
        return (double)ts.tv_sec + (double)ts.tv_nsec * 1e-9;
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Best time of `runs` runs, each at least 0.2 s worth of repetitions.
template <typename F>
double bestSeconds(int runs, F&& f) {
    // Larger than any real time, so the first run replaces it. With zero runs it is returned as it
    // stands, and the speeds computed from it print as 0.0.
    double best = 1e30;
    for (int r = 0; r < runs; r++) {
        int reps = 0;
        double const start = now();
        double elapsed;
        // Runs f at least once, however slow it is. If f takes 0.03 s, the loop stops after 7
        // calls at about 0.21 s, and the division below gives 0.03 s again; short calls are thus
        // measured over a span far above the clock's resolution.
        do {
            f();
            reps++;
            elapsed = now() - start;
        } while (elapsed < 0.2);
        // Averaged within a run, then the minimum over the runs: other load on the machine can
        // only add time, so the smallest average is the least disturbed.
        best = std::min(best, elapsed / reps);
    }
    return best;
}

// longWindowLog: long-distance matching with that window log, 0 without.
Codec vexaCodec(int level, int checksum, int longWindowLog = 0) {
    Codec c;
    // Gives "vexa 3" or, with a window log of 27, "vexa 3 --long=27", so the two variants of a
    // level can be told apart in the output.
    c.name = "vexa " + std::to_string(level) + (longWindowLog ? " --long=" + std::to_string(longWindowLog) : "");
    // Captured by value, since the lambda outlives this call's parameters.
    c.compress = [level, checksum, longWindowLog](const Buffer& src, Buffer& dst) -> size_t {
        // Being static, it is created on the first call of any vexa codec and then kept. Main
        // makes that first call untimed, so creating the context never counts as compression time.
        static VEXA_CCtx* cctx = VEXA_createCCtx(VEXA_Allocator{nullptr, nullptr, nullptr});
        // One context for every codec of the run: each sets all it uses.
        VEXA_CCtx_setParameter(cctx, VEXA_c_compressionLevel, level);
        VEXA_CCtx_setParameter(cctx, VEXA_c_checksumFlag, checksum);
        // Written even when the value is 0: main places the long-distance variant of one level
        // before the plain variant of the next, which would otherwise inherit its settings from
        // the shared context.
        VEXA_CCtx_setParameter(cctx, VEXA_c_enableLongDistanceMatching, longWindowLog ? 1 : 0);
        VEXA_CCtx_setParameter(cctx, VEXA_c_windowLog, longWindowLog);
        VEXA_InBuff in = {src.data(), src.size(), 0};
        VEXA_OutBuff out = {dst.data(), dst.size(), 0};
        // The whole input goes in with the end directive, so a single call has to produce the
        // complete frame.
        size_t const r = VEXA_compressStream2(cctx, &out, &in, VEXA_directive_end);
        // A result above 0 that is no error means output is still waiting, so dst was too small;
        // the partial frame counts as a failure.
        if (VEXA_isError(r) || r != 0) {
            fprintf(stderr, "vexa: %s\n", VEXA_errorMessage(r));
            return 0;
        }
        return out.pos;
    };
    // Captures nothing, because decoding takes no level or other setting from the command line.
    // That is why main can use any vexa codec to decode a frame file.
    c.decompress = [](const Buffer& src, size_t srcSize, Buffer& dst) -> size_t {
        static VEXA_DCtx* dctx = VEXA_createDStream();
        // Allows windows up to 2 GiB, so frames made with a large -l window log can be decoded.
        // The cast matters: 1 << 31 does not fit an int.
        VEXA_DCtx_setMaxWindowSize(dctx, (size_t)1 << 31);
        size_t const r = VEXA_decodeFrameAtOnce(dctx, dst.data(), dst.size(), src.data(), srcSize, nullptr);
        // Error codes become 0 to follow the convention of Codec; the caller compares the result
        // with the size it expects.
        return VEXA_isError(r) ? 0 : r;
    };
    return c;
}

// The peers' own levels, by family; -L FAMILY=L1,L2,... replaces a default.
std::map<std::string, std::vector<int>> peerLevels = {
    {"zlib", {1, 6}}, {"libdeflate", {1, 6}}, {"brotli", {1, 5}}, {"xz", {1}}};

// -W: peers with their largest windows (brotli's large-window mode).
bool largeWindows = false;

// Builds the entries for the libraries compiled in, possibly none. It reads peerLevels and
// largeWindows, so main must call it after the options have been parsed.
std::vector<Codec> peerCodecs() {
    std::vector<Codec> peers;
#ifdef VEXA_BENCH_LZ4
    peers.push_back({"lz4 1", [](const Buffer& s, Buffer& d) -> size_t {
                         // LZ4 returns 0 when the result does not fit, which already is this
                         // table's sign of failure.
                         return (size_t)LZ4_compress_default((const char*)s.data(), (char*)d.data(), (int)s.size(),
                                                             (int)d.size());
                     },
                     [](const Buffer& s, size_t n, Buffer& d) -> size_t {
                         int const r = LZ4_decompress_safe((const char*)s.data(), (char*)d.data(), (int)n, (int)d.size());
                         // LZ4 reports malformed input as a negative number, which the cast alone
                         // would turn into a huge size.
                         return r < 0 ? 0 : (size_t)r;
                     }});
    peers.push_back({"lz4hc 9", [](const Buffer& s, Buffer& d) -> size_t {
                         return (size_t)LZ4_compress_HC((const char*)s.data(), (char*)d.data(), (int)s.size(),
                                                        (int)d.size(), 9);
                     },
                     [](const Buffer& s, size_t n, Buffer& d) -> size_t {
                         // The high-compression mode writes the same block format, so the ordinary
                         // LZ4 decoder reads it.
                         int const r = LZ4_decompress_safe((const char*)s.data(), (char*)d.data(), (int)n, (int)d.size());
                         return r < 0 ? 0 : (size_t)r;
                     }});
#endif
#ifdef VEXA_BENCH_ZLIB
    // Each level becomes an entry of its own; the lambda copies the level because the loop
    // variable is gone by the time it runs.
    for (int level : peerLevels["zlib"]) {
        peers.push_back({"zlib " + std::to_string(level),
                         [level](const Buffer& s, Buffer& d) -> size_t {
                             // Holds the room in d before the call and the compressed size after
                             // it, so it must be set anew each time.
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
    for (int level : peerLevels["libdeflate"]) {
        // Raw deflate data without the zlib header and Adler-32 checksum that the zlib entries
        // carry, so the two families do not do quite the same work.
        peers.push_back({"libdeflate " + std::to_string(level),
                         [level](const Buffer& s, Buffer& d) -> size_t {
                             // Allocated and freed in each call, so the timed compression includes
                             // this setup, while the decompressor below is kept between calls.
                             libdeflate_compressor* c = libdeflate_alloc_compressor(level);
                             size_t const r = libdeflate_deflate_compress(c, s.data(), s.size(), d.data(), d.size());
                             libdeflate_free_compressor(c);
                             return r;
                         },
                         [](const Buffer& s, size_t n, Buffer& d) -> size_t {
                             static libdeflate_decompressor* dd = libdeflate_alloc_decompressor();
                             // Passing a place for the actual size lets the decoder accept data
                             // that yields less than d.size(); without it, a shorter result would
                             // be an error.
                             size_t out = 0;
                             return libdeflate_deflate_decompress(dd, s.data(), n, d.data(), d.size(), &out) ==
                                            LIBDEFLATE_SUCCESS
                                        ? out
                                        : 0;
                         }});
    }
#endif
#ifdef VEXA_BENCH_BROTLI
    // With -W these entries replace the standard brotli ones rather than joining them; the loop
    // further down is then given an empty list.
    if (largeWindows) {
        for (int quality : peerLevels["brotli"]) {
            peers.push_back({"brotli " + std::to_string(quality) + " lgwin30",
                             [quality](const Buffer& s, Buffer& d) -> size_t {
                                 BrotliEncoderState* const e = BrotliEncoderCreateInstance(nullptr, nullptr, nullptr);
                                 BrotliEncoderSetParameter(e, BROTLI_PARAM_QUALITY, (uint32_t)quality);
                                 // The standard format stops at a window log of 24, so the 30 set
                                 // next is only valid with this mode on.
                                 BrotliEncoderSetParameter(e, BROTLI_PARAM_LARGE_WINDOW, 1);
                                 BrotliEncoderSetParameter(e, BROTLI_PARAM_LGWIN, 30);
                                 BrotliEncoderSetParameter(e, BROTLI_PARAM_SIZE_HINT, (uint32_t)s.size());
                                 size_t availIn = s.size(), availOut = d.size();
                                 const uint8_t* next = s.data();
                                 uint8_t* out = d.data();
                                 // The call can also succeed with output still pending when d is
                                 // full, so the stream counts as complete only if the encoder says
                                 // it has finished.
                                 bool const ok = BrotliEncoderCompressStream(e, BROTLI_OPERATION_FINISH, &availIn, &next,
                                                                             &availOut, &out, nullptr) &&
                                                 BrotliEncoderIsFinished(e);
                                 BrotliEncoderDestroyInstance(e);
                                 // availOut counts down the free room: with 1000 bytes in d and
                                 // 400 left, the result is 600.
                                 return ok ? d.size() - availOut : 0;
                             },
                             [](const Buffer& s, size_t n, Buffer& d) -> size_t {
                                 BrotliDecoderState* const dec = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
                                 // The decoder rejects large-window streams unless this is set
                                 // before decoding starts.
                                 BrotliDecoderSetParameter(dec, BROTLI_DECODER_PARAM_LARGE_WINDOW, 1);
                                 size_t availIn = n, availOut = d.size();
                                 const uint8_t* next = s.data();
                                 uint8_t* out = d.data();
                                 BrotliDecoderResult const r =
                                     BrotliDecoderDecompressStream(dec, &availIn, &next, &availOut, &out, nullptr);
                                 BrotliDecoderDestroyInstance(dec);
                                 // Running out of input or of room in d ends with a different
                                 // result code, so a truncated or oversized stream counts as
                                 // failed as well.
                                 return r == BROTLI_DECODER_RESULT_SUCCESS ? d.size() - availOut : 0;
                             }});
        }
    }
    for (int quality : largeWindows ? std::vector<int>{} : peerLevels["brotli"]) {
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
    for (int level : peerLevels["xz"]) {
    peers.push_back({"xz " + std::to_string(level), [level](const Buffer& s, Buffer& d) -> size_t {
                         size_t pos = 0;
                         // Without an integrity check, in line with the vexa frames, which have no
                         // checksum by default. pos must start at 0, since the encoder writes from
                         // there and advances it.
                         return lzma_easy_buffer_encode((uint32_t)level, LZMA_CHECK_NONE, nullptr, s.data(), s.size(), d.data(), &pos,
                                                        d.size()) == LZMA_OK
                                    ? pos
                                    : 0;
                     },
                     [](const Buffer& s, size_t n, Buffer& d) -> size_t {
                         // No memory limit, so a stream is never refused for the size of its
                         // dictionary.
                         uint64_t memlimit = UINT64_MAX;
                         size_t inPos = 0, outPos = 0;
                         return lzma_stream_buffer_decode(&memlimit, 0, nullptr, s.data(), &inPos, n, d.data(), &outPos,
                                                          d.size()) == LZMA_OK
                                    ? outPos
                                    : 0;
                     }});
    }
#endif
    return peers;
}


// Prints only; the callers return the failing exit code themselves.
void usage(const char* prog) {
    fprintf(stderr,
            "usage: %s FILE [-r RUNS] [-p PEERS] [-L FAMILY=LEVELS] [-s both|comp|decomp] [-t] [-u] [-k CHECKSUM] [-l WLOG] [-W] [vexa levels...]\n"
            "       %s -d FRAME [-r RUNS] [-t] [-u]   (in-memory decoding of a vexa frame file)\n"
            "  -p PEERS  comma-separated: lz4, lz4hc, zlib, libdeflate, brotli, xz, or none (default: all built)\n"
            "  -L        the peer family's own levels, e.g. -L brotli=3,4,5 (zlib, libdeflate, brotli, xz)\n"
            "  -s        which speeds to time (the round trip is always checked)\n"
            "  -t        tab-separated lines: name, input bytes, compressed bytes, comp MB/s, decomp MB/s\n"
            "  -u        time by the thread's processor clock instead of the wall clock\n"
            "  -k 0|1    vexa frames with or without checksum (default 0)\n"
            "  -l WLOG   each vexa level also with long-distance matching and window log WLOG\n"
            "  -W        peers at their largest windows (brotli's large-window mode)\n",
            prog, prog);
}

}  // namespace

// Parses the options, then follows one of two paths: -d times the decoding of an existing frame
// and returns, otherwise FILE goes through every chosen codec. A codec that fails gets a line
// saying so and the rest still run, with an exit code of 0.
int main(int argc, char** argv) {
    if (argc < 2) {
        usage(argv[0]);
        return 1;
    }
    int runs = 3;
    std::vector<int> levels;
    std::string peerList;  // empty: every peer
    std::string speeds = "both";
    bool tsv = false;
    int checksum = 0;
    int longWindowLog = 0;
    const char* frameFile = nullptr;
    const char* file = nullptr;
    for (int i = 1; i < argc; i++) {
        // An option that lacks its value matches none of the branches that need one. After the
        // first position it falls through to the level parser, which rejects it and prints the
        // usage.
        bool const hasArg = i + 1 < argc;
        if (!strcmp(argv[i], "-r") && hasArg) {
            runs = atoi(argv[++i]);
        } else if (!strcmp(argv[i], "-p") && hasArg) {
            // The commas on both sides let the later search match whole names: ",lz4," is not
            // found in ",lz4hc,".
            peerList = std::string(",").append(argv[++i]).append(",");
        } else if (!strcmp(argv[i], "-L") && hasArg) {
            std::string const arg = argv[++i];
            size_t const eq = arg.find('=');
            // Checked with count first, because indexing the map would silently add an unknown
            // family. lz4 and lz4hc have no entry in it and are refused here.
            if (eq == std::string::npos || !peerLevels.count(arg.substr(0, eq))) {
                usage(argv[0]);
                return 1;
            }
            std::vector<int>& list = peerLevels[arg.substr(0, eq)];
            list.clear();
            // For "brotli=3,4,5" the scan begins at the 3 and adds 3, 4 and 5. Nothing after the
            // equals sign leaves the list empty, and the family then has no entries.
            for (const char* p = arg.c_str() + eq + 1; *p != '\0';) {
                char* end = nullptr;
                list.push_back((int)strtol(p, &end, 10));
                // No digits were read, so p could not advance and the loop would never end.
                if (end == p) {
                    usage(argv[0]);
                    return 1;
                }
                // Steps over one comma. Anything else stays in place for the next round, so the x
                // in "3x" is read as a number there and rejected.
                p = *end == ',' ? end + 1 : end;
            }
        } else if (!strcmp(argv[i], "-s") && hasArg) {
            speeds = argv[++i];
        } else if (!strcmp(argv[i], "-k") && hasArg) {
            checksum = atoi(argv[++i]);
        } else if (!strcmp(argv[i], "-d") && hasArg) {
            frameFile = argv[++i];
        } else if (!strcmp(argv[i], "-t")) {
            tsv = true;
        } else if (!strcmp(argv[i], "-l") && hasArg) {
            longWindowLog = atoi(argv[++i]);
        } else if (!strcmp(argv[i], "-W")) {
            largeWindows = true;
        } else if (!strcmp(argv[i], "-u")) {
            useCpuClock = true;
        } else if (file == nullptr && frameFile == nullptr && i == 1) {
            // Only the first argument can name the file. Later words that are no option have to be
            // levels.
            file = argv[i];
        } else {
            char* end = nullptr;
            long const level = strtol(argv[i], &end, 10);
            // The whole word must be a number. Negative levels such as -5 get here because no
            // option is spelled like them, and a mistyped option ends in the usage text.
            if (end == argv[i] || *end != '\0') {
                usage(argv[0]);
                return 1;
            }
            levels.push_back((int)level);
        }
    }
    bool ok = false;

    if (frameFile != nullptr) {
        Buffer const frame = readFile(frameFile, &ok);
        if (!ok) return 1;
        unsigned long long const size = VEXA_frameContentSize(frame.data(), frame.size());
        // The output buffer is allocated up front from this size, so a frame that does not state
        // it cannot be timed.
        if (size == VEXA_CONTENTSIZE_UNKNOWN || size == VEXA_CONTENTSIZE_ERROR) {
            fprintf(stderr, "%s: the frame does not record its content size\n", frameFile);
            return 1;
        }
        Buffer back(size);
        // Only decompress is used, so the level and the checksum flag given here have no effect.
        Codec const c = vexaCodec(0, 0);
        // An untimed pass first: it checks the decoded length and creates the static decoder,
        // which keeps that cost out of the timing below.
        if (c.decompress(frame, frame.size(), back) != size) {
            fprintf(stderr, "%s: does not decode\n", frameFile);
            return 1;
        }
        double const dt = bestSeconds(runs, [&] { c.decompress(frame, frame.size(), back); });
        // Millions of original bytes, not compressed ones: 200 MB restored in 0.1 s is 2000 MB/s.
        double const mb = (double)size / 1e6;
        if (tsv)
            printf("frame\t%llu\t%zu\t-\t%.1f\n", size, frame.size(), mb / dt);
        else
            printf("%s: %llu bytes from %zu, best of %d runs: %.1f MB/s\n", frameFile, size, frame.size(), runs,
                   mb / dt);
        return 0;
    }
    if (file == nullptr) {
        usage(argv[0]);
        return 1;
    }
    Buffer const src = readFile(file, &ok);
    if (!ok) return 1;
    if (levels.empty()) levels = {-5, -1, 1, 2, 3};
    // Each direction is switched off only by the name of the other, so any other word after -s
    // times both.
    bool const timeComp = speeds != "decomp";
    bool const timeDecomp = speeds != "comp";

    std::vector<Codec> codecs;
    for (int l : levels) {
        codecs.push_back(vexaCodec(l, checksum));
        if (longWindowLog) codecs.push_back(vexaCodec(l, checksum, longWindowLog));
    }
    for (Codec& p : peerCodecs()) {
        // Cuts "lz4hc 9" down to "lz4hc", which is then wrapped in commas to match the form of
        // peerList.
        std::string const family = p.name.substr(0, p.name.find(' '));
        std::string const key = std::string(",").append(family).append(",");
        if (peerList.empty() || peerList.find(key) != std::string::npos) codecs.push_back(std::move(p));
    }

    if (!tsv) {
        printf("%s: %zu bytes, best of %d runs\n", file, src.size(), runs);
        printf("%-14s %12s %8s %12s %12s\n", "codec", "compressed", "ratio", "comp MB/s", "decomp MB/s");
    }
    // Half as much again plus 1 MiB, since incompressible data grows a little and tiny inputs
    // still need room for headers. An input of 100,000,000 bytes gets 151,048,576.
    Buffer comp(src.size() + src.size() / 2 + (1 << 20));
    Buffer back(src.size());
    double const mb = (double)src.size() / 1e6;
    for (Codec& c : codecs) {
        // Untimed, and needed even with -s decomp, which still has to have something to decode. It
        // also creates any static context before the clock runs.
        size_t cSize = c.compress(src, comp);
        // A size of 0 means failure only when there was something to compress.
        if (cSize == 0 && !src.empty()) {
            printf("%-14s failed to compress\n", c.name.c_str());
            continue;
        }
        double const ct = timeComp ? bestSeconds(runs, [&] { cSize = c.compress(src, comp); }) : 0;
        // comp is larger than the data in it, so cSize says where the frame ends. After timed runs
        // this checks the output of the last repetition.
        size_t const dSize = c.decompress(comp, cSize, back);
        if (dSize != src.size() || memcmp(back.data(), src.data(), src.size()) != 0) {
            printf("%-14s ROUND TRIP FAILED\n", c.name.c_str());
            continue;
        }
        double const dt = timeDecomp ? bestSeconds(runs, [&] { c.decompress(comp, cSize, back); }) : 0;
        // The dash stays for a direction that was not timed, so every line has the same number of
        // columns.
        char cs[32] = "-", ds[32] = "-";
        if (timeComp) snprintf(cs, sizeof cs, "%.1f", mb / ct);
        if (timeDecomp) snprintf(ds, sizeof ds, "%.1f", mb / dt);
        if (tsv)
            printf("%s\t%zu\t%zu\t%s\t%s\n", c.name.c_str(), src.size(), cSize, cs, ds);
        else
            printf("%-14s %12zu %8.3f %12s %12s\n", c.name.c_str(), cSize, (double)src.size() / (double)cSize, cs,
                   ds);
        // Shows each line as soon as it is ready, even when the output goes to a pipe or a file.
        fflush(stdout);
    }
    return 0;
}
