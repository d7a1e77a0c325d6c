/*
 * Keeps the panel's scratch folder: numbered slots for runs and uploads, and the generators'
 * tables, made on first demand. new_slot creates a slot and drops the oldest of its kind beyond
 * the limit; slot finds one again by kind and id. generator_table fills the tables folder once and
 * afterwards only looks files up. One mutex guards both the slot list and the state of the tables.
 */
#include "panel/workspace.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <stdexcept>

#include "common/generators.h"
#include "common/output/write_whole.h"
#include "dds/run.h"
#include "maker/make.h"
#include "panel/tables.h"

namespace panel {

// The generators' tables, as the build lists them, and TABMAKE's SINE.
const std::vector<std::string> GENERATOR_TABLES = [] {
    std::vector<std::string> names(std::begin(GENERATORS), std::end(GENERATORS));
    names.push_back("SINE");
    return names;
}();

std::string program_path(const options &o, const std::string &name) {
    const std::string path = o.bin + "/" + name;
    return access(path.c_str(), X_OK) == 0 ? path : "";
}

workspace::workspace(const options &o) : opt(o) {
    if (!folder_.make_kept_clean("dds-panel"))
        throw std::runtime_error(folder_.in() +
                                 ": cannot make the panel's scratch folder: " + strerror(folder_.error()));
    scratch_ = folder_.path();
}

void workspace::remove_scratch() {
    // The error_code form reports file system errors without throwing, which matters because the
    // destructor calls this. A repeated call finds nothing left to remove.
    std::error_code ignored;
    if (!scratch_.empty()) std::filesystem::remove_all(scratch_, ignored);
}

std::string workspace::new_slot(const std::string &kind, std::string &id) {
    std::lock_guard<std::mutex> lock(mutex_);
    id = std::to_string(next_++);
    const std::string dir = scratch_ + "/" + kind;
    // From the second slot of a kind on the folder is already there and this fails, as expected. A
    // real failure shows in the mkdir below.
    mkdir(dir.c_str(), 0700);
    const std::string path = dir + "/" + id;
    if (mkdir(path.c_str(), 0700)) throw std::runtime_error(path + ": " + strerror(errno));
    slots_.emplace_back(kind, id);
    size_t same = 0;
    for (const auto &s : slots_) same += s.first == kind;
    const size_t keep = kind == "runs" ? KEPT_RUNS : KEPT_UPLOADS;
    // same includes the new slot, so the seventeenth run drops one. The list is oldest first, so
    // the walk reaches the new slot last.
    for (auto it = slots_.begin(); same > keep && it != slots_.end();) {
        if (it->first != kind) {
            ++it;
            continue;
        }
        std::error_code ignored;
        std::filesystem::remove_all(scratch_ + "/" + kind + "/" + it->second, ignored);
        it = slots_.erase(it);
        same--;
    }
    return path;
}

std::string workspace::slot(const std::string &kind, const std::string &id) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Only ids that new_slot recorded become a path; a dropped id, or text such as ../x, matches
    // nothing.
    for (const auto &s : slots_)
        if (s.first == kind && s.second == id) return scratch_ + "/" + kind + "/" + id;
    return "";
}

std::string workspace::generator_table(const std::string &name, std::string &error) {
    bool known = false;
    for (const std::string &g : GENERATOR_TABLES) known |= g == name;
    if (!known) {
        error = name + ": no such generator";
        return "";
    }
    // Held while the generators run, so other table and slot calls wait. maker is taken below
    // under this lock; make_table takes maker only after its workspace calls have returned, which
    // keeps the order one way.
    std::lock_guard<std::mutex> lock(mutex_);
    const std::string dir = scratch_ + "/tables";
    if (!tables_made_) {
        // Set before the work, so a failure is not tried again: later calls report the kept error.
        tables_made_ = true;
        mkdir(dir.c_str(), 0700);
        // As dds tables makes them: each generator run where its table is to go.
        for (const std::string &g : GENERATOR_TABLES) {
            if (g == "SINE") continue;
            const std::string program = program_path(opt, g);
            if (program.empty()) {
                tables_error_ = g + ": not found beside dds in " + opt.bin;
                break;
            }
            std::string why;
            dds::invocation inv;
            inv.program = program;
            inv.dir = dir;
            inv.log = dir + "/" + g + ".log";
            const pid_t pid = spawn.start(inv, why);
            const int status = pid < 0 ? -1 : wait_for(pid, 30);
            if (status != 0) {
                tables_error_ =
                    pid < 0 ? why : dir + "/" + g + ": " + g + " ended with status " + std::to_string(status);
                break;
            }
        }
        // SINE, as TABMAKE SINE "sin(x)" makes it.
        std::lock_guard<std::mutex> making(maker);
        // Before :: this name is the namespace; the maker locked above is the mutex member.
        maker::request r;
        r.formula = "sin(x)";
        maker::outcome out;
        std::vector<uint8_t> codes(32768);
        if (maker::make(r, out)) {
            made_codes(codes.data());
            std::string why;
            if (!output::write_whole(dir + "/SINE", codes.data(), codes.size(), why) && tables_error_.empty())
                tables_error_ = dir + "/SINE: " + why;
        }
    }
    // The file decides, not tables_error_: a table made before another generator failed is still
    // served.
    const std::string path = dir + "/" + name;
    struct stat st;
    if (stat(path.c_str(), &st) == 0) return path;
    error = tables_error_.empty() ? name + ": not made" : tables_error_;
    return "";
}

}  // namespace panel
