#include "dds/run.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <filesystem>

#include "common/host_time.h"
#include "common/shown.h"
#include "common/watcher.h"

extern char **environ;

namespace dds {

namespace {

std::string quote(const std::string &s) {
    static const char plain[] = "+-./:=@_%,";
    bool safe = !s.empty();
    for (char c : s)
        if (!isalnum(static_cast<unsigned char>(c)) && !strchr(plain, c)) safe = false;
    if (safe) return s;
    // A byte a terminal would act on (a control character, a C1 one, a byte of no UTF-8)
    // goes in the shell's $'...' as \xNN, as printable::shown shows it: the line shows it,
    // and a shell given the line gives the program that byte. ' and \ are never part of
    // a UTF-8 sequence, so the text between them is shown run by run.
    if (printable::shown(s) != s) {
        std::string q = "$'";
        size_t from = 0;
        for (size_t at; (at = s.find_first_of("'\\", from)) != std::string::npos; from = at + 1)
            q += printable::shown(s.substr(from, at - from)) + "\\" + s[at];
        return q + printable::shown(s.substr(from)) + "'";
    }
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

bool is_dir(const std::string &p) {
    struct stat st;
    return stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Bytes the process has written so far, from /proc/PID/io; 0 where that cannot be read.
uint64_t written_by(pid_t pid) {
    char path[64];
    snprintf(path, sizeof path, "/proc/%d/io", static_cast<int>(pid));
    FILE *f = fopen(path, "r");
    if (!f) return 0;
    char line[128];
    unsigned long long n = 0;
    while (fgets(line, sizeof line, f))
        if (sscanf(line, "wchar: %llu", &n) == 1) break;
    fclose(f);
    return n;
}

volatile sig_atomic_t child_pid = 0, received = 0, stop_signal = 0;

void pass_on(int sig) {
    if (!received) received = sig;
    if (child_pid > 0) kill(child_pid, stop_signal ? stop_signal : sig);
}

// Ctrl-C and Ctrl-\ typed at the terminal reach the program already (the terminal signals
// the whole foreground group, si_code SI_KERNEL); sent to dds alone (kill, timeout -s INT),
// they are passed on.
void pass_on_if_sent(int sig, siginfo_t *info, void *) {
    if (info->si_code != SI_KERNEL || stop_signal) return pass_on(sig);
    if (!received) received = sig;
}

int send_to(int pidfd, int sig) {
    return static_cast<int>(syscall(SYS_pidfd_send_signal, pidfd, sig, nullptr, 0));
}

// A process of its own that ends the program (SIGTERM, then SIGKILL) and removes scratch if
// dds ends before the program does, however it ends: it waits on a pipe that only dds holds
// open, and dds writes a byte to it once it has waited for the program. The pidfd names
// the program, so a pid used again is never signalled. Returns the pipe's end to write, or
// -1 when no watchdog could be started (the parent-death signal then stands alone).
int start_watchdog(int pidfd, const std::string &scratch, pid_t &watchdog) {
    int life[2];
    if (pidfd < 0 || pipe2(life, O_CLOEXEC)) return -1;
    watchdog = fork();
    if (watchdog < 0) {
        close(life[0]);
        close(life[1]);
        return -1;
    }
    if (watchdog == 0) {
        // The terminal's and the session's signals are dds's and the program's to act on.
        for (int sig : {SIGINT, SIGQUIT, SIGTERM, SIGHUP}) signal(sig, SIG_IGN);
        // Nothing of dds's kept open: a pipe to a reader must close when dds and the program do.
        let_go_of_program({life[0], pidfd});
        char done;
        ssize_t n;
        do n = read(life[0], &done, 1);
        while (n < 0 && errno == EINTR);
        if (n == 1) _exit(0);
        pollfd p{pidfd, POLLIN, 0};
        if (send_to(pidfd, SIGTERM) == 0 && poll(&p, 1, 5000) == 0) {
            send_to(pidfd, SIGKILL);
            poll(&p, 1, 5000);
        }
        std::error_code ec;
        if (!scratch.empty()) std::filesystem::remove_all(scratch, ec);
        _exit(0);
    }
    close(life[0]);
    return life[1];
}

// The dispositions dds keeps while a program runs, and puts back after.
struct waiting_signals {
    struct sigaction saved[4];
    static constexpr int signals[4] = {SIGINT, SIGQUIT, SIGTERM, SIGHUP};
    waiting_signals() {
        for (int i = 0; i < 4; i++) {
            struct sigaction sa {};
            if (i < 2) {
                sa.sa_sigaction = pass_on_if_sent;
                sa.sa_flags = SA_SIGINFO | SA_RESTART;
            } else {
                sa.sa_handler = pass_on;
                sa.sa_flags = SA_RESTART;
            }
            sigemptyset(&sa.sa_mask);
            sigaction(signals[i], &sa, &saved[i]);
        }
    }
    ~waiting_signals() {
        for (int i = 0; i < 4; i++) sigaction(signals[i], &saved[i], nullptr);
    }
};

}  // namespace

std::vector<std::string> environment_with(const invocation &inv) {
    std::vector<std::string> env;
    for (char **e = environ; *e; e++) {
        const std::string entry = *e;
        const std::string name = entry.substr(0, entry.find('='));
        bool replaced = false;
        for (const auto &s : inv.settings) replaced |= s.first == name;
        if (!replaced) env.push_back(entry);
    }
    for (const auto &s : inv.settings) env.push_back(s.first + "=" + s.second);
    return env;
}

std::string shell_line(const invocation &inv) {
    std::string line;
    if (!inv.dir.empty()) line += "cd " + quote(inv.dir) + " && ";
    for (const auto &s : inv.settings) line += s.first + "=" + quote(s.second) + " ";
    line += quote(inv.program);
    for (const std::string &a : inv.args) line.append(" ").append(quote(a));
    if (inv.data_on_stdout) line += " 3>&1 1>&2";
    return line;
}

std::string own_folder() {
    char buf[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return ".";
    std::string path(buf, n);
    return path.substr(0, path.rfind('/'));
}

std::string dos_folder() {
    const std::string own = own_folder();
    for (const std::string &candidate : {own + "/../share/dds/dos", own + "/../dos"})
        if (is_dir(candidate)) {
            char real[PATH_MAX];
            return realpath(candidate.c_str(), real) ? std::string(real) : candidate;
        }
    return own + "/../share/dds/dos";
}

std::vector<std::pair<std::string, std::string>> playback_settings(const playback &p) {
    std::vector<std::pair<std::string, std::string>> s;
    s.emplace_back("DDS_CLOCK_HZ", std::to_string(p.clock_hz));
    if (p.edges) {
        s.emplace_back("DDS_KEY", p.key);
        s.emplace_back("DDS_KEY_AFTER", std::to_string(*p.edges));
    }
    if (!p.record.empty()) s.emplace_back("DDS_RECORD", p.record);
    if (!p.report.empty()) s.emplace_back("DDS_REPORT", p.report);
    if (!p.audio.empty()) s.emplace_back("DDS_AUDIO", p.audio);
    if (!p.port.empty()) s.emplace_back("DDS_PORT", p.port);
    for (const auto &[name, value] : p.inherited) {
        bool set = false;
        for (const auto &given : s) set |= given.first == name;
        if (!set) s.emplace_back(name, value);
    }
    return s;
}

pid_t start_program(const invocation &inv, const start_options &o, std::string &error) {
    std::vector<std::string> env = environment_with(inv);
    std::vector<char *> envp, argv{const_cast<char *>(inv.program.c_str())};
    for (std::string &e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    for (const std::string &a : inv.args) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);

    // The child tells its errno through this pipe when it cannot start the program.
    int report[2];
    if (pipe2(report, O_CLOEXEC)) return error = strerror(errno), -1;
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid < 0) {
        error = strerror(errno);
        close(report[0]);
        close(report[1]);
        return -1;
    }
    if (pid == 0) {
        // Only what is safe after a fork, in a process of one thread or of many.
        if (o.own_group) setpgid(0, 0);
        for (int sig : waiting_signals::signals) signal(sig, SIG_DFL);
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        // Ended with dds, should dds end first (a program with file capabilities loses this
        // at its exec: run_program's watchdog stands for it).
        if (o.tied) {
            prctl(PR_SET_PDEATHSIG, SIGTERM);
            if (getppid() != parent) _exit(127);
        }
        int tell = report[1];
        int e[2] = {0, 0};  // which step failed (0: the folder, 1: the program, 2: the log), its errno
        if (!inv.dir.empty() && chdir(inv.dir.c_str())) e[1] = errno;
        if (!e[1] && o.no_input) {
            // Not close-on-exec: it may come back as descriptor 0 itself.
            const int in = open("/dev/null", O_RDONLY);
            if (in < 0 || (in != 0 && (dup2(in, 0) < 0 || close(in)))) e[0] = 1, e[1] = errno;
        }
        // dds's standard output becomes descriptor 3 first, before a log takes descriptor 1.
        int err_fd = o.err_fd;
        if (!e[1] && inv.data_on_stdout) {
            if (tell == 3) tell = fcntl(tell, F_DUPFD_CLOEXEC, 4);
            if (err_fd == 3) err_fd = fcntl(err_fd, F_DUPFD_CLOEXEC, 4);
            if (tell < 0 || (o.err_fd >= 0 && err_fd < 0) || dup2(1, 3) < 0) e[0] = 1, e[1] = errno;
        }
        if (!e[1] && !inv.log.empty()) {
            const int fd = open(inv.log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
            if (fd < 0 || dup2(fd, 1) < 0 || dup2(fd, 2) < 0) e[0] = 2, e[1] = errno;
        }
        if (!e[1] && err_fd >= 0 && dup2(err_fd, 2) < 0) e[0] = 1, e[1] = errno;
        if (!e[1] && inv.data_on_stdout && dup2(2, 1) < 0) e[0] = 1, e[1] = errno;
        if (!e[1]) execve(inv.program.c_str(), argv.data(), envp.data()), e[0] = 1, e[1] = errno;
        if (write(tell, e, sizeof e) < 0) {
        }
        _exit(127);
    }
    if (o.own_group) setpgid(pid, pid);  // as the child does: whichever comes first
    if (o.forked) o.forked(pid);
    close(report[1]);
    int e[2];
    const bool failed = read(report[0], e, sizeof e) == sizeof e;
    close(report[0]);
    if (!failed) return pid;
    waitpid(pid, nullptr, 0);
    error = (e[0] == 0 ? inv.dir : e[0] == 1 ? inv.program : inv.log) + ": " + strerror(e[1]);
    return -1;
}

run_outcome run_program(const invocation &inv, const std::function<void(const progress &)> &tick,
                        double limit_s) {
    run_outcome out;
    // Its standard error, kept in a file of memory read once it has ended.
    const int err = inv.capture_err ? memfd_create("dds-stderr", MFD_CLOEXEC) : -1;
    if (inv.capture_err && err < 0)
        return out.error = std::string("cannot keep its messages: ") + strerror(errno), out;
    waiting_signals signals;
    received = 0;
    stop_signal = inv.stop_signal;
    start_options o;
    o.err_fd = err;
    o.forked = [](pid_t p) { child_pid = p; };
    const pid_t pid = start_program(inv, o, out.error);
    if (pid < 0) {
        child_pid = 0;
        out.signal = received;
        if (err >= 0) close(err);
        return out;
    }
    const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    pid_t watchdog = -1;
    const int life = start_watchdog(pidfd, inv.scratch, watchdog);
    const double start = host_time::monotonic_s();
    int status = 0, signalled = 0;
    for (;;) {
        const pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid) break;
        if (done < 0 && errno != EINTR) break;
        const double elapsed = host_time::monotonic_s() - start;
        if (limit_s > 0 && elapsed > limit_s && !signalled) {
            out.timed_out = true;
            kill(pid, SIGTERM);
            signalled = SIGTERM;
        } else if (signalled == SIGTERM && elapsed > limit_s + 5) {
            kill(pid, SIGKILL);  // it did not end on SIGTERM
            signalled = SIGKILL;
        }
        if (tick && elapsed >= 1) tick({elapsed, written_by(pid)});
        if (pidfd >= 0) {
            pollfd p{pidfd, POLLIN, 0};
            poll(&p, 1, 200);
        } else {
            usleep(20000);
        }
    }
    if (life >= 0) {
        if (write(life, "d", 1) < 0) {
        }
        close(life);
        waitpid(watchdog, nullptr, 0);
    }
    if (pidfd >= 0) close(pidfd);
    child_pid = 0;
    out.signal = received;
    if (err >= 0) {
        char buf[4096];
        for (ssize_t n, at = 0; (n = pread(err, buf, sizeof buf, at)) > 0; at += n) out.err.append(buf, n);
        close(err);
    }
    out.started = true;
    out.status = WIFEXITED(status) ? WEXITSTATUS(status) : WIFSIGNALED(status) ? 128 + WTERMSIG(status) : 1;
    return out;
}

}  // namespace dds
