// Opening, naming and removing files, the interrupt guard of a partial
// output, and the file driver's compression and decompression resources.

#include "cli/fileio_open.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "cli/args.h"
#include "cli/util.h"

namespace {

// "NUL" is the Windows null device inside the tool; on this platform every
// file-system call sees /dev/null instead, so it never becomes a real file.
const char* platformPath(const char* name) { return std::strcmp(name, NUL_MARK) == 0 ? "/dev/null" : name; }

bool isMark(const char* name, const char* mark) { return std::strcmp(name, mark) == 0; }

// Position of the highest set bit, found by counting shifts: 1000 gives 9 and 1024 gives 10. Both
// 0 and 1 give 0.
unsigned highbit64(u64 v) {
    unsigned n = 0;
    while (v >>= 1) ++n;
    return n;
}

}  // namespace

// ---------------------------------------------------------------------------
// Resources

void FIO_adjustMemLimitForPatchFrom(FIO_Prefs* prefs, u64 dictSize, u64 maxSrcFileSize) {
    // The limit becomes the largest of the current limit, the dictionary size and the source size,
    // so this call never lowers a limit that was already higher. Both resource creators call it
    // before loading the dictionary, which is checked against the result.
    u64 maxSize = prefs->memLimit;
    if (dictSize > maxSize) maxSize = dictSize;
    if (maxSrcFileSize > maxSize) maxSize = maxSrcFileSize;
    // Tested ahead of the upper bound, so that an unknown size gets the message that tells the
    // user what to add, not the one about large files.
    if (maxSize == UTIL_FILESIZE_UNKNOWN)
        FIO_fatalError(FIO_EXIT_PATCH_FROM_SIZE, "Using --patch-from with stdin requires --stream-size");
    if (maxSize > FIO_PATCH_FROM_SIZE_MAX)
        FIO_fatalError(FIO_EXIT_PATCH_FROM_SIZE, "Can't handle files larger than %u GB\n",
                       (unsigned)(FIO_PATCH_FROM_SIZE_MAX >> 30));
    prefs->memLimit = (u32)maxSize;
}

// Returns the size and hands the buffer to the caller, who must free it. A null name is not an
// error: the buffer is null and the size 0. Any failure on a named file ends the run, and the code
// below each check relies on FIO_fatalError not returning.
size_t FIO_loadDictionaryFile(void** bufferPtr, const char* fileName, const FIO_Prefs* prefs) {
    *bufferPtr = nullptr;
    if (fileName == nullptr) return 0;

    FIO_DISPLAYLEVEL(4, "Loading %s as dictionary \n", fileName);
    const char* const path = platformPath(fileName);
    struct stat st;
    if (stat(path, &st) != 0)
        FIO_fatalError(FIO_EXIT_DICT_STAT, "Stat failed on dictionary file %s: %s", fileName, strerror(errno));
    // Checked before opening, since st_size is used as the exact number of bytes to read and
    // opening a pipe could block.
    if (!S_ISREG(st.st_mode)) FIO_fatalError(FIO_EXIT_DICT_NOT_REGULAR, "Dictionary %s must be a regular file.", fileName);
    FILE* const f = fopen(path, "rb");
    if (f == nullptr) FIO_fatalError(FIO_EXIT_DICT_OPEN, "Couldn't open dictionary %s: %s", fileName, strerror(errno));

    // In patch mode the reference file may be as large as memLimit, which the caller must already
    // have raised to fit it. An ordinary dictionary has a fixed ceiling.
    u64 const limit = prefs->patchFromMode ? (u64)prefs->memLimit : (u64)FIO_DICT_SIZE_MAX;
    u64 const fileSize = (u64)st.st_size;
    if (fileSize > limit)
        FIO_fatalError(FIO_EXIT_DICT_TOO_LARGE, "Dictionary file %s is too large (> %u bytes)", fileName,
                       (unsigned)limit);
    // One byte at least, so an empty dictionary still yields a buffer.
    void* const buffer = malloc(fileSize ? (size_t)fileSize : 1);
    if (buffer == nullptr) FIO_fatalError(FIO_EXIT_DICT_ALLOC, "%s", strerror(errno));
    // An empty file asks for 0 bytes and gets 0, so it passes the test below. A file that shrank
    // since the stat call does not.
    size_t const readSize = fread(buffer, 1, (size_t)fileSize, f);
    if (readSize != fileSize)
        FIO_fatalError(FIO_EXIT_DICT_READ, "Error reading dictionary file %s : %s", fileName, strerror(errno));
    fclose(f);
    *bufferPtr = buffer;
    return (size_t)fileSize;
}

