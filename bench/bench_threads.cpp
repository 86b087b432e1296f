// Compression speed by worker count: the library in memory and the tool file
// to file, at the given levels, beside xz with 8 threads and lz4 on the same
// input. Wall-clock time, best of several runs, with the processor time of
// that run (all threads: what the workers spent, waiting excluded, so that
// a shortfall in scaling shows whether the work grew or the threads waited);
// the tool's lines add its peak resident memory.
//
// With -l WLOG, long-distance matching with a window of 2^WLOG (the tool's
// --long=WLOG).
//
//   bench_threads FILE [-w 1,2,4,8] [-r RUNS] [-x TOOL] [-l WLOG] [-t] [levels...]   e.g. bench_threads big.tar -x build/vexa 1 3
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/bench_files.h"
#include "vexa.h"

#ifdef VEXA_BENCH_LZ4
#include <lz4.h>
#endif
#ifdef VEXA_BENCH_LZMA
#include <lzma.h>
#endif

namespace {

using Buffer = std::vector<unsigned char>;

double now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

double seconds(const timeval& t) { return (double)t.tv_sec + (double)t.tv_usec / 1e6; }

// User and system time together, so time spent in the kernel on behalf of the process counts too.
double processorSeconds(const rusage& u) { return seconds(u.ru_utime) + seconds(u.ru_stime); }

// Covers all threads of this process, including those that have ended, but not child processes.
// The tool's time therefore has to come from runTool.
double ownProcessorSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return processorSeconds(u);
}

// Both figures belong to the same run, so they can be set against each other: 8 s of processor
// time in 2 s of wall time means about four threads were busy.
struct Timing {
    double wall;  // negative: a run failed
    double processor;
};

// The best wall-clock run; f returns false on failure, and the processor
// time of a run when it measures it itself (else 0: this process's).
template <typename F>
Timing bestRun(int runs, F&& f) {
    Timing best{1e30, 0};
    for (int r = 0; r < runs; r++) {
        double const start = now();
        double const cpuStart = ownProcessorSeconds();
        double cpu = 0;
        // One failed run discards the earlier good ones, and callers recognise it by the negative
        // wall time.
        if (!f(&cpu)) return {-1, 0};
        double const wall = now() - start;
        // Still 0 when f did not measure for itself, as with the in-memory codecs; the difference
        // for this process is used then.
        if (cpu == 0) cpu = ownProcessorSeconds() - cpuStart;
        if (wall < best.wall) best = {wall, cpu};
    }
    return best;
}

// The tool's way: 128 KiB in per call, a bounded output buffer drained after each.
size_t vexaCompress(const Buffer& src, Buffer& dst, int level, int workers, int longWindowLog) {
    // A new context for each call, so creating and freeing it is part of the measured time.
    VEXA_CCtx* const cctx = VEXA_createCCtx(VEXA_Allocator{nullptr, nullptr, nullptr});
    VEXA_CCtx_setParameter(cctx, VEXA_c_compressionLevel, level);
    if (longWindowLog) {
        VEXA_CCtx_setParameter(cctx, VEXA_c_enableLongDistanceMatching, 1);
        VEXA_CCtx_setParameter(cctx, VEXA_c_windowLog, longWindowLog);
    }
    VEXA_CCtx_setParameter(cctx, VEXA_c_checksumFlag, 1);
    VEXA_CCtx_setParameter(cctx, VEXA_c_nbWorkers, workers);
    // The data arrives in pieces, so the total length has to be announced before the first one.
    VEXA_CCtx_setPledgedSrcSize(cctx, src.size());
    size_t inPos = 0, outPos = 0;
    size_t remaining = 1;
    while (remaining != 0) {
        // An input of 300,000 bytes goes in as 131072, 131072 and 37856.
        size_t const piece = std::min<size_t>(131072, src.size() - inPos);
        // The end directive travels with the piece that reaches the end of the input. An empty
        // input sends it at once with a piece of length 0.
        VEXA_Directive const d = inPos + piece == src.size() ? VEXA_directive_end : VEXA_directive_continue;
        VEXA_InBuff in = {src.data() + inPos, piece, 0};
        // One piece can take several calls, since the output of each is bounded. The loop goes on
        // until the piece is consumed and, for the last one, until nothing is left to flush.
        do {
            // A fresh window onto dst at the current position, never reaching past its end;
            // out.pos therefore counts only what this call wrote.
            VEXA_OutBuff out = {dst.data() + outPos, std::min<size_t>(131591, dst.size() - outPos), 0};
            remaining = VEXA_compressStream2(cctx, &out, &in, d);
            if (VEXA_isError(remaining)) {
                fprintf(stderr, "vexa: %s\n", VEXA_errorMessage(remaining));
                VEXA_freeCCtx(cctx);
                // No complete frame has size 0, so the caller can take 0 as failure.
                return 0;
            }
            outPos += out.pos;
        } while (in.pos < in.size || (d == VEXA_directive_end && remaining != 0));
        inPos += piece;
    }
    VEXA_freeCCtx(cctx);
    return outPos;
}

