// The work area of the table-making programs: one cycle of 32768 samples as doubles
// (the values before they become DAC codes) and the table of 32768 codes made from
// them. 288 KiB: on DOS it lies outside the program's 64 KiB segment, in the
// conventional memory right above it (so such a program needs 352 KiB); on Linux it
// is two arrays. Each target supplies, in its own work_target.h:
//   bool work_open();                            false when the memory is not there
//   double work_get(uint16_t i);                 sample i, 0..32767
//   void work_set(uint16_t i, double v);
//   uint8_t work_code(uint16_t n);               code n of the table, 0..32767
//   void work_set_code(uint16_t n, uint8_t c);
#pragma once
#include <stdint.h>

#include "common/facts.h"
#include "work_target.h"
