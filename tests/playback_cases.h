// The player's behaviour as a table of runs on the simulated PC: command line,
// loading, playback and clock resync. The runner takes the command that starts a
// player build, so the same rows serve the host build and a DOS build run under a
// CPU harness that reads the same DDS_* settings and writes the same files.
#pragma once
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/process.h"

namespace player_cases {

// How to start one build: command is a launcher prefix (may be empty) and the program.
struct player_build {
    std::string name;  // "TABPLAY1"
    std::string port;  // "LPT1"
    std::vector<std::string> command;
    bool says_losses = false;  // a run that wrote no sample says so on standard error
};

enum class table_file {
    none,       // no file of that name
    noise,      // 32768 bytes, none of them 0
    empty,      // 0 bytes
    short_one,  // the first 32767 bytes of noise
    long_one,   // 40000 bytes
    read_only,  // noise, mode 0444 (run unprivileged)
    fifo,       // a named pipe: nothing ever comes, and reading it would wait for ever
    socket,     // a Unix socket bound to the name
};

constexpr const char *TABLE = "WAVE";  // the table file's name in the run's folder
constexpr long NO_RECORDING = -1;

struct player_case {
    const char *name;
    table_file file;
    std::vector<std::string> args;
    std::vector<std::string> env;  // settings of the simulated PC
    int status;
    const char *out;                  // {P} is the program's name, {L} its port's
    long samples;                     // length of the recording, or NO_RECORDING to skip it
    uint16_t freq;                    // sample k of the recording is at offset k * freq of the table
    std::vector<std::string> report;  // lines the report holds
};

inline void PrintTo(const player_case &c, std::ostream *os) { *os << c.name; }

constexpr const char *USAGE =
    "\nDIRECT DIGITAL SYNTHESIS version 1.2\n"
    "Configured to use printer port {L}\n"
    "Usage is:- {P} <table> <frequency>\n"
    "      eg.  {P} SINE 1024\n";
constexpr const char *CANT_OPEN = "\nCan't open table file . . .\n";
constexpr const char *TOO_HIGH = "\nFrequency too high (must be 0..16768)\n";
constexpr const char *RUNNING = "Generator running (hit CTRL, ALT, or SHIFT to exit). . .\n";

// A resync run: one edge, then the clock registers as given; the DOS clock starts elsewhere.
inline std::vector<std::string> rtc(const char *registers, const char *uip = "0") {
    return {"DDS_KEY=ctrl", "DDS_KEY_AFTER=1", std::string("DDS_RTC=") + registers,
            std::string("DDS_RTC_UIP=") + uip, "DDS_DOS_CLOCK=2001-02-03 04:05:06.42"};
}

inline std::vector<std::string> ctrl_after(const char *edges, std::vector<std::string> more = {}) {
    more.push_back("DDS_KEY=ctrl");
    more.push_back(std::string("DDS_KEY_AFTER=") + edges);
    return more;
}

const std::vector<std::string> CLEAN_RUN = {"edges_lost=0", "first_write_edge=1", "mask_on_exit=0xb8",
                                            "mask_writes=0xb9 0xb8", "mask_writes_with_interrupts_enabled=0"};

inline std::vector<std::string> with(std::vector<std::string> a, const std::vector<std::string> &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// clang-format off
const player_case CASES[] = {
    // Command line: the argument count is tested first, the file before the increment.
    {"no_arguments", table_file::noise, {}, {}, 1, USAGE, NO_RECORDING, 0, {}},
    {"one_argument", table_file::noise, {TABLE}, {}, 1, USAGE, NO_RECORDING, 0, {}},
    {"three_arguments", table_file::noise, {TABLE, "1024", "x"}, {}, 1, USAGE, NO_RECORDING, 0, {}},
    {"missing_file", table_file::none, {TABLE, "1024"}, {}, 1, CANT_OPEN, NO_RECORDING, 0, {}},
    {"missing_file_before_bad_increment", table_file::none, {TABLE, "70000"}, {}, 1, CANT_OPEN, NO_RECORDING, 0, {}},
    {"missing_file_before_overflow", table_file::none, {TABLE, "99999999999"}, {}, 1, CANT_OPEN, NO_RECORDING, 0, {}},
    {"read_only_file", table_file::read_only, {TABLE, "1024"}, {}, 1, CANT_OPEN, NO_RECORDING, 0, {}},
    {"fifo_as_table", table_file::fifo, {TABLE, "1024"}, {}, 1, CANT_OPEN, NO_RECORDING, 0, {}},
    {"socket_as_table", table_file::socket, {TABLE, "1024"}, {}, 1, CANT_OPEN, NO_RECORDING, 0, {}},
    {"increment_16769", table_file::noise, {TABLE, "16769"}, {}, 2, TOO_HIGH, NO_RECORDING, 0, {}},
    {"increment_minus_5", table_file::noise, {TABLE, "-5"}, {}, 2, TOO_HIGH, NO_RECORDING, 0, {}},
    {"increment_70000", table_file::noise, {TABLE, "70000"}, {}, 2, TOO_HIGH, NO_RECORDING, 0, {}},
    {"increment_65536_plus_1024", table_file::noise, {TABLE, "66560"}, {}, 2, TOO_HIGH, NO_RECORDING, 0, {}},
    {"increment_overflow", table_file::noise, {TABLE, "99999999999"}, {}, 2, TOO_HIGH, NO_RECORDING, 0, {}},
    {"increment_2_to_32_plus_1024", table_file::noise, {TABLE, "4294968320"}, {}, 2, TOO_HIGH, NO_RECORDING, 0, {}},
    {"increment_negative_overflow", table_file::noise, {TABLE, "-99999999999"}, {}, 2, TOO_HIGH, NO_RECORDING, 0, {}},
    // Accepted increments, as the samples they step by.
    {"increment_1024", table_file::noise, {TABLE, "1024"}, ctrl_after("100"), 0, RUNNING, 100, 1024, CLEAN_RUN},
    {"increment_0", table_file::noise, {TABLE, "0"}, ctrl_after("100"), 0, RUNNING, 100, 0, CLEAN_RUN},
    {"increment_1_wraps", table_file::noise, {TABLE, "1"}, ctrl_after("32868"), 0, RUNNING, 32868, 1, CLEAN_RUN},
    {"increment_16768", table_file::noise, {TABLE, "16768"}, ctrl_after("100"), 0, RUNNING, 100, 16768, CLEAN_RUN},
    {"increment_plus_5", table_file::noise, {TABLE, "+5"}, ctrl_after("10"), 0, RUNNING, 10, 5, {}},
    {"increment_12abc", table_file::noise, {TABLE, "12abc"}, ctrl_after("10"), 0, RUNNING, 10, 12, {}},
    {"increment_abc", table_file::noise, {TABLE, "abc"}, ctrl_after("10"), 0, RUNNING, 10, 0, {}},
    {"increment_leading_blanks", table_file::noise, {TABLE, "  \t 7"}, ctrl_after("10"), 0, RUNNING, 10, 7, {}},
    {"increment_minus_0", table_file::noise, {TABLE, "-0"}, ctrl_after("10"), 0, RUNNING, 10, 0, {}},
    // An empty value is no value: the defaults hold.
    {"empty_settings_are_unset", table_file::noise, {TABLE, "1024"},
     ctrl_after("10", {"DDS_CLOCK_HZ=", "DDS_PIC_MASK=", "DDS_LOCKS=", "DDS_RTC=", "DDS_LPT_BASE="}), 0, RUNNING, 10,
     1024, with(CLEAN_RUN, {"mask_on_entry=0xb8", "samples_written=10"})},
    // Loading.
    {"empty_file_plays_0", table_file::empty, {TABLE, "1024"}, ctrl_after("64"), 0, RUNNING, 64, 1024, {}},
    {"short_file_has_0_at_32767", table_file::short_one, {TABLE, "1"}, ctrl_after("32770"), 0, RUNNING, 32770, 1, {}},
    {"long_file_uses_first_32768", table_file::long_one, {TABLE, "1"}, ctrl_after("32800"), 0, RUNNING, 32800, 1, {}},
    // Stop keys: held on entry, exactly sample 0 goes out; the lock toggles never stop.
    {"right_shift_on_entry", table_file::noise, {TABLE, "1024"}, {"DDS_KEY=rshift"}, 0, RUNNING, 1, 1024,
     {"samples_written=1", "first_write_edge=1", "mask_on_exit=0xb8"}},
    {"left_shift_on_entry", table_file::noise, {TABLE, "1024"}, {"DDS_KEY=lshift"}, 0, RUNNING, 1, 1024, {"samples_written=1"}},
    {"ctrl_on_entry", table_file::noise, {TABLE, "1024"}, {"DDS_KEY=ctrl"}, 0, RUNNING, 1, 1024, {"samples_written=1"}},
    {"alt_on_entry", table_file::noise, {TABLE, "1024"}, {"DDS_KEY=alt"}, 0, RUNNING, 1, 1024, {"samples_written=1"}},
    {"locks_do_not_stop", table_file::noise, {TABLE, "1024"}, ctrl_after("50", {"DDS_LOCKS=scroll,num,caps,insert"}),
     0, RUNNING, 50, 1024, with(CLEAN_RUN, {"samples_written=50"})},
    // The clock: high on entry, the first sample waits for low and then high.
    {"clock_high_on_entry", table_file::noise, {TABLE, "1024"}, ctrl_after("5", {"DDS_CLOCK_LEVEL=1"}), 0, RUNNING,
     5, 1024, with(CLEAN_RUN, {"edges_seen=5", "samples_written=5"})},
    {"slow_clock", table_file::noise, {TABLE, "3"}, ctrl_after("20", {"DDS_CLOCK_HZ=50"}), 0, RUNNING, 20, 3,
     with(CLEAN_RUN, {"samples_written=20"})},
    // No edges at all: a held key still ends the run, with the clock stuck low or high.
    {"no_clock_stuck_low", table_file::noise, {TABLE, "1024"}, {"DDS_CLOCK_HZ=0", "DDS_KEY=ctrl"}, 0, RUNNING, 0, 0,
     {"edges_seen=0", "samples_written=0", "mask_on_exit=0xb8", "mask_writes=0xb9 0xb8"}},
    {"no_clock_key_held_from_start", table_file::noise, {TABLE, "1024"}, {"DDS_CLOCK_HZ=0", "DDS_KEY=ctrl", "DDS_KEY_AFTER=0"},
     0, RUNNING, 0, 0, {"edges_seen=0", "samples_written=0"}},
    {"no_clock_stuck_high", table_file::noise, {TABLE, "1024"}, {"DDS_CLOCK_HZ=0", "DDS_CLOCK_LEVEL=1", "DDS_KEY=alt"},
     0, RUNNING, 0, 0, {"samples_written=0", "mask_on_exit=0xb8"}},
    // The mask: only bit 0 is added while playing, the entry value comes back exactly.
    {"mask_00", table_file::noise, {TABLE, "1024"}, ctrl_after("3", {"DDS_PIC_MASK=0x00"}), 0, RUNNING, 3, 1024,
     {"mask_on_entry=0x00", "mask_writes=0x01 0x00", "mask_on_exit=0x00", "mask_writes_with_interrupts_enabled=0"}},
    {"mask_fe", table_file::noise, {TABLE, "1024"}, ctrl_after("3", {"DDS_PIC_MASK=0xFE"}), 0, RUNNING, 3, 1024,
     {"mask_writes=0xff 0xfe", "mask_on_exit=0xfe", "mask_writes_with_interrupts_enabled=0"}},
    {"mask_bit_0_already_set", table_file::noise, {TABLE, "1024"}, ctrl_after("3", {"DDS_PIC_MASK=0x03"}), 0, RUNNING,
     3, 1024, {"mask_writes=0x03 0x03", "mask_on_exit=0x03"}},
    // Resync: the DOS clock set from the clock registers.
    {"resync_1995", table_file::noise, {TABLE, "1024"}, rtc("95-06-15 13:45:30"), 0, RUNNING, NO_RECORDING, 0,
     {"setdate=1995-06-15 accepted", "settime=13:45:30.42 accepted", "dos_clock=1995-06-15 13:45:30.42"}},
    {"resync_2024", table_file::noise, {TABLE, "1024"}, rtc("24-06-15 13:45:30"), 0, RUNNING, NO_RECORDING, 0,
     {"setdate=2024-06-15 accepted", "settime=13:45:30.42 accepted", "dos_clock=2024-06-15 13:45:30.42"}},
    {"resync_year_80", table_file::noise, {TABLE, "1024"}, rtc("80-01-01 00:00:00"), 0, RUNNING, NO_RECORDING, 0,
     {"setdate=1980-01-01 accepted"}},
    {"resync_year_99", table_file::noise, {TABLE, "1024"}, rtc("99-12-31 23:59:59"), 0, RUNNING, NO_RECORDING, 0,
     {"setdate=1999-12-31 accepted", "settime=23:59:59.42 accepted"}},
    {"resync_year_00", table_file::noise, {TABLE, "1024"}, rtc("00-02-29 00:00:00"), 0, RUNNING, NO_RECORDING, 0,
     {"setdate=2000-02-29 accepted"}},
    {"resync_year_79", table_file::noise, {TABLE, "1024"}, rtc("79-12-31 12:00:00"), 0, RUNNING, NO_RECORDING, 0,
     {"setdate=2079-12-31 accepted"}},
    {"resync_12_hour_form", table_file::noise, {TABLE, "1024"}, rtc("95-06-15 81:45:30"), 255, RUNNING, NO_RECORDING, 0,
     {"setdate=1995-06-15 accepted", "settime=81:45:30.42 refused", "dos_clock=1995-06-15 04:05:06.42"}},
    {"resync_all_ff", table_file::noise, {TABLE, "1024"}, rtc("FF-FF-FF FF:FF:FF"), 255, RUNNING, NO_RECORDING, 0,
     {"setdate=2155-255-255 refused", "settime=255:255:255.42 refused", "dos_clock=2001-02-03 04:05:06.42"}},
    // A register that is not BCD is refused, never read as another valid value.
    {"resync_garbled_year", table_file::noise, {TABLE, "1024"}, rtc("A5-06-15 13:45:30"), 0, RUNNING, NO_RECORDING, 0,
     {"setdate=2155-06-15 refused", "settime=13:45:30.42 accepted", "dos_clock=2001-02-03 13:45:30.42"}},
    {"resync_garbled_minute", table_file::noise, {TABLE, "1024"}, rtc("95-06-15 13:0A:30"), 255, RUNNING,
     NO_RECORDING, 0, {"setdate=1995-06-15 accepted", "settime=13:255:30.42 refused"}},
    {"resync_bad_day", table_file::noise, {TABLE, "1024"}, rtc("95-02-30 10:00:00"), 0, RUNNING, NO_RECORDING, 0,
     {"setdate=1995-02-30 refused", "settime=10:00:00.42 accepted", "dos_clock=2001-02-03 10:00:00.42"}},
    // Read during the update cycle: the time read is the new second, never a mix.
    {"resync_during_update", table_file::noise, {TABLE, "1024"}, rtc("99-12-31 23:59:59", "3"), 0, RUNNING,
     NO_RECORDING, 0, {"setdate=2000-01-01 accepted", "settime=00:00:00.42 accepted"}},
    {"resync_long_update", table_file::noise, {TABLE, "1024"}, rtc("95-06-15 13:45:59", "2000"), 0, RUNNING,
     NO_RECORDING, 0, {"setdate=1995-06-15 accepted", "settime=13:46:00.42 accepted"}},
};
// clang-format on

// What a DOS program's text stream writes: each "\n" as CR LF.
inline std::string dos_text(const std::string &s) {
    std::string out;
    for (char c : s) out += c == '\n' ? std::string("\r\n") : std::string(1, c);
    return out;
}

inline std::string noise_bytes(size_t size) {
    std::string t(size, '\0');
    uint32_t state = 12345;
    for (auto &b : t) {
        state = state * 1103515245 + 12345;
        b = static_cast<char>(1 + (state >> 16) % 255);  // never 0, so a missing byte shows
    }
    return t;
}

inline std::string file_bytes(table_file f) {
    switch (f) {
        case table_file::none:
        case table_file::empty:
        case table_file::fifo:
        case table_file::socket:
            return "";
        case table_file::short_one:
            return noise_bytes(32767);
        case table_file::long_one:
            return noise_bytes(40000);
        default:
            return noise_bytes(32768);
    }
}

inline std::string expand(const std::string &s, const player_build &b) {
    std::string out;
    for (size_t i = 0; i < s.size(); i++) {
        if (s.compare(i, 3, "{P}") == 0) {
            out += b.name, i += 2;
        } else if (s.compare(i, 3, "{L}") == 0) {
            out += b.port, i += 2;
        } else {
            out += s[i];
        }
    }
    return out;
}

inline uint32_t le32(const std::string &s, size_t at) {
    uint32_t v = 0;
    for (int i = 3; i >= 0; i--) v = v << 8 | static_cast<uint8_t>(s.at(at + i));
    return v;
}

// Checks a recording: 8-bit unsigned mono WAV at rate, sample k from offset k * freq.
inline void expect_recording(const std::string &wav, uint32_t rate, const std::string &played, long samples,
                             uint16_t freq) {
    ASSERT_GE(wav.size(), 44u) << "no recording";
    EXPECT_EQ(wav.substr(0, 4), "RIFF");
    EXPECT_EQ(wav.substr(8, 8), "WAVEfmt ");
    EXPECT_EQ(le32(wav, 20), 0x00010001u) << "PCM, mono";
    EXPECT_EQ(le32(wav, 24), rate);
    EXPECT_EQ(le32(wav, 32), 0x00080001u) << "1 byte a sample, 8 bits";
    EXPECT_EQ(wav.substr(36, 4), "data");
    EXPECT_EQ(le32(wav, 40), wav.size() - 44);
    ASSERT_EQ(static_cast<long>(wav.size() - 44), samples);
    uint16_t n = 0;
    long wrong = 0;
    for (long k = 0; k < samples; k++, n = (n + freq) & 0x7FFF)
        if (wav[44 + k] != played[n] && wrong++ < 5)
            ADD_FAILURE() << "sample " << k << " is " << int(uint8_t(wav[44 + k])) << ", not offset " << n
                          << "'s " << int(uint8_t(played[n]));
    EXPECT_EQ(wrong, 0);
}

// A socket file stays when its socket is closed.
inline void bind_socket(const std::string &path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un a = {};
    a.sun_family = AF_UNIX;
    ASSERT_LT(path.size(), sizeof a.sun_path);
    path.copy(a.sun_path, sizeof a.sun_path - 1);
    EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a), 0) << path;
    close(fd);
}

