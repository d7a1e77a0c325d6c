// The device models on their own, where a fault would hide behind the player:
// the clock's edge times, the recorder's periods, the DOS rules, the RTC carries.
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>

#include "machine/dac_recorder.h"
#include "machine/dos_clock.h"
#include "machine/mc146818.h"
#include "machine/pc.h"
#include "machine/printer_port.h"
#include "machine/sample_sink.h"
#include "machine/setting_rules.h"
#include "machine/settings.h"
#include "tests/playback_cases.h"
#include "tests/process.h"

namespace {

using namespace machine;

// Toggles at ceil(k tps / 2 rate): with 3 Hz counted in tenths of a second, at 2, 4, 5, 7, 9, 10.
TEST(SampleClock, TogglesAtTheRoundedUpHalfPeriods) {
    sample_clock c(3, false, 10);
    const bool expected[] = {0, 0, 1, 1, 0, 1, 1, 0, 0, 1, 0};
    for (uint64_t t = 0; t <= 10; t++) EXPECT_EQ(c.level(t), expected[t]) << "t=" << t;
    EXPECT_EQ(c.rising_edges(), 3u);
}

TEST(SampleClock, CountsEveryEdgeOfALongJumpAndKeepsTheRate) {
    sample_clock c(32768, false, 1000000000);
    EXPECT_FALSE(c.level(15258));
    EXPECT_TRUE(c.level(15259));  // 1e9 / 65536 = 15258.79
    EXPECT_EQ(c.rising_edges(), 1u);
    c.level(60ull * 1000000000);
    EXPECT_EQ(c.rising_edges(), 60u * 32768);
    sample_clock high(32768, true, 1000000000);
    EXPECT_TRUE(high.level(0));
    high.level(30517);  // first rise is a whole period away
    EXPECT_EQ(high.rising_edges(), 0u);
    high.level(30518);
    EXPECT_EQ(high.rising_edges(), 1u);
}

TEST(SampleClock, NoRateNeverToggles) {
    sample_clock c(0, true, 1000);
    EXPECT_TRUE(c.level(UINT64_MAX - 1));
    EXPECT_EQ(c.rising_edges(), 0u);
}

// A period with no write holds the code before it; the last write of a period counts;
// a write before the first edge is what the first period shows unless one follows it.
TEST(DacRecorder, OneSamplePerPeriodHoldingTheCode) {
    temp_dir dir;
    dac_recorder r;
    ASSERT_TRUE(r.open(dir / "r.wav", 1000));
    r.write(0, 9);
    r.write(1, 10);
    r.write(2, 20);
    r.write(2, 21);
    r.write(4, 40);
    ASSERT_TRUE(r.finish(5));
    std::string wav = read_file(dir / "r.wav");
    ASSERT_EQ(wav.size(), 44u + 5);
    EXPECT_EQ(wav.substr(44), std::string({10, 21, 21, 40, 40}));
    EXPECT_EQ(static_cast<uint8_t>(wav[24]) | static_cast<uint8_t>(wav[25]) << 8, 1000);
    EXPECT_EQ(static_cast<uint8_t>(wav[40]), 5);

    dac_recorder late;  // writes from edge 3 on: edges 1 and 2 show the reset code
    ASSERT_TRUE(late.open(dir / "late.wav", 1000));
    late.write(3, 30);
    ASSERT_TRUE(late.finish(4));
    wav = read_file(dir / "late.wav");
    EXPECT_EQ(wav.substr(44), std::string({0, 0, 30, 30}));

    dac_recorder none;  // edges but no writes at all
    ASSERT_TRUE(none.open(dir / "none.wav", 1000));
    ASSERT_TRUE(none.finish(3));
    EXPECT_EQ(read_file(dir / "none.wav").substr(44), std::string(3, '\0'));
}

// A WAV file holds so many samples and no more (its sizes are 32 bits): a recording that
// goes past that is a failed write, said as any short write is, with the header true to
// what the file holds; a stream, whose header says "unknown", takes every sample.
TEST(DacRecorder, AWavFileHoldsItsMostAndAStreamAll) {
    temp_dir dir;
    dac_recorder file(5);
    ASSERT_TRUE(file.open(dir / "r.wav", 1000));
    for (uint64_t edge = 1; edge <= 8; edge++) file.write(edge, static_cast<uint8_t>(edge));
    std::string why;
    EXPECT_FALSE(file.finish(8, why));
    EXPECT_EQ(why, "holds 5 of the 8 samples; the rest could not be written: a WAV file holds at most 5 samples");
    const std::string wav = read_file(dir / "r.wav");
    EXPECT_EQ(wav.substr(44), std::string({1, 2, 3, 4, 5}));
    EXPECT_EQ(static_cast<uint8_t>(wav[40]), 5);

    int p[2];
    ASSERT_EQ(pipe(p), 0);
    dac_recorder stream(5);
    ASSERT_TRUE(stream.open("/proc/self/fd/" + std::to_string(p[1]), 1000));
    for (uint64_t edge = 1; edge <= 8; edge++) stream.write(edge, static_cast<uint8_t>(edge));
    EXPECT_TRUE(stream.finish(8, why)) << why;
    close(p[1]);
    char got[64];
    EXPECT_EQ(read(p[0], got, sizeof got), 44 + 8);
    EXPECT_EQ(std::string(got + 44, 8), std::string({1, 2, 3, 4, 5, 6, 7, 8}));
    close(p[0]);
}

// What a live sink was handed, chunk by chunk, and whether the stream was ended.
struct kept_sink : sample_sink {
    std::vector<std::string> chunks;
    int ends = 0;
    void play(const uint8_t *codes, size_t count) override {
        EXPECT_EQ(ends, 0) << "a sample after the end";
        chunks.emplace_back(reinterpret_cast<const char *>(codes), count);
    }
    void end() override { ends++; }
    void report(FILE *f) const override { fprintf(f, "kept=%zu\n", chunks.size()); }
    std::string all() const {
        std::string s;
        for (const std::string &c : chunks) s += c;
        return s;
    }
};

// The sink hears the recording's samples, each chunk as soon as its last period is over,
// and the rest when the recording ends; without a file the stream is the same.
TEST(DacRecorder, StreamsTheSamePeriodsChunkByChunk) {
    for (const bool with_file : {true, false}) {
        SCOPED_TRACE(with_file ? "file and sink" : "sink alone");
        temp_dir dir;
        kept_sink sink;
        dac_recorder r;
        if (with_file) {
            ASSERT_TRUE(r.open(dir / "r.wav", 1000));
        }
        r.stream_to(&sink, 2);
        r.write(0, 9);
        r.write(1, 10);
        r.write(2, 20);
        EXPECT_TRUE(sink.chunks.empty());  // period 1 is over, half a chunk
        r.write(2, 21);
        r.write(4, 40);  // periods 2 and 3 are over
        EXPECT_EQ(sink.chunks, (std::vector<std::string>{{10, 21}}));
        r.advance(7);  // no write: the DAC holds 40 through periods 4 to 6
        EXPECT_EQ(sink.all(), std::string({10, 21, 21, 40, 40, 40}));
        ASSERT_TRUE(r.finish(7));  // period 7, half a chunk
        EXPECT_EQ(sink.all(), std::string({10, 21, 21, 40, 40, 40, 40}));
        EXPECT_EQ(sink.ends, 1);
        EXPECT_EQ(r.samples(), with_file ? 7u : 0u);
        if (with_file) {
            EXPECT_EQ(read_file(dir / "r.wav").substr(44), sink.all());
        }
    }
}

// While the program writes nothing, catch_up still hands the sink every period that
// time has ended, so a sink that blocks paces the run; the report ends with its lines.
TEST(Pc, CatchUpStreamsThePeriodsTimeHasEnded) {
    temp_dir dir;
    settings s;
    s.clock_hz = 1000;  // in microseconds: rising edges at 500, 1500, 2500, ...
    s.report = dir / "report.txt";
    kept_sink sink;
    pc m;
    std::string error;
    ASSERT_TRUE(m.configure(s, 1000000, error)) << error;
    m.stream_to(&sink, 1);
    m.catch_up(5600);  // edges 1..6: periods 1..5 are over, at the reset code
    EXPECT_EQ(sink.all(), std::string(5, '\0'));
    m.out(0x378, 7, 5700);
    m.catch_up(7600);  // edges 7 and 8
    EXPECT_EQ(sink.all(), std::string({0, 0, 0, 0, 0, 7, 7}));
    ASSERT_TRUE(m.finish(error)) << error;
    EXPECT_EQ(sink.all(), std::string({0, 0, 0, 0, 0, 7, 7, 7}));
    EXPECT_EQ(sink.ends, 1);
    const std::string report = read_file(dir / "report.txt");
    EXPECT_NE(report.find("edges_seen=8\n"), std::string::npos) << report;
    EXPECT_NE(report.find("recording_samples=0\nkept=8\n"), std::string::npos) << report;
}

// The outputs belong to a program that plays: one that never reaches a device leaves an
// earlier run's files as they were and creates none; the first access to a device other
// than the card's data and status registers (the player masks the timer first) creates them.
TEST(Pc, OutputsAreCreatedWhenTheProgramPlays) {
    struct row {
        const char *name;
        void (*program)(pc &m);
        bool plays;
    };
    const row rows[] = {
        {"no access", [](pc &) {}, false},
        {"the mask read", [](pc &m) { m.in(0x21, 0); }, true},
        {"the clock registers", [](pc &m) { m.out(0x70, 10, 0); }, true},
        {"the card's status alone", [](pc &m) { m.in(0x379, 40000); }, true},  // an edge came by then
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        temp_dir dir;
        write_file(dir / "old.wav", "an earlier recording");
        settings s;
        s.record = dir / "old.wav";
        s.report = dir / "new.txt";
        pc m;
        std::string error;
        ASSERT_TRUE(m.configure(s, 1000000000, error)) << error;
        EXPECT_EQ(read_file(dir / "old.wav"), "an earlier recording") << "emptied before the program played";
        EXPECT_NE(access((dir / "new.txt").c_str(), F_OK), 0) << "created before the program played";
        r.program(m);
        ASSERT_TRUE(m.finish(error)) << error;
        if (r.plays) {
            EXPECT_EQ(read_file(dir / "old.wav").substr(0, 4), "RIFF");
            EXPECT_NE(read_file(dir / "new.txt").find("mask_on_entry="), std::string::npos);
        } else {
            EXPECT_EQ(read_file(dir / "old.wav"), "an earlier recording");
            EXPECT_NE(access((dir / "new.txt").c_str(), F_OK), 0);
        }
    }
}

// What cannot be written is refused before the program starts, touching nothing.
TEST(Pc, OutputsThatCannotBeWrittenAreRefusedAtOnce) {
    temp_dir dir;
    ASSERT_EQ(mkdir((dir / "folder").c_str(), 0777), 0);
    player_cases::bind_socket(dir / "socket");
    struct row {
        std::string path;
        std::string said;
    };
    const row rows[] = {
        {dir / "folder", "DDS_RECORD=" + dir / "folder" + ": the recording is a folder"},
        {dir / "socket", "the recording is a socket"},
        {dir / "missing/rec.wav", "the recording cannot be created (No such file or directory)"},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.path);
        settings s;
        s.record = r.path;
        pc m;
        std::string error;
        EXPECT_FALSE(m.configure(s, 1000000000, error));
        EXPECT_NE(error.find(r.said), std::string::npos) << error;
    }
}

