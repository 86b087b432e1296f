// The tool's worker options as a user gives them: -T#, -T0, VEXA_NBTHREADS,
// the vexamt name, --single-thread and --rsyncable, on files and pipes.
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/run_tool.h"

namespace {

// A file that cannot be opened reads as an empty string instead of failing, so the tests below
// check the tool's exit status before they compare contents.
std::string readFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// Words with numbers, and a stretch that does not compress: several jobs of
// half a mebibyte, blocks of every kind.
std::string sample(size_t size) {
    static const char* const words[] = {"red ", "green ", "blue ", "cyan ", "magenta ", "yellow\n", "black, "};
    std::string s;
    unsigned x = 12345;
    // Unsigned arithmetic wraps and the seed is fixed, so each run of the tests builds the same
    // bytes. Words are picked from bits 16 and up because the low bits of such a generator repeat
    // after short periods.
    while (s.size() < size) {
        x = x * 1103515245u + 12345u;
        s += words[(x >> 16) % 7];
        if (((x >> 8) & 31) == 0) s += std::to_string(x % 1000003);
        // For the 1573641 bytes used here this adds one raw byte per pass while the length lies
        // between 786820 and 886820.
        if (s.size() > size / 2 && s.size() < size / 2 + 100000) s += (char)(x >> 24);
    }
    // The last word usually overshoots the requested size, so it is cut to leave exactly size
    // bytes.
    s.resize(size);
    return s;
}

class ToolThreads : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/vexa_threads_XXXXXX";
        const char* d = mkdtemp(tmpl);
        ASSERT_NE(d, nullptr);
        dir_ = d;
        // Three full pieces of 512 KiB and a rest of 777 bytes, so that with --block-size=512K the
        // source has a short last piece as well as full ones.
        data_ = sample(3 * 524288 + 777);
        // The unnamed stream is destroyed at the end of this statement, which flushes and closes
        // the file before a test starts the tool on it.
        std::ofstream(path("in"), std::ios::binary) << data_;
    }
    void TearDown() override {
        // TearDown also runs when SetUp stopped at its assertion, and dir_ is then still empty.
        // The empty body takes up the result of system(), so a failed cleanup does not fail the
        // test.
        if (!dir_.empty() && system(("rm -rf '" + dir_ + "'").c_str()) != 0) {
        }
    }
    std::string path(const std::string& name) const { return dir_ + "/" + name; }

    // Runs the tool without the environment's own level and worker count.
    vexatest::ToolResult run(std::vector<std::string> args, std::map<std::string, std::string> env = {},
                             const std::string& argv0 = "", const std::string& stdinData = "") {
        vexatest::ToolRun r;
        r.program = vexatest::toolPath();
        r.argv0 = argv0;
        r.args = std::move(args);
        r.env = std::move(env);
        // A variable that the case sets itself is left alone; the other is listed for removal, so
        // a value in the developer's shell cannot change the level or the worker count.
        for (const char* name : {"VEXA_CLEVEL", "VEXA_NBTHREADS"})
            if (!r.env.count(name)) r.unsetEnv.push_back(name);
        r.stdinData = stdinData;
        r.workDir = dir_;
        return vexatest::runTool(r);
    }

    // The source restored from a frame file, through the tool.
    std::string restored(const std::string& frameFile) {
        vexatest::ToolResult const r = run({"-d", "-c", "-q", frameFile});
        // ASSERT_EQ returns without a value and so cannot be used in a function that returns a
        // string; a failure is recorded here and the output is returned anyway.
        EXPECT_EQ(r.status, 0) << r.err;
        return r.out;
    }

    std::string dir_;
    std::string data_;
};

