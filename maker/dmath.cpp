#include "maker/dmath.h"

#include <string.h>

namespace dmath {

namespace {

constexpr double TWO52 = 4503599627370496.0;  // from here on every double is whole
constexpr double TWO_OVER_PI = 0.6366197723675814;
// pi/2 in three parts, the first two of 33 bits: k times either is exact for |k| < 2^20.
constexpr double PIO2_1 = 0x1.921fb544p+0, PIO2_2 = 0x1.0b4611a6p-34, PIO2_3 = 0x1.3198a2e037073p-69;
constexpr double REDUCE_LIMIT = 268435456.0;  // 2^28
constexpr double INV_LN2 = 1.4426950408889634;
// ln 2 in two parts, the first of 32 bits: k times it is exact for the |k| < 1100 of exp.
constexpr double LN2_HI = 0x1.62e42feep-1, LN2_LO = 0x1.a39ef35793c76p-33;
constexpr double SQRT2 = 1.4142135623730951;
constexpr double EXP_OVER = 709.782712893384, EXP_UNDER = -745.1332191019412;

double of_bits(uint64_t b) {
    double v;
    memcpy(&v, &b, sizeof v);
    return v;
}

// 2^k for -1022 <= k <= 1023.
double two_to(int k) { return of_bits(static_cast<uint64_t>(k + 1023) << 52); }

// Taylor series, far past where its terms drop below the last place on |r| <= pi/4.
double sin_poly(double r) {
    const double z = r * r;
    const double p = -0.16666666666666666 +
                     z * (0.008333333333333333 +
                          z * (-0.0001984126984126984 +
                               z * (2.7557319223985893e-06 +
                                    z * (-2.505210838544172e-08 +
                                         z * (1.6059043836821613e-10 +
                                              z * (-7.647163731819816e-13 + z * 2.8114572543455206e-15))))));
    return r + r * z * p;
}

double cos_poly(double r) {
    const double z = r * r;
    const double p = 0.041666666666666664 +
                     z * (-0.001388888888888889 +
                          z * (2.48015873015873e-05 +
                               z * (-2.755731922398589e-07 +
                                    z * (2.08767569878681e-09 +
                                         z * (-1.1470745597729725e-11 +
                                              z * (4.779477332387385e-14 + z * -1.5619206968586225e-16))))));
    return 1.0 - 0.5 * z + z * z * p;
}

// x = q pi/2 + r, |r| a little over pi/4 at most; false where x is no finite number
// or too large to reduce.
bool reduce(double x, double &r, int &q) {
    if (!finite(x) || !(x > -REDUCE_LIMIT && x < REDUCE_LIMIT)) return false;
    const double k = floor(x * TWO_OVER_PI + 0.5);
    r = ((x - k * PIO2_1) - k * PIO2_2) - k * PIO2_3;
    q = static_cast<int>(k) & 3;
    return true;
}

}  // namespace

double nan() { return of_bits(0x7FF8000000000000ull); }
double infinity() { return of_bits(0x7FF0000000000000ull); }

double floor(double v) {
    if (!finite(v) || !(v > -TWO52 && v < TWO52)) return v;  // whole already, or no number
    // Adding 2^52 on the side of v's sign rounds v to a whole number.
    double t = v >= 0 ? (v + TWO52) - TWO52 : (v - TWO52) + TWO52;
    if (t > v) t -= 1;
    return t;
}

double ceil(double v) { return -floor(-v); }

void sincos(double x, double &s, double &c) {
    double r;
    int q;
    if (!reduce(x, r, q)) {
        s = c = nan();
        return;
    }
    const double sr = sin_poly(r), cr = cos_poly(r);
    switch (q) {
        case 0:
            s = sr, c = cr;
            break;
        case 1:
            s = cr, c = -sr;
            break;
        case 2:
            s = -sr, c = -cr;
            break;
        default:
            s = -cr, c = sr;
            break;
    }
}

double sin(double x) {
    double r;
    int q;
    if (!reduce(x, r, q)) return nan();
    const double v = q & 1 ? cos_poly(r) : sin_poly(r);
    return q & 2 ? -v : v;
}

double cos(double x) {
    double r;
    int q;
    if (!reduce(x, r, q)) return nan();
    const double v = q & 1 ? sin_poly(r) : cos_poly(r);
    return (q + 1) & 2 ? -v : v;
}

double tan(double x) {
    double s, c;
    sincos(x, s, c);
    return s / c;  // c is never 0: no double is an odd multiple of pi/2
}

double exp(double x) {
    if (is_nan(x)) return x;
    if (x > EXP_OVER) return infinity();
    if (x < EXP_UNDER) return 0;
    const double k = floor(x * INV_LN2 + 0.5);
    const double r = (x - k * LN2_HI) - k * LN2_LO;
    const double p =
        1.0 +
        r * (1.0 +
             r * (0.5 +
                  r * (0.16666666666666666 +
                       r * (0.041666666666666664 +
                            r * (0.008333333333333333 +
                                 r * (0.001388888888888889 +
                                      r * (0.0001984126984126984 +
                                           r * (2.48015873015873e-05 +
                                                r * (2.7557319223985893e-06 +
                                                     r * (2.755731922398589e-07 +
                                                          r * (2.505210838544172e-08 +
                                                               r * (2.08767569878681e-09 +
                                                                    r * 1.6059043836821613e-10))))))))))));
    const int n = static_cast<int>(k);
    if (n > 1023) return p * 2.0 * two_to(n - 1);
    if (n < -1022) return p * two_to(n + 60) * two_to(-60);
    return p * two_to(n);
}

double log(double x) {
    if (is_nan(x) || x < 0) return nan();
    if (x == 0) return -infinity();
    if (!finite(x)) return x;
    int e = 0;
    if (x < 0x1p-1022) {  // below the normal numbers: made normal first
        x *= 0x1p54;
        e = -54;
    }
    const uint64_t b = bits_of(x);
    e += static_cast<int>((b >> 52) & 0x7FF) - 1023;
    double m = of_bits((b & 0x000FFFFFFFFFFFFFull) | 0x3FF0000000000000ull);  // 1 <= m < 2
    if (m > SQRT2) {
        m *= 0.5;
        e += 1;
    }
    // log m = 2 atanh s, s = (m - 1) / (m + 1), |s| <= 0.172.
    const double f = m - 1.0, s = f / (2.0 + f), z = s * s;
    const double p =
        z * (0.3333333333333333 +
             z * (0.2 + z * (0.14285714285714285 +
                             z * (0.1111111111111111 +
                                  z * (0.09090909090909091 +
                                       z * (0.07692307692307693 +
                                            z * (0.06666666666666667 +
                                                 z * (0.058823529411764705 +
                                                      z * (0.05263157894736842 +
                                                           z * (0.047619047619047616 +
                                                                z * 0.043478260869565216))))))))));
    const double lm = 2.0 * s + 2.0 * s * p;
    return e * LN2_HI + (lm + e * LN2_LO);
}

double pow(double a, double b) {
    if (b == 0) return 1;
    if (is_nan(a) || is_nan(b)) return nan();
    const bool whole = floor(b) == b;
    if (whole && b >= -64 && b <= 64) {
        int n = static_cast<int>(b < 0 ? -b : b);
        double r = 1, base = a;
        for (; n; n >>= 1, base *= base)
            if (n & 1) r *= base;
        return b < 0 ? 1 / r : r;
    }
    if (a == 0) return b > 0 ? 0 : infinity();
    if (a < 0) {
        if (!whole) return nan();
        const double v = exp(b * log(-a));
        return floor(b * 0.5) * 2 == b ? v : -v;
    }
    return exp(b * log(a));
}

}  // namespace dmath
