// dds panel: its door (who may come in, where a request may reach, what it may send), its
// API against the commands it stands for (dds plan, TABMAKE, dds measure give the same
// numbers and messages), and its players and signals, with a real panel in a folder of the
// test's own. The page itself is tested in a browser (tests/panel/browser_test.py).
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "panel/api.h"
#include "panel/door.h"
#include "panel/server.h"
#include "tests/panel_client.h"
#include "tests/process.h"

using doc = nlohmann::json;  // an answer, read
namespace fs = std::filesystem;

namespace {

bool contains(const std::string &s, const std::string &part) { return s.find(part) != std::string::npos; }

// What a folder holds, names and sizes, to show that nothing was written.
std::set<std::string> listing(const std::string &dir) {
    // A file of 5 bytes is entered as its path and ":5", a folder as its path alone. A file
    // rewritten at the same size therefore does not show.
    std::set<std::string> names;
    for (const auto &e : fs::recursive_directory_iterator(dir)) {
        std::string entry = e.path().string();
        if (e.is_regular_file()) entry.append(1, ':').append(std::to_string(e.file_size()));
        names.insert(entry);
    }
    return names;
}

// Without a newline find gives npos, and substr then returns the whole text.
std::string first_line(const std::string &text) { return text.substr(0, text.find('\n')); }

// A body that is no JSON becomes an empty object, so a test that looks up "error" with a default
// fails on its expectation, with the body in the message, rather than on an exception from the
// parser.
doc body_of(const http_reply &r) {
    try {
        return doc::parse(r.body);
    } catch (const doc::exception &) {
        return doc::object();
    }
}

// ---- the door's rules, in process

TEST(PanelDoor, NamesThatStayInTheFolder) {
    // Two dots count only as a whole part of the path: "..hidden" and "a..b" are plain names,
    // while "sub/.." is refused although it leads no further than the folder itself.
    const struct {
        const char *name;
        const char *why;  // empty: inside
    } cases[] = {
        {"TABLE", ""},
        {"sub/TABLE", ""},
        {"..hidden", ""},
        {"a..b", ""},
        {"", "no file name"},
        {"/etc/passwd", "an absolute path"},
        {"..", "a path out of the folder (..)"},
        {"../x", "a path out of the folder (..)"},
        {"sub/../../x", "a path out of the folder (..)"},
        {"sub/..", "a path out of the folder (..)"},
        {"a\x01b", "a control character in the name"},
        {"a\nb", "a control character in the name"},
    };
    for (const auto &c : cases) EXPECT_EQ(panel::outside_reason(c.name), c.why) << c.name;
}

TEST(PanelDoor, LinksOutOfTheFolderAreRefused) {
    // Two separate folders: whatever is reached in outside has left the panel's folder.
    temp_dir outside, folder;
    write_file(outside / "secret", "x");
    write_file(folder / "here", "y");
    mkdir((folder / "sub").c_str(), 0700);
    ASSERT_EQ(symlink((outside / "secret").c_str(), (folder / "out").c_str()), 0);
    ASSERT_EQ(symlink(outside.path.c_str(), (folder / "outdir").c_str()), 0);
    // The target does not exist. A check that looked only at existing files would take this for a
    // free name, yet a write through the link would create the file in outside.
    ASSERT_EQ(symlink((outside / "new").c_str(), (folder / "dangling").c_str()), 0);
    ASSERT_EQ(symlink((folder / "here").c_str(), (folder / "in").c_str()), 0);
    // The folder's own links are resolved first, so a temporary directory that is itself reached
    // through a link does not decide any of the cases.
    const std::string real = fs::canonical(folder.path);
    // A name need not exist to be inside: "new" and "sub/new" pass because their parent folders
    // are there, as a save needs. "nosuch/new" has no parent folder and is refused, and
    // "outdir/new" has one, but on the far side of a link.
    const struct {
        const char *name;
        bool inside;
    } cases[] = {
        {"here", true},        {"in", true},        {"sub/new", true},
        {"new", true},         {"out", false},      {"outdir/secret", false},
        {"outdir/new", false}, {"dangling", false}, {"nosuch/new", false},
    };
    for (const auto &c : cases) {
        std::string why;
        // An empty result is the refusal; why is used only to explain a failed case.
        EXPECT_EQ(!panel::inside(real, c.name, why).empty(), c.inside) << c.name << ": " << why;
    }
}

// An upload is kept under its name's last part, with only safe characters: never a path, a
// dot file or a control character (a NUL too).
TEST(PanelDoor, AnUploadKeepsASafeLastPartOfItsName) {
    // given is a std::string because one case holds a NUL: built with its length, 3, it keeps all
    // of "a", NUL, "b", where a C string would end after the "a". A backslash parts folders as a
    // slash does, only a leading dot is replaced (".." becomes "_."), and an empty last part
    // becomes "upload".
    const struct {
        std::string given, kept;
    } cases[] = {
        {"dac out.wav", "dac_out.wav"},
        {"../../etc/x", "x"},
        {"C:\\dir\\x.wav", "x.wav"},
        {"..", "_."},
        {".hidden", "_hidden"},
        {std::string("a\0b", 3), "a_b"},
        {"a\nb", "a_b"},
        {"", "upload"},
        {"dir/", "upload"},
    };
    for (const auto &c : cases) EXPECT_EQ(panel::upload_name(c.given), c.kept) << c.given;
}

TEST(PanelDoor, HostsAndCookies) {
    // The names a browser may use for this address, each with its port: the port belongs to the
    // comparison, and letter case does not.
    const std::vector<std::string> loopback = panel::host_names("127.0.0.1", 8000);
    EXPECT_TRUE(panel::host_allowed("127.0.0.1:8000", loopback));
    EXPECT_TRUE(panel::host_allowed("LOCALHOST:8000", loopback));
    // A missing port, another port, a foreign name, a foreign name that begins with the loopback
    // address, and nothing at all. The fourth would pass if only the start of the Host were
    // compared.
    for (const char *h :
         {"127.0.0.1", "127.0.0.1:8001", "evil.example:8000", "127.0.0.1.evil.example:8000", "", "localhost"})
        EXPECT_FALSE(panel::host_allowed(h, loopback)) << h;
    // An IPv6 address stands in brackets in a Host, since its own colons could not be told from
    // the one before the port.
    const std::vector<std::string> v6 = panel::host_names("::1", 80);
    EXPECT_TRUE(panel::host_allowed("[::1]:80", v6));
    EXPECT_FALSE(panel::host_allowed("localhost:80",
                                     panel::host_names("192.168.1.2", 80)));  // a name is loopback's only
    EXPECT_EQ(panel::cookie_value("a=1; dds_panel_80=abc; b=2", "dds_panel_80"), "abc");
    // The cookie's name has to match from its first character; here the name sought is only the
    // tail of a longer one.
    EXPECT_EQ(panel::cookie_value("xdds_panel_80=abc", "dds_panel_80"), "");
    EXPECT_EQ(panel::cookie_value("", "dds_panel_80"), "");
    EXPECT_TRUE(panel::same_secret("abc", "abc"));
    EXPECT_FALSE(panel::same_secret("abc", "abd"));
    // An empty secret has no characters that differ, so the lengths must count as well.
    EXPECT_FALSE(panel::same_secret("", "abc"));
    // 32 hexadecimal digits of 4 bits each write 128 bits, and two calls in a row must not give
    // the same token.
    const std::string t = panel::new_token();
    EXPECT_EQ(t.size(), 32u);
    EXPECT_EQ(t.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_NE(t, panel::new_token());
}

// ---- a panel in a folder of its own

class Panel : public ::testing::Test {
   protected:
    // Members are built in this order and destroyed in the reverse one: the folder is there before
    // the panel starts in it, and the panel has been stopped before dir is destroyed.
    temp_dir dir;
    panel_server server{host_program("dds"), dir.path};

    // Adds neither Host nor token, so that a case can leave them out, double them or falsify them.
    // Each header passed in must bring its own line end, and an empty body goes out without a
    // Content-Length.
    std::string request(const std::string &method, const std::string &path, const std::string &headers,
                        const std::string &body = "") {
        return method + " " + path + " HTTP/1.1\r\n" + headers +
               (body.empty() ? "" : "Content-Length: " + std::to_string(body.size()) + "\r\n") +
               "Connection: close\r\n\r\n" + body;
    }
    std::string host() { return "Host: " + server.host() + "\r\n"; }
    std::string token() { return "X-DDS-Token: " + server.token + "\r\n"; }
};

TEST_F(Panel, ItsFirstLineIsTheAddressWithItsToken) {
    // The address is put together again from the port and token read out of it, so anything more
    // on the line, such as a second parameter, fails here.
    EXPECT_EQ(server.url, "http://" + server.host() + "/?token=" + server.token);
    EXPECT_EQ(server.token.size(), 32u);
    EXPECT_TRUE(contains(server.errors(), "Ctrl-C stops it")) << server.errors();
}

TEST_F(Panel, TheDoorRefusesWhatIsNotThePage) {
    // KEEP really is in the folder, so the GET and the DELETE that name it are refused for what
    // they ask and not because nothing is there. The listing at the end would show its loss.
    write_file(dir / "KEEP", std::string(32768, 'k'));
    // A save that is complete and valid in itself. Where a case spoils only the headers or the
    // coding around it, a file NEW in the folder would show that the request was acted on.
    const std::string sine = R"J({"table": {"kind": "generator", "name": "SINE"}, "name": "NEW"})J";
    // One byte more than the limit allows, to test the limit at its edge.
    const std::string big(panel::BODY_LIMIT + 1, ' ');
    // Most cases are a proper request with one thing changed, so the status can be put down to
    // that thing. The token in the query or in a cookie is enough for the GETs tested further
    // down, but a POST is refused unless the token comes in its own header.
    const struct {
        const char *what;
        std::string raw;
        int status;
    } cases[] = {
        {"no token", request("GET", "/api/info", host()), 403},
        {"a wrong token", request("GET", "/api/info", host() + "X-DDS-Token: 0123\r\n"), 403},
        {"a foreign Host",
         request("GET", "/api/info", "Host: evil.example:" + std::to_string(server.port) + "\r\n" + token()),
         403},
        {"no Host", request("GET", "/api/info", token()), 403},
        {"two Hosts, this panel's first",
         request("GET", "/api/info", host() + "Host: evil.example\r\n" + token()), 403},
        {"a Host of another port", request("GET", "/api/info", "Host: 127.0.0.1:1\r\n" + token()), 403},
        {"a change with the token in the query only",
         request("POST", "/api/save?token=" + server.token, host() + "Content-Type: application/json\r\n",
                 sine),
         403},
        {"a change with the token in a cookie only",
         request("POST", "/api/save",
                 host() + "Cookie: " + panel::cookie_name(server.port) + "=" + server.token + "\r\n", sine),
         403},
        {"../ in the path", request("GET", "/../../etc/passwd", host() + token()), 403},
        {"encoded ../ in the path", request("GET", "/api/runs/1/%2e%2e/%2e%2e/x", host() + token()), 403},
        {"a save to ../",
         request("POST", "/api/save", host() + token(),
                 R"J({"table": {"kind": "generator", "name": "SINE"}, "name": "../NEW"})J"),
         403},
        {"a save to an absolute path",
         request("POST", "/api/save", host() + token(),
                 R"J({"table": {"kind": "generator", "name": "SINE"}, "name": "/tmp/NEW"})J"),
         403},
        {"a table read from ../",
         request("POST", "/api/table", host() + token(),
                 R"J({"table": {"kind": "file", "name": "../KEEP"}})J"),
         403},
        {"a table read from an absolute path",
         request("POST", "/api/table", host() + token(),
                 R"J({"table": {"kind": "file", "name": "/etc/passwd"}})J"),
         403},
        {"a points file from an absolute path",
         request("POST", "/api/table", host() + token(),
                 R"J({"table": {"kind": "points", "file": "/etc/passwd"}})J"),
         403},
        {"a file measured from ../",
         request("POST", "/api/measure", host() + token(), R"J({"file": "../x.wav"})J"), 403},
        {"a body over the limit", request("POST", "/api/save", host() + token(), big), 413},
        {"a chunked body over the limit",
         "POST /api/table HTTP/1.1\r\n" + host() + token() + "Transfer-Encoding: chunked\r\n\r\n" +
             [&] {
                 std::string chunks;
                 // A chunk of hexadecimal 10000 is 65536 bytes, and no total is announced, so the
                 // panel can notice the excess only while it reads. The loop runs once more when
                 // sent equals the limit: a limit of 131072 would give three chunks, 196608 bytes,
                 // so the sum is over it for any limit.
                 for (size_t sent = 0; sent <= panel::BODY_LIMIT; sent += 65536)
                     chunks += "10000\r\n" + std::string(65536, ' ') + "\r\n";
                 // The empty chunk that ends a chunked body: the request is well formed, and its
                 // size is all there is to refuse.
                 return chunks + "0\r\n\r\n";
             }(),
         413},
        {"an upload over its limit",
         request("POST", "/api/upload?name=x.wav", host() + token(),
                 std::string(panel::UPLOAD_LIMIT + 1, 'x')),
         413},
        // A whole request, then the body breaks off: what arrived is not acted on.
        {"a chunked body that breaks off",
         "POST /api/save HTTP/1.1\r\n" + host() + token() + "Transfer-Encoding: chunked\r\n\r\n" +
             [&] {
                 char size[16];
                 // Chunk sizes are written in hexadecimal: sine is 63 bytes long, so its chunk
                 // begins with "3f". That first chunk holds the whole JSON, and the line after it
                 // stands where the next size belongs.
                 snprintf(size, sizeof size, "%zx\r\n", sine.size());
                 return size + sine + "\r\nnot a chunk size\r\n\r\n";
             }(),
         400},
        {"a body in an encoding it is not in",
         "POST /api/save HTTP/1.1\r\n" + host() + token() +
             "Content-Encoding: gzip\r\nContent-Length: " + std::to_string(sine.size()) + "\r\n\r\n" + sine,
         400},
        {"a PUT", request("PUT", "/api/save", host() + token(), sine), 405},
        {"a DELETE", request("DELETE", "/KEEP", host() + token()), 405},
        {"a change by GET", request("GET", "/api/save?name=NEW", host() + token()), 405},
        {"no such page", request("GET", "/KEEP", host() + token()), 404},
    };
    // Taken after KEEP is written and before the first request, so that any later difference comes
    // from the panel.
    const std::set<std::string> before = listing(dir.path);
    for (const auto &c : cases) {
        // Each case has a connection of its own. For the large bodies the panel may answer before
        // it has taken everything, which raw_request allows for by reading while it sends.
        const http_reply r = raw_request(server.port, c.raw);
        EXPECT_EQ(r.status, c.status) << c.what << ": " << r.body;
        // A refusal must also say why, as JSON with an "error", whichever part of the panel gives
        // it.
        EXPECT_TRUE(body_of(r).contains("error")) << c.what << ": " << r.body;
    }
    // Compared once, after all the cases: a difference shows that one of them wrote something, not
    // which.
    EXPECT_EQ(listing(dir.path), before);
}

TEST_F(Panel, EveryAnswerIsGuarded) {
    // The browser adds this header when a page of another site makes the request.
    const std::string origin = "Origin: http://evil.example\r\n";
    // Answers of different kinds on purpose: the page, an API result, a refusal without token, an
    // unknown path and a bad value. Their status is not checked here, only that the headers do not
    // depend on it.
    for (const std::string &raw :
         {request("GET", "/?token=" + server.token, host() + origin),
          request("GET", "/api/info", host() + token() + origin),
          request("GET", "/api/info", host() + origin), request("GET", "/nope", host() + token() + origin),
          request("POST", "/api/plan", host() + token() + origin, R"J({"frequency": "abc"})J")}) {
        const http_reply r = raw_request(server.port, raw);
        // Without an answer the reply has no headers at all, and the checks below for headers that
        // must be absent would pass for nothing.
        ASSERT_NE(r.status, 0) << raw;
        const std::string csp = r.header("content-security-policy");
        EXPECT_TRUE(contains(csp, "default-src 'none'") && contains(csp, "script-src 'self'")) << csp;
        // Catches 'unsafe-inline' and 'unsafe-eval' alike, in whichever directive they stand.
        EXPECT_FALSE(contains(csp, "unsafe")) << csp;
        EXPECT_EQ(r.header("x-content-type-options"), "nosniff");
        // As long as these are missing, a browser does not let a page of another origin read the
        // answer.
        for (const char *cors : {"access-control-allow-origin", "access-control-allow-credentials"})
            EXPECT_FALSE(r.has(cors)) << raw;
    }
}

TEST_F(Panel, TheTokenBecomesACookieAndThePageHasNoInlineScript) {
    // This is how the browser arrives from the printed address: the token is in the query, with
    // neither header nor cookie.
    const http_reply page = raw_request(server.port, request("GET", "/?token=" + server.token, host()));
    ASSERT_EQ(page.status, 200);
    const std::string cookie = page.header("set-cookie");
    // rfind at position 0 asks whether the text starts so. The cookie's name is made from the port
    // because browsers share cookies between the ports of one host, where two panels would
    // otherwise replace each other's token.
    EXPECT_EQ(cookie.rfind(panel::cookie_name(server.port) + "=" + server.token + ";", 0), 0u) << cookie;
    // HttpOnly keeps the token from scripts, and SameSite=Strict keeps the browser from sending it
    // along with requests that other sites start.
    EXPECT_TRUE(contains(cookie, "HttpOnly") && contains(cookie, "SameSite=Strict")) << cookie;
    // Every script is a file of the page's own.
    for (size_t at = 0; (at = page.body.find("<script", at)) != std::string::npos; at++)
        EXPECT_TRUE(contains(page.body.substr(at, page.body.find('>', at) - at), "src=\"/"))
            << page.body.substr(at, 80);
    // From here on the cookie stands alone, as when the page loads its own files.
    const std::string with_cookie =
        "Cookie: " + panel::cookie_name(server.port) + "=" + server.token + "\r\n";
    EXPECT_EQ(raw_request(server.port, request("GET", "/api/info", host() + with_cookie)).status, 200);
    EXPECT_EQ(
        raw_request(server.port, request("GET", "/panel.js", host() + with_cookie)).header("content-type"),
        "text/javascript; charset=utf-8");
    // The icon the browser asks for by itself, without the token.
    EXPECT_EQ(raw_request(server.port, request("GET", "/favicon.ico", host())).status, 200);
}

// Bad input is answered with the message the command line prints for it.
TEST_F(Panel, BadInputHasTheMessageOfTheCommandLine) {
    // body and command must state the same input, once as the page sends it and once as it is
    // typed. The first word of command picks the program, the others are its arguments; field
    // names the input of the page that the message belongs to.
    const struct {
        const char *endpoint;
        std::string body;
        std::vector<std::string> command;  // dds's or TABMAKE's arguments
        const char *field;
    } cases[] = {
        {"plan",
         R"J({"frequency": "abc", "clock": "44100"})J",
         {"dds", "plan", "--clock", "44100", "abc"},
         "frequency"},
        {"plan", R"J({"frequency": "1e3Hz"})J", {"dds", "plan", "1e3Hz"}, "frequency"},
        {"plan", R"J({"frequency": "16769"})J", {"dds", "plan", "16769"}, "frequency"},
        {"plan",
         R"J({"frequency": "1000Hz", "clock": "44.1.1kHz"})J",
         {"dds", "plan", "--clock", "44.1.1kHz", "1000Hz"},
         "clock"},
        {"play",
         R"J({"frequency": "20kHz", "clock": "32768", "table": {"kind": "generator", "name": "SINE"}})J",
         {"dds", "play", "--clock", "32768", "--seconds", "1", "SINE", "20kHz"},
         "frequency"},
        {"play",
         R"J({"frequency": "1000Hz", "seconds": "-1", "table": {"kind": "generator", "name": "SINE"}})J",
         {"dds", "play", "--seconds", "-1", "SINE", "1000Hz"},
         "seconds"},
        {"table",
         R"J({"table": {"kind": "formula", "formula": "sin(x"}})J",
         {"TABMAKE", "T", "sin(x"},
         "formula"},
        {"table",
         R"J({"table": {"kind": "formula", "formula": "foo(x)"}})J",
         {"TABMAKE", "T", "foo(x)"},
         "formula"},
        {"table",
         R"J({"table": {"kind": "formula", "formula": "1/(x-x)"}})J",
         {"TABMAKE", "T", "1/(x-x)"},
         "formula"},
        {"table",
         R"J({"table": {"kind": "formula", "formula": "sin(x)", "bits": "9"}})J",
         {"TABMAKE", "T", "sin(x)", "--bits", "9"},
         "options"},
        {"table",
         R"J({"table": {"kind": "formula", "formula": "sin(x)", "band": "16385"}})J",
         {"TABMAKE", "T", "sin(x)", "--band", "16385"},
         "options"},
        {"table",
         R"J({"table": {"kind": "formula", "formula": "@/etc/passwd"}})J",
         {"TABMAKE", "T", "@/etc/passwd"},
         "formula"},
    };
    // An empty folder for the commands to run in, so that a table T written in spite of an error
    // would be found at the end.
    temp_dir here;
    for (const auto &c : cases) {
        const http_reply r = server.post(std::string("/api/") + c.endpoint, c.body);
        EXPECT_EQ(r.status, 400) << c.body << ": " << r.body;
        const doc j = body_of(r);
        const std::string program = c.command[0] == "dds" ? host_program("dds") : host_program("TABMAKE");
        const run_result cli = run(program, {c.command.begin() + 1, c.command.end()}, here.path);
        // Each command has at least three words, so index 2 exists. This case stands apart because
        // the panel's message is not compared with the command's: it has to complain of the
        // formula's first character, the "@".
        if (c.command[2] == "@/etc/passwd") {
            // Here the field is the formula itself, never a file to read.
            EXPECT_TRUE(contains(j.value("error", ""), "TABMAKE: formula, character 1")) << r.body;
        } else {
            // Only the first line of the command's error output is compared; whatever it prints
            // after that has no counterpart in the answer.
            EXPECT_EQ(j.value("error", ""), first_line(cli.err)) << c.body;
        }
        EXPECT_EQ(j.value("field", ""), c.field) << c.body;
    }
    EXPECT_FALSE(fs::exists(here / "T"));
}

// The preview is the table TABMAKE writes, byte for byte; Save writes it so.
TEST_F(Panel, TablesAreTabmakesByteForByte) {
    // args and source have to describe the same table. The numbers come as JSON numbers in some
    // sources and as strings in others ("band": 743 and "band": "50"), and both must be
    // understood.
    const struct {
        std::vector<std::string> args;  // TABMAKE's, after the table
        std::string source;
    } cases[] = {
        {{"sin(x)"}, R"J({"kind": "formula", "formula": "sin(x)"})J"},
        {{"sqr(x)", "--band", "743"}, R"J({"kind": "formula", "formula": "sqr(x)", "band": 743})J"},
        {{"saw(x)", "--bits", "3"}, R"J({"kind": "formula", "formula": "saw(x)", "bits": "3"})J"},
        {{"0.5*sin(x)+0.1", "--scale"},
         R"J({"kind": "formula", "formula": "0.5*sin(x)+0.1", "scale": true})J"},
        {{"3*sin(x)"}, R"J({"kind": "formula", "formula": "3*sin(x)"})J"},
        {{"points", "shape.txt"}, R"J({"kind": "points", "file": "shape.txt"})J"},
        {{"points", "shape.txt", "--scale"}, R"J({"kind": "points", "upload": "UPLOADED", "scale": true})J"},
        {{"wav", "cycle.wav", "100", "300", "--band", "50"},
         R"J({"kind": "wav", "file": "cycle.wav", "start": "100", "length": 300, "band": "50"})J"},
    };
    // The commands work in made and the panel in dir, so neither can pick up a table the other
    // wrote; both get the same sources.
    temp_dir made;
    for (const std::string &d : {dir.path, made.path}) write_file(d + "/shape.txt", "0\n1\n0.5\n-1\n");
    ASSERT_EQ(run(host_program("TABMAKE"), {"TRI", "tri(x)"}, made.path).status, 0);
    // Makes the recording that the "wav" case cuts its cycle from. The 100 here is a plain
    // increment, not a frequency in Hz.
    ASSERT_EQ(run(host_program("dds"), {"play", "--seconds", "0.1", "--record", "cycle.wav", "TRI", "100"},
                  made.path)
                  .status,
              0);
    // Copied byte for byte, so TABMAKE and the panel cut the same samples out of the same file.
    write_file(dir / "cycle.wav", read_file(made / "cycle.wav"));
    const http_reply up = server.post("/api/upload?name=shape.txt", "0\n1\n0.5\n-1\n", "test", "text/plain");
    ASSERT_EQ(up.status, 200) << up.body;
    // The panel chooses this id, so it is not known when the cases are written; they hold the word
    // UPLOADED in its place.
    const std::string uploaded = body_of(up)["upload"];
    int k = 0;
    for (const auto &c : cases) {
        std::vector<std::string> args = {"T"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        // Each round writes T anew, so its bytes are read before the next command runs.
        const run_result cli = run(host_program("TABMAKE"), args, made.path);
        ASSERT_EQ(cli.status, 0) << cli.err;
        const std::string want = read_file(made / "T");
        std::string source = c.source;
        // UPLOADED is 8 characters long. Sources without it are sent as they stand.
        if (const size_t at = source.find("UPLOADED"); at != std::string::npos)
            source.replace(at, 8, uploaded);
        const http_reply r = server.post("/api/table", "{\"table\": " + source + "}");
        ASSERT_EQ(r.status, 200) << r.body;
        const doc j = body_of(r);
        std::string codes;
        // A code is a number, a table file holds bytes: 200 becomes the byte 0xc8. After this,
        // codes can be compared with the file as a whole, length included.
        for (int v : j["codes"]) codes += static_cast<char>(v);
        EXPECT_EQ(codes, want) << c.source;
        // TABMAKE's warning, as it prints it.
        if (!cli.err.empty()) {
            // Compared as the text of an array with one element, so a second note beside the
            // warning fails too.
            EXPECT_EQ(j["notes"].dump(), doc::array({first_line(cli.err)}).dump());
        }
        // A new name for each case, since a save to a name already taken is answered with 409, as
        // shown below.
        const std::string name = "SAVED" + std::to_string(k++);
        const http_reply s =
            server.post("/api/save", "{\"table\": " + source + ", \"name\": \"" + name + "\"}");
        ASSERT_EQ(s.status, 200) << s.body;
        EXPECT_EQ(read_file(dir / name), want) << c.source;
    }
    // An existing file is replaced only when asked; a source is never written over.
    const std::string again = R"J({"table": {"kind": "formula", "formula": "-sin(x)"}, "name": "SAVED0")J";
    EXPECT_EQ(server.post("/api/save", again + "}").status, 409);
    EXPECT_EQ(server.post("/api/save", again + R"J(, "replace": true})J").status, 200);
    // "replace" is given here, so the refusal comes from the source and the target being the same
    // file and not from the file being there already.
    const http_reply own = server.post(
        "/api/save",
        R"J({"table": {"kind": "points", "file": "shape.txt"}, "name": "shape.txt", "replace": true})J");
    EXPECT_EQ(own.status, 400) << own.body;
    EXPECT_EQ(body_of(own).value("error", ""),
              "TABMAKE: the table would be written over its own source, shape.txt");
    // The refusal must come before the file is opened for writing, or the points would be lost
    // already.
    EXPECT_EQ(read_file(dir / "shape.txt"), "0\n1\n0.5\n-1\n");
}

// A plan is dds plan's, field for field, and refused as dds plan refuses it.
TEST_F(Panel, PlansAreDdsPlans) {
    temp_dir here;
    // dds plan needs a table file where the panel is given a generator by name, so the same sine
    // is made here with TABMAKE.
    ASSERT_EQ(run(host_program("TABMAKE"), {"SINE", "sin(x)"}, here.path).status, 0);
    // In turn a frequency in Hz, one with a fraction, a plain increment, and 30kHz, which is above
    // half of its clock (22050 Hz).
    for (const auto &[freq, clock] : std::vector<std::pair<std::string, std::string>>{
             {"1000Hz", "44100"}, {"440.5Hz", "32768"}, {"743", "44100"}, {"30kHz", "44100"}}) {
        const http_reply r =
            server.post("/api/plan", R"J({"frequency": ")J" + freq + R"J(", "clock": ")J" + clock +
                                         R"J(", "table": {"kind": "generator", "name": "SINE"}})J");
        const run_result cli = run(host_program("dds"),
                                   {"plan", "--json", "--clock", clock, "--table", "SINE", freq}, here.path);
        doc j = body_of(r);
        // The command's own status decides which answer is expected, so the test does not say
        // itself which of the frequencies can be played.
        if (cli.status == 0) {
            ASSERT_EQ(r.status, 200) << r.body;
            // The announcement is not in the command's JSON. Once it is taken out, the two must be
            // equal, so a field too many or too few fails as well.
            j.erase("announcement");
            EXPECT_EQ(j, doc::parse(cli.out)) << freq;
        } else {
            // Refused as dds plan refuses it (status 2 there), with the plan it prints.
            EXPECT_EQ(r.status, 400) << r.body;
            // A refused plan is still sent, beside the error, so the page can show the figures
            // that led to the refusal.
            EXPECT_EQ(j["error"], first_line(cli.err)) << freq;
            EXPECT_EQ(j["plan"], doc::parse(cli.out)) << freq;
        }
    }
    // No table is named here. An increment of 1 steps through 32768 entries, so 1000 Hz at 44100
    // Hz needs 1000 * 32768 / 44100 = 743.04, rounded to 743.
    EXPECT_EQ(
        body_of(server.post("/api/plan", R"J({"frequency": "1000Hz", "clock": "44100"})J"))["increment"],
        743);
}

// Play records on the simulated PC; its figures are dds measure's of the recording it offers.
TEST_F(Panel, PlayGivesTheFiguresOfDdsMeasure) {
    // No "output" is given, and the answer then offers a recording to download; the live tests
    // further down name "audio" or "port".
    const http_reply r = server.post(
        "/api/play",
        R"J({"frequency": "1000Hz", "clock": "44100", "seconds": "1", "table": {"kind": "generator", "name": "TONEGAP"}})J");
    ASSERT_EQ(r.status, 200) << r.body;
    const doc j = body_of(r);
    // What it plays is what dds play says it plays.
    temp_dir here;
    // The program TONEGAP writes the table that the panel makes from the generator of that name.
    ASSERT_EQ(run(host_program("TONEGAP"), {}, here.path).status, 0);
    const run_result said =
        run(host_program("dds"), {"play", "-n", "--clock", "44100", "--seconds", "1", "TONEGAP", "1000Hz"},
            here.path);
    // The command puts its own name before the message, and the panel leaves it out.
    EXPECT_EQ("dds: " + j["what"].get<std::string>(), first_line(said.err));
    const http_reply wav = server.get(j["downloads"]["wav"]);
    ASSERT_EQ(wav.status, 200);
    // A header of 44 bytes, then one second at 44100 samples of one byte each.
    EXPECT_EQ(wav.body.size(), 44u + 44100u);
    // The file is named after the table and the increment, 743 for 1000 Hz at this clock.
    EXPECT_TRUE(contains(wav.header("content-disposition"), "attachment; filename=\"TONEGAP-743."))
        << wav.header("content-disposition");
    // The recording is measured as it was downloaded, so the figures, the download and the command
    // must all speak of the same bytes.
    write_file(dir / "got.wav", wav.body);
    const run_result cli = run(host_program("dds"), {"measure", "--json", "got.wav"}, dir.path);
    ASSERT_EQ(cli.status, 0) << cli.err;
    // Both sides are parsed JSON, so spacing and the order of the keys do not matter, but every
    // value does.
    EXPECT_EQ(j["recording"]["figures"], doc::parse(cli.out));
    EXPECT_EQ(body_of(server.get(j["downloads"]["figures"])), doc::parse(cli.out));
    const http_reply png = server.get(j["downloads"]["picture"]);
    EXPECT_EQ(png.status, 200);
    // The 8 bytes with which each PNG file begins.
    EXPECT_EQ(png.body.substr(0, 8), "\x89PNG\r\n\x1a\n");
    // The picture's data: the scope's first samples are the recording's.
    const doc &scope = j["recording"]["series"]["scope"];
    ASSERT_GT(scope["y"].size(), 100u);
    // Sample i is byte 44 + i of the file. The cast matters for samples above 127, which a signed
    // char would turn negative.
    for (size_t i = 0; i < 100; i++)
        EXPECT_EQ(scope["y"][i], static_cast<unsigned char>(wav.body[44 + i])) << i;
}

TEST_F(Panel, AnUploadedWavIsMeasuredAsDdsMeasures) {
    temp_dir here;
    // Another table, clock and length than in the Play test, and a frequency with a fraction, so
    // that agreement here does not rest on one set of values.
    ASSERT_EQ(run(host_program("TABMAKE"), {"SQ", "sqr(x)", "--band", "300"}, here.path).status, 0);
    ASSERT_EQ(run(host_program("dds"),
                  {"play", "--clock", "48000", "--seconds", "0.5", "--record", "r.wav", "SQ", "1234.5Hz"},
                  here.path)
                  .status,
              0);
    const std::string bytes = read_file(here / "r.wav");
    // The %20 must be decoded to a space first; the space is then replaced, which gives
    // dac_out.wav.
    const http_reply u =
        server.post("/api/upload?name=dac%20out.wav", bytes, "test", "application/octet-stream");
    ASSERT_EQ(u.status, 200) << u.body;
    EXPECT_EQ(body_of(u)["name"], "dac_out.wav");
    // The upload is addressed by the id the panel gave it; its name serves for messages and
    // downloads.
    const http_reply m =
        server.post("/api/measure", R"J({"upload": ")J" + body_of(u)["upload"].get<std::string>() + "\"}");
    ASSERT_EQ(m.status, 200) << m.body;
    // The command measures the same bytes under another name, r.wav, so the figures may not depend
    // on what the file is called.
    const run_result cli = run(host_program("dds"), {"measure", "--json", "r.wav"}, here.path);
    EXPECT_EQ(body_of(m)["figures"], doc::parse(cli.out));
    // Its figures and picture to download, as a Play's, named after it.
    EXPECT_EQ(body_of(server.get(body_of(m)["downloads"]["figures"])), doc::parse(cli.out));
    const http_reply png = server.get(body_of(m)["downloads"]["picture"]);
    EXPECT_EQ(png.body.substr(0, 8), "\x89PNG\r\n\x1a\n");
    EXPECT_TRUE(contains(png.header("content-disposition"), "filename=\"dac_out.png\""))
        << png.header("content-disposition");
    // Something that is no WAV is refused with tabscope's message, naming the upload.
    const http_reply bad =
        server.post("/api/upload?name=bad.wav", "RIFF1234WAVEjunk", "test", "application/octet-stream");
    const http_reply mb =
        server.post("/api/measure", R"J({"upload": ")J" + body_of(bad)["upload"].get<std::string>() + "\"}");
    EXPECT_EQ(mb.status, 400);
    EXPECT_TRUE(contains(body_of(mb).value("error", ""), "tabscope: bad.wav")) << mb.body;
}

