/*
 * Turns the table a request describes into 32768 codes, and writes such a table into the user's
 * folder. make_table either reads codes that already exist on disk, through read_table_file, or
 * builds a TABMAKE argument list, runs the library and copies the result out of its shared work
 * area with made_codes. Failures go to refuse with a status, a message and the name of a field,
 * and the code after each refuse relies on it not returning. Paths in the library's messages are
 * swapped for the names the user knows.
 */
#include "panel/tables.h"

#include <dirent.h>
#include <errno.h>
#include <string.h>
#include <sys/stat.h>

#include <mutex>

#include "common/facts.h"
#include "common/output/file_identity.h"
#include "common/output/write_whole.h"
#include "maker/command_line.h"
#include "maker/make.h"
#include "panel/door.h"
#include "platform/work.h"

namespace panel {

namespace {

// Every place text holds a path, as the user knows the file.
std::string renamed(std::string text, const std::string &path, const std::string &name) {
    // An empty path is found at every position, so without this exit the loop would never end. A
    // formula's messages come here with no path.
    if (path.empty()) return text;
    // Stepping over the inserted name keeps it from being searched again, which matters when name
    // itself contains path. With an empty name the step is zero, and the loop still ends because
    // each replacement shortens the text.
    for (size_t at = 0; (at = text.find(path, at)) != std::string::npos; at += name.size())
        text.replace(at, path.size(), name);
    return text;
}

std::string tabmake_message(const maker::problem &p) {
    char message[512];
    maker::describe(p, message, sizeof message);
    return std::string("TABMAKE: ") + message;
}

std::vector<uint8_t> read_table_file(const std::string &path, const std::string &name,
                                     std::vector<std::string> &notes) {
    analysis::read_result r = analysis::read_input(path, TABLE_SIZE);
    if (!r.ok) refuse(400, "tabscope: " + renamed(r.error, path, name), "name");
    if (r.sig.kind != analysis::source::table)
        refuse(400, "dds: " + name + ": a recording, not a table", "name");
    for (const std::string &n : r.sig.notes) notes.push_back(name + ": " + n);
    std::vector<uint8_t> codes(TABLE_SIZE);
    // Each sample is cut to one byte, so the check on kind has to come first.
    for (size_t i = 0; i < TABLE_SIZE; i++) codes[i] = static_cast<uint8_t>(r.sig.samples[i]);
    return codes;
}

// TABMAKE's options from the fields, as its command line would carry them.
void add_options(const request &src, std::vector<std::string> &args) {
    if (flag_field(src, "scale")) args.push_back("--scale");
    const std::string bits = text_field(src, "bits"), band = text_field(src, "band");
    if (!bits.empty()) args.insert(args.end(), {"--bits", bits});
    // A band of 0 counts as no band, the same as a field left out.
    if (!band.empty() && band != "0") args.insert(args.end(), {"--band", band});
}

}  // namespace

void made_codes(uint8_t *table) {
    for (uint32_t n = 0; n < TABLE_SIZE; n++) table[n] = work_code(static_cast<uint16_t>(n));
}

analysis::waveform made_table::waveform() const {
    analysis::waveform w;
    w.kind = analysis::source::table;
    w.name = name;
    w.rate_hz = analysis::TABLE_RATE_HZ;
    w.bits = 8;
    w.samples.assign(codes.begin(), codes.end());
    w.total_samples = codes.size();
    w.notes = notes;
    return w;
}

std::string folder_file(workspace &ws, const std::string &name, const char *field) {
    std::string why;
    // inside returns an empty path when it turns the name down, with the reason in why. This comes
    // before stat, so a name outside the folder gets 403 whether or not the file exists.
    const std::string path = inside(ws.opt.folder, name, why);
    if (path.empty()) refuse(403, "dds: " + name + ": " + why, field);
    struct stat st;
    if (stat(path.c_str(), &st)) refuse(404, "dds: " + name + ": " + strerror(errno), field);
    if (!S_ISREG(st.st_mode)) refuse(400, "dds: " + name + ": not a file", field);
    return path;
}

std::string upload_file(workspace &ws, const std::string &id, const char *field) {
    const std::string dir = ws.slot("uploads", id);
    if (!dir.empty())
        if (DIR *d = opendir(dir.c_str())) {
            std::string found;
            // Names with a leading dot are skipped, which also passes over the folder's own . and
            // .. entries. Of the rest the last one read wins, so a slot is expected to hold one
            // file.
            while (const dirent *e = readdir(d))
                if (e->d_name[0] != '.') found = e->d_name;
            closedir(d);
            if (!found.empty()) return dir + "/" + found;
        }
    refuse(404,
           "upload " + id + ": no such upload (uploads are kept while the panel runs, the last " +
               std::to_string(KEPT_UPLOADS) + ")",
           field);
}

made_table make_table(workspace &ws, const request &src) {
    if (!src.is_object()) refuse(400, "table: expected an object", "table");
    const std::string kind = text_field(src, "kind");
    made_table t;
    if (kind == "generator") {
        t.name = text_field(src, "name");
        std::string error;
        t.path = ws.generator_table(t.name, error);
        // 400 blames the request, 500 the making of the table. They are told apart by the words
        // "no such" in generator_table's message, so changing that wording changes the status.
        if (t.path.empty())
            refuse(t.name.empty() || error.find("no such") != std::string::npos ? 400 : 500, "dds: " + error,
                   "table");
        t.codes = read_table_file(t.path, t.name, t.notes);
        return t;
    }
    if (kind == "file") {
        t.name = text_field(src, "name");
        t.path = folder_file(ws, t.name, "table");
        t.codes = read_table_file(t.path, t.name, t.notes);
        return t;
    }
    if (kind != "formula" && kind != "points" && kind != "wav")
        refuse(400, "table: kind \"" + kind + "\": generator, file, formula, points or wav", "table");

    // The command line TABMAKE would be given, so that its checks and its messages are its own.
    std::vector<std::string> args = {"TABMAKE", "TABLE"};
    // path is what the library opens, shown is what the user reads in its place. Both stay empty
    // for a formula.
    std::string formula, path, shown;
    if (kind == "formula") {
        formula = text_field(src, "formula");
        // A NUL ends no formula here, as in a formula file: it is a character TABMAKE names.
        for (char &c : formula)
            if (!c) c = '?';
        args.push_back("0");  // the formula itself goes in below: never read as @FILE or a keyword
        t.name = "formula";
    } else {
        const std::string file = text_field(src, "file"), upload = text_field(src, "upload");
        // The two tests are equal when both fields are given or neither is, and both cases are
        // refused.
        if (file.empty() == upload.empty())
            refuse(400, "table: name a file in the folder or an upload", "table");
        path = file.empty() ? upload_file(ws, upload, "table") : folder_file(ws, file, "table");
        shown = file.empty() ? path.substr(path.rfind('/') + 1) : file;
        args.insert(args.end(), {kind, path});
        if (kind == "wav")
            args.insert(args.end(), {text_field(src, "start", "0"), text_field(src, "length")});
        t.name = shown;
    }
    add_options(src, args);
    // argv points into the strings of args, so args must not grow or change from here on.
    std::vector<char *> argv;
    for (std::string &a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    // Held until the return: the codes stay in the library's one work area until made_codes copies
    // them, and another make in between would replace them.
    std::lock_guard<std::mutex> lock(ws.maker);
    maker::request r;
    maker::problem p;
    if (!maker::parse_command_line(static_cast<int>(args.size()), argv.data(), r, p)) {
        const bool option = p.what == maker::fault::option_value || p.what == maker::fault::unknown_option ||
                            p.what == maker::fault::option_twice;
        // For an option_value fault the text picks the field: one that begins with wav marks the
        // wav field, another marks options. Faults outside the three above mark the source, such
        // as points.
        const bool span = p.what == maker::fault::option_value && strncmp(p.text, "wav", 3) == 0;
        refuse(400, renamed(tabmake_message(p), path, shown), span ? "wav" : option ? "options" : kind);
    }
    // Puts the real formula where the parser saw the placeholder 0. The string is declared outside
    // the branches so that its characters are still there when make runs.
    if (kind == "formula") {
        r.from = maker::source::formula;
        r.formula = formula.c_str();
    }
    maker::outcome out;
    if (!maker::make(r, out)) refuse(400, renamed(tabmake_message(out.why), path, shown), kind);
    t.codes.resize(TABLE_SIZE);
    made_codes(t.codes.data());
    t.made = true;
    if (out.clipped)
        t.notes.push_back("TABMAKE: " + std::to_string(out.clipped) +
                          " of the 32768 samples clipped (values beyond -1 and +1)");
    if (out.flat) t.notes.push_back("TABMAKE: a constant cannot be scaled: the values are as they were");
    t.source = path;
    return t;
}

void save_table(workspace &ws, const made_table &t, const std::string &name) {
    std::string why;
    const std::string path = inside(ws.opt.folder, name, why);
    if (path.empty()) refuse(403, "dds: " + name + ": " + why, "save");
    maker::problem p;
    // Compared by file identity, not by spelling, since two paths can lead to one file. A table
    // read as kind file has no source, so it can be saved back under its own name.
    if (!t.source.empty() && output::identify(path).same_as(output::identify(t.source))) {
        p.text = name.c_str();
        maker::fail(p, maker::fault::own_source);
        refuse(400, tabmake_message(p), "save");
    }
    std::string error;
    if (!output::write_whole(path, t.codes.data(), t.codes.size(), error)) {
        snprintf(p.reason, sizeof p.reason, "%s", error.c_str());
        p.text = name.c_str();
        maker::fail(p, maker::fault::cannot_write);
        // An empty replacement cuts the folder off: with the folder /work, /work/MYTABLE is shown
        // as MYTABLE.
        refuse(400, renamed(tabmake_message(p), ws.opt.folder + "/", ""), "save");
    }
}

}  // namespace panel
