// dds measure: tabscope measure, a table's or a recording's figures.
#include "dds/commands/commands.h"
#include "dds/commands/tabscope.h"

namespace dds {

namespace {

class measure : public command {
   public:
    explicit measure(CLI::App &dds)
        : command(
              dds.add_subcommand("measure", "Measure a table or a recording as converters are measured")) {
        app_->add_option("FILE", file_, "a table (32768 bytes) or a WAV recording")->required();
        app_->add_flag("--json", json_, "one JSON object");
        app_->add_flag("--track", track_, "a recording's frequency against time, as one JSON object");
        add_increment(app_, increment_);
        app_->footer(
            "tabscope measure: the fundamental's frequency and level, SINAD, SNR, THD, SFDR, ENOB, the\n"
            "2nd to 10th harmonics and the DC level, and how each was found.");
    }

    int run(context &ctx) const override {
        std::vector<std::string> args = {"measure"};
        if (json_) args.push_back("--json");
        if (track_) args.push_back("--track");
        const std::vector<std::string> k = increment_args(increment_);
        args.insert(args.end(), k.begin(), k.end());
        return run_tabscope(ctx, args, {file_});
    }

   private:
    std::string file_, increment_;
    bool json_ = false, track_ = false;
};

}  // namespace

std::unique_ptr<command> measure_command(CLI::App &dds) { return std::make_unique<measure>(dds); }

}  // namespace dds
