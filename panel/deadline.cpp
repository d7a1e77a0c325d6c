#include "panel/deadline.h"

#include <dirent.h>
#include <netdb.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <chrono>

namespace panel {

namespace {

double now_s() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

std::string key(const std::string &address, int port) { return address + " " + std::to_string(port); }

// The port of a socket address, or -1.
int port_of(const sockaddr_storage &a) {
    if (a.ss_family == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in &>(a).sin_port);
    if (a.ss_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6 &>(a).sin6_port);
    return -1;
}

}  // namespace

deadlines::deadlines(int port, double head_s, double busy_s)
    : port_(port), head_s_(head_s), busy_s_(busy_s), watcher_([this] { watch(); }) {}

deadlines::~deadlines() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ending_ = true;
    }
    wake_.notify_all();
    watcher_.join();
}

void deadlines::begun(const std::string &address, int port) {
    std::lock_guard<std::mutex> lock(mutex_);
    connection &c = connections_[key(address, port)];
    c.busy = true;
    c.since = now_s();
}

void deadlines::answered(const std::string &address, int port) {
    std::lock_guard<std::mutex> lock(mutex_);
    connection &c = connections_[key(address, port)];
    c.busy = false;
    c.since = now_s();
}

void deadlines::watch() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!wake_.wait_for(lock, std::chrono::milliseconds(500), [this] { return ending_; })) {
        lock.unlock();
        look();
        lock.lock();
    }
}

// One look over the process's sockets: each connection to the panel's port, new ones noted,
// late ones shut down, gone ones forgotten.
void deadlines::look() {
    DIR *d = opendir("/proc/self/fd");
    if (!d) return;
    const double now = now_s();
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto &[peer, c] : connections_) c.seen = false;
    while (const dirent *e = readdir(d)) {
        char *end;
        const long fd = strtol(e->d_name, &end, 10);
        struct stat st;
        if (*end || end == e->d_name || fd == dirfd(d) || fstat(static_cast<int>(fd), &st) ||
            !S_ISSOCK(st.st_mode))
            continue;
        sockaddr_storage local{}, remote{};
        socklen_t n = sizeof local, m = sizeof remote;
        if (getsockname(static_cast<int>(fd), reinterpret_cast<sockaddr *>(&local), &n) ||
            port_of(local) != port_ ||
            getpeername(static_cast<int>(fd), reinterpret_cast<sockaddr *>(&remote), &m))
            continue;
        char host[NI_MAXHOST];
        struct stat again;
        if (getnameinfo(reinterpret_cast<sockaddr *>(&remote), m, host, sizeof host, nullptr, 0,
                        NI_NUMERICHOST) ||
            fstat(static_cast<int>(fd), &again) || again.st_ino != st.st_ino)  // closed and reused meanwhile
            continue;
        connection &c = connections_[key(host, port_of(remote))];
        if (c.inode != st.st_ino) {  // new, or a new connection from a gone one's peer
            const bool noted = c.inode == 0 && c.since > 0;  // its request began before this look
            c.inode = st.st_ino;
            c.shut = false;
            if (!noted) c.busy = false, c.since = now;
        }
        c.seen = true;
        // What it sent and no thread has read: it waits its turn for a thread, and its time
        // starts when it has one.
        int unread = 0;
        if (!c.busy && ioctl(static_cast<int>(fd), FIONREAD, &unread) == 0 && unread > 0) c.since = now;
        if (!c.shut && now - c.since > (c.busy ? busy_s_ : head_s_)) {
            shutdown(static_cast<int>(fd), SHUT_RDWR);
            c.shut = true;
        }
    }
    closedir(d);
    // Gone; or told of by a request but never seen, for long enough that it was gone too.
    for (auto it = connections_.begin(); it != connections_.end();) {
        const connection &c = it->second;
        it = c.seen || (c.inode == 0 && now - c.since < 5) ? std::next(it) : connections_.erase(it);
    }
}

}  // namespace panel
