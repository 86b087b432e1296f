// The tool's command line as a user meets it: start-up environment, invoked
// names, every option family, value errors, the checks after parsing and the
// dispatch of one operation.  The operation that ran shows in what it leaves:
// compression writes a frame, decompression restores the data, a test writes
// nothing (and calls a file that is not compressed an unsupported format),
// and training with one sample file ends at the sample count check.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli/args.h"
#include "cli/fileio_prefs.h"
#include "cli/util.h"
#include "support/run_tool.h"

namespace {

const std::string kWelcome = "*** vexa command line interface 64-bits v1.5.1, by the vexa developers ***\n";
const std::string kTooFewSamples =
    "!  Warning : nb of samples too low for proper processing ! \n"
    "!  Please provide _one file per sample_. \n"
    "!  Alternatively, split files into fixed-size blocks representative of samples, with -B# \n"
    "Error 14 : nb of samples too low\n";
// What level 4 adds before the count check, for one sample file.
const std::string kOneSampleFound = "Shuffling input files\nFound training data 1 files, 0 KB, 1 samples\n";
const std::string kBadUsage = "Incorrect parameters \n";
const std::string kUsageStart = "Usage : \n      vexa [args] [FILE(s)] [-o file] \n";
const std::string kMissing = "error: missing command argument \n";
const std::string kSeparated = "error: command cannot be separated from its argument by another command \n";
const std::string kOverflowU32 = "error: numeric value overflows 32-bit unsigned int \n";
const std::string kOverflowSize = "error: numeric value overflows size_t \n";
const std::string kMaxWarning19 = "Warning : compression level higher than max, reduced to 19 \n";
const std::string kMaxWarning22 = "Warning : compression level higher than max, reduced to 22 \n";
// The engine's refusals, through the file driver's fatal form (code 11).
const std::string kOutOfBound = "vexa: error 11 : Parameter is out of bound \n";
// A level whose strategy this build lacks: named by the tool, code 11.
const std::string kNotBuiltStart = "vexa: error 11 : ";
const std::string kNotBuiltEnd = " strategy, which is not available in this build \n";

// What the tool makes of the four bytes "data": a header with a checksum
// and a one-byte content size, one raw last block, the checksum.
const std::string kData = "data";
const std::string kDataFrame = std::string("\x28\xB5\x2F\xFD\x24\x04\x21\x00\x00", 9) + kData + "\xA3\x1D\x2D\x55";
// In place of an exact content: any output that begins with the frame magic.
const std::string kFrame = "<a frame>";

bool matches(const std::string& actual, const std::string& expected) {
    if (expected != kFrame) return actual == expected;
    return actual.size() > 4 && actual.compare(0, 4, "\x28\xB5\x2F\xFD") == 0;
}

std::string printable(const std::string& text) {
    std::string p;
    for (unsigned char c : text) {
        if (c >= 0x20 && c < 0x7F && c != '\\') {
            p += (char)c;
        } else {
            char hex[8];
            snprintf(hex, sizeof hex, "\\x%02X", c);
            p += hex;
        }
    }
    return p;
}

// A test of a file that is not compressed.
std::string unsupported(const std::string& name) { return "vexa: " + name + ": unsupported format \n"; }
std::string cannotStat(const std::string& name) {
    return "vexa: can't stat " + name + " : No such file or directory -- ignored \n";
}
// The progress line of a small frame decoded in one call, at display level 2
// and more (below that only with --progress): the last 20 characters of the
// name, and nothing decoded yet.
std::string decodeProgress(const std::string& name) {
    std::string shown = name.size() > 20 ? name.substr(name.size() - 20) : name;
    shown.resize(20, ' ');
    return "\r" + shown + " : 0 B...     ";
}
// The end of a decoded source at display level 3: the progress line erased,
// then the result line with the full name.
std::string decodeResult(const std::string& name, size_t bytes) {
    std::string shown = name;
    if (shown.size() < 20) shown.resize(20, ' ');
    return "\r" + std::string(79, ' ') + "\r\r" + shown + ": " + std::to_string(bytes) + " bytes \n";
}

// A fresh directory under /tmp holding a few files; removed at the end.
class TempDir {
public:
    TempDir() {
        char tmpl[] = "/tmp/vexa_options_XXXXXX";
        const char* d = mkdtemp(tmpl);
        path_ = d ? d : "";
    }
    ~TempDir() {
        if (!path_.empty()) {
            const std::string cmd = "chmod -R u+rwx '" + path_ + "' && rm -rf '" + path_ + "'";
            if (system(cmd.c_str()) != 0) {
            }
        }
    }
    std::string file(const std::string& name, const std::string& content = "data") const {
        const std::string p = path_ + "/" + name;
        std::ofstream(p, std::ios::binary) << content;
        return p;
    }
    std::string dir(const std::string& name) const {
        const std::string p = path_ + "/" + name;
        mkdir(p.c_str(), 0755);
        return p;
    }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// Everything under a directory: relative path -> content of a regular file,
// or "<dir>" for a directory, "<other>" for anything else.  Directories that
// cannot be read are listed without their contents.
using Snapshot = std::map<std::string, std::string>;
const std::string kDirEntry = "<dir>";

void snapshotInto(const std::string& root, const std::string& rel, Snapshot* snap) {
    DIR* const d = opendir((root + "/" + rel).c_str());
    if (d == nullptr) return;
    while (const dirent* e = readdir(d)) {
        const std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        const std::string relPath = rel.empty() ? name : rel + "/" + name;
        const std::string full = root + "/" + relPath;
        struct stat st;
        if (lstat(full.c_str(), &st) != 0) continue;
        if (S_ISDIR(st.st_mode)) {
            (*snap)[relPath] = kDirEntry;
            snapshotInto(root, relPath, snap);
        } else if (S_ISREG(st.st_mode)) {
            std::ifstream in(full, std::ios::binary);
            std::ostringstream content;
            content << in.rdbuf();
            (*snap)[relPath] = content.str();
        } else {
            (*snap)[relPath] = "<other>";
        }
    }
    closedir(d);
}

Snapshot snapshot(const std::string& root) {
    Snapshot snap;
    snapshotInto(root, "", &snap);
    return snap;
}

// Compares the directory with what it held before the run plus the expected
// changes, then puts it back as it was so that the next run starts alike.
void checkAndRestore(const std::string& root, const Snapshot& before, const std::map<std::string, std::string>& writes,
                     const std::vector<std::string>& removes, const std::string& what) {
    Snapshot expected = before;
    for (const std::string& r : removes) EXPECT_EQ(expected.erase(r), 1u) << what << "\nno file " << r << " to remove";
    for (const auto& [name, content] : writes) expected[name] = content;
    const Snapshot after = snapshot(root);
    for (const auto& [name, content] : expected) {
        const auto found = after.find(name);
        if (found == after.end())
            ADD_FAILURE() << what << "\nmissing afterwards: " << name;
        else if (!matches(found->second, content))
            ADD_FAILURE() << what << "\n" << name << " holds '" << printable(found->second) << "', expected '"
                          << printable(content) << "'";
    }
    for (const auto& [name, content] : after)
        if (expected.count(name) == 0) ADD_FAILURE() << what << "\nunexpected afterwards: " << name;

    // Put back what was there; remove what was not (deepest first).
    for (auto it = after.rbegin(); it != after.rend(); ++it) {
        if (before.count(it->first)) continue;
        const std::string full = root + "/" + it->first;
        if (it->second == kDirEntry)
            rmdir(full.c_str());
        else
            unlink(full.c_str());
    }
    for (const auto& [name, content] : before) {
        const std::string full = root + "/" + name;
        if (content == kDirEntry) {
            mkdir(full.c_str(), 0755);
        } else if (content != "<other>") {
            const auto found = after.find(name);
            if (found == after.end() || found->second != content) std::ofstream(full, std::ios::binary) << content;
        }
    }
}

struct Case {
    std::vector<std::string> args;
    int status;
    std::string err;           // exact standard error, unless errPrefix
    std::string out = "";      // exact standard output (kFrame: a frame)
    std::string argv0 = "";    // invoked name ("" = the program path)
    std::vector<std::pair<std::string, std::string>> env = {};
    std::string stdinData = "";
    bool errPrefix = false;    // err only has to begin the actual standard error
    // Files of the working directory that the run leaves written (name and
    // content, kFrame: a frame) or removes; nothing else may change.
    std::map<std::string, std::string> writes = {};
    std::vector<std::string> removes = {};
    // The level's strategy may be one that the engine of this build refuses:
    // then the run ends with the engine's refusal (code 11) and writes nothing.
    bool levelMayBeRefused = false;
};

vexatest::ToolResult run(const Case& c, const std::string& workDir = "") {
    vexatest::ToolRun r;
    r.program = vexatest::toolPath();
    r.argv0 = c.argv0;
    r.args = c.args;
    r.unsetEnv = {"VEXA_CLEVEL", "VEXA_NBTHREADS"};
    for (const auto& [k, v] : c.env) r.env[k] = v;
    r.stdinData = c.stdinData;
    r.workDir = workDir;
    r.timeoutSeconds = 30;
    return vexatest::runTool(r);
}

std::string describe(const Case& c) {
    std::string d = "argv0='" + c.argv0 + "' args:";
    for (const auto& a : c.args) d += " [" + a + "]";
    for (const auto& [k, v] : c.env) d += " env " + k + "=" + v;
    return d;
}

// Runs each case; with a directory, the run works in it and its files are
// checked (and restored) after every case.
void checkCases(const std::vector<Case>& cases, const TempDir* dir = nullptr) {
    for (const Case& c : cases) {
        const Snapshot before = dir ? snapshot(dir->path()) : Snapshot{};
        const vexatest::ToolResult r = run(c, dir ? dir->path() : "");
        const bool refused = c.levelMayBeRefused && r.status == 11;
        const std::string err = refused ? c.err + kNotBuiltStart : c.err;
        const std::string out = refused ? "" : c.out;
        EXPECT_EQ(r.status, refused ? 11 : c.status) << describe(c) << "\nstderr: " << r.err;
        if (c.errPrefix || refused)
            EXPECT_EQ(r.err.substr(0, err.size()), err) << describe(c);
        else
            EXPECT_EQ(r.err, err) << describe(c);
        if (refused)
            EXPECT_TRUE(r.err.size() >= kNotBuiltEnd.size() &&
                        r.err.compare(r.err.size() - kNotBuiltEnd.size(), kNotBuiltEnd.size(), kNotBuiltEnd) == 0)
                << describe(c) << "\nstderr: " << r.err;
        EXPECT_TRUE(matches(r.out, out)) << describe(c) << "\nstdout: '" << printable(r.out) << "'\nexpected: '"
                                         << printable(out) << "'";
        if (dir)
            checkAndRestore(dir->path(), before, refused ? std::map<std::string, std::string>{} : c.writes,
                            refused ? std::vector<std::string>{} : c.removes, describe(c));
    }
}

// --- start-up environment -------------------------------------------------

TEST(ToolEnvironment, LevelVariable) {
    TempDir t;
    const std::string f = t.file("in");
    const std::string bad = "Ignore environment variable setting VEXA_CLEVEL=";
    const std::map<std::string, std::string> packed = {{"in.vxa", kFrame}};
    checkCases({
        // A usable value is taken (20 is then reduced by the maximum check).
        {.args = {f}, .status = 0, .err = "", .env = {{"VEXA_CLEVEL", "5"}}, .writes = packed,
         .levelMayBeRefused = true},
        {.args = {f}, .status = 0, .err = "", .env = {{"VEXA_CLEVEL", "-3"}}, .writes = packed},
        {.args = {"-c", f}, .status = 0, .err = kMaxWarning19, .out = kFrame, .env = {{"VEXA_CLEVEL", "+20"}},
         .levelMayBeRefused = true},
        {.args = {"-c", f}, .status = 0, .err = kMaxWarning19, .out = kFrame, .env = {{"VEXA_CLEVEL", "30"}},
         .levelMayBeRefused = true},
        {.args = {"-c", f, "--ultra"}, .status = 0, .err = "", .out = kFrame, .env = {{"VEXA_CLEVEL", "22"}},
         .levelMayBeRefused = true},
        {.args = {"-c", f}, .status = 0, .err = kMaxWarning19, .out = kFrame, .env = {{"VEXA_CLEVEL", "20K"}},
         .levelMayBeRefused = true},
        // Unusable values: warning, then the default level 3 (no maximum warning).
        {{"-c", f}, 0, bad + "5x: not a valid integer value \n", kFrame, "", {{"VEXA_CLEVEL", "5x"}}},
        {{"-c", f}, 0, bad + ": not a valid integer value \n", kFrame, "", {{"VEXA_CLEVEL", ""}}},
        {{"-c", f}, 0, bad + "+: not a valid integer value \n", kFrame, "", {{"VEXA_CLEVEL", "+"}}},
        {{"-c", f}, 0, bad + "--4: not a valid integer value \n", kFrame, "", {{"VEXA_CLEVEL", "--4"}}},
        {{"-c", f}, 0, bad + "99999999999: numeric value too large \n", kFrame, "",
         {{"VEXA_CLEVEL", "99999999999"}}},
        {{"-c", f}, 0, bad + "-4096M: numeric value too large \n", kFrame, "", {{"VEXA_CLEVEL", "-4096M"}}},
        // The warning is printed before -q is read.
        {.args = {"-q", f}, .status = 0, .err = bad + "x: not a valid integer value \n",
         .env = {{"VEXA_CLEVEL", "x"}}, .writes = packed},
    }, &t);
}

TEST(ToolEnvironment, ThreadsVariable) {
    TempDir t;
    const std::string f = t.file("in");
    const std::string bad = "Ignore environment variable setting VEXA_NBTHREADS=";
    const std::string physical = "Note: " + std::to_string(UTIL_countCores(0)) + " physical core(s) detected \n";
    const std::string noTest = unsupported(f);
    checkCases({
        // 0 means one worker per core, resolved (and noted at level 3) after parsing.
        {{"-v", "-t", f}, 1, kWelcome + physical + noTest, "", "", {{"VEXA_NBTHREADS", "0"}}},
        {{"-v", "-t", f}, 1, kWelcome + noTest, "", "", {{"VEXA_NBTHREADS", "4"}}},
        {{"-t", f}, 1, bad + "-2: not a valid unsigned value \n" + noTest, "", "", {{"VEXA_NBTHREADS", "-2"}}},
        {{"-t", f}, 1, bad + "+2: not a valid unsigned value \n" + noTest, "", "", {{"VEXA_NBTHREADS", "+2"}}},
        {{"-t", f}, 1, bad + "4 : not a valid unsigned value \n" + noTest, "", "", {{"VEXA_NBTHREADS", "4 "}}},
        {{"-t", f}, 1, bad + "4294967296: numeric value too large \n" + noTest, "", "",
         {{"VEXA_NBTHREADS", "4294967296"}}},
        // The invalid value falls back to 1 worker: no core count at -v.
        {{"-v", "-t", f}, 1, bad + "x: not a valid unsigned value \n" + kWelcome + noTest, "", "",
         {{"VEXA_NBTHREADS", "x"}}},
    }, &t);
}

// --- invoked names ----------------------------------------------------------

TEST(ToolNames, AliasesChooseTheOperation) {
    TempDir t;
    const std::string f = t.file("in.vxa", kDataFrame);
    const std::map<std::string, std::string> restored = {{"in", kData}};
    const std::map<std::string, std::string> packedAgain = {{"in.vxa.vxa", kFrame}};
    // The formats whose writers this build lacks end the run at the first source.
    const auto foreign = [&](const std::string& format, const std::string& macro) {
        return "vexa: error 20 : vexa: " + f + ": file cannot be compressed as " + format +
               " (vexa compiled without " + macro + ") -- ignored \n \n";
    };
    checkCases({
        // Decompression to standard output at display level 1, a trailing
        // extension ignored, the directory part stripped.
        {{f}, 0, "", kData, "vadarer"},
        {{f}, 0, "", kData, "/usr/local/bin/vadarer.exe"},
        {{f}, 0, "", kData, "zcat"},
        {{f}, 0, "", kData, "gzcat"},
        // Decompression to the name without its suffix; some names also remove the source.
        {.args = {f}, .status = 0, .err = "", .argv0 = "vaveza", .writes = restored},
        {.args = {f}, .status = 0, .err = "", .argv0 = "C:\\tools\\vaveza.exe", .writes = restored},
        {.args = {f}, .status = 0, .err = "", .argv0 = "gunzip", .writes = restored, .removes = {"in.vxa"}},
        {.args = {f}, .status = 0, .err = "", .argv0 = "unlzma", .writes = restored, .removes = {"in.vxa"}},
        {.args = {f}, .status = 0, .err = "", .argv0 = "unxz", .writes = restored, .removes = {"in.vxa"}},
        {.args = {f}, .status = 0, .err = "", .argv0 = "unlz4", .writes = restored},
        // Names that only start like an alias, or compressing aliases.
        {.args = {f}, .status = 0, .err = "", .argv0 = "vadarerx", .writes = packedAgain},
        {.args = {f}, .status = 0, .err = "", .argv0 = "vavezamore", .writes = packedAgain},
        {{f}, 20, foreign("gzip", "VEXA_GZCOMPRESS"), "", "gzip"},
        {{f}, 20, foreign("xz/lzma", "VEXA_LZMACOMPRESS"), "", "xz"},
        {{f}, 20, foreign("xz/lzma", "VEXA_LZMACOMPRESS"), "", "lzma"},
        {{f}, 20, foreign("lz4", "VEXA_LZ4COMPRESS"), "", "lz4"},
        {.args = {f}, .status = 0, .err = "", .argv0 = "vexamt", .writes = packedAgain},
        // vadarer's level 1: the version is only the number; -vv reaches 3.
        {{"-V"}, 0, "", "1.5.1\n", "vadarer"},
        {{"-vv", f}, 0, kWelcome + decodeProgress(f) + decodeResult(f, 4), kData, "vadarer"},
        // Options still override the name; a test writes nothing.
        {.args = {"-z", f}, .status = 0, .err = "", .argv0 = "vaveza", .writes = packedAgain},
        {{"-t", f}, 0, "", "", "vadarer"},
    }, &t);
}

TEST(ToolNames, VexamtUsesOneWorkerPerCoreAndHelpShowsTheName) {
    TempDir t;
    const std::string f = t.file("in");
    const std::string physical = "Note: " + std::to_string(UTIL_countCores(0)) + " physical core(s) detected \n";
    checkCases({
        {{"-v", "-t", f}, 1, kWelcome + physical + unsupported(f), "", "vexamt"},
        // VEXA_NBTHREADS does not win over the name.
        {{"-v", "-t", f}, 1, kWelcome + physical + unsupported(f), "", "vexamt.bin", {{"VEXA_NBTHREADS", "3"}}},
        {{"-v", "-t", f, "-T2"}, 1, kWelcome + unsupported(f), "", "vexamt"},
    }, &t);
    // The usage text names the program as invoked; vadarer starts at level 1,
    // so -vv is needed to see it.
    vexatest::ToolRun r;
    r.program = vexatest::toolPath();
    r.argv0 = "/opt/vadarer";
    r.args = {"-vv", "-B"};
    r.unsetEnv = {"VEXA_CLEVEL", "VEXA_NBTHREADS"};
    const vexatest::ToolResult res = vexatest::runTool(r);
    EXPECT_EQ(res.status, 1);
    const std::string expected = kBadUsage + "Usage : \n      vadarer [args] [FILE(s)] [-o file] \n";
    EXPECT_EQ(res.err.substr(0, expected.size()), expected);
}

// --- help, version and bad usage -------------------------------------------

TEST(ToolOptions, HelpVersionAndBadUsage) {
    checkCases({
        {{"-V"}, 0, "", kWelcome},
        {{"--version"}, 0, "", kWelcome},
        {{"-q", "-V"}, 0, "", "1.5.1\n"},
        {{"-v", "-V"}, 0, "", kWelcome + "*** supports: vexa\n"},
        {{"-vv", "-V"}, 0, "", kWelcome + "*** supports: vexa\nPLATFORM_POSIX_VERSION defined: 0L\n"},
        // Version and help stop the loop: what follows is never read.
        {{"-V", "--bogus"}, 0, "", kWelcome},
        {{"-qqV"}, 0, "", "1.5.1\n"},
        // Bad usage by display level.
        {{"-B4"}, 1, kBadUsage + kUsageStart, "", "", {}, "", true},
        {{"-q", "-B4"}, 1, kBadUsage},
        {{"-qq", "-B4"}, 1, ""},
        {{"--bogus"}, 1, kBadUsage + kUsageStart, "", "", {}, "", true},
        {{"-x"}, 1, kBadUsage + kUsageStart, "", "", {}, "", true},
        // An argument before -h is read first.
        {{"-q", "-Y", "-h"}, 1, kBadUsage},
        // Prefix options followed by other letters.
        {{"-q", "--fastest"}, 1, kBadUsage},
        {{"-q", "--fast=0"}, 1, kBadUsage},
        {{"-q", "--longer"}, 1, kBadUsage},
        {{"-q", "--train-coverx"}, 1, kBadUsage},
        {{"-q", "--train-fastcoverx"}, 1, kBadUsage},
        {{"-q", "--train-legacyx"}, 1, kBadUsage},
        {{"-q", "--train-legacy=x=3"}, 1, kBadUsage},
        {{"-q", "--train-legacy=s=3x"}, 1, kBadUsage},
        {{"-q", "--train-cover=k=1,q=2"}, 1, kBadUsage},
        {{"-q", "--train-cover=k=1;"}, 1, kBadUsage},
        {{"-q", "--train-fastcover=f=1,x"}, 1, kBadUsage},
        {{"-q", "--vexa=wlog=1,bogus=2"}, 1, kBadUsage},
        {{"-q", "--vexa=wlog=1x"}, 1, kBadUsage},
        {{"-q", "--adapt=min=1,mid=2"}, 1, kBadUsage},
        {{"-q", "--adapt=min=1x"}, 1, kBadUsage},
        {{"-q", "--adapt=min=5,max=3"}, 1, kBadUsage},
        // Exact options must be the whole argument.
        {{"-q", "--rmx"}, 1, kBadUsage},
        {{"-q", "--priority=rtx"}, 1, kBadUsage},
        {{"-q", "--format=vexa2"}, 1, kBadUsage},
    });
    // -h and -H and --help: the long help on standard output, status 0.
    for (const char* h : {"-h", "-H", "--help"}) {
        vexatest::ToolRun r;
        r.program = vexatest::toolPath();
        r.args = {"-c", h, "--bogus"};
        const vexatest::ToolResult res = vexatest::runTool(r);
        EXPECT_EQ(res.status, 0) << h;
        EXPECT_EQ(res.err, "") << h;
        EXPECT_EQ(res.out.substr(0, kWelcome.size() + kUsageStart.size()), kWelcome + kUsageStart) << h;
        EXPECT_NE(res.out.find("Advanced arguments : \n"), std::string::npos) << h;
    }
}

TEST(ToolOptions, DebugListingsOfSubParsersAtLevelFour) {
    TempDir t;
    const std::string f = t.file("in");
    const std::string noTest = unsupported(f);
    const auto cparams = [](int w, int c, int h, int s, int m, int tl, int st) {
        return "windowLog=" + std::to_string(w) + ", chainLog=" + std::to_string(c) + ", hashLog=" +
               std::to_string(h) + ", searchLog=" + std::to_string(s) + " \nminMatch=" + std::to_string(m) +
               ", targetLength=" + std::to_string(tl) + ", strategy=" + std::to_string(st) + " \n";
    };
    checkCases({
        // Every long and short key, in any order; the listing shows the record so far.
        {{"-vv", "--vexa=windowLog=20,chainLog=16,hashLog=17,searchLog=3,minMatch=4,targetLength=64,strategy=5", "-t", f},
         1, cparams(20, 16, 17, 3, 4, 64, 5) + kWelcome + noTest},
        {{"-vv", "--vexa=strat=9,tlen=999,mml=7,slog=2,hlog=12,clog=11,wlog=10", "-t", f},
         1, cparams(10, 11, 12, 2, 7, 999, 9) + kWelcome + noTest},
        {{"-vv", "--vexa=ovlog=3,lhlog=20,lmml=64,lblog=2,lhrlog=5,overlapLog=4,ldmHashLog=21,ldmMinMatch=32,"
                 "ldmBucketSizeLog=3,ldmHashRateLog=6", "-t", f},
         1, cparams(0, 0, 0, 0, 0, 0, 0) + kWelcome + noTest},
        // Numbers keep their suffixes: 1K is 1024.
        {{"-vv", "--vexa=tlen=1K", "-t", f}, 1, cparams(0, 0, 0, 0, 0, 1024, 0) + kWelcome + noTest},
        // --long=# becomes the window log only while none is set.
        {{"-vv", "--long=27", "--vexa=clog=5", "-t", f}, 1, cparams(27, 5, 0, 0, 0, 0, 0) + kWelcome + noTest},
        {{"-vv", "--vexa=wlog=20", "--long=27", "--vexa=clog=5", "-t", f},
         1, cparams(20, 0, 0, 0, 0, 0, 0) + cparams(20, 5, 0, 0, 0, 0, 0) + kWelcome + noTest},
        {{"-vv", "--long", "--vexa=clog=5", "-t", f}, 1, cparams(0, 5, 0, 0, 0, 0, 0) + kWelcome + noTest},
        // Failure listings.
        {{"-vv", "--vexa=bogus=1"}, 1, "invalid compression parameter \n" + kBadUsage + kUsageStart, "", "", {}, "",
         true},
        {{"-vv", "--vexa=wlog=3;"}, 1, cparams(3, 0, 0, 0, 0, 0, 0) + kBadUsage, "", "", {}, "", true},
        {{"-vv", "--adapt=min=5,max=3"}, 1, "incoherent adaptation limits \n" + kBadUsage, "", "", {}, "", true},
        {{"-vv", "--adapt=lo=5"}, 1, "invalid compression parameter \n" + kBadUsage, "", "", {}, "", true},
        {{"-vv", "--adapt=min=-5,max=-2", "-t", f}, 1, kWelcome + noTest},
        // Trainer arguments.
        {{"-vv", "--train-cover=k=100,d=8,steps=4,split=75,shrink", f}, 14,
         "cover: k=100\nd=8\nsteps=4\nsplit=75\nshrink1\n" + kWelcome + kOneSampleFound + kTooFewSamples},
        {{"-vv", "--train-cover=shrink=5,split=100", f}, 14,
         "cover: k=0\nd=0\nsteps=0\nsplit=100\nshrink5\n" + kWelcome + kOneSampleFound + kTooFewSamples},
        {{"-vv", "--train-fastcover=k=50,d=6,f=18,steps=3,split=80,accel=2,shrink=7", f}, 14,
         "cover: k=50\nd=6\nf=18\nsteps=3\nsplit=80\naccel=2\nshrink=7\n" + kWelcome + kOneSampleFound + kTooFewSamples},
        {{"-vv", "--train-fastcover=d=6", f}, 14,
         "cover: k=0\nd=6\nf=0\nsteps=0\nsplit=0\naccel=0\nshrink=0\n" + kWelcome + kOneSampleFound + kTooFewSamples},
        {{"-vv", "--train-legacy=s=5", f}, 14, "legacy: selectivity=5\n" + kWelcome + kOneSampleFound + kTooFewSamples},
        {{"-vv", "--train-legacy=selectivity=1K", f}, 14,
         "legacy: selectivity=1024\n" + kWelcome + kOneSampleFound + kTooFewSamples},
        // Below level 4 nothing is listed.
        {{"-v", "--train-legacy=s=5", f}, 14, kWelcome + "Shuffling input files\n" + kTooFewSamples},
    }, &t);
}

// --- values: forms, missing values, overflow ---------------------------------

TEST(ToolOptions, ValueFormsAndErrors) {
    TempDir t;
    const std::string f = t.file("in");
    const std::string g = t.file("other");
    const std::string multi = "error : can't use --patch-from=# on multiple files \n";
    const std::string noTest = unsupported(f);
    const std::string noTestG = unsupported(g);
    checkCases({
        // A value taken from the next argument is not an input: with
        // --patch-from a second input would be refused.  (Testing keeps these
        // about the names: the file driver tells that g is no frame, or the
        // engine refuses a window limit of 4 bytes.)
        {{"-t", "--patch-from", f, "--threads", "4", g}, 1, noTestG},
        {{"-t", "--patch-from=" + f, "--threads=4", g}, 1, noTestG},
        {{"-t", "--patch-from=" + f, "--memlimit", "4", g}, 11, kOutOfBound},
        {{"-t", "--patch-from=" + f, "--memlimit-decompress=4", g}, 11, kOutOfBound},
        {{"-t", "--patch-from=" + f, "--memory", "4", g}, 11, kOutOfBound},
        {{"-t", "--patch-from=" + f, "--maxdict", "4", g}, 1, noTestG},
        {{"-t", "--patch-from=" + f, "--dictID", "4", g}, 1, noTestG},
        {{"-t", "--patch-from=" + f, "--output-dir-flat", "d", g}, 1, noTestG},
        {{"-t", "--patch-from=" + f, "--auto-threads", "physical", g}, 1, noTestG},
        {{"-t", "--patch-from=" + f, "-o", "out", g}, 1, noTestG},
        {{"-t", "--patch-from=" + f, "-o=out", g}, 1, noTestG},
        {{"--patch-from=" + f, "-M", "4", g}, 1, multi},  // -M reads from its own argument only
        {{"--patch-from=" + f, g, "x"}, 1, multi},
        // The value of -D comes from the next argument, then the cluster goes on.
        {{"-Dv", f, "-t", g}, 1, kWelcome + noTestG},
        {{"-D=" + f, "-t", g, "--patch-from=" + f}, 1,
         "error : can't use -D and --patch-from=# at the same time \n"},
        // Missing and misplaced values, at every display level.
        {{"--threads"}, 1, kMissing},
        {{"-qq", "--threads"}, 1, kMissing},
        {{"--filelist"}, 1, kMissing},
        {{"-o"}, 1, kMissing},
        {{"-Dq"}, 1, kMissing},
        {{"-o", "-x"}, 1, kSeparated},
        {{"-qq", "-D", "-"}, 1, kSeparated},
        {{"--patch-from", "--rm"}, 1, kSeparated},
        {{"--output-dir-flat", "-d"}, 1, kSeparated},
        // Numbers: 32-bit limits with and without multipliers (as memory
        // limits these are read whole, and then too large for the decoder's window).
        {{"-M4294967295", "-t", f}, 11, kOutOfBound},
        {{"-M4294967296"}, 1, kOverflowU32},
        {{"-qq", "-M4294967296"}, 1, kOverflowU32},
        {{"-M4194303K", "-t", f}, 11, kOutOfBound},
        {{"-M4194304K"}, 1, kOverflowU32},
        {{"-M4095MiB", "-t", f}, 11, kOutOfBound},
        {{"-M4096M"}, 1, kOverflowU32},
        {{"-M5000M"}, 1, kOverflowU32},
        {{"--threads=99999999999"}, 1, kOverflowU32},
        {{"-T4294967296"}, 1, kOverflowU32},
        {{"-99999999999"}, 1, kOverflowU32},
        {{"--vexa=wlog=4294967296"}, 1, kOverflowU32},
        {{"--train-cover=k=4294967296"}, 1, kOverflowU32},
        // 64-bit sizes.
        {{"--stream-size=18446744073709551615", "-t", f}, 1, noTest},
        {{"--stream-size=18446744073709551616"}, 1, kOverflowSize},
        {{"--size-hint=18014398509481983K", "-t", f}, 1, noTest},
        {{"--size-hint=18014398509481984K"}, 1, kOverflowSize},
        {{"--block-size=17592186044415M", "-t", f}, 1, noTest},
        {{"--block-size=17592186044416M"}, 1, kOverflowSize},
        {{"--target-compressed-block-size=99999999999999999999"}, 1, kOverflowSize},
        // --adapt= values overflow as signed levels.
        {{"--adapt=min=-4294967296"}, 1, "error: numeric value overflows 32-bit int \n"},
        {{"--adapt=max=2147483648"}, 1, "error: numeric value overflows 32-bit int \n"},
        {{"--adapt=min=-2147483648", "-t", f}, 1, noTest},
    }, &t);
}

// --- levels, options families, operation choice -------------------------------

TEST(ToolOptions, LevelsAndUltra) {
    TempDir t;
    const std::string f = t.file("in");
    const std::string packed = t.file("packed.vxa", kDataFrame);
    const std::string noTest = unsupported(f);
    const std::map<std::string, std::string> restored = {{"packed", kData}};
    checkCases({
        {.args = {"-c", "-19", f}, .status = 0, .err = "", .out = kFrame, .levelMayBeRefused = true},
        {.args = {"-c", "-20", f}, .status = 0, .err = kMaxWarning19, .out = kFrame, .levelMayBeRefused = true},
        {.args = {"-c", "--ultra", "-22", f}, .status = 0, .err = "", .out = kFrame, .levelMayBeRefused = true},
        {.args = {"-c", "-23", "--ultra", f}, .status = 0, .err = kMaxWarning22, .out = kFrame,
         .levelMayBeRefused = true},
        // A level from a cluster: -19v is level 19 and verbose.
        {{"-19v", "-t", f}, 1, kWelcome + noTest},
        {{"-20v", "-t", f}, 1, kWelcome + kMaxWarning19 + noTest},
        // The maximum check runs for decompression and test too, before the
        // display level drops.
        {.args = {"-d", "-25", packed}, .status = 0, .err = kMaxWarning19,
         .writes = restored},
        {{"-t", "-25", f}, 1, kMaxWarning19 + noTest},
        {.args = {"-q", "-d", "-25", packed}, .status = 0, .err = "", .writes = restored},
        // Huge level numbers stay too large rather than wrapping around.
        {.args = {"-c", "-4294967295", f}, .status = 0, .err = kMaxWarning19, .out = kFrame,
         .levelMayBeRefused = true},
        // Fast levels are never above the maximum.
        {{"-c", "--fast", f}, 0, "", kFrame},
        {{"-c", "--fast=5", f}, 0, "", kFrame},
        {{"-c", "--fast=200000", f}, 0, "", kFrame},
        {{"-c", "-20", "--fast=3", f}, 0, "", kFrame},
    }, &t);
}

TEST(ToolOptions, OperationChoiceAndFlagFamilies) {
    TempDir t;
    const std::string f = t.file("in");
    const std::string packed = t.file("packed.vxa", kDataFrame);
    const std::string noTest = unsupported(f);
    const std::map<std::string, std::string> compressed = {{"in.vxa", kFrame}};
    const std::map<std::string, std::string> restored = {{"packed", kData}};
    checkCases({
        {.args = {f}, .status = 0, .err = "", .writes = compressed},
        {.args = {"-d", packed}, .status = 0, .err = "", .writes = restored},
        {.args = {"--decompress", packed}, .status = 0, .err = "", .writes = restored},
        {.args = {"--uncompress", packed}, .status = 0, .err = "", .writes = restored},
        {{"-t", packed}, 0, ""},
        {{"--test", packed}, 0, ""},
        {{"-t", f}, 1, noTest},
        {.args = {"-d", "-z", f}, .status = 0, .err = "", .writes = compressed},
        {.args = {"-d", "--compress", f}, .status = 0, .err = "", .writes = compressed},
        {{"-dt", packed}, 0, ""},
        {{"--train", f}, 14, kTooFewSamples},
        {{"--train-cover", f}, 14, kTooFewSamples},
        {{"--train-fastcover", f}, 14, kTooFewSamples},
        {{"--train-legacy", f}, 14, kTooFewSamples},
        {{"--train", "-o", "mydict", f}, 14, kTooFewSamples},
        // Flags without an observable effect yet are still accepted.
        {.args = {"-Ckfrp", "-P5", "-s3", "-T3", f}, .status = 0, .err = "Press enter to continue... \n",
         .writes = compressed},
    }, &t);
    // Every flag at once reaches the compression run: the report of
    // --show-default-cparams comes first, then the engine refuses a target
    // block size of 4 bytes, and no output is left behind.
    {
        const Snapshot before = snapshot(t.path());
        const Case all{{"--force", "--check", "--no-check", "--sparse", "--no-sparse", "--no-dictID", "--keep", "--rm",
                        "--priority=rt", "--content-size", "--no-content-size", "--adapt", "--no-row-match-finder",
                        "--row-match-finder", "--adapt=min=1,max=9", "--single-thread", "--format=vexa", "--rsyncable",
                        "--compress-literals", "--no-compress-literals", "--no-progress", "--progress",
                        "--exclude-compressed", "--show-default-cparams", "--ultra", "--long", "--long=24", "--fast",
                        "--auto-threads=logical", "--dictID=5", "--maxdict=1KB", "--threads=2", "--memory=64MiB",
                        "--stream-size=1", "--size-hint=2", "--block-size=3", "--target-compressed-block-size=4", f},
                       11, ""};
        const vexatest::ToolResult r = run(all, t.path());
        EXPECT_EQ(r.status, 11) << r.err;
        const std::string head = f + " (4 bytes)\n - windowLog     : ";
        EXPECT_EQ(r.err.substr(0, head.size()), head);
        ASSERT_GE(r.err.size(), kOutOfBound.size());
        EXPECT_EQ(r.err.substr(r.err.size() - kOutOfBound.size()), kOutOfBound);
        EXPECT_EQ(r.out, "");
        checkAndRestore(t.path(), before, {}, {}, describe(all));
    }
    checkCases({
        // Verbosity by long names.
        {{"--verbose", "-t", f}, 1, kWelcome + noTest},
        {{"--quiet", "-t", f}, 1, noTest},
        {{"--quiet", "--quiet", "-t", f}, 1, ""},
        // --stdout drops level 2 to 1 at once, -c does not.
        {{"--stdout", "-V"}, 0, "", "1.5.1\n"},
        {{"-c", "-V"}, 0, "", kWelcome},
        {{"-v", "--stdout", "-V"}, 0, "", kWelcome + "*** supports: vexa\n"},
        // Cores: -T alone and -T0 mean one worker per core; --single-thread does not.
        {{"-v", "-T", "-t", f}, 1,
         kWelcome + "Note: " + std::to_string(UTIL_countCores(0)) + " physical core(s) detected \n" + noTest},
        {{"-v", "-T0", "--auto-threads", "logical", "-t", f}, 1,
         kWelcome + "Note: " + std::to_string(UTIL_countCores(1)) + " logical core(s) detected \n" + noTest},
        {{"-v", "--threads=0", "--auto-threads=other", "-t", f}, 1,
         kWelcome + "Note: " + std::to_string(UTIL_countCores(0)) + " physical core(s) detected \n" + noTest},
        {{"-v", "--threads=0", "--single-thread", "-t", f}, 1, kWelcome + noTest},
        {{"-v", "--single-thread", "-T0", "-t", f}, 1, kWelcome + noTest},
    }, &t);
}

TEST(ToolOptions, FileNamesAfterDoubleDashAndStandardInput) {
    TempDir t;
    const std::string f = t.file("in");
    const std::string listStdin = "vexa: --list does not support reading from standard input \n";
    checkCases({
        // After "--" options are file names.
        {{"-t", "--", "--verbose"}, 1, cannotStat("--verbose")},
        {{"-t", "--", "-V"}, 1, cannotStat("-V")},
        // "-" alone is standard input; --list refuses it.
        {{"-l", "-"}, 1, listStdin},
        {{"-l", f, "-"}, 1, listStdin},
        {{"--list", "-qq", "-"}, 1, listStdin},
        // Standard input from a pipe goes to standard output.
        {{}, 0, "", kFrame, "", {}, "abc"},
        {{"-"}, 0, "", kFrame, "", {}, "abc"},
        {{"-d"}, 0, "", kData, "", {}, kDataFrame},
        {{"-t", "-"}, 0, "", "", "", {}, kDataFrame},
        // The empty argument is a file name.
        {{"-t", ""}, 1, cannotStat("")},
    }, &t);
}

// --- checks after parsing ------------------------------------------------------

TEST(ToolChecks, ConflictsAreRefusedAtEveryLevel) {
    TempDir t;
    const std::string f = t.file("in");
    const std::string g = t.file("other");
    checkCases({
        {{"-d", "--show-default-cparams", f}, 1,
         "error : can't use --show-default-cparams in decomrpession mode \n"},
        {{"-qq", "-d", "--show-default-cparams", f}, 1,
         "error : can't use --show-default-cparams in decomrpession mode \n"},
        {{"-t", "--show-default-cparams", f}, 1, unsupported(f)},
        {{"-D", f, "--patch-from", g, f}, 1, "error : can't use -D and --patch-from=# at the same time \n"},
        {{"-qq", "-D", f, "--patch-from", g, f}, 1, "error : can't use -D and --patch-from=# at the same time \n"},
        {{"--patch-from=" + g, f, f}, 1, "error : can't use --patch-from=# on multiple files \n"},
        {{"-qq", "--patch-from=" + g, f, g}, 1, "error : can't use --patch-from=# on multiple files \n"},
        // One input passes (tested here: the reference then serves the decoder).
        {{"-t", "--patch-from=" + g, f}, 1, unsupported(f)},
        // The order: the level warning comes before a refused conflict.
        {{"-d", "-30", "--show-default-cparams", f}, 1,
         kMaxWarning19 + "error : can't use --show-default-cparams in decomrpession mode \n"},
    }, &t);
}

TEST(ToolChecks, ListFilesAreMergedOrRefused) {
    TempDir t;
    const std::string f = t.file("in");
    const std::string oneLine = t.file("one.txt", f + "\n");
    const std::string crlf = t.file("crlf.txt", f + "\r\n");
    const std::string emptyLine = t.file("emptyline.txt", "\n");
    const std::string empty = t.file("empty.txt", "");
    const std::string missing = t.path() + "/missing.txt";
    const std::string multi = "error : can't use --patch-from=# on multiple files \n";
    checkCases({
        {.args = {"--filelist", oneLine}, .status = 0, .err = "", .writes = {{"in.vxa", kFrame}}},
        {{"--filelist=" + crlf, "-t"}, 1, unsupported(f)},
        // A line without a name is the empty name.
        {{"--filelist", emptyLine, "-t"}, 1, cannotStat("")},
        // The names of the list join those of the command line.
        {{"--patch-from=" + f, f, "--filelist", oneLine}, 1, multi},
        {{"--patch-from=" + f, "--filelist", oneLine, "--filelist", oneLine}, 1, multi},
        {{"-t", "--patch-from=" + f, "--filelist", oneLine}, 1, unsupported(f)},
        // Unreadable lists end the run; the first one that fails is named.
        {{"--filelist", empty}, 1, "vexa: error reading " + empty + " \n"},
        {{"--filelist", oneLine, "--filelist", missing}, 1, "vexa: error reading " + missing + " \n"},
        {{"--filelist", t.path()}, 1, "vexa: error reading " + t.path() + " \n"},
        {{"-qq", "--filelist", missing}, 1, ""},
        // Read before dispatch, so training sees the error too.
        {{"--train", "--filelist", missing}, 1, "vexa: error reading " + missing + " \n"},
    }, &t);
}

TEST(ToolChecks, RecursiveWalk) {
    TempDir t;
    const std::string tree = t.dir("tree");
    t.file("tree/a");
    t.file("tree/b");
    const std::string emptyDir = t.dir("emptydir");
    const std::string ref = t.file("ref");
    const std::string multi = "error : can't use --patch-from=# on multiple files \n";
    checkCases({
        // The walk turns a directory into its files.
        {{"-r", "--patch-from=" + ref, tree}, 1, multi},
        {{"-t", "-r", "--patch-from=" + ref, emptyDir, t.path() + "/tree/a"}, 1, unsupported(t.path() + "/tree/a")},
        {{"-t", "--patch-from=" + ref, tree}, 1, "vexa: " + tree + " is a directory -- ignored \n"},
        // Names were given but the walk found nothing: nothing to do, and
        // standard input is not read in their place.
        {{"-r", emptyDir}, 0, "", "", "", {}, "abc"},
        {{"-r", "-d", emptyDir, emptyDir}, 0, "", "", "", {}, "abc"},
        // No name at all: standard input.
        {{"-r"}, 0, "", kFrame, "", {}, "abc"},
    }, &t);
    if (geteuid() != 0) {
        const std::string locked = t.dir("locked");
        t.file("locked/x");
        chmod(locked.c_str(), 0);
        const vexatest::ToolResult r = run({{"-r", "-t", locked}, 1, ""});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        chmod(locked.c_str(), 0755);
    }
}

// --- consoles ------------------------------------------------------------------

struct PtyResult {
    int status = -1;
    std::string err;
    std::string terminal;  // what the tool wrote to the terminal
};

// Runs the tool with the chosen standard streams on a pseudo-terminal (the
// others: standard input empty and not a terminal, standard error a pipe).
// The terminal passes bytes unchanged and does not echo; a terminal on
// standard input holds an end-of-input mark (^D), so that a tool allowed to
// read it gets an empty input instead of waiting for a user.  A run that
// still does not end within 30 seconds is killed (status 128 + 9).
// Returns false when no pseudo-terminal can be had.
bool runOnPty(const std::vector<std::string>& args, bool stdinPty, bool stdoutPty, PtyResult* result) {
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0) return false;
    if (grantpt(master) != 0 || unlockpt(master) != 0) {
        close(master);
        return false;
    }
    const char* const slaveName = ptsname(master);
    if (slaveName == nullptr) {
        close(master);
        return false;
    }
    // Held open here too, so that the terminal lives until everything written to it is read.
    const int slave = open(slaveName, O_RDWR | O_NOCTTY);
    if (slave < 0) {
        close(master);
        return false;
    }
    termios tio;
    if (tcgetattr(slave, &tio) == 0) {
        tio.c_lflag &= ~(tcflag_t)(ECHO | ECHONL);
        tio.c_oflag &= ~(tcflag_t)OPOST;
        tcsetattr(slave, TCSANOW, &tio);
    }
    if (stdinPty && write(master, "\x04", 1) != 1) {
        close(slave);
        close(master);
        return false;
    }
    int errPipe[2];
    if (pipe(errPipe) != 0) {
        close(slave);
        close(master);
        return false;
    }
    std::vector<std::string> argStore;
    argStore.push_back(vexatest::toolPath());
    for (const auto& a : args) argStore.push_back(a);
    std::vector<char*> argv;
    for (auto& s : argStore) argv.push_back(s.data());
    argv.push_back(nullptr);

