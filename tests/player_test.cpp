// The host player builds on the simulated PC, run as processes: the shared table of
// cases for both builds, then what only the host platform does (Ctrl-C, settings).
#include <gtest/gtest.h>
#include <signal.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <sstream>
#include <thread>

#include "tests/playback_cases.h"
#include "tests/process.h"

namespace {

using player_cases::player_build;
using player_cases::player_case;

player_build build(int lpt) {
    const std::string name = "TABPLAY" + std::to_string(lpt);
    player_build b{name, "LPT" + std::to_string(lpt), {host_program(name)}};
    b.says_losses = true;
    return b;
}

class HostPlayer : public testing::TestWithParam<std::tuple<int, player_case>> {};

TEST_P(HostPlayer, Runs) {
    player_cases::run_player_case(std::get<1>(GetParam()), build(std::get<0>(GetParam())));
}

INSTANTIATE_TEST_SUITE_P(Cases, HostPlayer,
                         testing::Combine(testing::Values(1, 2), testing::ValuesIn(player_cases::CASES)),
                         [](const auto &info) {
                             return "TABPLAY" + std::to_string(std::get<0>(info.param)) + "_" +
                                    std::get<1>(info.param).name;
                         });

class HostPlayerOutputs : public testing::TestWithParam<std::tuple<int, player_cases::output_case>> {};

TEST_P(HostPlayerOutputs, Runs) {
    player_cases::run_output_case(std::get<1>(GetParam()), build(std::get<0>(GetParam())));
}

INSTANTIATE_TEST_SUITE_P(Cases, HostPlayerOutputs,
                         testing::Combine(testing::Values(1, 2),
                                          testing::ValuesIn(player_cases::OUTPUT_CASES)),
                         [](const auto &info) {
                             return "TABPLAY" + std::to_string(std::get<0>(info.param)) + "_" +
                                    std::get<1>(info.param).name;
                         });

run_options with_env(std::vector<std::string> env) {
    run_options opt;
    opt.env = std::move(env);
    return opt;
}

std::string report_of(const temp_dir &dir) {
    std::string report(1, '\n');  // so every line, the first too, is found as "\nline\n"
    return report += read_file(dir / "report.txt");
}

bool has(const std::string &report, const std::string &line) {
    return report.find("\n" + line + "\n") != std::string::npos;
}

// Ctrl-C, sent once the program has said it is running.
run_options stopped_by(int signal, std::vector<std::string> env, int after_ms = 300) {
    run_options opt;
    opt.env = std::move(env);
    opt.signals = {{signal, player_cases::RUNNING, after_ms}};
    return opt;
}

// What the simulated PC says of a real-time run nobody hears.
constexpr const char *INTO_NOTHING =
    "TABPLAY1: simulated PC: playing in real time into a simulated DAC that "
    "nothing hears";
constexpr const char *NO_EDGE =
    "TABPLAY1: simulated PC: no sample was written: no clock edge came (DDS_CLOCK_HZ=0)";

// Ctrl-C stands for Ctrl: playback ends, the mask comes back, the resync sets the clock.
// A run in real time that nothing hears says so, and one with no clock that it wrote nothing.
TEST(HostPlayer, CtrlCEndsPlaybackInRealTime) {
    struct row {
        const char *name;
        std::vector<std::string> env;
        std::vector<std::string> said;  // lines on standard error, besides a line of lost edges
    };
    const row rows[] = {
        {"clock", {}, {INTO_NOTHING}},
        {"no clock, stuck low", {"DDS_CLOCK_HZ=0"}, {INTO_NOTHING, NO_EDGE}},
        {"no clock, stuck high", {"DDS_CLOCK_HZ=0", "DDS_CLOCK_LEVEL=1"}, {INTO_NOTHING, NO_EDGE}},
        {"recorded", {"DDS_RECORD=rec.wav"}, {}},
        {"scripted key far away, virtual time", {"DDS_KEY=ctrl", "DDS_KEY_AFTER=100000000000"}, {}},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        temp_dir dir;
        write_file(dir / "WAVE", player_cases::noise_bytes(32768));
        run_options opt = stopped_by(SIGINT, r.env);
        opt.env.push_back("DDS_REPORT=" + dir / "report.txt");
        opt.env.push_back("DDS_RTC=95-06-15 13:45:30");
        const run_result res = run(host_program("TABPLAY1"), {"WAVE", "1024"}, dir.path, opt);
        EXPECT_EQ(res.signals_sent, 1);
        EXPECT_EQ(res.status, 0);
        EXPECT_EQ(res.out, player_cases::RUNNING);
        std::string said;
        std::istringstream lines(res.err);
        for (std::string line; std::getline(lines, line);)
            if (line.find("clock edges were lost") == std::string::npos)  // the host may fall behind
                said += line.substr(0, line.find(" (DDS_RECORD")) + "\n";
        std::string expected;
        for (const std::string &line : r.said) expected += line + "\n";
        EXPECT_EQ(said, expected) << res.err;
        const std::string rep = report_of(dir);
        EXPECT_TRUE(has(rep, "mask_on_exit=0xb8")) << rep;
        EXPECT_TRUE(has(rep, "mask_writes=0xb9 0xb8")) << rep;
        // The clock runs on meanwhile: in real time by the 0.3 s, in virtual time by
        // as much as the host plays in them, some minutes.
        const size_t at = rep.find("\nsettime=");
        ASSERT_NE(at, std::string::npos) << rep;
        const int h = std::stoi(rep.substr(at + 9, 2)), m = std::stoi(rep.substr(at + 12, 2)),
                  sec = std::stoi(rep.substr(at + 15, 2));
        const int set = h * 3600 + m * 60 + sec, start = 13 * 3600 + 45 * 60 + 30;
        EXPECT_GE(set, start) << rep;
        EXPECT_LT(set, start + 3600) << rep;
        EXPECT_TRUE(has(rep, "setdate=1995-06-15 accepted")) << rep;
    }
}

std::map<std::string, long> figures(const std::string &report) {
    std::map<std::string, long> v;
    std::istringstream lines(report);
    for (std::string line; std::getline(lines, line);) {
        const size_t eq = line.find('=');
        if (eq != std::string::npos && isdigit(static_cast<unsigned char>(line[eq + 1])))
            v[line.substr(0, eq)] = std::stol(line.substr(eq + 1));
    }
    return v;
}

// A recording whose header is true to what the file holds: the sizes in it are the file's.
void expect_true_header(const std::string &wav) {
    ASSERT_GE(wav.size(), 44u);
    EXPECT_EQ(player_cases::le32(wav, 4), wav.size() - 8);
    EXPECT_EQ(player_cases::le32(wav, 40), wav.size() - 44);
}

// The signals that ask a program to end (kill's, a closed terminal's) end a real-time run
// as Ctrl-C does: the recording's header true, the report written, the resync's status.
// Any other that would end it (SIGQUIT, SIGUSR1, SIGALRM, a real-time one, SIGABRT from
// kill) ends playback the same way, outputs completed, and then the program by itself.
TEST(HostPlayer, TermAndHangUpEndPlaybackAsCtrlCDoes) {
    for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGALRM, SIGABRT, SIGRTMIN + 2}) {
        SCOPED_TRACE(strsignal(signal));
        const bool asks_to_stop = signal == SIGINT || signal == SIGTERM || signal == SIGHUP;
        temp_dir dir;
        write_file(dir / "WAVE", player_cases::noise_bytes(32768));
        const run_result res = run(
            host_program("TABPLAY1"), {"WAVE", "1024"}, dir.path,
            stopped_by(signal, {"DDS_RECORD=rec.wav", "DDS_REPORT=report.txt", "DDS_RTC=95-06-15 13:45:30"}));
        EXPECT_EQ(res.signals_sent, 1);
        EXPECT_EQ(res.status, asks_to_stop ? 0 : -1) << res.err;
        EXPECT_EQ(res.signal, asks_to_stop ? 0 : signal);
        EXPECT_EQ(res.out, player_cases::RUNNING);
        const std::string wav = read_file(dir / "rec.wav");
        expect_true_header(wav);
        auto v = figures(report_of(dir));
        EXPECT_GT(v["edges_seen"], 1000);  // 0.3 s of a 32768 Hz clock
        EXPECT_EQ(v["recording_samples"], static_cast<long>(wav.size()) - 44);
        EXPECT_EQ(v["recording_samples"], v["edges_seen"]);
        EXPECT_TRUE(has(report_of(dir), "setdate=1995-06-15 accepted")) << report_of(dir);
    }
}

