// A folder of a program's own for what it makes on the way (a script, a capture, a child's
// files), and the small files it reads back from there. Linux programs only.
#pragma once
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "common/watcher.h"

// Made in TMPDIR as mktemp makes one (/tmp when TMPDIR is unset or empty): a TMPDIR that is
// no folder is an error, not a reason to write somewhere the user did not say. Removed with
// everything in it when it goes (a symbolic link in it is removed as a link, never followed).
class scratch_folder {
   public:
    scratch_folder() = default;
    ~scratch_folder() {
        std::error_code ec;
        if (!path_.empty()) std::filesystem::remove_all(path_, ec);
        if (life_ >= 0) {
            close(life_);
            waitpid(keeper_, nullptr, 0);
        }
    }
    scratch_folder(const scratch_folder &) = delete;
    scratch_folder &operator=(const scratch_folder &) = delete;

    // Makes in()/PREFIX-XXXXXX; false, with error() the reason (an errno), when it cannot.
    bool make(const std::string &prefix) {
        const char *tmpdir = getenv("TMPDIR");
        in_ = tmpdir && *tmpdir ? tmpdir : "/tmp";
        std::string pattern = in_ + "/" + prefix + "-XXXXXX";
        if (!mkdtemp(pattern.data())) return error_ = errno, false;
        path_ = pattern;
        return true;
    }
    // As make(), and removed however the program ends, a kill -9 or a signal it does not
    // take included: a process of its own waits on a pipe only the program holds, and
    // removes the folder when the pipe closes. For a folder that may grow large (a capture,
    // a recording) while the program runs long.
    bool make_kept_clean(const std::string &prefix) {
        if (!make(prefix)) return false;
        int life[2];
        if (pipe2(life, O_CLOEXEC)) return true;  // the destructor alone, as make()
        keeper_ = fork();
        if (keeper_ == 0) {
            // It must outlive the program: the terminal's and a group's signals are not for it.
            for (int sig = 1; sig < NSIG; sig++)
                if (sig != SIGKILL && sig != SIGSTOP && sig != SIGCHLD) signal(sig, SIG_IGN);
            // Nothing of the program's held open (a pipe's reader waits for its end).
            let_go_of_program({life[0]});
            char c;
            while (read(life[0], &c, 1) < 0 && errno == EINTR) {
            }
            std::error_code ec;
            std::filesystem::remove_all(path_, ec);
            _exit(0);
        }
        close(life[0]);
        if (keeper_ < 0)
            close(life[1]);
        else
            life_ = life[1];
        return true;
    }
    const std::string &path() const { return path_; }  // empty until made
    const std::string &in() const { return in_; }      // where it is made, or was tried
    int error() const { return error_; }

   private:
    std::string in_, path_;
    int error_ = 0;
    int life_ = -1;  // the pipe to the process that removes the folder, should the program end
    pid_t keeper_ = -1;
};

// A file's bytes, all of them; none when it cannot be read. For what a program or its child
// wrote into its own folder (a log, a status, an output), where no file is no word.
inline std::string read_whole(const std::string &path) {
    std::ifstream f(path, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}
