// Compressing one source: frames that decode back, pledged and unpledged
// headers, the per-file result line and the progress line word for word
// (with a hand-driven clock), refusals and skips, ownership of the output
// (closing, times, removal after a failure) and the fatal paths, which run
// in a child process so their exit codes and messages can be checked.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "cli/args.h"
#include "cli/fileio_compress.h"
#include "cli/fileio_open.h"
#include "cli/fileio_prefs.h"
#include "cli/util.h"
#include "vexa.h"

namespace {

// A file that can't be opened reads as an empty string, with no failure here, so a missing output
// shows up in the caller's comparison of size or content.
std::string readFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// Replaces whatever the file held. The stream is closed by its destructor, so the bytes are on
// file before the driver opens it.
void writeFile(const std::string& path, const std::string& data) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(data.data(), (std::streamsize)data.size());
}

// lstat doesn't follow links, so a dangling symbolic link counts as existing too.
bool exists(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

// Text with repeats (compresses well) or bytes from a fixed LCG (does not).
std::string makeData(size_t size, bool random) {
    std::string s(size, '\0');
    // The seed is fixed, so two calls with the same arguments return the same bytes.
    // OutputTakesSourceModeAndTimeAndRmRemovesSource relies on this to rebuild data whose source
    // file is already gone.
    u32 x = 12345;
    static const char* const words[] = {"alpha ", "beta ", "gamma ", "delta ", "epsilon\n"};
    size_t w = 0;
    for (size_t i = 0; i < size; i++) {
        x = x * 1103515245u + 12345u;
        if (random) {
            // The top byte is taken because the low bits of a generator modulo 2^32 repeat after
            // short periods, and the result would then compress after all.
            s[i] = (char)(x >> 24);
        } else {
            // A word is chosen anew for each character and only its letter at position w is used,
            // so the output draws on few letters but isn't made of whole words. The first step
            // gives x = 3554416254, x >> 16 = 54236, 54236 % 5 = 1, hence "beta " and the letter
            // 'b'.
            const char* word = words[(x >> 16) % 5];
            s[i] = word[w % strlen(word)];
            w++;
        }
    }
    return s;
}

// Decodes one or more concatenated frames in one call. An error comes back as readable text
// instead of a test failure, so the caller's EXPECT_EQ prints the library's message next to the
// expected data.
std::string decodeAll(const std::string& frames, size_t capacity) {
    VEXA_DCtx* const dctx = VEXA_createDStream();
    // The spare byte keeps the destination non-empty when capacity is 0, and lets content that is
    // one byte too long decode and then show as a mismatch.
    std::string out(capacity + 1, '\0');
    size_t const r = VEXA_decodeFrameAtOnce(dctx, out.data(), out.size(), frames.data(), frames.size(), nullptr);
    // Freed before the result is looked at, so the error return doesn't leak the context.
    VEXA_freeDStream(dctx);
    if (VEXA_isError(r)) return "<decode error: " + std::string(VEXA_errorMessage(r)) + ">";
    out.resize(r);
    return out;
}

// The progress eraser as the tests expect it: back to column 0, blank 79 columns, back again. The
// expected texts below are assembled around it.
const std::string kErase = "\r" + std::string(79, ' ') + "\r";

// The progress clock: a fixed time, advanced by a step on every reading.
u64 g_now = 0;
u64 g_step = 0;
UTIL_time_t drivenClock(void) {
    // The step is added before the value is returned: with g_now at 1000 ms and a step of 200 ms
    // the first reading is 1200 ms. With a step of 0 the readings all stay at 1000 ms.
    g_now += g_step;
    return UTIL_time_t{g_now};
}
constexpr u64 kMs = 1000000;  // nanoseconds

struct ChildResult {
    int exitCode = -1;  // -1 unless the child exited normally
    std::string err;
};

// Gives each test a fresh directory as its working directory, so the names in expected messages
// are short and exact. Preferences and context are made in SetUp, while the compression resources
// wait until a test first needs them. The display settings, refresh time and clock are
// process-wide, so TearDown puts them back for the next test.
class CompressFileTest : public ::testing::Test {
protected:
    std::string dir, oldCwd;
    FIO_Prefs* prefs = nullptr;
    FIO_Ctx* fCtx = nullptr;
    // Some tests work on a plain copy of this struct so that the streams they set stay out of it.
    // The fixture frees only this one, so a copy must not be freed as well.
    FIO_CResources ress{};
    bool haveRess = false;

    void SetUp() override {
        // Has to be a writable array: mkdtemp replaces the X characters in place.
        char tmpl[] = "/tmp/vexa_fcomp_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        char cwd[4096];
        ASSERT_NE(getcwd(cwd, sizeof(cwd)), nullptr);
        oldCwd = cwd;
        ASSERT_EQ(chdir(dir.c_str()), 0);

        prefs = FIO_createPrefs();
        // These three are set explicitly so the tests don't hang on the defaults of
        // FIO_createPrefs. contentSize is on because several tests read the declared size back out
        // of the frame header.
        prefs->useRowMatchFinder = 0;
        prefs->patchFromMode = 0;
        prefs->contentSize = 1;
        fCtx = FIO_createCtx();
        g_display_prefs.displayLevel = 2;
        g_display_prefs.progressSetting = FIO_ps_auto;
        g_utilDisplayLevel = 2;
        // A clock that stands still at 0 never makes a refresh due, so the
        // tests that do not look at progress see none.
        g_now = 0;
        g_step = 0;
        g_progressRefreshTime = UTIL_time_t{0};
        FIO_setProgressClock(drivenClock);
    }

    void TearDown() override {
        // SetUp creates no resources, so there is something to free only once resources() has run.
        if (haveRess) FIO_freeCResources(&ress);
        FIO_freePrefs(prefs);
        FIO_freeCtx(fCtx);
        FIO_setProgressClock(nullptr);
        g_display_prefs.displayLevel = 2;
        g_display_prefs.progressSetting = FIO_ps_auto;
        g_progressRefreshTime = UTIL_time_t{0};
        // The working directory is left before it is deleted, so the next test starts from a
        // directory that still exists.
        EXPECT_EQ(chdir(oldCwd.c_str()), 0);
        std::system(("rm -rf '" + dir + "'").c_str());
    }

    // Creates the resources on the first call and hands out the same object afterwards. The level
    // counts only on that first call: after resources(1), a call with 3 still returns the set made
    // for level 1. The reference is to the fixture's own member, so a field set through it stays
    // set for later calls.
    FIO_CResources& resources(int cLevel = 1) {
        if (!haveRess) {
            VEXA_CompressionParameters none{};
            ress = FIO_createCResources(prefs, nullptr, UTIL_FILESIZE_UNKNOWN, cLevel, none);
            haveRess = true;
        }
        return ress;
    }

    // Takes source then destination, the reverse of the driver call below, which wants the
    // destination first. Swapping them by mistake would still compile, as both are strings.
    int compress(const std::string& src, const std::string& dst, int cLevel = 1) {
        FIO_CResources& r = resources(cLevel);
        return FIO_compressFilename_srcFile(fCtx, prefs, r, dst.c_str(), src.c_str(), cLevel);
    }

    // Compression with standard error captured.
    int compressCaptured(const std::string& src, const std::string& dst, std::string* err, int cLevel = 1) {
        // Made before the capture starts, so that anything printed while creating the resources
        // can't end up in the text the tests compare word for word.
        resources(cLevel);
        testing::internal::CaptureStderr();
        int const r = compress(src, dst, cLevel);
        *err = testing::internal::GetCapturedStderr();
        return r;
    }

    // Runs fn in a child with standard error sent to a file; fatal paths
    // end the child through exit(), so its exit handlers run as in the tool.
    ChildResult inChild(const std::function<void()>& fn) {
        // Created in the parent, before the fork, so that creation messages stay out of child.err
        // and the parent owns a set that TearDown frees. The child works on its own copy of the
        // memory.
        resources();
        std::string const errPath = dir + "/child.err";
        // Text still buffered at the fork would exist in both processes and could be written
        // twice.
        fflush(stdout);
        fflush(stderr);
        pid_t const pid = fork();
        if (pid == 0) {
            int const fd = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(fd, 2);
            close(fd);
            fn();
            fflush(stderr);
            // _exit skips the exit handlers and the rest of the test program, which belong to the
            // parent. The value 100 differs from the codes the fatal tests expect (11, 20 and 25),
            // so a path that returns instead of exiting is noticed.
            _exit(100);  // fn was expected to end the process
        }
        ChildResult r;
        int status = 0;
        waitpid(pid, &status, 0);
        // A child killed by a signal has no exit code. The result then keeps its -1 and the
        // caller's check of the code fails.
        if (WIFEXITED(status)) r.exitCode = WEXITSTATUS(status);
        r.err = readFile(errPath);
        unlink(errPath.c_str());
        return r;
    }

    // Standard input read from path for the duration of fn.
    static void withStdinFrom(const std::string& path, const std::function<void()>& fn) {
        // Keeps a second descriptor to the real standard input, since the dup2 below closes
        // descriptor 0 before reusing it.
        int const saved = dup(0);
        int const fd = open(path.c_str(), O_RDONLY);
        ASSERT_GE(fd, 0);
        dup2(fd, 0);
        close(fd);
        // The swap happens beneath the stdin stream, which doesn't know of it. An end-of-file mark
        // left by an earlier read would make the next read return nothing.
        clearerr(stdin);
        fn();
        dup2(saved, 0);
        close(saved);
        // fn has usually read to the end of the file, so the mark is cleared again for whoever
        // uses stdin next.
        clearerr(stdin);
    }
};

// ---------------------------------------------------------------------------
// Frames

TEST_F(CompressFileTest, FramesDecodeBackAndDeclareTheFileSize) {
    struct Case {
        size_t size;
        bool random;
        int level;
    };
    // Around the 128 KiB read size: a size that is an exact multiple ends the
    // frame on the read that reaches it.
    const Case cases[] = {{0, false, 1},      {1, false, 1},      {1000, false, 3},  {131071, false, 1},
                          {131072, false, 3}, {262144, true, 1},  {300001, false, 3}, {400000, true, 3},
                          {131073, false, -5}};
    size_t expectedIn = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE("size " + std::to_string(c.size) + " level " + std::to_string(c.level));
        std::string const data = makeData(c.size, c.random);
        // The sizes in the table differ from each other, so no case meets the output of an earlier
        // one.
        std::string const src = "in" + std::to_string(c.size) + ".bin";
        writeFile(src, data);
        // One context serves every source; the level set at creation holds.
        ASSERT_EQ(compress(src, src + ".vxa", c.level), 0);
        std::string const frame = readFile(src + ".vxa");
        // The size comes from the file and is stored even when it is 0, which a reader can tell
        // apart from an undeclared size.
        EXPECT_EQ(VEXA_frameContentSize(frame.data(), frame.size()), (u64)c.size);
        EXPECT_EQ(decodeAll(frame, c.size), data);
        EXPECT_TRUE(exists(src)) << "the source stays without --rm";
        expectedIn += c.size;
    }
    // The total runs on across sources and isn't reset between them. For the nine sizes above it
    // comes to 1356362 bytes.
    EXPECT_EQ(fCtx->totalBytesInput, expectedIn);
}

