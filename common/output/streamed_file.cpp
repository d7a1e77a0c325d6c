#include "common/output/streamed_file.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/output/file_identity.h"

namespace output {

namespace {

std::string said(const char *what, int e) { return std::string(what) + " (" + strerror(e) + ")"; }

constexpr int WRITE_FLAGS = O_WRONLY | O_CLOEXEC | O_NOCTTY;

}  // namespace

streamed_file::~streamed_file() {
    if (fd_ >= 0) ::close(fd_);
}

bool streamed_file::prepare(const std::string &path, waiting wait, std::string &why) {
    struct stat st;
    if (stat(path.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) return why = "is a folder", false;
        if (S_ISSOCK(st.st_mode)) return why = "is a socket, not a file", false;
        // Not waiting in open: a FIFO waits for a reader, a terminal line for its carrier.
        int fd = open(path.c_str(), WRITE_FLAGS | O_NONBLOCK);
        if (fd < 0 && errno == ENXIO && S_ISFIFO(st.st_mode)) {
            if (!wait) {
                fd = open(path.c_str(), WRITE_FLAGS);
            } else {
                // Asked again and again, not blocked in open: a stop that comes just before
                // a blocking open would not end it.
                const std::string what = "a reader of the FIFO " + path;
                for (bool first = true; fd < 0 && errno == ENXIO; first = false) {
                    if (!wait(what, first))
                        return why = "is a FIFO, and no reader came before the stop", false;
                    usleep(10000);
                    fd = open(path.c_str(), WRITE_FLAGS | O_NONBLOCK);
                }
            }
        }
        if (fd < 0) return why = said("cannot be written", errno), false;
        // Writes wait for a slow reader instead of failing.
        if (fstat(fd, &st) || fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK)) {
            const int e = errno;
            ::close(fd);
            return why = said("cannot be written", e), false;
        }
        fd_ = fd;
        regular_ = S_ISREG(st.st_mode);
    } else if (errno == ENOENT) {
        // Created only when the program plays: its folder must take it now.
        if (faccessat(AT_FDCWD, folder_of(path).c_str(), W_OK | X_OK, AT_EACCESS))
            return why = said("cannot be created", errno), false;
    } else {
        return why = said("cannot be written", errno), false;
    }
    path_ = path;
    return true;
}

bool streamed_file::create(std::string &why) {
    if (created_) return !failed();
    created_ = true;
    if (fd_ < 0) {
        fd_ = open(path_.c_str(), WRITE_FLAGS | O_CREAT | O_TRUNC, 0666);
        if (fd_ < 0) errno_ = errno;
    } else if (regular_ && ftruncate(fd_, 0)) {
        errno_ = errno;
    }
    struct stat st;
    if (fd_ >= 0 && !errno_ && fstat(fd_, &st) == 0) regular_ = S_ISREG(st.st_mode);
    if (errno_) why = said("cannot be created", errno_);
    return !errno_;
}

size_t streamed_file::write(const void *p, size_t n) {
    if (fd_ < 0 || errno_) return 0;
    size_t done = 0;
    while (done < n) {
        const ssize_t w = ::write(fd_, static_cast<const char *>(p) + done, n - done);
        if (w > 0) {
            done += static_cast<size_t>(w);
        } else if (w < 0 && errno == EINTR) {
            continue;  // Ctrl-C during a write to a slow reader: the rest still goes
        } else {
            errno_ = w < 0 ? errno : ENOSPC;
            break;
        }
    }
    return done;
}

bool streamed_file::write_at_start(const void *p, size_t n) {
    if (fd_ < 0 || !regular_) return false;
    for (size_t done = 0; done < n;) {
        const ssize_t w =
            pwrite(fd_, static_cast<const char *>(p) + done, n - done, static_cast<off_t>(done));
        if (w > 0) {
            done += static_cast<size_t>(w);
        } else if (!(w < 0 && errno == EINTR)) {
            if (!errno_) errno_ = w < 0 ? errno : ENOSPC;
            return false;
        }
    }
    return true;
}

bool streamed_file::close() {
    if (fd_ >= 0 && ::close(fd_) && !errno_) errno_ = errno;
    fd_ = -1;
    return !errno_;
}

void streamed_file::remove() {
    if (!regular_ || !created_) return;
    struct stat named, ours;
    // Through a symbolic link the link stays: its file is emptied instead.
    if (fd_ >= 0 && fstat(fd_, &ours) == 0 && lstat(path_.c_str(), &named) == 0 && S_ISREG(named.st_mode) &&
        named.st_dev == ours.st_dev && named.st_ino == ours.st_ino)
        unlink(path_.c_str());
    else if (fd_ >= 0 && ftruncate(fd_, 0) && !errno_)
        errno_ = errno;
}

void streamed_file::discard() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

}  // namespace output
