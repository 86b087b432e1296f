// The compression and decompression runs: one pass over the input table with
// resources made once, outputs chosen per input or shared, and a summary.
#include "cli/fileio_runs.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "cli/args.h"
#include "cli/fileio_compress.h"
#include "cli/fileio_decompress.h"
#include "cli/fileio_open.h"
#include "cli/fileio_prefs.h"
#include "cli/util.h"

// Turns parsed settings and a table of input names into compressed or decompressed output. Both
// runs pick one of three routes: one input with a named output, several inputs feeding one shared
// output, or an output name derived for each input. Position and totals live in the FIO_Ctx, so
// the loops advance its currFileIdx rather than a local index. A shared output is checked against
// the sources, opened, filled and closed before a source queued for removal is deleted. Derived
// names sit in process-wide buffers that the next derivation overwrites, so a name must be used
// before another is requested.
const char* const FIO_decompressSuffixes[] = {".vxa", ".tvxa", ".vexa", nullptr};
// Indexed by FIO_CompressionType, so the order must follow that enum: 0 gives ".vxa", 4 gives
// ".lz4".
const char* const FIO_formatSuffixes[] = {".vxa", ".gz", ".xz", ".lzma", ".lz4"};

namespace {

const char* const kSuffixListText = ".vxa/.tvxa";
const char* const kTarSuffix = ".tar";

// Indexed by FIO_SparseMode. The middle entry is empty because automatic mode needs no option.
const char* const kSparseOptions[] = {" --no-sparse", "", " --sparse"};
// Indexed by checksumFlag: 0 prints " --no-check", 1 (the default) nothing, 2 " --check".
const char* const kChecksumOptions[] = {" --no-check", "", " --check"};
const char* const kRowMatchFinderOptions[] = {"", " --no-row-match-finder", " --row-match-finder"};
// Indexed by literalCompressionMode: 0 automatic, 1 Huffman, 2 raw.
const char* const kLiteralOptions[] = {"", " --compress-literals", " --no-compress-literals"};
// The blank entry 0 keeps the names aligned with the numeric strategy values, which start at
// VEXA_fast = 1.
const char* const kStrategyNames[] = {"",          "VEXA_fast",    "VEXA_dfast", "VEXA_greedy",
                                      "VEXA_lazy", "VEXA_lazy2",   "VEXA_btlazy2", "VEXA_btopt",
                                      "VEXA_btultra", "VEXA_btultra2"};

// An entry of a small display table, or "" for a value outside it (the
// preferences are filled by main, but a stray value must not index past).
const char* tableEntry(const char* const* table, size_t count, unsigned value) {
    // Callers cast signed fields to unsigned, so a negative value is caught by the same test: -1
    // becomes 4294967295, which is not below a count of 3, and yields "".
    return value < count ? table[value] : "";
}

// The two name buffers live for the whole process and are reused from
// input to input.
struct NameBuffer {
    char* text = nullptr;
    // Zero makes the size test in the name functions fail on first use, which triggers the first
    // allocation.
    size_t capacity = 0;
};
NameBuffer g_compressedName;
NameBuffer g_decompressedName;

bool isStdinName(const char* name) { return strcmp(name, STDIN_MARK) == 0; }

// A size of 0 means "unknown" to the parameter tables.
unsigned long long sizeForParams(u64 size) { return size == 0 ? UTIL_FILESIZE_UNKNOWN : size; }

// Prints up to two independent reports per input: the readable list when it was requested, and the
// one-line --vexa form at display level 4 or more. It reads file sizes but opens no output.
void reportCParams(const CLI_Settings* s, const char* dictFileName, const FileNamesTable* inputNames) {
    const u64 dictSize = dictFileName != nullptr ? UTIL_getFileSize(dictFileName) : 0;
    for (size_t i = 0; i < inputNames->tableSize; i++) {
        const char* const name = inputNames->fileNames[i];
        const u64 fileSize = UTIL_getFileSize(name);
        if (s->reportCParams) {
            const VEXA_CompressionParameters cp =
                VEXA_getCParams(s->cLevel, sizeForParams(fileSize), dictSize, VEXA_cpMode_unspecified);
            // Tests the raw size, not the one given to VEXA_getCParams. An empty file is therefore
            // printed as 0 bytes although its parameters were chosen as for an unknown size.
            if (fileSize != UTIL_FILESIZE_UNKNOWN)
                FIO_DISPLAY("%s (%u bytes)\n", name, (unsigned)fileSize);
            else
                FIO_DISPLAY("%s (src size unknown)\n", name);
            FIO_DISPLAY(" - windowLog     : %u\n", cp.windowLog);
            FIO_DISPLAY(" - chainLog      : %u\n", cp.chainLog);
            FIO_DISPLAY(" - hashLog       : %u\n", cp.hashLog);
            FIO_DISPLAY(" - searchLog     : %u\n", cp.searchLog);
            FIO_DISPLAY(" - minMatch      : %u\n", cp.minMatch);
            FIO_DISPLAY(" - targetLength  : %u\n", cp.targetLength);
            FIO_DISPLAY(" - strategy      : %s (%u)\n",
                        tableEntry(kStrategyNames, sizeof(kStrategyNames) / sizeof(kStrategyNames[0]), cp.strategy),
                        cp.strategy);
        }
        if (g_displayLevel >= 4) {
            const VEXA_CompressionParameters cp =
                VEXA_getCParams(s->cLevel, sizeForParams(fileSize), dictSize, VEXA_cpMode_unspecified);
            const VEXA_CompressionParameters& u = s->userCParams;
            // A zero in userCParams means the user did not set that parameter, so the engine's
            // choice is shown instead. With u.windowLog 0 and cp.windowLog 21 the line says
            // wlog=21; with u.windowLog 24 it says wlog=24.
            FIO_DISPLAY("--vexa=wlog=%d,clog=%d,hlog=%d,slog=%d,mml=%d,tlen=%d,strat=%d\n",
                        (int)(u.windowLog ? u.windowLog : cp.windowLog), (int)(u.chainLog ? u.chainLog : cp.chainLog),
                        (int)(u.hashLog ? u.hashLog : cp.hashLog), (int)(u.searchLog ? u.searchLog : cp.searchLog),
                        (int)(u.minMatch ? u.minMatch : cp.minMatch),
                        (int)(u.targetLength ? u.targetLength : cp.targetLength),
                        (int)(u.strategy ? u.strategy : cp.strategy));
        }
    }
}

// Writes the preferences as one line of command-line options. Several fields print nothing when
// they are zero or at their default, so a missing option means that it is not in force.
void displayPrefs(const FIO_Prefs* prefs) {
    FIO_DISPLAY("--format=%s",
                tableEntry(FIO_formatSuffixes, sizeof(FIO_formatSuffixes) / sizeof(FIO_formatSuffixes[0]),
                           (unsigned)prefs->compressionType));
    FIO_DISPLAY("%s", tableEntry(kSparseOptions, 3, prefs->sparseFileSupport));
    if (prefs->dictIDFlag == 0) FIO_DISPLAY(" --no-dictID");
    FIO_DISPLAY("%s", tableEntry(kChecksumOptions, 3, (unsigned)prefs->checksumFlag));
    FIO_DISPLAY(" --block-size=%d", prefs->blockSize);
    if (prefs->adaptiveMode) FIO_DISPLAY(" --adapt=min=%d,max=%d", prefs->minAdaptLevel, prefs->maxAdaptLevel);
    FIO_DISPLAY("%s", tableEntry(kRowMatchFinderOptions, 3, prefs->useRowMatchFinder));
    if (prefs->rsyncable) FIO_DISPLAY(" --rsyncable");
    if (prefs->streamSrcSize) FIO_DISPLAY(" --stream-size=%u", (unsigned)prefs->streamSrcSize);
    if (prefs->srcSizeHint) FIO_DISPLAY(" --size-hint=%d", prefs->srcSizeHint);
    if (prefs->targetCBlockSize) FIO_DISPLAY(" --target-compressed-block-size=%u", (unsigned)prefs->targetCBlockSize);
    FIO_DISPLAY("%s", tableEntry(kLiteralOptions, 3, (unsigned)prefs->literalCompressionMode));
    // A memLimit of 0 means no explicit limit was stored; 134217728 bytes (128 MiB) is shown in
    // its place.
    FIO_DISPLAY(" --memory=%u", prefs->memLimit ? prefs->memLimit : 134217728u);
    FIO_DISPLAY(" --threads=%d", prefs->nbWorkers);
    if (prefs->excludeCompressedFiles) FIO_DISPLAY(" --exclude-compressed");
    // The inserted text gives either " --content-size" or " --no-content-size".
    FIO_DISPLAY(" --%scontent-size", prefs->contentSize ? "" : "no-");
    FIO_DISPLAY("\n");
}

// Size given to the compression resources for several inputs: the largest,
// where anything that is not a regular file counts as unknown (all ones,
// larger than every known size).
u64 largestInputSize(const FileNamesTable* inputNames) {
    // An empty table returns 0. Sizes of 10, 500 and unknown return unknown, since all ones beats
    // both numbers.
    u64 largest = 0;
    for (size_t i = 0; i < inputNames->tableSize; i++) {
        const u64 size = UTIL_getFileSize(inputNames->fileNames[i]);
        if (size > largest) largest = size;
    }
    return largest;
}

// With --output-dir-flat two sources can have one output name; the later
// one would silently replace the earlier one's output (and with --rm both
// sources would be gone).  Each name belongs to the first source that has it.
class OutputNameOwners {
public:
    // The earlier source that owns dstFileName, or NULL after making
    // srcFileName its owner.
    const char* claim(const char* dstFileName, const char* srcFileName) {
        // emplace leaves an existing entry untouched, so a third source with the same output name
        // is still told about the first one, not the second.
        auto const inserted = owners_.emplace(dstFileName, srcFileName);
        return inserted.second ? nullptr : inserted.first->second;
    }

private:
    // The key must be a copy, because the output name passed in lies in a buffer that is rewritten
    // for the next input. The value is a borrowed pointer into the input table, which has to
    // outlive this object.
    std::unordered_map<std::string, const char*> owners_;
};

// 1 after the message when dstFileName already belongs to an earlier source;
// that source's output is then not overwritten and this source is kept.
int refusedAsCollision(OutputNameOwners* owners, const char* dstFileName, const char* srcFileName) {
    // claim also registers the name, so call this once per source: a second call for the same
    // source would report it as colliding with itself.
    const char* const owner = owners->claim(dstFileName, srcFileName);
    if (owner == nullptr) return 0;
    FIO_DISPLAYLEVEL(1, "vexa: %s: %s is also the output of %s; not overwritten \n", srcFileName, dstFileName, owner);
    return 1;
}

// --rm with a shared output: the sources wait until that output has been
// closed without error, and are removed only if each is still the file
// that was read.
struct PendingRemoval {
    // Borrowed from the input table, not owned.
    const char* name;
    FIO_SrcIdentity id;
};

// The source's identity before it is processed, when it may have to be
// removed afterwards.
FIO_SrcIdentity identityForRemoval(const FIO_Prefs* prefs, const char* srcFileName) {
    // Must be called before the source is read. An identity taken afterwards could belong to a
    // file that replaced it in the meantime.
    if (prefs->removeSrcFile && !isStdinName(srcFileName)) return FIO_identifySrcFileName(srcFileName);
    FIO_SrcIdentity none;
    // The zeroed identity is a placeholder. addPendingRemoval tests the same two conditions, so it
    // is not queued for removal.
    memset(&none, 0, sizeof(none));
    return none;
}

void addPendingRemoval(std::vector<PendingRemoval>* pending, const FIO_Prefs* prefs, const char* srcFileName,
                       const FIO_SrcIdentity& id) {
    if (prefs->removeSrcFile && !isStdinName(srcFileName)) pending->push_back(PendingRemoval{srcFileName, id});
}

// A shared output that is one of the sources would destroy it when opened
// (test mode opens nothing).
bool sharedOutputRefused(const FIO_Prefs* prefs, const FileNamesTable* inputNames, const char* outName) {
    // Without this exit, a test run would be refused over an output name that it never opens.
    if (prefs->testMode) return false;
    return FIO_checkSharedOutputIsNoSource(inputNames->fileNames, inputNames->tableSize, outName) != 0;
}

}  // namespace

