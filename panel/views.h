// What the page draws and shows, as data: the same figures and the same series that
// tabscope prints and draws (its JSON report, its pictures' data), so the page's numbers
// are dds measure's and its drawings are dds show's, drawn by the browser.
#pragma once
#include "analysis/input.h"
#include "analysis/measure.h"
#include "analysis/spectrogram.h"
#include "panel/request.h"
#include "panel/tables.h"

namespace panel {

// Harmonics of a table in its preview, from the fundamental up.
constexpr size_t PREVIEW_HARMONICS = 16384;

// A table: its codes, the level of each harmonic (dBFS, null where there is none), its
// figures as tabscope measures a table, and how it was taken.
json table_view(const made_table &t);

// A recording: its figures (tabscope measure --json), the lines under its picture, and the
// picture's series (scope: ms and code; spectrum: Hz and dBFS, to images times the clock
// when asked; fundamental and spur marks; hold, the zero-order hold's envelope).
json recording_view(const analysis::waveform &sig, const analysis::figures &f, int images);

// A recording whose frequency changes: the spectrogram's grid (levels in dBFS, column-major)
// and the frequency track (tabscope measure --track).
json spectrogram_view(const analysis::waveform &sig, const analysis::time_frequency &tf);

// The grid the page draws a spectrogram from, columns by rows.
constexpr size_t SPECTROGRAM_COLUMNS = 480, SPECTROGRAM_ROWS = 240;

}  // namespace panel
