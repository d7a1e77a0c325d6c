// What the programs use of <math.h>: the x87 sine and square root.
#pragma once

extern "C" {
// fsin: exact enough for |x| < 2^63, far beyond the phases the generators form.
inline double sin(double x) {
    asm("fsin" : "+t"(x));
    return x;
}

// fsqrt rounds once, to the precision control's width: with 53 bits (TABMAKE's
// start-up sets it) the result is the IEEE double square root.
inline double sqrt(double x) {
    asm("fsqrt" : "+t"(x));
    return x;
}
}