TEST_F(Panel, ASweepGivesItsSpectrogramAndTrack) {
    // The sweep takes one second and the recording lasts half a second longer, so the end of the
    // sweep is in it.
    const http_reply r = server.post(
        "/api/sweep",
        R"J({"mode": "sweep", "from": "100Hz", "to": "8kHz", "over": "1", "log": true, "seconds": "1.5",
                                         "clock": "32768", "table": {"kind": "generator", "name": "SINE"}})J");
    ASSERT_EQ(r.status, 200) << r.body;
    const doc j = body_of(r);
    const doc &sg = j["recording"]["spectrogram"];
    EXPECT_GT(sg["columns"].get<int>(), 10);
    // The image is a flat list with one value for each column and row.
    EXPECT_EQ(sg["image"].size(), sg["columns"].get<size_t>() * sg["rows"].get<size_t>());
    const doc &track = sg["track"]["track"];
    ASSERT_GT(track.size(), 10u);
    // Beyond any frequency of the sweep, so the first one found replaces both. Points of the track
    // without a frequency are null and are left out.
    double lowest = 1e9, highest = 0;
    for (const doc &p : track)
        if (!p["frequency_hz"].is_null()) {
            lowest = std::min(lowest, p["frequency_hz"].get<double>());
            highest = std::max(highest, p["frequency_hz"].get<double>());
        }
    // The low end gets 40 Hz of leeway on 100 and the high end 200 Hz on 8000: a track read from a
    // spectrogram meets the ends of a moving tone only roughly.
    EXPECT_NEAR(lowest, 100, 40);
    EXPECT_NEAR(highest, 8000, 200);
    // Taken one point in from each end; the later one must be higher, which a track with the right
    // extremes in the wrong order would fail.
    EXPECT_LT(track[1]["frequency_hz"].get<double>(), track[track.size() - 2]["frequency_hz"].get<double>());
    // Steps and keyed: the track is at each of their frequencies in turn.
    const struct {
        const char *request;
        double first, second;
    } modes[] = {
        {R"J("mode": "steps", "steps": "262 8192\n524 8192\n", "repeat": "once")J", 262, 524},
        {R"J("mode": "keyed", "low": "1200Hz", "high": "2200Hz", "ack": "every:8192", "seconds": "1")J", 2200,
         1200},
    };
    for (const auto &m : modes) {
        const http_reply played = server.post(
            "/api/sweep", std::string("{") + m.request +
                              R"J(, "clock": "32768", "table": {"kind": "generator", "name": "SINE"}})J");
        ASSERT_EQ(played.status, 200) << m.request << ": " << played.body;
        const doc answer = body_of(played);
        std::vector<double> heard;
        for (const doc &p : answer["recording"]["spectrogram"]["track"]["track"])
            if (!p["frequency_hz"].is_null()) heard.push_back(p["frequency_hz"].get<double>());
        // Ends the test here if the track is too short, since heard[20] is read below.
        ASSERT_GT(heard.size(), 20u) << m.request;
        // The third point is past the very start, and the twenty-first lies within the second
        // tone. These tones stand still, so 3 Hz of leeway is enough.
        EXPECT_NEAR(heard[2], m.first, 3) << m.request;
        EXPECT_NEAR(heard[20], m.second, 3) << m.request;
    }
    // Each request has one value that cannot be read: a step's length, the end of the sweep, the
    // way of keying. Only the status is checked.
    for (const char *bad : {R"J("mode": "steps", "steps": "100 abc")J",
                            R"J("mode": "sweep", "from": "1Hz", "to": "x", "over": "1")J",
                            R"J("mode": "keyed", "low": "1kHz", "high": "2kHz", "ack": "sometimes")J"}) {
        const http_reply b = server.post(
            "/api/sweep", std::string("{") + bad + R"J(, "table": {"kind": "generator", "name": "SINE"}})J");
        EXPECT_EQ(b.status, 400) << bad << ": " << b.body;
    }
}

