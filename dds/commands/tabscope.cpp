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
    inv.capture_err = true;
    const run_outcome r = ctx.runs.run(inv, {}, 0);
    if (!r.started) return fail(ctx, r.error);
    // Its lines said as dds's, naming it; of a line it refused (2), the reason alone, not its usage.
    std::string line;
    for (size_t at = 0; at < r.err.size(); at += line.size() + 1) {
        line = r.err.substr(at, r.err.find('\n', at) - at);
        if (line.rfind("usage:", 0) == 0) break;
        const std::string own = "tabscope: ";
        fprintf(ctx.err, "dds: tabscope: %s\n",
                line.rfind(own, 0) == 0 ? line.substr(own.size()).c_str() : line.c_str());
        if (r.status == USAGE) break;
    }
    return r.status;
}

}  // namespace dds
