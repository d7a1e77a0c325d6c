// The work area on Linux: two arrays.
#pragma once
#include <stdint.h>

extern double work_area[TABLE_SIZE];
extern uint8_t work_codes[TABLE_SIZE];

inline bool work_open() { return true; }
inline double work_get(uint16_t i) { return work_area[i]; }
inline void work_set(uint16_t i, double v) { work_area[i] = v; }
inline uint8_t work_code(uint16_t n) { return work_codes[n]; }
inline void work_set_code(uint16_t n, uint8_t c) { work_codes[n] = c; }
