#include "panel/views.h"

#include <math.h>

#include "analysis/plot.h"
#include "analysis/report.h"

namespace panel {

namespace {

// A level or a coordinate to so many decimals: what the page can show, and a tenth of the
// size as JSON.
json rounded(double v, double scale) {
    if (!isfinite(v)) return nullptr;
    return round(v * scale) / scale;
}

json series_json(const analysis::series &s) {
    json x = json::array(), y = json::array();
    for (const auto &[a, b] : s.points) {
        x.push_back(rounded(a, 1e6));
        y.push_back(rounded(b, 1e3));
    }
    return {{"x", std::move(x)}, {"y", std::move(y)}};
}

}  // namespace

json table_view(const made_table &t) {
    const analysis::waveform w = t.waveform();
    const analysis::figures f = analysis::measure(w);
    json harmonics = json::array();
    for (size_t h = 1; h <= PREVIEW_HARMONICS && h < f.spectrum_dbfs.size(); h++)
        harmonics.push_back(rounded(f.spectrum_dbfs[h], 100));
    json j = {{"name", t.name}, {"codes", t.codes}, {"harmonics", std::move(harmonics)}, {"notes", t.notes}};
    j["figures"] = f.ok ? json::parse(analysis::json_report(w, f)) : json(nullptr);
    return j;
}

json recording_view(const analysis::waveform &sig, const analysis::figures &f, int images) {
    json j;
    j["figures"] = json::parse(analysis::json_report(sig, f));
    j["lines"] = analysis::figure_lines(f);
    const analysis::picture p =
        analysis::draw_recording(sig, f, images, analysis::RECORDING_WIDTH, analysis::RECORDING_HEIGHT);
    json series = json::object();
    for (const analysis::series &s : p.data) series[s.name] = series_json(s);
    j["series"] = std::move(series);
    j["images"] = images;
    j["floor_dbfs"] = analysis::spectrum_floor(f.spectrum_dbfs);
    j["rate_hz"] = sig.rate_hz;
    j["bits"] = sig.bits;
    return j;
}

json spectrogram_view(const analysis::waveform &sig, const analysis::time_frequency &tf) {
    json image = json::array();
    for (float v : tf.image) image.push_back(rounded(v, 10));
    return {{"columns", tf.columns},
            {"rows", tf.rows},
            {"column_s", tf.column_s},
            {"row_hz", tf.row_hz},
            {"first_s", tf.track.empty() ? 0.0 : tf.track.front().time_s},
            {"duration_s", static_cast<double>(sig.samples.size()) / tf.rate_hz},
            {"rate_hz", tf.rate_hz},
            {"image", std::move(image)},
            {"track", json::parse(analysis::json_track(sig, tf))}};
}

}  // namespace panel