// Standard error of a run: empty, or when the run played with no clock on the host build,
// the one line that says no sample was written.
inline void expect_errors(const std::string &err, const std::string &program, bool no_sample_line) {
    if (!no_sample_line) {
        EXPECT_EQ(err, "");
        return;
    }
    EXPECT_NE(err.find(program + ": simulated PC: no sample was written: no clock edge came"), std::string::npos)
        << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
}

inline void run_player_case(const player_case &c, const player_build &b) {
    temp_dir dir;
    const std::string bytes = file_bytes(c.file);
    const bool regular =
        c.file != table_file::none && c.file != table_file::fifo && c.file != table_file::socket;
    if (regular) write_file(dir / TABLE, bytes);
    if (c.file == table_file::read_only) chmod((dir / TABLE).c_str(), 0444);
    if (c.file == table_file::fifo) {
        ASSERT_EQ(mkfifo((dir / TABLE).c_str(), 0666), 0);
    }
    if (c.file == table_file::socket) bind_socket(dir / TABLE);
    run_options opt;
    opt.env = c.env;
    // A run that must not play still has a stop key, so a wrongly accepted one ends and fails.
    bool keyed = false;
    for (const auto &e : c.env) keyed = keyed || e.rfind("DDS_KEY=", 0) == 0;
    if (!keyed) opt.env.push_back("DDS_KEY=ctrl");
    opt.env.push_back("DDS_RECORD=" + dir / "rec.wav");
    opt.env.push_back("DDS_REPORT=" + dir / "report.txt");
    opt.unprivileged = c.file == table_file::read_only;
    // A program that refuses its command line never plays: the outputs of an earlier run
    // stay as they were (writable by anyone, so an unprivileged run could empty them).
    const bool refused = c.status == 1 || c.status == 2;
    const std::string old_recording = "an earlier run's recording", old_report = "an earlier run's report";
    if (refused) {
        write_file(dir / "rec.wav", old_recording);
        write_file(dir / "report.txt", old_report);
        chmod((dir / "rec.wav").c_str(), 0666);
        chmod((dir / "report.txt").c_str(), 0666);
    }
    std::vector<std::string> args(b.command.begin() + 1, b.command.end());
    args.insert(args.end(), c.args.begin(), c.args.end());

    const run_result r = run(b.command.at(0), args, dir.path, opt);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, expand(c.out, b));
    expect_errors(r.err, b.name, b.says_losses && c.samples == 0);
    struct stat st;
    if (c.file == table_file::fifo) {
        EXPECT_TRUE(lstat((dir / TABLE).c_str(), &st) == 0 && S_ISFIFO(st.st_mode))
            << "the FIFO was replaced";
    }
    if (regular) {
        EXPECT_EQ(read_file(dir / TABLE), bytes) << "the table file changed";
    }
    if (refused) {
        EXPECT_EQ(read_file(dir / "rec.wav"), old_recording) << "a refused run wrote its recording";
        EXPECT_EQ(read_file(dir / "report.txt"), old_report) << "a refused run wrote its report";
    }
    if (c.samples != NO_RECORDING) {
        std::string played = bytes.substr(0, 32768);
        played.resize(32768, '\0');
        uint32_t rate = 32768;
        for (const auto &e : c.env)
            if (e.rfind("DDS_CLOCK_HZ=", 0) == 0 && e.size() > 13) rate = std::stoul(e.substr(13));
        expect_recording(read_file(dir / "rec.wav"), rate ? rate : 1, played, c.samples, c.freq);
    }
    std::string report(1, '\n');  // so every line, the first too, is found as "\nline\n"
    report += read_file(dir / "report.txt");
    for (const auto &line : c.report)
        EXPECT_NE(report.find("\n" + line + "\n"), std::string::npos)
            << "report lacks " << line << ":" << report;
}

