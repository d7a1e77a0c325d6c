// Making a table: a source gives one cycle of values (1 is the top, -1 the bottom),
// which may be band-limited and scaled, and each value v becomes the code
// floor(128 + 128 v), clipped to 0..255, and quantised to fewer bits if asked. The
// values and then the codes are in the work area (platform/work.h).
#pragma once
#include <stdint.h>

#include "maker/problem.h"

namespace maker {

enum class source : uint8_t {
    formula,       // request.formula
    formula_file,  // a formula read from request.file
    points,        // request.file
    wav,           // request.file, from sample start, length samples (Linux only)
};

constexpr int32_t MAX_FORMULA = 4095;  // characters of a formula from a file

struct request {
    const char *table = "";
    source from = source::formula;
    const char *formula = "";
    const char *file = "";
    int32_t start = 0, length = 0;
    bool scale = false;  // stretch the values to -1..+1
    uint8_t bits = 8;    // keep the top bits of each code, 1..8
    uint16_t band = 0;   // band-limit for this increment; 0: not
    bool help = false;   // the usage was asked for: no table
};

struct outcome {
    int32_t clipped = 0;  // values beyond -1..+1, set to 0 or 255 (v = +1 itself is not one)
    bool flat = false;    // scale was asked of a constant: the values were left as they were
    problem why;          // when make() failed
};

// Makes the table's codes as r asks; false, with out.why, when there is no table.
bool make(const request &r, outcome &out);

// The steps after the source, on the cycle in the work area, for those who fill it
// themselves: band-limit, scale, codes.
void finish(const request &r, outcome &out);

}  // namespace maker
