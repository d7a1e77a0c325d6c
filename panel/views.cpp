/*
 * Builds the JSON text that describes a table, a recording or a spectrogram to the page. Measuring
 * and plotting are left to the analysis code; the functions here pick from its results, round the
 * numbers and put them together. Reports that already come as JSON are trimmed and embedded raw,
 * not quoted as strings. Nothing is kept between calls.
 */
#include "panel/views.h"

#include "analysis/plot.h"
#include "analysis/report.h"
#include "common/json.h"

namespace panel {

namespace {

// A series as two arrays, to the digits the page can show.
std::string series_json(const analysis::series &s) {
    // x[i] and y[i] are one point, so both arrays are filled in the same pass. The formats differ:
    // 0.00012345 keeps its digits as an x but would be 0.000 as a y.
    std::vector<std::string> x, y;
    x.reserve(s.points.size());
    y.reserve(s.points.size());
    for (const auto &[a, b] : s.points) {
        x.push_back(json::number(a, "%.7g"));
        y.push_back(json::number(b, "%.3f"));
    }
    json::object o;
    o.raw("x", json::array(x));
    o.raw("y", json::array(y));
    return o.str();
}

}  // namespace

std::string texts(const std::vector<std::string> &items) {
    std::vector<std::string> q;
    for (const std::string &i : items) q.push_back(json::quoted(i));
    return json::array(q);
}

std::string trimmed(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return text;
}

std::string table_view(const made_table &t) {
    const analysis::waveform w = t.waveform();
    const analysis::figures f = analysis::measure(w);
    std::vector<std::string> codes, harmonics;
    codes.reserve(t.codes.size());
    for (uint8_t c : t.codes) codes.push_back(json::integer(c));
    // Entry 0 is left out, so the first number sent is the fundamental's. The second bound covers
    // a spectrum shorter than PREVIEW_HARMONICS, an empty one included.
    for (size_t h = 1; h <= PREVIEW_HARMONICS && h < f.spectrum_dbfs.size(); h++)
        harmonics.push_back(json::number(f.spectrum_dbfs[h], "%.2f"));
    json::object o;
    o.text("name", t.name);
    o.raw("codes", json::array(codes));
    o.raw("harmonics", json::array(harmonics));
    o.raw("notes", texts(t.notes));
    // Without figures the page gets null here and still has the codes and notes.
    o.raw("figures", f.ok ? trimmed(analysis::json_report(w, f)) : "null");
    return o.str();
}

std::string recording_view(const analysis::waveform &sig, const analysis::figures &f, int images,
                           const std::string &more) {
    json::object o;
    o.text("name", sig.name);
    o.raw("notes", texts(sig.notes));
    o.raw("figures", trimmed(analysis::json_report(sig, f)));
    o.raw("lines", texts(analysis::figure_lines(f)));
    const analysis::picture p =
        analysis::draw_recording(sig, f, images, analysis::RECORDING_WIDTH, analysis::RECORDING_HEIGHT);
    json::object series;
    for (const analysis::series &s : p.data) series.raw(s.name.c_str(), series_json(s));
    o.raw("series", series.str());
    o.integer("images", static_cast<uint64_t>(images));
    o.number("floor_dbfs", analysis::spectrum_floor(f.spectrum_dbfs));
    o.integer("rate_hz", sig.rate_hz);
    o.integer("bits", static_cast<uint64_t>(sig.bits));
    std::string text = o.str();
    // more holds ready-made members without braces, and goes in before the closing brace: {"bits":
    // 8} with "id": "3" becomes {"bits": 8, "id": "3"}. The comma is right because the object
    // above always has members.
    if (!more.empty()) text.insert(text.size() - 1, ", " + more);
    return text;
}

std::string spectrogram_view(const analysis::waveform &sig, const analysis::time_frequency &tf) {
    std::vector<std::string> image;
    image.reserve(tf.image.size());
    for (float v : tf.image) image.push_back(json::number(v, "%.1f"));
    json::object o;
    o.integer("columns", tf.columns);
    o.integer("rows", tf.rows);
    o.number("column_s", tf.column_s);
    o.number("row_hz", tf.row_hz);
    o.number("first_s", tf.track.empty() ? 0.0 : tf.track.front().time_s);
    // 96000 samples at 48000 Hz give 2 s.
    o.number("duration_s", static_cast<double>(sig.samples.size()) / tf.rate_hz);
    o.number("rate_hz", tf.rate_hz);
    o.raw("image", json::array(image));
    o.raw("track", trimmed(analysis::json_track(sig, tf)));
    return o.str();
}

}  // namespace panel
