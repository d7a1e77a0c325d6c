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

namespace {

// A fault's status and message. In a message, %t stands for the problem's text, %f for
// what it found, %r for its reason, %a %c %o %l %h for at, count, other, low, high, and
// %s for the plural s of count. A second message, if any, is for when nothing was found.
struct entry {
    fault what;
    int status;
    const char *message;
    const char *found_nothing = nullptr;
};

constexpr entry ENTRIES[] = {
    {fault::none, 0, "done"},
    // The command line.
    {fault::usage, 1, "a table name and a source are needed"},
    {fault::unknown_option, 1, "unknown option \"%f\""},
    {fault::option_value, 1, "%t \"%f\": not a whole number from %l to %h",
     "%t needs a whole number from %l to %h"},
    {fault::option_twice, 1, "%t is given twice"},
    {fault::wav_not_here, 1, "the wav source is read by the Linux build only"},
    {fault::own_source, 1, "the table would be written over its own source, %t"},
    // The formula.
    {fault::syntax, 2, "formula, character %a: expected %t, found \"%f\"",
     "formula, character %a: expected %t, found the end"},
    {fault::bad_character, 2, "formula, character %a: a bad character, %f (a control character)"},
    {fault::unknown_name, 2,
     "formula, character %a: unknown name \"%f\" (the names: x pi sin cos tan abs sqrt exp log floor ceil "
     "min max "
     "tri saw sqr pulse noise)"},
    {fault::arity, 2, "formula, character %a: %f takes %c argument%s, not %o"},
    {fault::too_long, 2, "formula, character %a: too long, more than 512 steps or 256 numbers"},
    {fault::too_deep, 2, "formula, character %a: nested more than 32 deep"},
    // The formula's value.
    {fault::divide_by_zero, 3, "the formula divides by zero at n = %a"},
    {fault::not_a_number, 3, "the formula is not a number at n = %a"},
    {fault::infinite, 3, "the formula is infinite at n = %a"},
    // An input file.
    {fault::cannot_open, 4, "%t: cannot be opened for reading"},
    {fault::cannot_read, 4, "%t: cannot be read"},
    {fault::formula_too_long, 4, "%t: a formula of more than %c characters"},
    {fault::not_a_number_line, 4, "%t, line %a: not a number: \"%f\""},
    {fault::too_many_fields, 4, "%t, line %a: %c values; a line holds a value, or a phase and a value"},
    {fault::fields_change, 4, "%t, line %a: %c value%s, where line %o has %l"},
    {fault::line_too_long, 4, "%t, line %a: longer than 255 characters"},
    {fault::bad_line_character, 4, "%t, line %a, character %c: a bad character, %f (a control character)"},
    {fault::too_many_values, 4, "%t: more than %c points for one cycle"},
    {fault::too_few_points, 4, "%t: %c point%s; a cycle needs at least 2"},
    {fault::phase_range, 4, "%t, line %a: the phase (the first value) must lie in 0 to 1"},
    {fault::phase_order, 4, "%t, line %a: the phase is less than the line before's"},
    {fault::wav_unreadable, 4, "%r"},
    {fault::not_wav, 4, "%t: not a WAV file"},
    {fault::wav_span, 4, "%t: samples %l to %h are not all in it; it has %c"},
    // The table.
    {fault::cannot_write, 5, "cannot write the table %t: %r"},
    // Memory.
    {fault::no_memory, 8, TABMAKE_NO_MEMORY},
};

// Every fault has its row, in the fault's order, so none can fall to a default.
constexpr bool whole() {
    if (sizeof ENTRIES / sizeof ENTRIES[0] != static_cast<size_t>(fault::count_of_faults)) return false;
    for (size_t i = 0; i < sizeof ENTRIES / sizeof ENTRIES[0]; i++)
        if (ENTRIES[i].what != static_cast<fault>(i)) return false;
    return true;
}
static_assert(whole(), "maker::ENTRIES needs one row for each fault, in order");

const entry *entry_of(const problem &p) {
    const size_t i = static_cast<size_t>(p.what);
    return i < static_cast<size_t>(fault::count_of_faults) ? &ENTRIES[i] : nullptr;
}

constexpr size_t QUOTED = 120;

// Writes into out, of size bytes, cutting what does not fit.
struct writer {
    char *out;
    size_t size, n = 0;

    void put(char c) {
        if (n + 1 < size) out[n++] = c;
    }
    void put(const char *s) {
        while (*s) put(*s++);
    }
    // What was given, a name as long as a path may be: its middle left out past QUOTED
    // characters, so that what follows it (the reason) still fits. Cut between characters of
    // UTF-8, not inside one.
    void quote(const char *s) {
        size_t len = 0;
        while (s[len]) len++;
        if (len <= QUOTED) return put(s);
        size_t head = QUOTED / 2, tail = len - QUOTED / 2;
        while (head && (static_cast<unsigned char>(s[head]) & 0xC0) == 0x80) head--;
        while (tail < len && (static_cast<unsigned char>(s[tail]) & 0xC0) == 0x80) tail++;
        for (size_t i = 0; i < head; i++) put(s[i]);
        put("...");
        put(s + tail);
    }
    void put(long v) {
        char digits[12];
        int k = 0;
        unsigned long u = v < 0 ? 0ul - static_cast<unsigned long>(v) : static_cast<unsigned long>(v);
        if (v < 0) put('-');
        do digits[k++] = static_cast<char>('0' + u % 10);
        while (u /= 10);
        while (k) put(digits[--k]);
    }
};

}  // namespace

int status(const problem &p) {
    const entry *e = entry_of(p);
    return e ? e->status : 4;
}

void describe(const problem &p, char *out, size_t size) {
    if (!size) return;
    writer w{out, size};
    const entry *e = entry_of(p);
    if (!e) {
        w.put("fault ");
        w.put(static_cast<long>(p.what));
    } else {
        const char *m = e->found_nothing && !p.found[0] ? e->found_nothing : e->message;
        for (; *m; m++) {
            if (*m != '%' || !m[1]) {
                w.put(*m);
                continue;
            }
            switch (*++m) {
                case 't':
                    w.quote(p.text);
                    break;
                case 'f':
                    w.put(p.found);
                    break;
                case 'r':
                    w.put(p.reason);
                    break;
                case 'a':
                    w.put(static_cast<long>(p.at));
                    break;
                case 'c':
                    w.put(static_cast<long>(p.count));
                    break;
                case 'o':
                    w.put(static_cast<long>(p.other));
                    break;
                case 'l':
                    w.put(static_cast<long>(p.low));
                    break;
                case 'h':
                    w.put(static_cast<long>(p.high));
                    break;
                case 's':
                    w.put(p.count == 1 ? "" : "s");
                    break;
                default:
                    w.put(*m);
            }
        }
    }
    out[w.n] = 0;
}

}  // namespace maker
