// The sound card as the DAC and the sample clock (DDS_AUDIO), with no sound card: each
// test gives ALSA a configuration of its own (ALSA_CONFIG_PATH), whose devices are the
// file plugin over null. What reached "the card" lands in a file, and the report says
// how many frames the device took.
#include <gtest/gtest.h>
#include <signal.h>
#include <string.h>
#include <sys/stat.h>

#include <map>
#include <string>
#include <vector>

#include "tests/playback_cases.h"
#include "tests/process.h"

namespace {

using player_cases::RUNNING;

// The devices every test may name; $DIR is the test's own folder.
constexpr const char *DEVICES = R"(
pcm.tap { type file slave.pcm { type null } file "$DIR/stream.raw" format raw }
pcm.dropout { type file slave.pcm { type null } file "| head -c 20000 > $DIR/heard.raw" format raw }
pcm.forgetful { type file slave.pcm { type null } file "/dev/null" format raw }
pcm.lost { type file slave.pcm { type null } file "/nonexistent/dir/x.raw" format raw }
pcm.file { @args [ FILE FORMAT ] @args.FILE { type string } @args.FORMAT { type string default raw }
           type file slave.pcm { type null } file $FILE format $FORMAT }
pcm.mulaw { type mulaw slave { pcm { type null } format S16_LE } }
pcm.plugged { type plug slave { pcm { type null } format DSD_U8 } }
pcm.card { type hw card 0 }
)";

// A folder with the table, the ALSA configuration and the files of one run.
struct audio_run {
    temp_dir dir;
    run_options opt;
    explicit audio_run(const std::string &device, std::vector<std::string> env = {}) {
        write_file(dir / "WAVE", player_cases::noise_bytes(32768));
        std::string conf = DEVICES;
        for (size_t at; (at = conf.find("$DIR")) != std::string::npos;) conf.replace(at, 4, dir.path);
        write_file(dir / "asound.conf", conf);
        opt.env = {"ALSA_CONFIG_PATH=" + dir / "asound.conf", "DDS_AUDIO=" + device,
                   "DDS_REPORT=" + dir / "report.txt", "DDS_RECORD=" + dir / "rec.wav"};
        opt.env.insert(opt.env.end(), env.begin(), env.end());  // later ones win
    }
    run_result play(const std::string &program, const std::string &freq) {
        return play(program, std::vector<std::string>{freq});
    }
    run_result play(const std::string &program, std::vector<std::string> args) {
        args.insert(args.begin(), "WAVE");
        return run(host_program(program), args, dir.path, opt);
    }
    // The report's name=value lines.
    std::map<std::string, std::string> report() const {
        std::map<std::string, std::string> v;
        std::string text = read_file(dir / "report.txt");
        for (size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1) {
            const std::string line = text.substr(at, end - at);
            const size_t eq = line.find('=');
            if (eq != std::string::npos) v[line.substr(0, eq)] = line.substr(eq + 1);
        }
        return v;
    }
    std::string recording() const { return read_file(dir / "rec.wav").substr(44); }
    bool exists(const std::string &name) const {
        struct stat st;
        return stat((dir / name).c_str(), &st) == 0;
    }
};

long number(const std::map<std::string, std::string> &report, const std::string &name) {
    const auto it = report.find(name);
    EXPECT_NE(it, report.end()) << name << " missing from the report";
    return it == report.end() ? -1 : std::stol(it->second);
}

