// Signals, for the programs that end a run cleanly whatever ends it.
#pragma once
#include <signal.h>
#include <string.h>

#include <string>

namespace signals {

// A signal's name without its SIG: "USR1", "RTMIN+3" (glibc names no real-time one, and
// sigabbrev_np gives a null pointer for it), "99" for a number no signal has.
inline std::string abbrev(int number) {
    if (number >= SIGRTMIN && number <= SIGRTMAX)
        return number == SIGRTMIN ? "RTMIN" : "RTMIN+" + std::to_string(number - SIGRTMIN);
    const char *a = sigabbrev_np(number);
    return a ? a : std::to_string(number);
}

// Its name for a message: "SIGUSR1", "SIGRTMIN+3", "signal 99".
inline std::string name(int number) {
    const char *a = number >= SIGRTMIN && number <= SIGRTMAX ? "" : sigabbrev_np(number);
    return a ? "SIG" + abbrev(number) : "signal " + std::to_string(number);
}

// The signal's default action ends the process, and a handler may take it: all but
// SIGKILL, those that are ignored or stop by default, and glibc's own (32 and 33).
inline bool ends_by_default(int s) {
    for (int other : {SIGKILL, SIGSTOP, SIGCHLD, SIGCONT, SIGTSTP, SIGTTIN, SIGTTOU, SIGURG, SIGWINCH})
        if (s == other) return false;
    return (s > 0 && s < 32) || (s >= SIGRTMIN && s <= SIGRTMAX);
}

// Takes each signal that ends_by_default, for which skip is false, with handler, unless the
// program was started ignoring it (nohup, a background job): that one stays ignored.
template <typename Skip>
void take_ending(const struct sigaction &handler, Skip skip) {
    for (int number = 1; number < NSIG; number++) {
        struct sigaction was;
        if (ends_by_default(number) && !skip(number) && sigaction(number, nullptr, &was) == 0 &&
            was.sa_handler != SIG_IGN)
            sigaction(number, &handler, nullptr);
    }
}

}  // namespace signals
