// The argument loop of the vexa tool and the readers it is built from.
#include "cli/args.h"

#include <climits>
#include <cstdlib>
#include <cstring>

#include "cli/fileio_prefs.h"
#include "cli/help.h"
#include "cli/util.h"

// Turns the argument list into a filled settings record, reading from left to right. The loop at
// the end stores names in a table and hands options to a long-option or a short-option parser,
// which share one cursor and may move it on when a value is the next argument. Beneath them, small
// readers advance a text pointer past what they understood and leave it to the caller to judge
// what follows. Status comes back as a return value, but a number that is too large ends the
// process on the spot. The display level is changed while parsing, so it affects messages from
// that point on.
int g_displayLevel = 2;

#define DISPLAY(...) fprintf(stderr, __VA_ARGS__)
// The arguments are evaluated only when the level is reached. The do/while wrapper makes the macro
// one statement, so it can stand in an unbraced if/else.
#define DISPLAYLEVEL(l, ...)                         \
    do {                                             \
        if (g_displayLevel >= (l)) DISPLAY(__VA_ARGS__); \
    } while (0)

// ---------------------------------------------------------------------------
// Small helpers

int matchProgramName(const char* name, const char* alias) {
    // Equality over len characters proves that name is at least that long, so name[len] can be
    // read. With the alias "vexa", "vexa" and "vexa.exe" match, while "vexacat" does not.
    const size_t len = strlen(alias);
    return strncmp(name, alias, len) == 0 && (name[len] == '\0' || name[len] == '.');
}

int matchLongOption(const char** stringPtr, const char* longCommand) {
    const size_t len = strlen(longCommand);
    // A failed comparison leaves the cursor alone, which lets callers try one word after another
    // on the same text. This is a prefix test: what follows the word is left for the caller to
    // check.
    if (strncmp(*stringPtr, longCommand, len) != 0) return 0;
    *stringPtr += len;
    return 1;
}

void badUsage(const char* programName) {
    DISPLAYLEVEL(1, "Incorrect parameters \n");
    // The short help needs level 2, so one "-q" ahead of the bad option leaves just the one-line
    // message, and two leave nothing.
    if (g_displayLevel >= 2) printShortHelp(stderr, programName);
}

void exitWithMessage(const char* message) {
    // Printed whatever the display level is, so a quiet run still says why it ended.
    DISPLAY("%s \n", message);
    exit(1);
}

// ---------------------------------------------------------------------------
// Numbers

// Reads digits, then an optional K/M multiplier with optional "i" and "B".
// Returns 1 on overflow of `maxValue` (the cursor is then left somewhere inside
// the number), 0 with the value otherwise.
static int readNumber(const char** stringPtr, u64 maxValue, u64* value) {
    u64 result = 0;
    // Text without a digit is not an error here: the value is 0 and the cursor stays where it was.
    while (**stringPtr >= '0' && **stringPtr <= '9') {
        const u64 digit = (u64)(**stringPtr - '0');
        // Tests before multiplying, so the sum itself cannot wrap. With a limit of 4294967295 and
        // result 429496729, digit 5 gives (limit - 5) / 10 = 429496729 and passes, while digit 6
        // gives 429496728 and is refused.
        if (result > (maxValue - digit) / 10) return 1;
        result = result * 10 + digit;
        (*stringPtr)++;
    }
    if (**stringPtr == 'K' || **stringPtr == 'M') {
        // The largest value that can still be shifted left by 10 within the limit. For 32 bits it
        // is 4194303, so "4194303K" fits and "4194304K" overflows.
        const u64 maxK = maxValue >> 10;
        if (result > maxK) return 1;
        result <<= 10;
        if (**stringPtr == 'M') {
            // M is two shifts by 10, and the second needs its own check: 4095M is 4193280 after
            // the first shift and passes, 4096M is 4194304 and fails.
            if (result > maxK) return 1;
            result <<= 10;
        }
        (*stringPtr)++;
        // Both letters are optional and are looked at only after a multiplier, so "64K", "64KB"
        // and "64KiB" all give 65536, whereas in "64B" the cursor stops at the B.
        if (**stringPtr == 'i') (*stringPtr)++;
        if (**stringPtr == 'B') (*stringPtr)++;
    }
    *value = result;
    return 0;
}