// Outputs that would overwrite a file the run needs, the table or each other: refused
// with status 78 before anything is written, whichever path names the file.
struct output_case {
    const char *name;
    // The folder besides the table: "NAME" a small file, "NAME/" a folder, "NAME->TO" a
    // symbolic link, "NAME==TO" a hard link.
    std::vector<std::string> files;
    bool table;                    // the table file TABLE is there
    const char *given;             // the table's name on the command line
    std::vector<std::string> env;  // {D} is the folder's full path
    int status;                    // 78: refused; 0: played
    const char *named;             // what the message names
};

inline void PrintTo(const output_case &c, std::ostream *os) { *os << c.name; }

// clang-format off
const output_case OUTPUT_CASES[] = {
    {"record_is_the_table", {}, true, TABLE, {"DDS_RECORD=WAVE"}, 78, "DDS_RECORD=WAVE"},
    {"report_is_the_table", {}, true, TABLE, {"DDS_REPORT=WAVE"}, 78, "DDS_REPORT=WAVE"},
    {"record_is_the_table_by_full_path", {}, true, TABLE, {"DDS_RECORD={D}/WAVE"}, 78, "DDS_RECORD"},
    {"report_is_the_table_through_a_folder", {"sub/"}, true, TABLE, {"DDS_REPORT=sub/../WAVE"}, 78, "DDS_REPORT"},
    {"record_is_a_hard_link_to_the_table", {"LINK==WAVE"}, true, TABLE, {"DDS_RECORD=LINK"}, 78, "DDS_RECORD=LINK"},
    {"report_is_a_symbolic_link_to_the_table", {"LINK->WAVE"}, true, TABLE, {"DDS_REPORT=LINK"}, 78, "DDS_REPORT=LINK"},
    {"table_given_through_a_link", {"TAB->WAVE"}, true, "TAB", {"DDS_RECORD=WAVE"}, 78, "DDS_RECORD=WAVE"},
    // Not there yet: the recording would become the table and be played as one.
    {"record_is_the_missing_table", {}, false, TABLE, {"DDS_RECORD=WAVE"}, 78, "DDS_RECORD=WAVE"},
    {"outputs_one_new_file", {}, true, TABLE, {"DDS_RECORD=out", "DDS_REPORT=./out"}, 78, "DDS_REPORT=./out"},
    {"outputs_one_existing_file", {"out"}, true, TABLE, {"DDS_RECORD=out", "DDS_REPORT={D}/out"}, 78, "DDS_RECORD=out"},
    {"outputs_one_file_through_a_dangling_link", {"LINK->new"}, true, TABLE, {"DDS_RECORD=LINK", "DDS_REPORT=new"},
     78, "DDS_RECORD=LINK"},
    // A device holds nothing to lose: both outputs may go there.
    {"outputs_both_to_a_device", {}, true, TABLE, {"DDS_RECORD=/dev/null", "DDS_REPORT=/dev/null"}, 0, ""},
};
// clang-format on

