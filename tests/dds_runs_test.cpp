// What each dds command hands its runner: the program, its arguments, the folder and the
// settings, recorded in-process without starting anything; and what dds makes of the
// statuses the runner answers.
#include <gtest/gtest.h>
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
    dds::run_outcome run(const dds::invocation &inv, const std::function<void(const dds::progress &)> &,
                         double) override {
        ran.push_back(inv);
        dds::run_outcome o;
        o.started = true;
        o.status = statuses[std::min(ran.size(), statuses.size()) - 1];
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
outcome dds_in(const std::string &dir, std::vector<std::string> args, std::vector<int> statuses = {0}) {
    recorder r;
    r.statuses = statuses;
    char *out_buf = nullptr, *err_buf = nullptr;
    size_t out_size = 0, err_size = 0;
    FILE *out = open_memstream(&out_buf, &out_size), *err = open_memstream(&err_buf, &err_size);
    dds::context ctx{r, out, err, HOST_BIN, std::string(HOST_BIN) + "/../dos", {}};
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
        {{"measure", "--json", "--increment", "1024inc", "t.wav"}, {"tabscope measure --json --increment 1024 -- t.wav"}},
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

}  // namespace
