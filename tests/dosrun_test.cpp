// The harness that runs the DOS builds on the emulated CPU: what a program finds at
// start, the DOS services it gets, the loud end of anything else, and the generators'
// .COM files writing what the host build writes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <map>
#include <random>
#include <sstream>

#include "tests/playback_cases.h"
#include "tests/process.h"
#include "tests/tabmake_cases.h"

namespace {

const std::string DOSRUN = HOST_BIN "/dosrun";
const std::string PROBE = TESTS_BIN "/PROBE.COM";
constexpr int FAULT = 125, BAD_SETTING = 78;

uint16_t word(const std::string &s, size_t at) { return uint8_t(s[at]) | uint8_t(s[at + 1]) << 8; }

// What tests/dos/probe.S writes: entry registers, the PSP, the environment, memory
// past the program, and the flags/AX/BX of six memory services.
struct probe_dump {
    std::string bytes;
    uint16_t reg(int i) const { return word(bytes, 2 * i); }
    std::string psp() const { return bytes.substr(28, 256); }
    std::string env() const { return bytes.substr(28 + 256, 128); }
    std::string past() const { return bytes.substr(28 + 384, 16); }
    uint16_t mem(int call, int field) const { return word(bytes, 28 + 400 + 6 * call + 2 * field); }
};

TEST(Dosrun, StartsAComAsDosDoes) {
    temp_dir dir;
    const run_result r = run(DOSRUN, {PROBE, "x", "y\tz"}, dir.path);
    ASSERT_EQ(r.status, 42) << r.err;
    probe_dump d{read_file(dir / "PROBE.OUT")};
    ASSERT_EQ(d.bytes.size(), 28u + 256 + 128 + 16 + 36);
    const uint16_t psp = d.reg(8);
    // AX BX CX DX SI DI BP SP, then CS DS ES SS all the PSP's segment
    EXPECT_EQ(d.reg(0), 0);
    EXPECT_EQ(d.reg(3), psp);
    EXPECT_EQ(d.reg(7), 0xFFFE);
    for (int s = 9; s <= 11; s++) EXPECT_EQ(d.reg(s), psp);
    EXPECT_TRUE(d.reg(12) & 0x200) << "interrupts enabled";
    EXPECT_EQ(d.reg(13), 0) << "a near return reaches PSP:0";

    const std::string p = d.psp();
    EXPECT_EQ(p.substr(0, 2), "\xCD\x20");
    EXPECT_EQ(word(p, 2), 0xA000) << "all conventional memory";
    EXPECT_EQ(p.substr(0x80, 8), "\x06 x y\tz\r");
    const std::string env = d.env();
    const size_t vars_end = env.find(std::string("\0\0", 2));
    ASSERT_NE(vars_end, std::string::npos);
    EXPECT_EQ(word(env, vars_end + 2), 1);
    EXPECT_STREQ(env.c_str() + vars_end + 4, "C:\\PROBE.COM");
    EXPECT_EQ(d.past(), std::string(16, '\xCC')) << "memory is not zero at start";
}

TEST(Dosrun, MemoryServicesBehaveAsDos) {
    temp_dir dir;
    ASSERT_EQ(run(DOSRUN, {PROBE}, dir.path).status, 42);
    probe_dump d{read_file(dir / "PROBE.OUT")};
    const uint16_t psp = d.reg(8);
    struct {
        const char *what;
        uint16_t carry, ax, bx;
    } want[] = {
        {"48h while the program owns everything", 1, 8, 0},
        {"4Ah shrink to 64 KiB", 0, 0x4A00, 0x1000},
        {"48h of 256 paragraphs, after the MCB", 0, uint16_t(psp + 0x1001), 0x100},
        {"48h too much: the largest block", 1, 8, uint16_t(0xA000 - (psp + 0x1101) - 1)},
        {"49h of that block", 0, 0x4900, 0},
        {"4Ah grow too much: the most it can have", 1, 8, uint16_t(0xA000 - psp)},
    };
    for (int i = 0; i < 6; i++) {
        SCOPED_TRACE(want[i].what);
        EXPECT_EQ(d.mem(i, 0), want[i].carry);
        EXPECT_EQ(d.mem(i, 1), want[i].ax);
        if (i != 4) {
            EXPECT_EQ(d.mem(i, 2), want[i].bx);
        }
    }
}

TEST(Dosrun, EndsLoudlyOnWhatItDoesNotProvide) {
    struct {
        const char *arg;
        std::vector<std::string> env;
        int status;
        const char *message;
    } cases[] = {
        {"i", {}, FAULT, "interrupt 10h is not provided"},
        {"s", {}, FAULT, "int 21h function AX=9900h is not provided"},
        {"h", {"DDS_INSTRUCTION_LIMIT=100000"}, FAULT, "stopped after 100000 instructions"},
        {"j", {}, FAULT, "interrupt 03h is not provided (INT3: 0xCC is the fill"},
        {"x", {"DDS_CLOCK_PERIOD=1"}, BAD_SETTING, "DDS_CLOCK_PERIOD"},
        {"x", {"DDS_CLOCK_PERIOD=abc"}, BAD_SETTING, "DDS_CLOCK_PERIOD"},
        {"x", {"DDS_CLOCK_PERIOD=0x0x20"}, BAD_SETTING, "DDS_CLOCK_PERIOD"},
        {"x", {"DDS_CLOCK_HZ=fast"}, BAD_SETTING, "DDS_CLOCK_HZ"},
        {"h", {"DDS_FOO=1"}, BAD_SETTING, "DDS_FOO is not a setting of dosrun or of the simulated PC"},
        {"h", {"DDS_INSTRUCTION_LIMT=1000"}, BAD_SETTING, "DDS_INSTRUCTION_LIMT is not a setting"},
        {"h", {"DDS_FOO="}, BAD_SETTING, "DDS_FOO is not a setting"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.arg) + (c.env.empty() ? "" : " " + c.env[0]));
        temp_dir dir;
        run_options opt;
        opt.env = c.env;
        const run_result r = run(DOSRUN, {PROBE, c.arg}, dir.path, opt);
        EXPECT_EQ(r.status, c.status);
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "");
    }
}

