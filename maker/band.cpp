#include "maker/band.h"

#include "maker/dmath.h"
#include "platform/work.h"

namespace maker {

namespace {

// The 32768 real samples are taken as 16384 complex ones, z[k] = v[2k] + i v[2k+1].
constexpr int32_t M = HALF_TABLE;
constexpr int BITS = 14;  // M = 2^14
constexpr double INV_M = 0x1p-14;

struct cplx {
    double re, im;
};

cplx operator+(cplx a, cplx b) { return {a.re + b.re, a.im + b.im}; }
cplx operator-(cplx a, cplx b) { return {a.re - b.re, a.im - b.im}; }
cplx operator*(cplx a, cplx b) { return {a.re * b.re - a.im * b.im, a.re * b.im + a.im * b.re}; }
cplx conj(cplx a) { return {a.re, -a.im}; }
cplx half(cplx a) { return {a.re * 0.5, a.im * 0.5}; }

cplx get(int32_t k) {
    return {work_get(static_cast<uint16_t>(2 * k)), work_get(static_cast<uint16_t>(2 * k + 1))};
}

void put(int32_t k, cplx z) {
    work_set(static_cast<uint16_t>(2 * k), z.re);
    work_set(static_cast<uint16_t>(2 * k + 1), z.im);
}

// The twiddle factors e^(-i 2 pi k / 32768), 0 <= k < 16384, as the product of a
// coarse step (k / 128) and a fine one (k % 128): two tables of 128 instead of a sine
// and a cosine for each.
cplx coarse[128], fine[128];

void make_turns() {
    for (int32_t k = 0; k < 128; k++) {
        double s, c;
        dmath::sincos(k * 128 * (dmath::TWO_PI / (2 * M)), s, c);
        coarse[k] = {c, -s};
        dmath::sincos(k * (dmath::TWO_PI / (2 * M)), s, c);
        fine[k] = {c, -s};
    }
}

cplx turn(int32_t k) { return coarse[k >> 7] * fine[k & 127]; }

// The complex transform of z in place, radix 2: sign -1 forward, +1 backward (unscaled).
void fft(double sign) {
    for (int32_t i = 0, j = 0; i < M; i++) {
        if (i < j) {
            const cplx a = get(i), b = get(j);
            put(i, b);
            put(j, a);
        }
        int32_t bit = M >> 1;  // j counts up with its bits reversed
        for (; j & bit; bit >>= 1) j ^= bit;
        j |= bit;
    }
    for (int32_t len = 2; len <= M; len <<= 1) {
        const int32_t h = len >> 1;
        const int32_t stride = 2 * M / len;  // e^(-i 2 pi j / len) is turn(j * stride)
        for (int32_t j = 0; j < h; j++) {
            const cplx w = sign < 0 ? turn(j * stride) : conj(turn(j * stride));
            for (int32_t i = j; i < M; i += len) {
                const cplx a = get(i), b = get(i + h) * w;
                put(i, a + b);
                put(i + h, a - b);
            }
        }
    }
}

}  // namespace

void band_limit(int32_t highest) {
    if (highest >= M) return;
    static_assert(1 << BITS == M);
    make_turns();
    fft(-1);
    // X[h], the cycle's harmonic h, from Z[h] and Z[M - h]: the transforms of the even
    // and the odd samples are E = (Z[h] + conj Z[M-h]) / 2 and O = (Z[h] - conj Z[M-h]) / 2i,
    // and X[h] = E + W^h O, X[M - h] = conj(E - W^h O), W = e^(-i 2 pi / 32768). What is
    // kept goes back the same way.
    const cplx z0 = get(0);
    const double dc = z0.re + z0.im;  // X[0]; X[M] = re - im, at half the rate, goes
    put(0, {dc * 0.5, dc * 0.5});
    for (int32_t h = 1; h <= M / 2; h++) {
        const int32_t g = M - h;
        const bool keep_h = h <= highest, keep_g = g <= highest;
        if (!keep_h && !keep_g) {
            put(h, {0, 0});
            put(g, {0, 0});
            continue;
        }
        const cplx zh = get(h), zg = get(g);
        const cplx e = half(zh + conj(zg)), d = half(zh - conj(zg));
        const cplx o{d.im, -d.re};  // d / i
        const cplx w = turn(h);
        const cplx wo = w * o;
        const cplx xh = keep_h ? e + wo : cplx{0, 0};
        const cplx xg = keep_g ? conj(e - wo) : cplx{0, 0};
        const cplx e2 = half(xh + conj(xg));
        const cplx o2 = half((xh - conj(xg)) * conj(w));
        put(h, e2 + cplx{-o2.im, o2.re});       // E' + i O'
        put(g, conj(e2) + cplx{o2.im, o2.re});  // conj E' + i conj O'
    }
    fft(1);
    for (int32_t n = 0; n < 2 * M; n++)
        work_set(static_cast<uint16_t>(n), work_get(static_cast<uint16_t>(n)) * INV_M);
}

}  // namespace maker
