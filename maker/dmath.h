// The functions of the formula language in double arithmetic alone (+ - * / and the
// square root, each rounded once as IEEE 754 says), so that the Linux build and the
// DOS build (the x87 set to round to 53 bits) give the same bits: no libm, no x87
// transcendental. Each is within a few units in the last place of the true value
// (sin, cos and tan: for |x| < 1.6e6; up to 2^28 to within 1e-7; beyond, no number).
#pragma once
#include <stdint.h>
#include <string.h>

namespace dmath {

constexpr double PI = 3.141592653589793;
constexpr double TWO_PI = 6.283185307179586;

double floor(double v);
double ceil(double v);
double sin(double x);
double cos(double x);
double tan(double x);
// sin and cos of one angle, for the transform's twiddle factors.
void sincos(double x, double &s, double &c);
double exp(double x);
double log(double x);  // NaN below 0, -infinity at 0
double pow(double a,
           double b);  // exact by repeated products for whole b up to 64; NaN for a < 0 and b not whole
// By the bits, not by comparisons: an emulated x87 (DOSBox's) may not report a NaN
// as unordered.
inline uint64_t bits_of(double v) {
    uint64_t b;
    memcpy(&b, &v, sizeof b);
    return b;
}
constexpr uint64_t EXPONENT = 0x7FF0000000000000ull;
inline bool finite(double v) { return (bits_of(v) & EXPONENT) != EXPONENT; }
inline bool is_nan(double v) { return !finite(v) && (bits_of(v) & ~(EXPONENT | 1ull << 63)); }
double nan();
double infinity();

}  // namespace dmath
