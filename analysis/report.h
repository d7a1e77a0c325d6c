// The figures as text for people, as one JSON object for scripts, and as the lines
// printed under a recording's picture.
#pragma once
#include <string>
#include <vector>

#include "analysis/input.h"
#include "analysis/measure.h"

namespace analysis {

std::string describe_input(const waveform &sig);
std::string describe_record(const figures &f);

std::string text_report(const waveform &sig, const figures &f);
std::string json_report(const waveform &sig, const figures &f);

// A few short lines of the main figures, for the picture.
std::vector<std::string> figure_lines(const figures &f);

}  // namespace analysis