int readU32ArgChecked(const char** stringPtr, u32* value) {
    u64 v = 0;
    // The limit is the largest u32, so the cast below loses nothing. On overflow the caller's
    // value is left unwritten.
    if (readNumber(stringPtr, 0xFFFFFFFFull, &v)) return 1;
    *value = (u32)v;
    return 0;
}

u32 readU32Arg(const char** stringPtr) {
    u32 v = 0;
    if (readU32ArgChecked(stringPtr, &v)) exitWithMessage("error: numeric value overflows 32-bit unsigned int");
    return v;
}

u64 readSizeArg(const char** stringPtr) {
    u64 v = 0;
    if (readNumber(stringPtr, ~0ull, &v)) exitWithMessage("error: numeric value overflows size_t");
    return v;
}

// A level read as an unsigned number; values beyond the int range saturate so
// that the maximum check after parsing still sees them as too large.
static i32 levelFromU32(u32 v) { return v > (u32)INT_MAX ? INT_MAX : (i32)v; }

// ---------------------------------------------------------------------------
// Sub-parsers

int parseAdaptLimits(const char* text, i32* adaptMinPtr, i32* adaptMaxPtr) {
    const char* s = text;
    for (;;) {
        // One "min=" or "max=" pair per pass, in either order. A repeated key overwrites the
        // earlier value.
        i32* target = nullptr;
        if (matchLongOption(&s, "min=")) {
            target = adaptMinPtr;
        } else if (matchLongOption(&s, "max=")) {
            target = adaptMaxPtr;
        } else {
            DISPLAYLEVEL(4, "invalid compression parameter \n");
            return 0;
        }
        const int negative = (*s == '-');
        if (negative) s++;
        // The magnitude is read unsigned, with the sign already taken off. This lets -2147483648
        // through: v is 2147483648, one more than a positive value may be, and the unsigned
        // negation yields the bit pattern of that lowest i32.
        u32 v = 0;
        // A value that does not fit a signed 32-bit level is the same overflow.
        if (readU32ArgChecked(&s, &v) || v > (u32)INT_MAX + (negative ? 1u : 0u))
            exitWithMessage("error: numeric value overflows 32-bit int");
        *target = negative ? (i32)(0u - v) : (i32)v;
        // A comma demands another pair: after "min=1," the next pass finds no key and returns 0.
        if (*s != ',') break;
        s++;
    }
    if (*s != '\0') return 0;
    // Checked after the whole text is read, so the order of the keys does not matter. A limit that
    // was not given takes part with the value it already had: with the default maximum of 22,
    // "min=23" alone is refused.
    if (*adaptMinPtr > *adaptMaxPtr) {
        DISPLAYLEVEL(4, "incoherent adaptation limits \n");
        return 0;
    }
    return 1;
}

