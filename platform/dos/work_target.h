// The work area on DOS: 32768 doubles, 256 KiB from the paragraph right above the
// program's segment, then the 32768 codes in the 32 KiB above them. Sample i lies at
// segment base + i / 2, offset (i % 2) * 8, so no access crosses a segment's end; ES
// is loaded for the one instruction, and put back, since GCC takes ES = DS.
#pragma once
#include <stdint.h>

extern uint16_t work_segment;            // set by work_open
constexpr uint16_t WORK_CODES = 0x4000;  // paragraphs from work_segment to the codes

bool work_open();

inline double work_get(uint16_t i) {
    double v;
    asm volatile("pushw %%es\n\tmovw %w1, %%es\n\tfldl %%es:(%w2)\n\tpopw %%es"
                 : "=t"(v)
                 : "r"(static_cast<uint16_t>(work_segment + (i >> 1))),
                   "bSD"(static_cast<uint16_t>((i & 1) << 3)));
    return v;
}

inline void work_set(uint16_t i, double v) {
    asm volatile("pushw %%es\n\tmovw %w0, %%es\n\tfstl %%es:(%w1)\n\tpopw %%es"
                 :
                 : "r"(static_cast<uint16_t>(work_segment + (i >> 1))),
                   "bSD"(static_cast<uint16_t>((i & 1) << 3)), "t"(v));
}

inline uint8_t work_code(uint16_t n) {
    uint8_t c;
    asm volatile("pushw %%es\n\tmovw %w1, %%es\n\tmovb %%es:(%w2), %0\n\tpopw %%es"
                 : "=q"(c)
                 : "r"(static_cast<uint16_t>(work_segment + WORK_CODES)), "bSD"(n));
    return c;
}

inline void work_set_code(uint16_t n, uint8_t c) {
    asm volatile("pushw %%es\n\tmovw %w0, %%es\n\tmovb %2, %%es:(%w1)\n\tpopw %%es"
                 :
                 : "r"(static_cast<uint16_t>(work_segment + WORK_CODES)), "bSD"(n), "q"(c));
}