// Appends the suffix to the source path, or to the path built inside outDirName: "a/b.txt" with
// ".vxa" becomes "a/b.txt.vxa". The result belongs to g_compressedName: the caller must not free
// it, and the next call overwrites or releases it.
const char* FIO_compressedFileName(const char* srcFileName, const char* outDirName, const char* suffix) {
    const size_t suffixLen = strlen(suffix);
    char* outDirFileName = nullptr;
    const char* base = srcFileName;
    if (outDirName != nullptr) {
        outDirFileName = FIO_createFilename_fromOutDir(srcFileName, outDirName, suffixLen);
        base = outDirFileName;
    }
    const size_t baseLen = strlen(base);
    // The name needs baseLen + suffixLen + 1 bytes. A base of 10 with a suffix of 4 allocates 44
    // bytes, and the buffer is then reused until a base reaches 39 characters. The old text is not
    // needed, so it is freed rather than resized.
    if (baseLen + suffixLen + 1 >= g_compressedName.capacity) {
        free(g_compressedName.text);
        g_compressedName.capacity = baseLen + suffixLen + 30;
        g_compressedName.text = (char*)malloc(g_compressedName.capacity);
        if (g_compressedName.text == nullptr) FIO_fatalError(FIO_EXIT_CNAME_BUFFER, "vexa: %s", strerror(errno));
    }
    memcpy(g_compressedName.text, base, baseLen);
    // The extra byte copies the suffix's terminating null, which ends the whole name.
    memcpy(g_compressedName.text + baseLen, suffix, suffixLen + 1);
    // Still null when no output directory was given; free accepts that.
    free(outDirFileName);
    return g_compressedName.text;
}

