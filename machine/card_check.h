// Whether a stop scripted after clock edges can ever come: the edges are the printer
// card's, and a program that plays a port where no card stands reads 0xFF there (the
// bus floats high, bit 7 stuck), so it would wait for them for ever.
#pragma once
#include <stdint.h>

#include <string>

#include "machine/settings.h"

namespace machine {

// False, with the message, when s scripts a key after edges (DDS_KEY_AFTER above 0) and
// puts the card (DDS_LPT_BASE) anywhere but at program_port, the I/O base the program
// plays. A key held from the start needs no edge: the first idle key test ends the run.
bool card_at_program_port(const settings &s, uint16_t program_port, std::string &error);

}  // namespace machine
