// The frequency response by stepped tones: the schedule the sweep player plays, and the
// analysis of a recording of it, against signals whose response is known: the simulated
// DAC's own recording, that recording through the second-order filter as its difference
// equation, and tones made at a card's rate with a clock of their own, a delay, noise and
// a reference channel.
#include "analysis/response.h"

#include <gtest/gtest.h>
#include <math.h>

#include <complex>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "analysis/input.h"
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
}

}  // namespace
