#include "dds/report.h"

#include <stdio.h>

#include "common/json.h"

namespace dds {

std::string announcement(const plan &p) {
    std::string s = "increment " + std::to_string(p.increment) + ": " + format_hz(p.actual_hz) + " Hz";
    if (!p.asked.is_increment) {
        char ppm[32];
        snprintf(ppm, sizeof ppm, "%+.0f ppm", p.error_ppm);
        s += p.exact ? " exactly" : std::string(", ") + (std::string(ppm) == "+0 ppm" ? "0 ppm" : ppm);
    }
    s += ", at a " + std::to_string(p.clock_hz) + " Hz clock";
    if (p.aliases) s += " (above half the clock: heard at " + format_hz(p.output_hz) + " Hz)";
    return s;
}

std::string increment_text(const plan &p) {
    std::string s = announcement(p);
    return s.substr(0, s.find(", at a "));
}

std::string sweep_announcement(const plan &from, const plan &to, bool logarithmic, uint64_t edges,
                               const std::string &repeat) {
    const char *how = repeat == "saw"   ? "repeated (saw)"
                      : repeat == "tri" ? "up and down (triangle)"
                                        : "once";
    return std::string(logarithmic ? "a logarithmic" : "a linear") + " sweep from " + increment_text(from) +
           " to " + increment_text(to) + ", over " + std::to_string(edges) + " edges (" +
           format_seconds(double(edges) / from.clock_hz) + "), " + how + ", at a " +
           std::to_string(from.clock_hz) + " Hz clock";
}

std::string plan_text(const plan &p, const prediction *pr, const std::string &table) {
    char buf[512];
    std::string s = p.asked.text + " at a " + std::to_string(p.clock_hz) + " Hz clock:\n";
    if (!p.playable) {
        s += "  not playable: " + p.why_not + "\n";
    } else {
        s += "  increment    " + std::to_string(p.increment) + ": " + format_hz(p.actual_hz) + " Hz";
        if (p.asked.is_increment || p.exact) {
            s += p.asked.is_increment ? "\n" : ", exact\n";
        } else {
            snprintf(buf, sizeof buf, ", error %+.3f Hz (%+.1f ppm)\n", p.error_hz, p.error_ppm);
            s += buf;
        }
        if (p.aliases)
            s += "  heard at     " + format_hz(p.output_hz) + " Hz: above half the clock, it folds back\n";
    }
    snprintf(buf, sizeof buf, "  resolution   %.6g Hz (clock / 32768)\n", p.resolution_hz);
    s += buf;
    s += "  highest      " + format_hz(p.highest_hz) + " Hz (increment 16768; above " +
         format_hz(p.clock_hz / 2.0) + " Hz, half the clock, a tone folds back)\n";
    if (!p.asked.is_increment && p.asked.num) {
        s += "  exact at     ";
        if (p.exact_clocks.empty()) s += "no whole-hertz clock up to 10 MHz";
        for (size_t i = 0; i < p.exact_clocks.size(); i++)
            s += (i ? ", " : "") + std::to_string(p.exact_clocks[i].clock_hz) + " Hz (increment " +
                 std::to_string(p.exact_clocks[i].increment) + ")";
        s += "\n";
    }
    if (pr) s += prediction_text(*pr, table);
    return s;
}

std::string prediction_text(const prediction &pr, const std::string &table) {
    char buf[256];
    std::string s = "  " + table + " played there repeats every " + std::to_string(pr.period) + " samples";
    if (!pr.tone()) return s + ": one level all along, no tone\n";
    s += "\n";
    s += "  its harmonics land at\n";
    for (const landing &l : pr.harmonics) {
        snprintf(buf, sizeof buf, "    %2d  %12s Hz  ", l.harmonic, format_hz(l.frequency_hz).c_str());
        s += buf;
        if (l.on_dc) {
            s += "falls on DC\n";
            continue;
        }
        snprintf(buf, sizeof buf, "%8.2f dBFS", l.level_dbfs);
        s += buf;
        s += l.same_as ? " (with harmonic " + std::to_string(l.same_as) + ")\n" : "\n";
    }
    s += "  strongest components\n";
    for (const component &c : pr.strongest) {
        snprintf(buf, sizeof buf, "      %12s Hz  %8.2f dBFS\n", format_hz(c.frequency_hz).c_str(),
                 c.level_dbfs);
        s += buf;
    }
    return s;
}

std::string plan_json(const plan &p, const prediction *pr) {
    json::object o;
    o.text("frequency", p.asked.text);
    o.number("clock_hz", p.clock_hz);
    o.boolean("playable", p.playable);
    if (!p.playable) o.text("why_not", p.why_not);
    o.number("increment", double(p.increment));
    o.number("frequency_hz", p.actual_hz);
    o.number("error_hz", p.error_hz);
    o.number("error_ppm", p.error_ppm);
    o.boolean("exact", p.exact);
    o.number("resolution_hz", p.resolution_hz);
    o.number("highest_hz", p.highest_hz);
    o.boolean("aliases", p.aliases);
    o.number("output_hz", p.output_hz);
    std::vector<std::string> clocks;
    for (const exact_clock &e : p.exact_clocks) {
        json::object c;
        c.number("clock_hz", e.clock_hz);
        c.number("increment", e.increment);
        clocks.push_back(c.str());
    }
    o.raw("exact_clocks", json::array(clocks));
    if (pr && pr->ok) {
        json::object q;
        q.number("period", double(pr->period));
        q.boolean("tone", pr->tone());
        std::vector<std::string> hs, cs;
        for (const landing &l : pr->harmonics) {
            json::object h;
            h.number("harmonic", l.harmonic);
            h.number("frequency_hz", l.frequency_hz);
            if (l.on_dc) {
                h.raw("level_dbfs", "null");
                h.text("why", "falls on DC");
            } else {
                h.number("level_dbfs", l.level_dbfs);
            }
            if (l.same_as) h.number("same_as", l.same_as);
            hs.push_back(h.str());
        }
        for (const component &c : pr->strongest) {
            json::object x;
            x.number("frequency_hz", c.frequency_hz);
            x.number("level_dbfs", c.level_dbfs);
            cs.push_back(x.str());
        }
        q.raw("harmonics", json::array(hs));
        q.raw("strongest", json::array(cs));
        o.raw("prediction", q.str());
    }
    return o.str() + "\n";
}

}  // namespace dds
