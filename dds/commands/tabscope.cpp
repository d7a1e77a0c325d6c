/*
 * Runs tabscope as a child program and passes on its messages and status, and lets a live capture
 * be measured like a file. captures settles whether a command line means files or a device. For a
 * device, on_capture records into a scratch folder and hands folder and name to the caller's
 * measure function, whose status it returns. increment_args yields the words for an --increment,
 * ready to go into run_tabscope's args.
 */
#include "dds/commands/tabscope.h"

#include <errno.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>

#include "analysis/measure.h"
#include "common/scratch_folder.h"
#include "common/signals.h"
#include "dds/values.h"

namespace dds {

// CLI11 keeps a reference to k and writes it while parsing, so k must outlive the app's parse.
void add_increment(CLI::App *c, std::string &k) {
    c->add_option("--increment", k, "the player's increment the recording was made at (0 to 16768)")
        ->type_name("K");
}

std::vector<std::string> increment_args(const std::string &k) {
    // Empty stands for an option not given, and adds no words.
    if (k.empty()) return {};
    uint32_t increment;
    std::string error;
    if (!parse_increment(k, increment, error))
        throw usage_error{"--increment " + k + ": the increment is a whole number from 0 to 16768"};
    // The parsed value is written out again, so tabscope gets plain decimal digits however K was
    // typed.
    return {"--increment", std::to_string(increment)};
}

int run_tabscope(context &ctx, std::vector<std::string> args, const std::vector<std::string> &files,
                 const std::string &dir) {
    invocation inv;
    inv.dir = dir;
    inv.program = need_program(ctx, "tabscope");
    args.push_back("--");
    args.insert(args.end(), files.begin(), files.end());
    inv.args = args;
    inv.capture_err = true;
    const run_outcome r = ctx.runs.run(inv, {}, 0);
    if (!r.started) return fail(ctx, r.error);
    // Its lines said as dds's, naming it; of a line it refused (2), the reason alone, not its usage.
    std::string line;
    // On a last line without a newline, find gives npos and substr stops at the end of the text.
    // For "a\nb", at goes 0, 2, 4 and the loop ends past size 3.
    for (size_t at = 0; at < r.err.size(); at += line.size() + 1) {
        line = r.err.substr(at, r.err.find('\n', at) - at);
        if (line.rfind("usage:", 0) == 0) break;
        const std::string own = "tabscope: ";
        // tabscope's own prefix is cut off, or the line would name it twice.
        fprintf(ctx.err, "dds: tabscope: %s\n",
                line.rfind(own, 0) == 0 ? line.substr(own.size()).c_str() : line.c_str());
        if (r.status == USAGE) break;
    }
    return r.status;
}

bool captures(const std::string &command, bool files, const capture_options &capture) {
    if (capture.device.empty()) {
        if (!files) throw usage_error{command + ": name a FILE, or a device with --capture"};
        // A channel of "1" counts as not given, while rate and seconds count as not given when
        // empty.
        if (!capture.rate.empty() || !capture.seconds.empty() || capture.channel != "1")
            throw usage_error{"--rate, --seconds and --channel go with --capture"};
        return false;
    }
    if (files) throw usage_error{command + ": a FILE or --capture " + capture.device + ", not both"};
    return true;
}

int on_capture(context &ctx, const capture_options &options, const std::string &what_for,
               const std::function<int(const std::string &folder, const std::string &name)> &measure) {
    capture_options one = options;
    if (one.seconds.empty()) one.seconds = "1";
    capture_request req = one.parse();
    // tabscope measures the first MEASURED_SPAN samples: what lies past them is not recorded
    // (nor does it fill the folder or the memory).
    req.frames = analysis::MEASURED_SPAN;
    // Lives until this function returns, so measure must be done with the recording by then.
    scratch_folder scratch;
    if (!scratch.make_kept_clean("dds-capture"))
        return fail(ctx, "cannot make a folder for the capture in " + scratch.in() +
                             (scratch.in() == "/tmp" ? "" : " (TMPDIR)") + ": " + strerror(scratch.error()));
    const std::string &folder = scratch.path();
    const std::string name = device_file_name(req.device) + ".wav";
    const capture_run r = run_capture(ctx, req, folder + "/" + name, what_for);
    if (r.result.status) {
        // The recording goes with its folder: not a file to point at.
        const std::string &e = r.result.error;
        // An error may go on to name the recording as "; folder/...". The text is cut there, since
        // that path is about to vanish.
        const size_t kept = e.find("; " + folder + "/");
        fail(ctx, kept == std::string::npos ? e : e.substr(0, kept) + "; nothing measured");
        return r.result.status;
    }
    if (r.signal) {
        note(ctx, "stopped by " + signals::abbrev(r.signal) + " after " +
                      format_seconds(round(r.result.seconds() * 10) / 10) + "; nothing measured");
        // The shell's convention for a signal: SIGINT, 2, gives 130.
        return 128 + r.signal;
    }
    for (const std::string &w : r.result.warnings()) note(ctx, "warning: " + w);
    return measure(folder, name);
}

}  // namespace dds
