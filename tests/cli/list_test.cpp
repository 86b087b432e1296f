// The --list report over hand-built files (tests/data/list, made by
// make_fixtures.py there): exact rows, totals, the detailed form, the unit
// format of sizes and every way a file can fail.  FIO_listFiles is called in
// a child process (so its streams and the display levels are its own), then
// the same report is checked through the built tool.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "cli/fileio_list.h"
#include "cli/fileio_prefs.h"
#include "cli/util.h"
#include "support/run_tool.h"
#include "vexa.h"

namespace {

const std::string kDir = std::string(VEXA_TEST_DATA_DIR) + "/list";
const std::string kHeader = "Frames  Skips  Compressed  Uncompressed  Ratio  Check  Filename\n";
const std::string kRule = "----------------------------------------------------------------- \n";

std::string readText(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

struct ListResult {
    int status = -1;
    std::string out, err;
};

struct TempDir {
    std::string path;
    TempDir() {
        char tmpl[] = "/tmp/vexa_list_XXXXXX";
        const char* p = mkdtemp(tmpl);
        if (p) path = p;
    }
    ~TempDir() {
        if (!path.empty()) std::system(("rm -rf '" + path + "'").c_str());
    }
};

// Runs FIO_listFiles in a child whose working directory is the fixture
// directory, with standard input from /dev/null and both output streams
// captured.  utilLevel drives the unit format of sizes.
ListResult listDirect(const std::vector<std::string>& names, int displayLevel, int utilLevel = 2) {
    ListResult r;
    TempDir tmp;
    if (tmp.path.empty()) return r;
    std::string const outPath = tmp.path + "/out", errPath = tmp.path + "/err";
    fflush(stdout);
    fflush(stderr);
    pid_t const pid = fork();
    if (pid == 0) {
        int const in = open("/dev/null", O_RDONLY);
        int const out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int const err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (in < 0 || out < 0 || err < 0 || chdir(kDir.c_str()) != 0) _exit(99);
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        g_utilDisplayLevel = utilLevel;
        std::vector<const char*> argv;
        for (const std::string& n : names) argv.push_back(n.c_str());
        int const status = FIO_listFiles((unsigned)argv.size(), argv.data(), displayLevel);
        fflush(stdout);
        fflush(stderr);
        _exit(status);
    }
    int wstatus = 0;
    if (pid < 0 || waitpid(pid, &wstatus, 0) != pid) return r;
    r.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
    r.out = readText(outPath);
    r.err = readText(errPath);
    return r;
}

// One row per well-formed file, as the table shows it.
struct RowCase {
    const char* name;
    const char* row;
};

const RowCase kRows[] = {
    // Single segment, content size 0, closed by an empty raw block.
    {"empty_frame.vxa", "     1      0       9   B         0   B  0.000   None  empty_frame.vxa\n"},
    {"raw_sized.vxa", "     1      0      14   B         5   B  0.357   None  raw_sized.vxa\n"},
    {"rle_checksum.vxa", "     1      0      14   B       200   B  14.286  XXH64  rle_checksum.vxa\n"},
    // No content size: the row leaves out the uncompressed size and the ratio.
    {"nosize_checksum.vxa", "     1      0      29   B                       XXH64  nosize_checksum.vxa\n"},
    // 2-byte content size field (value + 256), three RLE blocks.
    {"fcs2_rle.vxa", "     1      0      21   B       300   B  14.286   None  fcs2_rle.vxa\n"},
    // 18-byte header, 1.5 MiB declared in 66 bytes of RLE blocks.
    {"big_rle.vxa", "     1      0      66   B      1.50 MiB  23831.273   None  big_rle.vxa\n"},
    {"two_frames.vxa", "     2      0      35   B       305   B  8.714   None  two_frames.vxa\n"},
    {"skip_then_frame.vxa", "     2      1      32   B       200   B  6.250  XXH64  skip_then_frame.vxa\n"},
    {"skippable_only.vxa", "     1      1       8   B         0   B  0.000   None  skippable_only.vxa\n"},
    // One frame with a checksum is enough for "XXH64"; one without size hides the sizes.
    {"mixed.vxa", "     3      1      54   B                       XXH64  mixed.vxa\n"},
};

TEST(ListFiles, TableRowOfEachWellFormedFile) {
    for (const RowCase& c : kRows) {
        ListResult r = listDirect({c.name}, 2);
        EXPECT_EQ(r.status, 0) << c.name;
        EXPECT_EQ(r.out, kHeader + c.row) << c.name;
        EXPECT_EQ(r.err, "") << c.name;
    }
}

// The fixtures above are genuine frames: the decoder takes each whole
// (checksums included) and yields what the headers declare.
TEST(ListFiles, WellFormedFixturesDecode) {
    struct Decoded {
        const char* name;
        size_t size;
    };
    const Decoded cases[] = {{"empty_frame.vxa", 0},   {"raw_sized.vxa", 5},      {"rle_checksum.vxa", 200},
                             {"nosize_checksum.vxa", 11}, {"fcs2_rle.vxa", 300},  {"big_rle.vxa", 1572864},
                             {"two_frames.vxa", 305},  {"skip_then_frame.vxa", 200}, {"skippable_only.vxa", 0},
                             {"mixed.vxa", 16}};
    VEXA_DCtx* dctx = VEXA_createDStream();
    ASSERT_NE(dctx, nullptr);
    std::vector<char> dst(2 << 20);
    for (const Decoded& c : cases) {
        std::string const src = readText(kDir + "/" + c.name);
        ASSERT_FALSE(src.empty()) << c.name;
        size_t const d = VEXA_decodeFrameAtOnce(dctx, dst.data(), dst.size(), src.data(), src.size(), nullptr);
        EXPECT_FALSE(VEXA_isError(d)) << c.name << ": " << VEXA_errorMessage(d);
        EXPECT_EQ(d, c.size) << c.name;
    }
    VEXA_freeDStream(dctx);
}

// Files that fail: what each stream shows, and whether a row is still given.
struct FailCase {
    const char* name;
    const char* out;  // after the table header
    const char* err;
};

const FailCase kFailures[] = {
    // A seek runs past the end: truncated, no row.
    {"truncated_last_block.vxa", "File \"truncated_last_block.vxa\" is truncated \n",
     "Error: seeked to position 109, which is beyond file size of 49\n \n"},
    {"truncated_skippable.vxa", "File \"truncated_skippable.vxa\" is truncated \n",
     "Error: seeked to position 1022, which is beyond file size of 32\n \n"},
    // Frame errors: reported with what was gathered before the error.
    {"truncated_mid_block.vxa", "     0      0      54   B                        None  truncated_mid_block.vxa\n",
     "Error while reading block header \nError while parsing \"truncated_mid_block.vxa\" \n"},
    {"truncated_header.vxa", "     1      0      24   B                        None  truncated_header.vxa\n",
     "Error: could not decode frame header \nError while parsing \"truncated_header.vxa\" \n"},
    {"reserved_block.vxa", "     1      0      28   B                        None  reserved_block.vxa\n",
     "Error: unsupported block type \nError while parsing \"reserved_block.vxa\" \n"},
    {"reserved_bit.vxa", "     1      0      23   B                        None  reserved_bit.vxa\n",
     "Error: could not decode frame header \nError while parsing \"reserved_bit.vxa\" \n"},
    // Data ending 1 to 7 bytes into a new frame, or no data at all.
    {"short_tail.vxa", "File \"short_tail.vxa\" not compressed by vexa \n",
     "Error: reached end of file with incomplete frame \n"},
    {"short_skippable_header.vxa", "File \"short_skippable_header.vxa\" not compressed by vexa \n",
     "Error: reached end of file with incomplete frame \n"},
    {"empty.vxa", "File \"empty.vxa\" not compressed by vexa \n",
     "Error: reached end of file with incomplete frame \n"},
    {"not_vexa.txt", "File \"not_vexa.txt\" not compressed by vexa \n", ""},
    {"missing.vxa", "", "Error : missing.vxa is not a file \n"},
    {".", "", "Error : . is not a file \n"},
};

TEST(ListFiles, FailuresInTableForm) {
    for (const FailCase& c : kFailures) {
        ListResult r = listDirect({c.name}, 2);
        EXPECT_EQ(r.status, 1) << c.name;
        EXPECT_EQ(r.out, kHeader + c.out) << c.name;
        EXPECT_EQ(r.err, c.err) << c.name;
    }
}

TEST(ListFiles, TotalsRow) {
    struct TotalsCase {
        std::vector<std::string> names;
        int status;
        std::string out;
    };
    const TotalsCase cases[] = {
        // Check text of the totals: "XXH64" only when every file has one.
        {{"raw_sized.vxa", "rle_checksum.vxa"},
         0,
         kHeader + "     1      0      14   B         5   B  0.357   None  raw_sized.vxa\n" +
             "     1      0      14   B       200   B  14.286  XXH64  rle_checksum.vxa\n" + kRule +
             "     2      0      28   B       205   B  7.321         2 files\n"},
        {{"rle_checksum.vxa", "skip_then_frame.vxa"},
         0,
         kHeader + "     1      0      14   B       200   B  14.286  XXH64  rle_checksum.vxa\n" +
             "     2      1      32   B       200   B  6.250  XXH64  skip_then_frame.vxa\n" + kRule +
             "     3      1      46   B       400   B  8.696  XXH64  2 files\n"},
        // One file without a declared size drops the sizes from the totals too.
        {{"raw_sized.vxa", "nosize_checksum.vxa"},
         0,
         kHeader + "     1      0      14   B         5   B  0.357   None  raw_sized.vxa\n" +
             "     1      0      29   B                       XXH64  nosize_checksum.vxa\n" + kRule +
             "     2      0      43   B                              2 files\n"},
        // A missing file is not counted; the result still fails.
        {{"missing.vxa", "raw_sized.vxa"},
         1,
         kHeader + "     1      0      14   B         5   B  0.357   None  raw_sized.vxa\n" + kRule +
             "     1      0      14   B         5   B  0.357         1 files\n"},
        // A file with a frame error is counted with what it gave; a truncated one is not.
        {{"truncated_header.vxa", "truncated_last_block.vxa", "big_rle.vxa"},
         1,
         kHeader + "     1      0      24   B                        None  truncated_header.vxa\n" +
             "File \"truncated_last_block.vxa\" is truncated \n" +
             "     1      0      66   B      1.50 MiB  23831.273   None  big_rle.vxa\n" + kRule +
             "     2      0      90   B                              2 files\n"},
    };
    for (const TotalsCase& c : cases) {
        ListResult r = listDirect(c.names, 2);
        EXPECT_EQ(r.status, c.status) << c.names[0];
        EXPECT_EQ(r.out, c.out) << c.names[0];
    }
}

TEST(ListFiles, TableAtLowerDisplayLevels) {
    for (int level : {0, 1}) {
        ListResult r = listDirect({"raw_sized.vxa", "not_vexa.txt"}, level);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, kHeader + "     1      0      14   B         5   B  0.357   None  raw_sized.vxa\n" +
                             "File \"not_vexa.txt\" not compressed by vexa \n" + kRule +
                             "     1      0      14   B         5   B  0.357         1 files\n")
            << level;
    }
}

TEST(ListFiles, DetailedFormAboveLevelTwo) {
    // No table header and no totals; failures add an empty line on standard output.
    ListResult r = listDirect({"raw_sized.vxa", "skip_then_frame.vxa", "nosize_checksum.vxa", "big_rle.vxa",
                               "missing.vxa", "not_vexa.txt", "truncated_last_block.vxa", "truncated_header.vxa"},
                              3);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out,
              "raw_sized.vxa \n"
              "# Vexaform Frames: 1\n"
              "Window Size: 5 B (5 B)\n"
              "Compressed Size: 14 B (14 B)\n"
              "Decompressed Size: 5 B (5 B)\n"
              "Ratio: 0.3571\n"
              "Check: None\n"
              "\n"
              "skip_then_frame.vxa \n"
              "# Vexaform Frames: 1\n"
              "# Skippable Frames: 1\n"
              "Window Size: 200 B (200 B)\n"
              "Compressed Size: 32 B (32 B)\n"
              "Decompressed Size: 200 B (200 B)\n"
              "Ratio: 6.2500\n"
              "Check: XXH64\n"
              "\n"
              "nosize_checksum.vxa \n"
              "# Vexaform Frames: 1\n"
              "Window Size: 8.00 KiB (8192 B)\n"
              "Compressed Size: 29 B (29 B)\n"
              "Check: XXH64\n"
              "\n"
              "big_rle.vxa \n"
              "# Vexaform Frames: 1\n"
              "Window Size: 128 KiB (131072 B)\n"
              "Compressed Size: 66 B (66 B)\n"
              "Decompressed Size: 1.50 MiB (1572864 B)\n"
              "Ratio: 23831.2727\n"
              "Check: None\n"
              "\n"
              "\n"
              "File \"not_vexa.txt\" not compressed by vexa \n"
              "\n"
              "File \"truncated_last_block.vxa\" is truncated \n"
              "\n"
              // Frame error: the window of the frame read before it.
              "truncated_header.vxa \n"
              "# Vexaform Frames: 1\n"
              "Window Size: 5 B (5 B)\n"
              "Compressed Size: 24 B (24 B)\n"
              "Check: None\n"
              "\n");
    EXPECT_EQ(r.err,
              "Error : missing.vxa is not a file \n"
              "Error: seeked to position 109, which is beyond file size of 49\n \n"
              "Error: could not decode frame header \n"
              "Error while parsing \"truncated_header.vxa\" \n");
}