// A client that sends nothing, or half a request, holds its own connection and no one else's:
// while 80 such hold theirs (held ten minutes here, far longer than any machine takes to answer
// the rest), 40 others are all answered, three times each, and the slow ones still wait.
TEST(PanelClients, SlowOnesHoldOnlyTheirOwnAndManyAreAnsweredInTurn) {
    temp_dir dir;
    // With so long a time-out the panel does not drop a slow client during the test, so the
    // answers to the others cannot be owed to places that came free.
    panel_server server(host_program("dds"), dir.path, {"--timeout", "600"});
    std::vector<int> slow;
    for (int i = 0; i < 80; i++) {
        // Even ones connect and send nothing, odd ones stop in the middle of a header.
        slow.push_back(held_connection(server.port, i % 2 ? "GET /api/info HTTP/1.1\r\nHost: " : ""));
        ASSERT_GE(slow.back(), 0) << i;
    }
    std::vector<std::thread> many;
    std::atomic<int> answered{0};
    for (int i = 0; i < 40; i++)
        many.emplace_back([&] {
            // The comparison adds 1 or 0. The 40 threads share server, which works because get
            // only reads its members; the sum they share is atomic. 40 times 3 gives the 120
            // expected.
            for (int k = 0; k < 3; k++) answered += server.get("/api/info").status == 200;
        });
    for (auto &t : many) t.join();
    EXPECT_EQ(answered, 120);
    int waiting = 0;
    // Counted before any of them is closed here: a client that was answered or cut off in the
    // meantime no longer waits.
    for (int fd : slow) waiting += still_waiting(fd);
    EXPECT_EQ(waiting, 80);
    for (int fd : slow) close(fd);
    // With 80 connections broken off at once, the panel must still serve the next one.
    EXPECT_EQ(server.get("/api/info").status, 200);
}

