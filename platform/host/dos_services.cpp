// The DOS services of platform/pc.h that are not port accesses: the playback buffer's
// fill, and the DOS date and time, which the simulated PC keeps (the host's clock is
// never set).
#include <string.h>

#include "platform/pc.h"
#include "run.h"

void playback_fill(const uint8_t *src) { memcpy(host::playback, src, sizeof host::playback); }

void _dos_getdate(dosdate_t *date) {
    const machine::calendar &c = host::sim.dos().now();
    date->day = c.day;
    date->month = c.month;
    date->year = c.year;
    date->dayofweek = machine::dos_clock::day_of_week(c.year, c.month, c.day);
}

void _dos_gettime(dostime_t *time) {
    const machine::calendar &c = host::sim.dos().now();
    time->hour = c.hour;
    time->minute = c.minute;
    time->second = c.second;
    time->hsecond = c.hsecond;
}

int _dos_setdate(const dosdate_t *date) {
    return host::sim.dos().set_date(date->year, date->month, date->day);
}

int _dos_settime(const dostime_t *time) {
    return host::sim.dos().set_time(time->hour, time->minute, time->second, time->hsecond);
}
