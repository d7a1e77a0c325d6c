// Half-wave rectified sine: one arch over the first half, 0 over the second.
#include "generators/core.h"

static uint8_t zero(uint16_t) { return 0; }

int main(int, char **) { return generate({"ONEARCH", arch, 16384, false, 16384, 32768, zero}); }
