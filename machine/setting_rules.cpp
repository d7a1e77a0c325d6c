#include "machine/setting_rules.h"

#include <stdio.h>

namespace machine {

namespace {

struct rule;
struct run {
    const settings &s;
    const run_kind &k;
    setting_text get;

    std::string text(const char *name) const {
        const char *v = get(name);
        return v ? v : "";
    }
    bool given(const char *name) const { return !text(name).empty(); }
    bool real_port() const { return !k.real_port.empty(); }
    bool sound_card() const { return !k.sound_card.empty(); }
    // The card sits elsewhere than the port the program plays.
    bool card_moved() const { return k.program_port >= 0 && s.lpt_base >= 0 && s.lpt_base != k.program_port; }
};

struct rule {
    bool of_real_port;
    const char *setting;  // the setting the rule is about, where one row serves several
    const char *why;
    bool (*breaks)(const rule &, const run &);
    std::string (*says)(const rule &, const run &);
};

// A setting of the simulated card, which a real port does not have.
bool simulated_only(const rule &u, const run &r) { return r.real_port() && r.given(u.setting); }
std::string does_not_apply(const rule &u, const run &r) {
    return std::string(u.setting) + "=" + r.text(u.setting) + " does not apply: " + u.why;
}

std::string no_card_at_program_port(const rule &, const run &r) {
    char why[320];
    snprintf(why, sizeof why,
             "no printer card at the port the program plays: DDS_LPT_BASE puts the card at 0x%X, the "
             "program plays 0x%X (status at 0x%X), so the clock edges DDS_KEY_AFTER=%llu waits for never "
             "come and the run would never stop",
             r.s.lpt_base, r.k.program_port, r.k.program_port + 1u,
             static_cast<unsigned long long>(r.s.keys_after));
    return why;
}

std::string real_port_elsewhere(const rule &, const run &r) {
    char why[160];
    snprintf(why, sizeof why,
             "DDS_LPT_BASE=0x%X does not apply: the real port stands at the program's own registers "
             "(0x%03X and 0x%03X)",
             r.s.lpt_base, r.k.program_port, r.k.program_port + 1);
    return why;
}

// In order: the first a run breaks is the one it is told.
const rule RULES[] = {
    {false, "DDS_KEY_AFTER", "", [](const rule &u, const run &r) { return r.given(u.setting) && !r.s.keys; },
     [](const rule &u, const run &r) {
         return "DDS_KEY_AFTER=" + r.text(u.setting) + " names no key: set DDS_KEY too";
     }},
    // Without a clock no edge ever comes, so a key due after one never goes down. A real
    // port brings its own clock; there DDS_CLOCK_HZ only states its rate.
    {false, "DDS_KEY_AFTER", "",
     [](const rule &, const run &r) { return r.s.keys_after && !r.s.clock_hz && !r.real_port(); },
     [](const rule &, const run &r) {
         return "DDS_KEY_AFTER=" + r.text("DDS_KEY_AFTER") +
                " waits for clock edges, and DDS_CLOCK_HZ=" + r.text("DDS_CLOCK_HZ") +
                " makes none: the run would never stop";
     }},
    {false, nullptr, "", [](const rule &, const run &r) { return r.sound_card() && r.real_port(); },
     [](const rule &, const run &r) {
         return r.k.sound_card + " cannot be used with " + r.k.real_port +
                ": the sound card's clock is not the real port's";
     }},
    // The edges are the card's, and a program that plays a port where no card stands reads
    // 0xFF there (the bus floats high, bit 7 stuck). A key held from the start needs no edge.
    {false, nullptr, "",
     [](const rule &, const run &r) {
         return !r.real_port() && r.s.keys_after && r.s.clock_hz && r.card_moved();
     },
     no_card_at_program_port},
    {true, nullptr, "",
     [](const rule &, const run &r) { return r.real_port() && r.s.pace == pacing::virtual_time; },
     [](const rule &, const run &) {
         return std::string("DDS_PACING=virtual does not apply: a real port runs in real time");
     }},
    {true, "DDS_RECORD", "it records the simulated DAC, and the DAC is real", simulated_only, does_not_apply},
    {true, "DDS_BUS_NS", "a real port's accesses take the time they take", simulated_only, does_not_apply},
    {true, "DDS_CLOCK_LEVEL", "bit 7 is the real clock's", simulated_only, does_not_apply},
    {true, "DDS_ACK", "the real port's ACK line (pin 10) is read", simulated_only, does_not_apply},
    {true, "DDS_ACK_LEVEL", "the real port's ACK line (pin 10) is read", simulated_only, does_not_apply},
    {true, nullptr, "", [](const rule &, const run &r) { return r.real_port() && r.card_moved(); },
     real_port_elsewhere},
    // The card is the sample clock: nothing else may set the pace.
    {false, nullptr, "",
     [](const rule &, const run &r) { return r.sound_card() && r.s.pace != pacing::automatic; },
     [](const rule &, const run &r) {
         return "DDS_PACING=" + r.text("DDS_PACING") + " cannot be used with " + r.k.sound_card +
                ": the sound card is the clock";
     }},
    {false, nullptr, "", [](const rule &, const run &r) { return r.sound_card() && !r.s.clock_hz; },
     [](const rule &, const run &r) {
         return "DDS_CLOCK_HZ=0 cannot be used with " + r.k.sound_card +
                ": the sound card needs a sample rate";
     }},
    {false, "DDS_BUS_NS", "",
     [](const rule &u, const run &r) {
         return !r.k.counts_instructions && !r.real_port() && !r.sound_card() && !virtual_time(r.s, r.k) &&
                r.given(u.setting);
     },
     [](const rule &u, const run &r) {
         return std::string(u.setting) + "=" + r.text(u.setting) +
                " does not apply: in real time a port access takes the time it takes (a scripted stop, "
                "DDS_KEY, or DDS_PACING=virtual runs in virtual time)";
     }},
};

}  // namespace

bool virtual_time(const settings &s, const run_kind &k) {
    return k.real_port.empty() && (s.pace == pacing::virtual_time || (s.pace == pacing::automatic && s.keys));
}

bool settings_apply(const settings &s, const run_kind &k, setting_text get, refusal &r) {
    const run given{s, k, get};
    for (const rule &u : RULES)
        if (u.breaks(u, given)) {
            r.message = u.says(u, given);
            r.of_real_port = u.of_real_port;
            return false;
        }
    return true;
}

}  // namespace machine