// Clients that send their request a byte at a time, each byte well within the time-out, more
// of them than the panel has threads: each is let go at the deadline for a whole head (twice
// the time-out from when a thread takes it up), so a client that asks meanwhile has its
// answer, and in the end none of them is held.
TEST(PanelClients, TricklingClientsAreLetGoAtTheDeadlineForAHead) {
    temp_dir dir;
    panel_server server(host_program("dds"), dir.path);
    std::vector<int> trickling;
    for (size_t i = 0; i < panel::MAX_CONNECTIONS + 44; i++) {
        // The request line is complete but the head is not, so the panel has to go on reading for
        // the rest of it.
        trickling.push_back(held_connection(server.port, "GET /api/info HTTP/1.1\r\n"));
        ASSERT_GE(trickling.back(), 0) << i;
    }
    // Written by the trickling thread and read here after the join. It starts at the full number,
    // so the loop's first test passes.
    std::atomic<size_t> held{trickling.size()};
    std::thread trickle([&] {
        for (int second = 0; second < 180 && held > 0; second++) {
            size_t still = 0;
            // One X a second goes on lengthening a header line that never ends. Clients already
            // let go are passed over, but their descriptors stay open until the thread is done, so
            // none is reused for another connection while it is still polled here.
            for (int fd : trickling)
                if (still_waiting(fd)) still++, send(fd, "X", 1, MSG_NOSIGNAL);
            // The count of this round, so a client let go after its turn is missed only in the
            // next one, a second later.
            held = still;
            usleep(1000000);
        }
    });
    // Written out in full because get would give up after 30 s. All of the panel's threads may be
    // taken when this arrives, and the answer then comes only once the deadline has freed one.
    const http_reply r = raw_request(server.port,
                                     "GET /api/info HTTP/1.1\r\nHost: " + server.host() +
                                         "\r\nX-DDS-Token: " + server.token + "\r\nConnection: close\r\n\r\n",
                                     120);
    EXPECT_EQ(r.status, 200);
    trickle.join();  // until every trickling client is let go (or three minutes, a fault)
    EXPECT_EQ(held, 0u);
    // Only after the join, since the other thread uses these descriptors until then.
    for (int fd : trickling) close(fd);
}

