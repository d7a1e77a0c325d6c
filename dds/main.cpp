// dds: one command over the generator's programs on Linux. It parses, says what it will
// do, runs the programs a user could run by hand (the players, the generators, dosrun,
// DOSBox) or calls the libraries they are made of, and passes their statuses on.
//
// Status: 0 done; 1 a failure (a file that cannot be read or written, a program that
// cannot be started); 2 a bad command line, nothing run; otherwise the status of the
// program that ran.
#include <arpa/inet.h>
#include <errno.h>
#include <limits.h>
#include <stdlib.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <string>
#include <vector>

#include "analysis/input.h"
#include "analysis/measure.h"
#include "common/main_guard.h"
#include "dds/dosbox.h"
#include "dds/help.h"
#include "dds/plan.h"
#include "dds/report.h"
#include "dds/run.h"
#include "dds/values.h"
#include "dds/version.h"
#include "maker/command_line.h"
#include "panel/server.h"

using namespace dds;

namespace {

constexpr int FAILURE = 1, USAGE = 2, TIMED_OUT = 124;

const char *const GENERATORS[] = {"TONEHISS", "TONEPAIR", "TONETRIO", "TONEGATE", "GATETONE", "LEADGATE",
                                  "TONEFALL", "TONERISE", "TONEGAP",  "ONEARCH",  "TWINARCH"};

// A bad command line: the reason, and where to read more. Nothing has run.
struct usage_error {
    std::string why;
};

int fail(const std::string &why) {
    fprintf(stderr, "dds: %s\n", why.c_str());
    return FAILURE;
}

void note(const std::string &text) { fprintf(stderr, "dds: %s\n", text.c_str()); }

// A progress line on a terminal, rewritten in place; nothing when standard error is not one.
// The cursor is left at its start, so a line the program prints meanwhile writes over it
// rather than after it.
struct progress_line {
    bool shown = false;
    const bool terminal = isatty(2);
    void show(const std::string &text) {
        if (!terminal) return;
        fprintf(stderr, "\r\033[Kdds: %s\r", text.c_str());
        shown = true;
    }
    ~progress_line() {
        if (shown) fputs("\r\033[K", stderr);
    }
};

std::string seconds_text(double s) { return format_hz(s) + " s"; }

// The options that say how a playback runs, shared by play and dos.
struct play_options {
    std::string clock = std::to_string(DEFAULT_CLOCK_HZ), seconds, edges, record, report;
    bool dry_run = false;

    void add_to(CLI::App *app) {
        app->add_option("--clock", clock, "the sample clock's rate (default 32768; 44100, 44.1kHz)")
            ->type_name("HZ");
        app->add_option("--seconds", seconds, "play this long, then stop (as if Ctrl were held)")
            ->type_name("S");
        app->add_option("--edges", edges, "play this many clock edges, then stop (not with --seconds)")
            ->type_name("N");
        app->add_option("--record", record, "record the DAC as a WAV file (8-bit mono at the clock rate)")
            ->type_name("FILE.wav");
        app->add_option("--report", report, "write the run's report (name=value lines)")->type_name("FILE");
        app->add_flag("-n,--dry-run", dry_run, "print the command it would run, and run nothing");
    }

