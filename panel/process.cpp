#include "panel/process.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <future>
#include <vector>

namespace panel {

namespace {

double now_s() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec + t.tv_nsec / 1e9;
}

pid_t fork_exec(const dds::invocation &inv, std::string &error, bool tied) {
    std::vector<std::string> env = dds::environment_with(inv);
    std::vector<char *> envp, argv{const_cast<char *>(inv.program.c_str())};
    for (std::string &e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    for (const std::string &a : inv.args) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    const pid_t parent = getpid();
    int report[2];
    if (pipe2(report, O_CLOEXEC)) return error = strerror(errno), -1;
    const pid_t pid = fork();
    if (pid < 0) {
        error = strerror(errno);
        close(report[0]);
        close(report[1]);
        return -1;
    }
    if (pid == 0) {
        // Only what is safe after fork in a process of many threads.
        setpgid(0, 0);
        if (tied) {
            prctl(PR_SET_PDEATHSIG, SIGTERM);
            if (getppid() != parent) _exit(127);  // the panel ended before the signal was set
        }
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE}) signal(sig, SIG_DFL);
        int e[2] = {0, 0};  // the step that failed (0 the folder, 1 the program, 2 the log), errno
        if (!inv.dir.empty() && chdir(inv.dir.c_str())) e[1] = errno;
        if (!e[1]) {
            const int in = open("/dev/null", O_RDONLY);
            if (in >= 0) dup2(in, 0);
            const int fd = inv.log.empty() ? open("/dev/null", O_WRONLY)
                                           : open(inv.log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            if (fd < 0 || dup2(fd, 1) < 0 || dup2(fd, 2) < 0) e[0] = 2, e[1] = errno;
        }
        if (!e[1]) execve(inv.program.c_str(), argv.data(), envp.data()), e[0] = 1, e[1] = errno;
        if (write(report[1], e, sizeof e) < 0) {
        }
        _exit(127);
    }
    setpgid(pid, pid);  // as the child does: whichever comes first
    close(report[1]);
    int e[2];
    const bool failed = read(report[0], e, sizeof e) == sizeof e;
    close(report[0]);
    if (!failed) return pid;
    waitpid(pid, nullptr, 0);
    error = (e[0] == 0 ? inv.dir : e[0] == 1 ? inv.program : inv.log) + ": " + strerror(e[1]);
    return -1;
}

}  // namespace

spawner::spawner() : thread_([this] { serve(); }) {}

spawner::~spawner() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ending_ = true;
    }
    wake_.notify_all();
    thread_.join();
}

void spawner::serve() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return ending_ || !jobs_.empty(); });
        if (jobs_.empty()) return;
        std::function<void()> job = std::move(jobs_.front());
        jobs_.pop_front();
        lock.unlock();
        job();
        lock.lock();
    }
}

pid_t spawner::start(const dds::invocation &inv, std::string &error, bool tied) {
    std::promise<pid_t> done;
    std::future<pid_t> pid = done.get_future();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (ending_) return error = "the panel is stopping", -1;
        jobs_.push_back([&] { done.set_value(fork_exec(inv, error, tied)); });
    }
    wake_.notify_all();
    return pid.get();
}

int wait_for(pid_t pid, double limit_s) {
    const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    const double end = now_s() + limit_s;
    int status = 0, result = -1;
    for (;;) {
        const pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid) {
            result = WIFEXITED(status)     ? WEXITSTATUS(status)
                     : WIFSIGNALED(status) ? 128 + WTERMSIG(status)
                                           : 1;
            break;
        }
        if (done < 0 && errno != EINTR) {
            result = errno == ECHILD ? 0 : 1;  // reaped elsewhere
            break;
        }
        const double left = end - now_s();
        if (limit_s > 0 && left <= 0) break;
        const int ms = limit_s > 0 ? std::max(1, std::min(200, static_cast<int>(left * 1000))) : 200;
        if (pidfd >= 0) {
            pollfd p{pidfd, POLLIN, 0};
            poll(&p, 1, ms);
        } else {
            usleep(static_cast<useconds_t>(std::min(ms, 10)) * 1000);
        }
    }
    if (pidfd >= 0) close(pidfd);
    return result;
}

int stop_process(pid_t pid, double grace_s) {
    if (pid <= 0) return -1;
    kill(-pid, SIGTERM);
    int status = wait_for(pid, grace_s);
    if (status < 0) {
        kill(-pid, SIGKILL);
        status = wait_for(pid, 5);
    }
    return status;
}

}  // namespace panel
