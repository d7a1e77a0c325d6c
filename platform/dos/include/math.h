// What the programs use of <math.h>: the x87 sine.
#pragma once

extern "C" {
// fsin: exact enough for |x| < 2^63, far beyond the phases the generators form.
inline double sin(double x) {
    asm("fsin" : "+t"(x));
    return x;
}
}
