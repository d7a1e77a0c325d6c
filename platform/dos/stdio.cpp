// Streams over DOS handles, with no buffer of their own: every call is one or a
// few DOS calls, so nothing is left to write out at close or exit.
#include <stdio.h>

#include "platform/dos/dos.h"

struct FILE {
    bool used;
    uint16_t handle;
};

static FILE files[FOPEN_MAX];

FILE *fopen(const char *name, const char *mode) {
    const bool create = mode[0] == 'w' && mode[1] == 'b' && !mode[2];
    const bool update = mode[0] == 'r' && mode[1] == '+' && mode[2] == 'b' && !mode[3];
    if (!create && !update) return nullptr;
    for (FILE &f : files) {
        if (f.used) continue;
        const int h = create ? dos_create(name) : dos_open(name);
        if (h < 0) return nullptr;
        f = {true, static_cast<uint16_t>(h)};
        return &f;
    }
    return nullptr;
}

// DOS moves at most 65535 bytes a call; a short or failed call ends the transfer.
template <typename Move, typename Buf>
static size_t transfer(Move move, Buf *buf, size_t size, size_t count, FILE *f) {
    const size_t total = size * count;
    size_t done = 0;
    while (size && done < total) {
        const size_t ask = total - done < 0xFFF0 ? total - done : 0xFFF0;
        const int got = move(f->handle, buf + done, static_cast<uint16_t>(ask));
        if (got <= 0) break;
        done += got;
        if (static_cast<size_t>(got) < ask) break;
    }
    return size ? done / size : 0;
}

size_t fread(void *buf, size_t size, size_t count, FILE *f) {
    return transfer(dos_read, static_cast<uint8_t *>(buf), size, count, f);
}

size_t fwrite(const void *buf, size_t size, size_t count, FILE *f) {
    return transfer(dos_write, static_cast<const uint8_t *>(buf), size, count, f);
}

int fclose(FILE *f) {
    f->used = false;
    return dos_close(f->handle);
}

// Standard output is a text stream: each "\n" goes out as CR LF.
int printf(const char *text, ...) {
    int written = 0;
    while (*text) {
        const char *line = text;
        while (*text && *text != '\n') text++;
        if (text > line) written += dos_write(STDOUT, line, text - line);
        if (*text == '\n') {
            written += dos_write(STDOUT, "\r\n", 2);
            text++;
        }
    }
    return written;
}