// Less memory than the player's segment and buffer need: the runtime's own check
// refuses to start; just enough, and it plays.
TEST(Dosrun, MemoryTopIsWhatTheProgramGets) {
    struct {
        const char *top;
        int status;
        const char *out;
    } cases[] = {
        {"0x27FF", 8, "\r\nNot enough memory\r\n"},
        {"0x2800", 0, "Generator running (hit CTRL, ALT, or SHIFT to exit). . .\r\n"},
        {"0x1FFF", BAD_SETTING, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.top);
        temp_dir dir;
        write_file(dir / "T", std::string(32768, 'a'));
        run_options opt;
        opt.env = {std::string("DDS_MEMORY_TOP=") + c.top, "DDS_KEY=ctrl"};
        const run_result r = run(DOSRUN, {DOS_BIN "/TABPLAY1.COM", "T", "1"}, dir.path, opt);
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_EQ(r.out, c.out);
    }
    temp_dir dir;
    run_options opt;
    opt.env = {"DDS_MEMORY_TOP=0x3000"};
    ASSERT_EQ(run(DOSRUN, {PROBE}, dir.path, opt).status, 42);
    probe_dump d{read_file(dir / "PROBE.OUT")};
    EXPECT_EQ(word(d.psp(), 2), 0x3000);
    EXPECT_EQ(d.mem(5, 2), 0x3000 - d.reg(8)) << "4Ah: the most the program can have";
}

TEST(Dosrun, GeneratorsWriteWhatTheHostBuildWrites) {
    for (const char *g : {"TONEHISS", "TONEPAIR", "TONETRIO", "TONEGATE", "GATETONE", "LEADGATE", "TONEFALL",
                          "TONERISE", "TONEGAP", "ONEARCH", "TWINARCH"}) {
        SCOPED_TRACE(g);
        temp_dir dos, host;
        const run_result r = run(DOSRUN, {DOS_BIN "/" + std::string(g) + ".COM"}, dos.path);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, "");
        ASSERT_EQ(run(host_program(g), {}, host.path).status, 0);
        const std::string want = read_file(host / g);
        ASSERT_EQ(want.size(), 32768u);
        EXPECT_TRUE(read_file(dos / g) == want) << "the .COM's table differs from the host build's";
    }
}

// A generator's table is the file named as the program: an output there would be written
// over it when the run ends, so it is refused before anything is touched.
TEST(Dosrun, OutputsNeverOverwriteAGeneratorsTable) {
    struct row {
        const char *setting;
        bool table_there;
    };
    const row rows[] = {
        {"DDS_REPORT=TONEGAP", true}, {"DDS_RECORD=./TONEGAP", true}, {"DDS_REPORT=TONEGAP", false}};
    for (const row &r : rows) {
        SCOPED_TRACE(std::string(r.setting) + (r.table_there ? ", an old table there" : ""));
        temp_dir dir;
        if (r.table_there) write_file(dir / "TONEGAP", std::string(32768, 'o'));
        const auto before = player_cases::folder_contents(dir.path);
        run_options opt;
        opt.env = {r.setting};
        const run_result res = run(DOSRUN, {DOS_BIN "/TONEGAP.COM"}, dir.path, opt);
        EXPECT_EQ(res.status, 78) << res.err;
        EXPECT_NE(res.err.find(r.setting), std::string::npos) << res.err;
        EXPECT_TRUE(player_cases::folder_contents(dir.path) == before) << "a file was created or changed";
    }
}

// DOS finds a file by its name in any case, and the host folder may hold names that
// differ only in case: an output that a DOS name of the run reaches is refused before
// anything is written; one that the program reaches by a name of its own ends the run
// at that open (78), before the program writes over it; and a DOS name that matches two
// files is a fault (125), never a guess.
TEST(Dosrun, DosNamesAreCaseBlind) {
    struct row {
        const char *name;
        const char *program;  // a .COM of the build, copied into the folder as GEN.COM for "GEN"
        std::vector<std::string> args;
        std::vector<std::string> there;  // files made first, each holding a table
        std::vector<std::string> env;
        int status;
        std::vector<std::string> said;
        std::map<std::string, std::string> after;  // the folder afterwards: name -> what it is
    };
    const std::vector<std::string> stop = {"DDS_KEY=ctrl", "DDS_KEY_AFTER=32768"};
    auto with = [](std::vector<std::string> a, const std::vector<std::string> &b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    const row rows[] = {
        {"the generator's table in lower case",
         "TONEGAP",
         {},
         {},
         {"DDS_REPORT=tonegap"},
         BAD_SETTING,
         {"DDS_REPORT=tonegap: the DOS name TONEGAP", "nothing was written"},
         {}},
        {"the generator's table in mixed case",
         "TONEGAP",
         {},
         {},
         {"DDS_RECORD=Tonegap"},
         BAD_SETTING,
         {"DDS_RECORD=Tonegap: the DOS name TONEGAP"},
         {}},
        {"a table the program writes by a name of its own",
         "GEN",
         {},
         {},
         {"DDS_REPORT=TONEGAP"},
         BAD_SETTING,
         {"DDS_REPORT=TONEGAP: the program opened TONEGAP", "the run was ended there"},
         {{"GEN.COM", "program"}}},  // outputs are made only when playback starts
        {"the same in another case",
         "GEN",
         {},
         {},
         {"DDS_RECORD=tonegap"},
         BAD_SETTING,
         {"DDS_RECORD=tonegap: the program opened TONEGAP"},
         {{"GEN.COM", "program"}}},
        {"a recording that the table's DOS name would find",
         "TABPLAY1",
         {"TONEGAP", "1024"},
         {"TONEGAP"},
         with(stop, {"DDS_RECORD=tonegap"}),
         BAD_SETTING,
         {"DDS_RECORD=tonegap: the DOS name TONEGAP", "as well as TONEGAP", "nothing was written"},
         {{"TONEGAP", "table"}}},
        {"two files for one DOS name",
         "TABPLAY1",
         {"TONEGAP", "1024"},
         {"TONEGAP", "tonegap"},
         stop,
         FAULT,
         {"the program opened TONEGAP, and that DOS name matches 2 files here"},
         {{"TONEGAP", "table"}, {"tonegap", "table"}}},
    };
    const std::string com_bytes = read_file(DOS_BIN "/TONEGAP.COM");
    std::string tonegap(32768, '\0');
    for (size_t i = 0; i < tonegap.size(); i++) tonegap[i] = static_cast<char>(i * 7);
    auto what = [&](const std::string &bytes) -> std::string {
        if (bytes == tonegap) return "table";
        if (bytes == com_bytes) return "program";
        if (!bytes.compare(0, 4, "RIFF")) return "WAV";
        if (!bytes.compare(0, 11, "edges_seen=")) return "report";
        return std::to_string(bytes.size()) + " other bytes";
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        temp_dir dir;
        for (const std::string &f : r.there) write_file(dir / f, tonegap);
        std::string com = DOS_BIN "/" + std::string(r.program) + ".COM";
        if (!strcmp(r.program, "GEN")) write_file(com = dir / "GEN.COM", com_bytes);
        std::vector<std::string> args = {com};
        args.insert(args.end(), r.args.begin(), r.args.end());
        run_options opt;
        opt.env = with(r.env, {"DDS_INSTRUCTION_LIMIT=50000000"});
        const run_result res = run(DOSRUN, args, dir.path, opt);
        EXPECT_EQ(res.status, r.status) << res.err;
        for (const std::string &s : r.said)
            EXPECT_NE(res.err.find(s), std::string::npos) << s << " in " << res.err;
        std::map<std::string, std::string> after;
        for (const auto &[name, bytes] : player_cases::folder_contents(dir.path)) after[name] = what(bytes);
        EXPECT_EQ(after, r.after);
    }
}

// DOS refuses to open a file with the read-only attribute for writing, even where the
// host would let root write it: the owner's write bit stands for the attribute.
TEST(Dosrun, ReadOnlyFileRefusesWriteAccess) {
    for (const char *prog : {"TONEGAP", "TABPLAY1"}) {
        SCOPED_TRACE(prog);
        temp_dir dir;
        const std::string name = std::string(prog) == "TONEGAP" ? "TONEGAP" : "TABLE";
        write_file(dir / name, std::string(100, 'a'));
        chmod((dir / name).c_str(), 0444);
        const run_result r =
            run(DOSRUN, {DOS_BIN "/" + std::string(prog) + ".COM", "TABLE", "1024"}, dir.path);
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_EQ(read_file(dir / name), std::string(100, 'a'));
    }
}

}  // namespace

