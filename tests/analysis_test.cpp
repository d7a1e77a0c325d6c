// tabscope's figures against the mathematics of known signals, its pictures, and its
// handling of bad input; and the path a user takes: generator, player, tabscope.
#include <dirent.h>
#include <gtest/gtest.h>
#include <math.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <complex>
#include <functional>
#include <set>

#include "analysis/input.h"
#include "analysis/measure.h"
#include "analysis/plot.h"
#include "analysis/report.h"
#include "tests/process.h"

namespace {

using namespace analysis;

constexpr size_t kTable = 32768;

// ---- signals made here, from their definitions

// An ideal N-bit converter's codes of a full-scale sine: the whole range 0 .. 2^N - 1,
// each value rounded to the nearest code.
waveform ideal_sine(int bits, double rate, size_t n, double cycles) {
    waveform s;
    s.kind = source::wav;
    s.name = "sine";
    s.rate_hz = static_cast<uint32_t>(rate);
    s.bits = bits;
    const double half = (pow(2.0, bits) - 1) / 2;
    for (size_t i = 0; i < n; i++) {
        const double code =
            round(half * (1 + sin(2 * M_PI * cycles * static_cast<double>(i) / static_cast<double>(n))));
        s.samples.push_back(static_cast<int16_t>(bits == 8 ? code : code - 32768));
    }
    return s;
}

waveform table_of(const std::function<double(double)> &v, const std::string &name = "table") {
    waveform s;
    s.kind = source::table;
    s.name = name;
    s.rate_hz = TABLE_RATE_HZ;
    for (size_t i = 0; i < kTable; i++)
        s.samples.push_back(static_cast<int16_t>(v(2 * M_PI * static_cast<double>(i) / kTable)));
    return s;
}

double db20(double amplitude_ratio) { return 20 * log10(amplitude_ratio); }

const harmonic &nth(const figures &f, int order) { return f.harmonics.at(static_cast<size_t>(order - 2)); }

// A figure's number; NaN when it has none (so any comparison with it fails).
double v(const figure &x) { return x.value ? *x.value : NAN; }

// ---- a converter's figures

struct sine_case {
    const char *name;
    int bits;
    double rate, cycles;
    size_t n;
    bool windowed;
};

void PrintTo(const sine_case &c, std::ostream *os) { *os << c.name; }

class IdealSine : public testing::TestWithParam<sine_case> {};

// Quantisation alone: SINAD = SNR = 6.02 N + 1.76 dB, so ENOB = N.
TEST_P(IdealSine, FiguresAreThoseOfQuantisation) {
    const sine_case &c = GetParam();
    const figures f = measure(ideal_sine(c.bits, c.rate, c.n, c.cycles));
    ASSERT_TRUE(f.ok) << f.error;
    ASSERT_TRUE(f.tone());
    EXPECT_EQ(f.windowed, c.windowed);
    const double theory = 6.02 * c.bits + 1.76;
    EXPECT_NEAR(v(f.sinad_db), theory, 0.5);
    EXPECT_NEAR(v(f.snr_db), theory, 0.5);
    EXPECT_NEAR(v(f.enob), c.bits, 0.1);
    EXPECT_NEAR(f.frequency_hz, c.cycles * c.rate / static_cast<double>(c.n), c.windowed ? 0.01 : 1e-9);
    const double full = pow(2.0, c.bits - 1);
    EXPECT_NEAR(f.level_dbfs, db20((full - 0.5) / full), 0.05);
    // The plain mean holds part of a cycle's mean, unless the record holds whole cycles.
    const double half = (pow(2.0, c.bits) - 1) / 2;
    EXPECT_NEAR(f.dc, c.bits == 8 ? 127.5 : -0.5, c.windowed ? half / (M_PI * c.cycles) : 0.01);
    EXPECT_LT(v(f.thd_db), -theory);  // the distortion is a small part of the noise
}

INSTANTIATE_TEST_SUITE_P(Figures, IdealSine,
                         testing::Values(sine_case{"bits8_coherent", 8, 32768, 1001, 32768, false},
                                         sine_case{"bits16_coherent", 16, 32768, 1001, 32768, false},
                                         sine_case{"bits8_48kHz_coherent", 8, 48000, 997, 48000, false},
                                         sine_case{"bits8_not_coherent", 8, 32768, 1000.37, 65536, true},
                                         sine_case{"bits16_not_coherent", 16, 44100, 4410.7, 44100, true}),
                         [](const auto &info) { return std::string(info.param.name); });

// A sine plus a harmonic of equal amplitude, as TONEPAIR and TONETRIO are made.
TEST(Figures, EqualHarmonicIsZeroDbc) {
    for (int k : {2, 3}) {
        SCOPED_TRACE("harmonic " + std::to_string(k));
        const figures f = measure(table_of([k](double a) { return 64 * sin(a) + 64 * sin(k * a) + 128; }));
        ASSERT_TRUE(f.ok && f.tone());
        EXPECT_DOUBLE_EQ(f.frequency_hz, 1);
        EXPECT_NEAR(v(nth(f, k).dbc), 0, 0.1);
        EXPECT_NEAR(v(f.thd_db), 0, 0.1);
        EXPECT_NEAR(v(f.sfdr_db), 0, 0.1);
        EXPECT_DOUBLE_EQ(f.sfdr_frequency_hz, k);
        EXPECT_NEAR(f.level_dbfs, db20(0.5), 0.05);  // 64 of a full scale of 128
    }
}

// Rectified sines of peak A: half-wave has DC A/pi, fundamental A/2 and even harmonics
// 2A / (pi (h^2 - 1)); full-wave is the same arch twice, so only those even harmonics.
TEST(Figures, RectifiedSines) {
    const double A = 255;
    const figures half = measure(table_of([A](double a) { return a < M_PI ? round(A * sin(a)) : 0; }));
    ASSERT_TRUE(half.ok && half.tone());
    EXPECT_DOUBLE_EQ(half.frequency_hz, 1);
    EXPECT_NEAR(half.dc, A / M_PI, 0.05);
    EXPECT_NEAR(half.level_dbfs, db20(A / 2 / 128), 0.05);
    EXPECT_NEAR(v(nth(half, 2).dbc), db20(4 / (3 * M_PI)), 0.1);  // -7.4 dBc
    EXPECT_NEAR(v(nth(half, 4).dbc), db20(4 / (15 * M_PI)), 0.1);
    for (int h : {3, 5, 7, 9}) EXPECT_LT(v(nth(half, h).dbc), -50) << "odd harmonic " << h;

    const figures full =
        measure(table_of([A](double a) { return round(A * fabs(sin(a < M_PI ? a : a - M_PI))); }));
    ASSERT_TRUE(full.ok && full.tone());
    EXPECT_DOUBLE_EQ(full.frequency_hz, 2);  // twice the table's frequency
    EXPECT_NEAR(full.dc, 2 * A / M_PI, 0.05);
    EXPECT_NEAR(v(nth(full, 2).dbc), db20((4 / (15 * M_PI)) / (4 / (3 * M_PI))), 0.1);  // -14 dBc
    // Nothing at odd multiples of the table's frequency: the noise floor per bin of an
    // 8-bit record is near -90 dBFS; these bins are empty.
    for (size_t k = 1; k < 40; k += 2) EXPECT_LT(full.spectrum_dbfs.at(k), -120) << "bin " << k;
}

TEST(Figures, DcAlone) {
    waveform s = ideal_sine(8, 32768, 4096, 0);
    std::fill(s.samples.begin(), s.samples.end(), 200);
    const figures f = measure(s);
    ASSERT_TRUE(f.ok);
    EXPECT_FALSE(f.tone());
    EXPECT_DOUBLE_EQ(f.dc, 200);
}

// Harmonics beyond half the rate show where they fold; some land on DC or the fundamental.
TEST(Figures, HarmonicsFoldAtHalfTheRate) {
    waveform s = ideal_sine(8, 32768, 32768, 10000);
    for (size_t i = 0; i < s.samples.size(); i++)
        s.samples[i] = static_cast<int16_t>(round(128 + 80 * sin(2 * M_PI * 10000 * i / 32768.0) +
                                                  8 * sin(2 * 2 * M_PI * 10000 * i / 32768.0)));
    figures f = measure(s);
    ASSERT_TRUE(f.ok && f.tone());
    EXPECT_DOUBLE_EQ(nth(f, 2).frequency_hz, 32768 - 20000);
    EXPECT_NEAR(v(nth(f, 2).dbc), db20(8.0 / 80), 0.1);
    EXPECT_DOUBLE_EQ(f.sfdr_frequency_hz, 12768);

    f = measure(ideal_sine(8, 32768, 32768, 8192));  // a quarter of the rate
    ASSERT_TRUE(f.ok && f.tone());
    EXPECT_EQ(nth(f, 3).falls_on, "the fundamental");
    EXPECT_EQ(nth(f, 4).falls_on, "DC");
    EXPECT_FALSE(nth(f, 4).measured);
}

TEST(Increment, IdealAndAliasedFrequency) {
    struct row {
        uint16_t k;
        double rate, ideal, output;
        bool aliases;
    };
    for (const row &r :
         {row{1024, 32768, 1024, 1024, false}, row{16384, 32768, 16384, 16384, false},
          row{16385, 32768, 16385, 16383, true}, row{16768, 32768, 16768, 16000, true},
          row{1000, 48000, 1464.84375, 1464.84375, false}, row{16768, 8000, 4093.75, 3906.25, true}}) {
        SCOPED_TRACE(std::to_string(r.k) + " at " + std::to_string(r.rate));
        const increment_info i = about_increment(r.k, r.rate);
        EXPECT_DOUBLE_EQ(i.ideal_hz, r.ideal);
        EXPECT_DOUBLE_EQ(i.output_hz, r.output);
        EXPECT_EQ(i.aliases, r.aliases);
    }
}

// ---- the faults found against an independent reference, a row each

// A record as the player makes it from a table at increment K: sample i is table[(K i) mod 32768].
waveform played(const waveform &table, unsigned k, size_t n) {
    waveform s = table;
    s.kind = source::wav;
    s.samples.clear();
    for (size_t i = 0; i < n; i++) s.samples.push_back(table.samples[(k * i) % kTable]);
    return s;
}

// Square-like, gated and two-tone tables: at an odd increment their harmonics past the 10th
// fold all about the fundamental, where no fit of ten harmonics can follow them.
waveform square_table() {
    return table_of([](double a) { return a < M_PI ? 255 : 0; }, "square");
}
waveform gapped_table() {  // a sine whose middle half is held at mid-scale, as TONEGAP
    return table_of(
        [](double a) { return a > M_PI / 2 && a < 3 * M_PI / 2 ? 128 : floor(128 + 127.5 * sin(a)); });
}
waveform pair_table() {  // as TONEPAIR: a sine and its second harmonic, each of half scale
    return table_of([](double a) { return round(64 * sin(a) + 64 * sin(2 * a) + 127.5); });
}
waveform
rising_table() {  // two cycles of a rising tone: its richest series at two cycles, yet it repeats once
    return table_of([](double a) { return round(128 + 127 * (a / (2 * M_PI)) * sin(2 * a)); });
}
waveform sine_table() {
    return table_of([](double a) { return floor(128 + 127.5 * sin(a)); });
}

// A record of whole periods is coherent, however many periods (one, one and a half) it holds
// and whatever its table: its figures are its table's, to 0.01 dB.
TEST(Coherent, WholePeriodsMeasureAsTheirTable) {
    struct row {
        const char *name;
        waveform table;
        unsigned k;
        size_t n;
        double fundamental_hz;
    };
    const row rows[] = {
        {"two tones, one period at 10923", pair_table(), 10923, kTable, 10923},
        {"square, one period at 10923", square_table(), 10923, kTable, 10923},
        {"square, one period at 16383", square_table(), 16383, kTable, 16383},
        {"gapped sine, one period at 7777", gapped_table(), 7777, kTable, 7777},
        {"gapped sine at 1: one cycle, the table itself", gapped_table(), 1, kTable, 1},
        {"rising tone, one period at 1001", rising_table(), 1001, kTable, 1001},
        {"sine at 16767, aliased", sine_table(), 16767, kTable, 32768 - 16767},
        {"sine at 1 for 49152 edges: 1.5 periods", sine_table(), 1, 49152, 1},
        {"square at 3 for 2 s", square_table(), 3, 2 * kTable, 3},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        const figures t = measure(r.table), f = measure(played(r.table, r.k, r.n));
        ASSERT_TRUE(f.ok && f.tone()) << describe_record(f);
        EXPECT_EQ(f.how, method::dft) << describe_record(f);
        EXPECT_FALSE(f.windowed);
        EXPECT_DOUBLE_EQ(f.frequency_hz, r.fundamental_hz);
        EXPECT_NEAR(f.level_dbfs, t.level_dbfs, 0.01);
        for (auto figure : {&figures::sinad_db, &figures::snr_db, &figures::thd_db, &figures::sfdr_db})
            EXPECT_NEAR(v(f.*figure), v(t.*figure), 0.01);
        for (int h = 2; h <= 10; h++)
            if (nth(t, h).measured && nth(f, h).measured) {
                EXPECT_EQ(nth(f, h).dbc.word, nth(t, h).dbc.word) << h;
                if (nth(t, h).dbc.value) {
                    EXPECT_NEAR(v(nth(f, h).dbc), v(nth(t, h).dbc), 0.01) << h;
                }
            }
    }
    // TONEPAIR's two equal tones: each half scale, and as much distortion as fundamental.
    const figures f = measure(played(pair_table(), 10923, kTable));
    EXPECT_NEAR(f.level_dbfs, db20(0.5), 0.01);
    EXPECT_NEAR(v(f.sinad_db), 0, 0.01);
    EXPECT_DOUBLE_EQ(nth(f, 2).frequency_hz, 10922);
}

// ---- against the DFT of the played sequence's whole period, worked out here

// The one-sided power spectrum of one whole period of what the player makes of table at
// increment k (sample j is table[j k mod 32768]), by a radix-2 transform in long double: bin b's
// power as a part of full scale squared (a full-scale sine's bin is 1/2), bin b at b x 32768 /
// period Hz for a record at 32768 Hz.
struct full_period {
    size_t period = 0;
    std::vector<long double> power;

