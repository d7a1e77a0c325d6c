#include "panel/server.h"

#include <arpa/inet.h>
#include <errno.h>
#include <httplib.h>
#include <limits.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

#include "common/json.h"
#include "common/scratch_folder.h"
#include "common/shown.h"
#include "dds/run.h"
#include "panel/api.h"
#include "panel/deadline.h"
#include "panel/door.h"
#include "panel/players.h"

namespace panel {

namespace {

using httplib::Request;
using httplib::Response;
using Handled = httplib::Server::HandlerResponse;

// Every answer: no script but the page's own files, nothing taken for another type, no
// frame, no referrer, nothing kept.
const httplib::Headers SAFE_HEADERS = {
    {"Content-Security-Policy",
     "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self'; connect-src 'self'; "
     "base-uri 'none'; form-action 'none'; frame-ancestors 'none'"},
    {"X-Content-Type-Options", "nosniff"},
    {"X-Frame-Options", "DENY"},
    {"Referrer-Policy", "no-referrer"},
    {"Cross-Origin-Opener-Policy", "same-origin"},
    {"Cross-Origin-Resource-Policy", "same-origin"},
    {"Cache-Control", "no-store"},
};

// The page's files, each served under its own name only.
const std::map<std::string, std::string> PAGE_FILES = {
    {"index.html", "text/html; charset=utf-8"},
    {"panel.css", "text/css; charset=utf-8"},
    {"panel.js", "text/javascript; charset=utf-8"},
    {"plot.js", "text/javascript; charset=utf-8"},
    {"icon.svg", "image/svg+xml"},
};

// One thread per connection, up to a number; the rest wait their turn, so a client that is
// slow to send holds its own connection and no one else's.
class connection_threads : public httplib::TaskQueue {
   public:
    explicit connection_threads(size_t most) : most_(most) {}
    void enqueue(std::function<void()> fn) override {
        std::lock_guard<std::mutex> lock(mutex_);
        if (running_ < most_) {
            running_++;
            std::thread([this, fn = std::move(fn)]() mutable { run(std::move(fn)); }).detach();
        } else {
            waiting_.push_back(std::move(fn));
        }
    }
    void shutdown() override {
        std::unique_lock<std::mutex> lock(mutex_);
        idle_.wait(lock, [this] { return running_ == 0; });
    }

