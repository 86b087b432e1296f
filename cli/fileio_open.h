// The file driver's contact with the file system and with the library's
// contexts: opening sources and destinations under the overwrite policy,
// output-directory names and their collision check, the --exclude-compressed
// test, careful removal, copying a source's permissions and modification
// time, the interrupt handler that deletes a half-written output, and the
// compression and decompression resources created once per run.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdio>
#include <ctime>

#include "cli/fileio_prefs.h"
#include "format/common.h"
#include "vexa.h"

// ---------------------------------------------------------------------------
// Resources

// Compression resources, made once per run and passed by value to the
// per-source operation.  srcFile is set per source; dstFile only when every
// source goes into one output the run opened.
struct FIO_CResources {
    FILE* srcFile;
    FILE* dstFile;
    void* srcBuffer;
    size_t srcBufferSize;    // FIO_CSRC_BUFFER_SIZE
    void* dstBuffer;
    size_t dstBufferSize;    // FIO_CDST_BUFFER_SIZE
    void* dictBuffer;        // whole dictionary / patch-from reference, or NULL
    size_t dictBufferSize;
    const char* dictFileName;  // kept to refuse the dictionary as a source
    VEXA_CCtx* cctx;
    int cLevel;                       // what the context was given, so that
    VEXA_CompressionParameters cParams;  // another one can be set up alike
};

// Decompression resources, made once per run and passed by value.
struct FIO_DResources {
    void* srcBuffer;
    size_t srcBufferSize;    // FIO_DSRC_BUFFER_SIZE
    size_t srcBufferLoaded;  // bytes currently held in srcBuffer
    void* dstBuffer;
    size_t dstBufferSize;    // FIO_DDST_BUFFER_SIZE
    VEXA_DCtx* dctx;
    FILE* dstFile;
};

// Creates the context, the buffers and the dictionary content and sets every
// parameter in the driver's fixed order.  dictFileName may be NULL;
// maxSrcFileSize is the single source's size or the largest one
// (UTIL_FILESIZE_UNKNOWN when unknown); comprParams holds the command line's
// compression parameters (0 = the level decides).  In patch-from mode the
// window log is derived from the source size, which may also switch long
// mode on (prefs->ldmFlag) and raise prefs->memLimit.  Every failure is
// fatal.
FIO_CResources FIO_createCResources(FIO_Prefs* prefs, const char* dictFileName, u64 maxSrcFileSize,
                                    int cLevel, VEXA_CompressionParameters comprParams);
// Sets every parameter of the run on ress.cctx, in the driver's fixed order; a
// refused value is fatal (code 11).  announce: print the level 3 and 5 notes.
void FIO_setCCtxParameters(const FIO_CResources& ress, const FIO_Prefs* prefs, int cLevel,
                           const VEXA_CompressionParameters& comprParams, int announce);
// Frees the buffers, then the context.
void FIO_freeCResources(const FIO_CResources* ress);

// Creates the decompression context (largest window prefs->memLimit, checksum
// verification unless prefs->checksumFlag is 0), the buffers, and gives the
// dictionary (NULL for none) to the context, which keeps its own copy.
// Every failure is fatal.
FIO_DResources FIO_createDResources(FIO_Prefs* prefs, const char* dictFileName);
// Releases the context (a failure is fatal, code 11), then the buffers.
void FIO_freeDResources(FIO_DResources ress);

// Loads the whole of fileName into a new buffer stored through bufferPtr (the
// caller frees it) and returns its size; NULL and 0 when fileName is NULL.
// The limit is prefs->memLimit in patch-from mode, else FIO_DICT_SIZE_MAX.
// Failures are fatal (codes 31 to 35).
size_t FIO_loadDictionaryFile(void** bufferPtr, const char* fileName, const FIO_Prefs* prefs);

// Patch-from memory rule: memLimit becomes the largest of memLimit, dictSize
// and maxSrcFileSize.  An unknown size (all ones) or one above 2 GiB is
// fatal (FIO_EXIT_PATCH_FROM_SIZE).
void FIO_adjustMemLimitForPatchFrom(FIO_Prefs* prefs, u64 dictSize, u64 maxSrcFileSize);

// ---------------------------------------------------------------------------
// Opening files

// Suffixes that --exclude-compressed skips, ending with NULL.
extern const char* const FIO_compressedExtensions[];

// STDIN_MARK gives standard input; otherwise the name must be a regular file
// that opens for reading.  NULL after a message at level 1.
FILE* FIO_openSrcFile(const FIO_Prefs* prefs, const char* srcFileName);

