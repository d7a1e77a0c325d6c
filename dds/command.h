// A dds command: its options on the command line, and what it does with them, through a
// context that says where the project's programs are, where to print, and what runs them.
// A command never starts a process itself: it hands an invocation to the context's runner,
// so a test can record what would run without running it.
#pragma once
#include <stdio.h>

#include <CLI/CLI.hpp>
#include <memory>
#include <string>
#include <vector>

#include "dds/run.h"

namespace dds {

constexpr int FAILURE = 1, USAGE = 2, TIMED_OUT = 124;

// Where a command finds what it runs, prints, and how it runs it.
struct context {
    runner &runs;
    FILE *out = stdout;  // results and the dry run's command
    FILE *err = stderr;  // dds's own lines: what it will do, progress, failures
    std::string bin;     // the project's Linux programs
    std::string dos;     // the DOS .COM programs
    // The DDS_* settings of dds's environment (those with a value), which its programs inherit.
    std::vector<std::pair<std::string, std::string>> inherited;
};

// A bad command line: the reason. Nothing has run.
struct usage_error {
    std::string why;
};

class command {
   public:
    explicit command(CLI::App *app) : app_(app) {}
    virtual ~command() = default;
    command(const command &) = delete;
    command &operator=(const command &) = delete;

    virtual int run(context &ctx) const = 0;
    // The words after "--" on the line of a command that runs a program: the program's own.
    virtual void take_program_words(const std::vector<std::string> &) {}
    bool chosen() const { return app_->parsed(); }

   protected:
    CLI::App *app_;
};

// A command that runs a DOS program: PROGRAM, then its words, those after "--" too.
class program_command : public command {
   public:
    explicit program_command(CLI::App *app) : command(app) {
        app_->add_option("PROGRAM", words_,
                         "the .COM file (found among the installed ones if not here), then its arguments")
            ->required();
    }
    void take_program_words(const std::vector<std::string> &words) override {
        words_.insert(words_.end(), words.begin(), words.end());
    }

   protected:
    std::vector<std::string> words_;
};

// "dds: why" on the context's standard error, and the status of a failure.
int fail(context &ctx, const std::string &why);
// "dds: text", a line on what dds does.
void note(context &ctx, const std::string &text);

// A progress line on a terminal, rewritten in place; nothing when the stream is not one.
// The cursor is left at its start, so a line the program prints meanwhile writes over it
// rather than after it.
struct progress_line {
    FILE *const to;
    const bool terminal;
    bool shown = false;
    explicit progress_line(FILE *stream);
    void show(const std::string &text);
    ~progress_line();
};

// The path of a program of the project's; a runtime_error when it is not there.
std::string need_program(const context &ctx, const std::string &name);

// A DOS program named without a folder that is not here is looked for among the
// installed ones (TABPLAY1.COM, tabplay1.com).
std::string find_dos_program(const context &ctx, const std::string &name);

// A table the player can open: TABPLAY opens its table for reading and writing, the sweep
// player for reading. A runtime_error naming the table when it cannot.
void check_table(const std::string &table, bool write = true);

// An output a program is to write (what says which: "--record"): a file that can be made or
// written, in a folder that is there. A runtime_error naming it and why when it cannot.
void check_output(const std::string &path, const std::string &what);

// "-", or a name of ctx's standard output (/dev/stdout, /dev/fd/1, the same file).
bool names_standard_output(const context &ctx, const std::string &path);

// Where a program is to write an output named path: "-" and the names of ctx's standard output
// become the descriptor's own name (/dev/fd/N), for a pipe's reader; a usage_error saying what
// (-o x) when that is a terminal. Any other path as it is.
std::string output_path(const context &ctx, const std::string &path, const std::string &what);

// A DOS program that is there: a runtime_error naming it when it is not.
void check_dos_program(const context &ctx, const std::string &found, const std::string &typed);

// Runs inv and passes its status on; 1 and why when it cannot be started.
int run_passing_status(context &ctx, const invocation &inv);

}  // namespace dds
