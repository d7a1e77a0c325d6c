// dds panel's speed, server side, in pairs with the command lines a user would type for the
// same result: the panel's answer first, then the commands, PAIRS times; each one's median
// and the median of the pair-by-pair ratios, with its range.
//   preview: POST /api/table of a formula (the table, its harmonics and figures, as the page
//            draws them) beside TABMAKE making the table and tabscope measure --json of it
//   play:    POST /api/play of 1 s at 44100 Hz (the recording measured, the pictures' data)
//            beside dds play --seconds 1 --record and dds measure --json of the recording
//   live:    with --audio, a new frequency while playing live: from the request to the new
//            player's first sample on the device, beside dds play --audio from its start to
//            its first sample (what a user without the panel does: stop, and run it again)
// Usage: panelbench BIN PAIRS   (BIN: the build's host/ folder)
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/host_time.h"
#include "tests/panel_client.h"

extern char **environ;

namespace {

[[noreturn]] void die(const std::string &why) {
    fprintf(stderr, "panelbench: %s\n", why.c_str());
    exit(1);
}

// Runs a command line in dir, its output discarded; its status.
int run(const std::vector<std::string> &args, const std::string &dir,
        const std::vector<std::string> &env = {}) {
    const pid_t pid = fork();
    if (pid == 0) {
        if (chdir(dir.c_str())) _exit(126);
        const int null = open("/dev/null", O_RDWR);
        dup2(null, 1);
        dup2(null, 2);
        for (const std::string &e : env) putenv(const_cast<char *>(e.c_str()));
        std::vector<char *> v;
        for (const std::string &a : args) v.push_back(const_cast<char *>(a.c_str()));
        v.push_back(nullptr);
        execve(v[0], v.data(), environ);
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// A POST to the panel, timed to its answer read whole; its time in seconds.
double post(panel_server &p, const std::string &path, const std::string &body) {
    const double t = host_time::monotonic_s();
    const http_reply r = p.post(path, body, "bench");
    const double dt = host_time::monotonic_s() - t;
    if (r.status != 200) die(path + ": " + std::to_string(r.status) + " " + r.body);
    return dt;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

void report(const char *what, const char *peer, const std::vector<double> &ours,
            const std::vector<double> &theirs, double goal_ms) {
    std::vector<double> ratios;
    for (size_t i = 0; i < ours.size(); i++) ratios.push_back(ours[i] / theirs[i]);
    std::sort(ratios.begin(), ratios.end());
    printf("dds panel %s: median %.1f ms", what, median(ours) * 1000);
    if (goal_ms > 0) printf(" (goal < %.0f ms)", goal_ms);
    printf(
        "; %s: median %.1f ms; panel / command line, pair by pair: median %.2f (%.2f to %.2f over %zu "
        "pairs)\n",
        peer, median(theirs) * 1000, median(ratios), ratios.front(), ratios.back(), ratios.size());
}

// Reads a FIFO that an ALSA file plugin writes, again and again: the time of the first byte
// after each open (each player that opens the device), for the live figure.
struct fifo_watch {
    std::string path;
    std::mutex mutex;
    std::vector<double> firsts;
    std::atomic<bool> ending{false};
    std::thread thread;
    explicit fifo_watch(const std::string &p) : path(p) {
        if (mkfifo(path.c_str(), 0600)) die(path + ": " + strerror(errno));
        thread = std::thread([this] {
            while (!ending) {
                const int fd = open(path.c_str(), O_RDONLY);
                if (fd < 0) return;
                char buf[65536];
                bool first = true;
                ssize_t n;
                while ((n = read(fd, buf, sizeof buf)) > 0)
                    if (first) {
                        std::lock_guard<std::mutex> lock(mutex);
                        firsts.push_back(host_time::monotonic_s());
                        first = false;
                    }
                close(fd);
            }
        });
    }
    ~fifo_watch() {
        ending = true;
        const int fd = open(path.c_str(), O_WRONLY | O_NONBLOCK);  // wakes an open that waits
        if (fd >= 0) close(fd);
        thread.join();
    }
    // The first first-byte time after t, waiting up to 5 s.
    double after(double t) {
        for (double end = host_time::monotonic_s() + 5; host_time::monotonic_s() < end; usleep(1000)) {
            std::lock_guard<std::mutex> lock(mutex);
            for (double f : firsts)
                if (f > t) return f;
        }
        die("the device saw no new player within 5 s");
    }
};

}  // namespace

int main(int argc, char **argv) {
    if (argc != 3) die("usage: panelbench BIN PAIRS");
    char real[4096];
    if (!realpath(argv[1], real)) die(std::string(argv[1]) + ": " + strerror(errno));
    const std::string bin = real;
    const int pairs = atoi(argv[2]);
    if (pairs < 1) die("PAIRS: a count of runs");
    signal(SIGPIPE, SIG_IGN);
    char pattern[] = "/tmp/panelbench-XXXXXX";
    if (!mkdtemp(pattern)) die("mkdtemp");
    const std::string dir = pattern;
    if (run({bin + "/TABMAKE", "SINE", "sin(x)"}, dir)) die("TABMAKE SINE failed");

    // The sound card of the figure: ALSA's file plugin over null, writing into a FIFO.
    const std::string fifo = dir + "/card.fifo";
    std::ofstream(dir + "/asound.conf")
        << "pcm.tap { type file slave.pcm { type null } file \"" << fifo << "\" format raw }\n";
    const std::string alsa = "ALSA_CONFIG_PATH=/usr/share/alsa/alsa.conf:" + dir + "/asound.conf";
    {
        panel_server p(bin + "/dds", dir, {"--audio", "tap"}, {alsa});
        const std::string preview = R"J({"table": {"kind": "formula", "formula": "sqr(x)", "band": "743"}})J";
        const std::string play =
            R"J({"frequency": "1000Hz", "clock": "44100", "seconds": "1", "table": {"kind": "generator", "name": "SINE"}})J";
        post(p, "/api/table", preview);  // the first of each makes what later ones find made
        post(p, "/api/play", play);
        std::vector<double> ours, theirs, ours_play, theirs_play;
        for (int i = 0; i < pairs; i++) {
            ours.push_back(post(p, "/api/table", preview));
            double t = host_time::monotonic_s();
            if (run({bin + "/TABMAKE", "T", "sqr(x)", "--band", "743"}, dir) ||
                run({bin + "/tabscope", "measure", "--json", "T"}, dir))
                die("TABMAKE or tabscope failed");
            theirs.push_back(host_time::monotonic_s() - t);
        }
        report("preview of sqr(x) --band 743 (table, harmonics, figures)",
               "TABMAKE + tabscope measure --json", ours, theirs, 50);
        for (int i = 0; i < pairs; i++) {
            ours_play.push_back(post(p, "/api/play", play));
            double t = host_time::monotonic_s();
            if (run({bin + "/dds", "play", "--clock", "44100", "--seconds", "1", "--record", "t.wav", "SINE",
                     "1000Hz"},
                    dir) ||
                run({bin + "/dds", "measure", "--json", "t.wav"}, dir))
                die("dds play or dds measure failed");
            theirs_play.push_back(host_time::monotonic_s() - t);
        }
        report("Play of SINE at 1000 Hz, 1 s at 44100 Hz, measured, with the pictures' data",
               "dds play --seconds 1 + dds measure --json", ours_play, theirs_play, 100);

        // Live: a new frequency while it plays, to the new player's first sample on the device.
        fifo_watch card(fifo);
        std::vector<double> ours_live, theirs_live;
        for (int i = 0; i < pairs; i++) {
            post(
                p, "/api/play",
                R"J({"frequency": "1000Hz", "output": "audio", "table": {"kind": "generator", "name": "SINE"}})J");
            usleep(200000);
            double t = host_time::monotonic_s();
            post(
                p, "/api/play",
                R"J({"frequency": "2000Hz", "output": "audio", "table": {"kind": "generator", "name": "SINE"}})J");
            ours_live.push_back(card.after(t) - t);
            post(p, "/api/stop", "{}");
            usleep(100000);
            // The command line: dds play --audio from its start.
            const pid_t pid = fork();
            t = host_time::monotonic_s();
            if (pid == 0) {
                if (chdir(dir.c_str())) _exit(126);
                const int null = open("/dev/null", O_RDWR);
                dup2(null, 1);
                dup2(null, 2);
                putenv(const_cast<char *>(alsa.c_str()));
                execl((bin + "/dds").c_str(), "dds", "play", "--audio", "tap", "SINE", "2000Hz", nullptr);
                _exit(127);
            }
            theirs_live.push_back(card.after(t) - t);
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
            usleep(100000);
        }
        report("live, a new frequency to its first sample on the card",
               "dds play --audio, its start to its first sample", ours_live, theirs_live, 200);
        printf(
            "  (the card then plays that sample at once: the player drops the old queue and starts the new\n"
            "   stream as soon as it has filled its 80 ms buffer, which it does faster than real time)\n");
    }
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
    return 0;
}
