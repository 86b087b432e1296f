// The tool's compression and decompression runs as a user meets them: files,
// lists of files, directories, the standard streams and pipes; output names
// and suffixes, shared outputs, the overwrite rules, removal of sources,
// permissions and times; the result and summary lines word for word; test
// mode; failing outputs and inputs; the interrupt.  Every compressed output
// is checked byte for byte against the library run single-threaded on the
// same input with the tool's settings.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli/util.h"
#include "format/cpu.h"
#include "support/run_tool.h"
#include "vexa.h"

namespace {

// Expected standard error of the runs with -v starts with this line. It holds the version, so a
// version change in the tool has to be repeated here.
const std::string kWelcome = "*** vexa command line interface 64-bits v1.5.1, by the vexa developers ***\n";
// A carriage return, 79 spaces and another carriage return: this blanks a progress line and puts
// the cursor back in the first column. The tool writes it before its result lines even with
// --no-progress, so the expected texts contain it.
const std::string kErase = "\r" + std::string(79, ' ') + "\r";

// ---------------------------------------------------------------------------
// Files

class TempDir {
public:
    TempDir() {
        char tmpl[] = "/tmp/vexa_files_XXXXXX";
        // If no directory can be made, path_ stays empty and the destructor runs no command at
        // all.
        const char* d = mkdtemp(tmpl);
        path_ = d ? d : "";
    }
    ~TempDir() {
        if (!path_.empty()) {
            // Write permission is given back first, because rm could not empty a directory that a
            // test had left without it. Errors of chmod are hidden and a failed removal is
            // ignored.
            const std::string cmd = "chmod -R u+rwx '" + path_ + "' 2>/dev/null; rm -rf '" + path_ + "'";
            if (system(cmd.c_str()) != 0) {
            }
        }
    }
    const std::string& path() const { return path_; }
    // The name may contain slashes itself: dir / "tree/sub/x" is a path below the directory.
    // Parent directories are not created here, so a test makes them first.
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

void writeFile(const std::string& path, const std::string& content) {
    // The unnamed stream closes at the semicolon, so the tool sees the full content. An existing
    // file is truncated in place, not replaced, so it keeps its mode and its hard links.
    std::ofstream(path, std::ios::binary) << content;
}

// A missing file and an empty one both read as an empty string. Where the difference matters, the
// tests ask exists() or the tool's exit status too.
std::string readFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

bool exists(const std::string& path) {
    struct stat st;
    // lstat looks at the name itself, so a symbolic link counts as existing even if its target
    // does not.
    return lstat(path.c_str(), &st) == 0;
}

// Text-like data that compresses but not to nothing: words drawn from a
// small vocabulary by a fixed generator.
std::string textData(size_t size, unsigned seed) {
    static const char* const words[] = {"alpha ", "beta ", "gamma ", "delta ", "epsilon ", "zeta ", "eta ",
                                        "theta ", "iota ", "kappa\n", "lambda ", "mu, ", "nu. ", "xi "};
    std::string s;
    // The multiplication spreads neighbouring seeds over the whole 32-bit range, so files made
    // with seeds 1 and 2 start from distant states. Wrapping is intended.
    u32 x = seed * 2654435761u + 1;
    while (s.size() < size) {
        x = x * 1103515245u + 12345u;
        s += words[(x >> 16) % 14];
        // True when bits 8 to 13 are all zero, about once in 64 passes; the inserted number breaks
        // up the repetition of the fourteen words.
        if (((x >> 8) & 63) == 0) s += std::to_string(x % 100000);
    }
    // The loop stops at or beyond the size, so the last word or number may be cut in the middle.
    s.resize(size);
    return s;
}

// Bytes that do not compress.
std::string randomData(size_t size, unsigned seed) {
    std::string s(size, '\0');
    // The state of this shift generator must not be zero, or it would stay zero for good. The seed
    // changes only the low 32 bits, so the upper half of the constant keeps the state nonzero for
    // any seed.
    u64 x = 0x9E3779B97F4A7C15ull ^ seed;
    for (size_t i = 0; i < size; i++) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        s[i] = (char)(x >> 24);
    }
    return s;
}

// What the library writes single-threaded for `data` at `level`, with the
// tool's defaults (content size, dictionary id and checksum on), fed the way
// the tool reads a source: 128 KiB at a time, the last piece of a source of
// known size carrying the end, an empty end call when the size is unknown.
std::string libraryFrame(const std::string& data, int level, bool sizeKnown) {
    VEXA_CCtx* const cctx = VEXA_createCCtx(VEXA_Allocator{nullptr, nullptr, nullptr});
    // A failure is recorded with EXPECT and followed by a plain return, since the ASSERT macros
    // cannot be used in a function that returns a value. The empty result then also fails the
    // caller's comparison.
    EXPECT_NE(cctx, nullptr);
    if (cctx == nullptr) return "";
    EXPECT_FALSE(VEXA_isError(VEXA_CCtx_setParameter(cctx, VEXA_c_compressionLevel, level)));
    EXPECT_FALSE(VEXA_isError(VEXA_CCtx_setParameter(cctx, VEXA_c_checksumFlag, 1)));
    // This decides which kind of source is imitated: true for a named file or a declared
    // --stream-size, false for standard input. The two frames differ, so a test has to pass the
    // value that fits its run.
    if (sizeKnown) {
        EXPECT_FALSE(VEXA_isError(VEXA_CCtx_setPledgedSrcSize(cctx, data.size())));
    }
    std::string out;
    std::vector<char> buf(131591);
    size_t pos = 0;
    bool ended = false;
    while (!ended) {
        // With 262144 bytes of known size there are two pieces of 131072 and the second carries
        // the end. With unknown size both are sent as continuing, and a third, empty piece ends
        // the frame. Empty data goes straight to the end call in both cases.
        const size_t piece = std::min<size_t>(131072, data.size() - pos);
        const bool last = piece == 0 || (sizeKnown && pos + piece == data.size());
        VEXA_InBuff in{data.data() + pos, piece, 0};
        const VEXA_Directive directive = last ? VEXA_directive_end : VEXA_directive_continue;
        // It starts above zero so that the loop below is entered for an empty last piece, where
        // in.pos < in.size is false from the start.
        size_t remaining = 1;
        // A continuing piece is done once its input is consumed. The last one is repeated until
        // the call reports nothing left to flush, since the end of the frame may need more than
        // one output buffer.
        while (in.pos < in.size || (last && remaining != 0)) {
            VEXA_OutBuff o{buf.data(), buf.size(), 0};
            remaining = VEXA_compressStream2(cctx, &o, &in, directive);
            EXPECT_FALSE(VEXA_isError(remaining)) << VEXA_errorMessage(remaining);
            if (VEXA_isError(remaining)) {
                // The context is released on this early way out too; otherwise each failing
                // comparison would leak one.
                VEXA_freeCCtx(cctx);
                return "";
            }
            out.append(buf.data(), o.pos);
        }
        pos += piece;
        ended = last;
    }
    VEXA_freeCCtx(cctx);
    return out;
}

// ---------------------------------------------------------------------------
// Running the tool

vexatest::ToolResult vexa(const TempDir& dir, std::vector<std::string> args, const std::string& stdinData = "") {
    vexatest::ToolRun run;
    run.program = vexatest::toolPath();
    run.args = std::move(args);
    // The tool runs inside the temporary directory, so tests pass bare names and the expected
    // messages contain no random path.
    run.workDir = dir.path();
    // Either variable in the developer's environment would change the frames or the way they are
    // made, and the comparisons with level 3 would fail for no fault of the tool.
    run.unsetEnv = {"VEXA_CLEVEL", "VEXA_NBTHREADS"};
    run.stdinData = stdinData;
    return vexatest::runTool(run);
}

// The tool started by hand, for what runTool cannot do: standard error on a
// terminal (so display level 2 holds), standard output into a given file
// (/dev/full), standard input fed piece by piece, signals.
struct Child {
    // Remains -1 when spawnTool gives up before a process exists, which a caller can test before
    // using the descriptors.
    pid_t pid = -1;
    int stdinFd = -1;   // write end, or -1
    int stdoutFd = -1;  // read end, or -1 when redirected to a file
    int stderrFd = -1;  // read end (a pipe, or a terminal's master side)
};

// The defaults give three pipes. One object can serve several runs: the full-device test keeps the
// directory and the redirection and changes only the arguments.
struct SpawnOptions {
    std::vector<std::string> args;
    std::string workDir;
    std::string stdoutPath;  // "" = a pipe
    bool stdoutAppend = false;  // stdoutPath opened for appending, as ">>" does
    bool stderrTerminal = false;
};

// Sets up the three streams, forks and starts the tool, and leaves the parent with its own ends in
// the returned Child. The caller then hands that to finishTool, which closes the descriptors and
// waits for the process. If setup fails, the Child comes back with pid -1.
Child spawnTool(const SpawnOptions& opt) {
    Child c;
    // The -1 entries stand for ends that were never opened; the closing code below passes over
    // them, and an unused standard output reaches the caller as -1.
    int inPipe[2] = {-1, -1}, outPipe[2] = {-1, -1}, errPipe[2] = {-1, -1};
    if (pipe(inPipe) != 0) return c;
    if (opt.stdoutPath.empty() && pipe(outPipe) != 0) return c;
    int errSlave = -1;
    if (opt.stderrTerminal) {
        // The tool gets the slave side as standard error and so sees a terminal, while the test
        // reads the master side. The slave can be opened only after grantpt and unlockpt. O_NOCTTY
        // keeps it from becoming the test's controlling terminal.
        const int master = posix_openpt(O_RDWR | O_NOCTTY);
        if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return c;
        errSlave = open(ptsname(master), O_RDWR | O_NOCTTY);
        if (errSlave < 0) return c;
        termios t;
        if (tcgetattr(errSlave, &t) == 0) {
            cfmakeraw(&t);  // bytes as written: no "\n" -> "\r\n"
            tcsetattr(errSlave, TCSANOW, &t);
        }
        errPipe[0] = master;
        errPipe[1] = errSlave;
    } else if (pipe(errPipe) != 0) {
        return c;
    }
    // argv holds pointers into these strings, so the vector is filled completely before the first
    // pointer is taken, and it has to live until the fork. A later push_back could move the
    // strings and leave the pointers dangling.
    std::vector<std::string> argStore{vexatest::toolPath()};
    for (const auto& a : opt.args) argStore.push_back(a);
    std::vector<char*> argv;
    for (auto& s : argStore) argv.push_back(s.data());
    argv.push_back(nullptr);

    const pid_t pid = fork();
    if (pid < 0) return c;
    if (pid == 0) {
        // From here to execv the code runs in the child. The pipe ends are copied onto descriptors
        // 0, 1 and 2, which the tool inherits.
        dup2(inPipe[0], 0);
        if (opt.stdoutPath.empty()) {
            dup2(outPipe[1], 1);
        } else {
            const int fd =
                open(opt.stdoutPath.c_str(), O_WRONLY | O_CREAT | (opt.stdoutAppend ? O_APPEND : O_TRUNC), 0644);
            // The child leaves with _exit, so it neither flushes buffers copied from the test
            // process nor runs its exit handlers. Status 126 reports a failed preparation and 127
            // a failed execv.
            if (fd < 0) _exit(126);
            dup2(fd, 1);
            close(fd);
        }
        dup2(errPipe[1], 2);
        // The originals are no longer needed after dup2. Above all the write end of the input pipe
        // must go: if the tool held it open itself, it would never see the end of its standard
        // input.
        for (int fd : {inPipe[0], inPipe[1], outPipe[0], outPipe[1], errPipe[0], errPipe[1]})
            if (fd > 2) close(fd);
        // Ignored signals stay ignored across execv, and finishTool sets SIGPIPE to be ignored in
        // the test process. Without this reset the tool would inherit that, and an ignored SIGINT
        // would spoil the interrupt tests.
        signal(SIGINT, SIG_DFL);
        signal(SIGPIPE, SIG_DFL);
        unsetenv("VEXA_CLEVEL");
        unsetenv("VEXA_NBTHREADS");
        // This comes after stdoutPath was opened, so a relative redirection path would be taken
        // from the test's own directory, not from workDir. The tests pass absolute paths there.
        if (!opt.workDir.empty() && chdir(opt.workDir.c_str()) != 0) _exit(126);
        execv(argv[0], argv.data());
        _exit(127);
    }
    // The parent gives up the ends that belong to the tool. If it kept the write end of an output
    // pipe, reading that pipe would never report its end and finishTool would loop on.
    close(inPipe[0]);
    if (outPipe[1] >= 0) close(outPipe[1]);
    close(errPipe[1]);
    c.pid = pid;
    c.stdinFd = inPipe[1];
    c.stdoutFd = outPipe[0];
    c.stderrFd = errPipe[0];
    return c;
}

// Writes stdinData, closes standard input, collects both outputs and waits.
vexatest::ToolResult finishTool(Child& c, const std::string& stdinData = "") {
    vexatest::ToolResult r;
    // Writing to a tool that has already exited then returns an error, which ends the feeding
    // below, instead of killing the whole test program. The setting stays in force after this
    // function.
    signal(SIGPIPE, SIG_IGN);
    size_t written = 0;
    // With nothing to send, the tool must see the end of its input at once. A caller that wants
    // standard input to stay open sets stdinFd to -1 beforehand and keeps the descriptor itself.
    if (stdinData.empty() && c.stdinFd >= 0) {
        close(c.stdinFd);
        c.stdinFd = -1;
    }
    char buf[65536];
    // Both outputs are read while the input is still being written. Sending all input first could
    // deadlock: the tool would block on a full output pipe while the test blocks on a full input
    // pipe.
    while (c.stdoutFd >= 0 || c.stderrFd >= 0 || c.stdinFd >= 0) {
        pollfd fds[3];
        // Only open descriptors are put in the array, so their places vary from round to round. An
        // index of -1 means that the stream is not polled this time.
        int n = 0, iIn = -1, iOut = -1, iErr = -1;
        if (c.stdinFd >= 0) { fds[n] = {c.stdinFd, POLLOUT, 0}; iIn = n++; }
        if (c.stdoutFd >= 0) { fds[n] = {c.stdoutFd, POLLIN, 0}; iOut = n++; }
        if (c.stderrFd >= 0) { fds[n] = {c.stderrFd, POLLIN, 0}; iErr = n++; }
        // Covers a second without any event as well as an interrupted call. The loop then just
        // polls again, so there is no overall time limit on the tool.
        if (poll(fds, n, 1000) <= 0) continue;
        if (iIn >= 0 && fds[iIn].revents) {
            const ssize_t w = write(c.stdinFd, stdinData.data() + written,
                                    std::min<size_t>(65536, stdinData.size() - written));
            if (w > 0) written += (size_t)w;
            // An error here usually means that the tool stopped reading, for instance after
            // refusing its arguments. The feeding ends quietly, and the exit status and messages
            // tell the test why.
            if (w <= 0 || written == stdinData.size()) {
                close(c.stdinFd);
                c.stdinFd = -1;
            }
        }
        // A hang-up counts as an event too, so a closed pipe is read once more, gives zero bytes
        // and is closed here. The descriptor is taken by reference: setting it to -1 is what lets
        // the outer loop finish.
        auto drain = [&](int idx, int& fd, std::string& into) {
            if (idx < 0 || !fds[idx].revents) return;
            const ssize_t got = read(fd, buf, sizeof buf);
            if (got > 0) {
                into.append(buf, (size_t)got);
            } else {  // end of a pipe, or EIO once the terminal's other side is closed
                close(fd);
                fd = -1;
            }
        };
        drain(iOut, c.stdoutFd, r.out);
        drain(iErr, c.stderrFd, r.err);
    }
    int status = 0;
    waitpid(c.pid, &status, 0);
    // A death by signal is reported as shells do it, 128 plus the signal number: SIGTERM, which is
    // 15, becomes 143. The expected value can thus be a single number in both cases.
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : WIFSIGNALED(status) ? 128 + WTERMSIG(status) : -1;
    return r;
}

// Only standard error is a terminal here. Standard input is closed at once and standard output is
// a pipe, so the tool reports at level 2 but cannot be answered.
vexatest::ToolResult vexaOnTerminal(const TempDir& dir, std::vector<std::string> args) {
    SpawnOptions opt;
    opt.args = std::move(args);
    opt.workDir = dir.path();
    opt.stderrTerminal = true;
    Child c = spawnTool(opt);
    EXPECT_GT(c.pid, 0);
    return finishTool(c);
}

// ---------------------------------------------------------------------------
// Expected lines

std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// The attribute on the declaration above lets the compiler check the arguments against the format
// string. Results are cut at 4095 characters, far more than the lines built here.
std::string format(const char* fmt, ...) {
    char buf[4096];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    return buf;
}

// The human sizes the tool prints below display level 4.
UTIL_HumanReadableSize human(u64 size) {
    // The level is a global of the utility code linked into the test, and it selects how the size
    // is rendered. It is set on each call, so the result does not depend on what ran before.
    g_utilDisplayLevel = 2;
    return UTIL_humanReadableSize(size);
}

// The name is padded to 20 columns, and a longer one pushes the rest to the right. For 1000 bytes
// in and 250 out the percentage is printed as " 25.00%". An empty source has no ratio, as it would
// divide by zero, so that form leaves the percentage out.
std::string compressedLine(const std::string& src, u64 in, u64 out, const std::string& dst) {
    const UTIL_HumanReadableSize i = human(in), o = human(out);
    if (in == 0)
        return format("%-20s :  (%6.*f%4s => %6.*f%4s, %s) \n", src.c_str(), i.precision, i.value, i.suffix,
                      o.precision, o.value, o.suffix, dst.c_str());
    return format("%-20s :%6.2f%%   (%6.*f%4s => %6.*f%4s, %s) \n", src.c_str(), (double)out / (double)in * 100.0,
                  i.precision, i.value, i.suffix, o.precision, o.value, o.suffix, dst.c_str());
}

// The percentage comes from the totals, not from an average over the files, and the total input
// must not be zero. The erasing sequence in front belongs to the summary, in addition to the one
// written for each file.
std::string compressedSummary(int files, u64 in, u64 out) {
    const UTIL_HumanReadableSize i = human(in), o = human(out);
    return kErase + format("%3d files compressed :%.2f%%   (%6.*f%4s => %6.*f%4s)\n", files,
                           (double)out / (double)in * 100.0, i.precision, i.value, i.suffix, o.precision, o.value,
                           o.suffix);
}

// Starts with a carriage return of its own, unlike the compression line. The tests therefore
// expect kErase and then this "\r" in a row.
std::string decompressedLine(const std::string& src, u64 size) {
    return format("\r%-20s: %llu bytes \n", src.c_str(), (unsigned long long)size);
}

// Unlike the compression summary this line has no erasing sequence in front. The total is padded
// to six columns, so 2000 appears with two leading blanks before it.
std::string decompressedSummary(int files, u64 total) {
    return format("%d files decompressed : %6zu bytes total \n", files, (size_t)total);
}

// ---------------------------------------------------------------------------

class ToolFiles : public ::testing::Test {
protected:
    // GoogleTest creates a new fixture object for each test, so each starts with an empty
    // directory, which is deleted when the object goes.
    TempDir dir;

