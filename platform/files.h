// What the table-making programs need of files beyond stdio, each target its own way:
// the table written whole or not at all, whether two names are one file, and a message's
// text made safe for the console it goes to.
#pragma once
#include <stddef.h>

// Writes the work area's 32768 codes (platform/work.h) to path so that it holds them
// all or is left as it was: written under a new name beside it, then put in its
// place. A read-only file or a folder is refused. False, with the reason (without
// the path), when path was not changed, or (DOS) when the old file is gone and the
// new one kept its new name, which the reason then gives.
bool write_codes(const char *path, char *reason, size_t reason_size);

// Whether a and b name one file that is there (by any path, or link, to it).
bool same_file(const char *a, const char *b);

// text, escaped as this platform's console needs it (common/printable.h on DOS, whose
// console shows every byte from 0x80 as a glyph; common/shown.h on Linux, where a byte of
// no UTF-8 may be a C1 control to the terminal), into out (size bytes, terminated).
void console_text(char *out, size_t size, const char *text);
