#include <stdlib.h>

#include "platform/dos/dos.h"

void exit(int status) { dos_exit(static_cast<uint8_t>(status)); }

long strtol(const char *text, char **end, int) {
    const char *p = text;
    while (*p == ' ' || (*p >= '\t' && *p <= '\r')) p++;
    const bool negative = *p == '-';
    if (*p == '-' || *p == '+') p++;
    // Accumulate toward the side of the sign, so LONG_MIN is reached exactly.
    long v = 0;
    bool digits = false;
    for (; *p >= '0' && *p <= '9'; p++) {
        const int d = *p - '0';
        digits = true;
        if (negative)
            v = v < (LONG_MIN + d) / 10 ? LONG_MIN : v * 10 - d;
        else
            v = v > (LONG_MAX - d) / 10 ? LONG_MAX : v * 10 + d;
    }
    if (end) *end = const_cast<char *>(digits ? p : text);
    return v;
}
