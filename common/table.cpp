/*
 * Holds the one definition of the waveform table, zero-filled at start.
 */
#include "common/table.h"

uint8_t table[TABLE_SIZE];
