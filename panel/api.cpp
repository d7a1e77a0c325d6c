/*
 * Answers the panel's requests: fields of a JSON request go in, JSON text or a file's path comes
 * out, and a fault leaves through refuse(). play() and sweep() turn their fields into a player's
 * invocation and hand it to run(), which starts it and, for a simulated run, waits, measures the
 * recording and builds the answer. Each run has a folder from the workspace; run_file() later
 * serves or makes the downloads from what was left there. measure() fills such a folder too, from
 * a recording that was not played here. The workspace and the set of players are the state the
 * methods share.
 */
#include "panel/api.h"

#include <dirent.h>
#include <errno.h>
#include <signal.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "analysis/input.h"
#include "analysis/measure.h"
#include "analysis/plot.h"
#include "analysis/report.h"
#include "analysis/spectrogram.h"
#include "common/digits.h"
#include "common/facts.h"
#include "common/output/write_whole.h"
#include "common/scratch_folder.h"
#include "dds/plan.h"
#include "dds/report.h"
#include "dds/run.h"
#include "dds/values.h"
#include "panel/door.h"
#include "panel/tables.h"
#include "panel/views.h"

namespace panel {

namespace {

// A run on the simulated PC is over in virtual time, as fast as the host goes; past this it
// is stopped.
constexpr double RUN_LIMIT_S = 120;
// A live player that fails (a device it cannot open) does so at once: its first moments are
// watched for that.
constexpr double LIVE_CHECK_S = 0.1;

void write_text(const std::string &path, const std::string &text) {
    std::string why;
    if (!output::write_whole(path, text, why)) refuse(500, "dds: " + path + ": " + why);
}

// With no clock in the request, the fallback goes through the same parser as a typed value, so
// both take one path to hz.
uint32_t clock_of(const request &b, uint32_t fallback) {
    const std::string text = text_field(b, "clock", std::to_string(fallback));
    uint32_t hz;
    std::string error;
    if (!dds::parse_clock(text, hz, error)) refuse(400, "dds: --clock " + error, "clock");
    return hz;
}

// The plan of a frequency as dds plays it (whole: TABPLAY's whole increments only), or refused
// with dds's message.
dds::plan planned(const std::string &text, uint32_t clock_hz, const char *field, bool whole = false) {
    dds::frequency f;
    std::string error;
    if (!dds::parse_frequency(text, f, error)) refuse(400, "dds: " + error, field);
    dds::plan p = dds::make_plan(f, clock_hz, whole);
    if (!p.plays()) refuse(400, "dds: " + p.why_not, field);
    return p;
}

// A sweep's end: a whole increment, as dds sweep plans it.
dds::plan sweep_end(const std::string &text, uint32_t clock_hz, const char *field) {
    dds::frequency f;
    std::string error;
    if (!dds::parse_frequency(text, f, error)) refuse(400, "dds: " + error, field);
    dds::plan p = dds::make_plan(f, clock_hz);
    // Tests playable where planned() tests plays(): a sweep hands its ends on as p.increment
    // alone, so a plan for the fine player would be of no use to it.
    if (!p.playable) refuse(400, "dds: " + p.why_not, field);
    return p;
}

// The player a plan plays with, as dds play chooses it: the fine one, or TABPLAY.
std::string player_of(const dds::plan &p) { return p.use_fine ? "TABFINE1" : "TABPLAY1"; }

// The run's length in clock edges: "seconds" or "edges", as dds play's --seconds and --edges.
uint64_t run_edges(const request &b, uint32_t clock_hz, const std::string &fallback_seconds) {
    // Empty text means not given. Both given is refused, one is parsed, and with neither the
    // caller's fallback serves as the seconds.
    const std::string seconds = text_field(b, "seconds"), edges = text_field(b, "edges");
    if (!seconds.empty() && !edges.empty())
        refuse(400, "dds: --seconds and --edges: give one of them", "seconds");
    uint64_t n = 0;
    std::string error;
    if (!edges.empty()) {
        if (!dds::parse_edges(edges, n, error)) refuse(400, "dds: --edges " + error, "edges");
    } else {
        const std::string s = seconds.empty() ? fallback_seconds : seconds;
        if (!dds::parse_seconds(s, clock_hz, n, error)) refuse(400, "dds: --seconds " + error, "seconds");
    }
    // Checked after either way of giving the length, so one limit holds for seconds and edges
    // alike. The refusal names the field the length came from; a fallback counts as seconds.
    if (n > MAX_RUN_EDGES)
        refuse(400,
               "dds: panel: a run records at most " + std::to_string(MAX_RUN_EDGES) + " clock edges (" +
                   dds::format_hz(double(MAX_RUN_EDGES) / clock_hz) + " s at " + std::to_string(clock_hz) +
                   " Hz); this one is " + std::to_string(n),
               seconds.empty() && !edges.empty() ? "edges" : "seconds");
    return n;
}

// The request picks only the kind of output. The device itself comes from the options the panel
// was started with, so a kind with no device configured is refused before a run's folder is made.
std::string output_of(workspace &ws, const request &b) {
    const std::string output = text_field(b, "output", "simulated");
    if (output == "simulated") return output;
    if (output == "audio") {
        if (ws.opt.audio.empty())
            refuse(400, "dds: panel: no sound card to play on: start the panel with --audio DEVICE",
                   "output");
        return output;
    }
    if (output == "port") {
        if (ws.opt.port_device.empty())
            refuse(400,
                   "dds: panel: no printer port to play on: start the panel with --port DEVICE --clock HZ",
                   "output");
        return output;
    }
    // No return follows: refuse() leaves by an exception, which plan() below catches as a refusal.
    refuse(400, "output \"" + output + "\": simulated, audio or port", "output");
}

// The playback's settings for the output: a recording on the simulated PC, else a device.
dds::playback playback_for(workspace &ws, const std::string &output, uint32_t clock_hz, uint64_t edges,
                           const std::string &dir) {
    // Edges, recording and report are set for the simulated PC alone. The callers pass 0 edges for
    // a device, and run() returns for a device before it would read the recording.
    dds::playback p;
    p.clock_hz = clock_hz;
    if (output == "simulated") {
        p.edges = edges;
        p.record = dir + "/recording.wav";
        p.report = dir + "/report.txt";
    } else if (output == "audio") {
        p.audio = ws.opt.audio;
    } else {
        p.port = ws.opt.port_device;
    }
    return p;
}

// The table as a file the player can open: the one it was read from, or the codes written
// into the run's folder. TABPLAY opens its table for reading and writing (dds checks it).
std::string table_file(const made_table &t, const std::string &run_dir, bool write) {
    if (!t.made && !t.path.empty()) {
        if (access(t.path.c_str(), write ? R_OK | W_OK : R_OK) == 0) return t.path;
        // Kept at once, since building the message below makes library calls that may change
        // errno.
        const int e = errno;
        refuse(400,
               "dds: " + t.name + ": " + strerror(e) +
                   (write && (e == EACCES || e == EROFS)
                        ? " (the player opens its table for reading and writing)"
                        : ""),
               "table");
    }
    // upload_name() leaves no slash in the name, so the file is written in run_dir itself.
    const std::string path = run_dir + "/" + upload_name(t.name);
    std::string why;
    if (!output::write_whole(path, t.codes.data(), t.codes.size(), why))
        refuse(500, "dds: " + path + ": " + why);
    return path;
}

std::string duration_text(uint64_t edges, uint32_t clock_hz) {
    // Made a double before dividing, so part of a second survives: 12500 edges at 25000 Hz give
    // 0.5, where whole numbers would give 0.
    return "for " + std::to_string(edges) + " edges (" + dds::format_hz(double(edges) / clock_hz) + " s)";
}

// dds plan --json's object, with what dds play would announce.
std::string plan_answer(const dds::plan &p, const dds::prediction *pr, const std::string &more = "",
                        const dds::truncation *cut = nullptr) {
    // Trimmed so that the last character is the closing brace. The extra members go in just before
    // it: {"a": 1} with "b": 2 becomes {"a": 1, "b": 2}. The plan's object must therefore have a
    // member already, or the comma would lead.
    std::string text = trimmed(dds::plan_json(p, pr, cut));
    std::string extra = more;
    if (p.plays())
        extra = "\"announcement\": " + json::quoted(dds::announcement(p, player_of(p))) +
                (more.empty() ? "" : ", ") + more;
    if (!extra.empty()) text.insert(text.size() - 1, ", " + extra);
    return text;
}

std::string need_program(const options &o, const std::string &name) {
    const std::string path = program_path(o, name);
    // A 500 and not a 400: the program is missing from the installation, and no change to the
    // request would help.
    if (path.empty()) refuse(500, "dds: " + name + ": not found beside dds in " + o.bin);
    return path;
}

// The waveform and its figures travel together because the views, the reports and the pictures
// need both. One that comes from measure_file() has figures that are ok, since a failed
// measurement is refused there.
struct measured {
    analysis::waveform sig;
    analysis::figures f;
};

// Reads and measures the file at path, but calls it by name in the waveform and in messages, so
// the page is shown the user's name for it and not the place where the panel keeps it.
measured measure_file(const std::string &path, const std::string &name) {
    analysis::read_result r = analysis::read_input(path, analysis::MEASURED_SPAN);
    auto shown = [&](std::string text) {
        // The search starts again from the front after each replacement, so it ends only if name
        // does not itself contain path.
        for (size_t at; (at = text.find(path)) != std::string::npos;) text.replace(at, path.size(), name);
        return text;
    };
    if (!r.ok) refuse(400, "tabscope: " + shown(r.error), "file");
    r.sig.name = name;
    // The waveform is moved out of r here, so the figures are taken from m.sig on the next line
    // and r.sig must not be used again.
    measured m{std::move(r.sig), {}};
    m.f = analysis::measure(m.sig);
    if (!m.f.ok) refuse(400, "tabscope: " + name + ": " + m.f.error, "file");
    return m;
}

// What a recording shows: its figures and pictures' data, and its spectrogram when its
// frequency changes (or always, for a sweep), as tabscope show decides.
std::string recording_answer(const measured &m, int images, bool spectrogram) {
    // Analysed even when no spectrogram is shown in the end, because frequency_changes() needs the
    // result to decide.
    const analysis::time_frequency tf = analysis::analyse(m.sig, SPECTROGRAM_COLUMNS, SPECTROGRAM_ROWS);
    const bool with = spectrogram || analysis::frequency_changes(m.f, tf);
    return recording_view(m.sig, m.f, images, with ? "\"spectrogram\": " + spectrogram_view(m.sig, tf) : "");
}

int images_of(const request &b) {
    // An absent field reads as "0", which is why the parse accepts 0 as well as the numbers the
    // message offers.
    const std::string text = text_field(b, "images", "0");
    unsigned n = 0;
    if (!digits::parse(text.c_str(), 0u, static_cast<unsigned>(analysis::MAX_IMAGES), n))
        refuse(400,
               "tabscope: --images " + text + ": a whole number from 1 to " +
                   std::to_string(analysis::MAX_IMAGES),
               "images");
    return static_cast<int>(n);
}

// A run's facts kept beside its files, for its downloads.
void write_meta(const std::string &dir, const std::string &name, int images, bool spectrogram) {
    // run_file() reads these three keys back by the same names, so a change here needs the same
    // change there. The name becomes the stem of the downloaded files.
    json::object o;
    o.text("name", name);
    o.integer("images", static_cast<uint64_t>(images));
    o.boolean("spectrogram", spectrogram);
    write_text(dir + "/meta.json", o.str());
}

std::string downloads(const std::string &id, bool sweep) {
    // The last part of each address must be one that run_file() accepts. The track and the picture
    // need not exist yet: they are made when asked for. A track is offered for a sweep only.
    const std::string at = "/api/runs/" + id + "/";
    json::object o;
    o.text("wav", at + "recording.wav");
    o.text("figures", at + "figures.json");
    if (sweep) o.text("track", at + "track.json");
    o.text("picture", at + "picture.png");
    return o.str();
}

}  // namespace

// Turns a given name into one plain file name: "C:\sounds\my tune.wav" becomes "my_tune.wav" and
// ".hidden" becomes "_hidden". Both kinds of slash count, since the name may come from another
// system. With nothing left, as after "songs/", it is "upload".
std::string upload_name(const std::string &given) {
    const size_t slash = given.find_last_of("/\\");
    std::string name = slash == std::string::npos ? given : given.substr(slash + 1);
    // A NUL is tested for by itself: strchr() finds the terminator of its string, so a NUL would
    // otherwise pass as one of the allowed characters.
    for (char &c : name)
        if (!isalnum(static_cast<unsigned char>(c)) && (!c || !strchr("._-+", c))) c = '_';
    if (!name.empty() && name[0] == '.') name[0] = '_';
    // The end is kept and not the beginning, so the extension survives: of 150 characters the
    // first 50 go.
    if (name.size() > 100) name = name.substr(name.size() - 100);
    return name.empty() ? "upload" : name;
}

std::string api::info() {
    json::object limits;
    limits.integer("body_bytes", BODY_LIMIT);
    limits.integer("upload_bytes", UPLOAD_LIMIT);
    limits.integer("run_edges", MAX_RUN_EDGES);
    json::object o;
    o.text("version", ws_.opt.version);
    o.text("folder", ws_.opt.folder);
    o.integer("clock_hz", ws_.opt.clock_hz);
    // A device that was not configured is null, which tells the page that output_of() would refuse
    // that output.
    ws_.opt.audio.empty() ? o.null("audio") : o.text("audio", ws_.opt.audio);
    ws_.opt.port_device.empty() ? o.null("port") : o.text("port", ws_.opt.port_device);
    o.raw("generators", texts(GENERATOR_TABLES));
    o.raw("limits", limits.str());
    return o.str();
}

std::string api::files() {
    std::vector<std::string> names, tables, recordings, others;
    // A folder that cannot be opened gives three empty lists, not a refusal. Names with a leading
    // dot are passed over, which also drops the entries "." and "..".
    if (DIR *d = opendir(ws_.opt.folder.c_str())) {
        while (const dirent *e = readdir(d))
            if (e->d_name[0] != '.') names.push_back(e->d_name);
        closedir(d);
    }
    // readdir() promises no order; sorting makes the lists come out alike each time.
    std::sort(names.begin(), names.end());
    for (const std::string &n : names) {
        std::string why;
        const std::string path = inside(ws_.opt.folder, n, why);
        struct stat st;
        // An entry is left out quietly when inside() gives no path for it, when it has gone since
        // the folder was read, or when it is not a regular file. stat() follows a link, so a link
        // to a regular file is judged by its target.
        if (path.empty() || stat(path.c_str(), &st) || !S_ISREG(st.st_mode)) continue;
        // The extension, in either case, is tested before the size, so a .wav file of exactly
        // TABLE_SIZE bytes is listed as a recording and not as a table.
        const bool wav = n.size() > 4 && strcasecmp(n.c_str() + n.size() - 4, ".wav") == 0;
        json::object f;
        f.text("name", n);
        f.integer("bytes", static_cast<uint64_t>(st.st_size));
        (wav ? recordings : st.st_size == TABLE_SIZE ? tables : others).push_back(f.str());
    }
    json::object o;
    o.text("folder", ws_.opt.folder);
    o.raw("tables", json::array(tables));
    o.raw("recordings", json::array(recordings));
    o.raw("others", json::array(others));
    return o.str();
}

std::string api::table(const request &b) { return table_view(make_table(ws_, object_field(b, "table"))); }

// Plans a frequency and, when the request brings a table, predicts what that table would give. A
// frequency that cannot be played is a refusal that still carries the plan; a fault of the table
// or the prediction is not, and comes back as prediction_error beside a good plan.
std::string api::plan(const request &b) {
    const uint32_t clock_hz = clock_of(b, ws_.opt.clock_hz);
    dds::frequency f;
    std::string error;
    if (!dds::parse_frequency(text_field(b, "frequency"), f, error))
        refuse(400, "dds: " + error, "frequency");
    const dds::plan p = dds::make_plan(f, clock_hz, flag_field(b, "whole"));
    // As dds plan: the plan, and the reason it is refused, status 2 there and 400 here.
    if (!p.plays())
        throw refusal{400, "dds: " + p.why_not, "frequency", "\"plan\": " + plan_answer(p, nullptr)};
    if (!b.contains("table")) return plan_answer(p, nullptr);
    try {
        const made_table t = make_table(ws_, object_field(b, "table"));
        dds::truncation cut;
        // The prediction follows the player the plan chose: the fine one takes p.fine.f, the other
        // the whole increment. cut is handed to predict_fine() alone, so it is passed on below
        // only when use_fine is set.
        const dds::prediction pr =
            p.use_fine ? dds::predict_fine(t.waveform(), p.fine.f, clock_hz, cut)
                       : dds::predict(t.waveform(), static_cast<uint32_t>(p.increment), clock_hz);
        if (!pr.ok)
            return plan_answer(p, nullptr,
                               "\"prediction_error\": " + json::quoted("dds: " + t.name + ": " + pr.error));
        return plan_answer(p, &pr, "", p.use_fine ? &cut : nullptr);
    } catch (const refusal &r) {
        // A refused table ends here, so the page keeps its plan while the table's fields are still
        // wrong.
        return plan_answer(p, nullptr, "\"prediction_error\": " + json::quoted(r.message));
    }
}

std::string api::save(const request &b) {
    const std::string name = text_field(b, "name");
    std::string why;
    // An empty path means the name was turned down, with the reason in why. This comes before the
    // table is made, so a bad name costs no work.
    const std::string path = inside(ws_.opt.folder, name, why);
    if (path.empty()) refuse(403, "dds: " + (name.empty() ? std::string("save") : name) + ": " + why, "save");
    const made_table t = make_table(ws_, object_field(b, "table"));
    struct stat st;
    // lstat() and not stat(): a link whose target is gone still counts as a file of that name, and
    // is not replaced unless the request says so.
    if (lstat(path.c_str(), &st) == 0 && !flag_field(b, "replace"))
        refuse(409,
               "dds: " + name + ": there is a file of that name already: replace it, or give another name",
               "save");
    save_table(ws_, t, name);
    json::object o;
    o.text("saved", name);
    o.integer("bytes", t.codes.size());
    return o.str();
}

// The common end of play() and sweep(). The answer comes in with what the caller has to say and is
// added to here. A device's answer goes out while the player still runs; a simulated run's answer
// waits for the end and holds the measured recording. sweep also makes the spectrogram certain and
// the track a download.
std::string api::run(const dds::invocation &inv, const std::string &page, const std::string &output,
                     const std::string &what, const std::string &id, const std::string &record,
                     const std::string &name, int images, bool sweep, json::object answer) {
    // Written before the player starts, so the folder has its facts however the run ends.
    write_meta(inv.dir, name, images, sweep);
    auto player = players_.start(page, inv, output, what, id);
    answer.text("run", id);
    answer.text("what", what);
    answer.text("output", output);
    if (output != "simulated") {
        // finish() gives a negative number while the player still runs. For a device, any end
        // within this first moment is a failure, even with status 0, since live play is meant to
        // last until Stop.
        if (player->finish(LIVE_CHECK_S) >= 0) refuse(400, log_tail(inv.log), "output");
        answer.boolean("playing", true);
        return answer.str();
    }
    const int status = player->finish(RUN_LIMIT_S);
    if (status < 0) {
        player->stop();
        refuse(500, "dds: panel: the run did not end within " + dds::format_hz(RUN_LIMIT_S) +
                        " s and was stopped");
    }
    // Asked before the status is looked at: a run cut short on purpose would otherwise be reported
    // as a player's failure, with a 400 and the tail of its log.
    if (player->stopped()) refuse(409, "dds: panel: stopped by a new Play, or Stop");
    if (status != 0 && status != 255)  // 255: played, the DOS time refused
        refuse(400, log_tail(inv.log), sweep ? "sweep" : "");
    const measured m = measure_file(record, name + ".wav");
    // Saved now because run_file() hands out figures.json as it stands and does not make it.
    write_text(inv.dir + "/figures.json", analysis::json_report(m.sig, m.f));
    answer.boolean("playing", false);
    // Only 0 or 255 can arrive here; the other statuses were refused above.
    answer.integer("status", static_cast<uint64_t>(status));
    answer.text("messages", log_tail(inv.log));
    answer.raw("recording", recording_answer(m, images, sweep));
    answer.raw("downloads", downloads(id, sweep));
    return answer.str();
}

std::string api::play(const request &b, const std::string &page) {
    const std::string output = output_of(ws_, b);
    // A real port's clock is the one wired to it, stated when the panel started.
    const uint32_t clock_hz = output == "port" ? ws_.opt.clock_hz : clock_of(b, ws_.opt.clock_hz);
    // The frequency, length and images are checked, and the table made, before new_slot(). Only
    // the last KEPT_RUNS runs are kept, so a mistyped field should not use up a place.
    const dds::plan pl = planned(text_field(b, "frequency"), clock_hz, "frequency", flag_field(b, "whole"));
    const uint64_t edges = output == "simulated" ? run_edges(b, clock_hz, "1") : 0;
    const int images = images_of(b);
    const made_table t = make_table(ws_, object_field(b, "table"));
    std::string id;
    const std::string dir = ws_.new_slot("runs", id);
    const dds::playback p = playback_for(ws_, output, clock_hz, edges, dir);
    dds::invocation inv;
    const std::string player = player_of(pl);
    inv.program = need_program(ws_.opt, player);
    // The table is asked for with writing allowed, as TABPLAY needs. The fine player's increment
    // is already text in the plan; the whole one is a number and is turned into text here.
    inv.args = {table_file(t, dir, true), pl.use_fine ? pl.fine.increment : std::to_string(pl.increment)};
    inv.settings = dds::playback_settings(p);
    inv.dir = dir;
    inv.log = dir + "/log.txt";
    const std::string what = dds::announcement(pl, player) + ", " +
                             (output == "simulated" ? duration_text(edges, clock_hz) : "until Stop");
    json::object answer;
    answer.raw("plan", plan_answer(pl, nullptr));
    // The name joins the table and the increment: "tone.tab" at increment 440 is downloaded as
    // "tone.tab-440.wav".
    return run(inv, page, output, what, id, p.record,
               upload_name(t.name) + "-" + std::to_string(pl.increment), images, false, answer);
}

// Each mode checks its own fields and leaves the same things behind: the player's arguments after
// the table, and the announcement. A sweep also sets the fallback length, and keyed mode may add
// settings. The common part below then makes the table, the folder and the invocation.
std::string api::sweep(const request &b, const std::string &page) {
    const std::string output = output_of(ws_, b);
    const uint32_t clock_hz = output == "port" ? ws_.opt.clock_hz : clock_of(b, ws_.opt.clock_hz);
    const std::string mode = text_field(b, "mode", "sweep");
    if (mode != "sweep" && mode != "steps" && mode != "keyed")
        refuse(400, "mode \"" + mode + "\": sweep, steps or keyed", "mode");
    dds::invocation inv;
    std::string what, fallback_seconds = "1";
    bool once = false;
    std::vector<std::string> args;
    if (mode == "sweep") {
        const dds::plan from = sweep_end(text_field(b, "from"), clock_hz, "from");
        const dds::plan to = sweep_end(text_field(b, "to"), clock_hz, "to");
        const bool log = flag_field(b, "log");
        const std::string repeat = text_field(b, "repeat", "once");
        const char *how = repeat == "once"  ? "ONCE"
                          : repeat == "saw" ? "SAW"
                          : repeat == "tri" ? "TRI"
                                            : nullptr;
        if (!how) refuse(400, "dds: --repeat " + repeat + ": once, saw or tri", "repeat");
        const std::string over = text_field(b, "over");
        if (over.empty())
            refuse(400, "dds: give the sweep's length: --over S or --over-edges N, one of them", "over");
        uint64_t n = 0;
        std::string error;
        if (!dds::parse_seconds(over, clock_hz, n, error)) refuse(400, "dds: --over " + error, "over");
        // The count must fit 32 bits: 4294967295 edges pass, 4294967296 are refused.
        if (n > UINT32_MAX)
            refuse(400,
                   "dds: the sweep's length is " + std::to_string(n) +
                       " edges; the sweep player takes at most 4294967295",
                   "over");
        // A logarithmic sweep moves by ratios, and no ratio leads to or from 0. The loop goes by
        // address so that the refusal can tell which of the two fields is at fault.
        for (const dds::plan *end : {&from, &to})
            if (log && end->increment == 0)
                refuse(400,
                       "dds: " + end->asked.text + ": a logarithmic sweep starts and ends above increment 0",
                       end == &from ? "from" : "to");
        args = {log ? "LOG" : "LIN", std::to_string(from.increment), std::to_string(to.increment),
                std::to_string(n), how};
        what = dds::sweep_announcement(from, to, log, n, repeat);
        fallback_seconds = over;  // played once, the sweep is the run
        once = repeat == "once";
    } else if (mode == "steps") {
        const std::string repeat = text_field(b, "repeat", "once");
        if (repeat != "once" && repeat != "loop")
            refuse(400, "repeat \"" + repeat + "\": once or loop", "repeat");
        // The first STEPS is the mode, where the others have LIN, LOG or KEY. The second is the
        // name of the file written into the run's folder below, so the two must stay the same.
        args = {"STEPS", "STEPS", repeat == "once" ? "ONCE" : "LOOP"};
        what = "the steps, " + repeat + ", at a " + std::to_string(clock_hz) + " Hz clock";
    } else {
        const dds::plan low = sweep_end(text_field(b, "low"), clock_hz, "low");
        const dds::plan high = sweep_end(text_field(b, "high"), clock_hz, "high");
        auto end = [](const dds::plan &p) { return dds::increment_text(p); };
        args = {"KEY", std::to_string(low.increment), std::to_string(high.increment)};
        what = "keyed by ACK between " + end(low) + " (low) and " + end(high) + " (high), at a " +
               std::to_string(clock_hz) + " Hz clock";
        // The simulated PC's ACK line; a real port's pin is read.
        const std::string ack = text_field(b, "ack"), level = text_field(b, "ack_level");
        if (!ack.empty() && output != "port") inv.settings.emplace_back("DDS_ACK", ack);
        if (!level.empty() && output != "port") inv.settings.emplace_back("DDS_ACK_LEVEL", level);
    }
    const std::string length = text_field(b, "seconds");
    // The fallback is "1" second except for a sweep, where it is the sweep's own length. A device
    // has no edge count, and its seconds and edges are not checked.
    const uint64_t edges = output == "simulated" ? run_edges(b, clock_hz, fallback_seconds) : 0;
    const made_table t = make_table(ws_, object_field(b, "table"));
    std::string id;
    const std::string dir = ws_.new_slot("runs", id);
    // Written as given: nothing in this method parses the steps, so judging them is left to the
    // player.
    if (mode == "steps") write_text(dir + "/STEPS", text_field(b, "steps"));
    const dds::playback p = playback_for(ws_, output, clock_hz, edges, dir);
    inv.program = need_program(ws_.opt, "TABSWP1");
    // The table is asked for reading only, unlike in play(), so a write-protected table can be
    // swept.
    inv.args = {table_file(t, dir, false)};
    inv.args.insert(inv.args.end(), args.begin(), args.end());
    const auto settings = dds::playback_settings(p);
    // Put in front of what keyed mode may have added already; assigning here instead would lose
    // the ACK settings.
    inv.settings.insert(inv.settings.begin(), settings.begin(), settings.end());
    inv.dir = dir;
    inv.log = dir + "/log.txt";
    // A sweep played once with no length of its own runs for exactly the length its announcement
    // was given, so the duration is not added a second time.
    if (output != "simulated")
        what += ", until Stop";
    else if (!(once && length.empty() && text_field(b, "edges").empty()))
        what += ", " + duration_text(edges, clock_hz);
    // Images are 0 and sweep is true, so the recording is shown with its spectrogram in all three
    // modes.
    return run(inv, page, output, what, id, p.record, upload_name(t.name) + "-" + mode, 0, true,
               json::object());
}

// A simulated run that is stopped this way ends in run() with a 409, in answer to the request that
// started it.
std::string api::stop(const std::string &page) {
    json::object o;
    o.boolean("stopped", players_.stop(page));
    return o.str();
}

std::string api::status(const std::string &page) { return players_.status(page); }

std::string api::upload(const std::string &bytes, const std::string &given) {
    std::string id;
    const std::string dir = ws_.new_slot("uploads", id);
    const std::string name = upload_name(given);
    write_text(dir + "/" + name, bytes);
    // A WAV file begins with RIFF, four bytes of size, then WAVE, hence the offsets 0 and 8 and
    // the least length of 12. The content decides here, where files() goes by the extension.
    const bool wav =
        bytes.size() >= 12 && bytes.compare(0, 4, "RIFF") == 0 && bytes.compare(8, 4, "WAVE") == 0;
    json::object o;
    o.text("upload", id);
    o.text("name", name);
    o.integer("bytes", bytes.size());
    // The WAV test comes first, so a recording that happens to be TABLE_SIZE bytes long is not
    // taken for a table. Whatever is neither is called text, without a look at its content.
    o.text("kind", wav ? "wav" : bytes.size() == TABLE_SIZE ? "table" : "text");
    return o.str();
}

std::string api::measure(const request &b) {
    const std::string file = text_field(b, "file"), upload = text_field(b, "upload");
    // Equal when both are empty or both are given; exactly one must be named.
    if (file.empty() == upload.empty())
        refuse(400, "measure: name a file in the folder or an upload", "file");
    const int images = images_of(b);
    const std::string path = file.empty() ? upload_file(ws_, upload, "file") : folder_file(ws_, file, "file");
    const std::string name = file.empty() ? path.substr(path.rfind('/') + 1) : file;
    const measured m = measure_file(path, name);
    std::string text;
    // A table is answered with its view alone. It takes no run folder and offers no downloads.
    if (m.sig.kind == analysis::source::table) {
        made_table t;
        t.name = name;
        t.codes.assign(m.sig.samples.begin(), m.sig.samples.end());
        t.notes = m.sig.notes;
        text = table_view(t);
        // Inserted before the closing brace, so table_view() must end its text with the brace and
        // no newline.
        text.insert(text.size() - 1, ", \"kind\": \"table\"");
        return text;
    }
    // A recording measured is kept as a run of its own, for its picture and figures to download
    // as a Play's are.
    std::string id;
    const std::string dir = ws_.new_slot("runs", id);
    std::error_code ec;
    // The form with ec reports a failure by returning false, so it becomes a refusal with the
    // file's name and not an exception of the library's.
    if (!std::filesystem::copy_file(path, dir + "/recording.wav", ec))
        refuse(500, "dds: panel: " + name + ": " + ec.message());
    std::string stem = upload_name(name);
    // The extension goes because run_file() adds its own: "Tone.WAV" is kept as "Tone" and its
    // picture is offered as "Tone.png".
    if (stem.size() > 4 && strcasecmp(stem.c_str() + stem.size() - 4, ".wav") == 0)
        stem.resize(stem.size() - 4);
    // With spectrogram false, run_file() decides from the recording itself whether its frequency
    // changes.
    write_meta(dir, stem, images, false);
    write_text(dir + "/figures.json", analysis::json_report(m.sig, m.f));
    json::object o;
    o.text("kind", "recording");
    o.text("run", id);
    o.raw("downloads", downloads(id, false));
    text = recording_answer(m, images, false);
    const std::string more = o.str();  // {...}: its members go into the recording's object
    text.insert(text.size() - 1, ", " + more.substr(1, more.size() - 2));
    return text;
}

// Returns the path of the file to send, with its download name and type in the two references. The
// recording and the figures are there already; the track and the picture are made from the
// recording when asked for.
std::string api::run_file(const std::string &id, const std::string &what, std::string &download,
                          std::string &type) {
    const std::string dir = ws_.slot("runs", id);
    if (dir.empty())
        refuse(404, "run " + id + ": no such run (the last " + std::to_string(KEPT_RUNS) + " are kept)");
    request meta;
    try {
        meta = request::parse(read_whole(dir + "/meta.json"));
    } catch (const request::exception &) {
        // A meta.json that does not parse is answered as a run that does not exist.
        refuse(404, "run " + id + ": no such run");
    }
    const std::string name = meta.value("name", "run");
    const std::string recording = dir + "/recording.wav";
    struct stat st;
    // A live run has its folder and meta.json but no recording, so it is stopped here whichever
    // file was asked for.
    if (stat(recording.c_str(), &st)) refuse(404, "run " + id + ": no recording (it played live)");
    if (what == "recording.wav") {
        download = name + ".wav";
        type = "audio/wav";
        return recording;
    }
    if (what == "figures.json") {
        download = name + ".json";
        type = "application/json";
        return dir + "/figures.json";
    }
    // Unknown names are turned away before the recording is measured. Past this line what is one
    // of two names, so the code after the track's branch can take it to be the picture.
    if (what != "track.json" && what != "picture.png") refuse(404, "run " + id + ": no file " + what);
    const measured m = measure_file(recording, name + ".wav");
    if (what == "track.json") {
        download = name + "-track.json";
        type = "application/json";
        const std::string path = dir + "/track.json";
        // Made afresh on each request, where the picture below is kept once drawn.
        write_text(path, analysis::json_track(m.sig, analysis::analyse(m.sig)));
        return path;
    }
    download = name + ".png";
    type = "image/png";
    const std::string path = dir + "/picture.png";
    // A picture drawn for an earlier request is sent again. The recording and meta.json it depends
    // on are not rewritten by this method.
    if (stat(path.c_str(), &st) == 0) return path;
    const analysis::time_frequency tf =
        analysis::analyse(m.sig, analysis::SPECTROGRAM_WIDTH * 3 / 4, analysis::SPECTROGRAM_HEIGHT / 2);
    // The same rule as in recording_answer(): a spectrogram when the run asked for one or the
    // frequency changes, else the plain drawing with the run's number of images.
    const analysis::picture p =
        meta.value("spectrogram", false) || analysis::frequency_changes(m.f, tf)
            ? analysis::draw_spectrogram(m.sig, tf, analysis::SPECTROGRAM_WIDTH, analysis::SPECTROGRAM_HEIGHT)
            : analysis::draw_recording(m.sig, m.f, meta.value("images", 0), analysis::RECORDING_WIDTH,
                                       analysis::RECORDING_HEIGHT);
    std::string error;
    if (!analysis::render(p, path, error)) refuse(500, "tabscope: " + error);
    return path;
}

}  // namespace panel
