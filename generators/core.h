// What a table generator is made of: its name, the formula of its first pass and
// how many samples that pass forms, and the one region its overlay pass rewrites.
// Everything else (phase, quantisation, file handling, statuses) is the core's.
#pragma once
#include <stdint.h>

struct generator {
    const char *name;                // program name, and the name of the file it writes
    double (*first)(double a);       // sample value at phase a, before quantisation
    uint16_t count;                  // samples the first pass forms, from index 0
    bool twin;                       // first pass also stores each byte 16384 higher
    uint16_t from, to;               // overlay region, from <= index < to
    uint8_t (*overlay)(uint16_t i);  // byte the overlay writes at i; null: no overlay
};

// Runs the whole program: returns main's status, or ends it with status 1.
int generate(const generator &g);

// 128 sin(a) + 128: the first pass of seven of the generators.
double base_sine(double a);
// 256 sin(a): the rectified arches, over the first half of the cycle.
double arch(double a);
