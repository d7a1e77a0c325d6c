// The DOS builds run under DOSBox: one DOSBox start per group of runs. Each run's
// output is redirected to a file and its exit status written by a GOTO chain,
// since the DOSBox shell has no %ERRORLEVEL% and redirects even under a false IF.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "tests/process.h"
#include "tests/tabmake_cases.h"

namespace {

constexpr int kTimeLimit = 120;  // seconds for one DOSBox start; a hung program fails the test

const char *const kGenerators[] = {"TONEHISS", "TONEPAIR", "TONETRIO", "TONEGATE", "GATETONE", "LEADGATE",
                                   "TONEFALL", "TONERISE", "TONEGAP",  "ONEARCH",  "TWINARCH"};

std::string dosbox_binary() {
    for (const char *p : {"/usr/bin/dosbox", "/usr/local/bin/dosbox"})
        if (access(p, X_OK) == 0) return p;
    return "";
}

bool in_ci() {
    const char *ci = getenv("CI");
    return ci && std::string(ci) == "true";
}

#define REQUIRE_DOSBOX()                                                                           \
    do {                                                                                           \
        if (dosbox_binary().empty()) {                                                             \
            if (in_ci()) FAIL() << "dosbox is not installed, and CI=true: the DOS tests must run"; \
            GTEST_SKIP() << "*** dosbox is not installed: the DOS builds are NOT tested ***";      \
        }                                                                                          \
    } while (0)

// A DOS drive C: in a fresh folder, a batch file of runs, and one DOSBox start.
class dos_session {
   public:
    dos_session() {
        mkdir(c().c_str(), 0777);
        chmod(c().c_str(), 0777);
    }

    std::string c() const { return dir / "c"; }
    std::string c(const std::string &name) const { return dir / ("c/" + name); }

    void put(const std::string &name, const std::string &bytes, mode_t mode = 0666) {
        write_file(c(name), bytes);
        chmod(c(name).c_str(), mode);
    }
    void copy_program(const std::string &from) {
        const std::string name = std::filesystem::path(from).filename();
        put(name, read_file(from), 0755);
    }

    // A line of the batch file as it stands (no status kept).
    void line(const std::string &text) { batch += text + "\r\n"; }

    // Runs a command line; its output goes to C:\Rk.OUT and its status to C:\Rk.ST.
    int run(const std::string &command) { return run(command, {255, 6, 5, 4, 3, 2, 1}); }

    // The same, telling apart the statuses in levels (highest first): a status reads
    // as the highest of them it reaches.
    int run(const std::string &command, const std::vector<int> &levels) {
        const int k = runs++;
        const std::string id = name(k), done = id + "E";
        line("C:\\FILL");  // what the runtime must not assume about memory
        line(command + " > C:\\" + id + ".OUT");
        // "n or more", tested from the top; only the label that is reached writes.
        for (int level : levels)
            line("IF ERRORLEVEL " + std::to_string(level) + " GOTO " + id + "_" + std::to_string(level));
        line("ECHO 0 > C:\\" + id + ".ST");
        line("GOTO " + done);
        for (int level : levels) {
            line(":" + id + "_" + std::to_string(level));
            line("ECHO " + std::to_string(level) + " > C:\\" + id + ".ST");
            line("GOTO " + done);
        }
        line(":" + done);
        return k;
    }

