// Binary-coded decimal, as the MC146818 clock keeps its registers: two decimal digits a
// byte, tens in the high nibble. Header only, so both targets compile it; static, so
// each file keeps one copy of its own, as the DOS player's -Os build lays it out best.
#pragma once
#include <stdint.h>

// What from_bcd gives for a byte with a nibble above 9: a value no date or time field
// takes, so a garbled register is refused rather than read as some other valid value.
constexpr int NOT_BCD = 0xFF;

static constexpr int from_bcd(int v) {
    const int tens = v >> 4, units = v & 0x0F;
    return tens > 9 || units > 9 ? NOT_BCD : tens * 10 + units;
}

static constexpr bool is_bcd(int v) { return from_bcd(v) != NOT_BCD; }

static constexpr uint8_t to_bcd(int v) { return static_cast<uint8_t>((v / 10) << 4 | (v % 10)); }  // 0..99
