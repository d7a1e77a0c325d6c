#include "analysis/measure.h"

#include <math.h>
#include <string.h>

#include <algorithm>
#include <numeric>

#include "analysis/fit.h"
#include "analysis/spectrum.h"

namespace analysis {

namespace {

// A few periods of a repeating record are transformed, enough for a fine picture of its
// spectrum: the bins of a longer transform between those are exactly 0.
constexpr size_t REPEATING_TRANSFORM = 4096;
// A power below this part of the fundamental's is none at all: the double-precision
// transform's rounding lies near 1e-30, and an 8- or 16-bit record that differs from a pure
// tone by one code in one sample of 2^20 still lies near 1e-15.
constexpr double NO_POWER = 1e-20;
// A component within this much of the strongest one's power (20 dB) may be the fundamental:
// the strongest member of a harmonic series need not be its first (a square step's second
// harmonic can lead its first by 16 dB), while quantisation and phase spurs lie far lower.
constexpr double CANDIDATE_WITHIN = 0.01;
// ... and it must stand this far above the noise in its bin or lobe (20 dB), so that a noise
// peak in a short or noisy record is never taken for one.
constexpr double CANDIDATE_ABOVE_NOISE = 100;
// Whole cycles: the fit must put the fundamental within the frequency's tolerance of a whole
// number of cycles (the DFT then reports the whole number), and the coherent DFT of a record
// delta cycles off loses (pi h delta)^2 / 3 of harmonic h's power to the bins beside it:
// summed over the fundamental and its harmonics that must be under 1% of the noise, so that
// no figure moves by more than 0.05 dB.
constexpr double WHOLE_WITHIN = 1e-4;
constexpr double LEAKAGE_ALLOWED = 0.01;
// With --increment, a fit this near the whole number of cycles the increment makes agrees
// with it: the fit can be pulled that far by components it does not model (at an odd
// increment a square-like table's harmonics past the 10th fold all about the fundamental).
constexpr double WHOLE_AT_MOST = 0.1;
// The fundamental lies below this many bins of the windowed spectrum: its lobe meets DC's, so
// its frequency is first looked for by fits on a shortened copy of the record.
constexpr size_t LOW_BINS = 2 * LOBE;
constexpr size_t DECIMATED = 4096;

double db(double power_ratio) { return 10 * log10(power_ratio); }

std::string component_name(int who) {
    if (who == 0) return "DC";
    if (who == 1) return "the fundamental";
    return "harmonic " + std::to_string(who);
}

// The shortest exact period p of the record, from the candidates a sampled periodic signal
// has (the divisors of the record's length, and the powers of two up to 32768, a table's
// period at any increment): the record holds one whole period and at least half of another,
// and the samples after the first period repeat it. A stretch that repeats only one value
// (silence) proves nothing. 0 when there is none.
size_t exact_period(const std::vector<int16_t> &x) {
    const size_t n = x.size();
    std::vector<size_t> candidates;
    for (size_t p = 1; p <= TABLE_SIZE && 3 * p <= 2 * n; p *= 2) candidates.push_back(p);
    for (size_t d = 1; d * d <= n; d++)
        if (n % d == 0)
            for (size_t p : {d, n / d})
                if (3 * p <= 2 * n) candidates.push_back(p);
    std::sort(candidates.begin(), candidates.end());
    candidates.erase(std::unique(candidates.begin(), candidates.end()), candidates.end());
    for (size_t p : candidates) {
        const size_t overlap = n - p;
        if (memcmp(x.data(), x.data() + p, overlap * sizeof x[0]) != 0) continue;
        if (p > 1 && std::all_of(x.begin() + p, x.end(), [&](int16_t v) { return v == x[p]; })) continue;
        return p;
    }
    return 0;
}

// The largest whole number of periods, up to the record's length, with a fast transform; the
// fewest that reach REPEATING_TRANSFORM samples when the record holds that many.
size_t whole_periods(size_t p, size_t n) {
    size_t length = 0;
    for (size_t q = 1; q <= n / p; q++)
        if (transformable(p * q)) {
            length = p * q;
            if (length >= std::min(n / p * p, REPEATING_TRANSFORM)) break;
        }
    return length;
}

double median_power(const spectrum &s) {
    std::vector<double> v(s.power.begin() + 1, s.power.end());
    if (v.empty()) return 0;
    std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
    return v[v.size() / 2];
}

double lobe_power(const spectrum &s, size_t centre, double *centroid = nullptr) {
    const size_t lo = centre > LOBE ? centre - LOBE : 0, hi = std::min(s.bins() - 1, centre + LOBE);
    double sum = 0, moment = 0;
    for (size_t k = lo; k <= hi; k++) {
        sum += s.power[k];
        moment += s.power[k] * static_cast<double>(k);
    }
    if (centroid) *centroid = sum > 0 ? moment / sum : static_cast<double>(centre);
    return sum;
}

size_t strongest(const spectrum &s, size_t lo, size_t hi) {
    size_t best = lo;
    for (size_t k = lo; k <= hi && k < s.bins(); k++)
        if (s.power[k] > s.power[best]) best = k;
    return best;
}

// The components a fundamental is chosen from: the bins (step 1) or the lobes' peaks of the
// windowed spectrum (each the strongest bin within LOBE of it) within 20 dB of the strongest and clearly
// above the noise, the strongest first, at most MAX_CANDIDATES.
constexpr size_t MAX_CANDIDATES = 64;
std::vector<size_t> candidates(const spectrum &s, size_t from, double noise_lobe) {
    const size_t top = strongest(s, from, s.bins() - 1);
    const size_t half = s.windowed ? LOBE : 0;
    auto power = [&](size_t k) { return half ? lobe_power(s, k) : s.power[k]; };
    const double enough = std::max(CANDIDATE_WITHIN * power(top), CANDIDATE_ABOVE_NOISE * noise_lobe);
    std::vector<size_t> found;
    for (size_t k = from; k < s.bins(); k++) {
        if (s.power[k] <= 0) continue;
        // Through a window, a lobe's peak: the strongest bin of a main lobe's width about it (a
        // bump on the skirt of a stronger lobe is none, though its lobe sum takes in that skirt).
        if (half && strongest(s, k > half ? k - half : 0, k + half) != k) continue;
        if (k == top || power(k) >= enough) found.push_back(k);
    }
    std::sort(found.begin(), found.end(), [&](size_t a, size_t b) { return s.power[a] > s.power[b]; });
    if (found.size() > MAX_CANDIDATES) found.resize(MAX_CANDIDATES);
    return found;
}

// Of the candidates, the fundamental is the one whose harmonic series (it and its 2nd to
// 10th harmonics, folded) holds the most power: the strongest member of a series need not
// be its first (a square step's second harmonic can lead its first by 16 dB; TONEPAIR's two
// are equal), and at an odd increment the harmonics fold so that several components are
// each other's harmonics. frequency gives a candidate's frequency in bins.
template <typename F>
size_t richest_series(const spectrum &s, const std::vector<size_t> &from, F frequency) {
    const double length = static_cast<double>(s.length);
    size_t best = 0;
    double best_power = -1;
    for (size_t k : from) {
        std::vector<size_t> counted;
        double sum = 0;
        for (int h = 1; h <= HARMONICS; h++) {
            const double where = fold(h * frequency(k), length);
            const size_t bin = std::min(s.bins() - 1, static_cast<size_t>(lround(where)));
            size_t at = bin;
            if (s.windowed) at = strongest(s, bin > 2 ? bin - 2 : 0, bin + 2);
            const size_t apart = s.windowed ? 2 * LOBE : 0;
            if (std::any_of(counted.begin(), counted.end(),
                            [&](size_t c) { return (c > at ? c - at : at - c) <= apart; }))
                continue;
            counted.push_back(at);
            sum += s.windowed ? lobe_power(s, at) : s.power[at];
        }
        if (sum > best_power) {
            best_power = sum;
            best = k;
        }
    }
    // And the lowest candidate at 1/m of its frequency (m up to 10), for the fundamental is
    // the record's repetition rate: a table of a tone that rises over two cycles has its
    // richest series at two cycles, yet repeats once.
    const double top = frequency(best);
    for (int m = HARMONICS; m >= 2; m--)
        for (size_t k : from)
            if (fabs(m * frequency(k) - top) <= (s.windowed ? 2.0 : 0.0)) return k;
    return best;
}

// The fundamental's bin in a spectrum without a window; 0 when every bin but DC is empty.
size_t fundamental_bin(const spectrum &s) {
    if (s.power[strongest(s, 1, s.bins() - 1)] <= 0) return 0;
    return richest_series(s, candidates(s, 1, median_power(s) / M_LN2),
                          [](size_t k) { return static_cast<double>(k); });
}

// A first estimate of a low fundamental (its lobe meets DC's): fits of DC and one sine on a
// copy of the record shortened by block means to DECIMATED samples, over a grid of
// frequencies; then, as for the bins, a lower component at 1/m of its frequency within 20 dB.
double low_frequency_omega(const double *x, size_t n) {
    const size_t block = (n + DECIMATED - 1) / DECIMATED, m = n / block;
    std::vector<double> y(m, 0);
    for (size_t j = 0; j < m; j++) {
        for (size_t i = 0; i < block; i++) y[j] += x[j * block + i];
        y[j] /= static_cast<double>(block);
    }
    const double per_cycle = 2 * M_PI / static_cast<double>(m);  // omega of one cycle in the copy
    // The best is the fit that leaves least: below a cycle, a sine and DC can trade huge
    // amplitudes, so the sine's own power says little there.
    double best = 0, best_left = INFINITY;
    for (double c = 0.25; c <= LOW_BINS + 4; c += 0.02) {
        const tone_model f = fit_at(y.data(), m, c * per_cycle, 1);
        if (f.residual < best_left) {
            best_left = f.residual;
            best = c;
        }
    }
    // A lower fundamental is looked for in what the strongest component leaves.
    const tone_model strongest_one = fit_at(y.data(), m, best * per_cycle, 1);
    std::vector<double> rest(m);
    const double left = residual_of(strongest_one, y.data(), rest.data(), m);
    for (int h = HARMONICS; h >= 2; h--) {
        double found = 0, found_power = CANDIDATE_WITHIN * strongest_one.power[1];
        for (double c = best / h - 0.1; c <= best / h + 0.1; c += 0.01) {
            if (c < 1) continue;
            const double explained = left - fit_at(rest.data(), m, c * per_cycle, 1).residual;
            if (explained > found_power) {
                found_power = explained;
                found = c;
            }
        }
        if (found > 0) {
            best = found;
            break;
        }
    }
    return 2 * M_PI * best / static_cast<double>(block * m);
}

// A first estimate of the fundamental from the windowed spectrum, by the same rule.
double initial_omega(const double *x, size_t n, const spectrum &w) {
    const size_t top = strongest(w, 1, w.bins() - 1);
    if (top <= LOW_BINS) return low_frequency_omega(x, n);
    std::vector<size_t> from = candidates(w, LOW_BINS + 1, (2 * LOBE + 1) * median_power(w) / M_LN2);
    auto centre = [&](size_t k) {
        double c;
        lobe_power(w, k, &c);
        return c;
    };
    return 2 * M_PI * centre(richest_series(w, from, centre)) / static_cast<double>(w.length);
}

// The threshold of stands_above_noise: each bin's power of white noise is exponentially
// distributed about its mean, so one of n / 2 bins exceeds ln(n / 2) + 14 times the mean with
// a chance of about one in a million (e^-14 = 1e-6).
double tone_threshold(size_t n) { return log(static_cast<double>(n) / 2) + 14; }

// Whether a fit found a whole number of cycles in its stretch (see LEAKAGE_ALLOWED).
bool whole_cycles(const tone_model &m) {
    const double k = round(m.cycles()), delta = m.cycles() - k;
    if (k < 1 || fabs(delta) > WHOLE_WITHIN) return false;
    double leaked = 0;
    for (int h = 1; h <= HARMONICS; h++) leaked += M_PI * M_PI * h * h * delta * delta / 3 * m.power[h];
    return leaked <= LEAKAGE_ALLOWED * m.residual;
}

// The mean square difference of neighbours when the n samples x are put in the order of
// their phase at so many cycles over the record.
double folded_roughness(const double *x, size_t n, double cycles) {
    const double whole = floor(cycles), part = cycles - whole;
    const auto k = static_cast<unsigned long long>(whole);
    std::vector<std::pair<double, size_t>> order(n);
    for (size_t i = 0; i < n; i++) {
        const double phase = static_cast<double>((k * i) % n) / static_cast<double>(n) +
                             part * static_cast<double>(i) / static_cast<double>(n);
        order[i] = {phase - floor(phase), i};
    }
    std::sort(order.begin(), order.end());
    double sum = 0;
    for (size_t j = 0; j < n; j++) {
        const double d = x[order[(j + 1) % n].second] - x[order[j].second];
        sum += d * d;
    }
    return sum / static_cast<double>(n);
}

// Whether the record is a function of its phase at a whole number of cycles that puts its
// fundamental on bin k, though the fit m found the fundamental a little off k: a player's
// record of one period at an odd increment is its table reordered, and the fit can be pulled
// off by the table's harmonics past the 10th, which fold all about the fundamental. The
// record's period may hold several cycles of the fundamental, folded (TONERISE's table holds
// two), so the cycles tried are those whose j-th harmonic falls on k, j up to 10. Put in the
// order of their phase at those cycles, the samples' neighbours then differ by far less than
// independent noise of the fit's residual would make them (a tenth of twice it), and by no
// more than in the order at the cycles the fit found; a tone truly off its bin is the more
// orderly at its own cycles. Only for records of up to ORDERLY_LONGEST samples: a longer
// record of the player shows its period by repeating it.
constexpr double ORDERLY = 0.1;
constexpr size_t ORDERLY_LONGEST = TABLE_SIZE + TABLE_SIZE / 2;
bool orderly_at(const double *x, const tone_model &m, size_t k) {
    const size_t n = m.n;
    if (n > ORDERLY_LONGEST) return false;
    std::vector<size_t> tried;
    for (size_t j = 1; j <= HARMONICS; j++)
        for (size_t q = 0; q <= j; q++)
            for (const int sign : {1, -1}) {
                const long long top = static_cast<long long>(q * n) + sign * static_cast<long long>(k);
                if (top <= 0 || top % static_cast<long long>(j)) continue;
                const size_t cycles = static_cast<size_t>(top) / j;
                if (2 * cycles > n || std::find(tried.begin(), tried.end(), cycles) != tried.end()) continue;
                tried.push_back(cycles);
                const double at_k = folded_roughness(x, n, static_cast<double>(cycles));
                const double found =
                    (static_cast<double>(q * n) + sign * m.cycles()) / static_cast<double>(j);
                if (at_k <= ORDERLY * 2 * m.residual && at_k <= folded_roughness(x, n, found)) return true;
            }
    return false;
}

void set_spectrum(figures &f, const spectrum &s) {
    f.windowed = s.windowed;
    f.bin_hz = f.sample_rate_hz / static_cast<double>(s.length);
    f.rbw_hz = f.bin_hz * s.enbw_bins;
    f.spectrum_dbfs.resize(s.bins());
    for (size_t k = 0; k < s.bins(); k++) f.spectrum_dbfs[k] = static_cast<float>(20 * log10(s.amplitude(k)));
}

// The figures of a tone from the powers found, all as fractions of full scale squared.
struct powers {
    double fundamental = 0;
    double harmonic[HARMONICS + 1] = {};  // measured ones
    double others = 0;                    // everything but DC and the fundamental
    double spur = 0;                      // the largest other component
};

void set_figures(figures &f, const powers &p) {
    const double p1 = p.fundamental;
    double thd = 0;
    for (int h = 2; h <= THD_HARMONICS; h++) thd += p.harmonic[h];
    const double noise = std::max(0.0, p.others - thd);
    if (p.others > NO_POWER * p1) {
        f.sinad_db = figure::of(db(p1 / p.others));
        f.enob = figure::of((*f.sinad_db.value - 1.76) / 6.02);
    } else {
        f.sinad_db = figure::absent("no error", "the record holds no noise or distortion");
        f.enob =
            figure::absent("no error", "the record holds no noise or distortion: no finite number of bits");
    }
    f.snr_db = noise > NO_POWER * p1 ? figure::of(db(p1 / noise))
                                     : figure::absent("no noise", "the record holds no noise");
    f.thd_db = thd > NO_POWER * p1 ? figure::of(db(thd / p1))
                                   : figure::absent("none", "harmonics 2 to 6 hold no power");
    if (p.spur > NO_POWER * p1) {
        f.sfdr_db = figure::of(db(p1 / p.spur));
    } else {
        f.sfdr_db = figure::absent("none", "the record holds no component but DC and the fundamental");
    }
    for (harmonic &h : f.harmonics) {
        if (!h.measured) continue;
        const double ph = p.harmonic[h.order];
        h.dbc = ph > NO_POWER * p1 ? figure::of(db(ph / p1))
                                   : figure::absent("none", "no power at its frequency");
    }
}

void set_harmonic_frequencies(figures &f) {
    for (int h = 2; h <= HARMONICS; h++) {
        harmonic &x = f.harmonics[h - 2];
        x.order = h;
        x.frequency_hz = fold(h * f.frequency_hz, f.sample_rate_hz);
    }
}

// A coherent record: the plain DFT s of its samples, the fundamental on bin k0.
void dft_figures(figures &f, const spectrum &s, size_t k0) {
    f.how = method::dft;
    f.samples_used = s.length;
    set_spectrum(f, s);
    f.cycles = static_cast<double>(k0);
    f.frequency_hz = static_cast<double>(k0) * f.bin_hz;
    f.level_dbfs = 20 * log10(s.amplitude(k0));
    set_harmonic_frequencies(f);
    // Who each bin belongs to: -1 nobody, else the order of the component (0 DC).
    std::vector<int8_t> owner(s.bins(), -1);
    owner[0] = 0;
    owner[k0] = 1;
    powers p;
    p.fundamental = s.power[k0];
    for (harmonic &h : f.harmonics) {
        const size_t bin = fold_bin(h.order * k0, s.length);
        h.measured = owner[bin] < 0;
        if (!h.measured) {
            h.falls_on = component_name(owner[bin]);
            continue;
        }
        owner[bin] = static_cast<int8_t>(h.order);
        p.harmonic[h.order] = s.power[bin];
    }
    size_t spur = 0;
    double free = 0;
    for (size_t k = 1; k < s.bins(); k++) {
        if (k == k0) continue;
        p.others += s.power[k];
        if (owner[k] < 0) free += s.power[k];
        if (!spur || s.power[k] > s.power[spur]) spur = k;
    }
    if (spur) {
        p.spur = s.power[spur];
        f.sfdr_frequency_hz = static_cast<double>(spur) * f.bin_hz;
    }
    set_figures(f, p);
    f.what = stands_above_noise(p.fundamental, free, s.length) ? content::tone : content::noise;
}

// A record that is not coherent: the fit m of its centred samples x; w is the windowed
// spectrum of x, for the picture; the largest spur is looked for in the windowed spectrum of
// what the fit leaves, outside the lobes of DC and of the fundamental.
void fit_figures(figures &f, const tone_model &m, const double *x, const spectrum &w, double full_scale) {
    f.how = method::fit;
    f.samples_used = m.n;
    set_spectrum(f, w);
    f.cycles = m.cycles();
    const double fs2 = full_scale * full_scale;
    powers p;
    p.fundamental = m.power[1] / fs2;
    std::vector<double> r(m.n);
    const double residual = residual_of(m, x, r.data(), m.n) / fs2;
    f.what = stands_above_noise(p.fundamental, residual, m.n) ? content::tone : content::noise;
    if (f.what != content::tone) return;
    f.frequency_hz = m.omega * f.sample_rate_hz / (2 * M_PI);
    f.level_dbfs = 20 * log10(m.amplitude(1) / full_scale);
    set_harmonic_frequencies(f);
    if (f.cycles < MIN_FIT_CYCLES) {
        char why[200];
        snprintf(why, sizeof why,
                 "only about %.1f cycles of its strongest component, and not a whole period: at least %g "
                 "is needed",
                 f.cycles, MIN_FIT_CYCLES);
        f.not_measured = why;
        return;
    }
    p.others = residual;
    int largest = 0;
    for (harmonic &h : f.harmonics) {
        h.measured = m.fitted[h.order];
        if (!h.measured) {
            h.falls_on = component_name(m.falls_on[h.order]);
            continue;
        }
        p.harmonic[h.order] = m.power[h.order] / fs2;
        p.others += p.harmonic[h.order];
        if (!largest || p.harmonic[h.order] > p.harmonic[largest]) largest = h.order;
    }
    if (largest) {
        p.spur = p.harmonic[largest];
        f.sfdr_frequency_hz = f.harmonics[largest - 2].frequency_hz;
    }
    const spectrum rs = spectrum_of(r.data(), w.length, 0, full_scale, true);
    const double fundamental_bin = m.omega / (2 * M_PI) * static_cast<double>(w.length);
    size_t spur = 0;
    for (size_t k = LOBE + 1; k < rs.bins(); k++)
        if (fabs(static_cast<double>(k) - fundamental_bin) > LOBE && (!spur || rs.power[k] > rs.power[spur]))
            spur = k;
    if (spur) {
        // Its power and frequency by the four-parameter fit to what the first fit leaves, as a
        // harmonic's are found (a bin of the window would hold more of the noise).
        double centre;
        lobe_power(rs, spur, &centre);
        const tone_model s1 = sine_fit(r.data(), m.n, 2 * M_PI * centre / static_cast<double>(w.length), 1);
        if (s1.power[1] / fs2 > p.spur) {
            p.spur = s1.power[1] / fs2;
            f.sfdr_frequency_hz = s1.omega * f.sample_rate_hz / (2 * M_PI);
        }
    }
    set_figures(f, p);
}

// Whether a fit's fundamental may be one, by the rule of the candidates: within 20 dB of the
// strongest of its series. A fit from a leaky bin can otherwise take a weak "fundamental"
// whose harmonic folds onto the real tone, and leave a little less only for the columns it
// adds (3333 Hz in 200 samples as the 10th harmonic of 3610 Hz).
bool leads_its_series(const tone_model &m) {
    double top = 0;
    for (int h = 1; h <= HARMONICS; h++)
        if (m.fitted[h]) top = std::max(top, m.power[h]);
    return m.power[1] >= CANDIDATE_WITHIN * top;
}

// The figures of the n centred samples x. Whole periods (a table, a repeating record) are
// coherent. Otherwise the sine fit decides: whole cycles make the record coherent; so does a
// frequency within WHOLE_AT_MOST of a whole number of cycles when expected is set (the
// increment's harmonic series puts whole periods of the player in the record, the period
// once included, which no repetition can show); else the fit's figures stand.
void measure_samples(figures &f, const double *x, size_t n, double full_scale, bool whole,
                     double expected = 0) {
    // The plain spectrum, when the record may be coherent; a long one only once it is known.
    std::optional<spectrum> plain;
    auto plain_spectrum = [&] {
        if (!plain && transformable(n)) plain = spectrum_of(x, n, 0, full_scale, false);
        return plain.has_value();
    };
    const bool short_record = n <= ORDERLY_LONGEST;
    if (whole && plain_spectrum())
        if (const size_t k0 = fundamental_bin(*plain)) return dft_figures(f, *plain, k0);
    const spectrum w = spectrum_of(x, transformable(n) ? n : fast_size_below(n), 0, full_scale, true);
    tone_model m = sine_fit(x, n, initial_omega(x, n, w), HARMONICS);
    if (short_record && plain_spectrum()) {
        // The plain spectrum's fundamental, where the fit found another or no whole number of
        // cycles (two tones in one lobe of the window): the fit that leaves less is kept.
        const size_t k0 = fundamental_bin(*plain);
        if (k0 && (llround(m.cycles()) != static_cast<long long>(k0) || !whole_cycles(m))) {
            tone_model other =
                sine_fit(x, n, 2 * M_PI * static_cast<double>(k0) / static_cast<double>(n), HARMONICS);
            if (other.residual < m.residual && leads_its_series(other)) m = other;
        }
    }
    const double fs2 = full_scale * full_scale;
    if (stands_above_noise(m.power[1] / fs2, m.residual / fs2, n)) {
        const size_t k = static_cast<size_t>(llround(m.cycles()));
        const bool near = k >= 1 && fabs(m.cycles() - static_cast<double>(k)) < WHOLE_AT_MOST;
        bool harmonic_of_expected = false;
        for (int h = 1; h <= HARMONICS && expected > 0; h++)
            if (fold_bin(static_cast<size_t>(llround(h * expected)), n) == k) harmonic_of_expected = true;
        if ((whole_cycles(m) || (near && (harmonic_of_expected || orderly_at(x, m, k)))) && plain_spectrum())
            return dft_figures(f, *plain, k);
    }
    fit_figures(f, m, x, w, full_scale);
}

// The plain mean and the RMS about it of the first n samples, which x then holds less the mean.
void centre(figures &f, std::vector<double> &x, size_t n, double full_scale) {
    double sum = 0, squares = 0;
    for (size_t i = 0; i < n; i++) sum += x[i];
    f.dc = sum / static_cast<double>(n);
    for (size_t i = 0; i < n; i++) {
        x[i] -= f.dc;
        squares += x[i] * x[i];
    }
    f.rms = sqrt(squares / static_cast<double>(n));
    f.rms_dbfs = 20 * log10(f.rms * M_SQRT2 / full_scale);
    f.samples_used = n;
}

// What the record says back to --increment.
void check_increment(figures &f) {
    const increment_info &inc = *f.increment;
    char text[300];
    if (!f.tone()) {
        if (inc.increment == 0) return;
        snprintf(text, sizeof text, "--increment %u makes %.3f Hz, but the record holds no tone",
                 inc.increment, inc.output_hz);
        f.increment_warning = text;
        return;
    }
    if (inc.increment == 0) {
        snprintf(text, sizeof text,
                 "--increment 0 holds the output at one sample, but the record holds a tone at %.3f Hz",
                 f.frequency_hz);
        f.increment_warning = text;
        return;
    }
    // A table may hold several cycles of its tone (TWINARCH two): then the fundamental is that
    // multiple of the increment's frequency. Agreement is within the record's resolution.
    const double resolution = f.sample_rate_hz / static_cast<double>(f.samples_used);
    for (int h = 1; h <= HARMONICS; h++)
        if (fabs(fold(h * inc.output_hz, f.sample_rate_hz) - f.frequency_hz) <= resolution / 2) {
            f.increment_harmonic = h;
            return;
        }
    snprintf(text, sizeof text,
             "--increment %u makes %.3f Hz, but the record's fundamental is %.3f Hz (the record is measured "
             "as it is)",
             inc.increment, inc.output_hz, f.frequency_hz);
    f.increment_warning = text;
}

}  // namespace

figure figure::of(double v) {
    figure f;
    f.value = v;
    return f;
}

figure figure::absent(std::string word, std::string why) {
    figure f;
    f.word = std::move(word);
    f.why = std::move(why);
    return f;
}

increment_info about_increment(uint16_t increment, double rate_hz) {
    increment_info i;
    i.increment = increment;
    i.ideal_hz = increment * rate_hz / TABLE_SIZE;
    i.aliases = increment > TABLE_SIZE / 2;
    i.output_hz = i.aliases ? (TABLE_SIZE - increment) * rate_hz / TABLE_SIZE : i.ideal_hz;
    i.period = increment ? TABLE_SIZE / std::gcd(size_t{increment}, TABLE_SIZE) : 1;
    return i;
}

double fold(double frequency_hz, double rate_hz) {
    double f = fmod(fabs(frequency_hz), rate_hz);
    return f > rate_hz / 2 ? rate_hz - f : f;
}

bool stands_above_noise(double p, double noise, size_t n) {
    return noise <= 0 || p / (noise / (static_cast<double>(n) / 2)) >= tone_threshold(n);
}

figures measure(const waveform &sig, std::optional<uint16_t> increment) {
    figures f;
    f.sample_rate_hz = sig.rate_hz;
    f.samples = std::max(sig.total_samples, sig.samples.size());
    const size_t n = sig.samples.size();
    if (increment) f.increment = about_increment(*increment, sig.rate_hz);
    if (n < MIN_SAMPLES) {
        f.error = "a record of " + std::to_string(n) + " samples is too short to measure (at least " +
                  std::to_string(MIN_SAMPLES) + ")";
        return f;
    }
    f.ok = true;

    // How much is measured: a table is one period; a repeating record its whole periods; a
    // record the increment puts whole periods of the player in, those (if the record agrees).
    size_t used = n, whole = 0, increment_whole = 0;
    if (sig.kind == source::table) {
        whole = n;
        f.period = n;
    } else if (const size_t p = exact_period(sig.samples); p && whole_periods(p, n)) {
        whole = used = whole_periods(p, n);
        f.period = p;
    } else if (f.increment && f.increment->period <= n) {
        const size_t p = f.increment->period;
        for (size_t q = n / p; q >= 1 && !increment_whole; q--)
            if (transformable(p * q)) increment_whole = p * q;
    }
    std::vector<double> x(sig.samples.begin(), sig.samples.begin() + static_cast<long>(used));
    centre(f, x, used, sig.full_scale());
    if (f.rms == 0) {
        f.what = content::dc;
        if (transformable(used)) set_spectrum(f, spectrum_of(x.data(), used, 0, sig.full_scale(), false));
    } else if (whole) {
        measure_samples(f, x.data(), whole, sig.full_scale(), true);
    } else {
        bool done = false;
        // The cycles the increment makes in so many samples.
        auto expected = [&](size_t length) {
            return f.increment ? f.increment->output_hz * static_cast<double>(length) / sig.rate_hz : 0.0;
        };
        if (increment_whole && increment_whole < n) {
            // The increment's whole periods, when the record bears them out.
            figures trial = f;
            std::vector<double> y(sig.samples.begin(),
                                  sig.samples.begin() + static_cast<long>(increment_whole));
            centre(trial, y, increment_whole, sig.full_scale());
            measure_samples(trial, y.data(), increment_whole, sig.full_scale(), false,
                            expected(increment_whole));
            if (trial.how == method::dft && trial.what == content::tone) {
                f = std::move(trial);
                f.period = f.increment->period;
                done = true;
            }
        }
        if (!done)
            measure_samples(f, x.data(), used, sig.full_scale(), false,
                            increment_whole == n ? expected(n) : 0);
        if (!done && increment_whole == n && f.how == method::dft) f.period = f.increment->period;
    }
    if (f.period) f.periods = f.samples_used / f.period;
    if (f.increment) check_increment(f);
    return f;
}

}  // namespace analysis
