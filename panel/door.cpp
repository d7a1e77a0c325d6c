/*
 * Makes and compares tokens, checks Host values, picks a cookie out of a header and confines names
 * from requests to a folder. The functions share no state. A name passes two stages in inside:
 * outside_reason judges its text alone, then the file system tells where the path really leads,
 * and within compares that with the folder. A refusal is a non-empty reason.
 */
#include "panel/door.h"

#include <limits.h>
#include <stdlib.h>
#include <sys/random.h>

#include <stdexcept>

#include "common/output/write_whole.h"

namespace panel {

std::string new_token() {
    unsigned char bytes[16];
    size_t got = 0;
    // getrandom may give fewer bytes than asked, so each turn continues after the got bytes
    // already there.
    while (got < sizeof bytes) {
        const ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
        if (n < 0) throw std::runtime_error("no random numbers from the kernel for the token");
        got += static_cast<size_t>(n);
    }
    static const char hex[] = "0123456789abcdef";
    std::string t;
    for (unsigned char b : bytes) t += hex[b >> 4], t += hex[b & 15];
    return t;
}

bool same_secret(const std::string &a, const std::string &b) {
    if (a.size() != b.size()) return false;
    unsigned char d = 0;
    // Differences gather in d with no early exit; only unequal lengths return sooner.
    for (size_t i = 0; i < a.size(); i++) d |= static_cast<unsigned char>(a[i] ^ b[i]);
    return d == 0;
}

std::vector<std::string> host_names(const std::string &address, int port) {
    std::string p = ":";
    p += std::to_string(port);
    std::string name = address;
    // The colons of an IPv6 address would run into the port's: "::1" with port 8080 gives
    // "[::1]:8080", then "localhost:8080".
    if (address.find(':') != std::string::npos) name.insert(0, 1, '['), name += ']';
    std::vector<std::string> names{name + p};
    if (address.rfind("127.", 0) == 0 || address == "::1") names.push_back("localhost" + p);
    return names;
}

static std::string lower(std::string s) {
    for (char &c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

bool host_allowed(const std::string &host, const std::vector<std::string> &names) {
    for (const std::string &n : names)
        if (lower(host) == lower(n)) return true;
    return false;
}

std::string cookie_name(int port) { return "dds_panel_" + std::to_string(port); }

std::string cookie_value(const std::string &header, const std::string &name) {
    size_t at = 0;
    while (at < header.size()) {
        while (at < header.size() && (header[at] == ' ' || header[at] == ';')) at++;
        const size_t end = std::min(header.find(';', at), header.size());
        const std::string pair = header.substr(at, end - at);
        const size_t eq = pair.find('=');
        // Split at the first '=', so a value may itself contain '='; the first pair of that name
        // wins.
        if (eq != std::string::npos && pair.substr(0, eq) == name) return pair.substr(eq + 1);
        at = end;
    }
    return "";
}

std::string outside_reason(const std::string &name) {
    if (name.empty()) return "no file name";
    if (name[0] == '/') return "an absolute path";
    for (unsigned char c : name)
        if (c < 0x20 || c == 0x7f) return "a control character in the name";
    size_t at = 0;
    // Whole parts are compared, so "a..b" passes and "a/../b" does not. After the last part, at is
    // size + 1, which ends the loop.
    while (at <= name.size()) {
        const size_t end = std::min(name.find('/', at), name.size());
        const std::string part = name.substr(at, end - at);
        if (part == "..") return "a path out of the folder (..)";
        at = end + 1;
    }
    return "";
}

static bool within(const std::string &folder, const std::string &path) {
    // The character after the prefix must be a slash, or "/srv/ab" would count as within "/srv/a";
    // "/" already ends in one.
    return path == folder || (path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 &&
                              (folder == "/" || path[folder.size()] == '/'));
}

std::string inside(const std::string &folder, const std::string &name, std::string &why) {
    why = outside_reason(name);
    if (!why.empty()) return "";
    const std::string path = folder + "/" + name;
    char real[PATH_MAX];
    if (realpath(path.c_str(), real)) {
        // The folder itself, as from the name ".", is refused too. The path returned still has its
        // links unresolved.
        if (within(folder, real) && std::string(real) != folder) return path;
        why = "a link out of the folder";
        return "";
    }
    // Not there (yet): where a write would land, links followed, must be in the folder.
    std::string target, error;
    if (!output::resolve(path, target, error)) {
        why = error;
        return "";
    }
    const size_t slash = target.rfind('/');
    const std::string dir = slash == 0 ? "/" : target.substr(0, slash);
    if (!realpath(dir.c_str(), real) || !within(folder, real)) {
        // Asked again to tell a folder that exists elsewhere from one that is missing.
        why = realpath(dir.c_str(), real) ? "a link out of the folder" : "no such folder in the folder";
        return "";
    }
    return path;
}

}  // namespace panel