    full_period(const waveform &table, unsigned k) {
        period = kTable;
        while (period > 1 && (k * (period / 2)) % kTable == 0) period /= 2;
        std::vector<std::complex<long double>> a(period);
        long double mean = 0;
        for (size_t j = 0; j < period; j++) mean += table.samples[(k * j) % kTable];
        mean /= period;
        for (size_t j = 0; j < period; j++) a[j] = table.samples[(k * j) % kTable] - mean;
        for (size_t i = 1, j = 0; i < period; i++) {  // bit reversal
            size_t bit = period >> 1;
            for (; j & bit; bit >>= 1) j ^= bit;
            j ^= bit;
            if (i < j) std::swap(a[i], a[j]);
        }
        for (size_t len = 2; len <= period; len <<= 1)
            for (size_t i = 0; i < period; i += len)
                for (size_t t = 0; t < len / 2; t++) {
                    const std::complex<long double> w = std::polar(1.0L, -2 * M_PIl * t / len);
                    const std::complex<long double> u = a[i + t], v = a[i + t + len / 2] * w;
                    a[i + t] = u + v, a[i + t + len / 2] = u - v;
                }
        for (size_t b = 0; b <= period / 2; b++) {
            const long double sides = b == 0 || 2 * b == period ? 1 : 2;
            power.push_back(sides * std::norm(a[b]) / (static_cast<long double>(period) * period) /
                            (128.0L * 128));
        }
    }
    double hz(size_t bin) const { return static_cast<double>(bin) * kTable / static_cast<double>(period); }
    size_t bin(double hz) const {
        return static_cast<size_t>(llround(hz * static_cast<double>(period) / kTable));
    }
    double level_dbfs(size_t b) const { return static_cast<double>(10 * log10l(power[b] * 2)); }
    // The fundamental's power over all the others', DC aside.
    double sinad_db(size_t fundamental) const {
        long double rest = 0;
        for (size_t b = 1; b < power.size(); b++)
            if (b != fundamental) rest += power[b];
        return static_cast<double>(10 * log10l(power[fundamental] / rest));
    }
    // The fundamental's power over the largest other component's, DC aside.
    double sfdr_db(size_t fundamental) const {
        long double spur = 0;
        for (size_t b = 1; b < power.size(); b++)
            if (b != fundamental) spur = std::max(spur, power[b]);
        return static_cast<double>(10 * log10l(power[fundamental] / spur));
    }
};

// Tables that the fit of a tone and ten harmonics cannot follow, played for one period: their
// strongest harmonic lands a bin from the fundamental (a gate of 0 and 255 in a sine), half of
// them is noise, a staircase rises in the middle, a full-wave arch (no first harmonic at all).
waveform gated_table() {  // as TONEGATE: the middle half of a sine a quarter at 0, a quarter at 255
    return table_of([](double a) {
        return a < M_PI / 2 || a >= 3 * M_PI / 2 ? floor(128 + 127.5 * sin(a)) : a < M_PI ? 0 : 255;
    });
}
waveform hissing_table() {  // as TONEHISS: the middle half of a sine noise
    waveform t = sine_table();
    uint32_t lcg = 7;
    for (size_t i = kTable / 4; i < 3 * kTable / 4; i++)
        t.samples[i] = (lcg = lcg * 1664525u + 1013904223u) >> 24;
    return t;
}
waveform staircase_table() {  // as TONERISE: the middle half of a sine a staircase from 0 to 255
    waveform t = sine_table();
    for (size_t i = kTable / 4; i < 3 * kTable / 4; i++)
        t.samples[i] = static_cast<int16_t>((i - kTable / 4) / 64);
    return t;
}
waveform twin_arch_table() {  // as TWINARCH: the same arch over both halves
    return table_of([](double a) { return floor(255 * sin(fmod(a, M_PI))); });
}
waveform one_arch_table() {  // as ONEARCH: one arch over the whole table
    return table_of([](double a) { return floor(255 * sin(a / 2)); });
}

// A record of whole periods is measured by the plain DFT of those periods whatever its table,
// though nothing in it repeats and the fit would be pulled off the whole cycles: the
// fundamental is a component's own bin, and every figure the whole period's. With --increment
// the fundamental is the increment's frequency wherever the table's first harmonic stands
// above the noise, and its lowest harmonic that does where the first has no power.
TEST(FullPeriod, WholePeriodsByTheirDftWhateverTheyHold) {
    struct row {
        const char *name;
        waveform table;
        unsigned k;
        double with_increment_hz;  // the fundamental --increment k gives
        size_t periods = 1;
    };
    const row rows[] = {
        {"a gate's 6th harmonic a bin from the fundamental, at 4681", gated_table(), 4681, 4681},
        {"half a table of noise, at 12345", hissing_table(), 12345, 12345},
        {"a staircase, its 2nd harmonic the richer series, at 12345", staircase_table(), 12345, 12345},
        {"an arch, the fit a few parts in 10^4 off whole cycles, at 4681", one_arch_table(), 4681, 4681},
        {"two arches: no first harmonic, at 4681", twin_arch_table(), 4681, 9362},
        {"a gate at 4682 (one period is 16384 samples)", gated_table(), 4682, 4682},
        // A fit of a few cycles with its harmonics follows a smooth table at a lower, wrong
        // frequency, leaving no more than rounding.
        {"two tones at 1: the table itself", pair_table(), 1, 1},
        {"two tones at 3: a fit at 1.5 cycles holds them as its 2nd and 4th", pair_table(), 3, 3},
        {"a square at 16256: one period of 256 samples", square_table(), 16256, 16256},
        // It repeats every 64 samples, where its 7th harmonic lands, 17 dB under its first
        // with the rest of the square's beside it: no tone at that repetition rate.
        {"a square at 4608 for three periods of 64 samples", square_table(), 4608, 4608, 3},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        const full_period ref(r.table, r.k);
        const waveform record = played(r.table, r.k, ref.period * r.periods);
        for (const bool given : {false, true}) {
            SCOPED_TRACE(given ? "with --increment" : "without --increment");
            const figures f = given ? measure(record, static_cast<uint16_t>(r.k)) : measure(record);
            ASSERT_TRUE(f.ok && f.tone()) << describe_record(f);
            EXPECT_EQ(f.how, method::dft) << describe_record(f);
            const size_t b = ref.bin(f.frequency_hz);
            EXPECT_DOUBLE_EQ(f.frequency_hz, ref.hz(b)) << "a bin of the period";
            ASSERT_GT(ref.power[b], 1e-12) << "a component's bin";
            if (given) {
                EXPECT_DOUBLE_EQ(f.frequency_hz, r.with_increment_hz);
                EXPECT_TRUE(f.increment_warning.empty()) << f.increment_warning;
            }
            EXPECT_NEAR(f.level_dbfs, ref.level_dbfs(b), 0.01);
            EXPECT_NEAR(v(f.sfdr_db), ref.sfdr_db(b), 0.01);
        }
    }
}

// Not whole periods, so measured by the fit: with --increment the fundamental is still the
// increment's frequency (to within the record's resolution) wherever the table's first
// harmonic stands above the noise, not the strongest series the spectrum shows.
TEST(FullPeriod, IncrementGivesTheFundamentalOnTheFitPath) {
    struct row {
        const char *name;
        waveform table;
        unsigned k;
        size_t n;
        double hz;
    };
    const row rows[] = {
        {"a staircase at 12345 for 9700 edges", staircase_table(), 12345, 9700, 12345},
        {"a gate at 3001 for 12345 edges", gated_table(), 3001, 12345, 3001},
        {"two arches at 1001 for 9700 edges: the 2nd harmonic", twin_arch_table(), 1001, 9700, 2002},
        // A record short enough for the plain spectrum's richest series to be fitted too: that
        // fit leaves less (its harmonics are the table's even ones), but is not the increment's.
        {"a staircase at 14851 for 31000 edges", staircase_table(), 14851, 31000, 14851},
        {"a staircase at 5221 for 31000 edges", staircase_table(), 5221, 31000, 5221},
        {"a staircase at 7603 for 20000 edges", staircase_table(), 7603, 20000, 7603},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        const figures f = measure(played(r.table, r.k, r.n), static_cast<uint16_t>(r.k));
        ASSERT_TRUE(f.ok && f.tone()) << describe_record(f);
        EXPECT_EQ(f.how, method::fit) << describe_record(f);
        EXPECT_NEAR(f.frequency_hz, r.hz, 0.5 * kTable / static_cast<double>(r.n));
        EXPECT_TRUE(f.increment_warning.empty()) << f.increment_warning;
    }
}

// A table played at k for n edges, not whole periods: measured by the fit, and checked against
// the DFT of the played sequence's whole period.
struct fit_row {
    const char *name;
    waveform table;
    unsigned k;
    size_t n;
};
template <typename Check>
void against_the_whole_period(const std::vector<fit_row> &rows, Check check) {
    for (const fit_row &r : rows) {
        SCOPED_TRACE(r.name);
        const full_period ref(r.table, r.k);
        const figures f = measure(played(r.table, r.k, r.n));
        ASSERT_TRUE(f.ok && f.tone()) << describe_record(f);
        EXPECT_EQ(f.how, method::fit) << describe_record(f);
        check(r, ref, f);
    }
}

// The largest spur of a record that is not whole periods is the largest component other than
// the fundamental, harmonic or not: within 0.5 dB of the whole period's. (A line within a bin
// of another, in a record too short to tell them, can move it more: these records tell theirs.)
TEST(FullPeriod, SpurIsTheLargestOtherComponent) {
    const waveform sine = sine_table();  // TABMAKE's "sin(x)*255/256": an ideal rounding converter's
    const waveform third = table_of([](double a) { return round(127.5 + 120 * sin(a) + 2 * sin(3 * a)); });
    const std::vector<fit_row> rows = {
        {"TABMAKE's sin(x)*255/256 at 1001 for 9700 edges", sine, 1001, 9700},
        {"the same at 3001 for 12345 edges", sine, 3001, 12345},
        {"the same at 15999 for 31000 edges", sine, 15999, 31000},
        {"a sine and a weak 3rd at 777 for 20000 edges", third, 777, 20000},
        // Longer than a period: the lines' fits through block sums search a grid of half a bin.
        {"the same at 617 for 36000 edges", sine, 617, 36000},
        {"the same at 13153 for 36000 edges", sine, 13153, 36000},
    };
    against_the_whole_period(rows, [](const fit_row &, const full_period &ref, const figures &f) {
        EXPECT_NEAR(v(f.sfdr_db), ref.sfdr_db(ref.bin(f.frequency_hz)), 0.5)
            << "spur at " << f.sfdr_frequency_hz;
    });
}

// A tone within a bin or two of half the rate, not whole periods: the fit's harmonics that
// fold to within a bin of it (its mirror image as near) are not told from it, so they neither
// take its power nor make a distortion the record does not hold.
TEST(FullPeriod, TonesNearHalfTheRateKeepTheirFigures) {
    const waveform sine = sine_table();
    const waveform third = table_of([](double a) { return round(127.5 + 126 * sin(a) + 1.26 * sin(3 * a)); });
    const std::vector<fit_row> rows = {
        {"a sine at 16385 for 9700 edges: a third of a bin from half the rate", sine, 16385, 9700},
        {"a sine at 16382 for 5000 edges", sine, 16382, 5000},
        {"a sine and a 3rd at 1% at 16385 for 40000 edges: 1.2 bins", third, 16385, 40000},
    };
    against_the_whole_period(rows, [](const fit_row &r, const full_period &ref, const figures &f) {
        const size_t b = ref.bin(std::min<double>(r.k, kTable - r.k));
        EXPECT_NEAR(f.frequency_hz, ref.hz(b), 0.5 * kTable / static_cast<double>(r.n));
        EXPECT_NEAR(f.level_dbfs, ref.level_dbfs(b), 0.05);
        EXPECT_NEAR(v(f.sinad_db), ref.sinad_db(b), 1);
        EXPECT_NEAR(v(f.sfdr_db), ref.sfdr_db(b), 1) << "spur at " << f.sfdr_frequency_hz;
    });
}

// Records that are not whole cycles, against what they were made of: the frequency within
// 1e-4 of a bin; the level to 0.01 dB; SINAD against the record's own error (what it differs
// from the tone it was made from), THD against the harmonic it was given; 0.5 dB at 1024
// samples and 4 cycles or more, 1.5 dB below.
TEST(NotCoherent, SineFitAgainstTheSignalMade) {
    struct row {
        const char *name;
        int bits;
        double rate, hz;
        size_t n;
        double second;  // the 2nd harmonic's amplitude against the fundamental's
        double phase = 0.3;
    };
    const row rows[] = {
        // A fit from a leaky bin must not take a weak tone whose 10th harmonic folds onto the
        // real one, nor a bump on the skirt of the window's lobe for a component of its own.
        {"200 samples at phase 0", 8, 32768, 3333.3333, 200, 0, 0},
        {"512 samples at 12000.5 Hz, half a bin off, phase 0", 8, 32768, 12000.5, 512, 0, 0},
        {"1000.37 Hz, its 2nd harmonic 9.5 dB stronger", 16, 32768, 1000.37, 32768, pow(10, 9.5 / 20)},
        {"200 samples", 8, 32768, 3333.3, 200, 0},
        {"100 samples", 8, 32768, 1000.37, 100, 0},
        {"128 samples", 8, 32768, 1000.37, 128, 0},
        {"256 samples", 8, 32768, 1000.37, 256, 0},
        {"512 samples", 8, 32768, 1000.37, 512, 0},
        {"1024 samples", 8, 32768, 1000.37, 1024, 0},
        {"5.5 cycles", 8, 32768, 5.5, 32768, 0},
        {"2.5 cycles", 8, 32768, 2.5, 32768, 0},
        {"1.5 cycles, no repetition", 8, 32768, 1.5, 32768, 0},
        {"16-bit at 44100 Hz", 16, 44100, 4410.7, 44100, 0.001},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        waveform s = ideal_sine(r.bits, r.rate, 0, 0);
        const double full = pow(2.0, r.bits - 1), a1 = (full - 1) / (1 + r.second), a2 = a1 * r.second;
        double error = 0;
        for (size_t i = 0; i < r.n; i++) {
            const double t = 2 * M_PI * r.hz * static_cast<double>(i) / r.rate;
            const double exact = (r.bits == 8 ? 127.5 : -0.5) + a1 * sin(t + r.phase) + a2 * sin(2 * t + 1.1);
            const double code = round(exact);
            error += (code - exact) * (code - exact);
            s.samples.push_back(static_cast<int16_t>(code));
        }
        const double sinad = db20(a1 / sqrt(2 * (error / static_cast<double>(r.n) + a2 * a2 / 2)));
        const figures f = measure(s);
        ASSERT_TRUE(f.ok && f.tone()) << describe_record(f);
        EXPECT_EQ(f.how, method::fit);
        const double bin = r.rate / static_cast<double>(r.n), cycles = r.hz / bin;
        const double within = r.n >= 1024 && cycles >= 4 ? 0.5 : 1.5;
        EXPECT_NEAR(f.frequency_hz, r.hz, (r.n >= 1024 ? 1e-4 : 1e-3) * bin);
        EXPECT_NEAR(f.level_dbfs, db20(a1 / full), r.n >= 1024 ? 0.01 : 0.05);
        EXPECT_NEAR(v(f.sinad_db), sinad, within);
        if (r.second > 0) {
            EXPECT_NEAR(v(f.thd_db), db20(r.second), within);  // a harmonic fit, not a lobe of noise
        } else {
            EXPECT_NEAR(v(f.snr_db), sinad, within);  // no harmonics: SNR is SINAD
        }
        if (r.second > 0) {
            EXPECT_NEAR(v(nth(f, 2).dbc), db20(r.second), r.second >= 1 ? 0.01 : within);
        }
        EXPECT_NEAR(f.cycles, cycles, 1e-3);
    }
}

// The same tone a hair off whole cycles is not taken whole: its frequency is the fit's.
TEST(NotCoherent, NearlyWholeCyclesAreNotRounded) {
    for (double off : {0.001, 0.01, 0.09}) {
        SCOPED_TRACE(off);
        const figures f = measure(ideal_sine(8, 32768, 32768, 1001 + off));
        ASSERT_TRUE(f.tone());
        EXPECT_EQ(f.how, method::fit);
        EXPECT_NEAR(f.frequency_hz, 1001 + off, 1e-4);
        EXPECT_NEAR(v(f.sinad_db), 49.9, 0.5);
    }
    waveform square = ideal_sine(8, 32768, 32768, 0);
    for (size_t i = 0; i < square.samples.size(); i++)
        square.samples[i] = sin(2 * M_PI * 1001.01 * static_cast<double>(i) / 32768 + 0.2) > 0 ? 228 : 28;
    const figures f = measure(square);
    EXPECT_EQ(f.how, method::fit);
    EXPECT_NEAR(f.frequency_hz, 1001.01, 1e-3);
}

// Nothing stands above the noise: white noise, dithered silence, one code in one sample.
TEST(Content, NoiseIsNoTone) {
    struct row {
        const char *name;
        std::function<double(size_t)> code;
    };
    srand48(17);
    const row rows[] = {
        {"white noise",
         [](size_t) { return round(128 + 20 * sqrt(-2 * log(drand48())) * cos(2 * M_PI * drand48())); }},
        {"dithered silence", [](size_t) { return round(128 + drand48() - drand48()); }},
        {"one code in one sample", [](size_t i) { return i == 12345 ? 129.0 : 128.0; }},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        waveform s = ideal_sine(8, 32768, 0, 0);
        double sum = 0, squares = 0;
        for (size_t i = 0; i < kTable; i++) {
            s.samples.push_back(static_cast<int16_t>(r.code(i)));
            sum += s.samples.back();
        }
        const double mean = sum / kTable;
        for (int16_t x : s.samples) squares += (x - mean) * (x - mean);
        const figures f = measure(s);
        ASSERT_TRUE(f.ok);
        EXPECT_EQ(f.what, content::noise);
        EXPECT_FALSE(f.tone());
        EXPECT_NEAR(f.rms, sqrt(squares / kTable), 1e-9);
        EXPECT_NEAR(f.rms_dbfs, db20(f.rms * M_SQRT2 / 128), 1e-9);
        EXPECT_DOUBLE_EQ(f.dc, mean);
    }
    // A tone 13.7 dB above a bin of white noise (the threshold at 32768 samples) is a tone.
    waveform s = ideal_sine(16, 32768, 0, 0);
    srand48(3);
    const double sigma = 3000, amplitude = sigma * sqrt(2 * 2 * 30.0 / kTable);  // 30 times a bin's noise
    for (size_t i = 0; i < kTable; i++)
        s.samples.push_back(
            static_cast<int16_t>(round(amplitude * sin(2 * M_PI * 1000.37 * static_cast<double>(i) / kTable) +
                                       sigma * sqrt(-2 * log(drand48())) * cos(2 * M_PI * drand48()))));
    EXPECT_TRUE(measure(s).tone());
}

// A figure with no finite value is absent, with what stands for it: never 300 or -300.
TEST(Figures, NoFiniteValueIsAbsent) {
    const waveform cosine = table_of([](double a) { return round(128 + 127 * cos(a)); });
    for (unsigned k : {8192u, 16384u}) {
        SCOPED_TRACE(k);
        const waveform s = played(cosine, k, kTable);  // a cosine sampled exactly: no error
        const figures f = measure(s);
        ASSERT_TRUE(f.tone());
        EXPECT_DOUBLE_EQ(f.frequency_hz, k);
        EXPECT_FALSE(f.sinad_db.value);
        EXPECT_EQ(f.sinad_db.word, "no error");
        EXPECT_FALSE(f.enob.value);
        EXPECT_FALSE(f.sfdr_db.value);
        EXPECT_EQ(f.sfdr_db.word, "none");
        const std::string text = text_report(s, f), json = json_report(s, f);
        EXPECT_NE(text.find("SINAD        no error"), std::string::npos) << text;
        EXPECT_NE(text.find("SFDR         none"), std::string::npos) << text;
        EXPECT_EQ(text.find("300"), std::string::npos) << text;
        EXPECT_NE(json.find("\"sinad_db\": null"), std::string::npos);
        EXPECT_NE(json.find("\"sinad_db\": \"the record holds no noise or distortion\""), std::string::npos)
            << json;
        EXPECT_EQ(json.find("300"), std::string::npos);
    }
    // The level of a tone at half the rate is its amplitude: 0/255 alternating is 127.5 codes.
    waveform alternating = ideal_sine(8, 32768, 0, 0);
    for (size_t i = 0; i < 4096; i++) alternating.samples.push_back(i % 2 ? 255 : 0);
    const figures f = measure(alternating);
    EXPECT_DOUBLE_EQ(f.frequency_hz, 16384);
    EXPECT_NEAR(f.level_dbfs, db20(127.5 / 128), 1e-9);
    // A harmonic with no power reads "none", not a number of dBc.
    const figures square = measure(square_table());
    EXPECT_FALSE(nth(square, 2).dbc.value);
    EXPECT_EQ(nth(square, 2).dbc.word, "none");
}

// A 16-bit recording of exactly 1000 cycles, dithered (as sox makes it), is whole cycles: its
// figures are a direct DFT's of its fundamental's bin (by one sum) and of the rest (Parseval).
TEST(Coherent, SixteenBitWholeCyclesByTheFit) {
    waveform s = ideal_sine(16, 32768, 0, 0);
    srand48(5);
    for (size_t i = 0; i < kTable; i++)
        s.samples.push_back(static_cast<int16_t>(
            round(32000 * sin(2 * M_PI * 1000 * static_cast<double>(i) / kTable) + drand48() - drand48())));
    double mean = 0, total = 0, re = 0, im = 0;
    for (int16_t x : s.samples) mean += x;
    mean /= kTable;
    for (size_t i = 0; i < kTable; i++) {
        const double x = s.samples[i] - mean;
        total += x * x / kTable;
        re += x * cos(2 * M_PI * 1000 * static_cast<double>(i) / kTable);
        im += x * sin(2 * M_PI * 1000 * static_cast<double>(i) / kTable);
    }
    const double p1 = 2 * (re * re + im * im) / (static_cast<double>(kTable) * kTable);
    const figures f = measure(s);
    ASSERT_TRUE(f.tone());
    EXPECT_EQ(f.how, method::dft);
    EXPECT_EQ(describe_record(f),
              "32768 samples, 1000 whole cycles of the fundamental: plain DFT, no window");
    EXPECT_DOUBLE_EQ(f.frequency_hz, 1000);
    EXPECT_NEAR(v(f.sinad_db), 10 * log10(p1 / (total - p1)), 0.001);
    EXPECT_NEAR(f.level_dbfs, 10 * log10(p1 * 2 / (32768.0 * 32768)), 0.001);
}

// ---- WAV files written here

void put16(std::string &s, uint32_t v) {
    s += static_cast<char>(v & 0xFF);
    s += static_cast<char>(v >> 8 & 0xFF);
}
void put32(std::string &s, uint32_t v) {
    put16(s, v & 0xFFFF);
    put16(s, v >> 16);
}

struct wav_fields {
    uint16_t tag = 1, channels = 1;
    uint32_t rate = 32768;
    uint16_t bits = 8;
};

std::string wav_file(const std::string &data, const wav_fields &w = {}) {
    std::string s = "RIFF";
    put32(s, static_cast<uint32_t>(36 + data.size()));
    s += "WAVEfmt ";
    put32(s, 16);
    put16(s, w.tag);
    put16(s, w.channels);
    put32(s, w.rate);
    put32(s, w.rate * w.channels * w.bits / 8);
    put16(s, w.channels * w.bits / 8);
    put16(s, w.bits);
    s += "data";
    put32(s, static_cast<uint32_t>(data.size()));
    return s + data;
}

std::string sine_bytes(size_t n, double cycles) {
    std::string d;
    for (size_t i = 0; i < n; i++)
        d += static_cast<char>(round(127.5 + 127.5 * sin(2 * M_PI * cycles * i / n)));
    return d;
}

// Every cut of a header is refused with a reason; a cut in the data is read and said.
TEST(Input, EveryCutOfAWavFile) {
    const std::string whole = wav_file(sine_bytes(100, 3));
    temp_dir dir;
    for (size_t len = 0; len < whole.size(); len++) {
        SCOPED_TRACE("first " + std::to_string(len) + " bytes");
        write_file(dir / "cut.wav", whole.substr(0, len));
        const read_result r = read_input(dir / "cut.wav", MEASURED_SPAN);
        if (len <= 44) {
            EXPECT_FALSE(r.ok);
            EXPECT_FALSE(r.error.empty());
        } else {
            ASSERT_TRUE(r.ok) << r.error;
            EXPECT_EQ(r.sig.samples.size(), len - 44);
            EXPECT_EQ(r.sig.notes.size(), 1u);
        }
    }
}

// A chunk of odd length whose writer left out the pad byte: the next chunk is where its ID is.
TEST(Input, OddChunkWithoutItsPadByte) {
    std::string s = "RIFF";
    put32(s, 0);
    s += "WAVELIST";
    put32(s, 5);
    s += "abcde";  // no pad byte
    const std::string plain = wav_file(sine_bytes(100, 3));
    s += plain.substr(12);  // fmt and data
    temp_dir dir;
    write_file(dir / "list.wav", s);
    const read_result r = read_input(dir / "list.wav", MEASURED_SPAN);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.sig.samples.size(), 100u);
}