    // Returns the content it was given, so that a test can create a source and keep its expected
    // bytes in one statement.
    std::string put(const std::string& name, const std::string& content) {
        writeFile(dir / name, content);
        return content;
    }
    std::string get(const std::string& name) { return readFile(dir / name); }
    bool has(const std::string& name) { return exists(dir / name); }
};

// ---------------------------------------------------------------------------
// The outputs are the library's frames

TEST_F(ToolFiles, LevelsWriteTheLibrarysFrameAndRestoreTheSource) {
    struct Level {
        std::vector<std::string> option;
        int level;
    };
    const std::vector<Level> levels = {{{"--fast=5"}, -5}, {{"--fast=4"}, -4}, {{"--fast=3"}, -3},
                                       {{"--fast=2"}, -2}, {{"--fast"}, -1},   {{"-1"}, 1},
                                       {{"-2"}, 2},        {{"-3"}, 3},        {{}, 3},
                                       {{"-4"}, 4},        {{"-5"}, 5},        {{"-6"}, 6},
                                       {{"-7"}, 7},        {{"-8"}, 8},        {{"-9"}, 9},
                                       {{"-10"}, 10},      {{"-11"}, 11},      {{"-12"}, 12},
                                       {{"-13"}, 13},      {{"-14"}, 14},      {{"-15"}, 15}};
    // Empty, below one block, an exact multiple of the 128 KiB read size,
    // and several blocks with a partial last one.
    const std::vector<std::string> inputs = {"", textData(1000, 1), textData(262144, 2), textData(400000, 3) +
                                                                                               randomData(50000, 3)};
    // The last input has 450000 bytes: three full reads of 131072 and a rest of 56784. The
    // 262144-byte one ends exactly with its second read, where the end has to travel with a full
    // piece.
    for (size_t n = 0; n < inputs.size(); n++) {
        for (const Level& l : levels) {
            // Small inputs move the upper levels to strategies not built yet.
            if (VEXA_getCParams(l.level, inputs[n].size(), 0, VEXA_cpMode_default).strategy > VEXA_btlazy2) continue;
            SCOPED_TRACE("input " + std::to_string(n) + " level " + std::to_string(l.level));
            put("in", inputs[n]);
            std::vector<std::string> args = l.option;
            args.insert(args.end(), {"-f", "in"});
            const auto r = vexa(dir, args);
            ASSERT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(r.err, "");
            EXPECT_EQ(r.out, "");
            EXPECT_TRUE(has("in"));  // kept by default
            const std::string frame = get("in.vxa");
            // Equality with the library's frame ties down more than a round trip would: the level
            // mapping, the content size, the checksum and the way the input is divided all have to
            // agree.
            EXPECT_EQ(frame, libraryFrame(inputs[n], l.level, true));

            // The source must go before decompression. That run has no -f, so it would refuse to
            // overwrite an existing "in".
            ASSERT_EQ(unlink((dir / "in").c_str()), 0);
            const auto d = vexa(dir, {"-d", "--no-progress", "in.vxa"});
            ASSERT_EQ(d.status, 0) << d.err;
            EXPECT_EQ(d.err, "");
            EXPECT_EQ(get("in"), inputs[n]);
            EXPECT_TRUE(has("in.vxa"));
            // Clears the way for the next level, so that a frame left from this one cannot be
            // mistaken for the new output.
            ASSERT_EQ(unlink((dir / "in.vxa").c_str()), 0);
        }
    }
}

// vexa and vexa-bmi2 write the same bytes at every level, whether the size
// is known (a file) or not (standard input; not at level 22, whose window
// then turns long-distance matching on), with and without rows (the levels
// that can use them).
TEST_F(ToolFiles, BothProgramsWriteTheSameFrames) {
    if (!VEXA_cpuHasBmi2()) GTEST_SKIP() << "this processor lacks BMI1/BMI2";
    const std::string data = textData(300000, 9) + randomData(20000, 9) + textData(200000, 10);
    put("in", data);
    for (int level = -3; level <= 22; level++) {
        for (const char* rows : {"--row-match-finder", "--no-row-match-finder"}) {
            // The character at index 2 is 'r' in "--row-match-finder" and 'n' in
            // "--no-row-match-finder". Above level 12 only the second option is therefore run.
            if (level > 12 && rows[2] == 'r') continue;
            SCOPED_TRACE("level " + std::to_string(level) + " " + rows);
            std::string frames[2][2];  // [program][file, standard input]
            for (int p = 0; p < 2; p++) {
                for (int fromStdin = 0; fromStdin < 2; fromStdin++) {
                    if (level == 22 && fromStdin) continue;
                    vexatest::ToolRun run;
                    run.program = p ? vexatest::toolBmi2Path() : vexatest::toolPath();
                    // Negative levels have no digit option: -3 is passed as --fast=3, while 5 is
                    // passed as -5. With -c the frame arrives in r.out and no output file has to
                    // be cleaned up between the runs.
                    run.args = {"-c", "-q", "--ultra", rows,
                                level < 0 ? "--fast=" + std::to_string(-level) : "-" + std::to_string(level)};
                    if (!fromStdin) run.args.push_back("in");
                    run.workDir = dir.path();
                    run.unsetEnv = {"VEXA_CLEVEL", "VEXA_NBTHREADS"};
                    if (fromStdin) run.stdinData = data;
                    const auto r = vexatest::runTool(run);
                    ASSERT_EQ(r.status, 0) << r.err;
                    frames[p][fromStdin] = r.out;
                }
            }
            // Compared through EXPECT_TRUE so that a difference does not print whole frames. At
            // level 22 the standard-input entries were skipped and are empty on both sides.
            EXPECT_TRUE(frames[0][0] == frames[1][0]);
            EXPECT_TRUE(frames[0][1] == frames[1][1]);
        }
    }
}

TEST_F(ToolFiles, StandardInputToStandardOutputThroughPipes) {
    const std::string data = textData(300000, 4);
    // No name at all, and "-": the frame carries no content size.
    for (const auto& args : {std::vector<std::string>{}, std::vector<std::string>{"-"},
                             std::vector<std::string>{"-c", "-"}}) {
        const auto r = vexa(dir, args, data);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.out, libraryFrame(data, 3, false));
    }
    // Reused further down as the input for decoding and as the expected content of the named
    // output, since the -o run also reads a source of unknown size at the default level.
    const std::string frame = libraryFrame(data, 3, false);
    for (const auto& args : {std::vector<std::string>{"-d"}, std::vector<std::string>{"-dc", "-"}}) {
        const auto d = vexa(dir, args, frame);
        ASSERT_EQ(d.status, 0) << d.err;
        EXPECT_EQ(d.err, "");
        EXPECT_EQ(d.out, data);
    }
    // A declared stream size is pledged like a file's size.
    const auto s = vexa(dir, {"--stream-size=300000", "-1"}, data);
    ASSERT_EQ(s.status, 0) << s.err;
    EXPECT_EQ(s.out, libraryFrame(data, 1, true));
    // Standard input into a named file.
    const auto o = vexa(dir, {"-o", "piped.vxa"}, data);
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(get("piped.vxa"), frame);
    // Nothing is written to the tool's directory otherwise.
    const auto t = vexa(dir, {"-t"}, frame);
    EXPECT_EQ(t.status, 0) << t.err;
    EXPECT_EQ(t.out, "");
}

