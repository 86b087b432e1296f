/*
 * Starts each of the two command line programs with -V and expects exit status 0 and the
 * identifying text in the captured output.
 */
#include <gtest/gtest.h>

#include <cstdio>

#include "format/cpu.h"
#include "support/run_tool.h"

namespace {

TEST(Tool, BothProgramsStartAndIdentifyThemselves) {
    for (const std::string& program : {vexatest::toolPath(), vexatest::toolBmi2Path()}) {
        // vexa-bmi2 may use BMI2 from its first instruction on.
        if (program == vexatest::toolBmi2Path() && !VEXA_cpuHasBmi2()) {
            std::printf("note: %s not started: this processor lacks BMI1/BMI2\n", program.c_str());
            // Skips just this one program, so on such a processor the test can still pass on the
            // other.
            continue;
        }
        vexatest::ToolRun run;
        run.program = program;
        run.args = {"-V"};
        vexatest::ToolResult r = vexatest::runTool(run);
        EXPECT_EQ(r.status, 0) << program;
        EXPECT_NE(r.out.find("vexa command line interface"), std::string::npos) << program;
    }
}

}  // namespace
