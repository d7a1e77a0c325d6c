// The spectrum of a stretch of samples: the plain DFT (a record of whole periods needs no
// window) or one through a 7-term Blackman-Harris window, in double precision, by KissFFT's
// C++ transform.
#pragma once
#include <stddef.h>

#include <vector>

namespace analysis {

// Main-lobe half width of the window, in bins: the 7-term Blackman-Harris lobe's first zeros
// lie 7 bins out, so a tone anywhere between two bins lies within 8 of its peak.
constexpr size_t LOBE = 8;

// Lengths the mixed-radix transform does quickly: each prime factor at most this.
constexpr size_t LARGEST_FAST_FACTOR = 31;
bool transformable(size_t n);

// The largest even n <= limit whose only factors are 2, 3 and 5.
size_t fast_size_below(size_t limit);

// 7-term Blackman-Harris, periodic form: side lobes 180 dB down, below any 8- or 16-bit
// record's noise in a bin (the 4-term window's 92 dB would stand above a 16-bit floor).
double blackman_harris(size_t i, size_t n);
// Its equivalent noise bandwidth in bins, n sum(w^2) / sum(w)^2, at any length past a few dozen.
double blackman_harris_enbw();

struct spectrum {
    size_t length = 0;  // samples transformed
    bool windowed = false;
    double enbw_bins = 1;  // equivalent noise bandwidth of the window
    // Per bin 0 .. length / 2: the power as a fraction of full scale squared, scaled so that a
    // tone's power is its bin (no window) or the sum over its main lobe (window); a full-scale
    // sine is 1/2.
    std::vector<double> power;
    double sum_w = 0, sum_w2 = 0;  // of the window over the samples

    size_t bins() const { return power.size(); }
    // The amplitude a tone centred on bin k would have, as a fraction of full scale.
    double amplitude(size_t k) const;
};

// The spectrum of (x[i] - offset) / full_scale over i < n (n >= 2).
spectrum spectrum_of(const double *x, size_t n, double offset, double full_scale, bool windowed);

// Where a bin of an n-point transform lies after folding into 0 .. n / 2.
size_t fold_bin(size_t k, size_t n);

}  // namespace analysis
