// Fundamental plus second harmonic of equal amplitude.
#include <math.h>

#include "generators/core.h"

static double pair(double a) { return 64 * sin(a) + 64 * sin(2 * a) + 128; }

int main(int, char **) { return generate({"TONEPAIR", pair, 32768, false, 0, 0, nullptr}); }
