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
    const bool read = mode[0] == 'r' && mode[1] == 'b' && !mode[2];
    if (!create && !update && !read) return nullptr;
    for (FILE &f : files) {
        if (f.used) continue;
        const int h = create ? dos_create(name) : dos_open(name, update);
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
static int put_text(const char *text, size_t length) {
    int written = 0;
    for (const char *end = text + length; text < end;) {
        const char *line = text;
        while (text < end && *text != '\n') text++;
        if (text > line) written += dos_write(STDOUT, line, text - line);
        if (text < end) {
            written += dos_write(STDOUT, "\r\n", 2);
            text++;
        }
    }
    return written;
}

int printf(const char *format, ...) {
    __builtin_va_list args;
    __builtin_va_start(args, format);
    int written = 0;
    while (*format) {
        const char *text = format;
        while (*format && *format != '%') format++;
        written += put_text(text, format - text);
        if (!*format) break;
        const char *conversion = format++;  // at the '%'
        if (*format == 'l') format++;
        const char kind = *format;
        if (kind) format++;
        if (kind == 's') {
            const char *s = __builtin_va_arg(args, const char *);
            size_t n = 0;
            while (s[n]) n++;
            written += put_text(s, n);
        } else if (kind == 'u') {
            // unsigned and unsigned long are both 32 bits here
            unsigned long v = __builtin_va_arg(args, unsigned long);
            char digits[10];
            size_t n = 0;
            do digits[sizeof digits - ++n] = static_cast<char>('0' + v % 10);
            while (v /= 10);
            written += put_text(digits + sizeof digits - n, n);
        } else if (kind == '%') {
            written += put_text("%", 1);
        } else {
            written += put_text(conversion, format - conversion);  // none other is offered: shown as it stands
        }
    }
    __builtin_va_end(args);
    return written;
}
