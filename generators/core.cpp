#include "generators/core.h"

#include <math.h>
#include <stdio.h>
#include <stdlib.h>

#include "common/table.h"

FILE *fp1;
double a, b;
uint16_t n;

double base_sine(double a) { return 128 * sin(a) + 128; }

double arch(double a) { return 256 * sin(a); }

int generate(const generator &g) {
    fp1 = fopen(g.name, "wb");
    if (!fp1) {
        printf("\nCannot open output file\n");
        exit(1);
    }
    a = 0.0;
    // 6.283186, a little more than 2 pi: every table byte depends on this literal.
    b = 6.283186 / 32768;
    for (n = 0; n < g.count; n++) {
        a = a + b;  // the step comes before the sample
        table[n] = (uint8_t)(int32_t)g.first(a);  // truncation toward zero, low 8 bits
        if (g.twin) table[n + 16384] = table[n];
    }
    if (g.overlay)
        for (n = g.from; n < g.to; n++) table[n] = g.overlay(n);

    bool whole = fwrite(table, 1, TABLE_HEAD, fp1) == (size_t)TABLE_HEAD;
    whole = fwrite(table + TABLE_HEAD, 1, 1, fp1) == 1 && whole;
    whole = fclose(fp1) == 0 && whole;
    // A short table file must not pass for a good one.
    if (!whole) {
        printf("\nCannot write output file\n");
        return 255;
    }
    return 0;
}
