#include "machine/mc146818.h"

#include <initializer_list>

#include "common/bcd.h"

namespace machine {

namespace {

enum : uint8_t { SECONDS = 0, MINUTES = 2, HOURS = 4, DATE = 7, MONTH = 8, YEAR = 9 };

int days_in(int month, int year2) {
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && year2 % 4 == 0 ? 29 : days[month - 1];  // the chip's own leap rule
}

}  // namespace

mc146818::mc146818(rtc_registers start, uint32_t uip_reads, uint64_t ticks_per_second)
    : uip_reads_left_(uip_reads), ticks_per_second_(ticks_per_second ? ticks_per_second : 1) {
    ram_[SECONDS] = start.seconds;
    ram_[MINUTES] = start.minutes;
    ram_[HOURS] = start.hours;
    ram_[DATE] = start.date;
    ram_[MONTH] = start.month;
    ram_[YEAR] = start.year;
    ram_[REG_A] = REG_A_DIVIDER;
    ram_[REG_B] = REG_B_24H;
    ram_[REG_D] = REG_D_VRT;
}

// One second later, with the carries of a calendar. Registers that are not a valid
// time (bad BCD, out of range) are left as they are: the real chip's result is undefined.
void mc146818::tick_second() {
    for (uint8_t r : {SECONDS, MINUTES, HOURS, DATE, MONTH, YEAR})
        if (!is_bcd(ram_[r])) return;
    int s = from_bcd(ram_[SECONDS]), mi = from_bcd(ram_[MINUTES]), h = from_bcd(ram_[HOURS]);
    int d = from_bcd(ram_[DATE]), mo = from_bcd(ram_[MONTH]), y = from_bcd(ram_[YEAR]);
    if (s > 59 || mi > 59 || h > 23 || mo < 1 || mo > 12 || d < 1 || d > days_in(mo, y)) return;
    if (++s == 60) s = 0, mi++;
    if (mi == 60) mi = 0, h++;
    if (h == 24) h = 0, d++;
    if (d > days_in(mo, y)) d = 1, mo++;
    if (mo == 13) mo = 1, y = (y + 1) % 100;
    ram_[SECONDS] = to_bcd(s);
    ram_[MINUTES] = to_bcd(mi);
    ram_[HOURS] = to_bcd(h);
    ram_[DATE] = to_bcd(d);
    ram_[MONTH] = to_bcd(mo);
    ram_[YEAR] = to_bcd(y);
}

void mc146818::catch_up(uint64_t now) {
    for (const uint64_t target = now / ticks_per_second_; seconds_counted_ < target; seconds_counted_++)
        tick_second();
}

uint8_t mc146818::read(uint64_t now) {
    catch_up(now);
    if (index_ == REG_A && uip_reads_left_) {
        if (--uip_reads_left_ == 0) tick_second();  // the update lands at the end of the cycle
        return ram_[REG_A] | UIP;
    }
    return ram_[index_];
}

void mc146818::write(uint8_t value, uint64_t now) {
    catch_up(now);
    if (index_ == REG_C || index_ == REG_D) return;  // read-only
    ram_[index_] = index_ == REG_A ? value & 0x7F : value;
}

}  // namespace machine
