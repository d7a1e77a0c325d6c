// portbench: what one access to the printer port costs the host player, through the
// kernel's ppdev driver and on the simulated PC, and the fastest clock that cost allows.
//   portbench DEVICE [PAIRS]
// DEVICE is a ppdev device (/dev/parport0), or the tests' fake device preloaded into this
// program (then an access is the cost of one system call on this machine). The two are
// measured in turns, PAIRS times (11); each pair gives a ratio, and the median ratio and
// its range are printed. The player's loop makes at least two status reads and one data
// write per clock period, so the clock it can follow is at most 1 / (2 read + 1 write).
#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <string>
#include <vector>

#include "common/facts.h"
#include "common/host_time.h"
#include "common/main_guard.h"
#include "machine/pc.h"
#include "ppdev.h"

namespace {

constexpr int BATCH = 200000;

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

struct cost {
    double read_ns, write_ns;
};

template <typename Read, typename Write>
cost measure(Read read, Write write) {
    unsigned sink = 0;
    uint64_t t0 = host_time::monotonic_ns();
    for (int i = 0; i < BATCH; i++) sink += read();
    uint64_t t1 = host_time::monotonic_ns();
    for (int i = 0; i < BATCH; i++) write(static_cast<uint8_t>(i));
    uint64_t t2 = host_time::monotonic_ns();
    if (sink == 1) fputs("", stderr);  // keeps the reads
    return {double(t1 - t0) / BATCH, double(t2 - t1) / BATCH};
}

void line(const char *what, const std::vector<double> &v, const char *unit) {
    printf("  %-38s %10.1f %s (%.1f .. %.1f)\n", what, median(v), unit, *std::min_element(v.begin(), v.end()),
           *std::max_element(v.begin(), v.end()));
}

int bench(int argc, char **argv) {
    if (argc < 2 || argc > 3) {
        fprintf(stderr, "usage: portbench DEVICE [PAIRS]\n");
        return 2;
    }
    const int pairs = argc == 3 ? atoi(argv[2]) : 11;
    if (pairs < 1 || pairs > 1000) {
        fprintf(stderr, "portbench: PAIRS must be 1..1000\n");
        return 2;
    }
    host::ppdev_port port;
    std::string error;
    if (!port.open(argv[1], error)) {
        fprintf(stderr, "portbench: %s\n", error.c_str());
        return 1;
    }
    machine::pc sim;
    machine::settings s;
    s.rtc_given = s.dos_given = true;
    s.rtc = machine::rtc_from(s.dos);
    s.lpt_base = LPT1_BASE;
    if (!sim.configure(s, 1000000000, error)) {
        fprintf(stderr, "portbench: simulated PC: %s\n", error.c_str());
        return 1;
    }
    // As the host player on the simulated PC paces a run by hand: the host's clock per access.
    const uint64_t start = host_time::monotonic_ns();
    auto now = [start] { return host_time::monotonic_ns() - start; };

    std::vector<double> ppdev_read, ppdev_write, sim_read, sim_write, ratio, clock_hz;
    for (int p = 0; p < pairs; p++) {
        const cost real = measure([&] { return port.read_status(); }, [&](uint8_t v) { port.write_data(v); });
        const cost simulated = measure([&] { return sim.in(LPT1_BASE + 1, now()); },
                                       [&](uint8_t v) { sim.out(LPT1_BASE, v, now()); });
        ppdev_read.push_back(real.read_ns);
        ppdev_write.push_back(real.write_ns);
        sim_read.push_back(simulated.read_ns);
        sim_write.push_back(simulated.write_ns);
        ratio.push_back(real.read_ns / simulated.read_ns);
        clock_hz.push_back(1e9 / (2 * real.read_ns + real.write_ns));
    }
    port.release();
    if (port.failed()) {
        fprintf(stderr, "portbench: %s: %s\n", argv[1], port.failure().c_str());
        return 1;
    }
    printf("printer port accesses, %d pairs of %d each (median, range):\n", pairs, BATCH);
    line("ppdev status read (PPRSTATUS)", ppdev_read, "ns");
    line("ppdev data write (PPWDATA)", ppdev_write, "ns");
    line("simulated PC status read", sim_read, "ns");
    line("simulated PC data write", sim_write, "ns");
    line("ppdev read / simulated read", ratio, "x ");
    line("clock ppdev allows, 1/(2 read + write)", clock_hz, "Hz");
    return 0;
}

}  // namespace

int main(int argc, char **argv) {
    return guarded_main("portbench", 1, [&] { return bench(argc, argv); });
}
