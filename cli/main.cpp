// Entry point of the vexa tool (the option parser and file driver arrive
// with later work; for now it identifies itself).
#include <cstdio>

#include "vexa.h"

int main(int, char**) {
    printf("*** %s %i-bits %s, by %s ***\n", "vexa command line interface", 64,
           "v" VEXA_VERSION_STRING, "the vexa developers");
    return 0;
}
