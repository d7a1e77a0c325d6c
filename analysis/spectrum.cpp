#include "analysis/spectrum.h"

#include <math.h>

#include <algorithm>
#include <complex>
#include <map>
#include <memory>

#include "kissfft.hh"

namespace analysis {

bool transformable(size_t n) {
    if (n < 2) return false;
    for (size_t f = 2; f <= LARGEST_FAST_FACTOR && n > 1; f++)
        while (n % f == 0) n /= f;
    return n == 1;
}

size_t fast_size_below(size_t limit) {
    size_t best = 0;
    for (size_t a = 2; a <= limit; a *= 2)
        for (size_t b = a; b <= limit; b *= 3)
            for (size_t c = b; c <= limit; c *= 5) best = std::max(best, c);
    return best;
}

namespace {
constexpr double BH7[7] = {0.27105140069342, 0.43329793923448, 0.21812299954311, 0.06592544638803,
                           0.01081174209837, 0.00077658482522, 0.00001388721735};
}  // namespace

double blackman_harris_enbw() {
    // Over whole periods each cosine term is orthogonal to the others: sum(w) = n a0 and
    // sum(w^2) = n (a0^2 + the sum of the others' squares / 2).
    double squares = BH7[0] * BH7[0];
    for (int k = 1; k < 7; k++) squares += BH7[k] * BH7[k] / 2;
    return squares / (BH7[0] * BH7[0]);
}

namespace {

// The window where cos(2 pi i / n) is c1: cos(k t) by the Chebyshev recurrence.
double blackman_harris_at(double c1) {
    const double *a = BH7;
    double before = 1, now = c1, w = a[0] - a[1] * c1;
    for (int k = 2; k < 7; k++) {
        const double next = 2 * c1 * now - before;
        before = now;
        now = next;
        w += (k % 2 ? -a[k] : a[k]) * now;
    }
    return w;
}

}  // namespace

double blackman_harris(size_t i, size_t n) {
    return blackman_harris_at(cos(2 * M_PI * static_cast<double>(i) / static_cast<double>(n)));
}

size_t fold_bin(size_t k, size_t n) {
    k %= n;
    return k > n / 2 ? n - k : k;
}

double spectrum::amplitude(size_t k) const {
    // power = sides |X|^2 / (n S2) and amplitude = sides |X| / S1, where DC and the bin at half
    // the rate have one side and every other bin two.
    const double sides = (k == 0 || 2 * k == length) ? 1 : 2;
    return sqrt(power[k] * sides * static_cast<double>(length) * sum_w2) / sum_w;
}

namespace {

// The transform of each length, made once: its twiddle factors cost as much as a transform.
const kissfft<double> &transform_of(size_t n) {
    static thread_local std::map<size_t, std::unique_ptr<kissfft<double>>> made;
    std::unique_ptr<kissfft<double>> &t = made[n];
    if (!t) t = std::make_unique<kissfft<double>>(n, false);
    return *t;
}

}  // namespace

spectrum spectrum_of(const double *x, size_t n, double offset, double full_scale, bool windowed) {
    spectrum s;
    s.length = n;
    s.windowed = windowed;
    using cpx = std::complex<double>;
    const size_t bins = n / 2 + 1;
    std::vector<cpx> out;
    // The window's cosine by turns, started afresh every 64 samples (to a few parts in 10^15).
    const double step_c = cos(2 * M_PI / static_cast<double>(n)),
                 step_s = sin(2 * M_PI / static_cast<double>(n));
    double c1 = 1, s1 = 0;
    auto sample = [&](size_t i) {
        double w = 1;
        if (windowed) {
            if (i % 64 == 0) {
                c1 = cos(2 * M_PI * static_cast<double>(i) / static_cast<double>(n));
                s1 = sin(2 * M_PI * static_cast<double>(i) / static_cast<double>(n));
            }
            w = blackman_harris_at(c1);
            const double nc = c1 * step_c - s1 * step_s;
            s1 = s1 * step_c + c1 * step_s;
            c1 = nc;
        }
        s.sum_w += w;
        s.sum_w2 += w * w;
        return (x[i] - offset) / full_scale * w;
    };
    if (n % 2 == 0) {
        // The real transform of n points is a complex one of n / 2.
        std::vector<double> in(n);
        for (size_t i = 0; i < n; i++) in[i] = sample(i);
        out.resize(bins);
        transform_of(n / 2).transform_real(in.data(), out.data());
        // transform_real leaves the bin at half the rate in out[0]'s imaginary part.
        out[n / 2] = cpx(out[0].imag(), 0);
        out[0] = cpx(out[0].real(), 0);
    } else {
        std::vector<cpx> in(n);
        for (size_t i = 0; i < n; i++) in[i] = sample(i);
        out.resize(n);
        transform_of(n).transform(in.data(), out.data());
        out.resize(bins);
    }
    s.enbw_bins = static_cast<double>(n) * s.sum_w2 / (s.sum_w * s.sum_w);
    s.power.resize(bins);
    for (size_t k = 0; k < bins; k++) {
        const double sides = (k == 0 || 2 * k == n) ? 1 : 2;
        s.power[k] = sides * std::norm(out[k]) / (static_cast<double>(n) * s.sum_w2);
    }
    return s;
}

}  // namespace analysis
