// Pictures through gnuplot: what is drawn is built here as data and commands (so it can
// be checked without looking at pixels), then gnuplot's pngcairo terminal draws it.
#pragma once
#include <string>
#include <utility>
#include <vector>

#include "analysis/input.h"
#include "analysis/measure.h"
#include "analysis/report.h"

namespace analysis {

struct series {
    std::string name;  // the gnuplot datablock is $name
    std::vector<std::pair<double, double>> points;
};

struct picture {
    int width = 0, height = 0;  // pixels
    std::vector<series> data;
    std::string commands;  // gnuplot commands that draw the data, after terminal and output are set

    const series *find(const std::string &name) const;
};

// Default picture sizes.
constexpr int TABLE_WIDTH = 900, TABLE_HEIGHT = 500;
constexpr int PANEL_WIDTH = 400, PANEL_HEIGHT = 260;  // one table of a contact sheet
constexpr int RECORDING_WIDTH = 1100, RECORDING_HEIGHT = 900;

// Cycles of the fundamental in the scope view of a recording.
constexpr double SCOPE_CYCLES = 4;
// At most this many points of the spectrum are drawn from 0 to half the rate: each is the
// highest bin of its stretch.
constexpr size_t SPECTRUM_POINTS = 4000;
// --images N draws the spectrum up to N times the clock.
constexpr int MAX_IMAGES = 16;

// One table, or a contact sheet of several (series t0, t1, ...: index, code).
picture draw_tables(const std::vector<waveform> &tables, int width, int height);
void contact_sheet_size(size_t tables, int &width, int &height);

// A recording: scope view (series scope: ms, code), spectrum (series spectrum: Hz, dBFS, as
// a line trace from a floor set by the data), marks (series fundamental, spur: Hz, dBFS) and
// the figures under them. With images > 0 the spectrum is the DAC's output up to images times
// the clock: each component again about every multiple of the clock, all under the
// zero-order hold's envelope |sin(pi f / rate) / (pi f / rate)| (series hold: Hz, dB).
picture draw_recording(const waveform &sig, const figures &f, int images, int width, int height);

// The lowest level the spectrum's picture shows, in dBFS: 10 dB under the lowest 1% of its
// bins that hold anything, to a multiple of 10; empty bins are drawn there.
double spectrum_floor(const std::vector<float> &dbfs);

// A gnuplot string literal that says text and nothing else.
std::string gnuplot_quote(const std::string &text);

// The whole script: terminal, output file name, datablocks, commands.
std::string gnuplot_script(const picture &p, const std::string &output_name);

// Draws p with gnuplot and puts the PNG at path, whole or not at all; false and a
// message when it cannot.
bool render(const picture &p, const std::string &path, std::string &error);

}  // namespace analysis
