// TABMAKE as a user runs it, its tables against a model of their own, and the parts
// of its library whose arithmetic the tables rest on.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <complex>
#include <cstring>
#include <functional>
#include <kissfft/kissfft.hh>
#include <string>
#include <vector>

#include "maker/band.h"
#include "maker/dmath.h"
#include "maker/formula.h"
#include "platform/work.h"
#include "tests/process.h"
#include "tests/tabmake_cases.h"

namespace {

// Runs the TABMAKE program in a fresh temporary folder, captures its output, exit status and
// table, and compares the table's 32768 codes with values worked out here. One group of tests
// recomputes the mapping from value to code, another looks at the table's spectrum, and others
// feed it point files, recordings built in memory, bad arguments and awkward output targets. The
// last group calls the maker functions directly, without a process. There, band_limit works in
// place on the samples held behind work_set and work_get, so that store has to be filled before
// each call.
constexpr int N = 32768;
const double TWO_PI = 2 * M_PI;

struct made {
    run_result r;
    std::string table;  // empty when none was written
};

// Puts the table name T in front of the arguments, so callers pass only what follows it. T is
// looked for whatever the exit status, which lets a test of a refused run check that no table
// appeared. Both the output and the table are read into memory before the folder object goes out
// of scope.
made tabmake(const std::vector<std::string> &args, const tabmake_cases::files &inputs = {}) {
    temp_dir dir;
    for (const auto &[name, content] : inputs) write_file(dir / name, content);
    std::vector<std::string> argv{"T"};
    argv.insert(argv.end(), args.begin(), args.end());
    made m;
    m.r = run(host_program("TABMAKE"), argv, dir.path);
    if (access((dir / "T").c_str(), F_OK) == 0) m.table = read_file(dir / "T");
    return m;
}

// The cast matters where char is signed: byte 0xFF would otherwise read as -1 instead of 255. at()
// throws for a table that is too short, so a missing table fails the test rather than reading out
// of bounds.
int code(const std::string &t, int n) { return static_cast<uint8_t>(t.at(n)); }

// The spectrum's levels in dB against the fundamental, harmonics 0..16384.
std::vector<double> harmonics_dbc(const std::string &t) {
    // The codes go in as they are, with their offset of about 128, which lands in harmonic 0
    // alone. Callers therefore look only at harmonics from 1 up.
    std::vector<std::complex<double>> in(N), out(N);
    for (int n = 0; n < N; n++) in[n] = code(t, n);
    kissfft<double>(N, false).transform(in.data(), out.data());
    std::vector<double> db(N / 2 + 1);
    // Dividing by harmonic 1 makes the levels independent of the table's amplitude, so scaled and
    // unscaled tables can be compared. The 1e-300 keeps log10 away from zero: an absent harmonic
    // reads -6000 dB instead of minus infinity.
    for (int h = 0; h <= N / 2; h++) db[h] = 20 * std::log10(std::abs(out[h]) / std::abs(out[1]) + 1e-300);
    return db;
}

// The search starts at h + 1, so harmonic h itself may be as loud as it likes. With h at the last
// harmonic nothing is searched and -1e9 comes back.
double largest_above(const std::vector<double> &db, int h) {
    double worst = -1e9;
    for (size_t k = h + 1; k < db.size(); k++) worst = std::max(worst, db[k]);
    return worst;
}

// ---- The tables against a model: the mapping floor(128 + 128 v) as the README
// states it, on values from the C library and the shapes' own definitions.

struct model_case {
    // One command line and the function it should tabulate. v gives the value before scaling,
    // clipping and the reduction to fewer bits; the test applies those itself from scale and bits.
    const char *what;
    std::vector<std::string> args;
    std::function<double(int n)> v;  // the value at sample n
    int bits = 8;
    bool scale = false;
    int clipped = 0;  // as TABMAKE must report it
};

double phase(int n) { return n / double(N); }  // the shapes' phase, in cycles
double x_of(int n) { return TWO_PI * n / N; }

std::vector<model_case> model_cases() {
    auto sine = [](int n) { return std::sin(x_of(n)); };
    int clipped = 0;
    // The comparison is strict, because a value of exactly +1 or -1 does not count as clipped. The
    // count is taken from the same expression as the clipped sine row below, so the factor 1.5 has
    // to change in both places together.
    for (int n = 0; n < N; n++) clipped += std::fabs(1.5 * std::sin(x_of(n))) > 1;
    return {
        {"sine", {"sin(x)"}, sine},
        {"triangle",
         {"tri(x)"},
         [](int n) {
             // The three pieces meet at the corners: p = 0.25 gives 2 - 1 = 1, p = 0.5 gives 0,
             // and p = 0.75 gives 3 - 4 = -1, from where the last piece climbs back towards 0.
             const double p = phase(n);
             return p < 0.25 ? 4 * p : p < 0.75 ? 2 - 4 * p : 4 * p - 4;
         }},
        {"sawtooth", {"saw(x)"}, [](int n) { return phase(n) < 0.5 ? 2 * phase(n) : 2 * phase(n) - 2; }},
        {"square", {"sqr(x)"}, [](int n) { return phase(n) < 0.5 ? 1.0 : -1.0; }},
        {"pulse", {"pulse(x, 0.25)"}, [](int n) { return phase(n) < 0.25 ? 1.0 : -1.0; }},
        {"shifted square",
         {"sqr(x + pi/2)"},
         [](int n) { return phase(n) < 0.25 || phase(n) >= 0.75 ? 1.0 : -1.0; }},
        {"clipped sine", {"1.5*sin(x)"}, [](int n) { return 1.5 * std::sin(x_of(n)); }, 8, false, clipped},
        {"1-bit sine", {"sin(x)", "--bits", "1"}, sine, 1},
        {"3-bit sine", {"sin(x)", "--bits", "3"}, sine, 3},
        {"8-bit sine", {"sin(x)", "--bits", "8"}, sine, 8},
        {"scaled",
         {"0.25*sin(x) - 3", "--scale"},
         [](int n) { return 0.25 * std::sin(x_of(n)) - 3; },
         8,
         true},
        {"3 bits of a scaled tone",
         {"0.3*sin(x) + 0.1", "--bits", "3", "--scale"},
         [](int n) { return 0.3 * std::sin(x_of(n)) + 0.1; },
         3,
         true},
        {"choice", {"x < pi ? 0.5 : -0.25"}, [](int n) { return x_of(n) < M_PI ? 0.5 : -0.25; }},
    };
}

TEST(TabmakeTables, AgreeWithTheModelOfTheMapping) {
    for (const model_case &c : model_cases()) {
        SCOPED_TRACE(c.what);
        const made m = tabmake(c.args);
        ASSERT_EQ(m.r.status, 0) << m.r.err;
        EXPECT_EQ(m.r.out, "");
        const std::string clip_line = "TABMAKE: " + std::to_string(c.clipped) +
                                      " of the 32768 samples clipped (values beyond -1 and +1)\n";
        // Clipping is reported on standard error but is no failure: the status above must be 0
        // either way, and a run without clipping must print nothing.
        EXPECT_EQ(m.r.err, c.clipped ? clip_line : "");
        ASSERT_EQ(m.table.size(), size_t(N));
        std::vector<double> v(N);
        for (int n = 0; n < N; n++) v[n] = c.v(n);
        // The extremes come from the model's own samples, not from the formula's theoretical
        // range, and are used only by the rows with scale set.
        double lo = v[0], hi = v[0];
        for (double s : v) lo = std::min(lo, s), hi = std::max(hi, s);
        // The shift binds tighter than the &, so the mask keeps the top bits of a byte: 3 bits
        // give 0xFF << 5 = 0x1FE0, cut to 0xE0. With 1 bit the only codes left are 0 and 128.
        const int mask = 0xFF << (8 - c.bits) & 0xFF;
        int wrong = 0;
        for (int n = 0; n < N; n++) {
            // Scaling sends the lowest sample to -1 and the highest to +1. For 0.25*sin(x) - 3 the
            // range is -3.25 to -2.75, so -3 becomes 0 and its code 128.
            const double s = c.scale ? (v[n] - lo) / (hi - lo) * 2 - 1 : v[n];
            const double t = 128 + 128 * s;
            // Where t is an integer within rounding, either side of it is right.
            const int below = std::clamp(int(std::floor(t - 1e-9)), 0, 255) & mask;
            // The clamp turns the 256 that a value of +1 gives into 255. It has to come before the
            // mask: at 3 bits +1 becomes 255 & 0xE0 = 224, while masking 256 first would give 0.
            const int above = std::clamp(int(std::floor(t + 1e-9)), 0, 255) & mask;
            const int got = code(m.table, n);
            // The counter moves only on a mismatch, so a table that is wrong throughout reports
            // its first five samples and not all 32768.
            if (got != below && got != above && wrong++ < 5)
                ADD_FAILURE() << "n = " << n << ": " << got << ", the model " << above;
        }
    }
}

// The codes of the shapes where their conventions put them: phase 0 at x = 0,
// +1 is 255, -1 is 0, mid-scale 128.
TEST(TabmakeTables, ShapesSitOnTheirConventions) {
    // Each pair follows from floor(128 + 128 v). The triangle at n = 4096 is 0.5, so 128 + 64 =
    // 192; the sine at 16385 is just below 0, so the floor gives 127 and not 128. The square and
    // pulse rows check both sides of each jump.
    struct row {
        const char *formula;
        std::vector<std::pair<int, int>> codes;  // n, code
    } rows[] = {
        {"sin(x)", {{0, 128}, {8192, 255}, {16384, 128}, {16385, 127}, {24576, 0}, {32767, 127}}},
        {"tri(x)", {{0, 128}, {4096, 192}, {8192, 255}, {16384, 128}, {24576, 0}, {32767, 127}}},
        {"saw(x)", {{0, 128}, {8192, 192}, {16383, 255}, {16384, 0}, {24576, 64}, {32767, 127}}},
        {"sqr(x)", {{0, 255}, {16383, 255}, {16384, 0}, {32767, 0}}},
        {"pulse(x, 0.25)", {{0, 255}, {8191, 255}, {8192, 0}, {32767, 0}}},
        {"pulse(x, 0)", {{0, 0}, {32767, 0}}},
        {"pulse(x, 1)", {{0, 255}, {32767, 255}}},
        {"-1", {{0, 0}, {32767, 0}}},
        {"1", {{0, 255}, {32767, 255}}},
        {"0", {{0, 128}, {32767, 128}}},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.formula);
        const made m = tabmake({r.formula});
        ASSERT_EQ(m.r.status, 0) << m.r.err;
        EXPECT_EQ(m.r.err, "") << "+1 and -1 are no clipping";
        for (auto [n, c] : r.codes) EXPECT_EQ(code(m.table, n), c) << "n = " << n;
    }
}

