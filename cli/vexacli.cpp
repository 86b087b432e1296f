// Program entry, start-up and dispatch (the option parser and file driver
// arrive with later work; for now the tool identifies itself).
#include "cli/vexacli.h"

#include <cstdio>

#include "vexa.h"

int VEXA_cliMain(int, char**) {
    printf("*** %s %i-bits %s, by %s ***\n", "vexa command line interface", 64, "v" VEXA_VERSION_STRING,
           "the vexa developers");
    return 0;
}