   private:
    void run(std::function<void()> fn) {
        for (;;) {
            fn();
            std::lock_guard<std::mutex> lock(mutex_);
            if (waiting_.empty()) {
                running_--;
                idle_.notify_all();
                return;
            }
            fn = std::move(waiting_.front());
            waiting_.pop_front();
        }
    }
    const size_t most_;
    std::mutex mutex_;
    std::condition_variable idle_;
    std::deque<std::function<void()>> waiting_;
    size_t running_ = 0;
};

// cpp-httplib's server, with its listening socket at hand: the library listens with a queue
// of 5 connections (fixed when it was compiled), and a crowd of clients connecting at once
// overflows it, so the kernel leaves some half made for seconds. The panel lets it hold more.
class server : public httplib::Server {
   public:
    void deepen_queue() { ::listen(svr_sock_, SOMAXCONN); }
};

// A file the panel serves: its absence is a fault to name, not an empty answer.
std::string read_all(const std::string &path) {
    if (access(path.c_str(), R_OK)) throw std::runtime_error(path + ": " + strerror(errno));
    return read_whole(path);
}

void answer(Response &res, int status, const std::string &body) {
    res.status = status;
    res.set_content(body + "\n", "application/json");
}

void refused(Response &res, int status, const std::string &message, const std::string &field = "",
             const std::string &more = "") {
    json::object o;
    o.text("error", message);
    if (!field.empty()) o.text("field", field);
    std::string text = o.str();
    if (!more.empty()) text.insert(text.size() - 1, ", " + more);
    answer(res, status, text);
}

// Runs an endpoint, turning a refusal into its status and message.
template <typename Body>
void guarded(Response &res, Body &&body) {
    try {
        answer(res, 200, body());
    } catch (const refusal &r) {
        refused(res, r.status, r.message, r.field, r.more);
    } catch (const request::exception &e) {
        refused(res, 400, std::string("request: ") + e.what());
    } catch (const std::bad_alloc &) {
        refused(res, 500, "dds: panel: out of memory");
    } catch (const std::exception &e) {
        refused(res, 500, std::string("dds: panel: ") + e.what());
    }
}

// A request is being answered at most this long (a run's own limit, 120 s, and then some);
// its body comes whole within BODY_TIME_S, however slowly it trickles in.
constexpr double ANSWER_TIME_S = 180, BODY_TIME_S = 60;

// The body, read up to limit; false (and 413 answered) past it, 408 when it takes too long,
// or 400 when it broke off: a part of a request is never acted on.
bool read_body(const httplib::ContentReader &reader, size_t limit, std::string &body, Response &res) {
    bool over = false, late = false;
    const auto begun = std::chrono::steady_clock::now();
    const bool whole = reader([&](const char *data, size_t n) {
        if (body.size() + n > limit) return !(over = true);
        if (std::chrono::steady_clock::now() - begun > std::chrono::duration<double>(BODY_TIME_S))
            return !(late = true);
        body.append(data, n);
        return true;
    });
    if (over)
        refused(res, 413,
                "dds: panel: the request's body is over its limit of " + std::to_string(limit) + " bytes");
    else if (late)
        refused(res, 408,
                "dds: panel: the request's body took more than " +
                    std::to_string(static_cast<int>(BODY_TIME_S)) + " s to come: nothing was done");
    else if (!whole)
        refused(res, 400, "dds: panel: the request's body broke off or could not be read: nothing was done");
    return !over && !late && whole;
}

request parsed(const std::string &body) {
    if (body.empty()) return request::object();
    request j;
    try {
        j = request::parse(body);
    } catch (const request::parse_error &e) {
        refuse(400, std::string("request: not JSON: ") + e.what());
    }
    if (!j.is_object()) refuse(400, "request: expected a JSON object");
    return j;
}

// The page that asks, by the id it made itself; a script that names none is one page.
std::string page_of(const Request &req) {
    std::string id = req.get_header_value("X-DDS-Page");
    if (id.size() > 64) id.resize(64);
    for (char &c : id)
        if (!isalnum(static_cast<unsigned char>(c)) && c != '-') c = '_';
    return id;
}

bool has_dotdot(const std::string &path) {
    size_t at = 0;
    while (at <= path.size()) {
        const size_t end = std::min(path.find('/', at), path.size());
        if (path.compare(at, end - at, "..") == 0 && end - at == 2) return true;
        at = end + 1;
    }
    return false;
}

bool is_loopback(const std::string &address) { return address.rfind("127.", 0) == 0 || address == "::1"; }

// xdg-open's path on PATH, or empty.
std::string on_path(const std::string &name) {
    const char *path = getenv("PATH");
    std::string dirs = path ? path : "/usr/bin:/bin";
    size_t at = 0;
    while (at <= dirs.size()) {
        const size_t end = std::min(dirs.find(':', at), dirs.size());
        const std::string candidate = (end > at ? dirs.substr(at, end - at) : ".") + "/" + name;
        if (access(candidate.c_str(), X_OK) == 0) return candidate;
        at = end + 1;
    }
    return "";
}

}  // namespace

std::string page_folder(const std::string &bin) {
    const std::string folder = bin + "/../share/dds/panel";
    char real[PATH_MAX];
    return realpath(folder.c_str(), real) ? std::string(real) : folder;
}

int serve(options o, bool open, FILE *out, FILE *err) {
    // The stop signals are taken by one thread, below; every other thread (and so every
    // program started) is born with them blocked, and the programs unblock them. SIGPIPE is
    // blocked too, not ignored: a write to a client gone fails, and the programs, whose mask is
    // cleared, get it as usual.
    sigset_t stops, blocked;
    sigemptyset(&stops);
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&stops, sig);
    blocked = stops;
    sigaddset(&blocked, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &blocked, nullptr);

    std::map<std::string, std::string> files;
    for (const auto &[name, type] : PAGE_FILES) files[name] = read_all(o.page_dir + "/" + name);

    const std::string token = new_token();
    server svr;
    svr.new_task_queue = [] { return new connection_threads(MAX_CONNECTIONS); };
    svr.set_read_timeout(o.timeout_s);
    svr.set_write_timeout(o.timeout_s);
    svr.set_keep_alive_timeout(o.timeout_s);
    svr.set_keep_alive_max_count(1000);
    svr.set_tcp_nodelay(true);  // an answer goes out whole at once, not held for an ACK
    svr.set_payload_max_length(UPLOAD_LIMIT);
    svr.set_default_headers(SAFE_HEADERS);

    int port = o.port;
    if (port == 0) {
        port = svr.bind_to_any_port(o.address);
        if (port < 0) port = 0;
    } else if (!svr.bind_to_port(o.address, port)) {
        port = 0;
    }
    if (port <= 0) {
        const int e = errno;
        fprintf(err, "dds: panel: %s:%d: cannot listen there: %s%s\n", printable::shown(o.address).c_str(),
                o.port, e ? strerror(e) : "refused", o.port ? " (--http 0 takes a free port)" : "");
        return 1;
    }
    svr.deepen_queue();
    o.port = port;
    workspace ws(o);
    players pl(ws);
    api endpoints(ws, pl);
    const std::vector<std::string> hosts = host_names(o.address, port);
    const std::string cookie = cookie_name(port);
    // A client has twice the time-out to send a whole head, however it trickles in.
    deadlines late(port, 2.0 * o.timeout_s, ANSWER_TIME_S);
    svr.set_logger(
        [&](const Request &req, const Response &) { late.answered(req.remote_addr, req.remote_port); });