// A client that stops sending is let go at the panel's time-out (5 s), long before it would
// give up itself: silent, in the middle of its head, in the middle of its body.
TEST_F(Panel, ASilentClientIsLetGo) {
    // The third has a whole head that promises 100 bytes of body, and far fewer follow.
    const std::vector<std::string> halves = {
        "", "GET /api/info HTTP/1.1\r\nHost: ",
        "POST /api/plan HTTP/1.1\r\n" + host() + token() + "Content-Length: 100\r\n\r\n{\"frequency\": "};
    // Far above the panel's 5 s, so that a return well before it can only come from the panel's
    // side.
    constexpr double CLIENT_WAIT_S = 150;
    std::vector<std::thread> clients;
    std::atomic<int> let_go{0};
    for (const std::string &half : halves)
        clients.emplace_back([&] {
            const auto begun = std::chrono::steady_clock::now();
            const http_reply r = raw_request(server.port, half, CLIENT_WAIT_S);
            // Let go means no 200 and an end before 149 s. The panel may close without a word,
            // which gives status 0, or send an error first; both count.
            let_go += r.status != 200 && std::chrono::steady_clock::now() - begun <
                                             std::chrono::duration<double>(CLIENT_WAIT_S - 1);
        });
    for (auto &t : clients) t.join();
    EXPECT_EQ(let_go, 3);
    EXPECT_EQ(server.get("/api/info").status, 200);
}

