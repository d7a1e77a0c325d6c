// A PC printer port whose status bit 7 carries an external square-wave sample
// clock, and whose data register drives an 8-bit DAC. Time is handed in by the
// caller as integer ticks (nanoseconds, CPU instructions, whatever it counts).
#pragma once
#include <stddef.h>
#include <stdint.h>

#include <vector>

#include "common/facts.h"

namespace machine {

class dac_recorder;

// A square wave of rate_hz on one input line. level(t) = start ^ (floor(2 rate t / tps) & 1):
// the toggles fall at ceil(k tps / 2 rate) ticks, k = 1, 2, ... A rate of 0 never toggles.
class sample_clock {
   public:
    sample_clock() = default;
    sample_clock(uint32_t rate_hz, bool start_level, uint64_t ticks_per_second);

    // The line at time now; now never goes back.
    bool level(uint64_t now) {
        if (now >= next_toggle_) {
            toggle();  // a reader that polls sees one toggle at a time: no call for it
            if (now >= next_toggle_) advance(now);
        }
        return level_;
    }
    uint64_t rising_edges() const { return edges_; }  // 0 -> 1 changes up to the last time handed in
    uint64_t next_toggle() const { return next_toggle_; }  // after the last time handed in; UINT64_MAX: never
    uint32_t rate() const { return rate_; }

   private:
    void advance(uint64_t now);
    void toggle() {
        level_ = !level_;
        edges_ += level_;
        step();
    }
    // On to the time of the next toggle. Without a branch: whether the fraction
    // carries follows no pattern a predictor learns.
    void step() {
        fraction_ += step_fraction_;
        const uint64_t carry = fraction_ >= 2ull * rate_;
        fraction_ -= 2ull * rate_ & (0 - carry);
        whole_ += step_whole_ + carry;
        next_toggle_ = whole_ + (fraction_ > 0);
    }

    uint32_t rate_ = 0;
    uint64_t ticks_per_second_ = 1;
    bool level_ = false;
    // Toggle k is at ceil(k tps / 2 rate) = whole + (fraction > 0), where k tps = whole 2 rate + fraction.
    uint64_t step_whole_ = 0, step_fraction_ = 0;  // tps / 2 rate and its remainder
    uint64_t whole_ = 0, fraction_ = 0;            // of the next toggle
    uint64_t next_toggle_ = UINT64_MAX;
    uint64_t edges_ = 0;
};

// An input line that changes level at given clock edges: the ACK line (status bit 6,
// pin 10) as a switch, a second generator or a microcontroller would drive it, scripted.
// level(e) is the line once the clock has made e rising edges: a change at edge k is
// seen by the status read that sees edge k. Changes at the listed edges (increasing),
// or at every `every` edges; none: the line stays where it starts.
class edge_pattern {
   public:
    edge_pattern() = default;
    edge_pattern(bool start_level, std::vector<uint64_t> changes, uint64_t every);

    bool level(uint64_t edges) {
        if (edges >= next_) advance(edges);
        return level_;
    }

   private:
    void advance(uint64_t edges);

    bool level_ = true;
    std::vector<uint64_t> changes_;
    size_t at_ = 0;
    uint64_t every_ = 0;
    uint64_t next_ = UINT64_MAX;  // the edge of the next change
};

// Registers at base + 0 (data, write latches the DAC), base + 1 (status, read only),
// base + 2 (control). Status bit 7 reads the inverse of BUSY: here it is the clock itself.
class printer_port {
   public:
    static constexpr uint8_t STATUS_BUSY_N = 0x80;
    static constexpr uint8_t STATUS_ACK = 0x40;  // nAck as it is on pin 10
    // Bits 3..6 with the printer lines idle (nError, Select high; PaperEnd low; nAck high).
    static constexpr uint8_t STATUS_IDLE = 0x58;

    printer_port() = default;
    printer_port(uint16_t base, sample_clock clock, edge_pattern ack = {});

    uint16_t base() const { return base_; }
    uint16_t status_port() const { return static_cast<uint16_t>(base_ + 1); }
    bool decodes(uint16_t port) const { return port >= base_ && port <= base_ + 2; }

    uint8_t read_status(uint64_t now) {
        const uint8_t clock = clock_.level(now) ? STATUS_BUSY_N : 0;
        return (ack_.level(clock_.rising_edges()) ? STATUS_IDLE : STATUS_IDLE & ~STATUS_ACK) | clock;
    }
    // Until this time the status register reads as it did at the last time handed in,
    // and reading it changes nothing (ACK changes only with a rising edge, a toggle).
    uint64_t status_changes_at() const { return clock_.next_toggle(); }
    uint8_t read(uint16_t port, uint64_t now);
    void write(uint16_t port, uint8_t value, uint64_t now);
    void write_data(uint8_t value, uint64_t now);

    void record_to(dac_recorder *recorder) { recorder_ = recorder; }

    // What was seen: clock edges up to the last access, data writes, and the edges
    // that no write followed before the next edge (lost edges).
    uint64_t edges_seen() const { return clock_.rising_edges(); }
    uint64_t samples_written() const { return writes_; }
    uint64_t edges_lost() const { return edges_seen() - edges_written_; }
    int64_t first_write_edge() const { return first_write_edge_; }  // -1 before any write
    uint8_t data() const { return data_; }
    const sample_clock &clock() const { return clock_; }

   private:
    uint16_t base_ = LPT1_BASE;
    sample_clock clock_;
    edge_pattern ack_;
    uint8_t data_ = 0;
    uint8_t control_ = 0x0C;  // nInit high, others low: the port after reset
    uint64_t writes_ = 0;
    uint64_t edges_written_ = 0;  // edges followed by at least one write
    int64_t last_write_edge_ = -1;
    int64_t first_write_edge_ = -1;
    dac_recorder *recorder_ = nullptr;
};

}  // namespace machine