// A stop scripted after edges that no card at the program's port can give is refused,
// naming both addresses; a key held from the start, a card where the program plays, or
// no key at all is not.
TEST(Settings, AStopThatCannotComeIsNamed) {
    struct row {
        int lpt_base;
        uint8_t keys;
        uint64_t after;
        uint32_t clock_hz;
        bool refused;
    };
    const row rows[] = {
        {0x3BC, 0x04, 1000, 32768, true}, {0, 0x04, 1, 32768, true},
        {0xFFFD, 0x08, 5, 1, true},       {0x378, 0x04, 1000, 32768, false},
        {-1, 0x04, 1000, 32768, false},  // the caller's default
        {0x3BC, 0x04, 0, 32768, false},   {0x3BC, 0, 0, 32768, false},
        {0x3BC, 0x04, 1000, 0, false},  // no clock: refused as such, by another rule
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.lpt_base);
        settings s;
        s.lpt_base = r.lpt_base;
        s.keys = r.keys;
        s.keys_after = r.after;
        s.clock_hz = r.clock_hz;
        run_kind k;
        k.program_port = 0x378;
        refusal no;
        const bool applies = settings_apply(
            s, k, [](const char *) -> const char * { return nullptr; }, no);
        const std::string why = applies ? "" : no.message;
        EXPECT_EQ(why.find("no printer card") != std::string::npos, r.refused) << why;
        if (!r.refused) continue;
        char card[16];
        snprintf(card, sizeof card, "0x%X", r.lpt_base);
        for (const std::string &named : {std::string("0x378"), std::string("0x379"), std::string(card)})
            EXPECT_NE(why.find(named), std::string::npos) << named << " in " << why;
    }
}

