// Unit tests of the tool's utilities: name tables, list files, directory
// walks, sizes, console test, core counts, the y/n prompt and assertions.
#include "cli/util.h"
#include "cli/timefn.h"

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

// Copies the names out, so the result stays usable after the table is freed. Only the first
// tableSize entries are read, and none of them may be null, since a std::string cannot be built
// from a null pointer.
std::vector<std::string> namesOf(const FileNamesTable* t) {
    std::vector<std::string> v;
    for (size_t i = 0; i < t->tableSize; i++) v.push_back(t->fileNames[i]);
    return v;
}

// Runs fn in a child process with `stdinData` on its standard input (a pipe)
// and its standard error captured.  fn's result is the exit status unless fn
// ends the process itself.
struct ChildResult {
    // Stays -1 when the pipes or the fork failed and no child ran, a value that no exit code or
    // signal can produce.
    int status = -1;  // exit code, or 128 + signal
    std::string err;
};

// Exit code of a child that could not give up root's rights.
constexpr int kNoUnprivilegedUser = 77;

ChildResult runInChild(const std::function<int()>& fn, const std::string& stdinData = "",
                       bool unprivileged = false) {
    int inPipe[2], errPipe[2];
    ChildResult r;
    if (pipe(inPipe) != 0 || pipe(errPipe) != 0) {
        ADD_FAILURE() << "pipe failed";
        return r;
    }
    // Buffered output is copied by fork. Without these flushes, a child that ends through exit
    // would print the parent's pending text a second time, and pending standard error text would
    // land in the captured string.
    fflush(stdout);
    fflush(stderr);
    const pid_t pid = fork();
    if (pid < 0) {
        ADD_FAILURE() << "fork failed";
        return r;
    }
    if (pid == 0) {
        // The pipe ends take the places of descriptors 0 and 2, then the originals are closed. The
        // child must not keep inPipe[1] open: while it holds a write end, its own standard input
        // would never reach end of file.
        dup2(inPipe[0], 0);
        dup2(errPipe[1], 2);
        close(inPipe[0]);
        close(inPipe[1]);
        close(errPipe[0]);
        close(errPipe[1]);
        // The stdin stream state is inherited from the parent. If the parent had already met end
        // of file, a leftover flag could make reads fail before they look at the pipe.
        clearerr(stdin);
        // Permission checks bind only ordinary users: as root, become "nobody".
        if (unprivileged && geteuid() == 0 &&
            (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0))
            _exit(kNoUnprivilegedUser);
        const int rc = fn();
        // _exit does not flush stdio, so captured text is pushed out by hand. _exit is used so
        // that the child does not run the test program's exit handlers or flush its copies of
        // other streams.
        fflush(stderr);
        _exit(rc);
    }
    close(inPipe[0]);
    // The parent has to drop its own write end, or the read loop below would wait forever for an
    // end of file after the child is gone.
    close(errPipe[1]);
    size_t done = 0;
    // write may accept only part of the data, so the loop continues from where it stopped. The
    // whole input is sent before reading starts, so inputs should stay small enough to fit in the
    // pipe.
    while (done < stdinData.size()) {
        const ssize_t n = write(inPipe[1], stdinData.data() + done, stdinData.size() - done);
        if (n <= 0) break;
        done += (size_t)n;
    }
    // Closing the write end is what gives the child end of file after the data, or at once when
    // stdinData is empty.
    close(inPipe[1]);
    char chunk[4096];
    ssize_t n;
    while ((n = read(errPipe[0], chunk, sizeof chunk)) > 0) r.err.append(chunk, (size_t)n);
    // Standard error was drained to its end before waiting. Waiting first could hang: a child that
    // fills the pipe blocks until somebody reads it.
    close(errPipe[0]);
    int wstatus = 0;
    waitpid(pid, &wstatus, 0);
    // Keeps crashes apart from ordinary failures: a child killed by signal 11 gives 139, which
    // does not match the small exit codes the tests expect.
    r.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
    return r;
}

