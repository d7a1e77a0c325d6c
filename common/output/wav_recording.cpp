#include "common/output/wav_recording.h"

#include <string.h>

#include "common/wav.h"

namespace output {

namespace {

std::string failure(int e) { return std::string(": ") + strerror(e); }

}  // namespace

void wav_recording::header(uint8_t (&h)[wav::HEADER_BYTES], uint32_t data_bytes) const {
    wav::header_pcm(h, rate_, 1, bits_, data_bytes);
}

bool wav_recording::prepare(const std::string &path, uint32_t rate_hz, std::string &why,
                            streamed_file::waiting wait) {
    rate_ = rate_hz;
    return file_.prepare(path, wait, why);
}

bool wav_recording::begin(std::string &why) {
    if (!file_.prepared() || file_.created()) return !file_.failed();
    if (!file_.create(why)) return false;
    // A file's header is a stream's until finish() writes the true one; a stream's says its
    // length when that is known now, since it cannot be gone back to.
    uint8_t h[wav::HEADER_BYTES];
    header(h, file_.seekable() || !expected_ ? wav::UNKNOWN_LENGTH
                                             : static_cast<uint32_t>(expected_ * (bits_ / 8)));
    if (file_.write(h, sizeof h) != sizeof h)
        return why = "cannot be written" + failure(file_.error_number()), false;
    return true;
}

void wav_recording::write(const uint8_t *samples, size_t count) { write_bytes(samples, count); }

void wav_recording::write(const int16_t *samples, size_t count) { write_bytes(samples, count); }

void wav_recording::write_bytes(const void *samples, size_t count) {
    if (!file_.prepared()) return;
    std::string why;
    begin(why);  // a program that wrote before any other access: the file is made now
    // A WAV file ends at 4 GiB; a stream goes on, to the length its header says if it says one.
    size_t n = count;
    if (file_.seekable()) {
        full_ = full_ || samples_ + count > most_;
        if (samples_ + count > most_) n = static_cast<size_t>(most_ - samples_);
    } else if (expected_ && samples_ + count > expected_) {
        n = static_cast<size_t>(expected_ > samples_ ? expected_ - samples_ : 0);
        past_expected_ += count - n;
    }
    const size_t size = bits_ / 8;
    samples_ += file_.write(samples, n * size) / size;
}

bool wav_recording::finish(uint64_t produced, std::string &why) {
    if (!file_.prepared()) return true;
    if (!file_.created()) begin(why);
    if (!file_.is_open()) {
        why = "could not be created" + failure(file_.error_number());
        return false;
    }
    bool ok = !file_.failed() && !full_;
    if (!ok)
        why = "holds " + std::to_string(samples_) + " of the " + std::to_string(produced) +
              " samples; the rest could not be written" +
              (file_.failed() ? failure(file_.error_number())
                              : ": a WAV file holds at most " + std::to_string(most_) + " samples");
    // A file's header says what it holds, whole or not; a stream's cannot be gone back to.
    if (file_.seekable()) {
        uint8_t h[wav::HEADER_BYTES];
        header(h, static_cast<uint32_t>(samples_ * (bits_ / 8)));
        if (!file_.write_at_start(h, sizeof h)) {
            why = "could not be completed" + failure(file_.error_number()) + ", and was removed";
            file_.remove();
            ok = false;
        }
    }
    if (!file_.close() && ok) {
        why = "could not be written" + failure(file_.error_number());
        ok = false;
    }
    return ok;
}

}  // namespace output