TEST(Input, SixteenBitAndExtensibleAndOddChunks) {
    temp_dir dir;
    std::string d16;
    for (int v : {0, 1, -1, 32767, -32768}) put16(d16, static_cast<uint16_t>(v));
    write_file(dir / "a.wav", wav_file(d16, {1, 1, 44100, 16}));
    read_result r = read_input(dir / "a.wav", MEASURED_SPAN);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.sig.rate_hz, 44100u);
    EXPECT_EQ(r.sig.samples, (std::vector<int16_t>{0, 1, -1, 32767, -32768}));

    // A LIST chunk of odd length (padded) before fmt, and a WAVE_FORMAT_EXTENSIBLE PCM fmt.
    std::string s = "RIFF";
    put32(s, 0);
    s += "WAVELIST";
    put32(s, 3);
    s += std::string("abc") + '\0';
    s += "fmt ";
    put32(s, 40);
    put16(s, 0xFFFE);
    put16(s, 1);
    put32(s, 8000);
    put32(s, 8000);
    put16(s, 1);
    put16(s, 8);
    put16(s, 22);
    put16(s, 8);
    put32(s, 4);
    put16(s, 1);  // the subformat GUID: PCM
    s += std::string("\x00\x00\x00\x00\x10\x00\x80\x00\x00\xAA\x00\x38\x9B\x71", 14);
    s += "data";
    put32(s, 3);
    s += "\x01\x02\x03";
    write_file(dir / "b", s);  // known as WAV by its header, whatever its name
    r = read_input(dir / "b", MEASURED_SPAN);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.sig.kind, source::wav);
    EXPECT_EQ(r.sig.rate_hz, 8000u);
    EXPECT_EQ(r.sig.samples, (std::vector<int16_t>{1, 2, 3}));
}