// Fixture shared through aliases by the file list, directory walk and size tests, which gives each
// group its own suite name. It provides a fresh directory and silences the utilities; a test that
// checks messages raises the level itself, inside a child process, so the change never reaches the
// parent.
class TempDir : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the X characters in place, so this must be a writable array and not a
        // pointer to a literal. The directory is created with mode 0700.
        char tmpl[] = "/tmp/vexa-util-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        savedLevel_ = g_utilDisplayLevel;
        g_utilDisplayLevel = 0;
    }
    void TearDown() override {
        g_utilDisplayLevel = savedLevel_;
        // Permissions must come back before the removal, since a directory with mode 0 cannot be
        // listed or emptied by an ordinary user.
        for (const std::string& p : locked_) chmod(p.c_str(), 0700);
        std::error_code ec;
        // The overload with an error code does not throw, so a failed cleanup does not turn a
        // passing test into a failing one.
        std::filesystem::remove_all(dir_, ec);
    }
    std::string path(const std::string& rel) const { return dir_ + "/" + rel; }
    void writeFile(const std::string& rel, const std::string& content) {
        FILE* f = fopen(path(rel).c_str(), "wb");
        // A failed ASSERT leaves only this helper, not the calling test, which goes on with the
        // failure recorded.
        ASSERT_NE(f, nullptr) << rel;
        ASSERT_EQ(fwrite(content.data(), 1, content.size(), f), content.size());
        ASSERT_EQ(fclose(f), 0);
    }
    void makeDir(const std::string& rel) { ASSERT_EQ(mkdir(path(rel).c_str(), 0700), 0) << rel; }
    void makeLink(const std::string& target, const std::string& rel) {
        ASSERT_EQ(symlink(target.c_str(), path(rel).c_str()), 0) << rel;
    }
    // Makes a directory unreadable; it gets its permissions back at the end.
    void lock(const std::string& rel) {
        ASSERT_EQ(chmod(path(rel).c_str(), 0), 0);
        locked_.push_back(path(rel));
    }
    // A table holding the given names, owned elsewhere (like the command line).
    static FileNamesTable* tableOf(const std::vector<std::string>& names) {
        FileNamesTable* t = UTIL_allocateFileNamesTable(names.size());
        for (const std::string& n : names) t->fileNames[t->tableSize++] = n.c_str();
        return t;
    }

    std::string dir_;
    std::vector<std::string> locked_;
    int savedLevel_ = 0;
};

// ---------------------------------------------------------------------------
// Name tables

TEST(UtilNamesTable, AllocateAppendAssemble) {
    FileNamesTable* t = UTIL_allocateFileNamesTable(3);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->tableSize, 0u);
    EXPECT_EQ(t->tableCapacity, 3u);
    // A null buf marks a table that does not own the text of its names.
    EXPECT_EQ(t->buf, nullptr);
    const char* argvLike[] = {"one", "two", "three"};
    for (const char* n : argvLike) t->fileNames[t->tableSize++] = n;
    EXPECT_EQ(namesOf(t), (std::vector<std::string>{"one", "two", "three"}));
    UTIL_freeFileNamesTable(t);  // must not free the names themselves

    // A table of capacity 0 (no argument at all) is still a table.
    FileNamesTable* empty = UTIL_allocateFileNamesTable(0);
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(empty->tableSize, 0u);
    UTIL_freeFileNamesTable(empty);
    // Freeing a null table must be accepted and do nothing.
    UTIL_freeFileNamesTable(nullptr);

    char* buf = (char*)malloc(8);
    // The literal has 7 written characters and its own closing zero, 8 bytes in all. The second
    // name starts at offset 3, just after "ab" and its zero.
    memcpy(buf, "ab\0cde\0", 8);
    const char** names = (const char**)malloc(2 * sizeof(*names));
    names[0] = buf;
    names[1] = buf + 3;
    // Assembling adopts the two allocations instead of copying them, which the pointer comparisons
    // below confirm. Both must come from malloc, because the table frees them.
    FileNamesTable* a = UTIL_assembleFileNamesTable(names, buf, 2, 2);
    EXPECT_EQ(a->fileNames, names);
    EXPECT_EQ(a->buf, buf);
    EXPECT_EQ(namesOf(a), (std::vector<std::string>{"ab", "cde"}));
    UTIL_freeFileNamesTable(a);  // owns both; ASan reports a leak otherwise
}

