/*
 * Turns a path into a waveform ready to measure, or an error text. The opened file is either
 * parsed as a WAV recording or taken as raw 8-bit table bytes, and both routes fill the same
 * result, whose ok flag is set only once everything has succeeded.
 */
#include "analysis/input.h"

#include <ctype.h>
#include <errno.h>
#include <stdio.h>
#include <string.h>

#include "common/wav.h"

namespace analysis {

namespace {

read_result failure(std::string error) {
    read_result r;
    r.error = std::move(error);
    return r;
}

read_result read_table(const std::string &name, FILE *f, uint64_t file_size) {
    read_result r;
    r.sig.kind = source::table;
    r.sig.name = name;
    r.sig.rate_hz = TABLE_RATE_HZ;
    r.sig.bits = 8;
    std::vector<uint8_t> raw(TABLE_SIZE, 0);  // what the file does not supply is 0, as in the player
    const size_t got = fread(raw.data(), 1, raw.size(), f);
    // A short count from fread is accepted as a short table, so only ferror tells a failed read
    // from the end of the file.
    if (ferror(f)) return failure(name + ": cannot read the table: " + strerror(errno));
    if (file_size < TABLE_SIZE)
        r.sig.notes.push_back("a table of " + std::to_string(got) +
                              " bytes, not 32768: the missing samples are 0, as the player takes them");
    else if (file_size > TABLE_SIZE)
        r.sig.notes.push_back("a file of " + std::to_string(file_size) +
                              " bytes: only its first 32768 are the table, as the player takes it");
    // Bytes widen unshifted to 0..255 with mid-scale at 128, so a 100-byte file leaves samples 100
    // to 32767 at the lowest code, not at silence.
    r.sig.samples.assign(raw.begin(), raw.end());
    r.sig.total_samples = TABLE_SIZE;
    r.ok = true;
    return r;
}

}  // namespace

read_result read_input(const std::string &path, size_t limit) {
    wav::input in;
    std::string error;
    if (!wav::open_input(path, in, error)) return failure(error);
    if (!in.is_wav) return read_table(path, in.file.get(), in.size);
    wav::recording rec;
    if (!wav::read(path, in, limit, rec, error)) return failure(error);
    read_result r;
    r.sig.kind = source::wav;
    r.sig.name = path;
    r.sig.rate_hz = rec.rate_hz;
    r.sig.bits = rec.bits;
    r.sig.samples = std::move(rec.samples);
    // May exceed samples.size() when limit cut the reading short.
    r.sig.total_samples = rec.total_samples;
    r.sig.notes = std::move(rec.notes);
    r.ok = true;
    return r;
}

}  // namespace analysis
