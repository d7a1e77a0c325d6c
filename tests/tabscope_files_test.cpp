// tabscope's pictures as a user meets them on disk: whatever the target of -o is (a
// device, a FIFO, a read-only file, a link), it is written as cp would write it or
// refused with a message, never replaced by something else; and a run that cannot
// work (no temporary folder, no memory) ends with a message and status 1, leaving
// nothing behind.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <map>

#include "tests/process.h"

namespace {

const std::string TABSCOPE = host_program("tabscope");
const std::string OLD = "an old picture\n";

bool have_gnuplot() { return run("/bin/sh", {"-c", "command -v gnuplot"}, "/").status == 0; }

#define REQUIRE_GNUPLOT()                                                                                   \
    do {                                                                                                    \
        if (!have_gnuplot()) {                                                                              \
            if (getenv("CI")) FAIL() << "gnuplot is not installed, and CI is set: pictures must be tested"; \
            GTEST_SKIP() << "*** gnuplot is not installed: the picture files are NOT tested ***";           \
        }                                                                                                   \
    } while (0)

// "PNG 900x500" for a PNG of that size, else empty.
std::string png_of(const std::string &bytes) {
    if (bytes.size() < 24 || bytes.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0) return "";
    auto be32 = [&](size_t at) {
        uint32_t v = 0;
        for (size_t i = 0; i < 4; i++) v = v << 8 | static_cast<uint8_t>(bytes[at + i]);
        return v;
    };
    return "PNG " + std::to_string(be32(16)) + "x" + std::to_string(be32(20));
}

// What a folder entry is, links not followed: "link to T", "FIFO", "folder", "PNG 900x500"
// or the bytes of any other file; with the permission bits of a regular file.
std::string what_is(const std::string &path) {
    struct stat st;
    if (lstat(path.c_str(), &st)) return "nothing";
    if (S_ISLNK(st.st_mode)) {
        char to[4096] = {};
        return "link to " + std::string(readlink(path.c_str(), to, sizeof to - 1) > 0 ? to : "?");
    }
    if (S_ISFIFO(st.st_mode)) return "FIFO";
    if (S_ISDIR(st.st_mode)) return "folder";
    if (S_ISCHR(st.st_mode)) return "character device";
    const std::string bytes = read_file(path);
    char mode[16];
    snprintf(mode, sizeof mode, ", mode %03o", st.st_mode & 0777);
    return (png_of(bytes).empty() ? bytes : png_of(bytes)) + mode;
}

std::map<std::string, std::string> folder(const std::string &dir) {
    std::map<std::string, std::string> seen;
    DIR *d = opendir(dir.c_str());
    while (dirent *e = d ? readdir(d) : nullptr)
        if (strcmp(e->d_name, ".") && strcmp(e->d_name, ".."))
            seen[e->d_name] = what_is(dir + "/" + e->d_name);
    if (d) closedir(d);
    return seen;
}

void write_mode(const std::string &path, const std::string &bytes, mode_t mode) {
    write_file(path, bytes);
    chmod(path.c_str(), mode);
}

// Each -o target as cp treats it, in a folder holding the table TONEGAP and what the row
// makes. The table and the folder's other files must be as the row says afterwards.
TEST(TabscopeFiles, PictureTargetsAsCpTreatsThem) {
    REQUIRE_GNUPLOT();
    const std::string png = "PNG 900x500, mode 644";
    struct row {
        const char *name;
        std::function<void(const temp_dir &)> prepare;
        std::string output;  // -o, in the folder unless it is a path of its own
        int status;
        const char *says;                          // in the message, when refused
        std::map<std::string, std::string> after;  // the folder afterwards, TONEGAP aside
        bool reader = false;                       // a reader holds the FIFO "out" open
    };
    const row rows[] = {
        {"a new file", [](const temp_dir &) {}, "out.png", 0, "", {{"out.png", png}}},
        {"a file is replaced and keeps its mode",
         [](const temp_dir &d) { write_mode(d / "out.png", OLD, 0640); },
         "out.png",
         0,
         "",
         {{"out.png", "PNG 900x500, mode 640"}}},
        {"a read-only file is refused, even for root",
         [](const temp_dir &d) { write_mode(d / "out.png", OLD, 0444); },
         "out.png",
         1,
         "cannot write out.png: read-only",
         {{"out.png", OLD + ", mode 444"}}},
        {"a link is followed, and stays a link",
         [](const temp_dir &d) {
             write_mode(d / "real.png", OLD, 0600);
             symlink("real.png", (d / "out.png").c_str());
         },
         "out.png",
         0,
         "",
         {{"out.png", "link to real.png"}, {"real.png", "PNG 900x500, mode 600"}}},
        {"a dangling link makes its target",
         [](const temp_dir &d) { symlink("real.png", (d / "out.png").c_str()); },
         "out.png",
         0,
         "",
         {{"out.png", "link to real.png"}, {"real.png", png}}},
        {"a link into no folder names its target",
         [](const temp_dir &d) { symlink("nofolder/real.png", (d / "out.png").c_str()); },
         "out.png",
         1,
         "cannot write out.png: its target nofolder/real.png: No such file or directory",
         {{"out.png", "link to nofolder/real.png"}}},
        {"a link to a read-only file is refused",
         [](const temp_dir &d) {
             write_mode(d / "real.png", OLD, 0444);
             symlink("real.png", (d / "out.png").c_str());
         },
         "out.png",
         1,
         "cannot write out.png: its target real.png: read-only",
         {{"out.png", "link to real.png"}, {"real.png", OLD + ", mode 444"}}},
        {"a FIFO with no reader is refused, not waited on",
         [](const temp_dir &d) { mkfifo((d / "out").c_str(), 0600); },
         "out",
         1,
         "cannot write out: a FIFO with no reader",
         {{"out", "FIFO"}}},
        {"a FIFO with a reader is written into",
         [](const temp_dir &d) { mkfifo((d / "out").c_str(), 0600); },
         "out",
         0,
         "",
         {{"out", "FIFO"}},
         true},
        {"a folder is refused",
         [](const temp_dir &d) { mkdir((d / "out").c_str(), 0755); },
         "out",
         1,
         "cannot write out: a folder",
         {{"out", "folder"}}},
        {"/dev/null is written into and stays a device", [](const temp_dir &) {}, "/dev/null", 0, "", {}},
        {"/dev/full is a failed write",
         [](const temp_dir &) {},
         "/dev/full",
         1,
         "cannot write /dev/full: No space left on device",
         {}},
    };
    const mode_t mask = umask(022);
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        temp_dir d;
        write_file(d / "TONEGAP", std::string(32768, '\x80'));
        r.prepare(d);
        const int reader = r.reader ? open((d / "out").c_str(), O_RDONLY | O_NONBLOCK) : -1;
        const run_result res = run(TABSCOPE, {"show", "-o", r.output, "TONEGAP"}, d.path);
        EXPECT_EQ(res.status, r.status) << res.err;
        if (r.status == 0) {
            EXPECT_EQ(res.out, r.output + ": 900x500\n");
            EXPECT_EQ(res.err, "");
        } else {
            EXPECT_EQ(res.out, "");
            EXPECT_EQ(res.err, "tabscope: " + std::string(r.says) + "\n");
        }
        if (reader >= 0) {
            std::string got(1 << 16, '\0');
            const ssize_t n = read(reader, got.data(), got.size());
            got.resize(n > 0 ? n : 0);
            close(reader);
            EXPECT_EQ(png_of(got), "PNG 900x500") << "the reader got no picture";
        }
        std::map<std::string, std::string> want = r.after;
        want["TONEGAP"] = std::string(32768, '\x80') + ", mode 644";
        const auto got = folder(d.path);
        EXPECT_TRUE(got == want) << "the folder holds what the row does not say";
        for (const char *device : {"/dev/null", "/dev/full"}) EXPECT_EQ(what_is(device), "character device");
    }
    umask(mask);
}

