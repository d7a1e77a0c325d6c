// What went wrong in making a table, as data: the kind, where (a character of the
// formula, a line of a file, a sample n) and the words the message quotes. The
// library prints nothing; describe() gives the message, status() the exit status,
// both from one table of a row per fault (problem.cpp), which the build checks is whole.
#pragma once
#include <stddef.h>
#include <stdint.h>

namespace maker {

enum class fault : uint8_t {
    none,
    // The command line: status 1.
    usage,           // not enough arguments
    unknown_option,  // found: the word
    option_value,    // text: the option; found: the value given, empty when none; low, high
    option_twice,    // text: the option
    wav_not_here,    // the DOS build reads no WAV
    own_source,      // text: the source file, which is the table too
    // The formula: status 2.
    syntax,         // at: character; text: what was expected; found: the formula from there
    bad_character,  // at: character; found: it, as \xNN
    unknown_name,   // at, found: the name
    arity,          // at, found: the name; count: arguments it takes; other: given
    too_long,       // at: character where the steps ran out
    too_deep,       // at: character where the nesting ran out
    // The formula's value: status 3.
    divide_by_zero,  // at: n
    not_a_number,    // at: n
    infinite,        // at: n
    // An input file: status 4. text: the file.
    cannot_open,
    cannot_read,
    formula_too_long,    // count: the most characters
    not_a_number_line,   // at: line; found: the field
    too_many_fields,     // at: line; count: fields
    fields_change,       // at: line; count: its fields; other: the line before it; low: that line's fields
    line_too_long,       // at: line
    bad_line_character,  // at: line; count: character; found: it, as \xNN
    too_many_values,     // count: the most
    too_few_points,      // count: points found
    phase_range,         // at: line
    phase_order,         // at: line
    wav_unreadable,      // reason: what the WAV reader said (it names the file)
    not_wav,
    wav_span,  // low, high: the span; count: samples in the file
    // The table: status 5. text: the table; reason: why.
    cannot_write,
    // Memory: status 8.
    no_memory,
    count_of_faults  // keep last: the table of messages has a row for each fault before it
};

struct problem {
    fault what = fault::none;
    int32_t at = 0;
    int32_t count = 0, other = 0;
    int32_t low = 0, high = 0;
    const char *text = "";
    char found[48] = {};
    char reason[192] = {};
};

// The message for p, one line without the program's name or a newline.
void describe(const problem &p, char *out, size_t size);
// The exit status for p: 0 for none.
int status(const problem &p);

// Records a problem; always false, so that a failing step can end with it.
bool fail(problem &p, fault what, int32_t at = 0);
// Copies up to sizeof found - 1 characters of text (at most n) into p.found, with
// "..." where it was cut.
void quote(problem &p, const char *text, size_t n = 1000);

}  // namespace maker