// The merge takes over both input tables: they are not freed here, and a leak checker would notice
// if the merge left them. The empty name in the middle has to survive as an entry of its own.
TEST(UtilNamesTable, MergeCopiesInOrderAndFreesBoth) {
    std::string n1 = "first", n2 = "", n3 = "second/file";
    FileNamesTable* t1 = UTIL_allocateFileNamesTable(4);
    t1->fileNames[t1->tableSize++] = n1.c_str();
    t1->fileNames[t1->tableSize++] = n2.c_str();
    FileNamesTable* t2 = UTIL_allocateFileNamesTable(1);
    t2->fileNames[t2->tableSize++] = n3.c_str();

    FileNamesTable* m = UTIL_mergeFileNamesTables(t1, t2);
    // The merged names are copies: changing the originals changes nothing.
    n1[0] = 'X';
    n3[0] = 'X';
    EXPECT_EQ(namesOf(m), (std::vector<std::string>{"first", "", "second/file"}));
    // The capacity is the number of names, 2 + 1, and not the sum of the input capacities, 4 + 1.
    EXPECT_EQ(m->tableCapacity, 3u);
    for (size_t i = 0; i < m->tableSize; i++) {
        // Each name lies at or after the start of the block owned by the merged table, which fits
        // copies and not pointers into the old strings.
        EXPECT_GE(m->fileNames[i], m->buf);
    }

    // Merging again concatenates: earlier names first.
    FileNamesTable* t3 = UTIL_allocateFileNamesTable(2);
    const char* more[] = {"third", "fourth"};
    for (const char* n : more) t3->fileNames[t3->tableSize++] = n;
    // m is consumed here and must not be used or freed afterwards; only m2 is left to release.
    FileNamesTable* m2 = UTIL_mergeFileNamesTables(m, t3);
    EXPECT_EQ(namesOf(m2), (std::vector<std::string>{"first", "", "second/file", "third", "fourth"}));
    UTIL_freeFileNamesTable(m2);
}

TEST(UtilNamesTable, MergeEdgeCases) {
    // Two empty tables.
    FileNamesTable* m = UTIL_mergeFileNamesTables(UTIL_allocateFileNamesTable(0), UTIL_allocateFileNamesTable(2));
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->tableSize, 0u);
    UTIL_freeFileNamesTable(m);

    // A table counts up to its first missing name.
    FileNamesTable* t1 = UTIL_allocateFileNamesTable(3);
    t1->fileNames[0] = "a";
    // The null entry ends the first table early even though tableSize says 3: "never" is dropped,
    // and "b" from the second table directly follows "a".
    t1->fileNames[1] = nullptr;
    t1->fileNames[2] = "never";
    t1->tableSize = 3;
    FileNamesTable* t2 = UTIL_allocateFileNamesTable(1);
    t2->fileNames[t2->tableSize++] = "b";
    m = UTIL_mergeFileNamesTables(t1, t2);
    EXPECT_EQ(namesOf(m), (std::vector<std::string>{"a", "b"}));
    UTIL_freeFileNamesTable(m);
}

TEST(UtilNamesTable, CompareStringsSortsByteWise) {
    const char* names[] = {"b", "B", "a/x", "a", "ab", "\xc3\xa9"};
    // qsort passes the addresses of the array elements, so the comparison function receives
    // pointers to char pointers. The expected order needs unsigned bytes: 0xC3 sorts last, where a
    // signed comparison would put it first. "a" comes before "a/x", and '/' (0x2F) comes before
    // 'b' (0x62).
    qsort(names, 6, sizeof(names[0]), UTIL_compareStrings);
    std::vector<std::string> got(names, names + 6);
    EXPECT_EQ(got, (std::vector<std::string>{"B", "a", "a/x", "ab", "b", "\xc3\xa9"}));
}

// ---------------------------------------------------------------------------
// --filelist

using UtilFileList = TempDir;