namespace {

std::string report_value(const std::string &report, const std::string &key) {
    const size_t at = ("\n" + report).find("\n" + key + "=");
    if (at == std::string::npos) return "";
    const size_t from = at + key.size() + 1;
    return report.substr(from, report.find('\n', from) - from);
}

// Time is instructions: a clock faster than the loop loses edges, the same ones every
// run; a slow one loses none.
TEST(Dosrun, ClockInInstructionTimeShowsLostEdgesExactly) {
    struct {
        const char *period;
        bool loses;
    } cases[] = {{"8", true}, {"200", false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string("period ") + c.period);
        std::string first_wav, first_report;
        for (int repeat = 0; repeat < 2; repeat++) {
            temp_dir dir;
            write_file(dir / "T", std::string(32768, '\x40'));
            run_options opt;
            opt.env = {std::string("DDS_CLOCK_PERIOD=") + c.period,
                       "DDS_KEY=ctrl",
                       "DDS_KEY_AFTER=1000",
                       "DDS_RECORD=rec.wav",
                       "DDS_REPORT=report.txt",
                       "DDS_RTC=95-06-15 13:45:30",
                       "DDS_DOS_CLOCK=1995-06-15 12:00:00.00"};
            const run_result r = run(DOSRUN, {DOS_BIN "/TABPLAY1.COM", "T", "1"}, dir.path, opt);
            ASSERT_EQ(r.status, 0) << r.err;
            const std::string report = read_file(dir / "report.txt");
            // A lost edge 1000 lets the loop run on to the next edge it sees.
            const long seen = std::stol(report_value(report, "edges_seen"));
            const long lost = std::stol(report_value(report, "edges_lost"));
            const long written = std::stol(report_value(report, "samples_written"));
            EXPECT_EQ(lost > 0, c.loses) << report;
            if (c.loses) {
                EXPECT_GE(seen, 1000) << report;
            } else {
                EXPECT_EQ(seen, 1000) << report;
            }
            EXPECT_EQ(written + lost, seen) << report;
            if (repeat == 0) {
                first_wav = read_file(dir / "rec.wav");
                first_report = report;
            } else {
                EXPECT_TRUE(read_file(dir / "rec.wav") == first_wav) << "a second run recorded otherwise";
                EXPECT_EQ(report, first_report);
            }
        }
    }
}

}  // namespace

