// The host target's PC: a simulated machine (machine/pc.h). Port reads and writes
// are inline, since the status read is the player's hot path. Time is nanoseconds
// since start, virtual (a fixed bus time per port access) or read from the host.
// With DDS_PORT, the printer port's data and status registers are a real port (ppdev,
// start.cpp, bus.cpp): its reads and writes leave the inline paths for the model's slow ones.
#pragma once
#include <signal.h>
#include <stdint.h>

#include "common/facts.h"
#include "machine/pc.h"

namespace host {

extern machine::pc sim;
extern uint64_t now;                  // ns of the simulated PC
extern uint64_t bus_ns;               // virtual time per port access; 0 when following real time
extern volatile sig_atomic_t ctrl_c;  // Ctrl-C, or a failed sound device: Ctrl stands held
extern uint8_t playback[TABLE_SIZE];

uint64_t real_now();
extern bool more_keys;  // the keys need shift_state(): a sound card, a real port or a console
uint8_t shift_state();

// In virtual time the status register is known until the clock's next toggle, so
// the reads before it need not go to the model: steady_reads says how many are left,
// steady_status what they read, and now catches up with them at the next access
// that does go to the model. Only the status register this program was built for is
// read so, when the card sits there: the player names it as a constant, so a read
// needs no test of the port.
#ifdef PORT_LPT
constexpr int STEADY_PORT = lpt_base(PORT_LPT) + 1;
#else
constexpr int STEADY_PORT = -1;
#endif
extern uint32_t steady_reads, steady_granted;  // left, and granted at the last model read
extern uint8_t steady_status;

inline uint64_t tick() {
    if (!bus_ns) return now = real_now();
    // This access takes a bus time, as a read would: one steady read fewer after it.
    now += static_cast<uint64_t>(steady_granted - steady_reads + 1) * bus_ns;
    steady_granted = steady_reads = steady_reads ? steady_reads - 1 : 0;
    return now;
}

int in_model(uint16_t port);  // a read that goes to the model, granting steady reads after it
int in_unsteady(uint16_t port);  // a status read that found no steady read left

}  // namespace host

inline int inp(uint16_t port) {
    // A real port's status register is never steady: its reads go the long way.
    if (port != host::STEADY_PORT) return host::in_model(port);
    // One subtraction in memory takes a read and says whether there was one left
    // (from C, GCC makes a load, a subtraction, a store and a test of it). The write
    // is declared as a memory clobber: with an output operand GCC 12 has been seen
    // to send the jump back to the subtraction.
#if defined(__x86_64__) || defined(__i386__)
    asm goto("subl $1, %0\n\tjb %l[none_left]" : : "m"(host::steady_reads) : "cc", "memory" : none_left);
#else
    if (__builtin_sub_overflow(host::steady_reads, 1u, &host::steady_reads)) goto none_left;
#endif
    return host::steady_status;
none_left:
    return host::in_unsteady(port);
}
inline void outp(uint16_t port, uint8_t value) { host::sim.out(port, value, host::tick()); }
inline void _disable() { host::sim.cli(); }
inline void _enable() { host::sim.sti(); }
// Ctrl-C stands for holding Ctrl. A sound card, a real port or a console has more to
// say (keys.cpp); the script's keys and Ctrl-C alone stay inline.
inline bool bios_shift_test(uint8_t mask) {
    if (host::more_keys) return host::shift_state() & mask;
    return (host::sim.shift_state() | (host::ctrl_c ? machine::bios_keyboard::CTRL : 0)) & mask;
}
inline uint16_t playback_out(uint16_t port, uint16_t phase, uint16_t step) {
    outp(port, host::playback[phase & 0x7FFF]);
    return static_cast<uint16_t>(phase + 1 + step) & 0x7FFF;
}
// The fine player's: the index over a 16-bit fraction; the buffer holds the table once
// here, so the index is masked where DOS's 64 KiB buffer needs no mask.
inline uint16_t playback_out_fine(uint16_t port, uint16_t phase, uint16_t step, uint16_t &fraction,
                                  uint16_t fraction_step) {
    outp(port, host::playback[phase & 0x7FFF]);
    const uint32_t sum = uint32_t{fraction} + fraction_step;
    fraction = static_cast<uint16_t>(sum);
    return static_cast<uint16_t>(phase + 1 + step + (sum >> 16));
}
void playback_fill(const uint8_t *src);
inline void playback_fill_twice(const uint8_t *src) { playback_fill(src); }

namespace host {
inline uint32_t schedule[16384];  // 64 KiB, as on DOS
}
inline void schedule_put(uint16_t at, uint32_t record) { host::schedule[at / 4] = record; }
inline void schedule_begin() {}
inline void schedule_end() {}
inline uint32_t schedule_read(uint16_t at) { return host::schedule[at / 4]; }

struct dosdate_t;
struct dostime_t;
void _dos_getdate(dosdate_t *date);
void _dos_gettime(dostime_t *time);
int _dos_setdate(const dosdate_t *date);
int _dos_settime(const dostime_t *time);
