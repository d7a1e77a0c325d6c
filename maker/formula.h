// The formula language: an expression in x, the phase in radians, compiled once to a
// short program of steps over a stack of doubles and run at every sample.
//
//   numbers   2  0.5  .5  1e-3  2.5E+2      pi   x (sample n is x = 2 pi n / 32768)
//   operators + - * / ^ (power, right to left), unary - and +, ( ),
//             < <= > >= == != (1 or 0), c ? a : b (only the branch taken is run)
//   functions sin cos tan abs sqrt exp log floor ceil min(a, b) max(a, b)
//             tri(x) saw(x) sqr(x) pulse(x, duty): period 2 pi, -1..+1, phase 0 at x = 0
//             noise(seed): uniform in [-1, 1), the same for a seed and sample on every build
// Names are taken in either case. ^ binds tighter than unary minus: -x^2 is -(x^2).
#pragma once
#include <stdint.h>

#include "common/facts.h"
#include "maker/problem.h"

namespace maker {

constexpr int MAX_STEPS = 512;
constexpr int MAX_NUMBERS = 256;
constexpr int MAX_DEPTH = 32;  // nesting of the formula, and values on the stack
// 2 pi / 32768 as a double: exactly the double of 2 pi, scaled by 2^-15.
constexpr double PHASE_STEP = 0x1.921fb54442d18p-13;

enum class op : uint8_t {
    number,
    x,
    neg,
    add,
    sub,
    mul,
    div,
    pow,
    lt,
    le,
    gt,
    ge,
    eq,
    ne,
    jump_if_zero,
    jump,
    sin,
    cos,
    tan,
    abs,
    sqrt,
    exp,
    log,
    floor,
    ceil,
    min,
    max,
    tri,
    saw,
    sqr,
    pulse,
    noise,
};

struct step {
    op code;
    uint16_t arg;  // number: its index; jumps: the step to go on at
};

struct program {
    step steps[MAX_STEPS];
    double numbers[MAX_NUMBERS];
    uint16_t count = 0, number_count = 0;
};

// The formula is length characters at text (a NUL among them is a bad character, as
// every control character but the blanks: tab, CR and LF).
bool compile(const char *text, int32_t length, program &out, problem &p);

// Runs the program at every sample, into the work area; false at the first sample
// where the formula has no finite value (p says why, with n in p.at).
bool evaluate(const program &prog, problem &p);

// The shapes and the noise, as the formula language has them.
double cycle_phase(double x);  // x / 2 pi, in [0, 1), on a grid of 2^-35 of a cycle
double noise(double seed, int32_t n);

// A number as the formula and the points files write it, at text: digits with an
// optional fraction and exponent, no sign. Its length, or 0 where none starts.
int number_at(const char *text, double &v);

}  // namespace maker