namespace {

// The benchmark's three figures for loops whose figures are known, in one run: 14
// instructions a pass, 6 from the IN that sees the edge to the OUT, no loss from a
// period of 14 on; and the one of 13 that the player's loop is measured beside: 13, 5
// and 15 (it loses none at 13 either, but at 14 it does).
TEST(Dosbench, MeasuresKnownLoopsSideBySide) {
    temp_dir dir;
    const run_result r =
        run(BENCH_BIN "/dosbench", {TESTS_BIN "/LOOP14.COM", TESTS_BIN "/LOOP13.COM"}, dir.path);
    ASSERT_EQ(r.status, 0) << r.err;
    const auto row = [&](const std::string &label) {
        const size_t at = r.out.find("\n" + label);
        if (at == std::string::npos) return std::string("(no row)");
        const size_t from = at + 1 + label.size(), end = r.out.find('\n', from);
        std::istringstream words(r.out.substr(from, end - from));
        std::string figures, w;
        while (words >> w) figures += (figures.empty() ? "" : " ") + w;
        return figures;
    };
    EXPECT_EQ(row("a pass, edge already waiting"), "14 13 <= 13, <= 16, <= 14") << r.out;
    EXPECT_EQ(row("IN that sees bit 7 at 1 .. OUT of the sample, both counted"), "6 5 <= 5, <= 8, <= 6")
        << r.out;
    EXPECT_EQ(row("shortest clock period losing no edge of 32768"), "14 15 <= 15, <= 18, <= 16") << r.out;
    EXPECT_NE(
        r.out.find("LOOP14.COM: edges lost at periods 8: 16384, 9: 16384, 10: 16384, 11: 16384, 12: 13107, "
                   "13: 16384, 14: 0\n"),
        std::string::npos)
        << r.out;
    EXPECT_NE(
        r.out.find("LOOP13.COM: edges lost at periods 9: 16384, 10: 16384, 11: 14043, 12: 10923, 13: 0, "
                   "14: 16383, 15: 0\n"),
        std::string::npos)
        << r.out;
}

// The sweep player's loops keep within 3 instructions of TABPLAY's 13 / 5 / 15: a pass
// that reads no record, the IN to the OUT, and the shortest period for a saw and a
// triangle whose steps are 2 edges or more (a read every other pass) and for a keyed run.
TEST(Dosbench, SweepLoopsKeepTheirGoals) {
    temp_dir dir;
    const std::string swp = DOS_BIN "/TABSWP1.COM";
    const run_result r = run(
        BENCH_BIN "/dosbench",
        {"a=" + swp + ",LIN,1,8192,16384,SAW", "b=" + swp + ",LIN,1,4096,16384,TRI", "c=" + swp + ",KEY,1,1"},
        dir.path);
    ASSERT_EQ(r.status, 0) << r.err;
    const auto figures = [&](const std::string &label) {
        const size_t at = r.out.find("\n" + label);
        std::istringstream words(r.out.substr(at + 1 + label.size()));
        std::vector<int> least(3);
        for (int &v : least) {
            std::string w;
            words >> w;
            v = std::stoi(w);  // the least of a span
        }
        return least;
    };
    const auto pass = figures("a pass, edge already waiting"),
               edge = figures("IN that sees bit 7 at 1 .. OUT of the sample, both counted"),
               period = figures("shortest clock period losing no edge of 32768");
    for (int k = 0; k < 3; k++) {
        SCOPED_TRACE(k);
        EXPECT_LE(pass[k], 16) << r.out;
        EXPECT_LE(edge[k], 8) << r.out;
        EXPECT_LE(period[k], 18) << r.out;
    }
}

// The fine player's loop keeps within 1 instruction of TABPLAY's 13 / 5 / 15, whatever
// its fraction does: none (a whole increment, and 0), a carry at some samples, at all
// but a few, at every other one, and the largest increment; both builds.
TEST(Dosbench, FineLoopKeepsItsGoals) {
    temp_dir dir;
    std::vector<std::string> columns;
    for (const char *increment : {"1", "0", "1000.37", "16767.99999", "0.5", "16768"})
        columns.push_back(std::string(increment) + "=" + DOS_BIN "/TABFINE" +
                          (columns.size() % 2 ? "2" : "1") + ".COM," + increment);
    const run_result r = run(BENCH_BIN "/dosbench", columns, dir.path);
    ASSERT_EQ(r.status, 0) << r.err;
    const auto most = [&](const std::string &label) {
        const size_t at = r.out.find("\n" + label);
        std::istringstream words(r.out.substr(at + 1 + label.size()));
        std::vector<int> figures(columns.size());
        for (int &v : figures) {
            std::string w;
            words >> w;
            v = std::stoi(w.substr(w.find('-') + 1));  // the most of a span
        }
        return figures;
    };
    const auto pass = most("a pass, edge already waiting"),
               edge = most("IN that sees bit 7 at 1 .. OUT of the sample, both counted"),
               period = most("shortest clock period losing no edge of 32768");
    for (size_t k = 0; k < columns.size(); k++) {
        SCOPED_TRACE(columns[k]);
        EXPECT_LE(pass[k], 14) << r.out;
        EXPECT_LE(edge[k], 6) << r.out;
        EXPECT_LE(period[k], 16) << r.out;
    }
}

}  // namespace

namespace {

const std::string CPUPROBE = TESTS_BIN "/CPUPROBE.COM";
const std::vector<std::string> GENERATORS = {"TONEHISS", "TONEPAIR", "TONETRIO", "TONEGATE",
                                             "GATETONE", "LEADGATE", "TONEFALL", "TONERISE",
                                             "TONEGAP",  "ONEARCH",  "TWINARCH"};

// "... at 1000:0150\n": the message ends with CS:IP.
bool ends_with_cs_ip(const std::string &s) {
    const std::string form = " at ####:####\n";
    if (s.size() < form.size()) return false;
    const std::string tail = s.substr(s.size() - form.size());
    for (size_t i = 0; i < form.size(); i++)
        if (form[i] == '#' ? !isxdigit(uint8_t(tail[i])) || islower(uint8_t(tail[i])) : tail[i] != form[i])
            return false;
    return true;
}

run_result run_on(const char *cpu, const std::string &com, const std::vector<std::string> &args,
                  const temp_dir &dir, std::vector<std::string> env = {}) {
    run_options opt;
    opt.env = std::move(env);
    opt.env.push_back(std::string("DDS_CPU=") + cpu);
    opt.env.push_back("DDS_INSTRUCTION_LIMIT=50000000");  // a check that loops fails instead of hanging
    std::vector<std::string> argv{com};
    argv.insert(argv.end(), args.begin(), args.end());
    return run(DOSRUN, argv, dir.path, opt);
}

// What the start-up checks look at, as each machine shows it: FLAGS bits 12..15 after
// POPF of 0000h and of 7000h, the EM bit of the machine status word, and the x87's
// words after FNINIT, which nothing answers on a 386 without one and with EM clear.
TEST(DosrunCpu, ShowsWhatEachMachineShows) {
    struct {
        const char *cpu, *probe;
        std::vector<uint16_t> words;
    } cases[] = {
        {"8086", "f", {0xF002, 0xF002}},
        {"286", "f", {0x0002, 0x0002}},
        {"386", "f", {0x0002, 0x7002}},
        {"386+387", "f", {0x0002, 0x7002}},
        {"286", "m", {0x0004}},
        {"386", "m", {0x0004}},
        {"386+387", "m", {0x0000}},
        {"386+387", "x", {0x0000, 0x037F}},
        {"386-em-clear", "f", {0x0002, 0x7002}},
        {"386-em-clear", "m", {0x0000}},
        {"386-em-clear", "x", {0x5A5A, 0x5A5A}},
        {"386-em-clear", "w", {0x5A5A}},
        {"386+387", "w", {0x0000}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.cpu) + " " + c.probe);
        temp_dir dir;
        const run_result r = run_on(c.cpu, CPUPROBE, {c.probe}, dir);
        ASSERT_EQ(r.status, 0) << r.err;
        ASSERT_EQ(r.out.size(), 2 * c.words.size());
        for (size_t i = 0; i < c.words.size(); i++) EXPECT_EQ(word(r.out, 2 * i), c.words[i]) << "word " << i;
    }
}

