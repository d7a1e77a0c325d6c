// tabscope's view of a recording whose frequency changes: the track, the choice between
// a spectrogram and the scope and spectrum, the picture as data, and the command line.
#include "analysis/spectrogram.h"

#include <gtest/gtest.h>
#include <math.h>

#include <algorithm>
#include <functional>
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

// A steady tone's track near either end of the band, where the window's lobe holds the tone
// and its mirror image about 0 Hz or half the rate at once: the level within 0.5 dB of the
// tone's own (the record's amplitude, 127 codes; at half the rate, what its samples reach),
// the frequency within a bin, and no frame above the tone.
TEST(Spectrogram, TonesNearTheEndsOfTheBand) {
    struct row {
        const char *name;
        double hz, phase;  // the recording's sine: 128 + 127 sin(2 pi hz t + phase)
    };
    const row rows[] = {
        {"two bins under half the clock", 16352, 0.3},
        {"one bin under half the clock", 16368, 0.3},
        {"one bin under, another phase", 16368, 2.0},
        {"half a bin under half the clock", 16376, 1.1},
        {"at half the clock: the samples' amplitude", 16384, 0.7},
        {"one bin over 0 Hz", 16, 0.3},
        {"a bin and a half over 0 Hz", 24, 1.9},
        {"three bins over 0 Hz", 48, 0.3},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        waveform w = recording(0, [](double) { return 0.0; });
        for (size_t i = 0; i < 32768; i++)
            w.samples.push_back(static_cast<int16_t>(
                lround(128 + 127 * sin(2 * M_PI * r.hz * static_cast<double>(i) / 32768 + r.phase))));
        // At half the rate the sine's samples are +-127 sin(phase), alternately.
        const double amplitude = r.hz == 16384 ? 127 * fabs(sin(r.phase)) : 127;
        const double level = 20 * log10(amplitude / 128);
        const time_frequency tf = analyse(w);
        for (const track_point &p : tf.track) {
            ASSERT_TRUE(p.tone) << p.time_s;
            EXPECT_NEAR(p.level_dbfs, level, 0.5) << p.time_s;
            EXPECT_NEAR(p.frequency_hz, r.hz, tf.bin_hz) << p.time_s;
        }
    }
    // A sweep across half the clock and back (as the sampled tone folds): no frame above the
    // tone's level, though a frame's bins there hold the tone and its mirror together; where
    // the frame holds the tone whole, its frequency within a bin. (At the turn the samples
    // show amplitude x cos(phase), and the tone fades as its phase passes a quarter cycle.)
    const waveform sweep = recording(4 * 32768, [](double t) { return 16340 + 22 * t; });
    const time_frequency tf = analyse(sweep, 100, 100);
    size_t whole = 0;
    for (const track_point &p : tf.track) {
        ASSERT_TRUE(p.tone) << p.time_s;
        EXPECT_LE(p.level_dbfs, 20 * log10(127.0 / 128) + 0.01) << p.time_s;
        const double hz = 16340 + 22 * p.time_s, folded = hz > 16384 ? 32768 - hz : hz;
        if (p.level_dbfs < 20 * log10(127.0 / 128) - 0.5) continue;
        whole++;
        EXPECT_NEAR(p.frequency_hz, folded, tf.bin_hz) << p.time_s;
    }
    EXPECT_GT(whole, tf.track.size() * 3 / 4);
    for (float v : tf.image) EXPECT_LE(v, 0) << "the picture's scale ends at 0 dBFS";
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
    // Along the upper edge of the top row, which holds half the rate: the line covers no row.
    const std::string top = std::to_string(static_cast<int>(tf.rows * tf.row_hz));
    EXPECT_NE(p.commands.find("set arrow 1 from graph 0, first " + top + " to graph 1, first " + top),
              std::string::npos)
        << p.commands;
    EXPECT_NE(p.commands.find("'half the clock, 16384 Hz'"), std::string::npos);
    EXPECT_NE(p.commands.find("with image"), std::string::npos);
    EXPECT_NE(p.commands.find("set xrange [0:2]"), std::string::npos) << "two seconds across";
}

// The picture's grid at the top of the band: the row that holds half the rate shows a tone
// there at its level (its bin has one side, and the bins beside it hold the tone's lobe and
// its mirror's at once); a component louder than 0 dBFS, a square's fundamental, is drawn at
// the top of the scale, not left out.
TEST(Spectrogram, TopRowDrawnAtItsLevel) {
    struct row {
        const char *name;
        std::function<int16_t(size_t)> sample;
        size_t row_from_top;
        double level;
    };
    const row rows[] = {
        {"28 and 228 alternately: half the rate, amplitude 100",
         [](size_t i) { return int16_t(i % 2 ? 28 : 228); }, 0, 20 * log10(100 / 128.0)},
        {"a sine half a bin under half the rate",
         [](size_t i) {
             return int16_t(lround(128 + 127 * sin(2 * M_PI * 16376 * static_cast<double>(i) / 32768 + 0.4)));
         },
         0, 20 * log10(127 / 128.0)},
        {"a square of codes 0 and 255 at 1024 Hz: its fundamental at +2.1 dBFS",
         [](size_t i) { return int16_t(i / 16 % 2 ? 0 : 255); }, SIZE_MAX, 0},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        waveform w = recording(0, [](double) { return 0.0; });
        for (size_t i = 0; i < 32768; i++) w.samples.push_back(r.sample(i));
        const time_frequency tf = analyse(w, SPECTROGRAM_WIDTH * 3 / 4, SPECTROGRAM_HEIGHT / 2);
        for (size_t c = 0; c < tf.columns; c++) {
            const float *column = &tf.image[c * tf.rows];
            EXPECT_LE(*std::max_element(column, column + tf.rows), 0) << c;
            const size_t at = r.row_from_top == SIZE_MAX
                                  ? static_cast<size_t>(std::max_element(column, column + tf.rows) - column)
                                  : tf.rows - 1 - r.row_from_top;
            EXPECT_NEAR(column[at], r.level, 0.5) << c;
        }
    }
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
    write_file(dir / "long.wav", wav(recording(1310720, [](double) { return 1000.0; })));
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
         "{\"sample_rate_hz\": 32768, \"samples\": 65536, \"samples_used\": 65536, \"frame_samples\": 2048"},
        // Longer than the span measured: samples is the file's count, as in measure --json.
        {{"measure", "--track", "long.wav"}, 0, "\"samples\": 1310720, \"samples_used\": 1048576, "},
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
