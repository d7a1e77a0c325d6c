// ALSA's own account of what went wrong, kept for our messages instead of the form ALSA
// prints on standard error by itself.
#pragma once
#include <string>

namespace host {

// From now on ALSA's messages are kept, not printed; what was kept so far is forgotten.
void keep_alsa_messages();

void forget_alsa_messages();

// Whether ALSA said something since it was last forgotten (a plugin may tell a failure
// only so).
bool alsa_said_something();

// snd_strerror(err), with what ALSA said since, in brackets; forgets it.
std::string alsa_reason(long err);

}  // namespace host