// An instruction the machine lacks ends the run loudly, naming the instruction and
// where it stood; the same instruction runs on a machine that has it.
TEST(DosrunCpu, InstructionTheMachineLacksIsAFault) {
    struct {
        const char *cpu, *probe, *message;  // null: it runs
    } cases[] = {
        {"8086", "p", "the 8086 has no 186 or 286 instruction: 6A 01 at "},
        {"286", "p", nullptr},
        {"8086", "m", "the 8086 has no two-byte instruction: 0F 01 E0 at "},
        {"8086", "d", "the 8086 has no operand-size prefix: 66 89 C3 at "},
        {"286", "d", "the 286 has no operand-size prefix: 66 89 C3 at "},
        {"286", "a", "the 286 has no address-size prefix: 67 8D 18 at "},
        {"286", "s", "the 286 has no FS or GS register: 8E E0 at "},
        {"286", "z", "the 286 has no 386 instruction: 0F B6 C0 at "},
        {"386", "d", nullptr},
        {"386", "a", nullptr},
        {"386", "s", nullptr},
        {"386", "z", nullptr},
        {"8086", "x", "the 8086 has no coprocessor for the x87 instruction: DB E3 at "},
        {"286", "x", "the 286 has no coprocessor for the x87 instruction: DB E3 at "},
        {"386", "x", "the 386 has no coprocessor (CR0.EM is set) for the x87 instruction: DB E3 at "},
        {"386", "l", "the 386 has no coprocessor (CR0.EM is set) for the x87 instruction: D9 E8 at "},
        {"386-em-clear", "l",
         "the 386 has no coprocessor (CR0.EM is clear) for the x87 instruction: D9 E8 at "},
        {"386+387", "l", nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.cpu) + " " + c.probe);
        temp_dir dir;
        const run_result r = run_on(c.cpu, CPUPROBE, {c.probe}, dir);
        if (!c.message) {
            EXPECT_EQ(r.status, 0) << r.err;
            continue;
        }
        EXPECT_EQ(r.status, FAULT);
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_TRUE(ends_with_cs_ip(r.err)) << r.err;
        EXPECT_EQ(r.out, "") << "the program ran past the fault";
    }
}

TEST(DosrunCpu, UnknownMachineIsRefused) {
    for (const char *cpu : {"486", "386+287", "i386", "386 "}) {
        SCOPED_TRACE(cpu);
        temp_dir dir;
        const run_result r = run_on(cpu, CPUPROBE, {"f"}, dir);
        EXPECT_EQ(r.status, BAD_SETTING);
        EXPECT_NE(r.err.find("DDS_CPU"), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "");
    }
}

// Every program on every machine: before a 386 nothing runs but the refusal; a
// generator without a coprocessor refuses before it touches its table (an old one is
// left as it was), where the player plays; with a 387 everything runs.
TEST(DosrunCpu, ProgramsRefuseAMachineTheyCannotRunOn) {
    const std::string OLD_CPU = "This program needs a 386 or later\r\n";
    const std::string NO_X87 = "This program needs a maths coprocessor\r\n";
    const std::string PLAYS = "Generator running (hit CTRL, ALT, or SHIFT to exit). . .\r\n";
    struct {
        const char *cpu;
        int generator_status;
        const std::string &generator_out;
        int player_status;
        const std::string &player_out;
    } cases[] = {
        {"8086", 9, OLD_CPU, 9, OLD_CPU}, {"286", 9, OLD_CPU, 9, OLD_CPU},
        {"386", 10, NO_X87, 0, PLAYS},    {"386-em-clear", 10, NO_X87, 0, PLAYS},
        {"386+387", 0, "", 0, PLAYS},
    };
    const std::string old_table(100, 'a');
    for (const auto &c : cases) {
        for (const std::string &g : GENERATORS) {
            SCOPED_TRACE(std::string(c.cpu) + " " + g);
            temp_dir dir;
            write_file(dir / g, old_table);
            const run_result r = run_on(c.cpu, DOS_BIN "/" + g + ".COM", {}, dir);
            EXPECT_EQ(r.status, c.generator_status) << r.err;
            EXPECT_EQ(r.out, c.generator_out);
            EXPECT_EQ(read_file(dir / g).size(), c.generator_status ? old_table.size() : 32768u);
        }
        for (const char *player : {"TABPLAY1", "TABPLAY2"}) {
            SCOPED_TRACE(std::string(c.cpu) + " " + player);
            temp_dir dir;
            write_file(dir / "T", std::string(32768, 'a'));
            const run_result r = run_on(c.cpu, DOS_BIN "/" + std::string(player) + ".COM", {"T", "1"}, dir,
                                        {"DDS_KEY=ctrl", "DDS_KEY_AFTER=1000"});
            EXPECT_EQ(r.status, c.player_status) << r.err;
            EXPECT_EQ(r.out, c.player_out);
        }
    }
}

}  // namespace