// Strips a known suffix and, for the tar form, puts ".tar" in its place. Returns null after a
// level 1 message when no name can be derived, so callers must test the result. Otherwise the text
// belongs to g_decompressedName and lasts until the next call.
const char* FIO_decompressedFileName(const char* srcFileName, const char* outDirName) {
    const size_t srcLen = strlen(srcFileName);
    // Takes the last dot anywhere in the path. For "dir.vxa/file" this gives ".vxa/file", which
    // matches no suffix, so a dot in a directory name does no harm.
    const char* const suffix = strrchr(srcFileName, '.');
    bool known = false;
    if (suffix != nullptr) {
        for (const char* const* s = FIO_decompressSuffixes; *s != nullptr; s++)
            if (strcmp(suffix, *s) == 0) known = true;
        // A name that is nothing but the suffix would leave an empty name
        // (or a directory's name) to write to.
        const char* const slash = strrchr(srcFileName, '/');
        // Catches names such as "dir/.vxa", where the suffix starts right at the base name and
        // stripping it would leave "dir/".
        const char* const baseName = slash != nullptr ? slash + 1 : srcFileName;
        if (strlen(suffix) >= srcLen || suffix == baseName) known = false;
    }
    if (!known) {
        FIO_DISPLAYLEVEL(1,
                         "vexa: %s: unknown suffix (%s expected). Can't derive the output file name. Specify it with "
                         "-o dstFileName. Ignoring.\n",
                         srcFileName, kSuffixListText);
        return nullptr;
    }
    const size_t suffixLen = strlen(suffix);
    char* outDirFileName = nullptr;
    const char* base = srcFileName;
    if (outDirName != nullptr) {
        outDirFileName = FIO_createFilename_fromOutDir(srcFileName, outDirName, 0);
        base = outDirFileName;
    }
    const size_t baseLen = strlen(base);
    const size_t tarLen = strlen(kTarSuffix);
    // Room is checked for the longer result, the one with ".tar", whichever suffix was found. For
    // "a.tvxa" that is 6 - 5 + 4 + 1 = 6 bytes. The new capacity of baseLen + 20 covers it for any
    // accepted suffix.
    if (g_decompressedName.capacity <= baseLen - suffixLen + tarLen + 1) {
        free(g_decompressedName.text);
        g_decompressedName.capacity = baseLen + 20;
        g_decompressedName.text = (char*)malloc(g_decompressedName.capacity);
        if (g_decompressedName.text == nullptr)
            FIO_fatalError(FIO_EXIT_DNAME_BUFFER, "%s : not enough memory for dstFileName", strerror(errno));
    }
    // suffix points into the source name while base may be the path in the output directory. The
    // subtraction relies on both ending in the same suffix.
    const size_t keep = baseLen - suffixLen;
    memcpy(g_decompressedName.text, base, keep);
    // Among the accepted suffixes only ".tvxa" has a 't' after the dot, so "a.tvxa" becomes
    // "a.tar" and "a.vxa" becomes "a". A new suffix starting with 't' would also take this branch.
    if (suffix[1] == 't')
        memcpy(g_decompressedName.text + keep, kTarSuffix, tarLen + 1);
    else
        g_decompressedName.text[keep] = '\0';
    free(outDirFileName);
    return g_decompressedName.text;
}

