// dosbench: measures the output loop of the DOS player builds on the emulated CPU.
//   dosbench [[LABEL=]PROGRAM.COM[,ARG...]...]
// A program is run on a table file TABLE with its arguments after it (default: the
// increment 1, as the players take it); LABEL heads its column (default: the file's
// name). Without programs: TABPLAY1.COM and TABPLAY2.COM of the build; TABSWP1.COM
// sweeping once and as a triangle (a new step every 32 edges; the triangle's way back
// written out), with a new step at every edge, and keyed; and TABFINE1.COM at 1000.37
// (its fraction carries at 37 samples in 100) and at 16767.99999 (at nearly every one).
// Side by side, a column each, it prints the instructions of one pass when every edge
// is already waiting (the least and the most: a pass that reads the schedule is the
// longest), the instructions from the IN that sees bit 7 at 1 to the OUT of the
// sample (both counted), and the shortest clock period, in instructions, at which
// 32768 edges (a whole table cycle at increment 1) lose no edge, nor at any longer one.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/facts.h"
#include "common/main_guard.h"
#include "common/scratch_folder.h"
#include "dosrun/pc.h"

namespace {

constexpr int MAX_PERIOD = 48;

// A column: a program and the arguments it runs with.
struct program {
    std::string label, com;
    std::vector<std::string> args;
};

// "[LABEL=]PROGRAM.COM[,ARG...]"
program program_from(const std::string &text) {
    program p;
    const size_t eq = text.find('=');
    std::string rest = eq == std::string::npos ? text : text.substr(eq + 1);
    p.args = {"TABLE"};
    for (size_t comma; (comma = rest.find(',')) != std::string::npos; rest = rest.substr(comma + 1))
        (p.com.empty() ? p.com : p.args.emplace_back()) = rest.substr(0, comma);
    (p.com.empty() ? p.com : p.args.emplace_back()) = rest;
    if (p.args.size() == 1) p.args.push_back("1");
    p.label = eq == std::string::npos ? std::filesystem::path(p.com).filename().string() : text.substr(0, eq);
    return p;
}

machine::settings base_settings(const std::string &com) {
    machine::settings s;
    s.rtc_given = s.dos_given = true;  // fixed dates: the runs must not depend on the host
    s.rtc = machine::rtc_from(s.dos);
    s.lpt_base = program_port(com.c_str());
    return s;
}

struct loop_shape {
    uint64_t pass_min = UINT64_MAX, pass_max = 0, edge_min = UINT64_MAX, edge_max = 0;
};

// A status register whose bit 7 turns over at every read: each wait ends at its first read.
bool waiting_edges(const program &p, const std::string &dir, int quiet, loop_shape &shape,
                   std::string &error) {
    const machine::settings s = base_settings(p.com);
    harness_settings h;
    h.limit = 10'000'000;
    dos_pc pc(s, h, dir);
    if (!pc.configure(error)) return false;
    pc.redirect_output(quiet);
    const uint16_t data = s.lpt_base, status = s.lpt_base + 1;
    uint64_t reads = 0, last_high = 0, last_out = 0, writes = 0;
    pc.probes().status_override = [&](uint64_t) -> uint8_t {
        return machine::printer_port::STATUS_IDLE | (reads++ & 1 ? machine::printer_port::STATUS_BUSY_N : 0);
    };
    pc.probes().in = [&](uint16_t port, uint8_t v, uint64_t now) {
        if (port == status && (v & 0x80)) last_high = now;
    };
    pc.probes().out = [&](uint16_t port, uint8_t, uint64_t now) {
        if (port != data) return;
        if (++writes > 10) {  // past the first passes, which may start differently
            shape.pass_min = std::min(shape.pass_min, now - last_out);
            shape.pass_max = std::max(shape.pass_max, now - last_out);
            shape.edge_min = std::min(shape.edge_min, now - last_high + 1);
            shape.edge_max = std::max(shape.edge_max, now - last_high + 1);
        }
        last_out = now;
        if (writes == 1000) pc.machine().keyboard().press(machine::bios_keyboard::CTRL);
    };
    const int st = pc.run(p.com, p.args, error);
    if (st == EXIT_HARNESS_FAULT) return false;
    if (writes != 1000) {
        error = "the loop wrote " + std::to_string(writes) + " samples, not 1000";
        return false;
    }
    return true;
}

// Edges lost over one table cycle with a clock of `period` instructions.
bool lost_edges(const program &p, const std::string &dir, int quiet, uint64_t period, uint64_t &lost,
                std::string &error) {
    machine::settings s = base_settings(p.com);
    s.keys = machine::bios_keyboard::CTRL;
    s.keys_after = TABLE_SIZE;  // a whole table cycle at increment 1
    harness_settings h;
    h.period = period;
    // A loop that reads the status in step with a fast clock may never see it change,
    // and never reach the stop test: past this many instructions it counts as losing.
    h.limit = 4 * 32768 * period + 2'000'000;
    dos_pc pc(s, h, dir);
    if (!pc.configure(error)) return false;
    pc.redirect_output(quiet);
    const bool stuck = pc.run(p.com, p.args, error) == EXIT_HARNESS_FAULT;
    if (stuck && pc.instructions() < h.limit) return false;
    lost = pc.machine().lpt().edges_lost();
    if (stuck) lost = std::max<uint64_t>(lost, 1);
    error.clear();
    return true;
}

std::string span(uint64_t lo, uint64_t hi) {
    return hi == lo ? std::to_string(lo) : std::to_string(lo) + "-" + std::to_string(hi);
}

struct measured {
    std::string name;
    loop_shape shape;
    std::vector<uint64_t> losses = std::vector<uint64_t>(MAX_PERIOD + 1, 0);
    int shortest = MAX_PERIOD + 1;  // from here on up to MAX_PERIOD no period loses an edge
};

int bench(int argc, char **argv) {
    std::vector<std::string> given(argv + 1, argv + argc);
    if (given.empty())
        given = {DOS_BIN "/TABPLAY1.COM",
                 DOS_BIN "/TABPLAY2.COM",
                 "sweep=" DOS_BIN "/TABSWP1.COM,LIN,1,1024,32768",
                 "triangle=" DOS_BIN "/TABSWP1.COM,LIN,1,512,16384,TRI",
                 "every edge=" DOS_BIN "/TABSWP1.COM,LIN,1,16384,16384,SAW",
                 "keyed=" DOS_BIN "/TABSWP1.COM,KEY,1,1",
                 "fine=" DOS_BIN "/TABFINE1.COM,1000.37",
                 "fine top=" DOS_BIN "/TABFINE1.COM,16767.99999"};
    std::vector<program> programs;
    for (const std::string &g : given) programs.push_back(program_from(g));

    // Removed however the run ends, an exception included.
    scratch_folder scratch;
    if (!scratch.make("dosbench")) return errno = scratch.error(), perror("mkdtemp"), 1;
    const std::string &dir = scratch.path();
    {
        std::ofstream t(dir + "/TABLE", std::ios::binary);
        for (int i = 0; i < 32768; i++) t.put(char(i * 7));
    }
    const int quiet = open("/dev/null", O_WRONLY);
    int status = 0;
    std::vector<measured> done;
    for (const program &pr : programs) {
        std::string error;
        measured m;
        m.name = pr.label;
        bool ok = waiting_edges(pr, dir, quiet, m.shape, error);
        for (uint64_t p = 2; ok && p <= MAX_PERIOD; p++)
            ok = lost_edges(pr, dir, quiet, p, m.losses[p], error);
        if (!ok) {
            fprintf(stderr, "dosbench: %s: %s\n", m.name.c_str(), error.c_str());
            status = 1;
            continue;
        }
        while (m.shortest > 2 && m.losses[m.shortest - 1] == 0) m.shortest--;
        done.push_back(m);
    }
    close(quiet);

    // The figures side by side, a column per program, in instructions. The goals are
    // TABPLAY's loop, TABSWP's within 3 of it and TABFINE's within 1.
    const int label = 58;
    printf("%-*s", label, "instructions");
    for (const measured &m : done) printf("  %13s", m.name.c_str());
    printf("  goal: TABPLAY, TABSWP, TABFINE\n");
    printf("%-*s", label, "a pass, edge already waiting");
    for (const measured &m : done) printf("  %13s", span(m.shape.pass_min, m.shape.pass_max).c_str());
    printf("  <= 13, <= 16, <= 14\n");
    printf("%-*s", label, "IN that sees bit 7 at 1 .. OUT of the sample, both counted");
    for (const measured &m : done) printf("  %13s", span(m.shape.edge_min, m.shape.edge_max).c_str());
    printf("  <= 5, <= 8, <= 6\n");
    printf("%-*s", label, "shortest clock period losing no edge of 32768");
    for (const measured &m : done)
        printf("  %13s", m.shortest > MAX_PERIOD ? "none" : std::to_string(m.shortest).c_str());
    printf("  <= 15, <= 18, <= 16\n");
    for (const program &p : programs) {
        if (p.label == std::filesystem::path(p.com).filename().string() && p.args.size() == 2 &&
            p.args[1] == "1")
            continue;  // as the players run: nothing to say
        printf("%s: %s", p.label.c_str(), std::filesystem::path(p.com).filename().c_str());
        for (const std::string &a : p.args) printf(" %s", a.c_str());
        printf("\n");
    }
    for (const measured &m : done) {
        if (m.shortest > MAX_PERIOD) {
            printf("%s: edges are lost at every period up to %d\n", m.name.c_str(), MAX_PERIOD);
            continue;
        }
        printf("%s: edges lost at periods", m.name.c_str());
        for (int p = std::max(2, m.shortest - 6); p < m.shortest; p++)
            printf(" %d: %llu,", p, (unsigned long long)m.losses[p]);
        printf(" %d: 0\n", m.shortest);
    }
    return status;
}

}  // namespace

int main(int argc, char **argv) {
    return guarded_main("dosbench", 1, [&] { return bench(argc, argv); });
}
