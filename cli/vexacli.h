#pragma once

// The whole tool: settles the command line and runs one operation; returns
// the process status.
int VEXA_cliMain(int argc, char** argv);
