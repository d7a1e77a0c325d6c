// What the panel works in: the user's folder (the only place a request may name) and a
// scratch folder of its own, removed when it ends, for what the page makes without saving
// it: the generators' tables, the runs (a recording and its figures) and the uploads.
#pragma once
#include <stdint.h>

#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "common/facts.h"
#include "common/scratch_folder.h"
#include "panel/process.h"

namespace panel {

// A client that sends nothing (inside a request, or between requests), or takes nothing of an
// answer, for this long is let go.
constexpr int CLIENT_TIMEOUT_S = 5;

struct options {
    std::string folder;                    // absolute, without links
    std::string address = "127.0.0.1";     // listened on
    int port = 0;                          // listened on
    std::string audio;                     // --audio DEVICE: live on the sound card
    std::string port_device;               // --port DEVICE: a real printer port
    uint32_t clock_hz = DEFAULT_CLOCK_HZ;  // --clock: the real port's clock, and the page's first
    std::string page_dir;                  // the page's own files
    std::string bin;                       // the project's Linux programs
    std::string version;                   // dds's, for the page
    int timeout_s = CLIENT_TIMEOUT_S;
};

// The path of a program of the project's, or empty when it is not there.
std::string program_path(const options &o, const std::string &name);

// Runs and uploads kept at once; the oldest goes when a new one comes.
constexpr size_t KEPT_RUNS = 16, KEPT_UPLOADS = 16;

class workspace {
   public:
    explicit workspace(const options &o);  // makes the scratch folder, or throws
    ~workspace() { remove_scratch(); }
    void remove_scratch();
    workspace(const workspace &) = delete;
    workspace &operator=(const workspace &) = delete;

    const options opt;

    // A new empty folder for a run ("runs") or an upload ("uploads"), and its id.
    std::string new_slot(const std::string &kind, std::string &id);
    // The folder of the slot id of kind, or empty when there is none (any more).
    std::string slot(const std::string &kind, const std::string &id);

    // The table a generator makes (the eleven, and SINE as TABMAKE makes it), made once in
    // the scratch folder by the programs themselves; its path, or empty and why not.
    std::string generator_table(const std::string &name, std::string &error);

    // The table-making library works in one work area: one at a time.
    std::mutex maker;
    // Starts the programs (the players, the generators).
    spawner spawn;

   private:
    scratch_folder folder_;  // removed however the panel ends, a kill -9 included
    std::string scratch_;
    std::mutex mutex_;
    unsigned next_ = 1;
    std::deque<std::pair<std::string, std::string>> slots_;  // kind, id: oldest first
    bool tables_made_ = false;
    std::string tables_error_;
};

// The eleven generators and SINE, as the page lists them.
extern const std::vector<std::string> GENERATOR_TABLES;

}  // namespace panel
