// The frequency response by stepped tones: the schedule the sweep player plays, and the
// analysis of a recording of it, against signals whose response is known: the simulated
// DAC's own recording, that recording through the second-order filter as its difference
// equation, and tones made at a card's rate with a clock of their own, a delay, noise and
// a reference channel.
#include "analysis/response.h"

#include <gtest/gtest.h>
#include <math.h>
#include <string.h>
#include <sys/stat.h>

#include <algorithm>
#include <complex>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "analysis/input.h"
#include "common/wav.h"
#include "tests/process.h"

using namespace analysis;

namespace {

response_schedule planned(uint32_t clock, double from = 20, double to = 0, unsigned per_octave = 6) {
    response_request q;
    q.clock_hz = clock;
    q.from_hz = from;
    q.to_hz = to;
    q.per_octave = per_octave;
    response_schedule s;
    std::string why;
    EXPECT_TRUE(plan_response(q, s, why)) << why;
    return s;
}

// The schedule played by the sweep player on the simulated PC: its recording, 8-bit at the clock.
waveform played(const response_schedule &s, const temp_dir &dir) {
    EXPECT_EQ(run(host_program("TABMAKE"), {"SINE", "sin(x)"}, dir.path).status, 0);
    write_file(dir / "steps.txt", s.steps_file());
    run_options o;
    o.env = {"DDS_CLOCK_HZ=" + std::to_string(s.clock_hz), "DDS_KEY=ctrl",
             "DDS_KEY_AFTER=" + std::to_string(s.total_edges()), "DDS_RECORD=" + dir / "dac.wav"};
    const run_result r = run(host_program("TABSWP1"), {"SINE", "STEPS", "steps.txt"}, dir.path, o);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    read_result w = read_input(dir / "dac.wav", size_t{1} << 26);
    EXPECT_TRUE(w.ok) << w.error;
    return w.sig;
}

// The Sallen-Key low-pass of the build guide (R1 = R2 = 10k, C1 = 2.2 nF, C2 = 1.1 nF: fc
// 10.2 kHz, Q 0.707) by the bilinear transform at rate fs, as a difference equation.
struct biquad {
    double b0, b1, b2, a1, a2;
    explicit biquad(double fs) {
        const double R = 10e3, C1 = 2.2e-9, C2 = 1.1e-9;
        // H(s) = 1 / (s^2 R^2 C1 C2 + s 2 R C2 + 1)
        const double A = R * R * C1 * C2, B = 2 * R * C2, k = 2 * fs;
        const double d0 = A * k * k + B * k + 1;
        b0 = 1 / d0, b1 = 2 / d0, b2 = 1 / d0;
        a1 = (2 - 2 * A * k * k) / d0;
        a2 = (A * k * k - B * k + 1) / d0;
    }
    std::complex<double> at(double f, double fs) const {
        const std::complex<double> z = std::polar(1.0, -2 * M_PI * f / fs);
        return (b0 + b1 * z + b2 * z * z) / (1.0 + a1 * z + a2 * z * z);
    }
    double db(double f, double fs) const { return 20 * log10(std::abs(at(f, fs))); }
};

// The 8-bit codes through the filter, as a 16-bit recording at the same rate.
waveform filtered(const waveform &dac, const biquad &h) {
    waveform out;
    out.kind = source::wav;
    out.rate_hz = dac.rate_hz;
    out.bits = 16;
    double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
    for (int16_t code : dac.samples) {
        const double x = (code - 128) * 256.0;
        const double y = h.b0 * x + h.b1 * x1 + h.b2 * x2 - h.a1 * y1 - h.a2 * y2;
        x2 = x1, x1 = x, y2 = y1, y1 = y;
        out.samples.push_back(static_cast<int16_t>(std::clamp(lround(y), -32768L, 32767L)));
    }
    out.total_samples = out.samples.size();
    return out;
}

// What a card at rate hears of the schedule played with a clock ratio off its own: the
// marker and each step as a tone of amplitude a shaped by gain(f) (and shifted by
// phase(f), in radians), after lead seconds of silence, in noise of the given RMS.
struct heard {
    double rate = 48000, ppm = 0, lead = 0.3, noise = 0, amplitude = 0.5;
    std::function<std::complex<double>(double)> response = [](double) { return std::complex<double>(1); };
    waveform make(const response_schedule &s, bool through = true) const {
        waveform w;
        w.kind = source::wav;
        w.rate_hz = static_cast<uint32_t>(rate);
        w.bits = 16;
        std::mt19937 gen(7);
        std::normal_distribution<double> n01;
        const double edge_s = 1.0 / (s.clock_hz * (1 + ppm * 1e-6));  // the DAC's clock, off by ppm
        struct seg {
            double from_s, to_s, f;
        };
        std::vector<seg> segs;
        double t = lead + s.lead_edges * edge_s;
        segs.push_back({t, t + s.marker_edges * edge_s, s.marker_hz()});
        t += (s.marker_edges + s.gap_edges) * edge_s;
        for (const response_step &st : s.steps) {
            segs.push_back({t, t + st.edges * edge_s, st.frequency_hz});
            t += st.edges * edge_s;
        }
        const size_t n = static_cast<size_t>((t + 0.2) * rate);
        size_t k = 0;
        for (size_t i = 0; i < n; i++) {
            const double ti = i / rate;
            while (k < segs.size() && ti >= segs[k].to_s) k++;
            double v = noise * n01(gen);
            if (k < segs.size() && ti >= segs[k].from_s) {
                // The tone's frequency as the card's clock counts it: the DAC's time runs at
                // (1 + ppm) against it.
                const double f = segs[k].f * (1 + ppm * 1e-6);
                const std::complex<double> g = through ? response(segs[k].f) : std::complex<double>(1);
                v += amplitude * std::abs(g) * sin(2 * M_PI * f * ti + std::arg(g));
            }
            w.samples.push_back(static_cast<int16_t>(std::clamp(lround(v * 32768), -32768L, 32767L)));
        }
        w.total_samples = w.samples.size();
        return w;
    }
};

// Where db(f) - db(1 kHz) crosses -3 dB between near (inside) and far, by bisection.
double corner_of(const std::function<double(double)> &db, double near, double far) {
    const double zero = db(1000);
    for (int i = 0; i < 100; i++) {
        const double mid = sqrt(near * far);
        (db(mid) - zero > -3 ? near : far) = mid;
    }
    return near;
}

// Where db(f) - db(1 kHz) first falls through -3 dB going from near to far (log steps
// of a 200th of an octave, then bisection), if it does.
std::optional<double> first_fall(const std::function<double(double)> &db, double near, double far) {
    const double step = pow(2, (far > near ? 1 : -1) / 200.0);
    for (double f = near; far > near ? f < far : f > far; f *= step)
        if (db(f * step) - db(1000) <= -3) return corner_of(db, f, f * step);
    return std::nullopt;
}

// The steps rise by so many a octave from the lowest to the highest, each a whole increment
// held for 0.2 s or 10 cycles, after the marker's whole periods; the steps file says the same.
TEST(ResponseSchedule, StepsRiseByOctavesAndTheFileSaysThem) {
    struct row {
        uint32_t clock;
        double from, to;
        unsigned per_octave;
    };
    for (const row &r :
         {row{32768, 20, 0, 6}, row{44100, 20, 20000, 3}, row{8000, 100, 3000, 12}, row{1000000, 20, 0, 6}}) {
        SCOPED_TRACE(std::to_string(r.clock) + " Hz clock");
        const response_schedule s = planned(r.clock, r.from, r.to, r.per_octave);
        const double resolution = r.clock / 32768.0;
        ASSERT_FALSE(s.steps.empty());
        EXPECT_NEAR(s.steps.front().frequency_hz, std::max(r.from, resolution), resolution);
        EXPECT_NEAR(s.steps.back().frequency_hz, r.to ? r.to : 0.49 * r.clock, resolution / 2 + 1e-9);
        EXPECT_EQ(s.marker_edges % (32768 / std::gcd<uint32_t>(s.marker_increment, 32768)), 0u);
        EXPECT_GE(s.marker_edges, MARKER_S * r.clock);
        uint64_t at = s.lead_edges + s.marker_edges + s.gap_edges;
        for (size_t i = 0; i < s.steps.size(); i++) {
            const response_step &st = s.steps[i];
            EXPECT_EQ(st.first_edge, at);
            EXPECT_GE(st.edges, STEP_S * r.clock);
            EXPECT_GE(st.edges * st.frequency_hz / r.clock, STEP_CYCLES - 1e-9);
            EXPECT_GE(st.increment, 1u);
            EXPECT_LE(st.increment, 16384u);
            EXPECT_DOUBLE_EQ(st.frequency_hz, st.increment * (r.clock / 32768.0));
            if (i) {
                EXPECT_GT(st.increment, s.steps[i - 1].increment);
                // No wider apart than an octave's share, give or take an increment's rounding.
                EXPECT_LT(st.frequency_hz / s.steps[i - 1].frequency_hz,
                          pow(2, 1.0 / r.per_octave) * (1 + 1.0 / s.steps[i - 1].increment) + 1e-9);
            }
            at += st.edges;
        }
        EXPECT_EQ(s.total_edges(), at);
        // The file: a comment, then increment and edges a line, in order.
        const std::string file = s.steps_file();
        std::string expected = "0 " + std::to_string(s.lead_edges) + "\n" +
                               std::to_string(s.marker_increment) + " " + std::to_string(s.marker_edges) +
                               "\n0 " + std::to_string(s.gap_edges) + "\n";
        for (const response_step &st : s.steps)
            expected += std::to_string(st.increment) + " " + std::to_string(st.edges) + "\n";
        ASSERT_EQ(file[0], ';');
        EXPECT_EQ(file.substr(file.find('\n') + 1), expected);
    }
}

TEST(ResponseSchedule, WhatTheClockCannotPlayIsRefused) {
    struct row {
        uint32_t clock;
        double from, to;
        unsigned per_octave;
        const char *said;
    };
    for (const row &r :
         {row{32768, 0.2, 1000, 6, "below increment 1"}, row{32768, 20, 16500, 6, "above half the clock"},
          // A lowest step too high for the increment's 32 bits is above the clock, not below it.
          row{32768, 4294967296.0, 0, 6, "the lowest step, 4294967296.0 Hz, is above half the clock"},
          row{32768, 2000, 1000, 6, "the highest must be above the lowest"},
          row{32768, 20, 1000, 0, "steps per octave: 1 to 48"},
          row{32768, 20, 1000, 49, "steps per octave: 1 to 48"}}) {
        response_request q;
        q.clock_hz = r.clock;
        q.from_hz = r.from;
        q.to_hz = r.to;
        q.per_octave = r.per_octave;
        response_schedule s;
        std::string why;
        EXPECT_FALSE(plan_response(q, s, why)) << r.said;
        EXPECT_NE(why.find(r.said), std::string::npos) << why;
    }
}

// The simulated DAC's own recording is flat, and the same recording through the filter
// gives the filter's response from 20 Hz to 0.45 of the clock, its corner and its level
// at half the clock.
TEST(Response, TheDacAndTheFilterAsTheirDifferenceEquation) {
    temp_dir dir;
    const response_schedule s = planned(32768);
    const waveform dac = played(s, dir);
    const response_result flat = analyse_response(s, dac);
    ASSERT_TRUE(flat.ok) << flat.error;
    EXPECT_NEAR(flat.marker_at_s, LEAD_S, 1e-3);
    EXPECT_NEAR(flat.clock_ratio_ppm, 0, 0.1);
    ASSERT_EQ(flat.points.size(), s.steps.size());
    for (const response_point &p : flat.points) {
        ASSERT_TRUE(p.measured) << p.frequency_hz << " Hz: " << p.why;
        EXPECT_NEAR(p.gain_db, 0, 0.02) << p.frequency_hz << " Hz";
        EXPECT_NEAR(p.hold_db, hold_db(p.frequency_hz, 32768) - hold_db(1000, 32768), 1e-9);
    }
    EXPECT_FALSE(flat.corner_hz);
    EXPECT_NE(flat.corner_why.find("stays within 3 dB"), std::string::npos) << flat.corner_why;
    ASSERT_TRUE(flat.half_clock_db);
    EXPECT_NEAR(*flat.half_clock_db, 0, 0.05);

    const biquad h(32768);
    const response_result r = analyse_response(s, filtered(dac, h));
    ASSERT_TRUE(r.ok) << r.error;
    const double at_marker = h.db(1000, 32768);
    double worst = 0;
    for (const response_point &p : r.points) {
        if (p.frequency_hz > 0.45 * 32768) continue;
        ASSERT_TRUE(p.measured) << p.frequency_hz << " Hz: " << p.why;
        worst = std::max(worst, fabs(p.gain_db - (h.db(p.frequency_hz, 32768) - at_marker)));
    }
    EXPECT_LT(worst, 0.5);
    EXPECT_LT(worst, 0.05) << "not the 0.5 dB asked, but far worse than the fit gives";
    // The filter's own -3 dB, to within the interpolation between steps a sixth of an octave apart.
    const double corner = corner_of([&](double f) { return h.db(f, 32768); }, 1000, 16000);
    ASSERT_TRUE(r.corner_hz);
    EXPECT_NEAR(*r.corner_hz / corner, 1, 0.01) << *r.corner_hz << " Hz, not " << corner;
    // This filter's zero at half the clock is the bilinear transform's, no analogue one's: the
    // level there is only said to come from the steps below it, by the line through the top two.
    ASSERT_TRUE(r.half_clock_db) << r.half_clock_how;
    EXPECT_LT(*r.half_clock_db, r.points.back().gain_db);
    EXPECT_EQ(r.half_clock_how, "extrapolated from the steps at 14308.0 Hz and 16056.0 Hz");

    // The picture: every step measured, the hold's droop, the corner at -3 dB and the level
    // at half the clock marked; no phase without a reference. gnuplot draws it.
    const picture pic = draw_response(s, r, RESPONSE_WIDTH, RESPONSE_HEIGHT);
    ASSERT_TRUE(pic.find("gain") && pic.find("hold") && pic.find("corner") && pic.find("half_clock"));
    EXPECT_EQ(pic.find("gain")->points.size(), s.steps.size());
    EXPECT_EQ(pic.find("corner")->points.front(), std::make_pair(*r.corner_hz, -3.0));
    EXPECT_EQ(pic.find("half_clock")->points.front(), std::make_pair(16384.0, *r.half_clock_db));
    EXPECT_FALSE(pic.find("phase"));
    EXPECT_NE(pic.commands.find("set logscale x"), std::string::npos);
    std::string error;
    ASSERT_TRUE(render(pic, dir / "response.png", error)) << error;
    EXPECT_EQ(read_file(dir / "response.png").substr(0, 8), "\x89PNG\r\n\x1a\n");
}

// Any filter as its difference equation: y[n] = sum b[i] x[n-i] - sum a[i] y[n-i], a[0] = 1.
struct difference_equation {
    const char *name;
    std::vector<double> b, a;
    std::complex<double> at(double f, double fs) const {
        const std::complex<double> z = std::polar(1.0, -2 * M_PI * f / fs);
        std::complex<double> num = 0, den = 0, zi = 1;
        for (size_t i = 0; i < std::max(b.size(), a.size()); i++, zi *= z) {
            if (i < b.size()) num += b[i] * zi;
            if (i < a.size()) den += a[i] * zi;
        }
        return num / den;
    }
    double db(double f, double fs) const { return 20 * log10(std::abs(at(f, fs))); }
    // The DAC's codes through it, as a 16-bit recording.
    waveform applied(const waveform &dac) const {
        waveform out;
        out.kind = source::wav;
        out.rate_hz = dac.rate_hz;
        out.bits = 16;
        std::vector<double> x(b.size(), 0), y(a.size(), 0);
        for (int16_t code : dac.samples) {
            x.insert(x.begin(), (code - 128) * 256.0), x.pop_back();
            double v = 0;
            for (size_t i = 0; i < b.size(); i++) v += b[i] * x[i];
            for (size_t i = 1; i < a.size(); i++) v -= a[i] * y[i - 1];
            y.insert(y.begin(), v), y.pop_back();
            out.samples.push_back(static_cast<int16_t>(std::clamp(lround(v), -32768L, 32767L)));
        }
        out.total_samples = out.samples.size();
        return out;
    }
};

// The bilinear transform of a second-order analogue section 1 / (s^2 / w0^2 + s / (Q w0) + 1).
std::vector<std::vector<double>> bilinear_low_pass(double f0, double q, double fs) {
    const double k = 2 * fs, w0 = 2 * M_PI * f0, A = 1 / (w0 * w0), B = 1 / (q * w0);
    const double d0 = A * k * k + B * k + 1;
    return {{1 / d0, 2 / d0, 1 / d0}, {1, (2 - 2 * A * k * k) / d0, (A * k * k - B * k + 1) / d0}};
}

std::vector<double> convolved(const std::vector<double> &p, const std::vector<double> &q) {
    std::vector<double> r(p.size() + q.size() - 1, 0);
    for (size_t i = 0; i < p.size(); i++)
        for (size_t j = 0; j < q.size(); j++) r[i + j] += p[i] * q[j];
    return r;
}

// Other filters than the build guide's, each as its difference equation at the clock, heard
// by a card whose clock is a little off the DAC's: every step within 0.1 dB of the filter's
// own from 20 Hz to 0.45 of the clock, its corners where the filter has them, and the level
// at half the clock where the filter has one there (a bilinear low-pass has its zero there).
TEST(Response, OtherFiltersHeardByACardOfItsOwnClock) {
    temp_dir dir;
    const uint32_t clock = 32768;
    const response_schedule s = planned(clock);
    const waveform dac = played(s, dir);
    const double rc = exp(-2 * M_PI * 3000.0 / clock);  // a first-order RC at 3 kHz, step-invariant
    const double hp = exp(-2 * M_PI * 100.0 / clock);   // a first-order high-pass at 100 Hz
    const auto section1 = bilinear_low_pass(10200, 0.5412, clock),
               section2 = bilinear_low_pass(10200, 1.3066, clock);
    const double w0 = 2 * M_PI * 4000.0 / clock, alpha = sin(w0) / (2 * 2.0);  // a notch at 4 kHz, Q 2
    struct row {
        difference_equation h;
        bool zero_at_half_clock;
    };
    const row rows[] = {
        {{"a wire", {1}, {1}}, false},
        {{"first-order low-pass", {1 - rc}, {1, -rc}}, false},
        {{"first-order high-pass", {(1 + hp) / 2, -(1 + hp) / 2}, {1, -hp}}, false},
        {{"fourth-order Butterworth", convolved(section1[0], section2[0]),
          convolved(section1[1], section2[1])},
         true},
        {{"notch",
          {1 / (1 + alpha), -2 * cos(w0) / (1 + alpha), 1 / (1 + alpha)},
          {1, -2 * cos(w0) / (1 + alpha), (1 - alpha) / (1 + alpha)}},
         false},
    };
    for (const row &r : rows) {
        const difference_equation &h = r.h;
        for (const uint32_t card_rate : {32801u, 32750u}) {  // about +1000 and -550 ppm
            SCOPED_TRACE(std::string(h.name) + ", the card at " + std::to_string(card_rate) + " Hz");
            waveform heard = h.applied(dac);
            heard.rate_hz = card_rate;
            const response_result got = analyse_response(s, heard);
            ASSERT_TRUE(got.ok) << got.error;
            EXPECT_NEAR(got.clock_ratio_ppm, (double(card_rate) / clock - 1) * 1e6, 1);
            const auto db = [&](double f) { return h.db(f, clock) - h.db(1000, clock); };
            for (const response_point &p : got.points) {
                if (p.frequency_hz > 0.45 * clock) continue;
                ASSERT_TRUE(p.measured) << p.frequency_hz << " Hz: " << p.why;
                EXPECT_NEAR(p.gain_db, db(p.frequency_hz), 0.1) << p.frequency_hz << " Hz";
            }
            // The corners, where the filter first falls 3 dB from the marker outwards (a
            // notch's near edge); to within the interpolation between steps a sixth of an
            // octave apart.
            const std::optional<double> up = first_fall(db, 1000, 16056), down = first_fall(db, 1000, 20);
            ASSERT_EQ(bool(got.corner_hz), bool(up)) << got.corner_why;
            if (up) {
                EXPECT_NEAR(*got.corner_hz / *up, 1, 0.01);
            }
            ASSERT_EQ(bool(got.low_corner_hz), bool(down)) << got.low_corner_why;
            if (down) {
                EXPECT_NEAR(*got.low_corner_hz / *down, 1, 0.01);
            }
            if (r.zero_at_half_clock) {
                // Its top steps are lost in the noise: no level there is named, and why.
                EXPECT_FALSE(got.half_clock_db) << *got.half_clock_db;
                EXPECT_NE(got.half_clock_how.find("not measured: its tone does not stand above the noise"),
                          std::string::npos)
                    << got.half_clock_how;
            } else {
                ASSERT_TRUE(got.half_clock_db) << got.half_clock_how;
                EXPECT_NEAR(*got.half_clock_db, db(clock / 2.0), 0.1);
            }
        }
    }
}

// A card of its own clock, 0.8 % off the DAC's (a generator's clock set by hand), at
// another rate, whose recording starts
// before the player and has noise in it: each step is still found and measured; below the
// marker, a high-pass's corner.
TEST(Response, TheCardsClockIsNotTheDacs) {
    const response_schedule s = planned(32768, 20, 12000, 4);
    heard card;
    card.ppm = 8000;
    card.noise = 1e-4;  // -80 dBFS
    // First order high-pass at 100 Hz, first-order low-pass at 5 kHz.
    card.response = [](double f) {
        const std::complex<double> jf(0, f);
        return (jf / 100.0) / (1.0 + jf / 100.0) / (1.0 + jf / 5000.0);
    };
    const response_result r = analyse_response(s, card.make(s));
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_NEAR(r.clock_ratio_ppm, 8000, 1);
    EXPECT_NEAR(r.marker_at_s, card.lead + s.lead_edges / (32768.0 * 1.008), 2e-3);
    const double at_marker = 20 * log10(std::abs(card.response(1000)));
    for (const response_point &p : r.points) {
        ASSERT_TRUE(p.measured) << p.frequency_hz << " Hz: " << p.why;
        EXPECT_NEAR(p.gain_db, 20 * log10(std::abs(card.response(p.frequency_hz))) - at_marker, 0.02)
            << p.frequency_hz << " Hz";
        EXPECT_FALSE(p.phase_deg);
    }
    // The corners of the whole, from the marker's level, to within the interpolation between
    // steps a quarter octave apart.
    const auto db = [&](double f) { return 20 * log10(std::abs(card.response(f))); };
    ASSERT_TRUE(r.corner_hz && r.low_corner_hz);
    EXPECT_NEAR(*r.corner_hz / corner_of(db, 1000, 12000), 1, 0.02);
    EXPECT_NEAR(*r.low_corner_hz / corner_of(db, 1000, 20), 1, 0.02);
    EXPECT_FALSE(r.half_clock_db);
    EXPECT_NE(r.half_clock_how.find("too far below half the clock"), std::string::npos) << r.half_clock_how;
}

// With the card's other channel fed from the DAC itself, the gains are against it, and
// each step has its phase.
TEST(Response, AgainstAReferenceChannelWithPhase) {
    const response_schedule s = planned(32768, 50, 10000, 3);
    heard card;
    card.ppm = -80;
    card.noise = 3e-5;
    const double delay = 20e-6;
    card.response = [delay](double f) {
        const std::complex<double> jf(0, f);
        return 0.5 * std::polar(1.0, -2 * M_PI * f * delay) / (1.0 + jf / 3000.0);
    };
    const waveform measured = card.make(s), reference = card.make(s, false);
    const response_result r = analyse_response(s, measured, &reference);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_TRUE(r.with_reference);
    for (const response_point &p : r.points) {
        ASSERT_TRUE(p.measured && p.phase_deg) << p.frequency_hz << " Hz: " << p.why;
        const std::complex<double> g = card.response(p.frequency_hz);
        EXPECT_NEAR(p.gain_db, 20 * log10(std::abs(g)), 0.02) << p.frequency_hz << " Hz";
        EXPECT_NEAR(*p.phase_deg, std::arg(g) * 180 / M_PI, 0.2) << p.frequency_hz << " Hz";
    }
    // -3 dB from the gain at the marker, not from 0 dB: 3317 Hz, to within the interpolation
    // between steps a third of an octave apart.
    ASSERT_TRUE(r.corner_hz);
    EXPECT_NEAR(*r.corner_hz /
                    corner_of([&](double f) { return 20 * log10(std::abs(card.response(f))); }, 1000, 10000),
                1, 0.02);
}

// A recording without the marker, or that ends early: the reason, or the steps it missed.
TEST(Response, NoMarkerOrARecordingCutShort) {
    const response_schedule s = planned(32768, 20, 10000, 2);
    heard card;
    card.amplitude = 0;
    card.noise = 1e-3;
    response_result r = analyse_response(s, card.make(s));
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.error.find("no marker in the recording: its tone at 1000.0 Hz"), std::string::npos)
        << r.error;

