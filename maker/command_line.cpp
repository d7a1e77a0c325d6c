/*
 * Reads the command line into a request, or into a problem that says why it was refused. The word
 * after the table name decides where the cycle comes from and how many words that takes; what
 * remains is options, each looked up in one table by its long or its slash form. The first mistake
 * ends the reading, and r may by then be partly filled.
 */
#include "maker/command_line.h"

#include "common/digits.h"
#include "maker/band.h"
#include "maker/points.h"

namespace maker {

const char *const USAGE[] = {
    "Usage: TABMAKE <table> <formula> [options]   the formula in x, 0 to 2 pi over the cycle",
    "       TABMAKE <table> @FILE [options]       the formula from a file",
    "       TABMAKE <table> points FILE [options] a cycle from a list of points",
    "       TABMAKE <table> wav FILE START LENGTH [options]   a cycle of a recording (Linux)",
    "Options: --scale (/S)  stretch the values to the full range of codes",
    "         --bits N (/B N)   keep the top N bits of each code, 1..8",
    "         --band K (/K K)   remove the harmonics that alias when played at increment K",
    "   eg.  TABMAKE SINE \"sin(x)\"",
    nullptr,
};

namespace {

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// A shorter b ends the loop by differing at its null, so neither word is read past its end.
bool same_word(const char *a, const char *b) {
    while (*a && lower(*a) == lower(*b)) a++, b++;
    return !*a && !*b;
}

struct option {
    const char *name;   // the long form
    char letter;        // the DOS form, /letter
    int32_t low, high;  // the value's range; high 0: no value
};

// A row's place is also its index in the seen flags. A row with a high above 0 takes a value, and
// parse_command_line puts each such value in r.band unless the letter is b.
const option OPTIONS[] = {
    {"--scale", 's', 0, 0},
    {"--bits", 'b', 1, 8},
    {"--band", 'k', 1, HALF_TABLE},
};

// The option a word names, and where its value is when it comes in the word.
const option *find_option(const char *word, const char *&value) {
    // Null tells the caller that the word held no value; "--bits=" gives an empty one instead.
    value = nullptr;
    for (const option &o : OPTIONS) {
        // The letter must stand alone or be followed by ":" or "=": "/B:4" yields "4", but "/B4"
        // names no option.
        if (word[0] == '/' && lower(word[1]) == o.letter && (!word[2] || word[2] == ':' || word[2] == '=')) {
            if (word[2]) value = word + 3;
            return &o;
        }
        int k = 0;
        while (o.name[k] && word[k] == o.name[k]) k++;
        // The whole name must match, in lower case. For "--bits=4" k stops at 6, and the value
        // starts at word + 7.
        if (!o.name[k] && (!word[k] || word[k] == '=')) {
            if (word[k]) value = word + k + 1;
            return &o;
        }
    }
    return nullptr;
}

// A missing value comes in as null and is quoted as empty text; low and high go along for the
// message.
bool bad_value(problem &p, const char *what, const char *value, int32_t low, int32_t high) {
    p.text = what;
    p.low = low;
    p.high = high;
    quote(p, value ? value : "");
    return fail(p, fault::option_value);
}

}  // namespace

bool parse_command_line(int argc, char **argv, request &r, problem &p) {
    r = request{};
    if (argc == 2 && (same_word(argv[1], "--help") || same_word(argv[1], "-h") || same_word(argv[1], "/?")))
        return r.help = true;
    if (argc < 3) return fail(p, fault::usage);
    r.table = argv[1];
    int next = 3;
    const char *word = argv[2];
    if (same_word(word, "points")) {
        if (argc < 4) return fail(p, fault::usage);
        r.from = source::points;
        r.file = argv[3];
        next = 4;
    } else if (same_word(word, "wav")) {
        // The three words after wav are argv[3] to argv[5], so argc must be at least 6.
        if (argc < 6) return fail(p, fault::usage);
        r.from = source::wav;
        r.file = argv[3];
        // The upper limit leaves room for the longest cycle: START + LENGTH cannot pass INT32_MAX.
        if (!digits::parse(argv[4], 0, INT32_MAX - MAX_VALUES, r.start))
            return bad_value(p, "wav START", argv[4], 0, INT32_MAX - MAX_VALUES);
        if (!digits::parse(argv[5], 2, MAX_VALUES, r.length))
            return bad_value(p, "wav LENGTH", argv[5], 2, MAX_VALUES);
        next = 6;
    } else if (word[0] == '@') {
        r.from = source::formula_file;
        r.file = word + 1;
    } else {
        r.formula = word;
    }
    bool seen[sizeof OPTIONS / sizeof OPTIONS[0]] = {};
    for (int k = next; k < argc; k++) {
        const char *value;
        const option *o = find_option(argv[k], value);
        if (!o) {
            quote(p, argv[k]);
            return fail(p, fault::unknown_option);
        }
        // Both forms lead to the same row, so "/B 4 --bits=5" counts as giving the option twice.
        bool &twice = seen[o - OPTIONS];
        if (twice) {
            p.text = o->name;
            return fail(p, fault::option_twice);
        }
        twice = true;
        if (!o->high) {
            // An option that takes no value is refused when one is attached, as in "--scale=1".
            if (value) {
                quote(p, argv[k]);
                return fail(p, fault::unknown_option);
            }
            r.scale = true;
            continue;
        }
        if (!value) {
            if (k + 1 == argc) return bad_value(p, o->name, nullptr, o->low, o->high);
            // The next word is the value whatever it looks like, and moving k keeps it from being
            // read as an option.
            value = argv[++k];
        }
        int32_t v;
        if (!digits::parse(value, o->low, o->high, v)) return bad_value(p, o->name, value, o->low, o->high);
        if (o->letter == 'b')
            r.bits = static_cast<uint8_t>(v);
        else
            r.band = static_cast<uint16_t>(v);
    }
    return true;
}

}  // namespace maker