// Every rule of what does not apply, or not together, a row each: the settings as given,
// what the platform says the run is, and the refusal (empty: the run may go on).
TEST(Settings, TheRulesOfWhatDoesNotApply) {
    enum { simulated, real_port, sound_card, harness };  // what the run is
    struct row {
        std::map<std::string, std::string> given;
        int kind;
        std::string said;  // the whole message; empty when the settings apply
        bool of_real_port;
    };
    const row rows[] = {
        {{{"DDS_KEY_AFTER", "5"}}, simulated, "DDS_KEY_AFTER=5 names no key: set DDS_KEY too", false},
        {{{"DDS_KEY", "ctrl"}, {"DDS_KEY_AFTER", "5"}, {"DDS_CLOCK_HZ", "0x0"}},
         simulated,
         "DDS_KEY_AFTER=5 waits for clock edges, and DDS_CLOCK_HZ=0x0 makes none: the run would never stop",
         false},
        {{{"DDS_KEY", "ctrl"}, {"DDS_KEY_AFTER", "5"}, {"DDS_CLOCK_HZ", "0"}}, real_port, "", false},
        {{},
         -1,
         "DDS_AUDIO=tap cannot be used with DDS_PORT=/dev/parport0: the sound card's clock is not "
         "the real port's",
         false},
        {{{"DDS_KEY", "ctrl"}, {"DDS_KEY_AFTER", "5"}, {"DDS_LPT_BASE", "0x3BC"}},
         harness,
         "no printer card at the port the program plays: DDS_LPT_BASE puts the card at 0x3BC, the program "
         "plays 0x378 (status at 0x379), so the clock edges DDS_KEY_AFTER=5 waits for never come and the run "
         "would never stop",
         false},
        {{{"DDS_PACING", "virtual"}},
         real_port,
         "DDS_PACING=virtual does not apply: a real port runs in real time",
         true},
        {{{"DDS_RECORD", "r.wav"}},
         real_port,
         "DDS_RECORD=r.wav does not apply: it records the simulated DAC, and the DAC is real",
         true},
        {{{"DDS_BUS_NS", "500"}},
         real_port,
         "DDS_BUS_NS=500 does not apply: a real port's accesses take the time they take",
         true},
        {{{"DDS_CLOCK_LEVEL", "1"}},
         real_port,
         "DDS_CLOCK_LEVEL=1 does not apply: bit 7 is the real clock's",
         true},
        {{{"DDS_ACK", "every:5"}},
         real_port,
         "DDS_ACK=every:5 does not apply: the real port's ACK line (pin 10) is read",
         true},
        {{{"DDS_ACK_LEVEL", "0"}},
         real_port,
         "DDS_ACK_LEVEL=0 does not apply: the real port's ACK line (pin 10) is read",
         true},
        {{{"DDS_LPT_BASE", "0x278"}},
         real_port,
         "DDS_LPT_BASE=0x278 does not apply: the real port stands at the program's own registers (0x378 and "
         "0x379)",
         true},
        {{{"DDS_PACING", "real"}},
         sound_card,
         "DDS_PACING=real cannot be used with DDS_AUDIO=tap: the sound card is the clock",
         false},
        {{{"DDS_CLOCK_HZ", "0"}},
         sound_card,
         "DDS_CLOCK_HZ=0 cannot be used with DDS_AUDIO=tap: the sound card needs a sample rate",
         false},
        {{{"DDS_BUS_NS", "500"}},
         simulated,
         "DDS_BUS_NS=500 does not apply: in real time a port access takes the time it takes (a scripted "
         "stop, "
         "DDS_KEY, or DDS_PACING=virtual runs in virtual time)",
         false},
        // What the rules let through: a bus time in virtual time, with a sound card, or where
        // time is instructions; the card at the program's port; a key held from the start.
        {{{"DDS_BUS_NS", "500"}, {"DDS_KEY", "ctrl"}}, simulated, "", false},
        {{{"DDS_BUS_NS", "500"}, {"DDS_PACING", "virtual"}}, simulated, "", false},
        {{{"DDS_BUS_NS", "500"}}, sound_card, "", false},
        {{{"DDS_BUS_NS", "500"}}, harness, "", false},
        {{{"DDS_KEY", "ctrl"}, {"DDS_KEY_AFTER", "5"}, {"DDS_LPT_BASE", "0x378"}}, harness, "", false},
        {{{"DDS_KEY", "ctrl"}, {"DDS_LPT_BASE", "0x3BC"}}, harness, "", false},
        {{{"DDS_LPT_BASE", "0x378"}}, real_port, "", false},
    };
    static const std::map<std::string, std::string> *given;
    for (const row &r : rows) {
        SCOPED_TRACE(r.said);
        given = &r.given;
        const setting_text get = [](const char *name) -> const char * {
            const auto v = given->find(name);
            return v == given->end() ? nullptr : v->second.c_str();
        };
        settings s;
        std::string error;
        ASSERT_TRUE(parse_settings(get, s, error)) << error;
        run_kind k;
        k.program_port = 0x378;
        if (r.kind == real_port || r.kind < 0) k.real_port = "DDS_PORT=/dev/parport0";
        if (r.kind == sound_card || r.kind < 0) k.sound_card = "DDS_AUDIO=tap";
        k.counts_instructions = r.kind == harness;
        refusal no;
        const bool applies = settings_apply(s, k, get, no);
        EXPECT_EQ(applies, r.said.empty());
        if (applies) continue;
        EXPECT_EQ(no.message, r.said);
        EXPECT_EQ(no.of_real_port, r.of_real_port);
    }
}