int parseCompressionParams(const char* text, VEXA_CompressionParameters* params, CLI_ExtraParams* extra) {
    struct Key {
        const char* longKey;
        const char* shortKey;
        u32* field;
    };
    // The rows point straight into the two caller structs, so a value is stored as soon as it is
    // read, even if a later part of the text is refused. Keys that are not named keep their
    // values, and so several "--vexa=" options add up.
    const Key keys[] = {
        {"windowLog=", "wlog=", &params->windowLog},
        {"chainLog=", "clog=", &params->chainLog},
        {"hashLog=", "hlog=", &params->hashLog},
        {"searchLog=", "slog=", &params->searchLog},
        {"minMatch=", "mml=", &params->minMatch},
        {"targetLength=", "tlen=", &params->targetLength},
        {"strategy=", "strat=", &params->strategy},
        {"overlapLog=", "ovlog=", &extra->overlapLog},
        {"ldmHashLog=", "lhlog=", &extra->ldmHashLog},
        {"ldmMinMatch=", "lmml=", &extra->ldmMinMatch},
        {"ldmBucketSizeLog=", "lblog=", &extra->ldmBucketSizeLog},
        {"ldmHashRateLog=", "lhrlog=", &extra->ldmHashRateLog},
    };
    const char* s = text;
    for (;;) {
        u32* field = nullptr;
        for (const Key& k : keys) {
            // The "=" belongs to the key, so a match leaves the cursor on the first character of
            // the value. Failed attempts do not move it.
            if (matchLongOption(&s, k.longKey) || matchLongOption(&s, k.shortKey)) {
                field = k.field;
                break;
            }
        }
        if (field == nullptr) {
            DISPLAYLEVEL(4, "invalid compression parameter \n");
            return 0;
        }
        *field = readU32Arg(&s);
        if (*s != ',') break;
        s++;
    }
    DISPLAYLEVEL(4, "windowLog=%d, chainLog=%d, hashLog=%d, searchLog=%d \n", (int)params->windowLog,
                 (int)params->chainLog, (int)params->hashLog, (int)params->searchLog);
    DISPLAYLEVEL(4, "minMatch=%d, targetLength=%d, strategy=%d \n", (int)params->minMatch,
                 (int)params->targetLength, (int)params->strategy);
    // Text left after the last number makes the whole list invalid. "wlog=23,strat=4" returns 1
    // with windowLog 23 and strategy 4, while "wlog=23x" returns 0.
    return *s == '\0';
}

// "shrink" alone or "shrink=#".
static void readShrink(const char** s, u32* shrinkDict, u32* maxRegression) {
    *shrinkDict = 1;
    *maxRegression = 1;
    // The bare word keeps the limit of 1 set above; "shrink=5" makes it 5.
    if (**s == '=') {
        (*s)++;
        *maxRegression = readU32Arg(s);
    }
}

// Does not clear params first: keys that are missing keep what the caller put there, so the caller
// has to pass a fresh record.
int parseCoverArgs(const char* text, COVER_Params* params) {
    const char* s = text;
    for (;;) {
        if (matchLongOption(&s, "k=")) {
            params->k = readU32Arg(&s);
        } else if (matchLongOption(&s, "d=")) {
            params->d = readU32Arg(&s);
        } else if (matchLongOption(&s, "steps=")) {
            params->steps = readU32Arg(&s);
        } else if (matchLongOption(&s, "split=")) {
            // Given as a percentage and stored as a fraction: "split=75" becomes 0.75.
            params->splitPoint = (double)readU32Arg(&s) / 100.0;
        } else if (matchLongOption(&s, "shrink")) {
            readShrink(&s, &params->shrinkDict, &params->shrinkDictMaxRegression);
        } else {
            // Empty text ends up here too, so a bare "=" after the option, or a trailing comma, is
            // refused.
            return 0;
        }
        if (*s != ',') break;
        s++;
    }
    if (*s != '\0') return 0;
    DISPLAYLEVEL(4, "cover: k=%u\nd=%u\nsteps=%u\nsplit=%u\nshrink%u\n", params->k, params->d, params->steps,
                 (unsigned)(params->splitPoint * 100), params->shrinkDictMaxRegression);
    return 1;
}

