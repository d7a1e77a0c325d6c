// Least-squares fits of a tone and its harmonics to a stretch of samples, after IEEE 1057.
// At a known frequency the fit is linear: the offset and, for each component, the amplitudes
// of a cosine and a sine. The frequency is found by the four-parameter fit (Gauss-Newton
// steps on the frequency together with the others), here with harmonics 2 to 10 fitted
// alongside, so that a strong harmonic does not pull the fundamental's frequency.
//
// Time is counted from the middle of the stretch: then every sine is orthogonal to every
// cosine and to the offset, and the sums of products of the columns have closed forms, so a
// pass over the samples only projects them onto the columns. The passes take the samples in
// blocks, each a turned copy of one table of the columns, which the compiler can do several
// sums of at once.
#pragma once
#include <stddef.h>

#include <functional>

namespace analysis {

constexpr int MAX_HARMONIC = 10;

struct tone_model {
    size_t n = 0;       // samples fitted
    double omega = 0;   // the fundamental, in radians per sample
    double offset = 0;  // what remains of DC, in the samples' units
    // Component h (1 is the fundamental): a cos(h omega t) + b sin(h omega t), t = i - (n - 1) / 2.
    double a[MAX_HARMONIC + 1] = {}, b[MAX_HARMONIC + 1] = {};
    // Harmonics that cannot be told apart from DC, the fundamental or a lower harmonic in n
    // samples (they fall within half a bin of it) are not fitted: falls_on is then 0 for
    // DC, else the order of the component they fall on.
    bool fitted[MAX_HARMONIC + 1] = {};
    int falls_on[MAX_HARMONIC + 1] = {};
    double power[MAX_HARMONIC + 1] = {};  // mean square of each fitted component over the stretch
    double residual = 0;                  // mean square of what the model leaves
    int iterations = 0;
    bool converged = false;

    double cycles() const;          // of the fundamental in the stretch
    double amplitude(int h) const;  // of component h
    double at(size_t i) const;      // the model's value at sample i
};

// The linear fit of the offset and components 1 .. harmonics at omega.
tone_model fit_at(const double *x, size_t n, double omega, int harmonics);

// The four-parameter fit with harmonics, from omega0; each step moves the frequency by at
// most half a bin. The steps are taken over the first 32768 samples (or as many as hold 32
// cycles), then over stretches eight times as long, each from where the last left off, to the
// whole: a long record costs a few passes over its samples, not dozens. The fit is final when a
// step would move the frequency by less than within cycles of the whole (and hardly lessen
// what it leaves): 1e-5 for a fundamental, whose frequency is a figure; a spur's power needs
// less (a hundredth of a cycle off takes 0.0014 dB off it). first: the first stretch's length,
// when a longer one than 32768 is needed to tell the tone from its neighbours.
constexpr double FREQUENCY_WITHIN = 1e-5;
tone_model sine_fit(const double *x, size_t n, double omega0, int harmonics, double within = FREQUENCY_WITHIN,
                    size_t first = 0);

// The mean square of x[i] - m.at(i) over the first count samples (all when 0), exactly (the
// fits' own figure is found from the projections, and loses digits when the residual is
// tiny); out, when given, gets those differences.
double residual_of(const tone_model &m, const double *x, double *out = nullptr, size_t count = 0);

// What m leaves of x over its first count samples (all when 0), a stretch at a time, in order:
// each(i0, r, len) gets r[j] = x[i0 + j] - m.at(i0 + j) for j < len. No copy of the whole.
void residual_stretches(const tone_model &m, const double *x, size_t count,
                        const std::function<void(size_t, const double *, size_t)> &each);

// r[j] -= c col[j] for j < len.
void take_off(double *r, const double *col, double c, size_t len);

// sums[k] += the sum over j < len of v[j] rows[j width + k], for k < width (even, up to
// 2 MAX_HARMONIC): the projections of a stretch onto columns laid out a row a sample.
void row_sums(const double *v, size_t len, const double *rows, size_t width, double *sums);

// Where in [a, b] f is least, f having one least point there: steps golden sections narrow
// the interval to 0.618^steps of its width, and its middle is the answer.
double golden_least(const std::function<double(double)> &f, double a, double b, int steps);

// Folds an angle in radians per sample into 0 .. pi, where a sampled system shows it.
double fold_omega(double omega);

}  // namespace analysis