// With 128 expected per code the spread of a uniform source is about 11, so a floor of 64 lies
// more than five spreads down. The result cannot vary from run to run, because the seed fixes the
// table.
TEST(TabmakeTables, NoiseIsTheSameForASeedAndUniform) {
    const made a = tabmake({"noise(3)"}), b = tabmake({"noise(3)"}), c = tabmake({"noise(4)"});
    ASSERT_EQ(a.r.status, 0) << a.r.err;
    EXPECT_EQ(a.table, b.table);
    EXPECT_NE(a.table, c.table);
    std::vector<int> count(256);
    for (int n = 0; n < N; n++) count[code(a.table, n)]++;
    for (int k = 0; k < 256; k++) EXPECT_GT(count[k], 64) << "code " << k;  // 128 each on average
    EXPECT_EQ(tabmake({"noise(3.9)"}).table, a.table) << "the seed is taken whole";
}

// Played at K, harmonic h lands above half the clock when h K > 16384: the
// band-limited square has nothing above 16384 / K but the 8-bit codes' own error,
// where the plain square's harmonics stand 15 to 45 dB higher.
TEST(TabmakeBand, SquareHasNothingAboveHalfTheClockWhenPlayed) {
    // The values take the limit from many harmonics down to one: 16384 / 100 leaves 163, 5461
    // leaves 3 (3 * 5461 = 16383, just inside), and 16384 leaves the fundamental alone.
    for (int k : {100, 1000, 3000, 5461, 16384}) {
        SCOPED_TRACE("K = " + std::to_string(k));
        const int highest = 16384 / k;
        // A band-limited square overshoots: its fundamental alone peaks at 4 / pi, about 1.27.
        // Without --scale those peaks would clip, and clipping brings back harmonics above the
        // limit.
        const made band = tabmake({"sqr(x)", "--band", std::to_string(k), "--scale"});
        ASSERT_EQ(band.r.status, 0) << band.r.err;
        const std::vector<double> db = harmonics_dbc(band.table);
        EXPECT_LT(largest_above(db, highest), -55);
        // A square has odd harmonics at 1/h of the fundamental, so harmonic 3 is expected at -9.5
        // dB. At K = 16384 the limit is 1 and the loop does not run.
        for (int h = 3; h <= std::min(highest, 15); h += 2)
            EXPECT_NEAR(db[h], 20 * std::log10(1.0 / h), 0.2) << "h = " << h;
        // The plain square shows that the check above can fail at all. The closest case is K =
        // 100: the first odd harmonic above 163 is 165, at about -44.3 dB, only just over the -45
        // asked for.
        EXPECT_GT(largest_above(harmonics_dbc(tabmake({"sqr(x)"}).table), highest), -45);
    }
}