// A recording or a report that cannot be written whole: a message naming it, status 74
// (not the resync's 0), and what is left true: the recording's header says what the file
// holds; a report is whole or not there.
TEST(HostPlayer, OutputsThatFailDuringTheRunGiveStatus74) {
    struct row {
        const char *name;
        std::vector<std::string> env;
        long long file_size_limit;
        const char *said;
    };
    const row rows[] = {
        {"recording to a full device",
         {"DDS_RECORD=/dev/full"},
         -1,
         "DDS_RECORD=/dev/full: the recording holds 0 of the 400000 samples; the rest could not be written: "
         "No "
         "space left on device"},
        {"report to a full device",
         {"DDS_REPORT=/dev/full"},
         -1,
         "DDS_REPORT=/dev/full: the report could not be written (No space left on device)"},
        {"recording past the file-size limit",
         {"DDS_RECORD=rec.wav"},
         100000,
         "DDS_RECORD=rec.wav: the recording holds 99956 of the 400000 samples; the rest could not be "
         "written: "
         "File too large"},
        {"report past the file-size limit",
         {"DDS_REPORT=report.txt"},
         100,
         "DDS_REPORT=report.txt: the report could not be written (File too large), and was removed"},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        temp_dir dir;
        write_file(dir / "WAVE", player_cases::noise_bytes(32768));
        run_options opt = with_env(r.env);
        opt.env.insert(opt.env.end(), {"DDS_KEY=ctrl", "DDS_KEY_AFTER=400000"});
        opt.file_size_limit = r.file_size_limit;
        const run_result res = run(host_program("TABPLAY1"), {"WAVE", "1024"}, dir.path, opt);
        EXPECT_EQ(res.status, 74);
        EXPECT_EQ(res.out, player_cases::RUNNING);
        EXPECT_EQ(res.err, std::string("TABPLAY1: simulated PC: ") + r.said + "\n");
        if (access((dir / "rec.wav").c_str(), F_OK) == 0) {
            const std::string wav = read_file(dir / "rec.wav");
            expect_true_header(wav);
            EXPECT_EQ(wav.size(), 100000u);
        }
        EXPECT_NE(access((dir / "report.txt").c_str(), F_OK), 0) << "a part of a report was left";
    }
}

