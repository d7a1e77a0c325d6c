/*
 * Opens a Linux parallel port through ppdev for exclusive use and turns a failure to get it into a
 * message with advice. open() runs a fixed series of ioctls and stores the descriptor only once
 * they have all succeeded; an errno on the way goes to refused_open() or refused(), which choose
 * the message from it and from what the path or descriptor turns out to be. Later, fail() keeps
 * the first I/O error for failure() to word, report() writes the counters as name=value lines, and
 * release() gives the port back.
 */
#include "ppdev.h"

#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <linux/major.h>
#include <linux/parport.h>
#include <pwd.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace host {

namespace {

std::string no_device(const std::string &path) {
    return "no such device: " + path +
           " does not exist or has no printer port behind it; load the drivers with "
           "sudo modprobe parport_pc ppdev (the ports are /dev/parport0, /dev/parport1, ...)";
}

// The effective group is tested by itself because getgroups() need not list it. If getgroups()
// fails, as it does for more than 256 groups, n is -1, the loop does not run and the answer is
// false.
bool in_group(gid_t gid) {
    if (getegid() == gid) return true;
    gid_t groups[256];
    const int n = getgroups(256, groups);
    for (int i = 0; i < n; i++)
        if (groups[i] == gid) return true;
    return false;
}

// Who may open it follows from its mode bits (read and write both needed): the advice
// names a group only when that group may.
std::string permission(const std::string &path) {
    struct stat st;
    // Without the mode bits nothing can be said about who may open the path, so only the usual
    // advice is left.
    if (::stat(path.c_str(), &st))
        return "permission denied: " + path +
               "; the ports usually belong to group lp: join it with sudo usermod -aG lp $USER, then log in "
               "again";
    const passwd *pw = getpwuid(st.st_uid);
    const group *gr = getgrgid(st.st_gid);
    // An id with no passwd or group entry is shown as its number.
    const std::string owner = pw ? pw->pw_name : std::to_string(st.st_uid);
    const std::string group = gr ? gr->gr_name : std::to_string(st.st_gid);
    char mode[8];
    snprintf(mode, sizeof mode, "%03o", st.st_mode & 0777);
    const std::string said =
        "permission denied: " + path + " (mode " + mode + ", owner " + owner + ", group " + group + ")";
    const mode_t rw_group = S_IRGRP | S_IWGRP, rw_other = S_IROTH | S_IWOTH;
    // Both bits of a class must be set: mode 640 does not count as open to the group. With 660 and
    // a user outside the group this test fails and the next one advises joining; with 600 both
    // fail and the mode itself has to change.
    if ((st.st_mode & rw_other) == rw_other || ((st.st_mode & rw_group) == rw_group && in_group(st.st_gid)))
        return said +
               ": its mode lets this user open it, so something else refuses (a file system mounted "
               "nodev, or a security module)";
    if ((st.st_mode & rw_group) == rw_group)
        return said + ": group " + group + " may open it; join it with sudo usermod -aG " + group +
               " $USER, then log in again";
    return said +
           ": only its owner may open it, no group may; let group lp read and write it, for good with "
           "a udev rule (SUBSYSTEM==\"ppdev\", GROUP=\"lp\", MODE=\"0660\" in a file in "
           "/etc/udev/rules.d/) or until the next boot with sudo chgrp lp " +
           path + " && sudo chmod 660 " + path +
           ", then join lp: sudo usermod -aG lp $USER, and log in again";
}

std::string busy(const std::string &path) {
    return "the port is busy: another driver holds " + path +
           ", usually lp (the printer driver); free it with sudo modprobe -r lp (or sudo rmmod lp)";
}

// ppdev's nodes are character devices of its own major number (/dev/parport0 is 99,0).
bool ppdev_node(const struct stat &st) { return S_ISCHR(st.st_mode) && major(st.st_rdev) == PP_MAJOR; }

std::string not_ppdev(const std::string &path) {
    struct stat st;
    std::string what = "not a ppdev device";
    // The general wording stays when stat fails or when the node is ppdev's after all.
    if (::stat(path.c_str(), &st) == 0 && !ppdev_node(st)) {
        what = S_ISREG(st.st_mode)   ? "a regular file"
               : S_ISDIR(st.st_mode) ? "a folder"
               : S_ISCHR(st.st_mode) ? "the character device " + std::to_string(major(st.st_rdev)) + "," +
                                           std::to_string(minor(st.st_rdev)) + " of another driver"
                                     : "not a device of ppdev";
        what += " (ppdev's are character devices " + std::to_string(PP_MAJOR) + ",N)";
    }
    return "not a printer port device: " + path + " is " + what + ", not a port such as /dev/parport0";
}

// ppdev refuses an exclusive claim with ENXIO both when no port has the device's number
// and when another driver is registered on it; the port's entry in /proc tells which.
bool port_exists(int fd) {
    struct stat st;
    if (fstat(fd, &st) || !S_ISCHR(st.st_mode)) return false;
    // The minor number is the port's number: 99,0 looks for /proc/sys/dev/parport/parport0.
    const std::string dir = "/proc/sys/dev/parport/parport" + std::to_string(minor(st.st_rdev));
    return access(dir.c_str(), F_OK) == 0;
}

// The verb phrase in what completes "cannot ... <path>" for an errno that has no advice of its
// own. fd is -1 when nothing was opened, and ENXIO then always reads as no device.
std::string refused(const std::string &path, const char *what, int e, int fd) {
    switch (e) {
        case ENOENT:
        case ENODEV:
            return no_device(path);
        case ENXIO:
            return fd >= 0 && port_exists(fd) ? busy(path) : no_device(path);
        case EACCES:
        case EPERM:
        case EROFS:
            return permission(path);
        case EBUSY:
            return busy(path);
        case ENOTTY:
        case EINVAL:
        case EISDIR:
        case ENOTDIR:
            return not_ppdev(path);
        default:
            return std::string("cannot ") + what + " " + path + ": " + strerror(e);
    }
}

// An open that failed: what the path is decides the advice before the error does, so a
// path that is no ppdev node is never told to load the parport drivers.
std::string refused_open(const std::string &path, int e) {
    struct stat st;
    // e was taken before this stat, so a stat that fails cannot change the error reported.
    if (::stat(path.c_str(), &st) == 0 && !ppdev_node(st)) return not_ppdev(path);
    return refused(path, "open", e, -1);
}

}  // namespace

