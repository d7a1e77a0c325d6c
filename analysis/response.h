// The frequency response of what lies between the DAC and a sound card's input (the
// hold's droop, a reconstruction filter, a loudspeaker), by stepped tones: the sweep
// player plays a marker tone, a gap, then one tone after another, each a whole increment
// held long enough for the sine fit to measure it; a recording of what came out is
// searched for the marker, each step is found from there and measured on its own.
//
// Stepped tones rather than a log sweep: the player makes whole increments only, so its
// sweep is a staircase, not the exponential chirp a deconvolution assumes; the card's clock
// is not the DAC's, which smears a deconvolved response but leaves a fit of each tone alone;
// and each step's fit puts the 8-bit DAC's harmonics and noise aside. The cost is that a
// phase needs a second channel of the card to measure against (the DAC itself, before what
// is measured).
#pragma once
#include <stddef.h>
#include <stdint.h>

#include <optional>
#include <string>
#include <vector>

#include "analysis/input.h"
#include "analysis/plot.h"
#include "common/facts.h"

namespace analysis {

struct response_request {
    uint32_t clock_hz = DEFAULT_CLOCK_HZ;
    double from_hz = 20, to_hz = 0;  // 0: 0.49 of the clock
    unsigned per_octave = 6;
    double marker_hz = 1000;  // also where the response is 0 dB
};

struct response_step {
    uint32_t increment = 0;
    double frequency_hz = 0;  // increment x clock / 32768
    uint64_t first_edge = 0;  // edges before it in the schedule
    uint64_t edges = 0;
};

// What the player plays: silence (increment 0 at phase 0: mid-scale), the marker for whole
// periods of it (so that the phase is 0 again after it), silence, then the steps.
struct response_schedule {
    uint32_t clock_hz = 0;
    uint64_t lead_edges = 0, marker_edges = 0, gap_edges = 0;
    uint32_t marker_increment = 0;
    std::vector<response_step> steps;
    uint64_t total_edges() const;
    double marker_hz() const;
    // The schedule as the sweep player's steps file ("<increment> <edges>" lines).
    std::string steps_file() const;
};

// The lead and gap of silence, the marker's least length, and each step's: at least so
// long and so many cycles.
constexpr double LEAD_S = 0.5, GAP_S = 0.25, MARKER_S = 0.5, STEP_S = 0.2, STEP_CYCLES = 10;
// A step is measured between this share of its length from either end: the rest lets what
// is measured settle, and leaves room for the card's clock against the DAC's.
constexpr double STEP_GUARD = 0.2;
constexpr unsigned MAX_PER_OCTAVE = 48;
// Above this share of its rate, a card's own anti-alias filter takes its toll.
constexpr double CARD_BAND = 0.45;

// False with why when the request cannot be played (frequencies outside what the clock
// gives, from not below to).
bool plan_response(const response_request &req, response_schedule &out, std::string &why);

struct response_point {
    double frequency_hz = 0;
    uint32_t increment = 0;
    bool measured = false;
    std::string why;                  // when not measured
    double level_dbfs = 0;            // what the card heard
    double gain_db = 0;               // against the marker's level (or the reference channel's, with one)
    std::optional<double> phase_deg;  // against the reference channel, with one
    double hold_db = 0;               // the zero-order hold's droop here, against the marker
};

struct response_result {
    bool ok = false;
    std::string error;       // no marker found, too short a recording
    bool no_marker = false;  // the error is that the marker was not found

    double rate_hz = 0;
    bool with_reference = false;
    double marker_at_s = 0;        // where the marker starts in the recording
    double clock_ratio_ppm = 0;    // the DAC's clock against the card's, as the marker shows it
    double marker_level_dbfs = 0;  // the 0 dB of the gains without a reference
    double marker_gain_db = 0;     // with a reference, the gain at the marker: the corners' 0 dB
    std::vector<response_point> points;

    std::optional<double> corner_hz;  // where it first falls 3 dB below 0 dB above the marker
    std::string corner_why;
    std::optional<double> low_corner_hz;  // the same below the marker
    std::string low_corner_why;
    double half_clock_hz = 0;
    std::optional<double> half_clock_db;  // the gain at half the clock
    std::string half_clock_how;           // interpolated, extrapolated, or why there is none
    std::vector<std::string> warnings;
};

// Measures rec (a recording of schedule played, at any rate) against the schedule; with a
// reference (the same card's other channel, fed from the DAC itself), gains and phases are
// against it.
response_result analyse_response(const response_schedule &schedule, const waveform &rec,
                                 const waveform *reference = nullptr);

// |sin(pi f / clock) / (pi f / clock)| in dB: the hold's droop.
double hold_db(double f_hz, double clock_hz);

// Level (and phase) against frequency, log across, with the hold's droop dashed and the
// corner and half the clock marked.
picture draw_response(const response_schedule &schedule, const response_result &r, int width, int height);
constexpr int RESPONSE_WIDTH = 1100, RESPONSE_HEIGHT = 700;

}  // namespace analysis
