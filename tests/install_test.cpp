// What a user gets from `cmake --install` and from the Debian package: every program, the
// DOS files, the manual page and the completion, and a dds that works from there alone,
// in a fresh shell, with no build tree behind it.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/panel_client.h"
#include "tests/process.h"

namespace fs = std::filesystem;

namespace {

bool contains(const std::string &s, const std::string &part) { return s.find(part) != std::string::npos; }

// Text as man justifies it, with every run of blanks and line ends made one blank.
std::string squashed(const std::string &s) {
    std::string out;
    for (char c : s) {
        const bool blank = c == ' ' || c == '\n';
        if (!blank || (!out.empty() && out.back() != ' ')) out += blank ? ' ' : c;
    }
    return out;
}

std::set<std::string> names_in(const std::string &dir, const std::string &ending = "") {
    std::set<std::string> names;
    for (const auto &e : fs::directory_iterator(dir)) {
        const std::string n = e.path().filename();
        if (n.size() >= ending.size() && n.compare(n.size() - ending.size(), ending.size(), ending) == 0)
            names.insert(n);
    }
    return names;
}

// A shell with nothing of ours in its environment but PATH to bin, in a fresh folder: what a
// user has after installing (man finds the pages beside bin/ by itself).
run_result fresh_shell(const std::string &bin, const std::string &script, const std::string &dir) {
    return run("/usr/bin/env",
               {"-i", "HOME=" + dir, "PATH=" + bin + ":/usr/bin:/bin", "MANWIDTH=80", "LANG=C.UTF-8",
                "/bin/bash", "-c", script},
               dir);
}

// The README's quick start, from the installed dds, checked by what it leaves.
void quick_start_works(const std::string &bin) {
    temp_dir home;
    const run_result r =
        fresh_shell(bin,
                    "set -e; dds tables . && dds play --clock 44100 --seconds 1 --record t.wav "
                    "SINE 1000Hz && dds dos --seconds 1 --record d.wav TABPLAY1.COM TONEGAP 1024"
                    " && man dds | head -20",
                    home.path);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(home / "t.wav").size(), 44u + 44100u);
    EXPECT_EQ(read_file(home / "d.wav").size(), 44u + 32768u);
    EXPECT_TRUE(contains(r.err, "/share/dds/dos/TABPLAY1.COM on the emulated PC")) << r.err;
    EXPECT_TRUE(contains(squashed(r.out), "dds - a direct digital synthesis signal generator")) << r.out;
    // dds panel serves its page from beside bin/ and plays with the programs there.
    panel_server panel(bin + "/dds", home.path);
    const http_reply page =
        raw_request(panel.port, "GET /?token=" + panel.token + " HTTP/1.1\r\nHost: " + panel.host() +
                                    "\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(page.status, 200);
    EXPECT_TRUE(contains(page.body, "<title>dds panel</title>")) << page.body;
    for (const char *file : {"/panel.js", "/plot.js", "/panel.css", "/icon.svg"})
        EXPECT_EQ(panel.get(file).status, 200) << file;
    const http_reply play = panel.post(
        "/api/play",
        R"J({"frequency": "1000", "seconds": "0.1", "table": {"kind": "generator", "name": "TONEGAP"}})J");
    EXPECT_EQ(play.status, 200) << play.body;
}

TEST(Install, EveryProgramAndFileIntoAPrefixThatWorksAlone) {
    temp_dir prefix;
    const run_result inst =
        run(CMAKE_COMMAND, {"--install", BUILD_DIR, "--prefix", prefix.path}, prefix.path);
    ASSERT_EQ(inst.status, 0) << inst.err;
    // Every Linux program the build makes, and every DOS program.
    EXPECT_EQ(names_in(prefix / "bin"), names_in(std::string(BUILD_DIR) + "/host"));
    EXPECT_EQ(names_in(prefix / "share/dds/dos"), names_in(std::string(BUILD_DIR) + "/dos", ".COM"));
    for (const char *f :
         {"share/man/man1/dds.1.gz", "share/man/man1/TABPLAY1.1.gz", "share/man/man1/TONEGAP.1.gz",
          "share/bash-completion/completions/dds", "share/doc/dds/README.md", "share/doc/dds/docs/tables.png",
          "share/dds/panel/index.html", "share/doc/dds/docs/panel.md"})
        EXPECT_TRUE(fs::is_regular_file(prefix / f)) << f;
    // The build tree out of the way: dds must find what it needs beside itself.
    quick_start_works(prefix / "bin");
}

// Every Linux program says its version, the same for all, and each with no help of its own
// says what it does on -h and --help: status 0, and nothing written.
TEST(Install, EveryProgramSaysItsVersionAndWhatItDoes) {
    const std::string bin = std::string(BUILD_DIR) + "/host";
    const run_result dds_version = run(bin + "/dds", {"--version"}, "/");
    ASSERT_EQ(dds_version.status, 0);
    const std::string version = dds_version.out.substr(4);  // "dds 0.1.0+g...\n"
    for (const std::string &name : names_in(bin)) {
        temp_dir here;
        const run_result v = run(bin + "/" + name, {"--version"}, here.path);
        EXPECT_EQ(v.status, 0) << name;
        EXPECT_EQ(v.out, name + " " + version) << name;
        for (const char *flag : {"--help", "-h"}) {
            const run_result h = run(bin + "/" + name, {flag}, here.path);
            EXPECT_EQ(h.status, 0) << name << " " << flag << "\n" << h.err;
            EXPECT_TRUE(contains(h.out, "Usage") || contains(h.out, "usage")) << name << " " << flag << "\n"
                                                                              << h.out;
            EXPECT_EQ(h.err, "") << name << " " << flag;
        }
        EXPECT_TRUE(names_in(here.path).empty()) << name << " --help wrote a file";
    }
}

// The words of a page of the manual, paragraph by paragraph, as text: headings, tables,
// code and pictures left out, the markup taken away.
std::vector<std::string> paragraphs_of(const std::string &markdown) {
    std::vector<std::string> out;
    std::string para;
    bool code = false;
    std::istringstream lines(markdown);
    auto flush = [&] {
        if (!para.empty()) out.push_back(squashed(para));
        para.clear();
    };
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("```",
                       line.find_first_not_of(' ') == std::string::npos ? 0 : line.find_first_not_of(' ')) !=
            std::string::npos) {
            code = !code;
            flush();
            continue;
        }
        if (code || line.empty() || line[0] == '#' || line[0] == '|' || line.rfind("![", 0) == 0 ||
            line.rfind("- ", 0) == 0) {
            flush();
            if (line.rfind("- ", 0) == 0) para = line.substr(2);
            continue;
        }
        para += " " + line;
    }
    flush();
    for (std::string &p : out) {
        std::string plain;
        for (size_t i = 0; i < p.size(); i++) {
            if (p[i] == '`' || (p[i] == '*' && i + 1 < p.size() && p[i + 1] == '*')) {
                i += p[i] == '*';
                continue;
            }
            if (p[i] == ']' && i + 1 < p.size() && p[i + 1] == '(') {
                i = p.find(')', i);
                if (i == std::string::npos) break;
                continue;
            }
            if (p[i] != '[') plain += p[i];
        }
        p = squashed(plain);
    }
    return out;
}

