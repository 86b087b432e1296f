// Usage, long help and version texts.  Every line is fixed text that users
// and scripts compare against, so each is printed exactly as written here.
#include "cli/help.h"

#include <cstdio>

namespace {

// These constants have internal linkage and feed only the help text below, so changing one changes
// a printed number and no behaviour. The type of each must agree with its conversion: the int
// levels go with %d or %i, the unsigned values with %u.
constexpr int kMaxCLevel = 19;       // without --ultra
constexpr int kUltraMaxCLevel = 22;
constexpr int kDefaultCLevel = 3;
constexpr unsigned kLdmDefaultWindowLog = 27;
constexpr unsigned kFastDefaultLevel = 1;
constexpr unsigned kLegacySelectivityDefault = 9;
constexpr const char* kDefaultDictName = "dictionary";
// The value is in bytes and is printed without a unit; 112640 is 110 * 1024.
constexpr unsigned kDictSizeDefault = 112640;

}  // namespace

// The version macro is built by joining adjacent string literals, so VEXA_VERSION_STRING has to
// stay a literal. The bits macro is an int, as %i requires. The caller picks the stream, and the
// line ends with its own newline, so other text can follow directly.
void printWelcomeLine(FILE* stream) {
    fprintf(stream, "*** %s %i-bits %s, by %s ***\n", VEXA_CLI_NAME, VEXA_CLI_BITS, VEXA_CLI_VERSION,
            VEXA_CLI_AUTHOR);
}

// printLongHelp calls this for its middle part, so a line added here shows up in both help texts.
// programName is passed as an argument and not as the format, so a percent sign in it prints as it
// is; it must not be NULL. The function only prints: leaving the program and choosing the exit
// code are up to the caller.
void printShortHelp(FILE* f, const char* programName) {
    fprintf(f, "Usage : \n");
    fprintf(f, "      %s [args] [FILE(s)] [-o file] \n", programName);
    fprintf(f, "\n");
    fprintf(f, "FILE    : a filename \n");
    fprintf(f, "          with no FILE, or when FILE is - , read standard input\n");
    fprintf(f, "Arguments : \n");
    // With the constants above this prints "(1-19, default: 3)". The two numbers are filled in by
    // position, so the maximum must come before the default.
    fprintf(f, " -#     : # compression level (1-%d, default: %d) \n", kMaxCLevel, kDefaultCLevel);
    fprintf(f, " -d     : decompression \n");
    fprintf(f, " -D DICT: use DICT as Dictionary for compression or decompression \n");
    fprintf(f, " -o file: result stored into `file` (only 1 output file) \n");
    fprintf(f, " -f     : disable input and output checks. Allows overwriting existing files,\n");
    fprintf(f, "          input from console, output to stdout, operating on links,\n");
    fprintf(f, "          block devices, etc.\n");
    fprintf(f, "--rm    : remove source file(s) after successful de/compression \n");
    fprintf(f, " -k     : preserve source file(s) (default) \n");
    fprintf(f, " -h/-H  : display help/long help and exit \n");
}

