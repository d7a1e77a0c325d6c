// A printer port for machines that have none: preloaded (LD_PRELOAD) into a host
// program, it answers open, ioctl and close for one path as the kernel's ppdev driver
// would, over the project's own printer-port model (a clock on status bit 7, a DAC
// recorder on the data register). Everything else goes to the kernel untouched.
//
// Its settings (not DDS_ names, which the player would refuse):
//   FAKE_PPDEV_PATH      the device path it answers for
//   FAKE_PPDEV_CLOCK_HZ  the clock on bit 7 (32768)
//   FAKE_PPDEV_NS        virtual ns per register access; unset or 0: real time
//   FAKE_PPDEV_RECORD    WAV file of the DAC, as DDS_RECORD makes it
//   FAKE_PPDEV_LOG       the calls in order, one line each; a run of the same call is one
//                        line with its count ("rstatus 31")
//   FAKE_PPDEV_ERROR     enoent or eacces (open), ebusy or enxio (claim), enotty (not
//                        ppdev: every ppdev request), eio-after:N (status reads after N),
//                        wdata-eio-after:N (data writes after N)
//   FAKE_PPDEV_SHIFT     answers TIOCLINUX subcode 6 on any descriptor with this shift
//                        state (decimal), as a virtual console would
//   FAKE_PPDEV_ACK_EVERY the ACK line (status bit 6, pin 10) changes every this many
//                        clock edges, high at first; unset: it stays high
// Each register access also makes one cheap real system call (FIONREAD on a pipe), so
// timing through the fake includes a kernel entry as the real driver's does.
#include <asm/ioctls.h>
#include <errno.h>
#include <fcntl.h>
#include <linux/ppdev.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <string>

#include "common/host_time.h"
#include "machine/dac_recorder.h"
#include "machine/printer_port.h"

namespace {

struct fake {
    std::string path;
    std::string error;
    uint64_t eio_after = UINT64_MAX, wdata_eio_after = UINT64_MAX;
    uint64_t ns_per_access = 0;
    const char *shift = nullptr;
    int fd = -1, pipe_write = -1;
    bool claimed = false;
    uint64_t now = 0, start = 0, status_reads = 0, data_writes = 0;
    uint32_t rate = 32768;
    machine::printer_port lpt;
    machine::dac_recorder recorder;
    bool recording = false;
    FILE *log = nullptr;
    std::string last_call;
    uint64_t repeats = 0;

    fake() {
        const char *p = getenv("FAKE_PPDEV_PATH");
        path = p ? p : "";
        const char *e = getenv("FAKE_PPDEV_ERROR");
        error = e ? e : "";
        if (!error.compare(0, 10, "eio-after:")) eio_after = strtoull(error.c_str() + 10, nullptr, 10);
        if (!error.compare(0, 16, "wdata-eio-after:"))
            wdata_eio_after = strtoull(error.c_str() + 16, nullptr, 10);
        const char *ns = getenv("FAKE_PPDEV_NS");
        ns_per_access = ns ? strtoull(ns, nullptr, 10) : 0;
        shift = getenv("FAKE_PPDEV_SHIFT");
        const char *hz = getenv("FAKE_PPDEV_CLOCK_HZ");
        rate = hz ? static_cast<uint32_t>(strtoul(hz, nullptr, 10)) : 32768;
        const char *ack = getenv("FAKE_PPDEV_ACK_EVERY");
        lpt = machine::printer_port(0x378, machine::sample_clock(rate, false, 1000000000),
                                    machine::edge_pattern(true, {}, ack ? strtoull(ack, nullptr, 10) : 0));
    }
    // Only a process that opens the device writes the log and the recording: a launcher
    // the library is preloaded into too (timeout) must not truncate them.
    void open_files() {
        if (!log)
            if (const char *l = getenv("FAKE_PPDEV_LOG")) log = fopen(l, "w");
        if (const char *rec = getenv("FAKE_PPDEV_RECORD"); rec && !recording) {
            recording = recorder.open(rec, rate ? rate : 1);
            if (recording) lpt.record_to(&recorder);
        }
    }
    ~fake() { finish(); }

    void call(const std::string &name) {
        if (!log) return;
        if (name == last_call) {
            repeats++;
            return;
        }
        flush_call();
        last_call = name;
        repeats = 1;
    }
    void flush_call() {
        if (!log || last_call.empty()) return;
        if (repeats > 1)
            fprintf(log, "%s %llu\n", last_call.c_str(), static_cast<unsigned long long>(repeats));
        else
            fprintf(log, "%s\n", last_call.c_str());
        last_call.clear();
    }
    void finish() {
        flush_call();
        if (log) fflush(log);
        if (recording) recorder.finish(lpt.edges_seen());
        recording = false;
    }

