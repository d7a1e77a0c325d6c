// A signal's name for a message: "SIGUSR1", "SIGRTMIN+3" (glibc names no real-time one,
// and sigabbrev_np gives a null pointer for it), "signal 99" for a number no signal has.
#pragma once
#include <signal.h>
#include <string.h>

#include <string>

namespace signals {

inline std::string name(int number) {
    if (number >= SIGRTMIN && number <= SIGRTMAX)
        return number == SIGRTMIN ? "SIGRTMIN" : "SIGRTMIN+" + std::to_string(number - SIGRTMIN);
    const char *abbrev = sigabbrev_np(number);
    return abbrev ? std::string("SIG") + abbrev : "signal " + std::to_string(number);
}

}  // namespace signals