// Copies the settings into prefs, then compresses by one of the three routes. Returns 0 on success
// and nonzero if an input failed or was refused. Some failures end the process instead of
// returning. It also changes s->cLevel.
int FIO_compressRun(CLI_Settings* s, FIO_Prefs* prefs, FIO_Ctx* fCtx, const FileNamesTable* inputNames,
                    const char* dictFileName) {
    // Preferences that only compression reads.
    FIO_setNbWorkers(prefs, (int)s->workerCount);
    FIO_setContentSize(prefs, s->contentSize);
    // Block size and overlap setters look at the worker count and warn when it is zero, so the
    // count has to be stored before them.
    FIO_setBlockSize(prefs, (int)(u32)s->blockSize);
    // An unset value is not passed on, which leaves the one already in prefs. The bucket size and
    // hash rate logs below work the same way.
    if (s->extra.overlapLog != CLI_PARAM_UNSET) FIO_setOverlapLog(prefs, (int)s->extra.overlapLog);
    FIO_setLdmFlag(prefs, s->ldmEnabled);
    FIO_setLdmHashLog(prefs, (int)s->extra.ldmHashLog);
    FIO_setLdmMinMatch(prefs, (int)s->extra.ldmMinMatch);
    if (s->extra.ldmBucketSizeLog != CLI_PARAM_UNSET) FIO_setLdmBucketSizeLog(prefs, (int)s->extra.ldmBucketSizeLog);
    if (s->extra.ldmHashRateLog != CLI_PARAM_UNSET) FIO_setLdmHashRateLog(prefs, (int)s->extra.ldmHashRateLog);

    FIO_setAdaptiveMode(prefs, s->adapt ? 1u : 0u);  // fatal without workers
    FIO_setUseRowMatchFinder(prefs, (unsigned)s->rowMatchFinder);
    FIO_setMinAdaptLevel(prefs, s->adaptLow);
    FIO_setMaxAdaptLevel(prefs, s->adaptHigh);
    FIO_setRsyncable(prefs, s->rsyncable);  // fatal without workers

    FIO_setStreamSrcSize(prefs, (size_t)s->streamSize);
    FIO_setTargetCBlockSize(prefs, (size_t)s->targetBlockSize);
    // The limit is applied before the cast, so a huge hint is not cut down to a small number where
    // size_t has 32 bits. A hint of 3000000000 is stored as 2147483647.
    FIO_setSrcSizeHint(prefs, (size_t)(s->sizeHint < 2147483647u ? s->sizeHint : 2147483647u));
    FIO_setLiteralCompressionMode(prefs, s->literalMode);

    // Clamps the level to the adaptive bounds even when adaptive mode is off, and before the
    // reports below, so they show the level really used. Level 19 with adaptHigh 10 becomes 10.
    if (s->cLevel < s->adaptLow) s->cLevel = s->adaptLow;
    if (s->cLevel > s->adaptHigh) s->cLevel = s->adaptHigh;

    if (s->reportCParams || g_displayLevel >= 4) reportCParams(s, dictFileName, inputNames);
    if (g_displayLevel >= 4) displayPrefs(prefs);

    // A foreign output format cannot be written by this build; refusing it
    // before anything is opened leaves no empty output behind.
    if (inputNames->tableSize > 0) FIO_checkCompressionType(prefs, inputNames->fileNames[0]);

    const int cLevel = s->cLevel;
    // Here the resources are sized for this one input. The route returns early, without the
    // summary or the shared-output steps.
    if (inputNames->tableSize == 1 && s->outName != nullptr) {
        const char* const input = inputNames->fileNames[0];
        FIO_CResources ress =
            FIO_createCResources(prefs, dictFileName, UTIL_getFileSize(input), cLevel, s->userCParams);
        const int status = FIO_compressFilename_srcFile(fCtx, prefs, ress, s->outName, input, cLevel);
        FIO_freeCResources(&ress);
        return status;
    }

    // One set of resources serves the whole table, so it is sized for the largest input rather
    // than the first.
    FIO_CResources ress =
        FIO_createCResources(prefs, dictFileName, largestInputSize(inputNames), cLevel, s->userCParams);
    int status = 0;
    const int nbFiles = (int)inputNames->tableSize;
    if (s->outName != nullptr) {
        // Has to precede FIO_openDstFile, because opening an output that is also an input would
        // destroy its contents.
        if (sharedOutputRefused(prefs, inputNames, s->outName)) {
            FIO_freeCResources(&ress);
            return 1;
        }
        // Concatenating several sources into one output is put to FIO_checkSingleOutput unless
        // overwriting was requested; a nonzero answer ends the run before the output is touched.
        if (fCtx->nbFilesTotal > 1 && !prefs->overwrite) {
            if (FIO_checkSingleOutput(fCtx, (int)prefs->removeSrcFile, s->outName)) {
                FIO_freeCResources(&ress);
                return 1;
            }
        }
        // Placed before the open, while an existing regular output still has its old contents. The
        // nbFiles test keeps the table lookup from reading an empty table.
        if (nbFiles > 0 && strcmp(s->outName, STDOUT_MARK) && UTIL_isRegularFile(s->outName))
            FIO_checkCompressionStarts(prefs, &ress, UTIL_getFileSize(inputNames->fileNames[fCtx->currFileIdx]));
        ress.dstFile = FIO_openDstFile(fCtx, prefs, nullptr, s->outName, 0666);
        // A failed open skips the inputs but still reaches the common cleanup at the end;
        // decompression treats the same failure as fatal.
        if (ress.dstFile == nullptr) {
            status = 1;
        } else {
            std::vector<PendingRemoval> pending;
            for (; fCtx->currFileIdx < nbFiles; fCtx->currFileIdx++) {
                const char* const input = inputNames->fileNames[fCtx->currFileIdx];
                // Taken before compression starts, so the later removal can tell whether the path
                // still names the file that was read.
                const FIO_SrcIdentity id = identityForRemoval(prefs, input);
                const int r = FIO_compressFilename_srcFile(fCtx, prefs, ress, s->outName, input, cLevel);
                // An excluded source can also return 0 although nothing of it was written. It must
                // be neither counted nor queued, or --rm would delete the sole copy.
                if (r == 0 && !FIO_isExcludedSource(prefs, input)) {
                    fCtx->nbFilesProcessed++;
                    addPendingRemoval(&pending, prefs, input, id);
                }
                status |= r;
            }
            // fclose writes out buffered data, so a full disk may show up only here. The fatal
            // exit comes before the removal loop, which keeps the sources when the output is
            // incomplete.
            if (fclose(ress.dstFile) != 0)
                FIO_fatalError(FIO_EXIT_CLOSE_SHARED_CDST, "Write error (%s) : cannot properly close %s",
                               strerror(errno), s->outName);
            ress.dstFile = nullptr;
            // The first failed removal ends the process, so later sources in the list stay in
            // place.
            for (const PendingRemoval& p : pending)
                if (FIO_removeSrcFile(p.name, &p.id))
                    FIO_fatalError(FIO_EXIT_REMOVE_SOURCE, "vexa: %s: %s", p.name, strerror(errno));
        }
    } else {
        OutputNameOwners owners;
        for (; fCtx->currFileIdx < nbFiles; fCtx->currFileIdx++) {
            const char* const input = inputNames->fileNames[fCtx->currFileIdx];
            // Standard input among several sources has no name to derive an
            // output from (it would become a file named after the mark).
            if (isStdinName(input)) {
                FIO_DISPLAYLEVEL(1, "vexa: %s: no output name for standard input; use -c or -o \n", input);
                status |= 1;
                continue;
            }
            // Valid only for this pass of the loop, since the next call reuses the buffer.
            const char* const dstName = FIO_compressedFileName(input, s->flatOutputDir, s->outSuffix);
            // Flattening drops the directories, so "x/a" and "y/a" would both map to the same name
            // in the output directory. Without it the outputs stay next to their sources, and the
            // check is skipped.
            if (s->flatOutputDir != nullptr && refusedAsCollision(&owners, dstName, input)) {
                status |= 1;
                continue;
            }
            const int r = FIO_compressFilename_srcFile(fCtx, prefs, ress, dstName, input, cLevel);
            if (r == 0 && !FIO_isExcludedSource(prefs, input)) fCtx->nbFilesProcessed++;
            status |= r;
        }
        // The result is discarded, so this call does not alter the returned status.
        if (s->flatOutputDir != nullptr)
            (void)FIO_checkNameCollisions(inputNames->fileNames, (unsigned)inputNames->tableSize);
    }

    // The test for nonzero input also protects the division below. Input of 1000 bytes and output
    // of 250 print as 25.00%.
    if (fCtx->nbFilesProcessed > 0 && fCtx->nbFilesTotal > 1 && fCtx->totalBytesInput != 0) {
        const UTIL_HumanReadableSize hrIn = UTIL_humanReadableSize(fCtx->totalBytesInput);
        const UTIL_HumanReadableSize hrOut = UTIL_humanReadableSize(fCtx->totalBytesOutput);
        // Blanks a leftover progress line with 79 spaces and returns to its start, so the summary
        // does not mix with old text.
        FIO_DISPLAYLEVEL(2, "\r%79s\r", "");
        FIO_DISPLAYLEVEL(2, "%3d files compressed :%.2f%%   (%6.*f%4s => %6.*f%4s)\n", fCtx->nbFilesProcessed,
                         (double)fCtx->totalBytesOutput / (double)fCtx->totalBytesInput * 100.0, hrIn.precision,
                         hrIn.value, hrIn.suffix, hrOut.precision, hrOut.value, hrOut.suffix);
    }

    FIO_freeCResources(&ress);
    return status;
}

