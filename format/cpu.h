#pragma once

// 1 when the processor has both BMI1 and BMI2 (cpuid leaf 7, EBX bits 3 and 8).
// In the BMI2-only build this is a constant 1.
int VEXA_cpuHasBmi2(void);
