// What the programs use of <stdlib.h>.
#pragma once
#include <stddef.h>

#define LONG_MAX 2147483647L
#define LONG_MIN (-LONG_MAX - 1)

extern "C" {
// Ends the program with the low 8 bits of status as the DOS exit code.
[[noreturn]] void exit(int status);
// Decimal only (base must be 10). Saturates at LONG_MIN/LONG_MAX, never wraps.
long strtol(const char *text, char **end, int base);
}
