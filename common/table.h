// The waveform table: one cycle of 32768 unsigned 8-bit DAC codes, 128 mid-scale.
// On disk it is exactly these bytes, sample k at offset k, no header.
#pragma once
#include <stdint.h>

constexpr uint16_t TABLE_MASK = 0x7FFF;  // index arithmetic is modulo 32768
constexpr int32_t TABLE_SIZE = 32768;
// The table goes out, and comes in, as 32767 bytes and then the last one.
constexpr int32_t TABLE_HEAD = TABLE_SIZE - 1;

extern uint8_t table[TABLE_SIZE];
