#include "dosrun/pc.h"

#include <dirent.h>
#include <strings.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <stdexcept>

#include "common/digits.h"
#include "common/host_time.h"
#include "common/output/file_identity.h"
#include "common/shown.h"
#include "common/signals.h"
#include "machine/setting_rules.h"

extern char **environ;

const char *const PERIOD_SETTING = "DDS_CLOCK_PERIOD";
const char *const LIMIT_SETTING = "DDS_INSTRUCTION_LIMIT";
const char *const MEMORY_SETTING = "DDS_MEMORY_TOP";
const char *const CPU_SETTING = "DDS_CPU";

namespace {
// Ctrl-C at the terminal stands for holding Ctrl, as on the host player; a program that
// never looks at the keys is ended when the grace runs out, or at a second Ctrl-C.
volatile sig_atomic_t ctrl_c = 0;   // Ctrl-Cs so far
volatile sig_atomic_t overdue = 0;  // the grace after the first is over
// Any other signal that would end dosrun (SIGQUIT, SIGUSR1, a real-time signal, SIGABRT
// from kill ...) ends the run first, so that the recording is completed and no staged
// file is left; then dosrun ends by it.
volatile sig_atomic_t end_signal = 0;
volatile sig_atomic_t grace_started = 0;  // the alarm that comes is dosrun's own

// Signals that end a process by default and that dosrun takes otherwise: the stop signals
// (Ctrl-C's), its own alarm, the failed writes' (ignored), and the faults, which the CPU's
// crash guard takes.
bool taken_otherwise(int s) {
    for (int other :
         {SIGINT, SIGTERM, SIGHUP, SIGALRM, SIGPIPE, SIGXFSZ, SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT})
        if (s == other) return true;
    return false;
}
constexpr unsigned GRACE_SECONDS = 1;

bool ending() { return end_signal || ctrl_c > 1 || overdue; }
constexpr uint32_t SHIFT_STATE = 0x417;  // 0040:0017

uint64_t ticks_per_second(const machine::settings &s, const harness_settings &h) {
    return uint64_t(s.clock_hz ? s.clock_hz : DEFAULT_CLOCK_HZ) * h.period;
}
}  // namespace

dos_pc::dos_pc(const machine::settings &s, const harness_settings &h, std::string folder)
    : settings_(s), harness_(h), cpu_(*this, h.cpu), dos_(cpu_, std::move(folder), *this, h.memory_top) {}

bool dos_pc::configure(std::string &error) {
    if (!settings_.rtc_given) settings_.rtc = machine::rtc_from(host_time::local_now());
    if (!settings_.dos_given) settings_.dos = host_time::local_now();
    if (settings_.lpt_base < 0) settings_.lpt_base = LPT1_BASE;
    status_port_ = settings_.lpt_base + 1;
    std::vector<std::pair<std::string, std::string>> outputs;
    if (!settings_.record.empty()) outputs.emplace_back("DDS_RECORD", settings_.record);
    if (!settings_.report.empty()) outputs.emplace_back("DDS_REPORT", settings_.report);
    dos_.keep_out(std::move(outputs));
    return machine_.configure(settings_, ticks_per_second(settings_, harness_), error);
}

int dos_pc::run(const std::string &com, const std::vector<std::string> &args, std::string &error) {
    try {
        if (!dos_.load(com, args, error)) return EXIT_HARNESS_FAULT;
        if (harness_.limit) cpu_.wake_at(harness_.limit);
        refresh_shift_state();
        std::string cpu_error;
        const bool ran = cpu_.run(dos_kernel::PSP_SEG, 0x100, cpu_error);
        if (!error_.empty() || !ran) {
            error = error_.empty() ? cpu_error : error_;
            return interrupted_          ? EXIT_INTERRUPTED
                   : dos_.output_clash() ? EXIT_BAD_SETTING
                                         : EXIT_HARNESS_FAULT;
        }
        return dos_.status();
    } catch (const std::exception &e) {
        error = e.what();
        return EXIT_HARNESS_FAULT;
    }
}

void dos_pc::halt(const std::string &why) {
    if (!error_.empty()) return;
    char where[80];
    snprintf(where, sizeof where, " (next instruction %04X:%04X, instruction count %llu)",
             cpu_.reg(UC_X86_REG_CS), cpu_.reg(UC_X86_REG_IP), (unsigned long long)cpu_.instructions());
    error_ = why + where;
    cpu_.stop();
}

