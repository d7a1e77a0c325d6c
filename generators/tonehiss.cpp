// Sine with its middle half replaced by noise.
#include "generators/core.h"
#include "generators/noise.h"

static uint8_t hiss(uint16_t) { return noise::rand() & 0xFF; }

int main(int, char **) { return generate({"TONEHISS", base_sine, 32768, false, 8192, 24576, hiss}); }