    const pid_t pid = fork();
    if (pid < 0) {
        close(slave);
        close(master);
        close(errPipe[0]);
        close(errPipe[1]);
        return false;
    }
    if (pid == 0) {
        const int devNull = open("/dev/null", O_RDWR);
        if (devNull < 0) _exit(126);
        dup2(stdinPty ? slave : devNull, 0);
        dup2(stdoutPty ? slave : devNull, 1);
        dup2(errPipe[1], 2);
        close(errPipe[0]);
        close(errPipe[1]);
        close(master);
        close(slave);
        close(devNull);
        unsetenv("VEXA_CLEVEL");
        unsetenv("VEXA_NBTHREADS");
        execv(argv[0], argv.data());
        _exit(127);
    }
    close(errPipe[1]);
    char buf[4096];
    const auto drainTerminal = [&] {
        pollfd p{master, POLLIN, 0};
        while (poll(&p, 1, 0) > 0 && (p.revents & POLLIN)) {
            const ssize_t got = read(master, buf, sizeof buf);
            if (got <= 0) break;
            result->terminal.append(buf, (size_t)got);
        }
    };
    // Standard error ends when the tool does; the terminal is read meanwhile
    // so that its writes never wait.
    bool killed = false;
    for (int waited = 0;;) {
        pollfd fds[2] = {{errPipe[0], POLLIN, 0}, {master, POLLIN, 0}};
        const int ready = poll(fds, 2, 100);
        if (ready < 0 && errno != EINTR) break;
        if (ready > 0 && (fds[1].revents & POLLIN)) drainTerminal();
        if (ready > 0 && (fds[0].revents & (POLLIN | POLLHUP))) {
            const ssize_t got = read(errPipe[0], buf, sizeof buf);
            if (got <= 0) break;
            result->err.append(buf, (size_t)got);
        }
        if (ready == 0 && (waited += 100) >= 30000) {
            kill(pid, SIGKILL);
            killed = true;
            break;
        }
    }
    close(errPipe[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    drainTerminal();
    close(slave);
    close(master);
    result->status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    if (killed) result->err += "(killed after 30 seconds)";
    return true;
}

TEST(ToolChecks, ConsoleRefusals) {
    TempDir t;
    const std::string f = t.file("in");
    const std::string emptyStdin = "vexa: " + std::string(STDIN_MARK) + ": unexpected end of file \n";
    struct PtyCase {
        std::vector<std::string> args;
        bool stdinPty, stdoutPty;
        int status;
        std::string err;
        std::string terminal = "";  // exact, or kFrame: frames went to the terminal
        std::map<std::string, std::string> writes = {};
    };
    const std::vector<PtyCase> cases = {
        // Standard input on a terminal is refused unless forced.
        {{}, true, false, 1, "stdin is a console, aborting\n"},
        {{"-d"}, true, false, 1, "stdin is a console, aborting\n"},
        {{"-c", "-"}, true, false, 1, "stdin is a console, aborting\n"},
        {{"-qq"}, true, false, 1, ""},
        {{"-f"}, true, false, 0, ""},  // the terminal's input is compressed
        // Compressed output to a terminal is refused unless -c or -f.
        {{}, false, true, 1, "stdout is a console, aborting\n"},
        {{"-t"}, false, true, 1, emptyStdin},  // test writes nothing
        {{"-"}, false, true, 1, "stdout is a console, aborting\n"},
        {{"-c"}, false, true, 0, "", kFrame},
        {{"--stdout"}, false, true, 0, "", kFrame},
        {{"-f"}, false, true, 0, "", kFrame},
        {{"-d"}, false, true, 1, emptyStdin},
        {{"-o", t.path() + "/out"}, false, true, 0, "", "", {{"out", kFrame}}},
        // Files as first input: no console is looked at.  (Several inputs
        // share one output here: standard input has no name to derive one from.)
        {{f}, true, true, 0, "", "", {{"in.vxa", kFrame}}},
        {{"-c", f, "-"}, true, true, 0, "", kFrame},
    };
    for (const PtyCase& c : cases) {
        const Snapshot before = snapshot(t.path());
        PtyResult r;
        if (!runOnPty(c.args, c.stdinPty, c.stdoutPty, &r)) GTEST_SKIP() << "no pseudo-terminal available";
        std::string d;
        for (const auto& a : c.args) d += " [" + a + "]";
        d += " stdinPty=" + std::to_string(c.stdinPty) + " stdoutPty=" + std::to_string(c.stdoutPty);
        EXPECT_EQ(r.status, c.status) << d;
        EXPECT_EQ(r.err, c.err) << d;
        EXPECT_TRUE(matches(r.terminal, c.terminal)) << d << "\nterminal: '" << printable(r.terminal) << "'";
        checkAndRestore(t.path(), before, c.writes, {}, d);
    }
}

TEST(ToolChecks, PauseAtEndAfterEveryReturn) {
    TempDir t;
    const std::string f = t.file("in");
    const std::string pause = "Press enter to continue... \n";
    checkCases({
        {{"-p", "-t", f}, 1, unsupported(f) + pause, "", "", {}, "\n"},
        {{"-p", "-q", "-Y"}, 1, kBadUsage + pause, "", "", {}, "\n"},
        {{"-p", "-V"}, 0, pause, kWelcome, "", {}, "\n"},
        // Overflow ends the process without the pause.
        {{"-p", "-M9999999999"}, 1, kOverflowU32, "", "", {}, "\n"},
    }, &t);
}

// --- the argument loop itself: settings that no message shows yet ------------

struct ParsedRun {
    int result;
    CLI_Settings s;
    FIO_Prefs prefs;
    std::vector<std::string> inputs;
    std::vector<std::string> lists;
    std::shared_ptr<std::vector<std::string>> argStore;  // the names point into it
};

ParsedRun parse(std::vector<std::string> args) {
    ParsedRun p{};
    p.argStore = std::make_shared<std::vector<std::string>>();
    std::vector<std::string>& store = *p.argStore;
    store.push_back("vexa");
    store.insert(store.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : store) argv.push_back(a.data());
    argv.push_back(nullptr);
    const int argc = (int)store.size();
    FIO_Prefs* prefs = FIO_createPrefs();
    FileNamesTable* in = UTIL_allocateFileNamesTable((size_t)argc);
    FileNamesTable* lists = UTIL_allocateFileNamesTable((size_t)argc);
    const int saved = g_displayLevel;
    g_displayLevel = 0;
    p.result = CLI_parseArguments(argc, argv.data(), &p.s, prefs, in, lists);
    g_displayLevel = saved;
    p.prefs = *prefs;
    for (size_t i = 0; i < in->tableSize; i++) p.inputs.push_back(in->fileNames[i]);
    for (size_t i = 0; i < lists->tableSize; i++) p.lists.push_back(lists->fileNames[i]);
    FIO_freePrefs(prefs);
    UTIL_freeFileNamesTable(in);
    UTIL_freeFileNamesTable(lists);
    return p;
}

TEST(ArgumentLoop, NumbersAndSizes) {
    EXPECT_EQ(parse({"-M64MB"}).s.memLimit, 67108864u);
    EXPECT_EQ(parse({"-M64MiB"}).s.memLimit, 67108864u);
    EXPECT_EQ(parse({"-M64M"}).s.memLimit, 67108864u);
    EXPECT_EQ(parse({"--memory=64K"}).s.memLimit, 65536u);
    EXPECT_EQ(parse({"--memlimit=64Ki"}).s.memLimit, 65536u);
    EXPECT_EQ(parse({"--memlimit-decompress=64KiB"}).s.memLimit, 65536u);
    EXPECT_EQ(parse({"--memlimit", "64KB"}).s.memLimit, 65536u);
    // Text after a number is ignored; a multiplier alone reads as 0.
    EXPECT_EQ(parse({"--maxdict=12abc"}).s.dictCapacity, 12u);
    EXPECT_EQ(parse({"--dictID=K"}).s.dictIdValue, 0u);
    EXPECT_EQ(parse({"--block-size=3G"}).s.blockSize, 3u);
    EXPECT_EQ(parse({"--stream-size=5M"}).s.streamSize, 5242880u);
    EXPECT_EQ(parse({"--size-hint=17592186044415M"}).s.sizeHint, 17592186044415ull << 20);
    EXPECT_EQ(parse({"--target-compressed-block-size=1KiB"}).s.targetBlockSize, 1024u);

    const char* text = "64KiBx";
    EXPECT_EQ(readU32Arg(&text), 65536u);
    EXPECT_STREQ(text, "x");
    text = "Mi7";
    EXPECT_EQ(readU32Arg(&text), 0u);
    EXPECT_STREQ(text, "7");
    text = "x5";
    EXPECT_EQ(readU32Arg(&text), 0u);
    EXPECT_STREQ(text, "x5");
    u32 v = 7;
    text = "4294967296";
    EXPECT_EQ(readU32ArgChecked(&text, &v), 1);
    text = "4294967295";
    EXPECT_EQ(readU32ArgChecked(&text, &v), 0);
    EXPECT_EQ(v, 4294967295u);
    text = "18446744073709551615";
    EXPECT_EQ(readSizeArg(&text), ~0ull);
}

TEST(ArgumentLoop, LevelsWorkersAndClusters) {
    ParsedRun p = parse({"-19v"});
    EXPECT_EQ(p.s.cLevel, 19);
    EXPECT_EQ(p.s.trainLevel, 19);
    p = parse({"--fast"});
    EXPECT_EQ(p.s.cLevel, -1);
    EXPECT_EQ(p.s.trainLevel, 3);
    p = parse({"--fast=5"});
    EXPECT_EQ(p.s.cLevel, -5);
    EXPECT_EQ(p.s.trainLevel, -5);
    EXPECT_EQ(parse({"--fast=200000"}).s.cLevel, -131072);
    EXPECT_EQ(parse({"--fast=0"}).result, 1);
    EXPECT_EQ(parse({"-T4"}).s.workerCount, 4u);
    EXPECT_EQ(parse({"-T"}).s.workerCount, 0u);
    EXPECT_EQ(parse({"--threads=4"}).s.workerCount, 4u);
    EXPECT_EQ(parse({"--threads", "4"}).s.workerCount, 4u);
    p = parse({"--single-thread"});
    EXPECT_EQ(p.s.workerCount, 0u);
    EXPECT_EQ(p.s.oneThread, 1);
    EXPECT_EQ(parse({"-s7"}).s.selectivity, 7u);
    EXPECT_EQ(parse({"--auto-threads=logical"}).s.logicalCores, 1);
    EXPECT_EQ(parse({"--auto-threads=physical"}).s.logicalCores, 0);
    // -Dv dict: the dictionary from the next argument, then 'v'.
    p = parse({"-Dv", "dict", "file"});
    EXPECT_STREQ(p.s.dictName, "dict");
    EXPECT_EQ(p.inputs, std::vector<std::string>{"file"});
    p = parse({"-o=out.vxa", "-D=d"});
    EXPECT_STREQ(p.s.outName, "out.vxa");
    EXPECT_STREQ(p.s.dictName, "d");
    p = parse({"-c"});
    EXPECT_STREQ(p.s.outName, STDOUT_MARK);
    EXPECT_EQ(p.s.stdoutForced, 1);
    EXPECT_EQ(p.s.inputForced, 0);
}

TEST(ArgumentLoop, SwitchesAndPreferences) {
    ParsedRun p = parse({"-f", "--rm", "--no-check", "--no-sparse", "--no-dictID", "--exclude-compressed"});
    EXPECT_EQ(p.prefs.overwrite, 1u);
    EXPECT_EQ(p.s.stdoutForced, 1);
    EXPECT_EQ(p.s.inputForced, 1);
    EXPECT_EQ(p.prefs.removeSrcFile, 1u);
    EXPECT_EQ(p.prefs.checksumFlag, 0);
    EXPECT_EQ(p.prefs.sparseFileSupport, 0u);
    EXPECT_EQ(p.prefs.dictIDFlag, 0);
    EXPECT_EQ(p.prefs.excludeCompressedFiles, 1);
    p = parse({"--rm", "-k", "-C", "--sparse"});
    EXPECT_EQ(p.prefs.removeSrcFile, 0u);
    EXPECT_EQ(p.prefs.checksumFlag, 2);
    EXPECT_EQ(p.prefs.sparseFileSupport, 2u);
    // The row search is an automatic switch: 1 on, 2 off.
    EXPECT_EQ(parse({"--row-match-finder"}).s.rowMatchFinder, 1);
    EXPECT_EQ(parse({"--no-row-match-finder"}).s.rowMatchFinder, 2);
    EXPECT_EQ(parse({"--compress-literals"}).s.literalMode, 1);
    EXPECT_EQ(parse({"--no-compress-literals"}).s.literalMode, 2);
    p = parse({"--adapt=min=-5,max=7"});
    EXPECT_EQ(p.s.adapt, 1);
    EXPECT_EQ(p.s.adaptLow, -5);
    EXPECT_EQ(p.s.adaptHigh, 7);
    p = parse({"--no-content-size", "--rsyncable", "--ultra", "--show-default-cparams", "-r", "-p"});
    EXPECT_EQ(p.s.contentSize, 0);
    EXPECT_EQ(p.s.rsyncable, 1);
    EXPECT_EQ(p.s.ultraLevels, 1);
    EXPECT_EQ(p.s.reportCParams, 1);
    EXPECT_EQ(p.s.walkDirs, 1);
    EXPECT_EQ(p.s.pauseAtEnd, 1);
    p = parse({"--long=27", "--vexa=wlog=20,ovlog=3,lhlog=21,lmml=33,lblog=4,lhrlog=5"});
    EXPECT_EQ(p.s.ldmEnabled, 1);
    EXPECT_EQ(p.s.userCParams.windowLog, 20u);  // a later --vexa= window log replaces it
    EXPECT_EQ(p.s.extra.overlapLog, 3u);
    EXPECT_EQ(p.s.extra.ldmHashLog, 21u);
    EXPECT_EQ(p.s.extra.ldmMinMatch, 33u);
    EXPECT_EQ(p.s.extra.ldmBucketSizeLog, 4u);
    EXPECT_EQ(p.s.extra.ldmHashRateLog, 5u);
    EXPECT_EQ(parse({"--vexa=mml=5"}).s.extra.overlapLog, CLI_PARAM_UNSET);
}

TEST(ArgumentLoop, NamesAndTrainerRecords) {
    ParsedRun p = parse({"a", "-", "--filelist=l1", "--", "-", "--rm", ""});
    EXPECT_EQ(p.inputs, (std::vector<std::string>{"a", STDIN_MARK, "-", "--rm", ""}));
    EXPECT_EQ(p.lists, std::vector<std::string>{"l1"});
    EXPECT_EQ(p.prefs.removeSrcFile, 0u);

    // --train keeps the fast cover start values.
    p = parse({"--train"});
    EXPECT_EQ(p.s.runMode, om_train);
    EXPECT_EQ(p.s.trainer, trainer_fastCover);
    EXPECT_STREQ(p.s.outName, "dictionary");
    EXPECT_EQ(p.s.fastCoverRecord.d, 8u);
    EXPECT_EQ(p.s.fastCoverRecord.f, 20u);
    EXPECT_EQ(p.s.fastCoverRecord.steps, 4u);
    EXPECT_EQ(p.s.fastCoverRecord.splitPoint, 0.75);
    EXPECT_EQ(p.s.fastCoverRecord.accel, 1u);
    EXPECT_EQ(p.s.fastCoverRecord.shrinkDictMaxRegression, 1u);
    // An output name given before stays; a later -o replaces the default.
    EXPECT_STREQ(parse({"-o", "mine", "--train-cover"}).s.outName, "mine");
    EXPECT_STREQ(parse({"--train-legacy", "-o", "mine"}).s.outName, "mine");
    // Bare --train-fastcover zeroes the record; its keys start from zero too.
    p = parse({"--train-fastcover"});
    EXPECT_EQ(p.s.fastCoverRecord.d, 0u);
    EXPECT_EQ(p.s.fastCoverRecord.splitPoint, 0.0);
    p = parse({"--train-fastcover=k=5,shrink"});
    EXPECT_EQ(p.s.fastCoverRecord.k, 5u);
    EXPECT_EQ(p.s.fastCoverRecord.f, 0u);
    EXPECT_EQ(p.s.fastCoverRecord.shrinkDict, 1u);
    EXPECT_EQ(p.s.fastCoverRecord.shrinkDictMaxRegression, 1u);
    p = parse({"--train-cover=k=9,d=7,split=25,shrink=3"});
    EXPECT_EQ(p.s.trainer, trainer_cover);
    EXPECT_EQ(p.s.coverRecord.k, 9u);
    EXPECT_EQ(p.s.coverRecord.d, 7u);
    EXPECT_EQ(p.s.coverRecord.splitPoint, 0.25);
    EXPECT_EQ(p.s.coverRecord.shrinkDict, 1u);
    EXPECT_EQ(p.s.coverRecord.shrinkDictMaxRegression, 3u);
    p = parse({"--train-legacy=selectivity=4"});
    EXPECT_EQ(p.s.trainer, trainer_legacy);
    EXPECT_EQ(p.s.selectivity, 4u);
    // A failure leaves the settings read before it in place.
    p = parse({"-d", "-x", "-T3"});
    EXPECT_EQ(p.result, 1);
    EXPECT_EQ(p.s.runMode, om_decompress);
    EXPECT_EQ(p.s.workerCount, 1u);
}

}  // namespace
