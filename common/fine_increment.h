// The fine player's increment as text, both ways: a decimal number 0..16768 with a
// fraction, and F, the increment times 65536 rounded to the nearest whole number
// (halves up). F is worked out from the decimal digits themselves, in whole numbers
// of 32 bits, so no binary rounding comes between the text and F; the DOS build has
// no 64-bit division, and needs none.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "common/facts.h"

namespace fine {

constexpr uint32_t ONE = 65536;                  // F of increment 1: 16 bits of fraction
constexpr uint32_t MAX_F = MAX_INCREMENT * ONE;  // the whole player's largest increment
constexpr int MAX_FRACTION_DIGITS = 20;          // 16 write every F / 65536 exactly
constexpr size_t TEXT_SIZE = 5 + 1 + 16 + 1;     // the longest exact text, its 0 included

enum class parse_result { ok, not_a_number, too_many_digits, out_of_range };

// Digits with at most one point among or after them and at least one digit ("1000.37",
// ".5", "7."), nothing else: no sign, no blank, no exponent. More than
// MAX_FRACTION_DIGITS after the point are too many; above 16768 (as written, before
// rounding) is out of range. Sets f only when the result is ok.
parse_result parse(const char *text, uint32_t &f);

// F / 65536 exactly, in decimal: at most 16 digits after the point, no trailing 0, no
// point for a whole increment; parse() reads it back as f. Gives the length.
size_t format(uint32_t f, char (&out)[TEXT_SIZE]);

}  // namespace fine
