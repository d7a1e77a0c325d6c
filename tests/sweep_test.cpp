// TABSWEEP on both targets: one table of runs, each on the host builds and on the DOS
// builds under dosrun, the recordings checked sample for sample against a model of
// the schedule written here from its definition (edge by edge, not step by step as
// the program builds it); then the schedule builder and the steps reader on their own.
#include <gtest/gtest.h>
#include <math.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

#include "player/schedule.h"
#include "tests/playback_cases.h"
#include "tests/process.h"

namespace {

using player_cases::dos_text;
using player_cases::noise_bytes;

// What a run plays, as a rule for the increment after each sample.
struct model {
    enum kind { none, sweep, steps, keyed } what = none;
    // sweep
    uint16_t a = 0, b = 0;
    uint32_t n = 0;
    bool log = false;
    enum { once, saw, tri } repeat = once;
    // steps: once, or looped (repeat == saw)
    std::vector<std::pair<uint16_t, uint32_t>> list;
    // keyed: low while ACK reads 0, high while it reads 1
    bool level = true;
    std::vector<uint64_t> changes;
    uint64_t every = 0;
};

model sweep_model(uint16_t a, uint16_t b, uint32_t n, bool log, decltype(model::repeat) r = model::once) {
    model m;
    m.what = model::sweep, m.a = a, m.b = b, m.n = n, m.log = log, m.repeat = r;
    return m;
}

model steps_model(std::vector<std::pair<uint16_t, uint32_t>> list, bool loop) {
    model m;
    m.what = model::steps, m.list = std::move(list), m.repeat = loop ? model::saw : model::once;
    return m;
}

model keyed_model(uint16_t low, uint16_t high, bool level, std::vector<uint64_t> changes,
                  uint64_t every = 0) {
    model m;
    m.what = model::keyed, m.a = low, m.b = high, m.level = level, m.changes = std::move(changes),
    m.every = every;
    return m;
}

// One leg of a sweep, edge by edge: edge e plays the increment whose share of the total
// weight W holds e W / n, weights 1 or floor(2^24 / increment).
std::vector<uint16_t> leg(const model &m) {
    std::vector<uint16_t> incs;
    for (int i = m.a;; i += m.b >= m.a ? 1 : -1) {
        incs.push_back(static_cast<uint16_t>(i));
        if (i == m.b) break;
    }
    std::vector<unsigned __int128> ends;  // S(k), the weights up to and with increment k
    unsigned __int128 total = 0;
    for (uint16_t i : incs) ends.push_back(total += m.log ? (1u << 24) / i : 1);
    std::vector<uint16_t> out;
    size_t k = 0;
    for (uint32_t e = 0; e < m.n; e++) {
        while (ends[k] * m.n <= static_cast<unsigned __int128>(e) * total) k++;
        out.push_back(incs[k]);
    }
    return out;
}

// The increments of the first `count` samples' steps.
std::vector<uint16_t> increments(const model &m, size_t count) {
    std::vector<uint16_t> out;
    if (m.what == model::keyed) {
        // The step after sample k is chosen by the read that saw edge k + 1.
        for (uint64_t edge = 1; out.size() < count; edge++) {
            uint64_t passed = m.every ? edge / m.every : 0;
            for (uint64_t c : m.changes) passed += c <= edge;
            out.push_back((m.level ^ (passed & 1)) ? m.b : m.a);
        }
        return out;
    }
    std::vector<uint16_t> period;
    uint16_t last = 0;
    if (m.what == model::sweep) {
        period = leg(m);
        if (m.repeat == model::tri) period.insert(period.end(), period.rbegin(), period.rend());
        last = m.b;
    } else {
        for (const auto &[inc, edges] : m.list) period.insert(period.end(), edges, inc);
        last = m.list.back().first;
    }
    while (out.size() < count) {
        const size_t take = std::min(period.size(), count - out.size());
        out.insert(out.end(), period.begin(), period.begin() + take);
        if (m.repeat == model::once) out.resize(count, last);
    }
    return out;
}

// Sample k of a recording is the table at the phase the increments reach after k edges.
void expect_played(const std::string &wav, const std::string &table, const model &m, size_t samples) {
    ASSERT_EQ(wav.size(), 44 + samples) << "recording length";
    const std::vector<uint16_t> inc = increments(m, samples);
    uint16_t phase = 0;
    long wrong = 0;
    for (size_t k = 0; k < samples; k++) {
        if (wav[44 + k] != table[phase] && wrong++ < 5)
            ADD_FAILURE() << "sample " << k << " is " << int(uint8_t(wav[44 + k])) << ", not offset " << phase
                          << "'s " << int(uint8_t(table[phase]));
        phase = (phase + inc[k]) & 0x7FFF;
    }
    EXPECT_EQ(wrong, 0);
}

struct build {
    std::string name, port;
    std::vector<std::string> command;  // a launcher prefix (dosrun) and the program
    bool dos;
};

build host_build(int lpt) {
    const std::string name = "TABSWP" + std::to_string(lpt);
    return {name, "LPT" + std::to_string(lpt), {host_program(name)}, false};
}

build dos_build(int lpt) {
    const std::string name = "TABSWP" + std::to_string(lpt);
    return {name, "LPT" + std::to_string(lpt), {HOST_BIN "/dosrun", DOS_BIN "/" + name + ".COM"}, true};
}

constexpr const char *USAGE =
    "\nDIRECT DIGITAL SYNTHESIS sweeps, steps and keying\n"
    "Configured to use printer port {L}\n"
    "Usage is:- {P} <table> LIN|LOG <from> <to> <edges> [ONCE|SAW|TRI]\n"
    "           {P} <table> STEPS <file> [ONCE|LOOP]\n"
    "           {P} <table> KEY <ack-low> <ack-high>\n"
    "      eg.  {P} SINE LOG 20 16000 327680 SAW\n";
constexpr const char *FOLDER = "(a folder)";
constexpr const char *RUNNING = player_cases::RUNNING;
constexpr const char *NO_TABLE = "\nCan't open table file . . .\n";
constexpr const char *NO_STEPS = "\nCan't open steps file . . .\n";
constexpr const char *FREQUENCY = "\nFrequency must be a whole number 0..16768\n";
constexpr const char *LOG_FREQUENCY = "\nFrequency must be 1..16768 for a LOG sweep\n";
constexpr const char *EDGES = "\nEdges must be a whole number 1..4294967295\n";

std::string steps_error(int line, const char *what) {
    return "\nSteps file line " + std::to_string(line) + ": " + what + "\n";
}

struct sweep_case {
    const char *name;
    std::vector<std::string> args;  // after the program; the table is WAVE, a steps file STEPS.TXT
    std::string steps;              // STEPS.TXT's text; "" for none, FOLDER for a folder
    std::vector<std::string> env;   // the simulated PC's settings
    int status;
    std::string out;  // {P}: the program's name, {L}: its port
    model plays;      // none: nothing is played
    size_t samples = 0;
    std::vector<std::string> report = {};  // lines the report holds
    bool read_only = false;                // the table file is mode 0444
};

void PrintTo(const sweep_case &c, std::ostream *os) { *os << c.name; }

std::vector<std::string> after(size_t edges, std::vector<std::string> more = {}) {
    more.push_back("DDS_KEY=ctrl");
    more.push_back("DDS_KEY_AFTER=" + std::to_string(edges));
    return more;
}

const std::vector<std::string> CLEAN = {"edges_lost=0", "first_write_edge=1", "mask_on_exit=0xb8",
                                        "mask_writes=0xb9 0xb8", "mask_writes_with_interrupts_enabled=0"};

// Exactly the 16384 records the schedule holds: one edge each, up 1..8192 and down again.
std::string full_steps() {
    std::string s;
    for (int i = 1; i <= 16384; i++) s += std::to_string(i <= 8192 ? i : 16385 - i) + " 1\n";
    return s;
}

std::vector<std::pair<uint16_t, uint32_t>> full_list() {
    std::vector<std::pair<uint16_t, uint32_t>> l;
    for (int i = 1; i <= 16384; i++) l.push_back({static_cast<uint16_t>(i <= 8192 ? i : 16385 - i), 1});
    return l;
}

std::string lines_of(int count) {
    std::string s;
    for (int i = 0; i < count; i++) s += "7 1\n";
    return s;
}

// clang-format off
const sweep_case CASES[] = {
    // The command line's shape comes first: the usage, and nothing opened.
    {"no_arguments", {}, "", {}, 1, USAGE, {}},
    {"table_only", {"WAVE"}, "", {}, 1, USAGE, {}},
    {"unknown_mode", {"WAVE", "UP", "1", "2", "3"}, "", {}, 1, USAGE, {}},
    {"sweep_short", {"WAVE", "LIN", "1", "2"}, "", {}, 1, USAGE, {}},
    {"sweep_long", {"WAVE", "LIN", "1", "2", "3", "SAW", "x"}, "", {}, 1, USAGE, {}},
    {"sweep_bad_repeat", {"WAVE", "LOG", "1", "2", "3", "LOOP"}, "", {}, 1, USAGE, {}},
    {"steps_bad_repeat", {"WAVE", "STEPS", "STEPS.TXT", "TRI"}, "1 1\n", {}, 1, USAGE, {}},
    {"key_repeat", {"WAVE", "KEY", "1", "2", "ONCE"}, "", {}, 1, USAGE, {}},
    {"key_short", {"WAVE", "KEY", "1"}, "", {}, 1, USAGE, {}},
    {"usage_before_missing_table", {"NONE", "LIN", "1"}, "", {}, 1, USAGE, {}},
    // Then the table, before the numbers (as TABPLAY reports the file first).
    {"missing_table", {"NONE", "LIN", "1", "2", "3"}, "", {}, 1, NO_TABLE, {}},
    {"missing_table_before_bad_numbers", {"NONE", "LOG", "0", "99999", "0"}, "", {}, 1, NO_TABLE, {}},
    {"missing_table_before_steps", {"NONE", "STEPS", "STEPS.TXT"}, "", {}, 1, NO_TABLE, {}},
    // Increments.
    {"from_16769", {"WAVE", "LIN", "16769", "2", "3"}, "", {}, 2, FREQUENCY, {}},
    {"to_70000", {"WAVE", "LIN", "1", "70000", "3"}, "", {}, 2, FREQUENCY, {}},
    {"increment_overflow", {"WAVE", "LIN", "1", "99999999999", "3"}, "", {}, 2, FREQUENCY, {}},
    {"increment_negative", {"WAVE", "LIN", "-5", "2", "3"}, "", {}, 2, FREQUENCY, {}},
    {"increment_plus", {"WAVE", "LIN", "+5", "2", "3"}, "", {}, 2, FREQUENCY, {}},
    {"increment_letters", {"WAVE", "LIN", "12abc", "2", "3"}, "", {}, 2, FREQUENCY, {}},
    {"increment_word", {"WAVE", "KEY", "1", "abc"}, "", {}, 2, FREQUENCY, {}},
    {"log_from_0", {"WAVE", "LOG", "0", "100", "10"}, "", {}, 2, LOG_FREQUENCY, {}},
    {"log_to_0", {"WAVE", "log", "100", "0", "10"}, "", {}, 2, LOG_FREQUENCY, {}},
    {"increment_before_edges", {"WAVE", "LIN", "16769", "2", "0"}, "", {}, 2, FREQUENCY, {}},
    // Edges.
    {"no_edges", {"WAVE", "LIN", "1", "2", "0"}, "", {}, 3, EDGES, {}},
    {"edges_2_to_32", {"WAVE", "LIN", "1", "2", "4294967296"}, "", {}, 3, EDGES, {}},
    {"edges_word", {"WAVE", "LOG", "1", "2", "many"}, "", {}, 3, EDGES, {}},
    // Steps files.
    {"missing_steps", {"WAVE", "STEPS", "NONE.TXT"}, "", {}, 1, NO_STEPS, {}},
    {"steps_file_is_a_folder", {"WAVE", "STEPS", "STEPS.TXT"}, FOLDER, {}, 1, NO_STEPS, {}},
    {"empty_steps", {"WAVE", "STEPS", "STEPS.TXT"}, "\x1A", {}, 4, "\nSteps file holds no steps\n", {}},
    {"only_comments", {"WAVE", "STEPS", "STEPS.TXT"}, "; a list\r\n\r\n# of nothing\r\n", {}, 4,
     "\nSteps file holds no steps\n", {}},
    {"steps_word", {"WAVE", "STEPS", "STEPS.TXT"}, "100 10\n\n; a rest\nabc 5\n", {}, 4,
     steps_error(4, "expected a frequency and its edges"), {}},
    {"steps_one_number", {"WAVE", "STEPS", "STEPS.TXT"}, "100 10\n200\n300 5\n", {}, 4,
     steps_error(2, "expected a frequency and its edges"), {}},
    {"steps_three_numbers", {"WAVE", "STEPS", "STEPS.TXT"}, "100 10 5\n", {}, 4,
     steps_error(1, "expected a frequency and its edges"), {}},
    {"steps_letters_after", {"WAVE", "STEPS", "STEPS.TXT"}, "100 10x\n", {}, 4,
     steps_error(1, "expected a frequency and its edges"), {}},
    {"steps_frequency", {"WAVE", "STEPS", "STEPS.TXT"}, "100 10\r\n16769 10\r\n", {}, 4,
     steps_error(2, "frequency must be 0..16768"), {}},
    {"steps_no_edges", {"WAVE", "STEPS", "STEPS.TXT"}, "100 10\n100 0\n", {}, 4,
     steps_error(2, "edges must be 1..4294967295"), {}},
    {"steps_edges_overflow", {"WAVE", "STEPS", "STEPS.TXT"}, "1 1\n2 2\n3 4294967296", {}, 4,
     steps_error(3, "edges must be 1..4294967295"), {}},
    // Schedules too long: a triangle's two legs take the steps of one; a hold after ONCE counts.
    {"sweep_too_long", {"WAVE", "LIN", "0", "16768", "100000", "TRI"}, "", {}, 5,
     "\nSchedule too long: 16769 steps, at most 16384\n", {}},
    {"long_holds_too_long", {"WAVE", "LIN", "1", "2", "4294967295"}, "", {}, 5,
     "\nSchedule too long: 65537 steps, at most 16384\n", {}},
    {"steps_and_hold_too_long", {"WAVE", "STEPS", "STEPS.TXT"}, lines_of(16384), {}, 5,
     "\nSchedule too long: 16385 steps, at most 16384\n", {}},

    // Sweeps, against the model. Words in any case.
    {"linear_up_then_hold", {"WAVE", "LIN", "100", "200", "500"}, "", after(800), 0, RUNNING,
     sweep_model(100, 200, 500, false), 800, CLEAN},
    {"linear_down_saw", {"WAVE", "lin", "300", "30", "1000", "saw"}, "", after(2500), 0, RUNNING,
     sweep_model(300, 30, 1000, false, model::saw), 2500, CLEAN},
    {"linear_triangle", {"WAVE", "LIN", "100", "200", "500", "TRI"}, "", after(1600), 0, RUNNING,
     sweep_model(100, 200, 500, false, model::tri), 1600, CLEAN},
    {"linear_wider_than_its_edges", {"WAVE", "LIN", "0", "16768", "700", "SAW"}, "", after(1500), 0, RUNNING,
     sweep_model(0, 16768, 700, false, model::saw), 1500, CLEAN},
    {"one_increment", {"WAVE", "LIN", "7", "7", "10", "ONCE"}, "", after(50), 0, RUNNING,
     sweep_model(7, 7, 10, false), 50, CLEAN},
    {"one_edge", {"WAVE", "LOG", "5", "500", "1", "Saw"}, "", after(20), 0, RUNNING,
     sweep_model(5, 500, 1, true, model::saw), 20, CLEAN},
    {"log_up_saw", {"WAVE", "LOG", "20", "16000", "30000", "SAW"}, "", after(65000), 0, RUNNING,
     sweep_model(20, 16000, 30000, true, model::saw), 65000, CLEAN},
    {"log_down_triangle", {"WAVE", "LOG", "16768", "1", "9000", "TRI"}, "", after(40000), 0, RUNNING,
     sweep_model(16768, 1, 9000, true, model::tri), 40000, CLEAN},
    {"log_slow_then_hold", {"WAVE", "LOG", "1000", "1010", "300000"}, "", after(320000), 0, RUNNING,
     sweep_model(1000, 1010, 300000, true), 320000, CLEAN},
    // Steps: comments, blanks, commas, CR LF, Ctrl-Z; a step longer than a record.
    {"steps_once", {"WAVE", "STEPS", "STEPS.TXT"}, "; tune\r\n1000 10\r\n\r\n  2000,20 ; up\r\n\t0 5\r\n3000 7\x1A" "junk",
     after(100), 0, RUNNING, steps_model({{1000, 10}, {2000, 20}, {0, 5}, {3000, 7}}, false), 100, CLEAN},
    {"steps_loop_long_step", {"WAVE", "STEPS", "STEPS.TXT", "LOOP"}, "5 70000\n16768 3\n# last line unended\n9 4", after(140030),
     0, RUNNING, steps_model({{5, 70000}, {16768, 3}, {9, 4}}, true), 140030, CLEAN},
    {"triangle_fills_the_schedule", {"WAVE", "LIN", "1", "16384", "16384", "TRI"}, "", after(70000), 0, RUNNING,
     sweep_model(1, 16384, 16384, false, model::tri), 70000, CLEAN},
    {"triangle_of_one_step", {"WAVE", "LIN", "9", "9", "3", "TRI"}, "", after(20), 0, RUNNING,
     sweep_model(9, 9, 3, false, model::tri), 20, CLEAN},
    {"steps_fill_the_schedule", {"WAVE", "STEPS", "STEPS.TXT", "loop"}, full_steps(), after(40000), 0, RUNNING,
     steps_model(full_list(), true), 40000, CLEAN},
    // Keyed: ACK as read with each edge.
    {"keyed_idle_high", {"WAVE", "KEY", "1000", "3000"}, "", after(100), 0, RUNNING, keyed_model(1000, 3000, true, {}),
     100, CLEAN},
    {"keyed_changes", {"WAVE", "KEY", "1000", "3000"}, "", after(200, {"DDS_ACK=1,5,6,100,199"}), 0, RUNNING,
     keyed_model(1000, 3000, true, {1, 5, 6, 100, 199}), 200, CLEAN},
    {"keyed_every_from_low", {"WAVE", "key", "16768", "0"}, "", after(300, {"DDS_ACK=every:7", "DDS_ACK_LEVEL=0"}), 0,
     RUNNING, keyed_model(16768, 0, false, {}, 7), 300, CLEAN},
    {"keyed_every_edge", {"WAVE", "KEY", "1", "2"}, "", after(64, {"DDS_ACK=every:1"}), 0, RUNNING,
     keyed_model(1, 2, true, {}, 1), 64, CLEAN},
    // What the player shares with TABPLAY: a key held on entry lets sample 0 out; the
    // clock high on entry; no clock at all; the mask; the resync.
    {"key_on_entry", {"WAVE", "LOG", "1", "2", "3"}, "", {"DDS_KEY=alt"}, 0, RUNNING, sweep_model(1, 2, 3, true), 1,
     {"samples_written=1", "first_write_edge=1", "mask_on_exit=0xb8"}},
    {"keyed_key_on_entry", {"WAVE", "KEY", "5", "6"}, "", {"DDS_KEY=rshift"}, 0, RUNNING, keyed_model(5, 6, true, {}), 1,
     {"samples_written=1"}},
    {"clock_high_on_entry", {"WAVE", "LIN", "10", "20", "5"}, "", after(12, {"DDS_CLOCK_LEVEL=1"}), 0, RUNNING,
     sweep_model(10, 20, 5, false), 12, {"edges_seen=12", "samples_written=12", "first_write_edge=1"}},
    {"no_clock_stuck_low", {"WAVE", "LIN", "10", "20", "5"}, "", {"DDS_CLOCK_HZ=0", "DDS_KEY=ctrl"}, 0, RUNNING, {}, 0,
     {"samples_written=0", "mask_on_exit=0xb8", "mask_writes=0xb9 0xb8"}},
    {"no_clock_stuck_high", {"WAVE", "KEY", "10", "20"}, "", {"DDS_CLOCK_HZ=0", "DDS_CLOCK_LEVEL=1", "DDS_KEY=lshift"},
     0, RUNNING, {}, 0, {"samples_written=0", "mask_on_exit=0xb8"}},
    {"mask_kept", {"WAVE", "KEY", "10", "20"}, "", after(3, {"DDS_PIC_MASK=0xFE"}), 0, RUNNING,
     keyed_model(10, 20, true, {}), 3, {"mask_writes=0xff 0xfe", "mask_on_exit=0xfe"}},
    {"resync_refused", {"WAVE", "LIN", "1", "2", "3"}, "", player_cases::rtc("95-06-15 81:45:30"), 255, RUNNING,
     sweep_model(1, 2, 3, false), 1, {"setdate=1995-06-15 accepted", "settime=81:45:30.42 refused"}},
    {"resync_2024", {"WAVE", "STEPS", "STEPS.TXT"}, "1 1\n", player_cases::rtc("24-06-15 13:45:30"), 0, RUNNING,
     steps_model({{1, 1}}, false), 1, {"setdate=2024-06-15 accepted", "settime=13:45:30.42 accepted"}},
    // A read-only table plays: TABSWEEP only reads it.
    {"read_only_table", {"WAVE", "LIN", "1", "9", "20"}, "", after(30), 0, RUNNING, sweep_model(1, 9, 20, false), 30,
     CLEAN, true},
};
// clang-format on

std::string expand(const std::string &s, const build &b) {
    std::string out;
    for (size_t i = 0; i < s.size(); i++) {
        if (!s.compare(i, 3, "{P}"))
            out += b.name, i += 2;
        else if (!s.compare(i, 3, "{L}"))
            out += b.port, i += 2;
        else
            out += s[i];
    }
    return out;
}

void run_case(const sweep_case &c, const build &b) {
    temp_dir dir;
    const std::string table = noise_bytes(32768);
    write_file(dir / "WAVE", table);
    if (c.read_only) chmod((dir / "WAVE").c_str(), 0444);
    if (c.steps == FOLDER)
        mkdir((dir / "STEPS.TXT").c_str(), 0755);
    else if (!c.steps.empty())
        write_file(dir / "STEPS.TXT", c.steps);
    run_options opt;
    opt.env = c.env;
    bool keyed = false;
    for (const auto &e : c.env) keyed = keyed || e.rfind("DDS_KEY=", 0) == 0;
    if (!keyed) opt.env.push_back("DDS_KEY=ctrl");  // a run wrongly let through ends, and fails
    opt.env.push_back("DDS_RECORD=" + dir / "rec.wav");
    opt.env.push_back("DDS_REPORT=" + dir / "report.txt");
    if (b.dos) {
        opt.env.push_back("DDS_INSTRUCTION_LIMIT=400000000");  // a hung loop fails instead of hanging
        opt.env.push_back("DDS_CPU=386");  // the least machine it claims: an x87 instruction is a fault
    }
    opt.unprivileged = c.read_only;
    std::vector<std::string> args(b.command.begin() + 1, b.command.end());
    args.insert(args.end(), c.args.begin(), c.args.end());

    const run_result r = run(b.command.at(0), args, dir.path, opt);
    EXPECT_EQ(r.status, c.status);
    const std::string out = expand(c.out, b);
    EXPECT_EQ(r.out, b.dos ? dos_text(out) : out);
    const bool played = c.status == 0 || c.status == 255;
    player_cases::expect_errors(r.err, b.name, !b.dos && played && c.samples == 0);
    EXPECT_EQ(read_file(dir / "WAVE"), table) << "the table file changed";
    struct stat st;
    if (!played) {  // the outputs are created when the program plays: a refusal writes none
        EXPECT_NE(stat((dir / "rec.wav").c_str(), &st), 0) << "a recording was written";
        EXPECT_NE(stat((dir / "report.txt").c_str(), &st), 0) << "a report was written";
    }
    const std::string wav = read_file(dir / "rec.wav");
    std::string report(1, '\n');  // so every line, the first too, is found as "\nline\n"
    report += read_file(dir / "report.txt");
    if (c.plays.what == model::none) {
        EXPECT_LE(wav.size(), 44u) << "something was recorded";
    } else {
        expect_played(wav, table, c.plays, c.samples);
    }
    for (const auto &line : c.report)
        EXPECT_NE(report.find("\n" + line + "\n"), std::string::npos)
            << "report lacks " << line << ":" << report;
}

class Sweep : public testing::TestWithParam<std::tuple<int, sweep_case>> {};

TEST_P(Sweep, Runs) {
    const int which = std::get<0>(GetParam());
    run_case(std::get<1>(GetParam()), which < 3 ? host_build(which) : dos_build(which - 2));
}

INSTANTIATE_TEST_SUITE_P(Cases, Sweep,
                         testing::Combine(testing::Values(1, 2, 3, 4), testing::ValuesIn(CASES)),
                         [](const auto &info) {
                             const int w = std::get<0>(info.param);
                             return std::string(w < 3 ? "host_" : "dos_") + "TABSWP" +
                                    std::to_string(w < 3 ? w : w - 2) + "_" + std::get<1>(info.param).name;
                         });

// The two targets' recordings of one long log sweep, and their reports, are the same.
TEST(Sweep, DosRecordsAsTheHostBuild) {
    temp_dir host, dos;
    for (const temp_dir *d : {&host, &dos}) write_file(*d / "WAVE", noise_bytes(32768));
    run_options opt;
    opt.env = {"DDS_KEY=ctrl",
               "DDS_KEY_AFTER=200000",
               "DDS_RTC=95-06-15 13:45:30",
               "DDS_DOS_CLOCK=1995-06-15 12:00:00.00",
               "DDS_RECORD=rec.wav",
               "DDS_REPORT=report.txt"};
    const std::vector<std::string> args = {"WAVE", "LOG", "20", "16000", "98304", "TRI"};
    std::vector<std::string> dos_args = {DOS_BIN "/TABSWP2.COM"};
    dos_args.insert(dos_args.end(), args.begin(), args.end());
    const run_result h = run(host_program("TABSWP2"), args, host.path, opt);
    const run_result d = run(HOST_BIN "/dosrun", dos_args, dos.path, opt);
    EXPECT_EQ(h.status, 0) << h.err;
    EXPECT_EQ(d.status, 0) << d.err;
    const std::string wav = read_file(host / "rec.wav");
    EXPECT_EQ(wav.size(), 44u + 200000);
    EXPECT_TRUE(read_file(dos / "rec.wav") == wav) << "the recordings differ";
    auto without_time = [](const std::string &report) {
        std::string out;
        for (size_t at = 0, end; at < report.size(); at = end + 1) {
            end = report.find('\n', at);
            const std::string line = report.substr(at, end - at);
            if (line.rfind("settime=", 0) && line.rfind("dos_clock=", 0)) out += line + "\n";
        }
        return out;
    };
    EXPECT_EQ(without_time(read_file(dos / "report.txt")), without_time(read_file(host / "report.txt")));
}

// tabscope's frequency track of a recording against the schedule: at each frame's
// centre the schedule's increment, as a frequency (at a 32768 Hz clock, in Hz). A sweep
// moves within a frame (frames of 2048 samples, bins of 16 Hz): a linear one's frame
// centre is its mean, and its increments are whole hertz, so within 1 Hz; a step or a
// keyed level that fills a frame is read within 0.1 Hz.
TEST(SweepTrack, FollowsTheSchedule) {
    struct row {
        const char *what;
        std::vector<std::string> args;
        std::string steps;
        std::vector<std::string> env;
        model plays;
        size_t samples;
        double within_hz;
        bool whole_frames;  // compare only frames that one increment fills (else: that run one way)
    };
    const row rows[] = {
        {"linear sweep",
         {"LIN", "2048", "8192", "163840"},
         "",
         {},
         sweep_model(2048, 8192, 163840, false),
         163840,
         1.0,
         false},
        {"linear triangle",
         {"LIN", "9000", "3000", "40000", "TRI"},
         "",
         {},
         sweep_model(9000, 3000, 40000, false, model::tri),
         160000,
         1.0,
         false},
        {"steps",
         {"STEPS", "STEPS.TXT", "LOOP"},
         "1000 8192\n3000 8192\n500 8192\n",
         {},
         steps_model({{1000, 8192}, {3000, 8192}, {500, 8192}}, true),
         98304,
         0.1,
         true},
        {"keyed",
         {"KEY", "16000", "250"},
         "",
         {"DDS_ACK=every:6000"},
         keyed_model(16000, 250, true, {}, 6000),
         60000,
         0.1,
         true},
    };
    // A sine, so the strongest component is the tone itself.
    std::string sine(32768, '\0');
    for (size_t k = 0; k < sine.size(); k++)
        sine[k] = static_cast<char>(128 + lround(127 * sin(2 * M_PI * k / 32768.0)));
    for (const row &r : rows) {
        SCOPED_TRACE(r.what);
        temp_dir dir;
        write_file(dir / "SINE", sine);
        if (!r.steps.empty()) write_file(dir / "STEPS.TXT", r.steps);
        run_options opt;
        opt.env = after(r.samples, r.env);
        opt.env.push_back("DDS_RECORD=" + dir / "rec.wav");
        std::vector<std::string> args = {"SINE"};
        args.insert(args.end(), r.args.begin(), r.args.end());
        ASSERT_EQ(run(host_program("TABSWP1"), args, dir.path, opt).status, 0);
        const run_result t = run(host_program("tabscope"), {"measure", "--track", dir / "rec.wav"}, dir.path);
        ASSERT_EQ(t.status, 0) << t.err;
        const std::vector<uint16_t> inc = increments(r.plays, r.samples);
        size_t compared = 0;
        double worst = 0;
        for (size_t at = t.out.find("{\"time_s\": "); at != std::string::npos;
             at = t.out.find("{\"time_s\": ", at + 1)) {
            const double time_s = std::stod(t.out.substr(at + 11));
            const size_t f = t.out.find("\"frequency_hz\": ", at) + 16;
            ASSERT_NE(t.out.compare(f, 4, "null"), 0) << "a frame with no tone at " << time_s << " s";
            const double hz = std::stod(t.out.substr(f));
            const long centre = lround(time_s * 32768);
            ASSERT_LT(centre, static_cast<long>(inc.size()));
            const auto first = inc.begin() + centre - 1024, last = inc.begin() + centre + 1024;
            const bool one_increment = std::all_of(first, last, [&](uint16_t i) { return i == inc[centre]; });
            // Over a triangle's turn a frame holds one side of a V, whose top is not its centre.
            const bool one_way = std::is_sorted(first, last) || std::is_sorted(first, last, std::greater<>());
            if (r.whole_frames ? !one_increment : !one_way) continue;
            worst = std::max(worst, fabs(hz - inc[centre]));
            compared++;
        }
        EXPECT_GT(compared, 20u);
        EXPECT_LE(worst, r.within_hz);
    }
}

// The builder on its own: the steps it writes, and where the loop goes on after them.
std::vector<uint32_t> records;
void keep(uint16_t at, uint32_t r) {
    ASSERT_EQ(at % 4, 0);
    ASSERT_EQ(at / 4u, records.size()) << "records are written in order";
    records.push_back(r);
}

TEST(SweepBuilder, StepsLongerThanARecordAndTheEnds) {
    struct row {
        const char *what;
        std::vector<std::pair<uint16_t, uint32_t>> steps;
        sweep::repeat r;
        std::vector<uint32_t> want;  // as (increment, edges)
        uint16_t again;
    };
    using sweep::record;
    const row rows[] = {
        {"one edge, looped", {{3, 1}}, sweep::repeat::saw, {record(3, 1)}, 0},
        {"a record holds 65536 edges", {{0, 65536}}, sweep::repeat::saw, {record(0, 65536)}, 0},
        {"65537 take two",
         {{9, 65537}, {1, 2}},
         sweep::repeat::saw,
         {record(9, 65536), record(9, 1), record(1, 2)},
         0},
        {"once holds the last",
         {{16768, 5}},
         sweep::repeat::once,
         {record(16768, 5), record(16768, 65536)},
         4},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.what);
        records.clear();
        sweep::builder b(keep);
        for (const auto &[inc, edges] : r.steps) b.add(inc, edges);
        b.finish(r.r);
        EXPECT_EQ(records, r.want);
        EXPECT_EQ(b.records(), r.want.size());
        EXPECT_EQ(b.end(), r.want.size() * 4);
        EXPECT_EQ(b.again(), r.again);
    }
    EXPECT_EQ(sweep::record(0, 1), 0xFFFFu) << "increment 0 is the step -1: OUTSB's 1 undone";
}

