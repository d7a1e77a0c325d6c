#include "alsa_capture.h"

#include <alsa/asoundlib.h>
#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <vector>

#include "alsa_message.h"

namespace host {

namespace {

// The stall timer's signal: it only has to end the wait it interrupts.
constexpr int STALL_SIGNAL = SIGALRM;
volatile sig_atomic_t stalled = 0;
void on_stall(int) { stalled = 1; }

std::string rates_taken(snd_pcm_t *pcm, const snd_pcm_hw_params_t *hw) {
    snd_pcm_hw_params_t *t;
    snd_pcm_hw_params_alloca(&t);
    std::string list;
    for (uint32_t r : alsa_source::USUAL_RATES)
        if (snd_pcm_hw_params_test_rate(pcm, const_cast<snd_pcm_hw_params_t *>(hw), r, 0) == 0)
            list += (list.empty() ? "" : ", ") + std::to_string(r);
    unsigned lo = 0, hi = 0;
    int dir = 0;
    snd_pcm_hw_params_copy(t, hw);
    if (snd_pcm_hw_params_get_rate_min(t, &lo, &dir) == 0 &&
        snd_pcm_hw_params_get_rate_max(t, &hi, &dir) == 0) {
        if (list.empty())
            return lo == hi ? std::to_string(lo) + " Hz"
                            : std::to_string(lo) + " to " + std::to_string(hi) + " Hz";
        if (lo == hi) return std::to_string(lo) + " Hz";
    }
    return list.empty() ? "no rate it names" : list + " Hz";
}

std::string formats_taken(const snd_pcm_hw_params_t *hw) {
    snd_pcm_format_mask_t *m;
    snd_pcm_format_mask_alloca(&m);
    snd_pcm_hw_params_get_format_mask(const_cast<snd_pcm_hw_params_t *>(hw), m);
    std::string list;
    for (int f = 0; f <= SND_PCM_FORMAT_LAST; f++)
        if (snd_pcm_format_mask_test(m, static_cast<snd_pcm_format_t>(f)))
            list += (list.empty() ? "" : ", ") +
                    std::string(snd_pcm_format_name(static_cast<snd_pcm_format_t>(f)));
    return list.empty() ? "none" : list;
}

// What a read's buffer holds before the read: a plugin that fills it only in part (the
// file plugin at a short read of its input, a FIFO's or a file's end) hands back the rest as
// it was, which this pattern then shows. Two samples of real input matching it by chance:
// about once in 2^32 reads.
int16_t unfilled(size_t i) { return static_cast<int16_t>((uint32_t(i) * 2654435761u) >> 16 ^ 0x5a5au); }
constexpr size_t UNFILLED_LEAST = 2;

// Of n frames of ch samples read into buf, those the device filled.
size_t filled_frames(const int16_t *buf, size_t n, unsigned ch) {
    size_t same = 0;
    for (size_t i = n * ch; i > 0 && buf[i - 1] == unfilled(i - 1); i--) same++;
    return same < UNFILLED_LEAST ? n : n - same / ch;
}

}  // namespace

unsigned channels_to_open(bool server_mixes, unsigned lo, unsigned hi, unsigned channel) {
    if (channel < 1 || channel > hi) return 0;
    const unsigned want = channel < lo ? lo : channel;
    return server_mixes && want < 2 && hi >= 2 ? 2 : want;
}

void alsa_source::wait_for_samples() {
    const int count = snd_pcm_poll_descriptors_count(pcm_);
    if (count <= 0) {
        usleep(POLL_MS * 1000);
        return;
    }
    std::vector<pollfd> fds(static_cast<size_t>(count));
    const int n = snd_pcm_poll_descriptors(pcm_, fds.data(), static_cast<unsigned>(count));
    // A signal (the stop, the stall timer) ends it early; so does the slice, for a stop set
    // by another thread.
    if (n > 0 && poll(fds.data(), static_cast<nfds_t>(n), POLL_MS) > 0) {
        unsigned short revents = 0;
        snd_pcm_poll_descriptors_revents(pcm_, fds.data(), static_cast<unsigned>(n), &revents);
    }
}

bool alsa_source::refuse(const std::string &what, std::string &error, bool plug_would_do) {
    error = device_ + ": " + what;
    // Behind a plug device the plug layer has already tried every conversion it knows.
    if (plug_would_do && pcm_ && snd_pcm_type(pcm_) != SND_PCM_TYPE_PLUG)
        error += "; a plug device (plughw:0, plug:NAME) converts the format";
    close();
    return false;
}

bool alsa_source::open(const std::string &device, uint32_t rate_hz, unsigned channel, std::string &error) {
    close();
    device_ = device;
    keep_alsa_messages();
    // Non-blocking: a device in use is refused at once instead of waiting for its owner to
    // let go, and reads wait in our poll, which a signal or a stop ends (ALSA's own wait
    // would go on through a signal). No resampling and no mixing of channels: the card's
    // samples as they are.
    const int mode = SND_PCM_NONBLOCK | SND_PCM_NO_AUTO_RESAMPLE | SND_PCM_NO_AUTO_CHANNELS;
    int err = snd_pcm_open(&pcm_, device.c_str(), SND_PCM_STREAM_CAPTURE, mode);
    if (err < 0) {
        pcm_ = nullptr;
        return refuse("cannot open the capture device: " + alsa_reason(err), error);
    }

    snd_pcm_hw_params_t *hw;
    snd_pcm_hw_params_alloca(&hw);
    if ((err = snd_pcm_hw_params_any(pcm_, hw)) < 0)
        return refuse("the device offers no way to record: " + alsa_reason(err), error);
    if ((err = snd_pcm_hw_params_set_access(pcm_, hw, SND_PCM_ACCESS_RW_INTERLEAVED)) < 0)
        return refuse("the device does not give interleaved reads: " + alsa_reason(err), error, true);
    if (snd_pcm_hw_params_set_format(pcm_, hw, SND_PCM_FORMAT_S16) < 0)
        return refuse("the device does not record 16-bit samples (it records " + formats_taken(hw) + ")",
                      error, true);
    unsigned lo = 0, hi = 0;
    snd_pcm_hw_params_get_channels_min(hw, &lo);
    snd_pcm_hw_params_get_channels_max(hw, &hi);
    unsigned want = channels_to_open(snd_pcm_type(pcm_) == SND_PCM_TYPE_IOPLUG, lo, hi, channel);
    if (!want || snd_pcm_hw_params_set_channels_min(pcm_, hw, &want) < 0 ||
        snd_pcm_hw_params_set_channels_first(pcm_, hw, &want) < 0) {
        const std::string has =
            lo == hi ? std::to_string(lo) : std::to_string(lo) + " to " + std::to_string(hi);
        return refuse("the device records " + has + " channel" + (hi == 1 ? "" : "s") + "; channel " +
                          std::to_string(channel) + " is not one of them",
                      error);
    }
    channels_ = want;
    if (rate_hz) {
        if (snd_pcm_hw_params_set_rate(pcm_, hw, rate_hz, 0) < 0)
            return refuse("the device does not record at " + std::to_string(rate_hz) + " Hz (it records at " +
                              rates_taken(pcm_, hw) + "; leave the rate out to take the card's own)",
                          error);
        rate_ = rate_hz;
    } else {
        rate_ = 0;
        for (uint32_t r : USUAL_RATES)
            if (snd_pcm_hw_params_test_rate(pcm_, hw, r, 0) == 0) {
                rate_ = r;
                break;
            }
        unsigned near = rate_ ? rate_ : USUAL_RATES[0];
        int dir = 0;
        if ((err = snd_pcm_hw_params_set_rate_near(pcm_, hw, &near, &dir)) < 0)
            return refuse("the device takes no rate: " + alsa_reason(err), error);
        rate_ = near;
    }
    unsigned buffer_us = BUFFER_US, period_us = PERIOD_US;
    int dir = 0;
    if ((err = snd_pcm_hw_params_set_buffer_time_near(pcm_, hw, &buffer_us, &dir)) < 0 ||
        (err = snd_pcm_hw_params_set_period_time_near(pcm_, hw, &period_us, &dir)) < 0 ||
        (err = snd_pcm_hw_params(pcm_, hw)) < 0)
        return refuse("the device cannot keep a buffer of about half a second: " + alsa_reason(err), error);
    snd_pcm_uframes_t period = 0;
    snd_pcm_hw_params_get_period_size(hw, &period, &dir);
    period_ = period ? period : 1;
    if ((err = snd_pcm_prepare(pcm_)) < 0 || (err = snd_pcm_start(pcm_)) < 0)
        return refuse("the device cannot start recording: " + alsa_reason(err), error);
    overruns_ = 0;
    return true;
}

alsa_source::outcome alsa_source::read(int16_t *buf, size_t frames, size_t &got, const std::atomic<int> &stop,
                                       std::string &why) {
    got = 0;
    if (!pcm_) return why = device_ + ": not open", outcome::failed;
    if (!timer_made_) {
        // The timer signals this thread alone, so that its wait, not another's, ends.
        struct sigaction sa {};
        sa.sa_handler = on_stall;
        sigemptyset(&sa.sa_mask);
        sigaction(STALL_SIGNAL, &sa, nullptr);  // no SA_RESTART: the wait ends
        sigevent ev{};
        ev.sigev_notify = SIGEV_THREAD_ID;
        ev.sigev_signo = STALL_SIGNAL;
        ev._sigev_un._tid = static_cast<pid_t>(syscall(SYS_gettid));
        timer_made_ = timer_create(CLOCK_MONOTONIC, &ev, &timer_) == 0;
    }
    stalled = 0;
    itimerspec arm{};
    arm.it_value.tv_sec = STALL_MS / 1000;
    arm.it_value.tv_nsec = (STALL_MS % 1000) * 1000000L;
    arm.it_interval = arm.it_value;  // again, should the first land between two waits
    if (timer_made_) timer_settime(timer_, 0, &arm, nullptr);
    outcome result = outcome::samples;
    for (;;) {
        if (stop) {
            result = outcome::stopped;
            break;
        }
        if (stalled) {
            // What a wait cut short by the timer brought is not to be trusted: a plugin
            // may hand back its buffer unfilled.
            why = device_ + ": the device gave no samples for " + std::to_string(STALL_MS / 1000) + " s";
            result = outcome::failed;
            break;
        }
        forget_alsa_messages();
        for (size_t i = 0; i < frames * channels_; i++) buf[i] = unfilled(i);
        const snd_pcm_sframes_t n = snd_pcm_readi(pcm_, buf, frames);
        if (stalled) continue;
        // Nor what a read cut short by the stop brought: the last few milliseconds go.
        if (n > 0 && stop) continue;
        if (n > 0 && alsa_said_something()) {
            // A plugin may tell a failed read only so (the file plugin's of its input).
            why = device_ + ": the device failed: " + alsa_reason(-EIO);
            result = outcome::failed;
            break;
        }
        if (n > 0 && (got = filled_frames(buf, static_cast<size_t>(n), channels_)) > 0) break;
        if (n >= 0 || n == -EAGAIN) {  // nothing yet (or nothing filled)
            wait_for_samples();
            continue;
        }
        if (n == -EINTR) continue;
        if (n == -EPIPE || n == -ESTRPIPE) {  // an overrun, or the system suspended the card
            if (n == -EPIPE) overruns_++;
            const int err = snd_pcm_recover(pcm_, static_cast<int>(n), 1);
            if (err >= 0 && snd_pcm_start(pcm_) >= 0) continue;
            why = device_ + ": the device failed: " + alsa_reason(err);
            result = outcome::failed;
            break;
        }
        if (stop) {  // a read cut short by the stop is the stop itself
            result = outcome::stopped;
            break;
        }
        why = device_ + ": the device failed: " + alsa_reason(n);
        result = outcome::failed;
        break;
    }
    const itimerspec off{};
    if (timer_made_) timer_settime(timer_, 0, &off, nullptr);
    return result;
}

void alsa_source::close() {
    if (timer_made_) {
        timer_delete(timer_);
        timer_made_ = false;
    }
    if (!pcm_) return;
    snd_pcm_drop(pcm_);
    snd_pcm_close(pcm_);
    pcm_ = nullptr;
    snd_config_update_free_global();  // ALSA's configuration cache, which would otherwise stay
}

}  // namespace host
