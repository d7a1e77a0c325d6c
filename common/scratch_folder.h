// A folder of a program's own for what it makes on the way (a script, a capture, a child's
// files), and the small files it reads back from there. Linux programs only.
#pragma once
#include <errno.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

// Made in TMPDIR as mktemp makes one (/tmp when TMPDIR is unset or empty): a TMPDIR that is
// no folder is an error, not a reason to write somewhere the user did not say. Removed with
// everything in it when it goes (a symbolic link in it is removed as a link, never followed).
class scratch_folder {
   public:
    scratch_folder() = default;
    ~scratch_folder() {
        std::error_code ec;
        if (!path_.empty()) std::filesystem::remove_all(path_, ec);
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
    const std::string &path() const { return path_; }  // empty until made
    const std::string &in() const { return in_; }      // where it is made, or was tried
    int error() const { return error_; }

   private:
    std::string in_, path_;
    int error_ = 0;
};

// A file's bytes, all of them; none when it cannot be read. For what a program or its child
// wrote into its own folder (a log, a status, an output), where no file is no word.
inline std::string read_whole(const std::string &path) {
    std::ifstream f(path, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}
