#include "dds/words.h"

#include <ctype.h>

#include <algorithm>
#include <map>

#include "dds/command.h"

namespace dds {

namespace {

// Letters put in, left out, changed or swapped with the next, to make a into b.
size_t edits(const std::string &a, const std::string &b) {
    std::vector<std::vector<size_t>> d(a.size() + 1, std::vector<size_t>(b.size() + 1));
    for (size_t i = 0; i <= a.size(); i++) d[i][0] = i;
    for (size_t j = 0; j <= b.size(); j++) d[0][j] = j;
    for (size_t i = 1; i <= a.size(); i++)
        for (size_t j = 1; j <= b.size(); j++) {
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (a[i - 1] != b[j - 1])});
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
        }
    return d[a.size()][b.size()];
}

std::string joined(const std::vector<std::string> &names) {
    std::string s;
    for (size_t i = 0; i < names.size(); i++)
        s += (i == 0 ? "" : i + 1 == names.size() ? " and " : ", ") + names[i];
    return s;
}

std::vector<std::string> command_names(const CLI::App &app) {
    std::vector<std::string> names;
    for (const CLI::App *c : app.get_subcommands([](const CLI::App *) { return true; }))
        names.push_back(c->get_name());
    return names;
}

// An option as typed: "--clock" or "-o", and its value when given as "--clock=44100".
struct typed_option {
    std::string name, value;
    bool has_value = false;
};

typed_option split(const std::string &word) {
    typed_option t;
    const size_t eq = word.find('=');
    t.name = word.substr(0, eq);
    if (eq != std::string::npos) t.value = word.substr(eq + 1), t.has_value = true;
    return t;
}

const CLI::Option *find_option(const CLI::App &app, const std::string &name) {
    for (const CLI::Option *o : app.get_options()) {
        if (o->get_positional()) continue;
        for (const std::string &l : o->get_lnames())
            if (name == "--" + l) return o;
        for (const std::string &s : o->get_snames())
            if (name == "-" + s) return o;
    }
    return nullptr;
}

std::vector<std::string> option_names(const CLI::App &app) {
    std::vector<std::string> names;
    for (const CLI::Option *o : app.get_options()) {
        if (o->get_positional()) continue;
        for (const std::string &l : o->get_lnames()) names.push_back("--" + l);
        for (const std::string &s : o->get_snames()) names.push_back("-" + s);
    }
    return names;
}

// "--clock, -n" as the help names an option: its long name, or its short one.
std::string shown_name(const CLI::Option *o) {
    return o->get_lnames().empty() ? "-" + o->get_snames().front() : "--" + o->get_lnames().front();
}

std::string usage_of(const CLI::App &c) {
    std::string u = "dds " + c.get_name() + " [OPTIONS]";
    for (const CLI::Option *o : c.get_options([](const CLI::Option *o) { return o->get_positional(); })) {
        std::string p = o->get_name();
        if (o->get_items_expected_max() > 1) p += "...";
        u += " " + (o->get_required() ? p : "[" + p + "]");
    }
    return u;
}

bool takes_value(const CLI::Option *o) { return o->get_items_expected_max() > 0; }

// The commands whose option name is: "play, sweep and dos".
std::vector<std::string> commands_with(const CLI::App &app, const std::string &name) {
    std::vector<std::string> with;
    for (const CLI::App *c : app.get_subcommands([](const CLI::App *) { return true; }))
        if (find_option(*c, name)) with.push_back(c->get_name());
    return with;
}

// Before the command: dds's own options only.
void check_before_command(const CLI::App &app, const std::string &word,
                          const std::vector<std::string> &rest) {
    const typed_option t = split(word);
    if (find_option(app, t.name)) return;
    const std::vector<std::string> with = commands_with(app, t.name);
    if (!with.empty()) {
        std::string example = "dds " + with.front() + " " + word;
        if (!t.has_value && !rest.empty() &&
            takes_value(find_option(*app.get_subcommand(with.front()), t.name)))
            example += " " + rest.front();
        throw usage_error{t.name + " is an option of " + joined(with) + ": put it after the command (" +
                          example + " ...)"};
    }
    const std::string near = nearest(t.name, option_names(app));
    throw usage_error{t.name + ": no such option of dds" +
                      (near.empty() ? "" : " (did you mean " + near + "?)")};
}

}  // namespace

