// The PC operations of platform/pc.h in real mode, inline, an instruction or
// three each. Start-up leaves FS on the playback buffer's segment
// and GS on the BIOS data area (0x0040); GCC never touches either register.
#pragma once
#include <stdint.h>

#include "common/facts.h"

inline int inp(uint16_t port) {
    uint8_t v;
    asm volatile("inb %w1, %0" : "=a"(v) : "Nd"(port));
    return v;
}

inline void outp(uint16_t port, uint8_t value) {
    if (__builtin_constant_p(port) && port < 0x100) {
        asm volatile("outb %0, %1" : : "a"(value), "N"(port));
        return;
    }
    // DX goes in as port + 1 and comes out so. For the printer port that is the
    // status register, which the waits of the output loop keep in DX: the write
    // of a sample then needs no reload of DX before or after it.
    asm volatile("decw %%dx\n\toutb %0, %%dx\n\tincw %%dx"
                 :
                 : "a"(value), "d"(static_cast<uint16_t>(port + 1)));
}

inline void _disable() { asm volatile("cli" : : : "memory"); }
inline void _enable() { asm volatile("sti" : : : "memory"); }

// 0040:0017: bits 0..3 right Shift, left Shift, Ctrl, Alt held. One TEST against
// memory; the flag goes straight to the caller's branch.
inline bool bios_shift_test(uint8_t mask) {
    bool held;
    asm volatile("testb %1, %%gs:0x17" : "=@ccnz"(held) : "iq"(mask));
    return held;
}

// The buffer is offsets 0..32767 of a segment of its own, so a 15-bit phase is
// the address as it stands. OUTSB fetches FS:SI and writes it to DX in one
// instruction, one 8-bit bus cycle, and steps SI by one (start-up cleared DF).
// DX goes in as port + 1 and comes out so, as in outp(). The step follows in the
// same statement, so the compiler cannot move it past the code that comes after.
inline uint16_t playback_out(uint16_t port, uint16_t phase, uint16_t step) {
    asm volatile(
        "decw %%dx\n\t"
        "outsb %%fs:(%%si), (%%dx)\n\t"
        "incw %%dx\n\t"
        "addw %2, %0\n\t"
        "andw $0x7FFF, %0"
        : "+S"(phase)
        : "d"(static_cast<uint16_t>(port + 1)), "g"(step)
        : "cc");
    return phase;
}

// The fine player's phase: a 16-bit index over a 16-bit fraction, the carry of the one
// added into the other by ADC. Its buffer is the table twice over, 64 KiB, so the
// index wraps at 65536 by itself and needs no mask. DX as in outp(). INC and DEC leave
// the carry alone, and OUTSB touches no flag, so the fraction may be added after them.
// The fraction is held in DI: left to choose, GCC takes AX, which the waits' IN needs,
// and moves it out and back every pass.
inline uint16_t playback_out_fine(uint16_t port, uint16_t phase, uint16_t step, uint16_t &fraction,
                                  uint16_t fraction_step) {
    asm volatile(
        "decw %%dx\n\t"
        "outsb %%fs:(%%si), (%%dx)\n\t"
        "incw %%dx\n\t"
        "addw %4, %1\n\t"
        "adcw %3, %0"
        : "+S"(phase), "+D"(fraction)
        : "d"(static_cast<uint16_t>(port + 1)), "r"(step), "r"(fraction_step)
        : "cc");
    return phase;
}

// count bytes from src to offset at of the buffer's segment (FS), by ES for MOVSB.
inline void buffer_copy(const uint8_t *src, uint32_t at, uint32_t count) {
    asm volatile(
        "pushw %%es\n\t"
        "pushw %%fs\n\t"
        "popw %%es\n\t"
        "rep movsb\n\t"
        "popw %%es"
        : "+S"(src), "+D"(at), "+c"(count)
        :
        : "memory");
}

inline void playback_fill(const uint8_t *src) { buffer_copy(src, 0, TABLE_SIZE); }

// The table twice, at offsets 0..32767 and 32768..65535 of the buffer's segment: the
// fine player's 64 KiB buffer (start-up checks that the memory is there).
inline void playback_fill_twice(const uint8_t *src) {
    buffer_copy(src, 0, TABLE_SIZE);
    buffer_copy(src, TABLE_SIZE, TABLE_SIZE);
}

// The schedule is a 64 KiB segment of its own, right above the playback buffer's
// (start-up checks that the memory is there for a program linked to need it). Its
// records are reached through ES: the loop that reads them loads ES once, and GCC
// uses ES only for string instructions, which such a loop does not run.
constexpr uint16_t SCHEDULE_ABOVE_BUFFER = 0x800;  // paragraphs: the buffer's 32 KiB

inline void schedule_put(uint16_t at, uint32_t record) {
    uint16_t segment;
    asm volatile(
        "pushw %%es\n\t"
        "movw %%fs, %0\n\t"
        "addw %3, %0\n\t"
        "movw %0, %%es\n\t"
        "movl %2, %%es:(%w1)\n\t"
        "popw %%es"
        : "=&r"(segment)
        : "bSD"(at), "r"(record), "i"(SCHEDULE_ABOVE_BUFFER)
        : "memory");
}

inline void schedule_begin() {
    uint16_t segment;
    asm volatile("movw %%fs, %0\n\taddw %1, %0\n\tmovw %0, %%es"
                 : "=&r"(segment)
                 : "i"(SCHEDULE_ABOVE_BUFFER));
}

inline void schedule_end() { asm volatile("pushw %%ds\n\tpopw %%es" : : : "memory"); }

inline uint32_t schedule_read(uint16_t at) {
    uint32_t record;
    asm volatile("movl %%es:(%w1), %0" : "=r"(record) : "bSD"(at));
    return record;
}

// DOS date and time (int 21h 2Ah..2Dh); the set calls give -1 when DOS refuses.
void _dos_getdate(dosdate_t *date);
void _dos_gettime(dostime_t *time);
int _dos_setdate(const dosdate_t *date);
int _dos_settime(const dostime_t *time);
