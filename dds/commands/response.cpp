// dds response: the frequency response between the DAC and a sound card's input, by
// stepped tones the sweep player plays while the card records.
#include "analysis/response.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <thread>

#include "analysis/input.h"
#include "common/output/file_identity.h"
#include "common/output/write_whole.h"
#include "common/scratch_folder.h"
#include "common/signals.h"
#include "dds/capture_options.h"
#include "dds/commands/commands.h"
#include "dds/player_options.h"
#include "dds/response_report.h"

namespace dds {

namespace {

// The card records this much longer than the schedule lasts: its start before the player's,
// and what is still on the way when the player ends.
constexpr double CAPTURE_SLACK_S = 5;
// After the player ends, the card goes on for this long: what is still in the cable and the card.
constexpr double TAIL_S = 0.5;
// The longest recording --input reads: ten minutes at 48000 Hz.
constexpr size_t MAX_INPUT_SAMPLES = size_t{1} << 25;

std::string absolute(const std::string &path) {
    if (path.empty() || path[0] == '/') return path;
    char here[4096];
    return getcwd(here, sizeof here) ? std::string(here) + "/" + path : path;
}

// A capture that runs beside the player, in a thread of its own.
struct background_capture {
    std::atomic<int> stop{0};
    std::promise<bool> opened;
    std::thread thread;
    capture_result result;
    std::atomic<bool> done{false};

    // Starts it; false (and result says why) when the device could not be opened.
    bool start(const capture_request &req) {
        std::future<bool> is_open = opened.get_future();
        thread = std::thread([this, req] {
            bool told = false;
            capture_events events;
            events.opened = [&](const capture_result &) {
                told = true;
                opened.set_value(true);
            };
            try {
                result = capture_to_memory(req, stop, events);
            } catch (const std::exception &e) {  // out of memory: said, not an abort
                result.status = 1;
                result.error = req.device + ": " + e.what();
                result.samples.clear();
            }
            done = true;
            if (!told) opened.set_value(false);
        });
        return is_open.get();
    }
    // Lets it run for up to seconds more, then ends it.
    void finish(double seconds) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (!done && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        stop = 1;
        if (thread.joinable()) thread.join();
    }
    ~background_capture() { finish(0); }
};

analysis::waveform channel_of(const capture_result &r, unsigned which, unsigned of) {
    analysis::waveform w;
    w.kind = analysis::source::wav;
    w.name = "capture";
    w.rate_hz = r.rate_hz;
    w.bits = 16;
    w.samples.reserve(r.samples.size() / of);
    for (size_t i = which; i < r.samples.size(); i += of) w.samples.push_back(r.samples[i]);
    w.total_samples = w.samples.size();
    return w;
}

class response : public command {
   public:
    explicit response(CLI::App &dds)
        : command(dds.add_subcommand(
              "response", "Measure the frequency response between the DAC and a sound card's input")) {
        app_->add_option("--from", from_, "the lowest step (default 20Hz)")->type_name("FREQUENCY");
        app_->add_option("--to", to_, "the highest step (default 0.49 of the clock)")->type_name("FREQUENCY");
        app_->add_option("--per-octave", per_octave_, "steps an octave (default 6, at most 48)")
            ->type_name("N");
        options_.add_to(app_, false);
        devices_.add_to(app_, "play on the sound card's output (an ALSA device): the card is the clock");
        capture_.add_to(app_, "--capture",
                        "the ALSA capture device that hears the output (default, plughw:1)", "");
        app_->add_option("--reference", reference_,
                         "a second channel of the card, fed from the DAC itself: gains and phases against it")
            ->type_name("C");
        app_->add_option("--input", input_,
                         "measure a recording made before, of the steps --write-steps wrote")
            ->type_name("FILE.wav");
        app_->add_option("--write-steps", steps_out_,
                         "write the steps for TABSWP1 STEPS (on DOS, say) and play nothing")
            ->type_name("FILE");
        app_->add_option("-o,--output", picture_, "the picture (default response.png; -: standard output)")
            ->type_name("PICTURE.png");
        app_->add_flag("--json", json_, "one JSON object instead of the text");
        app_->footer(
            "Plays stepped tones with the sweep player (TABSWP1 SINE STEPS): half a second of silence, a\n"
            "1 kHz marker, a quarter second of silence, then tones a sixth of an octave apart, each a whole\n"
            "increment for 0.2 s or 10 cycles, while --capture records the card's input. The marker places\n"
            "the steps in the recording and gives the card's clock against the DAC's; each step's level is\n"
            "its sine fit's. Stepped tones, not a log sweep: the player makes whole increments, the two\n"
            "clocks differ, and a fit of each tone holds through both. 0 dB is the level at the marker;\n"
            "with --reference (the card's other channel wired to the DAC before what is measured) the\n"
            "gains are against that channel, with their phase. Named: the corner (-3 dB), and the level at\n"
            "half the clock. On the simulated PC without --capture the DAC's own recording is measured, to\n"
            "try it (flat: the droop of the hold is drawn beside it). Statuses: 0 done; 1 no marker, not\n"
            "one step measured, a file; 2 a bad line; 78, 74 the capture device; else the sweep player's.");
    }

