// A quarter at 0, a quarter at 255, then the second half of the sine.
#include "generators/core.h"

static uint8_t gate(uint16_t i) { return i < 8192 ? 0 : 255; }

int main(int, char **) { return generate({"LEADGATE", base_sine, 32768, false, 0, 16384, gate}); }