// Unlike parseCoverArgs, this resets the record itself, so keys that are missing get the values of
// an empty FASTCOVER_Params and not the non-zero defaults held in CLI_Settings.
int parseFastCoverArgs(const char* text, FASTCOVER_Params* params) {
    *params = FASTCOVER_Params{};
    const char* s = text;
    for (;;) {
        if (matchLongOption(&s, "k=")) {
            params->k = readU32Arg(&s);
        } else if (matchLongOption(&s, "d=")) {
            params->d = readU32Arg(&s);
        } else if (matchLongOption(&s, "f=")) {
            params->f = readU32Arg(&s);
        } else if (matchLongOption(&s, "steps=")) {
            params->steps = readU32Arg(&s);
        } else if (matchLongOption(&s, "accel=")) {
            params->accel = readU32Arg(&s);
        } else if (matchLongOption(&s, "split=")) {
            params->splitPoint = (double)readU32Arg(&s) / 100.0;
        } else if (matchLongOption(&s, "shrink")) {
            readShrink(&s, &params->shrinkDict, &params->shrinkDictMaxRegression);
        } else {
            return 0;
        }
        // What follows a value must be a comma or the end. "shrink" is matched without "=", so a
        // word such as "shrinkage" gets past the key test and is refused by the end check below.
        if (*s != ',') break;
        s++;
    }
    if (*s != '\0') return 0;
    DISPLAYLEVEL(4, "cover: k=%u\nd=%u\nf=%u\nsteps=%u\nsplit=%u\naccel=%u\nshrink=%u\n", params->k, params->d,
                 params->f, params->steps, (unsigned)(params->splitPoint * 100), params->accel,
                 params->shrinkDictMaxRegression);
    return 1;
}

// ---------------------------------------------------------------------------
// The argument loop

