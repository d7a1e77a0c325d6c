// dds play: a table through TABPLAY1 (or TABPLAY2) at the increment nearest a frequency, or
// through the fine player TABFINE1 (TABFINE2) when no whole increment comes within its step.
#include "dds/commands/commands.h"
#include "dds/plan.h"
#include "dds/player_options.h"
#include "dds/report.h"

namespace dds {

namespace {

class play : public command {
   public:
    explicit play(CLI::App &dds)
        : command(
              dds.add_subcommand("play", "Play a table on the simulated PC, the sound card or a real port")) {
        app_->add_option("TABLE", table_, "the table file")->required();
        app_->add_option("FREQUENCY", freq_,
                         "in hertz (1000, 1000Hz, 1.5kHz, 440.5: a number without a unit is hertz), or the "
                         "player's increment itself (1024inc)")
            ->required();
        app_->add_flag("--whole", whole_, "play whole increments only (TABPLAY), never the fine player");
        options_.add_to(app_);
        devices_.add_to(app_,
                        "play on an ALSA device as well (default, pulse, plughw:0): the card is the clock");
        // Either player's build: the fine one is chosen by the frequency, the port by --lpt.
        app_->get_option("--lpt")->description(
            "the player build: 1 (TABPLAY1 or TABFINE1, LPT1) or 2 (TABPLAY2 or TABFINE2, LPT2); default 1");
        app_->footer(
            "Runs TABPLAY1 (or TABPLAY2) with the DDS_* settings its options stand for, or the fine player\n"
            "TABFINE1 (TABFINE2), whose increment has 16 bits of fraction, when the nearest whole increment\n"
            "misses the frequency by more than the fine step (clock / 2^31); --whole keeps to TABPLAY. "
            "First\n"
            "one line on standard error says what it will play: the player, the increment, the frequency it\n"
            "gives to a microhertz and its error in ppb.\n"
            "With --seconds or --edges the run is scripted: on the simulated PC it runs in virtual time, as\n"
            "fast as the host allows. Without them it plays in real time until Ctrl-C. The status is the\n"
            "player's own.");
    }

    int run(context &ctx) const override {
        playback p = options_.parse(ctx);
        frequency f;
        std::string error;
        if (!parse_frequency(freq_, f, error)) throw usage_error{error};
        const std::string player = devices_.apply(ctx, p);
        const plan pl = make_plan(f, p.clock_hz, whole_);
        if (!pl.plays()) throw usage_error{pl.why_not};
        check_table(table_);
        check_outputs(p);
        // The same build of the fine player: its name with the port's digit.
        const std::string program = pl.use_fine ? "TABFINE" + player.substr(player.size() - 1) : player;
        const std::string path = need_program(ctx, program);
        return announce_and_play(ctx, path,
                                 {table_, pl.use_fine ? pl.fine.increment : std::to_string(pl.increment)}, p,
                                 announcement(pl, program), options_.dry_run);
    }

   private:
    std::string table_, freq_;
    bool whole_ = false;
    playback_options options_;
    device_options devices_{"TABPLAY", "the player"};
};

}  // namespace

std::unique_ptr<command> play_command(CLI::App &dds) { return std::make_unique<play>(dds); }

}  // namespace dds
