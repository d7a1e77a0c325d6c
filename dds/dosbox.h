// A DOS program under DOSBox, headless: the current folder is drive C: (where the program
// finds and writes its files), the program runs from a copy on drive E:, and DOSBox's own
// home is a scratch folder, so nothing is written to the user's ~/.dosbox. Its output is
// redirected to a file and its status written by a GOTO chain (the DOSBox shell has no
// %ERRORLEVEL%, and redirects even under a false IF).
#pragma once
#include <optional>
#include <string>
#include <vector>

#include "dds/run.h"

namespace dds {

struct dosbox_request {
    std::string program;  // the .COM file on the host
    std::vector<std::string> args;
    double timeout_s = 10;
};

// What is wrong with the request as a DOS command line (a name that is not 8.3, an
// argument DOS would split or its shell would read), or empty when it can be run.
std::string dosbox_problem(const dosbox_request &r);

struct dosbox_result {
    bool ran = false;
    std::string error;          // why DOSBox could not run it, when not ran
    bool timed_out = false;     // stopped at the time limit
    std::optional<int> status;  // the program's exit status, when it ended
    std::string output;         // what it printed, byte for byte (DOS line ends)
    std::string log;            // DOSBox's own messages, for a failure
    int signal = 0;             // INT, QUIT, TERM or HUP that dds received: DOSBox was ended
};

// DOSBox on PATH, or empty.
std::string find_dosbox();

// DOSBox (the program at dosbox) run through runs. An INT, QUIT, TERM or HUP that dds
// receives meanwhile ends DOSBox (with SIGTERM, on which it quits cleanly); the scratch
// folder is removed in every case, by the runner's watchdog should dds itself be killed.
dosbox_result run_dosbox(const dosbox_request &r, const std::string &dosbox, runner &runs);

}  // namespace dds