namespace {

// Shared by the main loop and optionValue: moving argNb here is what keeps a consumed value from
// being read again as an option or a name.
struct ArgCursor {
    int argc;
    char** argv;
    int argNb;  // index of the argument being read
};

// The "after = or next" value form.  `rest` points just past the option word
// (or the option letter).  When it starts with '=' the value is the rest of the
// argument and *consumedRest is set; otherwise the next argument is taken.
// Returns the value, or NULL after printing why there is none.
const char* optionValue(ArgCursor* c, const char* rest, int* consumedRest) {
    if (*rest == '=') {
        *consumedRest = 1;
        // The value may be empty, as nothing after "=" is required.
        return rest + 1;
    }
    *consumedRest = 0;
    if (c->argNb + 1 >= c->argc || c->argv[c->argNb + 1] == nullptr) {
        DISPLAY("error: missing command argument \n");
        return nullptr;
    }
    const char* next = c->argv[c->argNb + 1];
    // A next argument that begins with "-" is taken for an option, so such a value, including a
    // lone "-", can be given only in the "=" form.
    if (next[0] == '-') {
        DISPLAY("error: command cannot be separated from its argument by another command \n");
        return nullptr;
    }
    // Marks the value as used. The main loop's own increment then steps past it.
    c->argNb++;
    return next;
}

void setDefaultDictionaryName(CLI_Settings* s) {
    // A name already given by "-o" is kept. One given later still wins, since "-o" assigns without
    // looking.
    if (s->outName == nullptr) s->outName = "dictionary";
}

void setForce(CLI_Settings* s, FIO_Prefs* prefs) {
    FIO_setOverwrite(prefs, 1);
    s->stdoutForced = 1;
    s->inputForced = 1;
}

// Negative so that it cannot be confused with the exit statuses 0 and 1, which both option parsers
// return through the same int.
enum { LONG_NOT_MATCHED = -2, LONG_DONE = -1 };

// One long option (the whole argument).  Returns LONG_DONE when read, or the
// status that ends the loop (0 or 1).
int parseLongOption(ArgCursor* c, const char* argument, CLI_Settings* s, FIO_Prefs* prefs,
                    FileNamesTable* inputNames, FileNamesTable* fileListNames) {
    (void)inputNames;
    const char* a = argument;

    struct Exact {
        const char* word;
        int id;
    };
    enum {
        o_filesOnly, o_list, o_compress, o_decompress, o_force, o_version, o_help, o_verbose, o_quiet,
        o_stdout, o_ultra, o_check, o_noCheck, o_sparse, o_noSparse, o_test, o_train, o_noDictID, o_keep,
        o_rm, o_priority, o_showCParams, o_contentSize, o_noContentSize, o_adapt, o_noRowMatchFinder,
        o_rowMatchFinder
    };
    // These words are compared whole, so "--train" does not swallow "--train-cover", nor "--adapt"
    // the form "--adapt=". The prefix tests come further down.
    static const Exact exactBefore[] = {
        {"--", o_filesOnly},
        {"--list", o_list},
        {"--compress", o_compress},
        {"--decompress", o_decompress},
        {"--uncompress", o_decompress},
        {"--force", o_force},
        {"--version", o_version},
        {"--help", o_help},
        {"--verbose", o_verbose},
        {"--quiet", o_quiet},
        {"--stdout", o_stdout},
        {"--ultra", o_ultra},
        {"--check", o_check},
        {"--no-check", o_noCheck},
        {"--sparse", o_sparse},
        {"--no-sparse", o_noSparse},
        {"--test", o_test},
        {"--train", o_train},
        {"--no-dictID", o_noDictID},
        {"--keep", o_keep},
        {"--rm", o_rm},
        {"--priority=rt", o_priority},
        {"--show-default-cparams", o_showCParams},
        {"--content-size", o_contentSize},
        {"--no-content-size", o_noContentSize},
        {"--adapt", o_adapt},
        {"--no-row-match-finder", o_noRowMatchFinder},
        {"--row-match-finder", o_rowMatchFinder},
    };
    for (const Exact& e : exactBefore) {
        if (strcmp(a, e.word) != 0) continue;
        switch (e.id) {
            case o_filesOnly: s->filesOnly = 1; break;
            case o_list: s->runMode = om_list; break;
            case o_compress: s->runMode = om_compress; break;
            case o_decompress: s->runMode = om_decompress; break;
            case o_force: setForce(s, prefs); break;
            // Status 0 ends the loop at once, so the arguments after this one are not read. The
            // level printed at is the one set by the options before it.
            case o_version: printVersion(g_displayLevel); return 0;
            case o_help: printLongHelp(s->invokedName); return 0;
            case o_verbose: g_displayLevel++; break;
            case o_quiet: g_displayLevel--; break;
            case o_stdout:
                s->stdoutForced = 1;
                // Lowers the level only from its default. After "-v" it is 3 and stays 3, while in
                // "--stdout -v" it drops to 1 and then rises to 2.
                if (g_displayLevel == 2) g_displayLevel = 1;
                s->outName = STDOUT_MARK;
                break;
            case o_ultra: s->ultraLevels = 1; break;
            case o_check: FIO_setChecksumFlag(prefs, 2); break;
            case o_noCheck: FIO_setChecksumFlag(prefs, 0); break;
            case o_sparse: FIO_setSparseFileSupport(prefs, 2); break;
            case o_noSparse: FIO_setSparseFileSupport(prefs, 0); break;
            case o_test: s->runMode = om_test; break;
            case o_train:
                s->runMode = om_train;
                setDefaultDictionaryName(s);
                break;
            case o_noDictID: FIO_setDictIDFlag(prefs, 0); break;
            case o_keep: FIO_setRemoveSrcFile(prefs, 0); break;
            case o_rm: FIO_setRemoveSrcFile(prefs, 1); break;
            // Accepted without effect.
            case o_priority: break;
            case o_showCParams: s->reportCParams = 1; break;
            case o_contentSize: s->contentSize = 1; break;
            case o_noContentSize: s->contentSize = 0; break;
            case o_adapt: s->adapt = 1; break;
            // The row search is a VEXA_AutoSwitch, where 1 is on and 2 is off.
            case o_noRowMatchFinder: s->rowMatchFinder = 2; break;
            case o_rowMatchFinder: s->rowMatchFinder = 1; break;
        }
        return LONG_DONE;
    }

    // On success the limits are set and adapt is switched on as well, so "--adapt" need not be
    // given separately.
    if (matchLongOption(&a, "--adapt=")) {
        if (!parseAdaptLimits(a, &s->adaptLow, &s->adaptHigh)) {
            badUsage(s->invokedName);
            return 1;
        }
        s->adapt = 1;
        return LONG_DONE;
    }

    if (strcmp(a, "--single-thread") == 0) {
        // A later "--threads" or "-T" replaces the worker count but leaves oneThread set.
        s->workerCount = 0;
        s->oneThread = 1;
        return LONG_DONE;
    }
    if (strcmp(a, "--format=vexa") == 0) {
        FIO_setCompressionType(prefs, FIO_vexaCompression);
        s->outSuffix = ".vxa";
        return LONG_DONE;
    }
    if (strcmp(a, "--rsyncable") == 0) {
        s->rsyncable = 1;
        return LONG_DONE;
    }
    if (strcmp(a, "--compress-literals") == 0) {
        s->literalMode = 1;
        return LONG_DONE;
    }
    if (strcmp(a, "--no-compress-literals") == 0) {
        s->literalMode = 2;
        return LONG_DONE;
    }
    if (strcmp(a, "--no-progress") == 0) {
        FIO_setProgressSetting(FIO_ps_never);
        return LONG_DONE;
    }
    if (strcmp(a, "--progress") == 0) {
        FIO_setProgressSetting(FIO_ps_always);
        return LONG_DONE;
    }
    if (strcmp(a, "--exclude-compressed") == 0) {
        FIO_setExcludeCompressedFiles(prefs, 1);
        return LONG_DONE;
    }

    if (matchLongOption(&a, "--train-cover")) {
        setDefaultDictionaryName(s);
        // Starts from an empty record, so values from an earlier "--train-cover=" do not carry
        // over, and parseCoverArgs relies on this.
        s->coverRecord = COVER_Params{};
        if (*a == '=') {
            if (!parseCoverArgs(a + 1, &s->coverRecord)) {
                badUsage(s->invokedName);
                return 1;
            }
        } else if (*a != '\0') {
            // The word was matched as a prefix, so something like "--train-coverage" arrives here
            // and is refused.
            badUsage(s->invokedName);
            return 1;
        }
        s->trainer = trainer_cover;
        s->runMode = om_train;
        return LONG_DONE;
    }
    if (matchLongOption(&a, "--train-fastcover")) {
        setDefaultDictionaryName(s);
        if (*a == '=') {
            if (!parseFastCoverArgs(a + 1, &s->fastCoverRecord)) {
                badUsage(s->invokedName);
                return 1;
            }
        } else if (*a == '\0') {
            // The bare option empties the record. Plain "--train" does not touch it, nor the
            // trainer, and so runs with the defaults of CLI_Settings unless an earlier option
            // changed them.
            s->fastCoverRecord = FASTCOVER_Params{};
        } else {
            badUsage(s->invokedName);
            return 1;
        }
        s->trainer = trainer_fastCover;
        s->runMode = om_train;
        return LONG_DONE;
    }
    if (matchLongOption(&a, "--train-legacy")) {
        setDefaultDictionaryName(s);
        if (*a == '=') {
            a++;
            // The two spellings cannot be mistaken for each other, as "s=" needs the "=" right
            // after the s.
            if (!matchLongOption(&a, "s=") && !matchLongOption(&a, "selectivity=")) {
                badUsage(s->invokedName);
                return 1;
            }
            s->selectivity = readU32Arg(&a);
            if (*a != '\0') {
                badUsage(s->invokedName);
                return 1;
            }
            DISPLAYLEVEL(4, "legacy: selectivity=%u\n", s->selectivity);
        } else if (*a != '\0') {
            badUsage(s->invokedName);
            return 1;
        }
        s->trainer = trainer_legacy;
        s->runMode = om_train;
        return LONG_DONE;
    }

    // Options whose value follows "=" or comes as the next argument.
    struct Valued {
        const char* word;
        int kind;
    };
    enum { v_threads, v_memlimit, v_maxdict, v_dictID, v_outDir, v_autoThreads, v_patchFrom, v_filelist,
           v_vexa, v_blockSize, v_streamSize, v_targetBlock, v_sizeHint, v_long, v_fast };
    // In the order they are tested; "--memlimit-decompress" ahead of "--memlimit".
    static const Valued valued[] = {
        {"--threads", v_threads},
        {"--memlimit-decompress", v_memlimit},
        {"--memlimit", v_memlimit},
        {"--memory", v_memlimit},
        {"--block-size=", v_blockSize},
        {"--maxdict", v_maxdict},
        {"--dictID", v_dictID},
        {"--vexa=", v_vexa},
        {"--stream-size=", v_streamSize},
        {"--target-compressed-block-size=", v_targetBlock},
        {"--size-hint=", v_sizeHint},
        {"--output-dir-flat", v_outDir},
        {"--auto-threads", v_autoThreads},
        {"--patch-from", v_patchFrom},
        {"--long", v_long},
        {"--fast", v_fast},
        {"--filelist", v_filelist},
    };
    // The first word that is a prefix of the argument wins, and the option is then finished. A
    // longer word must therefore stand ahead of a shorter one that begins it.
    for (const Valued& v : valued) {
        if (!matchLongOption(&a, v.word)) continue;
        int consumedRest = 0;
        const char* value = nullptr;
        // Fetches the value for the kinds that also accept it as the next argument. For the
        // others, a already stands at the value, or at the optional "=" of "--long" and "--fast".
        switch (v.kind) {
            case v_threads:
            case v_memlimit:
            case v_maxdict:
            case v_dictID:
            case v_outDir:
            case v_autoThreads:
            case v_patchFrom:
            case v_filelist:
                value = optionValue(c, a, &consumedRest);
                if (value == nullptr) return 1;
                break;
            default:
                break;
        }
        switch (v.kind) {
            case v_threads: s->workerCount = readU32Arg(&value); break;
            case v_memlimit: s->memLimit = readU32Arg(&value); break;
            case v_maxdict: s->dictCapacity = readU32Arg(&value); break;
            case v_dictID: s->dictIdValue = readU32Arg(&value); break;
            // The name is kept as a pointer into argv, not as a copy, so argv must outlive the
            // settings. The same holds for the patch source, the dictionary and the output name.
            case v_outDir: s->flatOutputDir = value; break;
            case v_autoThreads:
                // Other words are accepted and leave logicalCores as it was.
                if (strcmp(value, "logical") == 0) s->logicalCores = 1;
                break;
            case v_patchFrom: s->patchFromName = value; break;
            // Cannot overrun a table with room for argc names, since one argument adds at most one
            // entry.
            case v_filelist: fileListNames->fileNames[fileListNames->tableSize++] = value; break;
            case v_blockSize: s->blockSize = readSizeArg(&a); break;
            case v_streamSize: s->streamSize = readSizeArg(&a); break;
            case v_targetBlock: s->targetBlockSize = readSizeArg(&a); break;
            case v_sizeHint: s->sizeHint = readSizeArg(&a); break;
            case v_vexa:
                if (!parseCompressionParams(a, &s->userCParams, &s->extra)) {
                    badUsage(s->invokedName);
                    return 1;
                }
                break;
            case v_long: {
                u32 windowLog = 0;
                if (*a == '=') {
                    a++;
                    windowLog = readU32Arg(&a);
                } else if (*a != '\0') {
                    badUsage(s->invokedName);
                    return 1;
                }
                // A window set earlier is kept: "--vexa=wlog=23 --long=27" leaves 23. In the
                // opposite order the result is also 23, because "wlog=" overwrites. Without a
                // number, 0 is stored and the field stays unset.
                if (s->userCParams.windowLog == 0) s->userCParams.windowLog = windowLog;
                s->ldmEnabled = 1;
                break;
            }
            case v_fast: {
                if (*a == '=') {
                    a++;
                    u32 fastLevel = readU32Arg(&a);
                    // Zero is refused because its negation would be level 0, not a fast level.
                    if (fastLevel == 0) {
                        badUsage(s->invokedName);
                        return 1;
                    }
                    // Clamped before the sign change, so the cast is in range: "--fast=3" gives
                    // level -3, and "--fast=200000" gives -131072, which is also the default lower
                    // limit for adapt.
                    if (fastLevel > 131072) fastLevel = 131072;
                    s->cLevel = -(i32)fastLevel;
                    s->trainLevel = -(i32)fastLevel;
                } else if (*a == '\0') {
                    s->cLevel = -1;
                } else {
                    badUsage(s->invokedName);
                    return 1;
                }
                break;
            }
        }
        return LONG_DONE;
    }

    badUsage(s->invokedName);
    return 1;
}

// One cluster of short options.  Returns LONG_DONE when read, else the status
// that ends the loop.
int parseShortOptions(ArgCursor* c, const char* argument, CLI_Settings* s, FIO_Prefs* prefs) {
    const char* p = argument + 1;
    // Each pass takes at least one character, a digit run or a letter, so the loop ends. Letters
    // and numbers can be mixed: "-19v" sets level 19 and then raises the display level.
    while (*p != '\0') {
        if (*p >= '0' && *p <= '9') {
            const i32 level = levelFromU32(readU32Arg(&p));
            s->cLevel = level;
            s->trainLevel = level;
            continue;
        }
        // The cursor moves past the letter first, so a number reader called below starts right at
        // the value, as in "-T4".
        const char letter = *p++;
        switch (letter) {
            case 'C': FIO_setChecksumFlag(prefs, 2); break;
            case 'D':
            case 'o': {
                int consumedRest = 0;
                const char* value = optionValue(c, p, &consumedRest);
                if (value == nullptr) return 1;
                if (letter == 'D')
                    s->dictName = value;
                else
                    s->outName = value;
                // With the value in the next argument, the rest of the cluster is still read as
                // options: "-of out" sets the output name to "out" and then applies f.
                if (consumedRest) p += strlen(p);  // the name ended the argument
                break;
            }
            case 'H':
            case 'h': printLongHelp(s->invokedName); return 0;
            case 'M': s->memLimit = readU32Arg(&p); break;
            // The number is read and dropped. If it stayed in the text, its digits would be taken
            // for a compression level on the next pass.
            case 'P': (void)readU32Arg(&p); break;
            case 'T': s->workerCount = readU32Arg(&p); break;
            case 'V': printVersion(g_displayLevel); return 0;
            case 'c':
                // Unlike "--stdout", this leaves the display level as it is.
                s->stdoutForced = 1;
                s->outName = STDOUT_MARK;
                break;
            case 'd': s->runMode = om_decompress; break;
            case 'f': setForce(s, prefs); break;
            case 'k': FIO_setRemoveSrcFile(prefs, 0); break;
            case 'l': s->runMode = om_list; break;
            case 'p': s->pauseAtEnd = 1; break;
            case 'q': g_displayLevel--; break;
            case 'r': s->walkDirs = 1; break;
            case 's': s->selectivity = readU32Arg(&p); break;
            case 't': s->runMode = om_test; break;
            case 'v': g_displayLevel++; break;
            case 'z': s->runMode = om_compress; break;
            default: badUsage(s->invokedName); return 1;
        }
    }
    return LONG_DONE;
}

}  // namespace