// What reached the device is the recording, sample for sample, lost edges and all; and
// the device took one frame per clock period the simulated PC counted, no more, no less.
// The sweep player's sweeps and keying are heard as they are recorded, too.
TEST(AudioPlayer, TheStreamIsTheRecording) {
    struct row {
        const char *name, *program;
        std::vector<std::string> args;
        std::vector<std::string> env;
        long edges;
        const char *said = "";  // on standard error
    };
    const row rows[] = {
        {"LPT1 at 32768 Hz", "TABPLAY1", {"1024"}, {"DDS_KEY=ctrl", "DDS_KEY_AFTER=100000"}, 100000},
        {"LPT2, stop key held from the start", "TABPLAY2", {"440"}, {"DDS_KEY=alt"}, 1},
        {"8000 Hz",
         "TABPLAY1",
         {"16768"},
         {"DDS_CLOCK_HZ=8000", "DDS_KEY=lshift", "DDS_KEY_AFTER=20000"},
         20000},
        {"400 kHz, half the edges lost",
         "TABPLAY2",
         {"7"},
         {"DDS_CLOCK_HZ=400000", "DDS_KEY=ctrl", "DDS_KEY_AFTER=20000"},
         20001,
         "TABPLAY2: simulated PC: 10000 of 20001 clock edges were lost (no sample followed them); likely "
         "cause: "
         "the clock's period, 2500 ns at DDS_CLOCK_HZ=400000, is shorter than the loop's pass, whose port "
         "accesses take 1000 ns each (DDS_BUS_NS); the key scripted for edge 20000 was seen at the next "
         "sample, "
         "after edge 20001, so the run and its recording went on to there\n"},
        {"a sweep",
         "TABSWP1",
         {"LOG", "50", "12000", "40000", "TRI"},
         {"DDS_KEY=ctrl", "DDS_KEY_AFTER=100000"},
         100000},
        {"keyed",
         "TABSWP2",
         {"KEY", "300", "900"},
         {"DDS_ACK=every:999", "DDS_KEY=ctrl", "DDS_KEY_AFTER=30000"},
         30000},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        audio_run a("tap", r.env);
        const run_result res = a.play(r.program, r.args);
        EXPECT_EQ(res.status, 0);
        EXPECT_EQ(res.out, RUNNING);
        EXPECT_EQ(res.err, r.said);
        auto rep = a.report();
        EXPECT_EQ(number(rep, "edges_seen"), r.edges);
        EXPECT_EQ(number(rep, "audio_frames"), r.edges);
        EXPECT_EQ(number(rep, "recording_samples"), r.edges);
        EXPECT_EQ(rep["audio_end"], "drained");
        const std::string stream = read_file(a.dir / "stream.raw");
        EXPECT_EQ(stream.size(), static_cast<size_t>(r.edges));
        EXPECT_TRUE(stream == a.recording()) << "the stream differs from the recording";
    }
}

// The device stops taking samples mid-play (its reader goes away), or fails while its
// queue drains (a file that cannot be written, reported only by ALSA's messages): playback
// ends as on a stop key, with the mask restored and the clock resynced, a message, status 74.
TEST(AudioPlayer, AFailedStreamEndsPlaybackLikeAStopKey) {
    struct row {
        const char *device, *edges, *said, *reason;  // the reason is ALSA's
    };
    const row rows[] = {
        {"dropout", "10000000", "DDS_AUDIO=dropout: the sound device failed during playback", "Broken pipe"},
        {"lost", "100", "DDS_AUDIO=lost: the sound device failed while its queue drained",
         "x.raw write failed"},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.device);
        audio_run a(r.device,
                    {"DDS_KEY=ctrl", std::string("DDS_KEY_AFTER=") + r.edges, "DDS_RTC=95-06-15 13:45:30"});
        const run_result res = a.play("TABPLAY1", "1024");
        EXPECT_EQ(res.status, 74);
        EXPECT_EQ(res.out, RUNNING);
        EXPECT_NE(res.err.find(r.said), std::string::npos) << res.err;
        EXPECT_NE(res.err.find(r.reason), std::string::npos) << res.err;
        auto rep = a.report();
        EXPECT_EQ(rep["audio_end"], "failed");
        EXPECT_EQ(rep["mask_on_exit"], "0xb8");
        EXPECT_EQ(rep["mask_writes"], "0xb9 0xb8");
        EXPECT_EQ(rep["setdate"], "1995-06-15 accepted");
        EXPECT_EQ(rep["settime"].substr(0, 6), "13:45:") << rep["settime"];
        if (strcmp(r.device, "dropout")) continue;
        // The simulated clock stopped with the device: it ran at most one chunk ahead of
        // what the device took, far short of the scripted stop.
        const long edges = number(rep, "edges_seen"), taken = number(rep, "audio_frames");
        EXPECT_GE(taken, 20000);
        EXPECT_LE(edges, taken + number(rep, "audio_period_frames") + 1);
        EXPECT_LT(edges, 1000000);
        EXPECT_EQ(read_file(a.dir / "heard.raw"), a.recording().substr(0, 20000));
    }
}

// A device that writes a file (ALSA's file plugin, named as file:FILE) may not write the
// table or an output: refused before the device is opened, which would empty the file.
TEST(AudioPlayer, AFileDeviceMayNotWriteTheTableOrAnOutput) {
    for (const char *device :
         {"file:\"WAVE\"", "file:WAVE", "file:'./WAVE',raw", "file:FILE=WAVE", "file:rec.wav"}) {
        SCOPED_TRACE(device);
        audio_run a(device, {"DDS_KEY=ctrl", "DDS_RECORD=rec.wav"});
        const run_result res = a.play("TABPLAY1", "1024");
        EXPECT_EQ(res.status, 78);
        EXPECT_EQ(res.out, "");
        EXPECT_NE(res.err.find(std::string("DDS_AUDIO=") + device), std::string::npos) << res.err;
        EXPECT_TRUE(res.err.find("would overwrite WAVE") != std::string::npos ||
                    res.err.find("are one file") != std::string::npos)
            << res.err;
        EXPECT_EQ(read_file(a.dir / "WAVE"), player_cases::noise_bytes(32768)) << "the table was touched";
        EXPECT_FALSE(a.exists("rec.wav"));
    }
}

