// Program entry: start-up (environment, invoked name), the checks that need
// the whole command line, and dispatch of the one operation of the run.
#include "cli/vexacli.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cli/args.h"
#include "cli/fileio_list.h"
#include "cli/fileio_prefs.h"
#include "cli/fileio_runs.h"
#include "cli/help.h"
#include "cli/util.h"
#include "dictionary/dict_params.h"

// Turns a command line into one finished run. VEXA_cliMain takes defaults from the environment,
// lets the invoked name adjust them, then lets the parser fill the same settings, so this order
// decides which source wins. It next builds the final input table from arguments, list files and
// directory walks, and lets listing and training finish early. Compression, decompression and
// testing continue through shared checks before the preferences and context go to the file layer.
// The settings record, the preferences and g_displayLevel carry state between the steps, and early
// exits leave through one cleanup label.
#define DISPLAY(...) fprintf(stderr, __VA_ARGS__)
// The do/while wrapper makes the macro a single statement, so it can stand in an unbraced if/else,
// as the core-count note does.
#define DISPLAYLEVEL(l, ...)                             \
    do {                                                 \
        if (g_displayLevel >= (l)) DISPLAY(__VA_ARGS__); \
    } while (0)

namespace {

const char* const ENV_CLEVEL = "VEXA_CLEVEL";
const char* const ENV_NBTHREADS = "VEXA_NBTHREADS";

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The level from VEXA_CLEVEL, or 3 (with a warning when the value is unusable).
i32 initialCLevel() {
    // A usable value is an optional sign followed by digits up to the end of the string. A lone
    // "-" or trailing text falls through to the last warning and yields 3.
    const char* const env = getenv(ENV_CLEVEL);
    if (env == nullptr) return 3;
    const char* p = env;
    int negative = 0;
    if (*p == '-') {
        negative = 1;
        p++;
    } else if (*p == '+') {
        p++;
    }
    if (isDigit(*p)) {
        u32 value = 0;
        if (readU32ArgChecked(&p, &value)) {
            DISPLAYLEVEL(2, "Ignore environment variable setting %s=%s: numeric value too large \n", ENV_CLEVEL, env);
            return 3;
        }
        // Negation is done in unsigned arithmetic and then converted: "-5" gives 0u - 5 =
        // 4294967291, which becomes -5 as i32.
        if (*p == '\0') return (i32)(negative ? 0u - value : value);  // 32-bit wrap, as documented
    }
    DISPLAYLEVEL(2, "Ignore environment variable setting %s=%s: not a valid integer value \n", ENV_CLEVEL, env);
    return 3;
}

// The worker count from VEXA_NBTHREADS, or 1.
u32 initialWorkerCount() {
    const char* const env = getenv(ENV_NBTHREADS);
    if (env == nullptr) return 1;
    const char* p = env;
    // No sign is accepted here, so "+4" and "-1" both end in the warning and give 1. A plain "0"
    // is valid and later requests core detection.
    if (isDigit(*p)) {
        u32 value = 0;
        if (readU32ArgChecked(&p, &value)) {
            DISPLAYLEVEL(2, "Ignore environment variable setting %s=%s: numeric value too large \n", ENV_NBTHREADS,
                         env);
            return 1;
        }
        if (*p == '\0') return value;
    }
    DISPLAYLEVEL(2, "Ignore environment variable setting %s=%s: not a valid unsigned value \n", ENV_NBTHREADS, env);
    return 1;
}

// Cuts the name after the last '/' and then after the last '\\', so "/usr/bin/vexa" and
// "C:\tools\vexa" both give "vexa". The result points into argv0 or at the literal; nothing is
// allocated, so the caller must not free it.
const char* programName(const char* argv0) {
    const char* name = argv0 != nullptr ? argv0 : "vexa";
    const char* slash = strrchr(name, '/');
    if (slash != nullptr) name = slash + 1;
    const char* backslash = strrchr(name, '\\');
    if (backslash != nullptr) name = backslash + 1;
    return name;
}

// Names the tool answers to, applied in order on top of one another.
void applyProgramAliases(CLI_Settings* s, FIO_Prefs* prefs) {
    const char* const name = s->invokedName;
    // Presets shared by the names that decompress to standard output. Lowering the level to 1
    // silences level 2 messages, and stdoutForced lifts the later refusal to write to a terminal.
    auto toStdout = [&] {
        s->runMode = om_decompress;
        FIO_setOverwrite(prefs, 1);
        s->stdoutForced = 1;
        g_displayLevel = 1;
        s->outName = STDOUT_MARK;
    };
    if (matchProgramName(name, "vexamt")) s->workerCount = 0;
    if (matchProgramName(name, "vadarer")) {
        toStdout();
    } else {
        // This branch overwrites the mode and the output name for every name but the one above, so
        // it has to run before the aliases below, which set those fields again.
        s->runMode = matchProgramName(name, "vaveza") ? om_decompress : om_compress;
        s->outName = nullptr;
    }
    if (matchProgramName(name, "zcat")) toStdout();
    if (matchProgramName(name, "gzip")) {
        FIO_setCompressionType(prefs, FIO_gzipCompression);
        FIO_setRemoveSrcFile(prefs, 1);
        s->outSuffix = ".gz";
    }
    if (matchProgramName(name, "gunzip")) {
        s->runMode = om_decompress;
        FIO_setRemoveSrcFile(prefs, 1);
    }
    if (matchProgramName(name, "gzcat")) toStdout();
    if (matchProgramName(name, "lzma")) {
        FIO_setCompressionType(prefs, FIO_lzmaCompression);
        FIO_setRemoveSrcFile(prefs, 1);
        s->outSuffix = ".lzma";
    }
    if (matchProgramName(name, "unlzma")) {
        s->runMode = om_decompress;
        FIO_setCompressionType(prefs, FIO_lzmaCompression);
        FIO_setRemoveSrcFile(prefs, 1);
    }
    if (matchProgramName(name, "xz")) {
        FIO_setCompressionType(prefs, FIO_xzCompression);
        FIO_setRemoveSrcFile(prefs, 1);
        s->outSuffix = ".xz";
    }
    if (matchProgramName(name, "unxz")) {
        s->runMode = om_decompress;
        FIO_setCompressionType(prefs, FIO_xzCompression);
        FIO_setRemoveSrcFile(prefs, 1);
    }
    if (matchProgramName(name, "lz4")) {
        FIO_setCompressionType(prefs, FIO_lz4Compression);
        s->outSuffix = ".lz4";
    }
    if (matchProgramName(name, "unlz4")) {
        s->runMode = om_decompress;
        FIO_setCompressionType(prefs, FIO_lz4Compression);
    }
}

bool isStdin(const char* name) { return strcmp(name, STDIN_MARK) == 0; }
// The output name stays null until something chooses it, hence the null test; isStdin has none and
// needs a real name.
bool isStdout(const char* name) { return name != nullptr && strcmp(name, STDOUT_MARK) == 0; }

// Training: fills the one trainer record that is given to the training
// driver and returns the driver's result.
int runTraining(CLI_Settings* s, FileNamesTable* inputNames) {
    const DICT_Params zParams{s->trainLevel, (u32)g_displayLevel, s->dictIdValue};
    // Lives on the stack, which is enough because the pointer to it is used in the call below,
    // before this function returns.
    DICT_LegacyParams legacyRecord{s->selectivity, zParams};
    DICT_LegacyParams* legacy = nullptr;
    COVER_Params* cover = nullptr;
    FASTCOVER_Params* fastCover = nullptr;
    int optimize = 0;
    switch (s->trainer) {
        case trainer_cover:
            cover = &s->coverRecord;
            cover->nbThreads = s->workerCount;
            cover->zParams = zParams;
            // A zero k or d means that value was left open, so the driver is asked to search: k =
            // 0, d = 8 gives 1, while k = 200, d = 8 gives 0. The legacy trainer keeps 0.
            optimize = (cover->k == 0 || cover->d == 0);
            break;
        case trainer_fastCover:
            fastCover = &s->fastCoverRecord;
            fastCover->nbThreads = s->workerCount;
            fastCover->zParams = zParams;
            optimize = (fastCover->k == 0 || fastCover->d == 0);
            break;
        case trainer_legacy:
            legacy = &legacyRecord;
            break;
    }
    // Of the three record pointers, the two for the trainers not chosen are still null, which is
    // how the driver can tell which one to run.
    return DiB_trainFiles(s->outName, s->dictCapacity, inputNames->fileNames, (i32)inputNames->tableSize,
                          s->blockSize, legacy, cover, fastCover, optimize, s->memLimit);
}

// The compression run and the decompression run (which also serves test
// mode).  Everything they need has been settled by main.
int runCompression(CLI_Settings* s, FIO_Prefs* prefs, FIO_Ctx* fCtx, FileNamesTable* inputNames,
                   const char* dictionary) {
    return FIO_compressRun(s, prefs, fCtx, inputNames, dictionary);
}
int runDecompression(CLI_Settings* s, FIO_Prefs* prefs, FIO_Ctx* fCtx, FileNamesTable* inputNames,
                     const char* dictionary) {
    return FIO_decompressRun(s, prefs, fCtx, inputNames, dictionary);
}

// An empty table from the directory walk may have no slot at all; standard
// input needs one.
FileNamesTable* withRoomForOne(FileNamesTable* emptyTable) {
    // Call this with a table that holds no names, since replacing it would lose them. The old
    // table may already be freed when null comes back, so the caller must overwrite its pointer
    // with the result.
    if (emptyTable->tableCapacity > 0) return emptyTable;
    UTIL_freeFileNamesTable(emptyTable);
    return UTIL_allocateFileNamesTable(1);
}

}  // namespace