// At K = 2000 the highest harmonic kept is 16384 / 2000 = 8. The second run, without the limit,
// shows that these five points do have content above it.
TEST(TabmakeBand, PointsAreBandLimitedToo) {
    const tabmake_cases::files steps = {{"P.TXT", "1\n1\n-1\n-1\n0.5\n"}};
    const made band = tabmake({"points", "P.TXT", "--band", "2000", "--scale"}, steps);
    ASSERT_EQ(band.r.status, 0) << band.r.err;
    EXPECT_LT(largest_above(harmonics_dbc(band.table), 8), -55);
    EXPECT_GT(largest_above(harmonics_dbc(tabmake({"points", "P.TXT"}, steps).table), 8), -40);
}

// ---- Points and recordings.

TEST(TabmakePoints, AreJoinedByStraightLines) {
    // Samples between points check the interpolation and the wrap from the last point to the
    // first. In the phase and value row, n = 0 lies halfway between -1 at phase 0.75 and +1 at
    // 1.25, one cycle on, so its code is 128.
    struct row {
        const char *what, *file;
        std::vector<std::pair<int, int>> codes;
    } rows[] = {
        // One a line: point k of 4 at n = 8192 k, the last joined to the first.
        {"one value a line",
         "0\n1\n0\n-1\n",
         {{0, 128}, {4096, 192}, {8192, 255}, {16384, 128}, {24576, 0}, {28672, 64}}},
        {"CRLF, comments, blank lines",
         "# a trapezium\r\n\r\n1\r\n  1 # high\r\n-1\r\n-1",
         {{0, 255}, {8192, 255}, {12288, 128}, {16384, 0}, {24576, 0}, {28672, 128}}},
        // Two a line: phase and value; two points at a phase make a step.
        {"phase and value",
         "0.25, 1\n0.75, -1\n",
         {{0, 128}, {8192, 255}, {16384, 128}, {24576, 0}, {28672, 64}}},
        {"a step", "0 -1\n0.5 -1\n0.5 1\n1 1\n", {{0, 0}, {16383, 0}, {16384, 255}, {32767, 255}}},
        {"semicolons and tabs", "0;0.5\n0.5\t-0.5\n", {{0, 192}, {8192, 128}, {16384, 64}, {24576, 128}}},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.what);
        const made m = tabmake({"points", "P.TXT"}, {{"P.TXT", r.file}});
        ASSERT_EQ(m.r.status, 0) << m.r.err;
        for (auto [n, c] : r.codes) EXPECT_EQ(code(m.table, n), c) << "n = " << n;
    }
}

