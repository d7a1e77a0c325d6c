// A frequency response for people (a line a step, then the corners and half the clock) and
// as one JSON object for scripts.
#pragma once
#include <string>

#include "analysis/response.h"

namespace dds {

// heard says what recorded it ("default, channel 1", "the simulated DAC").
std::string response_text(const analysis::response_schedule &s, const analysis::response_result &r,
                          const std::string &heard);
std::string response_json(const analysis::response_schedule &s, const analysis::response_result &r,
                          const std::string &heard, const std::string &picture);

}  // namespace dds