// A recording to a FIFO waits for its reader, and says so; the reader gets a WAV stream
// whose sizes are those of the run's scripted stop, then every sample: what a file holds.
TEST(HostPlayer, RecordingToAFifoWaitsForItsReaderAndStreams) {
    temp_dir dir;
    write_file(dir / "WAVE", player_cases::noise_bytes(32768));
    ASSERT_EQ(mkfifo((dir / "rec.fifo").c_str(), 0666), 0);
    std::string heard;
    std::thread reader;
    run_options opt = with_env({"DDS_KEY=ctrl", "DDS_KEY_AFTER=100000", "DDS_RECORD=rec.fifo"});
    // The reader comes only once the player has said that it waits for one.
    opt.on_output = [&](const run_result &so_far) {
        if (reader.joinable() || so_far.err.find("waiting for a reader") == std::string::npos) return;
        reader = std::thread([&] { heard = read_file(dir / "rec.fifo"); });
    };
    const run_result res = run(host_program("TABPLAY1"), {"WAVE", "1024"}, dir.path, opt);
    if (reader.joinable()) reader.join();
    EXPECT_EQ(res.status, 0);
    EXPECT_EQ(res.out, player_cases::RUNNING);
    EXPECT_EQ(res.err,
              "TABPLAY1: simulated PC: waiting for a reader of the FIFO rec.fifo (Ctrl-C gives up)\n");
    ASSERT_EQ(heard.size(), 44u + 100000);
    player_cases::expect_recording(heard, 32768, player_cases::noise_bytes(32768), 100000, 1024);
}

