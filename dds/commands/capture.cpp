// dds capture: a sound card's input recorded into a WAV file, 16-bit mono at the card's rate.
#include <signal.h>
#include <string.h>
#include <unistd.h>

#include "common/output/write_whole.h"
#include "common/signals.h"
#include "dds/capture_options.h"
#include "dds/commands/commands.h"
#include "dds/values.h"

namespace dds {

namespace {

// CLI11 keeps references to file_ and options_ from the constructor and fills them while it parses
// the line; run only reads them. The object therefore has to outlive the parsing, which the maker
// sees to by giving it out on the heap.
class capture : public command {
   public:
    explicit capture(CLI::App &dds)
        : command(dds.add_subcommand("capture", "Record a sound card's input (ALSA) as a 16-bit WAV file")) {
        app_->add_option("FILE", file_, "the recording: 16-bit mono at the card's rate (-: standard output)")
            ->required()
            ->type_name("FILE.wav");
        options_.add_to(app_, "--device",
                        "the ALSA capture device (default; plughw:1, pulse; arecord -L lists them)",
                        "record this long (default: until Ctrl-C)");
        app_->footer(
            "Records the channel asked for as the card gives it: no resampling, and no mixing of channels\n"
            "(a stereo input is opened as two, and one kept). The file is written as it comes, so a stop,\n"
            "a failed device or a full disk leaves a WAV file that says what it holds. On a terminal a\n"
            "line shows the time and the peak level, and says when the input clips. Ctrl-C ends it\n"
            "(status 0); SIGTERM and SIGHUP end it too (status 128 + N), the file complete. Statuses:\n"
            "78, the device is missing or refuses the rate, the format or the channel (nothing written);\n"
            "74, the device failed or gave nothing for 5 s (what came before is kept), or samples were\n"
            "lost (an overrun: the file keeps all it heard, with a gap); 1, the file.");
    }

    int run(context &ctx) const override {
        const capture_request req = options_.parse();
        // "-" (or dds's own standard output by another name): the WAV goes there as a
        // stream, for a pipe's reader; dds's own lines stay on standard error.
        const std::string path = output_path(ctx, file_, file_);
        // An unchanged path means output_path did not take FILE for dds's standard output, so a
        // terminal named some other way, such as /dev/tty, has to be caught here, before the card
        // is opened.
        if (path == file_ && output::is_terminal(file_)) {
            throw usage_error{file_ +
                              ": a terminal, which would take the WAV's bytes for its commands; send it "
                              "to a file or a pipe"};
        }
        capture_run r = run_capture(ctx, req, path, "into " + file_);
        capture_result &res = r.result;
        // Errors name the path that was written, so for FILE "-" a text with /dev/fd/1 in it is
        // changed to say "standard output". The loop ends because the new words do not contain the
        // path. A path left as typed is kept in the message.
        for (size_t at; path != file_ && (at = res.error.find(path)) != std::string::npos;)
            res.error.replace(at, path.size(), "standard output");
        // With no frame recorded there is no length or peak to sum up, so the error stands alone.
        // A device that fails after some frames passes this test and gets its summary first.
        if (!res.opened || (res.status && res.frames == 0)) {
            fail(ctx, res.error);
            return res.status;
        }
        char peak[32];
        snprintf(peak, sizeof peak, "%.1f dBFS", res.peak_dbfs());
        // Seconds are rounded to the millisecond: 2.34567 becomes 2346 / 1000, or 2.346. A peak of
        // 0 is called silence because zero has no finite level in decibels.
        note(ctx, file_ + ": " + format_seconds(round(res.seconds() * 1000) / 1000) + " at " +
                      std::to_string(res.rate_hz) + " Hz (" + std::to_string(res.frames) +
                      " samples), peak " + (res.peak ? std::string(peak) : std::string("silence")) +
                      (r.signal ? ", stopped by " + signals::abbrev(r.signal) : ""));
        for (const std::string &w : res.warnings()) note(ctx, "warning: " + w);
        // Something was kept although the run failed: the reason comes after the summary and the
        // warnings, as the last line read.
        if (res.status) {
            fail(ctx, res.error);
            return res.status;
        }
        // SIGINT is the ordinary way to end an open recording, so it counts as success, as does
        // reaching the length asked for. SIGTERM (15) gives 143 and SIGHUP (1) gives 129.
        return r.signal && r.signal != SIGINT ? 128 + r.signal : 0;
    }

   private:
    std::string file_;
    capture_options options_;
};

}  // namespace

std::unique_ptr<command> capture_command(CLI::App &dds) { return std::make_unique<capture>(dds); }

}  // namespace dds
