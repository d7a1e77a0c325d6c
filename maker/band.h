// Band-limiting one cycle for the increment it will be played at: played at K, the
// cycle's harmonic h comes out at h K / 32768 of the clock, and lands above half the
// clock (where it would alias) when h K > 16384. The cycle's discrete Fourier
// transform (a real FFT over the work area, in place) is cut above harmonic
// 16384 / K and transformed back.
#pragma once
#include <stdint.h>

#include "common/facts.h"

namespace maker {

constexpr int32_t HALF_TABLE = TABLE_SIZE / 2;

// The harmonic the increment allows: 16384 / K, rounded down (1 <= K <= 16384).
inline int32_t highest_harmonic(int32_t increment) { return HALF_TABLE / increment; }

// Removes every harmonic above highest from the cycle in the work area; from 16384
// on there is none to remove and the cycle is left exactly as it was.
void band_limit(int32_t highest);

}  // namespace maker