// Ctrl-C while it waits for a reader gives up: status 78, nothing played or written.
TEST(HostPlayer, CtrlCWhileTheFifoWaitsGivesUp) {
    temp_dir dir;
    write_file(dir / "WAVE", player_cases::noise_bytes(32768));
    ASSERT_EQ(mkfifo((dir / "rec.fifo").c_str(), 0666), 0);
    run_options opt = with_env({"DDS_KEY=ctrl", "DDS_RECORD=rec.fifo", "DDS_REPORT=report.txt"});
    opt.signals = {{SIGINT, "waiting for a reader"}};
    const run_result res = run(host_program("TABPLAY1"), {"WAVE", "1024"}, dir.path, opt);
    EXPECT_EQ(res.status, 78);
    EXPECT_EQ(res.out, "");
    EXPECT_NE(
        res.err.find("DDS_RECORD=rec.fifo: the recording is a FIFO, and no reader came before the stop"),
        std::string::npos)
        << res.err;
    EXPECT_NE(access((dir / "report.txt").c_str(), F_OK), 0);
}

// A device that answers at once is a table like a file: these read as all 0 (the
// FIFO and the socket, which never answer, are in the table of cases).
TEST(HostPlayer, DevicesThatAnswerPlayAsTables) {
    for (const char *device : {"/dev/null", "/dev/zero"}) {
        SCOPED_TRACE(device);
        temp_dir dir;
        const run_result res =
            run(host_program("TABPLAY1"), {device, "1024"}, dir.path,
                with_env({"DDS_KEY=ctrl", "DDS_KEY_AFTER=64", "DDS_RECORD=" + dir / "rec.wav"}));
        EXPECT_EQ(res.status, 0) << res.err;
        EXPECT_EQ(res.out, player_cases::RUNNING);
        player_cases::expect_recording(read_file(dir / "rec.wav"), 32768, std::string(32768, '\0'), 64, 1024);
    }
}

// A clock too fast for 1 us status reads loses edges, as on an ISA bus; the recording
// still has a sample per clock period, so it plays at the right speed. One line at the
// end says how many were lost, why, and why the scripted stop came late; a clean run
// says nothing.
TEST(HostPlayer, FastClockLosesEdgesAndTheRecordingKeepsTime) {
    struct row {
        const char *hz;
        bool some_written, some_lost;
        const char *said;  // after "TABPLAY1: simulated PC: "
    };
    const row rows[] = {
        {"400000", true, true,
         " clock edges were lost (no sample followed them); likely cause: the clock's "
         "period, 2500 ns at DDS_CLOCK_HZ=400000, is shorter than the loop's pass, whose "
         "port accesses take 1000 ns each (DDS_BUS_NS); the key scripted for edge 1000 "
         "was seen at the next sample, after edge "},
        // 1 MHz: every read sees the same level
        {"1000000", false, true, "no sample was written: all "},
        {"32768", true, false, nullptr},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.hz);
        temp_dir dir;
        write_file(dir / "WAVE", player_cases::noise_bytes(32768));
        const run_result res =
            run(host_program("TABPLAY1"), {"WAVE", "1024"}, dir.path,
                with_env({std::string("DDS_CLOCK_HZ=") + r.hz, "DDS_KEY=ctrl", "DDS_KEY_AFTER=1000",
                          "DDS_REPORT=" + dir / "report.txt", "DDS_RECORD=" + dir / "rec.wav"}));
        EXPECT_EQ(res.status, 0);
        auto v = figures(report_of(dir));
        for (const char *name : {"edges_seen", "samples_written", "edges_lost"})
            ASSERT_EQ(v.count(name), 1u) << name << " in " << report_of(dir);
        EXPECT_GE(v["edges_seen"], 1000);
        EXPECT_EQ(v["edges_lost"] > 0, r.some_lost);
        EXPECT_EQ(v["samples_written"] > 0, r.some_written);
        EXPECT_EQ(v["edges_lost"] + v["samples_written"], v["edges_seen"]);
        EXPECT_EQ(static_cast<long>(read_file(dir / "rec.wav").size()) - 44, v["edges_seen"]);
        if (!r.said) {
            EXPECT_EQ(res.err, "");
            continue;
        }
        const std::string seen = std::to_string(v["edges_seen"]);
        EXPECT_EQ(std::count(res.err.begin(), res.err.end(), '\n'), 1) << res.err;
        EXPECT_EQ(res.err.rfind("TABPLAY1: simulated PC: ", 0), 0u) << res.err;
        EXPECT_NE(res.err.find(r.said), std::string::npos) << res.err;
        const std::string counts = r.some_written
                                       ? std::to_string(v["edges_lost"]) + " of " + seen + " clock edges"
                                       : "all " + seen + " clock edges were lost";
        EXPECT_NE(res.err.find(counts), std::string::npos) << res.err;
        EXPECT_NE(res.err.find("after edge " + seen + ", so the run and its recording went on to there"),
                  std::string::npos)
            << res.err;
    }
}