TEST_F(UtilFileList, LinesBecomeNames) {
    struct Case {
        const char* what;
        std::string content;
        // False means the call must return null, which is not the same as a table with one empty
        // name: an empty file gives null, a file holding a single line end gives {""}.
        bool expectTable;
        std::vector<std::string> names;
    };
    const Case cases[] = {
        {"two lines", "a\nb\n", true, {"a", "b"}},
        {"last line without end", "a\nlast", true, {"a", "last"}},
        {"only a line end", "\n", true, {""}},
        {"empty lines kept", "a\n\n\nb\n", true, {"a", "", "", "b"}},
        {"CRLF loses CR", "dir/a.txt\r\nb c\r\n", true, {"dir/a.txt", "b c"}},
        {"lone CR kept", "a\rb\nc\r", true, {"a\rb", "c\r"}},
        {"CRLF only", "\r\n", true, {""}},
        {"empty file", "", false, {}},
        {"leading zero byte ends reading", std::string("\0x\n", 3), false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The file is opened for writing with truncation, so each case replaces the list of the
        // one before. The length comes from the string object, which lets the zero byte case reach
        // the disk whole.
        writeFile("list.txt", c.content);
        FileNamesTable* t = UTIL_createFileNamesTableFromFile(path("list.txt").c_str());
        if (!c.expectTable) {
            EXPECT_EQ(t, nullptr);
            continue;
        }
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(namesOf(t), c.names);
        // The capacity matches the number of lines exactly, with no spare slot.
        EXPECT_EQ(t->tableCapacity, c.names.size());
        EXPECT_NE(t->buf, nullptr);
        UTIL_freeFileNamesTable(t);
    }
}

TEST_F(UtilFileList, MissingDirectoryAndUnreadable) {
    EXPECT_EQ(UTIL_createFileNamesTableFromFile(path("missing").c_str()), nullptr);
    makeDir("adir");
    EXPECT_EQ(UTIL_createFileNamesTableFromFile(path("adir").c_str()), nullptr);
    EXPECT_EQ(UTIL_createFileNamesTableFromFile("/dev/null"), nullptr);  // not a regular file

    writeFile("locked.txt", "a\n");
    ASSERT_EQ(chmod(path("locked.txt").c_str(), 0), 0);
    // mkdtemp left the directory closed to other users. Without this, the child would be stopped
    // at the directory and the mode of the file itself would not be tested.
    ASSERT_EQ(chmod(dir_.c_str(), 0755), 0);  // reachable by the unprivileged child
    const std::string p = path("locked.txt");
    ChildResult r = runInChild(
        [&] {
            g_utilDisplayLevel = 1;
            // 3 stands for "a table came back", so an unexpected success is told apart from the
            // skip code and from the expected 0.
            return UTIL_createFileNamesTableFromFile(p.c_str()) == nullptr ? 0 : 3;
        },
        "", true);
    if (r.status == kNoUnprivilegedUser) GTEST_SKIP() << "root, and cannot run as an ordinary user";
    EXPECT_EQ(r.status, 0);
    // The message carries the function name and the system's error text, but not the file name.
    // strerror is called here so that the wording follows the platform.
    EXPECT_EQ(r.err, "vexa:util:readLinesFromFile: " + std::string(strerror(EACCES)) + "\n");
}

TEST_F(UtilFileList, FiftyMebibyteLimit) {
    // 16-byte lines filling exactly 50 MiB.
    const std::string line = "0123456789abcde\n";
    const size_t nbLines = UTIL_FILELIST_MAX_SIZE / line.size();
    // Guards the setup: the limit has to be a multiple of 16 for the file to hit it exactly.
    // 52428800 / 16 gives 3276800 lines.
    ASSERT_EQ(nbLines * line.size(), UTIL_FILELIST_MAX_SIZE);
    std::string content;
    content.reserve(UTIL_FILELIST_MAX_SIZE + 1);
    for (size_t i = 0; i < nbLines; i++) content += line;
    // The replacement is also 16 bytes long, so the size does not change, while the last name now
    // proves that the file was read to its end.
    content.replace(content.size() - line.size(), line.size(), "last-line-12345\n");
    writeFile("big.txt", content);

    FileNamesTable* t = UTIL_createFileNamesTableFromFile(path("big.txt").c_str());
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->tableSize, nbLines);
    EXPECT_STREQ(t->fileNames[0], "0123456789abcde");
    EXPECT_STREQ(t->fileNames[nbLines - 1], "last-line-12345");
    UTIL_freeFileNamesTable(t);

    // One byte beyond the limit refuses the whole list; it is not cut down to the part that would
    // fit.
    content += "x";
    writeFile("big.txt", content);
    EXPECT_EQ(UTIL_createFileNamesTableFromFile(path("big.txt").c_str()), nullptr);
}

// ---------------------------------------------------------------------------
// Directory walks

using UtilWalk = TempDir;

