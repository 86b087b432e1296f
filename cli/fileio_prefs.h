// The file driver's foundations: the preference record main fills from the
// command line, the per-run counters, the driver's display settings with its
// two message primitives (fatal error, paced progress line), and every exit
// code the driver ends the process with.
#pragma once

#include <cstddef>
#include <cstdio>

#include "cli/timefn.h"
#include "format/common.h"
#include "vexa.h"

// ---------------------------------------------------------------------------
// Constants

#define FIO_PARAM_UNSET 9999
// Largest dictionary file outside patch-from mode (32 MiB).
#define FIO_DICT_SIZE_MAX 33554432u
// Largest size patch-from mode handles (2 GiB; exactly 2 GiB passes).
#define FIO_PATCH_FROM_SIZE_MAX 2147483648ull
// Window log of adaptive compression when nothing else chose one.
#define FIO_ADAPT_WINDOWLOG_DEFAULT 23
// Progress lines are refreshed at most this often (microseconds).
#define FIO_PROGRESS_REFRESH_US 166666
// Resource buffer sizes: compression reads 128 KiB and writes room for one
// compressed block, its 3-byte header and a 4-byte checksum; decompression
// reads one largest block with its header and writes 128 KiB.
#define FIO_CSRC_BUFFER_SIZE 131072u
#define FIO_CDST_BUFFER_SIZE 131591u
#define FIO_DSRC_BUFFER_SIZE 131075u
#define FIO_DDST_BUFFER_SIZE 131072u

// Every fatal exit code of the file driver.  Several conditions share a code.
enum FIO_ExitCode {
    FIO_EXIT_SINGLE_THREAD_MODE = 1,   // --adapt / --rsyncable without workers
    FIO_EXIT_REMOVE_SOURCE = 1,        // --rm could not remove a compressed source
    FIO_EXIT_INTERRUPTED = 2,          // interrupt while writing an output file
    FIO_EXIT_LIBRARY_CALL = 11,        // a checked library call failed
    FIO_EXIT_OPEN_SHARED_DDST = 19,    // shared decompression output cannot be opened
    FIO_EXIT_FOREIGN_FORMAT = 20,      // output format other than Vexaform
    FIO_EXIT_PREFS_ALLOC = 21,         // FIO_createPrefs / FIO_createCtx
    FIO_EXIT_WRITE_COMPRESSED = 25,
    FIO_EXIT_READ_SOURCE = 26,
    FIO_EXIT_INCOMPLETE_READ = 27,
    FIO_EXIT_CLOSE_SHARED_CDST = 29,
    FIO_EXIT_CCTX_CREATE = 30,
    FIO_EXIT_OUT_DIR_NAME = 30,
    FIO_EXIT_CNAME_BUFFER = 30,
    FIO_EXIT_CBUFFERS_ALLOC = 31,
    FIO_EXIT_DICT_STAT = 31,
    FIO_EXIT_DICT_BUFFER_MISSING = 32,
    FIO_EXIT_DICT_NOT_REGULAR = 32,
    FIO_EXIT_DICT_OPEN = 33,
    FIO_EXIT_DICT_TOO_LARGE = 34,
    FIO_EXIT_DICT_ALLOC = 34,
    FIO_EXIT_DICT_READ = 35,
    FIO_EXIT_PATCH_FROM_SIZE = 42,
    FIO_EXIT_DSTREAM_CREATE = 60,
    FIO_EXIT_DBUFFERS_ALLOC = 61,
    FIO_EXIT_SPARSE_FINAL = 69,
    FIO_EXIT_WRITE_DECODED = 70,
    FIO_EXIT_CLOSE_SHARED_DDST = 72,
    FIO_EXIT_DNAME_BUFFER = 74,
    FIO_EXIT_SPARSE_GIB_SKIP = 91,
    FIO_EXIT_SPARSE_SKIP = 92,
    FIO_EXIT_SPARSE_WRITE_WORDS = 93,
    FIO_EXIT_SPARSE_WRITE_TAIL = 95
};

// ---------------------------------------------------------------------------
// Records

enum FIO_CompressionType {
    FIO_vexaCompression = 0,  // the only format built in
    FIO_gzipCompression = 1,
    FIO_xzCompression = 2,
    FIO_lzmaCompression = 3,
    FIO_lz4Compression = 4
};

enum FIO_SparseMode {
    FIO_sparse_off = 0,
    FIO_sparse_auto = 1,    // on for files, off once the output is standard output
    FIO_sparse_forced = 2
};

