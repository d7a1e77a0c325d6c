#include "common/output/write_whole.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <signal.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/output/file_identity.h"

namespace output {

namespace {

constexpr int MAX_LINKS = 40;  // as the kernel's own limit on a path's links

std::string reason(int e) { return strerror(e); }

bool write_fd(int fd, const void *data, size_t size) {
    const char *p = static_cast<const char *>(data);
    while (size) {
        const ssize_t n = write(fd, p, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (n == 0) {
            errno = EIO;
            return false;
        }
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// A reader that goes away mid-write fails the write with EPIPE; the SIGPIPE that comes
// with it would end the program, so it is held back while the write runs and taken.
bool write_no_sigpipe(int fd, const void *data, size_t size) {
    sigset_t pipe_only, old, pending;
    sigemptyset(&pipe_only);
    sigaddset(&pipe_only, SIGPIPE);
    sigpending(&pending);
    const bool was_pending = sigismember(&pending, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_only, &old);
    const bool ok = write_fd(fd, data, size);
    const int e = errno;
    if (!ok && e == EPIPE && !was_pending) {
        const timespec now = {0, 0};
        sigtimedwait(&pipe_only, nullptr, &now);
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    errno = e;
    return ok;
}

// A FIFO or a character device: written into where it stands.
bool write_into(const std::string &path, bool fifo, const void *data, size_t size, std::string &error) {
    // Without O_NONBLOCK, opening a FIFO with no reader would wait for ever.
    const int fd = open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC | (fifo ? O_NONBLOCK : 0));
    if (fd < 0) {
        error = fifo && errno == ENXIO ? "a FIFO with no reader" : reason(errno);
        return false;
    }
    bool ok = !fifo || fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) == 0;
    ok = ok && write_no_sigpipe(fd, data, size);
    const int e = errno;
    if (close(fd) && ok) return error = reason(errno), false;
    if (!ok) error = reason(e);
    return ok;
}

// A regular file, or a new one: written beside it, then renamed over it.
bool replace(const std::string &path, const struct stat *old, const void *data, size_t size,
             std::string &error) {
    const std::string folder = folder_of(path);
    const size_t name_at = path.find_last_of('/') == std::string::npos ? 0 : path.find_last_of('/') + 1;
    // Short enough to be a name wherever the target's own name is one.
    std::string staged = path.substr(0, name_at) + "." + path.substr(name_at, 200) + ".XXXXXX";
    const signals_held guard;
    const int fd = mkostemp(staged.data(), O_CLOEXEC);
    if (fd < 0) {
        error = errno == EACCES ? "the folder " + folder + " is not writable" : reason(errno);
        return false;
    }
    mode_t mode;
    if (old) {
        mode = old->st_mode & 07777;
    } else {
        const mode_t mask = umask(0);
        umask(mask);
        mode = 0666 & ~mask;
    }
    bool ok = fchmod(fd, mode) == 0;
    // As root, the replacement keeps the old file's owner; anyone else owns what they write.
    if (ok && old && geteuid() == 0) ok = fchown(fd, old->st_uid, old->st_gid) == 0;
    ok = ok && write_fd(fd, data, size) && fsync(fd) == 0;
    int e = errno;
    if (!ok && e == EFBIG) guard.forget_own_xfsz();
    if (close(fd) && ok) ok = false, e = errno;
    // A signal that ends the program ends the write: the old file stays, nothing beside it.
    if (ok && guard.ending()) ok = false, e = EINTR;
    if (ok && rename(staged.c_str(), path.c_str())) ok = false, e = errno;
    if (!ok) {
        unlink(staged.c_str());
        error = reason(e);
        return false;
    }
    // The rename itself reaches the disk with the folder.
    const int dir = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        fsync(dir);
        close(dir);
    }
    return true;
}

}  // namespace

signals_held::signals_held() {
    // Only the faults of the program's own code stay let through: the kernel ends it on one
    // whatever the mask says, and a sanitizer's handler needs to see it. SIGABRT, SIGTRAP and
    // SIGSYS come from kill as often as from a fault, and are held: abort() lets its own
    // SIGABRT through itself.
    sigfillset(&held_);
    for (int s : {SIGSEGV, SIGBUS, SIGFPE, SIGILL}) sigdelset(&held_, s);
    sigpending(&pending_before_);
    pthread_sigmask(SIG_BLOCK, &held_, &before_);
}

signals_held::~signals_held() { pthread_sigmask(SIG_SETMASK, &before_, nullptr); }

bool signals_held::ending() const {
    sigset_t pending;
    sigpending(&pending);
    for (int s = 1; s < NSIG; s++) {
        // One the program held back itself stays held when these are let through.
        if (sigismember(&held_, s) != 1 || sigismember(&pending, s) != 1 || sigismember(&before_, s) == 1)
            continue;
        const bool ignored_by_default = s == SIGCHLD || s == SIGCONT || s == SIGURG || s == SIGWINCH ||
                                        s == SIGTSTP || s == SIGTTIN || s == SIGTTOU;
        struct sigaction a;
        if (!ignored_by_default && sigaction(s, nullptr, &a) == 0 && !(a.sa_flags & SA_SIGINFO) &&
            a.sa_handler == SIG_DFL)
            return true;
    }
    return false;
}

void signals_held::forget_own_xfsz() const {
    if (sigismember(&pending_before_, SIGXFSZ) == 1) return;
    sigset_t xfsz;
    sigemptyset(&xfsz);
    sigaddset(&xfsz, SIGXFSZ);
    const timespec now = {0, 0};
    sigtimedwait(&xfsz, nullptr, &now);
}

bool is_terminal(const std::string &path) {
    struct stat st;
    if (path.empty() || stat(path.c_str(), &st) || !S_ISCHR(st.st_mode)) return false;
    // Opened without becoming the program's terminal, and without waiting for a line's carrier.
    const int fd = open(path.c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    const bool tty = isatty(fd);
    close(fd);
    return tty;
}

bool resolve(const std::string &path, std::string &resolved, std::string &error) {
    resolved = path;
    for (int links = 0;; links++) {
        struct stat st;
        if (lstat(resolved.c_str(), &st) || !S_ISLNK(st.st_mode)) return true;
        if (links == MAX_LINKS) {
            error = "too many symbolic links";
            return false;
        }
        char target[PATH_MAX];
        const ssize_t n = readlink(resolved.c_str(), target, sizeof target - 1);
        if (n < 0) {
            error = reason(errno);
            return false;
        }
        target[n] = 0;
        // A relative link is relative to the folder the link is in.
        const std::string next = target[0] == '/' || resolved.find('/') == std::string::npos
                                     ? std::string(target)
                                     : folder_of(resolved) + "/" + target;
        // A link of /proc (/proc/self/fd/1) reaches a pipe, a socket or a deleted file
        // by a text that names no file: the link is the last name there is.
        struct stat reached, named;
        if (stat(resolved.c_str(), &reached) == 0 && lstat(next.c_str(), &named) && errno == ENOENT)
            return true;
        resolved = next;
    }
}

bool write_whole(const std::string &path, const void *data, size_t size, std::string &error) {
    if (path.empty()) {
        error = "no file name";
        return false;
    }
    std::string target;
    if (!resolve(path, target, error)) return false;
    const auto write_target = [&] {
        // What the path reaches, as open would reach it.
        struct stat st;
        if (stat(target.c_str(), &st)) {
            if (errno != ENOENT) return error = reason(errno), false;
            return replace(target, nullptr, data, size, error);
        }
        if (S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode))
            return write_into(target, S_ISFIFO(st.st_mode), data, size, error);
        if (S_ISDIR(st.st_mode)) return error = "a folder", false;
        if (S_ISSOCK(st.st_mode)) return error = "a socket", false;
        if (!S_ISREG(st.st_mode)) return error = "not a regular file, a FIFO or a character device", false;
        // A regular file is replaced under its name; a link of /proc to one gives none.
        struct stat named;
        if (lstat(target.c_str(), &named) || !S_ISREG(named.st_mode))
            return error = "a file that no name reaches (deleted, or out of reach)", false;
        if (!(st.st_mode & 0222) || access(target.c_str(), W_OK)) return error = "read-only", false;
        return replace(target, &st, data, size, error);
    };
    if (write_target()) return true;
    // Through a link, the reason is the target's: say which file that is.
    if (target != path) error = "its target " + target + ": " + error;
    return false;
}

}  // namespace output
