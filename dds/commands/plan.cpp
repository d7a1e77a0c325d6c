// dds plan: what the player makes of frequencies at a clock, computed here, before playing.
#include "dds/plan.h"

#include "analysis/input.h"
#include "analysis/measure.h"
#include "dds/commands/commands.h"
#include "dds/report.h"

namespace dds {

namespace {

// run first reads every input, then builds the whole report in memory, then prints it. An error in
// the clock, a frequency or the table therefore leaves standard output empty.
class plan_frequencies : public command {
   public:
    explicit plan_frequencies(CLI::App &dds)
        : command(dds.add_subcommand("plan",
                                     "Say what the player makes of frequencies at a clock, before playing")) {
        app_->add_option("FREQUENCY", freqs_,
                         "in hertz (1000, 1.5kHz) or as an increment (1024inc); one or more")
            ->required();
        app_->add_option("--clock", clock_, "the sample clock's rate (default 32768)")->type_name("HZ");
        app_->add_option("--table", table_, "also predict the spectrum of this table played there")
            ->type_name("FILE");
        app_->add_flag("--json", json_, "one JSON object per line, one line per frequency");
        app_->add_flag("--whole", whole_, "plan whole increments only (TABPLAY), never the fine player");
        app_->footer(
            "For each frequency: the nearest increment (halves up), the frequency it gives, the error in Hz\n"
            "and ppm, the resolution (clock / 32768) and the highest frequency the player takes (increment\n"
            "16768), and the whole-hertz clocks nearby at which the frequency comes out exactly. With\n"
            "--table: the sequence the player will write, measured as tabscope measures a recording: where\n"
            "the table's harmonics land (folded about half the clock), their levels and the strongest\n"
            "components. The player is the fine one (TABFINE, 16 bits of fraction in its increment) when\n"
            "the nearest whole increment misses by more than its step, clock / 2^31 (--whole: never): then\n"
            "its F, the frequency to a microhertz and the error in ppb, how long its sequence runs before "
            "it\n"
            "repeats, and with --table the spurs its dropped fraction adds, from a record of the sequence\n"
            "measured as tabscope measures any record.");
    }

    int run(context &ctx) const override {
        uint32_t clock_hz;
        std::string error;
        if (!parse_clock(clock_, clock_hz, error)) throw usage_error{"--clock " + error};
        std::vector<frequency> fs;
        // All the words are parsed before the first is planned, so a bad third frequency stops the
        // command before the table is read.
        for (const std::string &text : freqs_) {
            frequency f;
            if (!parse_frequency(text, f, error)) throw usage_error{error};
            fs.push_back(f);
        }
        analysis::waveform t;
        if (!table_.empty()) {
            analysis::read_result r = analysis::read_input(table_, analysis::MEASURED_SPAN);
            if (!r.ok) return fail(ctx, r.error);
            // read_input accepts recordings as well, so a good read is not enough: a prediction
            // needs one cycle of a table, not a recording of something played.
            if (r.sig.kind != analysis::source::table)
                return fail(ctx, table_ + ": a recording; --table takes a table file");
            t = std::move(r.sig);
        }
        std::string out, cannot;
        for (const frequency &f : fs) {
            // At 32768 Hz one increment is 1 Hz. 1000 comes out exactly; 1000.5 misses by 0.5 Hz,
            // far beyond the fine step of 32768 / 2^31, about 0.000015 Hz, so it goes to the fine
            // player unless --whole is given. Only the first reason for not playing is kept.
            const plan p = make_plan(f, clock_hz, whole_);
            if (!p.plays() && cannot.empty()) cannot = p.why_not;
            prediction pr;
            truncation cut;
            if (!table_.empty() && p.plays()) {
                // The fine player is predicted from its own F, and cut receives what the dropped
                // fraction does. The other branch uses the whole increment and leaves cut
                // untouched.
                pr = p.use_fine ? predict_fine(t, p.fine.f, clock_hz, cut)
                                : predict(t, static_cast<uint32_t>(p.increment), clock_hz);
                if (!pr.ok) return fail(ctx, table_ + ": " + pr.error);
            }
            // Points at pr whenever a table was given, even for a frequency that does not play,
            // where pr is still as constructed. cut is passed on only where predict_fine was the
            // one to fill it.
            const prediction *with = table_.empty() ? nullptr : &pr;
            const truncation *cut_with = with && p.use_fine ? &cut : nullptr;
            out += json_ ? plan_json(p, with, cut_with) : plan_text(p, with, table_, cut_with);
        }
        // fputs may only fill the buffer, so a full disk can first show at the flush; both results
        // are needed to know that the report got out.
        if (fputs(out.c_str(), ctx.out) < 0 || fflush(ctx.out))
            return fail(ctx, "cannot write to standard output");
        // A frequency the player cannot play is a bad one, as for every command that plays.
        if (!cannot.empty()) return note(ctx, cannot), USAGE;
        return 0;
    }

   private:
    // Frequencies stay as typed until run, because a unit such as kHz or inc is part of the word.
    std::vector<std::string> freqs_;
    std::string clock_ = std::to_string(DEFAULT_CLOCK_HZ), table_;
    bool json_ = false, whole_ = false;
};

}  // namespace

std::unique_ptr<command> plan_command(CLI::App &dds) { return std::make_unique<plan_frequencies>(dds); }

}  // namespace dds
