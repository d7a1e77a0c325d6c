// Settings of the simulated PC, by name, from whatever the caller reads them from
// (the host player reads the environment; a CPU harness may read the same names).
#pragma once
#include <stdint.h>

#include <string>
#include <utility>
#include <vector>

#include "common/facts.h"
#include "machine/dos_clock.h"
#include "machine/mc146818.h"

namespace machine {

enum class pacing { automatic, virtual_time, real_time };

struct settings {
    uint32_t clock_hz = DEFAULT_CLOCK_HZ;  // 0: no clock, bit 7 stays at clock_level
    bool clock_level = false;         // bit 7 as read when the run starts
    pacing pace = pacing::automatic;  // automatic: virtual when a key is scripted
    uint32_t bus_ns = 1000;           // virtual time per port access
    uint8_t keys = 0;                 // scripted stop keys (shift-state bits 0..3)
    uint64_t keys_after = 0;          // ... held from this edge on
    uint8_t locks = 0;                // shift-state bits 4..7, on all along
    uint8_t pic_mask = 0xB8;
    bool rtc_given = false;  // else the caller sets rtc from the host's local time
    rtc_registers rtc;
    uint32_t rtc_uip_reads = 0;
    bool dos_given = false;  // else the caller sets dos from the host's local time
    calendar dos;
    int lpt_base = -1;   // -1: the caller's default
    bool ack_level = true;              // status bit 6 (nAck) until its first change
    std::vector<uint64_t> ack_changes;  // ... which come at these edges (increasing)
    uint64_t ack_every = 0;             // ... or every this many edges
    std::string record;  // WAV file, empty for none
    std::string report;  // report file, empty for none
    // Not a setting: the files the program is given (its arguments, the program file),
    // which neither output may be, as they would be overwritten. The caller fills it in.
    std::vector<std::string> keep;
    // Not a setting either: other files the run writes (a sound device that is a file), as
    // {the setting as a message names it, the path}, which the outputs may not be, nor they
    // a file of keep.
    std::vector<std::pair<std::string, std::string>> more_outputs;
};

// Every name parse_settings reads, null-terminated: its table's.
extern const char *const *const SETTING_NAMES;

// The first DDS_ name in env (an environ-style list) that is neither one of
// SETTING_NAMES nor one of own (null-terminated); empty when every name is known.
// A misspelt name would otherwise be ignored without a word.
std::string unknown_setting(char *const *env, const char *const *own);

// Reads each setting through get (nullptr or "" = not set). On a bad value returns false
// with a message that names the setting. Which settings apply to a run, and together, is
// machine/setting_rules.h's.
bool parse_settings(const char *(*get)(const char *name), settings &out, std::string &error);

// A number setting is a whole number as common/digits.h's parse_or_hex takes it: decimal
// digits, or 0x or 0X and hex digits, nothing else.

// The registers of a calendar time, as the chip keeps them (two-digit year).
rtc_registers rtc_from(const calendar &c);

}  // namespace machine