    int run(context &ctx) const override {
        playback p = options_.parse(ctx);
        // A picture, a recording or a report on standard output (a pipe's) has it alone: the
        // figures then go to standard error.
        FILE *const to = p.data_on_stdout || names_standard_output(ctx, picture()) ? ctx.err : ctx.out;
        const std::string player = devices_.apply(ctx, p);
        const analysis::response_request req = request(p.clock_hz);
        analysis::response_schedule s;
        std::string why;
        if (!analysis::plan_response(req, s, why)) throw usage_error{why};
        const bool capturing = !capture_.device.empty();
        check_outputs(p);
        const capture_request cap = checked(p, s, capturing);
        // The picture or the steps made or writable before anything plays (or standard output,
        // a pipe's).
        const std::string made = steps_out_.empty() ? picture() : steps_out_,
                          flag = steps_out_.empty() ? "-o" : "--write-steps";
        if (output_path(ctx, made, flag + " " + made) == made) check_output(made, flag);

        if (!steps_out_.empty()) return write_steps(ctx, s, p.clock_hz);
        if (!input_.empty()) {
            analysis::read_result in = analysis::read_input(input_, MAX_INPUT_SAMPLES);
            if (!in.ok) return fail(ctx, in.error);
            if (in.sig.kind != analysis::source::wav) return fail(ctx, input_ + ": a table, not a recording");
            return report(ctx, to, s, analysis::analyse_response(s, in.sig), input_);
        }

        // The table and the steps, in a folder of their own; the player runs there.
        scratch_folder work;
        if (!options_.dry_run && !work.make_kept_clean("dds-response"))
            throw std::runtime_error("cannot make a folder for the table and the steps in " + work.in() +
                                     (work.in() == "/tmp" ? "" : " (TMPDIR)") + ": " +
                                     strerror(work.error()));
        const std::string dir = options_.dry_run ? "/tmp/dds-response-XXXXXX" : work.path();
        invocation make;
        make.program = need_program(ctx, "TABMAKE");
        make.args = {"SINE", "sin(x)"};
        make.dir = dir;
        if (!options_.dry_run) {
            const run_outcome made = ctx.runs.run(make, {}, 0);
            if (!made.started) return fail(ctx, made.error);
            if (made.status) return fail(ctx, "TABMAKE could not make the sine table in " + dir);
            if (!output::write_whole(dir + "/steps.txt", s.steps_file(), why))
                return fail(ctx, dir + "/steps.txt: " + why);
        }
        p.edges = s.total_edges();
        p.record = absolute(p.record);
        p.report = absolute(p.report);
        // The simulated PC's report says whether its loop followed the clock: one of our own
        // when none is asked for.
        if (!capturing && p.report.empty()) p.report = dir + "/report.txt";
        const std::string dac = p.record.empty() && !capturing ? dir + "/dac.wav" : p.record;
        if (!capturing) p.record = dac;
        invocation inv;
        inv.program = need_program(ctx, player);
        inv.args = {"SINE", "STEPS", "steps.txt", "ONCE"};
        inv.dir = dir;
        inv.settings = playback_settings(p);
        inv.data_on_stdout = p.data_on_stdout;
        // Its running message would come between the results; what it says goes to a log,
        // shown when it fails.
        if (!options_.dry_run) inv.log = dir + "/player.log";
        note(ctx, "stepped tones: " + std::to_string(s.steps.size()) + " steps from " +
                      format_hz(s.steps.front().frequency_hz) + " Hz to " +
                      format_hz(s.steps.back().frequency_hz) + " Hz at a " + std::to_string(p.clock_hz) +
                      " Hz clock, " + duration_text(p) +
                      (capturing ? ", heard by " + cap.device : ", recorded by the simulated PC"));
        if (options_.dry_run) {
            fputs((shell_line(make) + "\n").c_str(), ctx.out);
            return run_playback(ctx, inv, p, true, false);
        }
        background_capture card;
        if (capturing && !card.start(cap)) {
            card.finish(0);
            fail(ctx, card.result.error);
            return card.result.status;
        }
        int stopped = 0;
        const int played = run_playback(ctx, inv, p, false, real_time(p), &stopped);
        if (capturing) card.finish(played || stopped ? 0 : TAIL_S);
        // Ctrl-C ends the player as a stop does (status 0): the steps were cut short, so
        // nothing of theirs is measured.
        if (stopped && !played) {
            fail(ctx, signals::name(stopped) + " stopped the steps before their end; nothing measured");
            return 128 + stopped;
        }
        if (played) {
            const std::string said = read_whole(inv.log);
            if (!said.empty()) fputs(said.c_str(), ctx.err);
            fail(ctx, "the sweep player ended with status " + std::to_string(played) + "; nothing measured");
            return played;
        }
        if (capturing) return measure_heard(ctx, to, s, cap, card.result);
        // Edges the loop did not follow leave a recording that is not the steps.
        const uint64_t lost = edges_lost(p.report);
        if (lost) {
            const std::string said = read_whole(inv.log);
            if (!said.empty()) fputs(said.c_str(), ctx.err);
            return fail(ctx, "the simulated PC's sweep loop lost " + std::to_string(lost) +
                                 " clock edges: it cannot follow a " + std::to_string(p.clock_hz) +
                                 " Hz clock at its port's speed (DDS_BUS_NS); nothing measured; give a "
                                 "slower --clock");
        }
        analysis::read_result rec = analysis::read_input(dac, MAX_INPUT_SAMPLES);
        if (!rec.ok) return fail(ctx, rec.error);
        return report(ctx, to, s, analysis::analyse_response(s, rec.sig), "the simulated DAC's recording",
                      false);
    }

