// The programs the panel starts (the players), as dds starts them (dds::start_program): a
// program, its arguments and the DDS_* settings over the environment. Each runs in a process
// group of its own, its input /dev/null, its output into its log (inv.log), and ends with the
// panel: every one is started from one thread that lives as long as the panel, so the
// kernel's parent-death signal (which follows the thread that forked) stops it if the panel
// itself is killed.
#pragma once
#include <sys/types.h>

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "dds/run.h"

namespace panel {

class spawner {
   public:
    spawner();
    ~spawner();
    spawner(const spawner &) = delete;
    spawner &operator=(const spawner &) = delete;

    // Starts inv (its log: standard output and error); the process id, or -1 and why not.
    // tied: it gets SIGTERM when the panel ends, however it ends.
    pid_t start(const dds::invocation &inv, std::string &error, bool tied = true);

   private:
    void serve();
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> jobs_;
    bool ending_ = false;
    std::thread thread_;
};

// Waits for pid to end, at most limit_s seconds (0: for ever). Its status as dds gives
// it (the exit status, or 128 + the signal), or -1 when it is still running.
int wait_for(pid_t pid, double limit_s);

// Asks pid's process group to stop as Ctrl-C would (SIGTERM, which the players take as a
// held key), then kills it when it has not ended within grace_s. Its status.
int stop_process(pid_t pid, double grace_s = 2);

}  // namespace panel
