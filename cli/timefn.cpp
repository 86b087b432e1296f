// Monotonic clock helpers (see timefn.h): CLOCK_MONOTONIC never jumps with
// changes of the wall clock, so pacing and speeds stay sane.
#include "cli/timefn.h"

#include <time.h>

// Seconds are widened to 64 bits before the multiplication, so the product isn't computed in a
// narrower type. If the clock can't be read, the result stays 0.
UTIL_time_t UTIL_getTime(void) {
    struct timespec ts;
    UTIL_time_t r = UTIL_TIME_INITIALIZER;
    if (clock_gettime(CLOCK_MONOTONIC, &ts) == 0) r.t = (u64)ts.tv_sec * 1000000000ull + (u64)ts.tv_nsec;
    return r;
}

// The comparison keeps the unsigned subtraction from wrapping to a huge duration when end precedes
// begin.
PTime UTIL_getSpanTimeNano(UTIL_time_t begin, UTIL_time_t end) { return end.t > begin.t ? end.t - begin.t : 0; }

// Division truncates: 1999 ns gives 1 microsecond.
PTime UTIL_getSpanTimeMicro(UTIL_time_t begin, UTIL_time_t end) { return UTIL_getSpanTimeNano(begin, end) / 1000; }

PTime UTIL_clockSpanNano(UTIL_time_t begin) { return UTIL_getSpanTimeNano(begin, UTIL_getTime()); }

PTime UTIL_clockSpanMicro(UTIL_time_t begin) { return UTIL_getSpanTimeMicro(begin, UTIL_getTime()); }

// Spins without sleeping, so it uses processor time until the reading changes.
void UTIL_waitForNextTick(void) {
    const UTIL_time_t start = UTIL_getTime();
    while (UTIL_getTime().t == start.t) {
    }
}

double UTIL_cpuTimeSeconds(void) {
    struct timespec ts;
    if (clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts) == 0) return (double)ts.tv_sec + (double)ts.tv_nsec / 1e9;
    return (double)clock() / CLOCKS_PER_SEC;
}