// Calls the frame function directly, with the file size given as unknown, so streamSrcSize is the
// only place a size can come from. With 0 the header says unknown; with 262149 it carries that
// number.
TEST_F(CompressFileTest, UnknownSizeIsPledgedOnlyWhenDeclared) {
    std::string const data = makeData(262144 + 5, false);
    writeFile("src.bin", data);
    // A copy, so the two streams opened and closed in the loop never appear in the fixture's own
    // resources.
    FIO_CResources r = resources();

    struct Case {
        size_t streamSrcSize;
        u64 expectedHeaderSize;
    };
    const Case cases[] = {{0, VEXA_CONTENTSIZE_UNKNOWN}, {data.size(), data.size()}};
    for (const Case& c : cases) {
        SCOPED_TRACE("stream size " + std::to_string(c.streamSrcSize));
        // Changed between two frames made with the same resources, which also shows that the
        // pledge of one frame doesn't carry over to another.
        prefs->streamSrcSize = c.streamSrcSize;
        r.srcFile = fopen("src.bin", "rb");
        r.dstFile = fopen("out.vxa", "wb");
        ASSERT_TRUE(r.srcFile && r.dstFile);
        u64 readsize = 0;
        u64 const csize = FIO_compressFrame(fCtx, prefs, &r, "src.bin", UTIL_FILESIZE_UNKNOWN, 1, &readsize);
        fclose(r.srcFile);
        // The frame function leaves both streams open. Closing the output flushes it, and only
        // then can the file be read back complete.
        fclose(r.dstFile);
        std::string const frame = readFile("out.vxa");
        EXPECT_EQ(readsize, data.size());
        EXPECT_EQ(csize, frame.size());
        EXPECT_EQ(VEXA_frameContentSize(frame.data(), frame.size()), c.expectedHeaderSize);
        EXPECT_EQ(decodeAll(frame, data.size()), data);
    }
}