// One write per period, long enough to fill the recorder's buffer several times over:
// every period holds the code written after its edge, in order.
TEST(DacRecorder, ALongRunOfSinglePeriodsKeepsEveryCode) {
    temp_dir dir;
    dac_recorder r;
    ASSERT_TRUE(r.open(dir / "long.wav", 32768));
    const uint64_t edges = 200003;
    for (uint64_t e = 1; e <= edges; e++) r.write(e, static_cast<uint8_t>(e * 7 + e / 256));
    ASSERT_TRUE(r.finish(edges));
    const std::string wav = read_file(dir / "long.wav");
    ASSERT_EQ(wav.size(), 44 + edges);
    for (uint64_t e = 1; e <= edges; e++)
        ASSERT_EQ(static_cast<uint8_t>(wav[43 + e]), static_cast<uint8_t>(e * 7 + e / 256)) << "period " << e;
}

// The status register reads the same at every time before status_changes_at(), and
// there the clock moves (a clock faster than the ticks may toggle twice, back to the
// same level, and make an edge): the promise a caller may skip reads on.
TEST(PrinterPort, StatusHoldsUntilTheTimeItGives) {
    struct row {
        uint32_t hz;
        bool level;
        uint64_t tps;
    };
    const row rows[] = {{3, false, 10},
                        {32768, false, 1000000000},
                        {32768, true, 1000000000},
                        {44100, false, 1000000000},
                        {1, true, 2},
                        {7, false, 7}};
    for (const row &r : rows) {
        SCOPED_TRACE(std::to_string(r.hz) + " Hz at " + std::to_string(r.tps));
        printer_port p(0x378, sample_clock(r.hz, r.level, r.tps));
        uint64_t t = 0;
        for (int change = 0; change < 200; change++) {
            const uint8_t before = p.read_status(t);
            const uint64_t edges = p.edges_seen(), at = p.status_changes_at();
            ASSERT_GT(at, t);
            for (uint64_t u = t + 1; u < at; u += 1 + (at - t) / 50) ASSERT_EQ(p.read_status(u), before) << u;
            ASSERT_EQ(p.read_status(at - 1), before);
            ASSERT_EQ(p.edges_seen(), edges);
            ASSERT_TRUE(p.read_status(at) != before || p.edges_seen() != edges) << at;
            t = at;
        }
    }
    printer_port still(0x378, sample_clock(0, false, 1000));
    still.read_status(5);
    EXPECT_EQ(still.status_changes_at(), UINT64_MAX);
}

