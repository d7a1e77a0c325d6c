// The table player: loads a table file and plays it through the printer port,
// one sample per edge of the clock on status bit 7, until Shift, Ctrl or Alt is
// held; then sets the DOS clock again from the real-time clock.
// Built once per port: PORT_LPT, PORT_NAME and PROGRAM come from the build.
#include <stdio.h>
#include <stdlib.h>

#include "player/playback.h"

FILE *fp1;
uint16_t freq;
uint16_t n;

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

int main(int argc, char **argv) {
    if (argc != 3) {
        printf("\nDIRECT DIGITAL SYNTHESIS version 1.2\n");
        printf("Configured to use printer port " PORT_NAME "\n");
        printf("Usage is:- " PROGRAM " <table> <frequency>\n");
        printf("      eg.  " PROGRAM " SINE 1024\n");
        exit(1);
    }
    fp1 = fopen(argv[1], "r+b");
    if (!fp1) {
        printf("\nCan't open table file . . .\n");
        exit(1);
    }
    // strtol saturates, so a number too long for a long is refused, never wrapped.
    const long f = strtol(argv[2], nullptr, 10);
    if (f < 0 || f > MAX_INCREMENT) {
        printf("\nFrequency too high (must be 0..16768)\n");
        exit(2);
    }
    freq = f;
    read_table(fp1);
    playback_fill(table);
    printf("Generator running (hit CTRL, ALT, or SHIFT to exit). . .\n");
    n = 0;
    play();
    return resync();
}
