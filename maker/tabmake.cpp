// TABMAKE: makes a table file from a formula, a list of points or one cycle of a
// recording, and writes it whole or not at all. Its messages go to standard error
// (on DOS: standard output, the one DOS redirects); the status says what failed.
#include <stdio.h>

#include "maker/command_line.h"
#include "maker/make.h"
#include "platform/files.h"

// A message quotes what it was given (a file name, a formula, a line): its control
// characters are shown, never sent to the terminal.
static void say(const maker::problem &p) {
    char message[320], shown[4 * sizeof message];
    maker::describe(p, message, sizeof message);
    console_text(shown, sizeof shown, message);
    fprintf(stderr, "TABMAKE: %s\n", shown);
}

static void usage(FILE *to) {
    for (const char *const *line = maker::USAGE; *line; line++) fprintf(to, "%s\n", *line);
}

int main(int argc, char **argv) {
    maker::request r;
    maker::problem p;
    if (!maker::parse_command_line(argc, argv, r, p)) {
        if (p.what == maker::fault::usage)
            usage(stderr);
        else
            say(p);
        return maker::status(p);
    }
    if (r.help) {
        usage(stdout);
        return 0;
    }
    // A source file named as the table would be lost to it.
    if (r.from != maker::source::formula && same_file(r.table, r.file)) {
        p.text = r.file;
        maker::fail(p, maker::fault::own_source);
        say(p);
        return maker::status(p);
    }
    maker::outcome out;
    if (!maker::make(r, out)) {
        say(out.why);
        return maker::status(out.why);
    }
    if (!write_codes(r.table, p.reason, sizeof p.reason)) {
        p.text = r.table;
        maker::fail(p, maker::fault::cannot_write);
        say(p);
        return maker::status(p);
    }
    if (out.clipped)
        fprintf(stderr, "TABMAKE: %ld of the 32768 samples clipped (values beyond -1 and +1)\n",
                static_cast<long>(out.clipped));
    if (out.flat) fprintf(stderr, "TABMAKE: a constant cannot be scaled: the values are as they were\n");
    return 0;
}