TEST(TabmakePoints, ATableOfValuesComesBackAsItWas) {
    std::string values;
    // With as many points as samples each point falls on its own sample and nothing is
    // interpolated. A code c is written as (c - 128) / 128, which the mapping turns back into
    // exactly c.
    for (int n = 0; n < N; n++) {
        char v[16];
        snprintf(v, sizeof v, "%.7f\n", (n * 37 % 256 - 128) / 128.0);  // exact: k / 128 has 7 decimals
        values += v;
    }
    const made m = tabmake({"points", "V.TXT"}, {{"V.TXT", values}});
    ASSERT_EQ(m.r.status, 0) << m.r.err;
    // The stride is odd, so its 338 samples still meet all 256 codes.
    for (int n = 0; n < N; n += 97) ASSERT_EQ(code(m.table, n), n * 37 % 256) << "n = " << n;
    // One point more than the table has samples must be refused, not dropped or squeezed in.
    const made more = tabmake({"points", "V.TXT"}, {{"V.TXT", values + "0\n"}});
    EXPECT_EQ(more.r.status, 4);
    EXPECT_EQ(more.r.err, "TABMAKE: V.TXT: more than 32768 points for one cycle\n");
}

// Builds a PCM WAV in memory. samples holds the channels interleaved, so its size is frames times
// channels. 8-bit samples are passed as unsigned codes 0 to 255, 16-bit ones as signed values.
std::string wav(int bits, int channels, uint32_t rate, const std::vector<int> &samples) {
    std::string d;
    auto le = [&](uint32_t v, int bytes) {
        for (int k = 0; k < bytes; k++) d += static_cast<char>(v >> (8 * k));
    };
    const uint32_t data = samples.size() * bits / 8;
    d += "RIFF";
    // The RIFF size leaves out its own first 8 bytes: 4 for WAVE, 24 for the format chunk and 8
    // for the data chunk's header make 36, plus the data.
    le(36 + data, 4);
    d += "WAVEfmt ";
    le(16, 4), le(1, 2), le(channels, 2), le(rate, 4), le(rate * channels * bits / 8, 4);
    le(channels * bits / 8, 2), le(bits, 2);
    d += "data";
    le(data, 4);
    // The cast to unsigned keeps the two's complement bytes, so -2 in 16 bits is written as FE FF.
    for (int s : samples) le(static_cast<uint32_t>(s), bits / 8);
    return d;
}

