// KEYS n: sets the BIOS shift-state byte (0040:0017) to n, so a player run in an
// emulator without a keyboard sees Shift, Ctrl or Alt held (or not).
#include <stdlib.h>

int main(int argc, char **argv) {
    if (argc != 2) return 1;
    const char v = static_cast<char>(strtol(argv[1], nullptr, 10));
    asm volatile("movb %0, %%gs:0x17" : : "q"(v));
    return 0;
}
