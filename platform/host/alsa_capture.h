// A sound card's input (an ALSA capture device), read as 16-bit signed samples at a rate
// the card takes as it is: no resampling and no mixing of channels by ALSA's plug layer,
// so what is measured is what the card heard. The channels come interleaved; the caller
// picks the one it wants.
#pragma once
#include <stddef.h>
#include <stdint.h>
#include <time.h>

#include <atomic>
#include <string>

typedef struct _snd_pcm snd_pcm_t;

namespace host {

// How many channels to open to hold channel (1 upwards) on a device that takes lo to hi:
// the fewest, as the card gives them, but two on a sound server's device (PulseAudio,
// PipeWire), which mixes a stereo input down to one if asked for one, so that the left is
// the left. 0 when the device has no such channel.
unsigned channels_to_open(bool server_mixes, unsigned lo, unsigned hi, unsigned channel);

class alsa_source {
   public:
    // About half a second queued in the card, in periods of 50 ms: room to ride out a busy
    // disk or desktop without losing samples.
    static constexpr unsigned BUFFER_US = 500000, PERIOD_US = 50000;
    // A device that gives no samples for this long has stopped.
    static constexpr unsigned STALL_MS = 5000;
    // A wait for samples looks at the stop this often.
    static constexpr int POLL_MS = 100;
    // Tried in this order when no rate is asked for: the card's own is the first it takes.
    static constexpr uint32_t USUAL_RATES[] = {48000, 44100, 96000, 88200, 192000, 32000, 22050, 16000, 8000};

    alsa_source() = default;
    ~alsa_source() { close(); }
    alsa_source(const alsa_source &) = delete;
    alsa_source &operator=(const alsa_source &) = delete;

    // Opens device for 16-bit capture at rate_hz (0: the card's own) with enough channels
    // to hold channel (1, the left, upwards). false with a message naming the device, what
    // it refused and what it offers instead.
    bool open(const std::string &device, uint32_t rate_hz, unsigned channel, std::string &error);
    uint32_t rate() const { return rate_; }
    unsigned channels() const { return channels_; }
    size_t period_frames() const { return period_; }
    const std::string &device() const { return device_; }
    uint64_t overruns() const { return overruns_; }  // times samples were lost: the host fell behind

    enum class outcome { samples, stopped, failed };
    // Waits for the next samples and reads up to frames of them (each channels() samples,
    // interleaved) into buf; got says how many. stopped when stop was set (a signal also
    // ends the wait), failed with why when the device failed or gave nothing for STALL_MS.
    outcome read(int16_t *buf, size_t frames, size_t &got, const std::atomic<int> &stop, std::string &why);
    void close();

   private:
    void wait_for_samples();
    bool refuse(const std::string &what, std::string &error, bool plug_would_do = false);

    snd_pcm_t *pcm_ = nullptr;
    std::string device_;
    uint32_t rate_ = 0;
    unsigned channels_ = 0;
    size_t period_ = 0;
    uint64_t overruns_ = 0;
    timer_t timer_{};  // the stall timer, made by the first read
    bool timer_made_ = false;
};

}  // namespace host
