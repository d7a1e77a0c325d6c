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

// The fine player's tuning of the same frequency: F, the increment times 65536, nearest
// (halves up), so it plays clock x F / 2^31 Hz.
struct fine_tuning {
    uint64_t f = 0;                      // above 16768 x 65536 when not playable
    bool playable = false;               // F 1..16768 x 65536 (0 for an asked 0 Hz)
    std::string increment;               // F / 65536 exactly, as TABFINE takes it
    double actual_hz = 0;                // clock x F / 2^31
    double error_hz = 0, error_ppb = 0;  // actual - asked
    bool exact = false;
    double step_hz = 0;   // clock / 2^31, one step of F
    uint64_t repeat = 0;  // samples after which its sequence repeats: 2^31 / gcd(F, 2^31)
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
    double error_ppb = 0;  // the whole increment's error, in ppb
    uint64_t repeat = 0;   // samples after which the whole increment's sequence repeats

    // The player: the fine one when the nearest whole increment misses the frequency by more
    // than the fine step (or cannot play it and F can), unless whole; TABPLAY otherwise, and
    // always for a bare increment.
    fine_tuning fine;
    bool use_fine = false;
    std::string why_player;  // why that player, in a few words
    bool plays() const { return use_fine ? fine.playable : playable; }
    double plays_hz() const { return use_fine ? fine.actual_hz : actual_hz; }
};

// whole: keep to TABPLAY's whole increments.
plan make_plan(const frequency &f, uint32_t clock_hz, bool whole = false);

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
    bool coherent = true;                             // whole periods measured; else a span of them
    std::vector<landing> harmonics;                   // the table's harmonics 1 to 10
    std::vector<component> strongest;                 // the strongest components but DC, strongest first
    bool tone() const { return !strongest.empty(); }  // else one level all along
};

// What the fine player's dropped fraction adds: a phase error that repeats every
// error_period samples at error_hz (clock x (F mod 65536) / 65536, folded), and so
// sidebands of each of the table's components at m x error_hz either side of it.
struct spur {
    double frequency_hz = 0, level_dbfs = 0, dbc = 0;  // dbc: against the fundamental
    double expected_dbc = 0;                           // to first order, from the harmonic's level
    int harmonic = 1, order = 1;                       // harmonic h of the table +- order x error_hz
    bool above = true;                                 // the + side
};

struct truncation {
    uint64_t error_period = 0;  // 1: nothing is dropped (a whole increment)
    double error_hz = 0;
    std::vector<spur> spurs;  // those that stand out of the record, strongest first
    int hidden = 0;           // that land among the table's own components, as strong, and cannot be told
    double floor_dbfs = 0;    // the record's spectrum below them (its median bin)
};

// The sequence the fine player writes at F (sample j is the table at the top 15 bits of
// j F mod 2^31): whole periods of it measured as a coherent record when they fit in the
// span tabscope measures, else that span of it measured as tabscope measures any record.
// Gives the prediction, and in cut what the truncation adds to it.
prediction predict_fine(const analysis::waveform &table, uint64_t f, uint32_t clock_hz, truncation &cut);

// The sequence the player writes from table at increment k (sample j is table[j k mod
// 32768]), whole periods of it, transformed as tabscope transforms a coherent record: exactly
// the spectrum of what it will play, before it plays.
prediction predict(const analysis::waveform &table, uint32_t increment, uint32_t clock_hz);

}  // namespace dds
