// What the players share: the port they were built for, the timer masked around
// playback, the waits for the clock with the dead-clock key test, the stop test and the
// loading of a table. All inline, so an output loop built from them calls nothing.
// PORT_LPT (1 or 2), PORT_NAME and PROGRAM come from the build.
#pragma once
#include <stdio.h>

#include "common/table.h"
#include "platform/pc.h"

#ifndef PORT_LPT
#error "PORT_LPT, PORT_NAME and PROGRAM are set by the build"
#endif

constexpr uint16_t PORT_BASE = lpt_base(PORT_LPT);
constexpr uint16_t DATA = PORT_BASE;        // 8-bit DAC on D0..D7
constexpr uint16_t STATUS = PORT_BASE + 1;  // bit 7 reads the inverted BUSY line
constexpr uint8_t CLOCK = 0x80;
constexpr uint8_t ACK = 0x40;        // status bit 6: the nAck line (pin 10) as it is
constexpr uint16_t PIC_MASK = 0x21;  // master 8259A interrupt mask register
constexpr uint8_t IRQ0 = 0x01;       // system timer
constexpr uint8_t STOP_KEYS = 0x0F;  // right Shift, left Shift, Ctrl, Alt

// The timer interrupt masked, the other seven as they were; gives the mask to restore.
inline uint8_t mask_timer() {
    _disable();
    const uint8_t saved = inp(PIC_MASK);
    outp(PIC_MASK, saved | IRQ0);
    _enable();
    return saved;
}

inline void restore_mask(uint8_t saved) {
    _disable();
    outp(PIC_MASK, saved);
    _enable();
}

inline bool stop_key_held() { return bios_shift_test(STOP_KEYS); }

// The waits for bit 7. While no edge comes, the keys are looked at once every 65536
// status reads (about 65 ms on an ISA port), so a dead clock cannot trap the user;
// with a live clock every edge is served first. The count of reads runs on across
// passes: the keys are looked at after every sample anyway, so it need not start
// again at 0, and a pass does not spend time on it. Each is false, or 0, when a stop
// key was found held; the wait for 1 gives the read that saw it (bit 7 set, never 0).
[[gnu::always_inline]] inline bool wait_clock_low(uint16_t &polls) {
    while (inp(STATUS) & CLOCK)
        if (!++polls && stop_key_held()) return false;
    return true;
}

[[gnu::always_inline]] inline uint8_t wait_clock_high(uint16_t &polls) {
    uint8_t s;
    while (!((s = static_cast<uint8_t>(inp(STATUS))) & CLOCK))
        if (!++polls && stop_key_held()) return 0;
    return s;
}

// A short file leaves the rest of the table at 0; bytes past 32768 are not read.
inline void read_table(FILE *f) {
    (void)fread(table, 1, TABLE_HEAD, f);
    (void)fread(table + TABLE_HEAD, 1, 1, f);
}

// Sets the DOS date and time again from the real-time clock (playback masked the
// timer, so the DOS clock stood still); gives _dos_settime's result, 0 or -1.
int resync();
