/*
 * Builds the CLI11 parser from the table of commands, parses the command line, runs the command
 * chosen and turns whatever is thrown on the way into a message and a status. command_line() wraps
 * that work so that standard output is flushed and checked once, after the command has returned.
 * The words pass through check_words() first, which splits off a tail that goes to the command
 * itself and not to CLI11.
 */
#include "dds/cli.h"

#include <string.h>

#include <algorithm>
#include <sstream>
#include <stdexcept>

#include "common/shown.h"
#include "common/version.h"
#include "dds/commands/commands.h"
#include "dds/help.h"
#include "dds/words.h"

namespace dds {

namespace {

// The footer of the top-level help. It is plain text, tied to no constant, so a status that
// changes in the code has to be changed here by hand.
const char *const STATUSES =
    "Frequencies:\n"
    "  in hertz: 1000, 1000Hz, 1.5kHz, 440.5, 2MHz (a number without a unit is hertz, as in sox);\n"
    "  or the player's increment itself, its step through the table: 1024inc (0 to 16768). At a\n"
    "  32768 Hz clock the two are the same number.\n"
    "\n"
    "Exit status:\n"
    "  0    done\n"
    "  1    a failure: a file that cannot be read or written, a program that cannot be started\n"
    "  2    a bad command line; nothing was run\n"
    "  124  dds dosbox: the program did not end within the time-out and was stopped\n"
    "  78   capture, measure/show --capture, response: the capture device is missing or refuses the\n"
    "       rate, the format or the channel; nothing was recorded\n"
    "  74   the same: the device failed or gave no samples during the capture; what came before is kept\n"
    "  else play, sweep, make, dos, show, measure, response and dosbox pass on the status of the\n"
    "       program they ran: the player's 1 (a table it cannot open), 255 (the DOS time was\n"
    "       refused), 78 (a bad setting), 74 (a failure during the run); the sweep player's 1 to 5;\n"
    "       TABMAKE's; dosrun's 78, 125 and 130;\n"
    "       tabscope's 1 and 2; 128 + N when signal N ended it\n"
    "\n"
    "Examples:\n"
    "  $ dds tables tables && cd tables\n"
    "  $ dds make SQUARE \"sqr(x)\" --band 1000 --scale\n"
    "  $ dds play --clock 44100 --seconds 1 --record t.wav SINE 1000\n"
    "  $ dds play --audio default --seconds 2 TONEHISS 440      # hear it\n"
    "  $ dds sweep --log --over 10 --record sweep.wav SINE 20 16kHz\n"
    "  $ dds plan 1000 440 --clock 44100 --table TONEPAIR\n"
    "  $ dds capture --device plughw:1 --seconds 10 out.wav   # the card's input\n"
    "  $ dds measure --capture plughw:1\n"
    "  $ dds response --port /dev/parport0 --clock 32768 --capture plughw:1\n"
    "  $ dds dos --seconds 1 --record dos.wav TABPLAY1.COM TONEGAP 1024\n"
    "  $ dds dosbox TONEGAP.COM";

int usage(context &ctx, const std::string &why) {
    fprintf(ctx.err, "dds: %s\nRun 'dds --help' or 'dds COMMAND --help' for more.\n",
            printable::shown(why).c_str());
    return USAGE;
}

// What CLI11 prints for help and the version, on the context's standard output.
int print(context &ctx, const CLI::App &app, const CLI::Error &e) {
    // CLI11 writes into strings first, so that its text ends up on the context's streams and the
    // error part can be made printable line by line.
    std::ostringstream out, err;
    const int status = app.exit(e, out, err);
    fputs(out.str().c_str(), ctx.out);
    // CLI11's messages quote the command line: each line shown as the others are.
    std::istringstream lines(err.str());
    for (std::string line; std::getline(lines, line);)
        fprintf(ctx.err, "%s\n", printable::shown(line).c_str());
    return status;
}

int parsed_and_run(int argc, char **argv, context &ctx);

}  // namespace

// What dds itself prints on standard output (help, a dry run's command, a plan, a program's
// output passed on) is its product: lost to a full disk or a closed pipe, a run is not done.
int command_line(int argc, char **argv, context &ctx) {
    const int status = parsed_and_run(argc, argv, ctx);
    // The flush brings out a write error still hidden in the buffer, and ferror() one from an
    // earlier write. Help sent to a full disk thus gives 1 and not 0, while a status that already
    // tells of a failure is kept.
    if ((fflush(ctx.out) != 0 || ferror(ctx.out)) && status == 0)
        return fail(ctx, "cannot write to standard output");
    return status;
}

namespace {

int parsed_and_run(int argc, char **argv, context &ctx) {
    CLI::App app{"dds: a direct digital synthesis signal generator for the PC printer port, on Linux"};
    app.name("dds");
    app.formatter(std::make_shared<help_format>());
    app.set_help_flag("-h,--help", "print this help and exit");
    app.require_subcommand(1);
    app.footer(STATUSES);
    std::vector<std::unique_ptr<command>> commands;
    for (command_maker make : COMMANDS) commands.push_back(make(app));
    // After the commands, which would inherit it otherwise.
    app.set_help_all_flag("--help-all",
                          "print this help with every command's in full (the manual page), and exit");
    app.set_version_flag("--version", std::string("dds ") + DDS_VERSION, "print the version and exit");
    std::string names;
    // The filter that accepts everything lists the registered commands; without a filter CLI11
    // gives those parsed, and nothing is parsed yet.
    for (const CLI::App *c : app.get_subcommands([](const CLI::App *) { return true; }))
        names += (names.empty() ? "" : ", ") + c->get_name();
    try {
        const checked_line line = check_words(app, std::vector<std::string>(argv + 1, argv + argc));
        bool named = false;
        for (const std::string &w : line.words) named |= w.empty() || w[0] != '-';
        // "--version" alone names no command, so the requirement is lifted and the parse gets as
        // far as the version. An empty command line takes the same way, parses without error,
        // finds no command chosen and reaches the throw below, which lists the names.
        if (!named) app.require_subcommand(0);  // --help and --version need none; else say so below
        // CLI11 takes the words of a vector from its back: "play SINE 1000" has to go in as 1000,
        // SINE, play.
        std::vector<std::string> reversed(line.words.rbegin(), line.words.rend());  // as CLI11 takes them
        app.parse(std::move(reversed));
        for (const auto &c : commands)
            if (c->chosen()) {
                c->take_program_words(line.tail);
                return c->run(ctx);
            }
        throw usage_error{"no command given (" + names + ")"};
    } catch (const CLI::CallForHelp &e) {
        // The order of the handlers matters: the three calls for text derive from CLI::ParseError,
        // and that from std::runtime_error. Caught later, a request for help would be reported as
        // a bad command line.
        return print(ctx, app, e);
    } catch (const CLI::CallForAllHelp &e) {
        return print(ctx, app, e);
    } catch (const CLI::CallForVersion &e) {
        return print(ctx, app, e);
    } catch (const CLI::ParseError &e) {
        return usage(ctx, e.what());
    } catch (const usage_error &e) {
        return usage(ctx, e.why);
    } catch (const std::runtime_error &e) {
        // Failures thrown by a command's run() land here too, such as a missing program or an
        // unreadable table, and give status 1.
        return fail(ctx, e.what());
    }
}

}  // namespace

}  // namespace dds