inline void make_files(const std::string &dir, const std::vector<std::string> &files) {
    for (const std::string &f : files) {
        const size_t arrow = f.find("->"), hard = f.find("==");
        if (arrow != std::string::npos)
            ASSERT_EQ(symlink(f.substr(arrow + 2).c_str(), (dir + "/" + f.substr(0, arrow)).c_str()), 0) << f;
        else if (hard != std::string::npos)
            ASSERT_EQ(
                ::link((dir + "/" + f.substr(hard + 2)).c_str(), (dir + "/" + f.substr(0, hard)).c_str()), 0)
                << f;
        else if (f.back() == '/')
            ASSERT_EQ(mkdir((dir + "/" + f).c_str(), 0777), 0) << f;
        else
            write_file(dir + "/" + f, "the file " + f + "\n");
    }
}

// Everything in the folder, links not followed: name -> what it holds.
inline std::map<std::string, std::string> folder_contents(const std::string &dir) {
    std::map<std::string, std::string> seen;
    DIR *d = opendir(dir.c_str());
    if (!d) return seen;
    while (dirent *e = readdir(d)) {
        const std::string name = e->d_name, path = dir + "/" + name;
        if (name == "." || name == "..") continue;
        struct stat st;
        lstat(path.c_str(), &st);
        char to[4096] = {};
        if (S_ISLNK(st.st_mode))
            seen[name] = "link to " + std::string(readlink(path.c_str(), to, sizeof to - 1) > 0 ? to : "?");
        else if (S_ISDIR(st.st_mode))
            seen[name] = "folder";
        else
            seen[name] = read_file(path);
    }
    closedir(d);
    return seen;
}

