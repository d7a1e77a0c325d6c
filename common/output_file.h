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
//   - a directory, a block device or a socket is refused.
// Nothing here prints: a failure comes back as the reason, without the path (through a
// symbolic link, naming the file it points to).
#pragma once
#include <stddef.h>

#include <string>

namespace output {

// The path a write of path ends up at: symbolic links followed, at most 40 of them.
// False, with the reason, when a link cannot be read or the links loop.
bool resolve(const std::string &path, std::string &resolved, std::string &error);

// Writes size bytes at data to path as above. False, with the reason, when the target
// was left as it was (or, for a FIFO or a device, when the write fell short).
bool write_whole(const std::string &path, const void *data, size_t size, std::string &error);

inline bool write_whole(const std::string &path, const std::string &bytes, std::string &error) {
    return write_whole(path, bytes.data(), bytes.size(), error);
}

}  // namespace output
