#include <gtest/gtest.h>

#include "support/run_tool.h"

namespace {

TEST(Tool, BothProgramsStartAndIdentifyThemselves) {
    for (const std::string& program : {vexatest::toolPath(), vexatest::toolBmi2Path()}) {
        vexatest::ToolRun run;
        run.program = program;
        run.args = {"-V"};
        vexatest::ToolResult r = vexatest::runTool(run);
        EXPECT_EQ(r.status, 0) << program;
        EXPECT_NE(r.out.find("vexa command line interface"), std::string::npos) << program;
    }
}

}  // namespace