// ---- players and signals, on the sound card of the tests: ALSA's file plugin over null.

std::string alsa_config(const temp_dir &dir) {
    // The device "tap" writes its samples to /dev/null and passes them on to ALSA's null device,
    // so playing needs no sound card.
    write_file(dir / "asound.conf",
               "pcm.tap { type file slave.pcm { type null } file \"/dev/null\" format raw }\n");
    // The system's file comes first because it defines the types used in ours. The file is in dir,
    // so dir has to outlive the panel that is started with this setting.
    return "ALSA_CONFIG_PATH=/usr/share/alsa/alsa.conf:" + dir / "asound.conf";
}

std::vector<pid_t> players_of(pid_t panel) {
    std::vector<pid_t> found;
    for (pid_t p : children_of(panel)) {
        // The arguments in cmdline are separated by NUL bytes, which a std::string holds like any
        // others, so the search goes past them.
        const std::string cmd = read_file("/proc/" + std::to_string(p) + "/cmdline");
        if (contains(cmd, "TABPLAY1") || contains(cmd, "TABSWP1")) found.push_back(p);
    }
    return found;
}

// No length is given: the tests below count on the player still running when they look for it.
const char *const LIVE =
    R"J({"frequency": "1000Hz", "output": "audio", "table": {"kind": "generator", "name": "SINE"}})J";

