// The port accesses that leave the inline paths of pc_target.h: to the model, with the
// steady reads it grants, or to the real port; and the host's real time.
#include "common/host_time.h"
#include "run.h"

namespace host {

uint64_t now = 0;
uint64_t bus_ns = 0;
uint32_t steady_reads = 0, steady_granted = 0;
uint8_t steady_status = 0;

namespace {

uint64_t last_access_ns = 0;
uint64_t bus_reciprocal = 0;    // ceil(2^64 / bus_ns), for bus_ns > 1
uint64_t reciprocal_up_to = 0;  // UINT32_MAX with a reciprocal, else 0: always divide
bool steady_on = false;         // virtual time, and the card where this program reads

// n / bus_ns, at most UINT32_MAX. A divide costs more than the rest of a status read
// that goes to the model; below 2^32 a multiply by the reciprocal gives the same
// quotient exactly (Lemire, Kaser and Kurz, "Faster remainder by direct computation", 2019).
uint32_t bus_periods(uint64_t n) {
    if (__builtin_expect(n <= reciprocal_up_to, 1))
        return static_cast<uint32_t>((static_cast<unsigned __int128>(bus_reciprocal) * n) >> 64);
    const uint64_t q = n / bus_ns;
    return q > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(q);  // a clock that never toggles
}

// After a status read at now that read v: reads at now + k bus_ns, k = 1, 2, ...,
// see no toggle while they come before it.
uint8_t grant(uint8_t v) {
    steady_granted = steady_reads = bus_periods(sim.lpt().status_changes_at() - now - 1);
    return steady_status = v;
}

}  // namespace

void set_bus_time(uint64_t ns) {
    bus_ns = ns;
    if (bus_ns > 1) bus_reciprocal = UINT64_MAX / bus_ns + 1, reciprocal_up_to = UINT32_MAX;
    steady_on = bus_ns && sim.status_port() == STEADY_PORT;
}

// Each access in real time: the longest gap between two says whether the host held the
// player up for longer than a clock period.
uint64_t real_now() {
    const uint64_t t = host_time::monotonic_ns() - start_ns;
    if (last_access_ns && t - last_access_ns > longest_gap_ns) longest_gap_ns = t - last_access_ns;
    last_access_ns = t;
    return t;
}

[[gnu::noinline]] int in_model(uint16_t port) {
    if (__builtin_expect(!began, 0)) begin_run();
    if (real_port && port == real_status) return host::port.read_status();
    const uint8_t v = sim.in(port, tick());
    return port == STEADY_PORT && steady_on ? grant(v) : v;
}

int in_unsteady(uint16_t port) {
    steady_reads = 0;  // the subtraction that found none wrapped it
    if (!steady_on) return in_model(port);
    // Every read granted was taken: this one comes a bus time after the last of them.
    now += (steady_granted + uint64_t{1}) * bus_ns;
    return grant(sim.read_status(now));
}

}  // namespace host
