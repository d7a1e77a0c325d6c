// dds, the front door: its values and plans against closed forms, its command lines as a
// user types them (good and bad, with messages and statuses), and what it runs.
#include <gtest/gtest.h>
#include <math.h>
#include <signal.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <complex>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "analysis/input.h"
#include "analysis/spectrum.h"
#include "dds/plan.h"
#include "dds/values.h"
#include "tests/process.h"

namespace {

std::string dds() { return host_program("dds"); }

bool contains(const std::string &s, const std::string &part) { return s.find(part) != std::string::npos; }

// ---- values

struct frequency_case {
    const char *text;
    bool good;
    bool increment;     // a bare increment
    double value;       // hertz, or the increment
    const char *error;  // part of the message, when bad
};

const frequency_case kFrequencies[] = {
    {"1000Hz", true, false, 1000, ""},
    {"1.5kHz", true, false, 1500, ""},
    {"440.5Hz", true, false, 440.5, ""},
    {"0.25Hz", true, false, 0.25, ""},
    {"2MHz", true, false, 2e6, ""},
    {"0Hz", true, false, 0, ""},
    {"1024", true, false, 1024, ""},  // a number without a unit is hertz
    {"0", true, false, 0, ""},
    {"1.5", true, false, 1.5, ""},
    {"1024inc", true, true, 1024, ""},  // the player's increment, said so
    {"0inc", true, true, 0, ""},
    {"16768inc", true, true, 16768, ""},
    {"abc", false, false, 0, "abc is not a frequency: write hertz as 1000, 1000Hz"},
    {"1e3Hz", false, false, 0, "1e3Hz: no exponents"},
    {"-5", false, false, 0, "-5: a frequency cannot be negative"},
    {"-5Hz", false, false, 0, "cannot be negative"},
    {"16769inc", false, false, 0, "16769inc: an increment is a whole number from 0 to 16768"},
    {"1.5inc", false, false, 0, "1.5inc: an increment is a whole number from 0 to 16768"},
    {"-5inc", false, false, 0, "-5inc: a frequency cannot be negative"},
    {"inc", false, false, 0, "inc is not a frequency"},
    {"1000khz", false, false, 0, "unknown unit 'khz' (use Hz, kHz or MHz, or inc for an increment)"},
    {"1000 Hz", false, false, 0, "unknown unit ' Hz'"},
    {"1.Hz", false, false, 0, "a fraction needs digits after its point"},
    {".5Hz", false, false, 0, "is not a frequency"},
    {"Hz", false, false, 0, "is not a frequency"},
    {"", false, false, 0, "an empty word is not a frequency"},
    {"1234567890123456789Hz", false, false, 0, "more than 18 digits"},
    {"0x400", false, false, 0, "unknown unit 'x400'"},
};

TEST(DdsValues, FrequenciesAsTyped) {
    for (const frequency_case &c : kFrequencies) {
        dds::frequency f;
        std::string error;
        const bool ok = dds::parse_frequency(c.text, f, error);
        ASSERT_EQ(ok, c.good) << c.text << ": " << error;
        if (!ok) {
            EXPECT_TRUE(contains(error, c.error)) << c.text << ": " << error;
            continue;
        }
        EXPECT_EQ(f.is_increment, c.increment) << c.text;
        EXPECT_EQ(f.is_increment ? double(f.increment) : f.hz(), c.value) << c.text;
    }
}

TEST(DdsValues, ClocksAndDurations) {
    struct clock_case {
        const char *text;
        uint32_t hz;  // 0: refused
    } clocks[] = {{"44100", 44100}, {"44.1kHz", 44100}, {"32768Hz", 32768}, {"10MHz", 10000000}, {"1", 1},
                  {"0", 0},         {"10000001", 0},    {"44.1", 0},        {"-1", 0},           {"fast", 0}};
    for (const clock_case &c : clocks) {
        uint32_t hz = 0;
        std::string error;
        EXPECT_EQ(dds::parse_clock(c.text, hz, error), c.hz != 0) << c.text << ": " << error;
        if (c.hz) {
            EXPECT_EQ(hz, c.hz) << c.text;
        }
    }
    struct duration_case {
        const char *text;
        uint32_t clock;
        uint64_t edges;  // 0: refused
    } durations[] = {{"1", 44100, 44100},   {"0.5", 32768, 16384},
                     {"2.5s", 1000, 2500},  {"0.00001", 44100, 0},  // less than one period rounds to none
                     {"0.00002", 44100, 1},                         // 0.882 edges: the nearest is one
                     {"-1", 44100, 0},      {"1e2", 44100, 0},
                     {"", 44100, 0},        {"s", 44100, 0}};
    for (const duration_case &c : durations) {
        uint64_t edges = 0;
        std::string error;
        EXPECT_EQ(dds::parse_seconds(c.text, c.clock, edges, error), c.edges != 0) << c.text << ": " << error;
        if (c.edges) {
            EXPECT_EQ(edges, c.edges) << c.text;
        }
    }
    EXPECT_EQ(dds::format_hz(999.9481201171875), "999.948");
    EXPECT_EQ(dds::format_hz(1024), "1024");
    EXPECT_EQ(dds::format_hz(0.5), "0.5");
}

// ---- plan

dds::frequency freq(const char *text) {
    dds::frequency f;
    std::string error;
    EXPECT_TRUE(dds::parse_frequency(text, f, error)) << text << ": " << error;
    return f;
}

// The nearest increment, by a closed form in long double, halves up.
uint64_t nearest(long double hz, uint32_t clock) { return uint64_t(floorl(hz * 32768 / clock + 0.5L)); }

TEST(DdsPlan, AgainstClosedForms) {
    struct plan_case {
        const char *f;
        long double hz;
        uint32_t clock;
    } cases[] = {{"1000Hz", 1000, 44100},
                 {"1000Hz", 1000, 32768},
                 {"440.5Hz", 440.5L, 44100},
                 {"15kHz", 15000, 32000},
                 {"1Hz", 1, 65536},
                 {"0.5Hz", 0.5L, 32768},  // a tie: up
                 {"22050Hz", 22050, 44100},
                 {"7.123Hz", 7.123L, 1000},
                 {"16376Hz", 16376, 32000},
                 // Refused, above the highest increment: still said where they would come out.
                 {"40000Hz", 40000, 32768},
                 {"30kHz", 30000, 44100},
                 {"50000Hz", 50000, 32768},
                 {"65536Hz", 65536, 32768},
                 {"100kHz", 100000, 32768}};
    for (const plan_case &c : cases) {
        const dds::plan p = dds::make_plan(freq(c.f), c.clock);
        const uint64_t k = nearest(c.hz, c.clock);
        const long double actual = k * (long double)c.clock / 32768;
        EXPECT_EQ(p.increment, k) << c.f << " at " << c.clock;
        EXPECT_NEAR(p.actual_hz, double(actual), 1e-9) << c.f;
        EXPECT_NEAR(p.error_hz, double(actual - c.hz), 1e-9) << c.f;
        EXPECT_NEAR(p.error_ppm, double((actual - c.hz) / c.hz * 1e6), 1e-6) << c.f;
        EXPECT_EQ(p.exact, actual == c.hz) << c.f;
        EXPECT_EQ(p.resolution_hz, c.clock / 32768.0);
        EXPECT_EQ(p.highest_hz, 16768 * (c.clock / 32768.0));
        EXPECT_EQ(p.playable, k <= 16768 && k > 0) << c.f;
        EXPECT_EQ(p.aliases, k > 16384) << c.f;
        // Heard where the sampled tone folds into 0 .. clock / 2.
        const long double wrapped = fmodl(actual, c.clock);
        EXPECT_NEAR(p.output_hz, double(wrapped > c.clock / 2.0L ? c.clock - wrapped : wrapped), 1e-9) << c.f;
        // Every clock offered gives the frequency exactly, at an increment heard as it is.
        for (const dds::exact_clock &e : p.exact_clocks) {
            EXPECT_EQ((long double)e.increment * e.clock_hz / 32768, c.hz) << c.f << " at " << e.clock_hz;
            EXPECT_LT(e.increment, 16384u);
        }
    }
    EXPECT_EQ(dds::make_plan(freq("1000Hz"), 44100).increment, 743u);
    EXPECT_NEAR(dds::make_plan(freq("1000Hz"), 44100).error_ppm, -51.88, 0.01);
}

TEST(DdsPlan, ExactClocksNearby) {
    // 1000 Hz = k x clock / 32768 exactly where k divides 2^18 x 5^3: 40960 (800) and
    // 51200 (640) either side of 44100, 32000 (1024) and 32768 (1000) near 32768.
    auto clocks = [](const char *f, uint32_t clock) {
        std::vector<uint32_t> c;
        for (const dds::exact_clock &e : dds::make_plan(freq(f), clock).exact_clocks) c.push_back(e.clock_hz);
        return c;
    };
    EXPECT_EQ(clocks("1000Hz", 44100), (std::vector<uint32_t>{32768, 40960, 51200, 64000}));
    EXPECT_EQ(clocks("1000Hz", 32768), (std::vector<uint32_t>{25600, 32000, 32768, 40960, 51200}));
    EXPECT_EQ(clocks("1024inc", 32768), std::vector<uint32_t>{});  // an increment is exact at any clock
    // Out of reach at this clock, but exact at a faster one.
    const dds::plan far = dds::make_plan(freq("30kHz"), 44100);
    EXPECT_FALSE(far.playable);
    EXPECT_TRUE(
        contains(far.why_not, "needs increment 22291 at a 44100 Hz clock; the player takes at most 16768"));
    EXPECT_EQ(far.exact_clocks.front().clock_hz, 61440u);
    // Past what 64 bits of increment hold, and still said where it would come out: 2^64 x 10^6
    // increments is a whole number of table cycles, so DC; and no player plays it.
    const dds::plan huge = dds::make_plan(freq("562949953421312MHz"), 1);
    EXPECT_FALSE(huge.playable);
    EXPECT_FALSE(huge.plays());
    EXPECT_TRUE(contains(huge.why_not, "needs increment 18446744073709551616000000 at a 1 Hz clock"))
        << huge.why_not;
    EXPECT_EQ(huge.output_hz, 0);
    EXPECT_NEAR(dds::make_plan(freq("999999999999999999MHz"), 1).output_hz, 0, 1e-12);
    // 2^64 + 8192 increments: wrapped, it would be 8192, played as 0.25 Hz.
    const dds::plan wraps = dds::make_plan(freq("562949953421312.25Hz"), 1);
    EXPECT_FALSE(wraps.playable);
    EXPECT_FALSE(wraps.plays());
    EXPECT_EQ(wraps.output_hz, 0.25);
}

// A table of a fundamental and a 3rd harmonic at a known ratio, as codes.
analysis::waveform two_tone_table(double third) {
    analysis::waveform t;
    t.kind = analysis::source::table;
    t.name = "TWOTONE";
    t.rate_hz = 32768;
    for (int n = 0; n < 32768; n++) {
        const double x = 2 * M_PI * n / 32768;
        t.samples.push_back(int16_t(lround(128 + 100 * (sin(x) + third * sin(3 * x)))));
    }
    return t;
}

TEST(DdsPlan, PredictsWhereTheHarmonicsLand) {
    const analysis::waveform t = two_tone_table(0.1);  // the 3rd 20 dB down
    // At 5000 the 3rd lands at 15000 Hz, below half the clock, 20 dB down.
    const dds::prediction a = dds::predict(t, 5000, 32768);
    ASSERT_TRUE(a.ok) << a.error;
    EXPECT_EQ(a.period, 32768u / 8);
    EXPECT_NEAR(a.harmonics[0].frequency_hz, 5000, 1e-9);
    EXPECT_NEAR(a.harmonics[2].frequency_hz, 15000, 1e-9);
    EXPECT_NEAR(a.harmonics[2].level_dbfs - a.harmonics[0].level_dbfs, -20, 0.1);
    EXPECT_NEAR(a.strongest[0].frequency_hz, 5000, 1e-9);
    EXPECT_NEAR(a.strongest[1].frequency_hz, 15000, 1e-9);
    // At 7000 it folds about half the clock: 21000 Hz is heard at 32768 - 21000 = 11768 Hz.
    const dds::prediction b = dds::predict(t, 7000, 32768);
    ASSERT_TRUE(b.ok) << b.error;
    EXPECT_NEAR(b.harmonics[2].frequency_hz, 11768, 1e-9);
    EXPECT_NEAR(b.harmonics[2].level_dbfs - b.harmonics[0].level_dbfs, -20, 0.1);
    // At 8192 (four samples a cycle) the 3rd lands on the fundamental itself.
    const dds::prediction c = dds::predict(t, 8192, 32768);
    ASSERT_TRUE(c.ok) << c.error;
    EXPECT_EQ(c.period, 4u);
    EXPECT_EQ(c.harmonics[2].same_as, 1);
    // Increment 0 holds one code: no tone.
    const dds::prediction d = dds::predict(t, 0, 32768);
    ASSERT_TRUE(d.ok) << d.error;
    EXPECT_FALSE(d.tone());
}

// ---- the fine player

// F by a closed form in long double: the frequency x 2^31 / clock, halves up.
uint64_t nearest_f(long double hz, uint32_t clock) {
    return uint64_t(floorl(hz * 2147483648.0L / clock + 0.5L));
}

// The fine player takes a frequency whenever the nearest whole increment misses it by more
// than the fine step (clock / 2^31), or no whole increment plays it and F does; TABPLAY
// when a whole increment is exact or within the step, for a bare increment, and always
// with whole. At a clock of 2^21 Hz the step is 2^-10 Hz and increment 16 is 1024 Hz.
TEST(DdsPlan, TheFinePlayerWhenNoWholeIncrementComesWithinItsStep) {
    struct row {
        const char *f;
        long double hz;
        uint32_t clock;
        bool whole;
        bool fine;   // the player
        bool plays;  // at all
    } rows[] = {
        {"1000Hz", 1000, 44100, false, true, true},
        {"1000Hz", 1000, 44100, true, false, true},
        {"1000Hz", 1000, 32768, false, false, true},  // exact
        {"1000.37Hz", 1000.37L, 32768, false, true, true},
        {"261.6256Hz", 261.6256L, 48000, false, true, true},
        {"1024.0009765625Hz", 1024.0009765625L, 2097152, false, false, true},  // misses by the step exactly
        {"1024.0009765624Hz", 1024.0009765624L, 2097152, false, false, true},
        {"1024.0009765626Hz", 1024.0009765626L, 2097152, false, true, true},  // by a little more
        {"0.4Hz", 0.4L, 32768, false, true, true},                            // rounds to increment 0
        {"0.4Hz", 0.4L, 32768, true, false, false},
        {"0.000007Hz", 0.000007L, 32768, false, false, false},  // below half a step of F too
        {"0.0000077Hz", 0.0000077L, 32768, false, true, true},  // F 1
        {"16768.3Hz", 16768.3L, 32768, false, false, true},     // F would pass 16768 x 65536
        {"16767.7Hz", 16767.7L, 32768, false, true, true},
        {"20kHz", 20000, 32768, false, false, false},
        {"0Hz", 0, 32768, false, false, true},
        {"1MHz", 1e6L, 3000000, false, true, true},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(std::string(r.f) + " at " + std::to_string(r.clock) + (r.whole ? " --whole" : ""));
        const dds::plan p = dds::make_plan(freq(r.f), r.clock, r.whole);
        EXPECT_EQ(p.use_fine, r.fine) << p.why_player;
        EXPECT_EQ(p.plays(), r.plays) << p.why_not;
        const uint64_t f = nearest_f(r.hz, r.clock);
        const long double actual = f * (long double)r.clock / 2147483648.0L;
        EXPECT_EQ(p.fine.f, f);
        EXPECT_EQ(p.fine.step_hz, r.clock / 2147483648.0);
        if (!p.fine.playable) continue;
        EXPECT_NEAR(p.fine.actual_hz, double(actual), 1e-9);
        if (r.hz) {
            EXPECT_NEAR(p.fine.error_ppb, double((actual - r.hz) / r.hz * 1e9), 1e-6);
        }
        // Its increment as TABFINE reads it: exactly F / 65536.
        char *end = nullptr;
        EXPECT_EQ(floorl(strtold(p.fine.increment.c_str(), &end) * 65536), f) << p.fine.increment;
        EXPECT_EQ(*end, '\0');
        // The sequence repeats after 2^31 / gcd(F, 2^31) samples.
        EXPECT_EQ(p.fine.repeat, f ? (uint64_t{1} << 31) / (f & -f) : 1u);
    }
    // An increment as such is TABPLAY's.
    EXPECT_FALSE(dds::make_plan(freq("1024inc"), 44100).use_fine);
    // Within the step either side of a whole increment, TABPLAY; the fine player beyond it.
    EXPECT_EQ(dds::make_plan(freq("1000.00001Hz"), 32768).why_player,
              "the nearest whole increment is within the fine step");
}

// The repeat length is the sequence's own: sample k + repeat is sample k, and no shorter
// span repeats (for a power of two it is enough that half of it does not).
TEST(DdsPlan, TheFineSequenceRepeatsAfterItsLength) {
    for (const char *f : {"1000.37Hz", "0.5Hz", "3Hz", "261.6256Hz", "8192.25Hz", "0.0000153Hz"}) {
        SCOPED_TRACE(f);
        const dds::plan p = dds::make_plan(freq(f), 32768);
        ASSERT_TRUE(p.fine.playable);
        const uint64_t F = p.fine.f, n = p.fine.repeat;
        auto index = [F](uint64_t k) { return (k * F % (uint64_t{1} << 31)) >> 16; };
        bool half_repeats = n > 1;
        for (uint64_t k = 0; k < 70000; k++) {
            ASSERT_EQ(index(k + n), index(k)) << k;
            half_repeats = half_repeats && index(k + n / 2) == index(k);
        }
        EXPECT_FALSE(half_repeats) << "it repeats after " << n / 2;
    }
}

// An 8-bit sine table, as a generator writes one.
analysis::waveform sine_table() {
    analysis::waveform t;
    t.kind = analysis::source::table;
    t.name = "SINE";
    t.rate_hz = 32768;
    for (int n = 0; n < 32768; n++)
        t.samples.push_back(int16_t(lround(127.5 + 127 * sin(2 * M_PI * n / 32768))));
    return t;
}

// The dropped fraction of F is a sawtooth of up to one index step that repeats at
// clock x (F mod 65536) / 65536: it puts sidebands about each harmonic h, m of that
// frequency either side, of a h / (32768 m) to first order, -90.3 dBc for the sine's first.
TEST(DdsPlan, TruncationSpursLandWhereTheDroppedFractionPutsThem) {
    const analysis::waveform t = sine_table();
    dds::truncation cut;
    const dds::prediction p = dds::predict_fine(t, 65560248, 32768, cut);  // 1000.37 at 32768 Hz
    ASSERT_TRUE(p.ok) << p.error;
    EXPECT_FALSE(p.coherent) << "2^28 samples a period: measured over a span, as tabscope would";
    EXPECT_EQ(p.period, size_t{1} << 28);
    EXPECT_NEAR(p.harmonics[0].frequency_hz, 32768.0 * 65560248 / 2147483648.0, 1e-9);
    EXPECT_EQ(cut.error_period, 8192u);  // 24248 / 65536 = 3031 / 8192
    EXPECT_EQ(cut.error_hz, 12124);
    const double f0 = 32768.0 * 65560248 / 2147483648.0;
    int found = 0;
    for (const dds::spur &s : cut.spurs) {
        EXPECT_LE(fabs(s.dbc - s.expected_dbc), 10) << s.frequency_hz;
        if (s.harmonic == 1 && s.order == 1) {
            found++;
            EXPECT_NEAR(s.frequency_hz, s.above ? f0 + 12124 : 12124 - f0, 1e-6);
            EXPECT_NEAR(s.dbc, -90.31, 1.0) << s.frequency_hz;
        }
    }
    EXPECT_EQ(found, 2) << "both first sidebands of the fundamental";
    ASSERT_FALSE(cut.spurs.empty());
    EXPECT_NEAR(cut.spurs[0].dbc, -90.3, 1.0) << "the worst is a first sideband";

    // Whole periods when they fit the span: increment 0.5 (0.5 Hz) repeats every 65536
    // samples, and a coherent record holds each sideband in a bin of its own; its error
    // alternates at half the clock, so both sidebands fold onto 16384 - 0.5 Hz.
    const dds::prediction half = dds::predict_fine(t, 32768, 32768, cut);
    ASSERT_TRUE(half.ok) << half.error;
    EXPECT_TRUE(half.coherent);
    EXPECT_EQ(half.period, 65536u);
    EXPECT_EQ(cut.error_period, 2u);
    ASSERT_FALSE(cut.spurs.empty());
    EXPECT_NEAR(cut.spurs[0].frequency_hz, 16384 - 0.5, 1e-9);
    // A whole increment drops nothing.
    const dds::prediction whole = dds::predict_fine(t, 1000 * 65536, 32768, cut);
    ASSERT_TRUE(whole.ok);
    EXPECT_EQ(cut.error_period, 1u);
    EXPECT_TRUE(cut.spurs.empty());
}

// The levels a record of the fine sequence shows, read from the definition: its first 2^20
// samples (the span tabscope measures), through the 7-term Blackman-Harris window,
// transformed at exactly the frequency asked, so no bin's scalloping and no neighbour's peak
// is in them.
struct fine_record {
    static constexpr size_t N = size_t{1} << 20;
    std::vector<double> windowed;
    double sum_w = 0;
    uint32_t clock_hz;

