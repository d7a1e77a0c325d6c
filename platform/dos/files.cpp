// A table written whole or not at all on DOS: written to a new file that DOS names
// (5Ah) in the table's folder, then the old table deleted and the new one renamed to
// its name (DOS renames never over a file). Only between the delete and the rename,
// two calls apart, is neither under the table's name; a failure there keeps the new
// table under its made-up name and says so. The codes go out from the work area
// above the program's segment through a buffer of ours, a block at a time.
#include "platform/files.h"

#include <stdio.h>
#include <string.h>

#include "common/printable.h"
#include "platform/dos/dos.h"
#include "platform/work.h"

namespace {

void say(char *reason, size_t size, const char *text) { snprintf(reason, size, "%s", text); }

bool same_text(const char *a, const char *b) {
    while (*a && *a == *b) a++, b++;
    return *a == *b;
}

bool write_all(uint16_t h) {
    uint8_t block[512];
    for (uint32_t at = 0; at < TABLE_SIZE; at += sizeof block) {
        for (uint16_t k = 0; k < sizeof block; k++) block[k] = work_code(static_cast<uint16_t>(at + k));
        if (dos_write(h, block, sizeof block) != sizeof block) return false;
    }
    return true;
}

}  // namespace

bool write_codes(const char *path, char *reason, size_t reason_size) {
    const int old = dos_attributes(path);
    if (old >= 0 && (old & (ATTR_DIRECTORY | ATTR_VOLUME)))
        return say(reason, reason_size, "a folder"), false;
    // The attribute, or a file this user may not write (DOSBox shows no attribute for it).
    if (old >= 0) {
        const int h = (old & (ATTR_READ_ONLY | ATTR_SYSTEM)) ? -1 : dos_open(path, READ_WRITE);
        if (h < 0) return say(reason, reason_size, "read-only"), false;
        dos_close(static_cast<uint16_t>(h));
    }
    // The folder part: up to the last '\', '/' or ':'; DOS appends the new name there.
    char staged[128 + 13];
    size_t folder = 0;
    for (size_t k = 0; path[k]; k++) {
        if (k >= 127) return say(reason, reason_size, "the name is too long"), false;
        if (path[k] == '\\' || path[k] == '/' || path[k] == ':') folder = k + 1;
    }
    memcpy(staged, path, folder);
    memset(staged + folder, 0, 13);
    const int h = dos_create_unique(staged);
    if (h < 0) return say(reason, reason_size, "no new file can be made in its folder"), false;
    bool whole = write_all(static_cast<uint16_t>(h));
    whole = dos_close(static_cast<uint16_t>(h)) == 0 && whole;
    if (!whole) {
        dos_delete(staged);
        return say(reason, reason_size, "the disk is full, or failed"), false;
    }
    if (old >= 0 && dos_delete(path)) {
        dos_delete(staged);
        return say(reason, reason_size, "the old file cannot be deleted"), false;
    }
    if (dos_rename(staged, path)) {
        if (old < 0) {
            dos_delete(staged);
            return say(reason, reason_size, "no file of that name can be made"), false;
        }
        snprintf(reason, reason_size, "the old file is deleted, and the new table is in %s", staged);
        return false;
    }
    return true;
}

bool same_file(const char *a, const char *b) {
    char ta[128], tb[128];
    return !dos_truename(a, ta) && !dos_truename(b, tb) && same_text(ta, tb);
}

void console_text(char *out, size_t size, const char *text) { printable::copy(out, size, text); }
