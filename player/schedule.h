// The sweep player's schedule: the increment for each clock edge, as steps of one
// increment for so many edges, built before playback into the platform's 64 KiB
// schedule (schedule_put). A record is one 32-bit word: in its low half the
// increment less 1 (the output loop's step, as OUTSB adds the 1), in its high half
// its edges less 1, so one load takes both and one subtraction of 2^16 counts an
// edge, borrowing after the last. A step of more than 65536 edges takes several
// records. The loop reads a record only when the one before runs out, and after the
// last goes on at `again`: the first record to repeat, or a record that holds the
// last increment for ever. A triangle's way back is the way up's records in reverse,
// written after them; one too long for both walks its records back down to the first
// and up again, so the two legs take the records of one.
//
// A sweep from a to b over n edges visits a, a +- 1, ..., b, each with a weight: 1 for
// a linear sweep, 2^24 / increment (rounded down) for a logarithmic one, so the time at
// an increment is in proportion to 1 / increment and each octave takes equal time.
// With S(k) the sum of the weights of the first k + 1 increments and W the sum of all,
// the k-th ends at edge ceil(n S(k) / W): edge e plays the increment whose share of W
// holds e W / n. Increments that get no edge (more of them than edges) are left out;
// the first is always a.
#pragma once
#include <stdint.h>

#include "common/facts.h"

namespace sweep {

constexpr uint32_t MAX_RECORDS = 16384;  // 64 KiB of 4-byte records
constexpr uint16_t RECORD_BYTES = 4;
constexpr uint32_t MAX_RECORD_EDGES = 65536;
constexpr uint32_t RECORD_EDGE = 0x10000;  // one edge, in a record's high half

enum class shape { linear, logarithmic };
enum class repeat { once, saw, triangle };  // once: then hold the last increment

// Where the records go: schedule_put in a program, a vector in a test.
using record_sink = void (*)(uint16_t at, uint32_t record);

constexpr uint32_t record(uint16_t increment, uint32_t edges) {
    return static_cast<uint16_t>(increment - 1) | (edges - 1) << 16;
}

class builder {
   public:
    explicit builder(record_sink put) : put_(put) {}

    // Appends a step of edges (at least 1) at increment (0..MAX_INCREMENT).
    void add(uint16_t increment, uint32_t edges);
    // The sweep's steps from a to b over edges (at least 1); for a logarithmic one
    // a and b are at least 1. Its last increment is b, even when b gets no edge.
    void sweep(uint16_t a, uint16_t b, uint32_t edges, shape s);
    // Ends the schedule: once holds the last increment after it, a saw repeats it; a
    // triangle (of a sweep) adds the sweep's steps back to its start and repeats the
    // two legs, or, where they do not both fit, walks the one leg back (bounce()).
    void finish(repeat r);

    // Records the schedule takes, written or not: more than MAX_RECORDS do not fit.
    uint32_t records() const { return records_; }
    bool fits() const { return records_ <= MAX_RECORDS; }
    // For the loop: where the records end (a byte offset, 0 when all 64 KiB are used)
    // and where it goes on after the last.
    uint16_t end() const { return static_cast<uint16_t>(records_ * RECORD_BYTES); }
    uint16_t again() const { return again_; }
    bool bounce() const { return bounce_; }

   private:
    struct swept {
        uint16_t a = 0, b = 0;
        uint32_t edges = 0;
        shape s = shape::linear;
    };
    void walk(bool back);

    record_sink put_;
    swept swept_;
    uint32_t records_ = 0;
    uint16_t last_ = 0;  // the increment of the last step
    uint16_t again_ = 0;
    bool bounce_ = false;
};

// Reads a steps file: a line is an increment (0..16768) and an edge count
// (1..4294967295), decimal, apart by blanks, tabs or a comma; blank lines and what
// follows ; or # are not read; CR is a blank, and Ctrl-Z ends the file as DOS
// editors end it. Fed in pieces, as the file is read.
class steps_reader {
   public:
    enum class error { none, not_a_step, increment, edges, no_steps };

    explicit steps_reader(builder &b) : builder_(b) {}
    // false once an error has been found (the rest is not read).
    bool feed(const char *text, uint32_t length);
    // The end of the file; false on an error, with its line.
    bool finish();
    error failure() const { return error_; }
    uint32_t line() const { return line_; }

   private:
    bool fail(error e) { return error_ = e, false; }
    bool end_token();
    bool end_line();

    builder &builder_;
    error error_ = error::none;
    uint32_t line_ = 1;
    uint32_t steps_ = 0;
    int tokens_ = 0;  // numbers on this line so far
    bool in_token_ = false, comment_ = false, ended_ = false;
    uint32_t value_ = 0;
    uint32_t numbers_[2] = {};
};

}  // namespace sweep
