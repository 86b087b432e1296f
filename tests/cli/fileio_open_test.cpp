// The file driver's file-system layer and resources: opening sources and
// destinations, the overwrite policy and its question, output-directory
// names, name collisions, compressed-name test, removal, permissions and
// times, the interrupt guard of a partial output, dictionary loading and the
// compression / decompression resources.
//
// Anything that reads standard input, ends the process or takes a signal
// runs in a forked child with its standard error captured.

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli/args.h"
#include "cli/fileio_open.h"
#include "cli/fileio_prefs.h"
#include "cli/fileio_runs.h"
#include "cli/util.h"
#include "support/frame_writer.h"
#include "vexa.h"

namespace {

using vexatest::Bytes;

// Owns a fresh directory for the life of one test. If mkdtemp fails the path stays empty, and the
// destructor then runs no shell command at all.
struct TempDir {
    std::string path;
    TempDir() {
        // mkdtemp replaces the X characters in place, so the template has to be a writable array
        // and not a string literal.
        char tmpl[] = "/tmp/vexa_fopen_XXXXXX";
        const char* p = mkdtemp(tmpl);
        if (p) path = p;
    }
    ~TempDir() {
        // Owner rights are restored first, because rm cannot empty a directory that its owner may
        // not write to or enter. Both steps sit in one shell command, and the complaints of chmod
        // are dropped.
        if (!path.empty()) std::system(("chmod -R u+rwx '" + path + "' 2>/dev/null; rm -rf '" + path + "'").c_str());
    }
    std::string operator/(const std::string& name) const { return path + "/" + name; }
};

// Leaves the file with exactly this content and mode. It asserts, which is why it returns void; in
// a caller the failure is recorded but the caller itself runs on.
void writeFile(const std::string& path, const std::string& content, mode_t mode = 0644) {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, mode);
    ASSERT_GE(fd, 0) << path;
    ASSERT_EQ(write(fd, content.data(), content.size()), (ssize_t)content.size());
    close(fd);
    // The mode given to open is cut by the umask and ignored for a file that already exists, so it
    // is set again here. Without this, a 0444 or 0400 file written over an old one would keep the
    // old mode.
    chmod(path.c_str(), mode);
}

std::string readFile(const std::string& path) {
    std::string s;
    FILE* f = fopen(path.c_str(), "rb");
    // The marker keeps a file that is absent apart from one that is empty, which gives an empty
    // string.
    if (!f) return "<missing>";
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
    fclose(f);
    return s;
}

bool exists(const std::string& path) {
    struct stat st;
    // lstat does not follow links, so a dangling symbolic link still counts as existing.
    return lstat(path.c_str(), &st) == 0;
}

mode_t modeOf(const std::string& path) {
    struct stat st;
    // A failed stat gives a value with bits above 07777 set, which can equal none of the modes the
    // tests expect.
    if (stat(path.c_str(), &st) != 0) return (mode_t)-1;
    // The mask keeps the set-id and sticky bits along with the nine permission bits, so a stray
    // 04000 would show in a comparison.
    return st.st_mode & 07777;
}

// How a child ended. Either exitCode or signal is filled in: a child that exits leaves signal at
// 0, and one that is killed leaves exitCode at -1.
struct ChildResult {
    int exitCode = -1;  // -1 when killed by a signal
    int signal = 0;
    std::string err;
};

// Runs fn in a forked child with standard input holding stdinText and
// standard error captured; the child ends with fn's result unless fn ends
// the process itself.
ChildResult runChild(const std::function<int()>& fn, const std::string& stdinText = "") {
    ChildResult r;
    // A directory of its own keeps the captured streams out of the directory that the test
    // examines. The parent removes it on return, after the error file has been read.
    TempDir io;
    std::string const inPath = io / "in", errPath = io / "err";
    writeFile(inPath, stdinText);
    // Whatever is still buffered at the fork would exist in both processes and could be written
    // twice, once into the child's captured output.
    fflush(stdout);
    fflush(stderr);
    pid_t const pid = fork();
    if (pid == 0) {
        int in = open(inPath.c_str(), O_RDONLY);
        int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        // The descriptors are replaced, not the C streams, so code that uses stdin and stderr and
        // code that uses 0 and 2 directly both see the files.
        dup2(in, 0);
        dup2(err, 2);
        close(in);
        close(err);
        int const rc = fn();
        fflush(stderr);
        // Leaves without running exit handlers or destructors. Returning instead would let the
        // child carry on with the parent's tests and delete directories the parent still needs.
        _exit(rc);
    }
    int status = 0;
    // The error file is read after this wait, so it holds all that the child wrote.
    waitpid(pid, &status, 0);
    if (WIFEXITED(status)) r.exitCode = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) r.signal = WTERMSIG(status);
    r.err = readFile(errPath);
    return r;
}

// Preferences as main leaves them before a run.
struct Prefs {
    FIO_Prefs* p;
    FIO_Ctx* ctx;
    Prefs() : p(FIO_createPrefs()), ctx(FIO_createCtx()) {
        // These calls go through the same setters that the tests use, so a test can override a
        // value after construction. The memory limit 1 << 27 is 134217728 bytes, or 128 MiB.
        FIO_setContentSize(p, 1);
        FIO_setUseRowMatchFinder(p, 0);
        FIO_setPatchFromMode(p, 0);
        FIO_setMemLimit(p, 1u << 27);
    }
    ~Prefs() {
        FIO_freePrefs(p);
        FIO_freeCtx(ctx);
    }
};

struct LevelGuard {
    int saved;
    explicit LevelGuard(int level) : saved(g_display_prefs.displayLevel) { FIO_setDisplayLevel(level); }
    ~LevelGuard() { FIO_setDisplayLevel(saved); }
};

// umask sets the new mask and returns the old one, so one call in the constructor does both jobs.
// Under 022 a requested 0666 gives 0644, while 0640 passes unchanged.
struct UmaskGuard {
    mode_t saved;
    explicit UmaskGuard(mode_t m) : saved(umask(m)) {}
    ~UmaskGuard() { umask(saved); }
};

// ---------------------------------------------------------------------------
// Sources

TEST(FileioOpenSrc, RegularFileAndStdinOpenEverythingElseIsRefused) {
    TempDir t;
    writeFile(t / "a.txt", "abc");
    mkdir((t / "dir").c_str(), 0755);
    // The child changes into this directory, so the relative name NUL would reach this file if it
    // were treated as an ordinary path.
    writeFile(t / "NUL", "a real file that the name NUL must never reach");
    Prefs prefs;

    // A refused source gives a null stream and one note on standard error; an opened one prints
    // nothing. The expected text is compared whole, including the space before the newline.
    struct Case {
        std::string name;
        bool opens;
        std::string err;
    } const cases[] = {
        {STDIN_MARK, true, ""},
        {t / "a.txt", true, ""},
        {t / "missing", false, "vexa: can't stat " + (t / "missing") + " : No such file or directory -- ignored \n"},
        {t / "dir", false, "vexa: " + (t / "dir") + " is not a regular file -- ignored \n"},
        {"/dev/null", false, "vexa: /dev/null is not a regular file -- ignored \n"},
        {NUL_MARK, false, "vexa: NUL is not a regular file -- ignored \n"},
    };
    for (const Case& c : cases) {
        ChildResult const r = runChild([&] {
            // Codes from 97 up mark a failed step inside the child, so they cannot be mistaken for
            // 1, opened, or 0, refused.
            if (chdir(t.path.c_str()) != 0) return 99;
            FIO_setDisplayLevel(2);
            FILE* f = FIO_openSrcFile(prefs.p, c.name.c_str());
            if (f == nullptr) return 0;
            // Standard input has to come back as the stdin stream itself. It is not read or closed
            // here.
            if (c.name == STDIN_MARK) return f == stdin ? 1 : 98;
            // Reading the first byte shows that the stream belongs to a.txt, whose content starts
            // with an a.
            int const ch = fgetc(f);
            fclose(f);
            return ch == 'a' ? 1 : 97;
        });
        EXPECT_EQ(r.exitCode, c.opens ? 1 : 0) << c.name;
        EXPECT_EQ(r.err, c.err) << c.name;
    }
}

