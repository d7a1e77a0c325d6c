// Recording a sound card's input with no sound card: each test gives ALSA a configuration
// of its own (ALSA_CONFIG_PATH), whose capture devices are ALSA's file plugin over null,
// reading a raw file the test made (infile), in the format the capture opens (16-bit,
// the channels it asks for), so what the "card" hears is known sample for sample.
#include "dds/capture.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <math.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "common/wav.h"
#include "platform/host/alsa_capture.h"
#include "tests/process.h"

namespace {

// The devices every test may name; $DIR is the test's own folder, where in.raw is mono
// and in2.raw stereo.
constexpr const char *DEVICES = R"(
pcm.mono { type file slave.pcm null file "/dev/null" infile "$DIR/in.raw" format raw }
pcm.stereo { type file slave.pcm null file "/dev/null" infile "$DIR/in2.raw" format raw }
pcm.mulaw { type mulaw slave { pcm "mono" format S16_LE } }
pcm.only44k { type plug slave { pcm "mono" rate 44100 } }
pcm.twochannels { type plug slave { pcm "stereo" channels 2 } }
pcm.cutoff { type file slave.pcm null file "| head -c 20000 > /dev/null" infile "$DIR/in.raw" format raw }
pcm.silent { type file slave.pcm null file "/dev/null" infile "$DIR/fifo" format raw }
)";

std::string samples_bytes(const std::vector<int16_t> &s) {
    return std::string(reinterpret_cast<const char *>(s.data()), s.size() * 2);
}

std::vector<int16_t> ramp(size_t n, int16_t from = 1) {
    std::vector<int16_t> s(n);
    for (size_t i = 0; i < n; i++) s[i] = static_cast<int16_t>((from + int(i) * 7) % 30000);
    return s;
}

uint32_t le32(const std::string &b, size_t at) {
    return uint8_t(b[at]) | uint8_t(b[at + 1]) << 8 | uint8_t(b[at + 2]) << 16 |
           uint32_t(uint8_t(b[at + 3])) << 24;
}
uint32_t le16(const std::string &b, size_t at) { return uint8_t(b[at]) | uint8_t(b[at + 1]) << 8; }

// A folder with the ALSA configuration, the raw inputs, and the files of one capture.
struct card {
    temp_dir dir;
    std::atomic<int> stop{0};
    card() {
        std::string conf = DEVICES;
        for (size_t at; (at = conf.find("$DIR")) != std::string::npos;) conf.replace(at, 4, dir.path);
        write_file(dir / "asound.conf", conf);
        setenv("ALSA_CONFIG_PATH", ("/usr/share/alsa/alsa.conf:" + dir / "asound.conf").c_str(), 1);
    }
    ~card() { unsetenv("ALSA_CONFIG_PATH"); }
    dds::capture_result to_file(const std::string &device, uint64_t frames, const std::string &name = "c.wav",
                                uint32_t rate = 48000, unsigned channel = 1) {
        dds::capture_request r;
        r.device = device;
        r.rate_hz = rate;
        r.channel = channel;
        r.frames = frames;
        return dds::capture_to_file(r, dir / name, stop);
    }
};

// The WAV file's format and data chunk, checked; its samples.
std::vector<int16_t> wav_samples(const std::string &bytes, uint32_t rate) {
    EXPECT_GE(bytes.size(), 44u);
    if (bytes.size() < 44) return {};
    EXPECT_EQ(bytes.substr(0, 4), "RIFF");
    EXPECT_EQ(bytes.substr(8, 8), "WAVEfmt ");
    EXPECT_EQ(le16(bytes, 20), 1u);  // PCM
    EXPECT_EQ(le16(bytes, 22), 1u);  // mono
    EXPECT_EQ(le32(bytes, 24), rate);
    EXPECT_EQ(le32(bytes, 28), rate * 2);
    EXPECT_EQ(le16(bytes, 32), 2u);
    EXPECT_EQ(le16(bytes, 34), 16u);
    EXPECT_EQ(bytes.substr(36, 4), "data");
    const uint32_t data = le32(bytes, 40);
    EXPECT_EQ(le32(bytes, 4), 36 + data);
    EXPECT_EQ(bytes.size(), 44 + data);
    std::vector<int16_t> s((bytes.size() - 44) / 2);
    memcpy(s.data(), bytes.data() + 44, s.size() * 2);
    return s;
}

