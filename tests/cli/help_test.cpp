// Help and version texts, the file driver's preferences and setters, its
// fatal-error form and the pacing of its progress line.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "cli/fileio_prefs.h"
#include "cli/help.h"
#include "format/error.h"

namespace {

// Compares exact output and exit codes of the command-line front end with texts and numbers
// written out here. Code that prints, changes process-wide settings or may end the process runs in
// a forked child through runInChild, which hands back the exit status and both captured streams as
// a ChildResult. Plain reads and writes of preference fields are checked directly in the test
// process. A child's memory is lost when it ends, so values worth checking are printed there and
// compared as text by the parent. The progress tests replace the clock with a settable one, so
// pacing is checked to the microsecond without waiting.
struct ChildResult {
    int status = -1;
    std::string out;
    std::string err;
};

// Takes ownership of f and closes it, which also deletes a tmpfile. The rewind is needed because
// the child wrote through the same open file, leaving the shared offset at the end of the text.
std::string readAll(FILE* f) {
    std::string s;
    rewind(f);
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
    fclose(f);
    return s;
}

// Runs fn in a child process with standard output and error caught; the
// child ends with status 0 unless fn ends the process itself.
template <class F>
ChildResult runInChild(F fn) {
    // Files rather than pipes: the parent reads nothing until the child has ended, and a child
    // filling a pipe that nobody empties would block for good.
    FILE* out = tmpfile();
    FILE* err = tmpfile();
    if (out == nullptr || err == nullptr) {
        // The ASSERT macros return without a value and so cannot be used in a function that
        // returns a result. The default status of -1 equals no exit code a test expects.
        ADD_FAILURE() << "tmpfile failed";
        return {};
    }
    // Text still buffered here would be copied into the child by fork and then flushed into the
    // captured files, spoiling the exact comparisons.
    fflush(stdout);
    fflush(stderr);
    pid_t const pid = fork();
    if (pid == 0) {
        // Descriptors 1 and 2 are replaced, not just the stdio streams, so output that bypasses
        // stdio is caught as well.
        dup2(fileno(out), 1);
        dup2(fileno(err), 2);
        fn();
        // Needed because _exit does not flush stdio: what fn printed would otherwise be lost.
        fflush(stdout);
        fflush(stderr);
        // The child must not return from here, or it would carry on with the remaining tests as a
        // second test runner. _exit also skips the exit handlers inherited from the parent.
        _exit(0);
    }
    ChildResult r;
    int st = 0;
    // Waiting before reading guarantees that the files hold everything the child wrote.
    waitpid(pid, &st, 0);
    // A child killed by a signal gets 128 plus the signal number, for example 128 + 11 = 139, so a
    // crash cannot pass for one of the expected codes 0, 1, 11 or 34.
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    r.out = readAll(out);
    r.err = readAll(err);
    return r;
}

// Expected text, compared byte for byte, including the blank before most line ends. The name
// appears only in the usage line; a change to the help wording has to be repeated here.
std::string shortHelp(const std::string& name) {
    return "Usage : \n"
           "      " + name + " [args] [FILE(s)] [-o file] \n"
           "\n"
           "FILE    : a filename \n"
           "          with no FILE, or when FILE is - , read standard input\n"
           "Arguments : \n"
           " -#     : # compression level (1-19, default: 3) \n"
           " -d     : decompression \n"
           " -D DICT: use DICT as Dictionary for compression or decompression \n"
           " -o file: result stored into `file` (only 1 output file) \n"
           " -f     : disable input and output checks. Allows overwriting existing files,\n"
           "          input from console, output to stdout, operating on links,\n"
           "          block devices, etc.\n"
           "--rm    : remove source file(s) after successful de/compression \n"
           " -k     : preserve source file(s) (default) \n"
           " -h/-H  : display help/long help and exit \n";
}

// Shared by the long help and version tests, so the version number in it must agree with the bare
// "1.5.1" expected at the low display levels.
const char* const kWelcome = "*** vexa command line interface 64-bits v1.5.1, by the vexa developers ***\n";

// Starts with an empty line because it is appended directly to shortHelp, whose last line is
// already ended.
std::string longHelpTail() {
    return "\n"
           "Advanced arguments : \n"
           " -V     : display Version number and exit \n"
           " -c     : write to standard output (even if it is the console) \n"
           " -v     : verbose mode; specify multiple times to increase verbosity \n"
           " -q     : suppress warnings; specify twice to suppress errors too \n"
           "--[no-]progress : forcibly display, or never display the progress counter.\n"
           "                  note: any (de)compressed output to terminal will mix with progress counter text. \n"
           " -r     : operate recursively on directories \n"
           "--filelist FILE : read list of files to operate upon from FILE \n"
           "--output-dir-flat DIR : processed files are stored into DIR \n"
           "--[no-]check : during compression, add XXH64 integrity checksum to frame (default: enabled)"
           ". If specified with -d, decompressor will ignore/validate checksums in compressed frame (default: validate)."
           "\n"
           "--      : All arguments after \"--\" are treated as files \n"
           "\n"
           "Advanced compression arguments : \n"
           "--ultra : enable levels beyond 19, up to 22 (requires more memory) \n"
           "--long[=#]: enable long distance matching with given window log (default: 27) \n"
           "--fast[=#]: switch to very fast compression levels (default: 1) \n"
           "--adapt : dynamically adapt compression level to I/O conditions \n"
           "--[no-]row-match-finder : force enable/disable usage of fast row-based matchfinder for greedy, lazy, and lazy2 strategies \n"
           "--patch-from=FILE : specify the file to be used as a reference point for vexa's diff engine. \n"
           " -T#    : spawns # compression threads (default: 1, 0==# cores) \n"
           " -B#    : select size of each job (default: 0==automatic) \n"
           "--single-thread : use a single thread for both I/O and compression (result slightly different than -T1) \n"
           "--auto-threads={physical,logical} (default: physical} : use either physical cores or logical cores as default when specifying -T0 \n"
           "--rsyncable : compress using a rsync-friendly method (-B sets block size) \n"
           "--exclude-compressed: only compress files that are not already compressed \n"
           "--stream-size=# : specify size of streaming input from `stdin` \n"
           "--size-hint=# optimize compression parameters for streaming input of approximately this size \n"
           "--target-compressed-block-size=# : generate compressed block of approximately targeted size \n"
           "--no-dictID : don't write dictID into header (dictionary compression only) \n"
           "--[no-]compress-literals : force (un)compressed literals \n"
           "--format=vexa : compress files to the .vxa format (default) \n"
           "\n"
           "Advanced decompression arguments : \n"
           " -l     : print information about vexa compressed files \n"
           "--test  : test compressed file integrity \n"
           " -M#    : Set a memory usage limit for decompression \n"
           "--[no-]sparse : sparse mode (default: enabled on file, disabled on stdout) \n"
           "\n"
           "Dictionary builder : \n"
           "--train ## : create a dictionary from a training set of files \n"
           "--train-cover[=k=#,d=#,steps=#,split=#,shrink[=#]] : use the cover algorithm with optional args \n"
           "--train-fastcover[=k=#,d=#,f=#,steps=#,split=#,accel=#,shrink[=#]] : use the fast cover algorithm with optional args \n"
           "--train-legacy[=s=#] : use the legacy algorithm with selectivity (default: 9) \n"
           " -o DICT : DICT is dictionary name (default: dictionary) \n"
           "--maxdict=# : limit dictionary to specified size (default: 112640) \n"
           "--dictID=# : force dictionary ID to specified value (default: random) \n";
}

// ---------------------------------------------------------------------------
// Help and version

TEST(HelpText, ShortHelpGoesToTheGivenStreamWithTheProgramName) {
    // The second name shows that the program name is printed as given, with its extension kept.
    for (const char* name : {"vexa", "vaveza.exe"}) {
        ChildResult r = runInChild([&] { printShortHelp(stderr, name); });
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, shortHelp(name)) << name;
    }
}

