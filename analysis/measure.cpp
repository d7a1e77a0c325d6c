#include "analysis/measure.h"

#include <math.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>

#include <algorithm>
#include <complex>
#include <numeric>

#include "analysis/fit.h"
#include "analysis/spectrum.h"
#include "kissfft.hh"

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
size_t richest_series(const spectrum &s, const std::vector<size_t> &from, F frequency,
                      size_t *richest = nullptr) {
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
    if (richest) *richest = best;
    for (int m = HARMONICS; m >= 2; m--)
        for (size_t k : from)
            if (fabs(m * frequency(k) - top) <= (s.windowed ? 2.0 : 0.0)) return k;
    return best;
}

// Bin k's harmonic series (it and its 2nd to 10th harmonics, folded) in a spectrum without a
// window, and the power of the spectrum but DC outside it.
std::vector<size_t> series_of(const spectrum &s, size_t k) {
    std::vector<size_t> series;
    for (int h = 1; h <= HARMONICS; h++) series.push_back(fold_bin(h * k, s.length));
    return series;
}
double outside(const spectrum &s, const std::vector<size_t> &series) {
    double rest = 0;
    for (size_t b = 1; b < s.bins(); b++)
        if (std::find(series.begin(), series.end(), b) == series.end()) rest += s.power[b];
    return rest;
}

// Whether bin k stands above what is left but DC and its harmonics (a tone, as the figures
// take one).
bool stands_in(const spectrum &s, size_t k) {
    return stands_above_noise(s.power[k], outside(s, series_of(s, k)), s.length);
}