// What the card heard is the file, sample for sample, at the rate asked, from the channel
// asked; a reference channel comes interleaved beside it in memory.
TEST(Capture, TheFileHoldsWhatTheCardHeard) {
    card c;
    const std::vector<int16_t> mono = ramp(50000);
    std::vector<int16_t> stereo(2 * 50000);
    for (size_t i = 0; i < 50000; i++)
        stereo[2 * i] = mono[i], stereo[2 * i + 1] = static_cast<int16_t>(-mono[i]);
    write_file(c.dir / "in.raw", samples_bytes(mono));
    write_file(c.dir / "in2.raw", samples_bytes(stereo));
    struct row {
        const char *device;
        uint32_t rate;
        unsigned channel;
        int sign;
    };
    // A bare file device takes any number of channels, and opens the fewest that hold the
    // one asked for; behind the plug, the stereo one has two.
    for (const row &r : {row{"mono", 48000, 1, 1}, row{"mono", 44100, 1, 1}, row{"twochannels", 8000, 1, 1},
                         row{"stereo", 48000, 2, -1}, row{"twochannels", 48000, 2, -1}}) {
        SCOPED_TRACE(std::string(r.device) + " channel " + std::to_string(r.channel));
        const dds::capture_result res = c.to_file(r.device, 30000, "c.wav", r.rate, r.channel);
        ASSERT_EQ(res.status, 0) << res.error;
        EXPECT_EQ(res.frames, 30000u);
        EXPECT_EQ(res.rate_hz, r.rate);
        const std::vector<int16_t> got = wav_samples(read_file(c.dir / "c.wav"), r.rate);
        ASSERT_EQ(got.size(), 30000u);
        for (size_t i = 0; i < got.size(); i++)
            if (got[i] != r.sign * mono[i])
                FAIL() << "sample " << i << ": " << got[i] << ", not " << r.sign * mono[i];
    }
    // Into memory, with the second channel as a reference.
    dds::capture_request r;
    r.device = "stereo";
    r.rate_hz = 48000;
    r.reference = 2;
    r.frames = 1000;
    const dds::capture_result res = dds::capture_to_memory(r, c.stop);
    ASSERT_EQ(res.status, 0) << res.error;
    ASSERT_EQ(res.samples.size(), 2000u);
    for (size_t i = 0; i < 1000; i++) {
        EXPECT_EQ(res.samples[2 * i], mono[i]);
        EXPECT_EQ(res.samples[2 * i + 1], -mono[i]);
    }
}

// The channels opened: the fewest that hold the one asked for, as the card gives them; on
// a sound server's device, which would mix a stereo input down to one channel, two, so
// that channel 1 is the left alone.
TEST(Capture, TheChannelsOpened) {
    struct row {
        bool server;
        unsigned lo, hi, channel, opened;
    };
    for (const row &r :
         {row{false, 1, 1, 1, 1}, row{false, 2, 2, 1, 2}, row{false, 1, 64, 1, 1}, row{false, 1, 64, 3, 3},
          row{false, 2, 2, 3, 0}, row{true, 1, 32, 1, 2}, row{true, 1, 32, 2, 2}, row{true, 1, 32, 5, 5},
          row{true, 1, 1, 1, 1}, row{true, 1, 32, 33, 0}, row{false, 1, 2, 0, 0}}) {
        SCOPED_TRACE(std::to_string(r.lo) + " to " + std::to_string(r.hi) + ", channel " +
                     std::to_string(r.channel) + (r.server ? ", a sound server" : ""));
        EXPECT_EQ(host::channels_to_open(r.server, r.lo, r.hi, r.channel), r.opened);
    }
}

// Without a rate asked for, the card's own: 48000 Hz where it takes that, else its rate.
TEST(Capture, TheCardsOwnRate) {
    card c;
    write_file(c.dir / "in.raw", samples_bytes(ramp(10000)));
    EXPECT_EQ(c.to_file("mono", 100, "a.wav", 0).rate_hz, 48000u);
    EXPECT_EQ(c.to_file("only44k", 100, "b.wav", 0).rate_hz, 44100u);
}