TEST(PrinterPort, LostEdgesAreEdgesThatNoWriteFollowed) {
    printer_port p(0x378, sample_clock(1, false, 2));  // rises at t = 1, 3, 5, ...
    p.write_data(1, 1);
    p.write_data(2, 3);
    p.write_data(3, 3);
    p.write_data(4, 7);  // edge 3 (t = 5) went by without a write
    EXPECT_EQ(p.edges_seen(), 4u);
    EXPECT_EQ(p.samples_written(), 4u);
    EXPECT_EQ(p.edges_lost(), 1u);
    EXPECT_EQ(p.first_write_edge(), 1);
    EXPECT_EQ(p.read(0x379, 8) & 0x80, 0);
    EXPECT_EQ(p.read(0x379, 9) & 0x80, 0x80);
}

TEST(DosClock, RefusesWhatDosRefusesAndKeepsItsValue) {
    struct row {
        int y, m, d;
        bool ok;
    };
    const row dates[] = {{1980, 1, 1, true},   {1979, 12, 31, false}, {2099, 12, 31, true},
                         {2100, 1, 1, false},  {1996, 2, 29, true},   {1995, 2, 29, false},
                         {2000, 2, 29, true},  {1995, 4, 31, false},  {1995, 0, 1, false},
                         {1995, 13, 1, false}, {1995, 1, 0, false},   {2065, 165, 165, false},
                         {1995, 12, 31, true}, {1995, 1, 32, false}};
    for (const row &r : dates) {
        dos_clock c(calendar{2001, 2, 3, 4, 5, 6, 42});
        EXPECT_EQ(c.set_date(r.y, r.m, r.d), r.ok ? 0 : -1) << r.y << "-" << r.m << "-" << r.d;
        EXPECT_EQ(c.now().year, r.ok ? r.y : 2001);
        EXPECT_EQ(c.now().day, r.ok ? r.d : 3);
    }
    struct trow {
        int h, m, s, hs;
        bool ok;
    };
    const trow times[] = {{23, 59, 59, 99, true}, {0, 0, 0, 0, true},   {24, 0, 0, 0, false},
                          {0, 60, 0, 0, false},   {0, 0, 60, 0, false}, {0, 0, 0, 100, false}};
    for (const trow &r : times) {
        dos_clock c(calendar{2001, 2, 3, 4, 5, 6, 42});
        EXPECT_EQ(c.set_time(r.h, r.m, r.s, r.hs), r.ok ? 0 : -1)
            << r.h << ":" << r.m << ":" << r.s << "." << r.hs;
        EXPECT_EQ(c.now().hour, r.ok ? r.h : 4);
    }
    EXPECT_EQ(dos_clock::day_of_week(1995, 6, 15), 4);  // a Thursday
    EXPECT_EQ(dos_clock::day_of_week(2000, 1, 1), 6);   // a Saturday
}