// With one worker or many, however they are asked for, the frames are the same.
TEST_F(ToolThreads, EveryWayOfAskingForWorkersWritesTheSameFrame) {
    std::vector<std::string> const common = {"-q", "-f", "--block-size=512K", "in", "-o"};
    // The shared arguments end with "-o", so the output name has to be appended last, directly
    // after them. The options under test go in front.
    auto args = [&](std::string out, std::vector<std::string> extra) {
        std::vector<std::string> a = extra;
        a.insert(a.end(), common.begin(), common.end());
        a.push_back(out);
        return a;
    };
    // The one-worker frame is the reference. It is decoded once and compared with the source, so
    // the cases below need only a byte comparison with it.
    vexatest::ToolResult const one = run(args("one.vxa", {"-T1"}));
    ASSERT_EQ(one.status, 0) << one.err;
    std::string const reference = readFile(path("one.vxa"));
    EXPECT_EQ(restored("one.vxa"), data_);

    struct Case {
        const char* name;
        std::vector<std::string> extra;
        std::map<std::string, std::string> env;
        std::string argv0;
    };
    std::vector<Case> const cases = {
        {"default", {}, {}, ""},
        {"-T3", {"-T3"}, {}, ""},
        {"-T8", {"-T8"}, {}, ""},
        {"-T0", {"-T0"}, {}, ""},
        {"--threads=2", {"--threads=2"}, {}, ""},
        {"VEXA_NBTHREADS=4", {}, {{"VEXA_NBTHREADS", "4"}}, ""},
        {"VEXA_NBTHREADS=0", {}, {{"VEXA_NBTHREADS", "0"}}, ""},
        {"-T2 over VEXA_NBTHREADS", {"-T2"}, {{"VEXA_NBTHREADS", "5"}}, ""},
        {"vexamt", {}, {}, "vexamt"},
    };
    for (const Case& c : cases) {
        vexatest::ToolResult const r = run(args("out.vxa", c.extra), c.env, c.argv0);
        ASSERT_EQ(r.status, 0) << c.name << ": " << r.err;
        EXPECT_EQ(r.err, "") << c.name;
        // Comparing inside EXPECT_TRUE keeps a mismatch from printing two large binary strings.
        EXPECT_TRUE(readFile(path("out.vxa")) == reference) << c.name;
    }
}

TEST_F(ToolThreads, SingleThreadModeWritesItsOwnFrame) {
    // -T1 still uses a worker while --single-thread does not. Both frames must be valid, yet they
    // must differ, so the two options cannot be treated as synonyms.
    ASSERT_EQ(run({"-q", "-f", "-T1", "--block-size=512K", "in", "-o", "mt.vxa"}).status, 0);
    vexatest::ToolResult const st = run({"-q", "-f", "--single-thread", "--block-size=512K", "in", "-o", "st.vxa"});
    ASSERT_EQ(st.status, 0) << st.err;
    EXPECT_EQ(restored("st.vxa"), data_);
    // One frame cut into jobs, the other one history throughout.
    EXPECT_NE(readFile(path("st.vxa")), readFile(path("mt.vxa")));
}

TEST_F(ToolThreads, StandardStreamsAndRsyncableFrames) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
    };
    std::vector<Case> const cases = {
        {"pipe, two workers", {"-q", "-c", "-T2", "--block-size=512K"}},
        {"pipe, rsyncable", {"-q", "-c", "-T3", "--rsyncable", "-5"}},
        {"pipe, level 1, checksum off", {"-q", "-c", "-T2", "-1", "--no-check"}},
    };
    for (const Case& c : cases) {
        // The arguments name no file, so the source arrives on standard input and the frame leaves
        // on standard output; the frame is then decoded the same way.
        vexatest::ToolResult const r = run(c.args, {}, "", data_);
        ASSERT_EQ(r.status, 0) << c.name << ": " << r.err;
        vexatest::ToolResult const back = run({"-d", "-c", "-q"}, {}, "", r.out);
        ASSERT_EQ(back.status, 0) << c.name << ": " << back.err;
        EXPECT_TRUE(back.out == data_) << c.name;
    }
    vexatest::ToolResult const refused = run({"-q", "-c", "--single-thread", "--rsyncable"}, {}, "", data_);
    EXPECT_NE(refused.status, 0);
    EXPECT_NE(refused.err.find("Rsyncable mode is not compatible with single thread mode"), std::string::npos)
        << refused.err;
}

}  // namespace