    fine_record(const analysis::waveform &t, uint64_t f, uint32_t clock) : windowed(N), clock_hz(clock) {
        double mean = 0;
        for (size_t k = 0; k < N; k++) mean += windowed[k] = t.samples[(k * f % (uint64_t{1} << 31)) >> 16];
        mean /= double(N);
        for (size_t k = 0; k < N; k++) {
            const double w = analysis::blackman_harris(k, N);
            windowed[k] = (windowed[k] - mean) * w;
            sum_w += w;
        }
    }
    double dbfs(double hz) const {
        // A rotator, set afresh from the exact phase every 1024 samples.
        std::complex<double> sum = 0, z, step = std::polar(1.0, -2 * M_PI * hz / clock_hz);
        for (size_t k = 0; k < N; k++) {
            if (k % 1024 == 0)
                z = std::polar(1.0, double(-2 * M_PIl * fmodl((long double)hz * k / clock_hz, 1)));
            sum += windowed[k] * z;
            z *= step;
        }
        return 20 * log10(2 * std::abs(sum) / sum_w / 128);
    }
};

// Each spur said is the record's own level at its frequency, within a tenth of a dB: not the
// strongest bin of its lobe (at 1 kHz and 44.1 kHz a component 0.34 Hz from the 4099.33 Hz
// sideband stands 4 dB above it), nor a bin beside it (half a bin off, 0.5 dB lower).
TEST(DdsPlan, TruncationSpursAreTheRecordsLevelAtTheirFrequency) {
    const analysis::waveform t = sine_table();
    struct fine_case {
        uint64_t f;
        uint32_t clock;
    };
    for (const fine_case c : {fine_case{48695774, 44100}, fine_case{65560248, 32768},
                              fine_case{17145895, 32768}, fine_case{9765625, 48000}}) {
        SCOPED_TRACE(testing::Message() << "F " << c.f << " at " << c.clock << " Hz");
        dds::truncation cut;
        const dds::prediction p = dds::predict_fine(t, c.f, c.clock, cut);
        ASSERT_TRUE(p.ok) << p.error;
        ASSERT_FALSE(p.coherent);
        ASSERT_FALSE(cut.spurs.empty());
        const fine_record record(t, c.f, c.clock);
        const double f0 = record.dbfs(c.f * (c.clock / 2147483648.0));
        for (const dds::spur &s : cut.spurs) {
            const double level = record.dbfs(s.frequency_hz);
            EXPECT_NEAR(s.level_dbfs, level, 0.1) << s.frequency_hz << " Hz";
            EXPECT_NEAR(s.dbc, level - f0, 0.1) << s.frequency_hz << " Hz";
        }
    }
}

// ---- command lines, as processes

// A folder with TONEGAP in it, made by its generator.
struct table_dir : temp_dir {
    table_dir() { EXPECT_EQ(run(host_program("TONEGAP"), {}, path).status, 0); }
};

TEST(DdsCommandLine, HelpAndVersion) {
    temp_dir dir;
    for (const char *cmd : {"", "play", "sweep", "plan", "tables", "make", "show", "measure", "capture",
                            "response", "dos", "dosbox"})
        for (const char *flag : {"--help", "-h"}) {
            std::vector<std::string> args;
            if (*cmd) args.push_back(cmd);
            args.push_back(flag);
            const run_result r = run(dds(), args, dir.path);
            EXPECT_EQ(r.status, 0) << cmd << " " << flag << "\n" << r.err;
            EXPECT_TRUE(contains(r.out, std::string("Usage: dds") + (*cmd ? " " : "") + cmd)) << r.out;
            EXPECT_EQ(r.err, "");
        }
    // --lpt picks the port of whichever player plays.
    EXPECT_TRUE(contains(run(dds(), {"play", "--help"}, dir.path).out, "(TABPLAY1 or TABFINE1, LPT1)"));
    const run_result v = run(dds(), {"--version"}, dir.path);
    EXPECT_EQ(v.status, 0);
    EXPECT_EQ(v.out.rfind("dds 0.", 0), 0u) << v.out;
    const run_result all = run(dds(), {"--help-all"}, dir.path);
    EXPECT_EQ(all.status, 0);
    for (const char *part : {"dds play [OPTIONS] TABLE FREQUENCY:", "dds plan [OPTIONS] FREQUENCY...:",
                             "Exit status:", "Examples:"})
        EXPECT_TRUE(contains(all.out, part)) << part;
}

// Each row: the arguments after `dds`, the status, and what must be in its standard
// error (a bad line) or in the command it would run (dry run, a good line).
struct line_case {
    std::vector<std::string> args;
    int status;
    const char *expect;
};

const line_case kLines[] = {
    // Both forms of an option's value, and what each option sets.
    {{"play", "-n", "--clock", "44100", "--seconds", "1", "--record", "t.wav", "TONEGAP", "1000Hz"},
     0,
     "DDS_CLOCK_HZ=44100 DDS_KEY=ctrl DDS_KEY_AFTER=44100 DDS_RECORD=t.wav "},
    {{"play", "-n", "--clock=44100", "--seconds=1", "--record=t.wav", "TONEGAP", "1000Hz"},
     0,
     "DDS_CLOCK_HZ=44100 DDS_KEY=ctrl DDS_KEY_AFTER=44100 DDS_RECORD=t.wav "},
    {{"play", "--dry-run", "--edges", "100", "--report", "r.txt", "--lpt", "2", "TONEGAP", "1024"},
     0,
     "DDS_CLOCK_HZ=32768 DDS_KEY=ctrl DDS_KEY_AFTER=100 DDS_REPORT=r.txt "},
    {{"play", "-n", "--lpt=2", "TONEGAP", "1024"}, 0, "/TABPLAY2 TONEGAP 1024"},
    {{"play", "-n", "--audio", "plughw:0", "TONEGAP", "440Hz"}, 0, "DDS_AUDIO=plughw:0 "},
    {{"play", "-n", "--port", "/dev/parport0", "TONEGAP", "1.5kHz"}, 0, "DDS_PORT=/dev/parport0 "},
    {{"play", "-n", "--clock", "44.1kHz", "TONEGAP", "1000Hz"}, 0, "/TABFINE1 TONEGAP 743.038543701171875"},
    {{"play", "-n", "--whole", "--clock", "44.1kHz", "TONEGAP", "1000Hz"}, 0, "/TABPLAY1 TONEGAP 743"},
    {{"play", "-n", "--lpt", "2", "--clock", "44100", "TONEGAP", "1000Hz"}, 0, "/TABFINE2 TONEGAP 743.0385"},
    {{"sweep", "-n", "--whole", "TONEGAP", "1", "2"}, 2, "--whole"},  // whole increments are all it plays
    {{"play", "-n", "--record", "it's.wav", "TONEGAP", "1000Hz"}, 0, "DDS_RECORD='it'\\''s.wav'"},
    {{"dos", "-n", "--seconds", "0.5", "--record", "d.wav", "TABPLAY1.COM", "TONEGAP", "1024"},
     0,
     "DDS_CLOCK_HZ=32768 DDS_KEY=ctrl DDS_KEY_AFTER=16384 DDS_RECORD=d.wav "},
    {{"sweep", "-n", "--log", "--over", "10", "--record", "s.wav", "TONEGAP", "20Hz", "16kHz"},
     0,
     "DDS_CLOCK_HZ=32768 DDS_KEY=ctrl DDS_KEY_AFTER=327680 DDS_RECORD=s.wav "},
    {{"sweep", "-n", "--over-edges", "1000", "TONEGAP", "100", "200"},
     0,
     "/TABSWP1 TONEGAP LIN 100 200 1000 ONCE"},
    {{"sweep", "-n", "--clock=44100", "--over=1", "--repeat=tri", "--lpt=2", "TONEGAP", "1kHz", "0"},
     0,
     "/TABSWP2 TONEGAP LIN 743 0 44100 TRI"},
    {{"sweep", "-n", "--over", "1", "--repeat", "saw", "--edges", "5", "TONEGAP", "1", "2"},
     0,
     "DDS_KEY_AFTER=5 "},
    // Bad lines: a message, status 2, nothing run.
    {{"sweep", "TONEGAP", "1", "2"}, 2, "dds: give the sweep's length: --over S or --over-edges N"},
    {{"sweep", "--over", "1", "--over-edges", "5", "TONEGAP", "1", "2"}, 2, "one of them"},
    {{"sweep", "--over", "1", "--repeat", "up", "TONEGAP", "1", "2"},
     2,
     "dds: --repeat up: once, saw or tri"},
    {{"sweep", "--over", "1", "--log", "TONEGAP", "0", "2"},
     2,
     "dds: 0: a logarithmic sweep starts and ends above increment 0"},
    {{"sweep", "--over", "1", "TONEGAP", "1", "20kHz"}, 2, "dds: 20kHz needs increment 20000"},
    {{"sweep", "--over-edges", "4294967296", "TONEGAP", "1", "2"}, 2, "takes at most 4294967295"},
    {{"sweep", "--over", "1", "--lpt", "3", "TONEGAP", "1", "2"},
     2,
     "--lpt 3: the sweep player is built for"},
    {{"play", "TONEGAP", "abc"}, 2, "dds: abc is not a frequency"},
    {{"play", "TONEGAP", "1e3Hz"}, 2, "dds: 1e3Hz: no exponents"},
    {{"play", "TONEGAP", "-5"}, 2, "dds: -5: a frequency cannot be negative"},
    {{"play", "TONEGAP", "20kHz"},
     2,
     "dds: 20kHz needs increment 20000 at a 32768 Hz clock; the player takes at most 16768 (16768 Hz at this "
     "clock)"},
    {{"play", "--clock", "8000", "TONEGAP", "4.5kHz"}, 2, "needs increment 18432 at a 8000 Hz clock"},
    {{"play", "--whole", "TONEGAP", "0.4Hz"}, 2, "it would play increment 0, no tone"},
    {{"play", "TONEGAP", "0.000007Hz"}, 2, "is below half a step of F (15.259 uHz at a 32768 Hz clock)"},
    // Far too high, past what 64 bits hold (2^64 x 10^6 increments): said as it is, never wrapped
    // round to a small increment, nor to none.
    {{"play", "--clock", "1", "TONEGAP", "562949953421312MHz"},
     2,
     "dds: 562949953421312MHz needs increment 18446744073709551616000000 at a 1 Hz clock"},
    {{"play", "--clock", "1", "TONEGAP", "999999999999999999MHz"},
     2,
     "dds: 999999999999999999MHz needs increment 32767999999999999967232000000 at a 1 Hz clock"},
    {{"play", "--whole", "--clock", "1", "TONEGAP", "562949953421312.25"},
     2,
     "dds: 562949953421312.25 needs increment 18446744073709559808 at a 1 Hz clock"},
    {{"play", "--clock", "0", "TONEGAP", "1024"}, 2, "dds: --clock 0: the clock is 1 Hz to 10 MHz"},
    {{"play", "--seconds", "soon", "TONEGAP", "1024"}, 2, "dds: --seconds soon is not a duration"},
    {{"play", "--seconds", "1", "--edges", "5", "TONEGAP", "1024"}, 2, "--seconds and --edges: give one"},
    {{"play", "--edges", "0", "TONEGAP", "1024"}, 2, "the number of edges is a whole number from 1"},
    {{"play", "--lpt", "3", "TONEGAP", "1024"}, 2, "--lpt 3: the player is built for LPT 1 or 2"},
    {{"play", "TONEGAP"}, 2, "dds: play: FREQUENCY missing (dds play [OPTIONS] TABLE FREQUENCY)"},
    {{"play", "TONEGAP", "1024", "9"}, 2, "dds: play: 9: a word too many"},
    {{"play", "--bogus", "TONEGAP", "1024"}, 2, "--bogus"},
    {{"play", "--clock"}, 2, "--clock"},
    {{"plan", "1000Hz", "abc"}, 2, "dds: abc is not a frequency"},
    {{"plan"}, 2, "dds: plan: FREQUENCY missing"},
    {{"dosbox", "--timeout", "x", "TONEGAP.COM"}, 2, "--timeout x is not a duration"},
    {{"dosbox", "--timeout", "0.0001", "TONEGAP.COM"}, 2, "--timeout 0.0001: shorter than a millisecond"},
    {{"dosbox", "LONGNAME1.COM"}, 2, "no 8.3 name of a .COM file"},
    {{"dosbox", "TONEGAP.EXE"}, 2, "no 8.3 name"},
    {{"dosbox", "TABPLAY1.COM", "TONEGAP", "a>b"}, 2, "'a>b': DOSBox's shell would read the >"},
    {{"dosbox", "TABPLAY1.COM", "%PATH%"}, 2, "would read the %"},
    {{"dosbox", "TABPLAY1.COM", "say \"x\""}, 2, "a DOS command line cannot carry a \" in an argument"},
    {{"dosbox", "TABPLAY1.COM", std::string(130, 'x')}, 2, "a DOS command line holds 126"},
    {{"measure", "--increment", "16769", "x.wav"},
     2,
     "dds: --increment 16769: the increment is a whole number"},
    {{"show", "--increment=1kHz", "x.wav"}, 2, "dds: --increment 1kHz: the increment is a whole number"},
    {{"measure"}, 2, "dds: measure: name a FILE, or a device with --capture"},
    {{"measure", "x.wav", "--capture", "default"}, 2, "dds: measure: a FILE or --capture default, not both"},
    {{"show", "--seconds", "2", "x.wav"}, 2, "dds: --rate, --seconds and --channel go with --capture"},
    {{"capture"}, 2, "dds: capture: FILE missing"},
    {{"make"}, 2, "dds: make: TABMAKE needs a table and what to make it from"},
    {{"frobnicate"},
     2,
     "dds: frobnicate: no such command; the commands: play, sweep, plan, tables, make, show, measure, "
     "capture, "
     "response, dos, dosbox and panel"},
    {{},
     2,
     "dds: no command given (play, sweep, plan, tables, make, show, measure, capture, response, dos, "
     "dosbox, panel)"},
};

TEST(DdsCommandLine, OptionsAsATable) {
    table_dir dir;
    for (const line_case &c : kLines) {
        std::string line;
        for (const std::string &a : c.args) line += a + " ";
        const run_result r = run(dds(), c.args, dir.path);
        EXPECT_EQ(r.status, c.status) << line << "\n" << r.err;
        EXPECT_TRUE(contains(c.status ? r.err : r.out, c.expect))
            << line << "\nout: " << r.out << "\nerr: " << r.err;
        if (c.status) {
            EXPECT_EQ(r.out, "") << line;  // nothing ran
            EXPECT_TRUE(contains(r.err, "Run 'dds --help'")) << line;
        }
    }
    struct stat st;
    EXPECT_NE(stat((dir / "t.wav").c_str(), &st), 0) << "a dry run wrote the recording";
}

TEST(DdsCommandLine, ATableThePlayerCannotOpenIsNamed) {
    table_dir dir;
    const run_result missing = run(dds(), {"play", "--seconds", "1", "NOPE", "1000Hz"}, dir.path);
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.err, "dds: NOPE: No such file or directory\n");
    chmod((dir / "TONEGAP").c_str(), 0444);
    run_options nobody;
    nobody.unprivileged = true;
    const run_result ro = run(dds(), {"play", "--seconds", "1", "TONEGAP", "1000Hz"}, dir.path, nobody);
    EXPECT_EQ(ro.status, 1);
    EXPECT_TRUE(contains(ro.err,
                         "dds: TONEGAP: Permission denied (the player opens its table for reading and "
                         "writing)"))
        << ro.err;
}

