#include "dds/plan.h"

#include <math.h>

#include <algorithm>
#include <complex>
#include <functional>
#include <numeric>
#include <optional>

#include "analysis/measure.h"
#include "analysis/spectrum.h"
#include "common/fine_increment.h"

namespace dds {

namespace {

// Record length for the prediction: whole periods, at least two (tabscope takes a period
// only when it sees it repeat) and at least 4096 samples (its shortest transform).
constexpr size_t MIN_RECORD = 4096;
constexpr size_t STRONGEST = 8;
constexpr double SILENT_DBFS = -200;  // below this a bin holds nothing but rounding
// The truncation's sidebands looked for about each harmonic, and how far one must stand
// above the record's median bin to be said.
constexpr int SIDEBANDS = 4;
constexpr double STANDS_OUT_DB = 10;
constexpr double CLEAR_OF_TABLE_DB = 20;  // a table harmonic this far below a spur moves it under 1 dB
constexpr double NOT_THIS_SPUR_DB = 10;   // a bin this far above a spur's expected level holds another

// Whole-hertz clocks at which an increment below half the table gives f exactly: up to two
// below the given clock and two above, the given one too when it is exact, in rising order.
std::vector<exact_clock> nearest_exact_clocks(const frequency &f, uint32_t clock_hz) {
    std::vector<exact_clock> all;
    if (f.is_increment || f.num == 0) return all;
    const wide cycles = f.num * TABLE_SIZE;          // clock x increment = f x 32768
    for (uint32_t k = 1; k < TABLE_SIZE / 2; k++) {  // below half the clock: heard as it is
        if (cycles % (f.den * k)) continue;
        const wide c = cycles / (f.den * k);
        if (c >= 1 && c <= MAX_CLOCK_HZ) all.push_back({static_cast<uint32_t>(c), k});
    }
    // All clocks differ (one per k); keep the nearest two on each side and the given one.
    std::sort(all.begin(), all.end(),
              [](const exact_clock &a, const exact_clock &b) { return a.clock_hz < b.clock_hz; });
    const auto first_above = std::upper_bound(
        all.begin(), all.end(), clock_hz, [](uint32_t c, const exact_clock &e) { return c < e.clock_hz; });
    auto from = std::lower_bound(all.begin(), all.end(), clock_hz,
                                 [](const exact_clock &e, uint32_t c) { return e.clock_hz < c; });
    from -= std::min<ptrdiff_t>(2, from - all.begin());
    const auto to = first_above + std::min<ptrdiff_t>(2, all.end() - first_above);
    return std::vector<exact_clock>(from, to);
}

constexpr uint64_t PHASE = uint64_t{1} << 31;  // the fine player's phase wraps here
using signed_wide = __int128;

// n x 10^9 / d, for a ratio of two exact integers that may pass a double's range.
double ppb(signed_wide n, wide d) {
    return d ? static_cast<double>((long double)n * 1e9L / (long double)d) : 0;
}

// Samples after which a sequence stepped by step modulo 2^bits repeats: 2^bits / gcd.
uint64_t repeat_of(uint64_t step, int bits) {
    step &= (uint64_t{1} << bits) - 1;
    return step ? (uint64_t{1} << bits) >> __builtin_ctzll(step) : 1;
}

// A whole number past 64 bits, in decimal.
std::string wide_text(wide n) {
    std::string s;
    do s.insert(s.begin(), static_cast<char>('0' + n % 10));
    while (n /= 10);
    return s;
}

fine_tuning tune_fine(const frequency &f, uint32_t clock_hz) {
    fine_tuning t;
    t.step_hz = clock_hz / double(PHASE);
    const wide per_clock = f.den * clock_hz;
    wide nearest;
    if (f.is_increment) {
        nearest = wide{f.increment} * fine::ONE;
    } else {
        nearest = (f.num * PHASE * 2 + per_clock) / (per_clock * 2);
        t.exact = nearest * per_clock == f.num * PHASE;
    }
    t.f = nearest > UINT64_MAX ? UINT64_MAX : static_cast<uint64_t>(nearest);
    t.actual_hz = double(nearest) * t.step_hz;
    if (f.is_increment) {
        t.exact = true;
    } else if (t.f <= fine::MAX_F) {
        // clock x F / 2^31 - num / den, over 2^31 x den
        const signed_wide over = signed_wide(wide{t.f} * per_clock) - signed_wide(f.num * PHASE);
        t.error_hz = static_cast<double>((long double)over / (long double)(PHASE * f.den));
        t.error_ppb = ppb(over, f.num * PHASE);
    }
    t.playable = t.f <= fine::MAX_F && (t.f > 0 || f.num == 0);
    if (t.playable) {
        char text[fine::TEXT_SIZE];
        fine::format(static_cast<uint32_t>(t.f), text);
        t.increment = text;
    }
    t.repeat = repeat_of(t.f, 31);
    return t;
}

// Which player plays the plan, and why; the whole increment's error in ppb.
void choose_player(plan &p, bool whole) {
    const frequency &f = p.asked;
    const wide per_clock = f.den * p.clock_hz;
    signed_wide over = 0;  // K x clock x den - num x 32768: the whole increment's error, over 32768 x den
    if (p.playable && !f.is_increment) {
        over = signed_wide(wide{p.increment} * per_clock) - signed_wide(f.num * TABLE_SIZE);
        p.error_ppb = ppb(over, f.num * TABLE_SIZE);
    } else {
        p.error_ppb = p.error_ppm * 1000;
    }
    // |error| > clock / 2^31 is |over| x 65536 > clock x den (|over| is at most half of clock x den).
    const wide miss = over < 0 ? wide(-over) : wide(over);
    if (whole) {
        p.why_player = "--whole keeps TABPLAY";
    } else if (f.is_increment) {
        p.why_player = "an increment as TABPLAY takes it";
    } else if (p.exact) {
        p.why_player = "a whole increment is exact";
    } else if (!p.fine.playable) {
        p.why_player = p.playable ? "F would pass 16768 x 65536" : "neither player plays it";
    } else if (!p.playable) {
        p.use_fine = true;
        p.why_player = "no whole increment plays it";
    } else if (miss * fine::ONE > per_clock) {
        p.use_fine = true;
        p.why_player = "the nearest whole increment misses by more than the fine step";
    } else {
        p.why_player = "the nearest whole increment is within the fine step";
    }
    // Too low for TABPLAY, and for the fine player too: say so of the finer step.
    if (!whole && !p.plays() && p.increment == 0 && f.num)
        p.why_not = f.text + " is below half a step of F (" + format_hz(p.fine.step_hz * 1e6) + " uHz at a " +
                    std::to_string(p.clock_hz) + " Hz clock): it would play F 0, no tone";
}

}  // namespace

plan make_plan(const frequency &f, uint32_t clock_hz, bool whole) {
    plan p;
    p.asked = f;
    p.clock_hz = clock_hz;
    p.resolution_hz = clock_hz / double(TABLE_SIZE);
    p.highest_hz = MAX_INCREMENT * p.resolution_hz;
    // An absurd frequency's increment passes 64 bits (10^24 Hz at a 1 Hz clock): it is kept
    // whole here, so that it is refused as it is, not wrapped round into the player's range.
    wide nearest;
    if (f.is_increment) {
        nearest = f.increment;
        p.exact = true;
    } else {
        const wide per_clock = f.den * clock_hz;
        nearest = (f.num * TABLE_SIZE * 2 + per_clock) / (per_clock * 2);
        p.exact = nearest * per_clock == f.num * TABLE_SIZE;
    }
    p.increment = nearest > UINT64_MAX ? UINT64_MAX : static_cast<uint64_t>(nearest);
    p.actual_hz = double(nearest) * p.resolution_hz;
    if (!f.is_increment) {
        p.error_hz = p.actual_hz - f.hz();
        p.error_ppm = f.num ? p.error_hz / f.hz() * 1e6 : 0;
    }
    p.playable = nearest <= MAX_INCREMENT && !(f.num && nearest == 0);
    if (nearest > MAX_INCREMENT)
        p.why_not = f.text + " needs increment " + wide_text(nearest) + " at a " + std::to_string(clock_hz) +
                    " Hz clock; the player takes at most 16768 (" + format_hz(p.highest_hz) +
                    " Hz at this clock)";
    else if (!p.playable)
        p.why_not = f.text + " is below half a step of the increment (" + format_hz(p.resolution_hz) +
                    " Hz at a " + std::to_string(clock_hz) + " Hz clock): it would play increment 0, no tone";
    // The increment's frequency folded into 0 .. clock / 2, where it comes out; for a refused one
    // too, so that a plan says where it would be heard.
    const uint64_t within = static_cast<uint64_t>(nearest % TABLE_SIZE);
    p.aliases = nearest > TABLE_SIZE / 2;
    p.output_hz = double(within > TABLE_SIZE / 2 ? TABLE_SIZE - within : within) * p.resolution_hz;
    p.exact_clocks = nearest_exact_clocks(f, clock_hz);
    p.repeat = repeat_of(within, 15);
    p.fine = tune_fine(f, clock_hz);
    choose_player(p, whole);
    return p;
}

namespace {

// The strongest bin within LOBE of bin, through a window; the bin itself without one.
size_t peak_near(const analysis::figures &f, size_t bin) {
    if (!f.windowed) return bin;
    size_t best = bin;
    for (size_t k = bin > analysis::LOBE ? bin - analysis::LOBE : 0;
         k <= bin + analysis::LOBE && k < f.spectrum_dbfs.size(); k++)
        if (f.spectrum_dbfs[k] > f.spectrum_dbfs[best]) best = k;
    return best;
}

// The level of the component at hz in a coherent record: its bin.
double level_at(const analysis::figures &f, double hz) {
    const size_t bin = static_cast<size_t>(lround(hz / f.bin_hz));
    return bin < f.spectrum_dbfs.size() ? double(f.spectrum_dbfs[bin]) : SILENT_DBFS;
}

// A record that is not coherent, through the window tabscope's spectrum uses, read at any
// frequency: the transform at exactly hz, scaled as a tone's amplitude. A bin would read a
// component between two bins up to 0.5 dB low, and the strongest bin of its lobe may be a
// neighbour's (8 bins hold 0.34 Hz at 44.1 kHz over 2^20 samples).
class windowed_record {
   public:
    explicit windowed_record(const analysis::waveform &w)
        : x_(w.samples.begin(), w.samples.end()), rate_hz_(w.rate_hz), full_scale_(w.full_scale()) {
        const double mean = std::accumulate(x_.begin(), x_.end(), 0.0) / double(x_.size());
        for (size_t k = 0; k < x_.size(); k++) {
            const double window = analysis::blackman_harris(k, x_.size());
            x_[k] = (x_[k] - mean) * window;
            sum_w_ += window;
        }
    }
    double dbfs(double hz) const {
        // A rotator, set again from the exact phase every RESET samples so that its rounding
        // does not build up over a million of them.
        constexpr size_t RESET = 1024;
        const double turns_per_sample = hz / rate_hz_;
        const std::complex<double> step = std::polar(1.0, -2 * M_PI * turns_per_sample);
        std::complex<double> sum = 0, z;
        for (size_t k = 0; k < x_.size(); k++) {
            if (k % RESET == 0) {
                const long double turns = fmodl((long double)turns_per_sample * (long double)k, 1.0L);
                z = std::polar(1.0, double(-2 * M_PIl * turns));
            }
            sum += x_[k] * z;
            z *= step;
        }
        const double amplitude = 2 * std::abs(sum) / sum_w_;
        return amplitude > 0 ? 20 * log10(amplitude / full_scale_) : SILENT_DBFS;
    }

