// dds's commands, one file each. To add one: write dds/commands/NAME.cpp with a class
// derived from command (its options in the constructor, its work in run) and a maker
// below, add the maker to COMMANDS in the order the help lists them, and the file to
// dds/CMakeLists.txt.
#pragma once
#include <CLI/CLI.hpp>
#include <memory>

#include "dds/command.h"

namespace dds {

using command_maker = std::unique_ptr<command> (*)(CLI::App &dds);

std::unique_ptr<command> play_command(CLI::App &dds);
std::unique_ptr<command> sweep_command(CLI::App &dds);
std::unique_ptr<command> plan_command(CLI::App &dds);
std::unique_ptr<command> tables_command(CLI::App &dds);
std::unique_ptr<command> make_command(CLI::App &dds);
std::unique_ptr<command> show_command(CLI::App &dds);
std::unique_ptr<command> measure_command(CLI::App &dds);
std::unique_ptr<command> dos_command(CLI::App &dds);
std::unique_ptr<command> dosbox_command(CLI::App &dds);
std::unique_ptr<command> capture_command(CLI::App &dds);
std::unique_ptr<command> response_command(CLI::App &dds);
std::unique_ptr<command> panel_command(CLI::App &dds);

inline constexpr command_maker COMMANDS[] = {play_command,     sweep_command, plan_command,    tables_command,
                                             make_command,     show_command,  measure_command, capture_command,
                                             response_command, dos_command,   dosbox_command,  panel_command};

}  // namespace dds
