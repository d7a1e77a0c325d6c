#include "analysis/report.h"

#include <math.h>
#include <stdio.h>

#include <utility>

#include "common/format.h"
#include "common/json.h"
#include "common/shown.h"

namespace analysis {

namespace {

std::string ordinal(int h) {
    const char *suffix = h == 2 ? "nd" : h == 3 ? "rd" : "th";
    return std::to_string(h) + suffix;
}

// A figure as text: the number in fmt, or the word that stands for it.
std::string shown(const figure &x, const char *fmt) { return x.value ? format(fmt, *x.value) : x.word; }

std::string increment_line(const increment_info &inc, double rate_hz) {
    std::string s = format("%u: %.3f Hz", inc.increment, inc.ideal_hz);
    if (inc.aliases)
        s += format(", above half the clock rate (%.3f Hz): it comes out at %.3f Hz", rate_hz / 2,
                    inc.output_hz);
    return s;
}

std::string span(const figures &f) {
    return f.samples_used < f.samples ? format("the first %zu of %zu samples", f.samples_used, f.samples)
                                      : format("%zu samples", f.samples);
}

}  // namespace

std::string describe_input(const waveform &sig) {
    if (sig.kind == source::table)
        return "a table: one cycle of 32768 samples, measured as played at increment 1 with a 32768 Hz clock";
    return format("a WAV recording: %s, mono, %u Hz, %zu samples",
                  sig.bits == 8 ? "8-bit unsigned" : "16-bit", sig.rate_hz,
                  std::max(sig.total_samples, sig.samples.size()));
}

std::string describe_record(const figures &f) {
    const std::string of = span(f);
    if (f.what == content::dc) return of + ": nothing but DC";
    if (f.what == content::noise) return of + ": noise, no component stands above it";
    if (!f.not_measured.empty()) return of + ": " + f.not_measured;
    const char *plain = ": plain DFT, no window";
    if (f.how == method::dft) {
        if (f.period == f.samples_used && f.periods == 1) return of + ", one whole period" + plain;
        if (f.period)
            return format("%s, %zu whole periods of %zu samples%s", of.c_str(), f.periods, f.period, plain);
        return format("%s, %.0f whole cycle%s of the fundamental%s", of.c_str(), f.cycles,
                      f.cycles == 1 ? "" : "s", plain);
    }
    return format(
        "%s, %.3f cycles of the fundamental, not whole: sine fit; 7-term Blackman-Harris "
        "window for the spectrum",
        of.c_str(), f.cycles);
}

std::string text_report(const waveform &sig, const figures &f) {
    std::string s = printable::shown(sig.name) + ": " + describe_input(sig) + "\n";
    s += "record       " + describe_record(f) + "\n";
    if (f.increment) {
        s += "increment    " + increment_line(*f.increment, f.sample_rate_hz);
        if (f.increment_harmonic > 1) s += format("; the fundamental is %d times that", f.increment_harmonic);
        s += "\n";
    }
    s += format("DC           %.3f (mean code; mid-scale is %g)\n", f.dc, sig.mid_scale());
    s += format("RMS          %.3f codes about the mean (%s)\n", f.rms,
                f.rms > 0 ? format("%.2f dBFS", f.rms_dbfs).c_str() : "none");
    if (f.what == content::dc) return s + "no tone: the record holds nothing but DC\n";
    if (f.what == content::noise) return s + "no tone: no component stands above the record's noise\n";
    if (!f.not_measured.empty()) return s + "no figures: " + f.not_measured + "\n";
    s += format("fundamental  %.3f Hz at %.2f dBFS\n", f.frequency_hz, f.level_dbfs);
    s += "SINAD        " + shown(f.sinad_db, "%.2f dB") + "\n";
    s += "SNR          " + shown(f.snr_db, "%.2f dB") + " (DC and harmonics 2 to 6 excluded)\n";
    s += "THD          " + shown(f.thd_db, "%.2f dB") + " (harmonics 2 to 6)\n";
    s += "SFDR         " + shown(f.sfdr_db, "%.2f dB");
    if (f.sfdr_db.value) s += format(" (largest spur at %.3f Hz)", f.sfdr_frequency_hz);
    s += "\n";
    s += "ENOB         " + shown(f.enob, "%.2f bits") + "\n";
    s += "harmonics\n";
    for (const harmonic &h : f.harmonics) {
        s += format("  %-4s  %12.3f Hz  ", ordinal(h.order).c_str(), h.frequency_hz);
        s += h.measured ? format("%8s", shown(h.dbc, "%.2f").c_str()) + (h.dbc.value ? " dBc\n" : "\n")
                        : "falls on " + h.falls_on + "\n";
    }
    return s;
}

namespace {

// The JSON report's members, and beside them why each that is null is null.
struct json_report_builder {
    json::object o, why_null;
    std::string no_figures;  // why the record gives no figures of a tone; empty when it does