// Opens dstFileName for writing under the overwrite policy (asks before
// replacing an existing file unless prefs->overwrite).  srcFileName may be
// NULL (an output shared by several sources); a destination that is the
// source is refused.  mode is the permission mode of a newly created file.
// STDOUT_MARK gives standard output (and turns automatic sparse mode off in
// prefs); NUL_MARK gives a sink that discards everything and is never a file
// on disk.  An output that appends or cannot seek turns sparse mode off in
// prefs.  NULL in test mode and after a refusal or failure (reported).
FILE* FIO_openDstFile(FIO_Ctx* fCtx, FIO_Prefs* prefs, const char* srcFileName, const char* dstFileName,
                      mode_t mode);

// Whether writing dstFileName would destroy srcFileName: the same name, or
// another name of the same file (same device and inode) that exists as a
// regular file.  Standard input and standard output are never the same file.
int FIO_isSameFile(const char* srcFileName, const char* dstFileName);

// Before several sources go into one output (outFileName, not standard
// output, not NUL_MARK): 1 after the refusal message when one of the sources
// is that output, which opening it would destroy; 0 otherwise.
int FIO_checkSharedOutputIsNoSource(const char* const* srcFileNames, size_t count, const char* outFileName);

// Before several sources go into one output (only when there are several and
// overwrite is off): warns, and decides whether --rm may go on.  1 to abort
// the whole operation, 0 to go on.
int FIO_checkSingleOutput(const FIO_Ctx* fCtx, int removeSrcFile, const char* outFileName);

// outDirName, a separator and the base name of srcFileName, with room for
// suffixLen more bytes (zero-filled).  The caller frees it.  Allocation
// failure is fatal (FIO_EXIT_OUT_DIR_NAME).
char* FIO_createFilename_fromOutDir(const char* srcFileName, const char* outDirName, size_t suffixLen);

// Warns for every pair of names with the same base name (after the last
// '\').  0, or 1 when it could not check.
int FIO_checkNameCollisions(const char** names, unsigned count);

// 1 when the name ends with one of FIO_compressedExtensions.
int FIO_isCompressedFileName(const char* srcFileName);

// Removes a regular file (made writable first when needed).  0 on success or
// when it refused (missing, not a regular file; reported at level 2), else
// the system's nonzero result.
int FIO_removeFile(const char* path);

// The file a source name referred to when it was read, so that --rm removes
// that file and not one put in its place since.
struct FIO_SrcIdentity {
    int known;  // 0: standard input, or the file could not be examined
    dev_t dev;
    ino_t ino;
};
// Of an open source, and of a source name as it is now.
FIO_SrcIdentity FIO_identifySrcFile(FILE* srcFile);
FIO_SrcIdentity FIO_identifySrcFileName(const char* srcFileName);
// --rm: removes srcFileName as FIO_removeFile does, unless the name now
// refers to another file than id; that file is kept with a warning at level
// 1 and 0 is returned.
int FIO_removeSrcFile(const char* srcFileName, const FIO_SrcIdentity* id);

// ---------------------------------------------------------------------------
// Permissions and modification time

// What an output takes from its source.
struct FIO_SrcAttributes {
    int isRegular;          // the source is a regular file (never a standard stream)
    mode_t mode;            // its permission bits, or 0666 when not a regular file
    struct timespec mtime;  // its modification time (valid when isRegular)
};
FIO_SrcAttributes FIO_getSrcAttributes(const char* srcFileName);

// Gives dstFileName the source's modification time and the current access
// time.  Does nothing (returns 0) when the source is not regular or the
// destination is a standard stream or NUL_MARK.  0 on success, else -1.
int FIO_transferTime(const char* dstFileName, const FIO_SrcAttributes* src);

// ---------------------------------------------------------------------------
// Interrupt handling

// Call right after a per-source operation opened its own output (never for a
// shared output, never before the overwrite question).  When dstFileName is
// a regular file it is registered: an interrupt, a termination request or a
// hang-up then removes it and prints a newline to standard error; the
// interrupt exits with code 2, the other two end the process by their own
// signal.  A process exit before FIO_clearInterruptHandler (a fatal error)
// removes it too.  Standard output and NUL_MARK register nothing.
void FIO_addInterruptHandler(const char* dstFileName);
// Call before closing the output and before removing a source with --rm.
void FIO_clearInterruptHandler(void);
// The handler of the guarded signals.
void FIO_onInterrupt(int sig);
// The registered output, or NULL.
const char* FIO_partialOutputName(void);
