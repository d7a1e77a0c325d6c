// dds panel: a local web server and its page, over the same core as the other commands.
// Unlike them it starts its players itself (panel/process.h): they play while it serves,
// and stop when a page asks, not when a run returns.
#include <arpa/inet.h>
#include <errno.h>
#include <limits.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/digits.h"
#include "common/version.h"
#include "dds/commands/commands.h"
#include "dds/values.h"
#include "panel/server.h"

namespace dds {

namespace {

// --listen's address as a browser writes it in Host (the Host check compares text): one
// address, not every one (0.0.0.0 or ::, however written) nor a group's.
std::string one_address(const std::string &given) {
    const std::string said = "--listen " + given + ": ";
    const char *const EVERY =
        "name one address of this machine: the Host of every request is checked against it";
    in_addr v4;
    in6_addr v6;
    // inet_pton takes only four decimal numbers here, so short forms such as 127.1 or 0 do not
    // match and fall to the IPv6 attempt, which refuses them. What does match is already in its
    // usual form and is returned as given.
    if (inet_pton(AF_INET, given.c_str(), &v4) == 1) {
        const uint32_t a = ntohl(v4.s_addr);
        if (a == INADDR_ANY) throw usage_error{said + EVERY};
        if (IN_MULTICAST(a) || a == INADDR_BROADCAST)
            throw usage_error{said + "a broadcast or group address, not one of this machine"};
        return given;
    }
    // Neither family matched. Host names end here too: localhost is refused, since nothing is
    // looked up.
    if (inet_pton(AF_INET6, given.c_str(), &v6) != 1)
        throw usage_error{said + "an IP address of this machine (127.0.0.1)"};
    // Tested on the parsed bytes rather than the text, so ::, 0::0 and the form with eight zeros
    // are all caught.
    if (IN6_IS_ADDR_UNSPECIFIED(&v6)) throw usage_error{said + EVERY};
    if (IN6_IS_ADDR_MULTICAST(&v6)) throw usage_error{said + "a group address, not one of this machine"};
    if (IN6_IS_ADDR_V4MAPPED(&v6))
        throw usage_error{said + "an IPv4 address written as IPv6: give it as IPv4 (" +
                          std::to_string(v6.s6_addr[12]) + "." + std::to_string(v6.s6_addr[13]) + "." +
                          std::to_string(v6.s6_addr[14]) + "." + std::to_string(v6.s6_addr[15]) + ")"};
    char shown[INET6_ADDRSTRLEN];
    // One address has many spellings in IPv6, so the text is made anew from the bytes:
    // 0:0:0:0:0:0:0:1 becomes ::1. The buffer has room for the longest form and its final zero. No
    // brackets are added.
    inet_ntop(AF_INET6, &v6, shown, sizeof shown);
    return shown;
}

// run turns the options' text into a panel::options, checking each part, and calls panel::serve
// only when all of it holds. Bad words are usage errors; a folder or page that is not there is a
// failure with status 1.
class panel_cmd : public command {
   public:
    explicit panel_cmd(CLI::App &dds)
        : command(dds.add_subcommand("panel",
                                     "Serve a page on this machine to make, play, see, hear and measure")) {
        app_->add_option(
                "--http", http_,
                "the port to listen on (default " + std::to_string(panel::DEFAULT_PORT) + "; 0: a free one)")
            ->type_name("PORT");
        app_->add_option("--folder", folder_,
                         "the only folder the page reads and writes (default: the current one)")
            ->type_name("DIR");
        app_->add_flag("--open", open_, "open the address in the desktop's browser (xdg-open)");
        app_->add_option("--audio", audio_,
                         "let the page play live on an ALSA device (default, pulse, plughw:0)")
            ->type_name("DEVICE");
        app_->add_option("--port", port_,
                         "let the page play on a real printer port through ppdev (/dev/parport0)")
            ->type_name("DEVICE");
        app_->add_option("--clock", clock_,
                         "the rate of the clock wired to the port's BUSY, and the page's first clock "
                         "(default 32768)")
            ->type_name("HZ");
        app_->add_option("--listen", listen_,
                         "listen on this address of the machine instead of 127.0.0.1 (with a warning: "
                         "others may reach it)")
            ->type_name("ADDR");
        // Not for users: the tests hold slow clients longer than a busy machine takes to answer
        // many others.
        app_->add_option("--timeout", timeout_, "seconds a silent client is held")
            ->type_name("SECONDS")
            ->group("");
        app_->footer(
            "Prints the address to open, with its token, as its first line on standard output, then serves\n"
            "the page and its JSON API (docs/panel.md) until Ctrl-C, SIGTERM or SIGHUP, which stop it and\n"
            "every player it started. Every request needs the token (a cookie after the first load) and\n"
            "this address as its Host; changes are POSTs with the token in a header; no request reaches a\n"
            "file outside DIR.");
    }