// Pushes every compression setting into the context; a rejected value goes to FIO_checkCall. Most
// settings come from prefs, but the match-finder parameters come from comprParams, which the
// caller may have adjusted. The announce flag only controls the two notices about workers and
// overlap, so settings can be applied again without repeating them.
void FIO_setCCtxParameters(const FIO_CResources& ress, const FIO_Prefs* prefs, int cLevel,
                           const VEXA_CompressionParameters& comprParams, int announce) {
    FIO_checkCall(VEXA_CCtx_setParameter(ress.cctx, VEXA_c_contentSizeFlag, prefs->contentSize));
    FIO_checkCall(VEXA_CCtx_setParameter(ress.cctx, VEXA_c_dictIDFlag, prefs->dictIDFlag));
    FIO_checkCall(VEXA_CCtx_setParameter(ress.cctx, VEXA_c_checksumFlag, prefs->checksumFlag));
    FIO_checkCall(VEXA_CCtx_setParameter(ress.cctx, VEXA_c_compressionLevel, cLevel));
    FIO_checkCall(VEXA_CCtx_setParameter(ress.cctx, VEXA_c_experimentalParam6, (int)prefs->targetCBlockSize));
    FIO_checkCall(VEXA_CCtx_setParameter(ress.cctx, VEXA_c_experimentalParam7, prefs->srcSizeHint));
    FIO_checkCall(VEXA_CCtx_setParameter(ress.cctx, VEXA_c_enableLongDistanceMatching, prefs->ldmFlag));
    FIO_checkCall(VEXA_CCtx_setParameter(ress.cctx, VEXA_c_ldmHashLog, prefs->ldmHashLog));
    FIO_checkCall(VEXA_CCtx_setParameter(ress.cctx, VEXA_c_ldmMinMatch, prefs->ldmMinMatch));
    // FIO_PARAM_UNSET marks an option the user did not give. Such parameters are not set at all,
    // which leaves the context's own value in place. The same holds for the hash rate and the
    // overlap below.
    if (prefs->ldmBucketSizeLog != FIO_PARAM_UNSET)
        FIO_checkCall(VEXA_CCtx_setParameter(ress.cctx, VEXA_c_ldmBucketSizeLog, prefs->ldmBucketSizeLog));
    if (prefs->ldmHashRateLog != FIO_PARAM_UNSET)
        FIO_checkCall(VEXA_CCtx_setParameter(ress.cctx, VEXA_c_ldmHashRateLog, prefs->ldmHashRateLog));
    FIO_checkCall(VEXA_CCtx_setParameter(ress.cctx, VEXA_c_experimentalParam14, (int)prefs->useRowMatchFinder));
    FIO_checkCall(VEXA_CCtx_setParameter(ress.cctx, VEXA_c_windowLog, (int)comprParams.windowLog));
    FIO_checkCall(VEXA_CCtx_setParameter(ress.cctx, VEXA_c_chainLog, (int)comprParams.chainLog));
    FIO_checkCall(VEXA_CCtx_setParameter(ress.cctx, VEXA_c_hashLog, (int)comprParams.hashLog));
    FIO_checkCall(VEXA_CCtx_setParameter(ress.cctx, VEXA_c_searchLog, (int)comprParams.searchLog));
    FIO_checkCall(VEXA_CCtx_setParameter(ress.cctx, VEXA_c_minMatch, (int)comprParams.minMatch));
    FIO_checkCall(VEXA_CCtx_setParameter(ress.cctx, VEXA_c_targetLength, (int)comprParams.targetLength));
    FIO_checkCall(VEXA_CCtx_setParameter(ress.cctx, VEXA_c_strategy, (int)comprParams.strategy));
    FIO_checkCall(VEXA_CCtx_setParameter(ress.cctx, VEXA_c_experimentalParam5, prefs->literalCompressionMode));
    FIO_checkCall(VEXA_CCtx_setParameter(ress.cctx, VEXA_c_experimentalParam8, 1));
    if (announce) FIO_DISPLAYLEVEL(5, "set nb workers = %u \n", (unsigned)prefs->nbWorkers);
    FIO_checkCall(VEXA_CCtx_setParameter(ress.cctx, VEXA_c_nbWorkers, prefs->nbWorkers));
    FIO_checkCall(VEXA_CCtx_setParameter(ress.cctx, VEXA_c_jobSize, prefs->blockSize));
    if (prefs->overlapLog != FIO_PARAM_UNSET) {
        if (announce) FIO_DISPLAYLEVEL(3, "set overlapLog = %u \n", (unsigned)prefs->overlapLog);
        FIO_checkCall(VEXA_CCtx_setParameter(ress.cctx, VEXA_c_overlapLog, prefs->overlapLog));
    }
    FIO_checkCall(VEXA_CCtx_setParameter(ress.cctx, VEXA_c_experimentalParam1, prefs->rsyncable));
}