// ---- what is handed to gnuplot

TEST(Pictures, DataHandedToThePlotter) {
    const waveform t = table_of([](double a) { return 128 + 127 * sin(a); }, "SINE");
    const picture one = draw_tables({t}, TABLE_WIDTH, TABLE_HEIGHT);
    const series *s = one.find("t0");
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(s->points.size(), kTable);
    for (size_t i : {size_t{0}, size_t{8192}, size_t{16384}, size_t{24576}, size_t{32767}})
        EXPECT_EQ(s->points[i], std::make_pair(static_cast<double>(i), static_cast<double>(t.samples[i])));
    const std::string script = gnuplot_script(one, "x.png");
    EXPECT_NE(script.find("set terminal pngcairo size 900,500"), std::string::npos);
    EXPECT_NE(script.find("$t0 << EOD\n0 128\n1 128\n"), std::string::npos);
    EXPECT_NE(script.find("set ytics (0, 64, 128, 192, 255)"), std::string::npos);

    int w, h;
    contact_sheet_size(11, w, h);
    const picture sheet = draw_tables(std::vector<waveform>(11, t), w, h);
    EXPECT_NE(sheet.find("t10"), nullptr);
    EXPECT_NE(sheet.commands.find("set multiplot layout 3,4"), std::string::npos);

    // A recording: 1000 Hz at 32000 Hz, a tenth-size third harmonic.
    waveform r = ideal_sine(8, 32000, 32000, 1000);
    for (size_t i = 0; i < r.samples.size(); i++)
        r.samples[i] = static_cast<int16_t>(
            round(128 + 100 * sin(2 * M_PI * i / 32.0) + 10 * sin(3 * 2 * M_PI * i / 32.0)));
    const figures f = measure(r);
    const picture rec = draw_recording(r, measure(r, 1024), 0, RECORDING_WIDTH, RECORDING_HEIGHT);
    const series *scope = rec.find("scope"), *spectrum = rec.find("spectrum"),
                 *fund = rec.find("fundamental"), *spur = rec.find("spur");
    ASSERT_TRUE(scope && spectrum && fund && spur);
    ASSERT_EQ(scope->points.size(), 4u * 32);  // four cycles
    EXPECT_EQ(scope->points[5], std::make_pair(5 * 1000.0 / 32000, static_cast<double>(r.samples[5])));
    EXPECT_DOUBLE_EQ(fund->points.at(0).first, 1000);
    EXPECT_NEAR(fund->points.at(0).second, db20(100.0 / 128), 0.05);
    EXPECT_DOUBLE_EQ(spur->points.at(0).first, 3000);
    EXPECT_NEAR(spur->points.at(0).second, db20(10.0 / 128), 0.05);
    const auto top = std::max_element(spectrum->points.begin(), spectrum->points.end(),
                                      [](const auto &a, const auto &b) { return a.second < b.second; });
    EXPECT_DOUBLE_EQ(top->first, 1000);
    EXPECT_DOUBLE_EQ(spectrum->points.back().first, 16000);  // up to half the rate
    EXPECT_NE(rec.commands.find("increment 1024"), std::string::npos);
    // One style: a line trace above a floor set by the data, the RBW in the key, the key above
    // the plot, clear of the marks.
    EXPECT_NE(rec.commands.find("plot $spectrum using 1:2 with lines"), std::string::npos) << rec.commands;
    EXPECT_EQ(rec.commands.find("vectors"), std::string::npos);
    EXPECT_NE(rec.commands.find("RBW 7.813 Hz (no window)"), std::string::npos)
        << rec.commands;  // 4096 of 32000 Hz
    EXPECT_NE(rec.commands.find("set key tmargin"), std::string::npos);
    const double floor = spectrum_floor(f.spectrum_dbfs);
    for (const auto &point : spectrum->points) EXPECT_GE(point.second, floor);
}

