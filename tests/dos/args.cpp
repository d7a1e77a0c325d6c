// ARGS ...: prints argc and then each argv entry in brackets, one a line, so a
// test sees exactly how the runtime split the command tail.
#include <stdio.h>

#include "platform/dos/dos.h"

static void put(const char *s) {
    uint16_t n = 0;
    while (s[n]) n++;
    dos_write(STDOUT, s, n);
}

int main(int argc, char **argv) {
    const char count[] = {static_cast<char>('0' + argc / 10), static_cast<char>('0' + argc % 10), 0};
    put(count);
    printf("\n");
    for (int i = 0; i < argc; i++) {
        put("[");
        put(argv[i]);
        put("]");
        printf("\n");
    }
    put(argv[argc] ? "argv[argc] is not null" : "");
    return argc;
}