// ---------------------------------------------------------------------------
// Destinations

TEST(FileioOpenDst, TestModeOpensNothingAndStdoutTurnsAutomaticSparseOff) {
    TempDir t;
    Prefs prefs;
    FIO_setTestMode(prefs.p, 1);
    // A null result is the normal answer in test mode and not an error, so a caller cannot take
    // null alone as a failure.
    EXPECT_EQ(FIO_openDstFile(prefs.ctx, prefs.p, "src", (t / "out").c_str(), 0666), nullptr);
    EXPECT_FALSE(exists(t / "out"));
    FIO_setTestMode(prefs.p, 0);

    EXPECT_EQ(prefs.p->sparseFileSupport, (unsigned)FIO_sparse_auto);
    // Opening standard output changes the preferences: an automatic sparse setting is stored as
    // off, and later opens with the same preferences see that value.
    EXPECT_EQ(FIO_openDstFile(prefs.ctx, prefs.p, "src", STDOUT_MARK, 0666), stdout);
    EXPECT_EQ(prefs.p->sparseFileSupport, (unsigned)FIO_sparse_off);

    // --sparse holds on a standard output that seeks, and is dropped on one
    // that appends (the skipped zeros would be lost) or cannot seek.
    struct Case {
        int flags;  // 0: a pipe
        unsigned expected;
    };
    const Case cases[] = {{O_WRONLY | O_CREAT | O_TRUNC, FIO_sparse_forced},
                          {O_WRONLY | O_CREAT | O_APPEND, FIO_sparse_off},
                          {0, FIO_sparse_off}};
    // Text already buffered for the real standard output must leave before descriptor 1 is
    // redirected, or it would end up in the test's file or pipe.
    fflush(stdout);
    // Keeps a second descriptor for the real standard output, used to put it back after each
    // redirected open.
    int const savedStdout = dup(STDOUT_FILENO);
    for (const Case& c : cases) {
        SCOPED_TRACE("flags " + std::to_string(c.flags));
        int fds[2] = {-1, -1};
        // A file fills only the write end and leaves fds[0] at -1, while a pipe fills both. The
        // closing loop therefore skips negative entries.
        if (c.flags != 0) {
            fds[1] = open((t / "stdout").c_str(), c.flags, 0644);
        } else {
            ASSERT_EQ(pipe(fds), 0);
        }
        ASSERT_GE(fds[1], 0);
        // The stdout stream keeps its identity while its descriptor changes underneath, so the
        // call is still expected to return stdout for a file, an appending file and a pipe.
        dup2(fds[1], STDOUT_FILENO);
        // Set again in each round, because an open may have turned it off. Without this the rows
        // would depend on their order.
        FIO_setSparseFileSupport(prefs.p, FIO_sparse_forced);
        FILE* const f = FIO_openDstFile(prefs.ctx, prefs.p, "src", STDOUT_MARK, 0666);
        // Standard output is restored before the expectations run, so a failure message goes to
        // the real output and not into the file or pipe.
        dup2(savedStdout, STDOUT_FILENO);
        for (int fd : fds)
            if (fd >= 0) close(fd);
        EXPECT_EQ(f, stdout);
        EXPECT_EQ(prefs.p->sparseFileSupport, c.expected);
    }
    close(savedStdout);
}

TEST(FileioOpenDst, NewFileGetsTheGivenModeAndNulIsASinkNotAFile) {
    TempDir t;
    Prefs prefs;
    UmaskGuard um(022);
    // 0640 has no bit in common with the umask 022, so the file must end up with exactly 0640. A
    // fixed default such as 0666 would show as 0644.
    FILE* f = FIO_openDstFile(prefs.ctx, prefs.p, "src", (t / "out").c_str(), 0640);
    ASSERT_NE(f, nullptr);
    fputs("data", f);
    fclose(f);
    EXPECT_EQ(readFile(t / "out"), "data");
    EXPECT_EQ(modeOf(t / "out"), (mode_t)0640);

    ChildResult const r = runChild([&] {
        if (chdir(t.path.c_str()) != 0) return 99;
        // The child stands in the temporary directory, so an open that took NUL for a path would
        // leave a file there, which the last check of the test would find.
        FILE* n = FIO_openDstFile(prefs.ctx, prefs.p, "src", NUL_MARK, 0666);
        if (n == nullptr) return 98;
        // Data must be accepted and the close must succeed, so a caller can write to the sink just
        // as it writes to a file.
        if (fputs("discarded", n) < 0 || fclose(n) != 0) return 97;
        FIO_addInterruptHandler(NUL_MARK);  // never guards a device
        return FIO_partialOutputName() == nullptr ? 0 : 96;
    });
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_FALSE(exists(t / "NUL"));
}

TEST(FileioOpenDst, RefusesToWriteOverItsOwnSource) {
    TempDir t;
    writeFile(t / "a", "source");
    // A hard link has a different name but the same inode, so comparing names alone would miss it.
    ASSERT_EQ(link((t / "a").c_str(), (t / "hard").c_str()), 0);
    Prefs prefs;
    FIO_setOverwrite(prefs.p, 1);  // even -f must not destroy the source
    std::string const refusal = "vexa: Refusing to open an output file which will overwrite the input file \n";
    // The first three destinations reach one existing file in different ways. In the last row
    // neither name exists, so a test by file identity has nothing to compare and the equality of
    // the names has to decide.
    struct Case {
        std::string src, dst;
    } const cases[] = {
        {t / "a", t / "a"},               // the very name
        {t / "a", t.path + "/./a"},       // another spelling
        {t / "a", t / "hard"},            // a hard link
        {"missing-src", "missing-src"},   // exact names need no file at all
    };
    for (const Case& c : cases) {
        ChildResult const r = runChild([&] {
            // The refusal is expected at level 2; the overwrite flag set above is inherited
            // through the fork.
            FIO_setDisplayLevel(2);
            return FIO_openDstFile(prefs.ctx, prefs.p, c.src.c_str(), c.dst.c_str(), 0666) == nullptr ? 0 : 1;
        });
        EXPECT_EQ(r.exitCode, 0) << c.dst;
        EXPECT_EQ(r.err, refusal) << c.dst;
    }
    // Read after all the rows, so damage done by any of the four attempts would show here.
    EXPECT_EQ(readFile(t / "a"), "source");
}