// Builds all that compression needs, in an order that matters: patch mode first adjusts prefs and
// the window, then the dictionary is loaded under the new limit, then the parameters are applied,
// and last the dictionary is attached. It changes memLimit and ldmFlag in the caller's prefs. The
// result is a plain struct of owned pointers, to be released once with FIO_freeCResources.
FIO_CResources FIO_createCResources(FIO_Prefs* prefs, const char* dictFileName, u64 maxSrcFileSize,
                                    int cLevel, VEXA_CompressionParameters comprParams) {
    FIO_CResources ress;
    memset(&ress, 0, sizeof(ress));
    FIO_DISPLAYLEVEL(6, "FIO_createCResources \n");

    ress.cctx = VEXA_createCCtx(VEXA_Allocator{nullptr, nullptr, nullptr});
    if (ress.cctx == nullptr)
        FIO_fatalError(FIO_EXIT_CCTX_CREATE, "allocation error (%s): can't create VEXA_CCtx", strerror(errno));

    ress.srcBufferSize = FIO_CSRC_BUFFER_SIZE;
    // Not checked here; the test after the dictionary load covers both buffers.
    ress.srcBuffer = malloc(ress.srcBufferSize);
    ress.dstBufferSize = FIO_CDST_BUFFER_SIZE;

    if (prefs->patchFromMode) {
        // Without a dictionary name the size is unknown, which FIO_adjustMemLimitForPatchFrom
        // turns into a fatal error.
        u64 const dictSize = dictFileName ? UTIL_getFileSize(dictFileName) : UTIL_FILESIZE_UNKNOWN;
        // A stream size given by the user wins over the largest source size found by the caller.
        // This is how patching from standard input gets a known size.
        u64 const ssSize = prefs->streamSrcSize ? (u64)prefs->streamSrcSize : maxSrcFileSize;
        // One more than the highest bit, so the window is larger than the source: 1000 bytes give
        // 10 (a window of 1024) and 1024 bytes give 11 (2048).
        unsigned const fileWindowLog = highbit64(ssSize) + 1;
        // These parameters serve only to judge below how far matches can reach and whether to
        // print the parser notes. Apart from windowLog, nothing computed here enters comprParams.
        VEXA_CompressionParameters cParams =
            VEXA_getCParams(cLevel, ssSize ? ssSize : VEXA_CONTENTSIZE_UNKNOWN, dictSize, VEXA_cpMode_unspecified);
        // What reaches back is the chain table the frame will use: the command line's when it gave one.
        if (comprParams.chainLog) cParams.chainLog = comprParams.chainLog;
        if (comprParams.strategy) cParams.strategy = comprParams.strategy;
        FIO_adjustMemLimitForPatchFrom(prefs, dictSize, ssSize);
        if (fileWindowLog > VEXA_WINDOWLOG_MAX)
            FIO_DISPLAYLEVEL(1, "Max window log exceeded by file (compression ratio will suffer)\n");
        // Clamped to the range the format core accepts. A larger source still compresses, but with
        // a window that cannot cover all of it, hence the warning above.
        comprParams.windowLog = fileWindowLog < VEXA_WINDOWLOG_MIN   ? VEXA_WINDOWLOG_MIN
                                : fileWindowLog > VEXA_WINDOWLOG_MAX ? VEXA_WINDOWLOG_MAX
                                                                     : fileWindowLog;
        // Strategies from btlazy2 upwards get one less than chainLog, that is half the reach. With
        // chainLog 24 and a fileWindowLog of 24, such a strategy turns long mode on, while a lower
        // one does not.
        int const chainLimit = (int)cParams.chainLog - (cParams.strategy >= VEXA_btlazy2 ? 1 : 0);
        if ((int)fileWindowLog > chainLimit) {
            if (!prefs->ldmFlag) FIO_DISPLAYLEVEL(1, "long mode automatically triggered\n");
            // Has to happen before FIO_setCCtxParameters runs, which copies this flag into the
            // context. The notice is skipped if the user had already asked for long mode.
            prefs->ldmFlag = 1;
        }
        // Advice only; no parameter is changed by this branch.
        if (cParams.strategy >= VEXA_btopt) {
            FIO_DISPLAYLEVEL(1, "[Optimal parser notes] Consider the following to improve patch size at the cost of speed:\n");
            FIO_DISPLAYLEVEL(1, "- Use --single-thread mode in the vexa cli\n");
            FIO_DISPLAYLEVEL(1, "- Set a larger targetLength (eg. --vexa=targetLength=4096)\n");
            FIO_DISPLAYLEVEL(1, "- Set a larger chainLog (eg. --vexa=chainLog=%u)\n", 30u);
            FIO_DISPLAYLEVEL(1, "Also consider playing around with searchLog and hashLog\n");
        }
    }

    ress.dstBuffer = malloc(ress.dstBufferSize);
    // Comes after the patch-mode block, because in that mode the loader compares the file size
    // with the memLimit raised there.
    ress.dictBufferSize = FIO_loadDictionaryFile(&ress.dictBuffer, dictFileName, prefs);
    if (ress.srcBuffer == nullptr || ress.dstBuffer == nullptr)
        FIO_fatalError(FIO_EXIT_CBUFFERS_ALLOC, "allocation error : not enough memory");
    // The loader returns a buffer even for an empty file, so a name without a buffer can only mean
    // a failure.
    if (dictFileName != nullptr && ress.dictBuffer == nullptr)
        FIO_fatalError(FIO_EXIT_DICT_BUFFER_MISSING, "allocation error : can't create dictBuffer");
    ress.dictFileName = dictFileName;

    // Applies only when nothing has chosen a window yet. Patch mode has already set one by this
    // point, and long mode is left to pick its own.
    if (prefs->adaptiveMode && !prefs->ldmFlag && comprParams.windowLog == 0)
        comprParams.windowLog = FIO_ADAPT_WINDOWLOG_DEFAULT;

    ress.cLevel = cLevel;
    // Stored after the adjustments above, so ress.cParams holds the window that was really applied
    // and not the one passed in.
    ress.cParams = comprParams;
    FIO_setCCtxParameters(ress, prefs, cLevel, comprParams, 1);

    // The reference stays referenced: the buffer lives until the resources are freed.
    if (prefs->patchFromMode)
        FIO_checkCall(VEXA_CCtx_refPrefix(ress.cctx, ress.dictBuffer, ress.dictBufferSize));
    else
        FIO_checkCall(VEXA_CCtx_loadDictionary(ress.cctx, ress.dictBuffer, ress.dictBufferSize));
    return ress;
}

