// Sine whose middle half is a staircase rising from 0 to 255, 64 indices a level.
#include "generators/core.h"

static uint8_t rise(uint16_t i) { return (i - 8192) / 64; }

int main(int, char **) { return generate({"TONERISE", base_sine, 32768, false, 8192, 24576, rise}); }
