// show and measure are tabscope's commands, run as tabscope (the same program, its messages
// and its statuses: 0 done, 1 a file it cannot read, measure or write, 2 a bad line).
#pragma once
#include <CLI/CLI.hpp>
#include <string>
#include <vector>

#include "dds/command.h"

namespace dds {

// "--increment K", checked here as the player takes K.
void add_increment(CLI::App *c, std::string &k);
std::vector<std::string> increment_args(const std::string &k);

// tabscope with args, then "--" and the files (a file named -x is a file).
int run_tabscope(context &ctx, std::vector<std::string> args, const std::vector<std::string> &files);

}  // namespace dds
