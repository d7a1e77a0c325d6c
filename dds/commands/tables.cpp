// dds tables: every generator's table and SINE, made in a folder by the programs themselves.
#include <errno.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/facts.h"
#include "common/generators.h"
#include "dds/commands/commands.h"

namespace dds {

namespace {

// Holds the DIR that CLI11 fills in. run() makes or accepts the folder, gathers one invocation per
// program, then runs them in order and stops at the first failure, leaving the tables already
// written.
class tables : public command {
   public:
    explicit tables(CLI::App &dds)
        : command(
              dds.add_subcommand("tables", "Write the eleven generators' tables and SINE into a folder")) {
        app_->add_option("DIR", dir_, "the folder (made if missing; default: the current one)");
        app_->footer(
            "Runs each generator (TONEHISS ... TWINARCH) in DIR, as a user would run it there, and\n"
            "TABMAKE SINE \"sin(x)\", the SINE of the player's usage line.");
    }

    int run(context &ctx) const override {
        // An existing name is no error here, even when it is a plain file, so the stat below
        // decides whether it is a folder. Only the last part of the path is made: a missing parent
        // fails.
        if (mkdir(dir_.c_str(), 0777) && errno != EEXIST) return fail(ctx, dir_ + ": " + strerror(errno));
        struct stat st;
        if (stat(dir_.c_str(), &st) || !S_ISDIR(st.st_mode)) return fail(ctx, dir_ + ": not a folder");
        std::vector<invocation> runs;
        // The programs are all looked up before the first one runs.
        for (const char *g : GENERATORS) runs.push_back(made_here(need_program(ctx, g), {}));
        runs.push_back(made_here(need_program(ctx, "TABMAKE"), {"SINE", "sin(x)"}));
        for (const invocation &inv : runs) {
            const std::string name = inv.program.substr(inv.program.rfind('/') + 1);
            // A generator runs without arguments and its table bears its own name; TABMAKE's table
            // is named by its first argument, SINE.
            const std::string table = inv.args.empty() ? name : inv.args[0];
            const run_outcome r = ctx.runs.run(inv, {}, 0);
            if (!r.started) return fail(ctx, r.error);
            if (r.status) {
                // A generator that could not write its table whole (a full disk) leaves it short,
                // and a player takes a short table without a word: it goes.
                const std::string path = dir_ + "/" + table;
                // The tests run in this order so that only a regular file below TABLE_SIZE is
                // unlinked; a table of full size stays. st keeps the size after the unlink, for
                // the message.
                const bool short_left = stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
                                        st.st_size < TABLE_SIZE && unlink(path.c_str()) == 0;
                return fail(ctx, path + ": " + name + " ended with status " + std::to_string(r.status) +
                                     (short_left ? "; the short table it left (" +
                                                       std::to_string(st.st_size) + " bytes) was removed"
                                                 : ""));
            }
        }
        // The one added is SINE, which is not among GENERATORS.
        note(ctx, "wrote " + std::to_string(std::size(GENERATORS) + 1) + " tables into " + dir_);
        return 0;
    }

   private:
    invocation made_here(const std::string &program, const std::vector<std::string> &args) const {
        invocation inv;
        inv.program = program;
        inv.args = args;
        inv.dir = dir_;
        return inv;
    }

    // Stays the current folder unless DIR is given, as CLI11 writes it only then.
    std::string dir_ = ".";
};

}  // namespace

std::unique_ptr<command> tables_command(CLI::App &dds) { return std::make_unique<tables>(dds); }

}  // namespace dds
