// The DOS player builds (TABPLAY1.COM, TABPLAY2.COM) on the emulated CPU wired to the
// simulated PC: the same table of cases as the host builds, and the same recording.
#include <gtest/gtest.h>

#include <sstream>
#include <vector>

#include "tests/playback_cases.h"
#include "tests/process.h"

namespace {

using player_cases::player_build;
using player_cases::player_case;

const std::string DOSRUN = HOST_BIN "/dosrun";

player_build dos_build(int lpt) {
    const std::string name = "TABPLAY" + std::to_string(lpt);
    return {name, "LPT" + std::to_string(lpt), {DOSRUN, DOS_BIN "/" + name + ".COM"}};
}

// A DOS text stream writes each "\n" as CR LF.
std::string dos_text(const char *s) {
    std::string out;
    for (; *s; s++) out += *s == '\n' ? "\r\n" : std::string(1, *s);
    return out;
}

class DosPlayer : public testing::TestWithParam<std::tuple<int, player_case>> {};

TEST_P(DosPlayer, Case) {
    player_case c = std::get<1>(GetParam());
    const std::string out = dos_text(c.out);
    c.out = out.c_str();
    c.env.push_back("DDS_INSTRUCTION_LIMIT=50000000");  // a hung loop fails instead of hanging
    c.env.push_back("DDS_CPU=386");  // the least machine it claims: an x87 instruction is a fault
    player_cases::run_player_case(c, dos_build(std::get<0>(GetParam())));
}

INSTANTIATE_TEST_SUITE_P(Cases, DosPlayer,
                         testing::Combine(testing::Values(1, 2), testing::ValuesIn(player_cases::CASES)),
                         [](const auto &info) {
                             return "TABPLAY" + std::to_string(std::get<0>(info.param)) + "_" +
                                    std::get<1>(info.param).name;
                         });

class DosPlayerOutputs : public testing::TestWithParam<std::tuple<int, player_cases::output_case>> {};

TEST_P(DosPlayerOutputs, Case) {
    player_cases::run_output_case(std::get<1>(GetParam()), dos_build(std::get<0>(GetParam())),
                                  {"DDS_INSTRUCTION_LIMIT=50000000"});
}

INSTANTIATE_TEST_SUITE_P(Cases, DosPlayerOutputs,
                         testing::Combine(testing::Values(1, 2),
                                          testing::ValuesIn(player_cases::OUTPUT_CASES)),
                         [](const auto &info) {
                             return "TABPLAY" + std::to_string(std::get<0>(info.param)) + "_" +
                                    std::get<1>(info.param).name;
                         });

// An instruction limit of 0, or an empty one, is no limit: the run ends as scripted.
TEST(DosPlayer, InstructionLimitZeroIsNone) {
    for (const char *limit : {"DDS_INSTRUCTION_LIMIT=0", "DDS_INSTRUCTION_LIMIT="}) {
        SCOPED_TRACE(limit);
        temp_dir dir;
        write_file(dir / "WAVE", player_cases::noise_bytes(32768));
        run_options opt;
        opt.env = {limit, "DDS_KEY=ctrl", "DDS_KEY_AFTER=2000"};
        const run_result res = run(DOSRUN, {DOS_BIN "/TABPLAY1.COM", "WAVE", "1024"}, dir.path, opt);
        EXPECT_EQ(res.status, 0) << res.err;
        EXPECT_EQ(res.out, dos_text(player_cases::RUNNING));
    }
}

// What only the harness gives a program: the .COM file itself, and DOS names that
// find a file in any case or with a drive letter.
TEST(DosPlayer, OutputsNeverOverwriteTheProgramOrWhatItIsGiven) {
    struct row {
        const char *program;  // copied into the folder when not empty
        const char *table;    // as the command line gives it
        const char *setting;
    };
    const row rows[] = {
        {"TABPLAY1.COM", "WAVE", "DDS_RECORD=TABPLAY1.COM"},
        {"", "wave", "DDS_REPORT=WAVE"},
        {"", "C:Wave", "DDS_RECORD=WAVE"},
        {"", "new", "DDS_RECORD=NEW"},  // not there: DOS would create it in upper case
    };
    for (const row &r : rows) {
        SCOPED_TRACE(std::string(r.table) + " " + r.setting);
        temp_dir dir;
        write_file(dir / "WAVE", player_cases::noise_bytes(32768));
        std::string com = DOS_BIN "/TABPLAY1.COM";
        if (*r.program) write_file(com = dir / r.program, read_file(com));
        const auto before = player_cases::folder_contents(dir.path);
        run_options opt;
        opt.env = {r.setting, "DDS_KEY=ctrl", "DDS_INSTRUCTION_LIMIT=50000000"};
        const run_result res = run(DOSRUN, {com, r.table, "1024"}, dir.path, opt);
        EXPECT_EQ(res.status, 78);
        EXPECT_NE(res.err.find(r.setting), std::string::npos) << res.err;
        EXPECT_EQ(player_cases::folder_contents(dir.path), before);
    }
}

// With the card anywhere but at the port the program plays, that port reads 0xFF and no
// edge ever comes: a stop scripted after edges is refused before anything runs or is
// written, naming both addresses. A key held from the start needs no edge.
TEST(DosPlayer, NoCardAtItsPortRefusesAStopAfterEdges) {
    struct row {
        int lpt;
        const char *base;
        const char *after;  // DDS_KEY_AFTER, or empty: held from the start
        int status;
        const char *card, *port;  // as the message names them
    };
    const row rows[] = {
        {1, "0x3BC", "1000", 78, "0x3BC", "0x378"},
        {1, "0", "1000", 78, "0x0", "0x378"},
        {1, "0x20", "1000", 78, "0x20", "0x378"},
        {1, "0x70", "1", 78, "0x70", "0x378"},
        {1, "0xFFFD", "1000", 78, "0xFFFD", "0x378"},
        {1, "0x278", "1000", 78, "0x278", "0x378"},
        {2, "0x378", "1000", 78, "0x378", "0x278"},
        {1, "0x3BC", "", 0, "", ""},
        {2, "0x3BC", "", 0, "", ""},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(std::to_string(r.lpt) + " with the card at " + r.base + ", key after " + r.after);
        temp_dir dir;
        write_file(dir / "WAVE", player_cases::noise_bytes(32768));
        const auto before = player_cases::folder_contents(dir.path);
        run_options opt;
        opt.env = {std::string("DDS_LPT_BASE=") + r.base, "DDS_KEY=ctrl",
                   std::string("DDS_KEY_AFTER=") + r.after, "DDS_REPORT=report.txt",
                   "DDS_INSTRUCTION_LIMIT=50000000"};
        const std::string com = DOS_BIN "/TABPLAY" + std::to_string(r.lpt) + ".COM";
        const run_result res = run(DOSRUN, {com, "WAVE", "1024"}, dir.path, opt);
        EXPECT_EQ(res.status, r.status) << res.err;
        if (r.status == 78) {
            EXPECT_EQ(res.out, "");
            for (const std::string &s : {std::string("dosrun: no printer card at the port the program plays"),
                                         std::string("at ") + r.card + ", the program plays " + r.port,
                                         std::string("DDS_KEY_AFTER=") + r.after})
                EXPECT_NE(res.err.find(s), std::string::npos) << s << " in " << res.err;
            EXPECT_EQ(player_cases::folder_contents(dir.path), before);
        } else {
            EXPECT_EQ(res.out, dos_text(player_cases::RUNNING));
            EXPECT_NE(read_file(dir / "report.txt").find("edges_seen=0\n"), std::string::npos);
        }
    }
}

// The report without the time set: one second of clock ends within microseconds of the
// clock's next second, and the two CPUs take different times to reach the resync.
std::string without_time(const std::string &report) {
    std::istringstream in(report);
    std::string out;
    for (std::string line; std::getline(in, line);)
        if (line.rfind("settime=", 0) && line.rfind("dos_clock=", 0)) out += line + "\n";
    return out;
}

// The main job on both builds: TONEGAP at 1024 for one second of clock. The DOS build's
// recording and report are the host build's, byte for byte.
TEST(DosPlayer, RecordsTonegapAsTheHostBuild) {
    temp_dir host, dos;
    ASSERT_EQ(run(host_program("TONEGAP"), {}, host.path).status, 0);
    write_file(dos / "TONEGAP", read_file(host / "TONEGAP"));
    const std::vector<std::string> env = {"DDS_KEY=ctrl",
                                          "DDS_KEY_AFTER=32768",
                                          "DDS_RTC=95-06-15 13:45:30",
                                          "DDS_DOS_CLOCK=1995-06-15 12:00:00.00",
                                          "DDS_RECORD=rec.wav",
                                          "DDS_REPORT=report.txt"};
    run_options opt;
    opt.env = env;
    for (int lpt : {1, 2}) {
        SCOPED_TRACE("TABPLAY" + std::to_string(lpt));
        const std::string name = "TABPLAY" + std::to_string(lpt);
        const run_result h = run(host_program(name), {"TONEGAP", "1024"}, host.path, opt);
        const run_result d = run(DOSRUN, {DOS_BIN "/" + name + ".COM", "TONEGAP", "1024"}, dos.path, opt);
        EXPECT_EQ(h.status, 0) << h.err;
        EXPECT_EQ(d.status, 0) << d.err;
        const std::string wav = read_file(host / "rec.wav");
        EXPECT_EQ(wav.size(), 44u + 32768);
        EXPECT_TRUE(read_file(dos / "rec.wav") == wav) << "the recordings differ";
        EXPECT_EQ(without_time(read_file(dos / "report.txt")), without_time(read_file(host / "report.txt")));
    }
}

// The x87 instructions in a program's code, as objdump shows them: an opcode D8h..DFh
// after any prefixes, or WAIT (9Bh).
std::vector<std::string> x87_instructions(const std::string &elf) {
    temp_dir dir;
    const run_result r = run(OBJDUMP, {"-d", "-j", ".text", "-M", "addr16,data16", elf}, dir.path);
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<std::string> found;
    std::istringstream in(r.out);
    for (std::string line; std::getline(in, line);) {
        // "  1f4:\t66 d9 fe   \tfsin": address, bytes, text; a long instruction's
        // second line of bytes has no text.
        const size_t bytes = line.find(":\t"), text = line.find('\t', bytes + 2);
        if (bytes == std::string::npos || text == std::string::npos) continue;
        std::istringstream hex(line.substr(bytes + 2, text - bytes - 2));
        unsigned b = 0;
        while (hex >> std::hex >> b)
            if (b != 0x26 && b != 0x2E && b != 0x36 && b != 0x3E && b != 0x64 && b != 0x65 && b != 0x66 &&
                b != 0x67 && b != 0xF0 && b != 0xF2 && b != 0xF3)
                break;
        if ((b >= 0xD8 && b <= 0xDF) || b == 0x9B) found.push_back(line);
    }
    return found;
}

// The players run on any 386: no x87 instruction anywhere in their code, run or not
// (the sweep player's schedule is whole numbers, and so is the fine player's reading of
// its increment). A generator's code shows that the scan finds them.
TEST(DosPlayer, HasNoCoprocessorInstruction) {
    for (const char *name :
         {"TABPLAY1", "TABPLAY2", "TABSWP1", "TABSWP2", "TABFINE1", "TABFINE2", "TONEGAP"}) {
        SCOPED_TRACE(name);
        const std::vector<std::string> x87 = x87_instructions(DOS_ELF "/" + std::string(name) + ".elf");
        if (std::string(name) == "TONEGAP") {
            EXPECT_FALSE(x87.empty()) << "the scan finds no x87 instruction in a generator";
            continue;
        }
        for (const auto &line : x87) ADD_FAILURE() << "x87 instruction: " << line;
    }
}

}  // namespace
