/*
 * Writes the 44-byte PCM header, and opens and decodes mono PCM recordings into 16-bit samples. To
 * read, open_input checks the path, opens the file and decides from its first bytes or its name
 * whether it is a WAV; read then walks the chunks from the start of that file, needing a usable
 * fmt chunk before the data chunk. The size taken at opening bounds each step, so a length claimed
 * by a header is not believed beyond the file's end. Failures come back as text, and the public
 * functions put the path or name in front.
 */
#include "common/wav.h"

#include <ctype.h>
#include <errno.h>
#include <string.h>
#include <sys/stat.h>

namespace wav {

namespace {

// Bytes are placed one by one, so the file is little-endian on any host: 44100 (0xAC44) is stored
// as 44 AC. Bits above the low 16 are dropped.
void put16(uint8_t *p, uint32_t v) {
    p[0] = v & 0xFF;
    p[1] = (v >> 8) & 0xFF;
}

void put32(uint8_t *p, uint32_t v) {
    put16(p, v & 0xFFFF);
    put16(p + 2, v >> 16);
}

uint32_t le16(const uint8_t *p) { return p[0] | p[1] << 8; }
uint32_t le32(const uint8_t *p) { return le16(p) | le16(p + 2) << 16; }

bool ends_with_wav(const std::string &path) {
    if (path.size() < 4) return false;
    std::string ext = path.substr(path.size() - 4);
    for (char &c : ext) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    return ext == ".wav";
}

// The fmt chunk's fields that matter here.
struct wav_format {
    uint32_t tag = 0, channels = 0, rate = 0, block_align = 0, bits = 0;
};

// The GUID tail that marks a WAVE_FORMAT_EXTENSIBLE subformat as a plain format tag.
constexpr uint8_t GUID_TAIL[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                   0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
constexpr uint32_t TAG_PCM = 1, TAG_FLOAT = 3, TAG_EXTENSIBLE = 0xFFFE;

// Empty when the samples can be read. Passing means bits is 8 or 16 and block_align 1 or 2, which
// read_data relies on when it divides by the sample width.
std::string format_problem(const wav_format &f) {
    if (f.tag == TAG_FLOAT) return "IEEE float samples";
    if (f.tag != TAG_PCM) return "format tag " + std::to_string(f.tag) + ", not PCM";
    if (f.channels != 1) return std::to_string(f.channels) + " channels, not mono";
    if (f.bits != 8 && f.bits != 16) return std::to_string(f.bits) + "-bit samples";
    if (f.block_align != f.bits / 8) return "block align " + std::to_string(f.block_align);
    if (f.rate == 0) return "a sample rate of 0";
    return "";
}

// size is the length the chunk declares, while p holds at most 40 bytes of it; nothing past p[39]
// is looked at.
bool parse_fmt(const uint8_t *p, uint32_t size, wav_format &f) {
    if (size < 16) return false;
    f.tag = le16(p);
    f.channels = le16(p + 2);
    f.rate = le32(p + 4);
    f.block_align = le16(p + 12);
    f.bits = le16(p + 14);
    if (f.tag == TAG_EXTENSIBLE) {
        // The extension must have at least 22 bytes after its own length field: 18 + 22 = 40. With
        // another GUID tail the tag stays 0xFFFE, and format_problem refuses it as tag 65534.
        if (size < 40 || le16(p + 16) < 22) return false;
        if (memcmp(p + 26, GUID_TAIL, sizeof GUID_TAIL) == 0) f.tag = le16(p + 24);
    }
    return true;
}

// Whether four printable characters, a chunk's ID, stand at pos.
bool chunk_id_at(FILE *f, uint64_t pos, uint64_t file_size) {
    uint8_t id[4];
    // Room for the whole 8-byte chunk header is asked for, not just the ID. This moves the file
    // position, so the caller has to seek again before it reads.
    if (pos + 8 > file_size || fseek(f, static_cast<long>(pos), SEEK_SET) || fread(id, 1, 4, f) != 4)
        return false;
    for (uint8_t c : id)
        if (c < 0x20 || c > 0x7E) return false;
    return true;
}

// The samples of a data chunk of size bytes at the file's position.
bool read_data(FILE *f, const wav_format &fmt, uint64_t size, uint64_t left, size_t limit, recording &r,
               std::string &error) {
    r.rate_hz = fmt.rate;
    r.bits = static_cast<int>(fmt.bits);
    uint64_t bytes = size;
    // A stream's UNKNOWN_LENGTH normally ends up here too, and is cut to what the file really
    // holds.
    if (bytes > left) {
        r.notes.push_back("the WAV data chunk says " + std::to_string(bytes) + " bytes, the file holds " +
                          std::to_string(left) + ": those are used");
        bytes = left;
    }
    const uint64_t width = fmt.bits / 8;
    uint64_t count = bytes / width;
    if (bytes % width) r.notes.push_back("the last, odd byte of the 16-bit data is not used");
    if (count == 0) return error = "an empty recording (no samples in the WAV data chunk)", false;
    r.total_samples = count;
    if (count > limit) {
        r.notes.push_back("the first " + std::to_string(limit) + " of its " + std::to_string(count) +
                          " samples are measured");
        count = limit;
    }
    // By now count is bounded by both the file's bytes and limit, so a false chunk size cannot
    // cause a huge allocation.
    std::vector<uint8_t> raw(count * width);
    if (fread(raw.data(), 1, raw.size(), f) != raw.size())
        return error = std::string("cannot read the WAV data: ") + strerror(errno), false;
    r.samples.resize(count);
    // 8-bit codes keep their 0 to 255 range; 16-bit ones get their sign from the cast, so bytes FF
    // FF become -1.
    for (size_t i = 0; i < count; i++)
        r.samples[i] = width == 1 ? raw[i] : static_cast<int16_t>(le16(&raw[2 * i]));
    return true;
}

// As read(), the reason without the name.
bool read_chunks(FILE *f, uint64_t file_size, size_t limit, recording &r, std::string &error) {
    uint8_t riff[12];
    if (file_size < 12 || fread(riff, 1, 12, f) != 12)
        return error = "a WAV header needs 12 bytes, the file has " + std::to_string(file_size), false;
    if (memcmp(riff, "RIFF", 4) != 0 || memcmp(riff + 8, "WAVE", 4) != 0)
        return error = "not a WAV file (no RIFF....WAVE header)", false;
    wav_format fmt;
    bool have_fmt = false;
    uint64_t at = 12;
    for (;;) {
        uint8_t chunk[8];
        // The seek is needed on each pass, as the last chunk's body may be unread or chunk_id_at
        // may have moved the position. The size check also keeps left, below, from wrapping under
        // zero.
        if (at + 8 > file_size || fseek(f, static_cast<long>(at), SEEK_SET) || fread(chunk, 1, 8, f) != 8)
            return error = std::string("the WAV header is cut short: ") +
                           (have_fmt ? "no data chunk" : "no fmt chunk"),
                   false;
        const uint32_t size = le32(chunk + 4);
        const uint64_t body = at + 8, left = file_size - body;
        if (memcmp(chunk, "fmt ", 4) == 0) {
            uint8_t buf[40] = {};
            const size_t want = size < sizeof buf ? size : sizeof buf;
            if (size > left || fread(buf, 1, want, f) != want || !parse_fmt(buf, size, fmt))
                return error = "the WAV fmt chunk is broken or cut short", false;
            have_fmt = true;
            const std::string problem = format_problem(fmt);
            if (!problem.empty()) return error = "a WAV of " + problem + "; this tool " + FORMATS_READ, false;
        } else if (memcmp(chunk, "data", 4) == 0) {
            if (!have_fmt) return error = "the WAV data chunk comes before any fmt chunk", false;
            return read_data(f, fmt, size, left, limit, r, error);
        }
        // For a 5-byte body at 20, at becomes 25. The next chunk is looked for at 26, unless an ID
        // stands at 25 and none at 26.
        at = body + size;
        // Chunks are padded to an even length; some writers leave the pad byte out, and then
        // the next chunk's ID stands where the pad byte would be.
        if (size & 1 && !(chunk_id_at(f, at, file_size) && !chunk_id_at(f, at + 1, file_size))) at++;
    }
}

}  // namespace

// The canonical 44-byte header of PCM.
void header_pcm(uint8_t (&h)[HEADER_BYTES], uint32_t rate_hz, unsigned channels, unsigned bits,
                uint32_t data_bytes) {
    const uint32_t block = channels * (bits / 8);
    memcpy(h, "RIFF", 4);
    // The 36 is WAVE (4), the fmt chunk (8 + 16) and the data chunk's header (8). UNKNOWN_LENGTH
    // is passed on as it is, since adding 36 would wrap it to 35.
    put32(h + 4, data_bytes == UNKNOWN_LENGTH ? UNKNOWN_LENGTH : 36 + data_bytes);
    memcpy(h + 8, "WAVEfmt ", 8);
    put32(h + 16, 16);
    put16(h + 20, 1);  // PCM
    put16(h + 22, channels);
    put32(h + 24, rate_hz);
    put32(h + 28, rate_hz * block);  // bytes per second
    put16(h + 32, block);            // block align
    put16(h + 34, bits);
    memcpy(h + 36, "data", 4);
    put32(h + 40, data_bytes);
}

const char *const FORMATS_READ =
    "reads table files (32768 raw bytes) and WAV files (PCM, mono, 8-bit unsigned or 16-bit)";

bool open_input(const std::string &path, input &in, std::string &error) {
    struct stat st;
    if (stat(path.c_str(), &st)) return error = path + ": " + strerror(errno), false;
    if (S_ISDIR(st.st_mode))
        return error = path + ": a directory, not a file; this tool " + FORMATS_READ, false;
    // A pipe or a device could block or never end: only files are read.
    if (!S_ISREG(st.st_mode)) return error = path + ": not a regular file; this tool " + FORMATS_READ, false;
    in.file.reset(fopen(path.c_str(), "rb"));
    if (!in.file) return error = path + ": " + strerror(errno), false;
    in.size = static_cast<uint64_t>(st.st_size);
    uint8_t head[12] = {};
    // A file shorter than 12 bytes is no error here; unless its name ends in .wav it just counts
    // as a table. The rewind matters because read_chunks takes its first 12 bytes from the current
    // position.
    const size_t got = fread(head, 1, sizeof head, in.file.get());
    rewind(in.file.get());
    in.is_wav = (got == 12 && memcmp(head, "RIFF", 4) == 0 && memcmp(head + 8, "WAVE", 4) == 0) ||
                ends_with_wav(path);
    return true;
}

// Expects the file at its start, as open_input leaves it. After a failure r may be partly filled,
// with its rate, bits or notes set.
bool read(const std::string &name, input &in, size_t limit, recording &r, std::string &error) {
    if (read_chunks(in.file.get(), in.size, limit, r, error)) return true;
    error = name + ": " + error;
    return false;
}

}  // namespace wav
