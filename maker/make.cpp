/*
 * Takes one cycle of values from a formula, a points file or a wav file through to 8-bit codes in
 * the work area. make() opens the work area, lets the source fill it, and calls finish() only when
 * that worked. The compiled program and the formula's text are static, so one table is made at a
 * time.
 */
#include "maker/make.h"

#include <stdio.h>

#include "maker/band.h"
#include "maker/formula.h"
#include "maker/points.h"
#include "maker/wav.h"
#include "platform/work.h"

namespace maker {

namespace {

// Kept out of the stack: on DOS it is 8 KiB.
program prog;
char formula_text[MAX_FORMULA + 1];
int32_t formula_length = 0;  // NULs are in it, as the file has them

// A formula from a file: line ends and tabs are blanks to the formula.
bool read_formula(const char *path, problem &p) {
    p.text = path;
    FILE *f = fopen(path, "rb");
    if (!f) return fail(p, fault::cannot_open);
    // The buffer has one place more than the limit, so a file of 4096 characters or more shows as
    // too long without being read whole. At 4095 that place takes the NUL the parser relies on.
    const size_t got = fread(formula_text, 1, sizeof formula_text, f);
    const bool failed = ferror(f) != 0;
    fclose(f);
    if (failed) return fail(p, fault::cannot_read);
    if (got > MAX_FORMULA) {
        p.count = MAX_FORMULA;
        return fail(p, fault::formula_too_long);
    }
    formula_text[got] = 0;
    formula_length = static_cast<int32_t>(got);
    return true;
}

int32_t length_of(const char *text) {
    int32_t n = 0;
    while (text[n]) n++;
    return n;
}

bool formula(const char *text, int32_t length, problem &p) {
    return compile(text, length, prog, p) && evaluate(prog, p);
}

}  // namespace

void finish(const request &r, outcome &out) {
    // Comes before the range is measured, since band-limiting can move the highest and lowest
    // values.
    if (r.band) band_limit(highest_harmonic(r.band));
    bool scaled = false;
    double lo = work_get(0), hi = lo;
    if (r.scale) {
        for (int32_t n = 1; n < TABLE_SIZE; n++) {
            const double v = work_get(static_cast<uint16_t>(n));
            if (v < lo) lo = v;
            if (v > hi) hi = v;
        }
        // A constant has no range to divide by, so it keeps its values, which may then be clipped.
        scaled = hi > lo;
        out.flat = !scaled;
    }
    // bits must be 1..8. With 4 the mask is 0xF0: v = 0.3 gives t = 166.4, code 166, and 160 once
    // masked.
    const uint8_t mask = static_cast<uint8_t>(0xFF << (8 - r.bits));
    for (int32_t n = 0; n < TABLE_SIZE; n++) {
        double v = work_get(static_cast<uint16_t>(n));
        if (scaled) {
            v = (v - lo) / (hi - lo) * 2 - 1;
            v = v < -1 ? -1 : v > 1 ? 1 : v;  // a last-place excursion is no clipping
        } else if (v > 1 || v < -1) {
            out.clipped++;
        }
        const double t = 128 + 128 * v;
        const int code = t < 0 ? 0 : t >= 255 ? 255 : static_cast<int>(t);  // t >= 0: truncation is floor
        work_set_code(static_cast<uint16_t>(n), static_cast<uint8_t>(code) & mask);
    }
}

bool make(const request &r, outcome &out) {
    out = outcome{};
    problem &p = out.why;
    if (!work_open()) return fail(p, fault::no_memory);
    bool made = false;
    switch (r.from) {
        case source::formula:
            made = formula(r.formula, length_of(r.formula), p);
            break;
        case source::formula_file:
            made = read_formula(r.file, p) && formula(formula_text, formula_length, p);
            break;
        case source::points:
            made = read_points(r.file, p);
            break;
        case source::wav:
            made = wav_cycle(r.file, r.start, r.length, p);
            break;
    }
    if (!made) return false;
    finish(r, out);
    return true;
}

}  // namespace maker
