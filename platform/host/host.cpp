// Starts the simulated PC before main, from the DDS_* settings in the environment,
// and writes its recording and report when the process ends. A bad setting stops
// the program before it opens anything, with a status none of the programs use.
// DDS_PORT names a real printer port (ppdev): it is claimed here, before the program
// opens its table, and released when the process ends.
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <string>

#include "audio.h"
#include "common/main_guard.h"
#include "console.h"
#include "ppdev.h"
#include "platform/pc.h"
#include "realtime.h"

extern char **environ;

namespace host {

constexpr int BAD_SETTING = 78;  // EX_CONFIG
// EX_IOERR: the sound device failed during playback, or the real port stopped answering
constexpr int IO_FAILED = 74;
constexpr int START_FAILED = 71;  // EX_OSERR: the host gave too little (memory) to start
constexpr uint64_t NS = 1000000000;
constexpr uint64_t CONSOLE_POLL_NS = 10000000;    // a held key is seen within 10 ms
constexpr const char *PORT_SETTING = "DDS_PORT";  // the host's own: dosrun has no real port

machine::pc sim;
uint64_t now = 0;
uint64_t bus_ns = 0;
volatile sig_atomic_t ctrl_c = 0;
static bool live = false;  // DDS_AUDIO: the sound card takes the samples and sets the pace
uint8_t playback[32768];
static bool real_port = false;                  // DDS_PORT is open: the two registers below are its
static uint16_t real_data = 0, real_status = 0;  // their I/O addresses
static ppdev_port port;
uint32_t steady_reads = 0, steady_granted = 0;
uint8_t steady_status = 0;
bool more_keys = false;
static uint64_t start_ns = 0;
static alsa_sink sound;

// Settings of this platform itself, beside the simulated PC's.
static const char *const HOST_SETTING_NAMES[] = {"DDS_AUDIO", PORT_SETTING, nullptr};
static vt_keys console;
static uint64_t console_polled_ns = 0;
static uint8_t console_held = 0;

static uint64_t monotonic_ns() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<uint64_t>(t.tv_sec) * NS + static_cast<uint64_t>(t.tv_nsec);
}

uint64_t real_now() { return monotonic_ns() - start_ns; }

static uint64_t bus_reciprocal = 0;  // ceil(2^64 / bus_ns), for bus_ns > 1
static uint64_t reciprocal_up_to = 0;  // UINT32_MAX with a reciprocal, else 0: always divide
static bool steady_on = false;       // virtual time, and the card where this program reads

// n / bus_ns, at most UINT32_MAX. A divide costs more than the rest of a status read
// that goes to the model; below 2^32 a multiply by the reciprocal gives the same
// quotient exactly (Lemire, Kaser and Kurz, "Faster remainder by direct computation", 2019).
static uint32_t bus_periods(uint64_t n) {
    if (__builtin_expect(n <= reciprocal_up_to, 1))
        return static_cast<uint32_t>((static_cast<unsigned __int128>(bus_reciprocal) * n) >> 64);
    const uint64_t q = n / bus_ns;
    return q > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(q);  // a clock that never toggles
}

// After a status read at now that read v: reads at now + k bus_ns, k = 1, 2, ...,
// see no toggle while they come before it.
static uint8_t grant(uint8_t v) {
    steady_granted = steady_reads = bus_periods(sim.lpt().status_changes_at() - now - 1);
    return steady_status = v;
}

