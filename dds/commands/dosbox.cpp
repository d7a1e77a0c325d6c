// dds dosbox: a DOS .COM under DOSBox, headless, in the current folder as drive C:.
#include "dds/dosbox.h"

#include "dds/commands/commands.h"
#include "dds/values.h"

namespace dds {

namespace {

// The checks in run go from the command line to the program's file and then to DOSBox itself, so a
// mistake in typing is reported as such even on a machine without DOSBox.
class dosbox : public program_command {
   public:
    explicit dosbox(CLI::App &dds)
        : program_command(dds.add_subcommand("dosbox", "Run a DOS .COM under DOSBox, headless")) {
        app_->add_option("--timeout", timeout_, "stop it after this many seconds (default 10)")
            ->type_name("S");
        app_->footer(
            "The current folder is drive C:, where the program reads and writes its files; DOSBox runs\n"
            "with no window and no sound, with a scratch home of its own (nothing is written to\n"
            "~/.dosbox). Its output is printed as it wrote it (DOS line ends), and the status is its own.\n"
            "DOSBox has no sample clock on its printer port: a player waits there for ever, and is\n"
            "stopped at the time-out (status 124). Play it with dds dos instead.");
    }

    int run(context &ctx) const override {
        dosbox_request r;
        r.program = find_dos_program(ctx, words_[0]);
        r.args.assign(words_.begin() + 1, words_.end());
        std::string error;
        uint64_t unused;
        // Called for its check alone: the count it gives is dropped, and the line below reads the
        // same text again as a double. That is sound only after this check, since atof turns a
        // word it cannot read into 0 without an error.
        if (!parse_seconds(timeout_, 1000, unused, error, "a millisecond")) throw usage_error{"--timeout " + error};
        r.timeout_s = atof(timeout_.c_str());
        const std::string problem = dosbox_problem(r);
        if (!problem.empty()) throw usage_error{problem};
        check_dos_program(ctx, r.program, words_[0]);
        const std::string program = find_dosbox();
        if (program.empty()) return fail(ctx, "dosbox: not found on PATH (Debian: apt-get install dosbox)");
        const dosbox_result res = run_dosbox(r, program, ctx.runs);
        if (!res.ran) return fail(ctx, res.error);
        // Written by its size, so zero bytes and DOS line ends pass through unchanged. This comes
        // before the outcome is looked at, so a program that was stopped still shows what it had
        // printed; the flush puts that ahead of the messages on standard error.
        fwrite(res.output.data(), 1, res.output.size(), ctx.out);
        fflush(ctx.out);
        // Ended by a signal to dds: DOSBox is gone and its folder removed; the shell's status.
        if (res.signal) return 128 + res.signal;
        // Has to come before the test of res.status, so that a time-out gets its own explanation
        // and 124 rather than the general failure with DOSBox's log.
        if (res.timed_out) {
            fail(ctx,
                 r.program + ": did not end within " + format_seconds(r.timeout_s) +
                     " and was stopped. DOSBox has no sample clock on its printer port, so a player waits "
                     "there for ever; play it with dds dos");
            return TIMED_OUT;
        }
        // The status is optional: empty means the program's own was not learnt, which is dds's
        // failure (1). A status of 0 is a value and passes. The dereference below relies on this
        // test.
        if (!res.status) return fail(ctx, res.error + "; DOSBox said:\n" + res.log);
        return *res.status;
    }

   private:
    // Kept as text so that run can check the very word typed, and quote the option when it is
    // refused.
    std::string timeout_ = "10";
};

}  // namespace

std::unique_ptr<command> dosbox_command(CLI::App &dds) { return std::make_unique<dosbox>(dds); }

}  // namespace dds
