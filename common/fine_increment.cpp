#include "common/fine_increment.h"

namespace fine {

parse_result parse(const char *text, uint32_t &f) {
    const char *point = nullptr, *end = text;
    int digits = 0, after = 0;
    for (; *end; end++) {
        if (*end == '.' && !point) {
            point = end;
        } else if (*end >= '0' && *end <= '9') {
            digits++;
            after += point != nullptr;
        } else {
            return parse_result::not_a_number;
        }
    }
    if (!digits) return parse_result::not_a_number;
    if (after > MAX_FRACTION_DIGITS) return parse_result::too_many_digits;

    // The whole part, its leading zeros skipped: six digits or more are out of range.
    const char *whole_end = point ? point : end, *d = text;
    while (d < whole_end && *d == '0') d++;
    if (whole_end - d > 5) return parse_result::out_of_range;
    uint32_t whole = 0;
    for (; d < whole_end; d++) whole = whole * 10 + static_cast<uint32_t>(*d - '0');

    // The fraction times 65536, as long multiplication from its last digit to its first:
    // what carries out of the first is the whole part of the product, and the product's
    // first digit after the point, 5 or more, rounds it up (an exact half too).
    uint32_t carry = 0, first = 0;
    bool fraction = false;
    if (point)
        for (d = end - 1; d > point; d--) {
            const uint32_t t = static_cast<uint32_t>(*d - '0') * ONE + carry;
            first = t % 10;
            carry = t / 10;
            fraction = fraction || *d != '0';
        }
    if (whole > MAX_F / ONE || (whole == MAX_F / ONE && fraction)) return parse_result::out_of_range;
    f = whole * ONE + carry + (first >= 5);
    return parse_result::ok;
}

size_t format(uint32_t f, char (&out)[TEXT_SIZE]) {
    char digits[5];
    size_t n = 0, len = 0;
    uint32_t whole = f / ONE, rest = f % ONE;
    do digits[n++] = static_cast<char>('0' + whole % 10);
    while (whole /= 10);
    while (n) out[len++] = digits[--n];
    if (rest) out[len++] = '.';
    // Each digit is the whole part of ten times what is left: exact, and done within 16.
    for (; rest; rest %= ONE) out[len++] = static_cast<char>('0' + (rest *= 10) / ONE);
    out[len] = '\0';
    return len;
}

}  // namespace fine
