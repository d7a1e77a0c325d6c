#include "machine/printer_port.h"

#include <utility>

#include "machine/dac_recorder.h"

namespace machine {

sample_clock::sample_clock(uint32_t rate_hz, bool start_level, uint64_t ticks_per_second)
    : rate_(rate_hz), ticks_per_second_(ticks_per_second ? ticks_per_second : 1), level_(start_level) {
    if (!rate_) return;  // no clock: the line stays where it is
    step_whole_ = ticks_per_second_ / (2ull * rate_);
    step_fraction_ = ticks_per_second_ % (2ull * rate_);
    step();
}

void sample_clock::advance(uint64_t now) {
    while (now >= next_toggle_) toggle();
}

edge_pattern::edge_pattern(bool start_level, std::vector<uint64_t> changes, uint64_t every)
    : level_(start_level), changes_(std::move(changes)), every_(every) {
    next_ = every_ ? every_ : changes_.empty() ? UINT64_MAX : changes_[0];
}

// A jump over many changes (a long time with no status read) is counted, not stepped.
void edge_pattern::advance(uint64_t edges) {
    if (every_) {
        const uint64_t passed = (edges - next_) / every_ + 1;
        level_ ^= passed & 1;
        next_ = passed > (UINT64_MAX - next_) / every_ ? UINT64_MAX : next_ + passed * every_;
        return;
    }
    while (edges >= next_) {
        level_ = !level_;
        next_ = ++at_ < changes_.size() ? changes_[at_] : UINT64_MAX;
    }
}

printer_port::printer_port(uint16_t base, sample_clock clock, edge_pattern ack)
    : base_(base), clock_(clock), ack_(std::move(ack)) {}

uint8_t printer_port::read(uint16_t port, uint64_t now) {
    switch (port - base_) {
        case 0:
            return data_;  // a standard port reads back its latch
        case 1:
            return read_status(now);
        case 2:
            return control_ | 0xE0;  // unused bits read high
        default:
            return 0xFF;
    }
}

void printer_port::write(uint16_t port, uint8_t value, uint64_t now) {
    if (port == base_) write_data(value, now);
    if (port == base_ + 2) control_ = value & 0x1F;
}

void printer_port::write_data(uint8_t value, uint64_t now) {
    clock_.level(now);  // the write follows whatever edges have happened by now
    const int64_t edge = static_cast<int64_t>(clock_.rising_edges());
    data_ = value;
    writes_++;
    if (first_write_edge_ < 0) first_write_edge_ = edge;
    if (edge != last_write_edge_ && edge > 0) edges_written_++;
    last_write_edge_ = edge;
    if (recorder_) recorder_->write(static_cast<uint64_t>(edge), value);
}

}  // namespace machine