// The 44-byte header the simulated PC writes, and the samples after it.
struct wav {
    uint32_t rate = 0;
    std::string samples;
};
wav read_wav(const std::string &path) {
    const std::string bytes = read_file(path);
    wav w;
    if (bytes.size() < 44) return w;
    w.rate = uint8_t(bytes[24]) | uint8_t(bytes[25]) << 8 | uint8_t(bytes[26]) << 16 |
             uint32_t(uint8_t(bytes[27])) << 24;
    w.samples = bytes.substr(44);
    return w;
}

TEST(DdsPlay, OneSecondAt44100IsTheIncrementItAnnounced) {
    table_dir dir;
    const run_result r = run(
        dds(),
        {"play", "--whole", "--clock", "44100", "--seconds", "1", "--record", "t.wav", "TONEGAP", "1000Hz"},
        dir.path);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(contains(r.out, "Generator running")) << "the player's own message, on standard output";
    const std::string said =
        "dds: TABPLAY1 at increment 743: 999.948120 Hz, -51879.9 ppb, at a 44100 Hz clock, for 44100 edges "
        "(1 s)\n";
    EXPECT_EQ(r.err.substr(0, said.size()), said);
    const unsigned k = std::stoul(r.err.substr(r.err.find("increment ") + 10));
    const wav w = read_wav(dir / "t.wav");
    EXPECT_EQ(w.rate, 44100u);
    ASSERT_EQ(w.samples.size(), 44100u);
    const std::string table = read_file(dir / "TONEGAP");
    for (size_t j = 0; j < w.samples.size(); j++)
        ASSERT_EQ(w.samples[j], table[j * k % 32768])
            << "sample " << j << " is not TONEGAP at " << k << " x " << j;
}