// Without a temporary folder to draw in, one line says why, status 1, and nothing is
// left anywhere: not beside the picture, not in TMPDIR.
TEST(TabscopeFiles, NoTemporaryFolderIsAMessage) {
    struct row {
        const char *name;
        std::string tmpdir;  // {D} is the run's folder
        const char *says;
    };
    const row rows[] = {
        {"TMPDIR does not exist", "/nonexistent",
         "cannot make a temporary folder in /nonexistent (TMPDIR): No such file or directory"},
        {"TMPDIR is a file", "{D}/afile", "(TMPDIR): Not a directory"},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        temp_dir d;
        write_file(d / "TONEGAP", std::string(32768, '\x80'));
        write_file(d / "afile", "");
        const auto before = folder(d.path);
        std::string tmpdir = r.tmpdir;
        if (tmpdir.rfind("{D}", 0) == 0) tmpdir = d.path + tmpdir.substr(3);
        run_options opt;
        opt.env = {"TMPDIR=" + tmpdir};
        const run_result res = run(TABSCOPE, {"show", "-o", "t.png", "TONEGAP"}, d.path, opt);
        EXPECT_EQ(res.status, 1) << res.err;
        EXPECT_EQ(res.out, "");
        EXPECT_EQ(res.err.rfind("tabscope: ", 0), 0u) << res.err;
        EXPECT_NE(res.err.find(r.says), std::string::npos) << res.err;
        EXPECT_EQ(std::count(res.err.begin(), res.err.end(), '\n'), 1) << res.err;
        EXPECT_TRUE(folder(d.path) == before) << "a file was left behind";
    }
}

