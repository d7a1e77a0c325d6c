// The project's facts, each written once: the table, the player's limits, the printer
// ports, the simulated PC's clock and the statuses every Linux program shares. Plain
// constants, so both targets compile it (the DOS programs see only numbers).
#pragma once
#include <stdint.h>

// One cycle of a waveform: 32768 unsigned 8-bit DAC codes, 128 mid-scale. Signed, so it
// compares with a signed or an unsigned count without a cast.
constexpr int32_t TABLE_SIZE = 32768;
constexpr uint16_t TABLE_MASK = 0x7FFF;  // index arithmetic is modulo 32768
// The table goes out, and comes in, as 32767 bytes and then the last one.
constexpr int32_t TABLE_HEAD = TABLE_SIZE - 1;

// The player's largest increment: it takes 0..16768 (a tone up to 16768/32768 of the clock).
constexpr int32_t MAX_INCREMENT = 16768;

// The simulated PC's sample clock: its rate unless set, and the most it takes (DDS_CLOCK_HZ).
constexpr uint32_t DEFAULT_CLOCK_HZ = 32768;
constexpr uint32_t MAX_CLOCK_HZ = 10000000;

// The printer ports' I/O bases: data at the base, status at base + 1.
constexpr uint16_t LPT1_BASE = 0x378;
constexpr uint16_t LPT2_BASE = 0x278;
constexpr uint16_t lpt_base(int lpt) { return lpt == 2 ? LPT2_BASE : LPT1_BASE; }

// The players are built once per port and named for it: NAME1 drives LPT1, NAME2 LPT2.
constexpr const char *const PORT_PLAYERS[] = {"TABPLAY", "TABSWP", "TABFINE"};

// The port a program drives, by its file name (a folder and an extension allowed, any
// case): LPT2 for the second build of a player, LPT1 for every other program.
constexpr uint16_t program_port(const char *path) {
    const char *name = path;
    for (const char *p = path; *p; p++)
        if (*p == '/' || *p == '\\' || *p == ':') name = p + 1;
    const auto upper = [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; };
    for (const char *player : PORT_PLAYERS) {
        const char *n = name;
        for (const char *w = player; *w && upper(*n) == *w; w++, n++) {
        }
        const char *w = player;
        while (*w) w++;
        if (n - name == w - player && *n == '2') return LPT2_BASE;
    }
    return LPT1_BASE;
}

// Exit statuses of the Linux programs' own (sysexits.h's), beside each program's.
constexpr int EXIT_IO_FAILED = 74;     // EX_IOERR: an output or a device failed during the run
constexpr int EXIT_START_FAILED = 71;  // EX_OSERR: the host gave too little (memory) to start
constexpr int EXIT_BAD_SETTING = 78;   // EX_CONFIG: a setting cannot be used
// dosrun's: a run the harness itself ended (the program reached something the simulated
// PC does not provide, the CPU failed, the instruction limit), and one ended by Ctrl-C
// as a shell reports it (128 + SIGINT).
constexpr int EXIT_HARNESS_FAULT = 125;
constexpr int EXIT_INTERRUPTED = 130;