std::string nearest(const std::string &typed, const std::vector<std::string> &names) {
    std::string best;
    size_t best_edits = std::string::npos;
    // Without its dashes, in lower case: PLAY is play mistyped.
    auto bare = [](const std::string &s) {
        std::string b = s.substr(s.find_first_not_of('-'));
        for (char &c : b) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
        return b;
    };
    const std::string t = typed.find_first_not_of('-') == std::string::npos ? typed : bare(typed);
    for (const std::string &n : names) {
        const std::string b = bare(n);
        if (b.size() < 2 && t.size() > 1) continue;  // -n is no guess for a long word
        const size_t e = b.rfind(t, 0) == 0 && t.size() >= 2 ? 1 : edits(t, b);
        if (e < best_edits) best = n, best_edits = e;
    }
    const size_t allowed = std::max<size_t>(1, t.size() / 3);
    return best_edits <= allowed ? best : "";
}

namespace {

// A command of dds's, or a usage_error naming the nearest.
void check_command(const std::string &name, const std::vector<std::string> &commands) {
    if (std::find(commands.begin(), commands.end(), name) != commands.end()) return;
    const std::string near = nearest(name, commands);
    throw usage_error{name + ": no such command" + (near.empty() ? "" : " (did you mean " + near + "?)") +
                      "; the commands: " + joined(commands)};
}

// The command's words (words_given of them; words: the line as checked, the command's name
// first) are as many as its positionals take: a word too many or too few is said with its usage.
void check_count(const CLI::App &c, const std::string &name,
                 const std::vector<const CLI::Option *> &positionals, size_t words_given,
                 const std::vector<std::string> &words) {
    size_t least = 0, most = 0;
    for (const CLI::Option *p : positionals) {
        if (p->get_required()) least += std::max(1, p->get_items_expected_min());
        most = p->get_items_expected_max() > 1 ? SIZE_MAX : most == SIZE_MAX ? most : most + 1;
    }
    if (words_given < least) {
        std::string missing;
        size_t have = words_given;
        for (const CLI::Option *p : positionals) {
            if (have) {
                have--;
                continue;
            }
            if (p->get_required()) missing += (missing.empty() ? "" : " ") + p->get_name();
        }
        throw usage_error{name + ": " + missing + " missing (" + usage_of(c) + ")"};
    }
    if (words_given > most) {
        std::vector<std::string> extra;
        size_t seen = 0;
        for (size_t j = 1; j < words.size(); j++) {
            const std::string &w = words[j];
            if (w == "--" || (w.size() > 1 && w[0] == '-' && find_option(c, split(w).name))) continue;
            if (++seen > most) extra.push_back(w);
        }
        throw usage_error{name + ": " + joined(extra) + ": " + (extra.size() > 1 ? "words" : "a word") +
                          " too many (" + usage_of(c) + ")"};
    }
}

}  // namespace