// The limits the manual gives, at their edges: the longest sweep or steps line that fits,
// and one edge more that does not.
TEST(SweepBuilder, TheDocumentedLimitsHold) {
    struct row {
        const char *what;
        uint16_t a, b;  // a sweep from a to b; b 0: a steps line of increment a
        uint32_t edges;
        sweep::shape s;
        sweep::repeat r;
        bool fits;
    } rows[] = {
        {"every increment, once", 0, 16768, 16383, sweep::shape::linear, sweep::repeat::once, true},
        {"every increment, once, an edge more", 0, 16768, 16384, sweep::shape::linear, sweep::repeat::once,
         false},
        {"every increment, a saw", 0, 16768, 16384, sweep::shape::linear, sweep::repeat::saw, true},
        {"every increment, a saw, an edge more", 0, 16768, 16385, sweep::shape::linear, sweep::repeat::saw,
         false},
        {"every increment, a triangle", 0, 16768, 16384, sweep::shape::linear, sweep::repeat::triangle, true},
        {"every increment, a triangle, more", 0, 16768, 16385, sweep::shape::linear, sweep::repeat::triangle,
         false},
        {"1 to 16383, once", 1, 16383, 1073676288, sweep::shape::linear, sweep::repeat::once, true},
        {"1 to 16383, once, more", 1, 16383, 1073676289, sweep::shape::linear, sweep::repeat::once, false},
        {"20 to 16000 by octaves", 20, 16000, 89700578, sweep::shape::logarithmic, sweep::repeat::once, true},
        {"20 to 16000 by octaves, more", 20, 16000, 89700579, sweep::shape::logarithmic, sweep::repeat::once,
         false},
        {"a steps line, looped", 1000, 0, 1073741824, sweep::shape::linear, sweep::repeat::saw, true},
        {"a steps line, looped, more", 1000, 0, 1073741825, sweep::shape::linear, sweep::repeat::saw, false},
        {"a steps line, once", 1000, 0, 1073676288, sweep::shape::linear, sweep::repeat::once, true},
        {"a steps line, once, more", 1000, 0, 1073676289, sweep::shape::linear, sweep::repeat::once, false},
        {"a steps line of the most edges", 1000, 0, 4294967295, sweep::shape::linear, sweep::repeat::saw,
         false},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.what);
        records.clear();
        sweep::builder b(keep);
        if (r.b)
            b.sweep(r.a, r.b, r.edges, r.s);
        else
            b.add(r.a, r.edges);
        b.finish(r.r);
        EXPECT_EQ(b.fits(), r.fits) << b.records() << " records";
    }
}

