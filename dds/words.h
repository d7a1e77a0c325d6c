// The words of a dds command line, read as its commands' options take them before CLI11
// parses them, so every mistake is said in dds's own words: an unknown command or option
// with the nearest one, an option given twice, a value missing, a word too many or too few,
// a command's option before the command.
#pragma once
#include <CLI/CLI.hpp>
#include <string>
#include <vector>

namespace dds {

struct checked_line {
    std::vector<std::string> words;  // for CLI11, without argv[0]: "help CMD" as "CMD --help"
    std::vector<std::string> tail;   // the words after "--" of dos and dosbox: the program's
};

// The line after "dds" checked against the commands of app; a usage_error for a bad one.
checked_line check_words(const CLI::App &app, const std::vector<std::string> &words);

// The name among names nearest to typed (by edits, or as its start), or "" when none is near.
std::string nearest(const std::string &typed, const std::vector<std::string> &names);

}  // namespace dds
