/*
 * Starts a program as a child process, feeds it input and signals at chosen moments, and collects
 * its output and how it ended. One runner gives the child three pipes and polls its two output
 * streams. The other gives it a pseudo-terminal, so both streams arrive mixed. Each reads until
 * the child's side closes, and only then waits for it and splits the wait status into exit status
 * and signal. The helpers beside them provide a scratch folder, file access, and a signal timed by
 * a condition the caller can test.
 */
#include "tests/process.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "common/scratch_folder.h"

extern char **environ;

run_result run(const std::string &program, const std::vector<std::string> &args, const std::string &dir,
               const run_options &opt) {
    // Index 0 of each pair is the read end and index 1 the write end.
    int out[2], err[2], in[2];
    if (pipe(out) || pipe(err) || pipe(in)) throw std::runtime_error("pipe");
    pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork");
    if (pid == 0) {
        dup2(in[0], 0);
        dup2(out[1], 1);
        dup2(err[1], 2);
        for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) close(fd);
        // Setup failures leave with 126 and a failed exec with 127, which the caller sees as the
        // exit status. _exit keeps the forked copy from running the test process's exit handlers
        // or flushing its buffers.
        if (chdir(dir.c_str())) _exit(126);
        // putenv keeps the pointer rather than a copy; the strings in opt live on in the child
        // until execve.
        for (const auto &e : opt.env) putenv(const_cast<char *>(e.c_str()));
        const rlimit no_core = {0, 0};  // a program a test ends by SIGQUIT or SIGABRT leaves no core
        setrlimit(RLIMIT_CORE, &no_core);
        if (opt.file_size_limit >= 0) {
            const rlimit limit = {static_cast<rlim_t>(opt.file_size_limit),
                                  static_cast<rlim_t>(opt.file_size_limit)};
            if (setrlimit(RLIMIT_FSIZE, &limit)) _exit(126);
        }
        // Groups go first and the user last: once setuid has given up root, the other two calls
        // would be refused.
        if (opt.unprivileged && geteuid() == 0) {
            if (setgroups(0, nullptr) || setgid(65534) || setuid(65534)) _exit(126);
        }
        std::vector<char *> argv{const_cast<char *>(program.c_str())};
        for (const auto &a : args) argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        execve(program.c_str(), argv.data(), environ);
        _exit(127);
    }
    close(in[0]);
    // While the parent still held a write end, read would never report end of file and the loop
    // below would not finish.
    close(out[1]);
    close(err[1]);
    if (!opt.input.empty() && write(in[1], opt.input.data(), opt.input.size()) < 0) {
    }
    // Closing this end gives the child end of file on standard input, at once when input is empty.
    close(in[1]);
    run_result r;
    const auto started = std::chrono::steady_clock::now();
    size_t sent = 0;
    // When the output that the next signal waits for was first seen.
    std::chrono::steady_clock::time_point shown{};
    bool output_shown = false;
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    std::string *sinks[2] = {&r.out, &r.err};
    int open = 2;
    while (open > 0) {
        // -1 lets poll block until there is output; a pending signal shortens the wait to the
        // nearest due time. With one due in 300 ms and another in 120 ms, poll waits 120 ms.
        int wait_ms = -1;
        if (sent < opt.sigint_ms.size()) {
            const auto due = started + std::chrono::milliseconds(opt.sigint_ms[sent]);
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(due - std::chrono::steady_clock::now());
            // The cast drops fractions, so less than 1 ms left counts as due, and poll is not
            // called with a zero timeout.
            if (left.count() <= 0) {
                kill(pid, SIGINT);
                sent++;
                continue;
            }
            wait_ms = int(left.count());
        }
        if (size_t(r.signals_sent) < opt.signals.size()) {
            const output_signal &next = opt.signals[r.signals_sent];
            // The search covers all output so far, not just what came after the previous signal.
            // Two entries with the same text and delays 0 and 100 therefore go out about 100 ms
            // apart.
            if (!output_shown && (r.out.find(next.after_output) != std::string::npos ||
                                  r.err.find(next.after_output) != std::string::npos)) {
                output_shown = true;
                shown = std::chrono::steady_clock::now();
            }
            if (output_shown) {
                const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    shown + std::chrono::milliseconds(next.delay_ms) - std::chrono::steady_clock::now());
                if (left.count() <= 0) {
                    kill(pid, next.number);
                    r.signals_sent++;
                    output_shown = false;
                    continue;
                }
                wait_ms = wait_ms < 0 ? int(left.count()) : std::min(wait_ms, int(left.count()));
            }
        }
        const int ready = poll(fds, 2, wait_ms);
        if (ready < 0) break;
        if (ready == 0) continue;
        for (int i = 0; i < 2; i++) {
            // A closed stream has fd -1, which poll ignores. POLLHUP must be accepted too: a pipe
            // whose writers are gone may report it without POLLIN, and the read that returns 0 is
            // what closes the stream here.
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP))) continue;
            char buf[65536];
            ssize_t got = read(fds[i].fd, buf, sizeof buf);
            if (got > 0) {
                sinks[i]->append(buf, got);
                // The callback runs between reads, while status and signal still hold their
                // defaults.
                if (opt.on_output) opt.on_output(r);
            } else {
                close(fds[i].fd);
                fds[i].fd = -1;
                open--;
            }
        }
    }
    int status = 0;
    waitpid(pid, &status, 0);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    // In the sanitizer build every program reports there; a finding fails the test that
    // started it, whatever the test looks at.
    for (const char *finding : {"ERROR: AddressSanitizer", "ERROR: LeakSanitizer", ": runtime error: "})
        if (r.err.find(finding) != std::string::npos) ADD_FAILURE() << program << " reported:\n" << r.err;
    return r;
}