TEST(ListFiles, ExactSizesAtUtilLevelFour) {
    ListResult r = listDirect({"big_rle.vxa"}, 2, 4);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, kHeader + "     1      0      66   B   1572864   B  23831.273   None  big_rle.vxa\n");
    r = listDirect({"big_rle.vxa"}, 4, 4);
    EXPECT_EQ(r.out,
              "big_rle.vxa \n"
              "# Vexaform Frames: 1\n"
              "Window Size: 131072 B (131072 B)\n"
              "Compressed Size: 66 B (66 B)\n"
              "Decompressed Size: 1572864 B (1572864 B)\n"
              "Ratio: 23831.2727\n"
              "Check: None\n"
              "\n");
}

TEST(ListFiles, NoFilesAtAll) {
    ListResult r = listDirect({}, 2);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "vexa: --list does not support reading from standard input \nNo files given \n");
}

// A file the walk cannot open though it is a regular file.
TEST(ListFiles, UnreadableFile) {
    if (geteuid() == 0) GTEST_SKIP() << "permissions do not stop root from opening the file";
    TempDir tmp;
    ASSERT_FALSE(tmp.path.empty());
    std::string const path = tmp.path + "/locked.vxa";
    std::system(("cp '" + kDir + "/raw_sized.vxa' '" + path + "' && chmod 000 '" + path + "'").c_str());
    ListResult r = listDirect({path}, 2);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, kHeader);
    EXPECT_EQ(r.err, "vexa: " + path + ": Permission denied \nError: could not open source file " + path + " \n");
}