// A stop scripted after edges that no card at the program's port can give would never
// come: refused before the table is opened, naming both addresses. Held from the start,
// a key still ends such a run at its first look at the keys.
TEST(HostPlayer, NoCardAtTheProgramsPortWithAScriptedStopIsRefused) {
    struct row {
        int lpt;
        const char *base;
        const char *program_port;  // as the message names it
    };
    const row rows[] = {{1, "0x3BC", "0x378"}, {1, "0", "0x378"},      {1, "0x20", "0x378"},
                        {1, "0x70", "0x378"},  {1, "0xFFFD", "0x378"}, {2, "0x378", "0x278"}};
    for (const row &r : rows) {
        const std::string program = "TABPLAY" + std::to_string(r.lpt);
        SCOPED_TRACE(program + " with the card at " + r.base);
        temp_dir dir;
        write_file(dir / "WAVE", player_cases::noise_bytes(32768));
        const std::string base = std::string("DDS_LPT_BASE=") + r.base;
        const run_result refused = run(host_program(program), {"MISSING", "1024"}, dir.path,
                                       with_env({base, "DDS_KEY=ctrl", "DDS_KEY_AFTER=1000"}));
        EXPECT_EQ(refused.status, 78);
        EXPECT_EQ(refused.out, "");
        char card[16];
        snprintf(card, sizeof card, "0x%X", static_cast<unsigned>(strtoul(r.base, nullptr, 0)));
        for (const std::string &s : {std::string("DDS_KEY_AFTER=1000"), std::string(r.program_port),
                                     std::string("the card at ") + card})
            EXPECT_NE(refused.err.find(s), std::string::npos) << s << " in " << refused.err;

        const run_result held =
            run(host_program(program), {"WAVE", "1024"}, dir.path, with_env({base, "DDS_KEY=ctrl"}));
        EXPECT_TRUE(held.status == 0 || held.status == 255) << held.status;  // the resync reads what is there
        EXPECT_EQ(held.out, player_cases::RUNNING);
        EXPECT_NE(held.err.find("no clock edge came to the port the program reads"), std::string::npos)
            << held.err;
    }
}

// Each build drives its own port: with the card on the other one it sees no clock.
TEST(HostPlayer, EachBuildDrivesItsOwnPort) {
    struct row {
        int lpt;
        const char *base;
        const char *written;
    };
    const row rows[] = {{1, "0x378", "samples_written=1"},
                        {1, "0x278", "samples_written=0"},
                        {2, "0x278", "samples_written=1"},
                        {2, "0x378", "samples_written=0"}};
    for (const row &r : rows) {
        SCOPED_TRACE(std::to_string(r.lpt) + " on " + r.base);
        temp_dir dir;
        write_file(dir / "WAVE", player_cases::noise_bytes(32768));
        const run_result res = run(host_program("TABPLAY" + std::to_string(r.lpt)), {"WAVE", "1"}, dir.path,
                                   with_env({"DDS_KEY=ctrl", std::string("DDS_LPT_BASE=") + r.base,
                                             "DDS_REPORT=" + dir / "report.txt"}));
        EXPECT_EQ(res.status, 0);
        EXPECT_TRUE(has(report_of(dir), r.written)) << report_of(dir);
    }
}