std::string registers(mc146818 &rtc, uint64_t now) {
    char s[32];
    uint8_t v[6];
    const uint8_t regs[] = {9, 8, 7, 4, 2, 0};
    for (int i = 0; i < 6; i++) rtc.select(regs[i]), v[i] = rtc.read(now);
    snprintf(s, sizeof s, "%02X-%02X-%02X %02X:%02X:%02X", v[0], v[1], v[2], v[3], v[4], v[5]);
    return s;
}

TEST(Mc146818, CountsSecondsWithTheCalendarsCarries) {
    struct row {
        rtc_registers start;  // seconds, minutes, hours, date, month, year
        uint64_t seconds;
        const char *after;
    };
    const row rows[] = {
        {{0x59, 0x59, 0x23, 0x31, 0x12, 0x99}, 1, "00-01-01 00:00:00"},
        {{0x59, 0x59, 0x23, 0x28, 0x02, 0x00}, 1, "00-02-29 00:00:00"},
        {{0x59, 0x59, 0x23, 0x28, 0x02, 0x01}, 1, "01-03-01 00:00:00"},
        {{0x59, 0x59, 0x23, 0x30, 0x04, 0x95}, 1, "95-05-01 00:00:00"},
        {{0x30, 0x45, 0x13, 0x15, 0x06, 0x95}, 90, "95-06-15 13:47:00"},
        {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, 5, "FF-FF-FF FF:FF:FF"},  // not a time: stands
    };
    for (const row &r : rows) {
        mc146818 rtc(r.start, 0, 10);
        EXPECT_EQ(registers(rtc, r.seconds * 10 + 9), r.after);
    }
}

