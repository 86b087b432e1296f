// The tool's fixed texts: usage, long help, version and welcome line.
#pragma once

#include <cstdio>

#include "vexa.h"

// Program-wide display level of main and the option parser (defined with the
// argument loop).
extern int g_displayLevel;

#define VEXA_CLI_NAME "vexa command line interface"
#define VEXA_CLI_VERSION "v" VEXA_VERSION_STRING
#define VEXA_CLI_AUTHOR "the vexa developers"
#define VEXA_CLI_BITS 64

// "*** vexa command line interface 64-bits v1.5.1, by the vexa developers ***\n"
// on the given stream; main prints it on standard error at level 3 and more.
void printWelcomeLine(FILE* stream);

// The usage text, on the given stream (standard error for bad usage).
void printShortHelp(FILE* stream, const char* programName);

// The long help (welcome line, usage, every option) on standard output.
void printLongHelp(const char* programName);

// The version text on standard output: the bare number at level 1 and
// below, the welcome line above, plus a supports line at 3 and a platform
// line at 4.
void printVersion(int displayLevel = g_displayLevel);