// Where the whole increment misses by more than the fine step, the fine player plays, at the
// F it announced to a microhertz: sample k is the table at the top 15 bits of k F mod 2^31.
TEST(DdsPlay, TheFinePlayerPlaysTheFItAnnounced) {
    table_dir dir;
    const run_result r =
        run(dds(), {"play", "--clock", "44100", "--seconds", "1", "--record", "t.wav", "TONEGAP", "1000Hz"},
            dir.path);
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string said =
        "dds: TABFINE1 at increment 743.038543701171875 (F 48695774): 999.999993 Hz, -6.8 ppb, at a 44100 Hz "
        "clock, for 44100 edges (1 s)\n";
    EXPECT_EQ(r.err.substr(0, said.size()), said);
    const uint64_t f = std::stoull(r.err.substr(r.err.find("(F ") + 3));
    const wav w = read_wav(dir / "t.wav");
    EXPECT_EQ(w.rate, 44100u);
    ASSERT_EQ(w.samples.size(), 44100u);
    const std::string table = read_file(dir / "TONEGAP");
    for (uint64_t k = 0; k < w.samples.size(); k++)
        ASSERT_EQ(w.samples[k], table[(k * f % (uint64_t{1} << 31)) >> 16]) << "sample " << k;
}

// dds sweep plays what the sweep player plays when run by hand with the increments dds
// announced; played once, the recording is the sweep.
TEST(DdsSweep, IsTheSweepPlayerAtTheIncrementsItAnnounced) {
    table_dir dir;
    const run_result r = run(dds(),
                             {"sweep", "--clock", "44100", "--log", "--over", "0.5", "--record", "d.wav",
                              "TONEGAP", "100Hz", "5kHz"},
                             dir.path);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(contains(r.err,
                         "dds: a logarithmic sweep from increment 74: 99.591 Hz, -4089 ppm to increment "
                         "3715: 4999.741 Hz, -52 ppm, over 22050 edges (0.5 s), once, at a 44100 Hz clock"))
        << r.err;
    run_options opt;
    opt.env = {"DDS_CLOCK_HZ=44100", "DDS_KEY=ctrl", "DDS_KEY_AFTER=22050", "DDS_RECORD=h.wav"};
    const run_result h =
        run(host_program("TABSWP1"), {"TONEGAP", "LOG", "74", "3715", "22050", "ONCE"}, dir.path, opt);
    ASSERT_EQ(h.status, 0) << h.err;
    const wav d = read_wav(dir / "d.wav"), by_hand = read_wav(dir / "h.wav");
    EXPECT_EQ(d.rate, 44100u);
    EXPECT_EQ(d.samples.size(), 22050u);
    EXPECT_TRUE(d.samples == by_hand.samples);
}