    playback parse() const {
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
};

// "for 44100 edges (1 s)", or how it stops without them.
std::string duration_text(const playback &p) {
    if (!p.edges) return "until Ctrl-C";
    return "for " + std::to_string(*p.edges) + " edges (" + seconds_text(double(*p.edges) / p.clock_hz) + ")";
}

// Runs inv with a progress line: the recording's share of its edges in virtual time, or
// the time played in real time.
int run_with_progress(const invocation &inv, const playback &p, bool real_time) {
    progress_line line;
    const run_outcome r = run_program(inv, [&](const progress &now) {
        if (!real_time && p.edges && !p.record.empty()) {
            const double done = std::min(1.0, double(now.bytes_written) / double(*p.edges));
            line.show("recording " + p.record + ": " + std::to_string(int(done * 100)) + " % of " +
                      seconds_text(double(*p.edges) / p.clock_hz) + " of clock");
        } else if (real_time) {
            line.show(
                "playing: " + seconds_text(double(long(now.elapsed_s))) +
                (p.edges ? " of " + seconds_text(double(*p.edges) / p.clock_hz) : " (Ctrl-C stops it)"));
        }
    });
    if (!r.started) return fail(r.error);
    return r.status;
}

// A table the player can open: TABPLAY opens its table for reading and writing, the sweep
// player for reading.
void check_table(const std::string &table, bool write = true) {
    if (access(table.c_str(), write ? R_OK | W_OK : R_OK) == 0) return;
    const int e = errno;
    if (write && (e == EACCES || e == EROFS))
        throw std::runtime_error(table + ": " + strerror(e) +
                                 " (the player opens its table for reading and writing)");
    throw std::runtime_error(table + ": " + strerror(e));
}

std::string need_program(const std::string &name) {
    const std::string path = project_program(name);
    if (path.empty()) throw std::runtime_error(name + ": not found beside dds in " + own_folder());
    return path;
}

// A DOS program named without a folder that is not here is looked for among the
// installed ones (TABPLAY1.COM, tabplay1.com).
std::string find_dos_program(const std::string &name) {
    struct stat st;
    if (name.find('/') != std::string::npos || stat(name.c_str(), &st) == 0) return name;
    std::string upper = name;
    for (char &c : upper) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    for (const std::string &candidate : {dos_folder() + "/" + name, dos_folder() + "/" + upper})
        if (stat(candidate.c_str(), &st) == 0) return candidate;
    return name;
}

// ---- play

struct play_command : play_options {
    std::string table, freq, audio, port, lpt = "1";

    explicit play_command(CLI::App &app) {
        CLI::App *c =
            app.add_subcommand("play", "Play a table on the simulated PC, the sound card or a real port");
        c->add_option("TABLE", table, "the table file")->required();
        c->add_option("FREQUENCY", freq, "1000Hz, 1.5kHz, 440.5Hz, or a bare increment (1024)")->required();
        add_to(c);
        c->add_option("--audio", audio,
                      "play on an ALSA device as well (default, pulse, plughw:0): the card is the clock")
            ->type_name("DEVICE");
        c->add_option("--port", port, "play on a real printer port through ppdev (/dev/parport0)")
            ->type_name("DEVICE");
        c->add_option("--lpt", lpt, "the player build: 1 (TABPLAY1, LPT1) or 2 (TABPLAY2, LPT2); default 1")
            ->type_name("1|2");
        c->footer(
            "Runs TABPLAY1 (or TABPLAY2) with the DDS_* settings its options stand for, after one line on\n"
            "standard error saying what it will play: the increment, the frequency it gives and its error.\n"
            "With --seconds or --edges the run is scripted: on the simulated PC it runs in virtual time, as\n"
            "fast as the host allows. Without them it plays in real time until Ctrl-C. The status is the\n"
            "player's own.");
        c->callback([this] { run = true; });
    }
    bool run = false;

    int operator()() const {
        playback p = parse();
        frequency f;
        std::string error;
        if (!parse_frequency(freq, f, error)) throw usage_error{error};
        if (lpt != "1" && lpt != "2")
            throw usage_error{"--lpt " + lpt + ": the player is built for LPT 1 or 2"};
        p.audio = audio;
        p.port = port;
        const plan pl = make_plan(f, p.clock_hz);
        if (!pl.playable) throw usage_error{pl.why_not};
        check_table(table);
        invocation inv;
        inv.program = need_program("TABPLAY" + lpt);
        inv.args = {table, std::to_string(pl.increment)};
        inv.settings = playback_settings(p);
        note(announcement(pl) + ", " + duration_text(p));
        if (dry_run) return puts(shell_line(inv).c_str()) < 0 ? FAILURE : 0;
        return run_with_progress(inv, p, !audio.empty() || !port.empty() || !p.edges);
    }
};

// ---- sweep: the sweep player, its two ends planned from frequencies as play plans one.

struct sweep_command : play_options {
    std::string table, from, to, over, over_edges, repeat = "once", audio, port, lpt = "1";
    bool log = false, run = false;

