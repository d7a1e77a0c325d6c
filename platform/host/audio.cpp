#include "audio.h"

#include <alsa/asoundlib.h>
#include <errno.h>

#include "alsa_message.h"
#include "common/shown.h"

namespace host {

bool alsa_sink::refuse(int err, const std::string &what, std::string &error, bool plug_would_do) {
    error = "DDS_AUDIO=" + device_ + ": " + what + ": " + alsa_reason(err);
    // Behind a plug device the plug layer has already tried every conversion it knows.
    if (plug_would_do && snd_pcm_type(pcm_) != SND_PCM_TYPE_PLUG)
        error += "; a plug device (default, plughw:0, plug:NAME) converts the format and the rate";
    close();
    return false;
}

bool alsa_sink::open(const std::string &device, uint32_t rate_hz, volatile sig_atomic_t *stop,
                     std::string &error) {
    device_ = device;
    rate_ = rate_hz;
    stop_ = stop;
    keep_alsa_messages();
    // Non-blocking open: a device in use is refused at once instead of waiting for its
    // owner to let go. Writes block again afterwards.
    int err = snd_pcm_open(&pcm_, device.c_str(), SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK);
    if (err < 0) {
        pcm_ = nullptr;
        refuse(err, "cannot open the sound device", error);
        // No such device (no sound card, no sound server): what to do instead.
        if (err == -ENOENT || err == -ENODEV || err == -ENXIO)
            error +=
                ". With no sound card to play on, record it instead (DDS_RECORD=FILE.wav, or dds play "
                "--record FILE.wav) and play the file with any player; aplay -L lists the devices there are";
        return false;
    }
    if ((err = snd_pcm_nonblock(pcm_, 0)) < 0) return refuse(err, "cannot make writes wait", error);

    snd_pcm_hw_params_t *hw;
    snd_pcm_hw_params_alloca(&hw);
    if ((err = snd_pcm_hw_params_any(pcm_, hw)) < 0)
        return refuse(err, "the device offers no way to play", error);
    if ((err = snd_pcm_hw_params_set_access(pcm_, hw, SND_PCM_ACCESS_RW_INTERLEAVED)) < 0)
        return refuse(err, "the device does not take interleaved writes", error, true);
    if ((err = snd_pcm_hw_params_set_format(pcm_, hw, SND_PCM_FORMAT_U8)) < 0)
        return refuse(err, "the device does not take 8-bit unsigned samples", error, true);
    if ((err = snd_pcm_hw_params_set_channels(pcm_, hw, 1)) < 0)
        return refuse(err, "the device does not take one channel", error, true);
    // Exactly the clock rate: the card's rate is the simulated clock's.
    if ((err = snd_pcm_hw_params_set_rate(pcm_, hw, rate_hz, 0)) < 0)
        return refuse(err, "the device does not play at " + std::to_string(rate_hz) + " Hz", error, true);
    unsigned buffer_us = BUFFER_US, period_us = PERIOD_US;
    int dir = 0;
    if ((err = snd_pcm_hw_params_set_buffer_time_near(pcm_, hw, &buffer_us, &dir)) < 0 ||
        (err = snd_pcm_hw_params_set_period_time_near(pcm_, hw, &period_us, &dir)) < 0 ||
        (err = snd_pcm_hw_params(pcm_, hw)) < 0)
        return refuse(err, "the device cannot keep a buffer of about 80 ms", error);
    snd_pcm_uframes_t buffer = 0, period = 0;
    snd_pcm_hw_params_get_buffer_size(hw, &buffer);
    snd_pcm_hw_params_get_period_size(hw, &period, &dir);
    buffer_ = buffer;
    period_ = period ? period : 1;

    // Start once the buffer is full, so the stream begins with its whole margin.
    snd_pcm_sw_params_t *sw;
    snd_pcm_sw_params_alloca(&sw);
    if ((err = snd_pcm_sw_params_current(pcm_, sw)) < 0 ||
        (err = snd_pcm_sw_params_set_start_threshold(pcm_, sw, buffer)) < 0 ||
        (err = snd_pcm_sw_params_set_avail_min(pcm_, sw, period_)) < 0 ||
        (err = snd_pcm_sw_params(pcm_, sw)) < 0)
        return refuse(err, "the device cannot start the stream on a full buffer", error);
    ending_ = "open";
    return true;
}

void alsa_sink::fail(long err, bool draining) {
    fprintf(stderr, "%s: DDS_AUDIO=%s: the sound device failed %s: %s%s\n", program_invocation_short_name,
            printable::shown(device_).c_str(), draining ? "while its queue drained" : "during playback",
            printable::shown(alsa_reason(err)).c_str(),
            draining ? "; what was queued was not heard whole" : "; playback stopped");
    failed_ = true;
    *stop_ = 1;
}

void alsa_sink::play(const uint8_t *codes, size_t count) {
    while (count && pcm_ && !failed_ && !*stop_) {
        const snd_pcm_sframes_t n = snd_pcm_writei(pcm_, codes, count);
        if (n >= 0) {
            frames_ += static_cast<uint64_t>(n);
            codes += n;
            count -= static_cast<size_t>(n);
        } else if (n == -EINTR) {
            // A signal: Ctrl-C shows in stop_ at the top; anything else, write on.
        } else if (n == -EPIPE || n == -ESTRPIPE) {  // an underrun, or the system suspended the card
            if (n == -EPIPE) underruns_++;
            if (const int err = snd_pcm_recover(pcm_, static_cast<int>(n), 1); err < 0) fail(err, false);
        } else if (!*stop_) {  // after Ctrl-C, a write cut short is the stop itself
            fail(n, false);
        }
    }
}

void alsa_sink::end() {
    if (!pcm_) return;
    if (!failed_ && *stop_) {
        ending_ = "dropped";  // stopped by hand: silence at once
        close();
        return;
    }
    if (!failed_) {
        forget_alsa_messages();
        const int err = snd_pcm_drain(pcm_);
        // A plugin may say that a write failed only through ALSA's messages (the file
        // plugin's writes of what was queued): that is a failure too.
        if (err < 0 || alsa_said_something()) fail(err < 0 ? err : -EIO, true);
    }
    ending_ = failed_ ? "failed" : "drained";
    close();
}

void alsa_sink::close() {
    if (!pcm_) return;
    snd_pcm_drop(pcm_);
    snd_pcm_close(pcm_);
    pcm_ = nullptr;
    snd_config_update_free_global();  // ALSA's configuration cache, which would otherwise stay
}

void alsa_sink::report(FILE *f) const {
    fprintf(f, "audio_device=%s\n", device_.c_str());
    fprintf(f, "audio_rate=%u\n", rate_);
    fprintf(f, "audio_buffer_frames=%zu\n", buffer_);
    fprintf(f, "audio_period_frames=%zu\n", period_);
    fprintf(f, "audio_frames=%llu\n", static_cast<unsigned long long>(frames_));
    fprintf(f, "audio_underruns=%llu\n", static_cast<unsigned long long>(underruns_));
    fprintf(f, "audio_end=%s\n", ending_);
}

}  // namespace host
