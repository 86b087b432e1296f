// The vexa tool's entry point.
#include "cli/vexacli.h"

int main(int argc, char** argv) { return VEXA_cliMain(argc, argv); }