TEST(DdsPlay, ThePlayersStatusIsPassedOn) {
    table_dir dir;
    run_options bad_setting;
    bad_setting.env = {"DDS_LOCKS=bogus"};
    const run_result r = run(dds(), {"play", "--seconds", "1", "TONEGAP", "1024"}, dir.path, bad_setting);
    EXPECT_EQ(r.status, 78) << r.err;
    EXPECT_TRUE(contains(r.err, "DDS_LOCKS=bogus")) << r.err;
}

TEST(DdsPlay, ProgressOnATerminalOnlyAndCtrlCIsThePlayers) {
    table_dir dir;
    // In real time, stopped by Ctrl-C after 1.6 s: a progress line on the terminal, and the
    // player ends as after a held Ctrl (the DOS clock is set again: status 0).
    const run_result term = run_on_terminal(dds(), {"play", "TONEGAP", "1024"}, dir.path, 1600);
    EXPECT_EQ(term.status, 0) << term.out;
    EXPECT_TRUE(contains(term.out, "\r\033[Kdds: playing: 1 s (Ctrl-C stops it)")) << term.out;
    // With standard error not a terminal: no progress line; and Ctrl-C sent to dds alone
    // (as kill or timeout send it) is passed on to the player.
    run_options opt;
    opt.sigint_ms = {1600};
    const run_result piped = run(dds(), {"play", "TONEGAP", "1024"}, dir.path, opt);
    EXPECT_FALSE(contains(piped.err, "playing:")) << piped.err;
    EXPECT_FALSE(contains(piped.err, "\r")) << piped.err;
}