    // The door: every request, before its route.
    svr.set_pre_routing_handler([&](const Request &req, Response &res) {
        late.begun(req.remote_addr, req.remote_port);
        // Nothing is compressed: on loopback it only costs time (cpp-httplib's brotli takes half
        // a second over a table's answer), and this library has no switch for it but the
        // request's own header, which it reads when it writes the answer.
        const_cast<Request &>(req).headers.erase("Accept-Encoding");
        // One Host, this one: with two, what checked one and what reads the other could differ.
        if (req.get_header_value_count("Host") > 1) {
            refused(res, 403, "dds: panel: more than one Host in the request");
            return Handled::Handled;
        }
        if (!host_allowed(req.get_header_value("Host"), hosts)) {
            refused(res, 403,
                    "dds: panel: Host \"" + req.get_header_value("Host") +
                        "\" is not this panel's address (" + hosts[0] + ")");
            return Handled::Handled;
        }
        if (has_dotdot(req.path)) {
            refused(res, 403, "dds: panel: " + req.path + ": a path out of the folder (..)");
            return Handled::Handled;
        }
        if (req.method != "GET" && req.method != "HEAD" && req.method != "POST") {
            refused(res, 405, "dds: panel: " + req.method + ": GET for what is read, POST for what changes");
            return Handled::Handled;
        }
        if (req.path == "/favicon.ico") return Handled::Unhandled;  // asked for without a token
        const std::string header = req.get_header_value(TOKEN_HEADER);
        const bool by_header = same_secret(header, token);
        const bool known = by_header || same_secret(req.get_param_value("token"), token) ||
                           same_secret(cookie_value(req.get_header_value("Cookie"), cookie), token);
        if (!known) {
            refused(res, 403,
                    "dds: panel: no token, or not this panel's: open the address dds panel printed");
            return Handled::Handled;
        }
        if (req.method == "POST" && !by_header) {
            refused(res, 403,
                    "dds: panel: a request that changes something carries the token in the " +
                        std::string(TOKEN_HEADER) + " header");
            return Handled::Handled;
        }
        if (req.has_header("Content-Length")) {
            const size_t limit = req.path == "/api/upload" ? UPLOAD_LIMIT : BODY_LIMIT;
            const std::string length = req.get_header_value("Content-Length");
            if (length.size() > 18 || strtoull(length.c_str(), nullptr, 10) > limit) {
                res.set_header("Connection", "close");
                refused(res, 413,
                        "dds: panel: the request's body is over its limit of " + std::to_string(limit) +
                            " bytes");
                return Handled::Handled;
            }
        }
        return Handled::Unhandled;
    });
    svr.set_error_handler([](const Request &req, Response &res) {
        if (res.status == 404 && res.body.empty())
            refused(res, 404, "dds: panel: " + req.path + ": no such page");
        else if (res.body.empty())
            refused(res, res.status,
                    "dds: panel: " + req.path + ": refused (" + std::to_string(res.status) + ")");
    });

    // The page, with the token for its requests; the cookie carries it for what the browser
    // fetches by itself.
    svr.Get("/", [&](const Request &, Response &res) {
        std::string page = files["index.html"];
        const size_t at = page.find("@TOKEN@");
        if (at != std::string::npos) page.replace(at, 7, token);
        res.set_header("Set-Cookie", cookie + "=" + token + "; Path=/; HttpOnly; SameSite=Strict");
        res.set_content(page, PAGE_FILES.at("index.html"));
    });
    for (const auto &[name, type] : PAGE_FILES)
        if (name != "index.html")
            svr.Get("/" + name, [&, name = name, type = type](const Request &, Response &res) {
                res.set_content(files[name], type);
            });
    svr.Get("/favicon.ico", [&](const Request &, Response &res) {
        res.set_content(files["icon.svg"], PAGE_FILES.at("icon.svg"));
    });

    svr.Get("/api/info",
            [&](const Request &, Response &res) { guarded(res, [&] { return endpoints.info(); }); });
    svr.Get("/api/files",
            [&](const Request &, Response &res) { guarded(res, [&] { return endpoints.files(); }); });
    svr.Get("/api/status", [&](const Request &req, Response &res) {
        guarded(res, [&] { return endpoints.status(page_of(req)); });
    });
    svr.Get(R"(/api/runs/(\d+)/([a-z]+\.[a-z]+))", [&](const Request &req, Response &res) {
        try {
            std::string download, type;
            const std::string path = endpoints.run_file(req.matches[1], req.matches[2], download, type);
            res.set_content(read_all(path), type);
            res.set_header("Content-Disposition", "attachment; filename=\"" + download + "\"");
        } catch (const refusal &r) {
            refused(res, r.status, r.message, r.field, r.more);
        } catch (const std::exception &e) {
            refused(res, 500, std::string("dds: panel: ") + e.what());
        }
    });

