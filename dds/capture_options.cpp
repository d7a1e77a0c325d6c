/*
 * Turns the typed text of a capture's options into a capture_request, and runs a capture with the
 * process's stop signals redirected for its length. CLI11 fills the text fields, parse() checks
 * and converts them, and run_capture() records to memory or to a file by whether it has a path.
 * The signal handler and the capture's loop share one flag, stopping, so two captures must not run
 * at the same time.
 */
#include "dds/capture_options.h"

#include <signal.h>

#include "common/signals.h"
#include "dds/values.h"

namespace dds {

namespace {

constexpr uint64_t MAX_CHANNEL = 64;

// The number of the last signal taken, 0 for none: the capture polls it as its stop flag, and
// run_capture() reports it afterwards.
std::atomic<int> stopping{0};
void on_stop(int sig) { stopping = sig; }

// The stop signals, and any other that would end dds (SIGQUIT, SIGUSR1 ...), end the
// capture rather than dds, so that its file is completed and a folder of its own removed;
// their dispositions come back after it. The faults stay the code's; SIGPIPE and SIGXFSZ
// are failed writes (write_signals_ignored).
struct stop_signals {
    struct sigaction saved[NSIG];
    stop_signals() {
        // Cleared before the handlers go in: a signal left from an earlier capture would end this
        // one at once, and clearing it later could lose a fresh one.
        stopping = 0;
        for (int s = 1; s < NSIG; s++) sigaction(s, nullptr, &saved[s]);
        struct sigaction sa {};
        sa.sa_handler = on_stop;  // no SA_RESTART: a wait for the card ends
        sigemptyset(&sa.sa_mask);
        signals::take_ending(sa, [](int s) {
            return s == SIGSEGV || s == SIGBUS || s == SIGILL || s == SIGFPE || s == SIGABRT ||
                   s == SIGPIPE || s == SIGXFSZ;
        });
    }
    ~stop_signals() {
        for (int s = 1; s < NSIG; s++)
            if (signals::ends_by_default(s)) sigaction(s, &saved[s], nullptr);
    }
};

std::string dbfs_text(double db) {
    // A peak of 0 arrives as minus infinity. A peak of 16384 is 20 * log10(0.5) and prints as -6.0
    // dBFS.
    if (!isfinite(db)) return "silence";
    char buf[32];
    snprintf(buf, sizeof buf, "%.1f dBFS", db);
    return buf;
}

}  // namespace

void capture_options::add_to(CLI::App *app, const std::string &device_flag, const std::string &device_help,
                             const std::string &seconds_help) {
    app->add_option(device_flag, device, device_help)->type_name("DEVICE");
    app->add_option("--rate", rate, "the card's rate to record at (48000, 44.1kHz; default: its own)")
        ->type_name("HZ");
    app->add_option("--channel", channel, "the channel to record: 1 the left (default), 2 the right, ...")
        ->type_name("C");
    if (!seconds_help.empty()) app->add_option("--seconds", seconds, seconds_help)->type_name("S");
}

capture_request capture_options::parse() const {
    capture_request r;
    r.device = device.empty() ? "default" : device;
    std::string error;
    if (!rate.empty() && !parse_clock(rate, r.rate_hz, error)) throw usage_error{"--rate " + error};
    uint64_t c = 0;
    // Compared as 64 bits, before the narrowing to unsigned below, so that a huge number cannot
    // wrap into the range.
    if (!parse_edges(channel, c, error) || c > MAX_CHANNEL)
        throw usage_error{"--channel " + channel + ": a channel is a whole number from 1 (the left) to " +
                          std::to_string(MAX_CHANNEL)};
    r.channel = static_cast<unsigned>(c);
    if (!seconds.empty()) {
        // Nothing at all to record is said as that, not as a clock's period.
        const std::string number = seconds.back() == 's' ? seconds.substr(0, seconds.size() - 1) : seconds;
        // "0.0s" loses its s, has a digit and nothing but zeros and points, so it is refused here;
        // "." has no digit and is left to parse_seconds().
        if (number.find_first_of("0123456789") != std::string::npos &&
            number.find_first_not_of("0.") == std::string::npos)
            throw usage_error{"--seconds " + seconds + ": a capture lasts longer than 0 s"};
        uint64_t us;
        if (!parse_seconds(seconds, 1000000, us, error, "a microsecond"))
            throw usage_error{"--seconds " + error};
        r.seconds = double(us) / 1e6;
    }
    return r;
}

std::string device_file_name(const std::string &device) {
    std::string name;
    for (char ch : device) {
        const bool plain = isalnum(static_cast<unsigned char>(ch)) || ch == '-' || ch == '.';
        // A run of other characters, the underscore among them, becomes one underscore, and none
        // is put at the start: "::hw:1,,0" gives "hw_1_0".
        if (plain || (!name.empty() && name.back() != '_')) name += plain ? ch : '_';
    }
    while (!name.empty() && (name.back() == '_' || name.back() == '.')) name.pop_back();
    while (!name.empty() && name[0] == '.') name.erase(0, 1);
    if (name.size() > 60) name.resize(60);
    return name.empty() ? "capture" : name;
}

capture_run run_capture(context &ctx, const capture_request &req, const std::string &path,
                        const std::string &what_for) {
    capture_run run;
    progress_line line(ctx.err);
    const stop_signals taken;
    capture_events events;
    const std::string total = req.seconds ? " of " + format_seconds(*req.seconds) : " (Ctrl-C stops it)";
    events.opened = [&](const capture_result &r) {
        // How long, now that the rate is known: a count of samples may end it before the seconds.
        std::string how_long = req.seconds ? "for " + format_seconds(*req.seconds) : "until Ctrl-C";
        // With 22050 samples and 2 s at 44100 Hz, 22050 is less than 88200: the count ends it
        // first and is the one named, with its 0.5 s, rounded to a tenth.
        if (req.frames && (!req.seconds || double(*req.frames) < *req.seconds * r.rate_hz))
            how_long = "for " + std::to_string(*req.frames) + " samples (" +
                       format_seconds(round(double(*req.frames) / r.rate_hz * 10) / 10) + ")";
        note(ctx, "capturing " + req.device + " at " + std::to_string(r.rate_hz) + " Hz, channel " +
                      std::to_string(req.channel) + " of " + std::to_string(r.channels_opened) + ", " +
                      how_long + ", " + what_for);
        fflush(ctx.err);
    };
    events.waiting = [&](const std::string &what) {
        note(ctx, "waiting for " + what + " (Ctrl-C gives up)");
        fflush(ctx.err);
    };
    events.tick = [&](const capture_progress &p) {
        char secs[32];
        snprintf(secs, sizeof secs, "%.1f s", p.seconds);
        line.show("capturing: " + std::string(secs) + total + ", peak " + dbfs_text(p.peak_dbfs) +
                  (p.clipped ? ", CLIPPING (" + std::to_string(p.clipped) + " samples at full scale)" : ""));
    };
    // The callbacks hold references to locals of this function, which outlive the capture because
    // it runs to its end within this call.
    run.result = path.empty() ? capture_to_memory(req, stopping, events)
                              : capture_to_file(req, path, stopping, events);
    run.signal = stopping;
    return run;
}

}  // namespace dds
