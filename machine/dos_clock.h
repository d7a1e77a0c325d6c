// The DOS system date and time (int 21h 2Ah..2Dh), kept by the machine: the host's
// clock is never touched. Sets refuse what DOS refuses and leave the clock as it was.
// It stands still: under the player the timer interrupt that advances it is masked.
#pragma once
#include <stdint.h>

#include <string>
#include <vector>

#include "common/calendar.h"

namespace machine {

using ::calendar;

class dos_clock {
   public:
    dos_clock() = default;
    explicit dos_clock(calendar start) : now_(start) {}

    static bool valid_date(int year, int month, int day);  // 1980..2099, a real day
    static bool valid_time(int hour, int minute, int second, int hsecond);
    static int day_of_week(int year, int month, int day);  // 0 = Sunday

    const calendar &now() const { return now_; }
    // 0 when accepted, -1 when refused (as DOS returns AL = 0 or 0FFh).
    int set_date(int year, int month, int day);
    int set_time(int hour, int minute, int second, int hsecond);

    // Every set, with what was asked and whether it was taken, for the report.
    struct request {
        bool date;  // else time
        int a, b, c, d;
        bool accepted;
    };
    const std::vector<request> &requests() const { return requests_; }

   private:
    calendar now_;
    std::vector<request> requests_;
};

}  // namespace machine