namespace {

// Runs the bytes as X.COM in a fresh folder.
run_result run_bytes(const std::string &bytes, const run_options &opt = {}) {
    temp_dir dir;
    write_file(dir / "X.COM", bytes);
    return run(DOSRUN, {"X.COM"}, dir.path, opt);
}

// However broken the program, the harness ends it itself: 125 and a message with CS:IP.
TEST(Dosrun, EndsABrokenProgramWithWhereItWas) {
    const std::string to_ffff_fff0 = std::string("\xB8\xFF\xFF\x8E\xD8\xBA\xF0\xFF", 8);  // DS:DX = FFFF:FFF0
    struct {
        const char *what;
        std::string program;
        const char *limit;
        const char *message;
    } cases[] = {
        // jnc into the zeroed PSP, where 00 00 (add [bx+si],al) rewrites the code at the
        // entry point: a new translation for nearly every instruction.
        {"rewrites the code it runs", "s", "700000", "stopped after 700000 instructions"},
        {"halts", "\xF4", "", "halted the CPU (HLT) with no interrupt to wake it"},
        {"halts with interrupts off", "\xFA\xF4", "", "halted the CPU (HLT)"},
        {"jumps past 1 MiB", std::string("\xEA\x10\x00\xFF\xFF", 5), "", "ran into memory past 1 MiB"},
        {"writes past 1 MiB", std::string("\xB8\xFF\xFF\x8E\xD8\xC6\x06\xF0\xFF\x00", 10), "",
         "wrote 1 byte at linear address 10FFE0h, past 1 MiB"},
        {"reads a file into memory past 1 MiB",
         to_ffff_fff0 + std::string("\xB4\x3F\x31\xDB\xB9\x40\x00\xCD\x21", 9), "",
         "int 21h function 3Fh: the buffer at FFFF:FFF0 of 64 bytes reaches past 1 MiB"},
        {"writes a file from memory past 1 MiB",
         to_ffff_fff0 + std::string("\xB4\x40\xBB\x01\x00\xB9\x40\x00\xCD\x21", 10), "",
         "int 21h function 40h: the buffer at FFFF:FFF0 of 64 bytes reaches past 1 MiB"},
        {"opens a name that runs past 1 MiB", to_ffff_fff0 + std::string("\xB8\x00\x3D\xCD\x21", 5), "",
         "int 21h function 3Dh: the file name at FFFF:FFF0 runs past 1 MiB"},
        {"switches to protected mode", "\x0F\x20\xC0\x0C\x01\x0F\x22\xC0\xEB\xFE", "1000000",
         "switched the CPU to protected mode"},
        {"divides by zero", "\x31\xC9\xF7\xF1", "", "interrupt 00h is not provided (divide error)"},
        // Encodings a CPU rejects that Unicorn aborts on while translating them.
        {"calls far through a register", "\xFF\xDD", "", "the CPU emulator (Unicorn) failed with SIGABRT"},
        {"locks a string instruction", "\xF0\xA7", "", "the CPU emulator (Unicorn) failed with SIGABRT"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        run_options opt;
        if (*c.limit) opt.env = {std::string("DDS_INSTRUCTION_LIMIT=") + c.limit};
        const run_result r = run_bytes(c.program, opt);
        EXPECT_EQ(r.status, FAULT) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("(next instruction "), std::string::npos) << r.err;
    }
}

// A .COM is a regular file that fits its segment above the PSP: nothing else is read,
// so a device can neither flood the harness nor a FIFO block it.
TEST(Dosrun, RunsOnlyARegularFileThatFitsASegment) {
    const std::string exit7("\xB8\x07\x4C\xCD\x21", 5);  // mov ax,4C07h; int 21h
    struct {
        const char *what;
        const char *program;  // a name in the folder, or a path
        int status;
        const char *message;
    } cases[] = {
        {"65280 bytes, the most", "FULL.COM", 7, ""},
        {"65281 bytes", "OVER.COM", FAULT, "OVER.COM is 65281 bytes: a .COM program is 1..65280 bytes"},
        {"empty", "EMPTY.COM", FAULT, "EMPTY.COM is 0 bytes"},
        {"a directory", "DIR.COM", FAULT, "DIR.COM is a directory, not a .COM program"},
        {"a FIFO", "FIFO.COM", FAULT, "FIFO.COM is not a regular file"},
        {"a device without end", "/dev/zero", FAULT, "/dev/zero is not a regular file"},
        {"missing", "NONE.COM", FAULT, "cannot open the program NONE.COM: No such file or directory"},
    };
    temp_dir dir;
    write_file(dir / "FULL.COM", exit7 + std::string(65280 - exit7.size(), '\x90'));
    write_file(dir / "OVER.COM", exit7 + std::string(65281 - exit7.size(), '\x90'));
    write_file(dir / "EMPTY.COM", "");
    ASSERT_EQ(mkdir((dir / "DIR.COM").c_str(), 0755), 0);
    ASSERT_EQ(mkfifo((dir / "FIFO.COM").c_str(), 0644), 0);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const run_result r = run(DOSRUN, {c.program}, dir.path);
        EXPECT_EQ(r.status, c.status) << r.err;
        if (*c.message) {
            EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        } else {
            EXPECT_EQ(r.err, "");
        }
    }
}

// Ctrl-C holds Ctrl, which ends the player as a key would; a program that never looks
// at the keys is ended by the harness a moment later, or at once by a second Ctrl-C.
TEST(Dosrun, CtrlCEndsAnyRun) {
    const std::string loop("\xEB\xFE", 2);  // jmp $, touching no port
    struct {
        const char *what;
        bool player;
        std::vector<int> sigint_ms;
        int status;
        const char *message;
    } cases[] = {
        {"the player stops as for Ctrl", true, {300}, 0, ""},
        {"a loop ends after the grace", false, {300}, 130, "interrupted by Ctrl-C: the program did not end"},
        {"a second Ctrl-C ends it at once", false, {300, 400}, 130, "interrupted by a second Ctrl-C"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        temp_dir dir;
        write_file(dir / "T", std::string(32768, '\x40'));
        write_file(dir / "LOOP.COM", loop);
        run_options opt;
        opt.sigint_ms = c.sigint_ms;
        const auto start = std::chrono::steady_clock::now();
        const run_result r = c.player ? run(DOSRUN, {DOS_BIN "/TABPLAY1.COM", "T", "1"}, dir.path, opt)
                                      : run(DOSRUN, {"LOOP.COM"}, dir.path, opt);
        const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_LT(took, 10) << "not ended within a moment of the Ctrl-C";
        if (*c.message) {
            EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
            EXPECT_NE(r.err.find("(next instruction 1000:0100"), std::string::npos) << r.err;
        } else {
            EXPECT_EQ(r.err, "");
            EXPECT_EQ(r.out, "Generator running (hit CTRL, ALT, or SHIFT to exit). . .\r\n");
        }
    }
}

// Programs of random bytes, the same ones every run: each ends with a status of its own
// or the harness's, never a signal, and every message of the harness says where.
TEST(Dosrun, RandomProgramsNeverCrashOrHangIt) {
    std::mt19937 random(20261222);
    for (int i = 0; i < 300; i++) {
        std::string program(1 + random() % 256, '\0');
        for (char &b : program) b = char(random());
        SCOPED_TRACE("program " + std::to_string(i));
        run_options opt;
        opt.env = {"DDS_INSTRUCTION_LIMIT=20000"};
        const run_result r = run_bytes(program, opt);
        ASSERT_NE(r.status, -1) << "ended by a signal:\n" << r.err;
        for (size_t at = r.err.find("dosrun: "); at != std::string::npos;
             at = r.err.find("dosrun: ", at + 1)) {
            const std::string line = r.err.substr(at, r.err.find('\n', at) - at);
            EXPECT_NE(line.find("(next instruction "), std::string::npos) << line;
        }
    }
}

}  // namespace

