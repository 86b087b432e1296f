// Compressing one source into one frame: the per-source operation with its
// refusals, output handling, result line and --rm, and the frame loop that
// drives the streaming compressor with 128 KiB reads, progress lines and
// --adapt.
#pragma once

#include <cstddef>
#include <cstdio>

#include "cli/fileio_open.h"
#include "cli/fileio_prefs.h"
#include "format/common.h"

// Ends the run with FIO_EXIT_FOREIGN_FORMAT and the format's message naming
// srcFileName when prefs ask for an output format that is not built in
// (gzip, xz, lzma, lz4); returns when the format is Vexaform.  The
// per-source operation calls it before it opens anything; a run that opens
// one output for all sources should call it (with its first source) before
// opening that output.
void FIO_checkCompressionType(const FIO_Prefs* prefs, const char* srcFileName);

// 1 when --exclude-compressed skips srcFileName (the per-source operation
// then returns 0 without compressing it).
int FIO_isExcludedSource(const FIO_Prefs* prefs, const char* srcFileName);

// Before an existing output is removed or truncated: makes sure a frame of a
// source of srcSize bytes (UTIL_FILESIZE_UNKNOWN when not known) can start
// with the run's settings, on a context of its own.  A frame that cannot
// start ends the run (code 11) as its first streaming call would.
void FIO_checkCompressionStarts(const FIO_Prefs* prefs, const FIO_CResources* ress, u64 srcSize);


// Compresses srcFileName (a file or STDIN_MARK) into dstFileName, or into
// ress.dstFile when the run opened one output for all sources.  ress is a
// copy: the open files it gets here do not outlive the source.  Returns 0 on
// success or when the source is skipped (--exclude-compressed), 1 when the
// source failed (reported; the run goes on).  Fatal errors (read, write,
// library, --rm) end the process; the output this source opened is removed
// first (never standard output, never a shared output).  With --rm the
// source is removed here only when it had an output of its own; the sources
// of a shared output are the run's to remove.
int FIO_compressFilename_srcFile(FIO_Ctx* fCtx, FIO_Prefs* prefs, FIO_CResources ress, const char* dstFileName,
                                 const char* srcFileName, int cLevel);

// Compresses the open ress->srcFile into one frame written to ress->dstFile
// and returns the frame's compressed size; *readsize gets the bytes read.
// fileSize is the source's size, UTIL_FILESIZE_UNKNOWN when not known (then
// prefs->streamSrcSize, when nonzero, is pledged instead).  Every failure is
// fatal.
u64 FIO_compressFrame(FIO_Ctx* fCtx, const FIO_Prefs* prefs, const FIO_CResources* ress, const char* srcFileName,
                      u64 fileSize, int cLevel, u64* readsize);
