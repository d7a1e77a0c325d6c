// What the page draws and shows, as JSON text: the same figures and the same series that
// tabscope prints and draws (its JSON report, its pictures' data), so the page's numbers
// are dds measure's and its drawings are dds show's, drawn by the browser.
#pragma once
#include <string>

#include "analysis/input.h"
#include "analysis/measure.h"
#include "analysis/spectrogram.h"
#include "panel/tables.h"

namespace panel {

// Harmonics of a table in its preview, from the fundamental up.
constexpr size_t PREVIEW_HARMONICS = 16384;

// A table: its codes, the level of each harmonic (dBFS, null where there is none), its
// figures as tabscope measures a table, and how it was taken.
std::string table_view(const made_table &t);

// A recording: its figures (tabscope measure --json), the lines under its picture, and the
// picture's series (scope: ms and code; spectrum: Hz and dBFS, to images times the clock
// when asked; fundamental and spur marks; hold, the zero-order hold's envelope).
std::string recording_view(const analysis::waveform &sig, const analysis::figures &f, int images,
                           const std::string &more = "");

// A recording whose frequency changes: the spectrogram's grid (levels in dBFS, column-major)
// and the frequency track (tabscope measure --track).
std::string spectrogram_view(const analysis::waveform &sig, const analysis::time_frequency &tf);

// The grid the page draws a spectrogram from, columns by rows.
constexpr size_t SPECTROGRAM_COLUMNS = 480, SPECTROGRAM_ROWS = 240;

// A list of texts as a JSON array.
std::string texts(const std::vector<std::string> &items);

// JSON text without the line end the command-line outputs close with.
std::string trimmed(std::string text);

}  // namespace panel