// ---------------------------------------------------------------------------
// Through the built tool.

vexatest::ToolResult runList(const std::vector<std::string>& args, const std::string& stdinData = "") {
    vexatest::ToolRun run;
    run.program = vexatest::toolPath();
    run.args = args;
    run.workDir = kDir;
    run.stdinData = stdinData;
    return vexatest::runTool(run);
}

TEST(ListTool, TableWithTotals) {
    vexatest::ToolResult r = runList({"-l", "raw_sized.vxa", "rle_checksum.vxa"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, kHeader + "     1      0      14   B         5   B  0.357   None  raw_sized.vxa\n" +
                         "     1      0      14   B       200   B  14.286  XXH64  rle_checksum.vxa\n" + kRule +
                         "     2      0      28   B       205   B  7.321         2 files\n");
    EXPECT_EQ(r.err, "");
    // The long form of the option lists the same way.
    vexatest::ToolResult l = runList({"--list", "raw_sized.vxa", "rle_checksum.vxa"});
    EXPECT_EQ(l.status, 0);
    EXPECT_EQ(l.out, r.out);
}

TEST(ListTool, FailuresSetTheStatus) {
    vexatest::ToolResult r = runList({"-l", "missing.vxa", "two_frames.vxa", "not_vexa.txt"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, kHeader + "     2      0      35   B       305   B  8.714   None  two_frames.vxa\n" +
                         "File \"not_vexa.txt\" not compressed by vexa \n" + kRule +
                         "     2      0      35   B       305   B  8.714         1 files\n");
    EXPECT_EQ(r.err, "Error : missing.vxa is not a file \n");
}

TEST(ListTool, QuietStillShowsErrors) {
    // Listing runs with the file driver's start level, whatever -q says.
    vexatest::ToolResult r = runList({"-q", "-l", "truncated_mid_block.vxa"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, kHeader + "     0      0      54   B                        None  truncated_mid_block.vxa\n");
    EXPECT_EQ(r.err, "Error while reading block header \nError while parsing \"truncated_mid_block.vxa\" \n");
}

TEST(ListTool, VerboseGivesDetailedForm) {
    vexatest::ToolResult r = runList({"-v", "-l", "skip_then_frame.vxa"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out,
              "skip_then_frame.vxa \n"
              "# Vexaform Frames: 1\n"
              "# Skippable Frames: 1\n"
              "Window Size: 200 B (200 B)\n"
              "Compressed Size: 32 B (32 B)\n"
              "Decompressed Size: 200 B (200 B)\n"
              "Ratio: 6.2500\n"
              "Check: XXH64\n"
              "\n");
    // At -vv the utilities show exact byte counts.
    r = runList({"-vv", "-l", "big_rle.vxa"});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("Window Size: 131072 B (131072 B)\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Decompressed Size: 1572864 B (1572864 B)\n"), std::string::npos) << r.out;
}

TEST(ListTool, StandardInputIsRefused) {
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"-l", "-"}, std::vector<std::string>{"-l", "raw_sized.vxa", "-"}}) {
        vexatest::ToolResult r = runList(args, "data");
        EXPECT_EQ(r.status, 1) << args.back();
        EXPECT_EQ(r.out, "") << args.back();
        EXPECT_EQ(r.err, "vexa: --list does not support reading from standard input \n") << args.back();
    }
    // No name at all reaches the listing itself, which names both faults
    // (standard input here is a pipe, not a console).
    vexatest::ToolResult r = runList({"-l"}, "data");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "vexa: --list does not support reading from standard input \nNo files given \n");
}

}  // namespace
