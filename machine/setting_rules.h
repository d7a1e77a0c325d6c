// Which settings do not apply to a run, or not together: one table of rules for every
// platform that reads the settings (the host player, dosrun). The platform says what the
// run is (a real port standing in for the card, a sound card as the clock, the port the
// program plays); the settings never read that for themselves.
#pragma once
#include <stdint.h>

#include <string>

#include "machine/settings.h"

namespace machine {

// What a run is, as the platform under the program knows it.
struct run_kind {
    // A real printer port stands in for the card: its setting as a message names it
    // ("DDS_PORT=/dev/parport0"). Empty: the simulated card.
    std::string real_port;
    // A sound card is the DAC and the clock: its setting as a message names it. Empty: none.
    std::string sound_card;
    int program_port = -1;  // the I/O base the program plays; -1: not known (no player)
    // The harness's time is its count of instructions, whatever the pacing says.
    bool counts_instructions = false;
};

// A rule a run breaks: what it says, and whether it is said of the real port (the port's
// setting heads the message) or of the simulated PC.
struct refusal {
    std::string message;
    bool of_real_port = false;
};

// Reads a setting's text as given (nullptr or "" = not set), for the messages.
using setting_text = const char *(*)(const char *name);

// The first rule that s, read through get, breaks in a run of kind k: false with it.
// lpt_base < 0 is the program's own port.
bool settings_apply(const settings &s, const run_kind &k, setting_text get, refusal &r);

// Whether the run's time is virtual (a fixed bus time a port access) rather than the
// host's: a scripted stop, or DDS_PACING=virtual, on the simulated card.
bool virtual_time(const settings &s, const run_kind &k);

}  // namespace machine