    // Starts DOSBox once for all runs; false when it had to be stopped.
    bool start() {
        copy_program(std::string(DOS_TEST_BIN) + "/FILL.COM");
        put("RUN.BAT", batch);
        write_file(dir / "dosbox.conf", config());
        chmod((dir / "dosbox.conf").c_str(), 0644);
        std::vector<std::string> args = {"-s", "TERM", std::to_string(kTimeLimit)};
        // DOSBox honours a read-only file only when it runs unprivileged.
        if (geteuid() == 0) {
            for (const char *a : {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"})
                args.push_back(a);
        }
        for (const std::string &a : {dosbox_binary(), std::string("-conf"), dir / "dosbox.conf"})
            args.push_back(a);
        run_options opt;
        opt.env = {"SDL_VIDEODRIVER=dummy", "SDL_AUDIODRIVER=dummy", "HOME=" + dir.path};
        run_result r = ::run("/usr/bin/timeout", args, dir.path, opt);
        return r.status == 0;
    }

    std::string out(int k) const { return read_file(c(name(k) + ".OUT")); }
    // The exit status, 6 standing for 6..254; -1 when the run left none.
    int status(int k) const {
        const std::string s = read_file(c(name(k) + ".ST"));
        return s.empty() ? -1 : std::stoi(s);
    }

   private:
    // Rk, the base name of run k's files (built by append: GCC 12 misreports "R" + ...).
    static std::string name(int k) {
        std::string id = "R";
        id += std::to_string(k);
        return id;
    }

    std::string config() const {
        return "[sdl]\noutput=surface\n[dosbox]\nmemsize=16\n[cpu]\ncycles=max\n[mixer]\nnosound=true\n"
               "[speaker]\npcspeaker=false\ntandy=off\ndisney=false\n[sblaster]\nsbtype=none\n[gus]\ngus="
               "false\n"
               "[midi]\nmpu401=none\n[joystick]\njoysticktype=none\n[serial]\nserial1=dummy\n"
               "serial2=dummy\nserial3=dummy\nserial4=dummy\n[dos]\nems=false\n[autoexec]\nmount c " +
               c() + "\nc:\ncall RUN.BAT\nexit\n";
    }

    temp_dir dir;
    std::string batch;
    int runs = 0;
};

std::string host_table(const std::string &name) {
    temp_dir dir;
    EXPECT_EQ(run(host_program(name), {}, dir.path).status, 0) << name;
    return read_file(dir / name);
}

std::string dos_program(const std::string &name) { return std::string(DOS_BIN) + "/" + name + ".COM"; }

TEST(DosGenerators, WriteTheHostTablesByteForByte) {
    REQUIRE_DOSBOX();
    dos_session dos;
    std::vector<int> runs;
    for (const char *g : kGenerators) {
        dos.copy_program(dos_program(g));
        runs.push_back(dos.run(g));
    }
    // An older, longer file is replaced; arguments, blanks and tabs change nothing.
    mkdir(dos.c("LONG").c_str(), 0777);
    chmod(dos.c("LONG").c_str(), 0777);
    dos.put("LONG/TONEGAP", std::string(100000, 'x'));
    dos.line("CD LONG");
    const int longer = dos.run("C:\\TONEGAP");
    dos.line("CD ..");
    dos.line("MD ARGS");
    dos.line("CD ARGS");
    const int with_args = dos.run("C:\\TONEHISS  x \t y\t\t z ");
    dos.line("CD ..");
    ASSERT_TRUE(dos.start()) << "DOSBox did not finish in " << kTimeLimit << " s";

    for (size_t k = 0; k < runs.size(); k++) {
        const char *g = kGenerators[k];
        EXPECT_EQ(dos.status(runs[k]), 0) << g;
        EXPECT_EQ(dos.out(runs[k]), "") << g;
        const std::string table = read_file(dos.c(g));
        EXPECT_EQ(table.size(), 32768u) << g;
        EXPECT_TRUE(table == host_table(g)) << g << ": the DOS table differs from the host's";
    }
    EXPECT_EQ(dos.status(longer), 0);
    EXPECT_TRUE(read_file(dos.c("LONG/TONEGAP")) == host_table("TONEGAP")) << "the longer file was not cut";
    EXPECT_EQ(dos.status(with_args), 0);
    EXPECT_TRUE(read_file(dos.c("ARGS/TONEHISS")) == host_table("TONEHISS"));
}

TEST(DosGenerators, OutputThatCannotBeOpenedIsReportedAndLeftAlone) {
    REQUIRE_DOSBOX();
    dos_session dos;
    dos.copy_program(dos_program("TONERISE"));
    mkdir(dos.c("RO").c_str(), 0777);
    chmod(dos.c("RO").c_str(), 0777);
    dos.put("RO/TONERISE", "keep me", 0444);
    mkdir(dos.c("DIR").c_str(), 0777);
    mkdir(dos.c("DIR/TONERISE").c_str(), 0777);
    dos.line("CD RO");
    const int read_only = dos.run("C:\\TONERISE");
    dos.line("CD ..\\DIR");
    const int folder = dos.run("C:\\TONERISE");
    ASSERT_TRUE(dos.start()) << "DOSBox did not finish in " << kTimeLimit << " s";

    for (int k : {read_only, folder}) {
        EXPECT_EQ(dos.status(k), 1) << "run " << k;
        EXPECT_EQ(dos.out(k), "\r\nCannot open output file\r\n") << "run " << k;
    }
    EXPECT_EQ(read_file(dos.c("RO/TONERISE")), "keep me");
}

struct tail_case {
    const char *tail;
    std::vector<std::string> words;
};

// What ARGS prints for argv: the count, then the program's path and each word in brackets.
std::string argv_printed(const std::string &program, const std::vector<std::string> &words) {
    char count[8];
    snprintf(count, sizeof count, "%02zu\r\n", words.size() + 1);
    std::string printed = std::string(count) + "[C:\\" + program + ".COM]\r\n";
    for (const auto &w : words) printed += "[" + w + "]\r\n";
    return printed;
}

// The command tail as the runtime splits it, seen through a program that prints argv.
TEST(DosRuntime, CommandTailIsSplitAtBlanksAndTabs) {
    REQUIRE_DOSBOX();
    dos_session dos;
    dos.copy_program(std::string(DOS_TEST_BIN) + "/ARGS.COM");
    const tail_case cases[] = {
        {"", {}},
        {" a", {"a"}},
        {"  one \t two\t\tthree   ", {"one", "two", "three"}},
        {"\tx\t", {"x"}},
        {" T.TAB 1024", {"T.TAB", "1024"}},
        {" a b c d e f g h i j k l m n o p q r s t u v w x y z 0 1 2 3 4 5 6 7 8 9",
         {"a", "b", "c", "d", "e", "f", "g", "h", "i", "j", "k", "l", "m", "n", "o", "p", "q", "r",
          "s", "t", "u", "v", "w", "x", "y", "z", "0", "1", "2", "3", "4", "5", "6", "7", "8", "9"}},
    };
    std::vector<int> runs;
    for (const auto &c : cases) runs.push_back(dos.run(std::string("ARGS") + c.tail));
    ASSERT_TRUE(dos.start()) << "DOSBox did not finish in " << kTimeLimit << " s";

    for (size_t k = 0; k < runs.size(); k++) {
        const auto &words = cases[k].words;
        EXPECT_EQ(dos.out(runs[k]), argv_printed("ARGS", words)) << "tail \"" << cases[k].tail << "\"";
        const int argc = static_cast<int>(words.size()) + 1;
        EXPECT_EQ(dos.status(runs[k]), std::min(argc, 6)) << "tail \"" << cases[k].tail << "\"";
    }
}

// TABMAKE's start-up takes a double quote as a shell does: it joins what lies between
// two into one word, blanks and all, and is itself left out.
TEST(DosRuntime, TabmakesStartUpJoinsWhatQuotesHold) {
    REQUIRE_DOSBOX();
    dos_session dos;
    dos.copy_program(std::string(DOS_TEST_BIN) + "/ARGSQ.COM");
    const tail_case cases[] = {
        {" a b", {"a", "b"}},
        {" \"sin(x) + 1\"  --bits 3", {"sin(x) + 1", "--bits", "3"}},
        {" a\"b c\"d e", {"ab cd", "e"}},
        {" \"\" x", {"", "x"}},
        {" \t\"\t\"\t", {"\t"}},
    };
    std::vector<int> runs;
    for (const auto &c : cases) runs.push_back(dos.run(std::string("ARGSQ") + c.tail));
    ASSERT_TRUE(dos.start()) << "DOSBox did not finish in " << kTimeLimit << " s";

    for (size_t k = 0; k < runs.size(); k++)
        EXPECT_EQ(dos.out(runs[k]), argv_printed("ARGSQ", cases[k].words))
            << "tail \"" << cases[k].tail << "\"";
}

// Start-up needs 64 KiB for its segment and 32 KiB above it; DOSBox's LOADFIX takes
// memory away first. (The status seen is LOADFIX's own, so only the text counts.)
TEST(DosRuntime, StartUpRefusesTooLittleMemory) {
    REQUIRE_DOSBOX();
    dos_session dos;
    dos.copy_program(dos_program("TONEGAP"));
    mkdir(dos.c("SHORT").c_str(), 0777);
    chmod(dos.c("SHORT").c_str(), 0777);
    mkdir(dos.c("ENOUGH").c_str(), 0777);
    chmod(dos.c("ENOUGH").c_str(), 0777);
    dos.line("CD SHORT");
    const int short_of_memory = dos.run("LOADFIX -580 C:\\TONEGAP");  // leaves about 50 KiB
    dos.line("CD ..\\ENOUGH");
    const int enough = dos.run("LOADFIX -500 C:\\TONEGAP");  // leaves about 130 KiB
    ASSERT_TRUE(dos.start()) << "DOSBox did not finish in " << kTimeLimit << " s";

    EXPECT_NE(dos.out(short_of_memory).find("\r\nNot enough memory\r\n"), std::string::npos)
        << dos.out(short_of_memory);
    EXPECT_FALSE(std::filesystem::exists(dos.c("SHORT/TONEGAP")));
    EXPECT_EQ(dos.out(enough).find("Not enough memory"), std::string::npos) << dos.out(enough);
    EXPECT_TRUE(read_file(dos.c("ENOUGH/TONEGAP")) == host_table("TONEGAP"));
}

// The sweep player keeps a 64 KiB schedule above the playback buffer: 160 KiB in all.
TEST(DosRuntime, SweepPlayerNeedsRoomForItsSchedule) {
    REQUIRE_DOSBOX();
    dos_session dos;
    dos.copy_program(dos_program("TABSWP1"));
    const int short_of_memory = dos.run("LOADFIX -500 TABSWP1");  // about 130 KiB: a player's 96 would do
    const int enough = dos.run("LOADFIX -400 TABSWP1");           // about 230 KiB
    ASSERT_TRUE(dos.start()) << "DOSBox did not finish in " << kTimeLimit << " s";

    EXPECT_NE(dos.out(short_of_memory).find("\r\nNot enough memory\r\n"), std::string::npos)
        << dos.out(short_of_memory);
    EXPECT_NE(dos.out(enough).find("Usage is:- TABSWP1"), std::string::npos) << dos.out(enough);
}

struct player_case {
    const char *args;  // after the program name
    enum { USAGE, NO_FILE, TOO_HIGH, RUNNING } result;
};

const player_case kPlayerCases[] = {
    {"", player_case::USAGE},
    {" T.TAB", player_case::USAGE},
    {" T.TAB 5 x", player_case::USAGE},
    {" T.TAB\t5\tx", player_case::USAGE},
    {" NOFILE 5", player_case::NO_FILE},
    {" NOFILE 99999", player_case::NO_FILE},  // the file is reported before the increment
    {" RO.TAB 5", player_case::NO_FILE},      // read-only: opened for reading and writing
    {" T.TAB 16769", player_case::TOO_HIGH},
    {" T.TAB -5", player_case::TOO_HIGH},
    {" T.TAB 70000", player_case::TOO_HIGH},
    {" T.TAB 99999999999", player_case::TOO_HIGH},  // saturates, never wraps into range
    {" T.TAB 4294967297", player_case::TOO_HIGH},   // 2^32 + 1
    {" T.TAB -4294967295", player_case::TOO_HIGH},
    {" \t T.TAB \t\t 16769 \t ", player_case::TOO_HIGH},
    // With Shift held these play one pass, find no clock and stop.
    {" T.TAB 16768", player_case::RUNNING},
    {" T.TAB 0", player_case::RUNNING},
    {" T.TAB +5", player_case::RUNNING},
    {" T.TAB 12abc", player_case::RUNNING},
    {" T.TAB abc", player_case::RUNNING},
    {"\t T.TAB \t 1024\t", player_case::RUNNING},
};

std::string usage(int port) {
    const std::string p = std::to_string(port);
    return "\r\nDIRECT DIGITAL SYNTHESIS version 1.2\r\nConfigured to use printer port LPT" + p +
           "\r\nUsage is:- TABPLAY" + p + " <table> <frequency>\r\n      eg.  TABPLAY" + p + " SINE 1024\r\n";
}

// What a player's runs find on C: a table T.TAB, the same read-only as RO.TAB, and
// KEYS.COM to hold a key; gives the table.
std::string player_files(dos_session &dos) {
    std::string table(32768, 0);
    for (size_t k = 0; k < table.size(); k++) table[k] = static_cast<char>(k * 7 + (k >> 8));
    dos.put("T.TAB", table);
    dos.put("RO.TAB", table, 0444);
    dos.copy_program(std::string(DOS_TEST_BIN) + "/KEYS.COM");
    return table;
}

TEST(DosPlayers, MessagesAndStatusesOfBothBuilds) {
    REQUIRE_DOSBOX();
    dos_session dos;
    const std::string table = player_files(dos);
    std::vector<int> runs[2];
    for (int port : {1, 2}) {
        const std::string program = "TABPLAY" + std::to_string(port);
        dos.copy_program(dos_program(program));
        dos.line("KEYS 0");
        for (const auto &c : kPlayerCases) {
            if (c.result == player_case::RUNNING) dos.line("KEYS 1");  // right Shift held
            runs[port - 1].push_back(dos.run(program + c.args));
        }
    }
    dos.line("KEYS 0");
    ASSERT_TRUE(dos.start()) << "DOSBox did not finish in " << kTimeLimit << " s";

    for (int port : {1, 2}) {
        for (size_t k = 0; k < std::size(kPlayerCases); k++) {
            const player_case &c = kPlayerCases[k];
            const int r = runs[port - 1][k];
            const std::string what = "TABPLAY" + std::to_string(port) + c.args;
            switch (c.result) {
                case player_case::USAGE:
                    EXPECT_EQ(dos.out(r), usage(port)) << what;
                    EXPECT_EQ(dos.status(r), 1) << what;
                    break;
                case player_case::NO_FILE:
                    EXPECT_EQ(dos.out(r), "\r\nCan't open table file . . .\r\n") << what;
                    EXPECT_EQ(dos.status(r), 1) << what;
                    break;
                case player_case::TOO_HIGH:
                    EXPECT_EQ(dos.out(r), "\r\nFrequency too high (must be 0..16768)\r\n") << what;
                    EXPECT_EQ(dos.status(r), 2) << what;
                    break;
                case player_case::RUNNING:
                    // DOSBox accepts the time it is given, so the status is 0.
                    EXPECT_EQ(dos.out(r), "Generator running (hit CTRL, ALT, or SHIFT to exit). . .\r\n")
                        << what;
                    EXPECT_EQ(dos.status(r), 0) << what;
                    break;
            }
        }
    }
    EXPECT_TRUE(read_file(dos.c("T.TAB")) == table) << "the player changed its table file";
}

// A run of a player under DOSBox: its arguments, what it must give, and whether it plays
// (then right Shift is held, so it stops at the dead-clock key test: DOSBox has no clock).
struct player_row {
    const char *args;  // after the program's name
    int status;
    const char *out;  // "" for the usage
    bool plays;
};

// Queues every row for both builds of a player (NAME1, NAME2): the runs, by port.
std::array<std::vector<int>, 2> queue_rows(dos_session &dos, const std::string &name,
                                           const std::vector<player_row> &rows) {
    std::array<std::vector<int>, 2> runs;
    for (int port : {1, 2}) {
        const std::string program = name + std::to_string(port);
        dos.copy_program(dos_program(program));
        for (const player_row &r : rows) {
            dos.line(r.plays ? "KEYS 1" : "KEYS 0");
            runs[port - 1].push_back(dos.run(program + r.args));
        }
    }
    dos.line("KEYS 0");
    return runs;
}

// What each queued row gave, against the row; usage(port) is the usage text of that build.
void expect_rows(const dos_session &dos, const std::string &name, const std::vector<player_row> &rows,
                 const std::array<std::vector<int>, 2> &runs, const std::function<std::string(int)> &usage) {
    for (int port : {1, 2})
        for (size_t k = 0; k < rows.size(); k++) {
            const player_row &r = rows[k];
            const int run = runs[port - 1][k];
            EXPECT_EQ(dos.out(run), *r.out ? r.out : usage(port)) << name << port << r.args;
            EXPECT_EQ(dos.status(run), r.status) << name << port << r.args;
        }
}

// TABSWEEP's error paths and a run of each kind, both builds. Every message is
// the host build's (tests/sweep_test.cpp) with CR LF; a run that plays finds no clock
// (DOSBox has no printer port: bit 7 reads 1 for ever) and stops at the dead-clock key
// test, with right Shift held.
TEST(DosSweepPlayers, MessagesAndStatusesOfBothBuilds) {
    REQUIRE_DOSBOX();
    dos_session dos;
    const std::string table = player_files(dos);
    dos.put("GOOD.TXT", "; a tune\r\n440 16384\r\n880,16384\r\n");
    dos.put("BAD.TXT", "440 100\r\n\r\n; then\r\n880 x\r\n");
    dos.put("NONE.TXT", "; nothing\r\n\x1A");
    const char *const running = "Generator running (hit CTRL, ALT, or SHIFT to exit). . .\r\n";
    const std::vector<player_row> rows = {
        {"", 1, "", false},
        {" T.TAB LIN 1 2", 1, "", false},
        {" T.TAB SWEEP 1 2 3", 1, "", false},
        {" T.TAB KEY 1 2 SAW", 1, "", false},
        {" NOFILE LIN 1 2 3", 1, "\r\nCan't open table file . . .\r\n", false},
        {" NOFILE LIN 1 99999 0", 1, "\r\nCan't open table file . . .\r\n", false},
        {" T.TAB LIN 1 16769 3", 2, "\r\nFrequency must be a whole number 0..16768\r\n", false},
        {" T.TAB KEY abc 5", 2, "\r\nFrequency must be a whole number 0..16768\r\n", false},
        {" T.TAB LOG 0 5 3", 2, "\r\nFrequency must be 1..16768 for a LOG sweep\r\n", false},
        {" T.TAB LIN 1 2 0", 3, "\r\nEdges must be a whole number 1..4294967295\r\n", false},
        {" T.TAB LIN 1 2 99999999999", 3, "\r\nEdges must be a whole number 1..4294967295\r\n", false},
        {" T.TAB STEPS NO.TXT", 1, "\r\nCan't open steps file . . .\r\n", false},
        {" T.TAB STEPS BAD.TXT", 4, "\r\nSteps file line 4: expected a frequency and its edges\r\n", false},
        {" T.TAB STEPS NONE.TXT LOOP", 4, "\r\nSteps file holds no steps\r\n", false},
        {" T.TAB LIN 0 16768 100000 TRI", 5, "\r\nSchedule too long: 16769 steps, at most 16384\r\n", false},
        {" T.TAB LOG 20 16000 327680 SAW", 0, running, true},
        {" RO.TAB lin 100 50 1000 tri", 0, running, true},
        {" T.TAB STEPS GOOD.TXT LOOP", 0, running, true},
        {"\t T.TAB \t KEY 1000 2000 ", 0, running, true},
    };
    const auto runs = queue_rows(dos, "TABSWP", rows);
    ASSERT_TRUE(dos.start()) << "DOSBox did not finish in " << kTimeLimit << " s";

    expect_rows(dos, "TABSWP", rows, runs, [](int port) {
        const std::string p = std::to_string(port), program = "TABSWP" + p;
        std::string usage =
            "\r\nDIRECT DIGITAL SYNTHESIS sweeps, steps and keying\r\n"
            "Configured to use printer port LPT" +
            p + "\r\n";
        for (const char *form :
             {"Usage is:- # <table> LIN|LOG <from> <to> <edges> [ONCE|SAW|TRI]",
              "           # <table> STEPS <file> [ONCE|LOOP]",
              "           # <table> KEY <ack-low> <ack-high>", "      eg.  # SINE LOG 20 16000 327680 SAW"}) {
            std::string line = form;
            usage += line.replace(line.find('#'), 1, program) + "\r\n";
        }
        return usage;
    });
    EXPECT_TRUE(read_file(dos.c("T.TAB")) == table) << "the sweep player changed its table file";
}

// The fine player's error paths and runs, both builds, as the host builds give them
// (tests/fine_test.cpp) with CR LF; a run that plays finds no clock and stops at the
// dead-clock key test, with right Shift held. Its buffer is 64 KiB, 128 KiB in all.
TEST(DosFinePlayers, MessagesStatusesAndMemoryOfBothBuilds) {
    REQUIRE_DOSBOX();
    dos_session dos;
    const std::string table = player_files(dos);
    const char *const running = "Generator running (hit CTRL, ALT, or SHIFT to exit). . .\r\n";
    const char *const too_high = "\r\nIncrement too high (must be 0..16768)\r\n";
    const char *const not_a_number = "\r\nIncrement must be a decimal number 0..16768, such as 1000.37\r\n";
    const std::vector<player_row> rows = {
        {"", 1, "", false},
        {" T.TAB", 1, "", false},
        {" T.TAB 1.5 x", 1, "", false},
        {" NOFILE 1.5", 1, "\r\nCan't open table file . . .\r\n", false},
        {" NOFILE abc", 1, "\r\nCan't open table file . . .\r\n", false},
        {" RO.TAB 1.5", 1, "\r\nCan't open table file . . .\r\n", false},
        {" T.TAB 16768.00001", 2, too_high, false},
        {" T.TAB 4294967297", 2, too_high, false},
        {" T.TAB -5", 3, not_a_number, false},
        {" T.TAB 12abc", 3, not_a_number, false},
        {" T.TAB 1.2.3", 3, not_a_number, false},
        {" T.TAB 0.000000000000000000001", 4,
         "\r\nIncrement has too many digits (at most 20 after the point)\r\n", false},
        {" T.TAB 1000.37", 0, running, true},
        {"\t T.TAB \t .5\t", 0, running, true},
        {" T.TAB 16768", 0, running, true},
    };
    const auto runs = queue_rows(dos, "TABFINE", rows);
    // LOADFIX's status is its own, not the program's.
    const int short_of_memory = dos.run("LOADFIX -520 TABFINE1");  // about 110 KiB: TABPLAY's 96 would do
    const int enough = dos.run("LOADFIX -400 TABFINE1");           // about 230 KiB
    ASSERT_TRUE(dos.start()) << "DOSBox did not finish in " << kTimeLimit << " s";

    expect_rows(dos, "TABFINE", rows, runs, [](int port) {
        const std::string p = std::to_string(port), program = "TABFINE" + p;
        return "\r\nDIRECT DIGITAL SYNTHESIS with a 31-bit phase\r\nConfigured to use printer port LPT" + p +
               "\r\nUsage is:- " + program + " <table> <increment>\r\n      eg.  " + program +
               " SINE 1000.37\r\n";
    });
    EXPECT_NE(dos.out(short_of_memory).find("\r\nNot enough memory\r\n"), std::string::npos)
        << dos.out(short_of_memory);
    EXPECT_NE(dos.out(enough).find("Usage is:- TABFINE1"), std::string::npos) << dos.out(enough);
    EXPECT_TRUE(read_file(dos.c("T.TAB")) == table) << "the fine player changed its table file";
}

// TABMAKE.COM: the Linux build's tables byte for byte, the same messages and
// statuses for bad input, and what is DOS's own (read-only files, one file by two
// paths). Its memory is tested under dosrun: DOSBox's LOADFIX passes the last word
// of a command line twice.
namespace tabmake {

// TABMAKE's statuses told apart: 1..5, 8 (memory), 9 and 10 (start-up).
const std::vector<int> kLevels = {255, 10, 9, 8, 6, 5, 4, 3, 2, 1};

// A DOS command line: words with blanks or the shell's own characters in quotes.
std::string command(const std::vector<std::string> &args) {
    std::string line = "C:\\TABMAKE";
    for (const std::string &a : args) {  // by append: GCC 12 misreports " " + a
        const bool quote = a.find_first_of(" <>|") != std::string::npos;
        line.append(quote ? " \"" : " ").append(a).append(quote ? "\"" : "");
    }
    EXPECT_LE(line.size() - strlen("C:\\TABMAKE"), 126u) << "longer than a command tail: " << line;
    return line;
}

std::string host_tabmake(const tabmake_cases::table_case &c) {
    temp_dir dir;
    for (const auto &[name, content] : c.inputs) write_file(dir / name, content);
    std::vector<std::string> args{"T"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const run_result r = run(host_program("TABMAKE"), args, dir.path);
    EXPECT_EQ(r.status, 0) << c.what << ": " << r.err;
    return read_file(dir / "T");
}

// A folder of C: for one run, with the files it needs.
std::string folder(dos_session &dos, int k, const tabmake_cases::files &inputs) {
    const std::string name = std::string("D").append(std::to_string(k));
    mkdir(dos.c(name).c_str(), 0777);
    chmod(dos.c(name).c_str(), 0777);
    for (const auto &[file, content] : inputs) dos.put(name + "/" + file, content);
    return name;
}

TEST(DosTabmake, WritesTheLinuxTablesByteForByte) {
    REQUIRE_DOSBOX();
    const std::vector<tabmake_cases::table_case> cases = tabmake_cases::tables();
    // Two DOSBox starts, each well inside its time limit.
    for (size_t half : {0, 1}) {
        dos_session dos;
        dos.copy_program(dos_program("TABMAKE"));
        std::vector<std::pair<size_t, int>> runs;
        for (size_t k = half; k < cases.size(); k += 2) {
            std::vector<std::string> args{"T"};
            args.insert(args.end(), cases[k].args.begin(), cases[k].args.end());
            dos.line(std::string("CD ").append(folder(dos, int(k), cases[k].inputs)));
            runs.push_back({k, dos.run(command(args), kLevels)});
            dos.line("CD ..");
        }
        ASSERT_TRUE(dos.start()) << "DOSBox did not finish in " << kTimeLimit << " s";
        for (auto [k, r] : runs) {
            const tabmake_cases::table_case &c = cases[k];
            EXPECT_EQ(dos.status(r), 0) << c.what << ": " << dos.out(r);
            EXPECT_EQ(dos.out(r).find("Not enough"), std::string::npos) << c.what;
            const std::string table =
                read_file(dos.c(std::string("D").append(std::to_string(k)).append("/T")));
            EXPECT_EQ(table.size(), 32768u) << c.what;
            EXPECT_TRUE(table == host_tabmake(c)) << c.what << ": the DOS table differs from the Linux one";
        }
    }
}

TEST(DosTabmake, BadInputGivesTheLinuxMessagesAndStatuses) {
    REQUIRE_DOSBOX();
    const std::vector<tabmake_cases::bad_case> cases = tabmake_cases::bad();
    dos_session dos;
    dos.copy_program(dos_program("TABMAKE"));
    std::vector<int> runs;
    for (size_t k = 0; k < cases.size(); k++) {
        tabmake_cases::files inputs = cases[k].inputs;
        if (inputs.empty()) inputs.push_back({"T", "old table"});
        dos.line(std::string("CD ").append(folder(dos, int(k), inputs)));
        runs.push_back(dos.run(command(cases[k].args), kLevels));
        dos.line("CD ..");
    }
    ASSERT_TRUE(dos.start()) << "DOSBox did not finish in " << kTimeLimit << " s";
    for (size_t k = 0; k < cases.size(); k++) {
        const tabmake_cases::bad_case &c = cases[k];
        const std::string out = dos.out(runs[k]);
        SCOPED_TRACE(command(c.args).substr(0, 60));
        EXPECT_EQ(dos.status(runs[k]), c.status);
        if (c.message)
            EXPECT_EQ(out, std::string("TABMAKE: ") + c.message + "\r\n");
        else
            EXPECT_EQ(out.rfind("Usage: TABMAKE <table> <formula> [options]", 0), 0u) << out;
        const std::string before = c.inputs.empty() ? "old table" : c.inputs[0].second;
        const std::string table = read_file(dos.c(std::string("D").append(std::to_string(k)).append("/T")));
        EXPECT_EQ(table, c.inputs.empty() || c.inputs[0].first == "T" ? before : "");
    }
}

TEST(DosTabmake, TablesAreReplacedWholeAndOnlyWhereThatIsAllowed) {
    REQUIRE_DOSBOX();
    dos_session dos;
    dos.copy_program(dos_program("TABMAKE"));
    const tabmake_cases::table_case sine{"sine", {"sin(x)"}};
    const std::string expected = host_tabmake(sine);
    folder(dos, 0, {{"LONG", std::string(100000, 'x')}, {"RO", "keep me"}, {"P.TXT", "1\n-1\n"}});
    chmod(dos.c("D0/RO").c_str(), 0444);
    mkdir(dos.c("D0/SUB").c_str(), 0777);
    chmod(dos.c("D0/SUB").c_str(), 0777);
    dos.line("CD D0");
    const int longer = dos.run("C:\\TABMAKE LONG sin(x)", kLevels);
    const int other_folder = dos.run("C:\\TABMAKE SUB\\T sin(x)", kLevels);
    const int read_only = dos.run("C:\\TABMAKE RO sin(x)", kLevels);
    const int a_folder = dos.run("C:\\TABMAKE SUB sin(x)", kLevels);
    const int own = dos.run("C:\\TABMAKE C:\\D0\\P.TXT points .\\P.TXT", kLevels);
    const int no_folder = dos.run("C:\\TABMAKE NONE\\T sin(x)", kLevels);
    const int wav = dos.run("C:\\TABMAKE W wav R.WAV 0 10", kLevels);
    ASSERT_TRUE(dos.start()) << "DOSBox did not finish in " << kTimeLimit << " s";

    for (int k : {longer, other_folder})
        EXPECT_EQ(dos.out(k).find("TABMAKE"), std::string::npos) << dos.out(k);
    EXPECT_TRUE(read_file(dos.c("D0/LONG")) == expected) << "the longer file was not replaced whole";
    EXPECT_TRUE(read_file(dos.c("D0/SUB/T")) == expected);
    EXPECT_EQ(dos.status(read_only), 5);
    EXPECT_EQ(dos.out(read_only), "TABMAKE: cannot write the table RO: read-only\r\n");
    EXPECT_EQ(read_file(dos.c("D0/RO")), "keep me");
    EXPECT_EQ(dos.status(a_folder), 5);
    EXPECT_EQ(dos.out(a_folder), "TABMAKE: cannot write the table SUB: a folder\r\n");
    EXPECT_EQ(dos.status(own), 1);
    EXPECT_EQ(dos.out(own), "TABMAKE: the table would be written over its own source, .\\P.TXT\r\n");
    EXPECT_EQ(read_file(dos.c("D0/P.TXT")), "1\n-1\n");
    EXPECT_EQ(dos.status(no_folder), 5);
    EXPECT_EQ(dos.out(no_folder),
              "TABMAKE: cannot write the table NONE\\T: no new file can be made in its folder\r\n");
    EXPECT_EQ(dos.status(wav), 1);
    EXPECT_EQ(dos.out(wav), "TABMAKE: the wav source is read by the Linux build only\r\n");
    // Nothing but the tables is left in the folders: no new file under a made-up name.
    size_t files = 0;
    for (const auto &e : std::filesystem::directory_iterator(dos.c("D0"))) files += e.is_regular_file();
    EXPECT_EQ(files, 3u) << "LONG, RO and P.TXT";
}

// A table named by a DOS device is the device, not a file: the same rows as under dosrun,
// with the devices DOSBox knows.
TEST(DosTabmake, ATableNamedAsADeviceMakesNoFile) {
    REQUIRE_DOSBOX();
    const std::vector<tabmake_cases::device_case> cases = tabmake_cases::device_names();
    dos_session dos;
    dos.copy_program(dos_program("TABMAKE"));
    std::vector<int> runs;
    for (size_t k = 0; k < cases.size(); k++) {
        dos.line("CD " + folder(dos, int(k), {}));
        runs.push_back(dos.run(std::string("C:\\TABMAKE ").append(cases[k].name).append(" 0"), kLevels));
        dos.line("CD ..");
    }
    ASSERT_TRUE(dos.start()) << "DOSBox did not finish in " << kTimeLimit << " s";
    for (size_t k = 0; k < cases.size(); k++) {
        const tabmake_cases::device_case &c = cases[k];
        SCOPED_TRACE(c.name);
        std::vector<std::string> left;
        for (const auto &e :
             std::filesystem::directory_iterator(dos.c(std::string("D").append(std::to_string(k)))))
            left.push_back(e.path().filename());
        if (c.dosbox_device) {
            EXPECT_EQ(dos.status(runs[k]), 5);
            EXPECT_EQ(dos.out(runs[k]), tabmake_cases::device_message(c.name));
            EXPECT_EQ(left, std::vector<std::string>{});
        } else {
            EXPECT_EQ(dos.status(runs[k]), 0) << dos.out(runs[k]);
            EXPECT_EQ(left, std::vector<std::string>{tabmake_cases::file_made(c.name)});
        }
    }
}

// Short of the 352 KiB it needs, at every size (LOADFIX takes the rest), TABMAKE.COM says
// so in its own words, with the figure, before it opens anything.
TEST(DosTabmake, TooLittleMemoryIsSaidWithWhatItNeeds) {
    REQUIRE_DOSBOX();
    dos_session dos;
    dos.copy_program(dos_program("TABMAKE"));
    folder(dos, 0, {{"T", "old table"}});
    dos.line("CD D0");
    std::vector<int> runs;
    const int kibs[] = {600, 580, 540, 500, 450, 400, 330};  // taken: about 30 to 300 KiB are left
    // DOSBox's LOADFIX hands the program its own name as the first word of the tail, so
    // here the table is C:\TABMAKE (the check comes before any file is opened); and it
    // keeps no status.
    for (int kib : kibs) runs.push_back(dos.run("LOADFIX -" + std::to_string(kib) + " C:\\TABMAKE sin(x)"));
    const int enough = dos.run("C:\\TABMAKE T sin(x)", kLevels);
    ASSERT_TRUE(dos.start()) << "DOSBox did not finish in " << kTimeLimit << " s";
    for (size_t k = 0; k < runs.size(); k++) {
        SCOPED_TRACE("LOADFIX -" + std::to_string(kibs[k]));
        EXPECT_NE(dos.out(runs[k]).find(
                      "TABMAKE: not enough memory: a table is made in 352 KiB of conventional memory\r\n"),
                  std::string::npos)
            << dos.out(runs[k]);
    }
    EXPECT_EQ(dos.status(enough), 0) << dos.out(enough);
    EXPECT_EQ(read_file(dos.c("D0/T")).size(), 32768u);
    EXPECT_FALSE(std::filesystem::exists(dos.c("TABMAKE")));
}

}  // namespace tabmake

}  // namespace