// A picture drawn in TMPDIR leaves nothing there.
TEST(TabscopeFiles, TemporaryFolderIsRemoved) {
    REQUIRE_GNUPLOT();
    temp_dir d;
    write_file(d / "TONEGAP", std::string(32768, '\x80'));
    mkdir((d / "tmp").c_str(), 0700);
    run_options opt;
    opt.env = {"TMPDIR=" + d / "tmp"};
    const run_result res = run(TABSCOPE, {"show", "TONEGAP"}, d.path, opt);
    EXPECT_EQ(res.status, 0) << res.err;
    EXPECT_TRUE(folder(d / "tmp").empty());
}

// Out of memory is a message and status 1, not an abort: a recording of 2^24 samples
// (a sparse file, so it takes no disk) under a 20 MB address-space limit. AddressSanitizer
// reserves terabytes of address space, so the limit cannot be set under it.
TEST(TabscopeFiles, OutOfMemoryIsAMessage) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP()
        << "*** under AddressSanitizer no address-space limit can be set: tested in the normal build ***";
#endif
    temp_dir d;
    // Noise, so that the whole measurement runs (a record of one value ends early), and
    // longer than the span measured, so that the span's own note comes first.
    const uint32_t n = 1u << 21;
    std::string wav = "RIFF";
    auto put32 = [&wav](uint32_t v) {
        for (int i = 0; i < 4; i++) wav += static_cast<char>(v >> (8 * i));
    };
    auto put16 = [&wav](uint16_t v) { wav += static_cast<char>(v), wav += static_cast<char>(v >> 8); };
    put32(36 + n);
    wav += "WAVEfmt ";
    put32(16), put16(1), put16(1), put32(32768), put32(32768), put16(1), put16(8);
    wav += "data";
    put32(n);
    uint32_t lcg = 1;
    for (uint32_t i = 0; i < n; i++) wav += static_cast<char>((lcg = lcg * 1664525u + 1013904223u) >> 24);
    write_file(d / "huge.wav", wav);
    // 13 MB: room for the program and its libraries (some 8 MB), not for the span measured
    // (it needs 18 MB).
    const run_result res =
        run("/bin/sh", {"-c", "ulimit -v 13000 && exec \"$0\" measure huge.wav", TABSCOPE}, d.path);
    EXPECT_EQ(res.status, 1) << res.err;
    EXPECT_EQ(res.out, "");
    EXPECT_EQ(res.err, "tabscope: huge.wav: the first 1048576 of its 2097152 samples are measured\n"
                       "tabscope: out of memory\n");
}

}  // namespace