// The peak and the clipped samples of the channel recorded, and the warning they give.
TEST(Capture, PeakAndClipping) {
    card c;
    std::vector<int16_t> s(4800, 100);
    s[10] = -16384;  // -6.02 dBFS
    write_file(c.dir / "in.raw", samples_bytes(s));
    dds::capture_result res = c.to_file("mono", 4800);
    EXPECT_EQ(res.peak, 16384);
    EXPECT_NEAR(res.peak_dbfs(), -6.0206, 1e-3);
    EXPECT_EQ(res.clipped, 0u);
    EXPECT_TRUE(res.warnings().empty());
    s[20] = 32767, s[30] = -32768, s[40] = -32767;
    write_file(c.dir / "in.raw", samples_bytes(s));
    res = c.to_file("mono", 4800);
    EXPECT_EQ(res.clipped, 3u);
    ASSERT_EQ(res.warnings().size(), 1u);
    EXPECT_NE(res.warnings()[0].find("clipped: 3 samples"), std::string::npos) << res.warnings()[0];
}

// A device that is not there or refuses what the capture needs: a message naming the
// device, what it refused and what it offers; the status of a refused device; and the
// file named for the recording left as it was.
TEST(Capture, RefusedDevicesLeaveTheFileAlone) {
    card c;
    write_file(c.dir / "in.raw", samples_bytes(ramp(10000)));
    write_file(c.dir / "in2.raw", samples_bytes(ramp(20000)));
    struct row {
        const char *device;
        uint32_t rate;
        unsigned channel;
        std::vector<const char *> said;
    };
    const row rows[] = {
        {"nosuch", 48000, 1, {"nosuch: cannot open the capture device: No such file or directory"}},
        {"mulaw",
         48000,
         1,
         {"mulaw: the device does not record 16-bit samples (it records MU_LAW)", "plug:NAME"}},
        {"only44k", 48000, 1, {"only44k: the device does not record at 48000 Hz (it records at 44100 Hz"}},
        {"twochannels",
         48000,
         3,
         {"twochannels: the device records 2 channels; channel 3 is not one of them"}},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.device);
        write_file(c.dir / "kept.wav", "the old file");
        const dds::capture_result res = c.to_file(r.device, 1000, "kept.wav", r.rate, r.channel);
        EXPECT_EQ(res.status, EXIT_BAD_SETTING);
        EXPECT_FALSE(res.opened);
        for (const char *s : r.said) EXPECT_NE(res.error.find(s), std::string::npos) << res.error;
        EXPECT_EQ(read_file(c.dir / "kept.wav"), "the old file");
    }
    // A capture longer than a WAV file holds (16-bit: 2147483629 samples) is refused once the
    // device's rate is known, before it records.
    write_file(c.dir / "kept.wav", "the old file");
    const dds::capture_result longer = c.to_file("mono", 2147483630ull, "kept.wav");
    EXPECT_EQ(longer.status, 1);
    EXPECT_NE(
        longer.error.find("kept.wav: 2147483630 samples at 48000 Hz; a WAV file holds at most 2147483629"),
        std::string::npos)
        << longer.error;
    EXPECT_EQ(longer.frames, 0u);
    EXPECT_EQ(read_file(c.dir / "kept.wav"), "the old file");
    // A recording that cannot be written is said before the device is opened.
    const dds::capture_result res = c.to_file("mono", 100, "no/such/folder/c.wav");
    EXPECT_EQ(res.status, 1);
    EXPECT_NE(res.error.find("no/such/folder/c.wav: cannot be created"), std::string::npos) << res.error;
}