// Ctrl-C stops a live run as it stops any other: the queue is dropped, the device
// closed, the mask restored and the clock resynced; the status is the resync's.
TEST(AudioPlayer, CtrlCDropsTheQueueAndEndsAsUsual) {
    struct row {
        const char *name;
        std::vector<std::string> env;
    };
    const row rows[] = {
        {"no key scripted", {}},
        // Far away, yet within what the recording, a WAV file, holds.
        {"a key scripted far away", {"DDS_KEY=ctrl", "DDS_KEY_AFTER=4000000000"}},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        audio_run a("forgetful", r.env);
        a.opt.env.push_back("DDS_RTC=95-06-15 13:45:30");
        a.opt.signals = {{SIGINT, RUNNING, 300}};  // once it plays
        const run_result res = a.play("TABPLAY1", "1024");
        EXPECT_EQ(res.signals_sent, 1);
        EXPECT_EQ(res.status, 0);
        EXPECT_EQ(res.out, RUNNING);
        EXPECT_EQ(res.err, "");
        auto rep = a.report();
        EXPECT_EQ(rep["audio_end"], "dropped");
        EXPECT_EQ(rep["mask_on_exit"], "0xb8");
        EXPECT_EQ(rep["setdate"], "1995-06-15 accepted");
        EXPECT_GT(number(rep, "audio_frames"), 0);
    }
}

// A device that cannot be had, or a setting that contradicts the card's clock: a
// message naming the device or the setting, with ALSA's reason, status 78, and nothing
// opened: not the table (its absence goes unmentioned), not the recording, not the report.
// A recording that cannot be created is found once the device is open: it is closed again.
TEST(AudioPlayer, OpenErrorsStopBeforeAnythingIsOpened) {
    struct row {
        const char *name, *device;
        std::vector<std::string> env, said, unsaid;
    };
    const std::vector<std::string> held = {"LD_PRELOAD=" SND_BUSY_LIB,
                                           // the fake comes before the sanitizer's runtime
                                           "ASAN_OPTIONS=verify_asan_link_order=0"};
    const row rows[] = {
        {"no such device",
         "nosuch",
         {},
         {"DDS_AUDIO=nosuch: cannot open the sound device", "Unknown PCM nosuch",
          "record it instead (DDS_RECORD=FILE.wav", "aplay -L lists the devices"},
         {}},
        {"card in use",
         "card",
         held,
         {"DDS_AUDIO=card: cannot open the sound device: Device or resource busy"},
         {"record it instead"}},
        {"no 8-bit samples",
         "mulaw",
         {},
         {"DDS_AUDIO=mulaw: the device does not take 8-bit unsigned", "plughw"},
         {}},
        {"nothing the plug layer offers",
         "plugged",
         {},
         {"DDS_AUDIO=plugged: the device does not take"},
         {"plughw"}},
        {"virtual pacing", "tap", {"DDS_PACING=virtual"}, {"DDS_PACING=virtual", "DDS_AUDIO=tap"}, {}},
        {"real-time pacing", "tap", {"DDS_PACING=real"}, {"DDS_PACING=real", "DDS_AUDIO=tap"}, {}},
        {"no clock", "tap", {"DDS_CLOCK_HZ=0"}, {"DDS_CLOCK_HZ=0", "DDS_AUDIO=tap"}, {}},
        // The card's clock is not a real port's (the port is never opened: no such device)
        {"a real port",
         "tap",
         {"DDS_PORT=/nonexistent/parport0"},
         {"DDS_AUDIO=tap", "DDS_PORT=/nonexistent/parport0"},
         {}},
        {"no recording", "tap", {"DDS_RECORD=/nonexistent/rec.wav"}, {"DDS_RECORD=/nonexistent/rec.wav"}, {}},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        audio_run a(r.device, r.env);
        const run_result res = run(host_program("TABPLAY1"), {"MISSING", "1024"}, a.dir.path, a.opt);
        EXPECT_EQ(res.status, 78);
        EXPECT_EQ(res.out, "");
        for (const std::string &s : r.said) EXPECT_NE(res.err.find(s), std::string::npos) << res.err;
        for (const std::string &s : r.unsaid) EXPECT_EQ(res.err.find(s), std::string::npos) << res.err;
        EXPECT_FALSE(a.exists("rec.wav"));
        EXPECT_FALSE(a.exists("report.txt"));
        if (a.exists("stream.raw")) {
            EXPECT_EQ(read_file(a.dir / "stream.raw"), "") << "the device played";
        }
    }
}

}  // namespace