inline std::string with_folder(const std::string &s, const std::string &dir) {
    const size_t at = s.find("{D}");
    return at == std::string::npos ? s : s.substr(0, at) + dir + s.substr(at + 3);
}

inline void run_output_case(const output_case &c, const player_build &b, std::vector<std::string> env = {}) {
    temp_dir dir;
    if (c.table) write_file(dir / TABLE, noise_bytes(32768));
    make_files(dir.path, c.files);
    const auto before = folder_contents(dir.path);
    run_options opt;
    opt.env = env;
    for (const std::string &e : c.env) opt.env.push_back(with_folder(e, dir.path));
    opt.env.push_back("DDS_KEY=ctrl");  // a run wrongly let through ends, and fails
    std::vector<std::string> args(b.command.begin() + 1, b.command.end());
    args.insert(args.end(), {c.given, "1024"});

    const run_result r = run(b.command.at(0), args, dir.path, opt);
    EXPECT_EQ(r.status, c.status) << r.err;
    if (c.status == 78) {
        EXPECT_EQ(r.out, "");
        EXPECT_NE(r.err.find(c.named), std::string::npos) << r.err;
        EXPECT_EQ(folder_contents(dir.path), before) << "a file was created or changed";
    } else {
        EXPECT_EQ(read_file(dir / TABLE), noise_bytes(32768)) << "the table file changed";
    }
}

}  // namespace player_cases
