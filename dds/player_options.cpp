/*
 * Turns command-line options, merged with settings inherited from the environment, into a
 * playback, then runs the player with it. The add_to methods register the options; once the
 * command line is read, parse builds the playback, and device_options::apply fills in its audio
 * and port and gives the program's name. check_outputs looks at the output files, and
 * announce_and_play describes the run, builds the invocation and hands it to the context's runner.
 * An option and an inherited setting that disagree are refused with usage_error, so neither
 * silently wins.
 */
#include "dds/player_options.h"

#include <algorithm>

#include "common/output/write_whole.h"

namespace dds {

// CLI11 writes into these members when it parses, so this object must outlive that. Without
// length, --seconds and --edges are not offered and stay empty, which parse takes as no length
// given.
void playback_options::add_to(CLI::App *app, bool length) {
    app->add_option("--clock", clock, "the sample clock's rate (default 32768; 44100, 44.1kHz)")
        ->type_name("HZ");
    if (length) {
        app->add_option("--seconds", seconds, "play this long, then stop (as if Ctrl were held)")
            ->type_name("S");
        app->add_option("--edges", edges, "play this many clock edges, then stop (not with --seconds)")
            ->type_name("N");
    }
    app->add_option("--record", record, "record the DAC as a WAV file (8-bit mono at the clock rate)")
        ->type_name("FILE.wav");
    app->add_option("--report", report, "write the run's report (name=value lines)")->type_name("FILE");
    app->add_flag("-n,--dry-run", dry_run, "print the command it would run, and run nothing");
}

namespace {

// Null means the setting is absent; one present but empty still gives a pointer. The pointer is
// into ctx.inherited, so it holds only while that list is unchanged. The first match wins.
const std::string *inherited(const context &ctx, const std::string &name) {
    for (const auto &[n, v] : ctx.inherited)
        if (n == name) return &v;
    return nullptr;
}

// An option's value and the setting it stands for, inherited: the option's when given (a
// setting that says otherwise is refused), else the setting's.
std::string settle(const context &ctx, const std::string &option, const std::string &given,
                   const std::string &setting) {
    const std::string *from = inherited(ctx, setting);
    if (!from) return given;
    if (given.empty()) return *from;
    // Compared as text, so two spellings of one file count as different. An inherited empty value
    // also counts as set: with DDS_RECORD= present, --record a.wav is refused.
    if (*from != given)
        throw usage_error{option + " " + given + " and " + setting + "=" + *from +
                          " in the environment say two things: give one (unset " + setting + ")"};
    return given;
}

// The settings dds's options stand for; the others it inherits are passed on as they are.
const char *const OPTION_SETTINGS[] = {"DDS_CLOCK_HZ", "DDS_KEY",   "DDS_KEY_AFTER", "DDS_RECORD",
                                       "DDS_REPORT",   "DDS_AUDIO", "DDS_PORT"};

}  // namespace

// Throws usage_error at the first thing it cannot accept. The clock comes first because --seconds
// needs it to become edges, and the outputs are settled before standard output is looked for among
// them.
playback playback_options::parse(const context &ctx) const {
    playback p;
    std::string error;
    // The clock by its value: --clock 44.1kHz and DDS_CLOCK_HZ=44100 say one thing.
    const std::string *inherited_clock = inherited(ctx, "DDS_CLOCK_HZ");
    const std::string clock_text = clock.empty() && inherited_clock ? *inherited_clock : clock;
    if (clock_text.empty()) {
        p.clock_hz = DEFAULT_CLOCK_HZ;
    } else if (!parse_clock(clock_text, p.clock_hz, error)) {
        throw usage_error{(clock.empty() ? "DDS_CLOCK_HZ in the environment: " : "--clock ") + error};
    }
    uint32_t from_environment;
    // An inherited clock that does not parse is refused here too, as a conflict. The order of the
    // tests matters: from_environment is read only after parse_clock has succeeded.
    if (!clock.empty() && inherited_clock &&
        (!parse_clock(*inherited_clock, from_environment, error) || from_environment != p.clock_hz))
        throw usage_error{"--clock " + clock + " and DDS_CLOCK_HZ=" + *inherited_clock +
                          " in the environment say two things: give one (unset DDS_CLOCK_HZ)"};
    // Set only by --seconds or --edges, and read only under the same condition below.
    uint64_t n;
    if (!seconds.empty() && !edges.empty()) throw usage_error{"--seconds and --edges: give one of them"};
    if (!seconds.empty() && !parse_seconds(seconds, p.clock_hz, n, error))
        throw usage_error{"--seconds " + error};
    if (!edges.empty() && !parse_edges(edges, n, error)) throw usage_error{"--edges " + error};
    const std::string *key = inherited(ctx, "DDS_KEY"), *after = inherited(ctx, "DDS_KEY_AFTER");
    if (!seconds.empty() || !edges.empty()) {
        p.edges = n;
        // A given length may stand beside inherited key settings only if they say the same: the
        // key ctrl, and the count in plain decimal. With --seconds 2 at 44100 Hz,
        // DDS_KEY_AFTER=88200 passes and any other text is refused.
        if ((key && *key != "ctrl") || (after && *after != std::to_string(n)))
            throw usage_error{
                (seconds.empty() ? "--edges " + edges : "--seconds " + seconds) + " and " +
                (key ? "DDS_KEY=" + *key : "") + (key && after ? " " : "") +
                (after ? "DDS_KEY_AFTER=" + *after : "") +
                " in the environment say two things: give one (unset DDS_KEY and DDS_KEY_AFTER)"};
    } else if (key) {
        // A stop scripted in the environment: held from the start, or after so many edges.
        uint64_t k = 0;
        // A missing count and "0" both leave k at 0, held from the start, without going through
        // parse_edges.
        if (after && *after != "0" && !parse_edges(*after, k, error))
            throw usage_error{"DDS_KEY_AFTER in the environment: " + error};
        p.edges = k;
        p.key = *key;
    }
    p.record = settle(ctx, "--record", record, "DDS_RECORD");
    p.report = settle(ctx, "--report", report, "DDS_REPORT");
    // "-" and the names of dds's own standard output: the program writes it as its file
    // descriptor 3, its own messages going to standard error, so a pipe's reader gets the
    // output alone.
    const bool record_out = names_standard_output(ctx, p.record),
               report_out = names_standard_output(ctx, p.report);
    // There is one descriptor 3, so only one of the two can go through it.
    if (record_out && report_out)
        throw usage_error{"--record " + p.record + " and --report " + p.report +
                          ": both are standard output; give one of them another file"};
    if (record_out || report_out) {
        const int fd = fileno(ctx.out);
        // A stream with no descriptor behind it gives -1 and cannot be a terminal, so it is let
        // through.
        if (fd >= 0 && isatty(fd))
            throw usage_error{std::string(record_out ? "--record " + p.record : "--report " + p.report) +
                              ": standard output is a terminal; send it to a file or a pipe"};
        (record_out ? p.record : p.report) = "/dev/fd/3";
        // Tells the later steps that /dev/fd/3 in record or report is this redirection.
        p.data_on_stdout = true;
    }
    for (const auto &[name, value] : ctx.inherited) {
        bool stood_for = false;
        for (const char *s : OPTION_SETTINGS) stood_for |= name == s;
        // The settings left out here are already folded into p's own fields; passing them on as
        // well would give the player two sources for one value.
        if (!stood_for) p.inherited.emplace_back(name, value);
    }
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

// Must run before playback_invocation, which takes its settings from p. The result is the
// program's name with the LPT number added.
std::string device_options::apply(const context &ctx, playback &p) const {
    if (lpt != "1" && lpt != "2")
        throw usage_error{"--lpt " + lpt + ": " + player + " is built for LPT 1 or 2"};
    p.audio = settle(ctx, "--audio", audio, "DDS_AUDIO");
    p.port = settle(ctx, "--port", port, "DDS_PORT");
    return program + lpt;
}

void check_outputs(const playback &p) {
    const bool record_out = p.data_on_stdout && p.record == "/dev/fd/3";
    if (!p.record.empty() && !record_out) check_output(p.record, "--record");
    if (!p.record.empty() && !record_out && output::is_terminal(p.record))
        throw std::runtime_error(
            "--record " + p.record +
            ": a terminal, which would take the WAV's bytes for its commands; send it to a "
            "file or a pipe");
    // If standard output carries data and it is not the recording, it is the report, which parse
    // has already checked.
    if (!p.report.empty() && !(p.data_on_stdout && !record_out)) check_output(p.report, "--report");
}

invocation playback_invocation(const std::string &program, const std::vector<std::string> &args,
                               const playback &p) {
    invocation inv;
    inv.program = program;
    inv.args = args;
    inv.settings = playback_settings(p);
    inv.data_on_stdout = p.data_on_stdout;
    return inv;
}

std::string duration_text(const playback &p) {
    // No edges value means an endless run, which differs from 0. For example, 88200 edges at 44100
    // Hz are described as 2 seconds.
    std::string s = !p.edges ? "until Ctrl-C"
                    : *p.edges == 0
                        ? "until its first look at the keys (DDS_KEY=" + p.key + ", held from the start)"
                        : "for " + std::to_string(*p.edges) + " edges (" +
                              format_seconds(double(*p.edges) / p.clock_hz) + ")";
    return s;
}

// Reads the context's full list, not p.inherited, so settings that options stand for are shown as
// well.
std::string inherited_text(const context &ctx) {
    std::string from;
    for (const auto &[name, value] : ctx.inherited) from += (from.empty() ? "" : " ") + name + "=" + value;
    return from.empty() ? "" : "; from the environment: " + from;
}

// Returns the player's status, or what fail gives if it never started. stopped_by may be null, and
// is left untouched by a dry run or a failed start.
int run_playback(context &ctx, const invocation &inv, const playback &p, bool dry_run, bool real_time,
                 int *stopped_by) {
    if (dry_run) {
        fputs((shell_line(inv) + "\n").c_str(), ctx.out);  // a failed write is told at the end
        return 0;
    }
    progress_line line(ctx.err);
    const run_outcome r = ctx.runs.run(
        inv,
        [&](const progress &now) {
            if (!real_time && p.edges && !p.record.empty()) {
                // The recording holds one byte per edge, so bytes over edges is the part done:
                // 44100 of 88200 shows 50 %. The WAV header adds a few bytes, hence the cap at 1.
                const double done = std::min(1.0, double(now.bytes_written) / double(*p.edges));
                const bool out = p.data_on_stdout && p.record == "/dev/fd/3";
                line.show("recording " + (out ? std::string("to standard output") : p.record) + ": " +
                          std::to_string(int(done * 100)) + " % of " +
                          format_seconds(double(*p.edges) / p.clock_hz) + " of clock");
            } else if (real_time) {
                // The cast drops the fraction, so the display moves in whole seconds.
                line.show("playing: " + format_seconds(double(long(now.elapsed_s))) +
                          (p.edges ? " of " + format_seconds(double(*p.edges) / p.clock_hz)
                                   : " (Ctrl-C stops it)"));
            }
        },
        0);
    if (!r.started) return fail(ctx, r.error);
    if (stopped_by) *stopped_by = r.signal;
    return r.status;
}

int announce_and_play(context &ctx, const std::string &program, const std::vector<std::string> &args,
                      const playback &p, const std::string &what, bool dry_run) {
    const invocation inv = playback_invocation(program, args, p);
    note(ctx, what + ", " + duration_text(p) + inherited_text(ctx));
    // An endless run has no total to take a percentage of, so it shows elapsed time even when it
    // is not played in real time.
    return run_playback(ctx, inv, p, dry_run, real_time(p) || !p.edges);
}

}  // namespace dds
