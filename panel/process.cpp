/*
 * Starts programs and waits for them to end. Callers of start queue a job and block until the
 * spawner's one thread has run it and handed back the process id; a mutex guards the queue and the
 * ending flag. Waiting and stopping run on the caller's own thread, with stop_process built on
 * wait_for.
 */
#include "panel/process.h"

#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <future>

#include "common/host_time.h"

namespace panel {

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
        // Tests the queue, not ending_: jobs accepted before the end still run, as their callers
        // are blocked on the result.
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
        // The job borrows inv and error by reference, which holds because start waits below until
        // the value is set.
        jobs_.push_back([&] {
            dds::start_options o;
            o.own_group = true;
            o.no_input = true;
            o.tied = tied;
            done.set_value(dds::start_program(inv, o, error));
        });
    }
    wake_.notify_all();
    return pid.get();
}

int wait_for(pid_t pid, double limit_s) {
    const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    const double end = host_time::monotonic_s() + limit_s;
    int status = 0, result = -1;
    for (;;) {
        // Comes before the time check, so even a tiny limit reaps a program that has ended.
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
        const double left = end - host_time::monotonic_s();
        if (limit_s > 0 && left <= 0) break;
        // From 1 to 200 ms: 0.0004 s left gives 1, not a busy loop; 3 s left gives 200.
        const int ms = limit_s > 0 ? std::max(1, std::min(200, static_cast<int>(left * 1000))) : 200;
        if (pidfd >= 0) {
            pollfd p{pidfd, POLLIN, 0};
            poll(&p, 1, ms);
        } else {
            // Without a pidfd the program's end does not wake a poll, so the sleeps are kept to 10
            // ms.
            usleep(static_cast<useconds_t>(std::min(ms, 10)) * 1000);
        }
    }
    if (pidfd >= 0) close(pidfd);
    return result;
}

int stop_process(pid_t pid, double grace_s) {
    // Negated, 0 would signal the panel's own process group.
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