TEST(HelpText, LongHelpIsWelcomeShortHelpThenEveryOption) {
    // Long help is expected on standard output with standard error empty, while the short form
    // goes to whichever stream the caller passes.
    ChildResult r = runInChild([] { printLongHelp("vexamt"); });
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, kWelcome + shortHelp("vexamt") + longHelpTail());
}

// Levels below 2 give the bare number alone. Level 2 replaces it with the welcome line, level 3
// adds the supported formats and level 4 the platform line; level 6 adds nothing further.
TEST(HelpText, VersionAmountFollowsTheDisplayLevel) {
    const std::string supports = "*** supports: vexa\n";
    const std::string platform = "PLATFORM_POSIX_VERSION defined: 0L\n";
    struct Case {
        int level;
        std::string expected;
    } const cases[] = {
        {-1, "1.5.1\n"},
        {0, "1.5.1\n"},
        {1, "1.5.1\n"},
        {2, kWelcome},
        {3, kWelcome + supports},
        {4, kWelcome + supports + platform},
        {6, kWelcome + supports + platform},
    };
    for (const Case& c : cases) {
        ChildResult r = runInChild([&] { printVersion(c.level); });
        EXPECT_EQ(r.out, c.expected) << "level " << c.level;
        EXPECT_EQ(r.err, "") << "level " << c.level;
    }
}

