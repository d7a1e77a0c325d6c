// The waveform table: one cycle of TABLE_SIZE unsigned 8-bit DAC codes, 128 mid-scale.
// On disk it is exactly these bytes, sample k at offset k, no header.
#pragma once
#include <stdint.h>

#include "common/facts.h"

extern uint8_t table[TABLE_SIZE];
