// A dds panel running in a folder of its own, and a plain HTTP client that sends exactly the
// bytes it is given (any Host, any token, a body of any size): for the tests of the panel's
// door and API, and for its benchmark.
#pragma once
#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

struct http_reply {
    int status = 0;                              // 0: no answer (the connection closed, or timed out)
    std::map<std::string, std::string> headers;  // names in lower case
    std::string body;
    bool has(const std::string &name) const { return headers.count(name) != 0; }
    std::string header(const std::string &name) const {
        auto it = headers.find(name);
        return it == headers.end() ? "" : it->second;
    }
};

// Sends raw to 127.0.0.1:port and reads one answer (up to timeout_s).
http_reply raw_request(int port, const std::string &raw, double timeout_s = 30);

// A connection to 127.0.0.1:port that has sent sent and then keeps still: its descriptor (the
// caller closes it), or -1.
int held_connection(int port, const std::string &sent);
// Whether such a connection still waits: nothing answered, not closed by the other end.
bool still_waiting(int fd);

struct panel_server {
    pid_t pid = -1;
    int port = 0;
    std::string token, url, folder, err_path;

    // Starts dds (a path) panel --http 0 --folder folder, with extra arguments and
    // environment, and waits for its first line.
    panel_server(const std::string &dds, const std::string &folder, std::vector<std::string> args = {},
                 std::vector<std::string> env = {});
    ~panel_server();  // SIGTERM, then waits
    panel_server(const panel_server &) = delete;
    panel_server &operator=(const panel_server &) = delete;

    // A request with this panel's Host and token (in the header), and a JSON or raw body.
    http_reply get(const std::string &path, const std::string &page = "test");
    http_reply post(const std::string &path, const std::string &body, const std::string &page = "test",
                    const std::string &type = "application/json");
    std::string host() const { return "127.0.0.1:" + std::to_string(port); }
    std::string errors() const;  // what it printed on standard error
    // Sends sig and waits up to limit_s for the end; its status, or -1 if it is still running.
    int stop(int sig, double limit_s = 10);
};

// The processes whose parent is pid (their ids).
std::vector<pid_t> children_of(pid_t pid);