enum FIO_ProgressSetting { FIO_ps_auto = 0, FIO_ps_never = 1, FIO_ps_always = 2 };

// Filled by main from the command line; the driver itself writes only
// ldmFlag and memLimit (patch-from rules) and sparseFileSupport (standard
// output turns automatic sparse mode off).
struct FIO_Prefs {
    int compressionType;          // FIO_CompressionType
    unsigned sparseFileSupport;   // FIO_SparseMode
    int dictIDFlag;
    int checksumFlag;             // 0 none/ignored, 1 default, 2 --check
    int blockSize;                // job size, 0 automatic
    int overlapLog;               // FIO_PARAM_UNSET when not given
    unsigned adaptiveMode;
    unsigned useRowMatchFinder;   // VEXA_AutoSwitch, passed unchanged to the engine
    int rsyncable;
    int minAdaptLevel;
    int maxAdaptLevel;
    int ldmFlag;
    int ldmHashLog;
    int ldmMinMatch;
    int ldmBucketSizeLog;         // FIO_PARAM_UNSET when not given
    int ldmHashRateLog;           // FIO_PARAM_UNSET when not given
    size_t streamSrcSize;         // declared size of a source of unknown size; 0 none
    size_t targetCBlockSize;
    int srcSizeHint;              // clamped to 2147483647
    int testMode;
    int literalCompressionMode;   // 0 automatic, 1 Huffman, 2 raw
    unsigned removeSrcFile;
    unsigned overwrite;
    u32 memLimit;                 // largest window a decoder accepts, bytes
    int nbWorkers;                // 0 single-threaded
    int excludeCompressedFiles;
    int patchFromMode;
    int contentSize;
    int allowBlockDevices;        // stored only; no driver operation reads it
};

// Counters of one run.
struct FIO_Ctx {
    int nbFilesTotal;
    int hasStdinInput;
    int hasStdoutOutput;
    int currFileIdx;
    int nbFilesProcessed;
    size_t totalBytesInput;
    size_t totalBytesOutput;
};

// The driver's own display settings: level 2 until main copies its level in
// (on the compress / decompress / test road only), progress automatic.
struct FIO_DisplayPrefs {
    int displayLevel;
    FIO_ProgressSetting progressSetting;
};
extern FIO_DisplayPrefs g_display_prefs;

// Monotonic time of the last progress refresh; zero at start, so the first
// opportunity to show progress comes at once.  Shared by compression and
// decompression progress.
extern UTIL_time_t g_progressRefreshTime;

// ---------------------------------------------------------------------------
// Creation (allocation failure: fatal FIO_EXIT_PREFS_ALLOC)

FIO_Prefs* FIO_createPrefs(void);
void FIO_freePrefs(FIO_Prefs* prefs);
FIO_Ctx* FIO_createCtx(void);
void FIO_freeCtx(FIO_Ctx* ctx);

// ---------------------------------------------------------------------------
// Setters: each stores its value, except as noted.  main stores nbWorkers
// before the setters that test it.

void FIO_setCompressionType(FIO_Prefs* prefs, FIO_CompressionType compressionType);
void FIO_setSparseFileSupport(FIO_Prefs* prefs, unsigned sparse);  // FIO_SparseMode
void FIO_setDictIDFlag(FIO_Prefs* prefs, int dictIDFlag);
void FIO_setChecksumFlag(FIO_Prefs* prefs, int checksumFlag);
// Nonzero without workers: warning at level 2, stored anyway.
void FIO_setBlockSize(FIO_Prefs* prefs, int blockSize);
// Nonzero without workers: warning at level 2, stored anyway.
void FIO_setOverlapLog(FIO_Prefs* prefs, int overlapLog);
// Nonzero without workers: fatal FIO_EXIT_SINGLE_THREAD_MODE.
void FIO_setAdaptiveMode(FIO_Prefs* prefs, unsigned adapt);
void FIO_setUseRowMatchFinder(FIO_Prefs* prefs, unsigned useRowMatchFinder);
// 1 without workers: fatal FIO_EXIT_SINGLE_THREAD_MODE.
void FIO_setRsyncable(FIO_Prefs* prefs, int rsyncable);
void FIO_setMinAdaptLevel(FIO_Prefs* prefs, int minCLevel);
void FIO_setMaxAdaptLevel(FIO_Prefs* prefs, int maxCLevel);
void FIO_setLdmFlag(FIO_Prefs* prefs, int ldmFlag);
void FIO_setLdmHashLog(FIO_Prefs* prefs, int ldmHashLog);
void FIO_setLdmMinMatch(FIO_Prefs* prefs, int ldmMinMatch);
void FIO_setLdmBucketSizeLog(FIO_Prefs* prefs, int ldmBucketSizeLog);
void FIO_setLdmHashRateLog(FIO_Prefs* prefs, int ldmHashRateLog);
void FIO_setStreamSrcSize(FIO_Prefs* prefs, size_t streamSrcSize);
void FIO_setTargetCBlockSize(FIO_Prefs* prefs, size_t targetCBlockSize);
// Stored clamped to 2147483647.
void FIO_setSrcSizeHint(FIO_Prefs* prefs, size_t srcSizeHint);
void FIO_setTestMode(FIO_Prefs* prefs, int testMode);
void FIO_setLiteralCompressionMode(FIO_Prefs* prefs, int mode);
void FIO_setRemoveSrcFile(FIO_Prefs* prefs, unsigned flag);
void FIO_setOverwrite(FIO_Prefs* prefs, unsigned flag);
void FIO_setMemLimit(FIO_Prefs* prefs, u32 memLimit);
void FIO_setNbWorkers(FIO_Prefs* prefs, int nbWorkers);
void FIO_setExcludeCompressedFiles(FIO_Prefs* prefs, int flag);
void FIO_setPatchFromMode(FIO_Prefs* prefs, int flag);
void FIO_setContentSize(FIO_Prefs* prefs, int flag);
void FIO_setAllowBlockDevices(FIO_Prefs* prefs, int flag);