TEST_F(UtilWalk, NestedDirectoriesInByteOrder) {
    makeDir("root");
    writeFile("root/b.txt", "b");
    // b.txt is created before a.txt so that the expected order cannot come from the order of
    // creation.
    writeFile("root/a.txt", "a");
    makeDir("root/sub");
    writeFile("root/sub/z.bin", "z");
    makeDir("root/sub/deeper");
    writeFile("root/sub/deeper/c", "");
    makeDir("root/empty");
    writeFile("plain", "p");

    const std::string root = path("root");
    const std::string rootSlash = path("root/");
    const std::string plain = path("plain");
    const std::string missing = path("does-not-exist");
    const std::vector<std::string> in = {plain, root, missing, "/*stdin*\\", rootSlash};
    // Starts at a wrong value to show that the call sets the counter itself instead of adding to
    // what it finds.
    unsigned errors = 99;
    FileNamesTable* t = UTIL_expandDirectories(tableOf(in), &errors);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(errors, 0u);
    // Files and directories are sorted together at each level, and a directory's contents appear
    // at its place: "sub" follows "b.txt", and inside it "deeper" comes before "z.bin". "empty"
    // adds nothing.
    const std::vector<std::string> inRoot = {root + "/a.txt", root + "/b.txt", root + "/sub/deeper/c",
                                             root + "/sub/z.bin"};
    std::vector<std::string> expected = {plain};
    expected.insert(expected.end(), inRoot.begin(), inRoot.end());
    expected.push_back(missing);         // the file driver reports it later
    expected.push_back("/*stdin*\\");    // not a directory: kept as it is
    expected.insert(expected.end(), inRoot.begin(), inRoot.end());  // no doubled '/'
    EXPECT_EQ(namesOf(t), expected);
    // One more slot than names: 1 + 4 + 1 + 1 + 4 makes 11 names and a capacity of 12.
    EXPECT_EQ(t->tableCapacity, expected.size() + 1);
    UTIL_freeFileNamesTable(t);

    // Only empty directories: no name at all.
    t = UTIL_expandDirectories(tableOf({path("root/empty")}), nullptr);
    EXPECT_EQ(t->tableSize, 0u);
    UTIL_freeFileNamesTable(t);
}

TEST_F(UtilWalk, SkipsByTypeAndNeverFollowsDirectoryLinks) {
    makeDir("root");
    writeFile("root/a.txt", "a");
    makeDir("root/sub");
    writeFile("root/sub/f", "f");
    // A FIFO must be passed over by its type. Opening one for reading would block until a writer
    // appears.
    ASSERT_EQ(mkfifo(path("root/fifo").c_str(), 0600), 0);
    makeLink("a.txt", "root/link_to_a");     // a link to a file counts as that file
    makeLink("sub", "root/link_to_sub");     // not walked: sub is listed once
    makeLink("nowhere", "root/dangling");    // skipped
    makeDir("root/loop");
    makeLink("..", "root/loop/up");          // a loop back to root
    makeLink(".", "root/loop/self");         // a loop onto itself

    const std::string root = path("root");
    unsigned errors = 99;
    FileNamesTable* t = UTIL_expandDirectories(tableOf({root}), &errors);
    // Skipped entries are not errors: the FIFO, the dangling link and the links to directories
    // leave the counter at 0.
    EXPECT_EQ(errors, 0u);
    EXPECT_EQ(namesOf(t), (std::vector<std::string>{root + "/a.txt", root + "/link_to_a", root + "/sub/f"}));
    UTIL_freeFileNamesTable(t);

    // A link named on the command line is the user's choice: it is walked.
    const std::string link = path("root/link_to_sub");
    t = UTIL_expandDirectories(tableOf({link}), &errors);
    // The names keep the path as the user gave it, through the link, and are not resolved to
    // root/sub.
    EXPECT_EQ(namesOf(t), (std::vector<std::string>{link + "/f"}));
    UTIL_freeFileNamesTable(t);
}

TEST_F(UtilWalk, BlockGrowsForManyAndLongNames) {
    makeDir("many");
    std::vector<std::string> expected;
    const std::string pad(60, 'n');
    // Each name has 63 characters, so 300 of them with their ending zeros already need 19200 bytes
    // before the directory prefix is counted. The three padded digits make byte order equal to
    // number order.
    for (int i = 0; i < 300; i++) {  // well over one 8192-byte block
        char name[128];
        snprintf(name, sizeof name, "%s%03d", pad.c_str(), i);
        writeFile(std::string("many/") + name, "");
        expected.push_back(path("many/") + name);
    }
    // A name longer than the growth step is kept whole.
    const std::string longName(10000, 'L');
    // No such file exists. It stays in the list like other names that are not directories, and its
    // 10000 characters exceed a single 8192-byte step.
    expected.push_back(longName);

    FileNamesTable* t = UTIL_expandDirectories(tableOf({path("many"), longName}), nullptr);
    EXPECT_EQ(namesOf(t), expected);
    UTIL_freeFileNamesTable(t);
}

