// The programs' fopen (the link sends their calls here, --wrap=fopen): a file opened for
// reading must answer. A FIFO opened for reading and writing is its own writer, so a
// read of it never returns, and a socket or a folder holds nothing: all fail as a file
// that cannot be opened (DOS refuses to open a folder too). Devices that answer at once
// (/dev/null) still open. The open does not wait either: a FIFO opened for reading
// alone would wait for a writer.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

extern "C" FILE *__real_fopen(const char *path, const char *mode);
extern "C" FILE *__wrap_fopen(const char *path, const char *mode) {
    if (mode[0] != 'r') return __real_fopen(path, mode);
    const int fd = open(path, (strchr(mode, '+') ? O_RDWR : O_RDONLY) | O_NONBLOCK);
    if (fd < 0) return nullptr;
    struct stat st;
    if (fstat(fd, &st) || S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode) || S_ISDIR(st.st_mode) ||
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK)) {
        close(fd);
        errno = ENXIO;
        return nullptr;
    }
    FILE *f = fdopen(fd, mode);
    if (!f) close(fd);
    return f;
}
