#include "dds/command.h"

#include <errno.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <stdexcept>

#include "dds/values.h"

namespace dds {

int fail(context &ctx, const std::string &why) {
    fprintf(ctx.err, "dds: %s\n", why.c_str());
    return FAILURE;
}

void note(context &ctx, const std::string &text) { fprintf(ctx.err, "dds: %s\n", text.c_str()); }

std::string seconds_text(double s) { return format_hz(s) + " s"; }

std::string need_program(const context &ctx, const std::string &name) {
    const std::string path = ctx.bin + "/" + name;
    if (access(path.c_str(), X_OK)) throw std::runtime_error(name + ": not found beside dds in " + ctx.bin);
    return path;
}

std::string find_dos_program(const context &ctx, const std::string &name) {
    struct stat st;
    if (name.find('/') != std::string::npos || stat(name.c_str(), &st) == 0) return name;
    std::string upper = name;
    for (char &c : upper) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    for (const std::string &candidate : {ctx.dos + "/" + name, ctx.dos + "/" + upper})
        if (stat(candidate.c_str(), &st) == 0) return candidate;
    return name;
}

void check_table(const std::string &table, bool write) {
    if (access(table.c_str(), write ? R_OK | W_OK : R_OK) == 0) return;
    const int e = errno;
    if (write && (e == EACCES || e == EROFS))
        throw std::runtime_error(table + ": " + strerror(e) +
                                 " (the player opens its table for reading and writing)");
    throw std::runtime_error(table + ": " + strerror(e));
}

int run_passing_status(context &ctx, const invocation &inv) {
    const run_outcome r = ctx.runs.run(inv, {}, 0);
    return r.started ? r.status : fail(ctx, r.error);
}

}  // namespace dds