// The struct is const and its pointers are not cleared, so call this once and do not use the
// struct afterwards. The dictionary buffer can go only here because in patch mode the context
// refers to it directly.
void FIO_freeCResources(const FIO_CResources* ress) {
    free(ress->srcBuffer);
    free(ress->dstBuffer);
    free(ress->dictBuffer);
    VEXA_freeCCtx(ress->cctx);
}

// Counterpart of FIO_createCResources for decoding. In patch mode the memory limit has to be
// raised first, since it then serves twice: as the decoder's largest accepted window and as the
// size limit for the dictionary file.
FIO_DResources FIO_createDResources(FIO_Prefs* prefs, const char* dictFileName) {
    FIO_DResources ress;
    memset(&ress, 0, sizeof(ress));

    // The decoded size is not known at this point, so 0 is passed as the source size and only the
    // dictionary can raise the limit.
    if (prefs->patchFromMode)
        FIO_adjustMemLimitForPatchFrom(prefs, dictFileName ? UTIL_getFileSize(dictFileName) : UTIL_FILESIZE_UNKNOWN, 0);

    ress.dctx = VEXA_createDStream();
    if (ress.dctx == nullptr)
        FIO_fatalError(FIO_EXIT_DSTREAM_CREATE, "Error: %s : can't create VEXA_DStream", strerror(errno));
    FIO_checkCall(VEXA_DCtx_setMaxWindowSize(ress.dctx, prefs->memLimit));
    // The option is inverted: checksumFlag 0 means the decoder is told to ignore checksums, any
    // other value means it verifies them.
    VEXA_DCtx_setIgnoreChecksum(ress.dctx, prefs->checksumFlag == 0 ? 1 : 0);

    ress.srcBufferSize = FIO_DSRC_BUFFER_SIZE;
    ress.srcBuffer = malloc(ress.srcBufferSize);
    ress.dstBufferSize = FIO_DDST_BUFFER_SIZE;
    ress.dstBuffer = malloc(ress.dstBufferSize);
    if (ress.srcBuffer == nullptr || ress.dstBuffer == nullptr)
        FIO_fatalError(FIO_EXIT_DBUFFERS_ALLOC, "Allocation error : not enough memory");

    {
        void* dictBuffer = nullptr;
        size_t const dictBufferSize = FIO_loadDictionaryFile(&dictBuffer, dictFileName, prefs);
        FIO_checkCall(VEXA_initDStream_usingDict(ress.dctx, dictBuffer, dictBufferSize));
        // Unlike the compression side, no pointer to the dictionary is kept in ress, which is why
        // FIO_freeDResources has no dictionary to free. A null buffer is fine for free when no
        // dictionary was named.
        free(dictBuffer);
    }
    return ress;
}

// Takes a copy, so the caller's struct still holds the old pointers and must not be used or freed
// again.
void FIO_freeDResources(FIO_DResources ress) {
    FIO_checkCall(VEXA_freeDStream(ress.dctx));
    free(ress.srcBuffer);
    free(ress.dstBuffer);
}

// ---------------------------------------------------------------------------
// Opening files

namespace {

// Skipped zeros become holes only where a seek lands where the next write
// goes: an appending descriptor writes at its end whatever the position, and
// a pipe cannot seek at all, so the zeros would be lost or the run would fail.
void disableSparseUnlessSeekable(FIO_Prefs* prefs, FILE* f) {
    if (prefs->sparseFileSupport == FIO_sparse_off) return;
    int const fd = fileno(f);
    int const flags = fcntl(fd, F_GETFL);
    // All three conditions are needed to keep holes: the flags could be read, the descriptor does
    // not append, and a seek by 0 bytes works, which it does not on a pipe. If the flags cannot be
    // read, sparse output is given up as well.
    if ((flags != -1 && (flags & O_APPEND) == 0) && lseek(fd, 0, SEEK_CUR) != (off_t)-1) return;
    // Written to the caller's prefs, so sparse output stays off for later outputs opened with the
    // same prefs.
    prefs->sparseFileSupport = FIO_sparse_off;
    FIO_DISPLAYLEVEL(4, "Sparse File Support is disabled : the output appends or cannot seek \n");
}

}  // namespace

// Entries include the dot, and the null pointer ends the list. FIO_isCompressedFileName stops at
// it, so it must stay last.
const char* const FIO_compressedExtensions[] = {".vxa", ".tvxa", ".gz",  ".tgz", ".lzma",
                                                ".xz",  ".txz",  ".lz4", ".tlz4", nullptr};

