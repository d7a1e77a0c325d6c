#include "analysis/spectrogram.h"

#include <math.h>
#include <stdio.h>

#include <algorithm>
#include <memory>

#include "analysis/fit.h"
#include "common/json.h"
#include "kiss_fftr.h"

namespace analysis {

namespace {

constexpr size_t LEAST_FRAME = 64;
// A steady tone's track stays within a bin; one that moves over more is changing.
constexpr double CHANGES_OVER_BINS = 4;
constexpr double LEVEL_FLOOR_DBFS = -120;  // the lowest level a picture shows
constexpr double LEVEL_CEILING_DBFS = 0;   // and the highest
constexpr double SCALLOPING_DB = 0.83;     // the window's loss for a tone halfway between bins

// 4-term Blackman-Harris, periodic form.
double blackman_harris4(size_t i, size_t n) {
    const double x = 2 * M_PI * static_cast<double>(i) / static_cast<double>(n);
    return 0.35875 - 0.48829 * cos(x) + 0.14128 * cos(2 * x) - 0.01168 * cos(3 * x);
}

size_t frame_length(const waveform &sig) {
    size_t frame = LEAST_FRAME;
    while (frame * 2 <= sig.rate_hz / 16.0 + 0.5 || frame < LEAST_FRAME) frame *= 2;
    while (frame > LEAST_FRAME && frame > sig.samples.size()) frame /= 2;
    return frame;
}

struct kiss_free {
    void operator()(void *p) const { kiss_fftr_free(p); }
};

// A tone within this many bins of 0 Hz or of half the rate overlaps, through the window's
// main lobe (4 bins each side), its own mirror image about that end: the bins there hold the
// two together, and neither the strongest bin nor a parabola through it places the tone.
constexpr size_t MIRROR_BINS = 6, WINDOW_LOBE = 4;

// The window-weighted least-squares fit of offset + a cos(omega i) + b sin(omega i) to a
// frame: the tone and its mirror image are one real sinusoid, so the fit holds both.
struct frame_fit {
    double amplitude = 0, left = INFINITY;  // left: the weighted sum of squares the fit leaves
};

frame_fit fit_frame(const int16_t *x, const std::vector<double> &w, double omega) {
    const size_t n = w.size();
    // Weighted sums of the columns 1, c, s and their products with each other and with x.
    double g[3][3] = {}, r[3] = {}, xx = 0;
    const double step_c = cos(omega), step_s = sin(omega);
    double c = 1, s = 0;
    for (size_t i = 0; i < n; i++) {
        if (i % 256 == 0) c = cos(omega * static_cast<double>(i)), s = sin(omega * static_cast<double>(i));
        const double col[3] = {1, c, s}, v = x[i];
        for (int a = 0; a < 3; a++) {
            r[a] += w[i] * v * col[a];
            for (int b = a; b < 3; b++) g[a][b] += w[i] * col[a] * col[b];
        }
        xx += w[i] * v * v;
        const double nc = c * step_c - s * step_s;
        s = s * step_c + c * step_s;
        c = nc;
    }
    // Gaussian elimination; a column the others make, or one that is all but 0 (the sine at
    // half the rate, 0 at every sample but for rounding), is left out.
    double u[3] = {}, m[3][4];
    bool used[3];
    for (int a = 0; a < 3; a++) {
        for (int b = 0; b < 3; b++) m[a][b] = a <= b ? g[a][b] : g[b][a];
        m[a][3] = r[a];
    }
    for (int k = 0; k < 3; k++) {
        used[k] = m[k][k] > 1e-9 * g[k][k] && g[k][k] > 1e-12 * g[0][0];
        if (!used[k]) continue;
        for (int a = k + 1; a < 3; a++) {
            const double f = m[a][k] / m[k][k];
            for (int b = k; b < 4; b++) m[a][b] -= f * m[k][b];
        }
    }
    for (int k = 2; k >= 0; k--) {
        if (!used[k]) continue;
        double v = m[k][3];
        for (int b = k + 1; b < 3; b++) v -= m[k][b] * u[b];
        u[k] = v / m[k][k];
    }
    frame_fit f;
    f.amplitude = hypot(u[1], u[2]);
    f.left = xx - (u[0] * r[0] + u[1] * r[1] + u[2] * r[2]);
    return f;
}

// The tone of a frame whose strongest bin lies near an end: the fit that leaves least, over
// frequencies from the end to a little past the strongest bin (the tone lies between: its
// mirror's lobe pulls the bins' peak towards the end), on a grid of a tenth of a bin, then
// narrowed by golden sections. Returns the frequency in bins and the amplitude.
std::pair<double, double> tone_near_an_end(const int16_t *x, const std::vector<double> &w, size_t best) {
    const size_t n = w.size(), half = n / 2;
    const double per_bin = 2 * M_PI / static_cast<double>(n);
    double lo, hi;
    if (best <= MIRROR_BINS) {
        lo = 0.05;
        hi = static_cast<double>(best) + 2;
    } else {
        lo = static_cast<double>(best) - 2;
        hi = static_cast<double>(half);
    }
    auto left = [&](double bins) { return fit_frame(x, w, bins * per_bin).left; };
    double at = lo, least = INFINITY;
    for (double b = lo; b <= hi + 1e-9; b += 0.1)
        if (const double l = left(b); l < least) least = l, at = b;
    const double centre = golden_least(left, std::max(lo, at - 0.1), std::min(hi, at + 0.1), 30);
    // Within half a bin of the end a frame holds less than half a cycle of the tone's beat
    // with its mirror, its amplitude and phase trade off (at the end itself only amplitude x
    // cos(phase) shows), and the fit can grow without bound: no tone is larger than the
    // frame's samples reach about their mean. Further out the beat's half cycle brings the
    // samples to the tone's full amplitude somewhere in the frame.
    double sum_w = 0, mean = 0, most = 0;
    for (size_t i = 0; i < n; i++) sum_w += w[i], mean += w[i] * x[i];
    mean /= sum_w;
    for (size_t i = 0; i < n; i++) most = std::max(most, fabs(x[i] - mean));
    return {centre, std::min(most, fit_frame(x, w, centre * per_bin).amplitude)};
}

std::string number(double v, const char *format) {
    char buf[64];
    snprintf(buf, sizeof buf, format, v);
    return buf;
}

}  // namespace

time_frequency analyse(const waveform &sig, size_t max_columns, size_t max_rows) {
    time_frequency tf;
    tf.rate_hz = sig.rate_hz;
    tf.frame = frame_length(sig);
    tf.hop = tf.frame / 4;
    tf.bin_hz = tf.rate_hz / static_cast<double>(tf.frame);
    const size_t n = tf.frame, bins = n / 2 + 1;
    if (sig.samples.size() < n) return tf;
    const size_t frames = (sig.samples.size() - n) / tf.hop + 1;

    std::vector<double> window(n);
    double window_sum = 0;
    for (size_t i = 0; i < n; i++) window_sum += window[i] = blackman_harris4(i, n);
    // A sine of full-scale amplitude A peaks at A * sum / 2 in its bin: that is 0 dBFS.
    const double scale = 2 / (window_sum * sig.full_scale());

    const size_t per_column = max_columns ? (frames + max_columns - 1) / max_columns : 0;
    const size_t per_row = max_rows ? (bins + max_rows - 1) / max_rows : 0;
    if (max_columns && max_rows) {
        tf.columns = (frames + per_column - 1) / per_column;
        tf.rows = (bins + per_row - 1) / per_row;
        tf.column_s = static_cast<double>(per_column * tf.hop) / tf.rate_hz;
        tf.row_hz = static_cast<double>(per_row) * tf.bin_hz;
        tf.image.assign(tf.columns * tf.rows, static_cast<float>(LEVEL_FLOOR_DBFS));
    }

    std::unique_ptr<void, kiss_free> cfg(kiss_fftr_alloc(static_cast<int>(n), 0, nullptr, nullptr));
    std::vector<kiss_fft_scalar> in(n);
    std::vector<kiss_fft_cpx> out(bins);
    std::vector<double> level(bins);
    tf.track.reserve(frames);
    for (size_t f = 0; f < frames; f++) {
        const int16_t *x = sig.samples.data() + f * tf.hop;
        // The frame's own mean, weighted as the window weighs it, leaves no DC to mask a low tone.
        double mean = 0;
        for (size_t i = 0; i < n; i++) mean += x[i] * window[i];
        mean /= window_sum;
        for (size_t i = 0; i < n; i++) in[i] = static_cast<kiss_fft_scalar>((x[i] - mean) * window[i]);
        kiss_fftr(static_cast<kiss_fftr_cfg>(cfg.get()), in.data(), out.data());
        size_t best = 1;
        for (size_t k = 0; k < bins; k++) {
            // DC and the bin at half the rate have one side: a tone there is all in its bin.
            const double sides = k == 0 || k == n / 2 ? 0.5 : 1;
            const double mag = hypot(out[k].r, out[k].i) * scale * sides;
            level[k] = mag > 0 ? std::max(LEVEL_FLOOR_DBFS, 20 * log10(mag)) : LEVEL_FLOOR_DBFS;
            if (k >= 1 && level[k] > level[best]) best = k;
        }
        track_point p;
        p.time_s = (static_cast<double>(f * tf.hop) + static_cast<double>(n) / 2) / tf.rate_hz;
        // Bin 0 was emptied with the mean: a tone next to it is not moved by it.
        double centre = static_cast<double>(best), top = level[best];
        if (level[best] >= NO_TONE_DBFS && (best <= MIRROR_BINS || best + MIRROR_BINS >= n / 2)) {
            const auto [at, amplitude] = tone_near_an_end(x, window, best);
            centre = at;
            top = amplitude > 0 ? std::max(LEVEL_FLOOR_DBFS, 20 * log10(amplitude / sig.full_scale()))
                                : LEVEL_FLOOR_DBFS;
            // The bins there hold the tone and its mirror at once, up to 6 dB over the tone or
            // cancelling it: in the picture none stands above the tone found, and the tone's
            // own bin shows it at its level.
            const size_t reach = MIRROR_BINS + WINDOW_LOBE;
            for (size_t k = 0; k < bins; k++)
                if (best <= MIRROR_BINS ? k <= reach : k + reach >= n / 2) level[k] = std::min(level[k], top);
            level[std::min(bins - 1, static_cast<size_t>(lround(centre)))] = top;
        } else if (best > 1 && best + 1 < bins) {
            const double a = level[best - 1], b = level[best], c = level[best + 1];
            const double d = a - 2 * b + c;
            if (d < 0) {
                const double shift = std::clamp(0.5 * (a - c) / d, -0.5, 0.5);
                centre += shift;
                top = std::min(b + SCALLOPING_DB, b - 0.25 * (a - c) * shift);
            }
        }
        p.tone = top >= NO_TONE_DBFS;
        if (p.tone) p.frequency_hz = centre * tf.bin_hz, p.level_dbfs = top;
        tf.track.push_back(p);
        if (!tf.image.empty()) {
            float *column = &tf.image[(f / per_column) * tf.rows];
            // The picture's scale ends at 0 dBFS: a louder bin (a square's fundamental) is drawn
            // at its top, not left out.
            for (size_t k = 0; k < bins; k++)
                column[k / per_row] =
                    std::max(column[k / per_row], static_cast<float>(std::min(level[k], LEVEL_CEILING_DBFS)));
        }
    }
    return tf;
}

bool frequency_changes(const figures &f, const time_frequency &tf) {
    if (f.period) return false;  // it repeats exactly: one increment
    double lo = 0, hi = 0;
    bool any = false;
    for (const track_point &p : tf.track) {
        if (!p.tone) continue;
        lo = any ? std::min(lo, p.frequency_hz) : p.frequency_hz;
        hi = any ? std::max(hi, p.frequency_hz) : p.frequency_hz;
        any = true;
    }
    return any && hi - lo > CHANGES_OVER_BINS * tf.bin_hz;
}

picture draw_spectrogram(const waveform &sig, const time_frequency &tf, int width, int height) {
    picture p;
    p.width = width;
    p.height = height;
    const double half = tf.rate_hz / 2;
    const double duration = static_cast<double>(sig.samples.size()) / tf.rate_hz;
    // Each point is (index, level), index = column * rows + row, so the grid fits the
    // picture's pairs; the plot puts it back where it belongs.
    series image{"image", {}};
    image.points.reserve(tf.image.size());
    for (size_t i = 0; i < tf.image.size(); i++)
        image.points.emplace_back(static_cast<double>(i), tf.image[i]);
    const double first_s = tf.track.empty() ? 0 : tf.track.front().time_s;
    const std::string R = std::to_string(tf.rows),
                      X0 = number(first_s + tf.column_s / 2 - tf.hop / tf.rate_hz / 2, "%.10g"),
                      DX = number(tf.column_s, "%.10g"), DY = number(tf.row_hz, "%.10g");
    std::string name = sig.name;
    if (const size_t slash = name.find_last_of('/'); slash != std::string::npos)
        name = name.substr(slash + 1);

    std::string c;
    c += "set title " +
         gnuplot_quote(name + ": spectrogram, frames of " + std::to_string(tf.frame) + " samples every " +
                       std::to_string(tf.hop)) +
         " noenhanced\n";
    c += "set xlabel 'time (s)'\nset ylabel 'frequency (Hz)'\nset key off\n";
    c += "set xrange [0:" + number(duration, "%.10g") + "]\n";
    c += "set yrange [0:" + number(half * 1.06, "%.10g") + "]\n";
    c += "set cbrange [" + number(LEVEL_FLOOR_DBFS, "%g") + ":" + number(LEVEL_CEILING_DBFS, "%g") +
         "]\nset cblabel 'dBFS'\n";
    c += "set palette defined (0 '#000000', 1 '#1f1f7a', 2 '#1f4e9c', 3 '#2a9d8f', 4 '#e9c46a', 5 '#f4a261', "
         "6 '#ffffff')\n";
    c += "set tics out\n";
    // Half the sample rate: half the clock of a player's recording, where a tone above it folds
    // back. Its bin is in the top row of the grid: the line runs along that row's upper edge,
    // so it covers no row, and the band above is grey, so that a loud tone there (white) shows.
    const double top = tf.rows ? static_cast<double>(tf.rows) * tf.row_hz : half;
    c += "set object 1 rectangle from graph 0, first " + number(top, "%.10g") +
         " to graph 1, graph 1 behind fillcolor rgb '#e6e6e6' fillstyle solid noborder\n";
    c += "set arrow 1 from graph 0, first " + number(top, "%.10g") + " to graph 1, first " +
         number(top, "%.10g") + " nohead dt 2 lw 1.5 lc rgb '#c0392b' front\n";
    c += "set label 1 " + gnuplot_quote("half the clock, " + number(half, "%.10g") + " Hz") +
         " at graph 0.01, first " + number((top + half * 1.06) / 2, "%.10g") +
         " textcolor rgb '#c0392b' front\n";
    c += "plot $image using (" + X0 + "+floor($1/" + R + ")*" + DX + "):(($1-floor($1/" + R + ")*" + R +
         "+0.5)*" + DY + "):2 with image\n";
    p.data.push_back(std::move(image));
    p.commands = c;
    return p;
}

std::string json_track(const waveform &sig, const time_frequency &tf) {
    json::object o;
    o.number("sample_rate_hz", tf.rate_hz);
    // As measure --json: the file's count, and the span followed.
    o.integer("samples", sig.total_samples ? sig.total_samples : sig.samples.size());
    o.integer("samples_used", sig.samples.size());
    o.integer("frame_samples", tf.frame);
    o.integer("hop_samples", tf.hop);
    o.number("bin_hz", tf.bin_hz);
    o.text("window", "blackman-harris-4");
    std::vector<std::string> points;
    for (const track_point &p : tf.track) {
        json::object point;
        point.number("time_s", p.time_s, "%.6f");
        point.raw("frequency_hz", p.tone ? json::number(p.frequency_hz, "%.3f") : "null");
        point.raw("level_dbfs", p.tone ? json::number(p.level_dbfs, "%.2f") : "null");
        points.push_back(point.str());
    }
    o.raw("track", json::array_lines(points));
    return o.str() + "\n";
}

}  // namespace analysis
