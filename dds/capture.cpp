#include "dds/capture.h"

#include <math.h>
#include <signal.h>
#include <string.h>

#include <algorithm>

#include "common/host_time.h"
#include "common/output/wav_recording.h"
#include "common/wav.h"
#include "platform/host/alsa_capture.h"

namespace dds {

namespace {

constexpr double TICK_S = 0.2;

std::string seconds_text(double s) {
    char buf[32];
    snprintf(buf, sizeof buf, "%.1f s", s);
    return buf;
}

// While a capture runs, a pipe that a device's plugin (or the recording's FIFO) writes into
// and whose reader went away, or a file past the size the process may write, is a failed
// write, not the end of the program.
struct write_signals_ignored {
    static constexpr int signals[2] = {SIGPIPE, SIGXFSZ};
    struct sigaction saved[2];
    write_signals_ignored() {
        struct sigaction ign {};
        ign.sa_handler = SIG_IGN;
        sigemptyset(&ign.sa_mask);
        for (int i = 0; i < 2; i++) sigaction(signals[i], &ign, &saved[i]);
    }
    ~write_signals_ignored() {
        for (int i = 0; i < 2; i++) sigaction(signals[i], &saved[i], nullptr);
    }
};

// The frames a capture is asked for at the device's rate: --frames, --seconds, or, both
// given, whichever ends first; none, until it is stopped.
std::optional<uint64_t> frames_wanted(const capture_request &req, uint32_t rate_hz) {
    std::optional<uint64_t> frames = req.frames;
    if (req.seconds) {
        const uint64_t n = std::max<uint64_t>(1, static_cast<uint64_t>(llround(*req.seconds * rate_hz)));
        frames = frames ? std::min(*frames, n) : n;
    }
    return frames;
}

// Where the frames go; false with why when they cannot be kept.
using frame_taker = std::function<bool(const int16_t *samples, size_t frames, std::string &why)>;

// The loop every capture is: opens the device, reads period by period, keeps the channel
// asked for (and the reference) and counts its peak and its clipped samples.
capture_result record(const capture_request &req, const std::atomic<int> &stop, const capture_events &events,
                      const std::function<bool(capture_result &)> &opened, const frame_taker &take) {
    capture_result res;
    const write_signals_ignored failed_writes_return;
    host::alsa_source src;
    const unsigned highest = req.reference > req.channel ? req.reference : req.channel;
    if (!src.open(req.device, req.rate_hz, highest, res.error)) {
        res.status = EXIT_BAD_SETTING;
        return res;
    }
    res.opened = true;
    res.rate_hz = src.rate();
    res.channels_opened = src.channels();
    const std::optional<uint64_t> frames = frames_wanted(req, res.rate_hz);
    if (!opened(res)) return res;
    if (events.opened) events.opened(res);
    const unsigned ch = src.channels(), kept = req.reference ? 2 : 1;
    const size_t period = src.period_frames();
    std::vector<int16_t> in(period * ch), out(period * kept);
    double last_tick = host_time::monotonic_s();
    while (!frames || res.frames < *frames) {
        size_t want = period, got = 0;
        if (frames && *frames - res.frames < want) want = static_cast<size_t>(*frames - res.frames);
        std::string why;
        const host::alsa_source::outcome o = src.read(in.data(), want, got, stop, why);
        if (src.overruns() && !res.lost_at) res.lost_at = res.frames;
        if (o == host::alsa_source::outcome::stopped) {
            res.stopped = true;
            break;
        }
        if (o == host::alsa_source::outcome::failed) {
            res.status = EXIT_IO_FAILED;
            res.cut_short = true;
            res.error = why + ", after " + seconds_text(res.seconds()) + " of capture";
            break;
        }
        for (size_t i = 0; i < got; i++) {
            const int16_t v = in[i * ch + req.channel - 1];
            out[i * kept] = v;
            if (kept == 2) out[i * kept + 1] = in[i * ch + req.reference - 1];
            const int mag = v < 0 ? -int(v) : int(v);
            if (mag > res.peak) res.peak = mag;
            if (mag >= CLIP_LEVEL) res.clipped++;
        }
        if (!take(out.data(), got, why)) {
            res.status = 1;
            res.error = why;
            break;
        }
        res.frames += got;
        if (events.tick && host_time::monotonic_s() - last_tick >= TICK_S) {
            last_tick = host_time::monotonic_s();
            events.tick({res.seconds(), res.peak_dbfs(), res.clipped});
        }
    }
    res.overruns = src.overruns();
    if (res.lost_at) {
        // What follows a loss is not where it seems in time: a failure of the capture.
        std::string lost = "samples were lost";
        if (res.overruns > 1) lost += ' ' + std::to_string(res.overruns) + " times";
        lost += " (an overrun: the computer fell behind the card)";
        const std::string when = " after " + seconds_text(double(*res.lost_at) / res.rate_hz) + " of capture";
        if (res.status == 0) {
            res.status = EXIT_IO_FAILED;
            res.error = req.device + ": " + lost + when;
        } else if (res.status == EXIT_IO_FAILED) {
            res.error += "; " + lost + " before it," + when;
        }
    }
    return res;
}

// A FIFO given as the file waits for its reader until the stop.
const std::atomic<int> *fifo_stop = nullptr;
const capture_events *fifo_events = nullptr;
bool keep_waiting(const std::string &what, bool first) {
    if (first && fifo_events && fifo_events->waiting) fifo_events->waiting(what);
    return !(fifo_stop && *fifo_stop);
}

}  // namespace

double capture_result::peak_dbfs() const { return peak ? 20 * log10(peak / 32768.0) : -INFINITY; }

std::vector<std::string> capture_result::warnings() const {
    std::vector<std::string> w;
    if (clipped)
        w.push_back("the input clipped: " + std::to_string(clipped) +
                    " samples at full scale; turn the input's level down (or the signal, with a divider)");
    return w;
}

capture_result capture_to_file(const capture_request &req, const std::string &path,
                               const std::atomic<int> &stop, const capture_events &events) {
    output::wav_recording file(wav::MAX_DATA_BYTES, 16);
    std::string why;
    fifo_stop = &stop;
    fifo_events = &events;
    const bool prepared = file.prepare(path, 0, why, keep_waiting);
    fifo_events = nullptr;
    if (!prepared) {
        capture_result res;
        res.status = 1;
        res.error = path + ": " + why;
        return res;
    }
    uint64_t meant = 0;
    const auto begin = [&](capture_result &res) {
        file.set_rate(res.rate_hz);
        const std::optional<uint64_t> n = frames_wanted(req, res.rate_hz);
        // Known now to be longer than a WAV file holds: refused before it records, the file as it was.
        if (n && *n > file.most() && file.is_wav_file()) {
            res.status = 1;
            res.error = path + ": " + std::to_string(*n) + " samples at " + std::to_string(res.rate_hz) +
                        " Hz; a WAV file holds at most " + std::to_string(file.most()) + " (" +
                        seconds_text(double(file.most()) / res.rate_hz) +
                        "): record less, or into a pipe; nothing was recorded";
            return false;
        }
        // A stream's header says the length when it is known (a pipe's reader gets a whole WAV).
        if (n) file.expect(*n);
        if (file.begin(why)) return true;
        res.status = 1;
        res.error = path + ": " + why;
        return false;
    };
    // A write that falls short (a full disk, the 4 GiB a WAV file holds) ends the capture.
    const auto take = [&](const int16_t *s, size_t frames, std::string &) {
        meant += frames;
        file.write(s, frames);
        return !file.failed();
    };
    capture_result res = record(req, stop, events, begin, take);
    fifo_stop = nullptr;
    if (!res.opened) {
        file.discard();  // the device refused: the file stays as it was
        return res;
    }
    if (res.status == 1 && !res.error.empty()) return res;
    if (!file.finish(meant, why)) {
        res.status = 1;
        res.error = path + ": " + why;
    }
    res.frames = file.samples();
    if (res.status == EXIT_IO_FAILED)
        res.error +=
            "; " + path + " holds the " + std::to_string(res.frames) +
            (res.cut_short ? " samples before it" : " samples heard, with a gap where they were lost");
    return res;
}

capture_result capture_to_memory(const capture_request &req, const std::atomic<int> &stop,
                                 const capture_events &events) {
    std::vector<int16_t> kept;
    const size_t per_frame = req.reference ? 2 : 1;
    if (req.frames) kept.reserve(static_cast<size_t>(*req.frames) * per_frame);
    capture_result res = record(
        req, stop, events, [](capture_result &) { return true; },
        [&](const int16_t *s, size_t frames, std::string &) {
            kept.insert(kept.end(), s, s + frames * per_frame);
            return true;
        });
    res.samples = std::move(kept);
    return res;
}

}  // namespace dds
