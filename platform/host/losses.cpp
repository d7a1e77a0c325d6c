// What the end of a run says about edges that no sample followed: counted on the
// simulated card, with the likely cause; estimated from the gaps between status reads
// on a real port, whose lost edges cannot be counted.
#include <stdio.h>

#include "run.h"

namespace host {

namespace {

std::string number(uint64_t v) { return std::to_string(v); }

// "2.5 us", "15 ms": a time for a message.
std::string duration(uint64_t ns) {
    char text[32];
    if (ns < 10000)
        snprintf(text, sizeof text, "%llu ns", static_cast<unsigned long long>(ns));
    else if (ns < 10000000)
        snprintf(text, sizeof text, "%.0f us", ns / 1e3);
    else
        snprintf(text, sizeof text, "%.0f ms", ns / 1e6);
    return text;
}

// Why the simulated card's clock outran the loop: in virtual time the clock against the
// loop's pass at the bus time; in real time the host's scheduling, when it held the
// player up for longer than a period, else again the clock against the loop's pass.
std::string why_edges_were_lost() {
    const uint64_t period = NS / config.clock_hz;
    const std::string clock =
        "the clock's period, " + duration(period) + " at DDS_CLOCK_HZ=" + number(config.clock_hz) + ", ";
    if (bus_ns)
        return clock + "is shorter than the loop's pass, whose port accesses take " + number(bus_ns) +
               " ns each (DDS_BUS_NS)";
    if (longest_gap_ns > period)
        return "scheduling gaps: the host held the player up for as long as " + duration(longest_gap_ns) +
               " at a time, against a clock period of " + duration(period);
    return clock + "is shorter than the loop's pass on this machine";
}

// One line when the simulated card's clock made edges that no sample followed, or the
// run wrote no sample at all: how many of how many, and the likely cause.
std::string simulated_losses() {
    const machine::printer_port &lpt = sim.lpt();
    const uint64_t seen = lpt.edges_seen(), lost = lpt.edges_lost(), written = lpt.samples_written();
    if (written && !lost) return "";
#ifdef PORT_LPT
    if (config.lpt_base != PORT_BASE) {
        char where[160];
        snprintf(where, sizeof where,
                 "no clock edge came to the port the program reads (0x%03X): the printer card is at 0x%X "
                 "(DDS_LPT_BASE)",
                 PORT_BASE + 1, config.lpt_base);
        return (written ? "" : "no sample was written: ") + std::string(where);
    }
#endif
    if (!seen)
        return std::string("no sample was written: no clock edge came") +
               (config.clock_hz ? " before the stop" : " (DDS_CLOCK_HZ=0)");
    std::string line =
        written ? number(lost) + " of " + number(seen) + " clock edges were lost (no sample followed them)"
                : "no sample was written: all " + number(seen) + " clock edges were lost";
    line += "; likely cause: " + why_edges_were_lost();
    if (config.keys && config.keys_after && seen > config.keys_after) {
        line += "; the key scripted for edge " + number(config.keys_after) +
                " was seen at the next sample, after edge " + number(seen) + ", so the run" +
                (config.record.empty() || sim.recorder().past_expected() ? "" : " and its recording") +
                " went on to there";
        if (sim.recorder().past_expected())
            line += " (the recording, a stream whose header said " + number(config.keys_after) +
                    " samples before the run, holds those)";
    }
    return line;
}

// A real port's lost edges cannot be counted: a gap between two status reads longer
// than half a period may have hidden one.
std::string port_losses() {
    const gap_histogram &gaps = port.gaps();
    const bool late = gaps.limit() != UINT64_MAX && gaps.over_limit();
    if (!port.writes())
        return "no sample was written: the port showed " +
               (port.edges() ? number(port.edges()) + " clock edges" : std::string("no clock edge")) +
               " in " + number(port.reads()) + " status reads" +
               (late ? ", " + number(gaps.over_limit()) +
                           " of them more than half a clock period after the last"
                     : "");
    if (!late) return "";
    return number(gaps.over_limit()) + " of " + number(gaps.count()) +
           " gaps between status reads were longer than half a clock period (" + duration(gaps.limit()) +
           " at DDS_CLOCK_HZ=" + number(config.clock_hz) + "), the longest " + duration(gaps.max()) +
           ": an edge may have been lost in each; likely cause: " +
           (gaps.median() > gaps.limit()
                ? "the clock is too fast for a status read through ppdev (the median gap is " +
                      duration(gaps.median()) + ")"
                : std::string("scheduling gaps"));
}

}  // namespace

std::string losses() { return real_port ? port_losses() : simulated_losses(); }

}  // namespace host
