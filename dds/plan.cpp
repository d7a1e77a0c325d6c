#include "dds/plan.h"

#include <math.h>

#include <algorithm>
#include <numeric>

#include "analysis/measure.h"

namespace dds {

namespace {

// Record length for the prediction: whole periods, at least two (tabscope takes a period
// only when it sees it repeat) and at least 4096 samples (its shortest transform).
constexpr size_t MIN_RECORD = 4096;
constexpr size_t STRONGEST = 8;
constexpr double SILENT_DBFS = -200;  // below this a bin holds nothing but rounding

// Whole-hertz clocks at which an increment below half the table gives f exactly: up to two
// below the given clock and two above, the given one too when it is exact, in rising order.
std::vector<exact_clock> nearest_exact_clocks(const frequency &f, uint32_t clock_hz) {
    std::vector<exact_clock> all;
    if (f.is_increment || f.num == 0) return all;
    const wide cycles = f.num * TABLE_SIZE;          // clock x increment = f x 32768
    for (uint32_t k = 1; k < TABLE_SIZE / 2; k++) {  // below half the clock: heard as it is
        if (cycles % (f.den * k)) continue;
        const wide c = cycles / (f.den * k);
        if (c >= 1 && c <= MAX_CLOCK_HZ) all.push_back({static_cast<uint32_t>(c), k});
    }
    // All clocks differ (one per k); keep the nearest two on each side and the given one.
    std::sort(all.begin(), all.end(),
              [](const exact_clock &a, const exact_clock &b) { return a.clock_hz < b.clock_hz; });
    const auto first_above = std::upper_bound(
        all.begin(), all.end(), clock_hz, [](uint32_t c, const exact_clock &e) { return c < e.clock_hz; });
    auto from = std::lower_bound(all.begin(), all.end(), clock_hz,
                                 [](const exact_clock &e, uint32_t c) { return e.clock_hz < c; });
    from -= std::min<ptrdiff_t>(2, from - all.begin());
    const auto to = first_above + std::min<ptrdiff_t>(2, all.end() - first_above);
    return std::vector<exact_clock>(from, to);
}

}  // namespace

plan make_plan(const frequency &f, uint32_t clock_hz) {
    plan p;
    p.asked = f;
    p.clock_hz = clock_hz;
    p.resolution_hz = clock_hz / double(TABLE_SIZE);
    p.highest_hz = MAX_INCREMENT * p.resolution_hz;
    if (f.is_increment) {
        p.increment = f.increment;
        p.exact = true;
    } else {
        const wide per_clock = f.den * clock_hz;
        p.increment = static_cast<uint64_t>((f.num * TABLE_SIZE * 2 + per_clock) / (per_clock * 2));
        p.exact = wide{p.increment} * per_clock == f.num * TABLE_SIZE;
    }
    p.actual_hz = p.increment * p.resolution_hz;
    if (!f.is_increment) {
        p.error_hz = p.actual_hz - f.hz();
        p.error_ppm = f.num ? p.error_hz / f.hz() * 1e6 : 0;
    }
    p.playable = p.increment <= MAX_INCREMENT && !(f.num && p.increment == 0);
    if (p.increment > MAX_INCREMENT)
        p.why_not = f.text + " needs increment " + std::to_string(p.increment) + " at a " +
                    std::to_string(clock_hz) + " Hz clock; the player takes at most 16768 (" +
                    format_hz(p.highest_hz) + " Hz at this clock)";
    else if (!p.playable)
        p.why_not = f.text + " is below half a step of the increment (" + format_hz(p.resolution_hz) +
                    " Hz at a " + std::to_string(clock_hz) + " Hz clock): it would play increment 0, no tone";
    // The increment's frequency folded into 0 .. clock / 2, where it comes out; for a refused one
    // too, so that a plan says where it would be heard.
    const uint64_t within = p.increment % TABLE_SIZE;
    p.aliases = p.increment > TABLE_SIZE / 2;
    p.output_hz = double(within > TABLE_SIZE / 2 ? TABLE_SIZE - within : within) * p.resolution_hz;
    p.exact_clocks = nearest_exact_clocks(f, clock_hz);
    return p;
}

prediction predict(const analysis::waveform &table, uint32_t increment, uint32_t clock_hz) {
    prediction r;
    if (table.kind != analysis::source::table || table.samples.size() != TABLE_SIZE) {
        r.error = table.name + " is a recording: the prediction is of a table played";
        return r;
    }
    r.period = TABLE_SIZE / std::gcd(increment ? increment : TABLE_SIZE, TABLE_SIZE);
    const size_t periods = std::max<size_t>(2, (MIN_RECORD + r.period - 1) / r.period);
    analysis::waveform played;
    played.kind = analysis::source::wav;
    played.name = table.name;
    played.rate_hz = clock_hz;
    played.bits = 8;
    played.samples.resize(r.period * periods);
    uint32_t phase = 0;
    for (int16_t &s : played.samples) {
        s = table.samples[phase];
        phase = (phase + increment) % TABLE_SIZE;
    }
    const analysis::figures f = analysis::measure(played);
    if (!f.ok) {
        r.error = f.error;
        return r;
    }
    auto level_at = [&f](double hz) {
        const size_t bin = static_cast<size_t>(lround(hz / f.bin_hz));
        return bin < f.spectrum_dbfs.size() ? double(f.spectrum_dbfs[bin]) : SILENT_DBFS;
    };
    for (int h = 1; h <= 10; h++) {
        landing l;
        l.harmonic = h;
        l.frequency_hz = analysis::fold(h * (increment * double(clock_hz) / TABLE_SIZE), clock_hz);
        // One that lands on DC cannot be told from the sequence's mean: it has no level of its own.
        l.on_dc = uint64_t(h) * increment % TABLE_SIZE == 0;
        l.level_dbfs = l.on_dc ? NAN : level_at(l.frequency_hz);
        for (const landing &lower : r.harmonics)
            if (lround(lower.frequency_hz / f.bin_hz) == lround(l.frequency_hz / f.bin_hz)) {
                l.same_as = lower.harmonic;
                break;
            }
        r.harmonics.push_back(l);
    }
    std::vector<size_t> bins;
    for (size_t b = 1; b < f.spectrum_dbfs.size(); b++)
        if (f.spectrum_dbfs[b] > SILENT_DBFS) bins.push_back(b);
    const size_t n = std::min(bins.size(), STRONGEST);
    std::partial_sort(bins.begin(), bins.begin() + n, bins.end(),
                      [&f](size_t a, size_t b) { return f.spectrum_dbfs[a] > f.spectrum_dbfs[b]; });
    for (size_t i = 0; i < n; i++) r.strongest.push_back({bins[i] * f.bin_hz, f.spectrum_dbfs[bins[i]]});
    r.ok = true;
    return r;
}

}  // namespace dds
