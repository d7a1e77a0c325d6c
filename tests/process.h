// Running a program as a process in a folder of its own, as a user would.
#pragma once
#include <functional>
#include <string>
#include <vector>

struct run_result {
    int status = -1;  // exit status, or -1 when it did not exit normally
    int signal = 0;   // the signal that ended it, when one did
    std::string out, err;
    int signals_sent = 0;  // of run_options::signals
};

// A signal sent delay_ms after the program's output (standard output or error) first
// shows after_output: a sure sign
// that the program is where the signal should find it, however loaded the machine is.
struct output_signal {
    int number;
    std::string after_output;
    int delay_ms = 0;
};

struct run_options {
    std::vector<std::string> env;        // NAME=value added to the environment
    bool unprivileged = false;           // run as nobody when we are root
    std::string input;                   // standard input
    std::vector<int> sigint_ms;          // a SIGINT (Ctrl-C) this many ms after the start, each
    std::vector<output_signal> signals;  // in order, each once its output has shown
    long long file_size_limit = -1;      // RLIMIT_FSIZE of the program, in bytes; -1: none
    // Called with what the program has printed so far, each time it prints more.
    std::function<void(const run_result &so_far)> on_output;
};

// A signal sent to a child at a moment it is sure to find: once while(...) holds, the
// child is stopped (SIGSTOP); if it still holds, signal is sent, and the child goes on
// (SIGCONT) and is waited for. Returns whether the signal was sent, with the child's wait
// status; false when the moment passed (or never came) before the child stood still.
bool signal_while(int pid, const std::function<bool()> &holds, int signal, int &status);

// Runs program (a path) with args in dir and collects what it printed.
run_result run(const std::string &program, const std::vector<std::string> &args, const std::string &dir,
               const run_options &opt = {});

// Runs program (a path) with args in dir on a terminal of its own (a pseudo-terminal, its
// standard input, output and error; out holds all it printed) and types Ctrl-C after
// ctrl_c_ms: the terminal then signals its whole foreground group.
run_result run_on_terminal(const std::string &program, const std::vector<std::string> &args,
                           const std::string &dir, int ctrl_c_ms);

// A fresh empty folder, removed with everything in it at the end of the test.
struct temp_dir {
    std::string path;
    temp_dir();
    ~temp_dir();
    temp_dir(const temp_dir &) = delete;
    temp_dir &operator=(const temp_dir &) = delete;
    std::string operator/(const std::string &name) const { return path + "/" + name; }
};

std::string read_file(const std::string &path);
void write_file(const std::string &path, const std::string &bytes);

// Path of a host program of the build.
std::string host_program(const std::string &name);
