// What a hostile run tries across the programs, a class a test: outputs named by what
// they reach (a pipe through /dev/stdout), signals while a file is written, control
// characters in what a message quotes, recordings longer than a WAV file holds, DOS
// device names. Each row stands for its class: another program or input of it must
// behave the same.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "tests/process.h"

namespace {

const std::string TABMAKE = host_program("TABMAKE"), TABSCOPE = host_program("tabscope"),
                  TABPLAY1 = host_program("TABPLAY1"), TABSWP1 = host_program("TABSWP1"),
                  DOSRUN = host_program("dosrun"), DDS = host_program("dds");
const std::string TABPLAY1_COM = std::string(DOS_BIN) + "/TABPLAY1.COM",
                  TABMAKE_COM = std::string(DOS_BIN) + "/TABMAKE.COM";

std::string sine_table() {
    std::string t(32768, 0);
    for (size_t n = 0; n < t.size(); n++) t[n] = static_cast<char>(n * 256 / t.size());
    return t;
}

uint32_t le32(const std::string &s, size_t at) {
    return uint8_t(s[at]) | uint8_t(s[at + 1]) << 8 | uint8_t(s[at + 2]) << 16 |
           uint32_t(uint8_t(s[at + 3])) << 24;
}

// Every program's output named by a path that reaches standard output, a pipe here (as in
// `TABMAKE /dev/stdout "sin(x)" | wc -c`): written into, whole, and alone there (a
// program's own messages go to standard error). A recording whose length is known before
// it plays (a scripted stop) is a WAV whose header's sizes are the bytes that follow, as
// sox reads it without a word, even when the stop is seen an edge late (a clock faster
// than the loop); with no scripted stop the header says "unknown" (0xFFFFFFFF).
TEST(Hostile, OutputsReachingAPipeAreWrittenIntoAlone) {
    const std::string TABFINE1 = host_program("TABFINE1"),
                      TABSWP1_COM = std::string(DOS_BIN) + "/TABSWP1.COM";
    const std::vector<std::string> key = {"DDS_KEY=ctrl", "DDS_KEY_AFTER=1000", "DDS_RECORD=OUT"};
    enum kind { bytes, png, wav, report };
    struct row {
        const char *what;
        std::string program;
        std::vector<std::string> args, env;  // OUT stands for the target
        kind is;
        size_t size;  // the table's bytes, the recording's samples
        std::string starts = "";
    };
    const row rows[] = {
        {"TABMAKE's table",
         TABMAKE,
         {"OUT", "x < pi ? 1 : -1"},
         {},
         bytes,
         32768,
         std::string(16384, '\xff')},
        {"dds make's table",
         DDS,
         {"make", "OUT", "x < pi ? 1 : -1"},
         {},
         bytes,
         32768,
         std::string(16384, '\xff')},
        {"tabscope's picture", TABSCOPE, {"show", "-o", "OUT", "T"}, {}, png, 0},
        {"dds show's picture", DDS, {"show", "-o", "OUT", "T"}, {}, png, 0},
        {"dds response's picture", DDS, {"response", "--to", "2kHz", "-o", "OUT", "--json"}, {}, png, 0},
        {"dds response's report",
         DDS,
         {"response", "--to", "2kHz", "--report", "OUT", "-o", "r.png"},
         {},
         report,
         0},
        {"the host player's recording", TABPLAY1, {"T", "1"}, key, wav, 1000},
        {"the sweep player's", TABSWP1, {"T", "LIN", "1", "100", "500", "SAW"}, key, wav, 1000},
        {"the fine player's", TABFINE1, {"T", "1.5"}, key, wav, 1000},
        {"a recording whose stop is seen late",
         TABPLAY1,
         {"T", "1"},
         {"DDS_CLOCK_HZ=400000", "DDS_KEY=ctrl", "DDS_KEY_AFTER=1000", "DDS_RECORD=OUT"},
         wav,
         1000},
        {"the DOS player's recording", DOSRUN, {TABPLAY1_COM, "T", "1"}, key, wav, 1000},
        {"the DOS sweep player's",
         DOSRUN,
         {TABSWP1_COM, "T", "LIN", "1", "100", "500", "SAW"},
         key,
         wav,
         1000},
        {"dds play --edges", DDS, {"play", "--edges", "1000", "--record", "OUT", "T", "1inc"}, {}, wav, 1000},
        {"dds play --seconds",
         DDS,
         {"play", "--seconds", "0.5", "--record", "OUT", "T", "1kHz"},
         {},
         wav,
         16384},
        {"dds sweep, once",
         DDS,
         {"sweep", "--over-edges", "3000", "--record", "OUT", "T", "10", "100"},
         {},
         wav,
         3000},
        {"dds dos --edges",
         DDS,
         {"dos", "--edges", "1000", "--record", "OUT", TABPLAY1_COM, "T", "1"},
         {},
         wav,
         1000},
        {"the host player's report",
         TABPLAY1,
         {"T", "1"},
         {"DDS_KEY=ctrl", "DDS_KEY_AFTER=1000", "DDS_REPORT=OUT"},
         report,
         0},
        {"the DOS player's report",
         DOSRUN,
         {TABPLAY1_COM, "T", "1"},
         {"DDS_KEY=ctrl", "DDS_KEY_AFTER=1000", "DDS_REPORT=OUT"},
         report,
         0},
    };
    for (const row &r : rows) {
        for (const std::string target : {"/dev/stdout", "/proc/self/fd/1", "/dev/fd/1"}) {
            SCOPED_TRACE(std::string(r.what) + " into " + target);
            temp_dir d;
            write_file(d / "T", sine_table());
            std::vector<std::string> args = r.args;
            for (std::string &a : args)
                if (a == "OUT") a = target;
            run_options opt;
            for (const std::string &e : r.env)
                opt.env.push_back(e.substr(e.size() - 4) == "=OUT" ? e.substr(0, e.size() - 3) + target : e);
            const run_result got = run(r.program, args, d.path, opt);
            EXPECT_EQ(got.status, 0) << got.err;
            const std::string &out = got.out;
            switch (r.is) {
                case bytes:
                    EXPECT_EQ(out.size(), r.size);
                    EXPECT_EQ(out.compare(0, r.starts.size(), r.starts), 0);
                    break;
                case png:
                    EXPECT_EQ(out.compare(0, 8, "\x89PNG\r\n\x1a\n"), 0);
                    ASSERT_GE(out.size(), 12u);
                    EXPECT_EQ(out.substr(out.size() - 12), std::string("\0\0\0\0IEND\xae\x42\x60\x82", 12))
                        << "the picture's last chunk ends it";
                    break;
                case wav:
                    ASSERT_GE(out.size(), 44u) << got.err;
                    EXPECT_EQ(out.substr(0, 4), "RIFF");
                    EXPECT_EQ(out.substr(8, 8), "WAVEfmt ");
                    EXPECT_EQ(le32(out, 4), out.size() - 8) << "the RIFF size";
                    EXPECT_EQ(le32(out, 40), out.size() - 44) << "the data size";
                    EXPECT_EQ(out.size(), 44 + r.size);
                    break;
                case report:
                    EXPECT_EQ(out.compare(0, 11, "edges_seen="), 0) << out;
                    EXPECT_EQ(out.back(), '\n');
                    EXPECT_EQ(out.find("Generator"), std::string::npos) << out;
                    break;
            }
        }
    }
    // "-" names standard output for a picture too, as for dds's recordings: no file named -.
    for (const std::vector<std::string> &args : {std::vector<std::string>{TABSCOPE, "show", "-o", "-", "T"},
                                                 {DDS, "show", "-o", "-", "T"},
                                                 {DDS, "response", "--to", "2kHz", "-o", "-"}}) {
        SCOPED_TRACE(args[0] + " " + args[1] + " -o -");
        temp_dir d;
        write_file(d / "T", sine_table());
        const run_result got = run(args[0], {args.begin() + 1, args.end()}, d.path);
        EXPECT_EQ(got.status, 0) << got.err;
        EXPECT_EQ(got.out.compare(0, 8, "\x89PNG\r\n\x1a\n"), 0);
        struct stat st;
        EXPECT_NE(stat((d / "-").c_str(), &st), 0) << "a file named -";
    }
    // dds response measures the DAC's recording by reading it back: a stream cannot be.
    for (const std::string target : {"/dev/stdout", "-", "/dev/null"}) {
        temp_dir d;
        const run_result got = run(DDS, {"response", "--to", "2kHz", "--record", target}, d.path);
        EXPECT_EQ(got.status, 2) << got.err;
        EXPECT_NE(got.err.find("reads back the recording it measures"), std::string::npos) << got.err;
        EXPECT_EQ(got.out, "");
    }
    // Played until Ctrl-C, a run's length is not known: the stream's sizes say so.
    temp_dir d;
    write_file(d / "T", sine_table());
    run_options opt;
    opt.env = {"DDS_RECORD=/dev/stdout"};
    opt.sigint_ms = {300};
    const run_result got = run(TABPLAY1, {"T", "1"}, d.path, opt);
    EXPECT_EQ(got.status, 0) << got.err;
    ASSERT_GT(got.out.size(), 44u);
    EXPECT_EQ(le32(got.out, 4), 0xFFFFFFFFu);
    EXPECT_EQ(le32(got.out, 40), 0xFFFFFFFFu);
}

// What a program prints on standard output as its product (help, a dry run's command, the
// figures, a picture's line, the panel's address with its token), lost to a full disk, is
// a failure that says so, never status 0: /dev/full as standard output.
TEST(Hostile, TextLostOnAFullStandardOutputIsAFailure) {
    struct row {
        std::string program;
        std::vector<std::string> args;
        std::string says;
    } rows[] = {
        {DDS, {"--help-all"}, "dds: cannot write to standard output"},
        {DDS, {"play", "-n", "T", "1000"}, "dds: cannot write to standard output"},
        {DDS, {"dos", "-n", TABPLAY1_COM, "T", "1000"}, "dds: cannot write to standard output"},
        {DDS, {"response", "-n"}, "dds: cannot write to standard output"},
        {DDS, {"plan", "1000"}, "dds: cannot write to standard output"},
        {TABSCOPE, {"measure", "T"}, "tabscope: cannot write the figures to standard output"},
        {TABSCOPE, {"show", "-o", "p.png", "T"}, "p.png was drawn, but its line cannot be written"},
        {TABSCOPE, {"--help"}, "tabscope: cannot write the usage to standard output"},
        {DDS, {"panel", "--http", "0"}, "dds: panel: cannot write the address to standard output"},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.program + " " + r.args[0]);
        temp_dir d;
        write_file(d / "T", sine_table());
        std::vector<std::string> args = {"-c", "exec \"$0\" \"$@\" >/dev/full", r.program};
        args.insert(args.end(), r.args.begin(), r.args.end());
        run_options opt;
        opt.sigint_ms = {20000};  // a panel that serves after all is stopped
        const run_result got = run("/bin/sh", args, d.path, opt);
        EXPECT_EQ(got.status, 1) << got.err;
        EXPECT_NE(got.err.find(r.says), std::string::npos) << got.err;
    }
}