// A capture that stops, because the device failed or gives nothing more: a message naming
// the device and the reason, the failed device's status, and a file whose header says what
// it holds, the samples before the stop.
TEST(Capture, ACaptureThatStopsKeepsWhatCameBefore) {
    card c;
    const std::vector<int16_t> s = ramp(200000);
    write_file(c.dir / "in.raw", samples_bytes(s));
    ASSERT_EQ(mkfifo((c.dir / "fifo").c_str(), 0600), 0);
    // The silent device's input: a FIFO whose writer gives two periods' samples (a read
    // of 50 ms each), then nothing, and holds it open.
    struct silent_writer {
        std::thread t;
        ~silent_writer() { t.join(); }
    } writer{std::thread([&] {
        // Not blocked in open: a capture that never opens the device must not hang the test.
        int fd = -1;
        for (int tries = 0; tries < 6000 && (fd = open((c.dir / "fifo").c_str(), O_WRONLY | O_NONBLOCK)) < 0;
             tries++)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        if (fd < 0 || fcntl(fd, F_SETFL, 0) < 0) return;
        const std::string some = samples_bytes(ramp(4800));
        if (write(fd, some.data(), some.size()) < 0) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(host::alsa_source::STALL_MS + 500));
        close(fd);
    })};
    struct row {
        const char *device, *said;
    };
    for (const row &r : {row{"cutoff", "cutoff: the device failed: "},
                         row{"silent", "silent: the device gave no samples for 5 s"}}) {
        SCOPED_TRACE(r.device);
        const dds::capture_result res = c.to_file(r.device, 150000);
        EXPECT_EQ(res.status, EXIT_IO_FAILED);
        EXPECT_NE(res.error.find(r.said), std::string::npos) << res.error;
        EXPECT_NE(res.error.find("of capture; " + c.dir / "c.wav" + " holds the "), std::string::npos)
            << res.error;
        const std::vector<int16_t> got = wav_samples(read_file(c.dir / "c.wav"), 48000);
        EXPECT_EQ(got.size(), res.frames);
        EXPECT_GT(got.size(), 0u);
        EXPECT_LT(got.size(), 150000u);
        for (size_t i = 0; i < got.size(); i++)
            if (got[i] != s[i]) FAIL() << "sample " << i << ": " << got[i] << ", not " << s[i];
    }
}

// ---- the commands, as a user runs them

// Samples of a tone: amplitude a (of full scale) at f Hz and its 3rd harmonic h times as
// strong, at 48000 Hz, with a little noise.
std::vector<int16_t> tone(size_t n, double a, double f, double h) {
    std::vector<int16_t> s(n);
    uint32_t seed = 12345;
    for (size_t i = 0; i < n; i++) {
        seed = seed * 1664525 + 1013904223;
        const double t = i / 48000.0, noise = (seed >> 8) / double(1 << 24) - 0.5;
        const double v = a * (sin(2 * M_PI * f * t) + h * sin(2 * M_PI * 3 * f * t + 0.3));
        s[i] = static_cast<int16_t>(lround(v * 32768 + noise));
    }
    return s;
}

std::string wav_of(const std::vector<int16_t> &s, uint32_t rate) {
    uint8_t h[wav::HEADER_BYTES];
    wav::header_pcm(h, rate, 1, 16, static_cast<uint32_t>(s.size() * 2));
    return std::string(reinterpret_cast<char *>(h), sizeof h) + samples_bytes(s);
}

double number_in(const std::string &json, const std::string &key) {
    const size_t at = json.find("\"" + key + "\": ");
    return at == std::string::npos ? NAN : std::stod(json.substr(at + key.size() + 4));
}

run_result dds_run(const card &c, const std::vector<std::string> &args, run_options o = {}) {
    o.env.push_back("ALSA_CONFIG_PATH=/usr/share/alsa/alsa.conf:" + c.dir / "asound.conf");
    return run(host_program("dds"), args, c.dir.path, o);
}