    // Time of a register access: virtual, or real since the device was opened.
    uint64_t access() {
        int pending;
        syscall(SYS_ioctl, fd, FIONREAD, &pending);
        return ns_per_access ? (now += ns_per_access) : (now = host_time::monotonic_ns() - start);
    }
};

fake &the_fake() {
    static fake f;
    return f;
}

int failure(int e) {
    errno = e;
    return -1;
}

int open_device(fake &f) {
    f.open_files();
    f.call("open");
    if (f.error == "enoent") return failure(ENOENT);
    if (f.error == "eacces") return failure(EACCES);
    int p[2];
    if (syscall(SYS_pipe2, p, O_CLOEXEC)) return -1;
    f.fd = p[0];
    f.pipe_write = p[1];
    f.start = host_time::monotonic_ns();
    return f.fd;
}

int device_ioctl(fake &f, unsigned long request, void *arg) {
    if (f.error == "enotty") {
        f.call("not ppdev");
        return failure(ENOTTY);
    }
    switch (request) {
        case PPEXCL:
            f.call("excl");
            return 0;
        case PPCLAIM:
            f.call("claim");
            if (f.error == "ebusy") return failure(EBUSY);
            if (f.error == "enxio") return failure(ENXIO);
            f.claimed = true;
            return 0;
        case PPRELEASE:
            f.call("release");
            f.claimed = false;
            return 0;
        case PPSETMODE:
            f.call("setmode " + std::to_string(*static_cast<int *>(arg)));
            return 0;
        case PPDATADIR:
            f.call("datadir " + std::to_string(*static_cast<int *>(arg)));
            return 0;
        case PPRSTATUS:
            f.call(f.claimed ? "rstatus" : "rstatus unclaimed");
            if (!f.claimed) return failure(EINVAL);  // as ppdev: claim the port first
            if (f.status_reads++ >= f.eio_after) return failure(EIO);
            *static_cast<unsigned char *>(arg) = f.lpt.read_status(f.access());
            return 0;
        case PPWDATA:
            f.call(f.claimed ? "wdata" : "wdata unclaimed");
            if (!f.claimed) return failure(EINVAL);
            if (f.data_writes++ >= f.wdata_eio_after) return failure(EIO);
            f.lpt.write_data(*static_cast<unsigned char *>(arg), f.access());
            return 0;
        default:
            f.call("ioctl " + std::to_string(request));
            return failure(ENOTTY);
    }
}

int open_any(const char *path, int flags, mode_t mode) {
    fake &f = the_fake();
    if (!f.path.empty() && path && f.path == path) return open_device(f);
    return static_cast<int>(syscall(SYS_openat, AT_FDCWD, path, flags, mode));
}

mode_t mode_of(int flags, va_list a) { return (flags & (O_CREAT | O_TMPFILE)) ? va_arg(a, mode_t) : 0; }

}  // namespace

extern "C" {

int open(const char *path, int flags, ...) {
    va_list a;
    va_start(a, flags);
    const mode_t mode = mode_of(flags, a);
    va_end(a);
    return open_any(path, flags, mode);
}

int open64(const char *path, int flags, ...) {
    va_list a;
    va_start(a, flags);
    const mode_t mode = mode_of(flags, a);
    va_end(a);
    return open_any(path, flags, mode);
}

int __open_2(const char *path, int flags) { return open_any(path, flags, 0); }
int __open64_2(const char *path, int flags) { return open_any(path, flags, 0); }

int ioctl(int fd, unsigned long request, ...) {
    va_list a;
    va_start(a, request);
    void *arg = va_arg(a, void *);
    va_end(a);
    fake &f = the_fake();
    if (f.fd >= 0 && fd == f.fd) return device_ioctl(f, request, arg);
    if (request == TIOCLINUX && f.shift && arg && *static_cast<char *>(arg) == 6) {
        *static_cast<char *>(arg) = static_cast<char>(atoi(f.shift));
        return 0;
    }
    return static_cast<int>(syscall(SYS_ioctl, fd, request, arg));
}

int close(int fd) {
    fake &f = the_fake();
    if (f.fd >= 0 && fd == f.fd) {
        f.call("close");
        f.finish();
        syscall(SYS_close, f.pipe_write);
        f.fd = f.pipe_write = -1;
    }
    return static_cast<int>(syscall(SYS_close, fd));
}

}  // extern "C"