    card.amplitude = 0.5;
    card.noise = 0;
    waveform w = card.make(s);
    w.samples.resize(w.samples.size() / 2);
    r = analyse_response(s, w);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_TRUE(r.points.front().measured);
    EXPECT_FALSE(r.points.back().measured);
    EXPECT_EQ(r.points.back().why, "the recording ends before this step");

    w.samples.resize(1000);
    r = analyse_response(s, w);
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.error.find("shorter than the marker"), std::string::npos) << r.error;

    // DC, however far from mid-scale, holds no marker (what a fit finds there is the
    // arithmetic's dust), at a rate where the marker's cycles are whole and where they are not.
    for (int16_t dc : {int16_t(32767), int16_t(-32768), int16_t(5)}) {
        waveform flat = card.make(s);
        std::fill(flat.samples.begin(), flat.samples.end(), dc);
        r = analyse_response(s, flat);
        EXPECT_FALSE(r.ok) << dc;
        EXPECT_NE(r.error.find("no marker in the recording"), std::string::npos) << r.error;
        flat.rate_hz = 32768;
        r = analyse_response(s, flat);
        EXPECT_FALSE(r.ok) << dc;
        EXPECT_NE(r.error.find("no marker in the recording"), std::string::npos) << r.error;
    }
}

// ---- dds response, as a user runs it