// A null return means the source is to be skipped, and the reason has already been shown. The
// listing code passes null prefs, so prefs must not be dereferenced here.
FILE* FIO_openSrcFile(const FIO_Prefs* prefs, const char* srcFileName) {
    (void)prefs;  // block devices are never accepted, whatever allowBlockDevices says
    if (isMark(srcFileName, STDIN_MARK)) {
        FIO_DISPLAYLEVEL(4, "Using stdin for input \n");
        return stdin;  // standard streams are untranslated here
    }
    const char* const path = platformPath(srcFileName);
    struct stat st;
    if (stat(path, &st) != 0) {
        FIO_DISPLAYLEVEL(1, "vexa: can't stat %s : %s -- ignored \n", srcFileName, strerror(errno));
        return nullptr;
    }
    // stat follows symbolic links, so a link to a regular file passes. Pipes and devices are
    // refused before fopen, which could block on a pipe without a writer.
    if (!S_ISREG(st.st_mode)) {
        FIO_DISPLAYLEVEL(1, "vexa: %s is not a regular file -- ignored \n", srcFileName);
        return nullptr;
    }
    FILE* const f = fopen(path, "rb");
    if (f == nullptr) FIO_DISPLAYLEVEL(1, "vexa: %s: %s \n", srcFileName, strerror(errno));
    return f;
}