// The stream is fixed to standard output, so that help the user asked for can be piped into a
// pager. The welcome line and the short usage come first, and the advanced sections continue them.
void printLongHelp(const char* programName) {
    FILE* const f = stdout;
    printWelcomeLine(f);
    printShortHelp(f, programName);
    fprintf(f, "\n");
    fprintf(f, "Advanced arguments : \n");
    fprintf(f, " -V     : display Version number and exit \n");
    fprintf(f, " -c     : write to standard output (even if it is the console) \n");
    fprintf(f, " -v     : verbose mode; specify multiple times to increase verbosity \n");
    fprintf(f, " -q     : suppress warnings; specify twice to suppress errors too \n");
    fprintf(f, "--[no-]progress : forcibly display, or never display the progress counter.\n");
    fprintf(f, "                  note: any (de)compressed output to terminal will mix with progress counter text. \n");
    fprintf(f, " -r     : operate recursively on directories \n");
    fprintf(f, "--filelist FILE : read list of files to operate upon from FILE \n");
    fprintf(f, "--output-dir-flat DIR : processed files are stored into DIR \n");
    // One logical line printed in two parts.
    fprintf(f, "--[no-]check : during compression, add XXH64 integrity checksum to frame (default: enabled)");
    // This string starts with the full stop that ends the previous part, and the newline comes
    // from the call after it. Output placed between these three calls would split the line.
    fprintf(f, ". If specified with -d, decompressor will ignore/validate checksums in compressed frame (default: validate).");
    fprintf(f, "\n");
    fprintf(f, "--      : All arguments after \"--\" are treated as files \n");
    fprintf(f, "\n");
    fprintf(f, "Advanced compression arguments : \n");
    // Prints "beyond 19, up to 22": the first number is the same constant as the upper bound in
    // the short usage, so the two texts agree.
    fprintf(f, "--ultra : enable levels beyond %i, up to %i (requires more memory) \n", kMaxCLevel, kUltraMaxCLevel);
    fprintf(f, "--long[=#]: enable long distance matching with given window log (default: %u) \n", kLdmDefaultWindowLog);
    fprintf(f, "--fast[=#]: switch to very fast compression levels (default: %u) \n", kFastDefaultLevel);
    fprintf(f, "--adapt : dynamically adapt compression level to I/O conditions \n");
    fprintf(f, "--[no-]row-match-finder : force enable/disable usage of fast row-based matchfinder for greedy, lazy, and lazy2 strategies \n");
    fprintf(f, "--patch-from=FILE : specify the file to be used as a reference point for vexa's diff engine. \n");
    fprintf(f, " -T#    : spawns # compression threads (default: 1, 0==# cores) \n");
    fprintf(f, " -B#    : select size of each job (default: 0==automatic) \n");
    fprintf(f, "--single-thread : use a single thread for both I/O and compression (result slightly different than -T1) \n");
    fprintf(f, "--auto-threads={physical,logical} (default: physical} : use either physical cores or logical cores as default when specifying -T0 \n");
    fprintf(f, "--rsyncable : compress using a rsync-friendly method (-B sets block size) \n");
    fprintf(f, "--exclude-compressed: only compress files that are not already compressed \n");
    fprintf(f, "--stream-size=# : specify size of streaming input from `stdin` \n");
    fprintf(f, "--size-hint=# optimize compression parameters for streaming input of approximately this size \n");
    fprintf(f, "--target-compressed-block-size=# : generate compressed block of approximately targeted size \n");
    fprintf(f, "--no-dictID : don't write dictID into header (dictionary compression only) \n");
    fprintf(f, "--[no-]compress-literals : force (un)compressed literals \n");
    fprintf(f, "--format=vexa : compress files to the .vxa format (default) \n");
    fprintf(f, "\n");
    fprintf(f, "Advanced decompression arguments : \n");
    fprintf(f, " -l     : print information about vexa compressed files \n");
    fprintf(f, "--test  : test compressed file integrity \n");
    fprintf(f, " -M#    : Set a memory usage limit for decompression \n");
    fprintf(f, "--[no-]sparse : sparse mode (default: enabled on file, disabled on stdout) \n");
    fprintf(f, "\n");
    fprintf(f, "Dictionary builder : \n");
    fprintf(f, "--train ## : create a dictionary from a training set of files \n");
    fprintf(f, "--train-cover[=k=#,d=#,steps=#,split=#,shrink[=#]] : use the cover algorithm with optional args \n");
    fprintf(f, "--train-fastcover[=k=#,d=#,f=#,steps=#,split=#,accel=#,shrink[=#]] : use the fast cover algorithm with optional args \n");
    // This default and the dictionary name and size below are inserted from the constants at the
    // top, so they are changed there and not in the strings.
    fprintf(f, "--train-legacy[=s=#] : use the legacy algorithm with selectivity (default: %u) \n", kLegacySelectivityDefault);
    fprintf(f, " -o DICT : DICT is dictionary name (default: %s) \n", kDefaultDictName);
    fprintf(f, "--maxdict=# : limit dictionary to specified size (default: %u) \n", kDictSizeDefault);
    fprintf(f, "--dictID=# : force dictionary ID to specified value (default: random) \n");
}

// The levels are thresholds that add up: 2 prints the welcome line alone, 3 adds the supports
// line, and 4 or more adds the platform line as well. The default argument in the header is
// evaluated at each call, so a call without an argument uses the display level in force at that
// moment.
void printVersion(int displayLevel) {
    FILE* const f = stdout;
    if (displayLevel <= 1) {
        // Scripts read the bare number.
        fprintf(f, "%s\n", VEXA_VERSION_STRING);
        // Returning here keeps the bare number the only output at low levels; the welcome line
        // would otherwise follow it.
        return;
    }
    printWelcomeLine(f);
    if (displayLevel >= 3) fprintf(f, "*** supports: vexa\n");
    // %ld consumes the long argument and the L after it is literal text, so the line ends in "0L".
    if (displayLevel >= 4) fprintf(f, "PLATFORM_POSIX_VERSION defined: %ldL\n", 0L);
}