TEST(TabmakeWav, ACycleOfARecordingIsTheTable) {
    // An 8-bit recording of a table played at increment 1: its cycle is the table.
    const made sine = tabmake({"sin(x) + 0.2*sqr(3*x)"});
    std::vector<int> codes;
    // The recording starts 100 samples into the cycle, so the next cycle begins at sample N - 100,
    // the START given below. Three cycles are recorded, so the N samples from there are all
    // present.
    for (int k = 0; k < 3 * N; k++) codes.push_back(code(sine.table, (k + 100) % N));
    const made back = tabmake({"wav", "R.WAV", std::to_string(N - 100), std::to_string(N)},
                              {{"R.WAV", wav(8, 1, 32768, codes)}});
    ASSERT_EQ(back.r.status, 0) << back.r.err;
    // A plain truth test, so a mismatch does not print two strings of 32768 bytes.
    EXPECT_TRUE(back.table == sine.table);

    // 16-bit, 441 samples a cycle at 44100 Hz, spread linearly over the 32768.
    std::vector<int> s16;
    for (int k = 0; k < 1000; k++) s16.push_back(int(std::lround(30000 * std::sin(TWO_PI * k / 441))));
    const made m = tabmake({"wav", "R.WAV", "10", "441"}, {{"R.WAV", wav(16, 1, 44100, s16)}});
    ASSERT_EQ(m.r.status, 0) << m.r.err;
    // Sample n lies at n * 441 / 32768 in the cycle: n = 61 is at 0.82, between recorded samples
    // 10 and 11. After the cycle's last sample, 450, the line runs back to sample 10 and not on to
    // 451, hence the % 441.
    for (int n = 0; n < N; n += 61) {
        const double at = n * 441.0 / N;
        const int k = int(at);
        const double a = s16[10 + k] / 32768.0, b = s16[10 + (k + 1) % 441] / 32768.0;
        const double t = 128 + 128 * (a + (b - a) * (at - k));
        // One code of difference is allowed only where t is an integer within rounding, since the
        // floor may then fall either way. Everywhere else the code must match exactly.
        EXPECT_NEAR(code(m.table, n), std::floor(t), std::fabs(t - std::round(t)) < 1e-9 ? 1 : 0)
            << "n = " << n;
    }
}