// The machine hears of IF only where it matters: at the port accesses.
void dos_pc::sync_interrupt_flag() {
    const bool on = cpu_.interrupts_enabled();
    if (on != machine_.interrupts_enabled()) on ? machine_.sti() : machine_.cli();
}

// The shift state changes only with the machine's edges, which move only at a port
// access: refreshing the byte after each access keeps it exact without a memory hook.
void dos_pc::refresh_shift_state() {
    const uint8_t s = machine_.shift_state();
    if (s == shift_shown_) return;
    shift_shown_ = s;
    cpu_.set_byte(SHIFT_STATE, s);
}

// The machine's time starts at the program's first access to the printer port (before it,
// every access is at time 0), as the host player's virtual time nearly does: start-up
// (loading and copying the table, masking the timer) passes no clock edges, so the two
// builds' recordings line up edge for edge.
uint64_t dos_pc::machine_time(uint16_t port, uint64_t now) {
    if (!started_) {
        if (port < settings_.lpt_base || port > settings_.lpt_base + 2) return 0;
        started_ = true;
        epoch_ = now;
    }
    return now - epoch_;
}

uint8_t dos_pc::in(uint16_t port, uint64_t now) {
    now = machine_time(port, now);
    uint8_t v;
    if (port == status_port_ && probe_.status_override) {
        v = probe_.status_override(now);
    } else {
        if (port != status_port_) sync_interrupt_flag();
        v = machine_.in(port, now);
    }
    if (probe_.in) probe_.in(port, v, now);
    refresh_shift_state();
    return v;
}

void dos_pc::out(uint16_t port, uint8_t value, uint64_t now) {
    now = machine_time(port, now);
    sync_interrupt_flag();
    machine_.out(port, value, now);
    if (probe_.out) probe_.out(port, value, now);
    refresh_shift_state();
}

void dos_pc::interrupt(uint8_t number, uint64_t) {
    std::string error;
    if (number == 0x20) {
        dos_.int20();
    } else if (number == 0x21) {
        if (!dos_.int21(error)) halt(error);
        // Run on past an end only to the rename of a staged file the program closed.
        if (ending() && error_.empty() && !dos_.staged_closed()) end_run();
    } else {
        // Exceptions arrive here as their vector; 03h is also what the fill (0xCC) executes as.
        const char *why =
            number == 0x00 ? " (divide error)"
            : number == 0x03
                ? " (INT3: 0xCC is the fill, so the program may have run into memory it never loaded)"
            : number == 0x06 ? " (invalid opcode)"
                             : "";
        char what[160];
        snprintf(what, sizeof what, "interrupt %02Xh is not provided%s", number, why);
        halt(what);
    }
}

void dos_pc::wake(uint64_t now) {
    if (harness_.limit && now >= harness_.limit)
        return halt("stopped after " + std::to_string(now) + " instructions (" + LIMIT_SETTING + ")");
    if (ending()) {
        // A staged file the program closed may be the only copy of what it holds (a table
        // whose old file goes before the rename): the program runs on to its rename.
        if (!overdue && dos_.staged_closed()) return;
        return end_run();
    }
    if (ctrl_c && !ctrl_held_) {
        ctrl_held_ = true;
        machine_.keyboard().press(machine::bios_keyboard::CTRL);
        refresh_shift_state();
    }
}

void dos_pc::end_run() {
    interrupted_ = true;
    kept_ = dos_.drop_staged();
    if (end_signal) return halt("ended by " + signals::name(end_signal));
    halt(ctrl_c > 1 ? "interrupted by a second Ctrl-C"
                    : "interrupted by Ctrl-C: the program did not end within " +
                          std::to_string(GRACE_SECONDS) + " s of Ctrl held down");
}

void dos_pc::get_date(uint16_t &year, uint8_t &month, uint8_t &day, uint8_t &dayofweek) {
    const machine::calendar &c = machine_.dos().now();
    year = c.year, month = c.month, day = c.day;
    dayofweek = machine::dos_clock::day_of_week(c.year, c.month, c.day);
}