TEST_F(ToolFiles, EachInputGetsItsOwnOutput) {
    const std::string a = put("a", textData(150000, 5));
    const std::string b = put("b.txt", textData(10, 6));
    const std::string c = put("c", "");
    const auto r = vexa(dir, {"a", "b.txt", "c"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(get("a.vxa"), libraryFrame(a, 3, true));
    EXPECT_EQ(get("b.txt.vxa"), libraryFrame(b, 3, true));
    EXPECT_EQ(get("c.vxa"), libraryFrame(c, 3, true));

    // Without this the decompression, which has no -f, would find its outputs already there and
    // refuse them.
    for (const char* n : {"a", "b.txt", "c"}) unlink((dir / n).c_str());
    const auto d = vexa(dir, {"-d", "--no-progress", "a.vxa", "b.txt.vxa", "c.vxa"});
    ASSERT_EQ(d.status, 0) << d.err;
    EXPECT_EQ(d.err, "");
    EXPECT_EQ(get("a"), a);
    EXPECT_EQ(get("b.txt"), b);
    EXPECT_EQ(get("c"), c);
}

TEST_F(ToolFiles, DirectoriesWithRecursion) {
    mkdir((dir / "tree").c_str(), 0755);
    mkdir((dir / "tree/sub").c_str(), 0755);
    const std::string x = put("tree/sub/x", textData(5000, 7));
    const std::string y = put("tree/y", textData(7000, 8));
    const auto r = vexa(dir, {"-r", "tree"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(get("tree/sub/x.vxa"), libraryFrame(x, 3, true));
    EXPECT_EQ(get("tree/y.vxa"), libraryFrame(y, 3, true));

    // Flat output directory: every output in one place.
    mkdir((dir / "flat").c_str(), 0755);
    // A directory and a single file are mixed on purpose. Both outputs land directly in "flat"
    // under their last name component, so tree/sub/x becomes flat/x.vxa.
    const auto f = vexa(dir, {"-r", "--output-dir-flat", "flat", "tree/sub", "tree/y"});
    ASSERT_EQ(f.status, 0) << f.err;
    EXPECT_EQ(get("flat/x.vxa"), libraryFrame(x, 3, true));
    EXPECT_EQ(get("flat/y.vxa"), libraryFrame(y, 3, true));

    // Decompressing the tree: originals removed first; the walk yields only
    // the compressed files.
    for (const char* n : {"tree/sub/x", "tree/y"}) unlink((dir / n).c_str());
    const auto d = vexa(dir, {"-d", "-r", "--no-progress", "tree"});
    ASSERT_EQ(d.status, 0) << d.err;
    EXPECT_EQ(get("tree/sub/x"), x);
    EXPECT_EQ(get("tree/y"), y);

    // Decompressing with a flat output directory.
    mkdir((dir / "back").c_str(), 0755);
    const auto b = vexa(dir, {"-d", "--no-progress", "--output-dir-flat", "back", "flat/x.vxa", "flat/y.vxa"});
    ASSERT_EQ(b.status, 0) << b.err;
    EXPECT_EQ(get("back/x"), x);
    EXPECT_EQ(get("back/y"), y);

    // Now the tree also holds the restored originals, which have no known
    // suffix: they fail, the compressed ones are still restored.
    const auto again = vexa(dir, {"-d", "-r", "-f", "--no-progress", "tree"});
    // One source without a usable name is enough for status 1. -f is there because x and y already
    // exist. The message is searched for and not compared as a whole, since the order in which a
    // directory is walked is not fixed.
    EXPECT_EQ(again.status, 1);
    EXPECT_NE(again.err.find("vexa: tree/y: unknown suffix (.vxa/.tvxa expected). Can't derive the output file "
                             "name. Specify it with -o dstFileName. Ignoring.\n"),
              std::string::npos)
        << again.err;
}

TEST_F(ToolFiles, SeveralInputsIntoOneOutput) {
    const std::string a = put("a", textData(140000, 9));
    const std::string b = put("b", textData(3000, 10));
    const auto r = vexa(dir, {"a", "b", "-o", "both.vxa"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");  // display level 1: no concatenation warning
    // The shared output is simply the frames one after the other in the order of the arguments,
    // with nothing between them. That is why decoding it gives a followed by b.
    EXPECT_EQ(get("both.vxa"), libraryFrame(a, 3, true) + libraryFrame(b, 3, true));

    const auto d = vexa(dir, {"-d", "--no-progress", "both.vxa", "-o", "both"});
    ASSERT_EQ(d.status, 0) << d.err;
    EXPECT_EQ(get("both"), a + b);

    // Several compressed inputs into one decompressed output.
    put("a.vxa", libraryFrame(a, 3, true));
    put("b.vxa", libraryFrame(b, 3, true));
    const auto m = vexa(dir, {"-d", "--no-progress", "a.vxa", "b.vxa", "-o", "ab"});
    ASSERT_EQ(m.status, 0) << m.err;
    EXPECT_EQ(get("ab"), a + b);

    // -c: standard output, one frame per input.
    const auto c = vexa(dir, {"-c", "a", "b"});
    ASSERT_EQ(c.status, 0) << c.err;
    EXPECT_EQ(c.err, "");
    EXPECT_EQ(c.out, libraryFrame(a, 3, true) + libraryFrame(b, 3, true));
    const auto dc = vexa(dir, {"-dc", "a.vxa", "b.vxa"});
    ASSERT_EQ(dc.status, 0) << dc.err;
    EXPECT_EQ(dc.out, a + b);

    // With --rm the sources are not removed into a shared output.
    const auto rm = vexa(dir, {"--rm", "a", "b", "-o", "rm.vxa"});
    // The refusal applies without -f. With -f added, removal into a shared output goes ahead, as
    // SourcesOfASharedOutputAreRemovedOnlyAfterItClosedWell shows.
    EXPECT_EQ(rm.status, 1);
    EXPECT_EQ(rm.err, "vexa: Aborting... not deleting files and processing into dst: rm.vxa\n");
    EXPECT_FALSE(has("rm.vxa"));
    EXPECT_TRUE(has("a"));
    EXPECT_TRUE(has("b"));
}

TEST_F(ToolFiles, SharedOutputAtDisplayLevelThree) {
    const std::string a = put("a", textData(20000, 11));
    const std::string b = put("b", textData(30000, 12));
    const auto r = vexa(dir, {"-v", "--no-progress", "a", "b", "-o", "ab.vxa"});
    ASSERT_EQ(r.status, 0) << r.err;
    // The sizes in the expected lines come from the library's frames, so the text check also fails
    // if the tool writes a frame of another length.
    const u64 fa = libraryFrame(a, 3, true).size(), fb = libraryFrame(b, 3, true).size();
    EXPECT_EQ(r.err, kWelcome +
                         "vexa: WARNING: all input files will be processed and concatenated into a single output "
                         "file: ab.vxa \n"
                         "The concatenated output CANNOT regenerate the original directory tree. \n" +
                         kErase + compressedLine("a", a.size(), fa, "ab.vxa") + kErase +
                         compressedLine("b", b.size(), fb, "ab.vxa") +
                         compressedSummary(2, a.size() + b.size(), fa + fb));
}

// ---------------------------------------------------------------------------
// Long-distance matching

// Every level, the optimal ones included, on the default worker and on the
// calling thread.
TEST_F(ToolFiles, LongModeAtEveryStrategyRoundTripsAndBothProgramsAgree) {
    // The same 1500000 random bytes stand at both ends with 600000 bytes of text between, so the
    // repeat lies 2100000 bytes back. Random data can shrink only by finding that repeat.
    const std::string far = randomData(1500000, 21);
    const std::string data = put("in", far + textData(600000, 22) + far);
    const bool bmi2 = VEXA_cpuHasBmi2();
    for (int level = 1; level <= 19; level++) {
        // Levels 4, 8, 12 and 16 run on the calling thread and the others on one worker.
        const std::string threads = level % 4 == 0 ? "--single-thread" : "-T1";
        SCOPED_TRACE("level " + std::to_string(level) + " " + threads);
        const std::string lv = "-" + std::to_string(level);
        const auto r = vexa(dir, {"-q", "-f", "--long", threads, lv, "in", "-o", "in.vxa"});
        ASSERT_EQ(r.status, 0) << r.err;
        const std::string frame = get("in.vxa");
        // The source has 3600000 bytes, so the frame must stay below 2120000. One random copy
        // takes about 1500000 of that and leaves 620000 for the text. A frame holding both copies
        // would need some 3000000 and fail.
        EXPECT_LT(frame.size() + far.size() - 20000, data.size());
        // On a processor without these instructions only the comparison with the second program is
        // left out; the round trip below still runs.
        if (bmi2) {
            vexatest::ToolRun run;
            run.program = vexatest::toolBmi2Path();
            run.args = {"-q", "-c", "--long", threads, lv, "in"};
            run.workDir = dir.path();
            run.unsetEnv = {"VEXA_CLEVEL", "VEXA_NBTHREADS"};
            const auto b = vexatest::runTool(run);
            ASSERT_EQ(b.status, 0) << b.err;
            EXPECT_TRUE(b.out == frame);
        }
        const auto d = vexa(dir, {"-q", "-f", "-d", "in.vxa", "-o", "back"});
        ASSERT_EQ(d.status, 0) << d.err;
        EXPECT_TRUE(get("back") == data);
    }
}

// Two copies of 24 MB far apart: one copy's size with a window that holds
// both, at a fast, a lazy and an optimal level and with four workers; twice
// that without.
TEST_F(ToolFiles, LongModeStoresTwoCopiesOfLargeRandomContentAsOne) {
    // The copy is 25165824 bytes long, so the second one repeats data from just that distance.
    // --long=25 gives a window of 33554432 bytes, which reaches back far enough.
    const std::string half = randomData(24 << 20, 23);
    put("twice", half + half);
    for (const std::vector<std::string>& settings : {std::vector<std::string>{"-3"}, std::vector<std::string>{"-7"},
                                                     std::vector<std::string>{"-19"},
                                                     std::vector<std::string>{"-3", "-T4"},
                                                     std::vector<std::string>{"-7", "-T4"}}) {
        SCOPED_TRACE(settings.size() > 1 ? settings[0] + " " + settings[1] : settings[0]);
        std::vector<std::string> args = {"-q", "-f", "--long=25", "twice", "-o", "on.vxa"};
        args.insert(args.end(), settings.begin(), settings.end());
        const auto on = vexa(dir, args);
        ASSERT_EQ(on.status, 0) << on.err;
        const size_t onSize = get("on.vxa").size();
        // The allowance is 1/1024 of a copy, 24576 bytes, for headers and for whatever is not
        // matched. Missing even a small part of the repeat exceeds it, because the content does
        // not compress in any other way.
        EXPECT_LT(onSize, half.size() + (half.size() >> 10)) << onSize;
        const auto d = vexa(dir, {"-q", "-f", "-d", "on.vxa", "-o", "back"});
        ASSERT_EQ(d.status, 0) << d.err;
        EXPECT_TRUE(get("back") == half + half);
    }
    const auto off = vexa(dir, {"-q", "-f", "twice", "-o", "off.vxa"});
    ASSERT_EQ(off.status, 0) << off.err;
    const size_t offSize = get("off.vxa").size();
    // The counterpart without --long: at least 50307072 of the 50331648 bytes must remain. This
    // proves that the saving above comes from long mode and not from the data.
    EXPECT_GT(offSize, 2 * half.size() - (half.size() >> 10)) << offSize;
}

// A frame whose window exceeds the decoder's default limit names the two
// ways to allow it, and each of them works.
TEST_F(ToolFiles, ALongWindowIsRestoredWithTheAdvisedOption) {
    const std::string data = textData(300000, 24);
    const auto c = vexa(dir, {"-c", "-q", "--long=28"}, data);  // no size: the window stays 2^28
    ASSERT_EQ(c.status, 0) << c.err;
    put("big.vxa", c.out);
    const auto refused = vexa(dir, {"-d", "big.vxa", "-o", "back"});
    // The numbers in the message are 2^28 = 268435456 for the frame and 2^27 = 134217728 for the
    // limit. The advice is tested literally, because the loop below passes exactly the two options
    // it names.
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.err,
              "big.vxa : Decoding error (36) : Frame requires too much memory for decoding \n"
              "big.vxa : Window size larger than maximum : 268435456 > 134217728 \n"
              "big.vxa : Use --long=28 or --memory=256MB \n");
    for (const char* option : {"--long=28", "--memory=256MB"}) {
        SCOPED_TRACE(option);
        // The second option finds the file restored by the first, so -f is needed.
        const auto d = vexa(dir, {"-q", "-f", "-d", option, "big.vxa", "-o", "back"});
        ASSERT_EQ(d.status, 0) << d.err;
        EXPECT_TRUE(get("back") == data);
    }
}

// ---------------------------------------------------------------------------
// Result and summary lines

TEST_F(ToolFiles, ResultLinesAtDisplayLevelTwo) {
    const std::string a = put("a.txt", textData(200000, 13));
    const std::string e = put("empty", "");
    const u64 fa = libraryFrame(a, 3, true).size(), fe = libraryFrame(e, 3, true).size();

    // One input: its result line.
    auto r = vexaOnTerminal(dir, {"--no-progress", "a.txt"});
    ASSERT_EQ(r.status, 0) << r.err;
    // With a single source, level 2 prints the same line that level 3 prints for each file. No
    // summary follows.
    EXPECT_EQ(r.err, kErase + compressedLine("a.txt", a.size(), fa, "a.txt.vxa"));
    // An empty input: the form without a percentage.
    r = vexaOnTerminal(dir, {"--no-progress", "empty"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, kErase + compressedLine("empty", 0, fe, "empty.vxa"));
    // Several inputs: no per-file line at level 2, the summary instead.
    r = vexaOnTerminal(dir, {"--no-progress", "-f", "a.txt", "empty"});
    // Both outputs exist from the two runs above, hence -f.
    ASSERT_EQ(r.status, 0) << r.err;
    // Three erasing sequences in a row: one for each of the two sources, whose lines are not shown
    // at this level, and one that opens the summary. The empty source adds nothing to the input
    // total.
    EXPECT_EQ(r.err, kErase + kErase + compressedSummary(2, a.size(), fa + fe));

    // The originals go first because the next run has no -f. The run after it restores a.txt a
    // second time and therefore does use -f.
    unlink((dir / "a.txt").c_str());
    unlink((dir / "empty").c_str());
    r = vexaOnTerminal(dir, {"-d", "--no-progress", "a.txt.vxa"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, kErase + decompressedLine("a.txt.vxa", a.size()));
    r = vexaOnTerminal(dir, {"-d", "--no-progress", "-f", "a.txt.vxa", "empty.vxa"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, kErase + kErase + decompressedSummary(2, a.size()));
    // Only empty outputs: no decompression summary.
    r = vexaOnTerminal(dir, {"-d", "--no-progress", "-f", "empty.vxa", "empty.vxa", "-o", "e2"});
    // Both sources are empty frames, so the total is zero and the summary line is left out. Only
    // the two erasing sequences remain.
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, kErase + kErase);

    // Test mode reports like decompression.
    r = vexaOnTerminal(dir, {"-t", "--no-progress", "a.txt.vxa"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, kErase + decompressedLine("a.txt.vxa", a.size()));
}

TEST_F(ToolFiles, ResultLinesAtDisplayLevelThree) {
    const std::string a = put("a", textData(50000, 14));
    const std::string longName = "a_rather_long_file_name.text";
    const std::string b = put(longName, textData(70000, 15));
    const u64 fa = libraryFrame(a, 3, true).size(), fb = libraryFrame(b, 3, true).size();
    auto r = vexa(dir, {"-v", "--no-progress", "a", longName});
    ASSERT_EQ(r.status, 0) << r.err;
    // The second name has 28 characters, more than the 20 columns reserved for it, so its line
    // shows that names are neither cut nor padded there.
    EXPECT_EQ(r.err, kWelcome + kErase + compressedLine("a", a.size(), fa, "a.vxa") + kErase +
                         compressedLine(longName, b.size(), fb, longName + ".vxa") +
                         compressedSummary(2, a.size() + b.size(), fa + fb));

    r = vexa(dir, {"-d", "-f", "-v", "--no-progress", "a.vxa", longName + ".vxa"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, kWelcome + kErase + decompressedLine("a.vxa", a.size()) + kErase +
                         decompressedLine(longName + ".vxa", b.size()) +
                         decompressedSummary(2, a.size() + b.size()));

    // Test mode with several inputs reads them all and writes nothing.
    unlink((dir / "a").c_str());
    r = vexa(dir, {"-t", "-v", "--no-progress", "a.vxa", longName + ".vxa"});
    ASSERT_EQ(r.status, 0) << r.err;
    // Here the lines are searched for within the output, not compared as a whole; the exact
    // sequence for test mode is checked in TestingSeveralFilesGivesNoConcatenationWarning.
    EXPECT_NE(r.err.find(decompressedLine("a.vxa", a.size())), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(decompressedSummary(2, a.size() + b.size())), std::string::npos) << r.err;
    // The source was unlinked above, so its absence now shows that test mode restored nothing.
    EXPECT_FALSE(has("a"));
    EXPECT_FALSE(has("NUL"));
}

// ---------------------------------------------------------------------------
// Keeping, removing, overwriting

TEST_F(ToolFiles, KeepAndRemoveSources) {
    const std::string a = put("a", textData(9000, 16));
    auto r = vexa(dir, {"-k", "a"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(has("a"));
    // -f is needed because the run with -k has just written a.vxa.
    r = vexa(dir, {"--rm", "-f", "a"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_FALSE(has("a"));
    EXPECT_EQ(get("a.vxa"), libraryFrame(a, 3, true));
    r = vexa(dir, {"-d", "--rm", "--no-progress", "a.vxa"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_FALSE(has("a.vxa"));
    EXPECT_EQ(get("a"), a);
    // -k after --rm wins.
    r = vexa(dir, {"--rm", "-k", "a"});
    // No -f this time: the decompression with --rm above has taken a.vxa away, so the output name
    // is free again.
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(has("a"));
    // Standard input is never removed, whatever --rm says.
    r = vexa(dir, {"--rm", "-o", "s.vxa"}, a);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(get("s.vxa"), libraryFrame(a, 3, false));
    // A failed source is not removed.
    put("bad.vxa", "not a frame at all");
    r = vexa(dir, {"-d", "--rm", "--no-progress", "bad.vxa"});
    // The output is gone as well as the source being kept: after a failure the directory looks as
    // it did before the run.
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(has("bad.vxa"));
    EXPECT_FALSE(has("bad"));
}

TEST_F(ToolFiles, ExistingOutputsAndThePrompt) {
    const std::string a = put("a", textData(12000, 17));
    put("a.vxa", "old");

    // Display level 1: refused without a question.
    auto r = vexa(dir, {"a"}, "y\n");
    // A "y" is waiting on standard input, and it must have no effect, since at this level the tool
    // does not ask.
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "vexa: a.vxa already exists; not overwritten  \n");
    EXPECT_EQ(get("a.vxa"), "old");
    // -q -q: the refusal is still printed.
    r = vexa(dir, {"-qq", "a"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "vexa: a.vxa already exists; not overwritten  \n");

    // Above level 1 the question reads its answer from standard input.
    r = vexa(dir, {"-v", "--no-progress", "a"}, "n\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, kWelcome + "vexa: a.vxa already exists; overwrite (y/n) ? Not overwritten  \n");
    EXPECT_EQ(get("a.vxa"), "old");
    r = vexa(dir, {"-v", "--no-progress", "a"}, "");  // end of input is no
    // No answer at all counts as a refusal, so a run with its input closed can neither hang nor
    // overwrite anything.
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(get("a.vxa"), "old");
    r = vexa(dir, {"-v", "--no-progress", "a"}, "y\n");
    EXPECT_EQ(r.status, 0) << r.err;
    const u64 fa = libraryFrame(a, 3, true).size();
    // The question ends without a newline, so the erasing sequence of the result line follows
    // directly on the same line.
    EXPECT_EQ(r.err, kWelcome + "vexa: a.vxa already exists; overwrite (y/n) ? " + kErase +
                         compressedLine("a", a.size(), fa, "a.vxa"));
    EXPECT_EQ(get("a.vxa"), libraryFrame(a, 3, true));

    // When a source is standard input, the answer cannot come from it.
    put("s.vxa", "old");
    r = vexa(dir, {"-v", "--no-progress", "-o", "s.vxa"}, a);
    EXPECT_EQ(r.status, 1);
    // The data on standard input is the source itself. Taking an answer from it would swallow the
    // first bytes and could read them as consent, so the run stops without asking.
    EXPECT_EQ(r.err, kWelcome + "vexa: s.vxa already exists; stdin is an input - not proceeding.\n");
    EXPECT_EQ(get("s.vxa"), "old");

    // -f overwrites, even a read-only file.
    chmod((dir / "s.vxa").c_str(), 0444);
    r = vexa(dir, {"-f", "-o", "s.vxa"}, a);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(get("s.vxa"), libraryFrame(a, 3, false));

    // Decompression asks the same way.
    put("a", "old source");
    r = vexa(dir, {"-d", "--no-progress", "a.vxa"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "vexa: a already exists; not overwritten  \n");
    EXPECT_EQ(get("a"), "old source");
    r = vexa(dir, {"-d", "-v", "--no-progress", "a.vxa"}, "Y\n");
    // The capital letter is accepted like the small one.
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(get("a"), a);

    // An output that is its own input is refused.
    r = vexa(dir, {"a", "-o", "a"});
    EXPECT_EQ(r.status, 1);
    // The file exists too, but the message is the one about overwriting the input, so this check
    // comes before the ordinary question of overwriting.
    EXPECT_EQ(r.err, "vexa: Refusing to open an output file which will overwrite the input file \n");
    EXPECT_EQ(get("a"), a);
}

TEST_F(ToolFiles, ExcludeCompressedSkipsWithoutFailing) {
    const std::string a = put("a", textData(3000, 18));
    put("x.vxa", libraryFrame(a, 3, true));
    put("y.tvxa", "whatever");
    put("z.GZ", "upper case is not a match");
    const auto r = vexa(dir, {"--exclude-compressed", "x.vxa", "y.tvxa", "a", "z.GZ"});
    // Sources that are passed over do not count as failures, unlike those with an unknown suffix
    // in decompression. The choice goes by name alone: y.tvxa does not even hold a frame.
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_FALSE(has("x.vxa.vxa"));
    EXPECT_FALSE(has("y.tvxa.vxa"));
    EXPECT_EQ(get("a.vxa"), libraryFrame(a, 3, true));
    // Only the exact spelling of a suffix is matched, so this file is compressed like any other.
    EXPECT_TRUE(has("z.GZ.vxa"));
}

TEST_F(ToolFiles, DecompressionSuffixes) {
    const std::string data = textData(4000, 19);
    const std::string frame = libraryFrame(data, 3, true);
    put("p.vxa", frame);
    put("q.tvxa", frame);
    put("r.vexa", frame);
    put("s.vxa.bak", frame);
    put(".vxa", frame);
    const auto r = vexa(dir, {"-d", "--no-progress", "p.vxa", "s.vxa.bak", "q.tvxa", ".vxa", "r.vexa"});
    EXPECT_EQ(r.status, 1);
    const std::string tail =
        ": unknown suffix (.vxa/.tvxa expected). Can't derive the output file name. Specify it with -o "
        "dstFileName. Ignoring.\n";
    // Two sources are refused: s.vxa.bak because the suffix is not at the end, and .vxa because no
    // name would be left once it is removed. The others are still restored, and the messages
    // follow the order of the arguments.
    EXPECT_EQ(r.err, "vexa: s.vxa.bak" + tail + "vexa: .vxa" + tail);
    EXPECT_EQ(get("p"), data);
    // .tvxa is not just dropped but replaced by .tar, whereas .vxa and .vexa are simply removed.
    EXPECT_EQ(get("q.tar"), data);
    EXPECT_EQ(get("r"), data);
    EXPECT_FALSE(has("s.vxa"));
    EXPECT_FALSE(has("q"));
    // A suffix chosen with -o needs no rule.
    const auto o = vexa(dir, {"-d", "--no-progress", "s.vxa.bak", "-o", "s.out"});
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(get("s.out"), data);
}

TEST_F(ToolFiles, OutputsKeepPermissionsAndModificationTime) {
    const std::string a = put("a", textData(20000, 20));
    ASSERT_EQ(chmod((dir / "a").c_str(), 0640), 0);
    // The first element is the access time and the second the modification time. They differ, so
    // an output that received the wrong one of the two would be noticed.
    const timespec times[2] = {{1000000000, 0}, {978307200, 0}};  // 2001-01-01 as modification time
    ASSERT_EQ(utimensat(AT_FDCWD, (dir / "a").c_str(), times, 0), 0);
    auto r = vexa(dir, {"a"});
    ASSERT_EQ(r.status, 0) << r.err;
    struct stat st;
    ASSERT_EQ(stat((dir / "a.vxa").c_str(), &st), 0);
    // The mask keeps the permission bits and drops the file type that st_mode holds as well.
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(st.st_mtim.tv_sec, 978307200);

    // The compressed file now gets a mode and a time of its own, so the restored file shows that
    // they were taken from it and not from the first source.
    ASSERT_EQ(chmod((dir / "a.vxa").c_str(), 0600), 0);
    const timespec later[2] = {{1000000000, 0}, {1100000000, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, (dir / "a.vxa").c_str(), later, 0), 0);
    unlink((dir / "a").c_str());
    r = vexa(dir, {"-d", "--no-progress", "a.vxa"});
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(stat((dir / "a").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(st.st_mtim.tv_sec, 1100000000);

    // Outputs of standard input, and shared outputs, are made with the
    // ordinary mode and the current time.
    r = vexa(dir, {"-o", "s.vxa"}, a);
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(stat((dir / "s.vxa").c_str(), &st), 0);
    // Standard input has no time to copy, so the output carries the time of writing, which is
    // later than the fixed times set above.
    EXPECT_GT(st.st_mtim.tv_sec, 1100000000);
}

// ---------------------------------------------------------------------------
// Test mode

TEST_F(ToolFiles, TestModeVerifiesWithoutWriting) {
    const std::string a = textData(300000, 21);
    put("good.vxa", libraryFrame(a, 3, true));
    std::string bad = libraryFrame(a, 3, true);
    bad[bad.size() - 2] ^= 0x40;  // inside the checksum
    put("bad.vxa", bad);

    auto r = vexa(dir, {"-t", "--no-progress", "good.vxa"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, "");
    EXPECT_FALSE(has("good"));
    // The bad file stands between two good ones, so the failure is neither the first nor the last
    // result and still has to decide the exit status.
    r = vexa(dir, {"-t", "--no-progress", "good.vxa", "bad.vxa", "good.vxa"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("bad.vxa : Decoding error (36) : "), std::string::npos) << r.err;
    EXPECT_FALSE(has("bad"));
    // --no-check skips the checksum.
    r = vexa(dir, {"-t", "--no-check", "--no-progress", "bad.vxa"});
    // Only a checksum byte was altered and the blocks are intact, so with the check turned off the
    // file passes.
    EXPECT_EQ(r.status, 0) << r.err;
    // From standard input.
    r = vexa(dir, {"-t", "--no-progress"}, bad);
    EXPECT_EQ(r.status, 1);
}

// ---------------------------------------------------------------------------
// Failing outputs and inputs

TEST_F(ToolFiles, FullDevice) {
    // Writes to /dev/full fail with "No space left on device". These 300000 random bytes give an
    // output large enough to fail while blocks are being written, with status 25 or 70. The small
    // files of a later test fail only when the output is closed, with 29 or 72.
    const std::string data = put("r", randomData(300000, 22));
    put("r.vxa", libraryFrame(data, 3, true));
    const std::string full = "vexa: error 25 : Write error : No space left on device (cannot write compressed block) \n";

    auto r = vexa(dir, {"r", "-o", "/dev/full"});
    EXPECT_EQ(r.status, 25);
    EXPECT_EQ(r.err, full);

    // runTool has no way to send standard output to a given file, so these runs are started by
    // hand. The same object serves all three, with new arguments each time.
    SpawnOptions opt;
    opt.workDir = dir.path();
    opt.stdoutPath = "/dev/full";
    opt.args = {"-c", "r"};
    Child c = spawnTool(opt);
    r = finishTool(c);
    EXPECT_EQ(r.status, 25);
    EXPECT_EQ(r.err, full);

    opt.args = {"-dc", "--no-progress", "r.vxa"};
    c = spawnTool(opt);
    r = finishTool(c);
    EXPECT_EQ(r.status, 70);
    EXPECT_EQ(r.err, "vexa: error 70 : Write error : cannot write decoded block : No space left on device \n");

    opt.args = {"-d", "--no-progress", "--no-sparse", "r.vxa", "-o", "/dev/full"};
    c = spawnTool(opt);
    r = finishTool(c);
    EXPECT_EQ(r.status, 70);
    EXPECT_EQ(r.err, "vexa: error 70 : Write error : cannot write decoded block : No space left on device \n");
    // The cleanup after a failure removes partial outputs. It must leave a device alone, which
    // matters when the tests are run with the rights to delete it.
    EXPECT_TRUE(exists("/dev/full"));
}

TEST_F(ToolFiles, TruncatedAndCorruptedInputs) {
    const std::string data = textData(400000, 23);
    const std::string frame = libraryFrame(data, 3, true);
    // Half a frame: the start is valid, so the tool begins an output and then has to take it back.
    put("t.vxa", frame.substr(0, frame.size() / 2));
    std::string corrupt = frame;
    // Forty bytes from offset 40 on are changed and the first forty are left alone, so the file is
    // still recognised as a frame and fails only in decoding.
    for (size_t i = 40; i < 80; i++) corrupt[i] = (char)(corrupt[i] ^ 0x5A);
    put("c.vxa", corrupt);
    put("ok.vxa", frame);

    auto r = vexa(dir, {"-d", "--no-progress", "t.vxa", "c.vxa", "ok.vxa"});
    EXPECT_EQ(r.status, 1);
    // The two bad files come first in the arguments, so the good one proves that the run goes on
    // after a failure.
    EXPECT_NE(r.err.find("t.vxa : Read error (39) : premature end \n"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("c.vxa : Decoding error (36) : "), std::string::npos) << r.err;
    // The failed inputs' outputs are removed; the good one is written.
    EXPECT_FALSE(has("t"));
    EXPECT_FALSE(has("c"));
    EXPECT_EQ(get("ok"), data);

    // A frame followed by stray bytes fails and leaves no output.
    put("tail.vxa", frame + "xy");
    r = vexa(dir, {"-d", "--no-progress", "tail.vxa"});
    // The frame itself decodes fully before the stray bytes are met. The finished output is
    // removed all the same, since the source as a whole was not valid.
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "vexa: tail.vxa: unknown header \n");
    EXPECT_FALSE(has("tail"));

    // Every cut of a small frame fails cleanly.
    const std::string small = libraryFrame(textData(3000, 24), 3, true);
    // The cuts are 0, 11, 22 and so on, starting with an empty input and always stopping short of
    // the full length, so none of them is a complete frame.
    for (size_t cut = 0; cut < small.size(); cut += 11) {
        const auto t = vexa(dir, {"-t", "--no-progress"}, small.substr(0, cut));
        EXPECT_EQ(t.status, 1) << "cut at " << cut;
    }
}

// Sources larger than the tool's buffers, read from a file (read ahead)
// and from a pipe (read as far as the decoder asks): frames of several
// MiB, a skippable frame larger than a buffer, small frames decoded in one
// pass; the bytes back, and the same failures when cut or followed by
// stray bytes.
TEST_F(ToolFiles, LargeSourcesDecodeAlikeFromFilesAndPipes) {
    const std::string a = textData(9000000, 31), b = randomData(5000000, 32), c = textData(3000, 33);
    // A skippable frame is four magic bytes, the length of its content in four bytes with the
    // lowest first, and the content. The decoder has to pass over it without writing anything.
    std::string skippable = "\x50\x2A\x4D\x18";
    const u32 skipSize = 5000001;
    // 5000001 is 0x4C4B41, so the bytes added are 41 4B 4C 00.
    for (int k = 0; k < 4; k++) skippable += (char)(skipSize >> (8 * k));
    skippable += randomData(skipSize, 34);
    const std::string source = libraryFrame(a, 1, true) + skippable + libraryFrame(b, 1, false) +
                               libraryFrame(c, 3, true) + libraryFrame(c, 1, true);
    // The skippable frame leaves no trace here, and the frame for b is the one without a content
    // size. Both kinds of frame are thus met in the middle of a source.
    const std::string expected = a + b + c + c;
    struct Case {
        const char* what;
        std::string src;
        int status;
        std::string err;
    };
    // The last two frames hold 3000 bytes of text each, so cutting 7000 bytes off the end takes
    // both away and reaches into the frame for b.
    const Case cases[] = {
        {"whole", source, 0, ""},
        {"cut in the third frame", source.substr(0, source.size() - 7000), 1,
         "x.vxa : Read error (39) : premature end \n"},
        {"stray bytes", source + "xy", 1, "vexa: x.vxa: unknown header \n"},
    };
    for (const Case& cs : cases) {
        put("x.vxa", cs.src);
        const auto f = vexa(dir, {"-d", "-c", "-q", "x.vxa"});
        EXPECT_EQ(f.status, cs.status) << cs.what << ": " << f.err;
        if (cs.status == 0) {
            EXPECT_TRUE(f.out == expected) << cs.what;
            EXPECT_EQ(f.err, "") << cs.what;
        } else {
            EXPECT_NE(f.err.find(cs.err), std::string::npos) << cs.what << ": " << f.err;
        }
        // Through a pipe in test mode: the harness feeds standard input
        // while it waits, so a large standard output is kept out of it.
        auto p = vexa(dir, {"-t", "-q"}, cs.src);
        EXPECT_EQ(p.status, f.status) << cs.what << ": " << p.err;
        if (cs.status != 0) {
            std::string err = cs.err;
            // The same failure has to be reported in both ways of reading; only the name differs,
            // so the five characters of the file name are exchanged for the tool's mark for
            // standard input.
            err.replace(err.find("x.vxa"), 5, "/*stdin*\\");
            EXPECT_NE(p.err.find(err), std::string::npos) << cs.what << ": " << p.err;
        }
    }
}

TEST_F(ToolFiles, BadInputsAmongGoodOnesFailTheRunButNotTheOthers) {
    const std::string a = put("a", textData(6000, 25));
    const std::string b = put("b", textData(7000, 26));
    mkdir((dir / "d").c_str(), 0755);
    auto r = vexa(dir, {"a", "missing", "d", "b"});
    EXPECT_EQ(r.status, 1);
    // The whole of standard error is compared, so the good sources must have stayed silent and the
    // bad ones must be reported in the order of the arguments.
    EXPECT_EQ(r.err,
              "vexa: can't stat missing : No such file or directory -- ignored \n"
              "vexa: d is a directory -- ignored \n");
    EXPECT_EQ(get("a.vxa"), libraryFrame(a, 3, true));
    EXPECT_EQ(get("b.vxa"), libraryFrame(b, 3, true));
    EXPECT_FALSE(has("missing.vxa"));
    EXPECT_FALSE(has("d.vxa"));

    mkdir((dir / "e.vxa").c_str(), 0755);
    // a and b still exist, so -f is needed to restore over them. The directory is named like a
    // compressed file, which shows that it is refused for what it is and not for its suffix.
    r = vexa(dir, {"-d", "--no-progress", "-f", "a.vxa", "gone.vxa", "e.vxa", "b.vxa"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err,
              "vexa: can't stat gone.vxa : No such file or directory -- ignored \n"
              "vexa: e.vxa is a directory -- ignored \n");
    EXPECT_EQ(get("a"), a);
    EXPECT_EQ(get("b"), b);
    EXPECT_FALSE(has("gone"));
    EXPECT_FALSE(has("e"));

    // A source that is not a frame at all.
    put("text.vxa", "plain text, not compressed");
    put("empty.vxa", "");
    r = vexa(dir, {"-d", "--no-progress", "text.vxa", "empty.vxa"});
    EXPECT_EQ(r.status, 1);
    // The two sources fail for different reasons: one starts with bytes of no known format, the
    // other ends before there is anything to recognise.
    EXPECT_EQ(r.err, "vexa: text.vxa: unsupported format \nvexa: empty.vxa: unexpected end of file \n");
    EXPECT_FALSE(has("text"));
    EXPECT_FALSE(has("empty"));
}

// Long mode with every strategy, asked for or turned on by level 22 when the
// window reaches 2^27 (a source of unknown size); the optimal levels, an
// explicit strategy that overrides the level's, and target block sizes from
// the smallest accepted to a whole block.
TEST_F(ToolFiles, EveryStrategyAndLongModeRoundTrip) {
    const std::string big = put("big", textData(1 << 20, 27));
    const std::string small = put("small", textData(5000, 27));
    // Plain text used as a dictionary. The case that compresses with it has to name it again for
    // decoding through dArgs.
    put("dict", textData(5000, 28));
    struct Case {
        std::vector<std::string> args;
        std::string expected;            // what the output decodes to
        bool fromStdin = false;
        std::vector<std::string> dArgs;  // extra decompression arguments
    };
    const std::vector<Case> cases = {
        {{"--long", "-19", "-c", "big"}, big},
        {{"--long=24", "-16", "-c", "big"}, big},
        {{"--ultra", "-22", "-c"}, big, true},
        {{"--ultra", "-22", "--vexa=wlog=27", "-c", "big"}, big},
        {{"-19", "--vexa=wlog=27,strat=7", "-c", "big"}, big},
        {{"-17", "big", "small", "--long", "-c"}, big + small},
        {{"-19", "--long", "-D", "dict", "-c", "big"}, big, false, {"-D", "dict"}},
        {{"-4", "-c", "big"}, big},
        {{"-19", "--vexa=strategy=2", "-c", "big"}, big},
        {{"-19", "-c", "big"}, big},
        {{"--ultra", "-22", "-c", "big"}, big},
        {{"-16", "-c", "big"}, big},
        {{"-1", "--vexa=strategy=9", "-c", "big"}, big},
        {{"--target-compressed-block-size=64", "-c", "big"}, big},
        {{"-1", "--target-compressed-block-size=1000", "-c", "big"}, big},
        {{"--target-compressed-block-size=128KiB", "-c", "big"}, big},
    };
    for (const Case& c : cases) {
        std::string d;
        for (const auto& a : c.args) d += " " + a;
        SCOPED_TRACE(d);
        // The other cases name their sources and get an empty standard input. Where big comes
        // through the pipe its size is unknown to the tool, which is the condition for the case
        // with level 22.
        const auto r = vexa(dir, c.args, c.fromStdin ? big : "");
        ASSERT_EQ(r.status, 0) << r.err;
        std::vector<std::string> dArgs = {"-d", "-c"};
        dArgs.insert(dArgs.end(), c.dArgs.begin(), c.dArgs.end());
        // The frame goes back in on standard input. The exit status is not looked at, but a failed
        // run could not return the expected bytes.
        EXPECT_TRUE(vexa(dir, dArgs, r.out).out == c.expected);
    }
}

TEST_F(ToolFiles, ForeignOutputFormatsFailBeforeAnythingIsWritten) {
    put("a", textData(1000, 29));
    vexatest::ToolRun run;
    run.program = vexatest::toolPath();
    // The program is the same; only the name it is called by changes, and that makes it choose the
    // gzip format.
    run.argv0 = "gzip";
    run.args = {"a"};
    run.workDir = dir.path();
    run.unsetEnv = {"VEXA_CLEVEL", "VEXA_NBTHREADS"};
    const auto r = vexatest::runTool(run);
    EXPECT_EQ(r.status, 20);
    // The inner message is part of the text of error 20, which explains the repeated prefix and
    // the two line ends.
    EXPECT_EQ(r.err,
              "vexa: error 20 : vexa: a: file cannot be compressed as gzip (vexa compiled without "
              "VEXA_GZCOMPRESS) -- ignored \n \n");
    EXPECT_FALSE(has("a.gz"));
    EXPECT_TRUE(has("a"));
}

// ---------------------------------------------------------------------------
// The interrupt

// Starts the tool on a pipe and feeds it until `watched` has grown, so the
// tool is known to be writing it; then sends it `sig`.  The feed is `input`
// piece by piece, or without end a mix of random and text data.
vexatest::ToolResult interruptWhileWriting(const TempDir& dir, std::vector<std::string> args,
                                           const std::string& watched, int sig = SIGINT,
                                           const std::string& input = "") {
    SpawnOptions opt;
    opt.args = std::move(args);
    opt.workDir = dir.path();
    Child c = spawnTool(opt);
    EXPECT_GT(c.pid, 0);
    signal(SIGPIPE, SIG_IGN);
    // 32768 bytes a time, half of them random so that the output grows quickly. The 8192 rounds
    // allowed below add up to 268435456 bytes, the 256 MiB named there.
    const std::string piece = input.empty() ? randomData(16384, 30) + textData(16384, 30) : "";
    bool sent = false;
    for (size_t pos = 0, i = 0; i < 8192 && !sent; i++) {  // at most 256 MiB
        const char* data = piece.data();
        size_t size = piece.size();
        if (!input.empty()) {
            // If a finite input runs out before the output has grown, the loop ends with sent
            // still false and the test fails below.
            if (pos >= input.size()) break;
            data = input.data() + pos;
            size = std::min<size_t>(4096, input.size() - pos);
            pos += size;
        }
        // The pipe blocks while it is full, so the feeding keeps pace with the tool. A short or
        // failed write means that the tool is no longer reading.
        if (write(c.stdinFd, data, size) != (ssize_t)size) break;
        struct stat st;
        // The file must hold data, not merely exist. A signal sent earlier could arrive before the
        // tool had started on its output, and then there would be no partial file to speak of.
        if (stat((dir / watched).c_str(), &st) == 0 && st.st_size > 0) {
            kill(c.pid, sig);
            sent = true;
        }
    }
    EXPECT_TRUE(sent) << "the output never grew";
    // Standard input is kept open, so a tool that got no signal would wait for more data and
    // finishTool would wait for the tool. Killing it lets the test end with the failure recorded
    // above.
    if (!sent) kill(c.pid, SIGKILL);
    // Standard input stays open: the tool must end by the signal alone.
    const int in = c.stdinFd;
    // finishTool closes whatever descriptor it finds here when there is nothing to send, so the
    // open end is hidden from it and closed only after the tool has ended.
    c.stdinFd = -1;
    vexatest::ToolResult r = finishTool(c);
    close(in);
    return r;
}

TEST_F(ToolFiles, InterruptRemovesThePartialOutput) {
    const auto r = interruptWhileWriting(dir, {"-1", "-o", "partial.vxa"}, "partial.vxa");
    // Here the interrupt ends the run with an exit status of 2, unlike the 128 plus signal number
    // expected for SIGTERM and SIGHUP. The single newline moves on from any progress line.
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "\n");
    EXPECT_FALSE(has("partial.vxa"));
}

TEST_F(ToolFiles, TerminationAndHangUpRemoveThePartialOutputAndEndByTheirSignal) {
    for (int sig : {SIGTERM, SIGHUP}) {
        SCOPED_TRACE("signal " + std::to_string(sig));
        const auto r = interruptWhileWriting(dir, {"-1", "-o", "partial.vxa"}, "partial.vxa", sig);
        // 143 for SIGTERM and 129 for SIGHUP, in the form finishTool gives to a death by signal.
        EXPECT_EQ(r.status, 128 + sig);
        EXPECT_EQ(r.err, "\n");
        // Also a condition for the next round: a file left behind would already have a size, and
        // the signal would be sent before the tool had written anything.
        EXPECT_FALSE(has("partial.vxa"));
        // Decompression's output is guarded the same way.
        const auto d = interruptWhileWriting(dir, {"-d", "--no-progress", "-o", "restored"}, "restored", sig,
                                             libraryFrame(randomData(1 << 20, 40), 1, true));
        EXPECT_EQ(d.status, 128 + sig);
        EXPECT_FALSE(has("restored"));
    }
}

TEST_F(ToolFiles, InterruptLeavesASharedOutput) {
    put("b", textData(1000, 31));
    const auto r = interruptWhileWriting(dir, {"-1", "-", "b", "-o", "shared.vxa"}, "shared.vxa");
    // 128 plus 2 gives 130, not the exit status 2 of the single-output case. A shared output may
    // already hold complete frames of earlier sources, so it is left in place.
    EXPECT_EQ(r.status, 128 + SIGINT);
    EXPECT_TRUE(has("shared.vxa"));
}

// ---------------------------------------------------------------------------
// Commands with several inputs never destroy data

TEST_F(ToolFiles, SharedOutputThatIsOneOfTheSourcesIsRefused) {
    const std::string a = textData(5000, 41), b = textData(6000, 42);
    const std::string refusal = "vexa: Refusing to open an output file which will overwrite the input file \n";
    struct Case {
        std::vector<std::string> args;
        std::string stdinData;
        std::string err;
    };
    const std::vector<Case> cases = {
        {{"-f", "a.txt", "b.txt", "-o", "a.txt"}, "", refusal},
        {{"-f", "--rm", "a.txt", "b.txt", "-o", "a.txt"}, "", refusal},
        {{"-f", "--rm", "b.txt", "a.txt", "-o", "./a.txt"}, "", refusal},  // another spelling
        {{"-f", "b.txt", "link", "-o", "a.txt"}, "", refusal},             // a hard link
        // Refused before the question, which could only lose the source.
        {{"-v", "--no-progress", "a.txt", "b.txt", "-o", "a.txt"}, "y\n", kWelcome + refusal},
        {{"-df", "x.vxa", "a.vxa", "-o", "a.vxa"}, "", refusal},
        {{"-d", "-f", "--rm", "a.vxa", "x.vxa", "-o", "x.vxa"}, "", refusal},
    };
    for (const Case& c : cases) {
        std::string what;
        for (const auto& arg : c.args) what += arg + " ";
        SCOPED_TRACE(what);
        put("a.txt", a);
        put("b.txt", b);
        // The link left from the previous case has to go, because link() fails if the name already
        // exists.
        unlink((dir / "link").c_str());
        // A second name for the same file: comparing the path strings would not reveal it, so the
        // refusal has to rest on the identity of the file.
        ASSERT_EQ(link((dir / "a.txt").c_str(), (dir / "link").c_str()), 0);
        put("a.vxa", libraryFrame(a, 3, true));
        put("x.vxa", libraryFrame(b, 3, true));
        const auto r = vexa(dir, c.args, c.stdinData);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, c.err);
        // All four files are compared after each case, whether or not it names them. Even with -f
        // and --rm together the refusal must come before anything is opened for writing or
        // removed.
        EXPECT_EQ(get("a.txt"), a);
        EXPECT_EQ(get("b.txt"), b);
        EXPECT_EQ(get("a.vxa"), libraryFrame(a, 3, true));
        EXPECT_EQ(get("x.vxa"), libraryFrame(b, 3, true));
    }
}

TEST_F(ToolFiles, SourcesOfASharedOutputAreRemovedOnlyAfterItClosedWell) {
    // The outputs are so small that the full device is noticed only when the stream is closed. By
    // then each source has been processed without an error, which is just when an early removal
    // would lose data.
    const std::string p = textData(1000, 43), q = textData(1200, 44);
    const std::string pf = libraryFrame(p, 3, true), qf = libraryFrame(q, 3, true);
    struct Case {
        std::vector<std::string> args;
        std::string stdoutPath;  // "" = a pipe
        int status;
        std::string err;
    };
    const std::vector<Case> cases = {
        {{"-f", "--rm", "p", "q", "-o", "/dev/full"}, "", 29,
         "vexa: error 29 : Write error (No space left on device) : cannot properly close /dev/full \n"},
        {{"-c", "-f", "--rm", "p", "q"}, "/dev/full", 29,
         "vexa: error 29 : Write error (No space left on device) : cannot properly close /*stdout*\\ \n"},
        {{"-d", "-f", "--rm", "--no-progress", "p.vxa", "q.vxa", "-o", "/dev/full"}, "", 72,
         "vexa: error 72 : Write error : No space left on device : cannot properly close output file \n"},
        {{"-dc", "-f", "--rm", "--no-progress", "p.vxa", "q.vxa"}, "/dev/full", 72,
         "vexa: error 72 : Write error : No space left on device : cannot properly close output file \n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args.back());
        put("p", p);
        put("q", q);
        put("p.vxa", pf);
        put("q.vxa", qf);
        SpawnOptions opt;
        opt.args = c.args;
        opt.workDir = dir.path();
        opt.stdoutPath = c.stdoutPath;
        Child child = spawnTool(opt);
        const auto r = finishTool(child);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.err, c.err);
        // --rm was given in each case, yet both the originals and the compressed files must
        // survive, because the output they went into was not completed.
        EXPECT_EQ(get("p"), p);
        EXPECT_EQ(get("q"), q);
        EXPECT_EQ(get("p.vxa"), pf);
        EXPECT_EQ(get("q.vxa"), qf);
    }
    // A shared output that closes well: the sources go.
    auto r = vexa(dir, {"-f", "--rm", "p", "q", "-o", "all.vxa"});
    // The sources are still there from the last case of the loop. -f is what permits --rm together
    // with a shared output.
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(get("all.vxa"), pf + qf);
    EXPECT_FALSE(has("p"));
    EXPECT_FALSE(has("q"));
    r = vexa(dir, {"-d", "-f", "--rm", "--no-progress", "p.vxa", "q.vxa", "-o", "pq"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(get("pq"), p + q);
    EXPECT_FALSE(has("p.vxa"));
    EXPECT_FALSE(has("q.vxa"));
}

TEST_F(ToolFiles, FlatOutputDirectoryNeverWritesTwoSourcesIntoOneName) {
    mkdir((dir / "d1").c_str(), 0755);
    mkdir((dir / "d2").c_str(), 0755);
    mkdir((dir / "out").c_str(), 0755);
    const std::string x1 = put("d1/x", textData(3000, 45));
    const std::string x2 = put("d2/x", textData(4000, 46));
    const std::string y = put("d2/y", textData(500, 47));
    auto r = vexa(dir, {"-f", "--rm", "--output-dir-flat", "out", "d1/x", "d2/x", "d2/y"});
    EXPECT_EQ(r.status, 1);
    // The first source to claim a name keeps it. d2/x is refused even though -f is given, since -f
    // allows replacing an old file but not the result of the same run.
    EXPECT_EQ(r.err,
              "vexa: d2/x: out/x.vxa is also the output of d1/x; not overwritten \n"
              "WARNING: Two files have same filename: x\n");
    EXPECT_EQ(get("out/x.vxa"), libraryFrame(x1, 3, true));
    EXPECT_EQ(get("out/y.vxa"), libraryFrame(y, 3, true));
    EXPECT_FALSE(has("d1/x"));  // compressed, so removed
    EXPECT_EQ(get("d2/x"), x2);  // refused, so kept
    EXPECT_FALSE(has("d2/y"));

    put("d2/x.vxa", libraryFrame(x2, 3, true));
    // Both originals are compressed again under one name for the opposite direction. This time d2
    // is listed first, so the winner is decided by the order of the arguments and not by the name
    // of the directory.
    put("d1/x.vxa", libraryFrame(x1, 3, true));
    mkdir((dir / "back").c_str(), 0755);
    r = vexa(dir, {"-d", "-f", "--rm", "--no-progress", "--output-dir-flat", "back", "d2/x.vxa", "d1/x.vxa"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err,
              "vexa: d1/x.vxa: back/x is also the output of d2/x.vxa; not overwritten \n"
              "WARNING: Two files have same filename: x.vxa\n");
    EXPECT_EQ(get("back/x"), x2);
    EXPECT_FALSE(has("d2/x.vxa"));
    EXPECT_EQ(get("d1/x.vxa"), libraryFrame(x1, 3, true));
}

TEST_F(ToolFiles, SparseWritingNeverSeeksWhereTheZerosWouldBeLost) {
    // A long run of zeros in the middle could become a hole, and another at the very end, where
    // skipping without a final write would leave the file too short.
    const std::string data = "head" + std::string(300000, '\0') + "tail" + std::string(70000, '\0');
    put("z.vxa", libraryFrame(data, 3, true));
    // Appending to an existing file, as ">>" does.
    put("f", "earlier content\n");
    SpawnOptions opt;
    opt.args = {"-dc", "--sparse", "z.vxa"};
    opt.workDir = dir.path();
    opt.stdoutPath = dir / "f";
    // In append mode each write goes to the end of the file whatever the position, so seeking over
    // zeros would not leave a gap and the zeros would be missing from the result.
    opt.stdoutAppend = true;
    Child c = spawnTool(opt);
    auto r = finishTool(c);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(get("f"), "earlier content\n" + data);
    // A pipe cannot seek at all.
    r = vexa(dir, {"-dc", "--sparse", "z.vxa"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, data);
    // A file of its own still gets its holes and its full length.
    r = vexa(dir, {"-d", "--sparse", "z.vxa", "-o", "restored"});
    ASSERT_EQ(r.status, 0) << r.err;
    // Holes read back as zeros, so plain comparison covers both the content and the length,
    // including the 70000 zeros at the end.
    EXPECT_EQ(get("restored"), data);
}

TEST_F(ToolFiles, ASourceReplacedWhileItIsReadIsNotRemoved) {
    // 32 MiB keep the tool busy long enough for the test to see the output grow and to stop the
    // process before it is done.
    const std::string data = put("big", textData(32 << 20, 50));
    put("other", "a file that was never compressed");
    SpawnOptions opt;
    opt.args = {"-f", "--rm", "big"};
    opt.workDir = dir.path();
    Child c = spawnTool(opt);
    ASSERT_GT(c.pid, 0);
    close(c.stdinFd);
    c.stdinFd = -1;
    // Held still while its source is renamed over.
    bool stopped = false;
    // Polls without a pause so as to catch the moment early; the number of rounds is limited so
    // that a tool that writes nothing cannot hold the test for ever.
    for (int i = 0; i < 2000000 && !stopped; i++) {
        struct stat st;
        if (stat((dir / "big.vxa").c_str(), &st) == 0 && st.st_size > 0) {
            kill(c.pid, SIGSTOP);
            stopped = true;
        }
    }
    ASSERT_TRUE(stopped) << "the output never grew";
    int status = 0;
    // kill returns before the process has actually stopped. WUNTRACED makes waitpid report the
    // stop, and the check below tells it apart from a tool that had already finished.
    ASSERT_EQ(waitpid(c.pid, &status, WUNTRACED), c.pid);
    ASSERT_TRUE(WIFSTOPPED(status)) << "the run ended before its source could be replaced";
    // The rename puts another file under the name, while the tool goes on reading the old one
    // through its open descriptor. Removing by name at the end would now delete a file that was
    // never compressed.
    ASSERT_EQ(rename((dir / "other").c_str(), (dir / "big").c_str()), 0);
    kill(c.pid, SIGCONT);
    const auto r = finishTool(c);
    // Leaving the replaced file alone is reported but does not count as a failure, as the output
    // is complete. The last check below confirms that it holds the original data.
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "vexa: big: file was replaced during processing; not removed \n");
    EXPECT_EQ(get("big"), "a file that was never compressed");
    const auto d = vexa(dir, {"-dc", "big.vxa"});
    ASSERT_EQ(d.status, 0);
    EXPECT_TRUE(d.out == data);
}

TEST_F(ToolFiles, DecompressionProgressIsQuietBelowLevelTwoAndErasedBeforeMessages) {
    const std::string a = textData(300000, 51);
    const std::string frame = libraryFrame(a, 3, true);
    put("x.vxa", frame);
    // Standard error not a console (level 1), and -q: nothing at all.
    for (const auto& args : {std::vector<std::string>{"-q", "-d", "-f", "x.vxa"},
                             std::vector<std::string>{"-q", "-t", "x.vxa"}, std::vector<std::string>{"-t", "x.vxa"},
                             std::vector<std::string>{"-d", "-f", "x.vxa"}}) {
        SCOPED_TRACE(args[1]);
        const auto r = vexa(dir, args);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
    }
    // On a console, a message after the progress line starts on a clean line.
    std::string bad = frame;
    bad[bad.size() - 2] ^= 0x40;  // inside the checksum
    // A good frame followed by one with a damaged checksum: the first gives the tool a progress
    // line to show before the second fails.
    put("two.vxa", frame + bad);
    const auto t = vexaOnTerminal(dir, {"-t", "two.vxa"});
    EXPECT_EQ(t.status, 1);
    const size_t progress = t.err.find("\rtwo.vxa              : ");
    const size_t message = t.err.find(kErase + "two.vxa : Decoding error (36) : ");
    // The message must come directly after the erasing sequence, and the progress text must come
    // earlier. Without the erasing, the rest of the progress line would stay visible behind the
    // message.
    EXPECT_NE(progress, std::string::npos) << t.err;
    EXPECT_NE(message, std::string::npos) << t.err;
    EXPECT_LT(progress, message);
}

TEST_F(ToolFiles, ExcludeCompressedSummaryCountsOnlyCompressedFiles) {
    const std::string a = put("a", textData(3000, 52));
    put("x.vxa", libraryFrame(a, 3, true));
    put("y.tvxa", "whatever");
    const std::string z = put("z.GZ", textData(2000, 53));
    const auto r = vexa(dir, {"-v", "--no-progress", "--exclude-compressed", "x.vxa", "y.tvxa", "a", "z.GZ"});
    ASSERT_EQ(r.status, 0) << r.err;
    const u64 fa = libraryFrame(a, 3, true).size(), fz = libraryFrame(z, 3, true).size();
    // Four sources are named but the summary counts two, and the totals include only those. No
    // line mentions the ones passed over.
    EXPECT_EQ(r.err, kWelcome + kErase + compressedLine("a", a.size(), fa, "a.vxa") + kErase +
                         compressedLine("z.GZ", z.size(), fz, "z.GZ.vxa") +
                         compressedSummary(2, a.size() + z.size(), fa + fz));
}

TEST_F(ToolFiles, TestingSeveralFilesGivesNoConcatenationWarning) {
    put("a.vxa", libraryFrame(textData(1000, 54), 3, true));
    put("b.vxa", libraryFrame(textData(1000, 55), 3, true));
    const auto r = vexa(dir, {"-v", "--no-progress", "-t", "a.vxa", "b.vxa"});
    EXPECT_EQ(r.status, 0) << r.err;
    // Two sources with no separate outputs look much like a shared output, but nothing is written
    // in test mode, so the result lines follow the welcome line directly.
    EXPECT_EQ(r.err, kWelcome + kErase + decompressedLine("a.vxa", 1000) + kErase + decompressedLine("b.vxa", 1000) +
                         decompressedSummary(2, 2000));
}

}  // namespace
