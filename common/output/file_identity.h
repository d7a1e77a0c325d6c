// Which file a path names, so that two paths to one file are seen as one: a file that
// is there by its device and inode (a hard link, a symbolic link or another path to it
// is the same file), a file not yet there by the folder it would be created in and its
// name (a dangling symbolic link by where it points).
#pragma once
#include <sys/types.h>

#include <string>
#include <vector>

namespace output {

struct file_identity {
    bool known = false;    // false: the path names no file that is there or could be created
    bool exists = false;   // dev/ino are the file's, else the folder's it would be created in
    bool regular = false;  // a regular file, or one that would be created as one
    dev_t dev = 0;
    ino_t ino = 0;
    std::string name;  // the new file's name in that folder; empty when it exists

    // Only files that are known are ever the same.
    bool same_as(const file_identity &o) const {
        return known && o.known && exists == o.exists && dev == o.dev && ino == o.ino && name == o.name;
    }
};

file_identity identify(const std::string &path);

// An output a run writes: the setting that names it, as a message names it ("NAME=value"),
// and its path.
struct named_output {
    std::string setting, path;
};

// Outputs that are emptied when the program plays: none may be a file of keep (the files
// the program is given), nor another output. A device or a FIFO holds nothing to lose, so
// it may be shared. false with the message, naming the setting.
bool distinct(const std::vector<named_output> &outputs, const std::vector<std::string> &keep,
              std::string &error);

// One of the paths reaches what the descriptor fd is (a pipe, a FIFO or a regular file:
// DDS_RECORD=/dev/stdout), so the two would mix their bytes there. A device is shared
// harmlessly, and is never counted.
bool reaches_descriptor(const std::vector<std::string> &paths, int fd);

// The folder a path's file is (or would be created) in: "." for a bare name.
std::string folder_of(const std::string &path);

}  // namespace output