// Every program installed has a manual page, made from its page of the manual, and the two
// say the same: each paragraph of the page begins the same in the rendered manual page.
TEST(Install, EveryProgramHasAManualPageThatSaysWhatItsPageSays) {
    const std::string bin = std::string(BUILD_DIR) + "/host", man = std::string(BUILD_DIR) + "/man";
    for (const std::string &name : names_in(bin)) {
        SCOPED_TRACE(name);
        const std::string page = man + "/" + name + ".1";
        ASSERT_TRUE(fs::is_regular_file(page + ".gz"));
        const run_result r = run("/usr/bin/env", {"MANWIDTH=120", "LANG=C.UTF-8", "man", "-l", page}, "/");
        ASSERT_EQ(r.status, 0) << r.err;
        const std::string text = squashed(r.out);
        EXPECT_TRUE(contains(text, "NAME " + name + " - ")) << text.substr(0, 200);
        if (name == "dds") continue;  // made from its help (TheManualPageRenders)
        const std::string roff = read_file(page);
        const size_t said = roff.find("The same text: ");
        ASSERT_NE(said, std::string::npos);
        const std::string source = roff.substr(said + 15, roff.find(' ', said + 15) - said - 15);
        const std::vector<std::string> paragraphs =
            paragraphs_of(read_file(std::string(SOURCE_DIR) + "/docs/" + source));
        ASSERT_FALSE(paragraphs.empty()) << source;
        for (const std::string &p : paragraphs) {
            const std::string start = p.substr(0, p.find(' ', std::min<size_t>(p.size(), 40)));
            EXPECT_TRUE(contains(text, start)) << source << ": \"" << start << "\" is not in the manual page";
        }
    }
}