void dos_pc::get_time(uint8_t &hour, uint8_t &minute, uint8_t &second, uint8_t &hsecond) {
    const machine::calendar &c = machine_.dos().now();
    hour = c.hour, minute = c.minute, second = c.second, hsecond = c.hsecond;
}

bool dos_pc::set_date(uint16_t year, uint8_t month, uint8_t day) {
    return machine_.dos().set_date(year, month, day) == 0;
}

bool dos_pc::set_time(uint8_t hour, uint8_t minute, uint8_t second, uint8_t hsecond) {
    return machine_.dos().set_time(hour, minute, second, hsecond) == 0;
}

namespace {
// A whole number from least to most, read as the simulated PC reads its own.
bool parse_count(const char *name, uint64_t &out, uint64_t least, uint64_t most, std::string &error,
                 bool hex = false) {
    const char *v = getenv(name);
    if (!v || !*v || digits::parse_or_hex(v, least, most, out)) return true;
    char range[64];
    snprintf(range, sizeof range, hex ? "0x%llX..0x%llX" : "%llu..%llu", (unsigned long long)least,
             (unsigned long long)most);
    error = std::string(name) + "=" + v + " is not valid: expected a whole number " + range;
    return false;
}
// The DOS names a run gives the program, which no output may be reached by: each
// argument as a file name (drive letter optional), the program's own file name, and its
// name without the extension, which a generator writes.
std::vector<std::string> given_names(int argc, char **argv) {
    std::vector<std::string> names;
    const auto add = [&names](std::string name) {
        if (name.size() >= 2 && name[1] == ':') name = name.substr(2);
        if (!name.empty() && name.find_first_of("/\\") == std::string::npos) names.push_back(name);
    };
    std::string program = argv[1];
    program = program.substr(program.find_last_of('/') + 1);
    add(program);
    add(program.substr(0, program.find('.')));
    for (int i = 2; i < argc; i++) add(argv[i]);
    return names;
}

// Neither output may be a file that a DOS name of the run reaches in the folder, in any
// case: the program would open the output as its own file, or find it in place of
// one that is there (two host files for one DOS name).
bool outputs_out_of_reach(const machine::settings &s, const std::vector<std::string> &names,
                          std::string &error) {
    for (const auto &[setting, path] :
         {std::pair{"DDS_RECORD", s.record}, std::pair{"DDS_REPORT", s.report}}) {
        if (path.empty()) continue;
        for (const std::string &name : names) {
            if (!dos_name_reaches(".", name, path)) continue;
            std::string also;
            for (const std::string &m : dos_matches(".", name))
                if (!output::identify(m).same_as(output::identify(path)))
                    also += (also.empty() ? "" : ", ") + m;
            error = std::string(setting) + "=" + path + ": the DOS name " + name +
                    " (of the program or its arguments) reaches that file" +
                    (also.empty() ? "" : " as well as " + also) +
                    " (DOS names are case-blind); nothing was written";
            return false;
        }
    }
    return true;
}

bool parse_cpu(cpu_model &out, std::string &error) {
    const char *v = getenv(CPU_SETTING);
    if (!v || !*v || cpu_model_from(v, out)) return true;
    error = std::string(CPU_SETTING) + "=" + v +
            " is not valid: expected 8086, 286, 386, 386-em-clear or 386+387";
    return false;
}

// A misspelt name would otherwise be ignored without a word, and a limit never applied.
bool check_names(std::string &error) {
    static const char *const own[] = {PERIOD_SETTING, LIMIT_SETTING, MEMORY_SETTING, CPU_SETTING, nullptr};
    const std::string name = machine::unknown_setting(environ, own);
    if (name.empty()) return true;
    error = name + " is not a setting of dosrun or of the simulated PC";
    return false;
}

void on_sigint(int) {
    if (ctrl_c < 2) ctrl_c = ctrl_c + 1;
    if (ctrl_c == 1) grace_started = 1, alarm(GRACE_SECONDS);
    real_mode_cpu::nudge();
}

void on_end_signal(int number) {
    if (!end_signal) end_signal = number;
    grace_started = 1;
    alarm(GRACE_SECONDS);  // a staged file's rename is waited for this long at most
    real_mode_cpu::nudge();
}

// dosrun's own alarm ends a grace; one sent from outside (kill -ALRM) is an end signal.
void on_alarm(int number) {
    if (!grace_started) return on_end_signal(number);
    overdue = 1;
    real_mode_cpu::nudge();
}

// No SA_RESTART: a DOS service blocked on the host (a read of a terminal) returns, so the
// program runs on to where the harness can end it.
void catch_signal(int number, void (*handler)(int)) {
    struct sigaction a = {};
    a.sa_handler = handler;
    sigemptyset(&a.sa_mask);
    sigaction(number, &a, nullptr);
}
}  // namespace