TEST(HelpText, WelcomeLineOnAnyStream) {
    ChildResult r = runInChild([] { printWelcomeLine(stderr); });
    EXPECT_EQ(r.err, kWelcome);
}

// ---------------------------------------------------------------------------
// Preferences and run counters

TEST(FilePrefs, CreatedWithTheirDefaults) {
    FIO_Prefs* p = FIO_createPrefs();
    // ASSERT rather than EXPECT, since the lines below read through the pointer.
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->compressionType, FIO_vexaCompression);
    // The field is unsigned, so the enumerator is cast to keep the comparison free of mixed
    // signedness.
    EXPECT_EQ(p->sparseFileSupport, (unsigned)FIO_sparse_auto);
    EXPECT_EQ(p->dictIDFlag, 1);
    EXPECT_EQ(p->checksumFlag, 1);
    EXPECT_EQ(p->blockSize, 0);
    // The log settings do not share one default: this one, ldmBucketSizeLog and ldmHashRateLog
    // start at 9999, while ldmHashLog starts at 0.
    EXPECT_EQ(p->overlapLog, 9999);
    EXPECT_EQ(p->adaptiveMode, 0u);
    EXPECT_EQ(p->rsyncable, 0);
    EXPECT_EQ(p->minAdaptLevel, -50);
    EXPECT_EQ(p->maxAdaptLevel, 22);
    EXPECT_EQ(p->ldmFlag, 0);
    EXPECT_EQ(p->ldmHashLog, 0);
    EXPECT_EQ(p->ldmMinMatch, 0);
    EXPECT_EQ(p->ldmBucketSizeLog, 9999);
    EXPECT_EQ(p->ldmHashRateLog, 9999);
    EXPECT_EQ(p->streamSrcSize, 0u);
    EXPECT_EQ(p->targetCBlockSize, 0u);
    EXPECT_EQ(p->srcSizeHint, 0);
    EXPECT_EQ(p->testMode, 0);
    EXPECT_EQ(p->literalCompressionMode, 0);
    EXPECT_EQ(p->removeSrcFile, 0u);
    EXPECT_EQ(p->overwrite, 0u);
    EXPECT_EQ(p->memLimit, 0u);
    // Starting at one worker matters to other setters: adaptive and rsyncable modes end the
    // process when the count is 0 but are accepted with 1.
    EXPECT_EQ(p->nbWorkers, 1);
    EXPECT_EQ(p->excludeCompressedFiles, 0);
    EXPECT_EQ(p->allowBlockDevices, 0);
    // Left to main, but never read uninitialised.
    EXPECT_EQ(p->useRowMatchFinder, 0u);
    EXPECT_EQ(p->patchFromMode, 0);
    EXPECT_EQ(p->contentSize, 0);
    FIO_freePrefs(p);

    FIO_Ctx* c = FIO_createCtx();
    ASSERT_NE(c, nullptr);
    // The total starts at 1, not 0, while the index and the processed count start at 0.
    EXPECT_EQ(c->nbFilesTotal, 1);
    EXPECT_EQ(c->hasStdinInput, 0);
    EXPECT_EQ(c->hasStdoutOutput, 0);
    EXPECT_EQ(c->currFileIdx, 0);
    EXPECT_EQ(c->nbFilesProcessed, 0);
    EXPECT_EQ(c->totalBytesInput, 0u);
    EXPECT_EQ(c->totalBytesOutput, 0u);
    // The three values differ from the defaults checked just above, so a setter that did nothing
    // would be noticed.
    FIO_setNbFilesTotal(c, 7);
    FIO_setHasStdinInput(c, 1);
    FIO_setHasStdoutOutput(c, 1);
    EXPECT_EQ(c->nbFilesTotal, 7);
    EXPECT_EQ(c->hasStdinInput, 1);
    EXPECT_EQ(c->hasStdoutOutput, 1);
    FIO_freeCtx(c);
}