// What the card hears is measured as the same samples in a file are: its level and its
// distortion come out the same, figure for figure; and it is drawn as a recording is.
TEST(CaptureCommands, TheCardIsMeasuredAsAFileIs) {
    card c;
    const std::vector<int16_t> s = tone(96000, 0.5, 1234.5, pow(10, -50 / 20.0));
    write_file(c.dir / "in.raw", samples_bytes(s));
    write_file(c.dir / "same.wav", wav_of(std::vector<int16_t>(s.begin(), s.begin() + 48000), 48000));
    for (const char *form : {"--json", ""}) {
        SCOPED_TRACE(*form ? form : "text");
        std::vector<std::string> file = {"measure", "same.wav"}, heard = {"measure", "--capture", "mono"};
        if (*form) file.push_back(form), heard.push_back(form);
        const run_result a = dds_run(c, file), b = dds_run(c, heard);
        ASSERT_EQ(a.status, 0) << a.err;
        ASSERT_EQ(b.status, 0) << b.err;
        EXPECT_NE(b.err.find("dds: capturing mono at 48000 Hz, channel 1 of 1, for 1 s, to measure"),
                  std::string::npos)
            << b.err;
        // The text names its input on its first line: the file, or the device's recording.
        const auto rest = [](const std::string &t) { return *t.c_str() == '{' ? t : t.substr(t.find('\n')); };
        EXPECT_EQ(rest(b.out), rest(a.out));
        if (*form) {
            EXPECT_NE(a.out.find("\"method\": \"sine fit\""), std::string::npos) << a.out;
            const double level = std::stod(a.out.substr(a.out.find("\"level_dbfs\": ") + 14));
            const double thd = std::stod(a.out.substr(a.out.find("\"thd_db\": ") + 10));
            EXPECT_NEAR(level, -6.02, 0.01);
            EXPECT_NEAR(thd, -50, 0.1);
        } else {
            EXPECT_EQ(b.out.substr(0, b.out.find(':')), "mono.wav");
        }
    }
    // Longer than tabscope measures: recorded only as far as it measures.
    write_file(c.dir / "in.raw", samples_bytes(tone(1100000, 0.5, 1234.5, 0)));
    const run_result most = dds_run(c, {"measure", "--json", "--capture", "mono", "--seconds", "3600"});
    ASSERT_EQ(most.status, 0) << most.err;
    EXPECT_NE(most.err.find("for 1048576 samples (21.8 s), to measure"), std::string::npos) << most.err;
    EXPECT_EQ(number_in(most.out, "samples"), 1048576);
    const run_result shown = dds_run(c, {"show", "--capture", "mono", "--seconds", "0.5"});
    ASSERT_EQ(shown.status, 0) << shown.err;
    EXPECT_EQ(shown.out, "mono.png: 1100x900\n");
    EXPECT_EQ(read_file(c.dir / "mono.png").substr(0, 4), "\x89PNG");
}