    void absent(const char *name, const std::string &why) {
        o.null(name);
        why_null.text(name, why);
    }
    // A figure of the tone: null, with the reason, when the record gives none.
    void tone_number(const char *name, double v) {
        if (no_figures.empty())
            o.number(name, v);
        else
            absent(name, no_figures);
    }
    void tone_figure(const char *name, const figure &x) {
        if (!no_figures.empty())
            absent(name, no_figures);
        else if (x.value)
            o.number(name, *x.value);
        else
            absent(name, x.why);
    }
};

std::string why_no_figures(const figures &f) {
    if (!f.not_measured.empty()) return f.not_measured;
    if (f.what == content::noise) return "no component stands above the record's noise";
    if (f.what == content::dc) return "the record holds nothing but DC";
    return "";
}

void json_record(json::object &o, const waveform &sig, const figures &f) {
    o.text("input", sig.kind == source::table ? "table" : "wav");
    o.number("bits", sig.bits);
    o.number("sample_rate_hz", f.sample_rate_hz);
    o.number("samples", static_cast<double>(f.samples));
    o.number("samples_used", static_cast<double>(f.samples_used));
    o.text("method", f.how == method::dft ? "dft" : "sine fit");
    o.text("window", f.windowed ? "blackman-harris" : "none");
    o.number("rbw_hz", f.rbw_hz);
    o.number("period", static_cast<double>(f.period));
    o.number("periods", static_cast<double>(f.periods));
}

void json_increment(json::object &o, const figures &f) {
    if (!f.increment) return;
    o.number("increment", f.increment->increment);
    o.number("ideal_frequency_hz", f.increment->ideal_hz);
    o.boolean("aliases", f.increment->aliases);
    o.number("output_frequency_hz", f.increment->output_hz);
    o.number("increment_harmonic", f.increment_harmonic);
}

// The harmonics twice: their levels alone, and each as an object with why it has none.
void json_harmonics(json::object &o, const figures &f, const std::string &no_figures) {
    std::vector<std::string> levels, objects;
    for (const harmonic &x : f.harmonics) {
        std::string why = no_figures;
        if (why.empty()) why = !x.measured ? "falls on " + x.falls_on : x.dbc.why;
        const bool number = why.empty() && x.dbc.value;
        const std::string dbc = number ? json::number(*x.dbc.value) : "null";
        levels.push_back(dbc);
        json::object h;
        h.number("order", x.order);
        h.raw("frequency_hz", no_figures.empty() ? json::number(x.frequency_hz) : "null");
        h.raw("dbc", dbc);
        if (!number) h.text("why", why);
        objects.push_back(h.str());
    }
    o.raw("harmonics_dbc", json::array(levels));
    o.raw("harmonics", json::array(objects));
}

}  // namespace

std::string json_report(const waveform &sig, const figures &f) {
    json_report_builder b;
    json::object &o = b.o;
    b.no_figures = why_no_figures(f);
    json_record(o, sig, f);
    o.number("dc", f.dc);
    o.number("rms", f.rms);
    if (f.rms > 0)
        o.number("rms_dbfs", f.rms_dbfs);
    else
        b.absent("rms_dbfs", "the record is constant");
    json_increment(o, f);
    o.text("content", f.what == content::dc ? "dc" : f.what == content::noise ? "noise" : "tone");
    o.boolean("tone", f.tone());
    b.tone_number("cycles", f.cycles);
    b.tone_number("frequency_hz", f.frequency_hz);
    b.tone_number("level_dbfs", f.level_dbfs);
    b.tone_figure("sinad_db", f.sinad_db);
    b.tone_figure("snr_db", f.snr_db);
    b.tone_figure("thd_db", f.thd_db);
    b.tone_figure("sfdr_db", f.sfdr_db);
    if (b.no_figures.empty() && f.sfdr_db.value)
        o.number("sfdr_frequency_hz", f.sfdr_frequency_hz);
    else
        b.absent("sfdr_frequency_hz", b.no_figures.empty() ? f.sfdr_db.why : b.no_figures);
    b.tone_figure("enob", f.enob);
    json_harmonics(o, f, b.no_figures);
    std::vector<std::string> warnings;
    if (!f.increment_warning.empty()) warnings.push_back(json::quoted(f.increment_warning));
    o.raw("warnings", json::array(warnings));
    o.raw("why_null", b.why_null.str());
    return o.str() + "\n";
}

std::vector<std::string> figure_lines(const figures &f) {
    std::vector<std::string> lines;
    if (f.what == content::dc) {
        lines.push_back(format("no tone: nothing but DC (mean %.2f)", f.dc));
    } else if (f.what == content::noise) {
        lines.push_back(
            format("no tone: noise of RMS %.3f codes (%.2f dBFS) about a mean of %.2f; no component "
                   "stands above it",
                   f.rms, f.rms_dbfs, f.dc));
    } else if (!f.not_measured.empty()) {
        lines.push_back("no figures: " + f.not_measured);
    } else {
        lines.push_back(format("fundamental %.3f Hz at %.2f dBFS    DC %.2f    SINAD %s    SNR %s    ENOB %s",
                               f.frequency_hz, f.level_dbfs, f.dc, shown(f.sinad_db, "%.2f dB").c_str(),
                               shown(f.snr_db, "%.2f dB").c_str(), shown(f.enob, "%.2f bits").c_str()));
        std::string sfdr = shown(f.sfdr_db, "%.2f dB");
        if (f.sfdr_db.value) sfdr += format(", largest spur at %.3f Hz", f.sfdr_frequency_hz);
        lines.push_back("THD (2 to 6) " + shown(f.thd_db, "%.2f dB") + "    SFDR " + sfdr);
        std::string h = "harmonics (dBc):";
        for (const harmonic &x : f.harmonics)
            h += "  " + std::to_string(x.order) + ": " +
                 (x.measured ? shown(x.dbc, "%.1f") : std::string("-"));
        lines.push_back(h);
    }
    lines.push_back(describe_record(f));
    if (f.increment) lines.push_back("increment " + increment_line(*f.increment, f.sample_rate_hz));
    if (!f.increment_warning.empty()) lines.push_back("warning: " + f.increment_warning);
    return lines;
}

}  // namespace analysis
