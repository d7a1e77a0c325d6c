// The state of a run on the host platform, shared by its files: start.cpp builds it
// before main (the objects with constructors are defined there, in the order the
// start-up needs them), the others read it. Not for the programs: they see pc_target.h.
#pragma once
#include <stdint.h>

#include <string>

#include "audio.h"
#include "common/facts.h"
#include "console.h"
#include "machine/setting_rules.h"
#include "machine/settings.h"
#include "pc_target.h"
#include "ppdev.h"

namespace host {

constexpr uint64_t NS = 1000000000;
constexpr const char *PORT_SETTING = "DDS_PORT";  // the host's own: dosrun has no real port
constexpr const char *AUDIO_SETTING = "DDS_AUDIO";

// The port this program plays, where it has one (a player): the card is put there.
#ifdef PORT_LPT
constexpr uint16_t PORT_BASE = lpt_base(PORT_LPT);
#endif

extern machine::settings config;  // as the run was set up, for what finish() says
extern ppdev_port port;           // DDS_PORT's real port, when real_port
extern alsa_sink sound;           // DDS_AUDIO's sound card, when live
extern vt_keys console;           // the virtual console's held keys, when it is one
extern bool live;                 // DDS_AUDIO: the sound card takes the samples and sets the pace
extern bool real_port;            // DDS_PORT is open: the two registers below are its
extern uint16_t real_data, real_status;
extern bool began;               // the program has made its first port access
extern uint64_t start_ns;        // the host's monotonic clock when the run started
extern uint64_t longest_gap_ns;  // real time: the longest wait between two accesses

// A setting the run cannot use: said, and the program ends with EXIT_BAD_SETTING.
[[noreturn]] void refuse(const std::string &why);
[[noreturn]] void refuse_port(const std::string &path, const std::string &why);

// The settings from the environment (settings.cpp): the simulated PC's, checked by the
// rules of what applies with what, and the platform's own. Refuses what cannot be used.
struct host_settings {
    machine::settings pc;
    machine::run_kind kind;
    std::string port_path;  // DDS_PORT, empty for none
    std::string audio;      // DDS_AUDIO, empty for none
};
host_settings read_settings(char **given, int given_count);

// The program's first port access (start.cpp): it plays.
void begin_run();

// Virtual time at ns a port access (bus.cpp), or real time for 0; steady reads of the
// status register when the card sits where this program reads.
void set_bus_time(uint64_t ns);

// The line said at the end about edges no sample followed (losses.cpp), "" when none.
std::string losses();

}  // namespace host