// Each way a capture cannot be made or goes wrong, as a process: the message names the
// device (or the file) and the reason, and the status says which; a device that refuses
// leaves the file alone, one that stops leaves the samples before it in a complete file.
TEST(CaptureCommands, EachFailureSaysTheDeviceAndTheReason) {
    card c;
    // Ten and a quarter periods of 50 ms: the file device's last read, short of a period, is
    // filled only so far; what lies past it in the buffer is not something the card heard.
    write_file(c.dir / "in.raw", samples_bytes(ramp(24600)));
    write_file(c.dir / "in2.raw", samples_bytes(ramp(48000)));
    struct row {
        std::vector<std::string> args;
        int status;
        const char *said;
        bool kept;  // the old file is there as it was
    };
    const row rows[] = {
        {{"--device", "nosuch"}, 78, "dds: nosuch: cannot open the capture device: No such file", true},
        {{"--device", "mulaw"},
         78,
         "dds: mulaw: the device does not record 16-bit samples (it records MU_LAW)",
         true},
        {{"--device", "only44k", "--rate", "48000"},
         78,
         "dds: only44k: the device does not record at 48000 Hz (it records at 44100 Hz",
         true},
        {{"--device", "twochannels", "--channel", "3"},
         78,
         "dds: twochannels: the device records 2 channels; channel 3 is not one of them",
         true},
        {{"--device", "mono", "--seconds", "2"}, 74, "dds: mono: the device failed: ", false},
        {{"--device", "mono", "--channel", "x"}, 2, "dds: --channel x: a channel is a whole number", true},
        {{"--device", "mono", "--rate", "0"}, 2, "dds: --rate 0: the clock is 1 Hz to 10 MHz", true},
        {{"--device", "mono", "--seconds", "-1"},
         2,
         "dds: --seconds -1: a duration cannot be negative",
         true},
        {{"--device", "mono", "--seconds", "0"},
         2,
         "dds: --seconds 0: a capture lasts longer than 0 s",
         true},
        {{"--device", "mono", "--seconds", "0.00s"},
         2,
         "dds: --seconds 0.00s: a capture lasts longer than 0 s",
         true},
        {{"--device", "mono", "--seconds", "0.0000001"},
         2,
         "dds: --seconds 0.0000001: shorter than a microsecond",
         true},
        {{"--device", "mono", "--seconds", "ten"},
         2,
         "dds: --seconds ten is not a duration in seconds (such as 1, 0.5 or 2.5s)",
         true},
        {{"--device", "mono", "--seconds", "1e99"},
         2,
         "dds: --seconds 1e99 is not a duration in seconds",
         true},
        {{"--device", "mono", "--seconds", "99999999999999999999"},
         2,
         "dds: --seconds 99999999999999999999 is not a duration in seconds",
         true},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.args[1] + " " + (r.args.size() > 2 ? r.args[2] : ""));
        write_file(c.dir / "c.wav", "the old file");
        std::vector<std::string> args = {"capture", "c.wav"};
        args.insert(args.end(), r.args.begin(), r.args.end());
        const run_result res = dds_run(c, args);
        EXPECT_EQ(res.status, r.status) << res.err;
        EXPECT_NE(res.err.find(r.said), std::string::npos) << res.err;
        if (r.kept) {
            EXPECT_EQ(read_file(c.dir / "c.wav"), "the old file");
        } else {
            // The 24600 samples there were, then the device's end.
            EXPECT_NE(res.err.find("c.wav holds the 24600 samples before it"), std::string::npos) << res.err;
            const std::vector<int16_t> got = wav_samples(read_file(c.dir / "c.wav"), 48000);
            EXPECT_EQ(got, ramp(24600));
        }
    }
    // The same classes through measure and show: nothing measured or drawn.
    struct measured {
        std::vector<std::string> args;
        int status;
        const char *said;
    };
    for (const measured &m :
         {measured{{"measure", "--capture", "nosuch"}, 78, "dds: nosuch: cannot open the capture device"},
          measured{{"show", "--capture", "mulaw"}, 78, "dds: mulaw: the device does not record 16-bit"},
          measured{
              {"measure", "--capture", "mono", "--seconds", "2"}, 74, "dds: mono: the device failed: "}}) {
        SCOPED_TRACE(m.args[0] + " " + m.args[2]);
        const run_result res = dds_run(c, m.args);
        EXPECT_EQ(res.status, m.status) << res.err;
        EXPECT_NE(res.err.find(m.said), std::string::npos) << res.err;
        EXPECT_EQ(res.out, "");
    }
    const run_result res = dds_run(c, {"capture", "--device", "mono", "no/such/folder/c.wav"});
    EXPECT_EQ(res.status, 1);
    EXPECT_NE(res.err.find("dds: no/such/folder/c.wav: cannot be created (No such file or directory)"),
              std::string::npos)
        << res.err;
}

// Samples lost on the way (an overrun: the computer fell behind the card) are a failure
// of the capture, not a warning beside figures: the message names the device and when,
// the status is the failed device's; the file keeps all it heard, and says so; a
// measurement, a picture or a response of a recording with a hole in it is not made.
TEST(CaptureCommands, LostSamplesAreAFailure) {
    card c;
    write_file(c.dir / "in.raw", samples_bytes(ramp(48000 * 30)));
    run_options o;
    o.env = {"LD_PRELOAD=" SND_XRUN_LIB, "SND_XRUN_AT=3", "ASAN_OPTIONS=verify_asan_link_order=0"};
    struct row {
        std::vector<std::string> args;
        std::vector<const char *> said;
    };
    const char *lost =
        "dds: mono: samples were lost (an overrun: the computer fell behind the card) after 0.1 s";
    for (const row &r : {
             row{{"capture", "--device", "mono", "--seconds", "1", "c.wav"},
                 {lost, "; c.wav holds the 48000 samples heard, with a gap where they were lost"}},
             row{{"measure", "--capture", "mono"}, {lost, "; nothing measured"}},
             row{{"show", "--capture", "mono"}, {lost, "; nothing measured"}},
             row{{"response", "--capture", "mono", "--json"}, {lost, "; nothing measured"}},
         }) {
        SCOPED_TRACE(r.args[0]);
        const run_result res = dds_run(c, r.args, o);
        EXPECT_EQ(res.status, 74) << res.err;
        for (const char *said : r.said) EXPECT_NE(res.err.find(said), std::string::npos) << res.err;
        EXPECT_EQ(res.err.find("/dds-capture-"), std::string::npos) << res.err;
        EXPECT_EQ(res.out, "");
    }
    EXPECT_EQ(wav_samples(read_file(c.dir / "c.wav"), 48000).size(), 48000u);
    struct stat st;
    EXPECT_NE(stat((c.dir / "mono.png").c_str(), &st), 0);
    EXPECT_NE(stat((c.dir / "response.png").c_str(), &st), 0);
}

