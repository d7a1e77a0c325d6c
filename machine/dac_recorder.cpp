/*
 * Turns DAC writes stamped with edge numbers into one sample per clock period. start_period and
 * finish work out how long a code lasted, emit buffers that many copies, and flush passes them to
 * the sink and the file. Opening comes first, then writes, then finish or discard.
 */
#include "machine/dac_recorder.h"

#include <string.h>

#include "machine/sample_sink.h"

namespace machine {

bool dac_recorder::prepare(const std::string &path, uint32_t rate_hz, std::string &why,
                           output::streamed_file::waiting wait) {
    return file_.prepare(path, rate_hz, why, wait);
}

bool dac_recorder::begin(std::string &why) { return file_.begin(why); }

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
        file_.write(buffer_, buffered_);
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
    // With period_ at 3, a write after edge 6 emits three samples of the old code, for periods 3,
    // 4 and 5.
    if (period_)
        emit(code_, edge - period_);  // the period just ended, and any lost ones
    else if (edge > 1)
        emit(code_, edge - 1);  // periods before the first write: the code at reset
    period_ = edge;
}

bool dac_recorder::finish(uint64_t edges_seen, std::string &why) {
    if (!is_open()) return true;
    if (!period_) period_ = 1;  // no write after any edge: every period shows the reset code
    // The last period counts too: period_ 4 and edges_seen 6 give three samples. The test keeps
    // the unsigned subtraction from wrapping.
    if (edges_seen >= period_) emit(code_, edges_seen - period_ + 1);
    period_ = 0;
    flush();
    // Comes after flush, so the sink gets the last partial chunk before its end.
    if (sink_) sink_->end();
    sink_ = nullptr;
    return file_.finish(produced_, why);
}

void dac_recorder::discard() {
    file_.discard();
    sink_ = nullptr;
}

}  // namespace machine