int dosrun_main(int argc, char **argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: dosrun PROGRAM.COM [ARGUMENTS...]\n");
        return EXIT_HARNESS_FAULT;
    }
    machine::settings s;
    harness_settings h;
    std::string error;
    const machine::setting_text get = [](const char *n) -> const char * { return getenv(n); };
    // The simulated card, at the port the program was built for; time is instructions.
    machine::run_kind kind;
    kind.program_port = program_port(argv[1]);
    kind.counts_instructions = true;
    const auto applies = [&] {
        machine::refusal r;
        if (machine::settings_apply(s, kind, get, r)) return true;
        error = r.message;
        return false;
    };
    if (!check_names(error) || !machine::parse_settings(get, s, error) || !applies() ||
        !parse_count(PERIOD_SETTING, h.period, 2, 1'000'000'000, error) ||
        !parse_count(LIMIT_SETTING, h.limit, 0, UINT64_MAX, error) ||
        !parse_count(MEMORY_SETTING, h.memory_top, dos_kernel::LEAST_TOP, dos_kernel::TOP_SEG, error, true) ||
        !parse_cpu(h.cpu, error)) {
        fprintf(stderr, "dosrun: %s\n", printable::shown(error).c_str());
        return EXIT_BAD_SETTING;
    }
    if (s.lpt_base < 0) s.lpt_base = kind.program_port;
    const std::vector<std::string> names = given_names(argc, argv);
    if (!outputs_out_of_reach(s, names, error)) {
        fprintf(stderr, "dosrun: %s\n", printable::shown(error).c_str());
        return EXIT_BAD_SETTING;
    }
    s.keep = {argv[1]};  // the .COM, wherever it is
    real_mode_cpu::end_on_crash(EXIT_HARNESS_FAULT, on_end_signal);
    catch_signal(SIGALRM, on_alarm);
    // A polite end (kill, timeout, a closed terminal) is Ctrl-C too, as on the host player: the
    // program sees Ctrl held, and its outputs are completed.
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) catch_signal(sig, on_sigint);
    struct sigaction end = {};
    end.sa_handler = on_end_signal;  // no SA_RESTART, as catch_signal
    sigemptyset(&end.sa_mask);
    signals::take_ending(end, taken_otherwise);
    // A reader that went away, a file-size limit: failed writes, said at the end as the
    // host player says them, not the end of dosrun.
    signal(SIGPIPE, SIG_IGN);
    signal(SIGXFSZ, SIG_IGN);
    dos_pc pc(s, h, ".");
    if (!pc.configure(error)) {
        fprintf(stderr, "dosrun: %s\n", printable::shown(error).c_str());
        return EXIT_BAD_SETTING;
    }
    // An output that is dosrun's standard output (DDS_RECORD=/dev/stdout into a pipe) has it
    // alone: what the program writes to its console goes to standard error instead.
    if (output::reaches_descriptor({s.record, s.report}, STDOUT_FILENO)) dup2(STDERR_FILENO, STDOUT_FILENO);
    int status = pc.run(argv[1], std::vector<std::string>(argv + 2, argv + argc), error);
    std::string finish_error;
    const bool finished = pc.machine().finish(finish_error);
    if (!error.empty()) fprintf(stderr, "dosrun: %s\n", printable::shown(error).c_str());
    for (const std::string &name : pc.kept_staged())
        fprintf(stderr,
                "dosrun: the program was ended before it renamed %s, a file it had written whole: kept\n",
                printable::shown(name).c_str());
    // A recording or a report that could not be written whole, as the host player says it.
    if (!finished) {
        fprintf(stderr, "dosrun: %s\n", printable::shown(finish_error).c_str());
        if (error.empty()) status = EXIT_IO_FAILED;
    }
    if (end_signal) {
        signal(end_signal, SIG_DFL);
        raise(end_signal);
    }
    return status;
}