int CLI_parseArguments(int argc, char** argv, CLI_Settings* s, FIO_Prefs* prefs, FileNamesTable* inputNames,
                       FileNamesTable* fileListNames) {
    // Starts at 1 because argv[0] is the program name, not an argument.
    ArgCursor c{argc, argv, 1};
    for (; c.argNb < argc; c.argNb++) {
        const char* const argument = argv[c.argNb];
        if (argument == nullptr) continue;
        // filesOnly is looked at anew for each argument, since "--" sets it from inside this loop.
        // From then on even "-" is stored as an ordinary name. An empty argument also counts as a
        // name.
        if (s->filesOnly || argument[0] != '-') {
            inputNames->fileNames[inputNames->tableSize++] = argument;
            continue;
        }
        if (argument[1] == '\0') {
            inputNames->fileNames[inputNames->tableSize++] = STDIN_MARK;
            continue;
        }
        const int r = (argument[1] == '-') ? parseLongOption(&c, argument, s, prefs, inputNames, fileListNames)
                                           : parseShortOptions(&c, argument, s, prefs);
        // A 0 or 1 stops here, and what earlier options have already changed in the settings and
        // preferences stays changed.
        if (r != LONG_DONE) return r;
    }
    return CLI_PARSE_CONTINUE;
}
