#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "support/run_tool.h"

namespace {

// Standard input among several sources has no name to derive an output
// from: it is refused, the other sources are compressed, and no file named
// after the standard-input mark appears anywhere.
TEST(ToolStdinAmongSources, RefusedWithoutAnOutputName) {
    char tmpl[] = "/tmp/vexa_stdin_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    std::string const dir = tmpl;
    std::string const file = dir + "/a.txt";
    FILE* f = fopen(file.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    fputs("some text to compress\n", f);
    fclose(f);

    vexatest::ToolRun run;
    run.program = vexatest::toolPath();
    run.args = {"-q", file, "-"};
    run.stdinData = "standard input data\n";
    run.workDir = dir;
    vexatest::ToolResult const r = vexatest::runTool(run);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "vexa: /*stdin*\\: no output name for standard input; use -c or -o \n");
    EXPECT_EQ(r.out, "");
    struct stat st;
    EXPECT_EQ(stat((file + ".vxa").c_str(), &st), 0);
    EXPECT_NE(stat("/*stdin*\\.vxa", &st), 0);
    EXPECT_NE(stat((dir + "/*stdin*\\.vxa").c_str(), &st), 0);
    std::string const cleanup = "rm -rf '" + dir + "'";
    EXPECT_EQ(system(cleanup.c_str()), 0);
}

}  // namespace
