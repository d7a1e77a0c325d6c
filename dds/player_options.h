// The options the commands that play share, each defined once: how a run goes (play,
// sweep, dos: the clock, how long, what it records, the dry run), and where it plays
// (play, sweep: the sound card, a real port, the player's LPT build).
#pragma once
#include <CLI/CLI.hpp>
#include <string>

#include "dds/command.h"
#include "dds/run.h"
#include "dds/values.h"

namespace dds {

// --clock, --seconds, --edges, --record, --report, -n.
struct playback_options {
    std::string clock, seconds, edges, record, report;  // empty: not given
    bool dry_run = false;

    // Without the length (--seconds, --edges) for a command whose run has a length of its own.
    void add_to(CLI::App *app, bool length = true);
    // The playback the options stand for, with the DDS_* settings inherited from ctx's
    // environment: one an option stands for gives its value when the option is not given,
    // and is refused when the option says otherwise; the rest are passed on and shown. A
    // usage_error for a bad one.
    playback parse(const context &ctx) const;
};

// --audio, --port, --lpt, for a player built as NAME1 and NAME2 ("TABPLAY", "the player").
struct device_options {
    std::string audio, port, lpt = "1";
    std::string program, player;  // the builds' common name; what the help and messages call it

    device_options(std::string program_name, std::string player_name)
        : program(std::move(program_name)), player(std::move(player_name)) {}
    void add_to(CLI::App *app, const std::string &audio_help);
    // The build to run ("TABPLAY2"), with the devices set in p (or inherited, as parse
    // takes them); a usage_error for a bad --lpt or a contradiction.
    std::string apply(const context &ctx, playback &p) const;
};

// A run that a device paces: the sound card or a real port.
inline bool real_time(const playback &p) { return !p.audio.empty() || !p.port.empty(); }

// The recording and the report can be made: a runtime_error naming the one that cannot.
void check_outputs(const playback &p);

// The run of program with args that p stands for: its settings, and its standard output.
invocation playback_invocation(const std::string &program, const std::vector<std::string> &args,
                               const playback &p);

// "for 44100 edges (1 s)", or how it stops without them.
std::string duration_text(const playback &p);

// "; from the environment: DDS_KEY=alt DDS_KEY_AFTER=5", every DDS_* setting inherited, or "".
std::string inherited_text(const context &ctx);

// Runs inv, or prints it for a dry run, with a progress line on a terminal: the recording's
// share of its edges in virtual time, or the time played in real time. The status is the
// program's; *stopped_by, when given, the first INT, QUIT, TERM or HUP dds received meanwhile.
int run_playback(context &ctx, const invocation &inv, const playback &p, bool dry_run, bool real_time,
                 int *stopped_by = nullptr);

// A player's run as play and sweep make it: one line on standard error says what plays
// (what, then how long, then what came from the environment), then program with args
// runs as p stands for (run_playback; in real time when a device paces it or nothing ends it).
int announce_and_play(context &ctx, const std::string &program, const std::vector<std::string> &args,
                      const playback &p, const std::string &what, bool dry_run);

}  // namespace dds
