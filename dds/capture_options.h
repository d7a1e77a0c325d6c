// The options of the commands that record a sound card's input (capture, measure --capture,
// show --capture, response), each defined once, and a capture run as dds runs one: Ctrl-C,
// SIGTERM and SIGHUP end it (what was heard is kept), a line says what it records, and a
// progress line on a terminal shows the time and the peak.
#pragma once
#include <CLI/CLI.hpp>
#include <string>

#include "dds/capture.h"
#include "dds/command.h"

namespace dds {

// --rate, --channel, --seconds; the device's option is the command's own (--device for
// capture, --capture for the others).
struct capture_options {
    std::string device, rate, channel = "1", seconds;

    // device_flag is "--device" or "--capture"; seconds_help says what --seconds does there
    // (none: a command whose capture has a length of its own).
    void add_to(CLI::App *app, const std::string &device_flag, const std::string &device_help,
                const std::string &seconds_help);
    // The request the options stand for; a usage_error for a bad one.
    capture_request parse() const;
};

struct capture_run {
    capture_result result;
    int signal = 0;  // the signal that ended it, if one did
};

// Captures into path (or into memory when path is empty) with the signals taken and the
// lines shown; what it is for ("into FILE", "to measure") is said in the first line.
capture_run run_capture(context &ctx, const capture_request &req, const std::string &path,
                        const std::string &what_for);

// A device's name as a file's (default -> default, hw:1,0 -> hw_1_0), for what it records.
std::string device_file_name(const std::string &device);

}  // namespace dds