checked_line check_words(const CLI::App &app, const std::vector<std::string> &words) {
    checked_line out;
    const std::vector<std::string> commands = command_names(app);
    size_t i = 0;
    for (; i < words.size(); i++) {
        const std::string &w = words[i];
        if (w == "--") throw usage_error{"-- before the command: name a command (" + joined(commands) + ")"};
        // dds's help or version, asked before a command: that, whatever follows.
        if (w == "-h" || w == "--help" || w == "--help-all" || w == "--version") return out.words = {w}, out;
        if (w.size() > 1 && w[0] == '-') {
            check_before_command(app, w, std::vector<std::string>(words.begin() + i + 1, words.end()));
            out.words.push_back(w);
            continue;
        }
        break;
    }
    if (i == words.size()) return out.words = words, out;  // --help, --version, or no command (said later)
    std::string name = words[i];
    const std::string no_command = "an empty word is not a command (" + joined(commands) + ")";
    if (name.empty()) throw usage_error{no_command};
    std::vector<std::string> rest(words.begin() + i + 1, words.end());
    if (name == "help") {  // "dds help" and "dds help CMD" as git takes them
        if (rest.empty() || rest == std::vector<std::string>{"help"} || rest.front()[0] == '-')
            return out.words = {"--help"}, out;
        if (rest.size() > 1) throw usage_error{"help takes one command: dds help COMMAND"};
        name = rest.front();
        if (name.empty()) throw usage_error{no_command};
        rest = {"--help"};
    }
    check_command(name, commands);
    out.words.push_back(name);
    const CLI::App &c = *app.get_subcommand(name);
    if (c.get_prefix_command()) {  // every word after it is its program's, after a "--" too
        out.words.insert(out.words.end(), rest.begin() + (!rest.empty() && rest.front() == "--"), rest.end());
        return out;
    }
    const auto positionals = c.get_options([](const CLI::Option *o) { return o->get_positional(); });
    const bool program_words = !positionals.empty() && positionals.back()->get_name() == "PROGRAM";
    std::map<const CLI::Option *, int> given;
    size_t words_given = 0;
    for (size_t j = 0; j < rest.size(); j++) {
        const std::string &w = rest[j];
        if (w == "--") {
            if (program_words) {
                out.tail.assign(rest.begin() + j + 1, rest.end());
                // The program itself may follow: "dds dos -- X.COM ARGS".
                if (!words_given && !out.tail.empty()) {
                    out.words.push_back("--");
                    out.words.push_back(out.tail.front());
                    out.tail.erase(out.tail.begin());
                    words_given++;
                }
                break;
            }
            out.words.push_back(w);  // CLI11 too takes what follows as words
            for (j++; j < rest.size(); j++, words_given++) out.words.push_back(rest[j]);
            break;
        }
        if (w.size() < 2 || w[0] != '-' || (w[1] >= '0' && w[1] <= '9')) {
            // An empty word ("$UNSET") names nothing; a DOS program's own words say so themselves.
            if (w.empty() && !(program_words && words_given) && !positionals.empty())
                throw usage_error{name + ": an empty word for " +
                                  positionals[std::min(words_given, positionals.size() - 1)]->get_name() +
                                  " (" + usage_of(c) + ")"};
            out.words.push_back(w);
            words_given++;
            continue;
        }
        typed_option t = split(w);
        const CLI::Option *o = find_option(c, t.name);
        // A short option's value may follow it in the same word, as getopt takes it: -ox.png.
        if (!o && w[1] != '-' && w.size() > 2) {
            const CLI::Option *s = find_option(c, w.substr(0, 2));
            if (s && takes_value(s))
                o = s, t.name = w.substr(0, 2), t.value = w.substr(2), t.has_value = true;
        }
        if (!o) {
            const std::string near = nearest(t.name, option_names(c));
            throw usage_error{
                name + ": " + t.name + ": no such option" +
                (near.empty() ? "" : " (did you mean " + near + "?)") +
                (program_words && words_given ? "; put -- before the DOS program's own options" : "")};
        }
        if (++given[o] == 2) throw usage_error{name + ": " + t.name + " given twice; give it once"};
        if (!takes_value(o)) {
            if (t.has_value) throw usage_error{name + ": " + t.name + " takes no value"};
            out.words.push_back(w);
            continue;
        }
        if (!t.has_value) {
            if (j + 1 == rest.size())
                throw usage_error{name + ": " + t.name + " needs a value (" + o->get_type_name() + ")"};
            t.value = rest[++j];
        }
        if (t.value.empty())
            throw usage_error{name + ": " + t.name + " needs a value (" + o->get_type_name() +
                              "), not an empty word"};
        // "-o=x.png" is -o x.png, as "--output=x.png" is; to CLI11 as one word, so that a
        // value such as "-" or "-1" is never taken for an option.
        out.words.push_back(shown_name(o) + "=" + t.value);
    }
    // A word too many or too few, said with the command's usage.
    if (!given.count(c.get_help_ptr())) check_count(c, name, positionals, words_given, out.words);
    return out;
}

}  // namespace dds
