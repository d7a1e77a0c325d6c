// The sound card as the simulated DAC and its sample clock (DDS_AUDIO): the recorder's
// codes, one per clock period, go to an ALSA PCM as 8-bit unsigned mono at the clock
// rate. Writes block while the card's buffer is full, so the card's consumption, not
// the host's clock, paces the simulated PC that produces them.
#pragma once
#include <signal.h>
#include <stdint.h>

#include <string>

#include "machine/sample_sink.h"

typedef struct _snd_pcm snd_pcm_t;

namespace host {

class alsa_sink final : public machine::sample_sink {
   public:
    // About 80 ms queued, in 4 periods of 20 ms: short enough to feel live, long enough
    // to ride out the host's scheduling hiccups without an underrun.
    static constexpr unsigned BUFFER_US = 80000, PERIOD_US = 20000;

    alsa_sink() = default;
    ~alsa_sink() override { close(); }
    alsa_sink(const alsa_sink &) = delete;
    alsa_sink &operator=(const alsa_sink &) = delete;

    // Opens device for 8-bit unsigned mono at rate_hz, exactly. stop is read to see a stop
    // by hand (queued audio is then dropped) and set when the stream fails, so the
    // program sees a stop key. false with a message naming the device and ALSA's reason.
    bool open(const std::string &device, uint32_t rate_hz, volatile sig_atomic_t *stop, std::string &error);
    size_t period_frames() const { return period_; }
    bool failed() const { return failed_; }

    void play(const uint8_t *codes, size_t count) override;
    // Drains the queue after a scripted stop, drops it after a stop by hand or a failure; closes.
    void end() override;
    void report(FILE *f) const override;
    void close();

   private:
    bool refuse(int err, const std::string &what, std::string &error, bool plug_would_do = false);
    void fail(long err, bool draining);

    snd_pcm_t *pcm_ = nullptr;
    std::string device_;
    uint32_t rate_ = 0;
    volatile sig_atomic_t *stop_ = nullptr;
    size_t buffer_ = 0, period_ = 0;
    uint64_t frames_ = 0;     // frames the device took
    uint64_t underruns_ = 0;  // the host fell behind the card
    bool failed_ = false;
    const char *ending_ = "open";
};

}  // namespace host
