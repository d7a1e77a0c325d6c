// The noise sequence: a 32-bit linear congruential generator whose state starts
// at 1 in every run, so every run writes the same noise on every platform.
#pragma once
#include <stdint.h>

namespace noise {
// Next value, 0..32767: bits 16..30 of state = state * 214013 + 2531011.
uint16_t rand();
}  // namespace noise
