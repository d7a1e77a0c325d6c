// A recording whose frequency changes (a sweep, steps, keying), seen as it changes:
// the spectra of overlapping frames, each under a 4-term Blackman-Harris window (side
// lobes 92 dB down, below an 8-bit record's floor in a frame), and in each frame the
// frequency of the strongest component: the frequency track.
//
// Frames are about 1/16 s long (a power of two: 2048 samples at 32768 Hz, bins of
// 16 Hz), a quarter of a frame apart; a record shorter than a frame gets frames of the
// largest power of two it holds (at least 64). A frame's time is its centre. The frequency is the
// strongest bin's, moved by a parabola through it and its neighbours (in dB), which
// puts a steady tone within a hundredth of a bin; its level is the parabola's top, in
// dBFS (0 dBFS: a sine of the input's full scale). A tone within a bin of 0 Hz is not
// moved (the frame's mean is taken out, and the bin with it). A frame whose strongest
// component lies below NO_TONE_DBFS has no tone.
#pragma once
#include <stddef.h>

#include <string>
#include <vector>

#include "analysis/input.h"
#include "analysis/measure.h"
#include "analysis/plot.h"

namespace analysis {

constexpr double NO_TONE_DBFS = -90;

struct track_point {
    double time_s = 0;
    bool tone = false;
    double frequency_hz = 0, level_dbfs = 0;  // when tone
};

struct time_frequency {
    double rate_hz = 0;
    size_t frame = 0, hop = 0;  // samples
    double bin_hz = 0;
    std::vector<track_point> track;  // one per frame
    // The picture's grid, when asked for: columns of consecutive frames by rows of
    // consecutive bins (row 0 from 0 Hz up), each the loudest level in it, in dBFS.
    size_t columns = 0, rows = 0;
    double column_s = 0, row_hz = 0;
    std::vector<float> image;  // column-major: column c's rows are image[c * rows + r]
};

// The track, and a grid of at most max_columns by max_rows (0: none).
time_frequency analyse(const waveform &sig, size_t max_columns = 0, size_t max_rows = 0);

// Whether a recording is one whose frequency changes: it does not repeat exactly (a
// player at one increment makes one that does) and its track moves over more than a
// few bins.
bool frequency_changes(const figures &f, const time_frequency &tf);

// Time across, frequency up (0 to half the sample rate, which is marked: half the clock
// for a player's recording), level as colour.
constexpr int SPECTROGRAM_WIDTH = 1100, SPECTROGRAM_HEIGHT = 700;
picture draw_spectrogram(const waveform &sig, const time_frequency &tf, int width, int height);

// One JSON object: sample_rate_hz, samples, frame_samples, hop_samples, bin_hz, window
// and track, a list of {time_s, frequency_hz, level_dbfs} (null for a frame with no tone).
std::string json_track(const waveform &sig, const time_frequency &tf);

}  // namespace analysis
