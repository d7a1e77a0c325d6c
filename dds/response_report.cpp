/*
 * Presents a measured frequency response, a schedule of tones and the result heard, as a table for
 * people or as one JSON object. Both functions only read what they are given. Values that could
 * not be measured are optionals with a reason string beside them: the text prints the reason in
 * place of the number, and the JSON writes null and keeps the reason, in the step itself or in the
 * closing why_null object.
 */
#include "dds/response_report.h"

#include <math.h>
#include <stdio.h>

#include <utility>
#include <vector>

#include "common/format.h"
#include "common/json.h"

namespace dds {

std::string response_text(const analysis::response_schedule &s, const analysis::response_result &r,
                          const std::string &heard) {
    // The schedule must hold at least one step, since front() and back() of an empty vector are
    // undefined.
    std::string t = format(
        "response by stepped tones: %zu steps from %.1f Hz to %.1f Hz at a %u Hz clock, heard "
        "at %.0f Hz (%s)\n",
        s.steps.size(), s.steps.front().frequency_hz, s.steps.back().frequency_hz, s.clock_hz, r.rate_hz,
        heard.c_str());
    // Adding 0.0 turns a negative zero into a positive one. The ratio is rounded first for that
    // reason: -0.3 ppm becomes -0, then prints as "+0 ppm" rather than "-0 ppm".
    t += format("marker: %.1f Hz from %.3f s, %.2f dBFS; the DAC's clock is %+.0f ppm against the card's\n",
                s.marker_hz(), r.marker_at_s, r.marker_level_dbfs + 0.0, round(r.clock_ratio_ppm) + 0.0);
    t += r.with_reference ? "0 dB: the reference channel's level; the phase is against it\n"
                          : format("0 dB: the level at the marker, %.1f Hz\n", s.marker_hz());
    // The phase column has a heading only with a reference channel, because the phase is measured
    // against it.
    t += r.with_reference ? "  frequency Hz    level dB   hold dB   phase deg\n"
                          : "  frequency Hz    level dB   hold dB\n";
    for (const analysis::response_point &p : r.points) {
        // An unmeasured step keeps its line, with the reason where its figures would stand.
        if (!p.measured) {
            t += format("%14.1f    %s\n", p.frequency_hz, p.why.c_str());
            continue;
        }
        t += format("%14.1f %11.2f %9.2f", p.frequency_hz, p.gain_db, p.hold_db);
        if (p.phase_deg) t += format(" %11.1f", *p.phase_deg);
        t += "\n";
    }
    t += r.corner_hz ? format("corner (-3 dB): %.1f Hz\n", *r.corner_hz)
                     : "corner (-3 dB): none: " + r.corner_why + "\n";
    t += r.low_corner_hz ? format("low corner (-3 dB): %.1f Hz\n", *r.low_corner_hz)
                         : "low corner (-3 dB): none: " + r.low_corner_why + "\n";
    // half_clock_how has two roles: how the level was obtained when there is one, and why there is
    // none otherwise.
    t += r.half_clock_db
             ? format("at half the clock, %.1f Hz: %.2f dB, %s\n", r.half_clock_hz, *r.half_clock_db,
                      r.half_clock_how.c_str())
             : format("at half the clock, %.1f Hz: none: %s\n", r.half_clock_hz, r.half_clock_how.c_str());
    for (const std::string &w : r.warnings) t += "warning: " + w + "\n";
    return t;
}

std::string response_json(const analysis::response_schedule &s, const analysis::response_result &r,
                          const std::string &heard, const std::string &picture) {
    json::object o;
    std::vector<std::pair<std::string, std::string>> why_null;
    // Writes the number, or a null whose reason is put aside under the same key for why_null, so
    // each null made here can be looked up by name.
    const auto maybe = [&](const char *key, const std::optional<double> &v, const std::string &why) {
        if (v) {
            o.number(key, *v);
        } else {
            o.null(key);
            why_null.emplace_back(key, why);
        }
    };
    o.text("method", "stepped tones");
    o.integer("clock_hz", s.clock_hz);
    o.number("sample_rate_hz", r.rate_hz);
    o.text("heard", heard);
    o.boolean("reference", r.with_reference);
    o.number("marker_hz", s.marker_hz());
    o.number("marker_at_s", r.marker_at_s);
    o.number("marker_level_dbfs", r.marker_level_dbfs);
    o.number("clock_ratio_ppm", r.clock_ratio_ppm);
    std::vector<std::string> steps;
    for (const analysis::response_point &p : r.points) {
        json::object q;
        q.number("frequency_hz", p.frequency_hz);
        q.integer("increment", p.increment);
        if (p.measured) {
            q.number("gain_db", p.gain_db);
            q.number("level_dbfs", p.level_dbfs);
        } else {
            // Both levels become null together, and the reason stays in the step, not in why_null,
            // where the keys are those of the outer object.
            q.null("gain_db");
            q.null("level_dbfs");
            q.text("why", p.why);
        }
        if (p.phase_deg)
            q.number("phase_deg", *p.phase_deg);
        else
            q.null("phase_deg");
        q.number("hold_db", p.hold_db);
        steps.push_back(q.str());
    }
    o.raw("steps", json::array_lines(steps));
    maybe("corner_hz", r.corner_hz, r.corner_why);
    maybe("low_corner_hz", r.low_corner_hz, r.low_corner_why);
    o.number("half_clock_hz", r.half_clock_hz);
    maybe("half_clock_db", r.half_clock_db, r.half_clock_how);
    // Written only beside a value; without one, the call above has already filed this text as the
    // reason for the null.
    if (r.half_clock_db) o.text("half_clock_how", r.half_clock_how);
    std::vector<std::string> warnings;
    // The array takes finished JSON values, as it does the step objects, so plain strings must be
    // quoted first.
    for (const std::string &w : r.warnings) warnings.push_back(json::quoted(w));
    o.raw("warnings", json::array(warnings));
    // An empty path means no picture, and this null gets no entry in why_null.
    if (picture.empty())
        o.null("picture");
    else
        o.text("picture", picture);
    json::object why;
    for (const auto &[key, reason] : why_null) why.text(key.c_str(), reason);
    // Written even if nothing was null, as an empty object, so scripts can rely on the key.
    o.raw("why_null", why.str());
    return o.str() + "\n";
}

}  // namespace dds