// Standard input is a regular file here, whose size could be looked up, and contentSize is on; the
// header must still say that the size is unknown.
TEST_F(CompressFileTest, StandardInputIsCompressedWithoutADeclaredSize) {
    std::string const data = makeData(5000, false);
    writeFile("src.bin", data);
    resources();
    // Starts at -1, so if the input can't be opened and the lambda never runs, the assertion below
    // doesn't pass by accident.
    int result = -1;
    withStdinFrom("src.bin", [&] { result = compress(STDIN_MARK, "out.vxa"); });
    ASSERT_EQ(result, 0);
    std::string const frame = readFile("out.vxa");
    EXPECT_EQ(VEXA_frameContentSize(frame.data(), frame.size()), VEXA_CONTENTSIZE_UNKNOWN);
    EXPECT_EQ(decodeAll(frame, data.size()), data);
    EXPECT_EQ(fCtx->totalBytesInput, data.size());
    EXPECT_EQ(fCtx->totalBytesOutput, frame.size());
}

TEST_F(CompressFileTest, SharedOutputTakesOneFramePerSourceAndStaysOpen) {
    std::string const a = makeData(3000, false), b = makeData(150000, true);
    writeFile("a.txt", a);
    writeFile("b.txt", b);
    fCtx->nbFilesTotal = 2;
    FIO_CResources r = resources();
    // A dstFile that is already open is what marks the output as shared: the sources write to it
    // instead of opening one by name.
    r.dstFile = fopen("all.vxa", "wb");
    ASSERT_NE(r.dstFile, nullptr);
    testing::internal::CaptureStderr();
    EXPECT_EQ(FIO_compressFilename_srcFile(fCtx, prefs, r, "all.vxa", "a.txt", 1), 0);
    // The driver's caller moves the index from source to source; the per-source operation isn't
    // relied on to do it.
    fCtx->currFileIdx = 1;
    EXPECT_EQ(FIO_compressFilename_srcFile(fCtx, prefs, r, "all.vxa", "b.txt", 1), 0);
    std::string const err = testing::internal::GetCapturedStderr();
    // Still ours to write to and close: the per-source operation left it open.
    EXPECT_EQ(fputc('\0', r.dstFile), 0);
    EXPECT_EQ(fclose(r.dstFile), 0);
    std::string all = readFile("all.vxa");
    // Drops the NUL written above, which follows the second frame and belongs to neither.
    all.pop_back();
    EXPECT_EQ(decodeAll(all, a.size() + b.size()), a + b);
    // Several sources at level 2: no per-file result line.
    EXPECT_EQ(err, kErase + kErase);
}