temp_dir::temp_dir() {
    char tmpl[] = "/tmp/dds-test-XXXXXX";
    if (!mkdtemp(tmpl)) throw std::runtime_error("mkdtemp");
    path = tmpl;
    chmod(path.c_str(), 0777);  // an unprivileged run must be able to work here
}

temp_dir::~temp_dir() {
    std::error_code ec;
    // The error_code form reports failure without throwing, as a destructor must not throw.
    std::filesystem::remove_all(path, ec);
}

run_result run_on_terminal(const std::string &program, const std::vector<std::string> &args,
                           const std::string &dir, int ctrl_c_ms) {
    int master;
    const pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
    if (pid < 0) throw std::runtime_error("forkpty");
    if (pid == 0) {
        if (chdir(dir.c_str())) _exit(126);
        std::vector<char *> argv{const_cast<char *>(program.c_str())};
        for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    run_result r;
    const auto start = std::chrono::steady_clock::now();
    bool sent = false;
    for (;;) {
        const auto ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)
                .count();
        // The byte goes in as if typed, and the terminal turns it into SIGINT. A failed write
        // leaves sent false, so the next pass tries again.
        if (!sent && ms >= ctrl_c_ms) sent = write(master, "\x03", 1) == 1;
        pollfd p{master, POLLIN, 0};
        // The 50 ms timeout brings the loop back to the Ctrl-C check when the program is silent,
        // so the key can go out up to about 50 ms late.
        if (poll(&p, 1, 50) > 0) {
            char buf[4096];
            const ssize_t n = read(master, buf, sizeof buf);
            // On Linux this read fails with EIO once the child's side is closed, so a negative
            // result is a normal end here.
            if (n <= 0) break;  // the terminal closed: the program has ended
            r.out.append(buf, static_cast<size_t>(n));
        }
    }
    int status;
    waitpid(pid, &status, 0);
    // The master stays open until the child has been waited for, since closing it hangs up the
    // terminal and could end the program with SIGHUP.
    close(master);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    return r;
}

std::string read_file(const std::string &path) { return read_whole(path); }

void write_file(const std::string &path, const std::string &bytes) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f << bytes;
}

std::string host_program(const std::string &name) { return std::string(HOST_BIN) + "/" + name; }

bool signal_while(int pid, const std::function<bool()> &holds, int signal, int &status) {
    status = 0;
    // Up to 20 s for the moment to come, unless the child ends first.
    for (int k = 0; k < 200000 && !holds(); k++) {
        if (waitpid(pid, &status, WNOHANG) != 0) return false;  // it ended, and is waited for
        usleep(100);
    }
    kill(pid, SIGSTOP);
    // SIGSTOP takes effect asynchronously, so this waits until the child stands still. If it ended
    // instead, this call collects its final status and stopped is false.
    const bool stopped = waitpid(pid, &status, WUNTRACED) == pid && WIFSTOPPED(status);
    // The condition is tested again because the child may have moved on before it stopped; now it
    // cannot.
    const bool sent = stopped && holds() && kill(pid, signal) == 0;
    kill(pid, SIGCONT);
    // Replaces the stop status with the final one. A child that did not stop was already waited
    // for above, so the caller must not wait for it again.
    if (stopped) waitpid(pid, &status, 0);
    return sent;
}
