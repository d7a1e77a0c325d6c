// One cycle of a recording: length samples of a WAV file from sample start, taken
// as equally spaced values of the cycle (spread over it as a points file's are).
// 8-bit codes c are (c - 128) / 128, 16-bit samples s are s / 32768. Linux only:
// the DOS build's wav_cycle refuses.
#pragma once
#include <stdint.h>

#include "maker/problem.h"

namespace maker {

bool wav_cycle(const char *path, int32_t start, int32_t length, problem &p);

}  // namespace maker
