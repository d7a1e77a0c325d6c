#include "machine/dac_recorder.h"

#include <string.h>

#include "machine/sample_sink.h"

namespace machine {

namespace {

void put16(uint8_t *p, uint32_t v) {
    p[0] = v & 0xFF;
    p[1] = (v >> 8) & 0xFF;
}

void put32(uint8_t *p, uint32_t v) {
    put16(p, v & 0xFFFF);
    put16(p + 2, v >> 16);
}

// The canonical 44-byte header of PCM, 1 channel, 8 bits. A stream of unknown length
// says 0xFFFFFFFF for both sizes, which readers take as "read to the end".
constexpr uint32_t UNKNOWN = 0xFFFFFFFF;
void header(uint8_t *h, uint32_t rate, uint32_t data_bytes) {
    memcpy(h, "RIFF", 4);
    put32(h + 4, data_bytes == UNKNOWN ? UNKNOWN : 36 + data_bytes);
    memcpy(h + 8, "WAVEfmt ", 8);
    put32(h + 16, 16);
    put16(h + 20, 1);  // PCM
    put16(h + 22, 1);  // mono
    put32(h + 24, rate);
    put32(h + 28, rate);  // bytes per second
    put16(h + 32, 1);     // block align
    put16(h + 34, 8);     // bits per sample: unsigned, 128 mid-scale, the DAC's code
    memcpy(h + 36, "data", 4);
    put32(h + 40, data_bytes);
}

std::string failure(int e) { return std::string(": ") + strerror(e); }

}  // namespace

bool dac_recorder::prepare(const std::string &path, uint32_t rate_hz, std::string &why,
                           output_file::waiting wait) {
    rate_ = rate_hz;
    return file_.prepare(path, wait, why);
}

bool dac_recorder::begin(std::string &why) {
    if (!file_.prepared() || file_.created()) return !file_.failed();
    if (!file_.create(why)) return false;
    // Until finish() writes the true one, the header is a stream's: a run that is
    // killed still leaves a file that reads to its end.
    uint8_t h[44];
    header(h, rate_, UNKNOWN);
    if (file_.write(h, sizeof h) != sizeof h)
        return why = "cannot be written" + failure(file_.error_number()), false;
    return true;
}

bool dac_recorder::open(const std::string &path, uint32_t rate_hz) {
    std::string why;
    return prepare(path, rate_hz, why) && begin(why);
}

void dac_recorder::stream_to(sample_sink *sink, size_t chunk) {
    sink_ = sink;
    chunk_ = chunk < 1 ? 1 : chunk > sizeof buffer_ ? sizeof buffer_ : chunk;
}

void dac_recorder::flush() {
    if (!buffered_) return;
    if (sink_) sink_->play(buffer_, buffered_);
    if (file_.prepared()) {
        std::string why;
        begin(why);  // a program that wrote before any other access: the file is made now
        // A WAV file ends at 4 GiB; a stream, or the live sink, goes on.
        const size_t n = file_.seekable() && samples_ + buffered_ > MAX_DATA
                             ? static_cast<size_t>(MAX_DATA - samples_)
                             : buffered_;
        samples_ += file_.write(buffer_, n);
        produced_ += buffered_;
    }
    buffered_ = 0;
}

void dac_recorder::emit(uint8_t value, uint64_t count) {
    if (!is_open()) return;
    while (count) {
        const size_t n = count < chunk_ - buffered_ ? count : chunk_ - buffered_;
        memset(buffer_ + buffered_, value, n);
        buffered_ += n;
        count -= n;
        if (buffered_ == chunk_) flush();
    }
}

void dac_recorder::start_period(uint64_t edge) {
    if (period_)
        emit(code_, edge - period_);  // the period just ended, and any lost ones
    else if (edge > 1)
        emit(code_, edge - 1);  // periods before the first write: the code at reset
    period_ = edge;
}

bool dac_recorder::finish(uint64_t edges_seen, std::string &why) {
    if (!is_open()) return true;
    if (!period_) period_ = 1;  // no write after any edge: every period shows the reset code
    if (edges_seen >= period_) emit(code_, edges_seen - period_ + 1);
    period_ = 0;
    flush();
    if (sink_) sink_->end();
    sink_ = nullptr;
    if (!file_.prepared()) return true;
    if (!file_.created()) begin(why);
    if (!file_.is_open()) {
        why = "could not be created" + failure(file_.error_number());
        return false;
    }
    bool ok = !file_.failed();
    if (!ok)
        why = "holds " + std::to_string(samples_) + " of the " + std::to_string(produced_) +
              " samples; the rest could not be written" + failure(file_.error_number());
    // A file's header says what it holds, whole or not; a stream's cannot be gone back to.
    if (file_.seekable()) {
        uint8_t h[44];
        header(h, rate_, static_cast<uint32_t>(samples_));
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

void dac_recorder::discard() {
    file_.discard();
    sink_ = nullptr;
}

}  // namespace machine
