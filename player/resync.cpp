// The clock resync after playback: the DOS date and time from the real-time clock.
#include "common/bcd.h"
#include "platform/pc.h"

int resync();  // declared for the players in playback.h

namespace {

constexpr uint16_t CMOS_INDEX = 0x70, CMOS_DATA = 0x71;
constexpr uint8_t CMOS_STATUS_A = 10, CMOS_UIP = 0x80;  // update in progress

int cmos(uint8_t reg) {
    outp(CMOS_INDEX, reg);
    return inp(CMOS_DATA);
}

}  // namespace

int resync() {
    int seconds, minutes, hours, dates, months, years;
    // Read the six registers between two updates, so they all belong to one second:
    // an update starts no sooner than 244 us after the flag is seen clear.
    for (int tries = 0;; tries++) {
        for (uint16_t wait = 0; (cmos(CMOS_STATUS_A) & CMOS_UIP) && ++wait;) {
        }
        seconds = cmos(0);
        minutes = cmos(2);
        hours = cmos(4);
        dates = cmos(7);
        months = cmos(8);
        years = cmos(9);
        if (!(cmos(CMOS_STATUS_A) & CMOS_UIP) || tries == 3) break;
    }

    dosdate_t date;
    dostime_t time;
    _dos_getdate(&date);
    _dos_gettime(&time);
    // The clock keeps two digits of the year: 80..99 are 1980..1999, the rest 20xx.
    const int year = from_bcd(years);
    date.year = year < 80 ? 2000 + year : 1900 + year;
    date.month = from_bcd(months);
    date.day = from_bcd(dates);
    time.hour = from_bcd(hours);
    time.minute = from_bcd(minutes);
    time.second = from_bcd(seconds);
    _dos_setdate(&date);
    return _dos_settime(&time);
}
