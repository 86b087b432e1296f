// Runs a test program built for BMI2 throughout, but only on a processor that
// has what that build uses; elsewhere it reports the skip and exits with
// kSkip, which ctest counts as skipped.  This program itself is compiled for
// any x86-64 processor, so the check runs before any BMI2 instruction can.
#include <cpuid.h>
#include <unistd.h>

#include <cstdio>

#include "format/cpu.h"

namespace {

constexpr int kSkip = 77;

// The BMI2 build is also compiled for LZCNT; without it the instruction
// would run as BSR and count wrongly instead of failing.
bool hasLzcnt() {
    unsigned eax, ebx, ecx, edx;
    if (!__get_cpuid(0x80000001u, &eax, &ebx, &ecx, &edx)) return false;
    return (ecx & bit_LZCNT) != 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: %s PROGRAM [ARGUMENT...]\n", argv[0]);
        return 2;
    }
    // The same test as the library's run-time choice, so a processor the
    // ordinary build runs the BMI2 forms on is one where these tests run.
    if (!VEXA_cpuHasBmi2() || !hasLzcnt()) {
        printf("skipped: this processor lacks BMI1/BMI2 or LZCNT, which %s is built for\n", argv[1]);
        return kSkip;
    }
    execv(argv[1], argv + 1);
    perror(argv[1]);
    return 127;
}