// The dds command lines of the README's shell blocks and of dds --help's examples, in order,
// each without its comment.
std::vector<std::string> example_lines(const std::string &readme, const std::string &help) {
    std::vector<std::string> lines;
    auto take = [&](std::string l) {
        const size_t comment = l.find("  #");
        if (comment != std::string::npos) l = l.substr(0, comment);
        while (!l.empty() && l.back() == ' ') l.pop_back();
        lines.push_back(l);
    };
    bool shell = false;
    std::istringstream r(readme);
    for (std::string l; std::getline(r, l);) {
        if (l.rfind("```", 0) == 0) {
            shell = l == "```sh" && !shell;
            continue;
        }
        if (shell && l.rfind("dds ", 0) == 0) take(l);
    }
    std::istringstream h(help.substr(help.find("Examples:")));
    for (std::string l; std::getline(h, l);)
        if (l.rfind("  $ dds ", 0) == 0) take(l.substr(4));
    return lines;
}

// Every dds command the README and the help show runs, and runs clean: status 0 and no
// warning. One that needs hardware is run dry (a real port) or not at all (a sound card's
// input); the sound card's output is ALSA's file plugin standing in for "default".
TEST(Install, EveryExampleOfTheReadmeAndTheHelpRunsClean) {
    const std::string bin = std::string(BUILD_DIR) + "/host";
    const run_result help = run(bin + "/dds", {"--help"}, "/");
    const std::vector<std::string> lines =
        example_lines(read_file(std::string(SOURCE_DIR) + "/README.md"), help.out);
    ASSERT_GE(lines.size(), 10u);
    temp_dir home;
    write_file(home / "asound.conf",
               "pcm.default { type file slave.pcm { type null } file \"/dev/null\" format raw }\n");
    bool dosbox = access("/usr/bin/dosbox", X_OK) == 0;
    for (const std::string &example : lines) {
        std::string line = example;
        // No hardware here: a real port is run dry; a sound card's input is not there at all.
        if (contains(line, "--capture") || contains(line, "dds capture")) continue;
        if (contains(line, "--port")) line.insert(line.find(' ', 4), " -n");
        if (contains(line, "dds dosbox") && !dosbox) continue;
        // dds panel serves until it is stopped: on a free port, with no browser to open, it
        // must print its address, and end cleanly on Ctrl-C.
        run_options opt;
        const size_t panel = line.find("dds panel");
        if (panel != std::string::npos) {
            line.replace(panel, 9, "exec dds panel --http 0");
            if (const size_t open = line.find(" --open"); open != std::string::npos) line.erase(open, 7);
            opt.signals = {{SIGINT, "http://127.0.0.1:", 100}};
        }
        SCOPED_TRACE(line);
        const bool first = line.rfind("dds tables tables", 0) == 0;
        const run_result r = run("/usr/bin/env",
                                 {"PATH=" + bin + ":/usr/bin:/bin", "HOME=" + home.path,
                                  "ALSA_CONFIG_PATH=" + home / "asound.conf", "/bin/bash", "-c",
                                  first ? line : "cd tables && " + line},
                                 home.path, opt);
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        if (panel != std::string::npos) {
            EXPECT_EQ(r.out.rfind("http://127.0.0.1:", 0), 0u) << r.out;
        }
        for (const char *warning : {"warning", "WARN", "clipped", "refused", "not playable"})
            EXPECT_FALSE(contains(r.err, warning)) << r.err;
    }
}

TEST(Install, TheManualPageRenders) {
    const run_result r =
        run("/usr/bin/env", {"MANWIDTH=80", "man", "-l", std::string(BUILD_DIR) + "/man/dds.1"}, "/");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    for (const char *part :
         {"NAME", "dds - a direct digital synthesis signal generator", "SYNOPSIS",
          "dds play [OPTIONS] TABLE FREQUENCY:", "--clock HZ", "dds plan [OPTIONS] FREQUENCY...",
          "dds dosbox", "Exit status:", "EXAMPLES", "FILES", "share/dds/dos/", "SEE ALSO"})
        EXPECT_TRUE(contains(squashed(r.out), part)) << part << "\n" << r.out;
}

TEST(Install, CompletionFromTheHelp) {
    const std::string script =
        std::string("source /usr/share/bash-completion/bash_completion; source ") + SOURCE_DIR +
        "/dds/dds.bash; PATH=" + BUILD_DIR + "/host:$PATH; " +
        "t() { COMP_WORDS=(\"$@\"); COMP_CWORD=$(($# - 1)); COMP_LINE=\"$*\"; COMP_POINT=${#COMP_LINE}; "
        "COMPREPLY=(); _dds; "
        "echo \"$*: $(printf '%s\\n' \"${COMPREPLY[@]}\" | LC_ALL=C sort | xargs)\"; }; "
        "t dds pl; t dds play --re; t dds play --lpt ''; t dds plan --; t dds dos TABPLAY; "
        "t dds dos --report=r.txt -n TABPLAY; t dds dosbox --timeout 3 TABPLAY; t dds help pl; "
        "t dds sweep --repeat ''";
    if (access("/usr/share/bash-completion/bash_completion", R_OK)) {
        const char *ci = getenv("CI");
        if (ci && std::string(ci) == "true") FAIL() << "bash-completion is not installed, and CI=true";
        GTEST_SKIP() << "*** bash-completion is not installed: the completion is NOT tested ***";
    }
    temp_dir dir;
    const run_result r = run("/bin/bash", {"-c", script}, dir.path);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out,
              "dds pl: plan play\n"
              "dds play --re: --record --report\n"
              "dds play --lpt : 1 2\n"
              "dds plan --: --clock --help --json --table --whole\n"
              "dds dos TABPLAY: TABPLAY1.COM TABPLAY2.COM\n"
              "dds dos --report=r.txt -n TABPLAY: TABPLAY1.COM TABPLAY2.COM\n"
              "dds dosbox --timeout 3 TABPLAY: TABPLAY1.COM TABPLAY2.COM\n"
              "dds help pl: plan play\n"
              "dds sweep --repeat : once saw tri\n");
}

