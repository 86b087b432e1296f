// The command line of the vexa tool: the run's settings, the argument loop
// that fills them, and the number readers and sub-parsers it is built from.
#pragma once

#include <cstdio>

#include "dictionary/dict_params.h"
#include "format/common.h"
#include "vexa.h"

struct FIO_Prefs;
struct FileNamesTable;

// Program-wide display level of main and the option parser (2 at start).
extern int g_displayLevel;

enum OperationMode {
    om_compress = 0,
    om_decompress = 1,
    om_test = 2,
    om_bench = 3,  // reachable by no option or name
    om_train = 4,
    om_list = 5
};

enum DictTrainer { trainer_cover = 0, trainer_fastCover = 1, trainer_legacy = 2 };

// Marks for the standard streams among names; "NUL" is the output of test
// mode and is never opened.
#define STDIN_MARK "/*stdin*\\"
#define STDOUT_MARK "/*stdout*\\"
#define NUL_MARK "NUL"

// Value of an extra parameter that the command line did not give.
#define CLI_PARAM_UNSET 9999u

// Parameters of "--vexa=" beyond the seven compression parameters.
struct CLI_ExtraParams {
    u32 overlapLog = CLI_PARAM_UNSET;
    u32 ldmHashLog = 0;
    u32 ldmMinMatch = 0;
    u32 ldmBucketSizeLog = CLI_PARAM_UNSET;
    u32 ldmHashRateLog = CLI_PARAM_UNSET;
};

// Everything the command line settles for one run.  The defaults below are the
// ones in force when argument parsing starts, before the environment and the
// program name have had their say.
struct CLI_Settings {
    OperationMode runMode = om_compress;
    i32 cLevel = 3;
    i32 trainLevel = 3;
    u32 workerCount = 1;
    int oneThread = 0;
    int logicalCores = 0;
    const char* outName = nullptr;
    const char* dictName = nullptr;
    const char* patchFromName = nullptr;
    const char* flatOutputDir = nullptr;
    const char* outSuffix = ".vxa";
    int filesOnly = 0;
    int stdoutForced = 0;
    int inputForced = 0;
    int walkDirs = 0;
    int pauseAtEnd = 0;
    int ultraLevels = 0;
    int reportCParams = 0;
    int contentSize = 1;
    int adapt = 0;
    i32 adaptLow = -131072;
    i32 adaptHigh = 22;
    int rsyncable = 0;
    // A VEXA_AutoSwitch: 0 automatic, 1 "--row-match-finder" (on),
    // 2 "--no-row-match-finder" (off).
    i32 rowMatchFinder = 0;
    i32 literalMode = 0;  // 1 "--compress-literals", 2 "--no-compress-literals"
    int ldmEnabled = 0;
    u32 memLimit = 0;
    u64 blockSize = 0;
    u64 streamSize = 0;
    u64 targetBlockSize = 0;
    u64 sizeHint = 0;
    u32 dictCapacity = 112640;
    u32 dictIdValue = 0;
    u32 selectivity = 9;
    DictTrainer trainer = trainer_fastCover;
    COVER_Params coverRecord{};
    FASTCOVER_Params fastCoverRecord{0, 8, 20, 4, 0, 0.75, 1, 0, 1, {0, 0, 0}};
    VEXA_CompressionParameters userCParams{0, 0, 0, 0, 0, 0, 0};
    CLI_ExtraParams extra;
    const char* invokedName = "vexa";
};

// What the argument loop returns when the run is to go on; any other value is
// the status main returns at once (0 after help or version, 1 on bad usage or
// a missing value).
#define CLI_PARSE_CONTINUE (-1)

// Reads argv[1] .. argv[argc-1] into the settings, the preferences and the two
// name tables (each with room for argc names).  Numbers that overflow end the
// process with status 1.
int CLI_parseArguments(int argc, char** argv, CLI_Settings* settings, FIO_Prefs* prefs,
                       FileNamesTable* inputNames, FileNamesTable* fileListNames);

// 1 and the cursor moved past `longCommand` when the text at the cursor begins
// with it; else 0 and the cursor stays.
int matchLongOption(const char** stringPtr, const char* longCommand);

// Decimal number with an optional K/M multiplier, then optional "i" and "B".
// Overflow ends the process through exitWithMessage.
u32 readU32Arg(const char** stringPtr);
u64 readSizeArg(const char** stringPtr);
// As readU32Arg; returns 1 on overflow instead of ending the process.
int readU32ArgChecked(const char** stringPtr, u32* value);

// Sub-parsers: 1 when the whole text was understood, else 0.
int parseAdaptLimits(const char* text, i32* adaptMinPtr, i32* adaptMaxPtr);
int parseCompressionParams(const char* text, VEXA_CompressionParameters* params, CLI_ExtraParams* extra);
int parseCoverArgs(const char* text, COVER_Params* params);
int parseFastCoverArgs(const char* text, FASTCOVER_Params* params);

// "Incorrect parameters \n" at level 1 and more, the short help at level 2
// and more, both on standard error.
void badUsage(const char* programName);
// "<message> \n" on standard error, then exit(1).
[[noreturn]] void exitWithMessage(const char* message);

// True when `name` begins with `alias` followed by '.' or the end of the text.
int matchProgramName(const char* name, const char* alias);
