// Streams over DOS handles, with no buffer of their own: every call is one or a
// few DOS calls, so nothing is left to write out at close or exit.
#include <stdio.h>

#include "platform/dos/dos.h"

struct FILE {
    bool used;
    bool failed;  // a read or write that DOS refused
    uint16_t handle;
};

static FILE files[FOPEN_MAX];
// DOS cannot redirect handle 2, and its programs give their messages where it can:
// on standard output.
static FILE console = {true, false, STDOUT};
FILE *const stdout = &console;
FILE *const stderr = &console;

FILE *fopen(const char *name, const char *mode) {
    const bool create = mode[0] == 'w' && mode[1] == 'b' && !mode[2];
    const bool update = mode[0] == 'r' && mode[1] == '+' && mode[2] == 'b' && !mode[3];
    const bool read = mode[0] == 'r' && mode[1] == 'b' && !mode[2];
    if (!create && !update && !read) return nullptr;
    for (FILE &f : files) {
        if (f.used) continue;
        const int h = create ? dos_create(name) : dos_open(name, update ? READ_WRITE : READ_ONLY);
        if (h < 0) return nullptr;
        f = {true, false, static_cast<uint16_t>(h)};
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
        if (got < 0) f->failed = true;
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

int ferror(FILE *f) { return f->failed; }

int fclose(FILE *f) {
    f->used = false;
    return dos_close(f->handle);
}

// Standard output is a text stream: each "\n" goes out as CR LF.
static void put_text(uint16_t handle, const char *text, size_t length) {
    for (const char *end = text + length; text < end;) {
        const char *line = text;
        while (text < end && *text != '\n') text++;
        if (text > line) dos_write(handle, line, text - line);
        if (text < end) {
            dos_write(handle, "\r\n", 2);
            text++;
        }
    }
}

namespace {
// Where formatted characters go: a buffer (snprintf: as many as fit, all counted), or a
// handle (printf, fprintf), a chunk at a time, as text.
struct sink {
    char *out = nullptr;
    size_t size = 0, length = 0;
    int handle = -1;  // -1: the buffer
    char chunk[64];
    size_t held = 0;

    void put(char c) {
        if (handle < 0) {
            if (length + 1 < size) out[length] = c;
        } else {
            chunk[held++] = c;
            if (held == sizeof chunk) flush();
        }
        length++;
    }
    void flush() {
        if (handle >= 0 && held) put_text(static_cast<uint16_t>(handle), chunk, held);
        held = 0;
    }
};

void put_number(sink &s, unsigned long v, bool negative) {
    char digits[12];
    int n = 0;
    do {
        digits[n++] = static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v);
    if (negative) s.put('-');
    while (n) s.put(digits[--n]);
}

// int and long are both 32 bits here, unsigned and unsigned long too.
void format(sink &s, const char *format, va_list args) {
    for (const char *p = format; *p; p++) {
        if (*p != '%') {
            s.put(*p);
            continue;
        }
        const bool is_long = p[1] == 'l';
        if (is_long) p++;
        switch (*++p) {
            case 'd':
            case 'i': {
                const long v = is_long ? va_arg(args, long) : va_arg(args, int);
                // The magnitude of LONG_MIN is taken as unsigned, where it fits.
                put_number(s, v < 0 ? 0ul - static_cast<unsigned long>(v) : static_cast<unsigned long>(v), v < 0);
                break;
            }
            case 'u':
                put_number(s, is_long ? va_arg(args, unsigned long) : va_arg(args, unsigned), false);
                break;
            case 'c':
                s.put(static_cast<char>(va_arg(args, int)));
                break;
            case 's':
                for (const char *t = va_arg(args, const char *); *t; t++) s.put(*t);
                break;
            case '%':
                s.put('%');
                break;
            default:  // what this formatter does not know is shown as written
                s.put('%');
                if (is_long) s.put('l');
                if (!*p) {
                    p--;  // the format ended with the '%'
                    break;
                }
                s.put(*p);
        }
    }
    s.flush();
}

int to_handle(uint16_t handle, const char *text, va_list args) {
    sink s;
    s.handle = handle;
    format(s, text, args);
    return static_cast<int>(s.length);
}
}  // namespace

int vsnprintf(char *out, size_t size, const char *text, va_list args) {
    sink s;
    s.out = out;
    s.size = size;
    format(s, text, args);
    if (size) out[s.length < size ? s.length : size - 1] = 0;
    return static_cast<int>(s.length);
}

int snprintf(char *out, size_t size, const char *text, ...) {
    va_list args;
    va_start(args, text);
    const int n = vsnprintf(out, size, text, args);
    va_end(args);
    return n;
}

int printf(const char *text, ...) {
    va_list args;
    va_start(args, text);
    const int n = to_handle(STDOUT, text, args);
    va_end(args);
    return n;
}

int fprintf(FILE *f, const char *text, ...) {
    va_list args;
    va_start(args, text);
    const int n = to_handle(f->handle, text, args);
    va_end(args);
    return n;
}
