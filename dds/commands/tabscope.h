// show and measure are tabscope's commands, run as tabscope (the same program, its messages
// and its statuses: 0 done, 1 a file it cannot read, measure or write, 2 a bad line).
#pragma once
#include <CLI/CLI.hpp>
#include <functional>
#include <string>
#include <vector>

#include "dds/capture_options.h"
#include "dds/command.h"

namespace dds {

// "--increment K", checked here as the player takes K.
void add_increment(CLI::App *c, std::string &k);
std::vector<std::string> increment_args(const std::string &k);

// tabscope with args, then "--" and the files (a file named -x is a file); in dir, when given.
int run_tabscope(context &ctx, std::vector<std::string> args, const std::vector<std::string> &files,
                 const std::string &dir = "");

// FILE or --capture DEVICE, one of them, for command ("measure"): true when it is the
// capture. --capture's own options go with it alone. A usage_error for neither or both.
bool captures(const std::string &command, bool files, const capture_options &capture);

// What the card hears (--capture DEVICE), for one second unless --seconds says, recorded into
// a WAV file named after the device in a folder of its own (in TMPDIR), which then goes with
// everything in it; measure(folder, name) is run on it and its status is the one. A capture
// that cannot be made is said, with its status, and nothing is measured.
int on_capture(context &ctx, const capture_options &options, const std::string &what_for,
               const std::function<int(const std::string &folder, const std::string &name)> &measure);

}  // namespace dds
