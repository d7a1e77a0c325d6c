// A recording written as a WAV file while a run plays: mono samples, 8-bit unsigned (a
// DAC's codes) or 16-bit signed (a sound card's input), streamed in order. The file is checked before the run
// (prepare) and made when it plays (begin), with a stream's header, so a run that is killed still leaves a
// file that reads to its end; finish() then makes the header true to what the file holds. A regular file
// stops at the 4 GiB a WAV file can hold, and more meant for it is a failed write; a FIFO, a pipe or a device
// goes on. A stream cannot be gone back to: its header says "unknown length", unless the run's length was
// known before it played (expect()), when it says that length and the stream holds exactly that.
#pragma once
#include <stdint.h>

#include <string>

#include "common/output/streamed_file.h"
#include "common/wav.h"

namespace output {

class wav_recording {
   public:
    // most: the samples a WAV file takes; what one holds (of bits-bit samples), unless a
    // test makes it less.
    explicit wav_recording(uint64_t most = wav::MAX_DATA_BYTES, unsigned bits = 8)
        : most_(most < wav::MAX_DATA_BYTES / (bits / 8) ? most : wav::MAX_DATA_BYTES / (bits / 8)),
          bits_(bits) {}

    // false with why ("cannot be created (...)") when path cannot be written.
    bool prepare(const std::string &path, uint32_t rate_hz, std::string &why,
                 streamed_file::waiting wait = nullptr);
    bool prepared() const { return file_.prepared(); }
    // The rate, when it is known only after prepare (a sound card's, once it is opened).
    void set_rate(uint32_t rate_hz) { rate_ = rate_hz; }
    // Before begin(): the run will give this many samples (a scripted stop). A stream's
    // header then says so, and the stream takes that many and no more, so a reader of a pipe
    // gets a whole WAV; a run that ends sooner leaves the stream short of what it says. A
    // file's header is made true at the end whatever comes. 0, or more than a WAV holds:
    // not known.
    void expect(uint64_t samples) { expected_ = samples <= most_ ? samples : 0; }
    // Samples a stream of known length did not take, because the run gave more than expected.
    uint64_t past_expected() const { return past_expected_; }
    // Once the run plays: empties or creates the file and writes a stream's header. false
    // with why; the run then goes on without a recording, and finish() says so.
    bool begin(std::string &why);
    // Appends the samples (begin() first, if it has not come); the samples the file took
    // are counted.
    void write(const uint8_t *samples, size_t count);  // 8-bit
    void write(const int16_t *samples, size_t count);  // 16-bit
    // A write fell short (the disk is full) or the file is full: what follows is not kept.
    bool failed() const { return file_.failed() || full_; }
    // Completes the header and closes; of produced samples meant for the file, says how
    // many it holds when it could not take them all. false and why on a failed write.
    bool finish(uint64_t produced, std::string &why);
    // A run that never played: the file stays as it was.
    void discard() { file_.discard(); }
    uint64_t samples() const { return samples_; }  // in the file
    // The file is (or will be created as) a WAV file, whose header is written last and
    // which holds at most most() samples; a stream, whose header says "unknown", takes any
    // number.
    bool is_wav_file() const { return file_.prepared() && file_.will_be_regular(); }
    uint64_t most() const { return most_; }

   private:
    void write_bytes(const void *samples, size_t count);
    void header(uint8_t (&h)[wav::HEADER_BYTES], uint32_t data_bytes) const;

    streamed_file file_;
    uint32_t rate_ = 0;
    uint64_t samples_ = 0;
    uint64_t expected_ = 0;  // a stream's length, said by its header; 0: unknown
    uint64_t past_expected_ = 0;
    uint64_t most_;
    unsigned bits_;
    bool full_ = false;  // the file took all it holds, and more was meant for it
};

}  // namespace output
