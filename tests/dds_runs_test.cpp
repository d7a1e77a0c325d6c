// What each dds command hands its runner: the program, its arguments, the folder and the
// settings, recorded in-process without starting anything; and what dds makes of the
// statuses the runner answers.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "dds/cli.h"
#include "tests/process.h"

namespace {

// A runner that records every invocation and answers with the statuses it is given, in turn
// (the last one for every run after them).
struct recorder final : dds::runner {
    std::vector<dds::invocation> ran;
    std::vector<int> statuses{0};
    int signal = 0;  // what dds received meanwhile, said of every run
    dds::run_outcome run(const dds::invocation &inv, const std::function<void(const dds::progress &)> &,
                         double) override {
        ran.push_back(inv);
        dds::run_outcome o;
        o.started = true;
        o.status = statuses[std::min(ran.size(), statuses.size()) - 1];
        o.signal = signal;
        return o;
    }
};

struct outcome {
    int status = -1;
    std::string out, err;
    std::vector<dds::invocation> ran;
};

std::string text_of(FILE *f, char *&buf) {
    fclose(f);
    std::string s = buf ? buf : "";
    free(buf);
    return s;
}

// dds args, run in dir with a recorder answering statuses.
outcome dds_in(const std::string &dir, std::vector<std::string> args, std::vector<int> statuses = {0},
               std::vector<std::pair<std::string, std::string>> inherited = {}, int signal = 0) {
    recorder r;
    r.statuses = statuses;
    r.signal = signal;
    char *out_buf = nullptr, *err_buf = nullptr;
    size_t out_size = 0, err_size = 0;
    FILE *out = open_memstream(&out_buf, &out_size), *err = open_memstream(&err_buf, &err_size);
    dds::context ctx{r, out, err, HOST_BIN, std::string(HOST_BIN) + "/../dos", inherited};
    args.insert(args.begin(), "dds");
    std::vector<char *> argv;
    for (std::string &a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    char here[4096];
    EXPECT_TRUE(getcwd(here, sizeof here));
    EXPECT_EQ(chdir(dir.c_str()), 0);
    outcome o;
    o.status = dds::command_line(static_cast<int>(args.size()), argv.data(), ctx);
    EXPECT_EQ(chdir(here), 0);
    o.out = text_of(out, out_buf);
    o.err = text_of(err, err_buf);
    o.ran = r.ran;
    return o;
}

std::string base(const std::string &path) { return path.substr(path.rfind('/') + 1); }

// An invocation as one line: the program's name, its arguments, then [dir] and the settings.
std::string line_of(const dds::invocation &inv) {
    std::string s = base(inv.program);
    for (const std::string &a : inv.args) s += " " + (a.find('/') != std::string::npos ? base(a) : a);
    if (!inv.dir.empty()) s += " [" + inv.dir + "]";
    for (const auto &[name, value] : inv.settings) s += " " + name + "=" + value;
    if (inv.data_on_stdout) s += " 3>&1 1>&2";
    return s;
}

struct table_here : temp_dir {
    table_here() {
        write_file(*this / "TONEGAP", std::string(32768, '\x80'));
        write_file(*this / "t.wav", "");
    }
};

TEST(DdsRuns, EachCommandHandsItsRunnerWhatAUserWouldType) {
    const struct {
        std::vector<std::string> args;
        std::vector<std::string> runs;  // each run as line_of writes it
    } cases[] = {
        {{"play", "--seconds", "1", "TONEGAP", "1kHz"},
         {"TABPLAY1 TONEGAP 1000 DDS_CLOCK_HZ=32768 DDS_KEY=ctrl DDS_KEY_AFTER=32768"}},
        {{"play", "--lpt", "2", "--clock", "44100", "--audio", "pulse", "TONEGAP", "1000Hz"},
         {"TABFINE2 TONEGAP 743.038543701171875 DDS_CLOCK_HZ=44100 DDS_AUDIO=pulse"}},
        {{"play", "--whole", "--lpt", "2", "--clock", "44100", "TONEGAP", "1000Hz"},
         {"TABPLAY2 TONEGAP 743 DDS_CLOCK_HZ=44100"}},
        {{"play", "--port", "/dev/parport0", "TONEGAP", "1000.37Hz"},
         {"TABFINE1 TONEGAP 1000.3699951171875 DDS_CLOCK_HZ=32768 DDS_PORT=/dev/parport0"}},
        {{"play", "--seconds", "2", "TONEGAP", "0.25Hz"},  // no whole increment plays it
         {"TABFINE1 TONEGAP 0.25 DDS_CLOCK_HZ=32768 DDS_KEY=ctrl DDS_KEY_AFTER=65536"}},
        {{"sweep", "--over-edges", "10", "--port", "/dev/parport0", "TONEGAP", "1", "2"},
         {"TABSWP1 TONEGAP LIN 1 2 10 ONCE DDS_CLOCK_HZ=32768 DDS_PORT=/dev/parport0"}},
        {{"sweep", "--over", "1", "--record", "s.wav", "TONEGAP", "1", "2"},
         {"TABSWP1 TONEGAP LIN 1 2 32768 ONCE DDS_CLOCK_HZ=32768 DDS_KEY=ctrl DDS_KEY_AFTER=32768 "
          "DDS_RECORD=s.wav"}},
        {{"tables", "d"},
         {"TONEHISS [d]", "TONEPAIR [d]", "TONETRIO [d]", "TONEGATE [d]", "GATETONE [d]", "LEADGATE [d]",
          "TONEFALL [d]", "TONERISE [d]", "TONEGAP [d]", "ONEARCH [d]", "TWINARCH [d]",
          "TABMAKE SINE sin(x) [d]"}},
        {{"make", "SQ", "sqr(x)", "--band", "743", "-o"}, {"TABMAKE SQ sqr(x) --band 743 -o"}},
        {{"show", "-o", "x.png", "--increment", "1024", "t.wav"},
         {"tabscope show -o x.png --increment 1024 -- t.wav"}},
        {{"measure", "--track", "--", "-x.wav"}, {"tabscope measure --track -- -x.wav"}},
        {{"measure", "--json", "--increment", "1024inc", "t.wav"},
         {"tabscope measure --json --increment 1024 -- t.wav"}},
        {{"dos", "--edges", "5", "TABPLAY1.COM", "TONEGAP", "1024"},
         {"dosrun TABPLAY1.COM TONEGAP 1024 DDS_CLOCK_HZ=32768 DDS_KEY=ctrl DDS_KEY_AFTER=5"}},
        {{"dos", "--edges", "5", "tabfine2.com", "TONEGAP", "1000.37"},
         {"dosrun TABFINE2.COM TONEGAP 1000.37 DDS_CLOCK_HZ=32768 DDS_KEY=ctrl DDS_KEY_AFTER=5"}},
        {{"dos", "--edges", "5", "--clock", "44100", "TABFINE1.COM", "TONEGAP", "1kHz"},
         {"dosrun TABFINE1.COM TONEGAP 743.038543701171875 DDS_CLOCK_HZ=44100 DDS_KEY=ctrl DDS_KEY_AFTER=5"}},
        // A dry run and a bad line start nothing.
        {{"play", "-n", "TONEGAP", "1024"}, {}},
        {{"play", "TONEGAP", "20kHz"}, {}},
        {{"tables", "TONEGAP"}, {}},
    };
    for (const auto &c : cases) {
        table_here dir;
        std::string typed;
        for (const std::string &a : c.args) typed += " " + a;
        const outcome o = dds_in(dir.path, c.args);
        std::vector<std::string> runs;
        for (const dds::invocation &inv : o.ran) runs.push_back(line_of(inv));
        EXPECT_EQ(runs, c.runs) << "dds" << typed << "\n" << o.err;
    }
}

// The dos runner finds an installed program by its name in either case, and runs one given
// with a folder as it is.
TEST(DdsRuns, DosProgramsAreFoundAmongTheInstalledOnes) {
    table_here dir;
    const outcome lower = dds_in(dir.path, {"dos", "tonegap.com"});
    ASSERT_EQ(lower.ran.size(), 1u) << lower.err;
    EXPECT_EQ(lower.ran[0].args[0], std::string(HOST_BIN) + "/../dos/TONEGAP.COM");
    write_file(dir / "MINE.COM", "\xC3");
    const outcome here = dds_in(dir.path, {"dos", "./MINE.COM"});
    ASSERT_EQ(here.ran.size(), 1u) << here.err;
    EXPECT_EQ(here.ran[0].args[0], "./MINE.COM");
}

TEST(DdsRuns, StatusesComeBackAsTheProgramsGaveThem) {
    table_here dir;
    // A player's status is dds's.
    EXPECT_EQ(dds_in(dir.path, {"play", "--seconds", "1", "TONEGAP", "1024"}, {78}).status, 78);
    EXPECT_EQ(dds_in(dir.path, {"measure", "t.wav"}, {2}).status, 2);
    EXPECT_EQ(dds_in(dir.path, {"make", "X", "sin("}, {3}).status, 3);
    // tables stops at the first generator that fails, and names it.
    const outcome t = dds_in(dir.path, {"tables", "d"}, {0, 5});
    EXPECT_EQ(t.status, 1);
    EXPECT_EQ(t.ran.size(), 2u);
    EXPECT_EQ(t.err, "dds: d/TONEPAIR: TONEPAIR ended with status 5\n");
    // What dds would run on a dry run goes to standard output, its announcement to standard error.
    const outcome dry = dds_in(dir.path, {"play", "-n", "--clock", "44100", "TONEGAP", "1000Hz"});
    EXPECT_EQ(dry.status, 0);
    EXPECT_EQ(dry.out,
              "DDS_CLOCK_HZ=44100 " + std::string(HOST_BIN) + "/TABFINE1 TONEGAP 743.038543701171875\n");
    EXPECT_EQ(
        dry.err,
        "dds: TABFINE1 at increment 743.038543701171875 (F 48695774): 999.999993 Hz, -6.8 ppb, at a 44100 "
        "Hz clock, until Ctrl-C\n");
}

// How dds speaks: a command line as a user tries it, and what it must give: the status, a
// line of what dds says on standard error (the first, unless said), and what it runs. Each
// row stands for a class: every message begins "dds: " in dds's own words, nothing runs on
// a bad line, an output or a program that is not there is named before anything is said.
TEST(DdsRuns, HowDdsSpeaks) {
    using env = std::vector<std::pair<std::string, std::string>>;
    const struct {
        std::vector<std::string> args;
        env inherited;
        int status;
        const char *said;               // in standard error
        std::vector<std::string> runs;  // each as line_of writes it
    } cases[] = {
        // A number without a unit is hertz, at any clock; an increment says so.
        {{"play", "--seconds", "1", "TONEGAP", "1000"},
         {},
         0,
         "increment 1000: 1000",
         {"TABPLAY1 TONEGAP 1000 DDS_CLOCK_HZ=32768 DDS_KEY=ctrl DDS_KEY_AFTER=32768"}},
        {{"play", "--clock", "44100", "-n", "TONEGAP", "1000"}, {}, 0, ": 999.99", {}},
        {{"play", "--clock", "44100", "-n", "TONEGAP", "1024inc"}, {}, 0, "increment 1024", {}},
        {{"sweep", "--over-edges", "9", "TONEGAP", "20", "1.5kHz"},
         {},
         0,
         "",
         {"TABSWP1 TONEGAP LIN 20 1500 9 ONCE DDS_CLOCK_HZ=32768 DDS_KEY=ctrl DDS_KEY_AFTER=9"}},
        // For a DOS player, a frequency with a unit is the increment at --clock; a bare number its own.
        {{"dos", "--clock", "44100", "TABPLAY1.COM", "TONEGAP", "1kHz"},
         {},
         0,
         "1kHz is increment 743: 999.948 Hz",
         {"dosrun TABPLAY1.COM TONEGAP 743 DDS_CLOCK_HZ=44100"}},
        {{"dos", "--clock", "44100", "TABPLAY1.COM", "TONEGAP", "1000"},
         {},
         0,
         "",
         {"dosrun TABPLAY1.COM TONEGAP 1000 DDS_CLOCK_HZ=44100"}},
        {{"dos", "TABSWP2.COM", "TONEGAP", "log", "20Hz", "2kHz", "100"},
         {},
         0,
         "",
         {"dosrun TABSWP2.COM TONEGAP log 20 2000 100 DDS_CLOCK_HZ=32768"}},
        {{"dos", "TABPLAY1.COM", "TONEGAP", "20kHz"}, {}, 2, "dds: 20kHz needs increment 20000", {}},
        // Any word without a unit is the program's to read (and to refuse), as on DOS; a number
        // with a unit dds does not know is refused, not read by the player as its leading digits.
        {{"dos", "TABPLAY1.COM", "TONEGAP", "+5"},
         {},
         0,
         "",
         {"dosrun TABPLAY1.COM TONEGAP +5 DDS_CLOCK_HZ=32768"}},
        {{"dos", "TABPLAY2.COM", "TONEGAP", "abc"},
         {},
         0,
         "",
         {"dosrun TABPLAY2.COM TONEGAP abc DDS_CLOCK_HZ=32768"}},
        {{"dos", "TABFINE1.COM", "TONEGAP", "1e3"},
         {},
         0,
         "",
         {"dosrun TABFINE1.COM TONEGAP 1e3 DDS_CLOCK_HZ=32768"}},
        {{"dos", "TABFINE2.COM", "TONEGAP", "1000.37"},
         {},
         0,
         "",
         {"dosrun TABFINE2.COM TONEGAP 1000.37 DDS_CLOCK_HZ=32768"}},
        {{"dos", "TABSWP1.COM", "TONEGAP", "KEY", "-1", "1.2kHz"},
         {},
         0,
         "1.2kHz is increment 1200",
         {"dosrun TABSWP1.COM TONEGAP KEY -1 1200 DDS_CLOCK_HZ=32768"}},
        {{"dos", "TABPLAY1.COM", "TONEGAP", "1khz"}, {}, 2, "dds: 1khz: unknown unit 'khz'", {}},
        {{"dos", "TABFINE1.COM", "TONEGAP", "1e3Hz"}, {}, 2, "dds: 1e3Hz: no exponents", {}},
        {{"dos", "TABSWP2.COM", "TONEGAP", "LIN", "20Hz", "16k", "100"},
         {},
         2,
         "dds: 16k: unknown unit 'k'",
         {}},
        // - and standard output: the recording there, the program's messages on standard error.
        {{"play", "--seconds", "1", "--record", "-", "TONEGAP", "1kHz"},
         {},
         0,
         "",
         {"TABPLAY1 TONEGAP 1000 DDS_CLOCK_HZ=32768 DDS_KEY=ctrl DDS_KEY_AFTER=32768 DDS_RECORD=/dev/fd/3 "
          "3>&1 1>&2"}},
        {{"dos", "--edges", "5", "--report", "/dev/stdout", "TABPLAY1.COM", "TONEGAP", "1"},
         {},
         0,
         "",
         {"dosrun TABPLAY1.COM TONEGAP 1 DDS_CLOCK_HZ=32768 DDS_KEY=ctrl DDS_KEY_AFTER=5 "
          "DDS_REPORT=/dev/fd/3 3>&1 1>&2"}},
        {{"play", "--record", "-", "--report", "-", "TONEGAP", "1"}, {}, 2, "both are standard output", {}},
        {{"show", "-o", "-", "TONEGAP"}, {}, 0, "", {"tabscope show -o stdout -- TONEGAP"}},
        {{"show", "--output=/dev/stdout", "t.wav"}, {}, 0, "", {"tabscope show -o stdout -- t.wav"}},
        // Every message dds's own, beginning "dds: ".
        {{"play", "--clok", "44100", "TONEGAP", "1kHz"},
         {},
         2,
         "dds: play: --clok: no such option (did you mean --clock?)",
         {}},
        {{"sweep", "--ovr", "1", "TONEGAP", "1", "2"},
         {},
         2,
         "dds: sweep: --ovr: no such option (did you mean --over?)",
         {}},
        {{"play", "--seconds", "1", "--seconds", "2", "TONEGAP", "1kHz"},
         {},
         2,
         "dds: play: --seconds given twice; give it once",
         {}},
        {{"play", "-n", "--dry-run", "TONEGAP", "1kHz"}, {}, 2, "dds: play: --dry-run given twice", {}},
        {{"--clock", "44100", "play", "TONEGAP", "1kHz"}, {}, 2, "dds: --clock is an option of play", {}},
        {{"--clock=44100", "play", "TONEGAP", "1kHz"},
         {},
         2,
         "put it after the command (dds play --clock=44100 ...)",
         {}},
        {{"plya", "TONEGAP", "1kHz"}, {}, 2, "dds: plya: no such command (did you mean play?)", {}},
        {{"PLAY", "TONEGAP", "1kHz"}, {}, 2, "dds: PLAY: no such command (did you mean play?)", {}},
        {{"play", "--CLOCK", "1", "TONEGAP", "1kHz"}, {}, 2, "(did you mean --clock?)", {}},
        {{"play", "--clock", "44100inc", "TONEGAP", "1kHz"},
         {},
         2,
         "dds: --clock 44100inc: unknown unit 'inc' (use Hz, kHz or MHz)\n",
         {}},
        {{"make", "--", "-T", "sin(x)"}, {}, 0, "", {"TABMAKE -T sin(x)"}},
        {{"make", "-", "sin(x)", "--bits", "3"}, {}, 0, "", {"TABMAKE stdout sin(x) --bits 3"}},
        // An output that cannot be made: status 1, named, before anything runs.
        {{"response", "-o", "out/r.png"}, {}, 1, "dds: -o out/r.png: the folder out is not there", {}},
        {{"response", "--report", "out/r.txt"},
         {},
         1,
         "dds: --report out/r.txt: the folder out is not there",
         {}},
        {{"response", "--record", "out/r.wav"},
         {},
         1,
         "dds: --record out/r.wav: the folder out is not there",
         {}},
        {{"response", "--write-steps", "out/S.TXT"},
         {},
         1,
         "dds: --write-steps out/S.TXT: the folder out",
         {}},
        {{"help", "mesure"}, {}, 2, "dds: mesure: no such command (did you mean measure?)", {}},
        {{"play", "TONEGAP"}, {}, 2, "dds: play: FREQUENCY missing (dds play [OPTIONS] TABLE FREQUENCY)", {}},
        {{"play", "TONEGAP", "1", "2"}, {}, 2, "dds: play: 2: a word too many", {}},
        {{"play", "--clock"}, {}, 2, "dds: play: --clock needs a value (HZ)", {}},
        {{"play", "-n=1", "TONEGAP", "1"}, {}, 2, "dds: play: -n takes no value", {}},
        {{"play", "--clock=", "TONEGAP", "1"},
         {},
         2,
         "dds: play: --clock needs a value (HZ), not an empty word",
         {}},
        {{"play", "", "1"}, {}, 2, "dds: play: an empty word for TABLE", {}},
        {{"measure", "NOSUCH.wav"}, {}, 0, "", {"tabscope measure -- NOSUCH.wav"}},
        {{"dos", "--", "TABMAKE.COM", "T", "-x"}, {}, 0, "", {"dosrun TABMAKE.COM T -x DDS_CLOCK_HZ=32768"}},
        {{"-h", "play"}, {}, 0, "", {}},
        // Statuses as the table says, before anything is announced.
        {{"plan", "--whole", "0.1Hz"}, {}, 2, "it would play increment 0", {}},
        {{"plan", "1kHz", "2MHz"}, {}, 2, "dds: 2MHz needs increment 2000000", {}},
        {{"play", "--seconds", "1", "--record", "out/y.wav", "TONEGAP", "1kHz"},
         {},
         1,
         "dds: --record out/y.wav: the folder out is not there",
         {}},
        {{"sweep", "--over", "1", "--report", ".", "TONEGAP", "1", "2"},
         {},
         1,
         "dds: --report .: a folder, not a file",
         {}},
        {{"dos", "NOSUCH.COM"}, {}, 1, "dds: NOSUCH.COM: No such file or directory (not here, nor among", {}},
        {{"dosbox", "NOSUCH.COM"}, {}, 1, "dds: NOSUCH.COM: No such file or directory", {}},
        // The announcement says what will run: a generator makes its table, the environment shows.
        {{"dos", "TONEGAP.COM"},
         {},
         0,
         "TONEGAP.COM on the emulated PC: the generator writes its table TONEGAP here",
         {"dosrun TONEGAP.COM DDS_CLOCK_HZ=32768"}},
        {{"play", "TONEGAP", "1kHz"},
         {{"DDS_KEY", "alt"}, {"DDS_KEY_AFTER", "5"}, {"DDS_LOCKS", "caps"}},
         0,
         "for 5 edges (152.588 \u00b5s); from the environment: DDS_KEY=alt DDS_KEY_AFTER=5 DDS_LOCKS=caps",
         {"TABPLAY1 TONEGAP 1000 DDS_CLOCK_HZ=32768 DDS_KEY=alt DDS_KEY_AFTER=5 DDS_LOCKS=caps"}},
        {{"play", "TONEGAP", "1kHz"},
         {{"DDS_CLOCK_HZ", "64000"}},
         0,
         "at a 64000 Hz clock",
         {"TABPLAY1 TONEGAP 512 DDS_CLOCK_HZ=64000"}},
        {{"play", "--seconds", "1", "TONEGAP", "1kHz"},
         {{"DDS_KEY_AFTER", "5"}},
         2,
         "--seconds 1 and DDS_KEY_AFTER=5 in the environment say two things",
         {}},
        {{"play", "--clock", "64kHz", "TONEGAP", "1kHz"},
         {{"DDS_CLOCK_HZ", "64000"}},
         0,
         "",
         {"TABPLAY1 TONEGAP 512 DDS_CLOCK_HZ=64000"}},
        {{"play", "--clock", "32768", "TONEGAP", "1kHz"},
         {{"DDS_CLOCK_HZ", "44100"}},
         2,
         "--clock 32768 and DDS_CLOCK_HZ=44100",
         {}},
        {{"sweep", "--port", "/dev/parport0", "--over", "1", "TONEGAP", "1", "2"},
         {{"DDS_PORT", "/dev/parport1"}},
         2,
         "--port /dev/parport0 and DDS_PORT=/dev/parport1",
         {}},
        {{"sweep", "--over", "0.0001", "TONEGAP", "1", "2"},
         {},
         0,
         "over 3 edges (91.553 \u00b5s)",
         {"TABSWP1 TONEGAP LIN 1 2 3 ONCE DDS_CLOCK_HZ=32768 DDS_KEY=ctrl DDS_KEY_AFTER=3"}},
        // One command tail for both runners; the help's -- rule for the program's own options.
        {{"dos", "TABMAKE.COM", "P", "sin(x) + 0.3*sin(3*x)"},
         {},
         0,
         "",
         {"dosrun TABMAKE.COM P \"sin(x) + 0.3*sin(3*x)\" DDS_CLOCK_HZ=32768"}},
        {{"dos", "TABMAKE.COM", "T", "sin(x)", "--", "--bits", "3"},
         {},
         0,
         "",
         {"dosrun TABMAKE.COM T sin(x) --bits 3 DDS_CLOCK_HZ=32768"}},
        {{"dos", "TABMAKE.COM", "T", "sin(x)", "--bits", "3"},
         {},
         2,
         "dds: dos: --bits: no such option; put -- before the DOS program's own options",
         {}},
        {{"dos", "TABMAKE.COM", "T", "x\""}, {}, 2, "dds: 'x\"': a DOS command line cannot carry a \"", {}},
        {{"dosbox", "TABMAKE.COM", "T", "x\""},
         {},
         2,
         "dds: 'x\"': a DOS command line cannot carry a \"",
         {}},
        {{"dos", "TABPLAY1.COM", std::string(130, 'x')}, {}, 2, "a DOS command line holds 126", {}},
        // -o=x.png is x.png; a repeated or contradictory option refused.
        {{"show", "-o=x.png", "t.wav"}, {}, 0, "", {"tabscope show -o x.png -- t.wav"}},
        {{"show", "-ox.png", "t.wav"}, {}, 0, "", {"tabscope show -o x.png -- t.wav"}},
        // An empty word (an unset variable) names nothing, wherever it stands.
        {{""}, {}, 2, "dds: an empty word is not a command", {}},
        {{"help", ""}, {}, 2, "dds: an empty word is not a command", {}},
        {{"tables", ""}, {}, 2, "dds: tables: an empty word for DIR", {}},
        {{"show", "t.wav", ""}, {}, 2, "dds: show: an empty word for FILE", {}},
        {{"sweep", "--over", "1", "TONEGAP", "20", ""}, {}, 2, "dds: sweep: an empty word for TO", {}},
        {{"dos", ""}, {}, 2, "dds: dos: an empty word for PROGRAM", {}},
        {{"dosbox", "", "x"}, {}, 2, "dds: dosbox: an empty word for PROGRAM", {}},
        {{"capture", ""}, {}, 2, "dds: capture: an empty word for FILE", {}},
        {{"dos", "TABPLAY1.COM", "TONEGAP", ""}, {}, 2, "dds: an empty argument cannot be passed", {}},
        {{"show", "-nx.png", "t.wav"}, {}, 2, "dds: show: -nx.png: no such option", {}},
        {{"show", "-o", "a.png", "-o", "b.png", "t.wav"}, {}, 2, "dds: show: -o given twice", {}},
        {{"show", "-o", "a.png", "--output=b.png", "t.wav"}, {}, 2, "dds: show: --output given twice", {}},
        {{"show", "--images", "3", "--spectrogram", "t.wav"}, {}, 2, "dds: --images and --spectrogram", {}},
        {{"show", "--images", "17", "t.wav"}, {}, 2, "dds: --images 17: a whole number from 1 to 16", {}},
        {{"measure", "--track", "--json", "t.wav"}, {}, 2, "dds: --track and --json", {}},
    };
    for (const auto &c : cases) {
        table_here dir;
        std::string typed;
        for (const std::string &a : c.args) typed += " " + a;
        const outcome o = dds_in(dir.path, c.args, {0}, c.inherited);
        SCOPED_TRACE("dds" + typed + "\nout: " + o.out + "\nerr: " + o.err);
        EXPECT_EQ(o.status, c.status);
        EXPECT_NE(o.err.find(c.said), std::string::npos) << c.said;
        std::vector<std::string> runs;
        for (const dds::invocation &inv : o.ran) runs.push_back(line_of(inv));
        EXPECT_EQ(runs, c.runs);
        if (c.status) {
            EXPECT_EQ(o.err.rfind("dds: ", 0), 0u) << "a message of dds's own, first";
            size_t lines = 0;
            for (size_t at = 0; at != std::string::npos; at = o.err.find('\n', at + 1))
                lines += o.err.compare(at ? at + 1 : 0, 5, "dds: ") == 0;
            EXPECT_EQ(lines, 1u) << "one line of dds's";
        }
    }
}

// Ctrl-C sent to dds during a response's steps: the player ends as on a stop (status 0), and
// what it recorded is cut short, so nothing is measured; dds ends as the signal would.
TEST(DdsRuns, AResponseStoppedBeforeItsEndMeasuresNothing) {
    table_here dir;
    const outcome o = dds_in(dir.path, {"response"}, {0}, {}, SIGINT);
    EXPECT_EQ(o.status, 128 + SIGINT);
    ASSERT_EQ(o.ran.size(), 2u);  // TABMAKE's sine, then the sweep player
    EXPECT_EQ(base(o.ran[1].program), "TABSWP1");
    EXPECT_NE(o.err.find("dds: SIGINT stopped the steps before their end; nothing measured"),
              std::string::npos)
        << o.err;
    EXPECT_EQ(o.err.find("no marker"), std::string::npos) << o.err;
}

// dds help CMD is dds CMD --help.
TEST(DdsRuns, HelpCommandIsTheCommandsHelp) {
    table_here dir;
    for (const char *cmd : {"play", "sweep", "plan", "dos"}) {
        const outcome a = dds_in(dir.path, {"help", cmd}), b = dds_in(dir.path, {cmd, "--help"});
        EXPECT_EQ(a.status, 0) << cmd;
        EXPECT_EQ(a.out, b.out) << cmd;
        EXPECT_NE(a.out.find(std::string("Usage: dds ") + cmd), std::string::npos) << a.out;
    }
    EXPECT_EQ(dds_in(dir.path, {"help"}).out, dds_in(dir.path, {"--help"}).out);
}

}  // namespace
