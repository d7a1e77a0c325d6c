// Starts the simulated PC before main, from the DDS_* settings in the environment,
// and writes its recording and report when the process ends. A bad setting stops
// the program before it opens anything, with a status none of the programs use.
// DDS_PORT names a real printer port (ppdev): it is claimed here, before the program
// opens its table, and released when the process ends.
//
// The order of the start-up: glibc calls save_arguments (an .init_array function of
// priority 101) with the process's arguments before any constructor; then this file's
// objects are built in the order they are defined, the run's state first and the
// starter last, whose constructor is start(). atexit runs finish() after main.
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include "common/host_time.h"
#include "common/main_guard.h"
#include "common/output/file_identity.h"
#include "common/shown.h"
#include "common/signals.h"
#include "realtime.h"
#include "run.h"

namespace host {

machine::pc sim;
volatile sig_atomic_t ctrl_c = 0;
uint8_t playback[TABLE_SIZE];
bool more_keys = false;
machine::settings config;
ppdev_port port;
alsa_sink sound;
vt_keys console;
bool live = false;
bool real_port = false;
uint16_t real_data = 0, real_status = 0;
bool began = false;
uint64_t start_ns = 0;
uint64_t longest_gap_ns = 0;

namespace {

// Ctrl-C, and the signals that end a program politely (kill, a closed terminal), hold
// Ctrl: playback ends as on a stop key, the mask comes back, the clock is resynced and
// the outputs are completed.
void on_stop_signal(int) { ctrl_c = 1; }

// Any other signal that would end the program (SIGQUIT, SIGUSR1, SIGALRM, a real-time
// one, SIGABRT from kill) ends playback the same way, so the recording and the report are
// completed; then the program ends by that signal, as it was asked to.
volatile sig_atomic_t ended_by = 0;
void on_end_signal(int number, siginfo_t *info, void *) {
    // The program's own abort() (or the kernel's SIGABRT) is no request: it ends it at once.
    if (number == SIGABRT && info && (info->si_code > 0 || info->si_pid == getpid())) {
        signal(number, SIG_DFL);
        raise(number);
        return;
    }
    if (!ended_by) ended_by = number;
    ctrl_c = 1;
}

// Taken otherwise: the stop signals, the failed writes' (ignored), the faults of the code.
bool taken_otherwise(int s) {
    for (int other : {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGXFSZ, SIGSEGV, SIGBUS, SIGILL, SIGFPE})
        if (s == other) return true;
    return false;
}

void end_by_signal() {
    if (!ended_by) return;
    fflush(nullptr);
    signal(ended_by, SIG_DFL);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, ended_by);
    sigprocmask(SIG_UNBLOCK, &only, nullptr);
    raise(ended_by);
}

// glibc calls each .init_array function with the process's arguments. This one runs
// before the constructors (priority 101 goes first), so start() knows the files the
// program is given without the program telling it.
int given_count = 0;
char **given = nullptr;
__attribute__((constructor(101))) void save_arguments(int argc, char **argv, char **) {
    given_count = argc;
    given = argv;
}

void finish() {
    if (real_port) sim.report_port_instead(port.report());
    std::string error;
    const bool written = sim.finish(error);
    port.release();
    if (began) {
        const std::string lost = losses();
        if (!lost.empty())
            fprintf(stderr, "%s: %s: %s\n", program_invocation_short_name,
                    real_port ? printable::shown(std::string(PORT_SETTING) + "=" + port.path()).c_str()
                              : "simulated PC",
                    printable::shown(lost).c_str());
    }
    if (!written)
        fprintf(stderr, "%s: simulated PC: %s\n", program_invocation_short_name,
                printable::shown(error).c_str());
    if (port.failed())
        fprintf(stderr, "%s: %s=%s: %s\n", program_invocation_short_name, PORT_SETTING,
                printable::shown(port.path()).c_str(), printable::shown(port.failure()).c_str());
    end_by_signal();
    // Not the resync's status: the run did not play or keep what it was asked to. The
    // program has ended; nothing is left to run but stdio's flush.
    if (!written || port.failed() || sound.failed()) {
        fflush(nullptr);
        _exit(EXIT_IO_FAILED);
    }
}

// With a real port: the port is claimed, real time is asked for, and the report's gap
// limit is half a clock period at DDS_CLOCK_HZ.
void open_port(const std::string &path, const machine::settings &s) {
    std::string error;
    if (!port.open(path, error)) refuse_port(path, error);
    const uint16_t base = static_cast<uint16_t>(s.lpt_base);
    real_data = base;
    real_status = static_cast<uint16_t>(base + 1);
    real_port = true;
    if (s.clock_hz) port.set_gap_limit(NS / (2ull * s.clock_hz));
    const std::string warning = go_real_time();
    if (!warning.empty())
        fprintf(stderr, "%s: %s\n", program_invocation_short_name, printable::shown(warning).c_str());
}

bool say_waiting(const std::string &what, bool first) {
    if (first)
        fprintf(stderr, "%s: simulated PC: waiting for %s (Ctrl-C gives up)\n", program_invocation_short_name,
                printable::shown(what).c_str());
    return !ctrl_c;
}

void start() {
    // Line by line, as DOS shows them: a program reading the messages sees each at once.
    setvbuf(stdout, nullptr, _IOLBF, 0);
    struct sigaction a = {};
    a.sa_handler = on_stop_signal;
    // Every one only holds Ctrl: the player always reaches its stop test (it looks at
    // the keys even without a clock), so the mask is restored and the clock resynced.
    // Set first, so a signal while waiting for a FIFO's reader ends the wait.
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaction(sig, &a, nullptr);
    struct sigaction end = {};
    end.sa_sigaction = on_end_signal;
    end.sa_flags = SA_SIGINFO;
    signals::take_ending(end, taken_otherwise);
    // A reader that goes away, or a file-size limit, is a failed write like any other:
    // said, with status 74, rather than the end of the process with nothing completed.
    signal(SIGPIPE, SIG_IGN);
    signal(SIGXFSZ, SIG_IGN);
    const host_settings h = read_settings(given, given_count);
    const machine::settings &s = h.pc;
    live = !h.audio.empty();
    atexit(finish);
    if (!h.port_path.empty()) open_port(h.port_path, s);
    std::string error;
    if (live && !sound.open(h.audio, s.clock_hz, &ctrl_c, error)) refuse(error);
    if (!sim.configure(s, NS, error, say_waiting)) {
        sound.close();
        refuse(error);
    }
    // An output that is the program's standard output (DDS_RECORD=/dev/stdout into a pipe)
    // has it alone: the program's own messages go to standard error instead.
    if (output::reaches_descriptor({s.record, s.report}, STDOUT_FILENO)) dup2(STDERR_FILENO, STDOUT_FILENO);
    config = s;
    // Scripted stops run in virtual time; a person stops by hand, in real time. With a
    // sound card, time is virtual too, and the card's blocking writes hold it to the
    // card's own rate.
    set_bus_time(machine::virtual_time(s, h.kind) || live ? s.bus_ns : 0);
    if (real_port) sim.divert(real_data, [](uint8_t v) { port.write_data(v); });
    if (live) sim.stream_to(&sound, sound.period_frames());
    // A scripted run takes its keys from the script alone, so it stays repeatable.
    if (!s.keys) console.open(STDIN_FILENO);
    more_keys = live || real_port || console.is_open();
    start_ns = host_time::monotonic_ns();
}

// Defined last, so it runs after every object above is built. An exception (out of
// memory) must not abort before main: it ends the program as a refusal does, with its
// own status.
const struct starter {
    starter() {
        const int failed =
            guarded_main(program_invocation_short_name, EXIT_START_FAILED, [] { return start(), 0; });
        if (failed) exit(failed);
    }
} started;

}  // namespace

// The program's first port access: it plays. The outputs are created now, and a run in
// real time that nobody hears says what becomes of its samples.
void begin_run() {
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

}  // namespace host
