// The PC under the player: I/O ports, the interrupt flag, the BIOS keyboard
// shift-state byte, the playback buffer, the sweep player's schedule and the DOS
// date and time services.
// Each target supplies these in its own pc_target.h (platform/dos/ or
// platform/host/, whichever is on the include path).
#pragma once
#include <stdint.h>

struct dosdate_t {
    uint8_t day;        // 1..31
    uint8_t month;      // 1..12
    uint16_t year;      // the full year, 1980..2099
    uint8_t dayofweek;  // 0 = Sunday; not used when setting
};

struct dostime_t {
    uint8_t hour;     // 0..23
    uint8_t minute;   // 0..59
    uint8_t second;   // 0..59
    uint8_t hsecond;  // hundredths, 0..99
};

// What each target defines, inline where it can:
//   int inp(uint16_t port);                 byte read from an I/O port, 0..255
//   void outp(uint16_t port, uint8_t value);
//   void _disable(); void _enable();        maskable interrupts off, on
//   bool bios_shift_test(uint8_t mask);     whether any bit of mask is set in the byte at 0040:0017
//   void playback_fill(const uint8_t *src); copy 32768 samples into the buffer
//   uint16_t playback_out(uint16_t port, uint16_t phase, uint16_t step);
//                                           write the sample at offset phase (0..32767) of
//                                           the buffer to port; gives the next phase,
//                                           (phase + 1 + step) mod 32768: OUTSB steps by one,
//                                           so step is the increment less 1
//   void playback_fill_twice(const uint8_t *src);
//                                           the 64 KiB buffer of the fine player: the 32768
//                                           samples at offsets 0..32767 and again above them
//   uint16_t playback_out_fine(uint16_t port, uint16_t phase, uint16_t step,
//                              uint16_t &fraction, uint16_t fraction_step);
//                                           write the sample at offset phase (0..65535) of
//                                           that buffer to port; add fraction_step to
//                                           fraction (mod 65536) and give the next phase,
//                                           (phase + 1 + step + the carry of that) mod 65536
//   void schedule_put(uint16_t at, uint32_t record);
//                                           store a 32-bit record at byte offset at (a
//                                           multiple of 4) of the 64 KiB schedule
//   void schedule_begin(); void schedule_end();
//                                           around a loop that reads the schedule, with
//                                           no string instruction of its own between them
//   uint32_t schedule_read(uint16_t at);    the record at byte offset at
//   void _dos_getdate(dosdate_t *); void _dos_gettime(dostime_t *);
//   int _dos_setdate(const dosdate_t *);    0, or -1 when DOS refuses the date
//   int _dos_settime(const dostime_t *);    0, or -1 when DOS refuses the time
#include "pc_target.h"
