// The WAV format, read and written in one place (Linux programs only). Written: the
// canonical 44-byte header of 8-bit unsigned mono PCM, as the simulated PC records its
// DAC, or of 16-bit PCM, as a sound card's input is recorded. Read: PCM, mono, 8-bit unsigned or 16-bit
// signed, at any rate, with the chunks a writer may add, as tabscope measures and TABMAKE takes a cycle of a
// recording.
#pragma once
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include <memory>
#include <string>
#include <vector>

namespace wav {

// ---- writing

constexpr size_t HEADER_BYTES = 44;
// The sizes a stream of unknown length says, which readers take as "read to the end".
constexpr uint32_t UNKNOWN_LENGTH = 0xFFFFFFFF;
// The most sample bytes a WAV file can hold: its sizes are 32-bit, and the RIFF size
// counts 36 bytes of header besides the data.
constexpr uint64_t MAX_DATA_BYTES = 0xFFFFFFFFull - 36;

// The header of data_bytes (UNKNOWN_LENGTH: a stream) of PCM at rate_hz, of channels and
// bits (8: unsigned, 128 mid-scale, a DAC's codes; 16: signed, little-endian, a sound card's).
void header_pcm(uint8_t (&h)[HEADER_BYTES], uint32_t rate_hz, unsigned channels, unsigned bits,
                uint32_t data_bytes);

// ---- reading

// What the programs that read recordings take, for their messages.
extern const char *const FORMATS_READ;

struct file_closer {
    void operator()(FILE *f) const { fclose(f); }
};

// A file opened to be read: a regular file (a pipe or a device could block or never
// end), and whether it is a WAV file: its name ends in .wav (any case), or it begins
// with RIFF....WAVE. Any other file is a table.
struct input {
    std::unique_ptr<FILE, file_closer> file;
    uint64_t size = 0;
    bool is_wav = false;
};

// false with the reason, the path first, when path cannot be read as above.
bool open_input(const std::string &path, input &in, std::string &error);

struct recording {
    uint32_t rate_hz = 0;
    int bits = 8;                    // 8: unsigned codes, 128 mid-scale; 16: signed, 0 mid-scale
    std::vector<int16_t> samples;    // the first of them, at most as many as asked for
    size_t total_samples = 0;        // in the file
    std::vector<std::string> notes;  // how the file was taken, where that is not plain
};

// A sample's mid-scale and a full-scale sine's amplitude, by the sample's bits.
constexpr double mid_scale(int bits) { return bits == 8 ? 128.0 : 0.0; }
constexpr double full_scale(int bits) { return bits == 8 ? 128.0 : 32768.0; }

// Reads the recording of in, a WAV file, as far as its first limit samples (a note says
// so when it holds more). false with what is wrong with it, name first.
bool read(const std::string &name, input &in, size_t limit, recording &r, std::string &error);

}  // namespace wav