// On failure error is set, the new descriptor is closed and fd_ and path_ keep their old values.
bool ppdev_port::open(const std::string &path, std::string &error) {
    // O_NONBLOCK: a path that is some other device (a serial line) must not wait in open.
    const int fd = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        error = refused_open(path, errno);
        return false;
    }
    // PPSETMODE and PPDATADIR take pointers to int; a direction of 0 makes the computer drive the
    // data lines.
    int mode = IEEE1284_MODE_COMPAT, forward = 0;
    struct step {
        const char *what;
        unsigned long request;
        void *arg;
    };
    // The order matters: PPEXCL only marks the descriptor and takes effect when PPCLAIM registers
    // the device, and PPDATADIR is refused on a port that is not claimed.
    const step steps[] = {{"register exclusively on", PPEXCL, nullptr},
                          {"claim", PPCLAIM, nullptr},
                          {"set compatibility mode on", PPSETMODE, &mode},
                          {"drive the data lines of", PPDATADIR, &forward}};
    bool claimed = false;
    for (const step &s : steps) {
        if (ioctl(fd, s.request, s.arg) < 0) {
            // Saved at once, since building the message and the calls below may overwrite errno.
            const int e = errno;
            error = refused(path, s.what, e, fd);
            // Only a failure after the claim, in the mode or direction step, has something to
            // release.
            if (claimed) ioctl(fd, PPRELEASE);
            ::close(fd);
            return false;
        }
        claimed = claimed || s.request == PPCLAIM;
    }
    fd_ = fd;
    path_ = path;
    return true;
}

// A second call does nothing, as fd_ is then -1. path_ and the counters stay, so report() still
// works afterwards.
void ppdev_port::release() {
    if (fd_ < 0) return;
    ioctl(fd_, PPRELEASE);
    ::close(fd_);
    fd_ = -1;
}

// Call it straight after the failing call, while errno still belongs to it. Later failures are
// ignored, so the first cause is the one reported.
void ppdev_port::fail(const char *what) {
    if (failed_errno_) return;
    // Zero means no failure here, so an errno of 0 is stored as EIO.
    failed_errno_ = errno ? errno : EIO;
    failed_what_ = what;
}

std::string ppdev_port::failure() const {
    if (!failed_errno_) return "";
    return std::string("a ") + failed_what_ + " failed: " + strerror(failed_errno_) +
           "; playback was stopped";
}

std::string ppdev_port::report() const {
    auto line = [](const char *name, uint64_t v) {
        return std::string(name) + "=" + std::to_string(v) + "\n";
    };
    std::string r = "real_port=" + path_ + "\n";
    r += line("status_reads", reads_);
    r += line("edges_seen", edges_);
    r += line("samples_written", writes_);
    r += line("read_gap_median_ns", gaps_.median());
    r += line("read_gap_max_ns", gaps_.max());
    // UINT64_MAX stands for no limit, so there is no half period to compare the gaps with; both
    // keys are still written, as none.
    if (gaps_.limit() == UINT64_MAX) {
        r += "half_period_ns=none\nread_gaps_over_half_period=none\n";
    } else {
        r += line("half_period_ns", gaps_.limit());
        r += line("read_gaps_over_half_period", gaps_.over_limit());
    }
    return r;
}

}  // namespace host