// The floor lies 10 dB under the lowest 1% of the bins that hold anything, to a multiple of 10.
TEST(Pictures, FloorFromTheData) {
    std::vector<float> bins(1000, -95.5f);
    bins[0] = -INFINITY;                                     // DC, emptied
    for (size_t k = 1; k < 6; k++) bins[k] = -130;           // under 1%
    for (size_t k = 500; k < 600; k++) bins[k] = -INFINITY;  // empty bins do not count
    bins[10] = -400;  // the transform's rounding: more than 200 dB under the strongest
    bins[20] = 0;
    EXPECT_DOUBLE_EQ(spectrum_floor(bins), -110);
    EXPECT_DOUBLE_EQ(spectrum_floor(std::vector<float>(10, -INFINITY)), -120);
}

// --images N: the DAC's output to N times the clock, every component again about each
// multiple of it, all under the zero-order hold's sin(x)/x.
TEST(Pictures, ImagesUnderTheHoldsEnvelope) {
    const waveform r = ideal_sine(8, 32000, 32000, 1000);
    const figures f = measure(r);
    const picture p = draw_recording(r, f, 3, RECORDING_WIDTH, RECORDING_HEIGHT);
    const series *spectrum = p.find("spectrum"), *hold = p.find("hold"), *fund = p.find("fundamental");
    ASSERT_TRUE(spectrum && hold && fund);
    auto hold_db = [](double hz) { return 20 * log10(fabs(sin(M_PI * hz / 32000) / (M_PI * hz / 32000))); };
    auto level_at = [&](double hz) {
        for (const auto &[x, y] : spectrum->points)
            if (fabs(x - hz) < 0.5) return y;
        return -1000.0;
    };
    EXPECT_NEAR(spectrum->points.back().first, 3 * 32000, 10 * f.bin_hz);
    for (double image : {1000.0, 31000.0, 33000.0, 63000.0, 65000.0, 95000.0})
        EXPECT_NEAR(level_at(image), f.level_dbfs + hold_db(image), 1e-6) << image;
    EXPECT_NEAR(fund->points.at(0).second, f.level_dbfs + hold_db(1000), 1e-9);
    EXPECT_DOUBLE_EQ(hold->points.front().second, 0);
    EXPECT_NE(p.commands.find("zero-order hold"), std::string::npos);
    EXPECT_NE(p.commands.find("set xrange [0:96000]"), std::string::npos);
}

