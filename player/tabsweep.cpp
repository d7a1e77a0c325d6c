// The sweep player: plays a table as TABPLAY does, one sample per clock edge on
// status bit 7, while its increment changes: swept from one increment to another
// (linear or logarithmic; once, as a saw or as a triangle), stepped through a list
// from a file, or keyed between two by status bit 6 (ACK, pin 10) as read with each
// edge. The phase runs on through every change. Stop keys, the masked timer, the
// dead-clock key test and the clock resync are TABPLAY's.
// Built once per port: PORT_LPT, PORT_NAME and PROGRAM come from the build.
#include <stdio.h>
#include <stdlib.h>

#include "common/digits.h"
#include "player/playback.h"
#include "player/schedule.h"

FILE *fp1;
FILE *fp2;  // the steps file

namespace {

// Statuses beside TABPLAY's 1 (usage, a file not opened) and 2 (an increment).
constexpr int USAGE = 1, NOT_OPENED = 1, BAD_FREQUENCY = 2, BAD_EDGES = 3, BAD_STEPS = 4, TOO_LONG = 5;

[[noreturn]] void usage() {
    printf("\nDIRECT DIGITAL SYNTHESIS sweeps, steps and keying\n");
    printf("Configured to use printer port " PORT_NAME "\n");
    printf("Usage is:- " PROGRAM " <table> LIN|LOG <from> <to> <edges> [ONCE|SAW|TRI]\n");
    printf("           " PROGRAM " <table> STEPS <file> [ONCE|LOOP]\n");
    printf("           " PROGRAM " <table> KEY <ack-low> <ack-high>\n");
    printf("      eg.  " PROGRAM " SINE LOG 20 16000 327680 SAW\n");
    exit(USAGE);
}

[[noreturn]] void fail(int status, const char *message) {
    printf("%s", message);
    exit(status);
}

// The words are DOS's: any case.
bool is(const char *arg, const char *word) {
    for (; *arg && *word; arg++, word++)
        if ((*arg >= 'a' && *arg <= 'z' ? *arg - 'a' + 'A' : *arg) != *word) return false;
    return !*arg && !*word;
}

uint16_t frequency(const char *text, uint16_t lo) {
    uint32_t v = 0;
    if (!digits::parse(text, lo, MAX_INCREMENT, v)) {
        if (lo) fail(BAD_FREQUENCY, "\nFrequency must be 1..16768 for a LOG sweep\n");
        fail(BAD_FREQUENCY, "\nFrequency must be a whole number 0..16768\n");
    }
    return static_cast<uint16_t>(v);
}

enum class mode { sweep, steps, keyed };

// The step after a sample, by the status read that saw its edge: bit 6 chooses.
uint16_t keyed[256];

// As TABPLAY's loop, with the step taken from the schedule: a record is read only
// when the one before runs out, and then once the clock has gone low again, half a
// period before the next edge, so the read does not delay the wait for low. At `turn`
// the walk starts again at `again`; or, bouncing, it turns round: the end record again,
// then back down to the first, which comes twice too. Built once for each, so the
// register allocation of the one does not cost the other.
template <bool bounce>
[[gnu::noinline]] void play_schedule(uint16_t end, uint16_t again) {
    constexpr uint16_t BEFORE_FIRST = static_cast<uint16_t>(-sweep::RECORD_BYTES);
    const uint16_t other_end = end ^ BEFORE_FIRST;  // turn ^ other_end: the other turn
    const uint8_t saved = mask_timer();
    schedule_begin();
    uint16_t phase = 0, polls = 0, at = 0, by = sweep::RECORD_BYTES, turn = end;
    uint32_t record = schedule_read(at);
    if (wait_clock_low(polls)) {
        for (;;) {
            if (!wait_clock_high(polls)) break;
            phase = playback_out(DATA, phase, static_cast<uint16_t>(record));
            if (stop_key_held() || !wait_clock_low(polls)) break;
            // An edge off the high half; a borrow: the record has run out.
            if (__builtin_sub_overflow(record, sweep::RECORD_EDGE, &record)) {
                if ((at += by) == turn) {
                    if (!bounce) {
                        at = again;
                    } else {  // the end record again, and the other way
                        at = turn - by;
                        by = static_cast<uint16_t>(-by);
                        turn ^= other_end;
                    }
                }
                record = schedule_read(at);
            }
        }
    }
    schedule_end();
    restore_mask(saved);
}

// As TABPLAY's loop, with the step chosen by the read that saw the edge.
[[gnu::noinline]] void play_keyed() {
    const uint8_t saved = mask_timer();
    uint16_t phase = 0, polls = 0;
    if (wait_clock_low(polls)) {
        for (;;) {
            const uint8_t seen = wait_clock_high(polls);
            if (!seen) break;
            phase = playback_out(DATA, phase, keyed[seen]);
            if (stop_key_held() || !wait_clock_low(polls)) break;
        }
    }
    restore_mask(saved);
}

void schedule_sink(uint16_t at, uint32_t record) { schedule_put(at, record); }

void read_steps(sweep::builder &b) {
    sweep::steps_reader reader(b);
    char chunk[512];
    for (size_t got; (got = fread(chunk, 1, sizeof chunk, fp2)) && reader.feed(chunk, got);) {
    }
    if (reader.finish()) return;
    const char *what = "";
    switch (reader.failure()) {
        case sweep::steps_reader::error::no_steps:
            fail(BAD_STEPS, "\nSteps file holds no steps\n");
        case sweep::steps_reader::error::increment:
            what = "frequency must be 0..16768";
            break;
        case sweep::steps_reader::error::edges:
            what = "edges must be 1..4294967295";
            break;
        default:
            what = "expected a frequency and its edges";
    }
    printf("\nSteps file line %lu: %s\n", static_cast<unsigned long>(reader.line()), what);
    exit(BAD_STEPS);
}

}  // namespace