// Every value passed here differs from the default expected in the previous test, so a setter that
// stores nothing fails. Setters with extra behaviour, such as clamping, warnings or a fatal exit,
// have tests of their own below.
TEST(FilePrefs, PlainSettersStoreTheirValue) {
    FIO_Prefs* p = FIO_createPrefs();
    FIO_setCompressionType(p, FIO_lz4Compression);
    FIO_setSparseFileSupport(p, FIO_sparse_forced);
    FIO_setDictIDFlag(p, 0);
    FIO_setChecksumFlag(p, 2);
    FIO_setUseRowMatchFinder(p, VEXA_switch_off);
    FIO_setMinAdaptLevel(p, -7);
    FIO_setMaxAdaptLevel(p, 15);
    FIO_setLdmFlag(p, 1);
    FIO_setLdmHashLog(p, 20);
    FIO_setLdmMinMatch(p, 64);
    FIO_setLdmBucketSizeLog(p, 3);
    FIO_setLdmHashRateLog(p, 5);
    // Larger than 32 bits can hold: cut to 32 bits it would become 5000000000 - 4294967296 =
    // 705032704, and the check below would fail.
    FIO_setStreamSrcSize(p, 5000000000ull);
    FIO_setTargetCBlockSize(p, 1340);
    FIO_setTestMode(p, 1);
    FIO_setLiteralCompressionMode(p, 2);
    FIO_setRemoveSrcFile(p, 1);
    FIO_setOverwrite(p, 1);
    // The largest 32-bit unsigned value, which must come back unchanged rather than be limited to
    // the range of int.
    FIO_setMemLimit(p, 4294967295u);
    FIO_setNbWorkers(p, 4);
    FIO_setExcludeCompressedFiles(p, 1);
    FIO_setPatchFromMode(p, 1);
    FIO_setContentSize(p, 1);
    FIO_setAllowBlockDevices(p, 1);
    // Compared with the plain number instead of the enumerator, which also pins the numeric value
    // of FIO_lz4Compression. The sparse and row match finder checks do the same with 2.
    EXPECT_EQ(p->compressionType, 4);
    EXPECT_EQ(p->sparseFileSupport, 2u);
    EXPECT_EQ(p->dictIDFlag, 0);
    EXPECT_EQ(p->checksumFlag, 2);
    EXPECT_EQ(p->useRowMatchFinder, 2u);
    EXPECT_EQ(p->minAdaptLevel, -7);
    EXPECT_EQ(p->maxAdaptLevel, 15);
    EXPECT_EQ(p->ldmFlag, 1);
    EXPECT_EQ(p->ldmHashLog, 20);
    EXPECT_EQ(p->ldmMinMatch, 64);
    EXPECT_EQ(p->ldmBucketSizeLog, 3);
    EXPECT_EQ(p->ldmHashRateLog, 5);
    EXPECT_EQ(p->streamSrcSize, (size_t)5000000000ull);
    EXPECT_EQ(p->targetCBlockSize, 1340u);
    EXPECT_EQ(p->testMode, 1);
    EXPECT_EQ(p->literalCompressionMode, 2);
    EXPECT_EQ(p->removeSrcFile, 1u);
    EXPECT_EQ(p->overwrite, 1u);
    EXPECT_EQ(p->memLimit, 4294967295u);
    EXPECT_EQ(p->nbWorkers, 4);
    EXPECT_EQ(p->excludeCompressedFiles, 1);
    EXPECT_EQ(p->patchFromMode, 1);
    EXPECT_EQ(p->contentSize, 1);
    EXPECT_EQ(p->allowBlockDevices, 1);
    FIO_freePrefs(p);
}