// TABMAKE.COM on the emulated CPU, whose x87 keeps 64-bit significands unless told
// otherwise (DOSBox's works in the host's doubles, and so cannot show it): with its
// start-up's 53-bit precision it writes the Linux build's tables byte for byte.
namespace {

const std::string TABMAKE_COM = DOS_BIN "/TABMAKE.COM";

// The command tail as DOS gets it: a word with blanks goes in quotes.
std::vector<std::string> dos_words(const std::vector<std::string> &args) {
    std::vector<std::string> words;
    for (const std::string &a : args) words.push_back(a.find(' ') == std::string::npos ? a : "\"" + a + "\"");
    return words;
}

struct both_tables {
    run_result dos, linux;
    std::string dos_table, linux_table;
};

both_tables make_both(const std::string &com, const tabmake_cases::table_case &c) {
    both_tables b;
    temp_dir dos_dir, linux_dir;
    for (const auto &[name, content] : c.inputs)
        write_file(dos_dir / name, content), write_file(linux_dir / name, content);
    std::vector<std::string> args{"T"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    std::vector<std::string> argv{com};
    for (const std::string &w : dos_words(args)) argv.push_back(w);
    b.dos = run(DOSRUN, argv, dos_dir.path);
    b.linux = run(host_program("TABMAKE"), args, linux_dir.path);
    b.dos_table = read_file(dos_dir / "T");
    b.linux_table = read_file(linux_dir / "T");
    return b;
}

class DosrunTabmake : public testing::TestWithParam<tabmake_cases::table_case> {};

TEST_P(DosrunTabmake, WritesTheLinuxTableByteForByte) {
    const both_tables b = make_both(TABMAKE_COM, GetParam());
    ASSERT_EQ(b.dos.status, 0) << b.dos.out << b.dos.err;
    ASSERT_EQ(b.linux.status, 0) << b.linux.err;
    std::string said;  // the Linux build's messages as DOS prints them
    for (char c : b.linux.err) said += c == '\n' ? std::string("\r\n") : std::string(1, c);
    EXPECT_EQ(b.dos.out, said);
    ASSERT_EQ(b.dos_table.size(), 32768u);
    size_t differ = 0;
    for (size_t n = 0; n < b.dos_table.size(); n++) differ += b.dos_table[n] != b.linux_table[n];
    EXPECT_EQ(differ, 0u) << "samples that differ from the Linux build's";
}

// Under the sanitizers (which watch dosrun, not the DOS program, and slow it six
// times) a few cases reach its file services; the arithmetic is compared in the
// normal tree.
std::vector<tabmake_cases::table_case> dosrun_cases() {
    std::vector<tabmake_cases::table_case> all = tabmake_cases::tables();
#ifdef __SANITIZE_ADDRESS__
    std::vector<tabmake_cases::table_case> some;
    for (const auto &c : all)
        if (std::string(c.what) == "sine" || std::string(c.what).rfind("points, ", 0) == 0) some.push_back(c);
    return some;
#else
    return all;
#endif
}

INSTANTIATE_TEST_SUITE_P(Cases, DosrunTabmake, testing::ValuesIn(dosrun_cases()), [](const auto &info) {
    std::string name;
    for (const char *c = info.param.what; *c; c++) name += isalnum(uint8_t(*c)) ? *c : '_';
    return name;
});

// The bad inputs under dosrun give the Linux build's messages (as DOS prints them) and
// statuses, and leave the table as it was.
TEST(DosrunTabmake, BadInputGivesTheLinuxMessagesAndStatuses) {
    for (const tabmake_cases::bad_case &c : tabmake_cases::bad()) {
        temp_dir dir;
        tabmake_cases::files inputs = c.inputs;
        if (inputs.empty()) inputs.push_back({"T", "old table"});
        for (const auto &[name, content] : inputs) write_file(dir / name, content);
        std::vector<std::string> argv{TABMAKE_COM};
        for (const std::string &w : dos_words(c.args)) argv.push_back(w);
        SCOPED_TRACE(argv.size() > 2 ? argv[2].substr(0, 60) : "");
        const run_result r = run(DOSRUN, argv, dir.path);
        EXPECT_EQ(r.status, c.status) << r.err;
        if (c.message) {
            EXPECT_EQ(r.out, std::string("TABMAKE: ") + c.message + "\r\n");
        } else {
            EXPECT_EQ(r.out.rfind("Usage: TABMAKE <table> <formula> [options]", 0), 0u) << r.out;
        }
        EXPECT_EQ(read_file(dir / inputs[0].first), inputs[0].second);
    }
}

// The same program with the generators' start-up, which leaves the x87 at 64 bits:
// its arithmetic is no longer the Linux build's, and the comparison above shows it.
TEST(DosrunTabmakePrecision, WithoutTheDoubleSettingTheTablesDiffer) {
    const both_tables b = make_both(DOS_TEST_BIN "/TMAKE64.COM", {"sine", {"sin(x)"}});
    ASSERT_EQ(b.dos.status, 0) << b.dos.out << b.dos.err;
    ASSERT_EQ(b.dos_table.size(), 32768u);
    EXPECT_NE(b.dos_table, b.linux_table);
}

// Start-up refuses what the generators refuse, before the table is touched; the work
// area needs 352 KiB from the program's segment (0x1000 here) up: to 0x6800, and any
// less is said with that figure.
TEST(DosrunTabmakeMachine, RefusesAMachineOrMemoryItCannotUse) {
    struct row {
        const char *cpu, *memory_top;
        int status;
        std::string out;
    } rows[] = {
        {"8086", "0xA000", 9, "This program needs a 386 or later\r\n"},
        {"286", "0xA000", 9, "This program needs a 386 or later\r\n"},
        {"386", "0xA000", 10, "This program needs a maths coprocessor\r\n"},
        {"386-em-clear", "0xA000", 10, "This program needs a maths coprocessor\r\n"},
        // Every size short of it gets the one message with the figure: 64 KiB (the least
        // DOS gives a .COM here), 96 KiB (once the start-up's own least), 128 KiB, 352 less one.
        {"386+387", "0x2000", 8,
         "TABMAKE: not enough memory: a table is made in 352 KiB of conventional memory\r\n"},
        {"386+387", "0x2800", 8,
         "TABMAKE: not enough memory: a table is made in 352 KiB of conventional memory\r\n"},
        {"386+387", "0x3000", 8,
         "TABMAKE: not enough memory: a table is made in 352 KiB of conventional memory\r\n"},
        {"386+387", "0x67FF", 8,
         "TABMAKE: not enough memory: a table is made in 352 KiB of conventional memory\r\n"},
        {"386", "0x2000", 10, "This program needs a maths coprocessor\r\n"},
        {"386+387", "0x6800", 0, ""},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(std::string(r.cpu) + " " + r.memory_top);
        temp_dir dir;
        write_file(dir / "T", "old table");
        const run_result res =
            run_on(r.cpu, TABMAKE_COM, {"T", "sin(x)"}, dir, {std::string("DDS_MEMORY_TOP=") + r.memory_top});
        EXPECT_EQ(res.status, r.status) << res.err;
        EXPECT_EQ(res.out, r.out);
        EXPECT_EQ(read_file(dir / "T").size(), r.status ? 9u : 32768u);
    }
}

// A DOS device's name is the device, as DOS has it: no host file is made or found for it,
// and TABMAKE.COM reports what it reports under DOSBox.
// A case each, so that ctest spreads the runs (each is a whole dosrun, slow under ASan).
class DosrunDeviceNames : public testing::TestWithParam<tabmake_cases::device_case> {};

TEST_P(DosrunDeviceNames, ATableNamedAsADeviceMakesNoFile) {
    const tabmake_cases::device_case &c = GetParam();
    temp_dir dir;
    const run_result r = run(DOSRUN, {TABMAKE_COM, c.name, "0"}, dir.path);
    std::vector<std::string> left;
    for (const auto &e : std::filesystem::directory_iterator(dir.path))
        left.push_back(e.path().filename());
    if (c.device) {
        EXPECT_EQ(r.status, 5) << r.err;
        EXPECT_EQ(r.out, tabmake_cases::device_message(c.name));
        EXPECT_EQ(left, std::vector<std::string>{});
    } else {
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_EQ(left, std::vector<std::string>{tabmake_cases::file_made(c.name)});
    }
}

INSTANTIATE_TEST_SUITE_P(Names, DosrunDeviceNames, testing::ValuesIn(tabmake_cases::device_names()),
                         [](const auto &info) {
                             std::string name = std::to_string(info.index) + "_";
                             for (const char *c = info.param.name; *c; c++)
                                 name += isalnum(uint8_t(*c)) ? *c : '_';
                             return name;
                         });

// Opened, a device is what DOS makes of it: NUL and the printers and serial lines this PC
// gives DOS nothing behind read as empty and take every write; CON is the console. A host
// file of the device's name is never reached.
TEST(DosrunDevices, OpenedDevicesAreNullOrTheConsole) {
    struct row {
        const char *table;  // the player's table
        std::string input;  // standard input
        int first_code;     // the recording's first sample after the table's first write
    } rows[] = {
        {"NUL", "", 0},
        {"prn.tab", "", 0},
        {"C:\\LPT2", "", 0},
        {"CON", std::string(32768, '\x40'), 0x40},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.table);
        temp_dir dir;
        write_file(dir / "nul", "a host file of the name, which DOS never reaches");
        run_options opt;
        opt.input = r.input;
        opt.env = {"DDS_KEY=ctrl", "DDS_KEY_AFTER=100", "DDS_RECORD=rec.wav"};
        const run_result res = run(DOSRUN, {DOS_BIN "/TABPLAY1.COM", r.table, "1"}, dir.path, opt);
        EXPECT_EQ(res.status, 0) << res.out << res.err;
        const std::string wav = read_file(dir / "rec.wav");
        ASSERT_GT(wav.size(), 44u + 50);
        EXPECT_EQ(static_cast<uint8_t>(wav[44 + 50]), r.first_code);
        EXPECT_EQ(read_file(dir / "nul"), "a host file of the name, which DOS never reaches");
        size_t files = 0;
        for (const auto &e : std::filesystem::directory_iterator(dir.path)) files += e.is_regular_file();
        EXPECT_EQ(files, 2u) << "nul and rec.wav";
    }
}

// A signal while TABMAKE.COM has its new table under a made-up name: SIGTERM and SIGHUP
// are Ctrl-C, which TABMAKE.COM does not look at, so it ends within its second or is
// ended; any other (SIGQUIT) ends the run at once, and then dosrun by it. Either way the
// made-up file is removed (or, once closed, renamed by the program), and the old table is
// whole or the new one is. dosrun is stopped while the made-up file stands, then sent the
// signal and let go on.
// A signal each, so that ctest spreads the runs (each is a whole dosrun, slow under ASan).
class DosrunEndingSignals : public testing::TestWithParam<int> {};

TEST_P(DosrunEndingSignals, LeaveNoStagedFile) {
    const std::string old_table(32768, '\x55');
    const int sig = GetParam();
    bool caught = false;
    for (int attempt = 0; attempt < 20 && !caught; attempt++) {
        temp_dir dir;
        write_file(dir / "T", old_table);
        const auto staged = [&] {
            for (const auto &e : std::filesystem::directory_iterator(dir.path))
                if (e.path().filename() != "T") return true;
            return false;
        };
        const pid_t pid = fork();
        if (pid == 0) {
            const rlimit no_core = {0, 0};
            setrlimit(RLIMIT_CORE, &no_core);
            if (chdir(dir.path.c_str())) _exit(127);
            const int null = open("/dev/null", O_RDWR);
            dup2(null, 1), dup2(null, 2);
            execl(DOSRUN.c_str(), DOSRUN.c_str(), TABMAKE_COM.c_str(), "T", "sin(x)", nullptr);
            _exit(127);
        }
        int status;
        caught = signal_while(pid, staged, sig, status);
        if (!caught) continue;
        if (sig != SIGTERM && sig != SIGHUP) {
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << status;
        } else {
            EXPECT_TRUE(WIFEXITED(status) && (WEXITSTATUS(status) == 0 || WEXITSTATUS(status) == 130))
                << status;
        }
        std::vector<std::string> left;
        for (const auto &e : std::filesystem::directory_iterator(dir.path))
            left.push_back(e.path().filename());
        EXPECT_EQ(left, std::vector<std::string>{"T"});
        const std::string table = read_file(dir / "T");
        EXPECT_TRUE(table == old_table ||
                    table == make_both(TABMAKE_COM, {"sine", {"sin(x)"}}).linux_table)
            << "the table is neither the old one nor the new one";
    }
    EXPECT_TRUE(caught) << "dosrun was never stopped while the table was staged";
}

// Ctrl-C's (SIGTERM, SIGHUP), then others that end dosrun by themselves; SIGABRT from kill
// is no crash of the emulator's; a real-time signal has no name of glibc's.
INSTANTIATE_TEST_SUITE_P(Signals, DosrunEndingSignals,
                         testing::Values(SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGALRM, SIGABRT, SIGTRAP, SIGRTMIN),
                         [](const auto &info) {
                             const char *abbrev = sigabbrev_np(info.param);
                             return abbrev ? std::string(abbrev) : "RT" + std::to_string(info.param - SIGRTMIN);
                         });

}  // namespace
