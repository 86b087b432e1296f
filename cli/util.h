// Platform-facing services of the tool: tables of input names, list files,
// directory walks, file sizes, human-readable sizes, the console test,
// processor cores, the y/n prompt and the tool's own assertions.
#pragma once

#include <cstddef>
#include <cstdio>

#include "format/common.h"

// Display level of this module; main copies its own level here right after
// parsing.  0 until then, so start-up stays silent.
extern int g_utilDisplayLevel;

// Size of anything that is not a regular file (standard input, directories,
// devices, missing names).
#define UTIL_FILESIZE_UNKNOWN ((u64)-1)

// Largest list file that --filelist accepts (50 MiB).
#define UTIL_FILELIST_MAX_SIZE ((u64)52428800)

// ---------------------------------------------------------------------------
// Assertions guarding the tool's own data: on failure print
// "Error : ./cli/util, <line> : <condition>" (at g_utilDisplayLevel >= 1, no
// line end) and exit with code 1.  `line` is a fixed number naming the check.
[[noreturn]] void UTIL_failCheck(int line, const char* conditionText);
#define UTIL_checkOrExit(cond, line)                    \
    do {                                                \
        if (!(cond)) UTIL_failCheck((line), #cond);     \
    } while (0)

// ---------------------------------------------------------------------------
// Tables of names.

struct FileNamesTable {
    const char** fileNames;  // the names in order; owned by the table
    char* buf;               // names back to back, each ended by 0; owned; may be NULL
    size_t tableSize;        // number of names
    size_t tableCapacity;    // slots of fileNames
};

// Empty table with room for `capacity` names, appended by the caller as
// fileNames[tableSize++] = name (no capacity check; the caller guarantees room).
// NULL when the names array cannot be allocated (the caller reports it).
FileNamesTable* UTIL_allocateFileNamesTable(size_t capacity);

// Table that takes ownership of `fileNames` (allocated with malloc) and of
// `buf` (malloc'ed or NULL).
FileNamesTable* UTIL_assembleFileNamesTable(const char** fileNames, char* buf, size_t tableSize,
                                            size_t tableCapacity);

// Frees fileNames, buf and the record; never names pointing outside buf.
// NULL is accepted.
void UTIL_freeFileNamesTable(FileNamesTable* table);

// One name per line of the list file at `path` ('\n' and "\r\n" line ends;
// an empty line is an empty name).  NULL when the path is not a regular file
// of at most 50 MiB, cannot be opened, or holds no line at all.
FileNamesTable* UTIL_createFileNamesTableFromFile(const char* path);

// New table of the names of t1 then t2, copied into its own block; frees
// both tables.
FileNamesTable* UTIL_mergeFileNamesTables(FileNamesTable* t1, FileNamesTable* t2);

// New table in which each directory is replaced by the regular files under
// it (depth first, entries of each directory in byte order, parts joined with
// '/'); other names (files, missing names) stay as they are.  Frees `table`.
// Symbolic links to directories met inside a walk are not followed.
// *nbDirErrors (when not NULL) receives the number of directories that could
// not be opened; each was reported, and the caller makes the run fail (status 1).
FileNamesTable* UTIL_expandDirectories(FileNamesTable* table, unsigned* nbDirErrors = nullptr);

// Appends the regular files under `dirName` to the block [*bufStart, *bufEnd)
// at *pos, growing it as needed (all three updated in place); returns how many
// names were appended.  When growing fails the block is freed and *bufStart
// becomes NULL.  `followLinks` is ignored: links to directories are never
// descended.  Each directory that cannot be opened is reported and adds 1 to
// *nbDirErrors (when not NULL).
int UTIL_walkDirectory(const char* dirName, char** bufStart, size_t* pos, char** bufEnd, int followLinks,
                       unsigned* nbDirErrors = nullptr);

// ---------------------------------------------------------------------------
// Files.

// Size of a regular file, else UTIL_FILESIZE_UNKNOWN.
u64 UTIL_getFileSize(const char* path);
// 1 when `path` can be examined (following links) and is a regular file / a directory.
int UTIL_isRegularFile(const char* path);
int UTIL_isDirectory(const char* path);

struct UTIL_HumanReadableSize {
    double value;
    i32 precision;       // digits after the point
    const char* suffix;  // " B", " KiB", ... " EiB"
};
UTIL_HumanReadableSize UTIL_humanReadableSize(u64 size);

// Byte-wise comparison of two texts given by pointers to them (qsort form).
int UTIL_compareStrings(const void* p1, const void* p2);

// ---------------------------------------------------------------------------
// Console, processor, user.

// 1 when the stream is an interactive terminal.
int UTIL_isConsole(FILE* stream);

// Number of cores: logical (online processors) when `logical` is non-zero,
// else physical cores (distinct core/package pairs); at least 1, physical
// never above logical.  The result is also stored in the process-wide cache.
int UTIL_countCores(int logical);
// The cached count: 0 until UTIL_countCores has run.
int UTIL_cachedCoreCount(void);

// 0 to proceed, 1 to abort.  With standard input among the inputs nothing is
// asked ("stdin is an input - not proceeding.\n", 1).  Otherwise `prompt`
// goes to standard error and one character is read from standard input;
// anything but 'y'/'Y' prints `abortMsg` and aborts.  The rest of the answer's
// line is consumed.
int UTIL_askConfirmation(const char* prompt, const char* abortMsg, int hasStdinInput);