// The fundamental's bin in a spectrum without a window; 0 when every bin but DC is empty. The
// record's repetition rate below the richest series is taken only where it stands as a tone:
// a square played at 4608 for three periods repeats every 64 samples, where its 7th harmonic
// lands 17 dB under its first, with the rest of the square's harmonics beside it.
size_t fundamental_bin(const spectrum &s) {
    if (s.power[strongest(s, 1, s.bins() - 1)] <= 0) return 0;
    size_t richest = 0;
    const size_t k = richest_series(
        s, candidates(s, 1, median_power(s) / M_LN2), [](size_t k) { return static_cast<double>(k); },
        &richest);
    return k == richest || stands_in(s, k) ? k : richest;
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

// A first estimate of the fundamental from the windowed spectrum of the first samples, by the
// same rule: of the first INITIAL_SPAN (a cycle of the tone's lobe is enough to start the fit),
// or of a stretch eight times as long, until the tone has more than LOW_BINS cycles in it or
// the stretch is the whole record; below that, by fits on a shortened copy of the stretch.
constexpr size_t INITIAL_SPAN = size_t{1} << 15;
constexpr double CLEAR_LOBE = 1e4;
double initial_omega(const double *x, size_t n, double full_scale) {
    size_t span = std::min(n, INITIAL_SPAN);
    for (;;) {
        const spectrum w =
            spectrum_of(x, transformable(span) ? span : fast_size_below(span), 0, full_scale, true);
        const size_t top = strongest(w, 1, w.bins() - 1);
        if (top <= LOW_BINS && span < n) {
            span = std::min(n, span * 8);
            continue;
        }
        if (top <= LOW_BINS) return low_frequency_omega(x, span);
        const double noise_lobe = (2 * LOBE + 1) * median_power(w) / M_LN2;
        std::vector<size_t> from = candidates(w, LOW_BINS + 1, noise_lobe);
        auto centre = [&](size_t k) {
            double c;
            lobe_power(w, k, &c);
            return c;
        };
        const size_t chosen = richest_series(w, from, centre);
        const double found = centre(chosen), per_bin = 2 * M_PI / static_cast<double>(w.length);
        // The noise in the lobe moves its centre: where it is within 40 dB of the tone, the
        // estimate is the peak, within a bin of it, of the power a sinusoid at each frequency
        // takes out of the stretch (for one tone in white noise, the most likely frequency), on
        // a grid of a tenth of a bin.
        if (lobe_power(w, chosen) > CLEAR_LOBE * noise_lobe) return found * per_bin;
        double best = found, most = -1;
        for (int i = -10; i <= 10; i++) {
            const double at = found + 0.1 * i;
            if (at <= 0 || 2 * at >= static_cast<double>(w.length)) continue;
            const double power = fit_at(x, w.length, at * per_bin, 1).power[1];
            if (power > most) most = power, best = at;
        }
        return best * per_bin;
    }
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

// A record this short is looked at again with the plain spectrum: one period of a player's output
// is no longer than a table, and nothing in it repeats.
constexpr size_t SHORT_RECORD = TABLE_SIZE + TABLE_SIZE / 2;
// A clean tone: a fit that leaves no more than this many times the square of a code of an 8-bit
// converter (its rounding leaves 1/12, triangular dither of a code 1/6 more), clearly (a
// hundredth of a cycle) off whole cycles.
constexpr double CLEAN_RESIDUAL = 1.0 / 3, ORDER_NEAR = 0.01;

// How smooth the n samples x are in the order of their phase at so many cycles over the record:
// the part of neighbours that differ by at most step (one code of an 8-bit converter), and
// the mean square difference of neighbours. A player's record of one period is its table
// reordered, so in the order of the table's own phase the samples follow the table: they climb
// and fall a code at a time where it is smooth (the first figure holds even where it is noise,
// TONEHISS), and jump only where it does (the second holds for a square, all jumps).
struct smoothness {
    double even = 0, roughness = 0;
};
smoothness smoothness_at(const double *x, size_t n, double cycles, double step) {
    std::vector<uint32_t> order(n);
    if (cycles == floor(cycles)) {
        // Whole cycles, prime to n: sample i has phase (k i mod n) / n, one sample a phase.
        const size_t k = static_cast<size_t>(cycles) % n;
        for (size_t i = 0, at = 0; i < n; i++, at = (at + k) % n) order[at] = static_cast<uint32_t>(i);
    } else {
        // A bucket for each phase 1 / n wide, the samples in it in their own order.
        std::vector<uint32_t> start(n + 1, 0), bucket(n);
        for (size_t i = 0; i < n; i++) {
            const double phase = cycles * static_cast<double>(i) / static_cast<double>(n);
            const double part = (phase - floor(phase)) * static_cast<double>(n);
            bucket[i] = static_cast<uint32_t>(std::min(static_cast<double>(n - 1), part));
            start[bucket[i] + 1]++;
        }
        for (size_t b = 0; b < n; b++) start[b + 1] += start[b];
        for (size_t i = 0; i < n; i++) order[start[bucket[i]]++] = static_cast<uint32_t>(i);
    }
    smoothness s;
    for (size_t j = 0; j < n; j++) {
        const double d = x[order[(j + 1) % n]] - x[order[j]];
        if (fabs(d) <= step) s.even++;
        s.roughness += d * d;
    }
    s.even /= static_cast<double>(n);
    s.roughness /= static_cast<double>(n);
    return s;
}

// Whether the samples in order a are clearly more even than in order b: beyond what chance
// makes of n pairs of independent samples (five standard deviations).
bool more_even(const smoothness &a, const smoothness &b, size_t n) {
    const double N = static_cast<double>(n), p = std::max(b.even * (1 - b.even), 0.25 / N);
    return a.even > b.even + 5 * sqrt(2 * p / N);
}

// The odd k < n (n a power of two) with h k = +-b (mod n): the cycles of a table's fundamental
// at which its h-th harmonic lands on bin b of a record of one period.
void cycles_landing_on(size_t b, size_t h, size_t n, std::vector<size_t> &out) {
    size_t twos = 0, odd = h;
    while (odd % 2 == 0) odd /= 2, twos++;
    const size_t m =
        n >> twos;  // h k = b (mod n) needs b = 0 (mod 2^twos); then k = b / 2^twos / odd (mod m)
    if (m < 2) return;
    for (const size_t target : {b % n, (n - b % n) % n}) {
        if (target % (size_t{1} << twos)) continue;
        const size_t t = (target >> twos) % m;
        size_t inverse = 1;  // of odd modulo m, by Newton's iteration on powers of two
        for (int i = 0; i < 6; i++) inverse = inverse * (2 - odd * inverse % m + m) % m;
        const size_t k0 = t * inverse % m;
        for (size_t k = k0; k < n; k += m)
            if (k % 2 == 1 && std::find(out.begin(), out.end(), std::min(k, n - k)) == out.end())
                out.push_back(std::min(k, n - k));
    }
}

// Whether the n samples x (n a power of two up to a table) are one period of a player's output
// that repeats nowhere in them. Of the cycles at which the strongest bins of the plain spectrum
// (or the increment's fundamental, hint) are a table's harmonics 1 to 10, the one whose phase
// order is the least rough is tried against the order at the cycles the fit found and at those
// a fit from it finds (where a tone truly a little off the bin is the smoother, and where a
// table's harmonics past the 10th, folded about the fundamental, pull a fit off by a few
// hundredths of a cycle). The record is that table's when in its order the neighbours differ
// by a tenth of what independent noise of the fits' residual would make them or less, and by no
// more than in the other orders (a table of steps and jumps, a square); or when its neighbours
// are clearly more often within a code of each other than in the other orders (a table that
// is partly noise, TONEHISS); or when they differ by half as much as in the other orders or
// less (a table of jumps played so short that the jumps are most of what it holds: in its own
// order a square jumps twice, in any other more often). Returns those cycles, or 0.
constexpr size_t ORDER_BINS = 2;
constexpr double ORDERLY = 0.1, SMOOTHER = 0.5;
size_t one_period_order(const double *x, size_t n, const tone_model &m, const spectrum &plain, size_t hint,
                        double step) {
    if (n > static_cast<size_t>(TABLE_SIZE) || n < MIN_SAMPLES || (n & (n - 1))) return 0;
    // A fit that puts every neighbour within a code, clearly off whole cycles, has found the
    // record's own tone: a clean one, off its bin. (Under two cycles every order is near the
    // record's own, which is smooth for any smooth table.)
    const double off = fabs(m.cycles() - round(m.cycles()));
    const smoothness fitted = smoothness_at(x, n, m.cycles(), step);
    if (fitted.even >= 1 && off > ORDER_NEAR && m.cycles() >= 2) return 0;

    std::vector<size_t> bins, tried;
    if (hint % n) tried.push_back(std::min(hint % n, n - hint % n));
    for (size_t b = 1; b < plain.bins(); b++) bins.push_back(b);
    const size_t top = std::min(ORDER_BINS, bins.size());
    std::partial_sort(bins.begin(), bins.begin() + static_cast<long>(top), bins.end(),
                      [&](size_t a, size_t b) { return plain.power[a] > plain.power[b]; });
    for (size_t i = 0; i < top; i++)
        for (size_t h = 1; h <= HARMONICS; h++) cycles_landing_on(bins[i], h, n, tried);
    size_t best = 0;
    smoothness order;
    for (size_t k : tried) {
        if (k % 2 == 0) continue;
        const smoothness z = smoothness_at(x, n, static_cast<double>(k), step);
        if (!best || z.roughness < order.roughness) best = k, order = z;
    }
    if (!best) return 0;
    auto holds_against = [&](const smoothness &other, double residual) {
        return (order.roughness <= ORDERLY * 2 * residual && order.roughness <= other.roughness) ||
               more_even(order, other, n) || order.roughness <= SMOOTHER * other.roughness;
    };
    if (!holds_against(fitted, m.residual)) return 0;
    const tone_model from_best =
        sine_fit(x, n, 2 * M_PI * static_cast<double>(best) / static_cast<double>(n), HARMONICS);
    if (fabs(from_best.cycles() - static_cast<double>(best)) < 1e-6) return best;
    return holds_against(smoothness_at(x, n, from_best.cycles(), step),
                         std::min(m.residual, from_best.residual))
               ? best
               : 0;
}

// Whether the fit cannot tell its fundamental from k whole cycles, and the DFT at k gives the
// same figures: the linear fit at k leaves no more than the fit does by what chance makes of one
// parameter (the frequency) in white noise, WHOLE_CHANCE times the residual over n (a
// chi-square of one degree past one in a million), and the components' power the DFT would
// lose to the bins beside theirs ((pi h delta)^2 / 3 of each) is under 1% of the noise and
// moves the fundamental's level by less than 0.05 dB. A tone in heavy noise a third of a bin
// off is not taken whole however little the noise lets the fit tell it.
constexpr double WHOLE_CHANCE = 24, LEVEL_KEPT = 0.0115;
bool cannot_tell_from_whole(const double *x, const tone_model &m, size_t k) {
    const size_t n = m.n;
    if (k < 1 || 2 * k > n || m.residual <= 0 || !transformable(n)) return false;
    const double delta = m.cycles() - static_cast<double>(k);
    double leaked = 0;
    for (int h = 1; h <= HARMONICS; h++) leaked += M_PI * M_PI * h * h * delta * delta / 3 * m.power[h];
    if (leaked > LEAKAGE_ALLOWED * m.residual || leaked > LEVEL_KEPT * m.power[1]) return false;
    const tone_model at_k =
        fit_at(x, n, 2 * M_PI * static_cast<double>(k) / static_cast<double>(n), HARMONICS);
    return static_cast<double>(n) * (at_k.residual - m.residual) <= WHOLE_CHANCE * m.residual;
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

// The largest spur is looked for in the plain spectrum of what the fit leaves over its first
// SPUR_SPAN samples: with the fundamental and its harmonics taken out, what is left are lines
// far weaker than they were, whose leakage through no window at all is weaker still, and a
// line stands alone a bin or two from the next (a window's wider lobe would merge them).
// Each peak's power is the bin's taken back to the line's by the drop a line's bin shows at its
// distance from the line (found from the larger neighbour), and the strongest lines, those
// within SPUR_WITHIN of the strongest (at most SPUR_LINES), are each measured by the
// four-parameter fit of one sinusoid over the whole record from their own peak: a line's power
// and frequency as a harmonic's are found, with no more of the noise than a bin of the DFT holds.
constexpr size_t SPUR_SPAN = size_t{1} << 15;
constexpr double SPUR_WITHIN = 0.25;  // 6 dB
constexpr size_t SPUR_LINES = 4;
constexpr double CLEAR_OF_FUNDAMENTAL = 2;   // bins
constexpr double SPUR_WITHIN_CYCLES = 1e-3;  // a spur's frequency: its power to 1e-5 dB
constexpr size_t LEAST_BLOCKS = 32;  // block sums of a record with fewer than this many blocks are too few

struct line {
    double power = 0;  // mean square, in the samples' units
    double omega = 0;
};

// Lines of a long record r near the frequencies omegas: each the fit of one sinusoid to the
// whole, done on the sums of r e^(-i omega t) over blocks of BLOCK_SUM samples. A line at
// omega + d is there the exponential (C / 2) H(d) e^(i d t) (C = a - i b, H(d) the sum of
// e^(i d j) over a block), and the rest of r what it is to the fit over the whole, but for
// its image at -omega - d, which the sums put 2 omega away; so the fit of one exponential to
// the sums, its frequency the peak of their spectrum within search bins of omega, gives the
// line's power and frequency as the fit over the whole does, from a 64th of the samples. One
// pass over r makes every line's sums.
constexpr size_t BLOCK_SUM = 64;
std::vector<line> lines_near(const tone_model &m, const double *x, const std::vector<double> &omegas,
                             double search_bins) {
    const size_t lines = omegas.size(), n = m.n, blocks = n / BLOCK_SUM, width = 2 * lines;
    if (!lines) return {};
    std::vector<double> turn(width * BLOCK_SUM);  // row j: cos and sin of -omega j, a pair a line
    for (size_t j = 0; j < BLOCK_SUM; j++)
        for (size_t l = 0; l < lines; l++) {
            turn[j * width + 2 * l] = cos(omegas[l] * static_cast<double>(j));
            turn[j * width + 2 * l + 1] = -sin(omegas[l] * static_cast<double>(j));
        }
    std::vector<std::vector<std::complex<double>>> z(lines, std::vector<std::complex<double>>(blocks));
    std::vector<std::complex<double>> start(lines, 1), step(lines);  // e^(-i omega b BLOCK_SUM), by turns
    for (size_t l = 0; l < lines; l++) step[l] = std::polar(1.0, -omegas[l] * static_cast<double>(BLOCK_SUM));
    std::vector<double> sums(width);
    residual_stretches(m, x, blocks * BLOCK_SUM, [&](size_t i0, const double *r, size_t len) {
        for (size_t j0 = 0; j0 < len; j0 += BLOCK_SUM) {
            const size_t b = (i0 + j0) / BLOCK_SUM;
            std::fill(sums.begin(), sums.end(), 0.0);
            row_sums(r + j0, BLOCK_SUM, turn.data(), width, sums.data());
            for (size_t l = 0; l < lines; l++) {
                if (b % 256 == 0) start[l] = std::polar(1.0, -omegas[l] * static_cast<double>(b * BLOCK_SUM));
                const double ur = sums[2 * l], ui = sums[2 * l + 1], tr = start[l].real(),
                             ti = start[l].imag();
                z[l][b] = std::complex<double>(ur * tr - ui * ti, ur * ti + ui * tr);
                const double sr = step[l].real(), si = step[l].imag();
                start[l] = std::complex<double>(tr * sr - ti * si, tr * si + ti * sr);
            }
        }
    });
    const double per_block = static_cast<double>(BLOCK_SUM);
    const double bin = 2 * M_PI / static_cast<double>(blocks * BLOCK_SUM);  // of the whole
    // The coarse search: the sums added in groups of so many (the search spans a few dozen
    // bins; a group turns by at most an eighth of a cycle across it), their transform padded to
    // twice their number, a grid of half a bin of the whole.
    size_t group = 1;
    while (group < 64 && blocks / (2 * group) >= 8 * static_cast<size_t>(search_bins + 2)) group *= 2;
    const size_t groups = blocks / group;
    size_t fast = 1;
    while (fast < 2 * groups) fast *= 2;
    kissfft<double> transform(fast, false);
    std::vector<std::complex<double>> in(fast), out(fast);
    std::vector<line> found;
    for (size_t l = 0; l < lines; l++) {
        const std::vector<std::complex<double>> &zl = z[l];
        // H(d), the sum of e^(i d j) over a block, and the sum of e^(i d b BLOCK) over the blocks.
        auto block = [&](double d) {
            std::complex<double> h = 0;
            for (size_t j = 0; j < BLOCK_SUM; j++) h += std::polar(1.0, d * static_cast<double>(j));
            return h;
        };
        auto over_blocks = [&](double d) {
            const double s = sin(d * per_block / 2);
            if (fabs(s) < 1e-12) return std::complex<double>(static_cast<double>(blocks), 0);
            return std::polar(sin(d * per_block * static_cast<double>(blocks) / 2) / s,
                              d * per_block * static_cast<double>(blocks - 1) / 2);
        };
        // The sum of z_b e^(-i d b BLOCK).
        // (In real arithmetic: the library's complex product guards against infinities at
        // every step.)
        // Four turning factors side by side, each four blocks on from the last, so that no
        // product waits for the one before it.
        auto sum_at = [&](double d) {
            constexpr size_t LANES = 4, RESTART = 256;
            double sr[LANES] = {}, si[LANES] = {}, wr[LANES], wi[LANES];
            const double cr = cos(d * per_block * LANES), ci = -sin(d * per_block * LANES);
            for (size_t b0 = 0; b0 < blocks; b0 += RESTART) {
                for (size_t l = 0; l < LANES; l++) {
                    const double phase = -d * per_block * static_cast<double>(b0 + l);
                    wr[l] = cos(phase), wi[l] = sin(phase);
                }
                const size_t end = std::min(blocks, b0 + RESTART);
                size_t b = b0;
                for (; b + LANES <= end; b += LANES)
                    for (size_t l = 0; l < LANES; l++) {
                        const double zr = zl[b + l].real(), zi = zl[b + l].imag();
                        sr[l] += zr * wr[l] - zi * wi[l];
                        si[l] += zr * wi[l] + zi * wr[l];
                        const double nr = wr[l] * cr - wi[l] * ci;
                        wi[l] = wr[l] * ci + wi[l] * cr;
                        wr[l] = nr;
                    }
                for (size_t l = 0; b < end; b++, l++) {
                    const double zr = zl[b].real(), zi = zl[b].imag();
                    sr[l] += zr * wr[l] - zi * wi[l];
                    si[l] += zr * wi[l] + zi * wr[l];
                }
            }
            return std::complex<double>(sr[0] + sr[1] + sr[2] + sr[3], si[0] + si[1] + si[2] + si[3]);
        };
        // The real sinusoid at omega + d, C e^(i theta) / 2 + its conjugate, is in the sums
        // C A_b + C* B_b, A_b = H(d) e^(i d b BLOCK) / 2 and B_b = H(e) e^(i e b BLOCK) / 2 with
        // e = -2 omega - d, its image; C = p + i q by least squares, and the power it takes out.
        const double image = -2 * omegas[l];
        auto fit_at_d = [&](double d, double *power) {
            std::complex<double> ha = block(d) / 2.0, hb = block(image - d) / 2.0;
            const double aa = std::norm(ha) * static_cast<double>(blocks);
            std::complex<double> ab = ha * std::conj(hb) * over_blocks(2 * d - image);  // sum A conj(B)
            // Where the image does not reach the line's exponential in the sums (anywhere but near
            // 0, half the rate, or a frequency whose image the blocks fold onto it), the fit of
            // the exponential alone is the same to a part in 10^8.
            if (std::abs(ab) < 1e-4 * aa) hb = 0, ab = 0;
            const double bb = std::norm(hb) * static_cast<double>(blocks);
            const std::complex<double> za = std::conj(ha) * sum_at(d);  // sum z conj(A)
            const std::complex<double> zb =
                hb != 0.0 ? std::conj(hb) * sum_at(image - d) : 0.0;  // sum z conj(B)
            // Columns U = A + B (for p) and V = i (A - B) (for q), the real inner product
            // Re(sum X conj(Y)).
            const double uu = aa + bb + 2 * ab.real(), vv = aa + bb - 2 * ab.real(), uv = 2 * ab.imag();
            const double zu = (za + zb).real(), zv = (std::complex<double>(0, -1) * (za - zb)).real();
            const double det = uu * vv - uv * uv;
            if (!(det > 1e-12 * uu * vv)) {
                *power = 0;
                return 0.0;
            }
            const double p = (zu * vv - zv * uv) / det, q = (zv * uu - zu * uv) / det;
            *power = (p * p + q * q) / 2;  // the sinusoid's mean square
            return p * zu + q * zv;        // what it takes out of the sums
        };
        auto power_at = [&](double d) {
            double unused;
            return fit_at_d(d, &unused);
        };
        // The peak on the coarse grid, then golden sections within a grid step of it.
        std::fill(in.begin(), in.end(), 0.0);
        for (size_t g = 0; g < groups; g++)
            for (size_t b = 0; b < group; b++) in[g] += zl[g * group + b];
        transform.transform(in.data(), out.data());
        // (bin k of the transform turns a group of group blocks by 2 pi k / fast)
        const double grid = 2 * M_PI / static_cast<double>(fast * group * BLOCK_SUM);
        const long reach = static_cast<long>(ceil((search_bins + 1) * bin / grid));
        double best = 0, most = -1;
        for (long k = -reach; k <= reach; k++) {
            const size_t at = static_cast<size_t>((k % static_cast<long>(fast) + static_cast<long>(fast)) %
                                                  static_cast<long>(fast));
            if (std::norm(out[at]) > most) most = std::norm(out[at]), best = static_cast<double>(k) * grid;
        }
        // To a hundredth of a step: 0.0001 dB of the line.
        const double d = golden_least([&](double at) { return -power_at(at); }, best - grid, best + grid, 12);
        double power;
        fit_at_d(d, &power);
        found.push_back({power, omegas[l] + d});
    }
    return found;
}

line largest_line(const tone_model &m, const double *x, double full_scale) {
    const size_t span = std::min(m.n, SPUR_SPAN);
    std::vector<double> r(span);
    residual_of(m, x, r.data(), span);
    const spectrum rs =
        spectrum_of(r.data(), transformable(span) ? span : fast_size_below(span), 0, full_scale, false);
    const double length = static_cast<double>(rs.length);
    const double fundamental = m.omega / (2 * M_PI) * length;
    struct peak {
        double at, power;
    };
    std::vector<peak> peaks;
    for (size_t k = 3; k + 1 < rs.bins(); k++) {
        const double a = rs.power[k - 1], b = rs.power[k], c = rs.power[k + 1];
        if (!(b > a && b >= c) || fabs(static_cast<double>(k) - fundamental) <= CLEAR_OF_FUNDAMENTAL)
            continue;
        // A line d bins from k (d < 1/2) shows (sin(pi d) / (pi d))^2 of its power in bin k and
        // ((d / (1 - d)))^2 of that in the neighbour on its side.
        const double ratio = sqrt(std::max(a, c) / b), d = ratio / (1 + ratio);
        const double drop = d > 0 ? pow(sin(M_PI * d) / (M_PI * d), 2) : 1;
        peaks.push_back({static_cast<double>(k) + (c >= a ? d : -d), b / drop});
    }
    const size_t top = std::min(peaks.size(), SPUR_LINES);
    std::partial_sort(peaks.begin(), peaks.begin() + static_cast<long>(top), peaks.end(),
                      [](const peak &a, const peak &b) { return a.power > b.power; });
    // The strongest peaks; a record long enough for many block sums is fitted through them, a
    // line so near 0 or half the rate that its image is within the sums' own reach, or a short
    // record's, by the fit over the whole.
    // (The sums hold the line's image too, 2 omega away; a line within the search's reach of
    // an end would find its image in the search.)
    const double reach = 2 * M_PI / length * (static_cast<double>(m.n) / length + 2);
    std::vector<double> by_sums, whole;
    for (size_t i = 0; i < top; i++) {
        if (peaks[i].power < SPUR_WITHIN * peaks[0].power) break;
        const double omega = 2 * M_PI * peaks[i].at / length;
        const bool sums = m.n >= LEAST_BLOCKS * BLOCK_SUM && omega > reach && M_PI - omega > reach;
        (sums ? by_sums : whole).push_back(omega);
    }
    line best;
    for (const line &l : lines_near(m, x, by_sums, static_cast<double>(m.n) / length))
        if (l.power > best.power) best = l;
    if (!whole.empty() && r.size() < m.n) {
        r.resize(m.n);
        residual_of(m, x, r.data());
    }
    for (double omega : whole) {
        const tone_model s1 = sine_fit(r.data(), m.n, omega, 1, SPUR_WITHIN_CYCLES, rs.length);
        if (s1.power[1] > best.power) best = {s1.power[1], s1.omega};
    }
    return best;
}

// A record that is not coherent: the fit m of its centred samples x.
void fit_figures(figures &f, const tone_model &m, const double *x, double full_scale) {
    f.how = method::fit;
    f.samples_used = m.n;
    f.cycles = m.cycles();
    const double fs2 = full_scale * full_scale;
    powers p;
    p.fundamental = m.power[1] / fs2;
    // The fit's residual from its projections, exact unless it is all but nothing.
    double residual = m.residual;
    if (residual <= 1e-9 * (m.power[1] + residual)) residual = residual_of(m, x);
    residual /= fs2;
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
    // The largest component other than the fundamental, harmonic or not.
    const line other = largest_line(m, x, full_scale);
    if (other.power / fs2 > p.spur) {
        p.spur = other.power / fs2;
        f.sfdr_frequency_hz = other.omega * f.sample_rate_hz / (2 * M_PI);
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

// What --increment says of a stretch of samples.
struct expectation {
    double cycles = 0;   // of the increment's frequency in them; 0 without an increment
    bool whole = false;  // they are whole periods of the player at the increment
};

// The fundamental of a coherent record's plain spectrum s. With an increment whose frequency
// makes cycles on its bins: that frequency whenever it stands above the rest but the
// increment's harmonics (a table's first harmonic, however weak beside the others), else the
// lowest of its harmonics 2 to 10 that does (a table of two cycles, TWINARCH); else, and
// without an increment, the richest series.
size_t dft_fundamental(const spectrum &s, const expectation &inc) {
    const double near = inc.cycles - round(inc.cycles);
    if (inc.cycles > 0 && fabs(near) < 1e-6) {
        const std::vector<size_t> series = series_of(s, static_cast<size_t>(llround(inc.cycles)));
        const double rest = outside(s, series);
        for (size_t b : series)
            if (b && s.power[b] > 0 && stands_above_noise(s.power[b], rest, s.length)) return b;
    }
    return fundamental_bin(s);
}

// The first fit of a record that is not known to be coherent. With an increment, from its
// frequency (its first harmonic, else the lowest of the others) when the fit there stands above
// the noise and stays within half a bin of it: the table's fundamental is the increment's
// frequency however a stronger harmonic beside it would pull an estimate from the spectrum.
tone_model first_fit(const double *x, size_t n, double full_scale, const expectation &inc, bool *expected) {
    const double half_bin = M_PI / static_cast<double>(n);
    *expected = true;
    for (int h = 1; h <= HARMONICS && inc.cycles > 0; h++) {
        const double omega = fold_omega(2 * M_PI * h * inc.cycles / static_cast<double>(n));
        if (omega < half_bin) continue;
        tone_model m = sine_fit(x, n, omega, HARMONICS);
        if (stands_above_noise(m.power[1], m.residual, n) && fabs(m.omega - omega) <= half_bin) return m;
    }
    *expected = false;
    return sine_fit(x, n, initial_omega(x, n, full_scale), HARMONICS);
}

// The figures of the n centred samples x. Whole periods (a table, a repeating record) are
// coherent. Otherwise the sine fit decides: the record is coherent after all when the fit
// finds whole cycles, or cannot tell its frequency from a whole number of cycles; when it is
// one period of a player's output (a table reordered), which no repetition can show; and with
// an increment that puts whole periods of the player in it, when the fit lands within
// WHOLE_AT_MOST of one of the increment's harmonics. Else the fit's figures stand.
void measure_samples(figures &f, const double *x, size_t n, double full_scale, bool whole,
                     const expectation &inc, double step) {
    // The plain spectrum, when the record may be coherent; a long one only once it is known.
    std::optional<spectrum> plain;
    auto plain_spectrum = [&] {
        if (!plain && transformable(n)) plain = spectrum_of(x, n, 0, full_scale, false);
        return plain.has_value();
    };
    if (whole && plain_spectrum())
        if (const size_t k0 = dft_fundamental(*plain, inc)) return dft_figures(f, *plain, k0);
    bool expected;  // the fit is the increment's, which no richer series displaces
    tone_model m = first_fit(x, n, full_scale, inc, &expected);
    // A fit under MIN_FIT_CYCLES, or one whose fundamental is no tone or no component of its
    // series, has found no tone of its own: with its harmonics it can follow any few cycles of
    // a smooth record (one period of a table of a tone and its second harmonic at 1 or 3, fitted
    // at 0.57 or 1.5 cycles), leaving no more than a clean tone does.
    const bool found =
        m.cycles() >= MIN_FIT_CYCLES && leads_its_series(m) && stands_above_noise(m.power[1], m.residual, n);
    // A fit that found a tone and settled, leaving no more than a converter's rounding and
    // dither (a clean tone), clearly off whole cycles, has found the record's own tone, off its
    // bin: no other reading of a short record can leave less.
    const bool clean = found && m.converged && m.residual <= CLEAN_RESIDUAL * step * step &&
                       fabs(m.cycles() - round(m.cycles())) > ORDER_NEAR;
    if (n <= SHORT_RECORD && !clean && !expected && plain_spectrum()) {
        // The plain spectrum's fundamental, where the fit found another or no whole number of
        // cycles (two tones in one lobe of the window): the fit that leaves less is kept.
        const size_t k0 = fundamental_bin(*plain);
        if (k0 && (llround(m.cycles()) != static_cast<long long>(k0) || !whole_cycles(m))) {
            tone_model other =
                sine_fit(x, n, 2 * M_PI * static_cast<double>(k0) / static_cast<double>(n), HARMONICS);
            if (other.residual < m.residual && leads_its_series(other)) m = other;
        }
    }
    const bool tone = stands_above_noise(m.power[1], m.residual, n);
    const bool one_period = n <= static_cast<size_t>(TABLE_SIZE) && !clean;  // may be a table reordered
    if (tone || one_period) {
        const size_t k = static_cast<size_t>(std::max(0LL, llround(m.cycles())));
        const bool near = k >= 1 && fabs(m.cycles() - static_cast<double>(k)) < WHOLE_AT_MOST;
        bool harmonic_of_expected = false;
        for (int h = 1; h <= HARMONICS && inc.whole && inc.cycles > 0; h++)
            if (fold_bin(static_cast<size_t>(llround(h * inc.cycles)), n) == k) harmonic_of_expected = true;
        bool coherent = tone && (whole_cycles(m) || (near && harmonic_of_expected));
        if (!coherent && tone) coherent = cannot_tell_from_whole(x, m, k);
        if (!coherent && one_period && plain_spectrum()) {
            const size_t hint = inc.whole ? static_cast<size_t>(llround(inc.cycles)) : 0;
            coherent = one_period_order(x, n, m, *plain, hint, step) != 0;
            if (coherent) f.period = n;  // one whole period, as the record line says
        }
        if (coherent && plain_spectrum())
            if (const size_t k0 = dft_fundamental(*plain, inc); k0 || k)
                return dft_figures(f, *plain, k0 ? k0 : k);
    }
    fit_figures(f, m, x, full_scale);
}

// The plain mean and the RMS about it of the first n samples, which x then holds less the mean.
// A record's samples as doubles, in memory of huge pages where the system grants them: a
// few MB of fresh memory touched page by page cost more than the passes over it.
class samples {
   public:
    samples(const std::vector<int16_t> &codes, size_t n) : n_(n) {
        constexpr size_t HUGE_PAGE = size_t{2} << 20;
        const size_t bytes = n * sizeof(double);
        void *p = nullptr;
        if (bytes >= HUGE_PAGE / 2) {
            const size_t whole = (bytes + HUGE_PAGE - 1) / HUGE_PAGE * HUGE_PAGE;
            if (posix_memalign(&p, HUGE_PAGE, whole) == 0) madvise(p, whole, MADV_HUGEPAGE);
        } else {
            p = malloc(bytes ? bytes : 1);
        }
        if (!p) throw std::bad_alloc();
        data_ = static_cast<double *>(p);
        for (size_t i = 0; i < n; i++) data_[i] = codes[i];
    }
    ~samples() { free(data_); }
    samples(const samples &) = delete;
    samples &operator=(const samples &) = delete;
    double *data() { return data_; }
    double &operator[](size_t i) { return data_[i]; }

   private:
    size_t n_;
    double *data_ = nullptr;
};

void centre(figures &f, samples &x, size_t n, double full_scale) {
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

figures measure(const waveform &sig, std::optional<uint16_t> increment, bool spectrum_wanted) {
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
    // Samples that differ by no more than this are neighbours on a smooth table: one code of
    // an 8-bit converter.
    const double step = sig.full_scale() / 128 * (1 + 1e-9);

    // How much is measured: a table is one period; a repeating record its whole periods; a
    // record the increment puts whole periods of the player in, those (if the record agrees:
    // it repeats at the player's period beyond the first, or, holding no more, it is one).
    size_t used = n, whole = 0, increment_whole = 0;
    if (sig.kind == source::table) {
        whole = n;
        f.period = n;
    } else if (const size_t p = exact_period(sig.samples); p && whole_periods(p, n)) {
        whole = used = whole_periods(p, n);
        f.period = p;
    } else if (f.increment && f.increment->increment && f.increment->period <= n) {
        const size_t p = f.increment->period;
        for (size_t q = n / p; q >= 1 && !increment_whole; q--)
            if (transformable(p * q)) increment_whole = p * q;
        const size_t beyond = n - p;
        if (beyond >= MIN_SAMPLES && memcmp(sig.samples.data(), sig.samples.data() + p, beyond * 2) == 0 &&
            !std::all_of(sig.samples.begin(), sig.samples.end(),
                         [&](int16_t v) { return v == sig.samples[0]; })) {
            whole = used = increment_whole;
            f.period = p;
        }
    }
    samples x(sig.samples, used);
    centre(f, x, used, sig.full_scale());
    // The cycles the increment makes in so many samples.
    auto expected = [&](size_t length, bool whole_periods) {
        expectation e;
        if (f.increment) e.cycles = f.increment->output_hz * static_cast<double>(length) / sig.rate_hz;
        e.whole = whole_periods;
        return e;
    };
    if (f.rms == 0) {
        f.what = content::dc;
        if (transformable(used)) set_spectrum(f, spectrum_of(x.data(), used, 0, sig.full_scale(), false));
    } else if (whole) {
        measure_samples(f, x.data(), whole, sig.full_scale(), true, expected(whole, true), step);
    } else {
        bool done = false;
        if (increment_whole && increment_whole < n) {
            // The increment's whole periods, when the record bears them out.
            figures trial = f;
            samples y(sig.samples, increment_whole);
            centre(trial, y, increment_whole, sig.full_scale());
            measure_samples(trial, y.data(), increment_whole, sig.full_scale(), false,
                            expected(increment_whole, true), step);
            if (trial.how == method::dft && trial.what == content::tone) {
                f = std::move(trial);
                f.period = f.increment->period;
                done = true;
            }
        }
        if (!done)
            measure_samples(f, x.data(), used, sig.full_scale(), false, expected(n, increment_whole == n),
                            step);
        if (!done && increment_whole == n && f.how == method::dft) f.period = f.increment->period;
        // The picture's spectrum of a record measured by the fit: the window's, over its longest
        // stretch of a fast length.
        if (f.how == method::fit) {
            const size_t length = transformable(used) ? used : fast_size_below(used);
            if (spectrum_wanted) {
                set_spectrum(f, spectrum_of(x.data(), length, 0, sig.full_scale(), true));
            } else {
                f.windowed = true;
                f.bin_hz = f.sample_rate_hz / static_cast<double>(length);
                f.rbw_hz = f.bin_hz * blackman_harris_enbw();
            }
        }
    }
    if (f.period) f.periods = f.samples_used / f.period;
    if (f.increment) check_increment(f);
    return f;
}

}  // namespace analysis
