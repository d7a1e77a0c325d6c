// Recording what a sound card hears: an ALSA capture device, 16-bit, one channel of it
// (or two, the second a reference), into a WAV file written as every output of the
// project's is (a stream whose header is made true at the end, so a stop, a signal or a
// full disk leaves a file that says what it holds), or into memory for a measurement.
// Prints nothing: what happened comes back, with the words for it.
#pragma once
#include <math.h>
#include <stdint.h>

#include <atomic>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/facts.h"

namespace dds {

// Statuses of a capture, as the players' for their sound device: EXIT_BAD_SETTING, the
// device could not be opened or refused what was asked (nothing was recorded);
// EXIT_IO_FAILED, it failed or stopped during the capture (what came before it is kept),
// or samples were lost on the way (an overrun: the recording has a hole in it).

struct capture_request {
    std::string device = "default";
    uint32_t rate_hz = 0;            // 0: the card's own
    unsigned channel = 1;            // 1 is the left
    unsigned reference = 0;          // a second channel kept beside it (0: none)
    std::optional<uint64_t> frames;  // how many to record; else until stopped
    std::optional<double> seconds;   // or how long, at the rate the card gives (both: the shorter)
};

// Where a capture is, handed to the caller about five times a second.
struct capture_progress {
    double seconds = 0;
    double peak_dbfs = -INFINITY;  // of the channel recorded, so far
    uint64_t clipped = 0;          // its samples at full scale, so far
};

struct capture_result {
    bool opened = false;  // the device was opened (else error says why, and nothing was written)
    int status = 0;       // 0, 1 (the output file), EXIT_BAD_SETTING, EXIT_IO_FAILED
    std::string error;    // naming the device or the file, and the reason
    uint32_t rate_hz = 0;
    unsigned channels_opened = 0;  // as the card gave them
    uint64_t frames = 0;           // recorded (in the file, or in memory)
    int peak = 0;                  // the largest magnitude of the channel recorded
    uint64_t clipped = 0;
    uint64_t overruns = 0;            // times samples were lost because the host fell behind
    std::optional<uint64_t> lost_at;  // frames recorded before samples were first lost
    bool cut_short = false;           // the device failed or went silent before the end
    bool stopped = false;             // ended by the stop flag, before any frame count it was given
    std::vector<int16_t> samples;     // into memory: the channel, or it and the reference interleaved

    double seconds() const { return rate_hz ? double(frames) / rate_hz : 0; }
    double peak_dbfs() const;
    std::vector<std::string> warnings() const;  // clipping
};

// A sample at full scale, either way, is taken as clipped.
constexpr int CLIP_LEVEL = 32767;

// What the caller hears of a capture as it goes: once the device is open (its rate and
// channels known), then its progress.
struct capture_events {
    std::function<void(const capture_result &)> opened;
    std::function<void(const capture_progress &)> tick;
    // The file is a FIFO with no reader yet: it is waited for (what: "a reader of the FIFO ...").
    std::function<void(const std::string &what)> waiting;
};

// Records into a WAV file at path: 16-bit mono at the card's rate, the channel asked for.
// stop, set by a signal handler or another thread, ends it; what was recorded is kept.
// The file is checked before the device is opened, and not touched when the device
// refuses.
capture_result capture_to_file(const capture_request &req, const std::string &path,
                               const std::atomic<int> &stop, const capture_events &events = {});

// Records into memory (samples): the channel, or, with a reference, the two interleaved.
capture_result capture_to_memory(const capture_request &req, const std::atomic<int> &stop,
                                 const capture_events &events = {});

}  // namespace dds
