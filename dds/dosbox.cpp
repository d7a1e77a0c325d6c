/*
 * Runs a .COM program in DOSBox and collects its output and exit status through files.
 * dosbox_problem is to be called first, because run_dosbox does not look at the result of its own
 * dos_tail_words call. run_dosbox fills a scratch folder with a link to the current folder (c), a
 * folder holding the program's copy and the batch file (e), and a configuration that mounts both
 * and calls the batch file. Once DOSBox has ended, it reads OUT.TXT and STATUS.TXT back before the
 * scratch folder goes.
 */
#include "dds/dosbox.h"

#include <errno.h>
#include <limits.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "common/scratch_folder.h"
#include "dds/dos_tail.h"
#include "dds/run.h"

namespace dds {

namespace {

// 65536 - 256 = 65280.
constexpr off_t MAX_COM = 65280;                   // a .COM's 64 KiB less the PSP
const char *const NAME_CHARS = "_^$~!#&-{}()@'`";  // besides letters and digits, in an 8.3 name

// strchr also finds a string's closing NUL, so a NUL is ruled out first. The cast is needed
// because isalnum is undefined for negative values.
bool dos_name_char(char c) { return isalnum(static_cast<unsigned char>(c)) || (c && strchr(NAME_CHARS, c)); }

std::string upper(std::string s) {
    for (char &c : s) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    return s;
}

std::string base_name(const std::string &path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool write_text(const std::string &path, const std::string &text) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f << text;
    // Flushed before the state is tested, so that a write failing only when the buffer goes out,
    // as on a full disk, is reported.
    return static_cast<bool>(f.flush());
}

// The batch file: the run, its output to OUT.TXT, and its status to STATUS.TXT through a
// chain of IF ERRORLEVEL n ("n or more"), tested from the top; only the label reached writes.
std::string batch(const std::string &command) {
    std::string b = "@ECHO OFF\r\n" + command + " > E:\\OUT.TXT\r\n";
    // Highest first, because the test means "n or more". With status 3, levels 255 to 4 do not
    // match and 3 jumps to S3, which writes 3; status 0 matches none and falls through to ECHO 0.
    for (int level = 255; level >= 1; level--)
        b += "IF ERRORLEVEL " + std::to_string(level) + " GOTO S" + std::to_string(level) + "\r\n";
    b += "ECHO 0 > E:\\STATUS.TXT\r\nGOTO END\r\n";
    for (int level = 255; level >= 1; level--)
        b += ":S" + std::to_string(level) + "\r\nECHO " + std::to_string(level) +
             " > E:\\STATUS.TXT\r\nGOTO END\r\n";
    return b + ":END\r\n";
}

// No sound, no joystick: nothing that could block or make a noise. The serial ports are
// dummies, which take what is written and block nothing, so that COM1-4 and AUX are
// devices as on DOS, not files of the folder.
std::string config(const std::string &scratch) {
    // The closing exit ends DOSBox after the batch file; without it DOSBox would wait at its
    // prompt until the time limit.
    return "[sdl]\noutput=surface\n[dosbox]\nmemsize=16\n[cpu]\ncycles=max\n[mixer]\nnosound=true\n"
           "[speaker]\npcspeaker=false\ntandy=off\ndisney=false\n[sblaster]\nsbtype=none\n"
           "[gus]\ngus=false\n[midi]\nmpu401=none\n[joystick]\njoysticktype=none\n"
           "[serial]\nserial1=dummy\nserial2=dummy\nserial3=dummy\nserial4=dummy\n[dos]\nems=false\n"
           "[autoexec]\nmount c " +
           scratch + "/c\nmount e " + scratch + "/e\nc:\ncall E:\\RUN.BAT\nexit\n";
}

}  // namespace

std::string dosbox_problem(const dosbox_request &r) {
    const std::string name = base_name(r.program);
    const size_t dot = name.rfind('.');
    const std::string stem = name.substr(0, dot);
    // The dot is tested first, since substr(npos) would throw. The last dot counts: A.B.COM has
    // the stem A.B, which the loop below refuses for its dot.
    bool good =
        dot != std::string::npos && upper(name.substr(dot)) == ".COM" && !stem.empty() && stem.size() <= 8;
    for (char c : stem) good &= dos_name_char(c);
    if (!good) return r.program + ": DOSBox runs it by its DOS name, and this is no 8.3 name of a .COM file";
    std::vector<std::string> words;
    std::string error;
    if (!dos_tail_words(r.args, words, error)) return error;
    // Comes after dos_tail_words, which has refused any NUL; strchr would find that one in every
    // string.
    for (const std::string &a : r.args)
        for (char c : a)
            if (strchr("<>|%", c)) return "'" + a + "': DOSBox's shell would read the " + std::string(1, c);
    return "";
}

std::string find_dosbox() {
    const char *path = getenv("PATH");
    // With PATH unset, the usual system folders are searched.
    std::istringstream dirs(path ? path : "/usr/bin:/bin");
    // An empty entry would be the current folder: never a program from there.
    for (std::string dir; std::getline(dirs, dir, ':');) {
        if (dir.empty()) continue;
        dir.append("/dosbox");
        if (access(dir.c_str(), X_OK) == 0) return dir;
    }
    return "";
}

dosbox_result run_dosbox(const dosbox_request &r, const std::string &dosbox, runner &runs) {
    dosbox_result out;
    struct stat st;
    if (stat(r.program.c_str(), &st)) return out.error = r.program + ": " + strerror(errno), out;
    if (!S_ISREG(st.st_mode) || st.st_size < 1 || st.st_size > MAX_COM)
        return out.error = r.program + ": not a .COM program (a regular file of 1 to 65280 bytes)", out;
    char here[PATH_MAX];
    // The path must be absolute: it becomes the target of the link c, and a relative target would
    // be resolved from the scratch folder.
    if (!getcwd(here, sizeof here))
        return out.error = std::string("the current folder: ") + strerror(errno), out;

    scratch_folder scratch;
    if (!scratch.make("dds-dosbox"))
        return out.error =
                   "cannot make a scratch folder in " + scratch.in() + ": " + strerror(scratch.error()),
               out;
    const std::string e = scratch.path() + "/e", name = upper(base_name(r.program));
    std::error_code ec;
    std::filesystem::create_directory(e, ec);
    // Skipped after a failure, so that ec still tells the first one.
    if (!ec) std::filesystem::copy_file(r.program, e + "/" + name, ec);
    if (ec) return out.error = r.program + ": " + ec.message(), out;
    if (symlink(here, (scratch.path() + "/c").c_str()))
        return out.error = scratch.path() + "/c: " + strerror(errno), out;
    std::vector<std::string> words;
    std::string error;
    dos_tail_words(r.args, words, error);  // checked by dosbox_problem
    const std::string command = "E:\\" + name + dos_tail(words);
    if (!write_text(e + "/RUN.BAT", batch(command)) ||
        !write_text(scratch.path() + "/dosbox.conf", config(scratch.path())))
        return out.error = scratch.path() + ": cannot write DOSBox's files there", out;

    invocation inv;
    inv.program = dosbox;
    inv.args = {"-conf", scratch.path() + "/dosbox.conf"};
    // SDL's dummy drivers need neither a display nor a sound device.
    inv.settings = {{"HOME", scratch.path()}, {"SDL_VIDEODRIVER", "dummy"}, {"SDL_AUDIODRIVER", "dummy"}};
    inv.log = scratch.path() + "/dosbox.log";
    inv.stop_signal = SIGTERM;
    inv.scratch = scratch.path();
    const run_outcome ran = runs.run(inv, {}, r.timeout_s);
    if (!ran.started) return out.error = ran.error, out;
    out.ran = true;
    out.signal = ran.signal;
    out.timed_out = ran.timed_out;
    // Read here because the scratch folder goes when this function returns.
    out.output = read_whole(e + "/OUT.TXT");
    out.log = read_whole(inv.log);
    const std::string status = read_whole(e + "/STATUS.TXT");
    // The digit is required because atoi gives 0 for any other text, which would pass for success.
    // It stops at the blank that ECHO leaves after the number.
    if (!status.empty() && isdigit(static_cast<unsigned char>(status[0]))) out.status = atoi(status.c_str());
    // No status means the batch file never reached its ECHO. A time-out is left to timed_out, but
    // a run cut short by a signal gets this text as well as out.signal. ran stays true in each
    // case.
    if (!out.status && !out.timed_out)
        out.error = "DOSBox ended with status " + std::to_string(ran.status) + " before the program did";
    return out;
}

}  // namespace dds
