// dds's help, laid out for people and for help2man, which makes the manual page from
// `dds --help-all` at build time: "Name:" lines followed by indented ones become
// sub-sections, "Options:" and "Examples:" sections, indented "-x  text" lines options.
#pragma once
#include <CLI/CLI.hpp>
#include <string>

namespace dds {

class help_format : public CLI::FormatterBase {
   public:
    std::string make_help(const CLI::App *app, std::string name, CLI::AppFormatMode mode) const override;
};

}  // namespace dds