// A folder a program makes for its work (dds response's table, steps and DAC recording, a
// large file; the panel's tables and runs) is gone however the program ends: a signal it
// does not take (SIGUSR1, a real-time one) or kill -9. TMPDIR is empty a moment after.
TEST(Hostile, WorkFoldersGoHoweverTheProgramEnds) {
    struct row {
        std::vector<std::string> args;
        std::string running;  // what it prints once it is at work
    } rows[] = {
        {{"response", "--clock", "200kHz", "--per-octave", "48", "--from", "40"}, "dds: stepped tones"},
        {{"panel", "--http", "0"}, "dds: panel: serving"},
    };
    for (const row &r : rows)
        for (int sig : {SIGUSR1, SIGRTMIN + 3, SIGKILL}) {
            SCOPED_TRACE(r.args[0] + " " + strsignal(sig));
            temp_dir d;
            ASSERT_EQ(mkdir((d / "tmp").c_str(), 0700), 0);
            run_options opt;
            opt.env = {"TMPDIR=" + d / "tmp"};
            opt.signals = {{sig, r.running, 300}};
            const run_result got = run(DDS, r.args, d.path, opt);
            EXPECT_EQ(got.signals_sent, 1);
            EXPECT_EQ(got.signal, sig) << got.err;
            bool empty = false;
            for (int i = 0; i < 500 && !empty; i++) {
                empty = rmdir((d / "tmp").c_str()) == 0;
                if (!empty) std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            EXPECT_TRUE(empty) << "something was left in its TMPDIR";
        }
}

// A table that could not be written whole (a file-size limit stands for a full disk) is
// never left looking like one, since a player takes a short table without a word: TABMAKE
// keeps the old table; dds tables removes what a generator left short, and says so.
TEST(Hostile, ATableCutShortIsNotLeftAsATable) {
    struct row {
        std::vector<std::string> args;
        std::string table, says;
        bool kept;  // the old table, else no file at all
    } rows[] = {
        {{"make", "T", "sin(x)"}, "T", "TABMAKE: cannot write the table T: File too large", true},
        {{"tables", "."},
         "TONEHISS",
         "the short table it left (",  // after "TONEHISS ended with status N" (153: SIGXFSZ, or 255)
         false},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.args[0]);
        temp_dir d;
        write_file(d / r.table, sine_table());
        run_options opt;
        opt.file_size_limit = 10000;
        const run_result got = run(DDS, r.args, d.path, opt);
        EXPECT_NE(got.status, 0);
        EXPECT_NE(got.err.find(r.says), std::string::npos) << got.err;
        struct stat st;
        if (r.kept)
            EXPECT_EQ(read_file(d / r.table), sine_table());
        else
            EXPECT_NE(stat((d / r.table).c_str(), &st), 0) << "a short table was left";
    }
}