// Returns null in test mode, on refusal and on failure, so callers must check testMode to tell "no
// output wanted" from an error. It may also switch sparse output off in prefs. The checks run
// before anything is removed or truncated, and mode matters only when the file is created.
FILE* FIO_openDstFile(FIO_Ctx* fCtx, FIO_Prefs* prefs, const char* srcFileName, const char* dstFileName,
                      mode_t mode) {
    if (prefs->testMode) return nullptr;

    if (isMark(dstFileName, STDOUT_MARK)) {
        FIO_DISPLAYLEVEL(4, "Using stdout for output \n");
        // Only the automatic setting is dropped for standard output. An explicit request survives
        // this step but must still pass the seek test below.
        if (prefs->sparseFileSupport == FIO_sparse_auto) {
            prefs->sparseFileSupport = FIO_sparse_off;
            FIO_DISPLAYLEVEL(4, "Sparse File Support is automatically disabled on stdout ; try --sparse \n");
        }
        disableSparseUnlessSeekable(prefs, stdout);
        return stdout;
    }

    const char* const dstPath = platformPath(dstFileName);
    struct stat dstStat;
    bool const dstExists = stat(dstPath, &dstStat) == 0;

    // Has to come before the removal further down, which would otherwise delete the source itself.
    // A null source name skips the test; a shared output is compared with its sources by
    // FIO_checkSharedOutputIsNoSource.
    if (srcFileName != nullptr && FIO_isSameFile(srcFileName, dstFileName)) {
        FIO_DISPLAYLEVEL(1, "vexa: Refusing to open an output file which will overwrite the input file \n");
        return nullptr;
    }

    // Devices and other non-regular targets skip the question and the removal and are simply
    // opened.
    if (dstExists && S_ISREG(dstStat.st_mode)) {
        if (!prefs->overwrite) {
            // At this level no question is asked, and an existing file counts as a refusal.
            if (g_display_prefs.displayLevel <= 1) {
                // Printed even at level 0: the file is silently not written otherwise.
                FIO_DISPLAY("vexa: %s already exists; not overwritten  \n", dstFileName);
                return nullptr;
            }
            FIO_DISPLAY("vexa: %s already exists; ", dstFileName);
            // A nonzero answer means the user did not agree, and the existing file is left
            // untouched.
            if (UTIL_askConfirmation("overwrite (y/n) ? ", "Not overwritten  \n", fCtx->hasStdinInput))
                return nullptr;
        }
        // Created afresh, so that the new mode applies.
        FIO_removeFile(dstFileName);
    }

    // Opened by descriptor because fopen has no way to set the permissions of a new file. The
    // process umask still removes bits from mode.
    int const fd = open(dstPath, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    FILE* f = nullptr;
    if (fd >= 0) {
        f = fdopen(fd, "wb");
        if (f == nullptr) {
            // close may change errno, and the message below should name the reason why fdopen
            // failed.
            int const err = errno;
            close(fd);
            errno = err;
        }
    }
    if (f == nullptr) FIO_DISPLAYLEVEL(1, "vexa: %s: %s\n", dstFileName, strerror(errno));
    if (f != nullptr) disableSparseUnlessSeekable(prefs, f);
    return f;
}

// Compares names first, then device and inode numbers. Equal names count as the same file even if
// nothing exists under them. A destination that does not exist, or is not a regular file, is never
// the same as the source under another name.
int FIO_isSameFile(const char* srcFileName, const char* dstFileName) {
    if (std::strcmp(srcFileName, dstFileName) == 0) return 1;
    if (isMark(srcFileName, STDIN_MARK) || isMark(dstFileName, STDOUT_MARK)) return 0;
    // Another spelling of the same file (./a, a hard link) would destroy
    // the source just as surely.
    struct stat srcStat, dstStat;
    if (stat(platformPath(dstFileName), &dstStat) != 0 || !S_ISREG(dstStat.st_mode)) return 0;
    if (stat(platformPath(srcFileName), &srcStat) != 0) return 0;
    return srcStat.st_dev == dstStat.st_dev && srcStat.st_ino == dstStat.st_ino;
}

// Returns 1 at the first source that is also the output, after one message, and 0 if there is
// none. Standard output and the null device are passed at once, as writing to them overwrites no
// source.
int FIO_checkSharedOutputIsNoSource(const char* const* srcFileNames, size_t count, const char* outFileName) {
    if (isMark(outFileName, STDOUT_MARK) || isMark(outFileName, NUL_MARK)) return 0;
    for (size_t u = 0; u < count; ++u) {
        if (FIO_isSameFile(srcFileNames[u], outFileName)) {
            FIO_DISPLAYLEVEL(1, "vexa: Refusing to open an output file which will overwrite the input file \n");
            return 1;
        }
    }
    return 0;
}

// Decides whether many sources may go into one output; nonzero means stop. At level 1 and below
// there is no question: without source removal the run goes on, with it the run stops, and only
// level 1 says why. Above that the warnings are always shown, and only source removal can lead to
// a stop.
int FIO_checkSingleOutput(const FIO_Ctx* fCtx, int removeSrcFile, const char* outFileName) {
    int const level = g_display_prefs.displayLevel;
    if (level <= 1) {
        if (!removeSrcFile) return 0;
        if (level == 1) FIO_DISPLAY("vexa: Aborting... not deleting files and processing into dst: %s\n", outFileName);
        return 1;
    }
    if (isMark(outFileName, STDOUT_MARK))
        FIO_DISPLAY("vexa: WARNING: all input files will be processed and concatenated into stdout. \n");
    else
        FIO_DISPLAY("vexa: WARNING: all input files will be processed and concatenated into a single output file: %s \n",
                    outFileName);
    FIO_DISPLAY("The concatenated output CANNOT regenerate the original directory tree. \n");
    if (!removeSrcFile) return 0;
    // Refused without asking, because the sources would be gone and their content would exist only
    // in the stream.
    if (fCtx->hasStdoutOutput) {
        FIO_DISPLAY("Aborting. Use -f if you really want to delete the files and output to stdout\n");
        return 1;
    }
    return UTIL_askConfirmation("This is a destructive operation. Proceed? (y/n): ", "Aborting...", fCtx->hasStdinInput);
}

namespace {

// The text after the last '\' and then after the last '/' of what remains.
const char* baseNameOf(const char* name) {
    // Both separators count: "a\b/c" becomes "b/c" and then "c", and "d/a\b" becomes "b". A name
    // that ends in a separator gives an empty string.
    const char* base = name;
    if (const char* bs = std::strrchr(base, '\\')) base = bs + 1;
    if (const char* sl = std::strrchr(base, '/')) base = sl + 1;
    return base;
}

}  // namespace

// Joins the directory and the base name of the source. The caller owns the result and may append
// up to suffixLen characters in place.
char* FIO_createFilename_fromOutDir(const char* srcFileName, const char* outDirName, size_t suffixLen) {
    const char* const base = baseNameOf(srcFileName);
    size_t const dirLen = strlen(outDirName);
    size_t const baseLen = strlen(base);
    // The 2 covers a separator and the final zero. For "out", "a.txt" and a suffix of 4 this
    // allocates 14 bytes: 9 for "out/a.txt", 4 for the suffix and 1 for the end. calloc zeroes the
    // rest, so the string is terminated without further work.
    char* const result = (char*)calloc(1, suffixLen + dirLen + baseLen + 2);
    if (result == nullptr)
        FIO_fatalError(FIO_EXIT_OUT_DIR_NAME, "vexa: FIO_createFilename_fromOutDir: %s", strerror(errno));
    memcpy(result, outDirName, dirLen);
    size_t pos = dirLen;
    // An empty directory name means the current directory, never the root.
    if (dirLen > 0 && outDirName[dirLen - 1] != '/') result[pos++] = '/';
    memcpy(result + pos, base, baseLen);
    return result;
}

// Only warns: the result is 0 even when names collide, and 1 only when the check could not be
// made.
int FIO_checkNameCollisions(const char** names, unsigned count) {
    // Avoids a zero-sized malloc, which may return null and would then be reported as a failed
    // check.
    if (count == 0) return 0;
    const char** const bases = (const char**)malloc(count * sizeof(*bases));
    if (bases == nullptr) {
        FIO_DISPLAY("Unable to malloc new str array, not checking for name collisions\n");
        return 1;
    }
    // The same base name rule as the output names built above, so the warning
    // appears exactly when two outputs get the same name.
    for (unsigned u = 0; u < count; ++u) bases[u] = baseNameOf(names[u]);
    // Sorting brings equal names together, so comparing neighbours is enough. Three sources with
    // the same base name give two warnings.
    qsort(bases, count, sizeof(*bases), UTIL_compareStrings);
    for (unsigned u = 1; u < count; ++u)
        if (std::strcmp(bases[u - 1], bases[u]) == 0) FIO_DISPLAY("WARNING: Two files have same filename: %s\n", bases[u]);
    // Frees the array alone; its entries point into the caller's names.
    free(bases);
    return 0;
}

// Looks only at the text from the last dot on, and case matters: "a.tar.gz" is matched by ".gz",
// but "a.GZ" is not. A name whose only dot is its first character has no extension.
int FIO_isCompressedFileName(const char* srcFileName) {
    const char* const ext = std::strrchr(srcFileName, '.');
    if (ext == nullptr || ext == srcFileName) return 0;
    for (const char* const* e = FIO_compressedExtensions; *e != nullptr; ++e)
        if (std::strcmp(ext, *e) == 0) return 1;
    return 0;
}

// Refuses anything but regular files, so a device given as output cannot be deleted by mistake.
// Those refusals and a failed stat return 0 just like a removal, so 0 does not prove that a file
// was deleted. Only a failed remove gives a nonzero result.
int FIO_removeFile(const char* path) {
    const char* const p = platformPath(path);
    struct stat st;
    if (stat(p, &st) != 0) {
        FIO_DISPLAYLEVEL(2, "vexa: Failed to stat %s while trying to remove it\n", path);
        return 0;
    }
    if (!S_ISREG(st.st_mode)) {
        FIO_DISPLAYLEVEL(2, "vexa: Refusing to remove non-regular file %s\n", path);
        return 0;
    }
    if ((st.st_mode & S_IWUSR) == 0) chmod(p, (st.st_mode & 07777) | S_IWUSR);
    return remove(p);
}

namespace {

// Fields of st are read only when statResult is 0, since st is uninitialised otherwise. The zeroed
// id then has known equal to 0, which makes FIO_removeSrcFile skip its comparison.
FIO_SrcIdentity identityFrom(int statResult, const struct stat& st) {
    FIO_SrcIdentity id;
    memset(&id, 0, sizeof(id));
    if (statResult != 0) return id;
    id.known = 1;
    id.dev = st.st_dev;
    id.ino = st.st_ino;
    return id;
}

}  // namespace

// Asks the open stream, not the name, so the answer describes the file being read even if the name
// now leads elsewhere.
FIO_SrcIdentity FIO_identifySrcFile(FILE* srcFile) {
    struct stat st;
    // st is passed by reference, so the order in which the two arguments are evaluated does not
    // matter: fstat has filled it before the function body reads it.
    return identityFrom(srcFile == nullptr ? -1 : fstat(fileno(srcFile), &st), st);
}

// For use when only the name is at hand. Standard input has no name to look up, so its identity
// stays unknown.
FIO_SrcIdentity FIO_identifySrcFileName(const char* srcFileName) {
    struct stat st;
    return identityFrom(isMark(srcFileName, STDIN_MARK) ? -1 : stat(platformPath(srcFileName), &st), st);
}

// Compares the identity taken earlier with what the name refers to now. When the identity is
// unknown, or the name can no longer be looked up, the decision passes to FIO_removeFile. A
// replaced file is reported and returns 0, like a removal.
int FIO_removeSrcFile(const char* srcFileName, const FIO_SrcIdentity* id) {
    struct stat st;
    // Checked just before removing: a file put in the source's place while it
    // was read was never compressed, and must stay.
    if (id->known && stat(platformPath(srcFileName), &st) == 0 && (st.st_dev != id->dev || st.st_ino != id->ino)) {
        FIO_DISPLAYLEVEL(1, "vexa: %s: file was replaced during processing; not removed \n", srcFileName);
        return 0;
    }
    return FIO_removeFile(srcFileName);
}

// ---------------------------------------------------------------------------
// Permissions and modification time

FIO_SrcAttributes FIO_getSrcAttributes(const char* srcFileName) {
    // Standard input, a failed stat and non-regular sources all get the defaults: mode 0666, which
    // the umask narrows when the output is created, and isRegular 0, which makes FIO_transferTime
    // do nothing.
    FIO_SrcAttributes a;
    memset(&a, 0, sizeof(a));
    a.mode = 0666;
    if (isMark(srcFileName, STDIN_MARK)) return a;
    struct stat st;
    if (stat(platformPath(srcFileName), &st) != 0 || !S_ISREG(st.st_mode)) return a;
    a.isRegular = 1;
    a.mode = st.st_mode & 0777;  // no set-id or sticky bits on an output
    a.mtime = st.st_mtim;
    return a;
}

// Returns 0 on success and also when there is nothing to transfer, and -1 on failure. Call it once
// all output has been written, because a later write would set the modification time anew.
int FIO_transferTime(const char* dstFileName, const FIO_SrcAttributes* src) {
    if (!src->isRegular || isMark(dstFileName, STDOUT_MARK) || isMark(dstFileName, NUL_MARK)) return 0;
    struct timespec times[2];
    times[0].tv_sec = 0;
    // UTIME_NOW sets the access time to the present and makes tv_sec irrelevant. Only the second
    // entry, the modification time, comes from the source.
    times[0].tv_nsec = UTIME_NOW;
    times[1] = src->mtime;
    return utimensat(AT_FDCWD, dstFileName, times, 0) == 0 ? 0 : -1;
}

// ---------------------------------------------------------------------------
// Interrupt handling

namespace {

// Own copy of the name: the caller's name buffer is reused between sources.
char* volatile g_partialOutputName = nullptr;
// atexit handlers cannot be withdrawn, so the function is registered once and finds a null name
// whenever there is nothing to remove.
bool g_exitGuardInstalled = false;

// Signals that end the process while an output is half written: the
// interrupt, a termination request, the terminal going away.
const int kGuardedSignals[] = {SIGINT, SIGTERM, SIGHUP};
constexpr size_t kNbGuardedSignals = sizeof(kGuardedSignals) / sizeof(kGuardedSignals[0]);
// Indexed like kGuardedSignals. Holds the caller's actions while a guard is active, for
// FIO_clearInterruptHandler to put back.
struct sigaction g_previousActions[kNbGuardedSignals];

// A fatal exit while an output is registered leaves a truncated file that
// looks like a result; remove it.
void removePartialOutputAtExit(void) {
    char* const name = g_partialOutputName;
    if (name != nullptr) {
        // Cleared before the name is freed, so a signal that arrives in between cannot make the
        // handler read freed memory.
        g_partialOutputName = nullptr;
        remove(name);
        free(name);
    }
}

// Gives one action to all guarded signals without saving the old ones. The interrupt handler uses
// it to ignore further signals while it cleans up.
void setGuardedSignalsAction(void (*handler)(int)) {
    struct sigaction sa;
    memset(&sa, 0, sizeof(sa));
    sa.sa_handler = handler;
    sigemptyset(&sa.sa_mask);
    for (size_t u = 0; u < kNbGuardedSignals; ++u) sigaction(kGuardedSignals[u], &sa, nullptr);
}

}  // namespace

// Removes the registered output, then ends the process. An interrupt exits with the tool's own
// code; other signals are raised again, so the parent process sees a death by that signal.
void FIO_onInterrupt(int sig) {
    // Only async-signal-safe calls here; exit handlers have nothing left to do.
    setGuardedSignalsAction(SIG_IGN);
    // The name is not freed here, because free must not be called from a signal handler. The
    // process is about to end anyway.
    char* const name = g_partialOutputName;
    if (name != nullptr) remove(name);
    ssize_t const w = write(STDERR_FILENO, "\n", 1);
    (void)w;
    // _exit skips the atexit functions and the flushing of streams, neither of which may be run
    // safely from a handler.
    if (sig == SIGINT) _exit(FIO_EXIT_INTERRUPTED);
    // Any other signal ends the process as that signal would have: raised
    // again with its default action, once unblocked.
    struct sigaction sa;
    memset(&sa, 0, sizeof(sa));
    sa.sa_handler = SIG_DFL;
    sigemptyset(&sa.sa_mask);
    sigaction(sig, &sa, nullptr);
    sigset_t set;
    // A signal is blocked while its own handler runs, so raise alone would only leave it pending.
    // The default action is installed first, so it is the one that applies when the signal gets
    // through.
    sigemptyset(&set);
    sigaddset(&set, sig);
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
    raise(sig);
    _exit(128 + sig);  // not reached
}

// Call it after the output has been opened, since a name that does not exist yet gets no guard.
// Standard output, the null device and non-regular targets are never registered, so they can never
// be removed. Only one output is guarded at a time.
void FIO_addInterruptHandler(const char* dstFileName) {
    // Puts the original actions back and frees the previous name. Without this, the save below
    // would record this tool's own handler as the caller's action.
    FIO_clearInterruptHandler();
    if (isMark(dstFileName, STDOUT_MARK) || isMark(dstFileName, NUL_MARK)) return;
    struct stat st;
    if (stat(dstFileName, &st) != 0 || !S_ISREG(st.st_mode)) return;
    char* const copy = strdup(dstFileName);
    if (copy == nullptr) return;  // no guard rather than no output
    if (!g_exitGuardInstalled) {
        atexit(removePartialOutputAtExit);
        g_exitGuardInstalled = true;
    }
    // Set before the handlers are installed, so a signal that arrives right afterwards already
    // finds the file to remove.
    g_partialOutputName = copy;
    struct sigaction sa;
    memset(&sa, 0, sizeof(sa));
    sa.sa_handler = FIO_onInterrupt;
    sigemptyset(&sa.sa_mask);
    // Each guarded signal is held off while the handler runs for another.
    for (size_t u = 0; u < kNbGuardedSignals; ++u) sigaddset(&sa.sa_mask, kGuardedSignals[u]);
    for (size_t u = 0; u < kNbGuardedSignals; ++u) {
        int const sig = kGuardedSignals[u];
        // Saved even for a signal that is then skipped, because FIO_clearInterruptHandler restores
        // all of them.
        sigaction(sig, nullptr, &g_previousActions[u]);
        // A termination or hang-up the caller chose to ignore (nohup) stays
        // ignored.
        if (sig != SIGINT && g_previousActions[u].sa_handler == SIG_IGN) continue;
        sigaction(sig, &sa, nullptr);
    }
}

// Ends the guard and leaves the file alone. It must be called once an output is complete, or the
// exit function would delete a finished result. Without a registered name it does nothing, so
// repeated calls are harmless.
void FIO_clearInterruptHandler(void) {
    char* const name = g_partialOutputName;
    if (name == nullptr) return;
    // Handlers gone before the name, so they never read a freed name.
    for (size_t u = 0; u < kNbGuardedSignals; ++u) sigaction(kGuardedSignals[u], &g_previousActions[u], nullptr);
    g_partialOutputName = nullptr;
    free(name);
}

// Null when no output is guarded. The pointer refers to the guard's own copy and is valid only
// until the next call that adds or clears a guard.
const char* FIO_partialOutputName(void) { return g_partialOutputName; }