TEST(PanelPlayers, ANewPlayStopsTheLastAndStopStopsIt) {
    temp_dir dir, conf;
    panel_server server(host_program("dds"), dir.path, {"--audio", "tap"}, {alsa_config(conf)});
    ASSERT_EQ(server.post("/api/play", LIVE, "one").status, 200) << server.errors();
    // Looked up without waiting: when Play has answered, its player must already be running.
    const std::vector<pid_t> first = players_of(server.pid);
    ASSERT_EQ(first.size(), 1u);
    const http_reply again = server.post(
        "/api/play",
        R"J({"frequency": "2000Hz", "output": "audio", "table": {"kind": "generator", "name": "SINE"}})J",
        "one");
    ASSERT_EQ(again.status, 200) << again.body;
    const std::vector<pid_t> second = players_of(server.pid);
    ASSERT_EQ(second.size(), 1u);
    // One player both times but not the same process, so the first was ended and not merely given
    // a new frequency.
    EXPECT_NE(second[0], first[0]);
    EXPECT_TRUE(contains(read_file("/proc/" + std::to_string(second[0]) + "/cmdline"), "2000"));
    EXPECT_EQ(body_of(server.get("/api/status", "one"))["playing"], true);
    // The card is one: another page's Play takes it over.
    ASSERT_EQ(server.post("/api/play", LIVE, "two").status, 200);
    EXPECT_EQ(players_of(server.pid).size(), 1u);
    // Playing is told for each page: the card is in use now, but not by page "one".
    EXPECT_EQ(body_of(server.get("/api/status", "one"))["playing"], false);
    EXPECT_EQ(body_of(server.post("/api/stop", "{}", "two"))["stopped"], true);
    // Again without waiting, so Stop may answer only when the player is gone.
    EXPECT_TRUE(players_of(server.pid).empty());
    // A live output the panel was not started with is refused.
    temp_dir plain;
    // Started without --audio; the refusal has to name the option that is missing.
    panel_server without(host_program("dds"), plain.path);
    const http_reply no = without.post("/api/play", LIVE);
    EXPECT_EQ(no.status, 400);
    EXPECT_TRUE(contains(body_of(no).value("error", ""), "--audio DEVICE"));
}

// A real port (the tests' fake ppdev device, its clock in real time): Play drives it at the
// clock given to --clock, Stop stops it and lets the port go.
TEST(PanelPlayers, PlayDrivesARealPortAndStopStopsIt) {
    temp_dir dir, conf;
    // The path is only handed to the panel and to the preloaded library, which stands in for the
    // device there.
    const std::string device = conf / "parport0";
    // The panel's players inherit this environment, and with it the fake device. AddressSanitizer
    // would refuse to start with another library loaded before its own, so that check is turned
    // off for builds that use it.
    panel_server server(
        host_program("dds"), dir.path, {"--port", device, "--clock", "32768"},
        {"LD_PRELOAD=" FAKE_PPDEV, "ASAN_OPTIONS=verify_asan_link_order=0", "FAKE_PPDEV_PATH=" + device,
         "FAKE_PPDEV_LOG=" + conf / "calls.log", "FAKE_PPDEV_RECORD=" + conf / "port.wav"});
    // The port's clock is the one stated, whatever the page's Clock says.
    const http_reply r = server.post(
        "/api/play",
        R"J({"frequency": "1000", "clock": "44100", "output": "port", "table": {"kind": "generator", "name": "SINE"}})J");
    ASSERT_EQ(r.status, 200) << r.body << server.errors();
    EXPECT_TRUE(contains(body_of(r)["what"],
                         "TABPLAY1 at increment 1000: 1000.000000 Hz, exactly, at a 32768 Hz clock"))
        << r.body;
    // 300 ms at 32768 Hz are about 9830 samples, many times the 32 in a row looked for below.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(body_of(server.get("/api/status"))["playing"], true);
    EXPECT_EQ(body_of(server.post("/api/stop", "{}"))["stopped"], true);
    EXPECT_TRUE(players_of(server.pid).empty());
    // Read after Stop has answered, so that the release of the port must be in it by then.
    const std::string log = read_file(conf / "calls.log");
    EXPECT_TRUE(contains(log, "claim")) << log;
    EXPECT_TRUE(contains(log, "release")) << log;
    // What reached the port's data lines, from the player's first write: SINE at increment 1000
    // (sample k is SINE[1000 k mod 32768]).
    temp_dir here;
    ASSERT_EQ(run(host_program("TABMAKE"), {"SINE", "sin(x)"}, here.path).status, 0);
    const std::string sine = read_file(here / "SINE"), played = read_file(conf / "port.wav");
    // Real time on a busy machine loses edges (the player is not always running), even
    // among the first ones: look for 32 edges in a row at any phase the increment reaches.
    bool found = false;
    // 1000 and 32768 have 8 as their greatest common divisor, so from entry 0 the player reaches
    // just the entries divisible by 8, and the other phases need not be tried.
    for (size_t phase = 0; phase < 32768 && !found; phase += 8) {
        std::string want;
        // At phase 0 these are the entries 0, 1000, 2000 and so on to 31000; later phases run over
        // the end of the table, and the remainder brings them back to its start.
        for (size_t k = 0; k < 32; k++) want += sine[(phase + k * 1000) % 32768];
        // The search begins at 44, behind the header of the WAV file.
        found = played.find(want, 44) != std::string::npos;
    }
    EXPECT_TRUE(found) << played.size() << " bytes recorded";
}