// A table, a picture or a recording sent to a terminal (by its name, or as standard output
// on one) would be taken for the terminal's commands: refused with a message, nothing
// written there; a report, which is text, goes there.
TEST(Hostile, BinaryOutputsAreNotSentToATerminal) {
    const std::string ENV = "/usr/bin/env";
    const std::vector<std::string> key = {"DDS_KEY=ctrl", "DDS_KEY_AFTER=1000"};
    struct row {
        const char *what;
        std::string program;
        std::vector<std::string> args;
        int status;
        std::string says;
    } rows[] = {
        {"TABMAKE's table", TABMAKE, {"/dev/tty", "sin(x)"}, 5, "a terminal"},
        {"dds make's table", DDS, {"make", "/dev/stdout", "sin(x)"}, 2, "a terminal"},
        {"dds make's table on -", DDS, {"make", "-", "sin(x)"}, 2, "a terminal"},
        {"tabscope's picture", TABSCOPE, {"show", "-o", "/dev/tty", "T"}, 1, "a terminal"},
        {"dds show's picture", DDS, {"show", "-o", "/dev/stdout", "T"}, 2, "a terminal"},
        {"dds show's picture on -", DDS, {"show", "-o", "-", "T"}, 2, "a terminal"},
        {"dds response's picture on -", DDS, {"response", "-o", "-"}, 2, "a terminal"},
        {"the host player's recording",
         ENV,
         {key[0], key[1], "DDS_RECORD=/dev/tty", TABPLAY1, "T", "1"},
         78,
         "the recording is a terminal"},
        {"the DOS player's recording",
         ENV,
         {key[0], key[1], "DDS_RECORD=/dev/stdout", DOSRUN, TABPLAY1_COM, "T", "1"},
         78,
         "the recording is a terminal"},
        {"dds play --record",
         DDS,
         {"play", "--edges", "1000", "--record", "/dev/tty", "T", "1inc"},
         1,
         "a terminal"},
        {"dds capture's recording", DDS, {"capture", "--seconds", "1", "/dev/tty"}, 2, "a terminal"},
        {"dds play --record -",
         DDS,
         {"play", "--edges", "1000", "--record", "-", "T", "1inc"},
         2,
         "a terminal"},
        {"the host player's report",
         ENV,
         {key[0], key[1], "DDS_REPORT=/dev/tty", TABPLAY1, "T", "1"},
         0,
         "edges_seen=1000"},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.what);
        temp_dir d;
        write_file(d / "T", sine_table());
        const run_result got = run_on_terminal(r.program, r.args, d.path, 20000);
        EXPECT_EQ(got.status, r.status) << got.out;
        EXPECT_NE(got.out.find(r.says), std::string::npos) << got.out;
        for (const char *binary : {"RIFF", "PNG", "\x80\x80\x80\x80"})
            EXPECT_EQ(got.out.find(binary), std::string::npos) << got.out;
    }
}

