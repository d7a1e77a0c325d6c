// dds make: TABMAKE's tables, run as TABMAKE (its arguments, messages and statuses as they
// are).
#include "dds/commands/commands.h"
#include "maker/command_line.h"

namespace dds {

namespace {

class make : public command {
   public:
    explicit make(CLI::App &dds)
        : command(dds.add_subcommand(
              "make", "Make a table from a formula, a list of points or a recording's cycle")) {
        app_->prefix_command();  // every word after "make" is TABMAKE's, options too
        std::string usage;
        for (const char *const *line = maker::USAGE; *line; line++) usage += std::string(*line) + "\n";
        app_->footer(
            "dds make TABLE ... runs TABMAKE TABLE ... (TABLE -: standard output); TABMAKE takes:\n" + usage +
            "Statuses and messages are TABMAKE's (docs/tabmake.md).");
    }

    int run(context &ctx) const override {
        invocation inv;
        inv.program = need_program(ctx, "TABMAKE");
        inv.args = app_->remaining();
        if (inv.args.empty()) throw usage_error{"make: TABMAKE needs a table and what to make it from"};
        // "-" is standard output, for a pipe's reader (TABMAKE's messages go to standard error).
        inv.args[0] = output_path(ctx, inv.args[0], inv.args[0]);
        return run_passing_status(ctx, inv);
    }
};

}  // namespace

std::unique_ptr<command> make_command(CLI::App &dds) { return std::make_unique<make>(dds); }

}  // namespace dds
