// dds dos: a DOS .COM under dosrun, on an emulated 386 wired to the simulated PC.
#include <ctype.h>

#include "common/generators.h"
#include "dds/commands/commands.h"
#include "dds/dos_tail.h"
#include "dds/plan.h"
#include "dds/player_options.h"
#include "dds/report.h"

namespace dds {

namespace {

// The program's name as DOS knows it: TABPLAY1 for tabplay1.com.
std::string stem(const std::string &path) {
    std::string name = path.substr(path.rfind('/') + 1);
    for (char &c : name) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    return name.size() > 4 && name.compare(name.size() - 4, 4, ".COM") == 0 ? name.substr(0, name.size() - 4)
                                                                            : name;
}

bool is_player(const std::string &name, const char *player) {
    return name == std::string(player) + "1" || name == std::string(player) + "2";
}

// The places of a player's command line that hold a frequency (its increment): TABPLAY's
// and the fine player's second word; the sweep player's ends (LIN, LOG) and its two keyed
// increments (KEY).
std::vector<size_t> frequency_places(const std::vector<std::string> &args) {
    const std::string name = stem(args[0]);
    if (is_player(name, "TABPLAY") || is_player(name, "TABFINE")) return {2};
    if (is_player(name, "TABSWP") && args.size() > 2) {
        std::string form = args[2];
        for (char &c : form) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
        if (form == "LIN" || form == "LOG" || form == "KEY") return {3, 4};
    }
    return {};
}

// A number followed by a unit: digits first, a letter last (1kHz, 440Hz, 1024inc, and 1khz,
// which the player would read as 1). Any other word (1000, +5, 1e3, abc) the program reads
// as it does on DOS.
bool has_unit(const std::string &word) {
    return !word.empty() && isdigit(static_cast<unsigned char>(word.front())) &&
           isalpha(static_cast<unsigned char>(word.back()));
}

// A player's frequency written with a unit becomes the increment nearest it at the clock, as
// play makes it (the fine player's F for TABFINE); a unit dds does not know is refused. What
// became of each, for the announcement.
std::string frequencies_as_increments(std::vector<std::string> &args, uint32_t clock_hz) {
    std::string said;
    const bool fine = is_player(stem(args[0]), "TABFINE");
    for (size_t i : frequency_places(args)) {
        if (i >= args.size() || !has_unit(args[i])) continue;
        frequency f;
        std::string error;
        if (!parse_frequency(args[i], f, error)) throw usage_error{error};
        const plan pl = make_plan(f, clock_hz, !fine);
        if (fine ? !pl.fine.playable : !pl.playable) throw usage_error{pl.why_not};
        said += "; " + args[i] + " is " + (fine ? "increment " + fine_text(pl) : increment_text(pl));
        args[i] = fine ? pl.fine.increment : std::to_string(pl.increment);
    }
    return said;
}

// ": writes its table TONEGAP here" for a generator, the clock and how long for the others.
std::string what_it_does(const std::vector<std::string> &args, const playback &p) {
    const std::string name = stem(args[0]);
    for (const char *g : GENERATORS)
        if (name == g) return ": the generator writes its table " + name + " here";
    if (name == "TABMAKE" && args.size() > 2) return ": TABMAKE makes the table " + args[1] + " here";
    return ", at a " + std::to_string(p.clock_hz) + " Hz clock, " + duration_text(p);
}

class dos : public program_command {
   public:
    explicit dos(CLI::App &dds)
        : program_command(dds.add_subcommand("dos", "Run a DOS .COM on the emulated PC (dosrun)")) {
        options_.add_to(app_);
        app_->footer(
            "Runs dosrun: the program on an emulated 386 wired to the simulated PC, in the current folder.\n"
            "Time is the count of instructions, so every run is exact and repeatable. A player's\n"
            "frequency written with a unit (1kHz, 1024inc) becomes its increment at --clock; a word\n"
            "without one (1000, 1e3) is the program's own. Put -- before arguments of the DOS program\n"
            "that begin with -. The status is the program's (dosrun's own: 78 a bad setting, 125 a\n"
            "program it cannot run, 130 ended after Ctrl-C).");
    }

    int run(context &ctx) const override {
        const playback p = options_.parse(ctx);
        std::vector<std::string> args = words_;
        args[0] = find_dos_program(ctx, words_[0]);
        const std::string said = frequencies_as_increments(args, p.clock_hz);
        // Its command tail as DOSBox's shell would make it (dosrun joins the words as they are).
        std::vector<std::string> tail;
        std::string error;
        if (!dos_tail_words(std::vector<std::string>(args.begin() + 1, args.end()), tail, error))
            throw usage_error{error};
        args.resize(1);
        args.insert(args.end(), tail.begin(), tail.end());
        check_dos_program(ctx, args[0], words_[0]);
        check_outputs(p);
        const invocation inv = playback_invocation(need_program(ctx, "dosrun"), args, p);
        note(ctx,
             inv.args[0] + " on the emulated PC" + what_it_does(inv.args, p) + said + inherited_text(ctx));
        return run_playback(ctx, inv, p, options_.dry_run, false);
    }

   private:
    playback_options options_;
};

}  // namespace

std::unique_ptr<command> dos_command(CLI::App &dds) { return std::make_unique<dos>(dds); }

}  // namespace dds