TEST(DdsTables, TheElevenAndSineIntoAFolder) {
    temp_dir dir;
    const run_result r = run(dds(), {"tables", "t"}, dir.path);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "dds: wrote 12 tables into t\n");
    for (const char *g : {"TONEHISS", "TONEPAIR", "TONETRIO", "TONEGATE", "GATETONE", "LEADGATE", "TONEFALL",
                          "TONERISE", "TONEGAP", "ONEARCH", "TWINARCH"}) {
        temp_dir own;
        ASSERT_EQ(run(host_program(g), {}, own.path).status, 0);
        EXPECT_EQ(read_file(dir / (std::string("t/") + g)), read_file(own / g)) << g;
    }
    temp_dir own;
    ASSERT_EQ(run(host_program("TABMAKE"), {"SINE", "sin(x)"}, own.path).status, 0);
    EXPECT_EQ(read_file(dir / "t/SINE"), read_file(own / "SINE"));
    const run_result no_parent = run(dds(), {"tables", "no/such/folder"}, dir.path);
    EXPECT_EQ(no_parent.status, 1);
    EXPECT_EQ(no_parent.err, "dds: no/such/folder: No such file or directory\n");
    write_file(dir / "file", "x");
    EXPECT_EQ(run(dds(), {"tables", "file"}, dir.path).err, "dds: file: not a folder\n");
}

TEST(DdsPlan, TextAndJson) {
    table_dir dir;
    const run_result text = run(dds(), {"plan", "1000Hz", "--clock", "44100"}, dir.path);
    ASSERT_EQ(text.status, 0) << text.err;
    for (const char *part :
         {"increment    743: 999.948 Hz, error -0.052 Hz (-51.9 ppm)", "resolution   1.34583 Hz",
          "highest      22566.797 Hz", "40960 Hz (increment 800), 51200 Hz (increment 640)"})
        EXPECT_TRUE(contains(text.out, part)) << part << "\n" << text.out;
    const run_result json = run(dds(), {"plan", "--json", "1024", "1000Hz", "--table", "TONEGAP"}, dir.path);
    ASSERT_EQ(json.status, 0) << json.err;
    const size_t newline = json.out.find('\n');
    ASSERT_NE(newline, std::string::npos);
    EXPECT_EQ(json.out.find('\n', newline + 1), json.out.size() - 1) << "one object per line";
    for (const char *part :
         {"{\"frequency\": \"1024\", \"clock_hz\": 32768, \"playable\": true, \"increment\": 1024",
          "\"prediction\": {\"period\": 32, \"tone\": true",
          "{\"harmonic\": 2, \"frequency_hz\": 2048, \"level_dbfs\": -7.4"})
        EXPECT_TRUE(contains(json.out, part)) << part << "\n" << json.out;
    // A harmonic that lands on DC (the 4th at 8192, the 8th at 12288) has no level of its own;
    // a refused frequency is still said where it would come out (and ends plan with 2).
    const run_result dc =
        run(dds(), {"plan", "--json", "8192", "12288", "40000Hz", "--table", "TONEGAP"}, dir.path);
    ASSERT_EQ(dc.status, 2) << dc.err;
    for (const char *part :
         {"{\"harmonic\": 4, \"frequency_hz\": 0, \"level_dbfs\": null, \"why\": \"falls on DC\"}",
          "{\"harmonic\": 8, \"frequency_hz\": 0, \"level_dbfs\": null, \"why\": \"falls on DC\"}",
          "\"frequency\": \"40000Hz\", \"clock_hz\": 32768, \"playable\": false", "\"output_hz\": 7232"})
        EXPECT_TRUE(contains(dc.out, part)) << part << "\n" << dc.out;
    const run_result dc_text = run(dds(), {"plan", "12288", "--table", "TONEGAP"}, dir.path);
    EXPECT_TRUE(contains(dc_text.out, "     8             0 Hz  falls on DC\n")) << dc_text.out;
    EXPECT_FALSE(contains(dc_text.out, "inf")) << dc_text.out;
    const run_result missing = run(dds(), {"plan", "1000Hz", "--table", "NOPE"}, dir.path);
    EXPECT_EQ(missing.status, 1);
    EXPECT_TRUE(contains(missing.err, "dds: NOPE")) << missing.err;
}

// The fine player's plan: its F, the frequency to a microhertz and the error in ppb, its
// repeat length, and with a table the spurs its dropped fraction adds; --whole keeps TABPLAY.
TEST(DdsPlan, TheFinePlayersPlanAsTextAndJson) {
    temp_dir dir;
    std::string sine;
    for (const int16_t v : sine_table().samples) sine += static_cast<char>(v);
    write_file(dir / "SINE", sine);
    const run_result text = run(dds(), {"plan", "1000.37Hz", "--table", "SINE"}, dir.path);
    ASSERT_EQ(text.status, 0) << text.err;
    for (const char *part :
         {"  increment    1000: 1000 Hz, error -0.370 Hz (-369.9 ppm)\n",
          "  fine         increment 1000.3699951171875 (F 65560248): 1000.369995 Hz, error -4.9 ppb\n",
          "  plays with   TABFINE: the nearest whole increment misses by more than the fine step (by "
          "-369863.2 "
          "ppb)\n",
          "  repeats      after 268435456 samples (8192 s)\n", "fine step 15.2588 uHz (clock / 2^31)",
          "measured over its first 1048576 samples, as tabscope measures a record",
          "  the dropped fraction of F (24248 / 65536) repeats every 8192 samples, at 12124.000000 Hz",
          "      13124.369995 Hz", "      11123.630005 Hz"})
        EXPECT_TRUE(contains(text.out, part)) << part << "\n" << text.out;
    const run_result json = run(dds(), {"plan", "--json", "1000.37Hz", "--table", "SINE"}, dir.path);
    ASSERT_EQ(json.status, 0) << json.err;
    for (const char *part :
         {"\"player\": \"TABFINE\"", "\"repeat_samples\": 268435456, \"repeat_s\": 8192",
          "\"fine\": {\"playable\": true, \"f\": 65560248, \"increment\": \"1000.3699951171875\"",
          "\"truncation\": {\"error_period\": 8192, \"error_hz\": 12124",
          "{\"frequency_hz\": 13124.3699951172"})
        EXPECT_TRUE(contains(json.out, part)) << part << "\n" << json.out;
    const run_result whole = run(dds(), {"plan", "--whole", "1000.37Hz", "--table", "SINE"}, dir.path);
    ASSERT_EQ(whole.status, 0) << whole.err;
    EXPECT_TRUE(contains(whole.out, "  plays with   TABPLAY: --whole keeps TABPLAY\n")) << whole.out;
    EXPECT_TRUE(contains(whole.out, "  repeats      after 4096 samples (0.125 s)\n")) << whole.out;
    EXPECT_FALSE(contains(whole.out, "dropped fraction")) << whole.out;
    // A repeat too short for whole seconds is said in the unit that shows it, never "0 s".
    struct repeat_row {
        std::vector<std::string> args;
        const char *says;
    };
    for (const repeat_row &r :
         {repeat_row{{"--clock", "10MHz", "5MHz"}, "after 2 samples (0.2 \u00b5s)"},
          repeat_row{{"--clock", "10MHz", "2.5MHz"}, "after 4 samples (0.4 \u00b5s)"},
          repeat_row{{"8192.25Hz", "--clock", "4MHz"}, "after 2147483648 samples (536.871 s)"},
          repeat_row{{"16768.3Hz"}, "after 256 samples (7.812 ms)"}}) {
        std::vector<std::string> args = {"plan"};
        args.insert(args.end(), r.args.begin(), r.args.end());
        const run_result p = run(dds(), args, dir.path);
        ASSERT_EQ(p.status, 0) << p.err;
        EXPECT_TRUE(contains(p.out, std::string("  repeats      ") + r.says + "\n")) << r.says << "\n"
                                                                                     << p.out;
    }
}

