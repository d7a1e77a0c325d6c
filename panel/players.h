// The players the panel runs, one at a time per page: a new Play from a page stops the
// page's last one first. A run on the simulated PC ends by itself (its stop is scripted);
// a live one (the sound card, a real port) plays until Stop, a new Play, or the panel's end.
#pragma once
#include <sys/types.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "dds/run.h"
#include "panel/request.h"
#include "panel/workspace.h"

namespace panel {

struct player {
    std::string page, what;  // what: the announcement, as dds play says it
    std::string output;      // "simulated", "audio" or "port"
    std::string log;         // its standard output and error
    std::string run;         // the run's id, for a recording
    pid_t pid = -1;
    double started_s = 0;

    // Waits for its end, at most limit_s (0: for ever); its status, or -1 while it plays.
    int finish(double limit_s);
    // Stops it (as Ctrl-C would, then by force); its status.
    int stop();
    // Its status without waiting; -1 while it plays.
    int poll();
    // Whether it was stopped (by Stop, a new Play, the panel's end) rather than ending itself.
    bool stopped() const { return stopped_; }

   private:
    std::mutex reap_;  // one waiter at a time: the first to reap it keeps the status
    std::atomic<int> status_{-1};
    std::atomic<bool> stopped_{false};
};

class players {
   public:
    explicit players(workspace &ws) : ws_(ws) {}
    ~players() { stop_all(); }

    // Stops page's last player, then starts inv as its new one. Refused (500) when the
    // program cannot be started.
    std::shared_ptr<player> start(const std::string &page, const dds::invocation &inv,
                                  const std::string &output, const std::string &what, const std::string &run);
    // Stops page's player, if it has one; whether it had one playing.
    bool stop(const std::string &page);
    // The page's player as the page shows it (JSON): playing or not, what, since when, its status.
    std::string status(const std::string &page);
    void stop_all();

   private:
    workspace &ws_;
    std::mutex mutex_;
    std::map<std::string, std::shared_ptr<player>> by_page_;
    bool ending_ = false;
};

// The last lines of a log, for a message (a program's own words).
std::string log_tail(const std::string &path);

}  // namespace panel