TEST(FileioOpenDst, ExistingOutputFollowsTheOverwritePolicy) {
    TempDir t;
    Prefs prefs;
    UmaskGuard um(022);
    std::string const out = t / "out.vxa";
    // Within this test the name hides the exists() helper. It is the part of the message that the
    // refusals and the questions have in common.
    std::string const exists = "vexa: " + out + " already exists; ";
    // At levels 0 and 1 the file is kept without a question, even with a y waiting on standard
    // input. From level 2 the answer decides, unless overwriting is forced or standard input is
    // itself a source.
    struct Case {
        const char* what;
        int level;
        unsigned overwrite;
        int hasStdinInput;
        std::string answer;
        mode_t oldMode;
        bool replaced;
        std::string err;
    } const cases[] = {
        {"level 1: told, not asked", 1, 0, 0, "y\n", 0644, false, exists + "not overwritten  \n"},
        {"level 0: still told", 0, 0, 0, "y\n", 0644, false, exists + "not overwritten  \n"},
        {"answer y", 2, 0, 0, "y\n", 0644, true, exists + "overwrite (y/n) ? "},
        {"answer Y", 2, 0, 0, "Yes\n", 0644, true, exists + "overwrite (y/n) ? "},
        {"answer n", 2, 0, 0, "n\n", 0644, false, exists + "overwrite (y/n) ? Not overwritten  \n"},
        {"no answer", 2, 0, 0, "", 0644, false, exists + "overwrite (y/n) ? Not overwritten  \n"},
        {"stdin is a source", 2, 0, 1, "y\n", 0644, false, exists + "stdin is an input - not proceeding.\n"},
        {"-f", 2, 1, 0, "", 0644, true, ""},
        {"-f on a read-only file", 2, 1, 0, "", 0444, true, ""},
        {"y on a read-only file", 3, 0, 0, "y\n", 0400, true, exists + "overwrite (y/n) ? "},
    };
    for (const Case& c : cases) {
        // Each row starts from the old content and its own mode, so no row depends on what the one
        // before it did.
        writeFile(out, "old content", c.oldMode);
        ChildResult const r = runChild(
            [&] {
                FIO_setDisplayLevel(c.level);
                FIO_setOverwrite(prefs.p, c.overwrite);
                FIO_setHasStdinInput(prefs.ctx, c.hasStdinInput);
                // 0640 differs from each old mode in the table. An output that was truncated in
                // place would keep its old mode, so the mode check tells replacing from reusing.
                FILE* f = FIO_openDstFile(prefs.ctx, prefs.p, "src", out.c_str(), 0640);
                if (f == nullptr) return 0;
                fputs("new", f);
                // A failed close gives 2, which matches neither expected value.
                return fclose(f) == 0 ? 1 : 2;
            },
            c.answer);
        EXPECT_EQ(r.exitCode, c.replaced ? 1 : 0) << c.what;
        EXPECT_EQ(r.err, c.err) << c.what;
        EXPECT_EQ(readFile(out), c.replaced ? "new" : "old content") << c.what;
        // A replaced file is created afresh, so it carries the new mode.
        EXPECT_EQ(modeOf(out), c.replaced ? (mode_t)0640 : c.oldMode) << c.what;
        // Gives the owner write permission back, since writeFile opens this same path for writing
        // in the next round and a read-only file could refuse it.
        chmod(out.c_str(), 0644);
    }
}

TEST(FileioOpenDst, CreationFailureIsReported) {
    TempDir t;
    Prefs prefs;
    // The parent directory does not exist, so creating the file fails with the system's own text
    // for a missing path.
    std::string const out = t / "nodir/out.vxa";
    ChildResult const r = runChild([&] {
        FIO_setDisplayLevel(1);
        // The source name is null here, so the call must cope with having no source to compare the
        // destination with.
        return FIO_openDstFile(prefs.ctx, prefs.p, nullptr, out.c_str(), 0666) == nullptr ? 0 : 1;
    });
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.err, "vexa: " + out + ": No such file or directory\n");
}

// ---------------------------------------------------------------------------
// Several sources into one output

TEST(FileioOpenDst, SingleOutputCheck) {
    std::string const toFile =
        "vexa: WARNING: all input files will be processed and concatenated into a single output file: all.vxa \n"
        "The concatenated output CANNOT regenerate the original directory tree. \n";
    std::string const toStdout =
        "vexa: WARNING: all input files will be processed and concatenated into stdout. \n"
        "The concatenated output CANNOT regenerate the original directory tree. \n";
    std::string const question = "This is a destructive operation. Proceed? (y/n): ";
    // A result of 1 tells the caller to stop and 0 to go on. Without source removal the check at
    // most warns; with it, level 2 needs a y, while levels 0 and 1 refuse without asking.
    struct Case {
        const char* what;
        int level;
        int removeSrc;
        const char* out;
        int hasStdout, hasStdin;
        std::string answer;
        int result;
        std::string err;
    } const cases[] = {
        {"quiet, keep sources", 1, 0, "all.vxa", 0, 0, "", 0, ""},
        {"level 1, --rm", 1, 1, "all.vxa", 0, 0, "", 1,
         "vexa: Aborting... not deleting files and processing into dst: all.vxa\n"},
        {"level 0, --rm", 0, 1, "all.vxa", 0, 0, "", 1, ""},
        {"warning only", 2, 0, "all.vxa", 0, 0, "", 0, toFile},
        {"warning for stdout", 2, 0, STDOUT_MARK, 1, 0, "", 0, toStdout},
        {"--rm to stdout", 2, 1, STDOUT_MARK, 1, 0, "y\n", 1,
         toStdout + "Aborting. Use -f if you really want to delete the files and output to stdout\n"},
        {"--rm accepted", 2, 1, "all.vxa", 0, 0, "y\n", 0, toFile + question},
        {"--rm declined", 2, 1, "all.vxa", 0, 0, "n\n", 1, toFile + question + "Aborting..."},
        {"--rm with stdin source", 2, 1, "all.vxa", 0, 1, "y\n", 1, toFile + "stdin is an input - not proceeding.\n"},
    };
    for (const Case& c : cases) {
        ChildResult const r = runChild(
            [&] {
                FIO_setDisplayLevel(c.level);
                // A context made inside the child starts fresh for each row. Two sources are
                // declared, which is the case the concatenation warning is about.
                FIO_Ctx* ctx = FIO_createCtx();
                FIO_setNbFilesTotal(ctx, 2);
                FIO_setHasStdoutOutput(ctx, c.hasStdout);
                FIO_setHasStdinInput(ctx, c.hasStdin);
                int const rc = FIO_checkSingleOutput(ctx, c.removeSrc, c.out);
                FIO_freeCtx(ctx);
                // The result becomes the child's exit status, so it is compared directly with the
                // result column.
                return rc;
            },
            c.answer);
        EXPECT_EQ(r.exitCode, c.result) << c.what;
        EXPECT_EQ(r.err, c.err) << c.what;
    }
}

// ---------------------------------------------------------------------------
// Names

TEST(FileioNames, OutputDirectoryNames) {
    // The directory part of the source is dropped, up to the last separator of either kind. For
    // d1/d2\f.txt the last one is the backslash, which leaves f.txt and gives o/f.txt.
    struct Case {
        const char* src;
        const char* dir;
        size_t suffixLen;
        const char* expected;
    } const cases[] = {
        {"a/b/c.txt", "out", 4, "out/c.txt"},
        {"c.txt", "out", 0, "out/c.txt"},
        {"c.txt", "out/", 0, "out/c.txt"},      // no doubled separator
        {"d1/d2\\f.txt", "o", 0, "o/f.txt"},     // both separators end a directory part
        {"d1\\d2/f.txt", "o", 0, "o/f.txt"},
        {"/abs/path/f", "/tmp/x", 5, "/tmp/x/f"},
        {"f.txt", "", 0, "f.txt"},               // empty directory: the current one, not the root
    };
    for (const Case& c : cases) {
        // The name comes back in memory that the caller must free. The suffix length only reserves
        // space and adds nothing to the text: with 4, the result is still out/c.txt.
        char* const name = FIO_createFilename_fromOutDir(c.src, c.dir, c.suffixLen);
        ASSERT_NE(name, nullptr);
        EXPECT_STREQ(name, c.expected) << c.src << " in " << c.dir;
        // Room is left for the suffix the caller appends.
        strcat(name, std::string(c.suffixLen, 'x').c_str());
        free(name);
    }
}

