#include "analysis/fit.h"

#include <math.h>

#include <algorithm>
#include <functional>
#include <vector>

namespace analysis {

namespace {

constexpr int H = MAX_HARMONIC;
constexpr int MAX_STEPS = 40;

// The samples are taken in blocks of BLOCK. Within a block the columns are the same for every
// block but for a rotation by the block's phase: cos(h omega (t0 + j)) = C cos(h omega j) -
// S sin(h omega j), with C, S those of h omega t0. So one table of cos(h omega j) and
// sin(h omega j), j < BLOCK, serves the whole stretch, and a pass over a block is, for each
// sample, the products of one sample with one row of the table: independent sums, which the
// compiler does side by side.
constexpr size_t BLOCK = 512;
// The table's rows are built by rotation, started afresh from sin and cos this often, so their
// rounding never grows past a few parts in 10^15.
constexpr size_t RESEED = 32;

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
    // Within two bins of half the rate (or of 0) each real sinusoid's mirror image is as near
    // as the other component: two there need a whole bin between them.
    auto apart = [&](double a, double b) {
        const double end = 4 * half_bin;
        const bool near_end = (M_PI - a < end && M_PI - b < end) || (a < end && b < end);
        return near_end ? 2 * half_bin : half_bin;
    };
    double where[H + 1];
    for (int h = 1; h <= H; h++) {
        m.fitted[h] = false;
        m.falls_on[h] = 0;
        if (h > harmonics) continue;
        where[h] = fold_omega(h * m.omega);
        if (where[h] < half_bin) continue;  // on DC
        bool free = true;
        for (int j = 1; j < h && free; j++)
            if (fabs(where[h] - where[j]) < apart(where[h], where[j])) {
                free = false;
                m.falls_on[h] = m.fitted[j] ? j : m.falls_on[j];
            }
        m.fitted[h] = free;
    }
}

// The table for omega: row j holds cos(h omega j), sin(h omega j) for h = 1 .. W / 2, 0 for a
// component not fitted (so it adds nothing to any sum). For a Gauss-Newton step, also the sums
// over a block's rows of their products with each other, weighted by 1, j and j^2, and of the
// rows themselves weighted by 1 and j: the frequency's column d is t times a row's combination,
// so its sums over a block follow from these and the block's start t0, with no pass per sample.
template <int W>
struct table {
    double row[BLOCK][W];
    double A[W][W], B[W][W], C[W][W], a1[W], b1[W];

    // The rows a stretch of m.n samples uses.
    void fill(const tone_model &m) {
        const size_t rows = std::min(BLOCK, m.n);
        for (int h = 1; 2 * h <= W; h++) {
            const bool on = m.fitted[h];
            const double step_c = cos(h * m.omega), step_s = sin(h * m.omega);
            double c = 1, s = 0;
            for (size_t j = 0; j < rows; j++) {
                if (j % RESEED == 0) {
                    const double phase = h * m.omega * static_cast<double>(j);
                    c = cos(phase);
                    s = sin(phase);
                }
                row[j][2 * h - 2] = on ? c : 0;
                row[j][2 * h - 1] = on ? s : 0;
                const double nc = c * step_c - s * step_s;
                s = s * step_c + c * step_s;
                c = nc;
            }
        }
    }

