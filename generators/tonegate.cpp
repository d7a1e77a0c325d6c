// Sine whose middle half is a square step: a quarter at 0, then a quarter at 255.
#include "generators/core.h"

static uint8_t gate(uint16_t i) { return i < 16384 ? 0 : 255; }

int main(int, char **) { return generate({"TONEGATE", base_sine, 32768, false, 8192, 24576, gate}); }