TEST(TabmakeWav, BadRecordingsAndSpansAreRefused) {
    const std::string mono = wav(16, 1, 44100, std::vector<int>(441, 0));
    // Status 1 goes with arguments that are wrong in themselves, 4 with a file that does not fit
    // the request. The span of 342 from sample 100 ends at 441, one past the last index, 440, and
    // so tests the exact edge.
    struct row {
        std::vector<std::string> args;
        std::string file, message;
        int status;
    } rows[] = {
        {{"0", "441"},
         wav(16, 2, 44100, std::vector<int>(882, 0)),
         "R.WAV: a WAV of 2 channels, not mono; this tool reads table files (32768 raw bytes) and WAV files "
         "(PCM, "
         "mono, 8-bit unsigned or 16-bit)",
         4},
        {{"100", "342"}, mono, "R.WAV: samples 100 to 441 are not all in it; it has 441", 4},
        {{"0", "1"}, mono, "wav LENGTH \"1\": not a whole number from 2 to 32768", 1},
        {{"0", "40000"}, mono, "wav LENGTH \"40000\": not a whole number from 2 to 32768", 1},
        {{"-1", "441"}, mono, "wav START \"-1\": not a whole number from 0 to 2147450879", 1},
        {{"0", "441"}, std::string(1000, 'x'), "R.WAV: not a WAV file (no RIFF....WAVE header)", 4},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.message);
        std::vector<std::string> args{"wav", "R.WAV"};
        args.insert(args.end(), r.args.begin(), r.args.end());
        const made m = tabmake(args, {{"R.WAV", r.file}});
        EXPECT_EQ(m.r.status, r.status);
        EXPECT_EQ(m.r.err, "TABMAKE: " + r.message + "\n");
        EXPECT_EQ(m.table, "");
    }
    // A file of exactly 32768 bytes gets a shorter message than the 1000-byte one above, which is
    // told that its header is missing.
    const made table = tabmake({"wav", "R.TAB", "0", "2"}, {{"R.TAB", std::string(N, 'x')}});
    EXPECT_EQ(table.r.status, 4);
    EXPECT_EQ(table.r.err, "TABMAKE: R.TAB: not a WAV file\n");
}

// ---- Bad input: a message, a status, and the table as it was.

TEST(TabmakeErrors, BadInputIsNamedAndTheTableLeftAlone) {
    for (const tabmake_cases::bad_case &c : tabmake_cases::bad()) {
        std::string what = "TABMAKE";
        for (const std::string &a : c.args) what.append(" ").append(a, 0, 40);  // GCC 12 misreports " " + ...
        SCOPED_TRACE(what);
        temp_dir dir;
        for (const auto &[name, content] : c.inputs) write_file(dir / name, content);
        // Cases that bring no files get an old table to protect. The others are compared with
        // whatever T held once their own inputs were written.
        if (c.inputs.empty()) write_file(dir / "T", "old table");
        const std::string before = read_file(dir / "T");
        // The case's arguments are the whole command line, table name included, so the run does
        // not go through tabmake(), which would add T in front.
        const run_result r = run(host_program("TABMAKE"), c.args, dir.path);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.out, "");
        // A null message stands for the usage text. Only its first line is compared, since rfind
        // from position 0 can match nowhere but at the start.
        if (c.message)
            EXPECT_EQ(r.err, std::string("TABMAKE: ") + c.message + "\n");
        else
            EXPECT_EQ(r.err.rfind("Usage: TABMAKE <table> <formula> [options]", 0), 0u) << r.err;
        EXPECT_EQ(read_file(dir / "T"), before);
    }
}

// Help that was asked for is a success: status 0 and standard output, where a wrong command line
// prints the same first line on standard error.
TEST(TabmakeErrors, HelpIsTheUsageOnStandardOutput) {
    for (const char *help : {"--help", "-h", "/?"}) {
        temp_dir dir;
        const run_result r = run(host_program("TABMAKE"), {help}, dir.path);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out.rfind("Usage: TABMAKE <table> <formula> [options]", 0), 0u) << r.out;
        EXPECT_EQ(r.err, "");
    }
}