std::string raw_of(const std::vector<int16_t> &s) {
    return std::string(reinterpret_cast<const char *>(s.data()), s.size() * 2);
}

// A folder with ALSA devices of its own: "heard" reads heard.raw (mono), "both" reads
// both.raw as two channels.
struct bench : temp_dir {
    bench() {
        write_file(*this / "asound.conf",
                   "pcm.heard { type file slave.pcm null file \"/dev/null\" infile \"" + *this / "heard.raw" +
                       "\" format raw }\n"
                       "pcm.bothfile { type file slave.pcm null file \"/dev/null\" infile \"" +
                       *this / "both.raw" +
                       "\" format raw }\n"
                       "pcm.both { type plug slave { pcm \"bothfile\" channels 2 } }\n"
                       "pcm.out { type file slave.pcm null file \"/dev/null\" format raw }\n");
    }
    run_result dds(std::vector<std::string> args) const {
        run_options o;
        o.env = {"ALSA_CONFIG_PATH=/usr/share/alsa/alsa.conf:" + *this / "asound.conf"};
        return run(host_program("dds"), args, path, o);
    }
};

double number_at(const std::string &json, const std::string &key, size_t from = 0) {
    const size_t at = json.find("\"" + key + "\": ", from);
    EXPECT_NE(at, std::string::npos) << key;
    return at == std::string::npos ? NAN : std::stod(json.substr(at + key.size() + 4));
}

