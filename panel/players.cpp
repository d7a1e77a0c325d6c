/*
 * Starts, stops and reports on player processes, keeping a page's latest one in a map. Starting
 * one stops the page's last player and those in the map on the same live output, spawns the new
 * one, then records it. One mutex guards the map and the ending flag, and the slow waits are
 * mostly done outside it. Each player has a lock of its own that lets one thread at a time reap
 * it, and the first status got is kept for later calls.
 */
#include "panel/players.h"

#include <signal.h>

#include <fstream>
#include <sstream>
#include <vector>

#include "common/host_time.h"
#include "common/json.h"
#include "panel/process.h"

namespace panel {

namespace {

constexpr size_t REMEMBERED_PAGES = 64;

}  // namespace

// Holds reap_ for the whole wait: meanwhile poll answers -1, and it is the signal stop sends
// before locking that cuts the wait short.
int player::finish(double limit_s) {
    std::lock_guard<std::mutex> lock(reap_);
    if (status_ < 0) status_ = wait_for(pid, limit_s);
    return status_;
}

int player::poll() {
    std::unique_lock<std::mutex> lock(reap_, std::try_to_lock);
    if (!lock.owns_lock()) return -1;  // another is waiting for it
    // wait_for takes 0 as no limit, so a tiny positive one makes this a look that hardly waits.
    if (status_ < 0) status_ = wait_for(pid, 1e-6);
    return status_;
}

int player::stop() {
    // Marked before the signal goes out, so whoever sees the resulting status also finds it
    // stopped; a player already reaped keeps its own ending.
    if (status_ < 0) stopped_ = true;
    if (pid > 0 && status_ < 0) kill(-pid, SIGTERM);  // at once, even while another waits for its end
    std::lock_guard<std::mutex> lock(reap_);
    if (status_ < 0) status_ = stop_process(pid);
    return status_;
}

std::shared_ptr<player> players::start(const std::string &page, const dds::invocation &inv,
                                       const std::string &output, const std::string &what,
                                       const std::string &run) {
    std::shared_ptr<player> last;
    {
        // Taken out of the map under the lock but stopped after it: stopping can take seconds and
        // would hold up the other pages.
        std::lock_guard<std::mutex> lock(mutex_);
        if (ending_) refuse(503, "dds: panel: stopping");
        auto it = by_page_.find(page);
        if (it != by_page_.end()) last = it->second;
        by_page_.erase(page);
    }
    if (last) last->stop();
    // A live player holds its device: only one may play it at a time, whichever page started it.
    if (output != "simulated") {
        std::vector<std::shared_ptr<player>> live;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            for (auto &[p, pl] : by_page_)
                if (pl->output == output) live.push_back(pl);
        }
        for (auto &pl : live) pl->stop();
    }
    auto p = std::make_shared<player>();
    p->page = page;
    p->what = what;
    p->output = output;
    p->log = inv.log;
    p->run = run;
    std::string error;
    p->pid = ws_.spawn.start(inv, error);
    if (p->pid < 0) refuse(500, "dds: " + error);
    p->started_s = host_time::monotonic_s();
    std::lock_guard<std::mutex> lock(mutex_);
    // stop_all may have run while the program was being spawned; this player was not in the map it
    // emptied, so it is stopped here.
    if (ending_) {
        p->stop();
        refuse(503, "dds: panel: stopping");
    }
    // Pages come and go: beyond a few dozen, those whose player has ended are forgotten.
    if (by_page_.size() >= REMEMBERED_PAGES)
        for (auto it = by_page_.begin(); it != by_page_.end();)
            it = it->second->poll() >= 0 ? by_page_.erase(it) : std::next(it);
    by_page_[page] = p;
    return p;
}

bool players::stop(const std::string &page) {
    std::shared_ptr<player> p;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = by_page_.find(page);
        if (it == by_page_.end()) return false;
        p = it->second;
    }
    // Asked before stopping, so a player already known to have ended gives false.
    const bool playing = p->poll() < 0;
    p->stop();
    return playing;
}

std::string players::status(const std::string &page) {
    std::shared_ptr<player> p;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = by_page_.find(page);
        if (it != by_page_.end()) p = it->second;
    }
    json::object o;
    if (!p) {
        o.boolean("playing", false);
        return o.str();
    }
    // One reading serves the whole answer, so playing and status cannot disagree.
    const int status = p->poll();
    o.boolean("playing", status < 0);
    o.text("what", p->what);
    o.text("output", p->output);
    o.number("seconds", host_time::monotonic_s() - p->started_s, "%.3f");
    if (status >= 0) {
        o.integer("status", static_cast<uint64_t>(status));
        o.boolean("stopped", p->stopped());
        // A stopped player may well end with 143 (128 + SIGTERM's 15), which is no failure to
        // explain.
        if (status != 0 && !p->stopped()) o.text("message", log_tail(p->log));
    }
    return o.str();
}

void players::stop_all() {
    std::map<std::string, std::shared_ptr<player>> all;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Set under the same lock that empties the map, so a start still under way finds the flag
        // when it comes to record its player.
        ending_ = true;
        all.swap(by_page_);
    }
    for (auto &[page, p] : all)
        if (p->poll() < 0) kill(-p->pid, SIGTERM);  // all at once, then each is waited for
    for (auto &[page, p] : all) p->stop();
}

// Keeps the last 4000 bytes, so the first line may begin midway; a log that cannot be opened gives
// empty text.
std::string log_tail(const std::string &path) {
    std::ifstream f(path, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    std::string text = s.str();
    if (text.size() > 4000) text = text.substr(text.size() - 4000);
    // Lines as the program printed them, without blank ones at the ends.
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    size_t start = 0;
    while (start < text.size() && (text[start] == '\n' || text[start] == '\r')) start++;
    return text.substr(start);
}

}  // namespace panel
