// dds sweep: the sweep player, its two ends planned from frequencies as play plans one.
#include "dds/commands/commands.h"
#include "dds/plan.h"
#include "dds/player_options.h"
#include "dds/report.h"

namespace dds {

namespace {

// Turns two frequencies and a length into the whole increments and clock edges the sweep player
// takes, then announces and plays the sweep. Parsing fills text members; run reads the playback
// settings, lets the device options act on them, and plans both ends at the resulting clock. Each
// bad value ends the run as a usage error before the player is looked up.
class sweep : public command {
   public:
    explicit sweep(CLI::App &dds)
        : command(dds.add_subcommand("sweep", "Sweep a table from one frequency to another (TABSWP1/2)")) {
        app_->add_option("TABLE", table_, "the table file")->required();
        app_->add_option("FROM", from_,
                         "where the sweep starts, in hertz (20, 20Hz, 1.5kHz) or as an increment (20inc)")
            ->required();
        app_->add_option("TO", to_, "where it ends (above or below FROM)")->required();
        // Neither length option is marked required, because either will do; run insists on exactly
        // one.
        app_->add_option("--over", over_, "the sweep's length, in seconds of clock (or --over-edges)")
            ->type_name("S");
        app_->add_option("--over-edges", over_edges_, "the sweep's length, in clock edges")->type_name("N");
        app_->add_flag("--log", log_, "logarithmic: each octave takes the same time (default: linear)");
        app_->add_option("--repeat", repeat_,
                         "once (then hold TO), saw (again from FROM) or tri (back to FROM and up again); "
                         "default once")
            ->type_name("once|saw|tri");
        options_.add_to(app_);
        devices_.add_to(app_, "hear it on an ALSA device as well: the card is the clock");
        app_->footer(
            "Runs TABSWP1 (or TABSWP2) TABLE LIN|LOG FROM TO EDGES ONCE|SAW|TRI with FROM and TO as the\n"
            "nearest increments at the clock, after a line on standard error saying what it will sweep.\n"
            "The phase runs on through every change of increment. A sweep played once stops at its end\n"
            "unless --seconds or --edges says how long to play; a saw or a triangle plays until Ctrl-C.\n"
            "The status is the sweep player's own.");
    }

    int run(context &ctx) const override {
        playback p = options_.parse(ctx);
        // Comes before the first use of p.clock_hz, as the length and both increments are worked
        // out from the clock in p.
        const std::string player = devices_.apply(ctx, p);
        // The option's lower-case word becomes the player's upper-case one; any other word leaves
        // a null, refused just below.
        const char *how = repeat_ == "once"  ? "ONCE"
                          : repeat_ == "saw" ? "SAW"
                          : repeat_ == "tri" ? "TRI"
                                             : nullptr;
        if (!how) throw usage_error{"--repeat " + repeat_ + ": once, saw or tri"};
        // The two tests are equal both when neither option is given and when both are, so one
        // comparison refuses either case.
        if (over_.empty() == over_edges_.empty())
            throw usage_error{"give the sweep's length: --over S or --over-edges N, one of them"};
        // Held in 64 bits, so a length past the player's 32-bit limit is seen and refused instead
        // of wrapping to a short sweep. At 48000 Hz that limit is a little under 25 hours.
        uint64_t n = 0;
        std::string error;
        if (!over_.empty() && !parse_seconds(over_, p.clock_hz, n, error))
            throw usage_error{"--over " + error};
        if (!over_edges_.empty() && !parse_edges(over_edges_, n, error))
            throw usage_error{"--over-edges " + error};
        if (n > UINT32_MAX)
            throw usage_error{"the sweep's length is " + std::to_string(n) +
                              " edges; the sweep player takes at most 4294967295"};
        plan ends[2];
        // The order matters: ends[0] is FROM and ends[1] is TO in the arguments and the
        // announcement.
        const std::string *texts[2] = {&from_, &to_};
        for (int i = 0; i < 2; i++) {
            frequency f;
            if (!parse_frequency(*texts[i], f, error)) throw usage_error{error};
            ends[i] = make_plan(f, p.clock_hz);
            // Asks whether a whole increment can play the frequency; unlike dds play, there is no
            // fine player to turn to here.
            if (!ends[i].playable) throw usage_error{ends[i].why_not};
            // A logarithmic sweep moves by ratios, and no ratio leads to or from 0. The planned
            // increment is tested, not the text, so a frequency low enough to round to 0 is
            // refused like 0inc.
            if (log_ && ends[i].increment == 0)
                throw usage_error{*texts[i] + ": a logarithmic sweep starts and ends above increment 0"};
        }
        check_table(table_, false);
        check_outputs(p);
        // Played once, the sweep is the run, unless told otherwise.
        if (!p.edges && repeat_ == "once" && !real_time(p)) p.edges = n;
        const std::string path = need_program(ctx, player);
        // With FROM 100inc, TO 200inc, --log and --over-edges 48000, the player gets TABLE LOG 100
        // 200 48000 ONCE. The n here is the length of one sweep; how long the whole run lasts is
        // p.edges, which may differ.
        return announce_and_play(ctx, path,
                                 {table_, log_ ? "LOG" : "LIN", std::to_string(ends[0].increment),
                                  std::to_string(ends[1].increment), std::to_string(n), how},
                                 p, sweep_announcement(ends[0], ends[1], log_, n, repeat_), options_.dry_run);
    }

   private:
    // The lengths stay as text so that empty means not given, while repeat_ starts as once and
    // needs no such test.
    std::string table_, from_, to_, over_, over_edges_, repeat_ = "once";
    bool log_ = false;
    playback_options options_;
    device_options devices_{"TABSWP", "the sweep player"};
};

}  // namespace

std::unique_ptr<command> sweep_command(CLI::App &dds) { return std::make_unique<sweep>(dds); }

}  // namespace dds