TEST(TabmakeFiles, TheTableIsWrittenAsCpWouldOrNotAtAll) {
    // Only the read-only row sets unprivileged, because mode 0444 alone does not stop root from
    // writing. The 300-letter name is over the usual limit of 255 for one path component, and the
    // message keeps 60 letters from each end.
    struct row {
        const char *what;
        std::function<void(const temp_dir &)> make;
        std::string table;
        bool unprivileged;
        std::string message;  // empty: written
    } rows[] = {
        {"a read-only table",
         [](const temp_dir &d) { write_file(d / "T", "old"), chmod((d / "T").c_str(), 0444); }, "T", true,
         "TABMAKE: cannot write the table T: read-only\n"},
        {"a folder", [](const temp_dir &d) { mkdir((d / "T").c_str(), 0777); }, "T", false,
         "TABMAKE: cannot write the table T: a folder\n"},
        {"a full device", [](const temp_dir &) {}, "/dev/full", false,
         "TABMAKE: cannot write the table /dev/full: No space left on device\n"},
        {"a link to the points", [](const temp_dir &d) { symlink("P.TXT", (d / "T").c_str()); }, "T", false,
         "TABMAKE: the table would be written over its own source, P.TXT\n"},
        // A name as long as a path may be is quoted with its middle left out: the reason fits.
        {"a name too long", [](const temp_dir &) {}, std::string(300, 'N'), false,
         "TABMAKE: cannot write the table " + std::string(60, 'N') + "..." + std::string(60, 'N') +
             ": File name too long\n"},
        {"a link to another file",
         [](const temp_dir &d) { write_file(d / "U", "old"), symlink("U", (d / "T").c_str()); }, "T", false,
         ""},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.what);
        temp_dir dir;
        // The points file is there before the row's setup runs, so the link made to it points at a
        // real source, and every row has valid input. Only the target can then cause a refusal.
        write_file(dir / "P.TXT", "1\n-1\n");
        r.make(dir);
        run_options opt;
        opt.unprivileged = r.unprivileged;
        const run_result res = run(host_program("TABMAKE"), {r.table, "points", "P.TXT"}, dir.path, opt);
        EXPECT_EQ(res.err, r.message);
        // The expected status is worked out from the message: 0 when the table is written, 1 when
        // the command names its own source as the target, 5 when the target cannot be written.
        EXPECT_EQ(res.status, r.message.empty()                                   ? 0
                              : r.message.find("own source") != std::string::npos ? 1
                                                                                  : 5);
        // This counts most for the link to the points, where writing through T would destroy them.
        EXPECT_EQ(read_file(dir / "P.TXT"), "1\n-1\n");
        if (r.message.empty()) {
            EXPECT_EQ(read_file(dir / "U").size(), size_t(N)) << "the link's target is the table";
        }
    }
}

// Every table the DOS build is checked against is one the Linux build makes.
TEST(TabmakeTables, TheCasesForDosAreMade) {
    // Only the status and the size are checked here, not the codes.
    for (const tabmake_cases::table_case &c : tabmake_cases::tables()) {
        SCOPED_TRACE(c.what);
        const made m = tabmake(c.args, c.inputs);
        EXPECT_EQ(m.r.status, 0) << m.r.err;
        EXPECT_EQ(m.table.size(), size_t(N));
    }
}

// ---- The library's arithmetic.

int64_t ulps(double a, double b) {
    if (a == b) return 0;
    int64_t x, y;
    memcpy(&x, &a, 8);
    memcpy(&y, &b, 8);
    // Negative doubles have patterns that run backwards from INT64_MIN. The subtraction reflects
    // them below zero, so -0.0 lands on 0 and the order is continuous across the sign.
    if (x < 0) x = INT64_MIN - x;
    if (y < 0) y = INT64_MIN - y;
    return x > y ? x - y : y - x;
}