// Follows the same three routes as FIO_compressRun but copies no settings, so prefs must already
// be complete. Returns 0 on success and nonzero if an input or a removal failed; a shared output
// that cannot be opened or closed ends the process.
int FIO_decompressRun(CLI_Settings* s, FIO_Prefs* prefs, FIO_Ctx* fCtx, const FileNamesTable* inputNames,
                      const char* dictFileName) {
    if (inputNames->tableSize == 1 && s->outName != nullptr) {
        FIO_DResources ress = FIO_createDResources(prefs, dictFileName);
        const int status = FIO_decompressFilename_srcFile(fCtx, prefs, ress, s->outName, inputNames->fileNames[0]);
        FIO_freeDResources(ress);
        return status;
    }

    FIO_DResources ress = FIO_createDResources(prefs, dictFileName);
    int status = 0;
    const int nbFiles = (int)inputNames->tableSize;
    if (s->outName != nullptr) {
        if (sharedOutputRefused(prefs, inputNames, s->outName)) {
            FIO_freeDResources(ress);
            return 1;
        }
        // Test mode writes nothing, so nothing is concatenated.
        if (fCtx->nbFilesTotal > 1 && !prefs->overwrite && !prefs->testMode) {
            if (FIO_checkSingleOutput(fCtx, (int)prefs->removeSrcFile, s->outName)) {
                FIO_freeDResources(ress);
                return 1;
            }
        }
        // In test mode ress.dstFile is left unopened. The fclose after the loop is under the same
        // condition, and the two must stay in step.
        if (!prefs->testMode) {
            ress.dstFile = FIO_openDstFile(fCtx, prefs, nullptr, s->outName, 0666);
            if (ress.dstFile == nullptr) FIO_fatalError(FIO_EXIT_OPEN_SHARED_DDST, "cannot open %s", s->outName);
        }
        std::vector<PendingRemoval> pending;
        for (; fCtx->currFileIdx < nbFiles; fCtx->currFileIdx++) {
            const char* const input = inputNames->fileNames[fCtx->currFileIdx];
            const FIO_SrcIdentity id = identityForRemoval(prefs, input);
            const int r = FIO_decompressFilename_srcFile(fCtx, prefs, ress, s->outName, input);
            // A source that failed to decode is not queued, so it remains on disk even with --rm.
            if (r == 0) {
                fCtx->nbFilesProcessed++;
                addPendingRemoval(&pending, prefs, input, id);
            }
            status |= r;
        }
        if (!prefs->testMode) {
            if (fclose(ress.dstFile) != 0)
                FIO_fatalError(FIO_EXIT_CLOSE_SHARED_DDST, "Write error : %s : cannot properly close output file",
                               strerror(errno));
            ress.dstFile = nullptr;
        }
        // Unlike compression, a failed removal does not stop the loop: it is reported, and the
        // remaining sources are still tried.
        for (const PendingRemoval& p : pending) {
            if (FIO_removeSrcFile(p.name, &p.id) != 0) {
                FIO_DISPLAYLEVEL(1, "vexa: %s: %s \n", p.name, strerror(errno));
                // Takes the file back out of the total. With three decoded and one not removable,
                // the summary counts two and the status is 1.
                fCtx->nbFilesProcessed--;
                status = 1;
            }
        }
    } else {
        OutputNameOwners owners;
        for (; fCtx->currFileIdx < nbFiles; fCtx->currFileIdx++) {
            const char* const input = inputNames->fileNames[fCtx->currFileIdx];
            const char* const dstName = FIO_decompressedFileName(input, s->flatOutputDir);
            // FIO_decompressedFileName has already printed the reason, so the input is just marked
            // as failed and the run goes on.
            if (dstName == nullptr) {
                status = 1;
                continue;
            }
            if (s->flatOutputDir != nullptr && refusedAsCollision(&owners, dstName, input)) {
                status = 1;
                continue;
            }
            const int r = FIO_decompressFilename_srcFile(fCtx, prefs, ress, dstName, input);
            if (r == 0) fCtx->nbFilesProcessed++;
            status |= r;
        }
        if (s->flatOutputDir != nullptr)
            (void)FIO_checkNameCollisions(inputNames->fileNames, (unsigned)inputNames->tableSize);
    }

    // No summary appears when nothing was decoded, when there was a single file, or when the
    // decoded total is zero bytes.
    if (fCtx->nbFilesProcessed > 0 && fCtx->nbFilesTotal > 1 && fCtx->totalBytesOutput != 0)
        FIO_DISPLAYLEVEL(2, "%d files decompressed : %6zu bytes total \n", fCtx->nbFilesProcessed,
                         fCtx->totalBytesOutput);

    FIO_freeDResources(ress);
    return status;
}
