/*
 * Starts a panel as a child process, learns its port and token from the first line it prints, and
 * sends it requests over loopback sockets. The constructor must have read that line before get or
 * post can address the panel; both build a whole request and pass it to raw_request, which opens a
 * connection for each call. stop reaps the child and sets pid to -1, so the destructor does not
 * signal it a second time. Standard error goes to a file, which errors can read while the panel
 * runs and after its end.
 */
#include "tests/panel_client.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "common/host_time.h"

extern char **environ;

namespace {

std::string lower(std::string s) {
    for (char &c : s) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    return s;
}

int connected(int port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a)) {
        if (fd >= 0) close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

int held_connection(int port, const std::string &sent) {
    const int fd = connected(port);
    // A short send counts as failure, so a caller never holds a connection that carries less than
    // it asked for. MSG_NOSIGNAL turns a closed peer into an error instead of a SIGPIPE that would
    // end the tests.
    if (fd >= 0 && !sent.empty() &&
        send(fd, sent.data(), sent.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(sent.size())) {
        close(fd);
        return -1;
    }
    return fd;
}

bool still_waiting(int fd) {
    pollfd p{fd, POLLIN, 0};
    // Data, a close by the peer and an error each make poll return nonzero, so 0 means that
    // nothing has happened yet.
    return poll(&p, 1, 0) == 0;
}

http_reply raw_request(int port, const std::string &raw, double timeout_s) {
    http_reply r;
    const int fd = connected(port);
    if (fd < 0) return r;
    const double end = host_time::monotonic_s() + timeout_s;
    // Sent while reading, so that an answer before the whole body is sent is seen.
    size_t sent = 0;
    std::string in;
    size_t head_end = std::string::npos, want = std::string::npos;
    for (;;) {
        // POLLOUT is asked for only while bytes remain: an idle socket is nearly always writable,
        // so poll would return at once and the loop would spin.
        pollfd p{fd, static_cast<short>(POLLIN | (sent < raw.size() ? POLLOUT : 0)), 0};
        const int left_ms = static_cast<int>((end - host_time::monotonic_s()) * 1000);
        if (left_ms <= 0 || poll(&p, 1, left_ms) <= 0) break;
        if ((p.revents & POLLOUT) && sent < raw.size()) {
            const ssize_t n =
                send(fd, raw.data() + sent, std::min<size_t>(raw.size() - sent, 65536), MSG_NOSIGNAL);
            if (n > 0)
                sent += static_cast<size_t>(n);
            else
                sent = raw.size();  // the server stopped reading: read its answer
        }
        if (p.revents & (POLLIN | POLLHUP | POLLERR)) {
            char buf[65536];
            const ssize_t n = recv(fd, buf, sizeof buf, 0);
            if (n <= 0) break;
            in.append(buf, static_cast<size_t>(n));
            // The whole of in is searched, so a blank line split between two reads is found. The
            // head is parsed once, as head_end then stays set.
            if (head_end == std::string::npos && (head_end = in.find("\r\n\r\n")) != std::string::npos) {
                std::istringstream lines(in.substr(0, head_end));
                std::string line;
                std::getline(lines, line);
                // The code follows the 9 characters of "HTTP/1.1 ", so "HTTP/1.1 200 OK" gives
                // 200.
                if (line.size() > 12) r.status = atoi(line.c_str() + 9);
                while (std::getline(lines, line)) {
                    if (!line.empty() && line.back() == '\r') line.pop_back();
                    const size_t colon = line.find(':');
                    if (colon == std::string::npos) continue;
                    std::string v = line.substr(colon + 1);
                    while (!v.empty() && v[0] == ' ') v.erase(0, 1);
                    r.headers[lower(line.substr(0, colon))] = v;
                }
                // Without a length, want stays npos and reading goes on until the server closes,
                // which get and post ask for with Connection: close.
                want = r.has("content-length") ? std::stoul(r.header("content-length")) : std::string::npos;
            }
            if (head_end != std::string::npos && want != std::string::npos &&
                in.size() >= head_end + 4 + want)
                break;
        }
    }
    close(fd);
    if (head_end != std::string::npos) r.body = in.substr(head_end + 4, want);
    return r;
}

panel_server::panel_server(const std::string &dds, const std::string &dir, std::vector<std::string> args,
                           std::vector<std::string> env)
    : folder(dir) {
    err_path = dir + ".panel-err";
    int out[2];
    if (pipe(out)) throw std::runtime_error("pipe");
    std::vector<std::string> argv = {dds, "panel", "--http", "0", "--folder", dir};
    argv.insert(argv.end(), args.begin(), args.end());
    pid = fork();
    if (pid == 0) {
        dup2(out[1], 1);
        const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(err, 2);
        close(out[0]);
        close(out[1]);
        // putenv keeps the pointer, not a copy; the strings belong to env, which lives until
        // execve has copied them.
        for (const std::string &e : env) putenv(const_cast<char *>(e.c_str()));
        std::vector<char *> v;
        for (std::string &a : argv) v.push_back(a.data());
        v.push_back(nullptr);
        execve(v[0], v.data(), environ);
        _exit(127);
    }
    // While the parent held a write end, a panel that died before printing would give no end of
    // file, and the read below would wait out its 20 s.
    close(out[1]);
    std::string line;
    char c;
    pollfd p{out[0], POLLIN, 0};
    while (poll(&p, 1, 20000) > 0 && read(out[0], &c, 1) == 1 && c != '\n') line += c;
    close(out[0]);
    url = line;
    const size_t colon = line.rfind(':'), slash = line.find('/', colon), eq = line.find("token=");
    if (line.rfind("http://127.0.0.1:", 0) != 0 || slash == std::string::npos || eq == std::string::npos)
        throw std::runtime_error("dds panel did not print its address: \"" + line + "\"; " + errors());
    port = atoi(line.c_str() + colon + 1);
    token = line.substr(eq + 6);
}

panel_server::~panel_server() {
    if (pid > 0) stop(SIGTERM);
    unlink(err_path.c_str());
}

int panel_server::stop(int sig, double limit_s) {
    // kill with a pid of -1 would signal every process this user may reach.
    if (pid <= 0) return -1;
    kill(pid, sig);
    const double end = host_time::monotonic_s() + limit_s;
    int status = 0;
    while (host_time::monotonic_s() < end) {
        if (waitpid(pid, &status, WNOHANG) == pid) {
            pid = -1;
            // A death by signal is told as a shell tells it: SIGKILL, 9, gives 137.
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        usleep(10000);
    }
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    pid = -1;
    return -1;
}

std::string panel_server::errors() const {
    std::ifstream f(err_path);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

http_reply panel_server::get(const std::string &path, const std::string &page) {
    return raw_request(port, "GET " + path + " HTTP/1.1\r\nHost: " + host() + "\r\nX-DDS-Token: " + token +
                                 "\r\nX-DDS-Page: " + page + "\r\nConnection: close\r\n\r\n");
}

http_reply panel_server::post(const std::string &path, const std::string &body, const std::string &page,
                              const std::string &type) {
    return raw_request(port, "POST " + path + " HTTP/1.1\r\nHost: " + host() + "\r\nX-DDS-Token: " + token +
                                 "\r\nX-DDS-Page: " + page + "\r\nContent-Type: " + type +
                                 "\r\nContent-Length: " + std::to_string(body.size()) +
                                 "\r\nConnection: close\r\n\r\n" + body);
}

std::vector<pid_t> children_of(pid_t parent) {
    std::vector<pid_t> found;
    DIR *d = opendir("/proc");
    if (!d) return found;
    while (const dirent *e = readdir(d)) {
        const pid_t pid = atoi(e->d_name);
        if (pid <= 0) continue;
        std::ifstream stat(std::string("/proc/") + e->d_name + "/stat");
        std::string text;
        std::getline(stat, text);
        // The program's name stands in parentheses and may hold spaces or a ")" itself, so the
        // fields are counted from the last one. A process that ended meanwhile leaves no text and
        // is passed over.
        const size_t close_paren = text.rfind(')');
        if (close_paren == std::string::npos) continue;
        char state;
        int ppid;
        if (sscanf(text.c_str() + close_paren + 1, " %c %d", &state, &ppid) == 2 && ppid == parent &&
            state != 'Z')
            found.push_back(pid);
    }
    closedir(d);
    return found;
}
