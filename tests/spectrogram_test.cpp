// tabscope's view of a recording whose frequency changes: the track, the choice between
// a spectrogram and the scope and spectrum, the picture as data, and the command line.
#include "analysis/spectrogram.h"

#include <gtest/gtest.h>
#include <math.h>

#include <string>
#include <vector>

#include "tests/process.h"

namespace {

using namespace analysis;

// A recording of the 8-bit DAC at 32768 Hz, amplitude 127 codes, frequency f(t) in Hz.
template <typename F>
waveform recording(size_t samples, F frequency_at) {
    waveform w;
    w.kind = source::wav;
    w.name = "test.wav";
    w.rate_hz = 32768;
    double phase = 0;
    for (size_t k = 0; k < samples; k++) {
        w.samples.push_back(static_cast<int16_t>(lround(128 + 127 * sin(phase))));
        phase += 2 * M_PI * frequency_at(static_cast<double>(k) / w.rate_hz) / w.rate_hz;
    }
    return w;
}

TEST(Spectrogram, SteadyToneIsOneFrequencyAndNoSpectrogram) {
    // 1000 Hz at 32768 Hz repeats every 4096 samples: as a player at increment 1000 makes it.
    const waveform w = recording(65536, [](double) { return 1000.0; });
    const time_frequency tf = analyse(w);
    EXPECT_EQ(tf.frame, 2048u);
    EXPECT_EQ(tf.hop, 512u);
    EXPECT_EQ(tf.track.size(), (65536 - 2048) / 512 + 1);
    for (const track_point &p : tf.track) {
        ASSERT_TRUE(p.tone);
        EXPECT_NEAR(p.frequency_hz, 1000, 0.16);  // a hundredth of a bin
        EXPECT_NEAR(p.level_dbfs, 20 * log10(127.0 / 128), 0.1);
    }
    EXPECT_DOUBLE_EQ(tf.track[0].time_s, 1024 / 32768.0);
    EXPECT_FALSE(frequency_changes(measure(w), tf));
}

TEST(Spectrogram, ChirpIsTrackedAndChanges) {
    const waveform w = recording(98304, [](double t) { return 500 + 3000 * t; });  // 3 s: 500 to 9500 Hz
    const time_frequency tf = analyse(w, 100, 50);
    for (const track_point &p : tf.track) {
        ASSERT_TRUE(p.tone);
        EXPECT_NEAR(p.frequency_hz, 500 + 3000 * p.time_s, 1.0);
    }
    EXPECT_TRUE(frequency_changes(measure(w), tf));
    EXPECT_LE(tf.columns, 100u);
    EXPECT_LE(tf.rows, 50u);
    EXPECT_EQ(tf.image.size(), tf.columns * tf.rows);
    // The loudest cell of a column is the tone's row.
    const size_t c = tf.columns / 2,
                 r = static_cast<size_t>(
                     std::max_element(tf.image.begin() + c * tf.rows, tf.image.begin() + (c + 1) * tf.rows) -
                     (tf.image.begin() + c * tf.rows));
    const double t = (static_cast<double>(c) + 0.5) * tf.column_s;
    EXPECT_NEAR((static_cast<double>(r) + 0.5) * tf.row_hz, 500 + 3000 * t, tf.row_hz + 3000 * tf.column_s);
}

TEST(Spectrogram, SilenceHasNoToneAndShortRecordsOneFrame) {
    waveform w = recording(5000, [](double) { return 0.0; });  // DC at 128
    const time_frequency tf = analyse(w);
    ASSERT_FALSE(tf.track.empty());
    for (const track_point &p : tf.track) EXPECT_FALSE(p.tone);
    EXPECT_NE(json_track(w, tf).find("\"frequency_hz\": null, \"level_dbfs\": null"), std::string::npos);
    w.samples.resize(100);
    const time_frequency short_one = analyse(w);
    EXPECT_EQ(short_one.frame, 64u);
    EXPECT_EQ(short_one.track.size(), 3u) << "at 0, 16 and 32";
    w.samples.resize(64);
    EXPECT_EQ(analyse(w).track.size(), 1u);
    w.samples.resize(63);
    EXPECT_TRUE(analyse(w).track.empty()) << "shorter than the least frame";
    EXPECT_EQ(json_track(w, analyse(w)).find("\"track\": []"), json_track(w, analyse(w)).find("\"track\""));
}

TEST(Spectrogram, PictureMarksHalfTheClock) {
    const waveform w = recording(65536, [](double t) { return 100 + 8000 * t; });
    const time_frequency tf = analyse(w, 200, 100);
    const picture p = draw_spectrogram(w, tf, SPECTROGRAM_WIDTH, SPECTROGRAM_HEIGHT);
    ASSERT_NE(p.find("image"), nullptr);
    EXPECT_EQ(p.find("image")->points.size(), tf.columns * tf.rows);
    EXPECT_NE(p.commands.find("set arrow 1 from graph 0, first 16384 to graph 1, first 16384"),
              std::string::npos)
        << p.commands;
    EXPECT_NE(p.commands.find("'half the clock, 16384 Hz'"), std::string::npos);
    EXPECT_NE(p.commands.find("with image"), std::string::npos);
    EXPECT_NE(p.commands.find("set xrange [0:2]"), std::string::npos) << "two seconds across";
}

// A WAV file of 8-bit samples at 32768 Hz.
std::string wav(const waveform &w) {
    auto le = [](uint32_t v, int bytes) {
        std::string s;
        for (int i = 0; i < bytes; i++) s += static_cast<char>(v >> (8 * i));
        return s;
    };
    const uint32_t n = static_cast<uint32_t>(w.samples.size());
    std::string f = "RIFF" + le(36 + n, 4) + "WAVEfmt " + le(16, 4) + le(1, 2) + le(1, 2) + le(32768, 4) +
                    le(32768, 4) + le(1, 2) + le(8, 2) + "data" + le(n, 4);
    for (int16_t s : w.samples) f += static_cast<char>(s);
    return f;
}

// show picks the spectrogram (1100 x 700) for a sweep, the scope and spectrum (1100 x 900)
// for a steady tone, unless --spectrogram says so; the bad command lines are usage errors.
TEST(Spectrogram, CommandLine) {
    temp_dir dir;
    write_file(dir / "sweep.wav", wav(recording(65536, [](double t) { return 200 + 4000 * t; })));
    write_file(dir / "tone.wav", wav(recording(65536, [](double) { return 1024.0; })));
    write_file(dir / "TABLE", std::string(32768, '\x80'));
    struct row {
        std::vector<std::string> args;
        int status;
        const char *out;  // a line of standard output, or of standard error when the status is not 0
    };
    const row rows[] = {
        {{"show", "sweep.wav"}, 0, "sweep.png: 1100x700"},
        {{"show", "tone.wav"}, 0, "tone.png: 1100x900"},
        {{"show", "--spectrogram", "-o", "forced.png", "tone.wav"}, 0, "forced.png: 1100x700"},
        {{"measure", "--track", "tone.wav"},
         0,
         "{\"sample_rate_hz\": 32768, \"samples\": 65536, \"frame_samples\": 2048"},
        {{"measure", "--track", "--json", "tone.wav"}, 2, "--track stands alone"},
        {{"measure", "--track", "TABLE"}, 2, "TABLE is a table: --track follows a recording"},
        {{"show", "--spectrogram", "TABLE"}, 2, "TABLE is a table: a spectrogram is of a recording"},
        {{"show", "--track", "tone.wav"}, 2, "unknown option '--track' for show"},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.args[0] + " " + r.args[1]);
        const run_result res = run(host_program("tabscope"), r.args, dir.path);
        EXPECT_EQ(res.status, r.status) << res.err;
        EXPECT_NE((r.status ? res.err : res.out).find(r.out), std::string::npos) << res.out << res.err;
    }
}

}  // namespace
