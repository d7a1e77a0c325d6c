// The simulated PC around the emulated CPU: DOS, the printer port and its clock,
// the interrupt controller's mask, the shift-state byte and the CMOS clock.
#pragma once
#include <string>
#include <vector>

// Exit status of a run that the harness itself ended: the program reached something
// this PC does not provide, the CPU failed, or it ran past its instruction limit.
constexpr int HARNESS_FAULT = 125;

// Loads and runs one program in the current folder; returns its exit status.
int run_on_pc(const std::string &com, const std::vector<std::string> &args);