    explicit sweep_command(CLI::App &app) {
        CLI::App *c = app.add_subcommand("sweep", "Sweep a table from one frequency to another (TABSWP1/2)");
        c->add_option("TABLE", table, "the table file")->required();
        c->add_option("FROM", from, "where the sweep starts: 20Hz, 1.5kHz, or a bare increment")->required();
        c->add_option("TO", to, "where it ends (above or below FROM)")->required();
        c->add_option("--over", over, "the sweep's length, in seconds of clock (or --over-edges)")
            ->type_name("S");
        c->add_option("--over-edges", over_edges, "the sweep's length, in clock edges")->type_name("N");
        c->add_flag("--log", log, "logarithmic: each octave takes the same time (default: linear)");
        c->add_option("--repeat", repeat,
                      "once (then hold TO), saw (again from FROM) or tri (back to FROM and up again); "
                      "default once")
            ->type_name("once|saw|tri");
        add_to(c);
        c->add_option("--audio", audio, "hear it on an ALSA device as well: the card is the clock")
            ->type_name("DEVICE");
        c->add_option("--port", port, "play on a real printer port through ppdev (/dev/parport0)")
            ->type_name("DEVICE");
        c->add_option("--lpt", lpt, "the player build: 1 (TABSWP1, LPT1) or 2 (TABSWP2, LPT2); default 1")
            ->type_name("1|2");
        c->footer(
            "Runs TABSWP1 (or TABSWP2) TABLE LIN|LOG FROM TO EDGES ONCE|SAW|TRI with FROM and TO as the\n"
            "nearest increments at the clock, after a line on standard error saying what it will sweep.\n"
            "The phase runs on through every change of increment. A sweep played once stops at its end\n"
            "unless --seconds or --edges says how long to play; a saw or a triangle plays until Ctrl-C.\n"
            "The status is the sweep player's own.");
        c->callback([this] { run = true; });
    }

    int operator()() const {
        playback p = parse();
        if (lpt != "1" && lpt != "2")
            throw usage_error{"--lpt " + lpt + ": the sweep player is built for LPT 1 or 2"};
        const char *how = repeat == "once" ? "ONCE" : repeat == "saw" ? "SAW" : repeat == "tri" ? "TRI" : nullptr;
        if (!how) throw usage_error{"--repeat " + repeat + ": once, saw or tri"};
        if (over.empty() == over_edges.empty())
            throw usage_error{"give the sweep's length: --over S or --over-edges N, one of them"};
        uint64_t n = 0;
        std::string error;
        if (!over.empty() && !parse_seconds(over, p.clock_hz, n, error)) throw usage_error{"--over " + error};
        if (!over_edges.empty() && !parse_edges(over_edges, n, error)) throw usage_error{"--over-edges " + error};
        if (n > UINT32_MAX)
            throw usage_error{"the sweep's length is " + std::to_string(n) +
                              " edges; the sweep player takes at most 4294967295"};
        plan ends[2];
        const std::string *texts[2] = {&from, &to};
        for (int i = 0; i < 2; i++) {
            frequency f;
            if (!parse_frequency(*texts[i], f, error)) throw usage_error{error};
            ends[i] = make_plan(f, p.clock_hz);
            if (!ends[i].playable) throw usage_error{ends[i].why_not};
            if (log && ends[i].increment == 0)
                throw usage_error{*texts[i] + ": a logarithmic sweep starts and ends above increment 0"};
        }
        check_table(table, false);
        p.audio = audio;
        p.port = port;
        // Played once, the sweep is the run, unless told otherwise.
        if (!p.edges && repeat == "once" && audio.empty() && port.empty()) p.edges = n;
        invocation inv;
        inv.program = need_program("TABSWP" + lpt);
        inv.args = {table,        log ? "LOG" : "LIN", std::to_string(ends[0].increment),
                    std::to_string(ends[1].increment), std::to_string(n), how};
        inv.settings = playback_settings(p);
        note(sweep_announcement(ends[0], ends[1], log, n, repeat) + ", " + duration_text(p));
        if (dry_run) return puts(shell_line(inv).c_str()) < 0 ? FAILURE : 0;
        return run_with_progress(inv, p, !audio.empty() || !port.empty() || !p.edges);
    }
};

// ---- plan

struct plan_command {
    std::vector<std::string> freqs;
    std::string clock = std::to_string(DEFAULT_CLOCK_HZ), table;
    bool json = false, run = false;