// Every way a run's length is known before it plays (edges, seconds, a sweep played once;
// the host players and the DOS one) and passes what a WAV file holds, 4294967259 samples:
// refused before anything plays, the limit named, the old file as it was.
TEST(Hostile, RecordingsLongerThanAWavFileAreRefusedBeforePlaying) {
    const std::string past = "4294967260";  // one sample more than a WAV file holds
    const std::vector<std::string> key = {"DDS_KEY=ctrl", "DDS_KEY_AFTER=" + past, "DDS_RECORD=r.wav"};
    struct row {
        const char *what;
        std::string program;
        std::vector<std::string> args, env;
    } rows[] = {
        {"the player's scripted stop", TABPLAY1, {"T", "1000"}, key},
        {"the sweep player's", TABSWP1, {"T", "LIN", "1", "100", "1000"}, key},
        {"the DOS player's, under dosrun", DOSRUN, {TABPLAY1_COM, "T", "1000"}, key},
        {"dds play --edges", DDS, {"play", "--edges", past, "--record", "r.wav", "T", "1000Hz"}, {}},
        {"dds play --seconds", DDS, {"play", "--seconds", "131073", "--record", "r.wav", "T", "1000Hz"}, {}},
        {"dds play --seconds at a fast clock",
         DDS,
         {"play", "--clock", "10MHz", "--seconds", "430", "--record", "r.wav", "T", "1000Hz"},
         {}},
        {"dds sweep, once",
         DDS,
         {"sweep", "--over-edges", "4294967295", "--record", "r.wav", "T", "10", "100"},
         {}},
        {"dds dos --edges",
         DDS,
         {"dos", TABPLAY1_COM, "T", "1000", "--edges", past, "--record", "r.wav"},
         {}},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.what);
        temp_dir d;
        write_file(d / "T", sine_table());
        write_file(d / "r.wav", "an old recording");
        run_options opt;
        opt.env = r.env;
        // Should it play after all, it stops at Ctrl-C and writes no more than a little.
        opt.sigint_ms = {10000};
        opt.file_size_limit = 1 << 20;
        const run_result got = run(r.program, r.args, d.path, opt);
        EXPECT_EQ(got.status, 78) << got.err;
        EXPECT_NE(got.err.find("a WAV file holds at most 4294967259"), std::string::npos) << got.err;
        EXPECT_NE(got.err.find("nothing was played"), std::string::npos) << got.err;
        EXPECT_EQ(read_file(d / "r.wav"), "an old recording");
    }
}

