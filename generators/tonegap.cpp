// Sine whose middle half is held at mid-scale: tone bursts.
#include "generators/core.h"

static uint8_t gap(uint16_t) { return 128; }

int main(int, char **) { return generate({"TONEGAP", base_sine, 32768, false, 8192, 24576, gap}); }