// The field is an int, so larger hints must stop at 2147483647. A bare conversion would typically
// turn 2147483648 negative and 4294967296 into 0, because its low 32 bits are all zero; the cases
// sit on both sides of the limit to catch this.
TEST(FilePrefs, SizeHintIsClampedToInt) {
    struct Case {
        size_t hint;
        int stored;
    } const cases[] = {
        {0, 0},
        {1, 1},
        {2147483647u, 2147483647},
        {2147483648u, 2147483647},
        {4294967296ull, 2147483647},
        {SIZE_MAX, 2147483647},
    };
    // One object serves all cases, so each call must also replace the value left by the one
    // before.
    FIO_Prefs* p = FIO_createPrefs();
    for (const Case& c : cases) {
        FIO_setSrcSizeHint(p, c.hint);
        EXPECT_EQ(p->srcSizeHint, c.stored) << c.hint;
    }
    FIO_freePrefs(p);
}

// Block size and overlap log warn when they cannot matter, and are kept.
TEST(FilePrefs, JobSettingsWarnWithoutWorkersButAreStored) {
    struct Case {
        int workers;
        // Used for both the block size and the overlap log. 1 << 20 is 1048576, and the overlap
        // log is expected to keep even that, without a range check.
        int value;
        int level;
        // True only when there are no workers, the value is not 0 and the display level is at
        // least 2. The quiet cases each break one of these conditions.
        bool warns;
    } const cases[] = {
        {0, 1 << 20, 2, true}, {0, 1 << 20, 3, true}, {0, 1 << 20, 1, false},
        {0, 0, 2, false},      {1, 1 << 20, 2, false}, {4, 1 << 20, 5, false},
    };
    for (const Case& c : cases) {
        ChildResult r = runInChild([&] {
            // The display level outlives the call that sets it, so it is changed only in the child
            // and cannot leak into later cases.
            FIO_setDisplayLevel(c.level);
            FIO_Prefs* p = FIO_createPrefs();
            // The worker count has to be set first: a new object starts with 1, and with that
            // count the two setters below would not warn.
            FIO_setNbWorkers(p, c.workers);
            FIO_setBlockSize(p, c.value);
            FIO_setOverlapLog(p, c.value);
            // Report what was stored through standard output.
            printf("%d %d", p->blockSize, p->overlapLog);
            FIO_freePrefs(p);
        });
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, std::to_string(c.value) + " " + std::to_string(c.value));
        // The two warnings are expected in the order in which the setters were called.
        EXPECT_EQ(r.err, c.warns ? "Setting block size is useless in single-thread mode \n"
                                   "Setting overlapLog is useless in single-thread mode \n"
                                 : "")
            << "workers " << c.workers << " value " << c.value << " level " << c.level;
    }
}

// A fatal setter leaves the child before FIO_freePrefs is reached. Only children assign this, so
// the parent's copy stays null.
FIO_Prefs* g_childPrefs = nullptr;  // reachable while a fatal exit runs