    int run(context &ctx) const override {
        panel::options o;
        unsigned port = 0;
        // The range is checked on an unsigned value, so the cast to int below cannot change it. 0
        // is let through, as it asks for a free port.
        if (!digits::parse(http_.c_str(), 0u, 65535u, port))
            throw usage_error{"--http " + http_ + ": a port is a whole number from 0 to 65535"};
        o.port = static_cast<int>(port);
        unsigned timeout = 0;
        // Unlike the port, 0 is refused here: a client is held for at least one second and at most
        // an hour.
        if (!digits::parse(timeout_.c_str(), 1u, 3600u, timeout))
            throw usage_error{"--timeout " + timeout_ + ": whole seconds from 1 to 3600"};
        o.timeout_s = static_cast<int>(timeout);
        std::string error;
        // Without --clock or --listen the fields keep the values panel::options starts with, so an
        // empty string must not reach either parser, which would have to judge it as a wrong word.
        if (!clock_.empty() && !parse_clock(clock_, o.clock_hz, error)) throw usage_error{"--clock " + error};
        if (!listen_.empty()) o.address = one_address(listen_);
        struct stat st;
        // stat follows links, so a link to a folder is accepted. Asking first lets a plain file be
        // told apart from a missing one; realpath would resolve both without complaint about the
        // kind.
        if (stat(folder_.c_str(), &st)) return fail(ctx, folder_ + ": " + strerror(errno));
        if (!S_ISDIR(st.st_mode)) return fail(ctx, folder_ + ": not a folder");
        char real[PATH_MAX];
        // Gives an absolute path with links and ".." resolved, so the default "." no longer
        // depends on the current folder once the server has it. realpath needs a buffer of
        // PATH_MAX bytes.
        if (!realpath(folder_.c_str(), real)) return fail(ctx, folder_ + ": " + strerror(errno));
        o.folder = real;
        o.audio = audio_;
        o.port_device = port_;
        o.bin = ctx.bin;
        o.page_dir = panel::page_folder(ctx.bin);
        // Looked for before serving, so an incomplete installation ends with a message instead of
        // an address that opens on nothing.
        if (access((o.page_dir + "/index.html").c_str(), R_OK))
            return fail(ctx,
                        o.page_dir + "/index.html: the page's files are not there (" + strerror(errno) + ")");
        o.version = std::string("dds ") + DDS_VERSION;
        return panel::serve(o, open_, ctx.out, ctx.err);
    }

   private:
    // The port and time-out start as the panel's own constants turned into text, so a default goes
    // through the same parsing as a typed word, and the help's port agrees with the one used.
    std::string http_ = std::to_string(panel::DEFAULT_PORT), folder_ = ".", audio_, port_, clock_, listen_,
                timeout_ = std::to_string(panel::CLIENT_TIMEOUT_S);
    bool open_ = false;
};

}  // namespace

std::unique_ptr<command> panel_command(CLI::App &dds) { return std::make_unique<panel_cmd>(dds); }

}  // namespace dds
