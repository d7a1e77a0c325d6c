#include "maker/problem.h"

#include <stdio.h>

#include "maker/memory.h"

namespace maker {

bool fail(problem &p, fault what, int32_t at) {
    p.what = what;
    p.at = at;
    return false;
}

void quote(problem &p, const char *text, size_t n) {
    size_t k = 0;
    for (; k < n && text[k] && k < sizeof p.found - 1; k++) p.found[k] = text[k];
    p.found[k] = 0;
    if (k < n && text[k] && k >= 3) {
        for (size_t d = k - 3; d < k; d++) p.found[d] = '.';
    }
}

int status(const problem &p) {
    switch (p.what) {
        case fault::none:
            return 0;
        case fault::usage:
        case fault::unknown_option:
        case fault::option_value:
        case fault::option_twice:
        case fault::wav_not_here:
        case fault::own_source:
            return 1;
        case fault::syntax:
        case fault::bad_character:
        case fault::unknown_name:
        case fault::arity:
        case fault::too_long:
        case fault::too_deep:
            return 2;
        case fault::divide_by_zero:
        case fault::not_a_number:
        case fault::infinite:
            return 3;
        case fault::cannot_write:
            return 5;
        case fault::no_memory:
            return 8;
        default:
            return 4;  // the input files
    }
}

void describe(const problem &p, char *out, size_t size) {
    const long at = p.at, count = p.count, other = p.other, low = p.low, high = p.high;
    const char *s = count == 1 ? "" : "s";
    switch (p.what) {
        case fault::none:
            snprintf(out, size, "done");
            return;
        case fault::usage:
            snprintf(out, size, "a table name and a source are needed");
            return;
        case fault::unknown_option:
            snprintf(out, size, "unknown option \"%s\"", p.found);
            return;
        case fault::option_value:
            if (p.found[0])
                snprintf(out, size, "%s \"%s\": not a whole number from %ld to %ld", p.text, p.found, low,
                         high);
            else
                snprintf(out, size, "%s needs a whole number from %ld to %ld", p.text, low, high);
            return;
        case fault::option_twice:
            snprintf(out, size, "%s is given twice", p.text);
            return;
        case fault::wav_not_here:
            snprintf(out, size, "the wav source is read by the Linux build only");
            return;
        case fault::own_source:
            snprintf(out, size, "the table would be written over its own source, %s", p.text);
            return;
        case fault::syntax:
            if (p.found[0])
                snprintf(out, size, "formula, character %ld: expected %s, found \"%s\"", at, p.text, p.found);
            else
                snprintf(out, size, "formula, character %ld: expected %s, found the end", at, p.text);
            return;
        case fault::bad_character:
            snprintf(out, size, "formula, character %ld: a bad character, %s (a control character)", at,
                     p.found);
            return;
        case fault::unknown_name:
            snprintf(
                out, size,
                "formula, character %ld: unknown name \"%s\" (the names: x pi sin cos tan abs sqrt exp log "
                "floor ceil min max tri saw sqr pulse noise)",
                at, p.found);
            return;
        case fault::arity:
            snprintf(out, size, "formula, character %ld: %s takes %ld argument%s, not %ld", at, p.found,
                     count, s, other);
            return;
        case fault::too_long:
            snprintf(out, size, "formula, character %ld: too long, more than 512 steps or 256 numbers", at);
            return;
        case fault::too_deep:
            snprintf(out, size, "formula, character %ld: nested more than 32 deep", at);
            return;
        case fault::divide_by_zero:
            snprintf(out, size, "the formula divides by zero at n = %ld", at);
            return;
        case fault::not_a_number:
            snprintf(out, size, "the formula is not a number at n = %ld", at);
            return;
        case fault::infinite:
            snprintf(out, size, "the formula is infinite at n = %ld", at);
            return;
        case fault::cannot_open:
            snprintf(out, size, "%s: cannot be opened for reading", p.text);
            return;
        case fault::cannot_read:
            snprintf(out, size, "%s: cannot be read", p.text);
            return;
        case fault::formula_too_long:
            snprintf(out, size, "%s: a formula of more than %ld characters", p.text, count);
            return;
        case fault::not_a_number_line:
            snprintf(out, size, "%s, line %ld: not a number: \"%s\"", p.text, at, p.found);
            return;
        case fault::too_many_fields:
            snprintf(out, size, "%s, line %ld: %ld values; a line holds a value, or a phase and a value",
                     p.text, at, count);
            return;
        case fault::fields_change:
            snprintf(out, size, "%s, line %ld: %ld value%s, where line %ld has %ld", p.text, at, count, s,
                     other, low);
            return;
        case fault::line_too_long:
            snprintf(out, size, "%s, line %ld: longer than 255 characters", p.text, at);
            return;
        case fault::bad_line_character:
            snprintf(out, size, "%s, line %ld, character %ld: a bad character, %s (a control character)",
                     p.text, at, count, p.found);
            return;
        case fault::too_many_values:
            snprintf(out, size, "%s: more than %ld points for one cycle", p.text, count);
            return;
        case fault::too_few_points:
            snprintf(out, size, "%s: %ld point%s; a cycle needs at least 2", p.text, count, s);
            return;
        case fault::phase_range:
            snprintf(out, size, "%s, line %ld: the phase (the first value) must lie in 0 to 1", p.text, at);
            return;
        case fault::phase_order:
            snprintf(out, size, "%s, line %ld: the phase is less than the line before's", p.text, at);
            return;
        case fault::wav_unreadable:
            snprintf(out, size, "%s", p.reason);
            return;
        case fault::not_wav:
            snprintf(out, size, "%s: not a WAV file", p.text);
            return;
        case fault::wav_span:
            snprintf(out, size, "%s: samples %ld to %ld are not all in it; it has %ld", p.text, low, high,
                     count);
            return;
        case fault::cannot_write:
            snprintf(out, size, "cannot write the table %s: %s", p.text, p.reason);
            return;
        case fault::no_memory:
            snprintf(out, size, "%s", TABMAKE_NO_MEMORY);
            return;
    }
    snprintf(out, size, "fault %d", static_cast<int>(p.what));
}

}  // namespace maker