TEST(Mc146818, UpdateInProgressForTheFirstReadsThenTheNextSecond) {
    mc146818 rtc({0x59, 0x59, 0x23, 0x31, 0x12, 0x99}, 2, 1000);
    EXPECT_EQ(registers(rtc, 0), "99-12-31 23:59:59");
    rtc.select(10);
    EXPECT_EQ(rtc.read(0), 0xA6);
    EXPECT_EQ(registers(rtc, 0), "99-12-31 23:59:59");  // the update has not landed
    rtc.select(10);
    EXPECT_EQ(rtc.read(0), 0xA6);
    rtc.select(10);
    EXPECT_EQ(rtc.read(0), 0x26);
    EXPECT_EQ(registers(rtc, 0), "00-01-01 00:00:00");
}

// The settings as any front end reads them: through a lookup of names.
TEST(Settings, ParsesEveryNameThroughTheLookup) {
    static std::map<std::string, std::string> given;
    given = {
        {"DDS_CLOCK_HZ", "44100"}, {"DDS_CLOCK_LEVEL", "1"},  {"DDS_PACING", "real"},
        {"DDS_BUS_NS", "500"},     {"DDS_KEY", "lshift,alt"}, {"DDS_KEY_AFTER", "010"},
        {"DDS_LOCKS", "caps,num"}, {"DDS_PIC_MASK", "0xFC"},  {"DDS_RTC", "95-06-15 81:45:30"},
        {"DDS_RTC_UIP", "3"},      {"DDS_LPT_BASE", "0x3BC"}, {"DDS_DOS_CLOCK", "1999-12-31 23:59:59.99"},
        {"DDS_RECORD", "out.wav"}, {"DDS_REPORT", "out.txt"}, {"DDS_ACK", "3,0x10,17"},
        {"DDS_ACK_LEVEL", "0"}};
    for (const char *const *n = SETTING_NAMES; *n; n++) EXPECT_TRUE(given.count(*n)) << *n;
    settings s;
    std::string error;
    auto get = [](const char *name) -> const char * {
        auto it = given.find(name);
        return it == given.end() ? nullptr : it->second.c_str();
    };
    ASSERT_TRUE(parse_settings(get, s, error)) << error;
    EXPECT_EQ(s.clock_hz, 44100u);
    EXPECT_TRUE(s.clock_level);
    EXPECT_EQ(s.pace, pacing::real_time);
    EXPECT_EQ(s.bus_ns, 500u);
    EXPECT_EQ(s.keys, 0x0A);
    EXPECT_EQ(s.keys_after, 10u);  // decimal, not octal
    EXPECT_EQ(s.locks, 0x60);
    EXPECT_EQ(s.pic_mask, 0xFC);
    EXPECT_TRUE(s.rtc_given);
    EXPECT_EQ(s.rtc.hours, 0x81);
    EXPECT_EQ(s.rtc.year, 0x95);
    EXPECT_EQ(s.rtc_uip_reads, 3u);
    EXPECT_EQ(s.lpt_base, 0x3BC);
    EXPECT_TRUE(s.dos_given);
    EXPECT_EQ(s.dos.hsecond, 99);
    EXPECT_EQ(s.record, "out.wav");
    EXPECT_EQ(s.report, "out.txt");
    EXPECT_FALSE(s.ack_level);
    EXPECT_EQ(s.ack_changes, (std::vector<uint64_t>{3, 16, 17}));
    EXPECT_EQ(s.ack_every, 0u);
}

