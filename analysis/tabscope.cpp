// tabscope: draws tables and recordings and measures them as converters are measured.
//
//   tabscope show [-o PICTURE] [--increment K] [--images N] [--spectrogram] FILE...
//                                  one cycle of a table, a contact sheet of several, a
//                                  recording's scope view and spectrum (to N times the
//                                  clock), or its spectrogram when its frequency changes
//                                  (or when asked)
//   tabscope measure [--json] [--increment K] FILE   the figures, as text or one JSON object
//   tabscope measure --track FILE                    the frequency against time, as JSON
//
// Status: 0 done; 1 a file could not be read, measured or written (or memory ran out);
// 2 a bad command line.
#include <ctype.h>
#include <malloc.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

#include "analysis/input.h"
#include "analysis/measure.h"
#include "analysis/plot.h"
#include "analysis/report.h"
#include "analysis/spectrogram.h"
#include "common/digits.h"
#include "common/main_guard.h"
#include "common/output/file_identity.h"
#include "common/shown.h"

using namespace analysis;

namespace {

// The two failing statuses, returned by fail() and usage() themselves, so that a caller reports
// and leaves in one return statement.
constexpr int BAD_FILE = 1, BAD_USAGE = 2;

const char *const USAGE =
    "usage: tabscope show [-o PICTURE.png] [--increment K] [--images N] [--spectrogram] FILE...\n"
    "       tabscope measure [--json] [--increment K] FILE\n"
    "       tabscope measure --track FILE\n"
    "FILE is a table (32768 raw bytes) or a WAV recording (PCM, mono, 8-bit unsigned or 16-bit).\n"
    "show draws one cycle of a table, a contact sheet of several tables (-o names it), or a\n"
    "recording's first cycles and its spectrum, or its spectrogram when its frequency changes\n"
    "(--spectrogram: whatever it holds); the picture is FILE.png unless -o names it.\n"
    "measure --track gives a recording's frequency against time, as one JSON object.\n"
    "K is the player's increment (0 to 16768); the clock rate is the recording's rate.\n"
    "--images N draws a recording's spectrum up to N times the clock (1 to 16), as the DAC puts it out.\n";

// Serves parse()'s complaints and also options that turn out not to suit a file once it is read.
// The reason can quote arguments and file names, so it goes through printable::shown; USAGE is
// fixed text and is printed as it is.
int usage(const std::string &why) {
    fprintf(stderr, "tabscope: %s\n%s", printable::shown(why).c_str(), USAGE);
    return BAD_USAGE;
}

int fail(const std::string &why) {
    fprintf(stderr, "tabscope: %s\n", printable::shown(why).c_str());
    return BAD_FILE;
}

// What parse() gathers. An empty output means that -o was not given, since parse() refuses an
// empty name; increment is optional because 0 is a valid K; images can use 0 for "not given"
// because --images starts at 1.
struct command_line {
    std::string command;
    std::string output;
    bool json = false;
    bool spectrogram = false, track = false;
    std::optional<unsigned> increment;
    int images = 0;
    std::vector<std::string> files;
};

// Empty when the command line is good, else what is wrong with it.
std::string parse(int argc, char **argv, command_line &cl) {
    if (argc < 2) return "no command";
    cl.command = argv[1];
    if (cl.command != "show" && cl.command != "measure") return "unknown command '" + cl.command + "'";
    // Turned off by the first "--": what follows is a file name even when it begins with a dash.
    bool options = true;
    for (int i = 2; i < argc; i++) {
        const std::string a = argv[i];
        if (options && a == "--") {
            options = false;
        } else if (options && a == "--json" && cl.command == "measure") {
            cl.json = true;
        } else if (options && a == "--track" && cl.command == "measure") {
            cl.track = true;
        } else if (options && a == "--spectrogram" && cl.command == "show") {
            cl.spectrogram = true;
        } else if (options && (a == "-o" || a == "--output") && cl.command == "show") {
            // Steps on to the option's value. The comparison with argc has to come before argv[i]
            // is used, because argv[argc] is a null pointer.
            if (++i == argc) return a + " needs a file name";
            cl.output = argv[i];
            if (cl.output.empty()) return a + " needs a file name";
            if (cl.output == "-") cl.output = "/dev/stdout";  // as everywhere, not a file named -
        } else if (options && a == "--increment") {
            if (++i == argc) return "--increment needs a number";
            unsigned k;
            if (!digits::parse(argv[i], 0, MAX_INCREMENT, k))
                return std::string("--increment ") + argv[i] +
                       ": the increment is a whole number from 0 to " + std::to_string(MAX_INCREMENT);
            cl.increment = k;
        } else if (options && a == "--images" && cl.command == "show") {
            if (++i == argc) return "--images needs a number";
            unsigned n;
            if (!digits::parse(argv[i], 1, MAX_IMAGES, n))
                return std::string("--images ") + argv[i] + ": a whole number from 1 to " +
                       std::to_string(MAX_IMAGES);
            cl.images = static_cast<int>(n);
        } else if (options && a.size() > 1 && a[0] == '-') {
            // Also reached by an option of the other command, since the branches above test
            // cl.command: "measure --images 2" is reported as an unknown option for measure. A
            // lone "-" is only one character long and goes on to be a file name.
            return "unknown option '" + a + "' for " + cl.command;
        } else {
            cl.files.push_back(a);
        }
    }
    if (cl.files.empty()) return "no file named";
    if (cl.command == "measure" && cl.files.size() > 1) return "measure takes one file";
    // Tests whether an increment was given, not its value, so --increment 0 is refused here too.
    if (cl.track && (cl.json || cl.increment))
        return "--track stands alone: it is JSON already, of any increment";
    return "";
}

// Ignores case in s only, so tail must be given in lower case: "A.WAV" ends with ".wav". The size
// test keeps the unsigned subtraction below from wrapping, and the cast is needed because tolower
// is undefined for negative char values other than EOF.
bool ends_with(const std::string &s, const std::string &tail) {
    if (s.size() < tail.size()) return false;
    for (size_t i = 0; i < tail.size(); i++)
        if (tolower(static_cast<unsigned char>(s[s.size() - tail.size() + i])) != tail[i]) return false;
    return true;
}

// TONEGAP -> TONEGAP.png, TONEGAP-1024.wav -> TONEGAP-1024.png
std::string picture_name(const std::string &input) {
    // Only a .wav ending is dropped; any other name is kept whole, so "a.bin" gives "a.bin.png".
    // The directory part stays, which puts the picture beside its input.
    std::string base = input;
    if (ends_with(base, ".wav")) base.resize(base.size() - 4);
    return base + ".png";
}

// Compares device and inode, not spelling, so "./a" and "a", a symbolic link or a hard link all
// count as the same file. If either stat fails the answer is false, as for a picture that does not
// exist yet.
bool same_file(const std::string &a, const std::string &b) {
    struct stat sa, sb;
    return stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

// Fills out in the order of paths and stops at the first file that cannot be read. The error is
// already printed by then, so callers just return BAD_FILE. parse() insists on at least one file,
// so after success out[0] exists.
bool read_all(const std::vector<std::string> &paths, std::vector<waveform> &out) {
    for (const std::string &p : paths) {
        read_result r = read_input(p, MEASURED_SPAN);
        if (!r.ok) {
            fail(r.error);
            return false;
        }
        for (const std::string &note : r.sig.notes)
            fprintf(stderr, "tabscope: %s: %s\n", printable::shown(p).c_str(),
                    printable::shown(note).c_str());
        // Moves the waveform out of r, so the notes have to be printed before this.
        out.push_back(std::move(r.sig));
    }
    return true;
}

// Measures a recording; what the record says against --increment goes to standard error. The
// spectrum of a record the fit measures is only for a picture.
figures measured(const command_line &cl, const waveform &sig, bool for_picture) {
    // Stays empty when --increment was not given, which keeps "not given" apart from an increment
    // of 0. The range check in parse() comes before the narrowing to 16 bits.
    std::optional<uint16_t> k;
    if (cl.increment) k = static_cast<uint16_t>(*cl.increment);
    // The figures are returned even when the measurement failed; callers must test f.ok before
    // using them.
    figures f = measure(sig, k, for_picture);
    if (!f.increment_warning.empty())
        fprintf(stderr, "tabscope: %s: %s\n", printable::shown(sig.name).c_str(),
                printable::shown(f.increment_warning).c_str());
    return f;
}

int measure_command(const command_line &cl) {
    std::vector<waveform> sigs;
    if (!read_all(cl.files, sigs)) return BAD_FILE;
    const waveform &sig = sigs[0];
    if (cl.increment && sig.kind == source::table)
        return usage(sig.name + " is a table: --increment applies to a recording, whose rate is the clock's");
    if (cl.track) {
        if (sig.kind == source::table) return usage(sig.name + " is a table: --track follows a recording");
        // Called without a grid size, so analyse() makes the track alone and no image.
        const std::string text = json_track(sig, analyse(sig));
        fputs(text.c_str(), stdout);
        // Output is buffered, so a full disk or a closed descriptor may show only at the flush;
        // ferror catches a write that failed earlier, inside fputs. Either one turns the status
        // into 1.
        return fflush(stdout) == 0 && !ferror(stdout) ? 0 : fail("cannot write the track to standard output");
    }
    const figures f = measured(cl, sig, false);
    if (!f.ok) return fail(sig.name + ": " + f.error);
    const std::string text = cl.json ? json_report(sig, f) : text_report(sig, f);
    fputs(text.c_str(), stdout);
    return fflush(stdout) == 0 && !ferror(stdout) ? 0 : fail("cannot write the figures to standard output");
}

int show_command(const command_line &cl) {
    std::vector<waveform> sigs;
    if (!read_all(cl.files, sigs)) return BAD_FILE;
    // The first file can speak for all: when there are several, the loop below refuses any that is
    // not a table.
    const bool recording = sigs[0].kind == source::wav;
    if (sigs.size() > 1) {
        for (const waveform &s : sigs)
            if (s.kind != source::table)
                return usage(s.name +
                             " is a recording: a contact sheet is of tables; show a recording on its own");
        if (cl.output.empty())
            return usage("several tables make one contact sheet: name the picture with -o");
    }
    if ((cl.increment || cl.images) && !recording)
        return usage(sigs[0].name + " is a table: " + (cl.increment ? "--increment" : "--images") +
                     " applies to a recording, whose rate is the clock's");
    if (cl.spectrogram && !recording)
        return usage(sigs[0].name + " is a table: a spectrogram is of a recording");
    // The default name is only ever for a single input, as several tables without -o were turned
    // away above.
    const std::string out = cl.output.empty() ? picture_name(sigs[0].name) : cl.output;
    // Has to come before render(), while the inputs are still intact, and checks every table of a
    // contact sheet, not just the first.
    for (const waveform &s : sigs)
        if (same_file(out, s.name))
            return fail("the picture " + out + " would replace its own input " + s.name);

    picture p;
    if (recording) {
        const figures f = measured(cl, sigs[0], true);
        if (!f.ok) return fail(sigs[0].name + ": " + f.error);
        // The grid is at most 1100 * 3 / 4 = 825 columns by 700 / 2 = 350 rows. The analysis runs
        // even without --spectrogram, because frequency_changes() decides from its track; the same
        // result is then drawn.
        const time_frequency tf = analyse(sigs[0], SPECTROGRAM_WIDTH * 3 / 4, SPECTROGRAM_HEIGHT / 2);
        if (cl.spectrogram || frequency_changes(f, tf))
            p = draw_spectrogram(sigs[0], tf, SPECTROGRAM_WIDTH, SPECTROGRAM_HEIGHT);
        else
            p = draw_recording(sigs[0], f, cl.images, RECORDING_WIDTH, RECORDING_HEIGHT);
    } else if (sigs.size() == 1) {
        p = draw_tables(sigs, TABLE_WIDTH, TABLE_HEIGHT);
    } else {
        int w, h;
        contact_sheet_size(sigs.size(), w, h);
        p = draw_tables(sigs, w, h);
    }
    // A picture sent to standard output (-o /dev/stdout into a pipe) has it alone: no line
    // follows it there.
    const bool on_stdout = output::reaches_descriptor({out}, STDOUT_FILENO);
    std::string error;
    if (!render(p, out, error)) return fail(error);
    if (!on_stdout) printf("%s: %dx%d\n", printable::shown(out).c_str(), p.width, p.height);
    return fflush(stdout) == 0 && !ferror(stdout)
               ? 0
               : fail(out + " was drawn, but its line cannot be written to standard output");
}

}  // namespace

int main(int argc, char **argv) {
    // A measurement's buffers of a few MB each come and go: from the heap, kept there, they
    // are mapped once, not each time (half the time a short record took was the kernel's).
    mallopt(M_MMAP_THRESHOLD, 256 << 20);
    // Keeps up to 512 MiB of free memory at the top of the heap instead of returning it to the
    // kernel, without which freed buffers could be unmapped and mapped again. Both settings belong
    // before the first large allocation.
    mallopt(M_TRIM_THRESHOLD, 512 << 20);
    return guarded_main("tabscope", BAD_FILE, [&] {
        command_line cl;
        // Help is recognised only as the sole argument and goes to standard output with status 0,
        // unlike usage(). "show --help" reaches parse() and is an unknown option.
        if (argc == 2 && (!strcmp(argv[1], "--help") || !strcmp(argv[1], "-h"))) {
            fputs(USAGE, stdout);
            return fflush(stdout) == 0 && !ferror(stdout) ? 0
                                                          : fail("cannot write the usage to standard output");
        }
        const std::string problem = parse(argc, argv, cl);
        if (!problem.empty()) return usage(problem);
        return cl.command == "measure" ? measure_command(cl) : show_command(cl);
    });
}