[[gnu::noinline]] int in_model(uint16_t port) {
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

[[noreturn]] static void refuse(const std::string &why) {
    fprintf(stderr, "%s: simulated PC: %s\n", program_invocation_short_name, why.c_str());
    exit(BAD_SETTING);
}

[[noreturn]] static void refuse_port(const std::string &path, const std::string &why) {
    fprintf(stderr, "%s: %s=%s: %s\n", program_invocation_short_name, PORT_SETTING, path.c_str(),
            why.c_str());
    exit(BAD_SETTING);
}

static void check_names() {
    const std::string name = machine::unknown_setting(environ, HOST_SETTING_NAMES);
    if (!name.empty()) refuse(name + " is not a setting of the simulated PC");
}

static machine::calendar local_now() {
    timespec t;
    clock_gettime(CLOCK_REALTIME, &t);
    tm l;
    localtime_r(&t.tv_sec, &l);
    machine::calendar c;
    c.year = l.tm_year + 1900, c.month = l.tm_mon + 1, c.day = l.tm_mday;
    c.hour = l.tm_hour, c.minute = l.tm_min, c.second = l.tm_sec;
    c.hsecond = static_cast<int>(t.tv_nsec / 10000000);
    return c;
}

// Hands the sound card the clock periods ended by now, the steady reads taken included.
static void catch_up() { sim.catch_up(now + uint64_t{steady_granted - steady_reads} * bus_ns); }

// The keys as the player sees them: the script's (its edges counted on the real port
// when there is one), Ctrl for Ctrl-C, and a virtual console's own keys.
uint8_t shift_state() {
    if (live) catch_up();
    uint8_t keys = real_port ? sim.keyboard().shift_state(port.edges()) : sim.shift_state();
    if (ctrl_c) keys |= machine::bios_keyboard::CTRL;
    if (console.is_open()) {
        const uint64_t t = ppdev_port::monotonic_ns();
        if (!console_polled_ns || t - console_polled_ns >= CONSOLE_POLL_NS) {
            console_held = console.held();
            console_polled_ns = t;
        }
        keys |= console_held;
    }
    if (port.failed()) keys |= machine::bios_keyboard::CTRL;  // a dead port ends playback
    return keys;
}

static void finish() {
    if (real_port) sim.report_port_instead(port.report());
    std::string error;
    if (!sim.finish(error))
        fprintf(stderr, "%s: simulated PC: %s\n", program_invocation_short_name, error.c_str());
    port.release();
    if (port.failed()) {
        fprintf(stderr, "%s: %s=%s: %s\n", program_invocation_short_name, PORT_SETTING, port.path().c_str(),
                port.failure().c_str());
        fflush(nullptr);
        _exit(IO_FAILED);  // not the resync's status: the run did not play as asked
    }
    if (sound.failed()) {
        // The program ended as on a stop key and returned the resync's status: say instead
        // that the sound stopped by itself. Nothing else is left to run but stdio's flush.
        fflush(stdout);
        _exit(IO_FAILED);
    }
}

// With a real port: what does not apply is refused, the port is claimed, real time is
// asked for, and the report's gap limit is half a clock period at DDS_CLOCK_HZ.
static void open_port(const std::string &path, const machine::settings &s) {
    if (s.pace == machine::pacing::virtual_time)
        refuse_port(path, "DDS_PACING=virtual does not apply: a real port runs in real time");
    if (!s.record.empty())
        refuse_port(path, "DDS_RECORD does not apply: it records the simulated DAC, and the DAC is real");
    for (const char *ack : {"DDS_ACK", "DDS_ACK_LEVEL"})
        if (getenv(ack) && *getenv(ack))
            refuse_port(path,
                        std::string(ack) + " does not apply: the real port's ACK line (pin 10) is read");
    std::string error;
    if (!port.open(path, error)) refuse_port(path, error);
    const uint16_t base = static_cast<uint16_t>(s.lpt_base);
    real_data = base;
    real_status = static_cast<uint16_t>(base + 1);
    real_port = true;
    if (s.clock_hz) port.set_gap_limit(NS / (2ull * s.clock_hz));
    const std::string warning = go_real_time();
    if (!warning.empty()) fprintf(stderr, "%s: %s\n", program_invocation_short_name, warning.c_str());
}

static void on_sigint(int) { ctrl_c = 1; }

// glibc calls each .init_array function with the process's arguments. This one runs
// before the constructors (priority 101 goes first), so start() knows the files the
// program is given without the program telling it.
static int given_count = 0;
static char **given = nullptr;
__attribute__((constructor(101))) static void save_arguments(int argc, char **argv, char **) {
    given_count = argc;
    given = argv;
}

// The card is the sample clock: nothing else may set the pace.
static void check_audio(const machine::settings &s, const char *audio) {
    const std::string with = std::string(" cannot be used with DDS_AUDIO=") + audio;
    if (s.pace != machine::pacing::automatic)
        refuse(std::string("DDS_PACING=") + getenv("DDS_PACING") + with + ": the sound card is the clock");
    if (!s.clock_hz) refuse("DDS_CLOCK_HZ=0" + with + ": the sound card needs a sample rate");
}

static void start() {
    check_names();
    machine::settings s;
    std::string error;
    // Every argument may be a file the program reads (the player's table is one).
    for (int i = 1; i < given_count; i++) s.keep.push_back(given[i]);
    if (!machine::parse_settings([](const char *name) -> const char * { return getenv(name); }, s, error))
        refuse(error);
    const machine::calendar here = local_now();
    if (!s.rtc_given) s.rtc = machine::rtc_from(here);
    if (!s.dos_given) {
        s.dos = here;
        if (!machine::dos_clock::valid_date(here.year, here.month, here.day)) s.dos.year = 1980;
    }
#ifdef PORT_BASE
    if (s.lpt_base < 0) s.lpt_base = PORT_BASE;  // the card is where this program looks
#endif
    if (s.lpt_base < 0) s.lpt_base = 0x378;
    atexit(finish);
    const char *port_path = getenv(PORT_SETTING);
    const char *audio = getenv("DDS_AUDIO");
    live = audio && *audio;
    if (live && port_path && *port_path)
        refuse(std::string("DDS_AUDIO=") + audio + " cannot be used with " + PORT_SETTING + "=" + port_path +
               ": the sound card's clock is not the real port's");
    if (port_path && *port_path) open_port(port_path, s);
    // Scripted stops run in virtual time; a person stops by hand, in real time.
    const bool virtual_time = !real_port && (s.pace == machine::pacing::virtual_time ||
                                             (s.pace == machine::pacing::automatic && s.keys));
    if (live) check_audio(s, audio);
    // With a sound card, time is virtual too, and the card's blocking writes hold it to
    // the card's own rate.
    bus_ns = virtual_time || live ? s.bus_ns : 0;
    if (bus_ns > 1) bus_reciprocal = UINT64_MAX / bus_ns + 1, reciprocal_up_to = UINT32_MAX;
    if (live && !sound.open(audio, s.clock_hz, &ctrl_c, error)) refuse(error);
    if (!sim.configure(s, NS, error)) {
        sound.close();
        refuse(error);
    }
    if (real_port) sim.divert(real_data, [](uint8_t v) { port.write_data(v); });
    if (live) {
        sim.stream_to(&sound, sound.period_frames());
        // A device may be a pipe (the file plugin's "| command"): its reader going away is
        // a failed stream, not a reason for the player to die without restoring anything.
        signal(SIGPIPE, SIG_IGN);
    }
    // A scripted run takes its keys from the script alone, so it stays repeatable.
    if (!s.keys) console.open(STDIN_FILENO);
    steady_on = bus_ns && sim.status_port() == STEADY_PORT;
    more_keys = live || real_port || console.is_open();
    start_ns = monotonic_ns();
    struct sigaction a = {};
    a.sa_handler = on_sigint;
    // Every Ctrl-C only holds Ctrl: the player always reaches its stop test (it looks at
    // the keys even without a clock), so the mask is restored and the clock resynced.
    sigaction(SIGINT, &a, nullptr);
}

// Defined after sim, so it runs after sim is constructed. An exception (out of memory)
// must not abort before main: it ends the program as a refusal does, with its own status.
static const struct starter {
    starter() {
        const int failed =
            guarded_main(program_invocation_short_name, START_FAILED, [] { return start(), 0; });
        if (failed) exit(failed);
    }
} started;

}  // namespace host

