// File-driver preferences, run counters, display settings and the two
// message primitives every other part of the driver reports through.
#include "cli/fileio_prefs.h"

#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <new>

// Shared by the whole driver: level 2 and automatic progress apply until the setters at the end
// change them. FIO_fatalErrorAt and FIO_displayUpdate read it at each call, so a change takes
// effect with the next message.
FIO_DisplayPrefs g_display_prefs = {2, FIO_ps_auto};
// Clock reading at the last progress refresh. FIO_displayUpdate and FIO_markProgressRefresh store
// it, so updates printed through either route share one rate limit.
UTIL_time_t g_progressRefreshTime = UTIL_TIME_INITIALIZER;

namespace {

FIO_ClockFn g_progressClock = UTIL_getTime;
// True while a progress line may still be on the terminal, so that FIO_eraseProgressLine knows
// there is something to blank before other text is written.
bool g_progressLineShown = false;

// The location line names the source relative to the tree ("cli/..."),
// whatever path the compiler was handed.
const char* relativeSourcePath(const char* file) {
    // Keeps the last "cli/" in the path, since a parent directory may carry the same name:
    // "/src/cli/work/cli/fileio_open.cpp" gives "cli/fileio_open.cpp". Without a match the path is
    // returned whole. The result points into file, so nothing has to be freed.
    const char* best = nullptr;
    for (const char* p = std::strstr(file, "cli/"); p != nullptr; p = std::strstr(p + 1, "cli/")) best = p;
    return best ? best : file;
}

}  // namespace

// ---------------------------------------------------------------------------
// Messages

void FIO_fatalErrorAt(const char* file, int line, int code, const char* format, ...) {
    int const level = g_display_prefs.displayLevel;
    // Blanks the progress line first, otherwise the error text would start in the middle of it or
    // leave its tail visible.
    if (level >= 1) FIO_eraseProgressLine(0);
    if (level >= 1) FIO_DISPLAY("vexa: ");
    if (level >= 5) FIO_DISPLAY("Error defined at %s, line %i : \n", relativeSourcePath(file), line);
    if (level >= 1) {
        FIO_DISPLAY("error %i : ", code);
        va_list args;
        va_start(args, format);
        vfprintf(stderr, format, args);
        va_end(args);
        FIO_DISPLAY(" \n");
    }
    // Reached at every level: at level 0 nothing is printed and the exit code alone reports the
    // failure. exit() runs the registered exit handlers and never returns, which is why callers go
    // on without a check of their own after a fatal error.
    exit(code);
}

void FIO_eraseProgressLine(int always) {
    // The empty string padded to 79 columns overwrites the line with spaces, and the second return
    // puts the cursor back at the start. 79 stays one short of an 80-column terminal, so the line
    // does not wrap. A nonzero always blanks even when no line was recorded, but only from level 2
    // up.
    if (g_progressLineShown || (always && g_display_prefs.displayLevel >= 2)) FIO_DISPLAY("\r%79s\r", "");
    g_progressLineShown = false;
}

// For code that prints its progress itself instead of through FIO_displayUpdate; without this call
// a later erase could skip that line.
void FIO_markProgressShown(void) { g_progressLineShown = true; }

void FIO_setProgressClock(FIO_ClockFn clock) { g_progressClock = clock ? clock : UTIL_getTime; }

// Only asks and leaves the stored time alone, so a caller that then prints has to call
// FIO_markProgressRefresh. A span exactly equal to the interval is not yet due, the same boundary
// as in FIO_displayUpdate.
bool FIO_progressRefreshDue(void) {
    return UTIL_getSpanTimeMicro(g_progressRefreshTime, g_progressClock()) > FIO_PROGRESS_REFRESH_US;
}

void FIO_markProgressRefresh(void) { g_progressRefreshTime = g_progressClock(); }

void FIO_displayUpdate(int l, const char* format, ...) {
    int const level = g_display_prefs.displayLevel;
    if (level < l || g_display_prefs.progressSetting == FIO_ps_never) return;
    // Read once, so the time tested against the interval is also the time stored as the new
    // refresh.
    UTIL_time_t const now = g_progressClock();
    // At level 4 and above every update is shown, so verbose logs keep each step.
    if (UTIL_getSpanTimeMicro(g_progressRefreshTime, now) <= FIO_PROGRESS_REFRESH_US && level < 4) return;
    g_progressRefreshTime = now;
    va_list args;
    va_start(args, format);
    vfprintf(stderr, format, args);
    va_end(args);
    g_progressLineShown = true;
    if (level >= 4) fflush(stderr);
}