TEST(Pictures, QuotedTextStaysText) { EXPECT_EQ(gnuplot_quote("it's\n`x`"), "'it''s?`x`'"); }

// ---- the tool as a user runs it

bool in_ci() { return getenv("CI") != nullptr; }

bool have_gnuplot() { return run("/bin/sh", {"-c", "command -v gnuplot"}, "/").status == 0; }

#define REQUIRE_GNUPLOT()                                                                              \
    do {                                                                                               \
        if (!have_gnuplot()) {                                                                         \
            if (in_ci()) FAIL() << "gnuplot is not installed, and CI is set: pictures must be tested"; \
            GTEST_SKIP() << "*** gnuplot is not installed: the pictures are NOT tested ***";           \
        }                                                                                              \
    } while (0)

const std::string kTool = host_program("tabscope");

// Width and height from a PNG's IHDR chunk, or 0 x 0 when it is not a PNG.
std::pair<uint32_t, uint32_t> png_size(const std::string &png) {
    if (png.size() < 24 || png.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0 || png.compare(12, 4, "IHDR") != 0)
        return {0, 0};
    auto be32 = [&](size_t at) {
        uint32_t v = 0;
        for (size_t i = 0; i < 4; i++) v = v << 8 | static_cast<uint8_t>(png[at + i]);
        return v;
    };
    return {be32(16), be32(20)};
}

double json_value(const std::string &json, const std::string &key) {
    const std::string k = "\"" + key + "\": ";
    const size_t at = json.find(k);
    if (at == std::string::npos) {
        ADD_FAILURE() << "no " << key << " in " << json;
        return NAN;
    }
    return strtod(json.c_str() + at + k.size(), nullptr);
}