TEST(Install, TheDebianPackage) {
    temp_dir out;
    const run_result pack = run(
        CPACK_COMMAND,
        {"-G", "DEB", "-B", out.path, "--config", std::string(BUILD_DIR) + "/CPackConfig.cmake"}, out.path);
    ASSERT_EQ(pack.status, 0) << pack.out << pack.err;
    std::string deb;
    for (const std::string &n : names_in(out.path, ".deb")) deb = out / n;
    ASSERT_FALSE(deb.empty()) << pack.out;
    const run_result list = run("/usr/bin/dpkg-deb", {"-c", deb}, out.path);
    ASSERT_EQ(list.status, 0) << list.err;
    for (const char *f : {"./usr/bin/dds", "./usr/bin/TABPLAY1", "./usr/bin/TABPLAY2", "./usr/bin/TABSWP1",
                          "./usr/bin/TONEGAP", "./usr/bin/dosrun", "./usr/bin/tabscope",
                          "./usr/share/dds/dos/TABPLAY1.COM", "./usr/share/dds/dos/TWINARCH.COM",
                          "./usr/share/man/man1/dds.1.gz", "./usr/share/man/man1/tabscope.1.gz",
                          "./usr/share/bash-completion/completions/dds", "./usr/share/doc/dds/README.md",
                          "./usr/share/dds/panel/index.html", "./usr/share/dds/panel/panel.js",
                          "./usr/share/doc/dds/copyright", "./usr/share/doc/dds/changelog.Debian.gz"})
        EXPECT_TRUE(contains(list.out, std::string(" ") + f + "\n")) << f << "\n" << list.out;
    EXPECT_FALSE(contains(list.out, BUILD_DIR)) << "the build tree leaked into the package";
    // A maintainer of the setting's, never a placeholder; the changelog's entry is this version's.
    const run_result fields = run("/usr/bin/dpkg-deb", {"-f", deb, "Maintainer", "Version"}, out.path);
    EXPECT_FALSE(contains(fields.out, "localhost")) << fields.out;
    EXPECT_TRUE(contains(fields.out, "Maintainer: ") && contains(fields.out, "@")) << fields.out;
    const std::string version = fields.out.substr(fields.out.find("Version: ") + 9);
    const run_result changelog = run("/bin/sh",
                                     {"-c", "dpkg-deb --fsys-tarfile '" + deb +
                                                "' | tar -xO ./usr/share/doc/dds/changelog.Debian.gz | zcat"},
                                     out.path);
    EXPECT_EQ(changelog.out.rfind("dds (" + version.substr(0, version.size() - 1) + ") ", 0), 0u)
        << changelog.out;
    const run_result depends = run("/usr/bin/dpkg-deb", {"-f", deb, "Depends"}, out.path);
    for (const char *d : {"libasound2", "libunicorn2", "libkissfft-float", "libcpp-httplib", "libstdc++6",
                          "libc6", "gnuplot"})
        EXPECT_TRUE(contains(depends.out, d)) << d << " is not declared: " << depends.out;
    // apt takes it as the README says to install it, its dependencies found (simulated: the
    // test must not change the machine).
    if (access("/usr/bin/apt-get", X_OK) == 0) {
        const run_result apt = run("/usr/bin/apt-get", {"install", "--simulate", "-y", deb}, out.path);
        EXPECT_EQ(apt.status, 0) << apt.out << apt.err;
        EXPECT_TRUE(contains(apt.out, "Inst dds ")) << apt.out;
    }
    // Unpacked (not installed: the test must not change the machine), it works as installed.
    const run_result x = run("/usr/bin/dpkg-deb", {"-x", deb, out / "root"}, out.path);
    ASSERT_EQ(x.status, 0) << x.err;
    quick_start_works(out / "root/usr/bin");
}

}  // namespace
