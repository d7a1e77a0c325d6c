// A deadline for each connection to the panel. The read time-out starts again with every
// byte, so a client that sends its request a byte at a time, each within it, would hold a
// connection thread for ever, and enough of them every thread. Here a connection waiting for
// a request has head_s from its start (or from when a thread takes it up, if it waited for
// one), or from its last answer, to send the whole head; one whose request is being answered
// has busy_s (a run's own limit, and then some). Past it, the connection is shut down, and its
// thread goes to the next that waits.
//
// cpp-httplib hands its connection threads no socket: the connections are found as the
// process's sockets on the panel's port that have a peer, and a request is told from another
// by its peer's address and port (as the request handler sees them).
#pragma once
#include <sys/types.h>

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>

namespace panel {

class deadlines {
   public:
    deadlines(int port, double head_s, double busy_s);
    ~deadlines();  // stops the watcher
    deadlines(const deadlines &) = delete;
    deadlines &operator=(const deadlines &) = delete;

    // A request's head is in: its answer is being made.
    void begun(const std::string &address, int port);
    // Its answer is out: the connection waits for its next request.
    void answered(const std::string &address, int port);

   private:
    struct connection {
        double since = 0;  // its start, or its last answer, or its request's start
        bool busy = false;
        ino_t inode = 0;  // the socket's, to tell a new connection from a gone one of the same peer
        bool seen = false, shut = false;
    };
    void watch();
    void look();

    const int port_;
    const double head_s_, busy_s_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool ending_ = false;
    std::map<std::string, connection> connections_;  // by peer
    std::thread watcher_;
};

}  // namespace panel