std::vector<double> json_array(const std::string &json, const std::string &key) {
    const std::string k = "\"" + key + "\": [";
    size_t at = json.find(k);
    std::vector<double> v;
    if (at == std::string::npos) return v;
    const char *p = json.c_str() + at + k.size();
    while (*p && *p != ']') {
        char *end;
        const double x = strtod(p, &end);
        if (end == p) {
            if (strncmp(p, "null", 4) != 0) break;
            v.push_back(NAN);
            end = const_cast<char *>(p) + 4;
        } else {
            v.push_back(x);
        }
        p = end;
        while (*p == ',' || *p == ' ') p++;
    }
    return v;
}

std::string write_sine_table(const temp_dir &dir, const std::string &name) {
    std::string t;
    for (size_t i = 0; i < kTable; i++)
        t += static_cast<char>(round(127.5 + 127.5 * sin(2 * M_PI * i / kTable)));
    write_file(dir / name, t);
    return name;
}

run_result play(const temp_dir &dir, const std::string &table, int increment, const std::string &wav,
                long edges = 32768) {
    run_options opt;
    opt.env = {"DDS_KEY=ctrl", "DDS_KEY_AFTER=" + std::to_string(edges), "DDS_RECORD=" + wav};
    return run(host_program("TABPLAY1"), {table, std::to_string(increment)}, dir.path, opt);
}

// Above half the table the output aliases: 16768 comes out at 16000 Hz.
TEST(Tool, PlayerAtTheHighestIncrement) {
    temp_dir dir;
    ASSERT_EQ(play(dir, write_sine_table(dir, "SINE"), 16768, "fast.wav").status, 0);
    const run_result m = run(kTool, {"measure", "--json", "fast.wav"}, dir.path);
    ASSERT_EQ(m.status, 0) << m.err;
    EXPECT_DOUBLE_EQ(json_value(m.out, "frequency_hz"), 16000);
    EXPECT_NEAR(json_value(m.out, "sinad_db"), 49.9, 1.5);  // 256 codes of one table, 8-bit
    EXPECT_DOUBLE_EQ(json_value(m.out, "samples"), 32768);

    const run_result k = run(kTool, {"measure", "--increment", "16768", "fast.wav"}, dir.path);
    ASSERT_EQ(k.status, 0) << k.err;
    EXPECT_NE(
        k.out.find("increment    16768: 16768.000 Hz, above half the clock rate (16384.000 Hz): it comes out "
                   "at 16000.000 Hz"),
        std::string::npos)
        << k.out;
    EXPECT_NE(k.out.find("fundamental  16000.000 Hz"), std::string::npos) << k.out;
}

// The generators' own tables through the simulated PC, measured from the recording.
TEST(Tool, GeneratorsEndToEnd) {
    struct row {
        const char *name;
        double fundamental_hz;
        int harmonic;  // 0: none checked
        double dbc;
    };
    const double K = 256;  // 128 samples a cycle: the harmonics checked come out clean
    const row rows[] = {
        {"TONEHISS", K, 0, 0},
        {"TONEPAIR", K, 2, 0},
        {"TONETRIO", K, 3, 0},
        {"TONEGATE", K, 0, 0},
        {"GATETONE", K, 0, 0},
        {"LEADGATE", K, 0, 0},
        {"TONEFALL", K, 0, 0},
        {"TONERISE", K, 0, 0},
        {"TONEGAP", K, 0, 0},
        {"ONEARCH", K, 2, db20(4 / (3 * M_PI))},
        {"TWINARCH", 2 * K, 2, db20(1.0 / 5)},
    };
    temp_dir dir;
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        ASSERT_EQ(run(host_program(r.name), {}, dir.path).status, 0);
        const std::string wav = std::string(r.name) + ".wav";
        ASSERT_EQ(play(dir, r.name, static_cast<int>(K), wav).status, 0);
        const run_result m = run(kTool, {"measure", "--json", "--increment", "256", wav}, dir.path);
        ASSERT_EQ(m.status, 0) << m.err;
        EXPECT_DOUBLE_EQ(json_value(m.out, "frequency_hz"), r.fundamental_hz) << m.out;
        EXPECT_DOUBLE_EQ(json_value(m.out, "ideal_frequency_hz"), K);
        EXPECT_DOUBLE_EQ(json_value(m.out, "sample_rate_hz"), 32768);
        const std::vector<double> h = json_array(m.out, "harmonics_dbc");
        ASSERT_EQ(h.size(), 9u) << m.out;
        if (r.harmonic) {
            EXPECT_NEAR(h[r.harmonic - 2], r.dbc, 0.1) << m.out;
        }
        EXPECT_NEAR(json_value(m.out, "enob"), (json_value(m.out, "sinad_db") - 1.76) / 6.02, 1e-6);
    }
}

TEST(Tool, PicturesArePngsOfTheirSize) {
    REQUIRE_GNUPLOT();
    temp_dir dir;
    const char *names[] = {"TONEHISS", "TONEPAIR", "TONETRIO", "TONEGATE", "GATETONE", "LEADGATE",
                           "TONEFALL", "TONERISE", "TONEGAP",  "ONEARCH",  "TWINARCH"};
    std::vector<std::string> sheet = {"show", "-o", "tables.png"};
    for (const char *n : names) {
        ASSERT_EQ(run(host_program(n), {}, dir.path).status, 0);
        sheet.push_back(n);
    }
    ASSERT_EQ(play(dir, "TONEGAP", 1024, "TONEGAP-1024.wav").status, 0);
    write_sine_table(dir, "it's a table");
    struct row {
        std::vector<std::string> args;
        const char *picture;
        uint32_t width, height;
    };
    const row rows[] = {
        {{"show", "TONEGAP"}, "TONEGAP.png", 900, 500},
        {{"show", "TONEGAP-1024.wav"}, "TONEGAP-1024.png", 1100, 900},
        {{"show", "--increment", "1024", "-o", "scope.png", "TONEGAP-1024.wav"}, "scope.png", 1100, 900},
        {sheet, "tables.png", 1600, 780},
        {{"show", "it's a table"}, "it's a table.png", 900, 500},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.picture);
        const run_result s = run(kTool, r.args, dir.path);
        ASSERT_EQ(s.status, 0) << s.err;
        EXPECT_EQ(png_size(read_file(dir / r.picture)), std::make_pair(r.width, r.height));
    }
}

// A table of another length is taken as the player takes it, and the tool says so.
TEST(Tool, TableOfAnotherLengthSaysSo) {
    temp_dir dir;
    write_file(dir / "short", std::string(1000, '\x80'));
    write_file(dir / "long", std::string(40000, '\x80'));
    for (const char *name : {"short", "long"}) {
        const run_result m = run(kTool, {"measure", name}, dir.path);
        EXPECT_EQ(m.status, 0) << m.err;
        EXPECT_NE(
            m.err.find(name == std::string("short") ? "the missing samples are 0" : "only its first 32768"),
            std::string::npos)
            << m.err;
    }
}

// With nothing but DC there is no fundamental: the figures are null, the keys are there.
TEST(Tool, JsonOfDcAlone) {
    temp_dir dir;
    write_file(dir / "flat", std::string(kTable, '\x80'));
    const run_result m = run(kTool, {"measure", "--json", "flat"}, dir.path);
    ASSERT_EQ(m.status, 0) << m.err;
    for (const char *key :
         {"\"tone\": false", "\"dc\": 128,", "\"frequency_hz\": null", "\"sinad_db\": null",
          "\"sfdr_frequency_hz\": null", "\"enob\": null", "\"harmonics_dbc\": [null, null"})
        EXPECT_NE(m.out.find(key), std::string::npos) << key << " in " << m.out;
    EXPECT_EQ(m.out.back(), '\n');
    EXPECT_EQ(m.out.front(), '{');
    EXPECT_EQ(std::count(m.out.begin(), m.out.end(), '\n'), 1);
}

