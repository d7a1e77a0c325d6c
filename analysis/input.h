// Reading what the tool measures and draws: a table file, taken as the player takes
// it, or a WAV recording (PCM, mono, 8-bit unsigned as the simulated PC writes it, or
// 16-bit signed), at any rate.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "common/facts.h"
#include "common/wav.h"

namespace analysis {

// A table is one cycle; it is measured as the player at increment 1 with a 32768 Hz
// clock plays it, so its fundamental is at 1 Hz and harmonic h at h Hz.
constexpr uint32_t TABLE_RATE_HZ = DEFAULT_CLOCK_HZ;

enum class source { table, wav };

struct waveform {
    source kind = source::table;
    std::string name;                // the path as given
    uint32_t rate_hz = 0;            // samples per second
    int bits = 8;                    // 8: unsigned codes, 128 mid-scale; 16: signed, 0 mid-scale
    std::vector<int16_t> samples;    // the first of them, as many as the reader was asked for
    size_t total_samples = 0;        // in the file
    std::vector<std::string> notes;  // how the file was taken, where that is not plain

    double mid_scale() const { return wav::mid_scale(bits); }
    double full_scale() const { return wav::full_scale(bits); }  // a full-scale sine's amplitude
};

struct read_result {
    bool ok = false;
    waveform sig;
    std::string error;  // what is wrong with the file, when not ok
};

// A file whose name ends in .wav, or that begins with RIFF....WAVE, is a WAV file and
// must be a good one (common/wav.h reads it); any other regular file is a table. At most limit samples are
// read (a note says so when the recording holds more).
read_result read_input(const std::string &path, size_t limit);

}  // namespace analysis
