// Least-squares fits of a tone and its harmonics to a stretch of samples, after IEEE 1057.
// At a known frequency the fit is linear: the offset and, for each component, the amplitudes
// of a cosine and a sine. The frequency is found by the four-parameter fit (Gauss-Newton
// steps on the frequency together with the others), here with harmonics 2 to 10 fitted
// alongside, so that a strong harmonic does not pull the fundamental's frequency.
//
// Time is counted from the middle of the stretch: then every sine is orthogonal to every
// cosine and to the offset, and the sums of products of the columns have closed forms, so a
// pass over the samples only projects them onto the columns.
#pragma once
#include <stddef.h>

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
// most half a bin.
tone_model sine_fit(const double *x, size_t n, double omega0, int harmonics);

// The mean square of x[i] - m.at(i) over i < n, exactly (the fits' own figure is found from
// the projections, and loses digits when the residual is tiny); out, when given, gets the
// differences for i < count.
double residual_of(const tone_model &m, const double *x, double *out = nullptr, size_t count = 0);

// Folds an angle in radians per sample into 0 .. pi, where a sampled system shows it.
double fold_omega(double omega);

}  // namespace analysis