// What the plan says of the fine player's sequence is what tabscope finds in a recording of it:
// played for the span tabscope measures, `dds measure` gives the fundamental's level and each
// harmonic's, and the largest spur where the plan's strongest components put it.
TEST(DdsPlan, TheFinePlanIsWhatMeasureFindsInItsRecording) {
    temp_dir dir;
    std::string sine;
    for (const int16_t v : sine_table().samples) sine += static_cast<char>(v);
    write_file(dir / "SINE", sine);
    struct row {
        const char *frequency, *clock;
    };
    for (const row r : {row{"1000.37Hz", "32768"}, row{"261.6256Hz", "32768"}, row{"1kHz", "44100"}}) {
        SCOPED_TRACE(std::string(r.frequency) + " at " + r.clock);
        const run_result plan =
            run(dds(), {"plan", "--json", "--table", "SINE", "--clock", r.clock, r.frequency}, dir.path);
        ASSERT_EQ(plan.status, 0) << plan.err;
        const run_result play =
            run(dds(),
                {"play", "--clock", r.clock, "--edges", "1048576", "--record", "r.wav", "SINE", r.frequency},
                dir.path);
        ASSERT_EQ(play.status, 0) << play.err;
        const run_result measure = run(dds(), {"measure", "--json", "r.wav"}, dir.path);
        ASSERT_EQ(measure.status, 0) << measure.err;
        const nlohmann::json p = nlohmann::json::parse(plan.out), m = nlohmann::json::parse(measure.out);
        ASSERT_EQ(p["player"], "TABFINE");
        ASSERT_EQ(m["method"], "sine fit");
        const nlohmann::json &h = p["prediction"]["harmonics"];
        const double f0 = h[0]["level_dbfs"];
        EXPECT_NEAR(f0, double(m["level_dbfs"]), 0.01);
        for (int k = 2; k <= 10; k++)
            EXPECT_NEAR(double(h[k - 1]["level_dbfs"]) - f0, double(m["harmonics"][k - 2]["dbc"]), 0.01)
                << "harmonic " << k;
        // The largest spur, where it is alone in its lobe (at 44.1 kHz a cluster at 800 Hz is not).
        if (std::string(r.clock) == "32768") {
            const nlohmann::json &spur = p["prediction"]["strongest"][1];
            EXPECT_NEAR(double(spur["frequency_hz"]), double(m["sfdr_frequency_hz"]), 0.001);
            EXPECT_NEAR(f0 - double(spur["level_dbfs"]), double(m["sfdr_db"]), 0.05);
        }
    }
}

TEST(DdsMake, IsTabmakeWithItsArgumentsAsTheyAre) {
    temp_dir dir;
    const run_result ours = run(dds(), {"make", "OURS", "sqr(x)", "--bits=3", "--band", "1000"}, dir.path);
    const run_result theirs =
        run(host_program("TABMAKE"), {"THEIRS", "sqr(x)", "--bits=3", "--band", "1000"}, dir.path);
    EXPECT_EQ(ours.status, 0) << ours.err;
    EXPECT_EQ(read_file(dir / "OURS").size(), 32768u);
    EXPECT_EQ(read_file(dir / "OURS"), read_file(dir / "THEIRS"));
    // TABMAKE's own refusal, message and status, passed on.
    const run_result bad = run(dds(), {"make", "BAD", "sin("}, dir.path);
    const run_result bad_theirs = run(host_program("TABMAKE"), {"BAD", "sin("}, dir.path);
    EXPECT_NE(bad.status, 0);
    EXPECT_EQ(bad.status, bad_theirs.status);
    EXPECT_EQ(bad.err, bad_theirs.err);
    struct stat st;
    EXPECT_NE(stat((dir / "BAD").c_str(), &st), 0);
}

TEST(DdsShowMeasure, TheyAreTabscopesCommands) {
    table_dir dir;
    ASSERT_EQ(run(dds(), {"play", "--seconds", "1", "--record", "t.wav", "TONEGAP", "1024"}, dir.path).status,
              0);
    const run_result ours = run(dds(), {"measure", "--json", "--increment=1024", "t.wav"}, dir.path);
    const run_result theirs =
        run(host_program("tabscope"), {"measure", "--json", "--increment", "1024", "t.wav"}, dir.path);
    EXPECT_EQ(ours.status, 0) << ours.err;
    EXPECT_EQ(ours.out, theirs.out);
    const run_result shown = run(dds(), {"show", "-o", "sheet.png", "TONEGAP", "TONEGAP"}, dir.path);
    EXPECT_EQ(shown.status, 0) << shown.err;
    EXPECT_EQ(shown.out, "sheet.png: 800x260\n");  // two tables side by side
    EXPECT_EQ(read_file(dir / "sheet.png").substr(1, 3), "PNG");
    // tabscope's own refusals and statuses come back as they are.
    const run_result missing = run(dds(), {"measure", "NOPE"}, dir.path);
    EXPECT_EQ(missing.status, 1);
    EXPECT_TRUE(contains(missing.err, "NOPE: No such file or directory")) << missing.err;
}

TEST(DdsDos, TheDosPlayerRecordsWhatTheHostPlayerDoes) {
    table_dir dir;
    const run_result dos = run(
        dds(), {"dos", "--seconds", "1", "--record", "dos.wav", "TABPLAY1.COM", "TONEGAP", "1024"}, dir.path);
    ASSERT_EQ(dos.status, 0) << dos.err;
    EXPECT_TRUE(
        contains(dos.err, "/TABPLAY1.COM on the emulated PC, at a 32768 Hz clock, for 32768 edges (1 s)"))
        << dos.err;
    const run_result host =
        run(dds(), {"play", "--seconds", "1", "--record", "host.wav", "TONEGAP", "1024"}, dir.path);
    ASSERT_EQ(host.status, 0) << host.err;
    EXPECT_EQ(read_wav(dir / "dos.wav").samples.size(), 32768u);
    EXPECT_EQ(read_file(dir / "dos.wav"), read_file(dir / "host.wav"));
    // A program that is neither here nor installed: said before anything is announced.
    const run_result none = run(dds(), {"dos", "NOSUCH.COM"}, dir.path);
    EXPECT_EQ(none.status, 1) << none.err;
    EXPECT_EQ(none.err.rfind("dds: NOSUCH.COM: No such file or directory (not here, nor among", 0), 0u)
        << none.err;
}

// dds dos runs the fine player's .COM files as the others: TABFINE2 on LPT2, its recording
// the host build's.
TEST(DdsDos, TheFinePlayersComRecordsWhatTheHostPlayerDoes) {
    table_dir dir;
    const run_result dos =
        run(dds(), {"dos", "--seconds", "1", "--record", "dos.wav", "TABFINE2.COM", "TONEGAP", "1000.37"},
            dir.path);
    ASSERT_EQ(dos.status, 0) << dos.err;
    const run_result host =
        run(dds(), {"play", "--lpt", "2", "--seconds", "1", "--record", "host.wav", "TONEGAP", "1000.37Hz"},
            dir.path);
    ASSERT_EQ(host.status, 0) << host.err;
    EXPECT_TRUE(contains(host.err, "TABFINE2 at increment 1000.3699951171875 (F 65560248)")) << host.err;
    EXPECT_EQ(read_wav(dir / "dos.wav").samples.size(), 32768u);
    EXPECT_EQ(read_file(dir / "dos.wav"), read_file(dir / "host.wav"));
}

bool in_ci() {
    const char *ci = getenv("CI");
    return ci && std::string(ci) == "true";
}