   private:
    // edges_lost in a report of the simulated PC (0 when it cannot be read back).
    static uint64_t edges_lost(const std::string &report) {
        if (report.empty() || !output::identify(report).regular) return 0;
        const std::string text = "\n" + read_whole(report), key = "\nedges_lost=";
        const size_t at = text.find(key);
        return at == std::string::npos ? 0 : strtoull(text.c_str() + at + key.size(), nullptr, 10);
    }

    // The options' rules once the schedule is known: what goes with --capture, --input and
    // the outputs; the capture the options stand for (no device when none is asked).
    capture_request checked(const playback &p, const analysis::response_schedule &s, bool capturing) const {
        std::string why;
        capture_request cap;
        if (capturing) {
            cap = capture_.parse();
            cap.seconds = double(s.total_edges()) / p.clock_hz + CAPTURE_SLACK_S;
            cap.reference = reference();
            if (cap.reference == cap.channel)
                throw usage_error{"--reference " + reference_ +
                                  ": the reference is another channel than --channel"};
        } else if (!reference_.empty() || !capture_.rate.empty() || capture_.channel != "1") {
            throw usage_error{"--reference, --rate and --channel go with --capture"};
        }
        if (!input_.empty() && (capturing || real_time(p) || !p.record.empty()))
            throw usage_error{"--input measures a recording made before: nothing plays or records"};
        // Without a card, the simulated DAC's recording is what is measured: it is read back.
        if (!capturing && !options_.record.empty() &&
            ((p.data_on_stdout && p.record == "/dev/fd/3") || !output::identify(p.record).regular))
            throw usage_error{"--record " + options_.record +
                              ": dds response reads back the recording it measures; give it a file"};
        // No output over an input or another output: nothing has run yet.
        std::vector<output::named_output> outs;
        if (steps_out_.empty()) outs.push_back({"-o " + picture(), picture()});
        for (const auto &[flag, path] : {std::pair<std::string, std::string>{"--record", p.record},
                                         {"--report", p.report},
                                         {"--write-steps", steps_out_}})
            if (!path.empty()) outs.push_back({flag + " " + path, path});
        std::vector<std::string> keep;
        if (!input_.empty()) keep.push_back(input_);
        if (!output::distinct(outs, keep, why)) throw usage_error{why};
        // The simulated DAC's recording is read back whole: one longer than that is refused first.
        if (!capturing && input_.empty() && steps_out_.empty() && s.total_edges() > MAX_INPUT_SAMPLES)
            throw usage_error{"the steps last " + std::to_string(s.total_edges()) +
                              " edges at this clock, more than the " + std::to_string(MAX_INPUT_SAMPLES) +
                              " samples of the simulated DAC's recording dds response reads back; give a "
                              "slower --clock, a higher --from or fewer --per-octave"};
        if (real_time(p) && !capturing)
            throw usage_error{
                "--port and --audio play on real hardware: give --capture DEVICE, the card that hears it"};
        return cap;
    }