// Every message that quotes its input shows a control character as \x1b, never sends it:
// a file name, a setting's value, an option, a formula, a DOS program's own message, on
// standard error and on standard output alike. E stands for ESC [2J, which would clear
// the terminal.
TEST(Hostile, MessagesShowTheControlCharactersTheyQuote) {
    // ESC and BEL, and a lone 0x9B, which a terminal in 8-bit mode takes for CSI; a DOS
    // program shows it as DOS shows a byte from 0x80, a glyph, but no Linux program sends it.
    const std::string E =
        "\x1b[2J\x07\x9b"
        "2J";
    struct row {
        const char *what;
        std::string program;
        std::vector<std::string> args, env;
    } rows[] = {
        {"TABMAKE: a table in no folder", TABMAKE, {"nofolder/T" + E, "sin(x)"}, {}},
        {"TABMAKE: an option's value", TABMAKE, {"T", "sin(x)", "--bits=" + E}, {}},
        {"TABMAKE: a formula", TABMAKE, {"T", "sin(x)" + E}, {}},
        {"TABMAKE: a formula file's name", TABMAKE, {"T", "@" + E}, {}},
        {"TABMAKE.COM under dosrun: a formula", DOSRUN, {TABMAKE_COM, "T", "1" + E}, {}},
        {"tabscope: a file that is not there", TABSCOPE, {"measure", "x" + E}, {}},
        {"tabscope: an option", TABSCOPE, {"show", "--x" + E, "T"}, {}},
        {"tabscope: a table's name, measured", TABSCOPE, {"measure", "T" + E}, {}},
        {"tabscope: a table's name, drawn", TABSCOPE, {"show", "T" + E}, {}},
        {"the player: a setting", TABPLAY1, {"T", "1000"}, {"DDS_KEY=ctrl" + E}},
        {"the player: a recording in no folder", TABPLAY1, {"T", "1000"}, {"DDS_RECORD=nofolder/" + E}},
        {"the player: a sound device", TABPLAY1, {"T", "1000"}, {"DDS_AUDIO=none" + E}},
        {"dosrun: a recording in no folder",
         DOSRUN,
         {TABPLAY1_COM, "T", "1000"},
         {"DDS_RECORD=nofolder/" + E}},
        {"dosrun: a setting of its own", DOSRUN, {TABPLAY1_COM, "T", "1000"}, {"DDS_CPU=" + E}},
        {"dds: a command", DDS, {"x" + E}, {}},
        {"dds: a table that is not there", DDS, {"play", "--seconds", "1", "U" + E, "1000Hz"}, {}},
        {"dds: a frequency", DDS, {"play", "T", "1" + E}, {}},
        {"dds: an option CLI11 refuses", DDS, {"play", "--x" + E, "T", "1000Hz"}, {}},
        {"dds: a dry run's command line", DDS, {"play", "-n", "T" + E, "1000Hz"}, {}},
        {"dds: a plan's table", DDS, {"plan", "1000Hz", "--table", "T" + E}, {}},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.what);
        temp_dir d;
        write_file(d / "T", sine_table());
        write_file(d / ("T" + E), sine_table());
        run_options opt;
        opt.env = r.env;
        const run_result got = run(r.program, r.args, d.path, opt);
        const std::string said = got.out + got.err;
        EXPECT_EQ(said.find('\x1b'), std::string::npos) << said;
        EXPECT_EQ(said.find('\x07'), std::string::npos) << said;
        EXPECT_NE(said.find("\\x1b"), std::string::npos) << said;
        if (std::string(r.what).rfind("TABMAKE.COM", 0) != 0) {
            EXPECT_EQ(said.find('\x9b'), std::string::npos) << said;
        }
    }
}

}  // namespace