    explicit plan_command(CLI::App &app) {
        CLI::App *c =
            app.add_subcommand("plan", "Say what the player makes of frequencies at a clock, before playing");
        c->add_option("FREQUENCY", freqs, "1000Hz, 1.5kHz, or a bare increment; one or more")->required();
        c->add_option("--clock", clock, "the sample clock's rate (default 32768)")->type_name("HZ");
        c->add_option("--table", table, "also predict the spectrum of this table played there")
            ->type_name("FILE");
        c->add_flag("--json", json, "one JSON object per line, one line per frequency");
        c->footer(
            "For each frequency: the nearest increment (halves up), the frequency it gives, the error in Hz\n"
            "and ppm, the resolution (clock / 32768) and the highest frequency the player takes (increment\n"
            "16768), and the whole-hertz clocks nearby at which the frequency comes out exactly. With\n"
            "--table: the sequence the player will write, measured as tabscope measures a recording: where\n"
            "the table's harmonics land (folded about half the clock), their levels and the strongest\n"
            "components.");
        c->callback([this] { run = true; });
    }

    int operator()() const {
        uint32_t clock_hz;
        std::string error;
        if (!parse_clock(clock, clock_hz, error)) throw usage_error{"--clock " + error};
        std::vector<frequency> fs;
        for (const std::string &text : freqs) {
            frequency f;
            if (!parse_frequency(text, f, error)) throw usage_error{error};
            fs.push_back(f);
        }
        analysis::waveform t;
        if (!table.empty()) {
            analysis::read_result r = analysis::read_input(table, analysis::MEASURED_SPAN);
            if (!r.ok) return fail(r.error);
            if (r.sig.kind != analysis::source::table)
                return fail(table + ": a recording; --table takes a table file");
            t = std::move(r.sig);
        }
        std::string out;
        for (const frequency &f : fs) {
            const plan p = make_plan(f, clock_hz);
            prediction pr;
            if (!table.empty() && p.playable) {
                pr = predict(t, static_cast<uint32_t>(p.increment), clock_hz);
                if (!pr.ok) return fail(table + ": " + pr.error);
            }
            const prediction *with = table.empty() ? nullptr : &pr;
            out += json ? plan_json(p, with) : plan_text(p, with, table);
        }
        return fputs(out.c_str(), stdout) < 0 || fflush(stdout) ? fail("cannot write to standard output") : 0;
    }
};

// ---- tables

struct tables_command {
    std::string dir = ".";
    bool run = false;

    explicit tables_command(CLI::App &app) {
        CLI::App *c =
            app.add_subcommand("tables", "Write the eleven generators' tables and SINE into a folder");
        c->add_option("DIR", dir, "the folder (made if missing; default: the current one)");
        c->footer(
            "Runs each generator (TONEHISS ... TWINARCH) in DIR, as a user would run it there, and\n"
            "TABMAKE SINE \"sin(x)\", the SINE of the player's usage line.");
        c->callback([this] { run = true; });
    }

    int operator()() const {
        if (mkdir(dir.c_str(), 0777) && errno != EEXIST) return fail(dir + ": " + strerror(errno));
        struct stat st;
        if (stat(dir.c_str(), &st) || !S_ISDIR(st.st_mode)) return fail(dir + ": not a folder");
        std::vector<invocation> runs;
        for (const char *g : GENERATORS) runs.push_back({need_program(g), {}, {}, dir, ""});
        runs.push_back({need_program("TABMAKE"), {"SINE", "sin(x)"}, {}, dir, ""});
        for (const invocation &inv : runs) {
            const std::string name = inv.program.substr(inv.program.rfind('/') + 1);
            const std::string table = inv.args.empty() ? name : inv.args[0];
            const run_outcome r = run_program(inv);
            if (!r.started) return fail(r.error);
            if (r.status)
                return fail(dir + "/" + table + ": " + name + " ended with status " +
                            std::to_string(r.status));
        }
        note("wrote " + std::to_string(std::size(GENERATORS) + 1) + " tables into " + dir);
        return 0;
    }
};

// ---- make: TABMAKE's tables, run as TABMAKE (its arguments, messages and statuses as
// they are).

struct make_command {
    CLI::App *c;
    bool run = false;

