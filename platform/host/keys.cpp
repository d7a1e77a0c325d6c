// The keys as the player sees them when more than the script and Ctrl-C has a say: a
// sound card paced by the samples, a real port's edges, a virtual console.
#include "common/host_time.h"
#include "run.h"

namespace host {

namespace {

constexpr uint64_t CONSOLE_POLL_NS = 10000000;  // a held key is seen within 10 ms
uint64_t console_polled_ns = 0;
uint8_t console_held = 0;

// Hands the sound card the clock periods ended by now, the steady reads taken included.
void catch_up() { sim.catch_up(now + uint64_t{steady_granted - steady_reads} * bus_ns); }

}  // namespace

// The script's keys (its edges counted on the real port when there is one), Ctrl for
// Ctrl-C, and a virtual console's own keys.
uint8_t shift_state() {
    if (live) catch_up();
    uint8_t keys = real_port ? sim.keyboard().shift_state(port.edges()) : sim.shift_state();
    if (ctrl_c) keys |= machine::bios_keyboard::CTRL;
    if (console.is_open()) {
        const uint64_t t = host_time::monotonic_ns();
        if (!console_polled_ns || t - console_polled_ns >= CONSOLE_POLL_NS) {
            console_held = console.held();
            console_polled_ns = t;
        }
        keys |= console_held;
    }
    if (port.failed()) keys |= machine::bios_keyboard::CTRL;  // a dead port ends playback
    return keys;
}

}  // namespace host