TEST(FilePrefs, AdaptiveAndRsyncableNeedWorkers) {
    struct Case {
        const char* what;
        // Gives both setters one signature so that they fit in one table. The lambdas capture
        // nothing and therefore convert to plain function pointers.
        void (*set)(FIO_Prefs*, int);
        int value;
        int workers;
        bool fatal;
        // Read only for fatal cases, which is why the others may leave it null.
        const char* message;
    } const cases[] = {
        {"adapt", [](FIO_Prefs* p, int v) { FIO_setAdaptiveMode(p, (unsigned)v); }, 1, 0, true,
         "Adaptive mode is not compatible with single thread mode \n"},
        {"adapt", [](FIO_Prefs* p, int v) { FIO_setAdaptiveMode(p, (unsigned)v); }, 0, 0, false, nullptr},
        {"adapt", [](FIO_Prefs* p, int v) { FIO_setAdaptiveMode(p, (unsigned)v); }, 1, 1, false, nullptr},
        {"rsyncable", [](FIO_Prefs* p, int v) { FIO_setRsyncable(p, v); }, 1, 0, true,
         "Rsyncable mode is not compatible with single thread mode \n"},
        {"rsyncable", [](FIO_Prefs* p, int v) { FIO_setRsyncable(p, v); }, 0, 0, false, nullptr},
        {"rsyncable", [](FIO_Prefs* p, int v) { FIO_setRsyncable(p, v); }, 1, 2, false, nullptr},
    };
    for (const Case& c : cases) {
        ChildResult r = runInChild([&] {
            // Level 2 shows the error text but stays below 5, where the source location would be
            // added and the exact comparison would no longer match.
            FIO_setDisplayLevel(2);
            g_childPrefs = FIO_createPrefs();
            FIO_setNbWorkers(g_childPrefs, c.workers);
            c.set(g_childPrefs, c.value);
            // Reached only if the setter returned, so empty output in the fatal cases proves it
            // did not. Both fields are printed to show that setting one leaves the other at 0.
            printf("%u %d", g_childPrefs->adaptiveMode, g_childPrefs->rsyncable);
            FIO_freePrefs(g_childPrefs);
        });
        std::string const label = std::string(c.what) + " " + std::to_string(c.value) + " workers " +
                                   std::to_string(c.workers);
        if (c.fatal) {
            EXPECT_EQ(r.status, 1) << label;
            EXPECT_EQ(r.out, "") << label;
            // The message already ends with a blank and a newline, and the fatal form adds the
            // same again, so the expected text ends with both twice.
            EXPECT_EQ(r.err, std::string("vexa: error 1 : ") + c.message + " \n") << label;
        } else {
            bool const adapt = std::string(c.what) == "adapt";
            EXPECT_EQ(r.status, 0) << label;
            // The adaptive field is printed first: enabling adaptive mode gives "1 0", enabling
            // rsyncable gives "0 1".
            EXPECT_EQ(r.out, adapt ? std::to_string(c.value) + " 0" : "0 " + std::to_string(c.value)) << label;
            EXPECT_EQ(r.err, "") << label;
        }
    }
}

// At level 5 the fatal form names where it was raised.
TEST(FilePrefs, FatalFromASetterShowsItsLocationAtLevelFive) {
    ChildResult r = runInChild([] {
        FIO_setDisplayLevel(5);
        g_childPrefs = FIO_createPrefs();
        FIO_setNbWorkers(g_childPrefs, 0);
        FIO_setAdaptiveMode(g_childPrefs, 1);
    });
    EXPECT_EQ(r.status, 1);
    // The line number lies in another source file and moves whenever that file is edited, so only
    // the text around it is fixed and the middle is checked to be digits.
    std::string const head = "vexa: Error defined at cli/fileio_prefs.cpp, line ";
    std::string const tail = " : \nerror 1 : Adaptive mode is not compatible with single thread mode \n \n";
    // Must stop the test on failure: on shorter text the unsigned subtractions below would wrap.
    // The strict comparison also leaves at least one character for the line number.
    ASSERT_GT(r.err.size(), head.size() + tail.size());
    EXPECT_EQ(r.err.substr(0, head.size()), head) << r.err;
    EXPECT_EQ(r.err.substr(r.err.size() - tail.size()), tail) << r.err;
    std::string const line = r.err.substr(head.size(), r.err.size() - head.size() - tail.size());
    EXPECT_FALSE(line.empty());
    EXPECT_EQ(line.find_first_not_of("0123456789"), std::string::npos) << line;
}

// ---------------------------------------------------------------------------
// Fatal form and checked calls

// The location line must name this file and the line of the raising call.
const int kRaiseLine = __LINE__ + 2;
[[noreturn]] void raiseDictTooLarge() {
    FIO_fatalError(FIO_EXIT_DICT_TOO_LARGE, "Dictionary file %s is too large (> %u bytes)", "d.bin", 33554432u);
}

