// What the table-making programs need of Linux: the work area, the table written
// whole (common/output/write_whole.h, as cp would write it), and one file by two names
// (common/output/file_identity.h).
#include <stdio.h>

#include <string>

#include "common/output/file_identity.h"
#include "common/output/write_whole.h"
#include "common/shown.h"
#include "platform/files.h"
#include "platform/work.h"

double work_area[TABLE_SIZE];
uint8_t work_codes[TABLE_SIZE];

bool write_codes(const char *path, char *reason, size_t reason_size) {
    std::string error;
    if (output::is_terminal(path)) {
        snprintf(reason, reason_size,
                 "a terminal, which would take the table's bytes for its commands; "
                 "write it to a file or a pipe");
        return false;
    }
    if (output::write_whole(path, work_codes, sizeof work_codes, error)) return true;
    snprintf(reason, reason_size, "%s", error.c_str());
    return false;
}

bool same_file(const char *a, const char *b) { return output::identify(a).same_as(output::identify(b)); }

void console_text(char *out, size_t size, const char *text) {
    if (size) snprintf(out, size, "%s", printable::shown(text).c_str());
}
