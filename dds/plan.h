// What the player makes of a frequency at a clock: the nearest increment, the frequency it
// gives and its error, the resolution and the range, the clocks nearby that give the
// frequency exactly, and, for a table, the spectrum it will have when played there.
#pragma once
#include <stdint.h>

#include <string>
#include <vector>

#include "analysis/input.h"
#include "dds/values.h"

namespace dds {

struct exact_clock {
    uint32_t clock_hz = 0;
    uint32_t increment = 0;
};

struct plan {
    frequency asked;
    uint32_t clock_hz = 0;
    uint64_t increment = 0;              // the nearest (halves up); above 16768 when not playable
    bool playable = false;               // 0..16768, and not a tone rounded away to increment 0
    std::string why_not;                 // when not playable
    double actual_hz = 0;                // increment x clock / 32768
    double error_hz = 0, error_ppm = 0;  // actual - asked; 0 for an increment
    bool exact = false;                  // actual == asked exactly (always, for an increment)
    double resolution_hz = 0;            // clock / 32768, one step of the increment
    double highest_hz = 0;               // at increment 16768, the player's highest
    bool aliases = false;                // above half the table: heard below half the clock
    double output_hz = 0;                // where it is heard (or would be): folded into 0 .. clock / 2
    // Whole-hertz clocks, nearest below and above the given one (up to two each, the given
    // one too when it is exact), at which an increment below 16384 (heard as it is, not
    // folded) gives the frequency exactly.
    std::vector<exact_clock> exact_clocks;
};

plan make_plan(const frequency &f, uint32_t clock_hz);

// The component of the played table at one place of the spectrum.
struct landing {
    int harmonic = 0;         // of the table: 1 is its fundamental
    double frequency_hz = 0;  // where it lands, folded into 0 .. clock / 2
    double level_dbfs = 0;    // there, in the played sequence's spectrum (not when on_dc)
    bool on_dc = false;       // lands on DC (0 Hz), where it cannot be told from the sequence's mean
    int same_as = 0;          // a lower harmonic that lands on the same place, or 0
};

struct component {
    double frequency_hz = 0, level_dbfs = 0;
};

struct prediction {
    bool ok = false;
    std::string error;
    size_t period = 0;                                // samples after which the played sequence repeats
    std::vector<landing> harmonics;                   // the table's harmonics 1 to 10
    std::vector<component> strongest;                 // the strongest components but DC, strongest first
    bool tone() const { return !strongest.empty(); }  // else one level all along
};

// The sequence the player writes from table at increment k (sample j is table[j k mod
// 32768]), whole periods of it, transformed as tabscope transforms a coherent record: exactly
// the spectrum of what it will play, before it plays.
prediction predict(const analysis::waveform &table, uint32_t increment, uint32_t clock_hz);

}  // namespace dds
