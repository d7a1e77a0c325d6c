// Input quoted in a message, made safe to print: every control character (below 0x20,
// and 0x7F) as \xNN, NUL included, and the C1 controls as UTF-8 writes them (C2 80 to
// C2 9F), so that a message shows what it quotes and the terminal acts on none of it
// (an ESC [2J in a file name clears no screen). The same on both builds; common/shown.h
// adds the bytes that are no UTF-8 at all, for the Linux programs.
#pragma once
#include <stddef.h>

namespace printable {

inline bool control(unsigned char c) { return c < 0x20 || c == 0x7F; }

// Appends \xNN for byte c at out[at], within size; returns the new length.
inline size_t escape(char *out, size_t size, size_t at, unsigned char c) {
    static const char HEX[] = "0123456789abcdef";
    const char e[4] = {'\\', 'x', HEX[c >> 4], HEX[c & 15]};
    for (char x : e)
        if (at + 1 < size) out[at++] = x;
    return at;
}

// Writes text (n bytes, NULs among them) into out (size bytes, always terminated when
// size > 0), escaped, cut short where it does not fit; returns the length written.
inline size_t copy(char *out, size_t size, const char *text, size_t n) {
    size_t at = 0;
    for (size_t k = 0; k < n && at + 1 < size; k++) {
        const unsigned char c = static_cast<unsigned char>(text[k]);
        const bool c1 = c == 0xC2 && k + 1 < n && static_cast<unsigned char>(text[k + 1]) >= 0x80 &&
                        static_cast<unsigned char>(text[k + 1]) <= 0x9F;
        if (c1) {
            if (at + 8 >= size) break;  // an escape is never cut in two
            at = escape(out, size, at, c);
            at = escape(out, size, at, static_cast<unsigned char>(text[++k]));
        } else if (control(c)) {
            if (at + 4 >= size) break;
            at = escape(out, size, at, c);
        } else {
            out[at++] = static_cast<char>(c);
        }
    }
    if (size) out[at] = 0;
    return at;
}

// The same for a string that ends at its NUL.
inline size_t copy(char *out, size_t size, const char *text) {
    size_t n = 0;
    while (text[n]) n++;
    return copy(out, size, text, n);
}

}  // namespace printable
