// dds dos: a DOS .COM under dosrun, on an emulated 386 wired to the simulated PC.
#include "dds/commands/commands.h"
#include "dds/player_options.h"

namespace dds {

namespace {

class dos : public command {
   public:
    explicit dos(CLI::App &dds)
        : command(dds.add_subcommand("dos", "Run a DOS .COM on the emulated PC (dosrun)")) {
        app_->add_option("PROGRAM", words_,
                         "the .COM file (found among the installed ones if not here), then its arguments")
            ->required();
        options_.add_to(app_);
        app_->footer(
            "Runs dosrun: the program on an emulated 386 wired to the simulated PC, in the current folder.\n"
            "Time is the count of instructions, so every run is exact and repeatable. Put -- before\n"
            "arguments of the DOS program that begin with -. The status is the program's (dosrun's own:\n"
            "78 a bad setting, 125 a program it cannot run, 130 ended after Ctrl-C).");
    }

    int run(context &ctx) const override {
        const playback p = options_.parse();
        invocation inv;
        inv.program = need_program(ctx, "dosrun");
        inv.args = words_;
        inv.args[0] = find_dos_program(ctx, words_[0]);
        inv.settings = playback_settings(p);
        note(ctx, inv.args[0] + " on the emulated PC, at a " + std::to_string(p.clock_hz) + " Hz clock, " +
                      duration_text(p));
        return run_playback(ctx, inv, p, options_.dry_run, false);
    }

   private:
    std::vector<std::string> words_;
    playback_options options_;
};

}  // namespace

std::unique_ptr<command> dos_command(CLI::App &dds) { return std::make_unique<dos>(dds); }

}  // namespace dds