    explicit make_command(CLI::App &app) {
        c = app.add_subcommand("make",
                               "Make a table from a formula, a list of points or a recording's cycle");
        c->prefix_command();  // every word after "make" is TABMAKE's, options too
        std::string usage;
        for (const char *const *line = maker::USAGE; *line; line++) usage += std::string(*line) + "\n";
        c->footer("dds make TABLE ... runs TABMAKE TABLE ...; TABMAKE takes:\n" + usage +
                  "Statuses and messages are TABMAKE's (the README's section on making a table).");
        c->callback([this] { run = true; });
    }

    int operator()() const {
        invocation inv;
        inv.program = need_program("TABMAKE");
        inv.args = c->remaining();
        if (inv.args.empty()) throw usage_error{"make: TABMAKE needs a table and what to make it from"};
        const run_outcome r = run_program(inv);
        return r.started ? r.status : fail(r.error);
    }
};

// ---- show, measure: tabscope's commands, run as tabscope (the same program, its messages
// and its statuses: 0 done, 1 a file it cannot read, measure or write, 2 a bad line).

// "--increment K", checked here as the player takes K.
void add_increment(CLI::App *c, std::string &k) {
    c->add_option("--increment", k, "the player's increment the recording was made at (0 to 16768)")
        ->type_name("K");
}

std::vector<std::string> increment_args(const std::string &k) {
    if (k.empty()) return {};
    frequency f;
    std::string error;
    if (!parse_frequency(k, f, error) || !f.is_increment)
        throw usage_error{"--increment " + k + ": the increment is a whole number from 0 to 16768"};
    return {"--increment", std::to_string(f.increment)};
}

int run_tabscope(std::vector<std::string> args, const std::vector<std::string> &files) {
    invocation inv;
    inv.program = need_program("tabscope");
    args.push_back("--");  // a file named -x is a file
    args.insert(args.end(), files.begin(), files.end());
    inv.args = args;
    const run_outcome r = run_program(inv);
    return r.started ? r.status : fail(r.error);
}

struct show_command {
    std::vector<std::string> files;
    std::string output, increment, images;
    bool spectrogram = false, run = false;

    explicit show_command(CLI::App &app) {
        CLI::App *c =
            app.add_subcommand("show", "Draw tables, or a recording's scope view and spectrum, as PNG");
        c->add_option("FILE", files, "tables (32768 bytes) or one WAV recording")->required();
        c->add_option("-o,--output", output, "the picture (needed for a sheet of several tables)")
            ->type_name("PICTURE.png");
        add_increment(c, increment);
        c->add_option("--images", images, "draw a recording's spectrum up to N times the clock (1 to 16)")
            ->type_name("N");
        c->add_flag("--spectrogram", spectrogram, "draw a recording's spectrogram, whatever it holds");
        c->footer(
            "tabscope show: one cycle of a table, a contact sheet of several tables, or the first cycles\n"
            "of a recording and its spectrum with its figures (its spectrogram when its frequency\n"
            "changes). The picture is FILE.png unless -o names it.");
        c->callback([this] { run = true; });
    }

    int operator()() const {
        std::vector<std::string> args = {"show"};
        if (!output.empty()) args.insert(args.end(), {"-o", output});
        if (!images.empty()) args.insert(args.end(), {"--images", images});
        if (spectrogram) args.push_back("--spectrogram");
        const std::vector<std::string> k = increment_args(increment);
        args.insert(args.end(), k.begin(), k.end());
        return run_tabscope(args, files);
    }
};

struct measure_command {
    std::string file, increment;
    bool json = false, track = false, run = false;

