#include "analysis/fit.h"

#include <math.h>

#include <algorithm>
#include <vector>

namespace analysis {

namespace {

constexpr int H = MAX_HARMONIC;
// The rotation that makes each sample's cosine and sine is started afresh from sin and cos
// this often, so its rounding never grows past a few parts in 10^13.
constexpr size_t RESEED = 512;
constexpr int MAX_STEPS = 40;
constexpr double CONVERGED_CYCLES = 1e-10;  // a step this small (in cycles of the stretch) ends the fit
constexpr size_t STEPS_SPAN = size_t{1} << 17;

double centre_of(size_t n) { return (static_cast<double>(n) - 1) / 2; }

// The sum over i < n of cos(theta (i - (n - 1) / 2)).
double dirichlet(double theta, size_t n) {
    const double N = static_cast<double>(n), s = sin(theta / 2);
    if (fabs(s) < 1e-12) return N * cos(N * theta / 2) / cos(theta / 2);  // theta a multiple of 2 pi
    return sin(N * theta / 2) / s;
}

// Which components can be fitted at omega in n samples: none closer than half a bin to DC or
// to a lower one (after folding), where the two columns could not be told apart.
void choose_components(tone_model &m, int harmonics) {
    const double half_bin = M_PI / static_cast<double>(m.n);
    double where[H + 1];
    for (int h = 1; h <= H; h++) {
        m.fitted[h] = false;
        m.falls_on[h] = 0;
        if (h > harmonics) continue;
        where[h] = fold_omega(h * m.omega);
        if (where[h] < half_bin) continue;  // on DC
        bool free = true;
        for (int j = 1; j < h && free; j++)
            if (fabs(where[h] - where[j]) < half_bin) {
                free = false;
                m.falls_on[h] = m.fitted[j] ? j : m.falls_on[j];
            }
        m.fitted[h] = free;
    }
}

// The sums one pass over the samples gives: the projections of x on every column, and for a
// Gauss-Newton step those of the frequency's column d (the model's derivative by omega).
struct projections {
    double xx = 0, x0 = 0, xc[H + 1] = {}, xs[H + 1] = {};
    double d0 = 0, dd = 0, xd = 0, dc[H + 1] = {}, ds[H + 1] = {};
};

template <bool STEP>
projections project(const tone_model &m, const double *x) {
    projections p;
    const double c = centre_of(m.n);
    int top = 0;
    for (int h = 1; h <= H; h++)
        if (m.fitted[h]) top = h;
    const double step_c = cos(m.omega), step_s = sin(m.omega);
    double zc = 0, zs = 0;
    for (size_t i = 0; i < m.n; i++) {
        if (i % RESEED == 0) {
            const double phase = m.omega * (static_cast<double>(i) - c);
            zc = cos(phase);
            zs = sin(phase);
        }
        const double v = x[i];
        p.xx += v * v;
        p.x0 += v;
        double cosines[H + 1], sines[H + 1], hc = zc, hs = zs, q = 0;
        for (int h = 1; h <= top; h++) {
            cosines[h] = hc;
            sines[h] = hs;
            p.xc[h] += v * hc;
            p.xs[h] += v * hs;
            if (STEP) q += h * (m.b[h] * hc - m.a[h] * hs);
            const double nc = hc * zc - hs * zs;
            hs = hs * zc + hc * zs;
            hc = nc;
        }
        if (STEP) {
            // d = t x (the model's rate of change with phase), and its products with the columns.
            const double d = (static_cast<double>(i) - c) * q;
            p.d0 += d;
            p.dd += d * d;
            p.xd += v * d;
            for (int h = 1; h <= top; h++) {
                p.dc[h] += d * cosines[h];
                p.ds[h] += d * sines[h];
            }
        }
        const double nc = zc * step_c - zs * step_s;
        zs = zs * step_c + zc * step_s;
        zc = nc;
    }
    return p;
}

// Solves G u = r (G symmetric, k x k) by Cholesky; an unknown whose pivot vanishes against its
// diagonal (its column is made by the others, such as a sine at half the rate) is left at 0.
std::vector<double> solve(std::vector<double> G, std::vector<double> r, size_t k) {
    std::vector<bool> used(k, true);
    for (size_t j = 0; j < k; j++) {
        const double diagonal = G[j * k + j];
        double d = diagonal;
        for (size_t i = 0; i < j; i++)
            if (used[i]) d -= G[j * k + i] * G[j * k + i];
        if (!(d > 1e-9 * diagonal) || diagonal <= 0) {
            used[j] = false;
            continue;
        }
        d = sqrt(d);
        G[j * k + j] = d;
        for (size_t row = j + 1; row < k; row++) {
            double s = G[row * k + j];
            for (size_t i = 0; i < j; i++)
                if (used[i]) s -= G[row * k + i] * G[j * k + i];
            G[row * k + j] = s / d;
        }
    }
    for (size_t j = 0; j < k; j++) {  // L y = r
        if (!used[j]) continue;
        for (size_t i = 0; i < j; i++)
            if (used[i]) r[j] -= G[j * k + i] * r[i];
        r[j] /= G[j * k + j];
    }
    for (size_t j = k; j-- > 0;) {  // L' u = y
        if (!used[j]) {
            r[j] = 0;
            continue;
        }
        for (size_t i = j + 1; i < k; i++)
            if (used[i]) r[j] -= G[i * k + j] * r[i];
        r[j] /= G[j * k + j];
    }
    return r;
}

// The unknowns: 0 the offset, 1..H the cosines, H+1..2H the sines, and with a step 2H+1 the
// change of omega. Components not fitted keep a diagonal of 1 and a right side of 0.
std::vector<double> normal_solution(const tone_model &m, const projections &p, bool step) {
    const size_t k = step ? 2 * H + 2 : 2 * H + 1;
    std::vector<double> G(k * k, 0), r(k, 0);
    auto at = [&](size_t i, size_t j) -> double & { return G[i * k + j]; };
    const double w = m.omega;
    at(0, 0) = static_cast<double>(m.n);
    r[0] = p.x0;
    for (int h = 1; h <= H; h++) {
        const size_t ah = h, bh = H + h;
        if (!m.fitted[h]) {
            at(ah, ah) = at(bh, bh) = 1;
            continue;
        }
        r[ah] = p.xc[h];
        r[bh] = p.xs[h];
        at(0, ah) = at(ah, 0) = dirichlet(h * w, m.n);
        for (int j = 1; j <= H; j++) {
            if (!m.fitted[j]) continue;
            const double minus = dirichlet((h - j) * w, m.n), plus = dirichlet((h + j) * w, m.n);
            at(ah, j) = (minus + plus) / 2;
            at(bh, H + j) = (minus - plus) / 2;
        }
        if (step) {
            at(ah, k - 1) = at(k - 1, ah) = p.dc[h];
            at(bh, k - 1) = at(k - 1, bh) = p.ds[h];
        }
    }
    if (step) {
        at(0, k - 1) = at(k - 1, 0) = p.d0;
        at(k - 1, k - 1) = p.dd;
        r[k - 1] = p.xd;
    }
    return solve(G, r, k);
}

void take(tone_model &m, const std::vector<double> &u, const projections &p) {
    m.offset = u[0];
    double explained = u[0] * p.x0;
    for (int h = 1; h <= H; h++) {
        m.a[h] = m.fitted[h] ? u[h] : 0;
        m.b[h] = m.fitted[h] ? u[H + h] : 0;
        explained += m.a[h] * p.xc[h] + m.b[h] * p.xs[h];
    }
    const double N = static_cast<double>(m.n);
    m.residual = fmax(0, (p.xx - explained) / N);
    for (int h = 1; h <= H; h++) {
        // The mean square of a cos + b sin over the stretch (a cosine at half the rate is all power).
        const double cc = (N + dirichlet(2 * h * m.omega, m.n)) / 2, ss = N - cc;
        m.power[h] = m.fitted[h] ? (m.a[h] * m.a[h] * cc + m.b[h] * m.b[h] * ss) / N : 0;
    }
}

}  // namespace

double fold_omega(double omega) {
    double w = fmod(fabs(omega), 2 * M_PI);
    return w > M_PI ? 2 * M_PI - w : w;
}

double tone_model::cycles() const { return omega * static_cast<double>(n) / (2 * M_PI); }

double tone_model::amplitude(int h) const { return hypot(a[h], b[h]); }

double tone_model::at(size_t i) const {
    const double t = static_cast<double>(i) - centre_of(n);
    double v = offset;
    for (int h = 1; h <= H; h++)
        if (fitted[h]) v += a[h] * cos(h * omega * t) + b[h] * sin(h * omega * t);
    return v;
}

tone_model fit_at(const double *x, size_t n, double omega, int harmonics) {
    tone_model m;
    m.n = n;
    m.omega = omega;
    choose_components(m, harmonics);
    const projections p = project<false>(m, x);
    take(m, normal_solution(m, p, false), p);
    m.converged = true;
    return m;
}

namespace {

// Gauss-Newton steps over the first n samples from m (fitted to those), until a step moves the
// frequency by less than CONVERGED_CYCLES of the whole stretch of whole samples.
void steps(tone_model &m, const double *x, size_t n, size_t whole, int harmonics, int limit) {
    const double half_bin = M_PI / static_cast<double>(n);
    for (int i = 0; i < limit; i++) {
        m.iterations++;
        const projections p = project<true>(m, x);
        const std::vector<double> u = normal_solution(m, p, true);
        const double change = fmax(-half_bin, fmin(half_bin, u[2 * H + 1]));
        m.omega = fold_omega(m.omega + change);
        choose_components(m, harmonics);
        take(m, u, p);
        if (fabs(change) * static_cast<double>(whole) / (2 * M_PI) < CONVERGED_CYCLES) {
            m.converged = true;
            return;
        }
    }
}

}  // namespace

tone_model sine_fit(const double *x, size_t n, double omega0, int harmonics) {
    // A long stretch is first fitted over its first STEPS_SPAN samples, where the steps are
    // cheap; a few steps over the whole then find the frequency as precisely as it allows.
    const size_t first = std::min(n, STEPS_SPAN);
    tone_model m = fit_at(x, first, fold_omega(omega0), harmonics);
    m.converged = false;
    steps(m, x, first, n, harmonics, MAX_STEPS);
    if (first < n) {
        m = fit_at(x, n, m.omega, harmonics);
        m.converged = false;
        steps(m, x, n, n, harmonics, 4);
    }
    const int iterations = m.iterations;
    const bool converged = m.converged;
    m = fit_at(x, n, m.omega, harmonics);
    m.iterations = iterations;
    m.converged = converged;
    return m;
}

double residual_of(const tone_model &m, const double *x, double *out, size_t count) {
    const double c = centre_of(m.n);
    const double step_c = cos(m.omega), step_s = sin(m.omega);
    double zc = 0, zs = 0, sum = 0;
    for (size_t i = 0; i < m.n; i++) {
        if (i % RESEED == 0) {
            const double phase = m.omega * (static_cast<double>(i) - c);
            zc = cos(phase);
            zs = sin(phase);
        }
        double v = m.offset, hc = zc, hs = zs;
        for (int h = 1; h <= H; h++) {
            if (m.fitted[h]) v += m.a[h] * hc + m.b[h] * hs;
            const double nc = hc * zc - hs * zs;
            hs = hs * zc + hc * zs;
            hc = nc;
        }
        const double r = x[i] - v;
        sum += r * r;
        if (i < count) out[i] = r;
        const double nc = zc * step_c - zs * step_s;
        zs = zs * step_c + zc * step_s;
        zc = nc;
    }
    return sum / static_cast<double>(m.n);
}

}  // namespace analysis
