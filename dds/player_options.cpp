#include "dds/player_options.h"

#include <unistd.h>

#include <algorithm>

namespace dds {

void playback_options::add_to(CLI::App *app) {
    app->add_option("--clock", clock, "the sample clock's rate (default 32768; 44100, 44.1kHz)")
        ->type_name("HZ");
    app->add_option("--seconds", seconds, "play this long, then stop (as if Ctrl were held)")->type_name("S");
    app->add_option("--edges", edges, "play this many clock edges, then stop (not with --seconds)")
        ->type_name("N");
    app->add_option("--record", record, "record the DAC as a WAV file (8-bit mono at the clock rate)")
        ->type_name("FILE.wav");
    app->add_option("--report", report, "write the run's report (name=value lines)")->type_name("FILE");
    app->add_flag("-n,--dry-run", dry_run, "print the command it would run, and run nothing");
}

playback playback_options::parse() const {
    playback p;
    std::string error;
    if (!parse_clock(clock, p.clock_hz, error)) throw usage_error{"--clock " + error};
    uint64_t n;
    if (!seconds.empty() && !edges.empty()) throw usage_error{"--seconds and --edges: give one of them"};
    if (!seconds.empty() && !parse_seconds(seconds, p.clock_hz, n, error))
        throw usage_error{"--seconds " + error};
    if (!edges.empty() && !parse_edges(edges, n, error)) throw usage_error{"--edges " + error};
    if (!seconds.empty() || !edges.empty()) p.edges = n;
    p.record = record;
    p.report = report;
    return p;
}

void device_options::add_to(CLI::App *app, const std::string &audio_help) {
    app->add_option("--audio", audio, audio_help)->type_name("DEVICE");
    app->add_option("--port", port, "play on a real printer port through ppdev (/dev/parport0)")
        ->type_name("DEVICE");
    app->add_option("--lpt", lpt,
                    "the player build: 1 (" + program + "1, LPT1) or 2 (" + program + "2, LPT2); default 1")
        ->type_name("1|2");
}

std::string device_options::apply(playback &p) const {
    if (lpt != "1" && lpt != "2")
        throw usage_error{"--lpt " + lpt + ": " + player + " is built for LPT 1 or 2"};
    p.audio = audio;
    p.port = port;
    return program + lpt;
}

std::string duration_text(const playback &p) {
    if (!p.edges) return "until Ctrl-C";
    return "for " + std::to_string(*p.edges) + " edges (" + seconds_text(double(*p.edges) / p.clock_hz) + ")";
}

namespace {

// A progress line on a terminal, rewritten in place; nothing when the stream is not one.
// The cursor is left at its start, so a line the program prints meanwhile writes over it
// rather than after it.
struct progress_line {
    FILE *const to;
    const bool terminal = isatty(fileno(to));
    bool shown = false;
    explicit progress_line(FILE *stream) : to(stream) {}
    void show(const std::string &text) {
        if (!terminal) return;
        fprintf(to, "\r\033[Kdds: %s\r", text.c_str());
        shown = true;
    }
    ~progress_line() {
        if (shown) fputs("\r\033[K", to);
    }
};

}  // namespace

int run_playback(context &ctx, const invocation &inv, const playback &p, bool dry_run, bool real_time) {
    if (dry_run) return fputs((shell_line(inv) + "\n").c_str(), ctx.out) < 0 ? FAILURE : 0;
    progress_line line(ctx.err);
    const run_outcome r = ctx.runs.run(
        inv,
        [&](const progress &now) {
            if (!real_time && p.edges && !p.record.empty()) {
                const double done = std::min(1.0, double(now.bytes_written) / double(*p.edges));
                line.show("recording " + p.record + ": " + std::to_string(int(done * 100)) + " % of " +
                          seconds_text(double(*p.edges) / p.clock_hz) + " of clock");
            } else if (real_time) {
                line.show(
                    "playing: " + seconds_text(double(long(now.elapsed_s))) +
                    (p.edges ? " of " + seconds_text(double(*p.edges) / p.clock_hz) : " (Ctrl-C stops it)"));
            }
        },
        0);
    if (!r.started) return fail(ctx, r.error);
    return r.status;
}

}  // namespace dds