// --increment says what the fundamental should be; a record that disagrees is measured as it
// is, with a warning on standard error and in the JSON.
TEST(Tool, IncrementCheckedAgainstTheRecord) {
    temp_dir dir;
    write_file(dir / "k1000.wav", wav_file(sine_bytes(32768, 1000)));
    struct row {
        const char *increment;
        const char *warning;  // "" when none
        double harmonic;
    };
    for (const row &r :
         {row{"2000", "--increment 2000 makes 2000.000 Hz, but the record's fundamental is 1000.000 Hz", 0},
          row{"1000", "", 1}, row{"500", "", 2},
          row{"0", "--increment 0 holds the output at one sample", 0}}) {
        SCOPED_TRACE(r.increment);
        const run_result m =
            run(kTool, {"measure", "--json", "--increment", r.increment, "k1000.wav"}, dir.path);
        ASSERT_EQ(m.status, 0) << m.err;
        EXPECT_DOUBLE_EQ(json_value(m.out, "frequency_hz"), 1000);
        EXPECT_DOUBLE_EQ(json_value(m.out, "increment_harmonic"), r.harmonic);
        if (*r.warning) {
            EXPECT_NE(m.err.find(r.warning), std::string::npos) << m.err;
            EXPECT_NE(m.out.find(std::string("\"warnings\": [\"") + r.warning), std::string::npos) << m.out;
        } else {
            EXPECT_EQ(m.err, "");
            EXPECT_NE(m.out.find("\"warnings\": []"), std::string::npos);
        }
    }
}

// One reader of numbers: leading zeros are digits like any other; the range is the option's.
TEST(Tool, NumbersOnTheCommandLine) {
    temp_dir dir;
    write_file(dir / "rec.wav", wav_file(sine_bytes(4096, 64)));
    for (const char *k : {"000016768", "05", "0"}) {
        const run_result m = run(kTool, {"measure", "--increment", k, "rec.wav"}, dir.path);
        EXPECT_EQ(m.status, 0) << k << ": " << m.err;
        EXPECT_NE(m.out.find("increment    " + std::to_string(atoi(k)) + ":"), std::string::npos) << m.out;
    }
    for (const char *k : {"16769", "0016769", "99999999999999999999", "", "-1", "+5", "1k", " 5"})
        EXPECT_EQ(run(kTool, {"measure", "--increment", k, "rec.wav"}, dir.path).status, 2) << k;
    for (const char *n : {"0", "17", "x", "0000017"})
        EXPECT_EQ(run(kTool, {"show", "--images", n, "rec.wav"}, dir.path).status, 2) << n;
}

// A record longer than the measured span is measured over its first 2^20 samples, and says so.
TEST(Tool, LongRecordMeasuredOverItsSpan) {
    temp_dir dir;
    const size_t n = MEASURED_SPAN + 40000;
    std::string d;
    for (size_t i = 0; i < n; i++)
        d += static_cast<char>(round(127.5 + 100 * sin(2 * M_PI * 1000.37 * i / 32768)));
    write_file(dir / "long.wav", wav_file(d));
    const run_result m = run(kTool, {"measure", "--json", "long.wav"}, dir.path);
    ASSERT_EQ(m.status, 0) << m.err;
    EXPECT_NE(m.err.find("the first 1048576 of its 1088576 samples are measured"), std::string::npos)
        << m.err;
    EXPECT_DOUBLE_EQ(json_value(m.out, "samples"), static_cast<double>(n));
    EXPECT_DOUBLE_EQ(json_value(m.out, "samples_used"), static_cast<double>(MEASURED_SPAN));
    EXPECT_NEAR(json_value(m.out, "frequency_hz"), 1000.37, 1e-4 * 32768.0 / MEASURED_SPAN);
}

std::set<std::string> listing(const std::string &dir) {
    std::set<std::string> names;
    if (DIR *d = opendir(dir.c_str())) {
        while (dirent *e = readdir(d)) names.insert(e->d_name);
        closedir(d);
    }
    return names;
}

// Each a clear message on standard error and a non-zero status; nothing is written.
TEST(Tool, BadInput) {
    struct row {
        const char *name;
        std::vector<std::string> args;
        const char *says;
        int status;
    };
    const std::string reads =
        "reads table files (32768 raw bytes) and WAV files (PCM, mono, 8-bit unsigned or 16-bit)";
    const row rows[] = {
        {"missing file", {"measure", "nosuch.wav"}, "nosuch.wav: No such file or directory", 1},
        {"a directory", {"measure", "folder"}, "folder: a directory, not a file", 1},
        {"not RIFF", {"measure", "text.wav"}, "text.wav: not a WAV file", 1},
        {"header cut", {"measure", "cut.wav"}, "cut.wav: the WAV header is cut short", 1},
        {"fmt cut", {"measure", "fmtcut.wav"}, "the WAV fmt chunk is broken or cut short", 1},
        {"huge fmt size", {"measure", "hugefmt.wav"}, "the WAV fmt chunk is broken or cut short", 1},
        {"data first", {"measure", "datafirst.wav"}, "the WAV data chunk comes before any fmt chunk", 1},
        {"stereo", {"measure", "stereo.wav"}, "a WAV of 2 channels, not mono; this tool reads", 1},
        {"float", {"measure", "float.wav"}, "a WAV of IEEE float samples", 1},
        {"24-bit", {"measure", "24bit.wav"}, "a WAV of 24-bit samples", 1},
        {"empty recording", {"show", "empty.wav"}, "an empty recording", 1},
        {"too short", {"measure", "ten.wav"}, "too short to measure", 1},
        {"unwritable picture", {"show", "-o", "nofolder/x.png", "TABLE"}, "cannot write nofolder/x.png", 1},
        {"picture over its input", {"show", "-o", "TABLE", "TABLE"}, "would replace its own input", 1},
        {"no arguments", {}, "no command", 2},
        {"unknown command", {"play", "TABLE"}, "unknown command 'play'", 2},
        {"increment too big", {"measure", "--increment", "16769", "rec.wav"}, "from 0 to 16768", 2},
        {"increment not a number", {"measure", "--increment", "1k", "rec.wav"}, "from 0 to 16768", 2},
        {"increment for a table", {"measure", "--increment", "5", "TABLE"}, "applies to a recording", 2},
        {"images for a table", {"show", "--images", "2", "TABLE"}, "--images applies to a recording", 2},
        {"images to measure",
         {"measure", "--images", "2", "rec.wav"},
         "unknown option '--images' for measure",
         2},
        {"two files to measure", {"measure", "TABLE", "TABLE"}, "measure takes one file", 2},
        {"sheet without a name", {"show", "TABLE", "TABLE"}, "name the picture with -o", 2},
        {"recording on a sheet",
         {"show", "-o", "s.png", "TABLE", "rec.wav"},
         "a contact sheet is of tables",
         2},
        {"unknown option", {"measure", "--jsn", "TABLE"}, "unknown option '--jsn'", 2},
    };
    temp_dir dir;
    mkdir((dir / "folder").c_str(), 0777);
    write_file(dir / "text.wav", "just some words, long enough to be a header");
    write_file(dir / "cut.wav", wav_file(sine_bytes(100, 3)).substr(0, 40));
    std::string fmtcut = wav_file("").substr(0, 26);
    write_file(dir / "fmtcut.wav", fmtcut);
    std::string huge = wav_file(sine_bytes(100, 3));
    huge.replace(16, 4, "\xF0\xFF\xFF\xFF");
    write_file(dir / "hugefmt.wav", huge);
    std::string first = "RIFF";
    put32(first, 0);
    first += "WAVEdata";
    put32(first, 4);
    first += "abcd";
    write_file(dir / "datafirst.wav", first);
    write_file(dir / "stereo.wav", wav_file(std::string(400, '\x80'), {1, 2, 32768, 8}));
    write_file(dir / "float.wav", wav_file(std::string(400, '\0'), {3, 1, 32768, 32}));
    write_file(dir / "24bit.wav", wav_file(std::string(300, '\0'), {1, 1, 32768, 24}));
    write_file(dir / "empty.wav", wav_file(""));
    write_file(dir / "ten.wav", wav_file(sine_bytes(10, 1)));
    write_file(dir / "rec.wav", wav_file(sine_bytes(4096, 64)));
    write_sine_table(dir, "TABLE");
    const std::string table = read_file(dir / "TABLE");
    const std::set<std::string> before = listing(dir.path);
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        const run_result t = run(kTool, r.args, dir.path);
        EXPECT_EQ(t.status, r.status);
        EXPECT_NE(t.err.find(r.says), std::string::npos) << t.err;
        EXPECT_EQ(t.out, "");
        EXPECT_EQ(listing(dir.path), before);
    }
    EXPECT_EQ(read_file(dir / "TABLE"), table);
    const run_result formats = run(kTool, {"measure", "stereo.wav"}, dir.path);
    EXPECT_NE(formats.err.find(reads), std::string::npos) << formats.err;
}

}  // namespace
