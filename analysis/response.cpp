#include "analysis/response.h"

#include <math.h>
#include <stdio.h>

#include <algorithm>
#include <numeric>

#include "analysis/fit.h"
#include "analysis/measure.h"
#include "common/facts.h"

namespace analysis {

namespace {

constexpr uint32_t HIGHEST_INCREMENT = TABLE_SIZE / 2;  // half the clock: above it a tone folds back
constexpr double DROP_DB = 3;                           // a corner is where the response is this far down
// A tone's amplitude, as a share of full scale, below which it is the arithmetic's own dust
// (-120 dBFS): what a recording of DC shows at any frequency.
constexpr double NO_TONE = 1e-6;

// The envelope that finds the marker is the mean over about this long (whole cycles).
constexpr double ENVELOPE_S = 0.01;
// The marker is found when its envelope first reaches half its greatest, and holds there
// for this share of its length.
constexpr double MARKER_HELD = 0.8;
// The card's clock and the DAC's may differ by this share (a generator's clock set by hand,
// a rate given a little wrong): the marker is looked for so far either side of its frequency.
constexpr double CLOCKS_APART = 0.025;
// A step's tone is taken as the step's when the fit lands within this share of its frequency
// (once the clocks' ratio is known from the marker).
constexpr double FOUND_WITHIN = 0.01;

std::string hz_text(double hz) {
    char buf[32];
    snprintf(buf, sizeof buf, "%.1f Hz", hz);
    return buf;
}

std::string number_text(double v) {
    char buf[32];
    snprintf(buf, sizeof buf, "%.10g", v);
    return buf;
}

uint64_t edges_for(double seconds, uint32_t clock) { return static_cast<uint64_t>(ceil(seconds * clock)); }

uint32_t increment_of(double hz, uint32_t clock) {
    return static_cast<uint32_t>(llround(hz * TABLE_SIZE / clock));
}

// The samples less mid-scale, as shares of full scale.
std::vector<double> centred(const waveform &w) {
    std::vector<double> x(w.samples.size());
    const double mid = w.mid_scale(), fs = w.full_scale();
    for (size_t i = 0; i < x.size(); i++) x[i] = (w.samples[i] - mid) / fs;
    return x;
}

// The amplitude at omega over windows of length w starting every hop samples: 2 |mean of
// x e^(-i omega n)|.
std::vector<double> envelope(const std::vector<double> &x, double omega, size_t w, size_t hop) {
    std::vector<double> sc(x.size() + 1, 0), ss(x.size() + 1, 0);
    for (size_t i = 0; i < x.size(); i++) {
        const double ph = omega * static_cast<double>(i);
        sc[i + 1] = sc[i] + x[i] * cos(ph);
        ss[i + 1] = ss[i] + x[i] * sin(ph);
    }
    std::vector<double> e;
    for (size_t at = 0; at + w <= x.size(); at += hop) {
        const double c = sc[at + w] - sc[at], s = ss[at + w] - ss[at];
        e.push_back(2 * sqrt(c * c + s * s) / static_cast<double>(w));
    }
    return e;
}

// Of the frequencies within share of omega (radians a sample), the one where the n samples at
// x have the most power, to a quarter of a bin: where a fit can start from.
double strongest_near(const double *x, size_t n, double omega, double share) {
    const double bin = 2 * M_PI / static_cast<double>(n);
    double best = omega, best_power = -1;
    for (double w = omega * (1 - share); w <= omega * (1 + share); w += bin / 4) {
        double c = 0, s = 0;
        for (size_t i = 0; i < n; i++) {
            c += x[i] * cos(w * static_cast<double>(i));
            s += x[i] * sin(w * static_cast<double>(i));
        }
        if (c * c + s * s > best_power) best_power = c * c + s * s, best = w;
    }
    return best;
}

double phase_of(const tone_model &m) { return atan2(-m.b[1], m.a[1]); }

double wrap_degrees(double d) {
    d = fmod(d, 360);
    if (d > 180) d -= 360;
    if (d <= -180) d += 360;
    return d;
}

// Where gain first crosses -DROP_DB going away from the marker, between two neighbours
// (linear in dB against log frequency).
std::optional<double> crossing(const std::vector<const response_point *> &away) {
    for (size_t i = 1; i < away.size(); i++) {
        const response_point &a = *away[i - 1], &b = *away[i];
        if (b.gain_db > -DROP_DB) continue;
        if (a.gain_db <= -DROP_DB) return a.frequency_hz;
        const double t = (-DROP_DB - a.gain_db) / (b.gain_db - a.gain_db);
        return exp(log(a.frequency_hz) + t * (log(b.frequency_hz) - log(a.frequency_hz)));
    }
    return std::nullopt;
}

// Where the marker's tone begins, in samples, from its envelope env (windows of win samples,
// hop apart): the first stretch at half its greatest or more that lasts MARKER_HELD of the
// marker's length (marker_len samples). None, and seen says what the recording shows there,
// when no stretch does.
std::optional<double> marker_onset(const std::vector<double> &env, size_t win, size_t hop, double marker_len,
                                   std::string &seen) {
    const double top = *std::max_element(env.begin(), env.end());
    if (!(top > 0)) return seen = " (the recording is silent there)", std::nullopt;
    // Below -120 dBFS is the arithmetic's own dust (a recording of DC), not a tone.
    if (top < NO_TONE)
        return seen = " (the recording holds no tone there: its strongest is " +
                      std::to_string(int(lround(20 * log10(top)))) + " dBFS)",
               std::nullopt;
    const size_t held = static_cast<size_t>(MARKER_HELD * marker_len / double(hop));
    for (size_t i = 0; i < env.size(); i++) {
        if (env[i] < top / 2) continue;
        size_t k = i;
        while (k < env.size() && env[k] >= top / 2) k++;
        if (k - i + 1 >= held) {
            // Between the window before and this one, where the mean crosses half the plateau:
            // half a window after the tone began.
            double at = double(i) * double(hop);
            if (i > 0) at -= double(hop) * (env[i] - top / 2) / (env[i] - env[i - 1]);
            return at + double(win) / 2;
        }
        i = k;
    }
    const double peak = 20 * log10(top);
    seen = " (its strongest is " + std::to_string(int(lround(peak))) + " dBFS)";
    return std::nullopt;
}

// The corners: from the marker outwards, the first fall through -3 dB (against the
// marker's level; with a reference, against the gain at the marker).
void find_corners(response_result &r, double fm) {
    const double zero = r.marker_gain_db;
    std::vector<const response_point *> up, down;
    response_point at_marker;
    at_marker.frequency_hz = fm;
    at_marker.gain_db = 0;
    up.push_back(&at_marker);
    down.push_back(&at_marker);
    std::vector<response_point> shifted = r.points;
    for (response_point &p : shifted) p.gain_db -= zero;
    for (const response_point &p : shifted)
        if (p.measured && p.frequency_hz > fm) up.push_back(&p);
    for (auto it = shifted.rbegin(); it != shifted.rend(); ++it)
        if (it->measured && it->frequency_hz < fm) down.push_back(&*it);
    r.corner_hz = crossing(up);
    if (!r.corner_hz)
        r.corner_why = up.size() > 1 ? "it stays within 3 dB of its level at the marker up to " +
                                           hz_text(up.back()->frequency_hz) + ", the highest step measured"
                                     : "no step above the marker was measured";
    r.low_corner_hz = crossing(down);
    if (!r.low_corner_hz)
        r.low_corner_why = down.size() > 1
                               ? "it stays within 3 dB of its level at the marker down to " +
                                     hz_text(down.back()->frequency_hz) + ", the lowest step measured"
                               : "no step below the marker was measured";
}

// Half the clock: between the steps around it, or a little beyond the highest ones.
void find_half_clock(response_result &r, double clock) {
    std::vector<const response_point *> measured;
    for (const response_point &p : r.points)
        if (p.measured) measured.push_back(&p);
    const double half = r.half_clock_hz;
    for (size_t i = 1; i < measured.size() && !r.half_clock_db; i++)
        if (measured[i - 1]->frequency_hz <= half && measured[i]->frequency_hz >= half) {
            const double t = (half - measured[i - 1]->frequency_hz) /
                             (measured[i]->frequency_hz - measured[i - 1]->frequency_hz);
            r.half_clock_db =
                measured[i - 1]->gain_db + t * (measured[i]->gain_db - measured[i - 1]->gain_db);
            r.half_clock_how = "interpolated between the steps at " + hz_text(measured[i - 1]->frequency_hz) +
                               " and " + hz_text(measured[i]->frequency_hz);
        }
    if (!r.half_clock_db && measured.size() >= 2 && measured.back()->frequency_hz >= 0.45 * clock &&
        measured.back()->frequency_hz < half) {
        const response_point &a = *measured[measured.size() - 2], &b = *measured.back();
        r.half_clock_db =
            b.gain_db + (half - b.frequency_hz) * (b.gain_db - a.gain_db) / (b.frequency_hz - a.frequency_hz);
        r.half_clock_how =
            "extrapolated from the steps at " + hz_text(a.frequency_hz) + " and " + hz_text(b.frequency_hz);
    }
    if (!r.half_clock_db) {
        r.half_clock_how = measured.empty()
                               ? "no step was measured"
                               : "the steps measured end at " + hz_text(measured.back()->frequency_hz) +
                                     ", too far below half the clock (" + hz_text(half) + ")";
        // A step played above them and lost (a steep filter's fall into the noise) says why.
        const double last = measured.empty() ? 0 : measured.back()->frequency_hz;
        for (const response_point &p : r.points)
            if (!p.measured && p.frequency_hz > last) {
                r.half_clock_how +=
                    "; the step at " + hz_text(p.frequency_hz) + " was not measured: " + p.why;
                break;
            }
    }
}

}  // namespace

double hold_db(double f_hz, double clock_hz) {
    const double x = M_PI * f_hz / clock_hz;
    return x == 0 ? 0.0 : 20 * log10(fabs(sin(x) / x));
}

uint64_t response_schedule::total_edges() const {
    uint64_t n = lead_edges + marker_edges + gap_edges;
    for (const response_step &s : steps) n += s.edges;
    return n;
}

double response_schedule::marker_hz() const { return double(marker_increment) * clock_hz / TABLE_SIZE; }

std::string response_schedule::steps_file() const {
    std::string s = "; stepped tones for the frequency response, at a " + std::to_string(clock_hz) +
                    " Hz clock: silence, the marker, silence, then each step\n";
    const auto line = [&s](uint32_t inc, uint64_t edges) {
        s += std::to_string(inc) + " " + std::to_string(edges) + "\n";
    };
    line(0, lead_edges);
    line(marker_increment, marker_edges);
    line(0, gap_edges);
    for (const response_step &st : steps) line(st.increment, st.edges);
    return s;
}

bool plan_response(const response_request &req, response_schedule &out, std::string &why) {
    const uint32_t clock = req.clock_hz;
    if (!clock) return why = "the clock's rate is 0", false;
    const double lowest = double(clock) / TABLE_SIZE,
                 highest = double(HIGHEST_INCREMENT) * clock / TABLE_SIZE;
    const double to = req.to_hz > 0 ? req.to_hz : 0.49 * clock;
    if (req.per_octave < 1 || req.per_octave > MAX_PER_OCTAVE)
        return why = "steps per octave: 1 to " + std::to_string(MAX_PER_OCTAVE), false;
    if (req.from_hz > highest)
        return why = "the lowest step, " + hz_text(req.from_hz) + ", is above half the clock (" +
                     hz_text(highest) + ")",
               false;
    if (req.from_hz < lowest * 0.5 || increment_of(req.from_hz, clock) < 1)
        return why = "the lowest step, " + hz_text(req.from_hz) + ", is below increment 1 at a " +
                     std::to_string(clock) + " Hz clock (" + hz_text(lowest) + ")",
               false;
    if (to > highest)
        return why = "the highest step, " + hz_text(to) + ", is above half the clock (" + hz_text(highest) +
                     ")",
               false;
    if (!(to > req.from_hz)) return why = "the steps go up: the highest must be above the lowest", false;
    const uint32_t marker = increment_of(req.marker_hz, clock);
    if (marker < 1 || marker > HIGHEST_INCREMENT)
        return why = "the marker, " + hz_text(req.marker_hz) + ", is not a tone the clock gives", false;

    out = response_schedule{};
    out.clock_hz = clock;
    out.marker_increment = marker;
    out.lead_edges = edges_for(LEAD_S, clock);
    out.gap_edges = edges_for(GAP_S, clock);
    // Whole periods of the player's output at the marker's increment, so that its phase
    // is 0 again at its end and the silence after it is mid-scale.
    const uint64_t period = TABLE_SIZE / std::gcd(marker, TABLE_SIZE);
    const uint64_t least = edges_for(MARKER_S, clock);
    out.marker_edges = (least + period - 1) / period * period;

    const double octaves = log2(to / req.from_hz);
    const size_t n = static_cast<size_t>(ceil(octaves * req.per_octave - 1e-9)) + 1;
    uint64_t at = out.lead_edges + out.marker_edges + out.gap_edges;
    for (size_t i = 0; i < n; i++) {
        const double f = req.from_hz * pow(to / req.from_hz, n > 1 ? double(i) / double(n - 1) : 0);
        const uint32_t inc = std::clamp<uint32_t>(increment_of(f, clock), 1, HIGHEST_INCREMENT);
        if (!out.steps.empty() && out.steps.back().increment == inc) continue;  // a coarse clock's low end
        response_step s;
        s.increment = inc;
        s.frequency_hz = double(inc) * clock / TABLE_SIZE;
        s.first_edge = at;
        s.edges = std::max(edges_for(STEP_S, clock), edges_for(STEP_CYCLES / s.frequency_hz, clock));
        at += s.edges;
        out.steps.push_back(s);
    }
    return true;
}

response_result analyse_response(const response_schedule &sch, const waveform &rec,
                                 const waveform *reference) {
    response_result r;
    r.rate_hz = rec.rate_hz;
    r.with_reference = reference != nullptr;
    r.half_clock_hz = sch.clock_hz / 2.0;
    const double rate = rec.rate_hz, clock = sch.clock_hz;
    if (!rate) return r.error = "a recording with no rate", r;
    const std::vector<double> x = centred(rec);
    std::vector<double> ref;
    if (reference) ref = centred(*reference);

    // The marker: the first stretch where its tone stands at about its greatest and stays.
    const double fm = sch.marker_hz();
    if (fm >= rate / 2)
        return r.error = "the marker, " + hz_text(fm) + ", is above half the recording's rate", r;
    const double wm = 2 * M_PI * fm / rate;
    const size_t win = std::max<size_t>(8, static_cast<size_t>(llround(ceil(ENVELOPE_S * fm) * rate / fm)));
    const size_t hop = std::max<size_t>(1, win / 4);
    const std::vector<double> env = envelope(x, wm, win, hop);
    const double marker_len = double(sch.marker_edges) * rate / clock;
    if (env.empty() || double(x.size()) < marker_len)
        return r.error = "the recording is shorter than the marker (" + hz_text(fm) + " for " +
                         std::to_string(marker_len / rate) + " s)",
               r;
    const std::string no_marker =
        "no marker in the recording: its tone at " + hz_text(fm) + " never stands for its length";
    std::string seen;
    const std::optional<double> onset = marker_onset(env, win, hop, marker_len, seen);  // in samples
    if (!onset) return r.no_marker = true, r.error = no_marker + seen, r;
    r.marker_at_s = *onset / rate;

    // The marker's own fit gives its level and the clocks' ratio.
    const auto fit_over = [&](const std::vector<double> &v, double from, double len, double omega,
                              tone_model &m, double search = 0) {
        const size_t a = static_cast<size_t>(std::max(0.0, from)), n = static_cast<size_t>(len);
        if (n < MIN_SAMPLES || a + n > v.size()) return false;
        if (search > 0) omega = strongest_near(v.data() + a, n, omega, search);
        m = sine_fit(v.data() + a, n, omega, MAX_HARMONIC);
        return true;
    };
    tone_model mm;
    if (!fit_over(x, *onset + STEP_GUARD * marker_len, (1 - 2 * STEP_GUARD) * marker_len, wm, mm,
                  CLOCKS_APART))
        return r.error = "the recording ends inside the marker", r;
    if (!stands_above_noise(mm.power[1], mm.residual, mm.n))
        return r.no_marker = true, r.error = no_marker + " above the noise", r;
    // A recording of DC has no noise for a tone to stand above: below -120 dBFS is no tone.
    if (!(mm.amplitude(1) >= NO_TONE))
        return r.no_marker = true, r.error = no_marker + " (the recording holds no tone there)", r;
    const double ratio = mm.omega / wm;  // the card's samples per DAC edge, against nominal
    r.clock_ratio_ppm = (ratio - 1) * 1e6;
    r.marker_level_dbfs = 20 * log10(mm.amplitude(1));
    const double marker_amp = mm.amplitude(1);
    const double samples_per_edge = rate / clock / ratio;
    const double marker_start_edge = double(sch.lead_edges);

    for (const response_step &st : sch.steps) {
        response_point p;
        p.frequency_hz = st.frequency_hz;
        p.increment = st.increment;
        p.hold_db = hold_db(st.frequency_hz, clock) - hold_db(fm, clock);
        const double f_card = st.frequency_hz * ratio;
        const double start = *onset + (double(st.first_edge) - marker_start_edge) * samples_per_edge;
        const double len = double(st.edges) * samples_per_edge;
        tone_model m;
        if (f_card >= rate / 2) {
            p.why = "above half the recording's rate (" + hz_text(rate / 2) + ")";
        } else if (!fit_over(x, start + STEP_GUARD * len, (1 - 2 * STEP_GUARD) * len,
                             2 * M_PI * f_card / rate, m)) {
            p.why = "the recording ends before this step";
        } else if (fabs(m.omega / (2 * M_PI * f_card / rate) - 1) > FOUND_WITHIN) {
            p.why =
                "no tone here at its frequency (the fit found " + hz_text(m.omega * rate / (2 * M_PI)) + ")";
        } else if (!stands_above_noise(m.power[1], m.residual, m.n) || !(m.amplitude(1) >= NO_TONE)) {
            p.why = "its tone does not stand above the noise";
        } else {
            p.measured = true;
            p.level_dbfs = 20 * log10(m.amplitude(1));
            p.gain_db = 20 * log10(m.amplitude(1) / marker_amp);
            if (reference) {
                const size_t a = static_cast<size_t>(start + STEP_GUARD * len);
                const tone_model rm = fit_at(ref.data() + a, m.n, m.omega, MAX_HARMONIC);
                p.gain_db = 20 * log10(m.amplitude(1) / rm.amplitude(1));
                p.phase_deg = wrap_degrees((phase_of(m) - phase_of(rm)) * 180 / M_PI);
            }
        }
        r.points.push_back(p);
    }
    if (reference) {
        // With a reference, the gains are its own: the marker's 0 dB is the gain there.
        const tone_model rm = fit_at(ref.data() + static_cast<size_t>(*onset + STEP_GUARD * marker_len), mm.n,
                                     mm.omega, MAX_HARMONIC);
        r.marker_gain_db = 20 * log10(mm.amplitude(1) / rm.amplitude(1));
    }

    find_corners(r, fm);
    find_half_clock(r, clock);
    r.ok = true;
    return r;
}

picture draw_response(const response_schedule &sch, const response_result &r, int width, int height) {
    picture p;
    p.width = width;
    p.height = height;
    const double clock = sch.clock_hz, fm = sch.marker_hz();
    series gain{"gain", {}}, phase{"phase", {}}, hold{"hold", {}};
    double lo = fm, hi = fm, bottom = -6, top = 3;
    for (const response_point &q : r.points) {
        lo = std::min(lo, q.frequency_hz);
        hi = std::max(hi, q.frequency_hz);
        if (!q.measured) continue;
        gain.points.emplace_back(q.frequency_hz, q.gain_db);
        if (q.phase_deg) phase.points.emplace_back(q.frequency_hz, *q.phase_deg);
        bottom = std::min(bottom, q.gain_db);
        top = std::max(top, q.gain_db);
    }
    hi = std::max(hi, r.half_clock_hz);
    // The hold's droop, against the marker (against the reference's gain there, with one).
    for (int i = 0; i <= 200; i++) {
        const double f = lo * pow(hi / lo, i / 200.0);
        hold.points.emplace_back(f, hold_db(f, clock) - hold_db(fm, clock) + r.marker_gain_db);
    }
    bottom = std::max(-120.0, 10 * floor((bottom - 3) / 10));
    top = 10 * ceil((top + 1) / 10);
    std::string c = "set logscale x\n";
    c += "set xrange [" + number_text(lo / 1.2) + ":" + number_text(hi * 1.2) + "]\n";
    c += "set yrange [" + number_text(bottom) + ":" + number_text(top) + "]\n";
    c += "set grid xtics mxtics ytics lc rgb '#888888' dt 3\n";
    c += "set xlabel 'frequency (Hz)'\nset ylabel 'level (dB)'\n";
    c += "set title " +
         gnuplot_quote("frequency response by stepped tones: " + number_text(clock) + " Hz clock, heard at " +
                       number_text(r.rate_hz) + " Hz; 0 dB " +
                       (r.with_reference ? "is the reference channel's level"
                                         : "is the level at the marker, " + hz_text(fm))) +
         "\n";
    c += "set key bottom left noenhanced box opaque\n";
    // Half the clock, where the images meet the tone.
    c += "set arrow 1 from first " + number_text(r.half_clock_hz) + ", graph 0 to first " +
         number_text(r.half_clock_hz) + ", graph 1 nohead dt 2 lc rgb '#888888'\n";
    c += "set label 1 " + gnuplot_quote("half the clock") + " at first " + number_text(r.half_clock_hz) +
         ", graph 0.97 right offset -0.5,0 font ',9'\n";
    std::string plot =
        "plot $gain using 1:2 with linespoints pt 7 ps 0.7 lw 1.5 lc rgb '#1f4e9c' title 'level', "
        "$hold using 1:2 with lines dt 2 lw 1.5 lc rgb '#2e7d32' title "
        "'the zero-order hold alone, sin(x)/x'";
    const auto mark = [&](const char *name, double f, double db, const std::string &title) {
        p.data.push_back({name, {{f, db}}});
        plot += ", $" + std::string(name) + " using 1:2 with points pt 6 ps 2 lw 2 lc rgb '#c0392b' title " +
                gnuplot_quote(title);
    };
    const double zero = r.marker_gain_db;
    if (r.corner_hz) mark("corner", *r.corner_hz, zero - DROP_DB, "corner (-3 dB): " + hz_text(*r.corner_hz));
    if (r.low_corner_hz)
        mark("low_corner", *r.low_corner_hz, zero - DROP_DB,
             "low corner (-3 dB): " + hz_text(*r.low_corner_hz));
    if (r.half_clock_db)
        mark("half_clock", r.half_clock_hz, *r.half_clock_db,
             "half the clock, " + hz_text(r.half_clock_hz) + ": " +
                 number_text(round(*r.half_clock_db * 10) / 10) + " dB");
    if (!phase.points.empty()) {
        c += "set y2range [-180:180]\nset y2tics 45\nset y2label 'phase (degrees)'\n";
        plot += ", $phase using 1:2 axes x1y2 with linespoints pt 5 ps 0.5 lc rgb '#d35400' title 'phase'";
        p.data.push_back(std::move(phase));
    }
    c += plot + "\n";
    p.data.push_back(std::move(gain));
    p.data.push_back(std::move(hold));
    p.commands = c;
    return p;
}

}  // namespace analysis