// The programs' fopen (the link sends their calls here): a file opened for reading must
// answer. A FIFO opened for reading and writing is its own writer, so a read of it
// never returns, and a socket or a folder holds nothing: all fail as a file that cannot
// be opened (DOS refuses to open a folder too).
// Devices that answer at once (/dev/null) still open. The open does not wait either:
// a FIFO opened for reading alone would wait for a writer.
extern "C" FILE *__real_fopen(const char *path, const char *mode);
extern "C" FILE *__wrap_fopen(const char *path, const char *mode) {
    if (mode[0] != 'r') return __real_fopen(path, mode);
    const int fd = open(path, (strchr(mode, '+') ? O_RDWR : O_RDONLY) | O_NONBLOCK);
    if (fd < 0) return nullptr;
    struct stat st;
    if (fstat(fd, &st) || S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode) || S_ISDIR(st.st_mode) ||
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK)) {
        close(fd);
        errno = ENXIO;
        return nullptr;
    }
    FILE *f = fdopen(fd, mode);
    if (!f) close(fd);
    return f;
}

void playback_fill(const uint8_t *src) { memcpy(host::playback, src, sizeof host::playback); }

void _dos_getdate(dosdate_t *date) {
    const machine::calendar &c = host::sim.dos().now();
    date->day = c.day;
    date->month = c.month;
    date->year = c.year;
    date->dayofweek = machine::dos_clock::day_of_week(c.year, c.month, c.day);
}

void _dos_gettime(dostime_t *time) {
    const machine::calendar &c = host::sim.dos().now();
    time->hour = c.hour;
    time->minute = c.minute;
    time->second = c.second;
    time->hsecond = c.hsecond;
}

int _dos_setdate(const dosdate_t *date) {
    return host::sim.dos().set_date(date->year, date->month, date->day);
}

int _dos_settime(const dostime_t *time) {
    return host::sim.dos().set_time(time->hour, time->minute, time->second, time->hsecond);
}
