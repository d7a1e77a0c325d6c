// Fundamental plus third harmonic of equal amplitude.
#include <math.h>

#include "generators/core.h"

static double trio(double a) { return 64 * sin(a) + 64 * sin(3 * a) + 128; }

int main(int, char **) { return generate({"TONETRIO", trio, 32768, false, 0, 0, nullptr}); }
