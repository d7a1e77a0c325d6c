/*
 * Reports messages on the context's error stream, finds the programs and files a command needs,
 * and checks them before something is run. A failed check throws std::runtime_error, or
 * usage_error for output that would land on a terminal, and the command line's handlers make the
 * status of it. The checks open and create nothing, so they hold for that moment only.
 */
#include "dds/command.h"

#include <errno.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <stdexcept>

#include "common/shown.h"
#include "dds/values.h"

namespace dds {

int fail(context &ctx, const std::string &why) {
    fprintf(ctx.err, "dds: %s\n", printable::shown(why).c_str());
    return FAILURE;
}

void note(context &ctx, const std::string &text) {
    fprintf(ctx.err, "dds: %s\n", printable::shown(text).c_str());
}

progress_line::progress_line(FILE *stream) : to(stream), terminal(isatty(fileno(stream))) {}

void progress_line::show(const std::string &text) {
    if (!terminal) return;
    // Back to the first column and clear, then the text without a newline; the last return leaves
    // the cursor where the next message or update starts.
    fprintf(to, "\r\033[Kdds: %s\r", text.c_str());
    shown = true;
}

progress_line::~progress_line() {
    if (shown) fputs("\r\033[K", to);
}

std::string need_program(const context &ctx, const std::string &name) {
    const std::string path = ctx.bin + "/" + name;
    if (access(path.c_str(), X_OK)) throw std::runtime_error(name + ": not found beside dds in " + ctx.bin);
    return path;
}

std::string find_dos_program(const context &ctx, const std::string &name) {
    struct stat st;
    if (name.find('/') != std::string::npos || stat(name.c_str(), &st) == 0) return name;
    std::string upper = name;
    for (char &c : upper) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    // A name found neither here nor there is returned as typed, for check_dos_program() to report.
    // With no such file here, tabplay1.com is tried as it stands in the DOS folder, then as
    // TABPLAY1.COM.
    for (const std::string &candidate : {ctx.dos + "/" + name, ctx.dos + "/" + upper})
        if (stat(candidate.c_str(), &st) == 0) return candidate;
    return name;
}

void check_table(const std::string &table, bool write) {
    if (table.empty()) throw std::runtime_error("an empty word is not a table file");
    if (access(table.c_str(), write ? R_OK | W_OK : R_OK) == 0) return;
    // Kept at once, since building the message may change errno.
    const int e = errno;
    if (write && (e == EACCES || e == EROFS))
        throw std::runtime_error(table + ": " + strerror(e) +
                                 " (the player opens its table for reading and writing)");
    throw std::runtime_error(table + ": " + strerror(e));
}

void check_output(const std::string &path, const std::string &what) {
    struct stat st;
    if (stat(path.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) throw std::runtime_error(what + " " + path + ": a folder, not a file");
        if (access(path.c_str(), W_OK)) throw std::runtime_error(what + " " + path + ": " + strerror(errno));
        return;
    }
    // Only a missing file goes on to the folder's checks; other errors, such as a path through a
    // plain file, are reported as they are.
    if (errno != ENOENT) throw std::runtime_error(what + " " + path + ": " + strerror(errno));
    const size_t slash = path.find_last_of('/');
    // "out.wav" gives ".", "/out.wav" gives "/", and "a/b.wav" gives "a".
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    if (stat(folder.c_str(), &st))
        throw std::runtime_error(what + " " + path + ": the folder " + folder + " is not there");
    if (!S_ISDIR(st.st_mode))
        throw std::runtime_error(what + " " + path + ": " + folder + " is not a folder");
    if (access(folder.c_str(), W_OK | X_OK))
        throw std::runtime_error(what + " " + path + ": cannot make a file in " + folder + ": " +
                                 strerror(errno));
}

bool names_standard_output(const context &ctx, const std::string &path) {
    if (path == "-" || path == "/dev/stdout" || path == "/dev/fd/1" || path == "/proc/self/fd/1") return true;
    const int fd = fileno(ctx.out);
    struct stat out, named;
    // Same device and inode means the same file under another name, as when standard output is
    // redirected into the very file that path names.
    return !path.empty() && fd >= 0 && fstat(fd, &out) == 0 && stat(path.c_str(), &named) == 0 &&
           out.st_dev == named.st_dev && out.st_ino == named.st_ino;
}

std::string output_path(const context &ctx, const std::string &path, const std::string &what) {
    if (!names_standard_output(ctx, path)) return path;
    const int fd = fileno(ctx.out);
    if (fd >= 0 && isatty(fd))
        throw usage_error{what + ": standard output is a terminal; send it to a file or a pipe"};
    // What is already buffered goes out first, or it would come after the bytes another writer
    // puts on the same descriptor.
    fflush(ctx.out);
    return fd >= 0 ? "/dev/fd/" + std::to_string(fd) : "/dev/stdout";
}

void check_dos_program(const context &ctx, const std::string &found, const std::string &typed) {
    struct stat st;
    std::string why;
    if (stat(found.c_str(), &st))
        why = strerror(errno);
    else if (!S_ISREG(st.st_mode))
        why = "not a program file";
    else if (access(found.c_str(), R_OK))
        why = strerror(errno);
    else
        return;
    // A name with a slash is not searched for by find_dos_program(), so the message names the DOS
    // folder just for the others.
    const bool looked = typed.find('/') == std::string::npos;
    throw std::runtime_error(typed + ": " + why +
                             (looked ? " (not here, nor among the DOS programs in " + ctx.dos + ")" : ""));
}

int run_passing_status(context &ctx, const invocation &inv) {
    const run_outcome r = ctx.runs.run(inv, {}, 0);
    // The program's own status is passed on unchanged; one that did not start gives FAILURE with
    // the runner's reason.
    return r.started ? r.status : fail(ctx, r.error);
}

}  // namespace dds
