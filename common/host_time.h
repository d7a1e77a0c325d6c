// The host's clocks, read in one place (Linux programs only): a monotonic count for
// intervals and timeouts, and the local date and time a simulated clock starts from.
// Models never read them: their callers hand the time in.
#pragma once
#include <stdint.h>
#include <time.h>

#include "common/calendar.h"

namespace host_time {

inline uint64_t monotonic_ns() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<uint64_t>(t.tv_sec) * 1000000000u + static_cast<uint64_t>(t.tv_nsec);
}

inline double monotonic_s() { return static_cast<double>(monotonic_ns()) / 1e9; }

inline calendar local_now() {
    timespec t;
    clock_gettime(CLOCK_REALTIME, &t);
    tm l;
    localtime_r(&t.tv_sec, &l);
    calendar c;
    c.year = l.tm_year + 1900, c.month = l.tm_mon + 1, c.day = l.tm_mday;
    c.hour = l.tm_hour, c.minute = l.tm_min, c.second = l.tm_sec;
    c.hsecond = static_cast<int>(t.tv_nsec / 10000000);
    return c;
}

}  // namespace host_time