TEST(TabmakeMath, FunctionsAreWithinAFewUnitsOfTheLastPlace) {
    struct row {
        const char *what;
        double (*ours)(double);
        double (*libm)(double);
        double lo, hi;
        int64_t ulps;
    } rows[] = {
        {"sin", dmath::sin, [](double x) { return std::sin(x); }, -100, 100, 2},
        {"sin, large", dmath::sin, [](double x) { return std::sin(x); }, -1e6, 1e6, 2},
        {"cos", dmath::cos, [](double x) { return std::cos(x); }, -100, 100, 2},
        {"tan", dmath::tan, [](double x) { return std::tan(x); }, -10, 10, 4},
        {"exp", dmath::exp, [](double x) { return std::exp(x); }, -700, 700, 1},
        {"log", dmath::log, [](double x) { return std::log(x); }, 1e-3, 1e3, 2},
        {"floor", dmath::floor, [](double x) { return std::floor(x); }, -1e6, 1e6, 0},
        {"ceil", dmath::ceil, [](double x) { return std::ceil(x); }, -1e6, 1e6, 0},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.what);
        int64_t worst = 0;
        for (int k = 0; k <= 200000; k++) {
            // The small extra term moves the points off round values, so the functions are not
            // tried only where results come out neatly. It carries the last point 0.02 past hi,
            // which exp still survives at 700.02.
            const double x = r.lo + (r.hi - r.lo) * k / 200000 + 1e-7 * k;
            worst = std::max(worst, ulps(r.ours(x), r.libm(x)));
        }
        EXPECT_LE(worst, r.ulps);
    }
    // These must be exact, with no units of tolerance, unlike the sweep above.
    EXPECT_EQ(dmath::sin(M_PI / 2), 1.0);
    EXPECT_EQ(dmath::log(1.0), 0.0);
    EXPECT_EQ(dmath::exp(0.0), 1.0);
    EXPECT_EQ(dmath::pow(3.0, 4.0), 81.0);
    EXPECT_EQ(dmath::pow(-2.0, 3.0), -8.0);
    EXPECT_EQ(dmath::pow(2.0, -2.0), 0.25);
    EXPECT_LE(ulps(dmath::pow(2.0, 0.5), std::sqrt(2.0)), 2);
    EXPECT_TRUE(std::isnan(dmath::pow(-2.0, 0.5)));
    // The C library would return a number here; dmath::sin gives NaN for an argument this large.
    EXPECT_TRUE(std::isnan(dmath::sin(1e300)));
}

TEST(TabmakeMath, NumbersReadAsTheCLibraryReadsThem) {
    for (const char *text :
         {"0.1", "3.14159", "1e-5", "2.5E+2", ".5", "7.", "123456789012345", "2.5e-7", "6.02214076e23"}) {
        double v = 0;
        // The return value is the count of characters used, so it must equal the whole length. The
        // value is then compared bit for bit in effect, without a tolerance.
        EXPECT_EQ(maker::number_at(text, v), int(strlen(text))) << text;
        EXPECT_EQ(v, strtod(text, nullptr)) << text;
    }
    double v;
    // An e with no digits after it is not part of the number, so only the 2 is taken. Text that
    // starts with e is no number, and nothing is taken.
    EXPECT_EQ(maker::number_at("2e", v), 1);
    EXPECT_EQ(maker::number_at("e2", v), 0);
}

// The band limit on the values themselves: harmonics up to the limit come through,
// the rest go, to the arithmetic's last bits; from 16384 on nothing changes at all.
TEST(TabmakeMath, BandLimitKeepsExactlyTheHarmonicsUpToTheLimit) {
    // A constant plus cosines of amplitude 1/h, each with its own phase so that errors of phase
    // show too. The neighbours 40 and 41, and 16383 and 16384, test that the limit is inclusive
    // and cuts at once: up to 40 keeps 1, 2, 7 and 40.
    auto signal = [](int n, int upto) {
        double v = 0.3;
        for (int h : {1, 2, 7, 40, 41, 500, 16383, 16384})
            if (h <= upto) v += std::cos(TWO_PI * h * n / N + h) / h;
        return v;
    };
    for (int highest : {1, 7, 40, 500, 16383}) {
        SCOPED_TRACE("up to " + std::to_string(highest));
        // The store must be refilled for every limit, because the last call has already removed
        // harmonics from it. Passing N as the bound lets all eight harmonics in.
        for (int n = 0; n < N; n++) work_set(n, signal(n, N));
        maker::band_limit(highest);
        double worst = 0;
        for (int n = 0; n < N; n++) worst = std::max(worst, std::fabs(work_get(n) - signal(n, highest)));
        EXPECT_LT(worst, 1e-12);
    }
    for (int n = 0; n < N; n++) work_set(n, signal(n, N));
    maker::band_limit(16384);
    // Equality is exact here: a transform there and back would leave rounding errors in the last
    // bits, which this comparison would catch.
    for (int n = 0; n < N; n++) ASSERT_EQ(work_get(n), signal(n, N)) << n;
}

}  // namespace