int VEXA_cliMain(int argc, char** argv) {
    // Set before the environment is read, because the warnings about unusable values are shown
    // from level 2 up.
    g_displayLevel = 2;
    CLI_Settings s;
    s.adaptLow = -131072;
    s.adaptHigh = 22;

    FIO_Prefs* const prefs = FIO_createPrefs();
    FIO_Ctx* const fCtx = FIO_createCtx();
    s.cLevel = initialCLevel();

    // Appending to a table does no bounds check, so argc slots leave room for one name per
    // argument.
    FileNamesTable* inputNames = UTIL_allocateFileNamesTable((size_t)argc);
    FileNamesTable* fileListNames = UTIL_allocateFileNamesTable((size_t)argc);
    // These are declared ahead of the first goto because C++ forbids jumping past an initialised
    // variable in the same scope. Later locals sit in their own braces for the same reason.
    int status = 0;
    unsigned nbDirErrors = 0;
    bool namesGiven = false;

    if (inputNames == nullptr || fileListNames == nullptr) {
        DISPLAY("vexa: allocation error \n");
        status = 1;
        goto end;
    }

    s.invokedName = programName(argc > 0 ? argv[0] : nullptr);
    s.workerCount = initialWorkerCount();
    applyProgramAliases(&s, prefs);

    if (argc > 1) {
        const int r = CLI_parseArguments(argc, argv, &s, prefs, inputNames, fileListNames);
        // Any other result means the parser has settled the run, and its value becomes the exit
        // status.
        if (r != CLI_PARSE_CONTINUE) {
            status = r;
            goto end;
        }
    }

    if (g_displayLevel >= 3) printWelcomeLine(stderr);

    // Zero workers asks for detection, whether it came from the environment, an alias or the
    // arguments. UTIL_countCores returns at least 1, so the count is no longer zero afterwards,
    // and a count already cached is reused.
    if (!s.oneThread && s.workerCount == 0) {
        const int cached = UTIL_cachedCoreCount();
        s.workerCount = (u32)(cached != 0 ? cached : UTIL_countCores(s.logicalCores));
        if (s.logicalCores)
            DISPLAYLEVEL(3, "Note: %d logical core(s) detected \n", (int)s.workerCount);
        else
            DISPLAYLEVEL(3, "Note: %d physical core(s) detected \n", (int)s.workerCount);
    }

    // Has to come before the list files are read and directories walked, so that their messages
    // follow the parsed level.
    g_utilDisplayLevel = g_displayLevel;

    for (size_t i = 0; i < fileListNames->tableSize; i++) {
        const char* const listName = fileListNames->fileNames[i];
        FileNamesTable* const extra = UTIL_createFileNamesTableFromFile(listName);
        if (extra == nullptr) {
            DISPLAYLEVEL(1, "vexa: error reading %s \n", listName);
            status = 1;
            goto end;
        }
        // The merge frees both tables it is given, so the old pointer must be replaced at once.
        // Names from lists follow those already in the table, in the order the lists were given.
        inputNames = UTIL_mergeFileNamesTables(inputNames, extra);
        if (inputNames == nullptr) {
            DISPLAY("vexa: allocation error \n");
            status = 1;
            goto end;
        }
    }

    // Names that were given but that the walk turns into nothing leave the
    // run without input; standard input stands in only when no name at all
    // was given.
    namesGiven = inputNames->tableSize > 0;
    // Runs after the merge, so directories named in list files are expanded too. The old table is
    // freed here as well, and a null result is harmless at cleanup.
    if (s.walkDirs) {
        inputNames = UTIL_expandDirectories(inputNames, &nbDirErrors);
        if (inputNames == nullptr) {
            DISPLAY("vexa: allocation error \n");
            status = 1;
            goto end;
        }
    }

    // Modes that jump to the end skip the console checks, the level cap and the other settings
    // below; the last three cases go on to them.
    switch (s.runMode) {
        case om_list:
            for (size_t i = 0; i < inputNames->tableSize; i++) {
                if (isStdin(inputNames->fileNames[i])) {
                    FIO_DISPLAYLEVEL(1, "vexa: --list does not support reading from standard input");
                    FIO_DISPLAYLEVEL(1, " \n");
                    status = 1;
                    goto end;
                }
            }
            status = FIO_listFiles((unsigned)inputNames->tableSize, inputNames->fileNames, g_displayLevel);
            // A directory that could not be opened fails the run even if every file found was
            // listed properly.
            if (nbDirErrors) status = 1;
            goto end;
        case om_bench:
            status = 0;
            goto end;
        case om_train:
            status = runTraining(&s, inputNames);
            goto end;
        case om_compress:
        case om_decompress:
        case om_test:
            break;
    }

    if (s.runMode == om_test) {
        FIO_setTestMode(prefs, 1);
        // Undoes the source removal that an alias such as gunzip switched on, so testing does not
        // delete its input.
        FIO_setRemoveSrcFile(prefs, 0);
        s.outName = NUL_MARK;
    }

    if (inputNames->tableSize == 0) {
        if (namesGiven) {
            // Everything named was walked and nothing was found.
            status = nbDirErrors ? 1 : 0;
            goto end;
        }
        inputNames = withRoomForOne(inputNames);
        if (inputNames == nullptr) {
            DISPLAY("vexa: allocation error \n");
            status = 1;
            goto end;
        }
        // The slot is guaranteed by the call above. The table does not own this name, as freeing
        // it releases just the array and its block.
        inputNames->fileNames[inputNames->tableSize++] = STDIN_MARK;
    }

    // The table holds at least one name from here on, so reading the first is valid. Standard
    // input in first place also makes standard output the default target.
    if (isStdin(inputNames->fileNames[0])) {
        if (s.outName == nullptr) s.outName = STDOUT_MARK;
        if (!s.inputForced && UTIL_isConsole(stdin)) {
            DISPLAYLEVEL(1, "stdin is a console, aborting\n");
            status = 1;
            goto end;
        }
        // Compressed data is kept off a terminal unless that was forced; decompressed output may
        // go there.
        if (isStdout(s.outName) && UTIL_isConsole(stdout) && !s.stdoutForced && s.runMode != om_decompress) {
            DISPLAYLEVEL(1, "stdout is a console, aborting\n");
            status = 1;
            goto end;
        }
    }

    {
        // Only the upper end is capped: level 25 becomes 19, or 22 with ultra levels on, and
        // negative levels pass unchanged.
        const i32 maxLevel = s.ultraLevels ? 22 : 19;
        if (s.cLevel > maxLevel) {
            s.cLevel = maxLevel;
            DISPLAYLEVEL(2, "Warning : compression level higher than max, reduced to %i \n", maxLevel);
        }
    }

    if (s.runMode == om_decompress && s.reportCParams) {
        DISPLAY("error : can't use --show-default-cparams in decomrpession mode \n");
        status = 1;
        goto end;
    }
    // Both names feed the single dictionary argument of the run below, so one would silently hide
    // the other.
    if (s.dictName != nullptr && s.patchFromName != nullptr) {
        DISPLAY("error : can't use -D and --patch-from=# at the same time \n");
        status = 1;
        goto end;
    }
    // The count is taken after lists and directories are expanded, so one directory holding two
    // files is refused too.
    if (s.patchFromName != nullptr && inputNames->tableSize > 1) {
        DISPLAY("error : can't use --patch-from=# on multiple files \n");
        status = 1;
        goto end;
    }

    // Lowers just the default level 2, so a level of 3 or more stays as chosen. It must come
    // before the level is handed to the file layer.
    if ((isStdout(s.outName) || !UTIL_isConsole(stderr)) && g_displayLevel == 2) g_displayLevel = 1;

    FIO_setHasStdoutOutput(fCtx, isStdout(s.outName) ? 1 : 0);
    FIO_setNbFilesTotal(fCtx, (int)inputNames->tableSize);
    {
        int hasStdin = 0;
        // Looks at every name, not just the first, because standard input may stand anywhere among
        // the inputs.
        for (size_t i = 0; i < inputNames->tableSize; i++)
            if (isStdin(inputNames->fileNames[i])) hasStdin = 1;
        FIO_setHasStdinInput(fCtx, hasStdin);
    }

    FIO_setPatchFromMode(prefs, s.patchFromName != nullptr);
    FIO_setDisplayLevel(g_displayLevel);
    // The flag that skips the console test for standard input also admits block devices.
    FIO_setAllowBlockDevices(prefs, s.inputForced);

    // Without an explicit limit, the window size serves as one: windowLog 20 gives 1 << 20 =
    // 1048576 bytes. Unset or too large, it falls back to 134217728, which equals 1 << 27.
    if (s.memLimit == 0) {
        const u32 windowLog = s.userCParams.windowLog;
        // A window log of 32 or more cannot be a limit of its own; the engine
        // refuses such a window anyway.
        s.memLimit = (windowLog != 0 && windowLog < 32) ? (u32)1 << windowLog : 134217728u;
    }
    FIO_setMemLimit(prefs, s.memLimit);

    {
        const char* const dictionary = s.patchFromName != nullptr ? s.patchFromName : s.dictName;
        if (s.runMode == om_compress)
            status = runCompression(&s, prefs, fCtx, inputNames, dictionary);
        else
            status = runDecompression(&s, prefs, fCtx, inputNames, dictionary);
    }
    // Overrides a successful result, since files under an unopened directory were never processed.
    if (nbDirErrors) status = 1;

// Success and failure both arrive here. inputNames may be null after a failed merge, walk or
// allocation, which UTIL_freeFileNamesTable accepts.
end:
    FIO_freePrefs(prefs);
    FIO_freeCtx(fCtx);
    if (s.pauseAtEnd) {
        DISPLAY("Press enter to continue... \n");
        (void)getchar();
    }
    UTIL_freeFileNamesTable(inputNames);
    UTIL_freeFileNamesTable(fileListNames);
    return status;
}
