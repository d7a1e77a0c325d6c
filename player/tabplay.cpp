// The table player: loads a table file and plays it through the printer port,
// one sample per edge of the clock on status bit 7, until Shift, Ctrl or Alt is
// held; then sets the DOS clock again from the real-time clock.
// Built once per port: PORT_LPT, PORT_NAME and PROGRAM come from the build. Built
// with FINE_PHASE it is the fine player, TABFINE: the same run, with an increment that
// has 16 bits of fraction and a phase of 31 bits, 15 of table index over 16 of fraction.
#include <stdio.h>
#include <stdlib.h>

#include "player/playback.h"

FILE *fp1;
#ifndef FINE_PHASE
uint16_t freq;
uint16_t n;

#define TITLE "DIRECT DIGITAL SYNTHESIS version 1.2"
#define USAGE_ARGS "<table> <frequency>"
#define EXAMPLE "SINE 1024"

static void read_increment(const char *text) {
    // strtol saturates, so a number too long for a long is refused, never wrapped.
    const long f = strtol(text, nullptr, 10);
    if (f < 0 || f > MAX_INCREMENT) {
        printf("\nFrequency too high (must be 0..16768)\n");
        exit(2);
    }
    freq = f;
}

// Plays until a stop key is held after a sample. The wait for bit 7 at 0 ends each
// pass instead of starting it (the first one comes before the loop): its exit is then
// the jump back, and a pass is only the two waits, the write, the step and the stop test.
static void play() {
    const uint8_t saved = mask_timer();
    uint16_t phase = n;
    // playback_out steps by one itself (OUTSB's step): the rest of the increment goes on from there.
    const uint16_t step = freq - 1;
    uint16_t polls = 0;  // status reads that found no change, modulo 65536
    if (wait_clock_low(polls)) {
        for (;;) {
            if (!wait_clock_high(polls)) break;
            phase = playback_out(DATA, phase, step);
            if (stop_key_held() || !wait_clock_low(polls)) break;
        }
    }
    n = phase;
    restore_mask(saved);
}

static void fill_buffer() { playback_fill(table); }
#else
#include "common/fine_increment.h"

uint32_t freq;  // F: the increment times 65536, 0..16768 * 65536
uint32_t n;     // the phase, modulo 2^31: the table index is its top 15 bits

#define TITLE "DIRECT DIGITAL SYNTHESIS with a 31-bit phase"
#define USAGE_ARGS "<table> <increment>"
#define EXAMPLE "SINE 1000.37"

// Statuses beside TABPLAY's 2 for an increment out of range.
constexpr int OUT_OF_RANGE = 2, NOT_A_NUMBER = 3, TOO_MANY_DIGITS = 4;

static void read_increment(const char *text) {
    switch (fine::parse(text, freq)) {
        case fine::parse_result::ok:
            return;
        case fine::parse_result::out_of_range:
            printf("\nIncrement too high (must be 0..16768)\n");
            exit(OUT_OF_RANGE);
        case fine::parse_result::too_many_digits:
            printf("\nIncrement has too many digits (at most 20 after the point)\n");
            exit(TOO_MANY_DIGITS);
        default:
            printf("\nIncrement must be a decimal number 0..16768, such as 1000.37\n");
            exit(NOT_A_NUMBER);
    }
}

// As TABPLAY's loop, the index carrying in from the fraction: sample k is the table
// at the top 15 bits of k * F modulo 2^31, the fraction dropped. Not inlined: main's
// frame would take BP, and the loop needs every register but AX and SP.
[[gnu::noinline]] static void play() {
    const uint8_t saved = mask_timer();
    uint16_t phase = static_cast<uint16_t>(n >> 16), fraction = static_cast<uint16_t>(n);
    // playback_out_fine steps by one itself (OUTSB's step), as playback_out does.
    const uint16_t step = static_cast<uint16_t>((freq >> 16) - 1),
                   fraction_step = static_cast<uint16_t>(freq);
    uint16_t polls = 0;  // status reads that found no change, modulo 65536
    if (wait_clock_low(polls)) {
        for (;;) {
            if (!wait_clock_high(polls)) break;
            phase = playback_out_fine(DATA, phase, step, fraction, fraction_step);
            if (stop_key_held() || !wait_clock_low(polls)) break;
        }
    }
    n = (static_cast<uint32_t>(phase) << 16 | fraction) & 0x7FFFFFFF;
    restore_mask(saved);
}

static void fill_buffer() { playback_fill_twice(table); }  // 64 KiB: the index needs no mask
#endif

int main(int argc, char **argv) {
    if (argc != 3) {
        printf("\n" TITLE "\n");
        printf("Configured to use printer port " PORT_NAME "\n");
        printf("Usage is:- " PROGRAM " " USAGE_ARGS "\n");
        printf("      eg.  " PROGRAM " " EXAMPLE "\n");
        exit(1);
    }
    fp1 = fopen(argv[1], "r+b");
    if (!fp1) {
        printf("\nCan't open table file . . .\n");
        exit(1);
    }
    read_increment(argv[2]);
    read_table(fp1);
    fill_buffer();
    printf("Generator running (hit CTRL, ALT, or SHIFT to exit). . .\n");
    n = 0;
    play();
    return resync();
}