// ---------------------------------------------------------------------------
// Result lines

TEST_F(CompressFileTest, ResultLineShowsAtLevel2ForOneSourceAndAtLevel3ForSeveral) {
    // 1000 bytes that do not compress: a 7-byte header, one raw block of 3 + 1000
    // bytes, a 4-byte checksum.
    writeFile("a.txt", makeData(1000, true));
    // 1014 / 1000 gives the 101.40%.
    const std::string line = "a.txt                :101.40%   (  1000   B =>   1014   B, a.txt.vxa) \n";
    struct Case {
        int level;
        int nbFiles;
        int hasStdout;
        std::string expected;
    };
    // At level 2 the result line needs a single source, at level 3 it shows for several as well,
    // and output to stdout suppresses it at both. The eraser is printed in those cases regardless,
    // while level 1 stays silent.
    const Case cases[] = {
        {2, 1, 0, kErase + line}, {2, 2, 0, kErase}, {3, 2, 0, kErase + line}, {3, 1, 0, kErase + line},
        {2, 1, 1, kErase},        {3, 1, 1, kErase}, {1, 1, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("level " + std::to_string(c.level) + " files " + std::to_string(c.nbFiles) + " stdout " +
                     std::to_string(c.hasStdout));
        g_display_prefs.displayLevel = c.level;
        fCtx->nbFilesTotal = c.nbFiles;
        fCtx->hasStdoutOutput = c.hasStdout;
        // Without this, a later round would find the output of the one before and run into the
        // overwrite check instead of compressing.
        unlink("a.txt.vxa");
        std::string err;
        ASSERT_EQ(compressCaptured("a.txt", "a.txt.vxa", &err), 0);
        EXPECT_EQ(err, c.expected);
        EXPECT_EQ(readFile("a.txt.vxa").size(), 1014u);
    }
}

// The percentage is output over input and has no value for an input of 0 bytes, so the field
// between colon and parenthesis is left out.
TEST_F(CompressFileTest, EmptySourceResultLineHasNoPercentage) {
    writeFile("e", "");
    std::string err;
    ASSERT_EQ(compressCaptured("e", "e.vxa", &err), 0);
    EXPECT_EQ(err, kErase + "e                    :  (     0   B =>     13   B, e.vxa) \n");
    std::string const frame = readFile("e.vxa");
    EXPECT_EQ(VEXA_frameContentSize(frame.data(), frame.size()), 0u);
    EXPECT_EQ(decodeAll(frame, 0), "");
}

TEST_F(CompressFileTest, VerboseLevelAddsMemoryNoteAndCompletionLine) {
    writeFile("a.txt", makeData(1000, true));
    g_display_prefs.displayLevel = 4;
    // Progress is switched off so that the text before the completion line is fixed and can be
    // compared whole.
    g_display_prefs.progressSetting = FIO_ps_never;
    std::string err;
    ASSERT_EQ(compressCaptured("a.txt", "a.txt.vxa", &err), 0);
    const std::string head = "Decompression will require 1000 B of memory\n" + kErase +
                             "a.txt                :101.40%   (  1000   B =>   1014   B, a.txt.vxa) \n";
    ASSERT_EQ(err.substr(0, head.size()), head);
    // Times and cpu load differ from run to run, so only the fixed parts of this line are checked:
    // its start, the middle label and the closing "%)".
    std::string const tail = err.substr(head.size());
    EXPECT_EQ(tail.rfind("a.txt                : Completed in ", 0), 0u) << tail;
    EXPECT_NE(tail.find(" sec  (cpu load : "), std::string::npos) << tail;
    EXPECT_EQ(tail.substr(tail.size() - 3), "%)\n");
}

// ---------------------------------------------------------------------------
// Progress lines

TEST_F(CompressFileTest, ProgressAtLevel2ShowsReadOfKnownSizeAndShare) {
    // 3 * 131072 bytes are the 384 KiB in the expected lines. Zeros compress to almost nothing,
    // hence the 0% share.
    writeFile("z.bin", std::string(3 * 131072, '\0'));
    resources();
    g_now = 1000 * kMs;
    g_step = 200 * kMs;  // every reading is a refresh later
    std::string err;
    ASSERT_EQ(compressCaptured("z.bin", "z.bin.vxa", &err), 0);
    // One refresh per streaming call; the first sees the first block taken.
    const std::string first = kErase + "Read:   128 KiB /   384 KiB ==>  0%";
    // rfind with position 0 can match only at the start, so this is a prefix test.
    ASSERT_EQ(err.rfind(first, 0), 0u) << err;
    EXPECT_NE(err.find(kErase + "Read:   384 KiB /   384 KiB ==>  0%"), std::string::npos) << err;
    size_t n = 0;
    for (size_t p = err.find("Read:"); p != std::string::npos; p = err.find("Read:", p + 1)) n++;
    // A lower bound of one line for each of the three blocks; further calls at the end of the
    // frame may add more.
    EXPECT_GE(n, 3u);
}

TEST_F(CompressFileTest, ProgressIsPacedByTheRefreshInterval) {
    // Five read-size blocks, so progress that ignored the clock would print several lines where
    // one is expected.
    writeFile("z.bin", makeData(5 * 131072, false));
    resources();
    struct Case {
        u64 step;
        FIO_ProgressSetting setting;
        size_t expectedLines;  // at least, when step > 0
    };
    // A clock that stands still after the first refresh allows no second one;
    // --no-progress allows none.
    const Case cases[] = {{0, FIO_ps_auto, 1}, {0, FIO_ps_always, 1}, {500 * kMs, FIO_ps_never, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE("step " + std::to_string(c.step) + " setting " + std::to_string(c.setting));
        g_now = 1000 * kMs;
        g_step = c.step;
        // The previous round left the refresh time at 1000 ms, the very value the clock restarts
        // from. Without the reset no time would seem to have passed and the second case would show
        // no line.
        g_progressRefreshTime = UTIL_time_t{0};
        g_display_prefs.progressSetting = c.setting;
        std::string err;
        ASSERT_EQ(compressCaptured("z.bin", "z.vxa", &err), 0);
        unlink("z.vxa");
        size_t n = 0;
        for (size_t p = err.find("Read:"); p != std::string::npos; p = err.find("Read:", p + 1)) n++;
        EXPECT_EQ(n, c.expectedLines) << err;
    }
}

TEST_F(CompressFileTest, ProgressNamesTheSourceAmongSeveral) {
    const std::string longName = "abcdefghij_klmnopqrst_uvwx";  // 26 characters
    const std::string exactName = "abcdefghijklmnopqr";          // 18 characters
    writeFile("a.txt", makeData(1000, true));
    writeFile(longName, makeData(1000, true));
    writeFile(exactName, makeData(1000, true));
    fCtx->nbFilesTotal = 3;
    // The index counts from 0, so 1 appears as "2/3" in the line.
    fCtx->currFileIdx = 1;
    resources();
    struct Case {
        std::string name;
        std::string shown;
    };
    // The name field is 18 characters wide. A shorter name is padded on the left, one of exactly
    // 18 fits as it is, and the 26-character one becomes "..." plus its last 15 characters.
    const Case cases[] = {{"a.txt", "             a.txt"}, {exactName, exactName}, {longName, "...klmnopqrst_uvwx"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        g_now = 1000 * kMs;
        g_step = 0;
        g_progressRefreshTime = UTIL_time_t{0};
        std::string err;
        ASSERT_EQ(compressCaptured(c.name, c.name + ".vxa", &err), 0);
        // 1000 bytes taken, 1010 produced so far (the checksum comes last).
        EXPECT_EQ(err, kErase + "Compress: 2/3 files. Current: " + c.shown + " Read:  1000   B /  1000   B ==> 101%" +
                           kErase)
            << err;
    }
}

TEST_F(CompressFileTest, ProgressFormByLevelAndSetting) {
    writeFile("a.txt", makeData(1000, true));
    // The first call fixes the level, so asking for 3 here makes the resources agree with the
    // level passed to the runs below.
    resources(3);
    struct Case {
        int level;
        FIO_ProgressSetting setting;
        std::string expected;
    };
    // Counts the same moment as the short form does: 1010 bytes out for 1000 in, before the
    // checksum is written, so 101.00% here and 101.40% in the result line.
    const std::string verbose = "\r(L3) Buffered :     0   B - Consumed :  1000   B - Compressed :  1010   B => 101.00% ";
    const std::string line = "a.txt                :101.40%   (  1000   B =>   1014   B, a.txt.vxa) \n";
    const Case cases[] = {
        {3, FIO_ps_auto, verbose + kErase + line},
        // No file size below level 2; the line shown is erased at the end.
        {1, FIO_ps_always, kErase + "Read:  1000   B  ==> 101%" + kErase},
        {0, FIO_ps_always, ""},
        {1, FIO_ps_auto, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("level " + std::to_string(c.level) + " setting " + std::to_string(c.setting));
        g_display_prefs.displayLevel = c.level;
        g_display_prefs.progressSetting = c.setting;
        g_now = 1000 * kMs;
        g_step = 0;
        g_progressRefreshTime = UTIL_time_t{0};
        unlink("a.txt.vxa");
        std::string err;
        ASSERT_EQ(compressCaptured("a.txt", "a.txt.vxa", &err, 3), 0);
        EXPECT_EQ(err, c.expected);
        // Level 0 with --progress renews the refresh time although it prints
        // nothing; below level 2 without it the time is left alone.
        bool const renewed = g_progressRefreshTime.t == 1000 * kMs;
        // Of the four rows only the last, level 1 without --progress, leaves the time at the 0 set
        // above.
        EXPECT_EQ(renewed, !(c.level == 1 && c.setting == FIO_ps_auto));
    }
}

// ---------------------------------------------------------------------------
// Refusals, skips and the output's life

TEST_F(CompressFileTest, RefusedAndSkippedSourcesOpenNothing) {
    ASSERT_EQ(mkdir("sub", 0755), 0);
    writeFile("dict.bin", "dictionary");
    writeFile("x.vxa", "already");
    writeFile("kept.txt", "kept");
    writeFile("kept.txt.vxa", "old output");
    // Set through the returned reference, so the runs made by compressCaptured see the dictionary
    // name.
    resources().dictFileName = "dict.bin";
    struct Case {
        std::string src;
        int exclude;
        int level;
        int expectedResult;
        std::string expectedErr;
    };
    // A refused source counts as a failure and returns 1, while an already compressed one is
    // merely skipped and returns 0. The content of x.vxa is no frame, so the skip doesn't depend
    // on its bytes.
    const Case cases[] = {
        {"sub", 0, 2, 1, "vexa: sub is a directory -- ignored \n"},
        {"dict.bin", 0, 2, 1, "vexa: cannot use dict.bin as an input file and dictionary \n"},
        {"x.vxa", 1, 4, 0, "File is already compressed : x.vxa \n"},
        {"missing", 0, 2, 1, "vexa: can't stat missing : No such file or directory -- ignored \n"},
        {"kept.txt", 0, 1, 1, "vexa: kept.txt.vxa already exists; not overwritten  \n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.src);
        prefs->excludeCompressedFiles = c.exclude;
        g_display_prefs.displayLevel = c.level;
        std::string err;
        EXPECT_EQ(compressCaptured(c.src, c.src + ".vxa", &err), c.expectedResult);
        // The expected text is the whole output: no eraser and no result line follow a refusal or
        // a skip.
        EXPECT_EQ(err, c.expectedErr);
        // kept.txt had an output before the run, so its case is judged by the unchanged content
        // after the loop instead.
        if (c.src != "kept.txt") {
            EXPECT_FALSE(exists(c.src + ".vxa"));
        }
    }
    EXPECT_EQ(readFile("kept.txt.vxa"), "old output");
    EXPECT_EQ(readFile("x.vxa"), "already");
}

TEST_F(CompressFileTest, OutputTakesSourceModeAndTimeAndRmRemovesSource) {
    g_display_prefs.displayLevel = 1;
    for (const size_t size : {(size_t)0, (size_t)70000}) {
        SCOPED_TRACE(size);
        writeFile("s.txt", makeData(size, false));
        ASSERT_EQ(chmod("s.txt", 0640), 0);
        // The first entry is the access time, the second the modification time. Only the second is
        // checked below, down to its 500 ns.
        struct timespec times[2] = {{1000000000, 0}, {1234567890, 500}};
        ASSERT_EQ(utimensat(AT_FDCWD, "s.txt", times, 0), 0);
        // The source disappears in each round, which is why it is written again with its mode and
        // times at the top of the loop.
        prefs->removeSrcFile = 1;
        ASSERT_EQ(compress("s.txt", "s.txt.vxa"), 0);
        EXPECT_FALSE(exists("s.txt"));
        struct stat st;
        ASSERT_EQ(stat("s.txt.vxa", &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0640u);
        EXPECT_EQ(st.st_mtim.tv_sec, 1234567890);
        EXPECT_EQ(st.st_mtim.tv_nsec, 500);
        EXPECT_EQ(decodeAll(readFile("s.txt.vxa"), size), makeData(size, false));
        unlink("s.txt.vxa");
    }
}

TEST_F(CompressFileTest, FailedCloseOfDeviceOutputFailsTheSourceAndLeavesTheDevice) {
    // Small enough to sit in the stream's buffer: the failure shows on close.
    writeFile("a.txt", makeData(1000, true));
    std::string err;
    // The source fails although its frame was complete: the result line is already out when the
    // close reports the full device, so both appear, in that order.
    EXPECT_EQ(compressCaptured("a.txt", "/dev/full", &err), 1);
    EXPECT_EQ(err, kErase + "a.txt                :101.40%   (  1000   B =>   1014   B, /dev/full) \n" +
                       "vexa: /dev/full: No space left on device \n" +
                       "vexa: Refusing to remove non-regular file /dev/full\n");
    struct stat st;
    ASSERT_EQ(stat("/dev/full", &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode));
    EXPECT_TRUE(exists("a.txt"));
}

// ---------------------------------------------------------------------------
// Fatal paths (in a child)

TEST_F(CompressFileTest, WriteFailureIsFatal25) {
    writeFile("r.bin", makeData(400000, true));  // more than a stream buffer per write
    // Unlike the small source in the test before, these blocks reach the device at once, so the
    // failure is met while writing and ends the process instead of returning 1.
    ChildResult const r = inChild([&] { compress("r.bin", "/dev/full"); });
    EXPECT_EQ(r.exitCode, 25);
    EXPECT_EQ(r.err, "vexa: error 25 : Write error : No space left on device (cannot write compressed block) \n");
    struct stat st;
    // A fatal exit removes a partial regular output, as the next test shows; a device has to
    // survive the same path.
    ASSERT_EQ(stat("/dev/full", &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode));
}

TEST_F(CompressFileTest, WriteFailureRemovesThePartialOutput) {
    writeFile("r.bin", makeData(600000, true));
    ChildResult const r = inChild([&] {
        // The file-size limit makes the output's writes fail part way.
        signal(SIGXFSZ, SIG_IGN);
        // Random data of 600000 bytes doesn't shrink below 200000, so the limit is reached part
        // way. Lowering the hard limit can't be undone without privileges, one more reason to do
        // it in a child.
        struct rlimit lim = {200000, 200000};
        setrlimit(RLIMIT_FSIZE, &lim);
        compress("r.bin", "r.bin.vxa");
    });
    EXPECT_EQ(r.exitCode, 25);
    EXPECT_EQ(r.err, "vexa: error 25 : Write error : File too large (cannot write compressed block) \n");
    EXPECT_FALSE(exists("r.bin.vxa"));
    EXPECT_TRUE(exists("r.bin"));
}

TEST_F(CompressFileTest, StreamOfAnotherLengthThanDeclaredIsFatal11AndRemovesTheOutput) {
    writeFile("src.bin", makeData(200000, false));
    prefs->streamSrcSize = 100000;
    // The input is redirected inside the child. The fatal exit leaves fn midway, so descriptor 0
    // is never put back there, and the parent's isn't touched.
    ChildResult const r = inChild([&] { withStdinFrom("src.bin", [&] { compress(STDIN_MARK, "out.vxa"); }); });
    EXPECT_EQ(r.exitCode, 11);
    // Only the start with the code is compared; the rest of the message is left open.
    EXPECT_EQ(r.err.rfind("vexa: error 11 : ", 0), 0u) << r.err;
    EXPECT_FALSE(exists("out.vxa"));
}

TEST_F(CompressFileTest, OtherOutputFormatsAreRefusedBeforeAnythingIsOpened) {
    writeFile("a.txt", "data");
    struct Case {
        FIO_CompressionType type;
        std::string message;
    };
    const Case cases[] = {
        {FIO_gzipCompression,
         "vexa: a.txt: file cannot be compressed as gzip (vexa compiled without VEXA_GZCOMPRESS) -- ignored \n"},
        {FIO_xzCompression,
         "vexa: a.txt: file cannot be compressed as xz/lzma (vexa compiled without VEXA_LZMACOMPRESS) -- ignored \n"},
        {FIO_lzmaCompression,
         "vexa: a.txt: file cannot be compressed as xz/lzma (vexa compiled without VEXA_LZMACOMPRESS) -- ignored \n"},
        {FIO_lz4Compression,
         "vexa: a.txt: file cannot be compressed as lz4 (vexa compiled without VEXA_LZ4COMPRESS) -- ignored \n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        // Set in the parent before the fork, so the child inherits it.
        prefs->compressionType = c.type;
        ChildResult const r = inChild([&] { compress("a.txt", "a.txt.vxa"); });
        EXPECT_EQ(r.exitCode, 20);
        // The refusal text already ends with a line end, and the fatal wrapper adds " \n" of its
        // own, so the output closes with a line holding a single space.
        EXPECT_EQ(r.err, "vexa: error 20 : " + c.message + " \n");
        EXPECT_FALSE(exists("a.txt.vxa"));
    }
}

}  // namespace