// ---------------------------------------------------------------------------
// Creation

FIO_Prefs* FIO_createPrefs(void) {
    // The nothrow form returns null instead of throwing, so running out of memory ends in the
    // driver's own message and exit code.
    FIO_Prefs* const prefs = new (std::nothrow) FIO_Prefs();  // zeroed first
    if (prefs == nullptr) FIO_fatalError(FIO_EXIT_PREFS_ALLOC, "Allocation error : not enough memory");

    prefs->compressionType = FIO_vexaCompression;
    prefs->sparseFileSupport = FIO_sparse_auto;
    prefs->dictIDFlag = 1;
    prefs->checksumFlag = 1;
    prefs->blockSize = 0;
    prefs->overlapLog = FIO_PARAM_UNSET;
    prefs->adaptiveMode = 0;
    prefs->rsyncable = 0;
    prefs->minAdaptLevel = -50;
    prefs->maxAdaptLevel = 22;
    prefs->ldmFlag = 0;
    prefs->ldmHashLog = 0;
    prefs->ldmMinMatch = 0;
    prefs->ldmBucketSizeLog = FIO_PARAM_UNSET;
    prefs->ldmHashRateLog = FIO_PARAM_UNSET;
    prefs->streamSrcSize = 0;
    prefs->targetCBlockSize = 0;
    prefs->srcSizeHint = 0;
    prefs->testMode = 0;
    prefs->literalCompressionMode = 0;
    prefs->removeSrcFile = 0;
    prefs->overwrite = 0;
    prefs->memLimit = 0;
    // Starting at 1 keeps the setters that test for 0 workers from warning or failing by default.
    prefs->nbWorkers = 1;
    prefs->excludeCompressedFiles = 0;
    prefs->allowBlockDevices = 0;
    // useRowMatchFinder, patchFromMode and contentSize belong to main, which
    // stores them before any operation reads them; they stay zero till then.
    return prefs;
}

void FIO_freePrefs(FIO_Prefs* prefs) { delete prefs; }

FIO_Ctx* FIO_createCtx(void) {
    FIO_Ctx* const ctx = new (std::nothrow) FIO_Ctx();
    if (ctx == nullptr) FIO_fatalError(FIO_EXIT_PREFS_ALLOC, "Allocation error : not enough memory");
    ctx->nbFilesTotal = 1;
    return ctx;
}

void FIO_freeCtx(FIO_Ctx* ctx) { delete ctx; }

// ---------------------------------------------------------------------------
// Setters

void FIO_setCompressionType(FIO_Prefs* prefs, FIO_CompressionType compressionType) {
    prefs->compressionType = compressionType;
}
void FIO_setSparseFileSupport(FIO_Prefs* prefs, unsigned sparse) { prefs->sparseFileSupport = sparse; }
void FIO_setDictIDFlag(FIO_Prefs* prefs, int dictIDFlag) { prefs->dictIDFlag = dictIDFlag; }
void FIO_setChecksumFlag(FIO_Prefs* prefs, int checksumFlag) { prefs->checksumFlag = checksumFlag; }

// The warning does not reject the value: it is stored either way, and 0 is accepted silently.
void FIO_setBlockSize(FIO_Prefs* prefs, int blockSize) {
    if (blockSize != 0 && prefs->nbWorkers == 0)
        FIO_DISPLAYLEVEL(2, "Setting block size is useless in single-thread mode \n");
    prefs->blockSize = blockSize;
}

void FIO_setOverlapLog(FIO_Prefs* prefs, int overlapLog) {
    if (overlapLog != 0 && prefs->nbWorkers == 0)
        FIO_DISPLAYLEVEL(2, "Setting overlapLog is useless in single-thread mode \n");
    prefs->overlapLog = overlapLog;
}

void FIO_setAdaptiveMode(FIO_Prefs* prefs, unsigned adapt) {
    // Adaptation steers the level of jobs in flight; without workers there are none.
    if (adapt != 0 && prefs->nbWorkers == 0)
        FIO_fatalError(FIO_EXIT_SINGLE_THREAD_MODE, "Adaptive mode is not compatible with single thread mode \n");
    prefs->adaptiveMode = adapt;
}