// Checks a result outside the timed part. The frame's length is passed separately because the
// buffer holding it is larger.
bool vexaDecodes(const Buffer& frame, size_t frameSize, const Buffer& src) {
    VEXA_DCtx* const dctx = VEXA_createDStream();
    Buffer back(src.size());
    size_t const r = VEXA_decodeFrameAtOnce(dctx, back.data(), back.size(), frame.data(), frameSize, nullptr);
    VEXA_freeDStream(dctx);
    return r == src.size() && back == src;
}

// Runs the tool on the file; its peak resident memory in KiB, or -1. Its
// processor time goes to *cpu.
long runTool(const std::string& tool, const std::vector<std::string>& args, double* cpu) {
    pid_t const pid = fork();
    if (pid == 0) {
        std::vector<char*> argv;
        argv.push_back((char*)tool.c_str());
        for (const std::string& a : args) argv.push_back((char*)a.c_str());
        // execv needs a null pointer to end the list. The strings pointed to live on in the
        // child's copy of memory until the new program takes over.
        argv.push_back(nullptr);
        // Does not search PATH, so the tool must be given as a path, such as build/vexa.
        execv(tool.c_str(), argv.data());
        // Reached only if execv fails. _exit leaves the inherited stdio buffers alone; a normal
        // exit would print the parent's pending text a second time. The parent sees the code 127
        // and reports a failed run.
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    // wait4 yields the usage of this one child, not a sum over all children. Death by a signal
    // counts as failure just like a nonzero exit code.
    if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
    *cpu = processorSeconds(usage);
    // Linux gives this value in KiB, the unit that Line expects.
    return usage.ru_maxrss;
}

std::vector<int> parseList(const char* s) {
    std::vector<int> out;
    // For "1,2,4" strtol stops at each comma and the scan resumes behind it, which gives 1, 2 and
    // 4. An empty string gives an empty list.
    for (const char* p = s; *p;) {
        char* end = nullptr;
        out.push_back((int)strtol(p, &end, 10));
        if (end == p) break;
        p = *end == ',' ? end + 1 : end;
    }
    return out;
}

struct Line {
    std::string name;
    size_t compressed;
    Timing time;
    long maxRssKiB;  // -1: not measured
};

void print(const Line& l, size_t srcSize, double baseSeconds, bool tsv) {
    double const mbs = (double)srcSize / 1e6 / l.time.wall;
    double const ratio = (double)srcSize / (double)l.compressed;
    // With 8 s for one worker and 2.5 s for this line, the speedup is 3.20.
    double const speedup = baseSeconds > 0 ? baseSeconds / l.time.wall : 0;
    if (tsv) {
        printf("%s\t%zu\t%zu\t%.1f\t%.2f\t%ld\t%.3f\n", l.name.c_str(), srcSize, l.compressed, mbs, speedup,
               l.maxRssKiB, l.time.processor);
    } else {
        char rss[32] = "-", up[32] = "-";
        if (l.maxRssKiB >= 0) snprintf(rss, sizeof rss, "%.0f", (double)l.maxRssKiB / 1024);
        if (speedup > 0) snprintf(up, sizeof up, "%.2fx", speedup);
        printf("%-22s %12zu %7.3f %10.1f %8s %9.2f %9s\n", l.name.c_str(), l.compressed, ratio, mbs, up,
               l.time.processor, rss);
    }
    fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: %s FILE [-w WORKERS] [-r RUNS] [-x TOOL] [-l WLOG] [-t] [levels...]\n", argv[0]);
        return 1;
    }
    const char* const file = argv[1];
    std::vector<int> workers = {1, 2, 4, 8};
    std::vector<int> levels;
    int runs = 2;
    int longWindowLog = 0;
    std::string tool;
    bool tsv = false;
    for (int i = 2; i < argc; i++) {
        bool const hasArg = i + 1 < argc;
        if (!strcmp(argv[i], "-w") && hasArg)
            workers = parseList(argv[++i]);
        else if (!strcmp(argv[i], "-r") && hasArg)
            runs = atoi(argv[++i]);
        else if (!strcmp(argv[i], "-x") && hasArg)
            tool = argv[++i];
        else if (!strcmp(argv[i], "-l") && hasArg)
            longWindowLog = atoi(argv[++i]);
        else if (!strcmp(argv[i], "-t"))
            tsv = true;
        else
            levels.push_back(atoi(argv[i]));
    }
    if (levels.empty()) levels = {1, 3};
    // Written next to the input, so that directory must be writable and have room for the
    // compressed file. It is removed after each level.
    std::string const out = std::string(file) + ".bench.vxa";
    FILE* const probe = fopen(file, "rb");
    if (!probe) {
        perror(file);
        return 1;
    }
    // Finds the size by seeking rather than loading the file, which keeps this process small for
    // the tool runs below.
    fseek(probe, 0, SEEK_END);
    size_t const fileSize = (size_t)ftell(probe);
    fclose(probe);

    if (!tsv) {
        printf("%s: %zu bytes, best of %d runs, wall clock", file, fileSize, runs);
        if (longWindowLog) printf(", long-distance matching with a window of 2^%d", longWindowLog);
        printf("\n");
        printf("%-22s %12s %7s %10s %8s %9s %9s\n", "codec", "compressed", "ratio", "MB/s", "vs 1", "cpu s",
               "RSS MiB");
    }
    // The tool runs first, while this process is small: a child's peak
    // memory counts what it inherited before its exec.
    for (int level : tool.empty() ? std::vector<int>{} : levels) {
        // Starts afresh for each level and is set by the run with one worker. Counts listed before
        // 1, or a list without 1, get no speedup figure.
        double toolBase = 0;
        for (int w : workers) {
            long rss = -1;
            std::vector<std::string> args = {"-q", "-f", "-" + std::to_string(level), "-T" + std::to_string(w),
                                             file, "-o", out};
            if (longWindowLog) args.push_back("--long=" + std::to_string(longWindowLog));
            // The lambda stores the peak memory in rss as a side effect, while its result only
            // says whether the run worked; a negative peak is the sign of failure.
            Timing const t = bestRun(runs, [&](double* cpu) { return (rss = runTool(tool, args, cpu)) >= 0; });
            if (t.wall < 0) {
                printf("vexa %d -T%d tool: FAILED\n", level, w);
                continue;
            }
            if (w == 1) toolBase = t.wall;
            FILE* const f = fopen(out.c_str(), "rb");
            size_t cSize = 0;
            if (f) {
                fseek(f, 0, SEEK_END);
                cSize = (size_t)ftell(f);
                fclose(f);
            }
            print({"vexa " + std::to_string(level) + " -T" + std::to_string(w) + " tool", cSize, t, rss}, fileSize,
                  toolBase, tsv);
        }
        remove(out.c_str());
    }

    bool ok = false;
    // Loaded only now that the tool runs are over, because of the memory they would have
    // inherited.
    Buffer const src = readFile(file, &ok);
    if (!ok) return 1;
    // One output buffer for all the in-memory codecs below, each overwriting the result of the one
    // before. It must hold the largest possible frame.
    Buffer dst(VEXA_maxCompressedSize(src.size()) + (1 << 20));
    for (int level : levels) {
        double base = 0;
        for (int w : workers) {
            size_t cSize = 0;
            // Leaves the processor time unset, so bestRun takes it from this process, worker
            // threads included.
            Timing const t = bestRun(
                runs, [&](double*) { return (cSize = vexaCompress(src, dst, level, w, longWindowLog)) != 0; });
            // Decodes what the last run left in dst; a frame that does not restore the input gets
            // no speed line.
            if (t.wall < 0 || !vexaDecodes(dst, cSize, src)) {
                printf("vexa %d -T%d: ROUND TRIP FAILED\n", level, w);
                continue;
            }
            if (w == 1) base = t.wall;
            print({"vexa " + std::to_string(level) + " -T" + std::to_string(w) + " lib", cSize, t, -1}, src.size(),
                  base, tsv);
        }
    }
#ifdef VEXA_BENCH_LZMA
    // These presets do not depend on the levels given on the command line.
    for (uint32_t preset : {1u, 6u}) {
        size_t cSize = 0;
        Timing const t = bestRun(runs, [&](double*) {
            lzma_stream strm = LZMA_STREAM_INIT;
            lzma_mt mt{};
            // Fixed at 8, whatever -w says. The fields left at zero mean the default block size
            // and no timeout.
            mt.threads = 8;
            mt.preset = preset;
            mt.check = LZMA_CHECK_CRC32;
            if (lzma_stream_encoder_mt(&strm, &mt) != LZMA_OK) return false;
            strm.next_in = src.data();
            strm.avail_in = src.size();
            strm.next_out = dst.data();
            strm.avail_out = dst.size();
            // All input and output space is offered at once, and without a timeout the call
            // returns only when the stream is complete or cannot go on. Any result other than the
            // end of the stream, such as a full buffer, makes the run fail.
            lzma_ret const r = lzma_code(&strm, LZMA_FINISH);
            cSize = dst.size() - strm.avail_out;
            lzma_end(&strm);
            return r == LZMA_STREAM_END;
        });
        // A failed run prints nothing. The base of 0 leaves the speedup column without a figure,
        // as there is no one-thread xz run to compare with.
        if (t.wall > 0) print({"xz -" + std::to_string(preset) + " -T8", cSize, t, -1}, src.size(), 0, tsv);
    }
#endif
#ifdef VEXA_BENCH_LZ4
    {
        size_t cSize = 0;
        Timing const t = bestRun(runs, [&](double*) {
            int const r = LZ4_compress_default((const char*)src.data(), (char*)dst.data(), (int)src.size(),
                                               (int)dst.size());
            cSize = (size_t)r;
            // LZ4 returns 0 when the block does not fit into dst, which makes the run count as
            // failed.
            return r > 0;
        });
        if (t.wall > 0) print({"lz4 1 (one thread)", cSize, t, -1}, src.size(), 0, tsv);
    }
#endif
    return 0;
}