    explicit measure_command(CLI::App &app) {
        CLI::App *c =
            app.add_subcommand("measure", "Measure a table or a recording as converters are measured");
        c->add_option("FILE", file, "a table (32768 bytes) or a WAV recording")->required();
        c->add_flag("--json", json, "one JSON object");
        c->add_flag("--track", track, "a recording's frequency against time, as one JSON object");
        add_increment(c, increment);
        c->footer(
            "tabscope measure: the fundamental's frequency and level, SINAD, SNR, THD, SFDR, ENOB, the\n"
            "2nd to 10th harmonics and the DC level, and how each was found.");
        c->callback([this] { run = true; });
    }

    int operator()() const {
        std::vector<std::string> args = {"measure"};
        if (json) args.push_back("--json");
        if (track) args.push_back("--track");
        const std::vector<std::string> k = increment_args(increment);
        args.insert(args.end(), k.begin(), k.end());
        return run_tabscope(args, {file});
    }
};

// ---- dos

struct dos_command : play_options {
    std::vector<std::string> words;
    bool run = false;

    explicit dos_command(CLI::App &app) {
        CLI::App *c = app.add_subcommand("dos", "Run a DOS .COM on the emulated PC (dosrun)");
        c->add_option("PROGRAM", words,
                      "the .COM file (found among the installed ones if not here), then its arguments")
            ->required();
        add_to(c);
        c->footer(
            "Runs dosrun: the program on an emulated 386 wired to the simulated PC, in the current folder.\n"
            "Time is the count of instructions, so every run is exact and repeatable. Put -- before\n"
            "arguments of the DOS program that begin with -. The status is the program's (dosrun's own:\n"
            "78 a bad setting, 125 a program it cannot run, 130 ended after Ctrl-C).");
        c->callback([this] { run = true; });
    }

    int operator()() const {
        const playback p = parse();
        invocation inv;
        inv.program = need_program("dosrun");
        inv.args = words;
        inv.args[0] = find_dos_program(words[0]);
        inv.settings = playback_settings(p);
        note(inv.args[0] + " on the emulated PC, at a " + std::to_string(p.clock_hz) + " Hz clock, " +
             duration_text(p));
        if (dry_run) return puts(shell_line(inv).c_str()) < 0 ? FAILURE : 0;
        return run_with_progress(inv, p, false);
    }
};

// ---- dosbox

struct dosbox_command {
    std::vector<std::string> words;
    std::string timeout = "10";
    bool run = false;

    explicit dosbox_command(CLI::App &app) {
        CLI::App *c = app.add_subcommand("dosbox", "Run a DOS .COM under DOSBox, headless");
        c->add_option("PROGRAM", words,
                      "the .COM file (found among the installed ones if not here), then its arguments")
            ->required();
        c->add_option("--timeout", timeout, "stop it after this many seconds (default 10)")->type_name("S");
        c->footer(
            "The current folder is drive C:, where the program reads and writes its files; DOSBox runs\n"
            "with no window and no sound, with a scratch home of its own (nothing is written to\n"
            "~/.dosbox). Its output is printed as it wrote it (DOS line ends), and the status is its own.\n"
            "DOSBox has no sample clock on its printer port: a player waits there for ever, and is\n"
            "stopped at the time-out (status 124). Play it with dds dos instead.");
        c->callback([this] { run = true; });
    }

    int operator()() const {
        dosbox_request r;
        r.program = find_dos_program(words[0]);
        r.args.assign(words.begin() + 1, words.end());
        std::string error;
        uint64_t unused;
        if (!parse_seconds(timeout, 1000, unused, error)) throw usage_error{"--timeout " + error};
        r.timeout_s = atof(timeout.c_str());
        const std::string problem = dosbox_problem(r);
        if (!problem.empty()) throw usage_error{problem};
        const std::string dosbox = find_dosbox();
        if (dosbox.empty()) return fail("dosbox: not found on PATH (Debian: apt-get install dosbox)");
        const dosbox_result res = run_dosbox(r, dosbox);
        if (!res.ran) return fail(res.error);
        fwrite(res.output.data(), 1, res.output.size(), stdout);
        fflush(stdout);
        if (res.timed_out) {
            fail(r.program + ": did not end within " + seconds_text(r.timeout_s) +
                 " and was stopped. DOSBox has no sample clock on its printer port, so a player waits "
                 "there for ever; play it with dds dos");
            return TIMED_OUT;
        }
        if (!res.status) return fail(res.error + "; DOSBox said:\n" + res.log);
        return *res.status;
    }
};

// ---- panel: the local web server and its page, over the same core.

struct panel_command {
    std::string http = std::to_string(panel::DEFAULT_PORT), folder = ".", audio, port, clock, listen;
    bool open = false, run = false;

