#include "machine/dac_recorder.h"

#include <string.h>

#include "common/wav.h"
#include "machine/sample_sink.h"

namespace machine {

namespace {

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
    uint8_t h[wav::HEADER_BYTES];
    wav::header_8bit_mono(h, rate_, wav::UNKNOWN_LENGTH);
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
        const size_t n = file_.seekable() && samples_ + buffered_ > wav::MAX_DATA_BYTES
                             ? static_cast<size_t>(wav::MAX_DATA_BYTES - samples_)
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
        uint8_t h[wav::HEADER_BYTES];
        wav::header_8bit_mono(h, rate_, static_cast<uint32_t>(samples_));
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