TEST_F(UtilWalk, UnopenableDirectoryIsReportedAndCounted) {
    // A missing directory given to the walk itself.
    char* buf = (char*)malloc(16);
    char* end = buf + 16;
    size_t pos = 0;
    unsigned errors = 0;
    // The buffer, position and end are passed by address so that the walk can update them; the
    // test then frees whatever buf points to. A directory that cannot be opened adds no names, so
    // the result and the position are 0 and only the counter moves.
    EXPECT_EQ(UTIL_walkDirectory(path("nope").c_str(), &buf, &pos, &end, 0, &errors), 0);
    EXPECT_EQ(errors, 1u);
    EXPECT_EQ(pos, 0u);
    free(buf);

    makeDir("root");
    writeFile("root/ok.txt", "o");
    makeDir("root/locked");
    writeFile("root/locked/secret", "s");
    makeDir("alsolocked");
    // Locked only after its content is in place, since nothing can be created inside a directory
    // with mode 0.
    lock("root/locked");
    lock("alsolocked");
    // Reachable by the unprivileged child when the tests run as root.
    ASSERT_EQ(chmod(dir_.c_str(), 0755), 0);
    // The child must be able to list root itself, so that only the two locked directories fail.
    ASSERT_EQ(chmod(path("root").c_str(), 0755), 0);

    const std::string root = path("root");
    const std::string alsoLocked = path("alsolocked");
    ChildResult r = runInChild([&] {
        g_utilDisplayLevel = 1;
        unsigned n = 0;
        FileNamesTable* t = UTIL_expandDirectories(tableOf({root, alsoLocked}), &n);
        const bool namesOk = namesOf(t) == std::vector<std::string>{root + "/ok.txt"};
        UTIL_freeFileNamesTable(t);
        // The exit status carries the error count. 100 means the names were wrong, far from the
        // expected counts of 1 and 2.
        return namesOk ? (int)n : 100;
    }, "", true);
    if (r.status == kNoUnprivilegedUser) GTEST_SKIP() << "root, and cannot run as an ordinary user";
    EXPECT_EQ(r.status, 2);
    // The messages follow the order of the walk: the directory inside root first, then the second
    // argument. One failure does not stop the rest, as ok.txt is still listed.
    EXPECT_EQ(r.err, "Cannot open directory '" + root + "/locked'\n" + "Cannot open directory '" + alsoLocked +
                         "'\n");

    // Silent at level 0, still counted.
    r = runInChild([&] {
        g_utilDisplayLevel = 0;
        unsigned n = 0;
        FileNamesTable* t = UTIL_expandDirectories(tableOf({root}), &n);
        const bool namesOk = namesOf(t) == std::vector<std::string>{root + "/ok.txt"};
        UTIL_freeFileNamesTable(t);
        return namesOk ? (int)n : 100;
    }, "", true);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "");
}

// ---------------------------------------------------------------------------
// Sizes

using UtilSize = TempDir;

TEST_F(UtilSize, FileSizes) {
    writeFile("f", std::string(1234, 'x'));
    writeFile("empty", "");
    makeDir("d");
    makeLink("f", "link");
    EXPECT_EQ(UTIL_getFileSize(path("f").c_str()), 1234u);
    EXPECT_EQ(UTIL_getFileSize(path("empty").c_str()), 0u);
    // The size is that of the file behind the link, not the length of the link itself.
    EXPECT_EQ(UTIL_getFileSize(path("link").c_str()), 1234u);
    // Unknown is a value of its own, kept apart from the 0 of an empty file. Directories, missing
    // names, the stdin marker and devices give it, so callers must test for it before doing
    // arithmetic with a size.
    EXPECT_EQ(UTIL_getFileSize(path("d").c_str()), UTIL_FILESIZE_UNKNOWN);
    EXPECT_EQ(UTIL_getFileSize(path("missing").c_str()), UTIL_FILESIZE_UNKNOWN);
    EXPECT_EQ(UTIL_getFileSize("/*stdin*\\"), UTIL_FILESIZE_UNKNOWN);
    EXPECT_EQ(UTIL_getFileSize("/dev/null"), UTIL_FILESIZE_UNKNOWN);
    EXPECT_TRUE(UTIL_isRegularFile(path("f").c_str()));
    EXPECT_FALSE(UTIL_isRegularFile(path("d").c_str()));
    EXPECT_TRUE(UTIL_isDirectory(path("d").c_str()));
    EXPECT_FALSE(UTIL_isDirectory(path("missing").c_str()));
}

