// What the programs use of <stdio.h>, over DOS handles. Output goes to DOS at
// once (no buffer), so a message is on the screen the moment it is printed and a
// write that falls short shows in the count fwrite returns.
#pragma once
#include <stdarg.h>
#include <stddef.h>

#define FOPEN_MAX 4

struct FILE;

extern "C" {
// Both are standard output, the one COMMAND.COM redirects: DOS programs give
// their messages there.
extern FILE *const stdout;
extern FILE *const stderr;

// "wb": create, or cut an existing file to length 0. "r+b": an existing file,
// read and write (fails on a read-only file). "rb": an existing file, read only.
// Any other mode fails.
FILE *fopen(const char *name, const char *mode);
size_t fread(void *buf, size_t size, size_t count, FILE *f);
size_t fwrite(const void *buf, size_t size, size_t count, FILE *f);
// Non-zero once DOS has refused a read or a write on the stream.
int ferror(FILE *f);
// 0, or -1 when DOS refuses the close.
int fclose(FILE *f);
// The conversions %d %i %u %c %s %% and %ld %li %lu, without flags, widths or
// precisions; any other is shown as written. printf and fprintf write "\n" as CR LF.
int printf(const char *text, ...) __attribute__((format(printf, 1, 2)));
int fprintf(FILE *f, const char *format, ...) __attribute__((format(printf, 2, 3)));
int snprintf(char *out, size_t size, const char *format, ...) __attribute__((format(printf, 3, 4)));
int vsnprintf(char *out, size_t size, const char *format, va_list args);
}
