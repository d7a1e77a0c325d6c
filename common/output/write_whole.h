// Writing an output file whole or not at all, on Linux, treating the target as a user
// expects of cp:
//   - a symbolic link is followed: the file it points to is written (a dangling link
//     creates that file);
//   - a regular file is replaced by a file written beside it and renamed over it, so a
//     failure or a crash leaves the old one whole; its mode is kept;
//   - a target without any write permission (mode 444, say) is refused, even for root;
//   - a FIFO or a character device (/dev/null, a terminal) is written into, never
//     replaced; a FIFO with no reader is refused rather than waited for, and one whose
//     reader goes away mid-write fails the write (EPIPE) without SIGPIPE ending the program;
//   - a path through a link of /proc (/dev/stdout, /proc/self/fd/N) is what it reaches:
//     a pipe is written into as a FIFO is, a regular file replaced under its own name;
//   - a directory, a block device or a socket is refused.
// A signal that would end the program while the replacement is written beside the
// target ends it only once that file is gone again: the old file whole, nothing beside it.
// A write past the file-size limit is a failed write, not the end of the program.
// Nothing here prints: a failure comes back as the reason, without the path (through a
// symbolic link, naming the file it points to).
#pragma once
#include <signal.h>
#include <stddef.h>

#include <string>

namespace output {

// The path a write of path ends up at: symbolic links followed, at most 40 of them.
// False, with the reason, when a link cannot be read or the links loop.
bool resolve(const std::string &path, std::string &resolved, std::string &error);

// The path reaches a terminal (a tty, a pseudo-terminal): the bytes of a table, a picture
// or a recording written there would be taken for the terminal's commands, so a program
// refuses it as the place for one.
bool is_terminal(const std::string &path);

// Writes size bytes at data to path as above. False, with the reason, when the target
// was left as it was (or, for a FIFO or a device, when the write fell short).
bool write_whole(const std::string &path, const void *data, size_t size, std::string &error);

inline bool write_whole(const std::string &path, const std::string &bytes, std::string &error) {
    return write_whole(path, bytes.data(), bytes.size(), error);
}

// While one lives, the signals that would end the program (all but SIGKILL, SIGSTOP and
// the faults SIGSEGV, SIGBUS, SIGFPE and SIGILL) are held back, so that it can remove what it made before it
// ends; they come through when it goes. A program keeps one while it has a file or a folder of its own
// standing, and asks ending() before it lets the result go out.
class signals_held {
   public:
    signals_held();
    ~signals_held();
    signals_held(const signals_held &) = delete;
    signals_held &operator=(const signals_held &) = delete;

    // A signal has come that will end the program as soon as it is let through.
    bool ending() const;
    // A write past the file-size limit raised SIGXFSZ, which would end the program: the
    // failed write (EFBIG) says so instead, and the signal is taken.
    void forget_own_xfsz() const;
    // The mask from before, for a child that should start with it.
    const sigset_t &before() const { return before_; }

   private:
    sigset_t held_, before_, pending_before_;
};

}  // namespace output
