#include "analysis/report.h"

#include <math.h>
#include <stdarg.h>
#include <stdio.h>

#include <utility>

namespace analysis {

namespace {

std::string format(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char *fmt, ...) {
    char buf[512];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    return buf;
}

std::string ordinal(int h) {
    const char *suffix = h == 2 ? "nd" : h == 3 ? "rd" : "th";
    return std::to_string(h) + suffix;
}

std::string json_number(double v) { return isfinite(v) ? format("%.10g", v) : "null"; }

std::string json_string(const std::string &text) {
    std::string s = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') {
            s += '\\';
            s += c;
        } else if (static_cast<unsigned char>(c) < 0x20) {
            s += format("\\u%04x", c);
        } else {
            s += c;
        }
    }
    return s + "\"";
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
        return format("%s, %.0f whole cycles of the fundamental%s", of.c_str(), f.cycles, plain);
    }
    return format(
        "%s, %.3f cycles of the fundamental, not whole: sine fit; 7-term Blackman-Harris "
        "window for the spectrum and the spur",
        of.c_str(), f.cycles);
}

std::string text_report(const waveform &sig, const figures &f) {
    std::string s = sig.name + ": " + describe_input(sig) + "\n";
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

std::string json_report(const waveform &sig, const figures &f) {
    std::string s = "{";
    std::vector<std::pair<std::string, std::string>> why_null;
    auto key = [&s](const char *name, const std::string &value) {
        if (s.size() > 1) s += ", ";
        s += format("\"%s\": ", name) + value;
    };
    auto num = [&](const char *name, double v) { key(name, json_number(v)); };
    auto absent = [&](const char *name, const std::string &why) {
        key(name, "null");
        why_null.emplace_back(name, why);
    };
    // A figure of the tone: null, with the reason, when the record gives none.
    std::string no_figures;
    if (f.what == content::dc) no_figures = "the record holds nothing but DC";
    if (f.what == content::noise) no_figures = "no component stands above the record's noise";
    if (!f.not_measured.empty()) no_figures = f.not_measured;
    auto tone_num = [&](const char *name, double v) {
        if (no_figures.empty())
            num(name, v);
        else
            absent(name, no_figures);
    };
    auto tone_figure = [&](const char *name, const figure &x) {
        if (!no_figures.empty())
            absent(name, no_figures);
        else if (x.value)
            num(name, *x.value);
        else
            absent(name, x.why);
    };
    key("input", sig.kind == source::table ? "\"table\"" : "\"wav\"");
    num("bits", sig.bits);
    num("sample_rate_hz", f.sample_rate_hz);
    num("samples", static_cast<double>(f.samples));
    num("samples_used", static_cast<double>(f.samples_used));
    key("method", f.how == method::dft ? "\"dft\"" : "\"sine fit\"");
    key("window", f.windowed ? "\"blackman-harris\"" : "\"none\"");
    num("rbw_hz", f.rbw_hz);
    num("period", static_cast<double>(f.period));
    num("periods", static_cast<double>(f.periods));
    num("dc", f.dc);
    num("rms", f.rms);
    if (f.rms > 0)
        num("rms_dbfs", f.rms_dbfs);
    else
        absent("rms_dbfs", "the record is constant");
    if (f.increment) {
        num("increment", f.increment->increment);
        num("ideal_frequency_hz", f.increment->ideal_hz);
        key("aliases", f.increment->aliases ? "true" : "false");
        num("output_frequency_hz", f.increment->output_hz);
        num("increment_harmonic", f.increment_harmonic);
    }
    key("content", f.what == content::dc ? "\"dc\"" : f.what == content::noise ? "\"noise\"" : "\"tone\"");
    key("tone", f.tone() ? "true" : "false");
    tone_num("cycles", f.cycles);
    tone_num("frequency_hz", f.frequency_hz);
    tone_num("level_dbfs", f.level_dbfs);
    tone_figure("sinad_db", f.sinad_db);
    tone_figure("snr_db", f.snr_db);
    tone_figure("thd_db", f.thd_db);
    tone_figure("sfdr_db", f.sfdr_db);
    if (no_figures.empty() && f.sfdr_db.value)
        num("sfdr_frequency_hz", f.sfdr_frequency_hz);
    else
        absent("sfdr_frequency_hz", no_figures.empty() ? f.sfdr_db.why : no_figures);
    tone_figure("enob", f.enob);
    std::string list = "[", objects = "[";
    for (const harmonic &x : f.harmonics) {
        if (list.size() > 1) list += ", ", objects += ", ";
        std::string why = no_figures;
        if (why.empty()) why = !x.measured ? "falls on " + x.falls_on : x.dbc.why;
        const bool number = why.empty() && x.dbc.value;
        list += number ? json_number(*x.dbc.value) : "null";
        objects += format("{\"order\": %d, \"frequency_hz\": %s, \"dbc\": %s", x.order,
                          no_figures.empty() ? json_number(x.frequency_hz).c_str() : "null",
                          number ? json_number(*x.dbc.value).c_str() : "null");
        if (!number) objects += ", \"why\": " + json_string(why);
        objects += "}";
    }
    key("harmonics_dbc", list + "]");
    key("harmonics", objects + "]");
    key("warnings", f.increment_warning.empty() ? "[]" : "[" + json_string(f.increment_warning) + "]");
    std::string why = "{";
    for (const auto &[name, reason] : why_null) {
        if (why.size() > 1) why += ", ";
        why += json_string(name) + ": " + json_string(reason);
    }
    key("why_null", why + "}");
    return s + "}\n";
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