TEST(UtilHumanSize, Units) {
    struct Case {
        int level;
        u64 size;
        double value;
        int precision;
        const char* suffix;
    };
    // Decimals shrink as the value grows: 1 gets three, 1.5 and 3 get two, 10 and 16 get one, 100
    // and 512 get none, and plain bytes get none. ~0ull becomes 16 EiB because 2^64 - 1 rounds to
    // 2^64 as a double. At level 4, sizes below 2^53, which a double holds exactly, stay in bytes;
    // 2^53 itself turns into 2^33 MiB.
    const Case cases[] = {
        {2, 0, 0, 0, " B"},
        {2, 1023, 1023, 0, " B"},
        {2, 1024, 1, 3, " KiB"},
        {2, 1536, 1.5, 2, " KiB"},
        {2, 102400, 100, 0, " KiB"},
        {2, 10485760, 10, 1, " MiB"},
        {2, 3ull << 30, 3, 2, " GiB"},
        {2, 1ull << 40, 1, 3, " TiB"},
        {2, 512ull << 50, 512, 0, " PiB"},
        {2, ~0ull, 16, 1, " EiB"},
        {4, 1536, 1536, 0, " B"},
        {4, (1ull << 53) - 1, (double)((1ull << 53) - 1), 0, " B"},
        {4, 1ull << 53, (double)(1ull << 33), 2, " MiB"},
    };
    // This test does not use the fixture, so it has to put the global level back itself for the
    // tests that follow.
    const int saved = g_utilDisplayLevel;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        g_utilDisplayLevel = c.level;
        const UTIL_HumanReadableSize h = UTIL_humanReadableSize(c.size);
        EXPECT_DOUBLE_EQ(h.value, c.value);
        EXPECT_EQ(h.precision, c.precision);
        EXPECT_STREQ(h.suffix, c.suffix);
    }
    g_utilDisplayLevel = saved;
}

// ---------------------------------------------------------------------------
// Console, cores

TEST(UtilConsole, PipesAndFilesAreNotConsoles) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    // From here on the streams own the descriptors; fclose closes them, and closing fds again
    // would be wrong.
    FILE* r = fdopen(fds[0], "r");
    FILE* w = fdopen(fds[1], "w");
    EXPECT_EQ(UTIL_isConsole(r), 0);
    EXPECT_EQ(UTIL_isConsole(w), 0);
    fclose(r);
    fclose(w);
    FILE* f = tmpfile();
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(UTIL_isConsole(f), 0);
    fclose(f);
    EXPECT_EQ(UTIL_isConsole(nullptr), 0);

    // A pseudo-terminal is a console.
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
        if (master >= 0) close(master);
        GTEST_SKIP() << "no pseudo-terminal available";
    }
    // The stream is opened on the other end of the pair, the one a program would see as its
    // terminal. The master has to stay open while that end is in use.
    FILE* tty = fopen(ptsname(master), "r+");
    ASSERT_NE(tty, nullptr);
    EXPECT_EQ(UTIL_isConsole(tty), 1);
    fclose(tty);
    close(master);
}

TEST(UtilCores, CountsAreSane) {
    const int logical = UTIL_countCores(1);
    EXPECT_GE(logical, 1);
    EXPECT_EQ(logical, (int)sysconf(_SC_NPROCESSORS_ONLN));
    // The cached value follows the latest count, so the order of calls matters: it equals the
    // logical count here and the physical count after the second call.
    EXPECT_EQ(UTIL_cachedCoreCount(), logical);
    const int physical = UTIL_countCores(0);
    EXPECT_GE(physical, 1);
    // Equal on a machine without several threads per core, so only an upper bound can be asserted.
    EXPECT_LE(physical, logical);
    EXPECT_EQ(UTIL_cachedCoreCount(), physical);
}

// ---------------------------------------------------------------------------
// The y/n prompt

