/*
 * Checks each requested date or time, logs it, and only then moves the clock. Date and time are
 * set separately, so setting one leaves the other's fields alone. A refused set changes no field
 * but still enters the log.
 */
#include "machine/dos_clock.h"

namespace machine {

bool dos_clock::valid_date(int year, int month, int day) {
    if (year < 1980 || year > 2099 || month < 1 || month > 12 || day < 1) return false;
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
    return day <= days[month - 1] + (month == 2 && leap);
}

bool dos_clock::valid_time(int hour, int minute, int second, int hsecond) {
    return hour >= 0 && hour <= 23 && minute >= 0 && minute <= 59 && second >= 0 && second <= 59 &&
           hsecond >= 0 && hsecond <= 99;
}

int dos_clock::day_of_week(int year, int month, int day) {  // Sakamoto's method
    static const int t[] = {0, 3, 2, 5, 0, 3, 5, 1, 4, 6, 2, 4};
    // January and February count with the year before, so a leap day is added only from March on.
    // For 1 January 2000: 1999 + 499 - 19 + 4 + 0 + 1 = 2484, remainder 6, Saturday.
    if (month < 3) year--;
    return (year + year / 4 - year / 100 + year / 400 + t[month - 1] + day) % 7;
}

int dos_clock::set_date(int year, int month, int day) {
    const bool ok = valid_date(year, month, day);
    requests_.push_back({true, year, month, day, 0, ok});
    if (!ok) return -1;
    now_.year = year;
    now_.month = month;
    now_.day = day;
    return 0;
}

int dos_clock::set_time(int hour, int minute, int second, int hsecond) {
    const bool ok = valid_time(hour, minute, second, hsecond);
    requests_.push_back({false, hour, minute, second, hsecond, ok});
    if (!ok) return -1;
    now_.hour = hour;
    now_.minute = minute;
    now_.second = second;
    now_.hsecond = hsecond;
    return 0;
}

}  // namespace machine
