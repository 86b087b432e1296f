// Runs a program as a user would: arguments, environment additions,
// standard input; captures status and both output streams.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace vexatest {

struct ToolResult {
    int status = -1;       // exit status, or 128 + signal number
    std::string out;       // standard output
    std::string err;       // standard error
};

struct ToolRun {
    std::string program;                       // path of the executable
    std::string argv0;                         // name it is invoked under ("" = program)
    std::vector<std::string> args;
    std::map<std::string, std::string> env;    // added to (or replacing in) the environment
    std::vector<std::string> unsetEnv;         // removed from the environment
    std::string stdinData;
    bool stdinFromFile = false;                // stdinPath instead of a pipe
    std::string stdinPath;
    std::string workDir;                       // "" = current directory
    double timeoutSeconds = 60;
};

ToolResult runTool(const ToolRun& run);

// Path of the built vexa tool (and of vexa-bmi2).
std::string toolPath();
std::string toolBmi2Path();

}  // namespace vexatest
