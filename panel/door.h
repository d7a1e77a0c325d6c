// Who may come in, and where a request may reach: the panel's server writes files and
// starts programs, so it lets in only the page it handed out and keeps to its folder.
//   - the Host header must name the address it listens on (a name rebound to 127.0.0.1
//     by a page elsewhere does not);
//   - every request carries the token (in the query on the first load, then in a cookie or
//     a header); a request that changes anything is a POST with it in a header, which no
//     plain form or foreign page can send;
//   - a name from a request is a path inside the folder: relative, no "..", no control
//     characters, and no link that leads out of it.
#pragma once
#include <stddef.h>

#include <string>
#include <vector>

namespace panel {

constexpr const char *TOKEN_HEADER = "X-DDS-Token";

// 32 hexadecimal digits from the kernel's random source.
std::string new_token();

// Whether two texts are equal, in a time that does not depend on where they differ.
bool same_secret(const std::string &a, const std::string &b);

// The Host values that name the listening address: "ADDR:PORT", and "localhost:PORT" too
// when ADDR is a loopback address. An IPv6 address is written in brackets.
std::vector<std::string> host_names(const std::string &address, int port);
// Whether host (the header's value) is one of names; names are taken in either case.
bool host_allowed(const std::string &host, const std::vector<std::string> &names);

// The cookie that carries the token, one per port (cookies do not tell ports apart).
std::string cookie_name(int port);
// The value of cookie name in a Cookie header, or empty.
std::string cookie_value(const std::string &header, const std::string &name);

// Whether a name from a request may stand for a file inside the folder: empty when it
// may, else why not ("an absolute path", "a path out of the folder (..)" ...).
std::string outside_reason(const std::string &name);

// folder/name when it is inside folder after every link is followed; for a file that is
// not there yet, its folder must be inside. folder is an absolute path without links.
// Empty and why not otherwise.
std::string inside(const std::string &folder, const std::string &name, std::string &why);

}  // namespace panel