TEST(FileioNames, OutputNamesFollowTheSuffixRules) {
    struct CCase {
        const char* src;
        const char* dir;
        const char* suffix;
        const char* expected;
    } const ccases[] = {
        {"a.txt", nullptr, ".vxa", "a.txt.vxa"},
        {"d/a.txt", nullptr, ".vxa", "d/a.txt.vxa"},
        {"d/a.txt", "out", ".vxa", "out/a.txt.vxa"},
        {"a.vxa", nullptr, ".vxa", "a.vxa.vxa"},  // the rule never looks at the name
        {"a", nullptr, ".gz", "a.gz"},
    };
    // The suffix is appended to the whole name, so a.txt becomes a.txt.vxa and a.vxa becomes
    // a.vxa.vxa. The returned name is not freed here, unlike the one from
    // FIO_createFilename_fromOutDir.
    for (const CCase& c : ccases) EXPECT_STREQ(FIO_compressedFileName(c.src, c.dir, c.suffix), c.expected) << c.src;
    // The buffer grows for a long name.
    std::string const longName(5000, 'n');
    // The result has 5004 characters, the 5000 of the name and 4 for the suffix. It is copied into
    // a string at once, so that the comparison covers its full length.
    EXPECT_EQ(std::string(FIO_compressedFileName(longName.c_str(), nullptr, ".vxa")), longName + ".vxa");

    // The last suffix decides and case matters, so a.vxa.bak and a.VXA are refused. A .tvxa name
    // turns into .tar, and .vxa alone is refused because no name would remain before the suffix.
    struct DCase {
        const char* src;
        const char* dir;
        const char* expected;  // nullptr: refused
    } const dcases[] = {
        {"a.vxa", nullptr, "a"},
        {"a.tvxa", nullptr, "a.tar"},
        {"a.vexa", nullptr, "a"},
        {"d/x.txt.vxa", nullptr, "d/x.txt"},
        {"d/x.tvxa", "out", "out/x.tar"},
        {"d/x.vxa", "out/", "out/x"},
        {"a.vxa.bak", nullptr, nullptr},
        {".vxa", nullptr, nullptr},
        {"noext", nullptr, nullptr},
        {"a.VXA", nullptr, nullptr},
        {"a.zst", nullptr, nullptr},
    };
    for (const DCase& c : dcases) {
        ChildResult const r = runChild([&] {
            FIO_setDisplayLevel(1);
            const char* const name = FIO_decompressedFileName(c.src, c.dir);
            // For a refused name a null result is the success. Codes 1 and 2 tell an unexpected
            // name from a wrong or absent one.
            if (c.expected == nullptr) return name == nullptr ? 0 : 1;
            return name != nullptr && std::strcmp(name, c.expected) == 0 ? 0 : 2;
        });
        EXPECT_EQ(r.exitCode, 0) << c.src;
        EXPECT_EQ(r.err, c.expected ? std::string()
                                    : std::string("vexa: ") + c.src +
                                          ": unknown suffix (.vxa/.tvxa expected). Can't derive the output file "
                                          "name. Specify it with -o dstFileName. Ignoring.\n")
            << c.src;
    }
}

TEST(FileioNames, CollisionWarningsComeOncePerEqualNeighbour) {
    // Names are compared without their directories. The fourth row has the base names x, x, x and
    // y: two neighbouring pairs are equal, so two warnings come out and not three.
    struct Case {
        std::vector<const char*> names;
        std::string err;
    } const cases[] = {
        {{"d1/f.txt", "d2/g.txt"}, ""},
        {{"d1/f.txt", "d2/f.txt"}, "WARNING: Two files have same filename: f.txt\n"},
        {{"d1\\f.txt", "d2\\f.txt"}, "WARNING: Two files have same filename: f.txt\n"},
        {{"a/x", "b/x", "x", "y"}, "WARNING: Two files have same filename: x\nWARNING: Two files have same filename: x\n"},
        {{"only"}, ""},
    };
    for (const Case& c : cases) {
        ChildResult const r = runChild([&] {
            FIO_setDisplayLevel(0);  // printed whatever the level
            // The result is 0 with or without a collision, so a warning does not stop a run. The
            // call works on the child's copy of the array, so the parent's rows stay as written.
            return FIO_checkNameCollisions(const_cast<const char**>(c.names.data()), (unsigned)c.names.size());
        });
        EXPECT_EQ(r.exitCode, 0);
        EXPECT_EQ(r.err, c.err) << c.names[0];
    }
}

TEST(FileioNames, CompressedFileNames) {
    // The suffix starts at the last dot of the file part. In d.gz/file the dot belongs to the
    // directory, and in .gz it starts the name, so neither counts; .hidden.gz has a second dot and
    // does.
    struct Case {
        const char* name;
        int compressed;
    } const cases[] = {
        {"a.vxa", 1},      {"a.tvxa", 1},   {"a.gz", 1},      {"a.tgz", 1},      {"a.lzma", 1},
        {"a.xz", 1},       {"a.txz", 1},    {"a.lz4", 1},     {"a.tlz4", 1},     {".hidden.gz", 1},
        {"dir/x.vxa", 1},  {"archive.GZ", 0}, {"a.vexa", 0},  {"a.vxa.bak", 0},  {"noext", 0},
        {".gz", 0},        {"a.", 0},       {"d.gz/file", 0}, {"a.zst", 0},
    };
    for (const Case& c : cases) EXPECT_EQ(FIO_isCompressedFileName(c.name), c.compressed) << c.name;
}

// ---------------------------------------------------------------------------
// Removal

TEST(FileioRemove, RemovesRegularFilesOnly) {
    TempDir t;
    writeFile(t / "rw", "x", 0644);
    // On a POSIX system removing a file needs rights on its directory and not on the file, so the
    // 0444 mode must not stand in the way.
    writeFile(t / "ro", "x", 0444);
    mkdir((t / "dir").c_str(), 0755);
    writeFile(t / "NUL", "must survive");
    struct Case {
        std::string path;
        bool removed;
        std::string err;
    } const cases[] = {
        {t / "rw", true, ""},
        {t / "ro", true, ""},
        {t / "missing", false, "vexa: Failed to stat " + (t / "missing") + " while trying to remove it\n"},
        {t / "dir", false, "vexa: Refusing to remove non-regular file " + (t / "dir") + "\n"},
        {NUL_MARK, false, "vexa: Refusing to remove non-regular file NUL\n"},
    };
    for (const Case& c : cases) {
        ChildResult const r = runChild([&] {
            // From inside the directory the bare name NUL would reach the real file created above,
            // which has to survive.
            if (chdir(t.path.c_str()) != 0) return 99;
            FIO_setDisplayLevel(2);
            return FIO_removeFile(c.path.c_str());
        });
        // The status is 0 for refusals and for a missing file too. A caller learns from the
        // message, not from the result, that nothing was removed.
        EXPECT_EQ(r.exitCode, 0) << c.path;
        EXPECT_EQ(r.err, c.err) << c.path;
        if (c.removed) EXPECT_FALSE(exists(c.path)) << c.path;
    }
    EXPECT_TRUE(exists(t / "dir"));
    EXPECT_EQ(readFile(t / "NUL"), "must survive");

    // Messages are notes of level 2.
    ChildResult const quiet = runChild([&] {
        FIO_setDisplayLevel(1);
        return FIO_removeFile((t / "missing").c_str());
    });
    EXPECT_EQ(quiet.err, "");
}

// ---------------------------------------------------------------------------
// Permissions and times

