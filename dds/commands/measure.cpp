// dds measure: tabscope measure, a table's or a recording's figures.
#include "dds/commands/commands.h"
#include "dds/commands/tabscope.h"

namespace dds {

namespace {

// Builds one list of words for tabscope and uses it for either source, a file or a fresh
// recording, so both are measured with the same options.
class measure : public command {
   public:
    explicit measure(CLI::App &dds)
        : command(
              dds.add_subcommand("measure", "Measure a table or a recording as converters are measured")) {
        // Not marked as required, because --capture can take its place; captures() in run is told
        // whether a file was given and settles which source is used.
        app_->add_option("FILE", file_, "a table (32768 bytes) or a WAV recording (or --capture)");
        app_->add_flag("--json", json_, "one JSON object");
        app_->add_flag("--track", track_, "a recording's frequency against time, as one JSON object");
        add_increment(app_, increment_);
        capture_.add_to(app_, "--capture",
                        "measure what an ALSA capture device hears instead of a file (default, plughw:1)",
                        "with --capture: record this long, then measure (default 1)");
        app_->footer(
            "tabscope measure: the fundamental's frequency and level, SINAD, SNR, THD, SFDR, ENOB, the\n"
            "2nd to 10th harmonics and the DC level, and how each was found. With --capture, what the\n"
            "card hears is recorded (16-bit, the card's rate and clock) and measured as a recording:\n"
            "its clock is not the DAC's, so its tone is found by the sine fit.");
    }

    int run(context &ctx) const override {
        // Checked before any recording starts, so a wrong mix of options costs no time at the
        // card. When both --json and --increment accompany --track, the message names --json only.
        if (track_ && (json_ || !increment_.empty()))
            throw usage_error{std::string("--track and ") + (json_ ? "--json" : "--increment") +
                              ": the track stands alone (it is JSON already, of any increment)"};
        std::vector<std::string> args = {"measure"};
        if (json_) args.push_back("--json");
        if (track_) args.push_back("--track");
        // A list, so that the option and its value can be added as separate words, or nothing at
        // all.
        const std::vector<std::string> k = increment_args(increment_);
        args.insert(args.end(), k.begin(), k.end());
        if (!captures("measure", !file_.empty(), capture_)) return run_tabscope(ctx, args, {file_});
        // The recording is reached by its name inside a folder, both chosen by on_capture, so
        // tabscope is run with that folder as well. The lambda holds ctx and args by reference and
        // must not be kept after run returns.
        return on_capture(ctx, capture_, "to measure",
                          [&](const std::string &folder, const std::string &name) {
                              return run_tabscope(ctx, args, {name}, folder);
                          });
    }

   private:
    std::string file_, increment_;
    bool json_ = false, track_ = false;
    capture_options capture_;
};

}  // namespace

std::unique_ptr<command> measure_command(CLI::App &dds) { return std::make_unique<measure>(dds); }

}  // namespace dds
