// Listens to a DAC: an 8-bit unsigned mono WAV file at the sample clock's rate, one
// sample per clock period (from rising edge k to k + 1, k = 1, 2, ...) holding the code
// the DAC showed at the end of it: as many samples as edges. A period whose edge no
// write followed (a lost edge) repeats the code before it; before any write, the code
// is the latch's reset value, 0. The same samples can go live to a sink as well.
#pragma once
#include <stdint.h>
#include <stdio.h>

#include <string>

#include "common/output/wav_recording.h"

namespace machine {

class sample_sink;

class dac_recorder {
   public:
    dac_recorder() = default;
    // most: the samples a WAV file takes (output::wav_recording's).
    explicit dac_recorder(uint64_t most) : file_(most) {}
    dac_recorder(const dac_recorder &) = delete;
    dac_recorder &operator=(const dac_recorder &) = delete;

    // Checks that path can be written, so a bad path shows before the run; the file is
    // not touched until begin(). false with why ("cannot be created (...)").
    bool prepare(const std::string &path, uint32_t rate_hz, std::string &why,
                 output::streamed_file::waiting wait = nullptr);
    // The run plays: empties or creates the file and writes a stream's header (the true
    // one comes at finish, where the file can go back to it). false with why; the run then
    // goes on without a recording, and finish() says so.
    bool begin(std::string &why);
    bool open(const std::string &path, uint32_t rate_hz);  // prepare and begin
    // Before begin(): the run stops after this many edges, so a stream's header can say so
    // (output::wav_recording::expect).
    void expect(uint64_t samples) { file_.expect(samples); }
    uint64_t past_expected() const { return file_.past_expected(); }
    // Also hands every sample to sink, chunk samples at a time (1..65536), as soon as
    // a chunk is complete: the smaller the chunk, the sooner the sink hears them.
    void stream_to(sample_sink *sink, size_t chunk);
    bool is_open() const { return file_.prepared() || sink_; }

    // A write of value to the DAC after rising edge number edge (edges counted from 1;
    // 0 = before the first edge).
    void write(uint64_t edge, uint8_t value) {
        // With a live clock each write ends one period: inline, as it comes at every edge.
        // A sample that completes a chunk goes the long way, which hands the chunk on.
        if (edge == period_ + 1 && period_ && buffered_ + 1 < chunk_ && is_open()) {
            buffer_[buffered_++] = code_;
            period_ = edge;
        } else if (edge > period_) {
            start_period(edge);
        }
        code_ = value;  // a write before the first edge only sets the code the first period shows
    }
    // Time has reached rising edge number edge: the periods before it are over, and
    // their samples are known even if no write came (the DAC holds its code).
    void advance(uint64_t edge) { write(edge, code_); }
    // Ends the last period at edges_seen and completes the header; false and why on a
    // failed write, the header then true to what the file holds (or the file removed).
    bool finish(uint64_t edges_seen, std::string &why);
    bool finish(uint64_t edges_seen) {
        std::string why;
        return finish(edges_seen, why);
    }
    // A run that never played: the file stays as it was, and nothing is streamed.
    void discard();
    uint64_t samples() const { return file_.samples(); }  // in the file
    // The recording is a WAV file, which holds at most most() samples; not a stream.
    bool is_wav_file() const { return file_.is_wav_file(); }
    uint64_t most() const { return file_.most(); }

   private:
    void start_period(uint64_t edge);  // ends the periods before edge
    void emit(uint8_t value, uint64_t count);
    void flush();

    output::wav_recording file_;
    sample_sink *sink_ = nullptr;
    size_t chunk_ = sizeof buffer_;  // samples are handed on when this many are buffered
    uint64_t produced_ = 0;          // samples meant for the file
    uint64_t period_ = 0;    // the period the DAC code belongs to; 0 = none started yet
    uint8_t code_ = 0;
    uint8_t buffer_[1 << 16] = {};
    size_t buffered_ = 0;
};

}  // namespace machine
