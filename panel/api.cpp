#include "panel/api.h"

#include <dirent.h>
#include <errno.h>
#include <signal.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "analysis/input.h"
#include "analysis/measure.h"
#include "analysis/plot.h"
#include "analysis/report.h"
#include "analysis/spectrogram.h"
#include "common/output_file.h"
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

std::string read_all(const std::string &path) {
    std::ifstream f(path, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

void write_text(const std::string &path, const std::string &text) {
    std::string why;
    if (!output::write_whole(path, text, why)) refuse(500, "dds: " + path + ": " + why);
}

uint32_t clock_of(const json &b, uint32_t fallback) {
    const std::string text = text_field(b, "clock", std::to_string(fallback));
    uint32_t hz;
    std::string error;
    if (!dds::parse_clock(text, hz, error)) refuse(400, "dds: --clock " + error, "clock");
    return hz;
}

dds::plan planned(const std::string &text, uint32_t clock_hz, const char *field) {
    dds::frequency f;
    std::string error;
    if (!dds::parse_frequency(text, f, error)) refuse(400, "dds: " + error, field);
    dds::plan p = dds::make_plan(f, clock_hz);
    if (!p.playable) refuse(400, "dds: " + p.why_not, field);
    return p;
}

// The run's length in clock edges: "seconds" or "edges", as dds play's --seconds and --edges.
uint64_t run_edges(const json &b, uint32_t clock_hz, const std::string &fallback_seconds) {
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
    if (n > MAX_RUN_EDGES)
        refuse(400,
               "dds: panel: a run records at most " + std::to_string(MAX_RUN_EDGES) + " clock edges (" +
                   dds::format_hz(double(MAX_RUN_EDGES) / clock_hz) + " s at " + std::to_string(clock_hz) +
                   " Hz); this one is " + std::to_string(n),
               seconds.empty() && !edges.empty() ? "edges" : "seconds");
    return n;
}

std::string output_of(workspace &ws, const json &b) {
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
    refuse(400, "output \"" + output + "\": simulated, audio or port", "output");
}

// The table as a file the player can open: the one it was read from, or the codes written
// into the run's folder. TABPLAY opens its table for reading and writing (dds checks it).
std::string table_file(const made_table &t, const std::string &run_dir, bool write) {
    if (!t.made && !t.path.empty()) {
        if (access(t.path.c_str(), write ? R_OK | W_OK : R_OK) == 0) return t.path;
        const int e = errno;
        refuse(400,
               "dds: " + t.name + ": " + strerror(e) +
                   (write && (e == EACCES || e == EROFS)
                        ? " (the player opens its table for reading and writing)"
                        : ""),
               "table");
    }
    const std::string path = run_dir + "/" + upload_name(t.name);
    std::string why;
    if (!output::write_whole(path, t.codes.data(), t.codes.size(), why))
        refuse(500, "dds: " + path + ": " + why);
    return path;
}

std::string duration_text(uint64_t edges, uint32_t clock_hz) {
    return "for " + std::to_string(edges) + " edges (" + dds::format_hz(double(edges) / clock_hz) + " s)";
}

json plan_answer(const dds::plan &p, const dds::prediction *pr) {
    json j = json::parse(dds::plan_json(p, pr));
    if (p.playable) j["announcement"] = dds::announcement(p);
    return j;
}

std::string need_program(const std::string &name) {
    const std::string path = dds::project_program(name);
    if (path.empty()) refuse(500, "dds: " + name + ": not found beside dds in " + dds::own_folder());
    return path;
}

struct measured {
    analysis::waveform sig;
    analysis::figures f;
};

measured measure_file(const std::string &path, const std::string &name) {
    analysis::read_result r = analysis::read_input(path, analysis::MEASURED_SPAN);
    auto shown = [&](std::string text) {
        for (size_t at; (at = text.find(path)) != std::string::npos;) text.replace(at, path.size(), name);
        return text;
    };
    if (!r.ok) refuse(400, "tabscope: " + shown(r.error), "file");
    r.sig.name = name;
    measured m{std::move(r.sig), {}};
    m.f = analysis::measure(m.sig);
    if (!m.f.ok) refuse(400, "tabscope: " + name + ": " + m.f.error, "file");
    return m;
}

// What a recording shows: its figures and pictures' data, and its spectrogram when its
// frequency changes (or always, for a sweep), as tabscope show decides.
json recording_answer(const measured &m, int images, bool spectrogram) {
    json j = recording_view(m.sig, m.f, images);
    j["name"] = m.sig.name;
    j["notes"] = m.sig.notes;
    const analysis::time_frequency tf = analysis::analyse(m.sig, SPECTROGRAM_COLUMNS, SPECTROGRAM_ROWS);
    if (spectrogram || analysis::frequency_changes(m.f, tf)) j["spectrogram"] = spectrogram_view(m.sig, tf);
    return j;
}

int images_of(const json &b) {
    const std::string text = text_field(b, "images", "0");
    int n = 0;
    for (char c : text) {
        if (c < '0' || c > '9' || n > analysis::MAX_IMAGES) n = -1;
        if (n < 0) break;
        n = n * 10 + (c - '0');
    }
    if (text.empty() || n < 0 || n > analysis::MAX_IMAGES)
        refuse(400,
               "tabscope: --images " + text + ": a whole number from 1 to " +
                   std::to_string(analysis::MAX_IMAGES),
               "images");
    return n;
}

// A run's facts kept beside its files, for its downloads.
void write_meta(const std::string &dir, const std::string &name, int images, bool spectrogram) {
    write_text(dir + "/meta.json",
               json{{"name", name}, {"images", images}, {"spectrogram", spectrogram}}.dump());
}

}  // namespace

std::string upload_name(const std::string &given) {
    std::string name =
        given.substr(given.find_last_of("/\\") == std::string::npos ? 0 : given.find_last_of("/\\") + 1);
    for (char &c : name)
        if (!isalnum(static_cast<unsigned char>(c)) && !strchr("._-+", c)) c = '_';
    if (!name.empty() && name[0] == '.') name[0] = '_';
    if (name.size() > 100) name = name.substr(name.size() - 100);
    return name.empty() ? "upload" : name;
}

json api::info(const std::string &version) {
    return {{"version", version},
            {"folder", ws_.opt.folder},
            {"clock_hz", ws_.opt.clock_hz},
            {"audio", ws_.opt.audio.empty() ? json(nullptr) : json(ws_.opt.audio)},
            {"port", ws_.opt.port_device.empty() ? json(nullptr) : json(ws_.opt.port_device)},
            {"generators", GENERATOR_TABLES},
            {"limits",
             {{"body_bytes", BODY_LIMIT}, {"upload_bytes", UPLOAD_LIMIT}, {"run_edges", MAX_RUN_EDGES}}}};
}

json api::files() {
    json tables = json::array(), recordings = json::array(), others = json::array();
    std::vector<std::string> names;
    if (DIR *d = opendir(ws_.opt.folder.c_str())) {
        while (const dirent *e = readdir(d))
            if (e->d_name[0] != '.') names.push_back(e->d_name);
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    for (const std::string &n : names) {
        std::string why;
        const std::string path = inside(ws_.opt.folder, n, why);
        struct stat st;
        if (path.empty() || stat(path.c_str(), &st) || !S_ISREG(st.st_mode)) continue;
        const bool wav = n.size() > 4 && strcasecmp(n.c_str() + n.size() - 4, ".wav") == 0;
        (wav                   ? recordings
         : st.st_size == 32768 ? tables
                               : others)
            .push_back({{"name", n}, {"bytes", st.st_size}});
    }
    return {{"folder", ws_.opt.folder}, {"tables", tables}, {"recordings", recordings}, {"others", others}};
}

json api::table(const json &b) { return table_view(make_table(ws_, object_field(b, "table"))); }

json api::plan(const json &b) {
    const uint32_t clock_hz = clock_of(b, ws_.opt.clock_hz);
    dds::frequency f;
    std::string error;
    if (!dds::parse_frequency(text_field(b, "frequency"), f, error))
        refuse(400, "dds: " + error, "frequency");
    const dds::plan p = dds::make_plan(f, clock_hz);
    if (!b.contains("table") || !p.playable) return plan_answer(p, nullptr);
    json j;
    try {
        const made_table t = make_table(ws_, object_field(b, "table"));
        const dds::prediction pr = dds::predict(t.waveform(), static_cast<uint32_t>(p.increment), clock_hz);
        j = plan_answer(p, &pr);
        if (!pr.ok) j["prediction_error"] = "dds: " + pr.error;
    } catch (const refusal &r) {
        j = plan_answer(p, nullptr);
        j["prediction_error"] = r.message;
    }
    return j;
}

json api::save(const json &b) {
    const std::string name = text_field(b, "name");
    std::string why;
    const std::string path = inside(ws_.opt.folder, name, why);
    if (path.empty()) refuse(403, "dds: " + (name.empty() ? std::string("save") : name) + ": " + why, "save");
    const made_table t = make_table(ws_, object_field(b, "table"));
    struct stat st;
    if (lstat(path.c_str(), &st) == 0 && !flag_field(b, "replace"))
        refuse(409,
               "dds: " + name + ": there is a file of that name already: replace it, or give another name",
               "save");
    save_table(ws_, t, name);
    return {{"saved", name}, {"bytes", t.codes.size()}};
}

json api::play(const json &b, const std::string &page) {
    const std::string output = output_of(ws_, b);
    // A real port's clock is the one wired to it, stated when the panel started.
    const uint32_t clock_hz = output == "port" ? ws_.opt.clock_hz : clock_of(b, ws_.opt.clock_hz);
    const dds::plan pl = planned(text_field(b, "frequency"), clock_hz, "frequency");
    const uint64_t edges = output == "simulated" ? run_edges(b, clock_hz, "1") : 0;
    const int images = images_of(b);
    const made_table t = make_table(ws_, object_field(b, "table"));
    std::string id;
    const std::string dir = ws_.new_slot("runs", id);
    dds::playback p;
    p.clock_hz = clock_hz;
    if (output == "simulated") {
        p.edges = edges;
        p.record = dir + "/recording.wav";
        p.report = dir + "/report.txt";
    } else if (output == "audio") {
        p.audio = ws_.opt.audio;
    } else {
        p.port = ws_.opt.port_device;
    }
    dds::invocation inv;
    inv.program = need_program("TABPLAY1");
    inv.args = {table_file(t, dir, true), std::to_string(pl.increment)};
    inv.settings = dds::playback_settings(p);
    inv.dir = dir;
    inv.log = dir + "/log.txt";
    const std::string what = dds::announcement(pl) + ", " +
                             (output == "simulated" ? duration_text(edges, clock_hz) : "until Stop");
    const std::string name = upload_name(t.name) + "-" + std::to_string(pl.increment);
    write_meta(dir, name, images, false);
    auto player = players_.start(page, inv, output, what, id);
    json j = {{"run", id}, {"what", what}, {"output", output}, {"plan", plan_answer(pl, nullptr)}};
    if (output != "simulated") {
        const int status = player->finish(LIVE_CHECK_S);
        if (status >= 0) refuse(400, log_tail(inv.log), "output");
        j["playing"] = true;
        return j;
    }
    const int status = player->finish(RUN_LIMIT_S);
    if (status < 0) {
        player->stop();
        refuse(500, "dds: panel: the run did not end within " + dds::format_hz(RUN_LIMIT_S) +
                        " s and was stopped");
    }
    if (status != 0 && status != 255)  // 255: played, the DOS time refused
        refuse(status == 128 + SIGTERM ? 409 : 400,
               status == 128 + SIGTERM ? "dds: panel: stopped by a new Play or Stop" : log_tail(inv.log));
    const measured m = measure_file(p.record, name + ".wav");
    write_text(dir + "/figures.json", analysis::json_report(m.sig, m.f));
    j["playing"] = false;
    j["status"] = status;
    j["messages"] = log_tail(inv.log);
    j["recording"] = recording_answer(m, images, false);
    j["downloads"] = {{"wav", "/api/runs/" + id + "/recording.wav"},
                      {"figures", "/api/runs/" + id + "/figures.json"},
                      {"picture", "/api/runs/" + id + "/picture.png"}};
    return j;
}

json api::sweep(const json &b, const std::string &page) {
    const std::string output = output_of(ws_, b);
    const uint32_t clock_hz = output == "port" ? ws_.opt.clock_hz : clock_of(b, ws_.opt.clock_hz);
    const std::string mode = text_field(b, "mode", "sweep");
    if (mode != "sweep" && mode != "steps" && mode != "keyed")
        refuse(400, "mode \"" + mode + "\": sweep, steps or keyed", "mode");
    const made_table t = make_table(ws_, object_field(b, "table"));
    std::string id;
    const std::string dir = ws_.new_slot("runs", id);
    dds::invocation inv;
    inv.program = need_program("TABSWP1");
    inv.dir = dir;
    inv.log = dir + "/log.txt";
    const std::string table = table_file(t, dir, false);
    std::string what, fallback_seconds = "1";
    dds::playback p;
    p.clock_hz = clock_hz;
    if (mode == "sweep") {
        const dds::plan from = planned(text_field(b, "from"), clock_hz, "from");
        const dds::plan to = planned(text_field(b, "to"), clock_hz, "to");
        const bool log = flag_field(b, "log");
        const std::string repeat = text_field(b, "repeat", "once");
        const char *how = repeat == "once"  ? "ONCE"
                          : repeat == "saw" ? "SAW"
                          : repeat == "tri" ? "TRI"
                                            : nullptr;
        if (!how) refuse(400, "dds: --repeat " + repeat + ": once, saw or tri", "repeat");
        uint64_t n = 0;
        std::string error;
        const std::string over = text_field(b, "over");
        if (over.empty())
            refuse(400, "dds: give the sweep's length: --over S or --over-edges N, one of them", "over");
        if (!dds::parse_seconds(over, clock_hz, n, error)) refuse(400, "dds: --over " + error, "over");
        if (n > UINT32_MAX)
            refuse(400,
                   "dds: the sweep's length is " + std::to_string(n) +
                       " edges; the sweep player takes at most 4294967295",
                   "over");
        for (const dds::plan *end : {&from, &to})
            if (log && end->increment == 0)
                refuse(400,
                       "dds: " + end->asked.text + ": a logarithmic sweep starts and ends above increment 0",
                       end == &from ? "from" : "to");
        inv.args = {table,
                    log ? "LOG" : "LIN",
                    std::to_string(from.increment),
                    std::to_string(to.increment),
                    std::to_string(n),
                    how};
        what = dds::sweep_announcement(from, to, log, n, repeat);
        fallback_seconds = over;  // played once, the sweep is the run
    } else if (mode == "steps") {
        const std::string steps = text_field(b, "steps");
        const std::string repeat = text_field(b, "repeat", "once");
        if (repeat != "once" && repeat != "loop")
            refuse(400, "repeat \"" + repeat + "\": once or loop", "repeat");
        write_text(dir + "/STEPS", steps);
        inv.args = {table, "STEPS", "STEPS", repeat == "once" ? "ONCE" : "LOOP"};
        what = "the steps, " + repeat + ", at a " + std::to_string(clock_hz) + " Hz clock";
    } else {
        const dds::plan low = planned(text_field(b, "low"), clock_hz, "low");
        const dds::plan high = planned(text_field(b, "high"), clock_hz, "high");
        inv.args = {table, "KEY", std::to_string(low.increment), std::to_string(high.increment)};
        what = "keyed by ACK: low " +
               dds::announcement(low).substr(0, dds::announcement(low).find(", at a ")) + ", high " +
               dds::announcement(high).substr(0, dds::announcement(high).find(", at a ")) + ", at a " +
               std::to_string(clock_hz) + " Hz clock";
        const std::string ack = text_field(b, "ack"), level = text_field(b, "ack_level");
        if (!ack.empty() && output != "port") inv.settings.emplace_back("DDS_ACK", ack);
        if (!level.empty() && output != "port") inv.settings.emplace_back("DDS_ACK_LEVEL", level);
    }
    uint64_t edges = 0;
    if (output == "simulated") {
        edges = run_edges(b, clock_hz, fallback_seconds);
        p.edges = edges;
        p.record = dir + "/recording.wav";
        p.report = dir + "/report.txt";
    } else if (output == "audio") {
        p.audio = ws_.opt.audio;
    } else {
        p.port = ws_.opt.port_device;
    }
    const auto settings = dds::playback_settings(p);
    inv.settings.insert(inv.settings.begin(), settings.begin(), settings.end());
    what += ", " + (output == "simulated" ? duration_text(edges, clock_hz) : std::string("until Stop"));
    const std::string name = upload_name(t.name) + "-" + mode;
    write_meta(dir, name, 0, true);
    auto player = players_.start(page, inv, output, what, id);
    json j = {{"run", id}, {"what", what}, {"output", output}};
    if (output != "simulated") {
        const int status = player->finish(LIVE_CHECK_S);
        if (status >= 0) refuse(400, log_tail(inv.log), "output");
        j["playing"] = true;
        return j;
    }
    const int status = player->finish(RUN_LIMIT_S);
    if (status < 0) {
        player->stop();
        refuse(500, "dds: panel: the run did not end within " + dds::format_hz(RUN_LIMIT_S) +
                        " s and was stopped");
    }
    if (status != 0 && status != 255)
        refuse(status == 128 + SIGTERM ? 409 : 400,
               status == 128 + SIGTERM ? "dds: panel: stopped by a new Play or Stop" : log_tail(inv.log),
               mode == "steps"   ? "steps"
               : mode == "keyed" ? "ack"
                                 : "");
    const measured m = measure_file(p.record, name + ".wav");
    write_text(dir + "/figures.json", analysis::json_report(m.sig, m.f));
    j["playing"] = false;
    j["status"] = status;
    j["messages"] = log_tail(inv.log);
    j["recording"] = recording_answer(m, 0, true);
    j["downloads"] = {{"wav", "/api/runs/" + id + "/recording.wav"},
                      {"figures", "/api/runs/" + id + "/figures.json"},
                      {"track", "/api/runs/" + id + "/track.json"},
                      {"picture", "/api/runs/" + id + "/picture.png"}};
    return j;
}

json api::stop(const std::string &page) { return {{"stopped", players_.stop(page)}}; }

json api::status(const std::string &page) { return players_.status(page); }

json api::upload(const std::string &bytes, const std::string &given) {
    std::string id;
    const std::string dir = ws_.new_slot("uploads", id);
    const std::string name = upload_name(given);
    write_text(dir + "/" + name, bytes);
    const bool wav =
        bytes.size() >= 12 && bytes.compare(0, 4, "RIFF") == 0 && bytes.compare(8, 4, "WAVE") == 0;
    return {{"upload", id},
            {"name", name},
            {"bytes", bytes.size()},
            {"kind", wav                     ? "wav"
                     : bytes.size() == 32768 ? "table"
                                             : "text"}};
}

json api::measure(const json &b) {
    const std::string file = text_field(b, "file"), upload = text_field(b, "upload");
    if (file.empty() == upload.empty())
        refuse(400, "measure: name a file in the folder or an upload", "file");
    const int images = images_of(b);
    const std::string path = file.empty() ? upload_file(ws_, upload, "file") : folder_file(ws_, file, "file");
    const std::string name = file.empty() ? path.substr(path.rfind('/') + 1) : file;
    const measured m = measure_file(path, name);
    if (m.sig.kind == analysis::source::table) {
        made_table t;
        t.name = name;
        t.codes.assign(m.sig.samples.begin(), m.sig.samples.end());
        t.notes = m.sig.notes;
        json j = table_view(t);
        j["kind"] = "table";
        return j;
    }
    json j = recording_answer(m, images, false);
    j["kind"] = "recording";
    return j;
}

std::string api::run_file(const std::string &id, const std::string &what, std::string &download,
                          std::string &type) {
    const std::string dir = ws_.slot("runs", id);
    if (dir.empty())
        refuse(404, "run " + id + ": no such run (the last " + std::to_string(KEPT_RUNS) + " are kept)");
    json meta;
    try {
        meta = json::parse(read_all(dir + "/meta.json"));
    } catch (const json::exception &) {
        refuse(404, "run " + id + ": no such run");
    }
    const std::string name = meta.value("name", "run");
    const std::string recording = dir + "/recording.wav";
    struct stat st;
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
    const measured m = measure_file(recording, name + ".wav");
    if (what == "track.json") {
        download = name + "-track.json";
        type = "application/json";
        const std::string path = dir + "/track.json";
        write_text(path, analysis::json_track(m.sig, analysis::analyse(m.sig)));
        return path;
    }
    if (what == "picture.png") {
        download = name + ".png";
        type = "image/png";
        const std::string path = dir + "/picture.png";
        if (stat(path.c_str(), &st) == 0) return path;
        const analysis::time_frequency tf =
            analysis::analyse(m.sig, analysis::SPECTROGRAM_WIDTH * 3 / 4, analysis::SPECTROGRAM_HEIGHT / 2);
        const analysis::picture p =
            meta.value("spectrogram", false) || analysis::frequency_changes(m.f, tf)
                ? analysis::draw_spectrogram(m.sig, tf, analysis::SPECTROGRAM_WIDTH,
                                             analysis::SPECTROGRAM_HEIGHT)
                : analysis::draw_recording(m.sig, m.f, meta.value("images", 0), analysis::RECORDING_WIDTH,
                                           analysis::RECORDING_HEIGHT);
        std::string error;
        if (!analysis::render(p, path, error)) refuse(500, "tabscope: " + error);
        return path;
    }
    refuse(404, "run " + id + ": no file " + what);
}

}  // namespace panel