// "-" is standard output: the WAV goes to a pipe's reader as a stream (a header that says
// the length asked for, then the samples: a whole WAV), dds's own lines to standard error;
// never to a terminal.
TEST(CaptureCommands, ToStandardOutputAsAStream) {
    card c;
    write_file(c.dir / "in.raw", samples_bytes(ramp(60000)));
    const run_result res = dds_run(c, {"capture", "--device", "mono", "--seconds", "0.5", "-"});
    ASSERT_EQ(res.status, 0) << res.err;
    ASSERT_EQ(res.out.size(), 44u + 48000);
    EXPECT_EQ(res.out.substr(0, 8), std::string("RIFF\xa4\xbb\x00\x00", 8));  // 36 + 48000
    EXPECT_EQ(res.out.substr(36, 8), std::string("data\x80\xbb\x00\x00", 8));
    EXPECT_EQ(res.out.substr(44), samples_bytes(ramp(24000)));
    EXPECT_NE(res.err.find("dds: -: 0.5 s at 48000 Hz (24000 samples)"), std::string::npos) << res.err;
    const run_result term =
        run_on_terminal(host_program("dds"), {"capture", "--device", "mono", "-"}, c.dir.path, 5000);
    EXPECT_EQ(term.status, 2) << term.out;
    EXPECT_NE(term.out.find("-: standard output is a terminal; send it to a file or a pipe"),
              std::string::npos)
        << term.out;
}

// A disk that fills: the file holds what it took, and its header says so; status 1.
TEST(CaptureCommands, AFullDiskIsSaidAndTheFileIsTrue) {
    card c;
    write_file(c.dir / "in.raw", samples_bytes(ramp(60000)));
    run_options o;
    o.file_size_limit = 44 + 20000;
    const run_result res = dds_run(c, {"capture", "--device", "mono", "--seconds", "1", "c.wav"}, o);
    EXPECT_EQ(res.status, 1) << res.err;
    EXPECT_NE(res.err.find("dds: c.wav: holds 10000 of the "), std::string::npos) << res.err;
    EXPECT_NE(res.err.find(" samples; the rest could not be written: File too large"), std::string::npos)
        << res.err;
    EXPECT_EQ(wav_samples(read_file(c.dir / "c.wav"), 48000), ramp(10000));
}

// A FIFO as the file, with no reader yet: waited for, one line says so (as the players
// say it), and Ctrl-C gives up with nothing recorded.
TEST(CaptureCommands, AFifoWithNoReaderIsWaitedForAndSaid) {
    card c;
    write_file(c.dir / "in.raw", samples_bytes(ramp(48000)));
    ASSERT_EQ(mkfifo((c.dir / "out.fifo").c_str(), 0600), 0);
    run_options o;
    o.signals = {{SIGINT, "dds: waiting for a reader of the FIFO out.fifo (Ctrl-C gives up)\n", 100}};
    const run_result res = dds_run(c, {"capture", "--device", "mono", "--seconds", "1", "out.fifo"}, o);
    EXPECT_EQ(res.signals_sent, 1) << res.err;
    EXPECT_EQ(res.status, 1);
    EXPECT_NE(res.err.find("dds: out.fifo: is a FIFO, and no reader came before the stop"), std::string::npos)
        << res.err;
}

