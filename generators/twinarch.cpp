// Full-wave rectified sine: the same arch over both halves.
#include "generators/core.h"

int main(int, char **) { return generate({"TWINARCH", arch, 16384, true, 0, 0, nullptr}); }
