#include "alsa_message.h"

#include <alsa/asoundlib.h>
#include <stdarg.h>
#include <stdio.h>

namespace host {

namespace {

// A plain array: a device may be opened during static initialisation, perhaps before
// this file's objects are constructed.
char alsa_said[512];

void keep(const char *, int, const char *, int err, const char *fmt, ...) {
    va_list a;
    va_start(a, fmt);
    const int n = vsnprintf(alsa_said, sizeof alsa_said, fmt, a);
    va_end(a);
    if (err && n >= 0 && static_cast<size_t>(n) < sizeof alsa_said)
        snprintf(alsa_said + n, sizeof alsa_said - n, ": %s", snd_strerror(err));
}

}  // namespace

void keep_alsa_messages() {
    snd_lib_error_set_handler(keep);
    *alsa_said = 0;
}

void forget_alsa_messages() { *alsa_said = 0; }

bool alsa_said_something() { return *alsa_said != 0; }

std::string alsa_reason(long err) {
    std::string r = snd_strerror(static_cast<int>(err));
    if (*alsa_said) r += std::string(" (") + alsa_said + ")";
    *alsa_said = 0;
    return r;
}

}  // namespace host
