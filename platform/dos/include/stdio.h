// What the programs use of <stdio.h>, over DOS handles. Output goes to DOS at
// once (no buffer), so a message is on the screen the moment it is printed and a
// write that falls short shows in the count fwrite returns.
#pragma once
#include <stddef.h>

#define FOPEN_MAX 4

struct FILE;

extern "C" {
// "wb": create, or cut an existing file to length 0. "r+b": an existing file,
// read and write (fails on a read-only file). "rb": an existing file, read only.
// Any other mode fails.
FILE *fopen(const char *name, const char *mode);
size_t fread(void *buf, size_t size, size_t count, FILE *f);
size_t fwrite(const void *buf, size_t size, size_t count, FILE *f);
// 0, or -1 when DOS refuses the close.
int fclose(FILE *f);
// Text, and of the conversions only %s, %u, %lu and %%. "\n" goes out as CR LF.
int printf(const char *text, ...) __attribute__((format(printf, 1, 2)));
}