void FIO_setUseRowMatchFinder(FIO_Prefs* prefs, unsigned useRowMatchFinder) {
    prefs->useRowMatchFinder = useRowMatchFinder;
}

void FIO_setRsyncable(FIO_Prefs* prefs, int rsyncable) {
    if (rsyncable == 1 && prefs->nbWorkers == 0)
        FIO_fatalError(FIO_EXIT_SINGLE_THREAD_MODE, "Rsyncable mode is not compatible with single thread mode \n");
    prefs->rsyncable = rsyncable;
}

void FIO_setMinAdaptLevel(FIO_Prefs* prefs, int minCLevel) { prefs->minAdaptLevel = minCLevel; }
void FIO_setMaxAdaptLevel(FIO_Prefs* prefs, int maxCLevel) { prefs->maxAdaptLevel = maxCLevel; }
void FIO_setLdmFlag(FIO_Prefs* prefs, int ldmFlag) { prefs->ldmFlag = ldmFlag; }
void FIO_setLdmHashLog(FIO_Prefs* prefs, int ldmHashLog) { prefs->ldmHashLog = ldmHashLog; }
void FIO_setLdmMinMatch(FIO_Prefs* prefs, int ldmMinMatch) { prefs->ldmMinMatch = ldmMinMatch; }
void FIO_setLdmBucketSizeLog(FIO_Prefs* prefs, int ldmBucketSizeLog) { prefs->ldmBucketSizeLog = ldmBucketSizeLog; }
void FIO_setLdmHashRateLog(FIO_Prefs* prefs, int ldmHashRateLog) { prefs->ldmHashRateLog = ldmHashRateLog; }
void FIO_setStreamSrcSize(FIO_Prefs* prefs, size_t streamSrcSize) { prefs->streamSrcSize = streamSrcSize; }
void FIO_setTargetCBlockSize(FIO_Prefs* prefs, size_t targetCBlockSize) {
    prefs->targetCBlockSize = targetCBlockSize;
}

// Clamps before the cast, which could otherwise turn a large hint negative: 3221225472 (3 GiB) is
// stored as 2147483647, while 2147483647 itself passes unchanged.
void FIO_setSrcSizeHint(FIO_Prefs* prefs, size_t srcSizeHint) {
    // The engine takes the hint as an int parameter.
    prefs->srcSizeHint = srcSizeHint > 2147483647u ? 2147483647 : (int)srcSizeHint;
}

void FIO_setTestMode(FIO_Prefs* prefs, int testMode) { prefs->testMode = testMode; }
void FIO_setLiteralCompressionMode(FIO_Prefs* prefs, int mode) { prefs->literalCompressionMode = mode; }
void FIO_setRemoveSrcFile(FIO_Prefs* prefs, unsigned flag) { prefs->removeSrcFile = flag; }
void FIO_setOverwrite(FIO_Prefs* prefs, unsigned flag) { prefs->overwrite = flag; }
void FIO_setMemLimit(FIO_Prefs* prefs, u32 memLimit) { prefs->memLimit = memLimit; }
// Call this before setting block size, overlap, adaptive or rsyncable mode: those setters test the
// worker count at the moment they run, and nothing here checks them again when it later becomes 0.
void FIO_setNbWorkers(FIO_Prefs* prefs, int nbWorkers) { prefs->nbWorkers = nbWorkers; }
void FIO_setExcludeCompressedFiles(FIO_Prefs* prefs, int flag) { prefs->excludeCompressedFiles = flag; }
void FIO_setPatchFromMode(FIO_Prefs* prefs, int flag) { prefs->patchFromMode = flag; }
void FIO_setContentSize(FIO_Prefs* prefs, int flag) { prefs->contentSize = flag; }
void FIO_setAllowBlockDevices(FIO_Prefs* prefs, int flag) { prefs->allowBlockDevices = flag; }

void FIO_setNbFilesTotal(FIO_Ctx* ctx, int nbFiles) { ctx->nbFilesTotal = nbFiles; }
void FIO_setHasStdinInput(FIO_Ctx* ctx, int value) { ctx->hasStdinInput = value; }
void FIO_setHasStdoutOutput(FIO_Ctx* ctx, int value) { ctx->hasStdoutOutput = value; }

void FIO_setDisplayLevel(int displayLevel) { g_display_prefs.displayLevel = displayLevel; }
void FIO_setProgressSetting(FIO_ProgressSetting setting) { g_display_prefs.progressSetting = setting; }
