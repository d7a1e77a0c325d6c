// A cycle from a list of points: a text file, one point a line, interpolated
// linearly to the 32768 samples of the work area.
//   one value a line:   the values of equally spaced points; point k of P at phase
//                       k / P of the cycle, the last joined back to the first
//   two values a line:  phase (0 to 1 of the cycle, never decreasing) and value; the
//                       last point is joined to the first one a cycle later, and two
//                       points at one phase make a step
// Values are separated by blanks, tabs, a comma or a semicolon; blank lines and
// text after '#' are passed over.
#pragma once
#include <stdint.h>

#include "maker/problem.h"

namespace maker {

constexpr int32_t MAX_VALUES = 32768;    // points of one value a line
constexpr int32_t MAX_POINTS = 1 << 20;  // of a phase and a value

bool read_points(const char *path, problem &p);

// count equally spaced values, in the work area from sample 0, spread over the
// whole cycle in place (2 <= count <= 32768).
void spread_values(int32_t count);

}  // namespace maker