// A bad setting: a message naming it on standard error, status 78, and nothing
// opened: not the table file (no message about it), not the recording.
TEST(HostPlayer, BadSettingsStopBeforeAnythingIsOpened) {
    struct row {
        std::string setting;
        const char *named;
        std::vector<std::string> more = {};  // other settings of the run
        const char *also_named = "";
    };
    const row rows[] = {
        {"DDS_CLOCK_HZ=fast", "DDS_CLOCK_HZ"},
        {"DDS_CLOCK_HZ=-1", "DDS_CLOCK_HZ"},
        {"DDS_CLOCK_HZ=99999999999", "DDS_CLOCK_HZ"},
        {"DDS_CLOCK_LEVEL=2", "DDS_CLOCK_LEVEL"},
        {"DDS_PACING=fast", "DDS_PACING"},
        {"DDS_BUS_NS=0", "DDS_BUS_NS"},
        {"DDS_BUS_NS=500", "DDS_BUS_NS"},  // no scripted stop: real time, where it does not apply
        {"DDS_KEY=shift", "DDS_KEY"},
        {"DDS_KEY=ctrl,", "DDS_KEY"},
        {"DDS_KEY_AFTER=10 edges", "DDS_KEY_AFTER"},
        {"DDS_KEY_AFTER=10", "DDS_KEY_AFTER"},  // and no DDS_KEY
        // No clock, so the key due after an edge never goes down.
        {"DDS_KEY_AFTER=1", "DDS_KEY_AFTER", {"DDS_CLOCK_HZ=0", "DDS_KEY=ctrl"}, "DDS_CLOCK_HZ"},
        {"DDS_KEY_AFTER=18446744073709551615",
         "DDS_KEY_AFTER",
         {"DDS_CLOCK_HZ=0x0", "DDS_KEY=alt"},
         "DDS_CLOCK_HZ"},
        {"DDS_LOCKS=caps,shift", "DDS_LOCKS"},
        {"DDS_PIC_MASK=256", "DDS_PIC_MASK"},
        {"DDS_PIC_MASK= 1", "DDS_PIC_MASK"},
        {"DDS_PIC_MASK=0x", "DDS_PIC_MASK"},
        {"DDS_PIC_MASK=0x-1", "DDS_PIC_MASK"},
        {"DDS_PIC_MASK=0x0x12", "DDS_PIC_MASK"},  // one prefix, then hex digits only
        {"DDS_LPT_BASE=0X0x378", "DDS_LPT_BASE"},
        {"DDS_RTC=95-06-15", "DDS_RTC"},
        {"DDS_RTC=95-06-15 13:45:3G", "DDS_RTC"},
        {"DDS_RTC_UIP=x", "DDS_RTC_UIP"},
        {"DDS_DOS_CLOCK=1979-12-31 00:00:00.00", "DDS_DOS_CLOCK"},
        {"DDS_DOS_CLOCK=1995-02-29 00:00:00.00", "DDS_DOS_CLOCK"},
        {"DDS_DOS_CLOCK=1995-06-15 24:00:00.00", "DDS_DOS_CLOCK"},
        {"DDS_LPT_BASE=0x10000", "DDS_LPT_BASE"},
        {"DDS_RECORD=/nonexistent/rec.wav", "DDS_RECORD"},
        {"DDS_REPORT=/nonexistent/report.txt", "DDS_REPORT"},
        {"DDS_CLOCKHZ=32768", "DDS_CLOCKHZ"},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.setting);
        temp_dir dir;
        std::vector<std::string> env = r.more;
        env.push_back(r.setting);
        const run_result res = run(host_program("TABPLAY1"), {"MISSING", "1024"}, dir.path, with_env(env));
        EXPECT_EQ(res.status, 78);
        EXPECT_EQ(res.out, "");
        EXPECT_NE(res.err.find(r.named), std::string::npos) << res.err;
        EXPECT_NE(res.err.find(r.also_named), std::string::npos) << res.err;
    }
}

}  // namespace