// The paced device's input: a FIFO a thread fills with samples a period (50 ms) at a
// time, as a card gives them, until they run out or the test is done. The thread never
// blocks in open, so a dds that never opens the device cannot hang the test; and SIGPIPE
// is ignored, as its last write may meet a dds that has gone.
struct paced_fifo {
    std::atomic<bool> done{false};
    std::thread t;
    paced_fifo(const std::string &path, const std::vector<int16_t> &s) {
        signal(SIGPIPE, SIG_IGN);
        EXPECT_EQ(mkfifo(path.c_str(), 0600), 0);
        t = std::thread([this, path, &s] {
            int fd = -1;
            while (!done && (fd = open(path.c_str(), O_WRONLY | O_NONBLOCK)) < 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            if (fd < 0 || fcntl(fd, F_SETFL, 0) < 0) return;
            for (size_t at = 0; at + 2400 <= s.size() && !done; at += 2400) {
                if (write(fd, s.data() + at, 2400 * 2) < 0) break;
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
            close(fd);
        });
    }
    ~paced_fifo() {
        done = true;
        t.join();
    }
};

// Whether the folder is empty, or empties within 5 s, and is then removed.
bool empties(const std::string &dir) {
    for (int i = 0; i < 500; i++) {
        if (rmdir(dir.c_str()) == 0) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// Ctrl-C ends a capture with the file complete and status 0; SIGTERM and SIGHUP end it
// complete too, with the status a shell gives a signal, and so does any other signal that
// would end dds (SIGQUIT, SIGUSR1, a real-time one). The device here gives its samples as
// a card would, a period at a time, through a FIFO.
TEST(CaptureCommands, ASignalEndsItWithTheFileComplete) {
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGRTMIN}) {
        SCOPED_TRACE(strsignal(sig));
        card c;
        const std::vector<int16_t> s = ramp(48000 * 20);
        paced_fifo writer(c.dir / "fifo", s);
        run_options o;
        o.signals = {{sig, "dds: capturing silent", 300}};
        const run_result res = dds_run(c, {"capture", "--device", "silent", "c.wav"}, o);
        EXPECT_EQ(res.signals_sent, 1);
        EXPECT_EQ(res.status, sig == SIGINT ? 0 : 128 + sig) << res.err;
        EXPECT_NE(
            res.err.find(std::string(", stopped by ") + (sig == SIGRTMIN ? "RTMIN" : sigabbrev_np(sig))),
            std::string::npos)
            << res.err;
        const std::vector<int16_t> got = wav_samples(read_file(c.dir / "c.wav"), 48000);
        EXPECT_GT(got.size(), 2400u);
        EXPECT_TRUE(std::equal(got.begin(), got.end(), s.begin()));
    }
    // measure --capture records into a folder of its own, gone whatever signal ends it, a
    // kill -9 too (then a moment after dds has gone).
    for (int sig : {SIGTERM, SIGQUIT, SIGUSR1, SIGKILL}) {
        SCOPED_TRACE(strsignal(sig));
        card c;
        const std::vector<int16_t> s = ramp(48000 * 20);
        paced_fifo writer(c.dir / "fifo", s);
        ASSERT_EQ(mkdir((c.dir / "tmp").c_str(), 0700), 0);
        run_options o;
        o.env = {"TMPDIR=" + c.dir / "tmp"};
        o.signals = {{sig, "dds: capturing silent", 300}};
        const run_result res = dds_run(c, {"measure", "--capture", "silent", "--seconds", "10"}, o);
        if (sig == SIGKILL)
            EXPECT_EQ(res.signal, SIGKILL);
        else
            EXPECT_EQ(res.status, 128 + sig) << res.err;
        EXPECT_TRUE(empties(c.dir / "tmp")) << "something was left in its TMPDIR";
    }
}

// On a terminal, a line rewritten in place says the time and the peak, and CLIPPING once
// samples reach full scale; the warning after the run says how many did. Ctrl-C typed
// there ends it (status 0).
TEST(CaptureCommands, OnATerminalTheTimeThePeakAndClipping) {
    card c;
    std::vector<int16_t> s = ramp(48000 * 10);
    for (size_t i = 1000; i < s.size(); i += 4800) s[i] = 32767;  // one clipped sample a tenth of a second
    paced_fifo writer(c.dir / "fifo", s);
    const run_result r =
        run_on_terminal(host_program("dds"), {"capture", "--device", "silent", "c.wav"}, c.dir.path, 1500);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("\r\033[Kdds: capturing: "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(" (Ctrl-C stops it), peak -0.0 dBFS, CLIPPING ("), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("dds: warning: the input clipped: "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(", stopped by INT"), std::string::npos) << r.out;
}

}  // namespace