TEST(DdsDosbox, AGeneratorWritesItsTableHereAndAPlayerIsStopped) {
    if (access("/usr/bin/dosbox", X_OK)) {
        if (in_ci()) FAIL() << "dosbox is not installed, and CI=true: dds dosbox must be tested";
        GTEST_SKIP() << "*** dosbox is not installed: dds dosbox is NOT tested ***";
    }
    table_dir dir;
    temp_dir home;
    run_options opt;
    opt.env = {"HOME=" + home.path};
    const std::string host_table = read_file(dir / "TONEGAP");
    std::remove((dir / "TONEGAP").c_str());
    const run_result gen = run(dds(), {"dosbox", "tonegap.com"}, dir.path, opt);
    EXPECT_EQ(gen.status, 0) << gen.err;
    EXPECT_EQ(gen.out, "");
    EXPECT_EQ(read_file(dir / "TONEGAP"), host_table) << "the DOS generator's table, in the current folder";
    // The player waits for a clock DOSBox does not have; its message comes first.
    const run_result play =
        run(dds(), {"dosbox", "--timeout", "3", "TABPLAY1.COM", "TONEGAP", "1024"}, dir.path, opt);
    EXPECT_EQ(play.status, 124) << play.err;
    EXPECT_EQ(play.out, "Generator running (hit CTRL, ALT, or SHIFT to exit). . .\r\n");
    EXPECT_TRUE(contains(play.err,
                         "TABPLAY1.COM: did not end within 3 s and was stopped. DOSBox has no sample clock"))
        << play.err;
    // A status of the program's own comes back: the usage, status 1.
    const run_result usage = run(dds(), {"dosbox", "TABPLAY1.COM"}, dir.path, opt);
    EXPECT_EQ(usage.status, 1) << usage.err;
    EXPECT_TRUE(contains(usage.out, "Usage is:- TABPLAY1 <table> <frequency>")) << usage.out;
    // The fine player's own refusal, and its status.
    const run_result fine = run(dds(), {"dosbox", "TABFINE2.COM", "TONEGAP", "1e3"}, dir.path, opt);
    EXPECT_EQ(fine.status, 3) << fine.err;
    EXPECT_EQ(fine.out, "\r\nIncrement must be a decimal number 0..16768, such as 1000.37\r\n");
    struct stat st;
    EXPECT_NE(stat((home / ".dosbox").c_str(), &st), 0) << "DOSBox wrote into the user's home";
}

// A WAV's data size as its header says it (0xFFFFFFFF while it streams), and the samples after.
uint32_t header_data_size(const std::string &bytes) {
    if (bytes.size() < 44) return 0;
    return uint8_t(bytes[40]) | uint8_t(bytes[41]) << 8 | uint8_t(bytes[42]) << 16 |
           uint32_t(uint8_t(bytes[43])) << 24;
}

// "-" and /dev/stdout are dds's standard output: a WAV there that a pipe's reader takes, the
// player's own message on standard error; the same from dds dos.
TEST(DdsPlay, ARecordingOnStandardOutputIsAWavAlone) {
    table_dir dir;
    const std::vector<std::vector<std::string>> lines = {
        {"play", "--seconds", "1", "--record", "-", "TONEGAP", "1kHz"},
        {"play", "--seconds", "1", "--record", "/dev/stdout", "TONEGAP", "1kHz"},
        {"dos", "--seconds", "1", "--record", "-", "TABPLAY1.COM", "TONEGAP", "1kHz"},
    };
    const std::string table = read_file(dir / "TONEGAP");
    for (const auto &line : lines) {
        const run_result r = run(dds(), line, dir.path);
        SCOPED_TRACE(line[0] + " " + line[4]);
        ASSERT_EQ(r.status, 0) << r.err;
        ASSERT_GE(r.out.size(), 44u);
        EXPECT_EQ(r.out.substr(0, 4), "RIFF");
        EXPECT_EQ(r.out.substr(8, 4), "WAVE");
        const std::string samples = r.out.substr(44);
        ASSERT_EQ(samples.size(), 32768u) << "only the recording on standard output";
        for (size_t j = 0; j < samples.size(); j += 97) ASSERT_EQ(samples[j], table[j * 1000 % 32768]) << j;
        EXPECT_TRUE(contains(r.err, "Generator running")) << r.err;
        struct stat st;
        EXPECT_NE(stat((dir / "-").c_str(), &st), 0) << "a file named -";
    }
}

// Every output dds makes goes to standard output as "-": a picture, a table, a sweep's
// recording, that alone; never a file named "-".
TEST(DdsPlay, EveryOutputOnStandardOutputIsThatAlone) {
    table_dir dir;
    const struct {
        std::vector<std::string> line;
        std::string starts;  // what the output begins with
        size_t size;         // its size, when known
    } cases[] = {
        {{"show", "-o", "-", "TONEGAP"}, "\x89PNG", 0},
        {{"make", "-", "sin(x)"}, "\x80", 32768},
        {{"response", "-o", "-"}, "\x89PNG", 0},
        {{"sweep", "--over", "1", "--record", "-", "TONEGAP", "20", "100"}, "RIFF", 44 + 32768},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.line[0]);
        const run_result r = run(dds(), c.line, dir.path);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out.substr(0, c.starts.size()), c.starts);
        if (c.size) {
            EXPECT_EQ(r.out.size(), c.size);
        } else {
            ASSERT_GT(r.out.size(), 8u);
            EXPECT_EQ(r.out.substr(r.out.size() - 8, 4), "IEND") << "one PNG, alone";
        }
        struct stat st;
        EXPECT_NE(stat((dir / "-").c_str(), &st), 0) << "a file named -";
    }
}

// kill -9 of dds: the program it ran ends too (it would hold the test's pipes open for ever
// otherwise), and ends as a stop ends it: its recording's header exact.
TEST(DdsSignals, NothingOutlivesDdsKilled) {
    table_dir dir;
    for (const auto &line : std::vector<std::vector<std::string>>{
             {"play", "--record", "p.wav", "TONEGAP", "1kHz"},
             {"dos", "--record", "d.wav", "TABPLAY1.COM", "TONEGAP", "1kHz"}}) {
        run_options opt;
        opt.signals = {{SIGKILL, "Generator running", 300}};
        const run_result r = run(dds(), line, dir.path, opt);
        EXPECT_EQ(r.signals_sent, 1) << r.err;
        EXPECT_EQ(r.status, -1) << "dds ended by the signal";
        const std::string wav_name = line[2];
        std::string bytes;
        for (int tries = 0; tries < 100; tries++) {  // the program ends within a second of dds
            bytes = read_file(dir / wav_name);
            if (bytes.size() > 44 && header_data_size(bytes) == bytes.size() - 44) break;
            usleep(100000);
        }
        EXPECT_GT(bytes.size(), 44u) << wav_name;
        EXPECT_EQ(header_data_size(bytes), bytes.size() - 44)
            << wav_name << ": the header says what it holds";
        usleep(300000);
        EXPECT_EQ(read_file(dir / wav_name).size(), bytes.size()) << wav_name << ": still written";
    }
}

// TERM to dds dos reaches dosrun, which ends as on Ctrl-C: report written, header exact, status 0.
TEST(DdsSignals, TermEndsDosrunAsCtrlCDoes) {
    table_dir dir;
    run_options opt;
    opt.signals = {{SIGTERM, "Generator running", 300}};
    const run_result r =
        run(dds(), {"dos", "--record", "r.wav", "--report", "rep.txt", "TABPLAY1.COM", "TONEGAP", "1024"},
            dir.path, opt);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(contains(read_file(dir / "rep.txt"), "samples_written=")) << read_file(dir / "rep.txt");
    const std::string bytes = read_file(dir / "r.wav");
    EXPECT_EQ(header_data_size(bytes), bytes.size() - 44);
}

// dds dosbox ends DOSBox on TERM, INT or HUP, removes its scratch folder and ends 128 + N;
// killed outright, its watchdog does both.
TEST(DdsDosbox, SignalsEndDosboxAndRemoveItsFolder) {
    if (access("/usr/bin/dosbox", X_OK)) {
        if (in_ci()) FAIL() << "dosbox is not installed, and CI=true: dds dosbox must be tested";
        GTEST_SKIP() << "*** dosbox is not installed: dds dosbox is NOT tested ***";
    }
    table_dir dir;
    temp_dir scratch;
    for (int sig : {SIGTERM, SIGINT, SIGHUP, SIGKILL}) {
        SCOPED_TRACE(strsignal(sig));
        run_options opt;
        opt.env = {"TMPDIR=" + scratch.path, "HOME=" + scratch.path};
        opt.signals = {{sig, "", 2500}};
        const run_result r =
            run(dds(), {"dosbox", "--timeout", "60", "TABPLAY1.COM", "TONEGAP", "1024"}, dir.path, opt);
        EXPECT_EQ(r.status, sig == SIGKILL ? -1 : 128 + sig) << r.err;
        bool gone = false;
        for (int tries = 0; tries < 100 && !gone; tries++) {
            gone = std::filesystem::is_empty(scratch.path);
            if (!gone) usleep(100000);
        }
        EXPECT_TRUE(gone) << "DOSBox's scratch folder stayed";
    }
}

}  // namespace