// Each step's frequency and gain in dds response's JSON, in order.
std::vector<std::pair<double, double>> gains_in(const std::string &json) {
    std::vector<std::pair<double, double>> g;
    for (size_t at = json.find("{\"frequency_hz\": "); at != std::string::npos;
         at = json.find("{\"frequency_hz\": ", at + 1)) {
        const double f = number_at(json, "frequency_hz", at);
        const size_t gain = json.find("\"gain_db\": ", at);
        g.emplace_back(f, json.compare(gain + 11, 4, "null") ? std::stod(json.substr(gain + 11)) : NAN);
    }
    return g;
}

// The simulated DAC's recording, through the second-order filter as its difference
// equation, fed to the card's input (ALSA's file plugin reads it) while dds response plays:
// the response it gives is the filter's own within 0.5 dB from 20 Hz to 0.45 of the clock.
// The same recording given as a file (--input) gives the same; and with the unfiltered DAC
// on the card's second channel as the reference, the gains are the filter's own, with its phase.
TEST(ResponseCommand, TheFilterHeardThroughTheCard) {
    bench b;
    const run_result tried = b.dds({"response", "--record", "dac.wav", "--json", "-o", "flat.png"});
    ASSERT_EQ(tried.status, 0) << tried.err;
    for (const auto &[f, g] : gains_in(tried.out)) EXPECT_NEAR(g, 0, 0.02) << f << " Hz";
    EXPECT_EQ(read_file(b / "flat.png").substr(0, 4), "\x89PNG");

    read_result dac = read_input(b / "dac.wav", size_t{1} << 26);
    ASSERT_TRUE(dac.ok) << dac.error;
    const biquad h(32768);
    waveform heard = filtered(dac.sig, h);
    // The card starts a little before the player, and goes on after it.
    std::vector<int16_t> s(9830, 0);
    s.insert(s.end(), heard.samples.begin(), heard.samples.end());
    s.resize(s.size() + 32768 * 6, 0);
    write_file(b / "heard.raw", raw_of(s));
    const run_result r = b.dds({"response", "--capture", "heard", "--rate", "32768", "--json"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NEAR(number_at(r.out, "marker_at_s"), 0.3 + 0.5, 1e-3);
    const double at_marker = h.db(1000, 32768);
    const std::vector<std::pair<double, double>> gains = gains_in(r.out);
    ASSERT_EQ(gains.size(), gains_in(tried.out).size());
    for (const auto &[f, g] : gains)
        if (f <= 0.45 * 32768) {
            EXPECT_NEAR(g, h.db(f, 32768) - at_marker, 0.5) << f << " Hz";
        }
    EXPECT_NEAR(number_at(r.out, "corner_hz"),
                corner_of([&](double f) { return h.db(f, 32768); }, 1000, 16000), 100);
    EXPECT_EQ(read_file(b / "response.png").substr(0, 4), "\x89PNG");

    // The same played on the sound card's output (a device that takes it at once) while the
    // card records: the same recording, the same response.
    const run_result on_card =
        b.dds({"response", "--audio", "out", "--capture", "heard", "--rate", "32768", "--json"});
    ASSERT_EQ(on_card.status, 0) << on_card.err;
    EXPECT_EQ(gains_in(on_card.out), gains);

    // The same, recorded before.
    uint8_t hd[wav::HEADER_BYTES];
    wav::header_pcm(hd, 32768, 1, 16, static_cast<uint32_t>(s.size() * 2));
    write_file(b / "heard.wav", std::string(reinterpret_cast<char *>(hd), sizeof hd) + raw_of(s));
    const run_result again = b.dds({"response", "--input", "heard.wav", "--json"});
    ASSERT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(gains_in(again.out), gains);

    // Against the DAC on the second channel: the filter's gain and phase themselves.
    std::vector<int16_t> both;
    for (size_t i = 0; i < s.size(); i++) {
        const size_t j = i < 9830 ? SIZE_MAX : i - 9830;
        both.push_back(s[i]);
        both.push_back(j < dac.sig.samples.size() ? static_cast<int16_t>((dac.sig.samples[j] - 128) * 256)
                                                  : 0);
    }
    write_file(b / "both.raw", raw_of(both));
    const run_result ref =
        b.dds({"response", "--capture", "both", "--rate", "32768", "--reference", "2", "--json"});
    ASSERT_EQ(ref.status, 0) << ref.err;
    for (size_t at = ref.out.find("{\"frequency_hz\": "); at != std::string::npos;
         at = ref.out.find("{\"frequency_hz\": ", at + 1)) {
        const double f = number_at(ref.out, "frequency_hz", at);
        if (f > 0.45 * 32768) continue;
        EXPECT_NEAR(number_at(ref.out, "gain_db", at), h.db(f, 32768), 0.05) << f << " Hz";
        EXPECT_NEAR(number_at(ref.out, "phase_deg", at), std::arg(h.at(f, 32768)) * 180 / M_PI, 0.5)
            << f << " Hz";
    }
}

// The steps written for another machine to play (TABSWP1 SINE STEPS, on DOS say), played
// so, recorded, and measured later: the same steps, a flat response.
TEST(ResponseCommand, StepsWrittenPlayedElsewhereAndMeasuredLater) {
    bench b;
    const run_result w =
        b.dds({"response", "--clock", "44100", "--per-octave", "3", "--write-steps", "STEPS.TXT"});
    ASSERT_EQ(w.status, 0) << w.err;
    EXPECT_NE(w.err.find("STEPS.TXT: 32 steps"), std::string::npos) << w.err;
    EXPECT_EQ(w.out, "");
    ASSERT_EQ(run(host_program("TABMAKE"), {"SINE", "sin(x)"}, b.path).status, 0);
    response_request q;
    q.clock_hz = 44100;
    q.per_octave = 3;
    response_schedule s;
    std::string why;
    ASSERT_TRUE(plan_response(q, s, why));
    EXPECT_EQ(read_file(b / "STEPS.TXT"), s.steps_file());
    run_options o;
    o.env = {"DDS_CLOCK_HZ=44100", "DDS_KEY=ctrl", "DDS_KEY_AFTER=" + std::to_string(s.total_edges() + 20000),
             "DDS_RECORD=" + b / "elsewhere.wav"};
    ASSERT_EQ(run(host_program("TABSWP1"), {"SINE", "STEPS", "STEPS.TXT"}, b.path, o).status, 0);
    const run_result m =
        b.dds({"response", "--clock", "44100", "--per-octave", "3", "--input", "elsewhere.wav"});
    ASSERT_EQ(m.status, 0) << m.err;
    EXPECT_NE(m.out.find("32 steps from 20.2 Hz to 21608.6 Hz at a 44100 Hz clock"), std::string::npos)
        << m.out;
    EXPECT_NE(m.out.find("corner (-3 dB): none"), std::string::npos) << m.out;
    EXPECT_NE(m.out.find("picture: response.png"), std::string::npos) << m.out;
}

// What cannot be done is said, with the status: a bad line (nothing runs), a card that
// refuses (nothing plays), a recording with no marker, a file that is no recording.
TEST(ResponseCommand, WhatCannotBeDoneIsSaid) {
    bench b;
    // A card that hears nothing: digital silence.
    write_file(b / "heard.raw", std::string(32768 * 2 * 25, '\0'));
    write_file(b / "TABLE", std::string(32768, '\x80'));
    // The marker's tone alone, a second of it: the steps after it are not in the recording.
    std::vector<int16_t> tone(32768);
    for (size_t i = 0; i < tone.size(); i++)
        tone[i] = static_cast<int16_t>(16000 * sin(2 * M_PI * 1000 * i / 32768.0));
    uint8_t hd[wav::HEADER_BYTES];
    wav::header_pcm(hd, 32768, 1, 16, static_cast<uint32_t>(tone.size() * 2));
    write_file(b / "marker.wav", std::string(reinterpret_cast<char *>(hd), sizeof hd) + raw_of(tone));
    struct row {
        std::vector<std::string> args;
        int status;
        const char *said;
    };
    const row rows[] = {
        {{"--port", "/dev/parport0"}, 2, "--port and --audio play on real hardware: give --capture DEVICE"},
        {{"--reference", "2"}, 2, "--reference, --rate and --channel go with --capture"},
        {{"--capture", "heard", "--reference", "1"}, 2, "the reference is another channel than --channel"},
        {{"--input", "x.wav", "--capture", "heard"}, 2, "--input measures a recording made before"},
        {{"--from", "0.1Hz"}, 2, "below increment 1"},
        {{"--to", "17kHz"}, 2, "above half the clock"},
        {{"--to", "0"}, 2, "--to 0: the steps go up"},
        {{"--from", "4294967296"}, 2, "the lowest step, 4294967296.0 Hz, is above half the clock"},
        {{"--per-octave", "0"}, 2, "--per-octave 0: a whole number from 1 to 48"},
        {{"--seconds", "3"}, 2, "--seconds"},
        {{"--capture", "nosuch", "--record", "never.wav"}, 78, "dds: nosuch: cannot open the capture device"},
        {{"--capture", "heard", "--rate", "32768"}, 1, "no marker in the recording: its tone at 1000.0 Hz"},
        // A clock faster than the simulated PC's loop follows: its edges lost, not a cable.
        {{"--clock", "1MHz", "--per-octave", "1", "--to", "2kHz"}, 1, "the simulated PC's sweep loop lost"},
        {{"--clock", "10MHz", "--from", "400", "--per-octave", "1", "--to", "2kHz", "--record", "fast.wav"},
         1,
         "it cannot follow a 10000000 Hz clock"},
        {{"--clock", "10MHz", "--from", "400"}, 2, "more than the 33554432 samples"},
        {{"--input", "TABLE", "-o", "TABLE"},
         2,
         "-o TABLE would overwrite TABLE, a file the program is given"},
        {{"--record", "same.png", "-o", "same.png"}, 2, "--record same.png and -o same.png are one file"},
        {{"--input", "TABLE"}, 1, "TABLE: a table, not a recording"},
        {{"--input", "marker.wav"},
         1,
         "marker.wav: not one step was measured (the first: the recording ends"},
        {{"--input", "missing.wav"}, 1, "missing.wav"},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.args[0] + " " + r.args[1]);
        std::vector<std::string> args = {"response"};
        args.insert(args.end(), r.args.begin(), r.args.end());
        const run_result res = b.dds(args);
        EXPECT_EQ(res.status, r.status) << res.err;
        EXPECT_NE(res.err.find(r.said), std::string::npos) << res.err;
        EXPECT_EQ(res.out, "");
        // Only a card hears through a cable.
        if (std::find(r.args.begin(), r.args.end(), "--capture") == r.args.end()) {
            EXPECT_EQ(res.err.find("cable"), std::string::npos) << res.err;
        }
    }
    struct stat st;
    EXPECT_NE(stat((b / "never.wav").c_str(), &st), 0) << "the player ran though the card refused";
    EXPECT_NE(stat((b / "response.png").c_str(), &st), 0);
}

}  // namespace