    explicit panel_command(CLI::App &app) {
        CLI::App *c =
            app.add_subcommand("panel", "Serve a page on this machine to make, play, see, hear and measure");
        c->add_option(
             "--http", http,
             "the port to listen on (default " + std::to_string(panel::DEFAULT_PORT) + "; 0: a free one)")
            ->type_name("PORT");
        c->add_option("--folder", folder,
                      "the only folder the page reads and writes (default: the current one)")
            ->type_name("DIR");
        c->add_flag("--open", open, "open the address in the desktop's browser (xdg-open)");
        c->add_option("--audio", audio, "let the page play live on an ALSA device (default, pulse, plughw:0)")
            ->type_name("DEVICE");
        c->add_option("--port", port,
                      "let the page play on a real printer port through ppdev (/dev/parport0)")
            ->type_name("DEVICE");
        c->add_option("--clock", clock,
                      "the clock wired to the port's BUSY, and the page's first clock (default 32768)")
            ->type_name("HZ");
        c->add_option(
             "--listen", listen,
             "listen on this address of the machine instead of 127.0.0.1 (a warning: others may reach it)")
            ->type_name("ADDR");
        c->footer(
            "Prints the address to open, with its token, as its first line on standard output, then serves\n"
            "the page and its JSON API (docs/panel.md) until Ctrl-C, SIGTERM or SIGHUP, which stop it and\n"
            "every player it started. Every request needs the token (a cookie after the first load) and\n"
            "this address as its Host; changes are POSTs with the token in a header; no request reaches a\n"
            "file outside DIR.");
        c->callback([this] { run = true; });
    }

