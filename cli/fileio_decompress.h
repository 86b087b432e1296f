// Decompressing (and, in test mode, verifying) one source: the per-source
// operation with its output handling, the loop over the frames of a source
// with its magic-number dispatch, the refusal of other formats, pass-through
// of foreign data to standard output, the decode loop over the streaming
// decoder, and the sparse output writer.
#pragma once

#include <cstddef>
#include <cstdio>

#include "cli/fileio_open.h"
#include "cli/fileio_prefs.h"

// Decompresses every frame of srcFileName into dstFileName (or into
// ress.dstFile when the run opened one output for all sources; in test mode
// nothing is opened or written).  ress is a copy: what this operation
// changes in it does not outlive the source.  Returns 0 on success, 1 when
// the source failed (reported; the run goes on).  A source that fails after
// its own output was opened has that output removed (never standard output,
// never a shared output).  With --rm the source is removed here only when it
// had an output of its own; the sources of a shared output are the run's to
// remove.
int FIO_decompressFilename_srcFile(FIO_Ctx* fCtx, FIO_Prefs* prefs, FIO_DResources ress,
                                   const char* dstFileName, const char* srcFileName);

// Writes size bytes of decoded data, leaving holes for runs of zero words
// when sparseFileSupport is nonzero.  storedSkips counts zero bytes decoded
// but not yet materialised; the new count is returned.  In test mode nothing
// is written and 0 is returned.  Write and seek failures are fatal (codes
// 70, 91, 92, 93, 95).  buffer must be aligned for machine words.
unsigned FIO_writeSparse(FILE* file, const void* buffer, size_t size, unsigned sparseFileSupport,
                         int testMode, unsigned storedSkips);

// Materialises pending zero bytes at the end of a frame by seeking over all
// but the last one and writing that one, so the output has its full length.
// Call only with storedSkips above 0.  Failures are fatal (code 69).
void FIO_finishSparseWrite(FILE* file, unsigned storedSkips);