TEST(PanelPlayers, EachStopSignalEndsThePanelAndItsPlayers) {
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
        temp_dir dir, conf;
        // A connection left open does not keep it: here the panel would hold a silent client
        // ten minutes, the client would wait two, and the panel has one to stop.
        panel_server server(host_program("dds"), dir.path, {"--audio", "tap", "--timeout", "600"},
                            {alsa_config(conf)});
        ASSERT_EQ(server.post("/api/play", LIVE).status, 200) << server.errors();
        const std::vector<pid_t> players = players_of(server.pid);
        ASSERT_EQ(players.size(), 1u);
        // Answered once, then kept alive and silent: a thread of the panel's holds it.
        const int idle = held_connection(server.port, "GET /api/info HTTP/1.1\r\nHost: " + server.host() +
                                                          "\r\nX-DDS-Token: " + server.token + "\r\n\r\n");
        ASSERT_GE(idle, 0);
        pollfd answer{idle, POLLIN, 0};
        char buf[4096];
        // The answer must have come before the signal is sent; otherwise the panel might be
        // stopped before it holds the connection at all.
        ASSERT_EQ(poll(&answer, 1, 60000), 1);
        ASSERT_GT(recv(idle, buf, sizeof buf, 0), 0);
        // 0 is an exit of the panel's own accord. Ended by the signal itself it would give 128 and
        // the signal's number, 130 for SIGINT, and after 60 s without an end -1.
        EXPECT_EQ(server.stop(sig, 60), 0) << strsignal(sig);
        // Signal 0 only asks whether the process exists. A zombie still does, so the player must
        // have been waited for as well.
        EXPECT_NE(kill(players[0], 0), 0) << "the player outlived the panel, " << strsignal(sig);
        close(idle);
        // The file of its messages remains until server is destroyed, so it can be read after the
        // panel's end.
        EXPECT_TRUE(contains(server.errors(), "stopping")) << server.errors();
    }
}

// Whether pid still runs: there, and not a zombie (a dead child not yet waited for).
bool running(pid_t pid) {
    const std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
    const size_t paren = stat.rfind(')');
    // In "7 (x) S 1" the last parenthesis is at 4 and the state at 6. Without a stat text there is
    // no parenthesis, and the answer is false.
    return paren != std::string::npos && paren + 2 < stat.size() && stat[paren + 2] != 'Z';
}

// Killed outright (kill -9: no stop of its own), the panel still leaves nothing of its own
// running: its live players, whole, fine or sweeping, end with it.
TEST(PanelPlayers, NoPlayerOutlivesAKilledPanel) {
    const char *const plays[][2] = {
        {"/api/play", LIVE},
        {"/api/play",
         R"J({"frequency": "1000.5Hz", "output": "audio", "table": {"kind": "generator", "name": "SINE"}})J"},
        {"/api/sweep",
         R"J({"mode": "sweep", "from": "100", "to": "1000", "over": "10", "repeat": "saw", "output": "audio",
              "table": {"kind": "generator", "name": "SINE"}})J"},
    };
    for (const auto &play : plays) {
        temp_dir dir, conf;
        panel_server server(host_program("dds"), dir.path, {"--audio", "tap"}, {alsa_config(conf)});
        const http_reply r = server.post(play[0], play[1]);
        ASSERT_EQ(r.status, 200) << r.body << server.errors();
        // All its children and not just those players_of knows by name, since a helper process
        // must not remain either.
        const std::vector<pid_t> children = children_of(server.pid);
        ASSERT_FALSE(children.empty()) << play[1];
        // 137 shows that the panel died of the signal and had no chance to stop its players.
        EXPECT_EQ(server.stop(SIGKILL), 128 + SIGKILL);
        for (pid_t child : children) {
            // Up to 10 s for each. They are no children of this process, so it cannot wait for
            // them and looks at their state instead.
            for (int i = 0; i < 1000 && running(child); i++) usleep(10000);
            EXPECT_FALSE(running(child))
                << read_file("/proc/" + std::to_string(child) + "/cmdline") << " outlived " << play[1];
            if (running(child)) kill(child, SIGKILL);  // not left playing by a failed test
        }
    }
}

// --open hands the address, with its token, to the desktop's opener.
TEST(PanelCommand, OpenHandsTheAddressToXdgOpen) {
    temp_dir dir, fake;
    // Written under another name and then moved, which happens in one step: the loop below cannot
    // find the file while it is still half written.
    write_file(fake / "xdg-open",
               "#!/bin/sh\necho \"$1\" > \"$OPENED.part\" && mv \"$OPENED.part\" \"$OPENED\"\n");
    chmod((fake / "xdg-open").c_str(), 0755);
    const char *path = getenv("PATH");
    // The fake's folder comes first in PATH, so it is found before any real xdg-open, and the rest
    // of PATH stays for the mv it calls.
    panel_server server(
        host_program("dds"), dir.path, {"--open"},
        {"PATH=" + fake.path + ":" + (path ? path : "/usr/bin:/bin"), "OPENED=" + fake / "opened"});
    // The opener runs beside the panel and may finish after the address line is read, so it is
    // given up to 5 s.
    for (int i = 0; i < 500 && !fs::exists(fake / "opened"); i++) usleep(10000);
    EXPECT_EQ(read_file(fake / "opened"), server.url + "\n");
}

TEST(PanelCommand, RefusesWhatItCannotServe) {
    temp_dir dir;
    write_file(dir / "file", "x");
    const struct {
        std::vector<std::string> args;
        int status;
        const char *message;
    } cases[] = {
        {{"--http", "65536"}, 2, "--http 65536: a port is a whole number from 0 to 65535"},
        {{"--http", "-1"}, 2, "--http -1: a port is a whole number from 0 to 65535"},
        {{"--listen", "0.0.0.0"}, 2, "name one address of this machine"},
        {{"--listen", "0:0:0:0:0:0:0:0"}, 2, "name one address of this machine"},
        {{"--listen", "::ffff:0.0.0.0"}, 2, "give it as IPv4 (0.0.0.0)"},
        {{"--listen", "224.0.0.1"}, 2, "a broadcast or group address, not one of this machine"},
        {{"--listen", "ff02::1"}, 2, "a group address, not one of this machine"},
        {{"--listen", "evil.example"}, 2, "--listen evil.example: an IP address of this machine"},
        {{"--folder", "nosuch"}, 1, "dds: nosuch: No such file or directory"},
        {{"--folder", "file"}, 1, "dds: file: not a folder"},
        {{"--clock", "0"}, 2, "--clock 0"},
        {{"--timeout", "0"}, 2, "--timeout 0: whole seconds from 1 to 3600"},
        {{"--timeout", "1.5"}, 2, "--timeout 1.5: whole seconds from 1 to 3600"},
    };
    for (const auto &c : cases) {
        std::vector<std::string> args = {"panel"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        run_options o;
        o.signals = {{SIGINT, "http://"}};  // one that serves after all is stopped, not waited for
        const run_result r = run(host_program("dds"), args, dir.path, o);
        EXPECT_EQ(r.status, c.status) << c.args[0] << " " << c.args[1] << ": " << r.err;
        EXPECT_TRUE(contains(r.err, c.message)) << r.err;
        // No address may be printed on a refusal: a program that reads the first line, as
        // panel_server does, would take the panel for running.
        EXPECT_EQ(r.out, "");
    }
}

}  // namespace