TEST(FileioAttributes, OutputTakesTheSourcesModeAndModificationTime) {
    TempDir t;
    UmaskGuard um(022);
    writeFile(t / "src", "content", 0640);
    // utimensat takes the access time first and the modification time second. The odd nanosecond
    // value shows whether the copy keeps the full resolution or just whole seconds.
    struct timespec times[2] = {{1000000000, 0}, {1234567890, 123456789}};
    ASSERT_EQ(utimensat(AT_FDCWD, (t / "src").c_str(), times, 0), 0);

    FIO_SrcAttributes const a = FIO_getSrcAttributes((t / "src").c_str());
    EXPECT_EQ(a.isRegular, 1);
    EXPECT_EQ(a.mode, (mode_t)0640);

    Prefs prefs;
    std::string const dst = t / "src.vxa";
    // The permissions reach the output through the mode given at creation; the later transfer is
    // asked for the time.
    FILE* f = FIO_openDstFile(prefs.ctx, prefs.p, (t / "src").c_str(), dst.c_str(), a.mode);
    ASSERT_NE(f, nullptr);
    fputs("frame", f);
    // The close has to come before the time transfer. Buffered data is written at the close, and
    // that write would set the modification time to now again.
    fclose(f);
    EXPECT_EQ(FIO_transferTime(dst.c_str(), &a), 0);

    struct stat st;
    ASSERT_EQ(stat(dst.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, (mode_t)0640);
    EXPECT_EQ(st.st_mtim.tv_sec, 1234567890);
    EXPECT_EQ(st.st_mtim.tv_nsec, 123456789);
    EXPECT_GT(st.st_atim.tv_sec, 1000000000);  // access time is now

    // Set-id bits never reach an output.
    chmod((t / "src").c_str(), 04755);
    // 04755 without the set-user-id bit 04000 leaves 0755.
    EXPECT_EQ(FIO_getSrcAttributes((t / "src").c_str()).mode, (mode_t)0755);
}

TEST(FileioAttributes, StreamsAndNonRegularSourcesGiveDefaults) {
    TempDir t;
    mkdir((t / "dir").c_str(), 0700);
    // A stream, a directory, a missing path and a device all take the same fallback: not regular,
    // with mode 0666, which the umask then narrows when an output is created.
    for (std::string const name : {std::string(STDIN_MARK), t / "dir", t / "missing", std::string("/dev/null")}) {
        FIO_SrcAttributes const a = FIO_getSrcAttributes(name.c_str());
        EXPECT_EQ(a.isRegular, 0) << name;
        EXPECT_EQ(a.mode, (mode_t)0666) << name;
        // The destination does not exist, so a result of 0 shows that non-regular attributes make
        // the transfer do nothing.
        EXPECT_EQ(FIO_transferTime((t / "whatever").c_str(), &a), 0) << name;
    }
    // A regular source's time is not forced on standard output.
    writeFile(t / "src", "x");
    FIO_SrcAttributes const a = FIO_getSrcAttributes((t / "src").c_str());
    EXPECT_EQ(FIO_transferTime(STDOUT_MARK, &a), 0);
    // With regular attributes the transfer is really attempted, and a destination that is not
    // there gives -1.
    EXPECT_EQ(FIO_transferTime((t / "missing-dst").c_str(), &a), -1);
}

// ---------------------------------------------------------------------------
// Interrupt guard

TEST(FileioInterrupt, InterruptRemovesTheRegisteredOutputAndExitsWith2) {
    TempDir t;
    std::string const out = t / "a.vxa";
    Prefs prefs;
    ChildResult const r = runChild([&] {
        FIO_setDisplayLevel(0);  // the newline is printed whatever the level
        // The output is opened before it is registered. The order matters, because a name that is
        // not a regular file at that moment registers nothing.
        FILE* f = FIO_openDstFile(prefs.ctx, prefs.p, (t / "a").c_str(), out.c_str(), 0666);
        if (f == nullptr) return 99;
        FIO_addInterruptHandler(out.c_str());
        // The name is compared as text, and null is tested first because a null pointer cannot be
        // compared with a string.
        if (FIO_partialOutputName() == nullptr || out != FIO_partialOutputName()) return 98;
        fputs("partial", f);
        // Forces the bytes out to the file, so the interrupt meets an output with real partial
        // content.
        fflush(f);
        // The handler takes over here: it removes the registered file, prints a newline and ends
        // the process with status 2.
        raise(SIGINT);
        return 97;  // not reached
    });
    // Zero means that the child exited by itself. Killed by the signal, it would have no exit
    // status to compare.
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_EQ(r.err, "\n");
    EXPECT_FALSE(exists(out));
}

TEST(FileioInterrupt, NothingIsRemovedOnceClearedOrForStandardOutput) {
    TempDir t;
    std::string const out = t / "a.vxa";
    writeFile(out, "complete");
    ChildResult const cleared = runChild([&] {
        // The file is complete and registered for a moment, then released. An interrupt after that
        // must leave it alone.
        FIO_addInterruptHandler(out.c_str());
        FIO_clearInterruptHandler();
        if (FIO_partialOutputName() != nullptr) return 98;
        raise(SIGINT);  // back to the previous action: the child dies
        return 97;
    });
    EXPECT_EQ(cleared.signal, SIGINT);
    EXPECT_EQ(readFile(out), "complete");

    ChildResult const onStdout = runChild([&] {
        // Standard output installs no handler, so the interrupt keeps its default action and kills
        // the child without the newline that the handler would print.
        FIO_addInterruptHandler(STDOUT_MARK);
        if (FIO_partialOutputName() != nullptr) return 98;
        raise(SIGINT);
        return 97;
    });
    EXPECT_EQ(onStdout.signal, SIGINT);
    EXPECT_EQ(onStdout.err, "");

    // A name that is not a regular file registers nothing either.
    ChildResult const missing = runChild([&] {
        FIO_addInterruptHandler((t / "missing").c_str());
        return FIO_partialOutputName() == nullptr ? 0 : 1;
    });
    EXPECT_EQ(missing.exitCode, 0);
}

TEST(FileioInterrupt, FatalErrorRemovesTheRegisteredOutputButNotAFinishedOne) {
    TempDir t;
    std::string const partial = t / "partial.vxa", done = t / "done.vxa";
    writeFile(partial, "half");
    writeFile(done, "whole");
    // The return type is spelled out because the body has no return statement: the last call ends
    // the process. Without it the lambda would return void and could not be passed to runChild.
    ChildResult const r = runChild([&]() -> int {
        FIO_setDisplayLevel(1);
        // The finished file is registered and cleared first, then the partial one is registered.
        // The fatal error must act on the current registration and not on an earlier one.
        FIO_addInterruptHandler(done.c_str());
        FIO_clearInterruptHandler();
        FIO_addInterruptHandler(partial.c_str());
        FIO_fatalError(FIO_EXIT_WRITE_COMPRESSED, "Write error : %s (cannot write compressed block)", "No space left on device");
    });
    // The error constant is also the exit status, and the same 25 appears in the message.
    EXPECT_EQ(r.exitCode, 25);
    EXPECT_EQ(r.err, "vexa: error 25 : Write error : No space left on device (cannot write compressed block) \n");
    EXPECT_FALSE(exists(partial));
    EXPECT_EQ(readFile(done), "whole");
}

// ---------------------------------------------------------------------------
// Dictionary files and the patch-from memory rule

TEST(FileioDictionary, LoadsWholeFilesUpToTheLimit) {
    TempDir t;
    Prefs prefs;
    // A value that is not null, and is not used as an address. It shows that the call itself sets
    // the buffer to null when there is no dictionary name.
    void* buffer = reinterpret_cast<void*>(1);
    EXPECT_EQ(FIO_loadDictionaryFile(&buffer, nullptr, prefs.p), 0u);
    EXPECT_EQ(buffer, nullptr);

    writeFile(t / "small", "dictionary content");
    EXPECT_EQ(FIO_loadDictionaryFile(&buffer, (t / "small").c_str(), prefs.p), 18u);
    ASSERT_NE(buffer, nullptr);
    EXPECT_EQ(std::string(static_cast<char*>(buffer), 18), "dictionary content");
    // The loaded buffer belongs to the caller, who frees it before the variable is used for the
    // next file.
    free(buffer);

    writeFile(t / "empty", "");
    EXPECT_EQ(FIO_loadDictionaryFile(&buffer, (t / "empty").c_str(), prefs.p), 0u);
    EXPECT_NE(buffer, nullptr);  // named and loaded, even if empty
    free(buffer);

    writeFile(t / "max", "");
    // truncate extends the empty file to the limit without writing its content. The limit itself,
    // 33554432 bytes, is still accepted.
    ASSERT_EQ(truncate((t / "max").c_str(), FIO_DICT_SIZE_MAX), 0);
    EXPECT_EQ(FIO_loadDictionaryFile(&buffer, (t / "max").c_str(), prefs.p), (size_t)FIO_DICT_SIZE_MAX);
    free(buffer);
}

TEST(FileioDictionary, FailuresAreFatalWithTheirCodes) {
    TempDir t;
    writeFile(t / "over", "");
    // One byte above the limit is the smallest size that must be refused.
    ASSERT_EQ(truncate((t / "over").c_str(), FIO_DICT_SIZE_MAX + 1), 0);
    writeFile(t / "thousand", std::string(1000, 'd'));
    writeFile(t / "thousand1", std::string(1001, 'd'));
    mkdir((t / "dir").c_str(), 0755);
    struct Case {
        std::string name;
        int patchFrom;
        int code;
        std::string message;
    } const cases[] = {
        {t / "over", 0, 34, "Dictionary file " + (t / "over") + " is too large (> 33554432 bytes)"},
        {t / "thousand", 1, 0, ""},  // in patch-from mode the limit is memLimit
        {t / "thousand1", 1, 34, "Dictionary file " + (t / "thousand1") + " is too large (> 1000 bytes)"},
        {t / "missing", 0, 31, "Stat failed on dictionary file " + (t / "missing") + ": No such file or directory"},
        {t / "dir", 0, 32, "Dictionary " + (t / "dir") + " must be a regular file."},
        {NUL_MARK, 0, 32, "Dictionary NUL must be a regular file."},
    };
    for (const Case& c : cases) {
        ChildResult const r = runChild([&] {
            FIO_setDisplayLevel(2);
            Prefs prefs;
            FIO_setPatchFromMode(prefs.p, c.patchFrom);
            // Set for all rows, but it counts only in patch-from mode: there 1000 bytes pass and
            // 1001 fail. The oversized file in normal mode is still measured against 33554432
            // bytes.
            FIO_setMemLimit(prefs.p, 1000);
            void* buffer = nullptr;
            size_t const size = FIO_loadDictionaryFile(&buffer, c.name.c_str(), prefs.p);
            free(buffer);
            // Reached just when loading succeeds. A row that expects a fatal error but gets here
            // returns 90, or 0 for a size of 1000, and so misses its code.
            return size == 1000 ? 0 : 90;
        });
        EXPECT_EQ(r.exitCode, c.code) << c.name;
        EXPECT_EQ(r.err, c.code ? "vexa: error " + std::to_string(c.code) + " : " + c.message + " \n" : "") << c.name;
    }
}

TEST(FileioDictionary, PatchFromMemoryRule) {
    u64 const unknown = UTIL_FILESIZE_UNKNOWN;
    // This is 2 to the power 31, which still fits an unsigned 32-bit limit, so the boundary row
    // can expect the exact value.
    u64 const twoGiB = 2147483648ull;
    // The new limit is the largest of the old limit, the reference size and the source size: 1024,
    // 5000000 and 100 give 5000000. An unknown size on either side stops the run with the
    // stream-size message instead of the 2 GB one.
    struct Case {
        u32 memLimit;
        u64 dictSize, srcSize;
        int code;
        u32 expected;
        std::string message;
    } const cases[] = {
        {1u << 27, 1000, 0, 0, 1u << 27, ""},         // the previous limit can win
        {1024, 5000000, 100, 0, 5000000, ""},        // the reference
        {1024, 100, 7000000, 0, 7000000, ""},        // the source
        {0, twoGiB, 0, 0, (u32)twoGiB, ""},          // exactly 2 GiB passes
        {0, 10, twoGiB + 1, 42, 0, "Can't handle files larger than 2 GB\n"},
        {0, 10, unknown, 42, 0, "Using --patch-from with stdin requires --stream-size"},
        {0, unknown, 0, 42, 0, "Using --patch-from with stdin requires --stream-size"},
    };
    for (const Case& c : cases) {
        ChildResult const r = runChild([&] {
            FIO_setDisplayLevel(2);
            Prefs prefs;
            FIO_setMemLimit(prefs.p, c.memLimit);
            FIO_adjustMemLimitForPatchFrom(prefs.p, c.dictSize, c.srcSize);
            // The adjusted limit is stored in the preferences, where the later set-up reads it.
            // The failing rows end inside the call before this line.
            return prefs.p->memLimit == c.expected ? 0 : 90;
        });
        EXPECT_EQ(r.exitCode, c.code) << c.dictSize << " " << c.srcSize;
        EXPECT_EQ(r.err, c.code ? "vexa: error 42 : " + c.message + " \n" : "");
    }
}

// ---------------------------------------------------------------------------
// Resources

// Compresses content with the resources' context in two calls (so the size
// stays undeclared unless pledged) and returns the frame.
Bytes compressWith(const FIO_CResources& ress, const Bytes& content) {
    Bytes frame;
    VEXA_InBuff in = {content.data(), content.size(), 0};
    VEXA_Directive directive = VEXA_directive_continue;
    for (;;) {
        // The resources' output buffer is used again in each round, so the bytes produced are
        // copied into the frame before the next call overwrites them.
        VEXA_OutBuff out = {ress.dstBuffer, ress.dstBufferSize, 0};
        size_t const r = VEXA_compressStream2(ress.cctx, &out, &in, directive);
        EXPECT_FALSE(VEXA_isError(r)) << VEXA_errorMessage(r);
        if (VEXA_isError(r)) return {};
        const uint8_t* p = static_cast<const uint8_t*>(ress.dstBuffer);
        frame.insert(frame.end(), p, p + out.pos);
        // A result of 0 counts as finished just with the end directive; anything else means that
        // bytes are still waiting and the loop must call again.
        if (directive == VEXA_directive_end && r == 0) break;
        // The frame is closed only after all input has been taken in. Until then the loop goes on
        // with the continue directive.
        if (in.pos == in.size) directive = VEXA_directive_end;
    }
    return frame;
}

// Decodes one frame with the resources' context; false on a decoding error.
bool decompressWith(const FIO_DResources& ress, const Bytes& frame, Bytes* content) {
    // Drops what an earlier frame, perhaps a failed one, left behind. The dictionary stays in
    // place, as the test that decodes one frame twice relies on.
    VEXA_DCtx_resetSession(ress.dctx);
    VEXA_InBuff in = {frame.data(), frame.size(), 0};
    content->clear();
    for (;;) {
        VEXA_OutBuff out = {ress.dstBuffer, ress.dstBufferSize, 0};
        size_t const r = VEXA_decompressStream(ress.dctx, &out, &in);
        if (VEXA_isError(r)) return false;
        const uint8_t* p = static_cast<const uint8_t*>(ress.dstBuffer);
        content->insert(content->end(), p, p + out.pos);
        // Zero marks the end of the frame. Bytes after it are not looked at.
        if (r == 0) return true;
        // With the input used up and nothing produced, no further call can make progress: the
        // frame is cut short. Without this test the loop would not end.
        if (in.pos == in.size && out.pos == 0) return false;
    }
}

VEXA_FrameHeader headerOf(const Bytes& frame) {
    VEXA_FrameHeader h;
    // Zeroed so that the fields have defined values even when parsing fails, since the expectation
    // below records the failure and goes on.
    memset(&h, 0, sizeof(h));
    EXPECT_EQ(VEXA_parseFrameHeader(&h, frame.data(), frame.size(), VEXA_format_magic), 0u);
    return h;
}

TEST(FileioResources, CompressionResourcesCarryThePreferencesToFrames) {
    Prefs prefs;
    Bytes const content = vexatest::randomBytes(300000, 7, 16);
    // A zero means that the parameter was not given on the command line, so the set-up is free to
    // choose it.
    VEXA_CompressionParameters const none = {0, 0, 0, 0, 0, 0, 0};

    FIO_CResources ress = FIO_createCResources(prefs.p, nullptr, UTIL_FILESIZE_UNKNOWN, 3, none);
    ASSERT_NE(ress.cctx, nullptr);
    EXPECT_NE(ress.srcBuffer, nullptr);
    EXPECT_EQ(ress.srcBufferSize, 131072u);
    EXPECT_EQ(ress.dstBufferSize, 131591u);
    EXPECT_EQ(ress.dictBuffer, nullptr);
    EXPECT_EQ(ress.dictFileName, nullptr);
    EXPECT_EQ(ress.srcFile, nullptr);
    EXPECT_EQ(ress.dstFile, nullptr);
    Bytes const frame = compressWith(ress, content);
    VEXA_FrameHeader const h = headerOf(frame);
    EXPECT_EQ(h.checksumFlag, 1u);
    // Kept for the comparison with the adaptive run: it shows that the window of 1 << 23 comes
    // from adaptive mode and not from the level's own choice.
    uint64_t const defaultWindow = h.windowSize;

    FIO_DResources dress = FIO_createDResources(prefs.p, nullptr);
    ASSERT_NE(dress.dctx, nullptr);
    EXPECT_EQ(dress.srcBufferSize, 131075u);
    EXPECT_EQ(dress.dstBufferSize, 131072u);
    EXPECT_EQ(dress.srcBufferLoaded, 0u);
    Bytes back;
    EXPECT_TRUE(decompressWith(dress, frame, &back));
    EXPECT_EQ(back, content);
    FIO_freeDResources(dress);
    FIO_freeCResources(&ress);

    // No checksum, and --adapt without a window log gets window log 23.
    FIO_setChecksumFlag(prefs.p, 0);
    prefs.p->adaptiveMode = 1;  // the setter would want workers
    ress = FIO_createCResources(prefs.p, nullptr, UTIL_FILESIZE_UNKNOWN, 3, none);
    VEXA_FrameHeader const h2 = headerOf(compressWith(ress, content));
    EXPECT_EQ(h2.checksumFlag, 0u);
    EXPECT_EQ(h2.windowSize, 1ull << 23);
    EXPECT_NE(defaultWindow, 1ull << 23);
    FIO_freeCResources(&ress);

    // A window log from the command line stays.
    VEXA_CompressionParameters wlog19 = none;
    wlog19.windowLog = 19;
    // Adaptive mode is still on from the step before, so this also shows that a given window log
    // wins over the adaptive one. The header then reports 1 << 19, or 524288 bytes.
    ress = FIO_createCResources(prefs.p, nullptr, UTIL_FILESIZE_UNKNOWN, 3, wlog19);
    EXPECT_EQ(headerOf(compressWith(ress, content)).windowSize, 1ull << 19);
    FIO_freeCResources(&ress);
}

// A reference larger than the chain table reaches turns long mode on, with
// one note unless --long asked for it already.
TEST(FileioResources, PatchFromBeyondTheChainTableTurnsLongModeOn) {
    TempDir t;
    writeFile(t / "dict", "some dictionary content");
    std::string const dict = t / "dict";
    // The dictionary has the same 23 bytes in each row, so it is the declared source size that
    // makes the difference: 1048576 turns long mode on, 4000 does not.
    struct Case {
        const char* what;
        u64 srcSize;
        int ldmFlag, level;
        int ldmAfter;
        std::string err;
    } const cases[] = {
        {"large source", 1 << 20, 0, 2, 1, "long mode automatically triggered\n"},
        {"silent at level 0", 1 << 20, 0, 0, 1, ""},
        {"--long given", 1 << 20, 1, 2, 1, ""},
        {"within the chain table", 4000, 0, 2, 0, ""},
    };
    for (const Case& c : cases) {
        ChildResult const r = runChild([&] {
            FIO_setDisplayLevel(c.level);
            Prefs prefs;
            FIO_setPatchFromMode(prefs.p, 1);
            FIO_setLdmFlag(prefs.p, c.ldmFlag);
            VEXA_CompressionParameters params = {0, 0, 0, 0, 0, 0, 0};
            FIO_CResources ress = FIO_createCResources(prefs.p, dict.c_str(), c.srcSize, 3, params);
            FIO_freeCResources(&ress);
            // The set-up stores its decision in the preferences, which outlive the resources, so
            // the flag can still be read after they are freed.
            return prefs.p->ldmFlag;
        });
        EXPECT_EQ(r.exitCode, c.ldmAfter) << c.what;
        EXPECT_EQ(r.err, c.err) << c.what;
    }
}

TEST(FileioResources, CompressionResourceFailuresAreFatal) {
    TempDir t;
    writeFile(t / "dict", "some dictionary content");
    std::string const dict = t / "dict";
    // The rows stop at different steps of the set-up, and each step has its own code: 11 for a
    // rejected parameter, 42 for the patch-from size rule, 31 for a dictionary that cannot be
    // examined.
    struct Case {
        const char* what;
        int patchFrom;
        const char* dictName;
        u64 srcSize;
        unsigned windowLog;
        int level;
        int code;
        std::string err;
    } const cases[] = {
        {"parameter out of bound", 0, nullptr, 1000, 5, 1, 11, "vexa: error 11 : Parameter is out of bound \n"},
        {"--patch-from from stdin", 1, dict.c_str(), UTIL_FILESIZE_UNKNOWN, 0, 1, 42,
         "vexa: error 42 : Using --patch-from with stdin requires --stream-size \n"},
        {"missing dictionary", 0, "/nonexistent/dict", 1000, 0, 1, 31,
         "vexa: error 31 : Stat failed on dictionary file /nonexistent/dict: No such file or directory \n"},
    };
    for (const Case& c : cases) {
        ChildResult const r = runChild([&] {
            FIO_setDisplayLevel(c.level);
            Prefs prefs;
            FIO_setPatchFromMode(prefs.p, c.patchFrom);
            VEXA_CompressionParameters params = {c.windowLog, 0, 0, 0, 0, 0, 0};
            FIO_CResources ress = FIO_createCResources(prefs.p, c.dictName, c.srcSize, 3, params);
            FIO_freeCResources(&ress);
            // Reached just if the set-up wrongly succeeds, and 0 then matches none of the expected
            // codes.
            return 0;
        });
        EXPECT_EQ(r.exitCode, c.code) << c.what;
        EXPECT_EQ(r.err, c.err) << c.what;
    }

    // At level 5 the failing call is named, with the location of the check;
    // the window log comes before the worker count in the fixed order.
    ChildResult const verbose = runChild([&] {
        FIO_setDisplayLevel(5);
        Prefs prefs;
        VEXA_CompressionParameters params = {5, 0, 0, 0, 0, 0, 0};
        // The result is not kept because the call is expected to end the process.
        FIO_createCResources(prefs.p, nullptr, 1000, 3, params);
        return 0;
    });
    EXPECT_EQ(verbose.exitCode, 11);
    // The worker note would be printed at this level, so its absence shows that the window log was
    // rejected before the worker count was reached.
    EXPECT_EQ(verbose.err.find("set nb workers"), std::string::npos) << verbose.err;
    // A find result of 0 means that the output begins with this text. The number after it changes
    // with each edit of the source file, so the text before it and the text after it are matched
    // separately.
    EXPECT_EQ(verbose.err.find("VEXA_CCtx_setParameter(ress.cctx, VEXA_c_windowLog, (int)comprParams.windowLog) \n"
                               "vexa: Error defined at cli/fileio_open.cpp, line "),
              0u)
        << verbose.err;
    EXPECT_NE(verbose.err.find(" : \nerror 11 : Parameter is out of bound \n"), std::string::npos) << verbose.err;
}

TEST(FileioResources, SetUpNotes) {
    // Each note has its own threshold: the function name shows at 6, the worker count at 5 and the
    // overlap at 3, while level 2 is silent. An overlap that is not set gives no note even where
    // the level would allow it.
    struct Case {
        int level;
        int overlapLog;
        std::string err;
    } const cases[] = {
        {6, 6, "FIO_createCResources \nset nb workers = 1 \nset overlapLog = 6 \n"},
        {5, FIO_PARAM_UNSET, "set nb workers = 1 \n"},
        {3, 6, "set overlapLog = 6 \n"},
        {2, 6, ""},
    };
    for (const Case& c : cases) {
        ChildResult const r = runChild([&] {
            FIO_setDisplayLevel(c.level);
            Prefs prefs;
            prefs.p->overlapLog = c.overlapLog;
            VEXA_CompressionParameters params = {0, 0, 0, 0, 0, 0, 0};
            FIO_CResources ress = FIO_createCResources(prefs.p, nullptr, 1000, 3, params);
            FIO_freeCResources(&ress);
            return 0;
        });
        EXPECT_EQ(r.exitCode, 0);
        EXPECT_EQ(r.err, c.err) << c.level;
    }
}

TEST(FileioResources, DecompressionVerifiesChecksumsUnlessTurnedOff) {
    Bytes const content = vexatest::toBytes("checksummed content, checksummed content");
    vexatest::FrameHeaderLayout layout;
    layout.checksum = true;
    vexatest::FrameBuilder good(layout), bad(layout);
    good.raw(content, true);
    bad.raw(content, true);
    Bytes const goodFrame = good.finish();
    // Flipping the lowest bit of the right checksum leaves the content decodable, so checksum
    // verification is the one thing that can reject this frame.
    Bytes const badFrame = bad.finish(vexatest::checksumOf(content) ^ 1);

    // Any value other than 0 turns verification on. The good frame must decode under each setting,
    // so that a refusal of the bad one can be put down to its checksum.
    for (int checksumFlag : {0, 1, 2}) {
        Prefs prefs;
        FIO_setChecksumFlag(prefs.p, checksumFlag);
        FIO_DResources ress = FIO_createDResources(prefs.p, nullptr);
        Bytes back;
        EXPECT_TRUE(decompressWith(ress, goodFrame, &back)) << checksumFlag;
        EXPECT_EQ(back, content);
        // The damaged frame is accepted exactly when the flag is 0. It goes through the context
        // that has just decoded the good one.
        EXPECT_EQ(decompressWith(ress, badFrame, &back), checksumFlag == 0) << checksumFlag;
        FIO_freeDResources(ress);
    }
}

TEST(FileioResources, DecompressionUsesTheDictionaryFile) {
    TempDir t;
    Bytes const dictContent = vexatest::toBytes("a dictionary of words that the frame refers back into");
    vexatest::Dictionary const dict = vexatest::Dictionary::raw(dictContent);
    writeFile(t / "dict", std::string(dict.bytes.begin(), dict.bytes.end()));

    // One sequence copies 10 bytes from 21 bytes back, which lies inside the dictionary.
    vexatest::FrameHeaderLayout layout;
    layout.checksum = true;
    vexatest::FrameBuilder builder(layout, &dict);
    vexatest::CompressedBlock block;
    block.literals = vexatest::toBytes("xy");
    // The two literals xy come first, so a distance of 23 reaches 23 - 2 = 21 bytes before the
    // frame. In the 53-byte text that is index 32, and the ten bytes copied are "rame refer".
    block.seqs = {{2, vexatest::dist(23), 10}};
    builder.compressed(block, true);
    // Stops here if the hand-built block is not valid, since a decoding failure further down would
    // then say nothing about the dictionary.
    ASSERT_TRUE(builder.valid());
    Bytes const frame = builder.finish();

    Prefs prefs;
    FIO_DResources withDict = FIO_createDResources(prefs.p, (t / "dict").c_str());
    Bytes back;
    EXPECT_TRUE(decompressWith(withDict, frame, &back));
    EXPECT_EQ(back, builder.content());
    // Every frame of the run uses it.
    EXPECT_TRUE(decompressWith(withDict, frame, &back));
    EXPECT_EQ(back, builder.content());
    FIO_freeDResources(withDict);

    FIO_DResources without = FIO_createDResources(prefs.p, nullptr);
    // Without the dictionary the copy points to before the first byte of the frame, so decoding
    // must fail instead of producing other content.
    EXPECT_FALSE(decompressWith(without, frame, &back));
    FIO_freeDResources(without);
}

TEST(FileioResources, DecompressionResourceFailuresAreFatal) {
    TempDir t;
    // The dictionary magic number with entropy tables that cannot be read.
    writeFile(t / "broken", std::string("\x37\xA4\x30\xEC\x01\x00\x00\x00\xff\xff\xff\xff\xff\xff", 14));
    writeFile(t / "over", "");
    ASSERT_EQ(truncate((t / "over").c_str(), FIO_DICT_SIZE_MAX + 1), 0);
    // At 5000 bytes the reference is larger than the limit of 1024 in its row, so it can load only
    // if the limit is raised first.
    writeFile(t / "ref", std::string(5000, 'r'));
    // The missing reference shows the order of the steps: its size is unknown, so the patch-from
    // rule stops the run with 42 before loading could report 31. The same missing file without
    // patch-from is a loading error.
    struct Case {
        const char* what;
        u32 memLimit;
        int patchFrom;
        std::string dict;
        int code;
        std::string err;
    } const cases[] = {
        {"--memory below 1 KiB", 1000, 0, "", 11, "vexa: error 11 : Parameter is out of bound \n"},
        {"damaged dictionary", 1u << 27, 0, t / "broken", 11,
         "vexa: error 11 : Allocation error : not enough memory \n"},
        {"dictionary above 32 MiB", 1u << 27, 0, t / "over", 34,
         "vexa: error 34 : Dictionary file " + (t / "over") + " is too large (> 33554432 bytes) \n"},
        // patch-from raises the limit to the reference, so it loads.
        {"patch-from reference", 1024, 1, t / "ref", 0, ""},
        {"patch-from reference missing", 1024, 1, t / "missing", 42,
         "vexa: error 42 : Using --patch-from with stdin requires --stream-size \n"},
    };
    for (const Case& c : cases) {
        ChildResult const r = runChild([&] {
            FIO_setDisplayLevel(2);
            Prefs prefs;
            FIO_setMemLimit(prefs.p, c.memLimit);
            FIO_setPatchFromMode(prefs.p, c.patchFrom);
            // An empty name in the table stands for no dictionary at all and is passed as null.
            FIO_DResources ress = FIO_createDResources(prefs.p, c.dict.empty() ? nullptr : c.dict.c_str());
            // The limit must become exactly 5000, the size of the reference, and not simply large
            // enough. The check applies to the patch-from rows; the others end inside the set-up.
            int const rc = (c.patchFrom && prefs.p->memLimit != 5000) ? 90 : 0;
            FIO_freeDResources(ress);
            return rc;
        });
        EXPECT_EQ(r.exitCode, c.code) << c.what;
        EXPECT_EQ(r.err, c.err) << c.what;
    }
}

}  // namespace