    int operator()() const {
        panel::options o;
        const bool digits =
            !http.empty() && http.size() <= 5 && http.find_first_not_of("0123456789") == std::string::npos;
        const unsigned long p = digits ? strtoul(http.c_str(), nullptr, 10) : 0;
        if (!digits || p > 65535)
            throw usage_error{"--http " + http + ": a port is a whole number from 0 to 65535"};
        o.port = static_cast<int>(p);
        std::string error;
        if (!clock.empty() && !parse_clock(clock, o.clock_hz, error)) throw usage_error{"--clock " + error};
        if (!listen.empty()) {
            unsigned char addr[16];
            const bool v4 = inet_pton(AF_INET, listen.c_str(), addr) == 1,
                       v6 = inet_pton(AF_INET6, listen.c_str(), addr) == 1;
            if (!v4 && !v6)
                throw usage_error{"--listen " + listen + ": an IP address of this machine (127.0.0.1)"};
            if (listen == "0.0.0.0" || listen == "::")
                throw usage_error{
                    "--listen " + listen +
                    ": name one address of this machine: the Host of every request is checked against it"};
            o.address = listen;
        }
        struct stat st;
        if (stat(folder.c_str(), &st)) return fail(folder + ": " + strerror(errno));
        if (!S_ISDIR(st.st_mode)) return fail(folder + ": not a folder");
        char real[PATH_MAX];
        if (!realpath(folder.c_str(), real)) return fail(folder + ": " + strerror(errno));
        o.folder = real;
        o.audio = audio;
        o.port_device = port;
        o.page_dir = panel::page_folder();
        if (access((o.page_dir + "/index.html").c_str(), R_OK))
            return fail(o.page_dir + "/index.html: the page's files are not there (" + strerror(errno) + ")");
        return panel::serve(o, open, std::string("dds ") + DDS_VERSION);
    }
};

const char *const STATUSES =
    "Exit status:\n"
    "  0    done\n"
    "  1    a failure: a file that cannot be read or written, a program that cannot be started\n"
    "  2    a bad command line; nothing was run\n"
    "  124  dds dosbox: the program did not end within the time-out and was stopped\n"
    "  else play, sweep, make, dos, show, measure and dosbox pass on the status of the program they\n"
    "       ran: the player's 1 (a table it cannot open), 255 (the DOS time was refused), 78 (a bad\n"
    "       setting), 74 (a failure during the run); the sweep player's 1 to 5; TABMAKE's; dosrun's\n"
    "       78, 125 and 130;\n"
    "       tabscope's 1 and 2; 128 + N when signal N ended it\n"
    "\n"
    "Examples:\n"
    "  $ dds tables tables && cd tables\n"
    "  $ dds make SQUARE \"sqr(x)\" --band 1000\n"
    "  $ dds play --clock 44100 --seconds 1 --record t.wav SINE 1000Hz\n"
    "  $ dds play --audio default TONEHISS 440Hz      # hear it; Ctrl-C stops\n"
    "  $ dds sweep --log --over 10 --record sweep.wav SINE 20Hz 16kHz\n"
    "  $ dds plan 1000Hz 440Hz --clock 44100 --table TONEPAIR\n"
    "  $ dds dos --seconds 1 --record dos.wav TABPLAY1.COM TONEGAP 1024\n"
    "  $ dds dosbox TONEGAP.COM";

}  // namespace

static int dds_main(int argc, char **argv) {
    CLI::App app{"dds: a direct digital synthesis signal generator for the PC printer port, on Linux"};
    app.name("dds");
    app.formatter(std::make_shared<help_format>());
    app.set_help_flag("-h,--help", "print this help and exit");
    app.require_subcommand(1);
    app.footer(STATUSES);
    play_command play(app);
    sweep_command sweep(app);
    plan_command plan(app);
    tables_command tables(app);
    make_command make(app);
    show_command show(app);
    measure_command measure(app);
    dos_command dos(app);
    dosbox_command dosbox(app);
    panel_command panel(app);
    // After the commands, which would inherit it otherwise.
    app.set_help_all_flag("--help-all",
                          "print this help with every command's in full (the manual page), and exit");
    app.set_version_flag("--version", std::string("dds ") + DDS_VERSION, "print the version and exit");
    try {
        // The first word that is no option names the command (dds takes no other words).
        std::string names;
        std::vector<std::string> known;
        for (const CLI::App *c : app.get_subcommands([](const CLI::App *) { return true; })) {
            names += (names.empty() ? "" : ", ") + c->get_name();
            known.push_back(c->get_name());
        }
        bool named = false;
        for (int i = 1; i < argc && strcmp(argv[i], "--") && !named; i++) {
            if (argv[i][0] == '-') continue;
            if (std::find(known.begin(), known.end(), argv[i]) == known.end())
                throw usage_error{std::string(argv[i]) + ": no such command (" + names + ")"};
            named = true;
        }
        if (!named) app.require_subcommand(0);  // --help and --version need none; else say so below
        app.parse(argc, argv);
        if (play.run) return play();
        if (sweep.run) return sweep();
        if (plan.run) return plan();
        if (tables.run) return tables();
        if (make.run) return make();
        if (show.run) return show();
        if (measure.run) return measure();
        if (dos.run) return dos();
        if (dosbox.run) return dosbox();
        if (panel.run) return panel();
        throw usage_error{"no command given (" + names + ")"};
    } catch (const CLI::CallForHelp &e) {
        return app.exit(e);
    } catch (const CLI::CallForAllHelp &e) {
        return app.exit(e);
    } catch (const CLI::CallForVersion &e) {
        return app.exit(e);
    } catch (const CLI::ParseError &e) {
        fprintf(stderr, "dds: %s\nRun 'dds --help' or 'dds COMMAND --help' for more.\n", e.what());
        return USAGE;
    } catch (const usage_error &e) {
        fprintf(stderr, "dds: %s\nRun 'dds --help' or 'dds COMMAND --help' for more.\n", e.why.c_str());
        return USAGE;
    } catch (const std::runtime_error &e) {
        return fail(e.what());
    }
}

int main(int argc, char **argv) {
    return guarded_main("dds", FAILURE, [&] { return dds_main(argc, argv); });
}
