// dds play: a table through TABPLAY1 (or TABPLAY2) at the increment nearest a frequency.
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
        options_.add_to(app_);
        devices_.add_to(app_,
                        "play on an ALSA device as well (default, pulse, plughw:0): the card is the clock");
        app_->footer(
            "Runs TABPLAY1 (or TABPLAY2) with the DDS_* settings its options stand for, after one line on\n"
            "standard error saying what it will play: the increment, the frequency it gives and its error.\n"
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
        const plan pl = make_plan(f, p.clock_hz);
        if (!pl.playable) throw usage_error{pl.why_not};
        check_table(table_);
        check_outputs(p);
        const invocation inv =
            playback_invocation(need_program(ctx, player), {table_, std::to_string(pl.increment)}, p);
        note(ctx, announcement(pl) + ", " + duration_text(p) + inherited_text(ctx));
        return run_playback(ctx, inv, p, options_.dry_run, real_time(p) || !p.edges);
    }

   private:
    std::string table_, freq_;
    playback_options options_;
    device_options devices_{"TABPLAY", "the player"};
};

}  // namespace

std::unique_ptr<command> play_command(CLI::App &dds) { return std::make_unique<play>(dds); }

}  // namespace dds