    using json_endpoint = std::function<std::string(const request &, const std::string &page)>;
    const std::map<std::string, json_endpoint> posts = {
        {"table", [&](const request &b, const std::string &) { return endpoints.table(b); }},
        {"plan", [&](const request &b, const std::string &) { return endpoints.plan(b); }},
        {"save", [&](const request &b, const std::string &) { return endpoints.save(b); }},
        {"play", [&](const request &b, const std::string &p) { return endpoints.play(b, p); }},
        {"sweep", [&](const request &b, const std::string &p) { return endpoints.sweep(b, p); }},
        {"stop", [&](const request &, const std::string &p) { return endpoints.stop(p); }},
        {"measure", [&](const request &b, const std::string &) { return endpoints.measure(b); }},
    };
    for (const auto &[name, fn] : posts) {
        svr.Post("/api/" + name,
                 [&, fn = fn](const Request &req, Response &res, const httplib::ContentReader &reader) {
                     std::string body;
                     if (!read_body(reader, BODY_LIMIT, body, res)) return;
                     guarded(res, [&] { return fn(parsed(body), page_of(req)); });
                 });
        svr.Get("/api/" + name, [](const Request &req, Response &res) {
            refused(res, 405,
                    "dds: panel: " + req.path + " changes or computes from what it is sent: POST it");
        });
    }
    svr.Post("/api/upload", [&](const Request &req, Response &res, const httplib::ContentReader &reader) {
        std::string body;
        if (!read_body(reader, UPLOAD_LIMIT, body, res)) return;
        guarded(res, [&] { return endpoints.upload(body, req.get_param_value("name")); });
    });

    // What it serves goes to standard error before the address: when the address is read, that
    // line is there.
    fprintf(err, "dds: panel: serving %s on %s; Ctrl-C stops it\n", printable::shown(o.folder).c_str(),
            printable::shown(hosts[0]).c_str());
    if (!is_loopback(o.address))
        fprintf(err,
                "dds: panel: warning: listening on %s, not on loopback: anyone who reaches it and has the "
                "token can write files in %s and start programs\n",
                printable::shown(o.address).c_str(), printable::shown(o.folder).c_str());
    fflush(err);
    fprintf(out, "http://%s/?token=%s\n", hosts[0].c_str(), token.c_str());
    // The address holds the token: lost (a full disk, a closed pipe), the page cannot be opened.
    if ((fflush(out) != 0 || ferror(out)) && !open) {
        fprintf(err, "dds: panel: cannot write the address to standard output; stopped\n");
        return 1;
    }

    std::atomic<bool> ended{false};
    std::thread listener([&] {
        svr.listen_after_bind();
        ended = true;
    });
    if (open) {
        const std::string opener = on_path("xdg-open");
        std::string error;
        const std::string url = "http://" + hosts[0] + "/?token=" + token;
        dds::invocation inv;
        inv.program = opener;
        inv.args = {url};
        inv.log = "/dev/null";
        // Not tied to the panel: the browser it starts outlives it.
        const pid_t pid = opener.empty() ? -1 : ws.spawn.start(inv, error, false);
        if (pid < 0)
            fprintf(err, "dds: panel: --open: %s; open the address by hand\n",
                    opener.empty() ? "xdg-open is not on PATH" : printable::shown(error).c_str());
        else
            std::thread([pid] { wait_for(pid, 0); }).detach();
    }

    int stopped_by = 0;
    while (!ended) {
        timespec wait{0, 200 * 1000 * 1000};
        const int sig = sigtimedwait(&stops, nullptr, &wait);
        if (sig > 0) {
            stopped_by = sig;
            break;
        }
    }
    if (stopped_by) fprintf(err, "dds: panel: stopping (%s)\n", strsignal(stopped_by));
    pl.stop_all();
    svr.stop();
    // A connection that idles between requests holds its thread until its time-out; the
    // panel does not wait that long: with the players stopped and the scratch folder gone,
    // it ends with them still open.
    for (int i = 0; i < 50 && !ended; i++) usleep(20000);
    if (!ended) {
        ws.remove_scratch();
        fflush(out);
        fflush(err);
        _exit(stopped_by ? 0 : 1);
    }
    listener.join();
    return stopped_by ? 0 : 1;
}

}  // namespace panel
