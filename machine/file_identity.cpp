#include "machine/file_identity.h"

#include <errno.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

namespace machine {

std::string folder_of(const std::string &path) {
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

namespace {

// The path a create would open: the last component's symbolic links followed, as far as
// the kernel follows them (40 links).
bool follow_links(std::string &path) {
    for (int links = 0; links <= 40; links++) {
        struct stat st;
        if (lstat(path.c_str(), &st)) return errno == ENOENT;  // not there: this is the name
        if (!S_ISLNK(st.st_mode)) return false;                // there after all (it appeared meanwhile)
        char target[PATH_MAX];
        const ssize_t n = readlink(path.c_str(), target, sizeof target - 1);
        if (n <= 0) return false;
        const std::string to(target, static_cast<size_t>(n));
        path = to[0] == '/' ? to : folder_of(path) + "/" + to;
    }
    return false;
}

}  // namespace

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
    std::string target = path;
    if (errno != ENOENT || !follow_links(target)) return id;
    const size_t slash = target.find_last_of('/');
    id.name = slash == std::string::npos ? target : target.substr(slash + 1);
    if (id.name.empty() || id.name == "." || id.name == "..") return id;
    if (stat(folder_of(target).c_str(), &st) || !S_ISDIR(st.st_mode)) return id;
    id.known = id.regular = true;
    id.dev = st.st_dev, id.ino = st.st_ino;
    return id;
}

}  // namespace machine