    // --write-steps: the steps written for the sweep player, and nothing played.
    int write_steps(context &ctx, const analysis::response_schedule &s, uint32_t clock_hz) const {
        std::string why;
        if (!output::write_whole(output_path(ctx, steps_out_, "--write-steps " + steps_out_), s.steps_file(),
                                 why))
            return fail(ctx, steps_out_ + ": " + why);
        note(ctx, steps_out_ + ": " + std::to_string(s.steps.size()) + " steps, " +
                      format_seconds(round(double(s.total_edges()) / clock_hz * 10) / 10) + " at a " +
                      std::to_string(clock_hz) + " Hz clock; play them with TABSWP1 SINE STEPS " +
                      steps_out_ +
                      " (SINE: TABMAKE SINE \"sin(x)\"), record with dds capture, and measure "
                      "with dds response --input");
        return 0;
    }

    // The response in what the card heard of the steps (and of the reference channel).
    int measure_heard(context &ctx, FILE *to, const analysis::response_schedule &s,
                      const capture_request &cap, const capture_result &heard) const {
        if (heard.status) {
            // Past a loss the steps are not where the schedule puts them.
            fail(ctx, heard.error + (heard.lost_at ? "; nothing measured" : ""));
            if (heard.frames == 0 || heard.lost_at) return heard.status;
        }
        for (const std::string &w : heard.warnings()) note(ctx, "warning: " + w);
        const unsigned of = cap.reference ? 2 : 1;
        const analysis::waveform measured = channel_of(heard, 0, of);
        analysis::waveform ref;
        if (cap.reference) ref = channel_of(heard, 1, 2);
        std::string said = cap.device + ", channel " + std::to_string(cap.channel);
        if (cap.reference) said += ", reference channel " + std::to_string(cap.reference);
        analysis::response_result r = analysis::analyse_response(s, measured, cap.reference ? &ref : nullptr);
        for (const analysis::response_point &q : r.points)
            if (q.measured && q.frequency_hz > analysis::CARD_BAND * heard.rate_hz) {
                r.warnings.push_back("steps above " + format_hz(analysis::CARD_BAND * heard.rate_hz) +
                                     " Hz, 0.45 of the card's rate, include its own filter's fall");
                break;
            }
        const int status = report(ctx, to, s, r, said);
        return heard.status ? heard.status : status;
    }