// DDS_ACK: every:N, or increasing edges; anything else is refused and names the setting.
TEST(Settings, AckPatterns) {
    struct row {
        const char *text;
        bool ok;
        std::vector<uint64_t> changes;
        uint64_t every;
    };
    const row rows[] = {
        {"every:64", true, {}, 64}, {"every:0x10", true, {}, 16},
        {"1", true, {1}, 0},        {"1,2,1000", true, {1, 2, 1000}, 0},
        {"every:0", false, {}, 0},  {"every:", false, {}, 0},
        {"every 64", false, {}, 0}, {"0", false, {}, 0},  // edges count from 1
        {"5,5", false, {}, 0},      {"5,4", false, {}, 0},
        {"5,", false, {}, 0},       {",5", false, {}, 0},
        {"5, 6", false, {}, 0},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.text);
        static const char *text;
        text = r.text;
        settings s;
        std::string error;
        const bool ok = parse_settings(
            [](const char *name) -> const char * { return std::string(name) == "DDS_ACK" ? text : nullptr; },
            s, error);
        EXPECT_EQ(ok, r.ok) << error;
        if (!ok) {
            EXPECT_EQ(error.rfind("DDS_ACK=", 0), 0u) << error;
            continue;
        }
        EXPECT_EQ(s.ack_changes, r.changes);
        EXPECT_EQ(s.ack_every, r.every);
    }
}

// ACK (status bit 6) changes with the rising edge listed, seen by the read that sees the
// edge; bit 7 is the clock as before. A jump over many changes keeps the parity.
TEST(PrinterPort, AckChangesAtTheEdgesOfItsPattern) {
    // 1 Hz at 2 ticks a second: rises at t = 1, 3, 5, ...: edge k at t = 2k - 1.
    auto levels = [](edge_pattern ack, int edges) {
        printer_port p(0x378, sample_clock(1, false, 2), std::move(ack));
        std::string seen;
        for (uint64_t t = 0; t < 2u * edges; t++) {
            const uint8_t v = p.read_status(t);
            if (v & printer_port::STATUS_BUSY_N) seen += v & printer_port::STATUS_ACK ? '1' : '0';
        }
        return seen;  // the ACK bit as read with edges 1, 2, ...
    };
    EXPECT_EQ(levels({}, 6), "111111");
    EXPECT_EQ(levels(edge_pattern(true, {2, 3, 5}, 0), 6), "101100");
    EXPECT_EQ(levels(edge_pattern(false, {}, 2), 7), "0110011");
    printer_port p(0x378, sample_clock(1, false, 2), edge_pattern(true, {}, 3));
    EXPECT_EQ(p.read_status(2 * 3000001 - 1) & printer_port::STATUS_ACK, printer_port::STATUS_ACK)
        << "edge 3000001: after 1000000 changes";
    EXPECT_EQ(p.read_status(2 * 3000003 - 1) & printer_port::STATUS_ACK, 0) << "edge 3000003: after 1000001";
}

}  // namespace
