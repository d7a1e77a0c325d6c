// dds show: tabscope show, pictures of tables and recordings.
#include "common/digits.h"
#include "dds/commands/commands.h"
#include "dds/commands/tabscope.h"

namespace dds {

namespace {

// Turns the options of dds show into an argument list for tabscope's show command and hands it
// over. The options are stored as text and flags when the command line is parsed; run checks them,
// builds the list, then takes one of two paths. Given files go straight to tabscope, while a
// capture is recorded first and its file is passed in their place.
class show : public command {
   public:
    explicit show(CLI::App &dds)
        : command(
              dds.add_subcommand("show", "Draw tables, or a recording's scope view and spectrum, as PNG")) {
        // Not marked required, since --capture can stand in for the files; run settles which of
        // the two was given.
        app_->add_option("FILE", files_, "tables (32768 bytes) or one WAV recording (or --capture)");
        app_->add_option("-o,--output", output_,
                         "the picture (needed for a sheet of several tables; -: standard output)")
            ->type_name("PICTURE.png");
        add_increment(app_, increment_);
        app_->add_option("--images", images_, "draw a recording's spectrum up to N times the clock (1 to 16)")
            ->type_name("N");
        app_->add_flag("--spectrogram", spectrogram_, "draw a recording's spectrogram, whatever it holds");
        capture_.add_to(app_, "--capture", "draw what an ALSA capture device hears instead of a file",
                        "with --capture: record this long, then draw it (default 1)");
        app_->footer(
            "tabscope show: one cycle of a table, a contact sheet of several tables, or the first cycles\n"
            "of a recording and its spectrum with its figures (its spectrogram when its frequency\n"
            "changes). The picture is FILE.png unless -o names it; with --capture DEVICE it is\n"
            "DEVICE.png here (hw:1 gives hw_1.png), drawn from what the card heard.");
    }

    int run(context &ctx) const override {
        if (!images_.empty() && spectrogram_)
            throw usage_error{
                "--images and --spectrogram: a spectrogram has no images of the clock; give one"};
        uint32_t n;
        // Only the range is checked here: n is not used again, and the text goes on to tabscope as
        // it was typed.
        if (!images_.empty() && !digits::parse(images_.c_str(), 1u, 16u, n))
            throw usage_error{"--images " + images_ + ": a whole number from 1 to 16"};
        // The subcommand's name must stay first: the capture path below inserts its -o right after
        // it.
        std::vector<std::string> args = {"show"};
        if (!output_.empty()) args.insert(args.end(), {"-o", output_path(ctx, output_, "-o " + output_)});
        if (!images_.empty()) args.insert(args.end(), {"--images", images_});
        if (spectrogram_) args.push_back("--spectrogram");
        const std::vector<std::string> k = increment_args(increment_);
        args.insert(args.end(), k.begin(), k.end());
        if (!captures("show", !files_.empty(), capture_)) return run_tabscope(ctx, args, files_);
        // The picture is named after the device, here, unless -o names it.
        if (output_.empty())
            args.insert(args.begin() + 1, {"-o", device_file_name(capture_.device) + ".png"});
        // The callback gets the folder and name of the recording and draws it with the same
        // arguments a file would get.
        return on_capture(ctx, capture_, "to draw", [&](const std::string &folder, const std::string &name) {
            return run_tabscope(ctx, args, {folder + "/" + name});
        });
    }

   private:
    std::vector<std::string> files_;
    std::string output_, increment_, images_;
    bool spectrogram_ = false;
    capture_options capture_;
};

}  // namespace

// The parser holds references to the object's strings and flags, so the object must live through
// both parsing and run.
std::unique_ptr<command> show_command(CLI::App &dds) { return std::make_unique<show>(dds); }

}  // namespace dds
