/*
 * Renders a worked-out plan, with an optional table prediction and fine-increment truncation, as
 * lines for people and as JSON. plan_text and plan_json take the whole plan and append what the
 * prediction and truncation helpers return. A plan carries two sets of figures, the whole
 * increment's in its own fields and the fine one's in p.fine; p.use_fine says which player runs,
 * so whatever tells what is heard, or when it repeats, must choose by it. The functions only build
 * strings and share no state, so they can be called in any order.
 */
#include "dds/report.h"

#include <stdio.h>

#include "analysis/measure.h"
#include "common/fine_increment.h"
#include "common/json.h"
#include "common/shown.h"

namespace dds {

namespace {

// "+4.9 ppb", or "exactly".
std::string ppb_text(double ppb, bool exact) {
    // Exactness comes from the plan's flag, not from the printed digits: an error too small to
    // show reads "0.0 ppb", never "exactly".
    if (exact) return "exactly";
    char buf[48];
    snprintf(buf, sizeof buf, "%+.1f ppb", ppb);
    // An error that rounds to nothing loses its sign: -0.03 prints as "-0.0 ppb" and is returned
    // as "0.0 ppb".
    return std::string(buf) == "+0.0 ppb" || std::string(buf) == "-0.0 ppb" ? "0.0 ppb" : buf;
}

// Hertz to a microhertz: "1000.369995".
std::string micro_hz(double hz) {
    char buf[64];
    snprintf(buf, sizeof buf, "%.6f", hz);
    return buf;
}

// "2147483648 samples (65536 s)", "256 samples (7.812 ms)"
std::string repeat_text(uint64_t samples, uint32_t clock_hz) {
    // The count becomes a double before the division, or the fraction would be lost: 256 samples
    // at 32768 Hz are 0.0078125 s, where integers would give 0.
    return std::to_string(samples) + " samples (" + format_seconds(double(samples) / clock_hz) + ")";
}

}  // namespace

std::string announcement(const plan &p, const std::string &program) {
    std::string s = program + " at increment ";
    // The whole increment's error is left out when an increment was asked for, as there is then no
    // wanted frequency to compare with.
    if (p.use_fine)
        s += fine_text(p);
    else
        s += std::to_string(p.increment) + ": " + micro_hz(p.actual_hz) + " Hz" +
             (p.asked.is_increment ? "" : ", " + ppb_text(p.error_ppb, p.exact));
    s += ", at a " + std::to_string(p.clock_hz) + " Hz clock";
    // The fine test is the whole one's p.aliases worked out from F: more than half the table per
    // sample is above half the clock, and exactly half is not reported. At a 32768 Hz clock,
    // increment 16768 plays 16768 Hz and is heard at 32768 - 16768 = 16000 Hz.
    if (p.use_fine ? p.fine.f > fine::ONE * TABLE_SIZE / 2 : p.aliases)
        s +=
            " (above half the clock: heard at " + micro_hz(analysis::fold(p.plays_hz(), p.clock_hz)) + " Hz)";
    return s;
}

// The increment is already text, so its digits are not rounded here: F 48695774 is 743 x 65536 +
// 2526, which is 743.038543701171875.
std::string fine_text(const plan &p) {
    return p.fine.increment + " (F " + std::to_string(p.fine.f) + "): " + micro_hz(p.fine.actual_hz) +
           " Hz, " + ppb_text(p.fine.error_ppb, p.fine.exact);
}

// Reads the whole increment's figures even if p.use_fine is set, so a sweep's ends are described
// by the whole steps.
std::string increment_text(const plan &p) {
    std::string s = "increment " + std::to_string(p.increment) + ": " + format_hz(p.actual_hz) + " Hz";
    if (!p.asked.is_increment) {
        char ppm[32];
        snprintf(ppm, sizeof ppm, "%+.0f ppm", p.error_ppm);
        // As in ppb_text, the flag alone gives "exactly"; an inexact +0.3 ppm rounds to "+0 ppm"
        // and is shown as "0 ppm".
        s += p.exact ? " exactly" : std::string(", ") + (std::string(ppm) == "+0 ppm" ? "0 ppm" : ppm);
    }
    return s;
}

std::string sweep_announcement(const plan &from, const plan &to, bool logarithmic, uint64_t edges,
                               const std::string &repeat) {
    // A repeat other than "saw" or "tri" reads as "once"; no value is refused here.
    const char *how = repeat == "saw"   ? "repeated (saw)"
                      : repeat == "tri" ? "up and down (triangle)"
                                        : "once";
    // The length and the clock shown both come from the first plan, so the two ends must be
    // planned for the same clock. One edge is one sample: 327680 edges at 32768 Hz are 10 s.
    return std::string(logarithmic ? "a logarithmic" : "a linear") + " sweep from " + increment_text(from) +
           " to " + increment_text(to) + ", over " + std::to_string(edges) + " edges (" +
           format_seconds(double(edges) / from.clock_hz) + "), " + how + ", at a " +
           std::to_string(from.clock_hz) + " Hz clock";
}

std::string plan_text(const plan &p, const prediction *pr, const std::string &table, const truncation *cut) {
    char buf[512];
    std::string s = p.asked.text + " at a " + std::to_string(p.clock_hz) + " Hz clock:\n";
    // plays() is true if either player can play it, while p.playable speaks of the whole increment
    // only; that is why the branch below still has to handle an increment of "none".
    if (!p.plays()) {
        s += "  not playable: " + p.why_not + "\n";
    } else {
        s += "  increment    ";
        if (!p.playable) {
            s += "none: " + p.why_not + "\n";
        } else {
            s += std::to_string(p.increment) + ": " + format_hz(p.actual_hz) + " Hz";
            // Three endings: nothing after an asked increment, "exact" for a frequency met,
            // otherwise the error in hertz and ppm.
            if (p.asked.is_increment || p.exact) {
                s += p.asked.is_increment ? "\n" : ", exact\n";
            } else {
                snprintf(buf, sizeof buf, ", error %+.3f Hz (%+.1f ppm)\n", p.error_hz, p.error_ppm);
                s += buf;
            }
        }
        // Shown for an asked frequency even if the whole player is chosen, so that the two can be
        // compared.
        if (!p.asked.is_increment && p.fine.playable)
            s += "  fine         increment " + p.fine.increment + " (F " + std::to_string(p.fine.f) +
                 "): " + micro_hz(p.fine.actual_hz) + " Hz, " +
                 (p.fine.exact ? "exact" : "error " + ppb_text(p.fine.error_ppb, false)) + "\n";
        // The figure in brackets is the whole increment's error, given only if that increment was
        // playable and the fine player was still preferred.
        s += std::string("  plays with   ") + (p.use_fine ? "TABFINE" : "TABPLAY") + ": " + p.why_player +
             (p.use_fine && p.playable ? " (by " + ppb_text(p.error_ppb, false) + ")" : "") + "\n";
        if (p.use_fine ? p.fine.f > fine::ONE * TABLE_SIZE / 2 : p.aliases)
            s += "  heard at     " + micro_hz(analysis::fold(p.plays_hz(), p.clock_hz)) +
                 " Hz: above half the clock, it folds back\n";
        s += "  repeats      after " + repeat_text(p.use_fine ? p.fine.repeat : p.repeat, p.clock_hz) + "\n";
    }
    // step_hz is in hertz and is scaled to microhertz: a 32768 Hz clock gives a resolution of 1 Hz
    // and a fine step of 32768 / 2^31 Hz, 15.2588 uHz.
    snprintf(buf, sizeof buf, "  resolution   %.6g Hz (clock / 32768); fine step %.6g uHz (clock / 2^31)\n",
             p.resolution_hz, p.fine.step_hz * 1e6);
    s += buf;
    // The 16768 is fixed text and must agree with the increment behind p.highest_hz. Dividing by
    // 2.0 keeps the half of an odd clock: 44101 gives 22050.5 Hz.
    s += "  highest      " + format_hz(p.highest_hz) + " Hz (increment 16768; above " +
         format_hz(p.clock_hz / 2.0) + " Hz, half the clock, a tone folds back)\n";
    if (!p.asked.is_increment && p.asked.num) {
        s += "  exact at     ";
        // An empty list still gets a sentence, so the line never ends at its label. The 10 MHz
        // limit is literal text, not read from the plan.
        if (p.exact_clocks.empty()) s += "no whole-hertz clock up to 10 MHz";
        for (size_t i = 0; i < p.exact_clocks.size(); i++)
            s += (i ? ", " : "") + std::to_string(p.exact_clocks[i].clock_hz) + " Hz (increment " +
                 std::to_string(p.exact_clocks[i].increment) + ")";
        s += "\n";
    }
    if (pr) s += prediction_text(*pr, table);
    // The truncation goes only with a prediction: cut without pr prints nothing.
    if (pr && cut) s += truncation_text(*cut, p);
    return s;
}

std::string truncation_text(const truncation &cut, const plan &p) {
    char buf[256];
    // A period of one sample or less means that no error pattern exists to describe, so the rest
    // can rely on a real fraction.
    if (cut.error_period <= 1) return "  nothing of F is dropped: no truncation spurs\n";
    // The remainder is the part of F below one whole step: 2526 for F 48695774. The text ends in
    // "; " because both outcomes below continue the sentence.
    std::string s = "  the dropped fraction of F (" + std::to_string(p.fine.f % fine::ONE) +
                    " / 65536) repeats every " + std::to_string(cut.error_period) + " samples, at " +
                    micro_hz(cut.error_hz) + " Hz; ";
    if (cut.spurs.empty()) {
        snprintf(buf, sizeof buf, "no spur of it stands 10 dB above the record's median bin (%.1f dBFS)\n",
                 cut.floor_dbfs);
        return s + buf;
    }
    s += "its spurs";
    if (cut.hidden)
        s += " (" + std::to_string(cut.hidden) +
             " more land among the table's own components, as strong, and are not told apart)";
    s += "\n";
    for (const spur &x : cut.spurs) {
        // Each spur is named by its origin, a harmonic plus or minus a multiple of the error's
        // frequency. The micro_hz strings are temporaries that live until the call ends, so their
        // c_str() pointers must not be kept beyond it.
        snprintf(buf, sizeof buf,
                 "    %18s Hz  %8.2f dBFS  %8.2f dBc (%.1f expected)  harmonic %d %c %d x %s Hz\n",
                 micro_hz(x.frequency_hz).c_str(), x.level_dbfs, x.dbc, x.expected_dbc, x.harmonic,
                 x.above ? '+' : '-', x.order, micro_hz(cut.error_hz).c_str());
        s += buf;
    }
    return s;
}

std::string prediction_text(const prediction &pr, const std::string &table) {
    char buf[256];
    // The table's name goes through printable::shown so that control bytes in it reach the
    // terminal as visible text.
    std::string s = "  " + printable::shown(table) + " played there repeats every " +
                    std::to_string(pr.period) + " samples";
    if (!pr.coherent)
        s += "; measured over its first " + std::to_string(analysis::MEASURED_SPAN) +
             " samples, as tabscope measures a record";
    // Without a tone there are no harmonics or components worth listing, so the text ends here.
    if (!pr.tone()) return s + ": one level all along, no tone\n";
    s += "\n";
    s += "  its harmonics land at\n";
    for (const landing &l : pr.harmonics) {
        snprintf(buf, sizeof buf, "    %2d  %12s Hz  ", l.harmonic, format_hz(l.frequency_hz).c_str());
        s += buf;
        // A harmonic on DC has no level to show; the continue skips both the level and the
        // shared-harmonic note.
        if (l.on_dc) {
            s += "falls on DC\n";
            continue;
        }
        snprintf(buf, sizeof buf, "%8.2f dBFS", l.level_dbfs);
        s += buf;
        // Zero means the harmonic stands alone. Folding can put two on one frequency: for a tone
        // at a quarter of the clock, harmonic 3 lies at three quarters and folds back onto
        // harmonic 1.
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

namespace {

// The fine player's figures, "fine" of plan_json.
std::string fine_json(const plan &p) {
    json::object fo;
    fo.boolean("playable", p.fine.playable);
    // F and the repeat go out as doubles with "%.0f": whole numbers of this size, up to about
    // 2^31, are exact in a double and print without an exponent.
    fo.number("f", double(p.fine.f), "%.0f");
    // The increment is the one key that is absent when the fine player cannot play; the other
    // figures are written regardless.
    if (p.fine.playable) fo.text("increment", p.fine.increment);
    fo.number("frequency_hz", p.fine.actual_hz, "%.15g");
    fo.number("error_hz", p.fine.error_hz);
    fo.number("error_ppb", p.fine.error_ppb);
    fo.boolean("exact", p.fine.exact);
    fo.number("step_hz", p.fine.step_hz);
    fo.number("repeat_samples", double(p.fine.repeat), "%.0f");
    return fo.str();
}

// The spurs of the fine player's dropped fraction, "truncation" of plan_json.
std::string truncation_json(const truncation &cut) {
    json::object t;
    t.number("error_period", double(cut.error_period));
    t.number("error_hz", cut.error_hz, "%.15g");
    t.number("floor_dbfs", cut.floor_dbfs);
    t.number("hidden", cut.hidden);
    std::vector<std::string> ss;
    for (const spur &x : cut.spurs) {
        json::object j;
        j.number("frequency_hz", x.frequency_hz, "%.15g");
        j.number("level_dbfs", x.level_dbfs);
        j.number("dbc", x.dbc);
        j.number("expected_dbc", x.expected_dbc);
        j.number("harmonic", x.harmonic);
        // The side of the harmonic is carried by the sign: "harmonic 3 - 2 x" in the text becomes
        // harmonic 3, order -2 here.
        j.number("order", x.above ? x.order : -x.order);
        ss.push_back(j.str());
    }
    t.raw("spurs", json::array(ss));
    return t.str();
}

// Where a table's harmonics land and the strongest components, "prediction" of plan_json.
std::string prediction_json(const prediction &pr) {
    json::object q;
    q.number("period", double(pr.period));
    q.boolean("tone", pr.tone());
    q.boolean("coherent", pr.coherent);
    std::vector<std::string> hs, cs;
    for (const landing &l : pr.harmonics) {
        json::object h;
        h.number("harmonic", l.harmonic);
        h.number("frequency_hz", l.frequency_hz);
        if (l.on_dc) {
            // The level stays present as null with its reason beside it, so a script can tell a
            // harmonic on DC from a very quiet one.
            h.raw("level_dbfs", "null");
            h.text("why", "falls on DC");
        } else {
            h.number("level_dbfs", l.level_dbfs);
        }
        if (l.same_as) h.number("same_as", l.same_as);
        hs.push_back(h.str());
    }
    for (const component &c : pr.strongest) {
        json::object x;
        x.number("frequency_hz", c.frequency_hz);
        x.number("level_dbfs", c.level_dbfs);
        cs.push_back(x.str());
    }
    q.raw("harmonics", json::array(hs));
    q.raw("strongest", json::array(cs));
    return q.str();
}

}  // namespace

std::string plan_json(const plan &p, const prediction *pr, const truncation *cut) {
    json::object o;
    o.text("frequency", p.asked.text);
    o.number("clock_hz", p.clock_hz);
    o.boolean("playable", p.playable);
    // This is the whole increment's reason; "plays" further down can still be true through the
    // fine player.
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
    o.number("error_ppb", p.error_ppb);
    // The player that plays it: the whole one's figures above, the fine one's below.
    o.text("player", p.use_fine ? "TABFINE" : "TABPLAY");
    o.text("why_player", p.why_player);
    o.boolean("plays", p.plays());
    // From here to repeat_s the values follow the chosen player, unlike the whole increment's
    // frequency_hz above; 15 digits keep the fine player's small differences visible.
    o.number("plays_hz", p.plays_hz(), "%.15g");
    o.number("repeat_samples", double(p.use_fine ? p.fine.repeat : p.repeat), "%.0f");
    o.number("repeat_s", double(p.use_fine ? p.fine.repeat : p.repeat) / p.clock_hz);
    o.raw("fine", fine_json(p));
    // A prediction that is not ok leaves out both keys, and a truncation is written only inside
    // this branch.
    if (pr && pr->ok) {
        o.raw("prediction", prediction_json(*pr));
        if (cut) o.raw("truncation", truncation_json(*cut));
    }
    return o.str() + "\n";
}

}  // namespace dds
