// The host player on a real printer port (DDS_PORT), on a machine without one: the
// program runs its real ppdev code against a preloaded fake of the device that sits on
// the printer-port model (tests/fake_ppdev.cpp). Also the pieces that decide what the
// user sees: the console's keys and the gap figures of the report.
#include <grp.h>
#include <gtest/gtest.h>
#include <linux/keyboard.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <sstream>

#include "console.h"
#include "gap_histogram.h"
#include "tests/playback_cases.h"
#include "tests/process.h"

namespace {

using player_cases::RUNNING;

const char *const PORT_NOT_CLAIMED = "";  // an empty call log: the device was never opened

// A run folder with TONEGAP in it, and the fake device's path inside it.
struct port_dir : temp_dir {
    port_dir() {
        const run_result gen = run(host_program("TONEGAP"), {}, path);
        EXPECT_EQ(gen.status, 0) << gen.err;
    }
    std::string device() const { return *this / "parport0"; }
};

// The environment of a run through the fake: DDS_PORT names its device, the call log and
// the report go to the folder. ASan must not insist on coming first in the library list.
std::vector<std::string> port_env(const port_dir &dir, std::vector<std::string> more) {
    std::vector<std::string> env = {
        "LD_PRELOAD=" FAKE_PPDEV,          "ASAN_OPTIONS=verify_asan_link_order=0",
        "FAKE_PPDEV_PATH=" + dir.device(), "FAKE_PPDEV_LOG=" + dir / "calls.log",
        "DDS_PORT=" + dir.device(),        "DDS_REPORT=" + dir / "report.txt"};
    env.insert(env.end(), more.begin(), more.end());
    return env;
}

run_options with_env(std::vector<std::string> env) {
    run_options opt;
    opt.env = std::move(env);
    return opt;
}

// The fake's call log with each run of register accesses as one "io" line.
std::string calls(const port_dir &dir) {
    std::istringstream in(read_file(dir / "calls.log"));
    std::string line, out;
    bool in_io = false;
    while (std::getline(in, line)) {
        // An access to an unclaimed port stays a line of its own: the tests look for it.
        const bool io = (!line.compare(0, 7, "rstatus") || !line.compare(0, 5, "wdata")) &&
                        line.find("unclaimed") == std::string::npos;
        if (io && in_io) continue;
        in_io = io;
        out += (io ? "io" : line) + "\n";
    }
    return out;
}

std::map<std::string, std::string> report(const temp_dir &dir) {
    std::istringstream in(read_file(dir / "report.txt"));
    std::map<std::string, std::string> r;
    std::string line;
    while (std::getline(in, line)) {
        const size_t eq = line.find('=');
        if (eq != std::string::npos) r[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return r;
}

unsigned long long number(const std::map<std::string, std::string> &r, const std::string &name) {
    const auto it = r.find(name);
    if (it == r.end()) {
        ADD_FAILURE() << "no " << name << " in the report";
        return 0;
    }
    return std::stoull(it->second);
}

// Lines of standard error other than those that depend on the machine and its load:
// the real-time line, and the lines of status reads too far apart or edges lost.
std::string errors_besides_timing(const std::string &err) {
    std::istringstream in(err);
    std::string line, out;
    while (std::getline(in, line))
        if (line.find(": real time: ") == std::string::npos &&
            line.find("gaps between status reads were longer") == std::string::npos &&
            line.find("clock edges were lost") == std::string::npos)
            out += line + "\n";
    return out;
}

// Ctrl-C once the program has said it is running, after_ms later.
run_options ctrl_c_after(std::vector<std::string> env, int after_ms) {
    run_options opt = with_env(std::move(env));
    opt.signals = {{SIGINT, RUNNING, after_ms}};
    return opt;
}

const char *const CLAIMED_RUN = "open\nexcl\nclaim\nsetmode 256\ndatadir 0\nio\nrelease\nclose\n";

// With the device's clock in virtual time the port plays exactly what the simulated PC
// records for the same scripted run, in both builds.
TEST(RealPort, PlaysWhatTheSimulatedPcRecords) {
    for (const char *player : {"TABPLAY1", "TABPLAY2"}) {
        SCOPED_TRACE(player);
        port_dir dir;
        const std::vector<std::string> stop = {"DDS_KEY=ctrl", "DDS_KEY_AFTER=40000"};
        std::vector<std::string> sim_env = stop;
        sim_env.push_back("DDS_RECORD=" + dir / "sim.wav");
        const run_result sim = run(host_program(player), {"TONEGAP", "1024"}, dir.path, with_env(sim_env));
        ASSERT_EQ(sim.status, 0) << sim.err;

        std::vector<std::string> more = stop;
        more.insert(more.end(), {"FAKE_PPDEV_NS=1000", "FAKE_PPDEV_RECORD=" + dir / "port.wav"});
        const run_result res =
            run(host_program(player), {"TONEGAP", "1024"}, dir.path, with_env(port_env(dir, more)));
        EXPECT_EQ(res.status, 0) << res.err;
        EXPECT_EQ(res.out, RUNNING);
        EXPECT_EQ(errors_besides_timing(res.err), "");
        const std::string sim_wav = read_file(dir / "sim.wav"), port_wav = read_file(dir / "port.wav");
        EXPECT_EQ(sim_wav.size(), 44u + 40000u);
        EXPECT_TRUE(sim_wav == port_wav) << "the recordings differ";
        EXPECT_EQ(calls(dir), CLAIMED_RUN);
    }
}

// The sweep player on a real port: a sweep plays what the simulated PC records, and a
// keyed run follows the device's own pin 10, as the simulated PC's DDS_ACK makes it;
// DDS_ACK itself does not apply there.
TEST(RealPort, SweepPlayerPlaysAndReadsThePin) {
    struct row {
        std::vector<std::string> args;
        const char *ack_every;  // "" for none
    };
    const row rows[] = {{{"TONEGAP", "LOG", "100", "9000", "30000", "TRI"}, ""},
                        {{"TONEGAP", "KEY", "100", "3000"}, "700"}};
    for (const row &r : rows) {
        SCOPED_TRACE(r.args[1]);
        port_dir dir;
        std::vector<std::string> sim_env = {"DDS_KEY=ctrl", "DDS_KEY_AFTER=40000",
                                            "DDS_RECORD=" + dir / "sim.wav"};
        if (*r.ack_every) sim_env.push_back(std::string("DDS_ACK=every:") + r.ack_every);
        const run_result sim = run(host_program("TABSWP1"), r.args, dir.path, with_env(sim_env));
        ASSERT_EQ(sim.status, 0) << sim.err;
        std::vector<std::string> more = {"DDS_KEY=ctrl", "DDS_KEY_AFTER=40000", "FAKE_PPDEV_NS=1000",
                                         "FAKE_PPDEV_RECORD=" + dir / "port.wav"};
        if (*r.ack_every) more.push_back(std::string("FAKE_PPDEV_ACK_EVERY=") + r.ack_every);
        const run_result res = run(host_program("TABSWP1"), r.args, dir.path, with_env(port_env(dir, more)));
        EXPECT_EQ(res.status, 0) << res.err;
        EXPECT_EQ(errors_besides_timing(res.err), "");
        const std::string sim_wav = read_file(dir / "sim.wav");
        EXPECT_EQ(sim_wav.size(), 44u + 40000u);
        EXPECT_TRUE(sim_wav == read_file(dir / "port.wav")) << "the recordings differ";
    }
    port_dir dir;
    const run_result refused = run(host_program("TABSWP1"), {"TONEGAP", "KEY", "1", "2"}, dir.path,
                                   with_env(port_env(dir, {"DDS_ACK=every:5", "DDS_KEY=ctrl"})));
    EXPECT_EQ(refused.status, 78);
    EXPECT_NE(refused.err.find("DDS_ACK=every:5 does not apply: the real port's ACK line (pin 10) is read"),
              std::string::npos)
        << refused.err;
    EXPECT_EQ(refused.out, "");
}

// The port is claimed before the first register access and released after the last,
// however the run ends: a scripted key, Ctrl-C with a clock, Ctrl-C with none.
TEST(RealPort, ClaimsBeforeTheFirstAccessAndReleasesAfterTheLast) {
    struct row {
        const char *name;
        std::vector<std::string> env;
        bool ctrl_c;
        const char *said;  // besides the lines of timing
    };
    const row rows[] = {
        {"scripted key", {"DDS_KEY=ctrl", "DDS_KEY_AFTER=500", "FAKE_PPDEV_NS=1000"}, false, ""},
        {"Ctrl-C", {}, true, ""},
        {"Ctrl-C, no clock",
         {"FAKE_PPDEV_CLOCK_HZ=0"},
         true,
         "no sample was written: the port showed no clock edge in "},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        port_dir dir;
        const run_options opt =
            r.ctrl_c ? ctrl_c_after(port_env(dir, r.env), 300) : with_env(port_env(dir, r.env));
        const run_result res = run(host_program("TABPLAY1"), {"TONEGAP", "1024"}, dir.path, opt);
        EXPECT_EQ(res.status, 0) << res.err;
        EXPECT_EQ(res.out, RUNNING);
        const std::string said = errors_besides_timing(res.err);
        if (*r.said) {
            EXPECT_EQ(said.rfind("TABPLAY1: DDS_PORT=" + dir.device() + ": " + r.said, 0), 0u) << said;
            EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
        } else {
            EXPECT_EQ(said, "");
        }
        EXPECT_EQ(calls(dir), CLAIMED_RUN);
        const auto rep = report(dir);
        EXPECT_EQ(rep.count("mask_on_exit") ? rep.at("mask_on_exit") : "", "0xb8");  // still simulated
    }
}

// The scripted stop counts the edges the player saw in its status reads; the report says
// which port was real and how the reads were spaced against half a period of DDS_CLOCK_HZ.
TEST(RealPort, ReportsReadsEdgesAndGaps) {
    struct row {
        const char *clock_hz;  // DDS_CLOCK_HZ, the rate the user states; nullptr: the default
        const char *half_period_ns;
        bool every_gap_over;  // no status read through a system call takes under 50 ns
    };
    const row rows[] = {
        {nullptr, "15258", false}, {"1000", "500000", false}, {"10000000", "50", true}, {"0", "none", false}};
    for (const row &r : rows) {
        SCOPED_TRACE(r.clock_hz ? r.clock_hz : "default");
        port_dir dir;
        std::vector<std::string> more = {"DDS_KEY=alt", "DDS_KEY_AFTER=3000", "FAKE_PPDEV_NS=1000"};
        if (r.clock_hz) more.push_back(std::string("DDS_CLOCK_HZ=") + r.clock_hz);
        const run_result res =
            run(host_program("TABPLAY1"), {"TONEGAP", "1024"}, dir.path, with_env(port_env(dir, more)));
        EXPECT_EQ(res.status, 0) << res.err;
        const auto rep = report(dir);
        EXPECT_EQ(rep.count("real_port") ? rep.at("real_port") : "", dir.device());
        EXPECT_EQ(number(rep, "edges_seen"), 3000u);
        EXPECT_EQ(number(rep, "samples_written"), 3000u);
        const auto reads = number(rep, "status_reads");
        EXPECT_GE(reads, 2u * 3000u);  // a 0 and a 1 for every edge
        EXPECT_LE(number(rep, "read_gap_median_ns"), number(rep, "read_gap_max_ns"));
        EXPECT_GT(number(rep, "read_gap_median_ns"), 0u);
        EXPECT_EQ(rep.count("half_period_ns") ? rep.at("half_period_ns") : "", r.half_period_ns);
        if (r.every_gap_over) {
            EXPECT_EQ(number(rep, "read_gaps_over_half_period"), reads - 1);
        }
        if (!strcmp(r.half_period_ns, "none")) {
            EXPECT_EQ(rep.at("read_gaps_over_half_period"), "none");
        }
        for (const char *simulated_card : {"edges_lost", "first_write_edge", "recording_samples"})
            EXPECT_EQ(rep.count(simulated_card), 0u) << simulated_card;
    }
}

// A port that cannot be had: one line naming the device and what to do, status 78, and
// nothing else opened (the table's name does not exist: opening it would print a message).
TEST(RealPort, RefusedPortStopsBeforeTheTableIsOpened) {
    struct row {
        const char *name;
        std::string error;              // FAKE_PPDEV_ERROR
        std::vector<std::string> said;  // in the message
        const char *calls;              // the fake's log
        std::vector<std::string> env = {};
        const char *program = "TABPLAY1";
    };
    const row rows[] = {
        {"no such device", "enoent", {"no such device", "modprobe parport_pc ppdev"}, "open\n"},
        {"permission", "eacces", {"permission denied", "usermod -aG"}, "open\n"},
        {"busy", "ebusy", {"the port is busy", "lp", "modprobe -r lp"}, "open\nexcl\nclaim\nclose\n"},
        {"no port behind the device", "enxio", {"no such device"}, "open\nexcl\nclaim\nclose\n"},
        {"not ppdev", "enotty", {"not a printer port device"}, "open\nnot ppdev\nclose\n"},
        // Settings of the simulated card, which a real port cannot take.
        {"virtual pacing", "", {"DDS_PACING=virtual", "real time"}, PORT_NOT_CLAIMED, {"DDS_PACING=virtual"}},
        {"recording the DAC",
         "",
         {"DDS_RECORD", "the DAC is real"},
         PORT_NOT_CLAIMED,
         {"DDS_RECORD=rec.wav"}},
        {"bus time", "", {"DDS_BUS_NS=500 does not apply"}, PORT_NOT_CLAIMED, {"DDS_BUS_NS=500"}},
        {"clock level", "", {"DDS_CLOCK_LEVEL=1 does not apply"}, PORT_NOT_CLAIMED, {"DDS_CLOCK_LEVEL=1"}},
        // The real port stands at the program's own registers: anywhere else no read reaches it.
        {"another base",
         "",
         {"DDS_LPT_BASE=0x278 does not apply", "0x378 and 0x379"},
         PORT_NOT_CLAIMED,
         {"DDS_LPT_BASE=0x278", "DDS_KEY=ctrl", "DDS_KEY_AFTER=100"}},
        {"another base, LPT2",
         "",
         {"DDS_LPT_BASE=0x378 does not apply", "0x278 and 0x279"},
         PORT_NOT_CLAIMED,
         {"DDS_LPT_BASE=0x378", "DDS_KEY=ctrl", "DDS_KEY_AFTER=100"},
         "TABPLAY2"},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        port_dir dir;
        std::vector<std::string> more = {"FAKE_PPDEV_ERROR=" + r.error};
        more.insert(more.end(), r.env.begin(), r.env.end());
        const run_result res =
            run(host_program(r.program), {"MISSING", "1024"}, dir.path, with_env(port_env(dir, more)));
        EXPECT_EQ(res.status, 78);
        EXPECT_EQ(res.out, "");
        EXPECT_EQ(res.err.rfind(std::string(r.program) + ": DDS_PORT=" + dir.device() + ": ", 0), 0u)
            << res.err;
        EXPECT_EQ(std::count(res.err.begin(), res.err.end(), '\n'), 1) << res.err;
        for (const std::string &s : r.said)
            EXPECT_NE(res.err.find(s), std::string::npos) << s << " in " << res.err;
        EXPECT_EQ(calls(dir), r.calls);
        EXPECT_NE(access((dir / "report.txt").c_str(), F_OK), 0) << "a report was started";
        EXPECT_NE(access((dir / "rec.wav").c_str(), F_OK), 0) << "a recording was made";
    }
}

// A port refused by its path: status 78 before the table is opened, and one line on
// standard error naming the program, the setting and the path, with what it must say and
// what it must not.
void expect_port_refused(const std::string &program, const std::string &path, bool unprivileged,
                         const std::string &dir, const std::vector<std::string> &said,
                         const std::vector<std::string> &not_said = {}) {
    run_options opt = with_env({"DDS_PORT=" + path});
    opt.unprivileged = unprivileged;
    const run_result res = run(host_program(program), {"MISSING", "1024"}, dir, opt);
    EXPECT_EQ(res.status, 78);
    EXPECT_EQ(res.out, "");
    EXPECT_EQ(res.err.rfind(program + ": DDS_PORT=" + path + ": ", 0), 0u) << res.err;
    EXPECT_EQ(std::count(res.err.begin(), res.err.end(), '\n'), 1) << res.err;
    for (const std::string &s : said) EXPECT_NE(res.err.find(s), std::string::npos) << s << " in " << res.err;
    for (const std::string &s : not_said)
        EXPECT_EQ(res.err.find(s), std::string::npos) << s << " in " << res.err;
}

// The same refusals from the kernel itself, for paths a user may get wrong.
TEST(RealPort, PathsThatAreNoPrinterPortAreRefusedByName) {
    temp_dir dir;
    struct row {
        std::string path;
        std::vector<std::string> said;
        bool unprivileged;
    };
    const row rows[] = {
        {"/nonexistent/parport7", {"no such device", "modprobe parport_pc ppdev"}, false},
        {"/dev/null", {"not a printer port device"}, false},
        {dir.path, {"not a printer port device"}, false},  // a folder
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.path);
        if (r.unprivileged && geteuid() != 0) continue;  // our own file would open
        expect_port_refused("TABPLAY2", r.path, r.unprivileged, dir.path, r.said);
    }
}

// A port that stops answering mid-run ends playback with a message, a status of its
// own, and the port released; the report counts only what the device did.
TEST(RealPort, PortFailingMidRunEndsPlaybackAndReleasesIt) {
    struct row {
        const char *error;  // FAKE_PPDEV_ERROR
        const char *failed;
        unsigned long long reads, writes;  // in the report; ~0: some
    };
    const unsigned long long SOME = ~0ull;
    const row rows[] = {
        {"eio-after:0", "a status read failed", 0, 0},
        {"eio-after:100", "a status read failed", 100, SOME},
        {"wdata-eio-after:0", "a data write failed", SOME, 0},
        {"wdata-eio-after:5", "a data write failed", SOME, 5},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.error);
        port_dir dir;
        const run_result res = run(host_program("TABPLAY1"), {"TONEGAP", "1024"}, dir.path,
                                   with_env(port_env(dir, {std::string("FAKE_PPDEV_ERROR=") + r.error})));
        EXPECT_EQ(res.status, 74);
        EXPECT_EQ(res.out, RUNNING);
        EXPECT_NE(res.err.find("TABPLAY1: DDS_PORT=" + dir.device() + ": " + r.failed), std::string::npos)
            << res.err;
        EXPECT_EQ(calls(dir), CLAIMED_RUN);
        const auto rep = report(dir);  // the figures up to the fault
        const unsigned long long reads = number(rep, "status_reads"), writes = number(rep, "samples_written");
        if (r.reads == SOME) {
            EXPECT_GT(reads, 0u);
        } else {
            EXPECT_EQ(reads, r.reads);
        }
        if (r.writes == SOME) {
            EXPECT_GT(writes, 0u);
        } else {
            EXPECT_EQ(writes, r.writes);
        }
        if (!reads) {
            EXPECT_EQ(number(rep, "edges_seen"), 0u);
        }
    }
}

// A report that cannot be written whole: status 74, as on the simulated PC.
TEST(RealPort, AReportThatCannotBeWrittenGivesStatus74) {
    port_dir dir;
    const run_result res = run(host_program("TABPLAY1"), {"TONEGAP", "1024"}, dir.path,
                               with_env(port_env(dir, {"DDS_KEY=ctrl", "DDS_KEY_AFTER=200",
                                                       "FAKE_PPDEV_NS=1000", "DDS_REPORT=/dev/full"})));
    EXPECT_EQ(res.status, 74);
    EXPECT_EQ(res.out, RUNNING);
    EXPECT_EQ(
        errors_besides_timing(res.err),
        "TABPLAY1: simulated PC: DDS_REPORT=/dev/full: the report could not be written (No space left on "
        "device)\n");
    EXPECT_EQ(calls(dir), CLAIMED_RUN);
}

// Without real-time rights, one line says so and how to allow them; playback goes on.
TEST(RealPort, WithoutRealTimeRightsOneLineSaysHowToAllowThem) {
    rlimit rt;
    if (geteuid() != 0 || getrlimit(RLIMIT_RTPRIO, &rt) || rt.rlim_cur != 0)
        GTEST_SKIP() << "needs root, to run the player as nobody with no rtprio limit";
    port_dir dir;
    chmod((dir / "TONEGAP").c_str(), 0666);  // the player opens its table for update
    run_options opt = with_env(port_env(dir, {"DDS_KEY=lshift", "DDS_KEY_AFTER=200", "FAKE_PPDEV_NS=1000"}));
    opt.unprivileged = true;
    const run_result res = run(host_program("TABPLAY1"), {"TONEGAP", "1024"}, dir.path, opt);
    EXPECT_EQ(res.status, 0);
    EXPECT_EQ(res.out, RUNNING);
    EXPECT_EQ(errors_besides_timing(res.err), "");
    EXPECT_EQ(std::count(res.err.begin(), res.err.end(), '\n'),
              1 + (res.err.find("gaps between status reads") != std::string::npos))
        << res.err;
    for (const char *s : {"TABPLAY1: real time: ", "no real-time priority", "rtprio", "normal priority"})
        EXPECT_NE(res.err.find(s), std::string::npos) << s << " in " << res.err;
    EXPECT_EQ(number(report(dir), "edges_seen"), 200u);
}

// On a virtual console the held Shift, Ctrl or Alt stops playback by itself, with the
// simulated PC or a real port; where the console does not answer, Ctrl-C stands for Ctrl.
TEST(ConsoleKeys, HeldKeyStopsPlaybackOnAVirtualConsole) {
    struct row {
        const char *name;
        const char *shift_state;  // what the console answers; nullptr: it does not answer
        bool real_port;
        bool stops_by_itself;
    };
    const row rows[] = {
        {"shift", "1", false, true},  // 1 << KG_SHIFT
        {"ctrl", "4", false, true},   // 1 << KG_CTRL
        {"alt", "8", false, true},    // 1 << KG_ALT
        {"altgr", "2", false, true},  // 1 << KG_ALTGR
        {"ctrl, real port", "4", true, true},
        {"nothing held", "0", false, false},
        {"not a console", nullptr, false, false},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        port_dir dir;
        std::vector<std::string> env = {"LD_PRELOAD=" FAKE_PPDEV, "ASAN_OPTIONS=verify_asan_link_order=0",
                                        "DDS_REPORT=" + dir / "report.txt"};
        if (r.real_port) env = port_env(dir, {});
        if (r.shift_state) env.push_back(std::string("FAKE_PPDEV_SHIFT=") + r.shift_state);
        // A run that does not stop by itself is stopped by Ctrl-C 1.5 s after it starts playing.
        const run_result res =
            run(host_program("TABPLAY1"), {"TONEGAP", "1024"}, dir.path, ctrl_c_after(env, 1500));
        EXPECT_EQ(res.status, 0) << res.err;
        EXPECT_EQ(res.out, RUNNING);
        EXPECT_EQ(res.signals_sent, r.stops_by_itself ? 0 : 1);
        // On the simulated PC, in real time with nothing to hear it: one line says so, and
        // what stops it.
        std::string said;
        if (!r.real_port)
            said = std::string(
                       "TABPLAY1: simulated PC: playing in real time into a simulated DAC that nothing "
                       "hears (DDS_RECORD records it, DDS_AUDIO plays it on a sound card, DDS_PORT on a "
                       "real port); Ctrl-C stops it, standing for a held Ctrl") +
                   (r.shift_state ? ", and so do Shift, Ctrl and Alt on this console" : "") + "\n";
        EXPECT_EQ(errors_besides_timing(res.err), said);
        EXPECT_EQ(report(dir).count("mask_on_exit") ? report(dir).at("mask_on_exit") : "", "0xb8");
    }
}

// A scripted run takes its keys from the script alone, so it stays repeatable on a console.
TEST(ConsoleKeys, ScriptedRunIgnoresTheConsole) {
    port_dir dir;
    const run_result res =
        run(host_program("TABPLAY1"), {"TONEGAP", "1024"}, dir.path,
            with_env({"LD_PRELOAD=" FAKE_PPDEV, "ASAN_OPTIONS=verify_asan_link_order=0", "FAKE_PPDEV_SHIFT=4",
                      "DDS_KEY=ctrl", "DDS_KEY_AFTER=3000", "DDS_REPORT=" + dir / "report.txt"}));
    EXPECT_EQ(res.status, 0) << res.err;
    EXPECT_EQ(number(report(dir), "samples_written"), 3000u);
}

// The console's shift state as the BIOS byte's bits 0..3 (right Shift, left Shift, Ctrl, Alt).
TEST(ConsoleKeys, ShiftStateBecomesTheBiosBits) {
    struct row {
        int console_bits;
        uint8_t bios;
    };
    const row rows[] = {
        {0, 0x00},
        {1 << KG_SHIFT, 0x02},
        {1 << KG_SHIFTL, 0x02},
        {1 << KG_SHIFTR, 0x01},
        {1 << KG_CTRL, 0x04},
        {1 << KG_CTRLL, 0x04},
        {1 << KG_CTRLR, 0x04},
        {1 << KG_ALT, 0x08},
        {1 << KG_ALTGR, 0x08},
        {(1 << KG_SHIFTR) | (1 << KG_CTRL) | (1 << KG_ALT), 0x0d},
    };
    for (const row &r : rows)
        EXPECT_EQ(host::bios_keys(static_cast<uint8_t>(r.console_bits)), r.bios)
            << "console bits " << r.console_bits;
}

// Median, longest and gaps over the limit, in constant memory: exact below 512 ns, within
// 0.4% (rounded down) above.
TEST(GapFigures, MedianLongestAndGapsOverTheLimit) {
    struct row {
        const char *name;
        std::vector<uint64_t> gaps;
        uint64_t limit, median_low, median_high, max, over;
    };
    const row rows[] = {
        {"none", {}, 100, 0, 0, 0, 0},
        {"one", {300}, 100, 300, 300, 300, 1},
        {"exact, lower median", {100, 200, 300, 400}, 250, 200, 200, 400, 2},
        {"at the limit is not over", {250, 250, 251}, 250, 250, 250, 251, 1},
        {"large", {1000000, 1000000, 5}, 999999, 1000000 - 4000, 1000000, 1000000, 2},
        {"longest exact", {600, 123456789}, 1000, 600, 600, 123456789, 1},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        host::gap_histogram h(r.limit);
        for (uint64_t g : r.gaps) h.add(g);
        EXPECT_EQ(h.count(), r.gaps.size());
        EXPECT_GE(h.median(), r.median_low);
        EXPECT_LE(h.median(), r.median_high);
        EXPECT_EQ(h.max(), r.max);
        EXPECT_EQ(h.over_limit(), r.over);
    }
}

// ---- the advice on a port that cannot be opened follows what the path is

// Who may open a ppdev node follows from its mode bits, and a path that is no ppdev node
// gets no advice about the parport drivers. The nodes are real (made with mknod, of
// ppdev's major and a minor past the ports there can be, so no driver ever answers them),
// and the player runs as nobody where its permission is the question.
TEST(RealPortAdvice, FollowsTheModeBitsAndWhatThePathIs) {
    if (geteuid() != 0)
        GTEST_SKIP() << "*** needs root, to make device nodes and run as nobody: NOT tested ***";
    temp_dir dir;
    const group *lp = getgrnam("lp");
    const gid_t lp_gid = lp ? lp->gr_gid : 7;
    const std::string lp_name = lp ? "lp" : "7";
    struct row {
        const char *name;
        std::string path;
        mode_t mode;  // of the node made at path, or 0: the path is as it is
        gid_t gid;
        bool unprivileged;
        std::vector<std::string> said, not_said;
    };
    const row rows[] = {
        {"no group may open it",
         dir / "parport0",
         0600,
         0,
         true,
         {"permission denied", "(mode 600, owner root, group root)", "only its owner may open it",
          "udev rule", "SUBSYSTEM==\"ppdev\"", "sudo chgrp lp " + dir / "parport0", "sudo chmod 660"},
         {"usermod -aG root", "modprobe"}},
        {"its group may open it",
         dir / "parport0",
         0660,
         lp_gid,
         true,
         {"permission denied", "(mode 660, owner root, group " + lp_name + ")",
          "group " + lp_name + " may open it", "sudo usermod -aG " + lp_name + " $USER"},
         {"udev", "modprobe"}},
        {"no driver behind the node",
         dir / "parport0",
         0666,
         0,
         false,
         {"no such device", "modprobe parport_pc ppdev"},
         {"permission"}},
        {"a terminal",
         "/dev/tty",
         0,
         0,
         false,
         {"not a printer port device", "/dev/tty is the character device 5,0"},
         {"modprobe", "parport_pc"}},
        {"a regular file no one else may open",
         dir / "private",
         0,
         0,
         true,
         {"not a printer port device", "is a regular file"},
         {"permission", "usermod", "modprobe"}},
    };
    write_file(dir / "private", "");
    chmod((dir / "private").c_str(), 0600);
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        if (r.mode) {
            unlink(r.path.c_str());
            if (mknod(r.path.c_str(), S_IFCHR | r.mode, makedev(99, 200)))
                GTEST_SKIP() << "*** mknod is not allowed here: the advice is NOT tested ***";
            ASSERT_EQ(chown(r.path.c_str(), 0, r.gid), 0);
            ASSERT_EQ(chmod(r.path.c_str(), r.mode), 0);
        }
        expect_port_refused("TABPLAY1", r.path, r.unprivileged, dir.path, r.said, r.not_said);
    }
}

}  // namespace