TEST(UtilPrompt, AnswersFromStandardInput) {
    struct Case {
        const char* input;
        // 0 means go on and 1 means refused. Only the first character decides: "yes" and "Y" are
        // accepted, while " y" is refused because leading blanks are not skipped.
        int result;
        const char* err;
    };
    const Case cases[] = {
        {"y\n", 0, "Q? "},
        {"Y", 0, "Q? "},
        {"yes\n", 0, "Q? "},
        {"n\n", 1, "Q? no way\n"},
        {"no\n", 1, "Q? no way\n"},
        {"\n", 1, "Q? no way\n"},
        {"", 1, "Q? no way\n"},  // end of input
        {" y\n", 1, "Q? no way\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        // The last argument tells whether standard input is also one of the inputs; 0 lets the
        // question be asked. Prompt and refusal text both go to standard error, where the child
        // captures them.
        ChildResult r = runInChild([] { return UTIL_askConfirmation("Q? ", "no way\n", 0); }, c.input);
        EXPECT_EQ(r.status, c.result);
        EXPECT_EQ(r.err, c.err);
    }
}

TEST(UtilPrompt, RestOfLineIsDroppedAndStdinInputRefuses) {
    // "yes" answers the first question only; the second reads the next line.
    ChildResult r = runInChild(
        [] {
            const int first = UTIL_askConfirmation("A ", "stop1 ", 0);
            const int second = UTIL_askConfirmation("B ", "stop2 ", 0);
            // Packs both answers into one exit status: accepted then refused gives 0 * 2 + 1 = 1.
            return first * 2 + second;
        },
        "yes please\nnope\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "A B stop2 ");

    // With standard input among the inputs nothing is asked or read.
    r = runInChild(
        [] {
            const int res = UTIL_askConfirmation("Q? ", "aborted\n", 1);
            // getchar still finding the 'y' shows that the refusal consumed nothing from standard
            // input.
            return res == 1 && getchar() == 'y' ? 0 : 5;
        },
        "y\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "stdin is an input - not proceeding.\n");
}

// ---------------------------------------------------------------------------
// Assertions

TEST(UtilCheck, MessageFormatAndExitCode) {
    // The return type is spelled out because the body has no return statement: the lambda would
    // otherwise return void and not fit std::function<int()>. The call ends the child itself, and
    // the status 1 comes from there.
    ChildResult r = runInChild([]() -> int {
        g_utilDisplayLevel = 1;
        UTIL_failCheck(480, "table != NULL");
    });
    EXPECT_EQ(r.status, 1);
    // The message ends without a line feed, and the comparison holds it to that.
    EXPECT_EQ(r.err, "Error : ./cli/util, 480 : table != NULL");

    r = runInChild([] {
        g_utilDisplayLevel = 2;
        // volatile keeps the compiler from working out the condition in advance. The printed text
        // is the condition as written in the call, so renaming this variable changes the expected
        // message.
        const void* volatile ptr = nullptr;
        UTIL_checkOrExit(ptr != NULL, 1096);
        return 0;
    });
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Error : ./cli/util, 1096 : ptr != NULL");

    // Silent before main sets the level, same exit code.
    r = runInChild([]() -> int {
        g_utilDisplayLevel = 0;
        UTIL_failCheck(451, "buf != NULL");
    });
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "");

    // A condition that holds does nothing.
    r = runInChild([] {
        g_utilDisplayLevel = 1;
        UTIL_checkOrExit(1 + 1 == 2, 7);
        return 0;
    });
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
}

// ---------------------------------------------------------------------------
// Clock spans

TEST(UtilTime, SpansAndUnits) {
    const UTIL_time_t a = {1000000000ull};
    const UTIL_time_t b = {1000000000ull + 2500999ull};
    EXPECT_EQ(UTIL_getSpanTimeNano(a, b), 2500999u);
    // 2500999 ns is 2500.999 microseconds; the fraction is cut off, not rounded up to 2501.
    EXPECT_EQ(UTIL_getSpanTimeMicro(a, b), 2500u);
    EXPECT_EQ(UTIL_getSpanTimeNano(b, a), 0u);  // never a huge wrapped span
    EXPECT_EQ(UTIL_getSpanTimeMicro(b, a), 0u);

    const UTIL_time_t t1 = UTIL_getTime();
    // Waits until the clock has moved, since two readings in a row could be equal and the strict
    // comparison below would fail.
    UTIL_waitForNextTick();
    const UTIL_time_t t2 = UTIL_getTime();
    EXPECT_GT(t2.t, t1.t);  // monotonic and moving
    // The span from t1 to now is taken after t2, so it can be equal or longer but not shorter.
    EXPECT_GE(UTIL_clockSpanNano(t1), UTIL_getSpanTimeNano(t1, t2));
    EXPECT_GE(UTIL_cpuTimeSeconds(), 0.0);
}

}  // namespace