// Each octave of a log sweep takes an equal share of the edges; a linear sweep gives each
// increment an equal share; every sweep starts at its first increment and takes n edges.
TEST(SweepBuilder, SweepsShareTheirEdgesAsTheyShould) {
    auto edges_at = [](uint16_t a, uint16_t b, uint32_t n, sweep::shape s) {
        records.clear();
        sweep::builder bld(keep);
        bld.sweep(a, b, n, s);
        std::vector<std::pair<uint16_t, uint32_t>> out;
        for (uint32_t r : records) out.push_back({static_cast<uint16_t>((r & 0xFFFF) + 1), (r >> 16) + 1});
        return out;
    };
    // Octave j holds increments 100 2^j .. 100 2^(j+1) - 1; its share of the time is its
    // share of the sum of 1 / increment (a little over a fifth for the lowest).
    const auto log = edges_at(100, 3199, 1000000, sweep::shape::logarithmic);
    double octave[5] = {}, harmonic[5] = {}, all = 0;
    uint64_t total = 0;
    for (const auto &[inc, edges] : log) total += edges;
    for (int i = 100; i < 3200; i++) all += 1.0 / i;
    for (int j = 0; j < 5; j++) {
        for (int i = 100 << j; i < 200 << j; i++) harmonic[j] += 1e6 / i / all;
        for (const auto &[inc, edges] : log)
            if (inc >= 100 << j && inc < 200 << j) octave[j] += edges;
        // The weights are 2^24 / increment rounded down: a little under, more so at the top.
        EXPECT_NEAR(octave[j], harmonic[j], 20) << "octave " << j;
        EXPECT_NEAR(octave[j], 200000, 500) << "octave " << j;
    }
    EXPECT_EQ(total, 1000000u);
    EXPECT_EQ(log.front().first, 100);
    const auto lin = edges_at(10, 19, 1000, sweep::shape::linear);
    ASSERT_EQ(lin.size(), 10u);
    for (size_t k = 0; k < lin.size(); k++)
        EXPECT_EQ(lin[k], std::make_pair(uint16_t(10 + k), uint32_t(100)));
    const auto down = edges_at(19, 10, 35, sweep::shape::linear);
    ASSERT_EQ(down.size(), 10u);
    uint32_t sum = 0;
    for (const auto &[inc, edges] : down) {
        sum += edges;
        EXPECT_TRUE(edges == 3 || edges == 4) << inc;
    }
    EXPECT_EQ(sum, 35u);
    EXPECT_EQ(down.front().first, 19);
}

// The steps reader fed byte by byte says the same as when fed whole.
TEST(SweepBuilder, StepsReaderTakesThePiecesAsTheyCome) {
    const std::string text = "; a\r\n1 2\r\n  3\t,4 # b\r\n\r\n5 6";
    for (size_t piece : {size_t{1}, size_t{3}, text.size()}) {
        SCOPED_TRACE(piece);
        records.clear();
        sweep::builder b(keep);
        sweep::steps_reader reader(b);
        for (size_t at = 0; at < text.size(); at += piece)
            ASSERT_TRUE(
                reader.feed(text.data() + at, static_cast<uint32_t>(std::min(piece, text.size() - at))));
        ASSERT_TRUE(reader.finish());
        EXPECT_EQ(records,
                  (std::vector<uint32_t>{sweep::record(1, 2), sweep::record(3, 4), sweep::record(5, 6)}));
    }
}

}  // namespace
