/*
 * Builds the help text CLI11 prints, in two forms. For a command, make_help gives its usage,
 * arguments, options and footer; for the top level, it lists the commands and, in All mode, adds
 * the details of each. Both take their options through visible, which drops hidden ones, and lay
 * out each entry with tagged, so that descriptions line up in one column.
 */
#include "dds/help.h"

#include <sstream>
#include <vector>

namespace dds {

namespace {

constexpr size_t COLUMN = 24;  // where descriptions start
constexpr size_t WIDTH = 100;  // lines are wrapped before this

// text after a tag of indent + tag, wrapped to WIDTH with continuations under the column.
std::string tagged(const std::string &indent, const std::string &tag, const std::string &text) {
    std::string out = indent + tag;
    size_t column = out.size();
    // At least two blanks must part tag and description, or the description starts on a line of
    // its own. "  --increment K" is 15 long and gets 9 blanks; a tag of 23 goes alone. This also
    // keeps COLUMN - column below from wrapping round, as both are unsigned.
    if (column + 2 > COLUMN) {
        out += "\n";
        column = 0;
    }
    out += std::string(COLUMN - column, ' ');
    column = COLUMN;
    // Reading word by word drops line breaks and repeated blanks in the description.
    std::istringstream words(text);
    bool first = true;
    for (std::string w; words >> w;) {
        // A line may reach exactly WIDTH characters. The first word is never moved down, and a
        // word wider than the column's 76 characters runs over, since words are not split.
        if (!first && column + 1 + w.size() > WIDTH) {
            out += "\n" + std::string(COLUMN, ' ');
            column = COLUMN;
        } else if (!first) {
            out += ' ';
            column++;
        }
        out += w;
        column += w.size();
        first = false;
    }
    return out + "\n";
}

std::string indented(const std::string &text, const std::string &indent) {
    std::istringstream lines(text);
    std::string out;
    // Empty lines get no indent, so no trailing blanks appear.
    for (std::string l; std::getline(lines, l);) out += l.empty() ? "\n" : indent + l + "\n";
    return out;
}

std::string option_tag(const CLI::Option *o) {
    std::string names = o->get_name(false, true), tag;
    // CLI11 joins the names with bare commas: -h,--help becomes -h, --help.
    for (char c : names) tag += c == ',' ? std::string(", ") : std::string(1, c);
    // A flag takes no value, so it shows no type name.
    if (o->get_items_expected_max() > 0) tag += " " + o->get_type_name();
    return tag;
}

// An empty group is how CLI11 marks an option as hidden. One with both a positional name and a
// dashed one is listed among the positionals only.
std::vector<const CLI::Option *> visible(const CLI::App *app, bool positional) {
    return app->get_options([positional](const CLI::Option *o) {
        return !o->get_group().empty() && o->get_positional() == positional;
    });
}

// "dds play [OPTIONS] TABLE FREQUENCY"
std::string usage(const CLI::App *app, const std::string &name) {
    std::string u = name + " [OPTIONS]";
    for (const CLI::Option *o : visible(app, true)) {
        // For a positional FILE that takes several values, this gives FILE... when required and
        // [FILE...] when not.
        std::string p = o->get_name(true);
        if (o->get_items_expected_max() > 1) p += "...";
        u += " " + (o->get_required() ? p : "[" + p + "]");
    }
    return u;
}

// A command's arguments and options, each a tagged line.
std::string arguments(const CLI::App *app, const std::string &indent) {
    std::string s;
    for (const CLI::Option *o : visible(app, true))
        s += tagged(indent, o->get_name(true), o->get_description());
    return s;
}

std::string options(const CLI::App *app, const std::string &indent) {
    std::string s;
    for (const CLI::Option *o : visible(app, false)) s += tagged(indent, option_tag(o), o->get_description());
    return s;
}

// Climbs to the top app and adds names on the way back, as in "dds play".
std::string full_name(const CLI::App *app) {
    return app->get_parent() ? full_name(app->get_parent()) + " " + app->get_name() : app->get_name();
}

}  // namespace

// The name CLI11 passes is ignored; full_name builds it from the parents.
std::string help_format::make_help(const CLI::App *app, std::string, CLI::AppFormatMode mode) const {
    const std::string name = full_name(app);
    if (app->get_parent()) {
        std::string s = "Usage: " + usage(app, name) + "\n" + app->get_description() + "\n\n";
        // A command of options alone (response) has no Arguments to list.
        const std::string args = arguments(app, "  ");
        if (!args.empty()) s += "Arguments:\n" + args + "\n";
        s += "Options:\n" + options(app, "  ");
        if (!app->get_footer().empty()) s += "\n" + app->get_footer() + "\n";
        return s;
    }
    std::string s = "Usage: " + name + " COMMAND [OPTIONS] [ARGUMENTS]\n" + app->get_description() + "\n\n";
    // The filter accepts everything, but is needed: without one, CLI11 returns just the
    // subcommands parsed from the command line.
    const auto commands = app->get_subcommands([](const CLI::App *) { return true; });
    s += "Commands:\n";
    for (const CLI::App *c : commands) s += tagged("  ", c->get_name(), c->get_description());
    if (mode == CLI::AppFormatMode::All)
        for (const CLI::App *c : commands) {
            s += "\n" + usage(c, full_name(c)) + ":\n" + indented(c->get_description(), "  ") + "\n";
            s += arguments(c, "  ") + options(c, "  ");
            if (!c->get_footer().empty()) s += "\n" + indented(c->get_footer(), "  ");
        }
    s += "\nOptions:\n" + options(app, "  ");
    if (!app->get_footer().empty()) s += "\n" + app->get_footer() + "\n";
    return s;
}

}  // namespace dds