// Level 0 is silent, levels 1 to 4 show the message, and level 5 upwards puts the location in
// front; the exit status is 34 throughout. The function raised here must stay directly under
// kRaiseLine, because a line added between that constant and the raising call shifts the expected
// number.
TEST(FileFatal, FormByDisplayLevel) {
    auto raise = [](int level) {
        return runInChild([level] {
            FIO_setDisplayLevel(level);
            raiseDictTooLarge();
        });
    };
    std::string const body = "error 34 : Dictionary file d.bin is too large (> 33554432 bytes) \n";
    ChildResult r0 = raise(0);
    ChildResult r1 = raise(1);
    ChildResult r4 = raise(4);
    ChildResult r5 = raise(5);
    ChildResult r6 = raise(6);
    // The expected path begins at "cli/", without the leading "tests/" directory.
    std::string const where = "Error defined at cli/help_test.cpp, line " + std::to_string(kRaiseLine) + " : \n";
    for (const ChildResult* r : {&r0, &r1, &r4, &r5, &r6}) {
        EXPECT_EQ(r->status, 34);
        EXPECT_EQ(r->out, "");
    }
    EXPECT_EQ(r0.err, "");
    EXPECT_EQ(r1.err, "vexa: " + body);
    EXPECT_EQ(r4.err, "vexa: " + body);
    EXPECT_EQ(r5.err, "vexa: " + where + body);
    EXPECT_EQ(r6.err, "vexa: " + where + body);
}

// Ignores its argument, which is there to show up in the call text "failingCall(101)" at level 5.
size_t failingCall(int) { return VEXA_ERROR(parameterOutOfBound); }
// Hands its argument back as a size_t, the type that also carries error codes, so a checked call
// has to tell ordinary results from errors.
size_t succeedingCall(int v) { return (size_t)v; }

// The function on the next line must stay there on a single line: anything put in between makes
// this number wrong.
const int kCheckLine = __LINE__ + 1;
void checkFailingCall() { FIO_checkCall(failingCall(101)); }

TEST(FileFatal, CheckedCallEndsWithCodeElevenAndTheLibraryText) {
    auto call = [](int level) {
        return runInChild([level] {
            FIO_setDisplayLevel(level);
            checkFailingCall();
        });
    };
    ChildResult r4 = call(4);
    ChildResult r5 = call(5);
    ChildResult r0 = call(0);
    EXPECT_EQ(r4.status, 11);
    EXPECT_EQ(r4.err, "vexa: error 11 : Parameter is out of bound \n");
    EXPECT_EQ(r5.status, 11);
    // At level 5 the checked expression is printed first, exactly as written in the source, on a
    // line of its own before the fatal form. Renaming failingCall or changing its argument changes
    // this text.
    EXPECT_EQ(r5.err, "failingCall(101) \nvexa: Error defined at cli/help_test.cpp, line " + std::to_string(kCheckLine) +
                          " : \nerror 11 : Parameter is out of bound \n");
    // Silence at level 0 affects only the text; the exit code is still 11.
    EXPECT_EQ(r0.status, 11);
    EXPECT_EQ(r0.err, "");

    ChildResult ok = runInChild([] {
        // The most talkative level used here, so an empty error stream shows that successful calls
        // print nothing at all.
        FIO_setDisplayLevel(6);
        FIO_checkCall(succeedingCall(0));
        FIO_checkCall(succeedingCall(12345));
        // Printed only if control came back from both checked calls, with 0 and 12345 each taken
        // as a result rather than an error.
        printf("went on");
    });
    EXPECT_EQ(ok.status, 0);
    EXPECT_EQ(ok.out, "went on");
    EXPECT_EQ(ok.err, "");
}

// ---------------------------------------------------------------------------
// Progress pacing, on a hand-driven clock

u64 g_fakeNowUs = 0;
// Steps are written in microseconds, while the time type gets a value 1000 times larger: 166667
// becomes 166667000.
UTIL_time_t fakeClock() { return UTIL_time_t{g_fakeNowUs * 1000}; }

// Each step moves the clock to `atUs` and offers one update; the expected
// text is what standard error shows over the whole sequence.
struct PacingStep {
    // A point on the clock, not a gap since the previous step, which is why gaps are spelled as
    // sums such as 166667 + 166666.
    u64 atUs;
    int level;  // the update's own level
};

