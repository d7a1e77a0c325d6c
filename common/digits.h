// The one reader of whole numbers that every command line and setting takes: digits and
// nothing else (no sign, blank, exponent or fraction; leading zeros allowed), a value from
// lo to hi. strtoul would take blanks and a sign, and wrap what it cannot hold. Header
// only, so both targets compile it.
#pragma once
#include <stdint.h>

namespace digits {

// The value of c as a digit in base (10 or 16; hex in either case), or -1.
constexpr int value_of(char c, unsigned base) {
    if (c >= '0' && c <= '9') return c - '0';
    if (base == 10) return -1;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The type of out alone says T: lo and hi convert to it.
template <typename T>
struct of {
    using type = T;
};

// text (NUL-terminated) as a whole number lo..hi in base (10 or 16): true with out set;
// false for anything else (an empty text, a character that is no digit, a value outside
// lo..hi, however many digits), out untouched. T is an integer type that holds hi.
template <typename T, unsigned base = 10>
constexpr bool parse(const char *text, typename of<T>::type lo, typename of<T>::type hi, T &out) {
    if (!*text) return false;
    T v = 0;
    for (; *text; text++) {
        const int d = value_of(*text, base);
        if (d < 0) return false;
        const T digit = static_cast<T>(d), radix = static_cast<T>(base);
        if (digit > hi || v > (hi - digit) / radix) return false;  // v * base + digit > hi
        v = static_cast<T>(v * radix + digit);
    }
    if (v < lo) return false;
    out = v;
    return true;
}

// As parse, in decimal, or in hex after 0x or 0X (never octal, never a second prefix).
template <typename T>
constexpr bool parse_or_hex(const char *text, typename of<T>::type lo, typename of<T>::type hi, T &out) {
    if (text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) return parse<T, 16>(text + 2, lo, hi, out);
    return parse(text, lo, hi, out);
}

}  // namespace digits
