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
#include "common/facts.h"
#include "common/host_time.h"
#include "common/main_guard.h"
#include "console.h"
#include "machine/setting_rules.h"
#include "platform/pc.h"
#include "ppdev.h"
#include "realtime.h"

extern char **environ;

namespace host {

// The port this program plays, where it has one (a player): the card is put there.
#ifdef PORT_LPT
constexpr uint16_t PORT_BASE = lpt_base(PORT_LPT);
#endif
constexpr uint64_t NS = 1000000000;
constexpr uint64_t CONSOLE_POLL_NS = 10000000;    // a held key is seen within 10 ms
constexpr const char *PORT_SETTING = "DDS_PORT";  // the host's own: dosrun has no real port

machine::pc sim;
uint64_t now = 0;
uint64_t bus_ns = 0;
volatile sig_atomic_t ctrl_c = 0;
static bool live = false;  // DDS_AUDIO: the sound card takes the samples and sets the pace
uint8_t playback[TABLE_SIZE];
static bool real_port = false;                   // DDS_PORT is open: the two registers below are its
static uint16_t real_data = 0, real_status = 0;  // their I/O addresses
static ppdev_port port;
uint32_t steady_reads = 0, steady_granted = 0;
uint8_t steady_status = 0;
bool more_keys = false;
static uint64_t start_ns = 0;
static alsa_sink sound;
static machine::settings config;                         // as the run was set up, for what finish() says
static bool began = false;                               // the program has made its first port access
static uint64_t last_access_ns = 0, longest_gap_ns = 0;  // real time: the longest wait between accesses

// Settings of this platform itself, beside the simulated PC's.
static const char *const HOST_SETTING_NAMES[] = {"DDS_AUDIO", PORT_SETTING, nullptr};
static vt_keys console;
static uint64_t console_polled_ns = 0;
static uint8_t console_held = 0;

// Each access in real time: the longest gap between two says whether the host held the
// player up for longer than a clock period.
uint64_t real_now() {
    const uint64_t t = host_time::monotonic_ns() - start_ns;
    if (last_access_ns && t - last_access_ns > longest_gap_ns) longest_gap_ns = t - last_access_ns;
    last_access_ns = t;
    return t;
}

static uint64_t bus_reciprocal = 0;    // ceil(2^64 / bus_ns), for bus_ns > 1
static uint64_t reciprocal_up_to = 0;  // UINT32_MAX with a reciprocal, else 0: always divide
static bool steady_on = false;         // virtual time, and the card where this program reads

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

static void begin_run();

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

[[noreturn]] static void refuse(const std::string &why) {
    fprintf(stderr, "%s: simulated PC: %s\n", program_invocation_short_name, why.c_str());
    exit(EXIT_BAD_SETTING);
}

[[noreturn]] static void refuse_port(const std::string &path, const std::string &why) {
    fprintf(stderr, "%s: %s=%s: %s\n", program_invocation_short_name, PORT_SETTING, path.c_str(),
            why.c_str());
    exit(EXIT_BAD_SETTING);
}

static void check_names() {
    const std::string name = machine::unknown_setting(environ, HOST_SETTING_NAMES);
    if (!name.empty()) refuse(name + " is not a setting of the simulated PC");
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

static std::string number(uint64_t v) { return std::to_string(v); }

// "2.5 us", "15 ms": a time for a message.
static std::string duration(uint64_t ns) {
    char text[32];
    if (ns < 10000)
        snprintf(text, sizeof text, "%llu ns", static_cast<unsigned long long>(ns));
    else if (ns < 10000000)
        snprintf(text, sizeof text, "%.0f us", ns / 1e3);
    else
        snprintf(text, sizeof text, "%.0f ms", ns / 1e6);
    return text;
}

// Why the simulated card's clock outran the loop: in virtual time the clock against the
// loop's pass at the bus time; in real time the host's scheduling, when it held the
// player up for longer than a period, else again the clock against the loop's pass.
static std::string why_edges_were_lost() {
    const uint64_t period = NS / config.clock_hz;
    const std::string clock =
        "the clock's period, " + duration(period) + " at DDS_CLOCK_HZ=" + number(config.clock_hz) + ", ";
    if (bus_ns)
        return clock + "is shorter than the loop's pass, whose port accesses take " + number(bus_ns) +
               " ns each (DDS_BUS_NS)";
    if (longest_gap_ns > period)
        return "scheduling gaps: the host held the player up for as long as " + duration(longest_gap_ns) +
               " at a time, against a clock period of " + duration(period);
    return clock + "is shorter than the loop's pass on this machine";
}

// One line when the simulated card's clock made edges that no sample followed, or the
// run wrote no sample at all: how many of how many, and the likely cause.
static std::string simulated_losses() {
    const machine::printer_port &lpt = sim.lpt();
    const uint64_t seen = lpt.edges_seen(), lost = lpt.edges_lost(), written = lpt.samples_written();
    if (written && !lost) return "";
#ifdef PORT_LPT
    if (config.lpt_base != PORT_BASE) {
        char where[160];
        snprintf(where, sizeof where,
                 "no clock edge came to the port the program reads (0x%03X): the printer card is at 0x%X "
                 "(DDS_LPT_BASE)",
                 PORT_BASE + 1, config.lpt_base);
        return (written ? "" : "no sample was written: ") + std::string(where);
    }
#endif
    if (!seen)
        return std::string("no sample was written: no clock edge came") +
               (config.clock_hz ? " before the stop" : " (DDS_CLOCK_HZ=0)");
    std::string line =
        written ? number(lost) + " of " + number(seen) + " clock edges were lost (no sample followed them)"
                : "no sample was written: all " + number(seen) + " clock edges were lost";
    line += "; likely cause: " + why_edges_were_lost();
    if (config.keys && config.keys_after && seen > config.keys_after)
        line += "; the key scripted for edge " + number(config.keys_after) +
                " was seen at the next sample, after edge " + number(seen) + ", so the run" +
                (config.record.empty() ? "" : " and its recording") + " went on to there";
    return line;
}

// A real port's lost edges cannot be counted: a gap between two status reads longer
// than half a period may have hidden one.
static std::string port_losses() {
    const gap_histogram &gaps = port.gaps();
    const bool late = gaps.limit() != UINT64_MAX && gaps.over_limit();
    if (!port.writes())
        return "no sample was written: the port showed " +
               (port.edges() ? number(port.edges()) + " clock edges" : std::string("no clock edge")) +
               " in " + number(port.reads()) + " status reads" +
               (late ? ", " + number(gaps.over_limit()) +
                           " of them more than half a clock period after the last"
                     : "");
    if (!late) return "";
    return number(gaps.over_limit()) + " of " + number(gaps.count()) +
           " gaps between status reads were longer than half a clock period (" + duration(gaps.limit()) +
           " at DDS_CLOCK_HZ=" + number(config.clock_hz) + "), the longest " + duration(gaps.max()) +
           ": an edge may have been lost in each; likely cause: " +
           (gaps.median() > gaps.limit()
                ? "the clock is too fast for a status read through ppdev (the median gap is " +
                      duration(gaps.median()) + ")"
                : std::string("scheduling gaps"));
}

static void finish() {
    if (real_port) sim.report_port_instead(port.report());
    std::string error;
    const bool written = sim.finish(error);
    port.release();
    if (began) {
        const std::string losses = real_port ? port_losses() : simulated_losses();
        if (!losses.empty())
            fprintf(stderr, "%s: %s: %s\n", program_invocation_short_name,
                    real_port ? (std::string(PORT_SETTING) + "=" + port.path()).c_str() : "simulated PC",
                    losses.c_str());
    }
    if (!written) fprintf(stderr, "%s: simulated PC: %s\n", program_invocation_short_name, error.c_str());
    if (port.failed())
        fprintf(stderr, "%s: %s=%s: %s\n", program_invocation_short_name, PORT_SETTING, port.path().c_str(),
                port.failure().c_str());
    // Not the resync's status: the run did not play or keep what it was asked to. The
    // program has ended; nothing is left to run but stdio's flush.
    if (!written || port.failed() || sound.failed()) {
        fflush(nullptr);
        _exit(EXIT_IO_FAILED);
    }
}

// With a real port: the port is claimed, real time is asked for, and the report's gap
// limit is half a clock period at DDS_CLOCK_HZ.
static void open_port(const std::string &path, const machine::settings &s) {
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

// Ctrl-C, and the signals that end a program politely (kill, a closed terminal), hold
// Ctrl: playback ends as on a stop key, the mask comes back, the clock is resynced and
// the outputs are completed.
static void on_stop_signal(int) { ctrl_c = 1; }

// glibc calls each .init_array function with the process's arguments. This one runs
// before the constructors (priority 101 goes first), so start() knows the files the
// program is given without the program telling it.
static int given_count = 0;
static char **given = nullptr;
__attribute__((constructor(101))) static void save_arguments(int argc, char **argv, char **) {
    given_count = argc;
    given = argv;
}

// The file ALSA's file plugin writes for a device named file:FILE[,FORMAT] (FILE may be
// quoted, or given as FILE=...); "" for any other device, or a command ("| ...").
// A device of that type defined in an ALSA configuration is not seen here.
static std::string audio_file(const std::string &device) {
    if (device.compare(0, 5, "file:")) return "";
    std::string arg = device.substr(5);
    if (!arg.compare(0, 5, "FILE=")) arg = arg.substr(5);
    std::string path;
    const char quote = !arg.empty() && (arg[0] == '"' || arg[0] == '\'') ? arg[0] : 0;
    if (quote) {
        const size_t end = arg.find(quote, 1);
        path = arg.substr(1, end == std::string::npos ? std::string::npos : end - 1);
    } else {
        path = arg.substr(0, arg.find(','));
    }
    return path.empty() || path[0] == '|' ? "" : path;
}

static bool say_waiting(const std::string &what, bool first) {
    if (first)
        fprintf(stderr, "%s: simulated PC: waiting for %s (Ctrl-C gives up)\n", program_invocation_short_name,
                what.c_str());
    return !ctrl_c;
}

// The program's first port access: it plays. The outputs are created now, and a run in
// real time that nobody hears says what becomes of its samples.
static void begin_run() {
    began = true;
    sim.begin();
    if (bus_ns || real_port || live || !config.record.empty()) return;
    fprintf(stderr,
            "%s: simulated PC: playing in real time into a simulated DAC that nothing hears (DDS_RECORD "
            "records it, DDS_AUDIO plays it on a sound card, DDS_PORT on a real port); Ctrl-C stops it, "
            "standing for a held Ctrl%s\n",
            program_invocation_short_name,
            console.is_open() ? ", and so do Shift, Ctrl and Alt on this console" : "");
}

static void start() {
    // Line by line, as DOS shows them: a program reading the messages sees each at once.
    setvbuf(stdout, nullptr, _IOLBF, 0);
    struct sigaction a = {};
    a.sa_handler = on_stop_signal;
    // Every one only holds Ctrl: the player always reaches its stop test (it looks at
    // the keys even without a clock), so the mask is restored and the clock resynced.
    // Set first, so a signal while waiting for a FIFO's reader ends the wait.
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaction(sig, &a, nullptr);
    // A reader that goes away, or a file-size limit, is a failed write like any other:
    // said, with status 74, rather than the end of the process with nothing completed.
    signal(SIGPIPE, SIG_IGN);
    signal(SIGXFSZ, SIG_IGN);
    check_names();
    machine::settings s;
    std::string error;
    // Every argument may be a file the program reads (the player's table is one).
    for (int i = 1; i < given_count; i++) s.keep.push_back(given[i]);
    const machine::setting_text get = [](const char *name) -> const char * { return getenv(name); };
    if (!machine::parse_settings(get, s, error)) refuse(error);
    const machine::calendar here = host_time::local_now();
    if (!s.rtc_given) s.rtc = machine::rtc_from(here);
    if (!s.dos_given) {
        s.dos = here;
        if (!machine::dos_clock::valid_date(here.year, here.month, here.day)) s.dos.year = 1980;
    }
#ifdef PORT_LPT
    if (s.lpt_base < 0) s.lpt_base = PORT_BASE;  // the card is where this program looks
#endif
    if (s.lpt_base < 0) s.lpt_base = LPT1_BASE;
    const char *port_path = getenv(PORT_SETTING);
    const char *audio = getenv("DDS_AUDIO");
    live = audio && *audio;
    const bool ported = port_path && *port_path;
    machine::run_kind kind;
    if (ported) kind.real_port = std::string(PORT_SETTING) + "=" + port_path;
    if (live) kind.sound_card = std::string("DDS_AUDIO=") + audio;
#ifdef PORT_LPT
    kind.program_port = PORT_BASE;
#endif
    if (machine::refusal no; !machine::settings_apply(s, kind, get, no))
        no.of_real_port ? refuse_port(port_path, no.message) : refuse(no.message);
    // The sound device's file, if it names one, is an output too: checked before the device
    // is opened, which may empty it.
    if (live && !audio_file(audio).empty())
        s.more_outputs.push_back({std::string("DDS_AUDIO=") + audio, audio_file(audio)});
    if (!machine::outputs_are_their_own(s, error)) refuse(error);
    atexit(finish);
    if (ported) open_port(port_path, s);
    // Scripted stops run in virtual time; a person stops by hand, in real time.
    const bool virtual_time = machine::virtual_time(s, kind);
    // With a sound card, time is virtual too, and the card's blocking writes hold it to
    // the card's own rate.
    bus_ns = virtual_time || live ? s.bus_ns : 0;
    if (bus_ns > 1) bus_reciprocal = UINT64_MAX / bus_ns + 1, reciprocal_up_to = UINT32_MAX;
    if (live && !sound.open(audio, s.clock_hz, &ctrl_c, error)) refuse(error);
    if (!sim.configure(s, NS, error, say_waiting)) {
        sound.close();
        refuse(error);
    }
    config = s;
    if (real_port) sim.divert(real_data, [](uint8_t v) { port.write_data(v); });
    if (live) sim.stream_to(&sound, sound.period_frames());
    // A scripted run takes its keys from the script alone, so it stays repeatable.
    if (!s.keys) console.open(STDIN_FILENO);
    steady_on = bus_ns && sim.status_port() == STEADY_PORT;
    more_keys = live || real_port || console.is_open();
    start_ns = host_time::monotonic_ns();
}

// Defined after sim, so it runs after sim is constructed. An exception (out of memory)
// must not abort before main: it ends the program as a refusal does, with its own status.
static const struct starter {
    starter() {
        const int failed =
            guarded_main(program_invocation_short_name, EXIT_START_FAILED, [] { return start(), 0; });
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