    // The weighted sums over the first len rows.
    void block_sums(size_t len) {
        for (int k = 0; k < W; k++) {
            a1[k] = b1[k] = 0;
            for (int l = 0; l < W; l++) A[k][l] = B[k][l] = C[k][l] = 0;
        }
        for (size_t j = 0; j < len; j++) {
            const double J = static_cast<double>(j);
            for (int k = 0; k < W; k++) {
                a1[k] += row[j][k];
                b1[k] += J * row[j][k];
                for (int l = 0; l < W; l++) {
                    const double p = row[j][k] * row[j][l];
                    A[k][l] += p;
                    B[k][l] += J * p;
                    C[k][l] += J * J * p;
                }
            }
        }
    }
};

// The rotation of each component at the start of a block: cos and sin of h omega t0.
template <int W>
void block_phase(double omega, double t0, double *cs) {
    const double c1 = cos(omega * t0), s1 = sin(omega * t0);
    double c = c1, s = s1;
    for (int h = 1; 2 * h <= W; h++) {
        cs[2 * h - 2] = c;
        cs[2 * h - 1] = s;
        const double nc = c * c1 - s * s1;
        s = s * c1 + c * s1;
        c = nc;
    }
}

// Sums over a block in the block's own frame (cos and sin of h omega j) turned into the
// stretch's frame (cos and sin of h omega t) and added to to.
template <int W>
void turn_into(const double *block, const double *cs, double *to_c, double *to_s) {
    for (int h = 1; 2 * h <= W; h++) {
        const double c = cs[2 * h - 2], s = cs[2 * h - 1], u = block[2 * h - 2], v = block[2 * h - 1];
        to_c[h] += c * u - s * v;
        to_s[h] += s * u + c * v;
    }
}

// A model's components in a block's frame: the coefficients of the table's row that give
// a cos(h omega t) + b sin(h omega t) there.
template <int W>
void model_in_block(const double *a, const double *b, const double *cs, double *coef) {
    for (int h = 1; 2 * h <= W; h++) {
        const double c = cs[2 * h - 2], s = cs[2 * h - 1];
        coef[2 * h - 2] = a[h] * c + b[h] * s;
        coef[2 * h - 1] = b[h] * c - a[h] * s;
    }
}

// The sums one pass over the samples gives: the projections of x on every column, and for a
// Gauss-Newton step those of the frequency's column d (the model's derivative by omega).
struct projections {
    double xx = 0, x0 = 0, xc[H + 1] = {}, xs[H + 1] = {};
    double d0 = 0, dd = 0, xd = 0, dc[H + 1] = {}, ds[H + 1] = {};
    // A step's pass keeps each block's sums in its own frame, u and w (of x and of j x times the
    // table's row), 2 W numbers a block: the projections at a frequency a little off follow.
    int width = 0;
    std::vector<double> blocks;
};

// sums[k] += the sum over j < len of v[j] rows[j W + k], k < W (W even): the sums side by side,
// a pair of them in each of the processor's vector registers, so that each stays there.
typedef double pair __attribute__((vector_size(16)));
template <int W>
__attribute__((always_inline)) inline void sums_of_rows(const double *v, size_t len, const double *rows,
                                                        double *sums) {
    pair acc[W / 2];
    for (int k = 0; k < W / 2; k++) acc[k] = pair{0, 0};
    for (size_t j = 0; j < len; j++) {
        const pair vv = {v[j], v[j]};
        const double *r = rows + j * W;
        for (int k = 0; k < W / 2; k++) {
            pair p;
            __builtin_memcpy(&p, r + 2 * k, sizeof p);
            acc[k] += vv * p;
        }
    }
    for (int k = 0; k < W / 2; k++) sums[2 * k] += acc[k][0], sums[2 * k + 1] += acc[k][1];
}

}  // namespace

// Built for the processor it runs on: with wider vectors where it has them (the sums are the
// same, term by term in the same order: the build keeps products and sums apart).
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#define WIDER_WHERE_IT_CAN __attribute__((target_clones("arch=x86-64-v3", "default")))
#else
#define WIDER_WHERE_IT_CAN
#endif

// r[j] -= c col[j], j < len.
WIDER_WHERE_IT_CAN void take_off(double *r, const double *col, double c, size_t len) {
    for (size_t j = 0; j < len; j++) r[j] -= c * col[j];
}

WIDER_WHERE_IT_CAN
void row_sums(const double *v, size_t len, const double *rows, size_t width, double *sums) {
    switch (width) {
        case 2:
            return sums_of_rows<2>(v, len, rows, sums);
        case 4:
            return sums_of_rows<4>(v, len, rows, sums);
        case 6:
            return sums_of_rows<6>(v, len, rows, sums);
        case 8:
            return sums_of_rows<8>(v, len, rows, sums);
        case 10:
            return sums_of_rows<10>(v, len, rows, sums);
        case 12:
            return sums_of_rows<12>(v, len, rows, sums);
        case 2 * H:
            return sums_of_rows<2 * H>(v, len, rows, sums);
        default:
            for (size_t j = 0; j < len; j++)
                for (size_t k = 0; k < width; k++) sums[k] += v[j] * rows[j * width + k];
    }
}

