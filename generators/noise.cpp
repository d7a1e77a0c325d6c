#include "generators/noise.h"

namespace noise {
static uint32_t state = 1;

uint16_t rand() {
    state = state * 214013u + 2531011u;  // modulo 2^32 by unsigned wrap-around
    return (state >> 16) & 0x7FFF;
}
}  // namespace noise
