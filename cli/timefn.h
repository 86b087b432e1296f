// Monotonic clock helpers for progress pacing and speeds, and the process
// time for the per-file processor load.
#pragma once

#include "format/common.h"

// A point of the monotonic clock, in nanoseconds from an arbitrary origin.
struct UTIL_time_t {
    u64 t;
};
#define UTIL_TIME_INITIALIZER {0}

// Durations, in the unit their function names.
typedef u64 PTime;

UTIL_time_t UTIL_getTime(void);

// end - begin; 0 when end is not after begin.
PTime UTIL_getSpanTimeNano(UTIL_time_t begin, UTIL_time_t end);
PTime UTIL_getSpanTimeMicro(UTIL_time_t begin, UTIL_time_t end);

// Time elapsed since `begin`.
PTime UTIL_clockSpanNano(UTIL_time_t begin);
PTime UTIL_clockSpanMicro(UTIL_time_t begin);

// Waits until the clock has visibly moved (a fresh start for a measurement).
void UTIL_waitForNextTick(void);

// Processor time used by the process so far, in seconds.
double UTIL_cpuTimeSeconds(void);
