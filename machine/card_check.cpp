/*
 * Compares the printer card's base with the port the program plays; error is written only on
 * refusal, so a true result leaves the caller's string as it was.
 */
#include "machine/card_check.h"

#include <stdio.h>

namespace machine {

bool card_at_program_port(const settings &s, uint16_t program_port, std::string &error) {
    // Without a clock the run is refused as such by parse_settings.
    if (!s.keys_after || !s.clock_hz || s.lpt_base < 0 || s.lpt_base == program_port) return true;
    char why[320];
    // The status port is the base plus one: a program at 0x378 is reported with 0x379.
    snprintf(why, sizeof why,
             "no printer card at the port the program plays: DDS_LPT_BASE puts the card at 0x%X, the "
             "program plays 0x%X (status at 0x%X), so the clock edges DDS_KEY_AFTER=%llu waits for never "
             "come and the run would never stop",
             s.lpt_base, program_port, program_port + 1u, static_cast<unsigned long long>(s.keys_after));
    error = why;
    return false;
}

}  // namespace machine