void FIO_setNbFilesTotal(FIO_Ctx* ctx, int nbFiles);
void FIO_setHasStdinInput(FIO_Ctx* ctx, int value);
void FIO_setHasStdoutOutput(FIO_Ctx* ctx, int value);

void FIO_setDisplayLevel(int displayLevel);
void FIO_setProgressSetting(FIO_ProgressSetting setting);

// ---------------------------------------------------------------------------
// Messages

#define FIO_DISPLAY(...) fprintf(stderr, __VA_ARGS__)
#define FIO_DISPLAYLEVEL(l, ...)                                   \
    do {                                                           \
        if (g_display_prefs.displayLevel >= (l)) FIO_DISPLAY(__VA_ARGS__); \
    } while (0)

// Fatal form: "vexa: " (level 1), "Error defined at <file>, line <n> : \n"
// (level 5), "error <code> : " + message + " \n" (level 1), then exit(code).
// Silent at level 0.  Use through FIO_fatalError so the location is the
// caller's.
[[noreturn]] void FIO_fatalErrorAt(const char* file, int line, int code, const char* format, ...)
    __attribute__((format(printf, 4, 5)));
#define FIO_fatalError(code, ...) FIO_fatalErrorAt(__FILE__, __LINE__, (code), __VA_ARGS__)

// A library call whose error result ends the run: the call's text at level 5,
// then the fatal form with code 11 and the library's message.
#define FIO_checkCall(call)                                                            \
    do {                                                                               \
        size_t const fio_check_result_ = (call);                                       \
        if (VEXA_isError(fio_check_result_)) {                                         \
            FIO_DISPLAYLEVEL(5, "%s \n", #call);                                       \
            FIO_fatalError(FIO_EXIT_LIBRARY_CALL, "%s", VEXA_errorMessage(fio_check_result_)); \
        }                                                                              \
    } while (0)

// Paced progress print (decompression's progress line): shown when the
// level reaches l and progress is not switched off, and either more than
// FIO_PROGRESS_REFRESH_US have passed since the last refresh or the level is
// 4 or more (then standard error is flushed too).
void FIO_displayUpdate(int l, const char* format, ...) __attribute__((format(printf, 2, 3)));

// A progress line stays on standard error until it is erased.  Call with
// always set where level 2 and above always erased (before a result line):
// the line is erased there at level 2 and above, and below that only when
// one was shown (--progress).  Without it, only a line that was shown is
// erased (before a message).
void FIO_eraseProgressLine(int always);
// Records that a progress line is now shown.
void FIO_markProgressShown(void);

// Compression keeps the pacing at every level, so its progress step asks
// this instead: more than FIO_PROGRESS_REFRESH_US since the last refresh.
bool FIO_progressRefreshDue(void);
// Records now as the last refresh.
void FIO_markProgressRefresh(void);

// The clock the pacing reads (UTIL_getTime by default); tests put a
// hand-driven clock here.  nullptr restores the default.
typedef UTIL_time_t (*FIO_ClockFn)(void);
void FIO_setProgressClock(FIO_ClockFn clock);
