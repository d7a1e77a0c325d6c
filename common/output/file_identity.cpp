/*
 * Reduces each path to a device, an inode and, for a file not yet there, a name, then compares
 * those instead of the path texts. distinct() runs identify() on the outputs and the kept files
 * and stops at the first clash; reaches_descriptor() compares with an open descriptor instead.
 * Nothing here creates or opens a file.
 */
#include "common/output/file_identity.h"

#include <errno.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/output/write_whole.h"

namespace output {

std::string folder_of(const std::string &path) {
    const size_t slash = path.find_last_of('/');
    // "a/b" gives "a", "b" gives "." and "/b" gives "/", where cutting at the slash would leave an
    // empty path.
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

file_identity identify(const std::string &path) {
    file_identity id;
    struct stat st;
    if (path.empty()) return id;
    if (stat(path.c_str(), &st) == 0) {
        id.known = id.exists = true;
        id.regular = S_ISREG(st.st_mode);
        id.dev = st.st_dev, id.ino = st.st_ino;
        return id;
    }
    // The path a create would open: the last component's symbolic links followed. It is
    // the name only when nothing is there (a file may have appeared meanwhile).
    std::string target, error;
    // The order matters: each errno test reads the error of the call just before it, first stat's,
    // then lstat's.
    if (errno != ENOENT || !resolve(path, target, error) || lstat(target.c_str(), &st) == 0 ||
        errno != ENOENT)
        return id;
    const size_t slash = target.find_last_of('/');
    id.name = slash == std::string::npos ? target : target.substr(slash + 1);
    // A path such as "new/" leaves an empty name, which no create could use, so it stays unknown.
    if (id.name.empty() || id.name == "." || id.name == "..") return id;
    if (stat(folder_of(target).c_str(), &st) || !S_ISDIR(st.st_mode)) return id;
    id.known = id.regular = true;
    // These are the folder's, so "a/x" and "./a/x" match; exists stays false, which keeps the new
    // file from matching the folder itself.
    id.dev = st.st_dev, id.ino = st.st_ino;
    return id;
}

bool reaches_descriptor(const std::vector<std::string> &paths, int fd) {
    struct stat at, named;
    if (fstat(fd, &at) || !(S_ISFIFO(at.st_mode) || S_ISREG(at.st_mode))) return false;
    for (const std::string &p : paths)
        if (!p.empty() && stat(p.c_str(), &named) == 0 && named.st_dev == at.st_dev &&
            named.st_ino == at.st_ino)
            return true;
    return false;
}

bool distinct(const std::vector<named_output> &outputs, const std::vector<std::string> &keep,
              std::string &error) {
    std::vector<file_identity> ids;
    for (const named_output &o : outputs) ids.push_back(identify(o.path));
    for (size_t i = 0; i < outputs.size(); i++) {
        // Unknown paths also stop here, as their regular is still false.
        if (!ids[i].regular) continue;
        for (const std::string &k : keep)
            if (identify(k).same_as(ids[i])) {
                error = outputs[i].setting + " would overwrite " + k +
                        ", a file the program is given; nothing was written";
                return false;
            }
        // Looking only at earlier outputs compares each pair once.
        for (size_t j = 0; j < i; j++)
            if (ids[j].same_as(ids[i])) {
                error = outputs[i].setting + " and " + outputs[j].setting +
                        " are one file and would overwrite each other; nothing was written";
                return false;
            }
    }
    return true;
}

}  // namespace output
