// Running the project's own programs as a user runs them by hand: a program, its
// arguments, and the DDS_* settings in its environment; what it prints goes straight to
// the terminal, and its status comes back as it is.
#pragma once
#include <stdint.h>
#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace dds {

struct invocation {
    std::string program;  // a path
    std::vector<std::string> args;
    std::vector<std::pair<std::string, std::string>> settings;  // NAME, value: set over the environment
    std::string dir;                                            // where it runs; empty: here
    std::string log;  // a file for its standard output and error; empty: dds's own
    // dds's standard output is the program's file descriptor 3 (a recording to
    // /dev/fd/3), and the program's own standard output goes to dds's standard error.
    bool data_on_stdout = false;
    // The signal every INT, QUIT, TERM or HUP that dds receives while it runs is passed
    // on as (DOSBox ends cleanly on TERM); 0: each as it is, Ctrl-C at the terminal being
    // the program's own.
    int stop_signal = 0;
    std::string scratch;       // a folder of the run's own, removed if dds ends before the program
    bool capture_err = false;  // its standard error kept (run_outcome::err), not shown
};

// The environment a program of inv runs with: dds's own, with inv's settings over it.
std::vector<std::string> environment_with(const invocation &inv);

// The invocation as a shell line a user could paste: settings, program, arguments, each
// quoted where the shell would read it otherwise.
std::string shell_line(const invocation &inv);

// The folder dds itself was run from (its own executable's), and where the DOS .COM files
// are: share/dds/dos beside an installed bin/, or dos/ beside the build tree's host/.
std::string own_folder();
std::string dos_folder();

// How a playback is to run: the settings of the simulated PC that dds's options stand for.
struct playback {
    uint32_t clock_hz = 0;
    std::optional<uint64_t> edges;  // a scripted stop (Ctrl held) after this many; else by hand
    std::string key = "ctrl";       // the key held at the stop
    std::string record, report, audio, port;
    bool data_on_stdout = false;  // the recording or the report is dds's standard output (/dev/fd/3)
    // DDS_* settings of dds's own environment that reach the program: those no option set
    // (shown, passed on) and those the options' values were taken from.
    std::vector<std::pair<std::string, std::string>> inherited;
};
std::vector<std::pair<std::string, std::string>> playback_settings(const playback &p);

// What a run is doing, handed to the caller about five times a second once it has taken a
// second; the caller decides whether and how to show it.
struct progress {
    double elapsed_s = 0;
    uint64_t bytes_written = 0;  // by the program so far (its recording, mostly)
};

struct run_outcome {
    bool started = false;
    std::string error;       // why it could not be started
    int status = 0;          // its exit status, or 128 + the signal that ended it
    bool timed_out = false;  // stopped at the time limit (SIGTERM, then SIGKILL)
    int signal = 0;          // the first INT, QUIT, TERM or HUP dds received meanwhile
    std::string err;         // what it wrote to standard error, when captured
};

// How start_program starts a program, beyond what inv says.
struct start_options {
    bool own_group = false;  // in a process group of its own (kill(-pid, ...) stops it and its children)
    bool no_input = false;   // its standard input is /dev/null, not dds's
    // SIGTERM to it should dds end first. The kernel's signal follows the thread that forks:
    // a process of threads starts its programs from one that lasts.
    bool tied = true;
    int err_fd = -1;                  // its standard error goes there (after inv.log)
    void (*forked)(pid_t) = nullptr;  // told the process id at once, before the program runs
};

// Starts inv and returns as soon as the program runs: its process id, or -1 with why not
// (the folder, the program or the log, and the system's reason). It starts with no signal
// blocked, and INT, QUIT, TERM and HUP as the system sets them.
pid_t start_program(const invocation &inv, const start_options &o, std::string &error);

// Runs inv and waits for it. Meanwhile Ctrl-C and Ctrl-\ are the program's (it stands for
// holding Ctrl), and SIGTERM and SIGHUP sent to dds are passed on to it. With a limit, a
// run that goes past it is stopped. Nothing it starts outlives dds: should dds end first,
// whatever the signal (SIGKILL too), the program gets SIGTERM (then SIGKILL after 5 s) and
// the run's scratch folder is removed.
run_outcome run_program(const invocation &inv, const std::function<void(const progress &)> &tick = {},
                        double limit_s = 0);

// What runs the programs dds's commands hand it: dds's own starts them (run_program); a
// test's records what it was handed and answers for them.
class runner {
   public:
    virtual ~runner() = default;
    virtual run_outcome run(const invocation &inv, const std::function<void(const progress &)> &tick,
                            double limit_s) = 0;
};

class process_runner final : public runner {
   public:
    run_outcome run(const invocation &inv, const std::function<void(const progress &)> &tick,
                    double limit_s) override {
        return run_program(inv, tick, limit_s);
    }
};

}  // namespace dds
