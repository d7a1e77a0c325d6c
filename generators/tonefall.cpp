// Sine whose middle half is a staircase falling from 255 to 0, 64 indices a level.
#include "generators/core.h"

static uint8_t fall(uint16_t i) { return 255 - (i - 8192) / 64; }

int main(int, char **) { return generate({"TONEFALL", base_sine, 32768, false, 8192, 24576, fall}); }