// Clock, display level, progress setting and refresh time are all process-wide, so the sequence
// runs in a child and every call starts from the parent's untouched state.
std::string runPacing(int displayLevel, FIO_ProgressSetting setting, const std::vector<PacingStep>& steps) {
    ChildResult r = runInChild([&] {
        FIO_setProgressClock(fakeClock);
        FIO_setDisplayLevel(displayLevel);
        FIO_setProgressSetting(setting);
        // The first interval is thus counted from time 0, which is what makes 166666 too early and
        // 166667 late enough.
        g_progressRefreshTime = UTIL_time_t{0};
        for (size_t i = 0; i < steps.size(); i++) {
            g_fakeNowUs = steps[i].atUs;
            // Each update prints its own index, so the returned string names the steps that were
            // shown: "[1][3]" means 0 and 2 were held back.
            FIO_displayUpdate(steps[i].level, "[%zu]", i);
        }
    });
    EXPECT_EQ(r.status, 0);
    return r.err;
}

// An update shows only when more than 166666 microseconds have passed since the last one shown.
// After [1] at 166667, step [2] at 333333 is exactly 166666 later and is skipped, and [3] at
// 333334 is shown. A skipped update must not restart the interval, or [3] would come just 1 after
// [2] and be lost.
TEST(FileProgress, UpdatesArePacedBelowLevelFour) {
    std::vector<PacingStep> const steps = {
        {166666, 1},           // [0] not more than the interval since the start: skipped
        {166667, 1},           // [1] shown
        {166667 + 166666, 1},  // [2] exactly the interval later: skipped
        {166667 + 166667, 1},  // [3] shown
        {400000, 1},           // [4] skipped
        {10000000, 1},         // [5] shown
    };
    EXPECT_EQ(runPacing(2, FIO_ps_auto, steps), "[1][3][5]");
    // The "always" setting does not lift the pacing: below level 4 it shows the same steps as
    // "auto".
    EXPECT_EQ(runPacing(3, FIO_ps_always, steps), "[1][3][5]");
}

// The steps are at most 1 microsecond apart, so pacing would suppress them all. An update's own
// level still counts: the last one has level 5 and is hidden at display level 4.
TEST(FileProgress, EveryUpdateShowsFromLevelFour) {
    std::vector<PacingStep> const steps = {{1, 1}, {2, 1}, {2, 2}, {3, 4}, {4, 5}};
    EXPECT_EQ(runPacing(4, FIO_ps_auto, steps), "[0][1][2][3]");
    EXPECT_EQ(runPacing(5, FIO_ps_auto, steps), "[0][1][2][3][4]");
}

TEST(FileProgress, UpdatesAboveTheLevelOrSwitchedOffNeitherShowNorRenew) {
    // [0] is above level 1 and must not count as a refresh, so [1] still shows.
    std::vector<PacingStep> const steps = {{200000, 2}, {200001, 1}, {200002, 1}};
    EXPECT_EQ(runPacing(1, FIO_ps_auto, steps), "[1]");
    // "Never" wins even at level 6, where pacing no longer applies.
    EXPECT_EQ(runPacing(6, FIO_ps_never, steps), "");
    // "Always" does not override the level check: updates of level 1 and 2 stay hidden at display
    // level 0.
    EXPECT_EQ(runPacing(0, FIO_ps_always, steps), "");
}

// Compression paces its own line at every level.
TEST(FileProgress, RefreshDueIgnoresTheLevel) {
    ChildResult r = runInChild([] {
        FIO_setProgressClock(fakeClock);
        // From level 4 displayed updates are no longer paced, so the unchanged interval below
        // shows that this query does not look at the level.
        FIO_setDisplayLevel(6);
        g_progressRefreshTime = UTIL_time_t{0};
        std::string seen;
        for (u64 t : {166666ull, 166667ull, 200000ull, 333333ull, 333334ull}) {
            g_fakeNowUs = t;
            bool const due = FIO_progressRefreshDue();
            seen += due ? '1' : '0';
            // Marked only when due. Marking at every query would restart the interval at 166666,
            // and 166667 would no longer be due. As written, the marks fall at 166667 and 333334,
            // giving "01001".
            if (due) FIO_markProgressRefresh();
        }
        // The string exists only in the child's memory, so it is passed to the parent through
        // standard output.
        printf("%s", seen.c_str());
    });
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "01001");
}

}  // namespace
