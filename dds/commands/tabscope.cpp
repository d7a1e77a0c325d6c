#include "dds/commands/tabscope.h"

#include "dds/values.h"

namespace dds {

void add_increment(CLI::App *c, std::string &k) {
    c->add_option("--increment", k, "the player's increment the recording was made at (0 to 16768)")
        ->type_name("K");
}

std::vector<std::string> increment_args(const std::string &k) {
    if (k.empty()) return {};
    uint32_t increment;
    std::string error;
    if (!parse_increment(k, increment, error))
        throw usage_error{"--increment " + k + ": the increment is a whole number from 0 to 16768"};
    return {"--increment", std::to_string(increment)};
}

int run_tabscope(context &ctx, std::vector<std::string> args, const std::vector<std::string> &files) {
    invocation inv;
    inv.program = need_program(ctx, "tabscope");
    args.push_back("--");
    args.insert(args.end(), files.begin(), files.end());
    inv.args = args;
    return run_passing_status(ctx, inv);
}

}  // namespace dds