namespace {

template <int W, bool STEP>
projections project(const tone_model &m, const double *x) {
    projections p;
    static thread_local table<W> tab;  // some 90 kB: not on the stack
    tab.fill(m);
    const double c = centre_of(m.n);
    // d = t x (the model's rate of change with phase), the phase's being the sum over h of
    // h (b_h cos - a_h sin): in a block's frame, a row of the table times those turned.
    double ha[H + 1] = {}, hb[H + 1] = {};
    for (int h = 1; h <= H; h++) {
        ha[h] = h * m.b[h];
        hb[h] = -h * m.a[h];
    }
    size_t summed = 0;  // the length the table's block sums are for
    for (size_t i0 = 0; i0 < m.n; i0 += BLOCK) {
        const size_t len = std::min(BLOCK, m.n - i0);
        const double t0 = static_cast<double>(i0) - c;
        double cs[W];
        block_phase<W>(m.omega, t0, cs);
        // One loop a set of sums, so that each set's partial sums stay in registers.
        const double *xb = x + i0;
        double u[W] = {}, w[W] = {};
        for (size_t j = 0; j < len; j++) {
            p.xx += xb[j] * xb[j];
            p.x0 += xb[j];
        }
        row_sums(xb, len, &tab.row[0][0], W, u);
        if (STEP) {
            double y[BLOCK];
            for (size_t j = 0; j < len; j++) y[j] = xb[j] * static_cast<double>(j);
            row_sums(y, len, &tab.row[0][0], W, w);
        }
        turn_into<W>(u, cs, p.xc, p.xs);
        if (STEP) {
            p.width = W;
            p.blocks.insert(p.blocks.end(), u, u + W);
            p.blocks.insert(p.blocks.end(), w, w + W);
            if (summed != len) {
                tab.block_sums(len);
                summed = len;
            }
            // d = (t0 + j) q.row_j: its sums are those of the rows' products, times q.
            double q[W], qa[W] = {}, qb[W] = {}, qc[W] = {}, dsum[W];
            model_in_block<W>(ha, hb, cs, q);
            for (int k = 0; k < W; k++)
                for (int l = 0; l < W; l++) {
                    qa[l] += q[k] * tab.A[k][l];
                    qb[l] += q[k] * tab.B[k][l];
                    qc[l] += q[k] * tab.C[k][l];
                }
            double qaq = 0, qbq = 0, qcq = 0;
            for (int k = 0; k < W; k++) {
                p.xd += q[k] * (t0 * u[k] + w[k]);
                p.d0 += q[k] * (t0 * tab.a1[k] + tab.b1[k]);
                dsum[k] = t0 * qa[k] + qb[k];
                qaq += q[k] * qa[k];
                qbq += q[k] * qb[k];
                qcq += q[k] * qc[k];
            }
            p.dd += t0 * t0 * qaq + 2 * t0 * qbq + qcq;
            turn_into<W>(dsum, cs, p.dc, p.ds);
        }
    }
    return p;
}

int table_width(const tone_model &m) {
    for (int h = 2; h <= H; h++)
        if (m.fitted[h]) return 2 * H;
    return 2;
}

projections project_any(const tone_model &m, const double *x, bool step) {
    if (table_width(m) == 2) return step ? project<2, true>(m, x) : project<2, false>(m, x);
    return step ? project<2 * H, true>(m, x) : project<2 * H, false>(m, x);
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
    // Solved for the unknowns in use only (a fit of one component has three, not 21).
    std::vector<size_t> in_use;
    for (size_t i = 0; i < k; i++) {
        const bool frequency = step && i == k - 1;
        if (i == 0 || frequency || m.fitted[i <= H ? i : i - H]) in_use.push_back(i);
    }
    const size_t u = in_use.size();
    std::vector<double> g(u * u), q(u);
    for (size_t i = 0; i < u; i++) {
        q[i] = r[in_use[i]];
        for (size_t j = 0; j < u; j++) g[i * u + j] = G[in_use[i] * k + in_use[j]];
    }
    const std::vector<double> x = solve(g, q, u);
    std::vector<double> all(k, 0);
    for (size_t i = 0; i < u; i++) all[in_use[i]] = x[i];
    return all;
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

double golden_least(const std::function<double(double)> &f, double a, double b, int steps) {
    const double golden = (sqrt(5.0) - 1) / 2;
    double u = b - golden * (b - a), v = a + golden * (b - a), fu = f(u), fv = f(v);
    for (int i = 0; i < steps; i++) {
        if (fu < fv) {
            b = v, v = u, fv = fu;
            u = b - golden * (b - a), fu = f(u);
        } else {
            a = u, u = v, fu = fv;
            v = a + golden * (b - a), fv = f(v);
        }
    }
    return (a + b) / 2;
}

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
    const projections p = project_any(m, x, false);
    take(m, normal_solution(m, p, false), p);
    m.converged = true;
    return m;
}

namespace {

// A fit of the first n samples moved to a stretch of more of them from the same start: the same
// sinusoids, with time counted from the new stretch's middle (each component's phase turned by
// h omega times the move of the middle).
void lengthen(tone_model &m, size_t n, int harmonics) {
    const double move = centre_of(n) - centre_of(m.n);
    for (int h = 1; h <= H; h++) {
        const double c = cos(h * m.omega * move), s = sin(h * m.omega * move), a = m.a[h], b = m.b[h];
        m.a[h] = a * c + b * s;
        m.b[h] = b * c - a * s;
    }
    m.n = n;
    choose_components(m, harmonics);
}

// What a Gauss-Newton pass at m's frequency gives: the step, and the linear fit at that
// frequency itself, with how much less the stepped model would leave.
struct step_result {
    projections pass;    // the pass's own sums
    tone_model at;       // the linear fit at m's frequency, as fit_at gives it
    tone_model stepped;  // the step's own model, its components solved with the frequency's move
    double change = 0;   // of omega, held to half a bin
    double gain = 0;     // the mean square the step would take off the residual, by its linear model
};

// The projections of m's stretch at omega, a little off m's own, from a step's pass at m's:
// within a block cos(h omega' j) = cos(h omega j) - h d j sin(h omega j) and the same for the
// sine (d = omega' - omega), to (h d j)^2 / 2, the blocks then turned by their phase at omega'.
projections shifted(const tone_model &m, const projections &p, double omega) {
    projections q;
    q.xx = p.xx;
    q.x0 = p.x0;
    const int W = p.width;
    const double c = centre_of(m.n), d = omega - m.omega;
    size_t b = 0;
    for (size_t i0 = 0; i0 < m.n; i0 += BLOCK, b++) {
        const double *u = &p.blocks[b * 2 * W], *w = u + W;
        double cs[2 * H] = {}, moved[2 * H] = {};
        if (W == 2)
            block_phase<2>(omega, static_cast<double>(i0) - c, cs);
        else
            block_phase<2 * H>(omega, static_cast<double>(i0) - c, cs);
        for (int h = 1; 2 * h <= W; h++) {
            const double hd = h * d;
            moved[2 * h - 2] = u[2 * h - 2] - hd * w[2 * h - 1];
            moved[2 * h - 1] = u[2 * h - 1] + hd * w[2 * h - 2];
        }
        if (W == 2)
            turn_into<2>(moved, cs, q.xc, q.xs);
        else
            turn_into<2 * H>(moved, cs, q.xc, q.xs);
    }
    return q;
}

step_result step_from(const tone_model &m, const double *x) {
    step_result r;
    const projections p = project_any(m, x, true);
    r.pass = p;
    const std::vector<double> u = normal_solution(m, p, true);
    r.at = m;
    take(r.at, normal_solution(m, p, false), p);
    r.stepped = m;
    take(r.stepped, u, p);
    const double half_bin = M_PI / static_cast<double>(m.n);
    r.change = fmax(-half_bin, fmin(half_bin, u[2 * H + 1]));
    // The stepped model's projections include the frequency's column: its explained power less
    // that of the fit at this frequency is what moving the frequency gains.
    r.gain = fmax(0, r.at.residual - (r.stepped.residual - u[2 * H + 1] * p.xd / static_cast<double>(m.n)));
    // The next step starts from the stepped model at its new frequency (its components are the
    // ones that go with the move; the fit's at the old frequency would lag it, and the steps
    // would zigzag).
    r.stepped.omega = fold_omega(m.omega + r.change);
    return r;
}

// Steps over m's stretch, from its frequency, until one would move the frequency by less than
// tolerance cycles of the stretch (and, when gain is set, take less than that part of the
// residual off), or limit steps. On the way to a longer stretch m then starts from where that
// step goes; on the whole (finish) m is the linear fit at the frequency the step starts from,
// or, when a move of less than NEAR_MOVE cycles takes off at least half of what its step
// promised, at the frequency the move goes to (one pass to check it, not a step's two).
//
// A step that leaves more than the best point so far (a weak tone in noise, where the steps'
// model of the residual's curve is poor) is taken back and tried again half as long, from
// there; and where the steps fall short or overshoot by a steady part (the same cause), the
// secant through the last two steps, each a function of the frequency, finds where it is 0.
constexpr double NEAR_MOVE = 1e-3;
void descend(tone_model &m, const double *x, int harmonics, int limit, double tolerance, double gain,
             bool finish) {
    const double cycles_per_radian = static_cast<double>(m.n) / (2 * M_PI);
    step_result best, before;
    bool any = false, two = false;
    double move = 0, scale = 1;
    auto done = [&](tone_model result, bool converged) {
        result.iterations = m.iterations;
        result.converged = converged;
        m = result;
    };
    for (int i = 0; i < limit; i++) {
        m.iterations++;
        const step_result r = step_from(m, x);
        if (any && r.at.residual > best.at.residual) {
            scale /= 2;
            if (fabs(move) * scale * cycles_per_radian < tolerance) break;
            m = best.stepped;
            m.omega = fold_omega(best.at.omega + move * scale);
            choose_components(m, harmonics);
            continue;
        }
        if (any) before = best, two = true;
        best = r;
        any = true;
        scale = 1;
        if (fabs(r.change) * cycles_per_radian < tolerance && (gain == 0 || r.gain <= gain * r.at.residual))
            return done(finish ? r.at : r.stepped, true);
        move = r.change;
        if (two && fabs(r.change) * 2 * cycles_per_radian < 1) {
            const double slope = (r.change - before.change) / (r.at.omega - before.at.omega);
            if (slope < 0 && fabs(r.change / slope) < 4 * fabs(r.change)) move = -r.change / slope;
        }
        const double to = fold_omega(r.at.omega + move);
        if (finish && fabs(move) * cycles_per_radian < NEAR_MOVE) {
            // The fit there: from this pass's own sums where their error, (h d BLOCK)^2 / 2 of
            // each projection, moves the residual by less than a millionth of it; else by a pass.
            tone_model there = r.at;
            there.omega = to;
            choose_components(there, harmonics);
            double power = 0;
            int top = 0;
            for (int h = 1; h <= H; h++)
                if (r.at.fitted[h]) power += r.at.power[h], top = h;
            const double error = pow(top * move * static_cast<double>(BLOCK), 2) / 2;
            bool same = true;
            for (int h = 1; h <= H; h++) same = same && there.fitted[h] == r.at.fitted[h];
            if (same && 2 * error * power <= 1e-6 * r.at.residual && (to == r.at.omega + move)) {
                const projections q = shifted(r.at, r.pass, to);
                take(there, normal_solution(there, q, false), q);
            } else {
                m.iterations++;
                there = fit_at(x, m.n, to, harmonics);
            }
            if (there.residual <= r.at.residual - r.gain / 2) return done(there, true);
        }
        m = r.stepped;
        m.omega = to;
        choose_components(m, harmonics);
    }
    done(best.at, false);  // the point that leaves least
}

// The first stretch fitted: this many samples, or as many as hold FIRST_CYCLES cycles.
constexpr size_t FIRST_SPAN = size_t{1} << 15;
constexpr double FIRST_CYCLES = 32;
// Each stretch after it is this many times the last, up to the whole.
constexpr size_t SPAN_GROWTH = 8;
// On a stretch before the whole, steps stop once they move the frequency by less than this
// many cycles of the next stretch: its first step takes it from there.
constexpr double ON_THE_WAY = 1e-3;
// On the whole, the fit at a frequency is final once a step from it would move it by less than
// the cycles asked for and take less than FINAL_GAIN of the residual off: then no figure it
// gives moves by as much as 0.0001 dB.
constexpr double FINAL_GAIN = 1e-5;

}  // namespace

tone_model sine_fit(const double *x, size_t n, double omega0, int harmonics, double within, size_t first) {
    // The steps are taken over the first stretch, where they are cheap, to the precision it
    // allows, then over stretches ever longer: each starts within the last's precision, which
    // one or two of its own steps refine. The last is the whole.
    omega0 = fold_omega(omega0);
    size_t span = first ? first : FIRST_SPAN;
    if (omega0 > 0) span = std::max(span, static_cast<size_t>(FIRST_CYCLES * 2 * M_PI / omega0));
    span = std::min(n, span);
    tone_model m = fit_at(x, span, omega0, harmonics);
    m.iterations = 0;
    while (span < n) {
        // The next stretch, or the whole when that would be less than half as long again.
        size_t next = std::min(n, span * SPAN_GROWTH);
        if (next + next / 2 > n) next = n;
        descend(m, x, harmonics, m.iterations ? 4 : MAX_STEPS,
                ON_THE_WAY * static_cast<double>(span) / static_cast<double>(next), 0, false);
        lengthen(m, next, harmonics);
        span = next;
    }
    descend(m, x, harmonics, MAX_STEPS, within, FINAL_GAIN, true);
    return m;
}

void residual_stretches(const tone_model &m, const double *x, size_t count,
                        const std::function<void(size_t, const double *, size_t)> &each) {
    if (count == 0 || count > m.n) count = m.n;
    static thread_local table<2 * H> tab;
    tab.fill(m);
    // The table by columns, those of the components fitted.
    std::vector<int> used;
    std::vector<double> columns(2 * H * BLOCK);
    for (int h = 1; h <= H; h++)
        if (m.fitted[h])
            for (int k : {2 * h - 2, 2 * h - 1}) {
                used.push_back(k);
                for (size_t j = 0; j < std::min(BLOCK, m.n); j++)
                    columns[static_cast<size_t>(k) * BLOCK + j] = tab.row[j][k];
            }
    const double c = centre_of(m.n);
    double r[BLOCK];
    for (size_t i0 = 0; i0 < count; i0 += BLOCK) {
        const size_t len = std::min(BLOCK, count - i0);
        double cs[2 * H], coef[2 * H];
        block_phase<2 * H>(m.omega, static_cast<double>(i0) - c, cs);
        model_in_block<2 * H>(m.a, m.b, cs, coef);
        // A column at a time over the block, each step a scaled column taken off.
        for (size_t j = 0; j < len; j++) r[j] = x[i0 + j] - m.offset;
        for (int k : used) take_off(r, &columns[static_cast<size_t>(k) * BLOCK], coef[k], len);
        each(i0, r, len);
    }
}

double residual_of(const tone_model &m, const double *x, double *out, size_t count) {
    if (count == 0 || count > m.n) count = m.n;
    double sum = 0;
    residual_stretches(m, x, count, [&](size_t i0, const double *r, size_t len) {
        for (size_t j = 0; j < len; j++) sum += r[j] * r[j];
        if (out) std::copy(r, r + len, out + i0);
    });
    return sum / static_cast<double>(count);
}

}  // namespace analysis