    std::string picture() const {
        return picture_.empty() ? "response.png" : picture_ == "-" ? "/dev/stdout" : picture_;
    }

    analysis::response_request request(uint32_t clock) const {
        analysis::response_request q;
        q.clock_hz = clock;
        q.from_hz = hertz(from_, "--from", clock, 20);
        q.to_hz = hertz(to_, "--to", clock, 0);
        // 0 is the planner's "not given": a given 0 is a step below the lowest.
        if (!to_.empty() && !(q.to_hz > 0))
            throw usage_error{"--to " + to_ + ": the steps go up: the highest must be above the lowest"};
        if (!per_octave_.empty()) {
            uint64_t n = 0;
            std::string error;
            if (!parse_edges(per_octave_, n, error) || n > analysis::MAX_PER_OCTAVE)
                throw usage_error{"--per-octave " + per_octave_ + ": a whole number from 1 to " +
                                  std::to_string(analysis::MAX_PER_OCTAVE)};
            q.per_octave = static_cast<unsigned>(n);
        }
        q.marker_hz = std::min(1000.0, clock / 4.0);
        return q;
    }

    // A frequency as dds takes one (a bare number is an increment at the clock).
    static double hertz(const std::string &text, const char *option, uint32_t clock, double otherwise) {
        if (text.empty()) return otherwise;
        frequency f;
        std::string error;
        if (!parse_frequency(text, f, error)) throw usage_error{std::string(option) + " " + error};
        return f.is_increment ? double(f.increment) * clock / TABLE_SIZE : f.hz();
    }

    unsigned reference() const {
        if (reference_.empty()) return 0;
        uint64_t c = 0;
        std::string error;
        if (!parse_edges(reference_, c, error) || c > 64)
            throw usage_error{"--reference " + reference_ + ": a channel is a whole number from 1 to 64"};
        return static_cast<unsigned>(c);
    }

    // The text or the JSON, and the picture.
    // The figures go to `to`, the picture to its file.
    int report(context &ctx, FILE *to, const analysis::response_schedule &s,
               const analysis::response_result &r, const std::string &heard, bool by_card = true) const {
        // A card heard it through a cable: where the marker is missing, that is the first doubt.
        if (!r.ok)
            return fail(
                ctx,
                (input_.empty() ? by_card ? "what the card heard" : heard : input_) + ": " + r.error +
                    (r.no_marker && by_card ? "; is the cable in, the channel right, the input's level up?"
                                            : ""));
        // Steps it could not measure are said; not one measured is a response of nothing.
        if (std::none_of(r.points.begin(), r.points.end(), [](const auto &q) { return q.measured; }))
            return fail(ctx, (input_.empty() ? "what the card heard" : input_) +
                                 ": not one step was measured" +
                                 (r.points.empty() ? "" : " (the first: " + r.points.front().why + ")"));
        std::string error;
        const bool drawn = analysis::render(
            analysis::draw_response(s, r, analysis::RESPONSE_WIDTH, analysis::RESPONSE_HEIGHT),
            output_path(ctx, picture(), "-o " + picture()), error);
        const std::string text =
            json_ ? response_json(s, r, heard, drawn ? picture() : "")
                  : response_text(s, r, heard) + (drawn ? "picture: " + picture() + "\n" : "");
        if (fputs(text.c_str(), to) < 0 || fflush(to)) return fail(ctx, "cannot write the response");
        return drawn ? 0 : fail(ctx, error);
    }

    std::string from_, to_, per_octave_, reference_, input_, steps_out_, picture_;
    bool json_ = false;
    playback_options options_;
    device_options devices_{"TABSWP", "the sweep player"};
    capture_options capture_;
};

}  // namespace

std::unique_ptr<command> response_command(CLI::App &dds) { return std::make_unique<response>(dds); }

}  // namespace dds