   private:
    std::vector<double> x_;
    double sum_w_ = 0, rate_hz_, full_scale_;
};

// A peak of a windowed spectrum, between its bins: the parabola through its bin and the two
// beside it, in dB (a Blackman-Harris lobe is all but Gaussian, so this is within 0.01 dB and
// a thousandth of a bin).
component interpolated_peak(const analysis::figures &f, size_t bin) {
    const std::vector<float> &y = f.spectrum_dbfs;
    component c{bin * f.bin_hz, y[bin]};
    if (bin == 0 || bin + 1 >= y.size() || !std::isfinite(y[bin - 1]) || !std::isfinite(y[bin + 1])) return c;
    const double below = y[bin - 1], at = y[bin], above = y[bin + 1], curve = below - 2 * at + above;
    if (curve >= 0) return c;
    const double offset = 0.5 * (below - above) / curve;
    return {(bin + offset) * f.bin_hz, at - 0.25 * (below - above) * offset};
}

bool near_bin(const analysis::figures &f, double a_hz, double b_hz) {
    const long apart = labs(lround(a_hz / f.bin_hz) - lround(b_hz / f.bin_hz));
    return apart <= (f.windowed ? long(analysis::LOBE) : 0);
}

// Harmonic h's level as tabscope's fit measures it (h 1 the fundamental), when it does: so the
// plan says what `dds measure` says of a recording of the same samples.
std::optional<double> fitted_level(const analysis::figures &f, int h) {
    if (f.how != analysis::method::fit || !f.tone()) return std::nullopt;
    if (h == 1) return f.level_dbfs;
    const analysis::harmonic &m = f.harmonics[h - 2];
    if (!m.measured || !m.dbc.value) return std::nullopt;
    return f.level_dbfs + *m.dbc.value;
}

// A record of the played sequence measured: where the table's harmonics 1 to 10 land (the
// fundamental at fundamental_hz; on_dc says which land on DC) and the strongest components.
// f gets the figures, and record, for a record that is not coherent, the record to read levels from.
prediction from_record(const analysis::waveform &played, double fundamental_hz, size_t period,
                       const std::function<bool(int)> &on_dc, analysis::figures &f,
                       std::optional<windowed_record> &record) {
    prediction r;
    r.period = period;
    f = analysis::measure(played);
    if (!f.ok) {
        r.error = f.error;
        return r;
    }
    r.coherent = !f.windowed;
    if (!r.coherent) record.emplace(played);
    for (int h = 1; h <= 10; h++) {
        landing l;
        l.harmonic = h;
        l.frequency_hz = analysis::fold(h * fundamental_hz, played.rate_hz);
        // One that lands on DC cannot be told from the sequence's mean: it has no level of its own.
        l.on_dc = on_dc(h);
        if (l.on_dc) {
            l.level_dbfs = NAN;
        } else if (r.coherent) {
            l.level_dbfs = level_at(f, l.frequency_hz);
        } else {
            const std::optional<double> fitted = fitted_level(f, h);
            l.level_dbfs = fitted ? *fitted : record->dbfs(l.frequency_hz);
        }
        for (const landing &lower : r.harmonics)
            if (lround(lower.frequency_hz / f.bin_hz) == lround(l.frequency_hz / f.bin_hz)) {
                l.same_as = lower.harmonic;
                break;
            }
        r.harmonics.push_back(l);
    }
    // Through a window a component is its lobe's peak; past the lobes about DC.
    std::vector<size_t> bins;
    for (size_t b = f.windowed ? analysis::LOBE : 1; b < f.spectrum_dbfs.size(); b++)
        if (f.spectrum_dbfs[b] > SILENT_DBFS && peak_near(f, b) == b) bins.push_back(b);
    const size_t n = std::min(bins.size(), STRONGEST);
    std::partial_sort(bins.begin(), bins.begin() + n, bins.end(),
                      [&f](size_t a, size_t b) { return f.spectrum_dbfs[a] > f.spectrum_dbfs[b]; });
    for (size_t i = 0; i < n; i++)
        r.strongest.push_back(r.coherent ? component{bins[i] * f.bin_hz, f.spectrum_dbfs[bins[i]]}
                                         : interpolated_peak(f, bins[i]));
    r.ok = true;
    return r;
}

bool is_table(const analysis::waveform &table, prediction &r) {
    if (table.kind == analysis::source::table && table.samples.size() == TABLE_SIZE) return true;
    r.error = table.name + " is a recording: the prediction is of a table played";
    return false;
}

analysis::waveform record_of(const analysis::waveform &table, uint32_t clock_hz, size_t length) {
    analysis::waveform played;
    played.kind = analysis::source::wav;
    played.name = table.name;
    played.rate_hz = clock_hz;
    played.bits = 8;
    played.samples.resize(length);
    return played;
}

// Whole periods, at least two (tabscope takes a period only when it sees it repeat) and at
// least MIN_RECORD samples (its shortest transform).
size_t whole_periods(size_t period) {
    return period * std::max<size_t>(2, (MIN_RECORD + period - 1) / period);
}

}  // namespace

prediction predict(const analysis::waveform &table, uint32_t increment, uint32_t clock_hz) {
    prediction r;
    if (!is_table(table, r)) return r;
    const size_t period = TABLE_SIZE / std::gcd(increment ? increment : TABLE_SIZE, TABLE_SIZE);
    analysis::waveform played = record_of(table, clock_hz, whole_periods(period));
    uint32_t phase = 0;
    for (int16_t &s : played.samples) {
        s = table.samples[phase];
        phase = (phase + increment) % TABLE_SIZE;
    }
    analysis::figures f;
    std::optional<windowed_record> record;
    return from_record(
        played, increment * double(clock_hz) / TABLE_SIZE, period,
        [increment](int h) { return uint64_t(h) * increment % TABLE_SIZE == 0; }, f, record);
}

prediction predict_fine(const analysis::waveform &table, uint64_t fine_f, uint32_t clock_hz,
                        truncation &cut) {
    prediction r;
    cut = truncation{};
    if (!is_table(table, r)) return r;
    const uint64_t period = repeat_of(fine_f, 31);
    // Whole periods when two fit in the span tabscope measures; else that span, as any record.
    const bool whole = period <= analysis::MEASURED_SPAN / 2;
    analysis::waveform played =
        record_of(table, clock_hz, whole ? whole_periods(period) : analysis::MEASURED_SPAN);
    uint64_t phase = 0;
    for (int16_t &s : played.samples) {
        s = table.samples[phase >> 16];
        phase = (phase + fine_f) & (PHASE - 1);
    }
    analysis::figures f;
    std::optional<windowed_record> record;
    const double fundamental_hz = fine_f * (clock_hz / double(PHASE));
    r = from_record(
        played, fundamental_hz, period, [fine_f](int h) { return h * fine_f % PHASE == 0; }, f, record);
    if (!r.ok) return r;

    // The dropped fraction: its own period, and the sidebands it puts about each harmonic.
    const uint64_t dropped = fine_f % fine::ONE;
    cut.error_period = repeat_of(dropped, 16);
    const double error_hz = clock_hz * (dropped / double(fine::ONE));
    cut.error_hz = analysis::fold(error_hz, clock_hz);
    if (!dropped) return r;
    std::vector<float> levels;
    for (float v : f.spectrum_dbfs)
        if (v > SILENT_DBFS) levels.push_back(v);
    std::nth_element(levels.begin(), levels.begin() + levels.size() / 2, levels.end());
    cut.floor_dbfs = levels.empty() ? SILENT_DBFS : levels[levels.size() / 2];
    // The table's own harmonics land everywhere (an 8-bit table's rounding makes thousands of
    // them, about as strong as the spurs): a spur is said only where none of them, within a
    // lobe, comes near its level. Bin h of the table's spectrum is its harmonic h.
    const analysis::figures own = analysis::measure(table);
    std::vector<float> own_near(f.spectrum_dbfs.size(), -INFINITY);
    const long lobe = f.windowed ? long(analysis::LOBE) : 0;
    for (size_t h = 1; own.ok && h < own.spectrum_dbfs.size(); h++) {
        if (own.spectrum_dbfs[h] <= SILENT_DBFS) continue;
        const long at = lround(analysis::fold(h * fundamental_hz, clock_hz) / f.bin_hz);
        for (long b = std::max(0L, at - lobe); b <= at + lobe && b < long(own_near.size()); b++)
            own_near[b] = std::max(own_near[b], own.spectrum_dbfs[h]);
    }
    const double fundamental_dbfs = r.harmonics[0].level_dbfs;
    for (int h = 1; h <= 10; h++)
        for (int m = 1; m <= SIDEBANDS; m++)
            for (bool above : {false, true}) {
                const landing &carrier = r.harmonics[h - 1];
                if (carrier.on_dc || carrier.same_as) continue;
                spur s;
                s.harmonic = h, s.order = m, s.above = above;
                // To first order the error is the phase's dropped fraction, a sawtooth of up to
                // one index step: harmonic h of amplitude a gets sidebands of a h / (32768 m).
                s.expected_dbc =
                    carrier.level_dbfs - fundamental_dbfs + 20 * log10(h / (double(TABLE_SIZE) * m));
                s.frequency_hz = analysis::fold(h * fundamental_hz + (above ? m : -m) * error_hz, clock_hz);
                // Not where a harmonic, DC or a spur already taken lies: that level is not this one's.
                bool taken = near_bin(f, s.frequency_hz, 0);
                for (const spur &o : cut.spurs) taken = taken || near_bin(f, s.frequency_hz, o.frequency_hz);
                const size_t bin = static_cast<size_t>(lround(s.frequency_hz / f.bin_hz));
                if (taken || bin >= own_near.size()) continue;
                s.level_dbfs = record ? record->dbfs(s.frequency_hz) : level_at(f, s.frequency_hz);
                if (s.level_dbfs < cut.floor_dbfs + STANDS_OUT_DB) continue;
                s.dbc = s.level_dbfs - fundamental_dbfs;
                // Something else stands there: the table's own, or what the bin holds is far above this.
                if (own_near[bin] > s.level_dbfs - CLEAR_OF_TABLE_DB ||
                    s.dbc > s.expected_dbc + NOT_THIS_SPUR_DB) {
                    cut.hidden++;
                    continue;
                }
                cut.spurs.push_back(s);
            }
    std::stable_sort(cut.spurs.begin(), cut.spurs.end(),
                     [](const spur &a, const spur &b) { return a.level_dbfs > b.level_dbfs; });
    if (cut.spurs.size() > STRONGEST) cut.spurs.resize(STRONGEST);
    return r;
}

}  // namespace dds
