// The 64-bit division GCC calls for uint64_t / and % (there is no 32-bit libgcc here).
// A divisor that fits in 32 bits takes two DIVs, high half then low; a wider one is
// divided bit by bit. Nothing here may divide 64-bit values itself: it would call itself.
#include <stdint.h>

namespace {

uint64_t divide(uint64_t n, uint64_t d, uint64_t &remainder) {
    if (!(d >> 32)) {
        const uint32_t d32 = static_cast<uint32_t>(d);
        const uint32_t high = static_cast<uint32_t>(n >> 32);
        const uint32_t q_high = high / d32;
        uint32_t q_low, r;
        // (high % d32) : low over d32: the quotient fits in 32 bits, as DIV needs.
        asm("divl %4" : "=a"(q_low), "=d"(r) : "a"(static_cast<uint32_t>(n)), "d"(high % d32), "rm"(d32));
        remainder = r;
        return static_cast<uint64_t>(q_high) << 32 | q_low;
    }
    uint64_t q = 0, r = 0;
    for (int bit = 63; bit >= 0; bit--) {
        r = r << 1 | ((n >> bit) & 1);
        if (r >= d) {
            r -= d;
            q |= uint64_t{1} << bit;
        }
    }
    remainder = r;
    return q;
}

}  // namespace

extern "C" uint64_t __udivdi3(uint64_t n, uint64_t d) {
    uint64_t r;
    return divide(n, d, r);
}

extern "C" uint64_t __umoddi3(uint64_t n, uint64_t d) {
    uint64_t r;
    divide(n, d, r);
    return r;
}
