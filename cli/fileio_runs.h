// The compression run and the decompression run (which also serves test
// mode): complete the file driver's preferences from the run's settings,
// create the driver's resources once, give every input its output (one
// shared output, or a name derived per input), call the per-source operation
// for each input in table order, count the results and print the summary.
#pragma once

#include <cstddef>

struct CLI_Settings;
struct FIO_Prefs;
struct FIO_Ctx;
struct FileNamesTable;

// Suffixes accepted on decompression, in this order; the last entry is NULL.
// ".tvxa" is restored with ".tar".
extern const char* const FIO_decompressSuffixes[];
// Output suffix of each FIO_CompressionType, for the preference listing.
extern const char* const FIO_formatSuffixes[];

// Both return the run's status: the OR of the per-source results (0 or 1),
// or 1 when the run stops before processing its inputs.  dictFileName is the
// dictionary (or the --patch-from reference), NULL for none.  Fatal errors of
// the driver end the process with their own codes.
int FIO_compressRun(CLI_Settings* settings, FIO_Prefs* prefs, FIO_Ctx* fCtx, const FileNamesTable* inputNames,
                    const char* dictFileName);
int FIO_decompressRun(CLI_Settings* settings, FIO_Prefs* prefs, FIO_Ctx* fCtx, const FileNamesTable* inputNames,
                      const char* dictFileName);

// The output name of a compressed input (the name, or its base name inside
// outDirName when that is not NULL, followed by suffix).  Points into a
// buffer of the process that the next call reuses.
const char* FIO_compressedFileName(const char* srcFileName, const char* outDirName, const char* suffix);
// The output name of a compressed input with one of FIO_decompressSuffixes
// (".tvxa" becomes ".tar"), in a reused buffer of the process; NULL after the
// unknown-suffix message when no name can be derived.
const char* FIO_decompressedFileName(const char* srcFileName, const char* outDirName);
