// dds panel: the web server over dds's core, for one user on this machine. It listens on
// loopback (another address only when asked, with a warning), prints the address to open
// with its token as its first line, serves the page and the JSON API, and runs until
// Ctrl-C, SIGTERM or SIGHUP, which stop it and every player it started.
#pragma once
#include <stdio.h>

#include <string>

#include "panel/workspace.h"

namespace panel {

// The port dds panel listens on unless told: the player's highest increment.
constexpr int DEFAULT_PORT = 16768;

// Connections served at once; more wait their turn.
constexpr size_t MAX_CONNECTIONS = 256;

// Where the page's files are: share/dds/panel beside bin (installed) or host (the build tree).
std::string page_folder(const std::string &bin);

// Serves until a stop signal; the status dds returns (0 after a stop by signal, 1 when it
// cannot start). open: run xdg-open on the address. The address goes to out, the panel's
// own lines to err.
int serve(options o, bool open, FILE *out, FILE *err);

}  // namespace panel