int main(int argc, char **argv) {
    // The shape of the command line first, as TABPLAY tests its argument count.
    if (argc < 3) usage();
    const char *word = argv[2];
    const mode m = is(word, "LIN") || is(word, "LOG") ? mode::sweep
                   : is(word, "STEPS")                ? mode::steps
                   : is(word, "KEY")                  ? mode::keyed
                                                      : (usage(), mode::keyed);
    const int fixed = m == mode::sweep ? 6 : m == mode::steps ? 4 : 5;
    sweep::repeat r = sweep::repeat::once;
    if (argc == fixed + 1 && m != mode::keyed) {
        const char *how = argv[fixed];
        if (is(how, "ONCE"))
            r = sweep::repeat::once;
        else if (is(how, "SAW") && m == mode::sweep)
            r = sweep::repeat::saw;
        else if (is(how, "TRI") && m == mode::sweep)
            r = sweep::repeat::triangle;
        else if (is(how, "LOOP") && m == mode::steps)
            r = sweep::repeat::saw;
        else
            usage();
    } else if (argc != fixed) {
        usage();
    }

    fp1 = fopen(argv[1], "rb");
    if (!fp1) fail(NOT_OPENED, "\nCan't open table file . . .\n");

    sweep::builder b(schedule_sink);
    if (m == mode::sweep) {
        const sweep::shape s = is(word, "LOG") ? sweep::shape::logarithmic : sweep::shape::linear;
        const uint16_t lo = s == sweep::shape::logarithmic ? 1 : 0;
        const uint16_t from = frequency(argv[3], lo), to = frequency(argv[4], lo);
        uint32_t edges = 0;
        if (!digits::parse(argv[5], 1, UINT32_MAX, edges))
            fail(BAD_EDGES, "\nEdges must be a whole number 1..4294967295\n");
        b.sweep(from, to, edges, s);
    } else if (m == mode::keyed) {
        const uint16_t low = frequency(argv[3], 0), high = frequency(argv[4], 0);
        // playback_out steps by one itself (OUTSB's step): the rest of the increment goes on from there.
        for (int s = 0; s < 256; s++) keyed[s] = static_cast<uint16_t>((s & ACK ? high : low) - 1);
    } else {
        fp2 = fopen(argv[3], "rb");
        if (!fp2) fail(NOT_OPENED, "\nCan't open steps file . . .\n");
        read_steps(b);
    }
    if (m != mode::keyed) {
        b.finish(r);
        if (!b.fits()) {
            printf("\nSchedule too long: %lu steps, at most %lu\n", static_cast<unsigned long>(b.records()),
                   static_cast<unsigned long>(sweep::MAX_RECORDS));
            exit(TOO_LONG);
        }
    }

    read_table(fp1);
    playback_fill(table);
    printf("Generator running (hit CTRL, ALT, or SHIFT to exit). . .\n");
    if (m == mode::keyed)
        play_keyed();
    else
        b.bounce() ? play_schedule<true>(b.end(), 0) : play_schedule<false>(b.end(), b.again());
    return resync();
}
