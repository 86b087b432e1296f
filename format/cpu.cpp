/*
 * Answers whether BMI2 code can run, asking cpuid for its highest leaf before reading leaf 7.
 */
#include "format/cpu.h"

#include <cpuid.h>

#include "format/common.h"

int VEXA_cpuHasBmi2(void) {
#if VEXA_STATIC_BMI2
    return 1;
#else
    unsigned eax, ebx, ecx, edx;
    __cpuid(0, eax, ebx, ecx, edx);
    if (eax < 7) return 0;
    __cpuid_count(7, 0, eax, ebx, ecx, edx);
    return (ebx & 0x108u) == 0x108u;
#endif
}
